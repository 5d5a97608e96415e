// The system's service manager (systemd): install, remove, query one unit.
#pragma once
#include <string>

struct ServiceUnit {
    std::string name;        // unit name without ".service"
    std::string description;
    std::string exec_path;   // absolute path of the program, run without arguments
};

// Folder for unit files: $OLV_SERVICE_UNIT_DIR, else /etc/systemd/system.
std::string ServiceUnitFolder();

// Writes and enables the unit; false with `error` set on failure. An
// existing unit is left as it is (true).
bool ServiceInstall(const ServiceUnit &unit, std::string *error);
// Stops, disables and removes the unit; true when it is gone.
bool ServiceUninstall(const std::string &name, std::string *error);
bool ServiceIsInstalled(const std::string &name);
