#include "pc/host/host_lines.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "pc/host/paced_line.h"
#include "pc/host/telnet.h"
#include "pc/host/utf8_line.h"
#include "pc/hw/hardware.h"
#include "pc/line_guard.h"
#include "pc/machine/machine.h"

namespace pc {

namespace {

// Lines open now that take SIGHUP as their caller's hang-up, and whether
// one came. Plain lock-free data only: the handler reads and sets them.
std::atomic<int> hangupSignalLines{0};
volatile std::sig_atomic_t hangupSignals = 0;  // how many came

std::string ErrnoText() { return std::strerror(errno); }

bool IsGone(int err) {
    return err == EIO || err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == ETIMEDOUT ||
           err == EHOSTUNREACH || err == ENETUNREACH || err == EBADF || err == ENXIO;
}

// A descriptor's own mode, put back when the line ends (the descriptor may
// be shared with the program that started us).
struct SavedMode {
    int Fd = -1;
    int Flags = -1;
    bool HaveTermios = false;
    termios Termios{};

    void Save(int fd) {
        Fd = fd;
        Flags = ::fcntl(fd, F_GETFL);
        HaveTermios = ::tcgetattr(fd, &Termios) == 0;
    }
    void Restore() const {
        if (Fd < 0) return;
        // At once: waiting for the output to drain could wait for ever on
        // a caller that no longer reads.
        if (HaveTermios) ::tcsetattr(Fd, TCSANOW, &Termios);
        if (Flags >= 0) ::fcntl(Fd, F_SETFL, Flags);
    }
};

void SetNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Bytes pass unchanged: no echo, no line editing, no CR/NL mapping, no
// signals from the caller's keys.
void MakeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
}

// A connection through one or two host descriptors: sockets, terminals,
// pipes, the master side of a pseudo-terminal.
class FdLine : public LineBackend {
public:
    struct Form {
        int InFd = -1;
        int OutFd = -1;
        bool Socket = false;
        bool Owned = true;         // closed when the line hangs up or ends
        bool TakesSighup = false;  // the caller's terminal or standard I/O
        std::string Description;
        std::string LinkPath;  // removed when the line ends
    };

    explicit FdLine(Form form) : f_(std::move(form)) {
        identities_[0] = KeepFromChildren(f_.InFd);
        if (f_.OutFd != f_.InFd) identities_[1] = KeepFromChildren(f_.OutFd);
        saved_[0].Save(f_.InFd);
        if (f_.OutFd != f_.InFd) saved_[1].Save(f_.OutFd);
        if (!f_.Socket) {
            SetNonBlocking(f_.InFd);
            SetNonBlocking(f_.OutFd);
        }
        if (f_.TakesSighup) {
            hangupSignalLines.fetch_add(1);
            signalsSeen_ = hangupSignals;
        }
    }

    ~FdLine() override {
        // Taken as the caller's for as long as the line lives: the hang-up
        // may be seen on the descriptor before its signal comes.
        if (f_.TakesSighup) hangupSignalLines.fetch_sub(1);
        Close();
        for (const auto& id : identities_) ForgetLineDescriptor(id);
        if (!f_.LinkPath.empty()) ::unlink(f_.LinkPath.c_str());
    }

    std::size_t Receive(std::span<std::uint8_t> into) override {
        if (closed_ || !rts_ || into.empty()) return 0;
        ssize_t n = f_.Socket ? ::recv(f_.InFd, into.data(), into.size(), MSG_DONTWAIT)
                              : ::read(f_.InFd, into.data(), into.size());
        if (n > 0) return static_cast<std::size_t>(n);
        // End of file, or an error such as a reset or a terminal's EIO: the
        // caller is gone.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) Lost();
        return 0;
    }

    std::size_t Send(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty()) return 0;
        // Without a caller the bytes go nowhere, as from a modem without
        // carrier; the line never holds the sender up then.
        if (closed_ || lost_) return bytes.size();
        ssize_t n = f_.Socket ? ::send(f_.OutFd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::write(f_.OutFd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                blocked_ = true;
                return 0;
            }
            Lost();
            return bytes.size();
        }
        blocked_ = static_cast<std::size_t>(n) < bytes.size();
        return static_cast<std::size_t>(n);
    }

    bool Carrier() override {
        Probe();
        return !lost_;
    }
    // As the last look at the carrier found it: no second system call a look.
    bool DataSetReady() override { return !lost_; }

    bool ClearToSend() override {
        if (!blocked_ || closed_ || lost_) return true;
        pollfd p{f_.OutFd, POLLOUT, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT)) blocked_ = false;
        return !blocked_;
    }

    void SetDtr(bool on) override {
        if (!on) HangUp();
    }
    void SetRts(bool on) override { rts_ = on; }

    // Nothing to wait for once the caller is gone (a hung-up descriptor
    // would only wake the wait again and again) or while RTS holds the
    // caller's bytes back.
    int WaitFd() const override { return closed_ || lost_ || !rts_ ? -1 : f_.InFd; }
    int WriteFd() const override { return closed_ || lost_ ? -1 : f_.OutFd; }
    bool WantsWrite() const override { return blocked_ && !closed_ && !lost_; }
    std::string Describe() const override { return f_.Description; }

protected:
    void Lost() {
        lost_ = true;
        blocked_ = false;
    }

    // The door hangs up: the caller is disconnected. Standard input and
    // output stay open for the rest of the program, on the null device, so
    // the caller's side sees the end.
    void HangUp() {
        Lost();
        if (!f_.Owned && !closed_) {
            saved_[0].Restore();
            saved_[1].Restore();
            closed_ = true;
            if (f_.Socket) ::shutdown(f_.InFd, SHUT_RDWR);
            int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null < 0) return;
            ::dup2(null, f_.InFd);
            ::dup2(null, f_.OutFd);
            ::close(null);
            return;
        }
        // A socket is shut down, not only closed: a BBS that passed it may
        // hold a copy, and the caller must still be cut off.
        if (f_.Socket && !closed_) ::shutdown(f_.InFd, SHUT_RDWR);
        Close();
    }

    // At the end of the run only our descriptor goes: a BBS that passed its
    // caller's socket or terminal carries on with it.
    void Close() {
        if (closed_) return;
        closed_ = true;
        Lost();
        saved_[0].Restore();
        saved_[1].Restore();
        if (!f_.Owned) return;
        ::close(f_.InFd);
        if (f_.OutFd != f_.InFd) ::close(f_.OutFd);
    }

    void Probe() {
        if (lost_) return;
        if (f_.TakesSighup && hangupSignals != signalsSeen_) {
            Lost();
            return;
        }
        // Asked every time: the UART's side looks at the signals only every
        // so often already, and a hang-up the wait has just woken for must
        // show at that very look.
        pollfd p[2] = {{f_.InFd, static_cast<short>(f_.Socket ? POLLRDHUP : 0), 0}, {f_.OutFd, 0, 0}};
        const nfds_t count = f_.OutFd != f_.InFd ? 2 : 1;
        if (::poll(p, count, 0) <= 0) return;
        constexpr short gone = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;
        if ((p[0].revents & gone) || (count == 2 && (p[1].revents & gone))) Lost();
    }

    Form f_;
    LineIdentity identities_[2] = {};
    SavedMode saved_[2];
    bool rts_ = true;
    bool blocked_ = false;
    bool lost_ = false;
    bool closed_ = false;
    std::sig_atomic_t signalsSeen_ = 0;
};

struct Baud {
    std::uint32_t Bps;
    speed_t Speed;
};
constexpr Baud Bauds[] = {{50, B50},       {75, B75},         {110, B110},      {134, B134},     {150, B150},
                          {200, B200},     {300, B300},       {600, B600},      {1200, B1200},   {1800, B1800},
                          {2400, B2400},   {4800, B4800},     {9600, B9600},    {19200, B19200}, {38400, B38400},
                          {57600, B57600}, {115200, B115200}, {230400, B230400}};

// A serial device: the modem lines are the device's own.
class DeviceLine final : public LineBackend {
public:
    DeviceLine(int fd, std::string path, bool clocal)
        : fd_(fd), identity_(KeepFromChildren(fd)), path_(std::move(path)), clocal_(clocal) {
        saved_.Save(fd);
        const speed_t found = ::cfgetospeed(&saved_.Termios);
        for (const auto& b : Bauds)
            if (b.Speed == found) FoundBps = b.Bps;
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        // The door reads the modem lines itself: the kernel neither waits
        // for carrier nor drops DTR when the device is closed (the BBS keeps
        // the caller after the door), and does no flow control of its own.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(HUPCL | CRTSCTS);
        t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | INPCK | ISTRIP | IXON | IXOFF);
        t.c_iflag |= PARMRK;  // breaks reach us marked in the byte stream
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &t);
        int bits = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(fd, TIOCMBIS, &bits);  // found as the BBS left it: DTR and RTS up
    }
    ~DeviceLine() override {
        saved_.Restore();
        ::close(fd_);
        ForgetLineDescriptor(identity_);
    }

    // Ends before a break (handing out nothing while it is not taken) and
    // with a byte received with an error, as the UART takes them.
    std::size_t Receive(std::span<std::uint8_t> into) override {
        if (!rts_ || into.empty()) return 0;
        std::size_t n = 0;
        while (n < into.size() && marks_.Breaks == 0) {
            if (rawPos_ == rawLen_) {
                rawPos_ = rawLen_ = 0;
                if (gone_) break;
                ssize_t got = ::read(fd_, raw_.data(), std::min(raw_.size(), into.size() - n));
                if (got == 0 || (got < 0 && IsGone(errno))) gone_ = true;
                if (got <= 0) break;
                rawLen_ = static_cast<std::size_t>(got);
            }
            std::uint8_t b;
            if (!marks_.Feed(raw_[rawPos_++], b)) continue;
            into[n++] = b;
            if (marks_.Errored) {
                errors_ = FramingError;
                break;
            }
        }
        return n;
    }
    std::uint8_t TakeLineErrors() override { return std::exchange(errors_, 0); }

    std::size_t Send(std::span<const std::uint8_t> bytes) override {
        if (gone_) return bytes.size();
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (IsGone(errno)) {
                gone_ = true;
                return bytes.size();
            }
            blocked_ = true;
            return 0;
        }
        blocked_ = static_cast<std::size_t>(n) < bytes.size();
        return static_cast<std::size_t>(n);
    }
    bool Carrier() override {
        const int lines = Lines(TIOCM_CAR);  // it also sees a hang-up
        return !gone_ && (clocal_ || (lines & TIOCM_CAR));
    }
    bool ClearToSend() override {
        if (blocked_) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT)) blocked_ = false;
        }
        return !blocked_ && (Lines(TIOCM_CTS) & TIOCM_CTS);
    }
    bool DataSetReady() override { return (Lines(TIOCM_DSR) & TIOCM_DSR) != 0; }
    bool RingIndicator() override { return (Lines(TIOCM_RNG) & TIOCM_RNG) != 0; }
    void SetDtr(bool on) override { SetLine(TIOCM_DTR, on); }
    void SetRts(bool on) override {
        rts_ = on;
        SetLine(TIOCM_RTS, on);
    }
    bool TakeBreak() override {
        if (marks_.Breaks == 0) return false;
        --marks_.Breaks;
        return true;
    }
    void SendBreak() override { ::tcsendbreak(fd_, 0); }
    void Configure(const LineSettings& s) override {
        termios t{};
        if (::tcgetattr(fd_, &t) != 0) return;
        if (s.BitsPerSecond != 0) {
            // The nearest speed the host knows.
            const Baud* best = &Bauds[0];
            for (const auto& b : Bauds) {
                auto diff = [&](const Baud& x) {
                    return x.Bps > s.BitsPerSecond ? x.Bps - s.BitsPerSecond : s.BitsPerSecond - x.Bps;
                };
                if (diff(b) < diff(*best)) best = &b;
            }
            ::cfsetispeed(&t, best->Speed);
            ::cfsetospeed(&t, best->Speed);
        }
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
        constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        t.c_cflag |= sizes[std::clamp<int>(s.DataBits, 5, 8) - 5];
        switch (s.Parity) {
            case 1: t.c_cflag |= PARENB | PARODD; break;
            case 2: t.c_cflag |= PARENB; break;
            case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
            case 4: t.c_cflag |= PARENB | CMSPAR; break;
            default: break;
        }
        if (s.StopBits > 1) t.c_cflag |= CSTOPB;
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    int WaitFd() const override { return gone_ || !rts_ ? -1 : fd_; }
    bool HoldsInput() const override { return rawPos_ < rawLen_ || marks_.Breaks > 0; }
    bool WantsWrite() const override { return blocked_ && !gone_; }
    std::string Describe() const override { return path_; }

    std::uint32_t FoundBps = 0;

private:
    // The modem lines, read once per look at the signals: a look asks for
    // each signal once, so a signal asked again starts the next look. A
    // device without modem lines (a pseudo-terminal's other side) has them
    // all on.
    int Lines(int signal) {
        if (asked_ & signal) {
            asked_ = 0;
            int bits = 0;
            lines_ = ::ioctl(fd_, TIOCMGET, &bits) == 0 ? bits : (TIOCM_CAR | TIOCM_CTS | TIOCM_DSR);
            pollfd p{fd_, 0, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) gone_ = true;
        }
        asked_ |= signal;
        return lines_;
    }
    void SetLine(int bit, bool on) { ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit); }

    int fd_;
    LineIdentity identity_;
    std::string path_;
    bool clocal_;
    SavedMode saved_;
    MarkedInput marks_;
    std::array<std::uint8_t, 512> raw_{};
    std::size_t rawPos_ = 0, rawLen_ = 0;
    // Without parity checking a marked byte is one with a framing error.
    static constexpr std::uint8_t FramingError = 0x08;
    std::uint8_t errors_ = 0;
    int lines_ = 0;
    int asked_ = ~0;  // the first look reads them
    bool rts_ = true;
    bool blocked_ = false;
    bool gone_ = false;
};

// Runs at every pass of a wait for the caller: the machine polls the
// sysop's keys there, so Ctrl-C at the local console stops the wait.
std::function<void()> callerWaitTurn;

// Waits until fd is readable, a stop is requested (false) or, with a pty
// master, until its other side is open.
bool WaitForCaller(int fd, bool ptyMaster) {
    while (!BreakRequested()) {
        if (callerWaitTurn) callerWaitTurn();
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 55);
        if (r < 0 && errno != EINTR) return false;
        if (!ptyMaster) {
            if (r > 0) return (p.revents & POLLIN) != 0;
            continue;
        }
        // A master shows HUP while nobody has its other side open (the
        // wait then returns at once, hence the pause).
        if (r >= 0 && !(p.revents & POLLHUP)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A connection attempt that gives up after a while, or on a stop request,
// instead of the host's minutes of retries; errno tells why it failed.
bool Connect(int fd, const sockaddr* to, socklen_t length) {
    constexpr int GiveUpMs = 30000;
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, to, length) != 0) {
        if (errno != EINPROGRESS) return false;
        int waited = 0;
        for (;;) {
            if (BreakRequested()) {
                errno = EINTR;
                return false;
            }
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 55) > 0) break;
            if ((waited += 55) >= GiveUpMs) {
                errno = ETIMEDOUT;
                return false;
            }
        }
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            errno = err;
            return false;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return true;
}

std::string HostPort(const std::string& host, std::uint16_t port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string PeerName(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "?";
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return HostPort(host, static_cast<std::uint16_t>(std::atoi(serv)));
}

// A key's echo and a pause's last bytes go out at once instead of waiting
// for the caller's acknowledgement of the segment before. A socket that is
// not TCP (a socket pair) refuses the option, which changes nothing.
void NoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::unique_ptr<LineBackend> SocketLine(int fd, std::string description) {
    // The kernel's send buffer is the rest of the line side: left to grow,
    // it holds megabytes that nothing can take back (a cancel, a reposition
    // and the count of what was delivered would not reach them). A few
    // kilobytes are what a modem holds, and still more than a network line
    // needs at a caller's speeds.
    const int sendBuffer = 16 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    return std::make_unique<FdLine>(FdLine::Form{fd, fd, true, true, false, std::move(description), {}});
}

std::unique_ptr<LineBackend> OpenTcp(const ComSetting& s, bool listen, const std::function<void(std::string_view)>& say,
                                     std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = listen ? AI_PASSIVE : 0;
    addrinfo* found = nullptr;
    const std::string where = HostPort(s.Host, s.Port);
    if (int rc = ::getaddrinfo(s.Host.c_str(), std::to_string(s.Port).c_str(), &hints, &found); rc != 0) {
        error = "cannot find " + s.Host + ": " + ::gai_strerror(rc);
        return nullptr;
    }
    int fd = -1;
    std::string why;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int one = 1;
        bool ok = listen ? (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one),
                            ::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1) == 0)
                         : Connect(fd, a->ai_addr, a->ai_addrlen);
        if (!ok) {
            why = ErrnoText();
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        error = (listen ? "cannot listen on " : "cannot connect to ") + where + ": " + why;
        return nullptr;
    }
    if (!listen) {
        NoDelay(fd);
        return SocketLine(fd, "tcp " + where);
    }
    say("waiting for a caller on " + where);
    if (!WaitForCaller(fd, false)) {
        ::close(fd);
        error = "stopped while waiting for a caller on " + where;
        return nullptr;
    }
    int caller = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    const std::string acceptError = ErrnoText();
    ::close(fd);  // one caller: nobody else may connect to this node
    if (caller < 0) {
        error = "cannot take the caller on " + where + ": " + acceptError;
        return nullptr;
    }
    NoDelay(caller);
    return SocketLine(caller, "tcp " + PeerName(caller));
}

std::unique_ptr<LineBackend> OpenFd(int fd, std::string& error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = "descriptor " + std::to_string(fd) + " is not open";
        return nullptr;
    }
    const std::string name = "fd " + std::to_string(fd);
    if (S_ISSOCK(st.st_mode)) {
        // As on the door's own TCP endpoints: the BBS's socket may still
        // batch small writes.
        NoDelay(fd);
        return SocketLine(fd, name);
    }
    if (::isatty(fd)) {
        auto line = std::make_unique<FdLine>(FdLine::Form{fd, fd, false, true, true, name, {}});
        MakeRaw(fd);
        return line;
    }
    error = "descriptor " + std::to_string(fd) + " is neither a socket nor a terminal";
    return nullptr;
}

bool IsSocket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

std::unique_ptr<LineBackend> OpenStdio() {
    // A caller handed over as a socket on both (as a network super-server
    // does) is read as one: its closing shows at once.
    const bool socket = IsSocket(STDIN_FILENO) && IsSocket(STDOUT_FILENO);
    if (socket) NoDelay(STDOUT_FILENO);
    auto line = std::make_unique<FdLine>(FdLine::Form{STDIN_FILENO, STDOUT_FILENO, socket, false, true, "stdio", {}});
    if (::isatty(STDIN_FILENO)) MakeRaw(STDIN_FILENO);
    return line;
}

std::unique_ptr<LineBackend> OpenPty(const ComSetting& s, const std::function<void(std::string_view)>& say,
                                     std::string& error) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = "cannot create a pseudo-terminal: " + ErrnoText();
        if (master >= 0) ::close(master);
        return nullptr;
    }
    const std::string name = ::ptsname(master);
    // Opened and closed once, so that the master shows HUP until the other
    // side is opened by the caller; raw, so the bytes pass unchanged.
    int slave = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        MakeRaw(slave);
        ::close(slave);
    }
    if (!s.Path.empty()) {
        struct stat st {};
        if (::lstat(s.Path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(s.Path.c_str());
        if (::symlink(name.c_str(), s.Path.c_str()) != 0) {
            error = "cannot link " + s.Path + " to " + name + ": " + ErrnoText();
            ::close(master);
            return nullptr;
        }
    }
    auto line = std::make_unique<FdLine>(FdLine::Form{master, master, false, true, false, "pty " + name, s.Path});
    say("caller's pseudo-terminal: " + name + (s.Path.empty() ? "" : " (linked at " + s.Path + ")"));
    if (!WaitForCaller(master, true)) {
        error = "stopped while waiting for a caller on " + name;
        return nullptr;
    }
    return line;
}

std::unique_ptr<LineBackend> OpenDevice(const ComSetting& s, std::string& error) {
    int fd = ::open(s.Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + s.Path + ": " + ErrnoText();
        return nullptr;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        error = s.Path + " is not a serial device";
        ::close(fd);
        return nullptr;
    }
    if (::ioctl(fd, TIOCEXCL) != 0 && errno == EBUSY) {
        error = s.Path + " is in use";
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<DeviceLine>(fd, s.Path, s.Clocal);
}

}  // namespace

bool NoteHangupSignal() {
    if (hangupSignalLines.load(std::memory_order_relaxed) <= 0) return false;
    hangupSignals = hangupSignals + 1;
    return true;
}

bool MarkedInput::Feed(std::uint8_t b, std::uint8_t& out) {
    Errored = false;
    switch (held_) {
        case 0:
            if (b == 0xFF) {
                held_ = 1;
                return false;
            }
            out = b;
            return true;
        case 1:
            held_ = 0;
            if (b == 0) {
                held_ = 2;
                return false;
            }
            out = b;  // FFh FFh; anything else after a lone FFh cannot come, and is kept
            return true;
        default:
            held_ = 0;
            if (b == 0) {
                ++Breaks;
                return false;
            }
            out = b;  // a byte received with an error: the byte itself
            Errored = true;
            return true;
    }
}

std::unique_ptr<LineBackend> OpenHostLine(const ComSetting& s, const std::function<void(std::string_view)>& say,
                                          std::string& error) {
    // A caller gone from a pipe or socket must not end the program by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    switch (s.Endpoint) {
        case ComEndpoint::TcpListen: return OpenTcp(s, true, say, error);
        case ComEndpoint::TcpConnect: return OpenTcp(s, false, say, error);
        case ComEndpoint::Fd: return OpenFd(s.Fd, error);
        case ComEndpoint::Stdio: return OpenStdio();
        case ComEndpoint::Pty: return OpenPty(s, say, error);
        case ComEndpoint::Device: return OpenDevice(s, error);
    }
    error = "unknown endpoint";
    return nullptr;
}

std::unique_ptr<LineBackend> WrapComLine(std::unique_ptr<LineBackend> line, const ComSetting& s, Clock& clock) {
    // Pacing under the filter: it paces what goes over the wire.
    if (s.PaceBps != 0) line = MakePacedLine(std::move(line), s.PaceBps, clock);
    if (s.Telnet) line = MakeTelnetLine(std::move(line));
    // Above telnet: the door's code page 437 becomes UTF-8 before telnet
    // escapes it, and the caller's UTF-8 is whole again after telnet.
    if (s.Utf8) line = std::make_unique<Utf8Line>(std::move(line));
    return line;
}

namespace {

std::string LeftEmpty(int index) { return "; COM" + std::to_string(index + 1) + " has no port behind it"; }

// One configured port's connection, opened; nothing and the reason (naming
// the variable) when it cannot be.
std::optional<HostComLine> OpenComLine(const ComLineConfig& c, const std::function<void(std::string_view)>& say,
                                       std::string& error) {
    const std::string name = "ZORBEX_COM" + std::to_string(c.ComIndex + 1);
    auto line = OpenHostLine(
        c.Setting, [&](std::string_view what) { say(name + ": " + std::string(what)); }, error);
    if (!line) {
        error = name + ": " + error;
        return std::nullopt;
    }
    const auto* device = dynamic_cast<const DeviceLine*>(line.get());
    // A paced line is found at its pace, as a BBS leaves the UART at the
    // connection's speed, where a divisor can express it.
    const std::uint32_t paced = c.Setting.PaceBps <= 115200 ? c.Setting.PaceBps : 0;
    return HostComLine{c.ComIndex, c.Setting, std::move(line), device ? device->FoundBps : paced};
}

}  // namespace

std::vector<HostComLine> OpenHostComLines(const std::map<std::string, std::string>& env,
                                          const std::function<void(std::string_view)>& say) {
    ComConfig config = ReadComConfig(env);
    for (const auto& e : config.Errors) say(e.Text + LeftEmpty(e.ComIndex));
    std::vector<HostComLine> lines;
    for (const auto& c : config.Lines) {
        std::string error;
        if (auto line = OpenComLine(c, say, error)) {
            lines.push_back(std::move(*line));
        } else {
            say(error + LeftEmpty(c.ComIndex));
        }
    }
    return lines;
}

void AttachHostComLines(Machine& machine, std::vector<HostComLine> lines) {
    for (auto& l : lines) {
        ComAttachment how;
        how.Uart = l.Setting.Uart;
        how.Fossil = l.Setting.Fossil;
        if (l.FoundBps != 0) how.BitsPerSecond = l.FoundBps;
        machine.Hw().AttachCom(l.ComIndex, WrapComLine(std::move(l.Line), l.Setting, machine.Time()), how);
    }
}

namespace {

class HostComLineSource final : public ComLineSource {
public:
    explicit HostComLineSource(ComConfig config) : config_(std::move(config)) {}

    std::vector<int> Configured() const override {
        std::vector<int> ports;
        for (const auto& l : config_.Lines) ports.push_back(l.ComIndex);
        for (const auto& e : config_.Errors) ports.push_back(e.ComIndex);
        std::sort(ports.begin(), ports.end());
        return ports;
    }

    std::optional<std::string> Connect(Machine& machine, int comIndex,
                                       const std::function<void(std::string_view)>& say) override {
        for (const auto& e : config_.Errors)
            if (e.ComIndex == comIndex) return e.Text;
        for (const auto& c : config_.Lines) {
            if (c.ComIndex != comIndex) continue;
            std::string error;
            callerWaitTurn = [&machine] { machine.PollKeyboard(); };
            auto line = OpenComLine(c, say, error);
            callerWaitTurn = nullptr;
            if (!line) return error;
            std::vector<HostComLine> one;
            one.push_back(std::move(*line));
            AttachHostComLines(machine, std::move(one));
            return std::nullopt;
        }
        return "ZORBEX_COM" + std::to_string(comIndex + 1) + " is not set";
    }

private:
    ComConfig config_;
};

}  // namespace

std::unique_ptr<ComLineSource> MakeHostComLineSource(const std::map<std::string, std::string>& env,
                                                     const std::function<void(std::string_view)>& say) {
    ComConfig config = ReadComConfig(env);
    for (const auto& e : config.Errors) say(e.Text + LeftEmpty(e.ComIndex));
    return std::make_unique<HostComLineSource>(std::move(config));
}

}  // namespace pc
