/*
 * Exercises the trace functions by sending their output to a log in a fresh temporary directory,
 * then reading the file back and comparing lines. Mask, route and log path belong to the whole
 * process, so tests that trace in the parent set all three first and put mask and route back
 * through a guard object. The last two tests fork instead: one has several writers share a log,
 * the other kills a process while it holds the named mutex. Children leave through _exit or a
 * signal, so the parent judges them by wait status or by the log they leave.
 */
#include "base/platform/trace_lock.h"
#include "base/trace.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Owns a new directory under /tmp and deletes it with its contents on destruction. The log itself
// is not created here, so read() gives an empty string until something has been traced.
struct TempLog {
    std::string dir;
    std::string path;
    TempLog()
    {
        char tmpl[] = "/tmp/olvtraceXXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/olv.log";
    }
    ~TempLog()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    std::string read() const
    {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

// Saves mask and route on construction and restores them at scope end, also when an ASSERT returns
// early. The log path is not saved, so a test that traces must set its own.
struct TraceSettings {
    uint32_t mask, route;
    TraceSettings() : mask(TraceGetMask()), route(TraceGetRoute()) {}
    ~TraceSettings()
    {
        TraceSetMask(mask);
        TraceSetRoute(route);
    }
};

// The stamp takes 20 characters, its closing blank included. It is anchored at the start only, so
// regex_search accepts whatever text follows.
const std::regex kStamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    // A final newline adds no empty entry: "a\nb\n" gives two lines, and so does "a\nb".
    for (std::string l; std::getline(ss, l);)
        out.push_back(l);
    return out;
}

} // namespace

TEST(Trace, NothingWrittenWithoutRouteOrCategory)
{
    TraceSettings keep;
    TempLog log;
    TraceSetLogPath(log.path.c_str());
    TraceSetMask(TRACE_ERROR);
    TraceSetRoute(0);
    TracePrintf(TRACE_ERROR, "route zero\n");
    // The file route is open from here on, so it is the mask alone that must stop the TRACE_OLV
    // text and dump.
    TraceSetRoute(TRACE_ROUTE_FILE);
    TracePrintf(TRACE_OLV, "other category\n");
    TraceHexDump(TRACE_OLV, "dump", "abc", 3);
    EXPECT_EQ(log.read(), "");
    EXPECT_FALSE(TraceEnabled(TRACE_OLV));
    EXPECT_TRUE(TraceEnabled(TRACE_ERROR));
}

TEST(Trace, TimePrefixOnlyAtLineStarts)
{
    TraceSettings keep;
    TempLog log;
    TraceSetLogPath(log.path.c_str());
    TraceSetMask(TRACE_ERROR);
    TraceSetRoute(TRACE_ROUTE_FILE);
    // This leaves the line open, so the next call continues it without a second stamp. The third
    // call starts a fresh line and is stamped once, before "a"; "b" and "c" come from the same
    // call and get none. That makes four lines.
    TracePrintf(TRACE_ERROR, "part one, ");
    TracePrintf(TRACE_ERROR, "part two\n");
    TracePrintf(TRACE_ERROR, "a\nb\nc\n");
    auto lines = lines_of(log.read());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(std::regex_search(lines[0], kStamp));
    EXPECT_NE(lines[0].find("part one, part two"), std::string::npos);
    EXPECT_TRUE(std::regex_search(lines[1], kStamp));
    EXPECT_EQ(lines[2], "b");
    EXPECT_EQ(lines[3], "c");
}

TEST(Trace, LongTextIsCut)
{
    TraceSettings keep;
    TempLog log;
    TraceSetLogPath(log.path.c_str());
    TraceSetMask(TRACE_ERROR);
    TraceSetRoute(TRACE_ROUTE_FILE);
    std::string big(5000, 'x');
    TracePrintf(TRACE_ERROR, "%s", big.c_str());
    std::string text = log.read();
    ASSERT_TRUE(std::regex_search(text, kStamp));
    // Of the 5000 characters 4095 remain after the stamp. The new timestamp is used for its length
    // only, so a clock tick between the two calls does no harm.
    EXPECT_EQ(text.size() - strlen(TraceTimestamp()), 4095u);
}

TEST(Trace, SetMaskReturnsOldAndReopensFile)
{
    TraceSettings keep;
    TempLog log;
    TraceSetLogPath(log.path.c_str());
    TraceSetRoute(TRACE_ROUTE_FILE);
    TraceSetMask(TRACE_OLV);
    TracePrintf(TRACE_OLV, "first\n");
    // The call returns the mask it replaces. Both lines must be in the log afterwards, so the file
    // is continued after the change and not emptied.
    EXPECT_EQ(TraceSetMask(TRACE_ERROR), (uint32_t)TRACE_OLV);
    TraceSetLogPath(nullptr); // ignored
    TracePrintf(TRACE_ERROR, "second\n");
    auto lines = lines_of(log.read());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("second"), std::string::npos);
}

TEST(Trace, HexDumpLayout)
{
    TraceSettings keep;
    TempLog log;
    TraceSetLogPath(log.path.c_str());
    TraceSetMask(TRACE_RECV);
    TraceSetRoute(TRACE_ROUTE_FILE);
    unsigned char data[20];
    for (int i = 0; i < 20; i++)
        data[i] = (unsigned char)(0x41 + i);
    // Replaces 'T' (0x41 + 19) with a control byte, which has to show as a dot in the text column.
    data[19] = 0x07;
    TraceHexDump(TRACE_RECV, "recv", data, sizeof data);
    auto lines = lines_of(log.read());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_search(lines[0], kStamp));
    EXPECT_NE(lines[0].find("recv: 20 Bytes"), std::string::npos);
    EXPECT_EQ(lines[1], "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP");
    // Four bytes fill 12 hex characters; 36 blanks bring that to 48, and one more separates the
    // text column.
    EXPECT_EQ(lines[2], "51 52 53 07 " + std::string(36, ' ') + " QRS."); // hex column stays 48 wide
}

TEST(Trace, EbcdicHexDumpTranslates)
{
    TraceSettings keep;
    TempLog log;
    TraceSetLogPath(log.path.c_str());
    TraceSetMask(TRACE_NETREC);
    TraceSetRoute(TRACE_ROUTE_FILE);
    const unsigned char data[] = {0xC8, 0x89, 0x40, 0x1C, 0x0E, 0xCA, 0xFF, 0x41};
    TraceHexDumpEbcdic(TRACE_NETREC, "rec", data, sizeof data);
    auto lines = lines_of(log.read());
    ASSERT_EQ(lines.size(), 2u);
    // Text starts at offset 49, after 48 hex columns and a blank. 0xC8 and 0x89 come out as "Hi",
    // and 0xFF and 0x41 as blanks.
    EXPECT_EQ(lines[1].substr(49), "Hi *.-  ");
}

// Three processes share one log: every line arrives whole, with its prefix.
TEST(Trace, ProcessesNeverInterleave)
{
    // No settings guard is needed, because mask, route and path change in the children only.
    TempLog log;
    const int kProcs = 3, kLines = 5000;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; p++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            TraceSetLogPath(log.path.c_str());
            TraceSetMask(TRACE_OLV);
            TraceSetRoute(TRACE_ROUTE_FILE);
            for (int i = 0; i < kLines; i++)
                TracePrintf(TRACE_OLV, "writer %d line %d %s\n", p, i, "0123456789abcdefghijklmnopqrstuvwxyz");
            // Skips the destructors; a child that ran ~TempLog would delete the directory while
            // the others still write to it.
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    auto lines = lines_of(log.read());
    ASSERT_EQ(lines.size(), (size_t)kProcs * kLines);
    // Matched against the whole line, so a torn or joined line fails even if the total of 15000 is
    // right.
    const std::regex whole(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} writer [0-2] line \d+ 0123456789abcdefghijklmnopqrstuvwxyz$)");
    for (const auto &l : lines)
        ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

// The kernel releases a dead holder's lock: a SIGKILL never wedges the rest.
TEST(Trace, KilledHolderDoesNotBlockOthers)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        NamedMutex *m = NamedMutexCreate("Velmora_TE_Trace_Mutex");
        // The lock is taken before the byte goes into the pipe, so once the parent's read returns,
        // the child surely holds the mutex.
        NamedMutexLock(m);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(holder, SIGKILL);
    // Reaping the holder makes sure it is dead before the second process asks for the lock.
    waitpid(holder, nullptr, 0);

    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // If the lock were still held, SIGALRM would end the child after 20 seconds; WIFEXITED is
        // then false and the test fails instead of hanging.
        alarm(20);
        NamedMutex *m = NamedMutexCreate("Velmora_TE_Trace_Mutex");
        NamedMutexLock(m);
        NamedMutexLock(m); // recursive for its holder
        NamedMutexUnlock(m);
        NamedMutexUnlock(m);
        _exit(0);
    }
    int st = 0;
    waitpid(other, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    close(ready[0]);
    close(ready[1]);
}
