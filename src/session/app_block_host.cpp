/*
 * Gives the 3270 and 5250 block engines one callback class, instantiated twice and told apart by
 * is5250, which selects the send path and the code page. Replies go through the session's send
 * functions, and a complete one is followed by the end-of-record mark. Both hosts borrow the App,
 * so it must outlive them.
 */
#include "session/app_block_host.h"

#include <string>

#include "base/trace.h"
#include "lib/ite/blockte.h"
#include "session/app.h"
#include "session/app_browser.h"
#include "session/connection/telnet_connection.h"

namespace {
struct Host : BlockHostCallbacks {
    App *app = nullptr;
    bool is5250 = false;
    std::string codepage;

    // The engine puts the TN3270E header in front of a reply itself; the
    // session escapes the bytes and ends a complete reply with the mark.
    void SendToHost(const uint8_t *bytes, size_t count, bool complete) override
    {
        if (is5250) {
            app_engine_send_data(app, bytes, count);
            if (complete)
                app_send_eor(app);
            return;
        }
        TraceHexDump(TRACE_NETREC, "TN3270_tx_send_attempt: (2)", bytes, count);
        app_send_data(app, bytes, count);
        if (complete)
            app_tn3270_send_eor(app);
    }

    void SendTelnetCommand(uint8_t command) override
    {
        if (!app_is_connected(app))
            return;
        // Written raw because the leading IAC must reach the host as a single byte. Escaping would
        // double it and turn the command into data.
        const uint8_t b[2] = {TN_IAC, command};
        app->connection->WriteRaw(b, 2);
    }

    void SetTitle(const char *text) override { app_browser_send_title(text); }

    const char *CodePageFileName() override
    {
        // Kept in a member so the returned pointer outlives this call. The next call on the same
        // host replaces the text.
        codepage = app_codepage_path(is5250);
        return codepage.c_str();
    }

    void Beep() override {}
};
} // namespace

struct AppBlockHost {
    Host h3270;
    Host h5250;
};

AppBlockHost *app_block_host_new(App *app)
{
    auto *h = new AppBlockHost;
    h->h3270.app = app;
    h->h5250.app = app;
    h->h5250.is5250 = true;
    return h;
}

void app_block_host_free(AppBlockHost *host)
{
    delete host;
}

BlockHostCallbacks *app_block_host_3270(AppBlockHost *host)
{
    // Points inside the AppBlockHost, so it is not freed separately and dangles after
    // app_block_host_free.
    return &host->h3270;
}

BlockHostCallbacks *app_block_host_5250(AppBlockHost *host)
{
    return &host->h5250;
}
