/*
 * Routes key codes and pointer clicks to the engine of the session's mode. A key goes to the
 * parent session if there is one, passes the keymap and the macro recorder, and then enters the
 * 3270 queue, the 5250 control or the character path. The character path tries a user binding
 * first, then the emulation's own string, and last encodes the key as a character by the
 * multi-byte mode or the host tables. A click becomes a cell position, which moves the cursor in
 * block modes and is offered to the screen rules.
 */
#include "session/app_keys.h"

#include "base/codepage.h"
#include "base/keycode.h"
#include "base/trace.h"
#include "lib/ite/block_display.h"
#include "lib/ite/blockte.h"
#include "lib/ite/charte.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/te_print.h"
#include "lib/ite/tn3270.h"
#include "lib/ite/tn3270_kbd.h"
#include "lib/ite/te5250/zevctrl.h"
#include "lib/ite/vt.h"
#include "session/app.h"
#include "session/keymap.h"
#include "session/macro.h"
#include "session/matching/vel_screens.h"

#include <string>

namespace {

// The process's Unicode-to-character table maps a browser code to an
// engine key code; 0 when there is no entry.
int translate(int code)
{
    if (code < 1 || code > 0xFFFF)
        return 0;
    const uint16_t *table = GetUnicodeToTCSTable();
    return table ? table[code] : 0;
}

// F1-F19 and F20-F24 are the 3270 and 5250 PF keys.
int map_fkeys(int d)
{
    // The two ranges join without a gap: 256 to 274 become 1120 to 1138, and 1203 to 1207 become
    // 1139 to 1143. Other codes pass unchanged.
    if (d >= 256 && d <= 274)
        return d + 864;
    if (d >= 1203 && d <= 1207)
        return d - 64;
    return d;
}

void send_bytes(App *app, const std::string &bytes)
{
    if (!bytes.empty())
        app_send_data(app, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// The double-byte form of a code point in the multi-byte mode's table.
bool double_byte(int mode, int code, uint8_t out[2])
{
    const uint16_t *table = mode == 2   ? GetUnicodeToGB2312Table()
                            : mode == 3 ? GetUnicodeToSJISTable()
                            : mode == 4 ? GetUnicodeToBig5Table()
                                        : nullptr;
    // Codes below 256 are refused even if the table has them, so the caller sends those as one
    // byte.
    if (!table || code < 256 || code > 0xFFFF || !table[code])
        return false;
    uint16_t v = table[code];
    // GB2312 goes out with the high bit set in both bytes: 0x3021 becomes 0xB0A1.
    if (mode == 2)
        v |= 0x8080;
    out[0] = (uint8_t)(v >> 8);
    out[1] = (uint8_t)v;
    return true;
}

void char_mode_key(App *a, int code)
{
    CharTE *te = a->char_te;
    if (!te)
        return;
    // A print job that stops at a key ends here.
    if (te->curPrintDest >= 0 && te->curPrintDest < TE_PRINT_DESTS) {
        const TEPrintDest &pd = te->printDest[te->curPrintDest];
        if ((pd.flags & 0x8) && (pd.stopValue & 0x1))
            setprint(te, 16);
    }
    const bool key_point = code >= BROWSER_KEY_BASE && code < BROWSER_KEY_BASE + 1280;
    int d = translate(code);
    // Without a table entry, a browser key point falls back to its offset from the base. Another
    // code from 32 to 255 moves up by 512, so 65 becomes 577, and the rest keep their low byte, so
    // 13 stays 13.
    if (d == 0 && key_point)
        d = code - BROWSER_KEY_BASE;
    else if (d == 0)
        d = (code >= 32 && code <= 255) ? (code & 0xFF) + 512 : code & 0xFF;
    // A user binding wins over the emulation's string for the same key.
    if (app_send_key_string(a, d))
        return;
    if (const char *ks = TEKeyString(te, d)) {
        if (*ks) {
            send_bytes(a, ks);
            return;
        }
    }
    // A key the emulation has no string for sends nothing: its code is no
    // character. A character or control key named by its key code point
    // goes on as that character.
    const bool character = d >= 512 && d <= 1119;
    // The encoding below works from code as well as d, so a key point must be turned into its real
    // character first.
    if (key_point && character)
        code = EngineCodeToUnicode(d);
    else if (key_point && d >= 1 && d < 256)
        code = d;
    else if (key_point || (d >= 256 && !character)) {
        TracePrintf(TRACE_KEYS, "_app_onkey: no string for key %d\n", d);
        return;
    }
    int mb = te->settings.mbMode & 0xF;
    if (mb == 1 && code != 0) {
        if (const char *u = CodePointToUtf8(code))
            send_bytes(a, u);
        return;
    }
    if ((mb == 2 || mb == 3 || mb == 4) && code != 0) {
        uint8_t two[2];
        // A character with no double-byte form, such as 65, goes out as its low byte.
        if (double_byte(mb, code, two))
            app_send_data(a, two, 2);
        else
            app_send_char(a, (uint8_t)(code & 0xFF));
        return;
    }
    uint8_t byte = 0;
    if (te->nrcsActive) {
        byte = (uint8_t)vtMapNrcsKey(te, (uint32_t)d);
    } else if (te->settings.keyToHost) {
        // Engine codes 512 to 1119 index the host table from 0, so 577 reads entry 65; codes below
        // 256 index it directly.
        if (d >= 512 && d <= 1119)
            byte = te->settings.keyToHost[d - 512];
        else if (d >= 0 && d < 256)
            byte = te->settings.keyToHost[d];
    }
    // A zero from the mapping counts as no entry, and the low byte of the code is sent instead.
    if (byte == 0)
        byte = (uint8_t)(code & 0xFF);
    app_send_char(a, byte);
}

} // namespace

void _app_onkey(App *app, int code, bool from_send_string)
{
    if (!app)
        return;
    App *a = app->parent_app ? app->parent_app : app;
    // While secret_keys is set the key code stays out of the trace.
    if (!a->secret_keys)
        TracePrintf(TRACE_KEYS, "_app_onkey: 0x%x\n", (unsigned)code);
    // Keys from a send string skip both the keymap and the recorder. A key the keymap takes is not
    // recorded here, because this test comes first.
    if (!from_send_string && app_keymap_key(a, code))
        return;
    if (a->macro_recording && !from_send_string)
        app_macro_add_key(a, code);
    switch (a->mode) {
    case APP_MODE_3270: {
        if (!app_is_connected(a) || !a->te3270)
            return;
        int d = code;
        // Codes 1120 to 1178 are left untranslated; the PF codes that map_fkeys produces lie in
        // that range.
        if (code >= 1 && code <= 0xFFFF && !(code >= 1120 && code <= 1178)) {
            int t = translate(code);
            if (t)
                d = t;
        }
        QueueKeyStroke(a->te3270, map_fkeys(d));
        TN3270_tx_send_attempt(a);
        return;
    }
    case APP_MODE_5250: {
        if (!app_is_connected(a) || !a->ctrl5250)
            return;
        int t = translate(code);
        int d = map_fkeys(t ? t : code);
        a->ctrl5250->SendKey(d == 13 ? 1169 : d);
        return;
    }
    default:
        char_mode_key(a, code);
        return;
    }
}

bool app_send_key_string(App *app, int code)
{
    CharTE *te = app ? app->char_te : nullptr;
    if (!te || !te->settings.keyBindings || code < 0)
        return false;
    KeyCodeChar binding[1024];
    // Only a real binding counts; keys that cannot be bound, and bindings too
    // long to take, go the usual way instead of being swallowed.
    int kind = GetKeyBinding(te->settings.keyBindings, (KeyCode)code, binding, 1024);
    // True tells the caller that the binding has used up the key, which holds even when the
    // session is not connected and nothing is sent.
    if (kind != KEY_BINDING_LOCAL && kind != KEY_BINDING_SEND)
        return false;
    int mb = te->settings.mbMode & 0xF;
    std::string out;
    out.reserve(256);
    // The binding is a list of key codes ended by 0. Each code tries the emulation's string first
    // and is encoded as a character only if that is missing or empty.
    for (const KeyCodeChar *k = binding; *k; k++) {
        if (const char *ks = TEKeyString(te, *k); ks && *ks) {
            out += ks;
        } else if (mb != 1) {
            uint8_t byte = 0;
            if (KeyCodeToHostByte(*k, &byte, te->settings.charToHost))
                out += (char)byte;
        } else if (*k < 512 || *k > 1119) {
            out += (char)(*k & 0xFF);
        } else {
            int32_t u = EngineCodeToUnicode(*k);
            if (u)
                if (const char *utf8 = CodePointToUtf8(u))
                    out += utf8;
        }
    }
    if (app_is_connected(app))
        app_send_data(app, reinterpret_cast<const uint8_t *>(out.data()), out.size());
    app_local_echo(app, reinterpret_cast<const uint8_t *>(out.data()), out.size());
    return true;
}

void app_set_cursor(App *app, int kind, int x, int y)
{
    if (!app)
        return;
    int col = 0, row = 0;
    BlockTE *block = nullptr;
    if (app->mode == APP_MODE_3270 && app->te3270) {
        BlockTE *te = app->te3270;
        col = kind == -1 ? x : TN3270_PixelToColumn(te, x);
        // Pixel rows are turned over by subtracting from the last row; cell rows given with kind
        // -1 are used as they come.
        row = kind == -1 ? y : te->rows - 1 - TN3270_PixelToRow(te, y);
        if (row < 0 || row >= te->rows3270 || col < 0 || col >= te->columns3270)
            return;
        app_macro_add_cursor(app, col, row);
        // The address is linear: column 5 of row 2 on an 80-column screen is 165.
        te->CursorAddress = col + row * te->columns3270;
        RefreshScreen(te);
        block = te;
    } else if (app->mode == APP_MODE_5250 && app->ctrl5250) {
        BlockTE *te = app->te5250;
        col = kind == -1 ? x : (te ? TN3270_PixelToColumn(te, x) : -1);
        row = kind == -1 ? y : (te ? TN3270_PixelToRow(te, y) : -1);
        if (col < 0 || row < 0)
            return;
        app_macro_add_cursor(app, col, row);
        app->ctrl5250->SetCursorPosition(col, row);
        block = te;
        // The 5250 row counts from the bottom line; the rules count from the top.
        if (te)
            row = te->rows - 1 - row;
    } else if (app->char_te) {
        // Kind -1 gives cells already.
        CharTE *te = app->char_te;
        col = kind == -1 ? x : (te->vid.cellWidth > 0 ? x / te->vid.cellWidth : 0);
        row = kind == -1 ? y : (te->vid.cellHeight > 0 ? y / te->vid.cellHeight : 0);
    }
    // The screen rules count columns and rows from 1, the engines from 0.
    app_screens_click(app, col + 1, row + 1);
    // Kind -1 carries cells and not pixels, so it must not reach the mouse calls below, which take
    // pixels.
    if (kind == -1)
        return;
    if (block)
        TN3270_MouseDown(block, x, y, 0);
    else if (app->mode == APP_MODE_CHAR && app->char_te)
        TEStartSelection(app->char_te, x, y, 0);
}
