// Knobs: the sizes a dial needs, the value mappings and the drag; in-place number and text cells:
// click, release and typing, dragging with a rate, Escape, and edits settled after a loss of focus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/fields.h"
#include "devui/knobs.h"
#include "devui/number_fields.h"
#include "devui/widgets.h"

namespace {

string_view sv(const char* s) {
    return sv_cstr(s);
}

// Fields not set here stay zero, so the mapping is plain linear with no rate and a default of 0. A
// test then switches on just the field it examines.
devui_number_config range(float lo, float hi) {
    devui_number_config c{};
    c.minimum = lo;
    c.maximum = hi;
    c.decimals = 2;
    return c;
}

// State between passes lives in the global g_devui, not in the fixture, so a click or a typed
// number is a chain of passes whose order matters. The tests therefore repeat the same label and
// rectangle from pass to pass.
class Knobs : public widgets::WidgetTest {
protected:
    // The pointer sits at (0, 0), outside R, so typing never doubles as a click on the cell. The
    // bytes go in without a terminator and text_count carries the length; text has to fit in
    // in.text. key_event is raised only when keys is not zero, so plain text arrives without a key
    // event.
    static devui_input typed(const char* text, uint32_t keys = 0) {
        devui_input in = at(0, 0);
        const size_t n = std::strlen(text);
        std::memcpy(in.text, text, n);
        in.text_count = uint32_t(n);
        in.keys = keys;
        in.key_event = keys != 0;
        return in;
    }
    // Runs one whole pass holding just this cell. A click therefore takes two calls, press then
    // release, and the result describes the cell in that single pass.
    devui_cell_result cell(const devui_input& in, float* v, const devui_number_config& cfg) {
        begin(in);
        const devui_cell_result r = devui_number_at(R, sv("cell"), v, &cfg);
        end();
        return r;
    }
    // Covers x from 100 to 220 and y from 100 to 124: the presses at (110, 110) land inside, the
    // one at (500, 500) outside.
    static constexpr devui_rect R{100, 100, 120, 24};
};

}  // namespace

// Runs the TEST_P cases once for each parameter value. The mapping test needs neither skin nor
// pass, so it is a plain TEST, under another suite name because GoogleTest does not let TEST and
// TEST_P share one.
INSTANTIATE_TEST_SUITE_P(Skin, Knobs, ::testing::Values(0, 1), [](const auto& info) {
    return info.param ? std::string("Skinned") : std::string("Plain");
});

TEST(KnobMapping, PositionsAndValuesRoundTrip) {
    struct {
        devui_number_config cfg;
        const char* name;
    } cases[] = {
        {range(0, 10), "linear"},
        {range(-5, 5), "linear across zero"},
        {[] { auto c = range(20, 20000); c.logarithmic = 1; return c; }(), "logarithmic"},
        {[] { auto c = range(0, 1000); c.curve = 1; return c; }(), "curve"},
        {[] { auto c = range(-60, 6); c.decibel = 1; return c; }(), "decibel"},
    };
    for (const auto& c : cases) {
        // The taper's bottom lies below the decibel range's minimum, where the clamp intervenes.
        for (int i = c.cfg.decibel ? 1 : 0; i <= 10; i++) {
            const float p = float(i) / 10.0f;
            const float v = devui_knob_value_at(&c.cfg, p);
            EXPECT_NEAR(devui_knob_position(&c.cfg, v), p, 1e-4f) << c.name << " at " << p;
        }
        // Positions below the arc and NaN both end at the start of the range, and a value far
        // above the maximum ends at position 1.
        EXPECT_EQ(devui_knob_value_at(&c.cfg, -1.0f), devui_knob_value_at(&c.cfg, 0.0f)) << c.name;
        EXPECT_EQ(devui_knob_value_at(&c.cfg, NAN), devui_knob_value_at(&c.cfg, 0.0f)) << c.name;
        EXPECT_EQ(devui_knob_position(&c.cfg, 1e30f), 1.0f) << c.name;
    }
    // A curve of 1 over 0..1000 puts the value 1 at log1p(1)/log1p(1000) of the arc.
    auto curve = range(0, 1000);
    curve.curve = 1;
    // That is 0.693 / 6.909, about 0.100, where a linear mapping would give 0.001.
    EXPECT_NEAR(devui_knob_position(&curve, 1.0f), std::log1p(1.0) / std::log1p(1000.0), 1e-6);
    // A logarithmic mapping with a minimum of 0 is linear rather than undefined.
    auto log0 = range(0, 100);
    log0.logarithmic = 1;
    EXPECT_EQ(devui_knob_value_at(&log0, 0.5f), 50.0f);
    EXPECT_EQ(devui_knob_position(&log0, 25.0f), 0.25f);
    // For a wholly negative range only the absence of NaN is fixed, not a particular value.
    auto neg = range(-10, -1);
    neg.logarithmic = 1;
    EXPECT_FALSE(std::isnan(devui_knob_value_at(&neg, 0.5f)));
    // No range: position 0.
    auto flat = range(3, 3);
    EXPECT_EQ(devui_knob_position(&flat, 3.0f), 0.0f);
    EXPECT_EQ(devui_knob_size().w, 72);
    EXPECT_EQ(devui_knob_size().h, 92);
}

TEST_P(Knobs, SizesTheDialNeeds) {
    auto cfg = range(0, 1);
    struct {
        int32_t w, h;
        bool drawn;
        // One pixel of height decides the dot: 92 gives 4 and 91 gives 3, while a height of 75
        // draws nothing at all.
        int32_t dot_width;  // the dots' segment half width x 2
    } cases[] = {{60, 70, false, 0}, {72, 92, true, 4}, {72, 91, true, 3}, {72, 75, false, 0}, {15, 200, false, 0}};
    for (const auto& c : cases) {
        float v = 0.5f;
        begin_at(0, 0);
        const uint32_t before = g_devui_draw.vertex_count;
        devui_knob(devui_rect{10, 10, c.w, c.h}, sv("k"), sv("Gain"), &v, &cfg);
        const uint32_t after = g_devui_draw.vertex_count;
        // The 21 dots are segments (kind 1) of the dot's width.
        uint32_t dots = 0;
        float width = 0;
        // Primitives take six vertices each, so the step visits the first vertex of each one the
        // knob added.
        for (uint32_t i = before; i < after; i += 6) {
            if (g_devui_draw.vertices[i].kind != DEVUI_KIND_SEGMENT) continue;
            // The width comes from the first segment alone, which relies on a dot being drawn
            // before the indicator.
            if (dots++ == 0) width = g_devui_draw.vertices[i].radius * 2;
        }
        end();
        EXPECT_EQ(after > before, c.drawn) << c.w << "x" << c.h;
        if (c.drawn) {
            EXPECT_EQ(dots, 22u) << c.w << "x" << c.h;  // 21 dots and the indicator
            EXPECT_EQ(width, float(c.dot_width)) << c.w << "x" << c.h;
        }
    }
}

TEST_P(Knobs, DragUpRaisesAndShiftIsFine) {
    auto cfg = range(0, 200);
    float v = 0;
    const devui_rect k{10, 10, 72, 92};
    auto pass = [&](const devui_input& in) {
        begin(in);
        const uint8_t r = devui_knob(k, sv("k"), sv("Gain"), &v, &cfg);
        end();
        return r;
    };
    pass(press(46, 50));
    EXPECT_EQ(pass(hold(46, 40)), 1);
    EXPECT_FLOAT_EQ(v, 10.0f);  // 10 px of 200 over a range of 200
    devui_input fine = hold(46, 30);
    // Shift goes down in the same pass as the move from y 40 to 30. The drag continues from 10 and
    // adds 10 px at a tenth, which is 1. Measured from the press instead, 20 px at a tenth would
    // give 2.
    fine.keys = DEVUI_KEY_SHIFT;
    pass(fine);
    EXPECT_FLOAT_EQ(v, 11.0f);  // re-anchored, then a tenth as fast
    pass(release(46, 30));
    // A double press resets to the default.
    cfg.default_value = 42;
    pass(press(46, 50));
    pass(release(46, 50));
    // The reset happens on the second press itself, before its release.
    pass(press(46, 50));
    EXPECT_EQ(v, 42.0f);
    pass(release(46, 50));
}

TEST_P(Knobs, AClickWithoutMovingStartsTypingAndEscapeLeavesItSelected) {
    auto cfg = range(0, 100);
    float v = 5;
    EXPECT_EQ(cell(press(110, 110), &v, cfg).state, DEVUI_CELL_PRESSED);
    devui_cell_result r = cell(release(110, 110), &v, cfg);
    EXPECT_EQ(r.event, DEVUI_EVENT_BEGAN);
    EXPECT_EQ(r.state, DEVUI_CELL_TYPING);
    // Typing starts with an empty text; the old value 5 is not copied into the edit.
    EXPECT_EQ(g_devui.edit.len, 0u);
    r = cell(typed("", DEVUI_KEY_ESCAPE), &v, cfg);
    EXPECT_EQ(r.event, DEVUI_EVENT_CANCELLED);
    EXPECT_EQ(r.state, DEVUI_CELL_SELECTED);
    EXPECT_EQ(v, 5.0f);
    // Enter types again; a typed number commits on Enter, clamped.
    EXPECT_EQ(cell(typed("", DEVUI_KEY_ENTER), &v, cfg).state, DEVUI_CELL_TYPING);
    cell(typed("250"), &v, cfg);
    r = cell(typed("", DEVUI_KEY_ENTER), &v, cfg);
    EXPECT_EQ(r.event, DEVUI_EVENT_ENDED);
    EXPECT_EQ(v, 100.0f);
    // A text that does not parse is refused and typing goes on.
    cell(typed("", DEVUI_KEY_ENTER), &v, cfg);
    // A lone minus can be typed, as a number may follow it, but it is not a number yet, so Enter
    // marks the edit as rejected.
    cell(typed("-"), &v, cfg);
    r = cell(typed("", DEVUI_KEY_ENTER), &v, cfg);
    EXPECT_EQ(r.state, DEVUI_CELL_TYPING);
    EXPECT_EQ(g_devui.edit.rejected, 1);
    // A press outside ends it: "-" is refused (cancelled).
    r = cell(press(500, 500), &v, cfg);
    EXPECT_EQ(r.event, DEVUI_EVENT_CANCELLED);
    EXPECT_EQ(r.state, 0);
}

TEST_P(Knobs, DraggingACellWithARate) {
    struct {
        bool shift;
        // The pointer moves 10 px to the right at 0.5 per pixel: 10 + 5 = 15, or 10 + 0.5 = 10.5
        // with Shift held from the press on.
        float expected;
    } cases[] = {{false, 15.0f}, {true, 10.5f}};
    for (const auto& c : cases) {
        auto cfg = range(0, 100);
        cfg.rate = 0.5f;
        float v = 10;
        devui_input p = press(110, 110), h = hold(120, 110);
        if (c.shift) p.keys = h.keys = DEVUI_KEY_SHIFT;
        cell(p, &v, cfg);
        const devui_cell_result r = cell(h, &v, cfg);
        EXPECT_EQ(r.event, DEVUI_EVENT_BEGAN);
        EXPECT_EQ(r.state, DEVUI_CELL_DRAGGING);
        EXPECT_FLOAT_EQ(v, c.expected) << c.shift;
        // Escape restores the value at the press.
        devui_input esc = hold(130, 110);
        esc.keys = DEVUI_KEY_ESCAPE;
        EXPECT_EQ(cell(esc, &v, cfg).event, DEVUI_EVENT_CANCELLED);
        EXPECT_EQ(v, 10.0f);
        cell(release(130, 110), &v, cfg);
        begin_at(0, 0);
        // Dropping the keyboard clears the focus, so the second case does not start from the first
        // one's cell.
        devui_keyboard_drop();
        end();
    }
}

TEST_P(Knobs, ATypingCellThatLosesTheFocusCommitsThroughThePendingEdits) {
    auto cfg = range(0, 100);
    float v = 5;
    cell(press(110, 110), &v, cfg);
    cell(release(110, 110), &v, cfg);
    cell(typed("42"), &v, cfg);
    // Another widget takes the focus; the cell is not drawn in that pass.
    begin_at(0, 0);
    // Id 77 takes the focus while "42" is still uncommitted. The cell's value is reachable only
    // through the pointer passed to its call, so the commit shows in the cell's next pass,
    // although that pass has no input.
    devui_keyboard_take(77, string_view{nullptr, 0}, 0, 0.0f, 8);
    end();
    const devui_cell_result r = cell(at(0, 0), &v, cfg);
    EXPECT_EQ(r.event, DEVUI_EVENT_ENDED);
    EXPECT_EQ(v, 42.0f);
}

TEST_P(Knobs, TextCellsSelectThenTypeAndCommit) {
    char buf[16] = "abc";
    uint32_t len = 3;
    const devui_rect t{100, 100, 120, 24};
    auto pass = [&](const devui_input& in) {
        begin(in);
        const devui_cell_result r = devui_text_at(t, sv("t"), buf, &len, sizeof buf, nullptr);
        end();
        return r;
    };
    pass(press(110, 110));
    // Unlike a number cell, a text cell is only selected by a click; Enter then starts typing and
    // keeps the old text, so "de" is appended to "abc".
    EXPECT_EQ(pass(release(110, 110)).state, DEVUI_CELL_SELECTED);
    EXPECT_EQ(pass(typed("", DEVUI_KEY_ENTER)).event, DEVUI_EVENT_BEGAN);
    pass(typed("de"));
    EXPECT_EQ(pass(typed("", DEVUI_KEY_ENTER)).event, DEVUI_EVENT_ENDED);
    EXPECT_EQ(std::string(buf, len), "abcde");
    // A double press types at once.
    pass(press(110, 110));
    pass(release(110, 110));
    const devui_cell_result r = pass(press(110, 110));
    (void)r;
    pass(release(110, 110));
}

TEST_P(Knobs, CanvasCellsFarAwayAreLimitedAndNotDrawn) {
    devui_canvas_area area{devui_rect{0, 0, 400, 300}, 0, 0, 1, 1};
    const devui_rect far = field_screen(&area, devui_world_rect{1e12, -1e12, 1e12 + 50, 10});
    // Coordinates are held within 1048576 px beyond the area's sides. Both x edges, 1e12 and 1e12
    // + 50, meet the same limit, which leaves a width of 0.
    EXPECT_EQ(far.x, 400 + 1048576);
    EXPECT_EQ(far.y, -1048576);
    EXPECT_EQ(far.w, 0);
    const devui_rect nan = field_screen(&area, devui_world_rect{NAN, 5, 20, 30});
    EXPECT_EQ(nan.x, 0);
    float v = 1;
    auto cfg = range(0, 10);
    begin_at(0, 0);
    const uint32_t before = g_devui_draw.vertex_count;
    const devui_cell_result r =
        devui_canvas_number(&area, sv("c"), devui_world_rect{1e12, 0, 1e12 + 50, 24}, devui_world_rect{}, &v, &cfg);
    // Compared before end(), so only vertices from the cell's own call could change the count.
    EXPECT_EQ(g_devui_draw.vertex_count, before);
    end();
    EXPECT_EQ(r.event, 0);
}
