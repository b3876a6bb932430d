// Sliders, the relative drag and the decibel taper. See devui/sliders.h.
//
// The values, positions and the drag arithmetic are single precision throughout, as the values
// the callers hold are; each place that turns one into pixels says how it rounds.
#include "devui/sliders.h"

#include <cmath>
#include <cstdio>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/fields.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/items.h"
#include "devui/skin.h"
#include "devui/style.h"
#include "devui/text.h"

namespace {

constexpr uint32_t AS_PAINTED = 0xFFFFFFFFu;
constexpr int32_t HANDLE_PLAIN = 14, HANDLE_SKINNED = 18;

int32_t handle_width() {
    return devui_skinned() ? HANDLE_SKINNED : HANDLE_PLAIN;
}

float clamp01(float v) {
    // NaN counts as 0.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

int32_t clamp_decimals(int32_t decimals) {
    return decimals < 0 ? 0 : decimals > 20 ? 20 : decimals;
}

}  // namespace

uint32_t slider_value_text(char* out, uint32_t cap, int32_t decimals, float value) {
    const int n = std::snprintf(out, cap, "%.*f", int(clamp_decimals(decimals)), double(value));
    if (n < 0) return 0;
    return uint32_t(n) < cap ? uint32_t(n) : cap - 1;
}

namespace {

// Round halves away from zero, in single precision.
float round_whole(float v) {
    return std::round(v);
}

bool differs(float a, float b) {
    return a != b || std::isnan(a) || std::isnan(b);
}

// The value under the pointer of a dragged track: the handle's centre follows the pointer. The
// offset, the travel and their quotient are single precision; the caller made sure the travel is
// at least one pixel.
float dragged_value(devui_rect track, float minimum, float maximum) {
    const int32_t hw = handle_width();
    const float travel = float(int64_t(track.w) - hw);
    const float offset = float(int64_t(g_devui.input.x) - hw / 2 - track.x);
    return minimum + (maximum - minimum) * clamp01(offset / travel);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Geometry

int32_t devui_slider_handle_x(devui_rect rect, float minimum, float maximum, float value) {
    const int64_t t = int64_t(rect.w) - handle_width();
    if (t <= 0 || !(minimum < maximum)) return rect.x;
    // t x fraction + 0.5 in single precision, truncated.
    const float f = clamp01((value - minimum) / (maximum - minimum));
    return devui_clamp_i32(int64_t(rect.x) + devui_i32(double(float(t) * f + 0.5f)));
}

float devui_slider_value_at(devui_rect rect, float minimum, float maximum, int64_t x) {
    const int64_t t = int64_t(rect.w) - handle_width();
    if (t <= 0 || !(maximum > minimum)) return minimum;
    // (x - rect x) / travel in single precision.
    return minimum + (maximum - minimum) * clamp01(float(x - rect.x) / float(t));
}

int32_t devui_field_width(uint32_t characters) {
    return devui_clamp_i32(int64_t(characters) * 8 + 8);
}

// ---------------------------------------------------------------------------------------------
// Drawing

void slider_draw(devui_rect rect, int32_t handle_x, uint64_t id, uint8_t disabled) {
    const devui_context& c = g_devui;
    const int32_t th = rect.h < 12 ? rect.h : 12;
    const devui_rect track = devui_rect_of(rect.x, int64_t(rect.y) + (int64_t(rect.h) - th) / 2, rect.w, th);
    devui_draw_piece(track, disabled ? DEVUI_PIECE_TRACK_DISABLED : DEVUI_PIECE_TRACK, AS_PAINTED);
    const int32_t ch = rect.h < 4 ? rect.h : 4;
    const int64_t core_y = int64_t(track.y) + (int64_t(th) - ch) / 2;
    devui_draw_piece(devui_rect_of(int64_t(rect.x) + 4, core_y, int64_t(rect.w) - 8, ch), DEVUI_PIECE_CORE_UNLIT,
                     AS_PAINTED);
    if (!disabled)
        devui_draw_piece(devui_rect_of(int64_t(rect.x) + 4, core_y, int64_t(handle_x) - rect.x + 5, ch),
                         DEVUI_PIECE_CORE_LIT, AS_PAINTED);
    const int32_t m = rect.h < 20 ? rect.h : 20;
    const bool lit = id != 0 && (c.hot == id || c.active == id);
    const uint32_t piece = disabled ? DEVUI_PIECE_KNOB + 2 : lit ? DEVUI_PIECE_KNOB + 1 : DEVUI_PIECE_KNOB;
    devui_draw_piece(devui_rect_of(handle_x, int64_t(rect.y) + (int64_t(rect.h) - m) / 2, HANDLE_SKINNED, m), piece,
                     AS_PAINTED);
}

static void plain_handle(devui_rect track, int32_t handle_x, uint64_t id, uint8_t disabled) {
    const devui_context& c = g_devui;
    const uint32_t slot = disabled ? 11 : c.active == id ? 6 : c.hot == id ? 5 : 4;
    devui_draw_rounded_rect(devui_rect{handle_x, track.y, HANDLE_PLAIN, track.h}, 4, devui_style_color(slot));
}

// ---------------------------------------------------------------------------------------------
// Sliders

uint8_t devui_slider_f32(string_view label, float* value, float minimum, float maximum) {
    devui_context& c = g_devui;
    devui_last_item_clear();
    const bool skinned = devui_skinned();
    devui_rect caption{0, 0, 0, 0}, track{0, 0, 0, 0};
    if (!devui_layout_next(16, &caption)) caption = devui_rect{0, 0, 0, 0};
    char text[64];
    const uint32_t len = slider_value_text(text, sizeof text, 2, value ? *value : 0.0f);
    const int64_t cells_w = caption.w / 8;
    const int64_t e = caption.w < 8 ? 8 : 8 * (len < cells_w ? int64_t(len) : cells_w) + 8;
    const uint8_t label_cut = devui_face_draw_fit(DEVUI_FACE_BODY, devui_point{caption.x, caption.y}, label,
                                                  devui_clamp_i32(int64_t(caption.w) - e), DEVUI_FIT_TAIL,
                                                  devui_style_color(9), nullptr);
    devui_draw_cut(devui_point{devui_clamp_i32(int64_t(caption.x) + caption.w - (e - 8)), caption.y},
                   string_view{text, len}, devui_clamp_i32(cells_w), DEVUI_FIT_TAIL,
                   devui_style_color(c.disabled ? 13 : 8), nullptr);
    if (!devui_layout_next(24, &track)) track = devui_rect{0, 0, 0, 0};
    if (!skinned && track.w > 0) devui_draw_rounded_rect(track, 4, devui_style_color(7));
    const int32_t hw = handle_width();
    if (!(minimum < maximum) || track.w <= hw || !value) {
        if (skinned)
            slider_draw(track, track.x, 0, 1);
        else
            devui_draw_rounded_rect(devui_rect{track.x, track.y, track.w < 14 ? track.w : 14, track.h}, 4,
                                    devui_style_color(4));
        return 0;
    }
    const uint64_t id = devui_id_from_label(label);
    if (c.disabled)
        devui_active_release(id, 0);
    else
        devui_widget_behaviour(id, track);
    devui_last_item_set(id, devui_rect_of(caption.x, caption.y, track.w, int64_t(track.y) + track.h - caption.y));
    tip_cut(label, label_cut);
    uint8_t changed = 0;
    if (!c.disabled && c.active == id) {
        const float v = dragged_value(track, minimum, maximum);
        if (differs(v, *value)) {
            *value = v;
            changed = 1;
        }
    }
    const int32_t hx = devui_slider_handle_x(track, minimum, maximum, *value);
    if (skinned)
        slider_draw(track, hx, id, c.disabled);
    else
        plain_handle(track, hx, id, c.disabled);
    return changed;
}

uint8_t slider_track(devui_rect rect, uint64_t id, float* value, float minimum, float maximum, int32_t decimals) {
    devui_context& c = g_devui;
    if (!value) return 0;
    const bool skinned = devui_skinned();
    devui_rect part = rect;
    char text[32];
    if (skinned) {
        char a[32], b[32];
        const uint32_t la = devui_text_cells(string_view{a, slider_value_text(a, sizeof a, decimals, minimum)});
        const uint32_t lb = devui_text_cells(string_view{b, slider_value_text(b, sizeof b, decimals, maximum)});
        const int64_t need = 8 * int64_t(la > lb ? la : lb) + 8;
        const int64_t half = rect.w / 2;
        part.w = devui_clamp_i32(int64_t(rect.w) - (half < need ? half : need));
    } else {
        devui_draw_rounded_rect(rect, 4, devui_style_color(7));
    }
    const int32_t hw = handle_width();
    if (part.w <= hw) return 0;
    uint8_t changed = 0;
    if (c.disabled) {
        devui_active_release(id, 0);
    } else {
        devui_widget_behaviour(id, part);
        if (c.active == id) {
            float v;
            if (maximum > minimum) {
                v = dragged_value(part, minimum, maximum);
            } else {
                v = minimum;
            }
            if (decimals == 0) v = round_whole(v);
            if (differs(v, *value)) {
                *value = v;
                changed = 1;
            }
        }
    }
    float shown = *value;
    if (maximum > minimum) shown = shown < minimum ? minimum : shown > maximum ? maximum : shown;
    const int32_t hx = devui_slider_handle_x(part, minimum, maximum, shown);
    if (skinned)
        slider_draw(part, hx, id, c.disabled);
    else
        plain_handle(part, hx, id, c.disabled);

    const uint32_t len = slider_value_text(text, sizeof text, decimals, *value);
    const int64_t room = skinned ? int64_t(rect.w) - part.w : rect.w;
    const int64_t fit = (room - 8) / 8;
    const int64_t cells = int64_t(len) < fit ? int64_t(len) : fit;
    if (cells > 0) {
        const int64_t right = int64_t(rect.x) + rect.w - (skinned ? 0 : 4);
        devui_draw_cut(devui_point{devui_clamp_i32(right - 8 * cells), devui_ink_centred(rect.y, rect.h)},
                       string_view{text, len}, int32_t(cells), DEVUI_FIT_TAIL, devui_style_color(c.disabled ? 13 : 8),
                       nullptr);
    }
    return changed;
}

uint8_t devui_slider_row(string_view label, float* value, float minimum, float maximum, int32_t decimals) {
    devui_last_item_clear();
    devui_rect row;
    if (!devui_layout_next(24, &row)) return 0;
    const devui_column cols[2] = {{DEVUI_COL_CELLS, g_devui.label_cells}, {DEVUI_COL_WEIGHT, 1}};
    devui_rect parts[2];
    devui_columns_split(row, 4, cols, 2, parts);
    const uint8_t cut = draw_label(parts[0].x, row.y, row.h, label, g_devui.label_cells, devui_style_color(9));
    const uint64_t id = devui_id_from_label(label);
    devui_last_item_set(id, row);
    tip_cut(label, cut);
    if (parts[1].w <= 27) return 0;
    return slider_track(parts[1], id, value, minimum, maximum, decimals);
}

uint8_t devui_slider_at(devui_rect rect, string_view label, float* value, float minimum, float maximum,
                        int32_t decimals) {
    devui_last_item_clear();
    if (rect.h <= 0 || rect.w < 28) return 0;
    const uint64_t id = devui_id_from_label(label);
    devui_last_item_set(id, rect);
    return slider_track(rect, id, value, minimum, maximum, decimals);
}

// ---------------------------------------------------------------------------------------------
// Relative drag and tapers

uint8_t drag_position(int32_t coordinate, uint8_t fine, float span) {
    devui_relative_drag& r = g_devui.widgets.relative;
    fine = fine ? 1 : 0;
    if (fine != r.fine) {
        r.fine = fine;
        r.anchor_pos = r.pos;
        r.anchor_coord = r.last_coord;
    }
    const float s = fine ? span * 10.0f : span;
    float p = r.anchor_pos;
    // The travel in pixels over the span, in single precision; a span of no pixels moves nothing.
    if (s > 0.0f) p = clamp01(r.anchor_pos + float(int64_t(coordinate) - r.anchor_coord) / s);
    r.last_coord = coordinate;
    if (p == r.pos) return 0;
    r.pos = p;
    return 1;
}

// Both tapers use the single-precision pow and log10, as the values they map are f32.
float db_taper_position(float maximum, float value) {
    if (std::isnan(value)) return 0.0f;
    const float v = value < maximum ? value : maximum;
    return clamp01(std::pow(10.0f, (v - maximum) / 60.0f));
}

float db_taper_value(float maximum, float position) {
    if (!(position > 0.0f)) return -INFINITY;
    return maximum + 60.0f * std::log10(position < 1.0f ? position : 1.0f);
}

