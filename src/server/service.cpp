/*
 * Carries out the two command-line words that install or remove the background service, giving
 * server_main an exit status to return instead of starting the server.
 */
#include "server/service.h"

#include "base/platform/paths.h"
#include "base/platform/service_manager.h"
#include "base/trace.h"

#include <cstdio>
#include <cstring>

namespace {
const char kServiceName[] = "VelOLV";
}

bool is_service_installed() { return ServiceIsInstalled(kServiceName); }

// Returns true when the argument was a service word, even if the operation failed; *status is then
// 0 or 1. For other arguments it returns false and leaves *status alone.
bool handle_service_option(const char *arg, int *status)
{
    if (!arg || (arg[0] != '-' && arg[0] != '/'))
        return false;
    const char *name = arg + 1;
    std::string error;
    if (!strcmp(name, "InstallService")) {
        ServiceUnit unit{kServiceName, "Halvorin TE Brintova Server", PlatformProgramPath()};
        if (unit.exec_path.empty()) {
            error = "cannot tell the program's own path";
            *status = 1;
        } else {
            *status = ServiceInstall(unit, &error) ? 0 : 1;
        }
    } else if (!strcmp(name, "UninstallService")) {
        *status = ServiceUninstall(kServiceName, &error) ? 0 : 1;
    } else {
        return false;
    }
    if (*status != 0) {
        TracePrintf(TRACE_ERROR, "handle_service_option: %s failed: %s\n", name, error.c_str());
        fprintf(stderr, "%s failed: %s\n", name, error.c_str());
    }
    return true;
}
