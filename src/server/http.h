// HTTP core of both roles: every reply leaves through send_response (status,
// headers, access line); JSON replies and HTML error pages are built from an
// OlvStatusCode; TLS contexts; the route table.
//
// Routes. Paths match exactly (the query string is not part of the path);
// the HTTP library's own path callbacks match prefixes, so one generic
// callback dispatches through our table. A row names the path, the roles it
// serves (OLV_ROUTE_MASTER, OLV_ROUTE_CHILD or both) and its handler. Rows
// come from two places, looked up in this order:
//   1. the static table kOlvRoutes in http_routes.cpp: add one line per route
//      there ({"/new_session", OLV_ROUTE_MASTER, new_session}, ...);
//   2. olv_http_add_route, callable at any time before or after start-up
//      (tests use it; a later row of the same path and role replaces one).
// A path without a row for the process's role goes to the web-file handler
// (olv_http_set_web_file_handler, called with the application name
// "console"), or, while none is set, gets the error page of code 12.
#pragma once
#include <cstddef>
#include <cstdint>

struct evhtp;
struct json_value;
struct OlvServerState;
typedef struct evhtp_request evhtp_request_t;
typedef struct evhtp_connection evhtp_connection_t;
struct bufferevent;

enum OlvStatusCode : int {
    OLV_SUCCESS = 0,
    OLV_INVALID_MEDIA_TYPE = 2,
    OLV_JSON_PARSE_ERROR = 3,
    OLV_UNEXPECTED_RESPONSE = 4,
    OLV_MISSING_ARGUMENT = 5,
    OLV_SESSION_CREATE_ERROR = 6,
    OLV_SESSION_NOT_FOUND = 7,
    OLV_CONNECT_FAILED = 8,
    OLV_INVALID_REQUEST_DATA = 9,
    OLV_MISSING_REQUEST_DATA = 10,
    OLV_NO_JXV_CONFIG = 11,
    OLV_FILE_NOT_FOUND = 12,
    OLV_SYSTEM_ERROR = 13,
    OLV_LOGIN_FAILED = 14,
    OLV_UNAUTHORIZED = 15,
    OLV_FORBIDDEN = 16,
    OLV_REQUEST_TOO_LARGE = 17,
};

// Largest request body a route takes; a longer one is refused with 413
// before it is read whole. A capture is one host's record stream for a
// screen: the largest screen (27 x 132) with an order and extended
// attributes at every position is under 40 KB, so 4 MiB holds a hundred of
// them. The JSON routes carry settings and ids, far below 1 MiB.
constexpr size_t OLV_MAX_BODY = 1024 * 1024;
constexpr size_t OLV_MAX_CAPTURE_BODY = 4 * 1024 * 1024;
// Largest answer the master takes from a child it forwards to: a reply
// names at most what its request named, with values from the settings.
constexpr size_t OLV_MAX_REPLY_BODY = 4 * 1024 * 1024;
// The body limit of a path.
size_t olv_body_limit(const char *path);
// The request media type a session route takes: a capture is host bytes
// ("application/octet-stream"), every other route JSON.
const char *olv_session_route_media(const char *path);

// The message format of a code ("" for codes with no row) and its HTTP
// status (500 for a code outside the table).
const char *olv_status_message(int code);
int olv_status_http(int code);

// Reply media types (index -> Content-Type), -1 = no Content-Type header.
enum : int {
    OLV_MEDIA_NONE = -1,
    OLV_MEDIA_HTML = 0,
    OLV_MEDIA_JSON = 1,
    OLV_MEDIA_JAVASCRIPT = 2,
    OLV_MEDIA_CSS = 3,
    OLV_MEDIA_ICON = 4,
    OLV_MEDIA_FONT = 5,
};
const char *olv_media_type_text(int media);

void send_response(evhtp_request_t *request, int media, int code);
// Takes over the reference of content (may be null).
void send_json_reply(evhtp_request_t *request, json_value *content, int code, ...);
void send_error_page(evhtp_request_t *request, int code, ...);
bool require_json_post(evhtp_request_t *request);
// The same for a body of another media type (compared as compare_media_type
// does): 405 unless POST, 415 with code 2 naming media_type otherwise.
bool require_post(evhtp_request_t *request, const char *media_type);
int get_request_media_type(evhtp_request_t *request);
int compare_media_type(const char *header_value, const char *media_type);
json_value *read_json_body(evhtp_request_t *request);
void log_request(evhtp_request_t *request, int status);
// The access line text without its time stamp prefix (tests read it).
char *olv_access_line(evhtp_request_t *request, int status);

// Writes the status line, the reply headers, Content-Length and the body in
// the request's output buffer ourselves (the library would add a
// Content-Type) and writes the access line. The connection leaves the HTTP
// library: with keep set it is returned to the caller (the 101 of an
// upgrade), otherwise null is returned and the connection is closed once
// the reply is out and the client has stopped sending (what it still sends
// is read and dropped for a few seconds at most, so that an unread body
// does not reset the connection before the client has read the reply).
bufferevent *http_send_raw_reply(evhtp_request_t *request, int status, bool keep);
// Ends the sending half of a plain connection (the peer reads its end);
// false over TLS or when that fails: the caller then closes it whole.
bool olv_half_close(bufferevent *bev);
// A connection closed after its last bytes lingers: what the peer still
// sends is read and dropped until the peer closes too, for a few seconds at
// most, so that closing on unread bytes does not reset the connection before
// the peer has read what it was sent. The read times out after
// OLV_LINGER_IDLE_SECONDS of silence and the write after OLV_LINGER_SECONDS;
// a peer that keeps sending is not waited for past OLV_LINGER_SECONDS.
constexpr int OLV_LINGER_IDLE_SECONDS = 2;
constexpr int OLV_LINGER_SECONDS = 5;
// Sets the linger's time-outs and turns reading and writing on.
void olv_linger_begin(bufferevent *bev);
// Drops what has been read; returns how many bytes that was.
size_t olv_drop_input(bufferevent *bev);

// A query parameter of the request (lent), or null.
const char *olv_query_param(evhtp_request_t *request, const char *name);

uint16_t verify_client_cert_cb(evhtp_connection_t *connection, void *arg);

typedef void (*OlvRouteHandler)(evhtp_request_t *request);
enum : unsigned { OLV_ROUTE_MASTER = 1, OLV_ROUTE_CHILD = 2, OLV_ROUTE_BOTH = 3 };
struct OlvRoute {
    const char *path;
    unsigned roles;
    OlvRouteHandler handler;
};
void olv_http_add_route(const char *path, unsigned roles, OlvRouteHandler handler);
void olv_http_set_web_file_handler(void (*handler)(evhtp_request_t *request, const char *app_name));
// The handler of a path in a role, or null.
OlvRouteHandler olv_http_find_route(const char *path, bool is_child);
// Installs the post-accept hook and the generic dispatch. 0 or -1.
int olv_http_install_routes(struct evhtp *htp, bool is_child);
// TLS: the server context from certs/<cert>.pem (and <key>.pem, ca.pem) and
// the client context of master-child links. 0 or -1.
int olv_http_setup_tls(OlvServerState *st);
// Frees a configuration made by olv_http_setup_tls (its texts and itself).
void olv_http_free_tls_config(struct evhtp_ssl_cfg *cfg);
