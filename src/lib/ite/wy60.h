// The Wyse 60 emulation family, and what the ADM/TeleVideo/Wyse 50/Viewpoint
// and PC-term families take from it: the family state, the cursor
// operations, the clears and the status-line label text.
#pragma once

#include <cstdint>

#include "lib/ite/charte.h"
#include "lib/ite/te_emulator.h"

extern const TEEmulator wy60Emulator;
extern const TEEmulator admEmulator;

// Variant bits of the Wyse 60 family.
enum : uint32_t {
    WY60_WYSE60 = 0x1,
    WY60_WYSE60_25 = 0x2,  // the 25th row is screen: no status line or labels
};

// Variant bits of the ADM family.
enum : uint32_t {
    ADM_ADM1 = 0x1,
    ADM_TVI912 = 0x2,
    ADM_TVI925 = 0x4,
    ADM_TVI950 = 0x8,
    ADM_WYSE50 = 0x10,
    ADM_ADDSVP = 0x20,
    ADM_WYCOL = 0x40,
};

// Line-attribute bit of a locked row (ADM): nothing is written into it.
constexpr uint8_t WY_LINE_LOCKED = 0x80;

// Cursor-operation codes (wy60CursorOp, admCursorOp); or with
// WY_OP_SKIP to skip protected cells in protect mode.
enum : int {
    WY_OP_CR = 1,
    WY_OP_NEWLINE = 2,
    WY_OP_UP = 3,
    WY_OP_DOWN = 4,
    WY_OP_RIGHT = 5,
    WY_OP_LEFT = 6,
    WY_OP_TAB = 7,
    WY_OP_BACKTAB = 8,
    WY_OP_HOME = 9,
    WY_OP_CRLF = 10,
    WY_OP_REVERSE_LF = 11,
    WY_OP_SKIP = 0x10,
};

// Display-attribute bits of the attribute codes (ESC G n and the others).
enum : uint32_t {
    WY_ATTR_DIM = 0x100000,
    WY_ATTR_UNDERLINE = 0x200000,
    WY_ATTR_BLINK = 0x400000,
    WY_ATTR_REVERSE = 0x800000,
    WY_ATTR_BLANK = TE_CELL_SPACE,
    WY_ATTR_BITS = 0xf10000,  // every display attribute a code sets
};

// The family state shared by the Wyse 60, ADM and PC-term families
// (CharTE::familyData). Zero-filled plus WyResetState is the reset state.
struct WyState {
    uint32_t wpAttr[2];        // added to the attribute while write-protect is on
    int charMode;              // 0 normal, 1 graphics, 2 one graphics character (ADM), 3 one control glyph, 4 set 4
    int gsets[4];              // graphics-set slots
    int slotD;                 // slot chosen by ESC c B, read by ESC c D
    int slotE;                 // slot chosen by ESC c C, read by ESC c E
    int labelState;            // -1 label text skipped, 1 label text written, 0 none
    int labelCount;            // characters the label may still take
    int statusUnavailable;     // the status line could not be shown
    uint32_t statusAttr[2];    // attribute of the status line's text
    uint32_t labelSavedAttr[2];
    int op[2];                 // operands: coordinates or counts
    int opBuf[4];
    int opIndex;
    int printEnd;              // 0x100 none; below 256 sent after a print screen
    int recvBlock;             // ESC ~ space / ESC ~ !
    int blockMode;             // ESC B / ESC C
    int monitor;               // every byte shown as a glyph
    int heldEsc;               // transparent print: an ESC waits for the next byte
    int insertWrap;            // insert mode: the last column took one insert
    int emulationChange;       // ESC ~ asked for another emulator type (nothing reads it)
    int recordFlag;            // ESC e & / ESC e ' (nothing reads it)
    int screenOff;             // ESC o (ADM)
    int skip;                  // bytes still to skip
    int progIndex;             // programmable string being defined, -1 dropped
    int returnState;           // parser state to go back to
};

// The family state, made at the first use (replacing another family's).
WyState *wyState(CharTE *te);
void wyResetState(CharTE *te);

// Shared operations of the families.
void wy60CursorOp(CharTE *te, int code);
void wyCursorOp(CharTE *te, int code, bool adm);
uint32_t wyAttrBits(int code);          // attribute code -> cell bits
void wyClearAll(CharTE *te, int fill, bool protectedBlanks);
void wyClearUnprotected(CharTE *te, int fill);
void wyClear(CharTE *te);               // unprotected in protect mode, else all
void wyFillClear(CharTE *te, int fill);  // ESC . c: one clear with c, then space and protect mode off
void wyEraseField(CharTE *te);          // ESC T: to the end of the line or field
// The ESC commands both families take alike (after ESC); false for others.
bool wyCommand(CharTE *te, int b);
// The controls both families take alike (and key codes); false for others.
bool wyControl(CharTE *te, int value, void (*cursorOp)(CharTE *te, int code));
void wyStartLabel(CharTE *te, int column, int count, bool skip);
bool wyLabelByte(CharTE *te, int byte);  // true when the byte was label text
bool wyLabelActive(CharTE *te, int byte);
void wyEndLabel(CharTE *te);
void wyStatusAttr(CharTE *te, uint32_t bits);
bool wyTransparentPrint(CharTE *te, int byte, bool adm1);  // true when the byte is done
void wyCaretColumns(CharTE *te, int n);  // ESC ` n
void wyPrintScreen(CharTE *te);
void wyReply(CharTE *te, const char *text, int length);
void wyReplyCursor(CharTE *te, bool page);
void wyPersonality(CharTE *te, int byte);  // ESC ~ x of the Wyse 60
void wyAux(CharTE *te, int x);             // ESC d x: auxiliary and print control
// Parser pieces of both families (their parser states agree).
void wyStartProgString(CharTE *te, int index);  // text up to DEL follows
void wyProgText(CharTE *te, int byte);
void wyDecimal(CharTE *te, int byte);           // ESC a rrr R ccc C
void wyAddress(CharTE *te, int row, int col);   // off the top or left: the first row or column
void wyAddressByte(CharTE *te, int byte);       // ESC = r c: the operand bytes, opIndex from 0
// ESC A f a: f '0' gives a to `attribute`; f '1' sets the status line's
// attribute when `status` allows it.
void wyAttrPair(CharTE *te, int byte, void (*attribute)(CharTE *te, int n), bool status);
void wyGraphic(CharTE *te, int byte, void (*put)(CharTE *te, int byte, bool glyph));  // ESC H c
void wyShowPage(CharTE *te, int x);             // page x & 7, 7 being page 1
void wyPage(CharTE *te, int byte);              // ESC w B, C or a page
// ESC z k: a programmable string, a host message or a function-key label.
void wyZKey(CharTE *te, int b, void (*message)(CharTE *te), void (*label)(CharTE *te, int n));
void wyMonitor(CharTE *te, int byte, void (*put)(CharTE *te, int byte, bool glyph));
int wyVariantLookup(CharTE *te, const TEVariant *rows, int count, const char *name);

// The Wyse 60 entry points.
int wy60Select(CharTE *te, const char *name);
void wy60Input(CharTE *te, int value);
void wy60Escape(CharTE *te, int byte);
void wy60PutChar(CharTE *te, int byte, uint32_t second, int set);
int wy60LocalKey(CharTE *te, int key);
TECell wy60Translate(CharTE *te, uint32_t word, uint32_t unicode);
int wy60Glyph(CharTE *te, uint32_t w0, uint32_t w1);
int wy60GraphicsGlyph(int byte);         // the 16-entry table, by the low nibble

// The ADM entry points.
int admSelect(CharTE *te, const char *name);
void admInput(CharTE *te, int value);
void admEscape(CharTE *te, int byte);
void admPutChar(CharTE *te, int byte, uint32_t second);
void admCursorOp(CharTE *te, int code);
int admLocalKey(CharTE *te, int key);
