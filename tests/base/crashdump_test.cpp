/*
 * Crashes child processes on purpose and checks the dump file each one leaves. RunChild forks,
 * installs the guard in the child and returns the wait status; the parent then lists and reads the
 * scratch folder. Each crash has to end in an ordinary exit with a non-zero code and exactly one
 * dump. The last test checks the file name alone, without a crash.
 */
#include "base/crashdump.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class CrashGuard : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/olvcrashXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)!system(cmd.c_str());
    }
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir_.c_str())) {
            while (dirent *e = readdir(d)) {
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            }
            closedir(d);
        }
        return names;
    }
    std::string Read(const std::string &name) {
        std::ifstream f(dir_ + "/" + name);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Runs body in a child process with the guard installed; returns its wait status.
    template <typename Body>
    int RunChild(Body body) {
        pid_t pid = fork();
        if (pid == 0) {
            // Installed after the fork, so the test runner's own signal handling stays as it was.
            InstallCrashGuard(dir_.c_str());
            body();
            // Reached when body did not crash. The zero status then fails the caller's check, and
            // _exit keeps the child from running the runner's exit handlers.
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    std::string dir_;
};

const std::regex kDumpName(R"(v2\.1\.59-\d{8}-\d{6}-\d+-\d+\.dmp)");

// The volatile write keeps the compiler from dropping the store, and the attributes stop a
// sanitizer build from reporting the fault before the guard sees it.
__attribute__((noinline, no_sanitize("undefined", "address"))) void WriteThroughNull() {
    volatile int *p = nullptr;
    *p = 1;
}

TEST_F(CrashGuard, NullDereferenceLeavesAPrivateDumpAndExitsNonZero) {
    int status = RunChild([] { WriteThroughNull(); });
    // A guard that let the signal kill the process would fail here: the child must exit by itself.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_NE(WEXITSTATUS(status), 0);
    std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0], kDumpName)) << files[0];
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/" + files[0]).c_str(), &st), 0);
    // A dump holds memory details, so its owner alone may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string dump = Read(files[0]);
    EXPECT_NE(dump.find("Signal: 11 (SIGSEGV)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Address: 0x0000000000000000"), std::string::npos);
    EXPECT_NE(dump.find("Backtrace:\n"), std::string::npos);
    EXPECT_NE(dump.find("Memory map:\n"), std::string::npos);
#if defined(__x86_64__)
    EXPECT_NE(dump.find("  rip = 0x"), std::string::npos);
#endif
}

// The test framework catches what a test body throws; an exception leaving a
// noexcept function goes straight to std::terminate, as one leaving main would.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
void ThrowUncaught() noexcept { throw std::runtime_error("boom in the loop"); }
#pragma GCC diagnostic pop

TEST_F(CrashGuard, UncaughtExceptionLeavesADump) {
    int status = RunChild([] { ThrowUncaught(); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 1u);
    // The exception's what() text must reach the dump as the reason.
    EXPECT_NE(Read(files[0]).find("Reason: boom in the loop"), std::string::npos);
}

TEST_F(CrashGuard, AbortLeavesADump) {
    int status = RunChild([] { abort(); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    ASSERT_EQ(Files().size(), 1u);
    EXPECT_NE(Read(Files()[0]).find("(SIGABRT)"), std::string::npos);
}

TEST(CrashDumpName, Pattern) {
    char name[256];
    CrashDumpFileName(name, sizeof(name), "/some/folder", 1234, 5678);
    std::string text = name;
    ASSERT_EQ(text.rfind("/some/folder/", 0), 0u) << text;
    // "/some/folder/" is 13 characters long, so the rest is the bare file name.
    EXPECT_TRUE(std::regex_match(text.substr(13), kDumpName)) << text;
    EXPECT_NE(text.find("-1234-5678.dmp"), std::string::npos);
    char small[8];
    CrashDumpFileName(small, sizeof(small), "/some/folder", 1, 2);
    // A short buffer cuts the name to seven characters plus the terminator.
    EXPECT_EQ(std::string(small).size(), 7u);
}

}  // namespace
