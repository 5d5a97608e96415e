// Display model of the block-mode record: buffers counted from the bottom
// line, text output, scrolling, run lists, colours and conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/ite/block_display.h"
#include "lib/ite/blockte.h"

namespace {

// Owns one block-mode record for the length of a test. Row 0 is the bottom line throughout, so a
// higher row number means further up the screen.
struct Display {
    BlockTE *te;
    Display() {
        te = NewBlockTE();
        InitRgbMap(te);
        TN3270_InitWindow(te, nullptr);
    }
    ~Display() { DeleteBlockTE(te); }
    // Keeps only the low byte of each cell, which is enough for the Latin-1 text used here. The
    // default of 80 covers the visible width, while the buffer behind it is wider.
    std::string Row(int r, int from = 0, int n = 80) const {
        std::string s;
        for (int c = from; c < from + n; c++) s += char(BlockCellChar(te, r, c) & 0xFF);
        return s;
    }
    // Sets the cursor fields directly, without clamping. Column comes first here, while Row and
    // the cell functions take the row first.
    void At(int column, int row) {
        te->cursorColumn = column;
        te->cursorRow = row;
    }
    // Passes the length explicitly, so control bytes reach the writer unchanged. The result is 1
    // for a text that wraps once.
    int Write(const std::string &s) {
        return TN3270_WriteText(te, reinterpret_cast<const uint8_t *>(s.data()), int(s.size()), 0);
    }
    int RunCount(int row) const {
        int n = 0;
        for (DisplayRun *r = te->runLists[row].head; r; r = r->next) n++;
        return n;
    }
};

TEST(BlockDisplay, InitialModelIs24By80WithoutHistory) {
    Display d;
    EXPECT_EQ(d.te->rows, 24);
    EXPECT_EQ(d.te->columns, 80);
    // The buffer is twice as wide as the screen, so limits such as lastColumnIndex refer to 160
    // columns, not 80.
    EXPECT_EQ(d.te->bufferColumns, 160);
    // Equal to the visible rows, which means no history.
    EXPECT_EQ(d.te->bufferRows, 24);
    EXPECT_EQ(d.te->lastColumnIndex, 159);
    EXPECT_EQ(d.te->autowrap, 1);
    EXPECT_EQ(BlockCellChar(d.te, 0, 0), 0x20);
}

TEST(BlockDisplay, AllocBuffersDefaults) {
    Display d;
    // Zero rows, zero columns and -1 for history ask for the defaults: 25 visible rows plus 24 of
    // history make 49.
    ASSERT_EQ(TN3270_AllocBuffers(d.te, 0, 0, -1), 0);
    EXPECT_EQ(d.te->rows, 25);
    EXPECT_EQ(d.te->columns, 80);
    EXPECT_EQ(d.te->bufferRows, 49);
    EXPECT_EQ(d.te->historyRows, 24);
}

TEST(BlockDisplay, ThreeTwoSeventyPositionsMapToRowsFromTheBottom) {
    Display d;
    // Screen positions count from the top left, rows from the bottom: position 0 is on row 23, and
    // 1919 / 80 = 23 rows further down is row 0.
    EXPECT_EQ(BlockDisplayRow(d.te, 0), 23);
    EXPECT_EQ(BlockDisplayRow(d.te, 1919), 0);
    EXPECT_EQ(1919 % 80, 79);
}

TEST(BlockDisplay, WritingLatinOneByteStoresItsCode) {
    Display d;
    d.At(0, 5);
    uint8_t e9 = 0xE9;
    TN3270_WriteText(d.te, &e9, 1, 0);
    // The byte must be stored unsigned; sign extension would turn 0xE9 into another code.
    EXPECT_EQ(BlockCellChar(d.te, 5, 0), 0x00E9);
    EXPECT_EQ(d.te->cursorColumn, 1);
}

TEST(BlockDisplay, HundredCharactersWrapOnceAndScrollAtTheBottom) {
    Display d;
    std::string text(80, 'a');
    text += std::string(20, 'b');
    d.At(0, 10);
    EXPECT_EQ(d.Write(text), 1);
    EXPECT_EQ(d.Row(10), std::string(80, 'a'));
    // Wrapping goes to the line below, which has the lower number.
    EXPECT_EQ(d.Row(9, 0, 20), std::string(20, 'b'));
    EXPECT_EQ(d.te->cursorRow, 9);
    EXPECT_EQ(d.te->cursorColumn, 20);

    // The same text starting on the bottom row has no line below to wrap to, so the wrap scrolls
    // everything up by one row.
    Display s;
    s.At(0, 1);
    s.Write("top");
    s.At(0, 0);
    EXPECT_EQ(s.Write(text), 1);
    // The bottom row's a's moved up one, the b's are on the bottom row.
    EXPECT_EQ(s.Row(2, 0, 3), "top");
    EXPECT_EQ(s.Row(1), std::string(80, 'a'));
    // The blank after the b's shows that the new bottom row was cleared and holds no leftover a's.
    EXPECT_EQ(s.Row(0, 0, 21), std::string(20, 'b') + " ");
}

TEST(BlockDisplay, WithoutAutowrapTheLastCellGetsTheLastCharacter) {
    Display d;
    TN3270_SetAutowrap(d.te, 0);
    // w, x and y fill columns 77 to 79, then z replaces y in the last cell. The cursor ends at 80,
    // one past the visible columns.
    d.At(77, 3);
    d.Write("wxyz");
    EXPECT_EQ(d.Row(3, 77, 3), "wxz");
    EXPECT_EQ(d.te->cursorColumn, 80);
    d.Write("q");  // cursor beyond the last column: nothing stored
    EXPECT_EQ(d.Row(3, 77, 3), "wxz");
}

TEST(BlockDisplay, ControlCharactersWhenControlProcessingIsOn) {
    Display d;
    d.te->controlProcessing = 1;
    d.At(0, 10);
    d.Write("abc\tX");
    EXPECT_EQ(d.Row(10, 0, 9), "abc     X");  // TAB at column 3 stores five blanks
    d.Write("\rZ");
    EXPECT_EQ(d.Row(10, 0, 1), "Z");
    // Line feed moves down but keeps the column: Z left the cursor at column 1, so Q lands in
    // column 1 of row 9.
    d.Write("\nQ");
    EXPECT_EQ(d.te->cursorRow, 9);
    EXPECT_EQ(BlockCellChar(d.te, 9, 1), 'Q');
    // Two backspaces go from column 2 to column 0 without erasing Q.
    d.Write("\b\bR");
    EXPECT_EQ(BlockCellChar(d.te, 9, 0), 'R');
    // Shift-out turns the controls off until a shift-in at a pair boundary.
    d.At(0, 5);
    // The shift-out takes cell 0, so TAB and line feed are stored in cells 1 and 2 and form one
    // pair. The shift-in then comes at a pair boundary and turns the controls on again, and the
    // last TAB moves the cursor to column 8.
    d.Write(std::string("\x0e" "\t\n" "\x0f" "\t", 5));
    EXPECT_EQ(BlockCellChar(d.te, 5, 1), '\t');
    EXPECT_EQ(BlockCellChar(d.te, 5, 2), '\n');
    EXPECT_EQ(d.te->controlProcessing, 1);
    EXPECT_EQ(d.te->cursorColumn, 8);
}

TEST(BlockDisplay, ControlsAreStoredWhenControlProcessingIsOff) {
    Display d;
    d.At(0, 4);
    d.Write("a\tb");
    EXPECT_EQ(BlockCellChar(d.te, 4, 1), '\t');
    // Each of the three bytes took one cell, TAB included.
    EXPECT_EQ(d.te->cursorColumn, 3);
}

TEST(BlockDisplay, GetLinesTextContinuesOnTheRowBelow) {
    Display d;
    d.At(0, 7);
    // 78 dots put "AB" into columns 78 and 79, the last two of the visible row.
    d.Write(std::string(78, '.') + "AB");
    d.At(0, 6);
    d.Write("CD");
    char buf[16];
    // Two characters come from the end of row 7, and the other two from the start of row 6.
    TN3270_GetLinesText(d.te, 7, 78, 4, buf);
    EXPECT_STREQ(buf, "ABCD");
    // A row outside the buffer gives an empty string, so the earlier "ABCD" does not remain.
    TN3270_GetLinesText(d.te, -1, 0, 4, buf);
    EXPECT_STREQ(buf, "");
    TN3270_GetLinesText(d.te, 0, 78, 10, buf);  // rows run out
    EXPECT_STREQ(buf, "  ");
}

TEST(BlockDisplay, ColourRunInsideALongerOneSplitsItInThree) {
    Display d;
    int row = 12;
    // The arguments after the row are start column, length, text colour and background.
    TN3270_AddColorRun(d.te, row, 0, 80, 0x0000FF, 0);
    // Columns 10 to 14 are cut out of 0 to 79, leaving runs at 0-9, 10-14 and 15-79. The cases
    // below probe both sides of each border.
    TN3270_AddColorRun(d.te, row, 10, 5, 0x00FF00, 0);
    EXPECT_EQ(d.RunCount(row), 3);
    struct Case {
        int column;
        BlockRgb fg;
    } cases[] = {{0, 0x0000FF}, {9, 0x0000FF}, {10, 0x00FF00}, {14, 0x00FF00}, {15, 0x0000FF}, {79, 0x0000FF}};
    for (const Case &c : cases) {
        BlockRgb fg, bg;
        BlockCellColors(d.te, row, c.column, &fg, &bg);
        EXPECT_EQ(fg, c.fg) << c.column;
    }
    // The first cell of a run carries a mark in its attribute, so a split has to set it at column
    // 15 as well as at 10.
    EXPECT_TRUE(BlockCellAttr(d.te, row, 10) & DCA_RUN_START);
    EXPECT_TRUE(BlockCellAttr(d.te, row, 15) & DCA_RUN_START);
    // Clearing the middle takes its colour off; the neighbours keep theirs.
    TN3270_ClearColorRuns(d.te, row, 10, 5);
    BlockRgb fg, bg;
    BlockCellColors(d.te, row, 12, &fg, &bg);
    // A cell whose colour was cleared falls back to the display's own text colour.
    EXPECT_EQ(fg, d.te->foreground);
    BlockCellColors(d.te, row, 20, &fg, &bg);
    EXPECT_EQ(fg, 0x0000FFu);
    // Equal neighbours merge again.
    TN3270_AddColorRun(d.te, row, 10, 5, 0x0000FF, 0);
    EXPECT_EQ(d.RunCount(row), 1);
}

TEST(BlockDisplay, ColourRunIsClippedAtTheLastColumn) {
    Display d;
    // 150 + 50 would end at 200, but the buffer has 160 columns, so 10 cells remain.
    TN3270_AddColorRun(d.te, 3, 150, 50, 0x123456, 0);
    DisplayRun *run = TN3270_RunAt(d.te, 3, 155);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->startColumn, 150);
    EXPECT_EQ(run->colorLength, 10u);
}

TEST(BlockDisplay, RowWithoutRunTakesTheRunOfTheNearestRowAbove) {
    Display d;
    // Clearing leaves one run, on the top row, and rows without runs of their own depend on it.
    TN3270_ClearScreen(d.te);
    DisplayRun *top = TN3270_RunAt(d.te, 23, 0);
    ASSERT_NE(top, nullptr);
    TN3270_AddColorRun(d.te, 15, 5, 10, 0x00FFFF, 0);
    DisplayRun *own = TN3270_RunAt(d.te, 15, 7);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->startColumn, 5);
    // Row 10 has no run: the last run of row 15 (nearest above with one) governs.
    DisplayRun *inherited = TN3270_RunAt(d.te, 10, 3);
    // It is the tail of row 15's list whatever column is asked for: the state at the end of that
    // row carries on downwards.
    EXPECT_EQ(inherited, d.te->runLists[15].tail);
    // Row 20 has none either: row 23's template run.
    EXPECT_EQ(TN3270_RunAt(d.te, 20, 0), top);
}

TEST(BlockDisplay, ResizeClampsToTheBuffer) {
    Display d;
    // Columns come first, then rows. Resize writes the size it really granted back into the same
    // object.
    BlockSize size{200, 30};
    TN3270_Resize(d.te, &size);
    EXPECT_EQ(size.columns, 160);
    EXPECT_EQ(size.rows, 24);  // no history rows to grow into
    EXPECT_EQ(d.te->columns, 160);
    // Ten history rows make a buffer of 34, so growing to 30 visible rows succeeds and leaves 4
    // for history.
    ASSERT_EQ(TN3270_SetHistory(d.te, 10), 1);
    size = BlockSize{80, 30};
    TN3270_Resize(d.te, &size);
    EXPECT_EQ(size.rows, 30);
    EXPECT_EQ(d.te->historyRows, 4);
    // A negative count is refused with 0.
    EXPECT_EQ(TN3270_SetHistory(d.te, -1), 0);
}

TEST(BlockDisplay, SetHistoryKeepsTheLowerRows) {
    Display d;
    d.At(0, 0);
    d.Write("bottom");
    d.At(0, 23);
    d.Write("top");
    // Because rows count from the bottom, the old text keeps its row numbers, and the five new
    // rows 24 to 28 appear blank above it.
    ASSERT_EQ(TN3270_SetHistory(d.te, 5), 1);
    EXPECT_EQ(d.te->bufferRows, 29);
    EXPECT_EQ(d.Row(0, 0, 6), "bottom");
    EXPECT_EQ(d.Row(23, 0, 3), "top");
    EXPECT_EQ(d.Row(28, 0, 3), "   ");
    // The new top row needs a run of its own, as there is no row above to take one from.
    EXPECT_NE(d.te->runLists[28].head, nullptr);
    EXPECT_EQ(TN3270_SetHistory(d.te, 5), 1);  // unchanged
}

TEST(BlockDisplay, ScrollIntoHistoryDropsTheOldestRow) {
    Display d;
    // With two history rows, 'a' goes to row 24 in the first round and 25 in the second, then
    // drops out in the third, when 'b' takes 25 and 'c' takes 24.
    TN3270_SetHistory(d.te, 2);
    for (int i = 0; i < 3; i++) {
        d.At(0, 23);
        d.Write(std::string(1, char('a' + i)));
        d.At(0, 0);
        TN3270_ScrollLine(d.te, 1);
    }
    // Rows 24 and 25 are history: they hold the last two top rows.
    EXPECT_EQ(BlockCellChar(d.te, 25, 0), 'b');
    EXPECT_EQ(BlockCellChar(d.te, 24, 0), 'c');
}

TEST(BlockDisplay, ScrollRegionIsValidatedAndScrollsOnlyInside) {
    Display d;
    // The order is left, top, bottom, right, with the top having the higher number. Refused are a
    // top below the bottom, a top past row 23, equal left and right, a region of one row, and a
    // negative left.
    struct Case {
        BlockRegion region;
        int taken;
    } cases[] = {
        {{0, 10, 5, 79}, 1}, {{0, 5, 10, 79}, 0}, {{0, 24, 5, 79}, 0}, {{10, 10, 5, 10}, 0}, {{0, 10, 10, 79}, 0},
        {{-1, 10, 5, 79}, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(TN3270_SetScrollRegion(d.te, &c.region), c.taken);
    BlockRegion r{0, 10, 5, 79};
    ASSERT_EQ(TN3270_SetScrollRegion(d.te, &r), 1);
    d.At(0, 11);
    d.Write("outside");
    d.At(0, 6);
    d.Write("six");
    d.At(0, 5);
    // Scrolls up with the cursor on the region's bottom row: "six" moves from row 6 to 7, while
    // row 11 lies above the region and stays.
    TN3270_ScrollLine(d.te, 1);
    EXPECT_EQ(d.Row(7, 0, 3), "six");
    EXPECT_EQ(d.Row(11, 0, 7), "outside");
    d.At(0, 10);
    // Scrolls the other way, with the cursor on the region's top row, which brings "six" back to
    // row 6.
    TN3270_ScrollLine(d.te, -1);
    EXPECT_EQ(d.Row(6, 0, 3), "six");
    // Null removes the region and makes the whole screen scroll again.
    EXPECT_EQ(TN3270_SetScrollRegion(d.te, nullptr), 1);
    EXPECT_EQ(d.te->scrollTop, 23);
}

TEST(BlockDisplay, AttributeBitsAndReverseSwapColours) {
    Display d;
    // Taken before the change, because reversing swaps the current colours at once and not when
    // text is written.
    BlockRgb text = d.te->currentTextColor, back = d.te->currentBackColor;
    TN3270_OrAttribute(d.te, DCA_REVERSE | DCA_UNDERLINE);
    EXPECT_EQ(d.te->currentTextColor, back);
    EXPECT_EQ(d.te->currentBackColor, text);
    d.At(0, 2);
    d.Write("x");
    // The mask is needed because a cell's attribute also holds marks such as DCA_RUN_START.
    EXPECT_EQ(BlockCellAttr(d.te, 2, 0) & DCA_ATTR_MASK, DCA_REVERSE | DCA_UNDERLINE);
    TN3270_ClearAttribute(d.te, DCA_REVERSE);
    EXPECT_EQ(d.te->currentTextColor, text);
    // Replaces the whole attribute, so the underline still set from before goes away, while Or and
    // Clear touch just the bits given.
    TN3270_SetAttribute(d.te, DCA_BOLD);
    EXPECT_EQ(d.te->currentAttr, DCA_BOLD);
}

TEST(BlockDisplay, PixelAndCellConversions) {
    Display d;
    int w = d.te->cellWidth, h = d.te->cellHeight;
    ASSERT_GT(w, 0);
    EXPECT_EQ(TN3270_PixelToColumn(d.te, 0), 0);
    // Any pixel inside a cell belongs to it: 3 * w + 1 is still column 3.
    EXPECT_EQ(TN3270_PixelToColumn(d.te, 3 * w + 1), 3);
    EXPECT_EQ(TN3270_PixelToColumn(d.te, -5), BLOCK_BELOW_RANGE);
    EXPECT_EQ(TN3270_PixelToColumn(d.te, 100 * w), BLOCK_ABOVE_RANGE);
    // Pixels count downwards from the top and rows upwards from the bottom, so y = 0 is row 23 and
    // y = 2 * h is row 21.
    EXPECT_EQ(TN3270_PixelToRow(d.te, 0), 23);
    EXPECT_EQ(TN3270_PixelToRow(d.te, 2 * h), 21);
    // Far below the screen the row number would be negative, so the answer is below range,
    // although the pixel value is large.
    EXPECT_EQ(TN3270_PixelToRow(d.te, 100 * h), BLOCK_BELOW_RANGE);
    EXPECT_EQ(TN3270_ColumnToPixel(d.te, 3), 3 * w);
    EXPECT_EQ(TN3270_RowToPixel(d.te, 21), 2 * h);
    EXPECT_EQ(TN3270_ColumnToPixel(d.te, 200), BLOCK_ABOVE_RANGE);
}

TEST(BlockDisplay, SelectionSnapsToCellsAndSpansAnchorAndPointer) {
    Display d;
    int w = d.te->cellWidth, h = d.te->cellHeight;
    // The anchor snaps to the top left corner of its cell, here column 2 and the second line from
    // the top.
    TN3270_MouseDown(d.te, 2 * w + 3, 1 * h + 2, 0);
    EXPECT_EQ(d.te->selLeft, 2 * w);
    EXPECT_EQ(d.te->selTop, h);
    TN3270_MouseMove(d.te, 5 * w + 1, 3 * h + 1);
    // Right and bottom are the far edges of the pointer's cell, so that cell is part of the
    // selection: column 5 ends at 6 * w.
    EXPECT_EQ(d.te->selRight, 6 * w);
    EXPECT_EQ(d.te->selBottom, 4 * h);
    TN3270_MouseUp(d.te, 5 * w + 1, 3 * h + 1);
    EXPECT_EQ(d.te->selecting, 0);
    EXPECT_EQ(d.te->selectionShown, 1);
    TN3270_MouseMove(d.te, 9 * w, 9 * h);  // not selecting any more
    EXPECT_EQ(d.te->selRight, 6 * w);
}

TEST(BlockDisplay, RgbMapIndexAndCustomColours) {
    Display d;
    EXPECT_EQ(RgbMapIndex(d.te, 0x000000), 0);  // also in 16-18: the lower index
    EXPECT_EQ(RgbMapIndex(d.te, 0xFFFFFF), 15);
    EXPECT_EQ(RgbMapIndex(d.te, 0x123456), -1);
    int i = RgbMapAddCustom(d.te, 0x123456);
    EXPECT_EQ(i, 16);
    EXPECT_EQ(RgbMapIndex(d.te, 0x123456), 16);
    EXPECT_EQ(RgbMapAddCustom(d.te, 0x123456), 16);
    // A colour already in the table returns its own index and uses up no spare entry, so 17 is
    // still free for the next one.
    EXPECT_EQ(RgbMapAddCustom(d.te, 0x0000FF), 12);
    EXPECT_EQ(RgbMapAddCustom(d.te, 0x222222), 17);
    EXPECT_EQ(RgbMapAddCustom(d.te, 0x333333), 18);
    // Spares used up: the nearest entry, never -1.
    int nearest = RgbMapAddCustom(d.te, 0xFEFEFE);
    EXPECT_EQ(nearest, 15);
}

TEST(BlockDisplay, ClearScreenBlanksRowsAndPutsATemplateRunOnTop) {
    Display d;
    d.At(0, 3);
    d.Write("text");
    TN3270_AddColorRun(d.te, 3, 0, 4, 0xFF, 0);
    // Blank cells take this default attribute when the screen is cleared, not the one they had
    // before.
    d.te->defaultAttr = DCA_UNDERLINE;
    TN3270_ClearScreen(d.te);
    EXPECT_EQ(d.Row(3, 0, 4), "    ");
    EXPECT_EQ(BlockCellAttr(d.te, 3, 0) & DCA_ATTR_MASK, DCA_UNDERLINE);
    // Row 3 loses its own run and from now on takes the colours of the run on row 23.
    EXPECT_EQ(d.te->runLists[3].head, nullptr);
    ASSERT_NE(d.te->runLists[23].head, nullptr);
    EXPECT_EQ(d.te->runLists[23].head->startColumn, 0);
}

}  // namespace
