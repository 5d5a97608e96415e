// 3270 keyboard: typing, editing keys, AIDs and the replies they send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/keycode.h"
#include "lib/ite/keymap3270.h"
#include "lib/ite/tn3270_kbd.h"
#include "lib/ite/tn3270_tables.h"
#include "tn3270/fake_host.h"

namespace {

// The screen of the reference exchange: "Name:" protected, an input field
// from 7, a protected field at 727, the cursor at 71.
const char *kForm = "f5c21140401d60d58194857a1d40114bd71d6011c1c713";

// The loop variable is unsigned so that characters from 0x80 up are added to the key base and not
// subtracted from it.
void Type(Engine3270 &e, const std::string &text) {
    for (unsigned char c : text) QueueKeyStroke(e.te, KEY_CHAR_BASE + c);
}

// Takes the recorded bytes and empties the record, so each check sees only what was sent since the
// previous one.
std::vector<uint8_t> Sent(Engine3270 &e) {
    std::vector<uint8_t> s = e.host.sent;
    e.host.sent.clear();
    return s;
}

TEST(Tn3270Keyboard, TypingThenEnterSendsTheModifiedField) {
    Engine3270 e;
    e.Record(kForm);
    EXPECT_EQ(e.te->CursorAddress, 71);
    Type(e, "abc");
    EXPECT_EQ(e.Row(0).substr(71, 3), "abc");
    EXPECT_EQ(e.te->CursorAddress, 74);
    QueueKeyStroke(e.te, KEY_ENTER);
    // The reply is the Enter AID 7d, the cursor c14a (1 * 64 + 10 = 74), then the address order
    // for position 7 and the letters in EBCDIC. The 64 nulls between 7 and the first letter at 71
    // are left out.
    EXPECT_EQ(Sent(e), Hex("7dc14a1140c7818283"));
    EXPECT_EQ(e.host.completes, 1);
    EXPECT_EQ(e.te->KeyboardLocked, 1);
    EXPECT_STREQ(e.te->StatusText, "X SYSTEM");
}

TEST(Tn3270Keyboard, ClearSendsOnlyItsAidAndErasesTheScreen) {
    Engine3270 e;
    e.Record(kForm);
    QueueKeyStroke(e.te, KEY_CLEAR);
    EXPECT_EQ(Sent(e), Hex("6d"));
    EXPECT_EQ(e.RowTrimmed(0), "");
    EXPECT_FALSE(IsFormatted(e.te));

    Engine3270 h;
    // A host record that starts with the five-byte header gets its reply with the same header in
    // front.
    h.Record(std::string("0000000000") + kForm);
    QueueKeyStroke(h.te, KEY_CLEAR);
    EXPECT_EQ(Sent(h), Hex("00000000006d"));
}

TEST(Tn3270Keyboard, EnterWithTwoModifiedFieldsSendsBothWithoutNulls) {
    Engine3270 e;
    // The attributes stand at 0, 5, 8 and 16, though the record sets them in another order. The
    // reply must follow the screen, so the field at 1 comes before the one at 17.
    e.Record("f5c2" "1d40" "114045" "1d60" "114050" "1d40" "114048" "1d60" "114041" "13");
    Type(e, "ab");              // field at 1 (positions 1-4)
    QueueKeyStroke(e.te, KEY_TAB);
    Type(e, "x");               // field at 17
    QueueKeyStroke(e.te, KEY_ENTER);
    // AID, cursor 18, SBA 1 "ab", SBA 17 "x".
    EXPECT_EQ(Sent(e), Hex("7d" "40d2" "1140c1" "8182" "1140d1" "a7"));
}

TEST(Tn3270Keyboard, ProgramFunctionAndAttentionKeys) {
    struct Case {
        int key;
        const char *reply;
    } cases[] = {
        {KEY_PF1, "f1"}, {KEY_PF1 + 9, "7a"}, {KEY_PF1 + 11, "7c"}, {KEY_PF1 + 12, "c1"}, {KEY_PF24, "4c"},
        {KEY_PA1, "6c"}, {KEY_PA2, "6e"},     {KEY_PA3, "6b"},
    };
    for (const Case &c : cases) {
        Engine3270 e;
        e.Record(kForm);
        QueueKeyStroke(e.te, c.key);
        std::vector<uint8_t> sent = Sent(e);
        ASSERT_FALSE(sent.empty()) << c.key;
        EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 1), Hex(c.reply)) << c.key;
        // The PA keys answer with the AID alone, the PF keys add two bytes of cursor address. The
        // comparison relies on the PA codes lying above those of the PF keys in the table.
        bool shortRead = c.key >= KEY_PA1;
        EXPECT_EQ(sent.size(), shortRead ? 1u : 3u) << c.key;  // AID (+ cursor address)
    }
    Engine3270 e;
    e.Record(kForm);
    QueueKeyStroke(e.te, KEY_ATTN);
    // Attention goes out as a telnet command and not as a 3270 record.
    EXPECT_EQ(e.host.telnetCommands, std::vector<uint8_t>{0xF3});
}

TEST(Tn3270Keyboard, TypeAheadKeepsTwoHundredKeysAndReplaysThem) {
    Engine3270 e;
    e.Record("f5c2" "1d40" "13");
    QueueKeyStroke(e.te, KEY_ENTER);
    Sent(e);
    ASSERT_EQ(e.te->KeyboardLocked, 1);
    // One key more than the queue takes: the last one is lost, and the 200 before it must survive.
    for (int i = 0; i < 201; i++) QueueKeyStroke(e.te, KEY_CHAR_BASE + 'a' + i % 26);
    // The queue is a ring whose tail may have wrapped round below its head; adding the slot count
    // before the modulo keeps the difference from going negative.
    EXPECT_EQ((e.te->typeAheadTail - e.te->typeAheadHead + BLOCK_TYPEAHEAD_SLOTS) % BLOCK_TYPEAHEAD_SLOTS, 200);
    EXPECT_EQ(e.te->PresentationSpace[1], 0);
    e.Record("f1c2");  // the host restores the keyboard
    EXPECT_EQ(e.te->KeyboardLocked, 0);
    QueueKeyStroke(e.te, KEY_CHAR_BASE + 'z');
    std::string row0 = e.Row(0), row1 = e.Row(1), row2 = e.Row(2);
    // Position 0 holds the attribute, so the text starts at 1, and 201 characters reach into the
    // third row of 80. The z was typed after the replay and has to come last.
    std::string typed = (row0 + row1 + row2).substr(1, 201);
    std::string expected;
    for (int i = 0; i < 200; i++) expected += char('a' + i % 26);
    expected += 'z';
    EXPECT_EQ(typed, expected);
}

TEST(Tn3270Keyboard, ResetAndAttentionAreNeverHeldBehindALockedKeyboard) {
    Engine3270 e;
    e.Record(kForm);
    QueueKeyStroke(e.te, KEY_ENTER);
    Sent(e);
    ASSERT_EQ(e.te->KeyboardLocked, 1);
    QueueKeyStroke(e.te, KEY_ATTN);
    EXPECT_EQ(e.host.telnetCommands.size(), 1u);
    QueueKeyStroke(e.te, KEY_RESET);
    EXPECT_EQ(e.te->KeyboardLocked, 0);

    Engine3270 off;
    // Without type-ahead a key pressed on a locked keyboard is refused with a beep instead of
    // being kept; Reset must still get through.
    off.te->typeAheadDisabled = 1;
    off.Record(kForm);
    QueueKeyStroke(off.te, KEY_ENTER);
    int beeps = off.host.beeps;
    QueueKeyStroke(off.te, KEY_CHAR_BASE + 'a');
    EXPECT_EQ(off.host.beeps, beeps + 1);
    QueueKeyStroke(off.te, KEY_RESET);
    EXPECT_EQ(off.te->KeyboardLocked, 0);
}

TEST(Tn3270Keyboard, NothingTypedBeforeADisconnectReachesTheNextHost) {
    Engine3270 e;
    e.Record(kForm);
    QueueKeyStroke(e.te, KEY_ENTER);
    Type(e, "held");
    Sent(e);
    SetConnected(e.te, 1, 0);
    // Equal head and tail mean an empty queue. If the keys or the pending AID outlived the
    // connection, they would be played into the next host's form.
    EXPECT_EQ(e.te->typeAheadHead, e.te->typeAheadTail);
    EXPECT_EQ(e.te->aidPending, 0);
    SetConnected(e.te, 1, 1);
    e.Record(kForm);
    QueueKeyStroke(e.te, KEY_ENTER);
    EXPECT_EQ(Sent(e), Hex("7dc1c7"));  // only the new AID and cursor
}

TEST(Tn3270Keyboard, NumericFieldsTakeDigitsAndSigns) {
    Engine3270 e;
    e.Record("f5c2" "1d50" "13");  // unprotected numeric field at 0
    int beeps = e.host.beeps;
    Type(e, "7-$,");
    EXPECT_EQ(e.host.beeps, beeps);
    Type(e, "A");
    EXPECT_EQ(e.host.beeps, beeps + 1);
    // The refused A leaves its position blank and the cursor where it was, so the A accepted under
    // the override lands in that same fifth place.
    EXPECT_EQ(e.Row(0).substr(1, 5), "7-$, ");
    NumericOverride(e.te) = 1;
    Type(e, "A");
    EXPECT_EQ(e.Row(0).substr(1, 5), "7-$,A");
}

TEST(Tn3270Keyboard, TypingIntoProtectedPositionsBeeps) {
    Engine3270 e;
    e.Record("f5c2" "1d60" "114041" "13");
    int beeps = e.host.beeps;
    Type(e, "a");
    EXPECT_EQ(e.host.beeps, beeps + 1);
    EXPECT_EQ(e.te->PresentationSpace[1], 0);
}

TEST(Tn3270Keyboard, FullFieldSkipsToTheNextUnprotectedField) {
    Engine3270 e;
    // Unprotected 1-3, protected numeric at 4 (auto-skip), unprotected from 11.
    e.Record("f5c2" "1d40" "114044" "1d70" "11404a" "1d40" "114041" "13");
    Type(e, "abc");
    EXPECT_EQ(e.te->CursorAddress, 11);
    Type(e, "d");
    // The buffer holds the terminal's own character codes, not EBCDIC: a d is stored here as 0x83,
    // which in a reply stands for c.
    EXPECT_EQ(e.te->PresentationSpace[11], 0x83);
}

TEST(Tn3270Keyboard, InsertModeShiftsAndRefusesAFullField) {
    Engine3270 e;
    // Inserting needs a null at the end of the field to shift into, and ABC fills all three
    // positions. Deleting the A moves BC to the left and frees the last one, after which the x
    // fits in front.
    e.Record("f5c2" "1d40" "c1c2c3" "114044" "1d60" "114041" "13");  // field 1-3 holding ABC
    QueueKeyStroke(e.te, KEY_INS);
    int beeps = e.host.beeps;
    Type(e, "x");
    EXPECT_EQ(e.host.beeps, beeps + 1);
    EXPECT_EQ(e.Row(0).substr(1, 3), "ABC");
    QueueKeyStroke(e.te, KEY_DEL);  // delete A: "BC" and a null
    Type(e, "x");
    EXPECT_EQ(e.Row(0).substr(1, 3), "xBC");
}

TEST(Tn3270Keyboard, EditingKeysMoveTheCursor) {
    Engine3270 e;
    // Fields: protected 0, unprotected 10, protected 100, unprotected 170.
    e.Record("f5c2" "1d60" "11404a" "1d40" "11c1e4" "1d60" "11c2ea" "1d40" "114045" "13");
    // Sets the cursor directly before each key, so the cases don't depend on each other or on
    // their order.
    auto at = [&](int start, int key) {
        e.te->CursorAddress = start;
        QueueKeyStroke(e.te, key);
        return e.te->CursorAddress;
    };
    EXPECT_EQ(at(5, KEY_TAB), 11);
    EXPECT_EQ(at(11, KEY_TAB), 171);
    EXPECT_EQ(at(171, KEY_TAB), 11);
    EXPECT_EQ(at(50, KEY_BACKTAB), 11);
    // From the first position of a field the key goes on to the previous field, here wrapping
    // round the start of the screen to 171.
    EXPECT_EQ(at(11, KEY_BACKTAB), 171);
    EXPECT_EQ(at(300, KEY_HOME), 11);
    // Movement wraps within the 1920 positions: up from 0 gives 23 * 80 = 1840, and down from 1919
    // gives 1999 - 1920 = 79.
    EXPECT_EQ(at(0, KEY_UP), 1840);
    EXPECT_EQ(at(1919, KEY_DOWN), 79);
    EXPECT_EQ(at(1919, KEY_RIGHT), 0);
    EXPECT_EQ(at(0, KEY_LEFT), 1919);
    EXPECT_EQ(at(20, KEY_NEWLINE), 80);
}

TEST(Tn3270Keyboard, EraseKeys) {
    Engine3270 e;
    e.Record("f5c2" "1dc0" "c1c2c3c4" "114046" "1d60" "11c150" "1d40" "e7e7" "114042" "13");
    // Starting at 2, the A at 1 stays. Erasing counts as a change by the operator, so it sets the
    // modified flag in the attribute at 0.
    QueueKeyStroke(e.te, KEY_ERASE_EOF);  // from 2 to the end of the field
    EXPECT_EQ(e.Row(0).substr(1, 5), "A    ");
    EXPECT_TRUE(e.te->PresentationSpace[0] & FA_MDT);
    e.te->CursorAddress = 2;
    QueueKeyStroke(e.te, KEY_BACKSPACE);  // left
    EXPECT_EQ(e.te->CursorAddress, 1);
    e.te->backspaceErases = 1;
    e.te->CursorAddress = 2;
    QueueKeyStroke(e.te, KEY_BACKSPACE);  // field erase
    EXPECT_EQ(e.Row(0).substr(1, 1), " ");
    EXPECT_EQ(e.te->CursorAddress, 1);
    // Clears the unprotected fields, including the one at 80, resets their modified flags and puts
    // the cursor in the first of them.
    QueueKeyStroke(e.te, KEY_ERASE_INPUT);
    EXPECT_EQ(e.Row(1).substr(1, 2), "  ");
    EXPECT_FALSE(e.te->PresentationSpace[0] & FA_MDT);
    EXPECT_EQ(e.te->CursorAddress, 1);
}

TEST(Tn3270Keyboard, DupAndFieldMark) {
    Engine3270 e;
    e.Record("f5c2" "1d40" "114045" "1d60" "114046" "1d40" "114041" "13");
    QueueKeyStroke(e.te, KEY_DUP);
    EXPECT_EQ(e.te->PresentationSpace[1], DC_DUP);
    // Dup works like a tab after storing its mark: the attributes at 5 and 6 are passed over and
    // the next field starts at 7.
    EXPECT_EQ(e.te->CursorAddress, 7);
    QueueKeyStroke(e.te, KEY_FIELD_MARK);
    EXPECT_EQ(e.te->PresentationSpace[7], DC_FIELD_MARK);
}

TEST(Tn3270Keyboard, KeysWithoutAFunctionDoNothing) {
    Engine3270 e;
    e.Record("f5c2" "1d40" "13");
    int beeps = e.host.beeps;
    QueueKeyStroke(e.te, KEY_REDISPLAY_SCREEN);
    for (int b : {0x18, 0x12, 0x13, 0x11, 0x03}) QueueKeyStroke(e.te, b);
    EXPECT_EQ(e.host.beeps, beeps);
    EXPECT_EQ(e.te->PresentationSpace[1], 0);
    EXPECT_TRUE(e.host.sent.empty());
    // Key codes without a place in the map beep instead of typing their low byte.
    QueueKeyStroke(e.te, KEY_ENTER_REC);  // 1169: low byte 0x91 would type an apostrophe
    QueueKeyStroke(e.te, KEY_F1);
    EXPECT_EQ(e.host.beeps, beeps + 2);
    EXPECT_EQ(e.te->PresentationSpace[1], 0);
}

TEST(Tn3270Keyboard, ReadCommandsAnswerTheScreen) {
    Engine3270 e;
    e.Record("f5c2" "1d60" "c1" "114045" "1dc1" "c2" "114046" "13");
    e.Record("f2");
    std::vector<uint8_t> rb = Sent(e);
    // A field attribute goes out as an order and a value, two bytes for one position, which
    // accounts for the two extra bytes.
    ASSERT_EQ(rb.size(), 3u + 1920u + 2u);  // AID, cursor, every position, one more per field
    // The attribute 0x01 (MDT) goes out as its address code 0xC1.
    EXPECT_EQ(std::vector<uint8_t>(rb.begin(), rb.begin() + 12), Hex("6040c6" "1d60" "c1" "000000" "1dc1" "c2"));
    e.Record("f6");
    EXPECT_EQ(Sent(e), Hex("6040c6" "1140c6" "c2"));
    e.Record("6e");
    EXPECT_EQ(Sent(e), Hex("6040c6" "1140c6" "c2"));
    EXPECT_EQ(e.host.completes, 3);
}

TEST(Tn3270Keyboard, LargeScreensUseBinaryAddressesOnlyAbove4096Positions) {
    Engine3270 e(4);
    e.Record("7ec2" "110ddf" "13");  // 27 x 132, cursor 3551
    QueueKeyStroke(e.te, KEY_ENTER);
    EXPECT_EQ(Sent(e), Hex("7d" "f75f"));  // 3551 = 55 * 64 + 31, 6-bit coded
    BlockTE *te = e.te;
    // Only the size is changed, to 5676 positions, to reach the encoding branch; no field or text
    // of the screen is touched. 5000 is 0x1388, sent as the bytes 13 and 88.
    te->screenSize = 43 * 132;  // larger than any model: binary form
    BeginReply(te);
    EncodeBufferAddress(te, 5000);
    EXPECT_EQ(te->ReplyBuffer[0], 5000 >> 8);
    EXPECT_EQ(te->ReplyBuffer[1], 5000 & 0xFF);
    BeginReply(te);
    // The true size, 27 * 132, is put back before the engine is destroyed.
    te->screenSize = 3564;
}

TEST(Tn3270Keyboard, ReplyTooLargeForTheNetworkIsDroppedWhole) {
    Engine3270 e;
    e.Record(kForm);
    e.te->connected = 0;  // the session cannot take anything
    const uint8_t readBuffer = 0xF2;
    DataFromNetwork(e.te, &readBuffer, 1, 1);
    e.te->connected = 1;
    EXPECT_TRUE(e.host.sent.empty());
    EXPECT_EQ(e.host.completes, 0);
    // The fill pointer is back at the start of the window, so no part of the dropped reply can go
    // out ahead of the next one, as the PA1 key then confirms.
    EXPECT_EQ(e.te->networkFill, e.te->NetworkWindow);
    EXPECT_EQ(e.te->networkFull, 0);
    QueueKeyStroke(e.te, KEY_PA1);
    EXPECT_EQ(Sent(e), Hex("6c"));
}

}  // namespace
