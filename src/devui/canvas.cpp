// Canvas and canvas selection. See devui/canvas.h.
//
// The world, the scales and every conversion between world and screen are double precision; the
// screen point handed out is single precision, as vertices are. Pixels come from doubles only
// through the saturating helpers, and every division by a scale or a length is skipped when that
// scale or length is not positive.
#include "devui/canvas.h"

#include <cmath>
#include <cstring>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/items.h"
#include "devui/style.h"

namespace {

constexpr int32_t BAR = 8;          // scroll bar thickness
constexpr int32_t BAR_ROOM = 12;    // the bar and its 4-px gap to the view
constexpr int32_t THUMB_MIN = 16;
constexpr double ZOOM_STEP = 1.25;  // per wheel notch
constexpr double WHEEL_PIXELS = 64;
constexpr int64_t DRAG_SLOP = 15;   // squared pixels a press may wander before it drags

double clamp_d(double v, double lo, double hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// (max - min) x scale, halved first so that a world spanning the whole double range does not
// overflow.
double content_pixels(const devui_canvas_axis& a, double scale) {
    return 2 * ((a.maximum / 2 - a.minimum / 2) * scale);
}

double limit_origin(const devui_canvas_axis& a, double origin, double scale, double pixels) {
    if (std::isnan(origin)) return a.minimum;
    const double visible = pixels > 0 && scale > 0 ? pixels / scale : 0;
    if (a.maximum - a.minimum > visible) return std::fmin(a.maximum - visible, std::fmax(origin, a.minimum));
    return a.minimum;
}

double clamp_scale(const devui_canvas_axis& a, double scale) {
    if (!std::isfinite(scale)) return a.minimum_scale;
    return clamp_d(scale, a.minimum_scale, a.maximum_scale);
}

void clamp_origins(const devui_canvas_bounds& b, devui_canvas_view& v, const devui_canvas_placement& p) {
    v.origin_x = limit_origin(b.x, v.origin_x, v.scale_x, p.view.w);
    v.origin_y = limit_origin(b.y, v.origin_y, v.scale_y, p.view.h);
}

// One zoom step of an axis about the pointer at d pixels from the view's start: the world point
// under the pointer stays put.
void zoom_axis(const devui_canvas_axis& a, double factor, double d, double* scale, double* origin) {
    if (a.minimum_scale == a.maximum_scale) return;
    const double old = *scale;
    double next = old * factor;
    next = std::isnan(next) ? a.minimum_scale : clamp_d(next, a.minimum_scale, a.maximum_scale);
    if (old > 0 && next > 0) *origin += d / old - d / next;
    *scale = next;
}

// The scroll bar of one axis: vertical for y, horizontal for x. The origin follows a thumb drag.
void axis_bar(devui_rect bar, bool vertical, uint64_t id, const devui_canvas_axis& a, double scale, int32_t pixels,
              double* origin, uint8_t disabled) {
    if (bar.w <= 0 || bar.h <= 0 || !(scale > 0)) return;
    const double range = a.maximum - a.minimum;
    const double visible = pixels > 0 ? pixels / scale : 0;
    if (!(range / 2 > double(pixels) / 2 / scale)) return;
    devui_context& c = g_devui;
    const int32_t track = vertical ? bar.h : bar.w;
    const int32_t start = vertical ? bar.y : bar.x;
    int32_t thumb = devui_i32(std::round(double(track) * visible / range));
    if (thumb < THUMB_MIN) thumb = THUMB_MIN;
    if (thumb > track) thumb = track;
    const int32_t room = track - thumb;
    int32_t offset = 0;
    if (room > 0) offset = devui_i32(std::round(room * clamp_d((*origin - a.minimum) / (range - visible), 0, 1)));
    if (!disabled) {
        const bool was_active = c.active != 0;
        devui_widget_behaviour(id, bar);
        if (c.active == id) {
            const int32_t p = vertical ? c.input.y : c.input.x;
            if (!was_active && c.input.left_pressed) {
                if (c.focus.id != 0 && c.focus.id == c.focus.grid_owner) c.focus.claimed = 1;
                const int64_t thumb_start = int64_t(start) + offset;
                const bool on_thumb = p >= thumb_start && p < thumb_start + thumb;
                c.widgets.grab_offset = on_thumb ? devui_clamp_i32(p - thumb_start) : thumb / 2;
            }
            int64_t position = int64_t(p) - start - c.widgets.grab_offset;
            position = position < 0 ? 0 : position > room ? room : position;
            if (room > 0 && position != offset) {
                const double f = double(position) / room;
                *origin = (a.maximum - visible) * f + a.minimum * (1 - f);
                offset = int32_t(position);
            }
        }
    }
    const devui_rect knob = vertical ? devui_rect_of(bar.x, int64_t(bar.y) + offset, bar.w, thumb)
                                     : devui_rect_of(int64_t(bar.x) + offset, bar.y, thumb, bar.h);
    devui_draw_rounded_rect(bar, 4, devui_style_color(3));
    const uint32_t slot = disabled ? 13 : c.active == id ? 6 : c.hot == id ? 5 : 4;
    devui_draw_rounded_rect(knob, 4, devui_style_color(slot));
}

// ---- selection

devui_selection_state& sel() {
    return g_devui.focus.selection;
}

void selection_reset() {
    devui_selection_state& s = sel();
    s.state = 0;
    s.pressed_item = DEVUI_NO_ITEM;
    s.release_action = 0;
    s.edge = 0;
    s.marquee = devui_rect{0, 0, 0, 0};
}

devui_select_result empty_result() {
    devui_select_result r;
    std::memset(&r, 0, sizeof r);
    r.hovered = DEVUI_NO_ITEM;
    r.pressed_item = DEVUI_NO_ITEM;
    return r;
}

// The topmost (last) item whose half-open box holds the world point.
uint32_t item_at(const devui_canvas_box* items, uint32_t count, double x, double y) {
    if (!items) return DEVUI_NO_ITEM;
    for (uint32_t i = count; i-- > 0;) {
        const devui_canvas_box& b = items[i];
        if (b.x0 <= x && x < b.x1 && b.y0 <= y && y < b.y1) return i;
    }
    return DEVUI_NO_ITEM;
}

bool boxes_meet(const devui_canvas_box& a, const devui_canvas_box& b) {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// Which edge of the box the pointer grabs: 0 none, 1 left, 2 right. The screen edges are single
// precision, as devui_canvas_screen gives them, and so is the grab width.
uint8_t edge_under(const devui_canvas_area* area, const devui_select_options* o, const devui_canvas_box& box,
                   int32_t pointer_x) {
    if (!o || !(o->edge_width > 0)) return 0;
    const float s0 = devui_canvas_screen(area, box.x0, box.y0).x;
    const float s1 = devui_canvas_screen(area, box.x1, box.y1).x;
    const float e = std::fmin((s1 - s0) / 3.0f, float(o->edge_width));
    const float px = float(pointer_x);
    if (px < s0 + e) return 1;
    if (px >= s1 - e) return 2;
    return 0;
}

bool axis_limited(double lo, double hi) {
    return lo < hi;
}

void draw_marquee(const devui_canvas_area* area, const devui_canvas_box& box) {
    const devui_rect v = area->view;
    const devui_vec2 a = devui_canvas_screen(area, box.x0, box.y0);
    const devui_vec2 b = devui_canvas_screen(area, box.x1, box.y1);
    auto fit = [](float f, int32_t start, int32_t size) {
        const int64_t lo = int64_t(start) - 1, hi = int64_t(start) + size;
        int64_t p = devui_floor_i32(double(f));
        return p < lo ? lo : p > hi ? hi : p;
    };
    const int64_t x0 = fit(a.x, v.x, v.w), x1 = fit(b.x, v.x, v.w);
    const int64_t y0 = fit(a.y, v.y, v.h), y1 = fit(b.y, v.y, v.h);
    const devui_rect r = devui_rect_of(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    sel().marquee = r;
    const uint32_t line = devui_style_color(6);
    devui_clip_begin(v);
    devui_draw_rounded_rect(r, 0, devui_with_alpha(line, 0x30));
    devui_draw_rounded_rect(devui_rect_of(x0, y0, r.w, 1), 0, line);
    devui_draw_rounded_rect(devui_rect_of(x0, y1, r.w, 1), 0, line);
    devui_draw_rounded_rect(devui_rect_of(x0, y0, 1, r.h), 0, line);
    devui_draw_rounded_rect(devui_rect_of(x1, y0, 1, r.h), 0, line);
    devui_clip_end();
}

uint8_t set_flag(uint8_t* flags, uint32_t i, uint8_t value) {
    if (flags[i] == value) return 0;
    flags[i] = value;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Canvas

devui_canvas_placement devui_canvas_place(devui_rect inner, const devui_canvas_bounds* bounds, double scale_x,
                                          double scale_y) {
    devui_canvas_placement p;
    std::memset(&p, 0, sizeof p);
    const int32_t W = inner.w > 0 ? inner.w : 0, H = inner.h > 0 ? inner.h : 0;
    const double cw = content_pixels(bounds->x, scale_x), ch = content_pixels(bounds->y, scale_y);
    double room_h = H, room_w = W;
    bool vertical = false;
    for (int i = 0; i < 2; i++) {
        vertical = ch > room_h;
        room_w = vertical ? std::fmax(double(W) - BAR_ROOM, 0) : W;
        room_h = cw > room_w ? double(H) - BAR_ROOM : H;
    }
    const bool horizontal = cw > room_w;
    const int32_t vw = vertical ? (W > BAR_ROOM ? W - BAR_ROOM : 0) : W;
    const int32_t vh = horizontal ? (H > BAR_ROOM ? H - BAR_ROOM : 0) : H;
    p.view = devui_rect{inner.x, inner.y, vw, vh};
    if (vertical && inner.w > BAR_ROOM && vh > 0) {
        p.vertical_bar = devui_rect_of(int64_t(inner.x) + W - BAR, inner.y, BAR, vh);
        p.vertical_wanted = 1;
    }
    if (horizontal && room_w >= 1 && inner.h >= BAR_ROOM) {
        p.horizontal_bar = devui_rect_of(inner.x, int64_t(inner.y) + vh + 4, vw, BAR);
        p.horizontal_wanted = 1;
    }
    return p;
}

devui_vec2 devui_canvas_screen(const devui_canvas_area* area, double world_x, double world_y) {
    // Halved before the difference so that far-apart world points do not overflow.
    const double x = area->view.x + 2 * ((world_x / 2 - area->origin_x / 2) * area->scale_x);
    const double y = area->view.y + 2 * ((world_y / 2 - area->origin_y / 2) * area->scale_y);
    return devui_vec2{float(x), float(y)};
}

void devui_canvas_world(const devui_canvas_area* area, int32_t screen_x, int32_t screen_y, double* world_x,
                        double* world_y) {
    const double dx = double(screen_x) - area->view.x, dy = double(screen_y) - area->view.y;
    const double x = area->scale_x > 0 ? 2 * (area->origin_x / 2 + dx / 2 / area->scale_x) : area->origin_x;
    const double y = area->scale_y > 0 ? 2 * (area->origin_y / 2 + dy / 2 / area->scale_y) : area->origin_y;
    if (world_x) *world_x = x;
    if (world_y) *world_y = y;
}

uint8_t devui_canvas(devui_rect rect, string_view label, const devui_canvas_bounds* bounds, devui_canvas_view* view,
                     devui_canvas_area* area) {
    devui_context& c = g_devui;
    const uint64_t id = devui_id_from_label(label);
    const uint8_t disabled = c.disabled;
    if (area) std::memset(area, 0, sizeof *area);
    if (!bounds || !view) return 0;
    const devui_canvas_bounds& b = *bounds;
    devui_canvas_view& v = *view;

    v.scale_x = clamp_scale(b.x, v.scale_x);
    v.scale_y = clamp_scale(b.y, v.scale_y);
    if (!std::isfinite(v.origin_x)) v.origin_x = b.x.minimum;
    if (!std::isfinite(v.origin_y)) v.origin_y = b.y.minimum;

    devui_rect inner{0, 0, 0, 0};
    const uint8_t drawn = devui_well(rect, &inner);
    devui_canvas_placement p = devui_canvas_place(inner, bounds, v.scale_x, v.scale_y);
    clamp_origins(b, v, p);
    if (!drawn) return 0;

    const devui_input& in = c.input;
    devui_focus_state& f = c.focus;
    if (!disabled) {
        if (f.canvas_held == 0 && in.middle_pressed && devui_hit(p.view)) {
            f.canvas_held = id;
            f.pan_x = in.x;
            f.pan_y = in.y;
            devui_capture_sync();
        }
        if (f.canvas_held == id) {
            f.canvas_ran = 1;
            if (v.scale_x > 0) v.origin_x -= (double(in.x) - f.pan_x) / v.scale_x;
            if (v.scale_y > 0) v.origin_y -= (double(in.y) - f.pan_y) / v.scale_y;
            f.pan_x = in.x;
            f.pan_y = in.y;
            if (!in.middle_down) {
                f.canvas_held = 0;
                devui_capture_sync();
            }
        }
        if (in.wheel != 0 && std::isfinite(in.wheel) && devui_hit(rect)) {
            const double notches = in.wheel;
            if (in.keys & DEVUI_KEY_CTRL) {
                const double factor = std::pow(ZOOM_STEP, notches);
                zoom_axis(b.x, factor, double(in.x) - p.view.x, &v.scale_x, &v.origin_x);
                zoom_axis(b.y, factor, double(in.y) - p.view.y, &v.scale_y, &v.origin_y);
            } else if (in.keys & DEVUI_KEY_SHIFT) {
                if (v.scale_x > 0) v.origin_x -= WHEEL_PIXELS * notches / v.scale_x;
            } else {
                if (v.scale_y > 0) v.origin_y -= WHEEL_PIXELS * notches / v.scale_y;
            }
        }
        p = devui_canvas_place(inner, bounds, v.scale_x, v.scale_y);
        clamp_origins(b, v, p);
    } else if (f.canvas_held == id) {
        f.canvas_held = 0;
        devui_capture_sync();
    }

    axis_bar(p.vertical_bar, true, devui_id_from_label_part(label, 1), b.y, v.scale_y, p.view.h, &v.origin_y,
             disabled);
    axis_bar(p.horizontal_bar, false, devui_id_from_label_part(label, 2), b.x, v.scale_x, p.view.w, &v.origin_x,
             disabled);

    clamp_origins(b, v, p);
    if (p.view.w <= 0 || p.view.h <= 0) return 0;
    if (area) {
        area->view = p.view;
        area->origin_x = v.origin_x;
        area->origin_y = v.origin_y;
        area->scale_x = v.scale_x;
        area->scale_y = v.scale_y;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Selection

devui_select_result devui_canvas_select(devui_select_result* out, const devui_canvas_area* area, string_view label,
                                        const devui_select_options* options, const devui_canvas_box* items,
                                        uint32_t count, uint8_t* flags) {
    devui_context& c = g_devui;
    devui_selection_state& s = sel();
    const devui_input& in = c.input;
    const uint64_t id = devui_id_from_label(label);
    devui_select_result r = empty_result();
    if (!items || !flags) count = 0;
    const devui_select_options none{};
    const devui_select_options& o = options ? *options : none;

    auto finish = [&](const devui_select_result& result) {
        if (out) *out = result;
        return result;
    };
    // The interaction lost the press without a release being seen.
    if (s.owner == id && s.state != 0 && c.active != id) {
        if (s.state == 3) {
            r.phase = DEVUI_EVENT_CANCELLED;
            r.pressed_item = s.pressed_item;
            r.edge = s.edge;
        }
        selection_reset();
    }
    const bool empty = !area || area->view.w <= 0 || area->view.h <= 0 || c.disabled;
    const bool running = s.owner == id && s.state != 0 && c.active == id;
    if (empty) {
        if (running) {
            c.active = 0;
            devui_capture_sync();
            if (s.state == 3) {
                r.phase = DEVUI_EVENT_CANCELLED;
                r.pressed_item = s.pressed_item;
                r.edge = s.edge;
            }
            selection_reset();
        }
        return finish(r);
    }

    double K = 0, L = 0;
    devui_canvas_world(area, in.x, in.y, &K, &L);
    if (!running) {
        if (c.active != 0 || c.swallowed || !devui_hit(area->view)) return finish(r);
        const uint32_t under = item_at(items, count, K, L);
        if (under != DEVUI_NO_ITEM && edge_under(area, &o, items[under], in.x)) devui_set_cursor_shape(DEVUI_CURSOR_RESIZE_X);
        if (!in.left_pressed) {
            r.over = 1;
            r.hovered = in.left_down ? DEVUI_NO_ITEM : under;
            r.pointer_x = K;
            r.pointer_y = L;
            return finish(r);
        }
        const uint8_t mode = (in.keys & DEVUI_KEY_CTRL) ? 2 : (in.keys & DEVUI_KEY_SHIFT) ? 1 : 0;
        c.active = id;
        c.press.id = id;
        s.owner = id;
        s.state = 1;
        s.marquee_mode = mode;
        s.press_x = in.x;
        s.press_y = in.y;
        s.press_wx = K;
        s.press_wy = L;
        s.release_action = 0;
        s.pressed_item = under;
        s.edge = 0;
        s.marquee = devui_rect{0, 0, 0, 0};
        r.pressed = 1;
        r.double_press = devui_double_pressed(id);
        devui_capture_sync();
        if (under != DEVUI_NO_ITEM) {
            const devui_canvas_box& box = items[under];
            s.edge = edge_under(area, &o, box, in.x);
            if (!s.edge) {
                if (flags[under]) {
                    s.release_action = mode == 0 ? 1 : mode == 2 ? 2 : 0;
                } else {
                    r.changed |= set_flag(flags, under, 1);
                    if (mode == 0) {
                        for (uint32_t i = 0; i < count; i++)
                            if (i != under) r.changed |= set_flag(flags, i, 0);
                    }
                }
                s.min_x = box.x0;
                s.min_y = box.y0;
                s.max_x = box.x1;
                s.max_y = box.y1;
                for (uint32_t i = 0; i < count; i++) {
                    if (!flags[i]) continue;
                    s.min_x = std::fmin(s.min_x, items[i].x0);
                    s.min_y = std::fmin(s.min_y, items[i].y0);
                    s.max_x = std::fmax(s.max_x, items[i].x1);
                    s.max_y = std::fmax(s.max_y, items[i].y1);
                }
                s.anchor_x = box.x0;
                s.anchor_y = box.y0;
            } else {
                if (!(o.keep_selection_on_edge_drag && flags[under])) {
                    for (uint32_t i = 0; i < count; i++) r.changed |= set_flag(flags, i, i == under ? 1 : 0);
                }
                s.min_x = box.x0;
                s.min_y = box.y0;
                s.max_x = box.x1;
                s.max_y = box.y1;
                s.anchor_x = s.edge == 1 ? box.x0 : box.x1;
                s.anchor_y = box.y0;
            }
        } else if (mode == 0) {
            s.release_action = 3;
        }
    }

    // The running interaction, also in the pass of its press.
    r.over = 1;
    r.pointer_x = K;
    r.pointer_y = L;
    r.pressed_item = s.pressed_item;
    r.edge = s.edge;
    if (s.edge) devui_set_cursor_shape(DEVUI_CURSOR_RESIZE_X);
    const bool moving_before = s.state == 3;
    if (in.keys & DEVUI_KEY_ESCAPE) {
        c.active = 0;
        c.swallowed = 1;
        c.menu.escape_taken = 1;
        if (moving_before) r.phase = DEVUI_EVENT_CANCELLED;
        selection_reset();
        devui_capture_sync();
        return finish(r);
    }
    if (s.pressed_item != DEVUI_NO_ITEM && s.pressed_item >= count) {
        // The caller removed the pressed item: the move cannot be applied.
        c.active = 0;
        if (moving_before) r.phase = DEVUI_EVENT_CANCELLED;
        selection_reset();
        devui_capture_sync();
        return finish(r);
    }
    const bool released = !in.left_down;
    if (s.state == 1) {
        const int64_t dx = int64_t(in.x) - s.press_x, dy = int64_t(in.y) - s.press_y;
        if (dx * dx + dy * dy <= DRAG_SLOP) {
            if (released) {
                const uint32_t p = s.pressed_item;
                switch (s.release_action) {
                case 1:
                    for (uint32_t i = 0; i < count; i++) r.changed |= set_flag(flags, i, i == p ? 1 : 0);
                    break;
                case 2:
                    if (p != DEVUI_NO_ITEM) r.changed |= set_flag(flags, p, 0);
                    break;
                case 3:
                    for (uint32_t i = 0; i < count; i++) r.changed |= set_flag(flags, i, 0);
                    break;
                default: break;
                }
                selection_reset();
            }
            return finish(r);
        }
        s.state = s.pressed_item != DEVUI_NO_ITEM ? 3 : 2;
        if (s.state == 3) r.phase = DEVUI_EVENT_BEGAN;
    }
    if (s.state == 2) {
        const devui_canvas_box box{std::fmin(s.press_wx, K), std::fmin(s.press_wy, L), std::fmax(s.press_wx, K),
                                   std::fmax(s.press_wy, L)};
        if (released) {
            for (uint32_t i = 0; i < count; i++) {
                const uint8_t inside = boxes_meet(items[i], box) ? 1 : 0;
                const uint8_t want = s.marquee_mode == 1 ? uint8_t(flags[i] | inside)
                                     : s.marquee_mode == 2 ? uint8_t((flags[i] != 0) ^ inside)
                                                           : inside;
                r.changed |= set_flag(flags, i, want);
            }
            selection_reset();
            return finish(r);
        }
        if (!o.hide_marquee) draw_marquee(area, box);
        r.marquee_open = 1;
        r.marquee_mode = s.marquee_mode;
        r.marquee = box;
        return finish(r);
    }
    if (s.state == 3) {
        double dx = K - s.press_wx, dy = L - s.press_wy;
        if (o.snap_x > 0 && std::isfinite(dx)) dx = o.snap_x * std::round((dx + s.anchor_x) / o.snap_x) - s.anchor_x;
        if (o.snap_y > 0 && std::isfinite(dy)) dy = o.snap_y * std::round((dy + s.anchor_y) / o.snap_y) - s.anchor_y;
        if (s.edge) {
            if (axis_limited(o.limit_min_x, o.limit_max_x)) {
                dx = std::fmax(std::fmin(dx, o.limit_max_x - s.anchor_x), o.limit_min_x - s.anchor_x);
            }
            dy = 0;
        } else {
            // The lower bound wins when the box is wider than the limits.
            if (axis_limited(o.limit_min_x, o.limit_max_x))
                dx = std::fmax(std::fmin(dx, o.limit_max_x - s.max_x), o.limit_min_x - s.min_x);
            if (axis_limited(o.limit_min_y, o.limit_max_y))
                dy = std::fmax(std::fmin(dy, o.limit_max_y - s.max_y), o.limit_min_y - s.min_y);
        }
        r.move_x = dx;
        r.move_y = dy;
        if (released) {
            r.phase = DEVUI_EVENT_ENDED;
            selection_reset();
        } else if (r.phase != DEVUI_EVENT_BEGAN) {
            r.phase = DEVUI_EVENT_CHANGED;
        }
    }
    return finish(r);
}

void devui_canvas_select_cancel(string_view label) {
    devui_context& c = g_devui;
    devui_selection_state& s = sel();
    const uint64_t id = devui_id_from_label(label);
    if (s.state == 0 || s.owner != id) return;
    if (c.active == id) {
        c.active = 0;
        c.swallowed = c.input.left_down;
    }
    selection_reset();
    devui_capture_sync();
}

uint8_t devui_canvas_select_shown(const devui_select_result* result, devui_canvas_box box, uint8_t flag) {
    if (!result || !result->marquee_open) return flag;
    const uint8_t inside = boxes_meet(box, result->marquee) ? 1 : 0;
    if (result->marquee_mode == 1) return uint8_t(flag | inside);
    if (result->marquee_mode == 2) return uint8_t((flag != 0) ^ inside);
    return inside;
}

void devui_canvas_select_draw(const devui_canvas_area* area, const devui_select_result* result) {
    if (!area || !result || !result->marquee_open) return;
    if (area->view.w <= 0 || area->view.h <= 0) return;
    draw_marquee(area, result->marquee);
}
