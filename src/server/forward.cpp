/*
 * Carries HTTP requests over loopback to another process of the server, either a browser's request
 * passed on to a session's child or JSON that this process posts itself. Each one is a PeerCall,
 * which open_call sets up with its connection, hooks and time-out. A reply, an error and the
 * time-out all lead to finish(), which acts on the first of them, answers the browser or the
 * caller's callback, and leaves the freeing to a later turn of the loop. Hooks on both sides clear
 * the pointers to objects the library has freed.
 */
#include "server/forward.h"

#include "base/json.h"
#include "base/platform/socket.h"
#include "base/trace.h"
#include "server/child_endpoints.h"
#include "server/http.h"
#include "server/server_state.h"
#include "server/session_manager.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <evhtp/evhtp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One request to a peer on loopback. Owns the client connection; freed from
// the loop once the answer (or its absence) has been handled, never inside
// the library's own callbacks.
struct PeerCall {
    evhtp_connection_t *conn = nullptr;
    evhtp_request_t *req = nullptr;
    struct event *timeout = nullptr;
    // Called once with the outcome, unless it is null or the call is torn down first.
    OlvPostReplyFn reply = nullptr;
    void *arg = nullptr;
    evhtp_request_t *browser = nullptr; // forwarded request waiting for the answer
    std::string session;                // its session id, for the failure reply
    // Set by the first outcome, so that an error followed by the time-out is not handled twice.
    bool done = false;
};

std::vector<PeerCall *> g_calls; // every call not yet freed

void free_call(PeerCall *call)
{
    // Taken off the list here and nowhere else; olv_forward_shutdown relies on this for its loop
    // to end.
    g_calls.erase(std::remove(g_calls.begin(), g_calls.end(), call), g_calls.end());
    if (call->timeout)
        event_free(call->timeout);
    if (call->conn) {
        // Freeing a connection runs its fini hook, which would write to this call, so the hooks
        // come off first.
        evhtp_connection_unset_hook(call->conn, evhtp_hook_on_connection_fini);
        evhtp_connection_unset_hook(call->conn, evhtp_hook_on_conn_error);
        evhtp_connection_free(call->conn);
    }
    delete call;
}

// The library frees a client connection itself after an end of file or an
// error; from then on the call must not touch it.
evhtp_res conn_fini_hook(evhtp_connection_t *, void *arg)
{
    static_cast<PeerCall *>(arg)->conn = nullptr;
    return EVHTP_RES_OK;
}

void free_call_cb(evutil_socket_t, short, void *p) { free_call(static_cast<PeerCall *>(p)); }

void free_later(PeerCall *call)
{
    OlvServerState *st = olv_server_state();
    // The timer must not fire between now and the actual freeing.
    if (call->timeout)
        evtimer_del(call->timeout);
    struct timeval now = {0, 0};
    // A zero delay runs the free from the loop itself, after the library callback that led here
    // has returned.
    event_base_once(st->event_base, -1, EV_TIMEOUT, free_call_cb, call, &now);
}

// The browser went away before the child answered: nothing to reply to.
evhtp_res browser_fini_hook(evhtp_request_t *, void *arg)
{
    // finish() then finds no browser and skips the reply, while the call to the child runs to its
    // end.
    static_cast<PeerCall *>(arg)->browser = nullptr;
    return EVHTP_RES_OK;
}

void finish(PeerCall *call, json_value *reply, int status)
{
    if (call->done)
        return;
    // Set before anything is sent, because replying can set off further callbacks for the same
    // call.
    call->done = true;
    if (call->browser) {
        evhtp_request_t *b = call->browser;
        // The browser's request may end after this call is freed, and the hook would then write to
        // freed memory.
        evhtp_request_unset_hook(b, evhtp_hook_on_request_fini);
        call->browser = nullptr;
        if (reply) {
            // The child's JSON goes to the browser as it came, with its own "code" passed along to
            // the response.
            int code = json_get_int(reply, "code");
            char *text = json_serialize(reply);
            evbuffer_add(b->buffer_out, text, strlen(text));
            free(text);
            send_response(b, OLV_MEDIA_JSON, code);
        } else if (status < 0) {
            // A negative status means that no answer arrived. An answer with status 200 but an
            // HTML body reaches the other branch, since parse_reply gives null for it.
            send_json_reply(b, nullptr, OLV_CONNECT_FAILED, call->session.c_str());
        } else {
            send_json_reply(b, nullptr, OLV_UNEXPECTED_RESPONSE);
        }
    }
    // `reply` is only lent: reply_cb releases it right after finish() returns, so the callback
    // must not keep the pointer.
    if (call->reply)
        call->reply(reply, status, call->arg);
    free_later(call);
}

json_value *parse_reply(evhtp_request_t *req)
{
    // An answer counts only if it is labelled as JSON and parses to an object; an array or a bare
    // string is released and becomes null like the rest.
    const char *type = evhtp_kv_find(req->headers_in, "Content-Type");
    if (!type || compare_media_type(type, "application/json") != 0)
        return nullptr;
    size_t n = evbuffer_get_length(req->buffer_in);
    std::string body(n, '\0');
    evbuffer_copyout(req->buffer_in, body.data(), n);
    json_begin();
    json_add(body.c_str());
    json_value *v = json_end();
    if (v && v->type != JSON_OBJECT) {
        json_release(v);
        v = nullptr;
    }
    return v;
}

void reply_cb(evhtp_request_t *req, void *arg)
{
    auto *call = static_cast<PeerCall *>(arg);
    json_value *v = parse_reply(req);
    // Passes on the HTTP status even when the body was unusable, which is how finish() tells a bad
    // answer from none.
    finish(call, v, (int)req->status);
    if (v)
        json_release(v);
}

evhtp_res conn_error_hook(evhtp_connection_t *conn, evhtp_error_flags, void *arg)
{
    auto *call = static_cast<PeerCall *>(arg);
    if (conn && conn->ssl) {
        // Reads the oldest entry of OpenSSL's error queue; zero means there is nothing to report.
        unsigned long e = ERR_get_error();
        if (e) {
            char buf[256];
            ERR_error_string_n(e, buf, sizeof buf);
            TracePrintf(TRACE_ERROR, "SSL ERROR: %s\n", buf);
        }
    }
    finish(call, nullptr, -1);
    return EVHTP_RES_OK;
}

evhtp_res request_error_hook(evhtp_request_t *, evhtp_error_flags, void *arg)
{
    // A failure may be reported on the request, on the connection or on both; whichever comes
    // first settles the call.
    finish(static_cast<PeerCall *>(arg), nullptr, -1);
    return EVHTP_RES_OK;
}

void timeout_cb(evutil_socket_t, short, void *arg)
{
    auto *call = static_cast<PeerCall *>(arg);
    TracePrintf(TRACE_ERROR, "forward: no answer from the session within %d seconds.\n", OLV_FORWARD_TIMEOUT);
    finish(call, nullptr, -1);
}

PeerCall *open_call(int port)
{
    OlvServerState *st = olv_server_state();
    auto *call = new PeerCall;
    // Listed before the connection is opened, so the call can be found and freed from here on.
    g_calls.push_back(call);
    call->conn = olv_open_peer_connection(port);
    if (!call->conn) {
        // Freed at once, since no hook or timer refers to the call yet.
        free_call(call);
        return nullptr;
    }
    // An answer past the bound ends the call as a failed connection.
    evhtp_connection_set_max_body_size(call->conn, OLV_MAX_REPLY_BODY);
    evhtp_connection_set_hook(call->conn, evhtp_hook_on_conn_error,
                              reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(conn_error_hook)), call);
    evhtp_connection_set_hook(call->conn, evhtp_hook_on_connection_fini,
                              reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(conn_fini_hook)), call);
    call->req = evhtp_request_new(reply_cb, call);
    if (call->req)
        evhtp_request_set_hook(call->req, evhtp_hook_on_error,
                               reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(request_error_hook)), call);
    // Starts when the call is opened, so the limit covers connecting and sending as well as
    // waiting for the answer.
    call->timeout = evtimer_new(st->event_base, timeout_cb, call);
    struct timeval tv = {OLV_FORWARD_TIMEOUT, 0};
    evtimer_add(call->timeout, &tv);
    return call;
}

void add_header(evhtp_request_t *req, const char *k, const char *v)
{
    // The two ones make the library copy name and value, so callers may pass buffers on their
    // stack.
    evhtp_headers_add_header(req->headers_out, evhtp_header_new(k, v, 1, 1));
}

// The path with the peer's own session id, which the child requires.
std::string with_session(const char *path, const char *session_id)
{
    std::string p = path;
    // "/get_stats" with the id "ab" becomes "/get_stats?session=ab"; without an id the path is
    // left as it is.
    if (session_id && *session_id)
        p += std::string("?session=") + session_id;
    return p;
}

} // namespace

evhtp_connection_t *olv_open_peer_connection(int port)
{
    OlvServerState *st = olv_server_state();
    evhtp_connection_t *conn;
    // TLS needs both the setting and a client context; with either missing the connection is
    // plain. The caller owns the result, which can be null.
    if (st->ssl_enabled && st->client_ssl_ctx)
        conn = evhtp_connection_ssl_new(st->event_base, "127.0.0.1", (uint16_t)port, st->client_ssl_ctx);
    else
        conn = evhtp_connection_new(st->event_base, "127.0.0.1", (uint16_t)port);
    if (conn && conn->bev)
        sock_set_nodelay(static_cast<int>(bufferevent_getfd(conn->bev)));
    return conn;
}

evhtp_connection_t *connect_to_session(evhtp_request_t *request, int reply_kind)
{
    const char *sid = olv_query_param(request, "session");
    // Errors go out as JSON when reply_kind is 1 and as an error page otherwise. When this
    // function returns null, one of them has been sent.
    auto fail = [&](int code, const char *arg) {
        if (reply_kind == 1)
            send_json_reply(request, nullptr, code, arg);
        else
            send_error_page(request, code, arg);
    };
    if (!sid) {
        fail(OLV_MISSING_ARGUMENT, "session");
        return nullptr;
    }
    ChildSession *cs = find_session(sid);
    evhtp_connection_t *conn = nullptr;
    // A session without a positive port cannot be reached and is answered like a failed
    // connection.
    if (cs && cs->port > 0)
        conn = olv_open_peer_connection(cs->port);
    if (!conn)
        fail(OLV_CONNECT_FAILED, sid);
    return conn;
}

void forward_request(evhtp_request_t *request)
{
    // The child would refuse what does not pass its own checks; a browser's
    // GET must not reach it as a POST.
    if (!require_post(request, olv_session_route_media(request->uri->path->full)))
        return;
    const char *sid = olv_query_param(request, "session");
    if (!sid) {
        send_json_reply(request, nullptr, OLV_MISSING_ARGUMENT, "session");
        return;
    }
    ChildSession *cs = find_session(sid);
    PeerCall *call = (cs && cs->port > 0) ? open_call(cs->port) : nullptr;
    if (!call) {
        send_json_reply(request, nullptr, OLV_CONNECT_FAILED, sid);
        return;
    }
    // From here on finish() owes the browser its reply, so later failures go through it and not
    // through send_json_reply directly. The id is copied for use in that reply.
    call->browser = request;
    call->session = sid;
    evhtp_request_set_hook(request, evhtp_hook_on_request_fini, reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(browser_fini_hook)), call);
    if (const char *t = evhtp_kv_find(request->headers_in, "Content-Type"))
        add_header(call->req, "Content-Type", t);
    char len[32];
    // Measured before the body is handed over, because evbuffer_add_buffer moves the data and
    // leaves the browser's buffer empty.
    snprintf(len, sizeof len, "%zu", evbuffer_get_length(request->buffer_in));
    add_header(call->req, "Content-Length", len);
    // A connection serves one request only, in line with a PeerCall that is freed after its
    // answer.
    add_header(call->req, "Connection", "close");
    evbuffer_add_buffer(call->req->buffer_out, request->buffer_in);
    std::string path = with_session(request->uri->path->full, cs->session_id);
    if (evhtp_make_request(call->conn, call->req, htp_method_POST, path.c_str()) != 0) {
        finish(call, nullptr, -1);
    }
}

bool post_json(const char *path, int port, const json_value *object, OlvPostReplyFn reply, void *arg)
{
    if (!path) {
        TracePrintf(TRACE_ERROR, "Invalid argument passed.\n");
        return false;
    }
    char *text = nullptr;
    // A null object is allowed and posts an empty body with a Content-Length of 0.
    if (object) {
        text = json_serialize(object);
        if (!text) {
            TracePrintf(TRACE_ERROR, "JSON error during serialization: %s\n", json_last_error());
            return false;
        }
    }
    PeerCall *call = open_call(port);
    if (!call) {
        TracePrintf(TRACE_ERROR, "Couldn't establish connection to host.\n");
        free(text);
        return false;
    }
    if (!call->req) {
        TracePrintf(TRACE_ERROR, "Couldn't initialize request object.\n");
        free(text);
        // The callback has not been set yet, so the false result is all the caller hears.
        free_later(call);
        return false;
    }
    call->reply = reply;
    call->arg = arg;
    add_header(call->req, "Content-Type", "application/json; charset=utf-8");
    char len[32];
    snprintf(len, sizeof len, "%lu", (unsigned long)(text ? strlen(text) : 0));
    add_header(call->req, "Content-Length", len);
    add_header(call->req, "Connection", "close");
    if (text)
        evbuffer_add(call->req->buffer_out, text, strlen(text));
    free(text);
    if (evhtp_make_request(call->conn, call->req, htp_method_POST, path) != 0) {
        // Cleared so that finish() does not call back: the caller learns of this failure from the
        // false result alone. After a true result the outcome comes through the callback.
        call->reply = nullptr;
        finish(call, nullptr, -1);
        return false;
    }
    return true;
}

void olv_forward_shutdown()
{
    while (!g_calls.empty()) {
        PeerCall *call = g_calls.back();
        // The browser's request can outlive the call, so its hook must not keep a pointer to it.
        // Nobody is answered or called back here; open calls are simply dropped.
        if (call->browser)
            evhtp_request_unset_hook(call->browser, evhtp_hook_on_request_fini);
        free_call(call);
    }
}

static void update_reply(json_value *reply, int, void *)
{
    if (!reply) {
        TracePrintf(TRACE_ERROR, "Error - Session update failed with response [%d:%s].\n", -1, "no answer");
        return;
    }
    // Code 0 is success and passes silently; other codes are traced with the peer's message.
    int code = json_get_int(reply, "code");
    if (code != 0)
        TracePrintf(TRACE_ERROR, "Error - Session update failed with response [%d:%s].\n", code,
                    json_get_string(reply, "message"));
}

void send_session_update(const char *session_id, const int *port, const char *config_name)
{
    json_value *obj = json_new_object();
    if (!obj) {
        TracePrintf(TRACE_ERROR, "%s\n", json_last_error());
        return;
    }
    // Null arguments leave their property out, so the message holds only what the caller has to
    // tell. load_config, for one, sends the id and the file name without a port.
    if (session_id)
        json_set_string(obj, "sessionId", session_id);
    if (port)
        json_set_int(obj, "port", *port);
    if (config_name)
        json_set_string(obj, "configName", config_name);
    post_json("/update_session", olv_server_state()->port, obj, update_reply, nullptr);
    // Can be released at once, because post_json has already turned it into text.
    json_release(obj);
}
