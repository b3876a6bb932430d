// Fuzz target of the toolkit (libFuzzer's entry point): each input is a run of UI passes over a
// window that holds every widget family's scene. Each 16-byte record of the input is one pass:
// pointer position, buttons, keys, typed or pasted bytes, wheel notches and, now and then, a new
// window size. Beyond "no crash, no sanitizer report" it checks after every frame that every
// budget held and every record the host reads is in range, and stops with a report when one is not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devui/core.h"
#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/soft.h"
#include "devui/widget_scenes.h"

namespace {

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "devui fuzz: %s\n", what);
    std::abort();
}

void quiet(uint32_t, uint64_t, uint32_t, const char*) {}

constexpr uint32_t RECORD = 16;
constexpr uint32_t VERTICES = 16384;  // small, so that the main list's budget is reached too
constexpr uint32_t RANGES = 32;

void check_frame() {
    const devui_draw_state& d = g_devui_draw;
    const devui_context& c = g_devui;
    if (d.vertex_count > d.vertex_capacity) finding("main list past its capacity");
    if (d.vertex_count % DEVUI_PRIMITIVE_VERTICES != 0) finding("main list holds a partial primitive");
    if (d.range_count > d.range_capacity) finding("main ranges past their capacity");
    if (d.overlay.vertex_count > DEVUI_OVERLAY_VERTICES) finding("overlay past its capacity");
    if (d.overlay.range_count > DEVUI_OVERLAY_RANGES) finding("overlay ranges past their budget");
    if (d.clip_depth > DEVUI_CLIP_DEPTH) finding("clip stack past its depth");
    if (c.panel_count > DEVUI_PANEL_BUDGET) finding("panels past their budget");
    if (c.edit.len > DEVUI_EDIT_BYTES) finding("edit buffer past its size");
    if (c.edit.caret < 0 || uint32_t(c.edit.caret) > c.edit.len) finding("caret outside the edit buffer");
    if (c.edit.whole.text_len > DEVUI_WHOLE_TEXT_BYTES) finding("whole-number text past 24 bytes");
    if (c.popup.search.query_len > DEVUI_SEARCH_QUERY_BYTES) finding("search query past 64 bytes");
    if (c.popup.search.rows > 16384) finding("search rows past their budget");
    if (c.dialog.button_count > DEVUI_DIALOG_BUTTONS) finding("dialog buttons past three");
    if (c.focus.inplace.state > 4) finding("in-place state out of range");
    for (uint32_t i = 0; i < DEVUI_PENDING_EDITS; i++)
        if (c.edit.pending[i].text_len > DEVUI_EDIT_BYTES) finding("pending edit past its size");
    const uint32_t n = d.vertex_count;
    for (uint32_t i = 0; i < n; i++) {
        const devui_vertex& v = d.vertices[i];
        if (v.kind > DEVUI_KIND_PIECE) finding("vertex of an unknown kind");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static devui_allocator heap{heap_alloc, heap_free, nullptr};
    static std::vector<uint32_t> pixels;
    log_sink = quiet;
    devui_config cfg{&heap, VERTICES, RANGES, &DEVUI_FONT_MARLINT, uint8_t(size > 0 ? data[0] & 1 : 0)};
    if (!devui_system_init(&cfg)) finding("the toolkit did not start");
    devui_soft_init();
    widget_scene_frame(0, 0, 0);  // fresh scene values for this input

    devui_size window{WIDGET_SCENE_ALL_W, WIDGET_SCENE_ALL_H};
    const int32_t cw = WIDGET_SCENE_ALL_W / int32_t(WIDGET_SCENE_COLUMNS);
    const int32_t ch = WIDGET_SCENE_ALL_H / int32_t(WIDGET_SCENE_ROWS);
    for (size_t at = 1; at + RECORD <= size; at += RECORD) {
        const uint8_t* r = data + at;
        devui_input in{};
        in.x = int32_t(int16_t(uint16_t(r[0] | r[1] << 8))) % 1100;
        in.y = int32_t(int16_t(uint16_t(r[2] | r[3] << 8))) % 800;
        const uint8_t buttons = r[4];
        in.left_down = buttons & 1;
        in.left_pressed = (buttons >> 1) & 1;
        in.left_released = (buttons >> 2) & 1;
        in.other_pressed = (buttons >> 3) & 1;
        in.middle_down = (buttons >> 4) & 1;
        in.right_pressed = (buttons >> 5) & 1;
        in.valid = ((buttons >> 6) & 1) == 0;
        in.keys = uint32_t(r[5] | r[6] << 8) & 0x3fff;
        in.key_event = in.keys != 0;
        in.wheel = float(int8_t(r[7])) / 16.0f;
        in.dt = float(r[8]) / 256.0f;
        // Typed text: up to 4 bytes, or a paste of the rest of the record repeated.
        const uint8_t typed = r[9];
        if (typed & 0x80) {
            in.text_count = DEVUI_INPUT_TEXT_BYTES;
            for (uint32_t i = 0; i < DEVUI_INPUT_TEXT_BYTES; i++) in.text[i] = char(r[10 + i % 6]);
        } else {
            in.text_count = typed % 5;
            for (uint32_t i = 0; i < in.text_count; i++) in.text[i] = char(r[10 + i]);
        }
        if (r[15] == 0xff) window = devui_size{int32_t(r[14]) * 4, int32_t(r[13]) * 3};  // a resize

        devui_frame_begin(window);
        devui_begin(&in);
        for (uint32_t f = 0; f < WIDGET_SCENE_FAMILIES; f++) {
            const devui_rect cell{int32_t(f % WIDGET_SCENE_COLUMNS) * cw, int32_t(f / WIDGET_SCENE_COLUMNS) * ch, cw,
                                  ch};
            devui_clip_begin(cell);
            widget_scene_draw(f, devui_point{cell.x, cell.y}, 0);
            devui_clip_end();
        }
        devui_end();
        devui_frame_end();
        check_frame();
        devui_query_result q{};
        devui_query(&q);
        if (q.panel_count < 0 || q.panel_count > int32_t(DEVUI_PANEL_BUDGET)) finding("query reports too many panels");
    }
    // The last frame rasterised at step 0.
    if (window.w > 0 && window.h > 0) {
        pixels.assign(size_t(window.w) * size_t(window.h), 0);
        devui_target t{pixels.data(), window.w, window.h, uint32_t(window.w), 0};
        devui_soft_draw(&t);
    }
    devui_soft_shutdown();
    devui_system_shutdown();
    return 0;
}
