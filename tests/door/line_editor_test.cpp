// The line editor: each key rule and exactly what it writes, with and without
// a mask. A remote run on the real port: the caller types (cursor keys as the
// caller's sequences, Del as byte 211) and what the editor writes is read
// from the caller's side.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "door/input/line_editor.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "start_door.h"
#include "support/caller_line.h"

namespace {

using namespace door;
// What the caller sends for each key; ESC is only ever the last key sent.
const std::string Left = "\x1b[D", Right = "\x1b[C", Home = "\x1b[H", End = "\x1b[K", Del = "\xd3", Up = "\x1b[A",
                  Down = "\x1b[B", PgUp = "\xc9", Backspace = "\b", Enter = "\r", Esc = "\x1b";

// A literal becomes a string_view only up to its first NUL, so a NUL key can't be passed this way.
std::string Keys(std::initializer_list<std::string_view> parts) {
    std::string keys;
    for (auto p : parts) keys += p;
    return keys;
}

// n cursor moves to the left.
std::string L(int n = 1) {
    // One sequence per column, not a single move with a count. Moves that adjoin in an expected
    // text therefore just add up: L(2) + L(3) equals L(5), however a case splits them.
    std::string s;
    for (int i = 0; i < n; ++i) s += "\x1b[1D";
    return s;
}

// The cases fill this by position, so one that needs UpCase or ClearFirst must spell out Aborted
// and Mask too. New fields belong at the end.
struct Case {
    const char* What;
    std::string Start;
    std::uint8_t MaxLen;
    std::string Typed;
    std::string Text;  // the result
    std::string Out;   // everything written, in order
    bool Aborted = false;
    std::optional<char> Mask = std::nullopt;
    bool UpCase = false;
    bool ClearFirst = false;
};

class LineEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::StartDoor();
        caller.Open();
        DoorConfig.CarrierCheck = false;
        DoorConfig.AnsiOn = true;
    }
    void TearDown() override { caller.Close(); }

    // Runs one case: all its keys are sent before the editor starts, which then edits the text in
    // place and reads them from the port.
    void Check(const Case& c) {
        // Received() must hold this case's output alone, since cases share one caller.
        caller.Forget();
        caller.Type(c.Typed);
        pc::PString text(c.Start);
        // ClearFirst comes before UpCase here but after it in Case. Both are bool, so a swap would
        // still compile.
        DoorInputLine(text, c.MaxLen, c.ClearFirst, c.UpCase, '.', c.Mask);
        EXPECT_EQ(text.str(), c.Text) << c.What;
        EXPECT_EQ(caller.Received(), c.Out) << c.What;
        EXPECT_EQ(DoorConfig.InputAborted, c.Aborted) << c.What;
        caller.Settle();
        // The editor must take each key sent. One left over would also be read by the next case as
        // its first key.
        EXPECT_EQ(caller.Unread(), 0u) << c.What << ": keys left over";
    }

    // Must stand before the caller, which holds on to it: members are built in this order and
    // destroyed in reverse.
    pc::TestMachine machine;
    doortest::CallerLine caller{machine};
};

TEST_F(LineEditorTest, TypingAndTheEnds) {
    // On Enter the expected output walks to the end of the text by writing what is right of the
    // cursor, then blanks the unused dots. For "overtype after Left", X replaces b at column 1,
    // "c" is written again and 5 - 3 = 2 spaces follow.
    for (const Case& c : std::vector<Case>{
             {"Enter at once", "", 5, Keys({Enter}), "", "....." + L(5) + "     \r\n"},
             {"overtype after Left", "", 5, Keys({"abc", Left, Left, "X", Enter}), "aXc",
              "....." + L(5) + "abc" + L() + L() + "X" + "c" + "  \r\n"},
             {"full field at the end keeps replacing the last", "", 3, Keys({"abcde", Enter}), "abe",
              "..." + L(3) + "abc" + L() + "d" + L() + "e" + "\r\n"},
             {"full field inside replaces", "", 3, Keys({"abc", Home, "XY", Enter}), "XYc",
              "..." + L(3) + "abc" + L(3) + "XY" + "c" + "\r\n"},
             {"start value shown and kept", "ab", 4, Keys({Enter}), "ab", "ab" + std::string("..") + L(2) + "  \r\n"},
             {"start value longer than the field is cut", "abcdef", 4, Keys({Enter}), "abcd", "abcd\r\n"},
             {"clear first", "abc", 3, Keys({"x", Enter}), "x", "..." + L(3) + "x" + "  \r\n", false, std::nullopt,
              false, true},
             {"ESC gives back the start value", "abc", 5, Keys({"d", Left, Backspace, Esc}), "abc",
              "abc.." + L(2) + "d" + L() + L(3) + "abd" + ".." + L(2) + L(3) + "abc" + "  \r\n", true},
             {"upper-casing touches a..z only", "", 5, Keys({"aZ1\x82z", Enter}), "AZ1\x82Z",
              "....." + L(5) + "A" + "Z" + "1" + "\x82" + "Z" + "\r\n", false, std::nullopt, true},
             {"no field: characters are ignored", "", 0, Keys({"abc", Enter}), "", "\r\n"},
             {"extended codes that are not editing keys are characters", "", 3, Keys({PgUp, Enter}), "\xc9",
              "..." + L(3) + "\xc9" + "  \r\n"},
         })
        Check(c);
}

TEST_F(LineEditorTest, EditingKeys) {
    // A removal inside the text redraws and then returns the cursor. In "Backspace inside" it
    // stands at 2 of "abc": two moves back, "ac" and three dots reach column 5, and four moves
    // return to 1. Del starts its redraw one character before the cursor, unless that is at the
    // start, so at the end of "ab" it writes "b." again though nothing goes.
    for (const Case& c : std::vector<Case>{
             {"keys that do nothing", "", 2, Keys({Backspace, Left, Del, Home, End, Right, Up, Down, "\x01", Enter}),
              "", ".." + L(2) + "  \r\n"},
             {"Backspace at the end", "", 4, Keys({"ab", Backspace, Enter}), "a",
              "...." + L(4) + "ab" + L() + "." + L() + "   \r\n"},
             {"7Fh is Backspace too", "", 4, Keys({"ab", "\x7f", Enter}), "a",
              "...." + L(4) + "ab" + L() + "." + L() + "   \r\n"},
             {"Backspace inside redraws the field", "", 5, Keys({"abc", Left, Backspace, Enter}), "ac",
              "....." + L(5) + "abc" + L() + L(2) + "ac" + "..." + L(4) + "c" + "   \r\n"},
             {"Home after the first character", "", 3, Keys({"ab", Left, Home, "X", Enter}), "Xb",
              "..." + L(3) + "ab" + L() + L() + "X" + "b" + " \r\n"},
             {"Del at the start", "", 5, Keys({"abc", Home, Del, Enter}), "bc",
              "....." + L(5) + "abc" + L(3) + "bc." + L(3) + "bc" + "   \r\n"},
             {"Del inside", "", 5, Keys({"abc", Left, Left, Del, Enter}), "ac",
              "....." + L(5) + "abc" + L() + L() + L() + "ac." + L(2) + "c" + "   \r\n"},
             {"Del at the end removes nothing", "", 5, Keys({"ab", Del, Enter}), "ab",
              "....." + L(5) + "ab" + L() + "b." + L() + "   \r\n"},
             {"Right and End walk over the text", "", 5, Keys({"abc", Home, Right, End, Enter}), "abc",
              "....." + L(5) + "abc" + L(3) + "a" + "bc" + "  \r\n"},
         })
        Check(c);
}

// Inline codes in what the caller typed stay text: every echo and redraw
// goes out as it stands, on both sides, with all three expansions on.
TEST_F(LineEditorTest, TypedCodesAreShownAsTyped) {
    const std::string typed = "|14@CLS@";
    // In the second case the cursor stands at 7, before the last "@", so Backspace takes the "S".
    // The 7 characters left and 3 dots fill the field of 10, and four moves return to 6. The third
    // value is 16 bytes long and fills its field, so no dots or blanks appear.
    for (const Case& c : std::vector<Case>{
             {"typed, Home, End", "", 10, Keys({typed, Home, End, Enter}), typed,
              ".........." + L(10) + typed + L(8) + typed + "  \r\n"},
             {"Backspace inside redraws", "", 10, Keys({typed, Left, Backspace, Enter}), "|14@CL@",
              ".........." + L(10) + typed + L() + L(7) + "|14@CL@" + "..." + L(4) + "@" + "   \r\n"},
             {"a start value with codes", "@TOTALSCALLS@|01", 16, Keys({Home, Enter}), "@TOTALSCALLS@|01",
              "@TOTALSCALLS@|01" + L(16) + "@TOTALSCALLS@|01\r\n"},
         }) {
        // Each case ends with a line break, so without a fresh screen and cursor the next field
        // would not start on row 1, which is checked below.
        machine.machine().Screen.ClearWindow();
        machine.machine().Screen.GotoXY(1, 1);
        Check(c);
        EXPECT_EQ(machine.Row(1).substr(0, c.Text.size()), c.Text) << c.What << " on the local screen";
    }
}

TEST_F(LineEditorTest, AMaskHidesEveryCharacterOnBothSides) {
    // In the second case "pwxy" loses its x, then its p, so the redraws show three and then two
    // mask characters. ESC brings back "pw", still masked, and blanks the other 3 columns.
    for (const Case& c : std::vector<Case>{
             {"typed", "", 6, Keys({"Secret", Enter}), "Secret", "......" + L(6) + "******\r\n", false, '*'},
             {"start value, Backspace inside, Del, ESC", "pw", 5, Keys({"xy", Left, Backspace, Home, Del, Esc}), "pw",
              "**..." + L(3) + "**" + L() + L(3) + "***" + ".." + L(2) + L(3) + "**." + L(3) + "**" + "   \r\n", true,
              '*'},
         }) {
        Check(c);
        // The letters of both cases' texts, each once. None of them occurs in a cursor move, so a
        // hit can only be leaked text.
        for (char secret : std::string("Secrtpwxy")) {
            EXPECT_EQ(caller.Received().find(secret), std::string::npos) << c.What << ": '" << secret << "' shown";
            for (int row = 1; row <= 25; ++row)
                EXPECT_EQ(machine.Row(row).find(secret), std::string::npos) << c.What << " on the local screen";
        }
    }
}

}  // namespace
