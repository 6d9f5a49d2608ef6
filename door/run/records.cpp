#include "door/run/records.h"

#include "door/output/format.h"
#include "door/run/door_config.h"
#include "door/run/time_watch.h"
#include "pc/files.h"
#include "pc/machine.h"

namespace door {

DoorUserRec DoorUser;
BbsConfigRec BbsConfig;
ConferenceRecord ConferenceRec;

namespace {

constexpr int OpenAttempts = 21;

// Another node may hold the file for a moment: up to 21 attempts back to back.
bool OpenWithRetries(pc::RecordFile& f, const PString& name, std::uint16_t recordSize) {
    f.Assign(name.view());
    for (int attempt = 0; attempt < OpenAttempts; ++attempt)
        if (f.Reset(recordSize) == 0) return true;
    return false;
}

// Record 0 of an existing file into rec (deny-write sharing). A file shorter
// than one record is taken as not read: its bytes would leave part of the
// record as whatever was in memory, and writing that back would lengthen the
// BBS's file with bytes it never wrote. So the door runs as without it.
template <class Rec>
bool ReadRecord0(const PString& name, Rec& rec) {
    if (!FileExists(name)) return false;
    SetShareMode(true, false);
    pc::RecordFile f;
    if (!OpenWithRetries(f, name, static_cast<std::uint16_t>(rec.Raw.size()))) return false;
    Rec fresh;
    bool whole = f.Read(fresh.Raw) == 0;
    f.Close();
    if (!whole) return false;
    DecodeRecord(fresh);
    rec = fresh;
    return true;
}

// Record 0 back (deny-all sharing). Not opened within 21 attempts: silently
// not written; a failed write or close is a run-time error.
template <class Rec>
void WriteRecord0(const PString& name, Rec& rec) {
    SetShareMode(false, false);
    pc::RecordFile f;
    if (!OpenWithRetries(f, name, static_cast<std::uint16_t>(rec.Raw.size()))) return;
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
    if (!ReadRecord0(DropFileName(), DoorUser)) return;
    DoorConfig.AnsiOn = DoorUser.AnsiFlag != 0;
    DoorConfig.LocalMode = DoorUser.LocalFlag != 0;
    StartTimeBase(DoorUser.TimeLeft);
    DoorConfig.TimeLimitOn = true;
    DoorConfig.DropFileRead = true;
}

void ReadBbsConfig() {
    if (ReadRecord0(BbsConfigFileName(), BbsConfig)) DoorConfig.BbsConfigRead = true;
}

void WriteDropFile() {
    if (DoorConfig.TimeLimitOn) DoorUser.TimeLeft = TimeLeftMinutes();
    WriteRecord0(DropFileName(), DoorUser);
}

void WriteBbsConfig() { WriteRecord0(BbsConfigFileName(), BbsConfig); }

void ReadConference(std::uint8_t c) {
    if (c > 200) return;
    SetShareMode(true, false);
    pc::RecordFile f;
    bool read = false;
    if (OpenWithRetries(f, DoorConfig.BbsPath + "CONFER.CFG", ConferenceRecSize)) {
        if (c >= 2) pc::CheckIo(f.Seek(c - 1u));
        ConferenceRecord rec;
        pc::CheckIo(f.Read(rec.Raw));
        pc::CheckIo(f.Close());
        DecodeRecord(rec);
        ConferenceRec = rec;
        read = true;
    }
    if (read && !ConferenceRec.ConferencePath.empty() && ConferenceRec.HasMessageBase != 0) {
        DoorConfig.MsgBasePath = ConferenceRec.ConferencePath + "MSGBASE\\";
    } else {
        DoorConfig.MsgBasePath = "NODIR";
    }
}

std::optional<BbsDatRecord> ReadBbsDat() {
    SetShareMode(true, false);
    pc::RecordFile f;
    if (!OpenWithRetries(f, DoorConfig.BbsPath + "BBS.DAT", BbsDatSize)) return std::nullopt;
    BbsDatRecord rec;
    pc::CheckIo(f.Read(rec.Raw));
    pc::CheckIo(f.Close());
    DecodeRecord(rec);
    return rec;
}

void InitRecords() {
    DoorUser = DoorUserRec{};
    BbsConfig = BbsConfigRec{};
    ConferenceRec = ConferenceRecord{};
}

}  // namespace door
