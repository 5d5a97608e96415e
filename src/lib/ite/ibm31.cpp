// The IBM 3101 and 3151 emulation family: a second cursor (the buffer
// address) for host output, G0/G1 character sets, DLE sequences, field
// attributes and the read-back commands.
#include "lib/ite/ibm31.h"

#include <algorithm>

#include "base/keycode.h"
#include "lib/ite/te_print.h"
#include "lib/ite/wy60.h"

// Turns each received byte into screen changes, printing or replies for the IBM 3101 and 3151
// variants. ibmInput is the entry for received bytes: it offers the byte to transparent print,
// moves the cursor to the buffer address when that mode is on, hands the byte to the escape
// parser, the control handler or ibmPutChar, and then puts the display cursor back. Parser
// progress is kept in CharTE::parseState; operands, cursors, marker and attributes are kept in
// IbmState. A handler that places the display cursor itself must go through EndBuffer or set
// skipRestore, or ibmInput undoes the move. ibmSelect has to run before any input.
const TEEmulator ibm31Emulator = {ibmInput, ibmKeyString, ibmLocalKey, ibmSelect};

namespace {

// Parser states (CharTE::parseState).
enum : int {
    S_GROUND = 0,
    S_ESC = 1,
    S_DLE = 2,
    S_SHOW = 3,          // DLE STX ... DLE ETX
    S_SHOW_DLE = 4,
    S_LEVEL2 = 11,       // ESC space x
    S_ATTR = 12,         // ESC 3 / ESC 4 operands
    S_DESIGNATE = 13,    // ESC < s / ESC > s
    S_ADDRESS = 14,      // ESC X/Y r c
    S_ADDRESS132 = 15,   // ESC x/y r1 r2 c1 c2
    S_BANG = 16,         // ESC ! x
    S_COLUMNS = 17,      // ESC space r ...
};

// The marker counts as unset because its row is not below vlines, which holds for screens of up to
// 99 rows; no code compares with this number directly.
constexpr int kNoMarker = 99;

// The 3151 attribute bits and their cell bits.
enum : int {
    IBM_REVERSE = 0x1,
    IBM_UNDERLINE = 0x2,
    IBM_BLINK = 0x4,
    IBM_BRIGHT = 0x8,
    IBM_INVISIBLE = 0x10,
};
// The cell bits an attribute may change apart from colour and protection. It has to cover every
// bit CellBits can set, since the writers clear with this mask before they OR the new attribute
// in.
constexpr uint32_t kAttrCellBits = 0xf00000 | TE_CELL_SPACE;

// Zeroed state is not a usable start: it would put the marker at cell 0,0 and make G1 the same set
// as G0. ibmSelect therefore follows the zeroing with ClearMarker and ResetSets.
struct IbmState {
    int bufMode;            // host output goes to the buffer address
    int bufRow, bufCol;
    int savedRow, savedCol; // the display cursor while the buffer address is used
    // Copied from bufMode at the start of each byte, so a command that switches bufMode halfway
    // still leaves a record of which cursor is loaded in cursorRow and cursorCol.
    int inBuf;              // the current byte began in buffer-address mode
    int skipRestore;        // the command placed both cursors itself
    int dleArmed;           // transparent print: a DLE waits for DC4
    int fieldMode;
    int markerRow, markerCol;
    int g0, g1, glIsG1;     // set numbers 0 (host) and 1 (line graphics)
    int designate;          // '<' G0, '>' G1
    int addrCmd;            // 'X', 'Y', 'x' or 'y'
    int attrCmd;            // '3' or '4'
    int attrStep;
    int attrBits;
    int attrProtect;
    int colStep;
    int col132;
    uint8_t ops[4];
    int opCount;
    uint32_t famAttr;       // bits and colours written with characters
    // Set by FieldAttribute and cleared by CharAttribute and FieldModeOff. While it is set,
    // famAttr is ignored when characters are written.
    int famField;           // characters keep the attributes stored in their cells
};

// Never null: the state is made on first use, and if memory runs out a shared static one is
// returned.
IbmState *State(CharTE *te)
{
    return TEFamilyState<IbmState>(te);
}

bool Is3101(const CharTE *te)
{
    return (te->variantBit & IBM_3101) != 0;
}

// Anything that is not a 3101 counts as a 3151, so the 25-row variant takes the 3151 paths too.
bool Is3151(const CharTE *te)
{
    return !Is3101(te);
}

uint32_t Colours(CharTE *te)
{
    return TEBlankAttr(te).w0 & TE_CELL_COLORS;
}

// The four display bits land in the class field, bits 20-23, so a combination is also a class
// number: reverse plus blink (0x5) gives 0x800000 | 0x400000 = 0xc00000, class 12. Invisible is
// kept apart as the space bit.
uint32_t CellBits(int bits)
{
    uint32_t w = 0;
    if (bits & IBM_REVERSE)
        w |= 0x800000;
    if (bits & IBM_UNDERLINE)
        w |= 0x200000;
    if (bits & IBM_BLINK)
        w |= 0x400000;
    if (bits & IBM_BRIGHT)
        w |= 0x100000;
    if (bits & IBM_INVISIBLE)
        w |= TE_CELL_SPACE;
    return w;
}

// The inverse of CellBits. Both must change together, because SendAttribute and the combining
// modes of ESC 4 rebuild the 3151 bits from stored cells.
int BitsOfCell(uint32_t w0)
{
    int bits = 0;
    if (w0 & 0x800000)
        bits |= IBM_REVERSE;
    if (w0 & 0x200000)
        bits |= IBM_UNDERLINE;
    if (w0 & 0x400000)
        bits |= IBM_BLINK;
    if (w0 & 0x100000)
        bits |= IBM_BRIGHT;
    if (w0 & TE_CELL_SPACE)
        bits |= IBM_INVISIBLE;
    return bits;
}

// The bits with the colours of their class.
uint32_t WithColours(CharTE *te, uint32_t bits)
{
    TECell c = TEClassColors(te, bits);
    uint32_t colours = c.w0 & TE_CELL_COLORS;
    // All colour bits set means default colours. That case and a colour field of zero both fall
    // back to the screen's blank colours, so the cell gets the same colours as an erased one.
    if (colours == TE_CELL_COLORS || !colours)
        colours = Colours(te);
    return bits | colours;
}

bool Protected(CharTE *te, int row, int col)
{
    return (TEGetCell(te, col, row).w0 & TE_CELL_PROTECTED) != 0;
}

bool FieldAttr(CharTE *te, int row, int col)
{
    return (TEGetCell(te, col, row).w0 & TE_CELL_FIELD_ATTR) != 0;
}

void Reply(CharTE *te, std::initializer_list<int> bytes)
{
    for (int b : bytes)
        TESendByte(te, b);
}

// The display cursor, wherever host output goes.
void DisplayCursor(CharTE *te, int *row, int *col)
{
    // While a byte is handled in buffer-address mode, te->cursorRow and te->cursorCol hold the
    // buffer address, so the read-back commands must ask here for the position the user sees.
    IbmState *w = State(te);
    *row = w->inBuf ? w->savedRow : te->cursorRow;
    *col = w->inBuf ? w->savedCol : te->cursorCol;
}

// Ends buffer-address mode; the cursor goes back to the display cursor
// unless `atBuffer`.
void EndBuffer(CharTE *te, bool atBuffer)
{
    // Within a byte that began in buffer mode the cursor already is at the buffer address, so
    // `atBuffer` only has to leave it there. skipRestore then stops ibmInput from restoring the
    // saved cursor or storing the position as a new buffer address.
    IbmState *w = State(te);
    if (w->inBuf) {
        if (!atBuffer)
            TECursorGoto(te, w->savedRow, w->savedCol);
        w->skipRestore = 1;
    } else if (w->bufMode && atBuffer) {
        TECursorGoto(te, w->bufRow, w->bufCol);
    }
    w->bufMode = 0;
}

void ClearMarker(CharTE *te)
{
    IbmState *w = State(te);
    w->markerRow = w->markerCol = kNoMarker;
}

void ResetSets(CharTE *te)
{
    IbmState *w = State(te);
    w->g0 = 0;
    w->g1 = 1;
    w->glIsG1 = 0;
}

// ---- writing ----

TECell Translate(CharTE *te, uint32_t word, uint32_t unicode)
{
    // A word that already holds an engine code passes through untouched. Otherwise the active set
    // number goes into bits 8-11 beside the byte: 0x71 with set 1 active becomes 0x171, which
    // Glyph later looks up in the line-drawing table.
    if (word & TE_CELL_CODE)
        return TECell{word, unicode};
    IbmState *w = State(te);
    int set = w->glIsG1 ? w->g1 : w->g0;
    return TECell{((uint32_t)(set & 0xf) << 8) | (word & 0xff), 0};
}

int Glyph(CharTE *te, uint32_t w0, uint32_t)
{
    int set = (int)((w0 >> 8) & 0xf), byte = (int)(w0 & 0xff);
    // Set 1 is indexed with seven bits, so a byte received with bit 7 set finds the same graphic:
    // 0xf1 and 0x71 both read entry 0x71. Without a loaded table the result is the unknown code;
    // set 0 falls back to 512 + byte, 577 for 'A'.
    if (set == 1) {
        const uint16_t *t = te->settings.decSpecial;
        return t ? (int)t[byte & 0x7f] : TE_CODE_UNKNOWN;
    }
    const uint16_t *t = te->settings.hostToChar;
    return t ? (int)t[byte] : TE_CODE_CHAR_BASE + byte;
}

void Advance(CharTE *te)
{
    int col = te->cursorCol;
    // TELineWidth is used rather than vcols because a line's usable width can differ from the
    // grid's. At the last column without autowrap the cursor stays, so the next character
    // overwrites this one.
    if (col + 1 < TELineWidth(te)) {
        te->cursorCol = col + 1;
        TEUpdateCursor(te);
    } else if (te->autowrap) {
        TEIndex(te, 0);
    }
}

}  // namespace

void ibmPutChar(CharTE *te, int byte, uint32_t second)
{
    IbmState *w = State(te);
    // In protect mode the character goes to the next unprotected cell. If the screen has none,
    // TESkipProtected has sent the cursor home, and the byte is dropped with a bell.
    if (te->protectMode && Protected(te, te->cursorRow, te->cursorCol) && !TESkipProtected(te, 1)) {
        TEBell(te);
        return;
    }
    te->wrapNext = 0;
    int row = te->cursorRow, col = te->cursorCol;
    TECell word = te->translate ? te->translate(te, (uint32_t)(byte & 0xff), second)
                                : TECell{(uint32_t)(byte & 0xff), second};
    // The old cell is read before anything is written, since its protection, its stored attributes
    // and its role as a field start all decide the new word.
    TECell old = TEGetCell(te, col, row);
    uint32_t glyphBits = word.w0 & 0x1fff;
    uint32_t w0;
    if (w->famField)
        w0 = glyphBits | (old.w0 & (kAttrCellBits | TE_CELL_COLORS | TE_CELL_PROTECTED));
    else
        w0 = glyphBits | w->famAttr | (old.w0 & TE_CELL_PROTECTED);
    // Reached when protect mode is off: attribute cells written by FieldAttribute carry the
    // protected bit, so in protect mode the test at the top moves past them.
    if (old.w0 & TE_CELL_FIELD_ATTR) {
        // The field this cell started takes the attribute of the cell
        // before it; at the first cell there is none and it becomes plain.
        uint32_t before = (row > 0 || col > 0) ? TEGetCell(te, col > 0 ? col - 1 : te->vcols - 1,
                                                           col > 0 ? row : row - 1).w0
                                               : Colours(te);
        uint32_t keep = before & (kAttrCellBits | TE_CELL_COLORS | TE_CELL_PROTECTED);
        if (before & TE_CELL_FIELD_ATTR)
            keep &= ~TE_CELL_SPACE;  // an attribute cell shows as a space; its field need not
        int cols = te->vcols;
        // Cells are walked by linear position so that a field can run over row ends. With 80
        // columns, a character at row 2, column 5 starts the walk at 2 * 80 + 5 + 1 = 166, and it
        // stops at the next attribute cell or the end of the screen.
        for (int p = row * cols + col + 1; p < te->vlines * cols; p++) {
            int r = p / cols, c = p % cols;
            TECell cell = TEGetCell(te, c, r);
            if (cell.w0 & TE_CELL_FIELD_ATTR)
                break;
            cell.w0 = (cell.w0 & ~(kAttrCellBits | TE_CELL_COLORS | TE_CELL_PROTECTED)) | keep;
            TEPutCell(te, c, r, cell.w0, cell.w1);
        }
        w0 = glyphBits | (w->famField ? keep : (w->famAttr | (keep & TE_CELL_PROTECTED)));
    }
    TEPutCell(te, col, row, w0, word.w1);
    Advance(te);
}

namespace {

void Put(CharTE *te, int byte)
{
    ibmPutChar(te, byte, 0);
}

// ---- cursor ----

void TabForward(CharTE *te)
{
    IbmState *w = State(te);
    if (te->protectMode || w->fieldMode) {
        int keep = te->protectMode;
        // Field mode tabs between unprotected fields even if protect mode is off, so the flag is
        // forced on for the shared cursor operation and then put back.
        te->protectMode = 1;
        wyCursorOp(te, WY_OP_TAB | WY_OP_SKIP, false);
        te->protectMode = keep;
        return;
    }
    int last = te->vcols - 1;
    for (int c = te->cursorCol + 1; c <= last && c < TE_TAB_STOPS; c++) {
        if (te->tabStops[c]) {
            TECursorGoto(te, te->cursorRow, c);
            return;
        }
    }
    // No tab stop is left on the row. Without autowrap the cursor stops at the last column; with
    // it the cursor goes to column 0 of the next row, and from the last row to row 0 without
    // scrolling.
    if (!te->autowrap) {
        TECursorGoto(te, te->cursorRow, last);
        return;
    }
    int row = te->cursorRow + 1;
    TECursorGoto(te, row >= te->vlines ? 0 : row, 0);
}

void TabBack(CharTE *te)
{
    IbmState *w = State(te);
    if (te->protectMode || w->fieldMode) {
        int keep = te->protectMode;
        te->protectMode = 1;
        wyCursorOp(te, WY_OP_BACKTAB | WY_OP_SKIP, false);
        te->protectMode = keep;
        return;
    }
    TETabBack(te);
    TEUpdateCursor(te);
}

void NextField(CharTE *te)
{
    // Run after a line feed or carriage return so that the cursor does not rest on a protected
    // cell. If every cell is protected, the cursor ends up home.
    if (te->protectMode)
        TESkipProtected(te, 1);
    TEUpdateCursor(te);
}

// ESC M: the next line, or the buffer address one row down (up after ESC !).
void NewLineCommand(CharTE *te, bool up)
{
    IbmState *w = State(te);
    int rows = te->vlines;
    if (w->inBuf) {
        // Adding rows - 1 steps up without a negative remainder: on 24 rows, row 0 goes to 23 % 24
        // = 23. The buffer address wraps and keeps its column, and the screen does not scroll;
        // `up` has no effect outside buffer mode.
        int r = te->cursorRow + (up ? rows - 1 : 1);
        TECursorGoto(te, r % rows, te->cursorCol);
        return;
    }
    te->cursorCol = 0;
    TENewLine(te);
    TEUpdateCursor(te);
}

// ---- erasing ----

// Blanks the unprotected cells from one position to another (exclusive),
// keeping their attributes, then puts the cursor back.
void EraseUnprotected(CharTE *te, int from, int to, int backRow, int backCol)
{
    int cols = te->vcols;
    for (int p = from; p < to; p++) {
        int r = p / cols, c = p % cols;
        TECell cell = TEGetCell(te, c, r);
        // Attribute cells are skipped as well as protected ones, because blanking one would remove
        // the boundary that ends the field before it.
        if (cell.w0 & (TE_CELL_PROTECTED | TE_CELL_FIELD_ATTR))
            continue;
        // Clearing the low 13 bits removes the byte, the set number and the engine-code flag, so
        // the fill character is read as a plain set 0 byte.
        TEPutCell(te, c, r, (cell.w0 & ~(uint32_t)0x1fff) | (uint32_t)te->fillChar, 0);
    }
    TECursorGoto(te, backRow, backCol);
}

void EraseLine(CharTE *te)
{
    IbmState *w = State(te);
    int row = te->cursorRow, col = te->cursorCol;
    if (!w->fieldMode) {
        TEEraseEOL(te, row, col);
        return;
    }
    int end = col;
    // In field mode the erase stops at the next attribute cell or the row end. With the cursor on
    // an attribute cell the range is empty and nothing changes.
    while (end < te->vcols && !FieldAttr(te, row, end))
        end++;
    EraseUnprotected(te, row * te->vcols + col, row * te->vcols + end, row, col);
}

void EraseScreenFrom(CharTE *te)
{
    IbmState *w = State(te);
    int row = te->cursorRow, col = te->cursorCol;
    if (!w->fieldMode) {
        TEEraseEOS(te, row, col);
        return;
    }
    EraseUnprotected(te, row * te->vcols + col, te->vlines * te->vcols, row, col);
}

void EraseAll(CharTE *te)
{
    IbmState *w = State(te);
    if (!w->fieldMode) {
        TEEraseEOS(te, 0, 0);
        TECursorGoto(te, 0, 0);
        return;
    }
    EraseUnprotected(te, 0, te->vlines * te->vcols, 0, 0);
    // The erase has put the cursor at 0,0, which may be protected; this moves it to the first cell
    // that accepts input.
    TESkipProtected(te, 1);
}

void FieldModeOff(CharTE *te)
{
    IbmState *w = State(te);
    w->fieldMode = 0;
    w->famField = 0;
    te->protectMode = 0;
    te->noScroll = 0;
}

void ClearAll(CharTE *te)
{
    // Unlike Reset, this drops the tab stops but leaves buffer-address mode, the character sets
    // and the character attribute as they are.
    for (char &t : te->tabStops)
        t = 0;
    ClearMarker(te);
    FieldModeOff(te);
    TEClearScreen(te);
    TECursorGoto(te, 0, 0);
}

void Reset(CharTE *te)
{
    ClearMarker(te);
    FieldModeOff(te);
    TEClearScreen(te);
    TECursorGoto(te, 0, 0);
    EndBuffer(te, false);
    ResetSets(te);
    // Comes after FieldModeOff has cleared famField, so the next characters really are written
    // with this plain attribute.
    State(te)->famAttr = Colours(te);
}

// ---- attributes ----

void CharAttribute(CharTE *te, int bits)
{
    IbmState *w = State(te);
    // Ends the use of stored attributes, so later characters carry famAttr. The cell under the
    // cursor changes at once but keeps its character and protection, and the cursor does not move.
    w->famField = 0;
    w->famAttr = WithColours(te, CellBits(bits));
    TECell c = TEGetCell(te, te->cursorCol, te->cursorRow);
    uint32_t keep = c.w0 & ~(kAttrCellBits | TE_CELL_COLORS);
    TEPutCell(te, te->cursorCol, te->cursorRow, keep | w->famAttr, c.w1);
}

void FieldAttribute(CharTE *te, int bits, bool protect)
{
    IbmState *w = State(te);
    int row = te->cursorRow, col = te->cursorCol;
    uint32_t cell = WithColours(te, CellBits(bits)) | (protect ? (uint32_t)TE_CELL_PROTECTED : 0u);
    // The attribute takes up a screen position of its own. It is always stored as protected,
    // whatever the field's own protection, so typing in protect mode passes over it; the
    // field-attribute bit is what the erase, send and fill loops stop at.
    TEPutCell(te, col, row, cell | TE_CELL_FIELD_ATTR | TE_CELL_PROTECTED | TE_CELL_SPACE | 0x20, 0);
    // The field runs on to the next attribute cell.
    int cols = te->vcols;
    for (int p = row * cols + col + 1; p < te->vlines * cols; p++) {
        int r = p / cols, c = p % cols;
        TECell x = TEGetCell(te, c, r);
        if (x.w0 & TE_CELL_FIELD_ATTR)
            break;
        x.w0 = (x.w0 & ~(kAttrCellBits | TE_CELL_COLORS | TE_CELL_PROTECTED)) | cell;
        TEPutCell(te, c, r, x.w0, x.w1);
    }
    // In the last column the cursor stays on the attribute cell; the next character then moves off
    // it through the protected-cell test in ibmPutChar.
    if (col + 1 < te->vcols)
        TECursorGoto(te, row, col + 1);
    w->fieldMode = 1;
    te->protectMode = 1;
    te->noScroll = 1;
    w->famField = 1;
}

// One operand byte of ESC 3 / ESC 4; true when the command is complete.
bool AttributeByte(CharTE *te, int b)
{
    IbmState *w = State(te);
    if (Is3101(te)) {
        // The 3101 packs everything into one byte: bits 2-3 choose the attribute and bit 1 the
        // protection. '&' (0x26) gives index 1, reverse, and protected; '(' (0x28) gives index 2,
        // blink, and unprotected.
        static const int kBits[4] = {0, IBM_REVERSE, IBM_BLINK, IBM_INVISIBLE};
        FieldAttribute(te, kBits[(b >> 2) & 3], (b & 0x2) != 0);
        return true;
    }
    int step = w->attrStep++;
    if (step == 0) {
        w->attrBits = b & 0x1f;
        w->attrProtect = 0;
        // Operands from 0x20 to 0x3f announce another byte and others end the command. So ESC 4 A
        // (0x41) sets reverse alone, while ESC 4 ! a (0x21, 0x61) adds reverse to the current
        // attribute.
        if ((b & 0x60) == 0x20)
            return false;  // a mode (or, after ESC 3, the protection) follows
    } else if (w->attrCmd == '3' && step == 1) {
        w->attrProtect = (b & 0x2) != 0;
        if ((b & 0x60) == 0x20)
            return false;
    } else {
        // The mode combines the bits with the current character attribute.
        int current = w->famField ? 0 : BitsOfCell(w->famAttr);
        if (b == 'a')
            w->attrBits |= current;
        else if (b == 'b')
            w->attrBits &= current;
    }
    if (w->attrCmd == '4')
        CharAttribute(te, w->attrBits);
    else
        FieldAttribute(te, w->attrBits, w->attrProtect != 0);
    return true;
}

// ---- addressing ----

bool AddressByte(CharTE *te, int b)
{
    IbmState *w = State(te);
    // The index stays inside the four bytes because ibmEscape zeroes opCount when the command
    // starts, and the command completes at two or four operands.
    w->ops[w->opCount++] = (uint8_t)b;
    int row, col;
    if (w->addrCmd == 'X' || w->addrCmd == 'Y') {
        if (w->opCount < 2)
            return false;
        row = w->ops[0] - 32;
        col = w->ops[1] - 32;
    } else {
        if (w->opCount < 4)
            return false;
        int r1 = w->ops[0], r2 = w->ops[1], c1 = w->ops[2], c2 = w->ops[3];
        if (r1 != ' ' || c1 > '$' || c2 > 0x60)
            return true;
        // r1 must be a space here, so the row is r2 - 32. The column is split in units of 32: c1
        // '!' (33) and c2 'D' (68) give 1 * 32 + 4 = 36.
        row = (r1 - 32) * 32 + r2 - 32;
        col = (c1 - 32) * 32 + c2 - 64;
    }
    // Off the screen: the command ends without effect.
    if (row < 0 || row >= te->vlines || col < 0 || col >= te->vcols)
        return true;
    // The Y forms move the display cursor and end buffer mode; the X forms below only set the
    // buffer address and leave the display cursor where it is.
    if (w->addrCmd == 'Y' || w->addrCmd == 'y') {
        EndBuffer(te, false);
        TECursorGoto(te, row, col);
        TEUpdateCursor(te);
        return true;
    }
    w->bufRow = row;
    w->bufCol = col;
    // A new address arriving in buffer mode: the display cursor is restored here and skipRestore
    // set, otherwise ibmInput would store the old buffer position over the new one.
    if (w->inBuf) {
        TECursorGoto(te, w->savedRow, w->savedCol);
        w->skipRestore = 1;
    }
    w->bufMode = 1;
    return true;
}

void ReadCursor(CharTE *te)
{
    int row, col;
    // Reports the display cursor even while host output goes to the buffer address.
    DisplayCursor(te, &row, &col);
    int eob = te->settings.endOfBlock;
    if (Is3151(te) && te->col132Mode)
        Reply(te, {0x1b, 'y', ' ', row + 32, col / 32 + 32, col % 32 + 32, eob});
    else
        Reply(te, {0x1b, 'Y', row + 32, col + 32, eob});
}

void StatusLineToggle(CharTE *te)
{
    if (te->vstatus) {
        TEStatusLine(te, 2, 0);
        TEStatusLine(te, 3, 0);
        return;
    }
    TEStatusLine(te, 1, 0);
    // vstatus is tested again because the line is cleared only if the call above really brought it
    // up.
    if (te->vstatus)
        TEEraseEOL(te, te->cursorRow, 0);
}

void Marker(CharTE *te)
{
    IbmState *w = State(te);
    // The old marker cell is blanked first, so at most one marker stands on the screen. The bounds
    // test covers both an unset marker and one left outside a smaller screen.
    if (w->markerRow < te->vlines && w->markerCol < te->vcols) {
        TECell c = TEGetCell(te, w->markerCol, w->markerRow);
        TEPutCell(te, w->markerCol, w->markerRow, (c.w0 & ~(uint32_t)0x1fff) | 0x20, 0);
    }
    // Recorded before Put, which moves the cursor on.
    w->markerRow = te->cursorRow;
    w->markerCol = te->cursorCol;
    Put(te, '>');
}

// Column setting: ESC space r ! ! space 8|9 then " P (80) or $ D (132).
void ColumnByte(CharTE *te, int b)
{
    IbmState *w = State(te);
    int step = w->colStep++;
    static const char kLead[] = "!! ";
    bool ok;
    if (step < 3) {
        ok = b == kLead[step];
    } else if (step == 3) {
        // The digit has to match the variant, 9 for 25 rows and 8 for the others. Any byte that
        // does not fit drops the sequence without changing the columns.
        ok = b == ((te->variantBit & IBM_3151_25) ? '9' : '8');
    } else if (step == 4) {
        ok = b == '"' || b == '$';
        w->col132 = b == '$';
    } else {
        if (b == (w->col132 ? 'D' : 'P')) {
            TESetColumns(te, w->col132 ? 1 : 0);
            TERepaint(te);
        }
        ok = false;
    }
    te->parseState = ok ? S_COLUMNS : S_GROUND;
}

void Level2(CharTE *te, int b)
{
    // The 3101 has no such commands, but the byte after ESC space is still consumed and not shown.
    if (!Is3151(te))
        return;
    switch (b) {
    case '1':
        for (char &t : te->tabStops)
            t = 0;
        break;
    case '8':
        ibmSendPage(te, 2, 0);
        break;
    case 'M':
        NewLineCommand(te, false);
        break;
    case 'S':
        Reset(te);
        break;
    case 'Z':
        EndBuffer(te, true);
        TEUpdateCursor(te);
        break;
    case 'W':
        TEPrintScreen(te);
        break;
    case 'r':
        State(te)->colStep = 0;
        te->parseState = S_COLUMNS;
        break;
    default:
        break;
    }
}

void Bang(CharTE *te, int b)
{
    switch (b) {
    case '8':
        ibmSendPage(te, 4, 0);
        break;
    case 'M':
        NewLineCommand(te, true);
        break;
    case 'L':
        ClearAll(te);
        break;
    default:
        break;
    }
}

void CursorCommand(CharTE *te, int op)
{
    // Relative moves start from the display cursor: it is restored first, then moved. ESC A sent
    // in buffer mode therefore moves the visible cursor up and leaves buffer mode.
    EndBuffer(te, false);
    wyCursorOp(te, op, false);
}

}  // namespace

void ibmEscape2(CharTE *te, int b)
{
    IbmState *w = State(te);
    int state = te->parseState;
    // Back to ground before the dispatch, because handlers such as Level2 and ColumnByte choose
    // the next state themselves; resetting afterwards would cut off their sequences.
    te->parseState = S_GROUND;
    switch (state) {
    case S_LEVEL2:
        Level2(te, b);
        break;
    case S_ATTR:
        if (!AttributeByte(te, b))
            te->parseState = S_ATTR;
        break;
    case S_DESIGNATE: {
        int set = b == 'A' ? 1 : (b == '@' || b == 'B') ? 0 : -1;
        // An unknown set letter is consumed and leaves the designation as it was.
        if (set >= 0)
            (w->designate == '<' ? w->g0 : w->g1) = set;
        break;
    }
    case S_ADDRESS:
    case S_ADDRESS132:
        if (!AddressByte(te, b))
            te->parseState = state;
        break;
    case S_BANG:
        Bang(te, b);
        break;
    case S_COLUMNS:
        ColumnByte(te, b);
        break;
    default:
        break;
    }
}

void ibmEscape(CharTE *te, int b)
{
    IbmState *w = State(te);
    if (te->parseState == S_DLE) {
        te->parseState = S_GROUND;
        if (b == 0x02)
            te->parseState = S_SHOW;
        else if (b == 0x12 && Is3151(te))
            setprint(te, 4);
        return;
    }
    if (te->parseState == S_SHOW || te->parseState == S_SHOW_DLE) {
        // Shown on the display only; nothing reaches the cells.
        if (te->parseState == S_SHOW_DLE) {
            // Any byte after the inner DLE other than ETX returns to the show state, so DLE DLE
            // ETX does not end the text while a following DLE ETX does.
            te->parseState = b == 0x03 ? S_GROUND : S_SHOW;
        } else if (b == 0x10) {
            te->parseState = S_SHOW_DLE;
        }
        return;
    }
    if (te->parseState != S_ESC) {
        ibmEscape2(te, b);
        return;
    }
    te->parseState = S_GROUND;
    bool is3151 = Is3151(te);
    switch (b) {
    case 'A':
        CursorCommand(te, WY_OP_UP);
        break;
    case 'B':
        CursorCommand(te, WY_OP_DOWN);
        break;
    case 'C':
        CursorCommand(te, WY_OP_RIGHT);
        break;
    case 'D':
        CursorCommand(te, WY_OP_LEFT);
        break;
    case 'H':
        CursorCommand(te, WY_OP_HOME);
        break;
    case '0':
        TESetTab(te);
        break;
    case '1':
        if (te->cursorCol < TE_TAB_STOPS)
            te->tabStops[te->cursorCol] = 0;
        break;
    case '2':
        TabBack(te);
        break;
    case 'I':
        EraseLine(te);
        break;
    case 'J':
        EraseScreenFrom(te);
        break;
    case 'K':
        EraseAll(te);
        break;
    case 'L':
        ClearAll(te);
        break;
    case 'N':
        TEInsertLine(te, te->cursorRow);
        break;
    case 'O':
        TEDeleteLine(te, te->cursorRow);
        break;
    case 'P':
        TEInsertChar(te, 0x20 | Colours(te), 0, 0);
        break;
    case 'Q':
        TEDeleteChars(te, 1);
        break;
    case '!':
        if (is3151)
            te->parseState = S_BANG;
        break;
    case '8':
        if (is3151)
            ibmSendPage(te, 1, 0);
        break;
    case ' ':
        te->parseState = S_LEVEL2;
        break;
    case '3':
    case '4':
        // On a 3101 ESC 4 is dropped without waiting for operands, so the bytes after it are
        // handled as ordinary input. The x and y address forms below behave the same way.
        if (b == '3' || is3151) {
            w->attrCmd = b;
            w->attrStep = 0;
            te->parseState = S_ATTR;
        }
        break;
    case '5':
        ReadCursor(te);
        break;
    case '6':
    case '7':
        if (!is3151)
            ibmStatusReply(te, b);
        break;
    case ':':
    case ';':
        te->keyLock = b == ':';
        break;
    case '<':
    case '>':
        w->designate = b;
        te->parseState = S_DESIGNATE;
        break;
    case '=':
        StatusLineToggle(te);
        break;
    case 'E':
        Marker(te);
        break;
    case 'M':
        if (is3151)
            NewLineCommand(te, false);
        break;
    case 'X':
    case 'Y':
    case 'x':
    case 'y':
        if (b == 'X' || b == 'Y' || is3151) {
            w->addrCmd = b;
            w->opCount = 0;
            te->parseState = b == 'X' || b == 'Y' ? S_ADDRESS : S_ADDRESS132;
        }
        break;
    case 'Z':
        EndBuffer(te, true);
        TEUpdateCursor(te);
        break;
    default:
        break;
    }
}

void ibmControl(CharTE *te, int b)
{
    IbmState *w = State(te);
    switch (b) {
    case 0x07:
        TEBell(te);
        break;
    case 0x08:
        CursorCommand(te, WY_OP_LEFT);
        break;
    case 0x09:
        TabForward(te);
        break;
    case 0x0a:
    case 0x0b:
    case 0x0c:
        TENewLine(te);
        NextField(te);
        break;
    case 0x0d:
        TECursorGoto(te, te->cursorRow, 0);
        if (te->settings.recvCrAsCrLf)
            TENewLine(te);
        NextField(te);
        break;
    case 0x0e:
    case 0x0f:
        // In eight-bit reception ibmInput sets glIsG1 from bit 7 of every byte, so the shift
        // controls count only in seven-bit mode.
        if (te->sevenBitReceive)
            w->glIsG1 = b == 0x0f;
        break;
    case 0x10:
        te->parseState = S_DLE;
        break;
    case 0x1a:
        if (!te->sevenBitReceive)
            w->glIsG1 = 0;
        Put(te, '?');
        if (!Is3101(te) && (te->printDest[te->curPrintDest].state & 0x06))
            printbyte(te, '?');
        break;
    case 0x1b:
        te->parseState = S_ESC;
        break;
    default:
        break;
    }
}

namespace {

// Transparent print; true when the byte is done.
bool TransparentPrint(CharTE *te, int b)
{
    TEPrintDest &d = te->printDest[te->curPrintDest];
    // Not printing: false lets the byte go on to the normal parser. Bit 0x02 of the state means
    // the data is shown as well as printed.
    if (Is3101(te) || !(d.state & 0x06))
        return false;
    IbmState *w = State(te);
    bool show = (d.state & 0x02) != 0;
    if (w->dleArmed) {
        w->dleArmed = 0;
        // DLE DC4 ends the print. When output is also shown, the DLE has already moved the parser
        // on, so its state is stepped back to the one before the DLE.
        if (b == 0x14) {
            te->parseState = te->parseState == S_SHOW_DLE ? S_SHOW : S_GROUND;
            setprint(te, 1);
            return true;
        }
        printbyte(te, 0x10);  // a DLE that ended nothing is part of the print
    }
    // The DLE is held back from the printer until the next byte shows whether it belongs to the
    // end sequence. In DLE DLE DC4 the first DLE is printed and the second arms again.
    if (b == 0x10) {
        w->dleArmed = 1;
        return !show;
    }
    if (b == 0x14 || b == 0x11 || b == 0x13)
        return true;
    printbyte(te, b);
    return !show;
}

}  // namespace

void ibmInput(CharTE *te, int value)
{
    IbmState *w = State(te);
    if (value <= 0xff) {
        if (te->sevenBitReceive) {
            value &= 0x7f;
        } else {
            w->glIsG1 = (value & 0x80) != 0;
            value &= 0xff;
        }
        if (TransparentPrint(te, value))
            return;
    }
    // Swaps the buffer address in for this one byte. After ESC X has set row 0, column 5, an 'A'
    // is written there, column 6 is stored as the new buffer address, and the display cursor
    // returns to its place.
    w->inBuf = w->bufMode;
    if (w->inBuf) {
        w->savedRow = te->cursorRow;
        w->savedCol = te->cursorCol;
        TECursorGoto(te, w->bufRow, w->bufCol);
    }
    if (value > 0xff)
        TESendKey(te, value);
    else if (te->parseState != S_GROUND)
        ibmEscape(te, value);
    else if (value < 0x20 || value == 0x7f)
        ibmControl(te, value);
    else
        ibmPutChar(te, value, 0);
    if (w->inBuf) {
        if (w->skipRestore) {
            w->skipRestore = 0;
        } else {
            if (w->bufMode) {
                w->bufRow = te->cursorRow;
                w->bufCol = te->cursorCol;
            }
            TECursorGoto(te, w->savedRow, w->savedCol);
        }
        w->inBuf = 0;
    }
    w->skipRestore = 0;
}

// ---- block transmission ----

namespace {

void RowSeparator(CharTE *te)
{
    // In field mode rows run together, as the attribute sequences from ibmSendRow already separate
    // the fields.
    if (State(te)->fieldMode)
        return;
    // When CR ends the block it cannot also divide rows, so RS (0x1e) does. Otherwise a row ends
    // in CR, with LF added unless received CRs already count as CR LF.
    if (te->settings.endOfBlock == '\r') {
        TESendByte(te, 0x1e);
        return;
    }
    TESendByte(te, '\r');
    if (!te->settings.recvCrAsCrLf)
        TESendByte(te, '\n');
}

void SendAttribute(CharTE *te, uint32_t w0)
{
    // '@' has the protection bit clear and ends the command, so AttributeByte reads the sequence
    // back as an unprotected field. Reverse plus blink is sent as ESC 3 % @.
    Reply(te, {0x1b, '3', 0x20 | BitsOfCell(w0), '@'});
}

}  // namespace

void ibmSendRow(CharTE *te, int row, int first, int last, bool trim)
{
    IbmState *w = State(te);
    // A wholly blank row sends nothing here, but the caller still sends its separator, so row
    // positions are kept. Trailing blanks of other rows are sent.
    if (trim) {
        bool blank = true;
        for (int c = first; c <= last && blank; c++)
            blank = (TEGetCell(te, c, row).w0 & 0xff) == ' ' || (TEGetCell(te, c, row).w0 & TE_CELL_FIELD_ATTR);
        if (blank)
            return;
    }
    // A whole row starts as if an attribute had just passed, so its first unprotected cell is
    // preceded by its attribute even when the field began on an earlier row.
    bool afterAttr = trim;
    for (int c = first; c <= last; c++) {
        TECell cell = TEGetCell(te, c, row);
        if (w->fieldMode) {
            if (cell.w0 & TE_CELL_FIELD_ATTR) {
                afterAttr = true;
                continue;
            }
            if (cell.w0 & TE_CELL_PROTECTED) {
                continue;
            }
            if (afterAttr) {
                SendAttribute(te, cell.w0);
                afterAttr = false;
            }
        }
        // The marker's '>' stands only on the screen; the host receives a space in its place.
        if (row == w->markerRow && c == w->markerCol)
            TESendByte(te, ' ');
        else
            TESendByte(te, (int)(cell.w0 & 0xff));
    }
}

void ibmSendPage(CharTE *te, int kind, int)
{
    IbmState *w = State(te);
    int row, col;
    DisplayCursor(te, &row, &col);
    int last = te->vcols - 1;
    switch (kind) {
    case 1:
        ibmSendRow(te, row, 0, last, false);
        RowSeparator(te);
        break;
    case 2: {
        // Sends up to but not including the marker or the display cursor, whichever comes first.
        // With the marker at row 3, column 10 and the cursor on row 5, rows 0-2 go out whole, then
        // columns 0-9 of row 3.
        int endRow = row, endCol = col;
        if (w->markerRow < te->vlines &&
            (w->markerRow < row || (w->markerRow == row && w->markerCol < col))) {
            endRow = w->markerRow;
            endCol = w->markerCol;
        }
        for (int r = 0; r < endRow; r++) {
            ibmSendRow(te, r, 0, last, true);
            RowSeparator(te);
        }
        if (endCol > 0)
            ibmSendRow(te, endRow, 0, endCol - 1, false);
        RowSeparator(te);
        break;
    }
    default:
        for (int r = row; r < te->vlines; r++) {
            ibmSendRow(te, r, 0, last, true);
            RowSeparator(te);
        }
        break;
    }
    TESendByte(te, te->settings.endOfBlock);
}

void ibmStatusReply(CharTE *te, int b)
{
    int s = te->settings.localEcho ? 0x58 : 0x48;
    int eob = te->settings.endOfBlock;
    // The low bits tell the host which end-of-block character is set: with no local echo and CR
    // the byte is 0x48 | 1 = 0x49. The reply to ESC 6 masks them off again, giving 0x40.
    s |= eob == '\r' ? 1 : eob == 4 ? 2 : eob == 19 ? 3 : 0;
    if (b == '6')
        Reply(te, {0x1b, '6', 0x80, s & ~0xf, eob});
    else
        Reply(te, {0x1b, '7', s, te->noScroll ? '+' : '*', eob});
}

// ---- keys and select ----

const char *ibmKeyLookup(CharTE *te, int key)
{
    // The string is built in the record's own buffer, so the returned pointer is good only until
    // the next key is built.
    auto build = [te](std::initializer_list<char> bytes) {
        int i = 0;
        for (char c : bytes)
            te->keyString[i++] = c;
        te->keyString[i] = 0;
        return te->keyString;
    };
    // Needs consecutive key codes: the third function key sends ESC c CR. The arrows rely on the
    // same thing, in the order up, down, right, left, to match ESC A to ESC D.
    if (key >= KEY_F1 && key < KEY_F1 + 12)
        return build({0x1b, (char)('a' + key - KEY_F1), '\r'});
    if (key >= KEY_UP && key <= KEY_LEFT)
        return build({0x1b, "ABCD"[key - KEY_UP]});
    switch (key) {
    case KEY_HOME:
        return build({0x1b, 'H'});
    case KEY_BACKSPACE:
        return build({0x08});
    case KEY_S_TAB:
        return build({0x1b, '2'});
    default:
        return nullptr;
    }
}

const char *ibmKeyString(CharTE *te, int key)
{
    const char *s = ibmKeyLookup(te, key);
    return s ? s : TEGenericKeyString(te, key);
}

int ibmLocalKey(CharTE *, int)
{
    return 0;
}

static const TEVariant kIbmVariants[3] = {
    {"ibm3101", IBM_3101, "ibm3101", 0xa},
    {"ibm3151", IBM_3151, "ibm3151", 0xa},
    {"ibm3151-25", IBM_3151_25, "ibm3151-25", 0x9},
};

int ibmSelect(CharTE *te, const char *name)
{
    // The name is looked up first, so an unknown one returns -1 before this family's state is
    // touched.
    if (wyVariantLookup(te, kIbmVariants, 3, name) < 0)
        return -1;
    IbmState *w = State(te);
    *w = IbmState{};
    ClearMarker(te);
    ResetSets(te);
    // Needs the zeroing above to have run already; famField is 0 at this point, so characters use
    // this attribute until a command changes it.
    w->famAttr = Colours(te);
    te->printFormFeed = 0;
    te->translate = Translate;
    te->glyph = Glyph;
    te->fillChar = ' ';
    return 0;
}
