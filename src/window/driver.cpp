#include "window/driver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devui/core.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/scale.h"
#include "devui/soft.h"
#include "devui/style.h"
#include "window/handover.h"
#include "window/native.h"

window_globals g_window;

namespace {
devui_allocator s_allocator;
int s_heap;  // the heap hooks ignore their user data; this only gives them one
constexpr uint32_t SHIFT_CTRL = DEVUI_KEY_SHIFT | DEVUI_KEY_CTRL;
}  // namespace

void log_line(uint32_t, uint64_t, uint32_t, const char* text) { std::fprintf(stderr, "window: %s\n", text); }

uint8_t window_scale_for(uint32_t dpi) { return dpi < 120 ? 0 : dpi < 168 ? 1 : 2; }

devui_size window_scaled(devui_size size, uint8_t step) {
    return {size.w * (step + 2) / 2, size.h * (step + 2) / 2};
}

void window_open(devui_size client, uint8_t step) {
    g_window = window_globals{};
    g_window.last_pass = window_now();
    g_window.width = client.w;
    g_window.height = client.h;
    g_window.step = step;
    s_allocator = {heap_alloc, heap_free, &s_heap};
    log_sink = log_line;
    devui_config config{&s_allocator, 524288, 9, &DEVUI_FONT_MARLINT, 1};
    g_window.input.x = -1;
    g_window.input.y = -1;
    g_window.input.valid = 1;
    g_window.dirty = true;
    devui_system_init(&config);
    devui_soft_init();
}

namespace {
void wipe(void* p, size_t n) {
    volatile unsigned char* b = static_cast<unsigned char*>(p);
    while (n--) *b++ = 0;
}
}  // namespace

void window_edit_wipe() {
    devui_keyboard_drop();
    devui_edit_state& e = g_devui.edit;
    wipe(e.text, sizeof e.text);
    wipe(e.focus_text, sizeof e.focus_text);
    wipe(e.whole.text, sizeof e.whole.text);
    for (devui_pending_edit& p : e.pending) wipe(&p, sizeof p);
    wipe(g_devui.input.text, sizeof g_devui.input.text);
    g_devui.input.text_count = 0;
}

void window_close() {
    window_edit_wipe();
    devui_soft_shutdown();
    devui_system_shutdown();
    window_view_reset();  // overwrites the typed codes and path
    window_snapshot_drop();
    window_events_drop();
    std::free(g_window.pixels);
    g_window = window_globals{};
}

void window_resize(devui_size client, uint8_t step) {
    if (client.w <= 0 || client.h <= 0) return;
    if (client.w == g_window.width && client.h == g_window.height && step == g_window.step) return;
    g_window.width = client.w;
    g_window.height = client.h;
    g_window.step = step;
    g_window.dirty = true;
}

void window_point(devui_point point) {
    devui_point p = devui_scale_point(point, g_window.step);
    g_window.input.x = p.x;
    g_window.input.y = p.y;
    g_window.dirty = true;
}

void window_leave() {
    g_window.input.x = -1;
    g_window.input.y = -1;
    g_window.dirty = true;
}

void window_pass() {
    double now = window_now();
    g_window.animate = false;
    g_window.input.dt = float(now - g_window.last_pass);
    g_window.last_pass = now;
    devui_frame_begin(devui_scale_window({g_window.width, g_window.height}, g_window.step));
    devui_begin(&g_window.input);
    window_view(window_snapshot_current());
    devui_end();
    devui_frame_end();
    devui_input& in = g_window.input;
    devui_input next{};
    next.x = in.x;
    next.y = in.y;
    next.left_down = in.left_down;
    next.middle_down = in.middle_down;
    next.keys = in.keys & SHIFT_CTRL;
    next.valid = 1;
    in = next;
    g_window.dirty = true;
}

string_view next_character(string_view* rest) {
    while (rest->len > 0) {
        const auto* b = reinterpret_cast<const unsigned char*>(rest->ptr);
        uint64_t n = 1;
        while (n < rest->len && n < 4 && (b[n] & 0xC0) == 0x80) ++n;
        string_view c{rest->ptr, n};
        rest->ptr += n;
        rest->len -= n;
        if (b[0] < 0x20 || b[0] == 0x7F) continue;
        if (n == 2 && b[0] == 0xC2 && b[1] >= 0x80 && b[1] <= 0x9F) continue;
        return c;
    }
    return {nullptr, 0};
}

void window_type(string_view text) {
    devui_input& in = g_window.input;
    for (string_view c = next_character(&text); c.len; c = next_character(&text)) {
        if (in.text_count + c.len > DEVUI_INPUT_TEXT_BYTES) window_pass();
        std::memcpy(in.text + in.text_count, c.ptr, c.len);
        in.text_count += uint32_t(c.len);
    }
    window_pass();
}

void window_paste(string_view text) {
    devui_query_result q{};
    devui_query(&q);
    for (int i = 0; i < 1024 && text.len; ++i) {
        if (q.focus == 0) break;
        string_view c = next_character(&text);
        if (!c.len) break;
        uint64_t before = q.edit_length;
        std::memcpy(g_window.input.text, c.ptr, c.len);
        g_window.input.text_count = uint32_t(c.len);
        window_pass();
        devui_query(&q);
        if (q.edit_length <= before) break;
    }
}

bool window_editing() {
    devui_query_result q{};
    devui_query(&q);
    return q.focus != 0;
}

void window_copy_field() {
    devui_query_result q{};
    devui_query(&q);
    if (q.focus != 0 && q.edit_length > 0) window_copy({q.edit_text, q.edit_length});
}

void window_frame() {
    bool was_dirty = g_window.dirty;
    if (window_snapshot_take()) window_pass();
    window_pass();
    g_window.dirty = false;
    g_window.deadline = 0;
    if (!g_window.pixels || g_window.pixels_width != g_window.width || g_window.pixels_height != g_window.height) {
        std::free(g_window.pixels);
        g_window.pixels = nullptr;
        g_window.pixels_width = g_window.pixels_height = 0;
        auto* p = static_cast<uint32_t*>(std::malloc(size_t(g_window.width) * size_t(g_window.height) * 4));
        if (!p) return;
        g_window.pixels = p;
        g_window.pixels_width = g_window.width;
        g_window.pixels_height = g_window.height;
    }
    uint32_t bg = devui_style_color(0);  // 0xAABBGGRR
    uint32_t fill = 0xFF000000u | (uint32_t(devui_color_r(bg)) << 16) | (uint32_t(devui_color_g(bg)) << 8) |
                    devui_color_b(bg);
    size_t n = size_t(g_window.width) * size_t(g_window.height);
    for (size_t i = 0; i < n; ++i) g_window.pixels[i] = fill;
    devui_target target{g_window.pixels, g_window.width, g_window.height, uint32_t(g_window.width), g_window.step};
    devui_soft_draw(&target);
    devui_query_result q{};
    devui_query(&q);
    g_window.deadline = window_plan(was_dirty, g_window.animate, q.tip_owner, q.tip_timer, &g_window.tip_timer,
                                    g_window.last_pass);
}

double window_plan(bool was_dirty, bool animate, uint64_t tip_owner, float timer, float* last_timer, double last_pass) {
    bool grew = timer > *last_timer;
    *last_timer = timer;
    if (animate) return last_pass + 0.016;
    if ((was_dirty || grew) && tip_owner != 0 && timer < 0.5f) return last_pass + (0.5 - double(timer)) + 0.01;
    return 0;
}

int32_t window_wait() {
    if (g_window.dirty) return 0;
    if (g_window.deadline == 0) return -1;
    double left = g_window.deadline - window_now();
    if (left < 0) left = 0;
    return int32_t(std::ceil(left * 1000));
}

void window_animate() { g_window.animate = true; }
