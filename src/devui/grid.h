// The data grid: a read-only table with a cell cursor, columns measured in 8-px cells (some frozen
// at the left while the rest scroll), rows of 20 px, an optional header strip, per-row colours, one
// marked row and two scroll bars. Cell texts come from the caller per visible cell; the grid keeps
// no data. Keys reach it through its own keyboard ownership. Window thread only; nothing allocates.
#pragma once

#include "devui/devui.h"

struct devui_grid_column {
    int32_t width;  // cells; the cell is width x 8 + 4 px wide
    int32_t gap;    // cells of empty space before the cell
    uint8_t align;  // 1 right-aligned, else left
    uint8_t dim;    // text in slot 9 instead of 8
    uint8_t skip;   // the cursor never rests here
    string_view placeholder;  // shown (slot 9) for an empty text
    string_view title;        // empty: the previous title may run on
};
typedef string_view (*devui_grid_text_fn)(uint64_t user, uint32_t row, uint32_t column, char* scratch,
                                          uint32_t size);
typedef uint32_t (*devui_grid_colour_fn)(uint64_t user, uint32_t row);
struct devui_grid_spec {
    const devui_grid_column* columns;
    uint32_t column_count;
    uint32_t frozen;
    uint32_t row_count;
    devui_grid_text_fn text;
    devui_grid_colour_fn row_colour;  // may be null
    uint64_t user;
    uint8_t marked_on;
    uint32_t marked_row;
    uint32_t marked_fill;
    uint32_t marked_text;
};
struct devui_grid_state {
    uint32_t cursor_row, cursor_column;
    uint32_t scroll_row;
    uint32_t first_column;  // the first non-frozen column shown
};
struct devui_grid_result {
    uint8_t changed;
    uint8_t keyboard_owner;
    uint8_t marked_shown;
    devui_rect marked_rect;
};
constexpr int32_t DEVUI_GRID_ROW_H = 20;
constexpr uint8_t DEVUI_PROBE_GRID_KIND = 13;

devui_grid_result devui_grid(devui_grid_result* out, devui_rect rect, string_view label, const devui_grid_spec* spec,
                             devui_grid_state* state);
// A column's pitch in pixels: (width + gap) x 8 + 4.
int64_t devui_grid_pitch(const devui_grid_column* column);
