// Code-page and Unicode tables read from the code-page files (codepage.dat,
// ibmcodepage.dat), the UTF-8 encoder and decoder, and character widths.
#pragma once
#include <cstddef>
#include <cstdint>

// Kind of a table: selects the section extension, the size and the entry syntax.
enum CodePageKind : int {
    CP_KIND_HOST_TO_CODE = 0,        // ".cpi": host byte -> 16-bit character code
    CP_KIND_CODE_TO_HOST = 1,        // ".cpo": character code 512-1119 -> host byte
    CP_KIND_VT200_GRAPHICS = 2,      // ".cpi": DEC VT200 special graphics
    CP_KIND_VT200_MULTINATIONAL = 3, // ".cpi": DEC VT200 multinational
    CP_KIND_VT100_GRAPHICS = 4,      // ".cpi": DEC VT100 special graphics
    CP_KIND_UNICODE = 8,             // ".uni": code point 0-65535 -> 16-bit value
    CP_KIND_FONT = 16,               // ".unf": 256 glyphs of 32 bytes
};

constexpr size_t CP_BYTE_TABLE_ENTRIES = 256;     // kinds 0, 2, 3, 4 (uint16_t)
constexpr size_t CP_HOST_BYTE_TABLE_SIZE = 608;   // kind 1 (uint8_t, index code - 512)
constexpr size_t CP_UNICODE_TABLE_ENTRIES = 65536; // kind 8 (uint16_t)
constexpr size_t CP_FONT_TABLE_SIZE = 8192;       // kind 16 (uint8_t)
constexpr size_t CP_REVERSE_TABLE_ENTRIES = 1280; // engine code -> code point

// Results of ReadCodePageSection.
enum : int {
    CP_READ_OK = 0,
    CP_READ_MISSING = 3,  // file missing or section empty
    CP_READ_BAD_KIND = 4,
};

// A zeroed heap table of the kind's size filled from the section
// "<table>.<ext>" of file (".dat" appended when file has no extension), or
// the kind's built-in default when the file, the section or every entry is
// missing. Null for an unknown kind. Free with FreeCodePageTable.
void *LoadCodePageTable(int kind, const char *file, const char *table);
int ReadCodePageSection(int kind, const char *file, const char *section, void *table);
// 0, or -1 (nothing freed) for one of the shared Unicode tables.
int FreeCodePageTable(void *table);

// Number syntax of the byte-table entries ("0x41" is 65; "1A" is 0).
int ParseTableNumber(const char *text);

// The process-wide Unicode tables. -1 when Unicode2TCS cannot be loaded.
int LoadUnicodeTables(const char *file);
// Frees all eight (used at exit and by tests).
void FreeUnicodeTables();
int HaveUnicodeTables();
const uint16_t *GetUnicodeToTCSTable();  // 65536 entries: code point -> engine code, 0 none
const uint16_t *GetTCSToUnicodeTable();  // 1280 entries: engine code -> code point, 0 none
const uint16_t *GetUnicodeToGB2312Table();
const uint16_t *GetGB2312ToUnicodeTable();
const uint16_t *GetUnicodeToSJISTable();
const uint16_t *GetSJISToUnicodeTable();
const uint16_t *GetUnicodeToBig5Table();
const uint16_t *GetBig5ToUnicodeTable();

// Engine code of a code point through Unicode2TCS; 0 when none or when the
// code point lies outside the 16-bit table.
int UnicodeToEngineCode(int32_t codepoint);
// Code point of an engine code through the reverse table; 0 when none.
int32_t EngineCodeToUnicode(int code);

// UTF-8 text of a code point in a buffer that the next call replaces; null
// for a negative value or one past U+10FFFF.
const char *CodePointToUtf8(int32_t codepoint);
// The same into out[size] (at least 5 bytes); returns the byte count, 0 on error.
int CodePointToUtf8Buffer(int32_t codepoint, char *out, size_t size);

constexpr int32_t UNICODE_REPLACEMENT = 0xFFFD;

// Decoder status values.
enum : int32_t {
    UTF8_STATUS_FF = 1,       // a 0xFF byte
    UTF8_STATUS_CUT = 2,      // a sequence cut by a plain byte
    UTF8_STATUS_INVALID = 3,  // stray continuation, overlong, surrogate, past U+10FFFF
    UTF8_STATUS_FRESH = 10,
};

// Incremental UTF-8 decoder. Invalid input yields U+FFFD.
struct Utf8Decoder {
    int32_t value;        // the code point being built
    uint16_t remaining;   // continuation bytes still expected
    int32_t inSequence;
    int32_t status;
    int32_t used;         // bytes consumed in the current character
    int32_t minimum;      // smallest value the sequence length may encode
};

// Resets decoder (allocates one with new when given null) and returns it.
Utf8Decoder *Utf8DecoderReset(Utf8Decoder *decoder);
// Feeds one byte: the completed code point, or 0 while a sequence continues
// (and for a 0xFF byte).
int32_t Utf8DecodeByte(Utf8Decoder *decoder, uint8_t byte);
// Decodes one character from bytes[length]; out gets the code point; the
// result is the number of bytes used (0 for no bytes).
int Utf8DecodeChar(const uint8_t *bytes, int length, int32_t *out);

// Display columns: 0 for NUL and combining characters, -1 for control
// characters, 2 for wide characters, else 1.
int CharWidth(int32_t codepoint);

struct CodePointRange {
    int32_t first;
    int32_t last;
};
// Binary search in ranges[0..last] (sorted, inclusive); 1 when value lies in one.
int InRangeTable(int32_t value, const CodePointRange *ranges, int last);
