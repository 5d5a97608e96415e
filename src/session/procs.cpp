#include "session/procs.h"

#include <cstdlib>
#include <deque>
#include <string.h>

#include "base/trace.h"
#include "session/app.h"
#include "session/app_settings.h"
#include "session/matching/vel_rewrite.h"
#include "session/matching/vel_screens.h"

namespace {

// A deque keeps entries in place, so a resolved entry stays valid.
std::deque<ProcedureEntry> &registry()
{
    static std::deque<ProcedureEntry> entries;
    return entries;
}

}  // namespace

int proc_register(const char *name, ProcCallback callback)
{
    if (!name || proc_find(name))
        return 0;
    registry().push_back(ProcedureEntry{name, callback});
    return 1;
}

ProcedureEntry *proc_find(const char *name)
{
    if (!name)
        return nullptr;
    for (ProcedureEntry &e : registry())
        if (e.name == name)
            return &e;
    return nullptr;
}

int app_proc_dump_args(App *, void *, json_value *args)
{
    char *text = json_serialize(args);
    TracePrintf(TRACE_MACRO, "%s: %s\n", "app_proc_dump_args", text ? text : "null");
    free(text);
    return 0;
}

int app_proc_terminal_rewrite(App *, void *owner, json_value *args)
{
    // From a keymap there is no rule to run it for.
    if (!owner)
        return 0;
    auto *base = static_cast<VelRewriteBase *>(owner);
    VelScreens *rules = nullptr;
    if (auto *screen = dynamic_cast<VelScreen *>(base))
        rules = screen->owner;
    else
        rules = dynamic_cast<VelScreens *>(base);
    if (!rules || !rules->app)
        return 0;
    VelRewrite rewrite(rules->app, json_get(args, "args"));
    rewrite.run(args);
    return 0;
}

void app_register_procs()
{
    vel_regex_init();
    proc_register("VEL_PROC_DUMP_ARGS", app_proc_dump_args);
    proc_register("VEL_PROC_CHANGE_SETTINGS", app_proc_change_settings);
    proc_register("VEL_PROC_TERMINAL_REWRITE", app_proc_terminal_rewrite);
}
