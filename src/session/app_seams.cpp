// Emulation switching, sizing and settings in the few forms that connecting
// and the host data pump need. The full rules (every setting, fonts,
// colours, block-mode resizing) replace this file.
#include "base/ini_settings.h"
#include "base/trace.h"
#include "lib/ite/blockte.h"
#include "lib/ite/charte.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/tn3270.h"
#include "session/app.h"
#include "session/connection/vel_connection.h"

// Selects engine and mode only; no resize follows here, unlike a pixel change through
// app_onresize. The mode is set even if the engine pointer is null.
void app_set_emulation(App *app, int e)
{
    TracePrintf(TRACE_PATHS, "%s: Setting emulation to %d\n", "app_set_emulation", e);
    if (e == 22 || e == 23) {
        app->block_te = app->te5250;
        app->mode = APP_MODE_5250;
    } else if (e >= 24 && e <= 27) {
        app->block_te = app->te3270;
        if (app->te3270)
            SetModel(app->te3270, app->te3270->ModelIndex);
        app->mode = APP_MODE_3270;
    } else {
        app->mode = APP_MODE_CHAR;
        // A type of 0 or less leaves the character engine's emulation as it was, though the mode
        // has already changed.
        int type = TEEmulateIndexToType(e);
        if (app->char_te && type > 0)
            TESetEmulation(app->char_te, type);
    }
}

int app_onresize(App *app, int w, int h, bool force)
{
    TracePrintf(TRACE_RESIZE, "app_onresize called for app=%p lpte=%p w=%d, h=%d, force=%d\n",
                static_cast<void *>(app), static_cast<void *>(app->char_te), w, h, force ? 1 : 0);
    if (h < 0)
        h = 1;
    if (w < 100)
        w = 100;
    if (h < 100)
        h = 100;
    if (w == app->pixel_width && h == app->pixel_height && !force)
        return 0;
    // The pixel size is stored in every mode, but only the character engine is told of it, as
    // height in the upper 16 bits and width in the lower.
    app->pixel_width = w;
    app->pixel_height = h;
    if (app->mode == APP_MODE_CHAR && app->char_te) {
        app->char_te->settings.windowSize = static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w);
        TEOnSize(app->char_te, app->char_te->settings.windowSize);
    }
    return 0;
}

void app_update_remote_rows(App *app, int rows, int cols)
{
    if (app->mode == APP_MODE_3270 || !app->connection || !app->connection->IsConnected())
        return;
    // A size equal to the last one reported is not sent again.
    if (rows == app->remote_rows && cols == app->remote_cols)
        return;
    app->remote_rows = rows;
    app->remote_cols = cols;
    TracePrintf(TRACE_PATHS, "app_update_remote_rows to %d %d\n", rows, cols);
    app->connection->SetRemoteSize(rows, cols);
    app_on_com(app);
}

// Absent emulation and size keys fall back to the session's current values, so a partial settings
// object leaves those alone.
void app_apply_settings(App *app, IniSettings *s)
{
    if (!app || !s)
        return;
    app->commtype = s->GetIntDefault("commtype", 0);
    app->border_detect = s->GetIntDefault("borderDetect", 0);
    int e = s->GetIntDefault("emulate", app->emulate);
    // The second test catches a mode that disagrees with the index: 24 stored while the mode is
    // still character switches even though the number is unchanged.
    if (e != app->emulate || (e >= 22 && e <= 27) != (app->mode != APP_MODE_CHAR)) {
        app->emulate = e;
        app_set_emulation(app, e);
    }
    int rows = s->GetIntDefault("lines", app->rows);
    int cols = s->GetIntDefault("col", app->cols);
    if (rows > 0 && cols > 0) {
        app->rows = rows;
        app->cols = cols;
        // The engine is resized only when its own grid differs, whatever the stored rows and
        // columns were.
        if (app->mode == APP_MODE_CHAR && app->char_te &&
            (app->char_te->vlines != rows || app->char_te->vcols != cols))
            TEResize(app->char_te, rows, cols, 1);
    }
}

void app_set_vt_size(App *app, int rows, int cols)
{
    if (!app || app->mode != APP_MODE_CHAR || !app->char_te)
        return;
    CharTE *te = app->char_te;
    TEScrollbackLive(te);
    if (rows == te->vlines && cols == te->vcols)
        return;
    // The 132-column mode overrides the requested width.
    TEResize(te, rows, te->col132Mode ? 132 : cols, 1);
    TERepaint(te);
    vidPlaceCaret(te);
}
