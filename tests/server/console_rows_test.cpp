// Coloured rows in the console page: chromium shows a telnet host's shell
// that paints two rows on a blue background (tests/server/browser/console_rows.js).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "server/browser_run.h"
#include "session/host_peers.h"
#include "support/subprocess.h"

using namespace olvtest;

// The node driver judges the colours in the page. This side sees only its exit status, the first
// line of its output and whether a screenshot was written.
TEST(BrowserConsoleRows, BackgroundRunsFillTheirRowsWithoutStripes)
{
    ASSERT_NO_FATAL_FAILURE(NeedBrowser());
    sessiontest::TelnetHost host;
    ASSERT_TRUE(host.Start("../../server/browser/shell_host.sh")) << "telnet host did not start";
    BrowserMaster m;
    ASSERT_TRUE(m.Start()) << "master did not start";

    const std::string shot = ArtifactDir() + "/browser_console_rows.png";
    // The artifacts folder outlives the test, so an old picture is removed first; otherwise the
    // stat at the end could pass on one from an earlier run.
    unlink(shot.c_str());
    RunResult r = RunProgram({"/usr/bin/env", "node", BrowserDir() + "/console_rows.js", m.Url(),
                              std::to_string(host.port), shot},
                             {}, 120);
    // EXPECT and not ASSERT, so one failed run reports the timeout, status, output and screenshot
    // together.
    EXPECT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("E2E OK\n", 0), 0u) << r.out;
    struct stat st {};
    EXPECT_EQ(stat(shot.c_str(), &st), 0) << "no screenshot at " << shot;
}
