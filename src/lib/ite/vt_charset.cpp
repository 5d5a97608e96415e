// VT/ANSI family below the parser: character-set translation and glyphs,
// national replacement sets, colours, ESC # and designations, device-control
// strings (user-defined keys) and VT52 mode.
#include <cstring>

#include "lib/ite/te_print.h"
#include "lib/ite/vt.h"

// Replacements for the positions # @ [ \ ] ^ _ ` { | } ~ of sets 1-13.
const uint8_t NrcsTable[13][12] = {
    {0x9C, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E},
    {0x9C, 0x25, 0x98, 0xAB, 0xB3, 0x5E, 0x5F, 0x60, 0x22, 0x9F, 0xAC, 0x27},
    {0x23, 0x40, 0x8E, 0x99, 0x8F, 0x9A, 0x5F, 0x82, 0x84, 0x94, 0x86, 0x81},
    {0x9C, 0x85, 0xF8, 0x87, 0x15, 0x5E, 0x5F, 0x60, 0x82, 0x97, 0x8A, 0x22},
    {0x23, 0x85, 0x83, 0x87, 0x88, 0x8C, 0x5F, 0x93, 0x82, 0x97, 0x8A, 0x96},
    {0x23, 0x15, 0x8E, 0x99, 0x9A, 0x5E, 0x5F, 0x60, 0x84, 0x94, 0x81, 0xE1},
    {0x9C, 0x15, 0xF8, 0x87, 0x82, 0x5E, 0x5F, 0x97, 0x85, 0x95, 0x8A, 0x8D},
    {0x23, 0x40, 0x92, 0x9D, 0x8F, 0x5E, 0x5F, 0x60, 0x91, 0x9B, 0x86, 0x7E},
    {0x23, 0x40, 0x41, 0x80, 0x4F, 0x5E, 0x5F, 0x60, 0x61, 0x87, 0x6F, 0x7E},
    {0x9C, 0x15, 0xAD, 0xA5, 0xA8, 0x5E, 0x5F, 0x60, 0x60, 0xF8, 0xA4, 0x87},
    {0x23, 0x90, 0x8E, 0x99, 0x8F, 0x9A, 0x5F, 0x82, 0x84, 0x94, 0x86, 0x81},
    {0x97, 0x85, 0x82, 0x87, 0x88, 0x8C, 0x8A, 0x93, 0x84, 0x94, 0x81, 0x96},
    {0x23, 0x40, 0x92, 0x9D, 0x8F, 0x5E, 0x5F, 0x60, 0x22, 0x9F, 0xAC, 0x27},
};

namespace {

const char kNrcsPositions[12] = {'#', '@', '[', '\\', ']', '^', '_', '`', '{', '|', '}', '~'};

// Gives the NrcsTable column of a byte that national sets may replace: '[' is column 2. Letters,
// digits and the rest give -1, and vtGlyph200 then shows them unchanged.
int vtNrcsPosition(int byte) {
    for (int i = 0; i < 12; ++i)
        if (kNrcsPositions[i] == byte) return i;
    return -1;
}

int vtHost(const CharTE *te, int byte) {
    const uint16_t *t = te->settings.hostToChar;
    return t ? (int)t[byte & 0xff] : (int)TE_CODE_CHAR_BASE + (byte & 0xff);
}

int vtTable(const uint16_t *t, int index) { return t ? (int)t[index & 0xff] : (int)TE_CODE_UNKNOWN; }

// The colour byte sits in bits 24-31 of color0, with the foreground in its low four bits and the
// background in the high four: 0x17 is foreground 7 on background 1.
uint32_t vtColorByte(uint32_t color0) { return (color0 >> 24) & 0xff; }

void vtSetColorByte(TEAttrClass &c, uint32_t byte) {
    c.color0 = (c.color0 & ~TE_CELL_COLORS) | ((byte & 0xff) << 24);
}

// The current attribute carries its own copy of its class's colours, so a change to the classes
// reaches newly written text only after this refresh. Just the colour bits and the second word are
// replaced; the rendition bits of attr[0] stay.
void vtApplyAttrColors(CharTE *te) {
    const TECell c = TEClassColors(te, te->attr[0]);
    TESetAttr(te, (te->attr[0] & ~TE_CELL_COLORS) | (c.w0 & TE_CELL_COLORS), c.w1);
}

// Recolours all 16 classes at once. Odd classes are the bold ones and get bit 8 for the bright
// colour: with foreground 4 and class 0 at 0x17, even classes become 0x14 and odd ones 0x1C. Class
// 0's background spreads to every class. A nonzero keep also rewrites defaultClasses, which digit
// 9 of the colour setters reads back.
void vtForegroundClasses(CharTE *te, int fg, int keep) {
    const uint32_t byte = (uint32_t)(fg & 0xf) | (vtColorByte(te->classes[0].color0) & 0xf0);
    // Every SGR colour lands here: one pass per table, without a test per class.
    for (int c = 0; c < 16; ++c) vtSetColorByte(te->classes[c], (c & 1) ? (byte | 8) : byte);
    if (keep)
        for (int c = 0; c < 16; ++c) vtSetColorByte(te->defaultClasses[c], (c & 1) ? (byte | 8) : byte);
    vtApplyAttrColors(te);
}

void vtBackgroundClasses(CharTE *te, int bg, int keep) {
    const uint32_t c0 = vtColorByte(te->classes[0].color0);
    // The mask 0x87 keeps class 0's foreground without its bright bit, plus bit 7 of the byte.
    // Background 1 over 0x07 gives 0x17, and 0x1F for classes 1, 3, 5 and 7. Adding 8 cannot carry
    // into the background, because bit 3 is clear here.
    const uint32_t byte = ((uint32_t)(bg & 0x7) << 4) | (c0 & 0x87);
    for (int c = 0; c < 16; ++c) vtSetColorByte(te->classes[c], (c < 8 && (c & 1)) ? byte + 8 : byte);
    if (keep)
        for (int c = 0; c < 16; ++c) vtSetColorByte(te->defaultClasses[c], (c < 8 && (c & 1)) ? byte + 8 : byte);
    vtApplyAttrColors(te);
}

// ANSI numbers have red in bit 0 and blue in bit 2, the palette has them the other way round. The
// map swaps the two: 1 becomes 4 and 3 becomes 6, while 0, 2, 5 and 7 stay.
int vtAnsiToPalette(int n) {
    static const int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[n & 7];
}

// The last key definition has no ';' after it, so it is stored here. A caller that wants it
// dropped sets dcsKey to -1 first. The terminator always fits, as vtDcsCollect stops one byte
// short of the buffer.
void vtDcsEnd(CharTE *te) {
    VtFamilyState &vt = te->vt;
    if (vt.dcsFinal == '|' && vt.dcsKey >= 0) {
        vt.dcsText[vt.dcsLen] = 0;
        TESetProgString(te, vt.dcsKey, vt.dcsText);
    }
    vt.dcsKey = -1;
    vt.dcsLen = 0;
    vt.dcsAfterSlash = 0;
    vt.dcsNibble = -1;
    vt.dcsFlag = 0;
    vt.dcsState = 0;
    te->parseState = VT_GROUND;
}

// Programmable string of a user-defined key number (F6-F20), or -1.
int vtUdkIndex(int key) {
    // The numbers have gaps at 22, 27 and 30, so they are searched, not computed: 17 gives string
    // 5 and 34 gives string 19. For other numbers vtDcsCollect reads past the definition without
    // storing it.
    static const int keys[15] = {17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
    for (int i = 0; i < 15; ++i)
        if (keys[i] == key) return 5 + i;
    return -1;
}

int vtHexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For a '|' string the body is number/hex text, separated by ';'. With 17/4142 the number builds
// up in interMarker, '/' turns it into string 5, and the pairs 41 and 42 append A and B; ';' or
// the end of the control string stores the result. For other finals the raw bytes are gathered
// until dcsText is full.
void vtDcsCollect(CharTE *te, int byte) {
    VtFamilyState &vt = te->vt;
    if (vt.dcsFinal != '|') {
        if (vt.dcsLen < (int)sizeof vt.dcsText - 1) vt.dcsText[vt.dcsLen++] = (char)byte;
        return;
    }
    if (!vt.dcsAfterSlash) {
        if (byte == '/') {
            vt.dcsKey = vtUdkIndex(vt.interMarker);
            vt.dcsAfterSlash = 1;
            vt.dcsLen = 0;
            vt.dcsNibble = -1;
        } else if (byte >= '0' && byte <= '9') {
            vt.interMarker = vt.interMarker * 10 + (byte - '0');
            if (vt.interMarker > VT_PARAM_MAX) vt.interMarker = VT_PARAM_MAX;
        } else if (byte == ';') {
            vt.interMarker = 0;
        }
        return;
    }
    if (byte == ';') {
        if (vt.dcsKey >= 0) {
            vt.dcsText[vt.dcsLen] = 0;
            TESetProgString(te, vt.dcsKey, vt.dcsText);
        }
        vt.dcsKey = -1;
        vt.dcsAfterSlash = 0;
        vt.dcsLen = 0;
        vt.interMarker = 0;
        return;
    }
    const int h = vtHexValue(byte);
    // Bytes that are not hex digits, such as line breaks, are skipped without disturbing a first
    // digit in dcsNibble, so they may even split a pair.
    if (h < 0) return;
    if (vt.dcsNibble < 0) {
        vt.dcsNibble = h;
        return;
    }
    const int value = vt.dcsNibble * 16 + h;
    vt.dcsNibble = -1;
    // The text is handed on as a zero-terminated string, so a 00 pair is left out instead of
    // cutting it short. Bytes beyond the buffer are dropped.
    if (value && vt.dcsLen < (int)sizeof vt.dcsText - 1) vt.dcsText[vt.dcsLen++] = (char)value;
}

}  // namespace

// The character set is settled when a character is written, not when it is drawn: the set goes
// into bits 8-11 and the byte into bits 0-7, so 0x71 in set 2 becomes 0x271. A later designation
// therefore leaves text on the screen alone.
TECell vtTranslateChar(CharTE *te, uint32_t word, uint32_t unicode) {
    if (word & TE_CELL_CODE) return TECell{word, unicode};
    const int byte = (int)(word & 0xff);
    int set;
    if (te->singleShift) {
        // singleShift holds the slot number plus one, so that zero can mean none. It is cleared at
        // once because it covers a single character.
        set = te->g[(te->singleShift - 1) & 3];
        te->singleShift = 0;
    } else {
        set = (byte >= 0x80 && (te->featureMask & TE_FEATURE_GR_SHIFTS)) ? te->gr : te->gl;
        // Values 0-3 name the slots G0-G3 and are looked up. Larger values are set numbers
        // themselves, such as the 4 and 5 that SGR 11 and 12 put into gl.
        if (set >= 0 && set <= 3) set = te->g[set];
    }
    if ((te->variantBit & VT_VT52) && te->vt.vt52Graphics) set = te->vt.vt52Graphics;
    return TECell{((uint32_t)(set & 0xf) << 8) | (uint32_t)byte, 0};
}

// Set 1 differs from the host's characters at '#' alone, and set 2 takes 0x5f-0x7e from the
// graphics table. Set 5 flips bit 7, so 0x41 shows the host's character 0xC1.
int vtGlyph100(CharTE *te, uint32_t w0, uint32_t) {
    const int set = (int)((w0 >> 8) & 0xf);
    const int byte = (int)(w0 & 0xff);
    if (byte == 0) return TE_CODE_SPACE;  // a selectively erased cell
    switch (set) {
    case 1:
        return byte == '#' ? vtTable(te->settings.vt100Graphics, 0x7d) : vtHost(te, byte);
    case 2:
        return byte >= 0x5f && byte < 0x7f ? vtTable(te->settings.vt100Graphics, byte) : vtHost(te, byte);
    case 5:
        return vtHost(te, byte ^ 0x80);
    default:
        return vtHost(te, byte);
    }
}

int vtGlyph200(CharTE *te, uint32_t w0, uint32_t) {
    const int set = (int)((w0 >> 8) & 0xf);
    const int byte = (int)(w0 & 0xff);
    // The high half comes from decMulti whatever set the cell carries; the set number matters for
    // 0x20-0x7f only.
    if (byte >= 0x80) return vtTable(te->settings.decMulti, byte & 0x7f);
    if (byte == 0) return TE_CODE_SPACE;  // a selectively erased cell
    if (byte < 0x20) return TE_CODE_UNKNOWN;
    switch (set) {
    case 0:
        return TE_CODE_CHAR_BASE + byte;
    case 14:
        return vtTable(te->settings.decMulti, byte);
    case 15:
        return vtTable(te->settings.decSpecial, byte);
    default:
        if (set >= 1 && set <= 13) {
            const int pos = vtNrcsPosition(byte);
            // Sets count from 1 and table rows from 0: '[' in set 6 reads NrcsTable[5][2], which
            // is 0x8E.
            if (pos >= 0) return TE_CODE_CHAR_BASE + NrcsTable[set - 1][pos];
        }
        return TE_CODE_CHAR_BASE + byte;
    }
}

// The reverse of the lookup in vtGlyph200, for the set in G0: a character found in the national
// row becomes the byte that stands for it. The first match wins, so 0x60 in set 10, which fills
// two columns, gives '`'. The bits above the low byte are kept.
uint32_t vtMapNrcsKey(CharTE *te, uint32_t word) {
    const int set = te->g[0];
    if (!te->nrcsActive || set < 1 || set > 13) return word;
    const uint8_t low = (uint8_t)(word & 0xff);
    for (int i = 0; i < 12; ++i) {
        if (NrcsTable[set - 1][i] == low) return (word & ~0xffu) | (uint8_t)kNrcsPositions[i];
    }
    return word;
}

TECell pctTranslateChar(CharTE *te, uint32_t word, uint32_t unicode) {
    if (word & TE_CELL_CODE) return TECell{word, unicode};
    return TECell{((uint32_t)(te->vt.vt52Graphics & 0xf) << 8) | (word & 0xff), 0};
}

int pctGlyph(CharTE *te, uint32_t w0, uint32_t) {
    const int byte = (int)(w0 & 0xff);
    // A nonzero set, which pctTranslateChar took from vt52Graphics, moves the byte into the upper
    // half: 0x41 is looked up as 0xC1.
    if (w0 & TE_CELL_CHARSET) return vtHost(te, (byte & 0x7f) | 0x80);
    return vtHost(te, byte);
}

void vtSetForeground(CharTE *te, int n, int keep) {
    if (n < 0 || n > 9 || n == 8) return;
    // The default colour is read from a class and so is already in palette order; only the digits
    // 0-7 need the mapping.
    const int fg = n == 9 ? (int)(vtColorByte(te->defaultClasses[0].color0) & 0x7) : vtAnsiToPalette(n);
    vtForegroundClasses(te, fg, keep);
}

void vtSetBackground(CharTE *te, int n, int keep) {
    if (n < 0 || n > 9 || n == 8) return;
    const int bg = n == 9 ? (int)((vtColorByte(te->defaultClasses[0].color0) >> 4) & 0x7) : vtAnsiToPalette(n);
    vtBackgroundClasses(te, bg, keep);
}

// 39 and 49 are passed on as ANSI 7 and 0, so they do not consult defaultClasses. The zero keep
// argument leaves the defaults untouched by a host's SGR colours.
void vtSetSgrColor(CharTE *te, int parameter) {
    if (parameter >= 30 && parameter <= 37) vtSetForeground(te, parameter - 30, 0);
    else if (parameter == 39) vtSetForeground(te, 7, 0);
    else if (parameter >= 40 && parameter <= 47) vtSetBackground(te, parameter - 40, 0);
    else if (parameter == 49) vtSetBackground(te, 0, 0);
}

void vtPrivateColor(CharTE *te) {
    const int final = te->vt.finalByte;
    const int p = vtParam(te, 1);
    if (final == 'C') {
        vidSetCaretShape(te, -1);
        return;
    }
    if (p > 15) return;
    switch (final) {
    case 'F':
    case 'G':
        for (int c = 0; c < 16; ++c) {
            uint32_t b = vtColorByte(te->classes[c].color0);
            b = final == 'F' ? ((b & 0xf0) | (uint32_t)p) : ((b & 0x0f) | ((uint32_t)p << 4));
            vtSetColorByte(te->classes[c], b);
            vtSetColorByte(te->defaultClasses[c], b);
        }
        break;
    case 'H':
    case 'I': {
        uint32_t b = vtColorByte(te->classes[8].color0);
        b = final == 'H' ? ((b & 0xf0) | (uint32_t)p) : ((b & 0x0f) | ((uint32_t)p << 4));
        vtSetColorByte(te->classes[8], b);
        break;
    }
    case 'E':
        vidSetBlink(te, p);
        return;
    default:
        return;
    }
    vtApplyAttrColors(te);
}

// Takes the byte after ESC #, ESC space or a designation. The result goes back into the parser:
// VT_GROUND when the sequence is complete, or the same state when one more byte is needed.
int vtEscHash(CharTE *te, int state, int byte) {
    VtFamilyState &vt = te->vt;
    if (state == VT_HASH) {
        const int row = te->cursorRow;
        switch (byte) {
        case '3':
        case '4':
        case '5':
        case '6': {
            static const uint8_t size[4] = {2, 3, 0, 1};
            te->lineAttr[row] = (uint8_t)((te->lineAttr[row] & ~TE_LINE_SIZE) | size[byte - '3']);
            TESetLineSize(te, row);
            break;
        }
        case '8':
            TEFillScreen(te, 'E');
            break;
        default:
            break;
        }
        return VT_GROUND;
    }
    if (state == VT_SPACE) {
        if (byte == 'F') te->eightBitControls = 0;
        else if (byte == 'G') te->eightBitControls = 1;
        return VT_GROUND;
    }
    const int g = state - VT_DESIGNATE_G0;
    int set = -1;
    if (!(te->featureMask & TE_FEATURE_GR_SHIFTS)) {
        switch (byte) {
        case '0': case '2': set = 2; break;
        case '1': case '<': case 'B': set = 0; break;
        case 'A': set = 1; break;
        default: break;
        }
    } else if (vt.interMarker == '%') {
        vt.interMarker = 0;
        if (byte == '5' && !vt.nrcMode) set = 14;
        else if (byte == '6' && vt.nrcMode) set = 9;
    } else if (byte == '%') {
        vt.interMarker = '%';
        // Staying in the same state makes the next byte the final for the same slot; interMarker
        // remembers that a '%' came before it.
        return state;
    } else {
        switch (byte) {
        case '0': case '2': case '>': set = 15; break;
        case '1': case 'B': set = te->settings.charset; break;
        case '<': set = 14; break;
        case 'A': set = vt.nrcMode ? 1 : 14; break;
        default: break;
        }
        if (set < 0 && vt.nrcMode) {
            switch (byte) {
            case '4': set = 2; break;
            case '5': case 'C': set = 3; break;
            case '6': case 'E': case '`': set = 8; break;
            case '7': case 'H': set = 11; break;
            case '9': case 'Q': set = 5; break;
            case '=': set = 12; break;
            case 'K': set = 6; break;
            case 'R': set = 4; break;
            case 'Y': set = 7; break;
            case 'Z': set = 10; break;
            default: break;
            }
        }
    }
    // An unknown final leaves set at -1, and the slot keeps what it had.
    if (set >= 0 && set <= 15) te->g[g] = set;
    return VT_GROUND;
}

// dcsState is 1 while the final byte is awaited, 2 inside the body and 3 just after an ESC. An ESC
// followed by anything but a terminator returns to the body, and that following byte is handled as
// data.
void vtDcsParse(CharTE *te, int byte) {
    VtFamilyState &vt = te->vt;
    if (byte == 0x18 || byte == 0x1a) {  // CAN and SUB abandon the string
        // Without this, vtDcsEnd would store the unfinished definition. Keys already closed by ';'
        // keep their new strings.
        vt.dcsKey = -1;
        vtDcsEnd(te);
        return;
    }
    if (vt.dcsState == 3) {
        if (byte == '\\' || byte == '/') {
            vtDcsEnd(te);
            return;
        }
        vt.dcsState = 2;
    }
    if (byte == 0x1b) {
        vt.dcsState = 3;
        return;
    }
    if (byte == 0x9c && vt.c1Level == 2) {
        vtDcsEnd(te);
        return;
    }
    if (vt.dcsState == 1) {
        vt.dcsFinal = byte;
        vt.dcsKey = -1;
        vt.dcsLen = 0;
        vt.dcsAfterSlash = 0;
        vt.dcsNibble = -1;
        vt.interMarker = 0;
        if (byte == '|') {
            // A first parameter of 0, or none, frees the old strings before new ones arrive. The
            // lock needs a second parameter that reads 0, so "0;1" leaves the keys unlocked and
            // "0;0" locks them.
            if (vtParam(te, 1) == 0) TEFreeProgStrings(te);
            vt.userKeyLock = vtParamCount(te) >= 2 && vtParam(te, 2) == 0;
        } else if (byte == 'p' && vtParam(te, 1) != 1) {
            vt.dcsFinal = 0;
        }
        vt.dcsState = 2;
        return;
    }
    if (vt.dcsFinal == 0) return;  // a string nobody reads: skipped to its end
    vtDcsCollect(te, byte);
}

// ESC Y takes two more bytes, so the parser is held in VT_ESCAPE and vt52State counts them: 1
// awaits the row, 2 the column. Each is sent with 32 added, so the bytes 37 and 42 mean row 5,
// column 10, counted from 0.
void vt52Escape(CharTE *te, int byte) {
    VtFamilyState &vt = te->vt;
    if (vt.vt52State == 1) {
        vt.interMarker = byte >= 32 ? byte - 32 : 0;
        vt.vt52State = 2;
        return;
    }
    if (vt.vt52State == 2) {
        vt.vt52State = 0;
        te->parseState = VT_GROUND;
        TECursorGoto(te, vt.interMarker, byte >= 32 ? byte - 32 : 0);
        TEUpdateCursor(te);
        return;
    }
    te->parseState = VT_GROUND;
    const int row = te->cursorRow, col = te->cursorCol;
    switch (byte) {
    case 'A':
        if (row > 0) te->cursorRow = row - 1;
        TEUpdateCursor(te);
        break;
    case 'B':
        if (row < te->vlines - 1) te->cursorRow = row + 1;
        TEUpdateCursor(te);
        break;
    case 'C':
        if (col < TELineWidth(te) - 1) te->cursorCol = col + 1;
        TEUpdateCursor(te);
        break;
    case 'D':
        if (col > 0) te->cursorCol = col - 1;
        TEUpdateCursor(te);
        break;
    case 'F':
        vt.vt52Graphics = 2;
        break;
    case 'G':
        vt.vt52Graphics = 0;
        break;
    case 'H':
        TECursorGoto(te, 0, 0);
        TEUpdateCursor(te);
        break;
    case 'I':
        // A reverse line feed: on the top row the cursor cannot rise, so a row is inserted there
        // instead.
        if (row > 0) te->cursorRow = row - 1;
        else TEInsertRow(te, 0);
        TEUpdateCursor(te);
        break;
    case 'J':
        TEEraseEOS(te, row, col);
        break;
    case 'K':
        TEEraseEOL(te, row, col);
        break;
    case 'Y':
        vt.vt52State = 1;
        te->parseState = VT_ESCAPE;
        break;
    case 'Z':
        vtSendRaw(te, "\033/Z");
        break;
    case '=':
        te->keypadAppMode = 1;
        break;
    case '>':
        te->keypadAppMode = 0;
        break;
    case '<':
        // ESC < leaves VT52 mode for VT100. The graphics set is dropped as well, so it is not in
        // force at the next entry to VT52 mode.
        te->variantBit = VT_VT100;
        vt.vt52Graphics = 0;
        break;
    case 'V':
        setprint(te, 4);
        TEPrintLine(te, row);
        setprint(te, 1);
        break;
    case 'W':
        vt.ctlSub = 0;
        setprint(te, 4);
        break;
    case ']':
        TEPrintScreen(te);
        break;
    case '^':
        te->autoPrint = 1;
        break;
    case '_':
        te->autoPrint = 0;
        break;
    default:
        break;
    }
}
