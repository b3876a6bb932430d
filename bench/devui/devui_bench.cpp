// Prints the time of one window frame of the test scene at each scale step (the window's 720 x 480
// logical pixels: 720 x 480, 1080 x 720 and 1440 x 960 physical), with and without the skin, and
// the time to paint the skin atlas of each step, and a window filled with every widget family
// (all thirteen families of the widget scenes, with a dropdown open; each family's tile clipped to
// one of 5 x 3 cells of the 720 x 480 window): the whole frame, and the UI pass alone (the pass that
// builds the draw list, no rasterising). Single-threaded, like the window thread; medians of
// several runs.
// Goals: a skinned frame at step 2 under 4 ms, the step-2 atlas under 50 ms, the widget frame at
// step 2 under 4 ms and its pass under 0.2 ms.
// Run it pinned to one core of an otherwise quiet machine, e.g. taskset -c 2 <build>/devui_bench.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/skin.h"
#include "devui/soft.h"
#include "devui/scene.h"
#include "devui/widget_scenes.h"

namespace {

const devui_allocator s_heap = {heap_alloc, heap_free, nullptr};
const int32_t kWindowW = 720, kWindowH = 480;

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void bench_frames(uint8_t step, bool skin, int runs) {
    devui_config cfg{&s_heap, 524288, 16, &DEVUI_FONT_MARLINT, uint8_t(skin ? 1 : 0)};
    devui_system_init(&cfg);
    devui_soft_init();
    const scene_textures textures = scene_textures_create();
    const int32_t w = kWindowW * (step + 2) / 2, h = kWindowH * (step + 2) / 2;
    std::vector<uint32_t> pixels(size_t(w) * h);
    devui_target target{pixels.data(), w, h, uint32_t(w), step};
    std::vector<double> lists, rasters, totals;
    for (int i = 0; i <= runs; i++) {
        const clock_type::time_point start = clock_type::now();
        std::memset(pixels.data(), 0, pixels.size() * sizeof(uint32_t));  // the host clears each frame
        devui_frame_begin(devui_size{kWindowW, kWindowH});
        scene_draw(kWindowW, kWindowH, textures);
        devui_frame_end();
        const double list = ms_since(start);
        const clock_type::time_point raster_start = clock_type::now();
        devui_soft_draw(&target);
        const double raster = ms_since(raster_start);
        if (i == 0) continue;  // the first frame also paints the skin atlas
        lists.push_back(list);
        rasters.push_back(raster);
        totals.push_back(ms_since(start));
    }
    uint32_t vertices = 0;
    devui_draw_vertices(&vertices);
    std::printf("frame  step %u  %4d x %-4d  %-5s  %6.2f ms  (clear and draw list %.2f ms, raster %.2f ms; %u vertices; %d frames)\n",
                unsigned(step), w, h, skin ? "skin" : "plain", median(totals), median(lists), median(rasters),
                vertices, runs);
    devui_soft_shutdown();
    devui_system_shutdown();
}

void bench_widgets(uint8_t step, bool skin, int runs) {
    devui_config cfg{&s_heap, 524288, 64, &DEVUI_FONT_MARLINT, uint8_t(skin ? 1 : 0)};
    devui_system_init(&cfg);
    devui_soft_init();
    const scene_textures textures = scene_textures_create();
    const int32_t lw = WIDGET_SCENE_ALL_W, lh = WIDGET_SCENE_ALL_H;
    const int32_t w = lw * (step + 2) / 2, h = lh * (step + 2) / 2;
    std::vector<uint32_t> pixels(size_t(w) * h);
    devui_target target{pixels.data(), w, h, uint32_t(w), step};
    // The passes that open the dropdown, then the same resting pass over and over.
    for (uint32_t pass = 0; pass + 1 < WIDGET_SCENE_PASSES; pass++) {
        widget_scene_all_frame(pass, textures.icons);
        devui_soft_draw(&target);
    }
    std::vector<double> passes, totals;
    for (int i = 0; i <= runs; i++) {
        const clock_type::time_point start = clock_type::now();
        std::memset(pixels.data(), 0, pixels.size() * sizeof(uint32_t));
        const clock_type::time_point pass_start = clock_type::now();
        widget_scene_all_frame(WIDGET_SCENE_PASSES - 1, textures.icons);
        const double pass = ms_since(pass_start);
        devui_soft_draw(&target);
        if (i == 0) continue;
        passes.push_back(pass);
        totals.push_back(ms_since(start));
    }
    uint32_t vertices = 0, overlay = 0;
    devui_draw_vertices(&vertices);
    devui_overlay_vertices(&overlay);
    std::printf("widgets step %u  %4d x %-4d  %-5s  %6.2f ms  (pass alone %.3f ms; %u + %u overlay vertices; %d frames)\n",
                unsigned(step), w, h, skin ? "skin" : "plain", median(totals), median(passes), vertices, overlay, runs);
    devui_soft_shutdown();
    devui_system_shutdown();
}

void bench_atlas(uint8_t step, int runs) {
    devui_skin_layout* layout = devui_skin_create_for(&s_heap, &DEVUI_FONT_MARLINT);
    const devui_skin_step& size = layout->steps[step];
    std::vector<uint8_t> atlas(size_t(size.width) * size.height * 4);
    std::vector<double> times;
    for (int i = 0; i < runs; i++) {
        const clock_type::time_point start = clock_type::now();
        devui_skin_build_with(layout, &s_heap, &DEVUI_FONT_MARLINT, step, atlas.data());
        times.push_back(ms_since(start));
    }
    std::printf("atlas  step %u  %4d x %-4d         %6.2f ms  (%d builds)\n", unsigned(step), size.width, size.height,
                median(times), runs);
    devui_free(&s_heap, layout);
}

}  // namespace

int main() {
    for (uint8_t step = 0; step < 3; step++) {
        bench_frames(step, true, 40);
        bench_frames(step, false, 40);
    }
    for (uint8_t step = 0; step < 3; step++) {
        bench_widgets(step, true, 40);
        bench_widgets(step, false, 40);
    }
    for (uint8_t step = 0; step < 3; step++) bench_atlas(step, 9);
    return 0;
}
