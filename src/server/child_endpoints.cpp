/*
 * Answers the HTTP routes that a session's child handles itself, and keeps the process-wide store
 * of secure values. A settings load first trades each secure value for a random token, then writes
 * that token wherever a setting names the key, so the settings hold tokens and secure_key_lookup
 * gives back the clear text. The handlers share the global app and the server state, whose client
 * list says which browsers receive screens. A shutdown request and the connection time-out both
 * end in olv_clients_leave, which says goodbye to the browsers and stops the event loop.
 */
#include "server/child_endpoints.h"

#include "base/fileutil.h"
#include "base/ini_settings.h"
#include "base/json.h"
#include "base/trace.h"
#include "lib/ite/blockte.h"
#include "lib/ite/charte.h"
#include "lib/ite/tn3270.h"
#include "server/forward.h"
#include "server/http.h"
#include "server/olv_client.h"
#include "server/olv_screen.h"
#include "server/server_state.h"
#include "server/websocket.h"
#include "session/app.h"
#include "session/connection/vel_connection.h"

#include <event2/buffer.h>
#include <event2/event.h>
#include <evhtp/evhtp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// token -> clear text, and secure-key name -> token.
std::map<std::string, std::string> &secure_key_map()
{
    // Built on the first call, so it does not depend on the order in which static objects are
    // initialised. The values are clear text, so an entry has to be wiped before it is erased.
    static std::map<std::string, std::string> m;
    return m;
}

std::map<std::string, std::string> &secure_key_names()
{
    // A second load of the same key name points the name at a new token. The old token stays valid
    // in the other map until secure_keys_clear.
    static std::map<std::string, std::string> m;
    return m;
}

void wipe(std::string &s)
{
    // OPENSSL_cleanse is used because a plain memset on a buffer about to be freed may be
    // optimised away. The string keeps its length; only its bytes are overwritten.
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
}

// Settings a host connection may have written in clear after a prompt.
bool never_read_back(const char *name)
{
    // Case is ignored, so "PASSWORD" is held back as well as "password".
    return !strcasecmp(name, "password") || !strcasecmp(name, "sshPassphrase") ||
           !strcasecmp(name, "sslPrivateKeyPassword");
}

// Settings that name a file inside one of the session's own folders take a
// plain base name: no folder part, no "." or "..", nothing hidden.
bool names_a_file(const char *name)
{
    // The 8 is the length of "prnfllst", so the test is on the prefix and a name such as
    // "prnfllst2" counts too.
    return !strcmp(name, "MatchingFile") || !strcmp(name, "KeymapFile") || !strncmp(name, "prnfllst", 8);
}

int load_secure_key_cb(const char *name, json_value *value, void *)
{
    // A value that is not a string still gets a token, one that stands for empty text, so settings
    // that refer to the key resolve all the same.
    std::string clear = (value && value->type == JSON_STRING) ? json_string_value(value) : "";
    std::string token = make_secure_key_token(clear);
    // The map has its own copy by now; this wipes the local one before its memory is given back.
    wipe(clear);
    secure_key_names()[name] = token;
    return 0;
}

// The settings being loaded. Once the store is full, what is left is not
// tried: each refused set would scan the whole text again.
struct LoadTarget {
    // Borrowed from load_config, which decides after the load whether to keep or delete it.
    IniSettings *settings;
    // Once set it stays set for the rest of the load, even if a later, shorter setting would have
    // fitted.
    bool full = false;
    // Counts the setting that filled the store and those after it, for a single trace line at the
    // end.
    int left_out = 0;
};

// Stores one setting; false when the store had no room for it.
bool store_setting(IniSettings *settings, const char *name, const std::string &text)
{
    if (settings->SetStdString(name, text))
        return true;
    // A refused set is blamed on space only if the sizes bear it out. With length 1000, capacity
    // 1024, a 5-letter name and 20 characters of text, 1000 + 5 + 20 + 2 = 1027 exceeds 1024, so
    // the result is false. A refusal for another reason returns true and the load goes on with the
    // next setting.
    const IniText *t = settings->Text();
    return !t || size_t(t->length) + strlen(name) + text.size() + 2 <= size_t(t->capacity);
}

int load_config_property_cb(const char *name, json_value *value, void *arg)
{
    auto *target = static_cast<LoadTarget *>(arg);
    if (target->full) {
        target->left_out++;
        return 0;
    }
    std::string text;
    // A null value is treated as undefined and falls to the default case, which stores nothing.
    switch (value ? value->type : JSON_UNDEFINED) {
    case JSON_BOOL:
        text = json_bool_value(value) ? "1" : "0";
        break;
    case JSON_INT:
        text = std::to_string(json_int_value(value));
        break;
    case JSON_FLOAT: {
        char number[64];
        // "%g" keeps six significant digits: 0.5 is stored as "0.5", but 1234567.0 as
        // "1.23457e+06".
        snprintf(number, sizeof number, "%g", json_float_value(value));
        text = number;
        break;
    }
    case JSON_STRING: {
        const char *given = json_string_value(value);
        // An empty name names no file and is taken.
        if (names_a_file(name) && *given && !PathIsPlainName(given)) {
            // Only this setting is dropped; the rest of the load continues and the request can
            // still succeed.
            TracePrintf(TRACE_ERROR, "load_config: [%s] must be a plain file name; refused.\n", name);
            return 0;
        }
        // The lookup goes by the setting's text, not its name: text equal to the name of a secure
        // key is replaced by that key's token. This is why load_config has to read the secure keys
        // first.
        auto it = secure_key_names().find(given);
        text = it != secure_key_names().end() ? it->second : given;
        break;
    }
    default:
        // Nulls, arrays and objects are skipped, among them the "secureKeys" object, which sits
        // beside the ordinary settings and is walked here too.
        return 0;
    }
    if (!store_setting(target->settings, name, text)) {
        target->full = true;
        target->left_out++;
    }
    return 0;
}

bool is_true(json_value *obj, const char *name)
{
    // Only a JSON true counts; a missing property, the number 1 and the text "true" all read as
    // false.
    json_value *v = json_get(obj, name);
    return v && v->type == JSON_BOOL && json_bool_value(v);
}

// The kept copy of a /load_config body: secure keys leave only their names.
json_value *without_secrets(json_value *body)
{
    // Serialising and parsing again gives an independent copy, so the caller can release the body
    // afterwards.
    char *text = json_serialize(body);
    if (!text)
        return nullptr;
    json_begin();
    json_add(text);
    // This text still contains the secure values in clear, so it is wiped before it is freed.
    OPENSSL_cleanse(text, strlen(text));
    free(text);
    json_value *copy = json_end();
    if (json_value *jxv = json_get(copy, "jxv")) {
        if (json_value *keys = json_get(jxv, "secureKeys")) {
            if (keys->type == JSON_OBJECT) {
                // Replaces the object of name and clear text with one of name and token. The
                // tokens come from load_secure_key_cb, so that pass must have run on the same body
                // before.
                json_value *names = json_new_object();
                json_object_foreach(
                    keys,
                    [](const char *name, json_value *, void *out) {
                        json_set_string(static_cast<json_value *>(out), name,
                                        secure_key_names()[name].c_str());
                        return 0;
                    },
                    names);
                json_set(jxv, "secureKeys", names);
            }
        }
    }
    return copy;
}

App *shown_app()
{
    // The rewrite app is chosen only when it exists and the switch is on; otherwise the main app
    // is shown, which may be null.
    App *app = gApp;
    if (app && app->rewrite_app && olv_server_state()->rewrite_shown)
        return app->rewrite_app;
    return app;
}

void send_screen_to_all(App *app)
{
    for (OlvClient *c : olv_server_state()->clients)
        olv_send_full_screen(app, c);
}

evhtp_res shutdown_after_reply_cb(evhtp_request_t *, void *)
{
    // Runs when the request is finished, so the reply to the shutdown is dealt with before the
    // clients are told to leave.
    if (olv_server_state()->stopping)
        olv_clients_leave();
    return EVHTP_RES_OK;
}

json_value *parse_body(evhtp_request_t *request)
{
    // A null result means the error reply has already been sent, and the caller just returns.
    json_value *body = read_json_body(request);
    if (!body)
        send_json_reply(request, nullptr, OLV_JSON_PARSE_ERROR, json_last_error());
    return body;
}

} // namespace

std::string make_secure_key_token(const std::string &clear_text)
{
    unsigned char rnd[16];
    std::string token;
    // Draws again in the unlikely case that the token is taken, since reusing it would overwrite
    // another key's value. Each byte gives two digits, 0xa7 becoming "a7", so a token is "key_"
    // plus 32 digits.
    do {
        RAND_bytes(rnd, sizeof rnd);
        static const char hex[] = "0123456789abcdef";
        token = "key_";
        for (unsigned char b : rnd) {
            token += hex[b >> 4];
            token += hex[b & 15];
        }
    } while (secure_key_map().count(token));
    secure_key_map()[token] = clear_text;
    return token;
}

bool secure_key_lookup(const std::string &token, std::string *clear)
{
    // For an unknown token `clear` is left as it was. On success the caller holds its own copy of
    // the secret, which secure_keys_clear does not reach.
    auto it = secure_key_map().find(token);
    if (it == secure_key_map().end())
        return false;
    *clear = it->second;
    return true;
}

void secure_keys_clear()
{
    // The wipe has to come first, because clear() releases the strings without overwriting them.
    // The names go as well, since their tokens no longer lead anywhere.
    for (auto &kv : secure_key_map())
        wipe(kv.second);
    secure_key_map().clear();
    secure_key_names().clear();
}

void load_config(evhtp_request_t *request)
{
    if (!require_json_post(request))
        return;
    json_value *body = parse_body(request);
    if (!body)
        return;
    if (body->type != JSON_OBJECT) {
        send_json_reply(request, nullptr, OLV_INVALID_REQUEST_DATA, "associative array");
        json_release(body);
        return;
    }
    json_value *jxv = json_get(body, "jxv");
    if (!jxv) {
        send_json_reply(request, nullptr, OLV_MISSING_REQUEST_DATA, "jxv property");
        json_release(body);
        return;
    }
    if (jxv->type != JSON_OBJECT) {
        send_json_reply(request, nullptr, OLV_INVALID_REQUEST_DATA, "jxv property as associative array");
        json_release(body);
        return;
    }
    bool disconnect = is_true(body, "disconnectFromHost");
    bool connect = is_true(body, "connectToHost");
    // Must precede the walk over the settings, which looks up the tokens made here.
    if (json_value *keys = json_get(jxv, "secureKeys"))
        json_object_foreach(keys, load_secure_key_cb, nullptr);
    // The body is loaded into a fresh object, so settings from an earlier load do not linger in
    // it.
    auto *settings = new IniSettings();
    LoadTarget target{settings};
    json_object_foreach(jxv, load_config_property_cb, &target);
    if (target.left_out)
        TracePrintf(TRACE_ERROR, "load_config: the settings are full; [%d] settings left out.\n", target.left_out);

    App *app = gApp;
    OlvServerState *st = olv_server_state();
    // Sizes from the browser are held to what the engines can show; absent
    // ones read as the usual 25 x 80.
    app->rows = std::clamp(settings->GetIntDefault("lines", 25), 1, TE_MAX_ROWS - 1);
    // The clamp covers both ends: a "col" of 0 becomes 1, and one above TE_MAX_COLS becomes
    // TE_MAX_COLS. Rows stop one short of TE_MAX_ROWS.
    app->cols = std::clamp(settings->GetIntDefault("col", 80), 1, TE_MAX_COLS);
    // Done before the connection test, so that a body asking to disconnect and connect can bring
    // in new settings and start again with them.
    if (disconnect)
        app_disconnect(app, 0);
    if (app_is_connected(app)) {
        // Only what may change while connected takes effect now; the
        // session keeps the settings it connected with.
        send_screen_to_all(app);
        delete settings;
        settings = nullptr;
    } else {
        // The app owns its settings, so the old object is deleted before the new one takes its
        // place.
        delete app->settings;
        app->settings = settings;
        if (st->last_load_config)
            json_release(st->last_load_config);
        // Taken while `body` is still alive and after the secure keys have their tokens, both of
        // which the copy needs.
        st->last_load_config = without_secrets(body);
        // No host connection is opened while no browser is attached, even if the body asks for
        // one.
        if (connect && !st->clients.empty())
            app_connect(app, app->settings);
    }
    // If the app stayed connected, this is the file name from the settings it already had, not
    // from the body just read.
    std::string filename = app->settings ? app->settings->GetStdString("Filename") : "";
    if (!filename.empty())
        send_session_update(st->session_id, nullptr, filename.c_str());
    json_release(body);
    send_json_reply(request, nullptr, OLV_SUCCESS);
}

void get_config_values(evhtp_request_t *request)
{
    if (!require_json_post(request))
        return;
    json_value *body = parse_body(request);
    if (!body)
        return;
    if (body->type != JSON_ARRAY) {
        send_json_reply(request, nullptr, OLV_INVALID_REQUEST_DATA, "array of strings");
        json_release(body);
        return;
    }
    IniSettings *settings = gApp ? gApp->settings : nullptr;
    if (!settings) {
        send_json_reply(request, nullptr, OLV_NO_JXV_CONFIG);
        json_release(body);
        return;
    }
    json_value *out = json_new_object();
    // Items that are not strings are passed over, so the reply can have fewer entries than the
    // request.
    for (int32_t i = 0; i < json_array_count(body); i++) {
        json_value *item = json_array_get(body, i);
        if (!item || item->type != JSON_STRING)
            continue;
        const char *name = json_string_value(item);
        // A withheld setting still appears in the reply, with empty text in place of its value.
        std::string value = never_read_back(name) ? "" : settings->GetStdString(name);
        json_set_string(out, name, value.c_str());
    }
    json_release(body);
    send_json_reply(request, out, OLV_SUCCESS);
}

// How long the browsers have to take the goodbye before the child ends.
constexpr int kLeaveSeconds = 2;

void olv_clients_leave()
{
    OlvServerState *st = olv_server_state();
    st->stopping = true;
    // A copy is walked because closing a client may take it out of the shared list during the
    // loop.
    std::vector<OlvClient *> clients = st->clients;
    const char *down[] = {"0", nullptr};
    for (OlvClient *c : clients) {
        olv_send_message(c, OLV_MSG_CONNECTION_STATE, down, nullptr, 0);
        if (!c->raw)
            olv_ws_send_close(c, 1001);
        olv_client_close_after_write(c);
    }
    // The last client to go ends the loop; this is the bound.
    struct timeval tv = {kLeaveSeconds, 0};
    // With no clients left the null time-out ends the loop once the current events are done;
    // otherwise it runs on for at most kLeaveSeconds.
    event_base_loopexit(st->event_base, st->clients.empty() ? nullptr : &tv);
}

void get_stats(evhtp_request_t *request)
{
    if (!require_json_post(request))
        return;
    App *app = gApp;
    // Without an app or settings the reply is still complete, with empty title and host and
    // "Disconnected".
    IniSettings *settings = app ? app->settings : nullptr;
    json_value *out = json_new_object();
    json_set_string(out, "title", settings ? settings->GetStdString("title").c_str() : "");
    json_set_string(out, "host", settings ? settings->GetStdString("node").c_str() : "");
    json_set_string(out, "status", app && app_is_connected(app) ? "Connected" : "Disconnected");
    json_set_int(out, "windows", (int32_t)olv_server_state()->clients.size());
    send_json_reply(request, out, OLV_SUCCESS);
}

void load_capture(evhtp_request_t *request)
{
    if (!require_post(request, olv_session_route_media("/load_capture")))
        return;
    App *app = gApp;
    // In another mode, or without an engine, the body is ignored and the reply is still success.
    if (app && app->mode == APP_MODE_3270 && app->te3270) {
        size_t n = evbuffer_get_length(request->buffer_in);
        std::vector<uint8_t> bytes(n);
        evbuffer_remove(request->buffer_in, bytes.data(), n);
        BlockTE *te = app->te3270;
        te->endOfRecord = 1;
        // Raised for the feed and lowered by the same one after it, so a hold that was already in
        // place is kept.
        te->updateHold++;
        int out = 0;
        ReceiveFromHost(te, 1, bytes.data(), (int)n, &out);
        te->updateHold--;
        // Comes before the refresh so that the refresh covers the whole screen and not just what
        // the capture touched.
        MarkAllChanged(te);
        RefreshScreen(te);
        send_screen_to_all(app);
    }
    send_json_reply(request, nullptr, OLV_SUCCESS);
}

void switch_screens(evhtp_request_t *request)
{
    if (!require_json_post(request))
        return;
    App *app = gApp;
    OlvServerState *st = olv_server_state();
    if (app && app->rewrite_app) {
        // Flipped before shown_app is asked, since that reads the flag. Each browser then gets the
        // size ahead of the screen drawn in that size.
        st->rewrite_shown = !st->rewrite_shown;
        App *shown = shown_app();
        for (OlvClient *c : st->clients) {
            olv_send_screen_size(shown, c);
            olv_send_full_screen(shown, c);
            olv_send_cursor(c);
        }
    }
    send_json_reply(request, nullptr, OLV_SUCCESS);
}

void shutdown_session(evhtp_request_t *request)
{
    if (!require_json_post(request))
        return;
    OlvServerState *st = olv_server_state();
    st->stopping = true;
    // Set before the reply is sent, so that the goodbye is tied to the end of this very request.
    evhtp_request_set_hook(request, evhtp_hook_on_request_fini,
                           reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(shutdown_after_reply_cb)),
                           nullptr);
    json_value *out = json_new_object();
    json_set_string(out, "sessionId", st->session_id ? st->session_id : "");
    send_json_reply(request, out, OLV_SUCCESS);
}

static void connection_timeout_cb(evutil_socket_t, short, void *)
{
    OlvServerState *st = olv_server_state();
    TraceOlv("Child process [%d] Connection timeout exceeded, shutting down process.\n", (int)getpid());
    // The event is freed in its own callback and the pointer cleared, so that a later
    // olv_start_connection_timeout does not free it twice.
    if (st->connect_timeout_event) {
        event_free(st->connect_timeout_event);
        st->connect_timeout_event = nullptr;
    }
    olv_clients_leave();
}

void olv_start_connection_timeout(OlvServerState *st, int seconds)
{
    if (seconds == 0)
        return;
    if (st->connect_timeout_event)
        event_free(st->connect_timeout_event);
    // A timer that fires once; it belongs to the server state, which is how the callback and a
    // replacement find it.
    st->connect_timeout_event = evtimer_new(st->event_base, connection_timeout_cb, nullptr);
    struct timeval tv = {seconds, 0};
    evtimer_add(st->connect_timeout_event, &tv);
}

void olv_register_child_routes()
{
    // load_capture looks up the media type for its path by the same function that forward_request
    // uses, so the path text must agree in both places.
    olv_http_add_route("/load_config", OLV_ROUTE_CHILD, load_config);
    olv_http_add_route("/get_config_values", OLV_ROUTE_CHILD, get_config_values);
    olv_http_add_route("/get_stats", OLV_ROUTE_CHILD, get_stats);
    olv_http_add_route("/load_capture", OLV_ROUTE_CHILD, load_capture);
    olv_http_add_route("/switch_screens", OLV_ROUTE_CHILD, switch_screens);
    olv_http_add_route("/shutdown_session", OLV_ROUTE_CHILD, shutdown_session);
}
