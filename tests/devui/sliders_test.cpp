// Sliders and faders under presses and drags: the decibel and linear tapers, fine dragging with
// Shift, reset by double press, cancel by Escape, the entry field's own begin and end, and the
// unit a number field leaves room for.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/fields.h"
#include "devui/number_fields.h"
#include "devui/faders.h"
#include "devui/sliders.h"
#include "devui/widgets.h"

namespace {

string_view sv(const char* s) {
    return sv_cstr(s);
}

// Shared by the log tests in this group, so a test that counts lines clears it first.
std::vector<std::string> s_lines;
// Takes the place of the log sink. Only the text is kept, copied into a std::string, so it can be
// read after the logging call has returned.
void keep_line(uint32_t, uint64_t, uint32_t, const char* text) {
    s_lines.push_back(text);
}

class Sliders : public widgets::WidgetTest {
protected:
    // The range 0 to 100 lets a share of the travel read directly as a value. The default of 25
    // differs from the values the drag tests start at, so a reset cannot pass for an unchanged
    // value.
    devui_fader_config linear() const {
        devui_fader_config c{};
        c.minimum = 0;
        c.maximum = 100;
        c.default_value = 25;
        c.horizontal = 1;
        c.decimals = 1;
        return c;
    }
    // One pass of a fader; the event.
    uint8_t fader(const devui_input& in, float* value, const devui_fader_config& cfg,
                  devui_rect rect = devui_rect{20, 100, 400, 40}) {
        begin(in);
        const devui_fader_result r = devui_fader(rect, sv("vol"), value, &cfg);
        end();
        // The whole result is kept because the geometry test reads the handle and entry
        // rectangles, not just the event.
        last_ = r;
        return r.event;
    }
    // Works on a copy and ORs the keys in, so the pointer state built by press, hold or at stays
    // as it was.
    static devui_input with(devui_input in, uint32_t keys) {
        in.keys |= keys;
        return in;
    }
    devui_fader_result last_{};
};

}  // namespace

// Every TEST_P of this suite runs twice, once with parameter 0 (plain) and once with 1 (skinned).
INSTANTIATE_TEST_SUITE_P(Skin, Sliders, ::testing::Values(0, 1), [](const auto& info) {
    return info.param ? std::string("Skinned") : std::string("Plain");
});

// ---------------------------------------------------------------------------------------------
// Tapers

TEST(FaderTaper, DecibelAndLinearMappings) {
    EXPECT_FLOAT_EQ(db_taper_value(6, 1), 6);
    // A tenth of the travel lies 60 dB below the maximum: 6 - 60 = -54. Positions above 1 are
    // clamped; zero, negative and NaN positions all mean minus infinity.
    EXPECT_FLOAT_EQ(db_taper_value(6, 0.1f), -54);
    EXPECT_FLOAT_EQ(db_taper_value(6, 2), 6);
    EXPECT_TRUE(std::isinf(db_taper_value(6, 0)) && db_taper_value(6, 0) < 0);
    EXPECT_TRUE(std::isinf(db_taper_value(6, -1)) && db_taper_value(6, -1) < 0);
    EXPECT_TRUE(std::isinf(db_taper_value(6, NAN)) && db_taper_value(6, NAN) < 0);
    EXPECT_FLOAT_EQ(db_taper_position(6, 6), 1);
    EXPECT_FLOAT_EQ(db_taper_position(6, 20), 1);
    EXPECT_FLOAT_EQ(db_taper_position(6, -54), 0.1f);
    // Minus infinity maps back to exactly 0, the value the bottom of the fader stands for, and NaN
    // lands there too.
    EXPECT_EQ(db_taper_position(6, -INFINITY), 0);
    EXPECT_EQ(db_taper_position(6, NAN), 0);

    devui_fader_config db{};
    db.minimum = -1000;  // plays no part in the decibel mapping
    db.maximum = 6;
    db.taper = DEVUI_TAPER_DECIBEL;
    EXPECT_FLOAT_EQ(devui_fader_value_at(&db, 0.1f), -54);
    EXPECT_FLOAT_EQ(devui_fader_position(&db, -54), 0.1f);

    devui_fader_config lin{};
    lin.minimum = -10;
    lin.maximum = 10;
    struct {
        // The last three rows leave the range: -50 and 50 clamp to the ends, and NaN counts as the
        // minimum.
        float value, position;
    } cases[] = {{-10, 0}, {0, 0.5f}, {10, 1}, {-50, 0}, {50, 1}, {NAN, 0}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(devui_fader_position(&lin, c.value), c.position) << c.value;
    // A quarter of the 20-wide range above the minimum: -10 + 0.25 x 20 = -5.
    EXPECT_FLOAT_EQ(devui_fader_value_at(&lin, 0.25f), -5);
    EXPECT_FLOAT_EQ(devui_fader_value_at(&lin, 3), 10);
    EXPECT_FLOAT_EQ(devui_fader_value_at(&lin, NAN), -10);
    // With the maximum equal to the minimum there is no range to divide by; the position must be
    // 0, not NaN.
    lin.maximum = -10;
    EXPECT_EQ(devui_fader_position(&lin, 0), 0);
    // Eight characters need 72 px, the entry width used in the tests below; field_text_cells(72)
    // gives the 8 back.
    EXPECT_EQ(devui_field_width(8), 72);
}

// ---------------------------------------------------------------------------------------------
// Fader drags

TEST_P(Sliders, ShiftMidDragSlowsTenfoldWithoutAJump) {
    const devui_fader_config cfg = linear();
    float v = 50;
    // Travel 308 px: 30 px move the value 30 / 308 of the range.
    const float step = 30.0f / 308.0f * 100.0f;
    EXPECT_EQ(fader(press(100, 120), &v, cfg), DEVUI_EVENT_BEGAN);
    EXPECT_FLOAT_EQ(v, 50) << "a press does not move the value";
    EXPECT_EQ(fader(hold(130, 120), &v, cfg), DEVUI_EVENT_CHANGED);
    EXPECT_NEAR(v, 50 + step, 1e-3);
    const float before_shift = v;
    // The pointer has not moved, so there is nothing to report. From here the drag counts from the
    // current value and pointer position.
    EXPECT_EQ(fader(with(hold(130, 120), DEVUI_KEY_SHIFT), &v, cfg), DEVUI_EVENT_NONE);
    EXPECT_FLOAT_EQ(v, before_shift) << "pressing Shift does not jump";
    EXPECT_EQ(fader(with(hold(160, 120), DEVUI_KEY_SHIFT), &v, cfg), DEVUI_EVENT_CHANGED);
    // The 30 px from 130 to 160 count for a tenth: about 0.97 instead of 9.74.
    EXPECT_NEAR(v, before_shift + step / 10, 1e-3);
    const float fine = v;
    // If the drag still measured from the original press, 60 px at full speed would throw the
    // value from about 60.7 to 69.5 here.
    EXPECT_EQ(fader(hold(160, 120), &v, cfg), DEVUI_EVENT_NONE);
    EXPECT_FLOAT_EQ(v, fine) << "letting Shift go does not jump";
    EXPECT_EQ(fader(hold(190, 120), &v, cfg), DEVUI_EVENT_CHANGED);
    EXPECT_NEAR(v, fine + step, 1e-3);
    EXPECT_EQ(fader(release(190, 120), &v, cfg), DEVUI_EVENT_ENDED);
    EXPECT_EQ(g_devui.active, 0u);
}

TEST_P(Sliders, DoublePressResetsToTheDefaultAndDragsFromThere) {
    const devui_fader_config cfg = linear();
    float v = 80;
    fader(press(100, 120), &v, cfg);
    fader(release(100, 120), &v, cfg);
    EXPECT_FLOAT_EQ(v, 80);
    // The second press is 1 px from the first and still counts as a double press. The reset
    // happens in the same pass that reports the begin.
    EXPECT_EQ(fader(press(101, 120), &v, cfg), DEVUI_EVENT_BEGAN);
    EXPECT_FLOAT_EQ(v, 25);
    EXPECT_EQ(fader(hold(131, 120), &v, cfg), DEVUI_EVENT_CHANGED);
    // The drag starts from the reset value, not from 80: 30 px from x 101 add about 9.74 to 25.
    EXPECT_NEAR(v, 25 + 30.0f / 308.0f * 100.0f, 1e-3);
    fader(release(131, 120), &v, cfg);
    // A press long after the last is a single press again.
    for (int i = 0; i < 40; i++) fader(at(300, 300), &v, cfg);
    const float kept = v;
    fader(press(100, 120), &v, cfg);
    // A double press would have put the value back to 25; the kept value is about 34.7.
    EXPECT_FLOAT_EQ(v, kept);
}

TEST_P(Sliders, EscapeRestoresTheValueAtThePress) {
    const devui_fader_config cfg = linear();
    float v = 40;
    fader(press(100, 120), &v, cfg);
    fader(hold(200, 120), &v, cfg);
    EXPECT_GT(v, 40);
    // The button is still down when Escape arrives, so the fader must let go of the press as well
    // as restore 40.
    EXPECT_EQ(fader(with(hold(200, 120), DEVUI_KEY_ESCAPE), &v, cfg), DEVUI_EVENT_CANCELLED);
    EXPECT_FLOAT_EQ(v, 40);
    EXPECT_EQ(g_devui.active, 0u);
    // The rest of the press reaches nothing.
    EXPECT_EQ(fader(hold(250, 120), &v, cfg), DEVUI_EVENT_NONE);
    EXPECT_FLOAT_EQ(v, 40);
}

TEST_P(Sliders, FaderGeometryAndTheDecibelBottom) {
    devui_fader_config db{};
    db.maximum = 6;
    db.taper = DEVUI_TAPER_DECIBEL;
    // Minus infinity is a legal fader value. The config leaves horizontal at 0, which makes the
    // fader vertical.
    float v = -INFINITY;
    // Vertical: a 60 x 300 rect has a 256-px travel; -infinity sits at the bottom.
    fader(at(0, 0), &v, db, devui_rect{10, 10, 60, 300});
    EXPECT_EQ(last_.handle.y, 10 + 300 - 30 - 14);
    // The entry field is 24 px high and sits on the bottom edge of the rect, below the handle's
    // travel.
    EXPECT_EQ(last_.entry.y, 10 + 300 - 24);
    v = 6;
    fader(at(0, 0), &v, db, devui_rect{10, 10, 60, 300});
    // At the maximum the handle starts at the rect's own top, y 10: the 300 px are 256 of travel,
    // 30 below it and 14 for the handle.
    EXPECT_EQ(last_.handle.y, 10 + 300 - 30 - 256 - 14);
    // Too small: a zero result and nothing drawn.
    struct {
        devui_rect rect;
        uint8_t horizontal;
    } small[] = {{{0, 0, 123, 40}, 1}, {{0, 0, 400, 23}, 1}, {{0, 0, 27, 300}, 0}, {{0, 0, 60, 75}, 0}};
    // The first and last rects are too short along the travel: 123 - 72 - 6 - 14 and 75 - 30 - 14
    // both leave 31 px. The other two are too thin across it.
    for (const auto& s : small) {
        db.horizontal = s.horizontal;
        begin_at(0, 0);
        // Calls devui_fader directly instead of the helper, because the vertex count is read while
        // the frame is still open.
        const devui_fader_result r = devui_fader(s.rect, sv("f"), &v, &db);
        uint32_t n = 0;
        devui_draw_vertices(&n);
        end();
        EXPECT_EQ(r.track.w, 0);
        EXPECT_EQ(r.entry.w, 0);
        EXPECT_EQ(n, 0u);
    }
}

TEST_P(Sliders, EntryFieldReportsItsOwnBeginChangeAndEnd) {
    devui_fader_config cfg = linear();
    cfg.unit = sv("%");
    float v = 50;
    const devui_rect rect{20, 100, 400, 40};
    // The entry field takes the right 72 px of the rect and is centred on its height: x 348, y
    // 108.
    const devui_rect entry{20 + 400 - 72, 100 + 20 - 12, 72, 24};
    EXPECT_EQ(fader(press(entry.x + 10, entry.y + 10), &v, cfg), DEVUI_EVENT_BEGAN);
    // The entry field has an id of its own, made from part 1 of the fader's label, so keyboard
    // focus is told apart from a press on the fader.
    EXPECT_EQ(g_devui.focus.id, devui_id_from_label_part(sv("vol"), 1));
    devui_input typed = at(entry.x + 10, entry.y + 10);
    typed.text[0] = '1';
    typed.text[1] = '2';
    typed.text[2] = '5';
    typed.text_count = 3;
    EXPECT_EQ(fader(typed, &v, cfg), DEVUI_EVENT_CHANGED);
    EXPECT_FLOAT_EQ(v, 100) << "typed values are clamped to the fader's range";
    EXPECT_EQ(fader(with(at(0, 0), DEVUI_KEY_ENTER), &v, cfg), DEVUI_EVENT_ENDED);
    EXPECT_EQ(g_devui.widgets.entries.open_id, 0u);

    // Focus taken by another field while the fader does not run: the ending waits for the
    // fader's next pass.
    EXPECT_EQ(fader(press(entry.x + 10, entry.y + 10), &v, cfg), DEVUI_EVENT_BEGAN);
    begin(at(0, 0));
    // Id 99 stands for another field that takes the keyboard. No such field is drawn, so the next
    // line marks the focus owner as having run.
    devui_keyboard_take(99, sv(""), 0, 0, 16);
    g_devui.focus.ran = 1;
    end();
    EXPECT_EQ(fader(at(0, 0), &v, cfg, rect), DEVUI_EVENT_ENDED);
    // The pending ending is reported once and then forgotten.
    EXPECT_EQ(fader(at(0, 0), &v, cfg, rect), DEVUI_EVENT_NONE);
}

TEST_P(Sliders, FifthPendingEntryEndingEvictsTheOldestWithOneLine) {
    s_lines.clear();
    log_sink = keep_line;
    begin_at(0, 0);
    for (uint64_t id = 1; id <= 4; id++) fader_pending_add(id);
    EXPECT_TRUE(s_lines.empty());
    fader_pending_add(3);  // the same id reuses its slot
    EXPECT_TRUE(s_lines.empty());
    // All four slots hold ids 1 to 4, so 5 must push one out. Adding 3 again did not use a slot,
    // and 1 is still the oldest.
    fader_pending_add(5);
    ASSERT_EQ(s_lines.size(), 1u);
    EXPECT_EQ(s_lines[0], "devui fader budget exhausted at 4 pending entry endings");
    const devui_entry_state& e = g_devui.widgets.entries;
    bool has1 = false, has5 = false;
    for (uint32_t i = 0; i < DEVUI_PENDING_ENTRIES; i++) {
        has1 = has1 || e.ending_ids[i] == 1;
        has5 = has5 || e.ending_ids[i] == 5;
    }
    EXPECT_FALSE(has1) << "the oldest went";
    EXPECT_TRUE(has5);
    fader_pending_add(6);
    EXPECT_EQ(s_lines.size(), 2u) << "one line per eviction";
    end();
    log_sink = widgets::discard_line;
}

// ---------------------------------------------------------------------------------------------
// Sliders

TEST_P(Sliders, TrackStoresWholeNumbersAndHandlesEmptyRanges) {
    const devui_rect r{20, 20, 300, 24};
    float v = 3.0f;
    // Decimals 0: only whole numbers, wherever the pointer goes.
    begin(press(100, 30));
    slider_track(r, 5, &v, 0, 10, 0);
    end();
    // Steps of 7 px across a 300 px track mostly fall between two of the eleven whole values, so
    // the stored value has to be rounded.
    for (int x = 20; x < 320; x += 7) {
        begin(hold(x, 30));
        slider_track(r, 5, &v, 0, 10, 0);
        end();
        EXPECT_EQ(v, std::floor(v)) << x;
    }
    begin(release(300, 30));
    slider_track(r, 5, &v, 0, 10, 0);
    end();
    // Maximum below the minimum: dragging sets the minimum.
    v = 7.5f;
    begin(press(100, 30));
    // A different id keeps this track apart from the drag above. The change from 7.5 to 4 is
    // reported.
    EXPECT_EQ(slider_track(r, 6, &v, 4, 2, 1), 1);
    end();
    EXPECT_FLOAT_EQ(v, 4);
    // Ends the press in a pass without the track, so the captioned slider below starts with no
    // button held.
    begin(release(100, 30));
    end();
    // Captioned slider with minimum equal to maximum: a static handle that never changes.
    v = 2;
    for (const devui_input& in : {press(60, 50), hold(200, 50), release(200, 50)}) {
        begin(in);
        devui_panel_begin(string_view{}, devui_rect{0, 0, 400, 200});
        EXPECT_EQ(devui_slider_f32(sv("s"), &v, 2, 2), 0);
        end();
    }
    EXPECT_FLOAT_EQ(v, 2);
}

TEST_P(Sliders, HandlePositionsAndValuesUnderThePointer) {
    const int32_t hw = skinned() ? 18 : 14;
    // The width includes the handle, so the travel is 100 px in both skins and one table serves
    // both.
    const devui_rect r{10, 0, 100 + hw, 20};
    struct {
        float value;
        // The handle's left edge is rounded to a whole pixel: 0.004 is 0.4 px and stays at 10,
        // while 0.005 is 0.5 px and goes to 11. NaN sits at the left end.
        int32_t x;
    } cases[] = {{0, 10}, {0.5f, 60}, {1, 110}, {-3, 10}, {9, 110}, {NAN, 10}, {0.004f, 10}, {0.005f, 11}};
    for (const auto& c : cases) EXPECT_EQ(devui_slider_handle_x(r, 0, 1, c.value), c.x) << c.value;
    EXPECT_EQ(devui_slider_handle_x(r, 1, 1, 0.5f), 10);
    // The inverse takes the handle's left edge: (60 - 10) / 100 = 0.5.
    EXPECT_FLOAT_EQ(devui_slider_value_at(r, 0, 1, 60), 0.5f);
    EXPECT_FLOAT_EQ(devui_slider_value_at(r, 0, 1, -100), 0);
    EXPECT_FLOAT_EQ(devui_slider_value_at(r, 0, 1, 1000), 1);
    // With the maximum below the minimum, the minimum comes back for this position.
    EXPECT_FLOAT_EQ(devui_slider_value_at(r, 2, 1, 60), 2);
}

// ---------------------------------------------------------------------------------------------
// The unit suffix of a field

TEST_P(Sliders, FieldLeavesRoomForTheUnit) {
    EXPECT_EQ(field_text_cells(72), 8);
    s_field_unit = sv("dB");
    // A unit costs its characters plus one cell: 8 - 2 - 1 = 5.
    EXPECT_EQ(field_text_cells(72), 5);
    s_field_unit = sv("\xC2\xB0");  // one character of two bytes
    // Counted in characters, not bytes: 8 - 1 - 1 = 6, where counting bytes would give 5.
    EXPECT_EQ(field_text_cells(72), 6);
    s_field_unit = sv("kilometres");
    // Ten characters and one cell exceed the 8 available; the count stops at 0 instead of going
    // negative.
    EXPECT_EQ(field_text_cells(72), 0);
    // The text box shows fewer characters with a unit beside it.
    char text[] = "123456789";
    uint32_t len = 9;
    std::string shown[2];
    for (int with_unit = 0; with_unit < 2; with_unit++) {
        s_field_unit = with_unit ? sv("dB") : string_view{nullptr, 0};
        begin_at(0, 0);
        // The probe point lies inside the box, so the probe captures the text drawn there.
        devui_set_probe(devui_point{30, 30});
        text_box(devui_rect{20, 20, 72, 24}, 7, text, &len, sizeof text, DEVUI_FIELD_KEEP_HEAD);
        shown[with_unit] = std::string(g_devui_draw.probe_main.text, uint32_t(g_devui_draw.probe_main.copied_len));
        end();
    }
    // The unit is a global that the field code reads; left set, it would narrow fields drawn
    // later.
    s_field_unit = string_view{nullptr, 0};
    EXPECT_EQ(shown[0], "1234567");
    // The box shows one character fewer than its cells in both cases: 8 - 1 = 7 and 5 - 1 = 4.
    EXPECT_EQ(shown[1], "1234");
}

TEST_P(Sliders, CaptionedSliderFollowsTheHandleCentreAndADisabledOneLetsGo) {
    // Panel content from (10, 10), 380 wide: the caption row, then the track at y 32.
    const int32_t hw = skinned() ? 18 : 14;
    const float travel = float(380 - hw);
    float v = 0.5f;
    uint8_t changed = 0;
    auto pass = [&](const devui_input& in, bool disabled) {
        begin(in);
        devui_panel_begin(string_view{}, devui_rect{0, 0, 400, 200});
        devui_set_disabled(disabled ? 1 : 0);
        changed = devui_slider_f32(sv("Gain"), &v, 0, 1);
        // Cleared before the frame ends so that the disabled state covers this slider only.
        devui_set_disabled(0);
        end();
    };
    // Places the pointer where the handle's centre is after 95 px of travel. Unlike a fader, the
    // slider moves on the press itself.
    pass(press(10 + hw / 2 + 95, 40), false);
    EXPECT_EQ(changed, 1);
    EXPECT_FLOAT_EQ(v, 95.0f / travel);
    // The pointer is now outside the track, but the held press keeps the drag going and the value
    // clamps to the end.
    pass(hold(0, 40), false);
    EXPECT_EQ(v, 0.0f);
    pass(hold(2000, 40), false);
    EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(g_devui.active, devui_id_from_label(sv("Gain")));
    // Enabled, x 100 would set about 0.23; the value stays at 1 because a disabled slider ignores
    // the pointer.
    pass(hold(100, 40), true);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(g_devui.active, 0u) << "disabled, it lets go of the press";
}
