/*
 * Wraps POSIX file calls for checking, creating, opening and removing files, and searches $PATH
 * for programs. The functions share no state and report failure through their results: false,
 * null, an empty string or an errno value. Files created here get mode 0600, and both creating
 * functions refuse a symbolic link as the last part of the path.
 */
#include "base/platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

bool FsCanRead(const char *path)
{
    if (!path || !*path)
        return false;
    // Non-blocking so that a FIFO of that name does not stall the loop.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // Asking the open descriptor checks the very file that was opened, even if the name changes
    // meanwhile.
    bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    close(fd);
    return ok;
}

bool FsNameTaken(const char *path)
{
    struct stat st;
    return path && lstat(path, &st) == 0;
}

int FsCreateFile(const char *path, bool exclusive)
{
    // Without exclusive, an existing file is opened and keeps its contents, as O_TRUNC is absent.
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : 0);
    int fd = open(path, flags, 0600);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

std::string FsCurrentFolder()
{
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf))
        return {};
    return buf;
}

FILE *FsOpenWriteStream(const char *path, bool append, bool binary)
{
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = open(path, flags, 0600);
    if (fd < 0)
        return nullptr;
    // fdopen neither creates nor truncates, so the open flags above do that work.
    FILE *f = fdopen(fd, append ? (binary ? "ab" : "a") : (binary ? "wb" : "w"));
    if (!f)
        close(fd);
    return f;
}

int FsRemoveFile(const char *path)
{
    return unlink(path) == 0 ? 0 : errno;
}

std::string FsFindExecutable(const char *name)
{
    const char *path = getenv("PATH");
    if (!path || !name || !*name || strchr(name, '/'))
        return {};
    std::string list = path;
    size_t start = 0;
    // With "/bin:/usr/bin" (size 13) start goes 0, 5, 14, and 14 ends the loop.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string folder = list.substr(start, end - start);
        start = end + 1;
        // A relative entry would depend on the current folder.
        if (folder.empty() || folder[0] != '/')
            continue;
        std::string candidate = folder + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}
