// A master that runs out of descriptors refuses new sessions with its error
// and keeps serving the ones it has.
#include "support/http_client.h"
#include "support/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

using namespace olvtest;

TEST(SessionLimits, ExcessSessionsAreRefusedWhileOthersKeepWorking)
{
    TempDir data;
    int port = FreePort();
    // A low limit (soft and hard) makes the refusal come after a few sessions.
    std::string cmd = "ulimit -n 48 && exec \"$0\" /p " + std::to_string(port) + " /root-dir " + OLV_SOURCE_DIR;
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
    // A session that ends gives its descriptors back.
    HttpReply shut = HttpPost(port, "/shutdown_session?session=" + ids.back(), "{}");
    EXPECT_NE(shut.body.find("\"code\":0"), std::string::npos) << shut.body;
    bool created = false;
    for (int i = 0; i < 50 && !created; i++) {
        HttpReply r = HttpPost(port, "/new_session", R"({"deviceId":"d1"})");
        created = r.body.find("\"sessionId\"") != std::string::npos;
        if (!created)
            usleep(100000);
    }
    EXPECT_TRUE(created);

    kill(master, SIGINT);
    EXPECT_EQ(WaitExit(master, 30), 0);
    KillGroup(master);
}
