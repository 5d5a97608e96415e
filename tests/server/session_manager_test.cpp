// The master's session manager against real child processes of the program.
#include "support/http_client.h"
#include "support/subprocess.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

using namespace olvtest;

namespace {

class Master {
public:
    explicit Master(std::vector<std::string> extra = {}, std::vector<std::string> env = {})
    {
        port_ = FreePort();
        std::vector<std::string> args = {OLVANE_PATH, "/p", std::to_string(port_), "/root-dir", OLV_SOURCE_DIR};
        args.insert(args.end(), extra.begin(), extra.end());
        env.push_back("OLV_FILE_PATH=" + data_.path);
        pid_ = Spawn(args, env);
        up_ = WaitForPort(port_, 20);
    }
    ~Master()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            WaitExit(pid_, 20);
            KillGroup(pid_);
        }
        // Children live in process groups of their own.
        for (pid_t c : ChildPids())
            kill(c, SIGKILL);
    }
    bool up() const { return up_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const TempDir &data() const { return data_; }
    std::string log() const { return ReadFile(data_ / "olv.log"); }
    void forget() { pid_ = -1; }

    // The pids of the children that wrote a log of their own.
    std::vector<pid_t> ChildPids() const
    {
        std::vector<pid_t> out;
        if (DIR *d = opendir(data_.path.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n.rfind("olv.log.", 0) == 0)
                    out.push_back(atoi(n.c_str() + 8));
            }
            closedir(d);
        }
        return out;
    }

    std::string NewSession(const std::string &device, std::string *reply = nullptr)
    {
        HttpReply r = HttpPost(port_, "/new_session", "{\"deviceId\":\"" + device + "\"}");
        if (reply)
            *reply = r.body;
        std::smatch m;
        static const std::regex ok(
            R"re(^\{"code":0,"content":\{"port":(\d+),"sessionId":"([0-9a-f]{40})"\},"message":"success"\}$)re");
        if (r.status != 200 || !std::regex_match(r.body, m, ok))
            return "";
        return m[2];
    }

private:
    TempDir data_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool up_ = false;
};

bool WaitForText(const Master &m, const std::string &text, int timeout_s)
{
    return WaitForFileContaining(m.data() / "olv.log", text, timeout_s);
}

} // namespace

TEST(SessionManager, NewSessionIsAnsweredWhenTheChildRegisters)
{
    Master m({"/debugLogPID"});
    ASSERT_TRUE(m.up());
    std::string body;
    std::string a = m.NewSession("d1", &body);
    ASSERT_FALSE(a.empty()) << body;
    std::string b = m.NewSession("d1");
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    m.NewSession("other");

    HttpReply list = HttpPost(m.port(), "/list_sessions", "{\"deviceId\":\"d1\"}");
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("\"sessionId\":\"" + a + "\""), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("\"sessionId\":\"" + b + "\""), std::string::npos);
    EXPECT_EQ(std::count(list.body.begin(), list.body.end(), '{'), 3) << list.body; // reply + two sessions

    // The session id never shows in a command line or the master's log.
    for (pid_t c : m.ChildPids()) {
        std::string cmd = ReadFile("/proc/" + std::to_string(c) + "/cmdline");
        EXPECT_EQ(cmd.find(a), std::string::npos);
        EXPECT_EQ(cmd.find(b), std::string::npos);
    }
    EXPECT_EQ(m.log().find(a), std::string::npos);
}

TEST(SessionManager, RefusedRequests)
{
    Master m;
    ASSERT_TRUE(m.up());
    struct Case {
        const char *path, *body;
        int status;
        const char *reply;
    } cases[] = {
        {"/get_stats?session=nope", "", 500,
         R"({"code":8,"message":"Could not establish connection to host for session [nope]."})"},
        {"/get_stats", "", 500, R"({"code":5,"message":"Missing argument [session]."})"},
        {"/new_session", "{}", 500, nullptr},
        {"/new_session", "{\"deviceId\":", 500, nullptr},
        {"/update_session", "{\"sessionId\":\"nope\",\"port\":1}", 200, nullptr},
    };
    for (const auto &c : cases) {
        HttpReply r = HttpPost(m.port(), c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
        if (c.reply)
            EXPECT_EQ(r.body, c.reply);
    }
    HttpReply r = HttpPost(m.port(), "/new_session", "{}");
    EXPECT_NE(r.body.find("\"code\":6"), std::string::npos) << r.body;
    r = HttpPost(m.port(), "/update_session", "{\"sessionId\":\"nope\"}");
    EXPECT_NE(r.body.find("\"code\":7"), std::string::npos) << r.body;
    r = HttpPost(m.port(), "/new_session", "{\"deviceId\":\"x\"}", "text/plain");
    EXPECT_EQ(r.status, 415);
}

TEST(SessionManager, ForwardedRequestsReachTheChild)
{
    Master m({"/debugLogPID"});
    ASSERT_TRUE(m.up());
    std::string id = m.NewSession("d1");
    ASSERT_FALSE(id.empty());
    HttpReply r = HttpPost(m.port(), "/get_stats?session=" + id, "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"code":0,"content":{"host":"","status":"Disconnected","title":"","windows":0},"message":"success"})");
    r = HttpPost(m.port(), "/get_config_values?session=" + id, "[\"node\"]");
    EXPECT_NE(r.body.find("\"code\":11"), std::string::npos) << r.body; // nothing loaded yet
}

// A child that ends cleanly has its log deleted; one that is killed has it
// archived; after the last one the master may stop.
TEST(SessionManager, ChildLogsDeletedOrArchived)
{
    Master m({"/debugLogPID"});
    ASSERT_TRUE(m.up());
    std::string a = m.NewSession("d1");
    std::string b = m.NewSession("d1");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    std::vector<pid_t> pids = m.ChildPids();
    ASSERT_EQ(pids.size(), 2u);

    HttpReply r = HttpPost(m.port(), "/shutdown_session?session=" + a, "{}");
    EXPECT_EQ(r.body, "{\"code\":0,\"content\":{\"sessionId\":\"" + a + "\"},\"message\":\"success\"}");
    ASSERT_TRUE(WaitForText(m, "stopped with status [0].", 20)) << m.log();
    EXPECT_TRUE(WaitForText(m, "handle_process_cleanup: Deleted file [", 5));

    pid_t other = -1;
    for (pid_t p : m.ChildPids())
        other = p;
    ASSERT_GT(other, 0);
    kill(other, SIGKILL);
    ASSERT_TRUE(WaitForText(m, "stopped with status [137].", 20)) << m.log();
    EXPECT_TRUE(WaitForText(m, "Archived file [", 5));
    std::string listing = RunProgram({"/bin/ls", m.data() / "archive"}).out;
    EXPECT_TRUE(std::regex_search(listing, std::regex(R"(^olv\.log\.\d+\.\d+\.\d+_\d+_\d+_\d+_\d+_\d+$)",
                                                      std::regex::multiline)))
        << listing;
    EXPECT_TRUE(m.ChildPids().empty());
}

TEST(SessionManager, StopWaitsForEveryChild)
{
    Master m({"/debugLogPID"});
    ASSERT_TRUE(m.up());
    ASSERT_FALSE(m.NewSession("d1").empty());
    ASSERT_FALSE(m.NewSession("d2").empty());
    kill(m.pid(), SIGINT);
    kill(m.pid(), SIGINT); // a second request does nothing
    EXPECT_EQ(WaitExit(m.pid(), 30), 0);
    std::string log = m.log();
    EXPECT_NE(log.find("Received signal [2], waiting for child processes.\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n') > 0, true);
    EXPECT_NE(log.find("Child processes stopped, shutting down.\n"), std::string::npos);
    size_t first = log.find("Received signal [2]");
    EXPECT_EQ(log.find("Received signal [2]", first + 1), std::string::npos);
    m.forget();
}

// A child that ignores the shutdown request is ended after the grace period.
TEST(SessionManager, StuckChildIsKilledAfterGrace)
{
    // A stopped child may hold the trace lock; a lock folder of this test's
    // own keeps every other test's processes free of it.
    TempDir locks;
    Master m({"/debugLogPID"}, {"XDG_RUNTIME_DIR=" + locks.path});
    ASSERT_TRUE(m.up());
    ASSERT_FALSE(m.NewSession("d1").empty());
    std::vector<pid_t> pids = m.ChildPids();
    ASSERT_EQ(pids.size(), 1u);
    kill(pids[0], SIGSTOP); // it can neither answer nor stop by itself
    kill(m.pid(), SIGINT);
    EXPECT_EQ(WaitExit(m.pid(), 40), 0);
    EXPECT_NE(m.log().find("did not stop in time, sending signal [15]"), std::string::npos) << m.log();
    m.forget();
}

// A browser that gives up before its child registers is forgotten: the late
// registration is still taken and nothing is answered on a dead request.
TEST(SessionManager, BrowserGoneBeforeRegistration)
{
    Master m({"/debugchild", "2"});
    ASSERT_TRUE(m.up());
    HttpReply gone = HttpRequest(m.port(), "POST", "/new_session", "{\"deviceId\":\"late\"}", "application/json", 300);
    EXPECT_EQ(gone.status, 0); // no answer within the short wait
    std::string list;
    for (int i = 0; i < 100 && list.find("sessionId") == std::string::npos; i++) {
        usleep(100 * 1000);
        list = HttpPost(m.port(), "/list_sessions", "{\"deviceId\":\"late\"}").body;
        if (list.find("\"olvPort\":0") != std::string::npos)
            list.clear(); // listed but not registered yet
    }
    EXPECT_NE(list.find("sessionId"), std::string::npos) << list;
    EXPECT_FALSE(m.NewSession("next").empty()); // the master still serves
}
