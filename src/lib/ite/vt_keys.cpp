// Key strings of the VT/ANSI, Wyse 60 and ADM families.
#include <cstdio>
#include <cstring>

#include "base/keycode.h"
#include "lib/ite/vt.h"

namespace {

// Turns a keycode into the bytes that a terminal of the VT/ANSI, Wyse 60 or ADM kind sends to its
// host. Each family has a lookup that returns null for a key it has no string for, and a KeyString
// wrapper that then asks TEGenericKeyString. Inside a lookup, a string from the record's
// progStrings usually wins over the built-in one, and the order of the tests decides which table
// answers. Results point to literals, to progStrings or to te->keyString. That last buffer is
// shared scratch space, so a result must be used before the next lookup on the same record and
// must not be freed.
const char *const kDigits[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

// Null means "use the built-in string". An index out of range, an unset entry and an empty entry
// all give it, so an empty string cannot silence a key.
const char *vtProg(CharTE *te, int index) {
    if (index < 0 || index >= TE_PROG_STRINGS) return nullptr;
    const char *s = te->progStrings[index];
    return (s && *s) ? s : nullptr;
}

// ESC c ... sent as the single C1 byte 0x80 + (c & 0x1f) with 8-bit controls.
const char *vtEightBit(CharTE *te, const char *s) {
    // Null, 7-bit mode, text without a leading ESC and a lone ESC pass through untouched, so
    // callers may wrap a result without testing it first.
    if (!s || !te->eightBitControls || s[0] != 0x1b || !s[1]) return s;
    // For "\033[A", '[' is 0x5b, so the byte is 0x80 + 0x1b = 0x9b and the result is 0x9b 'A'. ESC
    // O becomes 0x8f in the same way.
    te->keyString[0] = (char)(0x80 + (s[1] & 0x1f));
    // The source must not lie in te->keyString, because strncpy may not copy between overlapping
    // areas. The callers here pass string literals.
    strncpy(te->keyString + 1, s + 2, sizeof te->keyString - 2);
    // strncpy leaves out the terminator when it fills the whole count, so the last byte is set by
    // hand.
    te->keyString[sizeof te->keyString - 1] = 0;
    return te->keyString;
}

// The key must already lie in KEY_UP to KEY_LEFT, since the index is not checked. Callers that
// pass appAllowed as false get the ESC [ form whatever the cursor mode is.
const char *vtCursorKey(CharTE *te, int key, bool appAllowed) {
    static const char *const normal[4] = {"\033[A", "\033[B", "\033[C", "\033[D"};
    static const char *const app[4] = {"\033OA", "\033OB", "\033OC", "\033OD"};
    const int i = key - KEY_UP;  // up, down, right, left
    return (appAllowed && te->cursorKeyAppMode) ? app[i] : normal[i];
}

// Keypad: application strings, or null for the numeric (plain) form.
const char *vtKeypadApp(CharTE *te, int key) {
    static const char *const digits[10] = {"\033Op", "\033Oq", "\033Or", "\033Os", "\033Ot",
                                           "\033Ou", "\033Ov", "\033Ow", "\033Ox", "\033Oy"};
    // Null here, or for a key not listed below, sends the caller on to vtKeypadPlain.
    if (!te->keypadAppMode) return nullptr;
    if (key >= KEY_KP0 && key <= KEY_KP9) return digits[key - KEY_KP0];
    switch (key) {
    case KEY_KP_MINUS: return "\033Om";
    case KEY_KP_COMMA: return "\033Ol";
    case KEY_KP_PERIOD: return "\033On";
    case KEY_KP_ENTER: return "\033OM";
    default: return nullptr;
    }
}

const char *vtKeypadPlain(int key) {
    if (key >= KEY_KP0 && key <= KEY_KP9) return kDigits[key - KEY_KP0];
    switch (key) {
    case KEY_KP_MINUS: return "-";
    case KEY_KP_COMMA: return ",";
    case KEY_KP_PERIOD: return ".";
    case KEY_KP_ENTER: return "\r";
    default: return nullptr;
    }
}

// Relies on the keypad codes forming one block that ends with Enter. Star, plus and slash are
// answered in vtKeyLookup before this test is reached.
bool vtIsKeypad(int key) { return (key >= KEY_KP0 && key <= KEY_KP_ENTER); }

// F1-F20 as 1-20, or 0 for any other key.
int vtFunctionNumber(int key) {
    // Only KEY_F1 to KEY_F19 need consecutive codes; F20 is compared on its own.
    if (key >= KEY_F1 && key <= KEY_F19) return key - KEY_F1 + 1;
    return key == KEY_F20 ? 20 : 0;
}

// Serves the variants in VT_GROUP_DEC8. Function keys come first, then cursor, editing and keypad
// keys, and last ctrl-F1 to ctrl-F10. Built-in sequences go through vtEightBit, while programmed
// strings are returned as they stand.
const char *vtDecKeys(CharTE *te, int key) {
    const uint32_t vb = te->variantBit;
    const bool mac = (vb & 0x800) != 0;
    // The console is matched on the whole variant word, not on one bit, so a variant with further
    // bits set does not get its tables.
    const bool isLinux = vb == VT_LINUX;
    // A variant with the 0x800 bit is kept out of the VT420 branch even if it also has the VT420
    // bit.
    const bool vt420 = (vb & VT_VT420) && !mac;
    // On the console shift-F1 to shift-F10 are F11-F20.
    if (isLinux && key >= KEY_SF1 && key <= KEY_SF1 + 9)
        key = key == KEY_SF1 + 9 ? KEY_F20 : KEY_F1 + 10 + key - KEY_SF1;
    // Indexed by f - 6. The numbers skip 22, 27 and 30, so they cannot be computed by adding: F10
    // is 21, F11 is 23, F15 is 28, F17 is 31 and F20 is 34.
    static const char *const f6to20[15] = {"\033[17~", "\033[18~", "\033[19~", "\033[20~", "\033[21~",
                                           "\033[23~", "\033[24~", "\033[25~", "\033[26~", "\033[28~",
                                           "\033[29~", "\033[31~", "\033[32~", "\033[33~", "\033[34~"};
    // Each path in this block returns, so a key with a function number never reaches the tests
    // below it.
    if (const int f = vtFunctionNumber(key)) {
        if (mac && f <= 5) {
            // The colour xterm's F1-F5.
            static const char *const m[5] = {"\033[11~", "\033[12~", "\033[13~", "\033[14~", "\033[15~"};
            // F5 is the one key of these five that takes a programmed string, at index 4.
            if (f == 5)
                if (const char *p = vtProg(te, 4)) return p;
            return vtEightBit(te, m[f - 1]);
        }
        // This table starts at F5, so its codes are one key ahead of f6to20: F6 sends 18 here and
        // 17 there. F10 breaks the run with 29.
        if (vt420 && f >= 5) {
            static const char *const v[6] = {"\033[17~", "\033[18~", "\033[19~", "\033[20~", "\033[21~", "\033[29~"};
            // Leaves before vtProg, so strings 10-19 are not used for F11-F20 here. Ctrl-F1 to
            // ctrl-F10 can still send them further down.
            if (f > 10) return nullptr;
            if (const char *p = vtProg(te, f - 1)) return p;
            return vtEightBit(te, v[f - 5]);
        }
        // F1-F4 have no programmed strings in this function, whichever branch they take.
        if (f <= 4) {
            static const char *const ss3[4] = {"\033OP", "\033OQ", "\033OR", "\033OS"};
            static const char *const lx[4] = {"\033[[A", "\033[[B", "\033[[C", "\033[[D"};
            return vtEightBit(te, isLinux ? lx[f - 1] : ss3[f - 1]);
        }
        // Off the console F5 has no string here, and the null lets vtKeyString try
        // TEGenericKeyString.
        if (f == 5) return isLinux ? vtEightBit(te, "\033[[E") : nullptr;
        if (const char *p = vtProg(te, f - 1)) return p;  // F6-F20: strings 5-19
        return vtEightBit(te, f6to20[f - 6]);
    }
    // The console sends ESC TAB for shift-tab; never in 8-bit form.
    if (isLinux && key == KEY_S_TAB) return "\033\t";
    if (key >= KEY_UP && key <= KEY_LEFT) return vtEightBit(te, vtCursorKey(te, key, true));
    // With the 0x800 bit set, vtKeyLookup has already answered all of these but KEY_INS.
    switch (key) {
    case KEY_HOME: return vtEightBit(te, "\033[1~");
    case KEY_PGDN: return vtEightBit(te, "\033[6~");
    case KEY_PGUP: return vtEightBit(te, "\033[5~");
    case KEY_END: return vtEightBit(te, "\033[4~");
    case KEY_INS: return vtEightBit(te, "\033[2~");
    case KEY_DEL: return vtEightBit(te, "\033[3~");
    default: break;
    }
    if (vtIsKeypad(key)) {
        if (const char *a = vtKeypadApp(te, key)) return vtEightBit(te, a);
        return vtKeypadPlain(key);
    }
    // Ctrl-F1 to ctrl-F10 double as F11-F20: ctrl-F1 has i = 0, which gives string 10 and code 23,
    // the same pair that F11 finds above.
    if (key >= KEY_CF1 && key <= KEY_CF1 + 9) {
        static const char *const cf[10] = {"\033[23~", "\033[24~", "\033[25~", "\033[26~", "\033[28~",
                                           "\033[29~", "\033[31~", "\033[32~", "\033[33~", "\033[34~"};
        const int i = key - KEY_CF1;
        if (const char *p = vtProg(te, 10 + i)) return p;
        return vtEightBit(te, cf[i]);
    }
    return nullptr;
}

// Also the second step of vtAnsiKeys, which uses it for cursor and keypad keys. Nothing here
// passes through vtEightBit or looks at programmed strings.
const char *vt100Keys(CharTE *te, int key) {
    if (key >= KEY_F1 && key <= KEY_F1 + 3) {
        static const char *const ss3[4] = {"\033OP", "\033OQ", "\033OR", "\033OS"};
        return ss3[key - KEY_F1];
    }
    // Compares the whole variant word, so a variant with extra bits gets null for F5-F10. The
    // strings are the application keypad forms and are sent even when keypadAppMode is off.
    if (te->variantBit == VT_VT100 && key >= KEY_F1 + 4 && key <= KEY_F1 + 9) {
        // The terminal has no F5-F10; hosts take these keypad keys for them.
        static const char *const kp[6] = {"\033Ot", "\033Ou", "\033Ov", "\033Ol", "\033Ow", "\033Ox"};
        return kp[key - KEY_F1 - 4];
    }
    if (key >= KEY_UP && key <= KEY_LEFT) return vtCursorKey(te, key, true);
    if (vtIsKeypad(key)) {
        if (const char *a = vtKeypadApp(te, key)) return a;
        return vtKeypadPlain(key);
    }
    return nullptr;
}

// Shared by the ANSI and SCO lookups. Each calls it after its own function keys and the cursor and
// keypad keys.
const char *vtAnsiEditKeys(int key) {
    switch (key) {
    case KEY_HOME: return "\033[H";
    case KEY_PGDN: return "\033[G";
    case KEY_PGUP: return "\033[I";
    case KEY_END: return "\033[F";
    case KEY_INS: return "\033[L";
    case KEY_DEL: return "\x7f";
    case KEY_S_TAB: return "\033[Z";
    case KEY_FIVE: return "\033[E";
    default: return nullptr;
    }
}

const char *vtAnsiKeys(CharTE *te, int key) {
    // Must come before vt100Keys, which would otherwise answer F1-F4 with its ESC O strings.
    if (key >= KEY_F1 && key <= KEY_F1 + 9) {
        static const char *const f[10] = {"\033[M", "\033[N", "\033[O", "\033[P", "\033[Q",
                                          "\033[R", "\033[S", "\033[T", "\033[U", "\033[V"};
        if (const char *p = vtProg(te, key - KEY_F1)) return p;
        return f[key - KEY_F1];
    }
    if (const char *s = vt100Keys(te, key)) return s;
    return vtAnsiEditKeys(key);
}

// Builds ESC [ c (or ESC O c) in the record's key buffer.
const char *vtEscPair(CharTE *te, char second, char c) {
    te->keyString[0] = 0x1b;
    te->keyString[1] = second;
    te->keyString[2] = c;
    te->keyString[3] = 0;
    return te->keyString;
}

// Programmed strings lie in blocks of twelve: plain keys at 0, shift at 12, ctrl at 24 and
// ctrl-shift at 36. The built-in final characters run on through the blocks, from M for F1 to X
// for F12, Y for shift-F1, k for ctrl-F1 and w for ctrl-shift-F1.
const char *vtScoKeys(CharTE *te, int key) {
    static const char sf[] = "YZabcdefghij";
    static const char csf[] = "wxyz@[\\]^_`{";
    if (key >= KEY_F1 && key <= KEY_F1 + 11) {
        if (const char *p = vtProg(te, key - KEY_F1)) return p;
        return vtEscPair(te, '[', (char)('M' + (key - KEY_F1)));
    }
    // F13-F20 are the shifted F1-F8.
    const int f = vtFunctionNumber(key);
    // Rewriting the key lets the next test serve both names: F13 becomes KEY_SF1 and takes string
    // 12 or ESC [ Y, and F20 becomes shift-F8.
    if (f >= 13) key = KEY_SF1 + f - 13;
    if (key >= KEY_SF1 && key <= KEY_SF12) {
        if (const char *p = vtProg(te, 12 + key - KEY_SF1)) return p;
        return vtEscPair(te, '[', sf[key - KEY_SF1]);
    }
    if (key >= KEY_CF1 && key <= KEY_CF12) {
        if (const char *p = vtProg(te, 24 + key - KEY_CF1)) return p;
        return vtEscPair(te, '[', (char)('k' + (key - KEY_CF1)));
    }
    if (key >= KEY_CSF1 && key <= KEY_CSF12) {
        if (const char *p = vtProg(te, 36 + key - KEY_CSF1)) return p;
        return vtEscPair(te, '[', csf[key - KEY_CSF1]);
    }
    // SCO ignores both application modes: cursor keys stay in the ESC [ form and the keypad sends
    // plain characters.
    if (key >= KEY_UP && key <= KEY_LEFT) return vtCursorKey(te, key, false);
    if (vtIsKeypad(key)) return vtKeypadPlain(key);
    if (const char *s = vtAnsiEditKeys(key)) return s;
    switch (key) {
    case KEY_C_ESC: return "\x80";
    case KEY_C_ENTER: return "\x81";
    case KEY_C_HOME: return "\x82";
    case KEY_C_PGUP: return "\x83";
    case KEY_C_END: return "\x85";
    case KEY_C_PGDN: return "\x86";
    case KEY_C_KP_MINUS: return "\x87";
    case KEY_C_KP_PLUS: return "\x88";
    case KEY_C_LEFT: return "\x89";
    case KEY_C_RIGHT: return "\x8a";
    default: return nullptr;
    }
}

const char *vtAt386Keys(CharTE *te, int key) {
    static const char fkeys[] = "PQRSTUVWXYZA";
    static const char sfkeys[] = "pqrstuvwxyza";
    // The index must be 0-11. F1 gives ESC O P and F12 wraps round to ESC O A. Plain, ctrl and alt
    // function keys all come here with base 0, so they share strings 0-11.
    auto fk = [&](int i, int prog) -> const char * {
        if (const char *p = vtProg(te, prog + i)) return p;
        return vtEscPair(te, 'O', fkeys[i]);
    };
    // Shift and ctrl-shift function keys share strings 12-23 and the lower-case finals, so
    // shift-F1 gives ESC O p.
    auto sfk = [&](int i) -> const char * {
        if (const char *p = vtProg(te, 12 + i)) return p;
        return vtEscPair(te, 'O', sfkeys[i]);
    };
    if (key >= KEY_F1 && key <= KEY_F1 + 11) return fk(key - KEY_F1, 0);
    if (key >= KEY_CF1 && key <= KEY_CF12) return fk(key - KEY_CF1, 0);
    if (key >= KEY_AF1 && key <= KEY_AF12) return fk(key - KEY_AF1, 0);
    if (key >= KEY_SF1 && key <= KEY_SF12) return sfk(key - KEY_SF1);
    if (key >= KEY_CSF1 && key <= KEY_CSF12) return sfk(key - KEY_CSF1);
    if (key >= KEY_UP && key <= KEY_LEFT) return vtCursorKey(te, key, false);
    if (vtIsKeypad(key)) return vtKeypadPlain(key);
    if (key >= KEY_ALT_A && key <= KEY_ALT_Z) return vtEscPair(te, 'n', (char)('a' + key - KEY_ALT_A));
    // The digits 1-9 are computed as one run, and 0 has its own case below, so its keycode need
    // not be next to theirs.
    if (key >= KEY_ALT_1 && key <= KEY_ALT_9) return vtEscPair(te, 'n', (char)('1' + key - KEY_ALT_1));
    switch (key) {
    case KEY_ALT_0: return "\033n0";
    case KEY_ALT_MINUS: return "\033n-";
    case KEY_ALT_EQUAL: return "\033n=";
    case KEY_HOME: return "\033[H";
    case KEY_PGDN: return "\033[U";
    case KEY_PGUP: return "\033[V";
    case KEY_END: return "\033[Y";
    case KEY_INS: return "\033[@";
    case KEY_DEL: return "\033[P";
    case KEY_S_TAB: return "\x1d";
    case KEY_FIVE: return "\033[E";
    default: return nullptr;
    }
}

// VT52 sequences have no '[' after ESC, and this mode uses neither programmed strings nor
// cursorKeyAppMode. Keys from F10 up give null.
const char *vt52Keys(CharTE *te, int key) {
    if (key >= KEY_F1 && key <= KEY_F1 + 8) {
        // F5-F9: the keypad keys that hosts take for them.
        static const char *const f[9] = {"\033P", "\033Q", "\033R", "\033S", "\033?t",
                                         "\033?u", "\033?v", "\033?w", "\033?x"};
        return f[key - KEY_F1];
    }
    if (key >= KEY_UP && key <= KEY_LEFT) {
        static const char *const c[4] = {"\033A", "\033B", "\033C", "\033D"};
        return c[key - KEY_UP];
    }
    if (vtIsKeypad(key)) {
        if (!te->keypadAppMode) return vtKeypadPlain(key);
        static const char *const d[10] = {"\033?p", "\033?q", "\033?r", "\033?s", "\033?t",
                                          "\033?u", "\033?v", "\033?w", "\033?x", "\033?y"};
        // Only the upper bound needs a test, as vtIsKeypad has already ruled out codes below
        // KEY_KP0.
        if (key <= KEY_KP9) return d[key - KEY_KP0];
        switch (key) {
        case KEY_KP_MINUS: return "\033?m";
        case KEY_KP_COMMA: return "\033?l";
        case KEY_KP_PERIOD: return "\033?n";
        // Whatever is left of the keypad range counts as Enter. A new code placed inside that
        // range would send Enter's string too.
        default: return "\033?M";
        }
    }
    if (key == KEY_DEL) return "\x7f";
    return nullptr;
}

}  // namespace

// Answers the keys common to all variants first, then the overrides for the 0x800 bit, then hands
// over to one variant's function. The result of that function is final, so a null from it is not
// tried on the next variant.
const char *vtKeyLookup(CharTE *te, int key) {
    switch (key) {
    case KEY_KP_STAR: return "*";
    case KEY_KP_PLUS: return "+";
    case KEY_KP_SLASH: return "/";
    case KEY_BACKSPACE: return te->settings.bsdel ? "\x7f" : "\b";
    case KEY_C_BACKSPACE: return "\x7f";
    default: break;
    }
    const uint32_t vb = te->variantBit;
    // These replace the variant's own strings and are returned directly, so they stay in 7-bit
    // form even when eightBitControls is set.
    if (vb & 0x800) {
        switch (key) {
        case KEY_HOME: return "\033[H";
        case KEY_PGDN: return "\033[6~";
        case KEY_PGUP: return "\033[5~";
        case KEY_END: return "\033[F";
        case KEY_DEL: return "\033[3~";
        case KEY_S_TAB: return "\033[Z";
        case KEY_FIVE: return "\033[E";
        default: break;
        }
    }
    // The first matching bit wins, so the order matters for a variant word with several bits set:
    // VT52 goes before the DEC group, and that group before VT100.
    if (vb & VT_VT52) return vt52Keys(te, key);
    if (vb & VT_GROUP_DEC8) return vtDecKeys(te, key);
    if (vb & VT_VT100) return vt100Keys(te, key);
    if (vb & VT_ANSI) return vtAnsiKeys(te, key);
    if (vb & VT_SCOANSI) return vtScoKeys(te, key);
    if (vb & VT_AT386) return vtAt386Keys(te, key);
    return nullptr;
}

const char *vtKeyString(CharTE *te, int key) {
    if (const char *s = vtKeyLookup(te, key)) return s;
    return TEGenericKeyString(te, key);
}

// ---- Wyse 60 ----

namespace {

// Output too long for keyString is cut off but still terminated. Neither prefix nor suffix may
// point into keyString, since snprintf may not read from the buffer it writes.
const char *wyFrame(CharTE *te, const char *prefix, char c, const char *suffix) {
    snprintf(te->keyString, sizeof te->keyString, "%s%c%s", prefix, c, suffix);
    return te->keyString;
}

// Keeps the low eight bits of b. A value of 0 would read as an empty string.
const char *wyByte(CharTE *te, int b) {
    te->keyString[0] = (char)b;
    te->keyString[1] = 0;
    return te->keyString;
}

const char *wyEsc(CharTE *te, char c) {
    te->keyString[0] = 0x1b;
    te->keyString[1] = c;
    te->keyString[2] = 0;
    return te->keyString;
}

}  // namespace

// A nonzero fkeyMode swaps the framed sequences for single bytes: F1 sends 0x80 instead of 0x01
// '@' CR. Programmed function key strings win in both modes.
const char *wy60KeyLookup(CharTE *te, int key) {
    const bool fk = te->fkeyMode != 0;
    if (key >= KEY_F1 && key <= KEY_F1 + 15) {
        const int i = key - KEY_F1;
        if (const char *p = vtProg(te, i)) return p;
        return fk ? wyByte(te, 0x80 + i) : wyFrame(te, "\001", (char)('@' + i), "\r");
    }
    if (key >= KEY_SF1 && key <= KEY_SF12) {
        const int i = key - KEY_SF1;
        // Shifted keys start at string 20, so shift-F11 and shift-F12 share 30 and 31 with
        // ctrl-shift-F1 and ctrl-shift-F2.
        if (const char *p = vtProg(te, 20 + i)) return p;
        return fk ? wyByte(te, 0x90 + i) : wyFrame(te, "\001", (char)('`' + i), "\r");
    }
    // Ctrl-F1 to ctrl-F6 act as F11-F16: strings from 10, bytes from 0x8a = 0x80 + 10, and letters
    // from 'J' = '@' + 10.
    if (key >= KEY_CF1 && key <= KEY_CF1 + 5) {
        const int i = key - KEY_CF1;
        if (const char *p = vtProg(te, 10 + i)) return p;
        return fk ? wyByte(te, 0x8a + i) : wyFrame(te, "\001", (char)('J' + i), "\r");
    }
    if (key >= KEY_CSF1 && key <= KEY_CSF1 + 5) {
        const int i = key - KEY_CSF1;
        if (const char *p = vtProg(te, 30 + i)) return p;
        return fk ? wyByte(te, 0x9a + i) : wyFrame(te, "\001", (char)('j' + i), "\r");
    }
    switch (key) {
    case KEY_C_BACKSPACE: return "\x7f";
    case KEY_KP_STAR: return ",";  // as kp,
    case KEY_KP_PLUS: return fk ? wyByte(te, 0xba) : "\r"; // as kpenter
    case KEY_KP_SLASH: return "/";
    case KEY_BACKSPACE:
        if (const char *p = vtProg(te, 40)) return p;
        return "\b";
    default: break;
    }
    // Runs before the cursor table below, so strings 41-45 for the cursor keys and Home have no
    // effect in this mode. Keys not listed go on to the ordinary strings.
    if (fk) {
        if (key >= KEY_KP0 && key <= KEY_KP9) return wyByte(te, 0xb0 + key - KEY_KP0);
        switch (key) {
        case KEY_UP: return wyByte(te, 0xd3);
        case KEY_DOWN: return wyByte(te, 0xd2);
        case KEY_RIGHT: return wyByte(te, 0xd1);
        case KEY_LEFT: return wyByte(te, 0xd0);
        case KEY_HOME: return wyByte(te, 0xd4);
        case KEY_KP_MINUS: return wyByte(te, 0xcd);
        case KEY_KP_PERIOD: return wyByte(te, 0xce);
        case KEY_KP_ENTER: return wyByte(te, 0xba);
        // Page down, page up and End send the same bytes as keypad 3, 9 and 1, for example 0xb0 +
        // 3 = 0xb3.
        case KEY_PGDN: return wyByte(te, 0xb3);
        case KEY_PGUP: return wyByte(te, 0xb9);
        case KEY_END: return wyByte(te, 0xb1);
        case KEY_INS: return wyByte(te, 0xf5);
        case KEY_DEL: return wyByte(te, 0xdd);
        default: break;
        }
    }
    // The position in this table also picks the byte in cursorBytes and the programmed string: up
    // is 41, down 42, right 43, left 44 and Home 45. Reordering one without the others would mix
    // up the keys.
    static const int cursorKeys[5] = {KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_LEFT, KEY_HOME};
    static const char cursorBytes[5] = {0x0b, 0x0a, 0x0c, 0x08, 0x1e};
    for (int i = 0; i < 5; ++i) {
        if (key != cursorKeys[i]) continue;
        if (const char *p = vtProg(te, 41 + i)) return p;
        return wyByte(te, cursorBytes[i]);
    }
    switch (key) {
    case KEY_PGDN: return wyEsc(te, 'K');
    case KEY_PGUP: return wyEsc(te, 'J');
    case KEY_C_HOME: return wyEsc(te, '{');
    case KEY_END: return wyEsc(te, 'T');
    case KEY_INS: return wyEsc(te, 'q');
    case KEY_DEL: return wyEsc(te, 'W');
    case KEY_C_RIGHT: return wyEsc(te, 'E');
    case KEY_C_LEFT: return wyEsc(te, 'R');
    case KEY_C_PRINT: return wyEsc(te, 'P');
    case KEY_S_TAB: return wyEsc(te, 'I');
    case KEY_C_PGUP: return wyEsc(te, 'W');
    case KEY_C_PGDN: return wyEsc(te, 'Q');
    case KEY_C_ENTER: return wyEsc(te, '7');
    default: break;
    }
    // Folds a letter to upper case whether it comes plain or with 512 added: both 'b' and 512 +
    // 'b' send 'B'. With the flag off the letter gives null and TEGenericKeyString decides.
    if (te->capsFlag) {
        int c = -1;
        if (key >= 'a' && key <= 'z') c = key;
        else if (key >= 512 + 'a' && key <= 512 + 'z') c = key - 512;
        if (c >= 0) return wyByte(te, c - 'a' + 'A');
    }
    return nullptr;
}

const char *wy60KeyString(CharTE *te, int key) {
    if (const char *s = wy60KeyLookup(te, key)) return s;
    return TEGenericKeyString(te, key);
}

// ---- ADM, TeleVideo, Wyse 50, Viewpoint ----

const char *admKeyLookup(CharTE *te, int key) {
    // One function serves several terminals. Most keys share their codes, and the two flags below
    // pick out the types that differ most.
    const int type = te->emulatorType;
    const bool addsvp = type == TE_EMU_ADDSVP;
    const bool wycol = type == TE_EMU_WYCOL;
    // The record supplies the framing for function keys. The WYCOL branch for F1-F16 uses its own
    // literals instead, and the ADDSVP branch uses the prefix without the suffix.
    const char *pre = te->keyPrefix;
    const char *suf = te->keySuffix;
    if (key >= KEY_F1 && key <= KEY_F1 + 15) {
        const int i = key - KEY_F1;
        if (const char *p = vtProg(te, i)) return p;
        if (addsvp) {
            static const char vp[5] = {'1', '2', '!', '"', '#'};
            // Only F1-F5 have built-in strings on this type; F6-F16 send something from here only
            // if programmed.
            return i < 5 ? wyFrame(te, pre, vp[i], "") : nullptr;
        }
        if (wycol) {
            static const char wc[10] = {'1', '2', '3', '4', '5', '6', '"', '8', '9', 'A'};
            if (i < 10) return wyFrame(te, "\033", wc[i], "");
            if (i == 10) return "\a;";
            if (i == 11) return "\a\"";
            // F13-F16 have i = 12 to 15, which gives the middle bytes 0x0c to 0x0f.
            return wyFrame(te, "\001", (char)(0x0c + i - 12), "\r");
        }
        return wyFrame(te, pre, (char)('@' + i), suf);
    }
    if (key >= KEY_SF1 && key <= KEY_SF12) {
        const int i = key - KEY_SF1;
        if (const char *p = vtProg(te, 20 + i)) return p;
        return wyFrame(te, pre, (char)('`' + i), suf);
    }
    // Uses the same programmed strings as F11-F16. The built-in letters match those of F11-F16
    // only where the general frame above is used, not on WYCOL, which has its own strings for
    // those keys.
    if (key >= KEY_CF1 && key <= KEY_CF1 + 5) {
        const int i = key - KEY_CF1;
        if (const char *p = vtProg(te, 10 + i)) return p;
        return wyFrame(te, pre, (char)('J' + i), suf);
    }
    if (key >= KEY_CSF1 && key <= KEY_CSF1 + 5) {
        const int i = key - KEY_CSF1;
        if (const char *p = vtProg(te, 30 + i)) return p;
        return wyFrame(te, pre, (char)('j' + i), suf);
    }
    // The position selects programmed string 41-45 and the entry in vp or std, so all three must
    // keep this order.
    static const int cursorKeys[5] = {KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_LEFT, KEY_HOME};
    for (int i = 0; i < 5; ++i) {
        if (key != cursorKeys[i]) continue;
        if (const char *p = vtProg(te, 41 + i)) return p;
        int b;
        if (addsvp) {
            static const int vp[5] = {0x1a, 0x0a, 0x06, 0x15, 0x01};
            b = vp[i];
        } else {
            static const int std[5] = {0x0b, 0x0a, 0x0c, 0x08, 0x1e};
            b = std[i];
            // Index 1 is the down key: these three types send 0x16 where the others keep 0x0a.
            if (i == 1 && (type == TE_EMU_TVI925 || type == TE_EMU_TVI950 || wycol)) b = 0x16;
        }
        return wyByte(te, b);
    }
    switch (key) {
    case KEY_PGDN: return wycol ? wyByte(te, 0x14) : wyEsc(te, addsvp ? '|' : 'K');
    case KEY_PGUP: return wycol ? wyByte(te, 0x12) : wyEsc(te, 'J');
    case KEY_C_HOME: return wyEsc(te, wycol ? 'r' : '{');
    case KEY_END: return wycol ? wyByte(te, 0x05) : wyEsc(te, 'r');
    case KEY_INS: return wyEsc(te, 'q');
    case KEY_C_RIGHT: return wyEsc(te, 'E');
    case KEY_C_LEFT: return wyEsc(te, 'R');
    case KEY_C_PRINT: return wyEsc(te, 'P');
    case KEY_S_TAB: return wyEsc(te, 'I');
    // On WYCOL, ctrl-page up and ctrl-page down send the same strings as ctrl-right and ctrl-left,
    // ESC E and ESC R.
    case KEY_C_PGUP: return wyEsc(te, wycol ? 'E' : 'W');
    case KEY_C_PGDN: return wyEsc(te, wycol ? 'R' : 'Q');
    case KEY_C_ENTER: return wyEsc(te, '7');
    case KEY_DEL: return "\x7f";
    default: break;
    }
    // Alt keys are framed for WYCOL only, so alt-A sends 0x01 'a' CR. On the other types they give
    // null and go to TEGenericKeyString.
    if (wycol) {
        if (key >= KEY_ALT_A && key <= KEY_ALT_Z) return wyFrame(te, "\001", (char)('a' + key - KEY_ALT_A), "\r");
        if (key >= KEY_ALT_1 && key <= KEY_ALT_9) return wyFrame(te, "\001", (char)('1' + key - KEY_ALT_1), "\r");
        if (key == KEY_ALT_0) return wyFrame(te, "\001", '0', "\r");
    }
    switch (key) {
    case KEY_C_BACKSPACE: return "\x7f";
    case KEY_KP_SLASH: return "/";
    // Backspace takes no programmed string here, unlike the Wyse 60 lookup, which tries string 40
    // first.
    case KEY_BACKSPACE: return "\b";
    default: return nullptr;
    }
}

const char *admKeyString(CharTE *te, int key) {
    if (const char *s = admKeyLookup(te, key)) return s;
    return TEGenericKeyString(te, key);
}
