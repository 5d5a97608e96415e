// Headless chromium on the browser channel: a child's attach messages,
// directly and relayed through a master (a forked process of this test).
#if __has_include("session/app.h")
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/codepage.h"
#include "base/json.h"
#include "lib/ite/charte.h"
#include "server/directories.h"
#include "server/loop_server.h"
#include "server/server_state.h"
#include "server/websocket.h"
#include "session/app.h"

namespace {

const std::string kBrowserDir = std::string(OLV_TEST_DIR) + "/server/browser";

std::string hex(const std::string &bytes)
{
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof(b), "%02x", c);
        out += b;
    }
    return out;
}

std::string run_command(const std::string &cmd, int *status)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

bool ensure_driver()
{
    if (access((kBrowserDir + "/node_modules/playwright-core").c_str(), F_OK) == 0)
        return true;
    int status = 0;
    // Other browser tests install into the same folder; one at a time.
    std::string out = run_command("cd '" + kBrowserDir +
                                      "' && flock /tmp/olv-browser-npm.lock sh -c "
                                      "'test -f node_modules/playwright-core/package.json || "
                                      "npm install --no-audit --no-fund' 2>&1",
                                  &status);
    if (status != 0)
        ADD_FAILURE() << "npm install failed:\n" << out;
    return status == 0;
}

struct Attach {
    std::string protocol;
    std::vector<std::string> messages;  // hex
};

Attach browser_attach(const std::string &url)
{
    Attach a;
    int status = 0;
    std::string out = run_command("cd '" + kBrowserDir + "' && node ws_attach.js '" + url + "' 3 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    json_begin();
    json_add(out.c_str());
    json_value *v = json_end();
    if (!v) {
        ADD_FAILURE() << "no JSON from the browser driver:\n" << out;
        return a;
    }
    a.protocol = json_get_string(v, "protocol");
    json_value *list = json_get(v, "messages");
    for (int i = 0; i < json_array_count(list); i++)
        a.messages.push_back(json_string_value(json_array_get(list, i)));
    json_release(v);
    return a;
}

int g_child_port = 0;
int child_lookup(const char *id)
{
    return strcmp(id, kTestSessionId) == 0 ? g_child_port : -1;
}

// The master: told the child's port, answers with its own, ends at EOF.
[[noreturn]] void run_master(int in, int out)
{
    int port = 0;
    if (read(in, &port, sizeof(port)) != sizeof(port))
        _exit(1);
    g_child_port = port;
    olv_ws_set_child_lookup(child_lookup);
    {
        LoopServer master(false);
        int mine = master.port();
        if (write(out, &mine, sizeof(mine)) != sizeof(mine))
            _exit(1);
        char c;
        while (read(in, &c, 1) > 0) {
        }
    }
    _exit(0);
}

TEST(Browser, ChromiumGetsTheAttachMessagesDirectAndRelayed)
{
    ASSERT_TRUE(ensure_driver());
    int to_master[2], from_master[2];
    ASSERT_EQ(pipe(to_master), 0);
    ASSERT_EQ(pipe(from_master), 0);
    // Forked before any thread exists, so the master starts clean.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(to_master[1]);
        close(from_master[0]);
        run_master(to_master[0], from_master[1]);
    }
    close(to_master[0]);
    close(from_master[1]);

    set_directory(OLV_DIR_WEB_ROOT, OLV_SOURCE_DIR, true);
    gApp = app_init();
    LoadUnicodeTables(OLV_SOURCE_DIR "/codepage.dat");
    LoopServer child(true);
    child.run([] { TEResize(gApp->char_te, 24, 80, 1); });
    int port = child.port(), master_port = 0;
    ASSERT_EQ(write(to_master[1], &port, sizeof(port)), static_cast<ssize_t>(sizeof(port)));
    ASSERT_EQ(read(from_master[0], &master_port, sizeof(master_port)), static_cast<ssize_t>(sizeof(master_port)));

    Attach direct = browser_attach("ws://127.0.0.1:" + std::to_string(port) + "/get_te_channel?session=" +
                                   kTestSessionId);
    Attach relayed =
        browser_attach("ws://127.0.0.1:" + std::to_string(master_port) + "/get_te_channel?session=" + kTestSessionId);
    close(to_master[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(direct.protocol, "teCtrl");
    ASSERT_EQ(direct.messages.size(), 3u);
    EXPECT_EQ(direct.messages[0], hex("OLV 1.0\n8\n24\n80\n\n0\n"));
    EXPECT_EQ(direct.messages[1].rfind(hex("OLV 1.0\n3\n"), 0), 0u);
    std::string region = hex("OLV 1.0\n2\n0:23:79:0\n\n15360\n");
    EXPECT_EQ(direct.messages[2].rfind(region, 0), 0u);
    EXPECT_EQ(direct.messages[2].size(), region.size() + 15360 * 2);
    EXPECT_EQ(relayed.protocol, "teCtrl");
    EXPECT_EQ(relayed.messages, direct.messages);
}

} // namespace

#else
#include <gtest/gtest.h>
TEST(ScreenMessages, NeedTheSessionObject)
{
    GTEST_SKIP() << "the session object (session/app.h) is not in this tree";
}
#endif
