// Terminal bytes to PC keys: the table of what each key sends and the BIOS
// key it must become, sequences split over several reads or cut by a pause,
// the one-key-at-a-time hand-over that keeps a pasted line whole, and the
// host reader over a pipe (keys piped into a local run).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pc/console/key_decode.h"
#include "pc/host/console_io.h"

namespace {

using pc::AltFlag;
using pc::CtrlFlag;
using pc::HostKey;
using pc::LeftShiftFlag;

HostKey K(std::uint8_t ascii, std::uint8_t scan, std::uint8_t flags = 0) { return HostKey{{ascii, scan}, flags}; }

// Between pieces the input either goes on at once or pauses (Timeout).
constexpr std::string_view Pause = "<pause>";

struct Case {
    const char* name;
    std::vector<std::string_view> pieces;
    std::vector<HostKey> want;
};

std::vector<HostKey> Decode(const std::vector<std::string_view>& pieces) {
    pc::KeyDecoder d;
    for (auto p : pieces) {
        if (p == Pause) {
            d.Timeout();
            continue;
        }
        for (char c : p) d.Feed(static_cast<std::uint8_t>(c));
    }
    d.Timeout();  // the input ends
    return {d.Keys.begin(), d.Keys.end()};
}

std::string Show(const std::vector<HostKey>& keys) {
    std::string s;
    char buf[32];
    for (auto k : keys) {
        std::snprintf(buf, sizeof buf, "{%02X,%02X,%X} ", k.Key.Ascii, k.Key.Scan, k.Flags);
        s += buf;
    }
    return s;
}

const std::vector<Case> Cases = {
    // Characters with the scan codes of their keys.
    {"letter", {"a"}, {K('a', 0x1E)}},
    {"capital", {"Q"}, {K('Q', 0x10)}},
    {"digit and shifted digit", {"1!"}, {K('1', 0x02), K('!', 0x02)}},
    {"space", {" "}, {K(' ', 0x39)}},
    {"enter", {"\r"}, {K(13, 0x1C)}},
    {"backspace as DEL", {"\x7f"}, {K(8, 0x0E)}},
    {"backspace as BS", {"\b"}, {K(8, 0x0E)}},
    {"tab", {"\t"}, {K(9, 0x0F)}},
    {"ctrl-c stays a key", {"\x03"}, {K(3, 0x2E)}},
    {"NUL is no key", {std::string_view("\0", 1)}, {}},
    // ESC on its own, told from a sequence by the pause after it.
    {"lone esc", {"\x1b"}, {K(27, 0x01)}},
    {"esc esc", {"\x1b\x1b"}, {K(27, 0x01), K(27, 0x01)}},
    {"esc then [ after a pause", {"\x1b", Pause, "[A"}, {K(27, 0x01), K('[', 0x1A), K('A', 0x1E)}},
    {"esc [ then pause", {"\x1b["}, {K(27, 0x01), K('[', 0x1A)}},
    {"esc O then pause is Alt-Shift-O", {"\x1bO"}, {K(0, 0x18, AltFlag | LeftShiftFlag)}},
    // Cursor and editing keys in their common forms.
    {"up", {"\x1b[A"}, {K(0, 0x48)}},
    {"down app mode", {"\x1bOB"}, {K(0, 0x50)}},
    {"right", {"\x1b[C"}, {K(0, 0x4D)}},
    {"left", {"\x1bOD"}, {K(0, 0x4B)}},
    {"home/end letters", {"\x1b[H\x1b[F\x1bOH\x1bOF"}, {K(0, 0x47), K(0, 0x4F), K(0, 0x47), K(0, 0x4F)}},
    {"tilde keys",
     {"\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~"},
     {K(0, 0x47), K(0, 0x52), K(0, 0x53), K(0, 0x4F), K(0, 0x49), K(0, 0x51), K(0, 0x47), K(0, 0x4F)}},
    // Function keys.
    {"F1-F4 SS3", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, {K(0, 0x3B), K(0, 0x3C), K(0, 0x3D), K(0, 0x3E)}},
    {"F1 and F4 old xterm", {"\x1b[11~\x1b[14~"}, {K(0, 0x3B), K(0, 0x3E)}},
    {"F5-F10", {"\x1b[15~\x1b[17~\x1b[21~"}, {K(0, 0x3F), K(0, 0x40), K(0, 0x44)}},
    {"F11 F12", {"\x1b[23~\x1b[24~"}, {K(0, 0x85), K(0, 0x86)}},
    {"linux console F1 F5", {"\x1b[[A\x1b[[E"}, {K(0, 0x3B), K(0, 0x3F)}},
    // Shift with the cursor and editing keys: same scan code, Shift held.
    {"shift-up", {"\x1b[1;2A"}, {K(0, 0x48, LeftShiftFlag)}},
    {"shift-end", {"\x1b[1;2F"}, {K(0, 0x4F, LeftShiftFlag)}},
    {"shift-ins del pgdn",
     {"\x1b[2;2~\x1b[3;2~\x1b[6;2~"},
     {K(0, 0x52, LeftShiftFlag), K(0, 0x53, LeftShiftFlag), K(0, 0x51, LeftShiftFlag)}},
    {"rxvt shift-left and shift-pgup", {"\x1b[d\x1b[5$"}, {K(0, 0x4B, LeftShiftFlag), K(0, 0x49, LeftShiftFlag)}},
    {"shift-tab", {"\x1b[Z"}, {K(0, 0x0F, LeftShiftFlag)}},
    // Other modifiers: the PC's own scan codes, or nothing where it has none.
    {"ctrl-left", {"\x1b[1;5D"}, {K(0, 0x73, CtrlFlag)}},
    {"ctrl-pgup", {"\x1b[5;5~"}, {K(0, 0x84, CtrlFlag)}},
    {"ctrl-up and alt-up give nothing", {"\x1b[1;5A\x1b[1;3A"}, {}},
    {"shift-F1", {"\x1b[1;2P"}, {K(0, 0x54, LeftShiftFlag)}},
    {"ctrl-F5", {"\x1b[15;5~"}, {K(0, 0x62, CtrlFlag)}},
    {"alt-F12", {"\x1b[24;3~"}, {K(0, 0x8C, AltFlag)}},
    // Alt sent as ESC before the key.
    {"alt-q alt-p alt-a alt-l alt-z alt-m",
     {"\x1bq\x1bp\x1b"
      "a\x1bl\x1bz\x1bm"},
     {K(0, 0x10, AltFlag), K(0, 0x19, AltFlag), K(0, 0x1E, AltFlag), K(0, 0x26, AltFlag), K(0, 0x2C, AltFlag),
      K(0, 0x32, AltFlag)}},
    {"alt-shift-c",
     {"\x1b"
      "C"},
     {K(0, 0x2E, AltFlag | LeftShiftFlag)}},
    {"alt digits",
     {"\x1b"
      "1\x1b"
      "9\x1b"
      "0"},
     {K(0, 0x78, AltFlag), K(0, 0x80, AltFlag), K(0, 0x81, AltFlag)}},
    {"alt minus equals backspace",
     {"\x1b-\x1b=\x1b\x7f"},
     {K(0, 0x82, AltFlag), K(0, 0x83, AltFlag), K(0, 0x0E, AltFlag)}},
    {"esc before a key with no Alt form", {"\x1b,"}, {K(27, 0x01), K(',', 0x33)}},
    {"alt in the char;mods u form", {"\x1b[104;3u"}, {K(0, 0x23, AltFlag)}},
    {"alt in the 27;mods;char form", {"\x1b[27;3;120~"}, {K(0, 0x2D, AltFlag)}},
    // UTF-8 from the terminal becomes code page 437.
    {"a umlaut", {"\xc3\xa4"}, {K(0x84, 0)}},
    {"full block", {"\xe2\x96\x88"}, {K(0xDB, 0)}},
    {"no CP437 glyph", {"\xe2\x82\xac"}, {}},
    {"bytes that are no UTF-8 stay CP437 bytes",
     {"\x84"
      "a\xc3"},
     {K(0x84, 0), K('a', 0x1E), K(0xC3, 0)}},
    {"broken UTF-8",
     {"\xc3"
      "A"},
     {K(0xC3, 0), K('A', 0x1E)}},
    // Pieces, paste, and what is no key.
    {"sequence split over reads", {"\x1b[1;", "2A"}, {K(0, 0x48, LeftShiftFlag)}},
    {"UTF-8 split over reads", {"\xe2", "\x96", "\x91"}, {K(0xB0, 0)}},
    {"paste", {"ab\x1b[Dc\r"}, {K('a', 0x1E), K('b', 0x30), K(0, 0x4B), K('c', 0x2E), K(13, 0x1C)}},
    {"reports and paste marks ignored", {"\x1b[200~\x1b[?1;2c\x1b[12;40R\x1b[E\x1b[I"}, {}},
    {"overlong sequence swallowed", {"\x1b[1111111111111111111111111111111111111111A", "x"}, {K('x', 0x2D)}},
    {"sequence cut by a control byte", {"\x1b[1\r"}, {K(13, 0x1C)}},
};

TEST(KeyDecoderTest, TerminalBytesBecomePcKeys) {
    for (const Case& c : Cases) {
        auto got = Decode(c.pieces);
        EXPECT_EQ(Show(got), Show(c.want)) << c.name;
    }
}

TEST(KeyDecoderTest, HoldsAnUnfinishedSequenceUntilItEndsOrTimesOut) {
    pc::KeyDecoder d;
    d.Feed(0x1B);
    d.Feed('[');
    EXPECT_TRUE(d.Holding());
    EXPECT_TRUE(d.Keys.empty());
    d.Feed('B');
    EXPECT_FALSE(d.Holding());
    ASSERT_EQ(d.Keys.size(), 1u);
    d.Timeout();  // nothing held: nothing more
    EXPECT_EQ(d.Keys.size(), 1u);
}

TEST(HandOverKeyTest, OneKeyAtATimeSoTheDiscardLosesNothing) {
    pc::KeyDecoder d;
    d.Feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("ab\x1b[1;2A"), 8));
    pc::Keyboard kb;
    kb.SetShiftFlags(0x40);  // Caps Lock, not a modifier

    std::string got;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(pc::HandOverKey(d.Keys, kb));
        EXPECT_FALSE(pc::HandOverKey(d.Keys, kb)) << "the buffer holds a key";
        std::uint8_t b = kb.ReadByte();
        got.push_back(b == 0 ? static_cast<char>(kb.ReadByte()) : static_cast<char>(b));
        kb.DiscardTypeAhead();  // what the door does after every key
    }
    EXPECT_EQ(got, "abH");
    EXPECT_EQ(kb.ShiftFlags(), 0x40 | LeftShiftFlag);
    EXPECT_FALSE(pc::HandOverKey(d.Keys, kb));
}

// Keys piped in: a pipe stands for standard input.
class PipeInputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe(fds), 0); }
    void TearDown() override {
        ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    void Send(std::string_view s) { ASSERT_EQ(::write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    void CloseWriter() {
        ::close(fds[1]);
        fds[1] = -1;
    }
    // Polls until no key has come for a while (longer than an empty input
    // is left unasked), taking each key as the door would.
    std::string Drain(pc::HostKeyInput& in) {
        std::string got;
        auto until = std::chrono::steady_clock::now() + 3 * pc::HostKeyInput::RecheckAfter;
        for (int i = 0; i < 64 || std::chrono::steady_clock::now() < until; ++i) {
            in.Poll(kb);
            if (!kb.Waiting()) continue;
            auto k = kb.Take();
            got.push_back(k.Ascii ? static_cast<char>(k.Ascii) : static_cast<char>(0x80 | k.Scan));
        }
        return got;
    }
    int fds[2] = {-1, -1};
    pc::Keyboard kb;
};

TEST_F(PipeInputTest, PipedKeysArriveInOrderAndEndOfInputEndsThem) {
    pc::HostKeyInput in(fds[0]);
    EXPECT_EQ(in.Fd(), fds[0]);
    Send("secret\r\x1b[");
    EXPECT_EQ(Drain(in), "secret\r");
    Send("A");  // the rest of the sequence in a later read
    EXPECT_EQ(Drain(in), std::string(1, static_cast<char>(0x80 | 0x48)));

    Send("x\x1b");
    CloseWriter();
    EXPECT_EQ(Drain(in), "x\x1b") << "an ESC at the end of input is the Esc key";
    EXPECT_TRUE(in.Ended());
    EXPECT_EQ(in.Fd(), -1) << "an ended input must not wake the time slice again";
}

// An input found empty is left unasked for a moment by the keyboard's polls
// (how long a poll takes decides whether one falls in it, so that is not
// asserted): a key is still seen at once when the machine's wait reads the
// input, and by the first poll after the pause.
TEST_F(PipeInputTest, AKeyAfterAnEmptyLookComesWithTheWaitOrAfterThePause) {
    pc::HostKeyInput in(fds[0]);
    in.Poll(kb);
    ASSERT_FALSE(kb.Waiting());
    Send("a");
    in.Read();  // the machine's wait woke for it
    in.Poll(kb);
    ASSERT_TRUE(kb.Waiting());
    EXPECT_EQ(kb.Take().Ascii, 'a');

    in.Poll(kb);
    Send("b");
    std::this_thread::sleep_for(pc::HostKeyInput::RecheckAfter);
    in.Poll(kb);
    ASSERT_TRUE(kb.Waiting()) << "not asked again after the pause";
    EXPECT_EQ(kb.Take().Ascii, 'b');
}

TEST_F(PipeInputTest, AFloodWaitsInTheHostAndNothingIsLost) {
    pc::HostKeyInput in(fds[0]);
    const std::size_t sent = pc::HostKeyInput::QueueLimit + 1000;
    Send(std::string(sent, 'k'));
    CloseWriter();
    while (in.Fd() >= 0) in.Read();
    EXPECT_FALSE(in.Ended()) << "the queue is full: the rest stays unread, the time slice does not wake on it";

    std::size_t got = 0;
    for (std::size_t i = 0; i < 2 * sent && !(in.Ended() && !kb.Waiting() && got == sent); ++i) {
        in.Poll(kb);
        if (kb.Waiting() && kb.Take().Ascii == 'k') ++got;
    }
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(in.Ended());
}

TEST_F(PipeInputTest, AnEscFollowedByAPauseIsTheEscKey) {
    pc::HostKeyInput in(fds[0]);
    Send("\x1b");
    in.Poll(kb);
    EXPECT_FALSE(kb.Waiting()) << "a sequence may still follow";
    std::this_thread::sleep_for(pc::HostKeyInput::EscPause * 2);
    in.Poll(kb);
    ASSERT_TRUE(kb.Waiting());
    EXPECT_EQ(kb.Take().Ascii, 27);
}

}  // namespace
