/*
 * Checks the escape coder in its decoding and two encoding modes, and the reading of scrambled
 * macro passwords. The password tests scramble a text with the support helper and unscramble it
 * with the code under test. The key is shared state that stays set between calls, so each test
 * that depends on it sets it first.
 */
#include "base/escape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/macro_password.h"

namespace {

using olvtest::Scramble;

std::string Escape(const std::string &text, int mode) {
    // The room beyond ESCAPE_OUT_SIZE lets an overlong result show up as a wrong length and not as
    // a stack overrun.
    char out[ESCAPE_OUT_SIZE + 512];
    return EscapeText(out, text.c_str(), mode);
}

struct DecodeCase {
    const char *text;
    std::string expect;
};

TEST(EscapeDecode, Table) {
    // Hex 41 and octal 101 are both 65, the letter A. A caret takes the control code of the next
    // letter in either case, so ^M and ^j are 13 and 10.
    const DecodeCase cases[] = {
        {"a\\tb", "a\tb"},
        {"^[x", "\x1bx"},
        {"\\x41\\101", "AA"},
        {"\\q", ""},
        {"^M^j", "\r\n"},
        {"\\\"\\$\\'\\-\\\\\\^", "\"$'-\\^"},
        {"\\B\\e\\F\\n\\R\\T\\v", "\b\x1b\f\n\r\t\v"},
        {"\\x7e\\xg", ""},
        {"\\7x", "\x07x"},
        {"ab^", ""},
        {"ab\\", ""},
        {"a\\0b", "a"},  // a decoded NUL ends the text
        {"plain", "plain"},
    };
    for (const DecodeCase &c : cases) EXPECT_EQ(Escape(c.text, ESCAPE_DECODE), c.expect) << c.text;
}

TEST(EscapeEncode, QuotedAndControls) {
    // Quoted mode writes quotes and dollars as hex, and a carriage return as ^M because 'M' - 64
    // is 13.
    EXPECT_EQ(Escape("\"$\r", ESCAPE_ENCODE_QUOTED), "\\x22\\x24^M");
    EXPECT_EQ(Escape("'\\a", ESCAPE_ENCODE_QUOTED), "\\x27\\\\a");
    EXPECT_EQ(Escape("\"$\r", ESCAPE_ENCODE_CONTROLS), "\"$^M");
}

TEST(EscapeEncode, StopsAfter251Characters) {
    EXPECT_EQ(Escape(std::string(300, 'a'), ESCAPE_ENCODE_CONTROLS), std::string(252, 'a'));
    // An escape that starts at the limit still fits the output size.
    std::string quoted = Escape(std::string(251, 'a') + "\"\"", ESCAPE_ENCODE_QUOTED);
    // The limit is tested before each input character. At 251 characters the first quote may still
    // start and adds four, giving 255; the second is dropped.
    EXPECT_EQ(quoted, std::string(251, 'a') + "\\x22");
    EXPECT_LT(quoted.size(), ESCAPE_OUT_SIZE);
}

TEST(EscapeEncode, EncodedTextDecodesBack) {
    std::string text = "x\x01\"$'\\\xe9\x7f y";
    for (int mode : {ESCAPE_ENCODE_CONTROLS, ESCAPE_ENCODE_QUOTED}) {
        std::string encoded = Escape(text, mode);
        if (mode == ESCAPE_ENCODE_CONTROLS) {
            // Mode 1 leaves quotes and backslashes as they are.
            EXPECT_EQ(encoded, "x^A\"$'\\\xe9\x7f y");
        } else {
            // Just the quoted form can be decoded back, since the other mode leaves a backslash
            // that the decoder would take as an escape.
            EXPECT_EQ(Escape(encoded, ESCAPE_DECODE), text);
        }
    }
}

TEST(EscapeHelpers, StartsWith) {
    EXPECT_EQ(StrStartsWith("abc", "ab"), 1);
    EXPECT_EQ(StrStartsWith("abc", "b"), 0);
    EXPECT_EQ(StrStartsWith("a", "abc"), 0);
    EXPECT_EQ(StrStartsWith("a", ""), 1);
}

TEST(MacroPassword, UnscrambleOfTheStoredForm) {
    ASSERT_TRUE(MacroPasswordSetKey(MACRO_PASSWORD_KEY_DEFAULT));
    for (const char *plain : {"secret", "a", "ab", "abc", "pass word with $ and \" and \\", "p"}) {
        std::string stored = Scramble(plain);
        // The stored form must avoid the characters that quoting and escapes give a meaning to.
        EXPECT_EQ(stored.find_first_of(" \"$'\\^"), std::string::npos) << stored;
        char out[400];
        EXPECT_EQ(MacroPasswordUnscramble(stored.c_str(), out, int(stored.size())), int(strlen(plain)));
        EXPECT_STREQ(out, plain);
    }
}

TEST(MacroPassword, KeyComesFromTheSetting) {
    ASSERT_TRUE(MacroPasswordSetKey(MACRO_PASSWORD_KEY_DEFAULT));
    std::string stored = Scramble("hunter2");
    ASSERT_TRUE(MacroPasswordSetKey("0001020304050607"));
    char out[400];
    // A wrong key is not relied on to report an error; the check is that the text differs.
    MacroPasswordUnscramble(stored.c_str(), out, int(stored.size()));
    EXPECT_STRNE(out, "hunter2");
    EXPECT_FALSE(MacroPasswordSetKey("xyz"));
    EXPECT_FALSE(MacroPasswordSetKey("000102030405060g"));
    // Refused keys come first, then the default returns, so later tests find the key they expect.
    ASSERT_TRUE(MacroPasswordSetKey(MACRO_PASSWORD_KEY_DEFAULT));
    MacroPasswordUnscramble(stored.c_str(), out, int(stored.size()));
    EXPECT_STREQ(out, "hunter2");
}

TEST(MacroPassword, InvalidStoredText) {
    char out[400];
    EXPECT_EQ(MacroPasswordUnscramble("abcde", out, 5), -1);
    // The literal is split because \x would otherwise take the d as another hex digit.
    EXPECT_EQ(MacroPasswordUnscramble("ab\x01" "d", out, 4), -1);
    EXPECT_EQ(MacroPasswordUnscramble("abcd", out, 8), -1);  // longer than the text
    uint8_t bytes[8];
    EXPECT_EQ(Decode6Bit("abc", 3, bytes), -1);
    // Four characters of 6 bits make three bytes. A p in the third place leaves one byte and in
    // the fourth two, while eight full characters give six.
    EXPECT_EQ(Decode6Bit("abpx", 4, bytes), 1);
    EXPECT_EQ(Decode6Bit("abcp", 4, bytes), 2);
    EXPECT_EQ(Decode6Bit("abcdefgh", 8, bytes), 6);
}

}  // namespace
