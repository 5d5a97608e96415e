// The 5250 keyboard: typing under the field rules, AID replies, field
// exits, operator errors on the message line, system request and help.
#include <gtest/gtest.h>

#include "base/keycode.h"
#include "lib/ite/block_display.h"
#include "lib/ite/te5250/input.h"
#include "lib/ite/te5250/te5250_fixture.h"

namespace {

// Drives the 5250 control from the keyboard and checks what it stores, shows and sends. Most tests
// load a screen, from kSignOn or built by Screen() out of FieldSpec entries, press keys with
// SendKey() or Type(), then compare buffer bytes, the error code on row 25 and the records from
// TakeSent(). Replies caused by the setup are drained before the keys, or they would be counted
// with the answers. The buffer holds EBCDIC, so a stored a is 81 and a stored 1 is F1.
const Bytes kSignOn = {0x00, 0x33, 0x12, 0xA0, 0x00, 0x00, 0x04, 0x00, 0x00, 0x03, 0x04, 0x40, 0x04,
                       0x11, 0x00, 0x18, 0x11, 0x01, 0x02, 0x22, 0xE2, 0xC9, 0xC7, 0xD5, 0x40, 0xD6,
                       0xD5, 0x20, 0x11, 0x03, 0x02, 0xE4, 0xA2, 0x85, 0x99, 0x11, 0x03, 0x0A, 0x1D,
                       0x40, 0x00, 0x24, 0x00, 0x0A, 0x13, 0x03, 0x0B, 0x04, 0x52, 0x00, 0x00};

// Rows and columns count from 1. The column must be at least 2, since Screen() puts the field's
// attribute in the cell before it, and the length must fit in one byte.
struct FieldSpec {
    int row, column;   // of the first data position
    uint16_t ffw;
    int length;
};

// A cleared screen with these input fields, the keyboard unlocked on the
// first, and Read MDT Fields pending.
void Screen(Te5250Harness &h, const std::vector<FieldSpec> &fields, Bytes extra = {}) {
    Bytes d = {0x04, 0x40, 0x04, 0x11, 0x00, 0x08};
    // The field {5, 10, 0x4300, 6} becomes 11 05 09 1D 43 00 24 00 06: the address is column 9,
    // where attribute 24 goes, so the data starts in column 10.
    for (const FieldSpec &f : fields)
        d.insert(d.end(), {0x11, static_cast<uint8_t>(f.row), static_cast<uint8_t>(f.column - 1), 0x1D,
                           static_cast<uint8_t>(f.ffw >> 8), static_cast<uint8_t>(f.ffw), 0x24, 0x00,
                           static_cast<uint8_t>(f.length)});
    // Extra orders have to go in here, while Write To Display is still open; the 04 52 below
    // starts a new command.
    d.insert(d.end(), extra.begin(), extra.end());
    d.insert(d.end(), {0x04, 0x52, 0x00, 0x00});
    h.PutGet(d);
    h.TakeSent();
}

// Keeps sending after an operator error, so a test must expect the rest of the text to meet a
// keyboard in the error state. The cast keeps characters above 127 from turning negative.
void Type(Te5250Harness &h, const std::string &text) {
    for (char c : text) h.ctrl().SendKey(KEY_CHAR_BASE + static_cast<uint8_t>(c));
}

// Returns a copy of the raw buffer bytes, nulls included. Position() takes the column first, the
// reverse of this function's order, and the range must lie inside the buffer.
Bytes FieldBytes(Te5250Harness &h, int row, int column, int length) {
    const uint8_t *b = h.session().ScreenBuffer() + h.session().Position(column, row);
    return Bytes(b, b + length);
}

TEST(Te5250Input, TypingAndEnterOnTheSignOnScreenSendsTheModifiedField) {
    Te5250Harness h;
    h.Record(kSignOn);
    h.TakeSent();
    h.ctrl().SendKey(KEY_CHAR_BASE + 'A');
    h.ctrl().SendKey(KEY_CHAR_BASE + 'B');
    EXPECT_TRUE(h.TakeSent().empty());
    EXPECT_EQ(h.DisplayText(3, 11, 2), "AB");
    h.ctrl().SendKey(KEY_ENTER_REC);
    const auto sent = h.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // Length 0x12 is 18 bytes. After the ten header bytes come the cursor at row 3, column 13 (two
    // past the start at 11), Enter as F1, the field address 03 0B and the two characters. The
    // field's eight unused positions are not sent.
    EXPECT_EQ(Hex(sent[0]), "00 12 12 A0 00 00 04 00 00 03 03 0D F1 11 03 0B C1 C2");
    EXPECT_TRUE(h.host().sends.empty());
    EXPECT_STREQ(h.te()->StatusText, "X SYSTEM");
    EXPECT_EQ(h.session().m_keyboardState, KBD_LOCKED);
    // Answering the read clears the modified flag and uses up the pending read, so the same data
    // is not sent twice.
    EXPECT_FALSE(h.session().m_fieldTable->At(0)->IsModified());
    EXPECT_EQ(h.session().m_pendingRead, 0);
    // Locked: further keys change nothing.
    h.ctrl().SendKey(KEY_CHAR_BASE + 'C');
    EXPECT_EQ(h.DisplayText(3, 11, 3), "AB ");
}

TEST(Te5250Input, RefusedCharactersShowTheirOperatorErrorInRed) {
    // A null code marks a character the field must accept: digit 7 in the 0x4300 field that
    // refuses the letter a.
    struct Case {
        uint16_t ffw;
        char ch;
        const char *code;
    } cases[] = {{0x4300, 'a', "0009"}, {0x4100, '5', "0008"}, {0x4500, '+', "0010"},
                 {0x4700, 'x', "0010"}, {0x4600, '1', "0004"}, {0x4300, '7', nullptr}};
    for (const Case &c : cases) {
        Te5250Harness h;
        Screen(h, {{5, 10, c.ffw, 6}});
        Type(h, std::string(1, c.ch));
        if (!c.code) {
            EXPECT_EQ(h.session().m_keyboardState, KBD_UNLOCKED);
            EXPECT_EQ(h.Byte(5, 10), 0xF7);
            continue;
        }
        EXPECT_EQ(h.session().m_keyboardState, KBD_OPERATOR_ERROR) << c.code;
        // For 0009 the expected bytes are 28 F0 F0 F0 F9 20: an attribute on each side of the four
        // digits. The leading attribute takes column 1, which is why the code is read from column
        // 2.
        Bytes want = {0x28};
        for (const char *p = c.code; *p; ++p) want.push_back(static_cast<uint8_t>(0xF0 + *p - '0'));
        want.push_back(0x20);
        EXPECT_EQ(Hex(FieldBytes(h, 25, 1, 6)), Hex(want)) << c.code;
        EXPECT_EQ(h.DisplayText(25, 2, 4), c.code);
        BlockRgb fg, bg;
        // This call counts rows from the bottom and columns from 0, so it looks at the first digit
        // on row 25. The color has red in its low byte.
        BlockCellColors(h.te(), h.te()->rows - 25, 1, &fg, &bg);
        EXPECT_EQ(fg, 0x0000FFu) << c.code;
        // The refused character must not have reached the field, which still holds a null.
        EXPECT_EQ(h.Byte(5, 10), 0x00) << c.code;
        // Error Reset restores the line and unlocks.
        h.ctrl().SendKey(KEY_ERROR_RESET);
        EXPECT_EQ(h.session().m_keyboardState, KBD_UNLOCKED);
        EXPECT_EQ(Hex(FieldBytes(h, 25, 1, 6)), "00 00 00 00 00 00");
    }
}

TEST(Te5250Input, HelpAfterAnOperatorErrorSendsTheCode) {
    for (int help : {KEY_F1 + 1, int(KEY_HELP)}) {
        Te5250Harness h;
        Screen(h, {{5, 10, 0x4300, 6}});
        Type(h, "a");
        h.ctrl().SendKey(help);
        const auto sent = h.TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        // The body is the error code as two bytes, 00 09, sent with flag 01 and opcode 0.
        EXPECT_EQ(Hex(sent[0]), Hex(WithHeader({0x00, 0x09}, 0, 0x01)));
        EXPECT_EQ(h.session().m_keyboardState, KBD_HELP);
    }
}

// A signed numeric field keeps its last position for the sign, so 12 in six positions becomes
// three blanks, F1 F2, then 60 for minus or 40 for plus. Without an adjust setting in the low
// bits, the digits stay on the left and the rest is null.
TEST(Te5250Input, FieldExitsRightAdjustAndSign) {
    struct Case {
        const char *name;
        uint16_t ffw;
        int length;
        int key;
        Bytes want;
    } cases[] = {
        {"field minus, signed numeric", 0x4700, 6, KEY_FIELD_MINUS, {0x40, 0x40, 0x40, 0xF1, 0xF2, 0x60}},
        {"field plus, signed numeric", 0x4700, 6, KEY_FIELD_PLUS, {0x40, 0x40, 0x40, 0xF1, 0xF2, 0x40}},
        {"field exit, zero fill", 0x4005, 5, KEY_FIELD_EXIT, {0xF0, 0xF0, 0xF0, 0xF1, 0xF2}},
        {"field exit, blank fill", 0x4006, 5, KEY_FIELD_EXIT, {0x40, 0x40, 0x40, 0xF1, 0xF2}},
        {"field exit, plain", 0x4000, 5, KEY_FIELD_EXIT, {0xF1, 0xF2, 0x00, 0x00, 0x00}},
        {"field minus, numeric only", 0x4300, 5, KEY_FIELD_MINUS, {0xF1, 0xF2, 0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        Te5250Harness h;
        // The second field gives the exit key somewhere to go; the cursor check below expects its
        // first position.
        Screen(h, {{5, 10, c.ffw, c.length}, {7, 10, 0x4000, 4}});
        Type(h, "12");
        h.ctrl().SendKey(c.key);
        EXPECT_EQ(Hex(FieldBytes(h, 5, 10, c.length)), Hex(c.want)) << c.name;
        EXPECT_EQ(h.session().m_keyboardState, KBD_UNLOCKED) << c.name;
        EXPECT_EQ(h.session().m_cursor, h.session().Position(10, 7)) << c.name;
        EXPECT_TRUE(h.session().m_fieldTable->At(0)->IsModified());
    }
}

// Field Minus is refused with 0016 in a field that is not numeric, and with 0026 when a numeric
// field ends in a blank.
TEST(Te5250Input, FieldMinusRefusals) {
    Te5250Harness h;
    Screen(h, {{5, 10, 0x4000, 5}});
    h.ctrl().SendKey(KEY_FIELD_MINUS);
    EXPECT_EQ(h.DisplayText(25, 2, 4), "0016");
    h.ctrl().SendKey(KEY_ERROR_RESET);
    Te5250Harness n;
    Screen(n, {{5, 10, 0x4300, 3}});
    Type(n, "1  ");   // the field's last position holds a blank
    n.ctrl().SendKey(KEY_FIELD_MINUS);
    EXPECT_EQ(n.DisplayText(25, 2, 4), "0026");
}

TEST(Te5250Input, AutoEnterFieldSendsWhenFilled) {
    Te5250Harness h;
    Screen(h, {{5, 10, 0x4080, 3}});
    Type(h, "ab");
    EXPECT_TRUE(h.TakeSent().empty());
    Type(h, "c");
    const auto sent = h.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The cursor is reported on the field's last position, column 12, not past it.
    EXPECT_EQ(Hex(sent[0]), Hex(WithHeader({5, 12, 0xF1, 0x11, 5, 10, 0x81, 0x82, 0x83}, OPCODE_PUT_GET)));
}

// Dup keeps what was typed before the cursor and fills from there to the field's end with 1C. It
// needs the 0x1000 bit, which the second field lacks.
TEST(Te5250Input, DupFillsTheRestAndMovesOn) {
    Te5250Harness h;
    Screen(h, {{5, 10, 0x5000, 5}, {6, 10, 0x4000, 5}});
    Type(h, "x");
    h.ctrl().SendKey(KEY_DUP);
    EXPECT_EQ(Hex(FieldBytes(h, 5, 10, 5)), "A7 1C 1C 1C 1C");
    EXPECT_EQ(h.session().m_cursor, h.session().Position(10, 6));
    h.ctrl().SendKey(KEY_DUP);   // no dup enable here
    EXPECT_EQ(h.DisplayText(25, 2, 4), "0019");
}

TEST(Te5250Input, SystemRequestSendsTheMessageLine) {
    Te5250Harness h;
    Screen(h, {{5, 10, 0x4000, 5}});
    h.ctrl().SendKey(KEY_SYSREQ);
    EXPECT_EQ(h.session().m_keyboardState, KBD_SYSREQ);
    EXPECT_EQ(h.Byte(25, 1), 0x34);
    Type(h, "abc");
    EXPECT_EQ(Hex(FieldBytes(h, 25, 2, 3)), "81 82 83");
    h.ctrl().SendKey(KEY_PF1);
    // PF1 is refused while the system request line is open.
    EXPECT_EQ(h.DisplayText(25, 2, 4), "0006");
    h.ctrl().SendKey(KEY_ERROR_RESET);
    h.ctrl().SendKey(KEY_SYSREQ);
    Type(h, "abc");
    h.ctrl().SendKey(KEY_ENTER_REC);
    const auto sent = h.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The text appears once, so the abc typed before the error was not carried over. It travels
    // with flag 04 and opcode 0, without cursor address or AID.
    EXPECT_EQ(Hex(sent[0]), Hex(WithHeader({0x81, 0x82, 0x83}, 0, 0x04)));
    EXPECT_EQ(h.session().m_keyboardState, KBD_UNLOCKED);
    EXPECT_EQ(Hex(FieldBytes(h, 25, 1, 4)), "00 00 00 00");
    EXPECT_EQ(h.session().m_cursor, h.session().m_homePosition);
}

TEST(Te5250Input, HomeOnTheHomePositionSendsRecordBackspace) {
    Te5250Harness h;
    Screen(h, {{5, 10, 0x4000, 5}});
    ASSERT_EQ(h.session().m_homePosition, h.session().Position(10, 5));
    h.ctrl().SendKey(KEY_HOME);
    const auto sent = h.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // Index 12 is the AID: ten header bytes, then the cursor row and column.
    EXPECT_EQ(sent[0][12], 0xF8);
}

TEST(Te5250Input, CommandKeyMaskDecidesWhetherFieldsGoWithAPfKey) {
    for (bool masked : {true, false}) {
        Te5250Harness h;
        // The last byte is part of the command key mask. Its bit 0x04 is 1 << 2, which stands for
        // the third key, the one pressed below as KEY_PF1 + 2.
        const Bytes soh = {0x01, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(masked ? 0x04 : 0x00)};
        Bytes d = {0x04, 0x40, 0x04, 0x11, 0x00, 0x08};
        d.insert(d.end(), soh.begin(), soh.end());
        // Built by hand because Screen() puts extra orders after the fields and ends with 04 52.
        // The 04 42 read used here returns field contents without addresses, so a in a field of
        // three arrives as 81 40 40, its nulls turned into blanks.
        d.insert(d.end(), {0x11, 5, 9, 0x1D, 0x40, 0x00, 0x24, 0x00, 0x03, 0x04, 0x42, 0x00, 0x00});
        h.PutGet(d);
        h.TakeSent();
        Type(h, "a");
        h.ctrl().SendKey(KEY_PF1 + 2);
        const auto sent = h.TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        if (masked)
            EXPECT_EQ(Hex(sent[0]), Hex(WithHeader({5, 11, 0x33}, OPCODE_PUT_GET)));
        else
            EXPECT_EQ(Hex(sent[0]), Hex(WithHeader({5, 11, 0x33, 0x81, 0x40, 0x40}, OPCODE_PUT_GET)));
    }
}

// An untouched mandatory enter field stops Enter with 0021, sends nothing and pulls the cursor to
// that field. A partly filled mandatory fill field stops Tab with 0014 and leaves the cursor where
// it was.
TEST(Te5250Input, MandatoryEnterAndMandatoryFill) {
    Te5250Harness h;
    Screen(h, {{5, 10, 0x4000, 3}, {6, 10, 0x4008, 3}});
    h.ctrl().SendKey(KEY_ENTER_REC);
    EXPECT_TRUE(h.TakeSent().empty());
    EXPECT_EQ(h.DisplayText(25, 2, 4), "0021");
    EXPECT_EQ(h.session().m_cursor, h.session().Position(10, 6));

    Te5250Harness m;
    Screen(m, {{5, 10, 0x4007, 3}, {6, 10, 0x4000, 3}});
    Type(m, "a");
    m.ctrl().SendKey(KEY_TAB);
    EXPECT_EQ(m.DisplayText(25, 2, 4), "0014");
    EXPECT_EQ(m.session().m_cursor, m.session().Position(11, 5));
}

TEST(Te5250Input, InsertDeleteAndBackspaceEditInsideTheField) {
    Te5250Harness h;
    Screen(h, {{5, 10, 0x4000, 5}});
    Type(h, "ac");
    h.ctrl().SendKey(KEY_LEFT);
    h.ctrl().SendKey(300);   // insert
    Type(h, "b");
    EXPECT_EQ(Hex(FieldBytes(h, 5, 10, 5)), "81 82 83 00 00");
    // Insert mode is still on, so x and y go in before the c and fill all five positions; a sixth
    // character has no null left to push out.
    Type(h, "xy");
    Type(h, "z");   // no room left
    EXPECT_EQ(h.DisplayText(25, 2, 4), "0012");
    h.ctrl().SendKey(KEY_ERROR_RESET);
    // Columns count from 0 and rows from the bottom here, so (9, 20) on a 25-row screen is row 5,
    // column 10.
    h.ctrl().SetCursorPosition(9, 25 - 5);
    h.ctrl().SendKey(301);   // delete
    EXPECT_EQ(Hex(FieldBytes(h, 5, 10, 5)), "82 A7 A8 83 00");
    h.ctrl().SendKey(KEY_RIGHT);
    h.ctrl().SendKey(319);   // backspace
    // Backspace removed the 82 to the left of the cursor, closed the gap and moved the cursor back
    // one column.
    EXPECT_EQ(Hex(FieldBytes(h, 5, 10, 5)), "A7 A8 83 00 00");
    EXPECT_EQ(h.session().m_cursor, h.session().Position(10, 5));
}

TEST(Te5250Input, TabAndBacktabCycleThroughInputFields) {
    Te5250Harness h;
    // The 0x2000 bit makes the middle field a bypass field, which Tab and Backtab skip; both wrap
    // around at the ends.
    Screen(h, {{5, 10, 0x4000, 3}, {6, 10, 0x6000, 3}, {7, 10, 0x4000, 3}});
    h.ctrl().SendKey(KEY_TAB);
    EXPECT_EQ(h.session().m_cursor, h.session().Position(10, 7));
    h.ctrl().SendKey(KEY_TAB);
    EXPECT_EQ(h.session().m_cursor, h.session().Position(10, 5));
    h.ctrl().SendKey(KEY_BACKTAB);
    EXPECT_EQ(h.session().m_cursor, h.session().Position(10, 7));
    EXPECT_EQ(h.ctrl().GetCursorRow(), 7);
    EXPECT_EQ(h.ctrl().GetCursorColumn(), 10);
}

TEST(Te5250Input, DataOutsideAFieldIsOperatorError5) {
    Te5250Harness h;
    Screen(h, {{5, 10, 0x4000, 3}});
    h.ctrl().SendKey(KEY_UP);
    Type(h, "a");
    EXPECT_EQ(h.DisplayText(25, 2, 4), "0005");
}

// Codes outside the character and function ranges are never typed.
TEST(Te5250Input, UnknownKeyCodesAreIgnored) {
    // 65 is the letter A without KEY_CHAR_BASE. 0xC041 has the 0x4000 bit set as well as 0x8000,
    // so a test of the 0x4000 bit alone would wrongly type it.
    for (int key : {65, 13, 0, 455, 486, 1300, 0x8041, 0xC041, -5, 274}) {
        Te5250Harness h;
        Screen(h, {{5, 10, 0x4000, 3}});
        h.ctrl().SendKey(key);
        EXPECT_EQ(h.session().m_keyboardState, KBD_UNLOCKED) << key;
        EXPECT_EQ(h.Byte(5, 10), 0x00) << key;
        EXPECT_TRUE(h.TakeSent().empty()) << key;
    }
    Te5250Harness h;
    Screen(h, {{5, 10, 0x4000, 3}});
    h.ctrl().SendKey(0x4000 + 'q');
    EXPECT_EQ(h.Byte(5, 10), 0x98);
}

// Both records are a bare ten-byte header with opcode 0; the flag byte alone tells the host which
// key was pressed. Neither key stops the next from being sent.
TEST(Te5250Input, AttentionAndTestRequestSendHeaderFlags) {
    Te5250Harness h;
    Screen(h, {{5, 10, 0x4000, 3}});
    h.ctrl().SendKey(KEY_ATTN);
    h.ctrl().SendKey(KEY_TSTREQ);
    const auto sent = h.TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Hex(sent[0]), Hex(WithHeader({}, 0, 0x40)));
    EXPECT_EQ(Hex(sent[1]), Hex(WithHeader({}, 0, 0x02)));
}

TEST(Te5250Input, MonocaseFieldTakesUpperCase) {
    Te5250Harness h;
    Screen(h, {{5, 10, 0x4020, 3}});
    Type(h, "ab");
    EXPECT_EQ(Hex(FieldBytes(h, 5, 10, 2)), "C1 C2");
}

// The AIDs are not one run: keys 1 to 12 give 31 to 3C, and 13 to 24 jump to B1 to BC. A result of
// 0 means the key has no AID, as for Tab, which only moves the cursor.
TEST(Te5250Input, TnKeyToAidTable) {
    struct Case {
        int key;
        uint8_t aid;
    } cases[] = {{KEY_PF1, 0x31}, {KEY_PF1 + 11, 0x3C}, {KEY_PF1 + 12, 0xB1}, {KEY_PF24, 0xBC}, {KEY_PA1, 0x6C},
                 {KEY_PA2, 0x6E}, {KEY_PA3, 0x6B}, {KEY_CLEAR, 0xBD}, {KEY_ENTER_REC, 0xF1}, {KEY_AUTO, 0x3F},
                 {KEY_EDGE_TRIGGER, 0x50}, {KEY_ROLL_UP, 0xF5}, {KEY_ROLL_DOWN, 0xF4}, {KEY_RECORD_BACKSPACE, 0xF8},
                 {KEY_AID_PRINT, 0xF6}, {KEY_F1 + 1, 0xF3}, {KEY_ATTN, 0}, {KEY_SYSREQ, 0}, {KEY_TAB, 0}};
    for (const Case &c : cases) EXPECT_EQ(CInput::TnKeyToAID(c.key), c.aid) << c.key;
}

TEST(Te5250Input, DoubleByteCharactersGoInShiftOutRuns) {
    // Indexed by character code and giving the double-byte host code. Being static, the table
    // starts out all zero and keeps its 128 KB off the stack.
    static uint16_t reverse[65536];
    reverse[0x3042] = 0x4281;
    reverse[0x3044] = 0x4282;
    Te5250Harness h;
    Screen(h, {{5, 10, 0x4000, 10}});
    h.session().m_reverseMap = reverse;
    h.ctrl().SendKey(0x4000 + 0x3042);
    EXPECT_EQ(Hex(FieldBytes(h, 5, 10, 5)), "0E 42 81 0F 00");
    EXPECT_EQ(h.session().m_cursor, h.session().Position(14, 5));
    // Typed right after the run, the character extends it.
    h.ctrl().SendKey(0x4000 + 0x3044);
    // The cursor stood after the closing 0F, yet the new pair goes in before it instead of opening
    // a second run. The cursor ends on column 15, which now holds the 0F.
    EXPECT_EQ(Hex(FieldBytes(h, 5, 10, 7)), "0E 42 81 42 82 0F 00");
    EXPECT_EQ(h.session().m_cursor, h.session().Position(15, 5));
    // Delete on the first character of the pair removes the pair.
    h.ctrl().SetCursorPosition(10, 25 - 5);
    h.ctrl().SendKey(301);
    EXPECT_EQ(Hex(FieldBytes(h, 5, 10, 7)), "0E 42 82 0F 00 00 00");
    // The table belongs to the test, so the session gives up its pointer before the harness is
    // destroyed.
    h.session().m_reverseMap = nullptr;
}

}  // namespace
