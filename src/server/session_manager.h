// The master's session manager: one child process per terminal session.
#pragma once
#include <sys/types.h>

#include <cstddef>

typedef struct evhtp_request evhtp_request_t;
struct event;

struct ChildSession {
    pid_t process_id = -1;
    int watch_fd = -1;             // readable when the child has ended
    struct event *exit_event = nullptr;
    struct event *kill_timer = nullptr; // grace period after a shutdown request
    int kill_stage = 0;            // 0 none, 1 SIGTERM sent
    int port = 0;                  // the child's HTTP port, 0 until it registers
    bool proxy = false;            // "proxyTEChannel" of /new_session
    char *device_id = nullptr;
    char *session_id = nullptr;    // 40 lower-case hex digits
    char *config_name = nullptr;
    evhtp_request_t *pending = nullptr; // /new_session held until the child registers
};

void new_session(evhtp_request_t *request);
void update_session(evhtp_request_t *request);
void list_sessions(evhtp_request_t *request);
ChildSession *find_session(const char *session_id);
bool use_proxy_channel(const ChildSession *cs);
bool olv_archive_file(const char *path);

// Tells every child to shut down, with a grace period after which a child
// that is still running is sent SIGTERM, then SIGKILL.
void olv_shutdown_children();
// Seconds between the shutdown request and SIGTERM (and again to SIGKILL).
constexpr int OLV_CHILD_GRACE_SECONDS = 10;
// Longest device id a session takes.
constexpr size_t OLV_MAX_DEVICE_ID = 256;

// Installs the master's session routes and the web-file handler (master) or
// the child's session endpoints (child).
void olv_register_server_routes(bool is_child);
