// The host descriptors behind the COM ports, kept from child programs: a
// line's descriptor is close-on-exec from the moment the line takes it, and
// is noted so that nothing given to a child (its console) can be one of
// them. Only a deliberate hand-over clears the flag again, just before its
// exec (ReplaceProcess in pc/host/program_exec.h).
#pragma once

#include <cstdint>
#include <utility>

namespace pc {

// What a line's descriptor is, to know it again through another descriptor:
// a device by its number (a terminal reached by another name is still that
// terminal), anything else by its file.
using LineIdentity = std::pair<std::uint64_t, std::uint64_t>;

// Makes fd close-on-exec and notes it; returns what to forget at the end.
LineIdentity KeepFromChildren(int fd);
void ForgetLineDescriptor(LineIdentity identity);

// Whether fd is a line's descriptor, or the same connection through another.
bool IsComLineDescriptor(int fd);

}  // namespace pc
