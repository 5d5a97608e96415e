// HTTP core: replies, access lines, JSON bodies, TLS contexts, dispatch.
#include "server/http.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <evhtp/evhtp.h>
#include <openssl/err.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "base/json.h"
#include "base/platform/socket.h"
#include "base/trace.h"
#include "server/directories.h"
#include "server/server_state.h"

namespace {

// One row per reply code, found by index: the JSON or page text, which is also a printf format,
// and the HTTP status sent with it.
struct StatusRow {
    const char *message;
    int http;
};

// The position of a row is its code, so a new row goes at the end. For example, code 7 is "Session
// with id [%s] not found." and leaves with HTTP 200, so the client must look at the code in the
// body. A row holding %s needs exactly one string argument from the caller.
const StatusRow kStatus[] = {
    {"success", 200},
    {"", 500},
    {"Invalid media type, expected [%s].", 415},
    {"JSON Parse Error: [%s]", 500},
    {"Did not recieve expected response type from host.", 500},
    {"Missing argument [%s].", 500},
    {"Error creating session [%s].", 500},
    {"Session with id [%s] not found.", 200},
    {"Could not establish connection to host for session [%s].", 500},
    {"Request data is invalid, expected [%s].", 500},
    {"Request data missing, expected [%s].", 500},
    {"No JXV configuration loaded.", 500},
    {"File Not Found.", 404},
    {"System Error [%s].", 500},
    {"Login failed [%s]", 200},
    {"Unauthorized Access", 403},
    {"Forbidden [%s]", 403},
    {"Request data too large, limit [%s] bytes.", 413},
};
constexpr int kStatusCount = sizeof(kStatus) / sizeof(kStatus[0]);

// Indexed by media number. The bound 6 in olv_media_type_text is written by hand and must grow
// with this list.
const char *const kMediaTypes[] = {
    "text/html; charset=utf-8", "application/json; charset=utf-8", "application/javascript",
    "text/css",                 "image/x-icon",                    "application/x-font-truetype",
};

// The positions are the results of get_request_media_type, whose loop bound of 2 must match this
// list.
const char *const kRequestMediaTypes[] = {"text/html", "application/json"};

// Indexed by the library's htp_method value, so the order must follow that enum, with "UNKNOWN"
// last.
const char *const kMethodNames[] = {
    "GET",  "HEAD",     "POST",      "PUT",  "DELETE", "MKCOL",   "COPY",  "MOVE",    "OPTIONS",
    "PROPFIND", "PROPPATCH", "LOCK", "UNLOCK", "TRACE", "CONNECT", "PATCH", "UNKNOWN",
};

const char *const kProtoNames[] = {"INVALID", "HTTP/1.0", "HTTP/1.1"};

// The ${...} places are filled from the object members of the same names in send_error_page. The
// closing html tag is left off so that each page can add its own ending.
#define OLV_ERROR_PAGE_BODY                                                                       \
    "<!DOCTYPE html><html><title>Server Error: ${code}</title><h2>Server Error ${code}</h2>" \
    "<p>OLV Status: ${olvCode}<br />Description: ${message}</p>"
const char kErrorPage[] = OLV_ERROR_PAGE_BODY "</html>";
// A refusal for want of a login shows the way to the login page.
const char kLoginNeededPage[] = OLV_ERROR_PAGE_BODY "<p><a href=\"/login.html\">Log in</a></p></html>";

// Fills the code's message with the caller's arguments into a malloc'd string, which the caller
// frees; null when formatting or allocation fails.
char *format_message(int code, va_list ap)
{
    const char *fmt = olv_status_message(code);
    va_list copy;
    // Measuring uses up an argument list, so it runs on a copy and leaves ap for the real print
    // below.
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0)
        return nullptr;
    char *text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (text)
        vsnprintf(text, static_cast<size_t>(n) + 1, fmt, ap);
    return text;
}

// Used for the status line of raw replies. A new HTTP status in kStatus needs a case here too, or
// it goes out as "Unknown".
const char *reason_phrase(int status)
{
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

// Query members whose values never reach the log.
bool is_secret_name(const char *name, size_t len)
{
    static const char *const kSecret[] = {"pass", "pwd", "secret", "token", "key", "auth", "session"};
    std::string lower(name, len);
    for (char &c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // A match anywhere in the lowered name is enough: "sessionId" is hidden, and so is "monkey",
    // because it contains "key".
    for (const char *s : kSecret)
        if (lower.find(s) != std::string::npos)
            return true;
    return false;
}

// Copies the query member by member, keeping names and separators but masking secret values:
// "path=a&session=42;x" becomes "path=a&session=***;x". A member without "=" is copied whole.
std::string loggable_query(const char *query)
{
    std::string out;
    const char *p = query;
    while (*p) {
        const char *end = p + strcspn(p, "&;");
        const char *eq = static_cast<const char *>(memchr(p, '=', static_cast<size_t>(end - p)));
        if (eq && is_secret_name(p, static_cast<size_t>(eq - p))) {
            out.append(p, static_cast<size_t>(eq - p + 1));
            out += "***";
        } else {
            out.append(p, static_cast<size_t>(end - p));
        }
        if (!*end)
            break;
        out += *end;
        p = end + 1;
    }
    return out;
}

// A route registered at run time; roles is a bit mask of OLV_ROUTE_MASTER and OLV_ROUTE_CHILD.
struct ExtraRoute {
    std::string path;
    unsigned roles;
    OlvRouteHandler handler;
};
// The list is built on the first call, so a route can be added even from another file's static
// initialiser.
std::vector<ExtraRoute> &extra_routes()
{
    static std::vector<ExtraRoute> routes;
    return routes;
}
// Takes the requests that match no route; while it is null, dispatch answers them with the "File
// Not Found." page.
void (*g_web_file_handler)(evhtp_request_t *, const char *) = nullptr;

// After a final reply the connection lingers (olv_linger_begin); a refused
// body is dropped for a few megabytes at most.
constexpr size_t kLingerBytes = 16 * 1024 * 1024;

// State of one closing connection: bytes thrown away so far and when the lingering began. It is
// the callback argument of the bufferevent and is deleted together with it in linger_end.
struct Linger {
    size_t drained = 0;
    time_t started = 0;
};

// Ends the connection and frees its state. Both pointers are dead afterwards, so a callback must
// return right after calling this.
void linger_end(bufferevent *bev, Linger *linger)
{
    bufferevent_free(bev);
    delete linger;
}

void linger_read(bufferevent *bev, void *arg)
{
    auto *linger = static_cast<Linger *>(arg);
    linger->drained += olv_drop_input(bev);
    // The read timeout only catches a silent peer. One that keeps sending would never trigger it,
    // so the total bytes and the elapsed time are checked on each read.
    if (linger->drained > kLingerBytes || time(nullptr) - linger->started > OLV_LINGER_SECONDS)
        linger_end(bev, linger);
}

void linger_written(bufferevent *bev, void *arg)
{
    // Once the whole reply is written, the write side is shut so the peer sees its end while
    // reading goes on. Where that cannot be done, as with TLS, the connection is closed at once.
    if (evbuffer_get_length(bufferevent_get_output(bev)) == 0 && !olv_half_close(bev))
        linger_end(bev, static_cast<Linger *>(arg));
}

void linger_event(bufferevent *bev, short events, void *arg)
{
    // The peer closing, an error and either timeout set in olv_linger_begin all end the lingering
    // here.
    if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT))
        linger_end(bev, static_cast<Linger *>(arg));
}

// Takes over the bufferevent for good. Closing a socket that still has unread input can make TCP
// send a reset, which may destroy the reply before the peer reads it, so input is drained for a
// while first.
void close_after_linger(bufferevent *bev)
{
    auto *linger = new Linger;
    linger->started = time(nullptr);
    bufferevent_setcb(bev, linger_read, linger_written, linger_event, linger);
    olv_linger_begin(bev);
}

} // namespace

// A const object has internal linkage by default, so the file that defines this table must also
// declare it extern or the link fails.
extern const OlvRoute kOlvRoutes[];
extern const size_t kOlvRouteCount;

// An unknown code gives an empty format, so format_message yields an empty string rather than a
// failure.
const char *olv_status_message(int code)
{
    return code >= 0 && code < kStatusCount ? kStatus[code].message : "";
}

int olv_status_http(int code)
{
    // Codes beyond the table (a child's own) are reported as server errors.
    return code >= 0 && code < kStatusCount ? kStatus[code].http : 500;
}

// Null means no such type; send_response then replies without a Content-Type.
const char *olv_media_type_text(int media)
{
    return media >= 0 && media < 6 ? kMediaTypes[media] : nullptr;
}

// Builds one access line in malloc'd memory, which the caller frees. The size shown is the present
// length of buffer_out, so this has to run before the body is moved or drained.
char *olv_access_line(evhtp_request_t *request, int status)
{
    char ip[INET_ADDRSTRLEN] = "";
    // Only IPv4 peers are printed; for others the address stays empty.
    if (request->conn && request->conn->saddr && request->conn->saddr->sa_family == AF_INET) {
        const sockaddr_in *sa = reinterpret_cast<const sockaddr_in *>(request->conn->saddr);
        inet_ntop(AF_INET, &sa->sin_addr, ip, sizeof(ip));
    }
    char when[64];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(when, sizeof(when), "%d/%b/%Y:%H:%M:%S %z", &tmv);
    int m = static_cast<int>(request->method);
    const char *method = m >= 0 && m <= htp_method_UNKNOWN ? kMethodNames[m] : "UNKNOWN";
    const char *path = request->uri && request->uri->path && request->uri->path->full
                           ? request->uri->path->full
                           : "";
    const char *raw_query = request->uri && request->uri->query_raw
                                ? reinterpret_cast<const char *>(request->uri->query_raw)
                                : nullptr;
    std::string query = raw_query ? loggable_query(raw_query) : "";
    int p = static_cast<int>(request->proto);
    const char *proto = p >= 0 && p <= 2 ? kProtoNames[p] : "INVALID";
    size_t body = request->buffer_out ? evbuffer_get_length(request->buffer_out) : 0;
    std::string line;
    // The first pass only measures. Its format and arguments must stay identical to those of the
    // second pass, or the buffer size will be wrong.
    int n = snprintf(nullptr, 0, "%s - - [%s] \"%s %s%s%s %s\" %d %d %d\n", ip, when, method, path,
                     raw_query ? "?" : "", query.c_str(), proto, status, static_cast<int>(body),
                     static_cast<int>(getpid()));
    char *text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (text)
        snprintf(text, static_cast<size_t>(n) + 1, "%s - - [%s] \"%s %s%s%s %s\" %d %d %d\n", ip, when,
                 method, path, raw_query ? "?" : "", query.c_str(), proto, status,
                 static_cast<int>(body), static_cast<int>(getpid()));
    return text;
}

void log_request(evhtp_request_t *request, int status)
{
    char *line = olv_access_line(request, status);
    if (line) {
        TracePrintf(TRACE_OLV, "%s", line);
        free(line);
    }
}

// True when the write side was shut and reading can go on; false tells the caller to close the
// whole connection.
bool olv_half_close(bufferevent *bev)
{
    // TLS has no half close.
    if (bufferevent_openssl_get_ssl(bev))
        return false;
    return sock_shutdown_write(static_cast<int>(bufferevent_getfd(bev)));
}

void olv_linger_begin(bufferevent *bev)
{
    struct timeval idle = {OLV_LINGER_IDLE_SECONDS, 0};
    struct timeval out = {OLV_LINGER_SECONDS, 0};
    // The first value limits waiting for input, the second waiting for output to drain. Both
    // arrive at the event callback as BEV_EVENT_TIMEOUT.
    bufferevent_set_timeouts(bev, &idle, &out);
    bufferevent_enable(bev, EV_READ | EV_WRITE);
}

// Returns the number of bytes dropped, so that the caller can bound the total.
size_t olv_drop_input(bufferevent *bev)
{
    evbuffer *in = bufferevent_get_input(bev);
    size_t n = evbuffer_get_length(in);
    evbuffer_drain(in, n);
    return n;
}

// Writes the reply past the library and takes the connection from it. With keep set, the caller
// gets the bufferevent and must install callbacks and free it in the end; otherwise it lingers,
// closes by itself and null is returned. Null with keep set means that nothing was sent.
bufferevent *http_send_raw_reply(evhtp_request_t *request, int status, bool keep)
{
    evhtp_connection_t *conn = evhtp_request_get_connection(request);
    if (!conn || !conn->bev)
        return nullptr;
    log_request(request, status);
    evbuffer *head = evbuffer_new();
    if (!head)
        return nullptr;
    evbuffer_add_printf(head, "HTTP/1.1 %d %s\r\n", status, reason_phrase(status));
    evhtp_header_t *h;
    TAILQ_FOREACH(h, request->headers_out, next)
    {
        evbuffer_add_printf(head, "%s: %s\r\n", h->key, h->val);
    }
    // Measured before the body is moved, and also announced for HEAD, whose body is left out.
    size_t body = evbuffer_get_length(request->buffer_out);
    // After a 101 the connection goes on in another protocol, so it gets neither a length nor a
    // close.
    if (status != 101)
        evbuffer_add_printf(head, "Content-Length: %u\r\nConnection: close\r\n",
                            static_cast<unsigned>(body));
    evbuffer_add(head, "\r\n", 2);
    if (request->method != htp_method_HEAD)
        evbuffer_add_buffer(head, request->buffer_out);
    // From here on the library no longer handles this bufferevent; it must be either returned or
    // lingered, or it leaks.
    bufferevent *bev = evhtp_connection_take_ownership(conn);
    bufferevent_write_buffer(bev, head);
    evbuffer_free(head);
    if (keep)
        return bev;
    close_after_linger(bev);
    return nullptr;
}

// Sends what buffer_out already holds. The code is turned into an HTTP status through the table,
// so code 12 goes out as 404.
void send_response(evhtp_request_t *request, int media, int code)
{
    int status = olv_status_http(code);
    if (media < 0 || !olv_media_type_text(media)) {
        // The library would add a Content-Type of its own here.
        http_send_raw_reply(request, status, false);
        return;
    }
    evhtp_headers_add_header(request->headers_out,
                             evhtp_header_new("Content-Type", olv_media_type_text(media), 0, 0));
    char length[24];
    snprintf(length, sizeof(length), "%u", static_cast<unsigned>(evbuffer_get_length(request->buffer_out)));
    // The last argument makes the library copy the value, which is needed because length lives on
    // this stack. The Content-Type text above is static and needs no copy.
    evhtp_headers_add_header(request->headers_out, evhtp_header_new("Content-Length", length, 0, 1));
    // Logged before the HEAD body is drained, so the access line shows the size that a GET would
    // have had.
    log_request(request, status);
    // A HEAD reply has the headers of the GET reply and no body.
    if (request->method == htp_method_HEAD)
        evbuffer_drain(request->buffer_out, evbuffer_get_length(request->buffer_out));
    evhtp_send_reply(request, static_cast<evhtp_res>(status));
}

// The JSON reply's body in the output buffer; false when it could not be
// made (content is released either way).
static bool fill_json_reply(evhtp_request_t *request, json_value *content, int code, va_list ap)
{
    char *text = format_message(code, ap);
    json_value *obj = json_new_object();
    bool ok = obj && text;
    if (ok) {
        json_set_int(obj, "code", code);
        json_set_string(obj, "message", text);
        if (content)
            json_set(obj, "content", content);
        // The object now owns content; clearing the pointer keeps the release below from dropping
        // it a second time.
        content = nullptr;
        if (char *body = json_serialize(obj)) {
            evbuffer_add(request->buffer_out, body, strlen(body));
            free(body);
        }
    }
    json_release(content);
    json_release(obj);
    free(text);
    return ok;
}

// Answers with an object of code, message and optional content. Code 7 with "42" gives the message
// "Session with id [42] not found." The content is used up in every case, so the caller must not
// release it.
void send_json_reply(evhtp_request_t *request, json_value *content, int code, ...)
{
    va_list ap;
    va_start(ap, code);
    bool ok = fill_json_reply(request, content, code, ap);
    va_end(ap);
    // If the object could not be built, the status still goes out, with an empty body and no
    // Content-Type.
    send_response(request, ok ? OLV_MEDIA_JSON : OLV_MEDIA_NONE, code);
}

// A JSON refusal while the request is still being read: the library must
// not go on with it, so the reply leaves through the raw path.
static void refuse_unread(evhtp_request_t *request, int code, ...)
{
    va_list ap;
    va_start(ap, code);
    if (fill_json_reply(request, nullptr, code, ap))
        evhtp_headers_add_header(request->headers_out,
                                 evhtp_header_new("Content-Type", olv_media_type_text(OLV_MEDIA_JSON), 0, 0));
    va_end(ap);
    // With keep false the connection lingers, so the rest of the body still arriving is read and
    // dropped while the refusal goes out.
    http_send_raw_reply(request, olv_status_http(code), false);
}

// The browser counterpart of send_json_reply: the same codes and arguments, shown as an HTML page.
void send_error_page(evhtp_request_t *request, int code, ...)
{
    va_list ap;
    va_start(ap, code);
    char *text = format_message(code, ap);
    va_end(ap);
    json_value *obj = json_new_object();
    char *page = nullptr;
    if (obj && text) {
        // The page shows two numbers: code is the HTTP status and olvCode the table index, for
        // example 404 and 12.
        json_set_int(obj, "code", olv_status_http(code));
        json_set_int(obj, "olvCode", code);
        json_set_string(obj, "message", text);
        // What the page echoes may come from the request: escaped.
        page = json_fill_html_template(code == OLV_UNAUTHORIZED ? kLoginNeededPage : kErrorPage, obj);
    }
    free(text);
    json_release(obj);
    // Without a page, the browser still gets the status with an empty body.
    if (!page) {
        send_response(request, OLV_MEDIA_NONE, code);
        return;
    }
    // Keeps the browser from storing the error and showing it again once the cause has gone.
    evhtp_headers_add_header(request->headers_out, evhtp_header_new("Cache-Control", "no-store", 0, 0));
    evbuffer_add(request->buffer_out, page, strlen(page));
    free(page);
    send_response(request, OLV_MEDIA_HTML, code);
}

// Returns 0 on a match, like strcmp. Parameters are cut off first, so "application/json;
// charset=utf-8" equals "application/json".
int compare_media_type(const char *header_value, const char *media_type)
{
    size_t n = strcspn(header_value, ";");
    std::string head(header_value, n);
    return strcmp(head.c_str(), media_type);
}

// Gives the index into kRequestMediaTypes, or -1 when the header is missing or names another type.
int get_request_media_type(evhtp_request_t *request)
{
    const char *value = evhtp_header_find(request->headers_in, "Content-Type");
    if (!value)
        return -1;
    for (int i = 0; i < 2; i++)
        if (compare_media_type(value, kRequestMediaTypes[i]) == 0)
            return i;
    return -1;
}

// When this returns false the request has already been answered, so the handler must return
// without replying again.
bool require_post(evhtp_request_t *request, const char *media_type)
{
    if (request->method != htp_method_POST) {
        evhtp_headers_add_header(request->headers_out, evhtp_header_new("Accept", "POST", 0, 0));
        http_send_raw_reply(request, 405, false);
        return false;
    }
    const char *value = evhtp_header_find(request->headers_in, "Content-Type");
    if (!value || compare_media_type(value, media_type) != 0) {
        send_json_reply(request, nullptr, OLV_INVALID_MEDIA_TYPE, media_type);
        return false;
    }
    return true;
}

bool require_json_post(evhtp_request_t *request)
{
    return require_post(request, kRequestMediaTypes[OLV_MEDIA_JSON]);
}

// Empties buffer_in into the JSON parser, so the body can be read only once. The parser calls take
// no handle, so nothing else may parse between json_begin and json_end.
json_value *read_json_body(evhtp_request_t *request)
{
    json_begin();
    char piece[1024];
    for (;;) {
        // One byte is kept for the terminating zero, so a 2500-byte body arrives in pieces of
        // 1023, 1023 and 454.
        int n = evbuffer_remove(request->buffer_in, piece, sizeof(piece) - 1);
        if (n <= 0)
            break;
        piece[n] = 0;
        json_add(piece);
    }
    return json_end();
}

uint16_t verify_client_cert_cb(evhtp_connection_t *connection, void *)
{
    OlvServerState *st = olv_server_state();
    if (!st->client_auth || !connection)
        return EVHTP_RES_OK;
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    char ip[INET_ADDRSTRLEN] = "";
    if (getsockname(connection->sock, reinterpret_cast<sockaddr *>(&sa), &len) != 0 ||
        !inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof(ip)))
        printf("WSAAddressToString() : %d\n", errno);
    // Children register over loopback and carry no certificate.
    if (strcmp(ip, "127.0.0.1") != 0 && connection->ssl)
        SSL_set_verify(connection->ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return EVHTP_RES_OK;
}

// True from the first shortage until a connection is accepted again, so that repeated retries log
// the problem only once.
static bool g_accept_resting = false;

static void resume_accepting(evutil_socket_t, short, void *listener)
{
    evconnlistener_enable(static_cast<evconnlistener *>(listener));
}

// Out of descriptors, accept fails on every turn of the loop: the listener
// rests a moment instead of spinning, and new connections wait in its queue.
static void accept_error_cb(evconnlistener *listener, void *)
{
    int err = EVUTIL_SOCKET_ERROR();
    // Only these four mean that a resource has run out. Other errors are logged and the listener
    // keeps accepting.
    if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM) {
        TracePrintf(TRACE_ERROR, "accept: %s\n", evutil_socket_error_to_string(err));
        return;
    }
    if (!g_accept_resting)
        TracePrintf(TRACE_ERROR, "accept: %s; new connections wait.\n", evutil_socket_error_to_string(err));
    g_accept_resting = true;
    evconnlistener_disable(listener);
    // A tenth of a second. The one-shot timer holds the bare listener pointer, so the listener
    // must still exist when it fires.
    timeval rest{0, 100000};
    event_base_once(evconnlistener_get_base(listener), -1, EV_TIMEOUT, resume_accepting, listener, &rest);
}

// Null when the request has no parsed query or no such parameter. The text belongs to the request,
// so it must not be freed or kept beyond it.
const char *olv_query_param(evhtp_request_t *request, const char *name)
{
    if (!request || !request->uri || !request->uri->query)
        return nullptr;
    return evhtp_kv_find(request->uri->query, name);
}

// ---- routes -----------------------------------------------------------------

void olv_http_add_route(const char *path, unsigned roles, OlvRouteHandler handler)
{
    auto &routes = extra_routes();
    for (auto &r : routes) {
        // The same path with the same role mask replaces the handler. A different mask adds a
        // further entry, even if the roles overlap.
        if (r.path == path && r.roles == roles) {
            r.handler = handler;
            return;
        }
    }
    routes.push_back({path, roles, handler});
}

void olv_http_set_web_file_handler(void (*handler)(evhtp_request_t *, const char *))
{
    g_web_file_handler = handler;
}

// The fixed table wins over added routes; a row there with a null handler is skipped, so an added
// route can fill it. Paths must match exactly.
OlvRouteHandler olv_http_find_route(const char *path, bool is_child)
{
    unsigned role = is_child ? OLV_ROUTE_CHILD : OLV_ROUTE_MASTER;
    for (size_t i = 0; i < kOlvRouteCount; i++)
        if ((kOlvRoutes[i].roles & role) && kOlvRoutes[i].handler && strcmp(kOlvRoutes[i].path, path) == 0)
            return kOlvRoutes[i].handler;
    auto &routes = extra_routes();
    // Searched from the newest back, so if a path was added for both roles and later for the child
    // alone, the child gets the later handler.
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
        if ((it->roles & role) && it->handler && it->path == path)
            return it->handler;
    return nullptr;
}

// A child serves only its own session: every request must carry the
// session id, which only the master and the session's browsers know.
static bool carries_own_session(evhtp_request_t *request)
{
    const char *mine = olv_server_state()->session_id;
    const char *given = olv_query_param(request, "session");
    // A child that has no id yet refuses every request.
    if (!mine || !*mine || !given)
        return false;
    size_t n = strlen(mine);
    // The lengths must agree first, because the compare reads n bytes from both. CRYPTO_memcmp
    // takes the same time wherever the texts differ, so timing does not show how much of a guess
    // was right.
    return strlen(given) == n && CRYPTO_memcmp(mine, given, n) == 0;
}

// Receives every request and picks, in order, a route, the web file handler or the 404 page. A
// non-null arg marks the child role.
static void dispatch(evhtp_request_t *request, void *arg)
{
    bool is_child = arg != nullptr;
    const char *path = request->uri && request->uri->path && request->uri->path->full
                           ? request->uri->path->full
                           : "";
    // Checked before any lookup, so web files from a child need the session id as well.
    if (is_child && !carries_own_session(request)) {
        send_json_reply(request, nullptr, OLV_UNAUTHORIZED);
        return;
    }
    if (OlvRouteHandler h = olv_http_find_route(path, is_child)) {
        h(request);
        return;
    }
    if (g_web_file_handler) {
        g_web_file_handler(request, "console");
        return;
    }
    send_error_page(request, OLV_FILE_NOT_FOUND);
}

namespace {
// Routes whose request body is not JSON of the usual size.
struct BodyRoute {
    const char *path;
    const char *media;
    size_t limit;
};
// A route that takes another media type or a larger body needs a row here; all others share
// kJsonBodyRoute.
const BodyRoute kBodyRoutes[] = {
    {"/load_capture", "application/octet-stream", OLV_MAX_CAPTURE_BODY},
};
const BodyRoute kJsonBodyRoute = {"", "application/json", OLV_MAX_BODY};

// Never fails: a null or unlisted path gets the JSON row. The reference is to static data.
const BodyRoute &body_route(const char *path)
{
    if (path)
        for (const BodyRoute &r : kBodyRoutes)
            if (strcmp(path, r.path) == 0)
                return r;
    return kJsonBodyRoute;
}
} // namespace

// The same bound serves the announced length and the counted one, so both checks agree.
size_t olv_body_limit(const char *path)
{
    return body_route(path).limit;
}

const char *olv_session_route_media(const char *path)
{
    return body_route(path).media;
}

static const char *request_path(evhtp_request_t *request)
{
    return request->uri && request->uri->path && request->uri->path->full ? request->uri->path->full : "";
}

static void refuse_too_large(evhtp_request_t *request)
{
    std::string limit = std::to_string(olv_body_limit(request_path(request)));
    // The message is filled through variable arguments, which need a plain C string for %s.
    refuse_unread(request, OLV_REQUEST_TOO_LARGE, limit.c_str());
}

// Once the request head is in: only HTTP/1.0 and 1.1 are spoken, and a body
// announced longer than its route takes is refused before it is read.
static evhtp_res check_request_head(evhtp_request_t *request, evhtp_headers_t *, void *)
{
    htparser *parser = request->conn ? request->conn->parser : nullptr;
    if (!parser)
        return EVHTP_RES_OK;
    // Versions 1.0 and 1.1 pass, while 0.9 and 2.0 fail on the major number.
    if (htparser_get_major(parser) != 1 || htparser_get_minor(parser) > 1) {
        http_send_raw_reply(request, 505, false);
        // The reply has already left through the raw path; a result other than OK makes the
        // library stop with this request.
        return EVHTP_RES_VERNSUPPORT;
    }
    if (htparser_get_content_length(parser) > olv_body_limit(request_path(request))) {
        refuse_too_large(request);
        return EVHTP_RES_ENTOOLARGE;
    }
    return EVHTP_RES_OK;
}

// A body without a length (chunked) is counted as it comes.
static evhtp_res check_request_body(evhtp_request_t *request, struct evbuffer *piece, void *)
{
    // The new piece is not yet in buffer_in, so both are added: with a limit of 100, 90 bytes held
    // and 20 arriving make 110 and are refused. A body of exactly the limit passes.
    size_t have = evbuffer_get_length(request->buffer_in) + evbuffer_get_length(piece);
    if (have > olv_body_limit(request_path(request))) {
        refuse_too_large(request);
        return EVHTP_RES_ENTOOLARGE;
    }
    return EVHTP_RES_OK;
}

// Every connection carries keys or screens: none waits behind the last
// small write. Bodies are checked against their route's bound as they come.
static uint16_t accept_cb(evhtp_connection_t *connection, void *arg)
{
    // A connection got through, so the shortage is over; clearing the flag lets the next one be
    // logged again.
    if (g_accept_resting) {
        g_accept_resting = false;
        TracePrintf(TRACE_ERROR, "accept: connections are taken again.\n");
    }
    if (connection)
        sock_set_nodelay(connection->sock);
    // The casts hide the signature from the compiler, so check_request_head must keep exactly the
    // parameters that the library passes to this hook. The same holds for the hook below.
    evhtp_connection_set_hook(connection, evhtp_hook_on_headers,
                              reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(check_request_head)),
                              nullptr);
    evhtp_connection_set_hook(connection, evhtp_hook_on_read,
                              reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(check_request_body)),
                              nullptr);
    // Client certificates are a matter of the master's own listener.
    return arg ? EVHTP_RES_OK : verify_client_cert_cb(connection, nullptr);
}

int olv_http_install_routes(struct evhtp *htp, bool is_child)
{
    if (!htp)
        return -1;
    // Non-null argument marks the child role.
    evhtp_set_post_accept_cb(htp, accept_cb, is_child ? reinterpret_cast<void *>(1) : nullptr);
    // Without a listener the error callback is left out, so the socket must be bound before this
    // call for the pause on shortage to work.
    if (htp->server)
        evconnlistener_set_error_cb(htp->server, accept_error_cb);
    // No path is registered with the library; its catch-all callback hands everything to dispatch.
    evhtp_set_gencb(htp, dispatch, is_child ? reinterpret_cast<void *>(1) : nullptr);
    return 0;
}

// ---- TLS ----------------------------------------------------------------------

static const char kCipherList[] = "HIGH:MEDIUM:!RC4:!LOW:!EXPORT:!aNULL:!eNULL";

// Logs the oldest queued OpenSSL error, then empties the queue so that leftovers are not taken for
// a later failure.
static void log_ssl_error(const char *which)
{
    unsigned long e = ERR_get_error();
    char text[256] = "unknown error";
    if (e)
        ERR_error_string_n(e, text, sizeof(text));
    TracePrintf(TRACE_ERROR, "SSL ERROR (%s): %s\n", which, text);
    ERR_clear_error();
}

static bool harden_context(SSL_CTX *ctx)
{
    SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
    // TLS 1.2 is the lowest version accepted. The cipher list governs 1.2 only, as TLS 1.3 suites
    // are set separately in OpenSSL.
    return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_cipher_list(ctx, kCipherList) == 1;
}

// Sets up two contexts: one for the web server, and one for connections that this process opens
// itself. Returns 0, or -1 when either cannot be made.
int olv_http_setup_tls(OlvServerState *st)
{
    if (!st || !st->web_server)
        return -1;
    evhtp_ssl_cfg_t *cfg = static_cast<evhtp_ssl_cfg_t *>(calloc(1, sizeof(evhtp_ssl_cfg_t)));
    if (!cfg)
        return -1;
    // Stored before anything below can fail, so the configuration stays reachable from the state
    // and can be freed with olv_http_free_tls_config.
    st->ssl_config = cfg;
    cfg->pemfile = olv_get_path(OLV_DIR_DATA, "certs/%s.pem", st->cert_name ? st->cert_name : "");
    // With no key name, privfile stays null and the library reads the private key from the
    // certificate's own file, which must then hold both.
    if (st->key_name && *st->key_name)
        cfg->privfile = olv_get_path(OLV_DIR_DATA, "certs/%s.pem", st->key_name);
    if (st->client_auth)
        cfg->cafile = olv_get_path(OLV_DIR_DATA, "certs/ca.pem");
    cfg->ciphers = strdup(kCipherList);
    cfg->ssl_opts = SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3;
    cfg->ssl_ctx_timeout = 172800;
    // The check after evhtp_ssl_init looks at the error queue, so an old entry would make a good
    // setup fail.
    ERR_clear_error();
    int rc = evhtp_ssl_init(st->web_server, cfg);
    SSL_CTX *srv = st->web_server->ssl_ctx;
    // A zero result is not enough: an error left in the queue also counts as a failure.
    if (rc != 0 || !srv || !harden_context(srv) || ERR_peek_error()) {
        log_ssl_error("SRV-CXT");
        return -1;
    }
    st->server_ssl_ctx = srv;

    SSL_CTX *cli = SSL_CTX_new(TLS_client_method());
    if (!cli) {
        log_ssl_error("CLI-CTX");
        return -1;
    }
    char *roots = olv_get_path(OLV_DIR_DATA, "certs/cacerts.pem");
    // The roots are what the client side checks a peer's certificate against, so without a
    // readable file the whole setup fails.
    bool ok = harden_context(cli) && roots && SSL_CTX_load_verify_locations(cli, roots, nullptr) == 1;
    free(roots);
    if (!ok) {
        log_ssl_error("CLI-CTX");
        SSL_CTX_free(cli);
        return -1;
    }
    // Makes a handshake fail when the server's certificate does not lead to one of the loaded
    // roots.
    SSL_CTX_set_verify(cli, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    st->client_ssl_ctx = cli;
    return 0;
}

// Frees the strings and the struct itself. Paths that were never set are null from calloc, which
// free accepts. The caller's own pointer to the struct is not cleared.
void olv_http_free_tls_config(evhtp_ssl_cfg *cfg)
{
    if (!cfg)
        return;
    free(cfg->pemfile);
    free(cfg->privfile);
    free(cfg->cafile);
    free(cfg->ciphers);
    free(cfg);
}
