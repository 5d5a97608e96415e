// The HTTP client side of master-child links: forwarding a browser's
// session request to its child, and JSON posts between the two roles.
#pragma once

struct json_value;
typedef struct evhtp_request evhtp_request_t;
typedef struct evhtp_connection evhtp_connection_t;

// Called with the parsed JSON reply (null when the peer's answer was not
// JSON or never came) and the caller's argument.
typedef void (*OlvPostReplyFn)(json_value *reply, int http_status, void *arg);

// A client connection to a peer on loopback (TLS when this server uses it).
evhtp_connection_t *olv_open_peer_connection(int port);
// A connection to the child named by the request's `session` parameter; on
// failure the browser has been answered (reply_kind 1: JSON, else a page).
evhtp_connection_t *connect_to_session(evhtp_request_t *request, int reply_kind);
// Forwards a browser request (POST, same path, the child's own session id
// added) and relays the child's JSON answer; code 8 after 30 s of silence.
void forward_request(evhtp_request_t *request);
// Posts `object` (kept by the caller; may be null) to 127.0.0.1:port.
bool post_json(const char *path, int port, const json_value *object, OlvPostReplyFn reply, void *arg);
// Child: tells the master its port and/or configuration name.
void send_session_update(const char *session_id, const int *port, const char *config_name);

// Frees every call still waiting (the loop is ending).
void olv_forward_shutdown();

// Seconds a forwarded request or a post waits for its answer.
constexpr int OLV_FORWARD_TIMEOUT = 30;
