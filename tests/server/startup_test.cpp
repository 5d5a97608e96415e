/*
 * Tests start-up from argument parsing to a listening process, partly by running the real program
 * and partly by calling its mask and folder functions directly. Program gives every run a data
 * folder through its environment. Runs that end by themselves go through run(), which hands back
 * status and output; masters and children that stay up are spawned, awaited by port or log text,
 * signalled, and then waited for. Waiting for readiness before sending a signal or starting a
 * rival process is what keeps these tests free of races.
 */
#include "server/directories.h"
#include "server/server_main.h"
#include "support/subprocess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace olvtest;

namespace {

// The program runs with a data folder of its own and no trace file in the
// caller's home.
struct Program {
    // Two Program objects in one test have separate folders, so their logs can't be mixed up.
    TempDir data;
    std::vector<std::string> env() const { return {"OLV_FILE_PATH=" + data.path}; }
    RunResult run(std::vector<std::string> args, int timeout = 20) const
    {
        // args is a copy, so putting the program path in front leaves the caller's case table
        // unchanged.
        args.insert(args.begin(), OLVANE_PATH);
        return RunProgram(args, env(), timeout);
    }
};

const char kUsageHead[] = "usage: olvane\nOptions:\n    /h                  : Display this help message.\n";

} // namespace

TEST(CommandLine, HelpPrintsUsageAndExitsOne)
{
    Program p;
    RunResult r = p.run({"/h"});
    EXPECT_EQ(r.status, 1);
    // A backward search that starts at position 0 can match only there, which makes this a prefix
    // test.
    EXPECT_EQ(r.out.rfind(kUsageHead, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("/UninstallService   : Uninstall proxy server Windows Service Components.\n"),
              std::string::npos);
}

TEST(CommandLine, RefusedArguments)
{
    struct Case {
        std::vector<std::string> args;
        const char *illegal; // the text of "Illegal option [...]", or null for the usage alone
    } cases[] = {
        {{"/nosuch", "x"}, "/nosuch"},
        {{"/nosuch"}, nullptr}, // an option in the last place lacks its value
        {{"stray"}, "stray"},
        {{"/p"}, nullptr},                  // value missing
        {{"/p", "0"}, "0"},                 // port out of range
        {{"/p", "65536"}, "65536"},
        {{"/p", "4294967376"}, "4294967376"}, // would wrap to 80
        {{"/p", "80x"}, "80x"},
        {{"/debugmask", "0x100000000"}, "0x100000000"},
        {{"/debugroute", "1FFFFFFFF"}, "1FFFFFFFF"},
        {{"-root-dir"}, nullptr},
    };
    Program p;
    for (const auto &c : cases) {
        RunResult r = p.run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        // The output must begin with the expected text. For {"/p", "80x"} that is "Illegal option
        // [80x]." followed by the usage, so the bad value is named, not the option. In the null
        // cases, starting with "usage: " also rules out an "Illegal option" line before it.
        if (c.illegal)
            EXPECT_EQ(r.out.rfind(std::string("Illegal option [") + c.illegal + "].\nusage: ", 0), 0u) << r.out;
        else
            EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << r.out;
    }
}

TEST(CommandLine, DebugMaskNames)
{
    // Names combine into one mask: "COMM" gives 0x3 whatever its case, and adding ssh brings in
    // 0x4000 for 0x4003. A space after the comma is skipped, and an unknown name adds nothing
    // without being an error.
    struct Case {
        const char *text;
        uint32_t mask;
    } cases[] = {
        {"comm,ssh", 0x4003}, {"0x40", 0x40},         {"COMM", 0x3},    {"comm, kbd", 0x303},
        {"all", 0x7FFFFFFF},  {"none", 0},            {"bogus", 0},     {"3270,olv", 0x20188000},
        {"fail", 0x40},       {"0xFFFFFFFF", 0xFFFFFFFF},
    };
    for (const auto &c : cases) {
        // The odd starting value shows that "none" and "bogus" really store 0 instead of leaving
        // the mask alone.
        uint32_t m = 12345;
        ASSERT_TRUE(parse_debug_mask(c.text, &m)) << c.text;
        EXPECT_EQ(m, c.mask) << c.text;
    }
    uint32_t m = 7;
    // This value needs 33 bits, so it is refused, and the 7 must survive the failed call.
    EXPECT_FALSE(parse_debug_mask("0x1FFFFFFFF", &m));
    EXPECT_EQ(m, 7u);
}

TEST(Folders, JoinPath)
{
    // Exactly one slash joins the parts whichever side supplies it. Segments made only of dots are
    // dropped, not resolved, so "../../etc/passwd" stays below /data, while ".hidden" keeps its
    // dot.
    struct Case {
        const char *dir, *name, *want;
    } cases[] = {
        {"/data/", "/olv.log", "/data/olv.log"},
        {"/data", "olv.log", "/data/olv.log"},
        {"/data/", "olv.log", "/data/olv.log"},
        {"/data", "/olv.log", "/data/olv.log"},
        {"/data", "../../etc/passwd", "/data/etc/passwd"},
        {"/data", "a/./b/.hidden", "/data/a/b/.hidden"},
        {"/data", "....//x", "/data/x"},
    };
    for (const auto &c : cases) {
        char *p = nullptr;
        // join_path takes a va_list, which only a variadic function can build, hence the variadic
        // lambda. The name travels as the argument of "%s", so it is never read as a format. The
        // result belongs to the caller, who frees it below.
        [&](const char *fmt, ...) {
            va_list ap;
            va_start(ap, fmt);
            p = join_path(c.dir, fmt, ap);
            va_end(ap);
        }("%s", c.name);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p, c.want) << c.dir << " + " << c.name;
        free(p);
    }
}

TEST(Folders, EnsureDirectory)
{
    TempDir t;
    std::string sub = t / "new";
    EXPECT_TRUE(ensure_directory(sub.c_str()));
    struct stat st;
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder that already exists counts as success, whereas a plain file at that path, tried
    // next, does not.
    EXPECT_TRUE(ensure_directory(sub.c_str()));
    WriteFile(t / "file", "x");
    EXPECT_FALSE(ensure_directory((t / "file").c_str()));
}

TEST(Folders, SetDirectoryKeepsSlotForMissingFolder)
{
    init_directories();
    const char *before = get_directory(OLV_DIR_WEB_ROOT);
    // The text is copied, with null read as empty, so the later comparison works for an unset slot
    // and doesn't rely on the old pointer staying valid.
    std::string keep = before ? before : "";
    EXPECT_FALSE(set_directory(OLV_DIR_WEB_ROOT, "/no/such/folder", true));
    EXPECT_EQ(std::string(get_directory(OLV_DIR_WEB_ROOT) ? get_directory(OLV_DIR_WEB_ROOT) : ""), keep);
    TempDir t;
    EXPECT_TRUE(set_directory(OLV_DIR_CONFIG, t.path.c_str(), true));
    EXPECT_EQ(std::string(get_directory(OLV_DIR_CONFIG)), t.path);
    free_directories();
}

TEST(Folders, DataFolderFromDocuments)
{
    TempDir home;
    // Clearing both variables leaves HOME as the base for the folder. Asking for help is enough,
    // since the data folder is created even on a run that only prints the usage.
    RunResult r = RunProgram({"/usr/bin/env", "-u", "OLV_FILE_PATH", "-u", "XDG_DOCUMENTS_DIR", "HOME=" + home.path, OLVANE_PATH,
             "/h"});
    EXPECT_EQ(r.status, 1);
    struct stat st;
    std::string data = home / "Documents/Halvorin Brintova TE Server";
    ASSERT_EQ(stat(data.c_str(), &st), 0) << data;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The master logs its start-up line to the file named after /debugroute, in
// the data folder, listens, and ends with status 0 on a stop signal.
TEST(Master, StartsListensAndStops)
{
    Program p;
    int port = FreePort();
    pid_t pid = Spawn({OLVANE_PATH, "/p", std::to_string(port), "/debugroute", "4", "mylog.txt"}, p.env());
    ASSERT_GT(pid, 0);
    std::string log = p.data / "mylog.txt";
    ASSERT_TRUE(WaitForFileContaining(log, "for connections (SSL Not Enabled).", 20)) << ReadFile(log);
    EXPECT_TRUE(WaitForPort(port, 10));
    std::string text = ReadFile(log);
    // The line is checked in two pieces, leaving out the address between "[" and the port.
    EXPECT_NE(text.find("] - Halvorin TE Brintova Server startup, listening on ["), std::string::npos);
    EXPECT_NE(text.find(":" + std::to_string(port) + "] for connections"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    kill(pid, SIGINT);
    EXPECT_EQ(WaitExit(pid, 20), 0);
    // SIGINT is signal 2, and with no sessions open the master has no children to wait for.
    EXPECT_TRUE(WaitForFileContaining(log, "Received signal [2], no active TE sessions, stopping.", 5));
    KillGroup(pid);
}

TEST(Master, SigtermStopsWithStatusZero)
{
    Program p;
    int port = FreePort();
    pid_t pid = Spawn({OLVANE_PATH, "/p", std::to_string(port)}, p.env());
    ASSERT_TRUE(WaitForPort(port, 20));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 20), 0);
    // Without /debugroute and a file name, the log goes to olv.log.
    EXPECT_TRUE(WaitForFileContaining(p.data / "olv.log", "startup, listening on", 5));
    KillGroup(pid);
}

TEST(Master, PortInUseFailsNonZero)
{
    Program p;
    int port = FreePort();
    pid_t first = Spawn({OLVANE_PATH, "/p", std::to_string(port)}, p.env());
    // The first master must already be listening, or the second could win the port and the test
    // would fail at random.
    ASSERT_TRUE(WaitForPort(port, 20));
    // With its own data folder, the "cannot listen" message can only come from the second process.
    Program q;
    RunResult r = q.run({"/p", std::to_string(port)});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(ReadFile(q.data / "olv.log").find("cannot listen on port"), std::string::npos);
    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first, 20), 0);
    KillGroup(first);
}

// A child prints its ephemeral port and, without /debugLogPID, writes no log.
TEST(Child, PrintsPortAndWritesNoLogWithoutPidOption)
{
    Program p;
    std::string out = p.data / "child.out";
    pid_t pid = Spawn({OLVANE_PATH, "/a", "0123456789abcdef0123456789abcdef01234567", "/p", "1"}, p.env(), out);
    ASSERT_TRUE(WaitForFileContaining(out, "starting HTTP service, listening on port [", 20)) << ReadFile(out);
    kill(pid, SIGINT); // children ignore console signals
    // Here -1 means the child was still running after one second, so SIGTERM is what ends it.
    EXPECT_EQ(WaitExit(pid, 1), -1);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 20), 0);
    KillGroup(pid);
    std::string listing = RunProgram({"/bin/ls", p.data.path}).out;
    // The folder also holds child.out, so the check looks for the log's name instead of expecting
    // an empty listing.
    EXPECT_EQ(listing.find("olv.log"), std::string::npos) << listing;
}
