#include "devui/widget_scenes.h"

#include <cmath>
#include <cstdio>

#include "devui/base.h"
#include "devui/buttons.h"
#include "devui/canvas.h"
#include "devui/cards.h"
#include "devui/core.h"
#include "devui/curve.h"
#include "devui/dialog.h"
#include "devui/draw.h"
#include "devui/editor.h"
#include "devui/fields.h"
#include "devui/grid.h"
#include "devui/items.h"
#include "devui/knobs.h"
#include "devui/number_fields.h"
#include "devui/plot.h"
#include "devui/popups.h"
#include "devui/skin.h"
#include "devui/faders.h"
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
    char name[32] = "Raid night";
    uint32_t name_len = 10;
    float number = 12.5f, ms = 250, pos[3] = {1, -2.25f, 0.5f}, typed = 3, tint[3] = {0.2f, 0.6f, 0.9f};
    uint32_t count = 40, whole = 7;
    float knob_a = 0.7f, knob_b = 440, knob_off = 2, cell_a = 50, cell_b = -6;
    char cell_text[32] = "Tank";
    uint32_t cell_text_len = 4;
    devui_grid_state grid{3, 1, 0, 1};
    devui_curve_point curve[8] = {{0, 0.2, 0, 0, 0},    {10, 0.8, 0, 1, 0},  {25, 0.3, 0.6f, 3, 0},
                                  {40, 0.9, 0, 2, 0},   {50, 0.5, -0.5f, 3, 4}, {70, 0.1, 0, 0, 0}};
    uint32_t curve_count = 6, curve_selected = 1;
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

void dialog(devui_point o) {
    scene_values& v = s_values;
    devui_dialog_config d{};
    d.title = sv("Rename the list");
    d.message = sv("The name shows on the site.");
    d.input = v.name;
    d.input_length = &v.name_len;
    d.input_capacity = sizeof v.name;
    d.error = sv("A list of that name exists.");
    d.buttons[0] = sv("Rename");
    d.buttons[1] = sv("Keep both");
    d.buttons[2] = sv("Cancel");
    d.button_tips[1] = sv("Adds a number to the name");
    d.button_count = 3;
    d.disabled_mask = 0x2;
    d.default_button = 0;
    d.cancel_button = 2;
    if (devui_dialog(sv("rename"), &d) >= 0) v.name_len = 0;
    (void)o;
}

const string_view SEARCH_GROUPS[3] = {DEVUI_SV("Professions"), DEVUI_SV("Characters"), DEVUI_SV("Settings")};
const devui_search_item SEARCH_ITEMS[9] = {
    {DEVUI_SV("Alchemy"), 0},        {DEVUI_SV("Blacksmithing"), 0}, {DEVUI_SV("Leatherworking"), 0},
    {DEVUI_SV("Morvana"), 1},        {DEVUI_SV("Bank alt"), 1},      {DEVUI_SV("Retired warrior"), 1},
    {DEVUI_SV("Start at login"), 2}, {DEVUI_SV("Relink"), 2},        {DEVUI_SV("Raid reminders"), 2},
};

void search(devui_point o) {
    devui_backdrop(at(o, 0, 0, 360, 240));
    devui_panel_begin(sv("Search"), at(o, 0, 0, 360, 240));
    devui_label(sv("Ctrl+K opens the search."));
    devui_panel_end();
    const devui_search_config cfg{SEARCH_GROUPS, 3, SEARCH_ITEMS, 9, DEVUI_SV("Nothing matches.")};
    if (g_devui.popup.id == 0 && g_devui.dropdown.id == 0) devui_popup_open(sv("find"), at(o, 20, 40, 0, 0));
    devui_search(sv("find"), &cfg);
}

void numbers(devui_point o) {
    scene_values& v = s_values;
    devui_backdrop(at(o, 0, 0, 360, 240));
    devui_panel_begin(string_view{}, at(o, 0, 0, 360, 190));
    devui_field_f32(sv("Number"), &v.number);
    devui_field_f32_unit(sv("Delay"), &v.ms, 10, sv("ms"));
    devui_field_vec3(sv("Position"), v.pos);
    devui_field_u32_step(sv("Count"), &v.count, 0, 100, 5);
    devui_field_color(sv("Tint"), v.tint);
    devui_set_disabled(1);
    devui_field_f32(sv("Off"), &v.number);
    devui_set_disabled(0);
    devui_panel_end();
    field_box(at(o, 10, 200, 160, 24), devui_id_from_label(sv("typed")), &v.typed);
    devui_field_u32_at(at(o, 190, 200, 160, 24), sv("whole"), &v.whole, 0, 10, 1);
}

void knobs(devui_point o) {
    scene_values& v = s_values;
    devui_backdrop(at(o, 0, 0, 360, 240));
    devui_number_config gain{0, 1, 0.5f, 0, 0, 0, 2, {}, 0, 0};
    devui_knob(at(o, 10, 10, 72, 92), sv("gain"), sv("Gain"), &v.knob_a, &gain);
    devui_number_config freq{20, 20000, 440, 1, 0, 0, 0, DEVUI_SV("Hz"), 0, 0};
    devui_knob(at(o, 90, 10, 72, 91), sv("freq"), sv("Frequency"), &v.knob_b, &freq);
    devui_set_disabled(1);
    devui_knob(at(o, 170, 10, 72, 92), sv("off"), sv("Off"), &v.knob_off, &gain);
    devui_set_disabled(0);
    devui_number_config rate{0, 100, 0, 0, 0, 0, 1, DEVUI_SV("%"), 0.5f, 0};
    devui_number_at(at(o, 10, 120, 110, 24), sv("cell_a"), &v.cell_a, &rate);
    devui_number_config db{-60, 6, 0, 0, 1, 0, 1, DEVUI_SV("dB"), 0, 0};
    devui_number_at(at(o, 130, 120, 110, 24), sv("cell_b"), &v.cell_b, &db);
    const devui_text_config idle{DEVUI_SV("role"), devui_style_color(9)};
    devui_text_at(at(o, 250, 120, 100, 24), sv("cell_t"), v.cell_text, &v.cell_text_len, sizeof v.cell_text, &idle);
    devui_set_disabled(1);
    devui_number_at(at(o, 10, 160, 110, 24), sv("cell_off"), &v.cell_a, &rate);
    devui_set_disabled(0);
}

void plots(devui_point o) {
    devui_backdrop(at(o, 0, 0, 360, 240));
    static float wave[200];
    for (uint32_t i = 0; i < 200; i++) wave[i] = 0.5f + 0.4f * float(((i * 37) % 23)) / 23.0f - 0.2f * float(i % 3);
    wave[60] = wave[62] = NAN;  // a lone dot between two gaps
    wave[120] = NAN;
    static const double xg[3] = {50, 100, 150}, yg[2] = {0.25, 0.75};
    const devui_plot_spec lin{{0, 199, 0}, xg, 3, {0, 1, 0}, yg, 2, 0, 1, 1.5f, devui_style_color(6)};
    devui_plot(at(o, 10, 10, 250, 110), wave, 200, &lin);
    static const float decades[6] = {0.5f, 3, 40, 0, 900, 20};
    static const double lg[3] = {1, 10, 100};
    const devui_plot_spec log{{0, 5, 0}, nullptr, 0, {1, 1000, 1}, lg, 3, 0, 1, 2.0f, devui_style_color(10)};
    devui_plot(at(o, 10, 130, 250, 100), decades, 6, &log);
    devui_level_meter(sv("m12"), at(o, 280, 10, 12, 220), 0.2511886f);   // -12 dB
    devui_level_meter(sv("m119"), at(o, 300, 10, 12, 220), 0.2540800f);
    devui_level_meter(sv("m0"), at(o, 320, 10, 12, 220), 1.0f);
    devui_level_meter(sv("mh"), at(o, 270, 234, 80, 4), 0.05f);
}

string_view grid_text(uint64_t, uint32_t row, uint32_t column, char* scratch, uint32_t size) {
    static const char* const names[5] = {"Morvana", "Bank alt", "", "Retired warrior of the old guard", "Tank"};
    int n = 0;
    switch (column) {
    case 0: n = std::snprintf(scratch, size, "%u", unsigned(row + 1)); break;
    case 1: n = std::snprintf(scratch, size, "%s", names[row % 5]); break;
    case 2: n = std::snprintf(scratch, size, "%ug", unsigned(row * 137 % 9000)); break;
    default: n = std::snprintf(scratch, size, "%s", row % 3 ? "ok" : ""); break;
    }
    return string_view{scratch, uint64_t(n > 0 ? n : 0)};
}
uint32_t grid_colour(uint64_t, uint32_t row) {
    return row % 2 ? 0x10ffffffu : 0x00ffffffu;
}

void grid(devui_point o) {
    scene_values& v = s_values;
    devui_backdrop(at(o, 0, 0, 360, 240));
    static const devui_grid_column cols[6] = {
        {3, 0, 1, 1, 1, {}, DEVUI_SV("#")},          {12, 1, 0, 0, 0, DEVUI_SV("(none)"), DEVUI_SV("Character")},
        {8, 1, 1, 0, 0, {}, DEVUI_SV("Gold")},       {4, 1, 0, 0, 0, DEVUI_SV("-"), DEVUI_SV("Sync state of the list")},
        {4, 1, 0, 0, 0, {}, {}},                     {6, 1, 0, 1, 0, {}, DEVUI_SV("Note")},
    };
    const devui_grid_spec spec{cols, 6, 1, 40, grid_text, grid_colour, 0, 1, 5, 0xff203050u, 0xff80c0ffu};
    devui_grid(nullptr, at(o, 10, 10, 340, 220), sv("table"), &spec, &v.grid);
}

void curve(devui_point o) {
    scene_values& v = s_values;
    devui_backdrop(at(o, 0, 0, 360, 240));
    devui_curve_spec spec{};
    spec.x_max = 80;
    spec.value_max = 1;
    spec.band_top = 0;
    spec.band_bottom = 1;
    spec.min_gap = 1;
    spec.snap_step = 1;
    spec.bend_scale = 4;
    spec.allowed = 0xF;
    spec.r = 120;
    spec.g = 190;
    spec.b = 255;
    spec.a = 255;
    const devui_canvas_area area{at(o, 10, 10, 340, 150), -2, -0.1, 4, 125};
    devui_draw_rounded_rect(area.view, 4, devui_style_color(3));
    devui_curve(&area, sv("env"), &spec, v.curve, &v.curve_count, 8, &v.curve_selected);
    devui_set_disabled(1);
    const devui_canvas_area off{at(o, 10, 170, 340, 60), -2, -0.1, 4, 50};
    devui_draw_rounded_rect(off.view, 4, devui_style_color(3));
    uint32_t n = v.curve_count, sel = DEVUI_CURVE_NONE;
    devui_curve(&off, sv("off"), &spec, v.curve, &n, 8, &sel);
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
    case WIDGET_SCENE_DIALOG:
        // The input takes the focus, a text is typed, the pointer rests on a button.
        in = pass < 2 ? pointer(o, 20, 20) : pointer(o, 330, 190);
        if (pass == 1) {
            in.text[0] = '!';
            in.text_count = 1;
        }
        break;
    case WIDGET_SCENE_SEARCH:
        // A query of one letter, then Down.
        in = pointer(o, 4, 230);
        if (pass == 1) {
            in.text[0] = 'r';
            in.text_count = 1;
        }
        if (pass == 2) {
            in.keys = DEVUI_KEY_DOWN;
            in.key_event = 1;
        }
        break;
    case WIDGET_SCENE_NUMBERS:
        // Focus the lower box, type a number, then step it up with Shift.
        in = pointer(o, 60, 212);
        in.left_pressed = in.left_down = pass == 0;
        if (pass == 1) {
            const char typed[] = "-2.5";
            for (uint32_t i = 0; i < 4; i++) in.text[i] = typed[i];
            in.text_count = 4;
        }
        if (pass == 2) {
            in.keys = DEVUI_KEY_UP | DEVUI_KEY_SHIFT;
            in.key_event = 1;
        }
        break;
    case WIDGET_SCENE_KNOBS:
        // Drag the first cell right, Shift held in the last pass.
        in = pointer(o, pass == 0 ? 40 : pass == 1 ? 60 : 80, 132);
        in.left_down = 1;
        in.left_pressed = pass == 0;
        if (pass == 2) in.keys = DEVUI_KEY_SHIFT;
        break;
    case WIDGET_SCENE_GRID:
        // Press a row (the grid takes the keyboard), then Down and Page Down.
        in = pointer(o, 120, 80);
        in.left_pressed = in.left_down = pass == 0;
        if (pass > 0) {
            in.keys = pass == 1 ? DEVUI_KEY_DOWN : DEVUI_KEY_PAGE_DOWN;
            in.key_event = 1;
        }
        break;
    case WIDGET_SCENE_CURVE:
        // Drag the point at x 40 up and to the right.
        in = pass == 0 ? pointer(o, 178, 35) : pass == 1 ? pointer(o, 190, 50) : pointer(o, 200, 70);
        in.left_down = 1;
        in.left_pressed = pass == 0;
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
    case WIDGET_SCENE_DIALOG: dialog(origin); break;
    case WIDGET_SCENE_SEARCH: search(origin); break;
    case WIDGET_SCENE_NUMBERS: numbers(origin); break;
    case WIDGET_SCENE_KNOBS: knobs(origin); break;
    case WIDGET_SCENE_PLOTS: plots(origin); break;
    case WIDGET_SCENE_GRID: grid(origin); break;
    case WIDGET_SCENE_CURVE: curve(origin); break;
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
