#include "pc/machine/machine.h"

#include <poll.h>

#include <algorithm>
#include <csignal>

#include "pc/hw/hardware.h"
#include "pc/machine/runtime.h"
#include "pc/pstring.h"

namespace pc {

namespace {
constexpr int TickMs = 55;
// Set from a signal handler; stays set once acted on, so that a second
// request finds it pending.
volatile std::sig_atomic_t breakRequested = 0;
volatile std::sig_atomic_t breakActedOn = 0;
}  // namespace

void ConsoleHost::ServeChild(int childEnd, int timeoutMs) {
    pollfd p{childEnd, POLLIN, 0};
    (void)::poll(&p, childEnd >= 0 ? 1 : 0, timeoutMs);
}

bool RequestBreak() {
    if (breakRequested) return false;
    breakRequested = 1;
    return true;
}

bool BreakRequested() { return breakRequested != 0; }

void ClearBreak() {
    breakRequested = 0;
    breakActedOn = 0;
}

void Machine::CheckBreak() {
    if (!breakRequested || breakActedOn || ExitChainRunning()) return;
    breakActedOn = 1;
    Halt(BreakExitCode);
}

namespace {
// The machine's clock as the program sees it: a tick read is one of the
// hardware's moments.
class MomentClock final : public Clock {
public:
    explicit MomentClock(std::unique_ptr<Clock> inner) : inner_(std::move(inner)) {}
    void Attach(Hardware* hw) { hw_ = hw; }
    Clock& Inner() { return *inner_; }
    LocalDateTime Now() override { return inner_->Now(); }
    std::int32_t BiosTicks() override {
        if (hw_) hw_->Moment();
        return inner_->BiosTicks();
    }
    void WaitMs(std::uint32_t ms) override { inner_->WaitMs(ms); }
    std::uint64_t MonotonicMs() override { return inner_->MonotonicMs(); }

private:
    std::unique_ptr<Clock> inner_;
    Hardware* hw_ = nullptr;
};
}  // namespace

void InstallMachine(Machine* m) {
    detail::installedMachine = m;
    InstallHardware(m ? &m->Hw() : nullptr);
}

Machine::Machine(std::unique_ptr<Clock> clock, std::unique_ptr<ConsoleHost> console) : console_(std::move(console)) {
    testClock_ = clock->MovesOnlyWhenWaited();
    auto momentClock = std::make_unique<MomentClock>(std::move(clock));
    hardware_ = std::make_unique<Hardware>(momentClock->Inner(), testClock_);
    momentClock->Attach(hardware_.get());
    hardware_->TimeSlice = [this] { TimeSlice(); };
    clock_ = std::move(momentClock);
    Screen.OnBell = [this] { console_->Bell(); };
}

Machine::~Machine() {
    Shutdown();
    hardware_.reset();  // the lines go before the clock they read
}

std::string Machine::GetEnv(std::string_view name) const {
    // DOS keeps variable names in upper case.
    std::string key(name);
    for (auto& c : key) c = AsciiUpCase(c);
    auto it = Env.find(key);
    return it == Env.end() ? std::string() : it->second;
}

void Machine::PollKeyboard() {
    CheckBreak();
    // The keyboard check is a BIOS call, where a PC takes its pending
    // interrupts: a program that polls keys and a receive ring in a tight
    // loop (the wait after a caller's ESC) sees the caller's bytes arrive.
    hardware_->Moment();
    console_->PollKeys(Keys);
}

void Machine::TimeSlice() {
    CheckBreak();
    console_->Present(Screen);
    hardware_->TakeInputMoved();
    const std::uint32_t received = hardware_->ReceiveActivity();
    // The lines were asked at the end of the last release, most often just
    // now: they are asked again after the wait, which wakes at once for a
    // caller's bytes or a connection that can take output.
    hardware_->LookingMoment();
    // Input taken since the last release, or waiting to be seen (a caller's
    // byte that came in just now included): no sleep. So is a byte that an
    // interrupt handler took from a UART at this moment: it came in earlier,
    // below the FIFO's trigger level, and only now did the time-out bring it
    // into the program's ring, after the program last looked there.
    bool busy = hardware_->TakeInputMoved() || hardware_->ReceiveActivity() != received || inputTaken_ ||
                Keys.KeysTaken() != keysTakenAtSlice_ || (console_->InputQueued() && !Keys.ByteWaiting());
    inputTaken_ = false;
    keysTakenAtSlice_ = Keys.KeysTaken();
    for (auto* w : waitables_) busy = busy || w->InputPending();

    // The test clock never blocks: a descriptor is only looked at.
    const int timeout = busy || testClock_ ? 0 : hardware_->WaitLimitMs(TickMs);
    const bool ownReady = WaitOnDescriptors(static_cast<std::uint64_t>(timeout) * 1000);
    // Under the test clock a COM line being ready does not stop the tick:
    // the clock is what moves its bytes.
    if (testClock_ && !busy && !ownReady) clock_->WaitMs(TickMs);
    hardware_->ForcedMoment();
    auto list = waitables_;
    for (auto* w : list)
        if (std::find(waitables_.begin(), waitables_.end(), w) != waitables_.end()) w->OnSlice();
    // Keys are handed over when the program polls the keyboard, not here: a
    // key handed over in the slice that follows a key read would be emptied
    // as type-ahead by that read, so keys typed (or piped) one after another
    // would be lost every other one.
}

std::size_t Machine::ComLineHolding(int comIndex) {
    if (comIndex < 0 || comIndex >= 8) return 0;
    const ComPort* port = hardware_->Com(comIndex);
    return port != nullptr ? port->LineHolding() : 0;
}

void Machine::DiscardKeys() {
    Keys.DiscardTypeAhead();
    console_->DiscardInput();
}

bool Machine::WaitOnDescriptors(std::uint64_t timeoutUs) {
    std::vector<pollfd> fds;
    const int consoleFd = console_->InputFd();
    if (consoleFd >= 0) fds.push_back({consoleFd, POLLIN, 0});
    for (auto* w : waitables_)
        if (int fd = w->WaitFd(); fd >= 0) fds.push_back({fd, POLLIN, 0});
    // The COM lines: wake at once on the caller's bytes, or when the
    // connection can take the bytes waiting to go out.
    const std::size_t ownFds = fds.size();
    std::vector<WaitRequest> lines;
    hardware_->CollectWaits(lines);
    for (const auto& l : lines)
        fds.push_back({l.Fd, static_cast<short>((l.Read ? POLLIN : 0) | (l.Write ? POLLOUT : 0)), 0});
    int ready = 0;
    if (!fds.empty()) {
        const timespec limit{static_cast<time_t>(timeoutUs / 1000000), static_cast<long>(timeoutUs % 1000000) * 1000};
        ready = ::ppoll(fds.data(), fds.size(), &limit, nullptr);
        if (ready < 0) ready = 0;  // a signal: the break check comes at the next poll
    } else if (timeoutUs > 0) {
        clock_->WaitMs(static_cast<std::uint32_t>((timeoutUs + 999) / 1000));
    }
    bool ownReady = false;
    for (std::size_t i = 0; i < ownFds; ++i) ownReady = ownReady || fds[i].revents != 0;
    // What the wait found quiet need not be asked again at the look that
    // follows it.
    if (consoleFd >= 0 && fds[0].revents == 0) console_->InputQuiet();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].Read && fds[ownFds + i].revents == 0) hardware_->NoteLineQuiet(lines[i].Com);
    if (ready > 0) {
        if (consoleFd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) console_->ReadInput();
        // Copy first: a handler may remove itself.
        auto list = waitables_;
        for (auto* w : list) {
            if (std::find(waitables_.begin(), waitables_.end(), w) == waitables_.end()) continue;
            int fd = w->WaitFd();
            for (auto& p : fds)
                if (p.fd == fd && (p.revents & (POLLIN | POLLHUP | POLLERR))) w->OnReadable();
        }
    }
    return ownReady;
}

void Machine::WaitMs(std::uint32_t ms) {
    console_->Present(Screen);
    // The pause moves the lines as the time-slice release does: what the
    // program wrote before it (a text in the ring, the chip's FIFO refilled
    // by the transmit interrupt) leaves while it lasts, and a caller's bytes
    // come in, instead of all of it waiting out the pause. It waits on the
    // descriptors in between, never past its end.
    Hardware& hw = *hardware_;
    const std::uint64_t end = hw.NowUs() + static_cast<std::uint64_t>(ms) * 1000;
    for (;;) {
        hw.ForcedMoment();
        // Work the lines have now (a byte the handler just put into a
        // chip): moments without asking the descriptors, as the program's
        // own register accesses would be. Bounded, so a line that keeps
        // finding work cannot hold the pause past its end.
        std::uint64_t due = hw.DueInUs();
        for (int n = 0; n < MaxMomentsAtOnce && due == 1; ++n) {
            hw.Moment();
            due = hw.DueInUs();
        }
        // What the moments gathered for the lines goes over before the wait.
        hw.FlushLines();
        const std::uint64_t now = hw.NowUs();
        if (now >= end) break;
        std::uint64_t waitUs = end - now;
        if (due != 0 && due < waitUs) waitUs = due == 1 ? 0 : due;  // 1: the bound was reached; look, go on
        if (testClock_) {
            // The test clock moves by whole milliseconds, only while nothing
            // is due now: the same run always takes the same steps.
            WaitOnDescriptors(0);
            clock_->WaitMs(static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (waitUs + 999) / 1000)));
        } else {
            WaitOnDescriptors(waitUs);
        }
    }
    CheckBreak();
    console_->PollKeys(Keys);
}

void Machine::Sound(int hz) {
    tones_.push_back({clock_->MonotonicMs(), hz});
    if (tones_.size() > 1024) tones_.erase(tones_.begin(), tones_.begin() + 512);
    console_->Tone(hz);
}

ComConnectResult Machine::ConnectComPort(int comIndex) {
    ComConnectResult r;
    r.Setting = "ZORBEX_COM" + std::to_string(comIndex + 1);
    if (comIndex < 0 || comIndex > 7) {
        r.State = ComConnect::NotConfigured;
        return r;
    }
    if (Hw().Com(comIndex) != nullptr) return r;
    const std::vector<int> configured = ConfiguredComPorts();
    if (std::find(configured.begin(), configured.end(), comIndex) == configured.end()) {
        r.State = ComConnect::NotConfigured;
        return r;
    }
    auto say = [this](std::string_view line) {
        Screen.WriteLine(line);
        console_->LocalMessage(line);
        console_->Present(Screen);
    };
    if (auto failed = comLines_->Connect(*this, comIndex, say)) {
        r.State = ComConnect::Failed;
        r.Reason = *failed;
    }
    return r;
}

std::vector<int> Machine::ConfiguredComPorts() const {
    std::vector<int> ports;
    for (int i = 0; i < 8; ++i)
        if (hardware_->Com(i) != nullptr) ports.push_back(i);
    if (comLines_)
        for (int i : comLines_->Configured())
            if (std::find(ports.begin(), ports.end(), i) == ports.end()) ports.push_back(i);
    std::sort(ports.begin(), ports.end());
    return ports;
}

void Machine::AddWaitable(Waitable* w) { waitables_.push_back(w); }
void Machine::RemoveWaitable(Waitable* w) { std::erase(waitables_, w); }

void Machine::SysopNote(std::string line) {
    if (notes_.size() < 64) notes_.push_back(std::move(line));
}

void Machine::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    console_->Shutdown(Screen);
    for (const auto& line : notes_) console_->Diagnostic(line);
}

}  // namespace pc
