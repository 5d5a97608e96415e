// The VT byte parser: controls, escapes, strings, variants and writing
// characters, and the host inputs that must not hurt the session.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/keycode.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/te_print.h"
#include "lib/ite/vt.h"
#include "lib/ite/vt_harness.h"

namespace {

// Feeds byte strings to a terminal of a chosen type and checks the row text, cell contents, cursor
// and engine state that result. A table case gives a type, its bytes and the expected outcome, and
// a loop runs it on a new VtTerm, so no case sees what another left behind. The remaining tests
// script their own streams and often read the engine through te(), some after changing its
// settings first. Parser state stays in the terminal between feed calls, which the string tests
// rely on when they end a sequence in a later call.
struct ScreenCase {
    const char *name;
    int type;
    std::string bytes;
    int row;               // row checked
    const char *text;      // its text
    int cursorRow, cursorCol;
};

// Expected rows and columns count from 0, while positions inside the sequences count from 1. In
// wrap_below_region_does_not_scroll the text starts at column 74, six digits fill the row to
// column 79 and the last four go to columns 0 to 3 of the same row 23, so the cursor ends at 4 and
// row 0 still reads "top". A literal such as "\x9b" "2J" is split because the hex escape would
// otherwise take the digit 2 as part of itself.
const ScreenCase kScreens[] = {
    {"plain_text", TE_EMU_VT100, "hello\r\nworld", 1, "world", 1, 5},
    {"vt220_c1_csi_clears", TE_EMU_VT220, "abc\x9b" "2J", 0, "", 0, 3},
    {"vt220_7_c1_is_text", TE_EMU_VT220_7, "abc\x9b" "2J", 0, nullptr, 0, 6},
    {"scoansi_esc_cancels_and_is_swallowed", TE_EMU_SCOANSI, "xy\033[2\033[H", 0, "xy[H", 0, 4},
    {"vt100_esc_restarts_sequence", TE_EMU_VT100, "xy\033[2\033[H", 0, "xy", 0, 0},
    {"ansi_esc_lf_only_cancels", TE_EMU_ANSI, "ab\033\ncd", 0, "abcd", 0, 4},
    {"vt100_esc_lf_feeds_and_waits", TE_EMU_VT100, "ab\033\n~cd", 1, "  cd", 1, 4},
    {"vt100_deferred_wrap", TE_EMU_VT100, std::string(80, 'x'), 0, nullptr, 0, 79},
    {"ansi_wraps_at_once", TE_EMU_ANSI, std::string(80, 'x'), 0, nullptr, 1, 0},
    {"vt100_81st_char_wraps", TE_EMU_VT100, std::string(80, 'x') + "y", 1, "y", 1, 1},
    {"long_sequence_keeps_79", TE_EMU_VT100, "\033[" + std::string(100, '1') + "Cz", 0, nullptr, 0, 79},
    {"private_string_skipped", TE_EMU_VT100, "a\033Rsecret\033\\b", 0, "ab", 0, 2},
    {"private_string_81st_byte_ends", TE_EMU_VT100, "\033R" + std::string(80, 'q') + "!text", 0, "text", 0, 4},
    {"can_cancels_sequence", TE_EMU_VT100, "\033[5\030A", 0, "A", 0, 1},
    {"alignment_fills_with_E", TE_EMU_VT100, "\033#8", 23, nullptr, 0, 0},
    {"dcs_skipped_in_vt220", TE_EMU_VT220, "a\033Pq#0;2;0;0;0#1~~~\033\\b", 0, "ab", 0, 2},
    {"osc_ended_by_bel", TE_EMU_VT100, "\033]0;title\007x", 0, "x", 0, 1},
    {"osc_ended_by_esc_backslash", TE_EMU_VT100, "\033]0;title\033\\x", 0, "x", 0, 1},
    {"osc_ended_by_st_at_c1_level_2", TE_EMU_VT220, "\033]0;title\x9cx", 0, "x", 0, 1},
    {"vt52_direct_address", TE_EMU_VT52, "\033Y\x21\x22Q", 1, "  Q", 1, 3},
    {"vt52_moves_stop_at_edges", TE_EMU_VT52, "\033A\033D\033C\033Bz", 1, " z", 1, 2},
    {"vt52_tab_writes_blanks", TE_EMU_VT52, "ab\tc", 0, "ab      c", 0, 9},
    {"vt52_mode_from_vt100_and_back", TE_EMU_VT100, "\033[?2l\033Y\x22\x22" "a\033<\033[1;1Hb", 0, "b", 0, 1},
    {"sco_form_feed_clears", TE_EMU_SCOANSI, "abc\fd", 0, "d", 0, 1},
    {"vt100_form_feed_is_line_feed", TE_EMU_VT100, "abc\fd", 1, "   d", 1, 4},
    {"sub_writes_substitute", TE_EMU_VT100, "a\032b", 0, nullptr, 0, 3},
    {"at386_gs_tabs_back", TE_EMU_AT386, "\t\tx\035y", 0, "                y", 0, 17},
    {"rep_repeats_last_char", TE_EMU_ANSI, "ab\033[3bc", 0, "abbbbc", 0, 6},
    {"csi_s_u_save_restore_in_ansi", TE_EMU_ANSI, "\033[3;4H\033[s\033[10;1Hx\033[uy", 2, "   y", 2, 4},
    {"csi_s_saves_and_keeps_region_in_ansi", TE_EMU_ANSI, "\033[2;5r\033[3;3H\033[s\033[5;1Hx\n\033[u", 3, "x", 2, 2},
    {"decstr_keeps_screen_and_cursor", TE_EMU_VT220, "abc\033[!pd", 0, "abcd", 0, 4},
    {"huge_counts_are_clamped", TE_EMU_VT100, "ab\033[65535@\033[99999999999L\033[4294967297P\033[-5Bq", 1, "q", 1, 1},
    {"negative_parameter_reads_zero", TE_EMU_VT100, "\033[5;5H\033[-3Ax", 3, "    x", 3, 5},
    {"ich_dch_clamped", TE_EMU_VT100, "abcdef\033[1;2H\033[999@X\033[1;2H\033[999P", 0, "a", 0, 1},
    {"il_outside_region_does_nothing", TE_EMU_VT100, "a\r\nb\r\nc\033[1;2r\033[3;1H\033[5L", 2, "c", 2, 0},
    {"ri_above_region_moves_up_only", TE_EMU_VT100, "\033[1;1Ht\033[5;10r\033[2;1H\033Mz", 0, "z", 0, 1},
    {"wrap_below_region_does_not_scroll", TE_EMU_VT100,
     "\033[1;1Htop\033[5;10r\033[24;75H0123456789", 0, "top", 23, 4},
};

TEST(VtParser, ScreensAfterTheBytes) {
    for (const ScreenCase &c : kScreens) {
        VtTerm t(c.type);
        t.feed(c.bytes);
        // With a null text the case rests on the cursor alone.
        if (c.text) {
            EXPECT_EQ(t.rowText(c.row), c.text) << c.name;
        }
        EXPECT_EQ(t.row(), c.cursorRow) << c.name;
        EXPECT_EQ(t.col(), c.cursorCol) << c.name;
    }
}

// Both types get exactly 80 characters. VT100 stays on column 79 and remembers the wrap in
// pendingWrap until another character comes; ANSI has already moved on, so nothing is pending and
// row 0 is marked as continuing in the next row.
TEST(VtParser, DeferredWrapSetsPendingAndAnsiDoesNot) {
    VtTerm vt100(TE_EMU_VT100);
    vt100.feed(std::string(80, 'x'));
    EXPECT_EQ(vt100.te()->pendingWrap, 1);
    VtTerm ansi(TE_EMU_ANSI);
    ansi.feed(std::string(80, 'x'));
    EXPECT_EQ(ansi.te()->pendingWrap, 0);
    EXPECT_EQ(ansi.te()->lineAttr[0] & TE_LINE_CONTINUES, TE_LINE_CONTINUES);
}

// The table case for this sequence checks just the cursor, so the contents of the rows are checked
// here.
TEST(VtParser, AlignmentPatternFillsEveryCell) {
    VtTerm t(TE_EMU_VT100);
    t.feed("\033#8");
    for (int r = 0; r < t.rows(); ++r) EXPECT_EQ(t.rowText(r), std::string(80, 'E')) << r;
}

TEST(VtParser, SubstituteGlyphIsADirectCode) {
    VtTerm t(TE_EMU_VT100);
    t.feed("a\032b");
    // TEGetCell takes the column before the row, so this is the middle cell. The mask keeps the
    // low 13 bits of w0 and leaves out the colour bits at the top.
    EXPECT_EQ(TEGetCell(t.te(), 1, 0).w0 & 0x1fff, TE_CELL_CODE | 0x2b0u);
}

// The bytes c3 a9 join to U+00E9 (3 << 6 plus 0x29). The mark ef bb bf takes up no cell, so z
// lands in column 1 and the cursor ends at 2, not 3.
TEST(VtParser, Utf8ModeDecodesAndSkipsTheByteOrderMark) {
    VtTerm t(TE_EMU_VT220);
    t.te()->settings.mbMode = 1;
    t.feed("\xc3\xa9\xef\xbb\xbfz");
    EXPECT_EQ(t.cellChar(0, 0), 0xe9u);
    EXPECT_EQ(t.cellChar(1, 0), (uint32_t)'z');
    EXPECT_EQ(t.col(), 2);
}

// In this mode 0xb0 can open a two-byte character, but the letter A cannot be its second byte. A
// is therefore shown by itself in column 0, while 0xb0 is still held in leadByte afterwards.
TEST(VtParser, Gb2312LeadByteSurvivesAControlByte) {
    VtTerm t(TE_EMU_VT220);
    t.te()->settings.mbMode = 2;
    t.feed("\xb0" "A");
    EXPECT_EQ(t.cellChar(0, 0), (uint32_t)'A');
    EXPECT_EQ(t.te()->vt.leadByte, 0xb0);
}

// The 4 MiB of title text arrive in one call and leave the parser inside the string. BEL in the
// next call ends it, and the row then holds just what followed, so none of the flood reached the
// screen.
TEST(VtParser, OscFloodIsNotStoredAndEndsAtItsTerminator) {
    VtTerm t(TE_EMU_VT220);
    std::string flood = "\033]0;";
    flood += std::string(4 << 20, 'x');  // a host that never ends its title
    t.feed(flood);
    EXPECT_EQ(t.te()->parseState, VT_OSC);
    t.feed("\007after");
    EXPECT_EQ(t.rowText(0), "after");
}

// The byte 0x9c ends such a string on TE_EMU_VT220, as a case in kScreens shows, but here it is
// one more byte of the title. The word after it is swallowed too, and text appears again once BEL
// has come.
TEST(VtParser, StringTerminatorIsTextBelowC1LevelTwo) {
    VtTerm t(TE_EMU_VT220_7);
    t.feed("\033]0;title\x9cstill");
    EXPECT_EQ(t.rowText(0), "");
    t.feed("\007x");
    EXPECT_EQ(t.rowText(0), "x");
}

// Sequences of every form the parser knows, cut and mixed at random: the
// engine never leaves the screen or its buffers, and it still answers.
TEST(VtParser, RandomBytesKeepTheEngineResponsive) {
    const int types[] = {TE_EMU_VT100, TE_EMU_VT220, TE_EMU_VT420, TE_EMU_LINUX, TE_EMU_ANSI,
                         TE_EMU_SCOANSI, TE_EMU_AT386, TE_EMU_VT52, TE_EMU_MAC};
    // The seed is fixed so that a failure can be repeated. It must not be 0, since shifts and
    // exclusive ors of 0 give 0 again. The state runs on from one type to the next, so the types
    // get different streams.
    uint32_t x = 12345;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // Introducers, parameters, final bytes and controls are kept as separate fragments, so joining
    // them at random gives complete sequences as well as ones cut short by the next introducer.
    static const char *const pieces[] = {"\033[", "\033P", "\033]", "\033R", "\x9b", "\x90", "\x9c", "\033\\",
                                         ";",     "?",     "$",     "\"",    "!",    "&",    "99999", "0",
                                         "h",     "l",     "m",     "r",     "J",    "K",    "@",     "L",
                                         "M",     "P",     "S",     "T",     "p",    "u",    "v",     "x",
                                         "z",     "\033(", "\033#", "\033 ", "\033Y", "\n",  "\r",    "\t",
                                         "\030",  "\032",  "q",     "|",     "/",    "A",    "\016",  "\017"};
    for (int type : types) {
        VtTerm t(type);
        std::string bytes;
        for (int i = 0; i < 20000; ++i) bytes += pieces[next() % (sizeof pieces / sizeof *pieces)];
        t.feed(bytes);
        EXPECT_GE(t.row(), 0);
        // When the status line is shown, vstatus adds one row below the screen, and the cursor may
        // stand there.
        EXPECT_LT(t.row(), t.rows() + t.te()->vstatus);
        EXPECT_GE(t.col(), 0);
        EXPECT_LT(t.col(), t.cols());
        // Whatever state the host left, CAN and a full reset bring it back.
        t.feed("\030\033\\\033c\033[?2h\033<\033c");
        t.takeReplies();
        t.feed("ok\033[6n");
        // This holds only if the reset cleared the random text and sent the cursor home, and if
        // the parser was back to plain text when "ok" arrived.
        EXPECT_EQ(t.rowText(0), "ok") << type;
    }
}

// Binary mode keeps the bytes as they are on every platform. A file that cannot be opened gives an
// empty string, which then fails the comparison in the caller.
std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// CSI 5 i sends what follows to the printer instead of the screen, and CSI 4 i ends that. Neither
// sequence is itself printed, and the screen text goes on directly after "screen".
TEST(VtParser, PrinterControllerPrintsUntilItsEndSequence) {
    VtTerm t(TE_EMU_VT100);
    std::string folder = ::testing::TempDir();
    // The path below adds its own slash. A lone "/" is kept, because stripping it would leave an
    // empty folder.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string path = folder + "/vt_controller_print.txt";
    // A file left by an earlier run must not be taken for the output of this one.
    std::remove(path.c_str());
    TEPrintDest &d = t.te()->printDest[0];
    d.type = 1;  // text file
    d.openFlags = 0x2;
    snprintf(t.te()->settings.captureFolder, sizeof t.te()->settings.captureFolder, "%s", folder.c_str());
    // The destination holds a bare file name; the folder comes from captureFolder, and the two
    // together must give the path that is read back.
    TEReplaceString(&d.fileName, "vt_controller_print.txt");
    t.feed("screen\033[5ito printer \033[6xmore\033[4iback");
    setprint(t.te(), 0);
    EXPECT_EQ(t.rowText(0), "screenback");
    // CSI 6 x begins with the same two bytes as the end sequence. It must come out whole, so bytes
    // held back during a partial match may not be lost.
    EXPECT_EQ(ReadFile(path), "to printer \033[6xmore");
    std::remove(path.c_str());
}

// Between the two sequences the host's bytes belong to the port: the text is not shown, CSI 2 J
// does not erase the "a", and CSI c gets no reply. The mode is ended here with the one-byte form
// of CSI, so that form has to be recognised as well.
TEST(VtParser, AuxiliaryPortModeEndsWithItsSequence) {
    VtTerm t(TE_EMU_VT220);
    TESettings &s = t.te()->settings;
    snprintf(s.auxPort, sizeof s.auxPort, "%s", "COM1");
    s.auxBaud = 9600;
    s.auxWordLen = 8;
    t.feed("a\033[5ihidden \033[2J\033[c\x9b" "4ib");
    EXPECT_EQ(t.rowText(0), "ab");
    EXPECT_EQ(s.auxBits & 0x5, 0);
    EXPECT_EQ(t.takeReplies(), "");
}

// ESC ( 0 turns q and x into line pieces until ESC ( B brings the ordinary set back. For the
// German set, ESC c is sent after the setting is changed, so the bracket is written by a terminal
// that was reset with it. The key mapping is the reverse of the display: the glyph shown for [
// maps back to [, both with 512 added.
TEST(VtCharsets, LineDrawingAndNationalSets) {
    VtTerm vt100(TE_EMU_VT100);
    vt100.feed("\033(0qx\033(B^");
    EXPECT_EQ(vt100.cellChar(0, 0), 0x2500u);
    EXPECT_EQ(vt100.cellChar(1, 0), 0x2502u);
    EXPECT_EQ(vt100.cellChar(2, 0), (uint32_t)'^');

    VtTerm german(TE_EMU_VT220);
    german.te()->settings.charset = 6;
    german.feed("\033c[");
    EXPECT_EQ(TECellGlyph(german.te(), TEGetCell(german.te(), 0, 0).w0, 0), 512 + 0x8e);
    EXPECT_EQ(vtMapNrcsKey(german.te(), 512 + 0x8e), (uint32_t)(512 + '['));

    VtTerm uk(TE_EMU_VT100);
    uk.feed("\033(A#");
    EXPECT_EQ(uk.cellChar(0, 0), 0xa3u);  // the pound sign
}

// ESC * 0 puts line drawing into G2 and ESC N borrows it for a single character, so the first q is
// a line and the second is a plain letter.
TEST(VtCharsets, SingleShiftUsesG2ForOneCharacter) {
    VtTerm t(TE_EMU_VT220);
    t.feed("\033*0\033Nqq");
    EXPECT_EQ(t.cellChar(0, 0), 0x2500u);
    EXPECT_EQ(t.cellChar(1, 0), (uint32_t)'q');
}

// The attrs are listed as bold, underline, blink, reverse, and an empty list means all four are
// off.
struct SgrCase {
    const char *name;
    int type;
    const char *params;
    VtCellAttrs attrs;
};

// Several cases guard against reading a parameter for something it is not. In 38;2;255;1;5;7 the
// numbers 255, 1 and 5 are colour components, so 1 is not bold and 5 is not blink, while the 7
// after them does mean reverse. Likewise 44 must not be read as 4, nor 10 as 1. An empty first
// parameter counts as 0, so ";5" resets and then blinks.
const SgrCase kSgr[] = {
    {"bold_underline", TE_EMU_VT220, "1;4", {true, true, false, false}},
    {"underline_off", TE_EMU_VT220, "1;4;24", {true, false, false, false}},
    {"indexed_colour_is_no_blink_or_bold", TE_EMU_VT220, "38;5;196", {}},
    {"indexed_background_is_nothing_else", TE_EMU_VT220, "48;5;15", {}},
    {"truecolour_then_reverse", TE_EMU_VT220, "38;2;255;1;5;7", {false, false, false, true}},
    {"background_44_is_no_underline", TE_EMU_VT220, "44", {}},
    {"background_44_is_no_underline_vt100", TE_EMU_VT100, "44", {}},
    {"ten_is_not_bold", TE_EMU_VT220, "10", {}},
    {"leading_semicolon_resets", TE_EMU_VT220, ";5", {false, false, true, false}},
    {"sco_bold_blink", TE_EMU_SCOANSI, "5;1", {true, false, true, false}},
    {"sco_reverse_alone", TE_EMU_SCOANSI, "7", {false, false, false, true}},
    {"at386_underline", TE_EMU_AT386, "4", {false, true, false, false}},
};

TEST(VtSgr, RenditionWalkReadsWholeNumbers) {
    for (const SgrCase &c : kSgr) {
        VtTerm t(c.type);
        t.feed(std::string("\033[") + c.params + "mX");
        EXPECT_EQ(t.cellAttrs(0, 0), c.attrs) << c.name;
    }
}

// The foreground index sits in bits 24 to 27 of w0 and the background index in bits 28 to 30. Red
// and blue trade places against the SGR numbers: 31 gives index 4 and 44 gives index 1.
TEST(VtSgr, ColoursGoToTheCellColourBits) {
    VtTerm t(TE_EMU_VT220);
    t.feed("\033[31;44mX\033[0mY");
    const uint32_t x = TEGetCell(t.te(), 0, 0).w0, y = TEGetCell(t.te(), 1, 0).w0;
    EXPECT_EQ((x >> 24) & 0xf, 4u);   // red is palette index 4
    EXPECT_EQ((x >> 28) & 0x7, 1u);   // blue is palette index 1
    EXPECT_NE(x & 0xff000000u, y & 0xff000000u);
}

TEST(VtSgr, ScoAllClassesColourForm) {
    VtTerm t(TE_EMU_SCOANSI);
    t.feed("\033[2;7;1;9m");
    for (int c = 0; c < 16; ++c) {
        const uint32_t byte = t.te()->classes[c].color0 >> 24;
        // Foreground 7 is raised to 15 in classes with bit 0 set and bit 3 clear: class 1 gets 15,
        // classes 8 and 9 stay at 7. The background is 1 throughout.
        const uint32_t fg = ((c & 1) && !(c & 8)) ? 15 : 7;
        EXPECT_EQ(byte & 0xf, fg) << c;
        EXPECT_EQ(byte >> 4, 1u) << c;
    }
}

// The 0 ends the list, so mode 1 is set but 25 is not reached, and the cursor stays hidden by the
// first sequence.
TEST(VtModes, DecPrivateModesStopAtZero) {
    VtTerm t(TE_EMU_VT100);
    t.feed("\033[?25l\033[?1;0;25h");
    EXPECT_EQ(t.te()->cursorKeyAppMode, 1);
    EXPECT_EQ(t.te()->vt.cursorVisible, 0);
}

// The margins 5;10 are stored from 0 as 4 and 9. In origin mode row 1 is the top margin and row 99
// is held at the bottom one. The cursor is moved to 12;12 before CSI r so that its return to the
// corner can be seen.
TEST(VtModes, RegionAndOrigin) {
    VtTerm t(TE_EMU_VT100);
    t.feed("\033[5;10r");
    EXPECT_EQ(t.te()->regionFlag, 1);
    EXPECT_EQ(t.te()->regionTop, 4);
    EXPECT_EQ(t.te()->regionBottom, 9);
    t.feed("\033[?6h\033[1;1Hx\033[99;1Hy");
    EXPECT_EQ(t.rowText(4), "x");
    EXPECT_EQ(t.rowText(9), "y");
    t.feed("\033[?6l\033[12;12H\033[r");
    EXPECT_EQ(t.te()->regionFlag, 0);
    EXPECT_EQ(t.row(), 0);
    EXPECT_EQ(t.col(), 0);
}

// The same bytes leave ANSI in the corner and VT100 where it was, at 4,4 counted from 0.
TEST(VtModes, AnsiEraseAllHomesVt100PutsBack) {
    VtTerm ansi(TE_EMU_ANSI);
    ansi.feed("\033[5;5H\033[2J");
    EXPECT_EQ(ansi.row(), 0);
    EXPECT_EQ(ansi.col(), 0);
    VtTerm vt100(TE_EMU_VT100);
    vt100.feed("\033[5;5H\033[2J");
    EXPECT_EQ(vt100.row(), 4);
    EXPECT_EQ(vt100.col(), 4);
}

TEST(VtModes, EraseAllKeepsTheRendition) {
    VtTerm t(TE_EMU_VT220);
    t.feed("\033[1m\033[2Jb");
    EXPECT_TRUE(t.cellAttrs(0, 0).bold);
}

// CSI 1 " q protects the characters written after it, until CSI 0 " q. The erase blanks "ab" and
// "ef" around them.
TEST(VtModes, SelectiveEraseKeepsProtectedCells) {
    VtTerm t(TE_EMU_VT220);
    t.feed("ab\033[1\"qCD\033[0\"qef\033[1;1H\033[?2K");
    EXPECT_EQ(t.rowText(0), "  CD");
}

// The text "alt" has no blanks before it although "main" left the cursor in column 4, so the
// switch also moves the cursor to the first column.
TEST(VtModes, AlternateScreenComesBack) {
    VtTerm t(TE_EMU_MAC);
    t.feed("main\033[?1049halt");
    EXPECT_EQ(t.rowText(0), "alt");
    t.feed("\033[?1049l");
    EXPECT_EQ(t.rowText(0), "main");
}

// The fill takes a character code and then top, left, bottom and right: 65 is A, and 2;2;3;4
// covers rows 1 and 2, columns 1 to 3 from 0. The copy names source, page, target row and column,
// and page, so the block lands at 9,9. The erase of column 3 leaves a gap in the middle. VT100
// ignores the fill.
TEST(VtModes, RectangularFillAndCopyInVt420) {
    VtTerm t(TE_EMU_VT420);
    t.feed("\033[65;2;2;3;4$x");
    EXPECT_EQ(t.rowText(1), " AAA");
    EXPECT_EQ(t.rowText(2), " AAA");
    t.feed("\033[2;2;3;4;1;10;10;1$v");
    EXPECT_EQ(t.rowText(9), "         AAA");
    t.feed("\033[2;3;3;3$z");
    EXPECT_EQ(t.rowText(1), " A A");
    VtTerm vt100(TE_EMU_VT100);
    vt100.feed("\033[65;2;2;3;4$x");
    EXPECT_EQ(vt100.rowText(1), "");
}

}  // namespace

namespace {

// CSI 1 $ } directs writing to the status line and CSI 0 $ } directs it back, with "main" still
// starting at the first cell. The line is read as the row just below the screen, and so its
// presence is asserted first.
TEST(VtModes, StatusLineTakesTheWritingAndGivesItBack) {
    VtTerm t(TE_EMU_VT320);
    t.feed("\033[1$~\033[1$}status text\033[0$}main");
    ASSERT_EQ(t.te()->vstatus, 1);
    EXPECT_EQ(t.rowText(t.rows()), "status text");
    EXPECT_EQ(t.rowText(0), "main");
    // The type is kept as the character '1', not the number 1.
    EXPECT_EQ(t.te()->vt.statusType, '1');
}

// After CSI 61 " p the byte 0x9b no longer starts a sequence: it, the 2, the J and the x fill four
// cells.
TEST(VtModes, ConformanceLevelOneMakesC1BytesText) {
    VtTerm t(TE_EMU_VT220);
    t.feed("\033[61\"p\x9b" "2Jx");
    EXPECT_EQ(t.col(), 4);
    EXPECT_EQ(t.te()->eightBitControls, 0);
}

}  // namespace
