/*
 * Builds the terminal application object and brings it to life. An app holds a character terminal,
 * a 3270 and a 5250 one on a single view, and its mode decides which of them supplies the screen
 * size, the hash and the place of the banner. app_init creates the main app, moves the server
 * state into it and loads the configuration before app_start applies the settings, connects and
 * shows the view. If the matching rules ask for a rewritten screen, app_start adds a second app
 * linked to the first, whose caret then follows through app_mirror_cursor.
 */
#include "session/app.h"
#include "session/matching/vel_screens.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "base/ini_settings.h"
#include "base/trace.h"
#include "lib/ite/block_paint.h"
#include "lib/ite/blockte.h"
#include "lib/ite/charte.h"
#include "lib/ite/screenhash.h"
#include "lib/ite/te5250/zevctrl.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/tn3270.h"
#include "lib/ite/tn3270_kbd.h"
#include "server/directories.h"
#include "session/app_block_host.h"
#include "session/app_browser.h"
#include "session/app_settings.h"
#include "session/connection/vel_connection.h"
#include "session/keymap.h"
#include "session/macro.h"
#include "session/view.h"

App *gApp = nullptr;

namespace {
// The terminal gets a bare pointer, so the text is kept in a static string; it is valid until the
// next call.
const char *char_te_codepage_path(CharTE *)
{
    static std::string path;
    path = app_codepage_path(false);
    return path.c_str();
}

// Takes over a malloc'd path and frees it. Null becomes an empty string, which callers can test
// for.
std::string take_path(char *p)
{
    std::string s = p ? p : "";
    free(p);
    return s;
}
} // namespace

App *app_init()
{
    App *app = app_create(-1, -1);
    // The server part lives in the main App from now on; what was set
    // before it existed is carried over.
    app->server = *olv_server_state();
    // The copy comes before the switch: from here on the state inside the app is the live one, and
    // changes to the old one no longer reach it.
    olv_set_server_state(&app->server);
    app_load_default_config();
    app_set_dict(app, nullptr);
    app_start(app);
    app_set_debug_options();
    return app;
}

// Returns null if the terminal cannot be created or its emulation does not start; in the second
// case it is destroyed here. Fonts and caret are set up only once the emulation runs.
CharTE *app_create_vt(void *view_handle)
{
    std::string cp = app_codepage_path(false);
    CharTE *te = TECreate(nullptr, cp.c_str(), view_handle);
    if (!te)
        return nullptr;
    TEInitWindow(te, view_handle);
    te->settings.emulatorType = TE_EMU_ANSI;
    te->vid.textFg = 10;
    te->vid.textBg = 11;
    if (!TEStartEmulation(te)) {
        TEDestroy(te);
        return nullptr;
    }
    vidLoadFont(te, "DroidSansMono", cp.c_str(), "DroidSansMono.unf", 0, -1, 0);
    vidLoadFont(te, "DroidSansFallback", cp.c_str(), "DroidSansFallback.unf", 1, -1, 0);
    vidSetCaretShape(te, 1);
    vidSetBlink(te, 1);
    te->settings.mbMode = 1;
    return te;
}

// Creates an app with all three terminals but does not connect or show it. If either size is -1,
// both fall back to 768 by 600. A character terminal that fails to start leaves char_te null and
// the app is still returned, so users of char_te have to check it.
App *app_create(int width, int height)
{
    App *app = new App{};
    app->macro = new MacroState();
    app->rows = 25;
    app->cols = 80;
    app->remote_rows = -1;
    app->remote_cols = -1;
    app->mode = APP_MODE_CHAR;

    app->view = view_new(app);
    view_init(app->view);
    if (width == -1 || height == -1) {
        app->pixel_width = 768;
        app->pixel_height = 600;
    } else {
        app->pixel_width = width;
        app->pixel_height = height;
    }
    void *handle = view_get_handle(app->view);

    app->char_te = app_create_vt(handle);
    if (app->char_te) {
        CharTE *te = app->char_te;
        te->sessionView = app->view;
        te->session = app;
        te->ops.sendChar = app_vt_send_char;
        te->ops.sendData = app_vt_send_data;
        te->ops.printStart = app_print_start;
        te->ops.printWrite = WritePrintJob;
        te->ops.printEnd = app_print_end;
        te->ops.mirrorCursor = app_mirror_cursor;
        te->ops.codePagePath = char_te_codepage_path;
        // Capture and print files are made in "<data folder>/capture" only.
        if (get_directory(OLV_DIR_DATA)) {
            char *folder = olv_get_path(OLV_DIR_DATA, "capture");
            // A cut name would be another folder: too long a path makes none.
            if (folder && strlen(folder) < sizeof te->settings.captureFolder)
                snprintf(te->settings.captureFolder, sizeof te->settings.captureFolder, "%s", folder);
            else if (folder)
                TracePrintf(TRACE_ERROR, "%s: the capture folder's path is too long; no capture files\n",
                            "app_create");
            // olv_get_path's result belongs to this code; it is freed whether or not the name
            // fitted.
            free(folder);
        }
    }
    app_load_compatible_keymap();

    app->block_host = app_block_host_new(app);
    app->te3270 = CreateBlockTE3270(app, app_block_host_3270(app->block_host));
    if (app->te3270) {
        SetConnected(app->te3270, 1, 1);
        app->te3270->RegionLow = -1;
        app->te3270->RegionHigh = -1;
    }
    // The 3270 terminal is the block terminal to begin with.
    app->block_te = app->te3270;

    app->ctrl5250 = new CTe5250Ctrl();
    app->ctrl5250->m_hWnd = handle;
    // te5250 is a second pointer to the control's own model, not a separate object. Its session
    // and host are filled in before OnCreate runs.
    app->te5250 = app->ctrl5250->m_pTE;
    if (app->te5250) {
        app->te5250->session = app;
        app->te5250->host = app_block_host_5250(app->block_host);
    }
    app->ctrl5250->OnCreate();

    view_get_frame_size(app->view, &app->pixel_width, &app->pixel_height);
    app_move();
    app_load_codepages();
    std::string macros = app_macros_path();
    if (!macros.empty())
        app_screen_load_config_file(app, macros + "/" + "matching.json");
    app_load_keymap(app);
    return app;
}

// Settings are applied before the connection is made, and the banner is written last, after the
// view is shown.
void app_start(App *app)
{
    app_set_title(nullptr);
    app_apply_settings(app, app->settings);
    app_connect(app, app->settings);
    view_show(app->view, VIEW_FRAME_WIDTH, VIEW_FRAME_HEIGHT);
    VelScreens *rules = app->screens;
    // Both sizes must be positive, and an existing rewrite app is kept, so starting again does not
    // add another.
    if (rules && rules->rewriteEnabled && rules->rewriteWidth > 0 && rules->rewriteHeight > 0 && !app->rewrite_app)
        app_create_rewrite_app(app, rules->rewriteHeight, rules->rewriteWidth);

    std::string banner = app_get_banner_line();
    if (app->mode == APP_MODE_CHAR && app->char_te) {
        CharTE *te = app->char_te;
        TEClearScreen(te);
        auto feed = [te](const std::string &s) {
            // Read as unsigned so that bytes above 0x7F do not turn negative on the way to the
            // terminal.
            for (unsigned char c : s)
                TEProcessByte(te, c);
            vidFlushRun(te);
            vidPlaceCaret(te);
        };
        // Moves the banner down the screen: 25 lines give 21 line breaks before it, while 4 lines
        // or fewer give none.
        if (te->vlines > 4)
            for (int i = 0; i < te->vlines - 4; i++)
                feed("\r\n");
        feed(banner);
        feed("\r\n");
    } else if (app->mode == APP_MODE_5250 && app->ctrl5250) {
        app->ctrl5250->WriteText(banner.c_str());
    }
}

App *app_create_rewrite_app(App *parent, int rows, int cols)
{
    App *app = app_create(rows, cols);
    // The parent's settings are copied, since the values below must not change the parent and each
    // app deletes its own object in app_set_dict.
    IniSettings *s = parent->settings ? new IniSettings(*parent->settings) : new IniSettings();
    s->SetInt("emulate", 1);
    s->SetString("colorfg0", "15");
    s->SetString("colorbg0", "1");
    s->SetString("CursorColor", "15");
    s->SetInt("lines", rows);
    s->SetInt("col", cols);
    s->SetInt("vextend", 0);
    app_set_dict(app, s);
    app_set_title(nullptr);
    app_apply_settings(app, s);
    parent->rewrite_app = app;
    app->parent_app = parent;
    return app;
}

// The app takes ownership of the settings and deletes the ones it had. Passing the same object
// again keeps it, and null leaves the app without settings.
void app_set_dict(App *app, IniSettings *settings)
{
    if (!app) {
        TracePrintf(TRACE_ERROR, "%s: app pointer is NULL\n", "app_set_dict");
        return;
    }
    if (app->settings != settings)
        delete app->settings;
    app->settings = settings;
}

void app_load_codepages()
{
    std::string path = app_codepage_path(false);
    LoadUnicodeTables(path.c_str());
}

// The 5250 table is chosen only if the caller asks for it and the main app is in 5250 mode;
// otherwise, also before there is a main app, it is codepage.dat.
std::string app_codepage_path(bool for5250)
{
    const char *name = (for5250 && gApp && gApp->mode == APP_MODE_5250) ? "ibmcodepage.dat" : "codepage.dat";
    return take_path(olv_get_path(OLV_DIR_WEB_ROOT, "%s", name));
}

std::string app_macros_path()
{
    return take_path(olv_get_path(OLV_DIR_DATA, "%s", "/macros"));
}

void app_get_screen_size(App *app, int *cols, int *rows)
{
    *cols = 0;
    *rows = 0;
    // The sizes are zeroed first, so a missing app or terminal reports 0 by 0.
    if (!app)
        return;
    if (app->mode == APP_MODE_CHAR) {
        if (app->char_te) {
            *cols = app->char_te->vcols;
            *rows = app->char_te->vlines;
        }
    } else if (app->block_te) {
        // The 5250 control never sets the display size; its model's size is
        // the screen's.
        BlockTE *te = app->block_te;
        *cols = te->displayColumns > 0 ? te->displayColumns : te->columns;
        *rows = te->displayRows > 0 ? te->displayRows : te->rows;
    }
}

// The hash is copied into a static string, so the pointer holds until the next call. Character
// mode, or a terminal without a hash, gives an empty string and not null.
const char *app_get_screen_hash(App *app)
{
    static std::string hash;
    hash.clear();
    if (app && app->mode == APP_MODE_5250 && app->ctrl5250) {
        const char *h = app->ctrl5250->ScreenHash();
        hash = h ? h : "";
    } else if (app && app->mode == APP_MODE_3270 && app->block_te) {
        const char *h = ScreenHash(app->block_te);
        hash = h ? h : "";
    }
    return hash.c_str();
}

bool app_is_connected(App *app)
{
    return app && app->connection && app->connection->IsConnected();
}

// Returns 1 when it has placed the rewrite app's caret and 0 when there is none to move. A
// position without an entry in the cursor table is used as it is.
int app_mirror_cursor(CharTE *te, int col, int row)
{
    App *app = te ? static_cast<App *>(te->session) : nullptr;
    // Without matching rules there is no cursor table to follow.
    if (!app || !app->screens)
        return 0;
    VelScreens *rules = app->screens;
    // An entry holds the source cell in its low 16 bits and the target above, column byte before
    // row byte. 0x05140A03 sends column 3, row 10 to column 20, row 5.
    uint32_t cell = (uint32_t)(col & 0xFF) | (uint32_t)(row & 0xFF) << 8;
    for (int i = 0; i < rules->cursorMapCount; i++) {
        uint32_t e = rules->cursorMap[i];
        if ((e & 0xFFFF) != cell)
            continue;
        int c = (int)(e >> 16 & 0xFF), r = (int)(e >> 24);
        // A target with a zero column or row leaves the position unchanged, but the search still
        // ends at this first match.
        if (c && r) {
            col = c;
            row = r;
        }
        break;
    }
    // The rules may belong to another app than the one whose terminal called; the rewrite app
    // hangs on their owner.
    App *owner = rules->app ? rules->app : app;
    if (!owner->rewrite_app || !owner->rewrite_app->char_te)
        return 0;
    CharTE *rte = owner->rewrite_app->char_te;
    // With 80 columns the caret stays within 0 to 79. The inner max keeps the upper bound from
    // falling below 0, which std::clamp does not allow.
    rte->cursorCol = std::clamp(col, 0, std::max(rte->vcols - 1, 0));
    rte->cursorRow = std::clamp(row, 0, std::max(rte->vlines - 1, 0));
    vidPlaceCaret(rte);
    return 1;
}

void app_update_title(App *app)
{
    std::string title;
    // app_is_connected is false for a null app, so the branch below can use app without a check of
    // its own.
    if (!app_is_connected(app)) {
        title = "Halvorin - Disconnected";
    } else {
        std::string node;
        if (!app->settings)
            node = "None";
        else if (app->commtype == COMMTYPE_LOCAL_SHELL)
            node = "Local Shell";
        else
            node = app->settings->GetStdString("node");
        title = "Halvorin - Connected to " + node;
    }
    app_set_title(title.c_str());
}
