// The sysop's hot keys: WaitForKey offers every local key here first.
//
// Without Shift: F1-F9 show a status page, F10 hides the bar, Alt-C chats,
// Alt-Q throws the caller out (exit 1), Alt-H hangs up, Alt-L locks the caller
// out, Alt-G sends line noise, Alt-S clears the screen, Alt-T shows a file,
// Alt-Z sends one and Alt-J opens a shell (both through the hooks below).
// With Shift: Ins/Del toggle Vip/KillUser, Home rings the caller's bell, End
// toggles the 25 and 43/50-line screen, PgUp/PgDn step the security level by
// 5, the arrows step the time left by 1 or 5. Keys from the caller never come
// here.
#pragma once

#include <cstdint>

namespace door {

// True when the key was a hot key and has been acted on (consumed): the wait
// then drops it and starts again. The handler may change the key (a chat
// leaves its last key there).
bool SysopHotKey(std::uint8_t& key);

// Alt-Z is SendFilePrompt, whose send the transfer's start-up hooks in
// (file_prompts.h). Alt-J belongs to the shell, which sets its hook at its
// start-up: it runs the command interpreter with ShellPromptVariable set for
// the child, the door swapped out and the port put aside; the texts around it
// and the purge afterwards are the hot key's. With no hook set either key is
// consumed and does nothing more.
using HotKeyHook = void (*)();
extern HotKeyHook ShellKeyHook;

inline constexpr const char* ShellPromptVariable = "PROMPT=Type \"EXIT\" to return to ZORBEX Version 2.67$_$p$g";

// Key codes of the hot keys without Shift.
inline constexpr std::uint8_t KeyAltQ = 144, KeyAltT = 148, KeyAltS = 159, KeyAltG = 162, KeyAltH = 163, KeyAltJ = 164,
                              KeyAltL = 166, KeyAltZ = 172, KeyAltC = 174;

// The chat: CHATSTART, each side's keys in its colour until either side's
// ESC, CHATEND. Leaves the last key (the ESC) in key.
void SysopChat(std::uint8_t& key);

// Start-up: the line noise seeded afresh.
void InitSysopKeys();

}  // namespace door
