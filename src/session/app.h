// The session object: one per process (and one more for the rewrite
// screen), owning the three engines, the settings, the host connection and
// the server part.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "server/server_state.h"

struct CharTE;
struct BlockTE;
struct View;
class CTe5250Ctrl;
class IniSettings;
class VelConnection;
class VelScreens;
struct KeymapTable;
struct MacroState;
struct App;

enum AppMode : int32_t {
    APP_MODE_CHAR = 0,
    APP_MODE_3270 = 1,
    APP_MODE_5250 = 2,
};

// The block engines' calls into their session (sending replies, the code
// page's name); one per App, installed on both block records.
struct AppBlockHost;

struct App {
    View *view;
    App *rewrite_app;
    App *parent_app;
    int32_t pixel_width, pixel_height;
    CharTE *char_te;
    BlockTE *block_te;
    BlockTE *te3270;
    BlockTE *te5250;
    AppMode mode;
    // Macro and login-dialog state. Nothing starts a recording.
    bool macro_recording;
    bool macro_playing;
    MacroState *macro;
    // Keys being routed from a secure text: they leave no trace.
    int secret_keys;
    int32_t pump_busy;
    CTe5250Ctrl *ctrl5250;
    OlvServerState server;
    IniSettings *settings;
    int32_t fd;
    int32_t conn_timeout;
    time_t connect_started;
    int32_t rows, cols;
    int32_t remote_rows, remote_cols;
    bool autologin;
    std::string autologin_macro;
    bool status_cleared;
    int32_t emulate;
    int32_t commtype;
    std::string keyboard_name;
    std::string cp_in;
    void *keyboard_table;
    VelConnection *connection;
    VelConnection *old_connection;
    uint32_t cursor_colour;
    bool close_requested;
    bool connecting;
    bool tick_busy;
    VelScreens *screens;
    KeymapTable *keymap;
    // Keymap calls running now, and the tables they came from that a call
    // replaced (freed once the calls return).
    int keymap_running;
    std::vector<KeymapTable *> keymap_retired;
    int32_t border_detect;

    // The character screen was repainted and sent since the last full read
    // (a pump run that read a full piece clears it; the next tick repaints).
    bool screen_painted;
    AppBlockHost *block_host;
};

extern App *gApp;

App *app_init();
App *app_create(int width, int height);
void app_start(App *app);
App *app_create_rewrite_app(App *parent, int rows, int cols);
void app_set_dict(App *app, IniSettings *settings);
CharTE *app_create_vt(void *view_handle);
void app_load_codepages();
std::string app_codepage_path(bool for5250);
std::string app_macros_path();
void app_get_screen_size(App *app, int *cols, int *rows);
const char *app_get_screen_hash(App *app);
bool app_is_connected(App *app);
int app_mirror_cursor(CharTE *te, int col, int row);
void app_update_title(App *app);

// Emulation switching and sizing (the few forms the session needs now).
void app_set_emulation(App *app, int emulate);
int app_onresize(App *app, int width, int height, bool force);
void app_update_remote_rows(App *app, int rows, int cols);
void app_apply_settings(App *app, IniSettings *settings);

// The browser's resize of the character screen (with the sizing rules).
void app_set_vt_size(App *app, int rows, int cols);

// Connect, tick and pump.
void app_connect(App *app, IniSettings *settings);
void app_disconnect(App *app, int err);
void app_update();
void update_timer_cb(int fd, short events, void *arg);
void app_watch_socket(int socket);
void app_on_connected(App *app);
void app_on_com(App *app);
int app_join_line_drawing(CharTE *te, int col, int row);
bool app_is_line_drawing(int code);

// Sends to the host.
void app_vt_send_char(CharTE *te, uint8_t byte);
int app_vt_send_data(CharTE *te, const char *bytes, size_t length);
void app_send_char(App *app, uint8_t byte);
void app_send_data(App *app, const uint8_t *bytes, size_t length);
void app_engine_send_data(App *app, const uint8_t *bytes, size_t length);
void app_local_echo(App *app, const uint8_t *bytes, size_t length);
void app_send_eor(App *app);
void app_tn3270_send_eor(App *app);
void app_tn3270_tx_send(App *app);
void TN3270_tx_send_attempt(App *app);

// The process's host event handles (tests run the session on their own
// event loop and look at these).
bool app_update_timer_active();
bool app_read_watch_active();

// Stubs that stand for desktop features this system does not have.
void app_load_default_config();
void app_set_debug_options();
void app_load_compatible_keymap();
void app_move();
void app_set_title(const char *title);
std::string app_get_banner_line();
uint32_t app_get_widget();
std::string app_cacerts_path();
std::string app_privkey_path(const std::string &name);
std::string app_external_keyboard_path();
int app_get_user_default_int(const char *name);
void app_set_safe_before(App *app);
void app_set_safe_after(App *app);
void app_close(App *app);
int app_print_end(CharTE *te, void *job);
int WritePrintJob(CharTE *te, void *job, int code);
void *app_print_start(CharTE *te);
void app_macro_match_string(App *app);
void app_macro_get_password(App *app);
void app_macro_get_username(App *app);
void app_macro_will_start_playback(App *app);
void app_macro_did_finish_playback(App *app);
void app_dialog_schedule_timeout(App *app);
