// The multi-line text editor over the caller's own byte buffer (monospace cells of 8 x 18 px, a
// gutter with line numbers and markers, caret and selection, automatic indentation, two scroll
// bars), and the content scroll bars it shares with the data grid. The editor keeps no line
// index: lines and columns are found by scanning the buffer. Window thread only; nothing
// allocates.
#pragma once

#include "devui/devui.h"

constexpr int32_t DEVUI_EDITOR_CELL_W = 8;
constexpr int32_t DEVUI_EDITOR_LINE_H = 18;
constexpr uint8_t DEVUI_PROBE_EDITOR_KIND = 14;
constexpr uint64_t DEVUI_EDITOR_FOCUSED = 0x100;  // bit of devui_editor's result

// The editor: bit DEVUI_EDITOR_FOCUSED when it holds the keyboard focus after the pass, low byte
// 1 when the text changed. A length above the capacity is taken as the capacity.
uint64_t devui_editor(devui_rect rect, string_view label, const devui_editor_marker* markers, uint32_t marker_count,
                      devui_editor_state* state, char* text, uint32_t* length, uint32_t capacity);

// A bar over content of total pixels, of which the bar's length is visible, scrolled to position:
// 1 and the new position when its thumb was dragged to a new place this pass.
uint8_t devui_bar_drag(devui_rect rect, uint8_t horizontal, uint64_t id, int32_t total, int32_t position,
                       int32_t* new_position);
void devui_bar_draw(devui_rect rect, uint8_t horizontal, uint64_t id, int32_t total, int32_t position,
                    uint8_t disabled);
