// The canvas: a pannable, zoomable view of a two-dimensional world inside a sunken well, with a
// scroll bar per axis where the world is larger than the view, and the selection of caller items
// on it (click, modifier keys, marquee, moving the selection or one item edge with snapping and
// limits). The caller keeps the view and the items and draws its world itself inside the area.
// World coordinates and scales are double precision throughout. Window thread only; nothing
// allocates.
#pragma once

#include "devui/devui.h"

// Where the parts of a canvas go inside the well's inner rectangle.
struct devui_canvas_placement {
    devui_rect view;
    devui_rect vertical_bar;    // 0 x 0 when not shown
    devui_rect horizontal_bar;  // 0 x 0 when not shown
    uint8_t vertical_wanted;
    uint8_t horizontal_wanted;
};
devui_canvas_placement devui_canvas_place(devui_rect inner, const devui_canvas_bounds* bounds, double scale_x,
                                          double scale_y);

// The widget: 1 when the area was filled (well drawn, view of positive size), else 0 with the
// area zeroed. The view is clamped and updated in place.
uint8_t devui_canvas(devui_rect rect, string_view label, const devui_canvas_bounds* bounds, devui_canvas_view* view,
                     devui_canvas_area* area);

// World to screen and back through an area.
devui_vec2 devui_canvas_screen(const devui_canvas_area* area, double world_x, double world_y);
void devui_canvas_world(const devui_canvas_area* area, int32_t screen_x, int32_t screen_y, double* world_x,
                        double* world_y);

// Selection of count caller items (flags: one byte per item, 1 selected, written here). The
// result is returned and, when out is not null, also stored there.
devui_select_result devui_canvas_select(devui_select_result* out, const devui_canvas_area* area, string_view label,
                                        const devui_select_options* options, const devui_canvas_box* items,
                                        uint32_t count, uint8_t* flags);
// Abandons the label's running selection interaction.
void devui_canvas_select_cancel(string_view label);
// The flag an item shows while the result's marquee is open.
uint8_t devui_canvas_select_shown(const devui_select_result* result, devui_canvas_box box, uint8_t flag);
// Draws the result's marquee (for a selection with hide_marquee set).
void devui_canvas_select_draw(const devui_canvas_area* area, const devui_select_result* result);
