/*
 * Sends trace text to standard error, flushed at once; monitor text is dropped.
 */
#include "base/platform/debug_output.h"

#include <cstdio>

void DbMonWrite(int, const char *, size_t) {}

void TraceToDebugger(const char *text)
{
    fputs(text, stderr);
    fflush(stderr);
}
