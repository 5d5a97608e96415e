// The Wyse 60 and ADM/TeleVideo/Wyse 50/Viewpoint families: bytes in,
// cells, cursor, attributes and replies out; the sequences real hosts send
// (terminfo's own strings through tput), curses programs recorded under each
// entry at run time, and the key strings terminfo names.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/keycode.h"
#include "lib/ite/curses_replay.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/vt_harness.h"
#include "lib/ite/wy60.h"
#include "support/subprocess.h"

namespace {

using olvtest::ByteCase;
using olvtest::CheckByteCases;
using olvtest::CheckCurses;
using olvtest::CursesRun;
using olvtest::Hex;
using olvtest::Tput;

// ---- the emulation table ----

struct Binding {
    int emulate;
    int type;
    const TEEmulator *family;
    uint32_t bit;
    uint32_t mask;
    int rows;
};

TEST(WyseTable, EmulateIndexesBindTheFamilies)
{
    // The columns are emulate index, type, emulator, variant bit, feature mask and rows. The seven
    // admEmulator variants share one emulator and are told apart by their bit; the wycol mask is
    // the common 0xa plus 0x1400.
    const Binding cases[] = {
        {18, TE_EMU_WYSE60, &wy60Emulator, 0x1, 0x6, 24},  {19, TE_EMU_WYSE60_25, &wy60Emulator, 0x2, 0x5, 25},
        {17, TE_EMU_WYSE50, &admEmulator, 0x10, 0xa, 24},  {0, TE_EMU_ADM1, &admEmulator, 0x1, 0xa, 24},
        {7, TE_EMU_TVI912, &admEmulator, 0x2, 0xa, 24},    {8, TE_EMU_TVI925, &admEmulator, 0x4, 0xa, 24},
        {9, TE_EMU_TVI950, &admEmulator, 0x8, 0xa, 24},    {28, TE_EMU_ADDSVP, &admEmulator, 0x20, 0xa, 24},
        {29, TE_EMU_WYCOL, &admEmulator, 0x40, 0x140a, 24},
    };
    for (const Binding &b : cases) {
        SCOPED_TRACE(b.emulate);
        EXPECT_EQ(TEEmulateIndexToType(b.emulate), b.type);
        VtTerm t(TEEmulateIndexToType(b.emulate));
        // The family is compared by address: the terminal must point at the shared emulator object
        // itself.
        EXPECT_EQ(t.te()->emulator, b.family);
        EXPECT_EQ(t.te()->variantBit, b.bit);
        EXPECT_EQ(t.te()->featureMask, b.mask);
        EXPECT_EQ(t.rows(), b.rows);
        // A reset without a name keeps the bound variant.
        EXPECT_EQ(TESelectVariant(t.te(), nullptr), 0);
        EXPECT_EQ(t.te()->variantBit, b.bit);
    }
}

// ---- exact bytes ----

TEST(WyseBytes, RepliesAndCursor)
{
    // cup counts from 0, so this moves to row 4, column 9. An empty answer would leave the cases
    // below starting from home, hence the assertion.
    const std::string cup49 = Tput("wy60", {"cup", "4", "9"});
    ASSERT_FALSE(cup49.empty());
    const std::string vpCup = Tput("viewpoint", {"cup", "0", "8"});
    ASSERT_EQ(vpCup, "\033Y (");
    // Each case gives a name, a type, setup bytes, the input, the expected reply, and the expected
    // row and column, with -1 where only the reply matters. Positions travel as one byte, value
    // plus 32: row 4 and column 9 come back as 0x24 0x29, and "70" after ESC = means row 55 - 32 =
    // 23, column 48 - 32 = 16. In "ESC - row reduced" the byte 0x4a gives 42, which must end up as
    // row 10.
    const ByteCase cases[] = {
        {"ESC space wyse60", TE_EMU_WYSE60, "", "\033 ", "60\r", -1, -1},
        {"ESC space wyse50", TE_EMU_WYSE50, "", "\033 ", "50\r", -1, -1},
        {"ESC space tvi925 as wyse50", TE_EMU_TVI925, "\033~@", "\033 ", "50\r", -1, -1},
        {"ESC space adm1", TE_EMU_ADM1, "", "\033 ", "", -1, -1},
        {"ESC space tvi925", TE_EMU_TVI925, "", "\033 ", "", -1, -1},
        {"ESC / after cup", TE_EMU_WYSE60, cup49, "\033/", "0\x24\x29\r", 4, 9},
        {"ESC ? after cup", TE_EMU_WYSE60, cup49, "\033?", "\x24\x29\r", 4, 9},
        {"ESC a decimal", TE_EMU_WYSE60, "", "\033a5R10C", "", 4, 9},
        {"ESC a with spaces", TE_EMU_WYSE60, "", "\033a 5R 10C", "", 4, 9},
        {"ESC = space space", TE_EMU_WYSE60, cup49, "\033=  ", "", 0, 0},
        {"ESC = 7 0", TE_EMU_WYSE60, "", "\033=70", "", 23, 16},
        {"viewpoint cup", TE_EMU_ADDSVP, "", vpCup, "", 0, 8},
        {"ESC M", TE_EMU_WYSE60, "Q\033{", "\033M", "Q", 0, 0},
        // Negative positions become 0.
        {"ESC - below 32", TE_EMU_WYSE60, cup49, std::string("\033-0\x05\x03"), "", 0, 0},
        {"ESC - row reduced", TE_EMU_WYSE60, "", "\033-0\x4a\x25", "", 10, 5},
        // Digits saturate, the column stops at the last one.
        {"ESC a unbounded", TE_EMU_WYSE60, "", "\033a99999999999999R99999999999C", "", 23, 79},
        {"ESC a zero", TE_EMU_WYSE60, cup49, "\033a0R0C", "", 0, 0},
        {"ESC ] column", TE_EMU_TVI925, cup49, "\033]*", "", 4, 10},
        {"ESC { home", TE_EMU_WYSE60, cup49, "\033{", "", 0, 0},
        {"US", TE_EMU_WYSE60, cup49, "\x1f", "", 5, 0},
        {"left wraps", TE_EMU_WYSE60, "", "\b", "", 23, 79},
        {"up wraps", TE_EMU_WYSE60, "", "\v", "", 23, 0},
        {"right wraps", TE_EMU_WYSE60, "\033=!o", "\f", "", 2, 0},
        {"down wraps", TE_EMU_WYSE60, "\033=7 ", "\x16", "", 0, 0},
        {"tab", TE_EMU_WYSE60, "", "\t\t", "", 0, 16},
        {"back-tab", TE_EMU_WYSE60, "\033=!$", "\033I\033I", "", 0, 72},
        {"addsvp ACK right", TE_EMU_ADDSVP, "", "\x06", "", 0, 1},
        {"addsvp SUB up", TE_EMU_ADDSVP, "\033Y# ", "\x1a", "", 2, 0},
        {"adm1 HT homes", TE_EMU_ADM1, cup49, "\t", "", 0, 0},
        // An attribute cell at the last column leaves the cursor there.
        {"attribute at the last column", TE_EMU_TVI925, "\033= o", "\033G4", "", 0, 79},
    };
    CheckByteCases(cases);
}

TEST(WyseBytes, ViewpointAddressIsEraseElsewhere)
{
    // The Viewpoint sends ESC Y, then a space for row 0 and "(" for column 40 - 32 = 8. The three
    // types below must take ESC Y as a complete command instead.
    const std::string vpCup = Tput("viewpoint", {"cup", "0", "8"});
    for (int type : {TE_EMU_TVI925, TE_EMU_WYSE50, TE_EMU_ADM1}) {
        VtTerm t(type);
        // Puts text on rows 0 and 1, then returns home, so the checks can see that the erase runs
        // from the cursor past the end of its row.
        t.feed("\033=  abcdef\033=!!ghij\033=  ");
        t.feed(vpCup);
        // The operand bytes after ESC Y are plain text there.
        EXPECT_EQ(t.rowText(0), " (") << type;
        EXPECT_EQ(t.rowText(1), "") << type;
        // The two operand bytes were printed in columns 0 and 1, so the next character belongs in
        // column 2.
        t.feed("X");
        EXPECT_EQ(t.rowText(0), " (X") << type;
    }
}

TEST(WyseBytes, EmbeddedAttributeCell)
{
    VtTerm t(TE_EMU_TVI925);
    // "%" is column 37 - 32 = 5. On this type the attribute takes up a screen cell, so it is
    // stored in column 5 and the cursor moves on to 6.
    t.feed("\033= %\033G4");
    const TECell cell = TEGetCell(t.te(), 5, 0);
    EXPECT_EQ(cell.w0 & (TE_CELL_FIELD_ATTR | TE_CELL_PROTECTED), TE_CELL_FIELD_ATTR | TE_CELL_PROTECTED);
    EXPECT_EQ(t.col(), 6);
    // The current writing attribute stays plain: the text that follows is reverse because it lies
    // in the run of the attribute cell, not because it was written so.
    EXPECT_EQ(t.te()->attr[0] & WY_ATTR_BITS, 0u);
    // "rev" fills columns 6 to 8, the second attribute cell takes 9 and ends the run, and "x"
    // lands in 10.
    t.feed("rev\033G0x");
    for (int c = 6; c < 9; ++c) EXPECT_TRUE(t.cellAttrs(c, 0).reverse) << c;
    EXPECT_FALSE(t.cellAttrs(10, 0).reverse);
    EXPECT_FALSE(t.cellAttrs(4, 0).reverse);
    // Attribute cells read as blanks: five unwritten cells and the one in column 5 make the six
    // leading spaces.
    EXPECT_EQ(t.rowText(0), "      rev x");
    // The run ends at the row's end, but at the screen's end on a Wyse 50.
    VtTerm r(TE_EMU_TVI925);
    // "o" is column 111 - 32 = 79, so the attribute sits in the last cell of row 0 and row 1 shows
    // whether its run crosses the row end.
    r.feed("\033= o\033G4");
    EXPECT_FALSE(r.cellAttrs(0, 1).reverse);
    VtTerm w(TE_EMU_WYSE50);
    w.feed("\033= o\033G4");
    EXPECT_TRUE(w.cellAttrs(0, 1).reverse);
    EXPECT_TRUE(w.cellAttrs(79, 22).reverse);
}

TEST(WyseBytes, ReplacingAnAttributeCellAtTheFirstCell)
{
    VtTerm t(TE_EMU_TVI925);
    // The attribute cell is in column 0 and "abc" in 1 to 3; 0x1e homes the cursor so that "x"
    // overwrites the attribute. Its run must then be recomputed, or "abc" would stay reverse.
    t.feed("\033G4abc\x1e" "x");
    EXPECT_EQ(TEGetCell(t.te(), 0, 0).w0 & TE_CELL_FIELD_ATTR, 0u);
    EXPECT_FALSE(t.cellAttrs(0, 0).reverse);
    // The plain attribute before it runs on over the old run.
    EXPECT_FALSE(t.cellAttrs(1, 0).reverse);
    EXPECT_EQ(t.rowText(0), "xabc");
}

TEST(WyseBytes, SendPage)
{
    VtTerm t(TE_EMU_WYSE60);
    t.feed("AB\033=!!C");
    // Drops anything sent during setup, so that the comparison below sees the page alone.
    t.takeReplies();
    t.feed("\033s");
    std::string want;
    // Every row is sent at its full 80 columns, trailing blanks included, and closed by 0x1f, the
    // last one too; a single CR ends the page.
    for (int r = 0; r < 24; ++r) {
        std::string row(80, ' ');
        if (r == 0) row.replace(0, 2, "AB");
        if (r == 1) row[1] = 'C';
        want += row + "\x1f";
    }
    want += "\r";
    EXPECT_EQ(t.takeReplies(), want);
    // The setup left the cursor on row 1 after the "C", so sending the page must have moved it
    // home.
    EXPECT_EQ(t.row(), 0);
    EXPECT_EQ(t.col(), 0);
}

TEST(WyseBytes, SendLineWithProtection)
{
    VtTerm t(TE_EMU_WYSE60);
    // "ab" unprotected, "PQ" written protected, then "cd"; protect mode on.
    t.feed("ab\033)PQ\033(cd\033&");
    // The row holds "ab" in columns 0 and 1, "PQ" in 2 and 3, "cd" in 4 and 5. The cursor goes to
    // column 5 because the line is sent up to and including the cursor's cell.
    t.feed("\033=  \033= %");
    t.takeReplies();
    t.feed("\0334");  // unprotected cells only: FS where the protected run starts
    // The literal is split because "\x1ccd" would be read as one hex escape, as c and d are hex
    // digits.
    EXPECT_EQ(Hex(t.takeReplies()), Hex("ab\x1c" "cd\r"));
    // The cursor is placed again so that this send ends at the same cell, wherever the first one
    // left it.
    t.feed("\033= %\0336");  // every cell, protection changes marked
    EXPECT_EQ(Hex(t.takeReplies()), Hex("ab\033)PQ\033(cd\r"));
}

TEST(WyseBytes, ProtectedCellsAreSkipped)
{
    VtTerm t(TE_EMU_WYSE60);
    // The cursor is already home when ESC & turns protection on, so the command itself has to move
    // it off the protected cell.
    t.feed("\033)PPP\033(\033{\033&");
    EXPECT_EQ(t.col(), 3);  // home is protected: the next unprotected cell
    t.feed("x");
    EXPECT_EQ(t.rowText(0), "PPPx");
    // With every cell protected nothing is written and the cursor goes home.
    VtTerm full(TE_EMU_WYSE60);
    // ESC , leaves blank protected cells everywhere. The search for a free cell must still end,
    // since there is none to find.
    full.feed("\033,\033&");
    EXPECT_EQ(full.row(), 0);
    EXPECT_EQ(full.col(), 0);
    full.feed("x");
    EXPECT_EQ(full.rowText(0), "");
}

TEST(WyseBytes, SkipProtectedDirections)
{
    VtTerm t(TE_EMU_WYSE60);
    t.feed("\033=  ab\033)PQ\033(cd");
    CharTE *te = t.te();
    // The flag is set directly because ESC & would also move the cursor, and each call below needs
    // a known starting cell.
    te->protectMode = 1;
    TECursorGoto(te, 0, 2);
    // Direction 1 goes forward: from "P" in column 2 it passes "PQ" and stops on "c" in column 4.
    EXPECT_EQ(TESkipProtected(te, 1), 1);
    EXPECT_EQ(te->cursorCol, 4);
    TECursorGoto(te, 0, 3);
    // Direction 0 goes backward: from "Q" in column 3 it stops on "b" in column 1.
    EXPECT_EQ(TESkipProtected(te, 0), 1);
    EXPECT_EQ(te->cursorCol, 1);
    TECursorGoto(te, 0, 0);
    // Direction 2 looks for a protected cell instead: from "a" in column 0 it stops on "P" in
    // column 2.
    EXPECT_EQ(TESkipProtected(te, 2), 1);
    EXPECT_EQ(te->cursorCol, 2);
    // Backward from the first cell wraps to the last row.
    t.feed("\033= \"");
    TECursorGoto(te, 0, 2);
    TESkipProtected(te, 0);
    EXPECT_EQ(te->cursorCol, 1);
}

TEST(WyseBytes, Wyse6025SkipsStatusText)
{
    VtTerm t(TE_EMU_WYSE60_25);
    t.feed("keep");
    // The text up to CR has to be consumed even though this type shows no status line; otherwise
    // it would be printed after "keep".
    t.feed("\033Fx\r");
    t.feed("\033f(host message\r\033z0label\r");
    EXPECT_EQ(t.rowText(0), "keep");
    for (int r = 1; r < 25; ++r) EXPECT_EQ(t.rowText(r), "") << r;
    EXPECT_EQ(t.te()->vstatus, 0);
    // Shows that the cursor didn't move and that the parser is back to plain text after the last
    // CR.
    t.feed("!");
    EXPECT_EQ(t.rowText(0), "keep!");
}

TEST(WyseBytes, LabelsAndHostMessages)
{
    VtTerm t(TE_EMU_WYSE60);
    t.feed("main");
    // Label 7 (the byte "?") at column 70, nine characters at most; the
    // rest of the text up to CR is dropped.
    t.feed("\033z?ABCDEFGHIJKL\r");
    ASSERT_EQ(t.te()->vstatus, 1);
    // The status line is read as the row just below the main screen, at index vlines.
    const int status = t.te()->vlines;
    EXPECT_EQ(t.rowText(status), std::string(70, ' ') + "ABCDEFGHI");
    // "7" addresses the same label as "?". The shorter text must also blank what is left of the
    // nine old characters.
    t.feed("\033z7xyz\r");
    EXPECT_EQ(t.rowText(status), std::string(70, ' ') + "xyz");
    t.feed("\033z0one\r");
    // Only the start of the row is compared, because label 7 still stands at column 70.
    EXPECT_EQ(t.rowText(status).substr(0, 3), "one");
    // Writing labels must not disturb the main cursor, which is still behind "main".
    EXPECT_EQ(t.row(), 0);
    EXPECT_EQ(t.col(), 4);
    t.feed("!");
    EXPECT_EQ(t.rowText(0), "main!");
    // A host message replaces the whole status line, so both labels disappear.
    t.feed("\033f(a host message\r");
    EXPECT_EQ(t.rowText(status), "a host message");
}

TEST(WyseBytes, ProgrammableStrings)
{
    VtTerm t(TE_EMU_WYSE60);
    std::string text(70, 'k');
    // "@" selects slot 0. A string holds 63 characters; the other 7 are dropped but still read up
    // to 0x7f, so only "after" reaches the screen.
    t.feed("\033z@" + text + "\x7f" "after");
    ASSERT_NE(t.te()->progStrings[0], nullptr);
    EXPECT_EQ(std::string(t.te()->progStrings[0]), std::string(63, 'k'));
    EXPECT_EQ(t.rowText(0), "after");
    // ESC Z followed by 1 also stores a string, and "+" puts it in slot 41.
    t.feed("\033Z1+plus\x7f");
    ASSERT_NE(t.te()->progStrings[41], nullptr);
    EXPECT_EQ(std::string(t.te()->progStrings[41]), "plus");
    t.feed("\033z`low\x7f");
    // The backquote is 0x60, so its slot is 0x60 - 0x4c = 20.
    ASSERT_NE(t.te()->progStrings[0x60 - 0x4c], nullptr);
    // ESC c U discards stored strings, which leaves a null pointer in the slot, not an empty
    // string.
    t.feed("\033cU");
    EXPECT_EQ(t.te()->progStrings[0], nullptr);
}

TEST(WyseBytes, ExtendedCommands)
{
    VtTerm t(TE_EMU_WYSE60);
    // Corners past the screen are kept on it.
    t.feed("\033cG\xff\xff");
    // 0xff would mean row and column 255 - 32 = 223, so the box is cut to the screen: its corners
    // are in the first and last cells, with lines between them.
    EXPECT_EQ(t.cellChar(0, 0), 0x250cu);
    EXPECT_EQ(t.cellChar(79, 23), 0x2518u);
    EXPECT_EQ(t.cellChar(40, 0), 0x2500u);
    EXPECT_EQ(t.cellChar(0, 12), 0x2502u);
    // Drawing the box leaves the cursor at its starting corner.
    EXPECT_EQ(t.row(), 0);
    EXPECT_EQ(t.col(), 0);
    // "%%" moves to row 5, column 5, and ESC c F fills from there to the clamped corner with "x".
    // Cells left of column 5 keep their content, the border included.
    t.feed("\033=%%\033cF\xff\xffx");
    EXPECT_EQ(t.cellChar(79, 23), (uint32_t)'x');
    EXPECT_EQ(t.cellChar(5, 5), (uint32_t)'x');
    EXPECT_EQ(t.cellChar(4, 5), (uint32_t)' ');
    EXPECT_EQ(t.cellChar(0, 5), 0x2502u);
    // Slots outside 0-3 and @-C are ignored; line graphics through slot 1.
    t.feed("\033c?9\033cBZ\033cCZ\033=((\033cEZ\033cDl");
    // "((" is row 8, column 8. After ESC c E the "Z" prints as a line corner; after ESC c D the
    // "l" prints as itself.
    EXPECT_EQ(t.cellChar(8, 8), 0x250cu);
    EXPECT_EQ(t.cellChar(9, 8), (uint32_t)'l');
}

TEST(WyseBytes, LockedRows)
{
    VtTerm t(TE_EMU_TVI925);
    // ESC ! 1 locks the cursor's row, and text sent to it is dropped.
    t.feed("\033!1abc");
    EXPECT_EQ(t.rowText(0), "");
    t.feed("\033Y");  // erases and clears keep the lock
    t.feed("abc");
    EXPECT_EQ(t.rowText(0), "");
    t.feed("\033*abc\x1a" "abc");
    EXPECT_EQ(t.rowText(0), "");
    // ESC ! 2 unlocks the row. The text starts in column 0, so the characters dropped before it
    // didn't advance the cursor.
    t.feed("\033!2abc");
    EXPECT_EQ(t.rowText(0), "abc");
    // wycol moves past locked rows, one pass at most when all are locked.
    VtTerm c(TE_EMU_WYCOL);
    // Visits each row by its address byte, 32 + r, and locks it, until no row is left to move to.
    for (int r = 0; r < 24; ++r) c.feed(std::string("\033=") + (char)(32 + r) + " \033!1");
    EXPECT_EQ(c.row(), 23);
    // The cursor stayed on row 23, so this unlocks that row and "x" can be written there.
    c.feed("\033!2x");
    EXPECT_EQ(c.rowText(23), "x");
}

TEST(WyseBytes, InsertModeCommands)
{
    struct Case {
        int type;
        const char *seq;
        int insert;
    } cases[] = {
        {TE_EMU_TVI925, "\033q", 1}, {TE_EMU_TVI925, "\033q\033r", 0}, {TE_EMU_TVI950, "\033q", 1},
        {TE_EMU_TVI950, "\033q\033r", 0}, {TE_EMU_WYSE50, "\033q", 1}, {TE_EMU_WYCOL, "\033q", 0},
    };
    for (const Case &c : cases) {
        // A new terminal for each case keeps insert mode from carrying over from the one before.
        VtTerm t(c.type);
        t.feed(c.seq);
        EXPECT_EQ(t.te()->insertMode, c.insert) << c.type << " " << Hex(c.seq);
    }
    VtTerm t(TE_EMU_TVI950);
    // With insert mode on, "X" at column 0 pushes "abc" right instead of replacing the "a".
    t.feed("abc\r\033qX");
    EXPECT_EQ(t.rowText(0), "Xabc");
}

TEST(WyseBytes, AttributesAndClears)
{
    VtTerm t(TE_EMU_WYSE60);
    // Here ESC G takes up no cell, unlike on the TeleVideo 925 above, so r, u, d and n stand in
    // columns 0 to 3.
    t.feed("\033G4r\033G8u\033Gpd\033G0n");
    EXPECT_TRUE(t.cellAttrs(0, 0).reverse);
    EXPECT_TRUE(t.cellAttrs(1, 0).underline);
    EXPECT_TRUE(t.cellAttrs(2, 0).bold);  // dim is the class bit the browser shows
    EXPECT_EQ(t.cellAttrs(3, 0), VtCellAttrs{});
    t.feed("\033.*");
    EXPECT_EQ(t.rowText(5), std::string(80, '*'));
    // The fill character of ESC . applies to that one command; later erases must still produce
    // blanks.
    EXPECT_EQ(t.te()->fillChar, ' ');
    t.feed("\033+");
    EXPECT_EQ(t.rowText(5), "");
    // Clear unprotected keeps the protected cells.
    t.feed("\033)PP\033(ab\033&\033;");
    EXPECT_EQ(t.rowText(0), "PP");
    // The clear leaves the cursor on the first unprotected cell, which is column 2 behind "PP".
    EXPECT_EQ(t.col(), 2);
}

TEST(WyseBytes, TransparentAndControllerPrint)
{
    struct Case {
        const char *what;
        int type;
        std::string input;
        std::string printed;
        std::string shown;
    } cases[] = {
        {"CAN: controller print, ended by DC4", TE_EMU_WYSE60, "A\x18pr\033Gint\x14" "B", "pr\033Gint", "AB"},
        {"DC2: transparent print, shown too", TE_EMU_WYSE60, "A\x12pr\x14" "B", "pr", "AprB"},
        {"ESC ` ended by ESC a", TE_EMU_TVI950, "A\033`pr\033a" "B", "pr", "AB"},
        {"ESC @ ended by ESC A", TE_EMU_TVI925, "A\033@pr\033A" "B", "pr", "AprB"},
        {"adm1 ESC A ended by ESC B", TE_EMU_ADM1, "A\033Apr\033B" "B", "pr", "AB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the terminal, so it is destroyed after it and the folder outlives the
        // terminal that prints into it.
        olvtest::TempDir dir;
        VtTerm t(c.type);
        // The print destination is filled in by hand so that the job goes to a file in the
        // temporary folder.
        TEPrintDest &d = t.te()->printDest[0];
        d.type = 1;
        d.openFlags = 0x2;
        snprintf(t.te()->settings.captureFolder, sizeof t.te()->settings.captureFolder, "%s", dir.path.c_str());
        d.fileName = strdup("print.bin");
        t.feed(c.input);
        EXPECT_EQ(d.state, 0);  // the end of the job closed the file
        // The file holds neither the start nor the end sequence. In the first case ESC G inside
        // the job is passed on as data and not carried out.
        EXPECT_EQ(Hex(olvtest::ReadFile(dir / "print.bin")), Hex(c.printed));
        // "B" follows the end sequence, so seeing it proves that normal display has resumed. The
        // middle part shows only where the mode also copies to the screen.
        EXPECT_EQ(t.rowText(0), c.shown);
    }
}

TEST(WyseBytes, WycolColours)
{
    VtTerm t(TE_EMU_WYCOL);
    // The attribute takes column 0 and "ab" goes to 1 and 2. The colour is kept in the top byte of
    // w0, beside the attribute bits.
    t.feed("\033G5ab");
    const TECell cell = TEGetCell(t.te(), 0, 0);
    EXPECT_EQ(cell.w0 & 0xff000000u, 0x0bu << 24);
    EXPECT_TRUE(cell.w0 & WY_ATTR_REVERSE);
    // The attribute stays current in wycol and its run reaches the text.
    EXPECT_EQ(TEGetCell(t.te(), 1, 0).w0 & 0xff000000u, 0x0bu << 24);
    EXPECT_TRUE(t.cellAttrs(2, 0).reverse);
    // The new attribute takes column 3, so "c" is in column 4 and must have both the new colour
    // and no reverse.
    t.feed("\033G9c");
    EXPECT_EQ(TEGetCell(t.te(), 4, 0).w0 & 0xff000000u, 0x09u << 24);
    EXPECT_FALSE(t.cellAttrs(4, 0).reverse);
}

TEST(WyseBytes, ViewpointControls)
{
    VtTerm t(TE_EMU_ADDSVP);
    // SO and SI take up no cell: "abc" is in columns 0 to 2, "def" in 3 to 5 and "g" in 6.
    t.feed("abc\x0e" "def\x0f" "g");
    EXPECT_FALSE(t.cellAttrs(0, 0).reverse);
    EXPECT_TRUE(t.cellAttrs(3, 0).reverse);  // SO: write-protect on, shown reverse
    EXPECT_FALSE(t.cellAttrs(6, 0).reverse);
    t.feed("\x0c");  // FF clears
    EXPECT_EQ(t.rowText(0), "");
    EXPECT_EQ(t.row(), 0);
    EXPECT_EQ(t.col(), 0);
}

TEST(WyseBytes, RowsColumnsAndPages)
{
    VtTerm t(TE_EMU_WYSE60);
    t.feed("\033e)");
    EXPECT_EQ(t.rows(), 25);
    t.feed("\033e(");
    EXPECT_EQ(t.rows(), 24);
    t.feed("\033`;");
    EXPECT_EQ(t.cols(), 132);
    // Returns to 80 columns, so the page checks below run at the usual width.
    t.feed("\033`:");
    EXPECT_EQ(t.cols(), 80);
    // Each page has its own cursor: "page1" starts in column 0 although the cursor of page 0 had
    // moved to column 5.
    t.feed("page0\033w1page1");
    EXPECT_EQ(t.te()->currentPage, 1);
    EXPECT_EQ(t.rowText(0), "page1");
    t.feed("\033w0");
    EXPECT_EQ(t.rowText(0), "page0");
    // ESC - shows page 1 and addresses its cursor.
    t.feed("\033-1\x21\x22");
    EXPECT_EQ(t.te()->currentPage, 1);
    // The bytes 0x21 and 0x22, less 32, are row 1 and column 2.
    EXPECT_EQ(t.row(), 1);
    EXPECT_EQ(t.col(), 2);
    t.feed("\033J");
    EXPECT_EQ(t.te()->currentPage, 0);
}
}  // namespace

namespace {

// ---- curses programs under the real terminfo entries ----

class CursesReplay : public ::testing::TestWithParam<CursesRun> {};

TEST_P(CursesReplay, ScreenMatchesWhatCursesDrew)
{
    CheckCurses(GetParam());
}

// The wy60 entry runs twice, differing only in the padding flag.
INSTANTIATE_TEST_SUITE_P(
    Entries, CursesReplay,
    ::testing::Values(CursesRun{"wy60", TE_EMU_WYSE60, 24, true, false, true}, CursesRun{"wy60", TE_EMU_WYSE60, 24, true, true, true},
                      CursesRun{"wy60-25", TE_EMU_WYSE60_25, 25, true, false},
                      CursesRun{"wy50", TE_EMU_WYSE50, 24, true, false, true}, CursesRun{"adm1", TE_EMU_ADM1, 24, true, false},
                      CursesRun{"tvi912", TE_EMU_TVI912, 24, false, false},
                      CursesRun{"tvi925", TE_EMU_TVI925, 24, false, false},
                      CursesRun{"tvi950", TE_EMU_TVI950, 24, false, false},
                      CursesRun{"viewpoint", TE_EMU_ADDSVP, 24, true, false}),
    [](const ::testing::TestParamInfo<CursesRun> &i) {
        // Test names may hold only letters, digits and underscores and must be unique: "wy60-25"
        // becomes "wy60_25", and the suffix separates the two wy60 runs.
        std::string n = i.param.term;
        for (char &c : n)
            if (c == '-') c = '_';
        return n + (i.param.padding ? "_padded" : "");
    });

// ---- key strings against terminfo ----

TEST(WyseKeys, KeyStringsAreTerminfos)
{
    struct Entry {
        const char *term;
        int type;
    } entries[] = {{"wy60", TE_EMU_WYSE60}, {"wy50", TE_EMU_WYSE50},   {"tvi912", TE_EMU_TVI912},
                   {"tvi925", TE_EMU_TVI925}, {"tvi950", TE_EMU_TVI950}, {"viewpoint", TE_EMU_ADDSVP}};
    struct Cap {
        std::string name;
        int key;
    };
    std::vector<Cap> caps;
    // Relies on the function key codes being consecutive: kf16 is looked up as KEY_F1 + 15.
    for (int i = 1; i <= 16; ++i) caps.push_back({"kf" + std::to_string(i), KEY_F1 + i - 1});
    const Cap others[] = {{"kcuu1", KEY_UP},   {"kcud1", KEY_DOWN},      {"kcuf1", KEY_RIGHT}, {"kcub1", KEY_LEFT},
                          {"khome", KEY_HOME}, {"kbs", KEY_BACKSPACE},   {"knp", KEY_PGDN},    {"kpp", KEY_PGUP},
                          {"kcbt", KEY_S_TAB}, {"kent", KEY_C_ENTER}};
    caps.insert(caps.end(), std::begin(others), std::end(others));
    int compared = 0;
    for (const Entry &e : entries) {
        VtTerm t(e.type);
        for (const Cap &c : caps) {
            const std::string want = Tput(e.term, {c.name});
            // An empty answer means that terminfo names no such key for this terminal, so there is
            // nothing to compare.
            if (want.empty()) continue;
            const char *ours = TEKeyString(t.te(), c.key);
            // A null string counts as empty, so a key that terminfo names and the emulator lacks
            // is reported as a mismatch instead of crashing the test.
            EXPECT_EQ(Hex(ours ? ours : ""), Hex(want)) << e.term << " " << c.name;
            ++compared;
        }
    }
    // Guards against passing by skipping: 6 terminals with 26 capabilities give at most 156
    // comparisons, and more than 60 must really have taken place.
    EXPECT_GT(compared, 60);
}

}  // namespace
