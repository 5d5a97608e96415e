/*
 * Checks conversions between key names, numeric key codes and key strings, then key binding
 * lookup, character notation, and the formatting and number helpers. Codes and Text drive the same
 * ConvertKeyString in opposite directions, and the size argument that is zero tells it which side
 * is the input. Many expected values rest on one rule: a printable character typed as plain text
 * is stored as its character code plus 512, which keeps it apart from a bare number.
 */
#include "base/keycode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Parses text into codes, since the text size is 0. A refusal becomes the single value -1, which
// no parsed code can equal because codes are unsigned: an unknown key shows up as 0xFFFE.
std::vector<int> Codes(const char *text) {
    KeyCodeChar codes[64];
    int n = ConvertKeyString(codes, const_cast<char *>(text), 64, 0);
    if (n < 0) return {-1};
    return std::vector<int>(codes, codes + n);
}

// Turns codes into text, since the code capacity is 0. The list is taken by value so that the
// closing zero can be added here, and at least one byte is allocated so that data() stays usable
// for size 0.
std::string Text(std::vector<KeyCodeChar> codes, size_t size = 256) {
    codes.push_back(0);
    std::vector<char> text(size ? size : 1);
    int n = ConvertKeyString(codes.data(), text.data(), 0, size);
    if (n < 0) return "<refused>";
    EXPECT_EQ(size_t(n), strlen(text.data()));
    return text.data();
}

std::string Fmt(const char *format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    EngineFormat(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

TEST(KeyNames, TableHas167RowsAndANullEnd) {
    int rows = 0;
    while (KeyNameTable[rows].name) ++rows;
    EXPECT_EQ(rows, KEY_NAME_TABLE_ROWS);
    EXPECT_EQ(rows, 167);
}

TEST(KeyNames, EveryTableNameRoundTrips) {
    for (const KeyNameEntry *row = KeyNameTable; row->name; ++row) {
        EXPECT_EQ(KeyNameToCode(row->name), row->code) << row->name;
        std::string upper = row->name;
        for (char &c : upper) c = char(toupper(c));
        EXPECT_EQ(KeyNameToCode(upper.c_str()), row->code) << upper;
        // "c-print" is a row of its own, found before the control variant of "print".
        std::string ctrl = std::string("c-") + row->name;
        // For this one name the lookup finds the separate row first, so the result would not be
        // the ctrlCode of "print".
        if (ctrl != "c-print") {
            EXPECT_EQ(KeyNameToCode(ctrl.c_str()), row->ctrlCode) << ctrl;
        }
        // The printed name of a code reads back as that code.
        EXPECT_EQ(KeyNameToCode(KeyCodeToName(row->code)), row->code) << row->name;
    }
}

struct NameCase {
    const char *name;
    int code;
};

TEST(KeyNames, NameToCode) {
    // An unknown name gives -2, "none" gives -1, and some names of a known form without a code,
    // such as "f25", give 0. Code ranges are not continuous: f1 to f19 run from 256 to 274, but
    // f20 is 1203. The alt digits start at 1, so alt5 is 439 and alt0 comes last at 444.
    const NameCase cases[] = {
        {"PF1", 1120}, {"pf1", 1120}, {"Pf1", 1120}, {"pf24", 1143}, {"pf25", -2}, {"pa4", -2},
        {"pa3", 1146}, {"c-up", 320}, {"c-pf1", 0}, {"alta", 409}, {"altz", 434}, {"alt5", 439},
        {"alt{", -2}, {"alt-", 445}, {"alt0", 444}, {"alt=", 446}, {"f1", 256}, {"f19", 274},
        {"f20", 1203}, {"f24", 1207}, {"f25", 0}, {"fx", 0}, {"andreserved10", 1192},
        {"redisplayscreen", 1152}, {"lastfieldposition", 1177}, {"sf1", 329}, {"sf12", 340},
        {"cf3", 351}, {"af12", 380}, {"csf1", 389}, {"csf12", 400}, {"sf13", -2}, {"none", -1},
        {"NONE", -1}, {"bogus", -2}, {"p", -2}, {"", -2}, {"c-", -2}, {"c-enter", 309},
        {"s-tab", 305}, {"@x", 1144},
    };
    for (const NameCase &c : cases) EXPECT_EQ(KeyNameToCode(c.name), c.code) << c.name;
}

TEST(KeyNames, CodeToName) {
    // The 512 offset is dropped, so 65 and 577 both print as "A". A code without a name prints in
    // hexadecimal here: 800 is 0x320, hence "<320>".
    const NameCase cases[] = {
        {"INS", 300}, {"C-UP", 320}, {"NONE", 1154}, {"A", 65}, {"^A", 1}, {"A", 512 + 65},
        {"<320>", 800}, {"ENTER", 13}, {"PA1", 1144}, {"F5", 260}, {"F20", 1203}, {"NONE", 1208},
        {"NONE", -1}, {"ALT0", 444}, {"ALTA", 409}, {"ALT9", 443}, {"SF1", 329}, {"CF12", 360},
        {"AF1", 369}, {"CSF12", 400}, {"C-HOME", 297}, {"^?", 127}, {"^@", 0}, {"NONE", 1119},
    };
    for (const NameCase &c : cases) EXPECT_STREQ(KeyCodeToName(c.code), c.name) << c.code;
}

TEST(KeyStrings, TextToCodesAndBack) {
    // 'a' is 97 and becomes 609, while the bracketed <65> stays 65 without the offset.
    EXPECT_EQ(Codes("ab<ESC><pf1><^C><65>"), (std::vector<int>{609, 610, 27, 1120, 3, 65}));
    // The way back is not exact: 65 prints as a plain A, which would be read again as 577.
    EXPECT_EQ(Text({609, 610, 27, 1120, 3, 65}), "ab<ESC><PF1><^C>A");
    // 0xFFFE is the -2 of an unknown name cut to 16 bits; parsing carries on with the rest of the
    // string.
    EXPECT_EQ(Codes("<esc><nosuchkey>"), (std::vector<int>{27, 0xFFFE}));
    EXPECT_EQ(Codes("\t\xe9"), (std::vector<int>{9, 0xE9}));
    EXPECT_EQ(Codes("<unterminated"), (std::vector<int>{0xFFFE}));
}

TEST(KeyStrings, ItemGivingZeroIsRefusedNotCut) {
    // Zero ends a code list, so storing one would silently hide the items after it. The whole
    // string is refused instead.
    EXPECT_EQ(Codes("ab<0>cd"), (std::vector<int>{-1}));
    EXPECT_EQ(Codes("<^@>"), (std::vector<int>{-1}));
    EXPECT_EQ(Codes("<f25>"), (std::vector<int>{-1}));
}

TEST(KeyStrings, LongBracketedNameDoesNotOverrun) {
    std::string text = "<" + std::string(2000, 'q') + ">x";
    EXPECT_EQ(Codes(text.c_str()), (std::vector<int>{0xFFFE, 'x' + 512}));
}

TEST(KeyStrings, CodesToTextForms) {
    // A literal '<' has to be written as a number, because it would otherwise open a bracketed
    // name when read back.
    EXPECT_EQ(Text({60}), "<60>");
    EXPECT_EQ(Text({572, 636, 639}), "<572><636><639>");
    EXPECT_EQ(Text({544, 571, 573, 637, 638}), " ;=}~");
    EXPECT_EQ(Text({276, 461, 1207}), "<UP><PRINT><F24>");
    EXPECT_EQ(Text({1300}), "<1300>");
}

TEST(KeyStrings, TextThatDoesNotFitIsRefused) {
    // "ab<PF1>" has seven characters and needs eight bytes with its closing zero. Text that does
    // not fit is refused whole, not cut.
    EXPECT_EQ(Text({609, 610, 1120}, 6), "<refused>");
    EXPECT_EQ(Text({609, 610, 1120}, 8), "ab<PF1>");
}

TEST(KeyStrings, CodesCapacityBoundsTheParse) {
    KeyCodeChar codes[3];
    // Room for three codes means two plus the closing zero. Unlike the text direction, this one
    // cuts the input and still succeeds.
    EXPECT_EQ(KeyStringFromText(codes, 3, "abcdef"), 2);
    EXPECT_EQ(codes[2], 0);
    EXPECT_EQ(KeyStringLength(codes), 2);
}

TEST(KeyBindings, ResultsAndCopy) {
    KeyCodeChar local[] = {460, 609, 0};
    KeyCodeChar send[] = {609, 610, 0};
    KeyBindingTable table = {};
    table[256] = local;
    table[257] = send;
    // Starts with nonzero codes so that the checks for out[0] == 0 prove that a failed lookup
    // empties the buffer.
    KeyCodeChar out[8] = {1, 1};
    EXPECT_EQ(GetKeyBinding(table, 1120, out, 8), KEY_BINDING_NOT_BINDABLE);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(GetKeyBinding(table, 258, out, 8), KEY_BINDING_NONE);
    EXPECT_EQ(GetKeyBinding(table, 256, out, 8), KEY_BINDING_LOCAL);
    EXPECT_EQ(out[0], 460);
    EXPECT_EQ(GetKeyBinding(table, 257, out, 8), KEY_BINDING_SEND);
    EXPECT_EQ(out[1], 610);
    EXPECT_EQ(out[2], 0);
    // Two codes and the closing zero need three places; nothing partial is left behind.
    EXPECT_EQ(GetKeyBinding(table, 257, out, 2), KEY_BINDING_TOO_LONG);
    EXPECT_EQ(out[0], 0);
}

TEST(KeyBindings, HostByte) {
    uint8_t table[608] = {};
    table[65] = 0xC1;
    uint8_t out = 0;
    // A code with the offset goes through the table at 577 - 512 = 65 and returns 1. A bare 0x41
    // is copied untranslated and returns 2. Function key 260 returns 0, though its low byte is
    // still stored.
    EXPECT_EQ(KeyCodeToHostByte(512 + 65, &out, table), 1);
    EXPECT_EQ(out, 0xC1);
    EXPECT_EQ(KeyCodeToHostByte(0x41, &out, table), 2);
    EXPECT_EQ(out, 0x41);
    EXPECT_EQ(KeyCodeToHostByte(260, &out, table), 0);
    EXPECT_EQ(out, 260 & 0xFF);
    EXPECT_EQ(KeyCodeToHostByte(512 + 65, &out, nullptr), 0);
}

TEST(Notation, Styles) {
    // A set high bit prints as '+', followed by the notation of the remaining seven bits: 0x8D is
    // '+' and 0x0D.
    EXPECT_STREQ(CharNotation(0x8D, CHAR_NOTATION_MNEMONIC), "+<CR>");
    EXPECT_STREQ(CharNotation(0x41, CHAR_NOTATION_HEX), "41 ");
    EXPECT_STREQ(CharNotation(127, CHAR_NOTATION_MNEMONIC), "<DEL>");
    EXPECT_STREQ(CharNotation(13, CHAR_NOTATION_CARET), "^M");
    EXPECT_STREQ(CharNotation(0x81, CHAR_NOTATION_CARET), "+^A");
    EXPECT_STREQ(CharNotation(276, CHAR_NOTATION_KEY), "UP");
    EXPECT_STREQ(CharNotation(65, 9), "");
}

TEST(EngineFormat, Conversions) {
    EXPECT_EQ(Fmt("[%5d|%-5d|%05d]", 42, 42, 42), "[   42|42   |00042]");
    EXPECT_EQ(Fmt("%x %o %u %d", 255, 8, 7, -7), "ff 10 7 -7");
    EXPECT_EQ(Fmt("%lx %lu %ld %lq", 255L, 3L, -3L, 9L), "ff 3 -3 9");
    EXPECT_EQ(Fmt("%s %s %Fs", "a", static_cast<const char *>(nullptr), "far"), "a (null) far");
    // Precision also cuts integers, so 123 with "%.1d" prints 1, where the standard printf would
    // print 123.
    EXPECT_EQ(Fmt("%.2s|%.1d|%*d|%.*s", "abc", 123, 4, 7, 1, "xyz"), "ab|1|   7|x");
    EXPECT_EQ(Fmt("%5c|", 'z'), "z|");
    // Neither %% nor the unknown %q prints anything, so only the plain "100 " remains.
    EXPECT_EQ(Fmt("100%% %q"), "100 ");
    // The %kv conversion takes two arguments, here 2 and 0x20. Hex notation ends in a space of its
    // own, which explains the double spaces.
    EXPECT_EQ(Fmt("%kc %kd %km %kv %kx", 13, 0x41, 0x8D, 2, 0x20, 276), "^M 41  +<CR> 20  UP");
}

TEST(EngineFormat, OutputSizeBoundsTheText) {
    char buffer[6];
    memset(buffer, 'X', sizeof(buffer));
    EXPECT_EQ(EngineSprintf(buffer, sizeof(buffer), "%s", "abcdefgh"), 5);
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(EngineSprintf(buffer, 1, "%d", 12345), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(Numbers, FormatNumber) {
    char out[16];
    FormatNumber(-255, out, sizeof(out), 16, true);
    EXPECT_STREQ(out, "-ff");
    FormatNumber(-1, out, sizeof(out), 16, false);
    EXPECT_STREQ(out, "ffffffff");
    // The positive counterpart of INT32_MIN does not fit in 32 bits, which makes it the edge case
    // for sign handling.
    FormatNumber(INT32_MIN, out, sizeof(out), 10, true);
    EXPECT_STREQ(out, "-2147483648");
    EXPECT_EQ(FormatNumber(1234, out, 3, 10, true), 2);
}

TEST(Numbers, TemplatesAndParsing) {
    char out[32];
    EXPECT_EQ(ExpandNumberTemplate("log###", out, sizeof(out), 0, 7), 8);
    EXPECT_STREQ(out, "log007");
    // Each run of # takes the next number, beginning at the larger of 3 and 5 in this call, and
    // the return value is the next unused one: 5, 6, then 7.
    EXPECT_EQ(ExpandNumberTemplate("a#b##", out, sizeof(out), 3, 5), 7);
    EXPECT_STREQ(out, "a005b06");
    EXPECT_EQ(ParseSignedDecimal(" \t-42x"), -42);
    EXPECT_EQ(ParseSignedDecimal("+5"), 0);
    EXPECT_EQ(HexDigitValue('b'), 11);
    EXPECT_EQ(HexDigitValue('7'), 7);
    char *text = nullptr;
    EXPECT_EQ(AllocPrintf(&text, "%s-%d", "x", 5), 3);
    EXPECT_STREQ(text, "x-5");
    free(text);
    // Empty output leaves a null pointer, so there is nothing to free and the pointer freed above
    // does not linger.
    EXPECT_EQ(AllocPrintf(&text, "%s", ""), 0);
    EXPECT_EQ(text, nullptr);
}

}  // namespace
