// A child's session routes, reached through the master as a browser does,
// and directly on the child's own port.
#include "support/http_client.h"
#include "support/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>

using namespace olvtest;

namespace {

// A master with one session, both made in the constructor. A failure on the way leaves id empty,
// so each test asserts on id before it goes on.
struct Session {
    TempDir data;
    int port = FreePort();
    pid_t master = -1;
    std::string id;
    int child_port = 0;

    explicit Session(std::vector<std::string> env = {})
    {
        // A data folder of its own keeps the logs of one test apart from another's; the last test
        // reads olv.log there.
        env.push_back("OLV_FILE_PATH=" + data.path);
        master = Spawn({OLVANE_PATH, "/p", std::to_string(port)}, env);
        if (!WaitForPort(port, 20))
            return;
        HttpReply r = HttpPost(port, "/new_session", R"({"deviceId":"d1"})");
        std::smatch m;
        // The re delimiter is needed because the pattern itself contains )" after the session id,
        // which would end a plain raw string.
        static const std::regex re(R"re("port":(\d+),"sessionId":"([0-9a-f]{40})")re");
        if (std::regex_search(r.body, m, re)) {
            child_port = std::stoi(m[1]);
            id = m[2];
        }
    }
    ~Session()
    {
        // The session is ended while the master is still there to pass the request on. With an
        // empty id there is nothing to end.
        if (!id.empty())
            HttpPost(port, "/shutdown_session?session=" + id, "{}");
        kill(master, SIGINT);
        // The master gets 30 seconds to leave after SIGINT before its whole group is killed.
        if (WaitExit(master, 30) < 0)
            KillGroup(master);
    }
    HttpReply post(const std::string &route, const std::string &body)
    {
        return HttpPost(port, route + "?session=" + id, body);
    }
};

} // namespace

TEST(ChildEndpoints, LoadConfigKeepsTokensNotSecrets)
{
    Session s;
    ASSERT_FALSE(s.id.empty());
    // Mixes JSON types, secrets at two levels and two file names, one of them a path leading out
    // of its folder, to see what each turns into.
    HttpReply r = s.post("/load_config", R"({"jxv":{"node":"host1","port":23,"ratio":1.5,"vextend":false,
        "secureKeys":{"pw":"s3cret"},"passwordHash":"pw","password":"pw","MatchingFile":"../../etc/passwd",
        "KeymapFile":"keys.json"}})");
    ASSERT_EQ(r.body, R"({"code":0,"message":"success"})");
    // Also asks for a name that was not loaded and for a number in place of a name.
    r = s.post("/get_config_values",
               R"(["node","port","ratio","vextend","passwordHash","password","MatchingFile","KeymapFile","none",7])");
    std::smatch m;
    // The whole reply must match. Values come back as text (1.5 as "1.5", false as "0"),
    // passwordHash as a key_ token, and password and the outside path empty. The unknown "none" is
    // empty too, while the 7 leaves no member.
    ASSERT_TRUE(std::regex_match(
        r.body, m,
        std::regex(R"re(\{"code":0,"content":\{"KeymapFile":"keys.json","MatchingFile":"","node":"host1","none":"","passwordHash":"(key_[0-9a-f]+)","password":"","port":"23","ratio":"1.5","vextend":"0"\},"message":"success"\})re")))
        << r.body;
    EXPECT_EQ(r.body.find("s3cret"), std::string::npos);

    // The host is the node loaded above, although no connection has been made.
    r = s.post("/get_stats", "");
    EXPECT_EQ(r.body, R"({"code":0,"content":{"host":"host1","status":"Disconnected","title":"","windows":0},"message":"success"})");
}

TEST(ChildEndpoints, RefusedBodies)
{
    Session s;
    ASSERT_FALSE(s.id.empty());
    // A null reply means that only the code is compared.
    struct Case {
        const char *route, *body, *reply;
    } cases[] = {
        {"/load_config", R"({"jxv":"text"})",
         R"({"code":9,"message":"Request data is invalid, expected [jxv property as associative array]."})"},
        {"/load_config", R"({"other":1})", nullptr},
        {"/load_config", R"([1])", nullptr},
        {"/load_config", R"({"jxv":)", nullptr},
        {"/get_config_values", R"({"a":1})", nullptr},
    };
    // Matched to cases by position, so a new case needs its code at the same place. An object
    // without jxv gives 10, a wrong JSON type 9 and text cut short 3.
    const char *codes[] = {"\"code\":9", "\"code\":10", "\"code\":9", "\"code\":3", "\"code\":9"};
    int i = 0;
    for (const auto &c : cases) {
        HttpReply r = s.post(c.route, c.body);
        EXPECT_NE(r.body.find(codes[i]), std::string::npos) << c.route << " " << c.body << " -> " << r.body;
        if (c.reply)
            EXPECT_EQ(r.body, c.reply);
        i++;
    }
    HttpReply r = s.post("/switch_screens", "");
    EXPECT_EQ(r.body, R"({"code":0,"message":"success"})"); // no rewrite screen: nothing changes
}

// The child's own port answers only requests that carry its session id.
TEST(ChildEndpoints, ChildRoutesNeedTheirSessionId)
{
    Session s;
    ASSERT_FALSE(s.id.empty());
    ASSERT_GT(s.child_port, 0);
    HttpReply r = HttpPost(s.child_port, "/get_stats", "");
    EXPECT_EQ(r.status, 403) << r.body;
    // Forty digits have the form of a real id, so this is refused for its value and not its shape.
    r = HttpPost(s.child_port, "/get_stats?session=0123456789012345678901234567890123456789", "");
    EXPECT_EQ(r.status, 403) << r.body;
    r = HttpPost(s.child_port, "/get_stats?session=" + s.id, "");
    EXPECT_EQ(r.status, 200) << r.body;
}

TEST(ChildEndpoints, ChildEndsWhenNoBrowserAttachesInTime)
{
    // No browser ever attaches here, so the two-second limit must end the child.
    Session s({"OLV_CONNECTION_TIMEOUT=2"});
    ASSERT_FALSE(s.id.empty());
    // Status 0 shows that the child left by itself in good order and did not crash.
    EXPECT_TRUE(WaitForFileContaining(s.data / "olv.log", "stopped with status [0].", 20));
    // The session is already gone; an empty id keeps the destructor from asking to shut it down.
    s.id.clear();
}
