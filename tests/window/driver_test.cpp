#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "devui/core.h"
#include "window/driver.h"
#include "window/winutil.h"

namespace {
std::string str(string_view v) { return std::string(v.ptr ? v.ptr : "", v.len); }
}  // namespace

TEST(WindowDriver, NextCharacterSkipsControls) {
    struct Case {
        std::string in;
        std::vector<std::string> out;
    } cases[] = {
        {"", {}},
        {"ab", {"a", "b"}},
        {"a\r\nb\tc", {"a", "b", "c"}},
        {"\x7f" "x", {"x"}},
        {"\xc2\x85" "\xc2\xa0", {"\xc2\xa0"}},                          // a C1 control, then a no-break space
        {"\xf0\x9f\x98\x80" "!", {"\xf0\x9f\x98\x80", "!"}},            // a 4-byte character whole
        {"\xe2\x82\xac\x80\x80", {"\xe2\x82\xac\x80", "\x80"}},          // at most 4 bytes a character
        {"\x1b[A", {"[", "A"}},
    };
    for (const Case& c : cases) {
        string_view rest{c.in.data(), c.in.size()};
        std::vector<std::string> got;
        for (string_view ch = next_character(&rest); ch.len; ch = next_character(&rest)) got.push_back(str(ch));
        EXPECT_EQ(got, c.out) << testing::PrintToString(c.in);
    }
}

TEST(WindowDriver, ScaleSteps) {
    struct Case {
        uint32_t dpi;
        uint8_t step;
        devui_size window;
    } cases[] = {{96, 0, {720, 480}}, {119, 0, {720, 480}}, {120, 1, {1080, 720}}, {144, 1, {1080, 720}},
                 {167, 1, {1080, 720}}, {168, 2, {1440, 960}}, {240, 2, {1440, 960}}};
    for (const Case& c : cases) {
        EXPECT_EQ(window_scale_for(c.dpi), c.step) << c.dpi;
        devui_size s = window_scaled({720, 480}, c.step);
        EXPECT_EQ(s.w, c.window.w) << c.dpi;
        EXPECT_EQ(s.h, c.window.h) << c.dpi;
    }
    devui_size odd = window_scaled({481, 321}, 1);
    EXPECT_EQ(odd.w, 721);  // rounded toward 0
    EXPECT_EQ(odd.h, 481);
}

TEST(WindowDriver, TheNextFrameIsPlanned) {
    struct Case {
        const char* name;
        bool was_dirty, animate;
        uint64_t owner;
        float timer, last;
        double deadline;  // after a last pass at 10 s; 0 none
    } cases[] = {
        {"a tip at 0.3 s after a dirty frame", true, false, 7, 0.3f, 0.0f, 10.21},
        {"a tip whose timer grew, not dirty", false, false, 7, 0.4f, 0.3f, 10.11},
        {"a tip whose timer stands still, not dirty", false, false, 7, 0.3f, 0.3f, 0},
        {"a tip already shown", true, false, 7, 0.6f, 0.0f, 0},
        {"no tip", true, false, 0, 0.0f, 0.0f, 0},
        {"animating", false, true, 0, 0.0f, 0.0f, 10.016},
        {"animating beats the tip", true, true, 7, 0.2f, 0.0f, 10.016},
    };
    for (const Case& c : cases) {
        float last = c.last;
        double d = window_plan(c.was_dirty, c.animate, c.owner, c.timer, &last, 10.0);
        EXPECT_NEAR(d, c.deadline, 1e-6) << c.name;
        EXPECT_EQ(last, c.timer) << c.name;
    }
}

TEST(WindowDriver, IdleWindowWaitsForeverAndResizesMarkDirtyOnlyWhenChanged) {
    wintest::Session w;
    EXPECT_EQ(window_wait(), -1) << "an idle window plans no frame";
    window_resize({720, 480}, 0);
    EXPECT_EQ(window_wait(), -1) << "the same size and step is no change";
    window_resize({0, 0}, 0);
    EXPECT_EQ(window_wait(), -1) << "a minimised window's zero size is ignored";
    window_resize({721, 480}, 0);
    EXPECT_EQ(window_wait(), 0);
    w.settle();
    window_resize({721, 480}, 1);
    EXPECT_EQ(window_wait(), 0) << "a new step alone is a change";
    w.settle();
    EXPECT_EQ(g_window.pixels_width, 721);
}

TEST(WindowDriver, TypedTextLongerThanTheInputGoesOverSeveralPasses) {
    wintest::Session w;
    window::State st;
    w.show(st);
    ASSERT_TRUE(w.clickLabel("Settings"));
    devui_rect label;
    ASSERT_TRUE(wintest::find("Type a path", &label));
    w.click({label.x + 140, label.y + label.h / 2});
    ASSERT_TRUE(window_editing());
    std::string text = "C:\\Program Files (x86)\\World of Warcraft\\_forever_ \xf0\x9f\x98\x80 end";
    window_type({text.data(), text.size()});
    w.settle();
    devui_query_result q{};
    devui_query(&q);
    EXPECT_EQ(std::string(q.edit_text, q.edit_length), text);
}

TEST(WindowDriver, PasteStopsAtTheFieldsRoomAndSkipsLineEnds) {
    wintest::Session w;
    w.show(window::State{});
    ASSERT_TRUE(w.clickLabel("Settings"));
    devui_rect label;
    ASSERT_TRUE(wintest::find("Type a path", &label));
    devui_point field{label.x + 140, label.y + label.h / 2};
    w.click(field);
    ASSERT_TRUE(window_editing());
    std::string p = "ab\r\ncd";
    window_paste({p.data(), p.size()});
    devui_query_result q{};
    devui_query(&q);
    EXPECT_EQ(std::string(q.edit_text, q.edit_length), "abcd");

    std::string fill(1010, 'x');  // 4 + 1010: room for 10 more
    window_type({fill.data(), fill.size()});
    std::string more = "0123456789ABCDEFGHIJ";
    window_paste({more.data(), more.size()});
    q = {};
    devui_query(&q);
    ASSERT_EQ(q.edit_length, 1024u);
    EXPECT_EQ(std::string(q.edit_text + 1014, 10), "0123456789");
}

// The process may end while the window thread still runs: nothing the thread touches may have a
// destructor that runs at the end.
static_assert(std::is_trivially_destructible_v<window_globals>, "the frame record needs no destructor");
static_assert(std::is_trivially_destructible_v<devui_input>, "the input record needs no destructor");
