// Loopback helpers shared by the network benchmarks: processes, a telnet host
// (inetutils telnetd under socat), a blocking HTTP client, the browser's raw
// channel and a minimal telnet client.
#pragma once
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Starts the servers a benchmark needs, talks to them over loopback sockets and stops them again.
// TelnetHost and Master each pick a port with free_port, launch their program with spawn and use
// connect_to to wait until it listens; their destructors end it through stop_group. RawBrowser and
// TelnetClient append what read_some receives to a string and parse from its front, so a message
// split across reads waits there for its rest. Helpers report failure by false, -1 or an empty
// string, so a caller checks each start or open before it goes on.
extern char **environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The p-th percentile (0-100) of the values, nearest rank.
inline double percentile(std::vector<double> v, double p)
{
    // Must come before the clamp below, which needs its upper bound to be at least 1.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Adding 0.5 before the cast rounds to the nearest rank: 200 values at p 99 give 198.5, so
    // rank 198 and index 197.
    size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size()) + 0.5);
    // A p of 0 gives rank 0; the clamp lifts it to 1 so that the index below stays inside the
    // vector.
    rank = std::clamp<size_t>(rank, 1, v.size());
    return v[rank - 1];
}

// Binds to port 0 so that the kernel picks an unused port, then reads the choice back with
// getsockname. The socket is closed before returning because the program started next has to bind
// that port itself.
inline int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Tries again every 20 ms until something accepts or timeout_ms has passed, so it also serves as
// the wait for a server that is still starting. The caller owns the returned descriptor; -1 means
// time-out.
inline int connect_to(int port, int timeout_ms = 5000)
{
    auto start = Clock::now();
    for (;;) {
        // A new socket for each attempt, as the state of one whose connect failed is not
        // specified. Close-on-exec keeps it out of the programs started by spawn.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            int on = 1;
            // Without this, Nagle's algorithm could hold back a small write such as a single key
            // and distort the latency figures.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        close(fd);
        if (ms_since(start) > timeout_ms)
            return -1;
        usleep(20000);
    }
}

// Starts argv in a process group of its own, its standard streams on
// /dev/null.
inline pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env = {})
{
    std::vector<std::string> all;
    for (char **e = environ; *e; e++)
        all.push_back(*e);
    all.insert(all.end(), env.begin(), env.end());
    // These hold pointers into the strings of argv and all, so the strings must be complete before
    // the pointers are taken and stay alive until posix_spawnp returns.
    std::vector<char *> a, e;
    for (const auto &s : argv)
        a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    for (const auto &s : all)
        e.push_back(const_cast<char *>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 means a new group whose id is the child's own pid, which is what lets stop_group
    // signal the whole family with a negative pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns an error number instead of setting errno; a failure
    // becomes pid -1, which stop_group ignores.
    if (posix_spawnp(&pid, a[0], &fa, &attr, a.data(), e.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Signals the whole group, then polls for the leader's exit for up to 600 x 50 ms = 30 s before it
// resorts to SIGKILL. Only the leader is reaped here, since the other members of the group are not
// children of this process.
inline void stop_group(pid_t pid, int sig = SIGKILL)
{
    // Needed because the pid is negated below: 0 would signal the caller's own group, and -1 would
    // turn into process 1.
    if (pid <= 0)
        return;
    kill(-pid, sig);
    // A master ends its children first: give it the time to.
    for (int i = 0; i < 600; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(50000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/olvbenchXXXXXX";
        path = mkdtemp(t) ? t : "/tmp";
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", path.c_str());
    }
};

// inetutils telnetd under socat on loopback, running `script` (a shell
// command) instead of a login.
struct TelnetHost {
    // Destroyed after the destructor's body has run, so the script stays in place until the host
    // has been stopped.
    TempDir dir;
    int port = 0;
    pid_t pid = -1;
    bool start(const std::string &script)
    {
        std::string path = dir.path + "/host.sh";
        // The temporary stream closes at the end of this statement, so the script is fully written
        // before anything can run it.
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        chmod(path.c_str(), 0755);
        port = free_port();
        // With fork, socat handles each connection in a child of its own, and nofork makes that
        // child become telnetd. So telnetd is a direct child of pid, which the session benchmark
        // relies on when it looks for the host's processes.
        pid = spawn({"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                     "EXEC:/usr/sbin/telnetd -h -E " + path + ",nofork"});
        // The probe is a real connection, so the host serves it as well; it is closed at once and
        // proves only that socat is listening.
        int fd = connect_to(port, 10000);
        if (fd < 0) {
            fprintf(stderr, "cannot start the telnet host (socat, inetutils-telnetd)\n");
            return false;
        }
        close(fd);
        return true;
    }
    ~TelnetHost() { stop_group(pid, SIGTERM); }
};

// Reads what arrives within timeout_ms (at least one byte unless it times out).
inline bool read_some(int fd, std::string &into, int timeout_ms)
{
    // Makes one poll and at most one recv. False covers a time-out, an error and a connection
    // closed by the peer alike, and leaves the buffer as it was.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
        return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
}

inline bool send_all(int fd, const std::string &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        // A send may take only part of the bytes, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// One POST on a connection of its own; the body of the answer, "" on failure.
inline std::string http_post(int port, const std::string &path, const std::string &body)
{
    int fd = connect_to(port);
    if (fd < 0)
        return "";
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    send_all(fd, req);
    std::string in;
    auto start = Clock::now();
    while (ms_since(start) < 30000) {
        size_t head = in.find("\r\n\r\n");
        if (head != std::string::npos) {
            size_t cl = in.find("Content-Length: ");
            // The position must lie before the blank line, or the same words inside the body would
            // be taken for the header. With the blank line at 120 and a length of 50, the answer
            // is complete at 120 + 4 + 50 = 174 bytes.
            if (cl != std::string::npos && cl < head) {
                size_t want = std::stoul(in.substr(cl + 16));
                if (in.size() >= head + 4 + want)
                    break;
            }
        }
        // Without a length, the end of the body shows only as a closed connection or a second of
        // silence.
        if (!read_some(fd, in, 1000) && in.find("\r\n\r\n") != std::string::npos &&
            in.find("Content-Length: ") == std::string::npos)
            break;
    }
    close(fd);
    size_t head = in.find("\r\n\r\n");
    // The status line is not looked at, so the body of an error answer is returned too; the
    // session benchmark prints it as the refusal.
    return head == std::string::npos ? "" : in.substr(head + 4);
}

// The value of "name":"..." or "name":N in a JSON text.
inline std::string json_field(const std::string &text, const std::string &name)
{
    // A plain text search, not a parser: it takes the first match at any depth and expects the
    // colon right after the name. From {"sessionId":"ab","port":7001} the name port gives 7001,
    // and an absent name gives an empty string.
    size_t at = text.find("\"" + name + "\":");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    if (at < text.size() && text[at] == '"') {
        size_t end = text.find('"', at + 1);
        return text.substr(at + 1, end - at - 1);
    }
    size_t end = text.find_first_of(",}", at);
    return text.substr(at, end - at);
}

// A browser on the raw channel ("teCtrlRaw"): messages as plain bytes.
struct RawBrowser {
    // Owned by this object and closed in its destructor, so an object with an open channel must
    // not be copied.
    int fd = -1;
    std::string in;
    struct Message {
        int type = 0;
        std::vector<std::string> args;
        std::string payload;
    };
    bool open(int port, const std::string &session)
    {
        fd = connect_to(port);
        if (fd < 0)
            return false;
        send_all(fd, "GET /get_te_channel?session=" + session +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                         "Sec-WebSocket-Protocol: teCtrlRaw\r\n\r\n");
        auto start = Clock::now();
        while (in.find("\r\n\r\n") == std::string::npos && ms_since(start) < 10000)
            read_some(fd, in, 200);
        size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos || in.rfind("HTTP/1.1 101", 0) != 0)
            return false;
        // Only the HTTP answer is removed: message bytes that came in the same read stay in the
        // buffer for take.
        in.erase(0, end + 4);
        return true;
    }
    ~RawBrowser()
    {
        if (fd >= 0)
            close(fd);
    }
    void send_message(int type, const std::string &payload = "")
    {
        // The layout is a version line, the type, an empty line, the payload's length and the
        // payload. Type 4003 with four bytes is "OLV 1.0", "4003", "", "4" and the payload, 20
        // bytes in all.
        send_all(fd, "OLV 1.0\n" + std::to_string(type) + "\n\n" + std::to_string(payload.size()) + "\n" + payload);
    }
    void key(uint32_t code)
    {
        std::string p(4, '\0');
        // Lowest byte first: the letter a (0x61) goes out as 61 00 00 00.
        for (int i = 0; i < 4; i++)
            p[static_cast<size_t>(i)] = static_cast<char>((code >> (8 * i)) & 0xFF);
        send_message(4003, p);
    }
    // Cuts one whole message from the front of the buffer. When it is incomplete, the result is
    // false and nothing is consumed, so the call can be repeated after more bytes arrive.
    bool take(Message *m)
    {
        if (in.compare(0, 8, "OLV 1.0\n") != 0)
            return false;
        size_t blank = in.find("\n\n", 8);
        if (blank == std::string::npos)
            return false;
        size_t len_end = in.find('\n', blank + 2);
        if (len_end == std::string::npos)
            return false;
        size_t len = std::stoul(in.substr(blank + 2, len_end - blank - 2));
        if (in.size() < len_end + 1 + len)
            return false;
        std::vector<std::string> lines;
        std::istringstream head(in.substr(8, blank - 8));
        for (std::string l; std::getline(head, l);)
            lines.push_back(l);
        // The first header line is the type; the lines after it, up to the empty one, become the
        // arguments.
        m->type = lines.empty() ? 0 : std::atoi(lines[0].c_str());
        m->args.assign(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
        m->payload = in.substr(len_end + 1, len);
        in.erase(0, len_end + 1 + len);
        return true;
    }
    // Waits for the next message; false on time-out.
    bool next(Message *m, int timeout_ms)
    {
        auto start = Clock::now();
        while (!take(m)) {
            // The limit covers the whole wait, not each read. With a timeout of 0 only messages
            // already in the buffer are returned and the socket is not read.
            int left = timeout_ms - static_cast<int>(ms_since(start));
            if (left <= 0 || !read_some(fd, in, left))
                return false;
        }
        return true;
    }
    // Whether a region message holds the character in one of its cells.
    static bool region_has(const Message &m, uint32_t ch)
    {
        if (m.type != 2)
            return false;
        for (size_t i = 0; i + 8 <= m.payload.size(); i += 8) {
            // A cell takes 8 bytes, with its character in bytes 4 and 5, low byte first.
            uint32_t u = static_cast<uint8_t>(m.payload[i + 4]) | static_cast<uint8_t>(m.payload[i + 5]) << 8;
            if (u == ch)
                return true;
        }
        return false;
    }
    static bool region_has_text(const Message &m, const std::string &text)
    {
        if (m.type != 2)
            return false;
        std::string chars;
        // Keeps only the low byte of each character, which is enough for ASCII text. The text must
        // lie in consecutive cells of this one message to be found.
        for (size_t i = 0; i + 8 <= m.payload.size(); i += 8)
            chars += static_cast<char>(m.payload[i + 4]);
        return chars.find(text) != std::string::npos;
    }
};

// A telnet client that refuses every option but the host's echo and
// suppress-go-ahead; data bytes go to `data`.
struct TelnetClient {
    int fd = -1;
    std::string data;
    // Received bytes not yet parsed; absorb moves the data out and leaves at most an unfinished
    // telnet command.
    std::string raw;
    bool open(int port)
    {
        fd = connect_to(port);
        return fd >= 0;
    }
    ~TelnetClient()
    {
        if (fd >= 0)
            close(fd);
    }
    // Takes what arrived: answers negotiation, keeps the data bytes.
    void absorb()
    {
        size_t i = 0;
        std::string reply;
        while (i < raw.size()) {
            uint8_t b = static_cast<uint8_t>(raw[i]);
            if (b != 0xFF) {
                data += raw[i++];
                continue;
            }
            // A command cut off by the end of the read stays in raw and is parsed again once the
            // rest has arrived.
            if (i + 1 >= raw.size())
                break;
            uint8_t cmd = static_cast<uint8_t>(raw[i + 1]);
            if (cmd >= 0xFB && cmd <= 0xFE) {
                if (i + 2 >= raw.size())
                    break;
                uint8_t opt = static_cast<uint8_t>(raw[i + 2]);
                bool ok = opt == 1 || opt == 3;
                // An offer (WILL) is answered with DO or DONT, a request (DO) with WILL or WONT:
                // FF FD 18 gets FF FC 18. WONT and DONT get no answer, which keeps the two sides
                // from replying to each other forever.
                if (cmd == 0xFB)
                    reply += std::string{'\xFF', ok ? '\xFD' : '\xFE', static_cast<char>(opt)};
                else if (cmd == 0xFD)
                    reply += std::string{'\xFF', opt == 3 ? '\xFB' : '\xFC', static_cast<char>(opt)};
                i += 3;
            } else if (cmd == 0xFA) {
                // Subnegotiation is skipped as a whole, up to its closing FF F0.
                size_t se = raw.find("\xFF\xF0", i + 2);
                if (se == std::string::npos)
                    break;
                i = se + 2;
            } else if (cmd == 0xFF) {
                // A doubled FF is the escape for one data byte of that value.
                data += '\xFF';
                i += 2;
            } else {
                i += 2;
            }
        }
        raw.erase(0, i);
        if (!reply.empty())
            send_all(fd, reply);
    }
    bool wait_for(const std::string &text, int timeout_ms)
    {
        auto start = Clock::now();
        for (;;) {
            // Parsing comes before reading, so text that has already arrived counts. A match stays
            // in data, so a caller who waits for the same text again clears data first.
            absorb();
            if (data.find(text) != std::string::npos)
                return true;
            int left = timeout_ms - static_cast<int>(ms_since(start));
            if (left <= 0 || !read_some(fd, raw, left))
                return false;
        }
    }
};

// The program under test as a master on a free port (`nofile`: started
// under that open file limit), with a data folder of its own; false when it
// did not start listening. OLV_BENCH_PROGRAM names another build to measure
// (an older one, for a before and after).
struct Master {
    TempDir data;
    int port = 0;
    pid_t pid = -1;
    bool start(std::string program, const std::string &root, const std::string &nofile = "")
    {
        if (const char *other = getenv("OLV_BENCH_PROGRAM"))
            program = other;
        port = free_port();
        std::vector<std::string> cmd = {program, "/p", std::to_string(port), "/root-dir", root};
        // The shell sets the limit and then execs the program, so pid is the master itself and not
        // a shell around it. The program arrives as $0 and the remaining arguments as $@.
        if (!nofile.empty())
            cmd = {"/bin/sh", "-c", "ulimit -n " + nofile + " && exec \"$0\" \"$@\"", program, "/p",
                   std::to_string(port), "/root-dir", root};
        pid = spawn(cmd, {"OLV_FILE_PATH=" + data.path});
        int probe = connect_to(port, 20000);
        if (probe < 0) {
            fprintf(stderr, "the master did not start\n");
            return false;
        }
        close(probe);
        return true;
    }
    // SIGINT: the master ends its sessions, then itself.
    ~Master() { stop_group(pid, SIGINT); }
};

} // namespace bench
