#include "door/input/keys.h"

#include "comm/last_port_error.h"
#include "door/input/hotkeys.h"
#include "door/output/channel.h"
#include "door/output/display_file.h"
#include "door/records/door_config.h"
#include "door/records/door_port_state.h"
#include "door/run/time_watch.h"
#include "pc/machine/machine.h"

namespace door {

namespace {

// A local key that the watch of a waiting write read and that was no hot
// key: the next key wait takes it first.
std::uint8_t heldLocalKey = 0;

bool LocalKeyWaiting() {
    if (heldLocalKey != 0) return true;
    pc::M().PollKeyboard();
    return pc::M().Keys.ByteWaiting();
}

// The next local key, an extended key mapped to its one code.
std::uint8_t ReadLocalKey() {
    if (const std::uint8_t held = heldLocalKey; held != 0) {
        heldLocalKey = 0;
        return held;
    }
    auto& keys = pc::M().Keys;
    std::uint8_t b = keys.ReadByte();
    if (b != 0) return b;
    return ExtendedKeyCode(keys.ReadByte());
}

bool RemoteByteWaiting() {
    return !DoorConfig.LocalMode && DoorPort != nullptr && comm::PortDriver.ByteWaiting(DoorPort);
}

std::uint8_t ReadRemoteKey() {
    std::uint8_t b = 0;
    comm::PortDriver.ReadByte(DoorPort, b);
    // The ring is the program's own memory: the machine learns of the read here.
    pc::M().NoteInputTaken();
    // A failed read leaves the ring suspect: flush it, still hand back the byte.
    if (comm::LastPortError != 0) comm::DiscardInput(DoorPort);
    return b;
}

// The key wait's watch, run while a write waits for a caller who does not
// read: the carrier, the sysop's hot keys (the caller's keys stay in the
// ring), then the inactivity and time-limit steps, which count from the last
// key wait's start as always.
void WatchWhileOutputWaits() {
    CarrierWatch();
    if (heldLocalKey == 0 && LocalKeyWaiting()) {
        std::uint8_t key = ReadLocalKey();
        if (key != 0 && !DoorConfig.SysopKeysOff && SysopHotKey(key)) {
            RestartInactivityTimer();
        } else {
            heldLocalKey = key;
        }
    }
    // The steps above let the machine act (the keyboard poll is one of its
    // moments), and the line may have taken what waited: then the write goes
    // on at once, instead of after a tick given away for nothing.
    if (DoorPort == nullptr || !comm::PortDriver.CanWrite(DoorPort)) GiveTimeSlice();
    WatchAfterPoll();
}

}  // namespace

std::uint8_t ExtendedKeyCode(std::uint8_t s) {
    auto in = [s](int lo, int hi) { return s >= lo && s <= hi; };
    if (s == 0x0F || in(0x10, 0x19) || in(0x1E, 0x26) || in(0x2C, 0x32) || in(0x3B, 0x44) || in(0x47, 0x49) ||
        s == 0x4B || s == 0x4D || in(0x4F, 0x7F))
        return static_cast<std::uint8_t>(s + 128);
    if (in(0x80, 0x8C)) return static_cast<std::uint8_t>(s + 6);
    return s;
}

bool DoorKeyPressed() { return LocalKeyWaiting() || RemoteByteWaiting(); }

std::uint8_t WaitForKey() {
    for (;;) {
        // A fresh wait (also after a consumed hot key).
        std::uint8_t key = 0;
        DoorConfig.LastKeyRemote = true;
        RestartInactivityTimer();
        bool restart = false;
        while (!restart) {
            CarrierWatch();
            if (LocalKeyWaiting()) {
                key = ReadLocalKey();
                DoorConfig.LastKeyRemote = false;
                if (key != 0 && !DoorConfig.SysopKeysOff && SysopHotKey(key)) {
                    restart = true;
                    continue;
                }
            } else if (RemoteByteWaiting()) {
                key = ReadRemoteKey();
                DoorConfig.LastKeyRemote = true;
            }
            GiveTimeSlice();
            WatchAfterPoll();
            if (key != 0) return key;
        }
    }
}

void DiscardLocalTypeAhead() {
    heldLocalKey = 0;
    pc::M().Keys.DiscardTypeAhead();
}

std::uint8_t DoorReadKey() {
    std::uint8_t k = WaitForKey();
    if (!DoorConfig.LastKeyRemote || k != 27) {
        DiscardLocalTypeAhead();
        return k;
    }
    // ESC from the caller: a cursor sequence only if more follows at once. The
    // wait is a count of polls, not a time.
    for (int counter = 2000; --counter != 0;)
        if (DoorKeyPressed()) break;
    if (!DoorKeyPressed()) {
        DiscardLocalTypeAhead();
        return 27;
    }
    std::uint8_t k2 = WaitForKey();
    if (k2 != '[') {
        DiscardLocalTypeAhead();
        return k2;
    }
    std::uint8_t k3 = WaitForKey();
    k3 = static_cast<std::uint8_t>(pc::AsciiUpCase(static_cast<char>(k3)));
    switch (k3) {
        case 'A': return KeyUp;
        case 'B': return KeyDown;
        case 'C': return KeyRight;
        case 'D': return KeyLeft;
        case 'H': return KeyHome;
        case 'K': return KeyEnd;
        default: DiscardLocalTypeAhead(); return k3;
    }
}

void InitKeys() {
    MoreKeyHook = DoorReadKey;
    OutputWaitHook = WatchWhileOutputWaits;
    heldLocalKey = 0;
}

}  // namespace door
