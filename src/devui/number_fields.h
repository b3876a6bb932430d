// Typed numeric entry: the number field box (an f32 or a whole number edited through the
// context's edit buffer, digits only, Up and Down stepping, optional bounds and a unit), the
// labelled rows built on it, and the colour field with its popup of channel sliders. The fader's
// entry field and the knob's entry are boxes too. Nothing here allocates.
#pragma once

#include "devui/devui.h"

// Settings of the next field box; callers set them around a call and put them back.
extern int32_t s_field_decimals;  // digits when not focused; -1: choose by width
extern float s_field_step;        // what Up and Down add or remove
extern uint8_t s_field_whole;     // the box edits a whole number
extern uint32_t s_field_whole_min, s_field_whole_max;
extern uint8_t s_field_clamped;  // typed values are clamped to s_field_min .. s_field_max
extern float s_field_min, s_field_max;
extern uint8_t s_field_fresh;  // focus starts with an empty text instead of the value
// s_field_unit lives with the text box (devui/fields.h), whose geometry leaves room for it.

// Probe kind of a number box's text.
constexpr uint8_t DEVUI_PROBE_NUMBER_KIND = 6;

// The box on *value (null: disabled and empty); 1 when the value changed in this pass.
uint8_t field_box(devui_rect rect, uint64_t id, float* value);
// The unit at the right end of a box.
void field_draw_unit(devui_rect rect, string_view unit, uint8_t disabled);

// ---- text rules

// One typed byte into a number's text at *caret: digits, one "-" in front, one "."; at most 24
// bytes. 1 when inserted.
uint8_t devui_field_insert(char* buffer, uint32_t* length, uint32_t* caret, char character);
// 1 when the whole text (1 to 24 bytes of the typed alphabet, ending in a digit) is a finite f32.
uint8_t devui_field_parse(const char* text, uint32_t length, float* out);
// 1 when the text is all digits, at most 16,777,215 and within the whole bounds of the next box.
uint8_t whole_parse(const char* text, uint32_t length, uint32_t* out);
// One pass of editing the focused box's text (keys, typed bytes, Up and Down); 1 when the edit
// buffer changed.
uint8_t field_edit(float value);
// "%.*f" of the value (the exact binary value rounded to nearest, ties to even, as the C
// library's printf does), written the same way on every platform; the byte count, 0 when it does
// not fit cap.
uint32_t field_format(char* out, uint32_t cap, float value, int32_t decimals);
// The text of a value when its box is not focused, in buffer (64 bytes).
string_view rest_text(char* buffer, int32_t width, float value);

// ---- rows

uint8_t field_row(string_view label, float* values, uint32_t count);
uint8_t devui_field_f32(string_view label, float* value);
uint8_t devui_field_f32_step(string_view label, float* value, float step);
uint8_t devui_field_f32_unit(string_view label, float* value, float step, string_view unit);
uint8_t devui_field_vec3(string_view label, float* xyz);
uint8_t whole_box(devui_rect rect, uint64_t id, uint32_t* value, uint32_t minimum, uint32_t maximum, uint32_t step);
uint8_t devui_field_u32_step(string_view label, uint32_t* value, uint32_t minimum, uint32_t maximum, uint32_t step);
uint8_t devui_field_u32_at(devui_rect rect, string_view label, uint32_t* value, uint32_t minimum, uint32_t maximum,
                           uint32_t step);
// Three channels 0..1 (red, green, blue) in boxes with a swatch that opens the channel sliders.
uint8_t devui_field_color(string_view label, float* rgb);
