// The sysop's end of the watch console: a terminal program attached to the
// pseudo-terminal linked at a path, reading everything the door draws there.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace testsupport {

class Viewer {
public:
    explicit Viewer(const std::filesystem::path& link) { fd_ = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
    ~Viewer() { Detach(); }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
    bool Attached() const { return fd_ >= 0; }
    void Detach() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // What a terminal program may do as it sets its side up.
    void Flush() { ::tcflush(fd_, TCIOFLUSH); }
    void Type(std::string_view keys) {
        ASSERT_EQ(::write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Reads until the text has been seen after `from` (true) or time runs out.
    bool WaitFor(std::string_view text, std::size_t from = 0,
                 std::chrono::milliseconds patience = std::chrono::seconds(30)) {
        return WaitUntil([text, from](const std::string& seen) { return seen.find(text, from) != std::string::npos; },
                         patience);
    }
    // Reads until what has been seen satisfies `done` (true) or time runs out.
    template <typename Done>
    bool WaitUntil(Done done, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
        auto end = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < end) {
            if (done(seen_)) return true;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buf[4096];
                ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) seen_.append(buf, static_cast<std::size_t>(n));
            }
        }
        return done(seen_);
    }
    // Waits, reading nothing, until the door has drawn something here.
    bool WaitReadable(std::chrono::milliseconds patience = std::chrono::seconds(30)) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(patience.count())) > 0;
    }
    const std::string& Seen() const { return seen_; }

private:
    int fd_ = -1;
    std::string seen_;
};

}  // namespace testsupport
