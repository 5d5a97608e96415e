// Running the program under test, or a peer, from a test.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace olvtest {

struct RunResult {
    int status = -1;       // exit status, or 128 + signal
    std::string out;       // standard output
    bool timed_out = false;
};

// Runs argv[0] with `env` added to the environment; waits at most
// `timeout_s` seconds (then kills it).
RunResult RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
              int timeout_s = 30);

// Starts a process in its own process group, standard output to `out_path`
// (or /dev/null when empty).
pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
            const std::string &out_path = "");

// Waits for a started process; -1 when it did not end within `timeout_s`.
int WaitExit(pid_t pid, int timeout_s);

// Kills the process group of a started process and reaps it.
void KillGroup(pid_t pid);

// A fresh temporary folder, removed by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &text);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// Polls until `pred` holds or `timeout_s` passes.
bool WaitForFileContaining(const std::string &path, const std::string &needle, int timeout_s);
bool WaitForPort(int port, int timeout_s);

} // namespace olvtest
