// Server part of the session object, and the process-wide server values.
#pragma once
#include <cstdint>
#include <vector>

struct event_base;
struct event;
struct evhtp;
struct evhtp_ssl_cfg;
struct ssl_ctx_st;
struct json_value;
struct OlvClient;
struct ChildSession;
struct VelOlvService;

// One loaded user of the users file.
struct OlvUser {
    char name[65];           // up to 64 characters
    char password_hash[65];  // 64 hex digits
    uint32_t id;
    uint32_t privileges_low;
    uint32_t privileges_high;
};

// One device that logged in; lives until the master ends.
struct OlvAuthSession {
    char *device_id;   // owned
    char *auth_id;     // owned, 64 lower-case hex digits
    int64_t login_time; // seconds since 1970
    uint32_t user_id;
    uint32_t privileges_low;
    uint32_t privileges_high;
};

struct OlvServerState {
    struct event_base *event_base = nullptr;
    struct evhtp *web_server = nullptr;
    struct event *connect_timeout_event = nullptr;
    char *port_text = nullptr;
    int32_t port = 8080;
    char *session_id = nullptr;
    char *cert_name = nullptr;
    char *key_name = nullptr;
    char *title = nullptr;
    int max_client_socket = -1;
    int32_t pending_rows = -1;
    int32_t pending_cols = -1;
    bool stopping = false;
    bool ssl_enabled = false;
    bool client_auth = false;
    bool prompt_blocking = false;
    bool ssh_resize_held = false;
    bool rewrite_shown = false;
    bool login_required = false;
    json_value *config_root = nullptr;
    json_value *last_load_config = nullptr;
    std::vector<OlvUser *> users;
    std::vector<OlvAuthSession *> auth_sessions;
    std::vector<ChildSession *> children;
    std::vector<OlvClient *> clients;
    ssl_ctx_st *server_ssl_ctx = nullptr;
    ssl_ctx_st *client_ssl_ctx = nullptr;
    evhtp_ssl_cfg *ssl_config = nullptr;
    VelOlvService *service = nullptr;
};

enum OlvFeature : uint32_t {
    OLV_FEATURE_RAW_CHANNEL = 1,
    OLV_FEATURE_WEB_CHANNEL = 2,
};

// The one server state of this process. It lives inside the main session
// object once that exists; until then (and in tests) a process-wide
// instance serves.
OlvServerState *olv_server_state();
void olv_set_server_state(OlvServerState *state);

extern bool g_olv_is_child;        // started with /a
extern bool g_olv_log_per_pid;     // /debugLogPID
extern int g_olv_child_delay;      // /debugchild seconds, passed on to children
extern uint32_t g_olv_features;    // OlvFeature bits, initially 3
extern int g_olv_proxy_policy;     // 0 client, 1 never, 2 always
