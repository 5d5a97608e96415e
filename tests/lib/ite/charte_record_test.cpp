// The character-cell record: creation, cell access, the dirty rectangle,
// glyphs, the scroll-back ring and resizing with reflow.
#include "charte_fixture.h"

#include <string>

namespace {

using CharteRecord = CharTEFixture;

// Pins the defaults the other tests start from. A value of -1 on all four sides means that the
// dirty rectangle is empty.
TEST_F(CharteRecord, NewRecordIs80x25WithNothingDirtyAndAnEmptyScrollback)
{
    EXPECT_EQ(te->vcols, 80);
    EXPECT_EQ(te->vlines, 25);
    EXPECT_EQ(te->vstatus, 0);
    EXPECT_EQ(te->dirtyLeft, -1);
    EXPECT_EQ(te->dirtyTop, -1);
    EXPECT_EQ(te->dirtyRight, -1);
    EXPECT_EQ(te->dirtyBottom, -1);
    EXPECT_EQ(te->sb.capacity, 10000);
    EXPECT_EQ(te->sb.count, 0);
    EXPECT_EQ(te->settings.emulatorType, 7);
    EXPECT_EQ(te->settings.wruChar, 5);
    EXPECT_EQ(te->settings.pageCount, 6);
    // This setting is separate from the ring's capacity, which is 10000 in a new record.
    EXPECT_EQ(te->settings.scrollbackLines, 1000);
    EXPECT_STREQ(te->settings.font, "Term,7,13");
    EXPECT_STREQ(te->settings.printTemplate, "pr#.fil");
    EXPECT_STREQ(te->settings.captureTemplate, "capt#.fil");
    // New cells hold spaces, not zeros; Row would show zeros as dots.
    EXPECT_EQ(Row(24), std::string(80, ' '));
}

TEST_F(CharteRecord, PutCellOutsideTheScreenChangesNothing)
{
    // Valid columns are 0 to 79 and valid rows 0 to 24, so 80 and 25 are the first values outside.
    TEPutCell(te, 80, 0, 'x', 0);
    TEPutCell(te, 0, 25, 'x', 0);
    TEPutCell(te, -1, 3, 'x', 0);
    TEPutCell(te, 3, -1, 'x', 0);
    EXPECT_EQ(te->dirtyLeft, -1);
    EXPECT_EQ(te->dirtyBottom, -1);

    TEPutCell(te, 3, 2, 'x', 0);
    EXPECT_EQ(te->dirtyLeft, 3);
    EXPECT_EQ(te->dirtyTop, 2);
    EXPECT_EQ(te->dirtyRight, 3);
    EXPECT_EQ(te->dirtyBottom, 2);
    // The rectangle grows to enclose all the cells written: (3,2), (10,7) and (1,4) as column and
    // row give columns 1 to 10 and rows 2 to 7.
    TEPutCell(te, 10, 7, 'y', 0);
    TEPutCell(te, 1, 4, 'z', 0);
    EXPECT_EQ(te->dirtyLeft, 1);
    EXPECT_EQ(te->dirtyTop, 2);
    EXPECT_EQ(te->dirtyRight, 10);
    EXPECT_EQ(te->dirtyBottom, 7);
}

TEST_F(CharteRecord, PublicAccessorsAnswerOutsideCoordinatesWithAnEmptyCell)
{
    // The corner cell gets non-zero content so that an accessor which clamped to it, as
    // TEGetCellAt does, would be caught.
    TEPutCell(te, 0, 0, 0xff000041, 7);
    struct {
        int col, row;
    } outside[] = {{-1, 0}, {80, 0}, {0, 25}, {0, -1}, {100000, 100000}, {-100000, 2}};
    for (auto p : outside) {
        TECell c = TEGetCell(te, p.col, p.row);
        EXPECT_EQ(c.w0, 0u) << p.col << "," << p.row;
        EXPECT_EQ(c.w1, 0u);
        EXPECT_EQ(TEGetCellChar(te, p.col, p.row), 0);
    }
    // Row 25 is one past the last; callers must expect null here, while TEGetCell answers with a
    // zero cell.
    EXPECT_EQ(TEGetRow(te, 25), nullptr);
    EXPECT_EQ(TEGetRow(te, -1), nullptr);
    EXPECT_NE(TEGetRow(te, 24), nullptr);
    EXPECT_EQ(TEGetCell(te, 0, 0).w0, 0xff000041u);
}

TEST_F(CharteRecord, GetCellAtClampsToTheFirstAndLastCell)
{
    TEPutCell(te, 0, 0, 'F', 0);
    TEPutCell(te, 79, 24, 'L', 0);
    // The arguments are column, row and an offset in cells counted along the rows. Offset -5 from
    // the first cell stays there, and 500 from column 70 of the last row stops at column 79.
    EXPECT_EQ(TEGetCellAt(te, 0, 0, -5).w0, (uint32_t)'F');
    EXPECT_EQ(TEGetCellAt(te, 70, 24, 500).w0, (uint32_t)'L');
    // One step past column 79 carries on at column 0 of the next row.
    EXPECT_EQ(TEGetCellAt(te, 79, 0, 1).w0, TEGetCell(te, 0, 1).w0);

    // The status line adds row 25 below the 25 text rows, so the last cell, and with it the clamp,
    // moves to that row.
    TEStatusLine(te, 0, 0);
    TEPutCell(te, 79, 25, 'S', 0);
    EXPECT_EQ(TEGetCellAt(te, 0, 25, 9999).w0, (uint32_t)'S');
}

TEST_F(CharteRecord, SetRowMarksTheWholeRowDirtyAndIgnoresRowsPastTheGrid)
{
    TECell *row3 = TEGetRow(te, 3);
    // The grid has at most 250 rows, so 250 is the first index past it whatever the screen size.
    TESetRow(te, 250, row3);
    EXPECT_EQ(te->dirtyTop, -1);
    TESetRow(te, 5, row3);
    EXPECT_EQ(te->dirtyLeft, 0);
    EXPECT_EQ(te->dirtyRight, 79);
    EXPECT_EQ(te->dirtyTop, 5);
    EXPECT_EQ(te->dirtyBottom, 5);
}

TEST_F(CharteRecord, CellGlyphTakesTheCodeFromTheLowTwelveBitsOnly)
{
    // Codes from the host table start at 512. A space gives 512 + 32 = 544, 'A' gives 577, and 575
    // is 512 + 63, the question mark. Bit 0x1000 marks an engine code, taken as it is from the low
    // twelve bits: 0x1220 gives 0x220. 0x15 has its own entry, 757, and not 512 + 21.
    struct Case {
        uint32_t w0;
        int glyph;
        const char *why;
    } cases[] = {
        {0x10000 | 'A', 544, "bit 16 shows as a space"},
        {0x1000 | 0x220, 0x220, "engine code"},
        {0xe000 | 0x1000 | 0x2b0, 0x2b0, "display bits above the code are not part of it"},
        {0xfff01000 | 0x2b0, 0x2b0, "class and colour bits are not part of it"},
        {0x200 | 'A', 575, "character set bits 0x600 without a callback"},
        {'A', 512 + 'A', "host table"},
        {0x15, 757, "host table default for 0x15"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TECellGlyph(te, c.w0, 0), c.glyph) << c.why;
}

TEST_F(CharteRecord, CellCharPrefersTheStoredUnicodeValue)
{
    // The last argument is the cell's second word. When it is not zero it wins over the 'a' in the
    // first word.
    TEPutCell(te, 0, 0, 'a', 0x20ac);
    TEPutCell(te, 1, 0, 0, 0);
    EXPECT_EQ(TEGetCellChar(te, 0, 0), 0x20ac);
    EXPECT_EQ(TEGetCellChar(te, 1, 0), 0);
}

TEST_F(CharteRecord, ResizeClampsToTheGridLimits)
{
    // Requested rows include the status line. With it, 250 rows give 249 text lines, and a request
    // for 0 is raised to 2 rows, leaving one text line. Columns are held between 1 and 132.
    struct Case {
        int rows, cols, status;
        int vlines, vcols;
    } cases[] = {
        {300, 200, 0, 250, 132},
        {0, 0, 0, 1, 1},
        {0, 0, 1, 1, 1},  // 2 rows: one line and the status line
        {-5, 40, 0, 1, 40},
        {250, 132, 1, 249, 132},
    };
    for (const Case &c : cases) {
        // All cases share one record, so the status line is switched to what the case needs before
        // resizing: 0 turns it on and 3 turns it off.
        if (c.status && !te->vstatus)
            TEStatusLine(te, 0, 0);
        if (!c.status && te->vstatus)
            TEStatusLine(te, 3, 0);
        TEResize(te, c.rows, c.cols, 0);
        EXPECT_EQ(te->vlines, c.vlines) << c.rows << "x" << c.cols;
        EXPECT_EQ(te->vcols, c.vcols) << c.rows << "x" << c.cols;
        EXPECT_EQ(te->vlines + te->vstatus <= 250, true);
        // Every row of the screen, status line included, is addressable.
        for (int r = 0; r < te->vlines + te->vstatus; r++)
            ASSERT_NE(TEGetRow(te, r), nullptr) << r;
        // A resize leaves the dirty rectangle reaching the last column of the new width.
        EXPECT_EQ(te->dirtyRight, te->vcols - 1);
    }
}

TEST_F(CharteRecord, ResizeToTheLargestScreenHasRoomForEveryCell)
{
    TEResize(te, 250, 132, 1);
    for (int r = 0; r < 250; r++)
        for (int c = 0; c < 132; c++)
            TEPutCell(te, c, r, 'a' + (r + c) % 26, 0);
    // The far corner is written last and holds 'a' + 380 % 26, which is 'q'. Cells sharing storage
    // or falling outside the buffer would spoil it.
    EXPECT_EQ(TEGetCell(te, 131, 249).w0, (uint32_t)('a' + (249 + 131) % 26));
    EXPECT_GE(te->bufferSize, 250 * 132);
}

// A line of `n` characters written over wrapped rows, the way autowrap
// leaves it: every row but the last marked as continued.
void WriteWrapped(CharTE *te, int row, const std::string &text)
{
    int cols = te->vcols;
    for (size_t i = 0; i < text.size(); i++) {
        int r = row + (int)(i / cols);
        TEPutCell(te, (int)(i % cols), r, te->attr[0] | (uint8_t)text[i], te->attr[1]);
        // A row is marked only if more text follows. 160 characters at 80 columns mark the first
        // row but not the second, since the line ends there.
        if ((i + 1) % cols == 0 && i + 1 < text.size())
            te->lineAttr[r] |= TE_LINE_CONTINUES;
    }
}

// The digits repeat every ten columns, so a row cut at the wrong place shows up as shifted text.
std::string Digits(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s.push_back((char)('0' + i % 10));
    return s;
}

TEST_F(CharteRecord, ReflowJoinsAWrappedLineAndCutsItAtTheNewWidth)
{
    std::string text = Digits(200);
    // 200 characters take rows 0 to 2 as 80 + 80 + 40. At 132 columns they become 132 + 68.
    WriteWrapped(te, 0, text);
    TECursorGoto(te, 3, 0);
    TEResize(te, 25, 132, 1);

    // Lines are placed from the bottom: find the line's first row.
    int first = -1;
    for (int r = 0; r < te->vlines; r++) {
        if (Text(r) == text.substr(0, 132)) {
            first = r;
            break;
        }
    }
    ASSERT_GE(first, 0);
    EXPECT_EQ(Text(first + 1), text.substr(132));
    EXPECT_EQ(Text(first + 1).size(), 68u);
    EXPECT_TRUE(te->lineAttr[first] & TE_LINE_CONTINUES);
    EXPECT_FALSE(te->lineAttr[first + 1] & TE_LINE_CONTINUES);
    EXPECT_EQ(te->cursorRow, first + 2);  // the empty line the cursor was on follows it
}

TEST_F(CharteRecord, ReflowOfThreeRowsGivesTwoRowsWithTheFirstMarked)
{
    std::string text = Digits(230);
    WriteWrapped(te, 22, text);  // rows 22-24
    // The line is 80 + 80 + 70 characters, so row 24, column 69 is its last character, at offset
    // 160 + 69 = 229. After the resize that offset falls in the second row, at column 229 - 132 =
    // 97.
    TECursorGoto(te, 24, 69);
    TEResize(te, 25, 132, 1);
    EXPECT_EQ(Text(23), text.substr(0, 132));
    EXPECT_EQ(Text(24), text.substr(132));
    EXPECT_TRUE(te->lineAttr[23] & TE_LINE_CONTINUES);
    EXPECT_EQ(te->cursorRow, 24);
    EXPECT_EQ(te->cursorCol, 229 - 132);  // still on the line's last character
}

TEST_F(CharteRecord, ReflowToANarrowerScreenPushesTheTopIntoTheScrollback)
{
    std::string text = Digits(120);
    // 120 characters are 80 + 40 here and 40 + 40 + 40 afterwards. The line needs one more row and
    // still ends on the bottom row.
    WriteWrapped(te, 23, text);  // rows 23-24 at 80 columns
    TECursorGoto(te, 24, 39);
    TEResize(te, 25, 40, 1);
    EXPECT_EQ(Text(22), text.substr(0, 40));
    EXPECT_EQ(Text(23), text.substr(40, 40));
    EXPECT_EQ(Text(24), text.substr(80, 40));
    // The scroll-back takes on the new width too, so readers must use cellsStored as the length of
    // a stored line.
    EXPECT_EQ(te->sb.cellsStored, 40);
    // 22 blank lines above moved up; the oldest ones went into the scroll-back.
    EXPECT_GT(te->sb.count, 0);
}

TEST_F(CharteRecord, CursorKeyModeCopiesRowsInsteadOfReflowing)
{
    std::string text = Digits(200);
    WriteWrapped(te, 0, text);
    // In this mode each row keeps its place from the top and its own text, so the line stays cut
    // at 80, 160 and 200 on the wider screen.
    te->cursorKeyAppMode = 1;
    TEResize(te, 25, 132, 1);
    EXPECT_EQ(Text(0), text.substr(0, 80));
    EXPECT_EQ(Text(1), text.substr(80, 80));
    EXPECT_EQ(Text(2), text.substr(160));
}

TEST_F(CharteRecord, ScrollbackViewPastTheCountShowsTheOldestLineOnTop)
{
    for (int i = 0; i < 5; i++) {
        std::string line = "line" + std::to_string(i);
        Put(0, 0, line.c_str());
        // Stores a copy of row 0, which the next round overwrites. Put does not clear the rest of
        // a row, so the texts all have the same length.
        TEPushScrollback(te, 0);
    }
    Put(0, 0, "live0");
    // The request for 100 is held to the 5 stored lines. They fill rows 0 to 4 and push the live
    // row 0 down to row 5.
    TEScrollbackView(te, 100);
    EXPECT_EQ(te->sb.viewOffset, 5);
    EXPECT_EQ(Text(0), "line0");
    EXPECT_EQ(Text(4), "line4");
    EXPECT_EQ(Text(5), "live0");

    // The offset drops from 5 to 4: line0 leaves the top and the live row moves up to row 4.
    TEScrollbackLineDown(te, 1);
    EXPECT_EQ(Text(0), "line1");
    EXPECT_EQ(Text(4), "live0");

    TEScrollbackLive(te);
    EXPECT_EQ(te->sb.viewOffset, 0);
    EXPECT_EQ(Text(0), "live0");
}

TEST_F(CharteRecord, ScrollbackRingKeepsTheNewestLinesAtCapacity)
{
    // TECreate has already made a ring, so it is released before a smaller one is allocated.
    TEFreeScrollback(te);
    ASSERT_EQ(TEAllocScrollback(te, 3), 0);
    for (int i = 0; i < 5; i++) {
        std::string line = "l" + std::to_string(i);
        Put(0, 0, line.c_str());
        TEPushScrollback(te, 0);
    }
    // Five pushes into three places overwrite l0 and l1, leaving l2 to l4.
    EXPECT_EQ(te->sb.count, 3);
    TEScrollbackView(te, 3);
    EXPECT_EQ(Text(0), "l2");
    EXPECT_EQ(Text(2), "l4");
}

TEST_F(CharteRecord, ScrollbackLinesAreAllocatedAsTheyFill)
{
    // Counts the ring's lines that have cells. It reads the capacity on each call, so it still
    // works after the ring is replaced.
    auto allocated = [&] {
        int n = 0;
        for (int i = 0; i < te->sb.capacity; i++)
            n += te->sb.lines[i] != nullptr;
        return n;
    };
    // A new record holds the full capacity but no line's cells yet.
    EXPECT_EQ(te->sb.capacity, 10000);
    EXPECT_EQ(allocated(), 0);
    for (int i = 0; i < 4; i++)
        TEPushScrollback(te, 0);
    EXPECT_EQ(allocated(), 4);
    // Once the ring is full its lines are reused, not allocated again.
    TEFreeScrollback(te);
    ASSERT_EQ(TEAllocScrollback(te, 3), 0);
    EXPECT_EQ(allocated(), 0);
    // The first three pushes allocate; the other four overwrite the oldest line in place.
    for (int i = 0; i < 7; i++)
        TEPushScrollback(te, 0);
    EXPECT_EQ(allocated(), 3);
    EXPECT_EQ(te->sb.count, 3);
}

TEST_F(CharteRecord, BlankAttributeFollowsThePaletteFeature)
{
    te->classes[0].color0 = 0x1e000000;
    te->classes[0].color1 = 0;
    te->featureMask = 0;
    // Without the palette feature the class colour is ignored and the blank gets a fixed
    // 0xff000000.
    EXPECT_EQ(TEBlankAttr(te).w0, 0xff000000u);
    te->featureMask = TE_FEATURE_PALETTE16;
    EXPECT_EQ(TEBlankAttr(te).w0, 0x1e000000u);
    te->featureMask = TE_FEATURE_PALETTE16 | TE_FEATURE_KEEP_ERASE_PROTECT;
    // The protect bit reaches the blank from the current attribute, here with the keep-protect
    // feature on. The colour still comes from class 0.
    te->attr[0] |= TE_CELL_ERASE_PROTECT;
    EXPECT_EQ(TEBlankAttr(te).w0, 0x1e000000u | TE_CELL_ERASE_PROTECT);
}

TEST_F(CharteRecord, ReplaceStringCopiesAndFrees)
{
    char *slot = nullptr;
    EXPECT_EQ(TEReplaceString(&slot, "abc"), 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot, "abc");
    char *same = slot;
    // Passing the slot's own string must leave it alone; freeing the old value first would leave
    // nothing to copy from.
    EXPECT_EQ(TEReplaceString(&slot, same), 0);
    EXPECT_EQ(slot, same);
    // Null releases the string and empties the slot, so the test leaves no memory behind.
    EXPECT_EQ(TEReplaceString(&slot, nullptr), 0);
    EXPECT_EQ(slot, nullptr);
}

TEST_F(CharteRecord, ClearScreenToScrollbackKeepsTheRows)
{
    Put(0, 0, "top");
    te->clearToScrollback = 1;
    TEClearScreen(te);
    // All 25 rows are pushed, blank ones included, so a view 25 lines back puts the old row 0 on
    // top again.
    EXPECT_EQ(te->sb.count, 25);
    EXPECT_EQ(Text(0), "");
    EXPECT_EQ(te->cursorRow, 0);
    EXPECT_EQ(te->cursorCol, 0);
    TEScrollbackView(te, 25);
    EXPECT_EQ(Text(0), "top");
}

TEST_F(CharteRecord, SelectiveClearKeepsEraseProtectedCells)
{
    Put(1, 0, "ab");
    Put(1, 2, "P", TE_CELL_ERASE_PROTECT);
    te->selectiveErase = 1;
    TEClearScreen(te);
    te->selectiveErase = 0;
    // a and b turn into spaces while the protected P stays in column 2.
    EXPECT_EQ(Row(1, 4), "  P ");
}

}  // namespace
