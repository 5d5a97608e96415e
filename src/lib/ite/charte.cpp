// Character-cell terminal record: creation, cell access, the dirty
// rectangle, code-page tables, the scroll-back ring and resizing with reflow.
#include "lib/ite/charte.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/codepage.h"
#include "base/error.h"
#include "base/keycode.h"
#include "base/trace.h"
#include "lib/ite/te_print.h"

namespace {

const char *const kDefaultTable = "1250";

template <typename T>
T *LoadTable(int kind, const char *path, const char *table)
{
    // A null path is turned into an empty string, so the loader is handed a real string whichever
    // setter was called without one.
    return static_cast<T *>(LoadCodePageTable(kind, path ? path : "", table));
}

void FreeTable(void *table)
{
    if (table)
        FreeCodePageTable(table);
}

// Colours and other attribute bits are ignored, so a coloured space still counts as blank.
// ReflowScreen uses this to trim the tail of a line, and such a space at the end is dropped with
// the rest.
bool IsBlankCell(const TECell &c)
{
    return (c.w0 & TE_CELL_BYTE) == 0x20 && !(c.w0 & TE_CELL_CODE) && (c.w1 & TE_CELL_UNICODE) == 0;
}

}  // namespace

// ---- creation ----

CharTE *TECreate(CharTE *te, const char *codePagePath, void *view)
{
    bool owned = false;
    if (!te) {
        te = new (std::nothrow) CharTE();
        if (!te)
            return nullptr;
        // Remembered so that TEDestroy deletes only a record allocated here. A record passed in by
        // the caller stays the caller's to release.
        owned = true;
    }
    te->ownedRecord = owned;
    TELoadPalette(te);
    te->hwnd = view;
    // TEAllocScrollback returns early when a ring already exists, so a reused record must lose its
    // old ring here to get a new one below. This also means that a record passed in must hold null
    // or valid pointers, because this call and the table setters free what they find.
    TEFreeScrollback(te);

    TESettings &s = te->settings;
    s.emulatorType = 7;
    s.auxBits = 0;
    s.localEcho = 0;
    s.sendDelay = 0;
    s.wruChar = 5;
    s.endOfBlock = '\r';
    s.pageCount = 6;
    s.scrollbackLines = 1000;
    s.recvCrAsCrLf = 0;
    s.recvLfAsCrLf = 0;
    s.maskpar = 0;
    s.vextend = 0;
    s.vextendFontSize = 10;
    s.bsdel = 1;
    s.wrap = 1;
    s.caretShape = 3;
    s.windowSize = 0;
    s.blinkMask = TE_ATTR_BRIGHT_FG;
    snprintf(s.device, sizeof s.device, "%s", "rodazaduv.ocx");
    snprintf(s.codePagePath, sizeof s.codePagePath, "%s", codePagePath ? codePagePath : "");

    TESetInCodePage(te, codePagePath, kDefaultTable);
    TESetOutCodePage(te, codePagePath, kDefaultTable);
    TESetKeyCodePage(te, codePagePath, kDefaultTable);
    TESetDecSpecialGraphics(te, codePagePath, "VT200 Special Graphics Mapping");
    TESetDecMultinational(te, codePagePath, "VT200 Multinational Mapping");
    TESetVT100Graphics(te, codePagePath, "VT100 Special Graphics Mapping");

    snprintf(s.font, sizeof s.font, "%s", "Term,7,13");
    for (int i = 0; i < 17; i++) {
        s.colorFg[i] = -1;
        s.colorBg[i] = -1;
    }
    s.colorFg[0] = 15;
    s.colorBg[0] = 2;
    snprintf(s.printTemplate, sizeof s.printTemplate, "%s", "pr#.fil");
    snprintf(s.captureTemplate, sizeof s.captureTemplate, "%s", "capt#.fil");
    s.auxBits = 0;
    s.serialBaud = 9600;
    s.serialBits = 8;
    s.serialStop = 1;
    // The name is freed before the entry is overwritten, otherwise a reused record would lose the
    // only pointer to it.
    for (TEPrintDest &d : te->printDest) {
        free(d.fileName);
        d = TEPrintDest{};
    }
    te->curPrintDest = 0;
    te->marginLeft = 5;
    te->marginRight = 5;
    te->marginTop = 2;
    te->marginBottom = 2;
    te->attrOverride = 0xff200000;
    te->printFormFeed = 1;
    te->printExtent = 1;
    te->lastCellOverride = 1;
    te->bottomRightRule = 1;

    // The record is usable before the window side and the emulation start:
    // an 80 x 25 grid of blank cells.
    te->maxRows = 25;
    // The size, the font cell and the current attributes are set before TEAllocScreen, which gets
    // nothing but the record to work from.
    te->maxCols = 80;
    te->vlines = 25;
    te->vcols = 80;
    te->vid.cellWidth = 8;
    te->vid.cellHeight = 13;
    te->attr[0] = TE_CELL_COLORS;
    te->attr[1] = 0;
    TEAllocScreen(te);

    TEAllocScrollback(te, TE_SCROLLBACK_LINES);
    te->sb.viewOffset = 0;
    // Done last so that a new record starts with an empty dirty rectangle, whatever the steps
    // above marked.
    TEResetDirty(te);
    return te;
}

static void FreePage(TEPage *page)
{
    if (!page)
        return;
    free(page->screenBuf);
    free(page);
}

void TEDestroy(CharTE *te)
{
    if (!te)
        return;
    // The emulation's own cleanup runs first, while the buffers, tables and streams of the record
    // still exist.
    if (te->familyFree)
        te->familyFree(te);
    for (int i = 0; i < TE_PRINT_DESTS; i++) {
        if (te->printDest[i].stream)
            fclose(te->printDest[i].stream);
        // A print job still held ends with the record, not lost with it.
        if (te->printDest[i].printer && te->ops.printEnd)
            te->ops.printEnd(te, te->printDest[i].printer);
        free(te->printDest[i].fileName);
    }
    if (te->settings.printJob && te->ops.printEnd)
        te->ops.printEnd(te, te->settings.printJob);
    if (te->settings.captureStream)
        fclose(te->settings.captureStream);
    // The live buffer is either screenBuf or the current page's record.
    TEPage *cur = te->pages[te->currentPage];
    for (int i = 0; i < TE_MAX_PAGES; i++) {
        if (!te->pages[i])
            continue;
        if (te->pages[i] == cur)
            te->pages[i]->screenBuf = nullptr;  // freed below as screenBuf
        FreePage(te->pages[i]);
    }
    free(te->screenBuf);
    TEFreeScrollback(te);
    free(te->sb.viewBuf);
    for (char *&p : te->progStrings) {
        free(p);
        p = nullptr;
    }
    free(te->settings.answerback);
    // Both levels are owned: each binding is freed before the array that holds the pointers.
    if (te->settings.keyBindings) {
        for (int i = 0; i < TE_KEY_BINDINGS; i++)
            free(te->settings.keyBindings[i]);
        free(te->settings.keyBindings);
    }
    FreeTable(te->settings.hostToChar);
    FreeTable(te->settings.charToHost);
    FreeTable(te->settings.keyToHost);
    FreeTable(te->settings.decSpecial);
    FreeTable(te->settings.decMulti);
    FreeTable(te->settings.vt100Graphics);
    for (int i = 0; i <= TE_FONT_SLOTS; i++)
        vidFreeFont(te, i);
    delete te->utf8;
    free(te->echoQueue);
    // The record goes last, since every step above still reads its fields.
    if (te->ownedRecord)
        delete te;
}

// ---- cells and the dirty rectangle ----

static int ScreenRows(const CharTE *te)
{
    // vlines counts text rows only; a status line lies below them at row index vlines. With vlines
    // 24 and vstatus 1, rows 0 to 24 can be addressed.
    return te->vlines + te->vstatus;
}

// There is no check at all here: the caller must already know that the row is allocated and that
// both indices are on the screen. TEGetCell is the checked form.
TECell TEGetCellUnchecked(CharTE *te, int col, int row)
{
    return te->rows[row][col];
}

// Anything off the screen, or on a row without storage, reads as an all-zero cell, which
// TEGetCellChar in turn reports as character 0.
TECell TEGetCell(CharTE *te, int col, int row)
{
    if (!te || col < 0 || row < 0 || col >= te->vcols || row >= ScreenRows(te) || !te->rows[row])
        return TECell{0, 0};
    return te->rows[row][col];
}

TECell *TEGetRow(CharTE *te, int row)
{
    if (!te || row < 0 || row >= ScreenRows(te))
        return nullptr;
    return te->rows[row];
}

// Treats the screen as one long run of cells, so an offset can cross row ends. At 80 columns,
// column 79 of row 0 plus 1 is position 80, which is column 0 of row 1. Positions past either end
// stop at the first or last cell instead of wrapping.
TECell TEGetCellAt(CharTE *te, int col, int row, int offset)
{
    int cols = te->vcols;
    int total = ScreenRows(te) * cols;
    if (total <= 0)
        return TECell{0, 0};
    long pos = (long)row * cols + col + offset;
    if (pos < 0)
        pos = 0;
    if (pos >= total)
        pos = total - 1;
    return TEGetCell(te, (int)(pos % cols), (int)(pos / cols));
}

// The edges are inclusive. A negative edge means that nothing is marked yet, so the first area is
// taken as it is; running it through min would leave the left and top edges stuck at -1.
static void GrowDirty(CharTE *te, int left, int top, int right, int bottom)
{
    if (te->dirtyLeft < 0 || te->dirtyTop < 0 || te->dirtyRight < 0 || te->dirtyBottom < 0) {
        te->dirtyLeft = left;
        te->dirtyTop = top;
        te->dirtyRight = right;
        te->dirtyBottom = bottom;
        return;
    }
    te->dirtyLeft = std::min(te->dirtyLeft, left);
    te->dirtyTop = std::min(te->dirtyTop, top);
    te->dirtyRight = std::max(te->dirtyRight, right);
    te->dirtyBottom = std::max(te->dirtyBottom, bottom);
}

void TEMarkDirty(CharTE *te, int left, int top, int right, int bottom)
{
    GrowDirty(te, left, top, right, bottom);
}

// A write outside the screen is dropped without notice, so callers need not clip. A write that
// lands also extends the dirty rectangle.
void TEPutCell(CharTE *te, int col, int row, uint32_t w0, uint32_t w1)
{
    if (col < 0 || row < 0 || col >= te->vcols || row >= ScreenRows(te) || !te->rows[row])
        return;
    te->rows[row][col] = TECell{w0, w1};
    GrowDirty(te, col, row, col, row);
}

// The run is cut at the right edge and never wraps; the return value tells the caller how much was
// placed. Five bytes at column 78 of an 80-column row write two cells and return 2. Each byte is
// ORed into w0, so the low byte of w0 must be zero on entry.
int TEPutByteRun(CharTE *te, int col, int row, const uint8_t *bytes, int n, uint32_t w0, uint32_t w1)
{
    if (col < 0 || row < 0 || row >= ScreenRows(te) || !te->rows[row])
        return 0;
    n = std::min(n, te->vcols - col);
    if (n <= 0)
        return 0;
    TECell *cell = te->rows[row] + col;
    for (int i = 0; i < n; i++)
        cell[i] = TECell{w0 | bytes[i], w1};
    GrowDirty(te, col, row, col + n - 1, row);
    return n;
}

// Only the row pointer changes: the cells are not copied and the previous ones are not freed, so
// the caller keeps track of both. Rows below the visible screen are accepted too, but they mark
// nothing dirty.
void TESetRow(CharTE *te, int row, TECell *cells)
{
    if (row < 0 || row >= TE_MAX_ROWS)
        return;
    te->rows[row] = cells;
    if (row < ScreenRows(te))
        GrowDirty(te, 0, row, te->vcols - 1, row);
}

// GrowDirty takes -1 as the empty rectangle, and the next mark then replaces it.
void TEResetDirty(CharTE *te)
{
    te->dirtyLeft = te->dirtyTop = te->dirtyRight = te->dirtyBottom = -1;
}

// Replaces the rectangle instead of growing it. The argument order is top, left, bottom, right,
// unlike TEMarkDirty, which takes left, top, right, bottom.
void TESetDirty(CharTE *te, int top, int left, int bottom, int right)
{
    te->dirtyTop = top;
    te->dirtyLeft = left;
    te->dirtyBottom = bottom;
    te->dirtyRight = right;
}

// Covers the text rows only, so a status line keeps its contents. The character has to be part of
// w0, as in TEClearScreen, which ORs in 0x20.
void TEFillCells(CharTE *te, uint32_t w0, uint32_t w1)
{
    for (int r = 0; r < te->vlines; r++) {
        if (!te->rows[r])
            continue;
        for (int c = 0; c < te->vcols; c++)
            te->rows[r][c] = TECell{w0, w1};
    }
    if (te->vlines > 0 && te->vcols > 0)
        GrowDirty(te, 0, 0, te->vcols - 1, te->vlines - 1);
}

// Gives the attributes for erased cells without a character; callers add 0x20 themselves to get a
// blank. In palette mode the colours come from class 0, and the erase-protect bit of the current
// attribute can carry over.
TECell TEBlankAttr(CharTE *te)
{
    if (te->featureMask & TE_FEATURE_PALETTE16) {
        uint32_t w0 = te->classes[0].color0 & TE_CELL_COLORS;
        if ((te->featureMask & TE_FEATURE_KEEP_ERASE_PROTECT) && (te->attr[0] & TE_CELL_ERASE_PROTECT))
            w0 |= TE_CELL_ERASE_PROTECT;
        return TECell{w0, te->classes[0].color1};
    }
    return TECell{TE_CELL_COLORS, 0};
}

TECell TEDefaultColors(CharTE *te)
{
    const TEAttrClass &c = te->defaultClasses[0];
    if (c.attr == 0 && c.color0 == 0 && c.color1 == 0)
        return TECell{TE_CELL_COLORS, 0};  // no table loaded yet
    return TECell{c.color0 & TE_CELL_COLORS, c.color1};
}

// The class number is cut out of the cell word and used as an index into classes. An entry with
// every colour bit set and a zero second word counts as having no colours of its own, and class 0
// is used instead.
TECell TEClassColors(CharTE *te, uint32_t word)
{
    int cls = (word & TE_CELL_CLASS) >> TE_CELL_CLASS_SHIFT;
    const TEAttrClass *c = &te->classes[cls];
    if ((c->color0 & TE_CELL_COLORS) == TE_CELL_COLORS && c->color1 == 0)
        c = &te->classes[0];
    return TECell{c->color0 & TE_CELL_COLORS, c->color1};
}

void TEClearScreen(CharTE *te)
{
    // Rows must be saved before anything below erases them. Going from top to bottom leaves the
    // bottom row as the newest line of the ring.
    if (te->clearToScrollback) {
        for (int r = 0; r < te->vlines; r++)
            TEPushScrollback(te, r);
    }
    te->pendingWrap = 0;
    // The blank also becomes the current attribute, so text written after the clear starts with
    // the erase colours.
    TECell blank = TEBlankAttr(te);
    te->attr[0] = blank.w0;
    te->attr[1] = blank.w1;
    if (!te->selectiveErase) {
        TEFillBackground(te);
        for (int r = 0; r < te->maxRows && r < TE_MAX_ROWS; r++)
            te->lineAttr[r] = 0;
    }
    te->cursorRow = 0;
    te->cursorCol = 0;
    te->wrapNext = 0;
    vidMoveCursor(te, 0, 0);
    if (!te->selectiveErase) {
        TEFillCells(te, blank.w0 | te->attrOverlay[0] | 0x20, blank.w1 | te->attrOverlay[1]);
        return;
    }
    // A selective erase works cell by cell because protected cells must survive. Line attributes
    // and background are left alone on this path.
    for (int r = 0; r < te->vlines; r++) {
        TECell *row = te->rows[r];
        if (!row)
            continue;
        for (int c = 0; c < te->vcols; c++) {
            if (row[c].w0 & TE_CELL_ERASE_PROTECT)
                continue;
            // The upper half of the first word, with its attributes, is kept; the lower half
            // becomes a plain space. The second word is zeroed, so a stored Unicode value goes as
            // well.
            TEPutCell(te, c, r, (row[c].w0 & ~(uint32_t)0xffff) | 0x20, 0);
        }
    }
    TERepaint(te);
}

// ---- glyphs and characters ----

int TECellGlyph(CharTE *te, uint32_t w0, uint32_t w1)
{
    if (w0 & TE_CELL_SPACE)
        return TE_CODE_SPACE;
    // With kinds 3 and 4 the answer depends on the bytes asked about before, because TEDbcsLead
    // keeps state between calls. Cells of a double-byte row should therefore be looked up once
    // each, from left to right.
    if ((te->dbcsKind >> 4) != 0 && TEDbcsLead(te, w0 & TE_CELL_BYTE, 1))
        return TE_CODE_UNKNOWN;
    // A cell that stores a glyph code directly needs no translation, so this comes before the
    // emulation's hook and the code-page table.
    if (w0 & TE_CELL_CODE)
        return (int)(w0 & TE_CELL_GLYPH_MASK);
    if (te->glyph)
        return te->glyph(te, w0, w1);
    if (w0 & 0x600)
        return TE_CODE_UNKNOWN;
    int byte = (int)(w0 & TE_CELL_BYTE);
    // Without a loaded table the byte is just offset into the character range, so text still gets
    // a glyph code.
    if (!te->settings.hostToChar)
        return TE_CODE_CHAR_BASE + byte;
    return te->settings.hostToChar[byte];
}

// Looks for the character in order of certainty: a Unicode value stored in the cell, then the
// glyph code mapped back through the reverse table, and last the low byte of the glyph code. A
// glyph in the character range with no Unicode mapping gives '?'.
int TEGetCellChar(CharTE *te, int col, int row)
{
    TECell c = TEGetCell(te, col, row);
    if (c.w0 == 0 && c.w1 == 0)
        return 0;
    if (c.w1 & TE_CELL_UNICODE)
        return (int)(c.w1 & TE_CELL_UNICODE);
    int g = TECellGlyph(te, c.w0, c.w1);
    if (g >= KEY_CHAR_BASE && g <= KEY_CHAR_LAST) {
        const uint16_t *rev = GetTCSToUnicodeTable();
        if (!rev || rev[g] == 0)
            return '?';
        return rev[g];
    }
    return g & 0xff;
}

// ---- code-page tables ----

int TESetInCodePage(CharTE *te, const char *path, const char *table)
{
    FreeTable(te->settings.hostToChar);
    // The result is 0 whatever the load gives. TECellGlyph copes with a null hostToChar by using
    // the raw byte.
    te->settings.hostToChar = LoadTable<uint16_t>(0, path, table ? table : kDefaultTable);
    return 0;
}

int TESetOutCodePage(CharTE *te, const char *path, const char *table)
{
    FreeTable(te->settings.charToHost);
    te->settings.charToHost = LoadTable<uint8_t>(1, path, table ? table : kDefaultTable);
    return 0;
}

int TESetKeyCodePage(CharTE *te, const char *path, const char *table)
{
    FreeTable(te->settings.keyToHost);
    te->settings.keyToHost = LoadTable<uint8_t>(1, path, table ? table : kDefaultTable);
    // The Unicode tables are shared by the process rather than kept in this record, so they are
    // loaded only if no earlier call has done it, and only when there is a path to load from.
    if (!HaveUnicodeTables() && path && *path)
        LoadUnicodeTables(path);
    return 0;
}

// Unlike the host and key setters, a null name does not pick the default table: a null path or
// name just empties the slot. The slot is nulled right after the free so that it never holds a
// dead pointer.
static int SetDecTable(uint16_t **slot, int kind, const char *path, const char *table)
{
    FreeTable(*slot);
    *slot = nullptr;
    if (!path || !table)
        return 0;
    *slot = LoadTable<uint16_t>(kind, path, table);
    return 0;
}

int TESetDecSpecialGraphics(CharTE *te, const char *path, const char *table)
{
    return SetDecTable(&te->settings.decSpecial, 2, path, table);
}

int TESetDecMultinational(CharTE *te, const char *path, const char *table)
{
    return SetDecTable(&te->settings.decMulti, 3, path, table);
}

int TESetVT100Graphics(CharTE *te, const char *path, const char *table)
{
    return SetDecTable(&te->settings.vt100Graphics, 4, path, table);
}

// The copy is made before the old string is freed. If memory runs out the slot keeps its old value
// and 1 is returned; it also lets text point into the old string. A null text empties the slot.
int TEReplaceString(char **slot, const char *text)
{
    if (*slot == text)
        return 0;
    char *copy = nullptr;
    if (text) {
        copy = strdup(text);
        if (!copy)
            return 1;
    }
    free(*slot);
    *slot = copy;
    return 0;
}

// Tells whether a byte belongs to a double-byte character, as first or second half. Bytes must be
// fed in order, and the two values of use keep separate state so that two scans do not disturb
// each other. With kind 3 and clear state, 0xB0, 0x41, 0x41 give true, true, false: the second
// byte counts because it follows a lead, whatever its value.
bool TEDbcsLead(CharTE *te, int byte, int use)
{
    int kind = (te->dbcsKind >> 4) & 0xf;
    int &state = te->vid.dbcsLead[use ? 1 : 0];
    switch (kind) {
    case 2:
        if (byte > 160) {
            state ^= 1;
            return true;
        }
        return false;
    case 3:
    case 4:
        if (state) {
            state = 0;
            return true;
        }
        if (byte > (kind == 3 ? 160 : 128)) {
            state = 1;
            return true;
        }
        return false;
    default:
        return false;
    }
}

// ---- scroll-back ----

int TEAllocScrollback(CharTE *te, int lines)
{
    TEScrollback &sb = te->sb;
    // An existing ring is kept even if another size is asked for; to change the size, call
    // TEFreeScrollback first.
    if (sb.lines || lines <= 0)
        return 0;
    // Only the ring's index: each line's cells come when it first fills.
    sb.lines = static_cast<TECell **>(calloc((size_t)lines, sizeof(TECell *)));
    sb.lineAttr = static_cast<uint8_t *>(calloc((size_t)lines, 1));
    if (!sb.lines || !sb.lineAttr) {
        TEFreeScrollback(te);
        OutError(ERR_SCROLLBACK_BUFFER);
        return 1;
    }
    sb.capacity = lines;
    sb.count = 0;
    // TEPushScrollback steps the head before storing, so starting at -1 puts the first line at
    // index 0.
    sb.head = -1;
    sb.lastShown = -1;
    sb.cellsCopied = TE_SCROLLBACK_WIDTH;
    sb.cellsStored = TE_SCROLLBACK_WIDTH;
    sb.viewOffset = 0;
    return 0;
}

// Frees the cells of every stored line; the ring's index stays.
static void FreeScrollbackLines(TEScrollback &sb)
{
    if (!sb.lines)
        return;
    for (int i = 0; i < sb.capacity; i++) {
        free(sb.lines[i]);
        // A null slot makes TEPushScrollback allocate again at the current cellsStored, which
        // matters after a reflow has changed the width.
        sb.lines[i] = nullptr;
    }
}

// Can be called on a ring that is already gone. The view buffer and viewOffset are not touched
// here: TEDestroy frees the first and TECreate resets the second.
void TEFreeScrollback(CharTE *te)
{
    TEScrollback &sb = te->sb;
    FreeScrollbackLines(sb);
    free(sb.lines);
    free(sb.lineAttr);
    sb.lines = nullptr;
    sb.lineAttr = nullptr;
    sb.capacity = 0;
    sb.count = 0;
    sb.head = -1;
    sb.lastShown = -1;
}

// Copies one screen row into the ring as its newest line. Only page 0 has history, so a push from
// another page does nothing. Once the ring is full the oldest line is overwritten and its memory
// reused: with capacity 1000 and head 999, the next line goes to index 0.
void TEPushScrollback(CharTE *te, int row)
{
    TEScrollback &sb = te->sb;
    if (!sb.lines || sb.capacity <= 0 || te->currentPage != 0 || row < 0 || row >= ScreenRows(te) ||
        !te->rows[row])
        return;
    int head = (sb.head + 1) % sb.capacity;
    TECell *&line = sb.lines[head];
    // The head moves only after the cells exist, so a failed allocation leaves the ring as it was,
    // with no empty slot counted as a line.
    if (!line) {
        line = static_cast<TECell *>(malloc((size_t)sb.cellsStored * sizeof(TECell)));
        if (!line) {
            OutError(ERR_SCROLLBACK_BUFFER);
            return;
        }
    }
    sb.head = head;
    if (sb.count < sb.capacity)
        sb.count++;
    // The copy is bounded by the stored width and by the screen width; on a narrower screen the
    // loop below fills the rest with blanks so that no stale cells from a reused line show up.
    int n = std::min(std::min(sb.cellsCopied, sb.cellsStored), te->vcols);
    memcpy(line, te->rows[row], (size_t)n * sizeof(TECell));
    TECell blank = TEBlankAttr(te);
    for (int c = n; c < sb.cellsStored; c++)
        line[c] = TECell{blank.w0 | 0x20, blank.w1};
    sb.lineAttr[sb.head] = te->lineAttr[row];
    // A row of another width than the stored lines cannot be joined with
    // its neighbours again on a reflow.
    if (te->vcols != sb.cellsStored)
        sb.lineAttr[sb.head] &= ~TE_LINE_CONTINUES;
}

// Copies a stored line into a view row of the current width.
static void FillFromRing(CharTE *te, TECell *dst, int index)
{
    TEScrollback &sb = te->sb;
    TECell blank = TEBlankAttr(te);
    // The stored width and the current width can differ when the screen was resized without a
    // reflow. The extra cells of a longer line are cut, and a shorter line is padded with blanks.
    int n = std::min(sb.cellsStored, te->vcols);
    memcpy(dst, sb.lines[index], (size_t)n * sizeof(TECell));
    for (int c = n; c < te->vcols; c++)
        dst[c] = TECell{blank.w0 | 0x20, blank.w1};
}

// Shows the screen scrolled back by k lines; k of 0 or less returns to the live screen. The live
// cells are never moved: te->rows is pointed at viewBuf while the view is up, and the saved
// pointers are put back at the end.
void TEScrollbackView(CharTE *te, int k)
{
    TEScrollback &sb = te->sb;
    if (!sb.lines || te->currentPage != 0)
        return;
    int rows = ScreenRows(te);
    if (k <= 0) {
        if (sb.viewOffset > 0) {
            for (int r = 0; r < TE_MAX_ROWS; r++) {
                te->rows[r] = sb.savedRows[r];
                te->lineAttr[r] = sb.savedLineAttr[r];
            }
            // The screen may have changed shape while the view was shown.
            te->cursorCol = std::clamp(sb.savedCursorCol, 0, te->vcols - 1);
            te->cursorRow = std::clamp(sb.savedCursorRow, 0, rows - 1);
            te->attr[0] = sb.savedAttr[0];
            te->attr[1] = sb.savedAttr[1];
            sb.viewOffset = 0;
            TERepaint(te);
            TESetDirty(te, 0, 0, rows - 1, te->vcols - 1);
        }
        return;
    }
    // The live state is saved only on the way in. Saving again during a later scroll step would
    // overwrite it with view rows.
    if (sb.viewOffset == 0) {
        if (sb.count == 0)
            return;
        for (int r = 0; r < TE_MAX_ROWS; r++) {
            sb.savedRows[r] = te->rows[r];
            sb.savedLineAttr[r] = te->lineAttr[r];
        }
        sb.savedCursorCol = te->cursorCol;
        sb.savedCursorRow = te->cursorRow;
        sb.savedAttr[0] = te->attr[0];
        sb.savedAttr[1] = te->attr[1];
        TECell blank = TEBlankAttr(te);
        te->attr[0] = blank.w0;
        te->attr[1] = blank.w1;
        sb.lastShown = -1;
        // The view gets rows of its own, so writing into it never touches
        // the live rows or the ring.
        free(sb.viewBuf);
        // The buffer is sized for the screen as it is now, and later steps reuse it. A resize must
        // therefore leave the view first, as TEResizeScreen does.
        sb.viewBuf = static_cast<TECell *>(calloc((size_t)rows * te->vcols, sizeof(TECell)));
        if (!sb.viewBuf)
            return;
    }
    k = std::min(k, sb.count);
    if (k == sb.viewOffset)
        return;
    // Index of the oldest line shown. With capacity 1000 and head 4, k of 3 gives 2. With head 1
    // it gives -1, and since % keeps the sign in C++, the capacity is added and the remainder
    // taken again to reach 999.
    int top = ((sb.head - (k - 1)) % sb.capacity + sb.capacity) % sb.capacity;
    for (int j = 0; j < rows; j++) {
        TECell *dst = sb.viewBuf + (size_t)j * te->vcols;
        if (j < k) {
            int idx = (top + j) % sb.capacity;
            FillFromRing(te, dst, idx);
            te->lineAttr[j] = sb.lineAttr[idx];
        } else {
            // Below the k stored lines come the live rows from the top: with k of 3, view row 3
            // shows live row 0. They are read from savedRows because te->rows may already point
            // into this same view buffer.
            memcpy(dst, sb.savedRows[j - k], (size_t)te->vcols * sizeof(TECell));
            te->lineAttr[j] = sb.savedLineAttr[j - k];
        }
        te->rows[j] = dst;
    }
    sb.lastShown = top;
    sb.viewOffset = k;
    TERepaint(te);
    TESetDirty(te, 0, 0, rows - 1, te->vcols - 1);
}

void TEScrollbackLineUp(CharTE *te, int n)
{
    if (te->currentPage != 0) {
        TEBell(te);
        return;
    }
    // Each step redraws, so the text scrolls line by line. Steps past the oldest line have no
    // effect, because the view limits k to the stored count.
    for (int i = 0; i < n; i++)
        TEScrollbackView(te, te->sb.viewOffset + 1);
}

void TEScrollbackLineDown(CharTE *te, int n)
{
    if (te->currentPage != 0) {
        TEBell(te);
        return;
    }
    // Stops by itself once the live screen is back.
    for (int i = 0; i < n && te->sb.viewOffset > 0; i++)
        TEScrollbackView(te, te->sb.viewOffset - 1);
}

void TEScrollbackLive(CharTE *te)
{
    TEScrollbackView(te, 0);
}

// Takes a row out and puts it back at another place, shifting the rows between by one. Moving 2 to
// 5 brings rows 3, 4, 5 up to 2, 3, 4 and leaves the old row 2 at 5. Only pointers and line
// attributes move, and each pointer stays in the table exactly once, so no storage is lost or
// shared.
void TEMoveRows(CharTE *te, int from, int to)
{
    if (from < 0 || to < 0 || from >= TE_MAX_ROWS || to >= TE_MAX_ROWS || from == to)
        return;
    TECell *moved = te->rows[from];
    uint8_t attr = te->lineAttr[from];
    if (from < to) {
        for (int r = from; r < to; r++) {
            te->rows[r] = te->rows[r + 1];
            te->lineAttr[r] = te->lineAttr[r + 1];
        }
    } else {
        for (int r = from; r > to; r--) {
            te->rows[r] = te->rows[r - 1];
            te->lineAttr[r] = te->lineAttr[r - 1];
        }
    }
    te->rows[to] = moved;
    te->lineAttr[to] = attr;
    int lo = std::min(from, to), hi = std::max(from, to);
    int rows = ScreenRows(te);
    // Rows below the visible screen may take part in the move, but the dirty area must end at the
    // last visible row.
    if (lo < rows)
        GrowDirty(te, 0, lo, te->vcols - 1, std::min(hi, rows - 1));
}

// ---- resize ----

namespace {

// One screen's storage, the shape shared by the live screen and a page.
struct Screen {
    // These point into buf, not necessarily in order, since TEMoveRows shuffles them. Code that
    // needs the screen order has to go through this table.
    TECell *rows[TE_MAX_ROWS];
    uint8_t lineAttr[TE_MAX_ROWS];
    TECell *buf;
    int stride;
    // Counted in cells, not bytes.
    int size;
    int cursorRow;
    int cursorCol;
};

// A shallow copy: the cells are still shared with the page. CopyScreen and ReflowScreen free the
// old block only once they succeed, so after a failure the copy can be dropped and the page stays
// valid.
Screen FromPage(const TEPage &p)
{
    Screen s{};
    memcpy(s.rows, p.rows, sizeof s.rows);
    memcpy(s.lineAttr, p.lineAttr, sizeof s.lineAttr);
    s.buf = p.screenBuf;
    s.stride = p.rowStride;
    s.size = p.bufferSize;
    s.cursorRow = p.cursorRow;
    s.cursorCol = p.cursorCol;
    return s;
}

void ToPage(const Screen &s, TEPage &p, int rows)
{
    memcpy(p.rows, s.rows, sizeof p.rows);
    memcpy(p.lineAttr, s.lineAttr, sizeof p.lineAttr);
    p.screenBuf = s.buf;
    p.rowStride = s.stride;
    p.bufferSize = s.size;
    // One past the last cell of the block.
    p.screenEnd = s.buf ? s.buf + (size_t)rows * s.stride : nullptr;
    p.cursorRow = s.cursorRow;
    p.cursorCol = s.cursorCol;
}

// A line of text as it was before wrapping, joined from the rows it was spread over. cursorOffset
// is the cursor's index within the joined cells.
struct LogicalLine {
    std::vector<TECell> cells;
    uint8_t size;        // line-size nibble of its first row
    int cursorOffset;    // -1 when the cursor is elsewhere
};

// Cuts or pads a row to the new width. A null source gives an entirely blank row.
void CutRow(const TECell *src, int srcCols, TECell *dst, int dstCols, TECell blank)
{
    int n = src ? std::min(srcCols, dstCols) : 0;
    if (n > 0)
        memcpy(dst, src, (size_t)n * sizeof(TECell));
    for (int c = n; c < dstCols; c++)
        dst[c] = blank;
}

}  // namespace

// Copies the old rows into a new block (no reflow).
static bool CopyScreen(CharTE *te, Screen &s, int oldRows, int oldCols, int rows, int cols)
{
    TECell *buf = static_cast<TECell *>(calloc((size_t)rows * cols, sizeof(TECell)));
    if (!buf) {
        OutError(ERR_SCREEN_BUFFER);
        return false;
    }
    TECell blank{te->attr[0] | 0x20, te->attr[1]};
    // A shorter screen loses rows at the top, so the most recent text stays: going from 25 to 20
    // rows, old row 5 becomes row 0. A taller one gets blank rows at the bottom.
    int shift = rows < oldRows ? oldRows - rows : 0;
    Screen n{};
    for (int r = 0; r < rows; r++) {
        int from = r + shift;
        TECell *dst = buf + (size_t)r * cols;
        if (from < oldRows && s.rows[from]) {
            CutRow(s.rows[from], oldCols, dst, cols, blank);
            // A widened row is padded with blanks, so its old attributes are dropped, including
            // the mark that it runs on into the next row.
            n.lineAttr[r] = cols > oldCols ? 0 : s.lineAttr[from];
        } else {
            CutRow(nullptr, 0, dst, cols, blank);
            n.lineAttr[r] = 0;
        }
        n.rows[r] = dst;
    }
    free(s.buf);
    n.buf = buf;
    n.stride = cols;
    n.size = rows * cols;
    // Negative when the cursor was on a row that got dropped, for example row 3 with a shift of 5.
    // TEResizeScreen clamps it afterwards.
    n.cursorRow = s.cursorRow - shift;
    n.cursorCol = s.cursorCol;
    s = n;
    return true;
}

// Rebuilds the logical lines of page 0 and the scroll-back at a new width.
static bool ReflowScreen(CharTE *te, Screen &s, int oldRows, int oldCols, int rows, int cols)
{
    // Works in three stages: the stored lines and the text rows are joined into logical lines,
    // these are cut into rows of the new width from the bottom up, and the rows are dealt out to
    // the new screen first and the ring after it. Screen and ring are replaced only when every
    // allocation has succeeded.
    TEScrollback &sb = te->sb;
    TECell blank{te->attr[0] | 0x20, te->attr[1]};
    int status = te->vstatus;
    int oldBody = oldRows - status;
    int body = rows - status;

    std::vector<LogicalLine> lines;
    LogicalLine cur{{}, 0, -1};
    bool open = false;
    auto addRow = [&](const TECell *cells, int width, uint8_t attr, int cursorCol) {
        if (!open) {
            cur = LogicalLine{{}, (uint8_t)(attr & TE_LINE_SIZE), -1};
            open = true;
        }
        int base = (int)cur.cells.size();
        // The cells are copied, which is what allows the old ring lines to be freed further down
        // while the cut rows are still being read.
        cur.cells.insert(cur.cells.end(), cells, cells + width);
        if (cursorCol >= 0)
            cur.cursorOffset = base + cursorCol;
        if (!(attr & TE_LINE_CONTINUES)) {
            lines.push_back(std::move(cur));
            open = false;
        }
    };
    if (sb.lines) {
        int width = std::min(sb.cellsCopied, sb.cellsStored);
        // Runs from the oldest line to the newest. If the newest one continues, its logical line
        // stays open and is joined with row 0 of the screen.
        for (int i = sb.count - 1; i >= 0; i--) {
            int idx = ((sb.head - i) % sb.capacity + sb.capacity) % sb.capacity;
            addRow(sb.lines[idx], width, sb.lineAttr[idx], -1);
        }
    }
    for (int r = 0; r < oldBody; r++) {
        uint8_t attr = s.lineAttr[r];
        // The last text row must end its line here; a status line below it is not part of the
        // text.
        if (r == oldBody - 1)
            attr &= ~TE_LINE_CONTINUES;
        addRow(s.rows[r], oldCols, attr, r == s.cursorRow ? s.cursorCol : -1);
    }
    if (open)
        lines.push_back(std::move(cur));

    // Cut every line into rows of the new width, newest row first.
    struct OutRow {
        // Points into the cells held by lines, so lines must not change while out is in use.
        const TECell *src;
        int len;
        uint8_t attr;
        int cursorCol;
    };
    std::vector<OutRow> out;  // bottom-up
    for (int li = (int)lines.size() - 1; li >= 0; li--) {
        LogicalLine &L = lines[li];
        int len = (int)L.cells.size();
        // Trailing blanks are mostly padding up to the old width; kept, they would wrap into extra
        // empty rows on a narrower screen.
        while (len > 0 && IsBlankCell(L.cells[len - 1]))
            len--;
        // The cursor may stand beyond the text, and its cell has to survive the trim. With 3 cells
        // of text and the cursor at offset 10, 11 cells are kept.
        if (L.cursorOffset >= 0)
            len = std::max(len, L.cursorOffset + 1);
        // Rounds up: 100 cells at 40 columns make 3 rows of 40, 40 and 20. An empty line still
        // takes one row.
        int nrows = len == 0 ? 1 : (len + cols - 1) / cols;
        for (int k = nrows - 1; k >= 0; k--) {
            int start = k * cols;
            int n = std::max(0, std::min(cols, len - start));
            // Every row but the last of its line carries the mark, so that a later reflow can join
            // them again.
            uint8_t attr = L.size | (k < nrows - 1 ? TE_LINE_CONTINUES : 0);
            int cc = -1;
            // Offset 85 at 40 columns lands in the third piece, k of 2, at column 5.
            if (L.cursorOffset >= 0 && L.cursorOffset / cols == k)
                cc = L.cursorOffset % cols;
            out.push_back(OutRow{L.cells.data() + start, n, attr, cc});
        }
        // Enough rows to fill both the screen and the ring; older lines would have no place to go.
        if ((int)out.size() >= body + sb.capacity)
            break;
    }

    TECell *buf = static_cast<TECell *>(calloc((size_t)rows * cols, sizeof(TECell)));
    if (!buf) {
        OutError(ERR_SCREEN_BUFFER);
        return false;
    }
    Screen n{};
    n.buf = buf;
    n.stride = cols;
    n.size = rows * cols;
    n.cursorRow = 0;
    n.cursorCol = std::min(s.cursorCol, cols - 1);
    bool cursorFound = false;
    for (int r = 0; r < rows; r++)
        n.rows[r] = buf + (size_t)r * cols;
    for (int j = 0; j < body; j++) {
        // Entry 0 of out is the newest row and goes to the bottom text row. If there are too few
        // rows, the blank ones end up at the top.
        int r = body - 1 - j;
        if (j < (int)out.size()) {
            CutRow(out[j].src, out[j].len, n.rows[r], cols, blank);
            n.lineAttr[r] = out[j].attr;
            if (out[j].cursorCol >= 0) {
                n.cursorRow = r;
                n.cursorCol = out[j].cursorCol;
                cursorFound = true;
            }
        } else {
            CutRow(nullptr, 0, n.rows[r], cols, blank);
        }
    }
    // The cursor's row did not fit on the new screen, so it goes to the top row. A cursor on the
    // status line keeps its place below the text instead.
    if (!cursorFound)
        n.cursorRow = s.cursorRow < oldBody ? 0 : s.cursorRow - oldBody + body;
    if (status) {
        // The status line is cut or padded but never wrapped, and it always stays the last row.
        CutRow(s.rows[oldBody], oldCols, n.rows[body], cols, blank);
        n.lineAttr[body] = 0;
        if (s.cursorRow >= oldBody) {
            n.cursorRow = body;
            n.cursorCol = std::min(s.cursorCol, cols - 1);
        }
    }

    // The scroll-back takes the rows above the new screen, at the new width.
    if (sb.capacity > 0) {
        // What did not fit on the screen, up to the ring's size: 60 rows with 24 on the screen
        // leave 36 for the ring.
        int keep = std::min(sb.capacity, std::max(0, (int)out.size() - body));
        std::vector<TECell *> fresh((size_t)keep, nullptr);
        // All new lines are allocated before the old ones are touched, so running out of memory
        // leaves the ring and the screen unchanged.
        for (TECell *&line : fresh) {
            line = static_cast<TECell *>(malloc((size_t)cols * sizeof(TECell)));
            if (!line) {
                for (TECell *f : fresh)
                    free(f);
                OutError(ERR_SCROLLBACK_BUFFER);
                free(buf);
                return false;
            }
        }
        FreeScrollbackLines(sb);
        for (int i = 0; i < keep; i++)
            sb.lines[i] = fresh[(size_t)i];
        memset(sb.lineAttr, 0, (size_t)sb.capacity);
        // Oldest first: ring index 0 is the oldest kept line.
        for (int i = 0; i < keep; i++) {
            // out runs from newest to oldest, so it is read backwards. With body 24 and keep 36,
            // ring index 0 gets entry 59 and index 35 gets entry 24, the row just above the
            // screen.
            const OutRow &o = out[body + keep - 1 - i];
            CutRow(o.src, o.len, sb.lines[i], cols, blank);
            sb.lineAttr[i] = o.attr;
        }
        sb.count = keep;
        sb.head = keep > 0 ? keep - 1 : -1;
        // Lines pushed from now on are stored at the new width, so they match the screen and can
        // be joined again by the next reflow.
        sb.cellsCopied = cols;
        sb.cellsStored = cols;
        sb.lastShown = -1;
    }
    free(s.buf);
    s = n;
    return true;
}

// rows includes the status line. Sizes out of range are corrected rather than refused, and a
// corrected size also forces the resize through even if nothing else differs.
void TEResizeScreen(CharTE *te, int rows, int cols, int force, int reflow)
{
    if (rows > TE_MAX_ROWS) {
        rows = TE_MAX_ROWS;
        force = 1;
    }
    if (cols > TE_MAX_COLS) {
        cols = TE_MAX_COLS;
        force = 1;
    }
    if (rows < 1) {
        rows = 1;
        force = 1;
    }
    if (cols < 1) {
        cols = 1;
        force = 1;
    }
    // One text row must remain above the status line.
    if (te->vstatus && rows < 2) {
        rows = 2;
        force = 1;
    }
    int oldRows = ScreenRows(te);
    int oldCols = te->vcols;
    if (!force && rows == te->maxRows && cols == te->maxCols && oldRows == rows && oldCols == cols)
        return;
    // Must come before the rows are copied below: while the scroll-back is shown, te->rows points
    // into the view buffer and not into the screen's own block.
    TEScrollbackLive(te);

    // The shown page goes into its record; every allocated page is resized.
    int curPage = te->currentPage;
    TEPage live{};
    bool havePages = te->pages[curPage] != nullptr;
    TEPage *curRec = havePages ? te->pages[curPage] : &live;
    // While a page is shown, the fields in te are the current ones and its record may be out of
    // date, so they are written back before the pages are resized.
    memcpy(curRec->rows, te->rows, sizeof te->rows);
    memcpy(curRec->lineAttr, te->lineAttr, sizeof te->lineAttr);
    curRec->screenBuf = te->screenBuf;
    curRec->rowStride = te->rowStride;
    curRec->bufferSize = te->bufferSize;
    curRec->cursorRow = te->cursorRow;
    curRec->cursorCol = te->cursorCol;

    for (int p = 0; p < TE_MAX_PAGES; p++) {
        // Without page records there is just the one screen, and the local record takes its place
        // in the loop.
        TEPage *rec = havePages ? te->pages[p] : (p == curPage ? &live : nullptr);
        if (!rec || !rec->screenBuf)
            continue;
        Screen s = FromPage(*rec);
        bool ok;
        // Only page 0 is tied to the scroll-back, so the other pages are copied. With
        // cursorKeyAppMode set, page 0 is copied as well and its rows are not rewrapped.
        if (p == 0 && reflow && !te->cursorKeyAppMode)
            ok = ReflowScreen(te, s, oldRows, oldCols, rows, cols);
        else
            ok = CopyScreen(te, s, oldRows, oldCols, rows, cols);
        if (!ok)
            continue;
        ToPage(s, *rec, rows);
        rec->cursorRow = std::clamp(rec->cursorRow, 0, rows - 1);
        rec->cursorCol = std::clamp(rec->cursorCol, 0, cols - 1);
        rec->firstCol = 0;
        rec->lastCol = cols - 1;
    }

    // The shown page is copied back into te, as its old row pointers refer to the block that was
    // just replaced.
    memcpy(te->rows, curRec->rows, sizeof te->rows);
    memcpy(te->lineAttr, curRec->lineAttr, sizeof te->lineAttr);
    for (int r = rows; r < TE_MAX_ROWS; r++)
        te->rows[r] = nullptr;
    te->screenBuf = curRec->screenBuf;
    te->screenEnd = curRec->screenEnd;
    te->rowStride = curRec->rowStride;
    te->bufferSize = curRec->bufferSize;
    te->cursorRow = curRec->cursorRow;
    te->cursorCol = curRec->cursorCol;

    // A margin at the old right edge follows the new edge: going from 80 to 132 columns, 79
    // becomes 131. One set further in, say at 60, stays there unless the screen becomes too narrow
    // for it.
    bool marginAtEdge = te->rightMargin >= oldCols - 1;
    te->vlines = rows - te->vstatus;
    te->vcols = cols;
    if (marginAtEdge || te->rightMargin > cols - 1)
        te->rightMargin = cols - 1;
    // Depends on the right margin being final. In the same way regionTop is settled before
    // regionBottom, whose lower limit it is.
    te->leftMargin = std::min(te->leftMargin, te->rightMargin);
    te->regionTop = std::clamp(te->regionTop, 0, te->vlines - 1);
    te->regionBottom = std::clamp(te->regionBottom, te->regionTop, te->vlines - 1);
    te->firstCol = 0;
    te->lastCol = cols - 1;
    te->cursorRow = std::clamp(te->cursorRow, 0, rows - 1);
    te->cursorCol = std::clamp(te->cursorCol, 0, cols - 1);
    // Called only after the new size is in place, since the window side reads it from the record.
    TEFitWindow(te, te->pixelHeight, te->pixelWidth);
    vidMoveCursor(te, te->cursorRow, te->cursorCol);
    TESetDirty(te, 0, 0, rows - 1, cols - 1);
}

void TEResize(CharTE *te, int rows, int cols, int force)
{
    // Asks for a reflow; TEResizeScreen still decides for each page whether it gets one.
    TEResizeScreen(te, rows, cols, force, 1);
}
