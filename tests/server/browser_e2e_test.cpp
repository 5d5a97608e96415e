// The browser console end to end: headless chromium opens the console page
// from a master started here, connects to a telnet host on loopback, logs
// in, runs commands, presses keys and resizes (tests/server/browser/).
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "session/host_peers.h"
#include "support/subprocess.h"

using namespace olvtest;

namespace {

const std::string kBrowserDir = std::string(OLV_TEST_DIR) + "/server/browser";

std::string Dirname(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool OnPath(const std::string &name)
{
    RunResult r = RunProgram({"/bin/sh", "-c", "command -v " + name}, {}, 10);
    return r.status == 0 && !r.out.empty();
}

// playwright-core from npm, once per checkout; the browser is the system's.
bool EnsureDriver(std::string *why)
{
    if (access((kBrowserDir + "/node_modules/playwright-core/package.json").c_str(), F_OK) == 0)
        return true;
    // The other browser tests install into the same folder; one at a time.
    RunResult r = RunProgram({"/bin/sh", "-c",
                              "cd '" + kBrowserDir +
                                  "' && flock /tmp/olv-browser-npm.lock sh -c "
                                  "'test -f node_modules/playwright-core/package.json || "
                                  "npm install --no-audit --no-fund' 2>&1"},
                             {}, 240);
    *why = r.out;
    return r.status == 0;
}

struct Process {
    pid_t pid = -1;
    ~Process()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            if (WaitExit(pid, 10) < 0)
                KillGroup(pid);
        }
    }
};

// Children of the master write olv.log.<pid> (started with /debugLogPID) and
// live in process groups of their own.
void KillChildren(const std::string &data)
{
    if (DIR *d = opendir(data.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.rfind("olv.log.", 0) == 0) {
                pid_t pid = atoi(n.c_str() + 8);
                if (pid > 0)
                    kill(pid, SIGKILL);
            }
        }
        closedir(d);
    }
}

std::string ArtifactDir()
{
    std::string dir = Dirname(OLVANE_PATH) + "/artifacts";
    mkdir(dir.c_str(), 0755);
    return dir;
}

void NeedBrowser()
{
    ASSERT_TRUE(OnPath("chromium")) << "the chromium package is needed";
    ASSERT_TRUE(OnPath("node")) << "the nodejs package is needed";
    std::string why;
    ASSERT_TRUE(EnsureDriver(&why)) << "npm install of playwright-core failed:\n" << why;
}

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

    // Runs the driver against the host; the screenshot is kept also when a
    // step failed. Gives the driver's output; failures are reported here.
    std::string Drive(int host_port, const std::string &shot_name, const std::vector<std::string> &extra = {})
    {
        std::string shot = ArtifactDir() + "/" + shot_name;
        unlink(shot.c_str());
        std::vector<std::string> argv = {"/usr/bin/env", "node", kBrowserDir + "/console_e2e.js",
                                         "http://127.0.0.1:" + std::to_string(port), std::to_string(host_port), shot};
        argv.insert(argv.end(), extra.begin(), extra.end());
        RunResult r = RunProgram(argv, {}, 180);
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

TEST(BrowserConsole, PersonLogsInRunsCommandsPressesKeysAndResizes)
{
    ASSERT_NO_FATAL_FAILURE(NeedBrowser());
    Process host;
    int host_port = FreePort();
    // Bounded by timeout(1), so a test that dies leaves no host behind.
    host.pid = Spawn({"/usr/bin/timeout", "300", "/usr/bin/socat",
                      "TCP-LISTEN:" + std::to_string(host_port) + ",bind=127.0.0.1,reuseaddr,fork",
                      "EXEC:/usr/sbin/telnetd -h -E " + kBrowserDir + "/login_host.sh,nofork"});
    ASSERT_TRUE(host.pid > 0 && WaitForPort(host_port, 10)) << "telnet host did not start";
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

} // namespace
