// The BBS's shared record files that the macros read: a record of the
// conference file (CONFER.CFG) and the statistics (BBS.DAT); and the open of
// a record file with the attempts another node's hold calls for.
#pragma once

#include <cstdint>
#include <optional>

#include "door/records/record_layouts.h"
#include "pc/dos/files.h"

namespace door {

// Another node may hold the file for a moment: up to 21 attempts back to
// back with the current FileMode. False when none succeeded (f.IoResult()
// tells the last refusal).
bool OpenWithRetries(pc::RecordFile& f, const PString& name, std::uint16_t recordSize);

// Reads conference c into ConferenceRec and sets MsgBasePath (c > 200: no
// change).
void ReadConference(std::uint8_t c);

// Record 0 of BbsPath + "BBS.DAT", or nothing when it could not be opened in
// 21 attempts. A failed read or close is a run-time error.
std::optional<BbsDatRecord> ReadBbsDat();

}  // namespace door
