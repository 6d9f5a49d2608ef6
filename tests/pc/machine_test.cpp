// The time-slice release: when it sleeps (a tick of the test clock) and when
// it must return at once, and that registered descriptors and forms that act
// on time get their turn under the test clock as in the host form.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"

namespace {

// A pipe registered with the machine: the test writes into it, the machine
// calls OnReadable, which drains it.
class PipeWaitable final : public pc::Waitable {
public:
    PipeWaitable() {
        if (::pipe2(fds_, O_NONBLOCK) != 0) ADD_FAILURE() << "pipe2";
    }
    ~PipeWaitable() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void Put(std::string_view bytes) {
        EXPECT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    int WaitFd() const override { return fds_[0]; }
    void OnReadable() override {
        char buf[64];
        for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) Received.append(buf, static_cast<std::size_t>(n));
    }
    bool InputPending() const override { return Pending; }
    void OnSlice() override { ++Slices; }

    std::string Received;
    bool Pending = false;
    int Slices = 0;

private:
    int fds_[2] = {-1, -1};
};

constexpr std::uint64_t Tick = 55;

TEST(TimeSliceTest, SleepsOnlyInAPassThatFoundNothing) {
    struct Case {
        const char* What;
        std::string Typed;      // keys typed, all read before the release
        std::string PipeBytes;  // arriving on the registered descriptor
        bool Pending;
        std::uint64_t Slept;
    };
    for (const Case& c : std::vector<Case>{
             {"idle", "", "", false, Tick},
             {"a key was read in the pass", "k", "", false, 0},
             {"a descriptor is readable", "", "xy", false, 0},
             {"input held by a registered form", "", "", true, 0},
         }) {
        pc::TestMachine tm;
        PipeWaitable line;
        tm.machine().AddWaitable(&line);
        tm.Type(c.Typed);
        for (std::size_t i = 0; i < c.Typed.size(); ++i) {
            tm.machine().PollKeyboard();
            tm.machine().Keys.ReadByte();
        }
        line.Put(c.PipeBytes);
        line.Pending = c.Pending;
        tm.machine().TimeSlice();
        EXPECT_EQ(tm.clock().TotalWaitedMs(), c.Slept) << c.What;
        EXPECT_EQ(line.Received, c.PipeBytes) << c.What;
        EXPECT_EQ(line.Slices, 1) << c.What;
        // The next pass finds nothing and sleeps its tick.
        line.Pending = false;
        tm.machine().TimeSlice();
        EXPECT_EQ(tm.clock().TotalWaitedMs(), c.Slept + Tick) << c.What;
        tm.machine().RemoveWaitable(&line);
    }
}

TEST(TimeSliceTest, TakenInputIsForgottenByTheNextRelease) {
    pc::TestMachine tm;
    tm.machine().NoteInputTaken();
    tm.machine().TimeSlice();
    tm.machine().TimeSlice();
    EXPECT_EQ(tm.clock().TotalWaitedMs(), Tick);
}

}  // namespace
