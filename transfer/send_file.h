// The send command: a file (or every file of a DOS mask) to the caller by
// ZMODEM while the sysop watches a transfer window drawn over a saved copy of
// the local screen. ESC on the local keyboard cancels. The window is local
// only; the caller's terminal gets nothing but the ZMODEM stream.
//
// The door's port as the transfer sees it: the door's open port
// (door::DoorPort) through the port layer, or one a test installs with
// SetDoorTransferPort.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/pstring.h"
#include "transfer/transfer.h"

namespace transfer {

// Set to "DownLoading" by each send; the window's title.
extern pc::ShortString<79> TransferTitle;
// Bytes shown by the previous update: a count that starts over or goes back
// clears the bar first.
extern std::int32_t LastShownBytes;
// Characters per second of the current file, kept between updates.
extern double Throughput;

// True when the transfer ended with LastPortError 0. False at once in a local
// run or without a port.
bool SendFile(std::string_view fileName);

// The progress hook of the send: the window at the start, its values while
// the transfer runs, the saved screen back at the end.
void DrawTransferStatus(TransferState& p, bool starting, bool ending);
void DrawTransferWindow(const pc::PString& title);
// "mmm:ss": minutes right-aligned in three places.
pc::PString FormatMinSec(std::int32_t secs);
// Writes the filled part of a bar of width cells at the cursor.
void DrawBar(double fraction, std::uint8_t width);
// The port's abort check during a send: a local key was waiting and it was
// ESC (any other key is read and dropped).
bool TransferAbortKey();

// The port the door's sends go to (nullptr: none).
void SetDoorTransferPort(TransferPort* port);
TransferPort* DoorTransferPort();

// Start-up: the texts and counters at their start values; Alt-Z's hook.
void InitSendFile();

}  // namespace transfer
