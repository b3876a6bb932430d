#include "devui/widget_scenes.h"

#include "devui/base.h"
#include "devui/buttons.h"
#include "devui/canvas.h"
#include "devui/cards.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/editor.h"
#include "devui/fields.h"
#include "devui/items.h"
#include "devui/popups.h"
#include "devui/skin.h"
#include "devui/sliders.h"
#include "devui/style.h"
#include "devui/tabs.h"

namespace {

string_view sv(const char* s) {
    return sv_cstr(s);
}

devui_rect at(devui_point o, int32_t x, int32_t y, int32_t w, int32_t h) {
    return devui_rect{o.x + x, o.y + y, w, h};
}

devui_input pointer(devui_point o, int32_t x, int32_t y) {
    devui_input in{};
    in.x = o.x + x;
    in.y = o.y + y;
    in.valid = 1;
    in.dt = 0.016f;
    return in;
}

#define SCRIPT                                                                                   \
    "-- rules\nlocal limit = 40\nfor i = 1, limit do\n    if ready(i) then\n\tsend(i, \"caf\xc3\xa9\")\n" \
    "    end\nend\nreturn limit * 2 + offset - 1\n"

// What the scenes edit; kept across passes like a caller's values.
struct scene_values {
    char path[64] = "/home/user/Games/World of Warcraft/_retail_";
    uint32_t path_len = 43;
    uint8_t on = 1;
    int32_t scroll = 40;
    float gain = 0.6f, steps = 4, mix = 0.25f, off = 3;
    float level = 60, db = -12;
    uint8_t check_a = 1, check_b = 0;
    float rgb[3] = {0.8f, 0.35f, 0.1f};
    devui_split_state split{64, 0, 0};
    int32_t bar = 170;
    devui_canvas_view view{12, 4, 6, 6};
    uint8_t picked[6] = {0, 1, 0, 0, 1, 0};
    char script[256] = SCRIPT;
    uint32_t script_len = sizeof SCRIPT - 1;
    devui_editor_state script_state{};
    char full[8] = "abcdefg";
    uint32_t full_len = 7;
    devui_editor_state full_state{0, 0, 0, 0, 0, 1, 0};
};
scene_values s_values;

void basics(devui_point o) {
    scene_values& v = s_values;
    devui_panel_begin(sv("Basics"), at(o, 0, 0, 360, 240));
    const devui_card card{sv("Companion"), 1, sv("running"), 60, {sv("Open"), sv("Stop"), sv("Log")}, 3, 0x2};
    devui_card_begin(sv("card"), &card);
    devui_field_text(sv("Folder"), v.path, &v.path_len, sizeof v.path, DEVUI_FIELD_KEEP_TAIL);
    devui_switch(sv("Start at login"), &v.on);
    devui_card_end();
    devui_status_row(2, sv("Syncing the account report"));
    devui_status_row(3, sv("The site ended the link"));
    devui_button(sv("Relink"));
    devui_panel_end();
    devui_scrollbar(at(o, 330, 150, 20, 80), sv("list"), 20, &v.scroll, nullptr, nullptr);
}

const string_view ITEMS[12] = {DEVUI_SV("Classic"), DEVUI_SV("Burning Crusade"), DEVUI_SV("Wrath of the Lich King"),
                               DEVUI_SV("Cataclysm"), DEVUI_SV("Mists"), DEVUI_SV("Warlords"),
                               DEVUI_SV("Legion"), DEVUI_SV("Battle for Azeroth"), DEVUI_SV("Shadowlands"),
                               DEVUI_SV("Dragonflight"), DEVUI_SV("The War Within"), DEVUI_SV("Midnight")};

void popups(devui_point o) {
    static const devui_menu_entry file[2] = {{DEVUI_SV("Open"), {}, {}, 0, 0, 0, nullptr, 0},
                                             {DEVUI_SV("Quit"), {}, {}, 0, 0, 0, nullptr, 0}};
    static const devui_menu menus[3] = {{DEVUI_SV("File"), file, 2}, {DEVUI_SV("Edit"), file, 2},
                                        {DEVUI_SV("Help"), file, 2}};
    static const devui_menu_entry sub[1] = {{DEVUI_SV("Red"), {}, {}, 0, 0, 0, nullptr, 0}};
    static const devui_menu_entry entries[5] = {{DEVUI_SV("Copy"), DEVUI_SV("Ctrl+C"), {}, 0, 0, 0, nullptr, 0},
                                                {DEVUI_SV("Wrap lines"), {}, {}, 0, 1, 0, nullptr, 0},
                                                {{}, {}, {}, 1, 0, 0, nullptr, 0},
                                                {DEVUI_SV("Colour"), {}, {}, 0, 0, 0, sub, 1},
                                                {DEVUI_SV("Delete"), {}, {}, 0, 0, 1, nullptr, 0}};
    devui_panel_begin(string_view{}, at(o, 0, 0, 360, 240));
    devui_layout_skip(24);
    devui_menu_bar(sv("bar"), at(o, 10, 10, 340, 24), menus, 3);
    int32_t chosen = -1;
    devui_dropdown(sv("era"), sv("Expansion"), ITEMS[2], ITEMS, 12, 2, &chosen);
    devui_set_disabled(1);
    devui_dropdown_at(at(o, 10, 110, 160, 24), sv("off"), sv("Disabled"), ITEMS, 12, 0, &chosen);
    devui_set_disabled(0);
    devui_dropdown_at(at(o, 10, 76, 160, 24), sv("pick"), ITEMS[3], ITEMS, 12, 3, &chosen);
    devui_panel_end();
    // A menu as a popup would draw it.
    const devui_menu menu{{}, entries, 5};
    const devui_size size = devui_menu_size(&menu);
    devui_rect menu_rect, rects[DEVUI_MENU_ENTRIES];
    const uint32_t n = entry_layout(at(o, 350 - size.w, 76, size.w, size.h), &menu, &menu_rect, rects);
    if (n && devui_overlay_range_room()) {
        devui_overlay_begin();
        entry_draw(sv("menu"), 0, &menu, menu_rect, rects, n, 1, devui_rect{0, 0, 0, 0}, 3);
        devui_overlay_end();
    }
}

void sliders(devui_point o) {
    scene_values& v = s_values;
    devui_backdrop(at(o, 0, 0, 360, 240));
    devui_panel_begin(string_view{}, at(o, 0, 0, 280, 160));
    devui_slider_f32(sv("Gain"), &v.gain, 0, 1);
    devui_slider_row(sv("Steps"), &v.steps, 0, 10, 0);
    devui_slider_row(sv("Mix"), &v.mix, 0, 1, 2);
    devui_set_disabled(1);
    devui_slider_row(sv("Off"), &v.off, 0, 10, 1);
    devui_set_disabled(0);
    devui_panel_end();
    static const float level_marks[5] = {0, 25, 50, 75, 100};
    const devui_fader_config level{0, 100, 50, DEVUI_TAPER_LINEAR, 1, 0, {}, level_marks, 5};
    devui_fader(at(o, 10, 170, 270, 50), sv("level"), &v.level, &level);
    static const float db_marks[6] = {6, 0, -6, -12, -24, -48};
    const devui_fader_config db{-60, 6, 0, DEVUI_TAPER_DECIBEL, 0, 0, DEVUI_SV("dB"), db_marks, 6};
    devui_fader(at(o, 290, 10, 60, 220), sv("db"), &v.db, &db);
}

void tabs(devui_point o, uint64_t icons) {
    scene_values& v = s_values;
    devui_backdrop(at(o, 0, 0, 360, 240));
    devui_panel_begin_tabbed(string_view{}, at(o, 0, 0, 172, 240));
    const uint32_t icon = icons ? 1 : 0;
    devui_tab(sv("tab1"), icon, string_view{}, 1);
    devui_tab(sv("tab2"), icons ? 2 : 0, sv("B"), 0);
    devui_tab(sv("tab3"), 0, sv("C"), 0);
    devui_rect row;
    if (devui_layout_next(24, &row)) devui_section_at(row, sv("sec"), sv("Characters"), 1);
    const char* names[3] = {"Morvana", "Bank alt", "Retired"};
    const uint8_t marks[3] = {DEVUI_TREE_OPEN, DEVUI_TREE_LEAF, DEVUI_TREE_CLOSED};
    for (uint32_t i = 0; i < 3; i++) {
        if (!devui_layout_next(16, &row)) break;
        devui_tree_row(row, sv(names[i]), i == 0 ? 0 : 1, marks[i], i == 1 ? icon : 0, sv(names[i]), i == 1);
    }
    devui_label(sv("A plain label that is cut"));
    devui_label_value(sv("Gold"), sv("1234g 56s"), 0);
    devui_checkbox(sv("Upload"), &v.check_a);
    devui_checkbox(sv("Trace"), &v.check_b);
    devui_progress(0.29f);
    devui_set_disabled(1);
    devui_progress(0.7f);
    devui_set_disabled(0);
    devui_panel_end();
    devui_splitter(sv("bar"), at(o, 174, 4, 4, 232), &v.bar, 170, 180);
    const devui_split_config split{0, 0, DEVUI_COLLAPSE_STRIP, 40, 40, DEVUI_SV("Left"), DEVUI_COLLAPSE_STRIP,
                                   DEVUI_SV("Right")};
    devui_split(at(o, 184, 4, 172, 70), sv("split"), &split, &v.split);
    devui_panel_begin(string_view{}, at(o, 180, 78, 180, 162));
    devui_set_label_cells(6);
    devui_color(sv("Tint"), v.rgb);
    devui_panel_end();
    const devui_rect src = at(o, 190, 204, 60, 24), dst = at(o, 270, 204, 80, 24);
    const uint64_t id = devui_id_from_label(sv("drag"));
    button(src, id, 0, sv("Drag"), 0, DEVUI_PIECE_GRAY);
    const devui_drag_payload payload{3, {1, 2}, DEVUI_SV("Moving 3 items")};
    devui_drag_source(src, sv("drag"), &payload);
    devui_well(dst, nullptr);
    devui_drop_target(dst, sv("drop"), 0x8, nullptr);
}

const devui_canvas_box BOXES[6] = {{14, 6, 24, 9}, {26, 6, 32, 9}, {16, 11, 30, 14},
                                   {34, 11, 40, 14}, {20, 16, 36, 19}, {44, 6, 52, 9}};

void canvas(devui_point o) {
    scene_values& v = s_values;
    devui_backdrop(at(o, 0, 0, 360, 240));
    const devui_canvas_bounds bounds{{0, 64, 2, 16}, {0, 24, 2, 16}};
    devui_canvas_area area;
    if (devui_canvas(at(o, 10, 10, 340, 160), sv("timeline"), &bounds, &v.view, &area)) {
        const devui_select_options options{1, 1, 0, 0, 64, 24, 4, 0, 0};
        devui_select_result r;
        devui_canvas_select(&r, &area, sv("pick"), &options, BOXES, 6, v.picked);
        devui_clip_begin(area.view);
        for (uint32_t i = 0; i < 6; i++) {
            const devui_vec2 a = devui_canvas_screen(&area, BOXES[i].x0, BOXES[i].y0);
            const devui_vec2 b = devui_canvas_screen(&area, BOXES[i].x1, BOXES[i].y1);
            const devui_rect box{devui_floor_i32(a.x), devui_floor_i32(a.y), devui_floor_i32(b.x - a.x),
                                 devui_floor_i32(b.y - a.y)};
            const uint8_t shown = devui_canvas_select_shown(&r, BOXES[i], v.picked[i]);
            devui_draw_rounded_rect(box, 3, devui_style_color(shown ? 6 : 4));
        }
        devui_clip_end();
        devui_canvas_select_draw(&area, &r);
    }
    // A world that fits: no bars, the origin pinned to the start.
    const devui_canvas_bounds small{{0, 20, 4, 4}, {0, 6, 4, 4}};
    devui_canvas_view fixed{5, 5, 4, 4};
    devui_canvas(at(o, 10, 180, 120, 50), sv("fits"), &small, &fixed, nullptr);
    devui_set_disabled(1);
    devui_canvas_view off{0, 0, 3, 3};
    devui_canvas(at(o, 140, 180, 210, 50), sv("off"), &bounds, &off, nullptr);
    devui_set_disabled(0);
}

void editor(devui_point o) {
    scene_values& v = s_values;
    devui_backdrop(at(o, 0, 0, 360, 240));
    static const devui_editor_marker marks[2] = {{2, DEVUI_SV("limit is never changed")}, {5, DEVUI_SV("tab")}};
    devui_editor(at(o, 10, 10, 340, 150), sv("script"), marks, 2, &v.script_state, v.script, &v.script_len,
                 sizeof v.script);
    devui_editor(at(o, 10, 170, 165, 60), sv("full"), nullptr, 0, &v.full_state, v.full, &v.full_len,
                 sizeof v.full - 1);
    devui_set_disabled(1);
    devui_editor_state off{};
    uint32_t off_len = 7;
    char text[8] = "pending";
    devui_editor(at(o, 185, 170, 165, 60), sv("off"), nullptr, 0, &off, text, &off_len, 7);
    devui_set_disabled(0);
}

}  // namespace

devui_input widget_scene_input(uint32_t family, uint32_t pass, devui_point o) {
    devui_input in{};
    switch (family) {
    case WIDGET_SCENE_POPUPS:
        // Open the dropdown, then rest over its third row.
        in = pass < 2 ? pointer(o, 60, 88) : pointer(o, 60, 176);
        if (pass == 0) in.left_pressed = in.left_down = 1;
        if (pass == 1) in.left_released = 1;
        break;
    case WIDGET_SCENE_SLIDERS:
        // Drag the horizontal fader, Shift held from the second move on.
        in = pointer(o, pass == 0 ? 100 : pass == 1 ? 140 : 150, 195);
        in.left_down = 1;
        in.left_pressed = pass == 0;
        if (pass == 2) in.keys = DEVUI_KEY_SHIFT;
        break;
    case WIDGET_SCENE_TABS:
        // Drag the source onto the drop target.
        in = pass == 0 ? pointer(o, 220, 216) : pointer(o, 300, 214);
        in.left_down = 1;
        in.left_pressed = pass == 0;
        break;
    case WIDGET_SCENE_CANVAS:
        // A marquee from empty space across two items, held open.
        in = pass == 0 ? pointer(o, 250, 140) : pass == 1 ? pointer(o, 200, 100) : pointer(o, 150, 75);
        in.left_down = 1;
        in.left_pressed = pass == 0;
        break;
    case WIDGET_SCENE_EDITOR:
        // Focus the script on its third line and select to the fifth by dragging.
        in = pass == 0 ? pointer(o, 80, 54) : pointer(o, 130, 90);
        in.left_down = pass < 2;
        in.left_pressed = pass == 0;
        in.left_released = pass == 2;
        break;
    default:
        in = pointer(o, 180, 200);
        break;
    }
    return in;
}

void widget_scene_draw(uint32_t family, devui_point origin, uint64_t icons) {
    devui_id_scope_begin(family);
    switch (family) {
    case WIDGET_SCENE_BASICS: basics(origin); break;
    case WIDGET_SCENE_POPUPS: popups(origin); break;
    case WIDGET_SCENE_SLIDERS: sliders(origin); break;
    case WIDGET_SCENE_TABS: tabs(origin, icons); break;
    case WIDGET_SCENE_CANVAS: canvas(origin); break;
    case WIDGET_SCENE_EDITOR: editor(origin); break;
    default: break;
    }
    devui_id_scope_end();
    devui_set_label_cells(8);
}

void widget_scene_frame(uint32_t family, uint32_t pass, uint64_t icons) {
    if (pass == 0) s_values = scene_values{};
    devui_set_icon_atlas(icons, 2, 1);
    devui_frame_begin(devui_size{WIDGET_SCENE_W, WIDGET_SCENE_H});
    const devui_input in = widget_scene_input(family, pass, devui_point{0, 0});
    devui_begin(&in);
    widget_scene_draw(family, devui_point{0, 0}, icons);
    devui_end();
    devui_frame_end();
}

void widget_scene_all_frame(uint32_t pass, uint64_t icons) {
    if (pass == 0) s_values = scene_values{};
    devui_set_icon_atlas(icons, 2, 1);
    devui_frame_begin(devui_size{WIDGET_SCENE_ALL_W, WIDGET_SCENE_ALL_H});
    const int32_t cw = WIDGET_SCENE_ALL_W / int32_t(WIDGET_SCENE_COLUMNS);
    const int32_t ch = WIDGET_SCENE_ALL_H / int32_t(WIDGET_SCENE_ROWS);
    auto cell = [&](uint32_t f) {
        return devui_rect{int32_t(f % WIDGET_SCENE_COLUMNS) * cw, int32_t(f / WIDGET_SCENE_COLUMNS) * ch, cw, ch};
    };
    const devui_rect popups_cell = cell(WIDGET_SCENE_POPUPS);
    const devui_input in = widget_scene_input(WIDGET_SCENE_POPUPS, pass, devui_point{popups_cell.x, popups_cell.y});
    devui_begin(&in);
    for (uint32_t f = 0; f < WIDGET_SCENE_FAMILIES; f++) {
        const devui_rect r = cell(f);
        devui_clip_begin(r);
        widget_scene_draw(f, devui_point{r.x, r.y}, icons);
        devui_clip_end();
    }
    devui_end();
    devui_frame_end();
}
