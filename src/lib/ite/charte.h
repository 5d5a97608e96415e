// Character-cell terminal record: cells, attributes, pages, scroll-back,
// cursor, dirty rectangle, and the operations every emulation family shares.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

#include "base/keycode.h"
#include "lib/ite/vt_state.h"

struct CharTE;
struct TEEmulator;
struct Utf8Decoder;

// Limits of the grid.
constexpr int TE_MAX_ROWS = 250;          // rows of the grid, status line included
constexpr int TE_MAX_COLS = 132;
constexpr int TE_MAX_PAGES = 7;
constexpr int TE_PROG_STRINGS = 48;
constexpr int TE_TAB_STOPS = 132;
constexpr int TE_PARAM_BUF = 80;
constexpr int TE_FONT_SLOTS = 20;
constexpr int TE_PRINT_DESTS = 6;
constexpr int TE_SCROLLBACK_LINES = 10000;
constexpr int TE_SCROLLBACK_WIDTH = 80;
constexpr int TE_KEY_BINDINGS = 1120;

// One screen cell. Word 0: bits 0-7 the received byte; 8-11 the character-set
// number; 12 (0x1000) the low 12 bits hold an engine character code; 13-15
// family display attributes; 16 shows as a space; 17 erase-protected;
// 18 field-attribute cell; 19 protected; 20-23 attribute class; 24-27
// foreground and 28-31 background colour index (0xff000000 = default
// colours). Word 1: bits 0-15 a Unicode character stored directly, 16-31
// further colour bits of the class. Both words 0 = the empty cell after a
// double-width character. The browser payload reads these words as stored.
struct TECell {
    uint32_t w0;
    uint32_t w1;
};
static_assert(sizeof(TECell) == 8, "TECell is two 32-bit words");

enum : uint32_t {
    TE_CELL_BYTE = 0xff,
    TE_CELL_CHARSET = 0xf00,
    TE_CELL_CODE = 0x1000,        // low 12 bits are an engine character code
    TE_CELL_GLYPH_MASK = 0xfff,
    TE_CELL_DISPLAY = 0xe000,
    TE_CELL_SPACE = 0x10000,
    TE_CELL_ERASE_PROTECT = 0x20000,
    TE_CELL_FIELD_ATTR = 0x40000,
    TE_CELL_PROTECTED = 0x80000,
    TE_CELL_CLASS = 0xf00000,
    TE_CELL_CLASS_SHIFT = 20,
    TE_CELL_FG = 0x0f000000,
    TE_CELL_BG = 0xf0000000,
    TE_CELL_COLORS = 0xff000000,  // all set: default colours
    TE_CELL_UNICODE = 0xffff,
};

// Line attribute bytes (one per row).
enum : uint8_t {
    TE_LINE_SIZE = 0x0f,          // 1 double width, 2/3 double height top/bottom
    TE_LINE_DOUBLE_WIDTH = 1,
    TE_LINE_DOUBLE_TOP = 2,
    TE_LINE_DOUBLE_BOTTOM = 3,
    TE_LINE_CONTINUES = 0x40,     // autowrap carried this line onto the next row
};

// Feature-mask bits of a variant.
enum : uint32_t {
    TE_FEATURE_25_ROWS = 0x1,
    TE_FEATURE_24_ROWS = 0x2,
    TE_FEATURE_DEFERRED_WRAP = 0x10,
    TE_FEATURE_GR_SHIFTS = 0x20,
    TE_FEATURE_PALETTE16 = 0x400,
    TE_FEATURE_KEEP_ERASE_PROTECT = 0x800,
    TE_FEATURE_FIELD_ATTR_OWN = 0x1000,
};

// Engine character codes.
enum : int {
    TE_CODE_CHAR_BASE = 512,
    TE_CODE_SPACE = 544,
    TE_CODE_UNKNOWN = 575,
};

// Display-attribute bits of an attribute class.
enum : uint32_t {
    TE_ATTR_INTENSITY = 0x10000,
    TE_ATTR_DOUBLE_STRIKE = 0x20000,
    TE_ATTR_UNDERLINE = 0x40000,
    TE_ATTR_BLINK = 0x80000,
    TE_ATTR_STRIKE = 0x100000,
    TE_ATTR_REVERSE = 0x200000,
    TE_ATTR_BRIGHT_FG = 0x400000,
    TE_ATTR_NO_BRIGHT_FG = 0x800000,
    TE_ATTR_UNSET = 0xffffe000,   // this value or above: use the default entry
};

// One attribute class: display attributes, second display word, colour
// word 0 (bits 24-31 as in a cell) and colour word 1.
struct TEAttrClass {
    uint32_t attr;
    uint32_t attr2;
    uint32_t color0;
    uint32_t color1;
};

// One capture or print destination; the fields keep their documented order.
struct TEPrintDest {
    int32_t state;          // 0 closed, 1 paused, 2+ open, 8 end of job deferred
    int32_t type;           // 0 none, 1-2 text file, 3 raw file, 4 printer, 5 screen, 6 capture, 8 deferred
    int32_t flags;          // 0x20 raw printer, 0x80 form feed before close, 0x200 drop CR after CR
    int32_t openFlags;      // 0x1 append, 0x2 close at end of job, 0x8 flush each byte, 0x10 binary
    int32_t deferEnd;
    uint8_t byteFlags;      // 0x2 stamp the time of the last byte
    char *fileName;         // template, owned
    int32_t reserved28;
    int32_t printerSetting;
    void *printer;          // print-job handle
    int32_t linesPerPage;   // 65 when unset
    int32_t colsPerPage;    // 80 when unset
    int32_t reserved48;
    FILE *stream;           // the open file of a file destination
    int32_t stopValue;      // "PrintStop" + 1: 0x1 stop at a key, 0x2 pause close
    int32_t pauseSeconds;
    int32_t ignoreStop;     // "IgnorePrintStop" of a printer destination
    int32_t closeAtEnd;     // set while opening: an end of job closes the file
    int32_t lastByte;       // the last byte written to a text file (0 none)
};

// One stored page.
struct TEPage {
    TECell *rows[TE_MAX_ROWS];
    TECell *screenBuf;
    TECell *screenEnd;
    uint8_t lineAttr[TE_MAX_ROWS];
    int rowStride;
    int bufferSize;          // cells in screenBuf
    int cursorRow;
    int cursorCol;
    uint32_t attr[2];
    int firstCol;
    int lastCol;
};

// The scroll-back ring and the live screen saved while it is viewed.
struct TEScrollback {
    int viewOffset;          // lines back from the live screen; 0 = live
    int head;                // ring index of the newest line; -1 empty
    int count;
    int capacity;
    int savedCursorCol;
    int savedCursorRow;
    int lastShown;           // -1 none
    int cellsCopied;
    int cellsStored;
    TECell **lines;          // capacity entries; a line's cellsStored cells are
                             // allocated when it first fills (null before)
    uint8_t *lineAttr;
    TECell *savedRows[TE_MAX_ROWS];
    uint8_t savedLineAttr[TE_MAX_ROWS];
    uint32_t savedAttr[2];
    TECell *viewBuf;         // rows shown while the view is not live
};

// One font slot of the display part.
struct TEFontSlot {
    int fixedSize;
    int width;
    int height;
    char face[32];
    uint8_t style;           // 1 italic, 2 bold
    uint8_t underline;
    void *glyphs;            // glyph or coverage table, owned
    int coverage;
    void *fonts[6];          // single, double width, double height; normal and bold
    int created;
};

// VID: the display part. Drawing has no visible effect here; the cell size,
// the video cursor, the caret's shown flag and the selection are read
// elsewhere.
struct VID {
    int cellWidth;
    int cellHeight;
    int baseCellWidth;
    int nFonts;
    TEFontSlot fonts[TE_FONT_SLOTS + 1];  // slot 20: the "?" fallback
    void *curFont;
    int curSlot;             // -1 none; 100 the line-drawing strokes
    uint16_t run[TE_MAX_COLS * 2];
    int runLen;
    int cursorRow;           // the next character drawn
    int cursorCol;
    int cursorX;
    int cursorY;
    int pendingNewLine;
    int posChanged;
    int colAdvance[TE_MAX_COLS];
    int caretShape;          // 0 default, 1-4 block/underline blinking/steady
    int caretBlinkTime;
    int caretShown;
    int caretWidth;
    int caretHeight;
    int caretCreated;
    int blinkEnabled;
    int blinkPhase;
    int blinkOn;
    int dbcsLead[2];         // lead-byte state per use: 0 display, 1 cell glyph
    int displayEnabled;
    int hasFocus;            // the placeholder window never gets the focus
    int textFg;
    int textBg;
    int drawFailures;
    int scrollTop;           // display scrolling rows
    int scrollBottom;
};

// Pointer selection (cells).
struct TESelection {
    int active;
    int anchorCol;
    int anchorRow;
    int endCol;
    int endRow;
};

// What TESaveAttrState keeps.
struct TEAttrState {
    uint32_t attr[2];
    uint32_t overlay[2];
    int protectMode;
    int insertMode;
    int vt52Graphics;
};

// The calls the engine makes into its session. The session installs them;
// each receives the record (whose `session` field names the session).
// Any entry may be null: sends are then dropped, no print job opens, the
// cursor is not mirrored and the code-page file name is empty.
struct TESessionOps {
    void (*sendChar)(CharTE *te, uint8_t byte);
    int (*sendData)(CharTE *te, const char *bytes, size_t length);
    void *(*printStart)(CharTE *te);
    int (*printWrite)(CharTE *te, void *job, int code);  // 0 = the write failed
    int (*printEnd)(CharTE *te, void *job);
    int (*mirrorCursor)(CharTE *te, int col, int row);
    const char *(*codePagePath)(CharTE *te);
};

// Family callbacks installed by a family's Select.
typedef TECell (*TETranslateFn)(CharTE *te, uint32_t word, uint32_t unicode);
typedef int (*TEGlyphFn)(CharTE *te, uint32_t w0, uint32_t w1);

// The terminal's settings block.
struct TESettings {
    int emulatorType;        // 7 until the session sets it
    int auxBits;             // 0x1 and 0x4, set by setauxmode
    int localEcho;
    char *answerback;        // owned; null = none
    int answerbackLen;
    int sendDelay;           // ms after each byte sent
    int wruChar;             // 5
    int pageCount;           // 6; clamped to 1-7
    int scrollbackLines;     // 1000
    int recvCrAsCrLf;
    int recvLfAsCrLf;
    int maskpar;             // 7-bit receive, copied at hard reset
    int vextend;             // size from window
    int vextendFontSize;     // 10
    int charset;             // national replacement set 0-13
    int bsdel;               // backspace sends DEL (on at creation)
    int wrap;
    int mbMode;              // MBMode: 1 UTF-8, 2 GB2312, 3 Big5, 4 Shift-JIS
    int endOfBlock;          // sent after every block transmission (CR)
    int vt4207mode;
    int caretShape;          // 3
    uint32_t windowSize;     // last pixel size, width low and height high half
    int fontQuality;
    uint32_t blinkMask;      // 0x400000
    int colorFg[17];         // 1-16, <= 0 unset
    int colorBg[17];
    // Code-page tables (owned).
    uint16_t *hostToChar;    // kind 0 "cptrxin"
    uint8_t *charToHost;     // kind 1 "cptrxin"
    uint8_t *keyToHost;      // kind 1, keyboard
    uint16_t *decSpecial;    // kind 2 "cpdecsg"
    uint16_t *decMulti;      // kind 3 "cpdecmn"
    uint16_t *vt100Graphics; // kind 4 "cpdecvt"
    char codePagePath[260];
    char font[64];           // "Term,7,13"
    char device[32];         // "rodazaduv.ocx", never used
    int serialBaud;          // 9600, never read
    int serialBits;          // 8
    int serialStop;          // 1
    // Capture and printing.
    char printTemplate[260]; // "pr#.fil"
    char captureTemplate[260]; // "capt#.fil"
    int camode;
    int castat;
    int captureFlags;
    char captureName[260];
    char capturePath[260];
    int captureBufKB;
    FILE *captureStream;
    FILE *printStream;
    void *printJob;          // the capture's own print job (camode 4)
    // The only folder capture and print files are made in (the session's
    // "<data folder>/capture"); empty: none can be made.
    char captureFolder[260];
    uint32_t lastPrintTime;
    // Auxiliary port (named only; it has no output here).
    char auxDevPort[64];
    char auxPort[64];
    int auxBaud;
    int auxWordLen;
    int auxStopBits;
    int auxParity;
    int auxDsrDtr;
    int auxXon;
    int auxRtsCts;
    // Key bindings of the character mode: 1,120 entries (each a malloc'd
    // key-code string or null), or null when none; freed with the record.
    KeyCodeChar **keyBindings;
};

struct CharTE {
    // binding
    void *hwnd;                      // the view's placeholder handle
    int ownedRecord;                 // TECreate allocated the record
    const TEEmulator *emulator;
    int emulatorType;
    int selectiveErase;
    int clearToScrollback;
    // destinations
    TEPrintDest printDest[TE_PRINT_DESTS];
    int curPrintDest;
    // family state (layout owned by the families)
    int parseState;
    char params[TE_PARAM_BUF];
    int paramPos;
    uint32_t variantBit;
    int termModes;
    uint8_t transparentPrint;        // print sub-state of the current destination
    int originRow;                   // origin offsets while origin mode is on
    int originCol;
    int printFormFeed;
    int printExtent;                 // 1 whole screen, 0 scroll region
    int progStringIndex;
    int progStringDelim;
    int noScroll;                    // wrap to the top instead of scrolling
    int keyLock;
    int fkeyMode;                    // Wyse/ADM function-key mode
    int capsFlag;
    char keyPrefix[4];
    char keySuffix[4];
    int fillChar;
    void *familyData;                // a family's own state, freed by familyFree
    void (*familyFree)(CharTE *te);
    char tabStops[TE_TAB_STOPS];
    // modes
    int autowrap;
    int keypadAppMode;
    int cursorKeyAppMode;
    int regionFlag;
    int regionTop;
    int regionBottom;
    int originMode;
    int leftMargin;
    int rightMargin;
    int eightBitControls;
    int savedCursorCol;
    int savedCursorRow;
    // attribute
    uint32_t attr[2];
    uint32_t savedAttr[2];
    uint32_t attrOverlay[2];
    int protectMode;
    int insertMode;
    int savedOriginRow;
    int savedGl;
    int savedSingleShift;
    // dirty rectangle (-1 = nothing changed)
    int dirtyLeft;
    int dirtyTop;
    int dirtyRight;
    int dirtyBottom;
    // rows
    TECell *rows[TE_MAX_ROWS];
    TECell *screenBuf;
    TECell *screenEnd;
    TEPage *pages[TE_MAX_PAGES];
    char *progStrings[TE_PROG_STRINGS];
    int rowStride;
    int bufferSize;                  // cells in screenBuf
    int sevenBitReceive;
    int autoPrint;
    int blinkEnabled;
    int currentPage;
    // character sets
    int singleShift;                 // 0 none; G index + 1 while pending
    int gl;
    int gr;
    int g[4];
    int nrcsActive;
    TETranslateFn translate;
    TEGlyphFn glyph;
    // classes
    TEAttrClass classes[16];
    TEAttrClass defaultClasses[16];
    // scroll-back
    TEScrollback sb;
    // line state
    uint8_t lastCellOverride;
    uint8_t pendingWrap;
    uint8_t bottomRightRule;
    uint8_t wrapNext;                // row + 1 of a full line whose next character wraps first; 0 none
    uint32_t attrOverride;           // 0xff200000 at creation
    int attr8000Option;              // display option for attributes with bit 0x8000 (set by the session)
    // size
    int vlines;                      // rows in use, status line excluded
    int vcols;
    int cursorRow;
    int cursorCol;
    int vstatus;                     // 1 while a status line is shown
    int spareRows;
    int spareCols;
    uint32_t featureMask;
    int firstCol;
    int lastCol;
    int savedCols;
    int col132Mode;
    int col132Request;               // the last mode asked of TESetColumns
    // line attributes
    uint8_t lineAttr[TE_MAX_ROWS];
    // window side
    int maxCols;
    int maxRows;
    int marginLeft;
    int marginRight;
    int marginTop;
    int marginBottom;
    int pixelWidth;
    int pixelHeight;
    int drawHeight;
    int fontFollowsSize;
    int inFit;                       // a refit is resizing the grid
    int statusState;
    int statusSavedRow;
    int statusSavedCol;
    uint32_t currentBg;
    VID vid;
    TESelection sel;
    TESettings settings;
    // code page
    int dbcsKind;
    int reverseScreen;
    uint32_t palette[16];            // 0x00bbggrr
    // input path
    Utf8Decoder *utf8;               // made by Utf8DecoderReset (new); freed with the record
    int inInput;                     // a byte is being processed
    uint8_t *echoQueue;              // bytes echoed while a byte is processed (malloc'd)
    int echoHead;
    int echoCount;
    int echoCap;
    char keyBuf3[4];                 // generic three-byte key strings
    char keyBuf1[2];                 // generic one-byte key strings
    char keyString[128];             // a family's built key string
    VtFamilyState vt;                // the VT/ANSI family's own fields
    // session (not owned)
    void *sessionView;
    void *session;
    TESessionOps ops;
};

// A family's own state, made on first use and freed with the record or when
// another family takes over. `init` runs once on the new state. Out of memory
// gives a shared static state, so a caller never sees null.
template <class T>
void TEFamilyFree(CharTE *te)
{
    delete static_cast<T *>(te->familyData);
    te->familyData = nullptr;
    te->familyFree = nullptr;
}

template <class T>
T *TEFamilyState(CharTE *te, void (*init)(CharTE *) = nullptr)
{
    if (te->familyData && te->familyFree == TEFamilyFree<T>)
        return static_cast<T *>(te->familyData);
    if (te->familyFree)
        te->familyFree(te);
    T *state = new (std::nothrow) T{};
    if (!state) {
        static T fallback;
        return &fallback;
    }
    te->familyData = state;
    te->familyFree = TEFamilyFree<T>;
    if (init)
        init(te);
    return state;
}

// ---- Record, cells, scroll-back and resize ----
CharTE *TECreate(CharTE *te, const char *codePagePath, void *view);
void TEDestroy(CharTE *te);
TECell TEGetCell(CharTE *te, int col, int row);              // outside: an empty cell
TECell TEGetCellUnchecked(CharTE *te, int col, int row);     // internal loops only
TECell *TEGetRow(CharTE *te, int row);                       // null outside the screen
TECell TEGetCellAt(CharTE *te, int col, int row, int offset);
void TEPutCell(CharTE *te, int col, int row, uint32_t w0, uint32_t w1);
// Writes n cells (w0 | byte, w1) from (col, row) along the row and grows the
// dirty rectangle once; returns how many fit (0 outside the screen).
int TEPutByteRun(CharTE *te, int col, int row, const uint8_t *bytes, int n, uint32_t w0, uint32_t w1);
void TESetRow(CharTE *te, int row, TECell *cells);
void TEResetDirty(CharTE *te);
void TESetDirty(CharTE *te, int top, int left, int bottom, int right);
void TEMarkDirty(CharTE *te, int left, int top, int right, int bottom);   // grows the rectangle
void TEFillCells(CharTE *te, uint32_t w0, uint32_t w1);
TECell TEBlankAttr(CharTE *te);
TECell TEDefaultColors(CharTE *te);
TECell TEClassColors(CharTE *te, uint32_t word);
void TEClearScreen(CharTE *te);
int TECellGlyph(CharTE *te, uint32_t w0, uint32_t w1);
int TEGetCellChar(CharTE *te, int col, int row);
int TESetInCodePage(CharTE *te, const char *path, const char *table);
int TESetOutCodePage(CharTE *te, const char *path, const char *table);
int TESetKeyCodePage(CharTE *te, const char *path, const char *table);
int TESetDecSpecialGraphics(CharTE *te, const char *path, const char *table);
int TESetDecMultinational(CharTE *te, const char *path, const char *table);
int TESetVT100Graphics(CharTE *te, const char *path, const char *table);
int TEAllocScrollback(CharTE *te, int lines);
void TEFreeScrollback(CharTE *te);
void TEScrollbackView(CharTE *te, int offset);
void TEScrollbackLineUp(CharTE *te, int n);
void TEScrollbackLineDown(CharTE *te, int n);
void TEScrollbackLive(CharTE *te);
void TEMoveRows(CharTE *te, int from, int to);
void TEResizeScreen(CharTE *te, int rows, int cols, int force, int reflow);
void TEResize(CharTE *te, int rows, int cols, int force);
int TEReplaceString(char **slot, const char *text);
bool TEDbcsLead(CharTE *te, int byte, int use);

// ---- Shared screen operations ----
void TEPutChar(CharTE *te, int byte);
void TECursorGoto(CharTE *te, int row, int col);
void TEUpdateCursor(CharTE *te);
void TEBell(CharTE *te);
void TETabBack(CharTE *te);
void TESetTab(CharTE *te);
void TEEraseEOL(CharTE *te, int row, int col);
void TEEraseLineFrom(CharTE *te, int row, int col, int clear);
void TEEraseBOL(CharTE *te, int row, int col);
void TEEraseBOLAttr(CharTE *te, int row, int col, int clear);
void TEEraseEOS(CharTE *te, int row, int col);
void TEEraseChars(CharTE *te, int row, int col, int count);
void TEInsertChar(CharTE *te, uint32_t w0, uint32_t w1, int advance);
void TEDeleteChars(CharTE *te, int count);
void TEInsertRow(CharTE *te, int row);
void TEDeleteRow(CharTE *te, int row, int repaint);
void TEInsertLine(CharTE *te, int row);
void TEDeleteLine(CharTE *te, int row);
void TEScrollRegion(CharTE *te, int from, int to, int firstCol, int lastCol);
void TEIndex(CharTE *te, int flag);
void TENewLine(CharTE *te);
void TEReverseIndex(CharTE *te);
void vtInsertLines(CharTE *te, int count);
void vtDeleteLines(CharTE *te, int count);
void TESelectPage(CharTE *te, int page, int repaint);
void TENextPage(CharTE *te);
void TEPrevPage(CharTE *te);
void TESetProgString(CharTE *te, int index, const char *text);
void TEFreeProgStrings(CharTE *te);
void TEProgStringParse(CharTE *te, int byte);
void TESetColumns(CharTE *te, int mode);
void TESetRows(CharTE *te, int rows);
void TESetGridSize(CharTE *te, int rows, int cols);
void TESetLineSize(CharTE *te, int row);
void TEFillScreen(CharTE *te, int ch);
void TERedrawLine(CharTE *te, const TECell *cells, int from, int to);
void TECopyClasses(TEAttrClass *to, const TEAttrClass *from);
void TEResetClasses(CharTE *te);
void TEPrintLine(CharTE *te, int row);
int TEPrintScreen(CharTE *te);
void vtSaveCursor(CharTE *te);
void vtRestoreCursor(CharTE *te);
int TELineWidth(CharTE *te);
// Finds the nearest cell from the cursor cell itself, wrapping over the
// screen rows (status line excluded), at most rows x columns cells:
// direction 1 forward and 0 backward to an unprotected cell (moved to with
// TECursorGoto), 2 forward to a protected cell. When there is none the
// cursor goes home and 0 is returned.
int TESkipProtected(CharTE *te, int direction);

// ---- Block transmission (the Wyse, ADM and PC-term families) ----
// Engine codes of the marks a block send honours.
enum : int {
    TE_CODE_START_MARK = 0x12f,   // sends STX; a whole-page send starts after it
    TE_CODE_END_MARK = 0x130,     // ends the transmission, the cursor goes there
};
// Protect mask: TE_CELL_PROTECTED sends unprotected cells only, 0 every cell
// (protection changes shown as ESC ( and ESC )); both only in protect mode.
// `unused` is passed on and never tested. `prevProtected` carries the
// protection of the last cell looked at across rows (start with 0).
// Returns 1 when an end mark stopped the transmission.
int TESendRow(CharTE *te, int row, int first, int last, uint32_t protectMask, uint32_t unused,
              int *prevProtected, int stop);
// The page from (0, 0), or after the last start mark before the cursor when
// `whole` and the cursor is not home; to the last row (whole) or to the
// cursor. US after every full row, then the end-of-block character; with
// `whole` the cursor then goes home unless an end mark stopped it.
void TESendPage(CharTE *te, uint32_t protectMask, uint32_t unused, int whole);
// Kind 0: rows 0 to the cursor, US after full rows, end-of-block character;
// 1: the cursor row from column 0 to the cursor, CR; 2: TESendPage whole.
// Outside protect mode the cursor then goes to column 0 of the next line.
void TESendLineOrPage(CharTE *te, int kind, uint32_t protectMask, uint32_t unused);

// ---- Window side ----
void TEInitWindow(CharTE *te, void *view);
void TEOnSize(CharTE *te, uint32_t pixelSize);               // width low, height high half; 0 = last
void TEFitWindow(CharTE *te, int height, int width);
int TEMaxColumns();
void TESetMaxSize(CharTE *te, int rows, int cols, int status);
void TEStatusLine(CharTE *te, int code, int column);
void TEBeginEmulation(CharTE *te, int type);
void TEHardReset(CharTE *te, int type);
int TEAllocScreen(CharTE *te);
int TEAllocPages(CharTE *te, int count);
void TEPushScrollback(CharTE *te, int row);
void TESaveAttrState(CharTE *te, TEAttrState *store);
void TERestoreAttrState(CharTE *te, const TEAttrState *store);
void TELoadPalette(CharTE *te);
void TEDrawCell(CharTE *te, uint32_t w0, uint32_t w1);
void TERepaint(CharTE *te);
void TERedrawRange(CharTE *te, int top, int left, int bottom, int right, int erase, int flags);
void TEEraseAreaEOL(CharTE *te, int row, int col);
void TEEraseAreaEOS(CharTE *te, int row, int col);
void TEFillBackground(CharTE *te);
void TEScrollAreaUp(CharTE *te, int top, int bottom);
void TEScrollAreaDown(CharTE *te, int top, int bottom);
void TETakeBackground(CharTE *te);
void TESetAttr(CharTE *te, uint32_t w0, uint32_t w1);
// One entry (0-16) of the colour settings: stores fg and bg (1-16; other
// values unset) and gives the entry's class its colours, current and default.
void TESetClassColors(CharTE *te, int entry, int fg, int bg);

// ---- Video side ----
struct TECellPos {
    int col;
    int row;
};
TECellPos TEPixelToCell(CharTE *te, int x, int y);
void TEStartSelection(CharTE *te, int x, int y, int extend);
void TEEndSelection(CharTE *te, int x, int y);
void TEClearSelection(CharTE *te);
void vidInvertSelection(CharTE *te);
void vidPutChar(CharTE *te, uint32_t w0, uint32_t w1);
void vidFlushRun(CharTE *te);
void vidDrawText(CharTE *te);
void vidDrawRun(CharTE *te);
void vidDrawGlyphs(CharTE *te);
int vidUnicodeTextOut(CharTE *te, const uint16_t *text, int length);
void vidSetCaretShape(CharTE *te, int shape);
void vidPlaceCaret(CharTE *te);
void vidHideCaret(CharTE *te);
void vidBell(CharTE *te);
int vidLoadFont(CharTE *te, const char *face, const char *codePagePath, const char *glyphFile, int slot,
                int size, int charSet);
void vidFreeFont(CharTE *te, int slot);
void *vidDetermineFont(CharTE *te, int slot);
void vidSetFontSize(CharTE *te, int width, int height);
int vidGlyphFont(CharTE *te, uint32_t w0, uint32_t w1);
void vidSetLineFont(CharTE *te, int lineAttr);
void vidSetTextColors(CharTE *te, uint32_t w0, uint32_t w1);
void vidSelectColors(CharTE *te, uint32_t w0, uint32_t w1);
void vidTraceLogFont(const char *name, const void *font);
void vidSetBlink(CharTE *te, int on);
void vidBlinkPhase(CharTE *te);
void vidMoveCursor(CharTE *te, int row, int col);
void vidSetCellSize(CharTE *te, int width, int height);      // width and height of at least 1
