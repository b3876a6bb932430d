// End-of-pass and focus steps that belong to widget families not in this library yet: the text
// box's blur and the tooltip pass. Each moves into its family's unit when that unit is written,
// and its placeholder here is deleted in the same change.
#include "devui/core.h"

// Text box: a field that gives up the focus commits or drops its pending edit. No text box yet,
// so there is nothing to commit.
void devui_field_blur(uint64_t) {}

// Tooltips: timing and the box in the overlay. Without the tooltip widgets nothing offers a tip,
// so nothing is shown.
void devui_tooltip_pass_end() {
    g_devui.tip.shown = 0;
}

devui_rect devui_tooltip_place(devui_point pointer, devui_size size, devui_size window) {
    int64_t x = int64_t(pointer.x) + 12;
    if (x + size.w > window.w) x = int64_t(window.w) - size.w;
    int64_t y = int64_t(pointer.y) + 20;
    if (int64_t(pointer.y) + size.h + 20 > window.h) y = int64_t(pointer.y) - size.h - 4;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x > INT32_MAX) x = INT32_MAX;
    if (y > INT32_MAX) y = INT32_MAX;
    return devui_rect{int32_t(x), int32_t(y), size.w, size.h};
}
