// Entry of every process: the master, and a session's child (/a).
#include "server/server_main.h"

#include <csignal>

#if __has_include("base/crashdump.h")
#include "base/crashdump.h"
#define OLV_HAVE_CRASH_GUARD 1
#endif

int main(int argc, char **argv)
{
    // Peers that vanish mid-write must not kill the process.
    signal(SIGPIPE, SIG_IGN);
    parse_early_options(argc, argv);
#ifdef OLV_HAVE_CRASH_GUARD
    // From here on a crash writes a dump and ends the process non-zero, so
    // that a crashed child's log is archived rather than deleted.
    InstallCrashGuard();
#endif
    return server_main(argc, argv);
}
