// The stand-in machine: everything the door believes the PC, its BIOS and
// DOS provide. The program reaches it only through M(); main builds the host
// machine, tests build one from the test forms (pc/testing/test_machine.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/clock.h"
#include "pc/console/keyboard.h"
#include "pc/console/screen.h"

namespace pc {

class Hardware;
class Machine;

// The form of the local console: what shows the text screen to the sysop and
// brings the sysop's keys.
class ConsoleHost {
public:
    virtual ~ConsoleHost() = default;
    // Shows the screen if it changed.
    virtual void Present(TextScreen&) {}
    // Moves keys that arrived from the host into the BIOS keyboard; must not block.
    virtual void PollKeys(Keyboard&) {}
    // A host descriptor that becomes readable when keys arrive, or -1.
    virtual int InputFd() const { return -1; }
    // InputFd() became readable: take the bytes into the form's own queue
    // (the BIOS keyboard is not touched), so the next wait does not wake on
    // them again while the program is busy elsewhere.
    virtual void ReadInput() {}
    // A wait found InputFd() not readable just now: the next look for keys
    // may skip asking the host again.
    virtual void InputQuiet() {}
    // Keys the form holds that the BIOS keyboard has not been given yet.
    virtual bool InputQueued() const { return false; }
    // Throws away the keys the form holds (and those the host has waiting
    // for it), as the BIOS type-ahead discard does with its buffer.
    virtual void DiscardInput() {}
    // A local-only message line (information screen, switch help, start-up
    // errors). Forms without a terminal copy it to standard error.
    virtual void LocalMessage(std::string_view) {}
    // The speaker: a tone of the given frequency, 0 for silence.
    virtual void Tone(int) {}
    virtual void Bell() {}
    // DOS's CON for a child program (DOS exec): the sysop's console, never
    // the caller's line. A form without one (no sysop there) has none.
    virtual bool HasChildConsole() const { return false; }
    // The child is about to run: the form gives the terminal back as the
    // sysop's shell expects it and says which host descriptors are CON for
    // handles 0, 1 and 2 (-1 without a console). OwnSession: the child leads
    // a session of its own with CON as its controlling terminal.
    struct ChildConsole {
        int Fd[3] = {-1, -1, -1};
        bool OwnSession = false;
    };
    virtual ChildConsole GiveTerminal() { return {}; }
    // While the child runs: returns when childEnd (readable once the child
    // has ended; -1 when it cannot be told) is readable or after timeoutMs.
    // A form that relays between the child and the sysop does it here.
    virtual void ServeChild(int childEnd, int timeoutMs);
    // The child has ended: the form takes the terminal again, drawing the
    // whole screen anew at the next Present.
    virtual void TakeTerminal() {}
    // The program ends: leave the last screen readable where the form can.
    virtual void Shutdown(const TextScreen&) {}
    // A line for the sysop (a host path and what was wrong with it), given
    // after Shutdown, so it stands below the final screen; the host forms
    // write it to standard error.
    virtual void Diagnostic(std::string_view) {}
};

// A host descriptor the time-slice release waits on, with what to do when it
// is readable (the connections behind the COM ports register here).
class Waitable {
public:
    virtual ~Waitable() = default;
    // -1: no descriptor (a form that acts only at OnSlice).
    virtual int WaitFd() const = 0;
    virtual void OnReadable() = 0;
    // Input already taken from the descriptor and held here, that the
    // program has not seen yet: the release then does not sleep.
    virtual bool InputPending() const { return false; }
    // Called at every release after the wait, in both forms: a form that
    // acts on time (a scripted peer, pacing) takes its turn here.
    virtual void OnSlice() {}
};

// The connections the host has configured behind the COM ports, opened only
// when the program says which port it uses: a caller awaited behind a port
// the door never opens would hold the door for ever.
class ComLineSource {
public:
    virtual ~ComLineSource() = default;
    // The ports something is configured for (0 = COM1), in order; a refused
    // setting counts.
    virtual std::vector<int> Configured() const = 0;
    // Opens what is configured for comIndex and puts it behind the port;
    // what the opening says (a caller awaited, a pty's name) goes to say.
    // Returns the reason when nothing could be put there.
    virtual std::optional<std::string> Connect(Machine& machine, int comIndex,
                                               const std::function<void(std::string_view)>& say) = 0;
};

enum class ComConnect {
    Ready,          // a connection stands behind the port
    NotConfigured,  // nothing is configured for it: no UART answers there
    Failed,         // configured, but it could not be opened (see the reason)
};

struct ComConnectResult {
    ComConnect State = ComConnect::Ready;
    std::string Reason;   // with Failed
    std::string Setting;  // the variable that configures the port (ZORBEX_COMn)
};

struct ToneEvent {
    std::uint64_t AtMs;  // the clock's monotonic milliseconds
    int Hz;              // 0 = silence
};

class Machine {
public:
    Machine(std::unique_ptr<Clock> clock, std::unique_ptr<ConsoleHost> console);
    ~Machine();

    TextScreen Screen;
    Keyboard Keys;
    // The clock; a read of its tick counter is one of the hardware's moments.
    Clock& Time() { return *clock_; }
    // The I/O ports, interrupt controllers, vectors, firmware and COM ports.
    Hardware& Hw() { return *hardware_; }
    ConsoleHost& Console() { return *console_; }

    // DOS: the command line (without the program name) and the environment.
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;
    std::string GetEnv(std::string_view name) const;

    // Keys from the host into the BIOS buffer, without waiting.
    void PollKeyboard();
    // The multitasker's time-slice release: draws the screen, gives the
    // console and the registered descriptors their turn, and sleeps only in
    // a pass that found nothing to do. It returns at once when the pass took
    // input since the last release (a key read, or NoteInputTaken), when its
    // own moment moved a caller's byte into or out of a UART (an interrupt
    // handler filling the program's ring), or when input is still waiting:
    // keys the console holds for an empty BIOS buffer, a descriptor that is
    // readable, a Waitable with InputPending. Otherwise
    // the host form waits on the descriptors for at most one tick and the
    // test clock moves one tick. Under the test clock the descriptors are
    // polled without waiting and handled as in the host form, and every
    // Waitable gets its OnSlice in both forms.
    void TimeSlice();
    // Input other than the BIOS keyboard was taken (a received byte read by
    // the program): the next release must not sleep.
    void NoteInputTaken() { inputTaken_ = true; }
    // Empties the BIOS type-ahead and the keys the console holds for it.
    void DiscardKeys();
    // A millisecond wait that keeps the screen drawn.
    void WaitMs(std::uint32_t ms);

    // Speaker, as the sound/nosound pair.
    void Sound(int hz);
    void NoSound() { Sound(0); }
    const std::vector<ToneEvent>& Tones() const { return tones_; }

    void LocalMessage(std::string_view line) { console_->LocalMessage(line); }
    // What the line side behind COM comIndex + 1 still holds of the
    // program's output (0 without a port there): no program on the PC sees
    // into the modem, but the door's end waits for it to leave.
    std::size_t ComLineHolding(int comIndex);
    // A sysop's diagnostic, kept until the program ends and then given to
    // the console after its screen (see ConsoleHost::Diagnostic).
    void SysopNote(std::string line);
    const std::vector<std::string>& SysopNotes() const { return notes_; }

    // Where the ports' connections come from (the host machine's are opened
    // on demand); without one, what the hardware has attached is all there is.
    void SetComLineSource(std::unique_ptr<ComLineSource> source) { comLines_ = std::move(source); }
    // Opens the connection configured for COM port comIndex + 1, once, and
    // tells how it stands; what it says meanwhile is drawn on the local
    // screen (and, without a terminal, written to standard error).
    ComConnectResult ConnectComPort(int comIndex);
    // The ports with a connection, or one configured (0 = COM1).
    std::vector<int> ConfiguredComPorts() const;

    void AddWaitable(Waitable* w);
    void RemoveWaitable(Waitable* w);

    bool IsTestClock() const { return testClock_; }

    // Ends the console form (the program is about to exit).
    void Shutdown();

private:
    // Ends the program when a break was requested.
    void CheckBreak();
    // Waits on the console's, the registered and the COM lines' descriptors
    // for at most timeoutUs and gives the console and the Waitables their
    // input; true when one of those (not a COM line) was ready.
    bool WaitOnDescriptors(std::uint64_t timeoutUs);
    static constexpr int MaxMomentsAtOnce = 4096;

    std::unique_ptr<Hardware> hardware_;
    std::unique_ptr<Clock> clock_;
    std::unique_ptr<ConsoleHost> console_;
    std::unique_ptr<ComLineSource> comLines_;
    std::vector<Waitable*> waitables_;
    std::vector<ToneEvent> tones_;
    std::vector<std::string> notes_;
    bool testClock_ = false;
    bool shutDown_ = false;
    bool inputTaken_ = false;
    std::uint32_t keysTakenAtSlice_ = 0;
};

// A request from the host to end the program, the PC's Ctrl-Break: the
// process was told to stop (SIGTERM, SIGINT) or the sysop's terminal hung up.
// The machine acts on it at its next key poll, wait or time-slice release,
// outside the exit chain, by ending the program with `BreakExitCode`, so the
// exit procedures still write back what they must. Async-signal-safe; false
// when a request is already pending (a second one should end the process at
// once).
bool RequestBreak();
// Forgets a pending request (a new program start in tests).
void ClearBreak();
// A request is pending (a wait at start-up gives up on it).
bool BreakRequested();
constexpr std::uint16_t BreakExitCode = 255;

// The installed machine, read inline: every register access and interrupt
// flag change of the drivers goes through it.
namespace detail {
inline Machine* installedMachine = nullptr;
}
inline bool HasMachine() { return detail::installedMachine != nullptr; }
inline Machine& M() { return *detail::installedMachine; }
// Makes m the machine the program runs on (nullptr: none).
void InstallMachine(Machine* m);

}  // namespace pc
