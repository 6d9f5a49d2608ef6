#include "door/output/bbs_files.h"

#include "door/output/format.h"
#include "door/records/door_config.h"

namespace door {

namespace {
constexpr int OpenAttempts = 21;
}  // namespace

bool OpenWithRetries(pc::RecordFile& f, const PString& name, std::uint16_t recordSize) {
    f.Assign(name.view());
    for (int attempt = 0; attempt < OpenAttempts; ++attempt)
        if (f.Reset(recordSize) == 0) return true;
    return false;
}

void ReadConference(std::uint8_t c) {
    if (c > 200) return;
    SetShareMode(true, false);
    pc::RecordFile f;
    bool read = false;
    if (OpenWithRetries(f, DoorConfig.BbsPath + "CONFER.CFG", ConferenceRecSize)) {
        // Conferences count from 1 and records from 0: conference 5 seeks to record 4, while 0 and
        // 1 both read the first record.
        if (c >= 2) pc::CheckIo(f.Seek(c - 1u));
        ConferenceRecord rec;
        pc::CheckIo(f.Read(rec.Raw));
        pc::CheckIo(f.Close());
        DecodeRecord(rec);
        ConferenceRec = rec;
        read = true;
    }
    // When the open failed, ConferenceRec still holds its earlier contents, so the read flag keeps
    // that path from being used.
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

}  // namespace door
