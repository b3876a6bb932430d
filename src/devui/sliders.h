// Value controls that map a pointer drag onto an f32 between a minimum and a maximum: the
// horizontal slider (captioned, as a labelled row, in a rect) and the fader, with tick marks, an
// optional decibel taper, fine dragging with Shift, reset by double press, cancel by Escape and
// a numeric entry field that reports its own begin and end. The relative drag step and the field
// width rule are shared with knobs and number cells. Window thread only; nothing allocates.
#pragma once

#include "devui/devui.h"

// ---- sliders

// A caption row with the value printed at its right over a 24-px track; 1 when the value changed.
uint8_t devui_slider_f32(string_view label, float* value, float minimum, float maximum);
// A labelled 24-px row with the track and the value printed beside it.
uint8_t devui_slider_row(string_view label, float* value, float minimum, float maximum, int32_t decimals);
uint8_t devui_slider_at(devui_rect rect, string_view label, float* value, float minimum, float maximum,
                        int32_t decimals);
// The track with its printed value (also the colour popup's channel sliders).
uint8_t slider_track(devui_rect rect, uint64_t id, float* value, float minimum, float maximum, int32_t decimals);
int32_t devui_slider_handle_x(devui_rect rect, float minimum, float maximum, float value);
float devui_slider_value_at(devui_rect rect, float minimum, float maximum, int64_t x);
// The skinned slider: track, unlit and lit core, thumb.
void slider_draw(devui_rect rect, int32_t handle_x, uint64_t id, uint8_t disabled);

// ---- the decibel taper, also the fader's

// The decibel taper: 60 dB below the maximum over the travel; the minimum plays no part.
float db_taper_value(float maximum, float position);
float db_taper_position(float maximum, float value);

// ---- shared with knobs, number cells and the fader

// Moves the relative drag record to the coordinate; switching fine re-anchors, so the value never
// jumps. 1 when the current position changed.
uint8_t drag_position(int32_t coordinate, uint8_t fine, float span);
// The value as a slider prints it, with that many decimals (0 to 20); its length.
uint32_t slider_value_text(char* out, uint32_t cap, int32_t decimals, float value);
// The width of a number field for that many characters.
int32_t devui_field_width(uint32_t characters);
