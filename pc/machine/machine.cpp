#include "pc/machine/machine.h"

#include <poll.h>

#include <algorithm>
#include <csignal>

#include "pc/hw/hardware.h"
#include "pc/machine/runtime.h"
#include "pc/pstring.h"

namespace pc {

namespace {
Machine* current = nullptr;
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

bool HasMachine() { return current != nullptr; }
Machine& M() { return *current; }
void InstallMachine(Machine* m) {
    current = m;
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
    hardware_->ForcedMoment();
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
    // The test clock never blocks: a descriptor is only looked at.
    const int timeout = busy || testClock_ ? 0 : hardware_->WaitLimitMs(TickMs);
    int ready = 0;
    if (!fds.empty()) {
        ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) ready = 0;  // a signal: the break check comes at the next poll
    } else if (timeout > 0) {
        clock_->WaitMs(static_cast<std::uint32_t>(timeout));
    }
    // Under the test clock a COM line being ready does not stop the tick:
    // the clock is what moves its bytes.
    int readyOwn = 0;
    for (std::size_t i = 0; i < ownFds; ++i) readyOwn += fds[i].revents != 0;
    if (testClock_ && !busy && readyOwn == 0) clock_->WaitMs(TickMs);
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

void Machine::WaitMs(std::uint32_t ms) {
    console_->Present(Screen);
    hardware_->ForcedMoment();
    clock_->WaitMs(ms);
    hardware_->ForcedMoment();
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
