// A line over a connected socket, for tests and benchmarks of the hardware
// models against a real host descriptor; and a loopback TCP connection to
// put it on.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pc/line.h"

namespace testline {

class SocketLine final : public pc::LineBackend {
public:
    explicit SocketLine(int fd) : fd_(fd) { ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK); }
    ~SocketLine() override { ::close(fd_); }

    std::size_t Receive(std::span<std::uint8_t> into) override {
        if (!rts_ || !open_) return 0;
        const ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) open_ = false;
        return 0;
    }
    std::size_t Send(std::span<const std::uint8_t> bytes) override {
        if (!open_) return bytes.size();  // the caller is gone: nothing to hold on to
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) open_ = false;
            wantsWrite_ = open_;
            return open_ ? 0 : bytes.size();
        }
        wantsWrite_ = static_cast<std::size_t>(n) < bytes.size();
        return static_cast<std::size_t>(n);
    }
    bool Carrier() override { return open_; }
    bool ClearToSend() override { return !wantsWrite_; }
    void SetDtr(bool on) override {
        if (!on && open_) {
            ::shutdown(fd_, SHUT_RDWR);
            open_ = false;
        }
    }
    void SetRts(bool on) override { rts_ = on; }
    // As the host lines: nothing to read while RTS holds the caller, but the
    // output still waits on the descriptor.
    int WaitFd() const override { return rts_ ? fd_ : -1; }
    int WriteFd() const override { return fd_; }
    bool WantsWrite() const override { return wantsWrite_; }
    std::string Describe() const override { return "socket"; }

private:
    int fd_;
    bool open_ = true, rts_ = true, wantsWrite_ = false;
};

// Both ends of a loopback TCP connection (first: the door's end).
inline std::pair<int, int> LoopbackPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname then fills addr with it for connect.
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int caller = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The backlog completes the connect before this accept, so one thread can do both.
    const int door = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    const int one = 1;
    ::setsockopt(door, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {door, caller};
}

}  // namespace testline
