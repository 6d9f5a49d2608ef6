#include "door/output/macros.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "door/output/bbs_files.h"
#include "door/output/channel.h"
#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/records/record_layouts.h"

namespace door {

namespace {

using pc::PString;

// Longest candidate collected after an "@", its closing "@" included; no
// macro name is that long, so a longer word is never a macro.
constexpr std::size_t MaxCandidate = 21;

PString Number(std::int32_t value) { return NumStr(value, 0); }

PString RatioTypeText() {
    static constexpr std::array<const char*, 4> names = {"files+bytes", "files only", "bytes only", "disabled"};
    std::uint16_t t = DoorUser.RatioType;
    return t < names.size() ? PString(names[t]) : PString(RatioTypeUnknownText);
}

PString ComputerTypeText() {
    std::uint16_t k = DoorUser.ComputerType;
    if (k >= BbsConfig.ComputerTypeNames.size()) return ComputerTypeUnknownText;
    return BbsConfig.ComputerTypeNames[k];
}

PString ConferenceNameText() {
    ReadConference(DoorUser.Conference);
    return ConferenceRec.ConferenceName;
}

// BBS.DAT is read afresh for each of its macros, since other nodes update it
// while the caller is on.
PString TotalCallsText() {
    auto rec = ReadBbsDat();
    return rec ? Number(rec->TotalCalls) : PString(CallsUnknownText);
}
PString TodayCallsText() {
    auto rec = ReadBbsDat();
    return rec ? Number(rec->TodayCalls) : PString(CallsUnknownText);
}

PString BaudText() { return DoorConfig.LocalMode ? PString("Local") : Number(DoorUser.BaudRate); }

// The caller's page pause is not switched by the door, so both macros are
// simply taken out of the text, in a remote run as in a local one.
PString NothingText() { return {}; }

PString ClearScreenText() {
    DoorClearScreen();
    return {};
}

struct Macro {
    std::string_view Name;  // with its closing "@"
    PString (*Value)();
};

// Compared in this order.
const Macro MacroTable[] = {
    {"USERNAME@", [] { return PString(DoorUser.UserName); }},
    {"LOCATION@", [] { return PString(DoorUser.Location); }},
    {"BOARDNAME@", [] { return PString(BbsConfig.BoardName); }},
    {"SYSOP@", [] { return PString(BbsConfig.SysopName); }},
    {"BBSLOCATION@", [] { return PString(BbsConfig.BbsLocation); }},
    {"KITVERSION@", [] { return PString("2.67"); }},
    {"SECLEVELS@", [] { return Number(DoorUser.SecurityLevel); }},
    {"PHONENR@", [] { return PString(DoorUser.PhoneNumber); }},
    {"LASTTIME@", [] { return PString(DoorUser.LastTime); }},
    {"LASTDATE@", [] { return PString(DoorUser.LastDate); }},
    {"LASTCONF@", [] { return Number(DoorUser.LastConference); }},
    {"MPOSTED@", [] { return Number(DoorUser.MsgsPosted); }},
    {"MRECIVED@", [] { return Number(DoorUser.MsgsReceived); }},
    {"UPS@", [] { return Number(DoorUser.Uploads); }},
    {"DOWNS@", [] { return Number(DoorUser.Downloads); }},
    {"RATIO@", [] { return Number(DoorUser.Ratio); }},
    {"RATIOTYPE@", RatioTypeText},
    {"COMPUTERTYPE@", ComputerTypeText},
    {"TIMEDAY@", [] { return Number(DoorUser.TimePerDay); }},
    {"TOPUPCPS@", [] { return Number(DoorUser.TopUploadCps); }},
    {"TOPDOWNCPS@", [] { return Number(DoorUser.TopDownloadCps); }},
    {"DOWNBDAY@", [] { return Number(DoorUser.DownloadBytesToday); }},
    {"UPK@", [] { return Number(DoorUser.UploadBytes); }},
    {"DOWNK@", [] { return Number(DoorUser.DownloadBytes); }},
    {"CONFNAME@", ConferenceNameText},
    {"CALLS@", [] { return Number(DoorUser.Calls); }},
    // As read at start, not the running count of the time watch.
    {"TIMELEFT@", [] { return Number(DoorUser.TimeLeft); }},
    {"DATE@", [] { return FormatDate('M'); }},
    {"TIME@", [] { return FormatTime('E'); }},
    {"NODENR@", [] { return Number(DoorUser.Node); }},
    {"TOTALSCALLS@", TotalCallsText},
    {"TODAYCALLS@", TodayCallsText},
    {"BAUD@", BaudText},
    {"MOREOFF@", NothingText},
    {"MOREON@", NothingText},
    {"CLS@", ClearScreenText},
};

const Macro* FindMacro(std::string_view candidate) {
    for (const Macro& m : MacroTable)
        if (m.Name == candidate) return &m;
    return nullptr;
}

}  // namespace

void ExpandMacroText(PString& text) {
    // Only the first, and only in capitals; it is sent with or without ANSI.
    constexpr std::string_view clearToEol = "@CLREOL@";
    if (std::size_t at = text.find(clearToEol); at != std::string_view::npos) {
        text.erase(at, clearToEol.size());
        text.insert(at, "\x1b[0K");
    }

    std::size_t scan = 0;
    while (scan < text.size()) {
        std::size_t at = text.find('@', scan);
        if (at == std::string_view::npos) return;

        char candidate[MaxCandidate];
        std::size_t n = 0;
        for (std::size_t i = at + 1; i < text.size() && n < MaxCandidate; ++i) {
            candidate[n++] = pc::AsciiUpCase(text[i]);
            if (text[i] == '@') break;
        }
        const Macro* macro = FindMacro({candidate, n});
        if (macro == nullptr) return;  // the rest of the text stays as written

        PString value = macro->Value();
        PString tail = text.substr(at + 1 + n);
        text.resize(at);
        text += value.view();
        text += tail.view();
        // Past the value: a value is never scanned for macros. When the cut
        // took part of the value, this is past the end and the scan is over.
        scan = at + value.size();
    }
}

}  // namespace door
