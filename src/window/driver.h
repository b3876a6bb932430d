// The frame driver: the window thread's bridge between the host and the toolkit. It owns the
// window's input and frame record, runs toolkit passes over the views, paints frames into the
// pixel buffer and plans when the next frame is due.
#pragma once

#include <cstdint>

#include "devui/devui.h"

struct window_globals {
    devui_input input;
    int32_t width, height;  // client size, physical pixels
    uint8_t step;           // scale step 0, 1 or 2
    uint32_t* pixels;       // 0xFFRRGGBB
    int32_t pixels_width, pixels_height;
    bool dirty;
    bool animate;
    double last_pass;
    double deadline;  // 0: none
    float tip_timer;
};
// Window thread only; all zero between windows.
extern window_globals g_window;

void window_open(devui_size client, uint8_t step);
void window_close();
void window_resize(devui_size client, uint8_t step);
void window_point(devui_point point);
void window_leave();
void window_pass();
void window_type(string_view text);
void window_paste(string_view text);
bool window_editing();
void window_copy_field();
void window_frame();
// Drops the focus and overwrites every copy the toolkit keeps of typed text (a connect code
// holds a site token).
void window_edit_wipe();
// Milliseconds until the next frame: 0 now, -1 none.
int32_t window_wait();
// When the next frame is due after a frame (0: none): soon while animating, else just after the
// tooltip delay while the pointer rests on a tip.
double window_plan(bool was_dirty, bool animate, uint64_t tip_owner, float timer, float* last_timer, double last_pass);
void window_animate();

uint8_t window_scale_for(uint32_t dpi);
devui_size window_scaled(devui_size size, uint8_t step);
// The next character to type (controls skipped), removed from rest; empty when none is left.
string_view next_character(string_view* rest);
void log_line(uint32_t level, uint64_t tag, uint32_t tag2, const char* text);

// The views: one whole window per pass (page frame), and back to the first page (at close).
struct window_snapshot;
void window_view(const window_snapshot* snapshot);
void window_view_reset();
