#include "door/run/door_open.h"

#include <algorithm>
#include <string_view>

#include "door/output/channel.h"
#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "door/run/exit_handler.h"
#include "door/run/records.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"

namespace door {

namespace {

bool carrierForcedOff = false;

// Both passes walk the same arguments and reject the same malformed ones; a
// pass acts only on its own letters and skips the others.
template <typename Act>
void SwitchPass(Act act) {
    const auto& args = pc::M().Args;
    // Arguments count from 1; the program name is not a switch.
    for (std::size_t i = std::max<std::size_t>(DoorConfig.FirstSwitchIndex, 1); i <= args.size(); ++i) {
        PString arg(args[i - 1]);
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) SwitchError(2);
        act(pc::AsciiUpCase(arg[1]), arg);
    }
}

[[noreturn]] void ShowSwitchHelp() {
    LocalLine("");
    LocalLine(" Valid command line switches for all doors written with ZORBEX Version 2.67");
    LocalLine("");
    LocalLine(" -A  Force no ANSI color switch");
    LocalLine(" -C  Force no carrier checking switch");
    LocalLine(" -D  Force no direct screen writes switch");
    LocalLine(" -L  Force local mode switch");
    LocalLine(" -I  Force internal ansi emulation switch");
    LocalLine(" -N  Node number switch");
    LocalLine(" -T  Time limit override switch");
    LocalLine(" -Q  Local quiet mode switch");
    LocalLine(" -?  This help screen switch");
    LocalLine("");
    // The closing rule line is our own wording: a single rule with the
    // framework's name set into it.
    PString rule(" ");
    rule.append(26, '\xc4');
    rule += "\xb4 ZORBEX Version 2.67 \xc3";
    rule.append(26, '\xc4');
    LocalLine(rule);
    pc::Halt(0);
}

void FirstPass() {
    SwitchPass([](char letter, const PString& arg) {
        switch (letter) {
            case '?': ShowSwitchHelp();
            case 'D':
                // The switch is the local console's: its writes go through
                // the BIOS from here on.
                DoorConfig.DirectVideo = false;
                pc::M().Screen.SetDirectVideo(false);
                break;
            case 'N':
                if (arg.size() > 3) SwitchError(2);
                DoorConfig.NodeNumber =
                    arg.size() == 3 && arg[2] >= '0' && arg[2] <= '9' ? static_cast<std::uint8_t>(arg[2] - '0') : 0;
                break;
            case 'Q': DoorConfig.QuietMode = true; break;
            default: break;
        }
    });
}

void SecondPass() {
    SwitchPass([](char letter, const PString&) {
        switch (letter) {
            case 'A': DoorConfig.AnsiOn = false; break;
            case 'C':
                DoorConfig.CarrierCheck = false;
                carrierForcedOff = true;
                break;
            case 'L': DoorConfig.LocalMode = true; break;
            case 'T': DoorConfig.TimeLimitOn = false; break;
            case 'I': DoorConfig.InternalAnsi = true; break;
            default: break;
        }
    });
}

ShortString<10> ColourSequence(std::uint8_t colour) { return AnsiColorCode(colour) + "m"; }

}  // namespace

void InitDoorOpen() { carrierForcedOff = false; }

bool CarrierCheckForcedOff() { return carrierForcedOff; }

void SwitchError(std::uint8_t n) {
    static constexpr std::string_view texts[] = {
        "Unknown or incorrect argument on command line.",
        "Invalid or missing value in -N:x. \"x\" should be 0..9",
        "Invalid or missing value in -N:x. \"x\" should be 1..9",
    };
    LocalLine("");
    LocalLine("ZORBEX 2.67: Abnormal termination.");
    PString line("ERROR #");
    line += NumStr(n, 0);
    line += ' ';
    if (n >= 1 && n <= 3) line += texts[n - 1];
    LocalLine(line);
    LocalLine("");
    LocalLine("Use /? or -? for help with command line switches...");
    LocalLine("");
    pc::Halt(n);
}

void PortErrorReport(const PString& text, std::uint8_t code) {
    LocalLine("");
    LocalLine(text);
    pc::M().Screen.WriteByte(0x07);
    LocalLine("Error code: " + NumStr(code, 0));
    pc::Halt(code);
}

void DoorOpen() {
    // 1. The framework's exit handler goes to the head of the chain.
    InstallExitHandler();

    // 2. The local screen as found.
    auto& screen = pc::M().Screen;
    DoorConfig.StartTextAttr = screen.TextAttr();
    DoorConfig.StartVideoMode = screen.Mode();
    DoorConfig.StartRows = screen.Rows();
    if (screen.Mode() == pc::ModeMono80) DoorConfig.MonoScreen = true;

    // 3. Help, direct video, node, quiet mode: before any file is read.
    FirstPass();

    // 4-5. The node's BBS files.
    SetBbsPath();
    ReadDropFile();
    ReadBbsConfig();

    // 6. These override what the drop file set.
    SecondPass();

    // 7.
    if (DoorConfig.MonoScreen) {
        DoorConfig.StatusTextColor = 0;
        DoorConfig.StatusHighlightColor = 0;
        DoorConfig.StatusBackColor = 15;
    }

    // 8-9.
    if (!DoorConfig.DropFileRead || !DoorConfig.BbsConfigRead) DoorConfig.LocalMode = true;
    if (DoorConfig.LocalMode) {
        DoorConfig.CarrierCheck = false;
    } else {
        OpenDoorPort();
    }

    // 10. Colour sequences for the inline codes and the chat.
    if (!DoorConfig.BbsConfigRead) {
        BbsConfig.BbsColor1 = ColourSequence(7);
        BbsConfig.BbsColor2 = ColourSequence(9);
        BbsConfig.BbsColor3 = ColourSequence(15);
        BbsConfig.BbsColor4 = ColourSequence(1);
        BbsConfig.BbsColor5 = ColourSequence(14);
        BbsConfig.BbsColor6 = ColourSequence(11);
    }
}

}  // namespace door
