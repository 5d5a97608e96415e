/*
 * Runs each terminal session in its own child process and keeps the session records in the shared
 * server state. A request to new_session checks the caller, spawns a child with the session id in
 * its environment and leaves the browser's request unanswered; update_session later stores the
 * child's port and answers that held request. When a child ends, its watch descriptor triggers
 * handle_process_cleanup, which reaps it, deletes or archives its log, answers a request still
 * held and frees the record. At shutdown every child gets a timer that escalates to signals, and
 * the cleanup of the last child breaks the event loop.
 */
#include "server/session_manager.h"

#include "base/json.h"
#include "base/platform/paths.h"
#include "base/platform/process.h"
#include "base/trace.h"
#include "server/digest.h"
#include "server/directories.h"
#include "server/child_endpoints.h"
#include "server/forward.h"
#include "server/http.h"
#include "server/server_main.h"
#include "server/server_state.h"
#include "server/users.h"
#include "server/web_files.h"
#include "server/websocket.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <evhtp/evhtp.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Descriptors a new session needs in the master, and what is kept free for
// the sessions already running (browsers attaching, forwarded requests).
constexpr long kSessionDescriptors = 3;
// Added to the three above, new_session wants 19 free descriptors: with 18 left it refuses, with
// 19 it goes on.
constexpr long kDescriptorReserve = 16;

std::vector<ChildSession *> &children() { return olv_server_state()->children; }

// Takes a half-built record too, since each event and the descriptor are tested first. The events
// go before watch_fd is closed, because libevent must not be left watching a closed descriptor. A
// held request is not answered here, so the caller has to release it first, and the record must
// already be off the list.
void free_child(ChildSession *cs)
{
    if (cs->exit_event)
        event_free(cs->exit_event);
    if (cs->kill_timer)
        event_free(cs->kill_timer);
    if (cs->watch_fd >= 0)
        close(cs->watch_fd);
    free(cs->device_id);
    free(cs->session_id);
    free(cs->config_name);
    delete cs;
}

// Takes the record off the list without freeing it. A pointer that is not in the list changes
// nothing.
void remove_child(ChildSession *cs)
{
    auto &list = children();
    list.erase(std::remove(list.begin(), list.end(), cs), list.end());
}

// Runs when a held request ends before it was answered, for example because the browser went away.
// It looks for cs in the list instead of dereferencing it straight away, so a record that has been
// freed is not touched. The session itself goes on; update_session then finds no request to
// answer.
evhtp_res pending_gone_hook(evhtp_request_t *request, void *arg)
{
    auto *cs = static_cast<ChildSession *>(arg);
    for (ChildSession *c : children())
        if (c == cs && c->pending == request)
            c->pending = nullptr;
    return EVHTP_RES_OK;
}

// From here on the request is answered by update_session or handle_process_cleanup, whichever
// comes first. The hook clears the pointer if the request ends earlier, so neither of them replies
// to a dead request.
void hold_request(ChildSession *cs, evhtp_request_t *request)
{
    cs->pending = request;
    evhtp_request_set_hook(request, evhtp_hook_on_request_fini, reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(pending_gone_hook)), cs);
}

// Hands the held request back to the caller, who must answer it, or returns null when there is
// none. The hook comes off first, so that finishing the request does not call back with a record
// that may be gone by then. Clearing the pointer makes a second call return null, which rules out
// a double reply.
evhtp_request_t *release_request(ChildSession *cs)
{
    evhtp_request_t *r = cs->pending;
    if (r)
        evhtp_request_unset_hook(r, evhtp_hook_on_request_fini);
    cs->pending = nullptr;
    return r;
}

// Event callback for an ended child, and the normal end of a session record. The process id is
// needed for reaping and for finding the log, so both come before the record is freed.
void handle_process_cleanup(evutil_socket_t, short, void *arg)
{
    auto *cs = static_cast<ChildSession *>(arg);
    int status = PlatformProcessReap(cs->process_id);
    TraceOlv("Child process [%d] stopped with status [%d].\n", (int)cs->process_id, status);
    char *log = get_log_file_path((int)cs->process_id);
    struct stat st;
    // A child that ended with status 0 loses its log; any other status moves the log to the
    // archive, where it can still be read. A missing log, or a path that is not a regular file, is
    // left alone.
    if (log && stat(log, &st) == 0 && S_ISREG(st.st_mode)) {
        if (status != 0) {
            olv_archive_file(log);
        } else if (unlink(log) == 0) {
            TraceOlv("%s: Deleted file [%s]\n", "handle_process_cleanup", log);
        } else {
            TracePrintf(TRACE_ERROR, "%s: unlink() unsuccessful [%s]\n", "handle_process_cleanup", strerror(errno));
        }
    }
    free(log);
    // A browser still waiting for this child's registration learns that it
    // will never come.
    if (evhtp_request_t *r = release_request(cs))
        send_json_reply(r, nullptr, OLV_SESSION_CREATE_ERROR, "session process ended before it registered");
    // Off the list first, then freed, so that no lookup can meet a dangling pointer. The test for
    // an empty list below depends on this as well.
    remove_child(cs);
    free_child(cs);
    OlvServerState *s = olv_server_state();
    // Outside a shutdown an empty list is normal and the master keeps running.
    if (s->stopping && children().empty()) {
        TraceOlv("Child processes stopped, shutting down.\n");
        olv_break_loop();
    }
}

// The body as JSON, or null after answering code 3 with the parser's text.
json_value *read_body(evhtp_request_t *request)
{
    json_value *body = read_json_body(request);
    if (!body)
        send_json_reply(request, nullptr, OLV_JSON_PARSE_ERROR, json_last_error());
    return body;
}

// Adds the JSON POST check that the plainly forwarded routes do not make here; forward_request is
// reached only when it passes.
void forward_load_config(evhtp_request_t *request)
{
    if (require_json_post(request))
        forward_request(request);
}

// Compares the peer's socket address, not anything the request says about itself. For IPv4 just
// INADDR_LOOPBACK counts, not the rest of its block, and an IPv4 address mapped into IPv6 is not
// recognised. An unknown peer or another address family gives false.
bool from_loopback(evhtp_request_t *request)
{
    evhtp_connection_t *c = evhtp_request_get_connection(request);
    if (!c || !c->saddr)
        return false;
    if (c->saddr->sa_family == AF_INET)
        return ntohl(((struct sockaddr_in *)c->saddr)->sin_addr.s_addr) == INADDR_LOOPBACK;
    if (c->saddr->sa_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&((struct sockaddr_in6 *)c->saddr)->sin6_addr);
    return false;
}

// Builds the child's command line from the master's own settings, program path first. The session
// passed in is not used, because its id goes through the environment in new_session.
std::vector<std::string> child_arguments(const ChildSession *)
{
    OlvServerState *st = olv_server_state();
    std::vector<std::string> a;
    a.push_back(PlatformProgramPath());
    // Adds an option and its folder as two arguments, or neither when the folder is not set, so an
    // option never stands without its value.
    auto slot = [&](const char *opt, int s) {
        if (const char *d = get_directory(s)) {
            a.push_back(opt);
            a.push_back(d);
        }
    };
    slot("-exec-dir", OLV_DIR_EXEC);
    slot("-root", OLV_DIR_WEB_ROOT);
    slot("-config-dir", OLV_DIR_CONFIG);
    slot("-log-dir", OLV_DIR_LOG);
    // The session id is a secret: it travels in the environment, which other
    // users cannot read, never on the command line.
    a.push_back("-a");
    a.push_back("-");
    a.push_back("-p");
    a.push_back(st->port_text ? st->port_text : std::to_string(st->port));
    if (st->ssl_enabled && st->cert_name) {
        a.push_back("-c");
        a.push_back(st->cert_name);
        if (st->key_name) {
            a.push_back("-k");
            a.push_back(st->key_name);
        }
        if (st->client_auth)
            a.push_back("-C");
    }
    char hex[16];
    // Eight hex digits, the prefix and the closing NUL take 11 of the 16 bytes. The buffer can be
    // reused below because push_back copies the text into a string.
    snprintf(hex, sizeof hex, "0x%08x", TraceGetMask());
    a.push_back("-debugmask");
    a.push_back(hex);
    snprintf(hex, sizeof hex, "0x%08x", TraceGetRoute());
    a.push_back("-debugroute");
    a.push_back(hex);
    if (const char *name = olv_log_file_name())
        a.push_back(name);
    if (g_olv_child_delay != 0) {
        a.push_back("-debugchild");
        a.push_back(std::to_string(g_olv_child_delay));
    }
    if (g_olv_log_per_pid)
        a.push_back("-debugLogPID");
    return a;
}

// First firing sends SIGTERM and arms the timer once more; the second sends SIGKILL and leaves it
// unarmed. With a grace of 10 seconds, a child that hangs gets SIGTERM after about 10 seconds and
// SIGKILL after about 20. The record stays in the list until the exit event reports the end.
void kill_timer_cb(evutil_socket_t, short, void *arg)
{
    auto *cs = static_cast<ChildSession *>(arg);
    int sig = cs->kill_stage == 0 ? SIGTERM : SIGKILL;
    TraceOlv("Child process [%d] did not stop in time, sending signal [%d].\n", (int)cs->process_id, sig);
    PlatformProcessSignal(cs->process_id, sig);
    if (cs->kill_stage++ == 0) {
        struct timeval tv = {OLV_CHILD_GRACE_SECONDS, 0};
        evtimer_add(cs->kill_timer, &tv);
    }
}

} // namespace

// Exact, case-sensitive match; a null or unknown id gives null. The pointer is good until the
// child's cleanup runs, so it should not be kept across turns of the event loop.
ChildSession *find_session(const char *session_id)
{
    if (!session_id)
        return nullptr;
    for (ChildSession *cs : children())
        if (cs->session_id && strcmp(cs->session_id, session_id) == 0)
            return cs;
    return nullptr;
}

// A policy of 2 or 1 overrides every session, on or off; with any other value the session's own
// "proxyTEChannel" decides.
bool use_proxy_channel(const ChildSession *cs)
{
    switch (g_olv_proxy_policy) {
    case 2:
        return true;
    case 1:
        return false;
    default:
        return cs->proxy;
    }
}

// Every path that returns before hold_request has had the request answered, and the successful
// path leaves it open on purpose. The cheap refusals come before the body is read, and nothing is
// spawned until all checks have passed.
void new_session(evhtp_request_t *request)
{
    if (!require_json_post(request))
        return;
    if ((g_olv_features & 3) == 0) {
        send_json_reply(request, nullptr, OLV_FORBIDDEN, "Feature not enabled");
        return;
    }
    if (!check_authorization(request, OLV_PRIVILEGE_SESSIONS, 0))
        return;
    json_value *body = read_body(request);
    if (!body)
        return;
    const char *device = json_get_string(body, "deviceId");
    json_value *dv = json_get(body, "deviceId");
    if (!dv || dv->type != JSON_STRING || !*device) {
        send_json_reply(request, nullptr, OLV_SESSION_CREATE_ERROR, "device identifier required");
        json_release(body);
        return;
    }
    // The id is kept for the session's life.
    if (strlen(device) > OLV_MAX_DEVICE_ID) {
        std::string why = "device identifier longer than " + std::to_string(OLV_MAX_DEVICE_ID) + " bytes";
        send_json_reply(request, nullptr, OLV_SESSION_CREATE_ERROR, why.c_str());
        json_release(body);
        return;
    }
    // Each session holds descriptors here (its exit watch, the links to it,
    // the relay's two legs); a new one is refused while the sessions that
    // run still have room for theirs.
    long free_fds = PlatformFreeDescriptors();
    // A negative count skips this check, so the session is tried anyway.
    if (free_fds >= 0 && free_fds < kSessionDescriptors + kDescriptorReserve) {
        TracePrintf(TRACE_ERROR, "%s: refused, %ld descriptors left under the open file limit\n", "new_session",
                    free_fds);
        send_json_reply(request, nullptr, OLV_SESSION_CREATE_ERROR, "too many open files");
        json_release(body);
        return;
    }
    auto *cs = new ChildSession;
    cs->session_id = compute_digest_from_buf("sha1");
    // Copied because the body, which owns the text, is released a few lines below.
    cs->device_id = strdup(device);
    json_value *proxy = json_get(body, "proxyTEChannel");
    cs->proxy = proxy && proxy->type == JSON_BOOL && json_bool_value(proxy);
    json_release(body);
    if (!cs->session_id) {
        send_json_reply(request, nullptr, OLV_SESSION_CREATE_ERROR, "no random session id");
        free_child(cs);
        return;
    }
    // Listed before the spawn, so each failure below has to take the record off the list again
    // before freeing it.
    children().push_back(cs);

    std::vector<std::string> args = child_arguments(cs);
    cs->process_id = PlatformSpawn(args, {std::string("OLV_SESSION_ID=") + cs->session_id});
    if (cs->process_id < 0) {
        int err = errno;
        TracePrintf(TRACE_ERROR, "%s: CreateProcess failed, last error = %d\n", "new_session", err);
        remove_child(cs);
        free_child(cs);
        send_json_reply(request, nullptr, OLV_SESSION_CREATE_ERROR, strerror(err));
        return;
    }
    OlvServerState *st = olv_server_state();
    cs->watch_fd = PlatformProcessWatch(cs->process_id);
    int err = errno;
    if (cs->watch_fd >= 0)
        cs->exit_event = event_new(st->event_base, cs->watch_fd, EV_READ, handle_process_cleanup, cs);
    // Without EV_PERSIST the event fires once, which is enough for a process that ends once. The
    // null timeout means it waits as long as the child runs.
    if (!cs->exit_event || event_add(cs->exit_event, nullptr) != 0) {
        // A child nobody watches could never be reaped: it goes again at once.
        TracePrintf(TRACE_ERROR, "Failed to register wait for process [%d].\n", (int)cs->process_id);
        PlatformProcessKillNow(cs->process_id);
        remove_child(cs);
        free_child(cs);
        send_json_reply(request, nullptr, OLV_SESSION_CREATE_ERROR,
                        err == EMFILE || err == ENFILE ? "too many open files" : "cannot watch the session process");
        return;
    }
    // Last step on purpose: the failure paths above still answer the request themselves.
    hold_request(cs, request);
}

// Registration of a child: stores the port and configuration name, then completes the browser's
// held request. A later call for the same session updates the record and finds no request to
// answer.
void update_session(evhtp_request_t *request)
{
    if (!require_json_post(request))
        return;
    json_value *body = read_body(request);
    if (!body)
        return;
    const char *sid = json_get_string(body, "sessionId");
    // A caller from another host gets the same answer as one with an unknown id, so the reply does
    // not tell whether the session exists.
    ChildSession *cs = from_loopback(request) ? find_session(sid) : nullptr;
    if (!cs) {
        send_json_reply(request, nullptr, OLV_SESSION_NOT_FOUND, sid);
        json_release(body);
        return;
    }
    json_value *port = json_get(body, "port");
    if (port && port->type == JSON_INT)
        cs->port = json_int_value(port);
    json_value *cfg = json_get(body, "configName");
    // The old name is freed first, so repeated updates do not leak. Without a string here the
    // earlier name stays.
    if (cfg && cfg->type == JSON_STRING) {
        free(cs->config_name);
        cs->config_name = strdup(json_string_value(cfg));
    }
    // In proxy mode the browser is told the master's port in place of the child's. If the child
    // registered 9001 and the master listens on 8080, the browser reads 8080 while cs->port stays
    // 9001 for forwarding.
    if (evhtp_request_t *pending = release_request(cs)) {
        if (use_proxy_channel(cs))
            json_set_int(body, "port", olv_server_state()->port);
        // The reply uses up one reference to the body and json_release below drops another, so a
        // second one is taken here.
        json_retain(body);
        send_json_reply(pending, body, OLV_SUCCESS);
    }
    json_release(body);
    send_json_reply(request, nullptr, OLV_SUCCESS);
}

// Lists the sessions of one device id, matched exactly. No match gives an empty array with the
// success code, not an error.
void list_sessions(evhtp_request_t *request)
{
    if (!require_json_post(request) || !check_authorization(request, OLV_PRIVILEGE_SESSIONS, 0))
        return;
    json_value *body = read_body(request);
    if (!body)
        return;
    const char *device = json_get_string(body, "deviceId");
    json_value *list = json_new_array(5);
    for (ChildSession *cs : children()) {
        if (!cs->device_id || strcmp(cs->device_id, device) != 0)
            continue;
        json_value *item = json_new_object();
        json_set_string(item, "sessionId", cs->session_id);
        // The same port choice as in update_session. Without the proxy, a session whose child has
        // not registered yet shows 0.
        json_set_int(item, "olvPort", use_proxy_channel(cs) ? olv_server_state()->port : cs->port);
        if (cs->config_name)
            json_set_string(item, "configName", cs->config_name);
        json_array_append(list, item);
    }
    json_release(body);
    send_json_reply(request, list, OLV_SUCCESS);
}

// Moves a regular file into the archive folder under the data directory by copying and then
// unlinking it. On false the source is normally still in place, and the reason has been traced for
// the failures found here.
bool olv_archive_file(const char *path)
{
    const char *fn = "olv_archive_file";
    char *dir = olv_get_path(OLV_DIR_DATA, "archive");
    if (!dir) {
        TracePrintf(TRACE_ERROR, "%s: olv_get_path() fail [%s]\n", fn, strerror(errno));
        return false;
    }
    bool ok = ensure_directory(dir);
    free(dir);
    if (!ok)
        return false;
    struct stat st;
    if (stat(path, &st) != 0) {
        TracePrintf(TRACE_ERROR, "%s: stat() fail [%s]\n", fn, strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        TracePrintf(TRACE_ERROR, "%s: file referenced by path [%s] not a regular file\n", fn, path);
        return false;
    }
    time_t now = time(nullptr);
    if (now == (time_t)-1) {
        TracePrintf(TRACE_ERROR, "%s: time() fail [%s]\n", fn, strerror(errno));
        return false;
    }
    struct tm tm;
    if (!localtime_r(&now, &tm)) {
        TracePrintf(TRACE_ERROR, "%s: localtime() fail [%s]\n", fn, strerror(errno));
        return false;
    }
    const char *name = strrchr(path, '/');
    name = name ? name + 1 : path;
    // The epoch seconds and local time keep logs of the same name apart. The numbers are not
    // padded: month 3, day 5 appears as 3_5.
    char *target = olv_get_path(OLV_DIR_DATA, "archive/%s.%lu.%d_%d_%d_%d_%d_%d", name, (unsigned long)now,
                                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (!target) {
        TracePrintf(TRACE_ERROR, "%s: olv_get_path() fail [%s]\n", fn, strerror(errno));
        return false;
    }
    // The source is unlinked only after the copy has succeeded, so a failed copy loses nothing. If
    // the unlink fails, the copy stays in the archive as well.
    if (!PlatformCopyFileIfMissing(path, target) || unlink(path) != 0) {
        TracePrintf(TRACE_ERROR, "%s: failed to archive file [%d]\n", fn, errno);
        free(target);
        return false;
    }
    TraceOlv("Archived file [%s]\n", target);
    free(target);
    return true;
}

// Starts the shutdown and returns at once; the children end later through handle_process_cleanup.
// The loop is broken there only if the stopping flag is set, which this function does not do. With
// no children nothing happens here, so the caller must end the loop itself in that case.
void olv_shutdown_children()
{
    OlvServerState *st = olv_server_state();
    for (ChildSession *cs : children()) {
        // A child that has not registered has port 0 and cannot be asked over HTTP; it just gets
        // the timer.
        if (cs->port > 0) {
            std::string path = std::string("/shutdown_session?session=") + cs->session_id;
            post_json(path.c_str(), cs->port, nullptr, nullptr, nullptr);
        }
        // A repeated call reuses the timer and restarts its wait, but does not set kill_stage
        // back.
        if (!cs->kill_timer)
            cs->kill_timer = evtimer_new(st->event_base, kill_timer_cb, cs);
        struct timeval tv = {OLV_CHILD_GRACE_SECONDS, 0};
        evtimer_add(cs->kill_timer, &tv);
    }
}

// Master and child get separate route sets. The five paths in the loop need no work in the master
// and go straight to forward_request.
void olv_register_server_routes(bool is_child)
{
    if (!is_child) {
        olv_http_add_route("/new_session", OLV_ROUTE_MASTER, new_session);
        olv_http_add_route("/update_session", OLV_ROUTE_MASTER, update_session);
        olv_http_add_route("/list_sessions", OLV_ROUTE_MASTER, list_sessions);
        for (const char *p : {"/shutdown_session", "/get_config_values", "/get_stats", "/load_capture",
                              "/switch_screens"})
            olv_http_add_route(p, OLV_ROUTE_MASTER, forward_request);
        olv_http_add_route("/load_config", OLV_ROUTE_MASTER, forward_load_config);
        olv_http_set_web_file_handler(serve_web_file);
        // Gives the child's real port whatever the proxy policy says: -1 for an unknown session, 0
        // for one that has not registered yet.
        olv_ws_set_child_lookup([](const char *sid) {
            ChildSession *cs = find_session(sid);
            return cs ? cs->port : -1;
        });
    } else {
        olv_register_child_routes();
    }
}
