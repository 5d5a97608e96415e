// Host records through the control: screen buffer, display, keyboard state
// and the records sent back.
#include <gtest/gtest.h>

#include "lib/ite/block_display.h"
#include "lib/ite/te5250/te5250_fixture.h"

namespace {

// The first two bytes are the record length, 0x0033 or 51, which covers the header too. Order 0x11
// takes a row and a column counted from 1, so 11 03 0A is row 3, column 10. Order 0x1D starts the
// input field, and 04 52 at the end leaves a read pending.
const Bytes kSignOn = {0x00, 0x33, 0x12, 0xA0, 0x00, 0x00, 0x04, 0x00, 0x00, 0x03, 0x04, 0x40, 0x04,
                       0x11, 0x00, 0x18, 0x11, 0x01, 0x02, 0x22, 0xE2, 0xC9, 0xC7, 0xD5, 0x40, 0xD6,
                       0xD5, 0x20, 0x11, 0x03, 0x02, 0xE4, 0xA2, 0x85, 0x99, 0x11, 0x03, 0x0A, 0x1D,
                       0x40, 0x00, 0x24, 0x00, 0x0A, 0x13, 0x03, 0x0B, 0x04, 0x52, 0x00, 0x00};

// Write To Display with CC1 0 and CC2 0, then the orders.
Bytes Wtd(const Bytes &orders) {
    Bytes d = {0x04, 0x11, 0x00, 0x00};
    d.insert(d.end(), orders.begin(), orders.end());
    return d;
}

// The sense code is the payload, high byte first: 0x10050122 becomes 10 05 01 22. Opcode 0 and
// flag byte 0x80 mark the record as a refusal; the SBA test below shows the whole of it.
Bytes Negative(uint32_t sense) {
    return WithHeader({static_cast<uint8_t>(sense >> 24), static_cast<uint8_t>(sense >> 16),
                       static_cast<uint8_t>(sense >> 8), static_cast<uint8_t>(sense)},
                      0, 0x80);
}

// Display rows count up from the bottom and columns from 0, while the arguments count from 1 at
// the top left. On 25 rows, row 1 becomes 24 and row 25 becomes 0.
BlockRgb ColourAt(BlockTE *lpte, int row, int column) {
    BlockRgb fg = 0, bg = 0;
    BlockCellColors(lpte, lpte->rows - row, column - 1, &fg, &bg);
    return fg;
}

TEST(Te5250DataStream, SignOnScreenBuildsFieldsColoursCursorAndPendingRead) {
    Te5250Harness h;
    h.Record(kSignOn);
    EXPECT_TRUE(h.TakeSent().empty());
    CSession &s = h.session();
    EXPECT_EQ(s.m_CurSize, (CSize{80, 25}));
    EXPECT_EQ(h.te()->columns, 80);
    EXPECT_EQ(h.te()->rows, 25);
    EXPECT_EQ(h.DisplayText(1, 3, 7), "SIGN ON");
    EXPECT_EQ(h.DisplayText(3, 2, 4), "User");
    for (int c = 3; c <= 9; ++c) EXPECT_EQ(ColourAt(h.te(), 1, c), 0xFFFFFFu) << c;
    for (int c = 2; c <= 5; ++c) EXPECT_EQ(ColourAt(h.te(), 3, c), 0x00FF00u) << c;
    // The input field: columns 11-20 of row 3, underlined.
    ASSERT_EQ(s.m_fieldTable->Count(), 1);
    // The field order stood at column 10, which takes the attribute byte 0x24. Its ten data
    // positions are columns 11 to 20, and the closing attribute 0x20 is at column 21.
    const FieldRecord &f = *s.m_fieldTable->At(0);
    EXPECT_EQ(f.start, s.Position(11, 3));
    EXPECT_EQ(f.length, 10);
    EXPECT_EQ(h.Byte(3, 10), 0x24);
    EXPECT_EQ(h.Byte(3, 21), 0x20);
    for (int c = 11; c <= 20; ++c) EXPECT_TRUE(BlockCellAttr(h.te(), h.te()->rows - 3, c - 1) & DCA_UNDERLINE) << c;
    EXPECT_FALSE(BlockCellAttr(h.te(), h.te()->rows - 3, 21) & DCA_UNDERLINE);
    // Cursor at row 3, column 11; unlocked; Read MDT pending.
    EXPECT_EQ(s.m_cursor, s.Position(11, 3));
    EXPECT_EQ(h.ctrl().GetCursorRow(), 3);
    EXPECT_EQ(h.ctrl().GetCursorColumn(), 11);
    EXPECT_EQ(s.m_keyboardState, KBD_UNLOCKED);
    EXPECT_STREQ(h.te()->StatusText, "");
    EXPECT_EQ(s.m_pendingRead, CMD_READ_MDT_FIELDS);
    EXPECT_STREQ(h.ctrl().ScreenHash(), "b9d664e9e81cc1b41e58eb773ac89044");
}

struct RefusalCase {
    const char *name;
    Bytes data;        // after the header of a put/get record
    uint32_t sense;
};

// Each refused record draws exactly one negative response.
TEST(Te5250DataStream, RefusedRecordsDrawTheirNegativeResponse) {
    // Row and column operands count from 1. The transparent data case starts at row 25, column 79,
    // so two positions are left for three bytes; the oversized roll asks for five lines in rows 3
    // to 5, an area of three.
    const RefusalCase cases[] = {
        {"SBA to row 0", {0x04, 0x40, 0x04, 0x11, 0x00, 0x00, 0x11, 0x00, 0x01}, 0x10050122},
        {"SBA past the last column", Wtd({0x11, 0x01, 81}), 0x10050122},
        {"SBA cut short", Wtd({0x11, 0x01}), 0x10050121},
        {"ESC at the end", {0x04}, 0x10050121},
        {"WTD without CC2", {0x04, 0x11, 0x00}, 0x10050121},
        {"IC cut short", Wtd({0x13, 0x01}), 0x10050121},
        {"MC to row 26", Wtd({0x14, 26, 1}), 0x10050122},
        {"RA before the cursor", Wtd({0x11, 2, 1, 0x02, 1, 5, 0x40}), 0x10050123},
        {"RA short", Wtd({0x02, 1, 5}), 0x10050121},
        {"EA length 6", Wtd({0x03, 1, 5, 6, 1, 2, 3, 4, 5}), 0x10050121},
        {"EA length 1", Wtd({0x03, 1, 5, 1}), 0x10050121},
        {"EA before the cursor", Wtd({0x11, 2, 1, 0x03, 1, 5, 2, 1}), 0x10050123},
        {"TD past the screen", Wtd({0x11, 25, 79, 0x10, 0x00, 0x03, 0xC1, 0xC2, 0xC3}), 0x1005012A},
        {"TD short", Wtd({0x10, 0x00, 0x05, 0xC1}), 0x10050121},
        {"SOH length 0", Wtd({0x01, 0x00}), 0x1005012B},
        {"SOH length 8", Wtd({0x01, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}), 0x1005012B},
        {"SOH short", Wtd({0x01, 0x03, 0x00}), 0x10050121},
        {"SF attribute without 0x20", Wtd({0x11, 1, 1, 0x1D, 0x40, 0x00, 0x10, 0x00, 0x05}), 0x10050130},
        {"SF length 0", Wtd({0x11, 1, 1, 0x1D, 0x40, 0x00, 0x20, 0x00, 0x00}), 0x10050125},
        {"SF signed numeric length 1", Wtd({0x11, 1, 1, 0x1D, 0x47, 0x00, 0x20, 0x00, 0x01}), 0x10050125},
        {"SF short", Wtd({0x11, 1, 1, 0x1D, 0x40, 0x00, 0x20, 0x00}), 0x10050121},
        {"SF past the screen", Wtd({0x11, 25, 70, 0x1D, 0x40, 0x00, 0x20, 0x00, 0x20}), 0x10050128},
        {"SF data past the last position",
         Wtd({0x11, 25, 80, 0x1D, 0x40, 0x00, 0x20, 0x00, 0x01}), 0x10050128},
        {"SF overlapping an earlier field",
         Wtd({0x11, 1, 30, 0x1D, 0x40, 0x00, 0x20, 0x00, 0x05, 0x11, 1, 20, 0x1D, 0x40, 0x00, 0x20, 0x00, 0x05}),
         0x10050126},
        {"output-only field past the screen", Wtd({0x11, 25, 70, 0x1D, 0x20, 0x00, 0x20}), 0x10050125},
        {"data byte past the last position", Wtd({0x11, 25, 80, 0xC1, 0xC2}), 0x10050128},
        {"Roll with top after bottom", {0x04, 0x23, 0x01, 5, 3}, 0x1005012C},
        {"Roll count larger than the area", {0x04, 0x23, 0x05, 3, 5}, 0x1005012C},
        {"Roll short", {0x04, 0x23, 0x01, 5}, 0x10050121},
        {"unsupported command", {0x04, 0x99}, 0x10030101},
        {"unsupported order", Wtd({0x15}), 0x10030101},
        {"Clear Unit Alternate with 0x80", {0x04, 0x20, 0x80}, 0x10030105},
        {"Clear Unit Alternate short", {0x04, 0x20}, 0x10050121},
        {"read command without CC bytes", {0x04, 0x52, 0x00}, 0x10050121},
        {"structured field other than the query", {0x04, 0xF3, 0x00, 0x05, 0xD9, 0x71, 0x00}, 0x10050111},
        {"structured field cut short", {0x04, 0xF3, 0x00, 0x05}, 0x10050121},
        {"Restore Screen longer than the record", {0x04, 0x12, 0x00, 0x40, 0x01}, 0x10050121},
    };
    for (const RefusalCase &c : cases) {
        // A new harness per case keeps a refused record from affecting the next. Replies so far
        // are dropped before the record under test, so the count of one is that record's own.
        Te5250Harness h;
        h.PutGet({0x04, 0x40});
        h.TakeSent();
        h.PutGet(c.data);
        const auto sent = h.TakeSent();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(Hex(sent[0]), Hex(Negative(c.sense))) << c.name;
    }
}

// The reply is written out in full here because the table above builds its expectation with
// Negative, so an error in that helper would not show there. Length 0x000E is 14: ten header bytes
// and four of sense code.
TEST(Te5250DataStream, SbaToRowZeroIsAnsweredWithTheExactRecord) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40, 0x04, 0x11, 0x00, 0x00, 0x11, 0x00, 0x01});
    const auto sent = h.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Hex(sent[0]), "00 0E 12 A0 00 00 04 80 00 00 10 05 01 22");
}

TEST(Te5250DataStream, NegativeResponseEndsTheRecordButKeepsWhatItChanged) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40});
    // Byte 0xC1 is stored before the order to row 0 is refused, and 0xC2 comes after it. A refusal
    // therefore undoes nothing and skips the rest of the record.
    h.PutGet(Wtd({0x11, 1, 1, 0xC1, 0x11, 0x00, 0x00, 0xC2}));
    EXPECT_EQ(h.TakeSent().size(), 1u);
    EXPECT_EQ(h.Byte(1, 1), 0xC1);
    EXPECT_EQ(h.Byte(1, 2), 0x00);
    EXPECT_EQ(h.DisplayText(1, 1, 1), "A");
}

TEST(Te5250DataStream, CancelInviteIsAcknowledgedAndStopsRepliesUntilTheNextInvite) {
    Te5250Harness h;
    h.Record(kSignOn);
    h.TakeSent();
    // The acknowledgement is a bare ten-byte header (length 0x000A) with opcode 0x0A, and the read
    // left pending by the sign-on record is cancelled.
    h.PutGet({}, OPCODE_CANCEL_INVITE);
    auto sent = h.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Hex(sent[0]), "00 0A 12 A0 00 00 04 00 00 0A");
    EXPECT_EQ(h.session().m_pendingRead, 0);
    // An output-only record with a bad order draws nothing while not invited.
    h.PutGet({0x04, 0x11, 0x00, 0x00, 0x11, 0x00, 0x05}, OPCODE_OUTPUT);
    EXPECT_TRUE(h.TakeSent().empty());
    // Put/get invites again.
    h.PutGet({0x04, 0x11, 0x00, 0x00, 0x11, 0x00, 0x05});
    EXPECT_EQ(h.TakeSent().size(), 1u);
}

TEST(Te5250DataStream, PutGetWithoutDataUnlocksAndLeavesTheScreen) {
    Te5250Harness h;
    h.Record(kSignOn);
    const std::string before = h.ctrl().ScreenHash();
    // Locks first, since the sign-on record has left the keyboard unlocked and the check below
    // would otherwise pass without the record doing anything.
    h.session().LockKeyboard(true);
    h.PutGet({});
    EXPECT_EQ(h.session().m_keyboardState, KBD_UNLOCKED);
    EXPECT_EQ(h.ctrl().ScreenHash(), before);
    EXPECT_EQ(h.DisplayText(1, 3, 7), "SIGN ON");
}

// A record that only sets the message light must not lock the keyboard.
TEST(Te5250DataStream, MessageLightAndNoOperationRecordsKeepTheKeyboardUnlocked) {
    for (uint8_t opcode : {uint8_t(OPCODE_NOP), uint8_t(OPCODE_MESSAGE_ON), uint8_t(OPCODE_MESSAGE_OFF), uint8_t(0x33)}) {
        Te5250Harness h;
        h.Record(kSignOn);
        ASSERT_EQ(h.session().m_keyboardState, KBD_UNLOCKED);
        h.PutGet({}, opcode);
        EXPECT_EQ(h.session().m_keyboardState, KBD_UNLOCKED) << int(opcode);
        EXPECT_STREQ(h.te()->StatusText, "") << int(opcode);
    }
}

TEST(Te5250DataStream, OutputOnlyRecordNeedsACommand) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40});
    h.PutGet({0xC1, 0xC2}, OPCODE_OUTPUT);
    // A cleared screen holds 0x20 in its first position, so this value shows that the bare bytes
    // 0xC1 0xC2 were not written.
    EXPECT_EQ(h.Byte(1, 1), 0x20);
    EXPECT_EQ(h.session().m_keyboardState, KBD_LOCKED);
    h.PutGet(Wtd({0x11, 2, 1, 0xC1}), OPCODE_OUTPUT);
    EXPECT_EQ(h.Byte(2, 1), 0xC1);
}

TEST(Te5250DataStream, WriteWithUnlockPutsTheCursorOnTheFirstInputField) {
    Te5250Harness h;
    // CC2 of 0x08 unlocks the keyboard. With no input field on the screen the cursor falls back to
    // position 0.
    h.PutGet({0x04, 0x40, 0x04, 0x11, 0x00, 0x08});
    EXPECT_EQ(h.session().m_cursor, 0);
    EXPECT_EQ(h.session().m_keyboardState, KBD_UNLOCKED);
    // A bypass field first, then an input field: the input field wins.
    h.PutGet({0x04, 0x11, 0x00, 0x08, 0x11, 5, 1, 0x1D, 0x60, 0x00, 0x20, 0x00, 0x04, 0x11, 6, 1, 0x1D, 0x40,
              0x00, 0x20, 0x00, 0x04});
    EXPECT_EQ(h.session().m_cursor, h.session().Position(2, 6));
    EXPECT_EQ(h.session().m_homePosition, h.session().Position(2, 6));
    ASSERT_NE(h.session().m_currentField, nullptr);
    EXPECT_EQ(h.session().m_currentField->start, h.session().Position(2, 6));
}

TEST(Te5250DataStream, FieldAtTheOriginHasNoLeadingAttribute) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40});
    // Column 0 of row 1 is the place just before the buffer. There is no cell for a leading
    // attribute, so data starts at index 0, and after five positions the closing attribute sits at
    // index 5.
    h.PutGet(Wtd({0x11, 0x01, 0x00, 0x1D, 0x40, 0x00, 0x20, 0x00, 0x05, 0xC1}));
    ASSERT_TRUE(h.TakeSent().empty());
    CFieldTable &t = *h.session().m_fieldTable;
    ASSERT_EQ(t.Count(), 1);
    EXPECT_EQ(t.At(0)->start, 0);
    EXPECT_EQ(t.At(0)->length, 5);
    EXPECT_EQ(h.session().ScreenBuffer()[0], 0xC1);
    EXPECT_EQ(h.session().ScreenBuffer()[5], 0x20);
}

TEST(Te5250DataStream, FieldWithoutSbaStartsTwoAfterThePreviousField) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40});
    // Column 10 is index 9, so the first field's attribute is there and its data fills 10 to 14.
    // The second order carries no address: its attribute 0x22 replaces the closing one at 15, data
    // fills 16 to 18, and 19 closes it.
    h.PutGet(Wtd({0x11, 1, 10, 0x1D, 0x40, 0x00, 0x20, 0x00, 0x05, 0x1D, 0x40, 0x00, 0x22, 0x00, 0x03}));
    ASSERT_TRUE(h.TakeSent().empty());
    CFieldTable &t = *h.session().m_fieldTable;
    ASSERT_EQ(t.Count(), 2);
    EXPECT_EQ(t.At(0)->start, 10);
    EXPECT_EQ(t.At(1)->start, 16);
    EXPECT_EQ(h.session().ScreenBuffer()[15], 0x22);
    EXPECT_EQ(h.session().ScreenBuffer()[19], 0x20);
}

TEST(Te5250DataStream, DataOnTheLastPositionSucceedsAndTheNextByteIsRefused) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40});
    // Row 25, column 80 is index 1999, the last of 2000. Filling it is no error in itself; a
    // further byte would be, as the refusal table's case with 0xC1 0xC2 at the same address shows.
    h.PutGet(Wtd({0x11, 25, 80, 0xC1}));
    EXPECT_TRUE(h.TakeSent().empty());
    EXPECT_EQ(h.Byte(25, 80), 0xC1);
}

TEST(Te5250DataStream, StartOfHeaderSetsMaskResequenceAndErrorLine) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40});
    // Seven bytes follow the length. The third, 0x02, is the resequence start, the fourth, 0x14,
    // is error row 20, and the last three, 00 80 01, form the key mask 0x8001.
    h.PutGet(Wtd({0x01, 0x07, 0x10, 0x00, 0x02, 0x14, 0x00, 0x80, 0x01}));
    ASSERT_TRUE(h.TakeSent().empty());
    CFieldTable &t = *h.session().m_fieldTable;
    EXPECT_EQ(t.m_commandKeyMask, (1 << 15) | 1);
    EXPECT_EQ(t.m_fieldNavigation, 1);
    EXPECT_EQ(t.m_resequenceStart, 2);
    EXPECT_EQ(t.m_errorRow, 20);
}

// An error row beyond the screen is ignored, not taken.
TEST(Te5250DataStream, StartOfHeaderErrorRowOutsideTheScreenIsIgnored) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40});
    h.PutGet(Wtd({0x01, 0x04, 0x00, 0x00, 0x00, 0xFF}));
    EXPECT_TRUE(h.TakeSent().empty());
    EXPECT_EQ(h.session().m_fieldTable->m_errorRow, 25);
    // The message line still works on the last row.
    h.PutGet({0x04, 0x21, 0x22, 0xC5, 0x99, 0x99});
    EXPECT_EQ(h.DisplayText(25, 2, 3), "Err");
}

TEST(Te5250DataStream, WriteErrorCodeShowsTheMessageAndLocksWithOperatorError) {
    Te5250Harness h;
    h.Record(kSignOn);
    // The message goes to the error row, with attribute 0x22 in column 1 and text from column 2.
    // Order 0x13 then puts the cursor at row 3, column 12, away from the message.
    h.PutGet({0x04, 0x21, 0x22, 0xC5, 0x99, 0x99, 0x13, 3, 12});
    EXPECT_EQ(h.session().m_keyboardState, KBD_OPERATOR_ERROR);
    EXPECT_STREQ(h.te()->StatusText, "X II");
    EXPECT_EQ(h.Byte(25, 1), 0x22);
    EXPECT_EQ(h.DisplayText(25, 2, 3), "Err");
    EXPECT_EQ(h.ctrl().GetCursorColumn(), 12);
    EXPECT_NE(h.session().m_savedErrorLine, nullptr);
}

TEST(Te5250DataStream, RepeatEraseAndTransparentDataFillTheBuffer) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40});
    // Ten As fill columns 1 to 10, then the erase blanks columns 3 and 4 and leaves the address at
    // 5. Transparent data puts B at 5 and C at 7; its 0xFF takes up column 6 but leaves the A
    // already there. The address ends at 8, which is where the cursor is expected.
    h.PutGet(Wtd({0x11, 2, 1, 0x02, 2, 10, 0xC1, 0x11, 2, 3, 0x03, 2, 4, 0x02, 0x00,
                  0x10, 0x00, 0x03, 0xC2, 0xFF, 0xC3}));
    ASSERT_TRUE(h.TakeSent().empty());
    EXPECT_EQ(h.DisplayText(2, 1, 10), "AA  BACAAA");
    EXPECT_EQ(h.session().m_cursor, h.session().Position(8, 2));
}

TEST(Te5250DataStream, RollMovesLinesUpAndDown) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40});
    h.PutGet(Wtd({0x11, 2, 1, 0xC1, 0x11, 3, 1, 0xC2, 0x11, 4, 1, 0xC3}));
    // The high bit of the count byte gives the direction. Lines are copied and the vacated one
    // keeps its old text: ABC rolled up becomes BCC, and BCC rolled down becomes BBC.
    h.PutGet({0x04, 0x23, 0x01, 2, 4});   // up by one
    EXPECT_EQ(h.DisplayText(2, 1, 1) + h.DisplayText(3, 1, 1) + h.DisplayText(4, 1, 1), "BCC");
    h.PutGet({0x04, 0x23, 0x81, 2, 4});   // down by one
    EXPECT_EQ(h.DisplayText(2, 1, 1) + h.DisplayText(3, 1, 1) + h.DisplayText(4, 1, 1), "BBC");
}

TEST(Te5250DataStream, ClearUnitAlternateTakesTheWideScreen) {
    Te5250Harness h;
    h.PutGet({0x04, 0x20, 0x00, 0x04, 0x11, 0x00, 0x00, 0x11, 28, 132, 0xC1});
    EXPECT_TRUE(h.TakeSent().empty());
    EXPECT_EQ(h.session().m_CurSize, (CSize{132, 28}));
    EXPECT_EQ(h.te()->columns, 132);
    EXPECT_EQ(h.te()->rows, 28);
    EXPECT_EQ(h.DisplayText(28, 132, 1), "A");
    h.PutGet({0x04, 0x40});
    EXPECT_EQ(h.session().m_CurSize, (CSize{80, 25}));
    EXPECT_EQ(h.te()->columns, 80);
}

TEST(Te5250DataStream, ReadScreenSendsTheWholeBuffer) {
    Te5250Harness h;
    h.Record(kSignOn);
    h.TakeSent();
    h.PutGet({0x04, 0x62});
    const auto sent = h.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // Ten header bytes, then 25 x 80 buffer bytes with no cursor or key in front: offset 1 is row
    // 1, column 2, where the sign-on attribute 0x22 stands.
    ASSERT_EQ(sent[0].size(), 10u + 2000u);
    EXPECT_EQ(sent[0][9], OPCODE_READ_SCREEN);
    EXPECT_EQ(sent[0][10 + 1], 0x22);
    EXPECT_EQ(sent[0][10 + 2], 0xE2);
}

TEST(Te5250DataStream, QueryReplyCarriesTheModel) {
    struct Case {
        int model;
        Bytes type;
        Bytes modelBytes;
        uint8_t b50;
    } cases[] = {{0, {0xF3, 0xF1, 0xF7, 0xF9}, {0xF0, 0xF0, 0xF2}, 0x11},
                 {1, {0xF3, 0xF4, 0xF7, 0xF7}, {0xF0, 0xC6, 0xC3}, 0x51},
                 {2, {0xF3, 0xF1, 0xF7, 0xF9}, {0xF0, 0xF0, 0xF2}, 0x11}};
    for (const Case &c : cases) {
        Te5250Harness h;
        h.ctrl().em5250idx = c.model;
        h.PutGet({0x04, 0x40});
        h.PutGet({0x04, 0xF3, 0x00, 0x05, 0xD9, 0x70, 0x00});
        const auto sent = h.TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        const Bytes &r = sent[0];
        // 71 is the ten-byte header and 61 of payload. The length field 0x003A at q[3] is 58: it
        // counts itself and leaves out the three bytes ahead of it. Models 0 and 2 must agree in
        // the bytes checked here.
        ASSERT_EQ(r.size(), 71u);
        const Bytes q(r.begin() + 10, r.end());
        EXPECT_EQ(q[2], 0x88);
        EXPECT_EQ(Hex(Bytes(q.begin() + 3, q.begin() + 8)), "00 3A D9 70 80");
        EXPECT_EQ(Hex(Bytes(q.begin() + 30, q.begin() + 34)), Hex(c.type)) << c.model;
        EXPECT_EQ(Hex(Bytes(q.begin() + 34, q.begin() + 37)), Hex(c.modelBytes)) << c.model;
        EXPECT_EQ(q[50], c.b50);
    }
}

// Record ends come from the telnet layer; FF EF data bytes never end one.
TEST(Te5250DataStream, RecordEndsOnlyAtTheEndOfRecordFlag) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40});
    const Bytes rec = WithHeader(Wtd({0x11, 1, 1, 0xC1, 0xFF, 0xEF, 0xC2}), OPCODE_PUT_GET);
    // Cuts just before 0xFF 0xEF 0xC2, so the second piece begins with the pair. Nothing is
    // written until the piece flagged as last arrives. As plain data 0xFF takes no position, which
    // is why 0xEF lands in column 2.
    const size_t cut = rec.size() - 3;
    h.ctrl().OnHostData(rec.data(), cut, false);
    EXPECT_EQ(h.Byte(1, 1), 0x20);
    EXPECT_FALSE(h.ctrl().IsRecordComplete());
    h.ctrl().OnHostData(rec.data() + cut, rec.size() - cut, true);
    EXPECT_TRUE(h.TakeSent().empty());
    EXPECT_EQ(h.Byte(1, 1), 0xC1);
    EXPECT_EQ(h.Byte(1, 2), 0xEF);
    EXPECT_EQ(h.Byte(1, 3), 0xC2);
    EXPECT_EQ(h.DisplayText(1, 1, 3), std::string("A\xD5" "B"));
}

TEST(Te5250DataStream, LocalResetKeepsAHostRecordBeingCollected) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40});
    const Bytes rec = WithHeader(Wtd({0x11, 2, 1, 0xC1, 0xC2}), OPCODE_PUT_GET);
    h.ctrl().OnHostData(rec.data(), 6, false);
    h.ctrl().LocalReset();
    EXPECT_EQ(h.session().m_keyboardState, KBD_UNLOCKED);
    h.ctrl().OnHostData(rec.data() + 6, rec.size() - 6, true);
    EXPECT_TRUE(h.TakeSent().empty());
    EXPECT_EQ(h.DisplayText(2, 1, 2), "AB");
}

TEST(Te5250DataStream, RecordPastTheCapIsDroppedWholeWithOneNegativeResponse) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40});
    h.TakeSent();
    Bytes big = WithHeader(Wtd({0x11, 1, 1, 0xC1}), OPCODE_PUT_GET);
    // The filler follows a valid write of 0xC1. If the part under the cap were kept and parsed,
    // row 1, column 1 would hold 0xC1 and not the 0x20 of a cleared screen.
    big.resize(CSession::kRecordCap + 100, 0xC2);
    // Delivered in pieces, the last one past the cap.
    for (size_t i = 0; i < big.size(); i += 1000)
        h.ctrl().OnHostData(big.data() + i, std::min<size_t>(1000, big.size() - i), i + 1000 >= big.size());
    const auto sent = h.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Hex(sent[0]), Hex(Negative(0x10050121)));
    EXPECT_EQ(h.Byte(1, 1), 0x20);
    // The next record is taken normally.
    h.PutGet(Wtd({0x11, 1, 1, 0xC1}));
    EXPECT_TRUE(h.TakeSent().empty());
    EXPECT_EQ(h.Byte(1, 1), 0xC1);
}

TEST(Te5250DataStream, RecordLongerThanTheInitialBufferIsParsedWhole) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40});
    Bytes orders = {0x11, 1, 1};
    for (int i = 0; i < 2000; ++i) orders.push_back(0xC1);
    for (int r = 0; r < 4; ++r) orders.insert(orders.end(), {0x11, 1, 1, 0x02, 25, 80, 0xC3});
    // These 9000 bytes take no position, so they lengthen the record without running past the
    // screen. A parser that stopped early would leave 0xC3 in the last position, where 0xC4 is
    // expected.
    for (int i = 0; i < 9000; ++i) orders.push_back(0xFF);
    orders.insert(orders.end(), {0x11, 25, 80, 0xC4});
    h.PutGet(Wtd(orders));
    EXPECT_TRUE(h.TakeSent().empty());
    EXPECT_EQ(h.Byte(25, 80), 0xC4);
    EXPECT_EQ(h.Byte(25, 79), 0xC3);
}

TEST(Te5250DataStream, HeaderLengthMismatchIsOnlyTraced) {
    Te5250Harness h;
    Bytes rec = WithHeader({0x04, 0x40, 0x04, 0x11, 0x00, 0x00, 0x11, 2, 1, 0xC1}, OPCODE_PUT_GET);
    // Declares 5 bytes for a record of 20. The end-of-record flag decides where it ends, so the
    // write at row 2 still takes place.
    rec[1] = 0x05;
    h.Record(rec);
    EXPECT_EQ(h.Byte(2, 1), 0xC1);
    // A record too short for a header is ignored.
    h.Record({0x00, 0x03, 0x12});
    EXPECT_TRUE(h.TakeSent().empty());
}

TEST(Te5250DataStream, ControlCharacterOneResetsAndNullsFields) {
    // Resetting the modified flag and nulling the data are separate effects: 0x40 resets without
    // nulling, 0x80 nulls and leaves the flag, and 0xA0, 0xC0 and 0xE0 do both.
    struct Case {
        uint8_t cc1;
        bool mdtAfter;
        bool nulled;
    } cases[] = {{0x00, true, false}, {0x40, false, false}, {0x80, true, true}, {0xA0, false, true},
                 {0xC0, false, true}, {0xE0, false, true}, {0x60, false, false}};
    for (const Case &c : cases) {
        Te5250Harness h;
        // 0x48 in the field order sets the modified flag that 0x40 leaves clear. The attribute
        // takes column 1, so column 2 holds 0xC1 until it is nulled.
        h.PutGet({0x04, 0x40, 0x04, 0x11, 0x00, 0x08, 0x11, 2, 1, 0x1D, 0x48, 0x00, 0x20, 0x00, 0x03, 0xC1, 0xC2});
        ASSERT_EQ(h.session().m_fieldTable->ModifiedCount(), 1);
        h.PutGet({0x04, 0x11, c.cc1, 0x00});
        const FieldRecord &f = *h.session().m_fieldTable->At(0);
        EXPECT_EQ(f.IsModified(), c.mdtAfter) << int(c.cc1);
        EXPECT_EQ(h.Byte(2, 2) == 0x00, c.nulled) << int(c.cc1);
    }
}

TEST(Te5250DataStream, ReadImmediateSendsFieldsWithoutCursorAndAid) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40, 0x04, 0x11, 0x00, 0x08, 0x11, 2, 1, 0x1D, 0x40, 0x00, 0x20, 0x00, 0x03, 0xC1});
    h.TakeSent();
    h.PutGet({0x04, 0x72});
    const auto sent = h.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // One byte was written to a field of three; the two nulls after it go out as 0x40. No cursor
    // address or key code comes before the field data.
    EXPECT_EQ(Hex(sent[0]), Hex(WithHeader({0xC1, 0x40, 0x40}, OPCODE_READ_IMMEDIATE)));
}

TEST(Te5250DataStream, SaveScreenDataRestoresTheSameScreen) {
    Te5250Harness h;
    h.Record(kSignOn);
    h.TakeSent();
    // A lone 0x11 in the buffer (the host cannot write one as data).
    h.session().ScreenBuffer()[h.session().Position(1, 6)] = 0x11;
    h.PutGet({0x04, 0x02});
    auto sent = h.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // After the header, the reply is itself a Restore Screen command (04 12) with a two-byte
    // length that leaves out those first four bytes, so the host can send it back unchanged.
    const Bytes save(sent[0].begin() + 10, sent[0].end());
    EXPECT_EQ(sent[0][9], OPCODE_SAVE_SCREEN);
    ASSERT_GE(save.size(), 4u);
    EXPECT_EQ(Hex(Bytes(save.begin(), save.begin() + 2)), "04 12");
    EXPECT_EQ(static_cast<size_t>(save[2] << 8 | save[3]), save.size() - 4);
    const std::string hash = h.ctrl().ScreenHash();
    const Bytes buffer(h.session().ScreenBuffer(), h.session().ScreenBuffer() + h.session().BufferSize());
    const int cursor = h.session().m_cursor;

    h.PutGet({0x04, 0x40});
    // Confirms that the clear altered the screen; otherwise the matches below could come from a
    // restore that did nothing.
    EXPECT_NE(h.ctrl().ScreenHash(), hash);
    h.PutGet(save, OPCODE_RESTORE_SCREEN);
    EXPECT_TRUE(h.TakeSent().empty());
    EXPECT_EQ(h.ctrl().ScreenHash(), hash);
    EXPECT_EQ(Bytes(h.session().ScreenBuffer(), h.session().ScreenBuffer() + h.session().BufferSize()), buffer);
    EXPECT_EQ(h.session().m_cursor, cursor);
    EXPECT_EQ(h.session().m_pendingRead, CMD_READ_MDT_FIELDS);
    EXPECT_EQ(h.session().m_keyboardState, KBD_UNLOCKED);
    ASSERT_EQ(h.session().m_fieldTable->Count(), 1);
    EXPECT_EQ(h.DisplayText(1, 3, 7), "SIGN ON");
}

// Save data of the sign-on screen with runs of one, two and three 0x11 bytes.
Bytes SavedSignOn(Te5250Harness &h) {
    h.Record(kSignOn);
    uint8_t *b = h.session().ScreenBuffer();
    b[h.session().Position(1, 6)] = 0x11;
    b[h.session().Position(2, 6)] = 0x11;
    b[h.session().Position(2, 7)] = 0x11;
    for (int c = 10; c < 13; ++c) b[h.session().Position(c, 6)] = 0x11;
    h.TakeSent();
    h.PutGet({0x04, 0x02});
    const auto sent = h.TakeSent();
    return sent.size() == 1 ? Bytes(sent[0].begin() + 10, sent[0].end()) : Bytes{};
}

TEST(Te5250DataStream, RunsOfOneTwoAndThree0x11SurviveSaveAndRestore) {
    Te5250Harness h;
    const Bytes save = SavedSignOn(h);
    ASSERT_FALSE(save.empty());
    const Bytes before(h.session().ScreenBuffer(), h.session().ScreenBuffer() + h.session().BufferSize());
    h.PutGet({0x04, 0x40});
    h.PutGet(save, OPCODE_RESTORE_SCREEN);
    EXPECT_TRUE(h.TakeSent().empty());
    EXPECT_EQ(Bytes(h.session().ScreenBuffer(), h.session().ScreenBuffer() + h.session().BufferSize()), before);
}

TEST(Te5250DataStream, RunLengthCode) {
    // A coded run is 0x11, the byte and a count. For an ordinary byte it pays from four repeats,
    // as three would cost the same three bytes. 0x11 itself is coded even when single, since a
    // bare 0x11 would read as the start of a run.
    struct Case {
        Bytes plain;
        Bytes encoded;
    } cases[] = {
        {{0x11}, {0x11, 0x11, 0x01}},
        {{0x11, 0x11}, {0x11, 0x11, 0x02}},
        {{0x41, 0x11, 0x11, 0x11, 0x42}, {0x41, 0x11, 0x11, 0x03, 0x42}},
        {{0x40, 0x40, 0x40}, {0x40, 0x40, 0x40}},
        {{0x40, 0x40, 0x40, 0x40}, {0x11, 0x40, 0x04}},
    };
    for (const Case &c : cases) {
        uint8_t out[16];
        const size_t n = CDataStream::EncodeRle(c.plain.data(), 0, static_cast<int>(c.plain.size()) - 1, out, sizeof out);
        EXPECT_EQ(Hex(Bytes(out, out + n)), Hex(c.encoded));
        uint8_t back[16];
        EXPECT_EQ(CDataStream::DecodeRle(c.encoded.data(), c.encoded.size(), back, sizeof back),
                  static_cast<long>(c.plain.size()));
        EXPECT_EQ(Hex(Bytes(back, back + c.plain.size())), Hex(c.plain));
    }
    uint8_t small[3];
    const Bytes overfill = {0x11, 0x40, 0x09};
    // Nine copies do not fit in three bytes, and the second input ends before its count. Both give
    // -1 rather than a partial length.
    EXPECT_EQ(CDataStream::DecodeRle(overfill.data(), overfill.size(), small, sizeof small), -1);
    const Bytes cut = {0x40, 0x11, 0x40};
    EXPECT_EQ(CDataStream::DecodeRle(cut.data(), cut.size(), small, sizeof small), -1);
}

// Restore data the control cannot take is refused whole: one negative
// response and the screen as it was.
TEST(Te5250DataStream, InvalidRestoreDataIsRefusedAndChangesNothing) {
    struct Case {
        const char *name;
        size_t offset;      // into the save data; SIZE_MAX: cut the data to `value` bytes
        int value;
    } cases[] = {
        {"unsupported columns", 5, 81},
        {"unsupported rows", 7, 24},
        {"cursor outside the buffer", 8, 0x7F},
        {"keyboard state 9", 18, 9},
        {"saved state 5", 19, 5},
        {"not an AID key", 13, 65},
        {"field count beyond the data", 26, 200},
        {"cut in the screen part", SIZE_MAX, -6},
        {"cut in the fixed part", SIZE_MAX, 12},
    };
    for (const Case &c : cases) {
        Te5250Harness h;
        Bytes save = SavedSignOn(h);
        ASSERT_GT(save.size(), 40u);
        if (c.offset == SIZE_MAX) {
            // A negative value counts from the end: -6 keeps size - 6 bytes. The int is converted
            // to size_t in the sum, and unsigned wraparound still gives the right result.
            save.resize(c.value < 0 ? save.size() + c.value : static_cast<size_t>(c.value));
        } else {
            save[c.offset] = static_cast<uint8_t>(c.value);
        }
        // The declared length still matches what is sent.
        save[2] = static_cast<uint8_t>((save.size() - 4) >> 8);
        save[3] = static_cast<uint8_t>(save.size() - 4);
        // Writes an A on row 10 so that the screen differs from the saved one; a restore that
        // applied part of the data before refusing would show up in the comparison.
        h.PutGet(Wtd({0x11, 10, 1, 0xC1}));
        const std::string hash = h.ctrl().ScreenHash();
        const Bytes before(h.session().ScreenBuffer(), h.session().ScreenBuffer() + h.session().BufferSize());
        h.TakeSent();
        h.PutGet(save, OPCODE_RESTORE_SCREEN);
        const auto sent = h.TakeSent();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(Hex(sent[0]), Hex(Negative(0x10050121))) << c.name;
        EXPECT_EQ(Bytes(h.session().ScreenBuffer(), h.session().ScreenBuffer() + h.session().BufferSize()), before)
            << c.name;
        EXPECT_EQ(h.ctrl().ScreenHash(), hash) << c.name;
        EXPECT_EQ(h.session().m_CurSize, (CSize{80, 25})) << c.name;
    }
}

// The widest screen with 256 fields, every position a lone 0x11 or data:
// the read reply and the save data are whole.
TEST(Te5250DataStream, WidestScreenWith256FieldsFitsTheReplies) {
    Te5250Harness h;
    Bytes d = {0x04, 0x20, 0x00, 0x04, 0x11, 0x00, 0x08};
    for (int i = 0; i < 256; ++i) {
        // 256 fields of 14 positions (two attributes and 12 data) take 3584 of the 28 x 132 = 3696
        // positions. The last starts at index 3570, which is row 28, column 7.
        const int pos = i * 14;   // attribute at pos, 12 data positions
        d.insert(d.end(), {0x11, static_cast<uint8_t>(pos / 132 + 1), static_cast<uint8_t>(pos % 132 + 1), 0x1D, 0x40,
                           0x00, 0x20, 0x00, 0x0C});
    }
    h.PutGet(d);
    ASSERT_TRUE(h.TakeSent().empty());
    ASSERT_EQ(h.session().m_fieldTable->Count(), 256);
    uint8_t *b = h.session().ScreenBuffer();
    // Putting 0x11 on odd positions keeps them from touching, so the save codes each as a run of
    // one, three bytes in place of one. Attribute bytes stay as they are, or the buffer would no
    // longer match the fields.
    for (int p = 0; p < h.session().BufferSize(); ++p)
        if (!IsAttributeByte(b[p])) b[p] = (p % 2) ? 0x11 : 0xC1;
    const Bytes before(b, b + h.session().BufferSize());
    h.PutGet({0x04, 0x02});
    auto sent = h.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes save(sent[0].begin() + 10, sent[0].end());
    ASSERT_GT(save.size(), 8192u);
    h.PutGet({0x04, 0x40});
    h.PutGet(save, OPCODE_RESTORE_SCREEN);
    ASSERT_TRUE(h.TakeSent().empty());
    EXPECT_EQ(Bytes(h.session().ScreenBuffer(), h.session().ScreenBuffer() + h.session().BufferSize()), before);
    EXPECT_EQ(h.session().m_fieldTable->Count(), 256);
    h.PutGet({0x04, 0x72});
    sent = h.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The read reply is not run-length coded: 0x11 goes out as one byte, so 256 fields of 12 give
    // 3072 bytes after the header.
    EXPECT_EQ(sent[0].size(), 10u + 256u * 12u);
}

TEST(Te5250DataStream, SetRgbKeepsTheBrowserColourMapInStep) {
    Te5250Harness h;
    h.ctrl().SetRgb(12, 0x102030);
    EXPECT_EQ(h.ctrl().GetRgb(12), 0x102030u);
    EXPECT_EQ(h.te()->RgbMap[12], 0x102030u);
    EXPECT_EQ(RgbMapIndex(h.te(), 0x102030), 12);
    // Indexes 19 and -1 are ignored, so the lookup finds no entry for this colour and gives -1.
    h.ctrl().SetRgb(19, 0x405060);
    h.ctrl().SetRgb(-1, 0x405060);
    EXPECT_EQ(RgbMapIndex(h.te(), 0x405060), -1);
}

}  // namespace
