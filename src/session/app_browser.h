// The browser channel as the session uses it: prompts, the connection
// state and the screen messages. One table, so that the session can be run
// and observed without browsers (a replacement table stands in for them).
#pragma once
#include <string>

struct App;

struct AppBrowserChannel {
    void (*report_error)(bool fatal, const char *text);
    // True with the text and the browser's flag word when a text came back.
    bool (*prompt_entry)(const char *title, bool hidden, const char *prompt, std::string *out, int *flags);
    int (*prompt_yes_no)(const char *title, const char *question);
    // Message 1 to every browser.
    void (*send_connection_state)(bool connected);
    void (*send_region)(App *app);
    void (*send_full_screen)(App *app);
    void (*send_cursor)();
    void (*apply_pending_resize)(App *app);
    // Message 7 to every browser (null: the kept title blanked).
    void (*send_title)(const char *text);
};

// Installs a channel (null: the browsers' own); returns the one before.
const AppBrowserChannel *app_browser_set_channel(const AppBrowserChannel *channel);

void app_browser_report_error(bool fatal, const char *text);
bool app_browser_prompt_entry(const char *title, bool hidden, const char *prompt, std::string *out, int *flags);
int app_browser_prompt_yes_no(const char *title, const char *question);
void app_browser_send_connection_state(bool connected);
void app_browser_send_region(App *app);
void app_browser_send_full_screen(App *app);
void app_browser_send_cursor();
void app_browser_apply_pending_resize(App *app);
void app_browser_send_title(const char *text);
