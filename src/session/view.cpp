/*
 * Stands in for a window: it stores colours, a handle block and a paint count without drawing, and
 * reports a fixed frame size. view_show is the step that reaches the session, passing the first
 * size on to the App.
 */
#include "session/view.h"

#include <cstdlib>

#include "session/app.h"

View *view_new(App *app)
{
    View *v = static_cast<View *>(calloc(1, sizeof(View)));
    if (v)
        v->app = app;
    return v;
}

void view_free(View *view)
{
    if (!view)
        return;
    free(view->handle_block);
    free(view);
}

void view_init(View *view)
{
    view_attach_handle(view, 0, false);
}

// Without have_block the old block is replaced by a zeroed one, so pointers from view_get_handle
// go stale. With it the present block stays and only the widget and value change.
void view_attach_handle(View *view, uint32_t value, bool have_block)
{
    if (!view)
        return;
    if (!have_block) {
        free(view->handle_block);
        view->handle_block = static_cast<uint8_t *>(calloc(1, VIEW_HANDLE_BLOCK_SIZE));
    }
    view->widget = app_get_widget();
    view->attach_value = value;
}

void *view_get_handle(View *view)
{
    return view ? view->handle_block : nullptr;
}

void view_get_frame_size(View *, int *width, int *height)
{
    *width = VIEW_FRAME_WIDTH;
    *height = VIEW_FRAME_HEIGHT;
}

void view_show(View *view, int width, int height)
{
    // Only the first call resizes the App; later sizes are ignored.
    if (!view || view->shown)
        return;
    view->shown = 1;
    if (view->app)
        app_onresize(view->app, width, height, true);
}

uint32_t view_set_background_color(View *view, uint32_t colour)
{
    uint32_t old = view->background_colour;
    view->background_colour = colour;
    return old;
}

uint32_t view_set_background_brush(View *view, uint32_t brush)
{
    uint32_t old = view->background_brush;
    view->background_brush = brush;
    return old;
}

int view_paint_unlock(View *view)
{
    if (!view)
        return 0;
    // Returns 1 only when the count lands on 0: from 2, the first unlock gives 0 and the second 1.
    view->paint_lock--;
    view->paint_pending = 0;
    // Invalidating the paint rectangle would reach no window: nothing to do.
    return view->paint_lock == 0 ? 1 : 0;
}

uint32_t view_get_tick()
{
    return 10;
}
