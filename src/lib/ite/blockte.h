// Block-mode screen record shared by the 3270 engine and the 5250 control:
// the 3270 presentation space and its state, and the display model (cells,
// run lists, cursor, colours, selection) that the browser side reads.
#pragma once
#include <cstddef>
#include <cstdint>

struct App;

// Colours are 0x00BBGGRR.
typedef uint32_t BlockRgb;

enum : int {
    BLOCK_BUFFER_COLUMNS = 160,
    BLOCK_PS_SIZE = 10560,        // largest presentation space
    BLOCK_PS_ROWS = 68,           // changed-row marks
    BLOCK_RGB_MAP_SIZE = 19,
    BLOCK_PALETTE_SIZE = 13,
    BLOCK_REPLY_SIZE = 2048,
    BLOCK_NETWORK_SIZE = 2048,
    BLOCK_TYPEAHEAD_SLOTS = 201,
    BLOCK_KEY_QUEUE_SIZE = 100,
    BLOCK_LINE_BUFFER_SIZE = 140,
    BLOCK_TERMINAL_TYPE_SIZE = 128,
    BLOCK_STATUS_TEXT_SIZE = 128,
};

// Attribute byte of a display cell.
enum : uint8_t {
    DCA_UNDERLINE = 0x01,
    DCA_BOLD = 0x02,
    DCA_BLINK = 0x04,
    DCA_REVERSE = 0x08,
    DCA_GRAPHIC = 0x20,
    DCA_ATTR_MASK = 0x7F,
    DCA_RUN_START = 0x80,
};

// DisplayRun flags.
enum : uint32_t {
    DRF_FONT_REF = 0x0001,
    DRF_ATTR_MASK = 0x00FE,
    DRF_OWNER_DRAWN = 0x0100,
    DRF_OWNER_KIND = 0x0F00,
    DRF_COLOR = 0x1000,
};

// One cell of the display model; the record stores the two parts in
// parallel buffers (cellText, cellAttr), this is the value of one cell.
struct DisplayCell {
    uint16_t character;  // 0x20 when cleared
    uint8_t attribute;   // DCA_* bits; bit 7: a run starts here
};

struct BlockFontSet;

// One node of a display row's run list, in start-column order.
struct DisplayRun {
    int16_t startColumn;
    uint32_t flags;           // DRF_*; bits 1-7 the template's attribute bits
    BlockFontSet *font;       // the record's default font when not owned
    uint32_t ownerLength;     // columns of an owner-drawn run
    uint32_t colorLength;     // columns of a colour run
    BlockRgb foreground;
    BlockRgb background;
    DisplayRun *next;
};

struct DisplayRunList {
    DisplayRun *head;
    DisplayRun *tail;
};

// Requested logical font (painting side).
struct BlockFontDesc {
    char face[64];           // "lucon" until a font is chosen
    int size;                // points
    int width;               // 0: any
    int height;
    int weight;
    int italic;
    int underline;
    int charset;
};

// A set of eight fonts of one face, height and width (index italic +
// 2 * underline + 4 * bold), reference counted by the runs that use it.
struct BlockFontSet {
    char face[64];
    int height;
    int width;
    void *fonts[8];
    int charWidth[8];
    int charHeight[8];
    int cellWidth;           // largest width of the eight
    int refCount;
    BlockFontSet *next;
};

// Callbacks of the engine into its session; the session installs one.
struct BlockHostCallbacks {
    virtual ~BlockHostCallbacks() = default;
    // Bytes of a reply to the host (the engine puts the TN3270E header in
    // front of a reply's first piece when the host uses one); the session
    // doubles 0xFF and, when complete, sends the end-of-record mark after
    // them. Nothing is sent while the connection is down.
    virtual void SendToHost(const uint8_t *bytes, size_t count, bool complete) = 0;
    // Telnet command to the host at once (IAC BRK for attention).
    virtual void SendTelnetCommand(uint8_t command) = 0;
    // Status-line text for the browsers' title (message type 7).
    virtual void SetTitle(const char *text) = 0;
    // File name of the code-page tables.
    virtual const char *CodePageFileName() = 0;
    virtual void Beep() = 0;
};

struct BlockTE {
    // binding
    void *window;                    // placeholder, never a real window
    App *session;                    // borrowed
    BlockHostCallbacks *host;        // borrowed; null: nothing is sent
    int is5250;                      // colours looked up through RgbMap
    int scrollBarWidth, scrollBarHeight;
    int initialised;

    // selection
    uint8_t selectionShown;
    int selLeft, selTop, selRight, selBottom;   // pixels, snapped to cells
    int anchorX, anchorY;
    int currentX, currentY;
    uint8_t defaultAttr;             // written into cleared cells
    uint8_t currentAttr;             // bits 0-6 written with text
    DisplayRun runTemplate;          // copied for every new run

    // fonts
    BlockFontDesc fontDesc;
    const int *fontSizeTable;        // rows of 22 ints (optional)
    void (*fontCallbacks[4])(BlockTE *);
    char textFace[64];               // "Lucida Console"
    char aplFace[64];                // "Apl385"
    char fallbackFace[64];           // "DroidSansFallback"
    void *textFont, *aplFont, *fallbackFont;
    BlockFontSet *fontSets;
    BlockFontSet *defaultFont;

    // cursor
    int cursorColumn, cursorRow;     // row counted from the bottom line
    int scrollBarPolicy;
    int caretEnabled, caretShown, caretInsertShape, caretShapePending;
    int caretTracking;
    int selecting;
    int windowFlags;                 // BLOCK_WF_UPDATES

    // geometry
    int cellWidth, cellHeight;
    int fontHeight, fontExternalLeading, underlineHeight;
    void *underlinePen, *underlinePen2;
    int penWidth, penSelected;
    void *currentFontObject;
    int maxColumn, maxRow;           // largest column and row that fit

    // colours
    int colorMode;                   // 1 own colours, 0 system colours
    BlockRgb foreground, background, statusBackground, statusText;
    int statusAttribute;             // 103 by default
    BlockRgb currentTextColor, currentBackColor;
    void *brush, *textPen, *backPen;
    int paintingEnabled, pendingWrap;
    int leftMargin, topMargin;
    int controlProcessing;           // BEL BS TAB LF CR acted on
    int shiftedOut;                  // after 0x0E: characters come in pairs
    uint16_t dbcsStartChar, dbcsEndChar, blankChar;
    int statusHeight, rightInset;
    int hold;                        // building runs: no repaint
    int windowWidth, windowHeight;
    void *cursors[2];

    // paint context (painting side)
    void *paintDC;
    int paintDCUses;
    void *savedDC;
    void *offscreenDC;
    void *offscreenBitmap;
    char statusText2[BLOCK_STATUS_TEXT_SIZE];
    int rulerX, rulerY;

    // size
    int columns, rows;               // visible display size
    int bufferColumns;               // always 160
    int bufferRows;                  // rows + history
    int lastColumnIndex, lastRowIndex;

    // buffers (row r starts at r * 160)
    uint16_t *cellText;
    uint8_t *cellAttr;
    DisplayRunList *runLists;        // one per buffer row
    int historyRows;
    int scrollLeft, scrollTop, scrollRight, scrollBottom;  // rows bottom-up
    int defScrollLeft, defScrollTop, defScrollRight, defScrollBottom;
    int scrollBarShown[2], scrollRange[2], scrollPos[2];
    int crFeedsLine, autowrap, lfReturns;
    int visFirstColumn, visTopRow, visLastColumn, visBottomRow;
    int visLastColumnIndex, visLastRowIndex, visColumnsM1, visRowsM1;
    int scrollBatch;

    // 3270 display
    int backspaceErases;
    int rows3270, columns3270;
    char StatusText[BLOCK_STATUS_TEXT_SIZE];
    BlockRgb fgTable[BLOCK_PALETTE_SIZE];
    BlockRgb bgTable[BLOCK_PALETTE_SIZE];
    BlockRgb RgbMap[BLOCK_RGB_MAP_SIZE];

    // 3270 model
    int started;
    int ModelIndex;                  // configured model 1-4
    int TE3270EnExAtt;               // terminal type gets "-E"
    int currentModel;
    int underlineFields;
    int altRows, altColumns;
    int screenSize;                  // rows x columns in force

    // 3270 output to the display
    int caretOn3270;
    int intensified;
    char lineBuffer[BLOCK_LINE_BUFFER_SIZE];
    int lineLength;
    int paintHoldDepth;
    int pendingKind, pendingRow, pendingColumn, pendingFlag;
    int highlightBits;

    // Yale modes
    int homeRow, marginColumn;
    uint8_t tabStops[BLOCK_BUFFER_COLUMNS];
    int yaleFlags[8];                // [6] is NumericOverride

    // 3270 input
    uint8_t orderTable[256];
    int graphicEscapePending;
    int systemLock, waitIndicator;
    int KeyboardLocked;
    int TypeAheadRing[BLOCK_TYPEAHEAD_SLOTS];
    int typeAheadHead, typeAheadTail;
    int typeAheadDisabled;

    // presentation space
    uint8_t PresentationSpace[BLOCK_PS_SIZE];
    uint8_t FieldFlags[BLOCK_PS_SIZE];
    uint32_t ExtAttributes[BLOCK_PS_SIZE];
    int CursorAddress;
    int bufferAddress;
    int ChangedLow, ChangedHigh;
    int currentAid;
    uint8_t changedRows[BLOCK_PS_ROWS];
    int recordCount;
    uint32_t currentCharAttr;
    int expectingCommand;
    int lastCursorDrawn;
    int screenUpdatesOn, updateHold;

    // keyboard map
    uint8_t keyQueue[BLOCK_KEY_QUEUE_SIZE];
    uint8_t *keyQueueRead, *keyQueueWrite;
    int inSequence, awaitTerminator;
    int specialRingBell;

    // record assembly
    uint8_t *recordBuffer;
    int recordCapacity, recordFill, recordParsed;
    int connected;
    int terminalTypeSet;
    int recordOverflow;              // dropping bytes up to the next end of record

    // ReplyBuffer
    uint8_t ReplyBuffer[BLOCK_REPLY_SIZE];
    uint8_t *replyWrite, *replyRead;
    int aidPending;
    uint8_t *replySpill;             // a reply longer than ReplyBuffer
    int replySpillFill, replySpillCap;
    int replyAbandoned;              // a byte was lost: nothing of it is sent
    int replyPieces;                 // pieces of the current reply sent
    int lampState[2];
    int insertMode;
    int endOfRecord;                 // set by the session

    // NetworkWindow
    uint8_t NetworkWindow[BLOCK_NETWORK_SIZE];
    uint8_t *networkFill;
    int networkFull;

    // word movement and the rest
    int fieldBoundary, cachedProtection;
    int ordersSeen;
    int displayColumns, displayRows, displayLastColumn, displayLastRow;
    int errorReported;
    char TerminalType[BLOCK_TERMINAL_TYPE_SIZE];
    int spaceRow;
    struct KeymapNode *KeymapTrie;
    struct KeymapNode *trieNode;
    int tn3270eHeaderSeen;
    int RegionLow, RegionHigh;       // changed since the browser's last screen
};

enum : int {
    BLOCK_WF_UPDATES = 0x02,
};

// NumericOverride lives in the seventh Yale mode flag.
inline int &NumericOverride(BlockTE *lpte) { return lpte->yaleFlags[6]; }

// The display row of a 3270 buffer position.
inline int BlockDisplayRow(const BlockTE *lpte, int pos) {
    return lpte->rows - 1 - pos / lpte->columns;
}

// Copies the built-in 19-entry colour map.
void InitRgbMap(BlockTE *lpte);
// Index of the first map entry equal to rgb, -1 when none.
int RgbMapIndex(const BlockTE *lpte, BlockRgb rgb);
// Puts a custom colour into a map slot the browser can decode: an equal
// entry when there is one, else the first spare entry (16-18), else the
// nearest entry. Returns the index.
int RgbMapAddCustom(BlockTE *lpte, BlockRgb rgb);
// The entry 0-15 a browser shows a colour as: the first of the map's
// entries 0-15 equal to it, else the nearest colour of the standard palette
// (the browser's own). Never -1, always fits a 4-bit colour field.
int RgbMapBrowserIndex(const BlockTE *lpte, BlockRgb rgb);

// Palette of the 3270 engine, index 0-12.
BlockRgb BlockPaletteForeground(const BlockTE *lpte, int index);
BlockRgb BlockPaletteBackground(const BlockTE *lpte, int index);

// A zeroed record (the caller deletes it with DeleteBlockTE).
BlockTE *NewBlockTE();
void DeleteBlockTE(BlockTE *lpte);

// The session's create step of the 3270 record.
BlockTE *CreateBlockTE3270(App *session, BlockHostCallbacks *host);
