// A slow link between two ends of a connection, for the end-to-end tests
// and the benchmarks: one side's bytes go on at a given rate (0: as they
// come), a few of them damaged at chosen offsets; the other side's go back
// at once.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <set>
#include <thread>

namespace testsupport {

inline double Seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Between the door's connection and rz: the door's bytes go on at `rate`
// bytes a second (0: as they come), with the bytes at the offsets in
// `corrupt` damaged; rz's answers go back at once. The relay's side of the
// connection holds little, as a slow link does.
class Relay {
public:
    Relay(int door, int rz, double rate, std::set<std::size_t> corrupt)
        : door_(door), rz_(rz), rate_(rate), corrupt_(std::move(corrupt)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Relay() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t Forwarded() const { return forwarded_; }
    // Seconds the link could have moved bytes but had none to move, from its
    // first byte on.
    double Idle() const { return idle_; }

private:
    void Run() {
        // A bucket of what the link may move now: it fills at the rate and
        // holds no more than 10 ms of it (a quiet link does not save up).
        double last = Seconds(), bucket = 0;
        const double most = std::max(rate_ / 100, 1.0);
        char buf[4096];
        while (!stop_) {
            std::size_t allowed = sizeof buf;
            if (rate_ > 0) {
                const double now = Seconds();
                if (bucket >= most && forwarded_ > 0) idle_ = idle_ + (now - last);
                bucket = std::min(most, bucket + (now - last) * rate_);
                last = now;
                allowed = bucket < 1 ? 0 : std::min<std::size_t>(sizeof buf, static_cast<std::size_t>(bucket));
            }
            pollfd p[2] = {{door_, static_cast<short>(allowed > 0 ? POLLIN : 0), 0}, {rz_, POLLIN, 0}};
            ::poll(p, 2, allowed > 0 ? 20 : 1);
            if (allowed > 0 && (p[0].revents & (POLLIN | POLLHUP))) {
                const ssize_t n = ::recv(door_, buf, allowed, MSG_DONTWAIT);
                if (n > 0) {
                    for (ssize_t i = 0; i < n; ++i)
                        if (corrupt_.count(forwarded_ + static_cast<std::size_t>(i))) buf[i] ^= 0x5A;
                    WriteAll(rz_, buf, static_cast<std::size_t>(n));
                    forwarded_ += static_cast<std::size_t>(n);
                    bucket -= static_cast<double>(n);
                }
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::recv(rz_, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) WriteAll(door_, buf, static_cast<std::size_t>(n));
            }
        }
    }
    void WriteAll(int fd, const char* b, std::size_t n) {
        while (n > 0 && !stop_) {
            const ssize_t w = ::send(fd, b, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                b += w;
                n -= static_cast<std::size_t>(w);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 20);
            }
        }
    }

    int door_, rz_;
    double rate_;
    std::set<std::size_t> corrupt_;
    std::atomic<std::size_t> forwarded_{0};
    std::atomic<double> idle_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace testsupport
