// The real receiver `rz` (lrzsz) as the sender's peer, for the interoperability
// tests and the benchmarks: a transfer port on one end of a socket pair with
// an output buffer of its own (optionally paced to a line's bytes per second,
// optionally flipping bytes at chosen offsets: a noisy line), and a run that
// starts rz in a folder on the other end, sends a mask and waits for both.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "comm/last_port_error.h"
#include "transfer/zmodem.h"

namespace testsupport {

inline double MonotonicSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class SocketPort final : public transfer::TransferPort {
public:
    explicit SocketPort(int fd, double bytesPerSecond = 0)
        : fd_(fd), rate_(bytesPerSecond), start_(MonotonicSeconds()) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~SocketPort() override {
        Flush(true);  // the closing "OO"
        ::close(fd_);
    }
    SocketPort(const SocketPort&) = delete;
    SocketPort& operator=(const SocketPort&) = delete;

    void WriteByte(std::uint8_t b) override {
        while (out_.size() >= Capacity) Flush(true);
        out_.push_back(static_cast<char>(b));
    }
    void WriteBlock(std::span<const std::uint8_t> bytes) override {
        out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        Flush(false);
    }
    bool ByteWaiting() override {
        Fill();
        return inPos_ < in_.size();
    }
    std::uint8_t ReadByte() override {
        if (!ByteWaiting()) return 0;
        return static_cast<std::uint8_t>(in_[inPos_++]);
    }
    std::uint32_t OutputRoom() override {
        Flush(false);
        return out_.size() >= Capacity ? 0 : static_cast<std::uint32_t>(Capacity - out_.size());
    }
    std::uint32_t OutputQueued() override {
        Flush(false);
        return static_cast<std::uint32_t>(out_.size());
    }
    void DiscardOutput() override { out_.clear(); }
    void DiscardInput() override {
        Fill();
        in_.clear();
        inPos_ = 0;
    }
    void SendBreakSignal() override {}
    std::uint32_t LineSpeed() override { return rate_ > 0 ? static_cast<std::uint32_t>(rate_ * 10) : 115200; }

    // Waits a little for the line when the engine has nothing to do.
    void GiveTimeSlice(bool wantInput) override {
        Flush(false);
        pollfd p{fd_, static_cast<short>((wantInput ? POLLIN : 0) | (out_.empty() || rate_ > 0 ? 0 : POLLOUT)), 0};
        if (p.events != 0)
            ::poll(&p, 1, rate_ > 0 ? 1 : 5);
        else if (!out_.empty())
            ::usleep(500);  // paced: the line takes its time
    }

    std::set<std::size_t> CorruptAt;  // offsets in everything sent
    std::size_t Sent = 0;
    static constexpr std::size_t Capacity = 16384;

private:
    void Flush(bool wait) {
        while (!out_.empty()) {
            std::size_t n = std::min<std::size_t>(out_.size(), 65536);
            if (rate_ > 0) {
                // The line has taken only so much since the start.
                double allowed = (MonotonicSeconds() - start_) * rate_ - static_cast<double>(Sent);
                n = std::min(n, allowed > 0 ? static_cast<std::size_t>(allowed) : std::size_t{0});
                if (n == 0) {
                    if (!wait) return;
                    ::usleep(500);
                    continue;
                }
            }
            std::string piece = out_.substr(0, n);
            for (std::size_t at : CorruptAt)
                if (at >= Sent && at < Sent + n) piece[at - Sent] = static_cast<char>(piece[at - Sent] ^ 0x5A);
            ssize_t w = ::send(fd_, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (w > 0) {
                Sent += static_cast<std::size_t>(w);
                out_.erase(0, static_cast<std::size_t>(w));
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                out_.clear();  // the other end is gone
                return;
            }
            if (!wait) return;
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
    void Fill() {
        if (inPos_ == in_.size()) {
            in_.clear();
            inPos_ = 0;
        }
        char buf[8192];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) in_.append(buf, static_cast<std::size_t>(n));
    }

    int fd_;
    double rate_;
    double start_;
    std::string out_;
    std::string in_;
    std::size_t inPos_ = 0;
};

struct RzOutcome {
    std::uint16_t Code = 0;  // the sender's LastPortError
    int RzStatus = -1;       // rz's exit status (-1: had to be stopped)
    std::int32_t ResumeOffset = 0;
    std::uint16_t Errors = 0;
    double Seconds = 0;  // the sender's transfer
};

// Starts program (rz, or anything reading the line on its standard input and
// output) in folder with args; returns its pid and our end of the line.
inline pid_t StartPeer(const std::string& program, const std::string& folder, std::vector<std::string> args,
                       int& ours) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(sv[1], 0);
        ::dup2(sv[1], 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(sv[0]);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(sv[1]);
    ours = sv[0];
    return pid;
}

// Waits up to seconds for the child; its exit status, or -1 after a kill.
inline int WaitPeer(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(100000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Sends what mask matches to rz (started with -q and args in folder) over a
// line of bytesPerSecond (0: as fast as the socket goes).
inline RzOutcome SendToRz(const std::string& mask, const std::string& folder, std::vector<std::string> args,
                          std::set<std::size_t> corrupt = {}, double bytesPerSecond = 0) {
    RzOutcome o;
    args.insert(args.begin(), "-q");
    int fd = -1;
    pid_t pid = StartPeer("/usr/bin/rz", folder, args, fd);
    if (pid < 0) return o;
    transfer::ZmodemSender* z = nullptr;
    {
        SocketPort port(fd, bytesPerSecond);
        port.CorruptAt = std::move(corrupt);
        transfer::CreateZmodem(z, &port);
        if (z == nullptr) {
            o.Code = comm::LastPortError;
        } else {
            transfer::SetSendMask(*z->Proto, mask);
            double t0 = MonotonicSeconds();
            transfer::RunZmodemSend(*z);
            o.Seconds = MonotonicSeconds() - t0;
            o.Code = comm::LastPortError;
            o.ResumeOffset = z->Proto->ResumeOffset;
            o.Errors = z->Proto->ErrorCount;
            transfer::DestroyZmodem(z);
        }
    }
    // rz ends after the closing "OO"; a hung receiver is stopped after 30 s.
    o.RzStatus = WaitPeer(pid, 30);
    return o;
}

}  // namespace testsupport
