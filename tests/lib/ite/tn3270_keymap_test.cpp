// Keyboard-map description parser, its trie and the function table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/ite/keymap3270.h"
#include "lib/ite/tn3270_tables.h"

namespace {

// Gathers the bytes of one trie level by following next and leaving child alone. As a set it
// ignores sibling order, and two siblings with the same byte would count once.
std::set<int> Bytes(const KeymapNode *list) {
    std::set<int> s;
    for (; list; list = list->next) s.insert(list->byte);
    return s;
}

// Searches one level only, so a deeper node is reached by calling it again on the child list.
// Gives null when the level lacks the byte or is empty.
const KeymapNode *Child(const KeymapNode *list, int byte) {
    for (; list; list = list->next)
        if (list->byte == byte) return list;
    return nullptr;
}

// Owns the nodes under root, so they are freed even when an ASSERT leaves the test early.
struct Trie {
    KeymapNode *root;
    explicit Trie(KeymapNode *r) : root(r) {}
    ~Trie() { FreeKeymapNodes(root); }
};

// Hands over the root even when the parse fails, because nodes built before the error are still
// there. The caller has to free them, whatever the result.
int ParseOne(const std::string &text, KeymapNode **root) {
    const char *pieces[] = {text.c_str()};
    KeymapParser p;
    KeymapParserInit(&p, pieces, 1, KeymapFunctionIndex);
    int ok = KeymapParse(&p);
    *root = p.root;
    return ok;
}

TEST(Tn3270Keymap, BuiltInDescriptionBuildsTheExpectedTrie) {
    Trie t(BuildDefaultKeymap(nullptr, KeymapFunctionIndex));
    ASSERT_NE(t.root, nullptr);
    std::set<int> first = {0x1A, 0x18, 0x0D, 0x04, 0x7F, 0x12, 0x16, 0x05, 0x09, 0x02, 0x0E, 0x08,
                           0x0C, 0x0B, 0x0A, 0x17, 0x14, 0x13, 0x11, 0x03, 0x15, 0x19, 0x1B, 0x10};
    EXPECT_EQ(Bytes(t.root), first);
    const KeymapNode *esc = Child(t.root, 0x1B);
    ASSERT_NE(esc, nullptr);
    // The ESC node leads on to longer sequences and has no function of its own, which is marked
    // -2. That differs from -1, used below for a bound name that the table lacks.
    EXPECT_EQ(esc->functionRow, -2);
    std::set<int> underEsc;
    for (char c : std::string(" 0123456789-=!@#$%^&*()_+")) underEsc.insert(uint8_t(c));
    EXPECT_EQ(Bytes(esc->child), underEsc);
    EXPECT_EQ(Bytes(Child(t.root, 0x10)->child), (std::set<int>{'1', '2', '3'}));
    // Names the function table lacks stay without a function.
    EXPECT_EQ(Child(t.root, 0x18)->functionRow, -1);  // flinp
    EXPECT_EQ(Child(t.root, 0x1A)->functionRow, KeymapFunctionIndex("CLEAR"));
    EXPECT_EQ(Child(t.root, 0x7F)->functionRow, KeymapFunctionIndex("delete"));  // '^?'
    EXPECT_EQ(Child(esc->child, '^')->functionRow, KeymapFunctionIndex("PFK18"));  // '\E\^'
}

TEST(Tn3270Keymap, FunctionTableRows) {
    const KeyFunctionRow *rows = KeyFunctionTable();
    // Rows 65 and 97 are 'A' and 'a': both lie on key position 28 and differ in shift state, 1
    // against 0. A null name means the name is not compared.
    struct Case {
        int row;
        int position, shift, function;
        const char *name;
    } cases[] = {
        {132, 6, 0, KF_AID, "CLEAR"}, {185, 121, 0, KF_AID, "ENTER"}, {189, 17, 0, KF_RESET, "RESET"},
        {170, 132, 0, KF_SPACE, "SPACE"}, {188, 5, 4, KF_AID, "TREQ"}, {167, 7, 0, KF_AID, "PFK1"},
        {65, 28, 1, KF_DATA, nullptr},  {97, 28, 0, KF_DATA, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rows[c.row].keyPosition, c.position) << c.row;
        EXPECT_EQ(rows[c.row].shiftState, c.shift) << c.row;
        EXPECT_EQ(rows[c.row].function, c.function) << c.row;
        if (c.name) EXPECT_STREQ(rows[c.row].name, c.name);
    }
    // The lookup ignores case: "clear" finds row 132, whose name was just compared as "CLEAR".
    EXPECT_EQ(KeymapFunctionIndex("clear"), 132);
    EXPECT_EQ(KeymapFunctionIndex("nosuch"), -1);
    EXPECT_EQ(KeymapFunctionIndex("BREAK_ALT"), 144);  // the first of three
    EXPECT_EQ(KeyboardTableEntry(6, 0)->value, 0x6D);
    EXPECT_EQ(KeyboardTableEntry(88, 0)->value, 0x7D);
    // A position within the table can hold an entry without a function, while position 218 gives
    // no entry at all.
    EXPECT_EQ(KeyboardTableEntry(63, 1)->function, KF_NONE);
    EXPECT_EQ(KeyboardTableEntry(218, 0), nullptr);
}

TEST(Tn3270Keymap, CharacterRowsTypeTheirCharacter) {
    const KeyFunctionRow *rows = KeyFunctionTable();
    // For these characters the row index is the character code itself. The loop starts at 0x21
    // because the space key has KF_SPACE, not KF_DATA, as row 170 shows in the test above.
    for (int c = 0x21; c < 0x7F; c++) {
        const KeyboardEntry3270 *e = KeyboardTableEntry(rows[c].keyPosition, rows[c].shiftState);
        ASSERT_EQ(e->function, KF_DATA) << c;
        EXPECT_EQ(DisplayToAscii(e->value), c) << c;
    }
    struct Case {
        int byte;
        int function;
        int code;
    } cases[] = {
        {0x80, KF_FERASE, -1}, {0x81, KF_NONE, -1}, {0xA0, KF_NONE, -1}, {0x82, KF_DATA, 0x33},
        {0x96, KF_DATA, 0x79}, {0xAD, KF_DATA, 0x31}, {0xA1, KF_DATA, 0x63}, {0xBE, KF_DATA, 0x72},
        {0xE9, KF_DATA, 0x38}, {0xFF, KF_DATA, 0x05},
    };
    for (const Case &c : cases) {
        // Byte 0x80 belongs to KEYMAP_ROW_FERASE and the higher bytes follow in order, so 0x82
        // lies two rows further on and 0xFF lies 127 rows further on.
        const KeyFunctionRow &row = rows[KEYMAP_ROW_FERASE + c.byte - 0x80];
        const KeyboardEntry3270 *e = KeyboardTableEntry(row.keyPosition, row.shiftState);
        EXPECT_EQ(e->function, c.function) << std::hex << c.byte;
        // A code of -1 means that only the function is compared.
        if (c.code >= 0) EXPECT_EQ(e->value, c.code) << std::hex << c.byte;
    }
}

TEST(Tn3270Keymap, DescriptionEdgeCases) {
    // After a failure, firstLevel counts what was built before the error. For example '\E' 'x' and
    // '\Ex' spell the same two bytes, so the second binding is refused, but the ESC node of the
    // first one remains and gives 1.
    struct Case {
        const char *text;
        int ok;
        int firstLevel;  // first-level nodes built
    } cases[] = {
        {"m { enter = '^m'; }", 1, 1},
        {"m|n o { enter = '^m'; tab = '^i' | '\\t'; }", 1, 2},  // one byte bound twice to one row
        {"m { enter = 'a'; }", 0, 0},                            // starts with a printable character
        {"m { enter = ' x'; }", 0, 0},                           // or a space
        {"m { enter = '\\E' 'x'; pfk1 = '\\Ex'; }", 0, 1},       // bound twice to different rows
        {"m { pfk1 = '\\E1'; pfk2 = '\\E'; }", 0, 1},            // a prefix of a bound sequence
        {"m { enter = '^m' }", 0, 1},                            // missing ';'
        {"m { enter = '^m'; # a comment\n tab = '^i'; }", 1, 2},
        {"m { enter = '^m'; nosuch = '^b'; }", 1, 2},
        {"m { enter = '^m';", 0, 1},                             // no closing brace
        {"{ enter = '^m'; }", 0, 0},
    };
    for (const Case &c : cases) {
        KeymapNode *root = nullptr;
        int ok = ParseOne(c.text, &root);
        Trie t(root);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(int(Bytes(root).size()), c.firstLevel) << c.text;
    }
}

TEST(Tn3270Keymap, TokensAndThePushBackRing) {
    // The strings are read one after the other as a single input. '^a' and the raw byte 0x01 both
    // give character 1 but differ in kind, KT_CONTROL against KT_OTHER.
    const char *pieces[] = {"^?", "\\E\\^", "^a\\n", "\x01"};
    KeymapParser p;
    KeymapParserInit(&p, pieces, 4, nullptr);
    struct Expect {
        int kind, character;
    } expected[] = {{KT_CONTROL, 0x7F}, {KT_ESCAPE, 0x1B}, {KT_OTHER, '^'}, {KT_CONTROL, 0x01},
                    {KT_ESCAPE, 0x0A},  {KT_OTHER, 0x01},  {KT_END, 0}};
    for (const Expect &e : expected) {
        KeymapToken t = KeymapNextToken(&p);
        EXPECT_EQ(t.kind, e.kind);
        EXPECT_EQ(t.character, e.character);
    }
    KeymapParser q;
    // With zero pieces there is no text behind the ring, so the tokens read below can come only
    // from the pushes.
    KeymapParserInit(&q, pieces, 0, nullptr);
    // The ring holds 200 tokens and returns them in the order pushed, 0 first, like a queue and
    // not a stack. A push onto the full ring drops the new token and keeps the older ones.
    for (int i = 0; i < 201; i++) KeymapPushToken(&q, KeymapToken{KT_PLAIN, i});
    for (int i = 0; i < 200; i++) EXPECT_EQ(KeymapNextToken(&q).character, i);
    EXPECT_EQ(KeymapNextToken(&q).kind, KT_END);  // the 201st was lost
}

}  // namespace
