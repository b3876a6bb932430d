#include "devui/scale.h"

#include <cmath>
#include <cstring>

#include "devui/base.h"
#include "devui/skin.h"

float devui_scale_factor(uint32_t step) {
    return 1.0f + float(step & 0xff) / 2.0f;
}

devui_size devui_scale_window(devui_size size, uint32_t step) {
    int64_t d = int64_t(step & 0xff) + 2;
    int64_t w = int64_t(size.w) * 2 / d;
    int64_t h = int64_t(size.h) * 2 / d;
    return devui_size{int32_t(w < 1 ? 1 : w), int32_t(h < 1 ? 1 : h)};
}

devui_point devui_scale_point(devui_point point, uint32_t step) {
    double f = devui_scale_factor(step);
    return devui_point{devui_floor_i32((point.x + 0.5) / f), devui_floor_i32((point.y + 0.5) / f)};
}

void devui_scale_scissor(devui_rect* out, devui_rect rect, uint32_t step) {
    if (rect.w <= 0 || rect.h <= 0) {
        *out = devui_rect{0, 0, 0, 0};
        return;
    }
    double f = devui_scale_factor(step);
    auto pos = [](double v) { return v > 0 ? v : 0.0; };
    // Saturating conversions keep every edge at most 2147483647.
    int32_t left = devui_floor_i32(pos(rect.x) * f);
    int32_t top = devui_floor_i32(pos(rect.y) * f);
    int32_t right = devui_ceil_i32(pos(double(rect.x) + rect.w) * f);
    int32_t bottom = devui_ceil_i32(pos(double(rect.y) + rect.h) * f);
    *out = devui_rect{left, top, right - left, bottom - top};
}

// Places the 6 corners: a vertex at vertex 0's x takes the left edge, else the right; likewise y.
static void place_corners(const devui_vertex* in, devui_vertex* out, float left, float top,
                          float right, float bottom) {
    for (int i = 0; i < 6; i++) {
        out[i].x = in[i].x == in[0].x ? left : right;
        out[i].y = in[i].y == in[0].y ? top : bottom;
    }
}

void devui_scale_shape(const devui_vertex* in, uint32_t step, devui_vertex* out) {
    if (out != in) std::memcpy(out, in, 6 * sizeof(devui_vertex));
    const float f = devui_scale_factor(step);
    const devui_vertex v0 = in[0], v2 = in[2];
    switch (v0.kind) {
    case DEVUI_KIND_QUAD: {
        float left = std::floor(v0.x * f), top = std::floor(v0.y * f);
        if (v0.radius >= 0) {
            float right = std::ceil(v2.x * f), bottom = std::ceil(v2.y * f);
            float ml = std::floor((v0.cx - v0.hw) * f), mt = std::floor((v0.cy - v0.hh) * f);
            float mr = std::ceil((v0.cx + v0.hw) * f), mb = std::ceil((v0.cy + v0.hh) * f);
            for (int i = 0; i < 6; i++) {
                out[i].cx = (ml + mr) / 2;
                out[i].cy = (mt + mb) / 2;
                out[i].hw = (mr - ml) / 2;
                out[i].hh = (mb - mt) / 2;
                out[i].radius = in[i].radius * f;
            }
            place_corners(in, out, left, top, right, bottom);
        } else {
            float right = std::floor(v2.x * f), bottom = std::floor(v2.y * f);
            // Moving the texture back by 1/256 of a texel per pixel keeps a stretched image from
            // sampling past its last texel; an empty span has nothing to move.
            float du = 0, dv = 0;
            if (v0.texture != DEVUI_TEX_FONT) {
                if (right - left != 0) du = (v2.u - v0.u) / ((right - left) * 256);
                if (bottom - top != 0) dv = (v2.v - v0.v) / ((bottom - top) * 256);
            }
            for (int i = 0; i < 6; i++) {
                out[i].cx = out[i].cy = out[i].hw = out[i].hh = 0;
                out[i].u = in[i].u - du;
                out[i].v = in[i].v - dv;
            }
            place_corners(in, out, left, top, right, bottom);
        }
        break;
    }
    case DEVUI_KIND_SEGMENT:
        for (int i = 0; i < 6; i++) {
            out[i].x = in[i].x * f;
            out[i].y = in[i].y * f;
            out[i].radius = in[i].radius * f;
            for (int k = 0; k < 4; k++) {
                out[i].seg[k] = in[i].seg[k] * f;
                out[i].prev[k] = in[i].prev[k] * f;
                out[i].next[k] = in[i].next[k] * f;
            }
        }
        break;
    case DEVUI_KIND_PIECE: {
        devui_slice s = devui_skin_slice(step & 0xff, v0.flags);
        float mb = s.margin_before, ma = s.margin_after;
        float left = std::floor(v0.x * f) - mb, top = std::floor(v0.y * f) - mb;
        float right = std::floor(v2.x * f) + ma, bottom = std::floor(v2.y * f) + ma;
        if (!(right > left)) right = left;
        if (!(bottom > top)) bottom = top;
        float width = right - left, height = bottom - top;
        float bl = s.left, br = s.right, bt = s.top, bb = s.bottom;
        // Too small for both borders: they share the drawn size half and half.
        if (width < bl + br) {
            bl = std::floor(width / 2);
            br = width - bl;
        }
        if (height < bt + bb) {
            bt = std::floor(height / 2);
            bb = height - bt;
        }
        for (int i = 0; i < 6; i++) {
            out[i].cx = left;
            out[i].cy = top;
            out[i].hw = width;
            out[i].hh = height;
            out[i].seg[0] = s.x;
            out[i].seg[1] = s.y;
            out[i].seg[2] = s.width;
            out[i].seg[3] = s.height;
            out[i].prev[0] = bl;
            out[i].prev[1] = bt;
            out[i].prev[2] = br;
            out[i].prev[3] = bb;
        }
        place_corners(in, out, left, top, right, bottom);
        break;
    }
    default: break;
    }
}
