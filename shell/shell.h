// The sysop's command shell, with the door swapped out of memory.
//
// RunShell runs the command interpreter (or one command through it) while the
// door's port is out of service and nearly all of the door's memory sits in
// EMS, XMS or a swap file. SpawnSwapped is the machinery under it: it finds
// the program, parses "<", ">", ">>", ">&" redirections off the arguments,
// builds the child's environment block from ChildEnvironment, plans the swap
// (PlanSwap) and runs the child (SwapAndRun). Its result is the child's code
// with the kind of end in the high byte, or one of the codes below.
//
// ChildEnvironment is the door's private copy of the environment for its
// children, made by the first SetChildEnv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/port.h"

namespace shell {

// Swap choices and the flags SpawnSwapped adds itself.
inline constexpr std::uint16_t SwapEms = 0x0001;
inline constexpr std::uint16_t SwapXms = 0x0002;
inline constexpr std::uint16_t SwapFile = 0x0004;
inline constexpr std::uint16_t SwapUniqueName = 0x0080;
inline constexpr std::uint16_t SwapNoExtendOnNetwork = 0x0200;
inline constexpr std::uint16_t SwapEnvironmentInherited = 0x4000;
inline constexpr std::uint16_t DoorSwapChoices = SwapEms | SwapXms | SwapFile | SwapNoExtendOnNetwork;

// SwapMedium values.
inline constexpr std::uint8_t MediumNone = 0, MediumEms = 1, MediumXms = 2, MediumFile = 4;

// The first 88 paragraphs of the door's block stay in place during the swap.
inline constexpr std::uint16_t ResidentParagraphs = 88;

// SpawnSwapped's results other than the child's code.
inline constexpr std::uint16_t SpawnNoSwapSpace = 0x101;
inline constexpr std::uint16_t SpawnCannotSwap = 0x102;
inline constexpr std::uint16_t SpawnNotFound = 0x200;  // + the negated LocateProgram error
inline constexpr std::uint16_t SpawnNoInterpreter = 0x207;
inline constexpr std::uint16_t SpawnExecFailed = 0x300;  // + DOS error
inline constexpr std::uint16_t SpawnNoEnvMemory = 0x400;
inline constexpr std::uint16_t SpawnNoMethod = 0x500;
inline constexpr std::uint16_t SpawnChainDamaged = 0x501;
inline constexpr std::uint16_t SpawnWriteFailed = 0x502;
inline constexpr std::uint16_t SpawnRedirection = 0x600;  // + DOS error when a file would not open

// The door ends with this when its memory cannot be brought back.
inline constexpr int SwapBackFailedExitCode = 255;

// LocateProgram's kinds.
inline constexpr int KindProgram = 1, KindBatch = 2, KindInterpreter = 3;

// Path-check result bits.
inline constexpr int PathWildcards = 0x01, PathExtension = 0x02, PathName = 0x04, PathDirectory = 0x08,
                     PathDrive = 0x10, PathExists = 0x20, PathReadOnly = 0x100, PathIsDirectory = 0x1000;

void SetChildEnv(std::string_view assignment);
std::string GetChildEnv(std::string_view name);
// The private environment, when a SetChildEnv made it.
const std::optional<std::vector<std::string>>& ChildEnvironment();

// The interpreter and its extra arguments, once found.
const std::string& ShellPath();
const std::string& ShellArgs();

// Checks and expands text to a full DOS path; the result bits above with the
// found file's attributes in the high byte, or -1..-6.
int CheckPath(std::string& text);
// Finds the program name means (extension added, path expanded): 1 program,
// 2 batch file, 3 the interpreter (empty name), 0 not found, -1..-7 a bad
// name (-7: an empty name and no interpreter).
int LocateProgram(std::string& name);

// Redirections parsed off a command line.
struct Redirections {
    std::string Input, Output, Error;  // a leading ">" on Output/Error: append
};
// Cuts args before the first "<" or ">" and fills r; false on a syntax error.
bool ParseRedirections(std::string& args, Redirections& r);

// The swap directory: TMP, TEMP, ".\", "\" — the first existing, writable
// directory, as a full path ending in a backslash; empty when none.
std::string FindSwapDirectory();

// What the last PlanSwap chose (tests look at it).
std::uint8_t SwapMedium();
const std::string& SwapFilePath();

std::uint16_t SpawnSwapped(std::string_view progName, std::string_view args, std::uint16_t swapChoices,
                           std::uint16_t paragraphsNeeded, bool passChildEnv);

// The door's shell: the interpreter alone for an empty command, else
// "/C command"; the door's port out of service around it.
void RunShell(std::string_view command);

// Fresh state; sets the sysop's shell key.
void InitShell();

}  // namespace shell
