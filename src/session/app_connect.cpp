// Connect, the 100 ms update tick, the host data pump and the sends.
#include <event2/event.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "base/ini_settings.h"
#include "base/platform/socket.h"
#include "base/trace.h"
#include "lib/ite/block_paint.h"
#include "lib/ite/blockte.h"
#include "lib/ite/charte.h"
#include "lib/ite/te5250/zevctrl.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/te_print.h"
#include "lib/ite/tn3270.h"
#include "lib/ite/tn3270_kbd.h"
#include "server/child_endpoints.h"
#include "session/app.h"
#include "session/matching/vel_screens.h"
#include "session/app_browser.h"
#include "session/macro.h"
#include "session/connection/vel_connection.h"
#include "session/view.h"

namespace {
constexpr int kReadPiece = 16 * 1024;
// Host data handled per pump run before the loop gets its turn again, so a
// host that writes without pause cannot starve keys, ticks and browsers.
constexpr int kPumpBudget = 64 * 1024;
// A character-mode run that read this much is heavy output: its screen is
// left to the next tick unless the socket is drained and nothing was sent for
// a tick's time, so a flood is sent at most every tick while the update that
// ends a burst (an echo, a listing) goes out at once.
constexpr int kHeavyRun = 1024;
constexpr uint32_t kTickMs = 100;
// When the character-mode screen was last sent, and whether a heavy run has
// left its screen to the tick.
uint32_t g_last_char_send = 0;
bool g_char_held = false;

event *g_update_timer = nullptr;
event *g_read_watch = nullptr;
event *g_write_watch = nullptr;
event *g_pump_again = nullptr;

event_base *loop_base()
{
    OlvServerState *st = olv_server_state();
    return st ? st->event_base : nullptr;
}

void free_event(event *&ev)
{
    if (ev) {
        event_free(ev);
        ev = nullptr;
    }
}

void free_update_timer()
{
    free_event(g_update_timer);
}

void start_update_timer()
{
    if (g_update_timer)
        return;
    event_base *base = loop_base();
    if (!base) {
        TracePrintf(TRACE_PRINT, "Event-base not defined in function (%s)\n", "app_start_update_timer");
        return;
    }
    g_update_timer = event_new(base, -1, EV_PERSIST, update_timer_cb, nullptr);
    timeval tv{0, 100000};
    event_add(g_update_timer, &tv);
}

bool in_block_mode(App *app)
{
    return app->mode == APP_MODE_3270 || app->mode == APP_MODE_5250;
}

void set_block_status(App *app, const char *text)
{
    if (!in_block_mode(app) || !app->block_te)
        return;
    snprintf(app->block_te->StatusText, sizeof app->block_te->StatusText, "%s", text);
    TN3270_UpdateStatusLine(app->block_te);
}

void write_watch_cb(evutil_socket_t, short, void *)
{
    App *app = gApp;
    if (!app || !app->connection)
        return;
    long left = app->connection->FlushOutput();
    if (left > 0 && g_write_watch)
        event_add(g_write_watch, nullptr);
}

// Bytes the socket did not take are sent once it is writable again.
void flush_later(App *app)
{
    VelConnection *c = app->connection;
    if (!c || c->QueuedOutput() == 0 || app->fd <= 0)
        return;
    event_base *base = loop_base();
    if (!base)
        return;
    if (!g_write_watch)
        g_write_watch = event_new(base, app->fd, EV_WRITE, write_watch_cb, nullptr);
    if (g_write_watch && !event_pending(g_write_watch, EV_WRITE, nullptr))
        event_add(g_write_watch, nullptr);
}

void pump_again_cb(evutil_socket_t, short, void *)
{
    if (gApp)
        app_on_com(gApp);
}

// Runs the pump again after the loop has seen to everything else.
void schedule_pump_again()
{
    event_base *base = loop_base();
    if (!base)
        return;
    if (!g_pump_again)
        g_pump_again = event_new(base, -1, 0, pump_again_cb, nullptr);
    timeval now{0, 0};
    if (g_pump_again)
        event_add(g_pump_again, &now);
}

void app_socket_read_cb(evutil_socket_t, short, void *)
{
    if (gApp)
        app_on_com(gApp);
}

// The clock the engine stamps its last printed byte with.
uint32_t print_clock_ms()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A print job whose destination asks for it is closed once the host has
// printed nothing for the pause.
void print_pause(App *app)
{
    CharTE *te = app->char_te;
    if (!te || te->curPrintDest < 0 || te->curPrintDest >= TE_PRINT_DESTS)
        return;
    const TEPrintDest &d = te->printDest[te->curPrintDest];
    if (d.state < 2 || !(d.stopValue & 0x2))
        return;
    uint32_t waited = print_clock_ms() - te->settings.lastPrintTime;
    if (waited >= static_cast<uint32_t>(d.pauseSeconds) * 1000u)
        setprint(te, 16);
}

void delete_old_connection(App *app)
{
    delete app->old_connection;
    app->old_connection = nullptr;
}

void send_screen_region(App *app)
{
    OlvServerState *st = olv_server_state();
    if (st && st->rewrite_shown && app->rewrite_app)
        app_browser_send_region(app->rewrite_app);
    else
        app_browser_send_region(app);
}

void pump_block_record(App *app, const uint8_t *bytes, int n, bool eor)
{
    if (!app->status_cleared && app->block_te) {
        app->block_te->StatusText[0] = 0;
        TN3270_UpdateStatusLine(app->block_te);
        app->status_cleared = true;
    }
    if (app->block_te)
        app->block_te->endOfRecord = eor ? 1 : 0;
    TracePrintf(TRACE_NETREC, "rxEOR set to %d\n", eor ? 1 : 0);
    TraceHexDump(TRACE_RECV, "app_on_com", bytes, static_cast<size_t>(n));
    if (app->mode == APP_MODE_5250) {
        if (app->ctrl5250)
            app->ctrl5250->OnHostData(bytes, static_cast<size_t>(n), eor);
    } else if (app->te3270) {
        int out = 0;
        ReceiveFromHost(app->te3270, 1, bytes, n, &out);
        TN3270_tx_send_attempt(app);
    }
    if (eor)
        app_macro_on_record_end(app);
}

void pump_char_bytes(App *app, const uint8_t *bytes, int n, int total, bool *join)
{
    CharTE *te = app->char_te;
    // A login dialog steps through the bytes; they are all shown, also
    // after the dialog ends or stops stepping.
    app_macro_on_char_bytes(app, bytes, n);
    TraceHexDump(TRACE_RECV, "app_on_com", bytes, static_cast<size_t>(n));
    if (!te)
        return;
    const TESettings &s = te->settings;
    for (int i = 0; i < n; i++) {
        // The bytes up to the next who-are-you character go in as one piece.
        int end = i;
        while (end < n && bytes[end] != s.wruChar) {
            if (bytes[end] == '*' && total > 1)
                *join = app->border_detect != 0;
            end++;
        }
        if (end > i) {
            TEProcessBytes(te, bytes + i, static_cast<size_t>(end - i));
            i = end - 1;
            continue;
        }
        uint8_t b = bytes[i];
        if (b == s.wruChar && s.answerback && s.answerbackLen > 0) {
            const uint8_t *ab = reinterpret_cast<const uint8_t *>(s.answerback);
            if (app_is_connected(app))
                app->connection->Write(ab, s.answerbackLen);
            app_local_echo(app, ab, static_cast<size_t>(s.answerbackLen));
            continue;
        }
        if (b == '*' && total > 1)
            *join = app->border_detect != 0;
        TEProcessByte(te, b);
    }
}

// Heavy output waits for the tick; the run that drains the socket after a
// quiet tick's time is shown at once, repainted as the tick would.
void hold_or_paint(App *app, int total, bool drained)
{
    bool quiet = print_clock_ms() - g_last_char_send >= kTickMs;
    if (total >= kHeavyRun && !(drained && quiet)) {
        app->screen_painted = false;
        g_char_held = true;
    } else if (g_char_held && drained && quiet) {
        g_char_held = false;
        app->screen_painted = true;
        if (app->char_te) {
            TERepaint(app->char_te);
            vidPlaceCaret(app->char_te);
        }
    }
}

void join_line_drawing(App *app)
{
    CharTE *te = app->char_te;
    if (!te)
        return;
    for (int row = 0; row < te->vlines; row++) {
        for (int col = 0; col < te->vcols; col++) {
            TECell c = TEGetCell(te, col, row);
            if (!app_is_line_drawing(static_cast<int>(c.w0 & 0xFFFF)))
                continue;
            uint32_t code = static_cast<uint32_t>(app_join_line_drawing(te, col, row));
            TEPutCell(te, col, row, (c.w0 & 0xFFFF0000u) | code, c.w1);
        }
    }
    TERepaint(te);
}
} // namespace

bool app_update_timer_active()
{
    return g_update_timer != nullptr;
}

bool app_read_watch_active()
{
    return g_read_watch != nullptr;
}

void app_connect(App *app, IniSettings *s)
{
    if (!app || !s)
        return;
    app_set_dict(app, s);
    set_block_status(app, "CONNECTING");
    app->close_requested = false;
    app->connecting = true;
    std::string title = "Halvorin - Connecting to " + s->GetStdString("node");
    app_set_title(title.c_str());
    app->status_cleared = false;
    // The first tick after the connect repaints and sends the whole screen.
    app->screen_painted = false;

    // A connection still being made is replaced too: closed and freed, not
    // left open behind the new one.
    if (app->connection)
        app_disconnect(app, 0);
    if (!app->pump_busy && !app->tick_busy)
        delete_old_connection(app);

    app_apply_settings(app, s);
    start_update_timer();

    app->connection = vel_connection_new(app->commtype);
    if (!app->connection) {
        TracePrintf(TRACE_ERROR, "%s: no connection class for commtype %d\n", "app_connect", app->commtype);
        app->connecting = false;
        // The browsers learn that this connect has ended.
        app_browser_send_connection_state(false);
        return;
    }
    app->connection->view = app->view;

    // The host password goes to the connection only, never into the
    // settings text.
    std::string clear;
    std::string token = s->GetStdString("passwordHash");
    if (!token.empty())
        secure_key_lookup(token, &clear);

    if (app->commtype == COMMTYPE_STARTTLS)
        s->SetString("useStartTLS", "1");
    else if (app->commtype == COMMTYPE_TLS)
        s->SetString("useStartTLS", "0");
    s->SetString("sslPrivateKey", "privkey.p12");
    s->SetStdString("sslPrivateKey", app_privkey_path(s->GetStdString("sslPrivateKey")));

    app->connection->LoadSettings(s);
    app->connection->password = clear;
    vel_wipe(clear);
    vel_wipe(token);
    s->SetString("sslPrivateKeyPassword", "");
    s->SetString("password", "");
    s->SetString("sshPassphrase", "");

    app->conn_timeout = s->GetIntDefault("connTimeout", 25);
    app->connect_started = time(nullptr);
    app->fd = app->connection->Connect();
    app->connecting = false;
    if (app->fd != -2)
        app_on_connected(app);
}

void app_on_connected(App *app)
{
    if (app->fd <= 0) {
        free_update_timer();
        app_disconnect(app, app->connection ? app->connection->LastError() : 0);
        return;
    }
    app_watch_socket(app->fd);
    // A 3270 engine stopped by the last disconnect starts again.
    if (app->te3270)
        SetConnected(app->te3270, 1, 1);
    app_update_title(app);
    if (app->char_te)
        app_update_remote_rows(app, app->char_te->vlines, app->char_te->vcols);
    if (app->mode == APP_MODE_5250 && app->ctrl5250)
        app->ctrl5250->OnConnected();
    app_browser_send_connection_state(app_is_connected(app));
    flush_later(app);
}

void app_disconnect(App *app, int err)
{
    bool close = app->settings && app->settings->GetBool("closedisc") && !app->connecting;
    if (!app->connection)
        return;
    VelConnection *c = app->connection;
    app_watch_socket(0);
    c->Close();
    app->connection = nullptr;
    free_update_timer();
    free_event(g_write_watch);
    free_event(g_pump_again);
    if (err == SOCK_ERR_REFUSED)
        c->Error(false, "Connection Refused");
    else if (err == SOCK_ERR_RESET)
        c->Error(false, "Connection Reset by Peer");
    // The closed connection is freed by the next tick or connect; one that
    // was waiting already goes now.
    if (app->old_connection && app->old_connection != c)
        delete app->old_connection;
    app->old_connection = c;
    // Nothing queued for this host may reach the next one.
    if (app->te3270)
        SetConnected(app->te3270, 1, 0);
    set_block_status(app, "DISCONNECTED");
    app_update_title(app);
    app_browser_send_connection_state(false);
    if (close)
        app->close_requested = true;
}

void app_update()
{
    App *app = gApp;
    if (!app || app->tick_busy)
        return;
    app->tick_busy = true;
    bool painted = false;
    if (app->fd == -2) {
        VelConnection *c = app->connection;
        if (c) {
            if (time(nullptr) - app->connect_started > app->conn_timeout) {
                c->Error(true, "Connection timed out.");
                app_disconnect(app, -1);
            } else {
                int fd = c->ContinueConnection();
                // A prompt raised in there may have let a browser reconnect.
                if (app->connection == c) {
                    app->fd = fd;
                    if (fd != -2)
                        app_on_connected(app);
                }
            }
        }
        app->tick_busy = false;
        return;
    }
    delete_old_connection(app);
    if (!app->screen_painted) {
        app->screen_painted = true;
        g_char_held = false;
        if (app->mode == APP_MODE_CHAR && app->char_te)
            TERepaint(app->char_te);
        else if (app->mode == APP_MODE_3270 && app->te3270)
            TN3270_Paint(app->te3270);
        if (app->char_te)
            vidPlaceCaret(app->char_te);
        send_screen_region(app);
        g_last_char_send = print_clock_ms();
        painted = true;
    }
    if (app->connection) {
        app->connection->KeepAliveTick();
        flush_later(app);
    }
    print_pause(app);
    app->tick_busy = false;
    if (painted)
        app_on_com(app);
}

void update_timer_cb(int, short, void *)
{
    if (!gApp) {
        TracePrintf(TRACE_PRINT, "gApp not defined in function (%s)\n", "update_timer_cb");
        return;
    }
    app_update();
    app_browser_send_cursor();
}

void app_watch_socket(int socket)
{
    free_event(g_read_watch);
    if (socket == 0)
        return;
    event_base *base = loop_base();
    if (!base)
        return;
    g_read_watch = event_new(base, socket, EV_READ | EV_PERSIST, app_socket_read_cb, nullptr);
    event_add(g_read_watch, nullptr);
}

void app_on_com(App *app)
{
    if (!app || app->pump_busy)
        return;
    VelConnection *conn = app->connection;
    if (!conn || !conn->IsConnected() || !conn->IsReady())
        return;
    app->pump_busy = 1;
    view_paint_unlock(app->view);
    if (app->char_te)
        TEScrollbackView(app->char_te, 0);

    int total = 0;
    bool join = false;
    bool more = false;
    bool drained = false;
    uint8_t buf[kReadPiece];
    for (;;) {
        int n = conn->Read(buf, kReadPiece);
        bool eor = conn->IsEORReceived();
        total += n;
        if (n == -1) {
            int err = conn->LastError();
            char text[256];
            TracePrintf(TRACE_CONN, "app_oncom Disconnected with %d %s!\n", err,
                        err ? sock_error_text(err, text, sizeof text) : "connection closed");
            app_disconnect(app, err);
            break;
        }
        if (in_block_mode(app) && (n > 0 || eor))
            pump_block_record(app, buf, n, eor);
        else if (n > 0)
            pump_char_bytes(app, buf, n, total, &join);
        // Something the bytes triggered replaced or closed the connection.
        if (app->connection != conn)
            break;
        if (n <= 0 && conn->Pending() <= 0) {
            drained = true;
            break;
        }
        if (app->close_requested)
            break;
        if (total >= kPumpBudget) {
            more = true;
            break;
        }
    }

    if (join)
        join_line_drawing(app);
    if (total > 0 && !in_block_mode(app))
        hold_or_paint(app, total, drained);
    if (app->close_requested) {
        app_close(app);
    } else if (total > 0) {
        if (app->screens && app->screens->dataThreshold != -1 &&
            (in_block_mode(app) || total > app->screens->dataThreshold))
            app_screens_process(app);
        OlvServerState *st = olv_server_state();
        bool sent = true;
        if (st && st->rewrite_shown && app->rewrite_app)
            app_browser_send_region(app->rewrite_app);
        else if (in_block_mode(app))
            app_browser_send_full_screen(app);
        else if (app->screen_painted) {
            app_browser_send_region(app);
            g_last_char_send = print_clock_ms();
        } else {
            sent = false;
        }
        // The cursor leaves with the screen it belongs to, in the same write.
        if (sent)
            app_browser_send_cursor();
        if (st && st->ssh_resize_held) {
            st->ssh_resize_held = false;
            app_browser_apply_pending_resize(app);
        }
    }
    app->pump_busy = 0;
    if (app->connection)
        flush_later(app);
    if (more && app->connection == conn)
        schedule_pump_again();
}

bool app_is_line_drawing(int code)
{
    switch (code) {
    case 42: case 4787: case 4788: case 4799: case 4800: case 4801: case 4802:
    case 4803: case 4804: case 4805: case 4825: case 4826:
        return true;
    default:
        return false;
    }
}

int app_join_line_drawing(CharTE *te, int col, int row)
{
    static const int joined[16] = {42,   4804, 4787, 4800, 4804, 4804, 4825, 4801,
                                   4787, 4826, 4787, 4803, 4799, 4802, 4788, 4805};
    auto counts = [te](int c, int r) {
        if (c < 0 || r < 0 || c >= te->vcols || r >= te->vlines)
            return false;
        return app_is_line_drawing(static_cast<int>(TEGetCell(te, c, r).w0 & 0xFFFF));
    };
    int bits = 0;
    if (counts(col + 1, row))
        bits |= 1;
    if (counts(col, row - 1))
        bits |= 2;
    if (counts(col - 1, row))
        bits |= 4;
    if (counts(col, row + 1))
        bits |= 8;
    return joined[bits];
}

void app_local_echo(App *app, const uint8_t *bytes, size_t length)
{
    if (!app || app->mode != APP_MODE_CHAR || !app->char_te || app->char_te->settings.localEcho != 1)
        return;
    for (size_t i = 0; i < length; i++)
        TEProcessByte(app->char_te, bytes[i]);
    vidPlaceCaret(app->char_te);
}

void app_send_char(App *app, uint8_t byte)
{
    if (!app)
        return;
    if (app_is_connected(app)) {
        app->connection->SendChar(byte);
        flush_later(app);
    }
    app_local_echo(app, &byte, 1);
}

void app_vt_send_char(CharTE *te, uint8_t byte)
{
    app_send_char(te ? static_cast<App *>(te->session) : nullptr, byte);
}

void app_send_data(App *app, const uint8_t *bytes, size_t length)
{
    if (!app)
        return;
    if (app_is_connected(app)) {
        app->connection->Write(bytes, static_cast<int>(length));
        flush_later(app);
        // A write can take the host's answer off the socket into the
        // connection's own buffer (SSH does): the socket then never says it
        // is readable, so the pump is run for it.
        if (app->connection && app->connection->Pending() > 0)
            schedule_pump_again();
    }
    app_local_echo(app, bytes, length);
}

int app_vt_send_data(CharTE *te, const char *bytes, size_t length)
{
    App *app = te ? static_cast<App *>(te->session) : nullptr;
    app_send_data(app, reinterpret_cast<const uint8_t *>(bytes), length);
    return static_cast<int>(length);
}

void app_engine_send_data(App *app, const uint8_t *bytes, size_t length)
{
    app_send_data(app, bytes, length);
}

void app_send_eor(App *app)
{
    static const uint8_t eor[2] = {0xFF, 0xEF};
    if (!app)
        return;
    if (app_is_connected(app)) {
        app->connection->WriteRaw(eor, 2);
        flush_later(app);
    }
    app_local_echo(app, eor, 2);
}

void app_tn3270_send_eor(App *app)
{
    app_send_eor(app);
}

void app_tn3270_tx_send(App *app)
{
    TN3270_tx_send_attempt(app);
}

void TN3270_tx_send_attempt(App *app)
{
    // The engine hands its pending inbound record (with its TN3270E header
    // when the host uses one) to the session's SendToHost.
    if (!app || !app->te3270 || !app_is_connected(app))
        return;
    tx_send(app->te3270);
}
