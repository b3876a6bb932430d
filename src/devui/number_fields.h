// The number field box and the settings of the next box. The fader's entry field is one.
//
// STAND-IN: number_fields_standin.cpp gives a small version of the box (typed digits, clamping,
// Enter and Escape, the unit) until the number fields land; the signatures here are final.
#pragma once

#include "devui/devui.h"

// Settings of the next field box; callers set them around a call and put them back.
extern int32_t s_field_decimals;  // digits when not focused; -1: choose by width
extern float s_field_step;
extern uint8_t s_field_whole;
extern uint32_t s_field_whole_min, s_field_whole_max;
extern uint8_t s_field_clamped;  // typed values are clamped to s_field_min .. s_field_max
extern float s_field_min, s_field_max;
extern uint8_t s_field_fresh;  // focus starts with an empty text instead of the value
// s_field_unit lives with the text box (devui/fields.h), whose geometry leaves room for it.

// The box on *value (null: disabled and empty); 1 when the value changed in this pass.
uint8_t field_box(devui_rect rect, uint64_t id, float* value);
// The unit at the right end of a box.
void field_draw_unit(devui_rect rect, string_view unit, uint8_t disabled);
