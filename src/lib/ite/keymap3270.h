// 3270 keyboard-map description, its parser, the keymap trie and the
// keyboard function table whose rows the trie leads to.
#pragma once
#include <cstdint>

#include "lib/ite/blockte.h"

struct KeymapNode {
    uint8_t byte;        // 255 matches any byte
    int functionRow;     // -1 none, -2 has children, else a function-table row
    KeymapNode *next;    // sibling
    KeymapNode *child;   // first child
};

// What a keyboard-table entry does.
enum KeyFunction3270 : int {
    KF_NONE = 0,
    KF_RESET = 2,
    KF_MAKE_SHIFT = 5,
    KF_BREAK_SHIFT = 6,
    KF_MAKE_ALT = 7,
    KF_BREAK_ALT = 8,
    KF_MAKE_CTRL = 9,
    KF_CAPS_LOCK = 10,
    KF_MONOCASE = 11,
    KF_DVCNL = 12,
    KF_DATA = 13,
    KF_SPACE = 16,
    KF_DP = 17,
    KF_FM = 18,
    KF_AID = 19,
    KF_ATTN = 20,
    KF_TEST = 22,
    KF_EINP = 23,
    KF_EEOF = 24,
    KF_DELETE = 25,
    KF_INSRT = 26,
    KF_TAB = 27,
    KF_BTAB = 28,
    KF_NL = 29,
    KF_HOME = 30,
    KF_UP = 31,
    KF_DOWN = 32,
    KF_RIGHT = 33,
    KF_LEFT = 34,
    KF_LEFT2 = 35,
    KF_RIGHT2 = 36,
    KF_FERASE = 46,
};

enum : int {
    KEY_FUNCTION_ROWS = 325,
    KEYBOARD_POSITIONS = 218,
    KEYMAP_RING_SIZE = 200,
    KEYMAP_STRING_MAX = 500,
    KEYMAP_ROW_FERASE = 195,
    KEYMAP_ROW_SPACE = 170,
};

struct KeyFunctionRow {
    uint8_t keyPosition;
    uint8_t shiftState;
    int function;
    const char *name;    // null for rows without a name
};

struct KeyboardEntry3270 {
    int function;
    uint8_t value;
};

// Rows 0-127 ASCII, 128-195 the named rows, 196-322 Latin-1 0x81-0xFF.
const KeyFunctionRow *KeyFunctionTable();
// Entry of a key position and shift state (bit 0x04 alternate, 0x03
// shifted); null for a position beyond the table.
const KeyboardEntry3270 *KeyboardTableEntry(int keyPosition, int shiftState);

// Parser tokens.
enum : int {
    KT_PLAIN = 400,
    KT_ESCAPE = 401,
    KT_CONTROL = 402,
    KT_END = 403,
    KT_OTHER = 404,
};

struct KeymapToken {
    int kind;
    int character;
};

typedef int (*KeymapLookup)(const char *name);

struct KeymapParser {
    const char *const *pieces;
    int pieceCount;
    int piece;
    int position;
    KeymapToken ring[KEYMAP_RING_SIZE];
    int ringRead, ringWrite;
    int ringFull;
    int fromRing;
    KeymapLookup lookup;
    KeymapNode *root;    // first-level node list of the trie being built
    char string[KEYMAP_STRING_MAX + 1];
    int stringLength;
    char name[KEYMAP_STRING_MAX + 1];
    int nameLength;
};

void KeymapParserInit(KeymapParser *parser, const char *const *pieces, int count, KeymapLookup lookup);
KeymapToken KeymapNextToken(KeymapParser *parser);
void KeymapPushToken(KeymapParser *parser, KeymapToken token);
// 1 when the whole description parsed; what was built stays in root.
int KeymapParse(KeymapParser *parser);
int KeymapFunctionIndex(const char *name);
// Adds one byte sequence for a row; 0 when it conflicts.
int KeymapAddSequence(KeymapNode **root, const uint8_t *bytes, int count, int row);
KeymapNode *BuildDefaultKeymap(BlockTE *lpte, KeymapLookup lookup);
void FreeKeymapNodes(KeymapNode *list);

void BuildKeymap(BlockTE *lpte);
void FreeKeymap(BlockTE *lpte);
