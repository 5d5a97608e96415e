// The session's print jobs: a job is a spool file in the capture folder,
// handed to the system's print spooler ("lp") when it ends. The spooler runs
// as a child of its own, never through a shell; its exit is watched on the
// event loop and never waited for.
#include <event2/event.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "base/fileutil.h"
#include "base/platform/fs.h"
#include "base/platform/process.h"
#include "base/trace.h"
#include "lib/ite/charte.h"
#include "lib/ite/te_print.h"
#include "server/server_state.h"
#include "session/app.h"

namespace {

struct PrintJob {
    FILE *file;
    std::string path;
    std::string spooler;  // absolute path of lp
    bool failed;          // a write failed: the job is not submitted
};

// One submitted job whose spooler has not ended yet.
struct SpoolerRun {
    pid_t pid;
    int watchFd;
    event *exitEvent;
    std::string path;
};

void spooler_ended(evutil_socket_t, short, void *arg)
{
    auto *run = static_cast<SpoolerRun *>(arg);
    int status = PlatformProcessReap(run->pid);
    if (status == 0) {
        FsRemoveFile(run->path.c_str());
    } else {
        TracePrintf(TRACE_PRINT | TRACE_ERROR, "%s: lp ended with status [%d]; the job stays in [%s]\n",
                    "app_print_end", status, run->path.c_str());
        OutError(ERR_CAPTURE_OUTPUT);
    }
    event_free(run->exitEvent);
    evutil_closesocket(run->watchFd);
    delete run;
}

// Starts lp on the spool file and watches for its end; false when it could
// not be started or watched (the file then stays).
bool submit(const PrintJob &job)
{
    OlvServerState *st = olv_server_state();
    event_base *base = st ? st->event_base : nullptr;
    if (!base)
        return false;
    // "--": the spool file's name is never read as an option.
    pid_t pid = PlatformSpawn({job.spooler, "-s", "--", job.path}, {});
    if (pid < 0)
        return false;
    auto *run = new SpoolerRun{pid, PlatformProcessWatch(pid), nullptr, job.path};
    if (run->watchFd >= 0)
        run->exitEvent = event_new(base, run->watchFd, EV_READ, spooler_ended, run);
    if (!run->exitEvent || event_add(run->exitEvent, nullptr) != 0) {
        // lp runs on; its end is not seen, so the spool file stays.
        TracePrintf(TRACE_ERROR, "%s: cannot watch lp [%d]; [%s] stays\n", "app_print_end", (int)pid,
                    job.path.c_str());
        if (run->exitEvent)
            event_free(run->exitEvent);
        if (run->watchFd >= 0)
            evutil_closesocket(run->watchFd);
        delete run;
    }
    return true;
}

} // namespace

void *app_print_start(CharTE *te)
{
    std::string spooler = FsFindExecutable("lp");
    if (spooler.empty()) {
        TracePrintf(TRACE_PRINT, "%s: no lp on PATH; no print job\n", "app_print_start");
        return nullptr;
    }
    char path[OLV_MAX_PATH];
    FILE *f = TEOpenSpoolFile(te, path);
    if (!f) {
        TracePrintf(TRACE_PRINT | TRACE_ERROR, "%s: no spool file in the capture folder\n", "app_print_start");
        return nullptr;
    }
    return new PrintJob{f, path, spooler, false};
}

int WritePrintJob(CharTE *, void *handle, int code)
{
    auto *job = static_cast<PrintJob *>(handle);
    if (!job || job->failed)
        return 0;
    if (fputc(code - 512, job->file) == EOF)
        job->failed = true;
    return job->failed ? 0 : 1;
}

int app_print_end(CharTE *, void *handle)
{
    auto *job = static_cast<PrintJob *>(handle);
    if (!job)
        return 0;
    if (fclose(job->file) != 0)
        job->failed = true;
    int ok = 0;
    if (job->failed) {
        TracePrintf(TRACE_PRINT | TRACE_ERROR, "%s: the job in [%s] was not written whole; not printed\n",
                    "app_print_end", job->path.c_str());
    } else if (!submit(*job)) {
        TracePrintf(TRACE_PRINT | TRACE_ERROR, "%s: lp could not be started; the job stays in [%s]\n",
                    "app_print_end", job->path.c_str());
    } else {
        ok = 1;
    }
    delete job;
    return ok;
}
