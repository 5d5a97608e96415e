// VT/ANSI family: replies to the host (control-sequence and device-control
// framing, device attributes, cursor, tab-stop, state and mode reports),
// the full reset and the answerback text.
#include <cstdio>
#include <cstring>

#include "lib/ite/vt.h"

namespace {

// Sends the terminal's replies to the host, performs the full reset and stores the answerback
// text. The cursor, tab-stop, state and mode reports format CharTE state in a local buffer and
// pass it to vtSendCsi or vtSendDcs, which frame it in 7-bit or 8-bit form according to
// eightBitControls. Text is sent up to its first zero byte, so a payload must not contain one.
// Some device attributes replies go out through vtSendRaw instead, with the introducer written in
// the string.
void vtSendBytes(CharTE *te, const char *text) {
    for (const char *p = text; *p; ++p) TESendByte(te, (uint8_t)*p);
}

// A return of 0 tells the caller to take the text from two, which needs room for two characters
// and the terminator. Sets 0 and 13 and any unlisted number fall back to 'B'.
char vtDesignator(int set, char *two) {
    // Returns the designator; two-character ones are written into two.
    two[0] = 0;
    switch (set) {
    case 1: return 'A';
    case 2: return '4';
    case 3: return 'C';
    case 4: return 'R';
    case 5: return '9';
    case 6: return 'K';
    case 7: return 'Y';
    case 8: return 'E';
    case 9: strcpy(two, "%6"); return 0;
    case 10: return 'Z';
    case 11: return '7';
    case 12: return '=';
    case 14: strcpy(two, "%5"); return 0;
    case 15: return '0';
    default: return 'B';
    }
}

uint32_t vtClassOf(const CharTE *te) { return (te->attr[0] >> TE_CELL_CLASS_SHIFT) & 0xf; }

}  // namespace

void vtSendCsi(CharTE *te, const char *text) {
    if (te->eightBitControls) {
        TESendByte(te, 0x9b);
    } else {
        TESendByte(te, 0x1b);
        TESendByte(te, '[');
    }
    vtSendBytes(te, text);
}

void vtSendDcs(CharTE *te, const char *text) {
    if (te->eightBitControls) {
        TESendByte(te, 0x90);
        vtSendBytes(te, text);
        TESendByte(te, 0x9c);
    } else {
        TESendByte(te, 0x1b);
        TESendByte(te, 'P');
        vtSendBytes(te, text);
        TESendByte(te, 0x1b);
        TESendByte(te, '\\');
    }
}

// The first matching variant group decides the reply. Only the level 2 and level 3 replies differ
// for secondary; the VT52 reply and the fallback ignore it.
void vtReportDA(CharTE *te, int secondary) {
    const uint32_t vb = te->variantBit;
    if (vb & VT_VT52) {
        vtSendRaw(te, "\033/Z");
    } else if (vb & VT_GROUP_LEVEL3) {
        vtSendCsi(te, secondary ? ">24;14;0c" : "?63;1;2;6;8;9;11;14;17c");
    } else if (vb & VT_GROUP_LEVEL2) {
        vtSendCsi(te, secondary ? ">1;10;0c" : "?62;1;2;6;8;9c");
    } else {
        vtSendRaw(te, "\033[?1;2c");
    }
}

void vtReportCursorInfo(CharTE *te) {
    char buf[96];
    const uint32_t cls = vtClassOf(te);
    // Row and column are stored from 0 and reported from 1: row 4, column 9 starts the payload
    // "1$u5;10;1;".
    int n = snprintf(buf, sizeof buf, "1$u%d;%d;1;", te->cursorRow + 1, te->cursorCol + 1);
    const int rendition = 0x40 + ((cls & 8) ? 8 : 0) + ((cls & 4) ? 4 : 0) + ((cls & 2) ? 2 : 0) + ((cls & 1) ? 1 : 0);
    const int attrs = 0x40 + ((te->attr[0] & TE_CELL_ERASE_PROTECT) ? 1 : 0);
    const int flags = 0x40 + (te->autowrap ? 8 : 0) + (te->singleShift == 4 ? 4 : 0) + (te->singleShift == 3 ? 2 : 0) +
                      (te->originRow || te->originCol ? 1 : 0);
    const int gl = te->gl >= 0 && te->gl <= 3 ? te->gl : 0;
    const int gr = (te->gr == 0 || te->gr == 2 || te->gr == 3) ? te->gr : 1;
    n += snprintf(buf + n, sizeof buf - n, "%c;%c;%c;%c;%c;@;", rendition, attrs, flags, '0' + gl, '0' + gr);
    for (int i = 0; i < 4; ++i) {
        char two[3];
        const char d = vtDesignator(te->g[i], two);
        if (d) {
            buf[n++] = d;
            buf[n] = 0;
        } else {
            n += snprintf(buf + n, sizeof buf - n, "%s", two);
        }
    }
    vtSendDcs(te, buf);
}

void vtReportPresentation(CharTE *te, int kind) {
    if (kind == 1) {
        vtReportCursorInfo(te);
        return;
    }
    if (kind != 2) return;
    // Each stop needs at most a semicolon and three digits, hence four bytes; the rest holds the
    // prefix and the terminator. Stops at indexes 8 and 16 give "2$u9;17".
    char buf[3 + TE_TAB_STOPS * 4 + 1];
    int n = snprintf(buf, sizeof buf, "2$u");
    bool first = true;
    const int limit = te->rowStride < TE_TAB_STOPS ? te->rowStride : TE_TAB_STOPS;
    for (int c = 0; c < limit; ++c) {
        if (!te->tabStops[c]) continue;
        n += snprintf(buf + n, sizeof buf - n, first ? "%d" : ";%d", c + 1);
        first = false;
    }
    vtSendDcs(te, buf);
}

void vtReportState(CharTE *te) {
    const uint32_t cls = vtClassOf(te);
    const int c1 = 0x20 + ((cls & 4) ? 4 : 0) + ((cls & 2) ? 2 : 0) + ((cls & 1) ? 1 : 0);
    int c2;
    // Single shift 4 adds 2 and single shift 3 adds 1, with 4 for autowrap in either case.
    if (te->singleShift == 4) c2 = te->autowrap ? 0x26 : 0x22;
    else c2 = 0x20 + (te->autowrap ? 4 : 0) + (te->singleShift == 3 ? 1 : 0);
    const int c3 = 0x20 + (te->insertMode ? 2 : 0) + (te->originRow || te->originCol ? 1 : 0);
    const int c4 = 0x20 + ((cls & 8) ? 4 : 0) + ((te->attr[0] & TE_CELL_ERASE_PROTECT) ? 2 : 0);
    // The check makes the four characters and itself sum to zero in 16 bits. Four times 0x20 is
    // 0x80, giving 0xff80, sent as 0xff then 0x80. The sum stays between 0x80 and 0x96, so neither
    // byte is zero and the payload is not cut short.
    const unsigned check = (unsigned)(-(c1 + c2 + c3 + c4)) & 0xffff;
    char buf[16];
    snprintf(buf, sizeof buf, "1$s%c;%c;%c;%c%c%c", c1, c2, c3, c4, (char)(check >> 8), (char)(check & 0xff));
    vtSendDcs(te, buf);
}

void vtReportMode(CharTE *te, int mode, int state, bool decPrivate) {
    // The DEC report: mode number, then 1 for set and 2 for reset.
    char buf[24];
    snprintf(buf, sizeof buf, "%s%d;%d$y", decPrivate ? "?" : "", mode, state ? 1 : 2);
    vtSendCsi(te, buf);
}

void vtHardReset(CharTE *te) {
    TEHardReset(te, 0);
    TEClearScreen(te);
    // A restore without a save after the reset goes home with the reset's
    // rendition and character sets.
    te->savedCursorRow = 0;
    te->savedCursorCol = 0;
    // Copied after TEHardReset, so the saved pair is the rendition left by the reset and not the
    // one before it.
    te->savedAttr[0] = te->attr[0];
    te->savedAttr[1] = te->attr[1];
    te->savedOriginRow = 0;
    te->savedGl = 0;
    te->savedSingleShift = 0;
}

void TESetAnswerback(CharTE *te, const char *text) {
    if (!text) {
        TEReplaceString(&te->settings.answerback, nullptr);
        te->settings.answerbackLen = 0;
        return;
    }
    const size_t len = strlen(text);
    // No escape yields more bytes than it takes from the text, so len + 1 is enough.
    char *out = new char[len + 1];
    size_t n = 0;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < len; ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 >= len) {
            out[n++] = text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
        case 'r': out[n++] = '\r'; break;
        case 'n': out[n++] = '\n'; break;
        case 't': out[n++] = '\t'; break;
        case 'v': out[n++] = '\v'; break;
        case 'f': out[n++] = '\f'; break;
        case 'b': out[n++] = '\b'; break;
        case 'e': out[n++] = 0x1b; break;
        case '$': case '^': case '"': case '\'': case '-': out[n++] = c; break;
        case '\\':
            // Two backslashes followed by @ give a single @; without the @ they give one
            // backslash.
            if (i + 1 < len && text[i + 1] == '@') ++i, out[n++] = '@';
            else out[n++] = '\\';
            break;
        case 'x': {
            int v = 0, digits = 0;
            while (digits < 2 && i + 1 < len && hex(text[i + 1]) >= 0) v = v * 16 + hex(text[++i]), ++digits;
            if (!digits) {
                out[n++] = '\\';
                out[n++] = 'x';
            } else {
                out[n++] = (char)(v >= 256 ? 0 : v);
            }
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                int v = c - '0', digits = 1;
                while (digits < 3 && i + 1 < len && text[i + 1] >= '0' && text[i + 1] <= '7')
                    v = v * 8 + (text[++i] - '0'), ++digits;
                // Three octal digits can reach 511, and values from 256 up are stored as 0: \101
                // gives 65, \400 gives 0.
                out[n++] = (char)(v >= 256 ? 0 : v);
            } else {
                out[n++] = '\\';
                out[n++] = c;
            }
            break;
        }
    }
    out[n] = 0;
    TEReplaceString(&te->settings.answerback, out);
    te->settings.answerbackLen = (int)strlen(out);
    delete[] out;
}
