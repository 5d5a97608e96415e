// Screen and control messages: what the browsers see of the session and
// what their control messages do to it.
#include "server/olv_screen.h"

#if __has_include("session/app.h")

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "base/codepage.h"
#include "base/ini_settings.h"
#include "base/keycode.h"
#include "base/json.h"
#include "base/trace.h"
#include "lib/ite/block_display.h"
#include "lib/ite/block_paint.h"
#include "lib/ite/blockte.h"
#include "lib/ite/charte.h"
#include "lib/ite/tn3270.h"
#include "lib/ite/tn3270_kbd.h"
#include "server/olv_client.h"
#include "server/server_state.h"
#include "session/app.h"
#include "session/app_keys.h"

namespace {

// The session the browsers look at: the rewrite session while it is switched on and exists,
// otherwise the main one. Null only when there is no main session.
App *shown_app()
{
    if (!gApp)
        return nullptr;
    if (gApp->server.rewrite_shown && gApp->rewrite_app)
        return gApp->rewrite_app;
    return gApp;
}

// Any mode other than 5250 gives te3270, so the result has meaning only after in_block_mode. It
// may be null, which callers check.
BlockTE *block_of(App *app)
{
    return app->mode == APP_MODE_5250 ? app->te5250 : app->te3270;
}

bool in_block_mode(const App *app)
{
    return app->mode == APP_MODE_3270 || app->mode == APP_MODE_5250;
}

// The screen size last sent to the browsers: a block host that changes it
// (Erase/Write Alternate and back) makes it go out again before the cells.
int g_sent_rows = -1, g_sent_cols = -1;

// Writes the lowest byte first whatever the byte order of the machine: 0x80000041 becomes 41 00 00
// 80.
void put_le32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void put_cell(uint8_t *p, uint32_t low, uint32_t high)
{
    put_le32(p, low);
    put_le32(p + 4, high);
}

// All four bounds are inclusive, and their order in the text differs from the parameters: left,
// bottom, right, top. A full screen of 24 rows and 80 columns is "0:23:79:0".
void send_region_message(OlvClient *client, int left, int top, int right, int bottom, const uint8_t *payload,
                         size_t length)
{
    char bounds[64];
    snprintf(bounds, sizeof(bounds), "%d:%d:%d:%d", left, bottom, right, top);
    const char *args[] = {bounds, nullptr};
    olv_send_message(client, OLV_MSG_SCREEN_REGION, args, payload, length);
}

// Gives 0 when the table is missing, the code lies outside 1..1279 or has no entry; callers then
// choose their own fallback.
uint32_t reverse_unicode(int code)
{
    const uint16_t *rev = GetTCSToUnicodeTable();
    return rev && code >= 1 && code <= 1279 ? rev[code] : 0;
}

// Sends the engine's dirty rectangle, eight bytes for each cell, row by row from the top left. A
// negative edge means that nothing is dirty.
void send_char_region(App *app, CharTE *te, OlvClient *client)
{
    int left = te->dirtyLeft, top = te->dirtyTop, right = te->dirtyRight, bottom = te->dirtyBottom;
    if (left < 0 || top < 0 || right < 0 || bottom < 0)
        return;
    // The rectangle can reach past the present screen. The whole screen with its status lines is
    // then sent instead, so that TEGetCell is not asked for cells outside it.
    if (bottom >= te->vlines + te->vstatus || right >= te->vcols) {
        TracePrintf(TRACE_OLV, "%s: region out of bounds, resetting to valid screen region\n", "olv_send_region");
        TracePrintf(TRACE_OLV, "   region.bottom = %d, lpte->vlines + lpte->vstatus = %d\n", bottom,
                    te->vlines + te->vstatus);
        TracePrintf(TRACE_OLV, "   region.right = %d, lpte->vcols = %d\n", right, te->vcols);
        left = 0;
        top = 0;
        right = te->vcols - 1;
        bottom = te->vlines + te->vstatus - 1;
    }
    // Only a real rectangle inside the screen is sent.
    if (left > right || top > bottom || right < 0 || bottom < 0) {
        TEResetDirty(te);
        return;
    }
    // Both edges belong to the rectangle, hence the + 1: rows 0 to 24 and columns 0 to 79 are 25 *
    // 80 = 2000 cells, 16000 bytes.
    size_t cells = static_cast<size_t>(bottom - top + 1) * static_cast<size_t>(right - left + 1);
    // If this fails the dirty rectangle is left as it is, so a later call can still send it.
    uint8_t *payload = static_cast<uint8_t *>(malloc(cells * 8));
    if (!payload)
        return;
    bool palette16 = (te->featureMask & 0x400) != 0;
    TECell defaults = palette16 ? TECell{0, 0} : TEDefaultColors(te);
    uint8_t *p = payload;
    for (int row = top; row <= bottom; row++) {
        for (int col = left; col <= right; col++, p += 8) {
            TECell c = TEGetCell(te, col, row);
            uint64_t cell = olv_get_char_cell(te, c.w0, c.w1);
            uint32_t low = static_cast<uint32_t>(cell), high = static_cast<uint32_t>(cell >> 32);
            // Without the 0x400 feature bit the top byte of low is replaced by the default one and
            // the bits of defaults.w1 are added to high. With the bit set the cell goes out with
            // its own values.
            if (!palette16) {
                low = (low & 0x00ffffffu) | (defaults.w0 & 0xff000000u);
                high |= defaults.w1;
            }
            put_cell(p, low, high);
        }
    }
    (void)app;
    send_region_message(client, left, top, right, bottom, payload, cells * 8);
    free(payload);
    TEResetDirty(te);
}

// Walks back from pos to the nearest flagged position and returns the attribute found there. 0
// when none is found, which encode_3270_row treats as neither protected nor bright.
uint8_t field_attr_for(const BlockTE *lpte, int pos)
{
    for (int p = pos; p >= 0; p--)
        if (lpte->FieldFlags[p])
            return FieldAttrAt(lpte, p);
    return 0;
}

void encode_3270_row(const BlockTE *lpte, int top_row, int bg, uint8_t *p)
{
    // The display counts its rows from the bottom: with 24 rows, top row 0 is display row 23.
    // Field positions below still count from the top, so both numbers are needed.
    int drow = lpte->rows - 1 - top_row;
    for (int col = 0; col < lpte->columns; col++, p += 8) {
        uint32_t ch = BlockCellChar(lpte, drow, col) & 0xff;
        int pos = top_row * lpte->columns + col;
        // The field flags are looked up only below BLOCK_PS_SIZE; cells past it get attribute 0.
        uint8_t a = pos < BLOCK_PS_SIZE ? field_attr_for(lpte, pos) : 0;
        bool prot = (a & 0x20) != 0, bright = (a & 0x0c) == 8;
        // Picks one of four colours from the field attribute. 0xe8 has bit 0x20 set and 0x0c bits
        // equal to 8, so it is protected and bright: entry 0. 0x60 is protected only: entry 1.
        int entry = prot ? (bright ? 0 : 1) : (bright ? 2 : 3);
        int32_t fg = RgbMapBrowserIndex(lpte, lpte->fgTable[entry]);
        // The character takes bits 0 to 7, the foreground starts at bit 24 and the low four bits
        // of the background at bit 28. 'A' (0x41) with foreground 2 and background 0 gives
        // 0x02000041.
        uint32_t low = ch | (static_cast<uint32_t>(fg) << 24) | (static_cast<uint32_t>(bg) << 28);
        uint32_t u = reverse_unicode(static_cast<int>(ch));
        if (ch == 0 || ch > 255 || u == 0)
            u = ch;
        uint32_t high = u | 0x80000000u | static_cast<uint32_t>(bg >> 4);
        put_cell(p, low, high);
    }
}

// Colours and attribute in force while 5250 rows are encoded. One object passes through all rows
// of a region, so cells before a row's first run keep what the row above ended with; 15 on 0 holds
// until the first run.
struct RunState {
    int32_t fg = 15, bg = 0;
    uint32_t a = 0;
};

void encode_5250_row(const BlockTE *lpte, int top_row, RunState *rs, uint8_t *p)
{
    int drow = lpte->rows - 1 - top_row;
    const DisplayRun *run = lpte->runLists ? lpte->runLists[drow].head : nullptr;
    for (int col = 0; col < lpte->columns; col++, p += 8) {
        // Takes over each run that starts at or before this column, so the last one wins; this
        // relies on the list being ordered by startColumn. With runs at 0 and 10, columns 0 to 9
        // use the first and the rest the second.
        while (run && run->startColumn <= col) {
            rs->fg = RgbMapBrowserIndex(lpte, run->foreground);
            rs->bg = RgbMapBrowserIndex(lpte, run->background);
            rs->a = BlockCellAttr(lpte, drow, run->startColumn) & 1;
            run = run->next;
        }
        uint32_t ch = BlockCellChar(lpte, drow, col) & 0xff;
        // The run's attribute bit goes to bit 21, apart from the character below it and the
        // colours from bit 24 up.
        uint32_t low = ch | (rs->a << 21) | (static_cast<uint32_t>(rs->fg) << 24) |
                       (static_cast<uint32_t>(rs->bg) << 28);
        uint32_t high = ch | 0x80000000u | static_cast<uint32_t>(rs->bg >> 4);
        put_cell(p, low, high);
    }
}

// Sends the changed positions widened to whole rows, encoded for 3270 or 5250. Negative bounds
// mean that nothing has changed.
void send_block_region(BlockTE *lpte, OlvClient *client)
{
    if (lpte->RegionLow < 0 || lpte->RegionHigh < 0 || lpte->columns <= 0 || lpte->rows <= 0)
        return;
    // The bounds are positions counted through the screen. With 80 columns, 85 to 170 touches rows
    // 1 and 2, so both go out in full.
    int top = lpte->RegionLow / lpte->columns;
    int bottom = std::min(lpte->RegionHigh / lpte->columns, lpte->rows - 1);
    // The region starts below the last row, so no row can be sent; it is cleared, or it would come
    // back with each call.
    if (top > bottom) {
        lpte->RegionLow = lpte->RegionHigh = -1;
        return;
    }
    int right = lpte->columns - 1;
    size_t cells = static_cast<size_t>(bottom - top + 1) * static_cast<size_t>(lpte->columns);
    // The region is cleared only after sending, so a failed allocation leaves it for the next
    // call.
    uint8_t *payload = static_cast<uint8_t *>(malloc(cells * 8));
    if (!payload)
        return;
    int32_t bg = RgbMapBrowserIndex(lpte, lpte->background);
    RunState rs;
    for (int row = top; row <= bottom; row++) {
        uint8_t *p = payload + static_cast<size_t>(row - top) * static_cast<size_t>(lpte->columns) * 8;
        if (lpte->is5250)
            encode_5250_row(lpte, row, &rs, p);
        else
            encode_3270_row(lpte, row, bg, p);
    }
    send_region_message(client, 0, top, right, bottom, payload, cells * 8);
    free(payload);
    lpte->RegionLow = lpte->RegionHigh = -1;
}

// x or y of a pointer message: an argument as a number, cut to 0..limit.
int pointer_arg(const OlvMessage *msg, int n, int limit)
{
    const char *text = olv_msg_arg(msg, n);
    long v = text ? strtol(text, nullptr, 10) : 0;
    if (v < 0)
        v = 0;
    if (v > limit)
        v = limit;
    return static_cast<int>(v);
}

// The scroll-back keys of a character screen move the engine's view of the
// scroll-back ring (a line or a page) and reach neither the host nor the
// key tables. Codes come as U+E000 + key code.
bool scrollback_key(App *app, int32_t code)
{
    CharTE *te = app->char_te;
    // The range check relies on the four scroll key codes lying next to each other. False hands
    // the key back to handle_key, which then passes it to _app_onkey.
    int key = code - 0xE000;
    if (!te || key < KEY_SCRLINEUP || key > KEY_SCRPAGEDN)
        return false;
    // A page is one line less than the screen, so one line stays in view: 24 lines move by 23. The
    // lower limit keeps a one-line screen moving.
    int page = std::max(1, te->vlines - 1);
    if (key == KEY_SCRLINEUP || key == KEY_SCRPAGEUP)
        TEScrollbackLineUp(te, key == KEY_SCRLINEUP ? 1 : page);
    else
        TEScrollbackLineDown(te, key == KEY_SCRLINEDN ? 1 : page);
    olv_send_region(app, nullptr);
    return true;
}

// The engine redraws its status line only while a host record is being
// processed: a lock or wait that a key sets (Enter, Clear, a PF key) is sent
// here, or the browsers would not see it until the host answers.
void send_status_after_key(const BlockTE *lpte)
{
    char text[64];
    TN3270_FormatStatusText(lpte, text, sizeof text);
    // olv_send_title keeps the last text sent, so an unchanged status is not sent again after each
    // key.
    const char *kept = olv_server_state()->title;
    if (!kept || strcmp(kept, text) != 0)
        olv_send_title(text);
}

// The key code is the first four payload bytes, lowest first; a shorter payload is ignored. Each
// mode then has its own way to the engine and its own set of updates for the browsers.
void handle_key(OlvClient *client)
{
    const OlvMessage *msg = &client->msg;
    if (msg->payload_size < 4 || !msg->payload || !gApp)
        return;
    const uint8_t *b = msg->payload;
    // The fourth byte is made unsigned before the shift, because a value from 0x80 up would not
    // fit a signed int. 0d 00 00 00 gives 13.
    int32_t code = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
    switch (gApp->mode) {
    case APP_MODE_3270: {
        BlockTE *lpte = block_of(gApp);
        const uint16_t *table = GetUnicodeToTCSTable();
        // A code without a table entry stays as it is.
        if (table && code >= 1 && code <= 65535 && table[code])
            code = table[code];
        if (lpte)
            QueueKeyStroke(lpte, code);
        // The key must be queued before this attempt to send, and the screen and cursor go out
        // afterwards so that they show its effect.
        TN3270_tx_send_attempt(gApp);
        olv_send_region(gApp, nullptr);
        olv_send_cursor(nullptr);
        if (lpte)
            send_status_after_key(lpte);
        break;
    }
    case APP_MODE_5250:
        if (code == 8)
            code = 319;
        else if (code == 27)
            code = 1175;
        _app_onkey(gApp, code, false);
        // Marks everything as changed instead of relying on the region that the key left behind.
        olv_send_full_screen(gApp, nullptr);
        olv_send_cursor(nullptr);
        break;
    default:
        if (!scrollback_key(gApp, code))
            _app_onkey(gApp, code, false);
        break;
    }
}

} // namespace

// Returns w0 in the low half and w1 with the character added in the high half; send_char_region
// splits them again.
uint64_t olv_get_char_cell(const CharTE *lpte, uint32_t w0, uint32_t w1)
{
    uint32_t u = 0;
    // The glyph is looked up only when the low 16 bits of w1 are empty; a value already there is
    // kept. A glyph without a Unicode entry is sent as its own number from 0 to 255, and otherwise
    // the field stays 0.
    if ((w1 & 0xffff) == 0) {
        int g = TECellGlyph(const_cast<CharTE *>(lpte), w0, w1);
        uint32_t rev = reverse_unicode(g);
        if (rev)
            u = rev;
        else if (g >= 0 && g < 256)
            u = static_cast<uint32_t>(g);
    }
    uint32_t high = w1 | u | 0x80000000u;
    return (static_cast<uint64_t>(high) << 32) | w0;
}

void olv_send_connection_state(OlvClient *client)
{
    // The connection pointer is tested first, so app_is_connected is called only when there is
    // one.
    bool up = gApp && gApp->connection && app_is_connected(gApp);
    const char *args[] = {up ? "1" : "0", nullptr};
    olv_send_message(client, OLV_MSG_CONNECTION_STATE, args, nullptr, 0);
}

void olv_send_cursor_to(OlvClient *client, int col, int row, bool visible)
{
    if (!client)
        return;
    // Nothing is sent when the position and visibility are unchanged, nor while a hidden cursor
    // moves. When it is shown again the visibility differs, so the new position goes out then.
    bool same = col == client->last_col && row == client->last_row && visible == (client->last_visible != 0);
    if (same || (!visible && !client->last_visible))
        return;
    char pos[32];
    snprintf(pos, sizeof(pos), "%d:%d", col, row);
    const char *args[] = {pos, visible ? "1" : "0", nullptr};
    olv_send_message(client, OLV_MSG_CURSOR, args, nullptr, 0);
    client->last_col = col;
    client->last_row = row;
    client->last_visible = visible ? 1 : 0;
}

void olv_send_cursor(OlvClient *client)
{
    App *app = shown_app();
    if (!app)
        return;
    int col = 0, row = 0;
    bool visible = true;
    if (in_block_mode(app)) {
        BlockTE *lpte = block_of(app);
        if (!lpte)
            return;
        col = lpte->cursorColumn;
        // Block engines count the cursor row from the bottom: with 24 rows, cursorRow 23 is row 0
        // for the browser.
        row = lpte->rows - lpte->cursorRow - 1;
    } else {
        CharTE *te = app->char_te;
        if (!te)
            return;
        col = te->vid.cursorCol;
        row = te->vid.cursorRow;
        visible = te->vid.caretShown != 0;
    }
    col = std::max(col, 0);
    row = std::max(row, 0);
    if (client) {
        olv_send_cursor_to(client, col, row, visible);
        return;
    }
    // Runs over a copy, so that a change to the list during a send cannot upset the loop.
    std::vector<OlvClient *> all = olv_server_state()->clients;
    for (OlvClient *c : all)
        olv_send_cursor_to(c, col, row, visible);
}

// Without an engine the size goes out as 0 by 0. The numbers are also remembered, since
// olv_send_region compares a block screen with them.
void olv_send_screen_size(App *app, OlvClient *client)
{
    if (!app)
        return;
    int rows = 0, cols = 0;
    if (in_block_mode(app)) {
        if (BlockTE *lpte = block_of(app)) {
            rows = lpte->rows;
            cols = lpte->columns;
        }
    } else if (app->char_te) {
        rows = app->char_te->vlines;
        cols = app->char_te->vcols;
    }
    g_sent_rows = rows;
    g_sent_cols = cols;
    char r[16], c[16];
    snprintf(r, sizeof(r), "%d", rows);
    snprintf(c, sizeof(c), "%d", cols);
    const char *args[] = {r, c, nullptr};
    olv_send_message(client, OLV_MSG_SCREEN_SIZE, args, nullptr, 0);
}

// Sends no cells itself: it marks the screen as changed and leaves the rest to olv_send_region,
// which also announces a new block size.
void olv_send_full_screen(App *app, OlvClient *client)
{
    if (!app)
        return;
    if (in_block_mode(app)) {
        BlockTE *lpte = block_of(app);
        if (!lpte)
            return;
        lpte->RegionLow = 0;
        // The upper bound is inclusive: 24 * 80 - 1 = 1919.
        lpte->RegionHigh = lpte->rows * lpte->columns - 1;
    } else {
        CharTE *te = app->char_te;
        if (!te)
            return;
        te->dirtyLeft = 0;
        te->dirtyTop = 0;
        te->dirtyRight = te->vcols - 1;
        te->dirtyBottom = te->vlines - 1;
    }
    olv_send_region(app, client);
}

void olv_send_region(App *app, OlvClient *client)
{
    if (!app)
        return;
    if (in_block_mode(app)) {
        if (BlockTE *lpte = block_of(app)) {
            // The size goes to all browsers even when the cells are for one client, because the
            // remembered size is shared. It must come before the cells, whose bounds refer to it.
            if (lpte->rows != g_sent_rows || lpte->columns != g_sent_cols)
                olv_send_screen_size(app, nullptr);
            send_block_region(lpte, client);
        }
    } else if (app->char_te) {
        send_char_region(app, app->char_te, client);
    }
}

void olv_send_title(const char *text)
{
    OlvServerState *st = olv_server_state();
    if (text) {
        // The copy is made before the old title is freed: text may point into that title, and a
        // failed copy leaves the old one in place.
        char *copy = strdup(text);
        if (!copy)
            return;
        free(st->title);
        st->title = copy;
    } else if (st->title) {
        // A null text blanks the kept title with spaces of the same length and sends that; without
        // a kept title nothing is sent.
        for (char *p = st->title; *p; p++)
            *p = ' ';
    } else {
        return;
    }
    const char *args[] = {st->title, nullptr};
    olv_send_message(nullptr, OLV_MSG_TITLE, args, nullptr, 0);
}

void olv_apply_pending_resize(App *s)
{
    // -1 in either field means that no size is waiting. While an SSH size is held the pending one
    // stays stored, so a newer request overwrites it and only the latest is applied later.
    if (!s || s->server.ssh_resize_held || s->server.pending_rows == -1 || s->server.pending_cols == -1)
        return;
    // Over SSH the next size waits until the host has answered this one.
    if (s->commtype == 5)
        s->server.ssh_resize_held = true;
    int rows = s->server.pending_rows, cols = s->server.pending_cols;
    if (gApp) {
        app_set_vt_size(gApp, rows, cols);
        // The dirty rectangle belongs to the old size, so it is dropped before the browsers learn
        // the new one.
        if (gApp->char_te)
            TEResetDirty(gApp->char_te);
        olv_send_screen_size(gApp, nullptr);
        app_update_remote_rows(gApp, rows, cols);
    }
    s->server.pending_rows = -1;
    s->server.pending_cols = -1;
}

// Acts on one complete message from a browser. Other types, and messages that come without a
// session, are ignored.
void handle_control_message(OlvClient *client)
{
    App *shown = shown_app();
    if (!shown)
        return;
    OlvMessage *msg = &client->msg;
    switch (msg->type) {
    case OLV_MSG_ATTACH: {
        // olv_send_cursor gives no column below 0, so -1 cannot match and a visible cursor is sent
        // even where it stood before.
        client->last_col = -1;
        client->last_row = -1;
        olv_send_screen_size(shown, client);
        olv_send_cursor(client);
        olv_send_full_screen(shown, client);
        const char *title = olv_server_state()->title;
        if (in_block_mode(gApp) && title) {
            const char *args[] = {title, nullptr};
            olv_send_message(nullptr, OLV_MSG_TITLE, args, nullptr, 0);
        }
        break;
    }
    case OLV_MSG_CONNECT:
        if (!gApp->settings)
            break;
        // Connecting can ask the browsers something, and the prompt reads its answer into this
        // same msg; the connect message must be gone by then.
        olv_msg_free(msg);
        olv_msg_init(msg);
        if (app_is_connected(gApp))
            app_disconnect(gApp, 0);
        app_connect(gApp, gApp->settings);
        break;
    case OLV_MSG_RESIZE: {
        // Both sizes are needed; each is cut to what the engine holds.
        const char *r = olv_msg_arg(msg, 0), *c = olv_msg_arg(msg, 1);
        if (!r || !c)
            break;
        int max_rows = in_block_mode(shown) ? BLOCK_PS_ROWS : TE_MAX_ROWS - 1;
        int max_cols = in_block_mode(shown) ? BLOCK_BUFFER_COLUMNS : TE_MAX_COLS;
        // The text is cut to the allowed range, so "0" or text that is no number becomes 1. A
        // later resize simply replaces the stored values.
        shown->server.pending_rows = std::clamp(atoi(r), 1, max_rows);
        shown->server.pending_cols = std::clamp(atoi(c), 1, max_cols);
        olv_apply_pending_resize(shown);
        break;
    }
    case OLV_MSG_KEY:
        handle_key(client);
        break;
    case OLV_MSG_CURSOR_MOVE:
        // x and y are arguments 1 and 2; argument 0 is not read here. Both are cut to the pixel
        // size of the session shown.
        app_set_cursor(shown, 0, pointer_arg(msg, 1, shown->pixel_width),
                       pointer_arg(msg, 2, shown->pixel_height));
        break;
    case OLV_MSG_POINTER_SELECT: {
        int x = pointer_arg(msg, 1, shown->pixel_width), y = pointer_arg(msg, 2, shown->pixel_height);
        if (in_block_mode(shown)) {
            if (BlockTE *lpte = block_of(shown))
                TN3270_MouseUp(lpte, x, y);
        } else if (shown->char_te) {
            TEEndSelection(shown->char_te, x, y);
        }
        break;
    }
    default:
        break;
    }
}

// True only when closeAction is set to a non-zero value and the host connection is up; without
// settings it is false.
bool olv_session_keeps_child()
{
    return gApp && gApp->settings && gApp->settings->GetIntDefault("closeAction", 0) != 0 &&
           gApp->connection && app_is_connected(gApp);
}

// A session already connected only reports its state. Otherwise a connection is started, provided
// the loaded configuration has connectToHost set and the session has settings.
void olv_session_greet(OlvClient *client)
{
    if (!gApp)
        return;
    if (gApp->connection && app_is_connected(gApp)) {
        const char *args[] = {"1", nullptr};
        olv_send_message(client, OLV_MSG_CONNECTION_STATE, args, nullptr, 0);
        return;
    }
    json_value *cfg = olv_server_state()->last_load_config;
    if (cfg && json_get_bool(cfg, "connectToHost") && gApp->settings)
        app_connect(gApp, gApp->settings);
}

#else
// Built before the session object exists: no screen to show yet.
#include "server/olv_client.h"

// Stand in for the real functions when the session header is absent, so callers need no condition
// of their own: messages are ignored and no child is kept.
void handle_control_message(OlvClient *) {}
bool olv_session_keeps_child() { return false; }
void olv_session_greet(OlvClient *) {}
#endif
