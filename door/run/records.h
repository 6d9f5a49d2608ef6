// The node's record files: the drop file (DoorUser) and the configuration
// record (BbsConfig), read at start and written back at the end. The layouts
// are in door/records/record_layouts.h.
#pragma once

#include "door/records/record_layouts.h"

namespace door {

// BbsPath from PCEXPRESS: the value with one "\" at its end, held to 79
// characters; empty when the variable is missing or empty.
void SetBbsPath();

// The node's file names, with BbsPath in front.
PString DropFileName();
PString BbsConfigFileName();

// Reading at start (DoorOpen): the drop file sets AnsiOn, LocalMode, the
// time base, TimeLimitOn and DropFileRead; the configuration sets
// BbsConfigRead. A missing file, or one not opened in 21 attempts, leaves the
// flag off. A file shorter than one record is taken as not read (see the
// .cpp).
void ReadDropFile();
void ReadBbsConfig();

// Writing back at the end (exit handler): deny-all sharing, 21 attempts; a
// file not opened is silently not written; a failed write or close is a
// run-time error.
void WriteDropFile();
void WriteBbsConfig();

}  // namespace door
