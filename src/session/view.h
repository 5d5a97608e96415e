// The view shim: what the engines and connections take for their desktop
// window. It answers a fixed 800 x 600 frame, keeps the colours it is given
// and turns a connection's questions into prompts to the browsers.
#pragma once
#include <cstdint>
#include <string>

struct App;

constexpr int VIEW_FRAME_WIDTH = 800;
constexpr int VIEW_FRAME_HEIGHT = 600;
constexpr int VIEW_HANDLE_BLOCK_SIZE = 48;

struct View {
    App *app;
    uint32_t background_brush;
    uint32_t background_colour;
    int32_t paint_height, paint_width, paint_left, paint_top;
    int32_t paint_lock;
    int32_t paint_pending;
    int32_t shown;
    uint32_t widget;
    uint8_t *handle_block; // owned; the placeholder window handle
    uint32_t attach_value;
};

View *view_new(App *app);
void view_free(View *view);
void view_init(View *view);
void view_attach_handle(View *view, uint32_t value, bool have_block);
void *view_get_handle(View *view);
void view_get_frame_size(View *view, int *width, int *height);
void view_show(View *view, int width, int height);
uint32_t view_set_background_color(View *view, uint32_t colour);
uint32_t view_set_background_brush(View *view, uint32_t brush);
int view_paint_unlock(View *view);
uint32_t view_get_tick();

// Prompts (they block until a browser answers, every browser has gone or
// the prompt's time, 120 s, runs out; with none attached they return at
// once). view_prompt_entry: true with the text in *out and the
// browser's flag word in *flags when a text came back.
bool view_prompt_entry(View *view, const char *title, bool hidden, const char *prompt, std::string *out,
                       int *flags);
int view_prompt_yes_no(View *view, const char *title, const char *question);
void view_error_box(View *view, bool fatal, const char *text);
