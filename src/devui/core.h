// Interaction context: widget ids, one UI pass with its input, hot/active/focus rules, capture,
// drag and drop, row layout and panels.
#pragma once

#include "devui/devui.h"

// ---- ids

// 64-bit FNV-1a of the label XOR the id scope, never 0.
uint64_t devui_id_from_label(string_view label);
// The id of sub-part n of a labelled widget.
uint64_t devui_id_from_label_part(string_view label, uint32_t n);
// Sets the id scope from a group number and returns it; scopes do not nest.
uint64_t devui_id_scope_begin(uint32_t n);
void devui_id_scope_end();

// ---- one pass

void devui_begin(const devui_input* input);
void devui_end();

// The pointer is over the rectangle for interaction (valid input, inside the clip, not covered,
// no layer open unless drawing in the overlay).
uint8_t devui_hit(devui_rect rect);
uint8_t devui_pointer_in(devui_rect rect, devui_point* out);
// Press, hover and release rules of one widget; 1 on a click.
uint8_t devui_widget_behaviour(uint64_t id, devui_rect rect);
uint8_t devui_widget_pressed();
uint8_t devui_double_pressed(uint64_t id);

// Gives keyboard focus to id and loads the edit buffer; returns the caret on a boundary.
int32_t devui_keyboard_take(uint64_t id, string_view text, int32_t caret, float value,
                            uint32_t capacity);
void devui_keyboard_drop();
void devui_keyboard_release();
uint8_t devui_entry_focused();
void devui_field_reject();
uint8_t devui_escape_taken();

void devui_dropdown_close();
void devui_menu_close();
void devui_popup_close();

// ---- capture

void devui_capture_sync();
// Lets go of the press that id holds; with swallow, a button still held reaches nothing else.
void devui_active_release(uint64_t id, uint8_t swallow);
uint8_t devui_wants_keyboard();
uint8_t devui_wants_mouse_at(devui_point point);
uint8_t devui_wants_mouse();
uint8_t devui_dialog_active();
uint8_t devui_captured_keyboard();
uint8_t devui_captured_typing();
uint8_t devui_captured_dialog();
uint8_t devui_captured_mouse_at(devui_point point);
uint8_t devui_captured_mouse();
// Stores the flags of snapshot and the rectangles into the draw state's capture snapshot.
void devui_capture_set(const devui_capture* snapshot, const devui_rect* rects, uint32_t count);

void devui_query(devui_query_result* result);
uint8_t devui_cursor_shape();
// Sets the cursor shape for this pass (splitters, selections).
void devui_set_cursor_shape(uint8_t shape);

// ---- drag and drop (sources and targets are widgets of their own)

void devui_drag_begin();
void devui_drag_end();
void devui_drag_clear();
void devui_drag_query(struct devui_drag_query* out);

// ---- layout and panels

enum : uint8_t {
    DEVUI_COL_PIXELS = 0,
    DEVUI_COL_CELLS = 1,  // label cells of 8 px
    DEVUI_COL_WEIGHT = 2,
};
struct devui_column {
    uint8_t kind;
    int32_t value;  // negative counts as 0
};

void devui_panel_begin(string_view title, devui_rect rect);
void devui_panel_begin_tabbed(string_view title, devui_rect rect);
void devui_panel_end();
void devui_backdrop(devui_rect rect);
uint8_t devui_panel_publish(devui_rect rect);
uint8_t devui_layout_next(int32_t h, devui_rect* out);
uint8_t devui_layout_columns(int32_t h, const devui_column* items, uint32_t count,
                             devui_rect* out);
void devui_columns_split(devui_rect rect, int32_t gap, const devui_column* items, uint32_t count,
                         devui_rect* out);
int32_t devui_layout_room();
void devui_layout_rest(devui_rect* out);
int32_t devui_layout_used();
void devui_scroll_begin(devui_rect* out, int32_t offset, int32_t height);
int32_t devui_scroll_end();
void devui_set_label_cells(int32_t n);
void devui_set_disabled(uint8_t flag);
void devui_cover(devui_rect rect);

// ---- steps that belong to widget families: the text box's (widget_hooks.cpp until the text
// box is written) and the tooltips' (items.cpp)

// The previous focused field gives up the focus (text box).
void devui_field_blur(uint64_t id);
// The tooltip step at the end of a pass (tooltips).
void devui_tooltip_pass_end();
// Where a box of the given size goes beside the pointer.
devui_rect devui_tooltip_place(devui_point pointer, devui_size size, devui_size window);
