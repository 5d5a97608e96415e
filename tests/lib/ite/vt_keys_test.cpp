// Key strings of the VT/ANSI family, against the Parts' table and against
// the terminfo entries (infocmp -1) of each variant.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <vector>
#include <string>

#include "base/keycode.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/vt.h"
#include "lib/ite/vt_harness.h"

namespace {

// Turns a null result into a visible marker, so that a key without a string can be expected in the
// table and is told apart from an empty string.
std::string Key(VtTerm &t, int key) {
    const char *s = vtKeyString(t.te(), key);
    return s ? s : "<none>";
}

// One lookup: setup is fed as host output to a new terminal of the given type, then the string for
// key must equal expected. The name only labels a failure.
struct KeyCase {
    const char *name;
    int type;
    const char *setup;
    int key;
    std::string expected;
};

// Function keys count from zero, so KEY_F1 + 5 is F6. In the setups, ESC space G asks for 8-bit
// controls and ESC space F for 7-bit ones, which turns ESC [ into 0x9b and ESC O into 0x8f and
// back. Literals such as "\x9b" "17~" are split because a hex escape would otherwise swallow the
// digits after it.
const KeyCase kKeys[] = {
    {"vt220_f6_starts_7bit", TE_EMU_VT220, "", KEY_F1 + 5, "\033[17~"},
    {"vt220_up_starts_7bit", TE_EMU_VT220, "", KEY_UP, "\033[A"},
    {"vt320_up_starts_7bit", TE_EMU_VT320, "", KEY_UP, "\033[A"},
    {"vt220_f6_8bit", TE_EMU_VT220, "\033 G", KEY_F1 + 5, "\x9b" "17~"},
    {"vt220_up_8bit", TE_EMU_VT220, "\033 G", KEY_UP, "\x9b" "A"},
    {"vt320_up_8bit_after_decscl", TE_EMU_VT320, "\033[63;0\"p", KEY_UP, "\x9b" "A"},
    {"vt220_up_app_8bit", TE_EMU_VT220, "\033 G\033[?1h", KEY_UP, "\x8f" "A"},
    {"vt220_f6_7bit_again", TE_EMU_VT220, "\033 G\033 F", KEY_F1 + 5, "\033[17~"},
    {"vt220_kp5_numeric", TE_EMU_VT220, "", KEY_KP0 + 5, "5"},
    {"vt220_kp5_app_8bit", TE_EMU_VT220, "\033 G\033=", KEY_KP0 + 5, "\x8f" "u"},
    {"vt220_f5_generic", TE_EMU_VT220, "", KEY_F1 + 4, "\033]Q"},
    {"vt220_cf1", TE_EMU_VT220, "", KEY_CF1, "\033[23~"},
    {"vt220_f20", TE_EMU_VT220, "", KEY_F20, "\033[34~"},
    {"vt100_f5_keypad_string", TE_EMU_VT100, "", KEY_F1 + 4, "\033Ot"},
    {"vt100_f10_keypad_string", TE_EMU_VT100, "", KEY_F1 + 9, "\033Ox"},
    {"vt100_f11_generic", TE_EMU_VT100, "", KEY_F1 + 10, "\033]W"},
    {"vt100_f1", TE_EMU_VT100, "", KEY_F1, "\033OP"},
    {"vt100_up_app_never_8bit", TE_EMU_VT100, "\033[?1h\033 G", KEY_UP, "\033OA"},
    {"vt100_kp_enter_app", TE_EMU_VT100, "\033=", KEY_KP_ENTER, "\033OM"},
    {"vt100_kp_enter_numeric", TE_EMU_VT100, "", KEY_KP_ENTER, "\r"},
    {"vt100_backspace_bsdel", TE_EMU_VT100, "", KEY_BACKSPACE, "\x7f"},
    {"linux_f1", TE_EMU_LINUX, "", KEY_F1, "\033[[A"},
    {"linux_f5", TE_EMU_LINUX, "", KEY_F1 + 4, "\033[[E"},
    {"linux_f11", TE_EMU_LINUX, "", KEY_F1 + 10, "\033[23~"},
    {"linux_f12", TE_EMU_LINUX, "", KEY_F1 + 11, "\033[24~"},
    {"linux_f20", TE_EMU_LINUX, "", KEY_F20, "\033[34~"},
    {"linux_shift_f1_is_f11", TE_EMU_LINUX, "", KEY_SF1, "\033[23~"},
    {"linux_shift_f10_is_f20", TE_EMU_LINUX, "", KEY_SF1 + 9, "\033[34~"},
    {"linux_shift_f11_none", TE_EMU_LINUX, "", KEY_SF1 + 10, "<none>"},
    {"linux_s_tab", TE_EMU_LINUX, "", KEY_S_TAB, "\033\t"},
    {"linux_s_tab_never_8bit", TE_EMU_LINUX, "\033 G", KEY_S_TAB, "\033\t"},
    {"linux_control_up_none", TE_EMU_LINUX, "", KEY_C_UP, "<none>"},
    {"linux_break_none", TE_EMU_LINUX, "", KEY_BREAK, "<none>"},
    {"linux_alt_b_none", TE_EMU_LINUX, "", KEY_ALT_A + 1, "<none>"},
    {"vt420_f5", TE_EMU_VT420, "", KEY_F1 + 4, "\033[17~"},
    {"vt420_f10", TE_EMU_VT420, "", KEY_F1 + 9, "\033[29~"},
    {"mac_f1", TE_EMU_MAC, "", KEY_F1, "\033[11~"},
    {"mac_f5", TE_EMU_MAC, "", KEY_F1 + 4, "\033[15~"},
    {"mac_f13", TE_EMU_MAC, "", KEY_F1 + 12, "\033[25~"},
    {"mac_ins", TE_EMU_MAC, "", KEY_INS, "\033[2~"},
    {"mac_home", TE_EMU_MAC, "", KEY_HOME, "\033[H"},
    {"ansi_f1", TE_EMU_ANSI, "", KEY_F1, "\033[M"},
    {"ansi_pgdn", TE_EMU_ANSI, "", KEY_PGDN, "\033[G"},
    {"ansi_del", TE_EMU_ANSI, "", KEY_DEL, "\x7f"},
    {"scoansi_up_ignores_app_mode", TE_EMU_SCOANSI, "\033[?1h", KEY_UP, "\033[A"},
    {"scoansi_sf1", TE_EMU_SCOANSI, "", KEY_SF1, "\033[Y"},
    {"scoansi_f13_is_sf1", TE_EMU_SCOANSI, "", KEY_F1 + 12, "\033[Y"},
    {"scoansi_f20_is_sf8", TE_EMU_SCOANSI, "", KEY_F20, "\033[f"},
    {"scoansi_csf12", TE_EMU_SCOANSI, "", KEY_CSF12, "\033[{"},
    {"scoansi_control_left", TE_EMU_SCOANSI, "", KEY_C_LEFT, "\x89"},
    {"at386_f12", TE_EMU_AT386, "", KEY_F1 + 11, "\033OA"},
    {"at386_sf12", TE_EMU_AT386, "", KEY_SF12, "\033Oa"},
    {"at386_alt_q", TE_EMU_AT386, "", KEY_ALT_A + ('q' - 'a'), "\033nq"},
    {"at386_s_tab", TE_EMU_AT386, "", KEY_S_TAB, "\x1d"},
    {"at386_del", TE_EMU_AT386, "", KEY_DEL, "\033[P"},
    {"vt52_up", TE_EMU_VT52, "", KEY_UP, "\033A"},
    {"vt52_f1", TE_EMU_VT52, "", KEY_F1, "\033P"},
    {"vt52_f5_keypad_string", TE_EMU_VT52, "", KEY_F1 + 4, "\033?t"},
    {"vt52_kp0_app", TE_EMU_VT52, "\033=", KEY_KP0, "\033?p"},
    {"kp_star_every_variant", TE_EMU_SCOANSI, "", KEY_KP_STAR, "*"},
};

TEST(VtKeys, StringsFollowTheVariantTables) {
    for (const KeyCase &c : kKeys) {
        // A new terminal for each case, so modes switched on by one setup cannot reach the next.
        VtTerm t(c.type);
        t.feed(c.setup);
        EXPECT_EQ(Key(t, c.key), c.expected) << c.name;
    }
}

TEST(VtKeys, BackspaceFollowsTheBsdelSetting) {
    VtTerm t(TE_EMU_VT220);
    t.te()->settings.bsdel = 0;
    EXPECT_EQ(Key(t, KEY_BACKSPACE), "\b");
    // The setting is changed on a running terminal and the next lookup already follows it; no
    // reset or new selection comes between.
    t.te()->settings.bsdel = 1;
    EXPECT_EQ(Key(t, KEY_BACKSPACE), "\x7f");
}

TEST(VtKeys, ProgrammableStringWinsAndIsSentAsStored) {
    VtTerm t(TE_EMU_VT220);
    // Slot 5 belongs to F6, the same zero-based count as KEY_F1 + 5. The stored text replaces the
    // variant's own \033[17~ and is returned byte for byte.
    TESetProgString(t.te(), 5, "\033[hello");
    EXPECT_EQ(Key(t, KEY_F1 + 5), "\033[hello");
}

// The Wyse 60 and ADM tables read the family state their Select sets
// (function-key mode, capitals, prefix and suffix); the tests set it here.
TEST(VtKeys, WyseAndAdmTables) {
    // The type hardly matters here: the key functions of the other families are called directly on
    // the record, and the fields they read are set by hand.
    VtTerm t(TE_EMU_VT100);
    CharTE *te = t.te();
    auto wy = [te](int key) {
        const char *s = wy60KeyString(te, key);
        return std::string(s ? s : "<none>");
    };
    auto adm = [te](int key) {
        const char *s = admKeyString(te, key);
        return std::string(s ? s : "<none>");
    };
    // In mode 0 a function key is a framed string, \001, a letter and a carriage return, while
    // cursor keys are plain controls.
    te->fkeyMode = 0;
    EXPECT_EQ(wy(KEY_F1), "\001@\r");
    EXPECT_EQ(wy(KEY_SF1 + 1), "\001a\r");
    EXPECT_EQ(wy(KEY_UP), "\x0b");
    EXPECT_EQ(wy(KEY_PGDN), "\033K");
    EXPECT_EQ(wy(KEY_KP_PLUS), "\r");
    // In mode 1 the same kinds of key give single bytes with the high bit set: F3 is 0x82 and up
    // is 0xd3.
    te->fkeyMode = 1;
    EXPECT_EQ(wy(KEY_F1 + 2), "\x82");
    EXPECT_EQ(wy(KEY_UP), "\xd3");
    te->fkeyMode = 0;
    // With capsFlag set, the key code built from a small q comes back as a capital.
    te->capsFlag = 1;
    EXPECT_EQ(wy(512 + 'q'), "Q");
    // Slot 41 overrides the up key, again ahead of the built-in table.
    TESetProgString(te, 41, "up!");
    EXPECT_EQ(wy(KEY_UP), "up!");
    TESetProgString(te, 41, "");

    // The table supplies only the middle of a function-key string, and these two fields frame it:
    // F2 becomes \001, A, \r. They have to be set before the lookups below.
    snprintf(te->keyPrefix, sizeof te->keyPrefix, "\001");
    snprintf(te->keySuffix, sizeof te->keySuffix, "\r");
    // Assigning the field directly changes which table rows apply without running a selection, so
    // the prefix and suffix set above stay in force. The down key shows the switch: 0x0a here,
    // 0x16 for TE_EMU_TVI925.
    te->emulatorType = TE_EMU_ADM1;
    EXPECT_EQ(adm(KEY_F1 + 1), "\001A\r");
    EXPECT_EQ(adm(KEY_DOWN), "\x0a");
    EXPECT_EQ(adm(KEY_END), "\033r");
    te->emulatorType = TE_EMU_TVI925;
    EXPECT_EQ(adm(KEY_DOWN), "\x16");
    te->emulatorType = TE_EMU_WYCOL;
    EXPECT_EQ(adm(KEY_F1 + 10), "\a;");
    EXPECT_EQ(adm(KEY_PGDN), "\x14");
    EXPECT_EQ(adm(KEY_ALT_A + 2), "\001c\r");
    te->emulatorType = TE_EMU_ADDSVP;
    // Here the frame is \002 with no suffix, so F3 is just the prefix and an exclamation mark.
    snprintf(te->keyPrefix, sizeof te->keyPrefix, "\002");
    te->keySuffix[0] = 0;
    EXPECT_EQ(adm(KEY_F1 + 2), "\002!");
    EXPECT_EQ(adm(KEY_UP), "\x1a");
    EXPECT_EQ(adm(KEY_F1 + 5), "\033]R");  // F6 has none: the generic string
}

// ---- against terminfo ----

std::string Unescape(const std::string &v) {
    // Turns the escapes infocmp prints into the bytes they stand for. A caret or backslash at the
    // very end has nothing to act on and is copied as it is.
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '^' && i + 1 < v.size()) {
            const char n = v[++i];
            // A caret keeps the low five bits of the next character: ^H is 0x48 & 0x1f = 8. ^?
            // needs its own case, because the mask would give 0x1f instead of DEL.
            out.push_back(n == '?' ? (char)0x7f : (char)(n & 0x1f));
        } else if (c == '\\' && i + 1 < v.size()) {
            const char n = v[++i];
            switch (n) {
            case 'E': case 'e': out.push_back(0x1b); break;
            case 'r': out.push_back('\r'); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 's': out.push_back(' '); break;
            default:
                if (n >= '0' && n <= '7') {
                    int value = n - '0';
                    // Takes at most two more octal digits, three in all: \033 goes 0, 3, 27, which
                    // is ESC, and a fourth digit would be ordinary text.
                    for (int k = 0; k < 2 && i + 1 < v.size() && v[i + 1] >= '0' && v[i + 1] <= '7'; ++k)
                        value = value * 8 + (v[++i] - '0');
                    // Terminfo strings end at a NUL, so a zero is written as 0x80 by convention.
                    out.push_back(value ? (char)value : (char)0x80);
                } else {
                    // Any other escaped character stands for itself, such as a comma, a caret or a
                    // backslash.
                    out.push_back(n);
                }
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Collects the string capabilities of one entry, already unescaped. The result is empty when the
// command cannot be started or knows no such entry, as its error output is thrown away; callers
// have to check for that.
std::map<std::string, std::string> Terminfo(const std::string &term) {
    std::map<std::string, std::string> caps;
    const std::string cmd = "infocmp -1 " + term + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return caps;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ',')) s.pop_back();
        const size_t start = s.find_first_not_of(" \t");
        // Capabilities are indented. Lines starting in the first column are the comment and the
        // entry's names, and are passed over together with blank lines.
        if (start == std::string::npos || start == 0) continue;
        s = s.substr(start);
        const size_t eq = s.find('=');
        // Boolean and numeric capabilities have no equals sign and are left out. The first one
        // splits the line, so a value may contain more of them.
        if (eq == std::string::npos) continue;
        caps[s.substr(0, eq)] = Unescape(s.substr(eq + 1));
    }
    pclose(p);
    return caps;
}

// Makes control and 8-bit bytes readable in failure messages: ESC becomes \E and 0x9b becomes
// \x9b. The loop variable is unsigned so that high bytes compare as 0x80 and above rather than as
// negative numbers.
std::string Show(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == 0x1b) out += "\\E";
        else if (c < 0x20 || c >= 0x7f) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else out.push_back((char)c);
    }
    return out;
}

// Every variant of the family with the entry of the terminal type it
// announces (the variant row's name; SCO ANSI announces "ansi" and is held
// against its own "scoansi" entry as well).
struct InfoVariant {
    int type;
    const char *term;
};

const InfoVariant kInfoVariants[] = {
    {TE_EMU_VT100, "vt100"},   {TE_EMU_VT52, "vt52"},          {TE_EMU_VT220, "vt220"},
    {TE_EMU_VT220_7, "vt220"}, {TE_EMU_VT320, "vt320"},        {TE_EMU_VT320_7, "vt320"},
    {TE_EMU_VT420, "vt420"},   {TE_EMU_LINUX, "linux"},        {TE_EMU_MAC, "xterm-color"},
    {TE_EMU_ANSI, "ansi"},     {TE_EMU_SCOANSI, "ansi"},       {TE_EMU_SCOANSI, "scoansi"},
    {TE_EMU_AT386, "at386"},
};

// The one difference left on purpose: kbs. Backspace follows the "bsdel"
// setting, which is on unless the session turns it off, and then sends DEL
// for every variant: DEL is the erase character of the hosts' terminals
// (and what the DEC <X] key sends). These entries say BS; with "bsdel" off
// the variants send BS as they say (checked below).
const std::set<std::string> kBsdelEntries = {"vt100", "vt52", "vt220", "vt420", "ansi", "scoansi", "at386"};

TEST(VtKeys, EveryVariantAgreesWithItsTerminfoEntry) {
    if (system("infocmp -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "infocmp is not installed";
    // Pairs each terminfo capability with the key that should send it. F20 is listed by its own
    // constant, while the loop below adds kf1 to kf19 by offset, kf6 being KEY_F1 + 5.
    std::vector<std::pair<std::string, int>> caps = {
        {"kcuu1", KEY_UP},  {"kcud1", KEY_DOWN}, {"kcuf1", KEY_RIGHT}, {"kcub1", KEY_LEFT},
        {"khome", KEY_HOME}, {"kend", KEY_END},  {"kich1", KEY_INS},   {"kdch1", KEY_DEL},
        {"knp", KEY_PGDN},  {"kpp", KEY_PGUP},   {"kbs", KEY_BACKSPACE}, {"kcbt", KEY_S_TAB},
        {"kf20", KEY_F20},
    };
    for (int f = 1; f <= 19; ++f) caps.push_back({"kf" + std::to_string(f), KEY_F1 + f - 1});
    int compared = 0;
    for (const InfoVariant &v : kInfoVariants) {
        const auto info = Terminfo(v.term);
        // An empty entry would make the inner loop skip every key and pass unnoticed, so it ends
        // the test here.
        ASSERT_FALSE(info.empty()) << v.term;
        VtTerm t(v.type);
        // The keypad-transmit string the host sends first (application
        // cursor keys where the entry asks for them).
        const auto smkx = info.find("smkx");
        if (smkx != info.end()) t.feed(smkx->second);
        for (const auto &[cap, key] : caps) {
            const auto it = info.find(cap);
            // An entry that does not define the key says nothing about it, so the variant's string
            // goes unchecked.
            if (it == info.end()) continue;
            ++compared;
            if (cap == "kbs" && kBsdelEntries.count(v.term)) {
                EXPECT_EQ(Key(t, key), "\x7f") << v.term << " kbs with bsdel on";
                t.te()->settings.bsdel = 0;
                EXPECT_EQ(Show(Key(t, key)), Show(it->second)) << v.term << " kbs with bsdel off";
                // The terminal is used for the remaining capabilities too, so the setting goes
                // back on before the next one.
                t.te()->settings.bsdel = 1;
                continue;
            }
            EXPECT_EQ(Show(Key(t, key)), Show(it->second)) << v.term << " " << cap << " (type " << v.type << ")";
        }
    }
    // Guards against a run that passes because most keys were skipped. Each capability found
    // counts once, over all 13 pairs of variant and entry.
    EXPECT_GT(compared, 150);
}

// The VT220 and VT320 start with 7-bit controls, and the announced entries
// are 7-bit ones; after S8C1T the same keys come in their 8-bit form.
TEST(VtKeys, EightBitFormsFollowTheHostsSwitch) {
    if (system("infocmp -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "infocmp is not installed";
    const auto info = Terminfo("vt220-8bit");
    ASSERT_FALSE(info.empty());
    VtTerm t(TE_EMU_VT220);
    t.feed("\033 G");
    // Only the first element names its type; the braces after it are converted to the same pair
    // type.
    for (const auto &[cap, key] : {std::pair<const char *, int>{"kcuu1", KEY_UP}, {"kf6", KEY_F1 + 5},
                                   {"kdch1", KEY_DEL}, {"kf20", KEY_F20}, {"knp", KEY_PGDN}}) {
        // Must come before info.at, which throws when the capability is missing.
        ASSERT_TRUE(info.count(cap)) << cap;
        EXPECT_EQ(Show(Key(t, key)), Show(info.at(cap))) << cap;
    }
}

}  // namespace
