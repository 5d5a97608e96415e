// The VT engine against libvterm: the same bytes at 80 x 24 must give the
// same cell text, bold/underline/blink/reverse and cursor.
//
// Known deviations, where our terminal is built otherwise on purpose; the
// cases and the generator below stay clear of them:
// - CUU and CUD stop at the edges of the scroll region when the cursor is
//   inside it (as DEC's terminals do and vttest checks); libvterm stops them
//   there only in origin mode. The generator sends them without a region.
// - SU and SD place the cursor again, which ends a pending wrap; libvterm
//   keeps it. The generator follows them with BS.
// - DECSTR turns autowrap off, as DEC's soft reset does.
// - Setting origin mode (CSI ? 6 h) does not move the cursor; libvterm homes
//   it. Hosts address the cursor right after setting it.
// - SUB writes a substitute glyph; libvterm writes nothing.
// - 132-column mode resizes our screen; libvterm ignores it.
// - IL and DL without a scroll region leave the cursor in column 0 (as
//   DEC's terminals do); libvterm keeps the column. The generator follows
//   them with CR.
// - DECSTR also resets the scroll region (DEC's soft reset does); libvterm
//   keeps it.
// - DECSTR also resets the rendition; libvterm keeps the pen.
// - ICH and DCH act on the cursor's line wherever it is; libvterm ignores
//   them outside the scroll region. The generator sends them without one.
// - CSI s saves the cursor outside left/right margin mode (CSI u restores
//   it); libvterm takes CSI s for margins only.
// - The DEC special-graphics glyphs come from the code-page file: "_" is a
//   blank and "y"/"z" are U+2264/U+2265; libvterm shows "_" and
//   U+2A7D/U+2A7E. "y" and "z" compare as equal; "_" is not generated.
// - The cursor position report under origin mode counts from the top
//   margin, as DEC's terminals and xterm do; libvterm gives the screen row.
//   The reply tests check that case; here only reports outside origin mode.
// - Double-width and double-height lines are kept as line attributes here;
//   libvterm keeps them in its line info. Only the text is compared there.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "lib/ite/te_emulator.h"
#include "lib/ite/vt_harness.h"
#include "lib/ite/vt_vterm_ref.h"

namespace {

struct DiffCase {
    const char *name;
    const char *bytes;
};

// Hand-written streams over the shared subset.
const DiffCase kCases[] = {
    {"text_and_newlines", "hello\r\nworld\r\n\ttab\bX"},
    {"wrap_defers_to_next_char",
     "0123456789012345678901234567890123456789012345678901234567890123456789012345678\x39"},
    {"wrap_then_char",
     "0123456789012345678901234567890123456789012345678901234567890123456789012345678\x39Z"},
    {"wrap_then_cr", "01234567890123456789012345678901234567890123456789012345678901234567890123456789\rA"},
    {"autowrap_off_overwrites",
     "\033[?7l01234567890123456789012345678901234567890123456789012345678901234567890123456789XYZ"},
    {"cup_and_clamps", "\033[5;10HA\033[99;99HB\033[0;0HC\033[HD"},
    {"relative_moves", "\033[10;10H\033[3AU\033[2BD\033[5CR\033[4DL\033[99AT\033[99DE"},
    {"cha_vpa_hpa", "\033[5;5H\033[20Ga\033[10db\033[3`c\033[2Ed\033[Fe"},
    {"erase_in_line", "abcdefghij\033[5D\033[Kx\r\nabcdefghij\033[5D\033[1Ky\r\nabcdefghij\033[5D\033[2Kz"},
    {"erase_in_display_below", "line1\r\nline2\r\nline3\033[2;3H\033[J"},
    {"erase_in_display_above", "line1\r\nline2\r\nline3\033[2;3H\033[1J"},
    {"erase_in_display_all", "line1\r\nline2\033[2J\033[3;3Hx"},
    {"erase_chars", "abcdefghij\033[1;3H\033[4X"},
    {"insert_delete_chars", "abcdefghij\033[1;3H\033[2@XY\033[1;8H\033[3P"},
    {"insert_delete_lines", "a\r\nb\r\nc\r\nd\033[2;1H\033[2Lx\033[4;1H\033[1M"},
    {"region_scroll_up", "\033[5;10r\033[10;1Hbottom\nnext\nnext2"},
    {"region_reverse_index", "\033[5;10r\033[5;1Htop\033Mabove"},
    {"region_insert_lines", "\033[3;6r\033[3;1Ha\r\nb\r\nc\r\nd\033[4;1H\033[2Lnew"},
    {"region_delete_lines", "\033[3;6r\033[3;1Ha\r\nb\r\nc\r\nd\033[4;1H\033[2Mx"},
    {"scroll_up_down", "a\r\nb\r\nc\033[2S\033[1Tx"},
    {"region_su_sd", "\033[2;5r\033[2;1H1\r\n2\r\n3\r\n4\033[1S\033[2T"},
    {"index_nel_ri", "\033[24;1Hlast\033Dx\033Ey\033[1;1H\033Mtop"},
    {"save_restore_cursor", "\033[5;5H\033[1msaved\0337\033[10;10H\033[0mmoved\0338after"},
    {"sgr_each", "\033[1mB\033[4mU\033[5mK\033[7mR\033[0mN\033[1;4;5;7mA\033[22mb\033[24mu\033[25mk\033[27mr"},
    {"sgr_256_colour_is_no_blink", "\033[38;5;196mred\033[0m\033[48;5;21mblue"},
    {"sgr_44_is_no_underline", "\033[44mblue\033[0m\033[41;4mu"},
    {"sgr_truecolour", "\033[38;2;10;20;30mx\033[1;38;2;1;5;1my"},
    {"sgr_empty_resets", "\033[1;7mab\033[mcd\033[;1mef"},
    {"line_drawing_g0", "\033(0lqqk\r\nx  x\r\nmqqj\033(Bdone"},
    {"line_drawing_g1_shift", "\033)0\016lqk\017abc"},
    {"insert_mode", "abcdef\033[1;3H\033[4hXY\033[4lZ"},
    {"tab_stops", "\033[3g\033[1;5H\033H\033[1;20H\033H\r\ta\tb\tc"},
    {"tab_clear_one", "\r\t\033[g\r\ta"},
    {"alignment_pattern", "\033#8"},
    {"huge_parameters_saturate", "\033[99999999999A\033[99999999999;99999999999Hx\033[4294967297Cy"},
    {"soft_reset_keeps_screen", "text\033[4h\033[?7l\033[!pafter\033[1;78Hwrapped"},
    {"alternate_screen", "main\033[?1049halt\033[?1049l"},
    {"cursor_next_prev_line", "\033[10;10H\033[3Ea\033[2Fb"},
    {"pending_wrap_then_cursor_move", "\033[1;80HX\033[2;1HY"},
    {"erase_at_pending_wrap", "\033[1;75Habcdef\033[K"},
    {"cr_lf_at_bottom_scrolls",
     "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n14\r\n15\r\n16\r\n17\r\n18\r\n19\r\n20\r\n21\r\n22\r\n23\r\n24\r\n25"},
    {"osc_title_is_skipped", "\033]0;a title\007after\033]2;other\033\\end"},
    {"can_cancels_sequence", "\033[5\030;5Hx"},
    {"cbt_moves_back_n_stops", "\033[1;40H\033[3Zx\033[2;80H\033[99Zy\033[3;20H\033[Zz\033[4;1H\033[2Zw"},
    {"cbt_with_set_stops", "\033[3g\033[1;5H\033H\033[1;30H\033H\033[1;70H\033[2Za"},
    {"insert_line_outside_region_ignored", "a\r\nb\r\nc\033[1;2r\033[3;1H\033[L\033[M\033[r"},
};

std::string Replay(VtTerm &ours, VtermRef &ref, const std::string &bytes) {
    ours.feed(bytes);
    ref.feed(bytes);
    return VtFirstDifference(ours, ref);
}

class VtDifferential : public ::testing::TestWithParam<int> {};

TEST_P(VtDifferential, HandWrittenCasesAgreeWithLibvterm) {
    VtTerm ours(GetParam());
    for (const DiffCase &c : kCases) {
        ours.feed("\033c");  // the full reset: each case starts from a new screen
        VtermRef ref;
        const std::string d = Replay(ours, ref, c.bytes);
        EXPECT_EQ(d, "") << c.name;
    }
}

// Reports to the host, byte for byte, after the same set-up.
TEST_P(VtDifferential, CursorReportsAgreeWithLibvterm) {
    const DiffCase cases[] = {
        {"plain", "\033[3;8H"},
        {"origin_mode_off_again", "\033[5;10r\033[?6h\033[2;3H\033[?6l\033[7;4H"},
        {"region_without_origin_mode", "\033[5;10r\033[7;9H"},
    };
    for (const DiffCase &c : cases) {
        VtTerm ours(GetParam());
        VtermRef ref;
        ours.feed(c.bytes);
        ref.feed(c.bytes);
        ours.takeReplies();
        ref.takeReplies();
        ours.feed("\033[6n");
        ref.feed("\033[6n");
        EXPECT_EQ(ours.takeReplies(), ref.takeReplies()) << c.name;
    }
}

// A generator over the shared subset; the seed makes every run the same.
class StreamGen {
public:
    explicit StreamGen(uint32_t seed) : rng_(seed) {}
    std::string next(int ops) {
        std::string s;
        for (int i = 0; i < ops; ++i) s += op();
        return s;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::string num(int lo, int hi) { return std::to_string(pick(lo, hi)); }
    std::string text() {
        static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789 .,-=+lqkxmj";
        std::string t;
        const int n = pick(1, 12);
        for (int i = 0; i < n; ++i) t.push_back(alphabet[pick(0, (int)sizeof alphabet - 2)]);
        return t;
    }
    std::string op() {
        switch (pick(0, 27)) {
        case 0: case 1: case 2: case 3: return text();
        case 4: return "\r\n";
        case 5: return "\033[" + num(1, 26) + ";" + num(1, 82) + "H";
        case 6: return region_ ? "\r" : "\033[" + num(1, 5) + (pick(0, 1) ? "A" : "B");
        case 7: return "\033[" + num(1, 30) + (pick(0, 1) ? "C" : "D");
        case 8: return "\033[" + num(0, 2) + "K";
        case 9: return "\033[" + num(0, 2) + "J";
        case 10: return region_ ? "\r" : "\033[" + num(1, 5) + "@";
        case 11: return region_ ? "\b" : "\033[" + num(1, 5) + "P";
        case 12: return "\033[" + num(1, 4) + "L\r";
        case 13: return "\033[" + num(1, 4) + "M\r";
        case 14: {
            if (pick(0, 2) == 0) {
                region_ = false;
                return "\033[r";
            }
            const int top = pick(1, 20);
            const int bottom = pick(top + 1, 24);
            region_ = !(top == 1 && bottom == 24);
            return "\033[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
        }
        case 15: return "\033D";
        case 16: return "\033M";
        case 17: return "\033E";
        case 18: return pick(0, 1) ? "\0337" : "\0338";
        case 19: {
            static const char *const sgr[] = {"0", "1", "4", "5", "7", "22", "24", "25", "27", "1;7", "4;5",
                                              "31", "44", "38;5;200", "48;5;3", "1;38;2;1;2;3", ""};
            return std::string("\033[") + sgr[pick(0, 16)] + "m";
        }
        case 20: return pick(0, 1) ? "\033(0" : "\033(B";
        case 21: return "\033[" + num(1, 20) + "X";
        case 22: return std::string(pick(70, 90), 'w');  // runs up to the wrap
        case 23: return "\033[" + num(1, 3) + (pick(0, 1) ? "S\b" : "T\b");
        case 24: return "\b";
        case 25: return "\033[" + num(1, 80) + "G";
        case 26: return "\033[" + num(1, 24) + "d";
        default: return "\n";
        }
    }
    std::mt19937 rng_;
    bool region_ = false;
};

TEST_P(VtDifferential, GeneratedStreamsAgreeWithLibvterm) {
    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    VtTerm ours(GetParam());
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        StreamGen gen(seed * 7919u + (uint32_t)GetParam());
        ours.feed("\033c");
        VtermRef ref;
        std::string stream;
        for (int step = 0; step < 60; ++step) {
            const std::string piece = gen.next(1);
            stream += piece;
            ours.feed(piece);
            ref.feed(piece);
            // Every third step and the last one are compared.
            if (step % 3 != 2 && step != 59) continue;
            const std::string d = VtFirstDifference(ours, ref);
            if (!d.empty()) {
                std::string shown;
                for (unsigned char ch : stream.substr(stream.size() > 200 ? stream.size() - 200 : 0))
                    shown += ch == 0x1b ? std::string("\\e")
                             : ch == '\r' ? std::string("\\r")
                             : ch == '\n' ? std::string("\\n")
                             : ch == '\b' ? std::string("\\b")
                                           : std::string(1, (char)ch);
                ADD_FAILURE() << "seed " << seed << " step " << step << ": " << d << "\n stream tail: " << shown;
                ++failures;
                break;
            }
        }
        if (failures >= 5) break;
        // Bounded: the generator never runs for more than a few seconds.
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, VtDifferential, ::testing::Values(TE_EMU_VT100, TE_EMU_VT220),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == TE_EMU_VT100 ? std::string("vt100") : std::string("vt220");
                         });

}  // namespace
