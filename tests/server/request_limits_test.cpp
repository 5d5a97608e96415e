// A hostile browser against the real program on loopback: bodies past their
// bound, the child's routes with the wrong method, media type or protocol
// version, and relayed channels whose child refuses a frame, is killed or
// shuts down.
#include "server/http.h"
#include "server/loop_server.h"
#include "support/http_client.h"
#include "support/subprocess.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace olvtest;

namespace {

// Resident memory in kB as the kernel reports it, or -1 when the process is gone or has no such
// line. The offset 6 skips "VmRSS:" and strtol skips the blanks after it.
long rss_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The processes whose parent is pid.
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        // atoi gives 0 for entries such as "self" or "meminfo", so only process directories pass.
        pid_t p = static_cast<pid_t>(atoi(e->d_name));
        if (p <= 0)
            continue;
        // A process may end between the listing and this open. The stream then yields no lines and
        // the entry is passed over.
        std::ifstream in(std::string("/proc/") + e->d_name + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("PPid:", 0) == 0 && atoi(line.c_str() + 5) == pid)
                out.push_back(p);
    }
    closedir(d);
    return out;
}

// In "HTTP/1.1 413 ..." the code starts at offset 9, and atoi stops at the blank after it. An
// empty or foreign reply gives 0, which matches no expected status.
int status_of(const std::string &reply)
{
    return reply.rfind("HTTP/1.", 0) == 0 && reply.size() > 12 ? atoi(reply.c_str() + 9) : 0;
}

// Also empty when the head never ended, so callers check the status as well.
std::string body_of(const std::string &reply)
{
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

// Sends the head, then up to `body` bytes of filler (chunked when asked)
// while watching for the reply; stops sending as soon as one has come.
struct Refusal {
    std::string reply;
    // Counts filler only, without the head or the chunk size lines.
    size_t sent = 0;
};
Refusal send_until_answered(int port, const std::string &head, size_t body, bool chunked)
{
    Refusal r;
    TestSocket s(port);
    s.send(head);
    const std::string piece(64 * 1024, 'x');
    char size_line[32];
    // 64 KiB is 10000 in hex, so every chunk is "10000", a line end, 65536 bytes and a line end.
    // No closing zero chunk is ever sent, so the server cannot be answering a finished body.
    snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    const std::string chunk = std::string(size_line) + piece + "\r\n";
    // The reply is due once the head is in: a short wait before any body.
    std::string got = s.recv_until("\r\n\r\n", 300);
    while (got.find("\r\n\r\n") == std::string::npos && r.sent < body) {
        // Each piece is followed by a wait of at most 20 ms for the reply, so little is sent after
        // the server has answered.
        s.send(chunked ? chunk : piece);
        r.sent += piece.size();
        got += s.recv_until("\r\n\r\n", 20);
    }
    // The search may have stopped at the end of the head, so the rest of the reply is collected
    // here.
    r.reply = got + s.recv_all(5000);
    return r;
}

// The real program, running as a process of its own with a fresh data directory and a free port.
// Both members are declared before the constructor body runs, which needs them for the command
// line.
struct Master {
    TempDir data;
    int port = FreePort();
    pid_t pid = -1;
    // Sessions the destructor still has to end. A test that ends its session itself clears this
    // list.
    std::vector<std::string> ids;

    Master()
    {
        pid = Spawn({OLVANE_PATH, "/p", std::to_string(port)}, {"OLV_FILE_PATH=" + data.path});
        WaitForPort(port, 20);
    }
    ~Master()
    {
        // Sessions go first, while the master can still answer. It is then asked to stop with
        // SIGINT, and the whole group is killed only if it does not exit in time.
        for (const auto &id : ids)
            HttpPost(port, "/shutdown_session?session=" + id, "{}");
        kill(pid, SIGINT);
        if (WaitExit(pid, 30) < 0)
            KillGroup(pid);
    }
    // A session; the port its reply names (the child's own unless relayed)
    // goes to port_out.
    std::string new_session(const std::string &device = "d1", bool relayed = true, int *port_out = nullptr)
    {
        // The device name goes into the JSON without escaping, so it must hold no quotes or
        // backslashes.
        HttpReply r = HttpPost(port, "/new_session",
                               R"({"deviceId":")" + device + R"(","proxyTEChannel":)" + (relayed ? "true" : "false") +
                                   "}");
        std::smatch m;
        static const std::regex re(R"re("port":(\d+),"sessionId":"([0-9a-f]{40})")re");
        // A refused or malformed reply gives "", which callers test for. The id is remembered only
        // after a match, so the destructor asks for real sessions only.
        if (!std::regex_search(r.body, m, re))
            return "";
        ids.push_back(m[2]);
        if (port_out)
            *port_out = std::stoi(m[1]);
        return m[2];
    }
};

// Sends the bytes, ends the sending half and reads until the peer closes or
// the time runs out.
std::string exchange(int port, const std::string &bytes, int timeout_ms)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string in;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        // The server may refuse and close before all bytes are out. Without MSG_NOSIGNAL that
        // write could raise SIGPIPE and end the test program.
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Ending the sending half tells the server that no more body will come, even where the
        // stated length is larger than what was sent.
        shutdown(fd, SHUT_WR);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            // The time left is worked out anew each round, so a peer that sends a byte now and
            // then cannot stretch the total beyond timeout_ms.
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                           .count();
            pollfd p = {fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                break;
            char buf[8192];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            // 0 is an orderly close and a negative value an error such as a reset. Either way the
            // bytes read so far are returned.
            if (n <= 0)
                break;
            in.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return in;
}

// ---- bodies --------------------------------------------------------------

TEST(RequestLimits, LongBodiesAreRefusedBeforeTheyAreRead)
{
    Master m;
    std::string id = m.new_session();
    ASSERT_FALSE(id.empty());
    const size_t mb = 1024 * 1024;
    // For plain rows length is the Content-Length stated in the head. For chunked rows nothing
    // announces it, and it only caps how much filler is sent.
    struct Row {
        const char *what;
        std::string path;
        size_t length;
        bool chunked;
    } rows[] = {
        {"5 MB deviceId", "/new_session", 5 * mb, false},
        {"100 MB list", "/list_sessions", 100 * mb, false},
        {"100 MB settings", "/load_config?session=" + id, 100 * mb, false},
        {"100 MB capture", "/load_capture?session=" + id, 100 * mb, false},
        {"chunked deviceId", "/new_session", 100 * mb, true},
        {"chunked settings", "/load_config?session=" + id, 100 * mb, true},
    };
    long before = 0;
    for (const Row &r : rows) {
        std::string head = "POST " + r.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        head += r.path.rfind("/load_capture", 0) == 0 ? "Content-Type: application/octet-stream\r\n"
                                                      : "Content-Type: application/json\r\n";
        head += r.chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(r.length) + "\r\n";
        head += "\r\n";
        // The opening of the JSON counts as body, so it is added only where no chunk framing is
        // expected. It goes out with the head and is not part of the sent count.
        if (!r.chunked)
            head += R"({"deviceId":")";
        Refusal got = send_until_answered(m.port, head, r.length, r.chunked);
        EXPECT_EQ(status_of(got.reply), 413) << r.what << "\n" << got.reply.substr(0, 400);
        // Captures have a bound of 4 MiB, 4194304 bytes, and the JSON routes one of 1 MiB, 1048576
        // bytes.
        std::string limit = r.path.rfind("/load_capture", 0) == 0 ? "4194304" : "1048576";
        EXPECT_EQ(body_of(got.reply),
                  R"({"code":17,"message":"Request data too large, limit [)" + limit + R"(] bytes."})")
            << r.what;
        // A stated length is refused on the head alone; a chunked body just past the bound.
        EXPECT_LE(got.sent, r.chunked ? 4 * mb : 0) << r.what;
    }
    // Five more 100 MB bodies, sent until answered: the master keeps none of them.
    before = rss_kb(m.pid);
    for (int i = 0; i < 5; i++) {
        Refusal got = send_until_answered(m.port, "POST /new_session HTTP/1.1\r\nContent-Type: application/json\r\n"
                                                  "Content-Length: 104857600\r\n\r\n", 100 * mb, false);
        EXPECT_EQ(status_of(got.reply), 413);
    }
    long after = rss_kb(m.pid);
    // The baseline is taken after the table above, so memory those rows left behind does not
    // count. The allowance is 8 MiB, far below a single one of the five announced bodies.
    EXPECT_LT(after - before, 8 * 1024) << before << " kB -> " << after << " kB";
    EXPECT_FALSE(m.new_session("after-the-flood").empty());
}

TEST(RequestLimits, DeviceIdIsHeldToItsBound)
{
    Master m;
    // 257 is the first length refused and 256, tried next, the last one accepted, so the pair pins
    // the bound exactly.
    HttpReply r = HttpPost(m.port, "/new_session", R"({"deviceId":")" + std::string(257, 'd') + R"("})");
    EXPECT_EQ(r.body, R"({"code":6,"message":"Error creating session [device identifier longer than 256 bytes]."})");
    EXPECT_FALSE(m.new_session(std::string(256, 'd')).empty());
    // A body just under the bound is read and answered as usual.
    r = HttpPost(m.port, "/list_sessions", R"({"deviceId":")" + std::string(1000 * 1000, 'd') + R"("})");
    // The million characters plus the JSON around them make 1000015 bytes, below 1048576. The
    // bound of 256 applies to creating a session. Here the long name simply matches none, and the
    // list is empty.
    EXPECT_EQ(r.body, R"({"code":0,"content":[],"message":"success"})");
}

// Settings past what the store holds are left out, not tried one by one.
TEST(RequestLimits, SettingsPastTheStoreAreLeftOut)
{
    Master m;
    std::string id = m.new_session();
    ASSERT_FALSE(id.empty());
    // Members come in name order: "col" is stored, the last "k" ones do not fit.
    std::string body = R"({"jxv":{"col":80)";
    // Adds members k0, k1 and so on until fewer than 64 bytes are left under the body bound. That
    // margin holds the last member and the closing braces, so the request is not refused for its
    // size.
    int n = 0;
    while (body.size() < OLV_MAX_BODY - 64)
        body += ",\"k" + std::to_string(n++) + "\":1";
    body += "}}";
    // The longer timeout of 60 s leaves time for a body with tens of thousands of settings.
    HttpReply r = HttpRequest(m.port, "POST", "/load_config?session=" + id, body, "application/json", 60000);
    EXPECT_EQ(r.body, R"({"code":0,"message":"success"})");
    // After the loop n is one past the last name, so n - 1 is the last member sent. Left out
    // settings do not fail the load. They show up only here, as an empty value beside the stored
    // "80" and "1".
    r = HttpPost(m.port, "/get_config_values?session=" + id, R"(["col","k0","k)" + std::to_string(n - 1) + R"("])");
    EXPECT_EQ(r.body, R"({"code":0,"content":{"col":"80","k0":"1","k)" + std::to_string(n - 1) +
                          R"(":""},"message":"success"})");
}

// ---- the child's routes ------------------------------------------------------

TEST(RequestLimits, ChildRoutesTakeOnlyTheirMethodTypeAndVersion)
{
    Master m;
    int child_port = 0;
    // Asking for a session that is not relayed makes the reply name the child's own port, which
    // the loop below needs to reach the child directly.
    std::string direct = m.new_session("d2", false, &child_port);
    ASSERT_FALSE(direct.empty());
    const char *json = "application/json";
    const char *bytes = "application/octet-stream";
    // A null type sends no Content-Type line at all. The body is measured with strlen, so it must
    // not contain a zero byte.
    struct Row {
        const char *method, *path, *version, *type, *body;
        int status;
        const char *expect; // in the reply; "" for an empty body
    } rows[] = {
        {"GET", "/get_stats", "1.1", json, "", 405, "\r\nAccept: POST\r\n"},
        {"PUT", "/get_stats", "1.1", json, "{}", 405, "\r\nAccept: POST\r\n"},
        {"DELETE", "/switch_screens", "1.1", json, "", 405, "\r\nAccept: POST\r\n"},
        {"TRACE", "/load_capture", "1.1", bytes, "", 405, "\r\nAccept: POST\r\n"},
        {"GET", "/load_capture", "1.1", bytes, "\xf5\xc3\x11\x40\x40\xc1", 405, "\r\nAccept: POST\r\n"},
        {"HEAD", "/get_stats", "1.1", json, "", 405, ""},
        {"POST", "/get_stats", "1.1", "text/plain", "", 415, "expected [application/json]"},
        {"POST", "/switch_screens", "1.1", nullptr, "", 415, "expected [application/json]"},
        {"POST", "/load_capture", "1.1", json, "{}", 415, "expected [application/octet-stream]"},
        {"POST", "/load_capture", "1.1", bytes, "\xf5\xc3\x11\x40\x40\xc1", 200, R"({"code":0,"message":"success"})"},
        {"POST", "/switch_screens", "1.1", json, "", 200, R"({"code":0,"message":"success"})"},
        {"POST", "/get_stats", "1.0", json, "", 200, R"("status":"Disconnected")"},
        {"POST", "/get_stats", "9.9", json, "", 505, "HTTP/1.1 505 "},
        {"POST", "/get_stats", "2.0", json, "", 505, "HTTP/1.1 505 "},
        {"POST", "/get_stats", "1.2", json, "", 505, "HTTP/1.1 505 "},
    };
    // The same rows run through the master and then straight at the child, so both ways in must
    // give the same status and text. Both passes use one session, so no row may end it.
    for (int port : {m.port, child_port}) {
        ASSERT_GT(port, 0);
        for (const Row &r : rows) {
            std::string req = std::string(r.method) + " " + r.path + "?session=" + direct + " HTTP/" + r.version +
                              "\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
            if (r.type)
                req += std::string("Content-Type: ") + r.type + "\r\n";
            // The length is stated even when it is 0, so no row is refused for lacking one.
            req += "Content-Length: " + std::to_string(strlen(r.body)) + "\r\n\r\n" + r.body;
            TestSocket s(port);
            s.send(req);
            // The request asks for the connection to be closed, so reading to the end gives the
            // whole reply, including a body where none should be.
            std::string reply = s.recv_all(5000);
            std::string what = std::string(port == m.port ? "master " : "child ") + r.method + " " + r.path +
                               " HTTP/" + r.version + " " + (r.type ? r.type : "(no type)");
            EXPECT_EQ(status_of(reply), r.status) << what << "\n" << reply;
            if (*r.expect)
                EXPECT_NE(reply.find(r.expect), std::string::npos) << what << "\n" << reply;
            else
                EXPECT_EQ(body_of(reply), "") << what;
            // Only the two versions spoken here ever come back.
            EXPECT_EQ(reply.rfind(strcmp(r.version, "1.0") == 0 ? "HTTP/1.0 " : "HTTP/1.1 ", 0), 0u)
                << what << "\n" << reply;
        }
    }
    // Pages are GET only: a HEAD is refused, without a body too.
    TestSocket s(m.port);
    s.send("HEAD /no_such_page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string reply = s.recv_all(5000);
    EXPECT_EQ(status_of(reply), 405) << reply;
    EXPECT_EQ(body_of(reply), "");
}

// ---- relayed channels ------------------------------------------------------------

// A "teCtrl" channel through the master.
std::unique_ptr<TestSocket> relayed_channel(int port, const std::string &id)
{
    auto s = std::make_unique<TestSocket>(port);
    std::string q = "?session=" + id;
    s->send(ws_upgrade_request("teCtrl", q.c_str()));
    std::string head = s->recv_until("\r\n\r\n", 10000);
    // Any other reply gives null, so a refused upgrade fails in the caller's assertion.
    if (head.rfind("HTTP/1.1 101 ", 0) != 0)
        return nullptr;
    // The first frames can arrive together with the head. Those bytes are put back in front of the
    // pending ones, so the stream keeps its order for close_payload.
    s->pending() = head.substr(head.find("\r\n\r\n") + 4) + s->pending();
    return s;
}

// Frames until a close frame (its payload returned) or the time runs out
// ("none"); binary payloads seen go to messages.
std::string close_payload(TestSocket &s, int timeout_ms, std::vector<std::string> *messages = nullptr)
{
    // One deadline covers the whole search, so a steady flow of other frames cannot prolong it.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string bytes;
    for (;;) {
        uint8_t op;
        std::string payload;
        // Several frames may have arrived in one read, so all complete ones are taken before
        // waiting again. An incomplete one stays in the buffer.
        while (ws_take_frame(bytes, &op, &payload)) {
            if (op == 8) {
                std::string hexed;
                char b[4];
                // The bytes are read as unsigned, since a negative char would print as more than
                // two digits and not fit the buffer. Close code 1009 is 0x03F1 and comes back as
                // "03F1".
                for (unsigned char c : payload) {
                    snprintf(b, sizeof b, "%02X", c);
                    hexed += b;
                }
                // A close frame without a payload gives "", which stays distinct from "none".
                return hexed;
            }
            if (messages && op == 2)
                messages->push_back(payload);
        }
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0)
            return "none";
        // Waits for one byte for as long as time is left. An empty result means that nothing more
        // came, by timeout or by a closed connection, and so no close frame was seen.
        std::string more = s.recv_exact(1, left);
        if (more.empty())
            return "none";
        bytes += more + s.pending();
        s.pending().clear();
    }
}

// A session and one browser on its channel through the master.
class RelayedChannel : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so tests can use browser without a
    // null check.
    void SetUp() override
    {
        id = m.new_session();
        ASSERT_FALSE(id.empty());
        browser = relayed_channel(m.port, id);
        ASSERT_TRUE(browser);
    }
    Master m;
    std::string id;
    // Declared after the master, so it is destroyed first: the browser's connection is gone before
    // the master is told to end its sessions.
    std::unique_ptr<TestSocket> browser;
};

// The header is 14 bytes: 0x82 for a final binary frame, 0xff for masked with a 64-bit length,
// eight length bytes giving 0x200000 or 2097152, and four mask bytes. The explicit 14 is needed
// because a plain C string would stop at the first zero byte. Only 64 KiB of payload follows, so
// the refusal has to come from the announced length.
TEST_F(RelayedChannel, TooLargeFrameGetsTheChildsCloseEveryTime)
{
    // The first browser keeps the child alive while the others come and go.
    // 2 MiB announced, masked, and some of it sent.
    const std::string frame = std::string("\x82\xff\x00\x00\x00\x00\x00\x20\x00\x00\x01\x02\x03\x04", 14) +
                              std::string(64 * 1024, 'z');
    int got_1009 = 0;
    // Whether the close frame arrives before the connection ends can depend on timing, so one
    // success proves little. Each round uses a new channel to the same session.
    for (int trial = 0; trial < 50; trial++) {
        auto b = relayed_channel(m.port, id);
        ASSERT_TRUE(b) << trial;
        b->send(frame);
        std::string close = close_payload(*b, 5000);
        // 03F1 is 1009, the WebSocket code for a message that is too big.
        EXPECT_EQ(close, "03F1") << "trial " << trial;
        got_1009 += close == "03F1";
    }
    EXPECT_EQ(got_1009, 50);
}

TEST_F(RelayedChannel, KilledChildClosesTheBrowserWith1011)
{
    TestSocket *b = browser.get();
    std::vector<pid_t> kids = children_of(m.pid);
    // One session means one child. The check guards the next step, which kills the first entry.
    ASSERT_EQ(kids.size(), 1u);
    usleep(100000);
    // SIGKILL gives the child no chance to say goodbye, so the close frame must come from the
    // master. 03F3 is 1011, an internal error on the server's side.
    kill(kids[0], SIGKILL);
    // The time is only the test's bound; the frame is what is checked.
    EXPECT_EQ(close_payload(*b, 2000), "03F3");
    EXPECT_TRUE(b->closed_by_peer(2000));
    // 137 is 128 plus 9, the number of SIGKILL.
    EXPECT_TRUE(WaitForFileContaining(m.data / "olv.log", "stopped with status [137].", 10));
    // The session ended with its child, so the destructor must not ask for its shutdown.
    m.ids.clear();
}

TEST_F(RelayedChannel, ShutdownTellsTheBrowserStateZeroThenCloses)
{
    TestSocket *b = browser.get();
    usleep(100000);
    HttpReply r = HttpPost(m.port, "/shutdown_session?session=" + id, "{}");
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> messages;
    // 03E9 is 1001, the code for an endpoint that is going away. The binary messages that came
    // before the close are collected for the checks below.
    EXPECT_EQ(close_payload(*b, 5000, &messages), "03E9");
    ASSERT_FALSE(messages.empty());
    // Only the last message is compared, because others may come before it. It must precede the
    // close frame, since collecting stops there.
    EXPECT_EQ(messages.back(), "OLV 1.0\n1\n0\n\n0\n");
    m.ids.clear();
}

// ---- a compact fuzz of the limits ------------------------------------------------

TEST(RequestLimits, RandomHeadsAndBodiesLeaveTheMasterServing)
{
    Master m;
    // A fixed seed repeats the same requests on every run of a build, so a failure can be
    // reproduced.
    std::mt19937_64 rng(26);
    const char *methods[] = {"GET", "POST", "HEAD", "PUT", "DELETE", "TRACE", "OPTIONS", "PATCH"};
    const char *paths[] = {"/new_session", "/list_sessions", "/load_config", "/get_stats", "/load_capture",
                           "/switch_screens", "/shutdown_session", "/get_te_channel", "/index.html"};
    const char *versions[] = {"1.1", "1.0", "9.9", "0.9", "1.7", "2.0"};
    long before = rss_kb(m.pid);
    for (int i = 0; i < 300; i++) {
        // The divisors 8, 9 and 6 are the sizes of the three arrays and must change with them.
        // Session values run from 0 to 99 and so never have the form of a real id, which is 40 hex
        // digits.
        std::string req = std::string(methods[rng() % 8]) + " " + paths[rng() % 9] + "?session=" +
                          std::to_string(rng() % 100) + " HTTP/" + versions[rng() % 6] + "\r\nHost: x\r\n";
        if (rng() % 2)
            req += "Content-Type: application/json\r\n";
        uint64_t length = 0;
        // Case 0 states a small length and case 1 one from exactly 1 MiB to 15 bytes past it. Case
        // 2 shifts by 0 to 63 bits, which spreads lengths over all magnitudes up to the largest
        // 64-bit value. The default states none and announces chunks.
        switch (rng() % 4) {
        case 0: length = rng() % 2048; break;
        case 1: length = 1024 * 1024 + rng() % 16; break;
        case 2: length = rng() >> (rng() % 64); break;
        default: req += "Transfer-Encoding: chunked\r\n"; break;
        }
        // A request carries either a length or chunked encoding, not both. The search is reliable
        // because no method, path or version above contains that word.
        if (req.find("chunked") == std::string::npos)
            req += "Content-Length: " + std::to_string(length) + "\r\n";
        req += "\r\n";
        // The body is 0 to 4095 random bytes, whatever length was stated. It may fall short of
        // that length or run past it, and in chunked requests it is noise where a chunk size
        // belongs.
        std::string body(rng() % 4096, '\0');
        for (char &c : body)
            c = static_cast<char>(rng());
        // Either an answer or a close, within the bound.
        std::string reply = exchange(m.port, req + body, 10000);
        if (!reply.empty()) {
            EXPECT_TRUE(reply.rfind("HTTP/1.1 ", 0) == 0 || reply.rfind("HTTP/1.0 ", 0) == 0)
                << req << "\n" << reply.substr(0, 200);
        }
    }
    // Signal 0 delivers nothing and only asks whether the process exists. The request at the end
    // shows that it still answers too.
    EXPECT_EQ(kill(m.pid, 0), 0);
    // Growth over all 300 requests must stay below 16 MiB, so lengths that were only announced may
    // not turn into memory held.
    EXPECT_LT(rss_kb(m.pid) - before, 16 * 1024);
    HttpReply r = HttpPost(m.port, "/list_sessions", R"({"deviceId":"d1"})");
    // The empty list also shows that none of the random requests left a session behind for d1.
    EXPECT_EQ(r.body, R"({"code":0,"content":[],"message":"success"})");
}

} // namespace
