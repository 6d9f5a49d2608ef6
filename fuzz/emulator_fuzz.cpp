// Fuzz target: arbitrary bytes through the local ANSI emulator, split into
// writes at fuzzer-chosen places, with and without the status lines' window.
// Traps when the cursor leaves the window, the parser's bounds break, or a
// byte lands on the status rows.
#include <cstddef>
#include <cstdint>

#include "door/output/channel.h"
#include "door/output/emulator.h"
#include "door/records/door_config.h"
#include "gate/program.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // A fresh machine each time: the machine keeps every tone it was asked
    // for, and the BELs of many inputs would pile up.
    pc::TestMachine machine;
    auto& s = machine.machine().Screen;
    s.SetMode(pc::ModeColor80);
    gate::StartUp();

    const std::uint8_t options = data[0];
    const std::size_t chunk = 1 + data[1] % 32;  // the size of each write
    const bool statusRows = options & 1;
    if (options & 2) s.SetRows(options & 4 ? 50 : 43);
    const pc::Cell sentinel{'#', 0x5a};
    if (statusRows) {
        for (int col = 1; col <= pc::ScreenColumns; ++col) {
            s.Put(col, 1, sentinel);
            s.Put(col, 2, sentinel);
        }
        s.SetWindow(1, 3, pc::ScreenColumns, s.Rows());
    }
    door::DoorConfig.QuietMode = options & 8;

    for (std::size_t pos = 2; pos < size; pos += chunk) {
        pc::PString text;
        for (std::size_t i = pos; i < size && i < pos + chunk; ++i) text.push_back(static_cast<char>(data[i]));
        door::LocalWrite(text);
        Check(door::AnsiEmulator.PendingCount <= door::MaxPendingBytes);
        Check(door::AnsiEmulator.ParamCount >= 1 && door::AnsiEmulator.ParamCount <= door::MaxParameters);
        Check(s.WhereX() >= 1 && s.CursorColumn() <= s.WindowRight());
        Check(s.WhereY() >= 1 && s.CursorRow() <= s.WindowBottom());
    }
    if (statusRows) {
        for (int col = 1; col <= pc::ScreenColumns; ++col) Check(s.At(col, 1) == sentinel && s.At(col, 2) == sentinel);
    }
    return 0;
}
