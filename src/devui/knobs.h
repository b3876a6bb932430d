// The rotary knob (a dial of 21 dots on a 270-degree arc with a number entry below) and the
// in-place cells: number and text cells that look like plain values until selected, can be
// dragged (numbers) or typed into in place, and report began, changed, committed or cancelled.
// Cells sit in a rect or at world coordinates on a canvas. One in-place record serves all cells;
// an edit cut short by a loss of focus settles through the pending field edits. Nothing allocates.
#pragma once

#include "devui/devui.h"

// How a knob or number cell maps and shows its value (read only).
struct devui_number_config {
    float minimum;
    float maximum;
    float default_value;  // set by a double press on a knob
    uint8_t logarithmic;  // with minimum <= 0 (or maximum <= 0) the mapping is linear
    uint8_t decibel;
    float curve;  // above 0: positions map through log1p(value / curve)
    int32_t decimals;
    string_view unit;
    float rate;  // value units per pixel of a cell's drag; 0 or less: position drag
    uint8_t unclamped;  // typed values are not clamped to minimum..maximum
};
// A text cell's idle look (may be null).
struct devui_text_config {
    string_view idle_text;  // shown instead of the caller's text while idle, when not empty
    uint32_t idle_colour;   // 0xAABBGGRR
};
// What a cell did in this pass and where it is.
struct devui_cell_result {
    uint8_t event;  // DEVUI_EVENT_*
    uint8_t state;  // the in-place state while it is the in-place field and holds focus, else 0
    devui_rect rect;
};
// A rectangle in a canvas's world units.
struct devui_world_rect {
    double x0, y0, x1, y1;
};

enum : uint8_t {
    DEVUI_CELL_NONE = 0,
    DEVUI_CELL_SELECTED = 1,
    DEVUI_CELL_PRESSED = 2,
    DEVUI_CELL_DRAGGING = 3,
    DEVUI_CELL_TYPING = 4,
};

// ---- knob

uint8_t devui_knob(devui_rect rect, string_view label, string_view caption, float* value,
                   const devui_number_config* config);
devui_size devui_knob_size();
float devui_knob_value_at(const devui_number_config* config, float position);
float devui_knob_position(const devui_number_config* config, float value);

// ---- shared steps

uint8_t number_move(const devui_number_config* config, float* value, int32_t coordinate, uint8_t fine);
uint8_t number_commit(const char* text, uint32_t length, float* out, const devui_number_config* config);
uint8_t field_settle(uint64_t id, float* out_value, const devui_number_config* config, char* out_text,
                     uint32_t* out_length, uint32_t capacity);
void field_focus(uint64_t id, uint8_t state);
void field_face(devui_rect rect, uint64_t id, uint8_t state, uint8_t disabled_look, uint8_t outlined);

// ---- cells

devui_cell_result number_field(devui_rect rect, devui_rect clip, uint8_t visible, string_view label, float* value,
                               const devui_number_config* config);
devui_cell_result text_field(devui_rect rect, devui_rect clip, uint8_t visible, const devui_text_config* text_config,
                             string_view label, char* buffer, uint32_t* length, uint32_t capacity);
devui_cell_result devui_number_at(devui_rect rect, string_view label, float* value, const devui_number_config* config);
devui_cell_result devui_text_at(devui_rect rect, string_view label, char* buffer, uint32_t* length, uint32_t capacity,
                                const devui_text_config* text_config);
devui_cell_result devui_canvas_number(const devui_canvas_area* area, string_view label, devui_world_rect cell,
                                      devui_world_rect clip, float* value, const devui_number_config* config);
devui_cell_result devui_canvas_text(const devui_canvas_area* area, string_view label, devui_world_rect cell,
                                    devui_world_rect clip, char* buffer, uint32_t* length, uint32_t capacity,
                                    const devui_text_config* text_config);
// Opens the label's text cell for typing with the text (at most 1,024 bytes).
void devui_text_open(string_view label, string_view text, uint8_t rejected);
// Abandons a cell's edit: its next settle cancels it.
void devui_canvas_field_cancel(string_view label);

// ---- canvas placement
int32_t field_limit(double v, int32_t origin, int32_t size);
devui_rect field_screen(const devui_canvas_area* area, devui_world_rect world);
devui_rect field_clip(const devui_canvas_area* area, devui_world_rect world_clip);
uint8_t field_open(devui_rect rect, devui_rect clip, uint8_t* out_pushed);
