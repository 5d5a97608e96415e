/*
 * Receives stop signals through libevent, so the stop logic runs as an ordinary loop callback and
 * not in signal context. handle_stop_request ends the loop at once in a child or an idle master; a
 * master with children begins shutting them down and keeps the loop running.
 */
#include "server/server_stop.h"

#include "base/trace.h"
#include "server/server_main.h"
#include "server/server_state.h"
#include "server/session_manager.h"

#include <event2/event.h>

#include <csignal>

namespace {
struct event *g_signal_events[3];
}

static void signal_cb(evutil_socket_t sig, short, void *)
{
    handle_stop_request((int)sig);
}

void olv_install_stop_handlers(struct event_base *base, bool is_child)
{
    if (is_child) {
        signal(SIGINT, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
    }
    const int sigs[3] = {SIGINT, SIGHUP, SIGTERM};
    for (int i = 0; i < 3; i++) {
        // An event for these signals would replace the SIG_IGN just set.
        if (is_child && sigs[i] != SIGTERM)
            continue;
        g_signal_events[i] = evsignal_new(base, sigs[i], signal_cb, nullptr);
        if (g_signal_events[i])
            event_add(g_signal_events[i], nullptr);
    }
}

void olv_remove_stop_handlers()
{
    // Must run before the base is freed; slots never filled are null.
    for (auto &ev : g_signal_events) {
        if (ev)
            event_free(ev);
        ev = nullptr;
    }
}

void handle_stop_request(int signal_number)
{
    OlvServerState *st = olv_server_state();
    if (st->stopping)
        return;
    if (g_olv_is_child || st->children.empty()) {
        TraceOlv("Received signal [%d], no active TE sessions, stopping.\n", signal_number);
        st->stopping = true;
        olv_break_loop();
        return;
    }
    TraceOlv("Received signal [%d], waiting for child processes.\n", signal_number);
    // Marked first, so a repeated signal does not start the shutdown again.
    st->stopping = true;
    olv_shutdown_children();
}
