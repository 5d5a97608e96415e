// Trace log: the one diagnostic channel of every process.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// TraceMask categories.
enum : uint32_t {
    TRACE_RECV = 0x1,
    TRACE_SEND = 0x2,
    TRACE_DIALOG = 0x4,
    TRACE_PATHS = 0x10,
    TRACE_ERROR = 0x40,
    TRACE_DISPLAY = 0x80,
    TRACE_KEYS = 0x100,
    TRACE_KEYBOARD = 0x200,
    TRACE_MOUSE = 0x400,
    TRACE_CONN = 0x800,
    TRACE_CAPTURE = 0x1000,
    TRACE_PRINT = 0x2000,
    TRACE_SSH = 0x4000,
    TRACE_3270 = 0x8000,
    TRACE_RESIZE = 0x40000,
    TRACE_3270_DUMP = 0x80000,
    TRACE_NETREC = 0x100000,
    TRACE_MACRO = 0x200000,
    TRACE_SCRIPT = 0x10000000,
    TRACE_OLV = 0x20000000,
    TRACE_HASH = 0x40000000,
};

// TraceRoute destinations.
enum : uint32_t {
    TRACE_ROUTE_DBMON = 0x01,
    TRACE_ROUTE_DEBUGGER = 0x02,
    TRACE_ROUTE_FILE = 0x04,
    TRACE_ROUTE_DEBUGGER2 = 0x08,
};

void TracePrintf(uint32_t mask, const char *format, ...) __attribute__((format(printf, 2, 3)));
void TraceVPrintf(uint32_t mask, const char *format, va_list args);
void TraceOlv(const char *format, ...) __attribute__((format(printf, 1, 2)));
void TracePrintfUnlocked(uint32_t mask, const char *format, ...) __attribute__((format(printf, 2, 3)));
void TraceHexDump(uint32_t mask, const char *label, const void *data, size_t length);
void TraceHexDumpEbcdic(uint32_t mask, const char *label, const void *data, size_t length);

uint32_t TraceGetMask();
uint32_t TraceGetRoute();
uint32_t TraceSetMask(uint32_t mask);
uint32_t TraceSetRoute(uint32_t route);
void TraceSetLogPath(const char *path);
const char *TraceGetLogPath();

// True when a text under this mask would be written (lets callers skip
// building expensive arguments).
bool TraceEnabled(uint32_t mask);

// Time prefix "%d-%02d-%02d %02d:%02d:%02d " in a static buffer.
const char *TraceTimestamp();
