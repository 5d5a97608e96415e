// Desktop features a terminal window would have and this server has not:
// each notes the call in the trace and gives a neutral answer.
#include "base/trace.h"
#include "session/app.h"

namespace {
// Stands in for window, keymap, path and macro calls by passing a fixed function name to one
// helper, which writes it to the trace under TRACE_PRINT. The functions keep no state and ignore
// their arguments, so they can be called in any order, and a null App pointer or title is never
// followed. Those with a result return an empty string or 0 whatever was asked, so a caller has to
// read an empty path as no path and 0 as no value. The names are typed by hand as literals, so a
// renamed function needs its literal changed too.
void unimplemented(const char *name)
{
    TracePrintf(TRACE_PRINT, "Warning (%s) unimplemented in Olvane!\n", name);
}
} // namespace

void app_load_default_config() { unimplemented("app_load_default_config"); }
void app_set_debug_options() { unimplemented("app_set_debug_options"); }
void app_load_compatible_keymap() { unimplemented("app_load_compatible_keymap"); }
void app_move() { unimplemented("app_move"); }
void app_set_title(const char *) { unimplemented("app_set_title"); }

std::string app_get_banner_line()
{
    unimplemented("app_get_banner_line");
    return {};
}

uint32_t app_get_widget()
{
    unimplemented("app_get_widget");
    return 0;
}

std::string app_cacerts_path()
{
    unimplemented("app_cacerts_path");
    return {};
}

std::string app_privkey_path(const std::string &)
{
    unimplemented("app_privkey_path");
    return {};
}

std::string app_external_keyboard_path()
{
    unimplemented("app_external_keyboard_path");
    return {};
}

int app_get_user_default_int(const char *)
{
    unimplemented("app_get_user_default_int");
    return 0;
}

void app_set_safe_before(App *) { unimplemented("app_set_safe_before"); }
void app_set_safe_after(App *) { unimplemented("app_set_safe_after"); }
void app_close(App *) { unimplemented("app_close"); }

void app_macro_match_string(App *) { unimplemented("app_macro_match_string"); }
void app_macro_get_password(App *) { unimplemented("app_macro_get_password"); }
void app_macro_get_username(App *) { unimplemented("app_macro_get_username"); }
void app_macro_will_start_playback(App *) { unimplemented("app_macro_will_start_playback"); }
void app_macro_did_finish_playback(App *) { unimplemented("app_macro_did_finish_playback"); }
void app_dialog_schedule_timeout(App *) { unimplemented("app_dialog_schedule_timeout"); }
