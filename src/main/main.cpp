// Entry of every process: the master, and a session's child (/a).
#include "base/crashdump.h"
#include "server/server_main.h"
#include "session/app.h"
#include "session/procs.h"

#include <csignal>

int main(int argc, char **argv)
{
    // Peers that vanish mid-write must not kill the process.
    signal(SIGPIPE, SIG_IGN);
    parse_early_options(argc, argv);
    // From here on a crash writes a dump and ends the process non-zero, so
    // that a crashed child's log is archived rather than deleted.
    InstallCrashGuard();
    gApp = app_init();
    app_register_procs();
    return server_main(argc, argv);
}
