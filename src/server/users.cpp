/*
 * Loads the users and their group privileges from a JSON file, logs users in and checks protected
 * requests against those logins. load_users_file fills the user list in the server state; login
 * compares a password's digest with it, creates a random login id and sends it as the "aid"
 * cookie. check_authorization later finds the login by that cookie and tests the privileges copied
 * into it at login. Both lists own their records until olv_users_free, except that a new login
 * from the same device replaces the older one.
 */
#include "server/users.h"

#include "base/json.h"
#include "base/trace.h"
#include "server/digest.h"
#include "server/directories.h"
#include "server/http.h"
#include "server/olv_config.h"
#include "server/server_state.h"
#include "server/session_manager.h"

#include <evhtp/evhtp.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

namespace {

// Counts accepted users only, so a skipped entry uses up no id. Freeing the users does not reset
// it.
uint32_t g_next_user_id = 0;

// Equal texts, compared in constant time for texts of the same length.
bool same_secret(const char *a, const char *b)
{
    // Texts of different length answer at once; CRYPTO_memcmp therefore gets the same n for both
    // and reads past neither.
    size_t n = strlen(a);
    return n == strlen(b) && CRYPTO_memcmp(a, b, n) == 0;
}

// Also takes a record that login could not complete, where either text may be null. The login id
// is wiped before it is freed, since whoever holds it is logged in.
void free_auth_session(OlvAuthSession *s)
{
    free(s->device_id);
    if (s->auth_id) {
        OPENSSL_cleanse(s->auth_id, strlen(s->auth_id));
        free(s->auth_id);
    }
    delete s;
}

// One element of "users"; false only when memory ran out.
bool load_user(json_value *root, json_value *groups, json_value *item)
{
    const char *fn = "load_users_file";
    json_value *name_value = json_get(item, "name");
    const char *name = name_value && name_value->type == JSON_STRING ? json_string_value(name_value) : "";
    // A bad entry is traced and skipped with true, so one mistake does not keep the users after it
    // from loading.
    if (!*name) {
        TracePrintf(TRACE_ERROR, "%s: Empty or missing username in user object\n", fn);
        return true;
    }
    if (strlen(name) > OLV_USER_NAME_MAX) {
        TracePrintf(TRACE_ERROR, "%s: Invalid username [%s], username must not exceed [%d] characters\n", fn, name,
                    static_cast<int>(OLV_USER_NAME_MAX));
        return true;
    }
    json_value *hash_value = json_get(item, "passwordHash");
    const char *hash = hash_value && hash_value->type == JSON_STRING ? json_string_value(hash_value) : "";
    // A digest of 64 characters is expected; just the length is checked, not the characters. It is
    // later compared byte for byte, so the case of its letters matters.
    if (strlen(hash) != 64) {
        TracePrintf(TRACE_ERROR, "%s: Invalid passwordHash for user [%s]\n", fn, name);
        return true;
    }
    uint32_t low = 0, high = 0;
    json_value *member_of = json_get(item, "groups");
    int32_t n = json_array_count(member_of);
    for (int32_t i = 0; i < n; i++) {
        json_value *g = json_array_get(member_of, i);
        if (!_olv_config_check_type("group array member", g, JSON_STRING))
            continue;
        json_value *group = json_get(groups, json_string_value(g));
        if (!group) {
            TraceOlv("%s: User [%s] cannot be a member of non-existent group [%s]\n", fn, name,
                     json_string_value(g));
            continue;
        }
        // Privileges add up over the groups: masks 0x1 and 0x2 give 0x3. The 64-bit mask is split
        // in two halves, so 0x100000002 puts 2 in low and 1 in high. A user whose groups are all
        // unknown still loads, but with both halves 0, and check_authorization then refuses every
        // login of theirs.
        uint64_t mask = _olv_config_get_mask(root, "privledges", json_get(group, "privledges"));
        low |= static_cast<uint32_t>(mask);
        high |= static_cast<uint32_t>(mask >> 32);
    }
    auto *user = new (std::nothrow) OlvUser{};
    if (!user) {
        TracePrintf(TRACE_ERROR, "%s: Error [%s]\n", fn, strerror(ENOMEM));
        return false;
    }
    // Neither copy checks a size; they rely on the tests above, which hold the name to 64
    // characters and the hash to exactly 64.
    strcpy(user->name, name);
    strcpy(user->password_hash, hash);
    user->id = g_next_user_id++;
    user->privileges_low = low;
    user->privileges_high = high;
    olv_server_state()->users.push_back(user);
    TraceOlv("%s: Loaded user [%s], id [%u], privileges [%08x%08x]\n", fn, name, user->id, high, low);
    return true;
}

// The "aid" cookie of a Cookie header, blanks and tabs dropped; false when
// there is none or it is longer than any login id.
bool find_aid_cookie(const char *header, std::string *out)
{
    // Walks the header one name=value pair at a time. From "x=1; aid = ab c" it skips x, trims the
    // second name to "aid" and returns "abc". The first "aid" decides, even if its value is too
    // long and a later one would fit.
    const char *p = header;
    while (p && *p) {
        while (*p == ' ' || *p == '\t' || *p == ';')
            p++;
        const char *eq = p;
        while (*eq && *eq != '=' && *eq != ';')
            eq++;
        const char *end = eq;
        while (end > p && (end[-1] == ' ' || end[-1] == '\t'))
            end--;
        // The length test keeps names such as "xaid" or "aid2" out, and the test for '=' skips a
        // bare "aid" without a value. Case counts.
        bool named = end - p == 3 && strncmp(p, "aid", 3) == 0 && *eq == '=';
        const char *stop = strchr(eq, ';');
        if (!stop)
            stop = eq + strlen(eq);
        if (named) {
            out->clear();
            for (const char *v = eq + 1; v < stop; v++)
                if (*v != ' ' && *v != '\t')
                    *out += *v;
            // A longer value is not cut down to a prefix that might match.
            return out->size() <= OLV_AUTH_ID_MAX;
        }
        p = stop;
    }
    return false;
}

// The returned record belongs to the list and is freed when the same device logs in again.
OlvAuthSession *find_auth_session(const std::string &id)
{
    for (OlvAuthSession *s : olv_server_state()->auth_sessions)
        if (same_secret(s->auth_id, id.c_str()))
            return s;
    return nullptr;
}

// Takes ownership of fresh and keeps one login per device id. A second login from a device ends
// the first one, even for another user, and the old cookie stops working. The new record is added
// after the loop, so it cannot match itself.
void replace_auth_session(OlvAuthSession *fresh)
{
    auto &list = olv_server_state()->auth_sessions;
    for (auto it = list.begin(); it != list.end();) {
        if (strcmp((*it)->device_id, fresh->device_id) == 0) {
            free_auth_session(*it);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    list.push_back(fresh);
}

} // namespace

bool load_users_file()
{
    OlvServerState *st = olv_server_state();
    // True here means there was nothing to load, not that users exist.
    if (g_olv_is_child || !st->login_required)
        return true;
    const char *fn = "load_users_file";
    json_value *name = json_get(st->config_root, "userData");
    if (!name || name->type != JSON_STRING || !get_directory(OLV_DIR_CONFIG)) {
        TraceOlv("%s: No users file; every protected request is refused.\n", fn);
        return false;
    }
    char *path = olv_get_path(OLV_DIR_CONFIG, "%s", json_string_value(name));
    if (!path)
        return false;
    json_value *root = json_parse_file(path);
    if (!root) {
        TracePrintf(TRACE_ERROR, "%s: Error loading [%s] (%s)\n", fn, path, json_last_error());
        free(path);
        return false;
    }
    bool ok = false;
    json_value *users = json_get(root, "users");
    json_value *groups = json_get(root, "groups");
    if (!users)
        TracePrintf(TRACE_ERROR, "%s: Required member [%s] not found in %s\n", fn, "users", path);
    else if (!groups)
        TracePrintf(TRACE_ERROR, "%s: Required member [%s] not found in %s\n", fn, "groups", path);
    else if (_olv_config_check_type("users", users, JSON_ARRAY) &&
             _olv_config_check_type("groups", groups, JSON_OBJECT)) {
        // Stops at the first user that runs out of memory. Those loaded before stay in the list
        // although the result is false.
        ok = true;
        int32_t n = json_array_count(users);
        for (int32_t i = 0; i < n && ok; i++)
            ok = load_user(root, groups, json_array_get(users, i));
    }
    // Released only after the last user, because load_user reads names and groups straight from
    // this tree and copies what it keeps.
    json_release(root);
    free(path);
    return ok;
}

// Wipes the password hashes and login ids before their memory goes back. Clearing both lists makes
// a second call harmless.
void olv_users_free()
{
    OlvServerState *st = olv_server_state();
    for (OlvUser *u : st->users) {
        OPENSSL_cleanse(u->password_hash, sizeof u->password_hash);
        delete u;
    }
    st->users.clear();
    for (OlvAuthSession *s : st->auth_sessions)
        free_auth_session(s);
    st->auth_sessions.clear();
}

bool check_authorization(evhtp_request_t *request, uint32_t low, uint32_t high)
{
    if (!olv_server_state()->login_required)
        return true;
    std::string id;
    const char *cookie = evhtp_header_find(request->headers_in, "Cookie");
    if (cookie && find_aid_cookie(cookie, &id) && !id.empty()) {
        OlvAuthSession *s = find_auth_session(id);
        // One shared bit is enough: asking for 0x3 passes a login that holds just 0x2. Asking for
        // 0 in both halves is refused whenever logins are required. The bits come from the login
        // record, not from the user.
        if (s && ((low & s->privileges_low) | (high & s->privileges_high)) != 0)
            return true;
    }
    // The refusal takes the form the client asked for, JSON or a page. The caller must simply
    // return, as a second reply would go to an answered request.
    if (get_request_media_type(request) == OLV_MEDIA_JSON)
        send_json_reply(request, nullptr, OLV_UNAUTHORIZED);
    else
        send_error_page(request, OLV_UNAUTHORIZED);
    return false;
}

// Checks the device id first, then the password, and builds the login record last. An unknown user
// and a wrong password get the same answer, so the reply does not show which names exist.
void login(evhtp_request_t *request)
{
    if (!require_json_post(request))
        return;
    json_value *body = read_json_body(request);
    if (!body) {
        send_json_reply(request, nullptr, OLV_JSON_PARSE_ERROR, json_last_error());
        return;
    }
    json_value *device = json_get(body, "deviceId");
    if (!device || device->type != JSON_STRING || !*json_string_value(device)) {
        send_json_reply(request, nullptr, OLV_SYSTEM_ERROR, "device identifier required");
        json_release(body);
        return;
    }
    // The record is kept until the master ends: as short as a session's.
    if (strlen(json_string_value(device)) > OLV_MAX_DEVICE_ID) {
        std::string why = "device identifier longer than " + std::to_string(OLV_MAX_DEVICE_ID) + " bytes";
        send_json_reply(request, nullptr, OLV_SYSTEM_ERROR, why.c_str());
        json_release(body);
        return;
    }
    json_value *pw = json_get(body, "password");
    json_value *un = json_get(body, "username");
    const char *username = un && un->type == JSON_STRING ? json_string_value(un) : "";
    // Room for the 64 digits and the NUL. A missing password, or one that is not a string, is
    // hashed as empty text.
    char hash[65];
    bool hashed = compute_digest_from_strings(hash, sizeof hash, pw && pw->type == JSON_STRING
                                                                       ? json_string_value(pw)
                                                                       : "");
    const OlvUser *user = nullptr;
    // If a name is loaded twice, the first entry wins and the second can never log in.
    for (const OlvUser *u : olv_server_state()->users)
        if (strcmp(u->name, username) == 0) {
            user = u;
            break;
        }
    bool match = hashed && user && same_secret(user->password_hash, hash);
    OPENSSL_cleanse(hash, sizeof hash);
    if (!match) {
        send_json_reply(request, nullptr, OLV_LOGIN_FAILED, "invalid username or password");
        json_release(body);
        return;
    }
    auto *s = new (std::nothrow) OlvAuthSession{};
    json_value *content = json_new_object();
    if (s) {
        s->device_id = strdup(json_string_value(device));
        s->auth_id = compute_digest_from_buf("sha256");
    }
    // The device id has been copied by now, and username, which points into the body, is not used
    // again.
    json_release(body);
    if (!s || !s->device_id || !s->auth_id || !content) {
        if (s)
            free_auth_session(s);
        json_release(content);
        send_json_reply(request, nullptr, OLV_SYSTEM_ERROR, "Error creating response");
        return;
    }
    s->login_time = static_cast<int64_t>(time(nullptr));
    s->user_id = user->id;
    s->privileges_low = user->privileges_low;
    s->privileges_high = user->privileges_high;
    // The list owns the record from here on. It can still be read below, as nothing removes it
    // before the reply.
    replace_auth_session(s);
    json_set_string(content, "authId", s->auth_id);
    // A session cookie: the login lives as long as the browser keeps it.
    std::string cookie = std::string("aid=") + s->auth_id + "; Path=/; HttpOnly; SameSite=Lax";
    if (olv_server_state()->ssl_enabled)
        cookie += "; Secure";
    // Must be added before the reply is sent. The last argument makes libevhtp copy the value,
    // since the cookie string is local to this function.
    evhtp_headers_add_header(request->headers_out, evhtp_header_new("Set-Cookie", cookie.c_str(), 0, 1));
    TraceOlv("%s: User [%s] logged in.\n", "login", user->name);
    send_json_reply(request, content, OLV_SUCCESS);
}
