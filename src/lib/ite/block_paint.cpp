/*
 * Turns the display record into Win32 drawing calls and keeps the painting state stored in it.
 * TN3270_SelectFont divides the client area into cells, and the caret, status line and
 * invalidation code then work from the resulting cellWidth and cellHeight. A repaint runs from
 * TN3270_Paint through TN3270_PaintRegion to TN3270_DrawStatusLine, with the caret hidden
 * meanwhile. Drawing code shares one counted paintDC, so each successful TN3270_GetPaintDC needs
 * its TN3270_ReleasePaintDC; the off-screen pair swaps a memory DC into the same field.
 */
#include "lib/ite/block_paint.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/platform/winapi.h"
#include "base/trace.h"
#include "lib/ite/block_display.h"

namespace {

// One switch for the whole process, not per record: turning it on affects every BlockTE.
int gRuler = 0;

HWND Window(const BlockTE *lpte) { return static_cast<HWND>(lpte->window); }
HDC Dc(void *p) { return static_cast<HDC>(p); }

// Any one of the three conditions stops repainting. A zero-filled record counts as held until
// BLOCK_WF_UPDATES is set in windowFlags.
bool Held(const BlockTE *lpte) {
    return lpte->updateHold || lpte->hold || !(lpte->windowFlags & BLOCK_WF_UPDATES);
}

// Widens byte by byte without a code page; size counts the terminator, so at most size - 1
// characters are copied. The uint8_t cast stops sign extension: 0xE9 becomes 0x00E9, not 0xFFE9.
void ToWide(const char *in, WCHAR *out, int size) {
    int i = 0;
    for (; in[i] && i < size - 1; i++) out[i] = WCHAR(uint8_t(in[i]));
    out[i] = 0;
}

// The caller owns the returned font and must delete it. A width of 0 leaves the choice of width to
// GDI.
HFONT MakeFont(const char *face, int height, int width, int weight, int italic, int underline) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfWeight = weight;
    lf.lfItalic = BYTE(italic);
    lf.lfUnderline = BYTE(underline);
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    ToWide(face, lf.lfFaceName, LF_FACESIZE);
    return sysCreateFontIndirectW(&lf);
}

// Character width and height (with external leading) of a font; without a
// device context the caller's values stay.
void Measure(BlockTE *lpte, HFONT font, int *width, int *height) {
    HDC dc = Dc(lpte->paintDC);
    if (!dc) return;
    HGDIOBJ old = sysSelectObject(dc, font);
    TEXTMETRICW tm{};
    if (sysGetTextMetricsW(dc, &tm)) {
        int w = tm.tmAveCharWidth;
        if (tm.tmPitchAndFamily & TMPF_TRUETYPE) {
            // For TrueType the advance of 'a' replaces the average width: A, B and C widths of 1,
            // 6 and 1 give 8.
            ABC abc{};
            if (sysGetCharABCWidthsW(dc, 'a', 'a', &abc)) w = abc.abcA + int(abc.abcB) + abc.abcC;
        }
        *width = w;
        *height = tm.tmHeight + tm.tmExternalLeading;
    }
    // The font must be out of the DC again before the caller deletes it, as FitFont does straight
    // after measuring.
    sysSelectObject(dc, old);
}

// Shrinks the requested font one unit per pass until both the bold italic and the regular variant
// fit the cell. With an 8-pixel cell, a width of 8 that measures 9 is retried as 7. Neither
// dimension goes below 1 by shrinking. Without a DC the measurements stay 1 by 1, so the first
// pass ends the loop and the request stands.
void FitFont(BlockTE *lpte, int cellW, int cellH, int *fontW, int *fontH) {
    for (int guard = 0; guard < 4096; guard++) {
        int bw = 1, bh = 1, nw = 1, nh = 1;
        HFONT bold = MakeFont(lpte->textFace, *fontH, *fontW, FW_BOLD, 1, 0);
        HFONT normal = MakeFont(lpte->textFace, *fontH, *fontW, FW_NORMAL, 0, 0);
        if (bold) Measure(lpte, bold, &bw, &bh);
        if (normal) Measure(lpte, normal, &nw, &nh);
        if (bold) sysDeleteObject(bold);
        if (normal) sysDeleteObject(normal);
        bool changed = false;
        if (cellW >= 1 && (cellW < bw || cellW < nw) && *fontW >= 2) {
            (*fontW)--;
            changed = true;
        }
        if ((cellH < bh || cellH < nh) && *fontH >= 2) {
            (*fontH)--;
            changed = true;
        }
        if (!changed) break;
    }
}

// Does not unlink the set, so call it only for a set not yet on lpte->fontSets or while the whole
// list is being dropped.
void FreeSet(BlockFontSet *set) {
    for (void *&f : set->fonts) {
        if (f) sysDeleteObject(f);
        f = nullptr;
    }
    free(set);
}

// Sets are keyed by face, height and width and stay on the list for reuse, so switching back to an
// earlier size creates no new fonts.
BlockFontSet *FindOrMakeSet(BlockTE *lpte, int height, int width) {
    for (BlockFontSet *s = lpte->fontSets; s; s = s->next)
        if (!strcmp(s->face, lpte->textFace) && s->height == height && s->width == width) return s;
    auto *set = static_cast<BlockFontSet *>(calloc(1, sizeof(BlockFontSet)));
    if (!set) return nullptr;
    snprintf(set->face, sizeof set->face, "%s", lpte->textFace);
    set->height = height;
    set->width = width;
    // The index bits select the variant: i = 5 is binary 101, hence bold and italic without
    // underline.
    for (int i = 0; i < 8; i++) {
        int italic = i & 1, underline = (i >> 1) & 1, bold = (i >> 2) & 1;
        set->fonts[i] = MakeFont(lpte->textFace, height, width, bold ? FW_BOLD : FW_NORMAL, italic, underline);
        // These values, at least 1, remain when the font could not be created or there is no DC to
        // measure with.
        set->charWidth[i] = width > 0 ? width : 1;
        set->charHeight[i] = height > 0 ? height : 1;
        if (set->fonts[i]) Measure(lpte, static_cast<HFONT>(set->fonts[i]), &set->charWidth[i], &set->charHeight[i]);
        set->cellWidth = std::max(set->cellWidth, set->charWidth[i]);
    }
    // Only the plain font is indispensable; the other seven entries may be null. The set is not
    // linked yet, so it can be freed directly.
    if (!set->fonts[0]) {
        TN3270_Beep(lpte);
        FreeSet(set);
        return nullptr;
    }
    // Walking the links rather than the nodes makes an empty list an ordinary case: tail then
    // still points at fontSets itself.
    BlockFontSet **tail = &lpte->fontSets;
    while (*tail) tail = &(*tail)->next;
    *tail = set;
    TracePrintf(TRACE_DISPLAY, "newfont: [%s], height = %d\n", set->face, height);
    return set;
}

}  // namespace

void TN3270_Beep(BlockTE *lpte) {
    sysMessageBeep(MB_OK);
    if (lpte && lpte->host) lpte->host->Beep();
}

// The use count rises only on success, so a caller that got null must not release. During
// off-screen painting this hands out the memory DC.
void *TN3270_GetPaintDC(BlockTE *lpte) {
    if (!lpte->paintDC) lpte->paintDC = sysGetDC(Window(lpte));
    if (lpte->paintDC) lpte->paintDCUses++;
    return lpte->paintDC;
}

void TN3270_ReleasePaintDC(BlockTE *lpte) {
    if (!lpte->paintDC || lpte->paintDCUses <= 0) return;
    // While off-screen painting is active paintDC is a memory DC, which must not go to ReleaseDC;
    // TN3270_EndOffscreen deletes it instead.
    if (--lpte->paintDCUses == 0 && !lpte->offscreenDC) {
        sysReleaseDC(Window(lpte), Dc(lpte->paintDC));
        lpte->paintDC = nullptr;
    }
}

// A second call while a bitmap exists does nothing, so calls do not nest. If the DC or bitmap
// cannot be made, paintDC is unchanged and drawing continues directly.
void TN3270_BeginOffscreen(BlockTE *lpte) {
    if (lpte->offscreenBitmap) return;
    lpte->savedDC = lpte->paintDC;
    HDC mem = sysCreateCompatibleDC(Dc(lpte->paintDC));
    if (!mem) return;
    // A new memory DC holds a monochrome bitmap, and a bitmap compatible with it would be
    // monochrome too, so the original DC is preferred as the model.
    HBITMAP bitmap = sysCreateCompatibleBitmap(Dc(lpte->paintDC) ? Dc(lpte->paintDC) : mem, PLATFORM_CLIENT_WIDTH,
                                               PLATFORM_CLIENT_HEIGHT);
    if (!bitmap) {
        sysDeleteDC(mem);
        return;
    }
    sysSelectObject(mem, bitmap);
    lpte->offscreenDC = mem;
    lpte->offscreenBitmap = bitmap;
    lpte->paintDC = mem;
}

void TN3270_EndOffscreen(BlockTE *lpte) {
    if (!lpte->offscreenBitmap) return;
    sysDeleteObject(lpte->offscreenBitmap);
    sysDeleteDC(Dc(lpte->offscreenDC));
    lpte->offscreenBitmap = nullptr;
    lpte->offscreenDC = nullptr;
    lpte->paintDC = lpte->savedDC;
    lpte->savedDC = nullptr;
}

void TN3270_Paint(BlockTE *lpte) {
    RECT area{};
    // With no pending update region there is nothing to draw, and BeginPaint is not entered. FALSE
    // leaves the background unerased, since TN3270_PaintRegion fills it.
    if (!sysGetUpdateRect(Window(lpte), &area, FALSE)) return;
    PAINTSTRUCT ps{};
    HDC dc = sysBeginPaint(Window(lpte), &ps);
    BlockRect r{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
    TN3270_PaintRegion(lpte, dc, &r, 1);
    sysEndPaint(Window(lpte), &ps);
}

// A null context borrows the shared DC and returns it at the end; a DC passed in remains the
// caller's.
void TN3270_PaintRegion(BlockTE *lpte, void *context, const BlockRect *area, int wantExtras) {
    if (!lpte->initialised || !lpte->cellText) return;
    HDC dc = Dc(context ? context : TN3270_GetPaintDC(lpte));
    bool own = !context && dc;
    // The system draws the caret by inverting pixels, so painting beneath a visible one would
    // leave remnants when it is next hidden.
    TN3270_HideCaret(lpte);
    // A hold skips only the background fill here; TN3270_DrawStatusLine checks updateHold for
    // itself.
    if (dc && !Held(lpte)) {
        RECT fill{area->left, area->top, area->right, area->bottom};
        HBRUSH brush = sysCreateSolidBrush(lpte->background);
        sysFillRect(dc, &fill, brush);
        sysDeleteObject(brush);
        // Cell text itself is drawn by a do-nothing text call.
    }
    TN3270_DrawStatusLine(lpte, dc);
    // Inversion works on the pixels already there, so it has to follow the fill.
    if (dc && wantExtras && lpte->selectionShown) {
        RECT sel{lpte->selLeft, lpte->selTop, lpte->selRight, lpte->selBottom};
        sysInvertRect(dc, &sel);
    }
    if (own) TN3270_ReleasePaintDC(lpte);
    TN3270_ShowCaret(lpte);
}

void TN3270_UpdateStatusLine(BlockTE *lpte) {
    if (lpte->updateHold) return;
    TN3270_DrawStatusLine(lpte, nullptr);
}

// Pads and cuts the two texts to 35 and 20 characters with a space between, always 56 characters
// when either is present. "DISCONNECTED" alone is followed by 44 blanks. If only the second text
// is set, the first column is blank.
void TN3270_FormatStatusText(const BlockTE *lpte, char *out, int size) {
    if (size <= 0) return;
    out[0] = 0;
    const char *first = lpte->StatusText[0] ? lpte->StatusText : " ";
    if (lpte->statusText2[0])
        snprintf(out, size_t(size), "%-35.35s %-20.20s", first, lpte->statusText2);
    else if (lpte->StatusText[0])
        snprintf(out, size_t(size), "%-35.35s %-20.20s", lpte->StatusText, " ");
}

// Drawing also sends the title to the host, after the hold and DC checks, so under updateHold or
// without a DC the title is not refreshed.
void TN3270_DrawStatusLine(BlockTE *lpte, void *context) {
    if (lpte->updateHold) return;
    HDC dc = Dc(context);
    bool own = false;
    if (!dc) {
        dc = Dc(TN3270_GetPaintDC(lpte));
        own = dc != nullptr;
    }
    if (!dc) return;
    int h = std::max(1, lpte->cellHeight);
    RECT area{0, PLATFORM_CLIENT_HEIGHT - 2 * h, PLATFORM_CLIENT_WIDTH, PLATFORM_CLIENT_HEIGHT};
    HBRUSH brush = sysCreateSolidBrush(lpte->statusBackground);
    sysFillRect(dc, &area, brush);
    HPEN pen = sysCreatePen(PS_SOLID, 1, lpte->statusText);
    HGDIOBJ oldPen = sysSelectObject(dc, pen);
    sysMoveToEx(dc, 0, area.top + h / 2, nullptr);
    sysLineTo(dc, PLATFORM_CLIENT_WIDTH, area.top + h / 2);
    char position[32];
    snprintf(position, sizeof position, "%03ld/%03d", long(lpte->rows - lpte->cursorRow), lpte->cursorColumn + 1);
    char text[64];
    TN3270_FormatStatusText(lpte, text, sizeof text);
    if (lpte->host) lpte->host->SetTitle(text);
    // The old pen goes back first because GDI does not delete an object that is selected into a
    // DC.
    sysSelectObject(dc, oldPen);
    sysDeleteObject(pen);
    sysDeleteObject(brush);
    if (own) TN3270_ReleasePaintDC(lpte);
}

void TN3270_SetCursor(BlockTE *lpte, int column, int row, int scroll) {
    (void)scroll;  // the whole screen is always in view
    // Too large a column is clamped, not rejected: with maxColumn 79, column 95 becomes 79. The
    // inner max keeps the result at 0 when maxColumn is -1.
    if (column >= 0) lpte->cursorColumn = std::min(column, std::max(0, lpte->maxColumn));
    if (row >= 0) lpte->cursorRow = std::min(row, std::max(0, lpte->maxRow));
    if (gRuler) {
        lpte->rulerX = lpte->cursorColumn;
        lpte->rulerY = lpte->cursorRow;
        TN3270_InvalidateAll(lpte);
    }
    // A hidden caret needs no move, because TN3270_ShowCaret computes its position from the cursor
    // fields.
    if (lpte->caretShown) {
        int x = TN3270_ColumnToPixel(lpte, lpte->cursorColumn);
        int y = TN3270_RowToPixel(lpte, lpte->cursorRow);
        sysSetCaretPos(Window(lpte), x, y);
    }
    TN3270_UpdateStatusLine(lpte);
}

// Insert shape covers the full cell; otherwise the caret is a bar in the bottom quarter. A cell
// height of 16 gives y + 12 to y + 16, and below 4 the bar height rounds to 0.
BlockRect TN3270_CaretRect(const BlockTE *lpte) {
    int x = TN3270_ColumnToPixel(lpte, lpte->cursorColumn);
    int y = TN3270_RowToPixel(lpte, lpte->cursorRow);
    int w = lpte->cellWidth, h = lpte->cellHeight;
    if (lpte->caretInsertShape) return BlockRect{x, y, x + w, y + h};
    return BlockRect{x, y + h - h / 4, x + w, y + h};
}

void TN3270_ShowCaret(BlockTE *lpte) {
    // The caretShown test matters because Win32 counts hides, so show and hide calls must stay
    // balanced.
    if (!lpte->caretEnabled || lpte->caretShown) return;
    BlockRect r = TN3270_CaretRect(lpte);
    if (sysCreateCaret(Window(lpte), nullptr, r.right - r.left, r.bottom - r.top)) {
        sysSetCaretPos(Window(lpte), r.left, r.top);
        sysShowCaret(Window(lpte));
    }
    // Set even when CreateCaret fails, so the flag records the request, not what is visible.
    lpte->caretShown = 1;
    lpte->caretShapePending = 0;
}

void TN3270_HideCaret(BlockTE *lpte) {
    if (!lpte->caretShown) return;
    sysHideCaret(Window(lpte));
    lpte->caretShown = 0;
}

// A caret's size is fixed at creation, so a visible one is hidden and created again. A hidden one
// is only marked pending, and the next successful pass through TN3270_ShowCaret clears the mark.
void TN3270_SetCaretInsert(BlockTE *lpte, int insert) {
    if (lpte->caretInsertShape == (insert ? 1 : 0)) return;
    lpte->caretInsertShape = insert ? 1 : 0;
    if (lpte->caretShown) {
        TN3270_HideCaret(lpte);
        TN3270_ShowCaret(lpte);
    } else {
        lpte->caretShapePending = 1;
    }
}

void TN3270_InvalidateAll(BlockTE *lpte) {
    if (Held(lpte)) return;
    sysInvalidateRect(Window(lpte), nullptr, FALSE);
}

// Covers cells of one row only; a count running past the row's end does not wrap to the next.
void TN3270_InvalidateCells(BlockTE *lpte, int row, int column, int count) {
    if (Held(lpte) || count <= 0) return;
    int x = TN3270_ColumnToPixel(lpte, column);
    int y = TN3270_RowToPixel(lpte, row);
    // The range marker is not a pixel position and must not enter the rectangle arithmetic.
    if (x == BLOCK_ABOVE_RANGE || y == BLOCK_ABOVE_RANGE) return;
    RECT r{x, y, x + count * lpte->cellWidth, y + lpte->cellHeight};
    sysInvalidateRect(Window(lpte), &r, FALSE);
}

// Each table row is 22 ints: a height, a count of widths, then up to 20 widths. Rows must ascend
// in height and end with one above any request, since only that stops the scan. A request below
// the first row still uses that row.
void TN3270_FontFromTable(const int *table, const char *face, int height, int width, int *outHeight, int *outWidth) {
    if (strcmp(face, "FTCASC") != 0) width--;
    const int *row = table;
    for (const int *r = table; r[0] <= height; r += 22) row = r;
    *outHeight = row[0];
    // The last listed width that fits wins, or the first if none does. For widths 5, 6, 8 and a
    // request of 8, a face other than "FTCASC" looks for 7 and gets 6.
    int n = std::max(1, std::min(row[1], 20));
    int best = row[2];
    for (int i = 0; i < n; i++)
        if (row[2 + i] <= width) best = row[2 + i];
    *outWidth = best;
}

// The font is derived from the grid, not from size, which is merely recorded. A client width of
// 800 over 80 columns would give cells 10 wide; any remainder stays unused.
int TN3270_SelectFont(BlockTE *lpte, int size) {
    int columns = std::max(1, lpte->columns);
    int rows = std::max(1, lpte->rows);
    int cellW = std::max(1, PLATFORM_CLIENT_WIDTH / columns);
    int cellH = std::max(1, PLATFORM_CLIENT_HEIGHT / rows);
    int fontW = cellW, fontH = cellH;
    if (lpte->fontSizeTable)
        TN3270_FontFromTable(lpte->fontSizeTable, lpte->textFace, cellH, cellW, &fontH, &fontW);
    else
        FitFont(lpte, cellW, cellH, &fontW, &fontH);
    // Obtained before any field changes, so a failure leaves the previous font and geometry
    // consistent.
    BlockFontSet *set = FindOrMakeSet(lpte, fontH, fontW);
    if (!set) return 0;
    // The record holds one reference to its default set. Selecting the same set again must not
    // count twice, and the run template follows so that new runs use the new font.
    if (lpte->defaultFont != set) {
        if (lpte->defaultFont && lpte->defaultFont->refCount > 0) lpte->defaultFont->refCount--;
        set->refCount++;
        lpte->defaultFont = set;
        lpte->runTemplate.font = set;
    }
    lpte->fontDesc.size = size;
    lpte->fontDesc.height = fontH;
    lpte->fontDesc.width = fontW;
    lpte->cellWidth = cellW;
    lpte->cellHeight = cellH;
    lpte->fontHeight = set->charHeight[0];
    // What the font leaves free in the cell: height 16 with a measured font of 14 and no external
    // leading gives 2.
    lpte->underlineHeight = std::max(0, cellH - lpte->fontHeight - lpte->fontExternalLeading);
    lpte->maxColumn = lpte->columns - 1;
    lpte->maxRow = lpte->rows - 1;
    return 1;
}

// Call before TN3270_SelectFont, which reads textFace. Existing fonts are kept, so a repeated call
// does not leak handles.
void TN3270_InitFonts(BlockTE *lpte) {
    snprintf(lpte->textFace, sizeof lpte->textFace, "%s", "Lucida Console");
    snprintf(lpte->aplFace, sizeof lpte->aplFace, "%s", "Apl385");
    snprintf(lpte->fallbackFace, sizeof lpte->fallbackFace, "%s", "DroidSansFallback");
    if (!lpte->textFont) lpte->textFont = MakeFont(lpte->textFace, 10, 0, FW_NORMAL, 0, 0);
    if (!lpte->aplFont) lpte->aplFont = MakeFont(lpte->aplFace, 10, 0, FW_NORMAL, 0, 0);
    if (!lpte->fallbackFont) lpte->fallbackFont = MakeFont(lpte->fallbackFace, 10, 0, FW_NORMAL, 0, 0);
}

void TN3270_FreeFonts(BlockTE *lpte) {
    for (void **f : {&lpte->textFont, &lpte->aplFont, &lpte->fallbackFont}) {
        if (*f) sysDeleteObject(*f);
        *f = nullptr;
    }
    // Sets are freed whatever their refCount, so runs still pointing at one must not be used
    // afterwards. Clearing the pointers makes a second call harmless.
    BlockFontSet *s = lpte->fontSets;
    while (s) {
        BlockFontSet *next = s->next;
        FreeSet(s);
        s = next;
    }
    lpte->fontSets = nullptr;
    lpte->defaultFont = nullptr;
    lpte->runTemplate.font = nullptr;
}

// Returns the previous state so a caller can restore it; nothing is repainted here.
int TN3270_SetRuler(int on) {
    int old = gRuler;
    gRuler = on ? 1 : 0;
    return old;
}

int TN3270_GetRuler() { return gRuler; }
