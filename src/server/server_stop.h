// Outside stop requests turned into an orderly stop on the event loop.
#pragma once

struct event_base;

// Console signals (SIGINT, SIGHUP) and the service manager's stop (SIGTERM)
// become one-shot work on the loop. A child ignores the console signals.
void olv_install_stop_handlers(struct event_base *base, bool is_child);
void olv_remove_stop_handlers();

// The stop sequence, on the loop thread: a second request does nothing.
void handle_stop_request(int signal_number);
