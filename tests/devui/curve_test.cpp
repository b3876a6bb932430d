// The curve editor: clicks that leave a point bit-exact, inserts and their undo by Escape, points
// that cannot be deleted, the minimum gap, bend handles, the kind menu and the logarithmic axis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/curve.h"
#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/widgets.h"

namespace {

string_view sv(const char* s) {
    return sv_cstr(s);
}

// A gesture here is a series of pass() calls: each hands the editor the same points, count and
// selection, which it edits in place, while the press itself is tracked in g_devui between passes.
// The numbers in SetUp, area_ and screen() depend on each other.
class Curve : public widgets::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        spec_.x_min = 0;
        spec_.x_max = 100;
        spec_.value_min = 0;
        spec_.value_max = 1;
        spec_.band_top = 0;
        spec_.band_bottom = 100;
        spec_.min_gap = 1;
        spec_.bend_scale = 4;
        // One bit per kind number, so 0xF allows kinds 0 to 3.
        spec_.allowed = 0xF;
        spec_.r = spec_.g = spec_.b = spec_.a = 255;
        pts_[0] = devui_curve_point{10, 0.25, 0, 0, 0};
        // This x falls between pixels: 10 + 25.3 * 4 = 111.2, so a press lands on pixel 111, which
        // stands for x 25.25. The kind and bend shape the segment that starts here and runs to 60.
        pts_[1] = devui_curve_point{25.3, 0.5, 0.5f, 3, 0};
        pts_[2] = devui_curve_point{60, 0.9, 0, 0, 0};
        count_ = 3;
    }
    // A pass long after the last one, so that the next press is not a double press.
    void pause() {
        devui_input in = at(0, 0);
        in.dt = 1.0f;
        pass(in);
    }
    // The 8 is the capacity of pts_ and has to change with it. The result packs several answers
    // into 64 bits, which the tests unpack with devui_curve_phase, devui_curve_operation and
    // similar calls.
    uint64_t pass(const devui_input& in) {
        begin(in);
        const uint64_t r = devui_curve(&area_, sv("curve"), &spec_, pts_, &count_, 8, &selected_);
        end();
        return r;
    }
    // Screen position of a world point (x, value).
    static devui_point screen(double x, double v) {
        // Repeats the mapping of area_ (origin 10, 10, with 4 px per x unit and 2 px per y unit)
        // and of the band 0 to 100, where value 1 is at the top. Point (10, 0.25) gives x 10 + 40
        // = 50 and y 10 + 75 * 2 = 160.
        return devui_point{int32_t(std::lround(10 + x * 4)), int32_t(std::lround(10 + (100 - 100 * v) * 2))};
    }
    devui_canvas_area area_{devui_rect{10, 10, 400, 200}, 0, 0, 4, 2};
    devui_curve_spec spec_{};
    devui_curve_point pts_[8];
    uint32_t count_ = 0;
    uint32_t selected_ = DEVUI_CURVE_NONE;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Skin, Curve, ::testing::Values(0, 1), [](const auto& info) {
    return info.param ? std::string("Skinned") : std::string("Plain");
});

// A plain TEST needs its own suite name, because GoogleTest does not let one suite mix TEST with a
// fixture's tests. These functions need neither a pass nor a skin.
TEST(CurveValues, SegmentKindsAndTheBendMidpoint) {
    devui_curve_spec s{};
    s.bend_scale = 4;
    // The shared right end. From value 1 to 3 the straight middle is 2; bend 0.5 raises it to 1 +
    // 2 / 1.368 = 2.46 and bend -0.5 lowers it by the same amount to 1.54.
    const devui_curve_point p1{10, 3, 0, 0, 0};
    struct {
        uint8_t kind;
        float bend;
        double v0, x, want;
    } cases[] = {
        {0, 0, 1, 5, 2},                                   // linear
        {2, 0, 1, 9.999, 1},                               // step holds
        {2, 0, 1, 10, 3},                                  // and jumps at the end
        {1, 0, 1, 5, std::sqrt(3.0)},                      // exponential: geometric
        {1, 0, -1, 5, 1},                                  // of mixed signs: linear
        {3, 0, 1, 5, 2},                                   // bend 0: linear
        {3, 0.5f, 1, 5, 1 + 2 / (std::exp(-1.0) + 1)},     // the midpoint of bend 0.5 x 4
        {3, -0.5f, 1, 5, 1 + 2 / (std::exp(1.0) + 1)},
        {7, 0, 1, 5, 2},                                   // unknown kinds are linear
    };
    for (const auto& c : cases) {
        // Kind and bend go into the left point while p1 stays linear, so the left point alone
        // decides the shape of the segment.
        const devui_curve_point p0{0, c.v0, c.bend, c.kind, 0};
        EXPECT_NEAR(devui_curve_segment_value(&s, &p0, &p1, c.x), c.want, 1e-12) << int(c.kind) << " " << c.bend;
    }
    // The bend that puts the midpoint at a value gives back the bend.
    const double mid = 1 + 2 / (std::exp(-1.0) + 1);
    EXPECT_NEAR(devui_curve_bend_at(&s, 1, 3, mid), 0.5, 1e-12);
    // Between equal ends no bend can move the midpoint, so the answer is 0.
    EXPECT_EQ(devui_curve_bend_at(&s, 1, 1, 2), 0.0);
    EXPECT_EQ(devui_curve_bend_at(&s, 1, 3, NAN), 0.0);
    // 100 is far past the end value 3, so the bend stops at its limit of 1.
    EXPECT_EQ(devui_curve_bend_at(&s, 1, 3, 100), 1.0);
}

TEST_P(Curve, AClickOnAPointLeavesItBitExactWithSnapping) {
    spec_.snap_step = 5;  // 25.3 would snap to 25
    const devui_point p = screen(25.3, 0.5);
    uint64_t r = pass(press(p.x, p.y));
    EXPECT_EQ(devui_curve_engaged(r), 1);
    EXPECT_EQ(devui_curve_phase(r), 1);
    EXPECT_EQ(devui_curve_operation(r), DEVUI_CURVE_OP_MOVE);
    EXPECT_EQ(selected_, 1u);
    r = pass(release(p.x, p.y));
    EXPECT_EQ(devui_curve_phase(r), 3);
    EXPECT_EQ(devui_curve_changed(r), 0);
    // An exact comparison on purpose of the rule: writing back either the pointer's 25.25 or the
    // snapped 25 would fail it.
    EXPECT_EQ(pts_[1].x, 25.3);
    EXPECT_EQ(pts_[1].value, 0.5);
    // A real drag snaps.
    pause();
    pass(press(p.x, p.y));
    // 20 px are 5 units, so the point heads for about 30.3 and the step of 5 brings it to 30.
    r = pass(hold(p.x + 20, p.y));
    EXPECT_EQ(devui_curve_phase(r), 2);
    EXPECT_EQ(pts_[1].x, 30.0);
    pass(release(p.x + 20, p.y));
}

TEST_P(Curve, EscapeRemovesAJustInsertedPoint) {
    spec_.insert_single = 1;
    const devui_point p = screen(40, 0.3);
    uint64_t r = pass(press(p.x, p.y));
    EXPECT_EQ(devui_curve_operation(r), DEVUI_CURVE_OP_INSERT);
    EXPECT_EQ(devui_curve_changed(r), 1);
    ASSERT_EQ(count_, 4u);
    EXPECT_EQ(devui_curve_index(r), 2);
    EXPECT_EQ(pts_[2].kind, 3);  // kind and bend of the point before it
    // The pointer has also moved 8 px, or 2 units, so Escape has to undo an insert that is already
    // being dragged.
    devui_input esc = hold(p.x + 8, p.y);
    esc.keys = DEVUI_KEY_ESCAPE;
    r = pass(esc);
    EXPECT_EQ(devui_curve_changed(r), 1);
    EXPECT_EQ(devui_curve_phase(r), 4);
    EXPECT_EQ(devui_curve_operation(r), DEVUI_CURVE_OP_INSERT);
    EXPECT_EQ(count_, 3u);
    // The point at 60 was shifted to index 3 by the insert and must be back at index 2.
    EXPECT_EQ(pts_[2].x, 60.0);
    EXPECT_EQ(selected_, DEVUI_CURVE_NONE);
}

TEST_P(Curve, ADoublePressDeletesUnlessThePointIsKept) {
    const devui_point p = screen(10, 0.25);
    pts_[0].flags = DEVUI_CURVE_KEEP;
    pass(press(p.x, p.y));
    pass(release(p.x, p.y));
    // Press, release and press on one spot with no pause between them make a double press.
    uint64_t r = pass(press(p.x, p.y));
    EXPECT_EQ(devui_curve_operation(r), DEVUI_CURVE_OP_MOVE);  // a move instead
    EXPECT_EQ(count_, 3u);
    pass(release(p.x, p.y));
    pause();
    pts_[0].flags = 0;
    pass(press(p.x, p.y));
    pass(release(p.x, p.y));
    r = pass(press(p.x, p.y));
    EXPECT_EQ(devui_curve_operation(r), DEVUI_CURVE_OP_DELETE);
    EXPECT_EQ(devui_curve_phase(r), 3);
    EXPECT_EQ(count_, 2u);
    // The later points move down to fill the gap, so the old index 1 is now index 0.
    EXPECT_EQ(pts_[0].x, 25.3);
    pass(release(p.x, p.y));
}

TEST_P(Curve, AnInsertWithinTheMinimumGapOnlyHoldsThePress) {
    spec_.insert_single = 1;
    spec_.min_gap = 5;
    const devui_point p = screen(62, 0.1);  // 2 from the point at 60, away from its dot
    const uint64_t r = pass(press(p.x, p.y));
    EXPECT_EQ(devui_curve_engaged(r), 1);
    EXPECT_EQ(devui_curve_changed(r), 0);
    EXPECT_EQ(count_, 3u);
    // Although nothing was inserted, the curve owns the press until the release.
    EXPECT_EQ(g_devui.active, devui_id_from_label(sv("curve")));
    pass(release(p.x, p.y));
}

TEST_P(Curve, DraggingTheBendHandle) {
    // The handle of segment 1 (bend 0.5 x 4) sits at the curve's own midpoint.
    const double hx1 = (25.3 + 60) / 2, hv1 = 0.5 + 0.4 / (std::exp(-1.0) + 1);
    const devui_point h = screen(hx1, hv1);
    uint64_t r = pass(press(h.x, h.y));
    EXPECT_EQ(devui_curve_operation(r), DEVUI_CURVE_OP_BEND);
    EXPECT_EQ(selected_, 1u);
    // 0.6 is below the straight middle of 0.7, while the handle started near 0.79, so the bend has
    // to fall.
    const devui_point lower = screen(hx1, 0.6);
    r = pass(hold(lower.x, lower.y));
    EXPECT_EQ(devui_curve_changed(r), 1);
    EXPECT_LT(pts_[1].bend, 0.5f);
    pass(release(lower.x, lower.y));
}

TEST_P(Curve, TheKindMenuNeedsTwoAllowedKinds) {
    const devui_point p = screen(40, 0.1);
    devui_input rp = at(p.x, p.y);
    rp.right_pressed = 1;
    // Bit 0 alone leaves one kind, so there is nothing to choose; the press is still taken.
    spec_.allowed = 0x1;
    uint64_t r = pass(rp);
    EXPECT_EQ(devui_curve_engaged(r), 1);
    EXPECT_EQ(g_devui.popup.id, 0u);
    // Bits 0 and 2 allow linear and step. The menu lists just the allowed kinds, so step is entry
    // 1, not entry 2.
    spec_.allowed = 0x5;
    pass(rp);
    EXPECT_EQ(g_devui.popup.id, devui_id_from_label(sv("curve")));
    EXPECT_EQ(g_devui.focus.curve.menu_point, 1u);  // the segment from 25.3 holds x 40
    ASSERT_EQ(g_devui.popup.entry_count, 2u);
    const devui_rect step = g_devui.popup.entries[1];
    pass(press(step.x + 5, step.y + 5));
    r = pass(release(step.x + 5, step.y + 5));
    EXPECT_EQ(devui_curve_operation(r), DEVUI_CURVE_OP_KIND);
    EXPECT_EQ(pts_[1].kind, DEVUI_CURVE_STEP);
}

TEST_P(Curve, ALogarithmicAxisSamplesLinearSegmentsAndNeedsAPositiveMinimum) {
    spec_.logarithmic = 1;
    spec_.value_min = 0.01;
    // Removes the one bent segment, so a high count can come from the logarithmic axis alone.
    pts_[1].kind = 0;
    auto segments = [&]() {
        begin_at(0, 0);
        // Read after the pass begins and subtracted by the loop's start, so that vertices drawn
        // earlier are not counted.
        const uint32_t before = g_devui_draw.vertex_count;
        devui_curve_draw(&area_, sv("curve"), &spec_, pts_, count_, DEVUI_CURVE_NONE);
        uint32_t n = 0;
        // Each drawn shape takes six vertices, so looking at the first of each six counts shapes
        // rather than vertices.
        for (uint32_t i = before; i < g_devui_draw.vertex_count; i += 6)
            n += g_devui_draw.vertices[i].kind == DEVUI_KIND_SEGMENT;
        end();
        return n;
    };
    EXPECT_GT(segments(), 20u);  // sampled, not three straight lines
    spec_.value_min = 0;
    EXPECT_EQ(segments(), 0u);  // refused
    spec_.logarithmic = 0;
    // The same minimum of 0 is accepted once the axis is linear again.
    EXPECT_GT(segments(), 2u);
}
