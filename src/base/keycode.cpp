// Key names, key-code strings, notations and the engine's printf.
#include "base/keycode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Indexed directly by codes 0 to 31, so the order must not change.
const char *const kC0Names[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "XON", "DC2", "XOF", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EOM", "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Holds the result of KeyCodeToName. The next call overwrites it, so a caller that needs the name
// longer must copy it.
char g_name[20];
// Separate from g_name because CharNotation copies names from there into this buffer. It too is
// overwritten by each call.
char g_notation[48];

// Decimal digits from text; -1 when there are none. Large values are clamped
// so that they stay out of every range.
int ReadNumber(const char *text) {
    if (!IsDigit(*text)) return -1;
    int value = 0;
    for (; IsDigit(*text); ++text) {
        // Digits after the value reaches 100000 are passed over but not added, so the result is at
        // most 999999 and can't overflow.
        if (value < 100000) value = value * 10 + (*text - '0');
    }
    return value;
}

// Upper-cases the name and cuts it to 19 characters, the "C-" prefix included.
void SetName(const char *text, bool ctrl) {
    size_t pos = 0;
    if (ctrl) {
        g_name[pos++] = 'C';
        g_name[pos++] = '-';
    }
    for (; *text && pos < sizeof(g_name) - 1; ++text) g_name[pos++] = char(ToUpper((unsigned char)*text));
    g_name[pos] = 0;
}

// Bounded writer shared by the text conversions.
struct Out {
    char *buf;
    // Counts the terminator too: a size of 8 holds seven characters.
    size_t size;
    size_t len = 0;
    // Stays set once a character has been dropped. KeyStringToText treats that as failure, while
    // the formatters ignore it and keep the shortened text.
    bool overflow = false;
    void Put(char c) {
        if (len + 1 < size) {
            buf[len++] = c;
        } else {
            overflow = true;
        }
    }
    void Put(const char *s) {
        while (*s) Put(*s++);
    }
    void Finish() {
        // With a size of 0 there is no room even for the terminator, so nothing is written.
        if (size) buf[len < size ? len : size - 1] = 0;
    }
};

}  // namespace

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// 55 is 'A' less 10, so 'b' becomes 66 and then 11. The character must already be known to be a
// hex digit, since others are not rejected: 'g' gives 16.
int HexDigitValue(int c) {
    if (IsDigit(c)) return c - '0';
    return ToUpper(c) - 55;
}

// Changes ASCII letters only and does not depend on the locale.
int ToUpper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Reading stops at the first character that isn't a digit, so "12px" gives 12. Null or text
// without digits gives 0, and a leading '+' is not accepted.
int ParseSignedDecimal(const char *text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '-') {
        negative = true;
        ++text;
    }
    uint32_t value = 0;  // wraps instead of overflowing
    for (; IsDigit(*text); ++text) value = value * 10u + uint32_t(*text - '0');
    // Negating while still unsigned lets -2147483648 come out exactly.
    if (negative) value = 0u - value;
    return int32_t(value);
}

// Ignores case. The table is searched first and the numbered families are worked out from the
// prefix only afterwards, so a table row wins over a computed code.
KeyCode KeyNameToCode(const char *name) {
    if (!name) return KEY_NAME_NO_MATCH;
    std::string lower(name);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    }
    const char *n = lower.c_str();
    bool ctrl = lower.compare(0, 2, "c-") == 0;
    for (const KeyNameEntry *row = KeyNameTable; row->name; ++row) {
        if (strcmp(n, row->name) == 0) return row->code;
        // n + 2 skips the "c-"; the ctrl test guarantees that those two characters exist.
        if (ctrl && strcmp(n + 2, row->name) == 0) return row->ctrlCode;
    }
    // This branch settles every remaining name that starts with "alt". Only the fourth character
    // counts; what follows it is ignored.
    if (lower.compare(0, 3, "alt") == 0) {
        char c = n[3];
        if (c == '-') return KEY_ALT_MINUS;
        if (c == '0') return KEY_ALT_0;
        if (c >= '1' && c <= '9') return KEY_ALT_1 + (c - '1');
        if (c == '=') return KEY_ALT_EQUAL;
        if (c >= 'a' && c <= 'z') return KEY_ALT_A + (c - 'a');
        return KEY_NAME_NO_MATCH;
    }
    if (n[0] == 'p') {
        // For the bare name "p", n + 2 would lie past the terminator, hence the test of n[1]
        // first.
        int number = n[1] ? ReadNumber(n + 2) : -1;
        // "pf1" gives 1120 and "pf24" gives 1143; the "pa" codes follow directly, from 1144 to
        // 1146.
        if (n[1] == 'f' && number >= 1 && number <= 24) return 1119 + number;
        if (n[1] == 'a' && number >= 1 && number <= 3) return 1143 + number;
        return KEY_NAME_NO_MATCH;
    }
    if (n[0] == 'f') {
        int number = ReadNumber(n + 1);
        // The function keys lie in two separate blocks: "f1" to "f19" give 256 to 274, but "f20"
        // gives 1203.
        if (number >= 1 && number <= 19) return 255 + number;
        if (number >= 20 && number <= 24) return 1183 + number;
        return 0;
    }
    if (lower.compare(0, 2, "sf") == 0 || lower.compare(0, 2, "cf") == 0 ||
        lower.compare(0, 2, "af") == 0) {
        int number = ReadNumber(n + 2);
        if (number < 1 || number > 12) return KEY_NAME_NO_MATCH;
        // Each modifier has a block of 20 codes, of which 12 can be named here: "sf1" is 329,
        // "cf1" is 349 and "af1" is 369.
        return (n[0] == 's' ? 328 : n[0] == 'c' ? 348 : 368) + number;
    }
    if (lower.compare(0, 3, "csf") == 0) {
        int number = ReadNumber(n + 3);
        if (number < 1 || number > 12) return KEY_NAME_NO_MATCH;
        return 388 + number;
    }
    if (lower == "none") return KEY_NAME_NONE;
    return KEY_NAME_NO_MATCH;
}

// The result is in g_name. After the table, the tests run in an order that matters, since some
// later ranges rely on earlier ones having taken their codes.
const char *KeyCodeToName(KeyCode code) {
    if (code > KEY_CODE_LAST) {
        strcpy(g_name, "NONE");
        return g_name;
    }
    // Code 0 skips the table, so a row with 0 in one of its fields can't match it; it ends up as
    // "^@" below.
    if (code > 0) {
        for (const KeyNameEntry *row = KeyNameTable; row->name; ++row) {
            if (row->ctrlCode == code) {
                SetName(row->name, true);
                return g_name;
            }
            if (row->code == code) {
                SetName(row->name, false);
                return g_name;
            }
        }
    }
    if (code >= KEY_F1 && code <= KEY_F19) {
        snprintf(g_name, sizeof(g_name), "F%d", code - 255);
    } else if (code >= KEY_F20 && code <= KEY_F24) {
        snprintf(g_name, sizeof(g_name), "F%d", code - 1183);
    } else if (code == KEY_ALT_0) {
        strcpy(g_name, "ALT0");
    } else if (code == KEY_ALT_MINUS) {
        strcpy(g_name, "ALT-");
    } else if (code == KEY_ALT_EQUAL) {
        strcpy(g_name, "ALT=");
    } else if (code >= 447 && code <= 767) {
        // Character codes lie 512 above the character, so 577 gives 'A'.
        g_name[0] = char(code - 512);
        g_name[1] = 0;
    } else if (code >= 768 && code <= 1118) {
        snprintf(g_name, sizeof(g_name), "<%x>", code);
    } else if (code >= 1119) {
        // Takes what is left from 1119 up, so the branches below see only codes under 447.
        strcpy(g_name, "NONE");
    } else if (code >= KEY_ALT_1 && code <= KEY_ALT_9) {
        snprintf(g_name, sizeof(g_name), "ALT%d", code - 434);
    } else if (code >= KEY_ALT_A && code <= KEY_ALT_Z) {
        // Turns 409 into 65, which is 'A'.
        snprintf(g_name, sizeof(g_name), "ALT%c", code - 344);
    } else if (code >= 389 && code <= 408) {
        // This range and the three below cover all 20 codes of a block, so 408 becomes CSF20
        // although KeyNameToCode stops at 12.
        snprintf(g_name, sizeof(g_name), "CSF%d", code - 388);
    } else if (code >= 369 && code <= 388) {
        snprintf(g_name, sizeof(g_name), "AF%d", code - 368);
    } else if (code >= 349 && code <= 368) {
        snprintf(g_name, sizeof(g_name), "CF%d", code - 348);
    } else if (code >= 329 && code <= 348) {
        snprintf(g_name, sizeof(g_name), "SF%d", code - 328);
    } else if (code < 0) {
        strcpy(g_name, "NONE");
    } else if (code <= 31 || code == 127) {
        // Caret notation: DEL is "^?", not a byte with bit 7 set.
        g_name[0] = '^';
        // Code 1 gives 'A'. Code 127 gives 191, which the mask brings down to 63, '?'.
        g_name[1] = char((code + 64) & 0x7F);
        g_name[2] = 0;
    } else if (code <= 255) {
        g_name[0] = char(code);
        g_name[1] = 0;
    } else {
        strcpy(g_name, "NONE");
    }
    return g_name;
}

// Returns the number of codes without the closing 0, or -1 on failure. capacity includes that 0.
// Text that doesn't fit is left out without an error, unlike in KeyStringToText.
int KeyStringFromText(KeyCodeChar *codes, size_t capacity, const char *text) {
    if (!codes || capacity == 0) return -1;
    size_t count = 0;
    codes[0] = 0;
    if (!text) return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p && count + 1 < capacity) {
        int code;
        // Angle brackets hold one key: "<60>" is a decimal code, "<^c>" a control code, "<ESC>"
        // the escape key, and anything else a name for KeyNameToCode.
        if (*p == '<') {
            ++p;
            std::string item;
            while (*p && *p != '>') item += char(*p++);
            // An item without its closing bracket runs to the end of the text and is still
            // converted.
            if (*p == '>') ++p;
            if (!item.empty() && IsDigit((unsigned char)item[0])) {
                code = ParseSignedDecimal(item.c_str());
            } else if (item.size() >= 2 && item[0] == '^') {
                // Keeping five bits makes case irrelevant: 'c' (99) and 'C' (67) both give 3. "^@"
                // gives 0 and is rejected below.
                code = item[1] & 0x1F;
            } else if (item.size() == 3 && ToUpper(item[0]) == 'E' && ToUpper(item[1]) == 'S' &&
                       ToUpper(item[2]) == 'C') {
                code = KEY_ESC;
            } else {
                code = KeyNameToCode(item.c_str());
            }
        } else if (*p >= 32 && *p <= 126) {
            // Typed characters are stored as character codes, which keeps them apart from raw byte
            // codes: "A" gives KEY_CHAR_BASE + 65, but "<65>" gives 65.
            code = *p++ + KEY_CHAR_BASE;
        } else {
            code = *p++;
        }
        // Tests the narrowed value because that is what gets stored.
        if (KeyCodeChar(code) == 0) {
            // A 0 would end the string early.
            codes[0] = 0;
            return -1;
        }
        codes[count++] = KeyCodeChar(code);
    }
    codes[count] = 0;
    return int(count);
}

// Writes the notation that KeyStringFromText reads and returns its length. Null codes give an
// empty text.
int KeyStringToText(const KeyCodeChar *codes, char *text, size_t size) {
    if (!text || size == 0) return -1;
    Out out{text, size};
    char piece[32];
    for (; codes && *codes; ++codes) {
        int code = *codes;
        // Must come before the control range so that the escape key gets its name and not caret
        // notation.
        if (code == KEY_ESC) {
            out.Put("<ESC>");
        } else if (code >= 1 && code <= 31) {
            snprintf(piece, sizeof(piece), "<^%c>", code + 64);
            out.Put(piece);
        } else if (code == '<') {
            // A plain '<' would open an item when read back, so it is written by its number.
            out.Put("<60>");
        } else if (code >= 32 && code <= 255) {
            // From 32 to 126 this does not read back as the same code: KeyStringFromText adds
            // KEY_CHAR_BASE to the character.
            out.Put(char(code));
        } else if (code <= KEY_LOCAL_LAST || (code >= KEY_PF1 && code <= KEY_CODE_LAST)) {
            // The name is copied into piece at once, before another call can overwrite g_name.
            snprintf(piece, sizeof(piece), "<%s>", KeyCodeToName(code));
            out.Put(piece);
        } else if ((code >= 544 && code <= 571) || (code >= 573 && code <= 635) || code == 637 ||
                   code == 638) {
            // The test leaves out 572 and 636, which are '<' and '|' at the offset of 512 used by
            // KeyCodeToName. They go out as numbers below.
            out.Put(char(code - KEY_CHAR_BASE));
        } else {
            snprintf(piece, sizeof(piece), "<%d>", code);
            out.Put(piece);
        }
        if (out.overflow) break;
    }
    // A key string cut short could end inside an item, so the partial text is discarded.
    if (out.overflow) {
        text[0] = 0;
        return -1;
    }
    out.Finish();
    return int(out.len);
}

// length picks the direction. Above 1 it is the capacity of codes, which are filled from text;
// otherwise codes are written to text. A capacity of 1 would hold just the closing 0.
int ConvertKeyString(KeyCodeChar *codes, char *text, int length, size_t text_size) {
    if (length > 1) return KeyStringFromText(codes, size_t(length), text);
    return KeyStringToText(codes, text, text_size);
}

int KeyStringLength(const KeyCodeChar *codes) {
    int n = 0;
    if (codes) {
        while (codes[n]) ++n;
    }
    return n;
}

// Returns 1 when the byte came through the table, 2 for a byte key passed on unchanged and 0 for
// neither. out is written in all three cases, so check the result before using it. A character key
// without a table takes the second path.
int KeyCodeToHostByte(KeyCode code, uint8_t *out, const uint8_t *table) {
    if (IsCharKey(code) && table) {
        *out = table[code - KEY_CHAR_BASE];
        return 1;
    }
    *out = uint8_t(code & 0xFF);
    return IsByteKey(code) ? 2 : 0;
}

// out is emptied first, so each failure leaves an empty string in it. A table that isn't null must
// have KEY_BINDING_COUNT entries.
int GetKeyBinding(KeyCodeChar *const *table, KeyCode code, KeyCodeChar *out, int size) {
    if (out && size > 0) out[0] = 0;
    if (code >= KEY_BINDING_COUNT || code < 0) return KEY_BINDING_NOT_BINDABLE;
    const KeyCodeChar *binding = table ? table[code] : nullptr;
    if (!binding) return KEY_BINDING_NONE;
    int length = KeyStringLength(binding);
    // length leaves out the closing 0, so a binding of four codes needs a size of 5.
    if (!out || length >= size) return KEY_BINDING_TOO_LONG;
    memcpy(out, binding, sizeof(KeyCodeChar) * size_t(length + 1));
    // The first code alone decides between local and send, whatever follows it.
    return IsLocalFunctionKey(binding[0]) ? KEY_BINDING_LOCAL : KEY_BINDING_SEND;
}

const char *CharNotation(int value, int style) {
    Out out{g_notation, sizeof(g_notation)};
    if (style == CHAR_NOTATION_MNEMONIC || style == CHAR_NOTATION_CARET) {
        // Each '+' stands for 128, so 193 becomes "+A" in mnemonic style. The overflow test ends
        // the loop early for huge values, once the buffer is full.
        while (value >= 128 && !out.overflow) {
            out.Put('+');
            value -= 128;
        }
    }
    char piece[24];
    switch (style) {
    case CHAR_NOTATION_HEX:
        // The trailing space belongs to the notation and separates successive bytes: 65 gives "41
        // ".
        snprintf(piece, sizeof(piece), "%02x ", value & 0xFF);
        out.Put(piece);
        break;
    case CHAR_NOTATION_MNEMONIC:
        // Negative values pass the loop above untouched, so the lower bound is needed to keep them
        // from indexing before the table.
        if (value >= 0 && value < 32) {
            out.Put('<');
            out.Put(kC0Names[value]);
            out.Put('>');
        } else if (value == 127) {
            out.Put("<DEL>");
        } else {
            out.Put(char(value));
        }
        break;
    case CHAR_NOTATION_CARET:
        if (value >= 0 && value < 32) {
            out.Put('^');
            out.Put(char(value + 64));
        } else {
            out.Put(KeyCodeToName(value));
        }
        break;
    case CHAR_NOTATION_KEY:
        out.Put(KeyCodeToName(value));
        break;
    default:
        break;
    }
    out.Finish();
    return g_notation;
}

// Produces the digits lowest first, then writes them backwards. Bases other than 8 and 16 are
// taken as 10. Returns the number of characters stored, which is less than the full number when
// out is too small.
int FormatNumber(int32_t value, char *out, size_t size, int base, bool is_signed) {
    if (!out || size == 0) return 0;
    if (base != 8 && base != 16) base = 10;
    char digits[40];
    int n = 0;
    bool negative = is_signed && value < 0;
    // The unsigned negation gives 2147483648 for the lowest value, which has no positive int32_t.
    uint32_t magnitude = negative ? 0u - uint32_t(value) : uint32_t(value);
    // The body runs at least once so that 0 gives one digit.
    do {
        digits[n++] = "0123456789abcdef"[magnitude % unsigned(base)];
        magnitude /= unsigned(base);
    } while (magnitude);
    if (negative) digits[n++] = '-';
    Out o{out, size};
    while (n > 0) o.Put(digits[--n]);
    o.Finish();
    return int(o.len);
}

// Understands a subset of printf plus its own "%k" conversions. Unlike snprintf, it returns the
// characters stored, not the length the full text would have had. '-' is recognised only before
// '0'.
int EngineFormat(char *buffer, size_t size, const char *format, va_list args) {
    if (!buffer || size == 0) return 0;
    Out out{buffer, size};
    if (!format) {
        out.Finish();
        return 0;
    }
    char number[40];
    for (const char *f = format; *f; ++f) {
        if (*f != '%') {
            out.Put(*f);
            continue;
        }
        ++f;
        bool left = false, zero = false;
        int width = 0, precision = -1;
        if (*f == '-') {
            left = true;
            ++f;
        }
        if (*f == '0') {
            zero = true;
            ++f;
        }
        if (*f == '*') {
            width = va_arg(args, int);
            // As in printf, a negative width argument means left alignment.
            if (width < 0) {
                left = true;
                width = -width;
            }
            ++f;
        } else {
            while (IsDigit(*f)) {
                if (width < 100000) width = width * 10 + (*f - '0');
                ++f;
            }
        }
        if (*f == '.') {
            ++f;
            if (*f == '*') {
                // A negative argument acts as no precision, because the cut below applies only
                // from 0 up.
                precision = va_arg(args, int);
                ++f;
            } else {
                precision = 0;
                while (IsDigit(*f)) {
                    if (precision < 100000) precision = precision * 10 + (*f - '0');
                    ++f;
                }
            }
        }
        // A format that ends inside a conversion stops here, before the loop could step past the
        // terminator.
        if (!*f) break;
        const char *text = nullptr;
        switch (*f) {
        case 'F':
            // The character after 'F' is skipped as part of the conversion. At the end of the
            // format there is none to skip.
            if (f[1]) ++f;
            [[fallthrough]];
        case 's':
            text = va_arg(args, const char *);
            if (!text) text = "(null)";
            break;
        case 'c':
            // Writes the character directly, so width and precision have no effect on it.
            out.Put(char(va_arg(args, int)));
            continue;
        case 'd':
            FormatNumber(va_arg(args, int), number, sizeof(number), 10, true);
            text = number;
            break;
        case 'u':
            FormatNumber(va_arg(args, int), number, sizeof(number), 10, false);
            text = number;
            break;
        case 'o':
            FormatNumber(va_arg(args, int), number, sizeof(number), 8, false);
            text = number;
            break;
        case 'x':
            FormatNumber(va_arg(args, int), number, sizeof(number), 16, false);
            text = number;
            break;
        case 'l': {
            char kind = f[1];
            if (kind) ++f;
            // The argument must be read as long, the type passed, and is only then narrowed to 32
            // bits.
            int32_t v = int32_t(va_arg(args, long));
            if (kind == 'o') {
                FormatNumber(v, number, sizeof(number), 8, false);
            } else if (kind == 'u') {
                FormatNumber(v, number, sizeof(number), 10, false);
            } else if (kind == 'x') {
                FormatNumber(v, number, sizeof(number), 16, false);
            } else {
                FormatNumber(v, number, sizeof(number), 10, true);
            }
            text = number;
            break;
        }
        case 'k': {
            char kind = f[1];
            if (kind) ++f;
            int style;
            if (kind == 'c') {
                style = CHAR_NOTATION_CARET;
            } else if (kind == 'd') {
                style = CHAR_NOTATION_HEX;
            } else if (kind == 'm') {
                style = CHAR_NOTATION_MNEMONIC;
            } else if (kind == 'v') {
                // "%kv" takes two arguments, with the style before the value, so this read must
                // come first.
                style = va_arg(args, int);
            } else {
                style = CHAR_NOTATION_KEY;
            }
            int value = va_arg(args, int);
            // Copied out of the shared g_notation buffer and cut to 39 characters.
            snprintf(number, sizeof(number), "%s", CharNotation(value, style));
            text = number;
            break;
        }
        default:
            continue;  // "%%" and unknown conversions write nothing
        }
        size_t length = strlen(text);
        // Precision cuts numbers as well as strings: "%.2d" with 1234 gives "12".
        if (precision >= 0 && size_t(precision) < length) length = size_t(precision);
        size_t pad = size_t(width) > length ? size_t(width) - length : 0;
        if (!left) {
            for (size_t i = 0; i < pad; ++i) out.Put(zero ? '0' : ' ');
        }
        for (size_t i = 0; i < length; ++i) out.Put(text[i]);
        if (left) {
            for (size_t i = 0; i < pad; ++i) out.Put(' ');
        }
    }
    out.Finish();
    return int(out.len);
}

int EngineVSprintf(char *buffer, size_t size, const char *format, va_list args) {
    return EngineFormat(buffer, size, format, args);
}

int EngineSprintf(char *buffer, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = EngineFormat(buffer, size, format, args);
    va_end(args);
    return n;
}

// Replaces each run of '#' with the counter, raises it by one, and returns the next unused value.
// A single '#' takes width digits, a longer run as many as it has marks. "a#b##" with width 3 and
// counter 7 gives "a007b08" and returns 9.
int ExpandNumberTemplate(const char *tmpl, char *out, size_t size, int width, int counter) {
    if (!out || size == 0) return counter;
    Out o{out, size};
    char number[64];
    for (const char *p = tmpl ? tmpl : ""; *p;) {
        if (*p != '#') {
            o.Put(*p++);
            continue;
        }
        int run = 0;
        while (*p == '#') {
            ++run;
            ++p;
        }
        int digits = run == 1 ? width : run;
        // Forty digits and a sign fit in number.
        if (digits > 40) digits = 40;
        if (digits < 0) digits = 0;
        snprintf(number, sizeof(number), "%.*d", digits, counter);
        o.Put(number);
        ++counter;
    }
    o.Finish();
    return counter;
}

// Measures first, then allocates and writes. The caller frees *out, which stays null on failure
// and also for an empty text, where the result is 0.
int AllocVPrintf(char **out, const char *format, va_list args) {
    *out = nullptr;
    va_list copy;
    // The measuring call uses up its argument list, so it gets a copy and args stays fresh for the
    // second call.
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return length;
    char *buffer = static_cast<char *>(malloc(size_t(length) + 1));
    if (!buffer) return -1;
    vsnprintf(buffer, size_t(length) + 1, format, args);
    *out = buffer;
    return length;
}

int AllocPrintf(char **out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = AllocVPrintf(out, format, args);
    va_end(args);
    return n;
}
