// The skin: layout of the three atlases, the painter's operations, ramps, noise and storing, the
// piece designs as they come out in the atlas, the glyph cells, and the drawing entry points
// (pieces, the window frame and the rule) as they appear in the draw list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/scale.h"
#include "devui/skin.h"

namespace {

const devui_allocator s_heap = {heap_alloc, heap_free, nullptr};

std::vector<std::string> s_lines;
void keep_line(uint32_t, uint64_t, uint32_t, const char* text) {
    s_lines.push_back(text);
}

uint64_t fnv1a(const uint8_t* p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// The three atlases, painted once for the whole suite.
struct atlases {
    devui_skin_layout* layout = nullptr;
    std::vector<uint8_t> bytes[3];
};
atlases* s_atlas = nullptr;

class Skin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_atlas = new atlases;
        s_atlas->layout = devui_skin_create_for(&s_heap, &DEVUI_FONT_MARLINT);
        for (uint32_t s = 0; s < 3; s++) {
            const devui_skin_step& st = s_atlas->layout->steps[s];
            s_atlas->bytes[s].assign(size_t(st.width) * st.height * 4, 0xEE);
            devui_skin_build_with(s_atlas->layout, &s_heap, &DEVUI_FONT_MARLINT, s, s_atlas->bytes[s].data());
        }
    }
    static void TearDownTestSuite() {
        devui_free(&s_heap, s_atlas->layout);
        delete s_atlas;
        s_atlas = nullptr;
    }
    static const devui_slice& slice(uint32_t step, uint32_t n) { return s_atlas->layout->slices[step][n]; }
    // Texel bytes R, G, B, A of a slice at cell coordinates.
    static const uint8_t* texel(uint32_t step, uint32_t n, int32_t cx, int32_t cy) {
        const devui_slice& s = slice(step, n);
        return &s_atlas->bytes[step][(size_t(s.y + cy) * DEVUI_SKIN_ATLAS_WIDTH + s.x + cx) * 4];
    }
    // The cell column or row that shows design coordinate d (strips repeat the middle).
    static int32_t cell_of(int32_t d, int32_t border, int32_t stretch) { return d < border ? d : d + stretch; }
    static const uint8_t* design_texel(uint32_t step, uint32_t n, int32_t dx, int32_t dy) {
        const devui_slice& s = slice(step, n);
        return texel(step, n, cell_of(dx, s.left, PIECES[n][2]), cell_of(dy, s.top, PIECES[n][3]));
    }
    static int brightness(const uint8_t* t) { return t[0] + t[1] + t[2]; }
};

TEST_F(Skin, LayoutOfTheThreeAtlases) {
    const devui_skin_layout* l = s_atlas->layout;
    const int32_t heights[3] = {542, 800, 1191};
    for (int s = 0; s < 3; s++) {
        EXPECT_EQ(l->steps[s].width, 1024);
        EXPECT_EQ(l->steps[s].height, heights[s]);
    }
    struct {
        uint32_t step, n;
        devui_slice want;
    } cases[] = {
        {0, 0, {0, 0, 208, 208, 24, 24, 24, 24, 0, 0, 1}},
        {0, 3, {401, 0, 130, 35, 49, 17, 49, 17, 4, 4, 0}},
        {0, 48, {0, 0, 11, 19, 11, 19, 0, 0, 1, 2, 0}},      // x, y not compared
        {2, 48 + 2 * 214, {0, 0, 34, 58, 34, 58, 0, 0, 2, 8, 0}},
        {0, 48 + 2 * 214, {0, 0, 20, 32, 20, 32, 0, 0, 2, 6, 0}},
    };
    for (const auto& c : cases) {
        const devui_slice& s = l->slices[c.step][c.n];
        if (c.n < 48) {
            EXPECT_EQ(s.x, c.want.x) << c.n;
            EXPECT_EQ(s.y, c.want.y) << c.n;
        }
        EXPECT_EQ(s.width, c.want.width) << c.step << "/" << c.n;
        EXPECT_EQ(s.height, c.want.height) << c.step << "/" << c.n;
        EXPECT_EQ(s.left, c.want.left) << c.step << "/" << c.n;
        EXPECT_EQ(s.top, c.want.top) << c.step << "/" << c.n;
        EXPECT_EQ(s.right, c.want.right) << c.step << "/" << c.n;
        EXPECT_EQ(s.bottom, c.want.bottom) << c.step << "/" << c.n;
        EXPECT_EQ(s.margin_before, c.want.margin_before) << c.step << "/" << c.n;
        EXPECT_EQ(s.margin_after, c.want.margin_after) << c.step << "/" << c.n;
        EXPECT_EQ(s.opaque, c.want.opaque) << c.step << "/" << c.n;
    }
    // Pads 6, 7, 1 and 2 (pieces 3, 20, 15, 31) at each step.
    const uint32_t pieces[4] = {3, 20, 15, 31};
    const uint16_t pads[3][4] = {{4, 5, 1, 2}, {6, 7, 1, 2}, {8, 10, 2, 3}};
    for (int s = 0; s < 3; s++)
        for (int i = 0; i < 4; i++) EXPECT_EQ(l->slices[s][pieces[i]].margin_before, pads[s][i]) << s << "/" << pieces[i];
    // Every cell lies inside its atlas and no two cells of a step overlap.
    for (int s = 0; s < 3; s++) {
        std::vector<uint8_t> used(size_t(1024) * l->steps[s].height, 0);
        for (uint32_t n = 0; n < DEVUI_SKIN_SLICES; n++) {
            const devui_slice& c = l->slices[s][n];
            ASSERT_LE(c.x + c.width, 1024);
            ASSERT_LE(c.y + c.height, l->steps[s].height);
            for (int y = c.y; y < c.y + c.height; y++)
                for (int x = c.x; x < c.x + c.width; x++) ASSERT_EQ(used[size_t(y) * 1024 + x]++, 0) << s << "/" << n;
        }
    }
}

TEST_F(Skin, NoSkinWithoutAFontDescriptor) {
    EXPECT_EQ(devui_skin_create_for(&s_heap, nullptr), nullptr);
    devui_config cfg{&s_heap, 64, 4, nullptr, 1};
    ASSERT_EQ(devui_system_init(&cfg), 1);
    EXPECT_FALSE(devui_skinned());
    EXPECT_EQ(devui_skin_size(0).w, 0);
    EXPECT_EQ(devui_skin_slice(0, 3).width, 0);
    devui_system_shutdown();
    cfg.font = &DEVUI_FONT_MARLINT;
    ASSERT_EQ(devui_system_init(&cfg), 1);
    EXPECT_TRUE(devui_skinned());
    EXPECT_EQ(devui_skin_size(2).h, 1191);
    EXPECT_EQ(devui_skin_size(7).h, 1191);  // steps above 2 read step 2
    EXPECT_EQ(devui_skin_slice(0, 3).x, 401);
    EXPECT_EQ(devui_skin_slice(0, 690).width, 0);
    devui_system_shutdown();
}

TEST_F(Skin, AtlasBytesAreTheSameInEveryBuild) {
    // The painter uses only exactly rounded arithmetic (no transcendental functions), so every
    // build paints the same bytes; these sums were taken from the Linux build.
    const uint64_t want[3] = {0x8bc9d7c128e0e820ull, 0x51d7d8fed413c673ull, 0x0e36f4d4b80bc0b9ull};
    for (int s = 0; s < 3; s++) {
        const std::vector<uint8_t>& b = s_atlas->bytes[s];
        EXPECT_EQ(fnv1a(b.data(), b.size()), want[s]) << "step " << s << std::hex << " sum 0x" << fnv1a(b.data(), b.size());
    }
    // Painting again gives the same bytes, over whatever the buffer held.
    std::vector<uint8_t> again(s_atlas->bytes[0].size(), 0x55);
    devui_skin_build_with(s_atlas->layout, &s_heap, &DEVUI_FONT_MARLINT, 0, again.data());
    EXPECT_TRUE(again == s_atlas->bytes[0]);
}

TEST_F(Skin, FaintTexelsKeepTheirColour) {
    // The faint fringes of glows and shadows round to an alpha byte of 0 but keep the colour
    // they were painted with, so nothing that samples between texels darkens towards black.
    for (int s = 0; s < 3; s++) {
        const std::vector<uint8_t>& b = s_atlas->bytes[s];
        size_t coloured = 0;
        for (size_t i = 0; i < b.size(); i += 4)
            if (b[i + 3] == 0 && (b[i] | b[i + 1] | b[i + 2])) coloured++;
        EXPECT_GT(coloured, 0u) << s;
    }
    // The pieces marked opaque are opaque in every column of their middle, which the rasterizer
    // copies without blending.
    for (uint32_t s = 0; s < 3; s++)
        for (uint32_t n = 0; n < DEVUI_SKIN_PIECES; n++) {
            const devui_slice& c = slice(s, n);
            ASSERT_EQ(c.opaque, PIECES[n][5]);
            if (!c.opaque) continue;
            for (int y = 0; y < c.height; y++)
                for (int x = c.left; x < c.width - c.right; x++)
                    ASSERT_EQ(texel(s, n, x, y)[3], 255) << s << "/" << n << " " << x << "," << y;
        }
}

// ---- painter

struct canvas_buf {
    std::vector<float> px;
    skin_canvas c{};
    canvas_buf(int32_t w, int32_t h, int32_t left = 0, int32_t stretch_x = 0) : px(size_t(w) * h * 4, 0) {
        c.pixels = px.data();
        c.w = w;
        c.h = h;
        c.left = left;
        c.top = h;
        c.stretch_x = stretch_x;
        c.k = 1;
        c.hs = 2.0f / 3.0f;
        c.line = 1;
        c.x0 = 0;
        c.y0 = 0;
        c.x1 = float(w);
        c.y1 = float(h);
    }
    const float* at(int32_t x, int32_t y) const { return &px[(size_t(y) * c.w + x) * 4]; }
};

paint_op box_op(uint8_t kind, float x0, float y0, float x1, float y1, float radius = 0) {
    paint_op op{};
    op.kind = kind;
    op.x0 = x0;
    op.y0 = y0;
    op.x1 = x1;
    op.y1 = y1;
    op.radius = radius;
    op.opacity = 1;
    return op;
}

TEST_F(Skin, OpsThatCoverNothingLeaveTheCanvas) {
    canvas_buf b(16, 12);
    for (size_t i = 0; i < b.px.size(); i++) b.px[i] = float(i % 7) * 0.1f;
    const std::vector<float> before = b.px;
    paint_op none = box_op(SKIN_FILL, 2, 2, 10, 10, 2);
    none.opacity = 0;
    none.colour = 0xffffff;
    paint_op ring = box_op(SKIN_RING, 2, 2, 10, 10, 2);
    ring.colour = 0xffffff;  // width 0
    paint_op shadow = box_op(SKIN_INNER_SHADOW, 2, 2, 10, 10, 2);
    paint_op soft = box_op(SKIN_SOFT, 2, 2, 10, 10, 2);
    paint_op away = box_op(SKIN_FILL, 40, 40, 50, 50);  // off the canvas
    for (const paint_op* op : {&none, &ring, &shadow, &soft, &away}) {
        paint(&b.c, op);
        EXPECT_TRUE(b.px == before) << int(op->kind);
    }
}

TEST_F(Skin, CoverageOfTheOpKinds) {
    // A 10 x 10 box from (2, 2): pixel centres 0.5 inside get full fill coverage; a ring of width
    // 1 covers the outermost pixels only; the halves split it along the diagonal.
    struct {
        uint8_t kind;
        int32_t x, y;
        float alpha;
    } cases[] = {
        {SKIN_FILL, 2, 5, 1},         {SKIN_FILL, 1, 5, 0},       {SKIN_FILL, 11, 5, 1},   {SKIN_FILL, 12, 5, 0},
        {SKIN_RING, 2, 5, 1},         {SKIN_RING, 3, 5, 0},       {SKIN_RING, 6, 11, 1},
        {SKIN_RING_TOP_LEFT, 2, 5, 1}, {SKIN_RING_TOP_LEFT, 11, 5, 0}, {SKIN_RING_TOP_LEFT, 6, 2, 1},
        {SKIN_RING_BOTTOM_RIGHT, 11, 5, 1}, {SKIN_RING_BOTTOM_RIGHT, 2, 5, 0}, {SKIN_RING_BOTTOM_RIGHT, 6, 11, 1},
        {SKIN_CRESCENT_TOP, 6, 2, 1}, {SKIN_CRESCENT_TOP, 6, 11, 0}, {SKIN_CRESCENT_TOP, 6, 6, 0},
        {SKIN_CRESCENT_BOTTOM, 6, 11, 1}, {SKIN_CRESCENT_BOTTOM, 6, 2, 0},
        {42, 11, 5, 1},  // an unknown kind is the bottom-right half
        {42, 2, 5, 0},
    };
    for (const auto& c : cases) {
        canvas_buf b(14, 14);
        paint_op op = box_op(c.kind, 2, 2, 12, 12);
        op.width = 1;
        op.colour = 0x204060;
        paint(&b.c, &op);
        EXPECT_FLOAT_EQ(b.at(c.x, c.y)[3], c.alpha) << int(c.kind) << " at " << c.x << "," << c.y;
        if (c.alpha == 1) {
            EXPECT_FLOAT_EQ(b.at(c.x, c.y)[0], 0x20);
            EXPECT_FLOAT_EQ(b.at(c.x, c.y)[2], 0x60);
        }
    }
    // Inner shadow: full outside the offset box (where the box itself still covers), zero deep
    // inside; soft shape: full 0.35 J inside, zero 0.65 J outside.
    canvas_buf b(20, 20);
    paint_op sh = box_op(SKIN_INNER_SHADOW, 2, 2, 18, 18);
    sh.width = 4;
    sh.offset_y = 2;
    paint(&b.c, &sh);
    EXPECT_FLOAT_EQ(b.at(10, 2)[3], 1);   // above the offset box
    EXPECT_FLOAT_EQ(b.at(10, 10)[3], 0);  // 6 px inside it
    EXPECT_FLOAT_EQ(b.at(10, 0)[3], 0);   // outside the box
    canvas_buf s(20, 20);
    paint_op so = box_op(SKIN_SOFT, 6, 6, 14, 14);
    so.width = 4;
    paint(&s.c, &so);
    EXPECT_FLOAT_EQ(s.at(8, 10)[3], 1);  // 2.5 px inside
    EXPECT_NEAR(s.at(4, 10)[3], 0.075625f, 1e-6);  // 1.5 px outside: (1 - (1.4 + 1.5) / 4)^2
    EXPECT_NEAR(s.at(3, 10)[3], 0.000625f, 1e-6);  // 2.5 px outside, just within 0.65 J = 2.6
    EXPECT_FLOAT_EQ(s.at(2, 10)[3], 0);            // 3.5 px outside
    // Capsule: half thickness 1 along (4, 10)-(16, 10).
    canvas_buf cp(20, 20);
    paint_op cap = box_op(SKIN_CAPSULE, 4, 10, 16, 10, 1);
    paint(&cp.c, &cap);
    EXPECT_FLOAT_EQ(cp.at(10, 9)[3], 1);
    EXPECT_FLOAT_EQ(cp.at(10, 11)[3], 0);  // centre 1.5 away: 0.5 - 0.5 = 0
    EXPECT_FLOAT_EQ(cp.at(2, 9)[3], 0);
}

TEST_F(Skin, BoxDistanceAndMix) {
    EXPECT_FLOAT_EQ(box_distance(0, 0, 10, 10, 0, 5, 5), -5);
    EXPECT_FLOAT_EQ(box_distance(0, 0, 10, 10, 0, 12, 5), 2);
    EXPECT_FLOAT_EQ(box_distance(0, 0, 10, 10, 0, 13, 14), 5);
    EXPECT_NEAR(box_distance(0, 0, 10, 10, 2, 10, 10), std::sqrt(8.0f) - 2, 1e-6);
    EXPECT_EQ(mix(0x6b665e, 0xffffff, 0.22f), 0x8c8881u);
    EXPECT_EQ(mix(0x6b665e, 0, 0.45f), 0x3b3834u);
    EXPECT_EQ(mix(0x123456, 0xabcdef, 0), 0x123456u);
    EXPECT_EQ(mix(0x123456, 0xabcdef, 1), 0xabcdefu);
}

TEST_F(Skin, RampSampling) {
    struct {
        const skin_ramp* ramp;
        float t;
        uint32_t want;
    } cases[] = {
        {&WARM, -1, 0xfff7cf}, {&WARM, 0, 0xfff7cf}, {&WARM, 0.3f, 0xffe27a}, {&WARM, 0.55f, 0xf2b21c},
        {&WARM, 1, 0x8a500a},  {&WARM, 7, 0x8a500a}, {&GILD, 0.18f, 0xf0c25e}, {&STEEL, 0.58f, 0x45413b},
        {&FRAME_LIGHT, 0, 239}, {&FRAME_LIGHT, 280, 48}, {&FRAME_LIGHT, 400, 239},
    };
    for (const auto& c : cases) {
        skin_rgb v = ramp_at(c.ramp, c.t);
        EXPECT_EQ(v.r, float(c.want >> 16)) << c.t;
        EXPECT_EQ(v.g, float((c.want >> 8) & 0xff)) << c.t;
        EXPECT_EQ(v.b, float(c.want & 0xff)) << c.t;
    }
    skin_rgb mid = ramp_at(&THUMB, 0.5f);  // halfway between 0x827e78 and 0x57544d
    EXPECT_FLOAT_EQ(mid.r, (0x82 + 0x57) / 2.0f);
    EXPECT_FLOAT_EQ(mid.b, (0x78 + 0x4d) / 2.0f);
    // A radial ramp outside its radii gives the last colour; a vertical one runs over the box.
    canvas_buf b(20, 20);
    paint_op op = box_op(SKIN_FILL, 0, 0, 20, 20);
    op.ramp = &WARM;
    op.ramp_cx = 10;
    op.ramp_cy = 10;
    op.ramp_rx = 3;
    op.ramp_ry = 3;
    paint(&b.c, &op);
    EXPECT_FLOAT_EQ(b.at(0, 0)[0], 0x8a);
    EXPECT_FLOAT_EQ(b.at(0, 0)[1], 0x50);
    EXPECT_FLOAT_EQ(b.at(10, 10)[1], ramp_at(&WARM, std::sqrt(2 * (0.5f / 3) * (0.5f / 3))).g);
}

TEST_F(Skin, StoreStraightensAndRounds) {
    struct {
        float px[4];
        uint8_t want[4];
    } cases[] = {
        {{100, 50, 20, 0}, {0, 0, 0, 0}},          // no alpha: nothing
        {{50, 25, 10, 0.5f}, {100, 50, 20, 128}},  // premultiplied halves
        {{1, 1, 1, 0.001f}, {255, 255, 255, 0}},   // rounds to no alpha, yet keeps its colour
        {{0.2f, 0.1f, 0, 0.0015f}, {133, 67, 0, 0}},
        {{0.5f, 0.25f, 0.125f, 0.0025f}, {200, 100, 50, 1}},
        {{300, 0, -5, 1}, {255, 0, 0, 255}},       // clamped
        {{10, 10, 10, -1}, {0, 0, 0, 0}},
        {{255, 255, 255, 2}, {128, 128, 128, 255}},
    };
    for (const auto& c : cases) {
        canvas_buf b(1, 1);
        memcpy(b.px.data(), c.px, sizeof c.px);
        devui_slice s{};
        s.x = 1;
        s.y = 1;
        s.width = 1;
        s.height = 1;
        std::vector<uint8_t> atlas(3 * 3 * 4, 0xAA);
        store(&b.c, &s, 3, atlas.data());
        const uint8_t* t = &atlas[(1 * 3 + 1) * 4];
        for (int k = 0; k < 4; k++) EXPECT_EQ(t[k], c.want[k]) << c.px[3] << " channel " << k;
        EXPECT_EQ(atlas[0], 0xAA);
    }
}

TEST_F(Skin, NoiseFieldAndStrips) {
    std::vector<float> a(160 * 160), again(160 * 160);
    noise(&s_heap, 0x9e3779b9u, 0.3f, 0.95f, a.data());
    noise(&s_heap, 0x9e3779b9u, 0.3f, 0.95f, again.data());
    EXPECT_TRUE(a == again);
    double mean = 0;
    float lo = 255, hi = 0;
    for (float v : a) {
        mean += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    mean /= a.size();
    EXPECT_NEAR(mean, 127.5, 3);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
    // A strip repeats the design's middle column; only the noise changes along it, with the
    // field's period of 160: a 160-column strip tiles seamlessly, a 32-column one does not.
    canvas_buf b(400, 3, 10, 320);
    b.c.noise_b = a.data();
    paint_op op = box_op(SKIN_FILL, 0, 0, 80, 3);
    op.colour = 0x808080;
    op.noise = a.data();
    op.noise_amount = 0.5f;
    paint(&b.c, &op);
    int differ32 = 0, differ1 = 0;
    for (int x = 10; x <= 170; x++) {
        EXPECT_EQ(b.at(x, 1)[0], b.at(x + 160, 1)[0]) << x;
        differ32 += b.at(x, 1)[0] != b.at(x + 32, 1)[0];
        differ1 += b.at(x, 1)[0] != b.at(x + 1, 1)[0];
    }
    EXPECT_GT(differ32, 100);
    EXPECT_GT(differ1, 100);
}

TEST_F(Skin, PieceNumbersAboveTheTablePaintTheGround) {
    const devui_slice& s = slice(0, 0);
    std::vector<float> f(160 * 160, 100.0f);
    auto paint_n = [&](uint32_t n) {
        canvas_buf b(s.width, s.height, s.left, 160);
        b.c.top = s.top;
        b.c.stretch_y = 160;
        b.c.x1 = 48;
        b.c.y1 = 48;
        b.c.noise_a = f.data();
        b.c.noise_b = f.data();
        paint_piece(&b.c, n);
        return b.px;
    };
    const std::vector<float> ground = paint_n(0);
    EXPECT_TRUE(paint_n(48) == ground);
    EXPECT_TRUE(paint_n(1000) == ground);
    EXPECT_FALSE(paint_n(1) == ground);
}

// ---- piece designs, read back from the atlas

TEST_F(Skin, FocusRimIsTwoPixelsThenThreeAtStep2) {
    const int want[3] = {2, 2, 3};
    for (uint32_t s = 0; s < 3; s++) {
        const devui_slice& c = slice(s, 15);
        const int32_t row = c.top;  // the middle row
        int gilt = 0;
        for (int32_t x = c.margin_before; x < c.left; x++)
            if (texel(s, 15, x, row)[0] > 40) gilt++;
        EXPECT_EQ(gilt, want[s]) << "step " << s;
        EXPECT_EQ(texel(s, 15, c.margin_before - 1, row)[0], 0) << "outline at step " << s;
    }
}

TEST_F(Skin, GrayButtonsShadowAndBevel) {
    // Step 0: box (4, 4)-(28, 30). Design row 32 is only reached by the drop shadow; rows 4 and
    // 29 hold the outer bevel at the top and bottom; row 5 the inner highlight.
    const int32_t cx = 16;
    struct {
        uint32_t n;
        bool shadow, top_lighter, highlight;
    } cases[] = {
        {8, true, true, true},   {9, true, true, true},    {10, false, false, false},
        {11, false, true, false}, {12, true, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(design_texel(0, c.n, cx, 32)[3] > 0, c.shadow) << c.n;
        const int top = brightness(design_texel(0, c.n, cx, 4)), bottom = brightness(design_texel(0, c.n, cx, 29));
        EXPECT_EQ(top > bottom, c.top_lighter) << c.n << ": " << top << " vs " << bottom;
        const int lift = design_texel(0, c.n, cx, 5)[1] - design_texel(0, c.n, cx, 6)[1];
        EXPECT_EQ(lift > 15, c.highlight) << c.n << ": " << lift;
    }
}

TEST_F(Skin, SwitchKnobSideAndLitCore) {
    // Step 0: knob centre x 12 when off, 32 when on, centre row 12; its slot is dark unless lit.
    struct {
        uint32_t n;
        bool knob_left, lit;
    } cases[] = {
        {25, true, false}, {26, true, false}, {27, true, false},
        {28, false, true}, {29, false, true}, {30, false, false},
    };
    for (const auto& c : cases) {
        const devui_slice& s = slice(0, c.n);
        int hot = 0;
        for (int y = 0; y < s.height; y++)
            for (int x = 0; x < s.width; x++) {
                const uint8_t* t = texel(0, c.n, x, y);
                hot += t[3] > 200 && t[0] > 240 && t[1] > 200;
            }
        EXPECT_EQ(hot > 0, c.lit) << c.n;
        if (!c.lit) {
            const int left = brightness(design_texel(0, c.n, 12, 12)), right = brightness(design_texel(0, c.n, 32, 12));
            EXPECT_EQ(left < 30, c.knob_left) << c.n;
            EXPECT_EQ(right < 30, !c.knob_left) << c.n;
        } else {
            EXPECT_GT(brightness(design_texel(0, c.n, 32, 12)), 600) << c.n;  // the lit slot
        }
    }
}

TEST_F(Skin, GlyphOutlinesAndGilding) {
    // Face 0, cell 95 (a solid 8 x 16 block) at step 0 in an 11 x 19 cell with margin 1: black
    // everywhere the block's spread reaches (0.95), the shadow down and right (0.95 x 0.9), the
    // corners reached only diagonally (0.95 x 0.75, and 0.95 x 0.9 x 0.75 in the shadow).
    const uint32_t n = 48 + 95;
    struct {
        int32_t x, y;
        uint8_t alpha;
    } outline[] = {
        {5, 10, 242}, {0, 10, 242}, {9, 10, 242}, {10, 10, 218}, {5, 18, 218}, {0, 0, 182},
        {10, 18, 164}, {1, 18, 164}, {10, 1, 164}, {0, 18, 0}, {10, 0, 0},
    };
    for (const auto& c : outline) {
        const uint8_t* t = texel(0, n, c.x, c.y);
        EXPECT_EQ(t[3], c.alpha) << c.x << "," << c.y;
        EXPECT_EQ(t[0] | t[1] | t[2], 0) << c.x << "," << c.y;
    }
    // Face 2, the same block at step 0 (margin 2): the top row of the block carries the highlight,
    // row 10 the warm ramp a third of the way down.
    const uint32_t g = 48 + 2 * 214 + 95;
    const uint8_t* top = texel(0, g, 6, 2);
    EXPECT_EQ(top[0], 255);
    EXPECT_EQ(top[1], 250);
    EXPECT_EQ(top[2], 225);
    EXPECT_EQ(top[3], 255);
    const uint8_t* mid = texel(0, g, 6, 10);
    EXPECT_EQ(mid[0], 253);
    EXPECT_EQ(mid[1], 220);
    EXPECT_EQ(mid[2], 109);
    EXPECT_EQ(mid[3], 255);
    // Outside the block only the black halo and outline remain.
    const uint8_t* out = texel(0, g, 1, 10);
    EXPECT_EQ(out[0] | out[1] | out[2], 0);
    EXPECT_EQ(out[3], 255);
}

// ---- drawing into the draw list

class SkinDraw : public ::testing::Test {
protected:
    void SetUp() override {
        devui_config cfg{&s_heap, 600, 4, &DEVUI_FONT_MARLINT, 1};
        ASSERT_EQ(devui_system_init(&cfg), 1);
        saved_ = log_sink;
        log_sink = keep_line;
        s_lines.clear();
        devui_frame_begin(devui_size{400, 300});
    }
    void TearDown() override {
        log_sink = saved_;
        devui_system_shutdown();
    }
    struct quad {
        devui_rect rect;
        uint32_t piece, tint;
    };
    std::vector<quad> quads() {
        uint32_t n = 0;
        const devui_vertex* v = devui_draw_vertices(&n);
        (void)v;
        std::vector<quad> out;
        const devui_vertex* vs = g_devui_draw.vertices;
        for (uint32_t i = 0; i + 6 <= g_devui_draw.vertex_count; i += 6) {
            EXPECT_EQ(vs[i].kind, DEVUI_KIND_PIECE);
            EXPECT_EQ(vs[i + 5].kind, DEVUI_KIND_PIECE);
            EXPECT_EQ(vs[i].texture, DEVUI_TEX_PIECE);
            EXPECT_LT(vs[i].radius, 0);
            out.push_back(quad{devui_rect{int32_t(vs[i].x), int32_t(vs[i].y), int32_t(vs[i + 2].x - vs[i].x),
                                          int32_t(vs[i + 2].y - vs[i].y)},
                               vs[i].flags, vs[i].colour});
        }
        return out;
    }
    devui_log_sink_fn saved_ = nullptr;
};

bool same(const devui_rect& a, const devui_rect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

TEST_F(SkinDraw, PieceQuadAndEmptyRects) {
    devui_draw_piece(devui_rect{5, 6, 70, 20}, 3, 0x80FFFFFF);
    devui_draw_piece(devui_rect{5, 6, 0, 20}, 3, 0xFFFFFFFF);
    devui_draw_piece(devui_rect{5, 6, 10, -1}, 3, 0xFFFFFFFF);
    const auto q = quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_TRUE(same(q[0].rect, devui_rect{5, 6, 70, 20}));
    EXPECT_EQ(q[0].piece, 3u);
    EXPECT_EQ(q[0].tint, 0x80FFFFFFu);
}

TEST_F(SkinDraw, PieceAtTheVertexBudget) {
    while (devui_vertex_room(6)) devui_draw_rounded_rect(devui_rect{0, 0, 2, 2}, 0, 0xFFFFFFFF);
    const uint32_t before = g_devui_draw.vertex_count;
    devui_draw_piece(devui_rect{0, 0, 10, 10}, 1, 0xFFFFFFFF);
    devui_draw_piece(devui_rect{0, 0, 10, 10}, 1, 0xFFFFFFFF);
    EXPECT_EQ(g_devui_draw.vertex_count, before);
    ASSERT_EQ(s_lines.size(), 1u);
    EXPECT_EQ(s_lines[0], "devui vertex budget exhausted at 600 vertices this frame");
}

TEST_F(SkinDraw, SmallFrameIsOneBar) {
    devui_draw_frame(devui_rect{10, 10, 63, 200});
    devui_draw_frame(devui_rect{10, 10, 200, 63});
    const auto q = quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].piece, 2u);
    EXPECT_TRUE(same(q[0].rect, devui_rect{10, 10, 63, 200}));
    EXPECT_EQ(q[0].tint, 0xFFFFFFFFu);
    EXPECT_EQ(q[1].piece, 2u);
}

TEST_F(SkinDraw, FrameTilesAndShading) {
    devui_draw_frame(devui_rect{0, 0, 64, 64});
    const auto q = quads();
    // The shading alphas were worked out from the frame-light ramp at each tile's angle.
    const quad want[] = {
        {{0, 0, 64, 64}, 0, 0xFFFFFFFF},
        {{16, 6, 16, 4}, 40, 155u << 24},  {{16, 54, 16, 4}, 42, 24u << 24},
        {{32, 6, 16, 4}, 40, 115u << 24},  {{32, 54, 16, 4}, 42, 89u << 24},
        {{6, 16, 4, 16}, 43, 32u << 24},   {{54, 16, 4, 16}, 41, 90u << 24},
        {{6, 32, 4, 16}, 43, 122u << 24},  {{54, 32, 4, 16}, 41, 153u << 24},
        {{6, 6, 10, 10}, 44, 110u << 24},  {{48, 6, 10, 10}, 45, 37u << 24},
        {{48, 48, 10, 10}, 46, 164u << 24}, {{6, 48, 10, 10}, 47, 59u << 24},
    };
    ASSERT_EQ(q.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < q.size(); i++) {
        EXPECT_TRUE(same(q[i].rect, want[i].rect)) << i << ": " << q[i].rect.x << "," << q[i].rect.y << " " << q[i].rect.w
                                                   << "x" << q[i].rect.h;
        EXPECT_EQ(q[i].piece, want[i].piece) << i;
        EXPECT_EQ(q[i].tint, want[i].tint) << i << std::hex << " " << q[i].tint;
    }
}

TEST_F(SkinDraw, FrameLastTileIsCut) {
    devui_draw_frame(devui_rect{0, 0, 70, 64});
    const auto q = quads();
    std::vector<int32_t> top;
    for (const auto& t : q)
        if (t.piece == 40) top.push_back(t.rect.w);
    EXPECT_EQ(top, (std::vector<int32_t>{16, 16, 6}));
    EXPECT_NEAR(frame_shade(devui_rect{0, 0, 100, 100}, 50, 0), 147.774f, 0.01f);
}

TEST_F(SkinDraw, FrameShadingIsEachFramesOwnWhateverCameBefore) {
    // The edge tints of a frame drawn right after another frame must be those it gets after a frame
    // of another size: whether the one before stood elsewhere, far out where floats lose the pixel
    // grid, or was cut short by the budget.
    auto tints_after = [&](devui_rect before, uint32_t room, devui_rect rect) {
        devui_frame_end();
        devui_frame_begin(devui_size{400, 300});
        devui_draw_frame(devui_rect{0, 0, 90, 90});  // another size first
        devui_frame_end();
        devui_frame_begin(devui_size{400, 300});
        while (devui_vertex_room(room * 6 + 6)) devui_draw_rounded_rect(devui_rect{0, 0, 2, 2}, 0, 0xFFFFFFFF);
        devui_draw_frame(before);
        devui_frame_end();
        devui_frame_begin(devui_size{400, 300});
        devui_draw_frame(rect);
        std::vector<uint32_t> out;
        for (const quad& q : quads()) out.push_back(q.tint);
        return out;
    };
    const devui_rect rects[] = {
        {0, 0, 200, 120},          {37, -500, 200, 120},     {-1048576, 1048576, 200, 120},
        {3000001, 5, 200, 120},    {2000000001, -7, 200, 120}, {-2000000001, 3, 200, 120},
    };
    const uint32_t full = 100;
    for (const devui_rect& rect : rects) {
        const std::vector<uint32_t> own = tints_after(devui_rect{0, 0, 80, 80}, full, rect);
        ASSERT_EQ(own.size(), 39u);
        for (const devui_rect& before : rects) {
            EXPECT_EQ(tints_after(before, full, rect), own) << rect.x << " after " << before.x;
            EXPECT_EQ(tints_after(before, 10, rect), own) << rect.x << " after a cut " << before.x;
        }
    }
}

TEST_F(SkinDraw, Rule) {
    devui_draw_rule(devui_point{10, 20}, 8);
    auto q = quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].piece, 39u);
    EXPECT_TRUE(same(q[0].rect, devui_rect{10, 20, 8, 8}));
    devui_frame_end();
    devui_frame_begin(devui_size{400, 300});
    devui_draw_rule(devui_point{10, 20}, 20);
    q = quads();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_TRUE(same(q[0].rect, devui_rect{18, 22, 8, 4}));
    EXPECT_EQ(q[0].piece, 38u);
    EXPECT_EQ(q[0].tint, 0x00FFFFFFu | 85u << 24);  // (1 - 12 / 20)^1.2 x 255
    EXPECT_TRUE(same(q[1].rect, devui_rect{26, 22, 4, 4}));
    EXPECT_EQ(q[1].tint, 0x00FFFFFFu);  // (16 + 4) / 20 reaches 1: alpha 0
    EXPECT_EQ(q[2].piece, 39u);
    EXPECT_EQ(q[2].tint, 0xFFFFFFFFu);
}

TEST_F(SkinDraw, ScaledPieceUsesTheStepsSlice) {
    // A face-2 glyph slice at step 2 keeps its 34 x 58 cell and reaches 2 px before and 8 after.
    devui_draw_piece(devui_rect{10, 10, 12, 24}, 48 + 2 * 214 + 33, 0xFFFFFFFF);
    devui_vertex out[6];
    devui_scale_shape(g_devui_draw.vertices, 2, out);
    EXPECT_EQ(out[0].cx, 18);  // physical left 20 - 2
    EXPECT_EQ(out[0].cy, 18);
    EXPECT_EQ(out[0].hw, 24 + 2 + 8);
    EXPECT_EQ(out[0].hh, 48 + 2 + 8);
    EXPECT_EQ(out[0].seg[2], 34);
    EXPECT_EQ(out[0].seg[3], 58);
}

}  // namespace
