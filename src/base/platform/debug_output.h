// Destinations of the trace log other than its file.
#pragma once
#include <cstddef>

// The debug monitor has no counterpart here: no monitor program is started
// and the text is dropped.
void DbMonWrite(int kind, const char *text, size_t length);

// The debugger output is standard error on this platform.
void TraceToDebugger(const char *text);
