// Video side of the character-cell terminal. The window is a placeholder, so
// nothing here is drawn; what others read is kept exact: the cell size, the
// video cursor, the caret's shown flag and the pointer selection.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/codepage.h"
#include "base/trace.h"
#include "lib/ite/charte.h"

namespace {

// Keeps the video state that goes with the cell grid: cell size, a cursor separate from the
// engine's own, the caret, the pointer selection and the font slots. Characters given to
// vidPutChar collect in a run, and moving the cursor, a control code or a full buffer flushes it
// through the drawing calls, which end in a function that only reports success. Font loading fills
// slots with sizes and glyph tables, and vidDetermineFont chooses the current one.
int ScreenRows(const CharTE *te)
{
    return te->vlines + te->vstatus;
}

bool EndsWith(const char *s, const char *suffix)
{
    size_t n = strlen(s), m = strlen(suffix);
    // The length test comes first, so the pointer never starts before the string.
    return n >= m && strcmp(s + n - m, suffix) == 0;
}

}  // namespace

void vidSetCellSize(CharTE *te, int width, int height)
{
    // At least 1, because pixel positions are divided by the cell size.
    te->vid.cellWidth = std::max(1, width);
    te->vid.cellHeight = std::max(1, height);
}

// Points outside the grid give the nearest edge cell, and status lines are not reachable. With
// marginLeft 2 and cells 7 wide, x 20 gives 18 / 7, column 2.
TECellPos TEPixelToCell(CharTE *te, int x, int y)
{
    int cw = std::max(1, te->vid.cellWidth), ch = std::max(1, te->vid.cellHeight);
    int dx = x - te->marginLeft, dy = y - te->marginTop;
    int col = dx < 0 ? 0 : dx / cw;
    int row = dy < 0 ? 0 : dy / ch;
    col = std::clamp(col, 0, std::max(0, te->vcols - 1));
    row = std::clamp(row, 0, std::max(0, te->vlines - 1));
    return TECellPos{col, row};
}

// ---- selection ----

void TEStartSelection(CharTE *te, int x, int y, int extend)
{
    TECellPos p = TEPixelToCell(te, x, y);
    // Extending keeps the anchor and moves only the end. The selection is inverted once at its old
    // extent and again at the new one, so the end must change between the two calls.
    if (extend && te->sel.active) {
        vidInvertSelection(te);
        te->sel.endCol = p.col;
        te->sel.endRow = p.row;
        vidInvertSelection(te);
        return;
    }
    if (te->sel.active)
        TEClearSelection(te);
    te->sel.active = 1;
    te->sel.anchorCol = te->sel.endCol = p.col;
    te->sel.anchorRow = te->sel.endRow = p.row;
}

void TEEndSelection(CharTE *te, int x, int y)
{
    // Sets just the end cell; the anchor and the active flag stay as they are.
    TECellPos p = TEPixelToCell(te, x, y);
    te->sel.endCol = p.col;
    te->sel.endRow = p.row;
}

void TEClearSelection(CharTE *te)
{
    // Inverted while still active, so the highlight is removed before the selection is forgotten.
    if (te->sel.active)
        vidInvertSelection(te);
    te->sel.active = 0;
}

void vidInvertSelection(CharTE *) {}

// ---- the video cursor and the text run ----

void vidMoveCursor(CharTE *te, int row, int col)
{
    // The collected run belongs to the old position and must go out before the cursor changes.
    vidFlushRun(te);
    VID &v = te->vid;
    v.cursorRow = row;
    v.cursorCol = col;
    // Cells on a double-size row are twice as wide. With cells 7 wide, column 10 lies 70 pixels
    // from the margin, or 140 on such a row.
    int lineW = (row >= 0 && row < TE_MAX_ROWS && (te->lineAttr[row] & TE_LINE_SIZE)) ? 2 : 1;
    v.cursorX = te->marginLeft + col * v.cellWidth * lineW;
    v.cursorY = te->marginTop + row * v.cellHeight;
    v.pendingNewLine = 0;
    v.posChanged = 1;
}

// An empty run is not drawn. The length is reset whatever the drawing returned, so the buffer can
// be filled from the start again.
void vidFlushRun(CharTE *te)
{
    if (te->vid.runLen > 0)
        vidDrawRun(te);
    te->vid.runLen = 0;
}

void vidDrawText(CharTE *te)
{
    vidFlushRun(te);
}

void vidDrawRun(CharTE *te)
{
    vidDrawGlyphs(te);
}

void vidDrawGlyphs(CharTE *te)
{
    vidUnicodeTextOut(te, te->vid.run, te->vid.runLen);
}

int vidUnicodeTextOut(CharTE *te, const uint16_t *, int)
{
    // The text draw call reports success on the placeholder window.
    te->vid.drawFailures = 0;
    return 1;
}

static void VidNewLine(CharTE *te)
{
    VID &v = te->vid;
    vidFlushRun(te);
    v.cursorCol = 0;
    // On the last row the cursor stays; nothing scrolls here, since scrolling belongs to the grid
    // operations.
    if (v.cursorRow < ScreenRows(te) - 1)
        v.cursorRow++;
    v.pendingNewLine = 0;
}

// Moves only the video cursor and leaves the grid and the engine's cursor alone. With the display
// disabled it does nothing.
void vidPutChar(CharTE *te, uint32_t w0, uint32_t w1)
{
    VID &v = te->vid;
    if (!v.displayEnabled)
        return;
    // A Unicode value in the second word takes precedence over the byte in the first.
    int ch = (w1 & TE_CELL_UNICODE) ? (int)(w1 & TE_CELL_UNICODE) : (int)(w0 & TE_CELL_BYTE);
    int lastCol = te->regionFlag ? te->rightMargin : te->vcols - 1;
    switch (ch) {
    case 7:
        vidBell(te);
        return;
    case 8:
        vidFlushRun(te);
        if (v.cursorCol > 0)
            v.cursorCol--;
        return;
    case 9:
        vidFlushRun(te);
        // Goes to the next multiple of 8, limited to the last column: from column 10 to 16, and
        // from 16 to 24.
        v.cursorCol = std::min((v.cursorCol / 8 + 1) * 8, lastCol);
        return;
    case 10:
        VidNewLine(te);
        return;
    case 13:
        vidFlushRun(te);
        v.cursorCol = 0;
        return;
    default:
        break;
    }
    // The new line left by a full line is carried out only when another printable character
    // arrives.
    if (v.pendingNewLine)
        VidNewLine(te);
    // The run is never drawn; the code only fills it (no glyph lookup, so
    // the cell side's double-byte state is left alone).
    int code = ch == ' ' ? 0x220 : (w0 & TE_CELL_CODE) ? (int)(w0 & TE_CELL_GLYPH_MASK) : TE_CODE_CHAR_BASE + ch;
    // Flushed before storing, so the index stays inside the buffer.
    if (v.runLen >= (int)(sizeof v.run / sizeof v.run[0]))
        vidFlushRun(te);
    v.run[v.runLen++] = (uint16_t)code;
    // Only Unicode cells can be two columns wide; the others advance by one.
    int width = (w1 & TE_CELL_UNICODE) && CharWidth((int32_t)(w1 & TE_CELL_UNICODE)) == 2 ? 2 : 1;
    v.cursorCol += width;
    // With last column 79, a character there would move the cursor to 80. It is held at 79 and the
    // new line is left pending.
    if (v.cursorCol > lastCol) {
        v.cursorCol = lastCol;
        v.pendingNewLine = 1;
    }
}

// ---- caret ----

void vidSetCaretShape(CharTE *te, int shape)
{
    VID &v = te->vid;
    if (shape == -1)
        shape = te->settings.caretShape;
    else if (shape == 5)
        shape = v.caretShape;
    shape = std::clamp(shape, 0, 4);
    v.caretShape = shape;
    // Hiding the caret does not overwrite the setting, so a later call with -1 brings back the
    // last visible shape.
    if (shape != 0)
        te->settings.caretShape = shape;
    v.caretBlinkTime = (shape == 2 || shape == 4) ? 0 : 530;
    v.caretShown = shape != 0;
    if (v.hasFocus)
        v.caretCreated = 1;
}

void vidPlaceCaret(CharTE *te)
{
    vidMoveCursor(te, te->cursorRow, te->cursorCol);
    // The hook takes column before row, the reverse of vidMoveCursor, and is called only while the
    // window has focus.
    if (te->vid.hasFocus && te->ops.mirrorCursor)
        te->ops.mirrorCursor(te, te->cursorCol, te->cursorRow);
}

void vidHideCaret(CharTE *te)
{
    // Only the window's caret would hide; the shown flag is the shape's.
    (void)te;
}

void vidBell(CharTE *te)
{
    vidFlushRun(te);
}

// ---- fonts ----

void vidFreeFont(CharTE *te, int slot)
{
    // TE_FONT_SLOTS itself is a valid index: one extra slot lies behind the numbered ones.
    if (slot < 0 || slot > TE_FONT_SLOTS)
        return;
    TEFontSlot &f = te->vid.fonts[slot];
    // A slot owns its glyph table unless it borrowed the settings' charToHost, which vidLoadFont
    // uses as a fallback. Freeing that one would break the other slots and the settings.
    if (f.glyphs && f.glyphs != te->settings.charToHost)
        FreeCodePageTable(f.glyphs);
    f = TEFontSlot{};
    if (te->vid.curSlot == slot) {
        // The slot is now empty, so it must not remain the current font.
        te->vid.curSlot = -1;
        te->vid.curFont = nullptr;
    }
}

// Returns the slot used, or -1 if it is out of range. Slot -1 appends after the last font, and an
// existing font in the slot is freed first. An empty face leaves the slot empty but still counts
// as success.
int vidLoadFont(CharTE *te, const char *face, const char *codePagePath, const char *glyphFile, int slot, int size,
                int charSet)
{
    (void)size;
    (void)charSet;
    VID &v = te->vid;
    if (slot == -1)
        slot = v.nFonts;
    if (slot < 0 || slot > TE_FONT_SLOTS)
        return -1;
    // The extra slot at TE_FONT_SLOTS does not count as a numbered font, so it leaves nFonts
    // alone.
    if (slot >= v.nFonts && slot != TE_FONT_SLOTS)
        v.nFonts = slot + 1;
    vidFreeFont(te, slot);
    if (!face || !*face)
        return slot;
    TEFontSlot &f = v.fonts[slot];
    snprintf(f.face, sizeof f.face, "%s", face);
    if (te->settings.vextend) {
        // The height is one and a half times the width, so the default of 10 gives 15.
        f.width = te->settings.vextendFontSize > 0 ? te->settings.vextendFontSize : 10;
        f.height = f.width * 3 / 2;
    } else {
        f.width = 7;
        f.height = 13;
    }
    const char *file = codePagePath ? codePagePath : "";
    // The first two kinds of glyph file set coverage, which vidGlyphFont looks for. Any other name
    // loads a table without it.
    if (glyphFile && EndsWith(glyphFile, ".unf")) {
        f.glyphs = LoadCodePageTable(CP_KIND_FONT, file, glyphFile);
        f.coverage = 1;
    } else if (glyphFile && strcmp(glyphFile, "Unicode Font.cpo") == 0) {
        f.glyphs = LoadCodePageTable(CP_KIND_CODE_TO_HOST, file, glyphFile);
        f.coverage = 1;
    } else if (glyphFile) {
        f.glyphs = LoadCodePageTable(CP_KIND_CODE_TO_HOST, file, glyphFile);
    }
    // Reached when no glyph file was given or its table did not load; the slot then borrows the
    // settings' table.
    if (!f.glyphs)
        f.glyphs = te->settings.charToHost;
    return slot;
}

void *vidDetermineFont(CharTE *te, int slot)
{
    VID &v = te->vid;
    TracePrintf(TRACE_DISPLAY, "%s: lpvid->nFonts = %d, font index = %d\n", "vidDetermineFont", v.nFonts, slot);
    // The first request creates a default font, so slot 0 is there for the fallback below.
    if (v.nFonts == 0)
        vidLoadFont(te, "Term", te->settings.codePagePath, "1251", 0, 0, 0);
    // These two values are recorded as the current slot, but the font chosen earlier stays in use.
    if (slot == 100 || slot == TE_FONT_SLOTS) {
        v.curSlot = slot;
        return v.curFont;
    }
    if (slot < 0 || slot >= v.nFonts)
        slot = 0;
    v.curSlot = slot;
    // No drawing surface: the slot itself stands for its font.
    v.curFont = &v.fonts[slot];
    v.fonts[slot].created = 1;
    return v.curFont;
}

void vidSetFontSize(CharTE *te, int width, int height)
{
    VID &v = te->vid;
    for (int i = 0; i < v.nFonts && i < TE_FONT_SLOTS; i++) {
        TEFontSlot &f = v.fonts[i];
        // Fonts of fixed size keep it, and those already at the new size keep their created flag.
        // The others have the flag cleared because their size no longer matches.
        if (f.fixedSize || (f.width == width && f.height == height))
            continue;
        f.width = width;
        f.height = height;
        f.created = 0;
    }
    if (!te->fontFollowsSize) {
        // The base width is read back after the call because vidSetCellSize may have raised it to
        // 1.
        vidSetCellSize(te, width, height);
        v.baseCellWidth = v.cellWidth;
    }
}

int vidGlyphFont(CharTE *te, uint32_t w0, uint32_t w1)
{
    int ch = (w1 & TE_CELL_UNICODE) ? (int)(w1 & TE_CELL_UNICODE) : TECellGlyph(te, w0, w1);
    VID &v = te->vid;
    // The first slot with both coverage and a glyph table is chosen, whatever the character; slot
    // 0 is the answer when there is none.
    for (int i = 0; i < v.nFonts && i < TE_FONT_SLOTS; i++) {
        const TEFontSlot &f = v.fonts[i];
        if (f.coverage && f.glyphs)
            return i;
    }
    (void)ch;
    return 0;
}

void vidSetLineFont(CharTE *te, int lineAttr)
{
    int w = te->vid.baseCellWidth > 0 ? te->vid.baseCellWidth : te->vid.cellWidth;
    if (lineAttr & TE_LINE_SIZE)
        w *= 2;
    (void)w;
}

void vidSetTextColors(CharTE *te, uint32_t w0, uint32_t w1)
{
    // Colours come from the class lookup on the first word. The shifts bring each colour field
    // down to a plain number.
    TECell c = TEClassColors(te, w0);
    (void)w1;
    te->vid.textFg = (int)((c.w0 & TE_CELL_FG) >> 24);
    te->vid.textBg = (int)((c.w0 & TE_CELL_BG) >> 28);
}

void vidSelectColors(CharTE *te, uint32_t w0, uint32_t w1)
{
    vidSetTextColors(te, w0, w1);
}

// The pointer must be to a font slot, such as the one vidDetermineFont returns; null logs nothing.
void vidTraceLogFont(const char *name, const void *font)
{
    const TEFontSlot *f = static_cast<const TEFontSlot *>(font);
    if (!f)
        return;
    TracePrintf(TRACE_DISPLAY, "%s: LOGFONT contents:\n", name);
    TracePrintf(TRACE_DISPLAY, "   lfHeight = %d\n", f->height);
    TracePrintf(TRACE_DISPLAY, "   lfWidth = %d\n", f->width);
    TracePrintf(TRACE_DISPLAY, "   lfFaceName = %s\n", f->face);
}

// ---- blinking ----

void vidSetBlink(CharTE *te, int on)
{
    VID &v = te->vid;
    if (on) {
        // Switching on always begins in phase 0, so the blink starts the same way each time.
        v.blinkEnabled = 1;
        v.blinkOn = 1;
        v.blinkPhase = 0;
    } else {
        vidBlinkPhase(te);
        v.blinkEnabled = 0;
        v.blinkOn = 0;
    }
    // The engine keeps its own copy of the flag, and both must agree.
    te->blinkEnabled = v.blinkEnabled;
}

void vidBlinkPhase(CharTE *te)
{
    // Flips between 0 and 1, so two calls restore the phase.
    te->vid.blinkPhase ^= 1;
}
