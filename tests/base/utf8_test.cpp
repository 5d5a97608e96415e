/*
 * Checks UTF-8 encoding, decoding and character widths against tables of known values. Decoding is
 * tried in two ways: a stateful decoder fed one byte at a time, and a call that takes a buffer and
 * returns how many bytes it used. Several inputs go through both, so the two must agree on where a
 * broken sequence ends and what replaces it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/codepage.h"

namespace {

// Feeds bytes one at a time; collects every non-zero result and the final status.
std::vector<int32_t> Feed(const std::vector<uint8_t> &bytes, int32_t *status = nullptr) {
    Utf8Decoder d;
    Utf8DecoderReset(&d);
    std::vector<int32_t> out;
    for (uint8_t b : bytes) {
        int32_t v = Utf8DecodeByte(&d, b);
        // Zero means that no character is complete yet, so lead and middle bytes add nothing to
        // the list.
        if (v) out.push_back(v);
    }
    if (status) *status = d.status;
    return out;
}

struct EncodeCase {
    int32_t cp;
    std::string utf8;
};

TEST(Utf8Encode, Forms) {
    // Covers each length and its upper limits: 0x7FF is the last two-byte value, 0xFFFF the last
    // of three bytes, 0x10FFFF the last of all. The surrogate 0xD800 is encoded as U+FFFD, not
    // refused.
    const EncodeCase cases[] = {
        {0x41, "A"},          {0xE9, "\xC3\xA9"},          {0x20AC, "\xE2\x82\xAC"},
        {0x1F600, "\xF0\x9F\x98\x80"}, {0x7FF, "\xDF\xBF"}, {0xFFFF, "\xEF\xBF\xBF"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xD800, "\xEF\xBF\xBD"},
    };
    for (const EncodeCase &c : cases) {
        const char *text = CodePointToUtf8(c.cp);
        // The null check must stop the test, since the comparison below reads the text as a C
        // string.
        ASSERT_NE(text, nullptr) << c.cp;
        EXPECT_EQ(text, c.utf8) << c.cp;
    }
    EXPECT_EQ(CodePointToUtf8(-1), nullptr);
    EXPECT_EQ(CodePointToUtf8(0x110000), nullptr);
}

TEST(Utf8Decode, ValidSequences) {
    EXPECT_EQ(Feed({0xE2, 0x82, 0xAC}), std::vector<int32_t>{0x20AC});
    EXPECT_EQ(Feed({0xF0, 0x9F, 0x98, 0x80, 'a'}), (std::vector<int32_t>{0x1F600, 'a'}));
    int32_t out = 0;
    const uint8_t euro[] = {0xE2, 0x82, 0xAC, 'x'};
    EXPECT_EQ(Utf8DecodeChar(euro, 4, &out), 3);
    EXPECT_EQ(out, 0x20AC);
    // Continues at the offset returned by the call before, the way a caller walks through a
    // buffer.
    EXPECT_EQ(Utf8DecodeChar(euro + 3, 1, &out), 1);
    EXPECT_EQ(out, 'x');
    // With no input the count is 0 and the output is overwritten with 0, so the earlier 'x' does
    // not linger.
    EXPECT_EQ(Utf8DecodeChar(euro, 0, &out), 0);
    EXPECT_EQ(out, 0);
}

TEST(Utf8Decode, PlainByteCutsASequence) {
    int32_t status = 0;
    // A plain byte drops the unfinished sequence without a replacement character; only the status
    // tells that something was lost.
    EXPECT_EQ(Feed({0xE2, 0x41}, &status), std::vector<int32_t>{0x41});
    EXPECT_EQ(status, UTF8_STATUS_CUT);
    int32_t out = 0;
    const uint8_t bytes[] = {0xE2, 0x41};
    EXPECT_EQ(Utf8DecodeChar(bytes, 2, &out), 2);
    EXPECT_EQ(out, 0x41);
}

TEST(Utf8Decode, FFByte) {
    int32_t status = 0;
    // 0xFF yields no character at all, unlike the invalid bytes below, and shows in the status
    // alone.
    EXPECT_TRUE(Feed({0xFF}, &status).empty());
    EXPECT_EQ(status, UTF8_STATUS_FF);
}

struct InvalidCase {
    const char *what;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> expect;
};

TEST(Utf8Decode, InvalidInputGivesReplacement) {
    // One broken sequence gives one replacement: 0xC0 0xAF, an overlong '/', yields a single R. A
    // five-byte lead opens no sequence, so each of its five bytes yields its own. In the last case
    // 0xC3 ends the old sequence with R and still starts the one for 0xE9.
    const int32_t R = UNICODE_REPLACEMENT;
    const InvalidCase cases[] = {
        // A stray 0x9B must not become ESC.
        {"stray continuation", {0x9B, 'x'}, {R, 'x'}},
        {"overlong slash", {0xC0, 0xAF}, {R}},
        {"overlong NUL", {0xC0, 0x80}, {R}},
        {"overlong three-byte", {0xE0, 0x80, 0xAF}, {R}},
        {"surrogate", {0xED, 0xA0, 0x80}, {R}},
        {"past U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, {R}},
        {"five-byte lead", {0xF8, 0x88, 0x80, 0x80, 0x80}, {R, R, R, R, R}},
        {"lead inside a sequence", {0xE2, 0x82, 0xC3, 0xA9}, {R, 0xE9}},
    };
    for (const InvalidCase &c : cases) {
        EXPECT_EQ(Feed(c.bytes), c.expect) << c.what;
        int32_t out = 0;
        Utf8DecodeChar(c.bytes.data(), int(c.bytes.size()), &out);
        // The buffer call returns just the first character, and every expected list starts with R.
        EXPECT_EQ(out, R) << c.what;
    }
}

TEST(Utf8Decode, DecodeCharStopsBeforeTheNextLead) {
    const uint8_t bytes[] = {0xE2, 0x82, 0xC3, 0xA9};
    int32_t out = 0;
    // Two bytes are used, not three: 0xC3 stays in the buffer so that the next call can decode
    // 0xE9 from it.
    EXPECT_EQ(Utf8DecodeChar(bytes, 4, &out), 2);
    EXPECT_EQ(out, UNICODE_REPLACEMENT);
    EXPECT_EQ(Utf8DecodeChar(bytes + 2, 2, &out), 2);
    EXPECT_EQ(out, 0xE9);
    const uint8_t truncated[] = {0xE2, 0x82};
    // A sequence cut off by the end of the buffer is used up and replaced, so a caller's loop
    // still moves on.
    EXPECT_EQ(Utf8DecodeChar(truncated, 2, &out), 2);
    EXPECT_EQ(out, UNICODE_REPLACEMENT);
}

TEST(Utf8Decode, ResetAllocatesWhenGivenNull) {
    Utf8Decoder *d = Utf8DecoderReset(nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, UTF8_STATUS_FRESH);
    EXPECT_EQ(d->inSequence, 0);
    // A decoder allocated by the reset belongs to the caller.
    delete d;
}

struct WidthCase {
    int32_t cp;
    int width;
};

TEST(CharWidth, Table) {
    // -1 marks controls and values past 0x10FFFF, 0 marks characters that take no cell of their
    // own. Some cases sit at range edges: 0x303F is narrow among wide neighbours, and 0xFF61 is
    // narrow although 0xFF01 is wide.
    const WidthCase cases[] = {
        {0, 0},      {0x0301, 0}, {0x4E00, 2}, {0x0007, -1}, {0x303F, 1}, {0x41, 1},
        {0x7F, -1},  {0x9F, -1},  {0xA0, 1},   {0x1100, 2},  {0x1160, 0}, {0x200B, 0},
        {0xAC00, 2}, {0xD7A3, 2}, {0xFF01, 2}, {0xFF61, 1},  {0xE0100, 0}, {0x110000, -1},
    };
    for (const WidthCase &c : cases) EXPECT_EQ(CharWidth(c.cp), c.width) << std::hex << c.cp;
}

TEST(CharWidth, RangeSearch) {
    // The last argument is the index of the last range, not the count, hence 2 for three ranges. A
    // range includes its first value, and {30, 30} holds exactly one.
    const CodePointRange ranges[] = {{10, 20}, {30, 30}, {40, 50}};
    EXPECT_EQ(InRangeTable(10, ranges, 2), 1);
    EXPECT_EQ(InRangeTable(30, ranges, 2), 1);
    EXPECT_EQ(InRangeTable(25, ranges, 2), 0);
    EXPECT_EQ(InRangeTable(51, ranges, 2), 0);
    EXPECT_EQ(InRangeTable(9, ranges, 2), 0);
}

}  // namespace
