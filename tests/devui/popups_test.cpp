// The dropdown, popup, menu bar and context menus under presses and hovering, the placement
// rules near the window's edges, and the geometry of lists of fixed-height rows.
#include <gtest/gtest.h>

#include <string>

#include "devui/base.h"
#include "devui/buttons.h"
#include "devui/core.h"
#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/popups.h"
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

class Popups : public widgets::WidgetTest {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Skin, Popups, ::testing::Values(0, 1), [](const auto& info) {
    return info.param ? std::string("Skinned") : std::string("Plain");
});

// ---------------------------------------------------------------------------------------------
// List geometry

TEST(ListGeometry, RowsThatTouchTheView) {
    struct {
        uint32_t n;
        int32_t offset, view;
        uint32_t first, count;
    } cases[] = {
        {100, 0, 90, 0, 3},    // rows 0..2 (row 2 at 60..84)
        {100, 31, 90, 1, 4},   // rows 1 to 4 touch 31..121
        {100, 23, 30, 0, 2},   // row 0 still shows its last pixel
        {100, 24, 30, 1, 1},   // row 0 has just left, row 1 starts at 30
        {0, 0, 90, 0, 0},      // no rows
        {100, 0, 0, 0, 0},     // no view
        {100, 0, -5, 0, 0},
        {5, 500, 90, 0, 0},    // scrolled past the end
        {5, 90, 90, 3, 2},     // the last two rows
        {100, -90, 90, 0, 0},  // above the list, nothing reaches down
        {100, -30, 90, 0, 2},
        {20000, 2000000, 90, 0, 0},  // beyond the 16,384 rows a list counts
    };
    for (const auto& c : cases) {
        uint32_t first = 99, count = 99;
        devui_list_rows(c.n, c.offset, c.view, &first, &count);
        EXPECT_EQ(first, c.first) << c.n << " rows, offset " << c.offset << ", view " << c.view;
        EXPECT_EQ(count, c.count) << c.n << " rows, offset " << c.offset << ", view " << c.view;
    }
    // Other geometries: the search list's (24, 24); a pitch of no pixels lays out nothing.
    uint32_t first = 0, count = 0;
    devui_list_rows_with(devui_list_geometry{24, 24}, 100, 48, 48, &first, &count);
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(count, 2u);
    devui_list_rows_with(devui_list_geometry{24, 0}, 100, 48, 48, &first, &count);
    EXPECT_EQ(count, 0u);
}

TEST(ListGeometry, HeightsScrollRangesAndReveal) {
    EXPECT_EQ(devui_list_content_height(0), 0);
    EXPECT_EQ(devui_list_content_height(1), 24);
    EXPECT_EQ(devui_list_content_height_with(DEVUI_LIST_PLAIN, 10), 294);
    EXPECT_EQ(devui_list_content_height_with(devui_list_geometry{24, 24}, 3), 72);
    EXPECT_EQ(devui_list_content_height_with(DEVUI_LIST_PLAIN, 100000), 16383 * 30 + 24);
    EXPECT_EQ(devui_list_scroll_max(10, 60), 234);
    EXPECT_EQ(devui_list_scroll_max(10, -5), 294);
    EXPECT_EQ(devui_list_scroll_max(1, 60), 0);
    EXPECT_EQ(devui_list_well_height(DEVUI_LIST_PLAIN, 0), 14);
    EXPECT_EQ(devui_list_well_height(DEVUI_LIST_PLAIN, 2), 68);
    EXPECT_EQ(devui_list_page(DEVUI_LIST_PLAIN, 95), 60);
    EXPECT_EQ(devui_list_page(DEVUI_LIST_PLAIN, 20), 30);  // at least one row
    EXPECT_EQ(devui_list_page(devui_list_geometry{24, 0}, 95), 0);
    EXPECT_TRUE(same(devui_list_row_rect(DEVUI_LIST_PLAIN, devui_rect{10, 20, 100, 90}, 45, 3),
                     devui_rect{10, 65, 100, 24}));

    struct {
        uint32_t n;
        int32_t view, offset;
        uint32_t index;
        int32_t want;
    } reveal[] = {
        {10, 60, 0, 5, 114},    // row 5 at 150..174 brought to the bottom
        {10, 60, 200, 2, 60},   // a row above the view goes to the top
        {10, 60, 100, 4, 100},  // visible rows leave the offset alone
        {10, 60, 100, 10, 100}, // no such row
        {10, 60, 900, 10, 234}, // but the offset is clamped
        {10, 60, -40, 10, 0},
        {0, 60, 50, 0, 0},
    };
    for (const auto& r : reveal)
        EXPECT_EQ(devui_list_reveal_scroll(r.n, r.view, r.offset, r.index), r.want)
            << r.n << " rows, view " << r.view << ", offset " << r.offset << ", index " << r.index;
}

TEST(ListGeometry, DropdownPlacement) {
    struct {
        const char* what;
        devui_rect anchor;
        int32_t window_h;
        uint32_t n;
        uint8_t placed;
        devui_rect want;
    } cases[] = {
        {"fits below", {10, 20, 150, 24}, 600, 5, 1, {10, 46, 150, 158}},
        {"no room below, room above", {10, 500, 150, 24}, 600, 10, 1, {10, 190, 150, 308}},
        {"100 items: shrunk to the whole rows that fit below", {10, 100, 150, 24}, 600, 100, 1, {10, 126, 150, 458}},
        {"100 items: shrunk above when above is larger", {10, 500, 150, 24}, 600, 100, 1, {10, 10, 150, 488}},
        {"less than one row anywhere", {10, 10, 150, 24}, 60, 3, 0, {0, 0, 0, 0}},
        {"no items", {10, 10, 150, 24}, 600, 0, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        devui_rect out{1, 1, 1, 1};
        EXPECT_EQ(devui_dropdown_place(c.anchor, c.window_h, c.n, &out), c.placed) << c.what;
        EXPECT_TRUE(same(out, c.want)) << c.what << ": " << str(out);
        if (c.placed) {
            EXPECT_EQ((out.h - 38) % 30, 0) << c.what << ": whole rows only";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Dropdown

TEST_P(Popups, HundredItemDropdownOpensAboveRevealsTheSelectionAndPicks) {
    std::string names[100];
    string_view items[100];
    for (int i = 0; i < 100; i++) {
        names[i] = "Item " + std::to_string(i);
        items[i] = string_view{names[i].c_str(), names[i].size()};
    }
    const devui_rect box{20, 540, 200, 24};  // near the bottom of the 600-px window
    int32_t chosen = -1;
    auto pass = [&](const devui_input& in) {
        begin(in);
        const uint8_t r = devui_dropdown_at(box, sv("pick"), items[80], items, 100, 80, &chosen);
        end();
        return r;
    };
    pass(press(100, 550));
    EXPECT_EQ(pass(release(100, 550)), 0);
    devui_query_result q{};
    devui_query(&q);
    ASSERT_EQ(q.dropdown, devui_id_from_label(sv("pick")));
    // Above the box, as many whole rows as fit in 538 px.
    EXPECT_TRUE(same(q.dropdown_list, devui_rect{20, 538 - 518, 200, 518})) << str(q.dropdown_list);
    EXPECT_EQ(q.dropdown_count, 100u);
    // The click that opened it brought the selected row into view.
    EXPECT_LE(q.dropdown_first, 80u);
    EXPECT_GE(q.dropdown_first + q.dropdown_visible, 81u);
    const devui_rect row80 = devui_list_row_rect(DEVUI_LIST_PLAIN, q.dropdown_content, q.dropdown_scroll, 80);
    EXPECT_GE(row80.y, q.dropdown_content.y);
    EXPECT_LE(row80.y + row80.h, q.dropdown_content.y + q.dropdown_content.h);

    // The wheel scrolls the list by 30 px a notch.
    devui_input wheel = at(100, 300);
    wheel.wheel = -1;
    const int32_t before = q.dropdown_scroll;
    pass(wheel);
    devui_query(&q);
    EXPECT_EQ(q.dropdown_scroll, before + 30);

    // A click on the row under the pointer chooses it and closes the list.
    const uint32_t under = q.dropdown_first + 1;
    const devui_rect row = devui_list_row_rect(DEVUI_LIST_PLAIN, q.dropdown_content, q.dropdown_scroll, under);
    pass(press(row.x + 10, row.y + 10));
    EXPECT_EQ(pass(release(row.x + 10, row.y + 10)), 1);
    EXPECT_EQ(chosen, int32_t(under));
    devui_query(&q);
    EXPECT_EQ(q.dropdown, 0u);
}

TEST_P(Popups, DropdownClosesOnAPressOutsideAndWhenNotDrawn) {
    const string_view items[3] = {sv("a"), sv("b"), sv("c")};
    int32_t chosen = -1;
    const devui_rect box{20, 20, 150, 24};
    begin(press(50, 30));
    devui_dropdown_at(box, sv("dd"), items[0], items, 3, 0, &chosen);
    end();
    begin(release(50, 30));
    devui_dropdown_at(box, sv("dd"), items[0], items, 3, 0, &chosen);
    end();
    EXPECT_NE(g_devui.dropdown.id, 0u);
    // A pass that does not draw it closes it.
    begin_at(400, 400);
    end();
    EXPECT_EQ(g_devui.dropdown.id, 0u);
    // Open again, then a press elsewhere closes it and reaches nothing else.
    begin(press(50, 30));
    devui_dropdown_at(box, sv("dd"), items[0], items, 3, 0, &chosen);
    end();
    begin(release(50, 30));
    devui_dropdown_at(box, sv("dd"), items[0], items, 3, 0, &chosen);
    end();
    begin(press(500, 500));
    EXPECT_EQ(g_devui.dropdown.id, 0u);
    EXPECT_EQ(g_devui.swallowed, 1);
    end();
    EXPECT_EQ(chosen, -1);
}

// ---------------------------------------------------------------------------------------------
// Placement and menus

TEST_P(Popups, MenuSizes) {
    const devui_menu_entry plain[2] = {{sv("Open"), {}, {}, 0, 0, 0, nullptr, 0},
                                       {sv("Close window"), {}, {}, 0, 0, 0, nullptr, 0}};
    const int32_t widest = int32_t(devui_face_width(1, sv("Close window")));
    devui_menu m{{}, plain, 2};
    devui_size s = devui_menu_size(&m);
    EXPECT_EQ(s.w, widest + 46);
    EXPECT_EQ(s.h, 62);

    const devui_menu_entry mixed[3] = {{sv("Open"), sv("Ctrl+O"), {}, 0, 0, 0, nullptr, 0},
                                       {{}, {}, {}, 1, 0, 0, nullptr, 0},
                                       {sv("More"), {}, {}, 0, 0, 0, plain, 2}};
    m = devui_menu{{}, mixed, 3};
    s = devui_menu_size(&m);
    EXPECT_EQ(s.h, 14 + 24 + 9 + 24);
    EXPECT_EQ(s.w, int32_t(devui_face_width(1, sv("Open"))) + int32_t(devui_face_width(1, sv("Ctrl+O"))) + 62);

    m = devui_menu{{}, nullptr, 0};
    s = devui_menu_size(&m);
    EXPECT_EQ(s.w, 46);
    EXPECT_EQ(s.h, 14);
}

TEST(PopupPlacement, EdgesOfTheWindow) {
    const devui_size win{800, 600};
    struct {
        const char* what;
        devui_rect got, want;
    } cases[] = {
        {"menu below its title", devui_menu_place({100, 0, 50, 24}, 800, {120, 80}), {100, 26, 120, 80}},
        {"menu kept off the right edge", devui_menu_place({750, 0, 50, 24}, 800, {120, 80}), {680, 26, 120, 80}},
        {"menu wider than the window", devui_menu_place({750, 0, 50, 24}, 800, {900, 80}), {0, 26, 800, 80}},
        {"popup below", devui_popup_place({10, 100, 50, 20}, win, {100, 200}), {10, 122, 100, 200}},
        {"popup above", devui_popup_place({10, 500, 50, 20}, win, {100, 200}), {10, 298, 100, 200}},
        {"popup taller than the window", devui_popup_place({10, 500, 50, 20}, win, {100, 900}), {10, 0, 100, 600}},
        {"context at the pointer", devui_context_place({100, 100}, {120, 80}, win), {100, 100, 120, 80}},
        {"context at the right edge opens left", devui_context_place({790, 100}, {120, 80}, win), {670, 100, 120, 80}},
        {"context at the bottom opens up", devui_context_place({100, 590}, {120, 80}, win), {100, 510, 120, 80}},
        {"context wider than the window", devui_context_place({100, 100}, {900, 80}, win), {0, 100, 800, 80}},
        {"submenu right of its parent", devui_context_sub_place({100, 107}, {100, 100, 150, 200}, {120, 80}, win),
         {250, 100, 120, 80}},
        {"submenu left when no room", devui_context_sub_place({700, 107}, {650, 100, 150, 200}, {120, 80}, win),
         {530, 100, 120, 80}},
        {"submenu kept above the bottom", devui_context_sub_place({100, 580}, {100, 100, 150, 500}, {120, 80}, win),
         {250, 520, 120, 80}},
    };
    for (const auto& c : cases) EXPECT_TRUE(same(c.got, c.want)) << c.what << ": " << str(c.got);
}

TEST_P(Popups, ContextMenuAtTheRightEdgeOpensLeftAndPicksASubmenuEntry) {
    const devui_menu_entry sub[2] = {{sv("Red"), {}, {}, 0, 0, 0, nullptr, 0},
                                     {sv("Green"), {}, {}, 0, 1, 0, nullptr, 0}};
    const devui_menu_entry entries[3] = {{sv("Copy"), sv("Ctrl+C"), {}, 0, 0, 0, nullptr, 0},
                                         {sv("Colour"), {}, {}, 0, 0, 0, sub, 2},
                                         {sv("Off"), {}, {}, 0, 0, 1, nullptr, 0}};
    const devui_rect area{0, 0, 800, 600};
    devui_context_result picked{-1, -1};
    auto pass = [&](const devui_input& in) {
        begin(in);
        devui_point p{};
        devui_context_open(sv("ctx"), area, &p);
        picked = devui_context_menu(sv("ctx"), entries, 3);
        end();
    };
    devui_input right = at(790, 100);
    right.right_pressed = right.other_pressed = 1;
    pass(right);
    ASSERT_NE(g_devui.popup.id, 0u);
    const devui_rect menu = g_devui.popup.rect;
    EXPECT_LE(menu.x + menu.w, 790) << str(menu);
    EXPECT_EQ(menu.y, 100);

    // Hovering the entry with a submenu opens it (to the left: no room on the right).
    const devui_rect colour = g_devui.popup.entries[1];
    pass(at(colour.x + 20, colour.y + 10));
    ASSERT_EQ(g_devui.popup.sub_parent, 1);
    const devui_rect sub_rect = g_devui.popup.sub_rect;
    EXPECT_LE(sub_rect.x + sub_rect.w, menu.x + 1) << str(sub_rect);
    // A click on an entry with a submenu does nothing; on a submenu entry it picks both.
    pass(press(colour.x + 20, colour.y + 10));
    pass(release(colour.x + 20, colour.y + 10));
    EXPECT_EQ(picked.entry, -1);
    EXPECT_NE(g_devui.popup.id, 0u);
    const devui_rect green = g_devui.popup.sub_entries[1];
    pass(at(green.x + 10, green.y + 10));
    EXPECT_EQ(g_devui.popup.sub_parent, 1) << "the pointer inside the submenu keeps it open";
    pass(press(green.x + 10, green.y + 10));
    pass(release(green.x + 10, green.y + 10));
    EXPECT_EQ(picked.entry, 1);
    EXPECT_EQ(picked.submenu_entry, 1);
    EXPECT_EQ(g_devui.popup.id, 0u);
}

TEST_P(Popups, ContextOpensOnlyWhenNothingElseHoldsThePointer) {
    devui_input right = at(100, 100);
    right.right_pressed = right.other_pressed = 1;
    struct {
        const char* what;
        bool left_held;
        bool cover;
        uint8_t opens;
    } cases[] = {
        {"free", false, false, 1},
        {"a widget holds the press", true, false, 0},
        {"under the cover rect", false, true, 0},
    };
    for (const auto& c : cases) {
        devui_popup_close();
        devui_input in = right;
        if (c.left_held) in.left_down = 1;
        begin(in);
        if (c.left_held) g_devui.active = 77;
        if (c.cover) devui_cover(devui_rect{50, 50, 100, 100});
        EXPECT_EQ(devui_context_open(sv("ctx"), devui_rect{0, 0, 400, 400}, nullptr), c.opens) << c.what;
        end();
    }
    devui_popup_close();
    begin(at(100, 100));
    EXPECT_EQ(devui_context_open(sv("ctx"), devui_rect{0, 0, 400, 400}, nullptr), 0) << "no right press";
    end();
}

TEST_P(Popups, EntriesUnderABlockingSubmenuNeitherHighlightNorClick) {
    const devui_menu_entry entries[2] = {{sv("One"), {}, {}, 0, 0, 0, nullptr, 0},
                                         {sv("Two"), {}, {}, 0, 0, 0, nullptr, 0}};
    const devui_menu menu{{}, entries, 2};
    devui_rect menu_rect, rects[DEVUI_MENU_ENTRIES];
    for (int blocked = 0; blocked < 2; blocked++) {
        const devui_rect blocking = blocked ? devui_rect{0, 0, 400, 400} : devui_rect{0, 0, 0, 0};
        int32_t results[2];
        for (int step = 0; step < 2; step++) {
            begin(step == 0 ? press(40, 20) : release(40, 20));
            devui_overlay_begin();
            const uint32_t n = entry_layout(devui_rect{10, 10, 200, 100}, &menu, &menu_rect, rects);
            ASSERT_EQ(n, 2u);
            results[step] = entry_draw(sv("m"), 0, &menu, menu_rect, rects, n, 0, blocking, -1);
            devui_overlay_end();
            end();
        }
        EXPECT_EQ(results[1], blocked ? -1 : 0) << (blocked ? "blocked" : "free");
    }
}

TEST_P(Popups, MenuBarOpensSwitchesOnHoverAndPicks) {
    const devui_menu_entry file[2] = {{sv("New"), {}, {}, 0, 0, 0, nullptr, 0},
                                      {sv("Quit"), {}, {}, 0, 0, 0, nullptr, 0}};
    const devui_menu_entry edit[1] = {{sv("Undo"), sv("Ctrl+Z"), {}, 0, 0, 0, nullptr, 0}};
    const devui_menu menus[2] = {{sv("File"), file, 2}, {sv("Edit"), edit, 1}};
    const devui_rect bar{0, 0, 800, 24};
    devui_menu_bar_result r{};
    auto pass = [&](const devui_input& in) {
        begin(in);
        r = devui_menu_bar(sv("bar"), bar, menus, 2);
        const devui_menu_bar_result again = devui_menu_bar(sv("bar"), bar, menus, 2);
        EXPECT_EQ(again.menu, -1);
        EXPECT_EQ(again.entry, -1);
        end();
    };
    pass(at(10, 10));
    const devui_rect file_title = g_devui.menu.titles[0], edit_title = g_devui.menu.titles[1];
    EXPECT_EQ(file_title.w, int32_t(devui_face_width(1, sv("File"))) + 16);
    EXPECT_EQ(r.x_after, edit_title.x + edit_title.w);
    pass(press(10, 10));
    pass(release(10, 10));
    ASSERT_EQ(g_devui.menu.open_index, 0);
    EXPECT_EQ(g_devui.menu.rect.y, 26);
    pass(at(edit_title.x + 5, 10));
    ASSERT_EQ(g_devui.menu.open_index, 1) << "hovering another title switches";
    const devui_rect undo = g_devui.menu.entries[0];
    pass(press(undo.x + 5, undo.y + 5));
    pass(release(undo.x + 5, undo.y + 5));
    EXPECT_EQ(r.menu, 1);
    EXPECT_EQ(r.entry, 0);
    EXPECT_EQ(g_devui.menu.id, 0u);
}

TEST_P(Popups, PopupMenuPicksAndClosesAndAPressOutsideCloses) {
    const devui_menu_entry entries[3] = {{sv("A"), {}, {}, 0, 0, 0, nullptr, 0},
                                         {{}, {}, {}, 1, 0, 0, nullptr, 0},
                                         {sv("B"), {}, {}, 0, 0, 0, nullptr, 0}};
    int32_t picked = -1;
    auto pass = [&](const devui_input& in) {
        begin(in);
        picked = devui_popup_menu(sv("pop"), entries, 3);
        EXPECT_EQ(devui_popup_menu(sv("pop"), entries, 3), -1) << "drawn once a pass";
        end();
    };
    // Opened and drawn in one pass; a pass that does not draw it would close it.
    begin_at(0, 0);
    devui_popup_open(sv("pop"), devui_rect{100, 100, 80, 24});
    devui_popup_menu(sv("pop"), entries, 3);
    end();
    EXPECT_EQ(g_devui.popup.rect.y, 126);
    const devui_rect b = g_devui.popup.entries[2];
    EXPECT_EQ(b.y, 126 + 7 + 24 + 9);
    pass(press(b.x + 4, b.y + 4));
    pass(release(b.x + 4, b.y + 4));
    EXPECT_EQ(picked, 2);
    EXPECT_EQ(g_devui.popup.id, 0u);

    begin_at(0, 0);
    devui_popup_open(sv("pop"), devui_rect{100, 100, 80, 24});
    devui_popup_menu(sv("pop"), entries, 3);
    end();
    EXPECT_NE(g_devui.popup.id, 0u);
    begin(press(700, 500));
    EXPECT_EQ(g_devui.popup.id, 0u);
    end();
}

TEST_P(Popups, ParentEntriesUnderAnOverlappingSubmenuNeitherHighlightNorClick) {
    // A parent menu almost as wide as the window: its submenu has room on neither side and is
    // pushed over the parent's left part.
    const devui_menu_entry sub[2] = {{sv("Submenu entry 0"), {}, {}, 0, 0, 0, nullptr, 0},
                                     {sv("Submenu entry 1"), {}, {}, 0, 0, 0, nullptr, 0}};
    std::string wide(60, 'W');
    const devui_menu_entry entries[2] = {{sv(wide.c_str()), {}, {}, 0, 0, 0, sub, 2},
                                         {sv("Plain"), {}, {}, 0, 0, 0, nullptr, 0}};
    devui_context_result picked{-1, -1};
    auto pass = [&](const devui_input& in) {
        begin(in);
        picked = devui_context_menu(sv("ctx"), entries, 2);
        end();
    };
    begin_at(0, 0);
    devui_popup_open(sv("ctx"), devui_rect{100, 100, 0, 0});
    devui_context_menu(sv("ctx"), entries, 2);
    end();
    const devui_rect parent0 = g_devui.popup.entries[0], parent1 = g_devui.popup.entries[1];
    pass(at(parent0.x + parent0.w - 20, parent0.y + 10));
    ASSERT_EQ(g_devui.popup.sub_parent, 0);
    const devui_rect sub_rect = g_devui.popup.sub_rect;
    ASSERT_GT(sub_rect.x + sub_rect.w, parent1.x + 20) << "the submenu overlaps the parent: " << str(sub_rect);
    // The pointer over the parent's second entry, inside the submenu.
    const int32_t x = parent1.x + 10, y = parent1.y + 10;
    ASSERT_TRUE(devui_rect_contains(sub_rect, x, y));
    const uint64_t parent1_id = devui_id_from_label_part(sv("ctx"), 1);
    for (const devui_input& in : {at(x, y), press(x, y), release(x, y)}) {
        pass(in);
        EXPECT_NE(g_devui.hot, parent1_id);
        EXPECT_NE(picked.entry, 1);
    }
    EXPECT_EQ(picked.entry, 0) << "the submenu entry under the pointer took the click";
    EXPECT_EQ(picked.submenu_entry, 1);
}

TEST_P(Popups, LabelledDropdownRowNeedsMoreThan16PxForTheBox) {
    const string_view items[2] = {sv("one"), sv("two")};
    int32_t chosen = -1;
    // Content 10 px in; the label column takes 64 px and a 4-px gap.
    for (int32_t share : {16, 17}) {
        const int32_t panel_w = 20 + 64 + 4 + share;
        for (int step = 0; step < 2; step++) {
            begin(step == 0 ? press(10 + 64 + 4 + 8, 20) : release(10 + 64 + 4 + 8, 20));
            devui_panel_begin(string_view{}, devui_rect{0, 0, panel_w, 200});
            devui_dropdown(sv("dd"), sv("Caption"), items[0], items, 2, 0, &chosen);
            end();
        }
        EXPECT_EQ(g_devui.dropdown.id != 0, share > 16) << share;
        devui_dropdown_close();
    }
    EXPECT_EQ(chosen, -1);
}
