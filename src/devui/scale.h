// Scale steps 0, 1, 2 (factor 1, 1.5, 2): conversions between logical and physical pixels and
// the scaling of one draw-list primitive for the rasterizer.
#pragma once

#include "devui/devui.h"

// 1 + step / 2, the step taken modulo 256.
float devui_scale_factor(uint32_t step);
// Physical window size -> logical: each side x 2 / (step + 2), truncated, at least 1.
devui_size devui_scale_window(devui_size size, uint32_t step);
// Physical point -> logical: floor((p + 0.5) / factor).
devui_point devui_scale_point(devui_point point, uint32_t step);
// Logical rectangle -> physical, growing outward to whole pixels.
void devui_scale_scissor(devui_rect* out, devui_rect rect, uint32_t step);
// One primitive's 6 vertices in physical pixels.
void devui_scale_shape(const devui_vertex* in, uint32_t step, devui_vertex* out);
