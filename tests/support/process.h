// A child process of a test: waiting on its end rather than for a while.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

namespace testsupport {

// Waits up to `limit` for the child to end: its status as waitpid reports
// it, or nothing when it still runs (a child that must go on is checked with
// a window that ends early only if it fails).
inline std::optional<int> WaitForEnd(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace testsupport
