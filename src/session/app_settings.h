// Session settings and emulation switching: the operations that app.h does
// not declare.
#pragma once
#include <cstdint>
#include <string>

struct App;
struct CharTE;
class IniSettings;
struct json_value;

// Settings.
void app_set_unsafe_values(App *app, IniSettings *s);
void app_set_safe_values(App *app, IniSettings *s);
void app_set_colors(App *app, int fg, int bg, IniSettings *s, bool clear);
void app_set_codepages(App *app, IniSettings *s);
uint32_t app_parse_color(const char *text);
void app_map_keyboard_name(App *app, const std::string &file, const std::string &name);
IniSettings *app_default_dict();
std::string app_get_node(IniSettings *s);
std::string app_expand_template(const std::string &text);
bool app_screen_load_config_file(App *app, const std::string &path);
// The named procedure that writes members into the settings and applies them.
int app_proc_change_settings(App *app, void *owner, json_value *args);

// True for a name that stays inside its folder: no folder part, no leading
// dot, no control characters, not empty.
bool app_plain_file_name(const std::string &name);

// Emulation and sizing.
void app_write_3270_banner(App *app, int row, const std::string &text);
void app_put_3270_text(App *app, const uint8_t *prefix, size_t prefix_length, const std::string &text);
// The two 6-bit address bytes of a 3270 buffer position.
void app_3270_buffer_address(int position, uint8_t out[2]);
