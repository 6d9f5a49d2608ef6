#include "pc/host/password_hash.h"

#include <crypt.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <memory>

namespace pc {

namespace {

// crypt_data holds state derived from the phrase: a fresh zeroed one per
// call, wiped before it is freed.
struct CryptScratch {
    CryptScratch() : data(std::make_unique<crypt_data>()) {}
    ~CryptScratch() { explicit_bzero(data.get(), sizeof(crypt_data)); }
    std::unique_ptr<crypt_data> data;
};

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// crypt_r's failure is a NULL or a short string beginning with '*'; no hash
// string of any method begins with it.
bool Failed(const char* result) { return result == nullptr || result[0] == '*'; }

}  // namespace

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    // Read through a volatile so the loop is not cut short at the first
    // difference.
    volatile unsigned char result = diff;
    return result == 0;
}

PasswordHashState CheckPasswordHash(std::string_view hash) {
    if (hash.empty() || HasNul(hash)) return PasswordHashState::Broken;
    const std::string h(hash);
    switch (crypt_checksalt(h.c_str())) {
        case CRYPT_SALT_OK:
        case CRYPT_SALT_METHOD_LEGACY:
        case CRYPT_SALT_TOO_CHEAP: break;
        case CRYPT_SALT_METHOD_DISABLED: return PasswordHashState::DisabledMethod;
        default: {
            // The same answer for "$zz$..." and for a known method with bad
            // characters; the method's own prefix tells them apart.
            const auto second = h.find('$', 1);
            if (h[0] == '$' && second != std::string::npos &&
                crypt_checksalt(h.substr(0, second + 1).c_str()) == CRYPT_SALT_INVALID)
                return PasswordHashState::UnknownMethod;
            return PasswordHashState::Broken;
        }
    }
    // The library checks the method and salt only: hashing any phrase with
    // the string must give back its method, parameters and salt unchanged
    // and a hash of the string's own length, or nothing can ever match it
    // (a cut or lengthened string, a salt longer than the method takes).
    CryptScratch scratch;
    const char* probe = crypt_r("", h.c_str(), scratch.data.get());
    if (Failed(probe)) return PasswordHashState::Broken;
    const std::string_view p(probe);
    const auto settingEnd = h.rfind('$');
    if (p.size() != h.size() || settingEnd == std::string::npos ||
        p.substr(0, settingEnd) != hash.substr(0, settingEnd))
        return PasswordHashState::Broken;
    return PasswordHashState::Usable;
}

bool PasswordMatchesHash(std::string_view attempt, std::string_view hash) {
    if (HasNul(attempt) || HasNul(hash) || hash.empty()) return false;
    const std::string h(hash);
    CryptScratch scratch;
    std::string a(attempt);
    const char* result = crypt_r(a.c_str(), h.c_str(), scratch.data.get());
    WipeSecret(a);
    if (Failed(result)) return false;
    return ConstantTimeEqual(result, hash);
}

std::optional<std::string> MakePasswordHash(std::string_view password, std::string& why) {
    if (HasNul(password)) {
        why = "a password cannot hold a NUL byte";
        return std::nullopt;
    }
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // No prefix: the host's preferred method; no random bytes given: the
    // library takes them from the host's random source.
    if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt) == nullptr) {
        why = std::string("no salt could be made: ") + strerror(errno);
        return std::nullopt;
    }
    std::string p(password);
    CryptScratch scratch;
    const char* result = crypt_r(p.c_str(), salt, scratch.data.get());
    WipeSecret(p);
    if (Failed(result)) {
        why = std::string("the password could not be hashed: ") + strerror(errno);
        return std::nullopt;
    }
    return std::string(result);
}

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

namespace {

// The terminal's settings while the echo is off, for a signal handler that
// ends the program to put back.
struct termios savedTerminal;
volatile sig_atomic_t echoOff = 0;
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreEchoAndRaise(int sig) {
    if (echoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void WriteAll(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<std::string> ReadSecretLine(std::string_view prompt, std::size_t maxLength, bool& tooLong) {
    tooLong = false;
    const bool terminal = StandardInputIsTerminal();
    struct sigaction previous[std::size(EndingSignals)];
    if (terminal) {
        if (::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
            struct sigaction restore {};
            restore.sa_handler = RestoreEchoAndRaise;
            sigemptyset(&restore.sa_mask);
            for (std::size_t i = 0; i < std::size(EndingSignals); ++i)
                ::sigaction(EndingSignals[i], &restore, &previous[i]);
            struct termios quiet = savedTerminal;
            quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
            echoOff = 1;
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        // Only now: what is typed after the prompt is not echoed.
        WriteAll(STDERR_FILENO, prompt);
    }
    // Byte by byte, so that nothing past the line is taken from the input.
    std::string line;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        if (line.size() < maxLength) {
            line.push_back(c);
        } else {
            tooLong = true;
        }
    }
    if (terminal && echoOff) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoOff = 0;
        for (std::size_t i = 0; i < std::size(EndingSignals); ++i) ::sigaction(EndingSignals[i], &previous[i], nullptr);
        // The Enter that ended the line was not echoed either.
        WriteAll(STDERR_FILENO, "\n");
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (tooLong) WipeSecret(line);
    if (!any || tooLong) return std::nullopt;
    return line;
}

void WipeSecret(std::string& s) {
    explicit_bzero(s.data(), s.size());
    s.clear();
}

}  // namespace pc
