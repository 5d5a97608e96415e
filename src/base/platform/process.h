// Child processes: start, watch for exit, reap, signal.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// Starts argv[0] (an absolute path) with argv, the caller's environment plus
// `extra_env` ("NAME=value"), every inherited descriptor except 0-2 closed,
// in a process group of its own. Returns the pid, or -1 with errno set.
pid_t PlatformSpawn(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env);

// A descriptor that becomes readable when the process ends, or -1.
int PlatformProcessWatch(pid_t pid);

// Reaps an ended process; its exit status (128 + signal when killed), or -1
// when it has not ended.
int PlatformProcessReap(pid_t pid);

bool PlatformProcessSignal(pid_t pid, int signal_number);

// Raises the soft limit on open descriptors to the hard limit. The soft limit
// before and the hard limit go to *soft and *hard; false when the limits
// could not be read or the soft one not raised.
bool PlatformRaiseOpenFileLimit(long *soft, long *hard);
// How many more descriptors this process may open under its soft limit;
// -1 when unknown.
long PlatformFreeDescriptors();
// Kills a process that was just started and waits for it, so that nothing
// of it is left behind.
void PlatformProcessKillNow(pid_t pid);
