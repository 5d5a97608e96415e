// A master that runs out of descriptors refuses new sessions with its error,
// keeps serving the ones it has, and waits (rather than spins) while it
// cannot accept connections.
#include "support/http_client.h"
#include "support/subprocess.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

using namespace olvtest;

TEST(SessionLimits, ExcessSessionsAreRefusedWhileOthersKeepWorking)
{
    TempDir data;
    int port = FreePort();
    // A low limit (soft and hard) makes the refusal come after a few sessions.
    std::string cmd = "ulimit -n 48 && exec \"$0\" /p " + std::to_string(port) + " /root-dir " + OLV_SOURCE_DIR +
                      " /debugmask 0x40 /debugroute 4";
    pid_t master = Spawn({"/bin/sh", "-c", cmd, OLVANE_PATH}, {"OLV_FILE_PATH=" + data.path});
    ASSERT_TRUE(WaitForPort(port, 20));

    std::vector<std::string> ids;
    HttpReply refused;
    for (int i = 0; i < 60; i++) {
        HttpReply r = HttpPost(port, "/new_session", R"({"deviceId":"d1"})");
        std::smatch m;
        if (std::regex_search(r.body, m, std::regex(R"re("sessionId":"([0-9a-f]{40})")re"))) {
            ids.push_back(m[1]);
            continue;
        }
        refused = r;
        break;
    }
    EXPECT_GE(ids.size(), 3u);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, R"({"code":6,"message":"Error creating session [too many open files]."})");

    // Refused again, and nothing of the refused sessions is left behind.
    HttpReply again = HttpPost(port, "/new_session", R"({"deviceId":"d1"})");
    EXPECT_EQ(again.body, refused.body);
    HttpReply list = HttpPost(port, "/list_sessions", R"({"deviceId":"d1"})");
    size_t listed = 0;
    for (size_t at = list.body.find("\"sessionId\""); at != std::string::npos;
         at = list.body.find("\"sessionId\"", at + 1))
        listed++;
    EXPECT_EQ(listed, ids.size()) << list.body;

    // The sessions that run still answer through the master.
    for (const std::string &id : {ids.front(), ids.back()}) {
        HttpReply stats = HttpPost(port, "/get_stats?session=" + id, "");
        EXPECT_NE(stats.body.find("\"status\":\"Disconnected\""), std::string::npos) << stats.body;
    }
    // Sessions that end give their descriptors back (two: the trace log
    // opened by the first refusal took one).
    for (size_t i = ids.size() - 2; i < ids.size(); i++) {
        HttpReply shut = HttpPost(port, "/shutdown_session?session=" + ids[i], "{}");
        EXPECT_NE(shut.body.find("\"code\":0"), std::string::npos) << shut.body;
    }
    bool created = false;
    std::string last;
    for (int i = 0; i < 50 && !created; i++) {
        HttpReply r = HttpPost(port, "/new_session", R"({"deviceId":"d1"})");
        created = r.body.find("\"sessionId\"") != std::string::npos;
        last = r.body;
        if (!created)
            usleep(100000);
    }
    EXPECT_TRUE(created) << last << "\n" << ReadFile(data / "olv.log");

    // Connections beyond the limit wait in the listener's queue; once they
    // are gone the master answers again.
    std::vector<int> held;
    for (int i = 0; i < 60; i++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            held.push_back(fd);
        else
            close(fd);
    }
    EXPECT_TRUE(WaitForFileContaining(data / "olv.log", "new connections wait", 10)) << ReadFile(data / "olv.log");
    for (int fd : held)
        close(fd);
    HttpReply after = HttpPost(port, "/list_sessions", R"({"deviceId":"d1"})");
    EXPECT_NE(after.body.find("\"code\":0"), std::string::npos) << after.body;
    EXPECT_TRUE(WaitForFileContaining(data / "olv.log", "connections are taken again", 10));

    kill(master, SIGINT);
    EXPECT_EQ(WaitExit(master, 30), 0);
    KillGroup(master);
}
