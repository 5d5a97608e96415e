/*
 * Filters diagnostic text by category and sends it to the debug monitor, the debugger and a log
 * file, as the route bits say. The public print calls check the mask, format into a fixed buffer
 * and hand over to TraceWrite, which takes a named mutex around the output. Hex dumps take that
 * mutex once and print their rows through the unlocked variant, so a dump stays in one piece.
 * Mask, route, path, open file and line state are shared by the whole process.
 */
#include "base/trace.h"

#include "base/platform/debug_output.h"
#include "base/platform/trace_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Both this and g_route start at 0, so nothing is written until each has been set.
uint32_t g_mask = 0;
uint32_t g_route = 0;
char *g_path = nullptr;
FILE *g_file = nullptr;
bool g_stamp = true;
// True when the last text ended in a newline. A line built from several calls thus gets one time
// prefix, at its start.
bool g_line_start = true;

// Created before main, as every process shares it from its first line.
NamedMutex *trace_mutex()
{
    static NamedMutex *m = NamedMutexCreate("Velmora_TE_Trace_Mutex");
    return m;
}
// Exists for its initializer alone, which runs the function above during static initialization.
[[maybe_unused]] NamedMutex *g_init_mutex = trace_mutex();

void close_file()
{
    if (g_file) {
        fclose(g_file);
        g_file = nullptr;
    }
}

// Log files hold request lines and host data: owner-only from creation.
FILE *open_log(const char *path)
{
    // O_APPEND puts each write at the current end of the file, so several processes can share one
    // log. The mode counts only when the file is created; an existing file keeps its permissions.
    int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "a+");
    // When fdopen fails the descriptor is still ours and would leak without this close.
    if (!f)
        close(fd);
    return f;
}

bool selected(uint32_t mask) { return g_route != 0 && (mask & g_mask) != 0; }

// Pass lock as false only while already holding the trace mutex, as hex_dump does.
void TraceWrite(const char *text, bool lock)
{
    if (lock)
        NamedMutexLock(trace_mutex());
    bool due = g_stamp && g_line_start;
    // Fetched once so that all destinations show the same time. It points into a static buffer,
    // which is used up before the lock is released.
    const char *prefix = due ? TraceTimestamp() : nullptr;
    if (g_route & TRACE_ROUTE_DBMON) {
        if (prefix)
            DbMonWrite(3, prefix, strlen(prefix));
        DbMonWrite(3, text, strlen(text));
    }
    if (g_route & (TRACE_ROUTE_DEBUGGER | TRACE_ROUTE_DEBUGGER2)) {
        if (prefix)
            TraceToDebugger(prefix);
        TraceToDebugger(text);
    }
    if ((g_route & TRACE_ROUTE_FILE) && g_path) {
        // The file opens on first use and again after a change of mask, route or path has closed
        // it.
        if (!g_file)
            g_file = open_log(g_path);
        if (prefix && g_file)
            fputs(prefix, g_file);
        if (!g_file)
            g_file = open_log(g_path);
        if (g_file) {
            fputs(text, g_file);
            // Flushing before the mutex is released puts the text in the file before another
            // process can add its own.
            fflush(g_file);
        }
    }
    size_t n = strlen(text);
    // An empty text leaves the line state as it was.
    if (n)
        g_line_start = text[n - 1] == '\n';
    if (lock)
        NamedMutexUnlock(trace_mutex());
}

void format_and_write(const char *format, va_list args, bool lock)
{
    char buf[4096];
    // Text beyond 4095 bytes is cut, and its final newline goes with it, so the next call then
    // continues the same line without a time prefix.
    int n = vsnprintf(buf, sizeof buf, format, args);
    if (n < 0)
        return;
    TraceWrite(buf, lock);
}

// Code page 037 to ISO 8859-1, with the control range shown as blanks.
const unsigned char kEbcdicShow[256] = {
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x0E, 0x0F,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x2A, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0xE2, 0xE4, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xA2, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0xDF, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0xAC,
    0x2D, 0x2F, 0xC2, 0xC4, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xA6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xFE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0xB8, 0xC6, 0xA4,
    0xB5, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0xDD, 0xDE, 0xAE,
    0x5E, 0xA3, 0xA5, 0xB7, 0xA9, 0xA7, 0xB6, 0xBC, 0xBD, 0xBE, 0x5B, 0x5D, 0xAF, 0xA8, 0xB4, 0xD7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x2D, 0xF4, 0xF6, 0xF2, 0xF3, 0xF5,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0xFC, 0xF9, 0xFA, 0xFF,
    0x5C, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0xD6, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0xDC, 0xD9, 0xDA, 0x20,
};

void hex_dump(uint32_t mask, const char *label, const void *data, size_t length, bool ebcdic)
{
    if (!selected(mask))
        return;
    NamedMutexLock(trace_mutex());
    bool saved = g_stamp;
    // The heading may carry a time prefix, while the rows below it must not, as that would push
    // the columns out of line. The old setting is put back at the end.
    g_stamp = true;
    TracePrintfUnlocked(mask, "%s: %d Bytes\n", label, (int)length);
    g_stamp = false;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t off = 0; off < length; off += 16) {
        // Sixteen cells of three characters make 48, plus the terminator. A dump of 20 bytes gives
        // one row of 16 and one of 4, whose missing cells are filled with blanks so that the text
        // column lines up.
        char hex[49];
        char show[17];
        size_t n = length - off < 16 ? length - off : 16;
        for (size_t i = 0; i < 16; i++) {
            if (i < n)
                snprintf(hex + i * 3, 4, "%02X ", p[off + i]);
            else
                memcpy(hex + i * 3, "   ", 4);
        }
        hex[48] = 0;
        for (size_t i = 0; i < n; i++) {
            unsigned char c = ebcdic ? kEbcdicShow[p[off + i]] : p[off + i];
            // Bytes from 0x80 up always show as a dot, even where the table gives an accented
            // letter, which keeps the log plain ASCII.
            show[i] = (c < 0x80 && isprint(c)) ? (char)c : '.';
        }
        show[n] = 0;
        TracePrintfUnlocked(mask, "%s %s\n", hex, show);
    }
    g_stamp = saved;
    NamedMutexUnlock(trace_mutex());
}

} // namespace

bool TraceEnabled(uint32_t mask) { return selected(mask); }

void TraceVPrintf(uint32_t mask, const char *format, va_list args)
{
    if (!selected(mask))
        return;
    format_and_write(format, args, true);
}

void TracePrintf(uint32_t mask, const char *format, ...)
{
    if (!selected(mask))
        return;
    va_list ap;
    va_start(ap, format);
    format_and_write(format, ap, true);
    va_end(ap);
}

void TraceOlv(const char *format, ...)
{
    if (!selected(TRACE_OLV))
        return;
    va_list ap;
    va_start(ap, format);
    format_and_write(format, ap, true);
    va_end(ap);
}

// For callers that already hold the trace mutex and want several lines to stay together.
void TracePrintfUnlocked(uint32_t mask, const char *format, ...)
{
    if (!selected(mask))
        return;
    va_list ap;
    va_start(ap, format);
    format_and_write(format, ap, false);
    va_end(ap);
}

void TraceHexDump(uint32_t mask, const char *label, const void *data, size_t length)
{
    hex_dump(mask, label, data, length, false);
}

void TraceHexDumpEbcdic(uint32_t mask, const char *label, const void *data, size_t length)
{
    hex_dump(mask, label, data, length, true);
}

uint32_t TraceGetMask() { return g_mask; }
uint32_t TraceGetRoute() { return g_route; }

// Closing the file makes the next write open it afresh. The old mask is returned so that a caller
// can restore it later.
uint32_t TraceSetMask(uint32_t mask)
{
    uint32_t old = g_mask;
    g_mask = mask;
    close_file();
    return old;
}

uint32_t TraceSetRoute(uint32_t route)
{
    uint32_t old = g_route;
    g_route = route;
    close_file();
    return old;
}

void TraceSetLogPath(const char *path)
{
    if (!path)
        return;
    close_file();
    free(g_path);
    // Keeps its own copy, so the caller may free path. If the copy fails the path is null and file
    // output is skipped.
    g_path = strdup(path);
}

// Null until a path is set; the pointer is valid only until the next TraceSetLogPath.
const char *TraceGetLogPath() { return g_path; }

const char *TraceTimestamp()
{
    // Each call overwrites the previous text, so copy the result if it must outlive the next one.
    static char buf[64];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}
