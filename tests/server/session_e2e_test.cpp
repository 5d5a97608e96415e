// One session end to end, as a browser drives it: a master and its child,
// a telnet host on loopback, and the browser channel relayed by the master.
#include "server/channel_browser.h"
#include "server/loop_server.h"
#include "session/host_peers.h"
#include "support/http_client.h"
#include "support/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

using namespace olvtest;

// Each step feeds the next: the session id from the first reply addresses every later request, and
// the loaded settings make the session dial the host before the browser channel opens.
TEST(SessionEndToEnd, BrowserSeesTheHostAndTypesIntoIt)
{
    sessiontest::TelnetHost host;
    ASSERT_TRUE(host.Start());
    TempDir data;
    int port = FreePort();
    pid_t master = Spawn({OLVANE_PATH, "/p", std::to_string(port), "/root-dir", OLV_SOURCE_DIR},
                         {"OLV_FILE_PATH=" + data.path});
    ASSERT_TRUE(WaitForPort(port, 20));

    HttpReply r = HttpPost(port, "/new_session", R"({"deviceId":"d1","proxyTEChannel":true})");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.body, m, std::regex(R"re("port":(\d+),"sessionId":"([0-9a-f]{40})")re")))
        << r.body;
    EXPECT_EQ(std::stoi(m[1]), port); // proxied: the browser talks to the master
    // The matches in m point into r.body, so the id is copied out before r is overwritten by the
    // next reply.
    std::string id = m[2];

    r = HttpPost(port, "/load_config?session=" + id,
                 R"({"jxv":{"node":"127.0.0.1","port":)" + std::to_string(host.port) +
                     R"(,"commtype":7,"emulate":12,"lines":24,"col":80},"connectToHost":true})");
    EXPECT_EQ(r.body, R"({"code":0,"message":"success"})");

    ChannelBrowser b(port);
    ASSERT_TRUE(b.Upgrade(id));
    // The host's text is awaited first, so rows and cols are read once screen data has arrived.
    b.Send(4000, {});
    EXPECT_TRUE(b.WaitFor("READY TERM=vt220")) << b.Text();
    EXPECT_EQ(b.rows, 24);
    EXPECT_EQ(b.cols, 80);

    b.Type("hello\r");
    EXPECT_TRUE(b.WaitFor("ECHO:hello")) << b.Text();
    b.Type("size\r");
    // The host reports the size itself: 24 and 80 from the loaded settings must have reached it,
    // not just the browser.
    EXPECT_TRUE(b.WaitFor("SIZE=24 80")) << b.Text();

    r = HttpPost(port, "/get_stats?session=" + id, "");
    EXPECT_NE(r.body.find("\"status\":\"Connected\""), std::string::npos) << r.body;
    // The one window is the channel b, which is still open here.
    EXPECT_NE(r.body.find("\"windows\":1"), std::string::npos) << r.body;

    r = HttpPost(port, "/shutdown_session?session=" + id, "{}");
    EXPECT_NE(r.body.find("\"code\":0"), std::string::npos);
    kill(master, SIGINT);
    EXPECT_EQ(WaitExit(master, 30), 0);
    KillGroup(master);
}
