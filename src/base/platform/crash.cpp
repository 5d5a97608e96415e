// Crash guard: fatal signals and uncaught exceptions leave a text dump
// (signal, address, registers, backtrace, memory map; no memory contents)
// and end the process. Everything on the signal path is async-signal-safe.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "base/crashdump.h"

namespace {

// InstallCrashGuard hooks each of these. SignalName holds a matching case, so a signal added here
// needs a name there too, or the dump prints just "signal".
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Has to hold the whole dump path: the file name, the header text, 64 backtrace pointers and the
// 4096-byte map buffer all live on the stack.
constexpr size_t kAltStackSize = 64 * 1024;

// An empty string gives a dump name without a folder part, so the file lands in the current
// folder.
char g_folder[1024];
long g_utc_offset;  // seconds east of UTC, taken when the guard is installed
alignas(16) char g_alt_stack[kAltStackSize];
// Set by the first WriteCrashDump and not cleared again, so a process writes at most one dump. The
// exchange tests and sets in one step, which matters when two threads crash together.
std::atomic<int> g_entered{0};

// A small text builder over a fixed buffer (no allocation, no locale).
struct Text {
    char *buf;
    size_t size;
    size_t len = 0;
    // Appends what fits and drops the rest, keeping one byte for the terminator. The size must be
    // at least 1, because the terminator is written even when nothing fits.
    void Put(const char *s) {
        while (*s && len + 1 < size) buf[len++] = *s++;
        buf[len] = 0;
    }
    // Digits are collected lowest first, padded with zeros and then reversed: Number(7, 10, 2)
    // collects "7" and "0" and puts "07". The do loop gives the value 0 its one digit.
    void Number(unsigned long value, int base = 10, int width = 0) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value % unsigned(base)];
            value /= unsigned(base);
        } while (value && n < 24);
        while (n < width && n < 24) digits[n++] = '0';
        char out[25];
        for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
        out[n] = 0;
        Put(out);
    }
    void Signed(long value) {
        if (value < 0) {
            Put("-");
            // The unsigned subtraction yields the magnitude even of the smallest long, whose plain
            // negation would overflow.
            Number(0ul - static_cast<unsigned long>(value));
        } else {
            Number(static_cast<unsigned long>(value));
        }
    }
    void Hex(unsigned long value) {
        Put("0x");
        Number(value, 16, 16);
    }
};

// A write may take only part of the data, so the loop goes on from where it stopped; an error
// drops the rest without a report.
void WriteAll(int fd, const char *data, size_t length) {
    while (length) {
        ssize_t n = write(fd, data, length);
        if (n <= 0) return;
        data += n;
        length -= size_t(n);
    }
}

void WriteText(int fd, const char *text) { WriteAll(fd, text, strlen(text)); }

// Broken-down local time without the time-zone machinery (not signal-safe).
struct Civil {
    long year;
    int month, day, hour, minute, second;
};

// Counts years from 1 March, so that the leap day falls at the end of a year, in eras of 400 years
// (146097 days). With t = 0 and no offset, z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp
// 10, which gives day 1, month 1 and, with one year added for January, 1970.
Civil CivilTime(time_t t) {
    long long s = static_cast<long long>(t) + g_utc_offset;
    long long days = s / 86400;
    long long rest = s % 86400;
    // Division rounds toward zero, so a time before 1970 needs this step: s = -1 gives day 0 and
    // rest -1, corrected to day -1 and rest 86399, or 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days to a civil date (proleptic Gregorian).
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    Civil c;
    c.day = int(doy - (153 * mp + 2) / 5 + 1);
    c.month = int(mp < 10 ? mp + 3 : mp - 9);
    c.year = long(yoe + era * 400 + (c.month <= 2));
    c.hour = int(rest / 3600);
    c.minute = int(rest / 60 % 60);
    c.second = int(rest % 60);
    return c;
}

const char *SignalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// A dump from OnTerminate has no context and gets no register section. On processors other than
// the two handled here nothing is written either.
void WriteRegisters(int fd, const void *context) {
    if (!context) return;
    const ucontext_t *uc = static_cast<const ucontext_t *>(context);
    char line[128];
#if defined(__x86_64__)
    static const struct {
        const char *name;
        int index;
    } regs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
                {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
                {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
                {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
                {"r15", REG_R15}, {"efl", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO}};
    WriteText(fd, "Registers:\n");
    for (const auto &r : regs) {
        // A fresh Text starts at length 0, so every register reuses the same line buffer.
        Text t{line, sizeof(line)};
        t.Put("  ");
        t.Put(r.name);
        t.Put(" = ");
        t.Hex(static_cast<unsigned long>(uc->uc_mcontext.gregs[r.index]));
        t.Put("\n");
        WriteText(fd, line);
    }
#elif defined(__aarch64__)
    WriteText(fd, "Registers:\n");
    for (int i = 0; i < 31; ++i) {
        Text t{line, sizeof(line)};
        t.Put("  x");
        t.Number(unsigned(i));
        t.Put(" = ");
        t.Hex(uc->uc_mcontext.regs[i]);
        t.Put("\n");
        WriteText(fd, line);
    }
    Text t{line, sizeof(line)};
    t.Put("  sp = ");
    t.Hex(uc->uc_mcontext.sp);
    t.Put("\n  pc = ");
    t.Hex(uc->uc_mcontext.pc);
    t.Put("\n");
    WriteText(fd, line);
#else
    (void)uc;
    (void)line;
#endif
}

// The map lets the raw addresses in the backtrace be matched to modules. It is passed on in
// pieces, since its length is not known beforehand.
void CopyMemoryMap(int fd) {
    WriteText(fd, "Memory map:\n");
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    char buffer[4096];
    ssize_t n;
    while ((n = read(maps, buffer, sizeof(buffer))) > 0) WriteAll(fd, buffer, size_t(n));
    close(maps);
}

void OnFatalSignal(int sig, siginfo_t *info, void *context) {
    CrashReport report{sig, info ? info->si_code : 0, info ? info->si_addr : nullptr, context,
                       nullptr};
    WriteCrashDump(&report);
    // Leaves without running exit handlers or destructors, which could touch the broken state. The
    // status follows the shell convention, so SIGSEGV (11) gives 139.
    _exit(128 + sig);
}

void OnTerminate() {
    const char *reason = "terminate called";
    static char what[256];
    if (std::exception_ptr current = std::current_exception()) {
        reason = "uncaught exception";
        try {
            // Rethrowing is the way to reach the exception's type and message; an exception not
            // derived from std::exception keeps the general reason.
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            // The static array starts zeroed and at most 255 bytes are copied, so the last byte
            // stays a terminator.
            strncpy(what, e.what(), sizeof(what) - 1);
            reason = what;
        } catch (...) {
        }
    }
    // Signal 0 and a null context make WriteCrashDump skip the signal and register sections.
    CrashReport report{0, 0, nullptr, nullptr, reason};
    WriteCrashDump(&report);
    _exit(128 + SIGABRT);
}

}  // namespace

// Builds names such as "20240305-070809-1234-1235.dmp" after the fixed prefix: date, time,
// process, thread. The result is the length stored, which is shorter than the full name if out was
// too small.
int CrashDumpFileName(char *out, size_t size, const char *folder, int pid, long tid) {
    Civil c = CivilTime(time(nullptr));
    Text t{out, size};
    if (size) out[0] = 0;
    if (folder && *folder) {
        t.Put(folder);
        if (folder[strlen(folder) - 1] != '/') t.Put("/");
    }
    t.Put("v2.1.59-");
    t.Number(static_cast<unsigned long>(c.year), 10, 4);
    t.Number(unsigned(c.month), 10, 2);
    t.Number(unsigned(c.day), 10, 2);
    t.Put("-");
    t.Number(unsigned(c.hour), 10, 2);
    t.Number(unsigned(c.minute), 10, 2);
    t.Number(unsigned(c.second), 10, 2);
    t.Put("-");
    t.Signed(pid);
    t.Put("-");
    t.Signed(tid);
    t.Put(".dmp");
    return int(t.len);
}

int WriteCrashDump(const CrashReport *report) {
    // A failure while writing must not loop back here.
    if (g_entered.exchange(1)) return 1;
    int pid = int(getpid());
    long tid = long(syscall(SYS_gettid));
    // The extra 96 bytes cover the slash and the file name after the longest folder g_folder can
    // hold.
    char path[sizeof(g_folder) + 96];
    CrashDumpFileName(path, sizeof(path), g_folder, pid, tid);
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, so the dump cannot
    // overwrite a link's target.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    fchmod(fd, 0600);  // an old file of that name may have had other rights
    char line[512];
    Text t{line, sizeof(line)};
    Civil c = CivilTime(time(nullptr));
    t.Put("Crash dump\nProcess: ");
    t.Signed(pid);
    t.Put("\nThread: ");
    t.Signed(tid);
    t.Put("\nTime: ");
    t.Number(static_cast<unsigned long>(c.year), 10, 4);
    t.Put("-");
    t.Number(unsigned(c.month), 10, 2);
    t.Put("-");
    t.Number(unsigned(c.day), 10, 2);
    t.Put(" ");
    t.Number(unsigned(c.hour), 10, 2);
    t.Put(":");
    t.Number(unsigned(c.minute), 10, 2);
    t.Put(":");
    t.Number(unsigned(c.second), 10, 2);
    t.Put("\n");
    if (report && report->signal) {
        t.Put("Signal: ");
        t.Signed(report->signal);
        t.Put(" (");
        t.Put(SignalName(report->signal));
        t.Put("), code ");
        t.Signed(report->code);
        t.Put("\nAddress: ");
        t.Hex(reinterpret_cast<unsigned long>(report->address));
        t.Put("\n");
    }
    if (report && report->reason) {
        t.Put("Reason: ");
        t.Put(report->reason);
        t.Put("\n");
    }
    // The header goes out before the registers and the backtrace, so it is already in the file if
    // a later step faults.
    WriteText(fd, line);
    if (report) WriteRegisters(fd, report->context);
    WriteText(fd, "Backtrace:\n");
    void *frames[64];
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    CopyMemoryMap(fd);
    close(fd);
    return 1;
}

void InstallCrashGuard(const char *user_folder) {
    size_t n = user_folder ? strlen(user_folder) : 0;
    if (n >= sizeof(g_folder)) n = 0;  // too long to be a folder we can name
    memcpy(g_folder, user_folder, n);
    g_folder[n] = 0;

    time_t now = time(nullptr);
    struct tm local;
    // Taken here because localtime_r is not async-signal-safe; if it fails, dump times are in UTC.
    g_utc_offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;

    // The first backtrace loads its unwinder; do that now, not in a handler.
    void *frame[1];
    backtrace(frame, 1);

    // A stack overflow leaves no room for a handler on the normal stack. The alternate stack set
    // here belongs to the calling thread.
    stack_t stack{};
    stack.ss_sp = g_alt_stack;
    stack.ss_size = sizeof(g_alt_stack);
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    // SA_ONSTACK selects the alternate stack, SA_SIGINFO supplies the address and context, and
    // SA_RESETHAND restores the default action once a signal has been caught.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
    std::set_terminate(OnTerminate);
}
