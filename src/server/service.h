// Running the master as the system service "VelOLV".
#pragma once

// True when `arg` was "/InstallService" or "/UninstallService" (either
// prefix) and has been handled; *status is then the process's exit status
// (non-zero when the service manager refused).
bool handle_service_option(const char *arg, int *status);
bool is_service_installed();
