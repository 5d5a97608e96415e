// The Wyse 60 emulation family: single-byte controls, ESC commands with
// fixed operands, write-protected fields, the status line with host
// messages and labels, programmable strings, pages and block sends.
#include "lib/ite/wy60.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/trace.h"
#include "lib/ite/te_print.h"
#include "lib/ite/vt.h"

// Emulates a Wyse 60 terminal by turning host bytes into screen changes, printer actions and
// replies. wy60Input offers each byte to an open label, then to transparent print, then to
// wy60Escape while a sequence is in progress, and only after that draws it or runs it as a
// control. wy60Escape is a state machine on te->parseState: Command picks the next state, and
// operands gather in WyState. Helpers that take an adm flag or function pointers serve a second
// family that supplies its own steps. wy60Select binds the variant and resets the state before
// input is handled.
const TEEmulator wy60Emulator = {wy60Input, wy60KeyString, wy60LocalKey, wy60Select};

namespace {

// Values of te->parseState between input bytes. The numbers 0 and 1 are also used literally:
// wyLabelActive and wyTransparentPrint use 0 for ground and wyControl stores 1 on ESC, so S_GROUND
// and S_ESC must keep them.
enum : int {
    S_GROUND = 0,
    S_ESC = 1,
    S_PAGE_ADDR = 2,     // ESC - p r c / ESC w @ p r c: operands in opBuf
    S_FILL = 5,          // ESC . c
    S_ADDR = 6,          // ESC = r c
    S_ATTR_F = 8,        // ESC A f a
    S_ATTR_A = 9,
    S_SKIP_TO_CR = 10,   // ESC F text CR, field-attribute definitions
    S_MSG_X = 11,        // ESC f x
    S_ATTR = 13,         // ESC G n
    S_GRAPHIC = 14,      // ESC H c
    S_Z_KEY = 15,        // ESC z k
    S_PROG_TEXT = 16,    // programmable string text up to DEL
    S_DECIMAL = 18,      // ESC a rrr R ccc C
    S_CARET = 19,        // ESC ` n
    S_ROWS = 20,         // ESC e x
    S_PAGE = 21,         // ESC w x
    S_SKIP = 22,         // skip `skip` bytes
    S_EXT = 23,          // ESC c x
    S_EXT_ARGS = 24,     // ESC c x operands in opBuf
    S_SKIP_TO_EM = 25,   // ESC c A
    S_AUX = 27,          // ESC d x
    S_PERSONALITY = 28,  // ESC ~ x
    S_MONITOR = 29,
    S_MONITOR_ESC = 30,
    S_BIG_Z_X = 32,      // ESC Z x k text DEL
    S_BIG_Z_KEY = 33,
};

// wyProgText writes a terminator after each stored byte, so te->params needs room for at least 64
// bytes.
constexpr int kProgMax = 63;

bool Is25(const CharTE *te)
{
    return (te->variantBit & WY60_WYSE60_25) != 0;
}

// The status row is the one just below the main rows, at index vlines; without vstatus no row
// counts as status.
bool OnStatus(const CharTE *te)
{
    return te->vstatus && te->cursorRow >= te->vlines;
}

// A slot can be named by digit or by letter: '2' and 'B' both give 2. On -1 ExtendedArgs leaves
// the slots alone.
int SlotIndex(int byte)
{
    if (byte >= '0' && byte <= '3')
        return byte - '0';
    if (byte >= '@' && byte <= 'C')
        return byte - '@';
    return -1;
}

uint32_t Colours(CharTE *te)
{
    return TEBlankAttr(te).w0 & TE_CELL_COLORS;
}

}  // namespace

// ---- family state ----

WyState *wyState(CharTE *te)
{
    return TEFamilyState<WyState>(te, wyResetState);
}

void wyResetState(CharTE *te)
{
    WyState *w = wyState(te);
    *w = WyState{};
    w->wpAttr[0] = WY_ATTR_REVERSE;
    // A value above the byte range means no end byte: wyPrintScreen sends printEnd only when it is
    // below 256.
    w->printEnd = 0x100;
    w->progIndex = -1;
    // The slots that the host's own set-up strings assume: slot 1 holds the
    // line-graphics set, ESC c D picks slot 0 and ESC c E slot 1.
    w->gsets[1] = 4;
    w->slotD = 0;
    w->slotE = 1;
    w->statusAttr[0] = Colours(te);
    te->fillChar = ' ';
}

// Binds the row whose name matches without regard to letter case and returns 0. With no match it
// returns -1 and leaves te unchanged. A null name succeeds only if a variant is already bound.
int wyVariantLookup(CharTE *te, const TEVariant *rows, int count, const char *name)
{
    if (!name)
        return te->variantBit ? 0 : -1;  // a reset keeps the bound variant
    for (int i = 0; i < count; i++) {
        const char *a = rows[i].name, *b = name;
        while (*a && *b && (*a | 0x20) == (*b | 0x20)) {
            a++;
            b++;
        }
        // Both names must end together; otherwise "wyse60-25" would match the shorter row
        // "wyse60".
        if (*a || *b)
            continue;
        te->variantBit = rows[i].variantBit;
        te->vt.termType = rows[i].termType;
        te->featureMask = rows[i].featureMask;
        return 0;
    }
    return -1;
}

// ---- attributes ----

uint32_t wyAttrBits(int code)
{
    // Blank overrides the other bits. Bits 0x30 carry no attribute, so '0' gives none, '4' (0x34)
    // gives reverse and 't' (0x74) gives dim with reverse.
    if (code & 0x1)
        return WY_ATTR_BLANK;
    uint32_t bits = 0;
    if (code & 0x40)
        bits |= WY_ATTR_DIM;
    if (code & 0x8)
        bits |= WY_ATTR_UNDERLINE;
    if (code & 0x4)
        bits |= WY_ATTR_REVERSE;
    if (code & 0x2)
        bits |= WY_ATTR_BLINK;
    return bits;
}

void wyStatusAttr(CharTE *te, uint32_t bits)
{
    WyState *w = wyState(te);
    TEStatusLine(te, 0, 0);
    w->statusAttr[0] = (w->statusAttr[0] & ~WY_ATTR_BITS) | bits;
    if (!te->vstatus)
        return;
    int row = te->vlines;
    for (int c = 0; c < te->vcols; c++) {
        TECell cell = TEGetCell(te, c, row);
        uint32_t keep = cell.w0 & (TE_CELL_BYTE | TE_CELL_CHARSET | TE_CELL_CODE | TE_CELL_GLYPH_MASK |
                                   TE_CELL_PROTECTED | TE_CELL_COLORS);
        TEPutCell(te, c, row, keep | bits, cell.w1);
    }
}

// ---- cursor operations ----

namespace {

// p counts cells from the top left, row by row: with 80 columns, 165 is row 2, column 5. A null
// row counts as unprotected.
bool CellProtected(CharTE *te, int p)
{
    TECell *r = te->rows[p / te->vcols];
    return r && (r[p % te->vcols].w0 & TE_CELL_PROTECTED);
}

// The start of the next (forward) or previous unprotected field.
void FieldTab(CharTE *te, bool forward)
{
    int cols = te->vcols, total = te->vlines * cols;
    if (total <= 0 || te->cursorRow >= te->vlines)
        return;
    int start = te->cursorRow * cols + te->cursorCol;
    if (forward) {
        // A protected stretch has to be crossed before an unprotected cell counts as the next
        // field. With cells 10 to 14 protected and the cursor at 8, the search passes 9 and stops
        // at 15. It wraps at the end of the screen and leaves the cursor alone if nothing is
        // found.
        bool seenProtected = CellProtected(te, start);
        for (int i = 1; i < total; i++) {
            int p = (start + i) % total;
            if (CellProtected(te, p)) {
                seenProtected = true;
            } else if (seenProtected) {
                TECursorGoto(te, p / cols, p % cols);
                return;
            }
        }
        return;
    }
    // Back over the field the cursor is in and the protected cells before
    // it, then to the first cell of the unprotected run found there.
    int p = start, i = 0;
    auto back = [&](int q) { return (q - 1 + total) % total; };
    // Inside a field this walks to its first cell, which is the target. The counter i is shared by
    // the three loops and caps their steps at total, so a screen without protected cells cannot
    // loop for ever.
    while (i < total && !CellProtected(te, back(p))) {
        p = back(p);
        i++;
    }
    if (p != start) {
        TECursorGoto(te, p / cols, p % cols);
        return;
    }
    // When the cell before the cursor is protected, the target is the field before it. With 20 to
    // 29 protected and the cursor at 30, this loop reaches 20, the single step lands on 19, and
    // the last loop goes to the first cell of that field.
    while (i < total && CellProtected(te, back(p))) {
        p = back(p);
        i++;
    }
    p = back(p);
    while (i < total && !CellProtected(te, back(p))) {
        p = back(p);
        i++;
    }
    TECursorGoto(te, p / cols, p % cols);
}

void TabForward(CharTE *te)
{
    int last = te->vcols - 1;
    for (int c = te->cursorCol + 1; c < last && c < TE_TAB_STOPS; c++) {
        if (te->tabStops[c]) {
            TECursorGoto(te, te->cursorRow, c);
            return;
        }
    }
    te->cursorCol = 0;
    TENewLine(te);
}

void TabBackward(CharTE *te)
{
    int row = te->cursorRow, col = te->cursorCol;
    if (col == 0) {
        row = row == 0 ? te->vlines - 1 : row - 1;
        col = te->vcols - 1;
    }
    // The search starts one column left of col and stays inside tabStops. Column 0 acts as a stop
    // even when none is set; with stops at 8 and 16, column 20 goes to 16.
    int c = std::min(col, TE_TAB_STOPS) - 1;
    while (c > 0 && !te->tabStops[c])
        c--;
    TECursorGoto(te, row, std::max(c, 0));
}

}  // namespace

// The low four bits of code select the move, and WY_OP_SKIP asks for a final step off protected
// cells, which happens only in protect mode. adm selects the other family's tab rules. On the
// status line, up and down do nothing, and left and right stop at its ends.
void wyCursorOp(CharTE *te, int code, bool adm)
{
    bool skip = (code & WY_OP_SKIP) && te->protectMode;
    int rows = te->vlines, last = te->vcols - 1;
    int row = te->cursorRow, col = te->cursorCol;
    bool status = OnStatus(te);
    int direction = 1;
    switch (code & 0xf) {
    case WY_OP_CR:
        TECursorGoto(te, row, 0);
        if (te->settings.recvCrAsCrLf)
            TENewLine(te);
        break;
    case WY_OP_NEWLINE:
        TENewLine(te);
        break;
    case WY_OP_UP:
        if (!status)
            TECursorGoto(te, row == 0 ? rows - 1 : row - 1, col);
        direction = 0;
        break;
    case WY_OP_DOWN:
        if (!status)
            TECursorGoto(te, row >= rows - 1 ? 0 : row + 1, col);
        break;
    case WY_OP_RIGHT:
        if (col < last)
            TECursorGoto(te, row, col + 1);
        else if (!status)
            TECursorGoto(te, row >= rows - 1 ? 0 : row + 1, 0);
        break;
    case WY_OP_LEFT:
        if (col > 0)
            TECursorGoto(te, row, col - 1);
        else if (!status)
            TECursorGoto(te, row == 0 ? rows - 1 : row - 1, last);
        direction = 0;
        break;
    case WY_OP_TAB:
        if (adm && skip) {
            TESkipProtected(te, 2);
            TESkipProtected(te, 1);
        } else if (skip) {
            FieldTab(te, true);
        } else if (adm) {
            for (int c = col + 1; c <= last && c < TE_TAB_STOPS; c++) {
                if (te->tabStops[c] || c == last) {
                    TECursorGoto(te, row, c);
                    break;
                }
            }
        } else {
            TabForward(te);
        }
        break;
    case WY_OP_BACKTAB:
        direction = 0;
        if (adm) {
            // Only one cell back is taken here; the skip after the switch moves on to an
            // unprotected cell. Outside protect mode this tab does nothing.
            if (skip) {
                int r = te->cursorRow, c = te->cursorCol;
                if (c > 0)
                    TECursorGoto(te, r, c - 1);
                else
                    TECursorGoto(te, r == 0 ? rows - 1 : r - 1, last);
            }
        } else if (skip) {
            FieldTab(te, false);
        } else {
            TabBackward(te);
        }
        break;
    case WY_OP_HOME:
        TECursorGoto(te, 0, 0);
        break;
    case WY_OP_CRLF:
        te->cursorCol = 0;
        TENewLine(te);
        break;
    case WY_OP_REVERSE_LF:
        if (status)
            break;
        if (row == 0)
            TEInsertRow(te, 0);
        else
            TECursorGoto(te, row - 1, col);
        direction = 0;
        break;
    default:
        break;
    }
    // The direction follows the move: a step left that lands on a protected cell goes on to the
    // left instead of returning to the right.
    if (skip)
        TESkipProtected(te, direction);
    TEUpdateCursor(te);
}

void wy60CursorOp(CharTE *te, int code)
{
    wyCursorOp(te, code, false);
}

// ---- clears ----

void wyClearAll(CharTE *te, int fill, bool protectedBlanks)
{
    // The clear resets the line attributes; locked rows stay locked.
    uint8_t locks[TE_MAX_ROWS];
    for (int r = 0; r < TE_MAX_ROWS; r++)
        locks[r] = te->lineAttr[r] & WY_LINE_LOCKED;
    uint32_t o0 = te->attrOverlay[0], o1 = te->attrOverlay[1];
    // The overlay is replaced for the duration of the clear, so the fill is protected only when
    // asked for and not because the host has protected writing switched on. The saved pair goes
    // back below.
    te->attrOverlay[0] = protectedBlanks ? (uint32_t)TE_CELL_PROTECTED : 0u;
    te->attrOverlay[1] = 0;
    TEClearScreen(te);
    if (fill && fill != ' ') {
        TECell b = TEBlankAttr(te);
        TEFillCells(te, b.w0 | te->attrOverlay[0] | (uint32_t)(fill & 0xff), b.w1);
    }
    te->attrOverlay[0] = o0;
    te->attrOverlay[1] = o1;
    for (int r = 0; r < TE_MAX_ROWS; r++)
        te->lineAttr[r] |= locks[r];
    TECursorGoto(te, 0, 0);
    TERepaint(te);
}

void wyClearUnprotected(CharTE *te, int fill)
{
    if (!fill)
        fill = ' ';
    for (int r = 0; r < te->vlines; r++) {
        TECell *row = TEGetRow(te, r);
        if (!row)
            continue;
        for (int c = 0; c < te->vcols; c++) {
            TECell old = row[c];
            if (old.w0 & TE_CELL_PROTECTED)
                continue;
            // The cell keeps its run's attribute class and colours.
            TEPutCell(te, c, r, (old.w0 & (TE_CELL_CLASS | TE_CELL_COLORS)) | (uint32_t)(fill & 0xff),
                      old.w1 & ~(uint32_t)TE_CELL_UNICODE);
        }
    }
    TECursorGoto(te, 0, 0);
    TESkipProtected(te, 1);
    TERepaint(te);
}

void wyFillClear(CharTE *te, int fill)
{
    // Only printable ASCII triggers the clear; other bytes just reset the fill character and
    // protect mode.
    if (fill >= 0x20 && fill <= 0x7e) {
        if (te->protectMode)
            wyClearUnprotected(te, fill);
        else
            wyClearAll(te, fill, false);
    }
    // Protect mode is dropped last, because the clear above depends on it to spare protected
    // cells.
    te->fillChar = ' ';
    te->protectMode = 0;
}

void wyClear(CharTE *te)
{
    if (te->protectMode)
        wyClearUnprotected(te, te->fillChar);
    else
        wyClearAll(te, te->fillChar, false);
}

void wyEraseField(CharTE *te)
{
    int row = te->cursorRow, col = te->cursorCol;
    TECell *r = TEGetRow(te, row);
    if (r) {
        TECell b = TEBlankAttr(te);
        int lw = TELineWidth(te);
        for (int c = col; c < lw; c++) {
            // In protect mode the erase ends at the first protected cell, so it blanks nothing
            // when the cursor is on one.
            if (te->protectMode && (r[c].w0 & TE_CELL_PROTECTED))
                break;
            TEPutCell(te, c, row, b.w0 | 0x20, b.w1);
        }
    }
    TECursorGoto(te, row, col);
    te->attr[0] &= TE_CELL_CLASS | TE_CELL_SPACE | TE_CELL_COLORS;
}

// ---- status line and labels ----

void wyStartLabel(CharTE *te, int column, int count, bool skip)
{
    WyState *w = wyState(te);
    // labelState is 0 with no label, 1 while text is written and -1 while it is swallowed.
    // Swallowed text is still consumed up to CR, so it does not land on the main screen.
    if (skip) {
        w->labelState = -1;
        w->labelCount = count;
        return;
    }
    TEStatusLine(te, 1, 0);
    if (!te->vstatus) {
        w->labelState = -1;
        w->statusUnavailable = 1;
        w->labelCount = count;
        return;
    }
    column = std::clamp(column, 0, te->vcols - 1);
    w->labelState = 1;
    // The count depends on the clamped column: with 80 columns, a 9-wide label at column 75 is cut
    // to 5.
    w->labelCount = std::clamp(count, 0, te->vcols - column);
    w->labelSavedAttr[0] = te->attr[0];
    w->labelSavedAttr[1] = te->attr[1];
    te->attr[0] = w->statusAttr[0];
    te->attr[1] = w->statusAttr[1];
    te->cursorCol = column;
    TEUpdateCursor(te);
}

void wyEndLabel(CharTE *te)
{
    WyState *w = wyState(te);
    // Attributes were saved only in state 1; restoring after a swallowed label would bring back
    // stale ones.
    bool wrote = w->labelState == 1;
    w->labelState = 0;
    w->labelCount = 0;
    w->statusUnavailable = 0;
    if (!wrote)
        return;
    te->attr[0] = w->labelSavedAttr[0];
    te->attr[1] = w->labelSavedAttr[1];
    TEStatusLine(te, 2, 0);
    TEUpdateCursor(te);
}

// Tells whether byte belongs to a label. A sequence in progress comes first. While text is
// swallowed even ESC is taken; while it is written, ESC goes on to the parser, so sequences still
// work inside a label.
bool wyLabelActive(CharTE *te, int byte)
{
    WyState *w = wyState(te);
    if (w->labelState == 0 || te->parseState != 0)
        return false;
    if (w->labelState == -1 || w->statusUnavailable)
        return true;
    return byte != 0x1b && OnStatus(te);
}

bool wyLabelByte(CharTE *te, int byte)
{
    if (!wyLabelActive(te, byte))
        return false;
    WyState *w = wyState(te);
    bool write = w->labelState == 1 && !w->statusUnavailable;
    // CR ends the label and blanks the rest of its width: a 9-wide label given two characters gets
    // seven spaces.
    if (byte == '\r') {
        if (write) {
            for (; w->labelCount > 0 && te->cursorCol < te->vcols; w->labelCount--) {
                TEPutCell(te, te->cursorCol, te->cursorRow, te->attr[0] | 0x20, te->attr[1]);
                if (te->cursorCol + 1 >= te->vcols)
                    break;
                te->cursorCol++;
            }
        }
        wyEndLabel(te);
        return true;
    }
    if (w->labelCount <= 0)
        return true;  // text past the label's width is dropped up to CR
    w->labelCount--;
    if (write) {
        int b = byte < 0x20 || byte == 0x7f ? ' ' : byte;
        TEPutCell(te, te->cursorCol, te->cursorRow, te->attr[0] | (uint32_t)(b & 0xff), te->attr[1]);
        if (te->cursorCol + 1 < te->vcols)
            te->cursorCol++;
        else
            w->labelCount = 0;
    }
    return true;
}

// Shows the status line cleared, the cursor on its column 0.
static void HostMessage(CharTE *te, int count)
{
    if (Is25(te)) {
        wyStartLabel(te, 0, count, true);
        return;
    }
    TEStatusLine(te, 0, 0);
    if (te->vstatus) {
        WyState *w = wyState(te);
        for (int c = 0; c < te->vcols; c++)
            TEPutCell(te, c, te->vlines, w->statusAttr[0] | 0x20, w->statusAttr[1]);
    }
    wyStartLabel(te, 0, count, false);
}

// ---- transparent print ----

bool wyTransparentPrint(CharTE *te, int byte, bool adm1)
{
    TEPrintDest &d = te->printDest[te->curPrintDest];
    if (!(d.state & 0x06))
        return false;
    WyState *w = wyState(te);
    // The function returns true when the byte is used up. While show is set the byte is printed
    // and false is returned, so it is also handled for the screen.
    bool show = (d.state & 0x02) != 0;
    auto finish = [&]() {
        // When the output is also shown, the ESC of the end sequence has already gone to the
        // parser and left it waiting for a command byte; without this the next byte would be taken
        // as one.
        te->parseState = 0;
        w->heldEsc = 0;
        te->transparentPrint = 0;
        setprint(te, 1);
    };
    int mode = te->transparentPrint;
    // ESC is held back because it may start the end sequence. If the next byte does not complete
    // it, both go to the printer in their order.
    if (w->heldEsc) {
        w->heldEsc = 0;
        if ((byte == 'A' && mode == 3) || (byte == 'a' && mode == 2) || (byte == 'B' && adm1)) {
            finish();
            return true;
        }
        printbyte(te, 0x1b);
        printbyte(te, byte);
        return !show;
    }
    if (byte == 0x1b) {
        w->heldEsc = 1;
        return !show;
    }
    // Only mode 1 ends on this single byte; in the other modes it is printed.
    if (byte == 0x14 && mode == 1) {
        finish();
        return true;
    }
    printbyte(te, byte);
    return !show;
}

void wyPrintScreen(CharTE *te)
{
    TEPrintScreen(te);
    WyState *w = wyState(te);
    if (w->printEnd < 256)
        TESendByte(te, w->printEnd);
}

// ---- replies ----

void wyReply(CharTE *te, const char *text, int length)
{
    for (int i = 0; i < length; i++)
        TESendByte(te, (uint8_t)text[i]);
}

// Row and column are sent plus 32, the same offset that wyAddressByte takes off, so the host can
// send them back as an address: row 5, column 10 goes out as '%', '*' and CR.
void wyReplyCursor(CharTE *te, bool page)
{
    if (page)
        TESendByte(te, '0' + te->currentPage);
    TESendByte(te, te->cursorRow + 32);
    TESendByte(te, te->cursorCol + 32);
    TESendByte(te, '\r');
}

void wyCaretColumns(CharTE *te, int n)
{
    WyState *w = wyState(te);
    if (n >= '0' && n <= '5') {
        int shape = n - '0';
        if (shape == 1)
            shape = 5;
        else if (shape == 5)
            shape = 1;
        if (shape >= 1 && shape <= 4)
            te->settings.caretShape = shape;
        vidSetCaretShape(te, shape);
        return;
    }
    switch (n) {
    // This group sets the attribute that ESC ) will add to protected text and ESC ( will take off;
    // text already on the screen stays as it is.
    case '6':
        w->wpAttr[0] = WY_ATTR_REVERSE;
        w->wpAttr[1] = 0;
        break;
    case '7':
        w->wpAttr[0] = WY_ATTR_DIM;
        w->wpAttr[1] = 0;
        break;
    case 'A':
        w->wpAttr[0] = w->wpAttr[1] = 0;
        break;
    case ':':
    case ';':
        TESetColumns(te, n == ';');
        TERepaint(te);
        break;
    default:
        break;
    }
}

void wyPersonality(CharTE *te, int byte)
{
    WyState *w = wyState(te);
    switch (byte) {
    case ' ':
        w->recvBlock = 0;
        break;
    case '!':
        w->recvBlock = 1;
        break;
    case '2':
    case '3':
        te->keypadAppMode = byte == '3';
        break;
    case '"':
        // Only the setting and the flag are changed here; the switch to another emulation is not
        // made at this point.
        te->settings.emulatorType = TE_EMU_WYSE50;
        w->emulationChange = 1;
        break;
    case '4':
        te->settings.emulatorType = te->vlines == 25 ? TE_EMU_WYSE60_25 : TE_EMU_WYSE60;
        w->emulationChange = 1;
        break;
    case '5':
        te->settings.emulatorType = TE_EMU_PCTERM;
        w->emulationChange = 1;
        break;
    default:
        break;
    }
}

// ---- characters ----

TECell wy60Translate(CharTE *te, uint32_t word, uint32_t unicode)
{
    // A glyph code is already final and passes through. Other words carry a set number in bits 8
    // to 11, where 0 means the current charMode.
    if (word & TE_CELL_CODE)
        return TECell{word, unicode};
    WyState *w = wyState(te);
    int set = (int)((word >> 8) & 0xf);
    if (!set) {
        set = w->charMode;
        // Modes 2 and 3 last for one character: it is drawn with set 1 and the mode falls back to
        // 0.
        if (set == 2 || set == 3) {
            set = 1;
            w->charMode = 0;
        }
    }
    return TECell{((uint32_t)(set & 0xf) << 8) | (word & 0xff), unicode};
}

// Only the low four bits count: '2' (0x32) gives entry 2, code 730, the one DrawBox uses for its
// top left corner.
int wy60GraphicsGlyph(int byte)
{
    static const int table[16] = {706, 704, 730, 703, 707, 729, 691, 731, 709, 692, 708, 688, 717, 705, 698, 688};
    return table[byte & 0xf];
}

static int HostGlyph(CharTE *te, int byte)
{
    const uint16_t *t = te->settings.hostToChar;
    return t ? (int)t[byte & 0xff] : TE_CODE_CHAR_BASE + (byte & 0xff);
}

// Bytes from 0x80 up use the host's characters whatever the set. In set 4, 0x41 becomes 0x2c1; in
// set 1, only bytes with bit 0x10 have a graphic, so 0x42 shows as a space.
int wy60Glyph(CharTE *te, uint32_t w0, uint32_t)
{
    int set = (int)((w0 >> 8) & 0xf), byte = (int)(w0 & 0xff);
    if (set == 0 || byte >= 0x80)
        return HostGlyph(te, byte);
    if (set == 4)
        return 0x280 + (byte & 0x7f);
    if (set == 1)
        return (byte & 0x10) ? wy60GraphicsGlyph(byte) : TE_CODE_SPACE;
    return HostGlyph(te, byte);
}

void wy60PutChar(CharTE *te, int byte, uint32_t second, int set)
{
    WyState *w = wyState(te);
    // Protect mode does not apply on the status line. Elsewhere a protected cell sends the cursor
    // on to an unprotected one; if that fails, the bell rings and the character is dropped.
    if (te->protectMode && !OnStatus(te)) {
        TECell here = TEGetCell(te, te->cursorCol, te->cursorRow);
        if ((here.w0 & TE_CELL_PROTECTED) && !TESkipProtected(te, 1)) {
            TEBell(te);
            return;
        }
    }
    te->wrapNext = 0;
    TECell word = te->translate ? te->translate(te, (uint32_t)(byte & 0xff) | ((uint32_t)(set & 0xf) << 8), second)
                                : TECell{(uint32_t)(byte & 0xff), second};
    int row = te->cursorRow, col = te->cursorCol;
    int lw = TELineWidth(te);
    bool status = OnStatus(te);
    if (te->insertMode && !status) {
        // insertWrap records that the last column has already taken an insert. The first one stays
        // there; the next goes to the following line if autowrap is on.
        if (col >= lw - 1 && w->insertWrap) {
            // The second insert at the last column wraps first.
            w->insertWrap = 0;
            if (te->autowrap) {
                TEIndex(te, 0);
                row = te->cursorRow;
                col = te->cursorCol;
            }
        }
        TEInsertChar(te, word.w0, word.w1 | te->attrOverlay[1], 0);
        if (te->attrOverlay[0]) {
            TECell c = TEGetCell(te, col, row);
            TEPutCell(te, col, row, c.w0 | te->attrOverlay[0], c.w1);
        }
        if (col >= lw - 1) {
            w->insertWrap = 1;
            TECursorGoto(te, row, col);
            return;
        }
    } else {
        TEPutCell(te, col, row, word.w0 | te->attrOverlay[0] | te->attr[0],
                  word.w1 | te->attrOverlay[1] | te->attr[1]);
        // A lead byte takes two columns, so col moves on by one extra unless the line ends here.
        if (te->dbcsKind >> 4 && TEDbcsLead(te, byte & 0xff, 0) && col + 1 < lw)
            col++;
    }
    if (col + 1 < lw) {
        te->cursorCol = col + 1;
        TEUpdateCursor(te);
    } else if (status) {
        wyEndLabel(te);
    } else if (te->autowrap) {
        // Without autowrap the cursor stays in the last column, and the next character overwrites
        // this one.
        TEIndex(te, 0);
    }
}

// ---- input ----

int wy60LocalKey(CharTE *, int)
{
    return 0;
}

static const TEVariant kWy60Variants[2] = {
    {"wyse60", WY60_WYSE60, "wyse60", 0x6},
    {"wyse60-25", WY60_WYSE60_25, "wyse60-25", 0x5},
};

int wy60Select(CharTE *te, const char *name)
{
    // An unknown name is turned down before anything is reset. A null name keeps the bound variant
    // but still gives a fresh state.
    if (wyVariantLookup(te, kWy60Variants, 2, name) < 0)
        return -1;
    wyResetState(te);
    te->translate = wy60Translate;
    te->glyph = wy60Glyph;
    te->printFormFeed = 0;
    te->sevenBitReceive = 0;
    return 0;
}

// Handles the controls common to both families and returns false for a byte it does not know.
// Values above 0xff are key codes, not host bytes; those without a case go to TESendKey. Left,
// right, CR and home skip protected cells, while up and down may stop on one.
bool wyControl(CharTE *te, int value, void (*cursorOp)(CharTE *te, int code))
{
    switch (value) {
    case 0x07:
        TEBell(te);
        return true;
    case 0x08:
    case KEY_LEFT:
        cursorOp(te, WY_OP_LEFT | WY_OP_SKIP);
        return true;
    case 0x0a:
    case 0x1f:
        if (value == 0x1f)
            te->cursorCol = 0;
        TENewLine(te);
        if (te->protectMode)
            TESkipProtected(te, 1);
        TEUpdateCursor(te);
        return true;
    case 0x0b:
    case KEY_UP:
        cursorOp(te, WY_OP_UP);
        return true;
    case KEY_RIGHT:
        cursorOp(te, WY_OP_RIGHT | WY_OP_SKIP);
        return true;
    case 0x0d:
        cursorOp(te, WY_OP_CR | WY_OP_SKIP);
        return true;
    case 0x16:
    case KEY_DOWN:
        cursorOp(te, WY_OP_DOWN);
        return true;
    case 0x1b:
        te->parseState = 1;
        return true;
    case 0x1e:
    case KEY_HOME:
        cursorOp(te, WY_OP_HOME | WY_OP_SKIP);
        return true;
    default:
        if (value <= 0xff)
            return false;
        TESendKey(te, value);
        return true;
    }
}

static void Control(CharTE *te, int value)
{
    WyState *w = wyState(te);
    switch (value) {
    case 0x09:
        wy60CursorOp(te, WY_OP_TAB | WY_OP_SKIP);
        break;
    case 0x0c:
        wy60CursorOp(te, WY_OP_RIGHT | WY_OP_SKIP);
        break;
    case 0x12:
        setprint(te, 6);
        te->transparentPrint = 1;
        break;
    case 0x18:
        if (!w->recvBlock) {
            setprint(te, 4);
            te->transparentPrint = 1;
        }
        break;
    case 0x1a:
        wyClear(te);
        break;
    default:
        wyControl(te, value, wy60CursorOp);
        break;
    }
}

void wy60Input(CharTE *te, int value)
{
    WyState *w = wyState(te);
    if (value >= 0 && value <= 0xff && wyLabelByte(te, value))
        return;
    // Outside block mode the value is cut to eight bits, or seven with sevenBitReceive. In block
    // mode it stays whole, so key codes above 0xff can reach wyControl.
    if (!w->blockMode)
        value &= te->sevenBitReceive ? 0x7f : 0xff;
    if (value <= 0xff && wyTransparentPrint(te, value, false))
        return;
    if (te->parseState != S_GROUND) {
        wy60Escape(te, value);
        return;
    }
    if (value >= 0x20 && value <= 0xff) {
        if (value != 0x7f)
            wy60PutChar(te, value, 0, 0);
        return;
    }
    Control(te, value);
}

// ---- ESC commands ----

namespace {

// ESC - p r c: the page shown, then the cursor addressed on it.
void PageAddress(CharTE *te, int p, int r, int c)
{
    wyShowPage(te, p);
    int row = r - 32;
    // Rows below the screen drop by 32 until they fit: 'H' (72) gives 40, then 8 on a 24-row
    // screen. The vlines test stops an endless loop on an empty screen.
    while (row >= te->vlines && te->vlines > 0)
        row -= 32;
    wyAddress(te, row, std::min(c - 32, te->vcols - 1));
}

void Attribute(CharTE *te, int n)
{
    if (n == '0') {
        te->attr[0] &= ~WY_ATTR_BITS;
        return;
    }
    if (n < '0' || (n >= 0x40 && n <= 0x5f))
        return;
    te->attr[0] = (te->attr[0] & ~WY_ATTR_BITS) | wyAttrBits(n);
}

// '@' to 'O' map to 0 to 15, and 0x60 to 0x6f map to 20 to 35, as 0x60 - 0x4c is 20. Indexes 16 to
// 19 cannot come from here.
int ProgIndex(int k)
{
    if (k >= 0x40 && k <= 0x4f)
        return k - 0x40;
    if (k >= 0x60 && k <= 0x6f)
        return k - 0x4c;
    return -1;
}

// Labels are ten columns apart and at most 9 wide, which leaves a gap: label 3 covers columns 30
// to 38. In 132-column mode the width is 7.
void Label(CharTE *te, int n)
{
    int count = te->col132Mode ? 7 : 9;
    wyStartLabel(te, n * 10, count, Is25(te));
}

void DrawBox(CharTE *te, int r1, int c1)
{
    int r0 = te->cursorRow, c0 = te->cursorCol;
    r1 = std::clamp(r1, 0, te->vlines - 1);
    c1 = std::clamp(c1, 0, te->vcols - 1);
    int top = std::min(r0, r1), bottom = std::max(r0, r1);
    int left = std::min(c0, c1), right = std::max(c0, c1);
    uint32_t a0 = te->attr[0], a1 = te->attr[1];
    auto put = [&](int r, int c, int code) { TEPutCell(te, c, r, a0 | TE_CELL_CODE | (uint32_t)code, a1); };
    for (int c = left + 1; c < right; c++) {
        put(top, c, 708);
        put(bottom, c, 708);
    }
    for (int r = top + 1; r < bottom; r++) {
        put(r, left, 691);
        put(r, right, 691);
    }
    put(top, left, 730);
    put(top, right, 703);
    put(bottom, left, 704);
    put(bottom, right, 729);
    TECursorGoto(te, r0, c0);
}

void FillRect(CharTE *te, int r1, int c1, int ch, bool honourProtect)
{
    int r0 = te->cursorRow, c0 = te->cursorCol;
    r1 = std::clamp(r1, 0, te->vlines - 1);
    c1 = std::clamp(c1, 0, te->vcols - 1);
    if (!ch)
        ch = ' ';
    for (int r = std::min(r0, r1); r <= std::max(r0, r1); r++) {
        for (int c = std::min(c0, c1); c <= std::max(c0, c1); c++) {
            TECell old = TEGetCell(te, c, r);
            // Only ESC c F asks for protection to be honoured, and it counts only in protect mode;
            // ESC c H writes over protected cells.
            if (honourProtect && te->protectMode && (old.w0 & TE_CELL_PROTECTED))
                continue;
            TEPutCell(te, c, r, te->attr[0] | (uint32_t)(ch & 0xff), te->attr[1]);
        }
    }
    TECursorGoto(te, r0, c0);
}

// ESC c x: the commands that need operands collect them first.
void Extended(CharTE *te, int x)
{
    WyState *w = wyState(te);
    te->parseState = S_GROUND;
    // op[0] keeps the command and op[1] the operand count; wy60Escape collects the operands in
    // opBuf and calls ExtendedArgs when the count is reached.
    auto need = [&](int n) {
        w->op[0] = x;
        w->op[1] = n;
        w->opIndex = 0;
        te->parseState = S_EXT_ARGS;
    };
    switch (x) {
    case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        // These commands are not acted on, but their operand bytes must be swallowed or they would
        // appear as text.
        w->skip = 1;
        te->parseState = S_SKIP;
        break;
    case '8':
        w->skip = 4;
        te->parseState = S_SKIP;
        break;
    case '?': case 'B': case 'C':
        need(1);
        break;
    case '@': case 'G': case 'N':
        need(2);
        break;
    case 'F': case 'H':
        need(3);
        break;
    case 'A':
        te->parseState = S_SKIP_TO_EM;
        break;
    case 'D':
        w->charMode = w->gsets[w->slotD];
        break;
    case 'E':
        w->charMode = w->gsets[w->slotE];
        break;
    case 'L': case 'O': case 'R': case 'S':
        TEEraseEOL(te, te->cursorRow, te->cursorCol);
        break;
    case 'U':
        TEFreeProgStrings(te);
        break;
    default:
        break;
    }
}

void ExtendedArgs(CharTE *te)
{
    WyState *w = wyState(te);
    const int *a = w->opBuf;
    int slot = SlotIndex(a[0]);
    switch (w->op[0]) {
    case '?':
        if (slot >= 0)
            w->gsets[slot] = 0;
        break;
    case '@':
        if (slot >= 0)
            w->gsets[slot] = a[1] == 'A' ? 4 : 0;
        break;
    case 'B':
        if (slot >= 0)
            w->slotD = slot;
        break;
    case 'C':
        if (slot >= 0)
            w->slotE = slot;
        break;
    case 'G':
        DrawBox(te, a[0] - 32, a[1] - 32);
        break;
    case 'N':
        // This corner is relative to the cursor: from row 5, '#' (35) gives row 8, while ESC c G
        // takes it as row 3.
        DrawBox(te, te->cursorRow + a[0] - 32, te->cursorCol + a[1] - 32);
        break;
    case 'F':
    case 'H':
        FillRect(te, a[0] - 32, a[1] - 32, a[2], w->op[0] == 'F');
        break;
    default:
        break;
    }
}

}  // namespace

void wyAux(CharTE *te, int x)
{
    TracePrintf(0, "wy60: ESC-d seen\n");
    switch (x) {
    case ' ':
        setauxmode(te, 0x2);
        break;
    case '!':
        setauxmode(te, 0x1);
        break;
    case '#':
        // Without an auxiliary port the data goes to the printer in mode 1, which
        // wyTransparentPrint ends on byte 0x14.
        if (TEAuxConfigured(te)) {
            setauxmode(te, 0x4);
        } else {
            setprint(te, 4);
            te->transparentPrint = 1;
        }
        break;
    case '$':
        setauxmode(te, 0xa);
        break;
    case '%':
        setauxmode(te, 0x5);
        break;
    case '.':
        te->autowrap = 0;
        break;
    case '/':
        te->autowrap = 1;
        break;
    case '0': case '1': case '2':
        setprdest(te, x - '0');
        break;
    default:
        break;
    }
}

namespace {

void Rows(CharTE *te, int x)
{
    WyState *w = wyState(te);
    uint32_t feature;
    int rows;
    switch (x) {
    case '&':
        w->recordFlag = 1;
        return;
    case '\'':
        w->recordFlag = 0;
        return;
    case '(':
        feature = TE_FEATURE_24_ROWS, rows = 24;
        break;
    case ')':
        feature = TE_FEATURE_25_ROWS, rows = 25;
        break;
    case '*':
        feature = 0x100, rows = 42;
        break;
    case '+':
        feature = 0x200, rows = 43;
        break;
    default:
        return;
    }
    // The earlier choice is cleared first: going from 42 rows (0x100) to 43 (0x200) must not leave
    // both bits set.
    te->featureMask = (te->featureMask & ~(uint32_t)0x303) | feature;
    TESetRows(te, rows);
}

}  // namespace

// The ESC commands both families take alike; false for the others.
bool wyCommand(CharTE *te, int b)
{
    WyState *w = wyState(te);
    switch (b) {
    case '"':
    case '#':
        te->keyLock = b == '#';
        return true;
    case '%':
        w->charMode = 0;
        return true;
    case '&':
        te->protectMode = 1;
        TESkipProtected(te, 1);
        return true;
    case '\'':
        te->protectMode = 0;
        return true;
    case '(':
        te->attr[0] &= ~w->wpAttr[0];
        te->attr[1] &= ~w->wpAttr[1];
        te->attrOverlay[0] = te->attrOverlay[1] = 0;
        return true;
    case '/':
    case '?':
        wyReplyCursor(te, b == '/');
        return true;
    case '1':
        TESetTab(te);
        return true;
    case '2':
        if (te->cursorCol >= 0 && te->cursorCol < TE_TAB_STOPS)
            te->tabStops[te->cursorCol] = 0;
        return true;
    case '4':
    case '5':
    case '6':
    case '7':
        // 4 and 6 the cursor row, 5 and 7 the lines up to the cursor; 4 and 5 unprotected cells only.
        TESendLineOrPage(te, b == '4' || b == '6' ? 1 : 0, b <= '5' ? (uint32_t)TE_CELL_PROTECTED : 0u, 0);
        return true;
    case 'E':
    case 'R':
        // Line insert and delete are refused on the status line, which is outside the main rows,
        // but still count as handled.
        if (OnStatus(te))
            return true;
        if (b == 'E')
            TEInsertLine(te, te->cursorRow);
        else
            TEDeleteLine(te, te->cursorRow);
        return true;
    case 'M':
        TESendByte(te, (int)(TEGetCell(te, te->cursorCol, te->cursorRow).w0 & 0xff));
        return true;
    case 'Q':
        TEInsertChar(te, ' ', 0, 0);
        return true;
    case 'W':
        TEDeleteChars(te, 1);
        return true;
    case 'S':
    case 's':
        TESendPage(te, b == 'S' ? (uint32_t)TE_CELL_PROTECTED : 0u, 0, 1);
        return true;
    case 'T':
    case 't':
        wyEraseField(te);
        return true;
    case 'U':
        w->monitor = 1;
        te->parseState = S_MONITOR;
        return true;
    default:
        return false;
    }
}

namespace {

// ESC followed by one command byte.
void Command(CharTE *te, int b)
{
    WyState *w = wyState(te);
    te->parseState = S_GROUND;
    // A control byte after ESC is drawn with set 1 and not carried out.
    if (b < 0x20) {
        wy60PutChar(te, b, 0, 1);
        return;
    }
    if (wyCommand(te, b))
        return;
    switch (b) {
    case ' ':
        wyReply(te, "60\r", 3);
        break;
    case ')':
        // wpAttr changes how protected text looks; the overlay is what makes its cells protected.
        te->attr[0] |= w->wpAttr[0];
        te->attr[1] |= w->wpAttr[1];
        te->attrOverlay[0] = TE_CELL_PROTECTED;
        te->attrOverlay[1] = 0;
        break;
    case '*':
    case 0xaa:
        wyClearAll(te, te->fillChar, false);
        te->protectMode = 0;
        break;
    case '+':
        wyClearAll(te, te->fillChar, false);
        break;
    case ',':
        // The blanks are themselves protected; with protect mode off the host can still write over
        // them.
        wyClearAll(te, ' ', true);
        te->protectMode = 0;
        break;
    case '-':
        w->opIndex = 0;
        te->parseState = S_PAGE_ADDR;
        break;
    case '.':
        te->parseState = S_FILL;
        break;
    case '0':
    case '3':
        memset(te->tabStops, 0, sizeof te->tabStops);
        break;
    case '8':
    case '9':
        wy60PutChar(te, b == '8' ? 0x22 : 0x23, 0, 1);
        break;
    case ':':
    case ';':
        wyClear(te);
        break;
    case '=':
        w->opIndex = 0;
        te->parseState = S_ADDR;
        break;
    case 'A':
        te->parseState = S_ATTR_F;
        break;
    case 'B':
    case 'C':
        w->blockMode = b == 'B';
        break;
    case 'F':
        te->parseState = S_SKIP_TO_CR;
        break;
    case 'f':
        te->parseState = S_MSG_X;
        break;
    case 'G':
        te->parseState = S_ATTR;
        break;
    case 'H':
        te->parseState = S_GRAPHIC;
        break;
    case 'I':
        wy60CursorOp(te, WY_OP_BACKTAB | WY_OP_SKIP);
        break;
    case 'J':
        TEPrevPage(te);
        break;
    case 'K':
        TENextPage(te);
        break;
    case 'L':
    case 'P':
    case 'p':
        wyPrintScreen(te);
        break;
    case 'N':
    case 'O':
        te->noScroll = b == 'N';
        break;
    case 'Y':
    case 'y':
    case '[':
    case '\\':
        // ESC [ is an erase command in this family, not the start of a longer sequence.
        TEEraseEOS(te, te->cursorRow, te->cursorCol);
        break;
    case 'Z':
        te->parseState = S_BIG_Z_X;
        break;
    case '`':
        te->parseState = S_CARET;
        break;
    case 'a':
        // wyDecimal builds its numbers in op digit by digit, so both must start from 0.
        w->op[0] = w->op[1] = 0;
        w->opIndex = 0;
        te->parseState = S_DECIMAL;
        break;
    case 'c':
        te->parseState = S_EXT;
        break;
    case 'd':
        te->parseState = S_AUX;
        break;
    case 'e':
        te->parseState = S_ROWS;
        break;
    case 'h':
        if (!Is25(te))
            TEStatusLine(te, 3, 0);
        break;
    case 'i':
        wy60CursorOp(te, WY_OP_TAB | WY_OP_SKIP);
        break;
    case 'j':
        if (!OnStatus(te))
            wy60CursorOp(te, WY_OP_REVERSE_LF);
        break;
    case 'q':
    case 'r':
        te->insertMode = b == 'q';
        // A wrap left pending by earlier inserts must not affect the first insert of a new run.
        w->insertWrap = 0;
        break;
    case 'w':
        te->parseState = S_PAGE;
        break;
    case 'x':
        w->skip = 1;
        te->parseState = S_SKIP;
        break;
    case 'z':
        te->parseState = S_Z_KEY;
        break;
    case '{':
        TECursorGoto(te, 0, 0);
        break;
    case '~':
        te->parseState = S_PERSONALITY;
        break;
    default:
        break;
    }
}

}  // namespace

// ---- shared parser pieces ----

void wyStartProgString(CharTE *te, int index)
{
    WyState *w = wyState(te);
    // With index -1 the text is still read up to DEL, but wyProgText stores nothing.
    w->progIndex = index;
    te->paramPos = 0;
    te->params[0] = 0;
    te->parseState = S_PROG_TEXT;
}

void wyProgText(CharTE *te, int byte)
{
    WyState *w = wyState(te);
    // Only DEL ends the text. Other control bytes, ESC and CR included, become part of the string.
    if (byte == 0x7f) {
        if (w->progIndex >= 0)
            TESetProgString(te, w->progIndex, te->params);
        w->progIndex = -1;
        te->paramPos = 0;
        te->params[0] = 0;
        te->parseState = S_GROUND;
        return;
    }
    // Past the 63rd byte the text is skipped up to DEL.
    if (te->paramPos < kProgMax) {
        te->params[te->paramPos++] = (char)byte;
        te->params[te->paramPos] = 0;
    }
}

// Decimal cursor address: digits, "R", digits, "C" (1-based).
void wyDecimal(CharTE *te, int b)
{
    WyState *w = wyState(te);
    if (b == ' ')
        return;
    if (b >= '0' && b <= '9') {
        int &v = w->op[w->opIndex];
        // The cap keeps a long run of digits from overflowing; 9999 is cut to the screen size
        // later.
        v = std::min(v * 10 + (b - '0'), 9999);
        return;
    }
    if (b == 'R' && w->opIndex == 0) {
        w->opIndex = 1;
        return;
    }
    te->parseState = S_GROUND;
    if (b != 'C' || w->opIndex != 1)
        return;
    // Missing numbers are 0 and count as 1: 5R10C goes to row index 4, column index 9.
    int row = std::min(std::max(w->op[0], 1), te->vlines);
    int col = std::min(std::max(w->op[1], 1), te->vcols);
    TECursorGoto(te, row - 1, col - 1);
}

void wyMonitor(CharTE *te, int b, void (*put)(CharTE *te, int byte, bool glyph))
{
    if (te->parseState == S_MONITOR_ESC) {
        te->parseState = S_MONITOR;
        // ESC X and ESC u are the ways out of monitor mode. After any other byte the held ESC is
        // shown and the byte is handled below; a second ESC is held in its turn.
        if (b == 'X' || b == 'u') {
            wyState(te)->monitor = 0;
            te->parseState = S_GROUND;
            return;
        }
        put(te, 0x1b, true);
    }
    if (b == 0x1b) {
        te->parseState = S_MONITOR_ESC;
        return;
    }
    put(te, b, b < 0x20);
}


void wyZKey(CharTE *te, int b, void (*message)(CharTE *te), void (*label)(CharTE *te, int n))
{
    // Ground is set before the branches, because starting a string, a message or a skip sets a
    // state of its own.
    te->parseState = S_GROUND;
    // The ranges '0' to '7' and '8' to '?' name the same eight labels, so '9' is label 1. Keys
    // that fit no branch have their text skipped up to CR.
    if (ProgIndex(b) >= 0)
        wyStartProgString(te, ProgIndex(b));
    else if (b == '(')
        message(te);
    else if (b >= '0' && b <= '7')
        label(te, b - '0');
    else if (b >= '8' && b <= '?')
        label(te, b - '8');
    else if (b != 0x7f)
        te->parseState = S_SKIP_TO_CR;
}

void wyAddress(CharTE *te, int row, int col)
{
    TECursorGoto(te, std::max(row, 0), std::max(col, 0));
}

void wyAddressByte(CharTE *te, int b)
{
    WyState *w = wyState(te);
    w->opBuf[w->opIndex++] = b;
    // The operands '!' and '"' (33 and 34) give row 1, column 2.
    if (w->opIndex == 2) {
        te->parseState = S_GROUND;
        wyAddress(te, w->opBuf[0] - 32, w->opBuf[1] - 32);
    }
}

// Called once for each operand byte. The first names the field: '0' for the main display's text,
// '1' for the status line where the caller allows it; other fields are ignored.
void wyAttrPair(CharTE *te, int b, void (*attribute)(CharTE *te, int n), bool status)
{
    WyState *w = wyState(te);
    if (te->parseState == S_ATTR_F) {
        w->op[0] = b;
        te->parseState = S_ATTR_A;
        return;
    }
    te->parseState = S_GROUND;
    if (w->op[0] == '0')
        attribute(te, b);
    else if (w->op[0] == '1' && status)
        wyStatusAttr(te, b == '0' ? 0 : wyAttrBits(b));
}

// STX and ETX switch graphics on and off; any other byte is one graphic.
void wyGraphic(CharTE *te, int b, void (*put)(CharTE *te, int byte, bool glyph))
{
    te->parseState = S_GROUND;
    if (b == 0x02)
        wyState(te)->charMode = 1;
    else if (b == 0x03)
        wyState(te)->charMode = 0;
    else
        put(te, b, true);
}

void wyShowPage(CharTE *te, int x)
{
    int page = x & 7;
    TESelectPage(te, page == 7 ? 1 : page, 1);
}

void wyPage(CharTE *te, int b)
{
    te->parseState = S_GROUND;
    // Tested before the page number, as the low bits of 'B' and 'C' would otherwise select pages 2
    // and 3.
    if (b == 'B')
        TEPrevPage(te);
    else if (b == 'C')
        TENextPage(te);
    else
        wyShowPage(te, b);
}

static void MonitorPut(CharTE *te, int byte, bool glyph)
{
    wy60PutChar(te, byte, 0, glyph ? 1 : 0);
}

// ESC z ( starts a host message as ESC f does: its byte x follows.
static void MessageStart(CharTE *te)
{
    te->parseState = S_MSG_X;
}

// Takes one byte of an open sequence. Where a command is complete, ground is set before it acts,
// so that it can open another state of its own.
void wy60Escape(CharTE *te, int b)
{
    WyState *w = wyState(te);
    b &= 0xff;
    switch (te->parseState) {
    case S_ESC:
        Command(te, b);
        return;
    case S_PAGE_ADDR:
        w->opBuf[w->opIndex++] = b;
        if (w->opIndex == 3) {
            te->parseState = S_GROUND;
            PageAddress(te, w->opBuf[0], w->opBuf[1], w->opBuf[2]);
        }
        return;
    case S_FILL:
        te->parseState = S_GROUND;
        wyFillClear(te, b);
        return;
    case S_ADDR:
        wyAddressByte(te, b);
        return;
    case S_ATTR_F:
    case S_ATTR_A:
        wyAttrPair(te, b, Attribute, !Is25(te));
        return;
    case S_SKIP_TO_CR:
        // An ESC inside skipped text starts a new command instead of being swallowed with the
        // rest.
        if (b == '\r' || b == 0x7f)
            te->parseState = S_GROUND;
        else if (b == 0x1b)
            te->parseState = S_ESC;
        return;
    case S_MSG_X:
        te->parseState = S_GROUND;
        HostMessage(te, te->col132Mode ? 132 : 80);
        return;
    case S_ATTR:
        te->parseState = S_GROUND;
        Attribute(te, b);
        return;
    case S_GRAPHIC:
        wyGraphic(te, b, MonitorPut);
        return;
    case S_Z_KEY:
        wyZKey(te, b, MessageStart, Label);
        return;
    case S_PROG_TEXT:
        wyProgText(te, b);
        return;
    case S_BIG_Z_X:
        te->parseState = S_BIG_Z_KEY;
        return;
    case S_BIG_Z_KEY: {
        te->parseState = S_GROUND;
        if (b == 0x7f)
            return;
        int index = ProgIndex(b);
        // These keys have strings 40 to 45 of their own; for them ProgIndex returned -1. An
        // unknown key keeps -1, and its text is read and dropped.
        switch (b) {
        case '"': index = 40; break;
        case '*': index = 45; break;
        case '+': index = 41; break;
        case ',': index = 42; break;
        case '-': index = 44; break;
        case '.': index = 43; break;
        default: break;
        }
        wyStartProgString(te, index);
        return;
    }
    case S_DECIMAL:
        wyDecimal(te, b);
        return;
    case S_CARET:
        te->parseState = S_GROUND;
        wyCaretColumns(te, b);
        return;
    case S_ROWS:
        te->parseState = S_GROUND;
        Rows(te, b);
        return;
    case S_PAGE:
        // ESC w @ takes the same operands as ESC -, so it joins that state.
        if (b == '@') {
            w->opIndex = 0;
            te->parseState = S_PAGE_ADDR;
        } else {
            wyPage(te, b);
        }
        return;
    case S_SKIP:
        if (--w->skip <= 0)
            te->parseState = S_GROUND;
        return;
    case S_EXT:
        Extended(te, b);
        return;
    case S_EXT_ARGS:
        w->opBuf[w->opIndex++] = b;
        if (w->opIndex >= w->op[1]) {
            te->parseState = S_GROUND;
            ExtendedArgs(te);
        }
        return;
    case S_SKIP_TO_EM:
        if (b == 0x19)
            te->parseState = S_GROUND;
        return;
    case S_AUX:
        te->parseState = S_GROUND;
        wyAux(te, b);
        return;
    case S_PERSONALITY:
        te->parseState = S_GROUND;
        wyPersonality(te, b);
        return;
    case S_MONITOR:
    case S_MONITOR_ESC:
        wyMonitor(te, b, MonitorPut);
        return;
    default:
        te->parseState = S_GROUND;
        return;
    }
}
