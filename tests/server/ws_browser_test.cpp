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
#include "server/olv_prompt.h"
#include "server/server_state.h"
#include "server/websocket.h"
#include "session/app.h"
#include "support/subprocess.h"

namespace {

// Lets a headless browser, driven by node scripts, connect to a session's WebSocket both directly
// and through a relaying master, and expects the same result either way. The session side runs in
// the test process as a LoopServer, the master in a process forked from it. Two pipes join them:
// the child's port goes one way, the master's port comes back, and closing the first pipe ends the
// master. The order is therefore fixed: fork_now before a LoopServer exists, relay_to once the
// child has its port, end when the browser is done.
const std::string kBrowserDir = std::string(OLV_TEST_DIR) + "/server/browser";

// The loop variable is unsigned so that bytes from 0x80 up stay two digits; a signed char would be
// widened to something like ffffff80 and cut off by the buffer. "OLV" becomes 4f4c56.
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

// Returns what the command wrote to standard output; stderr is included if the command redirects
// it. status gets the raw value from pclose, where 0 means a normal exit with code 0, or -1 if the
// command could not be started.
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
    // Reads to the end before pclose, so a command with much output does not get stuck on a full
    // pipe.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

// Installs the browser driver on first use. The folder is looked at again under the lock, so a
// test that waited there finds the other's installation and does not run npm a second time.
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

// Runs the node script and reads its JSON. Standard error is mixed into the output so that a
// failure shows its cause, which also means that the script must print nothing but JSON when it
// succeeds. On failure the result stays empty and the caller's own checks fail.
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
    // The strings are copied into the Attach, so the JSON tree can be released afterwards.
    for (int i = 0; i < json_array_count(list); i++)
        a.messages.push_back(json_string_value(json_array_get(list, i)));
    json_release(v);
    return a;
}

// The lookup is a plain function without a context argument, so the port has to be global. After
// the fork each process has its own copy; run_master sets the one that counts.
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
    // Port and lookup are set before the server exists, so a first request cannot find port 0.
    olv_ws_set_child_lookup(child_lookup);
    {
        LoopServer master(false);
        int mine = master.port();
        if (write(out, &mine, sizeof(mine)) != sizeof(mine))
            _exit(1);
        char c;
        // Blocks until end() closes the writing side. The server is then destroyed at the end of
        // its block, before the process exits.
        while (read(in, &c, 1) > 0) {
        }
    }
    // _exit, because this is a forked copy of the test program, and a normal exit would run the
    // parent's exit handlers and flush its buffered output again.
    _exit(0);
}

// A master in a forked process of this test, relaying to a child here.
struct ForkedMaster {
    pid_t pid = -1;
    int to = -1, from = -1;
    // Forked before any thread exists, so the master starts clean.
    bool fork_now()
    {
        int to_master[2], from_master[2];
        if (pipe(to_master) != 0 || pipe(from_master) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            // Needed for the ending: if the master kept its own copy of this writing end open, its
            // read would not see the end of the pipe and it would wait forever.
            close(to_master[1]);
            close(from_master[0]);
            run_master(to_master[0], from_master[1]);
        }
        close(to_master[0]);
        close(from_master[1]);
        to = to_master[1];
        from = from_master[0];
        return pid > 0;
    }
    // Tells the master the child's port; its own port, or 0.
    int relay_to(int child_port)
    {
        int master_port = 0;
        if (write(to, &child_port, sizeof(child_port)) != static_cast<ssize_t>(sizeof(child_port)) ||
            read(from, &master_port, sizeof(master_port)) != static_cast<ssize_t>(sizeof(master_port)))
            return 0;
        return master_port;
    }
    // Ends the master; true when it ended well.
    bool end()
    {
        // Closing must come before waitpid, as it is the master's signal to stop; the other way
        // round both would wait.
        close(to);
        close(from);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

std::string channel_url(int port)
{
    return "ws://127.0.0.1:" + std::to_string(port) + "/get_te_channel?session=" + kTestSessionId;
}

TEST(Browser, ChromiumGetsTheAttachMessagesDirectAndRelayed)
{
    ASSERT_TRUE(ensure_driver());
    ForkedMaster fm;
    ASSERT_TRUE(fm.fork_now());

    set_directory(OLV_DIR_WEB_ROOT, OLV_SOURCE_DIR, true);
    gApp = app_init();
    LoadUnicodeTables(OLV_SOURCE_DIR "/codepage.dat");
    LoopServer child(true);
    // The size is set before a browser attaches, which is why the messages below speak of 24 and
    // 80 and of the region 0:23:79:0.
    child.run([] { TEResize(gApp->char_te, 24, 80, 1); });
    int port = child.port();
    int master_port = fm.relay_to(port);
    ASSERT_NE(master_port, 0);

    Attach direct = browser_attach(channel_url(port));
    Attach relayed = browser_attach(channel_url(master_port));
    EXPECT_TRUE(fm.end());

    EXPECT_EQ(direct.protocol, "teCtrl");
    ASSERT_EQ(direct.messages.size(), 3u);
    EXPECT_EQ(direct.messages[0], hex("OLV 1.0\n8\n24\n80\n\n0\n"));
    EXPECT_EQ(direct.messages[1].rfind(hex("OLV 1.0\n3\n"), 0), 0u);
    std::string region = hex("OLV 1.0\n2\n0:23:79:0\n\n15360\n");
    EXPECT_EQ(direct.messages[2].rfind(region, 0), 0u);
    // The header is followed by 15360 bytes, which are 30720 hex digits. The screen contents
    // themselves are not compared here.
    EXPECT_EQ(direct.messages[2].size(), region.size() + 15360 * 2);
    EXPECT_EQ(relayed.protocol, "teCtrl");
    // The relay must pass the messages on byte for byte.
    EXPECT_EQ(relayed.messages, direct.messages);
}

// Chromium answers an entry and a yes/no prompt, directly and through the
// master's relay; the child gets the text and the number.
TEST(Browser, ChromiumAnswersPromptsDirectAndRelayed)
{
    ASSERT_TRUE(ensure_driver());
    ForkedMaster fm;
    ASSERT_TRUE(fm.fork_now());
    LoopServer child(true);
    int master_port = fm.relay_to(child.port());
    ASSERT_NE(master_port, 0);
    for (int port : {child.port(), master_port}) {
        SCOPED_TRACE(port == master_port ? "relayed" : "direct");
        olvtest::TempDir out;
        // Started in the background, since the browser has to be connected and answering while
        // this process asks the questions below.
        pid_t node = olvtest::Spawn({"/usr/bin/env", "node", kBrowserDir + "/ws_prompt.js", channel_url(port)}, {},
                                    out / "out.json");
        size_t clients = 0;
        // Waits up to 3000 times 10 ms, about 30 seconds, for the browser to attach; a prompt
        // needs a client to answer it.
        for (int i = 0; i < 3000 && clients == 0; i++) {
            child.run([&] { clients = olv_server_state()->clients.size(); });
            usleep(10000);
        }
        ASSERT_EQ(clients, 1u);
        char *text = nullptr;
        int flags = -1, yes = -1;
        // The second prompt is sent after the first has been answered, so the script receives the
        // two in a fixed order.
        child.run([&] {
            text = client_prompt_entry("Password entry", true, "Please enter your password", &flags);
            yes = client_prompt_yes_no("Host key", "Accept it?");
        });
        EXPECT_EQ(olvtest::WaitExit(node, 60), 0);
        olvtest::KillGroup(node);
        ASSERT_NE(text, nullptr);
        // The percent sign and the blank show that the text arrives without being decoded or split
        // on the way.
        EXPECT_STREQ(text, "p% w");
        // The text belongs to the caller and comes from malloc.
        free(text);
        EXPECT_EQ(flags, 1);
        EXPECT_EQ(yes, 1);
        // What the page received: the entry prompt with 4 after the version line, then the yes/no
        // prompt with 5.
        EXPECT_EQ(olvtest::ReadFile(out / "out.json"),
                  "[\"OLV 1.0\\n4\\nPassword entry\\nPlease enter your password\\n1\\n\\n0\\n\",\"OLV 1.0\\n5\\nHost "
                  "key\\nAccept it?\\n\\n0\\n\"]\n");
    }
    EXPECT_TRUE(fm.end());
}

} // namespace

#else
#include <gtest/gtest.h>
// Built in place of the browser tests when session/app.h is absent, so the gap shows up as a
// skipped test and not as silence.
TEST(ScreenMessages, NeedTheSessionObject)
{
    GTEST_SKIP() << "the session object (session/app.h) is not in this tree";
}
#endif
