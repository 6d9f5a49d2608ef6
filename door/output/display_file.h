// Display files: a text file or ANSI screen shown to the caller and the sysop,
// one byte per DoorWrite, with an optional More prompt every page.
//
// DisplayFile picks the file by the caller's ANSI setting (NAME as given, then
// NAME.ANS with ANSI only, then NAME.ASC) and shows nothing, silently, when
// none exists or it cannot be opened. ShowTextFile is the sending loop; it
// ends at the file's end, at a Ctrl-Z, when the carrier is gone, or when the
// caller answers "N" at the More prompt (what is queued is then purged).
#pragma once

#include <cstdint>

#include "pc/pstring.h"

namespace door {

using pc::PString;

void DisplayFile(PString name, bool useMorePrompt);

// The sending loop of DisplayFile; useMorePrompt is the flag of the
// DisplayFile call that runs it.
void ShowTextFile(const PString& path, bool useMorePrompt);

// The More prompt's text; the next line is written over it.
inline constexpr const char* MorePromptText = "More [Y/n] >";

// The More prompt's answer comes from key input, a layer above: its start-up
// sets this to DoorReadKey. Unset, nobody can answer and the prompt is taken
// as Enter (the display goes on).
using MoreKeyHookFn = std::uint8_t (*)();
extern MoreKeyHookFn MoreKeyHook;

// No More prompt key reader (program start).
void InitDisplayFile();

}  // namespace door
