// Fuzz target: the text macros with fuzzer-made caller data and texts, through
// ExpandMacroText alone and through the whole DoorWrite, in a local run (with
// the status lines shown) and to a caller on the real serial port.
// Traps when the expansion touches the text before its first "@", a write
// sends more than 255 bytes, the status rows change under a local write, or
// the program ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "comm/port.h"
#include "door/output/channel.h"
#include "door/output/colour_codes.h"
#include "door/output/macros.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "door/run/records.h"
#include "gate/program.h"
#include "pc/hw/hardware.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/scripted_line.h"
#include "pc/testing/test_machine.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// The caller's side of COM1: everything the UART sent, once the machine
// has moved what was still in the transmit ring (no clock time passes).
std::size_t ReceivedBytes(pc::ScriptedPeer& peer) {
    for (int i = 0; i < 10000 && door::DoorPort->TxCount != 0; ++i) pc::M().Hw().ForcedMoment();
    pc::M().Hw().ForcedMoment();
    return peer.Sent().size();
}

// Takes a field from the input: one length byte, then that many bytes.
struct Reader {
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t Pos = 0;
    std::string_view Next() {
        if (Pos >= Size) return {};
        std::size_t n = Data[Pos++];
        n = std::min(n, Size - Pos);
        std::string_view s(reinterpret_cast<const char*>(Data + Pos), n);
        Pos += n;
        return s;
    }
};

// A byte FFh in a text and the byte after it stand for a macro word, so the
// fuzzer reaches the macros without guessing their names.
constexpr const char* MacroWords[] = {"@USERNAME@",    "@LOCATION@", "@PHONENR@",  "@BOARDNAME@", "@SYSOP@",
                                      "@BBSLOCATION@", "@CLS@",      "@CLREOL@",   "@SECLEVELS@", "@TIME@",
                                      "@DATE@",        "@BAUD@",     "@usErname@", "@NOSUCH@",    "@"};

pc::PString WithMacroWords(std::string_view raw) {
    pc::PString text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(raw[i]);
        if (b == 0xff && i + 1 < raw.size()) {
            const auto k = static_cast<std::uint8_t>(raw[++i]);
            text += MacroWords[k % std::size(MacroWords)];
        } else {
            text += raw[i];
        }
    }
    return text;
}

std::vector<pc::Cell> StatusRows(const pc::TextScreen& s) {
    std::vector<pc::Cell> cells;
    for (int row = 1; row <= 2; ++row)
        for (int col = 1; col <= pc::ScreenColumns; ++col) cells.push_back(s.At(col, row));
    return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // A fresh machine each time: the machine keeps every tone it was asked
    // for, and the BELs of many inputs would pile up.
    pc::TestMachine machine;
    gate::StartUp();
    // A BBS folder that is not there: the file-backed macros give their
    // fall-back values without touching any file of the host.
    door::DoorConfig.BbsPath = "KVXFUZZ.NOT\\";
    const std::uint8_t options = data[0];
    door::DoorConfig.AnsiOn = options & 1;
    door::DoorConfig.QuietMode = options & 2;
    door::DoorConfig.ExpandPipeCodes = !(options & 4);
    door::DoorConfig.ExpandAtCodes = !(options & 8);

    Reader in{data + 1, size - 1};
    door::DoorUser.UserName = in.Next();
    door::DoorUser.Location = in.Next();
    door::DoorUser.PhoneNumber = in.Next();
    door::BbsConfig.BoardName = in.Next();
    door::BbsConfig.SysopName = in.Next();
    door::BbsConfig.BbsLocation = in.Next();
    std::vector<pc::PString> texts;
    while (in.Pos < in.Size) texts.push_back(WithMacroWords(in.Next()));

    for (const pc::PString& text : texts) {
        pc::PString expanded = text;
        const int code = pc::RunProgram([&] { door::ExpandMacroText(expanded); });
        Check(code == 0);
        const std::size_t at = text.find('@');
        if (at == std::string_view::npos) {
            Check(expanded == text);
        } else {
            Check(expanded.view().substr(0, at) == text.view().substr(0, at));
        }
    }

    // A local run with the status lines shown: every write stays below them.
    auto& screen = machine.machine().Screen;
    door::ShowStatusLines(" Caller ^status^ line", " Second ^line");
    const std::vector<pc::Cell> statusRows = StatusRows(screen);
    door::DoorConfig.ExpandMacros = true;
    for (const pc::PString& text : texts) {
        const int code = pc::RunProgram([&] {
            door::DoorWrite(text);
            door::DoorWriteLn(text);
        });
        Check(code == 0);
        Check(screen.CursorRow() >= screen.WindowTop() && screen.CursorRow() <= screen.WindowBottom());
    }
    Check(StatusRows(screen) == statusRows);

    // A remote run: no write puts more than 255 bytes on the line. A macro
    // that writes (@CLS@) makes nested writes of its own while the outer one
    // is under way: what the expansion alone sends is taken out.
    auto peer = pc::AttachScriptedPeer(0);
    door::DoorUser.ComPort = 1;
    door::DoorUser.CommDriver = 0;
    door::DoorConfig.LocalMode = false;
    door::OpenDoorPort();
    Check(door::DoorPort != nullptr && door::DoorConfig.CarrierCheck);
    for (const pc::PString& text : texts) {
        for (const bool withLineEnd : {false, true}) {
            std::size_t before = ReceivedBytes(*peer);
            int code = pc::RunProgram([&] {
                pc::PString copy = text;
                if (door::DoorConfig.ExpandPipeCodes && copy.contains('|')) door::ExpandPipeText(copy);
                if (copy.contains('@')) door::ExpandMacroText(copy);
            });
            Check(code == 0);
            const std::size_t nested = ReceivedBytes(*peer) - before;
            before = ReceivedBytes(*peer);
            code = pc::RunProgram([&] {
                if (withLineEnd)
                    door::DoorWriteLn(text);
                else
                    door::DoorWrite(text);
            });
            Check(code == 0);
            const std::size_t sent = ReceivedBytes(*peer) - before;
            Check(sent >= nested && sent - nested <= 255);
        }
    }
    door::CloseDoorPort();
    return 0;
}
