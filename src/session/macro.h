// Macros (small scripts that type keys, wait for screens and secure texts)
// and the login dialog engine that a macro becomes when it sends text and
// waits for host output.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct App;

// Room of the fixed buffers of the macro and dialog state.
constexpr size_t MACRO_LINE_MAX = 1023;
constexpr size_t MACRO_HASH_MAX = 38;
constexpr size_t MACRO_PATH_MAX = 4095;
constexpr size_t DIALOG_PENDING_MAX = 1023;

enum DialogState : int {
    DIALOG_RUN = 0,
    DIALOG_WAIT_TEXT = 1,
    DIALOG_WAIT_TIMEOUT = 2,
    DIALOG_MATCHED = 3,
    DIALOG_ASKING = 4,
};

struct MacroState {
    // Playback.
    FILE *file = nullptr;
    std::string file_name;
    bool have_text = false;
    std::string text;
    size_t text_pos = 0;
    bool waiting = false;
    bool key_line = false;
    bool screen_arrived = false;
    std::string hash;  // awaited screen hash
    bool have_match = false;
    int match_x = 0, match_y = 0;
    std::string match_text;

    // Recording (nothing starts one; the recorder writes here while the
    // App's recording flag is set).
    FILE *record_file = nullptr;
    std::string typed;
    std::string host_data;

    // Login dialog engine.
    std::string program;
    size_t pos = 0;
    int state = DIALOG_RUN;
    int wait_timeout = 60;
    long label = -1;
    int matched = 0;
    std::string pending;      // text to send, escaped
    std::string alternative;  // text awaited, escaped
    size_t alternative_end = 0;
    std::string match;        // host output collected, escaped; never longer
                              // than the alternative and one escaped byte
    bool wait_deadline_set = false;
    uint32_t wait_deadline = 0;
    uint32_t program_deadline = 0;
    bool timed_out = false;
    bool engine_dialog = false;  // the character engine runs a dialog
};

void app_macro_playback(App *app, const char *name_or_text);
void app_macro_continue(App *app);
void app_macro_playback_continue_with_hash(App *app, const char *hash);
void app_macro_stop_playback(App *app);
// The path of a macro file in the macros folder (plain names only), in a
// buffer the next call replaces; null when the name is no such file.
const char *app_macro_find_file(const char *name);

// Host data hooks of the pump: the end of a block-mode record, and the
// bytes of a character-mode read (the dialog engine steps through them;
// the pump shows them all).
void app_macro_on_record_end(App *app);
void app_macro_on_char_bytes(App *app, const uint8_t *bytes, int n);

// Recorder.
void app_macro_add_send_data(App *app, const uint8_t *bytes, size_t length);
void app_macro_add_data(App *app, const uint8_t *bytes, size_t length);
void app_macro_add_screenhash(App *app);
void app_macro_add_key(App *app, int code);
void app_macro_add_cursor(App *app, int col, int row);
void app_macro_add_dialog_waitstr(App *app, const std::string &text);
void app_macro_add_dialog_send_data(App *app, const std::string &text);
void app_macro_add_dialog_send_from_data(App *app);
void app_macro_add_dialog_from_data(App *app);
void app_macro_clear_data(App *app);
void app_macro_append_text(std::string &text, const std::string &addition);

// Dialog engine.
int app_dialog_step(App *app, int byte);
void app_dialog_chkout(App *app);
bool app_dialog_match(App *app, int byte, const std::string *alternatives, int count);
size_t app_dialog_parse_alternative(App *app, size_t pos, int index);
void app_dialog_start(App *app, const std::string &program);
