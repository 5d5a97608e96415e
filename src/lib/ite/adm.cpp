// The ADM 1, TeleVideo 912/925/950, Wyse 50, its colour variant and the
// Viewpoint: the Wyse 60 design with display attributes embedded in the
// screen as attribute cells, per-variant controls and command sets.
#include <algorithm>
#include <cstring>

#include "lib/ite/te_print.h"
#include "lib/ite/vt.h"
#include "lib/ite/wy60.h"

// One table serves all the variants. What differs between them is decided at run time by testing
// te->variantBit.
const TEEmulator admEmulator = {admInput, admKeyString, admLocalKey, admSelect};

namespace {

// Variant sets of the command table.
enum : uint32_t {
    // The values are OR-ed into sets such as T5 | T0 | C, which Is tests with a single AND.
    A = ADM_ADM1,
    T2 = ADM_TVI912,
    T5 = ADM_TVI925,
    T0 = ADM_TVI950,
    W = ADM_WYSE50,
    V = ADM_ADDSVP,
    C = ADM_WYCOL,
    ALL = 0x7f,
};

// te->parseState holds one of these from byte to byte, since admInput receives a single value per
// call. States that need a counter or cleared operands are entered through Skip and Go, the others
// by plain assignment.
enum : int {
    S_GROUND = 0,
    S_ESC = 1,
    S_ADDR = 2,          // ESC = r c, ESC ESC r c, ESC Y r c (Viewpoint)
    S_LINE_OPT = 3,      // ESC ! x
    S_SKIP = 4,          // skip `skip` bytes
    S_CARET_DOT = 5,     // ESC . n (caret shape)
    S_FILL = 6,          // ESC . c (Wyse 50)
    S_ATTR_F = 8,        // ESC A f a (Wyse 50)
    S_ATTR_A = 9,
    S_SKIP_TO_CR = 10,   // ESC F text CR
    S_ATTR = 13,         // ESC G n
    S_GRAPHIC = 14,      // ESC H c
    S_Z_KEY = 15,        // ESC z k
    S_PROG_TEXT = 16,
    S_DECIMAL = 18,      // ESC a rrr R ccc C
    S_CARET = 19,        // ESC ` n
    S_PAGE = 21,         // ESC w x
    S_COLUMN = 22,       // ESC ] c
    S_PRINT_END = 24,    // ESC p c
    S_AUX = 27,          // ESC d x
    S_PERSONALITY = 28,  // ESC ~ x
    S_MONITOR = 29,
    S_MONITOR_ESC = 30,
    S_SKIP_TO_US_US = 31,
    S_SKIP_US2 = 32,
    S_PAGE_ADDR = 33,    // ESC w @ x
};

constexpr uint8_t kLocked = WY_LINE_LOCKED;
// An attribute cell looks like a space. It is marked protected, so typing in protect mode steps
// over it instead of destroying the run it starts.
constexpr uint32_t kAttrCell = TE_CELL_FIELD_ATTR | TE_CELL_PROTECTED | 0x20;
// The display bits that an attribute cell hands on to the cells behind it.
constexpr uint32_t kRunBits = TE_CELL_CLASS | TE_CELL_SPACE;

// The colour bits that a blank cell would get now.
uint32_t Colours(CharTE *te)
{
    return TEBlankAttr(te).w0 & TE_CELL_COLORS;
}

bool Is(const CharTE *te, uint32_t set)
{
    return (te->variantBit & set) != 0;
}

// The status line is stored as row vlines, directly below the text rows.
bool OnStatus(const CharTE *te)
{
    return te->vstatus && te->cursorRow >= te->vlines;
}

// The range check guards the lineAttr lookup and also means that the status line never counts as
// locked.
bool Locked(const CharTE *te, int row)
{
    return row >= 0 && row < te->vlines && (te->lineAttr[row] & kLocked);
}

// Erases and clears reset the line attributes; the lock bits stay.
template <typename F>
void KeepLocks(CharTE *te, F body)
{
    // All rows are saved, not just those about to be erased, so body may reset the attributes of
    // any row. The bits are OR-ed back afterwards, beside whatever body left there.
    uint8_t locks[TE_MAX_ROWS];
    for (int r = 0; r < TE_MAX_ROWS; r++)
        locks[r] = te->lineAttr[r] & kLocked;
    body();
    for (int r = 0; r < TE_MAX_ROWS; r++)
        te->lineAttr[r] |= locks[r];
}

// Attribute runs reach the next attribute cell: the row's end, or the
// screen's end on the Wyse 50 and its colour variant.
bool RunsToScreenEnd(const CharTE *te)
{
    return Is(te, W | C);
}

// Colour travels with a run only on the wycol variant. Elsewhere the cells of a run keep their own
// colours.
uint32_t RunMask(const CharTE *te)
{
    return kRunBits | (Is(te, C) ? (uint32_t)TE_CELL_COLORS : 0u);
}

// Gives the cells after (row, col) the run bits, up to the next attribute cell.
void RunOn(CharTE *te, int row, int col, uint32_t bits)
{
    uint32_t mask = RunMask(te);
    int lastRow = RunsToScreenEnd(te) ? te->vlines - 1 : row;
    for (int r = row; r <= lastRow; r++) {
        TECell *cells = TEGetRow(te, r);
        if (!cells)
            return;
        // The first row starts behind the attribute cell itself, later rows at column 0.
        for (int c = r == row ? col + 1 : 0; c < te->vcols; c++) {
            TECell cell = cells[c];
            // The next attribute cell governs everything after it, so the run ends here.
            if (cell.w0 & TE_CELL_FIELD_ATTR)
                return;
            // Only the masked bits are replaced. The character and its protection stay as they
            // were.
            TEPutCell(te, c, r, (cell.w0 & ~mask) | (bits & mask), cell.w1);
        }
    }
}

// The run bits in force before (row, col); plain at the start of the screen,
// or of the row when runs end at the row's end.
uint32_t BitsBefore(CharTE *te, int row, int col)
{
    // One cell back is enough, because RunOn has already written the run bits into every cell of
    // the run.
    if (col > 0)
        return TEGetCell(te, col - 1, row).w0 & RunMask(te);
    if (RunsToScreenEnd(te) && row > 0)
        return TEGetCell(te, te->vcols - 1, row - 1).w0 & RunMask(te);
    return Colours(te) & RunMask(te);
}


// The wycol colour table: foreground index by the code's low four bits.
const uint8_t kWycolColours[16] = {0x0a, 0x0b, 0x0e, 0x0f, 0x0a, 0x0b, 0x0e, 0x0f,
                                   0x00, 0x09, 0x0c, 0x0d, 0x00, 0x09, 0x0c, 0x0d};

// Writes an attribute cell at the cursor. With bit 0 set the word's other
// bits are taken away from the attribute found at the cursor.
void AttributeCell(CharTE *te, uint32_t word, uint32_t colours)
{
    int row = te->cursorRow, col = te->cursorCol;
    if (Locked(te, row) || OnStatus(te))
        return;
    // Read before the cell is overwritten, since the take-away form below starts from these bits.
    uint32_t here = TEGetCell(te, col, row).w0 & kRunBits;
    // With WY_ATTR_REVERSE | 1, a cell that is reverse and underlined gives an attribute cell with
    // the underline alone. Without bit 0 the word replaces the old bits completely.
    uint32_t bits = (word & 1) ? here & ~(word & ~(uint32_t)1) : word & kRunBits;
    uint32_t cell = kAttrCell | bits | colours;
    TEPutCell(te, col, row, cell, 0);
    RunOn(te, row, col, cell);
    // The wycol variant keeps the attribute as the current one for later characters. On the others
    // admPutChar takes the run bits from the cell it overwrites, so the current attribute must not
    // add its own.
    if (Is(te, C)) {
        te->attr[0] = (te->attr[0] & ~(kRunBits | TE_CELL_COLORS)) | bits | colours;
    } else {
        te->attr[0] &= ~kRunBits;
    }
    // One column on, never past the last column.
    TECursorGoto(te, row, std::min(col + 1, te->vcols - 1));
}

void EmbeddedAttribute(CharTE *te, int n)
{
    if (Is(te, C)) {
        if (n >= '0' && n <= '?') {
            // '1' has index 1 and gives 0x0b in the top byte. '4' gives the same colour as '0',
            // 0x0a, but also sets bit 2 and so turns on reverse.
            uint32_t colours = (uint32_t)kWycolColours[n & 0xf] << 24;
            AttributeCell(te, (n & 0x4) ? (uint32_t)WY_ATTR_REVERSE : 0u, colours);
        } else {
            AttributeCell(te, 0, Colours(te));
        }
        return;
    }
    // The word has bit 0 set, so AttributeCell takes attributes away here instead of adding them.
    if (n == '0') {
        AttributeCell(te, 0xf18001, Colours(te));
        return;
    }
    // These codes write no cell, and the cursor stays where it is.
    if (n < '0' || (n >= 0x40 && n <= 0x5f))
        return;
    AttributeCell(te, wyAttrBits(n), Colours(te));
}

// Erasing resets line attributes, so it goes through KeepLocks to leave locked rows locked.
void EraseEOS(CharTE *te)
{
    KeepLocks(te, [&] { TEEraseEOS(te, te->cursorRow, te->cursorCol); });
}

// Host message on the status line: from column 1 (wycol column 0).
void HostMessage(CharTE *te)
{
    TEStatusLine(te, 0, 0);
    // The row is filled with blanks in the status attribute first, so a shorter message leaves
    // nothing of an older one behind.
    if (te->vstatus) {
        WyState *w = wyState(te);
        for (int c = 0; c < te->vcols; c++)
            TEPutCell(te, c, te->vlines, w->statusAttr[0] | 0x20, w->statusAttr[1]);
    }
    int col = Is(te, C) ? 0 : 1;
    wyStartLabel(te, col, (te->col132Mode ? 132 : 80) - 1, false);
}

void Label(CharTE *te, int n)
{
    // Labels start ten columns apart: label 3 begins at column 30.
    wyStartLabel(te, n * 10, te->col132Mode ? 7 : 9, false);
}

// ESC ! x: line and field options.
void LineOption(CharTE *te, int x)
{
    // The byte means something different on each group of variants, so each branch returns before
    // the next group is tested.
    if (Is(te, W)) {
        if (x == ' ' || x == '0')
            wyClear(te);
        return;
    }
    if (Is(te, V)) {
        // The screen is cleared first. The loop below then gives the new attribute to each
        // unprotected cell, and protected cells keep theirs.
        wyClearUnprotected(te, ' ');
        uint32_t bits = wyAttrBits(x);
        for (int r = 0; r < te->vlines; r++) {
            for (int c = 0; c < te->vcols; c++) {
                TECell cell = TEGetCell(te, c, r);
                if (!(cell.w0 & TE_CELL_PROTECTED))
                    TEPutCell(te, c, r, (cell.w0 & ~kRunBits) | bits, cell.w1);
            }
        }
        return;
    }
    if (!Is(te, T5 | T0 | C))
        return;
    int row = te->cursorRow;
    // Only text rows can be locked. On the status line the command has no effect.
    if (x == '1' && row < te->vlines) {
        te->lineAttr[row] |= kLocked;
        if (Is(te, C)) {
            // Down past the locked rows: one pass over the screen at most.
            int r = row;
            for (int i = 0; i < te->vlines && Locked(te, r); i++)
                r = (r + 1) % te->vlines;
            // When every row is locked the cursor stays where it was.
            if (!Locked(te, r))
                TECursorGoto(te, r, te->cursorCol);
        }
    } else if (x == '2') {
        // The wycol variant unlocks the whole screen, the others just the cursor's row.
        if (Is(te, C)) {
            for (int r = 0; r < te->vlines; r++)
                te->lineAttr[r] &= ~kLocked;
        } else if (row < te->vlines) {
            te->lineAttr[row] &= ~kLocked;
        }
    }
}

// Changes the variant bit alone. Command handling and AdmGlyph follow at once because they test it
// on each use, while the hooks and key strings set by admSelect stay. An unknown code changes
// nothing.
void Personality(CharTE *te, int x)
{
    switch (x) {
    case '%':
        te->variantBit = ADM_ADDSVP;
        break;
    case '(':
        te->variantBit = ADM_TVI950;
        break;
    case '@':
        te->variantBit = ADM_WYSE50;
        break;
    case 'A':
        te->variantBit = ADM_WYCOL;
        break;
    default:
        break;
    }
}

// n should be at least 1, because the count is tested after a byte has been taken and one byte is
// therefore swallowed in any case.
void Skip(CharTE *te, int n)
{
    wyState(te)->skip = n;
    te->parseState = S_SKIP;
}

// Enters a state that collects operands. Clearing them here keeps digits of an earlier, broken-off
// command out of the new one.
void Go(CharTE *te, int state)
{
    WyState *w = wyState(te);
    w->opIndex = 0;
    w->op[0] = w->op[1] = 0;
    te->parseState = state;
}

void Command(CharTE *te, int b)
{
    WyState *w = wyState(te);
    // Ground is set first, so a command without operands needs no further step, while one with
    // operands overrides it below.
    te->parseState = S_GROUND;
    // A second ESC opens a cursor address, except on wycol, where it opens a string that is
    // skipped up to its two closing 0x1F bytes.
    if (b == 0x1b) {
        if (Is(te, C))
            te->parseState = S_SKIP_TO_US_US;
        else
            Go(te, S_ADDR);
        return;
    }
    // A control byte after ESC is shown as a glyph from set 1 instead of being carried out.
    if (b < 0x20) {
        admPutChar(te, b | 0x100, 0);
        return;
    }
    // The shared command set goes first. A nonzero result means the byte was handled, so a case
    // below is reached only for bytes it declined.
    if (wyCommand(te, b))
        return;
    switch (b) {
    case ' ':
        if (Is(te, W))
            wyReply(te, "50\r", 3);
        break;
    case '!':
        if (Is(te, T5 | T0 | W | V | C))
            te->parseState = S_LINE_OPT;
        break;
    case '$':
        if (Is(te, T5 | T0 | C))
            w->charMode = 1;
        break;
    case ')':
        if (Is(te, C)) {
            w->wpAttr[0] = WY_ATTR_DIM;
            w->wpAttr[1] = 0;
        }
        te->attr[0] |= w->wpAttr[0];
        te->attr[1] |= w->wpAttr[1];
        // admPutChar ORs this overlay into each cell it writes, so text is stored as protected
        // from here on.
        te->attrOverlay[0] = TE_CELL_PROTECTED;
        te->attrOverlay[1] = 0;
        break;
    case '*':
    case 0xaa:
        wyClearAll(te, te->fillChar, false);
        te->protectMode = 0;
        break;
    case '+':
        // In protect mode these variants clear just the unprotected cells. All other cases clear
        // everything.
        if (te->protectMode && Is(te, A | T5 | T0 | C))
            wyClearUnprotected(te, te->fillChar);
        else
            wyClearAll(te, te->fillChar, false);
        break;
    case ',':
        wyClearAll(te, ' ', true);
        if (Is(te, W))
            te->protectMode = 0;
        break;
    case '-':
        Skip(te, 1);
        break;
    case '.':
        // The same byte opens two different commands, and both take one more byte.
        te->parseState = Is(te, W) ? S_FILL : S_CARET_DOT;
        break;
    case '0':
        if (Is(te, V))
            Skip(te, 1);
        else if (Is(te, W))
            memset(te->tabStops, 0, sizeof te->tabStops);
        break;
    case '3':
        memset(te->tabStops, 0, sizeof te->tabStops);
        break;
    case '8':
    case '9':
        // Shows one set 1 glyph, 0x22 for '8' and 0x23 for '9'. The excluded variants ignore the
        // command.
        if (!Is(te, T0 | C))
            admPutChar(te, (b == '8' ? 0x22 : 0x23) | 0x100, 0);
        break;
    case ':':
        if (Is(te, A))
            wyClearAll(te, te->fillChar, false);
        else
            wyClear(te);
        break;
    case ';':
        wyClear(te);
        break;
    case '=':
        Go(te, S_ADDR);
        break;
    case '@':
        if (Is(te, T2 | T5 | T0 | C)) {
            setprint(te, 6);
            te->transparentPrint = 3;
        }
        break;
    case 'A':
        // On the Wyse 50 this opens a two-byte attribute command, on the ADM 1 it starts
        // transparent printing, and elsewhere it does nothing.
        if (Is(te, W)) {
            te->parseState = S_ATTR_F;
        } else if (Is(te, A)) {
            setprint(te, 4);
            te->transparentPrint = 1;
        }
        break;
    case 'B':
        if (!Is(te, A))
            w->blockMode = 1;
        break;
    case 'C':
        w->blockMode = 0;
        break;
    case 'D':
        break;  // block-mode field 2: nothing to do without block mode editing
    case 'F':
        // Where the text is not shown it still has to be swallowed up to CR, or it would land on
        // the screen.
        if (Is(te, V))
            HostMessage(te);
        else
            te->parseState = S_SKIP_TO_CR;
        break;
    case 'f':
        HostMessage(te);
        break;
    case 'G':
        te->parseState = S_ATTR;
        break;
    case 'H':
        if (Is(te, W | V))
            te->parseState = S_GRAPHIC;
        break;
    case 'I':
        admCursorOp(te, WY_OP_BACKTAB | WY_OP_SKIP);
        break;
    case 'J':
        if (Is(te, T5 | T0 | W | C))
            TEPrevPage(te);
        break;
    case 'K':
        if (Is(te, T5 | T0 | C))
            TENextPage(te);
        else if (Is(te, W | V))
            wyEraseField(te);
        break;
    case 'L':
    case 'P':
        wyPrintScreen(te);
        break;
    case 'N':
    case 'O':
        if (Is(te, W))
            te->noScroll = b == 'N';
        break;
    case 'Y':
        // On the Viewpoint this byte is a cursor address. Treating it as an erase would print the
        // two address bytes as text.
        if (Is(te, V))
            Go(te, S_ADDR);
        else
            EraseEOS(te);
        break;
    case 'Z':
    case '[':
    case '\\':
    case 'c':
    case 'e':
    case 'y':
        EraseEOS(te);
        break;
    case ']':
        if (!Is(te, W))
            te->parseState = S_COLUMN;
        break;
    case '^':
        if (Is(te, T2))
            AttributeCell(te, WY_ATTR_BLINK, Colours(te));
        break;
    case '_':
        if (Is(te, T2))
            AttributeCell(te, WY_ATTR_BLANK, Colours(te));
        break;
    case '`':
        if (Is(te, T5 | T0 | C)) {
            setprint(te, 4);
            te->transparentPrint = 2;
        } else if (Is(te, W | V)) {
            te->parseState = S_CARET;
        }
        break;
    case 'a':
        if (Is(te, W))
            Go(te, S_DECIMAL);
        break;
    case 'd':
        if (Is(te, W))
            te->parseState = S_AUX;
        break;
    case 'h':
        if (!Is(te, W))
            TEStatusLine(te, 3, 0);
        break;
    case 'j':
        // A reverse line feed is refused on the status line, which lies outside the scrolling
        // rows.
        if (Is(te, T2))
            AttributeCell(te, WY_ATTR_REVERSE, Colours(te));
        else if (!OnStatus(te))
            admCursorOp(te, WY_OP_REVERSE_LF);
        break;
    case 'k':
        if (Is(te, V))
            EraseEOS(te);
        else if (Is(te, T2))
            AttributeCell(te, WY_ATTR_REVERSE | 1, Colours(te));
        break;
    case 'l':
    case 'm':
        // 'l' starts the underline, and 'm' adds bit 0 and so ends it.
        if (Is(te, T2))
            AttributeCell(te, WY_ATTR_UNDERLINE | (b == 'm' ? 1 : 0), Colours(te));
        break;
    case 'n':
    case 'o':
        if (Is(te, T0 | C)) {
            // 'o' blanks the screen and 'n' shows it again. The repaint comes after the flag is
            // cleared.
            w->screenOff = b == 'o';
            if (b == 'n')
                TERepaint(te);
        }
        break;
    case 'p':
        if (Is(te, T2 | T5))
            te->parseState = S_PRINT_END;
        else
            wyPrintScreen(te);
        break;
    case 'q':
        if (Is(te, T2))
            AttributeCell(te, WY_ATTR_BLINK | WY_ATTR_BLANK | 1, Colours(te));
        else if (Is(te, T5 | T0 | W))
            te->insertMode = 1;
        break;
    case 'r':
        if (Is(te, T5 | T0 | W | C))
            te->insertMode = 0;
        break;
    case 'w':
        if (Is(te, W))
            te->parseState = S_PAGE;
        break;
    case 'x':
        Skip(te, 1);
        break;
    case 'z':
        if (Is(te, W | V))
            te->parseState = S_Z_KEY;
        break;
    case '{':
        if (Is(te, W))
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

// Fits admPutChar to the callback form that wyGraphic and wyMonitor take: a glyph is passed as set
// 1 by adding 0x100.
static void MonitorPut(CharTE *te, int byte, bool glyph)
{
    admPutChar(te, byte | (glyph ? 0x100 : 0), 0);
}

// Takes one byte of a command in progress. States that end with this byte go back to ground before
// their handler runs, so a state set by the handler is not overwritten.
void admEscape(CharTE *te, int b)
{
    WyState *w = wyState(te);
    b &= 0xff;
    switch (te->parseState) {
    case S_ESC:
        Command(te, b);
        return;
    case S_ADDR:
        wyAddressByte(te, b);
        return;
    case S_LINE_OPT:
        te->parseState = S_GROUND;
        LineOption(te, b);
        return;
    case S_SKIP:
        if (--w->skip <= 0)
            te->parseState = S_GROUND;
        return;
    case S_CARET_DOT:
    case S_CARET:
        te->parseState = S_GROUND;
        wyCaretColumns(te, b);
        return;
    case S_FILL:
        te->parseState = S_GROUND;
        wyFillClear(te, b);
        return;
    case S_ATTR_F:
    case S_ATTR_A:
        wyAttrPair(te, b, EmbeddedAttribute, true);
        return;
    case S_SKIP_TO_CR:
        // CR ends the skipped text. An ESC also ends it and starts a new command, so a missing CR
        // cannot swallow the commands that follow.
        if (b == '\r')
            te->parseState = S_GROUND;
        else if (b == 0x1b)
            te->parseState = S_ESC;
        return;
    case S_ATTR:
        te->parseState = S_GROUND;
        EmbeddedAttribute(te, b);
        return;
    case S_GRAPHIC:
        wyGraphic(te, b, MonitorPut);
        return;
    case S_Z_KEY:
        wyZKey(te, b, HostMessage, Label);
        return;
    case S_PROG_TEXT:
        wyProgText(te, b);
        return;
    case S_DECIMAL:
        wyDecimal(te, b);
        return;
    case S_PAGE:
        // After '@' one more byte belongs to the command and is dropped.
        if (b == '@')
            Skip(te, 1);
        else
            wyPage(te, b);
        return;
    case S_COLUMN:
        te->parseState = S_GROUND;
        // Column bytes are offset by 32: a space means column 0 and '*' (42) means column 10.
        wyAddress(te, te->cursorRow, b - 32);
        return;
    case S_PRINT_END:
        te->parseState = S_GROUND;
        w->printEnd = b;
        return;
    case S_AUX:
        te->parseState = S_GROUND;
        wyAux(te, b);
        return;
    case S_PERSONALITY:
        te->parseState = S_GROUND;
        Personality(te, b);
        return;
    case S_MONITOR:
    case S_MONITOR_ESC:
        wyMonitor(te, b, MonitorPut);
        return;
    case S_SKIP_TO_US_US:
        if (b == 0x1f)
            te->parseState = S_SKIP_US2;
        return;
    case S_SKIP_US2:
        // Two 0x1F bytes in a row are needed. After 1F 41 the search begins again, so 1F 41 1F 1F
        // ends at the last byte.
        te->parseState = b == 0x1f ? S_GROUND : S_SKIP_TO_US_US;
        return;
    default:
        te->parseState = S_GROUND;
        return;
    }
}

// ---- characters ----

static const int kAdmGraphics[16] = {544, 544, 544, 544, 544, 704, 730, 703, 729, 709, 691, 708, 692, 707, 706, 705};

static int AdmGlyph(CharTE *te, uint32_t w0, uint32_t)
{
    // Bits 8 to 11 of the cell word name the character set and the low eight bits the character.
    int set = (int)((w0 >> 8) & 0xf), byte = (int)(w0 & 0xff);
    const uint16_t *t = te->settings.hostToChar;
    // Uses the host's character table when the settings have one, otherwise a fixed offset.
    auto host = [&](int b) { return t ? (int)t[b & 0xff] : TE_CODE_CHAR_BASE + (b & 0xff); };
    if (set == 0)
        return host(byte);
    // The low four bits choose among sixteen glyphs, so 0x25 gives entry 5, which is 704.
    if (Is(te, T5 | T0 | C))
        return kAdmGraphics[byte & 0xf];
    if (Is(te, A))
        return host((byte & 0x7f) | 0x80);
    // Set 1 characters without bit 0x10 have no graphic here and show as a space.
    return (byte & 0x10) ? wy60GraphicsGlyph(byte) : TE_CODE_SPACE;
}

// `byte` with 0x100: shown in set 1 (a control glyph, ESC 8, ESC H c).
void admPutChar(CharTE *te, int byte, uint32_t second)
{
    WyState *w = wyState(te);
    int row = te->cursorRow;
    // A locked row takes no text: the character is dropped and the cursor does not move.
    if (Locked(te, row))
        return;
    bool status = OnStatus(te);
    if (te->protectMode && !status) {
        TECell here = TEGetCell(te, te->cursorCol, te->cursorRow);
        // On a protected cell the cursor first looks for an unprotected one. If there is none, the
        // bell sounds and nothing is written.
        if ((here.w0 & TE_CELL_PROTECTED) && !TESkipProtected(te, 1)) {
            TEBell(te);
            return;
        }
        // The skip may have moved the cursor to another row, so the row and its lock are checked
        // again. The column is read further down for the same reason.
        row = te->cursorRow;
        if (Locked(te, row))
            return;
    }
    te->wrapNext = 0;
    int set = (byte & 0x100) ? 1 : 0;
    TECell word = te->translate ? te->translate(te, (uint32_t)(byte & 0xff) | ((uint32_t)set << 8), second)
                                : TECell{(uint32_t)(byte & 0xff), second};
    int col = te->cursorCol;
    int lw = TELineWidth(te);
    uint32_t mask = RunMask(te);
    TECell old = TEGetCell(te, col, row);
    uint32_t bits;
    bool wasAttrCell = (old.w0 & TE_CELL_FIELD_ATTR) != 0;
    // Writing over an attribute cell ends the run it started, so the bits must come from what was
    // in force before it, not from the cell.
    if (wasAttrCell)
        bits = BitsBefore(te, row, col);
    else
        bits = old.w0 & (mask | TE_CELL_COLORS);
    // On wycol a character takes the current colour, not the colour of the cell it replaces.
    if (Is(te, C))
        bits = (bits & ~(uint32_t)TE_CELL_COLORS) | (te->attr[0] & TE_CELL_COLORS);
    bits |= te->attr[0] & kRunBits;
    uint32_t w0 = word.w0 | bits | te->attrOverlay[0];
    if (Is(te, C) && ((word.w0 >> 8) & 0xf) == 1)
        w0 |= TE_CELL_PROTECTED;
    uint32_t w1 = word.w1 | te->attrOverlay[1];
    if (te->insertMode && !status) {
        // In insert mode a character in the last column leaves the cursor there and sets
        // insertWrap. The next character wraps here before it is stored.
        if (col >= lw - 1 && w->insertWrap) {
            w->insertWrap = 0;
            if (te->autowrap) {
                TEIndex(te, 0);
                row = te->cursorRow;
                col = te->cursorCol;
            }
        }
        TEInsertChar(te, w0, w1, 0);
        TEPutCell(te, col, row, w0, w1);
        if (col >= lw - 1) {
            w->insertWrap = 1;
            TECursorGoto(te, row, col);
            return;
        }
    } else {
        TEPutCell(te, col, row, w0, w1);
        // The cells behind still carry the bits of the attribute cell just overwritten. They are
        // brought in line, up to the next attribute cell.
        if (wasAttrCell)
            RunOn(te, row, col, w0);
    }
    // Past the last column a status message ends and a text row wraps. Without autowrap the cursor
    // stays, and the next character overwrites the last cell.
    if (col + 1 < lw) {
        te->cursorCol = col + 1;
        TEUpdateCursor(te);
    } else if (status) {
        wyEndLabel(te);
    } else if (te->autowrap) {
        TEIndex(te, 0);
    }
}

void admCursorOp(CharTE *te, int code)
{
    wyCursorOp(te, code, true);
}

int admLocalKey(CharTE *, int)
{
    return 0;
}

// admSelect passes the entry count as a plain 7, which has to change together with this table.
static const TEVariant kAdmVariants[7] = {
    {"adm1", ADM_ADM1, "adm1", 0xa},       {"tvi912", ADM_TVI912, "tvi912", 0xa},
    {"tvi925", ADM_TVI925, "tvi925", 0xa}, {"tvi950", ADM_TVI950, "tvi950", 0xa},
    {"wyse50", ADM_WYSE50, "wyse50", 0xa}, {"addsvp", ADM_ADDSVP, "addsvp", 0xa},
    {"wycol", ADM_WYCOL, "wycol", 0x140a},
};

int admSelect(CharTE *te, const char *name)
{
    // An unknown name returns -1 before this function resets any state.
    if (wyVariantLookup(te, kAdmVariants, 7, name) < 0)
        return -1;
    wyResetState(te);
    te->translate = wy60Translate;
    te->glyph = AdmGlyph;
    te->printFormFeed = 0;
    // Read after the variant lookup, because it tests the variant bit.
    bool vp = Is(te, V);
    memset(te->keyPrefix, 0, sizeof te->keyPrefix);
    memset(te->keySuffix, 0, sizeof te->keySuffix);
    te->keyPrefix[0] = vp ? 0x02 : 0x01;
    te->keySuffix[0] = vp ? 0 : 0x0d;
    return 0;
}

// ---- input ----

static void Control(CharTE *te, int value)
{
    // Only codes whose effect depends on the variant are handled here. The rest go to wyControl,
    // which gets admCursorOp to call for cursor movement.
    switch (value) {
    case 0x06:
        if (Is(te, V))
            admCursorOp(te, WY_OP_RIGHT | WY_OP_SKIP);
        break;
    case 0x09:
        admCursorOp(te, Is(te, A) ? WY_OP_HOME | WY_OP_SKIP : WY_OP_TAB | WY_OP_SKIP);
        break;
    case 0x0c:
        if (Is(te, V))
            wyClearAll(te, te->fillChar, false);
        else
            admCursorOp(te, WY_OP_RIGHT | WY_OP_SKIP);
        break;
    case 0x0e:
    case 0x0f: {
        bool so = value == 0x0e;
        WyState *w = wyState(te);
        // The two codes work in opposite directions by variant: 0x0E ends protect mode on the
        // TeleVideo 925 but starts writing protected text on the Viewpoint.
        if (Is(te, T5)) {
            te->protectMode = !so;
        } else if (Is(te, A)) {
            w->charMode = so ? 1 : 0;
        } else if (Is(te, V)) {
            if (so) {
                te->attr[0] |= w->wpAttr[0];
                te->attrOverlay[0] = TE_CELL_PROTECTED;
            } else {
                te->attr[0] &= ~w->wpAttr[0];
                te->attrOverlay[0] = 0;
            }
        }
        break;
    }
    case 0x12:
        if (Is(te, T2 | T5 | T0 | W | C)) {
            setprint(te, 6);
            te->transparentPrint = 1;
        }
        break;
    case 0x18:
        if (Is(te, W)) {
            setprint(te, 4);
            te->transparentPrint = 1;
        }
        break;
    case 0x1a:
        // The Viewpoint's SUB is its cursor-up byte; FF clears there.
        if (Is(te, V))
            admCursorOp(te, WY_OP_UP);
        else if (Is(te, A))
            admPutChar(te, '.', 0);
        else
            wyClear(te);
        break;
    default:
        wyControl(te, value, admCursorOp);
        break;
    }
}

void admInput(CharTE *te, int value)
{
    WyState *w = wyState(te);
    // The wycol variant works on seven bits. Values above 0xFF are left alone.
    if (Is(te, C) && value <= 0xff)
        value &= 0x7f;
    // While a label or message is being collected, bytes go to it instead of the screen. An ESC
    // closes it and starts a command, so a label without its end mark cannot hold up the terminal.
    if (value >= 0 && value <= 0xff && w->labelState != 0 && te->parseState == S_GROUND) {
        if (value == 0x1b) {
            wyEndLabel(te);
            te->parseState = S_ESC;
            return;
        }
        if (value == 0 && Is(te, C))
            return;
        if (wyLabelByte(te, value))
            return;
    }
    // Outside block mode the mask leaves nothing above 0xFF, so such values reach the code below
    // only in block mode.
    if (!w->blockMode)
        value &= te->sevenBitReceive ? 0x7f : 0xff;
    // Transparent printing comes before the parser, so bytes meant for the printer are not carried
    // out as commands.
    if (value <= 0xff && wyTransparentPrint(te, value, Is(te, A)))
        return;
    // A command in progress also takes control codes as its operands, so this test must come
    // before them.
    if (te->parseState != S_GROUND) {
        admEscape(te, value);
        return;
    }
    // 0x7F is dropped without moving the cursor.
    if (value >= 0x20 && value <= 0xff) {
        if (value != 0x7f)
            admPutChar(te, value, 0);
        return;
    }
    Control(te, value);
}
