// A UTF-8 caller seen by a real terminal emulator (pyte, the Python one): an
// ANSI screen with box drawing, blocks, accents and the pictures of 01h-1Fh
// goes once through the door's local ANSI emulator (the sysop's screen, code
// page 437 cells) and once through the UTF-8 filter into the emulator; every
// cell must show the same glyph on both.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "door/output/emulator.h"
#include "gate/program.h"
#include "pc/cp437.h"
#include "pc/host/utf8_line.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "support/files.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// The screen the caller's emulator ends with, one line of 80 cells per row.
const char* const PyteScript = R"(
import sys, pyte
screen = pyte.Screen(80, 25)
stream = pyte.ByteStream(screen)
stream.feed(open(sys.argv[1], 'rb').read())
with open(sys.argv[2], 'w', encoding='utf-8') as out:
    for y in range(25):
        out.write(''.join(screen.buffer[y][x].data for x in range(80)) + '\n')
)";

std::string AnsiScreen() {
    std::string s = "\x1b[2J\x1b[1;1H\x1b[0;1;33m\xc9";
    s += std::string(78, '\xcd') + "\xbb";
    s += "\x1b[2;1H\xba\x1b[0;36m \xb0\xb1\xb2\xdb\xdc\xdf \x81\x82\x84\x94\x9a\xe1 "
         "\xda\xc4\xbf\xc0\xd9\xc3\xb4\xc5\x1b[2;80H\x1b[1;33m\xba";
    // Every byte that is text to both sides, 64 to a row from row 4 on: the
    // terminal controls (NUL, BEL, BS, TAB, LF, FF, CR, ESC) are left out.
    int row = 4, col = 0;
    for (int b = 1; b < 256; ++b) {
        if (b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x1B) continue;
        if (col == 0) s += "\x1b[" + std::to_string(row) + ";3H\x1b[0;3" + std::to_string(row % 8) + "m";
        s.push_back(static_cast<char>(b));
        if (++col == 64) {
            col = 0;
            ++row;
        }
    }
    s += "\x1b[12;1H\x1b[0m\xc8" + std::string(78, '\xcd') + "\xbc\r\n";
    return s;
}

TEST(Utf8Terminal, ARealTerminalEmulatorShowsTheSysopsGlyphs) {
    const std::string ansi = AnsiScreen();

    pc::TestMachine tm;
    gate::StartUp();
    for (char c : ansi) door::EmulatorPutByte(static_cast<std::uint8_t>(c));

    std::vector<std::uint8_t> utf8;
    pc::Cp437ToTerminalUtf8(std::span(reinterpret_cast<const std::uint8_t*>(ansi.data()), ansi.size()), utf8);
    testsupport::TempDir tmp("utf8term");
    WriteFile(tmp / "caller.bin", std::string(utf8.begin(), utf8.end()));
    WriteFile(tmp / "screen.py", PyteScript);
    std::string cmd = "/usr/bin/python3 '" + (tmp / "screen.py").string() + "' '" + (tmp / "caller.bin").string() +
                      "' '" + (tmp / "caller.txt").string() + "' 2> '" + (tmp / "err.txt").string() + "'";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(tmp / "err.txt");

    std::istringstream caller(ReadFile(tmp / "caller.txt"));
    std::string line;
    for (int row = 1; row <= 25 && std::getline(caller, line); ++row) {
        std::string sysop;
        for (int col = 1; col <= 80; ++col) {
            std::uint8_t ch = tm.machine().Screen.At(col, row).Ch;
            pc::AppendUtf8(sysop, ch == 0 ? U' ' : pc::Cp437ToUnicode(ch));
        }
        EXPECT_EQ(line, sysop) << "row " << row;
    }
    // The comparison covered the rows drawn: the glyph rows are not blank.
    EXPECT_NE(ReadFile(tmp / "caller.txt").find("\u263A\u263B\u2665\u2666"), std::string::npos);
}

}  // namespace
