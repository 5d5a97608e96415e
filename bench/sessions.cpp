// Session scale: N sessions created (/new_session) and attached (browser
// channel through the master), each connected to a telnet host; per-child
// RSS and PSS, the master's RSS and descriptors, /new_session p50/p99. The
// peer: the same N connections made straight to the telnet host (telnetd
// under socat), with the host side's per-connection RSS/PSS and connect time.
//
//   sessions [N] [--no-host] [--no-attach] [--nofile LIMIT]     (default 100)
// --nofile starts the master under that open file limit (soft and hard).
#include "bench_net.h"

#ifndef OLVANE_PATH
#error "OLVANE_PATH names the program under test"
#endif

using namespace bench;

namespace {

// Measures what a session costs in memory, descriptors and creation time. main starts a telnet
// host and a master, notes the master's idle figures, then creates, configures and attaches the
// sessions one by one. Once the browsers have been given time to show their screen, it reads the
// memory of the master's children from /proc, opens as many direct telnet connections and measures
// the host's processes in the same way. The browsers and clients stay open until the end, because
// closing them early would take away the processes being measured. The READY line of this script
// is the text both sides wait for.
const char kHostScript[] = "stty -echo\nprintf 'READY\\r\\n'\nexec cat";

// kB of a field ("VmRSS:", "Pss:") in a /proc file of the process.
long proc_kb(pid_t pid, const char *file, const char *field)
{
    // The result is -1 when the file cannot be read or lacks the field, for instance because the
    // process has ended.
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    // The field includes its colon, so "Pss:" does not match a longer name such as "Pss_Anon:".
    size_t n = strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n);
    return -1;
}

// Counts the entries of the process's fd folder without "." and ".."; -1 when it cannot be opened.
long open_fds(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    long n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n;
}

// Every process whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    while (dirent *e = d ? readdir(d) : nullptr) {
        // Names that are not numbers turn into 0 and are skipped, which leaves the process
        // folders.
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        // The program's name stands in parentheses and may itself hold spaces or parentheses, so
        // the search runs from the end. "812 (a) b) S 640" leaves "S 640", that is the state and
        // the parent. A process that ended meanwhile gives an empty line and is skipped.
        size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close_paren + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent)
            out.push_back(pid);
    }
    if (d)
        closedir(d);
    return out;
}

struct Memory {
    // In MB. Each list leaves out processes whose figure could not be read, so the two may differ
    // in length and equal positions need not mean the same process.
    std::vector<double> rss, pss;
};

Memory memory_of(const std::vector<pid_t> &pids)
{
    Memory m;
    for (pid_t p : pids) {
        long rss = proc_kb(p, "status", "VmRSS:");
        // PSS divides each shared page among the processes that map it, so the values can be added
        // up across processes, which RSS does not allow.
        long pss = proc_kb(p, "smaps_rollup", "Pss:");
        if (rss >= 0)
            m.rss.push_back(static_cast<double>(rss) / 1024.0);
        if (pss >= 0)
            m.pss.push_back(static_cast<double>(pss) / 1024.0);
    }
    return m;
}

double mean(const std::vector<double> &v)
{
    double s = 0;
    for (double x : v)
        s += x;
    return v.empty() ? 0 : s / static_cast<double>(v.size());
}

void print_memory(const char *name, const Memory &m)
{
    printf("%-40s %4zu processes  RSS mean %6.2f MB p50 %6.2f  PSS mean %6.2f MB p50 %6.2f\n", name, m.rss.size(),
           mean(m.rss), percentile(m.rss, 50), mean(m.pss), percentile(m.pss, 50));
}

} // namespace

int main(int argc, char **argv)
{
    int n = 100;
    bool with_host = true, attach = true;
    std::string nofile;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--no-host"))
            with_host = false;
        else if (!strcmp(argv[i], "--no-attach"))
            attach = false;
        else if (!strcmp(argv[i], "--nofile") && i + 1 < argc)
            nofile = argv[++i];
        else
            n = std::atoi(argv[i]);
    }
    signal(SIGPIPE, SIG_IGN);
    TelnetHost host;
    if (!host.start(kHostScript))
        return 1;
    // Declared after the host and so destroyed before it: the master ends its sessions while the
    // host is still there.
    Master m;
    if (!m.start(OLVANE_PATH, OLV_SOURCE_DIR, nofile))
        return 1;
    int port = m.port;
    pid_t master = m.pid;
    // The baseline, taken before the first session; the descriptors per session are worked out
    // from the difference.
    long master_fds_idle = open_fds(master);
    long master_rss_idle = proc_kb(master, "status", "VmRSS:");

    std::vector<double> create_ms;
    std::vector<std::string> ids;
    std::vector<RawBrowser *> browsers;
    std::string refusal;
    for (int i = 0; i < n; i++) {
        auto t0 = Clock::now();
        std::string reply = http_post(port, "/new_session", R"({"deviceId":"bench","proxyTEChannel":true})");
        // Covers the connection, the request and the answer, but not the configuration and
        // attaching that follow.
        double ms = ms_since(t0);
        std::string id = json_field(reply, "sessionId");
        // The first refusal ends the loop; its text is printed later, its time is not counted, and
        // the measurements go on with the sessions created so far.
        if (id.empty()) {
            refusal = reply;
            break;
        }
        create_ms.push_back(ms);
        ids.push_back(id);
        std::string jxv = with_host ? R"({"jxv":{"node":"127.0.0.1","port":)" + std::to_string(host.port) +
                                          R"(,"commtype":7,"emulate":12,"lines":24,"col":80},"connectToHost":true})"
                                    : R"({"jxv":{"emulate":12,"lines":24,"col":80},"connectToHost":false})";
        http_post(port, "/load_config?session=" + id, jxv);
        if (!attach)
            continue;
        auto *b = new RawBrowser;
        // Uses the master's port, not one from the reply, since the session was created with its
        // channel relayed.
        if (!b->open(port, id)) {
            fprintf(stderr, "attach %d failed\n", i);
            delete b;
            break;
        }
        b->send_message(4000);
        browsers.push_back(b);
    }
    // Every browser has its screen before anything is measured.
    int attached = 0;
    for (RawBrowser *b : browsers) {
        RawBrowser::Message m;
        bool got = false;
        auto start = Clock::now();
        // Without a host, a region message of any content counts as the screen. The wait ends
        // after 15 s, or earlier when a whole second brings no message.
        while (!got && ms_since(start) < 15000 && b->next(&m, 1000))
            got = m.type == 2 && (!with_host || RawBrowser::region_has_text(m, "READY"));
        attached += got ? 1 : 0;
    }
    // Gives the processes half a second to settle before their memory is read.
    usleep(500000);
    Memory ours = memory_of(children_of(master));
    long master_rss = proc_kb(master, "status", "VmRSS:");
    long master_fds = open_fds(master);

    // The peer: the same number of telnet connections straight to the host.
    std::vector<double> peer_ms;
    std::vector<TelnetClient *> direct;
    // Goes by the sessions actually created, not by the number asked for, so that both sides carry
    // the same load.
    for (size_t i = 0; i < ids.size(); i++) {
        auto *t = new TelnetClient;
        auto t0 = Clock::now();
        if (!t->open(host.port) || !t->wait_for("READY", 15000)) {
            delete t;
            break;
        }
        // Runs from before the connect until READY has been received, so it includes the start of
        // telnetd and its shell.
        peer_ms.push_back(ms_since(t0));
        direct.push_back(t);
    }
    usleep(500000);
    // telnetd and the shell it runs, per connection (socat's forks exec it).
    std::vector<pid_t> host_side = children_of(host.pid);
    // A separate copy, because the loop below walks host_side while it appends the children of
    // each entry here.
    std::vector<pid_t> with_shell = host_side;
    for (pid_t p : host_side)
        for (pid_t c : children_of(p))
            with_shell.push_back(c);
    Memory peer = memory_of(with_shell);

    printf("%d sessions asked, %zu created, %d attached%s%s\n", n, ids.size(), attached,
           with_host ? ", each connected to the telnet host" : "",
           nofile.empty() ? "" : (", master under ulimit -n " + nofile).c_str());
    if (!refusal.empty())
        printf("refused: %s\n", refusal.c_str());
    printf("ours: /new_session p50 %.2f ms  p99 %.2f ms\n", percentile(create_ms, 50), percentile(create_ms, 99));
    print_memory("ours: per child", ours);
    // The share per session is the growth over idle: 320 descriptors against 20 idle for 100
    // sessions gives 3.00.
    printf("ours: master RSS %.2f MB (idle %.2f), descriptors %ld (idle %ld, %.2f a session)\n",
           static_cast<double>(master_rss) / 1024.0, static_cast<double>(master_rss_idle) / 1024.0, master_fds,
           master_fds_idle,
           ids.empty() ? 0.0 : static_cast<double>(master_fds - master_fds_idle) / static_cast<double>(ids.size()));
    printf("peer: %zu direct telnet connections, connect -> first line p50 %.2f ms  p99 %.2f ms\n", direct.size(),
           percentile(peer_ms, 50), percentile(peer_ms, 99));
    print_memory("peer: telnetd + shell of every connection", peer);
    // The host serves the sessions' connections and the direct ones alike.
    double conns = static_cast<double>(direct.size() + (with_host ? ids.size() : 0));
    // Mean times count restores the total PSS, which is then divided by the connections: 400
    // processes for 200 connections print as 2.0 each.
    if (conns > 0)
        printf("peer: %.1f host processes a connection; PSS a connection %.2f MB\n",
               static_cast<double>(with_shell.size()) / conns,
               mean(peer.pss) * static_cast<double>(peer.pss.size()) / conns);

    for (TelnetClient *t : direct)
        delete t;
    for (RawBrowser *b : browsers)
        delete b;
    // Sent while the master still runs; its destructor stops it only after main returns.
    for (const std::string &id : ids)
        http_post(port, "/shutdown_session?session=" + id, "{}");
    // Success depends only on the number of sessions created, not on how many were attached.
    return ids.size() == static_cast<size_t>(n) ? 0 : 1;
}
