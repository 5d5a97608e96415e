/*
 * Starts helper programs for tests and collects their output and exit status, with helpers for
 * temporary files, free ports and waiting. `RunProgram` does everything in one call, while `Spawn`
 * returns a pid that `WaitExit` or `KillGroup` must later reap. Both go through `start`, which
 * puts each child in a process group of its own so that it can be killed with its descendants.
 */
#include "support/subprocess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace olvtest {

namespace {

// The pointers lead into the strings of `v`, which must stay alive and unchanged while the result
// is used. The null at the end is what `execve` needs.
std::vector<char *> cstrs(const std::vector<std::string> &v)
{
    std::vector<char *> out;
    for (const auto &s : v)
        out.push_back(const_cast<char *>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// An inherited variable is dropped when `extra` has the same name before the '=', so PATH=/x
// replaces PATH and does not stand beside it.
std::vector<std::string> merged_env(const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        bool overridden = false;
        for (const auto &x : extra)
            if (x.substr(0, x.find('=')) == key)
                overridden = true;
        if (!overridden)
            env.push_back(kv);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

pid_t start(const std::vector<std::string> &argv, const std::vector<std::string> &env, int out_fd)
{
    // The lists are built before the fork. In a process with threads the child may not allocate
    // memory safely, so it makes only plain system calls until `execve`.
    auto envs = merged_env(env);
    auto a = cstrs(argv);
    auto e = cstrs(envs);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        // The copy made by `dup2` does not inherit close-on-exec, so it survives `execve` while
        // the original descriptor closes. Standard error stays that of the test.
        dup2(out_fd >= 0 ? out_fd : devnull, 1);
        // No PATH search takes place, so the first argument must be a path to the program.
        execve(a[0], a.data(), e.data());
        // Reached only when the program could not be run. `_exit` keeps the child from running the
        // test's exit handlers or flushing its buffers a second time.
        _exit(127);
    }
    return pid;
}

int decode(int st)
{
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    // Follows the shell's habit: a child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return -1;
}

} // namespace

RunResult RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env, int timeout_s)
{
    RunResult r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return r;
    pid_t pid = start(argv, env, fds[1]);
    // While the parent held its own write end, the read below would never see the end of the
    // output.
    close(fds[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    char buf[4096];
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now())
                       .count();
        if (left <= 0) {
            r.timed_out = true;
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        r.out.append(buf, (size_t)n);
    }
    close(fds[0]);
    // The kill must come before `waitpid`, which would otherwise wait for a program that is still
    // running.
    if (r.timed_out)
        kill(-pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = decode(st);
    return r;
}

pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &out_path)
{
    int fd = -1;
    if (!out_path.empty())
        fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = start(argv, env, fd);
    if (fd >= 0)
        close(fd);
    return pid;
}

// Gives -1 both for a time-out and for a pid that cannot be waited for. After a time-out the child
// has not been reaped, so `KillGroup` can still be called with it.
int WaitExit(pid_t pid, int timeout_s)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid)
            return decode(st);
        if (r < 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

void KillGroup(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/olvtestXXXXXX";
    path = mkdtemp(tmpl);
}

TempDir::~TempDir()
{
    std::string cmd = "rm -rf '" + path + "'";
    (void)!system(cmd.c_str());
}

// A file that does not exist reads as empty text, which lets `WaitForFileContaining` start before
// the file is there.
std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

int FreePort()
{
    // Below the kernel's ephemeral range, so a port picked here is not also
    // handed out to a process that binds port 0 in another test running at
    // the same time.
    static unsigned seed = (unsigned)getpid() * 2654435761u ^ (unsigned)time(nullptr);
    for (int tries = 0; tries < 200; tries++) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so they are shifted out. The result
        // lies between 20000 and 31999.
        int port = 20000 + (int)((seed >> 8) % 12000);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        bool ok = bind(fd, (struct sockaddr *)&a, sizeof a) == 0;
        // The port is only tried, not kept: the caller's server has to bind it itself.
        close(fd);
        if (ok)
            return port;
    }
    return 0;
}

bool WaitForFileContaining(const std::string &path, const std::string &needle, int timeout_s)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole file is read each time, so text that was written in two parts is still found.
        if (ReadFile(path).find(needle) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

bool WaitForPort(int port, int timeout_s)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try needs a new socket, as one whose connect failed cannot be relied on again. The
        // try that succeeds is a real connection, which the server sees open and close.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, (struct sockaddr *)&a, sizeof a) == 0;
        close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

} // namespace olvtest
