/*
 * Finds the documents folder and the program's own location, and offers small checks, folder
 * creation and a copy that leaves an existing target alone. PlatformProgramFolder builds on
 * PlatformProgramPath; the other functions stand alone. Unknown locations come back as empty
 * strings.
 */
#include "base/platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

std::string PlatformDocumentsFolder()
{
    const char *xdg = getenv("XDG_DOCUMENTS_DIR");
    if (xdg && *xdg)
        return xdg;
    const char *home = getenv("HOME");
    if (!home || !*home)
        return {};
    std::string h = home;
    if (h.back() != '/')
        h += '/';
    return h + "Documents";
}

std::string PlatformProgramPath()
{
    char buf[PATH_MAX];
    // readlink adds no terminator, so one byte is kept back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = 0;
    return buf;
}

std::string PlatformProgramFolder()
{
    std::string p = PlatformProgramPath();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return {};
    // The slash stays, so "/opt/app/run" gives "/opt/app/" and a file name can be appended
    // directly.
    return p.substr(0, slash + 1);
}

bool PlatformIsDirectory(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool PlatformFileExists(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0;
}

int PlatformMakeDirectory(const char *path)
{
    return mkdir(path, 0700) == 0 ? 0 : errno;
}

bool PlatformCopyFileIfMissing(const char *from, const char *to)
{
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL makes the check for an existing target and its creation one step.
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // A write may take fewer bytes than asked, so off tracks what remains of this block.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf + off, n - off);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok)
            break;
    }
    close(in);
    // Some file systems report a failed write as late as close.
    if (close(out) != 0)
        ok = false;
    // A partial copy left behind would count as existing and block the next attempt.
    if (!ok)
        unlink(to);
    return ok;
}
