/*
 * Starts child processes through posix_spawn and follows them by pid until they are reaped. A
 * spawned pid can be watched through a descriptor that signals its end, then reaped without
 * waiting for its status; the kill routine instead signals and waits in one blocking step. The two
 * descriptor routines work from RLIMIT_NOFILE: one raises its soft value, the other subtracts what
 * is open from it.
 */
#include "base/platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char **environ;

pid_t PlatformSpawn(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string kv = *e;
        // The key keeps its '=', so an extra "PATH=/x" replaces "PATH=/bin" but leaves
        // "PATH_EXTRA=1" alone.
        std::string key = kv.substr(0, kv.find('=') + 1);
        bool replaced = false;
        for (const auto &x : extra_env)
            if (x.compare(0, key.size(), key) == 0)
                replaced = true;
        if (!replaced)
            env.push_back(kv);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // These pointers borrow from argv and env, which must stay unchanged until posix_spawn
    // returns.
    std::vector<char *> a, e;
    for (const auto &s : argv)
        a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    for (const auto &s : env)
        e.push_back(const_cast<char *>(s.c_str()));
    e.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_init(&attr);
    // Group 0 means the child's own pid becomes its group id, so signals sent to the caller's
    // group miss it.
    posix_spawnattr_setpgroup(&attr, 0);
    // The child starts with default signal handling, whatever the master
    // ignores or blocks.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, a[0], &fa, &attr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // posix_spawn returns its error instead of setting errno; storing it after the destroy
        // calls keeps them from overwriting it.
        errno = rc;
        return -1;
    }
    return pid;
}

int PlatformProcessWatch(pid_t pid)
{
    int fd = (int)syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

int PlatformProcessReap(pid_t pid)
{
    int st = 0;
    pid_t r;
    do {
        r = waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // waitpid gives 0 while the child still runs, so that case and a failed wait both end as -1.
    if (r != pid)
        return -1;
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    // Death by SIGKILL (9) gives 137, the way a shell reports it.
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return -1;
}

bool PlatformProcessSignal(pid_t pid, int signal_number) { return kill(pid, signal_number) == 0; }

bool PlatformRaiseOpenFileLimit(long *soft, long *hard)
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return false;
    *soft = rl.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(rl.rlim_cur);
    *hard = rl.rlim_max == RLIM_INFINITY ? -1 : static_cast<long>(rl.rlim_max);
    if (rl.rlim_cur == rl.rlim_max)
        return true;
    rl.rlim_cur = rl.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

long PlatformFreeDescriptors()
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return -1;
    DIR *d = opendir("/proc/self/fd");
    // With no descriptor left even this listing cannot open, which is itself the answer 0.
    if (!d)
        return errno == EMFILE || errno == ENFILE ? 0 : -1;
    long open = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            open++;
    closedir(d);
    // The directory's own descriptor was counted and is closed again.
    open--;
    if (rl.rlim_cur == RLIM_INFINITY)
        return 1L << 30;
    long left = static_cast<long>(rl.rlim_cur) - open;
    return left < 0 ? 0 : left;
}

void PlatformProcessKillNow(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    pid_t r;
    do {
        r = waitpid(pid, nullptr, 0);
    } while (r < 0 && errno == EINTR);
}
