/*
 * Collects the UI's quads, line segments and skin pieces as vertices in two lists, the main one
 * and an overlay, and splits each into ranges that share a clip rectangle. All state sits in
 * g_devui_draw: devui_system_init allocates the main buffers, devui_frame_begin empties both
 * lists, and devui_frame_end closes the last ranges. Primitives get their vertices from reserve,
 * which writes to whichever list is open and refuses when its budget is spent. A clip change must
 * commit the pending vertices first, because a range takes the clip in force when it is committed.
 */
#include "devui/draw.h"

#include <cmath>
#include <cstring>

#include "devui/base.h"
#include "devui/font.h"
#include "devui/skin.h"
#include "devui/style.h"

devui_draw_state g_devui_draw;
// Kept outside g_devui_draw, which start and stop clear, so the count goes on rising over restarts
// and a new value shows that the system was started again.
uint32_t s_session;

static const devui_allocator s_heap_allocator = {heap_alloc, heap_free, nullptr};

// ---- start and stop

uint8_t devui_system_init(const devui_config* config) {
    // A null config is refused before anything is touched, so a running system stays as it is.
    if (!config) return 0;
    // Frees the old buffers while their pointers are still known; the memset below would lose
    // them.
    if (g_devui_draw.initialised) devui_system_shutdown();
    devui_draw_state& d = g_devui_draw;
    std::memset(&d, 0, sizeof d);
    d.allocator = config->allocator ? config->allocator : &s_heap_allocator;
    d.font = config->font;
    d.vertex_capacity = config->vertex_capacity;
    d.range_capacity = config->range_capacity;
    d.vertices = static_cast<devui_vertex*>(
        devui_alloc(d.allocator, uint64_t(config->vertex_capacity) * sizeof(devui_vertex), 16));
    d.ranges = static_cast<devui_range*>(
        devui_alloc(d.allocator, uint64_t(config->range_capacity) * sizeof(devui_range), 16));
    // The skin is built only together with a font.
    if (config->skin && config->font) d.skin = devui_skin_create(d.allocator);
    s_session++;
    devui_style_reset();
    d.initialised = 1;
    return 1;
}

void devui_system_shutdown() {
    devui_draw_state& d = g_devui_draw;
    // Before a start there may be no allocator and so nothing to free. The blocks go back through
    // the allocator that gave them, so it must live until here, and the memset that forgets it
    // comes last.
    if (d.allocator) {
        devui_free(d.allocator, d.vertices);
        devui_free(d.allocator, d.ranges);
        devui_free(d.allocator, d.plot);
        devui_free(d.allocator, d.skin);
    }
    std::memset(&d, 0, sizeof d);
}

uint32_t devui_session() {
    return s_session;
}

// ---- frames

void devui_frame_begin(devui_size size) {
    devui_draw_state& d = g_devui_draw;
    // Resets counts and flags but keeps the buffers, the icon atlas and the probe point. Old
    // vertices stay in memory and are simply written over.
    d.serial++;
    d.frame_open = 1;
    std::memset(&d.capture, 0, sizeof d.capture);
    d.vertex_count = 0;
    // Negative sizes become 0, which leaves an empty clip.
    d.window_w = size.w > 0 ? size.w : 0;
    d.window_h = size.h > 0 ? size.h : 0;
    d.clip = devui_rect{0, 0, d.window_w, d.window_h};
    std::memset(&d.probe_main, 0, sizeof d.probe_main);
    std::memset(&d.probe_overlay, 0, sizeof d.probe_overlay);
    std::memset(&d.probe_result, 0, sizeof d.probe_result);
    d.range_count = 0;
    d.range_first = 0;
    d.clip_depth = 0;
    d.clip_virtual = 0;
    // Clearing these flags lets each budget be reported once more in the new frame.
    d.vertex_reported = 0;
    d.clip_reported = 0;
    d.failed_this_frame = 0;
    d.overlay.open = 0;
    d.overlay.reported = 0;
    d.overlay.vertex_count = 0;
    d.overlay.range_count = 0;
    d.overlay.range_first = 0;
    d.image = 0;
}

void devui_frame_end() {
    devui_draw_state& d = g_devui_draw;
    // An overlay left open is closed first. Otherwise the commit below would go to the overlay
    // list, and the main list's last vertices would belong to no range.
    if (d.overlay.open) devui_overlay_end();
    devui_commit_range(d.clip);
    // The overlay lies above the main list, so its record wins. A kind of 0 means that nothing was
    // recorded there.
    d.probe_result = d.probe_overlay.kind != 0 ? d.probe_overlay : d.probe_main;
    d.frame_open = 0;
}

uint32_t devui_frame_serial() {
    return g_devui_draw.serial;
}

uint8_t devui_frame_is_open() {
    return g_devui_draw.frame_open;
}

devui_size devui_window_size() {
    return devui_size{g_devui_draw.window_w, g_devui_draw.window_h};
}

// ---- ranges and clipping

void devui_commit_range(devui_rect clip) {
    // Turns the vertices added since the last commit into one range: with range_first 12 and 30
    // vertices it becomes {12, 18, clip}. No new vertices give no range.
    devui_draw_state& d = g_devui_draw;
    if (d.overlay.open) {
        devui_overlay& o = d.overlay;
        if (o.vertex_count > o.range_first && o.range_count < DEVUI_OVERLAY_RANGES) {
            o.ranges[o.range_count++] = devui_range{o.range_first, o.vertex_count - o.range_first, clip};
        }
        // Moves on even when the range table was full. Those vertices then belong to no range,
        // instead of being drawn later under a clip that is not theirs.
        o.range_first = o.vertex_count;
        return;
    }
    if (d.vertex_count > d.range_first && d.range_count < d.range_capacity) {
        d.ranges[d.range_count++] = devui_range{d.range_first, d.vertex_count - d.range_first, clip};
    }
    d.range_first = d.vertex_count;
}

void devui_clip_begin(devui_rect rect) {
    devui_draw_state& d = g_devui_draw;
    // Vertices not yet in a range will need one as soon as the clip changes.
    uint64_t pending = d.vertex_count > d.range_first ? 1 : 0;
    // Every real level may need a range of its own when it ends, and two stay in reserve.
    uint64_t needed = uint64_t(d.clip_depth) + d.range_count + pending + 2;
    // With a capacity of 16, depth 3, 10 ranges and pending vertices, 3 + 10 + 1 + 2 = 16 still
    // fits; one range more and the level becomes virtual. Below a virtual level all further ones
    // are virtual too, so that devui_clip_end can unwind them in order.
    if (d.clip_virtual == 0 && d.clip_depth < DEVUI_CLIP_DEPTH && d.range_capacity >= needed) {
        devui_commit_range(d.clip);
        d.clip_stack[d.clip_depth++] = d.clip;
        // A nested clip can only narrow the one around it.
        d.clip = devui_rect_intersect(d.clip, rect);
        return;
    }
    if (!d.clip_reported) {
        d.clip_reported = 1;
        devui_log_arg args[2] = {devui_arg_u64(DEVUI_CLIP_DEPTH), devui_arg_u64(d.range_capacity)};
        log_internal(0, 0, 0, "devui clip budget exhausted at {} deep and {} runs this frame", args, 2);
    }
    // A virtual level changes no clip: its content is drawn under the enclosing one, and the count
    // only keeps begin and end paired.
    d.clip_virtual++;
}

void devui_clip_end() {
    devui_draw_state& d = g_devui_draw;
    // The innermost levels are the virtual ones, so they end first and leave the stack alone.
    if (d.clip_virtual > 0) {
        d.clip_virtual--;
        return;
    }
    // An end without a begin is ignored.
    if (d.clip_depth == 0) return;
    devui_commit_range(d.clip);
    d.clip = d.clip_stack[--d.clip_depth];
}

void devui_clip_current(devui_rect* out) {
    *out = g_devui_draw.clip;
}

// ---- overlay

void devui_overlay_begin() {
    devui_draw_state& d = g_devui_draw;
    // Overlays do not nest: a second begin changes nothing and the first end closes. Code that may
    // run inside an open overlay asks devui_overlay_is_open beforehand.
    if (d.overlay.open) return;
    // The main list's pending vertices are not committed here. They keep their place, and as
    // devui_overlay_end restores this clip, they can go on growing into one range afterwards.
    d.overlay.saved_clip = d.clip;
    d.clip = devui_rect{0, 0, d.window_w, d.window_h};
    d.overlay.open = 1;
    d.overlay.range_first = d.overlay.vertex_count;
}

void devui_overlay_end() {
    devui_draw_state& d = g_devui_draw;
    if (!d.overlay.open) return;
    // Must come before open is cleared, since devui_commit_range picks its list by that flag.
    devui_commit_range(d.clip);
    d.overlay.open = 0;
    d.clip = d.overlay.saved_clip;
}

void devui_overlay_clip(devui_rect rect) {
    devui_draw_state& d = g_devui_draw;
    devui_commit_range(d.clip);
    d.clip = devui_rect_intersect(d.clip, rect);
}

uint8_t devui_overlay_is_open() {
    return g_devui_draw.overlay.open;
}

uint8_t devui_overlay_range_room() {
    return g_devui_draw.overlay.range_count < DEVUI_OVERLAY_RANGES;
}

// ---- budgets

uint8_t devui_vertex_room(uint32_t n) {
    // Answers for the list that is open now. The sum is made in 64 bits, so a huge n cannot wrap
    // and seem to fit.
    const devui_draw_state& d = g_devui_draw;
    if (d.overlay.open) return uint64_t(d.overlay.vertex_count) + n <= DEVUI_OVERLAY_VERTICES;
    return uint64_t(d.vertex_count) + n <= d.vertex_capacity;
}

static void count_failure() {
    devui_draw_state& d = g_devui_draw;
    // Counts frames, not refusals: a frame in which both lists run out still adds one.
    if (!d.failed_this_frame) {
        d.failed_this_frame = 1;
        d.budget_failures++;
    }
}

void devui_budget_report() {
    devui_draw_state& d = g_devui_draw;
    // One log line per list and frame; the flags hold back the rest, as each further primitive
    // would report again.
    if (d.overlay.open) {
        if (d.overlay.reported) return;
        d.overlay.reported = 1;
        count_failure();
        devui_log_arg a = devui_arg_u64(DEVUI_OVERLAY_VERTICES);
        log_internal(0, 0, 0, "devui overlay vertex budget exhausted at {} vertices this frame", &a, 1);
        return;
    }
    if (d.vertex_reported) return;
    d.vertex_reported = 1;
    count_failure();
    devui_log_arg a = devui_arg_u64(d.vertex_capacity);
    log_internal(0, 0, 0, "devui vertex budget exhausted at {} vertices this frame", &a, 1);
}

// Room for n vertices in the open list, or null; the caller fills all n.
static devui_vertex* reserve(uint32_t n) {
    // All or nothing: a refusal leaves the count as it was, and on success the count moves at
    // once, before the vertices are written.
    devui_draw_state& d = g_devui_draw;
    if (!devui_vertex_room(n)) {
        devui_budget_report();
        return nullptr;
    }
    devui_vertex* v;
    if (d.overlay.open) {
        v = d.overlay.vertices + d.overlay.vertex_count;
        d.overlay.vertex_count += n;
    } else {
        v = d.vertices + d.vertex_count;
        d.vertex_count += n;
    }
    return v;
}

// Writes the 6 vertices of a quad from one record that holds everything but the corners: each
// vertex is stored once, not zeroed and then filled, which is most of the UI pass's work.
static void fill_quad(devui_vertex* v, devui_rect rect, devui_vec2 uv0, devui_vec2 uv1, const devui_vertex& base) {
    const float x0 = float(rect.x), y0 = float(rect.y);
    // Both int32 values are exact in a double, so the far edge is rounded only once and x + w
    // cannot overflow as an integer would.
    const float x1 = float(double(rect.x) + rect.w), y1 = float(double(rect.y) + rect.h);
    const float corner[6][4] = {
        {x0, y0, uv0.x, uv0.y}, {x1, y0, uv1.x, uv0.y}, {x1, y1, uv1.x, uv1.y},
        {x0, y0, uv0.x, uv0.y}, {x1, y1, uv1.x, uv1.y}, {x0, y1, uv0.x, uv1.y},
    };
    // The corner fields lead the record; everything after them comes from the base as it is.
    static_assert(offsetof(devui_vertex, colour) == 4 * sizeof(float), "the corners lead the vertex");
    // A local copy of the rest, which no store to the list can alias, stays in registers.
    char rest[sizeof(devui_vertex) - offsetof(devui_vertex, colour)];
    std::memcpy(rest, reinterpret_cast<const char*>(&base) + offsetof(devui_vertex, colour), sizeof rest);
    for (int i = 0; i < 6; i++) {
        char* out = reinterpret_cast<char*>(v + i);
        std::memcpy(out, corner[i], sizeof corner[i]);
        std::memcpy(out + offsetof(devui_vertex, colour), rest, sizeof rest);
    }
}

// ---- primitives

devui_vertex* devui_push_quad(devui_rect rect, devui_vec2 uv0, devui_vec2 uv1, uint32_t colour,
                              devui_vec2 centre, devui_vec2 half, float radius, uint32_t texture) {
    // Null stands both for an empty rectangle, which is not reported, and for a full list, which
    // is.
    if (rect.w <= 0 || rect.h <= 0) return nullptr;
    devui_vertex* v = reserve(DEVUI_PRIMITIVE_VERTICES);
    if (!v) return nullptr;
    devui_vertex base{};
    base.colour = colour;
    base.cx = centre.x;
    base.cy = centre.y;
    base.hw = half.x;
    base.hh = half.y;
    base.radius = radius;
    base.texture = texture;
    base.kind = DEVUI_KIND_QUAD;
    fill_quad(v, rect, uv0, uv1, base);
    return v;
}

void devui_draw_rounded_rect(devui_rect rect, float radius, uint32_t colour) {
    if (rect.w <= 0 || rect.h <= 0) return;
    // Half the shorter side is the largest radius that fits: a 100 by 20 rectangle asked for 50
    // gets 10.
    float limit = float(rect.w < rect.h ? rect.w : rect.h) / 2;
    if (!(radius > 0)) radius = 0;  // negative and NaN
    if (radius > limit) radius = limit;
    // Plain colour comes from a white spot of the font texture, with the same coordinate at all
    // corners, so filled shapes need no texture of their own.
    devui_vec2 white = devui_font_white_uv();
    devui_vec2 half{float(rect.w) / 2, float(rect.h) / 2};
    devui_vec2 centre{float(rect.x) + half.x, float(rect.y) + half.y};
    devui_push_quad(rect, white, white, colour, centre, half, radius, DEVUI_TEX_FONT);
}

namespace {
struct segment {
    float x0, y0, x1, y1;
};
}  // namespace

// Liang-Barsky against the box; false when the segment lies wholly outside.
static bool clip_segment(segment* s, float left, float top, float right, float bottom) {
    float dx = s->x1 - s->x0, dy = s->y1 - s->y0;
    float t0 = 0, t1 = 1;
    // One entry per side: left, right, top, bottom. A negative p means that the segment enters
    // across that side and raises t0, a positive one that it leaves and lowers t1. For a box from
    // 0 to 100, a line from x = -50 to 150 has t0 = 50 / 200 = 0.25 and t1 = 150 / 200 = 0.75, so
    // it is cut to 0 and 100.
    const float p[4] = {-dx, dx, -dy, dy};
    const float q[4] = {s->x0 - left, right - s->x0, s->y0 - top, bottom - s->y0};
    for (int i = 0; i < 4; i++) {
        // Parallel to this side, so it is either wholly beyond it or not limited by it. A single
        // point takes this path four times and is kept only if it lies in the box.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        float t = q[i] / p[i];
        if (p[i] < 0) {
            if (t > t1) return false;
            if (t > t0) t0 = t;
        } else {
            if (t < t0) return false;
            if (t < t1) t1 = t;
        }
    }
    // Built aside first, because each new coordinate is worked out from the old start point.
    segment c{s->x0 + t0 * dx, s->y0 + t0 * dy, s->x0 + t1 * dx, s->y0 + t1 * dy};
    *s = c;
    return true;
}

// Writes one segment primitive; the caller has checked the room.
static void push_segment(const segment& s, float width, uint32_t colour, const segment* prev,
                         const segment* next, uint32_t flags) {
    devui_vertex* v = reserve(DEVUI_PRIMITIVE_VERTICES);
    if (!v) return;
    // The quad reaches half the width plus one pixel to each side and past both ends. With width 2
    // a segment from (10, 10) to (20, 10) covers (8, 8) to (22, 12).
    float d = width / 2 + 1;
    float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    float len = std::sqrt(dx * dx + dy * dy);
    // A segment without length has no direction; this default turns it into a square around the
    // point and avoids the division by 0.
    float ax = d, ay = 0;
    if (len > 0) {
        ax = dx / len * d;
        ay = dy / len * d;
    }
    float nx = ay, ny = -ax;
    float sx = s.x0 - ax, sy = s.y0 - ay, ex = s.x1 + ax, ey = s.y1 + ay;
    const float corner[4][2] = {{sx + nx, sy + ny}, {ex + nx, ey + ny}, {ex - nx, ey - ny}, {sx - nx, sy - ny}};
    static const int order[6] = {0, 1, 2, 0, 2, 3};
    devui_vec2 white = devui_font_white_uv();
    devui_vertex base{};
    base.u = white.x;
    base.v = white.y;
    base.colour = colour;
    base.radius = width / 2;
    base.texture = DEVUI_TEX_FONT;
    // Each vertex carries the whole segment and its neighbours, not only its own corner. A missing
    // neighbour stays zero, and the flags tell which ones are there.
    base.seg[0] = s.x0;
    base.seg[1] = s.y0;
    base.seg[2] = s.x1;
    base.seg[3] = s.y1;
    if (prev) {
        base.prev[0] = prev->x0;
        base.prev[1] = prev->y0;
        base.prev[2] = prev->x1;
        base.prev[3] = prev->y1;
    }
    if (next) {
        base.next[0] = next->x0;
        base.next[1] = next->y0;
        base.next[2] = next->x1;
        base.next[3] = next->y1;
    }
    base.flags = flags;
    base.kind = DEVUI_KIND_SEGMENT;
    for (int i = 0; i < 6; i++) {
        v[i] = base;
        v[i].x = corner[order[i]][0];
        v[i].y = corner[order[i]][1];
    }
}

void devui_draw_polyline(const devui_vec2* points, uint32_t count, float width, uint32_t colour) {
    // Written so that a NaN width fails the test; the upper limit also turns away infinity.
    if (!points || count < 2 || !(width > 0) || width > 65536) return;
    const float far = 1.0995116e12f;  // 2^40: beyond it the float maths loses the pixel grid
    for (uint32_t i = 0; i < count; i++) {
        // NaN and infinity fail this form of the comparison as well. One bad point drops the whole
        // line.
        if (!(std::fabs(points[i].x) <= far) || !(std::fabs(points[i].y) <= far)) return;
    }
    // Repeats of the point before add no segment: A, A, B, B, C has 3 distinct points and needs 2
    // segments, or 12 vertices.
    uint32_t distinct = 1;
    for (uint32_t i = 1; i < count; i++) {
        if (points[i].x != points[i - 1].x || points[i].y != points[i - 1].y) distinct++;
    }
    uint32_t segments = (distinct < 2 ? 2 : distinct) - 1;
    // The first test keeps the product within 32 bits. Room is asked for the whole line before
    // anything is written, so a line is never left half drawn; segments outside the window count
    // too, though they will not be written.
    if (segments > UINT32_MAX / DEVUI_PRIMITIVE_VERTICES ||
        !devui_vertex_room(segments * DEVUI_PRIMITIVE_VERTICES)) {
        devui_budget_report();
        return;
    }
    const devui_draw_state& d = g_devui_draw;
    // The same margin as in push_segment: where a line is cut, its end lies so far outside the
    // window that the cut cannot be seen.
    float grow = width / 2 + 1;
    float left = -grow, top = -grow, right = float(d.window_w) + grow, bottom = float(d.window_h) + grow;
    // All points coincide: one segment without length is drawn as a dot, its own neighbour on both
    // sides and with no flags.
    if (distinct == 1) {
        segment s{points[0].x, points[0].y, points[0].x, points[0].y};
        if (clip_segment(&s, left, top, right, bottom)) push_segment(s, width, colour, &s, &s, 0);
        return;
    }
    // Walk the distinct points with one segment of delay, so each visible segment knows whether
    // its neighbours are visible before it is written.
    segment held{};
    bool held_visible = false, held_prev = false;
    segment before{};
    uint32_t at = 0;  // start of the current segment
    for (uint32_t i = 1; i < count; i++) {
        if (points[i].x == points[at].x && points[i].y == points[at].y) continue;
        segment s{points[at].x, points[at].y, points[i].x, points[i].y};
        bool visible = clip_segment(&s, left, top, right, bottom);
        // The held segment can be written now that the one after it is known. If that one is out
        // of view the join is left out, and so it is on the other side.
        if (held_visible) {
            uint32_t flags = (held_prev ? uint32_t(DEVUI_SEG_PREV) : 0u) | (visible ? uint32_t(DEVUI_SEG_NEXT) : 0u);
            push_segment(held, width, colour, held_prev ? &before : nullptr, visible ? &s : nullptr, flags);
        }
        // The order matters: the held segment must move into before, and its visibility into
        // held_prev, ahead of being overwritten.
        held_prev = held_visible;
        before = held;
        held = s;
        held_visible = visible;
        at = i;
    }
    // The last segment is still held when the points run out; it has no successor.
    if (held_visible) {
        push_segment(held, width, colour, held_prev ? &before : nullptr, nullptr,
                     held_prev ? uint32_t(DEVUI_SEG_PREV) : 0u);
    }
}

void devui_draw_line(devui_vec2 p0, devui_vec2 p1, float width, uint32_t colour) {
    devui_vec2 points[2] = {p0, p1};
    devui_draw_polyline(points, 2, width, colour);
}

// ---- icons and the frame's image

void devui_set_icon_atlas(uint64_t handle, uint32_t columns, uint32_t rows) {
    // Stays in force from frame to frame, but a new devui_system_init clears it, so it has to be
    // set again after a restart.
    g_devui_draw.icon_atlas = handle;
    g_devui_draw.icon_columns = columns;
    g_devui_draw.icon_rows = rows;
}

uint8_t devui_icon_usable(uint32_t index) {
    const devui_draw_state& d = g_devui_draw;
    // Indices start at 1, and 0 means no icon. With 0 columns the product below is 0 and no index
    // passes, which also protects the division in devui_draw_icon.
    if (index == 0 || d.icon_atlas == 0) return 0;
    return uint64_t(index) <= uint64_t(d.icon_columns) * d.icon_rows;
}

void devui_draw_icon(devui_point point, uint32_t index, uint32_t colour) {
    if (!devui_icon_usable(index)) return;
    const devui_draw_state& d = g_devui_draw;
    // With 8 columns, index 10 is cell 9, so column 1 and row 1, and the left edge is at 16 / 128
    // = 0.125.
    uint32_t cell = index - 1;
    uint32_t col = cell % d.icon_columns, row = cell / d.icon_columns;
    float aw = float(d.icon_columns) * 16, ah = float(d.icon_rows) * 16;
    devui_vec2 uv0{float(col) * 16 / aw, float(row) * 16 / ah};
    devui_vec2 uv1{float(col + 1) * 16 / aw, float(row + 1) * 16 / ah};
    devui_push_quad(devui_rect{point.x, point.y, 16, 16}, uv0, uv1, colour, devui_vec2{0, 0},
                    devui_vec2{0, 0}, -1, DEVUI_TEX_ICONS);
}

uint64_t devui_draw_image(devui_rect rect, uint64_t handle, devui_vec2 uv0, devui_vec2 uv1) {
    devui_draw_state& d = g_devui_draw;
    // A result of 0 means that the caller has nothing to take back; a refused handle is returned
    // as it is. A frame holds one image, which may be drawn several times, and devui_frame_begin
    // frees the place again.
    if (handle == 0) return 0;
    if ((d.image != 0 && d.image != handle) || rect.w <= 0 || rect.h <= 0) return handle;
    d.image = handle;
    // A quad the vertex budget drops is reported with the budget, not refused: the handle stays
    // the frame's image and the caller has nothing to take back.
    devui_push_quad(rect, uv0, uv1, 0xFFFFFFFFu, devui_vec2{0, 0}, devui_vec2{0, 0}, -1, DEVUI_TEX_IMAGE);
    return 0;
}

// ---- skin pieces (the rasterizer finds their cells in the skin layout)

// Pushes one piece quad; false when the open list had no room (the budget line is logged).
static bool push_piece(devui_rect rect, uint32_t piece, uint32_t tint) {
    // An empty piece counts as drawn, so that a caller's loop does not stop as it would for a full
    // list.
    if (rect.w <= 0 || rect.h <= 0) return true;
    devui_vertex* v = reserve(DEVUI_PRIMITIVE_VERTICES);
    if (!v) return false;
    devui_vertex base{};
    base.colour = tint;
    base.radius = -1.0f;
    base.texture = DEVUI_TEX_PIECE;
    // The piece number travels in the flags, and the texture coordinates stay 0.
    base.flags = piece;
    base.kind = DEVUI_KIND_PIECE;
    fill_quad(v, rect, devui_vec2{0, 0}, devui_vec2{0, 0}, base);
    return true;
}

void devui_draw_piece(devui_rect rect, uint32_t piece, uint32_t tint) {
    push_piece(rect, piece, tint);
}

static uint32_t shade_tint(devui_rect rect, float x, float y) {
    // The shade goes into the alpha byte over black: a value of 128 gives 0x80000000.
    int32_t alpha = devui_i32(frame_shade(rect, x, y));
    alpha = alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha);
    return uint32_t(alpha) << 24;
}

// The edge tints of the last frame size drawn. While every coordinate stays within 2^20, the
// float maths of the shading is exact, so a tile's tint depends only on the frame's size and the
// tile's place along the edge, never on where the frame stands: frames of one size share them,
// and the arctangents are worked out once instead of on every pass.
namespace {
constexpr uint32_t kFrameTints = 512;
// Holds the tints of one frame size in the order in which devui_draw_frame draws its tiles; two
// sizes drawn in turn replace each other.
struct frame_tints {
    uint8_t valid;
    int32_t w, h;
    uint32_t tint[kFrameTints];
};
frame_tints s_frame_tints;
}  // namespace

void devui_draw_frame(devui_rect rect) {
    if (rect.w <= 0 || rect.h <= 0) return;
    // Too small for corners and edges, so one stretched piece does.
    if (rect.w < 64 || rect.h < 64) {
        push_piece(rect, DEVUI_PIECE_BAR, 0xFFFFFFFF);
        return;
    }
    if (!push_piece(rect, DEVUI_PIECE_GROUND, 0xFFFFFFFF)) return;
    const int64_t x = rect.x, y = rect.y;
    const int64_t right = x + rect.w, bottom = y + rect.h;
    auto i32 = [](int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v)); };
    const int64_t limit = int64_t(1) << 20;
    // Edge tiles of 16 px, rounded up, between the two 16 px corners: a width of 100 leaves 68 px,
    // which makes (68 + 15) / 16 = 5 tiles, the last 4 px wide.
    const int64_t across = (int64_t(rect.w) - 32 + 15) / 16, down = (int64_t(rect.h) - 32 + 15) / 16;
    frame_tints& memo = s_frame_tints;
    // Every tile must have a slot: 400 by 300 gives 23 across and 17 down, so 2 * 40 + 4 = 84 with
    // the corners. Larger or far-off frames are worked out anew in each pass.
    const bool keep = x >= -limit && x <= limit && y >= -limit && y <= limit && rect.w <= limit &&
                      rect.h <= limit && 2 * (across + down) + 4 <= int64_t(kFrameTints);
    const bool known = keep && memo.valid && memo.w == rect.w && memo.h == rect.h;
    if (keep && !known) {
        // Invalid while it is being refilled. If the list runs full halfway the function returns
        // early, and the half-filled table is not used by the next frame.
        memo.valid = 0;
        memo.w = rect.w;
        memo.h = rect.h;
    }
    uint32_t next = 0;
    // Must run once for each tile and in the same order in every pass, since the slot is just the
    // running count.
    auto tint = [&](float px, float py) {
        uint32_t t;
        if (known) {
            t = memo.tint[next];
        } else {
            t = shade_tint(rect, px, py);
            if (keep) memo.tint[next] = t;
        }
        next++;
        return t;
    };
    // Tiles stop at the first that does not fit: the rest would be refused as well.
    for (int64_t tx = x + 16; tx < right - 16; tx += 16) {
        // The last tile is cut to what is left before the corner.
        const int64_t tw = right - 16 - tx < 16 ? right - 16 - tx : 16;
        const float centre = float(tx) + float(tw) / 2;
        if (!push_piece(devui_rect{i32(tx), i32(y + 6), i32(tw), 4}, DEVUI_PIECE_FRAME_TOP,
                        tint(centre, float(y + 6))))
            return;
        if (!push_piece(devui_rect{i32(tx), i32(bottom - 10), i32(tw), 4}, DEVUI_PIECE_FRAME_BOTTOM,
                        tint(centre, float(bottom - 6))))
            return;
    }
    for (int64_t ty = y + 16; ty < bottom - 16; ty += 16) {
        const int64_t th = bottom - 16 - ty < 16 ? bottom - 16 - ty : 16;
        const float centre = float(ty) + float(th) / 2;
        if (!push_piece(devui_rect{i32(x + 6), i32(ty), 4, i32(th)}, DEVUI_PIECE_FRAME_LEFT,
                        tint(float(x + 6), centre)))
            return;
        if (!push_piece(devui_rect{i32(right - 10), i32(ty), 4, i32(th)}, DEVUI_PIECE_FRAME_RIGHT,
                        tint(float(right - 6), centre)))
            return;
    }
    push_piece(devui_rect{i32(x + 6), i32(y + 6), 10, 10}, DEVUI_PIECE_FRAME_TOP_LEFT,
               tint(float(x + 6), float(y + 6)));
    push_piece(devui_rect{i32(right - 16), i32(y + 6), 10, 10}, DEVUI_PIECE_FRAME_TOP_RIGHT,
               tint(float(right - 6), float(y + 6)));
    push_piece(devui_rect{i32(right - 16), i32(bottom - 16), 10, 10}, DEVUI_PIECE_FRAME_BOTTOM_RIGHT,
               tint(float(right - 6), float(bottom - 6)));
    push_piece(devui_rect{i32(x + 6), i32(bottom - 16), 10, 10}, DEVUI_PIECE_FRAME_BOTTOM_LEFT,
               tint(float(x + 6), float(bottom - 6)));
    // Reached only when all slots are filled: the corner tints are worked out as arguments, before
    // their pieces can be refused.
    if (keep) memo.valid = 1;
}

void devui_draw_rule(devui_point point, int32_t length) {
    // Up to 8 px there is room only for the gem, which is drawn in any case.
    if (length > 8) {
        for (int64_t off = 8; off < length; off += 8) {
            const int64_t tw = length - off < 8 ? length - off : 8;
            // Taken at the middle of a full tile, so the fade gets stronger to the right. With
            // length 80 the tile at 40 has ratio 44 / 80 = 0.55 and an alpha of about 98.
            const float ratio = float(off + 4) / float(length);
            uint32_t alpha = 0;
            // A short last tile can have its middle past the end: length 9 gives 12 / 9. Such a
            // tile is left clear, as a negative base would make pow return NaN.
            if (ratio < 1) {
                int32_t v = devui_i32(std::pow(1 - ratio, 1.2f) * 255 + 0.5f);
                alpha = uint32_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
            const int64_t tx = int64_t(point.x) + off;
            if (tx > INT32_MAX) break;
            if (!push_piece(devui_rect{int32_t(tx), devui_add_sat(point.y, 2), int32_t(tw), 4}, DEVUI_PIECE_RULE,
                            0x00FFFFFFu | (alpha << 24)))
                break;
        }
    }
    push_piece(devui_rect{point.x, point.y, 8, 8}, DEVUI_PIECE_GEM, 0xFFFFFFFF);
}

// ---- probe

void devui_set_probe(devui_point point) {
    // The point stays set over later frames, and each frame fills its records anew.
    g_devui_draw.probe_on = 1;
    g_devui_draw.probe_x = point.x;
    g_devui_draw.probe_y = point.y;
}

void devui_probe_record(devui_rect rect, uint8_t kind, uint8_t flags, string_view text,
                        uint8_t state) {
    devui_draw_state& d = g_devui_draw;
    if (!d.probe_on) return;
    // Only a rectangle whose visible part holds the point counts. A later one replaces an earlier
    // one, so the record ends up with the one drawn last, which lies on top.
    if (!devui_rect_contains(rect, d.probe_x, d.probe_y)) return;
    if (!devui_rect_contains(d.clip, d.probe_x, d.probe_y)) return;
    devui_probe& p = d.overlay.open ? d.probe_overlay : d.probe_main;
    p.kind = kind;
    p.flags = flags;
    p.state = state;
    // The full length is kept next to the copied one, so a reader can tell that the text was cut.
    p.full_len = text.len > 0x7fffffff ? 0x7fffffff : int32_t(text.len);
    uint64_t n = text.ptr ? text.len : 0;
    if (n > DEVUI_PROBE_TEXT) {
        // Cut at a character start: not a continuation byte, or right after a line feed.
        n = DEVUI_PROBE_TEXT;
        while (n > 0 && (uint8_t(text.ptr[n]) & 0xC0) == 0x80 && text.ptr[n - 1] != '\n') n--;
    }
    if (n) std::memcpy(p.text, text.ptr, size_t(n));
    p.copied_len = int32_t(n);
}

void devui_draw_query(struct devui_draw_query* out) {
    // The probe is the result that devui_frame_end settled; between devui_frame_begin and that
    // call it is empty, while the counts already grow.
    const devui_draw_state& d = g_devui_draw;
    out->window_w = d.window_w;
    out->window_h = d.window_h;
    out->vertex_count = d.vertex_count;
    out->range_count = d.range_count;
    out->overlay_vertex_count = d.overlay.vertex_count;
    out->overlay_range_count = d.overlay.range_count;
    out->probe_on = d.probe_on;
    out->probe_x = d.probe_x;
    out->probe_y = d.probe_y;
    out->probe = d.probe_result;
}

// ---- list access

const devui_vertex* devui_draw_vertices(uint32_t* out_count) {
    // The list is complete only after devui_frame_end, as the last vertices have no range until
    // then. The memory belongs to the draw state and is used again by the next frame.
    if (out_count) *out_count = g_devui_draw.vertex_count;
    return g_devui_draw.vertices;
}

const devui_range* devui_draw_ranges(uint32_t* out_count) {
    if (out_count) *out_count = g_devui_draw.range_count;
    return g_devui_draw.ranges;
}

const devui_vertex* devui_overlay_vertices(uint32_t* out_count) {
    if (out_count) *out_count = g_devui_draw.overlay.vertex_count;
    return g_devui_draw.overlay.vertices;
}

const devui_range* devui_overlay_ranges(uint32_t* out_count) {
    if (out_count) *out_count = g_devui_draw.overlay.range_count;
    return g_devui_draw.overlay.ranges;
}

void* devui_plot_buffer(uint64_t size) {
    devui_draw_state& d = g_devui_draw;
    // Scratch memory shared by all callers, which only grows. Growing frees the old block first,
    // so its content is lost and earlier pointers are dead. The second test makes a call after a
    // failed allocation try again.
    if (d.plot_size < size || (!d.plot && size > 0)) {
        // Lets the buffer be used before a start, with the heap as its source.
        if (!d.allocator) d.allocator = &s_heap_allocator;
        devui_free(d.allocator, d.plot);
        d.plot = nullptr;
        d.plot_size = 0;
        d.plot = devui_alloc(d.allocator, size, 16);
        d.plot_size = size;
    }
    return d.plot;
}
