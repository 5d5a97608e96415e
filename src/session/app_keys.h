// Key input routing: browser, macro and procedure keys to the engine of the
// session's mode, and pointer clicks as cursor moves.
#pragma once
#include <cstdint>

struct App;

void _app_onkey(App *app, int code, bool from_send_string);
bool app_send_key_string(App *app, int code);
void app_set_cursor(App *app, int kind, int x, int y);
