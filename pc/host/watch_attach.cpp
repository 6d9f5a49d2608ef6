/*
 * Puts the pseudo-terminal and, when it is a terminal, standard input into raw mode, then copies
 * bytes both ways in one poll loop through one shared buffer. A window resize only raises a flag
 * in the signal handler; the loop picks it up and copies the new size across. Errors before the
 * loop return early, with standard input still untouched, while every way out of the loop runs the
 * same cleanup at the end.
 */
#include "pc/host/watch_attach.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace pc {

namespace {

volatile sig_atomic_t resized = 0;
void OnResize(int) { resized = 1; }

bool WriteAll(int fd, const char* data, std::size_t size) {
    // A write may take only part: if 1000 of 4096 bytes go, the next pass offers the other 3096.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void CopySize(int from, int to) {
    winsize ws{};
    if (::ioctl(from, TIOCGWINSZ, &ws) == 0) ::ioctl(to, TIOCSWINSZ, &ws);
}

}  // namespace

WatchResult AttachToWatch(const std::string& link) {
    WatchResult r;
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    int pty = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty < 0) {
        r.Error = link + ": " + std::strerror(errno) +
                  (errno == ENOENT ? " (is a door running with ZORBEX_CONSOLE=pty:" + link + "?)" : std::string());
        return r;
    }
    if (!::isatty(pty)) {
        ::close(pty);
        r.Error = link + " is not a door's watch console (not a terminal)";
        return r;
    }
    termios raw{};
    if (::tcgetattr(pty, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(pty, TCSANOW, &raw);
    }
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios mine = saved;
        ::cfmakeraw(&mine);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &mine);
        CopySize(STDIN_FILENO, pty);
    }
    struct sigaction onResize {
    }, before{};
    // The flags stay zero; a SIGWINCH during poll ends it with EINTR, and the loop comes round to
    // the size copy.
    onResize.sa_handler = OnResize;
    sigemptyset(&onResize.sa_mask);
    ::sigaction(SIGWINCH, &onResize, &before);

    r.End = WatchEnd::Detached;
    char buf[4096];
    for (;;) {
        if (resized) {
            resized = 0;
            if (terminal) CopySize(STDIN_FILENO, pty);
        }
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {pty, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // poll reports a hang-up or error unasked, so both must lead to the read; ignored, they
        // would make the loop spin.
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(pty, buf, sizeof buf);
            if (n <= 0 && !(n < 0 && errno == EINTR)) {
                r.End = WatchEnd::DoorEnded;  // the door closed its side
                break;
            }
            if (n > 0 && !WriteAll(STDOUT_FILENO, buf, static_cast<std::size_t>(n))) break;
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            const void* key = std::memchr(buf, WatchDetachKey, static_cast<std::size_t>(n));
            // Keys typed ahead of the detach key still go in: for a, b, 1Dh, c in one read, keep
            // is 2, and the detach key and c are dropped.
            const std::size_t keep =
                key ? static_cast<std::size_t>(static_cast<const char*>(key) - buf) : static_cast<std::size_t>(n);
            if (keep > 0 && !WriteAll(pty, buf, keep)) {
                r.End = WatchEnd::DoorEnded;
                break;
            }
            if (key) break;
        }
    }
    ::sigaction(SIGWINCH, &before, nullptr);
    // The door's last colour and cursor must not stay with the sysop's shell.
    if (::isatty(STDOUT_FILENO)) WriteAll(STDOUT_FILENO, "\x1b[0m\x1b[?25h", 10);
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    ::close(pty);
    return r;
}

}  // namespace pc
