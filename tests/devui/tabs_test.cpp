// Drag sources and drop targets, the split view and splitter, tabs, sections, tree rows and the
// basic rows under presses and drags.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/tabs.h"
#include "devui/widgets.h"

namespace {

string_view sv(const char* s) {
    return sv_cstr(s);
}

bool same(devui_rect a, devui_rect b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}
std::string str(devui_rect r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) + ", " +
           std::to_string(r.h) + ")";
}

class Tabs : public widgets::WidgetTest {
protected:
    std::string probe_text() const {
        return std::string(g_devui_draw.probe_main.text, uint32_t(g_devui_draw.probe_main.copied_len));
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Skin, Tabs, ::testing::Values(0, 1), [](const auto& info) {
    return info.param ? std::string("Skinned") : std::string("Plain");
});

// ---------------------------------------------------------------------------------------------
// Drag and drop

TEST_P(Tabs, DragSourceDecisions) {
    const devui_rect src{100, 100, 80, 24};
    const devui_drag_payload payload{7, {11, 22}, sv("Moving a thing")};
    struct step {
        devui_input in;
        bool disabled;
        uint8_t want;
        uint8_t state_after;  // the drag record's state when the pass ends
    };
    struct {
        const char* what;
        std::vector<step> steps;
    } cases[] = {
        {"press over arms it", {{press(110, 110), false, 0, 1}}},
        {"press outside does nothing", {{press(10, 10), false, 0, 0}}},
        {"press and release in one pass is a click",
         {{[] { devui_input i = press(110, 110); i.left_released = 1; i.left_down = 0; return i; }(), false, 1, 0}}},
        {"released over it before a drag: a click", {{press(110, 110), false, 0, 1}, {release(111, 110), false, 1, 0}}},
        {"released just outside before a drag: nothing",
         {{press(101, 101), false, 0, 1}, {release(99, 101), false, 0, 0}}},
        {"released far away: the drag begins and ends in that pass",
         {{press(110, 110), false, 0, 1}, {release(300, 300), false, 2, 0}}},
        {"moved past the threshold: dragging",
         {{press(110, 110), false, 0, 1}, {hold(115, 110), false, 2, 2}, {hold(200, 200), false, 2, 2}}},
        {"within the threshold it stays armed", {{press(110, 110), false, 0, 1}, {hold(113, 112), false, 0, 1}}},
        {"disabled while armed: cleared", {{press(110, 110), false, 0, 1}, {hold(111, 110), true, 0, 0}}},
        {"disabled while dragging reports nothing", {{press(110, 110), false, 0, 1}, {hold(140, 110), true, 0, 2}}},
        {"a disabled source never arms", {{press(110, 110), true, 0, 0}}},
    };
    for (const auto& c : cases) {
        devui_drag_clear();
        g_devui.active = 0;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const step& s = c.steps[i];
            begin(s.in);
            devui_set_disabled(s.disabled ? 1 : 0);
            EXPECT_EQ(devui_drag_source(src, sv("src"), &payload), s.want) << c.what << ", pass " << i;
            devui_set_disabled(0);
            end();
            EXPECT_EQ(g_devui.widgets.drag.state, s.state_after) << c.what << ", pass " << i;
        }
        begin(release(0, 0));
        end();
    }
    // What the drag carries.
    begin(press(110, 105));
    devui_drag_source(src, sv("src"), &payload);
    end();
    begin(hold(160, 105));
    struct devui_drag_query q {};
    devui_drag_query(&q);
    EXPECT_EQ(q.state, 2);
    EXPECT_EQ(q.kind, 7u);
    EXPECT_EQ(std::string(q.label.ptr, q.label.len), "Moving a thing");
    EXPECT_EQ(q.grab_x, 10);
    EXPECT_EQ(q.grab_y, 5);
    end();
}

TEST_P(Tabs, DropTargetsFirstClaimantWinsAndKindsWrapAt32) {
    const devui_rect src{10, 10, 50, 20};
    const devui_drag_payload payload{33, {1, 2}, sv("x")};
    begin(press(20, 20));
    devui_drag_source(src, sv("src"), &payload);
    end();
    struct {
        const char* what;
        uint32_t mask;
        uint8_t want;
    } masks[] = {{"bit 1 accepts kind 33", 0x2, 1}, {"bit 0 does not", 0x1, 0}, {"all", 0xffffffffu, 1}};
    for (const auto& m : masks) {
        begin(hold(300, 300));
        EXPECT_EQ(devui_drop_target(devui_rect{250, 250, 100, 100}, sv("t"), m.mask, nullptr), m.want) << m.what;
        end();
    }
    begin(hold(300, 300));
    struct devui_drag_query q {};
    EXPECT_EQ(devui_drop_area(devui_rect{250, 250, 100, 100}, sv("first"), 0x2, &q), 1);
    EXPECT_EQ(q.state, 2);
    EXPECT_EQ(devui_drop_target(devui_rect{200, 200, 200, 200}, sv("second"), 0x2, nullptr), 0);
    EXPECT_EQ(g_devui.widgets.drag.target, devui_id_from_label(sv("first")));
    end();
    begin(release(300, 300));
    EXPECT_EQ(devui_drop_target(devui_rect{250, 250, 100, 100}, sv("t"), 0x2, nullptr), 2) << "dropped";
    end();
    EXPECT_EQ(g_devui.widgets.drag.state, 0);
    begin(hold(300, 300));
    EXPECT_EQ(devui_drop_target(devui_rect{250, 250, 100, 100}, sv("t"), 0x2, nullptr), 0) << "no drag";
    end();
}

// ---------------------------------------------------------------------------------------------
// Split view

TEST(SplitPlace, SizesMinimaAndCollapse) {
    const devui_split_config cfg{0, 0, DEVUI_COLLAPSE_STRIP, 100, 50, sv("Left"), DEVUI_COLLAPSE_STRIP, sv("Right")};
    const uint32_t modes = DEVUI_COLLAPSE_STRIP | DEVUI_COLLAPSE_STRIP << 8;
    devui_split_layout l;
    struct {
        const char* what;
        devui_rect rect;
        devui_split_state st;
        int32_t size;
        int32_t divider_w;
    } cases[] = {
        {"wanted size", {0, 0, 500, 300}, {200, 0, 0}, 200, 6},
        {"below the minimum", {0, 0, 500, 300}, {20, 0, 0}, 100, 6},
        {"larger than the room: room less the other minimum", {0, 0, 500, 300}, {900, 0, 0}, 444, 6},
        {"a minimum larger than the room still fits", {0, 0, 120, 300}, {200, 0, 0}, 64, 6},
        {"5 px wide: a 5-px divider and empty panes", {0, 0, 5, 300}, {200, 0, 0}, 0, 5},
        {"sized pane collapsed to its strip", {0, 0, 500, 300}, {200, 1, 0}, 24, 6},
        {"other pane collapsed to its strip", {0, 0, 500, 300}, {200, 0, 1}, 470, 6},
        {"both flags: the other pane's collapse wins", {0, 0, 500, 300}, {200, 1, 1}, 470, 6},
    };
    for (const auto& c : cases) {
        place(c.rect, &cfg, modes, &c.st, &l);
        EXPECT_EQ(l.size, c.size) << c.what;
        EXPECT_EQ(l.divider.w, c.divider_w) << c.what;
        EXPECT_EQ(l.divider.x, c.size) << c.what;
        EXPECT_EQ(int64_t(l.sized.w) + l.divider.w + l.other.w, c.rect.w) << c.what;
    }
    devui_split_state both{200, 1, 1};
    place(devui_rect{0, 0, 500, 300}, &cfg, modes, &both, &l);
    EXPECT_TRUE(same(l.other_strip, l.other)) << "the collapsed other pane is its strip";
    EXPECT_EQ(l.other_content.w, 0);
    EXPECT_TRUE(same(l.sized_strip, devui_rect{0, 0, 470, 24})) << str(l.sized_strip);
    EXPECT_TRUE(same(l.sized_content, devui_rect{0, 24, 470, 276})) << str(l.sized_content);
    // Stacked with the sized pane last.
    const devui_split_config stacked{1, 1, DEVUI_COLLAPSE_NONE, 40, 40, {}, DEVUI_COLLAPSE_NONE, {}};
    devui_split_state st{100, 0, 0};
    place(devui_rect{10, 20, 200, 300}, &stacked, 0, &st, &l);
    EXPECT_TRUE(same(l.other, devui_rect{10, 20, 200, 194})) << str(l.other);
    EXPECT_TRUE(same(l.divider, devui_rect{10, 214, 200, 6})) << str(l.divider);
    EXPECT_TRUE(same(l.sized, devui_rect{10, 220, 200, 100})) << str(l.sized);
}

TEST_P(Tabs, SplitStripClicksAndDividerDrags) {
    const devui_split_config cfg{0, 0, DEVUI_COLLAPSE_STRIP, 100, 50, sv("Left"), DEVUI_COLLAPSE_STRIP, sv("Right")};
    const devui_rect rect{0, 0, 500, 300};
    devui_split_state st{200, 1, 1};
    devui_split_result r{};
    auto pass = [&](const devui_input& in) {
        begin(in);
        r = devui_split(rect, sv("split"), &cfg, &st);
        end();
    };
    // Both flags set: a click on the sized pane's strip leaves it collapsed and clears the other.
    pass(press(100, 10));
    pass(release(100, 10));
    EXPECT_EQ(st.sized_collapsed, 1);
    EXPECT_EQ(st.other_collapsed, 0);
    EXPECT_TRUE(r.changed);
    // Open it again.
    pass(press(10, 10));
    pass(release(10, 10));
    EXPECT_EQ(st.sized_collapsed, 0);
    EXPECT_EQ(r.size, 200);

    // Drag the divider: a resize, then below (100 + 24) / 2 = 62 collapses and keeps the size.
    for (int i = 0; i < 30; i++) pass(at(300, 300));  // no double press with the last one
    pass(press(203, 150));
    EXPECT_TRUE(r.dragging);
    pass(hold(253, 150));
    EXPECT_EQ(st.size, 250);
    EXPECT_EQ(r.size, 250);
    EXPECT_EQ(devui_cursor_shape(), DEVUI_CURSOR_RESIZE_X);
    pass(hold(65, 150));  // 62 px: not below the half
    EXPECT_EQ(st.sized_collapsed, 0);
    EXPECT_EQ(st.size, 100) << "the minimum";
    pass(hold(64, 150));  // 61 px
    EXPECT_EQ(st.sized_collapsed, 1);
    EXPECT_EQ(st.size, 200) << "the size at the press";
    EXPECT_EQ(r.size, 24);
    pass(hold(470, 150));
    EXPECT_EQ(st.other_collapsed, 1) << "past the other pane's half minimum";
    pass(release(470, 150));
    pass(at(470, 150));
    EXPECT_FALSE(r.dragging);
    // A double press on the divider opens both panes again instead of resizing.
    const int32_t x = r.divider.x + 2;
    pass(press(x, 150));
    pass(release(x, 150));
    pass(press(x, 150));
    EXPECT_EQ(st.other_collapsed, 0);
    EXPECT_EQ(st.sized_collapsed, 0);
    pass(hold(x + 40, 150));
    EXPECT_EQ(st.size, 200) << "no resize for the rest of a double press";
    pass(release(x + 40, 150));
}

TEST_P(Tabs, SplitterMovesWithinItsBounds) {
    int32_t pos = 100;
    auto pass = [&](const devui_input& in) {
        begin(in);
        const uint8_t r = devui_splitter(sv("bar"), devui_rect{pos, 0, 6, 300}, &pos, 50, 400);
        end();
        return r;
    };
    EXPECT_EQ(pass(press(102, 10)), 0);
    EXPECT_EQ(pass(hold(152, 10)), 1);
    EXPECT_EQ(pos, 150) << "the grab offset is kept";
    EXPECT_EQ(pass(hold(152, 10)), 0);
    pass(hold(2, 10));
    EXPECT_EQ(pos, 50);
    pass(hold(700, 10));
    EXPECT_EQ(pos, 400);
    pass(release(700, 10));
}

// ---------------------------------------------------------------------------------------------
// Tabs, sections, tree rows

TEST_P(Tabs, TabStripHoldsThreeTabsIn100Px) {
    begin(press(10, 40));
    devui_panel_begin_tabbed(sv(""), devui_rect{0, 0, 300, 100});
    const char* labels[4] = {"t0", "t1", "t2", "t3"};
    int32_t ys[4] = {-1, -1, -1, -1};
    for (int i = 0; i < 4; i++) {
        devui_tab(sv(labels[i]), 0, sv(labels[i]), i == 0);
        if (g_devui.tip.item_id) ys[i] = g_devui.tip.item_rect.y;
    }
    end();
    EXPECT_EQ(ys[0], 4);
    EXPECT_EQ(ys[1], 32);
    EXPECT_EQ(ys[2], 60);
    EXPECT_EQ(ys[3], -1);
    begin(release(10, 40));
    devui_panel_begin_tabbed(sv(""), devui_rect{0, 0, 300, 100});
    EXPECT_EQ(devui_tab(sv("t0"), 0, sv("t0"), 1), 0);
    EXPECT_EQ(devui_tab(sv("t1"), 0, sv("t1"), 0), 1) << "clicked";
    end();
    // A panel without tabs has no strip.
    begin_at(0, 0);
    devui_panel_begin(sv(""), devui_rect{0, 0, 300, 100});
    EXPECT_EQ(devui_tab(sv("t0"), 0, sv("t0"), 0), 0);
    EXPECT_EQ(g_devui.tip.item_id, 0u);
    end();
}

TEST_P(Tabs, SectionsAndTreeRows) {
    const devui_rect r{10, 10, 200, 24};
    begin(press(50, 20));
    EXPECT_EQ(devui_section_at(r, sv("sec"), sv("Section"), 0), 0);
    end();
    begin(release(50, 20));
    devui_set_probe(devui_point{50, 20});
    EXPECT_EQ(devui_section_at(r, sv("sec"), sv("Section"), 0), 1);
    EXPECT_EQ(probe_text(), "Section");
    EXPECT_EQ(g_devui_draw.probe_main.kind, 10);
    end();
    // Tree rows: the indent grows 20 px a level; leaves keep the text where marks would be.
    struct {
        uint32_t depth;
        uint8_t mark;
    } rows[] = {{0, DEVUI_TREE_CLOSED}, {0, DEVUI_TREE_LEAF}, {2, DEVUI_TREE_OPEN}, {1000, DEVUI_TREE_LEAF}};
    for (const auto& row : rows) {
        begin_at(400, 400);
        devui_set_probe(devui_point{12, 20});
        devui_tree_row(r, sv("row"), row.depth, row.mark, 0, sv("Node"), 0);
        EXPECT_EQ(g_devui_draw.probe_main.kind, 5);
        const std::string shown = probe_text();
        end();
        if (row.depth < 1000) {
            EXPECT_EQ(shown, "Node") << row.depth;
        } else {
            EXPECT_EQ(shown, "") << "indented past the row";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Basic rows

TEST_P(Tabs, ProgressPercentInSinglePrecisionAndTheSmallestFill) {
    struct {
        float f;
        const char* text;
    } cases[] = {{0.29f, "29%"}, {0.0f, "0%"}, {1.0f, "100%"}, {0.995f, "99%"}, {2.0f, "100%"}, {NAN, "0%"},
                 {1e-9f, "0%"}, {0.57f, "57%"}};
    for (const auto& c : cases) {
        begin_at(0, 0);
        devui_set_probe(devui_point{20, 15});
        devui_progress_at(devui_rect{10, 10, 200, 12}, c.f);
        EXPECT_EQ(g_devui_draw.probe_main.kind, 17);
        EXPECT_EQ(probe_text(), c.text) << c.f;
        end();
    }
    if (skinned()) return;
    // A tiny fraction still draws a 1-px fill.
    begin_at(0, 0);
    devui_progress_at(devui_rect{10, 10, 200, 12}, 1e-9f);
    uint32_t n = 0;
    const devui_vertex* v = devui_draw_vertices(&n);
    ASSERT_EQ(n, 12u);
    EXPECT_FLOAT_EQ(v[6 + 2].x - v[6].x, 1.0f);
    end();
}

TEST_P(Tabs, CheckboxFlipsOnlyWhenTheBoxFits) {
    for (int32_t width : {200, 8 * 8 + 4 + 23}) {
        uint8_t value = 0;
        uint8_t results[2];
        for (int step = 0; step < 2; step++) {
            begin(step == 0 ? press(90, 20) : release(90, 20));
            devui_panel_begin(string_view{}, devui_rect{0, 0, width + 20, 200});
            results[step] = devui_checkbox(sv("Check"), &value);
            end();
        }
        const bool fits = width >= 8 * 8 + 4 + 24;
        EXPECT_EQ(results[1], fits ? 1 : 0) << width;
        EXPECT_EQ(value, fits ? 1 : 0) << width;
    }
}

TEST_P(Tabs, ColourRowSlidersSetTheChannels) {
    float rgb[3] = {0.5f, 0.25f, 1.0f};
    // Label column 64 px and a 4-px gap: the value column starts at 78 and is 262 wide.
    const int32_t hw = skinned() ? 18 : 14;
    const float span = float(262 - hw);
    auto pass = [&](const devui_input& in) {
        begin(in);
        devui_panel_begin(string_view{}, devui_rect{0, 0, 350, 300});
        const uint8_t r = devui_color(sv("Tint"), rgb);
        end();
        return r;
    };
    // Rows: the swatch at y 10, the channels at 40, 70 and 100.
    EXPECT_EQ(pass(press(78 + hw / 2 + 50, 80)), 1);
    EXPECT_FLOAT_EQ(rgb[1], 50.0f / span);
    EXPECT_EQ(pass(hold(0, 80)), 1);
    EXPECT_EQ(rgb[1], 0.0f);
    EXPECT_EQ(pass(hold(0, 80)), 0);
    pass(release(0, 80));
    EXPECT_FLOAT_EQ(rgb[0], 0.5f);
    EXPECT_FLOAT_EQ(rgb[2], 1.0f);
}
