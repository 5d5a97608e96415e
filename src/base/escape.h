// Escape notation of text in macro files and login dialog scripts, and the
// unscrambling of a password stored in a dialog script.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int {
    ESCAPE_DECODE = 0,
    ESCAPE_ENCODE_CONTROLS = 1,  // control characters as "^X"
    ESCAPE_ENCODE_QUOTED = 2,    // also '"', '$', '\'' and '\\'
};

// Room the encoding modes may need in out (they stop after 251 characters,
// and one escape adds at most four).
constexpr size_t ESCAPE_OUT_SIZE = 256;

// Mode 0 decodes text into out (never longer than text; a bad escape gives
// an empty result); modes 1 and 2 encode into out[ESCAPE_OUT_SIZE]. Returns out.
char *EscapeText(char *out, const char *text, int mode);

// Mode-0 decoder over a shared read cursor: the next decoded character, or
// -1 on a bad escape; ParseEscapedString decodes the rest of text into out
// and returns its length or -1.
int ParseEscapeChar(const char **cursor);
int ParseEscapedString(char *out, const char *text);

// 1 when text starts with prefix.
int StrStartsWith(const char *text, const char *prefix);

// Settings name and default of the 8-byte password key (16 hexadecimal digits).
#define MACRO_PASSWORD_KEY_SETTING "macroPasswordKey"
#define MACRO_PASSWORD_KEY_DEFAULT "5a3c96e1f0278b4d"

// Sets the key from its text form; false (key unchanged) unless it is 16
// hexadecimal digits.
bool MacroPasswordSetKey(const char *hex);

// Plain password of a stored one into out (at least 388 bytes); its length,
// or -1 when the stored text is not valid.
int MacroPasswordUnscramble(const char *stored, char *out, int length);
// Its steps. direction 0 turns the stand-in letters back into characters,
// 1 the other way.
void MacroPasswordSubstitute(char *text, int length, int direction);
int Decode6Bit(const char *text, int length, uint8_t *out);
void MacroPasswordXor(uint8_t *data, int length);
