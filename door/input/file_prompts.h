// The sysop's file prompts: a path asked for on the status-bar rows of the
// local screen, read from the local keyboard alone (no hot keys, no watch, no
// caller input), then the page shown before put back. DisplayFilePrompt shows
// the file to the caller; SendFilePrompt hands the path to the transfer.
#pragma once

#include <string_view>

#include "pc/pstring.h"

namespace door {

using FilePath = pc::ShortString<79>;

// The longest path the prompt takes.
inline constexpr std::size_t PromptPathLength = 76;

inline constexpr const char* DisplayPromptTitle = "[ ^Enter path + filename to display or Esc to quit^ ]";
inline constexpr const char* SendPromptTitle = "[ ^Enter path & filename of the file to send, Esc=Quit ^]";

// Draws the prompt with the title, reads the path (ESC: empty), restores the
// local cursor and the status page shown before. Returns the path.
FilePath PromptForPath(const pc::PString& title);

// Alt-T: the prompt, then the file shown to both sides with the More prompt
// when the path names one (as DisplayFile would find it).
void DisplayFilePrompt();

// The send itself belongs to the transfer, which sets this at its start-up;
// empty: the program has no transfer, and Alt-Z does nothing.
using SendFileFn = bool (*)(std::string_view fileName);
extern SendFileFn SendFileHook;

// Alt-Z: the prompt, then the file sent to the caller by ZMODEM when the path
// names one; a wildcard mask is sent when it matches a file. The outcome is
// not shown.
void SendFilePrompt();

}  // namespace door
