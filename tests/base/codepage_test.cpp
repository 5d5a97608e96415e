/*
 * Checks the code page tables in three settings: built-in defaults when the file is missing,
 * parsing rules on a small fixture file, and the contents of the two shipped files. Two kinds of
 * ownership meet here. LoadCodePageTable hands each caller a private table, which the Table
 * wrapper frees, while LoadUnicodeTables fills one shared set that the lookup functions read until
 * FreeUnicodeTables drops it. A test that loads the shared set must therefore unload it, or the
 * checks that expect no tables would depend on test order.
 */
#include "base/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/keycode.h"

namespace {

const std::string kFixture = std::string(OLV_TEST_DIR) + "/base/codepage_fixture.dat";
const std::string kShipped = std::string(OLV_SOURCE_DIR) + "/codepage.dat";
const std::string kShippedIbm = std::string(OLV_SOURCE_DIR) + "/ibmcodepage.dat";
const char *const kMissing = "/nonexistent/codepage.dat";

// Owns one table from LoadCodePageTable and frees it at the end of the scope. Pass it by
// reference, since a copy would free the same pointer twice. The pointer carries no element width,
// so the caller must pick bytes() or words() to suit the kind loaded.
struct Table {
    void *data;
    explicit Table(void *d) : data(d) {}
    ~Table() { FreeCodePageTable(data); }
    const uint16_t *words() const { return static_cast<const uint16_t *>(data); }
    const uint8_t *bytes() const { return static_cast<const uint8_t *>(data); }
};

struct Entry {
    int kind;
    int index;  // byte tables: the byte; kind 1: the engine code
    int value;
};

TEST(CodePageDefaults, MissingFileGivesEveryKindItsDefault) {
    const Entry cases[] = {
        {0, 0x41, 577},  {0, 0x15, 757},  {0, 0xFF, 767},   {1, 533, 245},  {1, 600, 88},
        {1, 800, 0},     {1, 767, 255},   {2, 48, 760},     {2, 64, 768},   {2, 80, 787},
        {2, 65, 577},    {2, 96, 645},    {2, 126, 761},    {2, 127, 544},  {2, 200, 0},
        {2, 31, 0},      {3, 32, 544},    {3, 33, 685},     {3, 56, 1098},  {3, 127, 544},
        {3, 128, 0},     {4, 94, 0},      {4, 96, 516},     {4, 113, 708},  {4, 127, 544},
    };
    for (const Entry &e : cases) {
        Table t(LoadCodePageTable(e.kind, kMissing, "1250"));
        ASSERT_NE(t.data, nullptr);
        // Kind 1 is a byte table whose first cell stands for engine code 512, so code 533 is read
        // at byte 21 and code 767 at byte 255.
        int value = e.kind == 1 ? t.bytes()[e.index - 512] : t.words()[e.index];
        EXPECT_EQ(value, e.value) << "kind " << e.kind << " index " << e.index;
    }
    // These two kinds have no built-in contents, so what comes back is an allocated table of
    // zeros, not a null pointer.
    Table uni(LoadCodePageTable(CP_KIND_UNICODE, "", "Unicode2TCS"));
    Table font(LoadCodePageTable(CP_KIND_FONT, nullptr, "x"));
    for (size_t i = 0; i < CP_UNICODE_TABLE_ENTRIES; ++i) ASSERT_EQ(uni.words()[i], 0);
    for (size_t i = 0; i < CP_FONT_TABLE_SIZE; ++i) ASSERT_EQ(font.bytes()[i], 0);
    // An unknown kind is the case that does give null; a missing file alone does not.
    EXPECT_EQ(LoadCodePageTable(5, kMissing, "1250"), nullptr);
    // A failed load of the shared set must leave it absent: the getter gives null and the lookup
    // answers 0 instead of reading a table.
    EXPECT_EQ(LoadUnicodeTables(kMissing), -1);
    EXPECT_EQ(HaveUnicodeTables(), 0);
    EXPECT_EQ(GetTCSToUnicodeTable(), nullptr);
    EXPECT_EQ(UnicodeToEngineCode(0x41), 0);
}

// Once a section is read, the built-in defaults play no part: byte 0xFF is 767 by default but must
// read 0xFFFF here, the mark of an unset word.
TEST(CodePageRead, SingleEntryLeavesTheRestUnset) {
    Table t(LoadCodePageTable(CP_KIND_HOST_TO_CODE, kFixture.c_str(), "1250"));
    EXPECT_EQ(t.words()[65], 65);
    for (int i = 0; i < 256; ++i) {
        if (i != 65) {
            ASSERT_EQ(t.words()[i], 0xFFFF) << i;
        }
    }
}

TEST(CodePageRead, NumberSyntax) {
    Table t(LoadCodePageTable(CP_KIND_HOST_TO_CODE, kFixture.c_str(), "Parse"));
    EXPECT_EQ(t.words()[31], 65);   // 0x1F=0x41
    EXPECT_EQ(t.words()[0], 5);     // 1A: a letter before any x makes 0
    EXPECT_EQ(t.words()[5], 0xFFFF);  // "#" lines are skipped
    EXPECT_EQ(t.words()[66], 74);
    EXPECT_EQ(ParseTableNumber("0x41"), 65);
    // The digits before the x are kept and the base changes to 16 after it: 12 * 16 + 1 = 193. By
    // the same rule 0x41 is (0 * 16 + 4) * 16 + 1 = 65.
    EXPECT_EQ(ParseTableNumber("12x1"), 193);
    // Reading stops at the first character that cannot continue the number.
    EXPECT_EQ(ParseTableNumber("7 junk"), 7);
    EXPECT_EQ(ParseTableNumber("B"), 0);
}

TEST(CodePageRead, FileNameWithoutExtensionGetsDat) {
    // Cuts the four characters of ".dat", which the loader then has to add to find the file.
    std::string bare = kFixture.substr(0, kFixture.size() - 4);
    Table t(LoadCodePageTable(CP_KIND_HOST_TO_CODE, bare.c_str(), "1250"));
    EXPECT_EQ(t.words()[65], 65);
    EXPECT_EQ(t.words()[66], 0xFFFF);
}

TEST(CodePageRead, HostByteTableRange) {
    Table t(LoadCodePageTable(CP_KIND_CODE_TO_HOST, kFixture.c_str(), "Out"));
    EXPECT_EQ(t.bytes()[0], 0x41);
    // Code 1119 is byte 607, the top of the range that the loops over the shipped tables also use.
    // Cells without an entry hold 0xFF, the byte-wide unset mark.
    EXPECT_EQ(t.bytes()[1119 - 512], 7);
    EXPECT_EQ(t.bytes()[1], 0xFF);
}

TEST(CodePageRead, UnicodeTableIgnoresOutOfRange) {
    Table t(LoadCodePageTable(CP_KIND_UNICODE, kFixture.c_str(), "Uni"));
    EXPECT_EQ(t.words()[65], 600);
    EXPECT_EQ(t.words()[65535], 0);
    // An index of 70000 cut to 16 bits would be 4464, so this cell shows that a too large index is
    // dropped and does not wrap round.
    EXPECT_EQ(t.words()[70000 & 0xFFFF], 0);
}

TEST(CodePageRead, FontGlyphsAreByteReversedInGroupsOfFour) {
    // The name carries its extension, so the section is used unchanged.
    Table t(LoadCodePageTable(CP_KIND_FONT, kFixture.c_str(), "Font.unf"));
    // A glyph takes 32 bytes, so the one for 0x41 starts at byte 2080. File bytes 0, 1, 2, 3 are
    // stored as 3, 2, 1, 0, and the last group ends the same way with 0x1F first and 0x1C last.
    const uint8_t *glyph = t.bytes() + 0x41 * 32;
    const uint8_t expect[8] = {3, 2, 1, 0, 7, 6, 5, 4};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(glyph[i], expect[i]) << i;
    EXPECT_EQ(glyph[28], 0x1F);
    EXPECT_EQ(glyph[31], 0x1C);
    EXPECT_EQ(t.bytes()[0x42 * 32], 0);  // the 33rd byte does not spill over
}

TEST(UnicodeTables, ReverseTakesTheLowestCodePoint) {
    ASSERT_EQ(LoadUnicodeTables(kFixture.c_str()), 0);
    EXPECT_EQ(HaveUnicodeTables(), 1);
    const uint16_t *reverse = GetTCSToUnicodeTable();
    ASSERT_NE(reverse, nullptr);
    // Where several code points share an engine code, the reverse table can keep just one, and it
    // has to be the lowest.
    EXPECT_EQ(reverse[700], 0xC4);
    EXPECT_EQ(reverse[577], 65);
    EXPECT_EQ(EngineCodeToUnicode(2000), 0);  // codes from 1280 up have no reverse
    // The forward direction has no such limit: code point 300 gives 2000, although 2000 cannot be
    // turned back.
    EXPECT_EQ(UnicodeToEngineCode(300), 2000);
    // Arguments beyond the Unicode range or below zero must be caught before they index the table.
    EXPECT_EQ(UnicodeToEngineCode(0x110000), 0);
    EXPECT_EQ(UnicodeToEngineCode(-5), 0);
    ASSERT_NE(GetUnicodeToGB2312Table(), nullptr);
    // 21834 is 0x554A and 12321 is 0x3021: GB2312 codes are stored with the high bit of both bytes
    // clear, so 0xB0A1 appears as 0x3021.
    EXPECT_EQ(GetUnicodeToGB2312Table()[21834], 12321);
    ASSERT_NE(GetBig5ToUnicodeTable(), nullptr);  // a missing CJK table is all zeros
    EXPECT_EQ(GetBig5ToUnicodeTable()[0xA440], 0);
    // The shared tables are not the caller's to free.
    EXPECT_EQ(FreeCodePageTable(const_cast<uint16_t *>(GetUnicodeToTCSTable())), -1);
    EXPECT_EQ(FreeCodePageTable(const_cast<uint16_t *>(reverse)), -1);
    // A Unicode table loaded on its own does belong to the caller, so freeing it succeeds.
    EXPECT_EQ(FreeCodePageTable(LoadCodePageTable(CP_KIND_UNICODE, kMissing, "x")), 0);
    FreeUnicodeTables();
    EXPECT_EQ(HaveUnicodeTables(), 0);
}

// Loads the shared tables once for the whole suite. The suite set-up ignores the load's result, so
// SetUp checks it before each test; a failed assertion there skips the body, which would otherwise
// index null tables.
class ShippedCodePage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadUnicodeTables(kShipped.c_str()); }
    static void TearDownTestSuite() { FreeUnicodeTables(); }
    void SetUp() override { ASSERT_EQ(HaveUnicodeTables(), 1); }
};

TEST_F(ShippedCodePage, Cp437ByteShowsAsItsCharacterAndMapsBack) {
    Table in(LoadCodePageTable(CP_KIND_HOST_TO_CODE, kShipped.c_str(), "STD 437 MS-DOS Latin US"));
    int code = in.words()[0x82];
    // The full circle is byte 0x82 to code 642, to U+00E9, back to 642, and then cell 642 - 512 =
    // 130, which holds 0x82 again.
    EXPECT_EQ(code, 512 + 0x82);
    EXPECT_EQ(EngineCodeToUnicode(code), 0xE9);
    EXPECT_EQ(UnicodeToEngineCode(0xE9), code);
    Table out(LoadCodePageTable(CP_KIND_CODE_TO_HOST, kShipped.c_str(), "STD 437 MS-DOS Latin US"));
    EXPECT_EQ(out.bytes()[code - 512], 0x82);
}

TEST_F(ShippedCodePage, BrowserKeyCodePointsMapToKeyCodes) {
    const int keys[] = {KEY_F1 + 4, KEY_UP, KEY_ENTER, KEY_ESC, KEY_BACKSPACE, KEY_PF1, KEY_PA3,
                        KEY_ERROR_RESET, KEY_F24, KEY_PASTE, KEY_C_UP, KEY_ALT_A};
    // The browser sends a special key as a code point, BROWSER_KEY_BASE plus the key code, and the
    // forward table has to take the base off again.
    for (int key : keys) EXPECT_EQ(UnicodeToEngineCode(BROWSER_KEY_BASE + key), key) << key;
    EXPECT_EQ(UnicodeToEngineCode(BROWSER_KEY_BASE + 260), 260);
    // Printable characters move up by 512, so 'a' (97) becomes 609, while a carriage return keeps
    // its plain code 13.
    EXPECT_EQ(UnicodeToEngineCode('a'), 'a' + 512);
    EXPECT_EQ(UnicodeToEngineCode('\r'), 13);
}

// Key code points name keys: a screen cell holding a plain byte code must not
// come back to the browser as one of them.
TEST_F(ShippedCodePage, ReverseTableNeverGivesAKeyCodePoint) {
    for (int code = 1; code < 1280; ++code) {
        int32_t cp = EngineCodeToUnicode(code);
        EXPECT_FALSE(cp >= BROWSER_KEY_BASE && cp < BROWSER_KEY_BASE + 1280) << code << " -> " << cp;
    }
    // Code 32 may answer a space only if the space also maps forward to 32. The character code for
    // a space is 544, that is 512 + 32.
    EXPECT_EQ(EngineCodeToUnicode(32), 32 == UnicodeToEngineCode(32) ? 32 : 0);
    EXPECT_EQ(EngineCodeToUnicode(544), 0x20);
}

TEST_F(ShippedCodePage, ReverseAndForwardAgreeForEveryCharacterCode) {
    // Unmapped codes are skipped below, so without this count an almost empty table would pass. At
    // least 505 of the 607 codes must map.
    int mapped = 0;
    for (int code = 513; code < 1120; ++code) {
        int32_t cp = EngineCodeToUnicode(code);
        if (!cp) continue;
        ++mapped;
        EXPECT_EQ(UnicodeToEngineCode(cp), code) << code;
    }
    EXPECT_GE(mapped, 255 + 250);  // code page 437 and the further glyphs
}

TEST_F(ShippedCodePage, HostPagesRoundTrip) {
    const char *const names[] = {"STD 437 MS-DOS Latin US", "STD 850 MS-DOS Latin 1", "1250", "1251",
                                 "1252", "ISO 8859-7 Greek", "KOI8-R Cyrillic"};
    for (const char *name : names) {
        Table in(LoadCodePageTable(CP_KIND_HOST_TO_CODE, kShipped.c_str(), name));
        Table out(LoadCodePageTable(CP_KIND_CODE_TO_HOST, kShipped.c_str(), name));
        // LoadCodePageTable can return defaults without reporting a failed read, so the section is
        // read once more directly, with its extension spelled out, to prove that it is there.
        ASSERT_EQ(ReadCodePageSection(CP_KIND_HOST_TO_CODE, kShipped.c_str(),
                                      (std::string(name) + ".cpi").c_str(), in.data), 0)
            << name;
        for (int b = 0x20; b < 256; ++b) {
            int code = in.words()[b];
            ASSERT_TRUE(code >= 512 && code < 1120) << name << " byte " << b;
            // Bytes without a character share this one code, which cannot lead back to each of
            // them.
            if (code != ENGINE_CHAR_UNKNOWN) {
                EXPECT_EQ(out.bytes()[code - 512], b) << name << " " << b;
            }
        }
    }
    Table cyr(LoadCodePageTable(CP_KIND_HOST_TO_CODE, kShipped.c_str(), "1251"));
    EXPECT_EQ(EngineCodeToUnicode(cyr.words()[0xC0]), 0x0410);  // А
    Table euro(LoadCodePageTable(CP_KIND_HOST_TO_CODE, kShipped.c_str(), "1252"));
    EXPECT_EQ(EngineCodeToUnicode(euro.words()[0x80]), 0x20AC);
}

TEST_F(ShippedCodePage, DecTables) {
    Table vt100(LoadCodePageTable(CP_KIND_VT100_GRAPHICS, kShipped.c_str(), "VT100 Special Graphics Mapping"));
    Table vt200(LoadCodePageTable(CP_KIND_VT200_GRAPHICS, kShipped.c_str(), "VT200 Special Graphics Mapping"));
    Table mcs(LoadCodePageTable(CP_KIND_VT200_MULTINATIONAL, kShipped.c_str(), "VT200 Multinational Mapping"));
    // DEC line drawing puts pictures on ordinary letters: q is the horizontal line, x the vertical
    // one and the backquote the diamond.
    EXPECT_EQ(EngineCodeToUnicode(vt100.words()['q']), 0x2500);
    EXPECT_EQ(EngineCodeToUnicode(vt200.words()['x']), 0x2502);
    EXPECT_EQ(EngineCodeToUnicode(vt200.words()['`']), 0x25C6);
    EXPECT_EQ(EngineCodeToUnicode(vt200.words()['A']), 'A');
    // As in the built-in tables, positions outside a set's range hold 0, not the unset value.
    EXPECT_EQ(vt100.words()['A'], 0);
    EXPECT_EQ(vt200.words()[0x90], 0);
    EXPECT_EQ(mcs.words()[0x10], 0);
    // The multinational table starts at byte 128, so 0xD7 is read at cell 87. This position
    // differs from Latin-1, which has the multiplication sign there, while 0xE9 is the same in
    // both.
    EXPECT_EQ(EngineCodeToUnicode(mcs.words()[0xD7 - 128]), 0x0152);  // Œ
    EXPECT_EQ(EngineCodeToUnicode(mcs.words()[0xE9 - 128]), 0xE9);
}

TEST_F(ShippedCodePage, DoubleByteTables) {
    // The GB2312 table is indexed with both high bits cleared, 0xB0A1 becoming 0x3021. The
    // Shift-JIS and Big5 tables take the two-byte code as it is.
    EXPECT_EQ(GetGB2312ToUnicodeTable()[0xB0A1 & ~0x8080], 0x554A);
    EXPECT_EQ(GetUnicodeToGB2312Table()[0x554A] | 0x8080, 0xB0A1);
    EXPECT_EQ(GetSJISToUnicodeTable()[0x82A0], 0x3042);
    EXPECT_EQ(GetSJISToUnicodeTable()[0xB1], 0xFF71);  // half-width katakana by its byte
    EXPECT_EQ(GetUnicodeToSJISTable()[0x3042], 0x82A0);
    EXPECT_EQ(GetBig5ToUnicodeTable()[0xA440], 0x4E00);
    EXPECT_EQ(GetUnicodeToBig5Table()[0x4E00], 0xA440);
}

TEST_F(ShippedCodePage, FontAndCoverageTables) {
    Table mono(LoadCodePageTable(CP_KIND_FONT, kShipped.c_str(), "DroidSansMono.unf"));
    Table fallback(LoadCodePageTable(CP_KIND_FONT, kShipped.c_str(), "DroidSansFallback.unf"));
    auto covers = [](const Table &t, int cp) {
        // Glyph cp / 256 holds one bit per code point, lowest bit first, once
        // the file's 32-bit groups are swapped back.
        const uint8_t *glyph = t.bytes() + (cp >> 8) * 32;
        // For 'A' (0x41) this reads glyph 0, byte 8, bit 1; for 0x4E00 it reads glyph 0x4E, byte
        // 0, bit 0.
        return (glyph[(cp & 0xFF) >> 3] >> (cp & 7)) & 1;
    };
    EXPECT_TRUE(covers(mono, 'A'));
    EXPECT_FALSE(covers(mono, 0x7F));
    EXPECT_FALSE(covers(mono, 0x1F));
    EXPECT_TRUE(covers(mono, 0x263A));  // the glyph of code-page-437 byte 1
    EXPECT_TRUE(covers(mono, 0x2500));
    EXPECT_FALSE(covers(mono, 0x4E00));
    EXPECT_TRUE(covers(fallback, 0x4E00));
    // The font table is just a target to read into here. Keep this last, because the read may
    // overwrite the coverage bits tested above.
    EXPECT_EQ(ReadCodePageSection(CP_KIND_CODE_TO_HOST, kShipped.c_str(), "Unicode Font.cpo", mono.data), 0);
}

TEST(ShippedIbmCodePage, DefaultKeyboardNameHasAUnicodeTable) {
    const char *const names[] = {"STD 437 MS-DOS Latin US.unicode", "US English.unicode",
                                 "German.unicode", "UK English.unicode", "French.unicode"};
    for (const char *name : names) {
        Table t(LoadCodePageTable(CP_KIND_UNICODE, kShippedIbm.c_str(), name));
        // These tables are indexed by EBCDIC byte, where 0xC1 is A, 0x40 the space and 0x81 a.
        EXPECT_EQ(t.words()[0xC1], 'A') << name;
        EXPECT_EQ(t.words()[0x40], ' ') << name;
        EXPECT_EQ(t.words()[0x81], 'a') << name;
    }
    Table uk(LoadCodePageTable(CP_KIND_UNICODE, kShippedIbm.c_str(), "UK English.unicode"));
    EXPECT_EQ(uk.words()[0x5B], 0xA3);  // the pound sign
    // Double-byte pages: shift-out pairs at first * 256 + second.
    Table jp(LoadCodePageTable(CP_KIND_UNICODE, kShippedIbm.c_str(), "939 Japanese Latin.unicode"));
    EXPECT_EQ(jp.words()[0x4541], 0x4E00);
    EXPECT_EQ(jp.words()[0x4481], 0x3042);
    // Single-byte characters share the table with the pairs and sit below index 256.
    EXPECT_EQ(jp.words()[0xC1], 'A');
}

}  // namespace
