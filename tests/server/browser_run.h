// What the chromium tests share: the driver folder and its playwright-core,
// a master started for one test, and where screenshots are kept.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/subprocess.h"

namespace olvtest {

// tests/server/browser, where the node drivers live.
const std::string &BrowserDir();

// Fails the test (fatally) when chromium, node or playwright-core is missing.
void NeedBrowser();

// build-test/artifacts: screenshots outlive the test for a person to look at.
std::string ArtifactDir();

// Children of the master write olv.log.<pid> (started with /debugLogPID)
// into its data folder and live in process groups of their own.
void KillChildren(const std::string &data);

// Ended with SIGTERM, and SIGKILL for its group after ten seconds.
struct Process {
    pid_t pid = -1;
    ~Process();
};

// A master on a free loopback port that serves the console page from the
// source tree, with a data folder of its own.
struct BrowserMaster {
    TempDir data;
    Process master;
    int port = 0;

    // `out_path`: where the master's (and its children's) standard output
    // and error go.
    bool Start(const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {},
               const std::string &out_path = "");
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
    ~BrowserMaster() { KillChildren(data.path); }
};

} // namespace olvtest
