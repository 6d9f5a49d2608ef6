/*
 * Carries out the last steps of a door run and turns a trapped run-time error into a readable
 * report. InstallExitHandler puts DoorExitHandler at the head of the exit chain and keeps the
 * procedure it displaced in previousExitProc. When the program ends, the handler restores that
 * link, returns the records, reports an error if there is one, closes the port and resets the
 * screen. The report takes its number from pc::ExitCode and its place from pc::ErrorAddr, and
 * clears both once they have been written out.
 */
#include "door/run/exit_handler.h"

#include <string>
#include <utility>

#include "comm/utils.h"
#include "door/output/channel.h"
#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "door/run/records.h"
#include "pc/dos/dos.h"
#include "pc/dos/files.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"

namespace door {

namespace {

pc::ExitProcedure previousExitProc = nullptr;

// Searched from the top by ErrorText, so the order is free, but a number must fit in a byte to
// match.
constexpr std::pair<std::uint8_t, std::string_view> ErrorTexts[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
};

// The error for the sysop, on standard error after the final screen: its
// number and place, and the host file a failed file operation concerned.
// A run without a terminal also gets the report's own lines there.
void NoteRunTimeError(std::uint16_t n) {
    const pc::ErrorAddress at = pc::ErrorAddr.value_or(pc::ErrorAddress{});
    const std::uint8_t low = static_cast<std::uint8_t>(n);
    std::string line = "korvanex: run-time error " + std::to_string(low) + " (" + std::string(ErrorText(n)) + ") at " +
                       std::string(comm::HexWord(at.Segment).view()) + ":" +
                       std::string(comm::HexWord(at.Offset).view());
    // The last file failure may be an older one the program already got over, so its path is added
    // only when the codes agree: after a failed open with code 2, error 200 names no file.
    const pc::FileFailure& failed = pc::LastFileFailure();
    if (failed.Code == low && !failed.Path.empty())
        line += ": " + pc::AbsoluteHostPath(failed.Path) + ": " + pc::FailureReason(failed.Code, failed.Path);
    pc::M().SysopNote(std::move(line));
    pc::M().LocalMessage("* ZORBEX has trapped a runtime error.");
    PString report("  ");
    report += ErrorClassText(n);
    report += ": ";
    report += ErrorText(n);
    pc::M().LocalMessage(report.view());
}

void ReportRunTimeError() {
    DoorSetColors(7, 0);
    DoorClearScreen();
    DoorNewLine();
    DoorNewLine();
    DoorNewLine();
    DoorWriteLn("  * ZORBEX has trapped a runtime error.");
    DoorNewLine();
    DoorWriteLn("  This is NOT a ZORBEX error, ZORBEX is just reporting the error so");
    DoorWriteLn("  you may inform the author of the error or take precautions not to");
    DoorWriteLn("  let an error in a door ruine your bbs.");
    DoorNewLine();
    // The top rule is 7 + 21 + 37 = 65 characters wide, matching the closing one of 65.
    DoorWriteLn(PString("  ").append(7, '\xc4').append("[ ERROR INFORMATION ]").append(37, '\xc4'));
    ErrorLine(pc::ExitCode);
    NoteRunTimeError(pc::ExitCode);
    DoorWriteLn(PString("  ").append(65, '\xc4'));
    DoorNewLine();
    // Handled: the program ends with 0 and without the run-time's own message.
    pc::ExitCode = 0;
    pc::ErrorAddr.reset();
    DoorNewLine();
}

// The port is closed after the report because the report is also written to the caller. An end
// without an error address, such as Halt(99) on a lost carrier, skips the report and keeps its
// exit code.
void DoorExitHandler() {
    // 1. The remembered procedure runs when this one returns.
    pc::ExitProc = previousExitProc;
    // What is still written (the error report) must not hold the end.
    EndOutputWaits();

    // 2-3. The records back to the BBS.
    if (DoorConfig.DropFileRead) WriteDropFile();
    // Only a record that was read goes back; otherwise the file would receive contents that never
    // came from it.
    if (DoorConfig.BbsConfigRead) WriteBbsConfig();

    // 4.
    if (DoorConfig.ErrorTrapOn && pc::ErrorAddr) ReportRunTimeError();

    // 5.
    if (!DoorConfig.LocalMode) CloseDoorPort();

    // 6.
    pc::FileMode = pc::DefaultFileMode;

    // 7. The local screen as it was found at start.
    auto& screen = pc::M().Screen;
    if (screen.Mode() != DoorConfig.StartVideoMode) screen.SetMode(DoorConfig.StartVideoMode);
    if (screen.Rows() != DoorConfig.StartRows) screen.SetRows(DoorConfig.StartRows);
    screen.SetTextAttr(DoorConfig.StartTextAttr);
    ShowCursor();
}

}  // namespace

// Numbers are cut to their low byte first: 0 and 250 to 255 fall outside the ranges, and 258
// counts as 2, a DOS ERROR.
std::string_view ErrorClassText(std::uint16_t n) {
    std::uint8_t low = static_cast<std::uint8_t>(n);
    if (low >= 1 && low <= 99) return "DOS ERROR";
    if (low >= 100 && low <= 149) return "I/O ERROR";
    if (low >= 150 && low <= 199) return "CRITICAL ERROR";
    if (low >= 200 && low <= 249) return "FATAL ERROR";
    return "UNKNOWN ERROR";
}

std::string_view ErrorText(std::uint16_t n) {
    std::uint8_t low = static_cast<std::uint8_t>(n);
    for (const auto& [number, text] : ErrorTexts)
        if (number == low) return text;
    return "Unkown.";
}

void ErrorLine(std::uint16_t n) {
    pc::ErrorAddress at = pc::ErrorAddr.value_or(pc::ErrorAddress{});
    PString line("  ");
    line += ErrorClassText(n);
    line += ": ";
    line += ErrorText(n);
    line += " at ";
    line += comm::HexWord(at.Segment);
    line += ":";
    line += comm::HexWord(at.Offset);
    DoorWriteLn(line);
}

void InitExitHandler() { previousExitProc = nullptr; }

// Call this once per run: a second call would save DoorExitHandler as its own predecessor, and the
// handler would then put itself back in the chain at every end.
void InstallExitHandler() {
    previousExitProc = pc::ExitProc;
    pc::ExitProc = DoorExitHandler;
}

}  // namespace door
