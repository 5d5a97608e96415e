// Screen operations shared by every emulation family: writing, cursor
// motion, erasing, inserting and deleting, scroll regions, pages,
// programmable strings, column and row modes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/ite/charte.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/te_print.h"

namespace {

// These operations change the cell grid, the per-row line attributes and the cursor directly, and
// pass cursor moves on to the video side. Rows are pointers in te->rows, so scrolling full rows
// rotates pointers and blanks the freed row, while work on part of a row copies cells. A character
// goes through TEPutChar, which may shift cells with TEInsertChar, and a full line arms wrapNext
// so that the following character calls TEIndex and perhaps scrolls. Moves that must respect
// origin mode go through TECursorGoto; internal ones use SetCursor, which leaves a pending wrap in
// place. Printing and block transmission read the same grid and send it byte by byte.
int ScreenRows(const CharTE *te)
{
    return te->vlines + te->vstatus;
}

// The range test comes first because rows arrive here unchecked and index lineAttr directly.
bool RowIsDouble(const CharTE *te, int row)
{
    return row >= 0 && row < TE_MAX_ROWS && (te->lineAttr[row] & 0x3f) != 0 &&
           (te->lineAttr[row] & TE_LINE_SIZE) != 0;
}

// Counts usable columns, so the last one is the result minus 1. With 80 columns a double-size row
// gives 40; otherwise, with a region whose rightMargin is 59, the result is 60. The result is at
// least 1 for a screen of one or more columns, which keeps width - 1 a valid column.
int LineWidthOf(const CharTE *te, int row)
{
    if (RowIsDouble(te, row))
        return std::max(1, te->vcols / 2);
    if (te->regionFlag)
        return std::clamp(te->rightMargin + 1, 1, te->vcols);
    return te->vcols;
}

// Places the cursor without origin offsets (the operations' own moves).
void SetCursor(CharTE *te, int row, int col)
{
    // The limit includes the status lines, so internal moves can stay on a status row. The inner
    // max keeps the clamp's upper bound from falling below 0 on an empty screen.
    te->cursorRow = std::clamp(row, 0, std::max(0, ScreenRows(te) - 1));
    te->cursorCol = std::clamp(col, 0, std::max(0, te->vcols - 1));
    vidMoveCursor(te, te->cursorRow, te->cursorCol);
}

// Skips the video call when the cursor is already in place. Callers must read te->cursorRow and
// te->cursorCol afterwards, since SetCursor may have clamped the request.
void MoveCursorTo(CharTE *te, int row, int col)
{
    if (te->cursorRow != row || te->cursorCol != col)
        SetCursor(te, row, col);
}

// Blank in the current writing attribute, used by erasing and by deleting characters. Rows freed
// by scrolling take ScrollBlank instead, which gets its attribute from TEBlankAttr.
TECell BlankCell(CharTE *te)
{
    return TECell{te->attr[0] | 0x20, te->attr[1]};
}

TECell ScrollBlank(CharTE *te)
{
    TECell b = TEBlankAttr(te);
    return TECell{b.w0 | 0x20, b.w1};
}

// Both ends are inclusive, and from greater than to writes nothing.
void FillRow(TECell *row, int from, int to, TECell cell)
{
    for (int c = from; c <= to; c++)
        row[c] = cell;
}

// How one erased cell changes.
enum EraseKind { ERASE_BLANK_CHAR0, ERASE_BLANK_SPACE };

// The modes are copied once per erase, so every cell of that erase is judged by the same settings.
struct EraseCtx {
    bool protect;     // protect mode was on when the erase began
    bool selective;
    bool honourProtect;
    EraseKind kind;
};

void EraseCell(CharTE *te, int col, int row, const EraseCtx &e)
{
    TECell *r = te->rows[row];
    if (!r)
        return;
    TECell old = r[col];
    if (e.selective) {
        if (old.w0 & TE_CELL_ERASE_PROTECT)
            return;
        // Selective erase clears just the low 13 bits, which hold the character, and keeps the
        // cell's other first-word bits. The second word is written as 0.
        uint32_t w0 = old.w0 & ~(uint32_t)0x1fff;
        if (e.kind == ERASE_BLANK_SPACE)
            w0 |= 0x20;
        TEPutCell(te, col, row, w0, 0);
        return;
    }
    // Three things must hold for a cell to be spared: protect mode, an erase that honours it, and
    // the cell's own protected bit. Outside protect mode protected cells are erased like the rest.
    if (e.protect && e.honourProtect && (old.w0 & TE_CELL_PROTECTED))
        return;
    TECell b = BlankCell(te);
    TEPutCell(te, col, row, b.w0, b.w1);
}

// Runs an erase with the attribute state saved around it.
template <typename F>
void WithEraseState(CharTE *te, bool honourProtect, EraseKind kind, F body)
{
    // The modes are captured before the body runs, and the attribute state is restored after it,
    // so an erase leaves the writing attribute as it found it.
    EraseCtx e{te->protectMode != 0, te->selectiveErase != 0, honourProtect, kind};
    TEAttrState saved;
    TESaveAttrState(te, &saved);
    body(e);
    TERestoreAttrState(te, &saved);
}

}  // namespace

int TELineWidth(CharTE *te)
{
    return LineWidthOf(te, te->cursorRow);
}

// ---- cursor and characters ----

int TESkipProtected(CharTE *te, int direction)
{
    int rows = te->vlines, cols = te->vcols;
    int total = rows * cols;
    if (total <= 0)
        return 0;
    // A cursor on a status line is treated as being on the last screen row, since the ring covers
    // only vlines rows.
    int start = std::min(te->cursorRow, rows - 1) * cols + te->cursorCol;
    bool wantProtected = direction == 2;
    for (int i = 0; i < total; i++) {
        // Adding total before the remainder keeps the backward position from going negative. With
        // 80 columns and a start of 80 (row 1, column 0), step 1 gives 79, which is row 0, column
        // 79.
        int p = direction == 0 ? (start - i + total) % total : (start + i) % total;
        TECell *r = te->rows[p / cols];
        if (!r || ((r[p % cols].w0 & TE_CELL_PROTECTED) != 0) != wantProtected)
            continue;
        if (direction == 2)
            SetCursor(te, p / cols, p % cols);
        else if (p != start || te->cursorRow >= rows)
            TECursorGoto(te, p / cols, p % cols);
        return 1;
    }
    TECursorGoto(te, 0, 0);
    return 0;
}

static bool CursorOnProtected(CharTE *te)
{
    TECell *r = te->rows[te->cursorRow];
    return r && (r[te->cursorCol].w0 & TE_CELL_PROTECTED);
}

// The order matters: refuse a protected cell, carry out a wrap left by the previous character,
// then translate and store. A byte aimed at a protected cell is not written; the bell is called
// and the cursor moves on to an unprotected cell.
void TEPutChar(CharTE *te, int byte)
{
    if (te->protectMode && CursorOnProtected(te)) {
        TEBell(te);
        TESkipProtected(te, 1);
        return;
    }
    // wrapNext holds the full line's row plus 1, so 0 can mean that no wrap is pending. A line
    // filled on row 0 stores 1.
    if (te->wrapNext) {
        // Only while the cursor is still where the full line left it: a
        // family that moved the cursor by hand has cancelled the wrap.
        bool due = te->wrapNext - 1 == te->cursorRow && te->cursorCol == TELineWidth(te) - 1;
        te->wrapNext = 0;
        if (due && te->autowrap)
            TEIndex(te, 0);
    }
    // Without a translate hook the byte itself is the character. Either way just the low 13 bits
    // of the first word are used, and the writing attribute fills in the rest.
    TECell word = te->translate ? te->translate(te, (uint32_t)byte, 0) : TECell{(uint32_t)byte & 0xff, 0};
    if (te->insertMode) {
        TEInsertChar(te, word.w0, word.w1, 1);
        // After an insert the cursor is within the line width, so the work is done. A cursor
        // beyond the right margin is past the span that shifts; TEInsertChar does nothing there
        // and the character is written plainly below.
        if (te->cursorCol < TELineWidth(te))
            return;
    }
    int lw = TELineWidth(te);
    int row = te->cursorRow, col = te->cursorCol;
    // Under this rule the very last cell of a full-height screen is left unwritten when the screen
    // would not scroll after it: autowrap off, noScroll set or protect mode on. The cursor
    // handling below still runs.
    bool bottomRight = te->bottomRightRule && !te->lastCellOverride && col == te->vcols - 1 &&
                       row == te->vlines - 1 && te->vlines + te->vstatus == te->maxRows &&
                       (!te->autowrap || te->noScroll || te->protectMode);
    if (!bottomRight)
        TEPutCell(te, col, row, (word.w0 & 0x1fff) | te->attr[0], te->attr[1] | word.w1);
    // With a width of 80, a character in column 78 moves the cursor to 79. One in column 79 leaves
    // it there and, with autowrap, arms the wrap.
    if (col + 1 < lw) {
        SetCursor(te, row, col + 1);
    } else {
        // The line is full: the cursor stays on its last column and the
        // next character starts the next line.
        SetCursor(te, row, lw - 1);
        if (te->autowrap)
            te->wrapNext = (uint8_t)(te->cursorRow + 1);
    }
    // Leaves the cursor on an unprotected cell, so that the next character is not refused at the
    // top.
    if (te->protectMode && CursorOnProtected(te))
        TESkipProtected(te, 1);
}

// The entry for addressed moves: it applies origin offsets, clamps, and cancels any pending wrap,
// which SetCursor alone does not.
void TECursorGoto(CharTE *te, int row, int col)
{
    if (te->originMode && te->regionFlag) {
        // Origin mode counts from the region's origin and confines the cursor to the region. With
        // originRow and regionTop both 4, row 2 becomes 6. The inner max keeps the clamp bounds in
        // order if the bottom lies above the top.
        row = std::clamp(row + te->originRow, te->regionTop, std::max(te->regionTop, te->regionBottom));
        col = std::clamp(col + te->originCol, te->leftMargin, std::max(te->leftMargin, te->rightMargin));
    } else {
        // The status row can be addressed only if maxRows has room for it. With 24 lines and 1
        // status line, maxRows 24 gives a last row of 23, while maxRows 25 gives 24.
        int maxRow = std::min(std::max(te->maxRows, te->vlines), ScreenRows(te)) - 1;
        row = std::clamp(row, 0, std::max(0, maxRow));
        col = std::clamp(col, 0, std::max(0, te->vcols - 1));
    }
    // A double-size row has half the columns, so a column past its width is halved: with 80
    // columns, 60 becomes 30, while 39 is kept.
    if (RowIsDouble(te, row) && col >= LineWidthOf(te, row))
        col /= 2;
    te->pendingWrap = 0;
    te->wrapNext = 0;
    SetCursor(te, row, col);
}

// Takes te->cursorRow and te->cursorCol as they stand, without clamping, so a caller that sets
// them by hand must keep them in range.
void TEUpdateCursor(CharTE *te)
{
    te->pendingWrap = 0;
    te->wrapNext = 0;
    vidMoveCursor(te, te->cursorRow, te->cursorCol);
    vidPlaceCaret(te);
}

void TEBell(CharTE *te)
{
    vidBell(te);
}

void TETabBack(CharTE *te)
{
    // The search begins one column to the left, so a cursor already on a stop moves to the
    // previous one. The min keeps the index inside tabStops for wider lines. Column 0 ends the
    // search whether or not a stop is set there.
    int c = std::min<int>(te->cursorCol, TE_TAB_STOPS) - 1;
    while (c > 0 && !te->tabStops[c])
        c--;
    te->cursorCol = std::max(c, 0);
    vidMoveCursor(te, te->cursorRow, te->cursorCol);
}

void TESetTab(CharTE *te)
{
    // Columns beyond the table cannot hold a stop, and the request is ignored.
    if (te->cursorCol >= 0 && te->cursorCol < TE_TAB_STOPS)
        te->tabStops[te->cursorCol] = 1;
}

// ---- erasing ----

static void EraseLine(CharTE *te, int row, int col, int clear, EraseKind kind)
{
    MoveCursorTo(te, row, col);
    WithEraseState(te, true, kind, [&](const EraseCtx &e) {
        // The width is read before lineAttr is reset. Resetting first would make a double-size row
        // count as full width.
        int lw = TELineWidth(te);
        for (int c = std::max(col, 0); c < lw; c++)
            EraseCell(te, c, te->cursorRow, e);
        // The row loses its line attributes only when it is erased from column 0 and the caller
        // allows it.
        if (col == 0 && clear)
            te->lineAttr[te->cursorRow] = 0;
        TEEraseAreaEOL(te, te->cursorRow, col);
    });
}

void TEEraseEOL(CharTE *te, int row, int col)
{
    EraseLine(te, row, col, 1, ERASE_BLANK_CHAR0);
}

void TEEraseLineFrom(CharTE *te, int row, int col, int clear)
{
    EraseLine(te, row, col, clear, ERASE_BLANK_CHAR0);
}

// Erases from column 0 through col inclusive. Protect mode does not spare cells here, but
// selective erase still skips those marked TE_CELL_ERASE_PROTECT.
void TEEraseBOLAttr(CharTE *te, int row, int col, int clear)
{
    MoveCursorTo(te, row, col);
    WithEraseState(te, false, ERASE_BLANK_SPACE, [&](const EraseCtx &e) {
        int lw = TELineWidth(te);
        int last = std::min(col, te->vcols - 1);
        for (int c = 0; c <= last; c++)
            EraseCell(te, c, te->cursorRow, e);
        // Reaching the last usable column means the whole line was erased, so its attributes go
        // too. With a width of 80 that is col 79.
        if (col + 1 == lw && clear)
            te->lineAttr[te->cursorRow] = 0;
    });
}

void TEEraseBOL(CharTE *te, int row, int col)
{
    TEEraseBOLAttr(te, row, col, 1);
}

void TEEraseEOS(CharTE *te, int row, int col)
{
    // The rows must be saved before the erase blanks them. All screen rows are pushed, including
    // those above the cursor that will stay.
    if (te->clearToScrollback) {
        for (int r = 0; r < te->vlines; r++)
            TEPushScrollback(te, r);
    }
    MoveCursorTo(te, row, col);
    WithEraseState(te, true, ERASE_BLANK_SPACE, [&](const EraseCtx &e) {
        int r0 = te->cursorRow;
        int c0 = te->cursorCol;
        // Runs to vcols, not to the line width, so the cells right of a margin or of a double-size
        // row's half are erased as well.
        for (int c = c0; c < te->vcols; c++)
            EraseCell(te, c, r0, e);
        if (c0 == 0)
            te->lineAttr[r0] = 0;
        // Rows below the cursor are erased completely and always lose their line attributes. From
        // a status line this loop does not run.
        for (int r = r0 + 1; r < te->vlines; r++) {
            for (int c = 0; c < te->vcols; c++)
                EraseCell(te, c, r, e);
            te->lineAttr[r] = 0;
        }
        TEEraseAreaEOS(te, r0, c0);
    });
}

void TEEraseChars(CharTE *te, int row, int col, int count)
{
    MoveCursorTo(te, row, col);
    WithEraseState(te, true, ERASE_BLANK_SPACE, [&](const EraseCtx &e) {
        int lw = TELineWidth(te);
        // Nothing shifts; cells are blanked in place up to the line width. With a width of 80,
        // column 75 and count 10, columns 75 to 79 are erased. A negative count erases nothing.
        int end = std::min<long>((long)te->cursorCol + std::max(count, 0), lw);
        for (int c = te->cursorCol; c < end; c++)
            EraseCell(te, c, te->cursorRow, e);
    });
}

// ---- characters and rows ----

// Last column of the span that shifts: the line width, or in protect mode
// the cell before the first protected cell after the cursor.
static int SpanEnd(CharTE *te)
{
    int lw = TELineWidth(te);
    int end = lw - 1;
    if (te->protectMode) {
        TECell *r = te->rows[te->cursorRow];
        for (int c = te->cursorCol + 1; c < lw; c++) {
            if (r[c].w0 & TE_CELL_PROTECTED) {
                end = c - 1;
                break;
            }
        }
    }
    return end;
}

void TEInsertChar(CharTE *te, uint32_t w0, uint32_t w1, int advance)
{
    TECell *r = te->rows[te->cursorRow];
    if (!r)
        return;
    if (te->protectMode && CursorOnProtected(te)) {
        TEBell(te);
        return;
    }
    int col = te->cursorCol;
    int end = SpanEnd(te);
    if (col > end)
        return;
    // The cell at end is lost. With col 10 and end 19, the nine cells 10 to 18 move to 11 to 19.
    // The ranges overlap, so memmove is required.
    memmove(r + col + 1, r + col, (size_t)(end - col) * sizeof(TECell));
    r[col] = TECell{(w0 & 0x1fff) | te->attr[0], te->attr[1] | w1};
    TEMarkDirty(te, col, te->cursorRow, end, te->cursorRow);
    int lw = TELineWidth(te);
    // An advance of 0 keeps the cursor on the inserted cell. The cursor stops at the last usable
    // column, and no wrap is armed.
    SetCursor(te, te->cursorRow, std::min(col + advance, lw - 1));
}

void TEDeleteChars(CharTE *te, int count)
{
    TECell *r = te->rows[te->cursorRow];
    if (!r || count <= 0)
        return;
    if (te->protectMode && CursorOnProtected(te)) {
        TEBell(te);
        return;
    }
    // Deleting changes what the full line held, so a pending wrap is dropped.
    te->pendingWrap = 0;
    te->wrapNext = 0;
    int col = te->cursorCol;
    int end = SpanEnd(te);
    if (col > end)
        return;
    int span = end - col + 1;
    // Limiting the count to the span keeps the move length from going negative. With col 10, end
    // 19 and count 3, cells 13 to 19 move to 10 to 16 and 17 to 19 become blank.
    int n = std::min(count, span);
    memmove(r + col, r + col + n, (size_t)(span - n) * sizeof(TECell));
    FillRow(r, end - n + 1, end, BlankCell(te));
    TEMarkDirty(te, col, te->cursorRow, end, te->cursorRow);
}

// Moves whole rows by pointer, from row down to the last screen row, without regard to the scroll
// region or the cursor. The bottom row's content is lost.
void TEInsertRow(CharTE *te, int row)
{
    int last = te->vlines - 1;
    if (row < 0 || row > last)
        return;
    // The bottom row's pointer must be kept before the loop overwrites it. Its storage becomes the
    // new blank row, so each buffer stays in the table exactly once.
    TECell *freed = te->rows[last];
    for (int r = last; r > row; r--) {
        te->rows[r] = te->rows[r - 1];
        te->lineAttr[r] = te->lineAttr[r - 1];
    }
    te->rows[row] = freed;
    te->lineAttr[row] = 0;
    FillRow(freed, 0, te->vcols - 1, ScrollBlank(te));
    TEMarkDirty(te, 0, row, te->vcols - 1, last);
    TEScrollAreaDown(te, row, last);
}

// The mirror of TEInsertRow: rows below move up and the removed row's storage returns blank at the
// bottom. The content is not saved here, so a caller that wants it in the scrollback pushes it
// first, as TEIndex does. Without repaint, cells are marked dirty but TEScrollAreaUp is not
// called.
void TEDeleteRow(CharTE *te, int row, int repaint)
{
    int last = te->vlines - 1;
    if (row < 0 || row > last)
        return;
    TECell *freed = te->rows[row];
    for (int r = row; r < last; r++) {
        te->rows[r] = te->rows[r + 1];
        te->lineAttr[r] = te->lineAttr[r + 1];
    }
    te->rows[last] = freed;
    te->lineAttr[last] = 0;
    FillRow(freed, 0, te->vcols - 1, ScrollBlank(te));
    TEMarkDirty(te, 0, row, te->vcols - 1, last);
    if (repaint)
        TEScrollAreaUp(te, row, last);
}

void TEInsertLine(CharTE *te, int row)
{
    // SetCursor clamps the row, and the clamped value is the one used. A status row passes the
    // clamp, but TEInsertRow then ignores it.
    SetCursor(te, row, 0);
    TEInsertRow(te, te->cursorRow);
    SetCursor(te, te->cursorRow, 0);
}

void TEDeleteLine(CharTE *te, int row)
{
    SetCursor(te, row, 0);
    TEDeleteRow(te, te->cursorRow, 1);
    SetCursor(te, te->cursorRow, 0);
}

// Moves the rows between from and to by one, losing from and blanking to. Rows 5 to 10 scroll up
// with from 5 and to 10, and down with from 10 and to 5. Equal values only blank that row. The
// cursor ends on row to, column 0, so callers that need the column set it again.
void TEScrollRegion(CharTE *te, int from, int to, int firstCol, int lastCol)
{
    int last = te->vlines - 1;
    if (last < 0)
        return;
    from = std::clamp(from, 0, last);
    to = std::clamp(to, 0, last);
    firstCol = std::clamp(firstCol, 0, te->vcols - 1);
    lastCol = std::clamp(lastCol, firstCol, te->vcols - 1);
    SetCursor(te, from, 0);
    // A lastCol of 0 together with firstCol 0 stands for the full width, as when no margins are
    // given.
    bool whole = firstCol == 0 && (lastCol == 0 || lastCol == te->vcols - 1);
    if (whole)
        lastCol = te->vcols - 1;
    if (from != to) {
        int step = to < from ? -1 : 1;  // direction of the vacated row from `from`
        if (whole) {
            // Full-width scrolling rotates the pointers and carries the line attributes along with
            // their rows.
            TECell *freed = te->rows[from];
            for (int r = from; r != to; r += step) {
                te->rows[r] = te->rows[r + step];
                te->lineAttr[r] = te->lineAttr[r + step];
            }
            te->rows[to] = freed;
        } else {
            // Between side margins only the cells move, and the line attributes of the moved rows
            // stay where they are. Source and destination are different rows, so memcpy does not
            // overlap.
            size_t n = (size_t)(lastCol - firstCol + 1) * sizeof(TECell);
            for (int r = from; r != to; r += step)
                memcpy(te->rows[r] + firstCol, te->rows[r + step] + firstCol, n);
        }
    }
    FillRow(te->rows[to], firstCol, lastCol, ScrollBlank(te));
    te->lineAttr[to] = 0;
    TEMarkDirty(te, whole ? 0 : firstCol, std::min(from, to), whole ? te->vcols - 1 : lastCol,
                std::max(from, to));
    if (to < from)
        TEScrollAreaDown(te, to, from);
    else
        TEScrollAreaUp(te, from, to);
    if (te->cursorRow != to)
        SetCursor(te, to, 0);
}

// Moves down one line. Flag 0 is the automatic wrap: it also returns to the first column and marks
// the old row as continuing. Other values keep the column.
void TEIndex(CharTE *te, int flag)
{
    if (flag == 0) {
        te->cursorCol = te->regionFlag ? te->originCol : 0;
        // The mark is set before any scrolling, so it travels with the row if the row moves up.
        if (te->cursorRow >= 0 && te->cursorRow < TE_MAX_ROWS)
            te->lineAttr[te->cursorRow] |= TE_LINE_CONTINUES;
    }
    int col = te->cursorCol;
    if (te->regionFlag && te->cursorRow == te->regionBottom) {
        // The row is printed before the region scrolls. TENewLine prints for itself and calls here
        // only without a region, so a line is not printed twice.
        if (te->autoPrint) {
            setprint(te, 4);
            TEPrintLine(te, te->cursorRow);
            setprint(te, 1);
        }
        TEScrollRegion(te, te->regionTop, te->regionBottom, te->leftMargin, te->rightMargin);
        SetCursor(te, te->regionBottom, col);
        return;
    }
    if (te->cursorRow >= te->vlines) {
        // The status line does not scroll the screen above it.
        SetCursor(te, te->cursorRow, col);
        return;
    }
    int row = te->cursorRow + 1;
    if (row >= te->vlines && te->regionFlag && te->cursorRow > te->regionBottom) {
        // Below the region the last row does not scroll the screen.
        SetCursor(te, te->vlines - 1, col);
        return;
    }
    if (row >= te->vlines) {
        // With scrolling forbidden, the cursor goes round to the top row and the screen content
        // stays.
        if (te->noScroll || te->protectMode) {
            row = 0;
        } else {
            // Row 0 must reach the scrollback before TEDeleteRow reuses its storage as the blank
            // bottom row.
            TEPushScrollback(te, 0);
            TEDeleteRow(te, 0, 1);
            row = te->vlines - 1;
        }
    }
    SetCursor(te, row, col);
}

void TENewLine(CharTE *te)
{
    if (te->autoPrint) {
        setprint(te, 4);
        TEPrintLine(te, te->cursorRow);
        setprint(te, 1);
    }
    if (!te->regionFlag) {
        TEIndex(te, 1);
        return;
    }
    // The column is kept here because TEScrollRegion leaves the cursor at column 0. At the
    // region's bottom the region scrolls; elsewhere the cursor steps down and stops on the last
    // screen row.
    int col = te->cursorCol;
    if (te->cursorRow == te->regionBottom) {
        TEScrollRegion(te, te->regionTop, te->regionBottom, te->leftMargin, te->rightMargin);
        SetCursor(te, te->regionBottom, col);
    } else if (te->cursorRow < te->vlines - 1) {
        SetCursor(te, te->cursorRow + 1, col);
    }
}

void TEReverseIndex(CharTE *te)
{
    int col = te->cursorCol;
    // The top is the region's first row when there is a region, otherwise row 0. Only from there
    // does the content scroll; a cursor elsewhere just moves up.
    bool onTop = te->regionFlag ? te->cursorRow == te->regionTop : te->cursorRow == 0;
    if (te->cursorRow > 0 && !onTop) {
        SetCursor(te, te->cursorRow - 1, col);
        return;
    }
    if (te->regionFlag && !onTop)
        return;  // on row 0 above the region: the cursor only stops
    // With rows below the region that must stay, only the region scrolls down. For a region of
    // rows 5 to 10 the call runs from 10 to 5: row 10 is lost and row 5 becomes blank. Otherwise
    // TEInsertRow shifts everything down to the last row.
    if (te->regionFlag && te->regionBottom < te->vlines - 1) {
        TEScrollRegion(te, te->regionBottom, te->regionTop, te->leftMargin, te->rightMargin);
        SetCursor(te, te->regionTop, col);
        return;
    }
    int row = te->cursorRow;
    TEInsertRow(te, te->regionFlag ? te->regionTop : 0);
    SetCursor(te, row, col);
}

void vtInsertLines(CharTE *te, int count)
{
    // More repeats than there are rows would only blank the same rows again, so a huge count is
    // cut short. Zero or a negative count moves nothing.
    count = std::min(count, te->vlines);
    int row = te->cursorRow, col = te->cursorCol;
    // Outside the region the lines would leave it; nothing moves.
    if (te->regionFlag && (row < te->regionTop || row > te->regionBottom))
        return;
    if (te->regionFlag && te->regionBottom < te->vlines - 1) {
        // Each pass loses the region's bottom row and opens a blank one at the cursor's row. The
        // cursor is put back afterwards because each scroll sets its column to 0.
        for (int i = 0; i < count; i++)
            TEScrollRegion(te, te->regionBottom, row, te->leftMargin, te->rightMargin);
        SetCursor(te, row, col);
        return;
    }
    // On this path TEInsertLine leaves the cursor in column 0.
    for (int i = 0; i < count; i++)
        TEInsertLine(te, row);
}

void vtDeleteLines(CharTE *te, int count)
{
    count = std::min(count, te->vlines);
    int row = te->cursorRow, col = te->cursorCol;
    if (te->regionFlag) {
        if (row < te->regionTop || row > te->regionBottom)
            return;
        // Each pass removes the cursor's row and blanks the region's bottom row, so rows below the
        // region stay put.
        for (int i = 0; i < count; i++)
            TEScrollRegion(te, row, te->regionBottom, te->leftMargin, te->rightMargin);
        SetCursor(te, row, col);
        return;
    }
    for (int i = 0; i < count; i++)
        TEDeleteLine(te, row);
}

// ---- pages ----

static void StorePage(CharTE *te, TEPage *p)
{
    memcpy(p->rows, te->rows, sizeof p->rows);
    memcpy(p->lineAttr, te->lineAttr, sizeof p->lineAttr);
    p->screenBuf = te->screenBuf;
    p->screenEnd = te->screenEnd;
    p->rowStride = te->rowStride;
    p->bufferSize = te->bufferSize;
    p->cursorRow = te->cursorRow;
    p->cursorCol = te->cursorCol;
    p->attr[0] = te->attr[0];
    p->attr[1] = te->attr[1];
    p->firstCol = te->firstCol;
    p->lastCol = te->lastCol;
}

static void LoadPage(CharTE *te, const TEPage *p)
{
    memcpy(te->rows, p->rows, sizeof te->rows);
    memcpy(te->lineAttr, p->lineAttr, sizeof te->lineAttr);
    te->screenBuf = p->screenBuf;
    te->screenEnd = p->screenEnd;
    te->rowStride = p->rowStride;
    te->bufferSize = p->bufferSize;
    // The screen may have a different size from when the page was stored, so the cursor is fitted
    // to the present one.
    te->cursorRow = std::clamp(p->cursorRow, 0, std::max(0, ScreenRows(te) - 1));
    te->cursorCol = std::clamp(p->cursorCol, 0, std::max(0, te->vcols - 1));
    te->attr[0] = p->attr[0];
    te->attr[1] = p->attr[1];
    te->firstCol = p->firstCol;
    te->lastCol = p->lastCol;
}

// Stores the live state into the current page's record, then loads the other page's. Asking for
// the current page, an index out of range or a page without a buffer leaves the present page on
// show.
void TESelectPage(CharTE *te, int page, int repaint)
{
    if (page == te->currentPage || page < 0 || page >= TE_MAX_PAGES)
        return;
    TEPage *cur = te->pages[te->currentPage];
    if (!cur)
        return;
    TEScrollbackLive(te);
    StorePage(te, cur);
    TEPage *next = te->pages[page];
    if (!next || !next->screenBuf)
        return;
    LoadPage(te, next);
    te->currentPage = page;
    te->pendingWrap = 0;
    te->wrapNext = 0;
    vidMoveCursor(te, te->cursorRow, te->cursorCol);
    // Every cell may differ after the switch, so the whole screen, status lines included, is
    // marked dirty.
    TESetDirty(te, 0, 0, ScreenRows(te) - 1, te->vcols - 1);
    if (repaint)
        TERepaint(te);
}

static int PageCount(const CharTE *te)
{
    // At least 1, so the remainders in TENextPage and TEPrevPage never divide by zero.
    return std::clamp(te->settings.pageCount, 1, TE_MAX_PAGES);
}

void TENextPage(CharTE *te)
{
    TESelectPage(te, (te->currentPage + 1) % PageCount(te), 1);
}

void TEPrevPage(CharTE *te)
{
    int n = PageCount(te);
    // Adding n - 1 steps back without going negative: from page 0 of 4 it gives page 3. With a
    // single page it gives the same page, and TESelectPage returns at once.
    TESelectPage(te, (te->currentPage + n - 1) % n, 1);
}

// ---- programmable strings ----

void TESetProgString(CharTE *te, int index, const char *text)
{
    if (index < 0 || index >= TE_PROG_STRINGS)
        return;
    // Empty text is stored as null, so an empty definition clears the string.
    TEReplaceString(&te->progStrings[index], text && *text ? text : nullptr);
}

void TEFreeProgStrings(CharTE *te)
{
    for (char *&p : te->progStrings) {
        free(p);
        // Cleared after freeing, so a second call or a later replacement does not meet a stale
        // pointer.
        p = nullptr;
    }
}

// Takes one byte per call and keeps its place in parseState: 20 expects the index, 21 the
// delimiter, and 22 and 23 collect text until the delimiter returns. State 0 ends the sequence.
void TEProgStringParse(CharTE *te, int byte)
{
    switch (te->parseState) {
    case 20:
        // The index is the distance from '0', giving 0 to 47; 'A' gives 17. Any other byte
        // abandons the sequence. TESetProgString does the check against the number of strings.
        if (byte >= '0' && byte <= '_') {
            te->progStringIndex = byte - 0x30;
            te->parseState = 21;
        } else {
            te->parseState = 0;
        }
        return;
    case 21:
        te->progStringDelim = byte;
        te->paramPos = 0;
        te->params[0] = 0;
        te->parseState = 22;
        return;
    case 22:
    case 23:
        // Tested before the caret, so the delimiter ends the text even directly after '^', and '^'
        // itself can serve as the delimiter.
        if (byte == te->progStringDelim) {
            te->params[te->paramPos] = 0;
            TESetProgString(te, te->progStringIndex, te->params);
            te->progStringIndex = -1;
            te->paramPos = 0;
            te->parseState = 0;
            return;
        }
        if (te->parseState == 22 && byte == '^') {
            te->parseState = 23;
            return;
        }
        if (te->parseState == 23) {
            // The byte after '^' stands for the one 0x20 lower, which lets control codes travel as
            // printable text: '-' (0x2d) becomes 0x0d, a carriage return.
            byte -= 0x20;
            te->parseState = 22;
        }
        // One place is kept for the terminator. Bytes beyond the buffer are dropped, but the
        // parser still waits for the delimiter.
        if (te->paramPos < TE_PARAM_BUF - 1) {
            te->params[te->paramPos++] = (char)byte;
            te->params[te->paramPos] = 0;
        }
        return;
    default:
        te->parseState = 0;
        return;
    }
}

// ---- column and row modes ----

void TESetColumns(CharTE *te, int mode)
{
    // Bit 0x100 asks to keep the screen contents, and any other bit set selects 132 columns. So
    // 0x101 means 132 columns without the final clear, and 0 means back to the normal width with a
    // clear.
    bool keep = (mode & 0x100) != 0;
    int want = (mode & ~0x100) != 0;
    te->col132Request = want;
    if ((want && !te->col132Mode) || (!want && te->col132Mode) || te->vcols == 132) {
        for (int r = 0; r < te->vlines; r++)
            TEPushScrollback(te, r);
        int target;
        // The old width is saved only on entering the mode; a repeated request would otherwise
        // save 132 as the width to return to. Without a saved width, leaving the mode goes to 80.
        if (want) {
            if (!te->col132Mode)
                te->savedCols = te->vcols;
            target = 132;
        } else {
            target = te->savedCols ? te->savedCols : 80;
            te->savedCols = 0;
        }
        // With vextend the grid is not resized here, though TEOnSize still runs and the mode is
        // still recorded.
        if (!te->settings.vextend)
            TEResizeScreen(te, te->vlines + te->vstatus, target, 1, 0);
        TEOnSize(te, te->settings.windowSize);
        te->col132Mode = want;
    }
    if (!keep)
        TEClearScreen(te);
}

void TESetRows(CharTE *te, int rows)
{
    if (rows != te->vlines) {
        // When the screen shrinks, the rows about to disappear are erased while they can still be
        // addressed.
        if (rows < te->maxRows && rows < te->vlines)
            TEEraseEOS(te, rows, 0);
        TEResize(te, rows + te->vstatus, te->maxCols, 1);
    }
    TEClearScreen(te);
}

void TESetGridSize(CharTE *te, int rows, int cols)
{
    TESetMaxSize(te, rows, cols, te->vstatus);
}

// Reads the size already held in lineAttr, so that must be set before the call.
void TESetLineSize(CharTE *te, int row)
{
    if (row < 0 || row >= ScreenRows(te) || !te->rows[row])
        return;
    if (RowIsDouble(te, row)) {
        // A double-size row shows half the columns. With 80 columns, cells 40 to 79 are blanked
        // and a cursor beyond 39 is brought back to 39.
        int half = te->vcols / 2;
        TECell b = ScrollBlank(te);
        for (int c = half; c < te->vcols; c++)
            TEPutCell(te, c, row, b.w0, b.w1);
        if (te->cursorRow == row && te->cursorCol > half - 1)
            SetCursor(te, row, std::max(0, half - 1));
    }
    TERedrawRange(te, row, 0, row, te->vcols - 1, 0, 0);
}

void TEFillScreen(CharTE *te, int ch)
{
    TEClearScreen(te);
    // Only the low byte of ch is used, combined with the current writing attribute. The fill
    // follows the clear, which would otherwise wipe it.
    TEFillCells(te, te->attr[0] | (uint32_t)(ch & 0xff), te->attr[1]);
    TERepaint(te);
}

// Puts cells on the cursor's row. The array is indexed by screen column, not from the start of the
// range, so it must reach as far as the last column drawn.
void TERedrawLine(CharTE *te, const TECell *cells, int from, int to)
{
    int row = te->cursorRow, col = te->cursorCol;
    uint32_t a0 = te->attr[0], a1 = te->attr[1];
    to = std::min(to, te->vcols - 1);
    // The bottom-right cell is left out under the same rule that TEPutChar follows.
    if (row == te->vlines - 1 && te->bottomRightRule && !te->lastCellOverride && to == te->vcols - 1)
        to--;
    for (int c = std::max(from, 0); c <= to; c++) {
        TEPutCell(te, c, row, cells[c].w0, cells[c].w1);
        TEDrawCell(te, cells[c].w0, cells[c].w1);
    }
    // Attribute and cursor are put back, so the redraw does not affect the next character written.
    te->attr[0] = a0;
    te->attr[1] = a1;
    SetCursor(te, row, col);
}

void TECopyClasses(TEAttrClass *to, const TEAttrClass *from)
{
    // Always copies 16 entries, so both arrays must hold that many and must not overlap.
    memcpy(to, from, 16 * sizeof(TEAttrClass));
}

void TEResetClasses(CharTE *te)
{
    TECopyClasses(te->classes, te->defaultClasses);
}

// ---- printing ----

void TEPrintLine(CharTE *te, int row)
{
    TECell *r = TEGetRow(te, row);
    if (!r)
        return;
    int n = te->vcols;
    // A row with a size attribute holds characters only in its left half, so at most 40 are sent.
    if (te->lineAttr[row] & TE_LINE_SIZE)
        n = std::min(n, 40);
    for (int c = 0; c < n; c++)
        printbyte(te, (int)(r[c].w0 & 0xff));
    printbyte(te, '\r');
    printbyte(te, '\n');
}

int TEPrintScreen(CharTE *te)
{
    // Read before setprint changes the state, so the destination can be returned to it at the end.
    int remembered = te->printDest[te->curPrintDest].state;
    int rc = setprint(te, 4);
    if (rc)
        return rc;
    int first = 0, last = te->vlines - 1;
    // Extent 0 prints only the scroll region's rows; other values print the whole screen without
    // the status lines.
    if (te->printExtent == 0) {
        first = te->regionTop;
        last = te->regionBottom;
    }
    for (int r = first; r <= last; r++)
        TEPrintLine(te, r);
    if (te->printFormFeed)
        printbyte(te, '\f');
    setprint(te, remembered);
    return 0;
}

// ---- saved cursor ----

void vtSaveCursor(CharTE *te)
{
    // The position is saved as an absolute one, with origin offsets already included.
    te->savedCursorRow = te->cursorRow;
    te->savedCursorCol = te->cursorCol;
    te->savedAttr[0] = te->attr[0];
    te->savedAttr[1] = te->attr[1];
    te->savedOriginRow = te->originRow;
    te->savedGl = te->gl;
    te->savedSingleShift = te->singleShift;
}

void vtRestoreCursor(CharTE *te)
{
    // Restored before the position is worked out, because both the subtraction below and
    // TECursorGoto use it.
    te->originRow = te->savedOriginRow;
    int row = te->savedCursorRow, col = te->savedCursorCol;
    if (te->originMode && te->regionFlag) {
        // TECursorGoto adds the origin again, so it is taken off here. A saved row of 10 with
        // originRow 4 is passed as 6 and lands on 10.
        row -= te->originRow;
        col -= te->originCol;
    }
    TECursorGoto(te, row, col);
    te->attr[0] = te->savedAttr[0];
    te->attr[1] = te->savedAttr[1];
    te->gl = te->savedGl;
    te->singleShift = te->savedSingleShift;
}

// ---- block transmission ----

static bool IsMark(TECell c, int code)
{
    // Both the code flag and the glyph must match; attribute bits are ignored, so a mark is
    // recognised in any attribute.
    return (c.w0 & (TE_CELL_CODE | TE_CELL_GLYPH_MASK)) == (TE_CELL_CODE | (uint32_t)code);
}

// The code of ESC G that shows a field-attribute cell's attribute.
static int AttrCodeOf(uint32_t w0)
{
    // Each attribute sets one of the low four bits of '0' (0x30), giving '0' to '?'. TE_CELL_SPACE
    // together with 0x200000 gives 0x39, '9'.
    int code = '0';
    if (w0 & TE_CELL_SPACE)
        code |= 1;
    if (w0 & 0x400000)
        code |= 2;
    if (w0 & 0x800000)
        code |= 4;
    if (w0 & 0x200000)
        code |= 8;
    return code;
}

// Sends the cells first to last, both inclusive. Returns 1 if stop is set and an end mark is met,
// with the cursor placed on the mark, otherwise 0. Callers pass the same prevProtected from row to
// row, so a protected run crossing a row end is not announced twice.
int TESendRow(CharTE *te, int row, int first, int last, uint32_t protectMask, uint32_t, int *prevProtected,
              int stop)
{
    TECell *r = TEGetRow(te, row);
    if (!r)
        return 0;
    first = std::max(first, 0);
    last = std::min(last, te->vcols - 1);
    for (int c = first; c <= last; c++) {
        TECell cell = r[c];
        if (stop && IsMark(cell, TE_CODE_END_MARK)) {
            TECursorGoto(te, row, c);
            return 1;
        }
        if (IsMark(cell, TE_CODE_START_MARK)) {
            TESendByte(te, 0x02);
            continue;
        }
        int isProtected = (cell.w0 & TE_CELL_PROTECTED) != 0;
        if (te->protectMode) {
            int was = *prevProtected;
            *prevProtected = isProtected;
            // For cells A, protected B and C, then D, a mask with the protected bit sends A, 0x1c,
            // D: one byte replaces the run. Without it the text is sent whole, with ESC ) before B
            // and ESC ( before D.
            if (protectMask & TE_CELL_PROTECTED) {
                if (isProtected) {
                    if (!was)
                        TESendByte(te, 0x1c);
                    continue;
                }
            } else if (isProtected != was) {
                TESendByte(te, 0x1b);
                TESendByte(te, isProtected ? ')' : '(');
            }
        }
        int byte = (int)(cell.w0 & TE_CELL_BYTE);
        if ((cell.w0 & TE_CELL_FIELD_ATTR) && byte) {
            TESendByte(te, 0x1b);
            TESendByte(te, 'G');
            TESendByte(te, AttrCodeOf(cell.w0));
            continue;
        }
        // A cell holding 0 is sent as a space, so columns keep their places at the receiver.
        TESendByte(te, byte ? byte : ' ');
    }
    return 0;
}

// Sends up to the cursor, or the whole page when whole is set. Each row that runs to the last
// column is followed by 0x1f, and the block ends with the configured endOfBlock byte.
void TESendPage(CharTE *te, uint32_t protectMask, uint32_t unused, int whole)
{
    int rows = te->vlines, last = te->vcols - 1;
    int row = 0, col = 0;
    if (whole && (te->cursorRow || te->cursorCol)) {
        // Looks backward from the cell before the cursor for the nearest start mark and begins
        // just after it. With 80 columns a mark at row 2, column 79 is position 239, so sending
        // starts at 240, row 3, column 0. Without a mark it starts at the top left.
        for (int p = std::min(te->cursorRow, rows - 1) * te->vcols + te->cursorCol - 1; p >= 0; p--) {
            if (IsMark(TEGetCell(te, p % te->vcols, p / te->vcols), TE_CODE_START_MARK)) {
                row = (p + 1) / te->vcols;
                col = (p + 1) % te->vcols;
                break;
            }
        }
    }
    int endRow = whole ? rows - 1 : std::min(te->cursorRow, rows - 1);
    int prev = 0;
    bool stopped = false;
    for (int r = row; r <= endRow && !stopped; r++) {
        int to = !whole && r == endRow ? te->cursorCol : last;
        stopped = TESendRow(te, r, r == row ? col : 0, to, protectMask, unused, &prev, 1) != 0;
        if (!stopped && to == last)
            TESendByte(te, 0x1f);
    }
    TESendByte(te, te->settings.endOfBlock);
    // After a whole page without an end mark the cursor goes home. If a mark stopped the sending,
    // the cursor stays where TESendRow put it.
    if (whole && !stopped)
        TECursorGoto(te, 0, 0);
}

// Kind 0 sends the screen up to the cursor, kind 1 the cursor's line up to the cursor, and other
// values the whole page. The page case returns early because TESendPage places the cursor itself.
void TESendLineOrPage(CharTE *te, int kind, uint32_t protectMask, uint32_t unused)
{
    int prev = 0;
    int last = te->vcols - 1;
    if (kind == 0) {
        int endRow = std::min(te->cursorRow, te->vlines - 1);
        bool stopped = false;
        for (int r = 0; r <= endRow && !stopped; r++) {
            int to = r == endRow ? te->cursorCol : last;
            stopped = TESendRow(te, r, r == 0 ? 1 : 0, to, protectMask, unused, &prev, 1) != 0;
            if (!stopped && to == last)
                TESendByte(te, 0x1f);
        }
        TESendByte(te, te->settings.endOfBlock);
    } else if (kind == 1) {
        TESendRow(te, te->cursorRow, 0, te->cursorCol, protectMask, unused, &prev, 1);
        TESendByte(te, '\r');
    } else {
        TESendPage(te, protectMask, unused, 1);
        return;
    }
    if (!te->protectMode) {
        // TENewLine keeps the column, so setting it to 0 first puts the cursor at the start of the
        // next line. This may scroll, and prints the line when autoPrint is on.
        te->cursorCol = 0;
        TENewLine(te);
    }
}
