// The PC-term emulation: the PC-keyboard personality of the Wyse 60, a
// table-driven interpreter over the Wyse 60 command set with monitor mode,
// an attribute table and a command that switches the emulation.
#include "lib/ite/pct.h"

#include <algorithm>

#include "lib/ite/te_print.h"
#include "lib/ite/vt.h"
#include "lib/ite/wy60.h"

// pctInput does the work: it takes one value per call and keeps its place between calls in
// te->parseState. The two key entries answer null and 0 whatever the key, and pctSelect puts the
// parser into its starting state.
const TEEmulator pctEmulator = {pctInput, pctKeyString, pctLocalKey, pctSelect};

namespace {

// Parser states: 0-4 index the action tables; 10 and above take operands.
enum : int {
    // The values 0 to 4 double as indexes into kTables, so a state and its table must keep the
    // same place. pctInput hands states outside that range to Operand, so a new operand state
    // needs a value above 4 and a case there.
    S_GROUND = 0,
    S_ESC = 1,
    S_ATTR = 2,       // ESC G
    S_SWITCH = 3,     // ESC v
    S_CARET = 4,      // ESC .
    S_ROW = 10,       // ESC = r c
    S_COL = 11,
    S_PAGE = 12,      // ESC - p r c
    S_SKIP_CR = 13,   // ESC ] text CR
    S_SKIP_CR2 = 14,  // ESC f text CR
    S_PRINT_END = 15, // ESC p x
    S_MONITOR_ESC = 16,
    S_SPACE = 17,     // ESC space
    S_COLOUR = 18,    // ESC space h x
};

// Send arguments: the kind in the low byte, 0x100 for unprotected cells only.
constexpr uint32_t kUnprotected = 0x100;

// The handlers share one signature so that a table row can name them. Here the argument is a WY_OP
// code, in some rows combined with WY_OP_SKIP.
void Op(CharTE *te, uint32_t code)
{
    pctCursorOp(te, (int)code);
}

void Bell(CharTE *te, uint32_t)
{
    TEBell(te);
}

void Clear(CharTE *te, uint32_t)
{
    wyClear(te);
}

// pctInput goes back to S_GROUND before it calls a handler, so the state stored here is the one
// the next byte meets. Resetting after the call would undo the State rows.
void State(CharTE *te, uint32_t state)
{
    te->parseState = (int)state;
}

// Changes the protected bit in te->attr[0] and touches no cell already on the screen.
void WriteProtect(CharTE *te, uint32_t on)
{
    if (on)
        te->attr[0] |= TE_CELL_PROTECTED;
    else
        te->attr[0] &= ~(uint32_t)TE_CELL_PROTECTED;
}

void Insert(CharTE *te, uint32_t on)
{
    te->insertMode = (int)on;
}

void Protect(CharTE *te, uint32_t on)
{
    te->protectMode = (int)on;
}

void KeyLock(CharTE *te, uint32_t on)
{
    te->keyLock = (int)on;
}

void Autowrap(CharTE *te, uint32_t on)
{
    te->autowrap = (int)on;
}

void NewLineMode(CharTE *te, uint32_t on)
{
    te->settings.recvCrAsCrLf = (int)on;
}

void CharMode(CharTE *te, uint32_t mode)
{
    te->vt.vt52Graphics = (int)mode;
}

// From here on pctInput displays control bytes instead of acting on them, until ESC u or ESC X
// clears the flag in Operand.
void Monitor(CharTE *te, uint32_t)
{
    wyState(te)->monitor = 1;
}

void Block(CharTE *te, uint32_t on)
{
    wyState(te)->blockMode = (int)on;
}

void InsertBlank(CharTE *te, uint32_t)
{
    TEInsertChar(te, ' ', 0, 0);
}

void InsertLine(CharTE *te, uint32_t)
{
    TEInsertLine(te, te->cursorRow);
}

// In protect mode only the cells up to the end of the field move left.
void DeleteChar(CharTE *te, uint32_t)
{
    if (!te->protectMode) {
        TEDeleteChars(te, 1);
        return;
    }
    // The field ends at the first protected cell or at the right edge. With the cursor at column
    // 10 and a protected cell at 14, end is 14: cells 11-13 move to 10-12 and cell 13 becomes
    // blank.
    int row = te->cursorRow, col = te->cursorCol, end = col;
    while (end < te->vcols && !(TEGetCell(te, end, row).w0 & TE_CELL_PROTECTED))
        end++;
    // The cursor stands on a protected cell or past the last column, so there is nothing to
    // delete.
    if (end == col)
        return;
    // Going left to right reads each cell before it is overwritten.
    for (int c = col; c + 1 < end; c++) {
        TECell next = TEGetCell(te, c + 1, row);
        TEPutCell(te, c, row, next.w0, next.w1);
    }
    // The loop wrote no further than end - 2, so this cell still has its old attributes. They
    // stay, and only the low 13 bits of w0 are replaced by a space.
    TECell last = TEGetCell(te, end - 1, row);
    TEPutCell(te, end - 1, row, (last.w0 & ~(uint32_t)0x1fff) | ' ', 0);
}

void DeleteLine(CharTE *te, uint32_t)
{
    TEDeleteLine(te, te->cursorRow);
}

void SetTab(CharTE *te, uint32_t)
{
    TESetTab(te);
}

void ClearTab(CharTE *te, uint32_t)
{
    if (te->cursorCol >= 0 && te->cursorCol < TE_TAB_STOPS)
        te->tabStops[te->cursorCol] = 0;
}

void ClearTabs(CharTE *te, uint32_t)
{
    std::fill(te->tabStops, te->tabStops + TE_TAB_STOPS, 0);
}

void Nothing(CharTE *, uint32_t) {}

// Transparent (6) or printer-controller (4) print on.
void PrintOn(CharTE *te, uint32_t code)
{
    setprint(te, (int)code);
    te->transparentPrint = 1;
}

void PrintScreen(CharTE *te, uint32_t)
{
    wyPrintScreen(te);
}

void ReplyCursor(CharTE *te, uint32_t page)
{
    wyReplyCursor(te, page != 0);
}

void ReplyNulA(CharTE *te, uint32_t)
{
    // The length is passed because the reply starts with a NUL byte, at which a string function
    // would stop.
    wyReply(te, "\0a", 2);
}

// 0x1 protect mode off afterwards, 0x2 protected blanks.
void ClearAll(CharTE *te, uint32_t how)
{
    wyClearAll(te, te->fillChar, (how & 0x2) != 0);
    if (how & 0x1)
        te->protectMode = 0;
}

void EraseToEnd(CharTE *te, uint32_t)
{
    TEEraseEOS(te, te->cursorRow, te->cursorCol);
}

void EraseLine(CharTE *te, uint32_t)
{
    TEEraseEOL(te, te->cursorRow, te->cursorCol);
}

void Fill(CharTE *te, uint32_t)
{
    TEFillScreen(te, 'H');
}

void Send(CharTE *te, uint32_t how)
{
    // The argument splits in two: ESC 4 passes 0x101, which is kind 1 with the protected bit as
    // mask, while ESC 6 passes 1 and a mask of 0.
    uint32_t mask = (how & kUnprotected) ? (uint32_t)TE_CELL_PROTECTED : 0u;
    if ((how & 0xff) == 2)
        TESendPage(te, mask, 0, 1);
    else
        TESendLineOrPage(te, (int)(how & 0xff), mask, 0);
}

// Row 24 only where the screen has it.
void EraseRow24(CharTE *te, uint32_t)
{
    if (te->vlines <= 24)
        return;
    // The position is saved so that the cursor ends where it was, whatever the erase does to it.
    int row = te->cursorRow, col = te->cursorCol;
    TEEraseEOL(te, 24, 0);
    TECursorGoto(te, row, col);
    TEUpdateCursor(te);
}

void ControlChar(CharTE *te, uint32_t byte)
{
    TEPutChar(te, (int)byte);
}

// The sixteen combinations of blank (1), blink (2), reverse (4) and
// underline (8); 0x10 adds dim.
void Attribute(CharTE *te, uint32_t code)
{
    // Only the low four bits are compared, so the dim form follows the same rule: 0x13 becomes
    // 0x11, dim and blank.
    if ((code & 0xf) == 0x3)
        code &= ~0x2u;  // "3" is blank alone, not blink and blank
    uint32_t bits = 0;
    if (code & 0x1)
        bits |= WY_ATTR_BLANK;
    if (code & 0x2)
        bits |= WY_ATTR_BLINK;
    if (code & 0x4)
        bits |= WY_ATTR_REVERSE;
    if (code & 0x8)
        bits |= WY_ATTR_UNDERLINE;
    if (code & 0x10)
        bits |= WY_ATTR_DIM;
    // The new set replaces the old one as a whole, so code 0 clears it. Bits outside WY_ATTR_BITS
    // stay as they were.
    te->attr[0] = (te->attr[0] & ~WY_ATTR_BITS) | bits;
    te->attr[1] = 0;
}

void Switch(CharTE *te, uint32_t type)
{
    pctSwitchEmulation(te, (int)type);
}

void Caret(CharTE *te, uint32_t shape)
{
    vidSetCaretShape(te, (int)shape);
}

// Searched for values below 0x20 in the ground state while monitor mode is off. A value without a
// row is dropped, and NUL can't have one because byte 0 ends the table.
const PctAction kControls[] = {
    {0x0d, Op, WY_OP_CR | WY_OP_SKIP},
    {0x0a, Op, WY_OP_NEWLINE},
    {0x08, Op, WY_OP_LEFT | WY_OP_SKIP},
    {0x09, Op, WY_OP_TAB | WY_OP_SKIP},
    {0x0b, Op, WY_OP_UP},
    {0x0c, Op, WY_OP_RIGHT | WY_OP_SKIP},
    {0x16, Op, WY_OP_DOWN},
    {0x1e, Op, WY_OP_HOME | WY_OP_SKIP},
    {0x07, Bell, 0},
    {0x1f, Op, WY_OP_CRLF},
    {0x1a, Clear, 0},
    {0x1b, State, S_ESC},
    {0, nullptr, 0},
};

// Searched for the one byte after ESC. A byte without a row, a second ESC included, is swallowed
// and the parser is back in the ground state.
const PctAction kEscape[] = {
    {'G', State, S_ATTR},
    {'=', State, S_ROW},
    {' ', State, S_SPACE},
    {'(', WriteProtect, 0},
    {')', WriteProtect, 1},
    {'Z', Insert, 1},
    {'r', Insert, 0},
    {'\'', Protect, 0},
    {'&', Protect, 1},
    {'"', KeyLock, 0},
    {'#', KeyLock, 1},
    {'0', Autowrap, 0},
    {'~', Autowrap, 1},
    {'9', NewLineMode, 0},
    {'8', NewLineMode, 1},
    {'$', CharMode, 1},
    {'%', CharMode, 0},
    {'U', Monitor, 0},
    {'B', Block, 1},
    {'C', Block, 0},
    {'j', Op, WY_OP_REVERSE_LF},
    {'I', Op, WY_OP_BACKTAB | WY_OP_SKIP},
    {'i', Op, WY_OP_TAB | WY_OP_SKIP},
    {'Q', InsertBlank, 0},
    {'E', InsertLine, 0},
    {'W', DeleteChar, 0},
    {'R', DeleteLine, 0},
    {'1', SetTab, 0},
    {'2', ClearTab, 0},
    {'3', ClearTabs, 0},
    {'A', Nothing, 0},
    {'a', Nothing, 0},
    {'@', PrintOn, 6},
    {'`', PrintOn, 4},
    {'P', PrintScreen, 0},
    {'L', PrintScreen, 0},
    {'?', ReplyCursor, 0},
    {'/', ReplyCursor, 1},
    {'[', ReplyNulA, 0},
    {'D', ReplyNulA, 0},
    {'*', ClearAll, 0x1},
    {'+', ClearAll, 0},
    {':', Clear, 0},
    {';', Clear, 0},
    {',', ClearAll, 0x3},
    {'Y', EraseToEnd, 0},
    {'y', EraseToEnd, 0},
    {'T', EraseLine, 0},
    {'t', EraseLine, 0},
    {'v', State, S_SWITCH},
    {'.', State, S_CARET},
    {'F', Fill, 0},
    {'-', State, S_PAGE},
    {'6', Send, 1},
    {'4', Send, 1 | kUnprotected},
    {'7', Send, 0},
    {'5', Send, 0 | kUnprotected},
    {'s', Send, 2},
    {'S', Send, 2 | kUnprotected},
    {']', State, S_SKIP_CR},
    {'f', State, S_SKIP_CR2},
    {'e', EraseRow24, 0},
    {'p', State, S_PRINT_END},
    {0x01, ControlChar, 0x01}, {0x02, ControlChar, 0x02}, {0x03, ControlChar, 0x03},
    {0x04, ControlChar, 0x04}, {0x05, ControlChar, 0x05}, {0x06, ControlChar, 0x06},
    {0x07, ControlChar, 0x07}, {0x08, ControlChar, 0x08}, {0x09, ControlChar, 0x09},
    {0x0a, ControlChar, 0x0a}, {0x0b, ControlChar, 0x0b}, {0x0c, ControlChar, 0x0c},
    {0x0d, ControlChar, 0x0d}, {0x0e, ControlChar, 0x0e}, {0x0f, ControlChar, 0x0f},
    {0x10, ControlChar, 0x10}, {0x11, ControlChar, 0x11},
    {0, nullptr, 0},
};

// The low four bits of the byte are the attribute code, and the range from 'p' to 0x7f adds 0x10.
// So 't' (0x74) gives 0x14, reverse and dim, and a space counts as '0'.
const PctAction kAttributes[] = {
    {' ', Attribute, 0},
    {'0', Attribute, 0x0},
    {'1', Attribute, 0x1},
    {'2', Attribute, 0x2},
    {'3', Attribute, 0x3},
    {'4', Attribute, 0x4},
    {'5', Attribute, 0x5},
    {'6', Attribute, 0x6},
    {'7', Attribute, 0x7},
    {'8', Attribute, 0x8},
    {'9', Attribute, 0x9},
    {':', Attribute, 0xa},
    {';', Attribute, 0xb},
    {'<', Attribute, 0xc},
    {'=', Attribute, 0xd},
    {'>', Attribute, 0xe},
    {'?', Attribute, 0xf},
    {'p', Attribute, 0x10},
    {'q', Attribute, 0x11},
    {'r', Attribute, 0x12},
    {'s', Attribute, 0x13},
    {'t', Attribute, 0x14},
    {'u', Attribute, 0x15},
    {'v', Attribute, 0x16},
    {'w', Attribute, 0x17},
    {'x', Attribute, 0x18},
    {'y', Attribute, 0x19},
    {'z', Attribute, 0x1a},
    {'{', Attribute, 0x1b},
    {'|', Attribute, 0x1c},
    {'}', Attribute, 0x1d},
    {'~', Attribute, 0x1e},
    {0x7f, Attribute, 0x1f},
    {0, nullptr, 0},
};

const PctAction kSwitch[] = {
    {'"', Switch, TE_EMU_WYSE50},
    {'4', Switch, TE_EMU_WYSE60},
    {'5', Switch, TE_EMU_PCTERM},
    {0, nullptr, 0},
};

const PctAction kCaret[] = {
    {'0', Caret, 0}, {'1', Caret, 1}, {'2', Caret, 2}, {'3', Caret, 3}, {'4', Caret, 4}, {'5', Caret, 5},
    {0, nullptr, 0},
};

// Indexed by parser state, so the order must follow S_GROUND to S_CARET.
const PctAction *const kTables[5] = {kControls, kEscape, kAttributes, kSwitch, kCaret};

// The operand states.
void Operand(CharTE *te, int b)
{
    WyState *w = wyState(te);
    int state = te->parseState;
    // An operand state lasts for one byte unless its case sets a state again, so the old state is
    // copied first.
    te->parseState = S_GROUND;
    switch (state) {
    case S_ROW:
        // Coordinates arrive with 32 added, and lower bytes count as 0. ESC = % * gives row 37 -
        // 32 = 5 and column 42 - 32 = 10. The row waits in op[0] because the column comes with a
        // later call.
        w->op[0] = std::max(b - 32, 0);
        te->parseState = S_COL;
        break;
    case S_COL:
        TECursorGoto(te, w->op[0], std::max(b - 32, 0));
        TEUpdateCursor(te);
        break;
    case S_PAGE:
        te->parseState = S_ROW;  // the page byte is skipped
        break;
    case S_SKIP_CR:
    case S_SKIP_CR2:
        // Any byte but CR keeps the state, so the text is skipped whatever its length. The CR is
        // swallowed too.
        if (b != '\r')
            te->parseState = state;
        break;
    case S_PRINT_END:
        w->printEnd = b;
        break;
    case S_MONITOR_ESC:
        // ESC was held back until the byte after it was known. If that byte doesn't end monitor
        // mode, both are displayed and the mode stays on.
        if (b == 'u' || b == 'X') {
            w->monitor = 0;
        } else {
            TEPutChar(te, 0x1b);
            TEPutChar(te, b);
        }
        break;
    case S_SPACE:
        if (b == 'h')
            te->parseState = S_COLOUR;
        break;
    case S_COLOUR: {
        // The colour bytes lie below 0x20 but don't reach kControls, since the state isn't
        // S_GROUND here. 0x1a selects 2, and a byte not listed selects 7.
        uint32_t fg = b == 0x1a ? 2 : b == 0x1e ? 14 : b == 0x1c ? 4 : 7;
        te->attr[0] = (te->attr[0] & ~(uint32_t)TE_CELL_FG) | (fg << 24);
        te->attr[1] = 0;
        break;
    }
    default:
        break;
    }
}

}  // namespace

void pctCursorOp(CharTE *te, int code)
{
    // The Wyse 60 operations, with the ADM family's tab and back-tab.
    wyCursorOp(te, code, true);
}

void pctSwitchEmulation(CharTE *te, int type)
{
    // Nothing is switched here: pctInput doesn't look at the change flag and goes on interpreting
    // what it is given.
    te->settings.emulatorType = type;
    wyState(te)->emulationChange = 1;
}

void pctInput(CharTE *te, int value)
{
    WyState *w = wyState(te);
    // Must come before the mask, which would turn 0x141 into the letter 0x41.
    if (value > 0xff)
        return;  // PC-term keys give no string
    // After the test above the mask matters for negative values: -31 becomes 0xe1.
    if (!w->blockMode)
        value &= 0xff;
    // Printing is asked first, whatever the parser state, so a byte it takes doesn't advance an
    // escape sequence.
    if (wyTransparentPrint(te, value, false))
        return;
    int state = te->parseState;
    // Displayable bytes leave before the monitor test, so monitor mode changes the handling of
    // control bytes alone.
    if (state == S_GROUND && value >= 0x20) {
        TEPutChar(te, value);
        return;
    }
    if (state == S_GROUND && w->monitor) {
        if (value == 0x1b)
            te->parseState = S_MONITOR_ESC;
        else
            TEPutChar(te, value);
        return;
    }
    if (state >= S_GROUND && state <= S_CARET) {
        // The reset comes before the search so that a State row can choose the next state and an
        // unknown byte still ends the sequence.
        te->parseState = S_GROUND;
        for (const PctAction *a = kTables[state]; a->byte; a++) {
            if (a->byte == (uint32_t)value) {
                a->handler(te, a->arg);
                break;
            }
        }
        return;
    }
    Operand(te, value);
}

const char *pctKeyString(CharTE *, int)
{
    return nullptr;
}

int pctLocalKey(CharTE *, int)
{
    return 0;
}

static const TEVariant kPctVariants[1] = {{"pcterm", 0x1, "wyse60", 0x4c5}};

int pctSelect(CharTE *te, const char *name)
{
    // An unknown name returns before the reset and the assignments below.
    if (wyVariantLookup(te, kPctVariants, 1, name) < 0)
        return -1;
    // The shared reset runs first so that the settings below are the ones that remain.
    wyResetState(te);
    te->translate = pctTranslateChar;
    te->glyph = pctGlyph;
    te->vt.vt52Graphics = 0;
    te->printFormFeed = 0;
    te->sevenBitReceive = 0;
    te->parseState = S_GROUND;
    return 0;
}
