// DOS exec (load and execute) of a host program.
//
// The program is a DOS path to a host executable. The child gets the
// environment block's strings as its environment, handles 0-2 as its
// standard input, output and error (a file a handle is redirected to, else
// DOS's CON: the sysop's console as the console form gives it, the null
// device when there is none; never the caller's line), and the largest free
// block of conventional memory for its run (it writes there, as a DOS program
// does with the memory it is given). The command tail becomes its arguments:
// split at blanks for a program; for a host shell (one listed in /etc/shells
// or named by SHELL) the interpreter's switches are read as COMMAND.COM's —
// "/C command" runs the command ("-c"), /E:n and /P are dropped — and without
// a command the shell runs interactively with PROMPT turned into its PS1 and
// EXIT taken as exit (its start-up file is the door's, not the sysop's).
// While the child runs the terminal is its own: the console form gives it
// back (or relays its own terminal to the sysop), and the door ignores the
// terminal's interrupt and quit keys. No descriptor behind a COM port
// reaches the child: they are all close-on-exec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/clock.h"

namespace pc {

// A child's memory: exec fails with "not enough memory" below this.
inline constexpr std::uint16_t ChildMinParagraphs = 0x0100;

// How a child ended, the high byte of its return code.
inline constexpr std::uint8_t ChildEndNormal = 0;
inline constexpr std::uint8_t ChildEndCtrlC = 1;

// Whether there is a sysop's console for a child to run on (a terminal or
// the watch console); without one a child's CON is the null device.
bool ChildConsoleAvailable();

// 0 or a DOS error (2 not found, 5 not executable, 8 not enough memory);
// returnCode: the kind of end in the high byte, the child's code in the low.
// envSegment 0: a copy of the door's own environment.
std::uint16_t DosExec(std::string_view program, std::string_view commandTail, std::uint16_t envSegment,
                      std::uint16_t& returnCode);

// DOS prompt codes in a host shell's PS1: $_ new line, $p the current
// folder, $g > $l < $b | $q = $$ $, $t the time, $d the date, $n the drive,
// $e escape, $h erases the character before it; unknown codes vanish.
std::string HostShellPrompt(std::string_view dosPrompt, const LocalDateTime& now, bool bash);

// Whether a host path names a host shell.
bool IsHostShell(const std::string& hostPath);

}  // namespace pc
