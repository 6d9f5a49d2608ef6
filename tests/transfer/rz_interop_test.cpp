// The sender against the real receiver `rz` (Debian's lrzsz), started on the
// other end of a socket pair, in a folder of its own: the received files are
// compared byte for byte. Sizes at the block and window edges, a few
// megabytes of random data, a mixed-case name, several files of one mask, a
// receiver that resumes a partial file, one that refuses a file it has, and a
// line that corrupts a few bytes. (rz asks for no window: the ZCRCW path is
// tested against the scripted receiver.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "comm/utils.h"
#include "gate/program.h"
#include "pc/machine.h"
#include "support/files.h"
#include "transfer/zmodem.h"

namespace transfer {
namespace {

namespace fs = std::filesystem;

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// A port on a host socket with an output buffer of its own; it can flip
// bytes at chosen offsets of what it sends (a noisy line).
class SocketPort final : public TransferPort {
public:
    explicit SocketPort(int fd) : fd_(fd) { ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK); }
    ~SocketPort() override { ::close(fd_); }

    void WriteByte(std::uint8_t b) override {
        if (out_.size() >= Capacity) Flush(true);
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
    std::uint32_t LineSpeed() override { return 115200; }

    // Waits a little for the line when the engine has nothing to do.
    void Idle(bool wantInput) {
        Flush(false);
        pollfd p{fd_, static_cast<short>((wantInput ? POLLIN : 0) | (out_.empty() ? 0 : POLLOUT)), 0};
        if (p.events != 0) ::poll(&p, 1, 5);
    }

    std::set<std::size_t> CorruptAt;  // offsets in everything sent
    std::size_t Sent = 0;
    static constexpr std::size_t Capacity = 16384;

private:
    void Flush(bool wait) {
        while (!out_.empty()) {
            std::size_t n = std::min<std::size_t>(out_.size(), 65536);
            std::string piece = out_.substr(0, n);
            for (std::size_t at : CorruptAt)
                if (at >= Sent && at < Sent + n) piece[at - Sent] = static_cast<char>(piece[at - Sent] ^ 0x5A);
            ssize_t w = ::write(fd_, piece.data(), piece.size());
            if (w > 0) {
                Sent += static_cast<std::size_t>(w);
                out_.erase(0, static_cast<std::size_t>(w));
                continue;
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
    std::string out_;
    std::string in_;
    std::size_t inPos_ = 0;
};

class RzTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/rz", X_OK) != 0) GTEST_SKIP() << "rz (lrzsz) is not installed";
        machine = std::make_unique<pc::Machine>(std::make_unique<pc::HostClock>(), std::make_unique<pc::TestConsole>());
        pc::InstallMachine(machine.get());
        gate::StartUp();
        fs::create_directories(send / "OUT");
        fs::create_directories(recv.path());
        machine->Env["ZORBEX_DRIVE_D"] = send.str();
    }
    void TearDown() override {
        DestroyZmodem(z);
        if (machine) pc::InstallMachine(nullptr);
    }

    struct Outcome {
        std::uint16_t code;
        int rzStatus;
        std::int32_t resumeOffset;
        std::uint16_t errors;
    };

    // Sends the mask to rz started with the options; waits for both ends.
    Outcome Run(const std::string& mask, std::vector<std::string> rzArgs, std::set<std::size_t> corrupt = {}) {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::close(sv[0]);
            if (::chdir(recv.str().c_str()) != 0) ::_exit(126);
            std::vector<char*> argv{const_cast<char*>("rz"), const_cast<char*>("-q")};
            for (std::string& a : rzArgs) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv("/usr/bin/rz", argv.data());
            ::_exit(127);
        }
        ::close(sv[1]);
        SocketPort port(sv[0]);
        port.CorruptAt = std::move(corrupt);
        CreateZmodem(z, &port);
        EXPECT_NE(z, nullptr);
        SetSendMask(*z->Proto, mask);
        z->Proto->IdleHook = [&](TransferState&) {
            bool waiting = z->SendState == ZsHello || z->SendState == ZsFileReply || z->SendState == ZsAwaitAck ||
                           z->SendState == ZsEofDrain || z->SendState == ZsEofReply || z->SendState == ZsFinReply;
            if (waiting || port.OutputRoom() < 2100) port.Idle(waiting);
        };
        RunZmodemSend(*z);
        Outcome o{comm::LastPortError, -1, z->Proto->ResumeOffset, z->Proto->ErrorCount};
        DestroyZmodem(z);
        // rz ends after our "OO"; a hung receiver is stopped after 30 s.
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                o.rzStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return o;
            }
            ::usleep(100000);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return o;
    }

    void MakeSource(const std::string& name, const std::string& content) { testsupport::WriteFile(send / "OUT" / name, content); }
    std::string Received(const std::string& name) { return testsupport::ReadFile(recv / name); }

    std::unique_ptr<pc::Machine> machine;
    testsupport::TempDir send{"rzsend"};
    testsupport::TempDir recv{"rzrecv"};
    ZmodemSender* z = nullptr;
};

TEST_F(RzTest, FilesOfEverySizeArriveByteExact) {
    struct Case {
        std::string name;
        std::size_t size;
    };
    const Case cases[] = {{"EMPTY.DAT", 0},     {"ONE.DAT", 1},        {"K1.DAT", 1024},
                          {"K8.DAT", 8192},     {"K8P1.DAT", 8193},    {"BIG.DAT", 3 * 1024 * 1024 + 17},
                          {"MiXeD.Dat", 5000}};
    for (const Case& c : cases) {
        std::string content = RandomBytes(c.size, static_cast<unsigned>(c.size + 3));
        MakeSource(c.name, content);
        Outcome o = Run("D:\\OUT\\" + c.name, {});
        EXPECT_EQ(o.code, 0) << c.name;
        EXPECT_EQ(o.rzStatus, 0) << c.name;
        std::string lower = c.name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        ASSERT_TRUE(fs::exists(recv / lower)) << c.name;
        EXPECT_TRUE(Received(lower) == content) << c.name << ": the received file differs";
        fs::remove(send / "OUT" / c.name);
    }
}

TEST_F(RzTest, SeveralFilesOfOneMaskGoInOneSession) {
    const std::vector<std::string> names = {"A.ZIP", "B.ZIP", "C.ZIP"};
    for (std::size_t i = 0; i < names.size(); ++i) MakeSource(names[i], RandomBytes(40000 * (i + 1), static_cast<unsigned>(i)));
    MakeSource("D.TXT", "not sent");
    Outcome o = Run("D:\\OUT\\*.ZIP", {});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.rzStatus, 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string lower = names[i];
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(Received(lower) == RandomBytes(40000 * (i + 1), static_cast<unsigned>(i))) << lower;
    }
    EXPECT_FALSE(fs::exists(recv / "d.txt"));
}

TEST_F(RzTest, AReceiverWithPartOfTheFileResumesIt) {
    std::string content = RandomBytes(300000, 41);
    MakeSource("PART.BIN", content);
    testsupport::WriteFile(recv / "part.bin", content.substr(0, 120000));
    Outcome o = Run("D:\\OUT\\PART.BIN", {"-r"});
    EXPECT_EQ(o.code, 0);
    EXPECT_GT(o.resumeOffset, 0);
    EXPECT_LE(o.resumeOffset, 120000);
    EXPECT_TRUE(Received("part.bin") == content);
}

TEST_F(RzTest, AReceiverThatRefusesAFileGetsTheNextOne) {
    MakeSource("HAVE.ZIP", "the sender's copy");
    MakeSource("WANT.ZIP", RandomBytes(20000, 43));
    testsupport::WriteFile(recv / "have.zip", "the receiver's own copy");
    Outcome o = Run("D:\\OUT\\*.ZIP", {"-p"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(Received("have.zip"), "the receiver's own copy");
    EXPECT_TRUE(Received("want.zip") == RandomBytes(20000, 43));
}

TEST_F(RzTest, ALineThatCorruptsAFewBytesStillDeliversTheFile) {
    std::string content = RandomBytes(1 << 20, 47);
    MakeSource("NOISY.BIN", content);
    Outcome o = Run("D:\\OUT\\NOISY.BIN", {}, {60000, 400000, 400100, 900000});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.rzStatus, 0);
    EXPECT_GE(o.errors, 1);
    EXPECT_TRUE(Received("noisy.bin") == content);
}

}  // namespace
}  // namespace transfer
