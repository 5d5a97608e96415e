// The window side (geometry, status line, hard reset, pages) and the video
// side (cell size, pixel conversion, selection, caret, fonts).
#include "charte_fixture.h"

#include <string>

namespace {

using CharteWindow = CharTEFixture;

// Width goes in the low 16 bits and height in the high 16: 800 by 600 gives 0x02580320. The width
// must fit 16 bits, or it would run into the height.
constexpr uint32_t PixelSize(int w, int h)
{
    return ((uint32_t)h << 16) | (uint32_t)w;
}

TEST_F(CharteWindow, FitFromWindowGivesRowsAndColumnsOfTheFrame)
{
    Begin();
    te->settings.vextend = 1;
    // With the font fixed, the cell size stays and the frame decides the number of rows and
    // columns; the remainder of each division is left unused.
    te->fontFollowsSize = 0;
    vidSetCellSize(te, 8, 13);
    TEOnSize(te, PixelSize(800, 600));
    EXPECT_EQ(te->vlines, 45);  // (600 - 2 - 2) / 13
    EXPECT_EQ(te->vcols, 98);   // (800 - 5 - 5) / 8
    EXPECT_EQ(te->vid.cellWidth, 8);
    EXPECT_EQ(te->vid.cellHeight, 13);
    // The left and top margins come off first: (85 - 5) / 8 = 10 and (41 - 2) / 13 = 3.
    TECellPos p = TEPixelToCell(te, 85, 41);
    EXPECT_EQ(p.col, 10);
    EXPECT_EQ(p.row, 3);
    TEPutCell(te, 97, 44, 'z', 0);
    EXPECT_EQ(TEGetCell(te, 97, 44).w0, (uint32_t)'z');
}

// The opposite of the fit above: 24 rows and 80 columns are kept, and the cell takes the whole
// pixels that fit, 9 from 9.875 and 24 from 24.8.
TEST_F(CharteWindow, FitWithTheFontFollowingTheSizeSetsTheCellSize)
{
    Begin();
    TEResize(te, 24, 80, 1);
    TEOnSize(te, PixelSize(800, 600));
    EXPECT_EQ(te->vid.cellWidth, 9);   // 790 / 80
    EXPECT_EQ(te->vid.cellHeight, 24); // 596 / 24
    EXPECT_EQ(te->vlines, 24);
    EXPECT_EQ(te->vcols, 80);
}

// Points in the margins or outside the frame count as the nearest cell. The last case is the final
// pixel of the bottom right cell, x 644 and y 326, which must not round up to column 80 or row 25.
TEST_F(CharteWindow, PixelToCellClampsToTheGrid)
{
    vidSetCellSize(te, 8, 13);
    struct {
        int x, y, col, row;
    } cases[] = {
        {5 + 8 * 10, 2 + 13 * 3, 10, 3},
        {-50, -50, 0, 0},
        {0, 0, 0, 0},
        {100000, 100000, 79, 24},
        {5 + 8 * 79 + 7, 2 + 13 * 24 + 12, 79, 24},
    };
    for (auto c : cases) {
        TECellPos p = TEPixelToCell(te, c.x, c.y);
        EXPECT_EQ(p.col, c.col) << c.x;
        EXPECT_EQ(p.row, c.row) << c.y;
    }
}

TEST_F(CharteWindow, CellSizeIsNeverZero)
{
    // Both are raised to 1, because the pixel conversion divides by them. With the margins taken
    // off, 40 and 20 then give column 35 and row 18.
    vidSetCellSize(te, 0, -3);
    EXPECT_EQ(te->vid.cellWidth, 1);
    EXPECT_EQ(te->vid.cellHeight, 1);
    TECellPos p = TEPixelToCell(te, 40, 20);
    EXPECT_EQ(p.col, 35);
    EXPECT_EQ(p.row, 18);
    // A fit on a frame smaller than the margins leaves the cell size alone.
    TEFitWindow(te, 3, 3);
    EXPECT_GE(te->vid.cellWidth, 1);
    EXPECT_GE(te->vid.cellHeight, 1);
}

TEST_F(CharteWindow, StatusLineEnterAndLeaveReturnTheCursor)
{
    Begin();
    TECursorGoto(te, 7, 11);
    // 1 enters the status line at the given column and 2 leaves it. The line is row vlines, one
    // past the last text row, so vlines itself stays 25.
    TEStatusLine(te, 1, 4);
    EXPECT_EQ(te->vstatus, 1);
    EXPECT_EQ(te->vlines, 25);
    EXPECT_EQ(te->cursorRow, 25);
    EXPECT_EQ(te->cursorCol, 4);
    TEPutCell(te, 4, 25, 'S', 0);
    EXPECT_EQ(TEGetCell(te, 4, 25).w0, (uint32_t)'S');
    TEStatusLine(te, 2, 0);
    EXPECT_EQ(te->cursorRow, 7);
    EXPECT_EQ(te->cursorCol, 11);
}

TEST_F(CharteWindow, HidingTheStatusLineRestoresTheRowCount)
{
    Begin();
    Put(0, 0, "top");
    TEStatusLine(te, 0, 0);
    EXPECT_EQ(te->vlines + te->vstatus, 26);
    // 3 hides the line that 0 showed; the text stays, and row 25 no longer has storage, so
    // TEGetRow returns null for it.
    TEStatusLine(te, 3, 0);
    EXPECT_EQ(te->vlines, 25);
    EXPECT_EQ(te->vstatus, 0);
    EXPECT_EQ(Text(0), "top");
    EXPECT_EQ(TEGetRow(te, 25), nullptr);
}

// At 250 rows there is no room for another, so the total stays at 250. The maximum size is limited
// to 249 rows, leaving one for the status line, and to 132 columns.
TEST_F(CharteWindow, StatusLineNeverTakesTheRowsPast250)
{
    Begin();
    TEResize(te, 250, 80, 1);
    TEStatusLine(te, 0, 0);
    EXPECT_EQ(te->vlines + te->vstatus, 250);
    TESetMaxSize(te, 300, 200, 1);
    EXPECT_EQ(te->maxRows, 249);
    EXPECT_EQ(te->maxCols, 132);
}

// A single page, zero or a negative count needs no records, and 40 is cut to 7. Pages after the
// first must own a buffer apart from the live screenBuf.
TEST_F(CharteWindow, PageCountDecidesThePageRecords)
{
    struct {
        int count;
        int records;
    } cases[] = {{1, 0}, {6, 6}, {0, 0}, {7, 7}, {40, 7}, {-3, 0}};
    for (auto c : cases) {
        CharTE *t = TECreate(nullptr, "", nullptr);
        TEInitWindow(t, nullptr);
        // The count has to be set before TEBeginEmulation, which makes the page records from it.
        t->settings.pageCount = c.count;
        TEBeginEmulation(t, 0);
        int records = 0;
        for (int p = 0; p < TE_MAX_PAGES; p++) {
            if (!t->pages[p])
                continue;
            records++;
            if (p > 0) {
                EXPECT_NE(t->pages[p]->screenBuf, nullptr);
                EXPECT_NE(t->pages[p]->screenBuf, t->screenBuf);
            }
        }
        EXPECT_EQ(records, c.records) << c.count;
        TEDestroy(t);
    }
}

// TE_FEATURE_24_ROWS selects 24 rows and an empty mask gives 25; the extra bits 0x410 make no
// difference. The region is reset to the full new height.
TEST_F(CharteWindow, HardResetTargetSizeFollowsTheFeatureMask)
{
    Begin();
    struct {
        uint32_t mask;
        int rows;
    } cases[] = {{TE_FEATURE_24_ROWS, 24}, {TE_FEATURE_25_ROWS, 25}, {0, 25}, {TE_FEATURE_24_ROWS | 0x410, 24}};
    for (auto c : cases) {
        te->featureMask = c.mask;  // what a family's Select would have set
        TEHardReset(te, 0);
        EXPECT_EQ(te->vlines, c.rows) << c.mask;
        EXPECT_EQ(te->vcols, 80);
        EXPECT_EQ(te->regionTop, 0);
        EXPECT_EQ(te->regionBottom, c.rows - 1);
        EXPECT_EQ(te->autowrap, 1);
        EXPECT_EQ(te->tabStops[8], 1);
        EXPECT_EQ(te->tabStops[9], 0);
        // Tab stops are set beyond column 79 too, so they are already in place when the screen
        // goes to 132 columns.
        EXPECT_EQ(te->tabStops[128], 1);
    }
}

// Both ways lead back to 80 columns, but TESetColumns clears the text and a hard reset keeps it.
TEST_F(CharteWindow, HardResetFrom132ColumnsKeepsTheScreen)
{
    Begin();
    TESetColumns(te, 1);
    ASSERT_EQ(te->vcols, 132);
    Put(0, 0, "kept");
    TEHardReset(te, 0);
    EXPECT_EQ(te->vcols, 80);
    EXPECT_EQ(te->col132Mode, 0);
    EXPECT_EQ(Text(0), "kept");
}

TEST_F(CharteWindow, HardResetClearsModesAndStrings)
{
    Begin();
    te->insertMode = 1;
    te->protectMode = 1;
    te->keypadAppMode = 1;
    te->cursorKeyAppMode = 1;
    te->autoPrint = 1;
    te->settings.maskpar = 1;
    TESetProgString(te, 3, "abc");
    te->lineAttr[2] = TE_LINE_DOUBLE_WIDTH;
    TEHardReset(te, 0);
    EXPECT_EQ(te->insertMode, 0);
    EXPECT_EQ(te->protectMode, 0);
    EXPECT_EQ(te->keypadAppMode, 0);
    EXPECT_EQ(te->cursorKeyAppMode, 0);
    EXPECT_EQ(te->autoPrint, 0);
    // This mode is not simply cleared: the reset takes it from settings.maskpar, set above.
    EXPECT_EQ(te->sevenBitReceive, 1);
    EXPECT_EQ(te->progStrings[3], nullptr);
    EXPECT_EQ(te->lineAttr[2], 0);
}

TEST_F(CharteWindow, ColourSettingsGiveTheClassesTheirColours)
{
    // Begin turns the settings into class colours, so they are set first. Settings count from 1
    // and cells from 0, with the foreground in bits 24 to 27 and the background above it: 3 and 5
    // become 2 and 4, hence 0x42000000.
    te->settings.colorFg[1] = 3;  // entry 1 is class 8
    te->settings.colorBg[1] = 5;
    Begin();
    EXPECT_EQ(te->classes[8].color0 & TE_CELL_COLORS, 0x42000000u);
    EXPECT_EQ(te->defaultClasses[8].color0 & TE_CELL_COLORS, 0x42000000u);
    EXPECT_EQ(te->classes[0].color0 & TE_CELL_COLORS, 0x1e000000u);  // 15 and 2 at creation
    EXPECT_EQ(te->classes[2].color0 & TE_CELL_COLORS, TE_CELL_COLORS);
    EXPECT_EQ(te->classes[9].attr, (uint32_t)(TE_ATTR_INTENSITY | TE_ATTR_REVERSE));

    // Zero means unset. For entry 1 that brings back the default, all colour bits set, but for
    // entry 5 it changes nothing, so class 1 keeps what entry 4 gave it.
    TESetClassColors(te, 1, 0, 0);  // unset: default colours again
    EXPECT_EQ(te->classes[8].color0 & TE_CELL_COLORS, TE_CELL_COLORS);
    TESetClassColors(te, 4, 16, 1);  // entry 4 is class 1
    EXPECT_EQ(te->classes[1].color0 & TE_CELL_COLORS, 0x0f000000u);
    TESetClassColors(te, 5, 0, 0);  // entry 5 unset is skipped
    EXPECT_EQ(te->classes[1].color0 & TE_CELL_COLORS, 0x0f000000u);
    TESetClassColors(te, 17, 3, 3);  // no such entry
    EXPECT_EQ(te->settings.colorFg[16], -1);
}

TEST_F(CharteWindow, SaveAttrStateClearsAndRestores)
{
    te->attr[0] = 0x12300000;
    te->attrOverlay[0] = 0x40000;
    te->protectMode = 1;
    te->insertMode = 1;
    TEAttrState st;
    // Saving also puts the live state back to plain, so a caller can draw without overlay,
    // protection or insertion until the restore.
    TESaveAttrState(te, &st);
    EXPECT_EQ(te->attr[0], TEBlankAttr(te).w0);
    EXPECT_EQ(te->attrOverlay[0], 0u);
    EXPECT_EQ(te->protectMode, 0);
    EXPECT_EQ(te->insertMode, 0);
    TERestoreAttrState(te, &st);
    EXPECT_EQ(te->attr[0], 0x12300000u);
    EXPECT_EQ(te->attrOverlay[0], 0x40000u);
    EXPECT_EQ(te->protectMode, 1);
    EXPECT_EQ(te->insertMode, 1);
}

TEST_F(CharteWindow, PaletteHasTheSixteenDefaultColours)
{
    EXPECT_EQ(te->palette[0], 0x000000u);
    EXPECT_EQ(te->palette[1], 0x800000u);  // 0, 0, 128 as 0x00bbggrr
    EXPECT_EQ(te->palette[7], 0xc0c0c0u);
    // Red is in the low byte, so this is bright red and entry 1 above is dark blue.
    EXPECT_EQ(te->palette[12], 0x0000ffu);
    EXPECT_EQ(te->palette[15], 0xffffffu);
}

TEST_F(CharteWindow, SelectionFollowsThePointer)
{
    vidSetCellSize(te, 8, 13);
    TEStartSelection(te, 5 + 8 * 2, 2 + 13 * 1, 0);
    EXPECT_EQ(te->sel.active, 1);
    EXPECT_EQ(te->sel.anchorCol, 2);
    EXPECT_EQ(te->sel.anchorRow, 1);
    // With 1 as the last argument the call extends the selection: the anchor stays at column 2 and
    // only the end moves.
    TEStartSelection(te, 5 + 8 * 9, 2 + 13 * 4, 1);
    EXPECT_EQ(te->sel.anchorCol, 2);
    EXPECT_EQ(te->sel.endCol, 9);
    EXPECT_EQ(te->sel.endRow, 4);
    TEEndSelection(te, 5 + 8 * 20, 2 + 13 * 6);
    EXPECT_EQ(te->sel.endCol, 20);
    EXPECT_EQ(te->sel.endRow, 6);
    TEClearSelection(te);
    EXPECT_EQ(te->sel.active, 0);
}

TEST_F(CharteWindow, VideoCursorFollowsTheRecordCursor)
{
    Begin();
    TECursorGoto(te, 5, 17);
    EXPECT_EQ(te->vid.cursorRow, 5);
    EXPECT_EQ(te->vid.cursorCol, 17);
    TEPutChar(te, 'a');
    EXPECT_EQ(te->vid.cursorCol, 18);
    TEIndex(te, 1);
    EXPECT_EQ(te->vid.cursorRow, 6);
    vidSetCaretShape(te, 0);
    EXPECT_EQ(te->vid.caretShown, 0);
    // -1 is not stored as a shape; it shows the caret again, and caretShape reads 3.
    vidSetCaretShape(te, -1);
    EXPECT_EQ(te->vid.caretShown, 1);
    EXPECT_EQ(te->vid.caretShape, 3);
}

TEST_F(CharteWindow, LoadFontRefusesSlotsAbove20AndEmptyFaceFreesTheSlot)
{
    EXPECT_EQ(vidLoadFont(te, "Face", "", "x.unf", 1, 0, 0), 1);
    EXPECT_EQ(te->vid.nFonts, 2);
    EXPECT_STREQ(te->vid.fonts[1].face, "Face");
    VID before = te->vid;
    EXPECT_EQ(vidLoadFont(te, "Other", "", "y.unf", 21, 0, 0), -1);
    EXPECT_EQ(te->vid.nFonts, before.nFonts);
    EXPECT_STREQ(te->vid.fonts[1].face, "Face");
    vidLoadFont(te, "", "", nullptr, 1, 0, 0);
    EXPECT_STREQ(te->vid.fonts[1].face, "");
    EXPECT_EQ(te->vid.fonts[1].glyphs, nullptr);
    // A slot of -1 asks for a new one. The result is 2 although slot 1 was just emptied, so slot
    // numbers already handed out keep their meaning.
    EXPECT_EQ(vidLoadFont(te, "Next", "", nullptr, -1, 0, 0), 2);
}

}  // namespace
