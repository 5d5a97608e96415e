// UTF-8 encoder and decoder, and the display width of a character.
#include "base/codepage.h"

#include <cstring>

namespace {

// Combining and zero-width characters of Unicode 5.0 (the widely used
// public-domain wcwidth table of 2007-05-26).
const CodePointRange kCombining[] = {
    {0x0300, 0x036F}, {0x0483, 0x0486}, {0x0488, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF},
    {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0600, 0x0603}, {0x0610, 0x0615},
    {0x064B, 0x065E}, {0x0670, 0x0670}, {0x06D6, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED},
    {0x070F, 0x070F}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x07EB, 0x07F3},
    {0x0901, 0x0902}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0954},
    {0x0962, 0x0963}, {0x0981, 0x0981}, {0x09BC, 0x09BC}, {0x09C1, 0x09C4}, {0x09CD, 0x09CD},
    {0x09E2, 0x09E3}, {0x0A01, 0x0A02}, {0x0A3C, 0x0A3C}, {0x0A41, 0x0A42}, {0x0A47, 0x0A48},
    {0x0A4B, 0x0A4D}, {0x0A70, 0x0A71}, {0x0A81, 0x0A82}, {0x0ABC, 0x0ABC}, {0x0AC1, 0x0AC5},
    {0x0AC7, 0x0AC8}, {0x0ACD, 0x0ACD}, {0x0AE2, 0x0AE3}, {0x0B01, 0x0B01}, {0x0B3C, 0x0B3C},
    {0x0B3F, 0x0B3F}, {0x0B41, 0x0B43}, {0x0B4D, 0x0B4D}, {0x0B56, 0x0B56}, {0x0B82, 0x0B82},
    {0x0BC0, 0x0BC0}, {0x0BCD, 0x0BCD}, {0x0C3E, 0x0C40}, {0x0C46, 0x0C48}, {0x0C4A, 0x0C4D},
    {0x0C55, 0x0C56}, {0x0CBC, 0x0CBC}, {0x0CBF, 0x0CBF}, {0x0CC6, 0x0CC6}, {0x0CCC, 0x0CCD},
    {0x0CE2, 0x0CE3}, {0x0D41, 0x0D43}, {0x0D4D, 0x0D4D}, {0x0DCA, 0x0DCA}, {0x0DD2, 0x0DD4},
    {0x0DD6, 0x0DD6}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1},
    {0x0EB4, 0x0EB9}, {0x0EBB, 0x0EBC}, {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19}, {0x0F35, 0x0F35},
    {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F71, 0x0F7E}, {0x0F80, 0x0F84}, {0x0F86, 0x0F87},
    {0x0F90, 0x0F97}, {0x0F99, 0x0FBC}, {0x0FC6, 0x0FC6}, {0x102D, 0x1030}, {0x1032, 0x1032},
    {0x1036, 0x1037}, {0x1039, 0x1039}, {0x1058, 0x1059}, {0x1160, 0x11FF}, {0x135F, 0x135F},
    {0x1712, 0x1714}, {0x1732, 0x1734}, {0x1752, 0x1753}, {0x1772, 0x1773}, {0x17B4, 0x17B5},
    {0x17B7, 0x17BD}, {0x17C6, 0x17C6}, {0x17C9, 0x17D3}, {0x17DD, 0x17DD}, {0x180B, 0x180D},
    {0x18A9, 0x18A9}, {0x1920, 0x1922}, {0x1927, 0x1928}, {0x1932, 0x1932}, {0x1939, 0x193B},
    {0x1A17, 0x1A18}, {0x1B00, 0x1B03}, {0x1B34, 0x1B34}, {0x1B36, 0x1B3A}, {0x1B3C, 0x1B3C},
    {0x1B42, 0x1B42}, {0x1B6B, 0x1B73}, {0x1DC0, 0x1DCA}, {0x1DFE, 0x1DFF}, {0x200B, 0x200F},
    {0x202A, 0x202E}, {0x2060, 0x2063}, {0x206A, 0x206F}, {0x20D0, 0x20EF}, {0x302A, 0x302F},
    {0x3099, 0x309A}, {0xA806, 0xA806}, {0xA80B, 0xA80B}, {0xA825, 0xA826}, {0xFB1E, 0xFB1E},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE23}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x10A01, 0x10A03},
    {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F}, {0x10A38, 0x10A3A}, {0x10A3F, 0x10A3F},
    {0x1D167, 0x1D169}, {0x1D173, 0x1D182}, {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD},
    {0x1D242, 0x1D244}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// The ranges must stay in ascending order and must not overlap, because InRangeTable searches them
// by halving. 0x303F falls in the gap between the third and fourth range and so comes out one
// column wide.
const CodePointRange kWide[] = {
    {0x1100, 0x115F}, {0x2329, 0x232A}, {0x2E80, 0x303E}, {0x3040, 0xA4CF}, {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
};

// Shared by every CodePointToUtf8 call, so each call overwrites the text of the one before.
char g_utf8[8];
// Utf8DecodeChar resets this before each multi-byte character, so no half-read sequence carries
// over from one call to the next.
Utf8Decoder g_decoder;

}  // namespace

// `last` is the index of the final range, not a count. A negative value means an empty table and
// returns 0 before ranges[0] is read. Both ends of a range belong to it.
int InRangeTable(int32_t value, const CodePointRange *ranges, int last) {
    if (last < 0 || value < ranges[0].first || value > ranges[last].last) return 0;
    int low = 0, high = last;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        if (value > ranges[mid].last) {
            low = mid + 1;
        } else if (value < ranges[mid].first) {
            high = mid - 1;
        } else {
            return 1;
        }
    }
    return 0;
}

// Returns the columns a character takes: 0, 1 or 2, or -1 for control characters, negative values
// and values above 0x10FFFF. NUL is tested first, since the control test below would give it -1.
int CharWidth(int32_t codepoint) {
    if (codepoint == 0) return 0;
    if (codepoint < 32 || (codepoint >= 0x7F && codepoint < 0xA0)) return -1;
    if (codepoint > 0x10FFFF) return -1;
    constexpr int combining_last = int(sizeof(kCombining) / sizeof(kCombining[0])) - 1;
    constexpr int wide_last = int(sizeof(kWide) / sizeof(kWide[0])) - 1;
    // The combining table has to be asked first because the two overlap: 0x302A lies in both
    // tables and must take no column rather than two.
    if (InRangeTable(codepoint, kCombining, combining_last)) return 0;
    if (InRangeTable(codepoint, kWide, wide_last)) return 2;
    return 1;
}

int CodePointToUtf8Buffer(int32_t cp, char *out, size_t size) {
    // Five bytes are required even for a one-byte character: four for the longest form and one for
    // the terminator. On refusal the buffer becomes an empty string if it has any room at all.
    if (!out || size < 5 || cp < 0 || cp > 0x10FFFF) {
        if (out && size) out[0] = 0;
        return 0;
    }
    // A lone surrogate has no UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = UNICODE_REPLACEMENT;
    unsigned char *p = reinterpret_cast<unsigned char *>(out);
    int n;
    if (cp < 0x80) {
        p[0] = uint8_t(cp);
        n = 1;
    } else if (cp < 0x800) {
        p[0] = uint8_t(0xC0 | (cp >> 6));
        p[1] = uint8_t(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        // For 0x20AC the top four bits give 0xE2, the middle six give 0x82 and the low six give
        // 0xAC.
        p[0] = uint8_t(0xE0 | (cp >> 12));
        p[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
        p[2] = uint8_t(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        p[0] = uint8_t(0xF0 | (cp >> 18));
        p[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
        p[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
        p[3] = uint8_t(0x80 | (cp & 0x3F));
        n = 4;
    }
    out[n] = 0;
    return n;
}

// The result points into the shared buffer and holds only until the next call. Code point 0 still
// counts as one byte, so it returns an empty string, while an out-of-range value returns null.
const char *CodePointToUtf8(int32_t codepoint) {
    if (!CodePointToUtf8Buffer(codepoint, g_utf8, sizeof(g_utf8))) return nullptr;
    return g_utf8;
}

// With a null argument a decoder is allocated with new and belongs to the caller. Otherwise the
// given one is cleared and returned.
Utf8Decoder *Utf8DecoderReset(Utf8Decoder *decoder) {
    if (!decoder) decoder = new Utf8Decoder;
    decoder->value = 0;
    decoder->remaining = 0;
    decoder->inSequence = 0;
    decoder->status = UTF8_STATUS_FRESH;
    decoder->used = 0;
    decoder->minimum = 0;
    return decoder;
}

namespace {

// Leaves the sequence, so the next byte is read as a start byte. The count in `used` is kept.
int32_t Invalid(Utf8Decoder *d) {
    d->status = UTF8_STATUS_INVALID;
    d->value = UNICODE_REPLACEMENT;
    d->inSequence = 0;
    d->remaining = 0;
    return UNICODE_REPLACEMENT;
}

// A byte outside a sequence.
int32_t StartByte(Utf8Decoder *d, uint8_t byte) {
    d->used = 1;
    d->status = UTF8_STATUS_FRESH;
    // This must come before the range test below, which would report 0xFF as an ordinary invalid
    // byte.
    if (byte == 0xFF) {
        d->status = UTF8_STATUS_FF;
        d->value = 0;
        return 0;
    }
    if (byte < 0x80) {
        d->value = byte;
        return byte;
    }
    // A stray continuation byte (0x9B among them) or a lead of a form longer
    // than four bytes.
    if (byte < 0xC0 || byte >= 0xF8) return Invalid(d);
    int follow = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    static const int32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
    // three following bytes.
    d->value = byte & (0x3F >> follow);
    // The smallest value that needs this length. Utf8DecodeByte uses it to refuse overlong forms.
    d->minimum = minimum[follow];
    d->remaining = uint16_t(follow);
    d->inSequence = 1;
    return 0;
}

}  // namespace

// Returns 0 while a character is incomplete, so callers must look at inSequence to tell that from
// a decoded NUL.
int32_t Utf8DecodeByte(Utf8Decoder *d, uint8_t byte) {
    if (!d->inSequence) return StartByte(d, byte);
    d->used++;
    if (byte < 0x80) {
        // A plain byte cuts the sequence and stands for itself.
        d->status = UTF8_STATUS_CUT;
        d->inSequence = 0;
        d->remaining = 0;
        d->value = byte;
        return byte;
    }
    if (byte >= 0xC0) {
        // A new lead: the unfinished character is invalid; the lead starts
        // the next one.
        StartByte(d, byte);
        // Set after StartByte, which resets the status. inSequence stays 1 when the lead is valid,
        // and Utf8DecodeChar relies on that pair to hand the lead back.
        d->status = UTF8_STATUS_INVALID;
        return UNICODE_REPLACEMENT;
    }
    d->value = d->value * 64 + (byte & 0x3F);
    if (--d->remaining > 0) return 0;
    d->inSequence = 0;
    // The checks need the complete value. C0 80 adds up to 0, below its minimum of 0x80, and is
    // refused, while E2 82 AC gives 0x20AC and passes.
    if (d->value < d->minimum || d->value > 0x10FFFF ||
        (d->value >= 0xD800 && d->value <= 0xDFFF))
        return Invalid(d);
    return d->value;
}

// Returns the number of bytes used up, or 0 for null or empty input. Input that ends inside a
// character gives the replacement character.
int Utf8DecodeChar(const uint8_t *bytes, int length, int32_t *out) {
    *out = 0;
    if (!bytes || length <= 0) return 0;
    if (bytes[0] < 0x80) {
        *out = bytes[0];
        return 1;
    }
    Utf8Decoder *d = Utf8DecoderReset(&g_decoder);
    int i = 0;
    while (i < length) {
        uint8_t byte = bytes[i];
        // A NUL inside a sequence ends the input and is not counted.
        if (byte == 0) break;
        ++i;
        int32_t result = Utf8DecodeByte(d, byte);
        if (d->status == UTF8_STATUS_INVALID && d->inSequence) {
            // The lead that cut the character belongs to the next one.
            *out = UNICODE_REPLACEMENT;
            // For E2 C3 A9 this returns 1, so the caller resumes at C3 and still gets the
            // character it starts.
            return i - 1;
        }
        if (d->status != UTF8_STATUS_FRESH || (!d->inSequence && result)) break;
    }
    *out = d->inSequence ? UNICODE_REPLACEMENT : d->value;
    return i;
}
