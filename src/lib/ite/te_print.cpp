// Capture file and print destinations of the character-cell engine. Files
// are ordinary buffered streams made only in the capture folder the session
// names; a printer destination goes through the session's print-job calls.
#include "lib/ite/te_print.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>

#include "base/error.h"
#include "base/fileutil.h"
#include "base/keycode.h"
#include "base/platform/fs.h"
#include "base/platform/paths.h"
#include "base/trace.h"
#include "lib/ite/charte.h"

namespace {

// Process-wide: a destination holds an open printer job.
bool gPrinterJobOpen = false;

uint32_t Milliseconds()
{
    using namespace std::chrono;
    // The count wraps after about 49.7 days and starts at no fixed date, so only unsigned
    // differences between two readings mean anything.
    return (uint32_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char *Kind(int index)
{
    return index == 0 ? "Capture" : "Printer";
}

// Ends the print job held in `job` (the capture's or a destination's).
void prtend(CharTE *te, void *&job)
{
    // The handle is taken by reference and cleared even when the session has no printEnd, so
    // ending the same job twice does nothing.
    if (job && te->ops.printEnd)
        te->ops.printEnd(te, job);
    job = nullptr;
}

// The capture folder, made owner-only on first use; false when there is
// none.
bool CaptureFolderReady(CharTE *te)
{
    const char *folder = te->settings.captureFolder;
    if (!folder[0])
        return false;
    if (PlatformIsDirectory(folder))
        return true;
    // The second check accepts a folder that something else created between the first check and
    // the attempt to make it.
    return PlatformMakeDirectory(folder) == 0 || PlatformIsDirectory(folder);
}

// A write and, when asked, a flush; false when either failed.
bool PutByte(FILE *f, int byte, bool flush)
{
    if (fputc(byte, f) == EOF)
        return false;
    // Without the flush, a full disk may show only when the buffer is written out at a later byte
    // or at the close.
    return !flush || fflush(f) == 0;
}

int capclose(CharTE *te, FILE *stream, int type, int index)
{
    if (type >= 1 && type <= 3) {
        if (!stream)
            return 0;
        // The form feed depends on the current destination's flags, so a printer file must be
        // closed before curPrintDest changes. A failed close is reported, but the result is still
        // 0.
        if (index == 1 && (te->printDest[te->curPrintDest].flags & 0x80))
            fputc('\f', stream);
        if (fclose(stream) != 0)
            OutError(ERR_CAPTURE_FILE_1131, Kind(index));
        return 0;
    }
    if (type == 6)
        setcapt(te, 0);
    return 0;
}

FILE *capopen(CharTE *te, const char *name, int mode, int index, int *closeAtEnd)
{
    TESettings &s = te->settings;
    int flags = index == 0 ? s.captureFlags : te->printDest[te->curPrintDest].openFlags;
    if (index == 0)
        s.capturePath[0] = 0;
    if (mode < 1 || !name)
        return nullptr;
    *closeAtEnd = (flags & 0x8) != 0;
    // Mode 3 uses the name only to pass the null test above; the file gets a spool name, and a
    // capture opened this way leaves capturePath empty.
    if (mode == 3) {
        char spool[OLV_MAX_PATH];
        FILE *f = TEOpenSpoolFile(te, spool);
        if (!f)
            OutError(ERR_CAPTURE_FILE_1128, Kind(index));
        return f;
    }
    char base[OLV_MAX_PATH];
    snprintf(base, sizeof base, "%s", name);
    // The name ends at the first parenthesis, so "log.txt(x)" is opened as "log.txt".
    if (char *paren = strchr(base, '('))
        *paren = 0;
    bool append = (flags & 0x1) != 0;
    // Only a plain name, and only in the capture folder: a name with a
    // folder part (or a device name) would write wherever the host asked.
    if (!PathIsPlainName(base) || !CaptureFolderReady(te)) {
        OutError(ERR_CAPTURE_FILE_1126, append ? "append to" : "create", name);
        return nullptr;
    }
    char path[OLV_MAX_PATH];
    PathJoin(path, s.captureFolder, base, "");
    // This must be asked before MakeUniqueFile works on the path. A name containing '#' is a
    // pattern and never counts as an existing file.
    bool existed = strchr(path, '#') == nullptr && FsNameTaken(path);
    if (!*MakeUniqueFile(path, 2)) {
        OutError(ERR_CAPTURE_FILE_1126, append ? "append to" : "create", name);
        return nullptr;
    }
    // An existing file is replaced only when flag 0x2 is set without 0x1. With neither flag, the
    // user gets a message and the output is appended, so the old contents survive.
    if (existed && !(flags & 0x3)) {
        OutError(ERR_CAPTURE_FILE_1125, Kind(index), path);
        append = true;
    }
    if (index == 0)
        snprintf(s.capturePath, sizeof s.capturePath, "%s", path);
    FILE *f = FsOpenWriteStream(path, append, (flags & 0x10) != 0);
    if (!f) {
        OutError(ERR_CAPTURE_FILE_1126, append ? "append to" : "create", path);
        return nullptr;
    }
    // A negative setting gives 512 bytes, 4 gives 4096, and 0 keeps the library's own buffer. The
    // size has to be set before the first write to the stream.
    size_t buf = s.captureBufKB < 0 ? 512 : (size_t)s.captureBufKB * 1024;
    if (buf > 0)
        setvbuf(f, nullptr, _IOFBF, buf);
    return f;
}

}  // namespace

FILE *TEOpenSpoolFile(CharTE *te, char *path)
{
    // The caller's buffer must hold OLV_MAX_PATH characters.
    path[0] = 0;
    if (!CaptureFolderReady(te))
        return nullptr;
    PathJoin(path, te->settings.captureFolder, "spl####.spl", "");
    if (!*MakeUniqueFile(path, 4))
        return nullptr;
    FILE *f = FsOpenWriteStream(path, false, true);
    // If the stream cannot be opened, the chosen name is removed from the folder and the path
    // emptied, so no stray file stays and the caller cannot use the name.
    if (!f) {
        FsRemoveFile(path);
        path[0] = 0;
    }
    return f;
}

int setcapt(CharTE *te, int state)
{
    TESettings &s = te->settings;
    // States are 0 for closed, 1 for paused and 2 for recording. Asking for the present state, or
    // having no capture mode, counts as success; 1 is returned only when the file or print job
    // could not be opened, and castat then keeps its value.
    if (state == s.castat || s.camode == 0)
        return 0;
    if (state == 0) {
        TEPrintDest &d = te->printDest[te->curPrintDest];
        // A destination of type 6 prints through the capture, so it cannot stay active once the
        // capture ends.
        if (d.type == 6)
            d.state = 0;
        s.castat = 0;
        if (s.camode == 4) {
            prtend(te, s.printJob);
            return 0;
        }
        // The stream leaves the record before it is closed, so no later write can reach a closed
        // stream.
        FILE *f = s.captureStream;
        s.captureStream = nullptr;
        return capclose(te, f, 1, 0);
    }
    if (state == 1) {
        if (s.camode >= 1 && s.camode <= 4 && (s.castat == 1 || s.castat == 2)) {
            // A print job cannot be paused: the request ends it, and the next start opens a new
            // job.
            if (s.camode == 4) {
                prtend(te, s.printJob);
                s.castat = 0;
                return 0;
            }
            if (s.captureStream)
                fflush(s.captureStream);
        }
    } else if (state == 2 && s.camode >= 1 && s.camode <= 4) {
        TracePrintf(TRACE_CAPTURE, "setcapt camode = %d, castat = %d\n", s.camode, s.castat);
        // Only a closed capture is opened here; going from paused to recording continues in the
        // stream that is already open.
        if (s.castat == 0) {
            if (s.camode == 4) {
                TracePrintf(TRACE_CAPTURE, "setcapt calling pmopen()\n");
                s.printJob = te->ops.printStart ? te->ops.printStart(te) : nullptr;
                if (!s.printJob)
                    return 1;
            } else {
                int closeAtEnd = 0;
                s.captureStream = capopen(te, s.captureName, s.camode, 0, &closeAtEnd);
                if (!s.captureStream)
                    return 1;
            }
        }
    }
    s.castat = state;
    return 0;
}

static void CaptureWrite(CharTE *te, int byte)
{
    TESettings &s = te->settings;
    if (s.camode == 4) {
        if (!te->ops.printWrite || !s.printJob || te->ops.printWrite(te, s.printJob, 512 + byte) == 0) {
            OutError(ERR_CAPTURE_OUTPUT);
            setcapt(te, 0);
        }
        return;
    }
    // After a failed write has closed the capture, the remaining characters of a mnemonic from
    // captbyte end here quietly.
    if (!s.captureStream)
        return;
    // Flag 0x8 flushes after every byte, which is slower but leaves little unsaved if the program
    // stops.
    if (!PutByte(s.captureStream, byte, (s.captureFlags & 0x8) != 0)) {
        OutError(ERR_CAPTURE_OUTPUT);
        setcapt(te, 0);
    }
}

void captbyte(CharTE *te, int byte)
{
    TESettings &s = te->settings;
    byte &= 0xff;
    // The mnemonic flag 0x20 wins over the raw flag 0x10. Raw output keeps every byte and its top
    // bit, while the plain form drops the four control bytes tested below.
    if (s.captureFlags & 0x20) {
        for (const char *p = CharNotation(byte, CHAR_NOTATION_MNEMONIC); p && *p; p++)
            CaptureWrite(te, (uint8_t)*p);
        return;
    }
    if (!(s.captureFlags & 0x10)) {
        if (byte == 0 || byte == '\r' || byte == 0x1a || byte == 0x7f)
            return;
        // The host's own CR was dropped above, so a printer needs one put back: CR LF from the
        // host becomes CR LF in a print job but only LF in a file.
        if (byte == '\n' && s.camode == 4)
            CaptureWrite(te, '\r');
        if (s.maskpar)
            byte &= 0x7f;
    }
    CaptureWrite(te, byte);
}

int setprint(CharTE *te, int state)
{
    // The loop exists for one case: a pause that must become a full end sets state to 0 and goes
    // round again. A result of 1 means the output could not be opened and d.state is unchanged.
    for (;;) {
        TEPrintDest &d = te->printDest[te->curPrintDest];
        if (state == d.state || d.type == 0)
            return 0;
        if (state == 0) {
            if (d.deferEnd && d.type == 8) {
                d.state = 8;
                return 0;
            }
            d.state = 0;
            if (d.type >= 1 && d.type <= 3) {
                FILE *f = d.stream;
                d.stream = nullptr;
                capclose(te, f, d.type, 1);
            } else if (d.type == 4 && d.printer) {
                // Only the destination holding the job frees the flag.
                prtend(te, d.printer);
                gPrinterJobOpen = false;
            }
            return 0;
        }
        // State 16 is a pause that overrides deferral; it is never stored in d.state. An ordinary
        // pause leaves a destination in state 8 as it is.
        if (state == 1 || state == 16) {
            bool forced = state == 16;
            if (d.state == 0 || (d.state == 8 && !forced))
                return 0;
            // A deferred end keeps the stream or job open, and printbyte goes on writing in state
            // 8, until a forced pause or an end arrives.
            if (d.deferEnd && !forced) {
                d.state = 8;
                return 0;
            }
            if (d.openFlags & 0x2) {
                state = 0;
                continue;
            }
            switch (d.type) {
            case 1:
            case 2:
            case 3:
                // With closeAtEnd each pause finishes a file, and the next start opens another
                // because the stream is null. Otherwise the stream is only flushed and the next
                // start continues in it.
                if (d.closeAtEnd) {
                    FILE *f = d.stream;
                    d.stream = nullptr;
                    capclose(te, f, d.type, 1);
                } else if (d.stream) {
                    fflush(d.stream);
                }
                d.state = 1;
                return 0;
            case 4:
                if (d.printer) {
                    prtend(te, d.printer);
                    gPrinterJobOpen = false;
                }
                d.state = 0;
                return 0;
            case 6:
                setcapt(te, 1);
                d.state = 1;
                return 0;
            default:
                d.state = 1;
                return 0;
            }
        }
        // A stream kept through a pause is reused. The destination's type is passed as the mode,
        // so type 3 gets a spool file whatever the name is.
        if (d.type >= 1 && d.type <= 3 && !d.stream) {
            const char *name = d.fileName ? d.fileName : te->settings.printTemplate;
            int closeAtEnd = 0;
            d.stream = capopen(te, name, d.type, 1, &closeAtEnd);
            d.closeAtEnd = closeAtEnd;
            if (!d.stream)
                return 1;
        } else if (d.type == 4 && d.state == 0) {
            // A job held by any destination in the process refuses this one, which stays in state
            // 0 so that it can be tried again.
            if (gPrinterJobOpen)
                return 1;
            gPrinterJobOpen = true;
            TracePrintf(0, "setprint calling pmopen()\n");
            d.printer = te->ops.printStart ? te->ops.printStart(te) : nullptr;
            if (!d.printer) {
                // Without this the flag would stay set with no job behind it, and no later
                // destination could print.
                gPrinterJobOpen = false;
                return 1;
            }
        } else if (d.type == 6 && d.state != 8) {
            if (setcapt(te, 2) != 0)
                return 1;
        }
        d.state = state;
        return 0;
    }
}

void printbyte(CharTE *te, int byte)
{
    TEPrintDest &d = te->printDest[te->curPrintDest];
    // States 0 and 1 drop the byte; 8 passes, so a deferred destination still prints.
    if (d.state < 2)
        return;
    byte &= 0xff;
    // The time is noted before the type is looked at, so a byte dropped below, such as 0x1a, still
    // counts as print activity.
    if (d.byteFlags & 0x2)
        te->settings.lastPrintTime = Milliseconds();
    switch (d.type) {
    case 1:
    case 2:
        if (byte == 0x1a || !d.stream)
            return;
        // Flag 0x200 removes the second CR of each pair. CR CR LF is written as CR LF, and CR CR
        // CR LF as CR CR LF, because clearing lastByte lets the third one through.
        if ((d.flags & 0x200) && byte == '\r' && d.lastByte == '\r') {
            d.lastByte = 0;  // the next CR is written again
            return;
        }
        d.lastByte = byte;
        if (!PutByte(d.stream, byte, (d.openFlags & 0x8) != 0)) {
            OutError(ERR_CAPTURE_OUTPUT);
            setprint(te, 0);
        }
        return;
    case 3:
        // A spool file gets every byte unchanged, 0x1a and repeated CRs included, and is not
        // flushed byte by byte.
        if (d.stream && !PutByte(d.stream, byte, false)) {
            OutError(ERR_CAPTURE_OUTPUT);
            setprint(te, 0);
        }
        return;
    case 4:
        if (!te->ops.printWrite || !d.printer || te->ops.printWrite(te, d.printer, 512 + byte) == 0) {
            OutError(ERR_CAPTURE_OUTPUT);
            // Ending the destination also releases the process-wide job flag, so others can print
            // after a failure.
            setprint(te, 0);
        }
        return;
    case 5:
        return;  // shown on the display, which draws nothing here
    case 6:
        captbyte(te, byte);
        return;
    default:
        return;
    }
}

void setprdest(CharTE *te, int index)
{
    if (index < 0 || index >= TE_PRINT_DESTS)
        return;
    TEPrintDest &d = te->printDest[te->curPrintDest];
    // Leaving a paused file destination closes its file, while one still printing keeps its stream
    // and state for when it is selected again. The close must come before the index changes, since
    // capclose reads the flags of the current destination.
    if (d.type >= 1 && d.type <= 3 && d.state == 1 && !(d.openFlags & 0x2)) {
        FILE *f = d.stream;
        d.stream = nullptr;
        d.state = 0;
        capclose(te, f, d.type, 1);
    }
    te->curPrintDest = index;
}

int setauxmode(CharTE *te, int flags)
{
    int &bits = te->settings.auxBits;
    // Clearing comes before setting, so a request with both bits of a pair leaves the mode on.
    // With bits 0x5, flags 0x6 clear 0x1 and set 0x4, giving 0x4; flags 0 just return the present
    // bits.
    if (flags & 0x2)
        bits &= ~0x1;
    if (flags & 0x1)
        bits |= 0x1;
    if (flags & 0x8)
        bits &= ~0x4;
    if (flags & 0x4)
        bits |= 0x4;
    return bits;
}

bool TEAuxConfigured(CharTE *te)
{
    const TESettings &s = te->settings;
    // Either port name is enough, but the speed and the word length must both be set.
    return (s.auxDevPort[0] || s.auxPort[0]) && s.auxBaud != 0 && s.auxWordLen != 0;
}
