// DoorConfig: the door run's switches, settings and run state, one global
// record read by every module of the framework. Start values are those of a
// program that has just started; InitDoorConfig puts them back.
#pragma once

#include <cstdint>

#include "pc/pstring.h"

namespace door {

using pc::PString;
using pc::ShortString;

struct DoorConfigRec {
    std::uint8_t NodeNumber = 0;
    std::uint8_t FirstSwitchIndex = 1;  // the first argument the switch passes read (1-based)
    ShortString<79> BbsPath;
    bool DropFileRead = false;
    bool BbsConfigRead = false;
    bool TimeLimitOn = true;
    bool AnsiOn = false;
    bool LocalMode = true;
    bool CarrierCheck = true;
    bool QuietMode = false;
    bool InternalAnsi = false;
    bool MonoScreen = false;
    bool SysopKeysOff = false;
    bool ErrorTrapOn = true;
    bool DirectVideo = true;  // cleared by -D: local output through the BIOS
    bool TallScreen = false;  // the local screen is in its 43/50-line mode (Shift-End)
    std::uint16_t InactivitySeconds = 180;
    std::uint16_t InactivityWarnSeconds = 120;
    std::uint8_t StatusTextColor = 0;
    std::uint8_t StatusHighlightColor = 4;
    std::uint8_t StatusBackColor = 15;
    bool ExpandPipeCodes = true;
    bool ExpandMacros = true;
    bool ExpandAtCodes = true;
    bool LastKeyRemote = false;
    bool InputAborted = false;
    ShortString<79> MsgBasePath;

    // The local screen as found at start (restored by the exit handler).
    std::uint8_t StartTextAttr = 0x07;
    std::uint8_t StartVideoMode = 3;
    int StartRows = 25;
};

extern DoorConfigRec DoorConfig;

void InitDoorConfig();

}  // namespace door
