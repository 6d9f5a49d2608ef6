/*
 * Keeps one shared list of what each line's descriptor refers to, compared by fstat identity
 * rather than descriptor number, so a duplicate made by dup still matches.
 */
#include "pc/line_guard.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace pc {

namespace {

std::vector<LineIdentity> lineIdentities;

LineIdentity Identity(const struct stat& st) {
    if (S_ISCHR(st.st_mode)) return {st.st_rdev, 0};
    return {st.st_dev, st.st_ino};
}

}  // namespace

LineIdentity KeepFromChildren(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    lineIdentities.push_back(Identity(st));
    return lineIdentities.back();
}

// Erases a single entry: if two lines noted the same terminal, it stays listed until both have
// forgotten it.
void ForgetLineDescriptor(LineIdentity identity) {
    auto at = std::find(lineIdentities.begin(), lineIdentities.end(), identity);
    if (at != lineIdentities.end()) lineIdentities.erase(at);
}

bool IsComLineDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    return std::find(lineIdentities.begin(), lineIdentities.end(), Identity(st)) != lineIdentities.end();
}

}  // namespace pc
