/*
 * Routes the session's browser calls through one current table, g_channel, which starts as the
 * built-in table that forwards to the server's functions. The app_browser_ wrappers look the table
 * up on each call, so a swap takes effect from the next call on.
 */
#include "session/app_browser.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "server/olv_prompt.h"
#include "server/olv_screen.h"
#include "server/server_state.h"

namespace {
void browsers_report_error(bool fatal, const char *text)
{
    client_report_error(fatal, text);
}

bool browsers_prompt_entry(const char *title, bool hidden, const char *prompt, std::string *out, int *flags)
{
    *flags = 0;
    char *text = client_prompt_entry(title, hidden, prompt, flags);
    // Null means no text came back, and *out keeps its old value.
    if (!text)
        return false;
    out->assign(text);
    // The text may be a password, so it is wiped before the memory is released. The copy in *out
    // is the caller's to wipe.
    OPENSSL_cleanse(text, strlen(text));
    free(text);
    return true;
}

int browsers_prompt_yes_no(const char *title, const char *question)
{
    return client_prompt_yes_no(title, question);
}

// The message carries the state of the main session's connection.
void browsers_send_connection_state(bool)
{
    OlvServerState *st = olv_server_state();
    if (!st)
        return;
    for (OlvClient *c : st->clients)
        olv_send_connection_state(c);
}

void browsers_send_region(App *app)
{
    olv_send_region(app, nullptr);
}

void browsers_send_full_screen(App *app)
{
    olv_send_full_screen(app, nullptr);
}

void browsers_send_cursor()
{
    olv_send_cursor(nullptr);
}

void browsers_apply_pending_resize(App *app)
{
    olv_apply_pending_resize(app);
}

void browsers_send_title(const char *text)
{
    olv_send_title(text);
}

// Entries are matched by position. Three of them share the signature void(App *), so swapping
// those would still compile.
const AppBrowserChannel kBrowsers = {
    browsers_report_error,     browsers_prompt_entry, browsers_prompt_yes_no,        browsers_send_connection_state,
    browsers_send_region,      browsers_send_full_screen, browsers_send_cursor,      browsers_apply_pending_resize,
    browsers_send_title,
};

// Never null, which is why the wrappers test only the entry they call.
const AppBrowserChannel *g_channel = &kBrowsers;
} // namespace

// The table is not copied and must stay alive while installed. Passing the returned pointer back
// restores the previous table: installing A first returns &kBrowsers, and a following null returns
// A.
const AppBrowserChannel *app_browser_set_channel(const AppBrowserChannel *channel)
{
    const AppBrowserChannel *old = g_channel;
    g_channel = channel ? channel : &kBrowsers;
    return old;
}

// A replacement table may leave entries out: those calls then do nothing.
void app_browser_report_error(bool fatal, const char *text)
{
    if (g_channel->report_error)
        g_channel->report_error(fatal, text);
}

bool app_browser_prompt_entry(const char *title, bool hidden, const char *prompt, std::string *out, int *flags)
{
    *flags = 0;
    // With no entry, the result is false and the flags are 0, the same as a prompt that gave no
    // text.
    return g_channel->prompt_entry && g_channel->prompt_entry(title, hidden, prompt, out, flags);
}

int app_browser_prompt_yes_no(const char *title, const char *question)
{
    return g_channel->prompt_yes_no ? g_channel->prompt_yes_no(title, question) : 0;
}

// The built-in channel ignores the argument and reads the session's state, so callers update that
// first; app_disconnect clears app->connection before calling.
void app_browser_send_connection_state(bool connected)
{
    if (g_channel->send_connection_state)
        g_channel->send_connection_state(connected);
}

void app_browser_send_region(App *app)
{
    if (g_channel->send_region)
        g_channel->send_region(app);
}

void app_browser_send_full_screen(App *app)
{
    if (g_channel->send_full_screen)
        g_channel->send_full_screen(app);
}

void app_browser_send_cursor()
{
    if (g_channel->send_cursor)
        g_channel->send_cursor();
}

void app_browser_apply_pending_resize(App *app)
{
    if (g_channel->apply_pending_resize)
        g_channel->apply_pending_resize(app);
}

// A null text is passed on to the channel, so a replacement must accept it.
void app_browser_send_title(const char *text)
{
    if (g_channel->send_title)
        g_channel->send_title(text);
}
