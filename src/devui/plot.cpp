// Line plot and level meter. See devui/plot.h.
#include "devui/plot.h"

#include <cmath>
#include <cstring>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/items.h"
#include "devui/style.h"

namespace {

// Held in last_emitted until a group is emitted. Widened to int64_t it exceeds every smaller
// sample index, so the gap test in group_close stays false for the first group.
constexpr uint32_t NO_INDEX = 0xFFFFFFFFu;
constexpr int64_t NO_INVALID = -1;  // all bits set
constexpr float METER_FLOOR = -60.0f;
constexpr float PEAK_HOLD = 1.5f;   // seconds before a peak falls
constexpr float PEAK_FALL = 20.0f;  // dB per second

struct trace_point {
    double fx;   // x fraction
    double y;    // y pixel
    uint32_t index;
};

struct tracer {
    int32_t x, y, w, h;
    const devui_plot_spec* spec;
    const float* samples;
    // Half the line width plus one pixel: how far outside the plot a point can still matter to the
    // picture.
    double reach;
    trace_point* points;
    devui_vec2* screen;
    uint32_t capacity;  // points the scratch holds
    uint32_t count;
    uint8_t started;
    uint32_t last_emitted;
    int64_t last_invalid;
    // The open column group.
    uint8_t open;
    uint8_t edge;
    int64_t column;
    // The value of last_invalid when the group opened, which tells whether samples were missing
    // between the previous group and this one.
    int64_t invalid_at_open;
    int64_t first_invalid;
    // Smallest and largest pixel y of the group. Pixel y grows downwards, so top holds the largest
    // value.
    trace_point top, bottom;
};

// ln(a / b) without the cancellation near 1 and without overflow of the quotient.
double ln_ratio(double a, double b) {
    const double r = a / b;
    if (std::fabs(r - 1.0) < 0.5) return std::log1p((a - b) / b);
    // The quotient overflowed or underflowed, so the logarithms are taken apart. With a = 1e300
    // and b = 1e-300, r is infinite but the result is about 1381.6.
    if (r == 0.0 || !std::isfinite(r)) return std::log(a) - std::log(b);
    return std::log(r);
}

// Draws the collected points as one unbroken line and empties the run. The count is cleared before
// anything else, so each return leaves the tracer ready for the next run.
void run_flush(tracer& t) {
    const uint32_t n = t.count;
    t.count = 0;
    t.started = 0;
    if (n == 0) return;
    trace_point* p = t.points;
    if (t.w > 1) {
        // The reach as a fraction of the axis. With w = 101 and a line width of 2, reach is 2 and
        // limit is 2.5 / 100 = 0.025.
        const double limit = (t.reach + 0.5) / double(t.w - 1);
        if (n == 1 && (p[0].fx < -limit || p[0].fx > 1.0 + limit)) return;
        // Slides an outlying first point along its segment to the limit, which keeps the slope
        // seen inside the plot and avoids huge float coordinates. From fx -1 to 0.5 with limit
        // 0.025, y moves 0.975 / 1.5 = 65% of the way.
        if (n >= 2 && p[0].fx < -limit) {
            const double span = p[1].fx - p[0].fx;
            if (span > 0.0) p[0].y += (-limit - p[0].fx) / span * (p[1].y - p[0].y);
            p[0].fx = -limit;
        }
        if (n >= 2 && p[n - 1].fx > 1.0 + limit) {
            const double span = p[n - 1].fx - p[n - 2].fx;
            if (span > 0.0) p[n - 1].y = p[n - 2].y + (1.0 + limit - p[n - 2].fx) / span * (p[n - 1].y - p[n - 2].y);
            p[n - 1].fx = 1.0 + limit;
        }
    }
    for (uint32_t i = 0; i < n; i++)
        t.screen[i] = devui_vec2{float(p[i].fx * double(t.w - 1) + double(t.x) + 0.5), float(p[i].y)};
    if (n == 1) {
        t.screen[1] = t.screen[0];  // a dot
        devui_draw_polyline(t.screen, 2, t.spec->line_width, t.spec->line_colour);
    } else {
        devui_draw_polyline(t.screen, n, t.spec->line_width, t.spec->line_colour);
    }
}

// Reduces the open column to its extremes and appends them in sample order, so the line runs
// forwards and no peak in the column is lost.
void group_close(tracer& t) {
    if (!t.open) return;
    t.open = 0;
    trace_point pts[2];
    uint32_t n = 1;
    // The indices match for a single sample and also for a flat group, because trace_sample
    // replaces an extreme only on a strict difference.
    if (t.top.index == t.bottom.index) {
        pts[0] = t.top;
    } else {
        n = 2;
        pts[0] = t.top.index < t.bottom.index ? t.top : t.bottom;
        pts[1] = t.top.index < t.bottom.index ? t.bottom : t.top;
    }
    // The line breaks when an invalid sample lies after the last emitted point or ahead of this
    // group's first one. With 10 emitted last, 12 invalid and a group opened at 13, 12 > 10 starts
    // a new run.
    const bool gap_before = t.invalid_at_open > int64_t(t.last_emitted);
    const bool gap_inside = t.first_invalid != NO_INVALID && t.first_invalid < int64_t(pts[0].index);
    if (t.started && (gap_before || gap_inside)) run_flush(t);
    for (uint32_t i = 0; i < n && t.count < t.capacity; i++) t.points[t.count++] = pts[i];
    t.started = 1;
    t.last_emitted = pts[n - 1].index;
}

// Takes samples in rising index order. As x_step is positive, columns never go backwards and one
// open group is enough. An edge sample is a neighbour just outside the visible range and gets a
// group of its own.
void trace_sample(tracer& t, uint32_t i, bool edge) {
    const devui_plot_spec& s = *t.spec;
    const double value = double(t.samples[i]);
    const double xv = s.first_x + double(i) * s.x_step;
    double fx = devui_plot_fraction(&s.x, xv);
    if (!std::isfinite(value) || !std::isfinite(xv) || (s.x.logarithmic == 1 && xv <= 0.0) || !std::isfinite(fx)) {
        t.last_invalid = int64_t(i);
        if (t.open && t.first_invalid == NO_INVALID) t.first_invalid = int64_t(i);
        return;
    }
    // An edge sample keeps its fraction outside 0 to 1, because run_flush needs the true position
    // to trim the segment at the right slope.
    if (!edge) fx = fx < 0.0 ? 0.0 : fx > 1.0 ? 1.0 : fx;
    double fy = devui_plot_fraction(&s.y, value);
    // A value of 0 or below on a logarithmic y axis gives minus infinity. It is drawn at the
    // bottom and does not count as a gap.
    if (!std::isfinite(fy)) fy = 0.0;  // the bottom row
    fy = fy < 0.0 ? 0.0 : fy > 1.0 ? 1.0 : fy;
    const trace_point p{fx, double(t.h - 1) * (1.0 - fy) + double(t.y) + 0.5, i};
    int64_t column = 0;
    if (!edge) {
        column = int64_t(std::floor(double(t.w - 1) * fx + double(t.x) + 0.5));
        if (t.open && !t.edge && t.column == column) {
            if (p.y < t.top.y) t.top = p;
            if (p.y > t.bottom.y) t.bottom = p;
            return;
        }
    }
    // Must run before the fields below are overwritten, since it still reads the old group's
    // invalid_at_open and first_invalid.
    group_close(t);
    t.open = 1;
    t.edge = edge ? 1 : 0;
    t.column = column;
    t.invalid_at_open = t.last_invalid;
    t.first_invalid = NO_INVALID;
    t.top = t.bottom = p;
}

devui_meter_peak g_meters[DEVUI_METERS];

}  // namespace

uint8_t devui_plot_axis_valid(const devui_plot_axis* a) {
    if (!a || !std::isfinite(a->min) || !std::isfinite(a->max) || !(a->min < a->max)) return 0;
    // Finite ends can still have an infinite span: -1e308 to 1e308 overflows and is refused.
    if (!std::isfinite(a->max - a->min)) return 0;
    if (a->logarithmic == 1) {
        // A logarithmic axis needs positive values: a minimum of 0 or below is refused.
        if (!(a->min > 0.0)) return 0;
        const double l = ln_ratio(a->max, a->min);
        if (!std::isfinite(l) || !(l > 0.0)) return 0;
    }
    return 1;
}

// Needs an axis that passed devui_plot_axis_valid, otherwise the divisor can be zero. The result
// is not clamped. On a logarithmic axis from 10 to 1000, v = 100 gives ln 10 / ln 100 = 0.5.
double devui_plot_fraction(const devui_plot_axis* a, double v) {
    if (a->logarithmic == 1) {
        if (!(v > 0.0)) return -INFINITY;
        return ln_ratio(v, a->min) / ln_ratio(a->max, a->min);
    }
    return (v - a->min) / (a->max - a->min);
}

void devui_plot(devui_rect rect, const float* samples, uint32_t count, const devui_plot_spec* spec) {
    devui_rect inner;
    if (!devui_well(rect, &inner)) return;
    if (count == 0 || !samples || !spec) return;
    if (!devui_plot_axis_valid(&spec->x) || !devui_plot_axis_valid(&spec->y)) return;
    if (!std::isfinite(spec->first_x) || !std::isfinite(spec->x_step) || !(spec->x_step > 0.0)) return;
    if (!(spec->line_width > 0.0f) || spec->line_width > 65536.0f) return;

    devui_clip_begin(inner);
    devui_rect clip;
    devui_clip_current(&clip);
    // A non-empty clip that reaches outside the inner rect would let the trace spill over, so
    // nothing is drawn. The clip is still ended to keep the pair balanced.
    if (clip.w > 0 && clip.h > 0 &&
        !(clip.x >= inner.x && clip.y >= inner.y && int64_t(clip.x) + clip.w <= int64_t(inner.x) + inner.w &&
          int64_t(clip.y) + clip.h <= int64_t(inner.y) + inner.h)) {
        devui_clip_end();
        return;
    }

    const uint32_t grid = devui_style_color(15);
    for (uint32_t i = 0; spec->x_grid && i < spec->x_grid_count; i++) {
        const double v = spec->x_grid[i];
        if (!std::isfinite(v) || v < spec->x.min || v > spec->x.max) continue;
        const double f = devui_plot_fraction(&spec->x, v);
        if (!std::isfinite(f)) continue;
        const int32_t gx = devui_floor_i32(double(inner.x) + 0.5 + double(inner.w - 1) * f);
        devui_draw_rounded_rect(devui_rect{gx, inner.y, 1, inner.h}, 0, grid);
    }
    for (uint32_t i = 0; spec->y_grid && i < spec->y_grid_count; i++) {
        const double v = spec->y_grid[i];
        if (!std::isfinite(v) || v < spec->y.min || v > spec->y.max) continue;
        const double f = devui_plot_fraction(&spec->y, v);
        if (!std::isfinite(f)) continue;
        const int32_t gy = devui_floor_i32(double(inner.y) + 0.5 + double(inner.h - 1) * (1.0 - f));
        devui_draw_rounded_rect(devui_rect{inner.x, gy, inner.w, 1}, 0, grid);
    }

    // The visible samples: the lowest index at or past x min, and the lowest one past x max.
    auto lowest = [&](bool strict, double bound) {
        // Binary search that relies on x rising with the index and returns count when no sample
        // qualifies. With first_x 0, step 0.5 and an axis from 2 to 4, first is 4 and last is 9,
        // so samples 4 to 8 are visible.
        uint32_t lo = 0, hi = count;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const double xv = spec->first_x + double(mid) * spec->x_step;
            if (strict ? xv > bound : xv >= bound) hi = mid;
            else lo = mid + 1;
        }
        return lo;
    };
    const uint32_t first = lowest(false, spec->x.min);
    const uint32_t last = lowest(true, spec->x.max);

    // Up to two points for each of the w columns plus one for each edge sample make 2w + 2, which
    // is the capacity of columns * 2.
    const uint64_t columns = uint64_t(inner.w) + 1;
    // Each column's 64 bytes hold two 24-byte trace points and, behind all of those, its two
    // screen points.
    uint8_t* scratch = static_cast<uint8_t*>(devui_plot_buffer(columns * 64));
    tracer t{};
    t.x = inner.x;
    t.y = inner.y;
    t.w = inner.w;
    t.h = inner.h;
    t.spec = spec;
    t.samples = samples;
    t.reach = double(spec->line_width) / 2.0 + 1.0;
    t.points = reinterpret_cast<trace_point*>(scratch);
    t.capacity = uint32_t(columns * 2);
    t.screen = reinterpret_cast<devui_vec2*>(scratch + columns * 2 * sizeof(trace_point));
    t.last_emitted = NO_INDEX;
    t.last_invalid = NO_INVALID;
    t.first_invalid = NO_INVALID;
    if (first == 0 && last == 0) {
        trace_sample(t, 0, true);
    } else {
        // The neighbours on both sides are traced too, so the line enters and leaves at the plot's
        // border instead of stopping at the outermost visible sample.
        if (first > 0) trace_sample(t, first - 1, true);
        for (uint32_t i = first; i < last; i++) trace_sample(t, i, false);
        if (last < count) trace_sample(t, last, true);
    }
    group_close(t);
    run_flush(t);
    devui_clip_end();
}

void devui_meter_step(devui_meter_peak* p, float d, float dt) {
    if (!p) return;
    if (d >= p->peak) {
        p->peak = d;
        p->hold = 0.0f;
        return;
    }
    p->hold += dt;
    if (p->hold - PEAK_HOLD > 0.0f) {
        const float over = p->hold - PEAK_HOLD;
        // In the first falling frame only the time past the hold counts. With steps of 0.5 s the
        // peak stays put up to a hold of 1.5, then the next step drops it by 0.5 * 20 = 10 dB, but
        // not below d.
        const float fallen = p->peak - (over < dt ? over : dt) * PEAK_FALL;
        p->peak = fallen > d ? fallen : d;
    }
}

devui_rect meter_span(devui_rect rect, float a, float b) {
    const bool vertical = rect.h > rect.w;
    const int32_t n = vertical ? rect.h : rect.w;
    const float fa = (a + 60.0f) / 60.0f, fb = (b + 60.0f) / 60.0f;
    int32_t m = devui_i32(double(fa * float(n))), o = devui_i32(double(fb * float(n)));
    // A span that rounds to nothing becomes one pixel, moved inside the end of the meter at 0 dB.
    // The peak marker depends on this, as it passes the same value for a and b.
    if (m >= o) {
        m = m < n - 1 ? m : n - 1;
        o = m + 1;
    }
    if (o > n) o = n;
    // A vertical meter fills from the bottom. With height 120, the span -60 to -30 gives m = 0 and
    // o = 60, so the rect starts 60 pixels below the top.
    if (vertical) return devui_rect{rect.x, devui_clamp_i32(int64_t(rect.y) + n - o), rect.w, o - m};
    return devui_rect{devui_clamp_i32(int64_t(rect.x) + m), rect.y, o - m, rect.h};
}

void devui_level_meter(string_view label, devui_rect rect, float level) {
    if (rect.w <= 0 || rect.h <= 0) return;
    float d = METER_FLOOR;
    // Zero, negative and NaN levels fail this test and stay at the floor.
    if (level > 0.0f) {
        d = 20.0f * std::log10(level);
        d = d < METER_FLOOR ? METER_FLOOR : d > 0.0f ? 0.0f : d;
    }
    const uint64_t id = devui_id_from_label(label);
    // Live: used in this frame or the previous one; unsigned, so a wrapped serial still counts.
    const uint32_t now = devui_frame_serial();
    auto live = [&](const devui_meter_peak& m) { return m.id != 0 && now - uint32_t(m.serial) <= 1u; };
    devui_meter_peak spare{0, METER_FLOOR, 0.0f, 0};
    devui_meter_peak* rec = nullptr;
    // A matching record that missed a frame is not live, so a meter that comes back starts again
    // from the floor instead of showing an old peak.
    for (uint32_t i = 0; i < DEVUI_METERS && !rec; i++)
        if (g_meters[i].id == id && live(g_meters[i])) rec = &g_meters[i];
    if (rec) {
        rec->serial = int32_t(now);
    } else {
        for (uint32_t i = 0; i < DEVUI_METERS && !rec; i++) {
            if (live(g_meters[i])) continue;
            rec = &g_meters[i];
            *rec = devui_meter_peak{id, METER_FLOOR, 0.0f, int32_t(now)};
        }
    }
    // With all slots live the meter uses a record that lasts for this call, so its marker sits at
    // the current level without a hold.
    if (!rec) rec = &spare;
    devui_meter_step(rec, d, g_devui.input.dt);

    devui_draw_rounded_rect(rect, 0, devui_style_color(7));
    if (d > METER_FLOOR) devui_draw_rounded_rect(meter_span(rect, METER_FLOOR, d < -12.0f ? d : -12.0f), 0, devui_style_color(17));
    if (d > -12.0f) devui_draw_rounded_rect(meter_span(rect, -12.0f, d < -3.0f ? d : -3.0f), 0, devui_style_color(18));
    if (d > -3.0f) devui_draw_rounded_rect(meter_span(rect, -3.0f, d), 0, devui_style_color(19));
    if (rec->peak > METER_FLOOR) devui_draw_rounded_rect(meter_span(rect, rec->peak, rec->peak), 0, devui_style_color(8));
}
