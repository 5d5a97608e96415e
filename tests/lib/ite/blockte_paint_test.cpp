// Painting side: the status line reaches the browsers as the title only
// while a record is processed; cursor, caret and held updates.
#include <gtest/gtest.h>

#include <string>

#include "lib/ite/block_display.h"
#include "lib/ite/block_paint.h"
#include "lib/ite/blockte.h"
#include "lib/ite/tn3270.h"
#include "lib/ite/tn3270_kbd.h"
#include "tn3270/fake_host.h"

namespace {

TEST(BlockPaint, StatusChangeOutsideARecordSendsNoTitle) {
    Engine3270 e;
    // Drops any titles sent while the engine was being set up, so that only those caused by the
    // test count.
    e.host.titles.clear();
    SetStatusIndicator(e.te, INDICATOR_SYSTEM, 1);
    EXPECT_STREQ(e.te->StatusText, "X SYSTEM");
    EXPECT_TRUE(e.host.titles.empty());
}

TEST(BlockPaint, StatusChangeDuringARecordSendsThePaddedTitle) {
    Engine3270 e;
    e.host.titles.clear();
    // Between this call and its end counterpart a record counts as being processed, and only then
    // may a status change go out as a title.
    TN3270_BeginOffscreen(e.te);
    SetStatusIndicator(e.te, INDICATOR_SYSTEM, 1);
    TN3270_EndOffscreen(e.te);
    ASSERT_FALSE(e.host.titles.empty());
    // The first text is padded to 35 characters (8 + 27), then come a blank and 20 columns for the
    // second text: 35 + 1 + 20 = 56.
    std::string expected = "X SYSTEM" + std::string(27, ' ') + " " + std::string(20, ' ');
    EXPECT_EQ(e.host.titles.back(), expected);
    EXPECT_EQ(expected.size(), 56u);
}

TEST(BlockPaint, HostWriteClearingTheWaitIndicatorBlanksTheTitle) {
    Engine3270 e;
    SetStatusIndicator(e.te, INDICATOR_WAIT, 1);
    e.host.titles.clear();
    e.Record("f1c2c1");
    ASSERT_FALSE(e.host.titles.empty());
    // With both texts empty the title is an empty string, not 56 blanks.
    EXPECT_EQ(e.host.titles.front(), "");
    EXPECT_EQ(e.te->StatusText[0], 0);
}

TEST(BlockPaint, StatusTextFormats) {
    Engine3270 e;
    char text[80];
    // The second text starts at offset 36 even if the first is empty; only when both are empty is
    // there no padding.
    struct Case {
        const char *first, *second, *expected;
    } cases[] = {
        {"", "", ""},
        {"X WAIT", "", "X WAIT                              " "                    "},
        {"", "two", "                                    two                 "},
        {"A", "B", "A                                   B                   "},
    };
    for (const Case &c : cases) {
        snprintf(e.te->StatusText, sizeof e.te->StatusText, "%s", c.first);
        snprintf(e.te->statusText2, sizeof e.te->statusText2, "%s", c.second);
        TN3270_FormatStatusText(e.te, text, sizeof text);
        EXPECT_STREQ(text, c.expected) << c.first << "/" << c.second;
    }
}

TEST(BlockPaint, SetCursorKeepsAndClampsCoordinates) {
    Engine3270 e;
    TN3270_SetCursor(e.te, 10, 5, 0);
    // -1 leaves that coordinate as it was, so the row stays 5 while the column changes.
    TN3270_SetCursor(e.te, 20, -1, 0);
    EXPECT_EQ(e.te->cursorColumn, 20);
    EXPECT_EQ(e.te->cursorRow, 5);
    // Values that are too large are cut to the last visible cell and not refused.
    TN3270_SetCursor(e.te, 500, 500, 0);
    EXPECT_EQ(e.te->cursorColumn, e.te->maxColumn);
    EXPECT_EQ(e.te->cursorRow, e.te->maxRow);
    EXPECT_EQ(e.te->maxColumn, 79);
    EXPECT_EQ(e.te->maxRow, 23);
}

TEST(BlockPaint, CaretIsTheWholeCellInInsertModeElseItsLowestQuarter) {
    Engine3270 e;
    // Row 23 is the top line, so the caret's pixel coordinates start from 0 and need no row
    // offset.
    TN3270_SetCursor(e.te, 2, 23, 0);
    int h = e.te->cellHeight, w = e.te->cellWidth;
    BlockRect normal = TN3270_CaretRect(e.te);
    EXPECT_EQ(normal.left, 2 * w);
    // With a cell height of 16 the caret would reach from 12 to 16.
    EXPECT_EQ(normal.top, h - h / 4);
    EXPECT_EQ(normal.bottom, h);
    TN3270_SetCaretInsert(e.te, 1);
    BlockRect insert = TN3270_CaretRect(e.te);
    EXPECT_EQ(insert.top, 0);
    EXPECT_EQ(insert.bottom, h);
    EXPECT_EQ(insert.right - insert.left, w);
}

TEST(BlockPaint, HeldUpdatesDrawNoStatusLine) {
    Engine3270 e;
    e.host.titles.clear();
    // A hold wins over both triggers below, the change during a record and the direct call to
    // draw.
    e.te->updateHold = 1;
    TN3270_BeginOffscreen(e.te);
    SetStatusIndicator(e.te, INDICATOR_WAIT, 1);
    TN3270_DrawStatusLine(e.te, nullptr);
    TN3270_EndOffscreen(e.te);
    EXPECT_TRUE(e.host.titles.empty());
}

TEST(BlockPaint, FontSizeTablePicksRowAndWidth) {
    // Heights 8 (widths 5, 6) and 12 (widths 7, 8, 9), then a terminating row.
    int table[3 * 22] = {};
    int rows[3][5] = {{8, 2, 5, 6, 0}, {12, 3, 7, 8, 9}, {1000, 1, 1, 0, 0}};
    for (int r = 0; r < 3; r++)
        for (int i = 0; i < 5; i++) table[r * 22 + i] = rows[r][i];
    int h, w;
    // Height 13 picks the row for 12, the largest that is not above it. This face gets one less
    // than the chosen width, while the next call with another face keeps 9.
    TN3270_FontFromTable(table, "Lucida Console", 13, 9, &h, &w);  // width 9 - 1
    EXPECT_EQ(h, 12);
    EXPECT_EQ(w, 8);
    TN3270_FontFromTable(table, "FTCASC", 13, 9, &h, &w);
    EXPECT_EQ(w, 9);
    TN3270_FontFromTable(table, "FTCASC", 4, 3, &h, &w);  // all above: first row, first width
    EXPECT_EQ(h, 8);
    EXPECT_EQ(w, 5);
}

TEST(BlockPaint, RulerFlagIsProcessWide) {
    int old = TN3270_SetRuler(1);
    EXPECT_EQ(TN3270_GetRuler(), 1);
    // The call returns the value it replaces, and it also restores the old setting for tests that
    // run later in this process.
    EXPECT_EQ(TN3270_SetRuler(old), 1);
}

}  // namespace
