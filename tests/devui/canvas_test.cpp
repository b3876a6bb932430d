// The canvas under the wheel, the middle button and its scroll bars, and the canvas selection
// under clicks with modifier keys, drags, marquees, Escape and items that go away.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <string>
#include <utility>

#include "devui/base.h"
#include "devui/canvas.h"
#include "devui/core.h"
#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/widgets.h"

namespace {

string_view sv(const char* s) {
    return sv_cstr(s);
}

devui_canvas_bounds bounds(double x0, double x1, double y0, double y1, double smin = 0.1, double smax = 10) {
    return devui_canvas_bounds{{x0, x1, smin, smax}, {y0, y1, smin, smax}};
}

class Canvas : public widgets::WidgetTest {
protected:
    // One pass of the canvas in rect; its return value.
    uint8_t pass(const devui_input& in, const devui_canvas_bounds& b, devui_canvas_view* v,
                 devui_rect rect = devui_rect{100, 100, 300, 200}) {
        begin(in);
        const uint8_t filled = devui_canvas(rect, sv("canvas"), &b, v, &area_);
        end();
        return filled;
    }
    static devui_input with(devui_input in, uint32_t keys, float wheel = 0) {
        in.keys |= keys;
        in.wheel = wheel;
        return in;
    }
    devui_canvas_area area_{};
};

class Select : public widgets::WidgetTest {
protected:
    // A view in which world and screen coordinates are the same.
    devui_canvas_area area() const { return devui_canvas_area{devui_rect{0, 0, 400, 300}, 0, 0, 1, 1}; }
    devui_select_result pass(const devui_input& in, uint32_t count = 3) {
        begin(in);
        const devui_canvas_area a = area();
        const devui_select_result r = devui_canvas_select(nullptr, &a, sv("sel"), &options_, items_, count, flags_);
        end();
        return r;
    }
    static devui_input with(devui_input in, uint32_t keys) {
        in.keys |= keys;
        return in;
    }
    // A click without movement at (x, y); the result of the release.
    devui_select_result click(int32_t x, int32_t y, uint32_t keys = 0) {
        pass(with(press(x, y), keys));
        return pass(with(release(x, y), keys));
    }
    devui_select_options options_{};
    devui_canvas_box items_[3] = {{10, 10, 50, 30}, {100, 10, 140, 30}, {200, 100, 260, 140}};
    uint8_t flags_[3] = {0, 0, 0};
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Skin, Canvas, ::testing::Values(0, 1), [](const auto& info) {
    return info.param ? std::string("Skinned") : std::string("Plain");
});
INSTANTIATE_TEST_SUITE_P(Skin, Select, ::testing::Values(0, 1), [](const auto& info) {
    return info.param ? std::string("Skinned") : std::string("Plain");
});

// ---------------------------------------------------------------------------------------------
// Placement and clamping

TEST_P(Canvas, PlacementBringsInTheOtherBarOnTheSecondIteration) {
    const devui_rect inner{7, 7, 200, 100};
    struct {
        const char* what;
        double width, height;  // content pixels at scale 1
        devui_rect view, vbar, hbar;
    } cases[] = {
        {"the world fits", 200, 100, {7, 7, 200, 100}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"only wider", 400, 80, {7, 7, 200, 88}, {0, 0, 0, 0}, {7, 99, 200, 8}},
        {"wider, and the horizontal bar makes it taller", 400, 95, {7, 7, 188, 88}, {199, 7, 8, 88}, {7, 99, 188, 8}},
        {"taller, and the vertical bar makes it wider", 195, 300, {7, 7, 188, 88}, {199, 7, 8, 88}, {7, 99, 188, 8}},
        {"only taller", 150, 300, {7, 7, 188, 100}, {199, 7, 8, 100}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const devui_canvas_bounds b = bounds(0, c.width, 0, c.height);
        const devui_canvas_placement p = devui_canvas_place(inner, &b, 1, 1);
        auto same = [](devui_rect a, devui_rect z) { return a.x == z.x && a.y == z.y && a.w == z.w && a.h == z.h; };
        EXPECT_TRUE(same(p.view, c.view)) << c.what << ": view " << p.view.x << "," << p.view.y << " " << p.view.w
                                          << "x" << p.view.h;
        EXPECT_TRUE(same(p.vertical_bar, c.vbar)) << c.what;
        EXPECT_TRUE(same(p.horizontal_bar, c.hbar)) << c.what;
    }
}

TEST_P(Canvas, AWorldThatFitsPinsTheOriginAndBadValuesAreRepaired) {
    const devui_canvas_bounds b = bounds(-5, 100, 0, 50, 0.5, 4);
    devui_canvas_view v{30, -20, 1, 1};
    ASSERT_EQ(pass(at(0, 0), b, &v), 1);
    EXPECT_EQ(v.origin_x, -5);
    EXPECT_EQ(v.origin_y, 0);
    EXPECT_EQ(area_.view.w, 286);  // no bars: the whole inner rectangle
    EXPECT_EQ(area_.view.h, 186);

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const devui_canvas_bounds big = bounds(0, 10000, 0, 10000, 0.5, 4);
    devui_canvas_view bad{inf, nan, nan, 100};
    ASSERT_EQ(pass(at(0, 0), big, &bad), 1);
    EXPECT_EQ(bad.origin_x, 0);
    EXPECT_EQ(bad.origin_y, 0);
    EXPECT_EQ(bad.scale_x, 0.5);
    EXPECT_EQ(bad.scale_y, 4);

    devui_canvas_view small{0, 0, 1, 1};
    EXPECT_EQ(pass(at(0, 0), big, &small, devui_rect{0, 0, 14, 40}), 0);
    EXPECT_EQ(area_.view.w, 0);
    EXPECT_EQ(area_.scale_x, 0);
}

// ---------------------------------------------------------------------------------------------
// Wheel, zoom and pan

TEST_P(Canvas, CtrlWheelKeepsThePointUnderThePointer) {
    struct {
        const char* what;
        float notches;
        double scale, smin_y, smax_y;
        double want_scale_x, want_scale_y;
    } cases[] = {
        {"in", 1, 1, 0.1, 10, 1.25, 1.25},
        {"out twice", -2, 1, 0.1, 10, 0.64, 0.64},
        {"fixed y", 1, 2, 2, 2, 2.5, 2},
        {"up to the maximum", 3, 8, 0.1, 10, 10, 10},
    };
    for (const auto& c : cases) {
        devui_canvas_bounds b = bounds(0, 5000, 0, 5000);
        b.y.minimum_scale = c.smin_y;
        b.y.maximum_scale = c.smax_y;
        devui_canvas_view v{100, 50, c.scale, c.scale};
        ASSERT_EQ(pass(at(0, 0), b, &v), 1) << c.what;
        double wx = 0, wy = 0;
        devui_canvas_world(&area_, 200, 150, &wx, &wy);
        ASSERT_EQ(pass(with(at(200, 150), DEVUI_KEY_CTRL, c.notches), b, &v), 1) << c.what;
        EXPECT_NEAR(v.scale_x, c.want_scale_x, 1e-12) << c.what;
        EXPECT_NEAR(v.scale_y, c.want_scale_y, 1e-12) << c.what;
        double ax = 0, ay = 0;
        devui_canvas_world(&area_, 200, 150, &ax, &ay);
        EXPECT_NEAR(ax, wx, 1e-9) << c.what;
        EXPECT_NEAR(ay, wy, 1e-9) << c.what;
        const devui_vec2 s = devui_canvas_screen(&area_, wx, wy);
        EXPECT_NEAR(s.x, 200, 1e-3) << c.what;
        EXPECT_NEAR(s.y, 150, 1e-3) << c.what;
    }
}

TEST_P(Canvas, WheelScrolls64PixelsPerNotch) {
    const devui_canvas_bounds b = bounds(0, 5000, 0, 5000);
    struct {
        uint32_t keys;
        float notches;
        double want_x, want_y;
    } cases[] = {
        {0, 1, 1000, 468},             // up: towards smaller y, 64 px / scale 2
        {0, -2, 1000, 564},            // down two notches
        {DEVUI_KEY_SHIFT, 1, 968, 500},  // Shift scrolls x
        {DEVUI_KEY_SHIFT, -1, 1032, 500},
    };
    for (const auto& c : cases) {
        devui_canvas_view v{1000, 500, 2, 2};
        ASSERT_EQ(pass(with(at(200, 150), c.keys, c.notches), b, &v), 1);
        EXPECT_EQ(v.origin_x, c.want_x) << c.keys << " " << c.notches;
        EXPECT_EQ(v.origin_y, c.want_y) << c.keys << " " << c.notches;
    }
    // Outside the widget the wheel does nothing.
    devui_canvas_view v{1000, 500, 2, 2};
    pass(with(at(50, 50), 0, 1), b, &v);
    EXPECT_EQ(v.origin_y, 500);
}

TEST_P(Canvas, MiddleDragPansUntilTheButtonGoesUp) {
    const devui_canvas_bounds b = bounds(0, 5000, 0, 5000);
    devui_canvas_view v{1000, 500, 2, 2};
    devui_input in = at(200, 150);
    in.middle_pressed = in.middle_down = 1;
    pass(in, b, &v);
    EXPECT_TRUE(devui_wants_mouse());
    in = at(220, 130);
    in.middle_down = 1;
    pass(in, b, &v);
    EXPECT_EQ(v.origin_x, 990);
    EXPECT_EQ(v.origin_y, 510);
    pass(at(240, 150), b, &v);  // released: the last step still moves, then the pan ends
    EXPECT_EQ(v.origin_x, 980);
    pass(at(260, 150), b, &v);
    EXPECT_EQ(v.origin_x, 980);
    EXPECT_FALSE(devui_wants_mouse_at(devui_point{260, 150}));
}

TEST_P(Canvas, ThumbOnAHugeWorldIsAtLeast16AndATrackPressCentresIt) {
    // x fits; y is a billion units: the vertical bar at x 285..293 over the 186-px track.
    const devui_canvas_bounds b = bounds(0, 100, 0, 1e9, 1, 1);
    devui_canvas_view v{0, 0, 1, 1};
    const devui_rect rect{0, 0, 300, 200};
    ASSERT_EQ(pass(at(0, 0), b, &v, rect), 1);
    ASSERT_EQ(area_.view.w, 274);
    // Pressing the track at y = 107 puts the 16-px thumb's centre there: its top at 99, 92 of
    // the 170 px of room.
    pass(press(289, 107), b, &v, rect);
    EXPECT_DOUBLE_EQ(v.origin_y, (1e9 - 186) * (92.0 / 170.0));
    // Dragging keeps the grab point under the pointer.
    pass(hold(289, 117), b, &v, rect);
    EXPECT_DOUBLE_EQ(v.origin_y, (1e9 - 186) * (102.0 / 170.0));
    pass(hold(289, 500), b, &v, rect);
    EXPECT_DOUBLE_EQ(v.origin_y, 1e9 - 186);
    pass(release(289, 500), b, &v, rect);
}

// ---------------------------------------------------------------------------------------------
// Selection

TEST_P(Select, ClicksApplyTheirActionAtTheRelease) {
    struct {
        const char* what;
        uint8_t before[3];
        int32_t x, y;
        uint32_t keys;
        uint8_t at_press[3];
        uint8_t after[3];
    } cases[] = {
        {"replace on a selected item keeps only it", {1, 1, 1}, 20, 20, 0, {1, 1, 1}, {1, 0, 0}},
        {"replace on an unselected item", {0, 1, 1}, 20, 20, 0, {1, 0, 0}, {1, 0, 0}},
        {"Ctrl on a selected item deselects it", {1, 1, 0}, 20, 20, DEVUI_KEY_CTRL, {1, 1, 0}, {0, 1, 0}},
        {"Ctrl on an unselected item adds it", {0, 1, 0}, 20, 20, DEVUI_KEY_CTRL, {1, 1, 0}, {1, 1, 0}},
        {"Shift on a selected item keeps all", {1, 1, 0}, 20, 20, DEVUI_KEY_SHIFT, {1, 1, 0}, {1, 1, 0}},
        {"empty space clears all", {1, 1, 1}, 300, 20, 0, {1, 1, 1}, {0, 0, 0}},
        {"Shift on empty space keeps all", {1, 1, 1}, 300, 20, DEVUI_KEY_SHIFT, {1, 1, 1}, {1, 1, 1}},
        {"Ctrl on empty space keeps all", {1, 0, 1}, 300, 20, DEVUI_KEY_CTRL, {1, 0, 1}, {1, 0, 1}},
    };
    for (const auto& c : cases) {
        std::memcpy(flags_, c.before, 3);
        const devui_select_result p = pass(with(press(c.x, c.y), c.keys));
        EXPECT_EQ(p.pressed, 1) << c.what;
        EXPECT_EQ(std::memcmp(flags_, c.at_press, 3), 0) << c.what << ": at the press";
        const devui_select_result r = pass(with(release(c.x, c.y), c.keys));
        EXPECT_EQ(std::memcmp(flags_, c.after, 3), 0)
            << c.what << ": " << int(flags_[0]) << int(flags_[1]) << int(flags_[2]);
        EXPECT_EQ(r.phase, 0) << c.what;
    }
}

TEST_P(Select, AMoveStartsBeyond15SquaredPixels) {
    struct {
        int32_t dx, dy;
        uint8_t moves;
    } cases[] = {{4, 0, 1}, {0, -4, 1}, {3, 3, 1}, {3, 2, 0}, {-2, 3, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        flags_[0] = flags_[1] = flags_[2] = 0;
        pass(press(20, 20));
        const devui_select_result r = pass(hold(20 + c.dx, 20 + c.dy));
        EXPECT_EQ(r.phase, c.moves ? DEVUI_EVENT_BEGAN : DEVUI_EVENT_NONE) << c.dx << "," << c.dy;
        if (c.moves) {
            EXPECT_EQ(r.move_x, c.dx);
            EXPECT_EQ(r.move_y, c.dy);
            EXPECT_EQ(pass(hold(20 + c.dx, 20 + c.dy)).phase, DEVUI_EVENT_CHANGED);
        }
        const devui_select_result end = pass(release(20 + c.dx, 20 + c.dy));
        EXPECT_EQ(end.phase, c.moves ? DEVUI_EVENT_ENDED : DEVUI_EVENT_NONE) << c.dx << "," << c.dy;
    }
}

TEST_P(Select, MovesSnapAndStayInsideTheLimits) {
    struct {
        const char* what;
        devui_select_options options;
        uint8_t also_selected;  // item 1 is selected too
        int32_t dx, dy;
        double want_x, want_y;
    } cases[] = {
        // Item 0 is at x0 = 10; shifted to x0 = 3 by the case below.
        {"snap lands x0 on the grid", {10, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 6, 0, 7, 0},
        {"snap rounds down", {10, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1, 4, -3, 4},
        {"x limit on the right", {0, 0, 0, 0, 150, 0, 0, 0, 0}, 1, 30, 5, 10, 5},
        {"x limit on the left", {0, 0, 0, 0, 150, 0, 0, 0, 0}, 1, -30, 5, -3, 5},
        {"box wider than the limits: the lower bound wins", {0, 0, 5, 0, 100, 0, 0, 0, 0}, 1, -20, 0, 2, 0},
        {"an unlimited axis (min >= max)", {0, 0, 0, 50, 0, 10, 0, 0, 0}, 0, 0, 60, 0, 60},
    };
    for (const auto& c : cases) {
        options_ = c.options;
        items_[0] = devui_canvas_box{3, 10, 50, 30};
        flags_[0] = 0;
        flags_[1] = c.also_selected;
        flags_[2] = 0;
        pass(with(press(20, 20), DEVUI_KEY_SHIFT));
        const devui_select_result r = pass(hold(20 + c.dx, 20 + c.dy));
        EXPECT_EQ(r.phase, DEVUI_EVENT_BEGAN) << c.what;
        EXPECT_DOUBLE_EQ(r.move_x, c.want_x) << c.what;
        EXPECT_DOUBLE_EQ(r.move_y, c.want_y) << c.what;
        const devui_select_result end = pass(release(20 + c.dx, 20 + c.dy));
        EXPECT_EQ(end.phase, DEVUI_EVENT_ENDED) << c.what;
        EXPECT_DOUBLE_EQ(end.move_x, c.want_x) << c.what;
    }
}

TEST_P(Select, EdgesAreGrabbedWithinAThirdOfTheWidth) {
    options_.edge_width = 6;
    options_.limit_min_x = 0;
    options_.limit_max_x = 150;
    struct {
        int32_t x;
        uint8_t edge;
    } cases[] = {{10, 1}, {15, 1}, {16, 0}, {44, 2}, {49, 2}, {43, 0}};
    for (const auto& c : cases) {
        flags_[0] = 0;
        flags_[1] = 1;
        const devui_select_result p = pass(press(c.x, 20));
        EXPECT_EQ(p.edge, c.edge) << c.x;
        EXPECT_EQ(devui_cursor_shape(), c.edge ? DEVUI_CURSOR_RESIZE_X : DEVUI_CURSOR_ARROW) << c.x;
        pass(release(c.x, 20));
    }
    // A right-edge drag is limited by the anchor x1 = 50 against the limit 150 and never moves y.
    flags_[0] = flags_[1] = 1;
    pass(press(48, 20));
    EXPECT_EQ(flags_[1], 0);  // the selection becomes the grabbed item alone
    const devui_select_result r = pass(hold(248, 60));
    EXPECT_EQ(r.edge, 2);
    EXPECT_EQ(r.move_x, 100);
    EXPECT_EQ(r.move_y, 0);
    pass(release(248, 60));
    // A narrow item: a third of 6 px is 2 px.
    items_[2] = devui_canvas_box{200, 100, 206, 140};
    for (const auto& c : {std::pair<int32_t, uint8_t>{201, 1}, {203, 0}, {204, 2}}) {
        EXPECT_EQ(pass(press(c.first, 120)).edge, c.second) << c.first;
        pass(release(c.first, 120));
    }
    // With keep-selection set, grabbing the edge of a selected item keeps the others.
    options_.keep_selection_on_edge_drag = 1;
    flags_[0] = flags_[1] = 1;
    pass(press(11, 20));
    EXPECT_EQ(flags_[1], 1);
    pass(release(11, 20));
}

TEST_P(Select, MarqueeSelectsByModeAtTheRelease) {
    struct {
        const char* what;
        uint32_t keys;
        uint8_t before[3];
        uint8_t after[3];
    } cases[] = {
        {"replace", 0, {0, 0, 1}, {1, 1, 0}},
        {"add", DEVUI_KEY_SHIFT, {0, 0, 1}, {1, 1, 1}},
        {"toggle", DEVUI_KEY_CTRL, {1, 0, 1}, {0, 1, 1}},
    };
    for (const auto& c : cases) {
        std::memcpy(flags_, c.before, 3);
        pass(with(press(120, 60), c.keys));
        const devui_select_result open = pass(with(hold(30, 25), c.keys));
        EXPECT_EQ(open.marquee_open, 1) << c.what;
        EXPECT_EQ(open.marquee.x0, 30);
        EXPECT_EQ(open.marquee.y1, 60);
        EXPECT_EQ(std::memcmp(flags_, c.before, 3), 0) << c.what << ": flags change only at the release";
        EXPECT_EQ(devui_canvas_select_shown(&open, items_[0], flags_[0]), c.after[0]) << c.what;
        EXPECT_EQ(devui_canvas_select_shown(&open, items_[1], flags_[1]), c.after[1]) << c.what;
        devui_query_result q{};
        devui_query(&q);
        EXPECT_EQ(q.selection_state, 2);
        EXPECT_EQ(q.selection_marquee.x, 30);
        EXPECT_EQ(q.selection_marquee.w, 91);
        const devui_select_result r = pass(with(release(30, 25), c.keys));
        EXPECT_EQ(r.marquee_open, 0);
        EXPECT_EQ(std::memcmp(flags_, c.after, 3), 0)
            << c.what << ": " << int(flags_[0]) << int(flags_[1]) << int(flags_[2]);
    }
}

TEST_P(Select, EscapeCancelAndRemovedItemsEndTheInteraction) {
    // Escape mid-move reports the cancel and swallows the rest of the press.
    pass(press(20, 20));
    pass(hold(40, 20));
    devui_select_result r = pass(with(hold(45, 20), DEVUI_KEY_ESCAPE));
    EXPECT_EQ(r.phase, DEVUI_EVENT_CANCELLED);
    EXPECT_EQ(r.pressed_item, 0u);
    r = pass(hold(50, 20));
    EXPECT_EQ(r.phase, DEVUI_EVENT_NONE);
    EXPECT_EQ(r.over, 0);  // the press is swallowed until the button is up
    pass(release(50, 20));

    // The caller dropped items below the pressed one.
    pass(press(210, 110));
    pass(hold(230, 110));
    r = pass(hold(235, 110), 2);
    EXPECT_EQ(r.phase, DEVUI_EVENT_CANCELLED);
    devui_query_result q{};
    devui_query(&q);
    EXPECT_EQ(q.active, 0u);
    pass(release(235, 110), 2);

    // Cancel by label, outside the widget's own pass.
    pass(press(20, 20));
    pass(hold(40, 20));
    begin(hold(45, 20));
    devui_canvas_select_cancel(sv("sel"));
    const devui_canvas_area a = area();
    r = devui_canvas_select(nullptr, &a, sv("sel"), &options_, items_, 3, flags_);
    end();
    EXPECT_EQ(r.phase, DEVUI_EVENT_NONE);
    EXPECT_EQ(r.over, 0);
    pass(release(45, 20));

    // A second press on the same spot soon after is a double press.
    pass(press(20, 20));
    pass(release(20, 20));
    r = pass(press(21, 20));
    EXPECT_EQ(r.pressed, 1);
    EXPECT_EQ(r.double_press, 1);
    pass(release(21, 20));

    // Hover reports the topmost item, none while the button is down.
    items_[1] = devui_canvas_box{10, 10, 60, 40};
    EXPECT_EQ(pass(at(20, 20)).hovered, 1u);
    EXPECT_EQ(pass(at(5, 5)).hovered, DEVUI_NO_ITEM);
    EXPECT_EQ(pass(at(20, 20)).pointer_x, 20);
}
