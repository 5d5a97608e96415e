// Code-page tables from the INI sections of a code-page file, their built-in
// defaults, and the process-wide Unicode tables.
#include "base/codepage.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fileutil.h"
#include "base/keycode.h"

namespace {

// The list form of a section is read into a buffer of this size; a longer
// section is cut there.
constexpr int kSectionBufferSize = 527072;

// The size is in bytes, so the Unicode table gives 131072. Zero marks an unknown kind, and the
// callers that allocate or read a table refuse it on that basis.
size_t TableSize(int kind) {
    switch (kind) {
    case CP_KIND_HOST_TO_CODE:
    case CP_KIND_VT200_GRAPHICS:
    case CP_KIND_VT200_MULTINATIONAL:
    case CP_KIND_VT100_GRAPHICS:
        return CP_BYTE_TABLE_ENTRIES * sizeof(uint16_t);
    case CP_KIND_CODE_TO_HOST:
        return CP_HOST_BYTE_TABLE_SIZE;
    case CP_KIND_UNICODE:
        return CP_UNICODE_TABLE_ENTRIES * sizeof(uint16_t);
    case CP_KIND_FONT:
        return CP_FONT_TABLE_SIZE;
    default:
        return 0;
    }
}

const char *KindExtension(int kind) {
    switch (kind) {
    case CP_KIND_CODE_TO_HOST:
        return "cpo";
    case CP_KIND_UNICODE:
        return "uni";
    case CP_KIND_FONT:
        return "unf";
    default:
        return "cpi";
    }
}

// Built-in DEC tables for bytes 95-127 (VT200 and VT100 special graphics)
// and 33-127 (VT200 multinational).
const uint16_t kVt200Graphics[32] = {544, 645, 810, 811, 812, 813, 814, 760, 753, 815, 816,
                                     729, 703, 730, 704, 709, 817, 801, 708, 820, 821, 707,
                                     692, 705, 706, 691, 755, 754, 739, 822, 668, 761};
// This table has one entry more than the VT200 one because it also covers byte 127.
const uint16_t kVt100Graphics[33] = {544, 516, 689, 811, 812, 813, 814, 760, 753, 815, 816,
                                     729, 703, 730, 704, 709, 817, 818, 708, 820, 821, 707,
                                     692, 705, 706, 691, 755, 754, 739, 759, 668, 761, 544};
const uint16_t kVt200Multinational[95] = {
    685, 667, 668, 544, 669, 544, 533, 804, 772, 678, 686, 544, 544, 544, 544, 760,
    753, 765, 774, 544, 742, 532, 761, 1098, 777, 679, 687, 684, 683, 544, 680, 768,
    769, 770, 779, 654, 655, 658, 640, 780, 656, 781, 782, 783, 784, 785, 786, 544,
    677, 788, 789, 790, 791, 665, 805, 792, 793, 803, 794, 666, 806, 544, 737, 645,
    672, 643, 797, 644, 646, 657, 647, 650, 642, 648, 649, 653, 673, 652, 651, 544,
    676, 661, 674, 659, 798, 660, 807, 834, 663, 675, 662, 641, 664, 544, 544};

// Writes every entry of the table, so nothing a failed read left behind survives. The same memory
// is seen as 16-bit words or as bytes, depending on the kind.
void SetDefault(int kind, void *table) {
    uint16_t *words = static_cast<uint16_t *>(table);
    uint8_t *bytes = static_cast<uint8_t *>(table);
    switch (kind) {
    case CP_KIND_HOST_TO_CODE:
        for (int b = 0; b < 256; ++b) words[b] = uint16_t(b + KEY_CHAR_BASE);
        // Byte 0x15 departs from the plain offset and gets code 757.
        words[0x15] = 757;
        break;
    case CP_KIND_CODE_TO_HOST:
        // Codes up to 767 map straight back to a byte, so 577 gives 65. Higher codes have no
        // default byte and get 0.
        for (int c = 512; c <= 1119; ++c) bytes[c - 512] = c <= 767 ? uint8_t(c - 512) : 0;
        // Code 533 would be byte 21 by the plain rule; it gives 245 instead.
        bytes[533 - 512] = 245;
        break;
    case CP_KIND_VT200_GRAPHICS:
        memset(words, 0, 256 * sizeof(uint16_t));
        // Printable bytes first get their ordinary codes. The single overrides and the graphics
        // from 95 up must follow this loop, or it would overwrite them.
        for (int b = 32; b <= 126; ++b) words[b] = uint16_t(b + KEY_CHAR_BASE);
        words[48] = 760;
        words[64] = 768;
        words[80] = 787;
        for (int b = 95; b <= 126; ++b) words[b] = kVt200Graphics[b - 95];
        words[127] = 544;
        break;
    case CP_KIND_VT200_MULTINATIONAL:
        memset(words, 0, 256 * sizeof(uint16_t));
        words[32] = 544;
        for (int b = 33; b <= 127; ++b) words[b] = kVt200Multinational[b - 33];
        break;
    case CP_KIND_VT100_GRAPHICS:
        memset(words, 0, 256 * sizeof(uint16_t));
        // Only bytes 95 to 127 are mapped; unlike in the VT200 graphics table, all others stay 0.
        for (int b = 95; b <= 127; ++b) words[b] = kVt100Graphics[b - 95];
        break;
    default:
        memset(table, 0, TableSize(kind));
        break;
    }
}

// State carried through the entry callback. The stored count lets the reader tell a section with
// usable entries from one where each was rejected.
struct EntrySink {
    int kind;
    void *table;
    int stored;
};

// Keys outside 0-255 are skipped and not counted. The value is cut to 16 bits.
void SetCpiEntry(EntrySink *sink, const char *key, const char *value) {
    int index = ParseTableNumber(key);
    if (index < 0 || index > 255) return;
    static_cast<uint16_t *>(sink->table)[index] = uint16_t(ParseTableNumber(value));
    sink->stored++;
}

void SetCpoEntry(EntrySink *sink, const char *key, const char *value) {
    int index = ParseTableNumber(key);
    // The key is the character code itself, so the base is subtracted to get the table index.
    if (index < KEY_CHAR_BASE || index > KEY_CHAR_LAST) return;
    static_cast<uint8_t *>(sink->table)[index - KEY_CHAR_BASE] = uint8_t(ParseTableNumber(value));
    sink->stored++;
}

void SetUniEntry(EntrySink *sink, const char *key, const char *value) {
    // Key and value both use signed decimal here, not the number syntax of the byte tables. A
    // value of -1 is stored as 65535.
    int index = ParseSignedDecimal(key);
    if (index < 0 || index > 65535) return;
    static_cast<uint16_t *>(sink->table)[index] = uint16_t(ParseSignedDecimal(value));
    sink->stored++;
}

// The key is a glyph number in hex, and a single bad digit rejects the entry. Key "1F" is glyph
// 31, which starts at byte 992. Testing the limit after each digit also keeps a long key from
// overflowing the index.
void SetUnfGlyph(EntrySink *sink, const char *key, const char *value) {
    int index = 0;
    const char *k = key;
    if (!*k) return;
    for (; *k; ++k) {
        if (!IsHexDigit((unsigned char)*k)) return;
        index = index * 16 + HexDigitValue((unsigned char)*k);
        if (index > 255) return;
    }
    uint8_t *glyph = static_cast<uint8_t *>(sink->table) + index * 32;
    int count = 0, high = -1;
    // Digits are paired into bytes, and characters that are not hex digits are skipped as
    // separators. A high of -1 means no digit is waiting. A lone last digit is dropped, and input
    // past 32 bytes is ignored.
    for (const char *v = value; *v && count < 32; ++v) {
        if (!IsHexDigit((unsigned char)*v)) continue;
        int digit = HexDigitValue((unsigned char)*v);
        if (high < 0) {
            high = digit;
        } else {
            glyph[count++] = uint8_t(high * 16 + digit);
            high = -1;
        }
    }
    // The file holds each 32-bit group most significant byte first.
    for (int g = 0; g < 32; g += 4) {
        // Reverses the four bytes of the group: 12 34 56 78 becomes 78 56 34 12.
        uint8_t t0 = glyph[g], t1 = glyph[g + 1];
        glyph[g] = glyph[g + 3];
        glyph[g + 1] = glyph[g + 2];
        glyph[g + 2] = t1;
        glyph[g + 3] = t0;
    }
    sink->stored++;
}

// Callback for IniForEachEntry; user must point to an EntrySink. The default case serves the four
// kinds that map a byte to a 16-bit code.
void StoreEntry(const char *key, const char *value, void *user) {
    EntrySink *sink = static_cast<EntrySink *>(user);
    switch (sink->kind) {
    case CP_KIND_CODE_TO_HOST:
        SetCpoEntry(sink, key, value);
        break;
    case CP_KIND_UNICODE:
        SetUniEntry(sink, key, value);
        break;
    case CP_KIND_FONT:
        SetUnfGlyph(sink, key, value);
        break;
    default:
        SetCpiEntry(sink, key, value);
        break;
    }
}

// A name that already has an extension is kept, such as "Unicode2TCS.uni", while "Unicode To
// GB2312" becomes "Unicode To GB2312.uni".
std::string SectionName(int kind, const char *table) {
    std::string name = table ? table : "";
    if (*PathExtension(name.c_str())) return name;
    return name + "." + KindExtension(kind);
}

// The eight shared tables.
enum { kTcs, kTcsReverse, kToGb, kFromGb, kToSjis, kFromSjis, kToBig5, kFromBig5, kTableCount };
// The process owns these tables through this array. A slot is null until its table is loaded and
// again after FreeUnicodeTables.
uint16_t *g_unicode[kTableCount];
// The order must match the enumerators from kToGb on, because loading uses one index for both the
// name and the slot.
const char *const kCjkNames[6] = {"Unicode To GB2312", "GB2312 To Unicode", "Unicode To SJIS",
                                  "SJIS To Unicode",   "Unicode To Big5",   "Big5 To Unicode"};

}  // namespace

// An x anywhere switches the following digits to base 16: in "0x41" the 0 adds nothing, then 4 and
// 1 give 65. A hex letter before any x makes the result 0, and any other character ends the
// number. Large values wrap in 32 bits and may come out negative, which the callers' key range
// checks reject.
int ParseTableNumber(const char *text) {
    if (!text) return 0;
    uint32_t value = 0;
    bool hex = false;
    for (const char *p = text; *p; ++p) {
        int c = (unsigned char)*p;
        if (c == 'x' || c == 'X') {
            hex = true;
        } else if (IsDigit(c)) {
            value = value * (hex ? 16u : 10u) + uint32_t(c - '0');
        } else if (IsHexDigit(c)) {
            if (!hex) return 0;
            value = value * 16u + uint32_t(HexDigitValue(c));
        } else {
            break;
        }
    }
    return int32_t(value);
}

// The table is left untouched until a non-empty section has been read. After that it is refilled,
// so a result of CP_READ_MISSING can also come with changed contents when no entry was accepted.
int ReadCodePageSection(int kind, const char *file, const char *section, void *table) {
    size_t size = TableSize(kind);
    if (!size || !table) return CP_READ_BAD_KIND;
    if (!file || !*file) return CP_READ_MISSING;
    std::string path = file;
    if (!*PathExtension(file)) path += ".dat";
    if (!FileExists(path.c_str())) return CP_READ_MISSING;
    char *list = static_cast<char *>(malloc(kSectionBufferSize));
    if (!list) return CP_READ_MISSING;
    // The null key asks for the whole section as a list, which IniForEachEntry then walks.
    int length = IniFileGetString(section, nullptr, "", list, kSectionBufferSize, path.c_str());
    if (length <= 0 || !list[0]) {
        free(list);
        return CP_READ_MISSING;
    }
    // The fill marks entries that the section does not name: 0xFF bytes, read as 0xFFFF in the
    // 16-bit tables, or zero for Unicode and font data.
    switch (kind) {
    case CP_KIND_CODE_TO_HOST:
        memset(table, 0xFF, size);
        break;
    case CP_KIND_UNICODE:
    case CP_KIND_FONT:
        memset(table, 0, size);
        break;
    default:
        memset(table, 0xFF, size);
        break;
    }
    EntrySink sink{kind, table, 0};
    IniForEachEntry(list, StoreEntry, &sink);
    free(list);
    return sink.stored ? CP_READ_OK : CP_READ_MISSING;
}

void *LoadCodePageTable(int kind, const char *file, const char *table) {
    size_t size = TableSize(kind);
    if (!size) return nullptr;
    void *data = calloc(1, size);
    if (!data) return nullptr;
    std::string section = SectionName(kind, table);
    if (ReadCodePageSection(kind, file, section.c_str(), data) != CP_READ_OK) SetDefault(kind, data);
    return data;
}

// The shared tables are refused because g_unicode would keep pointing at freed memory. Null skips
// the search, since it would match a slot that is not loaded.
int FreeCodePageTable(void *table) {
    if (table) {
        for (uint16_t *shared : g_unicode) {
            if (shared == table) return -1;
        }
    }
    free(table);
    return 0;
}

// Clearing each slot makes a repeated call harmless. Pointers handed out earlier by the getters
// are invalid afterwards.
void FreeUnicodeTables() {
    for (uint16_t *&table : g_unicode) {
        free(table);
        table = nullptr;
    }
}

// The old tables go first, so a failed reload leaves none loaded. The main table and its reverse
// are published only once both exist. The six CJK tables do not affect the result: a missing
// section gives a zeroed table.
int LoadUnicodeTables(const char *file) {
    FreeUnicodeTables();
    uint16_t *tcs = static_cast<uint16_t *>(calloc(CP_UNICODE_TABLE_ENTRIES, sizeof(uint16_t)));
    if (!tcs) return -1;
    if (ReadCodePageSection(CP_KIND_UNICODE, file, "Unicode2TCS.uni", tcs) != CP_READ_OK) {
        free(tcs);
        return -1;
    }
    uint16_t *reverse = static_cast<uint16_t *>(calloc(CP_REVERSE_TABLE_ENTRIES, sizeof(uint16_t)));
    if (!reverse) {
        free(tcs);
        return -1;
    }
    // The lowest code point mapped to a code is its reverse. The private-use
    // points of the browser's key convention name keys, not characters, so
    // a screen cell never shows one.
    for (size_t cp = 0; cp < CP_UNICODE_TABLE_ENTRIES; ++cp) {
        // Skips U+E000 to U+E4FF, a range as long as the reverse table.
        if (cp >= 0xE000 && cp < 0xE000 + CP_REVERSE_TABLE_ENTRIES)
            continue;
        uint16_t code = tcs[cp];
        // Code points are visited in ascending order and a filled slot is kept, so the lowest one
        // wins. If U+0041 and U+FF21 both mapped to 577, its reverse would be U+0041.
        if (code && code < CP_REVERSE_TABLE_ENTRIES && !reverse[code]) reverse[code] = uint16_t(cp);
    }
    g_unicode[kTcs] = tcs;
    g_unicode[kTcsReverse] = reverse;
    for (int i = 0; i < 6; ++i)
        g_unicode[kToGb + i] = static_cast<uint16_t *>(LoadCodePageTable(CP_KIND_UNICODE, file, kCjkNames[i]));
    return 0;
}

// Tests only the main table and its reverse; the CJK getters can still return null when this gives
// 1.
int HaveUnicodeTables() { return g_unicode[kTcs] && g_unicode[kTcsReverse] ? 1 : 0; }
const uint16_t *GetUnicodeToTCSTable() { return g_unicode[kTcs]; }
const uint16_t *GetTCSToUnicodeTable() { return g_unicode[kTcsReverse]; }
const uint16_t *GetUnicodeToGB2312Table() { return g_unicode[kToGb]; }
const uint16_t *GetGB2312ToUnicodeTable() { return g_unicode[kFromGb]; }
const uint16_t *GetUnicodeToSJISTable() { return g_unicode[kToSjis]; }
const uint16_t *GetSJISToUnicodeTable() { return g_unicode[kFromSjis]; }
const uint16_t *GetUnicodeToBig5Table() { return g_unicode[kToBig5]; }
const uint16_t *GetBig5ToUnicodeTable() { return g_unicode[kFromBig5]; }

// Zero covers three cases alike: no table loaded, a code point outside the table such as U+1F600,
// and a code point without a mapping.
int UnicodeToEngineCode(int32_t codepoint) {
    const uint16_t *table = g_unicode[kTcs];
    if (!table || codepoint < 0 || codepoint >= int32_t(CP_UNICODE_TABLE_ENTRIES)) return 0;
    return table[codepoint];
}

// Uses the table built by LoadUnicodeTables, so a code that several code points share comes back
// as the lowest eligible one.
int32_t EngineCodeToUnicode(int code) {
    const uint16_t *table = g_unicode[kTcsReverse];
    if (!table || code < 0 || code >= int(CP_REVERSE_TABLE_ENTRIES)) return 0;
    return table[code];
}
