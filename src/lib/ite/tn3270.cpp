/*
 * Collects host bytes into whole 3270 records, runs each record's command and orders against a
 * screen buffer, and draws the changed part. AssembleRecord gathers chunks until the end-of-record
 * flag, then DataFromNetwork picks the command and ParseOrders applies the orders at
 * bufferAddress. Three parallel arrays hold character code, flags and extended attribute for each
 * position, and a field attribute governs the positions after it, wrapping at the end. Changes
 * widen a range that FastScreen draws and then empties. Paint holds nest around this work, so
 * updates resume only when the outermost one ends.
 */
#include "lib/ite/tn3270.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/trace.h"
#include "lib/ite/block_display.h"
#include "lib/ite/block_paint.h"
#include "lib/ite/tn3270_kbd.h"
#include "lib/ite/tn3270_sf.h"
#include "lib/ite/tn3270_tables.h"

namespace {

// Indexes 0 to 3 serve fields without their own colour, 4 is the default, and 5 to 12 are reached
// through ColorCodeToPalette. Host colour 0xF1, blue in the 3270 data stream, becomes code 2,
// index 5 and the value 0xFF0000, so blue is in the high byte and red in the low one.
const BlockRgb kForegrounds[BLOCK_PALETTE_SIZE] = {
    0xFFFFFF, 0xFFFF00, 0x00FF00, 0x00FFFF, 0xFFFF00, 0xFF0000, 0x0000FF,
    0xFF00FF, 0x00FF00, 0xFFFF00, 0x00FFFF, 0x808080, 0xFFFFFF,
};

// Smallest step by which AssembleRecord enlarges the record buffer, so many small chunks do not
// each cause a realloc.
const int kRecordGrowth = 8192;

// The buffer is a ring: on a screen of 1920 positions, 1919 is followed by 0.
inline int NextPos(const BlockTE *lpte, int pos) { return pos + 1 >= lpte->screenSize ? 0 : pos + 1; }

inline bool IsFieldAttr(const BlockTE *lpte, int pos) { return lpte->FieldFlags[pos] & FF_FIELD_ATTR; }

inline int ExtFg(uint32_t ext) { return int((ext & EXT_FG_MASK) >> EXT_FG_SHIFT); }
inline int ExtBg(uint32_t ext) { return int(ext & EXT_BG_MASK); }
inline int ExtHl(uint32_t ext) { return int((ext & EXT_HL_MASK) >> EXT_HL_SHIFT); }
// The three With helpers replace one four-bit code and keep the rest of the extended attribute.
// Bits of the code above the low four are cut off.
inline uint32_t WithFg(uint32_t ext, int code) { return (ext & ~uint32_t(EXT_FG_MASK)) | (uint32_t(code & 0xF) << EXT_FG_SHIFT); }
inline uint32_t WithBg(uint32_t ext, int code) { return (ext & ~uint32_t(EXT_BG_MASK)) | uint32_t(code & 0xF); }
inline uint32_t WithHl(uint32_t ext, int code) { return (ext & ~uint32_t(EXT_HL_MASK)) | (uint32_t(code & 0xF) << EXT_HL_SHIFT); }

// A default or unknown code gives 0, which PositionLook takes as having no highlight of its own.
int HighlightBits(int code) {
    switch (code) {
    case HL_GRAPHIC: return DCA_GRAPHIC;
    case HL_REVERSE: return DCA_REVERSE;
    case HL_UNDERSCORE: return DCA_UNDERLINE;
    case HL_BLINK: return DCA_BLINK;
    default: return 0;
    }
}

void AttrText(uint8_t attr, char *out, size_t size) {
    uint8_t a = attr & 0x3F;
    if (a == 0) {
        snprintf(out, size, "DISPLAY, NO SELECT");
        return;
    }
    snprintf(out, size, "%s%s%s%s%s", (a & FA_PROTECTED) ? "PROTECTED," : "UNPROTECTED,",
             (a & FA_NUMERIC) ? "NUMERIC" : "ALPHA", (a & FA_DISPLAY_MASK) == 0x04 ? ",DISPLAY,SELECT" : "",
             (a & FA_DISPLAY_MASK) == 0x08 ? ",HIGHLIGHT,SELECT" : "", (a & FA_MDT) ? ",MDT" : "");
}

// Stores a field attribute at pos: the field-order part common to SF, SFE and MF.
void PutFieldAttr(BlockTE *lpte, int pos, uint8_t attr) {
    // Only the low six bits of the host's byte count, so 0xE8 contributes 0x28. Nothing is marked
    // as changed here: callers follow up with MarkFieldChanged once the extended attribute is
    // final.
    lpte->PresentationSpace[pos] = uint8_t(FA_BASE | (attr & 0x3F));
    lpte->FieldFlags[pos] = FF_FIELD_ATTR;
}

// Fields open to input are underlined only when the option is on. Protected fields get 0.
int UnderlineFor(const BlockTE *lpte, uint8_t attr) {
    return (!(attr & FA_PROTECTED) && lpte->underlineFields) ? int(HL_UNDERSCORE) : 0;
}

// This only writes the log line. The caller must stop parsing itself by returning PARSE_DROPPED.
void RefuseAddress(BlockTE *lpte, const char *order, uint8_t a, uint8_t b) {
    TracePrintf(TRACE_3270, "Received %s with address %02x %02x outside the screen (%d positions): record dropped\n",
                order, a, b, lpte->screenSize);
}

// Applies the pairs of an SFE order (a new field: the pairs start from
// the defaults) or an MF order (an existing field: only the given types
// change) at pos.
void ApplyFieldPairs(BlockTE *lpte, int pos, const uint8_t *pairs, int count, bool modify) {
    uint32_t ext;
    if (modify) {
        ext = lpte->ExtAttributes[pos];
    } else {
        // A new field starts with attribute bits 0, so it is a valid field even if no 0xC0 pair
        // follows.
        PutFieldAttr(lpte, pos, 0);
        ext = (uint32_t(HL_DEFAULT) << EXT_HL_SHIFT) | (uint32_t(COLOR_DEFAULT) << EXT_FG_SHIFT) | COLOR_DEFAULT;
    }
    // The caller has checked that 2 * count bytes are present. Pairs are applied in order and a
    // later one wins: a 0x41 pair after 0xC0 replaces the underline that 0xC0 may have set.
    for (int i = 0; i < count; i++) {
        uint8_t type = pairs[2 * i], value = pairs[2 * i + 1];
        switch (type) {
        case 0xC0:
            PutFieldAttr(lpte, pos, value);
            if (UnderlineFor(lpte, value)) ext = WithHl(ext, HL_UNDERSCORE);
            break;
        case 0x41: ext = WithHl(ext, HostHighlightCode(value)); break;
        case 0x42: ext = WithFg(ext, HostColorCode(value)); break;
        case 0x45: ext = WithBg(ext, HostColorCode(value)); break;
        case 0xC2:
            if (value == 1) ext = WithHl(ext, HL_UNDERSCORE);
            break;
        // This pair resets the character attribute for data that follows, not the attribute of the
        // field.
        case 0x00: lpte->currentCharAttr = 0; break;
        default: break;
        }
    }
    lpte->ExtAttributes[pos] = ext;
}

void TraceData(BlockTE *lpte, int start, const uint8_t *bytes, int n) {
    if (!TraceEnabled(TRACE_3270)) return;
    // Text of a non-display field stays out of the log.
    bool hidden = (FieldAttrAt(lpte, start) & FA_DISPLAY_MASK) == FA_NON_DISPLAY;
    char line[600];
    int len = snprintf(line, sizeof line, "  Data at %d(%s): ", start, PositionText(lpte, start));
    // Text that does not fit the line buffer is cut off in the log only. The screen buffer already
    // holds the whole run.
    for (int i = 0; i < n && len < int(sizeof line) - 2; i++) {
        uint8_t c = hidden ? '*' : EbcdicToAscii(bytes[i]);
        line[len++] = char(c);
    }
    line[len] = 0;
    TracePrintf(TRACE_3270, "%s\n", line);
}

// Writes codes and extended attributes to the log, 16 positions to a line. The governing attribute
// is carried along from position to position so that hidden text can be starred out.
void DumpBuffers(BlockTE *lpte) {
    if (!TraceEnabled(TRACE_3270_DUMP)) return;
    TracePrintf(TRACE_3270_DUMP, "Host buffer:\n");
    // Position 0 may belong to a field that starts near the end of the buffer, so its attribute is
    // looked up with wrapping before the walk begins.
    uint8_t attr = FieldAttrAt(lpte, 0);
    char line[128];
    for (int row = 0; row < lpte->screenSize; row += 16) {
        int len = snprintf(line, sizeof line, "%.4X: ", row);
        char printable[17];
        int n = std::min(16, lpte->screenSize - row);
        for (int i = 0; i < n; i++) {
            int pos = row + i;
            uint8_t code = lpte->PresentationSpace[pos];
            if (IsFieldAttr(lpte, pos)) attr = code;
            // Field attributes and nulls are printed even in a hidden field, since they reveal no
            // text.
            bool hidden = !IsFieldAttr(lpte, pos) && (attr & FA_DISPLAY_MASK) == FA_NON_DISPLAY && code != 0;
            if (hidden) {
                len += snprintf(line + len, sizeof line - len, "** ");
                printable[i] = '*';
            } else {
                len += snprintf(line + len, sizeof line - len, "%.2X ", code);
                uint8_t c = code < 0xC0 ? DisplayToAscii(code) : '.';
                printable[i] = (c < 0x20 || c >= 0x7F) ? '.' : char(c);
            }
        }
        printable[n] = 0;
        TracePrintf(TRACE_3270_DUMP, "%s %s\n", line, printable);
    }
    TracePrintf(TRACE_3270_DUMP, "---------\n");
    TracePrintf(TRACE_3270_DUMP, "Attr buffer:\n");
    for (int row = 0; row < lpte->screenSize; row += 16) {
        int len = 0;
        int n = std::min(16, lpte->screenSize - row);
        for (int i = 0; i < n; i++) len += snprintf(line + len, sizeof line - len, "%.4X ", lpte->ExtAttributes[row + i]);
        TracePrintf(TRACE_3270_DUMP, "%s\n", line);
    }
}

// Look of one position as the redraw shows it.
struct Look {
    BlockRgb fg, bg;
    uint8_t attr;
    bool operator==(const Look &o) const { return fg == o.fg && bg == o.bg && attr == o.attr; }
};

// Worked out once for each field attribute and then used for the positions it governs, so
// DrawRange need not search backwards for every character.
struct FieldState {
    bool formatted;
    uint8_t attr;       // governing field attribute
    uint32_t ext;       // its extended attribute
    int basicIndex;
    bool bold;
    bool nonDisplay;
    int highlight;      // attribute bits of the field's highlight
};

// When formatted is true, attrPos must hold a field attribute. An unformatted screen gets the
// default index 4 and no bold, hiding or highlight.
FieldState FieldStateFor(const BlockTE *lpte, int attrPos, bool formatted) {
    FieldState f{};
    f.formatted = formatted;
    if (!formatted) {
        f.basicIndex = 4;
        return f;
    }
    f.attr = lpte->PresentationSpace[attrPos];
    f.ext = lpte->ExtAttributes[attrPos];
    bool prot = f.attr & FA_PROTECTED;
    bool intens = (f.attr & FA_DISPLAY_MASK) == FA_INTENSIFIED;
    // Gives 0 for protected intensified, 1 for protected, 2 for unprotected intensified and 3 for
    // unprotected. These are the first four entries of the colour tables.
    int kind = prot ? (intens ? 0 : 1) : (intens ? 2 : 3);
    f.bold = intens;
    f.nonDisplay = (f.attr & FA_DISPLAY_MASK) == FA_NON_DISPLAY;
    int extIndex = ColorCodeToPalette(ExtFg(f.ext));
    // An extended colour wins over the field kind unless it maps to 4, the default. A protected
    // field of normal intensity with colour code 3 uses index 6 instead of 1.
    f.basicIndex = (f.ext && extIndex != 4) ? extIndex : kind;
    f.highlight = f.ext ? HighlightBits(ExtHl(f.ext)) : 0;
    return f;
}

Look PositionLook(const BlockTE *lpte, const FieldState &f, uint32_t own) {
    Look look{};
    uint8_t bits = uint8_t(f.highlight | (f.bold ? DCA_BOLD : 0));
    // Without an attribute of its own the character looks exactly like its field, including the
    // colour derived from the field kind.
    if (own == 0) {
        look.fg = lpte->fgTable[f.basicIndex];
        look.bg = lpte->bgTable[f.basicIndex];
        look.attr = bits;
        return look;
    }
    int fgCode = ExtFg(own);
    // Colours fall back one by one. A character that sets only its foreground takes the background
    // code from its field, and the other way round.
    if (fgCode == 0 || fgCode == COLOR_DEFAULT) fgCode = ExtFg(f.ext);
    int bgCode = ExtBg(own);
    if (bgCode == 0 || bgCode == COLOR_DEFAULT) bgCode = ExtBg(f.ext);
    int fgIndex = ColorCodeToPalette(fgCode);
    int bgIndex = ColorCodeToPalette(bgCode);
    look.fg = lpte->fgTable[fgIndex];
    // InitColorTables sets the whole background table to 0, so a background colour other than the
    // default has to come from the foreground table.
    look.bg = bgIndex == 4 ? lpte->bgTable[4] : lpte->fgTable[bgIndex];
    int hl = HighlightBits(ExtHl(own));
    // The character's own highlight replaces the field's and is not combined with it. Bold comes
    // from the field in either case.
    look.attr = uint8_t((hl ? hl : f.highlight) | (f.bold ? DCA_BOLD : 0));
    return look;
}

Look AttributeLook(const BlockTE *lpte, const FieldState &f) {
    Look look{lpte->foreground, lpte->background, 0};
    // The attribute position is drawn as a blank in the field's colours. An index above 4 is only
    // set when the extended attribute is nonzero, so the second branch then covers it.
    if (f.basicIndex <= 4) {
        look.fg = lpte->fgTable[f.basicIndex];
        look.bg = lpte->bgTable[f.basicIndex];
    } else if (f.ext) {
        look.fg = lpte->fgTable[ColorCodeToPalette(ExtFg(f.ext))];
        look.bg = lpte->bgTable[ColorCodeToPalette(ExtBg(f.ext))];
    }
    return look;
}

// Collects one row segment of equal look and writes it to the display.
struct Painter {
    BlockTE *lpte;
    uint8_t text[BLOCK_BUFFER_COLUMNS];
    int n = 0;
    int row = 0, column = 0;
    Look look{};

    void Flush() {
        if (n == 0) return;
        // Writing goes through the display cursor, so a flush moves it. FastScreen puts the cursor
        // in its proper place after all drawing.
        lpte->cursorRow = row;
        lpte->cursorColumn = column;
        TN3270_SetAttribute(lpte, look.attr);
        TN3270_WriteText(lpte, text, n, BLOCK_WRITE_NO_REPAINT);
        TN3270_AddColorRun(lpte, row, column, n, look.fg, look.bg);
        n = 0;
    }

    void Put(int r, int c, uint8_t ch, const Look &l) {
        // A run never crosses a row, because a new row number flushes it. This keeps n within one
        // row's width.
        if (n > 0 && (r != row || c != column + n || !(l == look))) Flush();
        if (n == 0) {
            row = r;
            column = c;
            look = l;
        }
        text[n++] = ch;
    }
};

// Draws positions lo to hi, both included. The first position may lie in the middle of a field, so
// the field that governs it is looked up first.
void DrawRange(BlockTE *lpte, int lo, int hi) {
    int size = lpte->screenSize;
    int cols = lpte->columns3270;
    bool formatted = IsFormatted(lpte);
    int attrPos = formatted ? FieldAttrPos(lpte, lo) : 0;
    FieldState field = FieldStateFor(lpte, attrPos, formatted);
    Painter painter{lpte, {}, 0, 0, 0, {}};
    lpte->intensified = field.bold;
    // Display rows count from the bottom and buffer rows from the top. On a 24 by 80 screen,
    // position 85 is display row 22, column 5. The column starts one too low because the loop
    // increments it before use.
    int r = lpte->rows - 1 - lo / cols;
    int c = lo % cols - 1;
    for (int pos = lo; pos <= hi && pos < size; pos++) {
        if (++c == cols) {
            c = 0;
            r--;
        }
        if (IsFieldAttr(lpte, pos)) {
            // From here on the new field governs, so its state replaces the old one before the
            // attribute's own blank is drawn.
            field = FieldStateFor(lpte, pos, true);
            lpte->intensified = field.bold;
            painter.Put(r, c, ' ', AttributeLook(lpte, field));
            continue;
        }
        uint8_t code = lpte->PresentationSpace[pos];
        uint8_t ch;
        // Hidden text does not reach the display: a set blankChar stands in for nonempty positions
        // and a space for the rest.
        if (field.nonDisplay) {
            ch = (code != 0 && lpte->blankChar) ? uint8_t(lpte->blankChar & 0xFF) : ' ';
        } else if (lpte->FieldFlags[pos] & FF_GRAPHIC_ESCAPE) {
            ch = code;
        } else {
            ch = DisplayToAscii(code);
        }
        painter.Put(r, c, ch, PositionLook(lpte, field, lpte->ExtAttributes[pos]));
    }
    painter.Flush();
    TN3270_SetAttribute(lpte, 0);
}

}  // namespace

// Maps the colour byte of an SA, SFE or MF order to the four-bit code kept in the extended
// attribute. Different bytes can share a code, as 0xF0 and 0xF8 do, and an unknown byte means the
// default.
int HostColorCode(uint8_t value) {
    switch (value) {
    case 0xF0: case 0xF8: return 8;
    case 0xF1: return 2;
    case 0xF2: return 3;
    case 0xF3: return 4;
    case 0xF4: return 5;
    case 0xF5: return 6;
    case 0xF6: return 7;
    case 0xF7: case 0xFF: return 9;
    default: return COLOR_DEFAULT;
    }
}

int HostHighlightCode(uint8_t value) {
    switch (value) {
    case 0xF1: return HL_BLINK;
    case 0xF2: return HL_REVERSE;
    case 0xF4: return HL_UNDERSCORE;
    default: return HL_DEFAULT;
    }
}

// The result lies between 4 and 12 for any input, so it can index the colour tables directly. The
// entries below 4 are left to the field kinds.
int ColorCodeToPalette(int code) {
    switch (code) {
    case 1: case 8: return 11;
    case 2: return 5;
    case 3: return 6;
    case 4: return 7;
    case 5: return 8;
    case 6: return 9;
    case 7: return 10;
    case 9: case 10: return 12;
    default: return 4;
    }
}

// Returns the position, or -1 when it is outside the screen. Bit 0x40 in the first byte selects
// six bits from each byte: 0x41 0x50 is 64 + 16 = 80, the start of the second row at 80 columns.
// Otherwise it is a 14-bit number: 0x07 0x7F is 1919.
int DecodeBufferAddress(const BlockTE *lpte, uint8_t a, uint8_t b) {
    int pos = (a & 0x40) ? (((a & 0x3F) << 6) | (b & 0x3F)) : (((a & 0x3F) << 8) | b);
    return pos < lpte->screenSize ? pos : -1;
}

// Gives row and column counted from 1, so position 80 is "2,1" at 80 columns. The text is in a
// static buffer that the next call overwrites, so use one result before asking for another.
const char *PositionText(const BlockTE *lpte, int pos) {
    static char text[32];
    int cols = lpte->columns3270 > 0 ? lpte->columns3270 : 80;
    snprintf(text, sizeof text, "%d,%d", pos / cols + 1, pos % cols + 1);
    return text;
}

void InitColorTables(BlockTE *lpte) {
    memcpy(lpte->fgTable, kForegrounds, sizeof kForegrounds);
    memset(lpte->bgTable, 0, sizeof lpte->bgTable);
}

void ApplyDisplayColors(BlockTE *lpte) {
    TN3270_SetForeground(lpte, lpte->fgTable[4]);
    TN3270_SetBackground(lpte, lpte->bgTable[4]);
    TN3270_SetStatusColor(lpte, lpte->bgTable[4]);
    TN3270_SetStatusTextColor(lpte, lpte->bgTable[4]);
    TN3270_SetStatusAttribute(lpte, 103);
}

// Sets the alternate size from currentModel and returns its number of positions: 2560 for model 2,
// 3440 for 3, 3564 for 4 and 1920 otherwise. The size in use, rows3270 by columns3270, is not
// touched.
int ModelSize(BlockTE *lpte) {
    switch (lpte->currentModel) {
    case 2: lpte->altRows = 32; lpte->altColumns = 80; break;
    case 3: lpte->altRows = 43; lpte->altColumns = 80; break;
    case 4: lpte->altRows = 27; lpte->altColumns = 132; break;
    default: lpte->altRows = 24; lpte->altColumns = 80; break;
    }
    return lpte->altRows * lpte->altColumns;
}

// Numbers from 2 to 4 give the type one higher, so 3 becomes IBM-3278-4, with -E added when
// extended attributes are on. The returned pointer refers to the buffer in lpte.
const char *SetTerminalType(BlockTE *lpte) {
    const char *base;
    switch (lpte->ModelIndex) {
    case 2: base = "IBM-3278-3"; break;
    case 3: base = "IBM-3278-4"; break;
    case 4: base = "IBM-3278-5"; break;
    default: base = "IBM-3278-2"; break;
    }
    snprintf(lpte->TerminalType, sizeof lpte->TerminalType, "%s%s", base, lpte->TE3270EnExAtt ? "-E" : "");
    lpte->terminalTypeSet = 1;
    return lpte->TerminalType;
}

// With recompute 0 the size already in rows3270 and columns3270 is kept, which DataFromNetwork
// uses after choosing the default or alternate size. With recompute set, the model's alternate
// size is taken.
void FitDisplayToModel(BlockTE *lpte, int recompute) {
    if (recompute || lpte->rows3270 <= 0 || lpte->columns3270 <= 0) {
        ModelSize(lpte);
        lpte->rows3270 = lpte->altRows;
        lpte->columns3270 = lpte->altColumns;
    }
    int rows = lpte->rows3270, cols = lpte->columns3270;
    lpte->screenSize = rows * cols;
    // The display is first set to 24 rows, then given a history of the rows beyond 24, then set to
    // its full height. For 43 rows the history is 19.
    BlockSize first{cols, 24};
    TN3270_Resize(lpte, &first);
    TN3270_SetHistory(lpte, rows - 24 > 0 ? rows - 24 : 0);
    BlockSize full{cols, rows};
    TN3270_Resize(lpte, &full);
    lpte->displayColumns = cols;
    lpte->displayRows = rows;
    lpte->displayLastColumn = cols - 1;
    lpte->displayLastRow = rows - 1;
    // The pending change range may stem from a larger screen. It is cut to the new size so that no
    // later step works with positions past the end.
    if (lpte->ChangedLow > lpte->screenSize) lpte->ChangedLow = lpte->screenSize;
    if (lpte->ChangedHigh >= lpte->screenSize) lpte->ChangedHigh = lpte->screenSize - 1;
    // A new size changes every row the browser has.
    lpte->RegionLow = 0;
    lpte->RegionHigh = lpte->screenSize - 1;
}

// Empties the reply and key queues, clears the buffers, puts cursor and buffer address at 0 and
// unlocks the keyboard. It neither resizes nor draws, and it does not mark the cleared positions
// as changed.
void ReinitEngine(BlockTE *lpte) {
    lpte->expectingCommand = 1;
    lpte->replyWrite = lpte->replyRead = lpte->ReplyBuffer;
    lpte->keyQueueRead = lpte->keyQueueWrite = lpte->keyQueue;
    for (int r = 0; r < lpte->rows && lpte->cellText; r++) TN3270_ClearColorRuns(lpte, r, 0, BLOCK_BUFFER_COLUMNS);
    memset(lpte->PresentationSpace, 0, sizeof lpte->PresentationSpace);
    memset(lpte->FieldFlags, 0, sizeof lpte->FieldFlags);
    memset(lpte->ExtAttributes, 0, sizeof lpte->ExtAttributes);
    lpte->homeRow = 0;
    lpte->marginColumn = 0;
    memset(lpte->tabStops, 0, sizeof lpte->tabStops);
    for (int c = 0; c < BLOCK_BUFFER_COLUMNS; c += 8) lpte->tabStops[c] = 1;
    memset(lpte->yaleFlags, 0, sizeof lpte->yaleFlags);
    lpte->CursorAddress = 0;
    lpte->bufferAddress = 0;
    lpte->KeyboardLocked = 0;
    lpte->currentAid = 0;
    lpte->aidPending = 0;
}

// Returns 0 for a model outside 1 to 4 and 1 otherwise. Choosing the current model again changes
// nothing, so the screen contents survive.
int SetModel(BlockTE *lpte, int model) {
    if (model < 1 || model > 4) return 0;
    if (model == lpte->currentModel) return 1;
    // Pending changes are drawn before ReinitEngine clears the buffers they refer to.
    for (int guard = 0; guard < 4 && !FastScreen(lpte); guard++) {
    }
    lpte->currentModel = model;
    lpte->ModelIndex = model;
    ModelSize(lpte);
    ReinitEngine(lpte);
    return 1;
}

void StartScreen(BlockTE *lpte) {
    lpte->started = 1;
    lpte->windowFlags |= BLOCK_WF_UPDATES;
    // Without a valid model the buffers are left as they are.
    if (lpte->currentModel >= 1 && lpte->currentModel <= 4) ReinitEngine(lpte);
    TN3270_CaretOn(lpte);
}

// Holds are counted, so EraseScreen can take one inside DataFromNetwork. Only the change from 0 to
// 1 switches updates off, and every exit path must call EndPaintHold once.
void BeginPaintHold(BlockTE *lpte) {
    if (lpte->paintHoldDepth++ == 0) TN3270_EnableUpdates(lpte, 0);
}

void EndPaintHold(BlockTE *lpte) {
    // A call without a matching BeginPaintHold is ignored, which keeps the count from going
    // negative.
    if (lpte->paintHoldDepth <= 0) return;
    if (--lpte->paintHoldDepth == 0) TN3270_EnableUpdates(lpte, 1);
}

// Widens two ranges: ChangedLow to ChangedHigh, which FastScreen draws and resets, and RegionLow
// to RegionHigh, where a negative value means empty and which FastScreen leaves alone. Only the
// row of pos itself is flagged, not the rows between it and the earlier ends.
void MarkChanged(BlockTE *lpte, int pos) {
    if (pos < 0 || pos >= lpte->screenSize) return;
    if (pos < lpte->ChangedLow) lpte->ChangedLow = pos;
    if (pos > lpte->ChangedHigh) lpte->ChangedHigh = pos;
    int row = pos / lpte->columns3270;
    if (row < BLOCK_PS_ROWS) lpte->changedRows[row] = 1;
    if (lpte->RegionLow < 0 || pos < lpte->RegionLow) lpte->RegionLow = pos;
    if (lpte->RegionHigh < 0 || pos > lpte->RegionHigh) lpte->RegionHigh = pos;
}

void MarkAllChanged(BlockTE *lpte) {
    if (lpte->screenSize <= 0) return;
    // Marking the two ends stretches the range over the whole screen, which FastScreen recognises
    // as a full redraw. The rows in between are then flagged one by one.
    MarkChanged(lpte, 0);
    MarkChanged(lpte, lpte->screenSize - 1);
    int rows = std::min(int(BLOCK_PS_ROWS), lpte->rows3270);
    for (int r = 0; r < rows; r++) lpte->changedRows[r] = 1;
}

// Stores a character with the current character attribute and clears its flags. pos must be on the
// screen, since it is not checked here, and ordinary changes must be marked by the caller.
void StoreBufferCell(BlockTE *lpte, int pos, uint8_t code) {
    // Overwriting a field attribute joins its positions to the field before it, which can change
    // their look far from pos, so the whole screen is marked.
    if (IsFieldAttr(lpte, pos)) {
        lpte->FieldFlags[pos] = 0;
        MarkAllChanged(lpte);
    }
    lpte->ExtAttributes[pos] = lpte->currentCharAttr;
    lpte->PresentationSpace[pos] = code;
    lpte->FieldFlags[pos] = 0;
}

// The checked variant: positions off the screen are ignored, and a cell is marked when its code
// differs or a field attribute is overwritten.
void SetBufferCell(BlockTE *lpte, int pos, uint8_t code) {
    if (pos < 0 || pos >= lpte->screenSize) return;
    if (lpte->PresentationSpace[pos] != code || IsFieldAttr(lpte, pos)) MarkChanged(lpte, pos);
    StoreBufferCell(lpte, pos, code);
}

bool IsFormatted(const BlockTE *lpte) { return FindFieldAttr(lpte, 0) >= 0; }

// Searches forward to the end of the screen without wrapping and returns -1 when there is none.
// From position 0 this tells whether the screen is formatted at all.
int FindFieldAttr(const BlockTE *lpte, int pos) {
    if (pos < 0) pos = 0;
    const uint8_t *flags = lpte->FieldFlags;
    for (int p = pos; p < lpte->screenSize; p++)
        if (flags[p] & FF_FIELD_ATTR) return p;
    return -1;
}

// Searches backwards from pos, pos included, and wraps from 0 to the end. An attribute at 1900
// governs position 5 if none lies at 0 to 5. The result 0 can also mean that nothing was found, so
// callers must check that the position holds an attribute.
int FieldAttrPos(const BlockTE *lpte, int pos) {
    int size = lpte->screenSize;
    if (size <= 0 || pos < 0 || pos >= size) return 0;
    for (int i = 0, p = pos; i < size; i++) {
        if (IsFieldAttr(lpte, p)) return p;
        p = p == 0 ? size - 1 : p - 1;
    }
    return 0;
}

// On an unformatted screen the result is 0, which reads as unprotected, so IsProtected is false
// everywhere.
uint8_t FieldAttrAt(const BlockTE *lpte, int pos) {
    int p = FieldAttrPos(lpte, pos);
    return IsFieldAttr(lpte, p) ? lpte->PresentationSpace[p] : 0;
}

bool IsProtected(const BlockTE *lpte, int pos) { return FieldAttrAt(lpte, pos) & FA_PROTECTED; }

// The search starts after pos and wraps. With a single field on the screen it comes back to pos
// itself, and without fields it returns 0.
int NextFieldPos(const BlockTE *lpte, int pos) {
    int size = lpte->screenSize;
    if (size <= 0) return 0;
    for (int i = 0, p = pos; i < size; i++) {
        p = p + 1 >= size ? 0 : p + 1;
        if (IsFieldAttr(lpte, p)) return p;
    }
    return 0;
}

void EraseScreen(BlockTE *lpte) {
    BeginPaintHold(lpte);
    memset(lpte->PresentationSpace, 0, sizeof lpte->PresentationSpace);
    memset(lpte->FieldFlags, 0, sizeof lpte->FieldFlags);
    memset(lpte->ExtAttributes, 0, sizeof lpte->ExtAttributes);
    lpte->currentCharAttr = 0;
    lpte->bufferAddress = 0;
    lpte->CursorAddress = 0;
    MarkAllChanged(lpte);
    for (int r = 0; r < lpte->rows && lpte->cellText; r++) TN3270_ClearColorRuns(lpte, r, 0, BLOCK_BUFFER_COLUMNS);
    EndPaintHold(lpte);
}

// Clears display and buffer and draws at once, still at the old size. DataFromNetwork calls it
// before it changes rows and columns, while the positions still match the display.
void ResetScreen(BlockTE *lpte) {
    TN3270_ClearScreen(lpte);
    EraseScreen(lpte);
    MarkAllChanged(lpte);
    FastScreen(lpte);
}

void RefreshScreen(BlockTE *lpte) { FastScreen(lpte); }

// While the keyboard is locked the cursor is shown in the last position, whatever the host's
// cursor address is.
static int CursorToShow(const BlockTE *lpte) {
    return lpte->KeyboardLocked ? lpte->screenSize - 1 : lpte->CursorAddress;
}

// Returns 0 when drawing is off or held, and the changes then stay pending. A moved cursor is
// reason enough to draw, even if no cell has changed.
int UpdateScreen(BlockTE *lpte) {
    if (!lpte->screenUpdatesOn || lpte->updateHold) return 0;
    if (lpte->ChangedHigh >= 0 || CursorToShow(lpte) != lpte->lastCursorDrawn) return FastScreen(lpte);
    return 1;
}

void ScreenSync(BlockTE *lpte) {
    if (!lpte->screenUpdatesOn) return;
    // Unlike UpdateScreen this draws in spite of updateHold, and then ends the hold.
    FastScreen(lpte);
    lpte->updateHold = 0;
}

// Draws the pending range, places the cursor and empties the range. It returns 1 on every path.
// Without a screen size or cell text it returns early and the changes stay pending.
int FastScreen(BlockTE *lpte) {
    TracePrintf(TRACE_3270, "%s: lowest = %d highest= %d\n", "FastScreen", lpte->ChangedLow, lpte->ChangedHigh);
    int size = lpte->screenSize;
    if (size <= 0 || !lpte->cellText || lpte->columns3270 <= 0) return 1;
    int lo = lpte->ChangedLow, hi = std::min(lpte->ChangedHigh, size - 1);
    // An empty range has its low end at size and its high end at -1, so this test fails and only
    // the cursor is updated.
    if (hi >= 0 && lo <= hi) {
        if (lo == 0 && hi == size - 1) {
            TN3270_HideCaret(lpte);
            lpte->cursorRow = lpte->rows - 1;
            lpte->cursorColumn = 0;
            DrawRange(lpte, 0, size - 1);
            TN3270_ShowCaret(lpte);
        } else if (lo / lpte->columns3270 < BLOCK_PS_ROWS && lpte->changedRows[lo / lpte->columns3270]) {
            DrawRange(lpte, lo, hi);
        }
    }
    int cursor = CursorToShow(lpte);
    if (cursor < 0 || cursor >= size) cursor = 0;
    lpte->lastCursorDrawn = cursor;
    // The display counts rows from the bottom: cursor position 85 on a 24 by 80 screen goes to
    // column 5, row 22.
    TN3270_SetCursor(lpte, cursor % lpte->columns3270, lpte->rows - 1 - cursor / lpte->columns3270, 0);
    lpte->ChangedLow = size;
    lpte->ChangedHigh = -1;
    memset(lpte->changedRows, 0, sizeof lpte->changedRows);
    return 1;
}

// Draws what is pending and then sets updateHold, so UpdateScreen leaves the screen as it is until
// the next record or a ScreenSync. Without a connection, or with drawing off or already held, only
// the log line is written.
void ExitString(BlockTE *lpte, const char *text, int code) {
    if (lpte->connected && lpte->screenUpdatesOn && !lpte->updateHold) {
        for (int guard = 0; guard < 4 && !FastScreen(lpte); guard++) {
        }
        TN3270_SetCursor(lpte, -1, 0, 0);
        TN3270_ShowCaret(lpte);
        lpte->updateHold = 1;
    }
    TracePrintf(TRACE_3270, "%s: (%d) %s\n", "ExitString", code, text);
}

// Handles the parts of the write control character that must come before the orders. Keyboard
// restore and alarm wait in DataFromNetwork until the orders have been applied.
void ApplyWcc(BlockTE *lpte, uint8_t command, uint8_t wcc) {
    // A plain Write adds to the present screen, so the reset bit does not clear its colours. It
    // takes effect for the erasing commands only.
    if ((wcc & WCC_RESET) && command != CMD_W && command != CMD_W_EBCDIC) {
        for (int r = 0; r < lpte->rows && lpte->cellText; r++) TN3270_ClearColorRuns(lpte, r, 0, BLOCK_BUFFER_COLUMNS);
        ApplyDisplayColors(lpte);
    }
    if (wcc & WCC_RESET_MDT) {
        for (int p = 0; p < lpte->screenSize; p++) {
            // No redraw is marked, because the modified bit has no part in how a field looks.
            if (IsFieldAttr(lpte, p) && (lpte->PresentationSpace[p] & FA_MDT)) lpte->PresentationSpace[p] &= uint8_t(~FA_MDT);
        }
    }
}

namespace {

// A field attribute changed at pos: every position it governs shows
// differently now (colour, intensity, or hidden text), so all are redrawn.
void MarkFieldChanged(BlockTE *lpte, int pos) {
    int size = lpte->screenSize;
    MarkChanged(lpte, pos);
    if (lpte->ChangedLow <= pos && lpte->ChangedHigh == size - 1) return;
    int next = NextFieldPos(lpte, pos);
    // The field ends before the next attribute. If that lies at or before pos, the field wraps:
    // with 1920 positions, pos 1900 and next 40, it covers 1900 to 1919 and 0 to 39. The marks
    // then span the whole screen.
    if (next > pos) {
        MarkChanged(lpte, next - 1);
    } else {
        MarkChanged(lpte, size - 1);
        MarkChanged(lpte, 0);
        if (next > 0) MarkChanged(lpte, next - 1);
    }
    // MarkChanged flags only the rows of the two ends, so the rows between them are flagged here.
    int first = lpte->ChangedLow / lpte->columns3270, last = lpte->ChangedHigh / lpte->columns3270;
    for (int r = first; r <= last && r < BLOCK_PS_ROWS; r++) lpte->changedRows[r] = 1;
}

// Result of parsing the orders and data of one record.
enum ParseEnd { PARSE_DONE, PARSE_DROPPED };

// Each case moves i past its own operands before the loop continues. PARSE_DROPPED gives up the
// rest of the record, but what was applied before it stays in the buffer. bufferAddress must be on
// the screen on entry.
ParseEnd ParseOrders(BlockTE *lpte, const uint8_t *data, int length) {
    int size = lpte->screenSize;
    int i = 0;
    char attrText[96];
    while (i < length) {
        uint8_t b = data[i];
        int left = length - i - 1;  // bytes after the order code
        if (!lpte->orderTable[b]) {
            // A run of data characters.
            int start = lpte->bufferAddress;
            int j = i;
            bool wrapped = false;
            // The run is stored up to the next order byte, and the address wraps at the end of the
            // screen. Translation to display codes happens here, while the log gets the host's own
            // bytes.
            while (j < length && !lpte->orderTable[data[j]]) {
                StoreBufferCell(lpte, lpte->bufferAddress, EbcdicToDisplay(data[j]));
                int next = NextPos(lpte, lpte->bufferAddress);
                if (next == 0) wrapped = true;
                lpte->bufferAddress = next;
                j++;
            }
            MarkChanged(lpte, start);
            MarkChanged(lpte, lpte->bufferAddress);
            if (wrapped) MarkChanged(lpte, size - 1);
            TraceData(lpte, start, data + i, j - i);
            lpte->ordersSeen = 0;
            i = j;
            continue;
        }
        // ordersSeen is 0 only directly after data, so this tells PT what came before it.
        // DataFromNetwork starts each record with 1, so a PT at the very start does not count as
        // following data.
        bool afterData = !lpte->ordersSeen;
        lpte->ordersSeen = 1;
        switch (b) {
        case ORDER_SF: {
            if (left < 1) return PARSE_DROPPED;
            uint8_t attr = data[i + 1];
            int pos = lpte->bufferAddress;
            if (TraceEnabled(TRACE_3270)) {
                AttrText(attr, attrText, sizeof attrText);
                TracePrintf(TRACE_3270, "Received ORDER_SF of %x (%s) at %d(%s)\n", attr, attrText, pos,
                            PositionText(lpte, pos));
            }
            uint8_t stored = uint8_t(FA_BASE | (attr & 0x3F));
            // A host often sends the same attribute again. Nothing is stored or marked then, which
            // avoids redrawing the whole field.
            if (!(IsFieldAttr(lpte, pos) && lpte->PresentationSpace[pos] == stored)) {
                PutFieldAttr(lpte, pos, attr);
                // Colour codes already at the position are kept, while the highlight is set from
                // the new attribute alone.
                uint32_t ext = lpte->ExtAttributes[pos] & (EXT_FG_MASK | EXT_BG_MASK);
                lpte->ExtAttributes[pos] = WithHl(ext, UnderlineFor(lpte, attr));
                MarkFieldChanged(lpte, pos);
            }
            lpte->bufferAddress = NextPos(lpte, pos);
            i += 2;
            break;
        }
        case ORDER_SFE:
        case ORDER_MF: {
            if (left < 1) return PARSE_DROPPED;
            int count = data[i + 1];
            // Each pair takes two bytes, and one more byte holds the count. A count of 2 needs 5
            // bytes after the order code, and i then moves on by 6.
            if (left < 1 + 2 * count) return PARSE_DROPPED;
            int pos = lpte->bufferAddress;
            if (b == ORDER_SFE) {
                if (TraceEnabled(TRACE_3270))
                    TracePrintf(TRACE_3270, "Received ORDER_SFE at %d(%s)\n", pos, PositionText(lpte, pos));
                ApplyFieldPairs(lpte, pos, data + i + 2, count, false);
                MarkFieldChanged(lpte, pos);
                // The attribute occupies a position of its own, so data that follows begins one
                // position later.
                lpte->bufferAddress = NextPos(lpte, pos);
            } else if (IsFieldAttr(lpte, pos)) {
                // Modify Field changes the field attribute already there.
                TracePrintf(TRACE_3270, "Received ORDER_MF: SFE Follows\n");
                ApplyFieldPairs(lpte, pos, data + i + 2, count, true);
                MarkFieldChanged(lpte, pos);
                lpte->bufferAddress = NextPos(lpte, pos);
            } else {
                // Without a field to modify the address stays where it is, but the pairs are still
                // skipped below, or they would be read as data.
                TracePrintf(TRACE_3270, "Received ORDER_MF at %d(%s) without a field attribute: ignored\n", pos,
                            PositionText(lpte, pos));
            }
            i += 2 + 2 * count;
            break;
        }
        case ORDER_SBA: {
            if (left < 2) return PARSE_DROPPED;
            int pos = DecodeBufferAddress(lpte, data[i + 1], data[i + 2]);
            // The rest of the record is dropped, because the data after a bad address would land
            // wherever the address happened to be.
            if (pos < 0) {
                RefuseAddress(lpte, "ORDER_SBA", data[i + 1], data[i + 2]);
                return PARSE_DROPPED;
            }
            lpte->bufferAddress = pos;
            if (TraceEnabled(TRACE_3270))
                TracePrintf(TRACE_3270, "Received ORDER_SBA, Buffer Address set to %d(%s)\n", pos, PositionText(lpte, pos));
            i += 3;
            break;
        }
        case ORDER_SA: {
            if (left < 2) return PARSE_DROPPED;
            uint8_t type = data[i + 1], value = data[i + 2];
            // Sets the attribute that StoreBufferCell gives to later characters. It changes no
            // cell by itself and stays in force over following records until it is reset or the
            // screen is erased.
            switch (type) {
            case 0x00: lpte->currentCharAttr = 0; break;
            case 0x41: lpte->currentCharAttr = WithHl(lpte->currentCharAttr, HostHighlightCode(value)); break;
            case 0x42: lpte->currentCharAttr = WithFg(lpte->currentCharAttr, HostColorCode(value)); break;
            case 0x45: lpte->currentCharAttr = WithBg(lpte->currentCharAttr, HostColorCode(value)); break;
            default: break;
            }
            i += 3;
            break;
        }
        case ORDER_IC:
            // The cursor takes the current buffer address, and the address itself does not move.
            lpte->CursorAddress = lpte->bufferAddress;
            if (TraceEnabled(TRACE_3270))
                TracePrintf(TRACE_3270, "Received ORDER_IC, Cursor set to %d(%s)\n", lpte->CursorAddress,
                            PositionText(lpte, lpte->CursorAddress));
            i += 1;
            break;
        case ORDER_PT: {
            TracePrintf(TRACE_3270, "Received ORDER_PT:\n");
            // Directly after data, PT also clears the rest of the current field. After another
            // order it only moves the address.
            bool nulling = afterData;
            int p = lpte->bufferAddress;
            if (TraceEnabled(TRACE_3270))
                if (nulling) TracePrintf(TRACE_3270, "\tNo Last Order, nulling out %d (%s) to ", p, PositionText(lpte, p));
            int found = -1;
            // The loop ends one short of the last position because it looks at p + 1.
            for (; p < size - 1; p++) {
                if (IsFieldAttr(lpte, p)) {
                    uint8_t attr = lpte->PresentationSpace[p];
                    // Clearing stops for good at a protected attribute. An unprotected attribute
                    // ends the search only if the next position is not another attribute, since
                    // such a field has no room for data. With one at 100 and a character position
                    // at 101, the address becomes 101.
                    if (attr & FA_PROTECTED) {
                        nulling = false;
                    } else if (!IsFieldAttr(lpte, p + 1)) {
                        found = p + 1;
                        break;
                    }
                } else if (nulling) {
                    SetBufferCell(lpte, p, 0);
                }
            }
            if (TraceEnabled(TRACE_3270))
                if (afterData) TracePrintf(TRACE_3270, " %d(%s)\n", p, PositionText(lpte, p));
            if (found >= 0) {
                if (TraceEnabled(TRACE_3270))
                    TracePrintf(TRACE_3270, "\tFound unprotected field at %d (%s)\n", found, PositionText(lpte, found));
                lpte->bufferAddress = found;
            } else {
                // The search does not continue from the top. The address is set to 0, and a
                // further PT would search from there.
                lpte->bufferAddress = 0;
            }
            i += 1;
            break;
        }
        case ORDER_RA: {
            if (left < 3) return PARSE_DROPPED;
            int stop = DecodeBufferAddress(lpte, data[i + 1], data[i + 2]);
            if (stop < 0) {
                RefuseAddress(lpte, "ORDER_RA", data[i + 1], data[i + 2]);
                return PARSE_DROPPED;
            }
            // The repeated character may be a graphic escape, which takes two bytes instead of
            // one. The operands are then four bytes long and the code is stored untranslated.
            bool ge = data[i + 3] == ORDER_GE;
            if (ge && left < 4) return PARSE_DROPPED;
            uint8_t raw = ge ? data[i + 4] : data[i + 3];
            uint8_t code = ge ? raw : EbcdicToDisplay(raw);
            int start = lpte->bufferAddress;
            if (TraceEnabled(TRACE_3270)) {
                bool hidden = (FieldAttrAt(lpte, start) & FA_DISPLAY_MASK) == FA_NON_DISPLAY;
                TracePrintf(TRACE_3270, "Received ORDER_RA, Repeating '%c' from %d(%s)", hidden ? '*' : EbcdicToAscii(raw),
                            start, PositionText(lpte, start));
                if (TraceEnabled(TRACE_3270))
                    TracePrintf(TRACE_3270, " to %d(%s)\n", stop, PositionText(lpte, stop));
            }
            int p = start;
            // The test comes after the first step, so equal start and stop addresses fill the
            // whole screen. From 1910 to 10 on 1920 positions it fills 1910 to 1919 and 0 to 9,
            // and the stop position itself is left alone.
            do {
                SetBufferCell(lpte, p, code);
                if (ge) {
                    // Set after SetBufferCell, which clears the flags of the cell.
                    lpte->FieldFlags[p] = FF_GRAPHIC_ESCAPE;
                    lpte->ExtAttributes[p] = WithHl(lpte->ExtAttributes[p], HL_GRAPHIC);
                }
                p = NextPos(lpte, p);
            } while (p != stop);
            lpte->bufferAddress = stop;
            i += ge ? 5 : 4;
            break;
        }
        case ORDER_EUA: {
            if (left < 2) return PARSE_DROPPED;
            int stop = DecodeBufferAddress(lpte, data[i + 1], data[i + 2]);
            if (stop < 0) {
                RefuseAddress(lpte, "ORDER_EUA", data[i + 1], data[i + 2]);
                return PARSE_DROPPED;
            }
            int p = lpte->bufferAddress;
            if (TraceEnabled(TRACE_3270))
                TracePrintf(TRACE_3270, "Received ORDER_EUF: NULL from %d(%s) ", stop, PositionText(lpte, p));
            // The start may be inside a field, so its protection is looked up first and then
            // updated at each attribute passed.
            bool prot = IsProtected(lpte, p);
            // Clears the characters of unprotected fields up to the stop address and keeps the
            // attributes. As with RA, equal addresses go once round the whole screen.
            do {
                if (IsFieldAttr(lpte, p)) {
                    prot = lpte->PresentationSpace[p] & FA_PROTECTED;
                } else if (!prot) {
                    SetBufferCell(lpte, p, 0);
                }
                p = NextPos(lpte, p);
            } while (p != stop);
            if (TraceEnabled(TRACE_3270))
                TracePrintf(TRACE_3270, " to %d (%s)\n", stop, PositionText(lpte, stop));
            lpte->bufferAddress = stop;
            i += 3;
            break;
        }
        case ORDER_GE: {
            if (left < 1) return PARSE_DROPPED;
            int pos = lpte->bufferAddress;
            StoreBufferCell(lpte, pos, data[i + 1]);
            // The flag makes DrawRange show the code without translation. It must follow
            // StoreBufferCell, which clears it.
            lpte->FieldFlags[pos] = FF_GRAPHIC_ESCAPE;
            lpte->ExtAttributes[pos] = WithHl(lpte->ExtAttributes[pos], HL_GRAPHIC);
            MarkChanged(lpte, pos);
            lpte->bufferAddress = NextPos(lpte, pos);
            // The character counts as data for a following PT.
            lpte->ordersSeen = 0;
            i += 2;
            break;
        }
        case ORDER_YALE: {
            // Unless 0x5B follows, only the order byte itself is skipped and parsing goes on with
            // the next byte.
            if (left < 1 || data[i + 1] != 0x5B) {
                i += 1;
                break;
            }
            if (left < 2) return PARSE_DROPPED;
            uint8_t sub = data[i + 2];
            i += 3;
            if (sub == 0xA5) {
                NumericOverride(lpte) = 1;
            } else if (sub == 0xE5) {
                NumericOverride(lpte) = 0;
            } else if (sub == 0xE3) {
                if (length - i < 2) return PARSE_DROPPED;
                // Both values are sent with 0x40 added, so 0x45 means 5. They are limited to a
                // screen of 24 by 80.
                lpte->homeRow = std::clamp(int(data[i]) - 0x40, 0, 23);
                lpte->marginColumn = std::clamp(int(data[i + 1]) - 0x40, 0, 79);
                i += 2;
                // Takes up to 28 tab stops, also offset by 0x40, and ends at the first byte
                // outside the range. They are added to the stops already set.
                for (int n = 0; n < 28 && i < length && data[i] >= 0x40 && data[i] <= 0xDF; n++, i++)
                    lpte->tabStops[data[i] - 0x40] = 1;
            }
            break;
        }
        default:
            // A byte that the table lists as an order but that has no case here is skipped alone,
            // without operands.
            i += 1;
            break;
        }
    }
    return PARSE_DONE;
}

}  // namespace

// Processes one record and returns the number of bytes it used. Every exit has to end both the
// offscreen drawing and the paint hold begun here, which is why the read commands leave through a
// shared label.
int DataFromNetwork(BlockTE *lpte, const uint8_t *bytes, int length, int complete) {
    (void)complete;
    BeginPaintHold(lpte);
    TN3270_BeginOffscreen(lpte);
    // A report of an earlier record settled the screen; this record is drawn again.
    lpte->updateHold = 0;
    int header = 0;
    // A leading zero byte announces a TN3270E header, and the command follows it. No command
    // handled here starts that way, so the same code serves connections with and without the
    // header.
    if (length > 0 && bytes[0] == 0x00) {
        lpte->tn3270eHeaderSeen = 1;
        header = TN3270E_HEADER_SIZE;
        if (length < header) {
            TracePrintf(TRACE_3270, "DataFromNetwork: record of %d bytes is shorter than its header: dropped\n", length);
            // A short header is treated as the whole record, so the test below finds nothing left
            // and returns.
            header = length;
        }
    } else {
        lpte->tn3270eHeaderSeen = 0;
    }
    if (length - header <= 0) {
        TracePrintf(TRACE_3270, "DataFromNetwork %d returning 0\n", length);
        TN3270_EndOffscreen(lpte);
        EndPaintHold(lpte);
        return length > 0 ? length : 0;
    }
    const uint8_t *rec = bytes + header;
    int n = length - header;
    uint8_t command = rec[0];
    lpte->expectingCommand = 0;
    lpte->ordersSeen = 1;
    int dataStart = 0;
    bool hasWcc = false;
    uint8_t wcc = 0;
    switch (command) {
    case CMD_RB:
    case CMD_RB_EBCDIC:
        // Read commands change nothing on the screen, so they skip parsing and drawing and go
        // straight to the cleanup.
        ReadBuffer(lpte);
        goto read_done;
    case CMD_RM:
    case CMD_RM_EBCDIC:
    case CMD_RMA:
        ReadModified(lpte, command);
        goto read_done;
    case CMD_WSF:
    case CMD_WSF_EBCDIC:
        WriteStructuredField(lpte, rec + 1, n - 1);
        // The structured fields have used the whole record, so no orders are parsed after them.
        dataStart = n;
        break;
    case CMD_W:
    case CMD_W_EBCDIC:
    case CMD_EW:
    case CMD_EW_EBCDIC:
    case CMD_EWA:
    case CMD_EWA_EBCDIC: {
        hasWcc = true;
        // A write without a control character is taken as 0, with no options. dataStart is then
        // past the end and no orders are parsed.
        wcc = n > 1 ? rec[1] : 0;
        ApplyWcc(lpte, command, wcc);
        SetStatusIndicator(lpte, 2, 0);
        // A write starts at the cursor, as the reference terminal does.
        lpte->bufferAddress = lpte->CursorAddress;
        if (command != CMD_W && command != CMD_W_EBCDIC) {
            // Erase/Write Alternate uses the model's alternate size and Erase/Write uses 24 by 80.
            // If that differs from the present size, the old screen is cleared and the display
            // resized before the new data arrives.
            bool alternate = command == CMD_EWA || command == CMD_EWA_EBCDIC;
            int rows = alternate ? lpte->altRows : 24;
            int cols = alternate ? lpte->altColumns : 80;
            if (rows != lpte->rows3270 || cols != lpte->columns3270) {
                ResetScreen(lpte);
                lpte->rows3270 = rows;
                lpte->columns3270 = cols;
                FitDisplayToModel(lpte, 0);
            }
            // This also sets buffer and cursor address to 0, so an erasing write starts at the top
            // left. Only a plain Write keeps the start at the cursor set above.
            EraseScreen(lpte);
        }
        dataStart = 2;
        break;
    }
    case CMD_EAU:
    case CMD_EAU_EBCDIC: {
        SetStatusIndicator(lpte, 2, 0);
        int first = -1;
        // The first positions may belong to a field that wraps from the end. On an unformatted
        // screen this is false and every position is cleared.
        bool prot = IsProtected(lpte, 0);
        for (int p = 0; p < lpte->screenSize; p++) {
            if (IsFieldAttr(lpte, p)) {
                prot = lpte->PresentationSpace[p] & FA_PROTECTED;
                lpte->PresentationSpace[p] &= uint8_t(~FA_MDT);
                continue;
            }
            if (prot) continue;
            SetBufferCell(lpte, p, 0);
            if (first < 0) first = p;
        }
        // The cursor goes to the first position that was cleared, or to 0 when all fields are
        // protected.
        lpte->CursorAddress = first < 0 ? 0 : first;
        RestoreKeyboard(lpte);
        dataStart = 1;
        break;
    }
    default:
        // Taking the next byte for a WCC would parse the host's bytes as
        // orders of a command we do not know.
        ExitString(lpte, "DataFromNetwork (1)", 1);
        dataStart = n;
        break;
    }
    if (dataStart < n) {
        if (ParseOrders(lpte, rec + dataStart, n - dataStart) == PARSE_DROPPED)
            TracePrintf(TRACE_3270, "DataFromNetwork: order without its operands ends the record\n");
    }
    lpte->recordCount++;
    if (hasWcc) {
        // The keyboard is opened only after the orders are in the buffer, so input meets the
        // finished screen.
        if (wcc & WCC_RESTORE) RestoreKeyboard(lpte);
        if (wcc & WCC_ALARM) TN3270_Beep(lpte);
    }
    lpte->expectingCommand = 1;
    DumpBuffers(lpte);
    // Drawing takes place while the paint hold is still active, and ending the hold below releases
    // the finished picture.
    UpdateScreen(lpte);
    TN3270_EndOffscreen(lpte);
    EndPaintHold(lpte);
    TracePrintf(TRACE_3270, "DataFromNetwork %d returning %d\n", length, length);
    return length;

read_done:
    lpte->expectingCommand = 1;
    TN3270_EndOffscreen(lpte);
    EndPaintHold(lpte);
    return header + 1;
}

// Appends a chunk to the record buffer and hands the record on once endOfRecord is set. lpte owns
// the buffer and keeps it for the next record. Without a connection the bytes are ignored, and
// *out is 0 in every case.
void AssembleRecord(BlockTE *lpte, const uint8_t *bytes, int length, int *out) {
    if (out) *out = 0;
    if (!lpte->connected) return;
    if (length > 0 && !lpte->recordOverflow) {
        if (lpte->recordFill + length > TN3270_RECORD_CAP) {
            TracePrintf(TRACE_3270, "AssembleRecord: record passes %d bytes without an end of record: dropped\n",
                        TN3270_RECORD_CAP);
            // The flag stays set until the end of this record, so later chunks are discarded too
            // and the tail is not mistaken for a new record.
            lpte->recordOverflow = 1;
            lpte->recordFill = lpte->recordParsed = 0;
        } else {
            if (lpte->recordFill + length > lpte->recordCapacity) {
                // Grows by 8192 bytes or by the chunk, whichever is larger, so one step is enough.
                // With 8000 of 8192 bytes used and 500 arriving, the capacity becomes 16384.
                int capacity = lpte->recordCapacity + std::max(kRecordGrowth, length);
                // The result goes into a separate variable because a failed realloc leaves the old
                // block allocated. recordBuffer keeps pointing to it and it can serve the next
                // record.
                auto *grown = static_cast<uint8_t *>(realloc(lpte->recordBuffer, size_t(capacity)));
                if (!grown) {
                    TracePrintf(TRACE_3270, "AssembleRecord: no memory for %d bytes: record dropped\n", capacity);
                    lpte->recordOverflow = 1;
                    lpte->recordFill = lpte->recordParsed = 0;
                    length = 0;
                } else {
                    lpte->recordBuffer = grown;
                    lpte->recordCapacity = capacity;
                }
            }
            if (length > 0 && !lpte->recordOverflow) {
                memcpy(lpte->recordBuffer + lpte->recordFill, bytes, size_t(length));
                lpte->recordFill += length;
            }
        }
    }
    // A chunk without an end of record only adds to the buffer, and nothing is parsed yet.
    if (!lpte->endOfRecord) return;
    lpte->endOfRecord = 0;
    // The end of a dropped record clears the flag, so the next record starts normally.
    if (lpte->recordOverflow) {
        lpte->recordOverflow = 0;
        lpte->recordFill = lpte->recordParsed = 0;
        return;
    }
    int unparsed = lpte->recordFill - lpte->recordParsed;
    if (unparsed > 0) DataFromNetwork(lpte, lpte->recordBuffer + lpte->recordParsed, unparsed, 1);
    // What a record leaves unconsumed is not the start of the next one.
    lpte->recordFill = lpte->recordParsed = 0;
}

// Only kinds 1 to 4 carry record data, and for others *out is set to 0. The caret is hidden around
// the whole step because drawing moves the display cursor.
void ReceiveFromHost(BlockTE *lpte, int kind, const uint8_t *bytes, int length, int *out) {
    TN3270_HideCaret(lpte);
    if (kind >= 1 && kind <= 4)
        AssembleRecord(lpte, bytes, length, out);
    else if (out)
        *out = 0;
    TN3270_ShowCaret(lpte);
}
