// The software rasterizer: pixel spans, masks, blending, segments and joins, textures, clipping,
// skin pieces and the skin atlas cache, each checked against pixel values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/skin.h"
#include "devui/soft.h"
#include "devui/style.h"

namespace {

std::vector<std::string> s_lines;
void keep_line(uint32_t, uint64_t, uint32_t, const char* text) {
    s_lines.push_back(text);
}

const devui_allocator s_heap = {heap_alloc, heap_free, nullptr};
const uint32_t kWhite = 0xFFFFFFFFu;

class Soft : public ::testing::Test {
protected:
    void SetUp() override { start(nullptr, 0); }
    void TearDown() override {
        devui_soft_shutdown();
        devui_system_shutdown();
        log_sink = saved_sink_;
    }
    void start(const devui_font* font, uint8_t skin) {
        devui_soft_shutdown();
        devui_system_shutdown();
        devui_config cfg{};
        cfg.allocator = &s_heap;
        cfg.vertex_capacity = 4096;
        cfg.range_capacity = 9;
        cfg.font = font;
        cfg.skin = skin;
        ASSERT_EQ(devui_system_init(&cfg), 1);
        ASSERT_EQ(devui_soft_init(), 1);
        s_lines.clear();
        log_sink = keep_line;
    }
    // A frame of the given logical size; the caller draws, then calls render().
    void frame(int32_t w, int32_t h) { devui_frame_begin(devui_size{w, h}); }
    // Closes the frame and rasterises it into a w x h target cleared to `clear`.
    void render(int32_t w, int32_t h, uint8_t step = 0, uint32_t clear = 0) {
        if (devui_frame_is_open()) devui_frame_end();
        width_ = w;
        pixels_.assign(size_t(w) * h, clear);
        devui_target t{pixels_.data(), w, h, uint32_t(w), step};
        devui_soft_draw(&t);
    }
    uint32_t at(int32_t x, int32_t y) const { return pixels_[size_t(y) * width_ + x]; }
    // A solid quad over [x0, x2) x [y0, y2) in logical pixels, with fractional edges allowed.
    devui_vertex* solid(float x0, float y0, float x2, float y2, uint32_t colour) {
        devui_vec2 white = devui_font_white_uv();
        devui_vertex* v = devui_push_quad(devui_rect{0, 0, 1, 1}, white, white, colour, devui_vec2{0, 0},
                                          devui_vec2{0, 0}, -1.0f, DEVUI_TEX_FONT);
        if (!v) return nullptr;
        for (int i = 0; i < 6; i++) {
            v[i].x = v[i].x == 0 ? x0 : x2;
            v[i].y = v[i].y == 0 ? y0 : y2;
        }
        return v;
    }

    std::vector<uint32_t> pixels_;
    int32_t width_ = 0;
    devui_log_sink_fn saved_sink_ = log_sink;
};

// A grey level in all four channels, as white blended over a cleared target leaves it.
uint32_t grey(uint32_t v) {
    return v << 24 | v << 16 | v << 8 | v;
}

TEST_F(Soft, SolidRectangleFillsExactlyItsPixels) {
    frame(8, 8);
    devui_draw_rounded_rect(devui_rect{0, 0, 4, 4}, 0, kWhite);
    render(8, 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(at(x, y), (x < 4 && y < 4) ? kWhite : 0u) << x << "," << y;
}

TEST_F(Soft, EdgesStartAtThePixelWhoseCentreIsAtOrRightOfThem) {
    struct {
        float x0, x2;
        int first, end;  // pixel columns drawn: [first, end)
    } cases[] = {
        {2.4f, 6.0f, 2, 6}, {2.6f, 6.0f, 3, 6}, {2.5f, 6.5f, 2, 6}, {0.0f, 0.4f, 0, 0}, {3.0f, 3.0f, 3, 3},
        {-5.0f, 1.5f, 0, 1}, {6.0f, 100.0f, 6, 8},
    };
    for (const auto& c : cases) {
        frame(8, 1);
        solid(c.x0, 0, c.x2, 1, kWhite);
        render(8, 1);
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(at(x, 0), (x >= c.first && x < c.end) ? kWhite : 0u) << "edges " << c.x0 << ".." << c.x2 << " pixel " << x;
    }
}

TEST_F(Soft, MaskEdgeCoverage) {
    // Mask edges at x = 2.5 and 6.5 (centre on the edge: 0.5) and at x = 2 and 6 (a centre 0.5
    // outside: 0; 0.5 inside: 1), on a quad wider than the mask so every pixel is masked.
    struct {
        float left, right;
        uint32_t expect[8];
    } cases[] = {
        {2.5f, 6.5f, {0, 0, grey(128), kWhite, kWhite, kWhite, grey(128), 0}},
        {2.0f, 6.0f, {0, 0, kWhite, kWhite, kWhite, kWhite, 0, 0}},
    };
    for (const auto& c : cases) {
        frame(8, 1);
        devui_vertex* v = solid(0, 0, 8, 1, kWhite);
        for (int i = 0; i < 6; i++) {
            v[i].cx = (c.left + c.right) / 2;
            v[i].hw = (c.right - c.left) / 2;
            v[i].cy = 0.5f;
            v[i].hh = 10;
            v[i].radius = 0;
        }
        render(8, 1);
        for (int x = 0; x < 8; x++) EXPECT_EQ(at(x, 0), c.expect[x]) << "mask " << c.left << " pixel " << x;
    }
}

TEST_F(Soft, RoundedCornerTable) {
    // A 10 x 10 rectangle with radius 3: the top-left 4 x 4 pixels, worked out from the box mask.
    const uint32_t expect[4][4] = {
        {0, grey(0xA0), grey(0xFD), kWhite},
        {grey(0xA0), kWhite, kWhite, kWhite},
        {grey(0xFD), kWhite, kWhite, kWhite},
        {kWhite, kWhite, kWhite, kWhite},
    };
    for (int mode = 0; mode < 2; mode++) {
        frame(12, 12);
        if (mode == 0) {
            devui_draw_rounded_rect(devui_rect{0, 0, 10, 10}, 3, kWhite);  // the quad is the mask: inner fill
        } else {
            devui_vertex* v = solid(0, 0, 11, 11, kWhite);  // a larger quad: every pixel masked
            for (int i = 0; i < 6; i++) {
                v[i].cx = 5;
                v[i].cy = 5;
                v[i].hw = 5;
                v[i].hh = 5;
                v[i].radius = 3;
            }
        }
        render(12, 12);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                EXPECT_EQ(at(x, y), expect[y][x]) << "mode " << mode << " at " << x << "," << y;
                EXPECT_EQ(at(9 - x, 9 - y), expect[y][x]) << "mode " << mode << " mirrored " << x << "," << y;
            }
        EXPECT_EQ(at(10, 5), 0u);
        EXPECT_EQ(at(5, 10), 0u);
    }
}

TEST_F(Soft, BlendTable) {
    struct {
        uint32_t target;  // 0xAARRGGBB
        uint32_t colour;  // 0xAABBGGRR
        uint32_t expect;
    } cases[] = {
        {0xFF0000FF, 0x800000FF, 0xFF80007F},  // half red over opaque blue
        {0x00000000, 0x80FFFFFF, 0x80808080},  // half white over nothing
        {0xFF102030, 0xFF336699, 0xFF996633},  // opaque ink replaces the pixel
        {0xFF102030, 0x00FFFFFF, 0xFF102030},  // no alpha changes nothing
        {0x40FFFFFF, 0x40000000, 0x70BFBFBF},  // quarter black over quarter white
    };
    for (const auto& c : cases) {
        frame(2, 2);
        devui_draw_rounded_rect(devui_rect{0, 0, 1, 1}, 0, c.colour);
        render(2, 2, 0, c.target);
        EXPECT_EQ(at(0, 0), c.expect) << std::hex << c.target << " " << c.colour;
        EXPECT_EQ(at(1, 1), c.target);
    }
}

TEST_F(Soft, HorizontalLinePixels) {
    // A 2 px line from (2, 5) to (8, 5): rows 4 and 5 covered, the round ends cover 0.79 of the
    // pixels beside them (202), nothing else.
    frame(10, 10);
    devui_draw_line(devui_vec2{2, 5}, devui_vec2{8, 5}, 2, kWhite);
    render(10, 10);
    const uint32_t row[10] = {0, grey(202), kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, grey(202), 0};
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++) EXPECT_EQ(at(x, y), (y == 4 || y == 5) ? row[x] : 0u) << x << "," << y;
}

TEST_F(Soft, PolylineJoinPixelsAreDrawnOnce) {
    // With a half-transparent colour a pixel drawn twice would come out darker than 0x80.
    const devui_vec2 shapes[][3] = {
        {{2, 2}, {14, 2}, {14, 14}},    // right angle
        {{2, 14}, {8, 3}, {14, 14}},    // sharp peak
        {{2, 3}, {9, 9.5f}, {15, 4}},   // shallow valley
    };
    for (const auto& pts : shapes) {
        frame(17, 17);
        devui_draw_polyline(pts, 3, 3, 0x80FFFFFF);
        render(17, 17);
        uint32_t max_alpha = 0, full = 0;
        for (uint32_t p : pixels_) {
            max_alpha = std::max(max_alpha, p >> 24);
            full += p == 0x80808080u;
        }
        EXPECT_EQ(max_alpha, 0x80u);
        EXPECT_GT(full, 20u);
        EXPECT_EQ(at(int(pts[1].x), int(pts[1].y)), 0x80808080u);
    }
}

TEST_F(Soft, SegmentOfNoLengthIsADot) {
    frame(8, 8);
    devui_vec2 p[3] = {{4, 4}, {4, 4}, {4, 4}};
    devui_draw_polyline(p, 3, 2, kWhite);
    render(8, 8);
    // Distance from (4, 4) to the pixel centres around it is 0.71: coverage 0.79.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(at(x, y), (x == 3 || x == 4) && (y == 3 || y == 4) ? grey(202) : 0u) << x << "," << y;
}

TEST_F(Soft, RangeClipsAndTheTargetEdge) {
    struct {
        devui_rect clip;
        int first, end;  // columns drawn in row 0
    } cases[] = {
        {{-10, 0, 10, 4}, 0, 0},   // wholly left of the target: x + w < 1
        {{-10, 0, 11, 4}, 0, 1},   // reaches column 0
        {{2, 0, 3, 4}, 2, 5},
        {{6, 0, 100, 4}, 6, 8},    // cut at the target's right edge
        {{0, -4, 8, 4}, 0, 0},     // wholly above: y + h <= 0
        {{8, 0, 4, 4}, 0, 0},      // starts at the right edge
    };
    for (const auto& c : cases) {
        frame(8, 4);
        devui_draw_rounded_rect(devui_rect{0, 0, 8, 1}, 0, kWhite);
        devui_frame_end();
        uint32_t n = 0;
        devui_draw_ranges(&n);
        ASSERT_EQ(n, 1u);
        g_devui_draw.ranges[0].clip = c.clip;
        render(8, 4);
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(at(x, 0), (x >= c.first && x < c.end) ? kWhite : 0u)
                << "clip " << c.clip.x << "," << c.clip.y << " " << c.clip.w << "x" << c.clip.h << " pixel " << x;
    }
}

TEST_F(Soft, ClipStackAndOverlayOrder) {
    frame(10, 10);
    devui_clip_begin(devui_rect{2, 2, 4, 4});
    devui_draw_rounded_rect(devui_rect{0, 0, 10, 10}, 0, 0xFF0000FF);  // red, clipped
    devui_clip_end();
    devui_overlay_begin();
    devui_draw_rounded_rect(devui_rect{4, 4, 2, 2}, 0, 0xFFFF0000);  // blue, drawn after the main list
    devui_overlay_end();
    devui_draw_rounded_rect(devui_rect{0, 0, 10, 10}, 0, 0x00000000);  // invisible, main list
    render(10, 10);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++) {
            uint32_t want = 0;
            if (x >= 2 && x < 6 && y >= 2 && y < 6) want = 0xFFFF0000;
            if (x >= 4 && x < 6 && y >= 4 && y < 6) want = 0xFF0000FF;
            EXPECT_EQ(at(x, y), want) << x << "," << y;
        }
}

TEST_F(Soft, ScaledRectangleSpans) {
    // (10, 10, 5, 5) at step 1 spans physical 15..23 on both axes (scale 1.5, edges outward).
    frame(20, 20);
    devui_draw_rounded_rect(devui_rect{10, 10, 5, 5}, 0, kWhite);
    render(30, 30, 1);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 30; x++)
            EXPECT_EQ(at(x, y), (x >= 15 && x < 23 && y >= 15 && y < 23) ? kWhite : 0u) << x << "," << y;
    // At step 2 the same rectangle is 20..30.
    frame(20, 20);
    devui_draw_rounded_rect(devui_rect{10, 10, 5, 5}, 0, kWhite);
    render(40, 40, 2);
    EXPECT_EQ(at(19, 20), 0u);
    EXPECT_EQ(at(20, 20), kWhite);
    EXPECT_EQ(at(29, 29), kWhite);
    EXPECT_EQ(at(30, 29), 0u);
}

TEST_F(Soft, TextureCreateRules) {
    std::vector<uint8_t> block(100, 0xFF);
    struct {
        uint32_t width, height, stride, bpt;
        uint64_t size;
        bool accepted;
    } cases[] = {
        {5, 5, 20, 4, 100, true},
        {5, 5, 24, 4, 100, false},  // stride is not width x 4
        {5, 5, 20, 4, 99, false},   // block too small
        {5, 5, 5, 1, 100, false},   // only 4 bytes per texel
        {0, 5, 0, 4, 100, false},
        {5, 0, 20, 4, 100, false},
    };
    for (const auto& c : cases) {
        s_lines.clear();
        devui_texture_desc d{block.data(), c.size, c.width, c.height, c.stride, c.bpt};
        uint32_t handle = devui_soft_texture_create(&d);
        if (c.accepted) {
            EXPECT_GE(handle, 4u);
            EXPECT_TRUE(s_lines.empty());
        } else {
            EXPECT_EQ(handle, 0u);
            ASSERT_EQ(s_lines.size(), 1u);
            EXPECT_EQ(s_lines[0], "devui: texture refused");
        }
    }
    devui_texture_desc none{nullptr, 100, 5, 5, 20, 4};
    EXPECT_EQ(devui_soft_texture_create(&none), 0u);
    EXPECT_EQ(devui_soft_texture_create(nullptr), 0u);
}

TEST_F(Soft, TextureBudget) {
    std::vector<uint8_t> block(16, 0x7F);
    devui_texture_desc d{block.data(), block.size(), 2, 2, 8, 4};
    for (uint32_t want = 4; want <= 10; want++) EXPECT_EQ(devui_soft_texture_create(&d), want);
    s_lines.clear();
    EXPECT_EQ(devui_soft_texture_create(&d), 0u);
    ASSERT_EQ(s_lines.size(), 1u);
    EXPECT_EQ(s_lines[0], "devui: texture budget exhausted at 10 textures");
}

TEST_F(Soft, ImageTexelsNearestAndWrapped) {
    // 2 x 2 texels red, green / blue, white drawn over 4 x 4 pixels: 2 x 2 pixels per texel.
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    devui_texture_desc d{texels, sizeof texels, 2, 2, 8, 4};
    const uint32_t handle = devui_soft_texture_create(&d);
    ASSERT_EQ(handle, 4u);
    const uint32_t quad[2][2] = {{0xFFFF0000, 0xFF00FF00}, {0xFF0000FF, 0xFFFFFFFF}};
    frame(8, 8);
    EXPECT_EQ(devui_draw_image(devui_rect{0, 0, 4, 4}, handle, devui_vec2{0, 0}, devui_vec2{1, 1}), 0u);
    render(8, 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(at(x, y), (x < 4 && y < 4) ? quad[y / 2][x / 2] : 0u) << x << "," << y;
    // uv from 0.5 to 2.5 wraps: columns start at the second texel and repeat.
    frame(8, 8);
    devui_draw_image(devui_rect{0, 0, 8, 2}, handle, devui_vec2{0.5f, 0}, devui_vec2{2.5f, 0.5f});
    render(8, 8);
    const uint32_t wrapped[8] = {0xFF00FF00, 0xFF00FF00, 0xFFFF0000, 0xFFFF0000,
                                 0xFF00FF00, 0xFF00FF00, 0xFFFF0000, 0xFFFF0000};
    for (int x = 0; x < 8; x++) EXPECT_EQ(at(x, 0), wrapped[x]) << x;
}

TEST_F(Soft, UnknownImageHandleSamplesTheFirstFontAtlas) {
    // Handle 9 does not exist: the quad samples the step-0 font atlas, whose white texel is at the
    // white uv, so a quad with both corners there is white.
    frame(4, 4);
    g_devui_draw.image = 9;
    devui_vec2 w = devui_font_white_uv();
    devui_push_quad(devui_rect{0, 0, 2, 2}, w, w, kWhite, devui_vec2{0, 0}, devui_vec2{0, 0}, -1, DEVUI_TEX_IMAGE);
    render(4, 4);
    EXPECT_EQ(at(0, 0), kWhite);
    EXPECT_EQ(at(1, 1), kWhite);
    EXPECT_EQ(at(2, 2), 0u);
}

TEST_F(Soft, GlyphsSampleTheAtlasOneToOne) {
    start(&DEVUI_FONT_MARLINT, 0);
    const uint32_t cell = devui_font_cell('A');
    for (uint8_t step = 0; step < 3; step++) {
        const int32_t a = step + 2;
        const devui_size atlas = devui_font_atlas_size(step);
        const uint8_t* cov = devui_font_alpha(step);
        ASSERT_NE(cov, nullptr);
        devui_vec2 tl, br;
        devui_font_face_uv(0, cell, &tl, &br);
        const int32_t tx = int32_t(tl.x * atlas.w + 0.5f), ty = int32_t(tl.y * atlas.h + 0.5f);
        frame(40, 40);
        devui_face_draw(0, devui_point{10, 10}, DEVUI_SV("A"), kWhite);
        render(80, 80, step);
        const int32_t ox = 10 * a / 2, oy = 10 * a / 2, cw = 8 * a / 2, ch = 16 * a / 2;
        int32_t inked = 0;
        for (int32_t y = 0; y < ch; y++)
            for (int32_t x = 0; x < cw; x++) {
                const uint32_t c = cov[size_t(ty + y) * atlas.w + tx + x];
                inked += c != 0;
                EXPECT_EQ(at(ox + x, oy + y), c == 255 ? kWhite : grey(c)) << "step " << int(step) << " " << x << "," << y;
            }
        EXPECT_GT(inked, 10);
        EXPECT_EQ(at(ox - 1, oy + ch / 2), 0u);
        EXPECT_EQ(at(ox + cw, oy + ch / 2), 0u);
    }
}

TEST_F(Soft, NothingWhileAFrameIsOpenOrWithoutTextures) {
    frame(4, 4);
    devui_draw_rounded_rect(devui_rect{0, 0, 4, 4}, 0, kWhite);
    std::vector<uint32_t> px(16, 0);
    devui_target t{px.data(), 4, 4, 4, 0};
    devui_soft_draw(&t);  // the frame is still open
    for (uint32_t p : px) EXPECT_EQ(p, 0u);
    devui_frame_end();
    devui_soft_shutdown();  // empty table
    devui_soft_draw(&t);
    for (uint32_t p : px) EXPECT_EQ(p, 0u);
    devui_soft_init();
    devui_soft_draw(&t);
    for (uint32_t p : px) EXPECT_EQ(p, kWhite);
    // Before the toolkit's start there is nothing to take the allocator from.
    devui_soft_shutdown();
    devui_system_shutdown();
    EXPECT_EQ(devui_soft_init(), 0);
    EXPECT_EQ(g_soft.texture_count, 0u);
}

TEST_F(Soft, NonFiniteAndHugeCoordinatesAreHarmless) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {nan, inf, -inf, 1e30f, -1e30f, 3e9f, -3e9f};
    for (float v : values) {
        frame(8, 8);
        solid(v, 0, 4, 4, kWhite);
        solid(0, v, 4, 4, kWhite);
        solid(0, 0, v, 4, kWhite);
        devui_vertex* m = solid(0, 0, 4, 4, kWhite);
        for (int i = 0; i < 6; i++) m[i].radius = v;
        devui_vertex* t = devui_push_quad(devui_rect{0, 0, 4, 4}, devui_vec2{0, 0}, devui_vec2{v, v}, kWhite,
                                          devui_vec2{2, 2}, devui_vec2{2, 2}, 1, DEVUI_TEX_FONT);
        ASSERT_NE(t, nullptr);
        devui_vec2 line[2] = {{1, 1}, {6, 6}};
        devui_draw_polyline(line, 2, 2, kWhite);
        devui_vertex* seg = &g_devui_draw.vertices[g_devui_draw.vertex_count - 6];
        for (int i = 0; i < 6; i++) seg[i].seg[2] = v;
        render(8, 8);
        render(8, 8, 2);
    }
    SUCCEED();
}

TEST_F(Soft, SkinPiecesNineSlice) {
    start(&DEVUI_FONT_MARLINT, 1);
    ASSERT_TRUE(devui_skinned());
    // Piece 0 is opaque; a 300 x 10 rect keeps borders of 24 columns and tiles the 160-column
    // middle, and the 10 rows share the height as 5 top and 5 bottom rows of the cell.
    frame(320, 20);
    devui_draw_piece(devui_rect{0, 0, 300, 10}, DEVUI_PIECE_GROUND, kWhite);
    render(320, 20);
    ASSERT_NE(g_soft.skin, nullptr);
    const devui_slice s = devui_skin_slice(0, DEVUI_PIECE_GROUND);
    auto texel = [&](int32_t cx, int32_t cy) { return g_soft.skin[size_t(s.y + cy) * g_soft.skin_width + s.x + cx]; };
    struct {
        int32_t x, y, cx, cy;
    } cases[] = {
        {0, 0, 0, 0}, {23, 0, 23, 0}, {24, 0, 24, 0}, {183, 4, 183, 4}, {184, 4, 24, 4}, {275, 5, 115, 203},
        {276, 5, 184, 203}, {299, 9, 207, 207}, {150, 9, 150, 207},
    };
    for (const auto& c : cases) EXPECT_EQ(at(c.x, c.y), texel(c.cx, c.cy)) << c.x << "," << c.y;
    EXPECT_EQ(at(300, 0), 0u);
    EXPECT_EQ(at(0, 10), 0u);

    // Narrower than both borders: they share the size half and half.
    frame(60, 40);
    devui_draw_piece(devui_rect{0, 0, 40, 30}, DEVUI_PIECE_GROUND, kWhite);
    render(60, 40);
    EXPECT_EQ(at(19, 14), texel(19, 14));
    EXPECT_EQ(at(20, 15), texel(188, 193));
    EXPECT_EQ(at(39, 29), texel(207, 207));
}

// Pieces drawn at their cell's size map pixel to texel one to one, so every pixel can be checked
// against the blend of its texel: tints with channels of 0, 255 and in between, over a translucent
// and an opaque ground, and a glyph cell (drawn only where it has ink), all rows and columns.
TEST_F(Soft, SkinPieceTexelsBlendByTheFormula) {
    start(&DEVUI_FONT_MARLINT, 1);
    auto channel = [](float old, float ink, float a) { return uint32_t(int32_t(old * (1 - a) + ink * a + 0.5f)); };
    const uint32_t pieces[] = {DEVUI_PIECE_RED, DEVUI_PIECE_GRAY + 2, DEVUI_PIECE_FIELD + 2, DEVUI_PIECE_CORE_LIT,
                               DEVUI_SKIN_PIECES + 40};
    const uint32_t tints[] = {0xFFFFFFFFu, 0x80000000u, 0xC04080FFu, 0xFF00FF00u, 0x7F123456u, 0x01FFFFFFu};
    const uint32_t grounds[] = {0x80402010u, 0xFF20A0E0u};
    for (uint32_t piece : pieces) {
        const devui_slice sl = devui_skin_slice(0, piece);
        const int32_t w = sl.width - sl.margin_before - sl.margin_after;
        const int32_t h = sl.height - sl.margin_before - sl.margin_after;
        ASSERT_GT(w, 0);
        ASSERT_GT(h, 0);
        for (uint32_t tint : tints)
            for (uint32_t ground : grounds) {
                frame(sl.width + 8, sl.height + 8);
                devui_draw_piece(devui_rect{4 + sl.margin_before, 4 + sl.margin_before, w, h}, piece, tint);
                render(sl.width + 8, sl.height + 8, 0, ground);
                ASSERT_NE(g_soft.skin, nullptr);
                int wrong = 0;
                for (int32_t j = 0; j < sl.height; j++)
                    for (int32_t i = 0; i < sl.width; i++) {
                        const uint32_t t = g_soft.skin[size_t(sl.y + j) * g_soft.skin_width + sl.x + i];
                        const uint32_t ta = t >> 24;
                        uint32_t want = ground;
                        if (ta != 0) {
                            const float r = float(tint & 0xff) * float((t >> 16) & 0xff) / 255.0f;
                            const float g = float((tint >> 8) & 0xff) * float((t >> 8) & 0xff) / 255.0f;
                            const float b = float((tint >> 16) & 0xff) * float(t & 0xff) / 255.0f;
                            const float a = float(tint >> 24) * float(ta) / 65025.0f;
                            if (a >= 1) {
                                want = 0xFF000000u | channel(0, r, 1) << 16 | channel(0, g, 1) << 8 | channel(0, b, 1);
                            } else if (a > 0) {
                                want = channel(float(ground >> 24), 255, a) << 24 |
                                       channel(float((ground >> 16) & 0xff), r, a) << 16 |
                                       channel(float((ground >> 8) & 0xff), g, a) << 8 | channel(float(ground & 0xff), b, a);
                            }
                        }
                        if (at(4 + i, 4 + j) != want && wrong++ < 3)
                            ADD_FAILURE() << "piece " << piece << " tint " << std::hex << tint << " ground " << ground
                                          << std::dec << " at " << i << "," << j;
                    }
                EXPECT_EQ(wrong, 0) << piece;
            }
    }
}

TEST_F(Soft, SkinPieceMarginsAndTint) {
    start(&DEVUI_FONT_MARLINT, 1);
    // A red button at step 0 reaches 4 px beyond its rect (its margins) for the drop shadow.
    frame(200, 60);
    devui_draw_piece(devui_rect{20, 20, 100, 26}, DEVUI_PIECE_RED, kWhite);
    render(200, 60);
    const devui_slice s = devui_skin_slice(0, DEVUI_PIECE_RED);
    ASSERT_EQ(s.margin_before, 4);
    auto texel = [&](int32_t cx, int32_t cy) { return g_soft.skin[size_t(s.y + cy) * g_soft.skin_width + s.x + cx]; };
    // Drawn at its design height (34 = both borders) the cell's middle row 17 is never shown: the
    // destination's row 17 reads the cell's row 18. Column 49 is the first of the tiled middle.
    EXPECT_EQ(at(16 + 49, 16 + 17), texel(49, 18));
    EXPECT_EQ(at(16 + 69, 16 + 17), texel(69 + 130 - 108, 18));  // right border: c + cw - dw
    EXPECT_EQ(texel(49, 18) >> 24, 255u);
    // The shadow reaches the bottom margin row 49 and nothing lies below the quad.
    EXPECT_NE(at(60, 49), 0u);
    for (int x = 0; x < 200; x++) EXPECT_EQ(at(x, 50), 0u);
    // A half-transparent black tint over white: an opaque texel gives 255 x (1 - 0.502) = 127.
    frame(200, 60);
    devui_draw_piece(devui_rect{20, 20, 100, 26}, DEVUI_PIECE_RED, 0x80000000);
    render(200, 60, 0, 0xFFFFFFFF);
    EXPECT_EQ(at(16 + 49, 16 + 17), 0xFF7F7F7Fu);
    EXPECT_EQ(at(0, 0), 0xFFFFFFFFu);
}

// Pieces far off the target, at every step: the rect's corners saturate the physical
// coordinates' 32 bits and its float edges round, yet only the cell's own texels may show. A
// piece whose only visible edge lies at the target's left or top must draw what the same edge
// draws when the rect starts a few thousand pixels away.
TEST_F(Soft, SkinPiecesAtExtremeRectangles) {
    start(&DEVUI_FONT_MARLINT, 1);
    const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    struct {
        devui_rect extreme, near;  // the same right and bottom edges
    } edges[] = {
        {{lo, 0, hi, 20}, {-5000, 0, 4999, 20}},
        {{0, lo, 20, hi}, {0, -5000, 20, 4999}},
        {{lo, lo, hi, hi}, {-5000, -5000, 4999, 4999}},
        {{lo + 3, 2, hi, 30}, {-5000, 2, 5002, 30}},
    };
    const uint32_t glyphs[] = {DEVUI_SKIN_GLYPH_BASE, DEVUI_SKIN_SLICES - 1};
    std::vector<uint32_t> slices;
    for (uint32_t n = 0; n < DEVUI_SKIN_PIECES; n++) slices.push_back(n);
    slices.insert(slices.end(), std::begin(glyphs), std::end(glyphs));
    for (uint8_t step = 0; step < 3; step++) {
        uint32_t shown = 0;
        for (const auto& e : edges)
            for (uint32_t n : slices) {
                frame(48, 48);
                devui_draw_piece(e.near, n, kWhite);
                render(48, 48, step);
                const std::vector<uint32_t> want = pixels_;
                for (uint32_t p : want) shown += p != 0;
                frame(48, 48);
                devui_draw_piece(e.extreme, n, kWhite);
                render(48, 48, step);
                EXPECT_TRUE(pixels_ == want) << "step " << int(step) << " slice " << n << " rect " << e.extreme.x
                                             << "," << e.extreme.y << " " << e.extreme.w << "x" << e.extreme.h;
            }
        EXPECT_GT(shown, 0u) << "the edges show something at step " << int(step);
        // Rects that cover the whole target show the opaque ground's middle everywhere; rects past
        // the far corner show nothing.
        const devui_rect covering[] = {{lo / 2, lo / 2, hi, hi}, {lo + 100, lo / 4, hi, hi}, {-100, lo + 100, 300, hi}};
        for (const devui_rect& r : covering) {
            frame(48, 48);
            devui_draw_piece(r, DEVUI_PIECE_GROUND, kWhite);
            render(48, 48, step);
            size_t clear = 0;
            for (uint32_t p : pixels_) clear += (p >> 24) != 255;
            EXPECT_EQ(clear, 0u) << "step " << int(step) << " rect " << r.x << "," << r.y;
        }
        const devui_rect beyond[] = {{hi - 8, hi - 8, 8, 8}, {hi, 0, hi, 10}, {0, hi - 1, 10, hi}, {lo, lo, 1, 1}};
        for (const devui_rect& r : beyond)
            for (uint32_t n : slices) {
                frame(48, 48);
                devui_draw_piece(r, n, kWhite);
                render(48, 48, step);
                for (uint32_t p : pixels_) ASSERT_EQ(p, 0u) << "step " << int(step) << " slice " << n;
            }
    }
}

TEST_F(Soft, SkinAtlasIsBuiltOncePerStepChange) {
    start(&DEVUI_FONT_MARLINT, 1);
    const uint8_t steps[] = {0, 1, 1, 1, 0, 0, 2};
    const uint32_t builds[] = {1, 2, 2, 2, 3, 3, 4};
    for (size_t i = 0; i < sizeof steps; i++) {
        frame(10, 10);
        render(30, 30, steps[i]);
        EXPECT_EQ(g_soft.skin_builds, builds[i]) << i;
        EXPECT_EQ(g_soft.skin_step, steps[i]);
        EXPECT_EQ(g_soft.skin_height, devui_skin_size(steps[i]).h);
    }
}

TEST_F(Soft, WithoutSkinNoAtlasAndPiecesDrawNothing) {
    start(&DEVUI_FONT_MARLINT, 0);
    frame(10, 10);
    devui_draw_piece(devui_rect{0, 0, 10, 10}, DEVUI_PIECE_GROUND, kWhite);
    render(10, 10);
    EXPECT_EQ(g_soft.skin, nullptr);
    for (uint32_t p : pixels_) EXPECT_EQ(p, 0u);
}

}  // namespace
