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

// The argument when it is a string, else its "args" member when that is a
// string, else empty.
std::string app_proc_get_string_arg(json_value *args);

int app_proc_select_keyboard(App *app, void *owner, json_value *args);
int app_proc_open_url(App *app, void *owner, json_value *args);
int app_proc_send_translated_string(App *app, void *owner, json_value *args);
int app_proc_ring_bell(App *app, void *owner, json_value *args);
int app_proc_nothing(App *app, void *owner, json_value *args);
int app_proc_scr_line_up(App *app, void *owner, json_value *args);
int app_proc_scr_line_down(App *app, void *owner, json_value *args);
int app_proc_dump_args(App *app, void *owner, json_value *args);
int app_proc_terminal_rewrite(App *app, void *owner, json_value *args);
