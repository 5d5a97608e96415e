// VT/ANSI family: variant table, multibyte input, the byte state machine
// with its C0 and C1 controls, escape sequences, strings, the printer
// controller pass-through, and writing printable characters.
#include "lib/ite/vt.h"

#include <cstring>
#include <strings.h>

#include "base/codepage.h"
#include "lib/ite/te_print.h"

// Turns host bytes, one at a time, into screen changes for terminals of the VT and ANSI kind.
// vtInput calls vtInputByte, which diverts bytes while the auxiliary port owns them, takes plain
// text and simple sequences on a short path, joins multibyte characters and gives the rest to
// vtParseChar. That routes by te->parseState and te->vt to the string, printer and control
// handlers, to vtFinal, or to vtPutChar and vtAdvance. The state lives in CharTE between calls, so
// a sequence may arrive in pieces. vtSelect must run first: it sets the variant bit, character
// sets and translate hook the others read.
const TEEmulator vtEmulator = {vtInput, vtKeyString, vtLocalKey, vtSelect};

// vtSelect searches these rows by name, ignoring case. Rows with different variant bits can share
// a terminal type, as vt320 and vt320-7 do. The last column becomes te->featureMask, which decides
// among other things whether vtAdvance defers a wrap and whether vtEscFinal accepts the locking
// shifts.
const TEVariant vtVariants[12] = {
    {"linux", VT_LINUX, "linux", 0x436},
    {"vt420", VT_VT420, "vt420", 0xc36},
    {"vt320", VT_VT320, "vt320", 0x436},
    {"vt320-7", VT_VT320_7, "vt320", 0x436},
    {"vt220", VT_VT220, "vt220", 0x436},
    {"vt220-7", VT_VT220_7, "vt220", 0x436},
    {"vt100", VT_VT100, "vt100", 0x412},
    {"vt52", VT_VT52, "vt52", 0x412},
    {"ansi", VT_ANSI, "ansi", 0x402},
    {"scoansi", VT_SCOANSI, "ansi", 0x445},
    {"at386", VT_AT386, "AT386", 0x445},
    {"mac", VT_MAC, "xterm-color", 0xc36},
};

namespace {

inline bool vtIsVt52(const CharTE *te) { return (te->variantBit & VT_VT52) != 0; }

void vtClearParams(CharTE *te) {
    te->paramPos = 0;
    te->params[0] = 0;
}

void vtAppendParam(CharTE *te, int ch) {
    // Keeps the first 79 characters; the rest overwrite the last place.
    if (te->paramPos < TE_PARAM_BUF - 1) {
        te->params[te->paramPos++] = (char)ch;
    } else {
        te->params[TE_PARAM_BUF - 2] = (char)ch;
    }
    te->params[te->paramPos] = 0;
}

void vtColumnHome(CharTE *te) {
    // With a scroll region set the left edge is originCol, so a carriage return goes there and not
    // to column 0.
    te->cursorCol = te->regionFlag ? te->originCol : 0;
}

// The printer controller: bytes go to the printer until ESC [ 4/6/8 i
// (ESC X in VT52 mode). Returns true when the byte is also to be shown.
bool vtController(CharTE *te, int ch, TEPrintDest *pd) {
    VtFamilyState &vt = te->vt;
    // Bit 0x02 lets the screen have the byte as well; with 0x04 alone vtParseChar stops after this
    // call.
    const bool show = (pd->state & 0x02) != 0;
    const bool held = pd->type != 6;  // through capture: held bytes are dropped
    // Sub-states 1 to 3 hold back what may be the end sequence. If it proves to be something else,
    // the held bytes are replayed through here ahead of the current one.
    auto emitHeld = [&](int b) {
        if (held) printbyte(te, b);
    };
    auto finish = [&]() {
        te->parseState = VT_GROUND;
        vt.ctlSub = 0;
        te->transparentPrint = 0;
        setprint(te, 1);
    };
    for (;;) {
        switch (vt.ctlSub) {
        case 0:
            if (ch == 0x1b) {
                vt.ctlSub = 1;
            } else if (ch == 0x9b && vt.c1Level == 2 && !vtIsVt52(te)) {
                vt.ctlSub = 2;
            } else {
                printbyte(te, ch);
            }
            return show;
        case 1:
            if (ch == '[' && !vtIsVt52(te)) {
                vt.ctlSub = 2;
            } else if (ch == 'X' && vtIsVt52(te)) {
                finish();
            } else {
                vt.ctlSub = 0;
                emitHeld(0x1b);
                printbyte(te, ch);
            }
            return show;
        case 2:
            if (ch == '4' || ch == '6' || ch == '8') {
                vt.ctlSub = 3;
                vt.ctlDigit = (uint8_t)ch;
                return show;
            }
            // For ESC [ 5 the held ESC and [ go out first, then 5 is run again in sub-state 0 and
            // printed. If the byte is itself an ESC, the rerun opens a new match with it.
            vt.ctlSub = 0;
            emitHeld(0x1b);
            emitHeld('[');
            continue;  // the byte again, in sub-state 0
        default:
            if (ch == 'i') {
                finish();
                return show;
            }
            vt.ctlSub = 0;
            emitHeld(0x1b);
            emitHeld('[');
            emitHeld(vt.ctlDigit);
            continue;
        }
    }
}

// While the auxiliary port owns the bytes only CSI 4 i / CSI 6 i are
// looked for, so the host can always end it.
void vtAuxWatch(CharTE *te, int byte) {
    VtFamilyState &vt = te->vt;
    switch (vt.auxSub) {
    case 0:
        if (byte == 0x1b) vt.auxSub = 1;
        else if (byte == 0x9b && vt.c1Level == 2) vt.auxSub = 2;
        return;
    case 1:
        // A second ESC restarts the match instead of dropping it, so ESC ESC [ 4 i is still
        // recognised.
        vt.auxSub = byte == '[' ? 2 : (byte == 0x1b ? 1 : 0);
        return;
    case 2:
        if (byte == '4' || byte == '6') vt.auxSub = 3;
        else vt.auxSub = byte == 0x1b ? 1 : 0;
        return;
    default:
        if (byte == 'i') {
            setauxmode(te, 0x8 | 0x2);
            // With these bits clear the first test in vtInputByte fails, so the byte after the i
            // reaches the parser again.
            te->settings.auxBits &= ~0x5;
        }
        vt.auxSub = byte == 0x1b ? 1 : 0;
        return;
    }
}

void vtTab(CharTE *te) {
    const int width = TELineWidth(te);
    if (vtIsVt52(te)) {
        // VT52 writes blanks up to the next multiple of 8.
        const uint32_t w0 = te->attr[0] | 0x20;
        const uint32_t w1 = te->attr[1];
        int col = te->cursorCol;
        // At least one blank is written, even on a multiple of 8: from column 5 it fills 5 to 7
        // and stops at 8, from column 8 it fills 8 to 15 and stops at 16.
        do {
            TEPutCell(te, col, te->cursorRow, w0, w1);
            ++col;
        } while ((col & 7) && col < width);
        te->cursorCol = col < width ? col : width - 1;
        return;
    }
    int col = te->cursorCol + 1;
    while (col < width - 1 && col < TE_TAB_STOPS && !te->tabStops[col]) ++col;
    // Starting on the last of 80 columns, col is already 80 and is pulled back to 79.
    if (col > width - 1) col = width - 1;
    if ((te->variantBit & VT_SCOANSI) && col == width - 1 &&
        !(col < TE_TAB_STOPS && te->tabStops[col])) {
        // Here a tab that meets no stop before the right edge moves on to the next line; a stop
        // set exactly on the last column is still honoured.
        te->cursorCol = 0;
        TEIndex(te, 1);
        return;
    }
    te->cursorCol = col;
}

void vtLineFeed(CharTE *te) {
    if (te->vt.newLineMode) vtColumnHome(te);
    // A wrap left pending by the last column has to go, or the next printable character would move
    // down a second time in vtPutChar.
    te->pendingWrap = 0;
    TENewLine(te);
}

void vtControl(CharTE *te, int ch) {
    // Controls that leave parseState alone act at once inside a sequence, which then goes on: ESC
    // [ 2 BS A steps left and afterwards still dispatches A with parameter 2.
    const int state = te->parseState;
    switch (ch) {
    case 0x07:
        if (state == VT_OSC) {
            // Here BEL is the terminator of the command string, so it does not ring.
            vtFreeOscText(te);
            te->parseState = VT_GROUND;
        } else {
            TEBell(te);
        }
        return;
    case 0x08:
        te->pendingWrap = 0;
        if (te->cursorCol > 0) --te->cursorCol;
        return;
    case 0x09:
        vtTab(te);
        return;
    case 0x0a:
    case 0x0b:
        if (ch == 0x0a && state == VT_ESCAPE && te->variantBit == VT_ANSI) {
            te->parseState = VT_GROUND;
            return;
        }
        vtLineFeed(te);
        return;
    case 0x0c:
        if (state == VT_ESCAPE && te->variantBit == VT_ANSI) {
            te->parseState = VT_GROUND;
            return;
        }
        if (te->variantBit & VT_GROUP_SCO) {
            if (!te->regionFlag) {
                TEClearScreen(te);
            } else {
                // Only the rows of the region are erased. The cursor is put back with coordinates
                // relative to the origin: row 7 with originRow 5 is passed as 2.
                const int row = te->cursorRow, col = te->cursorCol;
                for (int r = te->regionTop; r <= te->regionBottom; ++r) TEEraseEOL(te, r, 0);
                TECursorGoto(te, row - te->originRow, col - te->originCol);
            }
            return;
        }
        vtLineFeed(te);
        return;
    case 0x0d:
        vtColumnHome(te);
        te->pendingWrap = 0;
        return;
    case 0x0e:
        te->gl = 1;
        return;
    case 0x0f:
        te->gl = 0;
        return;
    case 0x18:
        te->parseState = VT_GROUND;
        te->vt.dcsFlag = 0;
        te->vt.vt52State = 0;
        return;
    case 0x1a:
        te->parseState = VT_GROUND;
        te->vt.dcsFlag = 0;
        // Unlike CAN above, which cancels silently, this also draws a symbol at the cursor where
        // the sequence was broken off.
        vtPutChar(te, TE_CELL_CODE | 0x2b0, 0);
        return;
    case 0x1b:
        // On this variant an ESC inside an unfinished sequence only abandons it; another ESC is
        // needed to start a new one.
        if ((te->variantBit & VT_SCOANSI) && state != VT_GROUND) {
            te->parseState = VT_GROUND;
            return;
        }
        te->parseState = VT_ESCAPE;
        te->vt.vt52State = 0;
        vtClearParams(te);
        return;
    case 0x1d:
        if (te->variantBit & VT_AT386) TETabBack(te);
        return;
    default:
        return;  // the other C0 bytes are ignored
    }
}

// C1 controls at C1 level 2. Returns false when the byte is no control here.
bool vtC1(CharTE *te, int ch) {
    if (te->vt.c1Level != 2) return false;
    // A false result makes vtParseChar treat the byte as an ordinary 8-bit character, printed in
    // ground state and passed to vtFinal otherwise.
    if ((te->variantBit & VT_SCOANSI) && ch != 0x9b) return false;
    switch (ch) {
    case 0x80:
        return false;
    case 0x84:
        // A C1 byte is its ESC letter plus 0x40, so 0x84 is D (0x44) and the escape handlers can
        // be shared.
        vtEscFinal(te, 'D');
        break;
    case 0x85:
        vtEscFinal(te, 'E');
        break;
    case 0x88:
        vtEscFinal(te, 'H');
        break;
    case 0x8d:
        vtEscFinal(te, 'M');
        break;
    case 0x8e:
        vtEscFinal(te, 'N');
        break;
    case 0x8f:
        vtEscFinal(te, 'O');
        break;
    case 0x90:
        // Parameters of the device control string are collected in VT_ESCAPE; dcsFlag 1 is what
        // makes vtParseChar append digits there instead of taking them as final bytes.
        te->vt.dcsFlag = 1;
        vtClearParams(te);
        te->parseState = VT_ESCAPE;
        break;
    case 0x92:
        vtClearParams(te);
        te->parseState = VT_PRIVATE_STRING;
        break;
    case 0x9b:
        vtClearParams(te);
        te->parseState = VT_CSI;
        break;
    case 0x9c:
        // The string terminator also ends an operating-system command.
        if (te->parseState == VT_OSC) {
            vtFreeOscText(te);
            te->parseState = VT_GROUND;
        }
        break;
    default:
        break;
    }
    return true;
}

void vtFinal(CharTE *te, int ch) {
    VtFamilyState &vt = te->vt;
    const int state = te->parseState;
    if (vtIsVt52(te) && state != VT_OSC) {
        vt52Escape(te, ch);
        return;
    }
    if (state == VT_OSC) {
        // The text is never read; only its length is kept, so a host cannot
        // make it grow.
        if (vt.oscLen < 0xffffffffu) ++vt.oscLen;
        return;
    }
    if (state >= VT_DESIGNATE_G0 && state <= VT_SPACE) {
        // The handler returns the next parse state, so these sequences skip the reset to ground
        // below.
        te->parseState = vtEscHash(te, state, ch);
        return;
    }
    vt.finalByte = ch;
    vt.finalState = state;
    te->params[te->paramPos] = 0;
    // Ground comes before the dispatch because handlers may choose another state: ESC [ sets
    // VT_CSI in vtEscFinal, and a later reset would undo it. The old state stays in finalState.
    te->parseState = VT_GROUND;
    if (vt.dcsFlag == 1) {
        // From 2 upwards vtParseChar sends the bytes straight to vtDcsParse. This one has already
        // been taken, so it is handed over here.
        vt.dcsFlag = 2;
        vt.dcsState = 1;
        vtDcsParse(te, ch);
        return;
    }
    if (state == VT_CSI) {
        if (te->params[0] == '?') {
            vtDecPrivate(te);
        } else if (te->params[0] == '=' && (te->variantBit & VT_GROUP_SCO)) {
            vtPrivateColor(te);
        } else {
            vtCsiDispatch(te);
        }
        return;
    }
    vtEscFinal(te, ch);
}

void vtPrivateString(CharTE *te, int ch) {
    if (ch == 0x9c || (te->parseState == VT_PRIVATE_STRING_ESC && ch == '\\')) {
        vtClearParams(te);
        te->parseState = VT_GROUND;
        return;
    }
    if (ch == 0x1b) {
        te->parseState = VT_PRIVATE_STRING_ESC;
        return;
    }
    // An ESC that no backslash follows does not end the string: the ESC is dropped, and this byte
    // is stored as text.
    te->parseState = VT_PRIVATE_STRING;
    if (te->paramPos < TE_PARAM_BUF) {
        te->params[te->paramPos++ % TE_PARAM_BUF] = (char)ch;
        if (te->paramPos < TE_PARAM_BUF) te->params[te->paramPos] = 0;
    } else {
        // The 81st byte ends the string and is dropped.
        vtClearParams(te);
        te->parseState = VT_GROUND;
    }
}

}  // namespace

int vtLocalKey(CharTE *, int) { return 0; }

int vtSelect(CharTE *te, const char *name) {
    VtFamilyState &vt = te->vt;
    // A null name, or an unknown one while a variant is already chosen, keeps that variant and
    // still resets its state. An unknown name with no variant chosen returns -1 before anything is
    // changed.
    if (name) {
        const TEVariant *row = nullptr;
        for (const TEVariant &v : vtVariants) {
            if (strcasecmp(v.name, name) == 0) {
                row = &v;
                break;
            }
        }
        if (row) {
            te->variantBit = row->variantBit;
            vt.termType = row->termType;
            te->featureMask = row->featureMask;
        } else if (te->variantBit == 0) {
            return -1;
        }
    }
    // What the hard reset clears of the family's own state.
    const char *termType = vt.termType;
    // This clears the whole family state, including a half-read multibyte character and any device
    // control string. termType is carried across because no row may have supplied it in this call.
    memset(&vt, 0, sizeof vt);
    vt.termType = termType;
    vt.cursorVisible = 1;
    vt.statusType = '0';
    vt.dcsKey = -1;
    te->eightBitControls = 0;

    const uint32_t vb = te->variantBit;
    te->printFormFeed = 1;
    te->gl = 0;
    te->gr = 1;
    te->savedGl = 0;
    te->singleShift = 0;
    te->savedSingleShift = 0;
    te->translate = vtTranslateChar;
    te->glyph = vtGlyph100;
    te->g[0] = 0;
    te->g[1] = te->g[2] = te->g[3] = 2;
    if (vb & 0xa) vt.c1Level = 1;
    // C1 controls are recognised on input, but keys and replies start in
    // 7-bit form as the hosts' terminal descriptions expect; S8C1T and
    // DECSCL switch to 8-bit.
    if (vb & 0x5) vt.c1Level = 2;
    if (vb & VT_GROUP_DEC8) {
        te->sevenBitReceive = 0;
        te->glyph = vtGlyph200;
        // A non-zero charset or vt4207mode turns national sets on; te->nrcsActive is set to the
        // same value.
        vt.nrcMode = te->settings.charset != 0 || te->settings.vt4207mode;
        te->nrcsActive = vt.nrcMode;
        te->g[0] = te->settings.charset;
        te->g[1] = te->g[2] = te->g[3] = 14;
        te->leftMargin = 0;
        // Margins and region bounds are inclusive, so a grid of 80 columns gives 0 to 79.
        te->rightMargin = te->vcols - 1;
        te->regionTop = 0;
        te->regionBottom = te->vlines - 1;
    }
    if (vb & 0x480) {
        // Must stay after the tests above: for these variants it overrides the level and the 7-bit
        // setting they chose.
        vt.c1Level = 2;
        te->sevenBitReceive = 0;
    }
    if (vb & VT_AT386) te->sevenBitReceive = 0;
    return 0;
}

// No text is stored, so discarding it means only zeroing the count.
void vtFreeOscText(CharTE *te) { te->vt.oscLen = 0; }

namespace {

// Autowrap to the next line. Below the scroll region the last line of the
// screen does not scroll: the region's lines stay where the host put them.
void vtWrapLine(CharTE *te) {
    if (te->regionFlag && te->cursorRow > te->regionBottom && te->cursorRow >= te->vlines - 1) {
        // With 24 lines and a region ending at row 20, text running off row 23 starts again at
        // originCol on row 23, and the line is marked as continuing.
        te->lineAttr[te->cursorRow] |= TE_LINE_CONTINUES;
        te->cursorCol = te->originCol;
        return;
    }
    TEIndex(te, 0);
}

}  // namespace

namespace {

// The common case of a printable ASCII byte in the ground state, without
// the translation call.
void vtPutAscii(CharTE *te, int ch) {
    // These cases need work that only vtPutChar does, or a gl too large to index te->g; the short
    // path below handles none of them.
    if (te->pendingWrap || te->insertMode || te->singleShift || te->gl > 3 || te->translate != vtTranslateChar) {
        vtPutChar(te, (uint32_t)ch, 0);
        return;
    }
    int set = te->g[te->gl];
    if ((te->variantBit & VT_VT52) && te->vt.vt52Graphics) set = te->vt.vt52Graphics;
    // The set number goes into bits 8 to 11: A (0x41) in set 2 becomes 0x241.
    const uint32_t word = ((uint32_t)(set & 0xf) << 8) | (uint32_t)ch;
    // Kept without the set bits, the same form vtPutChar records.
    te->vt.lastChar[0] = (uint32_t)ch;
    te->vt.lastChar[1] = 0;
    TEPutCell(te, te->cursorCol, te->cursorRow, word | te->attr[0], te->attr[1]);
    vtAdvance(te);
}

}  // namespace

namespace {
void vtInputByte(CharTE *te, int byte);
}  // namespace

void vtInput(CharTE *te, int byte) {
    vtInputByte(te, byte);
    // The browser's cursor follows the display's; keep it with the cursor.
    if (te->vid.cursorRow != te->cursorRow || te->vid.cursorCol != te->cursorCol)
        vidMoveCursor(te, te->cursorRow, te->cursorCol);
}

namespace {

void vtInputByte(CharTE *te, int byte) {
    byte &= 0xff;
    if (te->settings.auxBits & 0x5) {
        // While the port owns the bytes, none of them reaches the parser or the screen from here.
        vtAuxWatch(te, byte);
        return;
    }
    VtFamilyState &vt = te->vt;
    // Short paths for text and plain control sequences; everything else
    // takes the full parser below.
    if (vt.dcsFlag == 0 && vt.leadByte == 0 && !(te->printDest[te->curPrintDest].state & 0x06)) {
        const int state = te->parseState;
        if (byte >= 0x20 && byte < 0x7f) {
            if (state == VT_GROUND) {
                vtPutAscii(te, byte);
                return;
            }
            if (state == VT_CSI) {
                if ((byte >= '0' && byte <= '9') || byte == ';') {
                    vtAppendParam(te, byte);
                    vt.interMarker = 0;
                    return;
                }
                if (byte >= 0x40) {
                    // Bytes from 0x20 to 0x3f other than digits and the semicolon, such as a
                    // question mark, fall through to the full parser.
                    vtFinal(te, byte);
                    return;
                }
            } else if (state == VT_ESCAPE && byte == '[' && !(te->variantBit & VT_VT52)) {
                vtClearParams(te);
                te->parseState = VT_CSI;
                return;
            }
        } else if (byte == 0x1b && state == VT_GROUND) {
            // Taken from ground only. In other states ESC can cancel or end something, and
            // vtParseChar has to decide that.
            te->parseState = VT_ESCAPE;
            vt.vt52State = 0;
            vtClearParams(te);
            return;
        }
    }
    const int mode = te->settings.mbMode;
    const int low = mode & 0xf;
    // The low digit picks the encoding: 1 is UTF-8, 2 GB2312, 3 Big5 and 4 Shift-JIS. Other
    // values, or any high bits, mean single bytes, and a waiting lead byte is dropped.
    if ((mode & 0xf0) || low < 1 || low > 4) {
        vt.leadByte = 0;
        vtParseChar(te, byte);
        return;
    }
    if (low == 1) {
        if (byte < 0x80) {
            vtParseChar(te, byte);
            return;
        }
        // The decoder is created at the first non-ASCII byte. In UTF-8 mode such bytes go to it
        // alone, so 0x9b is part of a character here and not a C1 control.
        if (!te->utf8) te->utf8 = Utf8DecoderReset(nullptr);
        const int32_t cp = Utf8DecodeByte(te->utf8, (uint8_t)byte);
        if (cp != 0 && cp != 0xfeff) vtPutChar(te, 0, (uint32_t)cp);
        return;
    }
    if (low == 4) {
        if (!vt.leadByte) {
            // These single-byte characters have their own table entries and need no trail byte.
            if (byte >= 0xa1 && byte <= 0xdf) {
                const uint16_t *t = GetSJISToUnicodeTable();
                vtPutUnicode(te, t ? t[byte] : 0);
            } else if ((byte >= 0x81 && byte <= 0x9f) || byte >= 0xe0) {
                vt.leadByte = byte;
            } else {
                vtParseChar(te, byte);
            }
            return;
        }
        if (byte < 0x40 || byte == 0x7f) {
            // A byte that cannot be a trail byte, such as a control, is parsed at once while the
            // lead byte keeps waiting.
            vtParseChar(te, byte);
            return;
        }
        // Lead 0x82 and trail 0xa0 give table index 0x82a0. Without a table the result is 0, which
        // vtPutUnicode ignores.
        const int code = vt.leadByte * 256 + byte;
        vt.leadByte = 0;
        const uint16_t *t = GetSJISToUnicodeTable();
        vtPutUnicode(te, t ? t[code & 0xffff] : 0);
        return;
    }
    if (byte < 0xa1) {
        vtParseChar(te, byte);
        return;
    }
    if (!vt.leadByte) {
        vt.leadByte = byte;
        return;
    }
    const int code = vt.leadByte * 256 + byte;
    vt.leadByte = 0;
    const uint16_t *t = low == 2 ? GetGB2312ToUnicodeTable() : GetBig5ToUnicodeTable();
    // The GB2312 table is indexed without the two high bits, so 0xb0a1 becomes 0x3021; Big5 uses
    // the code as it is.
    const int index = low == 2 ? (code & ~0x8080) : code;
    vtPutUnicode(te, t ? t[index & 0xffff] : 0);
}

}  // namespace

void vtParseChar(CharTE *te, int ch) {
    VtFamilyState &vt = te->vt;
    // Values of 0x100 and above carry cell codes, not host bytes, and must keep their bits.
    if (te->sevenBitReceive && ch < 0x100) ch &= 0x7f;
    if (vt.dcsFlag >= 2) {
        // This comes before the control handling, so even ESC and CAN inside a device control
        // string are left to vtDcsParse.
        vtDcsParse(te, ch);
        return;
    }
    if (te->parseState >= VT_PROG_STRING) {
        TEProgStringParse(te, ch);
        return;
    }
    TEPrintDest *pd = &te->printDest[te->curPrintDest];
    if ((pd->state & 0x06) && !vtController(te, ch, pd)) return;
    if (ch & TE_CELL_CODE) {
        vtPutChar(te, (uint32_t)ch, 0);
        return;
    }
    // With gl at 4 or 5, control bytes are drawn as characters too. Only ESC is let through, so
    // that the host can leave this mode.
    if ((te->gl == 4 || te->gl == 5) && te->parseState == VT_GROUND && ch != 0x1b) {
        vtPutChar(te, (uint32_t)ch, 0);
        return;
    }
    if (te->parseState == VT_GROUND && ch >= 0x80 && (te->dbcsKind & 0xf0) && TEDbcsLead(te, ch, 1)) {
        vtPutChar(te, (uint32_t)ch, 0);
        return;
    }
    // Tested before the C0 range because the string consumes control bytes as well.
    if (te->parseState == VT_PRIVATE_STRING || te->parseState == VT_PRIVATE_STRING_ESC) {
        vtPrivateString(te, ch);
        return;
    }
    const int state = te->parseState;
    if (ch < 0x20) {
        vtControl(te, ch);
        return;
    }
    if (ch < 0x40) {
        if (state == VT_GROUND) {
            vtPutChar(te, (uint32_t)ch, 0);
        } else if (vt.dcsFlag == 0 && ((state == VT_ESCAPE && ch >= 0x30) || state >= VT_DESIGNATE_G0)) {
            // Digits end a plain escape sequence, as in ESC 7, but not while dcsFlag is 1, when
            // they are parameters.
            vtFinal(te, ch);
        } else if (vtIsVt52(te) && state == VT_ESCAPE) {
            vtFinal(te, ch);
        } else if (vt.dcsFlag == 0) {
            switch (ch) {
            case ' ':
                te->parseState = VT_SPACE;
                vt.interMarker = 0;
                break;
            case '#':
                te->parseState = VT_HASH;
                vt.interMarker = 0;
                break;
            case '(':
            case ')':
            case '*':
            case '+':
                // The offset from the opening parenthesis is the set number: + is 0x2b, so 0x2b -
                // 0x28 = 3 selects G3. The next byte then names the character set.
                te->parseState = VT_DESIGNATE_G0 + (ch - '(');
                vt.interMarker = 0;
                break;
            default:
                vtAppendParam(te, ch);
                vt.interMarker = 0;
                break;
            }
        } else {
            vtAppendParam(te, ch);
        }
        return;
    }
    if (ch < 0x80) {
        if (state == VT_GROUND) {
            if (ch != 0x7f) vtPutChar(te, (uint32_t)ch, 0);
        } else {
            vtFinal(te, ch);
        }
        return;
    }
    // C1 controls are tried in any state that gets this far, so 0x9b can begin a new sequence in
    // the middle of another.
    if (ch < 0xa0 && vtC1(te, ch)) return;
    if (state == VT_GROUND) vtPutChar(te, (uint32_t)ch, 0);
    else vtFinal(te, ch);
}

void vtEscFinal(CharTE *te, int byte) {
    const uint32_t vb = te->variantBit;
    switch (byte) {
    case '7':
        vtSaveCursor(te);
        return;
    case '8':
        vtRestoreCursor(te);
        return;
    case '=':
        te->keypadAppMode = 1;
        return;
    case '>':
        te->keypadAppMode = 0;
        return;
    case 'D':
        TENewLine(te);
        return;
    case 'E':
        te->cursorCol = 0;
        te->pendingWrap = 0;
        TENewLine(te);
        return;
    case 'H':
        TESetTab(te);
        return;
    case 'M':
        // Above the scroll region the top line only stops the cursor.
        if (te->regionFlag && te->cursorRow < te->regionTop) {
            if (te->cursorRow > 0) --te->cursorRow;
            return;
        }
        TEReverseIndex(te);
        return;
    case 'N':
        // Stored as the set number plus one, because 0 means no shift is pending: G2 is 3 and G3
        // is 4.
        te->singleShift = 3;
        return;
    case 'O':
        te->singleShift = 4;
        return;
    case 'P':
        if (vb & VT_GROUP_DCS) {
            te->vt.dcsFlag = 1;
            vtClearParams(te);
            te->parseState = VT_ESCAPE;
        }
        return;
    case 'Q':
        if (vb & VT_GROUP_SCO) te->parseState = VT_PROG_STRING;
        return;
    case 'R':
        vtClearParams(te);
        te->parseState = VT_PRIVATE_STRING;
        return;
    case 'Z':
        vtReportDA(te, 0);
        return;
    case '[':
        vtClearParams(te);
        te->parseState = VT_CSI;
        return;
    case ']':
        // The count restarts here, since a string broken off by ESC leaves its old length behind.
        vtFreeOscText(te);
        te->parseState = VT_OSC;
        return;
    case 'c':
        vtHardReset(te);
        return;
    case 'n':
        // Without this feature bit the locking shifts are swallowed with no effect.
        if (te->featureMask & TE_FEATURE_GR_SHIFTS) te->gl = 2;
        return;
    case 'o':
        if (te->featureMask & TE_FEATURE_GR_SHIFTS) te->gl = 3;
        return;
    case '~':
        if (te->featureMask & TE_FEATURE_GR_SHIFTS) te->gr = 1;
        return;
    case '}':
        if (te->featureMask & TE_FEATURE_GR_SHIFTS) te->gr = 2;
        return;
    case '|':
        if (te->featureMask & TE_FEATURE_GR_SHIFTS) te->gr = 3;
        return;
    default:
        return;
    }
}

void vtPutUnicode(CharTE *te, uint32_t unicode) {
    if (unicode == 0 || unicode == 0xfeff) return;
    vtPutChar(te, 0, unicode);
}

void vtAdvance(CharTE *te) {
    const int width = TELineWidth(te);
    if (te->cursorCol + 1 < width) {
        ++te->cursorCol;
        return;
    }
    // Without deferred wrap the cursor moves down as soon as the last column is filled. With it
    // the cursor stays on that column and pendingWrap makes the next character wrap first, so a
    // full line does not scroll the screen early.
    if (!(te->featureMask & TE_FEATURE_DEFERRED_WRAP) && te->autowrap) {
        vtWrapLine(te);
        return;
    }
    te->cursorCol = width - 1;
    // With autowrap off no wrap is noted, and further characters overwrite the last column.
    if (te->autowrap) te->pendingWrap = 1;
}

void vtPutChar(CharTE *te, uint32_t word, uint32_t unicode) {
    if (te->pendingWrap) {
        te->pendingWrap = 0;
        vtWrapLine(te);
    }
    TECell cell;
    // A bare Unicode character has no code or set to translate, so it goes into the cell
    // unchanged.
    if ((word & 0x7ff) == 0 && !(word & TE_CELL_CODE)) {
        cell.w0 = word;
        cell.w1 = unicode;
    } else {
        cell = te->translate ? te->translate(te, word, unicode) : TECell{word, unicode};
    }
    te->vt.lastChar[0] = word;
    te->vt.lastChar[1] = unicode;
    if (te->insertMode) {
        TEInsertChar(te, cell.w0, cell.w1, 1);
        return;
    }
    const uint32_t w0 = cell.w0 | te->attr[0];
    const uint32_t w1 = cell.w1 | te->attr[1];
    const bool wide = unicode > 0x7f && CharWidth((int32_t)unicode) == 2;
    if (wide && te->cursorCol + 1 >= TELineWidth(te)) {
        if (te->autowrap) {
            // A wide character needs two columns. On column 79 of 80 it moves to the next line
            // whole, or is dropped when autowrap is off.
            vtWrapLine(te);
        } else {
            return;
        }
    }
    TEPutCell(te, te->cursorCol, te->cursorRow, w0, w1);
    if (wide) {
        ++te->cursorCol;
        // The second half is an empty cell. From column 10 the character takes 10 and 11, and
        // vtAdvance then leaves the cursor on 12.
        TEPutCell(te, te->cursorCol, te->cursorRow, 0, 0);
    }
    vtAdvance(te);
}
