// Number boxes: the typed-character filter, parsing, Up and Down steps, the text of a value at
// rest, whole numbers with their bounds and the commit that waits until the focus has moved on,
// and the colour field's popup.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/fields.h"
#include "devui/number_fields.h"
#include "devui/widgets.h"

namespace {

string_view sv(const char* s) {
    return sv_cstr(s);
}

class NumberFields : public widgets::WidgetTest {
protected:
    void TearDown() override {
        s_field_decimals = -1;
        s_field_step = 1.0f;
        s_field_whole = 0;
        s_field_fresh = 0;
        s_field_clamped = 0;
        s_field_unit = string_view{nullptr, 0};
        WidgetTest::TearDown();
    }
    static devui_input typed(int32_t x, int32_t y, const char* text, uint32_t keys = 0) {
        devui_input in = at(x, y);
        const size_t n = std::strlen(text);
        std::memcpy(in.text, text, n);
        in.text_count = uint32_t(n);
        in.keys = keys;
        in.key_event = keys != 0;
        return in;
    }
    std::string edit() const { return std::string(g_devui.edit.text, g_devui.edit.len); }

    // One pass of a box at A (and optionally a whole box at B).
    uint8_t box(const devui_input& in, float* v) {
        begin(in);
        const uint8_t r = field_box(A, 11, v);
        end();
        return r;
    }
    static constexpr devui_rect A{100, 100, 120, 24};
    static constexpr devui_rect B{100, 200, 120, 24};
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Skin, NumberFields, ::testing::Values(0, 1), [](const auto& info) {
    return info.param ? std::string("Skinned") : std::string("Plain");
});

TEST(NumberText, TheInsertFilterTakesDigitsOneSignAndOnePoint) {
    struct {
        const char* keys;
        const char* text;
    } cases[] = {
        {"-1.5", "-1.5"},
        {"-1.5.", "-1.5"},  // a second point is refused
        {"1-5", "15"},      // a minus after the first character is refused
        {"1e5", "15"},      // an exponent cannot be typed
        {"--1", "-1"},
        {"-.5", "-.5"},
        {"0x10", "010"},
        {" 1,5+", "15"},
        {"1234567890123456789012345", "123456789012345678901234"},  // at most 24 bytes
    };
    for (const auto& c : cases) {
        char buf[32] = {};
        uint32_t len = 0, caret = 0;
        for (const char* p = c.keys; *p; p++) devui_field_insert(buf, &len, &caret, *p);
        EXPECT_EQ(std::string(buf, len), c.text) << c.keys;
        EXPECT_EQ(caret, len) << c.keys;
    }
    // A digit before the minus is refused; the caret moves past an accepted byte.
    char buf[32] = "-5";
    uint32_t len = 2, caret = 0;
    EXPECT_EQ(devui_field_insert(buf, &len, &caret, '7'), 0);
    EXPECT_EQ(devui_field_insert(buf, &len, &caret, '.'), 0);
    caret = 1;
    EXPECT_EQ(devui_field_insert(buf, &len, &caret, '.'), 1);
    EXPECT_EQ(std::string(buf, len), "-.5");
    EXPECT_EQ(caret, 2u);
}

TEST(NumberText, ParsingTakesTheWholeTypedAlphabetOnly) {
    struct {
        const char* text;
        bool ok;
        float value;
    } cases[] = {
        {"-1.5", true, -1.5f},  {"12", true, 12.0f},  {".5", true, 0.5f},  {"-.5", true, -0.5f},
        {"1.", false, 0},       {"-", false, 0},      {"", false, 0},      {"1e5", false, 0},
        {"0x10", false, 0},     {"inf", false, 0},    {"1e99", false, 0},  {"+1", false, 0},
        {" 1", false, 0},       {"1-1", false, 0},    {"1.2.3", false, 0},
        {"1000000000000000000000000000000000000000", false, 0},  // 40 bytes
        {"999999999999999999999999", true, 1e24f},               // 24 bytes
    };
    for (const auto& c : cases) {
        float v = -7.0f;
        EXPECT_EQ(devui_field_parse(c.text, uint32_t(std::strlen(c.text)), &v), c.ok ? 1 : 0) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // Beyond the f32 range the conversion fails rather than giving an infinity.
    float v = 0;
    char big[] = "9999999999999999999999.9";
    EXPECT_EQ(devui_field_parse(big, 24, &v), 1);
    s_field_whole_min = 0;
    s_field_whole_max = 0xFFFFFFFFu;
    uint32_t u = 0;
    EXPECT_EQ(whole_parse("16777215", 8, &u), 1);
    EXPECT_EQ(u, 16777215u);
    EXPECT_EQ(whole_parse("16777216", 8, &u), 0);
    EXPECT_EQ(whole_parse("-1", 2, &u), 0);
    EXPECT_EQ(whole_parse("1.0", 3, &u), 0);
    s_field_whole_max = 100;
    EXPECT_EQ(whole_parse("250", 3, &u), 0);
    EXPECT_EQ(whole_parse("100", 3, &u), 1);
    s_field_whole_max = 0;
}

TEST(NumberText, FixedFormatRoundsTheExactValueToEven) {
    char buf[64];
    struct {
        float v;
        int32_t d;
        const char* text;
    } cases[] = {
        {2.5f, 0, "2"}, {3.5f, 0, "4"}, {-0.5f, 0, "-0"}, {0.125f, 2, "0.12"}, {1.0f / 3, 3, "0.333"},
        {2.4f, 3, "2.400"}, {16777215.0f, 0, "16777215"},
    };
    for (const auto& c : cases) {
        const uint32_t n = field_format(buf, sizeof buf, c.v, c.d);
        EXPECT_EQ(std::string(buf, n), c.text) << c.v;
    }
    EXPECT_EQ(field_format(buf, 4, 12345.0f, 0), 0u);  // does not fit
}

TEST_P(NumberFields, RestTextChoosesDecimalsByWidth) {
    char buf[64];
    const float third = 1.0f / 3;
    struct {
        int32_t width;
        const char* text;
    } cases[] = {
        {8 + 5 * 8, "0.333"}, {8 + 4 * 8, "0.33"}, {8 + 3 * 8, "0.3"}, {8 + 2 * 8, "0"}, {8 + 8, "0"},
        {8, "0.333"},  // nothing fits: three decimals
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(rest_text(buf, c.width, third).ptr, rest_text(buf, c.width, third).len), c.text) << c.width;
    s_field_unit = sv("ms");  // three cells fewer
    EXPECT_EQ(rest_text(buf, 8 + 8 * 8, third).len, 5u);
    EXPECT_EQ(rest_text(buf, 8 + 7 * 8, third).len, 4u);
    s_field_unit = string_view{nullptr, 0};
    s_field_decimals = 1;
    EXPECT_EQ(std::string(rest_text(buf, 8, third).ptr, 3), "0.3");
    s_field_decimals = 200;  // too long a text: chosen by width
    EXPECT_EQ(rest_text(buf, 8 + 5 * 8, third).len, 5u);
}

TEST_P(NumberFields, TypingCommitsEachParsedTextAndEscapeRestoresTheValue) {
    float v = 4.0f;
    box(press(A.x + 10, A.y + 10), &v);
    EXPECT_EQ(g_devui.focus.id, 11u);
    EXPECT_EQ(edit(), "4.000");
    box(release(A.x + 10, A.y + 10), &v);
    devui_input in = typed(0, 0, "", DEVUI_KEY_END);
    box(in, &v);
    for (int i = 0; i < 5; i++) box(typed(0, 0, "", DEVUI_KEY_BACKSPACE), &v);
    EXPECT_EQ(edit(), "");
    EXPECT_EQ(box(typed(0, 0, "-1.5e."), &v), 1);
    EXPECT_EQ(edit(), "-1.5");
    EXPECT_EQ(v, -1.5f);
    EXPECT_EQ(box(typed(0, 0, "", DEVUI_KEY_ESCAPE), &v), 1);
    EXPECT_EQ(v, 4.0f);
    EXPECT_EQ(g_devui.focus.id, 0u);
}

TEST_P(NumberFields, UpAndDownStepWithShiftAndCtrl) {
    struct {
        uint32_t keys;
        const char* text;
    } cases[] = {
        {DEVUI_KEY_UP | DEVUI_KEY_SHIFT, "12.500"},
        {DEVUI_KEY_DOWN | DEVUI_KEY_CTRL, "2.400"},
        {DEVUI_KEY_DOWN | DEVUI_KEY_CTRL | DEVUI_KEY_SHIFT, "2.400"},  // Ctrl wins
        {DEVUI_KEY_UP, "3.500"},
        {DEVUI_KEY_UP | DEVUI_KEY_DOWN, "2.5"},  // both: no step
    };
    for (const auto& c : cases) {
        float v = 0.0f;
        s_field_fresh = 1;
        box(press(A.x + 10, A.y + 10), &v);
        box(typed(0, 0, "2.5"), &v);
        ASSERT_EQ(v, 2.5f);
        box(typed(0, 0, "", c.keys), &v);
        EXPECT_EQ(edit(), c.text) << c.keys;
        EXPECT_EQ(g_devui.edit.caret, int32_t(edit().size()));
        box(typed(0, 0, "", DEVUI_KEY_ENTER), &v);
        EXPECT_EQ(g_devui.focus.id, 0u);
    }
    // A step to an infinity is refused and marks the box.
    float v = 3.0e38f;
    s_field_step = 3.0e38f;
    box(press(A.x + 10, A.y + 10), &v);
    box(typed(0, 0, "", DEVUI_KEY_UP | DEVUI_KEY_SHIFT), &v);
    EXPECT_EQ(g_devui.edit.rejected, 1);
    EXPECT_EQ(v, 3.0e38f);
}

TEST_P(NumberFields, WholeNumbersKeepTheirBounds) {
    uint32_t v = 100;
    auto whole = [&](const devui_input& in) {
        begin(in);
        const uint8_t r = whole_box(A, 21, &v, 0, 100, 1);
        end();
        return r;
    };
    whole(press(A.x + 10, A.y + 10));
    EXPECT_EQ(edit(), "100");
    whole(release(A.x + 10, A.y + 10));
    EXPECT_EQ(whole(typed(0, 0, "", DEVUI_KEY_UP)), 0);
    EXPECT_EQ(edit(), "100");  // clamped to the bound
    EXPECT_EQ(v, 100u);
    whole(typed(0, 0, "", DEVUI_KEY_BACKSPACE));
    whole(typed(0, 0, "", DEVUI_KEY_BACKSPACE));
    whole(typed(0, 0, "", DEVUI_KEY_BACKSPACE));
    EXPECT_EQ(whole(typed(0, 0, "250")), 0);  // typing alone never commits a whole number
    EXPECT_EQ(g_devui.edit.rejected, 1);
    EXPECT_EQ(whole(typed(0, 0, "", DEVUI_KEY_ENTER)), 0);  // outside the bounds: nothing committed
    EXPECT_EQ(v, 100u);
    EXPECT_EQ(g_devui.focus.id, 0u);
    // A step commits at once; Enter commits a typed text.
    whole(press(A.x + 10, A.y + 10));
    whole(release(A.x + 10, A.y + 10));
    EXPECT_EQ(whole(typed(0, 0, "", DEVUI_KEY_DOWN | DEVUI_KEY_SHIFT)), 1);
    EXPECT_EQ(v, 90u);
    whole(typed(0, 0, "", DEVUI_KEY_BACKSPACE));
    whole(typed(0, 0, "", DEVUI_KEY_BACKSPACE));
    whole(typed(0, 0, "7"));
    EXPECT_EQ(v, 90u);
    EXPECT_EQ(whole(typed(0, 0, "", DEVUI_KEY_ENTER)), 1);
    EXPECT_EQ(v, 7u);
    // Nothing of the record is left behind for a later box.
    EXPECT_EQ(g_devui.edit.whole.waiting, 0u);
    EXPECT_EQ(g_devui.edit.whole.last_edited, 0u);
}

// The whole box A gets "42" typed and then loses the focus in three ways; each time its next
// call commits the text.
TEST_P(NumberFields, TheWholeCommitWaitsUntilTheFocusHasMovedOn) {
    enum { MOVED, DROPPED, FRAME } ways[] = {MOVED, DROPPED, FRAME};
    for (auto way : ways) {
        uint32_t a = 5, b = 9;
        bool draw_a = true;
        auto pass = [&](const devui_input& in) {
            begin(in);
            // B before A, so that B's press hands A's text over before A runs.
            whole_box(B, 22, &b, 0, 1000, 1);
            const uint8_t r = draw_a ? whole_box(A, 21, &a, 0, 1000, 1) : 0;
            end();
            return r;
        };
        s_field_fresh = 1;
        pass(press(A.x + 10, A.y + 10));
        pass(release(A.x + 10, A.y + 10));
        s_field_fresh = 0;
        pass(typed(0, 0, "42"));
        EXPECT_EQ(a, 5u);
        EXPECT_EQ(g_devui.edit.whole.waiting, 21u);
        if (way == MOVED) {
            EXPECT_EQ(pass(press(B.x + 10, B.y + 10)), 0);  // A is no longer focused in this pass
            EXPECT_EQ(g_devui.focus.id, 22u);
            EXPECT_EQ(pass(release(B.x + 10, B.y + 10)), 1);
        } else if (way == DROPPED) {
            draw_a = false;  // A not called: its focus is dropped at the end of the pass
            pass(at(0, 0));
            EXPECT_EQ(g_devui.focus.id, 0u);
            draw_a = true;
            EXPECT_EQ(pass(at(0, 0)), 1);
        } else {
            draw_a = false;
            pass(at(0, 0));
            // A frame without a pass keeps the record.
            devui_frame_begin(devui_size{800, 600});
            devui_frame_end();
            draw_a = true;
            EXPECT_EQ(pass(at(0, 0)), 1);
        }
        EXPECT_EQ(a, 42u) << int(way);
        EXPECT_EQ(b, 9u) << int(way);
        EXPECT_EQ(g_devui.edit.whole.last_edited, 0u) << int(way);
        // Committed once: the next pass changes nothing.
        EXPECT_EQ(pass(at(0, 0)), 0);
        begin_at(0, 0);
        devui_keyboard_drop();
        end();
    }
}

TEST_P(NumberFields, AHandOverByAnotherWidgetKeepsAWaitingCommit) {
    // Whole box A loses the focus to text box T, whose focus then moves on in the same pass
    // before A ran: A still commits.
    uint32_t a = 5;
    char text[8] = "x";
    uint32_t tlen = 1;
    s_field_fresh = 1;
    begin(press(A.x + 10, A.y + 10));
    whole_box(A, 21, &a, 0, 1000, 1);
    end();
    s_field_fresh = 0;
    begin(typed(0, 0, "42"));
    whole_box(A, 21, &a, 0, 1000, 1);
    end();
    begin(press(B.x + 10, B.y + 10));
    text_box(B, 31, text, &tlen, sizeof text, 0);  // takes the focus from A
    devui_keyboard_take(32, string_view{nullptr, 0}, 0, 0.0f, 8);  // and a third widget from it
    end();
    EXPECT_EQ(g_devui.edit.whole.last_edited, 21u);
    begin_at(0, 0);
    EXPECT_EQ(whole_box(A, 21, &a, 0, 1000, 1), 1);
    end();
    EXPECT_EQ(a, 42u);
}

TEST_P(NumberFields, FreshFocusStartsEmptyAndEscapeRestores) {
    float v = 7.25f;
    s_field_fresh = 1;
    box(press(A.x + 10, A.y + 10), &v);
    EXPECT_EQ(edit(), "");
    EXPECT_EQ(box(typed(0, 0, "3"), &v), 1);
    EXPECT_EQ(v, 3.0f);
    EXPECT_EQ(box(typed(0, 0, "", DEVUI_KEY_ESCAPE), &v), 1);
    EXPECT_EQ(v, 7.25f);
}

TEST_P(NumberFields, ClampedValuesAndDisabledBoxes) {
    float v = 0.0f;
    s_field_clamped = 1;
    s_field_min = -1.0f;
    s_field_max = 1.0f;
    s_field_fresh = 1;
    box(press(A.x + 10, A.y + 10), &v);
    EXPECT_EQ(box(typed(0, 0, "50"), &v), 1);
    EXPECT_EQ(v, 1.0f);
    // Disabled: the focus goes, nothing changes.
    begin_at(0, 0);
    devui_set_disabled(1);
    EXPECT_EQ(field_box(A, 11, &v), 0);
    devui_set_disabled(0);
    EXPECT_EQ(field_box(A, 12, nullptr), 0);
    end();
    EXPECT_EQ(g_devui.focus.id, 0u);
}

TEST_P(NumberFields, TheColourSwatchOpensChannelSliders) {
    float rgb[3] = {1.0f, 0.5f, 0.0f};
    devui_rect row{};
    auto pass = [&](const devui_input& in) {
        begin(in);
        devui_panel_begin(sv("P"), devui_rect{0, 0, 400, 300});
        const uint8_t r = devui_field_color(sv("tint"), rgb);
        row = g_devui.tip.item_rect;
        end();
        return r;
    };
    pass(at(0, 0));
    ASSERT_EQ(row.h, 24);
    const int32_t sx = row.x + 8 * g_devui.label_cells + 4 + 12, sy = row.y + 12;
    pass(press(sx, sy));
    pass(release(sx, sy));
    EXPECT_EQ(g_devui.popup.id, devui_id_from_label(sv("tint")));
    pass(at(0, 0));
    ASSERT_EQ(g_devui.popup.aux_count, 3);
    const devui_rect blue = g_devui.popup.aux_rects[2];
    EXPECT_EQ(blue.h, 24);
    EXPECT_EQ(blue.y - g_devui.popup.aux_rects[1].y, 30);
    const int32_t bx = blue.x + blue.w / 4, by = blue.y + 12;  // inside the track, skinned or not
    pass(press(bx, by));
    EXPECT_GT(rgb[2], 0.1f);  // written back when a slider changed
    EXPECT_EQ(rgb[0], 1.0f);
    pass(release(bx, by));
}

TEST_P(NumberFields, Vec3WritesBackOnlyOnAChange) {
    float xyz[3] = {1, 2, 3};
    begin_at(0, 0);
    devui_panel_begin(sv("P"), devui_rect{0, 0, 400, 300});
    EXPECT_EQ(devui_field_vec3(sv("pos"), xyz), 0);
    const devui_rect row = g_devui.tip.item_rect;
    end();
    EXPECT_EQ(row.h, 24);
    EXPECT_EQ(xyz[1], 2.0f);
}
