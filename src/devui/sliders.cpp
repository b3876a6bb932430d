// Sliders and faders. See devui/sliders.h.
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
#include "devui/number_fields.h"
#include "devui/skin.h"
#include "devui/style.h"
#include "devui/text.h"

namespace {

constexpr uint8_t PROBE_FADER = 15;
constexpr uint32_t AS_PAINTED = 0xFFFFFFFFu;
constexpr int32_t HANDLE_PLAIN = 14, HANDLE_SKINNED = 18;

int32_t handle_width() {
    return devui_skinned() ? HANDLE_SKINNED : HANDLE_PLAIN;
}

float clamp01(float v) {
    // NaN counts as 0.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

devui_rect rect_of(int64_t x, int64_t y, int64_t w, int64_t h) {
    return devui_rect{devui_clamp_i32(x), devui_clamp_i32(y), devui_clamp_i32(w), devui_clamp_i32(h)};
}

int32_t ink_centred(int32_t y, int32_t h) {
    const devui_face_metrics m = devui_face_query(DEVUI_FACE_BODY);
    return devui_clamp_i32(int64_t(y) + (int64_t(h) - m.ink_h) / 2 - m.ink_top);
}

void release(uint64_t id) {
    devui_context& c = g_devui;
    if (c.active != 0 && c.active == id) {
        c.active = 0;
        devui_capture_sync();
    }
}

// Lets go of a press the widget still holds; the rest of the press reaches nothing else.
void release_swallowed(uint64_t id) {
    devui_context& c = g_devui;
    if (c.active != 0 && c.active == id) {
        c.active = 0;
        if (c.input.left_down) c.swallowed = 1;
        devui_capture_sync();
    }
}

int32_t clamp_decimals(int32_t decimals) {
    return decimals < 0 ? 0 : decimals > 20 ? 20 : decimals;
}

uint32_t format_value(char* out, uint32_t cap, int32_t decimals, float value) {
    const int n = std::snprintf(out, cap, "%.*f", int(clamp_decimals(decimals)), double(value));
    if (n < 0) return 0;
    return uint32_t(n) < cap ? uint32_t(n) : cap - 1;
}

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
    const devui_rect track = rect_of(rect.x, int64_t(rect.y) + (int64_t(rect.h) - th) / 2, rect.w, th);
    devui_draw_piece(track, disabled ? DEVUI_PIECE_TRACK_DISABLED : DEVUI_PIECE_TRACK, AS_PAINTED);
    const int32_t ch = rect.h < 4 ? rect.h : 4;
    const int64_t core_y = int64_t(track.y) + (int64_t(th) - ch) / 2;
    devui_draw_piece(rect_of(int64_t(rect.x) + 4, core_y, int64_t(rect.w) - 8, ch), DEVUI_PIECE_CORE_UNLIT, AS_PAINTED);
    if (!disabled)
        devui_draw_piece(rect_of(int64_t(rect.x) + 4, core_y, int64_t(handle_x) - rect.x + 5, ch), DEVUI_PIECE_CORE_LIT,
                         AS_PAINTED);
    const int32_t m = rect.h < 20 ? rect.h : 20;
    const bool lit = id != 0 && (c.hot == id || c.active == id);
    const uint32_t piece = disabled ? DEVUI_PIECE_KNOB + 2 : lit ? DEVUI_PIECE_KNOB + 1 : DEVUI_PIECE_KNOB;
    devui_draw_piece(rect_of(handle_x, int64_t(rect.y) + (int64_t(rect.h) - m) / 2, HANDLE_SKINNED, m), piece,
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
    const uint32_t len = format_value(text, sizeof text, 2, value ? *value : 0.0f);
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
        release(id);
    else
        devui_widget_behaviour(id, track);
    devui_last_item_set(id, rect_of(caption.x, caption.y, track.w, int64_t(track.y) + track.h - caption.y));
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
        const uint32_t la = devui_text_cells(string_view{a, format_value(a, sizeof a, decimals, minimum)});
        const uint32_t lb = devui_text_cells(string_view{b, format_value(b, sizeof b, decimals, maximum)});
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
        release(id);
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

    const uint32_t len = format_value(text, sizeof text, decimals, *value);
    const int64_t room = skinned ? int64_t(rect.w) - part.w : rect.w;
    const int64_t fit = (room - 8) / 8;
    const int64_t cells = int64_t(len) < fit ? int64_t(len) : fit;
    if (cells > 0) {
        const int64_t right = int64_t(rect.x) + rect.w - (skinned ? 0 : 4);
        devui_draw_cut(devui_point{devui_clamp_i32(right - 8 * cells), ink_centred(rect.y, rect.h)},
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

float devui_fader_position(const devui_fader_config* config, float value) {
    if (config->taper == DEVUI_TAPER_DECIBEL) return db_taper_position(config->maximum, value);
    const float lo = config->minimum, hi = config->maximum;
    if (!(hi > lo) || std::isnan(value)) return 0.0f;
    const float v = value < lo ? lo : value > hi ? hi : value;
    return (v - lo) / (hi - lo);
}

float devui_fader_value_at(const devui_fader_config* config, float position) {
    if (config->taper == DEVUI_TAPER_DECIBEL) return db_taper_value(config->maximum, position);
    return config->minimum + (config->maximum - config->minimum) * clamp01(position);
}

// ---------------------------------------------------------------------------------------------
// Fader entry endings

uint32_t fader_pending_add(uint64_t id) {
    devui_entry_state& e = g_devui.widgets.entries;
    int32_t slot = -1;
    for (uint32_t i = 0; i < DEVUI_PENDING_ENTRIES && slot < 0; i++)
        if (e.ending_ids[i] == id) slot = int32_t(i);
    for (uint32_t i = 0; i < DEVUI_PENDING_ENTRIES && slot < 0; i++)
        if (e.ending_ids[i] == 0) slot = int32_t(i);
    if (slot < 0) {
        slot = 0;
        for (uint32_t i = 1; i < DEVUI_PENDING_ENTRIES; i++)
            if (e.ending_serials[i] < e.ending_serials[slot]) slot = int32_t(i);
        const devui_log_arg a = devui_arg_u64(DEVUI_PENDING_ENTRIES);
        log_internal(0, 0, 0, "devui fader budget exhausted at {} pending entry endings", &a, 1);
    }
    e.ending_ids[slot] = id;
    e.ending_serials[slot] = ++e.serial;
    return e.ending_serials[slot];
}

static bool pending_take(uint64_t id) {
    devui_entry_state& e = g_devui.widgets.entries;
    bool found = false;
    for (uint32_t i = 0; i < DEVUI_PENDING_ENTRIES; i++) {
        if (e.ending_ids[i] != 0 && e.ending_ids[i] == id) {
            e.ending_ids[i] = 0;
            e.ending_serials[i] = 0;
            found = true;
        }
    }
    return found;
}

void devui_fader_cancel(string_view label) {
    devui_context& c = g_devui;
    const uint64_t fader = devui_id_from_label(label), entry = devui_id_from_label_part(label, 1);
    release_swallowed(fader);
    release_swallowed(entry);
    if (c.focus.id != 0 && c.focus.id == entry) devui_keyboard_drop();
    if (c.widgets.entries.open_id == entry) c.widgets.entries.open_id = 0;
    pending_take(entry);
}

// ---------------------------------------------------------------------------------------------
// Fader

devui_fader_result devui_fader(devui_rect r, string_view label, float* value, const devui_fader_config* cfg) {
    devui_context& c = g_devui;
    devui_fader_result out{};
    if (!value || !cfg) return out;
    const string_view unit = devui_text_checked(cfg->unit);
    const int64_t u = unit.len > 0 ? int64_t(devui_text_cells(unit)) + 1 : 0;
    const bool horizontal = cfg->horizontal != 0;
    devui_rect track, entry;
    int64_t t;
    if (horizontal) {
        if (r.h < 24 || int64_t(r.w) - 72 - 6 <= 45) return out;
        track = rect_of(r.x, r.y, int64_t(r.w) - 78, r.h);
        t = int64_t(r.w) - 92;
        entry = rect_of(int64_t(r.x) + r.w - 72, int64_t(r.y) + r.h / 2 - 12, 72, 24);
    } else {
        const int64_t fw = devui_field_width(uint32_t(u + 1));
        if (r.w < (fw > 28 ? fw : 28) || int64_t(r.h) - 30 <= 45) return out;
        track = rect_of(r.x, r.y, r.w, int64_t(r.h) - 30);
        t = int64_t(r.h) - 44;
        entry = rect_of(r.x, int64_t(r.y) + r.h - 24, r.w, 24);
    }
    const uint64_t fid = devui_id_from_label(label), eid = devui_id_from_label_part(label, 1);
    devui_entry_state& entries = c.widgets.entries;
    devui_relative_drag& rel = c.widgets.relative;
    const uint8_t saved_disabled = c.disabled;
    const bool inert = c.disabled || !(cfg->maximum > cfg->minimum);
    c.disabled = inert;
    const bool shift = (c.input.keys & DEVUI_KEY_SHIFT) != 0;
    const bool escape = (c.input.keys & DEVUI_KEY_ESCAPE) != 0;
    uint8_t event = DEVUI_EVENT_NONE;

    // An entry that lost the focus while its fader did not run ends now.
    if (entries.open_id != 0 && c.focus.id != entries.open_id) {
        fader_pending_add(entries.open_id);
        entries.open_id = 0;
    }
    const bool ended_now = pending_take(eid);
    if (ended_now) {
        event = DEVUI_EVENT_ENDED;
        if (c.active == fid) {
            if (!inert) devui_widget_behaviour(fid, track);
            release_swallowed(fid);
        }
    } else if (!inert) {
        const uint64_t before = c.active;
        devui_widget_behaviour(fid, track);
        if (c.active == fid) {
            const int32_t coord = horizontal ? c.input.x : devui_sub_sat(0, c.input.y);
            if (before == 0 && c.input.left_pressed) {
                if (c.focus.id != 0 && c.focus.id == eid) {
                    devui_keyboard_drop();
                    entries.open_id = 0;
                    release_swallowed(fid);
                    event = DEVUI_EVENT_ENDED;
                } else {
                    rel.value_at_press = *value;
                    if (devui_double_pressed(fid)) *value = cfg->default_value;
                    rel.pos = rel.anchor_pos = devui_fader_position(cfg, *value);
                    rel.fine = shift;
                    rel.anchor_coord = rel.last_coord = coord;
                    event = DEVUI_EVENT_BEGAN;
                }
            } else if (escape) {
                c.menu.escape_taken = 1;
                *value = rel.value_at_press;
                release_swallowed(fid);
                event = DEVUI_EVENT_CANCELLED;
            } else {
                const bool down = c.input.left_down != 0;
                if (drag_position(coord, shift, float(t))) {
                    const float v = devui_fader_value_at(cfg, rel.pos);
                    const bool changed = differs(v, *value);
                    *value = v;
                    event = down ? (changed ? DEVUI_EVENT_CHANGED : DEVUI_EVENT_NONE) : DEVUI_EVENT_ENDED;
                } else {
                    event = down ? DEVUI_EVENT_NONE : DEVUI_EVENT_ENDED;
                }
            }
        }
    } else if (c.active == fid) {
        *value = rel.value_at_press;
        release(fid);
        event = DEVUI_EVENT_CANCELLED;
    }

    // The entry field: fresh and clamped to the fader's range, with the fader's unit when it fits.
    const int32_t saved_decimals = s_field_decimals;
    const string_view saved_unit = s_field_unit;
    s_field_fresh = 1;
    s_field_clamped = 1;
    s_field_min = cfg->minimum;
    s_field_max = cfg->maximum;
    s_field_decimals = cfg->decimals;
    s_field_unit = u > 0 && u < (int64_t(entry.w) - 8) / 8 ? unit : string_view{nullptr, 0};
    float copy = *value;
    const uint8_t committed = field_box(entry, eid, ended_now ? &copy : value);
    s_field_decimals = saved_decimals;
    s_field_unit = saved_unit;
    s_field_fresh = 0;
    s_field_clamped = 0;

    if (c.focus.id != 0 && c.focus.id == eid) {
        if (entries.open_id == eid) {
            if (committed) event = DEVUI_EVENT_CHANGED;
        } else if (ended_now) {
            devui_keyboard_drop();
        } else {  // it just took the focus
            if (entries.open_id != 0) fader_pending_add(entries.open_id);
            entries.open_id = eid;
            event = DEVUI_EVENT_BEGAN;
        }
    } else if (entries.open_id == eid) {
        entries.open_id = 0;
        event = escape ? DEVUI_EVENT_CANCELLED : DEVUI_EVENT_ENDED;
    }

    // Drawing. Positions become pixels by rounding in single precision.
    const float ft = float(t);
    const int64_t D = devui_i32(double(std::round(devui_fader_position(cfg, *value) * ft)));
    const int32_t g = r.h < 28 ? r.h : 28;
    for (uint32_t i = 0; cfg->marks && i < cfg->mark_count; i++) {
        const float mv = cfg->marks[i];
        if (!std::isfinite(mv) || mv > cfg->maximum) continue;
        if (cfg->taper != DEVUI_TAPER_DECIBEL && mv < cfg->minimum) continue;
        const int64_t p = devui_i32(double(std::round(devui_fader_position(cfg, mv) * ft)));
        const devui_rect mark = horizontal ? rect_of(int64_t(r.x) + 7 + p, int64_t(r.y) + (int64_t(r.h) - g) / 2, 1, g)
                                           : rect_of(int64_t(r.x) + (int64_t(r.w) - 28) / 2,
                                                     int64_t(r.y) + r.h - 30 - 8 - p, 28, 1);
        devui_draw_rounded_rect(mark, 0, devui_style_color(9));
    }
    const devui_rect groove = horizontal ? rect_of(int64_t(r.x) + 7, int64_t(r.y) + r.h / 2 - 2, t, 4)
                                         : rect_of(int64_t(r.x) + r.w / 2 - 2, int64_t(r.y) + 7, 4, t);
    devui_draw_rounded_rect(groove, 2, devui_style_color(7));
    if (D > 0) {
        const devui_rect lit = horizontal ? rect_of(groove.x, groove.y, D, 4)
                                          : rect_of(groove.x, int64_t(groove.y) + t - D, 4, D);
        devui_draw_rounded_rect(lit, 2, devui_style_color(inert ? 13 : 6));
    }
    const devui_rect handle = horizontal ? rect_of(int64_t(r.x) + D, int64_t(r.y) + (int64_t(r.h) - g) / 2, 14, g)
                                         : rect_of(int64_t(r.x) + r.w / 2 - 14, int64_t(r.y) + r.h - 30 - D - 14, 28, 14);
    const uint32_t slot = inert ? 11 : c.active == fid ? 6 : c.hot == fid ? 5 : 4;
    devui_draw_rounded_rect(handle, 4, devui_style_color(slot));
    const devui_rect line = horizontal ? rect_of(int64_t(handle.x) + 6, int64_t(handle.y) + 3, 2, int64_t(g) - 6)
                                       : rect_of(int64_t(handle.x) + 3, int64_t(handle.y) + 6, 22, 2);
    devui_draw_rounded_rect(line, 0, devui_style_color(inert ? 13 : 8));
    char text[64];
    const uint32_t len = format_value(text, sizeof text, cfg->decimals, *value);
    devui_probe_record(track, PROBE_FADER, inert, string_view{text, len}, 0);

    c.disabled = saved_disabled;
    out.event = event;
    out.track = track;
    out.handle = handle;
    out.entry = entry;
    return out;
}
