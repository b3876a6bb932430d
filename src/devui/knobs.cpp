// Knobs and in-place cells. See devui/knobs.h.
#include "devui/knobs.h"

#include <cmath>
#include <cstring>

#include "devui/base.h"
#include "devui/canvas.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/fields.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/items.h"
#include "devui/number_fields.h"
#include "devui/skin.h"
#include "devui/sliders.h"
#include "devui/style.h"
#include "devui/text.h"

namespace {

constexpr uint32_t AS_PAINTED = 0xFFFFFFFFu;
constexpr uint8_t PROBE_KNOB = 12;
constexpr uint8_t PROBE_NUMBER_CELL = 6;
constexpr uint8_t PROBE_TEXT_CELL = 7;
constexpr float KNOB_DRAG_SPAN = 200.0f;  // pixels for the whole range (2,000 with fine)
constexpr int64_t PRESS_MOVE_SQUARED = 15;  // a press becomes a drag beyond sqrt(15) px
constexpr double FIELD_REACH = 1048576.0;  // 2^20 px beyond a canvas's edges

float clamp01(float p) {
    if (!(p > 0.0f)) return 0.0f;
    return p < 1.0f ? p : 1.0f;
}
float clampf(float v, float lo, float hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
bool log_usable(const devui_number_config* cfg) {
    return cfg->logarithmic && cfg->minimum > 0.0f && cfg->maximum > 0.0f;
}
uint32_t unit_cells(string_view unit) {
    const string_view u = devui_text_checked(unit);
    return u.len > 0 ? devui_text_cells(u) + 1 : 0;
}
void ring(devui_rect rect, uint32_t outer, uint32_t inner) {
    if (rect.w < 3 || rect.h < 3) return;
    devui_draw_rounded_rect(rect, 4, devui_style_color(outer));
    devui_draw_rounded_rect(devui_rect{devui_add_sat(rect.x, 1), devui_add_sat(rect.y, 1), devui_sub_sat(rect.w, 2),
                                       devui_sub_sat(rect.h, 2)},
                            3, devui_style_color(inner));
}
string_view value_text(char* buf, uint32_t cap, float v, int32_t decimals) {
    return string_view{buf, field_format(buf, cap, v, decimals < 0 ? 0 : decimals)};
}
bool pressed_outside(devui_rect rect) {
    const devui_context& c = g_devui;
    return c.input.left_pressed && !(c.input.valid && devui_rect_contains(rect, c.input.x, c.input.y));
}
// The cell goes back to rest: it lets go of the in-place focus and of the keyboard.
void cell_leave() {
    devui_inplace_state& f = g_devui.focus.inplace;
    f.id = 0;
    f.state = 0;
    devui_keyboard_drop();
}
// Typing starts from an empty edit, so what is typed replaces the value rather than joining it.
uint8_t cell_type_afresh() {
    devui_edit_state& e = g_devui.edit;
    e.len = 0;
    e.caret = 0;
    e.rejected = 0;
    g_devui.focus.inplace.state = DEVUI_CELL_TYPING;
    return DEVUI_EVENT_BEGAN;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Mapping (single precision, as the values are f32)

float devui_knob_value_at(const devui_number_config* cfg, float p) {
    if (!cfg) return 0.0f;
    p = clamp01(p);
    const float lo = cfg->minimum, hi = cfg->maximum;
    if (cfg->decibel) return db_taper_value(hi, p);
    if (cfg->curve > 0.0f) {
        const float c = cfg->curve;
        const float v = c * std::expm1(p * std::log1p(hi / c));
        return std::isnan(v) ? lo : v < hi ? v : hi;
    }
    if (log_usable(cfg)) return lo * std::pow(hi / lo, p);
    return lo + (hi - lo) * p;
}

float devui_knob_position(const devui_number_config* cfg, float v) {
    if (!cfg || cfg->minimum == cfg->maximum) return 0.0f;
    const float lo = cfg->minimum, hi = cfg->maximum;
    if (std::isnan(v)) v = lo;
    v = lo < hi ? clampf(v, lo, hi) : clampf(v, hi, lo);
    float p;
    if (cfg->decibel) {
        p = db_taper_position(hi, v);
    } else if (cfg->curve > 0.0f) {
        const float c = cfg->curve;
        const float d = std::log1p(hi / c);
        p = d != 0.0f ? std::log1p(v / c) / d : 0.0f;
    } else if (log_usable(cfg)) {
        const float d = std::log(hi / lo);
        p = d != 0.0f ? std::log(v / lo) / d : 0.0f;
    } else {
        p = (v - lo) / (hi - lo);
    }
    return clamp01(p);
}

devui_size devui_knob_size() {
    const int32_t w = devui_field_width(8);
    return devui_size{w > 40 ? w : 40, 92};
}

// ---------------------------------------------------------------------------------------------
// Shared steps

uint8_t number_move(const devui_number_config* cfg, float* value, int32_t coordinate, uint8_t fine) {
    if (!cfg || !value) return 0;
    devui_relative_drag& r = g_devui.widgets.relative;
    fine = fine ? 1 : 0;
    float v;
    if (cfg->rate > 0.0f) {
        // The record holds values here: anchor and current value instead of positions.
        if (fine != r.fine) {
            r.fine = fine;
            r.anchor_pos = r.pos;
            r.anchor_coord = r.last_coord;
        }
        const float step = fine ? cfg->rate / 10.0f : cfg->rate;
        v = clampf(r.anchor_pos + float(int64_t(coordinate) - r.anchor_coord) * step, cfg->minimum, cfg->maximum);
        r.last_coord = coordinate;
        if (v == r.pos) return 0;
        r.pos = v;
    } else {
        drag_position(coordinate, fine, KNOB_DRAG_SPAN);
        v = devui_knob_value_at(cfg, r.pos);
    }
    if (v == *value) return 0;
    *value = v;
    return 1;
}

uint8_t number_commit(const char* text, uint32_t length, float* out, const devui_number_config* cfg) {
    float v = 0.0f;
    if (!devui_field_parse(text, length, &v)) return DEVUI_EVENT_CANCELLED;
    if (cfg && !cfg->unclamped) v = clampf(v, cfg->minimum, cfg->maximum);
    if (out) *out = v;
    return DEVUI_EVENT_ENDED;
}

void field_focus(uint64_t id, uint8_t state) {
    devui_inplace_state& f = g_devui.focus.inplace;
    if (f.id != 0 && f.id != id && (f.state == DEVUI_CELL_DRAGGING || f.state == DEVUI_CELL_TYPING))
        field_pending_add(f.id, 0, f.state == DEVUI_CELL_DRAGGING, f.value_at_press, string_view{nullptr, 0});
    f.id = id;
    f.state = state;
}

uint8_t field_settle(uint64_t id, float* out_value, const devui_number_config* cfg, char* out_text,
                     uint32_t* out_length, uint32_t capacity) {
    devui_context& c = g_devui;
    devui_edit_state& e = c.edit;
    for (uint32_t i = 0; i < DEVUI_PENDING_EDITS; i++) {
        devui_pending_edit& p = e.pending[i];
        if (p.id == 0 || p.id != id) continue;
        p.id = 0;
        if (!p.committed) {
            if (p.has_value && out_value) *out_value = p.value;
            return DEVUI_EVENT_CANCELLED;
        }
        if (!cfg) {
            if (!out_text || !out_length) return DEVUI_EVENT_CANCELLED;
            const string_view t{p.text, p.text_len};
            const uint64_t n = devui_text_floor(t, p.text_len < capacity ? p.text_len : capacity);
            if (n) std::memcpy(out_text, p.text, size_t(n));
            *out_length = uint32_t(n);
            return DEVUI_EVENT_ENDED;
        }
        return number_commit(p.text, p.text_len, out_value, cfg);
    }
    devui_inplace_state& f = c.focus.inplace;
    if (f.id != 0 && f.id == id && c.focus.id != id) {
        const uint8_t state = f.state;
        f.id = 0;
        f.state = 0;
        devui_active_release(id, 1);
        if (state == DEVUI_CELL_DRAGGING) {
            if (out_value) *out_value = f.value_at_press;
            return DEVUI_EVENT_CANCELLED;
        }
        if (state == DEVUI_CELL_TYPING) return DEVUI_EVENT_CANCELLED;
    }
    return DEVUI_EVENT_NONE;
}

void field_face(devui_rect rect, uint64_t id, uint8_t state, uint8_t disabled_look, uint8_t outlined) {
    const devui_context& c = g_devui;
    const bool hot = c.hot == id;
    const bool rejected = c.edit.rejected != 0;
    if (devui_skinned()) {
        uint32_t piece;
        if (state == DEVUI_CELL_TYPING) piece = disabled_look ? 17 : rejected ? 16 : 15;
        else if (disabled_look) piece = 17;
        else if (state == DEVUI_CELL_SELECTED) piece = 15;
        else piece = hot ? 14 : 13;
        devui_draw_piece(rect, piece, AS_PAINTED);
        return;
    }
    if (state == DEVUI_CELL_SELECTED) ring(rect, 6, 4);
    else if (disabled_look) devui_draw_rounded_rect(rect, 4, devui_style_color(11));
    else if (state == DEVUI_CELL_PRESSED || state == DEVUI_CELL_DRAGGING) devui_draw_rounded_rect(rect, 4, devui_style_color(6));
    else if (state == DEVUI_CELL_TYPING) {
        if (rejected) ring(rect, 10, 7);
        else if (outlined) ring(rect, 6, 7);
        else devui_draw_rounded_rect(rect, 4, devui_style_color(7));
    } else {
        devui_draw_rounded_rect(rect, 4, devui_style_color(hot && c.active == id ? 6 : hot ? 5 : 4));
    }
}

// ---------------------------------------------------------------------------------------------
// Knob

uint8_t devui_knob(devui_rect rect, string_view label, string_view caption, float* value,
                   const devui_number_config* cfg) {
    devui_context& c = g_devui;
    devui_last_item_clear();
    if (!value || !cfg) return 0;
    const uint32_t u = unit_cells(cfg->unit);
    const int64_t s64 = int64_t(rect.w) < int64_t(rect.h) - 52 ? int64_t(rect.w) : int64_t(rect.h) - 52;
    if (s64 <= 23 || rect.w < devui_field_width(u + 1)) return 0;
    const int32_t s = int32_t(s64);
    const devui_rect dial{devui_clamp_i32(int64_t(rect.x) + (int64_t(rect.w) - s) / 2),
                          devui_clamp_i32(int64_t(rect.y) + 22 + (int64_t(rect.h) - 52 - s) / 2), s, s};
    const float cx = float(dial.x) + float(s) / 2.0f, cy = float(dial.y) + float(s) / 2.0f;
    const uint64_t id = devui_id_from_label(label);
    uint8_t result = 0;

    const uint8_t saved_disabled = c.disabled;
    const bool inert = c.disabled || cfg->minimum == cfg->maximum;
    string_view fitted{};
    uint8_t cut = 0;
    if (inert) {
        c.disabled = 1;
        cut = devui_face_draw_fit(DEVUI_FACE_BODY, devui_point{rect.x, rect.y}, caption, rect.w, DEVUI_FIT_TAIL,
                                  devui_style_color(13), &fitted);
        devui_active_release(id, 1);
    } else {
        cut = devui_face_draw_fit(DEVUI_FACE_BODY, devui_point{rect.x, rect.y}, caption, rect.w, DEVUI_FIT_TAIL,
                                  devui_style_color(9), &fitted);
        const uint64_t before = c.active;
        devui_widget_behaviour(id, dial);
        if (c.active == id) {
            devui_relative_drag& r = c.widgets.relative;
            const int32_t coord = devui_sub_sat(0, c.input.y);
            const uint8_t fine = (c.input.keys & DEVUI_KEY_SHIFT) ? 1 : 0;
            if (before == 0 && c.input.left_pressed) {
                const float v = devui_double_pressed(id) ? cfg->default_value : *value;
                r.anchor_pos = r.pos = devui_knob_position(cfg, v);
                r.fine = fine;
                r.anchor_coord = r.last_coord = coord;
                r.value_at_press = *value;
                if (v != *value) {
                    *value = v;
                    result = 1;
                }
            } else if (drag_position(coord, fine, KNOB_DRAG_SPAN)) {
                const float v = devui_knob_value_at(cfg, r.pos);
                if (v != *value) {
                    *value = v;
                    result = 1;
                }
            }
        }
    }

    // The entry below the dial.
    const int32_t saved_decimals = s_field_decimals;
    const string_view saved_unit = s_field_unit;
    const uint8_t saved_fresh = s_field_fresh, saved_clamped = s_field_clamped;
    const float saved_min = s_field_min, saved_max = s_field_max;
    s_field_fresh = 1;
    s_field_clamped = 1;
    s_field_min = cfg->minimum;
    s_field_max = cfg->maximum;
    s_field_decimals = cfg->decimals;
    s_field_unit = cfg->unit;
    result |= field_box(devui_rect{rect.x, devui_clamp_i32(int64_t(rect.y) + rect.h - 24), rect.w, 24},
                        devui_id_from_label_part(label, 1), value);
    s_field_decimals = saved_decimals;
    s_field_unit = saved_unit;
    s_field_fresh = saved_fresh;
    s_field_clamped = saved_clamped;
    s_field_min = saved_min;
    s_field_max = saved_max;

    // The dial.
    const float p = devui_knob_position(cfg, *value);
    const bool small = s < 40;
    const int32_t inset = small ? 6 : 8, margin = small ? 12 : 16;
    const float dot = small ? 3.0f : 4.0f, indicator = small ? 4.0f : 5.0f;
    const bool hot = c.hot == id;
    const uint32_t body_slot = inert ? 11 : (c.active == id && hot) ? 6 : hot ? 5 : 4;
    const int32_t body = s - margin;
    devui_draw_rounded_rect(devui_rect{dial.x + inset, dial.y + inset, body, body}, float(body) / 2.0f,
                            devui_style_color(body_slot));
    const float r_dots = float(s) / 2.0f - dot / 2.0f;
    for (int32_t i = 0; i <= 20; i++) {
        const float a = 3.926991f - (float(i) / 20.0f) * 4.712389f;
        const devui_vec2 at{cx + r_dots * std::cos(a), cy - r_dots * std::sin(a)};
        const bool lit = p + 1e-6f >= float(i) / 20.0f;
        devui_draw_line(at, at, dot, devui_style_color(lit ? (inert ? 13 : 6) : (inert ? 11 : 7)));
    }
    const float a = 3.926991f - p * 4.712389f;
    const float r_ind = float(body) / 2.0f - dot - 1.0f;
    const devui_vec2 at{cx + r_ind * std::cos(a), cy - r_ind * std::sin(a)};
    devui_draw_line(at, at, indicator, devui_style_color(inert ? 13 : 8));
    char text[64];
    devui_probe_record(dial, PROBE_KNOB, inert, value_text(text, sizeof text, *value, cfg->decimals), 0);

    c.disabled = saved_disabled;
    devui_last_item_set(id, devui_rect{rect.x, rect.y, rect.w, 16});
    tip_cut(caption, cut);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Placement

int32_t field_limit(double v, int32_t origin, int32_t size) {
    if (std::isnan(v)) return origin;
    const double lo = double(origin) - FIELD_REACH, hi = double(origin) + double(size) + FIELD_REACH;
    return devui_floor_i32(v < lo ? lo : v > hi ? hi : v);
}

devui_rect field_screen(const devui_canvas_area* area, devui_world_rect w) {
    const devui_vec2 a = devui_canvas_screen(area, w.x0, w.y0);
    const devui_vec2 b = devui_canvas_screen(area, w.x1, w.y1);
    const devui_rect v = area->view;
    const int32_t x0 = field_limit(std::floor(double(a.x)), v.x, v.w);
    const int32_t y0 = field_limit(std::floor(double(a.y)), v.y, v.h);
    const int32_t x1 = field_limit(std::floor(double(b.x)), v.x, v.w);
    const int32_t y1 = field_limit(std::floor(double(b.y)), v.y, v.h);
    const int64_t ww = int64_t(x1) - x0, hh = int64_t(y1) - y0;
    return devui_rect{x0, y0, devui_clamp_i32(ww > 0 ? ww : 0), devui_clamp_i32(hh > 0 ? hh : 0)};
}

devui_rect field_clip(const devui_canvas_area* area, devui_world_rect wc) {
    devui_rect current;
    devui_clip_current(&current);
    devui_rect r = devui_rect_intersect(area->view, current);
    if (wc.x1 > wc.x0 && wc.y1 > wc.y0) r = devui_rect_intersect(r, field_screen(area, wc));
    if (r.w < 0) r.w = 0;
    if (r.h < 0) r.h = 0;
    return r;
}

uint8_t field_open(devui_rect rect, devui_rect clip, uint8_t* out_pushed) {
    if (out_pushed) *out_pushed = 0;
    const devui_rect i = devui_rect_intersect(rect, clip);
    if (i.w <= 0 || i.h <= 0) return 0;
    if (i.x == rect.x && i.y == rect.y && i.w == rect.w && i.h == rect.h) return 1;
    devui_clip_begin(i);
    if (out_pushed) *out_pushed = 1;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Cells

devui_cell_result number_field(devui_rect rect, devui_rect clip, uint8_t visible, string_view label, float* value,
                               const devui_number_config* cfg) {
    devui_context& c = g_devui;
    devui_inplace_state& f = c.focus.inplace;
    devui_edit_state& e = c.edit;
    const uint64_t id = devui_id_from_label(label);
    devui_cell_result out{0, 0, rect};
    if (!value || !cfg) return devui_cell_result{0, 0, devui_rect{0, 0, 0, 0}};
    const bool enabled = !c.disabled && visible;
    uint8_t event;
    if (enabled) {
        event = field_settle(id, value, cfg, nullptr, nullptr, 0);
    } else {
        devui_active_release(id, 1);
        if (c.focus.id == id) devui_keyboard_drop();
        event = field_settle(id, value, cfg, nullptr, nullptr, 0);
        if (!visible) return devui_cell_result{event, 0, devui_rect{0, 0, 0, 0}};
    }
    uint8_t pushed = 0;
    const uint8_t open = field_open(rect, clip, &pushed);
    const string_view saved_unit = s_field_unit;
    const int32_t saved_decimals = s_field_decimals;
    const uint32_t u = unit_cells(cfg->unit);
    s_field_unit = int64_t(u) + 1 < (int64_t(rect.w) - 8) / 8 ? cfg->unit : string_view{nullptr, 0};
    s_field_decimals = cfg->decimals;

    const bool big = rect.w >= 16 && rect.h >= 16;
    const uint8_t fine = (c.input.keys & DEVUI_KEY_SHIFT) ? 1 : 0;
    if (enabled && open && (big || c.active == id)) {
        const uint64_t before = c.active;
        devui_widget_behaviour(id, rect);
        const bool mine = f.id == id && c.focus.id == id;
        if (before == 0 && c.input.left_pressed && c.active == id) {
            if (mine && f.state == DEVUI_CELL_TYPING) {
                uint32_t at = field_press_caret(c.input.x, rect.x, rect.w, string_view{e.text, e.len},
                                                DEVUI_FIELD_KEEP_HEAD, 1);
                if (at == 0 && e.len > 0 && e.text[0] == '-') at = 1;
                e.caret = int32_t(at);
            } else {
                devui_keyboard_take(id, string_view{nullptr, 0}, 0, *value, DEVUI_WHOLE_TEXT_BYTES);
                field_focus(id, DEVUI_CELL_PRESSED);
                f.value_at_press = *value;
                f.press_x = c.input.x;
                f.press_y = c.input.y;
                devui_relative_drag& r = c.widgets.relative;
                r.anchor_pos = r.pos = cfg->rate > 0.0f ? *value : devui_knob_position(cfg, *value);
                r.fine = fine;
                r.anchor_coord = r.last_coord = c.input.x;
            }
            c.focus.claimed = 1;
        }
    }
    if (enabled && f.id == id && c.focus.id == id) {
        c.focus.ran = 1;
        const uint32_t keys = c.input.keys;
        const bool escape = (keys & DEVUI_KEY_ESCAPE) != 0, enter = (keys & DEVUI_KEY_ENTER) != 0;
        switch (f.state) {
            case DEVUI_CELL_PRESSED: {
                const int64_t dx = int64_t(c.input.x) - f.press_x, dy = int64_t(c.input.y) - f.press_y;
                if (escape) {
                    c.menu.escape_taken = 1;
                    devui_active_release(id, 1);
                    f.state = DEVUI_CELL_SELECTED;
                } else if (c.input.left_down && c.active == id && dx * dx + dy * dy > PRESS_MOVE_SQUARED) {
                    number_move(cfg, value, c.input.x, fine);
                    f.state = DEVUI_CELL_DRAGGING;
                    event = DEVUI_EVENT_BEGAN;
                } else if (!c.input.left_down) {
                    if (dx * dx + dy * dy > PRESS_MOVE_SQUARED) {
                        number_move(cfg, value, c.input.x, fine);
                        f.state = DEVUI_CELL_SELECTED;
                        event = DEVUI_EVENT_ENDED;
                    } else {
                        event = cell_type_afresh();
                    }
                }
                break;
            }
            case DEVUI_CELL_DRAGGING:
                if (escape) {
                    c.menu.escape_taken = 1;
                    devui_active_release(id, 1);
                    *value = f.value_at_press;
                    f.state = DEVUI_CELL_SELECTED;
                    event = DEVUI_EVENT_CANCELLED;
                } else {
                    if (number_move(cfg, value, c.input.x, fine)) event = DEVUI_EVENT_CHANGED;
                    if (!c.input.left_down || c.active != id) {
                        f.state = DEVUI_CELL_SELECTED;
                        event = DEVUI_EVENT_ENDED;
                    }
                }
                break;
            case DEVUI_CELL_SELECTED:
                if (escape) {
                    c.menu.escape_taken = 1;
                    cell_leave();
                } else if (enter) {
                    event = cell_type_afresh();
                }
                break;
            case DEVUI_CELL_TYPING:
                if (pressed_outside(rect) && c.active != id) {
                    event = number_commit(e.text, e.len, value, cfg);
                    cell_leave();
                } else {
                    if (field_edit(*value)) e.rejected = 0;
                    if (escape) {
                        c.menu.escape_taken = 1;
                        f.state = DEVUI_CELL_SELECTED;
                        e.len = 0;
                        e.caret = 0;
                        e.rejected = 0;
                        event = DEVUI_EVENT_CANCELLED;
                    } else if (enter) {
                        if (number_commit(e.text, e.len, value, cfg) == DEVUI_EVENT_ENDED) {
                            f.state = DEVUI_CELL_SELECTED;
                            e.len = 0;
                            e.caret = 0;
                            event = DEVUI_EVENT_ENDED;
                        } else {
                            e.rejected = 1;
                        }
                    }
                }
                break;
            default:
                break;
        }
    }
    const uint8_t shown = f.id == id && c.focus.id == id ? f.state : 0;
    if (open) {
        const uint8_t disabled_look = !enabled;
        field_face(rect, id, shown, disabled_look, 0);
        string_view visible_text{};
        if (big) {
            char buf[64];
            const string_view t = shown == DEVUI_CELL_TYPING ? string_view{e.text, e.len} : rest_text(buf, rect.w, *value);
            field_draw_text(rect, t, DEVUI_FIELD_KEEP_HEAD, shown == DEVUI_CELL_TYPING,
                            devui_style_color(disabled_look ? 13 : 8), &visible_text);
            field_draw_unit(rect, s_field_unit, disabled_look);
        }
        devui_probe_record(rect, PROBE_NUMBER_CELL, disabled_look, visible_text, 0);
    }
    if (pushed) devui_clip_end();
    s_field_unit = saved_unit;
    s_field_decimals = saved_decimals;
    out.event = event;
    out.state = shown;
    return out;
}

devui_cell_result text_field(devui_rect rect, devui_rect clip, uint8_t visible, const devui_text_config* tc,
                             string_view label, char* buffer, uint32_t* length, uint32_t capacity) {
    devui_context& c = g_devui;
    devui_inplace_state& f = c.focus.inplace;
    devui_edit_state& e = c.edit;
    const uint64_t id = devui_id_from_label(label);
    devui_cell_result out{0, 0, rect};
    if (!buffer || !length) return devui_cell_result{0, 0, devui_rect{0, 0, 0, 0}};
    const uint32_t cap = capacity < DEVUI_EDIT_BYTES ? capacity : DEVUI_EDIT_BYTES;
    const bool enabled = !c.disabled && visible;
    uint8_t event;
    if (!enabled) {
        devui_active_release(id, 1);
        if (c.focus.id == id) devui_keyboard_drop();
    }
    event = field_settle(id, nullptr, nullptr, buffer, length, cap);
    if (!visible) return devui_cell_result{event, 0, devui_rect{0, 0, 0, 0}};
    uint8_t pushed = 0;
    const uint8_t open = field_open(rect, clip, &pushed);
    const bool big = rect.w >= 16 && rect.h >= 16;
    const string_view callers{buffer, *length};
    auto copy_out = [&]() {
        const string_view t{e.text, e.len};
        const uint64_t n = devui_text_floor(t, e.len < cap ? e.len : cap);
        if (n) std::memmove(buffer, e.text, size_t(n));
        *length = uint32_t(n);
    };
    if (enabled && open && (big || c.active == id)) {
        const uint64_t before = c.active;
        devui_widget_behaviour(id, rect);
        const bool mine = f.id == id && c.focus.id == id;
        if (before == 0 && c.input.left_pressed && c.active == id) {
            if (mine && f.state == DEVUI_CELL_TYPING) {
                e.caret = int32_t(field_press_caret(c.input.x, rect.x, rect.w, string_view{e.text, e.len},
                                                    DEVUI_FIELD_KEEP_HEAD, 1));
            } else if (devui_double_pressed(id) && event == 0) {
                const uint32_t at = field_press_caret(c.input.x, rect.x, rect.w, callers, DEVUI_FIELD_KEEP_HEAD, 0);
                devui_keyboard_take(id, callers, int32_t(at), 0.0f, cap);
                field_focus(id, DEVUI_CELL_TYPING);
                event = DEVUI_EVENT_BEGAN;
            } else if (!(mine && f.state == DEVUI_CELL_SELECTED)) {
                devui_keyboard_take(id, string_view{nullptr, 0}, 0, 0.0f, cap);
                field_focus(id, DEVUI_CELL_SELECTED);
            }
            c.focus.claimed = 1;
        }
    }
    if (enabled && f.id == id && c.focus.id == id) {
        c.focus.ran = 1;
        const uint32_t keys = c.input.keys;
        const bool escape = (keys & DEVUI_KEY_ESCAPE) != 0, enter = (keys & DEVUI_KEY_ENTER) != 0;
        if (f.state == DEVUI_CELL_SELECTED && event != DEVUI_EVENT_BEGAN) {
            if (escape) {
                c.menu.escape_taken = 1;
                cell_leave();
            } else if (enter) {
                devui_keyboard_take(id, callers, int32_t(callers.len), 0.0f, cap);
                f.state = DEVUI_CELL_TYPING;
                event = DEVUI_EVENT_BEGAN;
            }
        } else if (f.state == DEVUI_CELL_TYPING && event != DEVUI_EVENT_BEGAN) {
            if (pressed_outside(rect) && c.active != id) {
                copy_out();
                cell_leave();
                event = DEVUI_EVENT_ENDED;
            } else {
                const uint8_t removed = field_caret_keys(keys, 0);
                const uint8_t inserted = devui_field_text_insert(e.text, &e.len, &e.caret, cap,
                                                                 string_view{c.input.text, c.input.text_count});
                if (removed || inserted) e.rejected = 0;
                if (escape) {
                    c.menu.escape_taken = 1;
                    f.state = DEVUI_CELL_SELECTED;
                    e.len = 0;
                    e.caret = 0;
                    event = DEVUI_EVENT_CANCELLED;
                } else if (enter) {
                    copy_out();
                    f.state = DEVUI_CELL_SELECTED;
                    e.len = 0;
                    e.caret = 0;
                    event = DEVUI_EVENT_ENDED;
                }
            }
        }
    }
    const uint8_t shown = f.id == id && c.focus.id == id ? f.state : 0;
    if (open) {
        const uint8_t disabled_look = !enabled;
        string_view visible_text{};
        const string_view now{buffer, *length};
        if (shown == 0 && tc) {
            const string_view idle = devui_text_checked(tc->idle_text).len > 0 ? tc->idle_text : now;
            field_draw_text(rect, idle, DEVUI_FIELD_KEEP_HEAD, 0, disabled_look ? devui_style_color(13) : tc->idle_colour,
                            &visible_text);
            devui_probe_record(rect, DEVUI_PROBE_TEXT_KIND, disabled_look, visible_text, 0);
        } else {
            field_face(rect, id, shown, disabled_look, tc != nullptr);
            if (big)
                field_draw_text(rect, shown == DEVUI_CELL_TYPING ? string_view{e.text, e.len} : now,
                                DEVUI_FIELD_KEEP_HEAD, shown == DEVUI_CELL_TYPING,
                                devui_style_color(disabled_look ? 13 : 8), &visible_text);
            devui_probe_record(rect, PROBE_TEXT_CELL, disabled_look, visible_text, 0);
        }
    }
    if (pushed) devui_clip_end();
    out.event = event;
    out.state = shown;
    return out;
}

devui_cell_result devui_number_at(devui_rect rect, string_view label, float* value, const devui_number_config* cfg) {
    devui_rect clip;
    devui_clip_current(&clip);
    return number_field(rect, clip, rect.w > 0 && rect.h > 0, label, value, cfg);
}

devui_cell_result devui_text_at(devui_rect rect, string_view label, char* buffer, uint32_t* length, uint32_t capacity,
                                const devui_text_config* tc) {
    devui_rect clip;
    devui_clip_current(&clip);
    return text_field(rect, clip, rect.w > 0 && rect.h > 0, tc, label, buffer, length, capacity);
}

devui_cell_result devui_canvas_number(const devui_canvas_area* area, string_view label, devui_world_rect cell,
                                      devui_world_rect clip, float* value, const devui_number_config* cfg) {
    if (!area) return devui_cell_result{0, 0, devui_rect{0, 0, 0, 0}};
    const uint8_t visible = area->view.w > 0 && area->view.h > 0;
    return number_field(field_screen(area, cell), field_clip(area, clip), visible, label, value, cfg);
}

devui_cell_result devui_canvas_text(const devui_canvas_area* area, string_view label, devui_world_rect cell,
                                    devui_world_rect clip, char* buffer, uint32_t* length, uint32_t capacity,
                                    const devui_text_config* tc) {
    if (!area) return devui_cell_result{0, 0, devui_rect{0, 0, 0, 0}};
    const uint8_t visible = area->view.w > 0 && area->view.h > 0;
    return text_field(field_screen(area, cell), field_clip(area, clip), visible, tc, label, buffer, length, capacity);
}

void devui_text_open(string_view label, string_view text, uint8_t rejected) {
    const uint64_t id = devui_id_from_label(label);
    const string_view t = devui_text_checked(text);
    devui_keyboard_take(id, t, int32_t(t.len < DEVUI_EDIT_BYTES ? t.len : DEVUI_EDIT_BYTES), 0.0f, DEVUI_EDIT_BYTES);
    field_focus(id, DEVUI_CELL_TYPING);
    g_devui.edit.rejected = rejected ? 1 : 0;
}

void devui_canvas_field_cancel(string_view label) {
    devui_context& c = g_devui;
    const uint64_t id = devui_id_from_label(label);
    for (uint32_t i = 0; i < DEVUI_PENDING_EDITS; i++) {
        if (c.edit.pending[i].id != 0 && c.edit.pending[i].id == id) {
            c.edit.pending[i].committed = 0;
            return;
        }
    }
    devui_inplace_state& f = c.focus.inplace;
    if (f.id == id && f.state != 0) {
        devui_active_release(id, 1);
        if (c.focus.id == id) devui_keyboard_drop();
    }
}
