/*
 * Maps names to callbacks in one process-wide table and supplies the session's own callbacks.
 * app_register_procs fills the table, and proc_find then scans it and hands out pointers to its
 * entries. The callbacks here read their JSON argument, act on the App's keyboard input,
 * scrollback or rewrite screen, and return 0 even when they had nothing to do. Only the rewrite
 * callback looks at the owner.
 */
#include "session/procs.h"

#include <cstdlib>
#include <deque>
#include <string.h>
#include <vector>

#include "base/keycode.h"
#include "base/platform/winapi.h"
#include "base/trace.h"
#include "lib/ite/charte.h"
#include "session/app.h"
#include "session/app_keys.h"
#include "session/app_settings.h"
#include "session/keymap.h"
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
    // Refusing a known name matters because callers may already hold a pointer to its entry.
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
    // The serialized text belongs to the caller and is released with free.
    char *text = json_serialize(args);
    TracePrintf(TRACE_MACRO, "%s: %s\n", "app_proc_dump_args", text ? text : "null");
    free(text);
    return 0;
}

std::string app_proc_get_string_arg(json_value *args)
{
    if (args && args->type == JSON_STRING)
        return json_string_value(args);
    json_value *inner = json_get(args, "args");
    if (inner && inner->type == JSON_STRING)
        return json_string_value(inner);
    return {};
}

int app_proc_select_keyboard(App *, void *, json_value *args)
{
    std::string name = app_proc_get_string_arg(args);
    TracePrintf(TRACE_MACRO, "%s: %s\n", "app_proc_select_keyboard", name.c_str());
    return 0;
}

int app_proc_open_url(App *, void *, json_value *args)
{
    // No browser window to open it in.
    (void)json_get_string(args, "args");
    return 0;
}

int app_proc_send_translated_string(App *app, void *, json_value *args)
{
    std::string text = app_proc_get_string_arg(args);
    TracePrintf(TRACE_HASH, "%s: sending %s\n", "app_proc_send_translated_string", text.c_str());
    if (text.empty() || !app)
        return 0;
    // The vector starts zero-filled, so the loop below stops at the first unused code; its size
    // check covers a completely filled buffer.
    std::vector<KeyCodeChar> codes(text.size() + 2);
    if (ConvertKeyString(codes.data(), text.data(), static_cast<int>(codes.size()), 0) <= 0)
        return 0;
    for (size_t i = 0; i < codes.size() && codes[i]; i++) {
        int c = codes[i];
        // Sends the Unicode value where the keymap knows one, else the key code itself.
        int u = keymap_key_unicode(c);
        _app_onkey(app, u ? u : c, false);
    }
    return 0;
}

int app_proc_ring_bell(App *, void *, json_value *)
{
    sysMessageBeep(MB_OK);
    return 0;
}

// Desktop actions this server has no counterpart for.
int app_proc_nothing(App *, void *, json_value *)
{
    return 0;
}

int app_proc_scr_line_up(App *app, void *, json_value *)
{
    // Scrollback belongs to the character terminal, so other modes ignore the call.
    if (app && app->mode == APP_MODE_CHAR && app->char_te)
        TEScrollbackLineUp(app->char_te, 1);
    return 0;
}

int app_proc_scr_line_down(App *app, void *, json_value *)
{
    if (app && app->mode == APP_MODE_CHAR && app->char_te)
        TEScrollbackLineDown(app->char_te, 1);
    return 0;
}

int app_proc_terminal_rewrite(App *, void *owner, json_value *args)
{
    // From a keymap there is no rule to run it for.
    if (!owner)
        return 0;
    // The void pointer must have been made from a VelRewriteBase pointer: the cast back is
    // unchecked, and the dynamic casts below rely on it.
    auto *base = static_cast<VelRewriteBase *>(owner);
    VelScreens *rules = nullptr;
    // The owner is either a single screen rule, which leads to its rule set, or the rule set
    // itself. Other kinds of owner end without output.
    if (auto *screen = dynamic_cast<VelScreen *>(base))
        rules = screen->owner;
    else
        rules = dynamic_cast<VelScreens *>(base);
    if (!rules || !rules->app)
        return 0;
    // The "args" member describes the rewrite, while the whole argument is the data its item
    // groups are looked up in. The items are built for this call and freed on return.
    VelRewrite rewrite(rules->app, json_get(args, "args"));
    rewrite.run(args);
    return 0;
}

void app_register_procs()
{
    // Sets the regex limits before any procedure can be called by name.
    vel_regex_init();
    proc_register("VEL_PROC_SELECT_KEYBOARD", app_proc_select_keyboard);
    proc_register("VEL_PROC_DUMP_ARGS", app_proc_dump_args);
    proc_register("VEL_PROC_OPEN_URL", app_proc_open_url);
    proc_register("VEL_PROC_SEND_TRANSLATED_STRING", app_proc_send_translated_string);
    proc_register("VEL_PROC_RING_BELL", app_proc_ring_bell);
    // These names still get an entry, so a keymap or rule using them finds a procedure that does
    // nothing.
    proc_register("VEL_PROC_NEXT_SESSION", app_proc_nothing);
    proc_register("VEL_PROC_PREV_SESSION", app_proc_nothing);
    proc_register("VEL_PROC_SHOW_MENU", app_proc_nothing);
    proc_register("VEL_PROC_SHOW_CONFIG", app_proc_nothing);
    proc_register("VEL_PROC_COPY_SELECTED", app_proc_nothing);
    proc_register("VEL_PROC_PASTE", app_proc_nothing);
    proc_register("VEL_PROC_SCR_LINE_UP", app_proc_scr_line_up);
    proc_register("VEL_PROC_SCR_LINE_DOWN", app_proc_scr_line_down);
    proc_register("VEL_PROC_CHANGE_SETTINGS", app_proc_change_settings);
    proc_register("VEL_PROC_TERMINAL_REWRITE", app_proc_terminal_rewrite);
}
