// Emulation switching and sizing: the "emulate" index picks the engine, and
// the pixel area, the engines and the host's idea of the size follow.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/trace.h"
#include "lib/ite/block_display.h"
#include "lib/ite/block_paint.h"
#include "lib/ite/blockte.h"
#include "lib/ite/charte.h"
#include "lib/ite/te5250/zevctrl.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/tn3270.h"
#include "lib/ite/tn3270_tables.h"
#include "session/app.h"
#include "session/app_settings.h"
#include "session/connection/vel_connection.h"
#include "session/view.h"

namespace {

bool is_5250_index(int e) { return e == 22 || e == 23; }
bool is_3270_index(int e) { return e >= 24 && e <= 27; }

// The configured cell size of the character engine ("Term,7,13").
void configured_cell_size(const CharTE *te, int *w, int *h)
{
    *w = 7;
    *h = 13;
    // Both numbers after the first comma must parse and be positive, otherwise the 7 by 13 default
    // stays whole. "Term,9,16" gives 9 by 16, while "Term,9" still gives 7 by 13.
    const char *comma = std::strchr(te->settings.font, ',');
    int cw = 0, ch = 0;
    if (comma && std::sscanf(comma + 1, "%d,%d", &cw, &ch) == 2 && cw > 0 && ch > 0) {
        *w = cw;
        *h = ch;
    }
}

void caret_from_configuration(CharTE *te)
{
    vidSetCaretShape(te, te->settings.caretShape);
}

// Both hold counters are raised while the display is fitted and the font chosen. The order of
// release matters: hold drops before TN3270_UpdateView and updateHold only after it, so the paint
// at the end runs with neither raised by this function.
void resize_3270(App *app, BlockTE *te)
{
    te->hold++;
    te->updateHold++;
    FitDisplayToModel(te, 0);
    TN3270_SelectFont(te, te->fontDesc.size);
    if (app->view)
        view_set_background_brush(app->view, te->bgTable[0]);
    te->hold--;
    TN3270_UpdateView(te);
    te->updateHold--;
    TN3270_Paint(te);
}

// Compares the character grid before and after the new size. With vextend the font is fixed and
// the grid follows the window, so a changed grid is reported to the host; in the other cases the
// whole grid is redrawn here.
void resize_char(App *app, CharTE *te, int w, int h)
{
    int cols_before = 0, rows_before = 0;
    app_get_screen_size(app, &cols_before, &rows_before);
    int bg = te->settings.colorBg[0];
    if (app->view && bg >= 1 && bg <= 16)
        view_set_background_brush(app->view, te->palette[bg - 1]);
    // Height goes in the upper 16 bits and width in the lower 16, so 800 by 600 is stored as
    // 0x02580320.
    te->settings.windowSize = static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w);
    bool extend = te->settings.vextend != 0;
    te->fontFollowsSize = extend ? 0 : 1;
    if (extend) {
        // The cell height is one and a half times the width in whole numbers: 10 gives 15 and 7
        // gives 10. A width already in use skips the font change.
        int s = te->settings.vextendFontSize;
        if (s != te->vid.baseCellWidth)
            vidSetFontSize(te, s, s + s / 2);
    } else {
        int cw, ch;
        configured_cell_size(te, &cw, &ch);
        vidSetFontSize(te, cw, ch);
    }
    TEOnSize(te, te->settings.windowSize);
    caret_from_configuration(te);
    vidPlaceCaret(te);
    TEScrollbackLive(te);
    int cols = 0, rows = 0;
    app_get_screen_size(app, &cols, &rows);
    if (!extend || (cols == cols_before && rows == rows_before))
        TERedrawRange(te, 0, 0, rows, cols, 0, 0);
    else
        app_update_remote_rows(app, rows, cols);
}

} // namespace

// Character indexes finish inside their own branch; block indexes choose the engine and mode first
// and share the resize at the end. An index outside the range changes nothing.
void app_set_emulation(App *app, int e)
{
    if (!app)
        return;
    TracePrintf(TRACE_PATHS, "%s: Setting emulation to %d\n", "app_set_emulation", e);
    if (e < 0 || e >= TE_EMULATE_INDEXES) {
        // No emulation has this index; the session keeps what it shows.
        TracePrintf(TRACE_ERROR, "%s: emulation %d out of range 0-%d, refused\n", "app_set_emulation", e,
                    TE_EMULATE_INDEXES - 1);
        return;
    }
    AppMode mode;
    if (is_5250_index(e)) {
        app->block_te = app->te5250;
        TracePrintf(TRACE_PATHS, "%s:   Setting emode to %d\n", "app_set_emulation",
                    app->ctrl5250 ? app->ctrl5250->ModelIndex() : 0);
        mode = APP_MODE_5250;
    } else if (is_3270_index(e)) {
        TracePrintf(TRACE_PATHS, "%s:   Setting emode to %d\n", "app_set_emulation",
                    app->block_te ? app->block_te->ModelIndex : 0);
        app->block_te = app->te3270;
        // Setting the model again even when the mode stays 3270 is what lets app_set_safe_values
        // store a new ModelIndex and then call here to put it in force.
        if (app->te3270)
            SetModel(app->te3270, app->te3270->ModelIndex);
        mode = APP_MODE_3270;
    } else {
        if (app->mode != APP_MODE_CHAR) {
            // The mode must change before the resize, because app_onresize picks the engine by
            // app->mode. The resize is forced since the pixel size is the old one and would
            // otherwise return early.
            app->mode = APP_MODE_CHAR;
            app_onresize(app, app->pixel_width, app->pixel_height, true);
        }
        if (app->char_te) {
            // This also runs when the session was already in character mode, so a change between
            // two character emulations reaches the engine.
            TESetEmulation(app->char_te, TEEmulateIndexToType(e));
            TEOnSize(app->char_te, app->char_te->settings.windowSize);
        }
        return;
    }
    // Moving between two indexes of one block mode, such as 24 to 25, ends here without a resize.
    if (mode == app->mode)
        return;
    app->mode = mode;
    app_onresize(app, app->pixel_width, app->pixel_height, true);
}

int app_onresize(App *app, int w, int h, bool force)
{
    if (!app)
        return 0;
    TracePrintf(TRACE_RESIZE, "app_onresize called for app=%p lpte=%p w=%d, h=%d, force=%d\n",
                static_cast<void *>(app), static_cast<void *>(app->char_te), w, h, force ? 1 : 0);
    if (h < 0)
        h = 1;
    if (w < 100)
        w = 100;
    if (h < 100)
        h = 100;
    // The comparison uses the raised values: two calls with 50 by 50 both become 100 by 100, and
    // the second returns here unless forced.
    if (w == app->pixel_width && h == app->pixel_height && !force)
        return 0;
    app->pixel_width = w;
    app->pixel_height = h;
    if (app->mode == APP_MODE_3270) {
        if (app->te3270)
            resize_3270(app, app->te3270);
    } else if (app->mode == APP_MODE_5250) {
        if (app->ctrl5250)
            app->ctrl5250->OnSize(0, w, h);
        if (app->block_te)
            TN3270_Paint(app->block_te);
    } else if (app->char_te) {
        resize_char(app, app->char_te, w, h);
    }
    return 0;
}

// The view returns to the live screen even when the size turns out to be unchanged. Block modes
// ignore the call.
void app_set_vt_size(App *app, int rows, int cols)
{
    if (!app || app->mode != APP_MODE_CHAR || !app->char_te)
        return;
    CharTE *te = app->char_te;
    TEScrollbackLive(te);
    if (rows == te->vlines && cols == te->vcols)
        return;
    // The resize runs with the blank attribute as the current one. The host's own attribute is
    // kept aside and put back, so later text keeps its colours.
    uint32_t kept[2] = {te->attr[0], te->attr[1]};
    TECell blank = TEBlankAttr(te);
    te->attr[0] = blank.w0;
    te->attr[1] = blank.w1;
    // While the 132-column mode is on it overrides the requested width; only the row count is
    // taken from the caller.
    TEResize(te, rows, te->col132Mode ? 132 : cols, 1);
    te->attr[0] = kept[0];
    te->attr[1] = kept[1];
    TERepaint(te);
    caret_from_configuration(te);
    vidPlaceCaret(te);
    // The scroll region becomes the full screen again, counted from 0: 24 rows give 0 to 23.
    te->vid.scrollTop = 0;
    te->vid.scrollBottom = rows - 1;
}

void app_update_remote_rows(App *app, int rows, int cols)
{
    if (!app || app->mode == APP_MODE_3270 || !app->connection || !app->connection->IsConnected())
        return;
    // Only a size that differs from the last one reported goes out. The new size is remembered
    // before sending, so a repeated call with the same numbers stops here.
    if (rows == app->remote_rows && cols == app->remote_cols)
        return;
    app->remote_rows = rows;
    app->remote_cols = cols;
    TracePrintf(TRACE_PATHS, "app_update_remote_rows to %d %d\n", rows, cols);
    app->connection->SetRemoteSize(rows, cols);
    app_on_com(app);
}

// Splits the position into two six-bit halves and looks each up in the table. Position 80 gives
// indexes 1 and 16. The masks keep twelve bits, so 4096 would wrap to 0.
void app_3270_buffer_address(int position, uint8_t out[2])
{
    static const uint8_t kCode[64] = {
        0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
        0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
        0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
        0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    };
    out[0] = kCode[(position >> 6) & 0x3F];
    out[1] = kCode[position & 0x3F];
}

void app_write_3270_banner(App *app, int row, const std::string &text)
{
    if (!app || !app->te3270)
        return;
    // Rows count from 1: with 80 columns row 3 starts at position 160. A row below 1 would give a
    // negative position, which is sent as 0.
    int columns = app->te3270->columns3270 > 0 ? app->te3270->columns3270 : 80;
    int position = (row - 1) * columns;
    uint8_t address[2];
    app_3270_buffer_address(position < 0 ? 0 : position, address);
    // A write starts at the cursor, so the cursor goes to the banner's row
    // before the second record writes there.
    const uint8_t set_address[] = {CMD_W, WCC_RESTORE, ORDER_SBA, address[0], address[1], ORDER_IC};
    app_put_3270_text(app, set_address, sizeof set_address, "");
    const uint8_t field[] = {CMD_W, WCC_RESTORE, ORDER_SF, FA_PROTECTED};
    app_put_3270_text(app, field, sizeof field, text);
}

void app_put_3270_text(App *app, const uint8_t *prefix, size_t prefix_length, const std::string &text)
{
    if (!app || !app->te3270)
        return;
    // Orders stay as they are; only the text is in the host's alphabet.
    std::vector<uint8_t> record(prefix, prefix + prefix_length);
    for (unsigned char c : text)
        record.push_back(AsciiToEbcdic(c));
    // The finished record enters the engine by the same call that takes data from the network, so
    // it is handled as a host write.
    DataFromNetwork(app->te3270, record.data(), static_cast<int>(record.size()), 1);
}
