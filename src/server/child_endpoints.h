// A child's own session routes, the secure-key map and the connection
// time-out.
#pragma once
#include <string>

typedef struct evhtp_request evhtp_request_t;

void load_config(evhtp_request_t *request);
void get_config_values(evhtp_request_t *request);
void get_stats(evhtp_request_t *request);
void load_capture(evhtp_request_t *request);
void switch_screens(evhtp_request_t *request);
void shutdown_session(evhtp_request_t *request);

// Every browser is told the session is going: connection state "0", then a
// close frame (1001) on "teCtrl" channels; each is dropped once that is
// written, and the loop ends when all are gone or after a few seconds.
void olv_clients_leave();

// Stores a secure value and returns its new token ("key_" and random hex,
// revealing nothing of the value).
std::string make_secure_key_token(const std::string &clear_text);
// The clear text of a token; false when the token is unknown.
bool secure_key_lookup(const std::string &token, std::string *clear);
// Forgets every secure value (their memory is wiped).
void secure_keys_clear();

void olv_register_child_routes();

struct OlvServerState;
// Ends the child when no browser channel attaches within `seconds` (0: no
// limit); an earlier time-out is replaced.
void olv_start_connection_timeout(OlvServerState *st, int seconds);
