// The data grid: the cursor's repair off skip columns, presses on rows and on the header, the
// keys with Page Down by a view less one row, header titles that run over untitled columns, row
// colours by their alpha byte and the marked row.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/grid.h"
#include "devui/widgets.h"

namespace {

string_view sv(const char* s) {
    return sv_cstr(s);
}

string_view cell_text(uint64_t, uint32_t row, uint32_t column, char* scratch, uint32_t size) {
    const int n = std::snprintf(scratch, size, "r%uc%u", unsigned(row), unsigned(column));
    return string_view{scratch, uint64_t(n)};
}
uint32_t s_row_colour = 0;
uint32_t row_colour(uint64_t, uint32_t) {
    return s_row_colour;
}

class Grid : public widgets::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        for (auto& c : cols_) c = devui_grid_column{6, 0, 0, 0, 0, {}, {}};
        spec_.columns = cols_;
        spec_.column_count = 5;
        spec_.frozen = 1;
        spec_.row_count = 100;
        spec_.text = cell_text;
    }
    devui_grid_result pass(const devui_input& in, devui_grid_state* st) {
        begin(in);
        const devui_grid_result r = devui_grid(nullptr, R, sv("grid"), &spec_, st);
        end();
        return r;
    }
    static devui_input key(uint32_t k) {
        devui_input in = at(0, 0);
        in.keys = k;
        in.key_event = 1;
        return in;
    }
    // A 7-px well inset; 10 rows of 20 px, no header, no horizontal bar (5 x 52 px fit in 400).
    static constexpr devui_rect R{10, 10, 414, 214};
    devui_grid_column cols_[5];
    devui_grid_spec spec_{};
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Skin, Grid, ::testing::Values(0, 1), [](const auto& info) {
    return info.param ? std::string("Skinned") : std::string("Plain");
});

TEST_P(Grid, ACursorOnASkipColumnIsRepaired) {
    struct {
        uint8_t skip[5];
        uint32_t from, to;
        bool changed;
    } cases[] = {
        {{0, 0, 1, 0, 0}, 2, 3, true},   // selectable on both sides: to the right
        {{0, 0, 1, 1, 1}, 2, 1, true},   // only skips to the right: to the left
        {{1, 1, 1, 1, 1}, 2, 2, false},  // nothing selectable: it stays
        {{0, 0, 0, 0, 0}, 9, 4, true},   // past the columns
    };
    for (const auto& c : cases) {
        for (uint32_t j = 0; j < 5; j++) cols_[j].skip = c.skip[j];
        devui_grid_state st{0, c.from, 0, 1};
        const devui_grid_result r = pass(at(0, 0), &st);
        EXPECT_EQ(st.cursor_column, c.to) << c.from;
        EXPECT_EQ(r.changed, c.changed ? 1 : 0) << c.from;
    }
}

TEST_P(Grid, PressesSelectVisibleRowsAndKeysMoveTheCursor) {
    devui_grid_state st{0, 1, 0, 1};
    // Row 3, column 2 (x 17 + 52 + 52 + 10).
    devui_grid_result r = pass(press(17 + 104 + 10, 17 + 3 * 20 + 5), &st);
    EXPECT_EQ(st.cursor_row, 3u);
    EXPECT_EQ(st.cursor_column, 2u);
    EXPECT_EQ(r.keyboard_owner, 1);
    pass(release(17 + 104 + 10, 17 + 65), &st);
    // A press below the last visible row selects nothing.
    pass(press(17 + 104 + 10, 17 + 10 * 20 + 2), &st);
    EXPECT_EQ(st.cursor_row, 3u);
    pass(release(0, 0), &st);
    pass(press(17 + 10, 17 + 5), &st);
    pass(release(17 + 10, 17 + 5), &st);
    EXPECT_EQ(st.cursor_row, 0u);
    struct {
        uint32_t key;
        uint32_t row;
        uint32_t scroll;
    } steps[] = {
        {DEVUI_KEY_PAGE_DOWN, 9, 0}, {DEVUI_KEY_PAGE_DOWN, 18, 9}, {DEVUI_KEY_DOWN, 19, 10},
        {DEVUI_KEY_PAGE_UP, 10, 10}, {DEVUI_KEY_END, 99, 90},      {DEVUI_KEY_DOWN, 99, 90},
        {DEVUI_KEY_HOME, 0, 0},      {DEVUI_KEY_UP, 0, 0},
    };
    for (const auto& s : steps) {
        pass(key(s.key), &st);
        EXPECT_EQ(st.cursor_row, s.row) << s.key;
        EXPECT_EQ(st.scroll_row, s.scroll) << s.key;
    }
    cols_[1].skip = 1;
    st.cursor_column = 2;
    pass(key(DEVUI_KEY_LEFT), &st);
    EXPECT_EQ(st.cursor_column, 0u);  // over the skip column
    pass(key(DEVUI_KEY_RIGHT), &st);
    EXPECT_EQ(st.cursor_column, 2u);
    // A press elsewhere takes the ownership: keys do nothing.
    pass(press(700, 500), &st);
    pass(release(700, 500), &st);
    pass(key(DEVUI_KEY_DOWN), &st);
    EXPECT_EQ(st.cursor_row, 0u);
}

TEST_P(Grid, APressOnTheHeaderOnlyTakesTheKeyboard) {
    cols_[0].title = sv("Name");
    devui_grid_state st{4, 1, 2, 1};
    const devui_grid_result r = pass(press(17 + 60, 17 + 5), &st);
    EXPECT_EQ(r.keyboard_owner, 1);
    EXPECT_EQ(st.cursor_row, 4u);
    EXPECT_EQ(st.cursor_column, 1u);
    EXPECT_EQ(st.scroll_row, 2u);
}

TEST_P(Grid, AHeaderTitleRunsOverUntitledColumns) {
    spec_.frozen = 0;
    cols_[2].title = sv("A long title over three columns");
    cols_[4].title = sv("Last");
    devui_grid_state st{0, 0, 0, 0};
    begin_at(0, 0);
    devui_set_probe(devui_point{17 + 104 + 2 + 8 * 10, 17 + 8});  // inside column 3, on the title row
    devui_grid(nullptr, R, sv("grid"), &spec_, &st);
    end();
    struct devui_draw_query q{};
    devui_draw_query(&q);
    // From column 2's x + 2 up to 6 px before column 4's cell: (104 + 4 - 6 - 2) / 8 = 12 cells.
    const std::string shown(q.probe.text, size_t(q.probe.copied_len));
    EXPECT_EQ(q.probe.kind, DEVUI_PROBE_TEXT_KIND);
    EXPECT_EQ(shown, "A long titl");  // 11 characters and the cut mark
}

TEST_P(Grid, RowColoursNeedAlphaAndTheMarkedRowIsReported) {
    spec_.row_colour = row_colour;
    cols_[0].skip = cols_[1].skip = cols_[2].skip = cols_[3].skip = cols_[4].skip = 1;  // no cursor row fill
    struct {
        uint32_t colour;
        uint32_t fills;
    } cases[] = {{0x00FFFFFFu, 0}, {0x01000000u, 10}};
    for (const auto& c : cases) {
        s_row_colour = c.colour;
        devui_grid_state st{0, 0, 0, 1};
        begin_at(0, 0);
        const uint32_t before = g_devui_draw.vertex_count;
        devui_grid(nullptr, R, sv("grid"), &spec_, &st);
        uint32_t fills = 0;
        for (uint32_t i = before; i < g_devui_draw.vertex_count; i += 6)
            if (g_devui_draw.vertices[i].colour == c.colour) fills++;
        end();
        EXPECT_EQ(fills, c.fills) << std::hex << c.colour;
    }
    spec_.row_colour = nullptr;
    spec_.marked_on = 1;
    spec_.marked_row = 12;
    devui_grid_state st{0, 0, 5, 1};
    const devui_grid_result r = pass(at(0, 0), &st);
    EXPECT_EQ(r.marked_shown, 1);
    EXPECT_EQ(r.marked_rect.y, 17 + 7 * 20);
    EXPECT_EQ(r.marked_rect.w, 5 * 52);
    st.scroll_row = 20;
    EXPECT_EQ(pass(at(0, 0), &st).marked_shown, 0);
}
