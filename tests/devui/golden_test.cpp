// Golden images: the scene of every primitive and skin piece, and one scene per widget family,
// rasterised headless at scale steps 0, 1 and 2 with the skin on and off, compared with the PNG
// files in tests/golden/.
//
// A mismatch writes the actual image and a difference image (red where channels differ, the
// golden dimmed elsewhere) to golden-out/ in the build folder. To accept new images, run the
// Linux test program with MORVFORGE_REFRESH_GOLDENS=1, which rewrites the files in tests/golden/:
//
//     MORVFORGE_REFRESH_GOLDENS=1 build-linux/devui_tests --gtest_filter='*Golden*'
//
// Linux must match exactly. In the primitive scene the Windows build may differ by one unit per
// channel: the frame's shading and the rule's fade use atan2 and pow, whose last bit may differ
// between C libraries. The widget scenes match exactly on both builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/scale.h"
#include "devui/soft.h"
#include "devui/scene.h"
#include "devui/png.h"
#include "devui/widget_scenes.h"

#ifndef MORV_SOURCE_DIR
#define MORV_SOURCE_DIR "."
#endif
#ifndef MORV_BINARY_DIR
#define MORV_BINARY_DIR "."
#endif

namespace {

const devui_allocator s_heap = {heap_alloc, heap_free, nullptr};

#ifdef _WIN32
const int kTolerance = 1;
#else
const int kTolerance = 0;
#endif

bool refreshing() {
    const char* v = std::getenv("MORVFORGE_REFRESH_GOLDENS");
    return v && std::string(v) == "1";
}

// Rasterises the scene at a step: the physical size is the logical tile times the step's factor.
png_image render(uint8_t step, bool skin) {
    devui_config cfg{&s_heap, 65536, 16, &DEVUI_FONT_MARLINT, uint8_t(skin ? 1 : 0)};
    devui_system_init(&cfg);
    devui_soft_init();
    const scene_textures textures = scene_textures_create();
    const int32_t a = step + 2;
    png_image img;
    img.width = uint32_t(SCENE_TILE_W * a / 2);
    img.height = uint32_t(SCENE_TILE_H * a / 2);
    img.pixels.assign(size_t(img.width) * img.height, 0xFF000000u);
    devui_frame_begin(devui_size{SCENE_TILE_W, SCENE_TILE_H});
    scene_draw(SCENE_TILE_W, SCENE_TILE_H, textures);
    devui_frame_end();
    devui_target target{img.pixels.data(), int32_t(img.width), int32_t(img.height), img.width, step};
    devui_soft_draw(&target);
    devui_soft_shutdown();
    devui_system_shutdown();
    return img;
}

png_image difference(const png_image& want, const png_image& got, int tolerance, uint64_t* differing, int* worst) {
    png_image d = want;
    *differing = 0;
    *worst = 0;
    for (size_t i = 0; i < d.pixels.size(); i++) {
        const uint32_t a = want.pixels[i], b = got.pixels[i];
        int most = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int delta = std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff));
            if (delta > most) most = delta;
        }
        if (most > *worst) *worst = most;
        if (most > tolerance) {
            (*differing)++;
            d.pixels[i] = 0xFFFF0000u;
        } else {
            const uint32_t g = (((a >> 16) & 0xff) + ((a >> 8) & 0xff) + (a & 0xff)) / 12;
            d.pixels[i] = 0xFF000000u | g << 16 | g << 8 | g;
        }
    }
    return d;
}

// Compares the image with tests/golden/<name> (or rewrites it when refreshing), allowing
// `tolerance` units per channel.
void check_golden(const std::string& name, const png_image& got, int tolerance) {
    const std::string golden = std::string(MORV_SOURCE_DIR) + "/tests/golden/" + name;
    std::string error;
    if (refreshing()) {
        ASSERT_TRUE(png_write_file(golden, got, error)) << error;
        GTEST_SKIP() << "refreshed " << golden;
    }
    const std::filesystem::path out = std::filesystem::path(MORV_BINARY_DIR) / "golden-out";
    const std::string stem = (out / name.substr(0, name.size() - 4)).string();
    auto write_out = [&](const png_image& image, const std::string& suffix) {
        std::error_code ec;
        std::filesystem::create_directories(out, ec);
        std::string e;
        png_write_file(stem + suffix, image, e);
    };
    png_image want;
    if (!png_read_file(golden, want, error)) {
        write_out(got, "-actual.png");
        FAIL() << error << "; wrote " << stem << "-actual.png (MORVFORGE_REFRESH_GOLDENS=1 creates the golden)";
    }
    if (want.width != got.width || want.height != got.height) {
        write_out(got, "-actual.png");
        FAIL() << name << ": the golden is " << want.width << " x " << want.height << ", the scene " << got.width
               << " x " << got.height << "; wrote " << stem << "-actual.png";
    }
    uint64_t differing = 0;
    int worst = 0;
    const png_image diff = difference(want, got, tolerance, &differing, &worst);
    if (differing == 0) return;
    write_out(got, "-actual.png");
    write_out(diff, "-diff.png");
    ADD_FAILURE() << name << ": " << differing << " pixels differ (largest channel difference " << worst
                  << "); wrote " << stem << "-actual.png and -diff.png";
}

// Rasterises the last pass of a widget family's scene.
png_image render_widgets(uint32_t family, uint8_t step, bool skin) {
    devui_config cfg{&s_heap, 65536, 64, &DEVUI_FONT_MARLINT, uint8_t(skin ? 1 : 0)};
    devui_system_init(&cfg);
    devui_soft_init();
    const scene_textures textures = scene_textures_create();
    for (uint32_t pass = 0; pass < WIDGET_SCENE_PASSES; pass++) widget_scene_frame(family, pass, textures.icons);
    const int32_t a = step + 2;
    png_image img;
    img.width = uint32_t(WIDGET_SCENE_W * a / 2);
    img.height = uint32_t(WIDGET_SCENE_H * a / 2);
    img.pixels.assign(size_t(img.width) * img.height, 0xFF000000u);
    devui_target target{img.pixels.data(), int32_t(img.width), int32_t(img.height), img.width, step};
    devui_soft_draw(&target);
    devui_soft_shutdown();
    devui_system_shutdown();
    return img;
}

class Golden : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(Golden, SceneMatches) {
    const uint8_t step = uint8_t(std::get<0>(GetParam()));
    const bool skin = std::get<1>(GetParam());
    check_golden("scene-step" + std::to_string(step) + (skin ? "-skin" : "-plain") + ".png", render(step, skin), kTolerance);
}

// One scene per widget family, after the passes that open, drag or hover what it shows. These
// match exactly on both builds.
class WidgetGolden : public ::testing::TestWithParam<std::tuple<int, int, bool>> {};

const char* const FAMILY_NAMES[WIDGET_SCENE_FAMILIES] = {"basics", "popups", "sliders", "tabs",    "canvas",
                                                         "editor", "dialog", "search",  "numbers", "knobs",
                                                         "plots",  "grid",    "curve"};

TEST_P(WidgetGolden, SceneMatches) {
    const uint32_t family = uint32_t(std::get<0>(GetParam()));
    const uint8_t step = uint8_t(std::get<1>(GetParam()));
    const bool skin = std::get<2>(GetParam());
    check_golden(std::string("widgets-") + FAMILY_NAMES[family] + "-step" + std::to_string(step) +
                     (skin ? "-skin" : "-plain") + ".png",
                 render_widgets(family, step, skin), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, WidgetGolden,
                         ::testing::Combine(::testing::Values(int(WIDGET_SCENE_POPUPS), int(WIDGET_SCENE_SLIDERS),
                                                              int(WIDGET_SCENE_TABS), int(WIDGET_SCENE_CANVAS),
                                                              int(WIDGET_SCENE_EDITOR), int(WIDGET_SCENE_DIALOG),
                                                              int(WIDGET_SCENE_SEARCH), int(WIDGET_SCENE_NUMBERS),
                                                              int(WIDGET_SCENE_KNOBS), int(WIDGET_SCENE_PLOTS),
                                                              int(WIDGET_SCENE_GRID), int(WIDGET_SCENE_CURVE)),
                                            ::testing::Values(0, 1, 2), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, int, bool>>& info) {
                             return std::string(FAMILY_NAMES[std::get<0>(info.param)]) + "Step" +
                                    std::to_string(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) ? "Skin" : "Plain");
                         });

INSTANTIATE_TEST_SUITE_P(Steps, Golden, ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             return "Step" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "Skin" : "Plain");
                         });

// The PNG files the goldens rely on: what is written reads back pixel for pixel, files from
// another encoder read as their pixels, and damaged files are refused with a reason.
TEST(Png, WrittenFilesReadBackEveryPixel) {
    struct {
        uint32_t width, height;
    } sizes[] = {{37, 23}, {1, 1}, {300, 1}, {1, 200}};
    for (const auto& size : sizes) {
        png_image img;
        img.width = size.width;
        img.height = size.height;
        // Every alpha, including texels that carry a colour without any alpha.
        for (uint32_t i = 0; i < img.width * img.height; i++) img.pixels.push_back(i * 2654435761u);
        const std::vector<uint8_t> file = png_encode(img);
        ASSERT_FALSE(file.empty());
        png_image back;
        std::string error;
        ASSERT_TRUE(png_decode(file.data(), file.size(), back, error)) << error;
        EXPECT_EQ(back.width, img.width);
        EXPECT_EQ(back.height, img.height);
        EXPECT_TRUE(back.pixels == img.pixels) << img.width << " x " << img.height;
    }
    // Each golden, written again, reads back as the same pixels.
    for (const char* name : {"scene-step0-plain.png", "scene-step2-skin.png"}) {
        png_image golden, back;
        std::string error;
        ASSERT_TRUE(png_read_file(std::string(MORV_SOURCE_DIR) + "/tests/golden/" + name, golden, error)) << error;
        const std::vector<uint8_t> file = png_encode(golden);
        ASSERT_TRUE(png_decode(file.data(), file.size(), back, error)) << error;
        EXPECT_TRUE(back.width == golden.width && back.height == golden.height && back.pixels == golden.pixels) << name;
    }
    png_image empty;
    std::string error;
    EXPECT_TRUE(png_encode(empty).empty());
    EXPECT_FALSE(png_write_file((std::filesystem::path(MORV_BINARY_DIR) / "empty.png").string(), empty, error));
    EXPECT_FALSE(error.empty());
}

TEST(Png, ForeignAndDamagedFiles) {
    // Made with Python's zlib: 3 x 2 RGB at level 9 (no row filter), 2 x 2 RGBA stored at
    // level 0 with the Sub filter.
    const std::vector<uint8_t> rgb = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0x12, 0x16, 0xf1, 0x4d, 0x00,
        0x00, 0x00, 0x17, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0xc0, 0xc0, 0x00, 0xc1, 0x5c,
        0x22, 0x72, 0x1a, 0x46, 0x36, 0x6e, 0x01, 0x51, 0x00, 0x33, 0x59, 0x04, 0xc0, 0x5c, 0x9b, 0xe1, 0x8c,
        0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    const std::vector<uint8_t> rgba = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00,
        0x00, 0x00, 0x1d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x12, 0x00, 0xed, 0xff, 0x01, 0x01, 0x02,
        0x03, 0x00, 0xc7, 0x62, 0x2f, 0x80, 0x01, 0x09, 0x09, 0x09, 0xff, 0xf7, 0xf7, 0xf7, 0x08, 0x24, 0xb2,
        0x05, 0xe8, 0xfe, 0x52, 0xbc, 0x41, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60,
        0x82};
    png_image img;
    std::string error;
    ASSERT_TRUE(png_decode(rgb.data(), rgb.size(), img, error)) << error;
    const std::vector<uint32_t> want_rgb = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu,
                                            0xFF0A141Eu, 0xFF28323Cu, 0xFF46505Au};
    EXPECT_EQ(img.width, 3u);
    EXPECT_EQ(img.height, 2u);
    EXPECT_TRUE(img.pixels == want_rgb);
    ASSERT_TRUE(png_decode(rgba.data(), rgba.size(), img, error)) << error;
    const std::vector<uint32_t> want_rgba = {0x00010203u, 0x80C86432u, 0xFF090909u, 0x07000000u};
    EXPECT_TRUE(img.pixels == want_rgba);

    struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } damaged[] = {
        {"empty", {}},
        {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}},
        {"cut inside the image data", std::vector<uint8_t>(rgb.begin(), rgb.begin() + 50)},
        {"no image data", std::vector<uint8_t>(rgb.begin(), rgb.begin() + 33)},
    };
    for (const auto& d : damaged) {
        error.clear();
        EXPECT_FALSE(png_decode(d.bytes.data(), d.bytes.size(), img, error)) << d.what;
        EXPECT_FALSE(error.empty()) << d.what;
    }
    EXPECT_FALSE(png_read_file(std::string(MORV_BINARY_DIR) + "/no-such-file.png", img, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
