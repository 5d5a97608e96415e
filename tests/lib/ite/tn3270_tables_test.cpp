// 3270 character tables, checked byte by byte against the C library's
// conversions of the four EBCDIC code pages.
//
// Decisions where the built-in tables as first written disagreed with the
// code pages (each one is checked below):
//  - display code 0x17 (EBCDIC 0x6A US, 0xCC German, 0xDD French) shows the
//    broken bar 0xA6, not the solid bar, which display code 0x16 keeps;
//  - display codes 0x55, 0x63, 0x70, 0x72 show the Latin-1 characters the
//    keyboard types into them (0xAB, 0xA1, 0xBC, 0xBE) instead of C1 codes;
//  - display codes 0x59 and 0x67 show capital and small thorn the right way
//    round (EBCDIC 0xAE is capital, 0x8E small);
//  - EBCDIC 0xCA (soft hyphen) is the display hyphen 0x79, not "@";
//  - UK English: EBCDIC 0xB0 is the cent sign, 0xB1 "[", 0xBA "^", 0xBC
//    "~" and 0xA1 the overline (shown as the macron); so a cent sign
//    replies as 0xB0, not 0x4A (which is "$" there);
//  - local text: "$" and the pound sign go out as the code page's own bytes
//    (US 0x5B and 0xB1, UK 0x4A and 0x5B); "~" and the typographic
//    characters that stand for plain ones take the plain one's byte in every
//    code page (German "~" is 0x59, French 0xBD).
// Kept as written: NBSP (0x41) shows and sends as a blank, the soft hyphen
// shows as "-", EO (0xFF) and the controls below 0x40 show blanks.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <string>

#include "lib/ite/tn3270_tables.h"

namespace {

struct Page {
    const char *charset;
    int codePage;
    const char *keyboard;
};

const Page kPages[] = {
    {"IBM037", 0, "US English"},
    {"IBM285", 7, "UK English"},
    {"IBM273", 3, "German"},
    {"IBM297", 2, "French"},
};

// Latin-1 byte of an EBCDIC byte, -1 when it has none.
int Reference(iconv_t cd, uint8_t in) {
    char src[1] = {char(in)};
    char dst[4];
    char *s = src, *d = dst;
    size_t sl = 1, dl = sizeof dst;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &s, &sl, &d, &dl) == size_t(-1) || d - dst != 1) return -1;
    return uint8_t(dst[0]);
}

struct CodePageScope {
    explicit CodePageScope(int page) { Tn3270SetCodePage(page); }
    ~CodePageScope() { Tn3270SetCodePage(0); }
};

TEST(Tn3270Tables, KeyboardNamesSelectCodePages) {
    for (const Page &p : kPages) EXPECT_EQ(Tn3270CodePageForKeyboard(p.keyboard), p.codePage);
    EXPECT_EQ(Tn3270CodePageForKeyboard("Swedish"), 0);
}

TEST(Tn3270Tables, EbcdicShownMatchesTheCodePage) {
    for (const Page &p : kPages) {
        CodePageScope scope(p.codePage);
        iconv_t cd = iconv_open("ISO-8859-1", p.charset);
        ASSERT_NE(cd, iconv_t(-1)) << p.charset;
        for (int e = 0x40; e < 0xFF; e++) {
            int ref = Reference(cd, uint8_t(e));
            int shown = DisplayToAscii(EbcdicToDisplay(uint8_t(e)));
            if (e == 0x41) {
                EXPECT_EQ(shown, 0x20);  // NBSP shows as a blank
            } else if (e == 0xCA) {
                EXPECT_EQ(shown, '-');   // soft hyphen shows as a hyphen
            } else if (ref < 0) {
                // Overline in UK English: no Latin-1 form; the macron stands for it.
                EXPECT_EQ(p.codePage, 7) << std::hex << e;
                EXPECT_EQ(shown, 0xAF) << std::hex << e;
            } else {
                EXPECT_EQ(shown, ref) << p.charset << " " << std::hex << e;
            }
        }
        iconv_close(cd);
    }
}

TEST(Tn3270Tables, RepliesSendTheCodePagesOwnBytes) {
    for (const Page &p : kPages) {
        CodePageScope scope(p.codePage);
        iconv_t cd = iconv_open("ISO-8859-1", p.charset);
        ASSERT_NE(cd, iconv_t(-1));
        for (int code = 1; code < 0xC0; code++) {
            uint8_t e = DisplayToEbcdic(uint8_t(code));
            if (e == 0) continue;  // no EBCDIC byte produces it
            // The byte sent shows the same display code again.
            EXPECT_EQ(EbcdicToDisplay(e), code) << p.charset << " " << std::hex << code;
            int ref = Reference(cd, e);
            if (e >= 0x40 && e != 0x41 && e != 0xCA && ref >= 0)
                EXPECT_EQ(DisplayToAscii(uint8_t(code)), ref) << p.charset << " " << std::hex << code;
        }
        EXPECT_EQ(DisplayToEbcdic(0x00), 0x00);
        EXPECT_EQ(DisplayToEbcdic(0x79), 0xCA);
        iconv_close(cd);
    }
}

TEST(Tn3270Tables, LocalTextGoesOutAsTheCodePagesBytes) {
    for (const Page &p : kPages) {
        CodePageScope scope(p.codePage);
        iconv_t cd = iconv_open(p.charset, "ISO-8859-1");
        ASSERT_NE(cd, iconv_t(-1));
        for (int c = 0x20; c < 0x100; c++) {
            if (c == 0x7F || (c >= 0x80 && c <= 0xA0) || c == 0xAD) continue;
            char src[1] = {char(c)};
            char dst[4];
            char *s = src, *d = dst;
            size_t sl = 1, dl = sizeof dst;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &s, &sl, &d, &dl) == size_t(-1)) {
                // Only the macron lacks a byte (UK English has the overline).
                EXPECT_TRUE(p.codePage == 7 && c == 0xAF) << p.charset << " " << std::hex << c;
                continue;
            }
            uint8_t ref = uint8_t(dst[0]);
            EXPECT_EQ(AsciiToEbcdic(uint8_t(c)), ref) << p.charset << " " << std::hex << c;
        }
        iconv_close(cd);
    }
}

TEST(Tn3270Tables, LocalTextSpecialCharacters) {
    struct Case {
        uint8_t latin1;
        uint8_t us, uk, german, french;
    } cases[] = {
        {0x00, 0, 0, 0, 0},          {0x1F, 0, 0, 0, 0},          {0x7F, 0, 0, 0, 0},
        {' ', 0x40, 0x40, 0x40, 0x40}, {'-', 0x60, 0x60, 0x60, 0x60}, {'|', 0x4F, 0x4F, 0xBB, 0xBB},
        {0xAD, 0x60, 0x60, 0x60, 0x60}, {0x82, 0x6B, 0x6B, 0x6B, 0x6B}, {0x84, 0x7F, 0x7F, 0x7F, 0x7F},
        {0x91, 0x7D, 0x7D, 0x7D, 0x7D}, {0x95, 0xB3, 0xB3, 0xB3, 0xB3}, {0x96, 0xCA, 0xCA, 0xCA, 0xCA},
        {0xA1, 0xAA, 0xAA, 0xAA, 0xAA}, {0xAB, 0x8A, 0x8A, 0x8A, 0x8A}, {0xBC, 0xB7, 0xB7, 0xB7, 0xB7},
        {0xBE, 0xB9, 0xB9, 0xB9, 0xB9}, {0xA6, 0x6A, 0x6A, 0xCC, 0xDD}, {0x80, 0, 0, 0, 0},
        {0xA0, 0, 0, 0, 0},           {'$', 0x5B, 0x4A, 0x5B, 0x5B}, {0x88, 0xB0, 0xBA, 0x5F, 0x5F},
        {0x98, 0xA1, 0xBC, 0x59, 0xBD},
    };
    for (const Case &c : cases) {
        const uint8_t expected[4] = {c.us, c.uk, c.german, c.french};
        for (int i = 0; i < 4; i++) {
            CodePageScope scope(kPages[i].codePage);
            EXPECT_EQ(AsciiToEbcdic(c.latin1), expected[i]) << kPages[i].charset << " " << std::hex << int(c.latin1);
        }
    }
}

TEST(Tn3270Tables, EdgeCases) {
    for (const Page &p : kPages) {
        CodePageScope scope(p.codePage);
        EXPECT_EQ(EbcdicToDisplay(0xC1), 0xA0);
        EXPECT_EQ(DisplayToAscii(0xA0), 'A');
        EXPECT_EQ(EbcdicToDisplay(0x40), DC_SPACE);
        EXPECT_EQ(EbcdicToDisplay(0xF0), 0x20);
        bool us = p.codePage == 0;
        EXPECT_EQ(EbcdicToDisplay(0x1C), us ? DC_DUP : 0xBF);
        EXPECT_EQ(EbcdicToDisplay(0x1E), us ? DC_FIELD_MARK : 0xBE);
        if (!us) {
            EXPECT_EQ(DisplayToAscii(0xBF), '*');
            EXPECT_EQ(DisplayToAscii(0xBE), ';');
        }
    }
    {
        CodePageScope uk(7);
        EXPECT_EQ(DisplayToAscii(EbcdicToDisplay(0x5B)), 0xA3);
        EXPECT_EQ(DisplayToAscii(EbcdicToDisplay(0x4A)), '$');
        EXPECT_EQ(DisplayToEbcdic(0x1A), 0x4A);  // "$" in a reply
    }
    EXPECT_EQ(DisplayToEbcdic(0x1A), 0x5B);
    EXPECT_EQ(EbcdicToAscii(0xC1), 'A');
    EXPECT_EQ(EbcdicToAscii(0x05), '.');
}

}  // namespace
