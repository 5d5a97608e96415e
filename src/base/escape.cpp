// Escape notation of macro files and dialog scripts, and the stored form of
// dialog-script passwords.
#include "base/escape.h"

#include <cstring>

#include "base/keycode.h"

namespace {

// Longest stored password text that is read.
constexpr int kStoredMax = 387;

// The -1 for other characters lets callers use one function both as a test and for the value.
int OctalValue(int c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

int HexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters that a script line holds only when quoted, and the lower-case
// letters that stand for them in the stored form. Stored text never holds
// these letters otherwise: the 6-bit form uses only characters 32-95.
const char kSubstituteFrom[6] = {' ', '"', '$', '\'', '\\', '^'};
// Pairs go by position, so both arrays must keep the same order. The letter p is left out because
// Decode6Bit reads it as an end mark.
const char kSubstituteTo[6] = {'q', 'r', 's', 't', 'u', 'v'};

// Shared by the whole process and used as a repeating 8-byte pattern; MacroPasswordSetKey replaces
// it.
uint8_t g_key[8] = {0x5a, 0x3c, 0x96, 0xe1, 0xf0, 0x27, 0x8b, 0x4d};

}  // namespace

int StrStartsWith(const char *text, const char *prefix) {
    if (!text || !prefix) return 0;
    return strncmp(text, prefix, strlen(prefix)) == 0 ? 1 : 0;
}

// Returns a byte value 0-255 and moves the cursor past the character, or returns -1 and leaves the
// cursor where it was. The cursor must not be at the closing NUL, which would be stepped over.
int ParseEscapeChar(const char **cursor) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(*cursor);
    int c = *p++;
    if (c == '^') {
        if (!*p) return -1;
        // Keeping the low five bits gives the control character: ^A is 1 and ^[ is 27.
        c = *p++ & 0x1F;
    } else if (c == '\\') {
        int e = *p++;
        if (OctalValue(e) >= 0) {
            c = OctalValue(e);
            // Takes up to three octal digits in all, so \101 is 65. The mask then cuts \777, which
            // is 511, to 255.
            for (int i = 0; i < 2 && OctalValue(*p) >= 0; ++i) c = c * 8 + OctalValue(*p++);
            c &= 0xFF;
        } else {
            switch (e) {
            case '"': case '$': case '\'': case '-': case '\\': case '^': c = e; break;
            case 'b': case 'B': c = 8; break;
            case 'e': case 'E': c = 27; break;
            case 'f': case 'F': c = 12; break;
            case 'n': case 'N': c = 10; break;
            case 'r': case 'R': c = 13; break;
            case 't': case 'T': c = 9; break;
            case 'v': case 'V': c = 11; break;
            case 'x': case 'X':
                // One or two hex digits are taken, so \x41B is the character 65 followed by a
                // plain B.
                if (HexValue(*p) < 0) return -1;
                c = HexValue(*p++);
                if (HexValue(*p) >= 0) c = c * 16 + HexValue(*p++);
                break;
            default:
                return -1;
            }
        }
    }
    *cursor = reinterpret_cast<const char *>(p);
    return c;
}

// A decoded character never takes more room than its notation, so a buffer of the text's length
// plus one is enough. A bad escape empties the result, including what was already decoded.
int ParseEscapedString(char *out, const char *text) {
    int n = 0;
    const char *cursor = text;
    while (*cursor) {
        int c = ParseEscapeChar(&cursor);
        if (c < 0) {
            out[0] = 0;
            return -1;
        }
        if (c == 0) break;  // a decoded NUL ends the result
        out[n++] = char(c);
    }
    out[n] = 0;
    return n;
}

char *EscapeText(char *out, const char *text, int mode) {
    if (!out) return out;
    out[0] = 0;
    if (!text) return out;
    if (mode == ESCAPE_DECODE) {
        ParseEscapedString(out, text);
        return out;
    }
    size_t n = 0;
    // The longest piece written is 4 bytes, so starting one at 251 at the latest leaves the end at
    // 255 or below. With the NUL, 256 bytes of output suffice, and longer text is cut between
    // whole pieces.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p && n <= 251; ++p) {
        unsigned c = *p;
        if (c < 32) {
            out[n++] = '^';
            out[n++] = char(c + 64);
        } else if (mode == ESCAPE_ENCODE_QUOTED && (c == '"' || c == '$' || c == '\'')) {
            static const char hex[] = "0123456789abcdef";
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        } else if (mode == ESCAPE_ENCODE_QUOTED && c == '\\') {
            out[n++] = '\\';
            out[n++] = '\\';
        } else if (c >= 0x80 && mode == ESCAPE_ENCODE_QUOTED) {
            // Octal, so that decoding gives the same byte back.
            out[n++] = '\\';
            // Byte 233 gives the digits 3, 5 and 1, written as \351.
            out[n++] = char('0' + (c >> 6));
            out[n++] = char('0' + ((c >> 3) & 7));
            out[n++] = char('0' + (c & 7));
        } else {
            out[n++] = char(c);
        }
    }
    out[n] = 0;
    return out;
}

bool MacroPasswordSetKey(const char *hex) {
    if (!hex || strlen(hex) != 16) return false;
    // The digits go into a local copy first, so a bad one leaves the current key unchanged.
    uint8_t key[8];
    for (int i = 0; i < 8; ++i) {
        int hi = HexValue((unsigned char)hex[2 * i]), lo = HexValue((unsigned char)hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        key[i] = uint8_t(hi * 16 + lo);
    }
    memcpy(g_key, key, sizeof(g_key));
    return true;
}

// A non-zero direction turns special characters into their letters, and zero turns them back. Work
// stops at length or at a NUL, whichever comes first.
void MacroPasswordSubstitute(char *text, int length, int direction) {
    const char *from = direction ? kSubstituteFrom : kSubstituteTo;
    const char *to = direction ? kSubstituteTo : kSubstituteFrom;
    for (int i = 0; i < length && text[i]; ++i) {
        for (int k = 0; k < 6; ++k) {
            if (text[i] == from[k]) {
                text[i] = to[k];
                break;
            }
        }
    }
}

// Four characters carry three bytes, low bits first. Values 1, 2, 3, 4 give 129, 48 and 16. The
// output needs room for three bytes per group.
int Decode6Bit(const char *text, int length, uint8_t *out) {
    if (length < 0 || length % 4) return -1;
    int n = 0;
    for (int i = 0; i < length; i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            int c = (unsigned char)text[i + k] & 0x7F;
            if (c < 32) return -1;
            v[k] = (c - 32) & 0x3F;
        }
        out[n++] = uint8_t(v[0] | ((v[1] & 3) << 6));
        // A p in third place means the last group holds one byte; in fourth place it means two.
        if (text[i + 2] == 'p') break;
        out[n++] = uint8_t((v[1] >> 2) | ((v[2] & 15) << 4));
        if (text[i + 3] == 'p') break;
        out[n++] = uint8_t((v[2] >> 4) | (v[3] << 2));
    }
    return n;
}

// XOR undoes itself, so the same call scrambles and unscrambles. The key position starts at 0 on
// each call, so data must be passed whole.
void MacroPasswordXor(uint8_t *data, int length) {
    for (int i = 0; i < length; ++i) data[i] ^= g_key[i % 8];
}

// Length counts stored characters and must be a multiple of four within the text. The steps are
// order-bound: letters are turned back before the 6-bit decoding, and the XOR works on the decoded
// bytes. The result is measured up to the first NUL, so it can be shorter than the decoded data.
int MacroPasswordUnscramble(const char *stored, char *out, int length) {
    out[0] = 0;
    if (!stored || length < 0) return -1;
    char text[kStoredMax + 1];
    strncpy(text, stored, kStoredMax);
    // strncpy writes no NUL when the source fills the limit, so it is set here.
    text[kStoredMax] = 0;
    int available = int(strlen(text));
    if (length > available) return -1;
    MacroPasswordSubstitute(text, length, 0);
    uint8_t plain[kStoredMax];
    int n = Decode6Bit(text, length, plain);
    if (n < 0) return -1;
    MacroPasswordXor(plain, n);
    memcpy(out, plain, size_t(n));
    out[n] = 0;
    return int(strlen(out));
}
