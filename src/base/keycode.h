// Key codes: the 16-bit key space shared by keymaps, emulators and the 3270
// keyboard, its key names, key-code strings, the printable notation of bytes
// and keys, and the engine's own small printf.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// A key code; -1 and -2 only come back from KeyNameToCode.
using KeyCode = int;

// One element of a key-code string (0-terminated).
using KeyCodeChar = uint16_t;

enum : int {
    KEY_NAME_NONE = -1,      // the name "none"
    KEY_NAME_NO_MATCH = -2,  // a name that matches nothing

    // 0-255: bytes; 1-31 control keys, 32-255 byte keys.
    KEY_BACKSPACE_BYTE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_ESC = 27,

    // 256-274: F1-F19.
    KEY_F1 = 256,
    KEY_F19 = 274,

    // 275-328: editing, cursor and keypad keys and their control variants.
    KEY_PSE = 275,
    KEY_UP = 276,
    KEY_DOWN = 277,
    KEY_RIGHT = 278,
    KEY_LEFT = 279,
    KEY_HOME = 280,
    KEY_KP0 = 281,  // KEY_KP0 + n for kp0-kp9
    KEY_KP9 = 290,
    KEY_KP_MINUS = 291,
    KEY_KP_COMMA = 292,
    KEY_KP_PERIOD = 293,
    KEY_KP_ENTER = 294,
    KEY_PGDN = 295,
    KEY_PGUP = 296,
    KEY_C_HOME = 297,
    KEY_END = 298,
    KEY_C_END = 299,
    KEY_INS = 300,
    KEY_DEL = 301,
    KEY_C_RIGHT = 302,
    KEY_C_LEFT = 303,
    KEY_C_PRINT = 304,
    KEY_S_TAB = 305,
    KEY_C_PGUP = 306,
    KEY_C_PGDN = 307,
    KEY_C_BACKSPACE = 308,
    KEY_C_ENTER = 309,
    KEY_C_ESC = 310,
    KEY_C_KP_MINUS = 311,
    KEY_C_KP_PLUS = 312,
    KEY_C_KP_STAR = 313,
    KEY_KP_STAR = 314,
    KEY_KP_PLUS = 315,
    KEY_KP_SLASH = 316,
    KEY_NUMLOCK = 317,
    KEY_SCRLOCK = 318,
    KEY_BACKSPACE = 319,
    KEY_C_UP = 320,
    KEY_C_DOWN = 321,
    KEY_C_INS = 322,
    KEY_C_DEL = 323,
    KEY_FIVE = 324,
    KEY_C_FIVE = 325,
    KEY_C_TAB = 326,
    KEY_C_KP_SLASH = 327,
    KEY_C_KP_ENTER = 328,

    // Shifted, control, alt and control-shift function keys (code = base - 1 + n).
    KEY_SF1 = 329,
    KEY_SF12 = 340,
    KEY_CF1 = 349,
    KEY_CF12 = 360,
    KEY_AF1 = 369,
    KEY_AF12 = 380,
    KEY_CSF1 = 389,
    KEY_CSF12 = 400,

    // ALT with letters and digits.
    KEY_ALT_A = 409,
    KEY_ALT_Z = 434,
    KEY_ALT_1 = 435,
    KEY_ALT_9 = 443,
    KEY_ALT_0 = 444,
    KEY_ALT_MINUS = 445,
    KEY_ALT_EQUAL = 446,

    // The six control keys.
    KEY_LTCTRL = 447,
    KEY_RTCTRL = 448,
    KEY_ALTCTRL = 449,
    KEY_ARTCTRL = 450,
    KEY_SLTCTRL = 451,
    KEY_SRTCTRL = 452,

    // 455-486: local functions (handled by the terminal, never sent).
    KEY_LOCAL_FIRST = 455,
    KEY_ABORT = 455,
    KEY_MENU = 456,
    KEY_HELP = 457,
    KEY_GOLD = 458,
    KEY_SHELL = 459,
    KEY_CAPTURE = 460,
    KEY_PRINT = 461,
    KEY_COMPOSE = 462,
    KEY_NEXTSESS = 463,
    KEY_SCRLEFT = 464,
    KEY_SCRRIGHT = 465,
    KEY_SCANMODE = 466,
    KEY_BREAK = 467,
    KEY_ECMD = 468,
    KEY_SCRLINEUP = 469,
    KEY_SCRLINEDN = 470,
    KEY_SCRPAGEUP = 471,
    KEY_SCRPAGEDN = 472,
    KEY_KVRESET = 473,
    KEY_META = 474,
    KEY_LOGIN = 475,
    KEY_LOGOUT = 476,
    KEY_NEWSESS = 477,
    KEY_GOTOSESS = 478,
    KEY_DISCSESS = 479,
    KEY_SETUP = 480,
    KEY_EXIT = 481,
    KEY_HOTKEY = 482,
    KEY_COMMAND = 483,
    KEY_PREVSESS = 484,
    KEY_COPY = 485,
    KEY_PASTE = 486,
    KEY_LOCAL_LAST = 486,

    // 512-1119: character keys, character code + 512.
    KEY_CHAR_BASE = 512,
    KEY_CHAR_LAST = 1119,

    // 1120-1146: 3270/5250 program function and attention keys.
    KEY_PF1 = 1120,  // KEY_PF1 - 1 + n for pf1-pf24
    KEY_PF24 = 1143,
    KEY_PA1 = 1144,
    KEY_PA2 = 1145,
    KEY_PA3 = 1146,

    // 1147-1202: host keys.
    KEY_BACKTAB = 1147,
    KEY_CLEAR = 1148,
    KEY_ERASE_INPUT = 1149,
    KEY_ERASE_EOF = 1150,
    KEY_ATTN = 1151,
    KEY_REDISPLAY_SCREEN = 1152,
    KEY_NEWLINE = 1153,
    KEY_TSTREQ = 1156,
    KEY_SYSREQ = 1157,
    KEY_CURSEL = 1158,
    KEY_FIELD_PLUS = 1159,
    KEY_FIELD_MINUS = 1160,
    KEY_FIELD_EXIT = 1161,
    KEY_FIELD_MARK = 1162,
    KEY_DUP = 1163,
    KEY_MASTER_RESET = 1164,
    KEY_CENT_SIGN = 1165,
    KEY_ERASE = 1166,
    KEY_ERASE_FIELD = 1167,
    KEY_ENTER_REC = 1169,
    KEY_AUTO = 1170,
    KEY_EDGE_TRIGGER = 1171,
    KEY_ROLL_UP = 1172,
    KEY_ROLL_DOWN = 1173,
    KEY_RESET = 1174,
    KEY_ERROR_RESET = 1175,
    KEY_RECORD_BACKSPACE = 1176,
    KEY_LAST_FIELD_POSITION = 1177,
    KEY_AID_PRINT = 1178,
    KEY_AND_MENU = 1179,
    KEY_AND_BACK = 1180,
    KEY_AND_OVERVIEW = 1181,
    KEY_AND_SEARCH = 1182,
    KEY_AND_RESERVED1 = 1183,  // andreserved1-andreserved20: 1183-1202
    KEY_AND_RESERVED20 = 1202,
    KEY_HOST_FIRST = 1147,
    KEY_HOST_LAST = 1202,

    // 1203-1207: F20-F24.
    KEY_F20 = 1203,
    KEY_F24 = 1207,
    KEY_CODE_LAST = 1207,
};

// Engine character codes (512 + byte for characters; cells hold codes below
// ENGINE_CODE_LIMIT).
enum : int {
    ENGINE_CHAR_SPACE = 544,
    ENGINE_CHAR_UNKNOWN = 575,  // the "?" shown for anything unmappable
    ENGINE_CODE_LIMIT = 1280,
};

// Browser key convention: the browser sends a function or editing key as
// this private-use code point plus its KeyCode.
enum : int { BROWSER_KEY_BASE = 0xE000 };

struct KeyNameEntry {
    const char *name;   // lower case; null ends the table
    uint16_t code;
    uint16_t ctrlCode;  // code of "c-" + name, 0 when there is none
};

// 167 rows and a terminating row whose name is null.
extern const KeyNameEntry KeyNameTable[];
constexpr int KEY_NAME_TABLE_ROWS = 167;

// One key-code string per KeyCode below 1120 (null: no binding).
constexpr int KEY_BINDING_COUNT = 1120;
using KeyBindingTable = KeyCodeChar *[KEY_BINDING_COUNT];

inline bool IsControlKey(int code) { return code >= 1 && code <= 31; }
inline bool IsByteKey(int code) { return code >= 32 && code <= 255; }
inline bool IsCharKey(int code) { return code >= KEY_CHAR_BASE && code <= KEY_CHAR_LAST; }
inline bool IsLocalFunctionKey(int code) { return code >= KEY_LOCAL_FIRST && code <= KEY_LOCAL_LAST; }

// Name to code; -1 for "none", -2 for no match (0 for an unknown "f" name).
KeyCode KeyNameToCode(const char *name);

// Upper-case name in a static buffer that the next call replaces.
const char *KeyCodeToName(KeyCode code);

// Text to a 0-terminated key-code string: at most capacity - 1 codes are
// stored. Returns the number of codes, or -1 (codes empty) when an item
// gives the code 0, which would cut the string.
int KeyStringFromText(KeyCodeChar *codes, size_t capacity, const char *text);

// Key-code string to its text form in text[size]; returns the length, or -1
// (text empty) when it does not fit.
int KeyStringToText(const KeyCodeChar *codes, char *text, size_t size);

// With length > 1 parses text into codes (capacity length); otherwise writes
// the text form of codes into text[text_size]. Results as above.
int ConvertKeyString(KeyCodeChar *codes, char *text, int length, size_t text_size);

int KeyStringLength(const KeyCodeChar *codes);

// table: a character-to-host-byte table (608 bytes for codes 512-1119) or null.
// 1 for a character key with a table, 2 for a byte key, else 0.
int KeyCodeToHostByte(KeyCode code, uint8_t *out, const uint8_t *table);

// Results of GetKeyBinding.
enum : int {
    KEY_BINDING_NOT_BINDABLE = 1,
    KEY_BINDING_NONE = 2,
    KEY_BINDING_LOCAL = 4,
    KEY_BINDING_SEND = 8,
    KEY_BINDING_TOO_LONG = 16,
};
int GetKeyBinding(KeyCodeChar *const *table, KeyCode code, KeyCodeChar *out, int size);

// Notation styles of CharNotation.
enum : int {
    CHAR_NOTATION_HEX = 2,      // "%02x "
    CHAR_NOTATION_MNEMONIC = 3, // "<CR>", "+<CR>"
    CHAR_NOTATION_CARET = 4,    // "^M"
    CHAR_NOTATION_KEY = 5,      // KeyCodeToName
};
// Text in a static buffer that the next call replaces.
const char *CharNotation(int value, int style);

// The engine's printf (with "%k" key notations) into buffer[size]; the result
// is the number of characters written, the terminator not counted.
int EngineFormat(char *buffer, size_t size, const char *format, va_list args);
int EngineVSprintf(char *buffer, size_t size, const char *format, va_list args);
int EngineSprintf(char *buffer, size_t size, const char *format, ...);

// Text of a 32-bit value in base 8, 10 or 16 into out[size]; returns the length.
int FormatNumber(int32_t value, char *out, size_t size, int base, bool is_signed);

// Copies the template into out[size], replacing each "#" run with the
// zero-padded counter (a single "#" uses width); returns the counter after
// the last use.
int ExpandNumberTemplate(const char *tmpl, char *out, size_t size, int width, int counter);

// printf into a new heap buffer (free() it); length, -1 on a format error;
// out stays null for an empty result.
int AllocPrintf(char **out, const char *format, ...) __attribute__((format(printf, 2, 3)));
int AllocVPrintf(char **out, const char *format, va_list args);

int ParseSignedDecimal(const char *text);
bool IsDigit(int c);
int HexDigitValue(int c);
int ToUpper(int c);
