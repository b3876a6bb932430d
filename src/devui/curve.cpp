// The curve editor. See devui/curve.h.
#include "devui/curve.h"

#include <cmath>
#include <cstring>

#include "devui/base.h"
#include "devui/canvas.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/popups.h"
#include "devui/style.h"

namespace {

// One batch of a polyline. Longer lines are cut into batches that share a point, so this bounds
// memory, not the length of a curve.
constexpr uint32_t LINE_POINTS = 256;
// Compared with squared distances, which saves a square root per point.
constexpr double HIT_SQUARED = 36.0;  // 6 px
// Indexed by the kind number, which is also the bit number in spec->allowed, so the order of the
// names must follow the kind constants.
const string_view KIND_NAMES[4] = {DEVUI_SV("linear"), DEVUI_SV("exponential"), DEVUI_SV("step"), DEVUI_SV("bend")};

// What drawing and hit tests need for one call. The pointers are borrowed, and count is the number
// at the time of frame_init: an insert or delete later in the same call does not update it.
struct curve_frame {
    const devui_canvas_area* area;
    const devui_curve_spec* spec;
    const devui_curve_point* points;
    uint32_t count;
    double left, right;  // the visible world x range
};

// Packs the result of a pass: changed in bits 0-7, engaged in 8-15, phase in 16-23, operation in
// 24-31, index in the upper half. Phase 1 is a drag starting, 2 a drag going on, 3 an edit
// finished, 4 an edit cancelled, 0 none of these. A press that starts operation 0 on point 2 gives
// 0x200010100; index -1 fills the upper half with ones.
uint64_t word(uint8_t changed, uint8_t engaged, uint8_t phase, uint8_t op, int32_t index) {
    return uint64_t(changed) | uint64_t(engaged) << 8 | uint64_t(phase) << 16 | uint64_t(op) << 24 |
           uint64_t(uint32_t(index)) << 32;
}
// NaN fails both comparisons and comes back unchanged, so callers that store the result test for
// finite values themselves.
double clampd(double v, double lo, double hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
// A logarithmic value axis needs positive values.
bool spec_usable(const devui_curve_spec* s) {
    if (!s) return false;
    // Makes log(value_max / value_min) a positive divisor in fraction(). The negated form also
    // turns away NaN limits.
    if (s->logarithmic && !(s->value_min > 0.0 && s->value_max > s->value_min)) return false;
    return true;
}
bool frame_init(curve_frame& f, const devui_canvas_area* area, const devui_curve_spec* spec,
                const devui_curve_point* points, uint32_t count) {
    // A null points array is accepted for an empty curve. On failure f is left as it was, so
    // callers must not use it.
    if (!area || !spec_usable(spec) || (!points && count > 0)) return false;
    f.area = area;
    f.spec = spec;
    f.points = points;
    f.count = count;
    double y = 0;
    // The range reaches 6 px past both sides of the view, so a dot whose centre is just outside
    // still shows its visible part. The additions saturate, and y is a throwaway since x alone is
    // wanted.
    devui_canvas_world(area, devui_sub_sat(area->view.x, 6), area->view.y, &f.left, &y);
    devui_canvas_world(area, devui_clamp_i32(int64_t(area->view.x) + area->view.w + 6), area->view.y, &f.right, &y);
    return true;
}
// Position of v on the value axis, 0 at value_min and 1 at value_max, not clamped. With a
// logarithmic axis from 1 to 100, v = 10 gives 0.5. Values at or below zero have no logarithm and
// count as 0 there, as does any value when a linear range is empty.
double fraction(const devui_curve_spec* s, double v) {
    if (s->logarithmic) return v > 0.0 ? std::log(v / s->value_min) / std::log(s->value_max / s->value_min) : 0.0;
    const double span = s->value_max - s->value_min;
    return span != 0.0 ? (v - s->value_min) / span : 0.0;
}
// value_min lies on band_bottom and value_max on band_top. With a band from 0 (top) to 100
// (bottom), a fraction of 0.25 gives y = 75.
double world_y(const devui_curve_spec* s, double v) {
    return s->band_bottom - (s->band_bottom - s->band_top) * fraction(s, v);
}
// Inverse of world_y. A y outside the band gives a value outside the limits, so callers clamp the
// result or the y they pass in.
double value_of(const devui_curve_spec* s, double y) {
    const double span = s->band_bottom - s->band_top;
    const double t = span != 0.0 ? (s->band_bottom - y) / span : 0.0;
    if (s->logarithmic) return s->value_min * std::exp(std::log(s->value_max / s->value_min) * t);
    return s->value_min + (s->value_max - s->value_min) * t;
}
devui_vec2 screen_of(const curve_frame& f, double x, double v) {
    return devui_canvas_screen(f.area, x, world_y(f.spec, v));
}
// Shift turns snapping off; otherwise the callback takes precedence over the step. With a step of
// 0.25, x = 0.6 becomes round(2.4) * 0.25 = 0.5. A callback result that is not finite is dropped
// in favour of the plain x.
double snapped(const devui_curve_spec* s, double x) {
    if (g_devui.input.keys & DEVUI_KEY_SHIFT) return x;
    double r = x;
    if (s->snap) r = s->snap(s->snap_user, x);
    else if (s->snap_step > 0.0) r = std::round(x / s->snap_step) * s->snap_step;
    return std::isfinite(r) ? r : x;
}
// Finds the handle of the segment that starts at point i. The last point has no segment, and a
// flat or zero-width one has no shape to bend; then the outputs stay unset.
bool bend_handle(const curve_frame& f, uint32_t i, double* hx, double* hv) {
    if (i + 1 >= f.count) return false;
    const devui_curve_point& p0 = f.points[i];
    const devui_curve_point& p1 = f.points[i + 1];
    if (p0.kind != DEVUI_CURVE_BEND || p0.value == p1.value || !(p1.x > p0.x)) return false;
    // The factor 1 / (1 + exp(-g/2)) is the bend formula of devui_curve_segment_value at t = 0.5,
    // so the handle sits on the drawn line. With bend 0 it is 0.5, the middle. devui_curve_bend_at
    // inverts this same expression, so the three must change together.
    const double g = double(p0.bend) * f.spec->bend_scale;
    *hx = (p0.x + p1.x) / 2.0;
    *hv = p0.value + (p1.value - p0.value) / (std::exp(-g / 2.0) + 1.0);
    return true;
}
double dist2(devui_vec2 a, int32_t x, int32_t y) {
    const double dx = double(a.x) - x, dy = double(a.y) - y;
    return dx * dx + dy * dy;
}
// Index of the nearest point within 6 px, or -1. On a tie the later index wins, which matches the
// drawing order, where later dots cover earlier ones.
int64_t point_under(const curve_frame& f, int32_t x, int32_t y) {
    int64_t best = -1;
    double best_d = 0;
    for (uint32_t i = 0; i < f.count; i++) {
        const double d = dist2(screen_of(f, f.points[i].x, f.points[i].value), x, y);
        if (d <= HIT_SQUARED && (best < 0 || d <= best_d)) {
            best = i;
            best_d = d;
        }
    }
    return best;
}
// Same rule as point_under, for handles; the index is that of the point on the left of the
// segment.
int64_t handle_under(const curve_frame& f, int32_t x, int32_t y) {
    int64_t best = -1;
    double best_d = 0;
    for (uint32_t i = 0; i < f.count; i++) {
        double hx, hv;
        if (!bend_handle(f, i, &hx, &hv)) continue;
        const double d = dist2(screen_of(f, hx, hv), x, y);
        if (d <= HIT_SQUARED && (best < 0 || d <= best_d)) {
            best = i;
            best_d = d;
        }
    }
    return best;
}
// Both edges are floored to whole pixel rows and included: edges at 10.7 and 50.2 accept rows 10
// to 50.
bool in_band(const curve_frame& f, int32_t y) {
    const float top = devui_canvas_screen(f.area, 0, f.spec->band_top).y;
    const float bottom = devui_canvas_screen(f.area, 0, f.spec->band_bottom).y;
    return std::floor(double(top)) <= y && double(y) <= std::floor(double(bottom));
}
// Ends a press before the button comes up. While the button is still down, swallowed keeps the
// rest of that press from starting something new in devui_curve_input. The capture state is synced
// after active changes, as at the other places here that set it.
void release_swallowed() {
    devui_context& c = g_devui;
    c.active = 0;
    c.swallowed = c.input.left_down ? 1 : 0;
    c.focus.curve.mode = 0;
    devui_capture_sync();
}
// Tells whether the view was panned, zoomed or moved since the press. The size of the view is not
// compared, because it does not shift a world position on the screen.
bool same_area(const devui_canvas_area& a, const devui_canvas_area& b) {
    return a.origin_x == b.origin_x && a.origin_y == b.origin_y && a.scale_x == b.scale_x && a.scale_y == b.scale_y &&
           a.view.x == b.view.x && a.view.y == b.view.y;
}
uint32_t allowed_count(const devui_curve_spec* s) {
    uint32_t n = 0;
    for (uint32_t k = 0; k < 4; k++) n += (s->allowed >> k) & 1u;
    return n;
}

// ---- drawing

struct line_buffer {
    devui_vec2 points[LINE_POINTS];
    uint32_t n = 0;
    float width;
    uint32_t colour;
    void add(devui_vec2 p) {
        // A full buffer is drawn and restarted with its last point, so the two pieces join without
        // a gap. The 257th point draws 256 and leaves two in the buffer.
        if (n == LINE_POINTS) {
            devui_draw_polyline(points, n, width, colour);
            points[0] = points[n - 1];
            n = 1;
        }
        points[n++] = p;
    }
    void flush() {
        // A single point makes no line. Emptying the buffer keeps the next segment from being
        // joined to this one.
        if (n >= 2) devui_draw_polyline(points, n, width, colour);
        n = 0;
    }
};

void draw_dot(devui_vec2 p, int32_t size, float radius, uint32_t colour) {
    // Far-off positions are dropped before rounding, so the converted number fits a 32-bit
    // integer.
    if (std::fabs(p.x) >= 1e9f || std::fabs(p.y) >= 1e9f) return;
    // Centres the square on the point: size 8 at x = 100.4 starts at 96. A radius of half the size
    // makes it a disc.
    const int32_t half = size / 2;
    devui_draw_rounded_rect(devui_rect{devui_clamp_i32(std::lround(double(p.x)) - half),
                                       devui_clamp_i32(std::lround(double(p.y)) - half), size, size},
                            radius, colour);
}

void draw_curve(const curve_frame& f, uint32_t selected, int64_t hover_point, int64_t hover_handle, bool disabled) {
    const devui_curve_spec* s = f.spec;
    static line_buffer line;  // 256 points: kept off the stack, reused by every call
    // The static buffer keeps its contents between calls, so count, width and colour are set anew
    // each time. It also means that two threads must not draw curves at once.
    line.n = 0;
    line.width = 2.0f;
    line.colour = disabled ? devui_style_color(13) : devui_rgba(s->r, s->g, s->b, s->a);
    const double L = f.left, R = f.right;
    for (uint32_t i = 1; i < f.count; i++) {
        const devui_curve_point& p0 = f.points[i - 1];
        const devui_curve_point& p1 = f.points[i];
        if (p0.x < p1.x) {
            // The segment is cut to the visible range before sampling; lo >= hi means that no part
            // of it with any width is visible.
            const double lo = p0.x > L ? p0.x : L, hi = p1.x < R ? p1.x : R;
            if (p0.kind == DEVUI_CURVE_STEP) {
                if (lo < hi) {
                    line.add(screen_of(f, lo, p0.value));
                    line.add(screen_of(f, hi, p0.value));
                }
                // The riser is tested apart from the flat part. When p1.x equals the left edge,
                // the flat part has no width and was skipped, yet the riser is visible and needs
                // its own first point.
                if (L <= p1.x && p1.x <= R) {
                    if (line.n == 0) line.add(screen_of(f, p1.x, p0.value));
                    line.add(screen_of(f, p1.x, p1.value));
                }
                line.flush();
                continue;
            }
            if (!(lo < hi)) continue;
            // The same condition as in devui_curve_segment_value: without it an exponential
            // segment is evaluated as a straight one.
            const bool same_sign = p0.value != 0.0 && p1.value != 0.0 && (p0.value > 0) == (p1.value > 0);
            const bool straight_kind = p0.kind == DEVUI_CURVE_LINEAR || p0.kind > DEVUI_CURVE_BEND ||
                                       (p0.kind == DEVUI_CURVE_BEND && (p0.bend == 0.0f || p0.value == p1.value)) ||
                                       (p0.kind == DEVUI_CURVE_EXPONENTIAL && (p0.value == p1.value || !same_sign));
            // Two points are enough when the segment is straight on the screen. On a logarithmic
            // axis a line that is straight in value appears curved, so there this holds just for
            // equal values.
            if (straight_kind && (!s->logarithmic || p0.value == p1.value)) {
                line.add(screen_of(f, lo, devui_curve_segment_value(s, &p0, &p1, lo)));
                line.add(screen_of(f, hi, devui_curve_segment_value(s, &p0, &p1, hi)));
            } else {
                // One step per 2 px of visible width: a part 90 px wide gets 45 steps.
                const double by_scale = std::ceil(f.area->scale_x * (hi - lo) / 2.0);
                // Upper limit from the view width plus both 6 px margins, so zooming in cannot
                // raise the number of samples. A view of 400 px allows 412 / 2 + 1 = 207 steps.
                const double by_view = double((int64_t(f.area->view.w) + 12) / 2 + 1);
                double nd = by_scale < by_view ? by_scale : by_view;
                // The negated test also catches NaN, which must not reach the integer conversion.
                if (!(nd >= 1.0)) nd = 1.0;
                const uint32_t n = uint32_t(nd);
                for (uint32_t k = 0; k <= n; k++) {
                    // The last sample uses hi itself, so rounding cannot leave a gap before the
                    // next segment.
                    const double x = k == n ? hi : lo + (hi - lo) * double(k) / double(n);
                    line.add(screen_of(f, x, devui_curve_segment_value(s, &p0, &p1, x)));
                }
            }
            line.flush();
        } else if (!(p0.x > R && p1.x > R) && !(p0.x < L && p1.x < L)) {
            // The two points share an x or are out of order, so there is no range to sample and
            // they are joined directly, unless both lie off the same side.
            line.add(screen_of(f, p0.x, p0.value));
            line.add(screen_of(f, p1.x, p1.value));
            line.flush();
        }
    }
    if (f.count > 0) {
        const devui_curve_point& last = f.points[f.count - 1];
        // After the last point the curve holds its value up to the right edge. Nothing is drawn
        // before the first point.
        if (R > last.x) {
            line.add(screen_of(f, last.x > L ? last.x : L, last.value));
            line.add(screen_of(f, R, last.value));
            line.flush();
        }
    }
    for (uint32_t i = 0; i < f.count; i++) {
        double hx, hv;
        // Handles are drawn before the points, so a point covers a handle at the same place, just
        // as it wins the hit test.
        if (!bend_handle(f, i, &hx, &hv) || hx < L || hx > R) continue;
        draw_dot(screen_of(f, hx, hv), 6, 1, devui_style_color(disabled ? 13 : hover_handle == int64_t(i) ? 8 : 9));
    }
    for (uint32_t i = 0; i < f.count; i++) {
        const devui_curve_point& p = f.points[i];
        // The selected point is left for last so that no neighbour covers it. When disabled there
        // is no selection mark, and it is drawn here like the others.
        if (p.x < L || p.x > R || (i == selected && !disabled)) continue;
        const devui_vec2 at = screen_of(f, p.x, p.value);
        if (disabled) draw_dot(at, 8, 4, devui_style_color(13));
        else if (hover_point == int64_t(i)) draw_dot(at, 10, 5, devui_style_color(8));
        else draw_dot(at, 8, 4, devui_style_color(8));
    }
    if (!disabled && selected < f.count && f.points[selected].x >= L && f.points[selected].x <= R) {
        const devui_vec2 at = screen_of(f, f.points[selected].x, f.points[selected].value);
        // The larger dot under the smaller one leaves a 1 px ring.
        draw_dot(at, 10, 5, devui_style_color(8));
        draw_dot(at, 8, 4, devui_style_color(6));
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Values

double devui_curve_segment_value(const devui_curve_spec* s, const devui_curve_point* p0, const devui_curve_point* p1,
                                 double x) {
    const double v0 = p0->value, v1 = p1->value;
    // x outside the segment takes the value of the nearer end. If p1 is not to the right of p0, t
    // is 1 and the result is v1 for all kinds.
    const double t = p1->x > p0->x ? clampd((x - p0->x) / (p1->x - p0->x), 0.0, 1.0) : 1.0;
    switch (p0->kind) {
    case DEVUI_CURVE_STEP: return t < 1.0 ? v0 : v1;
    case DEVUI_CURVE_BEND: {
        // Without a spec the scale is 0 and a bend segment is straight.
        const double g = double(p0->bend) * (s ? s->bend_scale : 0.0);
        // Evaluates (1 - exp(-g*t)) / (1 - exp(-g)), which runs from 0 to 1. expm1 keeps it
        // accurate for a small g. With g = 2 the middle is at about 0.73, with g = -2 at about
        // 0.27.
        if (g > 0.0) return v0 + (v1 - v0) * (std::expm1(-g * t) / std::expm1(-g));
        // The same ratio, rearranged so that no exponent is positive; a strongly negative g then
        // cannot overflow.
        if (g < 0.0) return v0 + (v1 - v0) * (std::expm1(g * t) / std::expm1(g) * std::exp(-g * (t - 1.0)));
        return v0 + (v1 - v0) * t;
    }
    case DEVUI_CURVE_EXPONENTIAL:
        if (v0 != 0.0 && v1 != 0.0 && (v0 > 0) == (v1 > 0)) {
            // Interpolates the logarithm of the magnitude and puts the sign back: 1 to 100 gives
            // 10 at t = 0.5, and -1 to -100 gives -10. A zero end or a change of sign has no such
            // path and falls through to the straight line.
            const double sign = v0 > 0 ? 1.0 : -1.0;
            const double a = std::log(std::fabs(v0)), b = std::log(std::fabs(v1));
            return sign * std::exp(a + (b - a) * t);
        }
        return v0 + (v1 - v0) * t;
    default: return v0 + (v1 - v0) * t;
    }
}

// Bend that takes the middle of a segment from v0 to v1 through v; 0 where no bend can be worked
// out.
double devui_curve_bend_at(const devui_curve_spec* s, double v0, double v1, double v) {
    if (v0 == v1 || std::isnan(v) || !s || s->bend_scale == 0.0) return 0.0;
    // Keeps d away from 0 and 1, where the logarithm below is infinite.
    const double d = clampd((v - v0) / (v1 - v0), 0.001, 0.999);
    // Solves d = 1 / (1 + exp(-g/2)) for g, then divides by the scale. From 0 to 1 with v = 0.75
    // and a scale of 8: 2 * ln(3) / 8 = 0.27. The stored bend stays within -1 to 1.
    return clampd(2.0 * std::log(d / (1.0 - d)) / s->bend_scale, -1.0, 1.0);
}

// ---------------------------------------------------------------------------------------------
// Input

uint64_t devui_curve_input(const devui_canvas_area* area, string_view label, const devui_curve_spec* spec,
                           devui_curve_point* points, uint32_t* count_io, uint32_t capacity, uint32_t* selected_io) {
    // One pass of editing. A disabled widget drops its drag and returns; otherwise the pass either
    // carries on a drag or looks for a new press, and then runs the kind menu. The drag lives in
    // the shared context between passes, while the points belong to the caller and are changed in
    // place.
    devui_context& c = g_devui;
    devui_curve_drag& d = c.focus.curve;
    const uint64_t id = devui_id_from_label(label);
    uint32_t count = count_io ? *count_io : 0;
    // Stands in for a null selected_io, so the code below can assign the selection without
    // testing.
    uint32_t none = DEVUI_CURVE_NONE;
    uint32_t& selected = selected_io ? *selected_io : none;
    if (selected >= count) selected = DEVUI_CURVE_NONE;
    curve_frame f{};
    if (!count_io || !frame_init(f, area, spec, points, count)) return word(0, 0, 0, 0, -1);
    const bool popup_open = c.popup.id == id && id != 0;
    if (area->view.w <= 0 || area->view.h <= 0) {
        if (popup_open) devui_popup_close();
        return word(0, 0, 0, 0, -1);
    }
    uint64_t result = word(0, 0, 0, 0, -1);
    if (c.disabled) {
        if (c.active == id) {
            // The drag is reported as cancelled, but the point stays where the drag had taken it;
            // unlike Escape, nothing is restored.
            if (d.mode != 0) result = word(0, 0, 4, d.operation, int32_t(d.point));
            c.active = 0;
            d.mode = 0;
            devui_capture_sync();
        }
        if (popup_open) devui_popup_close();
        return result;
    }
    const devui_input& in = c.input;
    if (c.active == id && d.mode != 0) {
        // The caller may have shortened the list since the last pass. The index is tested before
        // any access to the point.
        if (d.point >= count) {
            d.mode = 0;
            result = word(0, 0, 4, d.operation, int32_t(d.point));
        } else if (in.keys & DEVUI_KEY_ESCAPE) {
            const uint32_t i = d.point;
            // Escape undoes the whole drag. An inserted point is removed again, while a moved or
            // bent one gets back the position and bend saved at the press.
            if (d.operation == DEVUI_CURVE_OP_INSERT) {
                std::memmove(points + i, points + i + 1, sizeof(devui_curve_point) * (count - i - 1));
                count--;
                selected = DEVUI_CURVE_NONE;
            } else {
                points[i].x = d.point_x;
                points[i].value = d.point_value;
                points[i].bend = d.point_bend;
            }
            const uint8_t op = d.operation;
            release_swallowed();
            c.menu.escape_taken = 1;
            result = word(1, 0, 4, op, int32_t(i));
        } else {
            devui_curve_point& p = points[d.point];
            double wx = 0, wy = 0;
            devui_canvas_world(area, in.x, in.y, &wx, &wy);
            // Takes off the distance between pointer and point at the press, so the point does not
            // jump to the pointer. A grab 3 px to the right at a scale of 1.5 is 2 world units.
            if (area->scale_x > 0) wx -= double(d.grab_x) / area->scale_x;
            if (area->scale_y > 0) wy -= double(d.grab_y) / area->scale_y;
            // Panning or zooming under a still pointer counts as movement, because the pointer
            // then marks another world position.
            const bool unmoved = same_area(*area, d.area) && in.x == d.press_x && in.y == d.press_y;
            bool changed = false;
            if (d.mode == 2) {
                const float before = p.bend;
                // Back at the press position the old bend is restored exactly, rather than
                // computed again from a whole-pixel position.
                if (unmoved) {
                    p.bend = d.point_bend;
                } else if (d.point + 1 < count) {
                    // The neighbour and the kind are tested again because the caller may have
                    // changed them since the press.
                    const devui_curve_point& q = points[d.point + 1];
                    if (p.kind == DEVUI_CURVE_BEND && p.value != q.value && q.x > p.x)
                        p.bend = float(devui_curve_bend_at(spec, p.value, q.value, value_of(spec, wy)));
                }
                changed = p.bend != before;
            } else {
                // Taken at the start of this pass, so changed reports a difference against the
                // last pass and not against the press.
                const double x0 = p.x, v0 = p.value;
                if (!(p.flags & DEVUI_CURVE_X_FIXED)) {
                    // Neighbours keep min_gap between them and the point, which keeps the list
                    // sorted by x. With neighbours at 2 and 5 and a gap of 0.5, x may run from 2.5
                    // to 4.5. If there is no room, lo exceeds hi and x stays.
                    const double lo_gap = d.point > 0 ? points[d.point - 1].x + spec->min_gap : -INFINITY;
                    const double hi_gap = d.point + 1 < count ? points[d.point + 1].x - spec->min_gap : INFINITY;
                    const double lo = spec->x_min > lo_gap ? spec->x_min : lo_gap;
                    const double hi = spec->x_max < hi_gap ? spec->x_max : hi_gap;
                    // Snapping comes before the clamp, so a limit wins over the grid.
                    const double nx = snapped(spec, wx);
                    if (lo <= hi && std::isfinite(nx)) p.x = clampd(nx, lo, hi);
                }
                if (!(p.flags & DEVUI_CURVE_VALUE_FIXED)) {
                    const double factor = (in.keys & DEVUI_KEY_SHIFT) && spec->fine > 0.0 ? spec->fine : 1.0;
                    // Adds up the movement of each pass instead of using the pointer position, so
                    // pressing or letting go of Shift in mid-drag changes the speed without a
                    // jump. With fine = 0.1, a move of 20 units counts as 2.
                    d.drag_y += (wy - d.last_y) * factor;
                    d.last_y = wy;
                    if (std::isfinite(d.drag_y)) {
                        const double top = spec->band_top < spec->band_bottom ? spec->band_top : spec->band_bottom;
                        const double bottom = spec->band_top < spec->band_bottom ? spec->band_bottom : spec->band_top;
                        // The clamped position is what is kept, so movement past the edge is not
                        // stored up and turning back acts at once.
                        d.drag_y = clampd(d.drag_y, top, bottom);
                        const double v = value_of(spec, d.drag_y);
                        if (std::isfinite(v)) p.value = clampd(v, spec->value_min, spec->value_max);
                    }
                }
                // A click leaves the point exactly as it was, snapping or not.
                if (unmoved && d.drag_y == d.start_y) {
                    p.x = d.point_x;
                    p.value = d.point_value;
                }
                changed = p.x != x0 || p.value != v0;
            }
            uint8_t phase = 2;
            // The position of the releasing pass has already been applied above, so phase 3 comes
            // with the final values.
            if (!in.left_down) {
                d.mode = 0;
                phase = 3;
            }
            result = word(changed ? 1 : 0, 0, phase, d.operation, int32_t(d.point));
        }
    } else if (c.active == 0 && !c.swallowed && devui_hit(area->view) && in_band(f, in.y) &&
               (in.left_pressed || in.right_pressed)) {
        double wx = 0, wy = 0;
        devui_canvas_world(area, in.x, in.y, &wx, &wy);
        const int64_t on_point = point_under(f, in.x, in.y);
        // Handles are tried just when no point is under the pointer, so points win where they
        // overlap.
        const int64_t on_handle = on_point < 0 ? handle_under(f, in.x, in.y) : -1;
        // Starts a drag of point i, whose grabbed spot is at on the screen. It copies the point
        // for Escape and for an unmoved click, so the point must already be in the array with its
        // starting values.
        auto start = [&](uint8_t mode, uint8_t op, uint32_t i, devui_vec2 at) {
            c.active = id;
            c.press.id = id;
            d.mode = mode;
            d.operation = op;
            d.point = i;
            d.grab_x = float(in.x) - at.x;
            d.grab_y = float(in.y) - at.y;
            d.press_x = in.x;
            d.press_y = in.y;
            d.area = *area;
            d.point_x = points[i].x;
            d.point_value = points[i].value;
            d.point_bend = points[i].bend;
            d.point_kind = points[i].kind;
            d.point_flags = points[i].flags;
            // Starts from the value of the point, not from the pointer, so the grab offset does
            // not enter the value.
            d.drag_y = d.last_y = d.start_y = world_y(spec, points[i].value);
            devui_capture_sync();
        };
        if (in.left_pressed) {
            if (on_point >= 0) {
                const uint32_t i = uint32_t(on_point);
                c.press.id = id;
                // A point flagged DEVUI_CURVE_KEEP cannot be deleted this way; a double press on
                // it starts an ordinary move.
                if (devui_double_pressed(id) && !(points[i].flags & DEVUI_CURVE_KEEP)) {
                    std::memmove(points + i, points + i + 1, sizeof(devui_curve_point) * (count - i - 1));
                    count--;
                    selected = DEVUI_CURVE_NONE;
                    // The editor holds the press with mode 0, so keeping the button down after the
                    // delete drags nothing. The edit is complete at once, hence phase 3 with no
                    // phase 1 before it.
                    c.active = id;
                    d.mode = 0;
                    devui_capture_sync();
                    result = word(1, 1, 3, DEVUI_CURVE_OP_DELETE, int32_t(i));
                } else {
                    selected = i;
                    start(1, DEVUI_CURVE_OP_MOVE, i, screen_of(f, points[i].x, points[i].value));
                    result = word(0, 1, 1, DEVUI_CURVE_OP_MOVE, int32_t(i));
                }
            } else if (on_handle >= 0) {
                const uint32_t i = uint32_t(on_handle);
                double hx = 0, hv = 0;
                // Cannot fail here, since handle_under returned an index for which the same call
                // succeeded.
                bend_handle(f, i, &hx, &hv);
                selected = i;
                start(2, DEVUI_CURVE_OP_BEND, i, screen_of(f, hx, hv));
                result = word(0, 1, 1, DEVUI_CURVE_OP_BEND, int32_t(i));
            } else {
                selected = DEVUI_CURVE_NONE;
                c.press.id = id;
                const bool twice = devui_double_pressed(id);
                // A press on empty space is held without a drag; if a point is inserted below,
                // start() turns it into one.
                c.active = id;
                d.mode = 0;
                devui_capture_sync();
                result = word(0, 1, 0, 0, -1);
                const double v = clampd(value_of(spec, wy), spec->value_min, spec->value_max);
                // The capacity test guarantees the extra slot that the memmove below writes to.
                if ((twice || spec->insert_single) && count < capacity && std::isfinite(wx) && std::isfinite(v)) {
                    const double x = clampd(snapped(spec, wx), spec->x_min, spec->x_max);
                    // Finds the first point to the right of x; a point at the same x stays in
                    // front. With points at 0, 4 and 8, x = 5 gives index 2, and a min_gap of 1 is
                    // met on both sides (1 and 3).
                    uint32_t at = 0;
                    while (at < count && !(points[at].x > x)) at++;
                    const bool room = (at == 0 || x - points[at - 1].x >= spec->min_gap) &&
                                      (at == count || points[at].x - x >= spec->min_gap);
                    if (room) {
                        devui_curve_point p{x, v, 0.0f, DEVUI_CURVE_LINEAR, 0};
                        if (count > 0) {
                            // The new point splits a segment and takes over its kind and bend; in
                            // front of the first point it copies that one. An empty curve takes
                            // the lowest allowed kind.
                            const devui_curve_point& from = points[at > 0 ? at - 1 : 0];
                            p.kind = from.kind;
                            p.bend = from.bend;
                        } else {
                            for (uint8_t k = 0; k < 4; k++)
                                if ((spec->allowed >> k) & 1u) {
                                    p.kind = k;
                                    break;
                                }
                        }
                        std::memmove(points + at + 1, points + at, sizeof(devui_curve_point) * (count - at));
                        points[at] = p;
                        count++;
                        selected = at;
                        start(1, DEVUI_CURVE_OP_INSERT, at, screen_of(f, x, v));
                        // Snapping or clamping may have put the point away from the pointer. With
                        // no grab offset the drag follows the pointer itself instead of keeping
                        // that distance.
                        d.grab_x = d.grab_y = 0.0f;
                        result = word(1, 1, 1, DEVUI_CURVE_OP_INSERT, int32_t(at));
                    }
                }
            }
        } else if (in.right_pressed) {
            result = word(0, 1, 0, 0, -1);
            // With fewer than two allowed kinds there is nothing to choose, so no menu opens; the
            // press still counts as engaged.
            if (allowed_count(spec) >= 2 && count > 0) {
                int64_t seg = on_point;
                if (seg < 0) {
                    for (uint32_t i = 0; i < count; i++) {
                        // The last point owns everything to its right, so a press there picks it.
                        // A press before the first point finds no segment.
                        const double next = i + 1 < count ? points[i + 1].x : INFINITY;
                        if (wx >= points[i].x && wx < next) seg = i;
                    }
                }
                if (seg >= 0) {
                    devui_popup_open(label, devui_rect{in.x, in.y, 1, 1});
                    // Kept in the context because the menu stays open over later passes.
                    d.menu_point = uint32_t(seg);
                }
            }
        }
    }
    // The kind menu.
    if (c.popup.id == id && id != 0) {
        // The list may have become shorter while the menu was open; then the menu is closed.
        if (d.menu_point < count) {
            devui_menu_entry entries[4];
            uint8_t kinds[4];
            uint32_t n = 0;
            for (uint8_t k = 0; k < 4; k++) {
                if (!((spec->allowed >> k) & 1u)) continue;
                entries[n] = devui_menu_entry{KIND_NAMES[k], {}, {}, 0, uint8_t(points[d.menu_point].kind == k), 0,
                                              nullptr, 0};
                // Maps menu rows back to kinds, since kinds that are not allowed get no row. With
                // bits 0, 1 and 3 set, the third row is kind 3.
                kinds[n++] = k;
            }
            const int32_t picked = devui_popup_menu(label, entries, n);
            // Choosing the kind the point already has is not reported as a change. A real change
            // replaces whatever result the pass had so far.
            if (picked >= 0 && kinds[picked] != points[d.menu_point].kind) {
                points[d.menu_point].kind = kinds[picked];
                result = word(1, 0, 3, DEVUI_CURVE_OP_KIND, int32_t(d.menu_point));
            }
        } else {
            devui_popup_close();
        }
    }
    *count_io = count;
    if (selected >= count) selected = DEVUI_CURVE_NONE;
    return result;
}

void devui_curve_draw(const devui_canvas_area* area, string_view label, const devui_curve_spec* spec,
                      const devui_curve_point* points, uint32_t count, uint32_t selected) {
    curve_frame f{};
    if (!frame_init(f, area, spec, points, count) || area->view.w <= 0 || area->view.h <= 0) return;
    const devui_context& c = g_devui;
    const uint64_t id = devui_id_from_label(label);
    const bool disabled = c.disabled != 0;
    int64_t hover_point = -1, hover_handle = -1;
    if (!disabled) {
        if (c.active == id && c.focus.curve.mode != 0) {
            // A moved point needs no hover mark because the press has selected it; a bent handle
            // does, so it stays lit for the whole drag.
            if (c.focus.curve.mode == 2) hover_handle = c.focus.curve.point;
        } else if (c.active == 0 && c.focus.canvas_held == 0 && !c.swallowed && !c.input.left_down &&
                   !c.input.middle_down && devui_hit(area->view) && in_band(f, c.input.y)) {
            // Uses the same tests in the same order as the press, so what lights up is what a
            // press would take.
            hover_point = point_under(f, c.input.x, c.input.y);
            if (hover_point < 0) hover_handle = handle_under(f, c.input.x, c.input.y);
        }
    }
    // Cuts off what is drawn in the 6 px margins outside the view.
    devui_clip_begin(area->view);
    draw_curve(f, selected, hover_point, hover_handle, disabled);
    devui_clip_end();
}

uint64_t devui_curve(const devui_canvas_area* area, string_view label, const devui_curve_spec* spec,
                     devui_curve_point* points, uint32_t* count, uint32_t capacity, uint32_t* selected) {
    // Input runs first so that the drawing shows the edits of this pass. Count and selection are
    // read again afterwards because input may have changed both.
    const uint64_t r = devui_curve_input(area, label, spec, points, count, capacity, selected);
    devui_curve_draw(area, label, spec, points, count ? *count : 0, selected ? *selected : DEVUI_CURVE_NONE);
    return r;
}

void devui_curve_cancel(string_view label) {
    devui_context& c = g_devui;
    const uint64_t id = devui_id_from_label(label);
    // Ends a drag without restoring the points: the values reached so far stay, and no phase 4 is
    // reported for it.
    if (c.active == id && id != 0) release_swallowed();
    if (c.popup.id == id && id != 0) devui_popup_close();
}
