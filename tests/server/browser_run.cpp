/*
 * Checks that chromium, node and playwright-core can be used, then starts and stops the server
 * under test. NeedBrowser goes first, since it may have to install the driver;
 * BrowserMaster::Start then picks a port, spawns the program and waits for the port to answer. At
 * the end ~BrowserMaster kills the children, found by log file names in the data folder, before
 * ~Process ends the master and the folder goes last.
 */
#include "server/browser_run.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace olvtest {

namespace {

bool on_path(const std::string &name)
{
    RunResult r = RunProgram({"/bin/sh", "-c", "command -v " + name}, {}, 10);
    return r.status == 0 && !r.out.empty();
}

// playwright-core from npm, once per checkout; the browser is the system's.
bool ensure_driver(std::string *why)
{
    // Quick answer without the lock. The shell line below tests the same file again once it holds
    // the lock, as another process may have installed it meanwhile.
    if (access((BrowserDir() + "/node_modules/playwright-core/package.json").c_str(), F_OK) == 0)
        return true;
    // The other browser tests install into the same folder; one at a time.
    RunResult r = RunProgram({"/bin/sh", "-c",
                              "cd '" + BrowserDir() +
                                  "' && flock /tmp/olv-browser-npm.lock sh -c "
                                  "'test -f node_modules/playwright-core/package.json || "
                                  "npm install --no-audit --no-fund' 2>&1"},
                             {}, 240);
    *why = r.out;
    return r.status == 0;
}

} // namespace

const std::string &BrowserDir()
{
    static const std::string dir = std::string(OLV_TEST_DIR) + "/server/browser";
    return dir;
}

void NeedBrowser()
{
    // ASSERT_TRUE returns from this function only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_TRUE(on_path("chromium")) << "the chromium package is needed";
    ASSERT_TRUE(on_path("node")) << "the nodejs package is needed";
    std::string why;
    ASSERT_TRUE(ensure_driver(&why)) << "npm install of playwright-core failed:\n" << why;
}

std::string ArtifactDir()
{
    std::string exe = OLVANE_PATH;
    size_t slash = exe.rfind('/');
    // "build/olvane" gives "build/artifacts"; a bare "olvane" gives "./artifacts".
    std::string dir = (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/artifacts";
    mkdir(dir.c_str(), 0755);
    return dir;
}

void KillChildren(const std::string &data)
{
    if (DIR *d = opendir(data.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.rfind("olv.log.", 0) == 0) {
                pid_t pid = atoi(n.c_str() + 8);
                // atoi gives 0 for a name without a number, and kill(0) would signal the test's
                // own process group.
                if (pid > 0)
                    kill(pid, SIGKILL);
            }
        }
        closedir(d);
    }
}

Process::~Process()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        if (WaitExit(pid, 10) < 0)
            KillGroup(pid);
    }
}

bool BrowserMaster::Start(const std::vector<std::string> &args, const std::vector<std::string> &env,
                          const std::string &out_path)
{
    port = FreePort();
    std::vector<std::string> argv = {OLVANE_PATH, "/p", std::to_string(port), "/root-dir", OLV_SOURCE_DIR,
                                     "/debugLogPID"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs = {"OLV_FILE_PATH=" + data.path};
    envs.insert(envs.end(), env.begin(), env.end());
    // Spawn takes only standard output; error joins it there.
    if (!out_path.empty())
        argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    // The shell wrapper uses exec, so this pid is still the server's own and signals reach it
    // directly.
    master.pid = Spawn(argv, envs, out_path);
    return master.pid > 0 && WaitForPort(port, 20);
}

} // namespace olvtest
