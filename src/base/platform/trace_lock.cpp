/*
 * Takes two locks in a fixed order: the recursive mutex, which keeps out other threads, then flock
 * on the file, which keeps out other processes. The depth counter is touched only while the mutex
 * is held, so just the outermost lock and unlock reach the file.
 */
#include "base/platform/trace_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

struct NamedMutex {
    std::recursive_mutex local;
    int fd = -1;
    int depth = 0;
};

static std::string lock_path(const char *name)
{
    // One folder per user, so that a lock made by one account never blocks
    // another's processes.
    const char *dir = getenv("XDG_RUNTIME_DIR");
    std::string base = (dir && *dir) ? dir : "/tmp";
    return base + "/" + name + "." + std::to_string(getuid()) + ".lock";
}

NamedMutex *NamedMutexCreate(const char *name)
{
    auto *m = new NamedMutex;
    std::string path = lock_path(name);
    m->fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return m;
}

void NamedMutexLock(NamedMutex *m)
{
    m->local.lock();
    if (m->depth++ == 0 && m->fd >= 0) {
        while (flock(m->fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

void NamedMutexUnlock(NamedMutex *m)
{
    if (--m->depth == 0 && m->fd >= 0)
        flock(m->fd, LOCK_UN);
    // The mutex goes last, because it guards both depth and the flock state.
    m->local.unlock();
}
