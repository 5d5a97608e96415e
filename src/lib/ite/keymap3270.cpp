/*
 * Builds two things for keyboard handling: tables that tie character codes and named functions to
 * key positions and shift states, and a tree of byte sequences, parsed from a textual description,
 * that leads to rows of those tables. The tables are built once, on first use, and are read-only
 * afterwards. BuildKeymap parses the built-in text when the BlockTE has no tree yet; the parser
 * reads tokens with pushback and adds each sequence to the tree under the row its name resolves
 * to. The BlockTE holds the tree until FreeKeymap releases it.
 */
#include "lib/ite/keymap3270.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/trace.h"
#include "lib/ite/tn3270_tables.h"

namespace {

struct Named {
    const char *name;
    int function;
    // The AID byte for KF_AID, such as 0x7D for ENTER; 0 for the other functions in the list.
    uint8_t value;
};

// Rows 128-195 in order.
const Named kNamedRows[68] = {
    {"DELETE", KF_DELETE, 0},     {"FM", KF_FM, 0},           {"MAKE_CTRL", KF_MAKE_CTRL, 0},
    {"RIGHT", KF_RIGHT, 0},       {"CLEAR", KF_AID, 0x6D},    {"TAB", KF_TAB, 0},
    {"TEST", KF_TEST, 0},         {"PFK20", KF_AID, 0xC8},    {"PFK21", KF_AID, 0xC9},
    {"PFK22", KF_AID, 0x4A},      {"INSRT", KF_INSRT, 0},     {"PFK23", KF_AID, 0x4B},
    {"PFK24", KF_AID, 0x4C},      {"NL", KF_NL, 0},           {"LEFT", KF_LEFT, 0},
    {"BTAB", KF_BTAB, 0},         {"BREAK_ALT", KF_BREAK_ALT, 0}, {"BREAK_ALT", KF_BREAK_ALT, 0},
    {"BREAK_ALT", KF_BREAK_ALT, 0}, {"PA1", KF_AID, 0x6C},    {"LEFT2", KF_LEFT2, 0},
    {"PA2", KF_AID, 0x6E},        {"PA3", KF_AID, 0x6B},      {"PFK10", KF_AID, 0x7A},
    {"PFK11", KF_AID, 0x7B},      {"PFK12", KF_AID, 0x7C},    {"MAKE_SHIFT", KF_MAKE_SHIFT, 0},
    {"MAKE_SHIFT", KF_MAKE_SHIFT, 0}, {"MAKE_SHIFT", KF_MAKE_SHIFT, 0}, {"PFK13", KF_AID, 0xC1},
    {"PFK14", KF_AID, 0xC2},      {"PFK15", KF_AID, 0xC3},    {"PFK16", KF_AID, 0xC4},
    {"PFK17", KF_AID, 0xC5},      {"EINP", KF_EINP, 0},       {"PFK18", KF_AID, 0xC6},
    {"PFK19", KF_AID, 0xC7},      {"EEOF", KF_EEOF, 0},       {"DOWN", KF_DOWN, 0},
    {"PFK1", KF_AID, 0xF1},       {"PFK2", KF_AID, 0xF2},     {"RIGHT2", KF_RIGHT2, 0},
    {"SPACE", KF_SPACE, 0},       {"PFK3", KF_AID, 0xF3},     {"PFK4", KF_AID, 0xF4},
    {"DVCNL", KF_DVCNL, 0},       {"PFK5", KF_AID, 0xF5},     {"PFK6", KF_AID, 0xF6},
    {"PFK7", KF_AID, 0xF7},       {"UP", KF_UP, 0},           {"PFK8", KF_AID, 0xF8},
    {"DP", KF_DP, 0},             {"PFK9", KF_AID, 0xF9},     {"MAKE_ALT", KF_MAKE_ALT, 0},
    {"MAKE_ALT", KF_MAKE_ALT, 0}, {"MAKE_ALT", KF_MAKE_ALT, 0}, {"CAPS_LOCK", KF_CAPS_LOCK, 0},
    {"ENTER", KF_AID, 0x7D},      {"HOME", KF_HOME, 0},       {"ATTN", KF_ATTN, 0},
    {"TREQ", KF_AID, 0xF0},       {"RESET", KF_RESET, 0},     {"MONOCASE", KF_MONOCASE, 0},
    {"NULL", KF_NONE, 0},         {"BREAK_SHIFT", KF_BREAK_SHIFT, 0}, {"BREAK_SHIFT", KF_BREAK_SHIFT, 0},
    {"BREAK_SHIFT", KF_BREAK_SHIFT, 0}, {"FERASE", KF_FERASE, 0},
};

// Key positions that other parts of the system know by number.
struct Fixed {
    const char *name;
    uint8_t position, shift;
};
// These slots are reserved before allocation starts, so no allocated entry can land on them. Each
// name must also occur in kNamedRows, since that is where the function comes from. Shift 4 selects
// state 2.
const Fixed kFixed[] = {
    {"CLEAR", 6, 0}, {"ENTER", 121, 0}, {"RESET", 17, 0}, {"SPACE", 132, 0}, {"TREQ", 5, 4}, {"PFK1", 7, 0},
    {"NULL", 63, 1},
};

// Display code typed by a Latin-1 byte 0x80-0xFF; -1: no function.
int LatinTarget(int byte) {
    // A negative result is a character still to be looked up with DisplayCodeOf, a positive one is
    // the display code itself. So 0x93 gives -34, the code of the double quote, while 0x96 gives
    // display code 0x79 directly.
    switch (byte) {
    case 0x82: return -',';
    case 0x84: case 0x93: case 0x94: return -'"';
    case 0x88: return -'^';
    case 0x91: case 0x92: return -'\'';
    case 0x95: return -0xB7;
    case 0x96: return 0x79;
    case 0xAD: return 0x31;
    case 0x98: return -'~';
    case 0xA1: return 0x63;
    case 0xAB: return 0x55;
    case 0xBC: return 0x70;
    case 0xBE: return 0x72;
    default: return -byte;
    }
}

// Lowest display code that shows c, -1 when none.
int DisplayCodeOf(int c) {
    for (int d = 1; d < 0xC0; d++)
        if (d != DC_SPACE && DisplayToAscii(uint8_t(d)) == c) return d;
    return -1;
}

// Rows 0-127 are indexed by ASCII code, 128-195 by named function and 196-322 by Latin-1 bytes
// 0x81-0xFF. The second index of keyboard and used is a state from 0 to 3, not the raw shift
// value.
struct Tables {
    KeyFunctionRow rows[KEY_FUNCTION_ROWS];
    KeyboardEntry3270 keyboard[KEYBOARD_POSITIONS][4];
    bool used[KEYBOARD_POSITIONS][4];
    int nextPos = 0, nextState = 0;

    void Take(int pos, int state, KeyboardEntry3270 e, KeyFunctionRow *row) {
        keyboard[pos][state] = e;
        used[pos][state] = true;
        row->keyPosition = uint8_t(pos);
        // States 0 to 3 are stored as shift values 0, 1, 4 and 5; KeyboardTableEntry folds them
        // back to the same states.
        row->shiftState = uint8_t(state == 2 ? 4 : state == 3 ? 5 : state);
        row->function = e.function;
    }

    void Allocate(KeyboardEntry3270 e, KeyFunctionRow *row) {
        // The cursor stays on the slot just taken; the next call finds it used and steps on,
        // through four states per position. It never moves back, so the order of the calls decides
        // which key each function gets. When no slot is left, the row stays unchanged.
        while (nextPos < KEYBOARD_POSITIONS) {
            if (!used[nextPos][nextState]) {
                Take(nextPos, nextState, e, row);
                return;
            }
            if (++nextState == 4) {
                nextState = 0;
                nextPos++;
            }
        }
    }

    Tables() {
        memset(rows, 0, sizeof rows);
        memset(keyboard, 0, sizeof keyboard);
        memset(used, 0, sizeof used);
        // Letters pair on one key: normal lower case, shifted upper case.
        for (int i = 0; i < 26; i++) {
            // For 'c', i is 2: position 30 gets display code 0x82 unshifted and 0xA2 shifted.
            Take(28 + i, 0, {KF_DATA, uint8_t(0x80 + i)}, &rows['a' + i]);
            Take(28 + i, 1, {KF_DATA, uint8_t(0xA0 + i)}, &rows['A' + i]);
        }
        // Reserve the known positions before anything is allocated.
        for (const Fixed &f : kFixed) used[f.position][(f.shift & 4) ? 2 : (f.shift & 3)] = true;
        // Reserved by hand because the ENTER row points to position 121; no row leads to this
        // slot.
        used[88][0] = true;
        keyboard[88][0] = {KF_AID, 0x7D};  // the second ENTER key
        KeyboardEntry3270 none{KF_NONE, 0};
        KeyFunctionRow empty{};
        // This takes the first free slot, position 0 state 0, for "no function". DELETE then gets
        // position 0 state 1, FM state 2, MAKE_CTRL state 3, and RIGHT starts position 1.
        Allocate(none, &empty);
        // Rows not yet set all point at that one slot. Later steps overwrite those that get a
        // function; a code without a display code keeps it.
        for (int r = 0; r < KEY_FUNCTION_ROWS; r++)
            if (!rows[r].function && !rows[r].keyPosition) rows[r] = empty;
        for (int i = 0; i < 68; i++) {
            const Named &n = kNamedRows[i];
            KeyFunctionRow *row = &rows[128 + i];
            row->name = n.name;
            // Repeated names share the first one's entry.
            bool shared = false;
            // The copy carries position and shift along, so the three BREAK_ALT rows lead to one
            // slot instead of using up three.
            for (int j = 0; j < i; j++) {
                if (!strcmp(kNamedRows[j].name, n.name)) {
                    *row = rows[128 + j];
                    shared = true;
                    break;
                }
            }
            if (shared) continue;
            bool fixed = false;
            for (const Fixed &f : kFixed) {
                if (!strcmp(f.name, n.name)) {
                    int state = (f.shift & 4) ? 2 : (f.shift & 3);
                    Take(f.position, state, {n.function, n.value}, row);
                    row->name = n.name;
                    fixed = true;
                }
            }
            if (!fixed) {
                Allocate({n.function, n.value}, row);
                row->name = n.name;
            }
        }
        for (int i = 0; i < 68; i++) {
            // Control codes 28 and 30 act as DP and FM. The copy must wait until the loop above
            // has given those functions their slots.
            if (!strcmp(kNamedRows[i].name, "DP")) rows[28] = rows[128 + i];
            if (!strcmp(kNamedRows[i].name, "FM")) rows[30] = rows[128 + i];
        }
        // Without a name these copies are skipped by KeymapFunctionIndex, which would otherwise
        // find them before the real rows.
        rows[28].name = nullptr;
        rows[30].name = nullptr;
        // Starting at 33 leaves row 32 on the "no function" slot; the space key is reached through
        // the named SPACE row.
        for (int c = 33; c < 127; c++) {
            if (isalpha(c)) continue;
            int d = DisplayCodeOf(c);
            if (d > 0) Allocate({KF_DATA, uint8_t(d)}, &rows[c]);
        }
        // Byte 0x80 is left out because its index would be 195, the FERASE row.
        for (int b = 0x81; b <= 0xFF; b++) {
            int target = LatinTarget(b);
            int d = target >= 0 ? target : DisplayCodeOf(-target);
            if (d > 0) Allocate({KF_DATA, uint8_t(d)}, &rows[195 + b - 0x80]);
        }
    }
};

const Tables &Get() {
    // The local static is constructed on the first call, so no other static initializer can see
    // the tables unbuilt.
    static const Tables tables;
    return tables;
}

// The built-in "generic" description.
const char *const kGeneric[] = {
    "generic { clear = '^z'; flinp = '^x'; enter = '^m'; delete = '^d' | '^?';",
    "       synch = '^r'; reshow = '^v'; eeof = '^e'; tab = '^i';",
    "       btab = '^b'; nl = '^n'; left = '^h'; right = '^l';",
    "       up = '^k'; down = '^j'; einp = '^w'; reset = '^t';",
    "       xoff = '^s'; xon = '^q'; escape = '^c'; ferase = '^u';",
    "\t\t fm = '^y';",
    "       insrt = '\\E ';",
    "       pa1 = '^p1'; pa2 = '^p2'; pa3 = '^p3';",
    "       pfk1 = '\\E1'; pfk2 = '\\E2'; pfk3 = '\\E3'; pfk4 = '\\E4';",
    "       pfk5 = '\\E5'; pfk6 = '\\E6'; pfk7 = '\\E7'; pfk8 = '\\E8';",
    "       pfk9 = '\\E9'; pfk10 = '\\E0'; pfk11 = '\\E-'; pfk12 = '\\E=';",
    "       pfk13 = '\\E!'; pfk14 = '\\E@'; pfk15 = '\\E#'; pfk16 = '\\E$';",
    "       pfk17 = '\\E%'; pfk18 = '\\E\\^'; pfk19 = '\\E&'; pfk20 = '\\E*';",
    "       pfk21 = '\\E('; pfk22 = '\\E)'; pfk23 = '\\E_'; pfk24 = '\\E+';",
    "}",
};

int RawChar(KeymapParser *p) {
    // The pieces read as one continuous text with nothing inserted between them, and empty pieces
    // are passed over. Once at the end, further calls keep returning -1.
    while (p->piece < p->pieceCount) {
        const char *text = p->pieces[p->piece];
        if (text[p->position]) return uint8_t(text[p->position++]);
        p->piece++;
        p->position = 0;
    }
    return -1;
}

bool Printable(int c) { return c >= 0x20 && c < 0x7F; }
bool IsBlank(const KeymapToken &t) { return t.kind == KT_PLAIN && isspace(t.character); }
bool IsPlain(const KeymapToken &t, int c) { return t.kind == KT_PLAIN && t.character == c; }
bool NameChar(const KeymapToken &t) {
    return t.kind == KT_PLAIN && (isalnum(t.character) || t.character == '-' || t.character == '.' || t.character == '_');
}

// Next token outside strings: blanks and comments skipped.
KeymapToken Significant(KeymapParser *p) {
    for (;;) {
        KeymapToken t = KeymapNextToken(p);
        if (IsBlank(t)) continue;
        if (IsPlain(t, '#')) {
            // A comment ends only at a newline character; the end of a piece does not stop it.
            do t = KeymapNextToken(p);
            while (t.kind != KT_END && !IsPlain(t, '\n'));
            continue;
        }
        return t;
    }
}

// A name starting with t; false when t cannot start one.
bool ReadName(KeymapParser *p, KeymapToken t) {
    if (!NameChar(t)) return false;
    p->nameLength = 0;
    while (NameChar(t)) {
        // Characters beyond the limit are consumed but dropped, so an overlong name is cut short
        // rather than refused.
        if (p->nameLength < KEYMAP_STRING_MAX) p->name[p->nameLength++] = char(t.character);
        t = KeymapNextToken(p);
    }
    p->name[p->nameLength] = 0;
    KeymapPushToken(p, t);
    return true;
}

// One quoted string (the opening quote already read) appended to string.
bool ReadString(KeymapParser *p) {
    for (;;) {
        // Strings read raw tokens, since blanks and '#' count here: '\E ' is ESC and a space,
        // '\E#' is ESC and '#'.
        KeymapToken t = KeymapNextToken(p);
        if (t.kind == KT_END) return false;
        if (IsPlain(t, '\'')) return true;
        if (t.kind == KT_PLAIN && !Printable(t.character) && !isspace(t.character)) return false;
        // An escaped quote or caret arrives as KT_OTHER, so \' adds a quote instead of ending the
        // string.
        if (t.kind == KT_OTHER && !Printable(t.character)) return false;
        if (t.kind == KT_PLAIN && !Printable(t.character)) return false;
        if (p->stringLength >= KEYMAP_STRING_MAX) return false;
        p->string[p->stringLength++] = char(t.character);
    }
}

// sequence: one or more adjacent strings; false on an error.
bool ReadSequence(KeymapParser *p) {
    p->stringLength = 0;
    KeymapToken t = Significant(p);
    if (!IsPlain(t, '\'')) return false;
    do {
        if (!ReadString(p)) return false;
        t = Significant(p);
    } while (IsPlain(t, '\''));
    KeymapPushToken(p, t);
    if (p->stringLength == 0) return false;
    int first = uint8_t(p->string[0]);
    return !(Printable(first));  // a printable first byte (space too) is refused
}

// entry: name '=' sequence { '|' sequence } ';'
enum EntryResult { ENTRY_OK, ENTRY_NONE, ENTRY_ERROR };

EntryResult ReadEntry(KeymapParser *p) {
    KeymapToken t = Significant(p);
    if (!ReadName(p, t)) {
        // The token goes back so that KeymapParse can check whether it is the closing brace.
        KeymapPushToken(p, t);
        return ENTRY_NONE;
    }
    char name[KEYMAP_STRING_MAX + 1];
    memcpy(name, p->name, size_t(p->nameLength) + 1);
    if (!IsPlain(Significant(p), '=')) return ENTRY_ERROR;
    // An unknown name gives -1 and does not stop the parse: its sequences enter the tree unbound.
    int row = p->lookup ? p->lookup(name) : -1;
    for (;;) {
        if (!ReadSequence(p)) return ENTRY_ERROR;
        if (!KeymapAddSequence(&p->root, reinterpret_cast<const uint8_t *>(p->string), p->stringLength, row))
            return ENTRY_ERROR;
        t = Significant(p);
        if (IsPlain(t, ';')) return ENTRY_OK;
        if (!IsPlain(t, '|')) return ENTRY_ERROR;
    }
}

KeymapNode *NewNode(uint8_t byte) {
    auto *n = static_cast<KeymapNode *>(calloc(1, sizeof(KeymapNode)));
    if (n) {
        n->byte = byte;
        // functionRow is -1 for an unbound node, -2 for one that is the prefix of longer
        // sequences, and otherwise the bound row.
        n->functionRow = -1;
    }
    return n;
}

}  // namespace

const KeyFunctionRow *KeyFunctionTable() { return Get().rows; }

const KeyboardEntry3270 *KeyboardTableEntry(int keyPosition, int shiftState) {
    if (keyPosition < 0 || keyPosition >= KEYBOARD_POSITIONS) return nullptr;
    // Bit 0x04 adds 2 and either of the low bits adds 1, so shift values 1, 2 and 3 all select
    // state 1, and 5 selects state 3.
    int state = ((shiftState & 0x04) ? 2 : 0) + ((shiftState & 0x03) ? 1 : 0);
    return &Get().keyboard[keyPosition][state];
}

void KeymapParserInit(KeymapParser *parser, const char *const *pieces, int count, KeymapLookup lookup) {
    memset(parser, 0, sizeof *parser);
    // Only the pointer is kept, so the text must outlive the parser. The zeroed fields mean an
    // empty ring and an empty tree.
    parser->pieces = pieces;
    parser->pieceCount = count;
    parser->lookup = lookup;
}

void KeymapPushToken(KeymapParser *p, KeymapToken token) {
    if (p->ringFull) return;
    // The ring is first in, first out: a token pushed while others wait comes back after them.
    // ringFull is needed because equal indices mean both full and empty.
    p->ring[p->ringWrite] = token;
    p->ringWrite = (p->ringWrite + 1) % KEYMAP_RING_SIZE;
    if (p->ringWrite == p->ringRead) p->ringFull = 1;
    p->fromRing = 1;
}

KeymapToken KeymapNextToken(KeymapParser *p) {
    if (p->fromRing) {
        KeymapToken t = p->ring[p->ringRead];
        p->ringRead = (p->ringRead + 1) % KEYMAP_RING_SIZE;
        p->ringFull = 0;
        if (p->ringRead == p->ringWrite) p->fromRing = 0;
        return t;
    }
    int c = RawChar(p);
    if (c < 0) return {KT_END, 0};
    if (c == '\\') {
        int n = RawChar(p);
        switch (n) {
        case 'E': case 'e': return {KT_ESCAPE, 0x1B};
        case 'n': return {KT_ESCAPE, 0x0A};
        case 'r': return {KT_ESCAPE, 0x0D};
        case 't': return {KT_ESCAPE, 0x09};
        // Any other escaped character stands for itself, without its special meaning.
        default: return {KT_OTHER, n < 0 ? 0 : n};
        }
    }
    if (c == '^') {
        int n = RawChar(p);
        // Tested before the mask, which would turn '?' into 0x1F instead of DEL. For the rest,
        // '^z' is 0x7A & 0x1F = 0x1A.
        if (n == '?') return {KT_CONTROL, 0x7F};
        if (n >= 0 && Printable(n)) return {KT_CONTROL, n & 0x1F};
        return {KT_OTHER, n < 0 ? 0 : n};
    }
    if (Printable(c) || isspace(c)) return {KT_PLAIN, c};
    return {KT_OTHER, c};
}

int KeymapAddSequence(KeymapNode **root, const uint8_t *bytes, int count, int row) {
    if (count <= 0) return 0;
    KeymapNode **level = root;
    KeymapNode *node = nullptr;
    for (int i = 0; i < count; i++) {
        if (node) {
            if (node->functionRow >= 0) return 0;  // a bound sequence cannot be extended
            // After '^p1', the node for 0x10 is marked -2; '^p2' then adds a second child beneath
            // it.
            if (node->functionRow == -1) node->functionRow = -2;
            level = &node->child;
        }
        KeymapNode *found = nullptr;
        for (KeymapNode *n = *level; n; n = n->next)
            if (n->byte == bytes[i]) found = n;
        if (!found) {
            found = NewNode(bytes[i]);
            if (!found) return 0;
            found->next = *level;
            *level = found;
        }
        node = found;
    }
    // A sequence can't end on a prefix of a longer one, nor move to another row. Binding it again
    // to the same row succeeds.
    if (node->child || (node->functionRow >= 0 && node->functionRow != row)) return 0;
    if (node->functionRow == -2) return 0;
    node->functionRow = row;
    return 1;
}

int KeymapParse(KeymapParser *p) {
    // names { '|' names } '{'
    KeymapToken t = Significant(p);
    if (!ReadName(p, t)) return 0;
    for (;;) {
        t = Significant(p);
        if (IsPlain(t, '{')) break;
        // The bar is optional, so names separated only by blanks are accepted too. They are
        // checked for form but not stored.
        if (IsPlain(t, '|')) t = Significant(p);
        if (!ReadName(p, t)) return 0;
    }
    // At least one entry is required, so empty braces fail.
    if (ReadEntry(p) != ENTRY_OK) return 0;
    for (;;) {
        EntryResult r = ReadEntry(p);
        if (r == ENTRY_ERROR) return 0;
        if (r == ENTRY_NONE) break;
    }
    return IsPlain(Significant(p), '}') ? 1 : 0;
}

int KeymapFunctionIndex(const char *name) {
    const KeyFunctionRow *rows = KeyFunctionTable();
    // The comparison ignores case, so "clear" in the description finds CLEAR. For a repeated name
    // the first row is returned.
    for (int r = 0; r < KEY_FUNCTION_ROWS; r++)
        if (rows[r].name && !strcasecmp(rows[r].name, name)) return r;
    return -1;
}

KeymapNode *BuildDefaultKeymap(BlockTE *lpte, KeymapLookup lookup) {
    (void)lpte;
    auto *parser = static_cast<KeymapParser *>(calloc(1, sizeof(KeymapParser)));
    if (!parser) return nullptr;
    KeymapParserInit(parser, kGeneric, int(sizeof kGeneric / sizeof kGeneric[0]), lookup);
    if (!KeymapParse(parser)) TracePrintf(TRACE_KEYBOARD, "BuildDefaultKeymap: description stops early\n");
    // The nodes are separate allocations and survive the parser; the caller takes them over. After
    // a failed parse, the entries added before the error are still returned.
    KeymapNode *root = parser->root;
    free(parser);
    return root;
}

void FreeKeymapNodes(KeymapNode *list) {
    while (list) {
        KeymapNode *next = list->next;
        // Recursion follows children while the loop follows siblings, so the depth is bounded by
        // the longest sequence.
        FreeKeymapNodes(list->child);
        free(list);
        list = next;
    }
}

void BuildKeymap(BlockTE *lpte) {
    // A tree that is already present is kept, so calling this again doesn't parse anew.
    if (!lpte->KeymapTrie) lpte->KeymapTrie = BuildDefaultKeymap(lpte, KeymapFunctionIndex);
    if (!lpte->KeymapTrie) {
        TracePrintf(TRACE_ERROR, "BuildKeymap: no keyboard map\n");
        exit(1);
    }
    lpte->trieNode = nullptr;
    const KeyFunctionRow *rows = KeyFunctionTable();
    for (int r = 0; r < KEY_FUNCTION_ROWS; r++)
        if (rows[r].function == KF_SPACE && rows[r].name) lpte->spaceRow = r;
}

void FreeKeymap(BlockTE *lpte) {
    FreeKeymapNodes(lpte->KeymapTrie);
    // Clearing both pointers makes a second call do nothing and lets BuildKeymap build a new tree.
    // trieNode would otherwise point into freed nodes.
    lpte->KeymapTrie = nullptr;
    lpte->trieNode = nullptr;
}
