// Widgets of the toolkit's surface beyond the window's own pages: drag sources and drop targets
// on the drag machinery of devui/core.h, the split view with a draggable divider and collapsible
// panes, the free splitter bar, vertical icon tabs in a tabbed panel's strip, section headers
// with their triangle mark, indented tree rows, and the basic rows: label, label with a value,
// text in a rect, spacer, checkbox, progress bar and the colour row. Nothing allocates; window
// thread only.
#pragma once

#include "devui/devui.h"

// ---- drag and drop

// 0 nothing, 1 a click (pressed and released on the source without a drag), 2 this source's
// payload is being dragged.
uint8_t devui_drag_source(devui_rect rect, string_view label, const devui_drag_payload* payload);
// 0 nothing, 1 an acceptable payload hovers here, 2 it was dropped here in this pass. The first
// target of a pass under the pointer claims the drop. query (may be null) gets the drag.
uint8_t devui_drop_target(devui_rect rect, string_view label, uint32_t kinds, struct devui_drag_query* query);
// The same without the outline round the claim.
uint8_t devui_drop_area(devui_rect rect, string_view label, uint32_t kinds, struct devui_drag_query* query);
uint8_t drop(devui_rect rect, string_view label, uint32_t kinds, uint8_t placement, struct devui_drag_query* query);

// ---- split view and splitter

devui_split_result devui_split(devui_rect rect, string_view label, const devui_split_config* config,
                               devui_split_state* state);
// modes: the sized pane's collapse mode in the low byte, the other pane's in the high byte.
void place(devui_rect rect, const devui_split_config* config, uint32_t modes, const devui_split_state* state,
           devui_split_layout* out);
// The header or collapsed strip of a pane.
void draw_strip(devui_rect rect, uint64_t id, string_view label, uint8_t stacked, uint8_t open, uint8_t markable);
// An upright bar the caller places at x = *position; 1 when the position changed.
uint8_t devui_splitter(string_view label, devui_rect rect, int32_t* position, int32_t minimum, int32_t maximum);

// ---- tabs, sections, tree rows

// The next 24 x 24 tab down the strip of the open tabbed panel; 1 on a click.
uint8_t devui_tab(string_view label, uint32_t icon, string_view text, uint8_t selected);
// 1 on a click; the caller flips its open state.
uint8_t devui_section_at(devui_rect rect, string_view label, string_view text, uint8_t open);
void devui_section_draw(devui_rect rect, uint64_t id, string_view text, uint8_t open, uint8_t with_mark);
// The 7-px triangle: pointing down when open, right when closed.
void draw_section_mark(int32_t x, int32_t y, int32_t h, uint8_t open, uint32_t colour);
enum : uint8_t {
    DEVUI_TREE_LEAF = 0,
    DEVUI_TREE_CLOSED = 1,
    DEVUI_TREE_OPEN = 2,
};
uint8_t devui_tree_row(devui_rect rect, string_view label, uint32_t depth, uint8_t mark, uint32_t icon,
                       string_view text, uint8_t selected);

// ---- basic rows

void devui_label(string_view text);
void devui_label_value(string_view label, string_view value, uint8_t value_cut_at_head);
// Face 0 when cut at the head, else face 1; returns the fit result.
uint8_t devui_draw_text_in(devui_rect rect, string_view text, uint8_t cut_at_head, uint32_t colour);
uint8_t devui_layout_skip(int32_t h);
// Flips *value on a click; 1 when it did.
uint8_t devui_checkbox(string_view label, uint8_t* value);
void devui_progress(float fraction);
void devui_progress_at(devui_rect rect, float fraction);
// Three channels 0..1 (red, green, blue): a swatch row and three slider rows; 1 when one changed.
uint8_t devui_color(string_view label, float* rgb);
