// Fuzz target: arbitrary bytes as DOOR32.SYS and as DOOR.SYS. Traps when a
// parse gives both a caller and an error or neither, when an error does not
// name the file, or when a caller's numbers leave their ranges.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher/drop_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (auto kind : {launcher::DropKind::Door32, launcher::DropKind::DoorSys}) {
        auto r = launcher::ParseDropFile(kind, text, "DROP");
        if (r.Info.has_value() == r.Error.has_value()) __builtin_trap();
        if (r.Error && r.Error->Message.rfind("DROP", 0) != 0) __builtin_trap();
        if (r.Info) {
            const auto& d = *r.Info;
            if (d.TimeLeft < 0 || d.Node < 0 || d.Node > 65535 || d.BaudRate < 0) __builtin_trap();
            if (static_cast<int>(d.Comm) > 2 || d.ComPort < 0 || d.ComPort > 8) __builtin_trap();
        }
    }
    return 0;
}
