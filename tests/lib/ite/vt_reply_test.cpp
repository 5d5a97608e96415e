// Replies of the VT family to the host, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "base/keycode.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/vt.h"
#include "lib/ite/vt_harness.h"

namespace {

// Sends requests to a terminal and compares the bytes it answers with the exact reply expected.
// Replies pile up in the VtTerm until takeReplies hands them over and empties the store, so a test
// drains it after the setup and before the request. The later tests check what a plain comparison
// cannot show well: the checksum inside a state report, the decoding of answerback text, and key
// strings that the host defines and clears.
struct ReplyCase {
    const char *name;
    int type;
    const char *setup;     // bytes whose replies are dropped
    const char *request;
    std::string expected;  // reply bytes
};

// These must stand before kReplies, whose entries are built from them when the program starts;
// objects in one source file are initialised in the order they are defined.
const std::string CSI7 = "\033[";
const std::string CSI8 = "\x9b";

// Which CSI form opens a reply is part of the test: ESC SP G asks for the one-byte form, ESC SP F
// for the two-byte form, and the last parameter of the conformance sequence chooses too. In the
// origin case with margins 5;10, CSI 2;3 H puts the cursor on screen row 6, yet the report says
// 2;3. The tab case clears all stops and sets two, at 5 and 20, which are the numbers in its
// reply. An empty expected string means the terminal must stay silent.
const ReplyCase kReplies[] = {
    {"vt220_primary_da_starts_7bit", TE_EMU_VT220, "", "\033[c", CSI7 + "?62;1;2;6;8;9c"},
    {"vt320_primary_da_starts_7bit", TE_EMU_VT320, "", "\033[c", CSI7 + "?63;1;2;6;8;9;11;14;17c"},
    {"vt220_primary_da_8bit", TE_EMU_VT220, "\033 G", "\033[c", CSI8 + "?62;1;2;6;8;9c"},
    {"vt220_primary_da_zero_param", TE_EMU_VT220, "\033 G", "\033[0c", CSI8 + "?62;1;2;6;8;9c"},
    {"vt220_primary_da_7bit_again", TE_EMU_VT220, "\033 G\033 F", "\033[c", CSI7 + "?62;1;2;6;8;9c"},
    {"vt220_secondary_da", TE_EMU_VT220, "\033 F", "\033[>c", CSI7 + ">1;10;0c"},
    {"vt220_secondary_da_zero", TE_EMU_VT220, "\033 F", "\033[>0c", CSI7 + ">1;10;0c"},
    {"vt220_7_primary_da_7bit", TE_EMU_VT220_7, "", "\033[c", CSI7 + "?62;1;2;6;8;9c"},
    {"vt320_primary_da", TE_EMU_VT320, "\033 F", "\033[c", CSI7 + "?63;1;2;6;8;9;11;14;17c"},
    {"vt320_secondary_da", TE_EMU_VT320, "\033 F", "\033[>c", CSI7 + ">24;14;0c"},
    {"linux_primary_da", TE_EMU_LINUX, "", "\033[c", CSI7 + "?63;1;2;6;8;9;11;14;17c"},
    {"vt100_primary_da", TE_EMU_VT100, "", "\033[c", "\033[?1;2c"},
    {"vt100_esc_z", TE_EMU_VT100, "", "\033Z", "\033[?1;2c"},
    {"ansi_primary_da", TE_EMU_ANSI, "", "\033[c", "\033[?1;2c"},
    {"scoansi_csi_c_is_not_answered", TE_EMU_SCOANSI, "", "\033[c", ""},
    {"scoansi_esc_z", TE_EMU_SCOANSI, "", "\033Z", "\033[?1;2c"},
    {"vt52_identify", TE_EMU_VT52, "", "\033Z", "\033/Z"},
    {"vt100_in_vt52_mode_identify", TE_EMU_VT100, "\033[?2l", "\033Z", "\033/Z"},
    {"vt52_mode_left_answers_vt100", TE_EMU_VT100, "\033[?2l\033<", "\033[c", "\033[?1;2c"},
    {"cursor_report_row2_col7", TE_EMU_VT100, "\033[3;8H", "\033[6n", CSI7 + "3;8R"},
    {"cursor_report_starts_7bit", TE_EMU_VT220, "\033[3;8H", "\033[6n", CSI7 + "3;8R"},
    {"cursor_report_8bit", TE_EMU_VT220, "\033 G\033[3;8H", "\033[6n", CSI8 + "3;8R"},
    {"cursor_report_8bit_after_decscl", TE_EMU_VT320, "\033[63;0\"p\033[3;8H", "\033[6n", CSI8 + "3;8R"},
    // Under origin mode the report counts from the top margin (and the left
    // margin when left/right margins are set); without it from the screen.
    {"cursor_report_origin_counts_from_top_margin", TE_EMU_VT100, "\033[5;10r\033[?6h\033[2;3H", "\033[6n",
     CSI7 + "2;3R"},
    {"cursor_report_origin_vt220", TE_EMU_VT220, "\033[5;10r\033[?6h\033[6;1H", "\033[6n", CSI7 + "6;1R"},
    {"cursor_report_origin_off_is_absolute", TE_EMU_VT100, "\033[5;10r\033[?6h\033[2;3H\033[?6l\033[7;4H",
     "\033[6n", CSI7 + "7;4R"},
    {"cursor_report_origin_left_margin", TE_EMU_VT420, "\033[?69h\033[3;20r\033[5;40s\033[?6h\033[2;3H", "\033[6n",
     CSI7 + "2;3R"},
    {"status_ok", TE_EMU_VT100, "", "\033[5n", CSI7 + "0n"},
    {"printer_status", TE_EMU_VT100, "", "\033[?15n", CSI7 + "?10n"},
    {"udk_status_unlocked", TE_EMU_VT100, "", "\033[?25n", CSI7 + "?20n"},
    {"udk_status_locked", TE_EMU_VT220, "\033P0;0|\033\\\033 F", "\033[?25n", CSI7 + "?21n"},
    {"keyboard_status", TE_EMU_VT100, "", "\033[?26n", CSI7 + "?27;1n"},
    {"decrqm_fixed_private_4", TE_EMU_VT100, "", "\033[?4$p", CSI7 + "?4;0$y"},
    {"decrqm_fixed_private_4_8bit", TE_EMU_VT220, "\033 G", "\033[?4$p", CSI8 + "?4;0$y"},
    {"decrqm_fixed_ansi_3", TE_EMU_VT100, "", "\033[3$p", CSI7 + "3;0$y"},
    {"decrqm_fixed_ansi_10", TE_EMU_VT100, "", "\033[10$p", CSI7 + "10;0$y"},
    {"decrqm_fixed_private_67_68", TE_EMU_VT100, "", "\033[?67$p\033[?68$p", CSI7 + "?67;0$y" + CSI7 + "?68;0$y"},
    {"decrqm_autowrap_set", TE_EMU_VT100, "", "\033[?7$p", CSI7 + "?7;1$y"},
    {"decrqm_autowrap_reset", TE_EMU_VT100, "\033[?7l", "\033[?7$p", CSI7 + "?7;2$y"},
    {"decrqm_cursor_keys", TE_EMU_VT100, "\033[?1h", "\033[?1$p", CSI7 + "?1;1$y"},
    {"decrqm_insert_mode", TE_EMU_VT100, "\033[4h", "\033[4$p", CSI7 + "4;1$y"},
    {"decrqm_new_line_mode_reset", TE_EMU_VT100, "", "\033[20$p", CSI7 + "20;2$y"},
    {"decrqm_local_echo_off_reports_set", TE_EMU_VT100, "", "\033[12$p", CSI7 + "12;1$y"},
    // The real states, not fixed answers:
    {"decrqm_reverse_screen_off", TE_EMU_VT100, "", "\033[?5$p", CSI7 + "?5;2$y"},
    {"decrqm_reverse_screen_on", TE_EMU_VT100, "\033[?5h", "\033[?5$p", CSI7 + "?5;1$y"},
    {"decrqm_origin_without_region", TE_EMU_VT100, "\033[?6h", "\033[?6$p", CSI7 + "?6;1$y"},
    {"decrqm_ansi_mode", TE_EMU_VT100, "", "\033[?2$p", CSI7 + "?2;1$y"},
    {"decrqm_cursor_visible_hidden", TE_EMU_VT100, "\033[?25l", "\033[?25$p", CSI7 + "?25;2$y"},
    {"decrqm_keypad", TE_EMU_VT100, "\033=", "\033[?66$p", CSI7 + "?66;1$y"},
    {"decrqm_unknown_no_reply", TE_EMU_VT100, "", "\033[?1234$p\033[99$p", ""},
    {"conformance_62_1_turns_8bit_replies_off", TE_EMU_VT320, "\033[62;1\"p", "\033[c", CSI7 + "?63;1;2;6;8;9;11;14;17c"},
    {"conformance_62_0_8bit_replies", TE_EMU_VT320, "\033 F\033[62;0\"p", "\033[c", CSI8 + "?63;1;2;6;8;9;11;14;17c"},
    {"conformance_62_1_keeps_c1_recognised", TE_EMU_VT320, "\033[62;1\"p", "\x9b" "6n", CSI7 + "1;1R"},
    {"tab_stop_report", TE_EMU_VT320, "\033 F\033[3g\033[1;5H\033H\033[1;20H\033H", "\033[2$w",
     "\033P2$u5;20\033\\"},
    {"cursor_info_report", TE_EMU_VT320, "\033 F\033[3;4H\033[1;4m", "\033[1$w",
     "\033P1$u3;4;1;C;@;H;0;1;@;B%5%5%5\033\\"},
    {"user_preferred_set", TE_EMU_VT320, "\033 F", "\033[&u", "\033P0!u%5\033\\"},
    {"user_preferred_set_8bit", TE_EMU_VT320, "\033 G", "\033[&u", "\x90" "0!u%5\x9c"},
    {"vt100_csi_u_is_no_report", TE_EMU_VT100, "", "\033[&u\033[1$u", ""},
};

TEST(VtReplies, AreByteExact) {
    for (const ReplyCase &c : kReplies) {
        VtTerm t(c.type);
        t.feed(c.setup);
        // Without this, an answer to the setup would stand in front of the one being tested.
        t.takeReplies();
        t.feed(c.request);
        EXPECT_EQ(t.takeReplies(), c.expected) << c.name;
    }
}

// Insert mode and bold are switched on first so that the flag bytes differ from their resting
// values. The flags stand at offsets 5, 7, 9 and 11 with a semicolon between them, and the size is
// asserted before any of these offsets is read.
TEST(VtReplies, TerminalStateReportCarriesItsCheck) {
    VtTerm t(TE_EMU_VT320);
    t.feed("\033 F\033[4h\033[1m");
    t.takeReplies();
    t.feed("\033[1$u");
    const std::string r = t.takeReplies();
    // ESC P "1$s" c1 ; c2 ; c3 ; c4 check-high check-low ESC "\"
    ASSERT_EQ(r.size(), 2u + 3u + 7u + 2u + 2u) << r;
    EXPECT_EQ(r.substr(0, 5), "\033P1$s");
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise turn into a
    // huge unsigned number and spoil the sums.
    const unsigned c1 = (unsigned char)r[5], c2 = (unsigned char)r[7], c3 = (unsigned char)r[9],
                   c4 = (unsigned char)r[11];
    EXPECT_EQ(c1, 0x21u);  // intensity
    EXPECT_EQ(c2, 0x24u);  // autowrap on
    EXPECT_EQ(c3, 0x22u);  // insert mode
    // With no flag set the byte is 0x20, so a flag byte stays a printable character.
    EXPECT_EQ(c4, 0x20u);
    // The check is sent high byte first and makes the sum of the flags come to 0 in 16 bits. Here
    // the flags add up to 0x87, so the check is 0xff79. The semicolons are not counted.
    const unsigned check = ((unsigned char)r[12] << 8) | (unsigned char)r[13];
    EXPECT_EQ((check + c1 + c2 + c3 + c4) & 0xffff, 0u);
    EXPECT_EQ(r.substr(14), "\033\\");
}

// The C++ literals double each backslash, so "\\x41" is the four characters \x41. A hex escape
// takes two digits, so \x4a2 is J and then 2; an octal one takes three, so \0612 is 1 and then 2.
// Two backslashes give one, but before @ they give nothing, and an unknown escape such as \q keeps
// its backslash.
TEST(VtReplies, AnswerbackEscapesAreDecoded) {
    struct {
        const char *text;
        std::string decoded;
    } cases[] = {
        {"abc", "abc"},
        {"\\r\\n\\t\\v\\f\\b\\e", "\r\n\t\v\f\b\033"},
        {"\\$\\^\\\"\\'\\-", "$^\"'-"},
        {"a\\\\b", "a\\b"},
        {"\\\\@x", "@x"},
        {"\\x41\\x4a2", "AJ2"},
        {"\\101\\0612", "A12"},
        {"\\q", "\\q"},
    };
    for (const auto &c : cases) {
        VtTerm t(TE_EMU_VT100);
        TESetAnswerback(t.te(), c.text);
        // A std::string may not be built from a null pointer, so a missing answerback has to stop
        // the test here.
        ASSERT_NE(t.te()->settings.answerback, nullptr) << c.text;
        EXPECT_EQ(std::string(t.te()->settings.answerback), c.decoded) << c.text;
    }
}

// Each definition is a key number, a slash and the text as pairs of hex digits: 17/414243 gives F6
// the string ABC and 18/78 gives F7 an x. The second parameter 1 leaves the keys unlocked, which
// the clearing definition at the end needs in order to be accepted.
TEST(VtReplies, UserDefinedKeyReplacesF6) {
    VtTerm t(TE_EMU_VT220);
    t.feed("\033P0;1|17/414243;18/78\033\\after");
    // None of the definition may leak onto the screen as text.
    EXPECT_EQ(t.rowText(0), "after");
    const char *f6 = vtKeyString(t.te(), KEY_F1 + 5);
    ASSERT_NE(f6, nullptr);
    EXPECT_EQ(std::string(f6), "ABC");
    const char *f7 = vtKeyString(t.te(), KEY_F1 + 6);
    ASSERT_NE(f7, nullptr);
    EXPECT_EQ(std::string(f7), "x");
    // A clearing definition (first parameter 0) removes them again.
    t.feed("\033P0;1|\033\\");
    // Once its definition is gone, F6 sends its standard sequence again.
    EXPECT_EQ(std::string(vtKeyString(t.te(), KEY_F1 + 5)), "\033[17~");
}

}  // namespace
