/*
 * Takes the process from its command line to its exit status, either as the master or as a child
 * serving one session. The arguments are walked twice: parse_early_options settles directories,
 * tracing and the child role, then server_main reads port, certificate and session options. Both
 * walks must consume the same number of words for an option they share. run_server builds the
 * event loop and listener on the shared server state, blocks in the loop until olv_break_loop ends
 * it, and then releases what it built.
 */
#include "server/server_main.h"

#include "base/platform/paths.h"
#include "base/platform/process.h"
#include "base/trace.h"
#include "server/digest.h"
#include "server/directories.h"
#include "server/server_state.h"
#include "server/olv_config.h"
#include "server/server_stop.h"
#include "server/service.h"
#include "server/users.h"

#include <event2/event.h>
#include <event2/thread.h>
#include <evhtp/evhtp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

bool g_olv_is_child = false;
bool g_olv_log_per_pid = false;
int g_olv_child_delay = 0;
uint32_t g_olv_features = OLV_FEATURE_RAW_CHANNEL | OLV_FEATURE_WEB_CHANNEL;
int g_olv_proxy_policy = 0;

namespace {

OlvServerState g_default_state;
OlvServerState *g_state = &g_default_state;

// Trace settings of the command line, applied at the end of the first pass.
uint32_t g_early_mask = TRACE_OLV | TRACE_ERROR;
uint32_t g_early_route = TRACE_ROUTE_FILE;
std::string g_log_name;

// A leading slash counts too, so an absolute path looks like an option. The directory options
// therefore take their next word without this test; optional values are taken only when it returns
// false.
bool is_option(const char *arg) { return arg[0] == '-' || arg[0] == '/'; }

char *dup(const char *s) { return s ? strdup(s) : nullptr; }

// The slot owns its text: the old copy is freed and a new one stored, or null to clear it. The
// value must not point into the slot's own text, which is gone before the copy is made.
void replace(char *&slot, const char *value)
{
    free(slot);
    slot = dup(value);
}

// A whole decimal number in [lo, hi]; anything else is refused.
bool parse_number(const char *text, long lo, long hi, long *out)
{
    // Without this test an empty text would pass as 0, because strtol leaves end on the
    // terminator.
    if (!text || !*text)
        return false;
    // strtol sets errno on overflow but does not clear it on success, so a leftover value would
    // refuse a good number.
    errno = 0;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    // With a range of 1 to 65535, "80x" fails because end stops at the x, and "70000" fails on the
    // upper bound. *out is untouched on failure.
    if (errno != 0 || *end != 0 || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

} // namespace

OlvServerState *olv_server_state() { return g_state; }
// Null puts the built-in instance back, so olv_server_state() does not return null. Nothing is
// carried over: values stored in the previous state stay there.
void olv_set_server_state(OlvServerState *state) { g_state = state ? state : &g_default_state; }

void print_console(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    // Stdout is fully buffered when it is a pipe or a file, so the flush makes the message appear
    // at once.
    fflush(stdout);
}

// Ends the process with status 1, also when help was asked for with /h. Callers depend on it not
// returning and go on without an error path.
void print_usage(const char *program_path)
{
    const char *name = program_path ? program_path : "olvane";
    if (const char *slash = strrchr(name, '/'))
        name = slash + 1;
    printf("usage: %s\nOptions:\n", name);
    static const char *const lines[] = {
        "    /h                  : Display this help message.",
        "    /p <int>            : Bind port (defaults: 8080)",
        "    /c <string>         : Name of PEM certificate containing public key (without extension).",
        "    /k <string>         : Name of PEM private key file (without extension).",
        "    /C                  : Enable client authentication.",
        "    /exec-dir           : Path to locate executable files.",
        "    /root-dir           : Path to locate web files.",
        "    /config-dir         : Path to locate configuration files.",
        "    /log-dir            : Path to root directory for storing log files.",
        "    /debugchild <int>   : Child will sleep for the specified number of seconds on startup",
        "    /debugmask <string> : Hex value for debug mask, or one or more comma-separated options:",
        "                          all, none, comm, 3270, 5250, ibm, macro, dialog, mouse, ssh,",
        "                          script, print, capture, keyboard, error, olv",
        "    /debugroute <string>: Hex value for debug route, followed by optional filename of log file",
        "                          0x01 = dbmon, 0x04=file, 0x08=debugger",
        "    /debugLogPID        : Enable creating a log file per process, with the PID in the filename.",
        "    /InstallService     : Setup proxy server to run as a Windows Service.",
        "    /UninstallService   : Uninstall proxy server Windows Service Components.",
    };
    for (const char *l : lines)
        printf("%s\n", l);
    fflush(stdout);
    exit(1);
}

// The caller frees the result. A pid of 0 gives the plain name; 1234 gives "olv.log.1234" when no
// name was set by /debugroute.
char *get_log_file_path(int pid)
{
    const char *name = g_log_name.empty() ? "olv.log" : g_log_name.c_str();
    if (pid != 0)
        return olv_get_path(OLV_DIR_DATA, "%s.%d", name, pid);
    return olv_get_path(OLV_DIR_DATA, "%s", name);
}

// Case does not matter. An unknown name yields 0, just like "none", so a misspelt word adds no
// bits and raises no error.
uint32_t debug_mask_from_name(const char *name)
{
    static const struct {
        const char *name;
        uint32_t mask;
    } table[] = {
        {"all", 0x7FFFFFFF}, {"none", 0},        {"comm", 0x3},         {"com", 0x3},      {"olv", 0x20000000},
        {"3270", 0x188000},  {"5250", 0x188000}, {"ibm", 0x188000},     {"macro", 0x200000}, {"dialog", 0x4},
        {"mouse", 0x400},    {"ssh", 0x4000},    {"script", 0x10000000}, {"print", 0x2000}, {"capture", 0x1000},
        {"keyboard", 0x300}, {"kbd", 0x300},     {"fail", 0x40},        {"error", 0x40},   {"failure", 0x40},
    };
    std::string lower;
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold.
    for (const char *p = name; p && *p; p++)
        lower += (char)tolower((unsigned char)*p);
    for (const auto &row : table)
        if (lower == row.name)
            return row.mask;
    return 0;
}

// Text starting with 0x is one hexadecimal number; anything else is a list of names whose masks
// are combined, so "comm,ssh" gives 0x3 | 0x4000 = 0x4003. Only the hexadecimal form can fail.
bool parse_debug_mask(const char *text, uint32_t *mask)
{
    if (strncmp(text, "0x", 2) == 0 || strncmp(text, "0X", 2) == 0) {
        errno = 0;
        char *end = nullptr;
        unsigned long long v = strtoull(text + 2, &end, 16);
        // The end == text + 2 test refuses a bare "0x". The value is parsed in 64 bits so that
        // 0x100000000 is refused rather than cut down to 0.
        if (errno != 0 || end == text + 2 || *end != 0 || v > 0xFFFFFFFFull)
            return false;
        *mask = (uint32_t)v;
        return true;
    }
    uint32_t m = 0;
    std::string name;
    for (const char *p = text;; p++) {
        // The terminator is handled like a comma, so the last name goes through the same branch
        // before the loop ends. An empty text gives a mask of 0.
        if (*p == ',' || *p == 0) {
            m |= debug_mask_from_name(name.c_str());
            name.clear();
            if (*p == 0)
                break;
        } else if (!isspace((unsigned char)*p)) {
            name += *p;
        }
    }
    *mask = m;
    return true;
}

// First pass over the arguments. Words and options it does not know are passed over without
// complaint, since server_main is the pass that refuses them.
void parse_early_options(int argc, char **argv)
{
    init_directories();
    const char *prog = argc > 0 ? argv[0] : "olvane";
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!is_option(arg))
            continue;
        const char *name = arg + 1;
        int slot = -1;
        if (!strcmp(name, "config-dir"))
            slot = OLV_DIR_CONFIG;
        else if (!strcmp(name, "root-dir") || !strcmp(name, "root"))
            slot = OLV_DIR_WEB_ROOT;
        else if (!strcmp(name, "log-dir"))
            slot = OLV_DIR_LOG;
        else if (!strcmp(name, "exec-dir"))
            slot = OLV_DIR_EXEC;
        if (slot >= 0) {
            if (i + 1 >= argc)
                print_usage(prog);
            set_directory(slot, argv[++i], true);
        } else if (!strcmp(name, "debugchild")) {
            // The wait is 10 seconds unless a number from 1 to 500 follows. Any other non-option
            // word is still consumed but leaves the 10 in place.
            long secs = 10;
            if (i + 1 < argc && !is_option(argv[i + 1])) {
                long v;
                if (parse_number(argv[++i], 1, 500, &v))
                    secs = v;
            }
            // All arguments are searched for /a because it may stand after /debugchild, when
            // g_olv_is_child is not yet set. Only a child sleeps; a master just keeps the number.
            for (int j = 1; j < argc; j++)
                if (!strcmp(argv[j], "-a") || !strcmp(argv[j], "/a"))
                    sleep((unsigned)secs);
            g_olv_child_delay = (int)secs;
        } else if (!strcmp(name, "debugmask")) {
            std::string joined;
            // A list split by the shell is glued together again without separators: "comm," and
            // "ssh" become "comm,ssh". The comma has to be in one of the words, as "comm" and
            // "ssh" would become one unknown name.
            while (i + 1 < argc && !is_option(argv[i + 1]))
                joined += argv[++i];
            uint32_t m;
            if (!parse_debug_mask(joined.c_str(), &m)) {
                printf("Illegal option [%s].\n", joined.c_str());
                print_usage(prog);
            }
            g_early_mask = m;
        } else if (!strcmp(name, "debugroute")) {
            if (i + 1 >= argc)
                print_usage(prog);
            const char *v = argv[++i];
            errno = 0;
            char *end = nullptr;
            // Base 16 accepts the value with or without its prefix, so "4" and "0x04" are the same
            // route.
            unsigned long long r = strtoull(v, &end, 16);
            if (errno != 0 || end == v || *end != 0 || r > 0xFFFFFFFFull) {
                printf("Illegal option [%s].\n", v);
                print_usage(prog);
            }
            g_early_route = (uint32_t)r;
            if (i + 1 < argc && !is_option(argv[i + 1]))
                g_log_name = argv[++i];
        } else if (!strcmp(name, "debugLogPID")) {
            g_olv_log_per_pid = true;
        } else if (!strcmp(name, "a")) {
            // Only the role is needed at this point, to choose the log file name below. The
            // session id is stepped over here and stored by server_main.
            g_olv_is_child = true;
            if (i + 1 < argc)
                i++;
        } else if (!strcmp(name, "genpasswdhash")) {
            // Room for 64 hexadecimal digits and the terminator. This option prints the digest
            // without a newline and ends the process, so the options after it are not read.
            char hash[65];
            const char *pw = i + 1 < argc ? argv[i + 1] : "";
            if (!compute_digest_from_strings(hash, sizeof hash, pw)) {
                fprintf(stderr, "genpasswdhash: no password salt is configured (set OLV_PASSWORD_SALT).\n");
                exit(1);
            }
            printf("%s", hash);
            fflush(stdout);
            exit(0);
        }
    }
    // Applied after the loop, so the order of the trace options does not matter. A child gets its
    // pid in the file name, which keeps its log apart from the master's.
    char *path = get_log_file_path(g_olv_is_child ? (int)getpid() : 0);
    TraceSetLogPath(path);
    free(path);
    TraceSetRoute(g_early_route);
    TraceSetMask(g_early_mask);
}

#include "server/child_endpoints.h"
#include "server/forward.h"
#include "server/http.h"
#include "server/olv_client.h"
#include "server/session_manager.h"

namespace {

// Copies only when the target is missing, so a file edited by the administrator survives the next
// start.
void copy_default_file(const char *support_name, const char *target_name)
{
    char *from = olv_get_path(OLV_DIR_WEB_ROOT, "support/%s", support_name);
    char *to = olv_get_path(OLV_DIR_DATA, "%s", target_name);
    if (from && to && !PlatformFileExists(to))
        PlatformCopyFileIfMissing(from, to);
    free(from);
    free(to);
}

// The slots are nulled as well as freed, because replace() frees whatever a slot holds when
// server_main runs again on the same state.
void free_state_texts(OlvServerState *st)
{
    for (char **p : {&st->session_id, &st->cert_name, &st->key_name, &st->port_text, &st->title}) {
        free(*p);
        *p = nullptr;
    }
}

// Port a listener was bound to, or -1.
int bound_port(evhtp_t *htp)
{
    if (!htp->server)
        return -1;
    // The socket itself is asked, because a child binds to port 0 and only the kernel knows which
    // port it chose.
    evutil_socket_t fd = evconnlistener_get_fd(htp->server);
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(fd, (struct sockaddr *)&ss, &len) != 0)
        return -1;
    if (ss.ss_family == AF_INET)
        return ntohs(((struct sockaddr_in *)&ss)->sin_port);
    if (ss.ss_family == AF_INET6)
        return ntohs(((struct sockaddr_in6 *)&ss)->sin6_port);
    return -1;
}

struct event *g_idle_ping = nullptr;

void start_child_timers(OlvServerState *st)
{
    // The check keeps a second call from adding another timer. With no descriptor and EV_PERSIST,
    // the event fires every ten seconds until run_server frees it.
    if (!g_idle_ping) {
        g_idle_ping = event_new(st->event_base, -1, EV_PERSIST, olv_idle_ping_cb, nullptr);
        struct timeval ten = {10, 0};
        event_add(g_idle_ping, &ten);
    }
    // Waits 300 seconds unless OLV_CONNECTION_TIMEOUT holds a whole number from 0 to 31536000, one
    // year; a malformed or larger value falls back to 300.
    long secs = 300;
    if (const char *env = getenv("OLV_CONNECTION_TIMEOUT")) {
        if (!parse_number(env, 0, 86400 * 365, &secs))
            secs = 300;
    }
    olv_start_connection_timeout(st, (int)secs);
}

} // namespace

const char *olv_log_file_name() { return g_log_name.empty() ? nullptr : g_log_name.c_str(); }

// The loop ends once the running callback returns, without handling other events already due. Does
// nothing before run_server creates the base or after it has freed it.
void olv_break_loop()
{
    OlvServerState *st = olv_server_state();
    if (st->event_base)
        event_base_loopbreak(st->event_base);
}

// Second pass, stricter than the first: a stray word or unknown option prints the usage text and
// ends the process. Options that take no value, or an optional one, must be handled above the
// check for a following word.
int server_main(int argc, char **argv)
{
    OlvServerState *st = olv_server_state();
    const char *prog = argc > 0 ? argv[0] : "olvane";
    st->port = 8080;
    replace(st->port_text, "8080");
    replace(st->title, nullptr);

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!is_option(arg)) {
            printf("Illegal option [%s].\n", arg);
            print_usage(prog);
        }
        int service_status = 0;
        // Installing or removing the service ends the run here, before any file is loaded or port
        // opened.
        if (handle_service_option(arg, &service_status))
            return service_status;
        const char *name = arg + 1;
        if (!strcmp(name, "h"))
            print_usage(prog);
        if (!strcmp(name, "C")) {
            st->client_auth = true;
            continue;
        }
        if (!strcmp(name, "debugLogPID"))
            continue;
        if (!strcmp(name, "features")) {
            // The list replaces the initial bits instead of adding to them: naming only
            // OLV_FEATURE_WEB_CHANNEL leaves 2, and an empty list leaves 0. Unknown names are
            // traced but set no bit.
            g_olv_features = 0;
            TraceOlv("Features enabled [");
            while (i + 1 < argc && !is_option(argv[i + 1])) {
                const char *f = argv[++i];
                TraceOlv(" %s ", f);
                if (!strcmp(f, "OLV_FEATURE_RAW_CHANNEL"))
                    g_olv_features |= OLV_FEATURE_RAW_CHANNEL;
                else if (!strcmp(f, "OLV_FEATURE_WEB_CHANNEL"))
                    g_olv_features |= OLV_FEATURE_WEB_CHANNEL;
            }
            TraceOlv("]\n");
            continue;
        }
        // Already applied by parse_early_options; its words are only skipped, with the same loop,
        // so that they are not refused as stray words.
        if (!strcmp(name, "debugmask")) {
            while (i + 1 < argc && !is_option(argv[i + 1]))
                i++;
            continue;
        }
        if (!strcmp(name, "debugchild")) {
            if (i + 1 < argc && !is_option(argv[i + 1]))
                i++;
            continue;
        }
        // Everything below needs a value, so an option standing last ends in the usage text.
        if (i + 1 >= argc)
            print_usage(prog);
        const char *value = argv[i + 1];
        if (!strcmp(name, "p")) {
            long port;
            if (!parse_number(value, 1, 65535, &port)) {
                printf("Illegal option [%s].\n", value);
                print_usage(prog);
            }
            st->port = (int32_t)port;
            replace(st->port_text, value);
            i++;
        } else if (!strcmp(name, "c")) {
            replace(st->cert_name, value);
            // Naming a certificate is what turns TLS on; a key name alone does not.
            st->ssl_enabled = true;
            i++;
        } else if (!strcmp(name, "k")) {
            replace(st->key_name, value);
            i++;
        } else if (!strcmp(name, "a")) {
            // "-" : the master passed the id in the environment, where other
            // users cannot read it.
            const char *env = getenv("OLV_SESSION_ID");
            replace(st->session_id, !strcmp(value, "-") && env ? env : value);
            // Removed only after replace() has copied it, since env points into the environment.
            // Programs started from this process then do not inherit the id.
            unsetenv("OLV_SESSION_ID");
            g_olv_is_child = true;
            // A child stops writing to the log file unless /debugLogPID was given; the other route
            // bits stay as they are.
            if (!g_olv_log_per_pid)
                TraceSetRoute(TraceGetRoute() & ~TRACE_ROUTE_FILE);
            i++;
        } else if (!strcmp(name, "root") || !strcmp(name, "root-dir") || !strcmp(name, "config-dir") ||
                   !strcmp(name, "log-dir") || !strcmp(name, "exec-dir")) {
            i++;
        } else if (!strcmp(name, "debugroute")) {
            i++;
            if (i + 1 < argc && !is_option(argv[i + 1]))
                i++;
        } else {
            printf("Illegal option [%s].\n", arg);
            print_usage(prog);
        }
    }

    // The directory has to exist before cacerts.pem can be copied into it. Both copies come before
    // olv_config_load, so a first start can read the default configuration.
    if (char *certs = olv_get_path(OLV_DIR_DATA, "certs")) {
        ensure_directory(certs);
        free(certs);
        copy_default_file("cacerts.pem", "certs/cacerts.pem");
        copy_default_file("olv_config.json", "olv_config.json");
    }
    olv_config_load();
    load_users_file();

    int status = run_server();
    olv_users_free();
    free_directories();
    return status;
}

int run_server()
{
    OlvServerState *st = olv_server_state();
    // Must come before event_base_new: libevent gives locks only to bases created after threading
    // is enabled.
    evthread_use_pthreads();
    st->event_base = event_base_new();
    if (!st->event_base) {
        TracePrintf(TRACE_ERROR, "run_server: cannot create the event loop.\n");
        return 1;
    }
    if (!g_olv_is_child) {
        // Each session holds descriptors in the master: use all the system allows.
        long soft = 0, hard = 0;
        bool raised = PlatformRaiseOpenFileLimit(&soft, &hard);
        TraceOlv("Open file limit: soft %ld, hard %ld; the soft limit %s.\n", soft, hard,
                 !raised ? "could not be raised" : soft == hard ? "is the hard limit" : "raised to the hard limit");
    }
    st->web_server = evhtp_new(st->event_base, nullptr);
    st->connect_timeout_event = nullptr;
    // From here on a failure sets status instead of returning, so every path reaches the clean-up
    // at the end.
    int status = 0;
    olv_install_stop_handlers(st->event_base, g_olv_is_child);

    if (!st->web_server) {
        TracePrintf(TRACE_ERROR, "run_server: cannot create the HTTP server.\n");
        status = 1;
    } else if (st->ssl_enabled) {
        if (olv_http_setup_tls(st) != 0)
            status = 1;
    } else if (st->client_auth) {
        // A client certificate can only be requested in a TLS handshake. Without a server
        // certificate the flag is cleared, the error traced, and start-up goes on over plain HTTP.
        st->client_auth = false;
        TracePrintf(TRACE_ERROR, "ERROR: SSL not enabled because no server certificate is loaded "
                                 "(--clientAuthEnable ignored).\n");
    }

    if (status == 0) {
        // Port 0 lets the kernel pick a free port, so many children can run beside the master's
        // fixed one.
        int want = g_olv_is_child ? 0 : st->port;
        if (evhtp_bind_socket(st->web_server, "ipv4:0.0.0.0", (uint16_t)want, 1024) != 0) {
            TracePrintf(TRACE_ERROR, "run_server: cannot listen on port %d: %s\n", want, strerror(errno));
            fprintf(stderr, "Cannot listen on port %d: %s\n", want, strerror(errno));
            status = 1;
        }
    }
    if (status == 0) {
        int port = bound_port(st->web_server);
        if (!g_olv_is_child) {
            char host[256] = "";
            gethostname(host, 254);
            // gethostname may leave a name that was cut short without a terminator.
            host[254] = 0;
            TraceOlv("[%d] - Halvorin TE Brintova Server startup, listening on [%s:%d] for connections (SSL %s).\n",
                     (int)getpid(), host, port, st->ssl_enabled ? "Enabled" : "Not Enabled");
        } else {
            print_console("Child process [%d] starting HTTP service, listening on port [%d].\n", (int)getpid(),
                          port);
            // Reports the port the kernel chose under this child's session id. It can only be sent
            // after the bind, when bound_port has a real number to give.
            send_session_update(st->session_id, &port, nullptr);
        }
        olv_register_server_routes(g_olv_is_child);
        if (olv_http_install_routes(st->web_server, g_olv_is_child) != 0)
            status = 1;
        if (g_olv_is_child)
            start_child_timers(st);
    }
    // Blocks here for the life of the server, until the loop is broken or has no events left.
    if (status == 0)
        event_base_dispatch(st->event_base);

    // Signal and timer events belong to the base and must be freed before it, which is why
    // event_base_free comes near the end. This part also runs after a failed start, hence the null
    // checks.
    olv_remove_stop_handlers();
    olv_forward_shutdown();
    if (g_idle_ping) {
        event_free(g_idle_ping);
        g_idle_ping = nullptr;
    }
    if (st->web_server) {
        evhtp_unbind_socket(st->web_server);
        evhtp_free(st->web_server);
        st->web_server = nullptr;
    }
    if (st->connect_timeout_event) {
        event_free(st->connect_timeout_event);
        st->connect_timeout_event = nullptr;
    }
    free_state_texts(st);
    event_base_free(st->event_base);
    // Makes a later olv_break_loop a no-op instead of a use of freed memory.
    st->event_base = nullptr;
    return status;
}
