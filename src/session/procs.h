// Named procedures: the process-wide registry that keymaps and the
// matching rules call by name.
#pragma once
#include <string>

#include "base/json.h"

struct App;

// 0 = done, -1 = bad argument. The owner is the object that runs the call
// (a matching rule, the rules themselves) or null.
typedef int (*ProcCallback)(App *app, void *owner, json_value *args);

struct ProcedureEntry {
    std::string name;
    ProcCallback callback;
};

// 0 when the name is registered already (the first callback stays), else 1.
int proc_register(const char *name, ProcCallback callback);
// Exact, case-sensitive; null when unknown.
ProcedureEntry *proc_find(const char *name);
// Registers the session's procedures; once, after app_init.
void app_register_procs();

int app_proc_dump_args(App *app, void *owner, json_value *args);
int app_proc_terminal_rewrite(App *app, void *owner, json_value *args);
