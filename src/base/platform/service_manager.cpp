/*
 * Installs and removes a systemd unit by writing its file and running systemctl as a child
 * process. The presence of the unit file alone decides whether a unit counts as installed, and
 * both operations return true at once when there is nothing to do. Installing completes the file
 * before reloading and enabling, and deletes it again if a later step fails, so another attempt
 * starts afresh. Removing stops and disables the unit while its file still exists, then deletes
 * the file and reloads.
 */
#include "base/platform/service_manager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char **environ;

namespace {

std::string unit_path(const std::string &name) { return ServiceUnitFolder() + "/" + name + ".service"; }

// systemctl, or the program named by $OLV_SYSTEMCTL (tests point it at a
// recorder). The arguments are passed as a vector: nothing goes through a
// shell.
int systemctl(const std::vector<std::string> &args)
{
    const char *prog = getenv("OLV_SYSTEMCTL");
    // An empty variable counts as unset; a bare name is looked up in PATH by posix_spawnp.
    std::string p = (prog && *prog) ? prog : "systemctl";
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(p.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, p.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit code and gives -1, so callers need only compare with
    // 0.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

} // namespace

std::string ServiceUnitFolder()
{
    const char *dir = getenv("OLV_SERVICE_UNIT_DIR");
    return (dir && *dir) ? dir : "/etc/systemd/system";
}

bool ServiceIsInstalled(const std::string &name)
{
    struct stat st;
    return stat(unit_path(name).c_str(), &st) == 0;
}

bool ServiceInstall(const ServiceUnit &unit, std::string *error)
{
    if (ServiceIsInstalled(unit.name))
        return true;
    // The service runs under an account of its own that the service manager
    // makes (no login, no privileges), with its data in the state folder.
    std::string text = "[Unit]\n"
                       "Description=" + unit.description + "\n"
                       "After=network.target\n"
                       "\n"
                       "[Service]\n"
                       "Type=simple\n"
                       "ExecStart=" + unit.exec_path + "\n"
                       "DynamicUser=yes\n"
                       "StateDirectory=" + unit.name + "\n"
                       "StateDirectoryMode=0700\n"
                       "Environment=OLV_FILE_PATH=%S/" + unit.name + "\n"
                       "Restart=on-failure\n"
                       "KillSignal=SIGTERM\n"
                       "TimeoutStopSec=30\n"
                       "\n"
                       "[Install]\n"
                       "WantedBy=multi-user.target\n";
    std::string path = unit_path(unit.name);
    // O_EXCL makes creation fail when a file or link has appeared at this path since the check
    // above, so nothing existing is overwritten.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        *error = "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    // close stands first in the expression so that the descriptor is released even after a failed
    // write.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(path.c_str());
        *error = "cannot write " + path;
        return false;
    }
    if (systemctl({"daemon-reload"}) != 0 || systemctl({"enable", unit.name + ".service"}) != 0) {
        *error = "systemctl could not enable " + unit.name + ".service";
        unlink(path.c_str());
        return false;
    }
    return true;
}

bool ServiceUninstall(const std::string &name, std::string *error)
{
    if (!ServiceIsInstalled(name))
        return true;
    std::string unit = name + ".service";
    // Both results are ignored, so a unit that is already stopped or disabled does not keep its
    // file from being removed.
    systemctl({"stop", unit});
    systemctl({"disable", unit});
    if (unlink(unit_path(name).c_str()) != 0) {
        *error = "cannot remove " + unit_path(name) + ": " + strerror(errno);
        return false;
    }
    systemctl({"daemon-reload"});
    return true;
}
