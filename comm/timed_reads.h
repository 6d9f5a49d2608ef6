// Timed reads, terminated strings and text waits over the driver slots, for
// either driver: one byte read or peeked with a time-out, a string that ends
// at a length or at one of a set of terminators (at once or with a
// time-out), and a wait that reads and drops bytes until a text has gone by.
//
// Options of the port (PortOption): ReturnPartial (string reads may return
// what is there), KeepTerminator, IgnoreCase (terminator sets and the text
// match letters in both cases). Time-outs are tick counts; they end with
// 12923, an abort check with 12926. A wait that finds nothing gives the time
// slice back.
#pragma once

#include <bitset>
#include <cstdint>

#include "comm/port.h"
#include "pc/pstring.h"

namespace comm {

using CharSet = std::bitset<256>;

// Characters 40h..60h in the set add their partner 20h above, then 60h..80h
// add theirs 20h below: letters match in both cases (and so do their
// neighbours).
void FoldSetCase(CharSet& set);

void ReadByteTimeout(PortRef p, std::uint8_t& ch, std::uint16_t timeout);
void PeekByteTimeout(PortRef p, std::uint8_t& ch, std::uint16_t n, std::uint16_t timeout);
// Is a whole string (maxLen bytes, or up to a terminator) in the receive
// ring? 18910 on a port without rings.
bool TerminatorWaiting(PortRef p, std::uint16_t maxLen, CharSet terminators);
void ReadString(PortRef p, pc::PString& s, std::uint8_t maxLen, CharSet terminators);
void ReadStringTimeout(PortRef p, pc::PString& s, std::uint8_t maxLen, CharSet terminators, std::uint16_t timeout);
// The restart after a mismatch looks only at the text's first character.
void WaitForText(PortRef p, const pc::PString& text, std::uint16_t timeout);

}  // namespace comm
