// Fuzz target: arbitrary texts through the pipe and "@X" code expansions.
// With ANSI off an expansion only removes codes, so it may never grow the
// text or bring in an ESC that was not there.
#include <cstddef>
#include <cstdint>

#include "door/output/colour_codes.h"
#include "door/records/door_config.h"
#include "door/run/records.h"
#include "gate/program.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    pc::TestMachine machine;
    gate::StartUp();
    door::DoorConfig.AnsiOn = data[0] & 1;
    // Colour strings as long as their field allows.
    door::BbsConfig.BbsColor1 = "\x1b[0;1;37m|";
    door::BbsConfig.BbsColor4 = "@X1F@X1F@X";

    for (std::size_t pos = 1; pos < size; pos += 255) {
        pc::PString text;
        for (std::size_t i = pos; i < size && i < pos + 255; ++i) text.push_back(static_cast<char>(data[i]));
        const bool hadEsc = text.contains('\x1b');
        for (auto expand : {door::ExpandPipeText, door::ExpandAtText}) {
            pc::PString copy = text;
            expand(copy);
            if (!door::DoorConfig.AnsiOn) {
                Check(copy.size() <= text.size());
                Check(hadEsc || !copy.contains('\x1b'));
            }
        }
        // The channel's order: pipe codes first, then "@X" codes.
        pc::PString both = text;
        door::ExpandPipeText(both);
        door::ExpandAtText(both);
    }
    return 0;
}
