// The fader: a vertical or horizontal value control with tick marks, an optional decibel taper,
// fine dragging with Shift, reset by double press, cancel by Escape and a numeric entry field
// that reports its own begin and end. Window thread only; nothing allocates.
#pragma once

#include "devui/devui.h"

devui_fader_result devui_fader(devui_rect rect, string_view label, float* value, const devui_fader_config* config);
float devui_fader_position(const devui_fader_config* config, float value);
float devui_fader_value_at(const devui_fader_config* config, float position);
// Queues the end of a fader entry's editing for its fader's next pass; returns its serial.
uint32_t fader_pending_add(uint64_t id);
// Abandons the fader's drag and its entry's editing.
void devui_fader_cancel(string_view label);
