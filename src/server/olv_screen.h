// What the browsers see of the session (connection state, screen region,
// cursor, title, screen size) and the browser's control messages.
#pragma once
#include <cstdint>

struct App;
struct CharTE;
struct OlvClient;

void handle_control_message(OlvClient *client);
void olv_send_connection_state(OlvClient *client);
// client null: every client.
void olv_send_cursor(OlvClient *client);
void olv_send_cursor_to(OlvClient *client, int col, int row, bool visible);
void olv_send_screen_size(App *app, OlvClient *client);
void olv_send_full_screen(App *app, OlvClient *client);
void olv_send_region(App *app, OlvClient *client);
void olv_send_title(const char *text);
void olv_apply_pending_resize(App *app);
// The 64-bit character-mode cell (low word first) before the colour override.
uint64_t olv_get_char_cell(const CharTE *lpte, uint32_t w0, uint32_t w1);
