// Push buttons, the switch, the wheel step and the scroll bar. See devui/buttons.h.
#include "devui/buttons.h"

#include <algorithm>
#include <cmath>

#include "devui/base.h"
#include "devui/items.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/skin.h"
#include "devui/style.h"
#include "devui/text.h"

namespace {

constexpr uint8_t PROBE_BUTTON = 2;
constexpr uint8_t PROBE_SWITCH = 16;
constexpr uint32_t AS_PAINTED = 0xFFFFFFFFu;
constexpr int32_t ROW = 24;
constexpr int64_t LIST_ROWS_MAX = 16384;

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// The face with the label moved down by shift pixels (a pressed skinned button).
uint8_t face(devui_rect rect, uint32_t icon, string_view label, uint32_t colour, string_view* fitted, int32_t shift) {
    label = devui_text_checked(label);
    const bool with_icon = devui_icon_usable(icon) != 0;
    const int64_t room = with_icon ? int64_t(rect.w) - (label.len ? 20 : 16) : int64_t(rect.w);
    const bool drawn = label.len > 0 && room > 0;
    int64_t W = 0;
    uint8_t fit = DEVUI_FIT_WHOLE;
    string_view shown{label.ptr, 0};
    if (drawn) {
        W = devui_face_cut_width(DEVUI_FACE_BODY, label, devui_clamp_i32(room), DEVUI_FIT_TAIL);
    } else if (label.len > 0) {
        fit = DEVUI_FIT_TAIL;  // the label got no room at all
    }
    int64_t label_x = int64_t(rect.x) + (int64_t(rect.w) - W) / 2;
    if (with_icon) {
        const int64_t ix = drawn ? int64_t(rect.x) + (int64_t(rect.w) - W - 20) / 2
                                 : int64_t(rect.x) + (int64_t(rect.w) - W - 16) / 2;
        devui_draw_icon(devui_point{devui_clamp_i32(ix), devui_clamp_i32(int64_t(rect.y) + (int64_t(rect.h) - 16) / 2)},
                        icon, colour);
        label_x = ix + 20;
    }
    if (drawn) {
        const devui_point at{devui_clamp_i32(label_x), devui_add_sat(devui_ink_centred(rect.y, rect.h), shift)};
        fit = devui_face_draw_fit(DEVUI_FACE_BODY, at, label, devui_clamp_i32(room), DEVUI_FIT_TAIL, colour, &shown);
    }
    if (fitted) *fitted = shown;
    return fit;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Buttons

uint8_t draw_face(devui_rect rect, uint32_t icon, string_view label, uint32_t colour, string_view* fitted) {
    return face(rect, icon, label, colour, fitted, 0);
}

uint8_t button(devui_rect rect, uint64_t id, uint32_t icon, string_view label, uint8_t selected, uint32_t family) {
    devui_context& c = g_devui;
    const bool skinned = devui_skinned();
    const bool gray = family == DEVUI_PIECE_GRAY;
    const bool gilt = family == DEVUI_PIECE_RED + 4;
    uint8_t click = 0;
    uint32_t slot;
    int32_t shift = 0;
    if (c.disabled) {
        devui_active_release(id, 0);
        if (skinned) {
            devui_draw_piece(rect, gray ? DEVUI_PIECE_GRAY + 3 : DEVUI_PIECE_RED + 3, AS_PAINTED);
        } else {
            devui_draw_rounded_rect(rect, 4, devui_style_color(selected ? 12 : 11));
        }
        slot = 13;
    } else {
        click = devui_widget_behaviour(id, rect);
        const bool hot = c.hot == id;
        const bool held = c.active == id && hot;
        const bool pressed = held && c.input.left_down;
        if (skinned) {
            uint32_t piece;
            slot = 27;
            if (gilt) {
                piece = DEVUI_PIECE_RED + 4;
            } else if (gray) {
                if (pressed) {
                    piece = DEVUI_PIECE_GRAY + 2;
                    slot = selected ? 8 : 27;
                } else if (selected) {
                    piece = DEVUI_PIECE_GRAY + 4;
                    slot = 8;
                } else {
                    piece = DEVUI_PIECE_GRAY + (hot ? 1 : 0);
                }
            } else {
                piece = DEVUI_PIECE_RED + (pressed ? 2 : hot ? 1 : 0);  // selection is not shown
            }
            devui_draw_piece(rect, piece, AS_PAINTED);
            if (pressed) shift = 1;
        } else {
            devui_draw_rounded_rect(rect, 4, devui_style_color(selected || held ? 6 : hot ? 5 : 4));
            slot = 8;
        }
    }
    string_view fitted;
    const uint8_t fit = face(rect, icon, label, devui_style_color(slot), &fitted, shift);
    devui_probe_record(rect, PROBE_BUTTON, c.disabled, fitted, fit);
    devui_last_item_set(id, rect);
    tip_cut(label, fit);
    return click;
}

uint8_t devui_button(string_view label) {
    devui_last_item_clear();
    devui_rect row;
    if (!devui_layout_next(ROW, &row)) return 0;
    return button(row, devui_id_from_label(label), 0, label, 0, DEVUI_PIECE_GRAY);
}

uint8_t devui_button_at(devui_rect rect, string_view label, uint32_t icon, string_view text, uint8_t selected) {
    return button(rect, devui_id_from_label(label), icon, text, selected, DEVUI_PIECE_GRAY);
}

// ---------------------------------------------------------------------------------------------
// Switch

uint8_t devui_switch_at(devui_rect rect, string_view label, uint8_t* value) {
    devui_context& c = g_devui;
    const uint64_t id = devui_id_from_label(label);
    const int64_t knob = int64_t(rect.h) - 6;
    if (knob < 1 || rect.w <= rect.h) return 0;
    const int32_t k = int32_t(knob);
    const bool skinned = devui_skinned();
    uint8_t on = value && *value;
    uint8_t click = 0;
    bool hot = false, pressed = false;
    if (c.disabled) {
        devui_active_release(id, 0);
    } else {
        click = devui_widget_behaviour(id, rect);
        if (click) {
            on = !on;
            if (value) *value = on;
        }
        hot = c.hot == id;
        pressed = hot && c.active == id && c.input.left_down;
    }
    if (skinned) {
        const uint32_t piece = (on ? DEVUI_PIECE_SWITCH_ON : DEVUI_PIECE_SWITCH_OFF) + (c.disabled ? 2 : hot ? 1 : 0);
        const int32_t sw = rect.w < 42 ? rect.w : 42, sh = rect.h < 22 ? rect.h : 22;
        const devui_rect box{devui_clamp_i32(int64_t(rect.x) + (int64_t(rect.w) - sw) / 2),
                             devui_clamp_i32(int64_t(rect.y) + (int64_t(rect.h) - sh) / 2), sw, sh};
        devui_draw_piece(box, piece, AS_PAINTED);
    } else {
        const uint32_t track = c.disabled ? (on ? 12 : 11) : hot ? (on ? 21 : 5) : (on ? 6 : 4);
        // Radii are halves in single precision, as the vertices are.
        devui_draw_rounded_rect(rect, float(rect.h) * 0.5f, devui_style_color(track));
        int32_t kw = k;
        if (pressed) {
            const int64_t wide = int64_t(rect.w) - 6 < int64_t(rect.h) - 2 ? int64_t(rect.w) - 6 : int64_t(rect.h) - 2;
            kw = devui_clamp_i32(wide);
        }
        const int64_t kx = on ? int64_t(rect.x) + rect.w - 3 - kw : int64_t(rect.x) + 3;
        devui_draw_rounded_rect(devui_rect{devui_clamp_i32(kx), devui_add_sat(rect.y, 3), kw, k}, float(k) * 0.5f,
                                devui_style_color(c.disabled ? 13 : 8));
    }
    devui_probe_record(rect, PROBE_SWITCH, c.disabled, on ? DEVUI_SV("on") : DEVUI_SV("off"), on);
    devui_last_item_set(id, rect);
    return click;
}

uint8_t devui_switch(string_view label, uint8_t* value) {
    devui_last_item_clear();
    devui_rect row;
    if (!devui_layout_next(ROW, &row)) return 0;
    const int32_t s = devui_skinned() ? 42 : 40;
    const int64_t spare = int64_t(row.w) - s - 4;
    int64_t cells = (spare > 0 ? spare : 0) / 8;
    if (g_devui.label_cells < cells) cells = g_devui.label_cells > 0 ? g_devui.label_cells : 0;
    const uint8_t cut = draw_label(row.x, row.y, row.h, label, int32_t(cells),
                                   devui_style_color(g_devui.disabled ? 13 : 9));
    const devui_column cols[2] = {{DEVUI_COL_CELLS, int32_t(cells)}, {DEVUI_COL_PIXELS, s}};
    devui_rect parts[2];
    devui_columns_split(row, 4, cols, 2, parts);
    uint8_t result = 0;
    if (parts[1].w >= s) result = devui_switch_at(parts[1], label, value);
    devui_last_item_set(devui_id_from_label(label), row);
    tip_cut(label, cut);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Wheel

int32_t devui_scroll_wheel(devui_rect rect, int32_t* offset) {
    const float wheel = g_devui.input.wheel;
    if (!offset || !(wheel != 0.0f) || !devui_hit(rect)) return 0;
    // Rounded in single precision (halves away from zero), then saturated.
    const int32_t step = devui_i32(double(std::round(wheel)) * -30.0);
    const int32_t before = *offset;
    *offset = devui_add_sat(before, step);
    return devui_sub_sat(*offset, before);
}

// ---------------------------------------------------------------------------------------------
// Thumb geometry

int32_t devui_list_content_height(uint32_t rows) {
    if (rows == 0) return 0;
    const int64_t n = rows < LIST_ROWS_MAX ? int64_t(rows) : LIST_ROWS_MAX;
    return int32_t((n - 1) * 30 + 24);
}

devui_rect devui_scrollbar_thumb_content(devui_rect track, int32_t content_height, int32_t offset) {
    const int64_t H = track.h, K = content_height, span = K - H;
    if (span < 1 || H < 1) return track;
    const int64_t T = std::max<int64_t>(H < 16 ? H : 16, H * H / K);
    const int64_t R = H - T;
    int64_t top = track.y;
    if (R >= 1) top += (clamp64(offset, 0, span) * R + span / 2) / span;
    return devui_rect{track.x, devui_clamp_i32(top), track.w, int32_t(T)};
}

devui_rect devui_scrollbar_thumb(devui_rect track, uint32_t rows, int32_t offset) {
    return devui_scrollbar_thumb_content(track, devui_list_content_height(rows), offset);
}

int32_t devui_scrollbar_scroll_at_content(devui_rect track, int32_t content_height, int32_t pointer_y) {
    const int64_t H = track.h, K = content_height, span = K - H;
    if (span < 1 || H < 1) return 0;
    const int64_t T = std::max<int64_t>(H < 16 ? H : 16, H * H / K);
    const int64_t R = H - T;
    if (R <= 0) return 0;
    const int64_t t = clamp64(int64_t(pointer_y) - track.y, 0, R);
    return devui_clamp_i32((span * t + R / 2) / R);
}

int32_t devui_scrollbar_scroll_at(devui_rect track, uint32_t rows, int32_t pointer_y) {
    return devui_scrollbar_scroll_at_content(track, devui_list_content_height(rows), pointer_y);
}

// ---------------------------------------------------------------------------------------------
// Scroll bar

void scrollbar(devui_rect rect, uint64_t id, int32_t content_height, int32_t* offset, devui_rect* content,
               devui_rect* thumb) {
    devui_context& c = g_devui;
    devui_rect area = rect, knob{0, 0, 0, 0};
    const int64_t span = int64_t(content_height) - rect.h;
    int32_t o = offset ? *offset : 0;
    o = devui_clamp_i32(clamp64(o, 0, span > 0 ? span : 0));
    const bool skinned = devui_skinned();
    const int32_t b = skinned ? 12 : 8;
    if (span > 0 && rect.w > b + 4) {
        area.w = rect.w - b - 4;
        const devui_rect bar{devui_clamp_i32(int64_t(rect.x) + rect.w - b), rect.y, b, rect.h};
        knob = devui_scrollbar_thumb_content(bar, content_height, o);
        const bool was_active = c.active == id;
        devui_widget_behaviour(id, bar);
        const bool dragged = c.active == id;
        if (dragged) {
            const int32_t py = c.input.y;
            if (!was_active && c.input.left_pressed) {
                const bool inside = py >= knob.y && int64_t(py) < int64_t(knob.y) + knob.h;
                c.widgets.grab_offset = inside ? devui_sub_sat(py, knob.y) : knob.h / 2;
            }
            const int32_t want = devui_sub_sat(py, c.widgets.grab_offset);
            if (knob.y != want) {
                o = devui_scrollbar_scroll_at_content(bar, content_height, want);
                knob = devui_scrollbar_thumb_content(bar, content_height, o);
            }
        }
        const bool hot = c.hot == id;
        if (skinned) {
            devui_draw_piece(bar, DEVUI_PIECE_SCROLL_TRACK, AS_PAINTED);
            devui_draw_piece(devui_rect{devui_add_sat(knob.x, 1), knob.y, knob.w - 2, knob.h},
                             hot || dragged ? DEVUI_PIECE_SCROLL_THUMB_HOT : DEVUI_PIECE_SCROLL_THUMB, AS_PAINTED);
            if (knob.h >= 10) {
                devui_draw_piece(devui_rect{devui_add_sat(knob.x, 3), devui_add_sat(knob.y, (knob.h - 10) / 2), 6, 10},
                                 DEVUI_PIECE_GRIP, AS_PAINTED);
            }
        } else {
            devui_draw_rounded_rect(bar, 4, devui_style_color(3));
            devui_draw_rounded_rect(knob, 4, devui_style_color(dragged ? 6 : hot ? 5 : 4));
        }
    }
    if (offset) *offset = o;
    if (content) *content = area;
    if (thumb) *thumb = knob;
}

void devui_scrollbar(devui_rect rect, string_view label, uint32_t rows, int32_t* offset, devui_rect* content,
                     devui_rect* thumb) {
    scrollbar(rect, devui_id_from_label(label), devui_list_content_height(rows), offset, content, thumb);
}

void devui_scrollbar_content(devui_rect rect, string_view label, int32_t content_height, int32_t* offset,
                             devui_rect* content, devui_rect* thumb) {
    scrollbar(rect, devui_id_from_label(label), content_height, offset, content, thumb);
}
