// Fuzz target: the UART driver's byte path against a plain queue. The input
// is a script of steps interleaving the caller's bytes and signals (CTS,
// how much it takes, carrier), the machine's moments, and the program's
// reads, peeks, byte and block writes, kicks and flow settings, on a
// 16550A or an 8250B, behind a line in the program's own process (every
// moment looks at it) or one the machine takes for a host descriptor
// (looked at every so often, its output gathered and handed over in
// blocks, the handler's steady send through the chip). RTS/CTS flow keeps
// the receive ring from overflowing, so every byte must arrive once and in
// order both ways: traps on a byte lost, duplicated or reordered, on a
// count that disagrees with the queue, or on a wrong answer from an empty
// ring.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/uart.h"
#include "gate/program.h"
#include "pc/hw/io_bus.h"
#include "pc/line.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

class Peer final : public pc::LineBackend {
public:
    std::deque<std::uint8_t> ToDoor;
    std::vector<std::uint8_t> FromDoor;
    bool Cts = true;
    std::size_t Room = SIZE_MAX;
    bool Rts = true;  // the line is found with RTS up

    std::size_t Receive(std::span<std::uint8_t> into) override {
        if (!Rts) return 0;
        std::size_t n = 0;
        while (n < into.size() && !ToDoor.empty()) {
            into[n++] = ToDoor.front();
            ToDoor.pop_front();
        }
        TakeToken();
        return n;
    }
    std::size_t Send(std::span<const std::uint8_t> bytes) override {
        const std::size_t n = std::min(bytes.size(), Room);
        if (Room != SIZE_MAX) Room -= n;
        FromDoor.insert(FromDoor.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    bool Carrier() override { return true; }
    bool ClearToSend() override { return Cts && Room > 0; }
    void SetDtr(bool) override {}
    void SetRts(bool on) override { Rts = on; }
    std::string Describe() const override { return "fuzz peer"; }
    // A descriptor makes the machine treat the line as a host connection:
    // it is readable while the caller has bytes for the door (the machine
    // leaves a line its wait found quiet unread), through a token byte from
    // Signal's end.
    int Fd = -1, Signal = -1;
    int WaitFd() const override { return Fd; }
    void NoteToDoor() {
        if (Signal < 0 || token_ || ToDoor.empty()) return;
        const char t = 1;
        token_ = ::send(Signal, &t, 1, MSG_DONTWAIT) == 1;
    }

private:
    void TakeToken() {
        char t;
        if (token_ && ToDoor.empty() && ::recv(Fd, &t, 1, MSG_DONTWAIT) == 1) token_ = false;
    }
    bool token_ = false;
};

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Done() const { return pos_ >= size_; }
    std::uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

void Moments(int n) {
    for (int i = 0; i < n; ++i) pc::In(0x80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pc::TestMachine tm;
    gate::StartUp();
    Script script(data, size);
    const std::uint8_t form = script.Next();
    const bool old8250 = (form & 1) != 0;

    auto owned = std::make_unique<Peer>();
    Peer& peer = *owned;
    int quiet[2] = {-1, -1};
    if ((form & 2) && ::socketpair(AF_UNIX, SOCK_STREAM, 0, quiet) == 0) {
        peer.Fd = quiet[0];
        peer.Signal = quiet[1];
    }
    pc::AttachComLine(0, std::move(owned), {old8250 ? pc::UartKind::Uart8250B : pc::UartKind::Uart16550A, false});
    pc::Out(0x3FC, 0x03);
    if (!old8250) comm::SetFifo(0x3F8, true, 8);
    comm::PortRef p = nullptr;
    comm::PortDriver.OpenPortAsIs(p, 0, 600, 300);
    Check(comm::LastPortError == 0 && p != nullptr);
    comm::HardwareFlowOn(p, 400, 100, 0x0A);
    Check(comm::LastPortError == 0);

    std::vector<std::uint8_t> callerSent;  // everything the caller put on the line
    std::size_t received = 0;              // how much of it the program read
    std::vector<std::uint8_t> programSent;
    std::uint8_t counter = 0;

    auto readOne = [&] {
        const bool waiting = comm::PortDriver.ByteWaiting(p);
        std::uint8_t ch = 0;
        comm::PortDriver.ReadByte(p, ch);
        if (!waiting) {
            Check(ch == 0xFF && comm::LastPortError == 2922);
            return;
        }
        Check(comm::LastPortError == 0);  // no line error and nothing lost
        Check(received < callerSent.size() && ch == callerSent[received]);
        ++received;
    };

    while (!script.Done()) {
        const std::uint8_t op = script.Next();
        const std::uint8_t arg = script.Next();
        switch (op % 11) {
            case 0:  // the caller sends a burst
                for (int i = 0; i <= arg % 64; ++i) {
                    peer.ToDoor.push_back(counter);
                    callerSent.push_back(counter++);
                }
                peer.NoteToDoor();
                break;
            case 1: peer.Cts = (arg & 1) != 0; break;
            case 2: peer.Room = (arg & 0x80) ? SIZE_MAX : arg; break;
            case 3: Moments(arg % 50 + 1); break;
            case 4:
                for (int i = 0; i <= arg % 32; ++i) readOne();
                break;
            case 5: {  // peek agrees with the queue and takes nothing
                const std::uint16_t n = static_cast<std::uint16_t>(arg % 8 + 1);
                const std::uint16_t queued = comm::InputQueued(p);
                std::uint8_t ch = 0;
                comm::PortDriver.PeekByte(p, ch, n);
                if (n <= queued) {
                    Check(comm::LastPortError == 0 && ch == callerSent[received + n - 1]);
                } else {
                    Check(comm::LastPortError == 2922);
                }
                Check(comm::InputQueued(p) == queued);
                break;
            }
            case 6: {  // a block write
                std::vector<std::uint8_t> block(arg % 200 + 1);
                for (auto& b : block) b = script.Next();
                std::uint16_t written = 0;
                comm::WriteBlock(p, block.data(), static_cast<std::uint16_t>(block.size()), written);
                Check(written <= block.size());
                programSent.insert(programSent.end(), block.begin(), block.begin() + written);
                break;
            }
            case 7: {  // a byte write
                const std::uint16_t room = comm::OutputRoom(p);
                comm::PortDriver.WriteByte(p, arg);
                if (room > 0) {
                    Check(comm::LastPortError == 0);
                    programSent.push_back(arg);
                } else {
                    Check(comm::LastPortError == 12921);
                }
                break;
            }
            case 8: comm::PortDriver.KickTransmitter(p); break;
            case 9: comm::TransmitterEmpty(p); break;
            default:  // counts agree with what is known to be in flight
                Check(comm::InputQueued(p) <= callerSent.size() - received);
                Check(comm::OutputQueued(p) <= programSent.size() - peer.FromDoor.size());
                break;
        }
        // What the caller got so far is exactly the start of what was sent.
        Check(peer.FromDoor.size() <= programSent.size());
        for (std::size_t i = peer.FromDoor.size() > 16 ? peer.FromDoor.size() - 16 : 0; i < peer.FromDoor.size(); ++i)
            Check(peer.FromDoor[i] == programSent[i]);
    }

    // Let everything through, then both sides must have everything.
    peer.Cts = true;
    peer.Room = SIZE_MAX;
    for (int round = 0; round < 200 && (received < callerSent.size() || peer.FromDoor.size() < programSent.size());
         ++round) {
        Moments(50);
        while (comm::PortDriver.ByteWaiting(p)) readOne();
        comm::PortDriver.KickTransmitter(p);
        tm.machine().TimeSlice();
    }
    Check(received == callerSent.size());
    Check(peer.FromDoor == programSent);
    comm::PortDriver.ClosePort(p);
    pc::DetachComLine(0);
    for (int fd : quiet)
        if (fd >= 0) ::close(fd);
    return 0;
}
