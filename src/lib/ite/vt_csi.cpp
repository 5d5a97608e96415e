// VT/ANSI family: control sequences (ESC [ ... final), DEC private modes,
// select graphic rendition, mode reports and rectangular areas.
#include <cstdio>
#include <cstring>

#include "lib/ite/te_print.h"
#include "lib/ite/vt.h"

namespace {

inline bool vtIsPrefix(char c) { return c == '<' || c == '=' || c == '>' || c == '?'; }

inline int vtMin(int a, int b) { return a < b ? a : b; }
inline int vtMax(int a, int b) { return a > b ? a : b; }

// The intermediate is the last character of the parameter text.
char vtIntermediate(const CharTE *te) {
    // The length is bounded because params may be filled to its last byte with no terminator.
    const int len = (int)strnlen(te->params, TE_PARAM_BUF);
    return len ? te->params[len - 1] : 0;
}

// Addresses a screen position; TECursorGoto adds the origin offsets itself.
void vtGotoScreen(CharTE *te, int row, int col) {
    // With originRow 4, screen row 10 is passed as 6 and comes out as 10 again. Callers can thus
    // keep cursorRow and cursorCol values and restore them whether origin mode is on or off.
    TECursorGoto(te, row - te->originRow, col - te->originCol);
}


// Builds the attribute words of a class word (bits 20-23 and display bits).
void vtSetClassAttr(CharTE *te, uint32_t classBits) {
    const TECell c = TEClassColors(te, classBits);
    uint32_t w0 = classBits | (c.w0 & TE_CELL_COLORS);
    // TESetAttr replaces the whole attribute, so on variants with this feature the erase
    // protection set by CSI " q has to be carried over by hand.
    if (te->featureMask & TE_FEATURE_KEEP_ERASE_PROTECT) w0 |= te->attr[0] & TE_CELL_ERASE_PROTECT;
    TESetAttr(te, w0, c.w1);
}

void vtBlankAttr(CharTE *te) {
    const TECell b = TEBlankAttr(te);
    TESetAttr(te, b.w0, b.w1);
}

void vtSoftReset(CharTE *te) {
    // DEC's soft reset: the modes return to their defaults (autowrap off);
    // the screen, the cursor position and the tab stops stay.
    te->vt.cursorVisible = 1;
    vidSetCaretShape(te, -1);
    te->insertMode = 0;
    te->originMode = 0;
    te->originRow = te->originCol = 0;
    te->autowrap = 0;
    te->vt.keyboardLock = 0;
    te->cursorKeyAppMode = 0;
    te->keypadAppMode = 0;
    te->regionFlag = 0;
    te->regionTop = 0;
    te->regionBottom = te->vlines - 1;
    te->leftMargin = 0;
    te->rightMargin = te->vcols - 1;
    te->gl = 0;
    te->gr = 1;
    te->singleShift = 0;
    te->pendingWrap = 0;
    // The classes are reset before the blank attribute is taken, as the attribute's colours come
    // from them. The saved cursor copies the attribute afterwards, so a restore that follows a
    // soft reset goes to the home position with default rendition.
    TEResetClasses(te);
    vtBlankAttr(te);
    te->savedCursorRow = 0;
    te->savedCursorCol = 0;
    te->savedAttr[0] = te->attr[0];
    te->savedAttr[1] = te->attr[1];
    te->savedOriginRow = 0;
    te->savedGl = 0;
    te->savedSingleShift = 0;
}

// Handles CSI h and l, where several modes may share one sequence. The list ends at the first
// parameter that reads 0, whether absent, empty or a literal zero: "4;;20" sets mode 4 and never
// reaches 20.
void vtAnsiModes(CharTE *te, int set) {
    for (int n = 1; n <= TE_PARAM_BUF; ++n) {
        const int mode = vtParam(te, n);
        if (mode == 0) break;
        switch (mode) {
        case 2:
            te->vt.keyboardLock = set;
            te->keyLock = set;
            break;
        case 4:
            te->insertMode = set;
            break;
        case 12:
            // The mode means that the host echoes, so setting it turns local echo off.
            te->settings.localEcho = !set;
            break;
        case 20:
            te->vt.newLineMode = set;
            break;
        default:
            break;
        }
    }
}

// Modes 47, 1047 and 1049 differ in when the alternate page is cleared. 1049 clears it on entry,
// after the switch; 1047 clears it on the way out, before the switch back, since TEClearScreen
// works on the page then selected; 47 leaves the text in place.
void vtAltScreen(CharTE *te, int mode, int set) {
    if (set) {
        TESelectPage(te, 1, 0);
        if (mode == 1049) TEClearScreen(te);
        TECursorGoto(te, 0, 0);
        TEUpdateCursor(te);
    } else {
        if (mode == 1047) TEClearScreen(te);
        TESelectPage(te, 0, 0);
    }
    TERepaint(te);
}

void vtDecModes(CharTE *te, int set) {
    // The variant is read once, before the loop. When mode 2 and mode 3 are reset in one sequence,
    // the margins are still treated by the variant that was in force when it arrived.
    const uint32_t vb = te->variantBit;
    for (int n = 1; n <= TE_PARAM_BUF; ++n) {
        const int mode = vtParam(te, n);
        if (mode == 0) break;
        switch (mode) {
        case 1:
            te->cursorKeyAppMode = set;
            break;
        case 2:
            if (!set) {
                // Resetting mode 2 enters VT52 mode by changing the variant itself. Eight-bit
                // controls are switched off, and vt52State is cleared so that the first escape is
                // not taken for the rest of a cursor address.
                te->variantBit = VT_VT52;
                te->vt.c1Level = 0;
                te->eightBitControls = 0;
                te->vt.vt52State = 0;
            }
            break;
        case 3:
            // The column change comes first because the right margin below is computed from the
            // new vcols.
            TESetColumns(te, set);
            te->regionFlag = 0;
            if (vb & (VT_VT420 | VT_VT320 | VT_VT320_7 | VT_VT220 | VT_VT220_7)) {
                te->leftMargin = 0;
                te->rightMargin = te->vcols - 1;
                te->regionTop = 0;
                te->regionBottom = te->vlines - 1;
            }
            break;
        case 5:
            te->reverseScreen = set;
            te->vt.reverseScreen = set;
            TERepaint(te);
            break;
        case 6:
            te->originMode = set;
            // The origin offsets are nonzero only while a region is set. vtScrollRegion and
            // vtMargins update them again when the region changes under origin mode.
            te->originRow = (set && te->regionFlag) ? te->regionTop : 0;
            te->originCol = (set && te->regionFlag) ? te->leftMargin : 0;
            break;
        case 7:
            te->autowrap = set;
            break;
        case 18:
            te->printFormFeed = set;
            break;
        case 19:
            te->printExtent = set;
            break;
        case 25:
            te->vt.cursorVisible = set;
            vidSetCaretShape(te, set ? -1 : 0);
            break;
        case 42:
            // The vt4207mode setting keeps national sets active even when the host resets the
            // mode, but G0 still goes back to set 0 then.
            te->vt.nrcMode = set || te->settings.vt4207mode;
            te->nrcsActive = te->vt.nrcMode;
            te->g[0] = set ? te->settings.charset : 0;
            break;
        case 47:
        case 1047:
        case 1049:
            vtAltScreen(te, mode, set);
            break;
        case 66:
            te->keypadAppMode = set;
            break;
        case 69:
            vtSetMarginMode(te, set);
            break;
        case 1048:
            if (set) vtSaveCursor(te);
            else vtRestoreCursor(te);
            break;
        default:
            break;
        }
    }
}

// Media copy covers printing, the auxiliary port and, on the SCO variants, sending the screen back
// to the host. The private form prints the cursor line or switches automatic printing.
void vtMediaCopy(CharTE *te, int decPrivate) {
    const int p = vtParam(te, 1);
    if (decPrivate) {
        switch (p) {
        case 1:
            setprint(te, 4);
            TEPrintLine(te, te->cursorRow);
            setprint(te, 1);
            break;
        case 4:
            te->autoPrint = 0;
            break;
        case 5:
            te->autoPrint = 1;
            break;
        default:
            break;
        }
        return;
    }
    switch (p) {
    case 0:
        TEPrintScreen(te);
        break;
    case 2:
        if (te->variantBit & VT_GROUP_SCO) {
            const int width = TELineWidth(te);
            for (int r = 0; r < te->vlines; ++r) {
                const TECell *row = TEGetRow(te, r);
                // Only the low byte of each cell goes to the host, without attributes. A row that
                // has no storage sends just its newline, so the host still receives one line for
                // each row.
                for (int c = 0; row && c < width; ++c) TESendByte(te, row[c].w0 & 0xff);
                TESendByte(te, '\n');
            }
        }
        break;
    case 4:
    case 6:
        if (TEAuxConfigured(te)) {
            setauxmode(te, 8);
            setauxmode(te, 2);
        }
        break;
    case 5:
    case 7:
        if (TEAuxConfigured(te)) {
            setauxmode(te, 4);
            setauxmode(te, 1);
        } else {
            setprdest(te, p == 5 ? 0 : 1);
            te->vt.ctlSub = 0;
            setprint(te, 4);
        }
        break;
    case 9:
    case 11:
    case 13:
    case 15:
        // Odd numbers from 9 to 15 open destinations 2 to 5: 9 gives 2 and 13 gives 4. The even
        // numbers from 8 to 14 all close printing and return to destination 0.
        setprdest(te, 2 + (p - 9) / 2);
        te->vt.ctlSub = 0;
        setprint(te, 4);
        break;
    case 8:
    case 10:
    case 12:
    case 14:
        setprint(te, 1);
        setprdest(te, 0);
        break;
    default:
        break;
    }
}

void vtDeviceStatus(CharTE *te, int decPrivate) {
    char buf[40];
    const int p = vtParam(te, 1);
    if (!decPrivate) {
        if (p == 5) {
            vtSendCsi(te, "0n");
        } else if (p == 6) {
            // Under origin mode the report counts from the margins.
            snprintf(buf, sizeof buf, "%d;%dR", te->cursorRow - te->originRow + 1, te->cursorCol - te->originCol + 1);
            vtSendCsi(te, buf);
        }
        return;
    }
    switch (p) {
    case 15:
        vtSendCsi(te, "?10n");
        break;
    case 25:
        vtSendCsi(te, te->vt.userKeyLock ? "?21n" : "?20n");
        break;
    case 26:
        vtSendCsi(te, "?27;1n");
        break;
    default:
        break;
    }
}

// Replies to a mode query with the state held in the same fields that vtAnsiModes and vtDecModes
// write. Modes answered with a literal 0 are reported as not recognised, and numbers outside the
// list get no reply at all.
void vtModeRequest(CharTE *te, int decPrivate) {
    const int mode = vtParam(te, 1);
    if (!decPrivate) {
        switch (mode) {
        case 2:
            vtReportMode(te, mode, te->vt.keyboardLock, false);
            break;
        case 3:
            vtSendCsi(te, "3;0$y");
            break;
        case 4:
            vtReportMode(te, mode, te->insertMode, false);
            break;
        case 10:
            vtSendCsi(te, "10;0$y");
            break;
        case 12:
            // Inverted as in vtAnsiModes, so that the reply matches what the host set.
            vtReportMode(te, mode, !te->settings.localEcho, false);
            break;
        case 20:
            vtReportMode(te, mode, te->vt.newLineMode, false);
            break;
        default:
            break;
        }
        return;
    }
    switch (mode) {
    case 1:
        vtReportMode(te, mode, te->cursorKeyAppMode, true);
        break;
    case 2:
        vtReportMode(te, mode, !(te->variantBit & VT_VT52), true);
        break;
    case 3:
        vtReportMode(te, mode, te->col132Mode != 0, true);
        break;
    case 4:
        vtSendCsi(te, "?4;0$y");
        break;
    case 5:
        vtReportMode(te, mode, te->reverseScreen != 0, true);
        break;
    case 6:
        vtReportMode(te, mode, te->originMode != 0, true);
        break;
    case 7:
        vtReportMode(te, mode, te->autowrap != 0, true);
        break;
    case 8:
        vtSendCsi(te, "?8;0$y");
        break;
    case 18:
        vtReportMode(te, mode, te->printFormFeed != 0, true);
        break;
    case 19:
        vtReportMode(te, mode, te->printExtent != 0, true);
        break;
    case 25:
        vtReportMode(te, mode, te->vt.cursorVisible != 0, true);
        break;
    case 42:
        vtReportMode(te, mode, te->vt.nrcMode != 0, true);
        break;
    case 66:
        vtReportMode(te, mode, te->keypadAppMode != 0, true);
        break;
    case 67:
        vtSendCsi(te, "?67;0$y");
        break;
    case 68:
        vtSendCsi(te, "?68;0$y");
        break;
    default:
        break;
    }
}

// Selects the operating level. 61 means seven-bit controls; 62 and 63 use eight-bit controls
// unless the second parameter is 1, so "62;1" answers in seven bits and "62" in eight. Other
// levels, or a second parameter above 2, return before anything is stored.
void vtConformance(CharTE *te) {
    const int p1 = vtParam(te, 1);
    const int p2 = vtParam(te, 2);
    const uint32_t vb = te->variantBit;
    if (p1 == 61) {
        te->vt.c1Level = 0;
        te->eightBitControls = 0;
    } else if ((p1 == 62 || p1 == 63) && p2 <= 2) {
        te->eightBitControls = p2 != 1;
        // The variants with a _7 suffix reach only level 1. That matters to vtDcsParse, which
        // accepts the single byte 0x9c as a terminator at level 2 alone.
        if (vb & (VT_LINUX | VT_VT420 | VT_VT320 | VT_VT220)) te->vt.c1Level = 2;
        else if (vb & (VT_VT320_7 | VT_VT220_7)) te->vt.c1Level = 1;
    } else {
        return;
    }
    snprintf(te->vt.conformance, sizeof te->vt.conformance, "%s", te->params);
    te->vt.conformanceSet = 1;
}

// Sets the top and bottom margins from numbers that count from 1. On 24 lines, "5;20" gives region
// rows 4 to 19, and "5" alone runs to the last line. The full screen, an empty request and a top
// not above the bottom all end in vtResetRegion, so regionFlag is set only for a real part of the
// screen.
void vtScrollRegion(CharTE *te) {
    int p1 = vtParam(te, 1);
    int p2 = vtParam(te, 2);
    if (p1 > te->vlines - 1) {
        vtResetRegion(te);
        return;
    }
    if (p2 == 0 && p1 > 0) p2 = te->vlines;
    if (p1 < 1) p1 = 1;
    if (p1 < p2 && p2 <= te->vlines && !(p1 == 1 && p2 == te->vlines)) {
        te->regionFlag = 1;
        te->regionTop = p1 - 1;
        te->regionBottom = p2 - 1;
        // The offset is updated before the cursor goes home, because TECursorGoto adds it: under
        // origin mode, home is the top line of the region.
        te->originRow = te->originMode ? te->regionTop : 0;
        TECursorGoto(te, 0, 0);
    } else {
        vtResetRegion(te);
    }
}

void vtMargins(CharTE *te) {
    const int p1 = vtParam(te, 1);
    const int p2 = vtParam(te, 2);
    if ((te->variantBit & VT_VT420) && te->vt.marginMode) {
        if (p1 <= te->maxCols - 1) {
            // The right margin must exceed the left by at least 2, which also turns away a missing
            // second parameter. "10;40" gives columns 9 to 39. A refused pair keeps the old
            // margins, though the cursor still goes home.
            if (p2 - p1 > 1) {
                te->regionFlag = 1;
                te->leftMargin = p1 ? p1 - 1 : 0;
                te->rightMargin = vtMin(p2, te->vcols) - 1;
                te->originCol = te->originMode ? te->leftMargin : 0;
            }
            TECursorGoto(te, 0, 0);
        }
        return;
    }
    // Without left/right margin mode, CSI s saves the cursor: the ANSI,
    // SCO and console hosts send it so, and it must not drop the region.
    vtSaveCursor(te);
}

// The status line and the main display each have their own classes and attribute, and the live
// copy belongs to whichever is selected. Switching saves the live set on one side and loads the
// other.
void vtStatusDisplay(CharTE *te) {
    VtFamilyState &vt = te->vt;
    auto save = [](uint32_t (*to)[4], const TEAttrClass *from) {
        for (int i = 0; i < 16; ++i) {
            to[i][0] = from[i].attr;
            to[i][1] = from[i].attr2;
            to[i][2] = from[i].color0;
            to[i][3] = from[i].color1;
        }
    };
    auto load = [](TEAttrClass *to, uint32_t (*from)[4]) {
        for (int i = 0; i < 16; ++i) to[i] = {from[i][0], from[i][1], from[i][2], from[i][3]};
    };
    if (vtParam(te, 1) != 0) {
        // Selecting the status line twice must not save again: the live classes are then the
        // status line's and would overwrite those kept for the main display.
        if (!vt.onStatusLine) {
            save(vt.mainClasses, te->classes);
            // On the first visit the status line starts with the main display's classes; later
            // visits find what the last one left.
            if (!vt.statusClassesSet) {
                save(vt.statusClasses, te->classes);
                vt.statusClassesSet = 1;
            }
            load(te->classes, vt.statusClasses);
            vt.mainAttr[0] = te->attr[0];
            vt.mainAttr[1] = te->attr[1];
            // An empty first word means that no status attribute has been saved yet, so the main
            // one is carried over.
            TESetAttr(te, vt.statusAttr[0] ? vt.statusAttr[0] : te->attr[0], vt.statusAttr[1]);
            vt.onStatusLine = 1;
        }
        TEStatusLine(te, 1, 0);
    } else {
        if (vt.onStatusLine) {
            save(vt.statusClasses, te->classes);
            load(te->classes, vt.mainClasses);
            vt.statusAttr[0] = te->attr[0];
            vt.statusAttr[1] = te->attr[1];
            TESetAttr(te, vt.mainAttr[0], vt.mainAttr[1]);
            vt.onStatusLine = 0;
        }
        TEStatusLine(te, 2, 0);
    }
}

void vtScrollUp(CharTE *te, int n) {
    const int row = te->cursorRow, col = te->cursorCol;
    // After vlines steps every line has been moved out, so more would change nothing; the cap also
    // bounds the work for a parameter as large as 65535.
    n = vtMin(n, te->vlines);
    for (int i = 0; i < n; ++i) {
        if (!te->regionFlag) {
            TEDeleteLine(te, 0);
            if (te->vlines < te->maxRows) TEInsertLine(te, te->vlines - 1);
        } else {
            TEScrollRegion(te, te->regionTop, te->regionBottom, te->leftMargin, te->rightMargin);
        }
    }
    // The line operations may move the cursor, but scrolling must not, so the position taken at
    // the start is restored.
    vtGotoScreen(te, row, col);
}

void vtScrollDown(CharTE *te, int n) {
    const int row = te->cursorRow, col = te->cursorCol;
    n = vtMin(n, te->vlines);
    for (int i = 0; i < n; ++i) {
        if (!te->regionFlag) {
            if (te->vlines < te->maxRows) TEDeleteLine(te, te->vlines - 1);
            TEInsertLine(te, 0);
        } else {
            // The same call as in vtScrollUp with the two row arguments exchanged, which makes the
            // region move down.
            TEScrollRegion(te, te->regionBottom, te->regionTop, te->leftMargin, te->rightMargin);
        }
    }
    vtGotoScreen(te, row, col);
}

void vtRepeat(CharTE *te, int n) {
    const uint32_t word = te->vt.lastChar[0], unicode = te->vt.lastChar[1];
    // Nothing printable has been written yet, or the last word held only a control code, so there
    // is nothing to repeat.
    if ((word & 0xff) < 0x20 && !(word & TE_CELL_CODE) && unicode == 0) return;
    // One screenful is the limit: on 80 by 24 a request for 65535 copies writes 1920.
    n = vtMin(n, te->vcols * te->vlines);
    for (int i = 0; i < n; ++i) vtPutChar(te, word, unicode);
}

}  // namespace

// Gives the offset just after the separator before parameter n. In "5;10;3" the third starts at
// offset 5, and asking for a fourth gives -1. An empty parameter still has an offset, but vtParam
// reads both cases as 0.
int vtFindParam(CharTE *te, int n) {
    if (n < 2) return 0;
    int seen = 0;
    for (int i = 0; i < TE_PARAM_BUF && te->params[i]; ++i) {
        if (te->params[i] == ';' && ++seen == n - 1) return i + 1;
    }
    return -1;
}

int vtParam(CharTE *te, int n) {
    int i = vtFindParam(te, n);
    if (i < 0) return 0;
    const char *p = te->params;
    // The private marker stands before the first parameter only, so it is stepped over there and
    // nowhere else.
    if (i == 0 && vtIsPrefix(p[0])) ++i;
    while (i < TE_PARAM_BUF && (p[i] == ' ' || p[i] == '\t')) ++i;
    bool negative = false;
    if (i < TE_PARAM_BUF && p[i] == '-') {
        negative = true;
        ++i;
    }
    int value = 0;
    while (i < TE_PARAM_BUF && p[i] >= '0' && p[i] <= '9') {
        value = value * 10 + (p[i] - '0');
        // Capping after each digit keeps the sum small: the largest value before the cap is
        // 655359, so a long run of digits cannot overflow an int.
        if (value > VT_PARAM_MAX) value = VT_PARAM_MAX;
        ++i;
    }
    // A negative number is read to its end but counts as 0, so callers see values from 0 to
    // VT_PARAM_MAX only.
    return negative ? 0 : value;
}

// For counts and positions, where an absent parameter and 0 both mean 1.
int vtCount(CharTE *te) {
    const int n = vtParam(te, 1);
    return n ? n : 1;
}

// Counts separators plus one, so empty text still counts as one parameter. A caller that cares
// about a bare sequence tests params[0], as vtSgr does.
int vtParamCount(CharTE *te) {
    int count = 1;
    for (int i = 0; i < TE_PARAM_BUF && te->params[i]; ++i) count += te->params[i] == ';';
    return count;
}

// Returns to scrolling the whole screen. The origin offsets are cleared before the cursor goes
// home, so it lands in the real top left corner. leftMargin and rightMargin are left as they are.
void vtResetRegion(CharTE *te) {
    te->regionFlag = 0;
    te->regionTop = 0;
    te->regionBottom = te->vlines - 1;
    te->originRow = 0;
    te->originCol = 0;
    TECursorGoto(te, 0, 0);
}

void vtSetMarginMode(CharTE *te, int on) {
    if (!(te->variantBit & VT_VT420)) return;
    te->vt.marginMode = on;
    if (!on) {
        te->leftMargin = 0;
        te->rightMargin = te->vcols - 1;
        te->originCol = 0;
        return;
    }
    // Margins are counted in single-width columns, so double-size lines are put back to normal
    // size when the mode is switched on.
    for (int r = 0; r < te->vlines; ++r) {
        if (te->lineAttr[r] & TE_LINE_SIZE) {
            te->lineAttr[r] &= (uint8_t)~TE_LINE_SIZE;
            TESetLineSize(te, r);
        }
    }
}

// Handles both CSI J and its private, selective form. The selective flag is passed through
// te->selectiveErase, which must be cleared again before returning, or later erasures would be
// selective too.
void vtEraseDisplay(CharTE *te, int selective) {
    const int p = vtParam(te, 1);
    const int row = te->cursorRow, col = te->cursorCol;
    const uint8_t pendingWrap = te->pendingWrap;
    te->selectiveErase = selective;
    switch (p) {
    case 0:
        TEEraseEOS(te, row, col);
        break;
    case 1:
        // The rows above the cursor are erased whole; the cursor's own row only up to the cursor.
        for (int r = 0; r < row; ++r) TEEraseEOL(te, r, 0);
        TEEraseBOL(te, row, col);
        break;
    case 2: {
        const uint32_t vb = te->variantBit;
        // Erasing keeps the host's rendition for what it writes next.
        const uint32_t a0 = te->attr[0], a1 = te->attr[1];
        // The whole screen, origin mode or not: a host that clears the
        // screen under origin mode expects no rows left over.
        if (vb & VT_GROUP_SCO) {
            TEClearScreen(te);
            // On the SCO variants the cleared screen takes the current rendition, so a background
            // colour chosen by the host fills it.
            TEFillCells(te, a0 | 0x20, a1);
        } else {
            TEClearScreen(te);
        }
        TESetAttr(te, a0, a1);
        // These two variants send the cursor home after a full clear. The others put it back, with
        // the wrap still pending if it was, so the next character goes where it would have gone
        // without the erase.
        if (vb == VT_ANSI || vb == VT_SCOANSI) {
            TECursorGoto(te, 0, 0);
        } else {
            vtGotoScreen(te, row, col);
            te->pendingWrap = pendingWrap;
        }
        break;
    }
    default:
        break;
    }
    te->selectiveErase = 0;
}

void vtEraseLine(CharTE *te, int selective) {
    const int p = vtParam(te, 1);
    const int row = te->cursorRow, col = te->cursorCol;
    const uint8_t pendingWrap = te->pendingWrap;
    const uint32_t vb = te->variantBit;
    // The console and PC variants ask for the line's size to be cleared along with its text; the
    // DEC variants pass 0.
    const int clearSize = (vb & (VT_LINUX | VT_ANSI | VT_SCOANSI | VT_AT386)) && !(vb & VT_VT420) ? 1 : 0;
    te->selectiveErase = selective;
    switch (p) {
    case 0:
        TEEraseLineFrom(te, row, col, clearSize);
        break;
    case 1:
        TEEraseBOLAttr(te, row, col, 1);
        break;
    case 2:
        TEEraseLineFrom(te, row, 0, clearSize);
        vtGotoScreen(te, row, col);
        // Written after the cursor has been moved back, so that the move cannot lose a pending
        // wrap.
        te->pendingWrap = pendingWrap;
        break;
    default:
        break;
    }
    te->selectiveErase = 0;
}

// Rendition bits 20-23 of the attribute form the class number: bold adds 1, underline 2, blink 4
// and reverse 8, so "1;7" selects class 9. Colours change the classes at once through
// vtSetSgrColor, while the class bits gather in pending and are applied once at the end. The SCO
// variants have their own set of parameters.
void vtSgr(CharTE *te) {
    const char *p = te->params;
    const uint32_t vb = te->variantBit;
    if (vb & VT_GROUP_SCO) {
        uint32_t pending = 0;
        const int count = vtParamCount(te);
        for (int k = 1; k <= count; ++k) {
            const int v = vtParam(te, k);
            switch (v) {
            case 0:
                vtBlankAttr(te);
                break;
            case 1:
                pending |= 0x100000;
                break;
            case 2:
                if (vb & VT_SCOANSI) {
                    // The two values after the 2 are the foreground and background of every class:
                    // "2;7;1" gives 0x17, and 0x1F for the bold classes below 8. They are data, so
                    // k jumps to the end to keep them from being read as renditions.
                    const int fg = vtParam(te, k + 1) & 0xf, bg = vtParam(te, k + 2) & 0xf;
                    for (int c = 0; c < 16; ++c) {
                        const int f = ((c & 1) && !(c & 8)) ? (fg | 8) : fg;
                        const uint32_t byte = (uint32_t)((bg << 4) | f);
                        te->classes[c].color0 = (te->classes[c].color0 & ~TE_CELL_COLORS) | (byte << 24);
                    }
                    vtBlankAttr(te);
                    k = count;
                }
                break;
            case 3:
                vidSetBlink(te, vtParam(te, k + 1));
                k = count;
                break;
            case 4:
                pending |= 0x200000;
                break;
            case 5:
                vidSetBlink(te, 1);
                pending |= 0x400000;
                break;
            case 7:
                if (vb & VT_SCOANSI) {
                    const TECell d = TEDefaultColors(te);
                    TESetAttr(te, (te->attr[0] & ~TE_CELL_COLORS) | (d.w0 & TE_CELL_COLORS), d.w1);
                    if (k == 1 && count == 3) {
                        // With exactly three parameters, the 7 defines the reverse colours instead
                        // of switching reverse on: "7;4;2" stores 0x24 in class 8.
                        const uint32_t byte = (uint32_t)(((vtParam(te, 3) & 0xf) << 4) | (vtParam(te, 2) & 0xf));
                        te->classes[8].color0 = (te->classes[8].color0 & ~TE_CELL_COLORS) | (byte << 24);
                        vtBlankAttr(te);
                        k = count;
                    } else if (k == 1 && count == 2) {
                        // Foreground from P2; the background stays class 0's.
                        const uint32_t c0 = (te->classes[0].color0 >> 24) & 0xff;
                        const uint32_t byte = (c0 & 0xf0) | (uint32_t)(vtParam(te, 2) & 0xf);
                        te->classes[8].color0 = (te->classes[8].color0 & ~TE_CELL_COLORS) | (byte << 24);
                        vtBlankAttr(te);
                        k = count;
                    } else if (k == 1 && count >= 4) {
                        vtBlankAttr(te);
                    } else {
                        pending |= 0x800000;
                    }
                } else {
                    pending |= 0x800000;
                }
                break;
            case 8:
                pending |= TE_CELL_SPACE;
                break;
            case 10:
                te->gl = 0;
                break;
            case 11:
                // Numbers above 3 bypass the G0-G3 slots; vtTranslateChar uses them as the
                // character set itself.
                te->gl = 4;
                break;
            case 12:
                te->gl = 5;
                break;
            default:
                vtSetSgrColor(te, v);
                break;
            }
        }
        // Renditions add to those already in force, so the present class bits are merged in before
        // the class is looked up.
        if (pending) vtSetClassAttr(te, (te->attr[0] & (TE_CELL_CLASS | TE_CELL_SPACE)) | pending);
        return;
    }
    if (p[0] == '<' || p[0] == '=' || p[0] == '>') {
        int n = vtParam(te, 1);
        // Both 30-39 and 40-49 shrink to a digit, and the marker alone decides the target: '<'
        // sets the foreground, '=' and '>' the background. "=34" therefore sets background 4.
        if (n >= 30 && n <= 39) n -= 30;
        else if (n >= 40) n -= 40;
        if (n < 10) {
            if (p[0] == '<') vtSetForeground(te, n, 0);
            else vtSetBackground(te, n, 0);
        }
        return;
    }
    // CSI m without parameters equals CSI 0 m.
    if (p[0] == 0) {
        TEResetClasses(te);
        vtBlankAttr(te);
        return;
    }
    // Parameters are ";"-separated numbers; ":" sub-parameters belong to
    // the number before them.
    uint32_t pending = te->attr[0] & TE_CELL_CLASS;
    int values[TE_PARAM_BUF];
    int count = 0;
    {
        int i = 0;
        // Reading all numbers first lets the loop below look ahead for extended colours. An empty
        // parameter becomes 0, so "1;" turns bold on and then resets. "4:3;1" gives 4 and 1. The
        // scan stops at any character that is not a digit, ':' or ';'.
        while (count < TE_PARAM_BUF) {
            int v = 0;
            bool digits = false;
            while (i < TE_PARAM_BUF && p[i] >= '0' && p[i] <= '9') {
                v = vtMin(v * 10 + (p[i] - '0'), VT_PARAM_MAX);
                digits = true;
                ++i;
            }
            while (i < TE_PARAM_BUF && p[i] == ':') {  // skip sub-parameters
                ++i;
                while (i < TE_PARAM_BUF && p[i] >= '0' && p[i] <= '9') ++i;
            }
            values[count++] = digits ? v : 0;
            if (i >= TE_PARAM_BUF || p[i] != ';') break;
            ++i;
        }
    }
    for (int k = 0; k < count; ++k) {
        const int v = values[k];
        switch (v) {
        case 0:
            TEResetClasses(te);
            vtBlankAttr(te);
            // The bits collected so far must go as well, or in "1;0" the bold would come back
            // after the reset.
            pending = 0;
            break;
        case 1:
            pending |= 0x100000;
            break;
        case 4:
            pending |= 0x200000;
            break;
        case 5:
            pending |= 0x400000;
            break;
        case 7:
            pending |= 0x800000;
            break;
        case 22:
            pending &= ~0x100000u;
            break;
        case 24:
            pending &= ~0x200000u;
            break;
        case 25:
            pending &= ~0x400000u;
            break;
        case 27:
            pending &= ~0x800000u;
            break;
        case 38:
        case 48:
            // Extended colours: the selector and its values are skipped.
            if (k + 1 < count && values[k + 1] == 5) k += 2;
            else if (k + 1 < count && values[k + 1] == 2) k += 4;
            break;
        default:
            if (v > 29) vtSetSgrColor(te, v);
            break;
        }
    }
    // Colour changes have already refreshed the attribute, so a sequence that leaves the class
    // alone needs no further work.
    if (pending != (te->attr[0] & TE_CELL_CLASS)) vtSetClassAttr(te, pending);
}

// Copies, fills or erases a rectangle given by its top, left, bottom and right, which count from 1
// and include both ends. Row numbers are relative to the origin row.
void vtRectOps(CharTE *te) {
    if (!(te->variantBit & VT_VT420)) return;
    const int final = te->vt.finalByte;
    const int off = te->originRow;
    if (final == 'v') {
        int top = vtParam(te, 1) + off, left = vtParam(te, 2), bottom = vtParam(te, 3) + off,
            right = vtParam(te, 4);
        int srcPage = vtParam(te, 5), dtop = vtParam(te, 6) + off, dleft = vtParam(te, 7),
            dstPage = vtParam(te, 8);
        // Tested before clamping, so reversed corners cancel the copy instead of shrinking to
        // something else.
        if (top > bottom || left > right) return;
        bottom = vtMin(bottom, te->vlines);
        right = vtMin(right, te->vcols);
        top = vtMax(top, 1);
        left = vtMax(left, 1);
        dtop = vtMax(dtop, 1);
        dleft = vtMax(dleft, 1);
        // Pages count from 1 to 6 for the host and from 0 to 5 here; a missing page number means
        // the first.
        srcPage = vtMin(vtMax(srcPage, 1), 6) - 1;
        dstPage = vtMin(vtMax(dstPage, 1), 6) - 1;
        auto rowsOf = [te](int page) -> TECell *const * {
            // The page on display lives in te->rows, so it is taken from there. A page with no
            // storage falls back to the same rows.
            if (page == te->currentPage || !te->pages[page]) return te->rows;
            return te->pages[page]->rows;
        };
        TECell *const *src = rowsOf(srcPage);
        TECell *const *dst = rowsOf(dstPage);
        const bool shown = dst == te->rows;
        const int h = bottom - top + 1, w = right - left + 1;
        // Clamping can leave nothing, as when the rectangle lies wholly below the last line.
        if (h <= 0 || w <= 0) return;
        // Copy through a buffer: the rectangles may overlap.
        static TECell buf[TE_MAX_ROWS * TE_MAX_COLS];
        const TECell blank = TEBlankAttr(te);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                buf[r * w + c] = src[top - 1 + r] ? src[top - 1 + r][left - 1 + c] : TECell{blank.w0 | 0x20, blank.w1};
        // Parts that fall beyond the bottom or right edge are cut off, not wrapped.
        for (int r = 0; r < h && dtop - 1 + r < te->vlines; ++r) {
            if (!shown && !dst[dtop - 1 + r]) continue;
            for (int c = 0; c < w && dleft - 1 + c < te->vcols; ++c) {
                const TECell cell = buf[r * w + c];
                // Visible cells go through TEPutCell, while a hidden page is written directly in
                // its storage.
                if (shown) TEPutCell(te, dleft - 1 + c, dtop - 1 + r, cell.w0, cell.w1);
                else dst[dtop - 1 + r][dleft - 1 + c] = cell;
            }
        }
        return;
    }
    if (final != 'x' && final != 'z') return;
    int ch = 0x20, first = 1;
    if (final == 'x') {
        ch = vtParam(te, 1);
        first = 2;
        // The fill character must be printable in either half of the code table. Control codes
        // cancel the fill, as does a missing first parameter, which reads as 0.
        if (!((ch >= 0x20 && ch <= 0x7e) || (ch >= 0xa0 && ch <= 0xff))) return;
    }
    int top = vtParam(te, first) + off, left = vtParam(te, first + 1);
    int bottom = vtParam(te, first + 2) + off, right = vtParam(te, first + 3);
    if (top > bottom || left > right) return;
    bottom = vtMin(bottom, te->vlines);
    right = vtMin(right, te->vcols);
    top = vtMax(top, 1);
    left = vtMax(left, 1);
    const TECell blank = TEBlankAttr(te);
    // The corners count from 1, so "42;2;3;4;5" fills row indexes 1 to 3 and column indexes 2 to 4
    // with '*'.
    for (int r = top - 1; r < bottom; ++r)
        for (int c = left - 1; c < right; ++c) TEPutCell(te, c, r, blank.w0 | (uint32_t)ch, blank.w1);
}

// Handles sequences with the private marker. Where a final also has a plain form, the two share a
// helper and the argument 1 selects the private behaviour.
void vtDecPrivate(CharTE *te) {
    const int final = te->vt.finalByte;
    switch (final) {
    case 'h':
    case 'l':
        vtDecModes(te, final == 'h');
        break;
    case 'J':
        vtEraseDisplay(te, 1);
        break;
    case 'K':
        vtEraseLine(te, 1);
        break;
    case 'i':
        vtMediaCopy(te, 1);
        break;
    case 'n':
        vtDeviceStatus(te, 1);
        break;
    case 'p':
        if (vtIntermediate(te) == '$') vtModeRequest(te, 1);
        break;
    default:
        break;
    }
}

void vtCsiDispatch(CharTE *te) {
    const int final = te->vt.finalByte;
    // The line width is looked up only for the finals that use it; for the others width is 0 and
    // must not be used.
    const bool needsWidth = final == '@' || final == 'C' || final == 'P' || final == 'X' || final == '`' || final == 'a';
    const int width = needsWidth ? TELineWidth(te) : 0;
    const int row = te->cursorRow, col = te->cursorCol;
    switch (final) {
    case '@': {
        // The count is cut to the columns left on the line, and a cursor at or past the width
        // inserts nothing.
        const int n = vtMin(vtCount(te), width - col);
        for (int i = 0; i < n; ++i) TEInsertChar(te, 0x20, 0, 0);
        break;
    }
    case 'A': {
        // Inside the scroll region the top margin stops the cursor, as
        // hosts that scroll a region expect.
        const int limit = (te->regionFlag && row >= te->regionTop) ? te->regionTop : 0;
        // With the top margin at row 4, moving up 5 from row 6 stops at 4; from row 2, above the
        // region, it goes on to row 0.
        te->cursorRow = vtMin(vtMax(row - vtCount(te), limit), row);
        TEUpdateCursor(te);
        break;
    }
    case 'B': {
        // A cursor below the region may move to the last line of the screen; one in or above the
        // region stops at its bottom margin.
        const int limit = (te->regionFlag && row <= te->regionBottom) ? te->regionBottom : te->vlines - 1;
        te->cursorRow = vtMax(vtMin(row + vtCount(te), limit), row < limit ? row : limit);
        TEUpdateCursor(te);
        break;
    }
    case 'C':
        te->cursorCol = vtMax(vtMin(col + vtCount(te), width - 1), 0);
        TEUpdateCursor(te);
        break;
    case 'D':
        te->cursorCol = vtMax(col - vtCount(te), 0);
        TEUpdateCursor(te);
        break;
    case 'E':
        vtGotoScreen(te, vtMin(row + vtCount(te), te->vlines - 1), te->originCol);
        break;
    case 'F':
        vtGotoScreen(te, vtMax(row - vtCount(te), 0), te->originCol);
        break;
    case 'G':
        // The origin row is subtracted because TECursorGoto adds it back, leaving the cursor on
        // its row.
        TECursorGoto(te, row - te->originRow, vtCount(te) - 1);
        break;
    case 'H':
    case 'f':
        // Positions count from 1, and both 0 and a missing number mean the first row or column.
        // Under origin mode they are relative to the region.
        TECursorGoto(te, vtMax(vtParam(te, 1) - 1, 0), vtMax(vtParam(te, 2) - 1, 0));
        break;
    case 'J':
        vtEraseDisplay(te, 0);
        break;
    case 'K':
        vtEraseLine(te, 0);
        break;
    case 'L':
    case 'M':
        // Outside the scroll region the lines of the region stay as they are.
        if (te->regionFlag && (row < te->regionTop || row > te->regionBottom)) break;
        if (final == 'L') vtInsertLines(te, vtMin(vtCount(te), te->vlines));
        else vtDeleteLines(te, vtMin(vtCount(te), te->vlines));
        break;
    case 'P':
        // Deleting pulls text away from the right edge, so a wrap waiting there no longer applies.
        te->pendingWrap = 0;
        TEDeleteChars(te, vtMin(vtCount(te), width));
        break;
    case 'S':
        vtScrollUp(te, vtCount(te));
        break;
    case 'T':
        vtScrollDown(te, vtCount(te));
        break;
    case 'X':
        TEEraseChars(te, row, col, vtMin(vtCount(te), width));
        break;
    case 'Z':
        // The loop ends at column 0 or after TE_TAB_STOPS steps, however large the count is.
        for (int n = vtMin(vtCount(te), TE_TAB_STOPS); n > 0 && te->cursorCol > 0; --n) TETabBack(te);
        break;
    case '`':
        TECursorGoto(te, row - te->originRow, vtMin(vtCount(te), width) - 1);
        break;
    case 'a':
        // A relative move, so it goes by screen position, without the origin offsets that CSI G
        // and CSI d take into account.
        vtGotoScreen(te, row, vtMin(col + vtCount(te), width - 1));
        break;
    case 'b':
        vtRepeat(te, vtCount(te));
        break;
    case 'c':
        // The SCO variants send no device attributes. A leading '>' asks for the secondary report.
        if (!(te->variantBit & VT_GROUP_SCO)) vtReportDA(te, te->params[0] == '>');
        break;
    case 'd':
        TECursorGoto(te, vtMin(vtCount(te), te->vlines) - 1, col - te->originCol);
        break;
    case 'e':
        vtGotoScreen(te, vtMin(row + vtCount(te), te->vlines - 1), col);
        break;
    default:
        vtCsiDispatch2(te);
        break;
    }
}

// Takes the finals that vtCsiDispatch passes on. Several of them have more than one meaning, told
// apart by the intermediate character or by the variant.
void vtCsiDispatch2(CharTE *te) {
    const int final = te->vt.finalByte;
    const char inter = vtIntermediate(te);
    const uint32_t vb = te->variantBit;
    switch (final) {
    case 'g':
        if (vb == VT_SCOANSI) {
            // On SCO ANSI this final prints the character with the given code instead of clearing
            // tab stops.
            vtPutChar(te, (uint32_t)(vtParam(te, 1) & 0xff), 0);
        } else if (vtParam(te, 1) == 0) {
            if (te->cursorCol < TE_TAB_STOPS) te->tabStops[te->cursorCol] = 0;
        } else if (vtParam(te, 1) == 3) {
            for (int c = 0; c < te->vcols && c < TE_TAB_STOPS; ++c) te->tabStops[c] = 0;
        }
        break;
    case 'h':
    case 'l':
        vtAnsiModes(te, final == 'h');
        break;
    case 'i':
        vtMediaCopy(te, 0);
        break;
    case 'm':
        vtSgr(te);
        break;
    case 'n':
        vtDeviceStatus(te, 0);
        break;
    case 'p':
        // The intermediate picks the command: '!' for a soft reset, '$' for a mode query, '"' for
        // the operating level. The last is limited to the DEC group, as changing c1Level alters
        // how controls are read.
        if (inter == '!') vtSoftReset(te);
        else if (inter == '$') vtModeRequest(te, 0);
        else if (inter == '"' && (vb & VT_GROUP_DEC8)) vtConformance(te);
        break;
    case 'q':
        if (inter == '"') {
            const int p = vtParam(te, 1);
            // The protection is part of the current attribute, so it applies to characters written
            // from now on, not to those already on the screen.
            if (p == 0 || p == 2) te->attr[0] &= ~TE_CELL_ERASE_PROTECT;
            else if (p == 1) te->attr[0] |= TE_CELL_ERASE_PROTECT;
        }
        break;
    case 'r':
        // The SCO variants take no region from the host here: whatever the parameters, the whole
        // screen scrolls again.
        if (vb & VT_GROUP_SCO) vtResetRegion(te);
        else vtScrollRegion(te);
        break;
    case 's':
        vtMargins(te);
        break;
    case 'u':
        // Outside the level 3 group CSI u restores the cursor, the counterpart of the save in
        // vtMargins. Within the group the intermediate selects a report.
        if (!(vb & VT_GROUP_LEVEL3)) {
            vtRestoreCursor(te);
        } else if (inter == '$' && te->params[0] == '1') {
            vtReportState(te);
        } else if (inter == '&') {
            vtSendDcs(te, "0!u%5");
        }
        break;
    case 'v':
    case 'x':
    case 'z':
    case '{':
        vtRectOps(te);
        break;
    case 'w': {
        const int p = vtParam(te, 1);
        if (p == 1 || p == 2) vtReportPresentation(te, p);
        break;
    }
    case '}':
        if (inter == '$') vtStatusDisplay(te);
        break;
    case '~':
        if (inter == '$') {
            const int p = vtParam(te, 1);
            if (p == 0 || p == 1) {
                te->vt.statusType = (char)('0' + p);
                TEStatusLine(te, 0, 0);
            }
        } else if (inter == '&' && vtParam(te, 1) == 0) {
            const int code = vtParam(te, 2);
            // Codes up to 255 are moved to 0x200 and above, so 65 becomes 0x241; larger ones are
            // used as they are, cut to 12 bits. TE_CELL_CODE marks the word as a finished glyph,
            // which vtTranslateChar passes through without a character set.
            vtPutChar(te, TE_CELL_CODE | (uint32_t)((code <= 255 ? 0x200 + code : code) & 0xfff), 0);
        }
        break;
    default:
        break;
    }
}
