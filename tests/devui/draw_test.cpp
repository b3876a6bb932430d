// The draw list: start and stop, frames, vertices and ranges, clipping, the overlay, every budget
// with its once-per-frame line, primitives and the probe; then style colours, colour formats and
// scale steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/scale.h"
#include "devui/skin.h"
#include "devui/style.h"

namespace {

// Log text gathered by capture_line while a DrawList test runs. SetUp empties it, but frames do
// not, so a test that runs two frames sees the lines of both.
std::vector<std::string> g_lines;

// Keeps only the text, copied into a string so the pointer need not outlive the call. The unnamed
// parameters are there so the function fits log_sink.
void capture_line(uint32_t, uint64_t, uint32_t, const char* text) {
    g_lines.push_back(text);
}

// Counts calls, not live blocks: a failed allocation or a free of null would count too. A balance
// of allocs and frees after shutdown is what shows that nothing leaked.
struct counting {
    int allocs = 0, frees = 0;
    uint64_t last_size = 0;
};
void* count_alloc(void* user, uint64_t size, uint64_t align) {
    auto* c = static_cast<counting*>(user);
    c->allocs++;
    c->last_size = size;
    // user is the counter here, so the heap function gets null in its place.
    return heap_alloc(nullptr, size, align);
}
void count_free(void* user, void* p) {
    static_cast<counting*>(user)->frees++;
    heap_free(nullptr, p);
}

// Compares whole lines, so a wrong number inside a budget message gives a count of 0 rather than a
// near match.
int count_lines(const std::string& text) {
    int n = 0;
    for (const auto& l : g_lines) n += l == text;
    return n;
}

const devui_vec2 kZero{0, 0};

class DrawList : public ::testing::Test {
protected:
    // Stops whatever runs first, so a test can call this again to swap SetUp's budgets for tighter
    // ones. The config starts zeroed, which means no font and no skin. A failed ASSERT here only
    // leaves start(), not the test that called it.
    void start(uint32_t vertices, uint32_t ranges) {
        devui_system_shutdown();
        devui_config cfg{};
        cfg.allocator = &alloc_;
        cfg.vertex_capacity = vertices;
        cfg.range_capacity = ranges;
        ASSERT_EQ(devui_system_init(&cfg), 1);
    }
    void SetUp() override {
        g_lines.clear();
        saved_ = log_sink;
        // The old sink is saved before it is replaced, and the capture is in place before start(),
        // so lines logged while starting are caught as well.
        log_sink = capture_line;
        // The 9 ranges are part of the sums in ClipPushKeepsRangesInReserve; changing the number
        // here changes which of its cases are accepted.
        start(4096, 9);
    }
    void TearDown() override {
        // The system stops while count_ and alloc_ still exist, because the frees made by the
        // shutdown go through them.
        devui_system_shutdown();
        log_sink = saved_;
    }
    // A plain quad; its texture and mask do not matter to the list.
    static devui_vertex* quad(int32_t x, int32_t y, int32_t w = 10, int32_t h = 10) {
        // Returns the first of six vertices, or null when nothing was added. Tests use that null
        // to tell a dropped quad from a drawn one.
        return devui_push_quad(devui_rect{x, y, w, h}, kZero, kZero, 0xFFFFFFFF, kZero, kZero, -1,
                               DEVUI_TEX_FONT);
    }
    // Copies the ranges out, so a test can hold them while a later frame refills the list.
    static std::vector<devui_range> ranges() {
        uint32_t n = 0;
        const devui_range* r = devui_draw_ranges(&n);
        return std::vector<devui_range>(r, r + n);
    }
    static std::vector<devui_range> overlay_ranges() {
        uint32_t n = 0;
        const devui_range* r = devui_overlay_ranges(&n);
        return std::vector<devui_range>(r, r + n);
    }

    counting count_;
    devui_allocator alloc_{count_alloc, count_free, &count_};
    devui_log_sink_fn saved_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start, stop, frames

TEST_F(DrawList, StartAllocatesFixedListsAndStopFreesThem) {
    // SetUp's system must stop first, so that c counts a complete start and stop of its own.
    devui_system_shutdown();
    counting c;
    devui_allocator a{count_alloc, count_free, &c};
    devui_config cfg{&a, 1000, 7, nullptr, 1};  // skin asked for, but no font: no skin
    // Read after the shutdown, so the rise by one belongs to the init alone.
    uint32_t before = devui_session();
    ASSERT_EQ(devui_system_init(&cfg), 1);
    EXPECT_EQ(devui_session(), before + 1);
    EXPECT_EQ(c.allocs, 2);
    // The range list is allocated second, at 24 bytes a range: 7 ranges make 168 bytes.
    EXPECT_EQ(c.last_size, 7u * 24);
    EXPECT_EQ(devui_skinned(), 0);
    EXPECT_EQ(g_devui_draw.vertex_capacity, 1000u);
    // The first request is allocation 3. Asking for 50 reuses that block, and asking for 200 makes
    // allocation 4 and frees the smaller block, which gives 4 allocations and 1 free before the
    // shutdown.
    void* p = devui_plot_buffer(100);
    EXPECT_EQ(devui_plot_buffer(50), p);  // big enough: kept
    devui_plot_buffer(200);
    EXPECT_EQ(c.allocs, 4);
    EXPECT_EQ(c.frees, 1);
    devui_system_shutdown();
    EXPECT_EQ(c.allocs, c.frees);
    EXPECT_EQ(g_devui_draw.initialised, 0);
    // A null config is refused and leaves the system stopped, so TearDown then shuts down one that
    // is not running.
    EXPECT_EQ(devui_system_init(nullptr), 0);
}

TEST_F(DrawList, FrameResetsTheLists) {
    uint32_t serial = devui_frame_serial();
    devui_frame_begin(devui_size{640, 480});
    EXPECT_EQ(devui_frame_serial(), serial + 1);
    EXPECT_EQ(devui_frame_is_open(), 1);
    devui_size s = devui_window_size();
    EXPECT_EQ(s.w, 640);
    devui_rect clip;
    devui_clip_current(&clip);
    EXPECT_EQ(clip.w, 640);
    EXPECT_EQ(clip.h, 480);
    quad(0, 0);
    devui_frame_end();
    EXPECT_EQ(devui_frame_is_open(), 0);
    // The lists stay readable after the frame ends; it is the next frame's begin that empties
    // them.
    ASSERT_EQ(ranges().size(), 1u);
    EXPECT_EQ(ranges()[0].clip.w, 640);

    // A negative window width becomes a clip of width 0 rather than a negative one.
    devui_frame_begin(devui_size{-5, 100});
    EXPECT_EQ(ranges().size(), 0u);
    // Starts at 99 so that the 0 checked below must have been written by the call.
    uint32_t n = 99;
    devui_draw_vertices(&n);
    EXPECT_EQ(n, 0u);
    devui_clip_current(&clip);
    EXPECT_EQ(clip.w, 0);
    devui_frame_end();
}

TEST_F(DrawList, QuadVerticesFollowTheCornerOrder) {
    devui_frame_begin(devui_size{100, 100});
    // The last two vectors are the mask's centre and half size, which the caller works out: 10 +
    // 30 / 2 = 25 and 20 + 40 / 2 = 40, with halves 15 and 20.
    devui_vertex* v = devui_push_quad(devui_rect{10, 20, 30, 40}, devui_vec2{0.25f, 0.5f},
                                      devui_vec2{0.75f, 1.0f}, 0x11223344, devui_vec2{25, 40},
                                      devui_vec2{15, 20}, 3, DEVUI_TEX_ICONS);
    ASSERT_NE(v, nullptr);
    // Two triangles that share the diagonal: top left, top right, bottom right, then top left,
    // bottom right, bottom left. The polyline and scale tests below index corners by this order,
    // with 0 the near corner and 2 the far one.
    const float want[6][4] = {{10, 20, 0.25f, 0.5f}, {40, 20, 0.75f, 0.5f}, {40, 60, 0.75f, 1.0f},
                              {10, 20, 0.25f, 0.5f}, {40, 60, 0.75f, 1.0f}, {10, 60, 0.25f, 1.0f}};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(v[i].x, want[i][0]) << i;
        EXPECT_EQ(v[i].y, want[i][1]) << i;
        EXPECT_EQ(v[i].u, want[i][2]) << i;
        EXPECT_EQ(v[i].v, want[i][3]) << i;
        EXPECT_EQ(v[i].colour, 0x11223344u);
        EXPECT_EQ(v[i].cx, 25);
        EXPECT_EQ(v[i].hh, 20);
        EXPECT_EQ(v[i].radius, 3);
        EXPECT_EQ(v[i].texture, DEVUI_TEX_ICONS);
        EXPECT_EQ(v[i].kind, DEVUI_KIND_QUAD);
        EXPECT_EQ(v[i].flags, 0u);
        EXPECT_EQ(v[i].seg[2], 0);
    }
    EXPECT_EQ(quad(0, 0, 0, 5), nullptr);  // empty: nothing, and no budget line
    EXPECT_EQ(quad(0, 0, 5, -1), nullptr);
    uint32_t n = 0;
    devui_draw_vertices(&n);
    // Still the first quad's six, so the two empty quads used up no vertices.
    EXPECT_EQ(n, 6u);
    EXPECT_TRUE(g_lines.empty());
    devui_frame_end();
}

TEST_F(DrawList, TextIsOneCellPerCharacter) {
    // Stray continuation bytes join the character before, except after a line feed; a bad or cut
    // sequence is the missing cell.
    const struct {
        // The last text is written as two literals because a hex escape takes in every hex digit
        // that follows, and b is one.
        const char* text;
        // A printable ASCII character uses its code minus 32, so A (65) is cell 33 and a space is
        // cell 0. Cell 207 is the missing cell, and a line feed draws cell 95 instead of starting
        // a new line.
        std::vector<uint32_t> cells;
    } cases[] = {
        {"Az~", {33, 90, 94}},  {"A\x80", {33}},          {"\n\x80", {95, 207}}, {"\x7f!", {95, 1}},
        {"\xC3\xA9x", {143, 88}}, {"a\xC3", {65, 207}}, {" \x80\x80" "b", {0, 66}},
    };
    for (const auto& c : cases) {
        devui_frame_begin(devui_size{200, 100});
        devui_face_draw(DEVUI_FACE_FIXED, devui_point{4, 6}, string_view{c.text, std::strlen(c.text)}, 0xFF00FF00);
        uint32_t n = 0;
        const devui_vertex* v = devui_draw_vertices(&n);
        // Every cell takes six vertices, a blank one such as the space included, so the vertex
        // count alone gives the number of cells.
        ASSERT_EQ(n, c.cells.size() * 6) << c.text;
        float x = 4;
        for (size_t i = 0; i < c.cells.size(); i++) {
            devui_vec2 uv0, uv1;
            devui_font_face_uv(DEVUI_FACE_FIXED, c.cells[i], &uv0, &uv1);
            EXPECT_EQ(v[i * 6].u, uv0.x) << c.text << " " << i;
            EXPECT_EQ(v[i * 6].v, uv0.y) << c.text << " " << i;
            EXPECT_EQ(v[i * 6].x, x) << c.text << " " << i;
            // The pen moves by each cell's own advance, so one wrong cell or a skipped advance
            // shows up in the x of those after it.
            x += float(devui_font_advance(DEVUI_FACE_FIXED, c.cells[i]));
        }
        devui_frame_end();
    }
}

TEST_F(DrawList, RangesCarryTheirClip) {
    devui_frame_begin(devui_size{200, 100});
    quad(0, 0);
    // Changing the clip closes the run of vertices drawn so far under the old clip. This is why
    // the first quad gets a range of its own, and why the two quads that follow share one of 12
    // vertices.
    devui_clip_begin(devui_rect{10, 10, 50, 500});
    quad(20, 20);
    quad(30, 30);
    devui_clip_begin(devui_rect{-100, 40, 400, 5});
    devui_clip_end();  // nothing drawn inside: no range
    devui_clip_end();
    quad(1, 1);
    devui_frame_end();
    auto r = ranges();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].first, 0u);
    EXPECT_EQ(r[0].count, 6u);
    EXPECT_EQ(r[0].clip.w, 200);
    EXPECT_EQ(r[1].first, 6u);
    EXPECT_EQ(r[1].count, 12u);
    EXPECT_EQ(r[1].clip.x, 10);
    EXPECT_EQ(r[1].clip.w, 50);
    EXPECT_EQ(r[1].clip.h, 90);  // cut by the window
    // The last run starts after 6 + 12 vertices. No clip change follows it, so the end of the
    // frame is what closes it.
    EXPECT_EQ(r[2].first, 18u);
    EXPECT_EQ(r[2].clip.w, 200);
}

// ---------------------------------------------------------------------------------------------
// Clip budget

TEST_F(DrawList, FifthClipLevelIsVirtualAndLoggedOncePerFrame) {
    // With 64 ranges the range reserve is never the limit here, so the refusals come from the
    // depth of 4 alone.
    start(4096, 64);
    for (int frame = 0; frame < 2; frame++) {
        devui_frame_begin(devui_size{100, 100});
        // Level i is inset by i on every side, so the x of the current clip tells which level is
        // on top.
        for (int i = 0; i < 4; i++) devui_clip_begin(devui_rect{i, i, 100 - 2 * i, 100 - 2 * i});
        EXPECT_EQ(g_devui_draw.clip_depth, 4u);
        devui_rect deep;
        devui_clip_current(&deep);
        // Neither push is accepted, yet both must be matched by a devui_clip_end. The list has to
        // remember them, or their ends would pop real levels.
        devui_clip_begin(devui_rect{50, 50, 1, 1});
        devui_clip_begin(devui_rect{60, 60, 1, 1});
        devui_rect now;
        devui_clip_current(&now);
        EXPECT_EQ(now.x, deep.x);  // the refused pushes change nothing
        EXPECT_EQ(now.w, deep.w);
        devui_clip_end();
        devui_clip_end();
        devui_clip_current(&now);
        EXPECT_EQ(now.w, deep.w);  // and their pops change nothing
        for (int i = 3; i >= 0; i--) {
            devui_clip_end();
            devui_clip_current(&now);
            // After level i is popped, level i - 1 is on top with x = i - 1. Popping level 0
            // brings back the window, whose x is 0.
            EXPECT_EQ(now.x, i == 0 ? 0 : i - 1);
        }
        devui_clip_end();  // one too many: nothing
        devui_clip_current(&now);
        EXPECT_EQ(now.w, 100);
        devui_frame_end();
        // Two pushes are refused in each frame but only one line is logged. g_lines spans both
        // frames, hence the total of frame + 1.
        EXPECT_EQ(count_lines("devui clip budget exhausted at 4 deep and 64 runs this frame"),
                  frame + 1);
    }
    EXPECT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_devui_draw.budget_failures, 0u);  // only the lists count failures
}

TEST_F(DrawList, ClipPushKeepsRangesInReserve) {
    struct Case {
        // Traced for 3 deep and 4 used: with a pending quad the sum is 3 + 4 + 1 + 2 = 10, which
        // is refused; without it the sum is 9, which just fits. The sum holds back one range for
        // each level still open, so ending them later cannot run out.
        uint32_t depth, used;
        bool pending;
        bool accepted;
    };
    // With 9 ranges a push needs depth + used + pending + 2 <= 9.
    const Case cases[] = {
        {3, 4, true, false}, {3, 4, false, true}, {3, 3, true, true}, {0, 7, false, true},
        {0, 7, true, false}, {2, 5, false, true},
    };
    for (const auto& c : cases) {
        // The line is logged once per frame and each case has its own frame, so clearing here
        // makes the size below mean this case only.
        g_lines.clear();
        devui_frame_begin(devui_size{100, 100});
        for (uint32_t i = 0; i < c.used; i++) {
            quad(0, 0);
            // Closes each quad into a range at once. Neighbours with the same clip are not merged
            // here, so this makes exactly c.used ranges.
            devui_commit_range(devui_rect{0, 0, 100, 100});
        }
        // Each push commits nothing here: no vertices are pending.
        for (uint32_t i = 0; i < c.depth; i++) devui_clip_begin(devui_rect{0, 0, 100, 100});
        ASSERT_EQ(g_devui_draw.range_count, c.used);
        // The case before may have left levels open. This check also shows that a new frame starts
        // again at depth 0.
        ASSERT_EQ(g_devui_draw.clip_depth, c.depth);
        // The pending quad must come after the pushes above, since a push would close it into a
        // range and change the used count.
        if (c.pending) quad(0, 0);
        devui_clip_begin(devui_rect{0, 0, 5, 5});
        EXPECT_EQ(g_devui_draw.clip_depth, c.depth + (c.accepted ? 1 : 0))
            << c.depth << " deep, " << c.used << " used";
        EXPECT_EQ(g_lines.size(), c.accepted ? 0u : 1u);
        devui_frame_end();
    }
}

// ---------------------------------------------------------------------------------------------
// Vertex budgets

TEST_F(DrawList, MainBudgetDropsAndLogsOncePerFrame) {
    // Six vertices a quad, so 30 vertices hold five quads with none left over.
    start(30, 9);  // five quads
    for (int frame = 0; frame < 2; frame++) {
        devui_frame_begin(devui_size{100, 100});
        for (int i = 0; i < 5; i++) EXPECT_NE(quad(i, 0), nullptr);
        EXPECT_EQ(devui_vertex_room(1), 0);
        EXPECT_EQ(quad(9, 9), nullptr);
        EXPECT_EQ(quad(9, 9), nullptr);
        // A rounded rectangle and a line draw on the same budget as plain quads. Everything
        // refused in this frame adds up to one line and one failure.
        devui_draw_rounded_rect(devui_rect{0, 0, 5, 5}, 1, 0xFFFFFFFF);
        devui_vec2 line[2] = {{0, 0}, {10, 10}};
        devui_draw_polyline(line, 2, 1, 0xFFFFFFFF);
        devui_frame_end();
        uint32_t n = 0;
        devui_draw_vertices(&n);
        EXPECT_EQ(n, 30u);
        EXPECT_EQ(count_lines("devui vertex budget exhausted at 30 vertices this frame"), frame + 1);
        // The failure count runs on from frame to frame; only the limit of one line starts afresh.
        EXPECT_EQ(g_devui_draw.budget_failures, uint32_t(frame + 1));
    }
    EXPECT_EQ(g_lines.size(), 2u);
}

TEST_F(DrawList, OverlayHasItsOwnBudgetAndThreeRanges) {
    devui_frame_begin(devui_size{100, 100});
    quad(0, 0);
    // From here until devui_overlay_end, quads go to the overlay's list. Its 8,192 vertices do not
    // depend on the 4,096 passed to start().
    devui_overlay_begin();
    EXPECT_EQ(devui_overlay_is_open(), 1);
    int drawn = 0;
    for (int i = 0; i < 1366; i++) drawn += quad(1, 1) != nullptr;
    EXPECT_EQ(drawn, 1365);  // the 1,366th would need 8,196 vertices
    quad(1, 1);
    devui_overlay_end();
    quad(2, 2);  // the main list still has room and shares its range across the overlay
    devui_frame_end();
    EXPECT_EQ(count_lines("devui overlay vertex budget exhausted at 8192 vertices this frame"), 1);
    EXPECT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_devui_draw.budget_failures, 1u);
    auto main = ranges();
    ASSERT_EQ(main.size(), 1u);
    // The overlay's vertices are kept apart, so the two main quads lie next to each other under
    // the same clip and form one run of 12.
    EXPECT_EQ(main[0].count, 12u);
    uint32_t n = 0;
    devui_overlay_vertices(&n);
    EXPECT_EQ(n, 1365u * 6);

    // Only three overlay ranges exist; vertices that get none are never drawn.
    devui_frame_begin(devui_size{100, 100});
    devui_overlay_begin();
    for (int i = 0; i < 5; i++) {
        // Asked before the quad is drawn: the first three rounds each use one range, so rounds 3
        // and 4 find none.
        EXPECT_EQ(devui_overlay_range_room(), i < 3 ? 1 : 0);
        quad(i, i);
        // Closes the quad just drawn into a range and sets the clip for the next one. The widths
        // 50, 49 and so on differ, so each range can be told from the others.
        devui_overlay_clip(devui_rect{0, 0, 50 - i, 50});
    }
    devui_overlay_end();
    devui_frame_end();
    auto over = overlay_ranges();
    ASSERT_EQ(over.size(), 3u);
    EXPECT_EQ(over[0].clip.w, 100);  // the overlay starts on the whole window
    EXPECT_EQ(over[1].clip.w, 50);
    EXPECT_EQ(over[2].first, 12u);
    EXPECT_EQ(over[2].count, 6u);
}

TEST_F(DrawList, OverlayRestoresTheClip) {
    devui_frame_begin(devui_size{100, 100});
    devui_clip_begin(devui_rect{10, 10, 20, 20});
    // The overlay puts the clip of the main list aside and starts on the whole window, so a popup
    // opened inside a clipped panel is not cut by it.
    devui_overlay_begin();
    devui_rect c;
    devui_clip_current(&c);
    EXPECT_EQ(c.w, 100);
    // Replaces the overlay's clip and pushes no level, so there is nothing to pop before the
    // overlay ends.
    devui_overlay_clip(devui_rect{5, 5, 10, 10});
    devui_clip_current(&c);
    EXPECT_EQ(c.x, 5);
    devui_overlay_end();
    devui_clip_current(&c);
    EXPECT_EQ(c.x, 10);
    EXPECT_EQ(c.w, 20);
    devui_overlay_begin();  // left open: the frame's end closes it
    quad(0, 0);
    devui_frame_end();
    // The first overlay drew nothing, so its clip changes left no range; the only one comes from
    // the quad above.
    EXPECT_EQ(overlay_ranges().size(), 1u);
    EXPECT_EQ(devui_overlay_is_open(), 0);
}

// ---------------------------------------------------------------------------------------------
// Primitives

TEST_F(DrawList, RoundedRectRadius) {
    struct Case {
        devui_rect r;
        // The radius is held between 0 and half the shorter side: 5 on a 10 by 4 box becomes 2,
        // and 100 on a 9 by 20 box becomes 4.5. NaN gives 0, which a plain min and max may not
        // ensure, since every comparison with NaN is false.
        float radius, want;
    };
    const Case cases[] = {
        {{0, 0, 10, 4}, 5, 2},
        {{0, 0, 10, 10}, -3, 0},
        {{0, 0, 10, 10}, std::numeric_limits<float>::quiet_NaN(), 0},
        {{0, 0, 9, 20}, 3, 3},
        {{0, 0, 9, 20}, 100, 4.5f},
    };
    devui_frame_begin(devui_size{100, 100});
    devui_vec2 white = devui_font_white_uv();
    for (const auto& c : cases) {
        devui_draw_rounded_rect(c.r, c.radius, 0xFF00FF00);
        uint32_t n = 0;
        const devui_vertex* v = devui_draw_vertices(&n);
        ASSERT_GE(n, 6u);
        // The cases share one frame and the list grows, so the quad of this case is the last six
        // vertices.
        const devui_vertex* last = v + n - 6;
        EXPECT_EQ(last[0].radius, c.want);
        EXPECT_EQ(last[0].cx, float(c.r.w) / 2);
        EXPECT_EQ(last[0].hh, float(c.r.h) / 2);
        // Both uv corners sit on the font's white point, so a solid shape can use the font texture
        // and needs none of its own.
        EXPECT_EQ(last[0].u, white.x);
        EXPECT_EQ(last[2].v, white.y);
        EXPECT_EQ(last[0].texture, DEVUI_TEX_FONT);
    }
    uint32_t n = 0;
    devui_draw_vertices(&n);
    // An empty rectangle adds no vertices; the counts before and after are compared.
    devui_draw_rounded_rect(devui_rect{0, 0, 0, 10}, 2, 0xFFFFFFFF);
    uint32_t after = 0;
    devui_draw_vertices(&after);
    EXPECT_EQ(after, n);
    devui_frame_end();
}

TEST_F(DrawList, PolylineSegmentsAndJoins) {
    devui_frame_begin(devui_size{100, 100});
    // Repeated points make segments of no length. They are left out, but when nothing else remains
    // one dot is still drawn.
    const devui_vec2 same[3] = {{5, 5}, {5, 5}, {5, 5}};
    devui_draw_polyline(same, 3, 2, 0xFFFFFFFF);
    uint32_t n = 0;
    const devui_vertex* v = devui_draw_vertices(&n);
    ASSERT_EQ(n, 6u);  // one dot
    EXPECT_EQ(v[0].kind, DEVUI_KIND_SEGMENT);
    EXPECT_EQ(v[0].flags, 0u);
    // The dot holds its own point in prev and next although no flag marks a neighbour, so the
    // flags, not the values, say whether there is a join.
    EXPECT_EQ(v[0].prev[0], 5);
    EXPECT_EQ(v[0].next[3], 5);
    // The radius is half the line width. The quad reaches one unit further, so here 5 - 2 = 3 and
    // 5 + 2 = 7.
    EXPECT_EQ(v[0].radius, 1);
    // No length: the quad lies along x, grown by half the width + 1.
    EXPECT_EQ(v[0].x, 3);
    EXPECT_EQ(v[0].y, 3);
    EXPECT_EQ(v[2].x, 7);
    EXPECT_EQ(v[2].y, 7);

    // The doubled first point is skipped, which leaves two segments: (10, 10) to (50, 10), then
    // (50, 10) to (50, 40). With the dot's 6 vertices that makes 18.
    const devui_vec2 corner[4] = {{10, 10}, {10, 10}, {50, 10}, {50, 40}};
    devui_draw_polyline(corner, 4, 4, 0xFF0000FF);
    v = devui_draw_vertices(&n);
    ASSERT_EQ(n, 18u);
    const devui_vertex* a = v + 6;
    const devui_vertex* b = v + 12;
    EXPECT_EQ(a[0].flags, uint32_t(DEVUI_SEG_NEXT));
    EXPECT_EQ(b[0].flags, uint32_t(DEVUI_SEG_PREV));
    // Each segment carries its neighbour's end points for the join: the first knows the second
    // ends at (50, 40), and the second knows the first began at x = 10.
    EXPECT_EQ(a[0].next[2], 50);
    EXPECT_EQ(a[0].next[3], 40);
    EXPECT_EQ(b[0].prev[0], 10);
    EXPECT_EQ(b[0].next[2], 0);
    EXPECT_EQ(a[0].seg[0], 10);
    EXPECT_EQ(a[0].seg[2], 50);
    // A horizontal segment of width 4: d = 3 along, 3 across.
    EXPECT_EQ(a[0].x, 7);
    EXPECT_EQ(a[0].y, 7);
    EXPECT_EQ(a[1].x, 53);
    EXPECT_EQ(a[2].y, 13);
    EXPECT_EQ(a[5].x, 7);
    EXPECT_EQ(a[5].y, 13);
    devui_frame_end();
}

TEST_F(DrawList, PolylineClipsToTheWindowAndBreaksTheChain) {
    devui_frame_begin(devui_size{100, 100});
    // The middle segment lies wholly outside (beyond y = -2 for width 2).
    const devui_vec2 pts[4] = {{10, 10}, {10, -50}, {90, -50}, {90, 10}};
    // The window is grown by half the width + 1 = 2 before clipping. The first segment is cut at y
    // = -2 at its end and the third at its start, and with the middle one gone neither has a
    // neighbour to join.
    devui_draw_polyline(pts, 4, 2, 0xFFFFFFFF);
    uint32_t n = 0;
    const devui_vertex* v = devui_draw_vertices(&n);
    ASSERT_EQ(n, 12u);
    EXPECT_EQ(v[0].flags, 0u);
    EXPECT_EQ(v[6].flags, 0u);
    EXPECT_FLOAT_EQ(v[0].seg[3], -2);  // cut at the grown window edge
    EXPECT_FLOAT_EQ(v[6].seg[1], -2);
    devui_frame_end();
}

TEST_F(DrawList, PolylineRefusals) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<devui_vec2> pts;
        float width;
    };
    // All cases share one frame, so a vertex from any of them fails the checks of those that
    // follow as well. One point alone draws nothing, unlike the repeated points of the joins test,
    // which give a dot.
    const Case cases[] = {
        {"one point", {{1, 1}}, 1},
        {"zero width", {{1, 1}, {5, 5}}, 0},
        {"too wide", {{1, 1}, {5, 5}}, 65537},
        {"NaN width", {{1, 1}, {5, 5}}, nan},
        {"far point", {{1, 1}, {2199023255552.0f, 5}}, 1},
        {"NaN point", {{1, 1}, {nan, 5}}, 1},
        {"infinite point", {{1, 1}, {5, std::numeric_limits<float>::infinity()}}, 1},
        {"outside", {{-500, -500}, {-400, -300}}, 1},
    };
    devui_frame_begin(devui_size{100, 100});
    for (const auto& c : cases) {
        devui_draw_polyline(c.pts.data(), uint32_t(c.pts.size()), c.width, 0xFFFFFFFF);
        uint32_t n = 0;
        devui_draw_vertices(&n);
        EXPECT_EQ(n, 0u) << c.name;
    }
    // 65536 is the widest line accepted; 65537 in the table above is refused.
    devui_draw_line(devui_vec2{0, 0}, devui_vec2{10, 0}, 65536, 0xFFFFFFFF);
    uint32_t n = 0;
    devui_draw_vertices(&n);
    EXPECT_EQ(n, 6u);
    devui_frame_end();
    // These refusals are about the input, not about room, so no budget line is logged.
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(DrawList, PolylineNeedsRoomForAllItsSegments) {
    start(18, 9);
    devui_frame_begin(devui_size{100, 100});
    quad(0, 0);
    const devui_vec2 pts[4] = {{1, 1}, {20, 1}, {20, 20}, {40, 40}};
    // 6 + 18 = 24 is over 18, so the whole line is dropped, not just the segments that do not fit.
    devui_draw_polyline(pts, 4, 1, 0xFFFFFFFF);  // three segments: 18 more vertices
    uint32_t n = 0;
    devui_draw_vertices(&n);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(count_lines("devui vertex budget exhausted at 18 vertices this frame"), 1);
    // Two segments need 12 vertices, which fit exactly. A refusal does not close the list for the
    // rest of the frame.
    devui_draw_polyline(pts, 3, 1, 0xFFFFFFFF);
    devui_draw_vertices(&n);
    EXPECT_EQ(n, 18u);
    devui_frame_end();
}

TEST_F(DrawList, IconsAndTheFrameImage) {
    devui_frame_begin(devui_size{100, 100});
    // Draws nothing: the count of 6 further down belongs to the later icon alone.
    devui_draw_icon(devui_point{0, 0}, 1, 0xFFFFFFFF);
    EXPECT_EQ(devui_icon_usable(1), 0);  // no atlas yet
    // Four columns by two rows give icons 1 to 8; 0 and 9 fall outside.
    devui_set_icon_atlas(42, 4, 2);
    struct {
        uint32_t index;
        uint8_t usable;
    } cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 0}};
    for (auto& c : cases) EXPECT_EQ(devui_icon_usable(c.index), c.usable) << c.index;
    // Icons count from 1, so 6 is cell 5: column 5 % 4 = 1, row 5 / 4 = 1. That gives u from 0.25
    // to 0.5 and v from 0.5 to 1, on a square of 16 units.
    devui_draw_icon(devui_point{3, 4}, 6, 0xFF123456);  // column 1, row 1
    uint32_t n = 0;
    const devui_vertex* v = devui_draw_vertices(&n);
    ASSERT_EQ(n, 6u);
    EXPECT_EQ(v[0].x, 3);
    EXPECT_EQ(v[2].x, 19);
    EXPECT_EQ(v[2].y, 20);
    EXPECT_EQ(v[0].u, 0.25f);
    EXPECT_EQ(v[0].v, 0.5f);
    EXPECT_EQ(v[2].u, 0.5f);
    EXPECT_EQ(v[2].v, 1.0f);
    EXPECT_EQ(v[0].radius, -1);
    EXPECT_EQ(v[0].texture, DEVUI_TEX_ICONS);

    const devui_vec2 uv1{1, 1};
    // The call returns the handle it refuses, and 0 otherwise. The first handle drawn, 5, holds
    // the frame: 5 may be drawn again but 6 comes back. An empty rectangle is handed back too,
    // even with handle 5.
    EXPECT_EQ(devui_draw_image(devui_rect{0, 0, 10, 10}, 0, kZero, uv1), 0u);
    EXPECT_EQ(devui_draw_image(devui_rect{0, 0, 10, 10}, 5, kZero, uv1), 0u);
    EXPECT_EQ(devui_draw_image(devui_rect{20, 0, 10, 10}, 5, kZero, uv1), 0u);
    EXPECT_EQ(devui_draw_image(devui_rect{0, 0, 10, 10}, 6, kZero, uv1), 6u);
    EXPECT_EQ(devui_draw_image(devui_rect{0, 0, 0, 10}, 5, kZero, uv1), 5u);
    v = devui_draw_vertices(&n);
    // The icon and two images; handle 0 and both refused calls added nothing.
    ASSERT_EQ(n, 18u);
    EXPECT_EQ(v[6].texture, DEVUI_TEX_IMAGE);
    EXPECT_EQ(v[6].colour, 0xFFFFFFFFu);
    devui_frame_end();

    devui_frame_begin(devui_size{100, 100});  // one image per frame, a new one each frame
    EXPECT_EQ(devui_draw_image(devui_rect{0, 0, 10, 10}, 6, kZero, uv1), 0u);
    devui_frame_end();
}

// An image the vertex budget drops is not a refused handle: the caller has nothing to take back,
// and the frame's one image stays that handle.
TEST_F(DrawList, ImageDroppedByTheBudgetIsNotRefused) {
    start(12, 9);  // two quads
    const devui_vec2 uv1{1, 1};
    devui_frame_begin(devui_size{100, 100});
    EXPECT_NE(quad(0, 0), nullptr);
    EXPECT_NE(quad(0, 0), nullptr);
    EXPECT_EQ(devui_draw_image(devui_rect{0, 0, 10, 10}, 7, kZero, uv1), 0u);
    EXPECT_EQ(devui_draw_image(devui_rect{0, 0, 10, 10}, 7, kZero, uv1), 0u);
    // Handle 7 took the frame's one place although its quad was dropped, so 8 is refused.
    EXPECT_EQ(devui_draw_image(devui_rect{0, 0, 10, 10}, 8, kZero, uv1), 8u);
    devui_frame_end();
    uint32_t n = 0;
    devui_draw_vertices(&n);
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(count_lines("devui vertex budget exhausted at 12 vertices this frame"), 1);
}

TEST_F(DrawList, ProbeRecordsTextUnderThePoint) {
    devui_set_probe(devui_point{15, 15});
    devui_frame_begin(devui_size{100, 100});
    // The probe point is (15, 15). This box ends at 10 and misses it, while the next covers 10 to
    // 20 and holds it. The third box holds it as well, but its clip ends at 12.
    devui_probe_record(devui_rect{0, 0, 10, 10}, 1, 0, sv_cstr("missed"), 0);
    devui_probe_record(devui_rect{10, 10, 10, 10}, 1, 2, sv_cstr("main"), 0);
    devui_clip_begin(devui_rect{0, 0, 12, 12});
    devui_probe_record(devui_rect{10, 10, 10, 10}, 1, 0, sv_cstr("clipped"), 0);
    devui_clip_end();
    devui_frame_end();
    // The word struct is needed because a function of the same name hides the type.
    struct devui_draw_query q{};
    devui_draw_query(&q);
    EXPECT_EQ(q.probe_on, 1);
    EXPECT_EQ(q.probe_x, 15);
    EXPECT_EQ(std::string(q.probe.text, size_t(q.probe.copied_len)), "main");
    EXPECT_EQ(q.probe.flags, 2);

    // The overlay's record wins; long texts are cut at a character start within 256 bytes.
    std::string text(255, 'a');
    text += "\xC3\xA9tail";
    devui_frame_begin(devui_size{100, 100});
    devui_overlay_begin();
    devui_probe_record(devui_rect{0, 0, 50, 50}, 5, 0, string_view{text.data(), text.size()}, 2);
    devui_overlay_end();
    // Recorded after the overlay's text and also under the point, so this would win if the last
    // record simply replaced the one before.
    devui_probe_record(devui_rect{0, 0, 50, 50}, 1, 0, sv_cstr("under"), 0);
    devui_frame_end();
    devui_draw_query(&q);
    EXPECT_EQ(q.probe.kind, 5);
    EXPECT_EQ(q.probe.state, 2);
    EXPECT_EQ(q.probe.full_len, int32_t(text.size()));
    EXPECT_EQ(q.probe.copied_len, 255);
    EXPECT_EQ(q.overlay_vertex_count, 0u);

    devui_frame_begin(devui_size{100, 100});
    devui_frame_end();
    devui_draw_query(&q);
    // Kind 0 means nothing was recorded: the last frame's record does not carry over, although the
    // probe point stays set.
    EXPECT_EQ(q.probe.kind, 0);
}

// ---------------------------------------------------------------------------------------------
// Style colours

class Style : public ::testing::Test {
protected:
    void SetUp() override { devui_style_reset(); }
    void TearDown() override { devui_style_reset(); }
};

TEST_F(Style, DefaultsOverridesAndSlotNumbers) {
    EXPECT_EQ(devui_style_color(0), 0xff161616u);
    EXPECT_EQ(devui_style_color(14), 0x80000000u);
    EXPECT_EQ(devui_style_color(27), 0xff00d1ffu);
    // Slots run from 0 to 27. A higher number reads as a fallback colour, the same as the default
    // of slot 8.
    EXPECT_EQ(devui_style_color(28), 0xffdcd8d8u);
    EXPECT_EQ(devui_style_color(255), 0xffdcd8d8u);
    // Only the low byte of a slot number counts, for reading and for setting: 256 + 8 is slot 8.
    // The number 40 has no such alias, so setting it does nothing.
    EXPECT_EQ(devui_style_color(256 + 8), devui_style_color(8));
    EXPECT_EQ(devui_style_color(256 + 6), 0xffb86c4au);
    devui_style_set(3, 0x12345678);
    devui_style_set(40, 0x1);  // ignored
    devui_style_set(256 + 4, 0xAA);
    EXPECT_EQ(devui_style_color(3), 0x12345678u);
    EXPECT_EQ(devui_style_color(4), 0xAAu);
    EXPECT_EQ(devui_style_color(40), 0xffdcd8d8u);
    devui_style_reset();
    EXPECT_EQ(devui_style_color(3), 0xff443a3au);
}

TEST_F(Style, PushesNestAndOverflow) {
    devui_style_set(5, 0x55);
    // The stack stores 32 pushes, so the last colour to take effect is 0x1000 + 31. The 33rd is
    // only counted, which keeps pushes and pops paired.
    for (int i = 0; i < 33; i++) devui_style_push(5, 0x1000 + i);
    EXPECT_EQ(devui_style_depth(), 33u);
    EXPECT_EQ(devui_style_color(5), 0x1000u + 31);  // the 33rd push changed nothing
    devui_style_pop(1);
    EXPECT_EQ(devui_style_color(5), 0x1000u + 31);  // its pop only lowered the overflow
    devui_style_pop(32);
    // Unwinding returns to the colour from devui_style_set, not to the default.
    EXPECT_EQ(devui_style_color(5), 0x55u);
    EXPECT_EQ(devui_style_depth(), 0u);
    devui_style_pop(5);  // nothing left: nothing happens
    devui_style_pop(-2);
    EXPECT_EQ(devui_style_color(5), 0x55u);

    // Clears the 0x55 set above, so the pops below must end at the default.
    devui_style_reset();
    devui_style_push(5, 0xA);
    devui_style_push(5, 0xB);
    devui_style_pop(1);
    EXPECT_EQ(devui_style_color(5), 0xAu);
    devui_style_pop(1);
    EXPECT_EQ(devui_style_color(5), 0xff656565u);
    // The last pop takes the override away altogether rather than storing the default colour as
    // one.
    EXPECT_EQ(g_devui_style.mask, 0u);

    devui_style_push(99, 0xC);  // recorded, changes no slot
    devui_style_push(2, 0xD);
    EXPECT_EQ(devui_style_depth(), 2u);
    // With the two before, this makes 42 pushes, past the 32 stored. The end of the frame must
    // drop the stored and the merely counted ones alike.
    for (int i = 0; i < 40; i++) devui_style_push(1, 0xE);
    devui_style_frame_end();
    EXPECT_EQ(devui_style_depth(), 0u);
    EXPECT_EQ(devui_style_color(2), 0xff1d1d1du);
    EXPECT_EQ(devui_style_color(1), 0xff303030u);
}

TEST_F(Style, PushesEndWithThePass) {
    devui_input in{};
    in.valid = 1;
    devui_begin(&in);
    // Left without a pop on purpose: devui_end has to undo it.
    devui_style_push(8, 0x1);
    devui_end();
    EXPECT_EQ(devui_style_color(8), 0xffdcd8d8u);
    EXPECT_EQ(devui_style_depth(), 0u);
}

TEST(ColourFormats, Conversions) {
    // Draw list 0xAABBGGRR, target 0xAARRGGBB, palette 0xRRGGBB, atlas bytes R, G, B, A.
    struct {
        // The first row has four different bytes, so any two channels swapped would show. The
        // second and third rows are pure red and pure blue, the pair that changes places between
        // the formats.
        uint8_t r, g, b, a;
        uint32_t abgr, argb, rgb;
    } cases[] = {
        {0x12, 0x34, 0x56, 0x78, 0x78563412, 0x78123456, 0x123456},
        {0xFF, 0x00, 0x00, 0xFF, 0xFF0000FF, 0xFFFF0000, 0xFF0000},
        {0x00, 0x00, 0xFF, 0x80, 0x80FF0000, 0x800000FF, 0x0000FF},
        {0, 0, 0, 0, 0, 0, 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(devui_rgba(c.r, c.g, c.b, c.a), c.abgr);
        EXPECT_EQ(devui_color_r(c.abgr), c.r);
        EXPECT_EQ(devui_color_g(c.abgr), c.g);
        EXPECT_EQ(devui_color_b(c.abgr), c.b);
        EXPECT_EQ(devui_color_a(c.abgr), c.a);
        EXPECT_EQ(devui_abgr_to_argb(c.abgr), c.argb);
        EXPECT_EQ(devui_argb_to_abgr(c.argb), c.abgr);
        // The palette form has no alpha, so it is passed in here and lost on the way back.
        EXPECT_EQ(devui_rgb_to_abgr(c.rgb, c.a), c.abgr);
        EXPECT_EQ(devui_abgr_to_rgb(c.abgr), c.rgb);
        const uint8_t bytes[4] = {c.r, c.g, c.b, c.a};
        EXPECT_EQ(devui_rgba_bytes_to_argb(bytes), c.argb);
        EXPECT_EQ(devui_rgba_bytes_to_abgr(bytes), c.abgr);
        uint8_t back[4];
        devui_argb_to_rgba_bytes(c.argb, back);
        EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
        // In memory, a draw-list colour is the bytes R, G, B, A on a little-endian machine.
        uint32_t mem;
        std::memcpy(&mem, bytes, 4);
        EXPECT_EQ(mem, c.abgr);
    }
    EXPECT_EQ(devui_with_alpha(0xFF112233, 0x40), 0x40112233u);
}

// ---------------------------------------------------------------------------------------------
// Scale steps

TEST(Scale, FactorsWindowsAndPoints) {
    EXPECT_EQ(devui_scale_factor(0), 1.0f);
    EXPECT_EQ(devui_scale_factor(1), 1.5f);
    EXPECT_EQ(devui_scale_factor(2), 2.0f);
    // 257 acts as step 1, so only the low byte of the step counts.
    EXPECT_EQ(devui_scale_factor(257), 1.5f);

    // Sizes round down but never below 1: 1001 / 1.5 = 667.3 gives 667, and 1 / 2 still gives 1.
    // The INT32_MAX row needs more digits than a float holds, so the division cannot be done in
    // float.
    struct {
        devui_size in;
        uint32_t step;
        devui_size out;
    } windows[] = {
        {{1001, 700}, 1, {667, 466}}, {{1, 1}, 2, {1, 1}}, {{1440, 960}, 2, {720, 480}},
        {{0, -5}, 0, {1, 1}},         {{INT32_MAX, 3}, 1, {1431655764, 2}},
    };
    for (auto& c : windows) {
        devui_size s = devui_scale_window(c.in, c.step);
        EXPECT_EQ(s.w, c.out.w) << c.in.w;
        EXPECT_EQ(s.h, c.out.h) << c.in.h;
    }
    // Points round down, not toward zero: -1 / 1.5 = -0.67 gives -1. A pointer just left of the
    // window must not land on its first column.
    struct {
        devui_point in;
        uint32_t step;
        devui_point out;
    } points[] = {
        {{0, 0}, 1, {0, 0}}, {{2, 2}, 1, {1, 1}}, {{3, 4}, 2, {1, 2}}, {{-1, -1}, 0, {-1, -1}},
        {{-1, 5}, 1, {-1, 3}},
    };
    for (auto& c : points) {
        devui_point p = devui_scale_point(c.in, c.step);
        EXPECT_EQ(p.x, c.out.x) << c.in.x << " at " << c.step;
        EXPECT_EQ(p.y, c.out.y) << c.in.y << " at " << c.step;
    }
}

TEST(Scale, Scissors) {
    // The near edge rounds down and the far edge up, so a scissor never cuts its content: 10 to 15
    // at 1.5 is 15 to 22.5, which becomes 15 to 23, or 8 wide. Results stay between 0 and
    // INT32_MAX. Empty input gives all zeros, while a box emptied only by the limit keeps its
    // other side, as the last row shows.
    struct {
        devui_rect in;
        uint32_t step;
        devui_rect out;
    } cases[] = {
        {{10, 10, 5, 5}, 1, {15, 15, 8, 8}},
        {{1, 1, 1, 1}, 1, {1, 1, 2, 2}},
        {{-10, -10, 15, 15}, 2, {0, 0, 10, 10}},
        {{0, 0, 0, 5}, 1, {0, 0, 0, 0}},
        {{0, 0, INT32_MAX, INT32_MAX}, 2, {0, 0, INT32_MAX, INT32_MAX}},
        {{INT32_MAX - 10, 0, 10, 1}, 1, {INT32_MAX, 0, 0, 2}},
    };
    for (auto& c : cases) {
        devui_rect r;
        devui_scale_scissor(&r, c.in, c.step);
        EXPECT_EQ(r.x, c.out.x) << c.in.x;
        EXPECT_EQ(r.y, c.out.y) << c.in.y;
        EXPECT_EQ(r.w, c.out.w) << c.in.x;
        EXPECT_EQ(r.h, c.out.h) << c.in.y;
    }
}

TEST(Scale, ShapesToPhysicalPixels) {
    // A rounded quad built by hand as the draw list writes it.
    auto make = [](float x, float y, float w, float h, float radius, uint32_t texture) {
        std::vector<devui_vertex> v(6);
        // The same corner order as devui_push_quad: indices 1, 2 and 4 are the right edge and 2, 4
        // and 5 the bottom, which the uv lines below rely on.
        const float c[6][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y}, {x + w, y + h}, {x, y + h}};
        for (int i = 0; i < 6; i++) {
            v[i] = devui_vertex{};
            v[i].x = c[i][0];
            v[i].y = c[i][1];
            v[i].u = i == 1 || i == 2 || i == 4 ? 1.0f : 0.0f;
            v[i].v = i >= 2 && i != 3 ? 1.0f : 0.0f;
            v[i].cx = x + w / 2;
            v[i].cy = y + h / 2;
            v[i].hw = w / 2;
            v[i].hh = h / 2;
            v[i].radius = radius;
            v[i].texture = texture;
        }
        return v;
    };
    std::vector<devui_vertex> out(6);
    auto q = make(10, 10, 5, 5, 2, DEVUI_TEX_FONT);
    // Output goes to a separate buffer. q is scaled again at step 0 near the end, so the call must
    // leave its input as it was.
    devui_scale_shape(q.data(), 1, out.data());
    EXPECT_EQ(out[0].x, 15);
    EXPECT_EQ(out[0].y, 15);
    EXPECT_EQ(out[2].x, 23);
    // With a mask the far edge rounds up: 15 * 1.5 = 22.5 gives 23. The mask follows the rounded
    // box, 8 wide, so its centre is 19 and its half width 4.
    EXPECT_EQ(out[2].y, 23);
    EXPECT_EQ(out[5].x, 15);
    EXPECT_EQ(out[5].y, 23);
    EXPECT_EQ(out[0].cx, 19);
    EXPECT_EQ(out[0].hw, 4);
    EXPECT_EQ(out[0].radius, 3);

    // Without a mask the far edges round down and a textured quad's uv moves back a little.
    auto img = make(10, 10, 5, 5, -1, DEVUI_TEX_IMAGE);
    devui_scale_shape(img.data(), 1, out.data());
    EXPECT_EQ(out[2].x, 22);
    EXPECT_EQ(out[2].y, 22);
    EXPECT_EQ(out[0].cx, 0);
    EXPECT_EQ(out[0].hw, 0);
    // The quad is 7 pixels wide for a uv span of 1, so the shift is 1/256 of a pixel's share, the
    // same at both edges.
    EXPECT_FLOAT_EQ(out[0].u, -1.0f / (7 * 256));
    EXPECT_FLOAT_EQ(out[2].u, 1.0f - 1.0f / (7 * 256));
    auto glyph = make(10, 10, 5, 5, -1, DEVUI_TEX_FONT);
    devui_scale_shape(glyph.data(), 1, out.data());
    EXPECT_EQ(out[0].u, 0.0f);  // font quads keep their uv
    // An image that collapses to no pixels divides by nothing.
    auto thin = make(10, 10, 0.1f, 5, -1, DEVUI_TEX_IMAGE);
    devui_scale_shape(thin.data(), 1, out.data());
    EXPECT_EQ(out[0].u, 0.0f);
    EXPECT_TRUE(std::isfinite(out[0].v));

    // Segments scale every coordinate.
    std::vector<devui_vertex> seg(6);
    // Each field gets a value of its own, so a coordinate copied from the wrong place would not
    // match after doubling.
    for (auto& v : seg) {
        v = devui_vertex{};
        v.kind = DEVUI_KIND_SEGMENT;
        v.x = 2;
        v.radius = 1;
        v.seg[2] = 4;
        v.prev[1] = 6;
        v.next[3] = 8;
    }
    devui_scale_shape(seg.data(), 2, out.data());
    EXPECT_EQ(out[3].x, 4);
    EXPECT_EQ(out[3].radius, 2);
    EXPECT_EQ(out[3].seg[2], 8);
    EXPECT_EQ(out[3].prev[1], 12);
    EXPECT_EQ(out[3].next[3], 16);

    // Step 0 keeps a mask quad on its pixels.
    devui_scale_shape(q.data(), 0, out.data());
    EXPECT_EQ(out[2].x, 15);
    EXPECT_EQ(out[0].radius, 2);
}

TEST(Scale, SkinPiecesUseTheirSlice) {
    devui_config cfg{};
    devui_allocator a{heap_alloc, heap_free, nullptr};
    cfg.allocator = &a;
    cfg.vertex_capacity = 64;
    cfg.range_capacity = 4;
    // The skin needs the font as well as the flag; the first DrawList test asks for a skin without
    // a font and gets none.
    cfg.font = &DEVUI_FONT_MARLINT;
    cfg.skin = 1;
    ASSERT_EQ(devui_system_init(&cfg), 1);
    ASSERT_EQ(devui_skinned(), 1);
    devui_frame_begin(devui_size{400, 400});
    devui_draw_piece(devui_rect{10, 20, 100, 30}, DEVUI_PIECE_RED, 0xFFFFFFFF);
    devui_draw_piece(devui_rect{10, 20, 4, 4}, DEVUI_PIECE_RED, 0xFFFFFFFF);
    devui_frame_end();
    uint32_t n = 0;
    const devui_vertex* v = devui_draw_vertices(&n);
    // A skin piece is a single quad. Its vertices are in unscaled units, so one recorded list can
    // serve all three steps below.
    ASSERT_EQ(n, 12u);
    for (uint32_t step = 0; step < 3; step++) {
        devui_slice s = devui_skin_slice(step, DEVUI_PIECE_RED);
        devui_vertex out[6];
        devui_scale_shape(v, step, out);
        float f = devui_scale_factor(step);
        // The drawn box is wider than the piece by the slice's margins. Both edges round down
        // first: at step 1 they are 15 and 165 before the margins.
        float left = std::floor(10 * f) - s.margin_before;
        float right = std::floor(110 * f) + s.margin_after;
        EXPECT_EQ(out[0].x, left);
        EXPECT_EQ(out[2].x, right);
        // For a skin piece the mask fields change meaning: cx is the left edge, not the centre,
        // and hw the full width, not half. seg holds the slice's place in the atlas and prev its
        // borders.
        EXPECT_EQ(out[0].cx, left);
        EXPECT_EQ(out[0].hw, right - left);
        EXPECT_EQ(out[0].seg[0], s.x);
        EXPECT_EQ(out[0].seg[3], s.height);
        EXPECT_EQ(out[0].prev[0], s.left);
        EXPECT_EQ(out[0].prev[2], s.right);
        // Too small for the borders: they share the drawn size.
        devui_scale_shape(v + 6, step, out);
        float w = out[0].hw;
        if (w < float(s.left) + s.right) {
            // The first border gets the rounded-down half and the other the rest, so they add up
            // to the drawn size exactly: a width of 7 would split into 3 and 4.
            EXPECT_EQ(out[0].prev[0], std::floor(w / 2));
            EXPECT_EQ(out[0].prev[0] + out[0].prev[2], w);
        }
    }
    // No fixture cleans up here, and the allocator is a local of this test, so the system has to
    // stop before it goes out of scope.
    devui_system_shutdown();
}
