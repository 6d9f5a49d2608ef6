// The caller's end of a real connection in the end-to-end tests: a socket
// or a pseudo-terminal's other side, read without blocking.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

inline std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }

// In a child about to run the door: the door's end of a socket pair becomes
// descriptor `at` (as a BBS passes its caller), the caller's end is closed.
// Either may already sit at `at`: dup2 then replaces or keeps it.
inline void HandOverDoorEnd(const int pair[2], int at) {
    if (pair[0] != at) ::close(pair[0]);
    if (pair[1] != at) {
        ::dup2(pair[1], at);
        ::close(pair[1]);
    }
}

// The caller's end of a connection: reads everything that arrives, waits for
// a text, types.
class Caller {
public:
    Caller() = default;
    explicit Caller(int fd) : fd_(fd) { ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK); }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;
    ~Caller() { HangUp(); }

    void Adopt(int fd) {
        HangUp();
        fd_ = fd;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }

    // Reads what is there within `wait`; false when the door closed the line.
    bool Pump(std::chrono::milliseconds wait) {
        if (fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            Received.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }

    // Waits until `text` has arrived (after `from`); false on time-out or close.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20),
                 std::size_t from = 0) {
        auto end = Now() + limit;
        while (Received.find(text, from) == std::string::npos) {
            if (Now() > end || !Pump(std::chrono::milliseconds(50)))
                return Received.find(text, from) != std::string::npos;
        }
        return true;
    }

    // Reads until the door closes the line or `limit` passes.
    void ReadToEnd(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto end = Now() + limit;
        while (Now() < end && Pump(std::chrono::milliseconds(50))) {}
    }

    void Type(const std::string& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    void HangUp() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd() const { return fd_; }
    std::string Received;

private:
    int fd_ = -1;
};

}  // namespace testsupport
