// Key input: one stream of 8-bit key codes from the local keyboard (the
// sysop) and the port (the caller).
//
// Local extended keys (0 + scan code) become one code of 128 and above; the
// caller's cursor sequences (ESC "[" letter) become the same codes as the
// local cursor keys. Every key wait is also the run's heartbeat: it runs the
// carrier, inactivity and time-limit watch and gives the time slice away.
#pragma once

#include <cstdint>

namespace door {

// Key codes of the keys the framework handles itself.
inline constexpr std::uint8_t KeyHome = 199, KeyUp = 200, KeyPgUp = 201, KeyLeft = 203, KeyRight = 205, KeyEnd = 207,
                              KeyDown = 208, KeyPgDn = 209, KeyIns = 210, KeyDel = 211;
inline constexpr std::uint8_t KeyF1 = 187, KeyF10 = 196;

// The key code a local extended key with scan code `scan` becomes.
std::uint8_t ExtendedKeyCode(std::uint8_t scan);

// A local key waits, or (remote run) a byte from the caller does.
bool DoorKeyPressed();

// Waits for one key from either side (raw: no sequence decoding). Local keys
// go to SysopHotKey first; a consumed one is dropped and the wait starts
// again. A NUL is not a key. Sets LastKeyRemote.
std::uint8_t WaitForKey();

// WaitForKey, the caller's cursor sequences decoded, the local type-ahead
// discarded. What every consumer of keys calls.
std::uint8_t DoorReadKey();

// Empties the local keyboard's type-ahead.
void DiscardLocalTypeAhead();

// Start-up: the display files' More prompt reads its answer with DoorReadKey,
// and a write that waits for the line runs the key wait's watch.
void InitKeys();

}  // namespace door
