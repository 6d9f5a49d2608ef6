// The firmware details the drivers read: the BIOS model byte at F000:FFFE
// and the system configuration table that interrupt 15h function C0h points
// at. A PC/AT without PS/2 answers by default.
#pragma once

#include <cstdint>

namespace pc {

struct FirmwareConfig {
    std::uint8_t ModelByte = 0xFC;  // FCh: AT class; below FCh: PS/2 models
    std::uint8_t SubModel = 0x01;
    std::uint8_t Revision = 0x00;
    std::uint8_t Feature1 = 0x70;  // second 8259, real-time clock, keyboard intercept
    bool HasConfigCall = true;     // false: INT 15h C0h answers "not supported" (carry, AH 86h)
};

// Sets the installed machine's firmware (its ROM bytes and INT 15h answer).
void ConfigureFirmware(const FirmwareConfig& config);

// Where the firmware keeps the configuration table.
inline constexpr std::uint16_t FirmwareSegment = 0xF000;
inline constexpr std::uint16_t ConfigTableOffset = 0xE6F5;

}  // namespace pc
