// Window side of the character-cell terminal: the grid size from the
// placeholder window, the status line, starting an emulation, the hard reset,
// page allocation, the palette and the attribute save and restore.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "lib/ite/charte.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/te_print.h"

namespace {

// The status line, when present, is the row just below the grid, so its index is vlines and the
// last screen row is ScreenRows - 1. With 24 grid rows and a status line the result is 25.
int ScreenRows(const CharTE *te)
{
    return te->vlines + te->vstatus;
}

const uint8_t kPalette[16][3] = {
    {0, 0, 0},     {0, 0, 128},   {0, 128, 0},   {0, 128, 128}, {128, 0, 0},   {128, 0, 128},
    {128, 128, 0}, {192, 192, 192}, {128, 128, 128}, {0, 0, 255},  {0, 255, 0},   {0, 255, 255},
    {255, 0, 0},   {255, 0, 255}, {255, 255, 0}, {255, 255, 255},
};

// Colour setting entry e sets this class.
const int kColorSettingClass[17] = {0, 8, 4, 2, 1, 1, 12, 10, 9, 6, 5, 3, 14, 13, 11, 7, 15};

// The class number is a four-bit mask, one bit for each attribute. Class 10, for example, is 8 + 2
// and gives reverse with underline. kColorSettingClass uses the same numbering, so both must
// change together.
TEAttrClass DefaultClass(int c)
{
    uint32_t a = 0;
    if (c & 1)
        a |= TE_ATTR_INTENSITY;
    if (c & 2)
        a |= TE_ATTR_UNDERLINE;
    if (c & 4)
        a |= TE_ATTR_BLINK;
    if (c & 8)
        a |= TE_ATTR_REVERSE;
    return TEAttrClass{a, 0, TE_CELL_COLORS, 0};
}

// Fills two tables: classes is the working copy and defaultClasses the reference copy.
// ApplyColorEntry writes colours to both, so they stay equal after the colour settings are
// applied.
void LoadDefaultClasses(CharTE *te)
{
    for (int c = 0; c < 16; c++) {
        te->defaultClasses[c] = DefaultClass(c);
        te->classes[c] = te->defaultClasses[c];
    }
}

void SetClassColor(TEAttrClass &c, uint32_t colors)
{
    // Only the colour bits are replaced and the other bits of color0 survive. The caller must pass
    // nothing outside TE_CELL_COLORS, because colors is ORed in without a mask.
    c.color0 = (c.color0 & ~TE_CELL_COLORS) | colors;
}

// Colour setting entry e gives its class (current and default) colours.
void ApplyColorEntry(CharTE *te, int e)
{
    int fg = te->settings.colorFg[e], bg = te->settings.colorBg[e];
    int cls = kColorSettingClass[e];
    uint32_t colors;
    // Settings count colours from 1 and cells count from 0. Foreground 8 on background 1 becomes
    // 0x07000000: 7 in bits 24 to 27 and 0 in bits 28 to 31. If either half is out of range the
    // whole pair counts as unset and gets all colour bits.
    if (fg >= 1 && fg <= 16 && bg >= 1 && bg <= 16)
        colors = ((uint32_t)(bg - 1) << 28) | ((uint32_t)(fg - 1) << 24);
    else if (e == 5)
        return;  // the second entry of class 1 counts only when set
    else
        colors = TE_CELL_COLORS;
    SetClassColor(te->classes[cls], colors);
    SetClassColor(te->defaultClasses[cls], colors);
}

void ApplyColorSettings(CharTE *te)
{
    // The ascending order matters for class 1, which entries 4 and 5 share: entry 5 comes later
    // and wins when it is set. When it is unset it returns early and leaves what entry 4 stored.
    for (int e = 0; e < 17; e++)
        ApplyColorEntry(te, e);
}

// Sets up a block of rows x stride cells as a blank screen.
bool SetupBuffer(CharTE *te, TECell **rows, uint8_t *lineAttr, TECell **buf, TECell **end, int *size,
                 int nrows, int stride)
{
    // The new block is obtained before the old one is freed, so a failed allocation leaves the old
    // buffer, its size and its row pointers usable. The caller then gets false.
    TECell *b = static_cast<TECell *>(calloc((size_t)nrows * stride, sizeof(TECell)));
    if (!b) {
        OutError(ERR_SCREEN_BUFFER);
        return false;
    }
    free(*buf);
    *buf = b;
    *size = nrows * stride;
    // All TE_MAX_ROWS entries are rewritten, not just the first nrows. Rows past the block become
    // null, so no pointer into the freed buffer remains.
    for (int r = 0; r < TE_MAX_ROWS; r++) {
        rows[r] = r < nrows ? b + (size_t)r * stride : nullptr;
        lineAttr[r] = 0;
    }
    *end = b + (size_t)nrows * stride;
    // A blank is a space (0x20) that carries the current attributes and overlay, so new cells look
    // like cells erased now. TEAllocScreen overwrites them with the default colours afterwards.
    TECell blank{te->attr[0] | te->attrOverlay[0] | 0x20, te->attr[1] | te->attrOverlay[1]};
    for (int i = 0; i < nrows * stride; i++)
        b[i] = blank;
    return true;
}

// Rows a screen buffer must hold: the grid's rows and its status line.
int BufferRows(const CharTE *te)
{
    // The larger of the configured and the actual row count is taken, so the buffer covers both.
    // With maxRows 24, vlines 25 and a status line it holds 26 rows, capped at TE_MAX_ROWS.
    return std::clamp(std::max(te->maxRows, te->vlines) + te->vstatus, 1, TE_MAX_ROWS);
}

int ScrollBarExtra()
{
    // The placeholder window has no scroll bars.
    return 0;
}

}  // namespace

// Brings the terminal to 25 by 80 without a status line. A null view keeps the window handle
// already stored.
void TEInitWindow(CharTE *te, void *view)
{
    if (view)
        te->hwnd = view;
    te->maxRows = 25;
    te->maxCols = 80;
    te->vstatus = 0;
    // The screen is reallocated, and so blanked, only when the grid differs or there is no buffer
    // yet. Running this again on a 25 by 80 screen keeps its text. maxRows, maxCols and vstatus
    // are set first because TEAllocScreen sizes the buffer from them.
    if (te->vlines != 25 || te->vcols != 80 || !te->screenBuf) {
        te->vlines = 25;
        te->vcols = 80;
        TEAllocScreen(te);
    }
    te->spareRows = 1;
    te->spareCols = 1;
    te->bottomRightRule = 1;
    te->lastCellOverride = 1;
    te->fontFollowsSize = 1;
    vidSetCellSize(te, 8, 13);
    te->vid.baseCellWidth = 8;
    te->vid.caretBlinkTime = 530;
    te->vid.caretShown = 1;
    te->vid.textFg = 0;
    te->vid.textBg = 7;
    te->vid.curSlot = -1;
    te->vid.curFont = nullptr;
    te->vid.scrollTop = 0;
    te->vid.scrollBottom = te->vlines - 1;
    te->vid.displayEnabled = 1;
}

// The size is packed with the width in the low 16 bits and the height in the high 16: 0x01900280
// is 640 by 400 pixels. Zero means that the size stored in the settings is used instead.
void TEOnSize(CharTE *te, uint32_t pixelSize)
{
    int width, height;
    if (pixelSize == 0) {
        width = (int)(te->settings.windowSize & 0xffff);
        height = (int)(te->settings.windowSize >> 16);
        if (te->spareCols > 0)
            width += ScrollBarExtra();
        if (te->spareRows > 0)
            height += ScrollBarExtra();
    } else {
        width = (int)(pixelSize & 0xffff);
        height = (int)(pixelSize >> 16);
    }
    // With vextend the cell size stays and the grid follows the window: 640 by 400 pixels without
    // margins and with 8 by 13 cells gives 80 columns and 30 rows. That row count comes from the
    // full height, so it includes a status line. Otherwise TEFitWindow decides.
    if (te->settings.vextend) {
        int cw = std::max(1, te->vid.cellWidth), ch = std::max(1, te->vid.cellHeight);
        int rows = std::clamp((height - te->marginTop - te->marginBottom) / ch, 1, TE_MAX_ROWS);
        int cols = std::clamp((width - te->marginLeft - te->marginRight) / cw, 1, TE_MAX_COLS);
        te->pixelWidth = width;
        te->pixelHeight = height;
        te->settings.windowSize = ((uint32_t)height << 16) | ((uint32_t)width & 0xffff);
        TEResize(te, rows, cols, 0);
        return;
    }
    TEFitWindow(te, height, width);
}

// Stores the pixel size, then matches cells and grid to it. The cell size is derived from the grid
// when fontFollowsSize is set, and the grid from the cell size when vextend is set. The spare
// counts and the drawing height are computed last, from the outcome of both.
void TEFitWindow(CharTE *te, int height, int width)
{
    if (height <= 0 || width <= 0)
        return;  // no pixel size known yet
    te->pixelWidth = width;
    te->pixelHeight = height;
    te->settings.windowSize = ((uint32_t)height << 16) | ((uint32_t)width & 0xffff);
    int w = width - te->marginLeft - te->marginRight;
    int h = height - te->marginTop - te->marginBottom;
    if (w <= 0 || h <= 0)
        return;  // no usable area yet: the grid and the cell size stay
    int rows = std::max(1, ScreenRows(te));
    if (te->fontFollowsSize)
        vidSetCellSize(te, w / std::max(1, te->vcols), h / rows);
    int cw = te->vid.cellWidth, ch = te->vid.cellHeight;
    // inFit is set around TEResizeScreen, so a nested call of this method during the resize skips
    // the grid change instead of starting another resize.
    if (te->settings.vextend && !te->inFit) {
        int cols = std::clamp(w / cw, 1, TE_MAX_COLS);
        int lines = std::clamp(h / ch - te->vstatus, 1, TE_MAX_ROWS - te->vstatus);
        if (cols != te->vcols || lines != te->vlines) {
            // The grid grows through a resize so that the buffers follow.
            te->inFit = 1;
            TEResizeScreen(te, lines + te->vstatus, cols, 1, 1);
            te->inFit = 0;
        }
    }
    // Counts the columns that do not fit completely, rounded up. With 80 columns of 8 pixels a
    // width of 640 gives 0, 639 gives 1 and 600 gives 5. The row count works the same way and
    // includes the status line.
    te->spareCols = std::max(0, (cw * (te->vcols + 1) - w - 1) / cw);
    te->spareRows = std::max(0, (ch * (ScreenRows(te) + 1) - h - 1) / ch);
    // The drawing height covers the grid alone, not the status line.
    te->drawHeight = te->vlines * ch;
}

int TEMaxColumns()
{
    return TE_MAX_COLS;
}

void TESetMaxSize(CharTE *te, int rows, int cols, int status)
{
    int st = status ? 1 : 0;
    // The status line is switched first because the row limit below depends on vstatus. Code 0
    // adds the line without moving the cursor into it and code 3 removes it.
    if (st != te->vstatus)
        TEStatusLine(te, st ? 0 : 3, 0);
    te->maxRows = std::clamp(rows, 1, TE_MAX_ROWS - te->vstatus);
    te->maxCols = std::clamp(cols, 1, TE_MAX_COLS);
    TEFitWindow(te, te->pixelHeight, te->pixelWidth);
}

// Code 0 makes sure the status line exists, 1 also moves the cursor into it, 2 returns the cursor
// to the saved position and 3 removes the line. Another code leaves everything unchanged,
// including statusState.
void TEStatusLine(CharTE *te, int code, int column)
{
    switch (code) {
    case 0:
    case 1:
        if (!te->vstatus) {
            int lines = te->vlines;
            // The status line needs a row of its own. A grid that already has TE_MAX_ROWS rows
            // gives up its last one.
            if (lines + 1 > TE_MAX_ROWS)
                lines = TE_MAX_ROWS - 1;
            int row = te->cursorRow, col = te->cursorCol;
            // The resize runs while vstatus is still 0 and asks for one row more. Afterwards the
            // extra row is declared the status line by setting vstatus and putting vlines back to
            // the grid's count.
            TEResizeScreen(te, lines + 1, te->vcols, 1, 0);
            te->vstatus = 1;
            te->vlines = lines;
            TECell b = TEBlankAttr(te);
            for (int c = 0; c < te->vcols; c++)
                TEPutCell(te, c, lines, b.w0 | 0x20, b.w1);
            te->cursorRow = std::min(row, lines - 1);
            te->cursorCol = col;
            vidMoveCursor(te, te->cursorRow, te->cursorCol);
        }
        if (code == 1) {
            te->statusSavedRow = te->cursorRow;
            te->statusSavedCol = te->cursorCol;
            te->cursorRow = te->vlines;
            te->cursorCol = std::clamp(column, 0, te->vcols - 1);
            vidMoveCursor(te, te->cursorRow, te->cursorCol);
        }
        break;
    case 2:
        // The saved position is clamped because the screen may have become smaller since it was
        // stored.
        te->cursorRow = std::clamp(te->statusSavedRow, 0, std::max(0, ScreenRows(te) - 1));
        te->cursorCol = std::clamp(te->statusSavedCol, 0, te->vcols - 1);
        vidMoveCursor(te, te->cursorRow, te->cursorCol);
        break;
    case 3:
        if (te->vstatus) {
            // The status row stays in the buffer, outside the screen.
            te->vstatus = 0;
            // With vstatus already 0, a cursor row at or past vlines means that the cursor stood
            // in the status line. It goes back to the position saved on entry, limited to the
            // grid.
            if (te->cursorRow >= te->vlines) {
                te->cursorRow = std::clamp(te->statusSavedRow, 0, te->vlines - 1);
                te->cursorCol = std::clamp(te->statusSavedCol, 0, te->vcols - 1);
            }
            vidMoveCursor(te, te->cursorRow, te->cursorCol);
        }
        break;
    default:
        return;
    }
    te->statusState = code;
}

// Returns 0 on success and 1 when memory runs out, in which case the old buffer, cursor and
// attributes stay. On success the whole screen is blank in the default colours and the cursor is
// at the start of the last grid row.
int TEAllocScreen(CharTE *te)
{
    int rows = BufferRows(te);
    int stride = std::max(te->maxCols, te->vcols);
    if (!te->screenBuf || te->rowStride < stride || te->bufferSize < rows * stride || te->rowStride != stride) {
        if (!SetupBuffer(te, te->rows, te->lineAttr, &te->screenBuf, &te->screenEnd, &te->bufferSize, rows,
                         stride))
            return 1;
        te->rowStride = stride;
    } else {
        // The existing block is reused when its stride is the same and it is large enough. Only
        // the row pointers, the line attributes and the end pointer are set again.
        for (int r = 0; r < TE_MAX_ROWS; r++) {
            te->rows[r] = r < rows ? te->screenBuf + (size_t)r * stride : nullptr;
            te->lineAttr[r] = 0;
        }
        te->screenEnd = te->screenBuf + (size_t)rows * stride;
    }
    te->cursorRow = std::max(0, te->vlines - 1);
    te->cursorCol = 0;
    TECell d = TEDefaultColors(te);
    te->attr[0] = d.w0;
    te->attr[1] = d.w1;
    for (TECell *c = te->screenBuf; c < te->screenEnd; c++)
        *c = TECell{d.w0 | 0x20, d.w1};
    te->firstCol = 0;
    te->lastCol = te->maxCols - 1;
    TESetDirty(te, 0, 0, ScreenRows(te) - 1, te->vcols - 1);
    return 0;
}

// Returns 1 on a failed allocation and keeps the pages made so far. A later call skips those and
// continues with the rest. A count of 1 needs no page records.
int TEAllocPages(CharTE *te, int count)
{
    count = std::clamp(count, 1, TE_MAX_PAGES);
    if (count == 1)
        return 0;
    for (int p = 0; p < count; p++) {
        if (te->pages[p])
            continue;
        te->pages[p] = static_cast<TEPage *>(calloc(1, sizeof(TEPage)));
        if (!te->pages[p]) {
            OutError(ERR_PAGE_RECORDS);
            return 1;
        }
    }
    int rows = ScreenRows(te);
    for (int p = 1; p < count; p++) {
        TEPage *pg = te->pages[p];
        // The current page is skipped because its cells are held in te->screenBuf, not in its page
        // record. calloc leaves screenBuf null in a new record, which is how a page without a
        // buffer is recognised.
        if (pg->screenBuf || p == te->currentPage)
            continue;
        if (!SetupBuffer(te, pg->rows, pg->lineAttr, &pg->screenBuf, &pg->screenEnd, &pg->bufferSize, rows,
                         te->vcols))
            return 1;
        pg->rowStride = te->vcols;
        pg->cursorRow = 0;
        pg->cursorCol = 0;
        pg->attr[0] = te->attr[0];
        pg->attr[1] = te->attr[1];
        pg->firstCol = 0;
        pg->lastCol = te->vcols - 1;
    }
    return 0;
}

void TEBeginEmulation(CharTE *te, int type)
{
    te->vlines = te->maxRows;
    te->vcols = te->maxCols;
    LoadDefaultClasses(te);
    TEAllocScreen(te);
    TEAllocPages(te, te->settings.pageCount);
    TEHardReset(te, type);
    TEAllocScrollback(te, te->settings.scrollbackLines);
    // The colours come after TEHardReset, which resets the classes.
    ApplyColorSettings(te);
    if (std::clamp(te->settings.pageCount, 1, TE_MAX_PAGES) > 1) {
        // The page buffers were filled before the reset settled the attributes, so all pages are
        // blanked again with the final ones. A page without a buffer is passed over by the null
        // test in the loop.
        TECell blank{te->attr[0] | te->attrOverlay[0] | 0x20, te->attr[1] | te->attrOverlay[1]};
        for (int p = 0; p < TE_MAX_PAGES; p++) {
            TEPage *pg = te->pages[p];
            if (!pg)
                continue;
            pg->attr[0] = te->attr[0];
            pg->attr[1] = te->attr[1];
            TECell *buf = p == te->currentPage ? te->screenBuf : pg->screenBuf;
            TECell *end = p == te->currentPage ? te->screenEnd : pg->screenEnd;
            for (TECell *c = buf; c && c < end; c++)
                *c = blank;
        }
        TESetDirty(te, 0, 0, ScreenRows(te) - 1, te->vcols - 1);
    }
}

// The steps depend on their order: the overlay is cleared before default colours are taken, the
// target size is worked out after the variant is selected, and the status line goes only after the
// resize that still counts it.
void TEHardReset(CharTE *te, int type)
{
    // 1. modes and family state
    te->autowrap = 1;
    te->pendingWrap = 0;
    te->wrapNext = 0;
    te->keypadAppMode = 0;
    te->cursorKeyAppMode = 0;
    te->protectMode = 0;
    te->insertMode = 0;
    te->attrOverlay[0] = te->attrOverlay[1] = 0;
    te->originRow = te->originCol = 0;
    te->originMode = 0;
    te->noScroll = 0;
    te->nrcsActive = 0;
    te->vt.vt52Graphics = 0;
    te->parseState = 0;
    te->paramPos = 0;
    te->params[0] = 0;
    te->termModes = 0;
    te->selectiveErase = 0;
    setprint(te, 0);
    te->autoPrint = 0;
    te->printExtent = 1;
    te->printFormFeed = 1;
    te->sevenBitReceive = 0;
    te->eightBitControls = 0;
    te->keyLock = 0;
    // 2. 80 columns, keeping the screen
    TESetColumns(te, 0x100);
    // 3.
    te->firstCol = 0;
    te->lastCol = te->maxCols - 1;
    // This replaces the 0 stored in step 1 with the configured parity masking.
    te->sevenBitReceive = te->settings.maskpar;
    TECell d = TEDefaultColors(te);
    te->attr[0] = te->savedAttr[0] = d.w0;
    te->attr[1] = te->savedAttr[1] = d.w1;
    te->fillChar = ' ';
    // 4. page 0 shown
    TESelectPage(te, 0, 1);
    // 5.
    te->noScroll = 0;
    // 6. the family's variant
    const char *name = nullptr;
    // A type outside the table, or one whose name is empty, leaves name null for TESelectVariant.
    if (type > 0 && type < TE_EMULATOR_NAMES && TEEmulatorNames[type][0])
        name = TEEmulatorNames[type];
    TESelectVariant(te, name);
    vidSetBlink(te, 1);
    // 7. target size
    int rows, cols;
    if (te->settings.vextend) {
        rows = te->maxRows;
        cols = te->maxCols;
        te->fontFollowsSize = 0;
    } else {
        // The 25-row feature wins when both bits are set. With neither bit the configured row
        // count is used, and the width is 80 columns in all three cases.
        if (te->featureMask & TE_FEATURE_25_ROWS)
            rows = 25;
        else if (te->featureMask & TE_FEATURE_24_ROWS)
            rows = 24;
        else
            rows = te->maxRows;
        cols = 80;
    }
    rows = std::clamp(rows, 1, TE_MAX_ROWS - te->vstatus);
    te->regionFlag = 0;
    te->regionTop = 0;
    te->regionBottom = rows - 1;
    te->leftMargin = 0;
    te->rightMargin = cols - 1;
    // The screen also returns to the target when an earlier reset or the
    // session left it at another size.
    if (rows != te->maxRows || cols != te->maxCols || rows != te->vlines || cols != te->vcols)
        TEResize(te, rows + te->vstatus, cols, 1);
    // 8.
    if (te->vstatus)
        TEStatusLine(te, 3, 0);
    // Set again from vlines, since the resize and the removal of the status line come after the
    // first assignment.
    te->regionBottom = te->vlines - 1;
    // 9.
    TEFreeProgStrings(te);
    memset(te->lineAttr, 0, sizeof te->lineAttr);
    TEResetClasses(te);
    d = TEDefaultColors(te);
    te->attr[0] = d.w0;
    te->attr[1] = d.w1;
    memset(te->tabStops, 0, sizeof te->tabStops);
    for (int c = 0; c < TE_TAB_STOPS; c += 8)
        te->tabStops[c] = 1;
}

// Copies the attribute state to the caller's store and then leaves the terminal with blank
// attributes, no overlay and the protect, insert and graphics modes off. TERestoreAttrState undoes
// this from the same store, so calls can nest when each has its own.
void TESaveAttrState(CharTE *te, TEAttrState *store)
{
    store->attr[0] = te->attr[0];
    store->attr[1] = te->attr[1];
    store->overlay[0] = te->attrOverlay[0];
    store->overlay[1] = te->attrOverlay[1];
    store->protectMode = te->protectMode;
    store->insertMode = te->insertMode;
    store->vt52Graphics = te->vt.vt52Graphics;
    TECell blank = TEBlankAttr(te);
    te->attrOverlay[0] = te->attrOverlay[1] = 0;
    te->protectMode = 0;
    te->insertMode = 0;
    te->vt.vt52Graphics = 0;
    if (te->attr[0] != blank.w0 || te->attr[1] != blank.w1) {
        te->attr[0] = blank.w0;
        te->attr[1] = blank.w1;
    }
}

void TERestoreAttrState(CharTE *te, const TEAttrState *store)
{
    te->attr[0] = store->attr[0];
    te->attr[1] = store->attr[1];
    te->attrOverlay[0] = store->overlay[0];
    te->attrOverlay[1] = store->overlay[1];
    te->protectMode = store->protectMode;
    te->insertMode = store->insertMode;
    te->vt.vt52Graphics = store->vt52Graphics;
}

void TELoadPalette(CharTE *te)
{
    // The first byte of an entry goes into the low bits: entry 3, with 0, 128 and 128, becomes
    // 0x808000.
    for (int i = 0; i < 16; i++)
        te->palette[i] = (uint32_t)kPalette[i][0] | ((uint32_t)kPalette[i][1] << 8) | ((uint32_t)kPalette[i][2] << 16);
}

void TESetClassColors(CharTE *te, int entry, int fg, int bg)
{
    // There are 17 entries, 0 to 16. The pair is stored as given, and ApplyColorEntry then reads
    // it back from the settings and decides whether it counts as set.
    if (entry < 0 || entry > 16)
        return;
    te->settings.colorFg[entry] = fg;
    te->settings.colorBg[entry] = bg;
    ApplyColorEntry(te, entry);
}

void TESetAttr(CharTE *te, uint32_t w0, uint32_t w1)
{
    te->attr[0] = w0;
    te->attr[1] = w1;
}

// ---- display area: the placeholder window shows nothing ----

void TEDrawCell(CharTE *te, uint32_t w0, uint32_t w1)
{
    // Nothing is drawn on the placeholder window.
    (void)te;
    (void)w0;
    (void)w1;
}

void TERepaint(CharTE *) {}

void TERedrawRange(CharTE *, int, int, int, int, int, int) {}

void TEEraseAreaEOL(CharTE *, int, int) {}

void TEEraseAreaEOS(CharTE *, int, int) {}

void TEFillBackground(CharTE *) {}

void TEScrollAreaUp(CharTE *, int, int) {}

void TEScrollAreaDown(CharTE *, int, int) {}

void TETakeBackground(CharTE *te)
{
    // The sample is the bottom right cell of the screen, which lies in the status line when there
    // is one. If that row is missing, currentBg keeps its value.
    int row = ScreenRows(te) - 1, col = te->vcols - 1;
    TECell *r = TEGetRow(te, row);
    if (!r || col < 0)
        return;
    te->currentBg = TEClassColors(te, r[col].w0).w0 & TE_CELL_BG;
}
