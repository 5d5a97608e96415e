// The shared screen operations: writing, erasing, inserting and deleting,
// scroll regions, pages, programmable strings and column modes.
#include "charte_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace {

class CharteScreen : public CharTEFixture {
protected:
    // The base SetUp has to run first, since it provides the te that Begin works on.
    void SetUp() override
    {
        CharTEFixture::SetUp();
        Begin();
    }
    // Row r gets a row-specific pattern: "A..." for row 0, "B..." for row 1.
    void Pattern()
    {
        // The 25 rows of the default screen get A to Y without a repeat, so one letter tells where
        // a row came from.
        for (int r = 0; r < te->vlines; r++) {
            std::string s(te->vcols, (char)('A' + r % 26));
            Put(r, 0, s.c_str());
        }
    }
    // TEGetCell takes the column before the row, the reverse of Put and TECursorGoto. The
    // character is in the low byte of w0, and an erased row reads as a space.
    char RowLetter(int r) { return (char)(TEGetCell(te, 0, r).w0 & 0xff); }
};

// The 80 characters fill columns 0 to 79 of row 3 and the cursor stays on 79. The 81st goes to
// column 0 of row 4 and leaves the cursor on column 1.
TEST_F(CharteScreen, AutowrapLeavesTheCursorOnTheLastColumnAndWrapsAtTheNextCharacter)
{
    TECursorGoto(te, 3, 0);
    for (int i = 0; i < 80; i++)
        TEPutChar(te, 'a' + i % 26);
    EXPECT_EQ(te->cursorRow, 3);
    EXPECT_EQ(te->cursorCol, 79);
    // The wrap that is now due does not show in pendingWrap, so code must not read 0 here as "the
    // next character stays on this row".
    EXPECT_EQ(te->pendingWrap, 0);
    TEPutChar(te, 'Z');
    EXPECT_EQ(Row(4, 1), "Z");
    EXPECT_EQ(te->cursorRow, 4);
    EXPECT_EQ(te->cursorCol, 1);
    // The mark sits on the row that runs on, not on the row that receives the rest.
    EXPECT_TRUE(te->lineAttr[3] & TE_LINE_CONTINUES);
    EXPECT_FALSE(te->lineAttr[4] & TE_LINE_CONTINUES);
}

TEST_F(CharteScreen, MovingTheCursorByHandCancelsTheWrap)
{
    TECursorGoto(te, 3, 0);
    for (int i = 0; i < 80; i++)
        TEPutChar(te, 'a');
    // Unlike TECursorGoto, a plain store gives the screen code no call in which to cancel the
    // wrap; the next TEPutChar has to notice the changed column.
    te->cursorCol = 0;  // a carriage return that sets the column itself
    TEPutChar(te, 'Z');
    EXPECT_EQ(Row(3, 2), "Za");
    EXPECT_EQ(te->cursorRow, 3);
}

TEST_F(CharteScreen, PutCharInInsertAndProtectModes)
{
    Put(2, 0, "abc");
    TECursorGoto(te, 2, 1);
    te->insertMode = 1;
    TEPutChar(te, 'X');
    te->insertMode = 0;
    // X lands on column 1 and pushes b and c one cell right, where replace mode would have given
    // "aXc".
    EXPECT_EQ(Row(2, 5), "aXbc ");
    EXPECT_EQ(te->cursorCol, 2);

    Put(3, 0, "pq", TE_CELL_PROTECTED);
    TECursorGoto(te, 3, 0);
    te->protectMode = 1;
    TEPutChar(te, 'Y');  // on a protected cell: nothing written, the cursor skips
    EXPECT_EQ(Row(3, 3), "pq ");
    // The cursor passes both protected cells, from column 0 to 2, and the first Y is dropped
    // instead of being written there; the second call writes it.
    EXPECT_EQ(te->cursorCol, 2);
    TEPutChar(te, 'Y');
    EXPECT_EQ(Row(3, 3), "pqY");
    te->protectMode = 0;
}

// Row 24, column 79 is the last cell of the 25 by 80 screen. The cursor is placed only once: it
// stays there after the refused character, so the second x meets the same cell with the override
// set.
TEST_F(CharteScreen, BottomRightRuleKeepsTheLastCellUnwritten)
{
    te->lastCellOverride = 0;
    te->autowrap = 0;
    TECursorGoto(te, 24, 79);
    TEPutChar(te, 'x');
    EXPECT_EQ(Row(24).substr(79), " ");
    te->lastCellOverride = 1;
    TEPutChar(te, 'x');
    EXPECT_EQ(Row(24).substr(79), "x");
}

// TEDbcsLead answers true both for a byte that opens a pair and for the byte that completes it, so
// 0x81 0x40 under kind 0x40 gives true twice. Which second bytes fit depends on the kind: 0x41
// after 0xb0 belongs to the pair under 0x30 but not under 0x20.
TEST_F(CharteScreen, DoubleByteLeadTracking)
{
    struct {
        int kind;
        std::vector<int> bytes;
        std::vector<bool> inPair;
    } cases[] = {
        {0x00, {0xb0, 0xa1, 0x41}, {false, false, false}},
        {0x20, {0xb0, 0x41, 0xa1}, {true, false, true}},
        {0x30, {0xb0, 0x41, 0x41, 0xa0}, {true, true, false, false}},
        {0x40, {0x81, 0x40, 0x80}, {true, true, false}},
    };
    for (auto &c : cases) {
        te->dbcsKind = c.kind;
        // The lead state outlives a call. Without this reset the 0xa1 that ends the second case
        // could pair with the 0xb0 that starts the third.
        te->vid.dbcsLead[1] = 0;
        for (size_t i = 0; i < c.bytes.size(); i++)
            EXPECT_EQ(TEDbcsLead(te, c.bytes[i], 1), c.inPair[i]) << c.kind << " byte " << i;
    }
    te->dbcsKind = 0;
}

// x goes to column 78 and y to 79; with no wrap to come, z replaces y, so the row ends in "xz".
TEST_F(CharteScreen, WithoutAutowrapFurtherCharactersOverwriteTheLastColumn)
{
    te->autowrap = 0;
    TECursorGoto(te, 0, 78);
    TEPutChar(te, 'x');
    TEPutChar(te, 'y');
    TEPutChar(te, 'z');
    EXPECT_EQ(Row(0).substr(78), "xz");
    EXPECT_EQ(te->cursorRow, 0);
    EXPECT_EQ(Text(1), "");
}

TEST_F(CharteScreen, LineFeedOnTheLastRowScrollsIntoTheScrollback)
{
    Pattern();
    TECursorGoto(te, 24, 5);
    TEIndex(te, 1);
    EXPECT_EQ(te->cursorRow, 24);
    EXPECT_EQ(te->cursorCol, 5);
    EXPECT_EQ(RowLetter(0), 'B');
    EXPECT_EQ(Text(24), "");
    EXPECT_EQ(te->sb.count, 1);
    // RowLetter reads through the scrollback view: one line back, row 0 shows the A row that the
    // line feed pushed out.
    TEScrollbackView(te, 1);
    EXPECT_EQ(RowLetter(0), 'A');
}

// In this mode the cursor goes round to row 0 instead; no row moves, so nothing reaches the
// scrollback.
TEST_F(CharteScreen, LineFeedInNoScrollModeGoesToTheTopRow)
{
    Pattern();
    te->noScroll = 1;
    TECursorGoto(te, 24, 5);
    TEIndex(te, 1);
    EXPECT_EQ(te->cursorRow, 0);
    EXPECT_EQ(RowLetter(0), 'A');
    EXPECT_EQ(te->sb.count, 0);
}

// On the bottom row of region 5 to 10 a new line drops row 5 (F), moves G to K up one row and
// blanks row 10. L on row 11 stays where it was.
TEST_F(CharteScreen, RegionScrollsOnlyItsRows)
{
    Pattern();
    te->regionFlag = 1;
    te->regionTop = 5;
    te->regionBottom = 10;
    TECursorGoto(te, 10, 3);
    TENewLine(te);
    std::string letters;
    for (int r = 0; r < 12; r++)
        letters.push_back(RowLetter(r));
    EXPECT_EQ(letters, "ABCDEGHIJK L");
    EXPECT_EQ(te->cursorRow, 10);
    EXPECT_EQ(te->cursorCol, 3);
    // A row that leaves a region starting below the top of the screen is dropped, not kept in the
    // scrollback.
    EXPECT_EQ(te->sb.count, 0);

    // Repainting while the region is still set gives the reverse case a fresh start: F to J move
    // down, K is lost and row 5 becomes blank.
    Pattern();
    TECursorGoto(te, 5, 2);
    TEReverseIndex(te);
    letters.clear();
    for (int r = 0; r < 12; r++)
        letters.push_back(RowLetter(r));
    EXPECT_EQ(letters, "ABCDE FGHIJL");
    EXPECT_EQ(te->cursorRow, 5);
    EXPECT_EQ(te->cursorCol, 2);
}

// Each case puts the cursor outside region 5 to 10, where an operation may neither move a row nor
// move the cursor off the first or last row of the screen.
TEST_F(CharteScreen, OutsideTheRegionNothingScrolls)
{
    struct {
        const char *name;
        int cursorRow;
        std::function<void(CharTE *)> op;
        int cursorAfter;
    } cases[] = {
        {"reverse index on row 0 above the region", 0, [](CharTE *t) { TEReverseIndex(t); }, 0},
        {"wrap on the last row below the region", 24, [](CharTE *t) { TEIndex(t, 0); }, 24},
        {"line feed on the last row below the region", 24, [](CharTE *t) { TEIndex(t, 1); }, 24},
        {"insert lines above the region", 2, [](CharTE *t) { vtInsertLines(t, 2); }, 2},
        {"delete lines below the region", 15, [](CharTE *t) { vtDeleteLines(t, 2); }, 15},
    };
    // Pattern restores the letters for each case, but the scrollback count is never reset, so a
    // single row saved by any case fails the check from there on.
    for (auto &c : cases) {
        Pattern();
        te->regionFlag = 1;
        te->regionTop = 5;
        te->regionBottom = 10;
        TECursorGoto(te, c.cursorRow, 3);
        c.op(te);
        std::string letters;
        for (int r = 0; r < 25; r++)
            letters.push_back(RowLetter(r));
        EXPECT_EQ(letters, "ABCDEFGHIJKLMNOPQRSTUVWXY") << c.name;
        EXPECT_EQ(te->cursorRow, c.cursorAfter) << c.name;
        EXPECT_EQ(te->sb.count, 0) << c.name;
    }
    // With the region reaching the last row, insert lines above it still do nothing.
    Pattern();
    // A region that ends on the last row could be mistaken for having no region at all, so this
    // checks that the rows above it are still treated as outside.
    te->regionTop = 5;
    te->regionBottom = 24;
    TECursorGoto(te, 2, 0);
    vtInsertLines(te, 1);
    EXPECT_EQ(RowLetter(2), 'C');
    EXPECT_EQ(RowLetter(5), 'F');
    te->regionFlag = 0;
}

TEST_F(CharteScreen, DeletingCharactersCancelsThePendingWrap)
{
    TECursorGoto(te, 0, 0);
    for (int i = 0; i < 80; i++)
        TEPutChar(te, 'a');
    // Printing leaves this flag at 0, so it is set by hand to make sure that TEDeleteChars clears
    // it.
    te->pendingWrap = 1;
    TEDeleteChars(te, 1);
    EXPECT_EQ(te->pendingWrap, 0);
    // With the wrap cancelled, Z goes into column 79 of row 0, the cell that the deletion blanked,
    // instead of starting row 1.
    TEPutChar(te, 'Z');
    EXPECT_EQ(te->cursorRow, 0);
    EXPECT_EQ(Row(0).substr(79), "Z");
}

// At row 0 the screen moves down one row and Y falls off the bottom, leaving X on row 24. From row
// 3 the same call only moves the cursor up.
TEST_F(CharteScreen, ReverseIndexAtTheTopWithoutARegionInsertsABlankRow)
{
    Pattern();
    TECursorGoto(te, 0, 4);
    TEReverseIndex(te);
    EXPECT_EQ(RowLetter(0), ' ');
    EXPECT_EQ(RowLetter(1), 'A');
    EXPECT_EQ(RowLetter(24), 'X');
    TECursorGoto(te, 3, 4);
    TEReverseIndex(te);
    EXPECT_EQ(te->cursorRow, 2);
}

// One erase case: text of row 1 written at columns 0-9 (some cells
// protected), the operation, and the expected first ten cells.
struct EraseCase {
    const char *name;
    int protectMode;
    // Goes into selectiveErase, which spares cells with TE_CELL_ERASE_PROTECT; protectMode spares
    // those with TE_CELL_PROTECTED. Neither flag honours the other's bit.
    int selective;
    std::function<void(CharTE *)> op;
    const char *expect;  // '.' = character 0
};

// All cases work on "abcdefghij" in row 1. An erase to the beginning includes the given column: up
// to column 4 it blanks a to e and leaves "fghij". A count past the end, such as 500 at column 8,
// stops at the end of the line. Selective erase to the end of the line leaves character 0, while
// the other selective cases leave spaces.
TEST_F(CharteScreen, EraseOperations)
{
    const uint32_t P = TE_CELL_PROTECTED;
    const uint32_t E = TE_CELL_ERASE_PROTECT;
    // "abcdefghij" with c protected and f erase-protected.
    std::vector<EraseCase> cases = {
        {"EOL from 4", 0, 0, [](CharTE *t) { TEEraseEOL(t, 1, 4); }, "abcd      "},
        {"EOL protect mode keeps protected", 1, 0, [](CharTE *t) { TEEraseEOL(t, 1, 0); }, "  c       "},
        {"EOL selective keeps erase-protected, char 0", 0, 1, [](CharTE *t) { TEEraseEOL(t, 1, 3); }, "abc..f...."},
        {"line from 2", 0, 0, [](CharTE *t) { TEEraseLineFrom(t, 1, 2, 1); }, "ab        "},
        {"BOL to 4", 0, 0, [](CharTE *t) { TEEraseBOL(t, 1, 4); }, "     fghij"},
        {"BOL at column 0 erases column 0", 0, 0, [](CharTE *t) { TEEraseBOL(t, 1, 0); }, " bcdefghij"},
        {"BOL ignores protect mode", 1, 0, [](CharTE *t) { TEEraseBOL(t, 1, 3); }, "    efghij"},
        {"BOL selective", 0, 1, [](CharTE *t) { TEEraseBOLAttr(t, 1, 6, 1); }, "     f hij"},
        {"EOS from 7", 0, 0, [](CharTE *t) { TEEraseEOS(t, 1, 7); }, "abcdefg   "},
        {"EOS selective", 0, 1, [](CharTE *t) { TEEraseEOS(t, 1, 0); }, "     f    "},
        {"chars 3 at 1", 0, 0, [](CharTE *t) { TEEraseChars(t, 1, 1, 3); }, "a   efghij"},
        {"chars past the line", 0, 0, [](CharTE *t) { TEEraseChars(t, 1, 8, 500); }, "abcdefgh  "},
        {"chars protect mode", 1, 0, [](CharTE *t) { TEEraseChars(t, 1, 0, 5); }, "  c  fghij"},
    };
    for (const EraseCase &c : cases) {
        TEClearScreen(te);
        Put(1, 0, "ab");
        Put(1, 2, "c", P);
        Put(1, 3, "de");
        Put(1, 5, "f", E);
        Put(1, 6, "ghij");
        Put(2, 0, "row two");
        // The modes go on only after the text is in place and come off again before the next case,
        // so that the setup itself is never subject to them.
        te->protectMode = c.protectMode;
        te->selectiveErase = c.selective;
        c.op(te);
        EXPECT_EQ(Row(1, 10), c.expect) << c.name;
        // An operation that switches protect mode off for its own work has to put it back, or
        // later writes would overwrite protected cells.
        EXPECT_EQ(te->protectMode, c.protectMode) << c.name << ": attribute state restored";
        te->protectMode = 0;
        te->selectiveErase = 0;
    }
}

// The erase starts on row 0, so rows 3 and 4 are both whole rows further down. They too must be
// checked cell by cell: blanking either in one go, or judging it by its first cell, would lose P
// or R.
TEST_F(CharteScreen, SelectiveEraseToTheEndOfTheScreenKeepsEveryProtectedCell)
{
    // Row 3 starts with an unprotected cell, row 4 with a protected one.
    Put(3, 0, "x");
    Put(3, 5, "P", TE_CELL_ERASE_PROTECT);
    Put(4, 0, "Q", TE_CELL_ERASE_PROTECT);
    Put(4, 1, "yz");
    Put(4, 70, "R", TE_CELL_ERASE_PROTECT);
    te->selectiveErase = 1;
    TEEraseEOS(te, 0, 0);
    te->selectiveErase = 0;
    EXPECT_EQ(Row(3, 6), "     P");
    EXPECT_EQ(Row(4, 3), "Q  ");
    EXPECT_EQ(Row(4).substr(70, 1), "R");
    // The cell keeps its protection bit as well as its letter, so a second selective erase would
    // spare it again.
    EXPECT_TRUE(TEGetCell(te, 5, 3).w0 & TE_CELL_ERASE_PROTECT);
}

// Starting at column 1 leaves part of the row standing, so its double width stays; starting at
// column 0 empties the row and makes it a normal one.
TEST_F(CharteScreen, EraseToEndOfLineAtColumnZeroClearsTheLineAttribute)
{
    te->lineAttr[2] = TE_LINE_DOUBLE_WIDTH;
    TEEraseEOL(te, 2, 1);
    EXPECT_EQ(te->lineAttr[2], TE_LINE_DOUBLE_WIDTH);
    TEEraseEOL(te, 2, 0);
    EXPECT_EQ(te->lineAttr[2], 0);
}

struct CharCase {
    const char *name;
    // The column where the cursor stands when op runs; the row is always 0.
    int col;
    int protectCol;  // -1 none
    std::function<void(CharTE *)> op;
    const char *expect;
};

TEST_F(CharteScreen, InsertAndDeleteCharacters)
{
    std::vector<CharCase> cases = {
        {"delete 3 at 1", 1, -1, [](CharTE *t) { TEDeleteChars(t, 3); }, "aef   "},
        {"delete more than the span", 2, -1, [](CharTE *t) { TEDeleteChars(t, 99); }, "ab    "},
        {"insert at 2", 2, -1, [](CharTE *t) { TEInsertChar(t, 'X', 0, 1); }, "abXcdef"},
        {"protect mode: delete stops at the protected cell", 1, 4,
         [](CharTE *t) {
             t->protectMode = 1;
             // The moving span ends before the protected e at column 4. Deleting b shifts c and d
             // left and opens the blank at column 3, not at the end of the line.
             TEDeleteChars(t, 1);
             t->protectMode = 0;
         },
         "acd ef"},
        {"protect mode: insert stops at the protected cell", 1, 4,
         [](CharTE *t) {
             t->protectMode = 1;
             // X takes column 1, b and c move right, and d is lost because it cannot pass the
             // protected cell.
             TEInsertChar(t, 'X', 0, 1);
             t->protectMode = 0;
         },
         "aXbcef"},
        {"protect mode: on a protected cell only the bell", 4, 4,
         [](CharTE *t) {
             t->protectMode = 1;
             // With the cursor on the protected cell itself there is no span to shift, so the row
             // stays as it was.
             TEDeleteChars(t, 2);
             t->protectMode = 0;
         },
         "abcdef"},
    };
    for (const CharCase &c : cases) {
        TEClearScreen(te);
        Put(0, 0, "abcdef");
        if (c.protectCol >= 0) {
            // The bit is added to the cell already there, so the letter and the second word
            // survive.
            TECell cell = TEGetCell(te, c.protectCol, 0);
            TEPutCell(te, c.protectCol, 0, cell.w0 | TE_CELL_PROTECTED, cell.w1);
        }
        TECursorGoto(te, 0, c.col);
        c.op(te);
        // The length of expect decides how many cells are compared; the trailing spaces in the
        // table therefore check blanks.
        EXPECT_EQ(Row(0, (int)strlen(c.expect)), c.expect) << c.name;
    }
}

struct RowCase {
    const char *name;
    int regionTop, regionBottom;  // -1: no region
    int cursorRow;
    std::function<void(CharTE *)> op;
    const char *expect;  // first letters of rows 0-11
    int cursorAfter;
};

// TEInsertRow and TEDeleteRow leave the cursor alone, while TEInsertLine and TEDeleteLine take it
// to their row, here from 7 to 3. Inserting two lines at row 3 of region 2 to 6 moves D and E to
// rows 5 and 6 and drops F and G. TEScrollRegion takes its direction from the order of its rows:
// 2, 5 scrolls up, 5, 2 scrolls down, and the cursor ends on the second one.
TEST_F(CharteScreen, InsertDeleteAndRegionRowOperations)
{
    std::vector<RowCase> cases = {
        {"insert row 2", -1, -1, 0, [](CharTE *t) { TEInsertRow(t, 2); }, "AB CDEFGHIJK", 0},
        {"delete row 2", -1, -1, 0, [](CharTE *t) { TEDeleteRow(t, 2, 1); }, "ABDEFGHIJKLM", 0},
        {"insert line", -1, -1, 7, [](CharTE *t) { TEInsertLine(t, 3); }, "ABC DEFGHIJK", 3},
        {"delete line", -1, -1, 7, [](CharTE *t) { TEDeleteLine(t, 3); }, "ABCEFGHIJKLM", 3},
        {"insert 2 lines in region", 2, 6, 3, [](CharTE *t) { vtInsertLines(t, 2); }, "ABC  DEHIJKL", 3},
        {"delete 2 lines in region", 2, 6, 3, [](CharTE *t) { vtDeleteLines(t, 2); }, "ABCFG  HIJKL", 3},
        {"insert lines outside the region", 2, 6, 8, [](CharTE *t) { vtInsertLines(t, 1); }, "ABCDEFGHIJKL", 8},
        {"insert more lines than the region holds", 2, 6, 5, [](CharTE *t) { vtInsertLines(t, 50); },
         "ABCDE  HIJKL", 5},
        {"scroll region up", -1, -1, 0, [](CharTE *t) { TEScrollRegion(t, 2, 5, 0, 0); }, "ABDEF GHIJKL", 5},
        {"scroll region down", -1, -1, 0, [](CharTE *t) { TEScrollRegion(t, 5, 2, 0, 79); }, "AB CDEGHIJKL", 2},
    };
    for (const RowCase &c : cases) {
        // The reset gives every case the same 25 rows and no region, whatever the one before it
        // left behind.
        TEHardReset(te, 0);
        Pattern();
        if (c.regionTop >= 0) {
            te->regionFlag = 1;
            te->regionTop = c.regionTop;
            te->regionBottom = c.regionBottom;
        }
        TECursorGoto(te, c.cursorRow, 4);
        c.op(te);
        std::string letters;
        for (int r = 0; r < 12; r++)
            letters.push_back(RowLetter(r));
        EXPECT_EQ(letters, c.expect) << c.name;
        EXPECT_EQ(te->cursorRow, c.cursorAfter) << c.name;
        EXPECT_EQ(te->vlines, 25) << c.name;
        te->regionFlag = 0;
    }
}

// Both column limits belong to the range: columns 2 to 4 of rows 2 and 3 move up one row, row 3
// gets blanks there, and columns 0, 1 and 5 keep their letters.
TEST_F(CharteScreen, ScrollRegionWithAColumnRangeMovesOnlyThoseCells)
{
    Pattern();
    TEScrollRegion(te, 1, 3, 2, 4);
    EXPECT_EQ(Row(1, 6), "BBCCCB");
    EXPECT_EQ(Row(2, 6), "CCDDDC");
    EXPECT_EQ(Row(3, 6), "DD   D");
    EXPECT_EQ(te->cursorRow, 3);
}

TEST_F(CharteScreen, PagesKeepTheirOwnCells)
{
    Put(0, 0, "page zero");
    TECursorGoto(te, 4, 4);
    // With 0 as the last argument the cursor goes home on the new page; with 1, as below, it
    // returns to where that page last had it.
    TESelectPage(te, 2, 0);
    EXPECT_EQ(te->currentPage, 2);
    EXPECT_EQ(Text(0), "");
    EXPECT_EQ(te->cursorRow, 0);
    Put(0, 0, "page two");
    // There are six pages, 0 to 5, so 7 is refused and page 2 stays current.
    TESelectPage(te, 7, 0);
    EXPECT_EQ(te->currentPage, 2);
    TESelectPage(te, 0, 1);
    EXPECT_EQ(Text(0), "page zero");
    EXPECT_EQ(te->cursorRow, 4);
    EXPECT_EQ(te->cursorCol, 4);
    TENextPage(te);
    TENextPage(te);
    EXPECT_EQ(Text(0), "page two");
    // Three steps back from page 2 go 1, 0, 5.
    TEPrevPage(te);
    TEPrevPage(te);
    TEPrevPage(te);
    EXPECT_EQ(te->currentPage, 5);  // modulo the six pages
}

TEST_F(CharteScreen, PagesSurviveAResize)
{
    TESelectPage(te, 1, 0);
    Put(0, 0, "one");
    TESelectPage(te, 0, 0);
    // Page 1 is not on display during the resize, so its stored cells have to be converted along
    // with those of the current page.
    TEResize(te, 30, 100, 1);
    TESelectPage(te, 1, 0);
    EXPECT_EQ(te->vcols, 100);
    EXPECT_EQ(Text(0), "one");
    // This cell exists only if page 1 got storage for the full 30 by 100; the old 25 by 80 has no
    // room for it.
    Put(29, 99, "z");
    EXPECT_EQ(Row(29).substr(99), "z");
}

class CharteSinglePage : public CharTEFixture {
protected:
    void SetUp() override
    {
        CharTEFixture::SetUp();
        // With one page no page records are made, so every page operation has to cope with null
        // entries in pages.
        Begin(1);
    }
};

TEST_F(CharteSinglePage, PageChangesDoNothing)
{
    EXPECT_EQ(te->pages[0], nullptr);
    Put(0, 0, "only");
    TESelectPage(te, 1, 1);
    TENextPage(te);
    EXPECT_EQ(te->currentPage, 0);
    EXPECT_EQ(Text(0), "only");
}

// Unlike a plain resize, the switch to 132 columns also clears the screen.
TEST_F(CharteScreen, ColumnModeSwitchesTo132AndBack)
{
    Put(0, 0, "text");
    TESetColumns(te, 1);
    EXPECT_EQ(te->vcols, 132);
    EXPECT_EQ(te->col132Mode, 1);
    EXPECT_EQ(Text(0), "");
    TESetColumns(te, 0);
    EXPECT_EQ(te->vcols, 80);
    EXPECT_EQ(te->col132Mode, 0);
}

TEST_F(CharteScreen, ProgrammableStringDefinition)
{
    // State 20 waits for the index character, counted from '0'. The character after it, here '/',
    // becomes the delimiter that also ends the string.
    te->parseState = 20;
    for (char c : std::string("5/ab^Mc/"))
        TEProgStringParse(te, (uint8_t)c);
    EXPECT_EQ(te->parseState, 0);
    ASSERT_NE(te->progStrings[5], nullptr);
    // "^M" is stored as the single byte 0x2d, 'M' less 0x20. The literal is split because c is a
    // hex digit and would otherwise become part of the escape.
    EXPECT_STREQ(te->progStrings[5], "ab\x2d"
                                     "c");

    te->parseState = 20;
    TEProgStringParse(te, '~');  // not an index
    EXPECT_EQ(te->parseState, 0);

    te->parseState = 20;
    // '_' is 47 places after '0', hence slot 47 below.
    TEProgStringParse(te, '_');
    TEProgStringParse(te, '|');
    for (int i = 0; i < 200; i++)
        TEProgStringParse(te, 'x');
    TEProgStringParse(te, '|');
    ASSERT_NE(te->progStrings[47], nullptr);
    // The text is cut at 79 characters, yet parsing goes on to the closing '|'.
    EXPECT_EQ(strlen(te->progStrings[47]), 79u);

    // An empty string frees the slot and leaves null, not a pointer to "".
    TESetProgString(te, 5, "");
    EXPECT_EQ(te->progStrings[5], nullptr);
}

TEST_F(CharteScreen, TabsAndCursorAddressing)
{
    TECursorGoto(te, 0, 20);
    // Default stops lie every eight columns, so 20 goes back to 16. From column 3 no stop is left
    // but the margin, column 0.
    TETabBack(te);
    EXPECT_EQ(te->cursorCol, 16);
    TECursorGoto(te, 0, 3);
    TETabBack(te);
    EXPECT_EQ(te->cursorCol, 0);
    TECursorGoto(te, 0, 5);
    TESetTab(te);
    TECursorGoto(te, 0, 7);
    TETabBack(te);
    EXPECT_EQ(te->cursorCol, 5);

    TECursorGoto(te, 999, 999);
    EXPECT_EQ(te->cursorRow, 24);
    EXPECT_EQ(te->cursorCol, 79);
    te->regionFlag = 1;
    te->regionTop = 5;
    te->regionBottom = 10;
    te->originMode = 1;
    // The mode is switched on by assignment here, so the origin must be set by hand as well. Row 0
    // then means 0 + 5, and row 20 is held at the region's bottom, 10.
    te->originRow = 5;
    TECursorGoto(te, 0, 0);
    EXPECT_EQ(te->cursorRow, 5);
    TECursorGoto(te, 20, 0);
    EXPECT_EQ(te->cursorRow, 10);
}

TEST_F(CharteScreen, SaveAndRestoreCursor)
{
    TECursorGoto(te, 7, 9);
    te->attr[0] = 0x12300000;
    te->gl = 1;
    // The saved state covers the attribute and gl as well as the position; all are changed below
    // so that a partial restore would show.
    vtSaveCursor(te);
    TECursorGoto(te, 0, 0);
    te->attr[0] = 0;
    te->gl = 0;
    vtRestoreCursor(te);
    EXPECT_EQ(te->cursorRow, 7);
    EXPECT_EQ(te->cursorCol, 9);
    EXPECT_EQ(te->attr[0], 0x12300000u);
    EXPECT_EQ(te->gl, 1);
}

TEST_F(CharteScreen, FillScreenAndLineSize)
{
    TEFillScreen(te, 'E');
    EXPECT_EQ(Row(0), std::string(80, 'E'));
    EXPECT_EQ(Row(24), std::string(80, 'E'));
    te->lineAttr[3] = TE_LINE_DOUBLE_WIDTH;
    TECursorGoto(te, 3, 0);
    te->cursorCol = 70;  // placed before the row became double width
    // A double-width row has room for 80 / 2 = 40 characters, so the right half is blanked and the
    // cursor is pulled back from 70 to 39.
    TESetLineSize(te, 3);
    EXPECT_EQ(Row(3), std::string(40, 'E') + std::string(40, ' '));
    EXPECT_EQ(te->cursorCol, 39);
}

TEST_F(CharteScreen, SetRowsResizesAndClears)
{
    Put(0, 0, "x");
    TESetRows(te, 36);
    EXPECT_EQ(te->vlines, 36);
    EXPECT_EQ(Text(0), "");
    EXPECT_EQ(te->cursorRow, 0);
}

}  // namespace
