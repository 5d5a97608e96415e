// Numbered errors through the optional error-strings library.
#include "base/error.h"

#include <cstring>
#include <string>

#include "base/driver.h"
#include "base/trace.h"

namespace {

// The order is part of the binding: g_entries uses the same indexes, and kOutErrorEntry must stay
// the position of "OutErrorDLL@12".
const char *const kEntryNames[] = {
    "GetStringResourceDLL@12", "OutErrorDLL@12",     "GetLastErrorDLL@8",
    "SetLastErrorDLL@4",       "GetAltRetvalDLL@0",  "SetAltRetvalDLL@4",
    "GetDebugModeDLL@0",       "SetDebugModeDLL@4",  "OutErrorStrDLL@16",
};
constexpr int kEntryCount = sizeof(kEntryNames) / sizeof(kEntryNames[0]);
constexpr int kOutErrorEntry = 1;

using OutErrorFn = int (*)(void *context, int number, va_list args);

// Set only after all the entry points are bound, so a non-null handle means g_entries is complete.
DriverHandle *g_library;
void *g_entries[kEntryCount];

}  // namespace

// Once a library is loaded, later calls return it whatever name they pass. A failure is not
// remembered, so the next call tries again.
void *LoadStringsDLL(const char *name) {
    if (g_library) return g_library;
    if (!name) name = "vezuri32";
    DriverHandle *library = LoadDriver(name);
    bool complete = library != nullptr;
    for (int i = 0; complete && i < kEntryCount; ++i) {
        g_entries[i] = GetDriverProc(library, kEntryNames[i]);
        if (!g_entries[i]) {
            // ELF libraries cannot export the decorated names; their exports
            // carry the name before the "@".
            std::string plain(kEntryNames[i], strchr(kEntryNames[i], '@'));
            g_entries[i] = GetDriverProc(library, plain.c_str());
        }
        if (!g_entries[i]) complete = false;
    }
    // Binding is all or nothing: one missing entry point releases the library and clears those
    // already found.
    if (!complete) {
        TracePrintf(TRACE_ERROR | TRACE_PATHS, "LoadStringsDLL load failed: %s\n", name);
        if (library) UnloadDriver(library);
        for (void *&entry : g_entries) entry = nullptr;
        return nullptr;
    }
    TracePrintf(TRACE_PATHS, "Loading %s\n", name);
    g_library = library;
    return g_library;
}

void UnloadStringsDLL() {
    if (g_library) UnloadDriver(g_library);
    g_library = nullptr;
    // The pointers lead into the released library, so they must not outlive it.
    for (void *&entry : g_entries) entry = nullptr;
}

// Loads the library on first use. The argument list may be consumed by the call, so a caller must
// not read from it afterwards.
int OutErrorV(int number, va_list args) {
    if (LoadStringsDLL(nullptr)) {
        OutErrorFn fn = reinterpret_cast<OutErrorFn>(g_entries[kOutErrorEntry]);
        return fn(nullptr, number, args);
    }
    TracePrintf(TRACE_ERROR, "Error #%d (no strings file)\n", number);
    return number;
}

int OutError(int number, ...) {
    va_list args;
    va_start(args, number);
    int result = OutErrorV(number, args);
    va_end(args);
    return result;
}
