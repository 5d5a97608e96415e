/*
 * Loads olv_config.json from the data directory and applies its members to the server state, the
 * proxy policy, the feature bits and the trace settings. olv_config_load walks the root object
 * through _olv_config_apply_key; a child then walks teSession the same way, so those values
 * override the root's. Lists of names become bit masks through the root's "maps" object. Where a
 * key is applied, a value of the wrong type is traced and the old setting stands. The parsed tree
 * stays in the server state until a later load replaces it.
 */
#include "server/olv_config.h"

#include "base/escape.h"
#include "base/json.h"
#include "base/trace.h"
#include "server/directories.h"
#include "server/server_main.h"
#include "server/server_state.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Hex texts are read as the original's 32-bit strtol read them: out-of-range
// values saturate at the 32-bit limits, and the result is sign-extended.
int64_t hex32(const char *text)
{
    errno = 0;
    long long v = strtoll(text, nullptr, 16);
    // "FFFFFFFF" is 4294967295 and becomes 7FFFFFFF, not -1. The top bit is reached only by a
    // negative text: "-80000000" gives the bits 80000000.
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    return (int64_t)(int32_t)v;
}

void reapply_trace()
{
    // A child's log path is made from its process id, the master's from 0. The text is owned here
    // and freed once set.
    char *path = get_log_file_path(g_olv_is_child ? (int)getpid() : 0);
    TraceSetLogPath(path);
    free(path);
    TraceSetRoute(TraceGetRoute());
    TraceSetMask(TraceGetMask());
}

// A mask from a list of names; a missing map leaves the old value and says
// so, rather than quietly turning everything off.
bool names_mask(json_value *root, const char *key, json_value *names, uint32_t *out)
{
    bool found = false;
    // found tells a missing map from a mask that is really 0: an empty list with its map present
    // is applied and clears every bit.
    uint64_t m = _olv_config_get_mask(root, key, names, &found);
    if (!found) {
        TracePrintf(TRACE_ERROR, "_olv_config_apply_key: [%s] left unchanged for want of its map.\n", key);
        return false;
    }
    *out = (uint32_t)m;
    return true;
}

// Adapter for json_object_foreach. The root travels along because masks need its maps, even while
// the members of teSession are walked.
int apply_member(const char *key, json_value *value, void *root)
{
    _olv_config_apply_key(key, value, static_cast<json_value *>(root));
    return 0;
}

} // namespace

// A null value is reported as undefined and fails, so callers may pass the result of a lookup
// directly.
bool _olv_config_check_type(const char *name, const json_value *value, int32_t type)
{
    if (value && value->type == type)
        return true;
    TraceOlv("Error [%s] should be of type [%s] instead of type [%s].\n", name, json_type_name(type),
             json_type_name(value ? value->type : JSON_UNDEFINED));
    return false;
}

// Combines the bits of each listed name from maps[key]: with a map of "a" to "1" and "b" to "4",
// the list ["a", "b"] gives 5. found becomes true only once the map exists and is an object.
uint64_t _olv_config_get_mask(const json_value *root, const char *key, const json_value *names, bool *found)
{
    if (found)
        *found = false;
    json_value *maps = json_get(root, "maps");
    if (!maps) {
        TraceOlv("%s: Missing maps object in configuration\n", "_olv_config_get_mask");
        return 0;
    }
    if (!_olv_config_check_type("maps", maps, JSON_OBJECT))
        return 0;
    json_value *map = json_get(maps, key);
    if (!map) {
        TraceOlv("%s: Missing map for key [%s]\n", "_olv_config_get_mask", key);
        return 0;
    }
    if (!_olv_config_check_type("map", map, JSON_OBJECT))
        return 0;
    if (found)
        *found = true;
    uint64_t mask = 0;
    int32_t n = json_array_count(names);
    for (int32_t i = 0; i < n; i++) {
        json_value *item = json_array_get(names, i);
        // An entry that is not a string gets a substitute text and does not end the loop, so the
        // remaining names still count.
        const char *name = (item && item->type == JSON_STRING) ? json_string_value(item) : "";
        json_value *hex = json_get(map, name);
        const char *text = (hex && hex->type == JSON_STRING) ? json_string_value(hex) : "";
        // A negative value is sign-extended and sets the upper 32 bits as well; names_mask keeps
        // only the lower 32.
        mask |= (uint64_t)hex32(text);
    }
    return mask;
}

void _olv_config_apply_key(const char *key, json_value *value, json_value *root)
{
    OlvServerState *st = olv_server_state();
    auto is = [key](const char *name) { return strcasecmp(key, name) == 0; };
    // Passed over without a warning: olv_config_load reads teSession and loginRequired itself, and
    // maps is consulted by _olv_config_get_mask.
    if (is("teSession") || is("maps") || is("loginRequired") || is("userData"))
        return;
    if (is("port")) {
        if (!_olv_config_check_type(key, value, JSON_STRING))
            return;
        const char *text = json_string_value(value);
        char *end = nullptr;
        errno = 0;
        long port = strtol(text, &end, 10);
        // The whole text must be a number from 1 to 65535: "8080" passes, while "8080x" and
        // "70000" are refused. This comes before any store, so a bad value leaves both port and
        // port_text as they were.
        if (errno != 0 || end == text || *end != 0 || port < 1 || port > 65535) {
            TraceOlv("Error [%s] holds no port number [%s].\n", key, text);
            return;
        }
        st->port = (int32_t)port;
        free(st->port_text);
        st->port_text = strdup(text);
    } else if (is("cert") || is("pkey")) {
        if (!_olv_config_check_type(key, value, JSON_STRING))
            return;
        // A reference to the chosen field, so the same two lines free and replace either name.
        char *&slot = is("cert") ? st->cert_name : st->key_name;
        free(slot);
        slot = strdup(json_string_value(value));
    } else if (is(MACRO_PASSWORD_KEY_SETTING)) {
        // The key that unscrambles stored macro passwords is a deployment
        // setting; without it the default key stands.
        if (_olv_config_check_type(key, value, JSON_STRING) && !MacroPasswordSetKey(json_string_value(value)))
            TraceOlv("Error [%s] should hold 16 hexadecimal digits.\n", key);
    } else if (is("sslEnabled")) {
        if (_olv_config_check_type(key, value, JSON_BOOL))
            st->ssl_enabled = json_bool_value(value);
    } else if (is("proxyTESessions")) {
        if (!_olv_config_check_type(key, value, JSON_STRING))
            return;
        const char *text = json_string_value(value);
        if (!strcasecmp(text, "never"))
            g_olv_proxy_policy = 1;
        else if (!strcasecmp(text, "client"))
            g_olv_proxy_policy = 0;
        else if (!strcasecmp(text, "always"))
            g_olv_proxy_policy = 2;
        else
            TraceOlv("Warning: Unsupported value [%s] for proxyTESessions\n", text);
    } else if (is("featureList")) {
        if (_olv_config_check_type(key, value, JSON_ARRAY))
            names_mask(root, "featureList", value, &g_olv_features);
    } else if (is("debugMask")) {
        if (!_olv_config_check_type(key, value, JSON_STRING))
            return;
        uint32_t m;
        if (parse_debug_mask(json_string_value(value), &m)) {
            TraceSetMask(m);
            reapply_trace();
        }
    } else if (is("debug") || is("debugRoute")) {
        if (!_olv_config_check_type(key, value, JSON_ARRAY))
            return;
        bool route = is("debugRoute");
        uint32_t m;
        // m is set only on success, so a missing map must return before it is used.
        if (!names_mask(root, route ? "debugRoute" : "debug", value, &m))
            return;
        if (route)
            TraceSetRoute(m);
        else
            TraceSetMask(m);
        reapply_trace();
    } else {
        TraceOlv("Warning: Unsupported key name [%s] found in olv_config.json.\n", key);
    }
}

void olv_config_load()
{
    char *path = olv_get_path(OLV_DIR_DATA, "olv_config.json");
    if (!path)
        return;
    // Comments are allowed for this one parse; the setting is put back right after it, before any
    // return, so that later parses do not inherit it.
    json_allow_comments(JSON_ALLOW_COMMENTS);
    json_value *root = json_parse_file(path);
    json_allow_comments(0);
    free(path);
    if (!root) {
        TraceOlv("Error loading olv_config.json (%s)\n", json_last_error());
        return;
    }
    if (!_olv_config_check_type("root object", root, JSON_OBJECT)) {
        // An unusable root is released here, and the tree of an earlier load stays in place.
        json_release(root);
        return;
    }
    TraceOlv("Loaded olv_config.json\n");
    json_object_foreach(root, apply_member, root);
    if (g_olv_is_child) {
        json_value *te = json_get(root, "teSession");
        // The root goes along, not teSession, because the maps are looked up there. A "debug" list
        // in both places ends with the one from teSession.
        if (te && _olv_config_check_type("teSession", te, JSON_OBJECT))
            json_object_foreach(te, apply_member, root);
    }
    OlvServerState *st = olv_server_state();
    json_value *login = json_get(root, "loginRequired");
    // Read from the root alone; a missing member or a value that is not a boolean counts as false.
    st->login_required = login && login->type == JSON_BOOL && json_bool_value(login);
    // The old tree is given up only after the new one has loaded, and the server state then holds
    // the reference to the new root.
    if (st->config_root)
        json_release(st->config_root);
    st->config_root = root;
}
