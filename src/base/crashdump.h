// Crash guard: on a fatal signal or an uncaught exception, a text dump in
// the user folder, then a non-zero exit.
#pragma once
#include <cstddef>

// What the guard knows about the failure.
struct CrashReport {
    int signal;             // 0 for an uncaught exception
    int code;               // signal code
    const void *address;    // faulting address
    const void *context;    // the signal's machine context, or null
    const char *reason;     // text of an uncaught exception, or null
};

// Installs the handlers (alternate stack; SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT; std::set_terminate). The dump goes into user_folder; the
// overload without one uses the Documents folder plus "/Halvorin".
void InstallCrashGuard(const char *user_folder);
void InstallCrashGuard();

// Dump file name "v2.1.59-YYYYMMDD-HHMMSS-<pid>-<tid>.dmp" joined to folder.
int CrashDumpFileName(char *out, size_t size, const char *folder, int pid, long tid);

// Writes the dump (mode 0600) into the guard's folder; returns 1 (the
// process then ends). Async-signal-safe.
int WriteCrashDump(const CrashReport *report);
