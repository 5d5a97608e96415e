// Screen matching in a running session: a master and its child with
// matching.json in the data folder, a telnet host on loopback, and a
// browser on the relayed channel.
#include "server/channel_browser.h"
#include "server/loop_server.h"
#include "session/host_peers.h"
#include "support/http_client.h"
#include "support/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

using namespace olvtest;

namespace {

// Locations are column, row, width and height, counted from 1: the hotspot at [10, 3, 4, 1] covers
// columns 10 to 13 of row 3, just under "MENU". The READY screen gets a rewrite to switch to,
// while an ECHO: screen only writes a line to the log, which lets a test count how often the rules
// were evaluated.
const char *kRules = R"({
  "rewriteOptions": {"w": 80, "h": 24},
  "screenOptions": {"dataThreshold": 10},
  "screens": [
    {"matches": "READY", "matchedContinue": true,
     "destinations": [{"rewrite": [
        {"clear": true, "text": "REWRITTEN", "location": [10, 2]},
        {"text": "MENU", "location": [10, 3, 4, 1],
         "hotspot": {"proc": "VEL_PROC_DUMP_ARGS", "args": {"hit": 1}}}]}]},
    {"matches": "ECHO:", "destinations": [{"proc": "VEL_PROC_DUMP_ARGS", "args": "echo"}]}
  ]})";

// Lines of the child's log that hold the text.
int CountInLogs(const std::string &dir, const std::string &text)
{
    // The logs go through one cat because grep -c would otherwise print a count for each file. -F
    // is needed as the texts contain brackets and braces, and neither the text nor the folder may
    // hold a single quote or shell syntax. With no log yet, grep reads empty input and prints 0.
    RunResult r = RunProgram({"/bin/sh", "-c", "cat " + dir + "/olv.log.* 2>/dev/null | grep -cF -- '" + text + "'"});
    return r.out.empty() ? 0 : std::stoi(r.out);
}

bool WaitForCount(const std::string &dir, const std::string &text, int count)
{
    // Up to 100 tries, 100 ms apart, so roughly ten seconds. Reaching more than count also passes,
    // which is why tests that need an exact number call CountInLogs afterwards.
    for (int i = 0; i < 100; i++) {
        if (CountInLogs(dir, text) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string Cell(const ChannelBrowser &b, int row, int col, int n)
{
    // Row and column count from 0 here, unlike the locations in the rules. Text that runs past the
    // edge comes back shorter, and a row below the screen gives an empty string; characters
    // outside ASCII show as '?'.
    std::string s;
    for (int c = col; c < col + n && row < (int)b.screen.size() && c < (int)b.screen[row].size(); c++)
        s += b.screen[row][c] < 0x80 ? (char)b.screen[row][c] : '?';
    return s;
}

// A master whose data folder holds the rules, one session on a host and
// a browser attached to it through the master's relay.
struct MatchingSession {
    // Declared first so that it is destroyed last, after the destructor body has stopped the
    // master that works in this folder.
    TempDir data;
    pid_t master = -1;
    int port = 0;
    std::string id;
    std::unique_ptr<ChannelBrowser> browser;

    // Stops at the first step that fails. The destructor still ends a master that was already
    // spawned, and skips the session shutdown when no id was obtained.
    bool Start(const char *rules, int host_port, const std::string &jxv)
    {
        if (mkdir((data.path + "/macros").c_str(), 0700) != 0)
            return false;
        // Written before the spawn, so the rules are in place whenever the processes look for
        // them.
        WriteFile(data.path + "/macros/matching.json", rules);
        port = FreePort();
        master = Spawn({OLVANE_PATH, "/p", std::to_string(port), "/root-dir", OLV_SOURCE_DIR, "/debugmask",
                        "0x40200000", "/debugLogPID"},
                       {"OLV_FILE_PATH=" + data.path});
        // The requests below would be refused if they were sent before the master listens.
        if (!WaitForPort(port, 20))
            return false;
        HttpReply r = HttpPost(port, "/new_session", R"({"deviceId":"d1","proxyTEChannel":true})");
        std::smatch m;
        // The id names the session in every later request, including the one that ends it, so a
        // reply without 40 hex digits counts as a failed start.
        if (!std::regex_search(r.body, m, std::regex(R"re("sessionId":"([0-9a-f]{40})")re")))
            return false;
        id = m[1];
        r = HttpPost(port, "/load_config?session=" + id,
                     R"({"jxv":{"node":"127.0.0.1","port":)" + std::to_string(host_port) + "," + jxv +
                         R"(},"connectToHost":true})");
        if (r.body != R"({"code":0,"message":"success"})")
            return false;
        // Connects to the master's port, not the child's, so everything the browser sees has
        // passed through the relay.
        browser = std::make_unique<ChannelBrowser>(port);
        if (!browser->Upgrade(id))
            return false;
        browser->Send(4000, {});
        return true;
    }
    std::string SwitchScreens() { return HttpPost(port, "/switch_screens?session=" + id, "{}").body; }
    // The session is ended through the master, so that request has to go out before the SIGINT.
    // The master then has up to 30 seconds to exit before the group is killed.
    ~MatchingSession()
    {
        if (master <= 0)
            return;
        if (!id.empty())
            HttpPost(port, "/shutdown_session?session=" + id, "{}");
        kill(master, SIGINT);
        WaitExit(master, 30);
        KillGroup(master);
    }
};

} // namespace

TEST(MatchingEndToEnd, RewriteScreenHotspotAndDataThreshold)
{
    sessiontest::TelnetHost host;
    ASSERT_TRUE(host.Start());
    MatchingSession s;
    // The host must already be listening, as its port goes into the session's configuration.
    ASSERT_TRUE(s.Start(kRules, host.port, R"("commtype":7,"emulate":12,"lines":24,"col":80)"));
    ChannelBrowser &b = *s.browser;
    ASSERT_TRUE(b.WaitFor("READY TERM=")) << b.Text();

    // The rewrite screen replaces the host's while it is shown.
    std::string r = s.SwitchScreens();
    ASSERT_TRUE(b.WaitFor("REWRITTEN")) << r << b.Text();
    // Location [10, 2] in the rules is row index 1 and column index 9 here.
    EXPECT_EQ(Cell(b, 1, 9, 9), "REWRITTEN");
    EXPECT_EQ(Cell(b, 2, 9, 4), "MENU");

    // Cells are 9 x 24 pixels in the 800 x 600 frame at 80 x 24: a click in
    // the middle of column 11, row 3 hits the hotspot, one left of it not.
    const std::string hit = R"(app_proc_dump_args: {"args":{"hit":1}})";
    // x = 94 lies within 90 to 98, which is column 11, and y = 60 lies within 48 to 71, which is
    // row 3.
    b.Send(4004, {"0", std::to_string(10 * 9 + 4), std::to_string(2 * 24 + 12)});
    EXPECT_TRUE(WaitForCount(s.data.path, hit, 1));
    // x = 76 is column 9, directly left of the hotspot. The miss is sent ahead of a second hit, so
    // once that hit is logged the miss should have been handled too, and the exact count below can
    // expose it.
    b.Send(4004, {"0", std::to_string(8 * 9 + 4), std::to_string(2 * 24 + 12)});
    b.Send(4004, {"0", std::to_string(10 * 9 + 4), std::to_string(2 * 24 + 12)});
    EXPECT_TRUE(WaitForCount(s.data.path, hit, 2));
    EXPECT_EQ(CountInLogs(s.data.path, hit), 2);

    // A second switch goes back from the rewrite to the host's screen.
    s.SwitchScreens();
    ASSERT_TRUE(b.WaitFor("READY TERM=")) << b.Text();

    // A read of no more than the threshold's bytes is not evaluated.
    const std::string echo = R"(app_proc_dump_args: {"args":"echo")";
    // Taken as a baseline, so the checks below count only what the two typed lines add.
    int before = CountInLogs(s.data.path, echo);
    b.Type("ab\r");
    ASSERT_TRUE(b.WaitFor("ECHO:ab")) << b.Text();
    b.Type("a-line-long-enough-to-pass\r");
    ASSERT_TRUE(b.WaitFor("ECHO:a-line-long-enough-to-pass")) << b.Text();
    // The wait covers the delay of the log, and the exact check after it shows that only one of
    // the two lines was evaluated; had the short one counted as well, the total would be before +
    // 2.
    EXPECT_TRUE(WaitForCount(s.data.path, echo, before + 1));
    EXPECT_EQ(CountInLogs(s.data.path, echo), before + 1);
}

TEST(MatchingEndToEnd, RewritesA3270HostScreen)
{
    sessiontest::HerculesHost host;
    ASSERT_TRUE(host.Start("OLVTEST READY")) << "hercules did not start";
    MatchingSession s;
    ASSERT_TRUE(s.Start(R"({"rewriteOptions":{"w":80,"h":24},"screens":[{"matches":"OLVTEST",
        "destinations":[{"rewrite":[{"clear":true,"text":"REWRITTEN","location":[10,2]}]}]}]})",
                        host.port, R"("commtype":7,"emulate":24)"));
    ChannelBrowser &b = *s.browser;
    ASSERT_TRUE(b.WaitFor("OLVTEST READY")) << b.Text();
    s.SwitchScreens();
    ASSERT_TRUE(b.WaitFor("REWRITTEN")) << b.Text();
    EXPECT_EQ(Cell(b, 1, 9, 9), "REWRITTEN");
    // The rewrite has "clear" set, so no host text may show through anywhere on the screen, not
    // just under the new words.
    EXPECT_EQ(b.Text().find("OLVTEST"), std::string::npos) << b.Text();
    s.SwitchScreens();
    ASSERT_TRUE(b.WaitFor("OLVTEST READY")) << b.Text();
}

TEST(MatchingEndToEnd, ItemGroupOnA5250SignOnCountsRowsFromTheTop)
{
    olvtest::TempDir dir;
    // Clear Unit, Write To Display: "SIGN ON" at row 1, "User" at row 3.
    WriteFile(dir / "script.txt",
              "send 00 33 12 A0 00 00 04 00 00 03 04 40 04 11 00 18 11 01 02 22 E2 C9 C7 D5 40 D6 D5 20 11 03 02 "
              "E4 A2 85 99 11 03 0A 1D 40 00 24 00 0A 13 03 0B 04 52 00 00\nexpect\n");
    pid_t host = Spawn({"/usr/bin/python3", std::string(OLV_TEST_DIR) + "/lib/ite/te5250/tn5250_host.py", "--script",
                        dir / "script.txt", "--log", dir / "wire.txt"},
                       {}, dir / "host.out");
    ASSERT_GT(host, 0);
    // The host script announces its port on standard output; the number starts five characters
    // after the beginning of "PORT ".
    ASSERT_TRUE(WaitForFileContaining(dir / "host.out", "PORT ", 10));
    std::string out = ReadFile(dir / "host.out");
    int host_port = std::stoi(out.substr(out.find("PORT ") + 5));
    {
        // The inner block ends the session before the host it is connected to is killed.
        MatchingSession s;
        // The first destination logs the matched item groups as soon as the screen matches. The
        // second places a hotspot on the same cells as "User", columns 2 to 5 of row 3, which the
        // clicks below aim at.
        ASSERT_TRUE(s.Start(R"({"rewriteOptions":{"w":80,"h":24},"screens":[{"matches":"SIGN ON",
            "itemGroups":{"user":{"regex":"User"}},
            "destinations":[{"proc":"VEL_PROC_DUMP_ARGS"},{"rewrite":[{"text":"U","location":[2,3,4,1],
              "hotspot":{"proc":"VEL_PROC_DUMP_ARGS","args":{"hit":"user"}}}]}]}]})",
                            host_port, R"("commtype":7,"emulate":22)"));
        ASSERT_TRUE(s.browser->WaitFor("SIGN ON")) << s.browser->Text();
        // Row 3 from the top has to be logged as y 3; counted from the bottom of a 24-row screen
        // it would be 22. The width of 4 is the length of "User".
        const std::string group =
            R"("itemGroups":{"user":[{"":{"location":{"block":false,"description":"No Description","h":1,"w":4,"x":2,"y":3},"matchedString":"User"}}]})";
        EXPECT_TRUE(WaitForCount(s.data.path, group, 1))
            << s.browser->Text() << RunProgram({"/bin/sh", "-c", "grep -h -e dump_args -e matchScreen -e total -e scan " + s.data.path + "/olv.log.*"}).out;
        // A click on "User" where the browser shows it (column 3, row 3 from
        // the top; cells of 800 / 80 by 600 / rows pixels) hits the hotspot
        // there, one row lower does not.
        int cell_h = 600 / s.browser->rows;
        // Looks for the word at column index 1, which is column 2 of the rules; -1 remains if no
        // row has it, and the assertion then fails.
        int user_row = -1;
        for (int r = 0; r < (int)s.browser->screen.size(); r++)
            if (Cell(*s.browser, r, 1, 4) == "User")
                user_row = r;
        ASSERT_EQ(user_row, 2) << s.browser->Text();
        const std::string hit = R"(app_proc_dump_args: {"args":{"hit":"user"}})";
        // x = 25 falls in the third 10-pixel cell, on the second letter of "User". With 24 rows a
        // cell is 25 pixels high, so this click lands at y = 87 in row 4, and the next at y = 62
        // in row 3.
        s.browser->Send(4004, {"0", std::to_string(2 * 10 + 5), std::to_string((user_row + 1) * cell_h + cell_h / 2)});
        s.browser->Send(4004, {"0", std::to_string(2 * 10 + 5), std::to_string(user_row * cell_h + cell_h / 2)});
        EXPECT_TRUE(WaitForCount(s.data.path, hit, 1)) << s.browser->rows;
        // Gives a wrongly accepted first click time to reach the log before the exact count.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(CountInLogs(s.data.path, hit), 1);

    }
    KillGroup(host);
}
