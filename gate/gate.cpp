#include "gate/gate.h"

#include <optional>

#include "comm/timers.h"
#include "door/input/keys.h"
#include "door/input/line_editor.h"
#include "door/output/channel.h"
#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/run/door_open.h"
#include "door/run/records.h"
#include "pc/dos/dos.h"
#include "pc/dos/files.h"
#include "pc/host/password_hash.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"

#ifndef KORVANEX_VERSION
#error "KORVANEX_VERSION comes from the build (the project's version)"
#endif

namespace gate {

using door::DoorConfig;
using door::DoorGotoXY;
using door::DoorSetColor;
using door::DoorWrite;
using door::DoorWriteLn;
using door::LocalLine;
using pc::PString;

bool PasswordAccepted = false;

namespace {

pc::ExitProcedure previousExitProc = nullptr;
bool doorOpenReturned = false;

// The gate's end rule: a run that ends with 0 before the password matched
// ends with 255. It is chained before DoorOpen, so that it runs after the
// framework's exit handler (which may clear a run-time error to 0), and it
// acts only once DoorOpen has returned: the switch help ends with 0.
void GateEndRule() {
    pc::ExitProc = previousExitProc;
    if (doorOpenReturned && pc::ExitCode == 0 && !PasswordAccepted) pc::ExitCode = 255;
}

void ShowInformationScreen() {
    auto& screen = pc::M().Screen;
    screen.ClearWindow();
    LocalLine("");
    // The credit line is our own wording.
    LocalLine(" KORVANEX v" KORVANEX_VERSION " password gate - written by the KORVANEX door team");
    LocalLine(" Coded for : PC-Express v1.30(+) Date : 18 november 1996");
    LocalLine("");
    LocalLine(" Useage  : KORVANEX.EXE -N[nodenr]");
    LocalLine("");
}

// Our own texts: the title line of the door screen, with the program's one
// version, and the mask character (the echo of every typed character and
// what the log holds in their place).
constexpr std::string_view TitleLine = " KORVANEX v" KORVANEX_VERSION " \xc4 password gate of this door";
constexpr char MaskChar = '*';

constexpr std::string_view ConfigFileName = "KORVANEX.CFG";
constexpr std::string_view LogFileName = "KORVANEX.LOG";
constexpr std::string_view Prompt = "sMASH tHA pASSWORD :";
constexpr std::uint8_t PromptRow = 5;

PString Spaces(std::size_t n) { return PString().append(n, ' '); }

// What the first lines of KORVANEX.CFG say of the password.
struct GatePassword {
    PString Secret;       // the password, or the hash string of it
    bool Hashed = false;  // Secret is a hash string
    bool Usable = true;   // a hash string the host can check attempts against
    std::uint8_t FieldWidth = 0;
};

// The width of the field when the first line is a hash, which does not tell
// the password's length.
constexpr std::uint8_t DefaultHashFieldWidth = 20;

// A first line of the form "$method$..." is taken for a hash string whatever
// the method: a mistyped or unknown one then refuses every attempt, instead
// of making the line a password that anyone who reads the file can type.
bool HasHashForm(std::string_view line) {
    if (line.size() < 3 || line[0] != '$') return false;
    std::size_t i = 1;
    while (i < line.size() && ((line[i] >= 'a' && line[i] <= 'z') || (line[i] >= '0' && line[i] <= '9'))) ++i;
    return i > 1 && i < line.size() && line[i] == '$';
}

// "width N" (the word in any letter case), N in 1..255; none for any other
// line.
std::optional<std::uint8_t> ParseWidthLine(std::string_view line, bool& looksLikeOne) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
    looksLikeOne = line.size() >= 5 && door::UpperCase(PString(line.substr(0, 5))) == "WIDTH";
    if (!looksLikeOne || line.size() < 6 || !isBlank(line[5])) return std::nullopt;
    line.remove_prefix(5);
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    unsigned n = 0;
    if (line.empty() || line.size() > 3) return std::nullopt;
    for (char c : line) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 1 || n > 255) return std::nullopt;
    return static_cast<std::uint8_t>(n);
}

std::string_view HashProblem(pc::PasswordHashState state) {
    switch (state) {
        case pc::PasswordHashState::UnknownMethod:
            return "the first line is a password hash of a method this system does not know; every attempt is refused";
        case pc::PasswordHashState::DisabledMethod:
            return "the first line is a password hash of a method this system does not allow; every attempt is refused";
        default: return "the first line is a broken password hash; every attempt is refused";
    }
}

// The first line of KORVANEX.CFG, cut at 255: the password itself, or a
// hash string of it with the field's width on the second line. A missing
// file ends the run (255 by the end rule).
GatePassword ReadPassword() {
    if (!door::FileExists(ConfigFileName)) {
        door::NoteFileProblem("configuration file", ConfigFileName, door::MissingFileReason(ConfigFileName));
        LocalLine("\xfe Error! Configurationfile doesn't exist.");
        LocalLine("  Read the documentation of this door for further information.");
        pc::Halt(0);
    }
    pc::TextFile cfg;
    cfg.Assign(ConfigFileName);
    pc::CheckIo(cfg.Reset());
    GatePassword password;
    pc::CheckIo(cfg.ReadLn(password.Secret));
    password.FieldWidth = static_cast<std::uint8_t>(password.Secret.size());
    PString second;
    if (HasHashForm(password.Secret.view())) {
        password.Hashed = true;
        pc::CheckIo(cfg.ReadLn(second));
    }
    DoorGotoXY(60, PromptRow);
    pc::CheckIo(cfg.Close());
    if (password.Hashed) {
        bool looksLikeOne = false;
        const auto width = ParseWidthLine(second.view(), looksLikeOne);
        password.FieldWidth = width.value_or(DefaultHashFieldWidth);
        if (!width && looksLikeOne)
            door::NoteFileProblem("configuration file", ConfigFileName,
                                  "the second line is not \"width N\" with N from 1 to 255; the field is 20 wide");
        const pc::PasswordHashState state = pc::CheckPasswordHash(password.Secret.view());
        password.Usable = state == pc::PasswordHashState::Usable;
        if (!password.Usable) door::NoteFileProblem("configuration file", ConfigFileName, HashProblem(state));
    }
    return password;
}

// Whether the attempt is the password: byte for byte (letter case counts),
// or, for a hash, the attempt's hash is the hash. Both compares take the
// same time wherever the bytes differ.
bool Matches(const PString& attempt, const GatePassword& password) {
    if (!password.Hashed) return pc::ConstantTimeEqual(attempt.view(), password.Secret.view());
    return password.Usable && pc::PasswordMatchesHash(attempt.view(), password.Secret.view());
}

void ShowNotice() {
    DoorSetColor(5);
    DoorGotoXY(1, PromptRow + 4);
    DoorWriteLn(" This door is protected with a password. Please enter the password");
    DoorWriteLn(" required to access this door. If you enter a wrong password this");
    DoorWriteLn(" shall be noted and you can't access the door.");
}

// The prompt slides from column 60 to column 3, a 50 ms pause at each step;
// it then comes to rest at column 2 with the field at column 23.
void SlidePrompt() {
    DoorSetColor(10);
    door::HideCursor();
    std::uint8_t column = 60;
    do {
        DoorGotoXY(column, PromptRow);
        DoorWrite(Prompt);
        comm::WaitMs(50);
        DoorGotoXY(column, PromptRow);
        DoorWrite(Spaces(21));
        --column;
    } while (column != 2);
    DoorGotoXY(2, PromptRow);
    DoorWrite(Prompt);
    DoorGotoXY(23, PromptRow);
    DoorSetColor(10);
}

// The caller's name as the log shows it: a control byte (00h-1Fh, 7Fh) of
// the stored name would split the line or act on the terminal of whoever
// reads the log, so each is written in caret form (^M, ^[, ^?).
PString LoggedName(const PString& name) {
    PString shown;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const std::uint8_t b = name.byte(i);
        if (b < 0x20 || b == 0x7f) {
            shown.push_back('^');
            shown.push_back(static_cast<char>(b == 0x7f ? '?' : b + 0x40));
        } else {
            shown.push_back(static_cast<char>(b));
        }
    }
    return shown;
}

// One line per refused attempt, the typed characters masked.
void LogRefusal(const PString& attempt) {
    pc::TextFile log;
    log.Assign(LogFileName);
    // Created without truncating: another node may create it at the same
    // moment and have written its line already.
    if (!door::FileExists(LogFileName)) pc::CheckIo(pc::CreateFileIfMissing(LogFileName));
    // Many nodes may end at once: like the BBS's files, the log gets 21
    // attempts before a refusal of the open is an error.
    std::uint16_t opened = log.Append();
    for (int tries = 1; tries < 21 && opened == pc::DosErrSharingViolation; ++tries) opened = log.Append();
    pc::CheckIo(opened);
    PString line = LoggedName(door::DoorUser.UserName) + " entered \"";
    line.append(attempt.size(), MaskChar);
    line += "\" at ";
    line += door::FormatDate('E');
    line += " at ";
    line += door::FormatTime('E');
    pc::CheckIo(log.WriteLn(line));
    pc::CheckIo(log.Close());
}

[[noreturn]] void Accept() {
    PasswordAccepted = true;
    DoorSetColor(13);
    DoorGotoXY(1, PromptRow + 4);
    DoorWriteLn(" Access Granted." + Spaces(50));
    DoorWriteLn(" Press <R> to resume..." + Spaces(43));
    DoorWriteLn(Spaces(66));
    for (;;) {
        std::uint8_t key = door::DoorReadKey();
        if (key == 'R' || key == 'r') break;
    }
    pc::Halt(0);
}

[[noreturn]] void Refuse(const PString& attempt) {
    DoorSetColor(13);
    DoorGotoXY(1, PromptRow + 4);
    DoorWriteLn(" The password you have entered was wrong. This means that this is noted");
    DoorWriteLn(" and you can't access this door." + Spaces(38));
    DoorWriteLn(Spaces(71));
    LogRefusal(attempt);
    pc::Halt(255);
}

}  // namespace

void InitGate() {
    PasswordAccepted = false;
    previousExitProc = nullptr;
    doorOpenReturned = false;
}

void GateMain() {
    // 1. Not a door run: nothing is opened and nothing goes to a caller.
    const auto& args = pc::M().Args;
    if (!args.empty() && args[0] == "/?") {
        ShowInformationScreen();
        pc::Halt(0);
    }

    previousExitProc = pc::ExitProc;
    pc::ExitProc = GateEndRule;

    // 2.
    door::DoorOpen();
    doorOpenReturned = true;

    // 3.
    if (!DoorConfig.DropFileRead) {
        auto& screen = pc::M().Screen;
        screen.SetTextAttr(static_cast<std::uint8_t>((screen.TextAttr() & 0x70) | (15 & 0x8F)));
        LocalLine("\xfe Error! PC-Express v1.30 dropfile was not found !");
        pc::Halt(100);
    }

    // 4.
    door::DoorClearScreen();
    door::DoorNewLine();
    DoorSetColor(2);
    DoorWriteLn(TitleLine);

    // 5-9.
    const GatePassword password = ReadPassword();
    ShowNotice();
    SlidePrompt();

    // 10. ESC leaves the attempt as it was: empty.
    PString attempt;
    door::DoorInputLine(attempt, password.FieldWidth, false, false, '.', MaskChar);

    // 11.
    if (Matches(attempt, password)) Accept();
    Refuse(attempt);
}

}  // namespace gate
