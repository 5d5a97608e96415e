// Settings through the product's own routes: a master, its child, the
// browser channel relayed by the master, /load_config, and a telnet host
// on loopback that notes its terminal type and every size it is told.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "server/loop_server.h"
#include "server/websocket.h"
#include "support/http_client.h"
#include "support/subprocess.h"

using namespace olvtest;

namespace {

// The host's shell writes TERM once and then every change of the pty's size.
struct SizeNotingHost {
    // Has to stay above out: members are initialised in the order of declaration, and out is built
    // from this folder's path.
    TempDir dir;
    std::string out = dir / "host.txt";
    int port = FreePort();
    pid_t pid = -1;

    bool Start()
    {
        std::string script = dir / "host.sh";
        // last starts empty, so the first size is noted as well as each change. 900 rounds with a
        // 0.1 second sleep come to at least 90 seconds.
        WriteFile(script, "#!/bin/sh\n"
                          "echo \"TERM=$TERM\" >> '" + out + "'\n"
                          "last=''\n"
                          "i=0\n"
                          "while [ $i -lt 900 ]; do\n"
                          "  s=$(stty size 2>/dev/null)\n"
                          "  if [ \"$s\" != \"$last\" ]; then echo \"SIZE=$s\" >> '" + out + "'; last=$s; fi\n"
                          "  sleep 0.1; i=$((i+1))\n"
                          "done\n");
        chmod(script.c_str(), 0755);
        // nofork lets telnetd take the place of the socat child, so it works on the TCP socket
        // itself and not on a relay.
        pid = Spawn({"/usr/bin/timeout", "120", "/usr/bin/socat",
                     "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                     "EXEC:/usr/sbin/telnetd -h -E " + script + ",nofork"});
        return pid > 0 && WaitForPort(port, 10);
    }
    ~SizeNotingHost() { KillGroup(pid); }
};

struct Master {
    TempDir data;
    int port = FreePort();
    pid_t pid = -1;
    std::string id;

    bool Start()
    {
        pid = Spawn({OLVANE_PATH, "/p", std::to_string(port)}, {"OLV_FILE_PATH=" + data.path});
        if (!WaitForPort(port, 20))
            return false;
        HttpReply r = HttpPost(port, "/new_session", R"({"deviceId":"d1"})");
        std::smatch m;
        // The 40 hex digits captured here name the session in every later request, so a reply
        // without them fails the start.
        static const std::regex re(R"re("sessionId":"([0-9a-f]{40})")re");
        if (!std::regex_search(r.body, m, re))
            return false;
        id = m[1];
        return true;
    }
    ~Master()
    {
        // The session is shut down first because the request goes through the master, which must
        // still be running. An empty id means that no session was made.
        if (!id.empty())
            HttpPost(port, "/shutdown_session?session=" + id, "{}");
        kill(pid, SIGINT);
        // The master gets 30 seconds to leave after SIGINT; then its process group is killed.
        if (WaitExit(pid, 30) < 0)
            KillGroup(pid);
    }
};

// Puts each argument on its own line, then an empty line and a 0. Type 4002 with 40 and 120
// becomes "OLV 1.0\n4002\n40\n120\n\n0\n".
std::string Message(const std::string &type, std::initializer_list<std::string> args)
{
    std::string m = "OLV 1.0\n" + type + "\n";
    for (const std::string &a : args)
        m += a + "\n";
    return m + "\n0\n";
}

TEST(SettingsProduct, LoadConfigSetsTerminalTypeAndSizeAndTheBrowserResizes)
{
    SizeNotingHost host;
    ASSERT_TRUE(host.Start());
    Master master;
    ASSERT_TRUE(master.Start());

    // A browser attaches through the master; its first screen shows it is in.
    TestSocket browser(master.port);
    ASSERT_TRUE(browser.ok());
    browser.send(ws_upgrade_request("teCtrl", ("?session=" + master.id).c_str()));
    std::string head = browser.recv_until("\r\n\r\n", 10000);
    ASSERT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
    browser.send(ws_client_frame(WS_OP_BINARY, Message("4000", {})));
    // Two bytes are enough to show that a frame has come; its content does not matter here.
    std::string first = browser.recv_exact(2, 10000);
    ASSERT_EQ(first.size(), 2u) << "no answer to the attach";

    HttpReply r = HttpPost(master.port, "/load_config?session=" + master.id,
                           R"({"jxv":{"node":"127.0.0.1","port":)" + std::to_string(host.port) +
                               R"(,"commtype":7,"emulate":10,"lines":30,"col":100},"connectToHost":true})");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(WaitForFileContaining(host.out, "SIZE=30 100", 20)) << ReadFile(host.out);
    // The script writes TERM before its first SIZE, so no second wait is needed. Emulate 10 is
    // announced as vt100.
    EXPECT_NE(ReadFile(host.out).find("TERM=vt100\n"), std::string::npos) << ReadFile(host.out);

    // Rows come first here too. The new size has to travel from the browser through the master and
    // its child to the host's pty.
    browser.send(ws_client_frame(WS_OP_BINARY, Message("4002", {"40", "120"})));
    EXPECT_TRUE(WaitForFileContaining(host.out, "SIZE=40 120", 20)) << ReadFile(host.out);
}

} // namespace
