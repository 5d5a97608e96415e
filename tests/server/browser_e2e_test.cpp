// The browser console end to end: headless chromium opens the console page
// from a master started here, connects to a telnet host on loopback, logs
// in, runs commands, presses keys and resizes (tests/server/browser/).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "server/browser_run.h"
#include "session/host_peers.h"
#include "support/subprocess.h"

using namespace olvtest;

namespace {

const std::string kBrowserDir = std::string(OLV_TEST_DIR) + "/server/browser";

// The page against a scripted session in the driver: every message it reads
// and writes is checked byte for byte, prompts included.
TEST(BrowserConsole, SpeaksTheChannelProtocol)
{
    ASSERT_NO_FATAL_FAILURE(NeedBrowser());
    std::string shot = ArtifactDir() + "/browser_console_protocol.png";
    unlink(shot.c_str());
    RunResult r = RunProgram({"/usr/bin/env", "node", kBrowserDir + "/console_protocol.js", OLV_SOURCE_DIR, shot}, {},
                             120);
    EXPECT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("PROTOCOL OK\n", 0), 0u) << r.out;
}

// A master started here; the console page drives it through chromium.
struct MasterRun {
    TempDir data;
    Process master;
    int port = 0;

    bool Start()
    {
        port = FreePort();
        master.pid = Spawn({OLVANE_PATH, "/p", std::to_string(port), "/root-dir", OLV_SOURCE_DIR, "/debugLogPID"},
                           {"OLV_FILE_PATH=" + data.path});
        return master.pid > 0 && WaitForPort(port, 20);
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Runs the driver against the host; the screenshot is kept also when a
    // step failed. Gives the driver's output; failures are reported here.
    std::string Drive(int host_port, const std::string &shot_name, const std::vector<std::string> &extra = {})
    {
        std::string shot = ArtifactDir() + "/" + shot_name;
        std::vector<std::string> argv = {"/usr/bin/env", "node", kBrowserDir + "/console_e2e.js", Url(),
                                         std::to_string(host_port), shot};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return Run(argv, shot);
    }

    // The new user's scenarios (console_user_e2e.js); `shot` names the
    // screenshot the scenario must leave (prefix_shot.png).
    std::string DriveUser(const std::string &scenario, int host_port, const std::string &shot,
                          const std::vector<std::string> &extra = {})
    {
        std::string prefix = ArtifactDir() + "/browser_user_" + scenario;
        std::vector<std::string> argv = {"/usr/bin/env", "node", kBrowserDir + "/console_user_e2e.js", scenario,
                                         Url(), std::to_string(host_port), prefix};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return Run(argv, prefix + "_" + shot + ".png");
    }

    std::string Run(const std::vector<std::string> &argv, const std::string &shot)
    {
        unlink(shot.c_str());
        RunResult r = RunProgram(argv, {}, 240);
        KillChildren(data.path);
        std::string log = ReadFile(data / "olv.log");
        // The session id is a secret: no access or log line shows it.
        static const std::regex id("[0-9a-f]{40}");
        EXPECT_FALSE(std::regex_search(log, id)) << log;
        struct stat st {};
        EXPECT_EQ(stat(shot.c_str(), &st), 0) << "no screenshot at " << shot;
        EXPECT_GT(st.st_size, 1000);
        EXPECT_FALSE(r.timed_out) << r.out;
        EXPECT_EQ(r.status, 0) << r.out << "\nmaster log (tail):\n"
                               << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
        EXPECT_EQ(r.out.rfind("E2E OK\n", 0), 0u) << r.out;
        return r.status == 0 ? r.out : "";
    }
};

// telnetd running a fixture of tests/server/browser instead of a login,
// under socat on a free port; bounded by timeout(1), so a test that dies
// leaves no host behind. Gives the port, or 0.
int StartTelnetHost(Process *host, const std::string &script)
{
    int port = FreePort();
    host->pid = Spawn({"/usr/bin/timeout", "300", "/usr/bin/socat",
                       "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                       "EXEC:/usr/sbin/telnetd -h -E " + kBrowserDir + "/" + script + ",nofork"});
    return host->pid > 0 && WaitForPort(port, 10) ? port : 0;
}

TEST(BrowserConsole, PersonLogsInRunsCommandsPressesKeysAndResizes)
{
    ASSERT_NO_FATAL_FAILURE(NeedBrowser());
    Process host;
    int host_port = StartTelnetHost(&host, "login_host.sh");
    ASSERT_GT(host_port, 0) << "telnet host did not start";
    MasterRun m;
    ASSERT_TRUE(m.Start()) << "master did not start";

    std::string out = m.Drive(host_port, "browser_console.png");
    ASSERT_FALSE(out.empty());
    // What the host received and printed, as the page showed it.
    EXPECT_NE(out.find("\"sttySize\":\"30 100\""), std::string::npos) << out;
    // Up, Left, F1, F2, F6 and F10 of the Linux console emulation.
    EXPECT_NE(out.find("\"keyBytes\":\"HEX: 1b 5b 41 1b 5b 44 1b 5b 5b 41 1b 5b 5b 42 1b 5b 31 37 7e "
                         "1b 5b 32 31 7e\""),
              std::string::npos)
        << out;
}

TEST(BrowserConsole, KeymapInTheDataFolderBindsTheBrowsersKeys)
{
    ASSERT_NO_FATAL_FAILURE(NeedBrowser());
    Process host;
    int host_port = FreePort();
    host.pid = Spawn({"/usr/bin/timeout", "300", "/usr/bin/socat",
                      "TCP-LISTEN:" + std::to_string(host_port) + ",bind=127.0.0.1,reuseaddr,fork",
                      "EXEC:/usr/sbin/telnetd -h -E " + kBrowserDir + "/login_host.sh,nofork"});
    ASSERT_TRUE(host.pid > 0 && WaitForPort(host_port, 10)) << "telnet host did not start";
    MasterRun m;
    mkdir((m.data / "macros").c_str(), 0700);
    WriteFile(m.data / "macros/keymap.json", R"({"<CF1>": "^A^Bxy.", "<F1>": "^C", "q": "zz", "65": "hello"})");
    ASSERT_TRUE(m.Start()) << "master did not start";

    std::string out = m.Drive(host_port, "browser_console_keymap.png", {"keymap"});
    ASSERT_FALSE(out.empty());
    EXPECT_NE(out.find(R"("keymapBytes":["HEX: 01 02 78 79","HEX: 03","HEX: 7a 7a","HEX: 68 65 6c 6c 6f"])"),
              std::string::npos)
        << out;
}

TEST(BrowserConsole, Shows3270HostScreen)
{
    ASSERT_NO_FATAL_FAILURE(NeedBrowser());
    sessiontest::HerculesHost host;
    ASSERT_TRUE(host.Start("CONSOLE TEST LOGO 3270")) << "hercules did not start";
    MasterRun m;
    ASSERT_TRUE(m.Start()) << "master did not start";

    std::string out = m.Drive(host.port, "browser_console_3270.png", {"3270", "CONSOLE TEST LOGO 3270"});
    ASSERT_FALSE(out.empty());
    EXPECT_NE(out.find("\"pfKeys\":24"), std::string::npos) << out;
}

// A master that requires logins: the console is refused until the login
// page has set the cookie, which scripts cannot read and which lasts for
// the browser session.
TEST(BrowserConsole, LoginPageSetsTheSessionCookie)
{
    ASSERT_NO_FATAL_FAILURE(NeedBrowser());
    const std::string salt = "OLV_PASSWORD_SALT=0123456789abcdefghijklmnopqrstu";
    RunResult hash = RunProgram({OLVANE_PATH, "/genpasswdhash", "ann-pw"}, {salt});
    ASSERT_EQ(hash.status, 0);
    TempDir data, config;
    WriteFile(data / "olv_config.json", R"({"loginRequired": true, "userData": "users.json"})");
    WriteFile(config / "users.json", R"({"users":[{"name":"ann","passwordHash":")" + hash.out +
                                         R"(","groups":["all"]}],"groups":{"all":{"privledges":["s","w"]}},)"
                                         R"("maps":{"privledges":{"s":"1","w":"2"}}})");
    Process master;
    int port = FreePort();
    master.pid = Spawn({OLVANE_PATH, "/p", std::to_string(port), "/root-dir", OLV_SOURCE_DIR, "/config-dir",
                        config.path, "/debugLogPID"},
                       {"OLV_FILE_PATH=" + data.path, salt});
    ASSERT_TRUE(WaitForPort(port, 20));
    Process host;
    int host_port = StartTelnetHost(&host, "login_host.sh");
    ASSERT_GT(host_port, 0) << "telnet host did not start";
    RunResult r = RunProgram({"/usr/bin/env", "node", kBrowserDir + "/login_page.js",
                              "http://127.0.0.1:" + std::to_string(port), "ann", "ann-pw", std::to_string(host_port)},
                             {}, 120);
    KillChildren(data.path);
    ASSERT_EQ(r.status, 0) << r.out;
    struct Case {
        const char *text;
    } cases[] = {
        {"\"refusedStatus\":403"},
        {"OLV Status: 15"},
        {"\"wrongMessage\":\"Login failed [invalid username or password]\""},
        {"\"cookiesAfterWrong\":0"},
        {"\"consoleLoaded\":true"},
        {"\"cookies\":[{\"name\":\"aid\",\"path\":\"/\",\"httpOnly\":true,\"sameSite\":\"Lax\",\"expires\":-1,"
         "\"valueLength\":64}]"},
        {"\"scriptSeesCookie\":false"},
        {"\"hostConnected\":true"},
    };
    for (const Case &c : cases)
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.text << "\n" << r.out;
}

// A host port where nothing listens: the session reports the refused
// connection to the console, whose dialog acknowledges it; Reconnect
// brings the report again.
TEST(BrowserConsole, RefusedConnectionIsReportedAndAcknowledged)
{
    ASSERT_NO_FATAL_FAILURE(NeedBrowser());
    MasterRun m;
    ASSERT_TRUE(m.Start()) << "master did not start";
    int refused = FreePort();
    RunResult r = RunProgram({"/usr/bin/env", "node", kBrowserDir + "/console_refused.js",
                              "http://127.0.0.1:" + std::to_string(m.port), std::to_string(refused)},
                             {}, 120);
    KillChildren(m.data.path);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "{\"dialogs\":[{\"step\":\"connect\",\"title\":\"Error\",\"text\":\"Connection Refused\"},"
                     "{\"step\":\"reconnect\",\"title\":\"Error\",\"text\":\"Connection Refused\"}],\"acks\":2}\n");
}

// Colour map entry 15 replaced and a custom colour on a field: the page shows
// the built-in white as white and the custom colour as its nearest entry.
TEST(BrowserConsole, Shows3270ColoursAsPaletteEntries)
{
    ASSERT_NO_FATAL_FAILURE(NeedBrowser());
    sessiontest::HerculesHost host;
    // The first field is protected (normal), the second protected intensified.
    ASSERT_TRUE(host.Start("CUSTOM COLOUR FIELD\n@SBA 2,0\n@SF HP\nBUILTIN WHITE FIELD")) << "hercules did not start";
    MasterRun m;
    ASSERT_TRUE(m.Start()) << "master did not start";
    std::string shot = ArtifactDir() + "/browser_console_colours.png";
    unlink(shot.c_str());
    RunResult r = RunProgram({"/usr/bin/env", "node", kBrowserDir + "/console_colours.js",
                              "http://127.0.0.1:" + std::to_string(m.port), std::to_string(host.port), shot,
                              "BUILTIN WHITE FIELD", "CUSTOM COLOUR FIELD"},
                             {}, 180);
    KillChildren(m.data.path);
    EXPECT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("COLOURS OK\n", 0), 0u) << r.out;
}

// A shell behind telnetd in the Linux console emulation: UTF-8 both ways,
// colours, Alt, scroll-back, the window's size, fit, copy, the host's exit,
// reconnect, Disconnect and a reload.
TEST(BrowserConsole, NewUserAtAShell)
{
    ASSERT_NO_FATAL_FAILURE(NeedBrowser());
    Process host;
    int host_port = StartTelnetHost(&host, "shell_host.sh");
    ASSERT_GT(host_port, 0) << "telnet host did not start";
    MasterRun m;
    ASSERT_TRUE(m.Start()) << "master did not start";

    std::string out = m.DriveUser("shell", host_port, "wide");
    ASSERT_FALSE(out.empty());
    EXPECT_NE(out.find("\"typedBytes\":\"c3 a9 0a\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"altBytes\":\"1b 62 0a\""), std::string::npos) << out;
}

// Nobody listens on the port: the page says so.
TEST(BrowserConsole, RefusedPortShowsAnError)
{
    ASSERT_NO_FATAL_FAILURE(NeedBrowser());
    MasterRun m;
    ASSERT_TRUE(m.Start()) << "master did not start";
    std::string out = m.DriveUser("refused", sessiontest::RefusedPort(), "refused");
    ASSERT_FALSE(out.empty());
    EXPECT_NE(out.find("\"state\":\"Not connected\""), std::string::npos) << out;
}

// A scripted 3270 host that answers: the status line shows the lock after
// Enter and clears with the host's answer; a click places the cursor.
TEST(BrowserConsole, ScriptedHost3270StatusLineAndClick)
{
    ASSERT_NO_FATAL_FAILURE(NeedBrowser());
    TempDir dir;
    Process host;
    int host_port = FreePort();
    std::string log = dir / "records.log";
    host.pid = Spawn({"/usr/bin/timeout", "300", "/usr/bin/python3", kBrowserDir + "/tn3270_script_host.py",
                      std::to_string(host_port), log, "280"});
    ASSERT_TRUE(host.pid > 0 && WaitForPort(host_port, 10)) << "3270 host did not start";
    MasterRun m;
    ASSERT_TRUE(m.Start()) << "master did not start";

    // Model 2 (em3270idx 0) and model 4 (2): other cell heights in the
    // session's pixels, the same cells clicked.
    for (const char *model : {"0", "2"}) {
        SCOPED_TRACE(std::string("em3270idx ") + model);
        std::string out = m.DriveUser("3270", host_port, std::string("3270_") + model, {model});
        ASSERT_FALSE(out.empty());
        EXPECT_NE(out.find("\"locked\":{\"shown\":true,\"text\":\"X SYSTEM\""), std::string::npos) << out;
    }
    // Enter from the field at row 2: cursor after "abc" (row 2, column 18),
    // the field's data from position 170; once from each model.
    std::string records = ReadFile(log);
    EXPECT_NE(records.find("TTYPE IBM-3278-2"), std::string::npos) << records;
    EXPECT_NE(records.find("TTYPE IBM-3278-4"), std::string::npos) << records;
    size_t first = records.find("IN 7dc2f211c26a818283\n");
    EXPECT_NE(first, std::string::npos) << records;
    EXPECT_NE(records.find("IN 7dc2f211c26a818283\n", first + 1), std::string::npos) << records;
}

// Hercules' console to a model 4: its logo on the default screen, the lock
// after Enter (Hercules never answers, so it stays).
TEST(BrowserConsole, HerculesModel4)
{
    ASSERT_NO_FATAL_FAILURE(NeedBrowser());
    sessiontest::HerculesHost host;
    ASSERT_TRUE(host.Start("CONSOLE MODEL 4 LOGO")) << "hercules did not start";
    MasterRun m;
    ASSERT_TRUE(m.Start()) << "master did not start";
    std::string out = m.DriveUser("hercules", host.port, "hercules", {"CONSOLE MODEL 4 LOGO"});
    ASSERT_FALSE(out.empty());
    EXPECT_NE(out.find("\"cells\":{\"rows\":24,\"cols\":80}"), std::string::npos) << out;
    EXPECT_NE(out.find("\"locked\":{\"shown\":true,\"text\":\"X SYSTEM\""), std::string::npos) << out;
}

} // namespace
