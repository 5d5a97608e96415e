// The PC-term emulation: bytes in, cells, cursor and replies out; the Wyse 60
// sequences a real host sends (terminfo's wy60 strings through tput) give the
// same screen as the Wyse 60 emulation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/ite/curses_replay.h"
#include "lib/ite/pct.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/vt_harness.h"
#include "base/keycode.h"
#include "lib/ite/wy60.h"

namespace {

using olvtest::Hex;
using olvtest::Tput;

TEST(Pct, EmulateIndexBindsTheFamily)
{
    ASSERT_EQ(TEEmulateIndexToType(4), TE_EMU_PCTERM);
    VtTerm t(TE_EMU_PCTERM);
    EXPECT_EQ(t.te()->emulator, &pctEmulator);
    EXPECT_EQ(t.te()->featureMask, 0x4c5u);
    EXPECT_EQ(t.rows(), 25);
    EXPECT_EQ(TEKeyString(t.te(), KEY_F1), nullptr);
}

// Each capability with a little text after it, fed to both emulations.
TEST(Pct, Wyse60SequencesGiveTheWyse60Screen)
{
    // Steps build on one another. "line five" takes columns 0 to 8, so el at column 9 followed by
    // X leaves "line fiveX"; dl1 on row 8 removes the line that il1 had pushed down from row 7,
    // and "eight" moves back up.
    struct Step {
        std::vector<std::string> cap;
        std::string text;
    } steps[] = {
        {{"clear"}, "top line"},
        {{"cup", "3", "10"}, "at 3,10"},
        {{"cup", "5", "0"}, "line five to be cut"},
        {{"cup", "5", "9"}, ""},
        {{"el"}, "X"},
        {{"cup", "7", "0"}, "seven"},
        {{"cup", "8", "0"}, "eight"},
        {{"cup", "7", "2"}, ""},
        {{"il1"}, "new"},
        {{"cup", "8", "0"}, ""},
        {{"dl1"}, ""},
        {{"cup", "3", "10"}, ""},
        {{"dch1"}, ""},
        {{"cup", "0", "0"}, ""},
        {{"ri"}, "after ri"},
        {{"cup", "12", "4"}, ""},
        {{"rev"}, "reverse"},
        {{"rmso"}, " plain"},
        {{"cuu1"}, "u"},
        {{"cuf1"}, "f"},
        {{"cub1"}, "b"},
        {{"cup", "15", "0"}, "to be erased"},
        {{"cup", "15", "3"}, ""},
        {{"ed"}, "E"},
    };
    std::string stream;
    for (const Step &s : steps) {
        const std::string seq = Tput("wy60", s.cap);
        // A failed tput would leave its text without the command, and both emulations could still
        // agree on that.
        ASSERT_FALSE(seq.empty()) << s.cap[0];
        stream += seq + s.text;
    }
    VtTerm pct(TE_EMU_PCTERM), wy(TE_EMU_WYSE60);
    pct.feed(stream);
    wy.feed(stream);
    int reversed = 0;
    for (int row = 0; row < 24; ++row) {
        EXPECT_EQ(pct.rowText(row), wy.rowText(row)) << row;
        for (int col = 0; col < 80; ++col) {
            EXPECT_EQ(pct.cellAttrs(col, row), wy.cellAttrs(col, row)) << row << "," << col;
            reversed += wy.cellAttrs(col, row).reverse;
        }
    }
    // Seven is the length of "reverse". Without this count the comparison would also pass if both
    // emulations ignored rev.
    EXPECT_EQ(reversed, 7);
    EXPECT_EQ(pct.row(), wy.row());
    EXPECT_EQ(pct.col(), wy.col());
    EXPECT_EQ(pct.rowText(0), "after ri");
}

TEST(Pct, Commands)
{
    // Addresses are sent as value + 0x20. In "ESC = address" row byte 0x10 gives -16, taken as 0,
    // and 0x25 gives column 5, so Q lands there and the cursor ends at 6. In the monitor case the
    // u after ESC A is shown as text, since u must directly follow ESC to end the mode.
    struct Case {
        const char *what;
        std::string input;
        std::string row0;
        std::string reply;
        int row, col;
    } cases[] = {
        {"ESC p stores the print-end character", "a\033pXb", "ab", "", 0, 2},
        {"ESC = address, negative becomes 0", "\033=\x10\x25Q", "     Q", "", 0, 6},
        {"ESC - skips the page byte", "\033-1\"#Z", "", "", 2, 4},
        {"ESC ? cursor", "\033=\"$\033?", "", "\"$\r", 2, 4},
        {"ESC / with the page", "\033/", "", "0  \r", 0, 0},
        {"ESC D answers NUL a", "\033D", "", std::string("\0a", 2), 0, 0},
        {"ESC ] skips text up to CR", "\033]hidden\rv", "v", "", 0, 1},
        {"ESC control byte as a character", "\033\x01" "z", "\x01z", "", 0, 2},
        {"unknown ESC byte dropped", "\033Kx", "x", "", 0, 1},
        {"US: column 0 and new line", "ab\x1f" "c", "ab", "", 1, 1},
        {"monitor mode shows controls until ESC u", "\033U\r\033Au\033uz", "\r\033Auz", "", 0, 5},
        {"ESC F fills with H", "\033F", std::string(80, 'H'), "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VtTerm t(TE_EMU_PCTERM);
        t.feed(c.input);
        std::string row0;
        // Takes the low byte of each cell as stored, since rows here can hold control bytes such
        // as 0x01 or CR.
        for (int col = 0; col < 80; ++col) row0.push_back((char)(TEGetCell(t.te(), col, 0).w0 & 0xff));
        while (!row0.empty() && (row0.back() == ' ' || row0.back() == 0)) row0.pop_back();
        EXPECT_EQ(Hex(row0), Hex(c.row0));
        EXPECT_EQ(Hex(t.takeReplies()), Hex(c.reply));
        EXPECT_EQ(t.row(), c.row);
        EXPECT_EQ(t.col(), c.col);
    }
}

TEST(Pct, Attributes)
{
    // The low bits of the code add up: '<' is 0x3c, 8 + 4, and shows the flags of '8' and '4'
    // together. Blank takes over in '3', 2 + 1, which shows no other flag, yet 0x7f shows them
    // all.
    struct Case {
        std::string code;
        VtCellAttrs attrs;
        bool blank;
    } cases[] = {
        {"4", {false, false, false, true}, false}, {"p", {true, false, false, false}, false},
        {"8", {false, true, false, false}, false}, {"2", {false, false, true, false}, false},
        {"1", {}, true},                           {"0", {}, false},
        {"3", {}, true},
        {"\x7f", {true, true, true, true}, true},  {"<", {false, true, false, true}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Hex(c.code));
        VtTerm t(TE_EMU_PCTERM);
        t.feed("\033G" + c.code + "X");
        EXPECT_EQ(t.cellAttrs(0, 0), c.attrs);
        EXPECT_EQ((TEGetCell(t.te(), 0, 0).w0 & TE_CELL_SPACE) != 0, c.blank);
        EXPECT_EQ(t.te()->attr[1], 0u);
    }
}

TEST(Pct, EmulationSwitch)
{
    // '5' names the emulation already running and still raises emulationChange.
    struct Case {
        char code;
        int type;
    } cases[] = {{'4', TE_EMU_WYSE60}, {'"', TE_EMU_WYSE50}, {'5', TE_EMU_PCTERM}};
    for (const Case &c : cases) {
        VtTerm t(TE_EMU_PCTERM);
        t.feed(std::string("\033v") + c.code);
        EXPECT_EQ(t.te()->settings.emulatorType, c.type) << c.code;
        EXPECT_EQ(wyState(t.te())->emulationChange, 1);
        EXPECT_EQ(t.te()->emulator, &pctEmulator);  // the session binds the change
    }
}

TEST(Pct, EraseRow24OnlyWhereItExists)
{
    VtTerm t(TE_EMU_PCTERM);
    // Row byte '8' is 0x38, row 24, the last of 25; '%' is row 5, where the cursor has to stay
    // after ESC e blanks row 24.
    t.feed("\033=8 last row\033=% \033e");
    EXPECT_EQ(t.rowText(24), "");
    EXPECT_EQ(t.row(), 5);
    // A 24-row screen has no row 24: nothing changes.
    TEResize(t.te(), 24, 80, 1);
    ASSERT_EQ(t.rows(), 24);
    // Row byte '7' is 0x37, row 23, the bottom row here. It must not be erased in place of the
    // absent row 24.
    t.feed("\033=7 kept\033e");
    EXPECT_EQ(t.rowText(23), "kept");
}

TEST(Pct, CharacterModeAndColour)
{
    VtTerm t(TE_EMU_PCTERM);
    t.feed("\033$a\033%a");
    EXPECT_NE(TEGetCell(t.te(), 0, 0).w0 & TE_CELL_CHARSET, 0u);
    EXPECT_EQ(TEGetCell(t.te(), 1, 0).w0 & TE_CELL_CHARSET, 0u);
    // The literal is split because c is a hex digit and would become part of \x1e.
    t.feed("\033 h\x1e" "c");
    // Bits 24 to 27 hold the colour: 0x1e & 0xf is 14.
    EXPECT_EQ((TEGetCell(t.te(), 2, 0).w0 >> 24) & 0xf, 14u);
}

}  // namespace
