#include "door/run/records.h"

#include "door/output/bbs_files.h"
#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/run/time_watch.h"
#include "pc/dos/dos.h"
#include "pc/dos/files.h"
#include "pc/machine/machine.h"

namespace door {

namespace {

// Record 0 of an existing file into rec (deny-write sharing). A file shorter
// than one record is taken as not read: its bytes would leave part of the
// record as whatever was in memory, and writing that back would lengthen the
// BBS's file with bytes it never wrote. So the door runs as without it.
// Each file not read is noted for the sysop with its host path and why.
template <class Rec>
bool ReadRecord0(std::string_view what, const PString& name, Rec& rec) {
    if (!FileExists(name)) {
        NoteFileProblem(what, name.view(), "not read: " + MissingFileReason(name));
        return false;
    }
    SetShareMode(true, false);
    pc::RecordFile f;
    if (!OpenWithRetries(f, name, static_cast<std::uint16_t>(rec.Raw.size()))) {
        std::string why = "not read: " + pc::FailureReason(f.IoResult(), name.view());
        if (f.IoResult() == pc::DosErrAccessDenied)
            why += " (it is opened for reading and writing: the door writes the record back at the end)";
        NoteFileProblem(what, name.view(), why);
        return false;
    }
    Rec fresh;
    const std::uint16_t read = f.Read(fresh.Raw);
    f.Close();
    if (read != 0) {
        NoteFileProblem(what, name.view(),
                        read == pc::IoReadPastEnd
                            ? "not read: shorter than one record of " + std::to_string(rec.Raw.size()) + " bytes"
                            : "not read: " + pc::FailureReason(read, name.view()));
        return false;
    }
    DecodeRecord(fresh);
    rec = fresh;
    return true;
}

// Record 0 back (deny-all sharing). Not opened within 21 attempts: silently
// not written; a failed write or close is a run-time error.
template <class Rec>
void WriteRecord0(std::string_view what, const PString& name, Rec& rec) {
    SetShareMode(false, false);
    pc::RecordFile f;
    if (!OpenWithRetries(f, name, static_cast<std::uint16_t>(rec.Raw.size()))) {
        NoteFileProblem(what, name.view(), "not written back: " + pc::FailureReason(f.IoResult(), name.view()));
        return;
    }
    EncodeRecord(rec);
    pc::CheckIo(f.Write(rec.Raw));
    pc::CheckIo(f.Close());
}

PString NodeFileName(std::string_view base) {
    return DoorConfig.BbsPath + base + static_cast<char>('0' + DoorConfig.NodeNumber % 10);
}

}  // namespace

void SetBbsPath() {
    std::string value = pc::M().GetEnv("PCEXPRESS");
    DoorConfig.BbsPath.clear();
    if (value.empty()) return;
    if (value.back() != '\\') value.push_back('\\');
    DoorConfig.BbsPath = value;  // held to 79 characters
}

PString DropFileName() { return NodeFileName("PCEDOOR.DA"); }
PString BbsConfigFileName() { return NodeFileName("EXPRESS.CF"); }

void ReadDropFile() {
    if (!ReadRecord0("drop file", DropFileName(), DoorUser)) return;
    DoorConfig.AnsiOn = DoorUser.AnsiFlag != 0;
    DoorConfig.LocalMode = DoorUser.LocalFlag != 0;
    StartTimeBase(DoorUser.TimeLeft);
    DoorConfig.TimeLimitOn = true;
    DoorConfig.DropFileRead = true;
}

void ReadBbsConfig() {
    if (ReadRecord0("BBS configuration", BbsConfigFileName(), BbsConfig)) DoorConfig.BbsConfigRead = true;
}

void WriteDropFile() {
    if (DoorConfig.TimeLimitOn) DoorUser.TimeLeft = TimeLeftMinutes();
    WriteRecord0("drop file", DropFileName(), DoorUser);
}

void WriteBbsConfig() { WriteRecord0("BBS configuration", BbsConfigFileName(), BbsConfig); }

}  // namespace door
