/*
 * Keeps a text screen with its history as characters, attribute bytes and a list of display runs
 * per row, and writes, scrolls, colours and measures it. Row 0 is the bottom line; higher numbers
 * lie further up, with history above the screen. TN3270_AllocBuffers must succeed before rows are
 * used. Text goes from TN3270_WriteText through TN3270_WriteTextW, which acts on control
 * characters, to TN3270_PutCells, which stores it at the cursor. Colours enter as runs through
 * TN3270_InsertRun, which cuts, replaces and merges neighbours. Mouse calls keep a selection in
 * pixels, snapped to cells.
 */
#include "lib/ite/block_display.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/trace.h"
#include "lib/ite/block_paint.h"

namespace {

// With 80 columns and 24 rows this client area gives starting cells of 10 by 25 pixels.
const int kClientWidth = 800;
const int kClientHeight = 600;
// The distance between rows in the buffers, whatever number of columns is in use. Changing the
// width therefore moves no cells.
const int kCols = BLOCK_BUFFER_COLUMNS;

inline uint16_t *RowText(BlockTE *lpte, int row) { return lpte->cellText + row * kCols; }
inline uint8_t *RowAttr(BlockTE *lpte, int row) { return lpte->cellAttr + row * kCols; }

// Releases a run but does not unlink it, so the caller must already have taken it out of its list.
// The start mark in the attribute row is cleared too, and a startColumn of -1 leaves that mark
// alone.
void FreeRun(BlockTE *lpte, int row, DisplayRun *run) {
    if (run->startColumn >= 0 && run->startColumn < kCols && row >= 0 && row < lpte->bufferRows)
        RowAttr(lpte, row)[run->startColumn] &= uint8_t(~DCA_RUN_START);
    // Only a run with DRF_FONT_REF holds a counted reference. Others borrow the font and must not
    // lower the count.
    if ((run->flags & DRF_FONT_REF) && run->font && run->font->refCount > 0) run->font->refCount--;
    free(run);
}

void FreeRowRuns(BlockTE *lpte, int row) {
    DisplayRunList &list = lpte->runLists[row];
    DisplayRun *run = list.head;
    while (run) {
        // Read before the run is freed.
        DisplayRun *next = run->next;
        FreeRun(lpte, row, run);
        run = next;
    }
    list.head = list.tail = nullptr;
}

// Finds the tail again by walking the list. It must follow each relinking, because RunBefore reads
// the tail to find what lower rows inherit.
void FixTail(DisplayRunList &list) {
    list.tail = list.head;
    while (list.tail && list.tail->next) list.tail = list.tail->next;
}

void BlankRow(BlockTE *lpte, int row) {
    // The runs are freed before the attributes are reset, since FreeRun still writes to that row.
    FreeRowRuns(lpte, row);
    uint16_t *text = RowText(lpte, row);
    for (int c = 0; c < kCols; c++) text[c] = 0x20;
    memset(RowAttr(lpte, row), lpte->defaultAttr & DCA_ATTR_MASK, kCols);
}

// Takes over the node and keeps the list sorted by start column, with one run per column at most.
// A run already starting at the same column is replaced and freed.
void LinkRun(BlockTE *lpte, int row, DisplayRun *node) {
    DisplayRunList &list = lpte->runLists[row];
    // Walking the links rather than the runs makes insertion at the head the same as insertion in
    // the middle.
    DisplayRun **link = &list.head;
    while (*link && (*link)->startColumn < node->startColumn) link = &(*link)->next;
    if (*link && (*link)->startColumn == node->startColumn) {
        DisplayRun *old = *link;
        node->next = old->next;
        *link = node;
        old->startColumn = -1;  // its start cell now belongs to node
        FreeRun(lpte, row, old);
    } else {
        node->next = *link;
        *link = node;
    }
    RowAttr(lpte, row)[node->startColumn] |= DCA_RUN_START;
    FixTail(list);
}

// If no memory is left the row simply gets no run and goes on inheriting from the rows above it.
void PutTemplateRun(BlockTE *lpte, int row) {
    if (row < 0 || row >= lpte->bufferRows) return;
    DisplayRun *run = TN3270_NewRun(lpte, true);
    if (!run) return;
    run->startColumn = 0;
    LinkRun(lpte, row, run);
}

bool RowHasRunAt(const BlockTE *lpte, int row, int column) {
    for (DisplayRun *r = lpte->runLists[row].head; r; r = r->next)
        if (r->startColumn == column) return true;
    return false;
}

// The run in force at (row, column) before column itself: the last one of
// the row starting before it, else the last of the nearest row above.
const DisplayRun *RunBefore(const BlockTE *lpte, int row, int column) {
    const DisplayRun *found = nullptr;
    for (DisplayRun *r = lpte->runLists[row].head; r && r->startColumn < column; r = r->next) found = r;
    if (found) return found;
    // Nearest row above means counting up: for row 3 the lists of rows 4, 5 and so on are tried
    // until one has a run.
    for (int above = row + 1; above < lpte->bufferRows; above++)
        if (lpte->runLists[above].tail) return lpte->runLists[above].tail;
    return nullptr;
}

// Compares looks only. Start, lengths and the question of who holds the font reference are left
// out.
bool SameLook(const DisplayRun *a, const DisplayRun *b) {
    return (a->flags & ~DRF_FONT_REF) == (b->flags & ~DRF_FONT_REF) && a->font == b->font &&
           a->foreground == b->foreground && a->background == b->background;
}

// Splits the row's runs so that no run carries colour or owner drawing
// across [from, to), and returns with a run starting at `to` when one was
// in force there. Runs starting inside the span are left in place.
void SplitAt(BlockTE *lpte, int row, int from, int to) {
    // A span that reaches the last buffer column needs no run behind it.
    if (to < kCols && !RowHasRunAt(lpte, row, to)) {
        const DisplayRun *inForce = RunBefore(lpte, row, to);
        if (inForce) {
            DisplayRun *copy = TN3270_NewRun(lpte, false);
            if (copy) {
                *copy = *inForce;
                // The copied link still points into the other list and must be cut before the run
                // is linked here.
                copy->next = nullptr;
                copy->startColumn = int16_t(to);
                // Colour and owner lengths count columns in the run's own row. A run inherited
                // from a row above passes on its font and attributes but no span.
                bool sameRow = false;
                for (DisplayRun *r = lpte->runLists[row].head; r; r = r->next)
                    if (r == inForce) sameRow = true;
                int end = inForce->startColumn + int(inForce->colorLength);
                // Clearing columns 15 to 19 of a colour run at 10 with length 20 gives a copy at
                // 20 with length 10. The loop at the end then cuts the first part to 5.
                if ((inForce->flags & DRF_COLOR) && sameRow && end > to) {
                    copy->colorLength = uint32_t(end - to);
                } else {
                    copy->flags &= ~DRF_COLOR;
                    copy->colorLength = 0;
                }
                int oend = inForce->startColumn + int(inForce->ownerLength);
                if ((inForce->flags & DRF_OWNER_DRAWN) && sameRow && oend > to) {
                    copy->ownerLength = uint32_t(oend - to);
                } else {
                    copy->flags &= ~DRF_OWNER_KIND;
                    copy->ownerLength = 0;
                }
                // The copy shares the font, so it needs its own count, which FreeRun later gives
                // back.
                if (copy->font && (copy->flags & DRF_FONT_REF)) copy->font->refCount++;
                LinkRun(lpte, row, copy);
            }
        }
    }
    // Shortening comes last because the copy above is worked out from the full lengths.
    for (DisplayRun *r = lpte->runLists[row].head; r && r->startColumn < from; r = r->next) {
        if ((r->flags & DRF_COLOR) && r->startColumn + int(r->colorLength) > from)
            r->colorLength = uint32_t(from - r->startColumn);
        if ((r->flags & DRF_OWNER_DRAWN) && r->startColumn + int(r->ownerLength) > from)
            r->ownerLength = uint32_t(from - r->startColumn);
    }
}

// Joins neighbours that look alike, so that repeated colouring does not make the list grow. After
// a merge the same run is compared with its new neighbour.
void MergeRow(BlockTE *lpte, int row) {
    DisplayRunList &list = lpte->runLists[row];
    DisplayRun *a = list.head;
    while (a && a->next) {
        DisplayRun *b = a->next;
        bool drop = false;
        if (SameLook(a, b)) {
            // Without a span, a second run of the same look changes nothing and can go.
            if (!(a->flags & (DRF_COLOR | DRF_OWNER_DRAWN))) {
                drop = true;
            } else if ((a->flags & DRF_COLOR) && !(a->flags & DRF_OWNER_DRAWN) &&
                       a->startColumn + int(a->colorLength) == b->startColumn) {
                // The spans touch: length 5 at column 0 and length 3 at column 5 become one span
                // of 8.
                a->colorLength += b->colorLength;
                drop = true;
            }
        }
        if (drop) {
            a->next = b->next;
            FreeRun(lpte, row, b);
        } else {
            a = b;
        }
    }
    FixTail(list);
}

void ScrollRowsUp(BlockTE *lpte, int top, int bottom) {
    // Row r takes the contents of row r - 1, from top down to bottom + 1.
    FreeRowRuns(lpte, top);
    // Starting at the top means each row is read before it is overwritten. The run lists move by
    // pointer, so ownership moves with them and the runs themselves stay in place.
    for (int r = top; r > bottom; r--) {
        memcpy(RowText(lpte, r), RowText(lpte, r - 1), kCols * sizeof(uint16_t));
        memcpy(RowAttr(lpte, r), RowAttr(lpte, r - 1), kCols);
        lpte->runLists[r] = lpte->runLists[r - 1];
    }
    // The bottom list now belongs to the row above. It must be emptied before BlankRow, which
    // would otherwise free runs still in use there.
    lpte->runLists[bottom].head = lpte->runLists[bottom].tail = nullptr;
    BlankRow(lpte, bottom);
    // The new line gets its own run, so it does not take its look from the line that scrolled up.
    PutTemplateRun(lpte, bottom);
}

void ScrollRowsDown(BlockTE *lpte, int top, int bottom) {
    FreeRowRuns(lpte, bottom);
    // Goes from the bottom up, again so that each source row is read before it is overwritten.
    for (int r = bottom; r < top; r++) {
        memcpy(RowText(lpte, r), RowText(lpte, r + 1), kCols * sizeof(uint16_t));
        memcpy(RowAttr(lpte, r), RowAttr(lpte, r + 1), kCols);
        lpte->runLists[r] = lpte->runLists[r + 1];
    }
    // These pointers were handed to the row below and must not be freed by BlankRow.
    lpte->runLists[top].head = lpte->runLists[top].tail = nullptr;
    BlankRow(lpte, top);
    PutTemplateRun(lpte, top);
}

// Moves just the characters between the left and right columns, both included: 5 to 9 moves five
// cells per row. The freed row gets spaces in those columns.
void ScrollPartialColumns(BlockTE *lpte, int direction) {
    int left = lpte->scrollLeft, right = lpte->scrollRight;
    int n = right - left + 1;
    if (direction > 0) {
        for (int r = lpte->scrollTop; r > lpte->scrollBottom; r--) {
            memcpy(RowText(lpte, r) + left, RowText(lpte, r - 1) + left, n * sizeof(uint16_t));
        }
        for (int c = left; c <= right; c++) RowText(lpte, lpte->scrollBottom)[c] = 0x20;
    } else {
        for (int r = lpte->scrollBottom; r < lpte->scrollTop; r++) {
            memcpy(RowText(lpte, r) + left, RowText(lpte, r + 1) + left, n * sizeof(uint16_t));
        }
        for (int c = left; c <= right; c++) RowText(lpte, lpte->scrollTop)[c] = 0x20;
    }
}

// Down means a lower row number. Scrolling happens only on the bottom row of the region. Below the
// region the cursor moves down and stops at row 0. The counter tells the writer that a full
// repaint is due.
void LineFeed(BlockTE *lpte, int *scrolled) {
    if (lpte->cursorRow == lpte->scrollBottom) {
        TN3270_ScrollLine(lpte, 1);
        (*scrolled)++;
    } else if (lpte->cursorRow > 0) {
        lpte->cursorRow--;
    }
    if (lpte->lfReturns) lpte->cursorColumn = 0;
}

// Gives the left edge of the cell holding x: with a margin of 2 and cells 10 wide, 37 becomes 32.
// Points left of the text snap to the first column.
int SnapX(const BlockTE *lpte, int x) {
    int w = lpte->cellWidth > 0 ? lpte->cellWidth : 1;
    int c = (x - lpte->leftMargin) / w;
    if (c < 0) c = 0;
    return c * w + lpte->leftMargin;
}

int SnapY(const BlockTE *lpte, int y) {
    int h = lpte->cellHeight > 0 ? lpte->cellHeight : 1;
    int r = (y - lpte->topMargin) / h;
    if (r < 0) r = 0;
    return r * h + lpte->topMargin;
}

// Walks the lists by bufferRows, so it must run before that count is changed for new buffers.
void FreeBuffers(BlockTE *lpte) {
    if (lpte->runLists) {
        for (int r = 0; r < lpte->bufferRows; r++) FreeRowRuns(lpte, r);
    }
    free(lpte->cellText);
    free(lpte->cellAttr);
    free(lpte->runLists);
    lpte->cellText = nullptr;
    lpte->cellAttr = nullptr;
    lpte->runLists = nullptr;
}

// The whole screen, with the top at rows - 1 and the bottom at 0. The defaults are stored as well,
// for TN3270_SetScrollRegion to restore.
void DefaultRegion(BlockTE *lpte) {
    lpte->defScrollLeft = 0;
    lpte->defScrollRight = lpte->columns - 1;
    lpte->defScrollTop = lpte->rows - 1;
    lpte->defScrollBottom = 0;
    lpte->scrollLeft = lpte->defScrollLeft;
    lpte->scrollRight = lpte->defScrollRight;
    lpte->scrollTop = lpte->defScrollTop;
    lpte->scrollBottom = lpte->defScrollBottom;
}

}  // namespace

// Returns a zeroed run owned by the caller until it is linked, or null without memory. A run made
// from the template borrows its font, so the reference flag is removed.
DisplayRun *TN3270_NewRun(BlockTE *lpte, bool fromTemplate) {
    auto *run = static_cast<DisplayRun *>(calloc(1, sizeof(DisplayRun)));
    if (!run) return nullptr;
    if (fromTemplate) {
        *run = lpte->runTemplate;
        run->next = nullptr;
        run->flags &= ~DRF_FONT_REF;
        if (!run->font) run->font = lpte->defaultFont;
    }
    return run;
}

// The buffer pointers in lpte must be null or valid on entry, because the allocation below frees
// what they hold. The view is worked out last, since it needs the rows and the cell size.
void TN3270_InitWindow(BlockTE *lpte, void *window) {
    lpte->window = window;
    lpte->columns = 80;
    lpte->bufferColumns = kCols;
    lpte->cellWidth = kClientWidth / 80;
    lpte->cellHeight = kClientHeight / 24;
    TN3270_InitFonts(lpte);
    lpte->runTemplate = DisplayRun{};
    TN3270_AllocBuffers(lpte, 24, 80, 0);
    TN3270_SelectFont(lpte, 10);
    // A 5250 keeps the colours it already has. The status and current colours below are copied
    // from whichever pair is in force.
    if (!lpte->is5250) {
        lpte->foreground = 0xC0C0C0;
        lpte->background = 0x000000;
    }
    lpte->statusBackground = lpte->background;
    lpte->statusText = lpte->foreground;
    lpte->statusAttribute = 103;
    lpte->currentTextColor = lpte->foreground;
    lpte->currentBackColor = lpte->background;
    strcpy(lpte->fontDesc.face, "lucon");
    lpte->fontDesc.size = 10;
    lpte->scrollBarWidth = 17;
    lpte->scrollBarHeight = 17;
    lpte->windowFlags |= BLOCK_WF_UPDATES;
    lpte->paintingEnabled = 1;
    lpte->initialised = 1;
    TN3270_UpdateView(lpte);
}

void TN3270_DestroyWindow(BlockTE *lpte) {
    FreeBuffers(lpte);
    TN3270_FreeFonts(lpte);
    lpte->initialised = 0;
}

// Returns 0, or -1 without memory. Columns are limited to the buffer width, and a history of -1
// stands for 24 lines: 24 rows then give 48 buffer rows.
int TN3270_AllocBuffers(BlockTE *lpte, int rows, int columns, int history) {
    if (columns <= 0) columns = 80;
    if (columns > kCols) columns = kCols;
    if (rows <= 0) rows = 25;
    if (history == -1) history = 24;
    if (history < 0) history = 0;
    int bufferRows = rows + history;
    auto *text = static_cast<uint16_t *>(calloc(size_t(bufferRows) * kCols, sizeof(uint16_t)));
    auto *attr = static_cast<uint8_t *>(calloc(size_t(bufferRows) * kCols, 1));
    auto *runs = static_cast<DisplayRunList *>(calloc(size_t(bufferRows), sizeof(DisplayRunList)));
    if (!text || !attr || !runs) {
        free(text);
        free(attr);
        free(runs);
        return -1;
    }
    // The old contents go only once all three new blocks exist, so a failure leaves the screen as
    // it was.
    FreeBuffers(lpte);
    lpte->cellText = text;
    lpte->cellAttr = attr;
    lpte->runLists = runs;
    lpte->rows = rows;
    lpte->columns = columns;
    lpte->bufferColumns = kCols;
    lpte->bufferRows = bufferRows;
    lpte->historyRows = history;
    lpte->lastColumnIndex = kCols - 1;
    lpte->lastRowIndex = bufferRows - 1;
    for (int i = 0; i < bufferRows * kCols; i++) text[i] = 0x20;
    DefaultRegion(lpte);
    lpte->autowrap = 1;
    lpte->scrollBatch = 1;
    return 0;
}

void TN3270_ClearScreen(BlockTE *lpte) {
    if (!lpte->cellText) return;
    // Clears the screen rows alone. History lies above them and stays.
    for (int r = 0; r < lpte->rows; r++) BlankRow(lpte, r);
    // One run on the top line is enough, as the rows below without runs inherit from it.
    PutTemplateRun(lpte, lpte->rows - 1);
    TN3270_InvalidateAll(lpte);
}

// Works within the buffer already allocated. The limits are written back to `size`, so the caller
// sees what was granted.
void TN3270_Resize(BlockTE *lpte, BlockSize *size) {
    if (size->columns > kCols) size->columns = kCols;
    if (size->columns < 1) size->columns = 1;
    if (size->rows > lpte->bufferRows) size->rows = lpte->bufferRows;
    if (size->rows < 1) size->rows = 1;
    lpte->columns = size->columns;
    lpte->rows = size->rows;
    lpte->lastColumnIndex = kCols - 1;
    lpte->lastRowIndex = lpte->bufferRows - 1;
    // Rows not shown become history: 48 buffer rows with 30 on screen leave 18.
    lpte->historyRows = lpte->bufferRows - lpte->rows;
    if (lpte->cellWidth < 1 || lpte->cellWidth > 65535) lpte->cellWidth = 10;
    if (lpte->cellHeight < 1 || lpte->cellHeight > 65535) lpte->cellHeight = 10;
    // The cursor is moved inside the new size before the view is worked out, as the view checks
    // that it can hold it.
    if (lpte->cursorColumn >= lpte->columns) lpte->cursorColumn = lpte->columns - 1;
    if (lpte->cursorRow >= lpte->rows) lpte->cursorRow = lpte->rows - 1;
    DefaultRegion(lpte);
    // The view needs the cell size of the new font.
    TN3270_SelectFont(lpte, lpte->fontDesc.size);
    TN3270_UpdateView(lpte);
}

// Returns 1 on success or when nothing changes, and 0 for a negative count or without memory, with
// the old buffers intact.
int TN3270_SetHistory(BlockTE *lpte, int lines) {
    if (lines < 0) return 0;
    int newRows = lpte->rows + lines;
    if (newRows == lpte->bufferRows) return 1;
    auto *text = static_cast<uint16_t *>(calloc(size_t(newRows) * kCols, sizeof(uint16_t)));
    auto *attr = static_cast<uint8_t *>(calloc(size_t(newRows) * kCols, 1));
    auto *runs = static_cast<DisplayRunList *>(calloc(size_t(newRows), sizeof(DisplayRunList)));
    if (!text || !attr || !runs) {
        free(text);
        free(attr);
        free(runs);
        return 0;
    }
    int keep = std::min(lpte->bufferRows, newRows);
    memcpy(text, lpte->cellText, size_t(keep) * kCols * sizeof(uint16_t));
    memcpy(attr, lpte->cellAttr, size_t(keep) * kCols);
    // The lists are copied as pointers, so the runs of the kept rows now belong to the new array.
    // Only the old array itself is freed later.
    memcpy(runs, lpte->runLists, size_t(keep) * sizeof(DisplayRunList));
    // Rows cut off by a smaller history still own their runs. They must be freed while the old
    // arrays are in place, because FreeRun writes to them.
    for (int r = keep; r < lpte->bufferRows; r++) FreeRowRuns(lpte, r);
    for (int i = keep * kCols; i < newRows * kCols; i++) {
        text[i] = 0x20;
        attr[i] = lpte->defaultAttr & DCA_ATTR_MASK;
    }
    free(lpte->cellText);
    free(lpte->cellAttr);
    free(lpte->runLists);
    lpte->cellText = text;
    lpte->cellAttr = attr;
    lpte->runLists = runs;
    int oldRows = lpte->bufferRows;
    lpte->bufferRows = newRows;
    lpte->lastRowIndex = newRows - 1;
    lpte->historyRows = lines;
    if (newRows > oldRows && !lpte->runLists[newRows - 1].head) PutTemplateRun(lpte, newRows - 1);
    return 1;
}

// Returns the earlier setting so that a caller can restore it. Turning updates on repaints
// everything, which covers changes made while they were off.
int TN3270_EnableUpdates(BlockTE *lpte, int on) {
    int previous = (lpte->windowFlags & BLOCK_WF_UPDATES) ? 1 : 0;
    if (on) {
        lpte->windowFlags |= BLOCK_WF_UPDATES;
        TN3270_InvalidateAll(lpte);
    } else {
        lpte->windowFlags &= ~BLOCK_WF_UPDATES;
    }
    return previous;
}

void TN3270_UpdateView(BlockTE *lpte) {
    int w = lpte->cellWidth > 0 ? lpte->cellWidth : 1;
    int h = lpte->cellHeight > 0 ? lpte->cellHeight : 1;
    // An 800 pixel area without margin holds 80 cells of 10 pixels. At least one column stays
    // visible however large the cells are.
    int visCols = std::max(1, std::min(lpte->columns, (kClientWidth - lpte->leftMargin) / w));
    int visRows = std::max(1, std::min(lpte->rows, (kClientHeight - lpte->topMargin) / h));
    lpte->visFirstColumn = 0;
    lpte->visLastColumn = visCols - 1;
    lpte->visTopRow = lpte->rows - 1;
    // When the window is too low the upper rows win: with 30 rows and room for 24, rows 29 down to
    // 6 are visible.
    lpte->visBottomRow = lpte->rows - visRows;
    lpte->visLastColumnIndex = lpte->columns - 1;
    lpte->visLastRowIndex = lpte->rows - 1;
    lpte->visColumnsM1 = visCols - 1;
    lpte->visRowsM1 = visRows - 1;
    lpte->maxColumn = lpte->columns - 1;
    lpte->maxRow = lpte->rows - 1;
    // One column past the last is allowed, because the cursor waits there after a full line until
    // the next character wraps it.
    if (lpte->cursorColumn > lpte->visLastColumn + 1 || lpte->cursorRow < lpte->visBottomRow) {
        // The view cannot hold the cursor: fall back to the origin.
        lpte->visFirstColumn = lpte->visLastColumn = 0;
        lpte->visTopRow = lpte->visBottomRow = 0;
        for (int i = 0; i < 4; i++) TN3270_Beep(lpte);
    }
}

int TN3270_SetAutowrap(BlockTE *lpte, int on) {
    int previous = lpte->autowrap;
    lpte->autowrap = on ? 1 : 0;
    return previous;
}

int TN3270_GetCursorColumn(const BlockTE *lpte) { return lpte->cursorColumn; }
int TN3270_GetCursorRow(const BlockTE *lpte) { return lpte->cursorRow; }

// Reading runs on from the end of a row to the start of the row below it and stops after row 0.
// Only the low byte of each character is kept. The buffer needs room for length + 1 bytes; a bad
// position gives an empty string.
void TN3270_GetLinesText(const BlockTE *lpte, int row, int column, int length, char *buffer) {
    int n = 0;
    if (row >= 0 && row < lpte->bufferRows && column >= 0) {
        while (n < length && row >= 0) {
            if (column >= lpte->columns) {
                column = 0;
                row--;
                continue;
            }
            buffer[n++] = char(lpte->cellText[row * kCols + column] & 0xFF);
            column++;
        }
    }
    buffer[n] = 0;
}

int TN3270_WriteText(BlockTE *lpte, const uint8_t *bytes, int count, int flags) {
    if (count <= 0) return 1;
    uint16_t stackBuf[512];
    // Up to 512 characters use the stack. Only a block from malloc is freed below.
    uint16_t *wide = count <= 512 ? stackBuf : static_cast<uint16_t *>(malloc(size_t(count) * 2));
    if (!wide) return 0;
    for (int i = 0; i < count; i++) wide[i] = bytes[i];
    int result = TN3270_WriteTextW(lpte, wide, count, flags);
    if (wide != stackBuf) free(wide);
    return result;
}

// Returns how often the text wrapped, or 1 when there was nothing to write. Plain characters are
// collected as a range and stored together when a control character or the end is reached.
int TN3270_WriteTextW(BlockTE *lpte, const uint16_t *text, int count, int flags) {
    if (count <= 0 || !lpte->cellText) return 1;
    int wraps = 0;
    int scrolled = 0;
    int pairPos = 0;  // position within a character pair while shifted out
    int i = 0;
    auto store = [&](int from, int to) {
        // Stores text[from, to) with wrapping.
        while (from < to) {
            // Wrapping is put off until another character arrives, so a text that exactly fills
            // the line does not scroll the screen.
            if (lpte->cursorColumn >= lpte->columns) {
                if (!lpte->autowrap) return;
                lpte->cursorColumn = 0;
                wraps++;
                LineFeed(lpte, &scrolled);
                lpte->cursorColumn = 0;
            }
            int room = lpte->columns - lpte->cursorColumn;
            // Without autowrap the whole rest is passed on, and TN3270_PutCells decides what stays
            // visible.
            int n = lpte->autowrap ? std::min(room, to - from) : to - from;
            TN3270_PutCells(lpte, text + from, n, flags);
            from += n;
            if (!lpte->autowrap) return;
        }
    };
    int pending = 0;  // start of collected characters
    for (i = 0; i < count; i++) {
        uint16_t ch = text[i];
        if (lpte->shiftedOut) {
            // Shift-in counts only at the start of a pair, since 0x0F can also be the second half
            // of one. The characters passed over stay in the pending range.
            if (ch == 0x0F && pairPos == 0) {
                lpte->shiftedOut = 0;
                lpte->controlProcessing = 1;
            } else {
                pairPos ^= 1;
            }
            continue;
        }
        // With control processing off, control characters are stored like text.
        if (!lpte->controlProcessing) continue;
        if (ch == 0x0E) {
            // Shift-out: what follows comes in pairs until a shift-in.
            lpte->controlProcessing = 0;
            lpte->shiftedOut = 1;
            pairPos = 0;
            continue;
        }
        if (ch != 0x07 && ch != 0x08 && ch != 0x09 && ch != 0x0A && ch != 0x0D) continue;
        // The text before the control character has to be stored first, because the control acts
        // on the cursor that this leaves behind.
        store(pending, i);
        pending = i + 1;
        switch (ch) {
        case 0x07:
            TN3270_Beep(lpte);
            break;
        case 0x08:
            if (lpte->cursorColumn > 0) lpte->cursorColumn--;
            break;
        case 0x09: {
            static const uint16_t blanks[8] = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
            // From column 10 the next stop is 16, so six blanks are written. A tab never needs
            // more than the eight in the table.
            int to = (lpte->cursorColumn / 8 + 1) * 8;
            if (to > lpte->columns) to = lpte->columns;
            int n = to - lpte->cursorColumn;
            if (n > 0) TN3270_PutCells(lpte, blanks, n, flags);
            break;
        }
        case 0x0A:
            LineFeed(lpte, &scrolled);
            break;
        case 0x0D:
            lpte->cursorColumn = 0;
            if (lpte->crFeedsLine) LineFeed(lpte, &scrolled);
            break;
        }
    }
    store(pending, count);
    // TN3270_PutCells repaints just the cells it writes, but scrolling has moved the others too.
    if (scrolled && !(flags & BLOCK_WRITE_NO_REPAINT)) TN3270_InvalidateAll(lpte);
    if (flags & BLOCK_WRITE_MOVE_CARET) TN3270_SetCursor(lpte, lpte->cursorColumn, lpte->cursorRow, 0);
    return wraps;
}

// Writes into the cursor's row without wrapping. A cursor already past the last column writes
// nothing.
void TN3270_PutCells(BlockTE *lpte, const uint16_t *text, int count, int flags) {
    int col = lpte->cursorColumn;
    int row = lpte->cursorRow;
    if (count <= 0 || col < 0 || col >= lpte->columns || row < 0 || row >= lpte->bufferRows) return;
    int n = std::min(count, lpte->columns - col);
    uint16_t *cells = RowText(lpte, row) + col;
    uint8_t *attrs = RowAttr(lpte, row) + col;
    memcpy(cells, text, size_t(n) * sizeof(uint16_t));
    // Text that runs over the edge keeps overprinting the last column. With 80 columns, ABCD at
    // column 78 leaves A and D.
    if (n < count) cells[n - 1] = text[count - 1];
    uint8_t a = lpte->currentAttr & DCA_ATTR_MASK;
    // The run start mark shares this byte with the attributes and must survive, or TN3270_RunAt
    // would no longer find the run.
    for (int i = 0; i < n; i++) attrs[i] = uint8_t((attrs[i] & DCA_RUN_START) | a);
    // May end up equal to `columns`, which the writer takes as a wrap still to come.
    lpte->cursorColumn = col + n;
    if (!(flags & BLOCK_WRITE_NO_REPAINT)) TN3270_InvalidateCells(lpte, row, col, n);
}

// Null restores the full region. Otherwise the top must have a higher number than the bottom and
// the left must be less than the right; a bad region returns 0 and changes nothing.
int TN3270_SetScrollRegion(BlockTE *lpte, const BlockRegion *region) {
    if (!region) {
        lpte->scrollLeft = lpte->defScrollLeft;
        lpte->scrollTop = lpte->defScrollTop;
        lpte->scrollRight = lpte->defScrollRight;
        lpte->scrollBottom = lpte->defScrollBottom;
        return 1;
    }
    if (region->top < 0 || region->top >= lpte->rows || region->bottom < 0 || region->bottom >= lpte->rows ||
        region->bottom >= region->top)
        return 0;
    if (region->left < 0 || region->left >= lpte->columns || region->right < 0 || region->right >= lpte->columns ||
        region->left >= region->right)
        return 0;
    lpte->scrollLeft = region->left;
    lpte->scrollTop = region->top;
    lpte->scrollBottom = region->bottom;
    lpte->scrollRight = region->right;
    // Rows without runs inherit from above. The top row of the region and the row just under it
    // get runs of their own, so that their look does not hang on lines that scroll.
    if (!lpte->runLists[region->top].head) PutTemplateRun(lpte, region->top);
    if (region->bottom > 0 && !lpte->runLists[region->bottom - 1].head) PutTemplateRun(lpte, region->bottom - 1);
    return 1;
}

// Scrolls only when the cursor stands on the edge row in question, the bottom for a positive
// direction and the top for a negative one.
void TN3270_ScrollLine(BlockTE *lpte, int direction) {
    bool fullWidth = lpte->scrollLeft == 0 && lpte->scrollRight == lpte->columns - 1;
    bool wholeScreen = fullWidth && lpte->scrollTop == lpte->rows - 1 && lpte->scrollBottom == 0;
    if (direction > 0) {
        if (lpte->cursorRow != lpte->scrollBottom) return;
        if (!fullWidth) {
            ScrollPartialColumns(lpte, 1);
        } else if (wholeScreen && lpte->historyRows > 0) {
            // Using the whole buffer moves the top screen line into history. With a smaller
            // region, or without history, that line is lost.
            ScrollRowsUp(lpte, lpte->bufferRows - 1, 0);
        } else {
            ScrollRowsUp(lpte, lpte->scrollTop, lpte->scrollBottom);
        }
    } else if (direction < 0) {
        if (lpte->cursorRow != lpte->scrollTop) return;
        if (!fullWidth) {
            ScrollPartialColumns(lpte, -1);
        } else {
            ScrollRowsDown(lpte, lpte->scrollTop, lpte->scrollBottom);
        }
    }
}

void TN3270_SetColorMode(BlockTE *lpte, int mode) {
    lpte->colorMode = mode;
    if (mode == 0) {
        // System window and text colours of the placeholder desktop.
        lpte->background = 0xFFFFFF;
        lpte->foreground = 0x000000;
        lpte->statusBackground = lpte->background;
        // What remains of the cell under the font: a cell of 25 with a font of 16 and a leading of
        // 2 leaves 7. It is held at 0 when the font is taller.
        lpte->underlineHeight = std::max(0, lpte->cellHeight - lpte->fontHeight - lpte->fontExternalLeading);
        lpte->penWidth = lpte->underlineHeight;
    }
}

void TN3270_SetForeground(BlockTE *lpte, BlockRgb rgb) {
    // In mode 0 the requested colour is ignored and the text stays black.
    lpte->foreground = lpte->colorMode ? rgb : 0x000000;
    lpte->currentTextColor = lpte->foreground;
}

void TN3270_SetBackground(BlockTE *lpte, BlockRgb rgb) {
    lpte->background = rgb;
    lpte->currentBackColor = rgb;
}

void TN3270_SetStatusColor(BlockTE *lpte, BlockRgb rgb) {
    lpte->statusBackground = lpte->colorMode ? rgb : 0xFFFFFF;
}

void TN3270_SetStatusTextColor(BlockTE *lpte, BlockRgb rgb) { lpte->statusText = rgb; }
void TN3270_SetStatusAttribute(BlockTE *lpte, int attribute) { lpte->statusAttribute = attribute; }

static void ChangeAttribute(BlockTE *lpte, uint8_t value) {
    value &= DCA_ATTR_MASK;
    // The current colours are stored already swapped for reverse, so they change places only when
    // that bit flips. Setting reverse twice does not swap them back.
    if ((value ^ lpte->currentAttr) & DCA_REVERSE) std::swap(lpte->currentTextColor, lpte->currentBackColor);
    lpte->currentAttr = value;
}

void TN3270_OrAttribute(BlockTE *lpte, int bits) { ChangeAttribute(lpte, uint8_t(lpte->currentAttr | bits)); }
void TN3270_SetAttribute(BlockTE *lpte, int bits) { ChangeAttribute(lpte, uint8_t(bits)); }
void TN3270_ClearAttribute(BlockTE *lpte, int bits) { ChangeAttribute(lpte, uint8_t(lpte->currentAttr & ~bits)); }

// Returns 1 in all cases, also when the position is out of range and nothing is added. A length
// past the buffer edge is cut.
int TN3270_AddColorRun(BlockTE *lpte, int row, int column, int length, BlockRgb fg, BlockRgb bg) {
    if (row < 0 || row >= lpte->bufferRows || column < 0 || column >= kCols || length <= 0) return 1;
    if (column + length > kCols) length = kCols - column;
    DisplayRun *run = TN3270_NewRun(lpte, true);
    if (!run) return 1;
    run->startColumn = int16_t(column);
    run->flags |= DRF_COLOR;
    run->colorLength = uint32_t(length);
    run->foreground = fg;
    run->background = bg;
    TN3270_InsertRun(lpte, row, run);
    return 1;
}

// Takes over the node in every case and frees it when the position is out of range. The caller
// must not use it afterwards.
void TN3270_InsertRun(BlockTE *lpte, int row, DisplayRun *node) {
    if (row < 0 || row >= lpte->bufferRows || node->startColumn < 0 || node->startColumn >= kCols) {
        free(node);
        return;
    }
    int from = node->startColumn;
    int to = from;
    // A run can carry both a colour and an owner span, and the longer one decides which columns it
    // covers.
    if (node->flags & DRF_COLOR) to = std::max(to, from + int(node->colorLength));
    if (node->flags & DRF_OWNER_DRAWN) to = std::max(to, from + int(node->ownerLength));
    to = std::min(to, int(kCols));
    if (!(node->flags & DRF_FONT_REF)) {
        // Looks from one column further on, so that a run starting exactly at `from` counts as the
        // one in force.
        const DisplayRun *inForce = RunBefore(lpte, row, from + 1);
        node->font = inForce ? inForce->font : lpte->defaultFont;
    }
    if (to > from) {
        // Has to happen before covered runs are removed: the run in force at `to` may itself start
        // inside the span, and its remainder is copied from it.
        SplitAt(lpte, row, from, to);
        // Runs that start inside the new span are covered by it.
        DisplayRunList &list = lpte->runLists[row];
        DisplayRun **link = &list.head;
        while (*link) {
            DisplayRun *r = *link;
            // A run that starts at `from` itself is left for LinkRun to replace.
            if (r->startColumn > from && r->startColumn < to) {
                *link = r->next;
                FreeRun(lpte, row, r);
            } else {
                link = &r->next;
            }
        }
        FixTail(list);
    }
    LinkRun(lpte, row, node);
    MergeRow(lpte, row);
}

DisplayRun *TN3270_RunAt(const BlockTE *lpte, int row, int column) {
    if (row < 0 || row >= lpte->bufferRows || column < 0 || column >= kCols) return nullptr;
    // The mark shows at once whether a run starts here, which saves a walk through the list in the
    // other cases.
    if (lpte->cellAttr[row * kCols + column] & DCA_RUN_START) {
        for (DisplayRun *r = lpte->runLists[row].head; r; r = r->next)
            if (r->startColumn == column) return r;
    }
    return const_cast<DisplayRun *>(RunBefore(lpte, row, column));
}

void TN3270_ClearColorRuns(BlockTE *lpte, int row, int column, int length) {
    if (row < 0 || row >= lpte->bufferRows || column < 0 || column >= kCols || length <= 0) return;
    int to = std::min(int(kCols), column + length);
    // Cuts colour spans at both ends, so the loop below can treat the runs inside as a whole.
    SplitAt(lpte, row, column, to);
    DisplayRunList &list = lpte->runLists[row];
    DisplayRun **link = &list.head;
    DisplayRun *prev = nullptr;
    while (*link) {
        DisplayRun *r = *link;
        if (r->startColumn >= column && r->startColumn < to) {
            r->flags &= ~DRF_COLOR;
            r->colorLength = 0;
            r->foreground = r->background = 0;
            // Even without colour a run is kept if it carries owner drawing or attributes, starts
            // the row, or changes the font from the run before it.
            bool carries = (r->flags & (DRF_OWNER_DRAWN | DRF_ATTR_MASK)) || r->startColumn == 0 ||
                           (prev && r->font != prev->font);
            if (!carries) {
                *link = r->next;
                FreeRun(lpte, row, r);
                continue;
            }
        }
        prev = r;
        link = &r->next;
    }
    FixTail(list);
    MergeRow(lpte, row);
    TN3270_InvalidateCells(lpte, row, column, to - column);
}

// Colours come only from a span in this row that covers the column, otherwise the defaults stay.
// The returned run may still be inherited from a row above.
const DisplayRun *BlockCellColors(const BlockTE *lpte, int row, int column, BlockRgb *fg, BlockRgb *bg) {
    *fg = lpte->foreground;
    *bg = lpte->background;
    if (row < 0 || row >= lpte->bufferRows || column < 0 || column >= kCols) return nullptr;
    const DisplayRun *found = nullptr;
    for (DisplayRun *r = lpte->runLists[row].head; r && r->startColumn <= column; r = r->next) found = r;
    if (found && (found->flags & DRF_COLOR) && column < found->startColumn + int(found->colorLength)) {
        *fg = found->foreground;
        *bg = found->background;
    }
    // Column 0 excludes the row's own runs, so the search goes straight to the rows above.
    return found ? found : RunBefore(lpte, row, 0);
}

void TN3270_StartSelection(BlockTE *lpte, int x, int y, int extend) {
    lpte->selecting = 1;
    // An earlier selection that was not empty is taken off the screen first.
    if (lpte->selRight != lpte->selLeft || lpte->selBottom != lpte->selTop) {
        lpte->selectionShown = 0;
        TN3270_InvalidateAll(lpte);
    }
    int sx = SnapX(lpte, x), sy = SnapY(lpte, y);
    lpte->anchorX = lpte->currentX = sx;
    lpte->anchorY = lpte->currentY = sy;
    lpte->selRight = sx;
    lpte->selBottom = sy;
    // When extending, the old left and top stay and just the other corner moves.
    if (!extend) {
        lpte->selLeft = sx;
        lpte->selTop = sy;
    }
    TracePrintf(TRACE_DIALOG, "%s: top: %d left: %d bottom: %d right: %d\n", "TN3270_StartSelection", lpte->selTop,
                lpte->selLeft, lpte->selBottom, lpte->selRight);
}

void TN3270_ExtendSelection(BlockTE *lpte, int x, int y) {
    if (!lpte->selecting) return;
    lpte->currentX = SnapX(lpte, x);
    lpte->currentY = SnapY(lpte, y);
    // Taking the smaller and larger of anchor and pointer lets the selection be dragged in any
    // direction.
    lpte->selLeft = std::min(lpte->anchorX, lpte->currentX);
    lpte->selTop = std::min(lpte->anchorY, lpte->currentY);
    // One cell is added so that the cell under the pointer is included: from 30 to 50 with cells
    // 10 wide the selection is 30 to 60.
    lpte->selRight = std::max(lpte->anchorX, lpte->currentX) + lpte->cellWidth;
    lpte->selBottom = std::max(lpte->anchorY, lpte->currentY) + lpte->cellHeight;
}

void TN3270_EndSelection(BlockTE *lpte, int x, int y) {
    (void)x;
    (void)y;
    if (!lpte->selecting) return;
    lpte->selectionShown = 1;
    lpte->selecting = 0;
    TracePrintf(TRACE_DIALOG, "%s: top: %d left: %d bottom: %d right: %d\n", "TN3270_EndSelection", lpte->selTop,
                lpte->selLeft, lpte->selBottom, lpte->selRight);
}

void TN3270_MouseDown(BlockTE *lpte, int x, int y, int extend) { TN3270_StartSelection(lpte, x, y, extend); }
void TN3270_MouseMove(BlockTE *lpte, int x, int y) { TN3270_ExtendSelection(lpte, x, y); }

void TN3270_MouseUp(BlockTE *lpte, int x, int y) {
    // Must come first, because TN3270_EndSelection ends the selecting state, and extending does
    // nothing after that.
    TN3270_ExtendSelection(lpte, x, y);
    TN3270_EndSelection(lpte, x, y);
}

// Points outside the view return a range code instead of the nearest column, so the result must be
// checked before it is used as an index.
int TN3270_PixelToColumn(const BlockTE *lpte, int x) {
    int w = lpte->cellWidth > 0 ? lpte->cellWidth : 1;
    int off = x - lpte->leftMargin;
    if (off < 0) return BLOCK_BELOW_RANGE;
    int c = off / w + lpte->visFirstColumn;
    if (c > lpte->visLastColumn) return BLOCK_ABOVE_RANGE;
    return c;
}

int TN3270_PixelToRow(const BlockTE *lpte, int y) {
    int h = lpte->cellHeight > 0 ? lpte->cellHeight : 1;
    int off = y - lpte->topMargin;
    if (off < 0) return BLOCK_ABOVE_RANGE;
    // Pixels grow downwards and rows upwards, hence the subtraction: with top row 23 and cells 25
    // high, an offset of 60 is row 21.
    int r = lpte->visTopRow - off / h;
    if (r < lpte->visBottomRow) return BLOCK_BELOW_RANGE;
    return r;
}

int TN3270_ColumnToPixel(const BlockTE *lpte, int column) {
    if (column < lpte->visFirstColumn || column > lpte->visLastColumn) return BLOCK_ABOVE_RANGE;
    return (column - lpte->visFirstColumn) * lpte->cellWidth + lpte->leftMargin;
}

int TN3270_RowToPixel(const BlockTE *lpte, int row) {
    if (row < lpte->visBottomRow || row > lpte->visTopRow) return BLOCK_ABOVE_RANGE;
    // Gives the upper edge of the row: with top row 23 and cells 25 high, row 21 starts 50 pixels
    // below the margin.
    return (lpte->visTopRow - row) * lpte->cellHeight + lpte->topMargin;
}

void TN3270_CaretOn(BlockTE *lpte) {
    lpte->caretTracking = 1;
    lpte->caretEnabled = 1;
    TN3270_ShowCaret(lpte);
}

void TN3270_CaretOff(BlockTE *lpte) {
    // The caret is hidden while it still counts as enabled, the reverse of the order in
    // TN3270_CaretOn.
    TN3270_HideCaret(lpte);
    lpte->caretTracking = 0;
    lpte->caretEnabled = 0;
}
