// Print jobs of a session reach the system's spooler: an "lp" stand-in first
// on PATH records its arguments and the job's bytes, and exits as told.
#include <event2/event.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/trace.h"
#include "lib/ite/charte.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/te_print.h"
#include "server/server_state.h"
#include "session/app.h"
#include "session/app_settings.h"
#include "session/settings_test_app.h"
#include "support/subprocess.h"

namespace {

using settingstest::MakeSettings;
using settingstest::NewApp;
using settingstest::TraceCapture;

// Records its arguments one per line, copies the file named by the third (after "-s" and "--"),
// and exits with the number in the status file, so a test picks the outcome before printing.
const char kStub[] = "#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > \"$LP_STUB_DIR/argv\"\n"
                     "cat \"$3\" > \"$LP_STUB_DIR/data\"\n"
                     "exit \"$(cat \"$LP_STUB_DIR/status\")\"\n";

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class AppPrint : public ::testing::Test {
protected:
    // Shared by the whole suite, since the environment and the event base are process-wide and
    // sessions look to both.
    static inline olvtest::TempDir *data, *bin, *empty, *stub;
    static inline event_base *base;
    static inline std::string path;

    static void SetUpTestSuite()
    {
        data = new olvtest::TempDir();
        bin = new olvtest::TempDir();
        empty = new olvtest::TempDir();
        stub = new olvtest::TempDir();
        // The session's data folder comes from the environment.
        setenv("OLV_FILE_PATH", data->path.c_str(), 1);
        setenv("LP_STUB_DIR", stub->path.c_str(), 1);
        olvtest::WriteFile(*bin / "lp", kStub);
        // A PATH search skips files that are not executable.
        chmod((*bin / "lp").c_str(), 0755);
        const char *p = getenv("PATH");
        // Kept so that tests which narrow PATH can put it back; the fallback covers an unset
        // variable.
        path = p ? p : "/usr/bin:/bin";
        base = event_base_new();
        olv_server_state()->event_base = base;
    }
    static void TearDownTestSuite()
    {
        setenv("PATH", path.c_str(), 1);
        // The server state is cleared before the base is freed, so it never holds a dangling
        // pointer.
        olv_server_state()->event_base = nullptr;
        event_base_free(base);
        delete data;
        delete bin;
        delete empty;
        delete stub;
    }

    // Checks the mapping the tests depend on: emulate 10 gives emulator type 5, prnopt 0 gives
    // printer type 4, and the screen is 24 by 80.
    CharTE *VtSession()
    {
        App *app = NewApp();
        app_apply_settings(app, MakeSettings({{"emulate", "10"}, {"prnopt", "0"}, {"lines", "24"}, {"col", "80"}}));
        CharTE *te = app->char_te;
        EXPECT_EQ(te->emulatorType, 5);
        EXPECT_EQ(te->printDest[0].type, 4);
        EXPECT_EQ(te->vlines, 24);
        EXPECT_EQ(te->vcols, 80);
        // The session names the only folder its files go to.
        EXPECT_EQ(std::string(te->settings.captureFolder), data->path + "/capture");
        return te;
    }

    // Runs the loop until the condition holds (at most ten seconds).
    template <typename F>
    bool LoopUntil(F done)
    {
        // The non-blocking pass handles what is ready and returns, so the condition is looked at
        // again every 10 ms even when no event arrives.
        for (int i = 0; i < 1000 && !done(); i++) {
            event_base_loop(base, EVLOOP_NONBLOCK);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    static void Feed(CharTE *te, const std::string &bytes)
    {
        for (unsigned char c : bytes) TEProcessByte(te, c);
    }
};

TEST_F(AppPrint, PrintScreenReachesTheSpooler)
{
    setenv("PATH", (bin->path + ":" + path).c_str(), 1);
    const std::string spool = data->path + "/capture/spl0000.spl";
    // Each of the 24 rows is padded to 80 columns plus CR LF, 82 bytes; 24 * 82 is 1968, and the
    // form feed makes 1969.
    std::string want = "hello" + std::string(75, ' ') + "\r\n";
    for (int i = 0; i < 23; i++) want += std::string(80, ' ') + "\r\n";
    want += "\f";
    ASSERT_EQ(want.size(), 1969u);

    // A job that lp accepts has its spool file deleted; one that fails keeps it.
    struct {
        const char *status;
        bool kept;
    } runs[] = {{"0", false}, {"1", true}};
    for (const auto &run : runs) {
        SCOPED_TRACE(run.status);
        olvtest::WriteFile(stub->path + "/status", run.status);
        // A leftover from the previous run would satisfy the wait below too early.
        unlink((stub->path + "/argv").c_str());
        TraceCapture trace(TRACE_PRINT | TRACE_ERROR);
        CharTE *te = VtSession();
        // Homes the cursor, clears the screen, writes the text and asks for a screen print with
        // ESC [ i.
        Feed(te, "\033[H\033[2Jhello\033[i");
        // The argument file appears before the stub has copied the data, so the wait also needs a
        // sign that lp has ended: its traced status, or the spool file being gone.
        ASSERT_TRUE(LoopUntil([&] {
            return Exists(stub->path + "/argv") && (run.kept ? trace.Count("lp ended with status [1]") == 1
                                                             : !Exists(spool));
        })) << trace.Text();
        EXPECT_EQ(olvtest::ReadFile(stub->path + "/argv"), "-s\n--\n" + spool + "\n");
        EXPECT_EQ(olvtest::ReadFile(stub->path + "/data"), want);
        EXPECT_EQ(Exists(spool), run.kept);
        if (run.kept) EXPECT_EQ(olvtest::ReadFile(spool), want);
        // Removes the kept file so that the fixed name spl0000 is free again.
        unlink(spool.c_str());
    }
}

TEST_F(AppPrint, CaptureWritesIntoTheCaptureFolder)
{
    CharTE *te = VtSession();
    snprintf(te->settings.captureName, sizeof te->settings.captureName, "%s", "session.cap");
    te->settings.camode = 1;
    te->settings.captureFlags = 0x2;
    ASSERT_EQ(setcapt(te, 2), 0);
    // The explicit length of 11 carries the NUL through. CR, NUL, 0x1A and DEL are left out of the
    // capture, while LF stays.
    Feed(te, std::string("one\r\n\0two\x1a\x7f", 11));
    // Capture is ended before the file is read back.
    EXPECT_EQ(setcapt(te, 0), 0);
    EXPECT_EQ(olvtest::ReadFile(data->path + "/capture/session.cap"), "one\ntwo");
}

TEST_F(AppPrint, NoSpoolerNoJob)
{
    // With just an empty folder on PATH there is no lp to find, so choosing the printer must fail
    // and leave its state at 0.
    setenv("PATH", empty->path.c_str(), 1);
    CharTE *te = VtSession();
    EXPECT_EQ(setprint(te, 4), 1);
    EXPECT_EQ(te->printDest[0].state, 0);
    setenv("PATH", path.c_str(), 1);
}

}  // namespace
