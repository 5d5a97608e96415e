// Keystroke latency: key message -> echoed cell in a region message, through
// the master's relay and straight to the child, against a direct telnet round
// trip to the same host (telnetd running `stty raw -echo; exec cat`), all in
// one run on loopback.
//
//   key_latency [keys]        (default 200)
#include "bench_net.h"

#ifndef OLVANE_PATH
#error "OLVANE_PATH names the program under test"
#endif

using namespace bench;

namespace {

const char kHostScript[] = "stty raw -echo\nprintf 'READY\\r\\n'\nexec cat";

// The printable character of the i-th key (never the one before it).
char key_char(int i)
{
    return static_cast<char>('a' + i % 26);
}

std::vector<double> direct_round_trips(int port, int keys)
{
    std::vector<double> out;
    TelnetClient t;
    if (!t.open(port) || !t.wait_for("READY", 15000)) {
        fprintf(stderr, "direct telnet: the host did not get ready\n");
        return out;
    }
    t.data.clear();
    for (int i = 0; i < keys; i++) {
        char c = key_char(i);
        auto start = Clock::now();
        send_all(t.fd, std::string(1, c));
        if (!t.wait_for(std::string(1, c), 5000)) {
            fprintf(stderr, "direct telnet: no echo for key %d\n", i);
            break;
        }
        out.push_back(ms_since(start));
        t.data.clear();
        usleep(2000);
    }
    return out;
}

// Creates a session (relayed or not), connects it to the host and measures
// key -> echoed cell.
std::vector<double> session_round_trips(int master_port, int host_port, bool relayed, int keys)
{
    std::vector<double> out;
    std::string reply = http_post(master_port, "/new_session",
                                  std::string(R"({"deviceId":"bench","proxyTEChannel":)") +
                                      (relayed ? "true" : "false") + "}");
    std::string id = json_field(reply, "sessionId");
    int port = std::atoi(json_field(reply, "port").c_str());
    if (id.empty() || port <= 0) {
        fprintf(stderr, "new_session failed: %s\n", reply.c_str());
        return out;
    }
    reply = http_post(master_port, "/load_config?session=" + id,
                      R"({"jxv":{"node":"127.0.0.1","port":)" + std::to_string(host_port) +
                          R"(,"commtype":7,"emulate":12,"lines":24,"col":80},"connectToHost":true})");
    RawBrowser b;
    if (!b.open(port, id)) {
        fprintf(stderr, "channel upgrade failed\n");
        return out;
    }
    b.send_message(4000);
    RawBrowser::Message m;
    bool ready = false;
    auto start = Clock::now();
    while (!ready && ms_since(start) < 15000 && b.next(&m, 1000))
        ready = RawBrowser::region_has_text(m, "READY");
    if (!ready) {
        fprintf(stderr, "the session's screen never showed the host\n");
        return out;
    }
    // Let the first paint and its tick pass.
    while (b.next(&m, 300)) {
    }
    for (int i = 0; i < keys; i++) {
        char c = key_char(i);
        // A fresh line now and then, so the echo always lands on a blank cell.
        if (i % 60 == 0 && i) {
            b.key('\r');
            b.key('\n');
            while (b.next(&m, 200)) {
            }
        }
        auto t0 = Clock::now();
        b.key(static_cast<uint8_t>(c));
        bool seen = false;
        while (!seen && b.next(&m, 5000))
            seen = RawBrowser::region_has(m, static_cast<uint8_t>(c));
        if (!seen) {
            fprintf(stderr, "no echo for key %d\n", i);
            break;
        }
        out.push_back(ms_since(t0));
        usleep(2000);
        while (b.next(&m, 0)) {
        }
    }
    http_post(master_port, "/shutdown_session?session=" + id, "{}");
    return out;
}

void print_row(const char *name, const std::vector<double> &v)
{
    printf("%-34s %5zu keys  p50 %7.3f ms  p90 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", name, v.size(),
           percentile(v, 50), percentile(v, 90), percentile(v, 99), percentile(v, 100));
}

} // namespace

int main(int argc, char **argv)
{
    int keys = argc > 1 ? std::atoi(argv[1]) : 200;
    signal(SIGPIPE, SIG_IGN);
    TelnetHost host;
    if (!host.start(kHostScript))
        return 1;
    Master master;
    if (!master.start(OLVANE_PATH, OLV_SOURCE_DIR))
        return 1;
    int port = master.port;

    std::vector<double> direct = direct_round_trips(host.port, keys);
    std::vector<double> relayed = session_round_trips(port, host.port, true, keys);
    std::vector<double> child = session_round_trips(port, host.port, false, keys);

    printf("key -> echo on loopback, host `stty raw -echo; exec cat` under telnetd\n");
    print_row("peer: direct telnet round trip", direct);
    print_row("ours: relayed through the master", relayed);
    print_row("ours: straight to the child", child);
    for (auto [name, v] : {std::pair<const char *, const std::vector<double> *>{"relayed", &relayed},
                           {"child", &child}}) {
        printf("server-added (%s): p50 %+.3f ms  p90 %+.3f ms  p99 %+.3f ms\n", name,
               percentile(*v, 50) - percentile(direct, 50), percentile(*v, 90) - percentile(direct, 90),
               percentile(*v, 99) - percentile(direct, 99));
    }
    bool complete = direct.size() == static_cast<size_t>(keys) && relayed.size() == static_cast<size_t>(keys) &&
                    child.size() == static_cast<size_t>(keys);
    return complete ? 0 : 1;
}
