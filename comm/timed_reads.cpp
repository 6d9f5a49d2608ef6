/*
 * Reads bytes and strings by polling the driver slots until data is there, a tick timer runs out
 * or an abort is seen. On a port with rings a string is first looked for by peeking and then taken
 * out by ReadString; without rings it is taken byte by byte through ReadByteTimeout. The outcome
 * travels in the shared LastPortError, which each read clears at its start and its loops test as
 * they go.
 */
#include "comm/timed_reads.h"

#include "comm/utils.h"

namespace comm {

namespace {

bool IsSet(const CharSet& set, std::uint8_t ch) { return set.test(ch); }

void ReportWaitEnd(PortRef p) {
    // The remainder strips the error class, so 12923 and 2923 both count as the time-out.
    const std::uint16_t code = LastPortError % 10000;
    if (code == PortCode::TimedOut || code == PortCode::Aborted) ReportError(p, PortCode::Class1 + code);
}

// Stores one byte of a string read at position i (1-based) and says whether
// the string ended: on a terminator, or at maxLen.
bool StoreAndTest(pc::PString& s, std::size_t i, std::uint8_t ch, bool haveSet, const CharSet& set, std::uint8_t maxLen,
                  bool& onTerminator) {
    s.resize(i);
    s[i - 1] = static_cast<char>(ch);
    onTerminator = haveSet && IsSet(set, ch);
    // A maxLen of 0 sets no length limit, which leaves the terminator, or the caller's stop at 255
    // bytes.
    return onTerminator || (maxLen != 0 && i >= maxLen);
}

void EndString(PortRef p, pc::PString& s, std::size_t i, bool onTerminator) {
    s.resize(i);
    // A byte that is both the last allowed and a terminator counts as a terminator and is dropped
    // too, unless KeepTerminator is set.
    if (onTerminator && !HasPortOptions(p, PortOption::KeepTerminator)) s.resize(i - 1);
}

}  // namespace

void FoldSetCase(CharSet& set) {
    // The loops see what they have just added: 40h adds 60h, and the same pass then reaches 60h
    // and adds 80h.
    for (unsigned c = 0x40; c <= 0x60; ++c)
        if (set.test(c)) set.set(c + 0x20);
    for (unsigned c = 0x60; c <= 0x80; ++c)
        if (set.test(c)) set.set(c - 0x20);
}

bool TerminatorWaiting(PortRef p, std::uint16_t maxLen, CharSet set) {
    if (!p->HasRings) {
        ReportError(p, PortCode::Class1 + PortCode::NeedsRings);
        return false;
    }
    const std::uint16_t n = InputQueued(p);
    // Enough bytes for the length make a whole string whatever they are, so the ring is not
    // searched.
    if (maxLen > 0 && maxLen <= n) return true;
    if (set.none()) return false;
    if (HasPortOptions(p, PortOption::IgnoreCase)) FoldSetCase(set);
    // With n at 65535 the 16-bit i would wrap to 0 and never pass n; the test for 0 ends the loop
    // there.
    for (std::uint16_t i = 1; i <= n && i != 0; ++i) {
        std::uint8_t ch = 0;
        PortDriver.PeekByte(p, ch, i);
        // An error left in LastPortError hides every match, so the callers here clear it before
        // they ask.
        if (LastPortError == 0 && IsSet(set, ch)) return true;
    }
    return false;
}

void ReadByteTimeout(PortRef p, std::uint8_t& ch, std::uint16_t timeout) {
    LastPortError = 0;
    // The caller finds FFh in ch when the wait ends without a byte.
    ch = 0xFF;
    if (PortDriver.ByteWaiting(p)) {
        PortDriver.ReadByte(p, ch);
        return;
    }
    TickTimer t;
    StartTimer(t, timeout);
    while (!PortDriver.ByteWaiting(p) && !TimedOutOrAborted(p, t)) IdlePoll();
    // The loop ends for a byte or for the timer or abort; LastPortError tells which, and the code
    // goes out with Class1 added.
    if (LastPortError == PortCode::TimedOut || LastPortError == PortCode::Aborted) {
        ReportError(p, static_cast<std::uint16_t>(LastPortError + PortCode::Class1));
        return;
    }
    PortDriver.ReadByte(p, ch);
}

void PeekByteTimeout(PortRef p, std::uint8_t& ch, std::uint16_t n, std::uint16_t timeout) {
    auto ready = [&] { return n == 1 ? PortDriver.ByteWaiting(p) : InputQueued(p) >= n; };
    LastPortError = 0;
    if (ready()) {
        PortDriver.PeekByte(p, ch, n);
    } else {
        TickTimer t;
        StartTimer(t, timeout);
        // Keeps the last answer of ready(), which is asked before the timer, so bytes that come in
        // on the final poll are still peeked.
        bool isReady = false;
        while (!(isReady = ready()) && !TimedOutOrAborted(p, t)) IdlePoll();
        if (isReady) PortDriver.PeekByte(p, ch, n);
    }
    if (LastPortError == PortCode::TimedOut || LastPortError == PortCode::Aborted)
        ReportError(p, static_cast<std::uint16_t>(LastPortError + PortCode::Class1));
}

void ReadString(PortRef p, pc::PString& s, std::uint8_t maxLen, CharSet set) {
    LastPortError = 0;
    s.clear();
    const bool haveSet = set.any();
    // With neither a length nor a terminator nothing could end the string.
    if (maxLen == 0 && !haveSet) {
        ReportError(p, PortCode::Class1 + PortCode::BadArgument);
        return;
    }
    if (haveSet && HasPortOptions(p, PortOption::IgnoreCase)) FoldSetCase(set);
    // Without ReturnPartial a ring port is searched first, so an unfinished string stays in the
    // ring for a later call.
    if (!HasPortOptions(p, PortOption::ReturnPartial) && p->HasRings && !TerminatorWaiting(p, maxLen, set)) {
        ReportError(p, PortCode::Class1 + PortCode::NothingToRead);
        return;
    }
    bool onTerminator = false;
    for (std::size_t i = 1;; ++i) {
        // Reached when 255 bytes came without an end: they are out of the port already and stay in
        // s.
        if (i > 255) {
            ReportError(p, PortCode::Class1 + PortCode::StringTooLong);
            s.resize(255);
            return;
        }
        if (!PortDriver.ByteWaiting(p)) {
            // An empty port is NothingToRead at the first byte and StringCut later, when s holds
            // the i - 1 bytes read so far.
            ReportError(p, PortCode::Class1 + (i == 1 ? PortCode::NothingToRead : PortCode::StringCut));
            s.resize(i - 1);
            return;
        }
        std::uint8_t ch = 0;
        PortDriver.ReadByte(p, ch);
        if (LastPortError != 0) {
            s.resize(i - 1);
            return;
        }
        if (StoreAndTest(s, i, ch, haveSet, set, maxLen, onTerminator)) {
            EndString(p, s, i, onTerminator);
            return;
        }
    }
}

void ReadStringTimeout(PortRef p, pc::PString& s, std::uint8_t maxLen, CharSet set, std::uint16_t timeout) {
    LastPortError = 0;
    s.clear();
    const bool haveSet = set.any();
    TickTimer t;
    StartTimer(t, timeout);
    if (haveSet && HasPortOptions(p, PortOption::IgnoreCase)) FoldSetCase(set);
    if (p->HasRings) {
        // Bytes arriving without the terminator are progress: no time slice
        // given back for that poll.
        std::uint16_t last = p->RxCount;
        while (!TerminatorWaiting(p, maxLen, set) && !TimedOutOrAborted(p, t)) {
            if (p->RxCount == last) IdlePoll();
            last = p->RxCount;
        }
    }
    // Kept because ReadString clears LastPortError, and the end of the wait must still be reported
    // after it.
    const std::uint16_t saved = LastPortError % 10000;
    if (LastPortError != 0 && !HasPortOptions(p, PortOption::ReturnPartial) && p->HasRings) {
        ReportError(p, static_cast<std::uint16_t>(saved + PortCode::Class1));
        return;
    }
    if (p->HasRings) {
        ReadString(p, s, maxLen, set);
        const std::uint16_t after = LastPortError % 10000;
        // The time-out or abort replaces success, a cut string or an empty read; another error,
        // such as StringTooLong, stands.
        if (saved != 0 && (LastPortError == 0 || after == PortCode::StringCut || after == PortCode::NothingToRead))
            ReportError(p, static_cast<std::uint16_t>(saved + PortCode::Class1));
        return;
    }
    bool onTerminator = false;
    for (std::size_t i = 1;; ++i) {
        if (i > 255) {
            ReportError(p, PortCode::Class1 + PortCode::StringTooLong);
            s.resize(255);
            return;
        }
        std::uint8_t ch = 0;
        // Without rings the time-out starts afresh for each byte, so a string of 10 bytes can take
        // up to ten times as long.
        ReadByteTimeout(p, ch, timeout);
        if (LastPortError != 0) {
            if (LastPortError % 10000 == PortCode::NothingToRead)
                ReportError(p, PortCode::Class1 + PortCode::StringCut);
            s.resize(i - 1);
            return;
        }
        if (StoreAndTest(s, i, ch, haveSet, set, maxLen, onTerminator)) {
            EndString(p, s, i, onTerminator);
            return;
        }
    }
}

void WaitForText(PortRef p, const pc::PString& text, std::uint16_t timeout) {
    LastPortError = 0;
    const bool fold = HasPortOptions(p, PortOption::IgnoreCase);
    // The text is folded once here and each byte as it comes, so both sides compare in upper case.
    const pc::PString want = fold ? UpperCaseStr(text) : text;
    TickTimer t;
    StartTimer(t, timeout);
    std::size_t matched = 0;
    do {
        if (PortDriver.ByteWaiting(p)) {
            std::uint8_t ch = 0;
            PortDriver.ReadByte(p, ch);
            ++matched;
            if (fold) ch = static_cast<std::uint8_t>(pc::AsciiUpCase(static_cast<char>(ch)));
            if (matched <= want.size() && want.byte(matched - 1) == ch) {
                if (matched == want.size()) return;
            } else {
                // The mismatching byte may itself start the text: for RING, the input RRING goes
                // 1, back to 1, then 2, 3, 4. An empty text never matches, and bytes are dropped
                // until the wait ends.
                matched = !want.empty() && want.byte(0) == ch ? 1 : 0;
            }
        } else {
            IdlePoll();
        }
    } while (!TimedOutOrAborted(p, t) && LastPortError == 0);
    ReportWaitEnd(p);
}

}  // namespace comm
