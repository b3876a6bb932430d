#include "devui/soft.h"

#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "devui/base.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/scale.h"
#include "devui/skin.h"
#include "devui/style.h"

devui_soft_state g_soft;

namespace {

// The drawable part of the target for one range: [left, right) x [top, bottom).
struct clip_box {
    int32_t left, top, right, bottom;
};

// The pixels a frame draws into.
struct surface {
    uint32_t* pixels;
    size_t stride;
    const devui_soft_texture* textures[3];  // font atlas of the step, icon atlas, frame image
    uint32_t step;
};

// Colour times texel: red, green and blue in 0..255, alpha in 0..1.
struct ink {
    float r, g, b, a;
};

inline uint32_t channel_byte(float v) {  // v in 0..255.5: + 0.5 already added by the caller
    int32_t i = int32_t(v);
    return uint32_t(i > 255 ? 255 : (i < 0 ? 0 : i));
}

inline uint32_t opaque_pixel(const ink& k) {
    return 0xFF000000u | (channel_byte(k.r + 0.5f) << 16) | (channel_byte(k.g + 0.5f) << 8) | channel_byte(k.b + 0.5f);
}

// The blend of ink with coverage into a pixel: a >= 1 writes the ink; 0 < a < 1 mixes every
// channel as old x (1 - a) + new x a (alpha: new 255), + 0.5 and truncated; a <= 0 does nothing.
[[gnu::always_inline]] inline void blend(uint32_t* p, const ink& k, float coverage) {
    const float a = coverage * k.a;
    if (a >= 1) {
        *p = opaque_pixel(k);
        return;
    }
    if (!(a > 0)) return;
    const float keep = 1 - a;
#if defined(__SSE2__)
    // The same products and sums per channel, four at a time (lanes blue, green, red, alpha).
    const __m128i zero = _mm_setzero_si128();
    const __m128i old = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(*p)), zero), zero);
    const __m128 mixed = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(old), _mm_set1_ps(keep)),
                                               _mm_mul_ps(_mm_set_ps(255.0f, k.r, k.g, k.b), _mm_set1_ps(a))),
                                    _mm_set1_ps(0.5f));
    __m128i bytes = _mm_cvttps_epi32(mixed);
    bytes = _mm_packs_epi32(bytes, bytes);
    bytes = _mm_packus_epi16(bytes, bytes);
    *p = uint32_t(_mm_cvtsi128_si32(bytes));
#else
    const uint32_t old = *p;
    const uint32_t r = channel_byte(float((old >> 16) & 0xff) * keep + k.r * a + 0.5f);
    const uint32_t g = channel_byte(float((old >> 8) & 0xff) * keep + k.g * a + 0.5f);
    const uint32_t b = channel_byte(float(old & 0xff) * keep + k.b * a + 0.5f);
    const uint32_t al = channel_byte(float(old >> 24) * keep + 255.0f * a + 0.5f);
    *p = (al << 24) | (r << 16) | (g << 8) | b;
#endif
}

#if defined(__SSE2__)
// Four pixels as bytes B, G, R, A from four lanes of each channel, saturated to 0..255 as the
// blend's packing saturates them.
[[gnu::always_inline]] inline __m128i pack_pixels(__m128i r, __m128i g, __m128i b, __m128i a) {
    const __m128i x = _mm_packus_epi16(_mm_packs_epi32(b, r), _mm_packs_epi32(g, a));  // b0-3 r0-3 g0-3 a0-3
    const __m128i y = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));                        // b g b g .. r a r a ..
    return _mm_unpacklo_epi16(y, _mm_srli_si128(y, 8));
}

[[gnu::always_inline]] inline __m128i select_lanes(__m128 mask, __m128i yes, __m128i no) {
    const __m128i m = _mm_castps_si128(mask);
    return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no));
}

// The blend of four inks into four pixels, each lane with the same products, sums and rounding
// as blend(): colour channels r, g, b (0..255) and a = coverage x ink alpha per lane.
[[gnu::always_inline]] inline void blend4(uint32_t* p, __m128 r, __m128 g, __m128 b, __m128 a) {
    const __m128 some = _mm_cmpgt_ps(a, _mm_setzero_ps());
    if (_mm_movemask_ps(some) == 0) return;
    const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    const __m128 full = _mm_cmpge_ps(a, one);
    const int full_lanes = _mm_movemask_ps(full);
    __m128i opaque = _mm_setzero_si128();
    if (full_lanes) {
        opaque = pack_pixels(_mm_cvttps_epi32(_mm_add_ps(r, half)), _mm_cvttps_epi32(_mm_add_ps(g, half)),
                             _mm_cvttps_epi32(_mm_add_ps(b, half)), _mm_set1_epi32(255));
        if (full_lanes == 0xF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), opaque);
            return;
        }
    }
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i byte = _mm_set1_epi32(0xff);
    const __m128 keep = _mm_sub_ps(one, a);
    auto mix = [&](__m128i o, __m128 n) {
        return _mm_cvttps_epi32(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(o), keep), _mm_mul_ps(n, a)), half));
    };
    __m128i out =
        pack_pixels(mix(_mm_and_si128(_mm_srli_epi32(old, 16), byte), r), mix(_mm_and_si128(_mm_srli_epi32(old, 8), byte), g),
                    mix(_mm_and_si128(old, byte), b), mix(_mm_srli_epi32(old, 24), _mm_set1_ps(255.0f)));
    if (full_lanes) out = select_lanes(full, opaque, out);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), select_lanes(some, out, old));
}
#endif

// n pixels under one ink with coverage 1.
inline void blend_span(uint32_t* p, int32_t n, const ink& k) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 r = _mm_set1_ps(k.r), g = _mm_set1_ps(k.g), b = _mm_set1_ps(k.b), a = _mm_set1_ps(1.0f * k.a);
    for (; i + 4 <= n; i += 4) blend4(p + i, r, g, b, a);
#endif
    for (; i < n; i++) blend(p + i, k, 1);
}

// t / 255 for every byte, as float(255 x t) / 65025 gives it: the alpha of an opaque colour times
// a texel, without a division per pixel.
struct alpha_table {
    float v[256];
};
constexpr alpha_table make_alpha_table() {
    alpha_table t{};
    for (int i = 0; i < 256; i++) t.v[i] = float(255 * i) / 65025.0f;
    return t;
}
constexpr alpha_table kAlpha = make_alpha_table();

// colour x texel / 255 for one channel. A colour channel of 255 gives the texel channel and 0
// gives 0 exactly, so the common tints need no division.
inline float ink_channel(uint32_t c, uint32_t t) {
    if (c == 255) return float(t);
    if (c == 0) return 0.0f;
    return float(c) * float(t) / 255.0f;
}
inline float ink_alpha(uint32_t c, uint32_t t) {
    if (c == 255) return kAlpha.v[t];
    if (c == 0) return 0.0f;
    return float(c) * float(t) / 65025.0f;
}

// Colour 0xAABBGGRR times texel bytes R, G, B, A.
inline ink ink_of(uint32_t colour, uint32_t tr, uint32_t tg, uint32_t tb, uint32_t ta) {
    return ink{ink_channel(colour & 0xff, tr), ink_channel((colour >> 8) & 0xff, tg),
               ink_channel((colour >> 16) & 0xff, tb), ink_alpha(colour >> 24, ta)};
}

// Texel bytes R, G, B, A of a texture; a 1-byte texel is white with that alpha.
inline void texel_of(const devui_soft_texture* t, int32_t x, int32_t y, uint32_t* rgba) {
    const size_t i = size_t(y) * t->width + size_t(x);
    if (t->bytes_per_texel == 1) {
        rgba[0] = rgba[1] = rgba[2] = 255;
        rgba[3] = t->texels[i];
        return;
    }
    const uint8_t* p = t->texels + i * 4;
    rgba[0] = p[0];
    rgba[1] = p[1];
    rgba[2] = p[2];
    rgba[3] = p[3];
}

inline int32_t wrap(int32_t i, uint32_t size) {
    if (i >= 0 && uint32_t(i) < size) return i;  // most indices are inside: no division
    int64_t m = int64_t(i) % int64_t(size);
    return int32_t(m < 0 ? m + size : m);
}

// The first pixel whose centre is at or right of e, clamped to [lo, hi]; NaN gives lo.
inline int32_t span(float e, int32_t lo, int32_t hi) {
    const float c = std::ceil(e - 0.5f);
    if (!(c > float(lo))) return lo;
    if (c >= float(hi)) return hi;
    return int32_t(c);
}

// floor(v) as an integer; NaN gives 0 and values beyond the range saturate.
inline int32_t floor_i32(float v) {
    const float f = std::floor(v);
    if (f >= 2147483647.0f) return INT32_MAX;
    if (f >= -2147483648.0f) return int32_t(f);
    return f < 0 ? INT32_MIN : 0;  // below the range, or NaN
}

// n copies of one pixel.
inline void fill_pixels(uint32_t* p, int32_t n, uint32_t value) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(int32_t(value));
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 4), v);
    }
#endif
    for (; i < n; i++) p[i] = value;
}

inline int32_t clamp_i32(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

inline float box_mask(const devui_vertex& v, int32_t px, int32_t py) {
    const float r = v.radius;
    const float dx = std::fabs(float(px) + 0.5f - v.cx) - v.hw + r;
    const float dy = std::fabs(float(py) + 0.5f - v.cy) - v.hh + r;
    const float ox = dx > 0 ? dx : 0, oy = dy > 0 ? dy : 0;
    const float m = dx > dy ? dx : dy;
    const float d = (m < 0 ? m : 0) + std::sqrt(ox * ox + oy * oy) - r + 0.5f;
    if (d < 0) return 1;
    const float g = d < 1 ? d : 1;
    return 1 - g * g * (3 - 2 * g);
}

#if defined(__SSE2__)
// The box mask of pixels px .. px + 3 of row py, each lane with the same operations as box_mask
// (min and max pick as its comparisons do, also for NaN).
inline __m128 box_mask4(const devui_vertex& v, int32_t px, int32_t py) {
    const float r = v.radius;
    const float dy = std::fabs(float(py) + 0.5f - v.cy) - v.hh + r;
    const float oy = dy > 0 ? dy : 0;
    const __m128 rv = _mm_set1_ps(r), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 centre = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(px), _mm_set_epi32(3, 2, 1, 0))),
                                     _mm_set1_ps(0.5f));
    const __m128 offset = _mm_and_ps(_mm_sub_ps(centre, _mm_set1_ps(v.cx)), _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    const __m128 dx = _mm_add_ps(_mm_sub_ps(offset, _mm_set1_ps(v.hw)), rv);
    const __m128 ox = _mm_max_ps(dx, zero);
    const __m128 m = _mm_max_ps(dx, _mm_set1_ps(dy));
    const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(ox, ox), _mm_set1_ps(oy * oy)));
    const __m128 d = _mm_add_ps(_mm_sub_ps(_mm_add_ps(_mm_min_ps(m, zero), len), rv), _mm_set1_ps(0.5f));
    const __m128 g = _mm_min_ps(d, one);
    const __m128 smooth =
        _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(g, g), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), g))));
    const __m128 inside = _mm_cmplt_ps(d, zero);
    return _mm_or_ps(_mm_and_ps(inside, one), _mm_andnot_ps(inside, smooth));
}
#endif

// The texel a solid shape samples, wrapped into the texture.
inline void solid_texel(const devui_soft_texture* t, float u, float v, uint32_t* rgba) {
    const int32_t x = wrap(floor_i32(u * float(t->width)), t->width);
    const int32_t y = wrap(floor_i32(v * float(t->height)), t->height);
    texel_of(t, x, y, rgba);
}

void draw_quad(const surface& s, const clip_box& clip, const devui_vertex* q) {
    const devui_vertex& v0 = q[0];
    const devui_vertex& v2 = q[2];
    const devui_soft_texture* tex = s.textures[v0.texture >= 2 ? 2 : v0.texture];
    if (!tex || !tex->texels || tex->width == 0 || tex->height == 0) return;
    const int32_t c0 = span(v0.x, clip.left, clip.right), c1 = span(v2.x, clip.left, clip.right);
    const int32_t r0 = span(v0.y, clip.top, clip.bottom), r1 = span(v2.y, clip.top, clip.bottom);
    if (c0 >= c1 || r0 >= r1) return;
    const bool masked = v0.radius >= 0;

    if (v0.u != v2.u || v0.v != v2.v) {
        // Textured. The spans are non-empty, so both extents are positive.
        const float wx = v2.x - v0.x, wy = v2.y - v0.y;
        const float du = v2.u - v0.u, dv = v2.v - v0.v;
        const float tw = float(tex->width), th = float(tex->height);
        auto column = [&](int32_t px) {
            return floor_i32(((float(px) + 0.5f - v0.x) * du + wx * v0.u) * tw / wx);
        };
        const int32_t first = column(c0), last = column(c1 - 1);
        const bool one_to_one = first >= 0 && last < int32_t(tex->width) && int64_t(last) - first == int64_t(c1 - 1) - c0;
        // A coverage texel is white: the ink's colour is the colour's own.
        const uint32_t col = v0.colour, ca = col >> 24;
        const ink white{ink_channel(col & 0xff, 255), ink_channel((col >> 8) & 0xff, 255),
                        ink_channel((col >> 16) & 0xff, 255), 0};
        for (int32_t py = r0; py < r1; py++) {
            const int32_t ty = wrap(floor_i32(((float(py) + 0.5f - v0.y) * dv + wy * v0.v) * th / wy), tex->height);
            uint32_t* row = s.pixels + size_t(py) * s.stride;
            if (tex->bytes_per_texel == 1) {
                const uint8_t* texels = tex->texels + size_t(ty) * tex->width;
                int32_t px = c0;
#if defined(__SSE2__)
                if (one_to_one && !masked) {
                    // Four coverage texels at a time, their inks as ink_alpha gives them
                    // (alpha x texel / 65025 equals its shortcuts exactly); clear ones skipped.
                    const uint8_t* line = texels + first;  // the texel of pixel c0
                    for (; px + 4 <= c1; px += 4) {
                        uint32_t four;
                        std::memcpy(&four, line + (px - c0), 4);
                        if (four == 0) continue;
                        const __m128i t = _mm_unpacklo_epi16(
                            _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(four)), _mm_setzero_si128()), _mm_setzero_si128());
                        blend4(row + px, _mm_set1_ps(white.r), _mm_set1_ps(white.g), _mm_set1_ps(white.b),
                               _mm_div_ps(_mm_mul_ps(_mm_set1_ps(float(ca)), _mm_cvtepi32_ps(t)), _mm_set1_ps(65025.0f)));
                    }
                }
#endif
                for (; px < c1; px++) {
                    const uint32_t a = texels[one_to_one ? first + (px - c0) : wrap(column(px), tex->width)];
                    if (a == 0) continue;
                    ink k = white;
                    k.a = ink_alpha(ca, a);
                    blend(row + px, k, masked ? box_mask(v0, px, py) : 1.0f);
                }
                continue;
            }
            for (int32_t px = c0; px < c1; px++) {
                const int32_t tx = one_to_one ? first + (px - c0) : wrap(column(px), tex->width);
                uint32_t t[4];
                texel_of(tex, tx, ty, t);
                if (t[3] == 0) continue;
                const float coverage = masked ? box_mask(v0, px, py) : 1.0f;
                blend(row + px, ink_of(col, t[0], t[1], t[2], t[3]), coverage);
            }
        }
        return;
    }

    uint32_t t[4];
    solid_texel(tex, v0.u, v0.v, t);
    const ink k = ink_of(v0.colour, t[0], t[1], t[2], t[3]);
    if (!(k.a > 0)) return;
    const uint32_t opaque = opaque_pixel(k);
#if defined(__SSE2__)
    const __m128 kr = _mm_set1_ps(k.r), kg = _mm_set1_ps(k.g), kb = _mm_set1_ps(k.b), ka = _mm_set1_ps(k.a);
#endif
    auto fill = [&](uint32_t* row, int32_t from, int32_t to) {
        if (k.a >= 1) {
            if (to > from) fill_pixels(row + from, to - from, opaque);
        } else {
            for (int32_t px = from; px < to; px++) blend(row + px, k, 1);
        }
    };
    auto masked_run = [&](uint32_t* row, int32_t py, int32_t from, int32_t to) {
        int32_t px = from;
#if defined(__SSE2__)
        for (; px + 4 <= to; px += 4) blend4(row + px, kr, kg, kb, _mm_mul_ps(box_mask4(v0, px, py), ka));
#endif
        for (; px < to; px++) blend(row + px, k, box_mask(v0, px, py));
    };
    if (!masked) {
        for (int32_t py = r0; py < r1; py++) fill(s.pixels + size_t(py) * s.stride, c0, c1);
        return;
    }
    const bool exact = v0.x == v0.cx - v0.hw && v0.y == v0.cy - v0.hh && v2.x == v0.cx + v0.hw && v2.y == v0.cy + v0.hh;
    if (!exact) {
        for (int32_t py = r0; py < r1; py++) masked_run(s.pixels + size_t(py) * s.stride, py, c0, c1);
        return;
    }
    // The mask is the quad itself: only the corner bands need the mask.
    const float r = std::ceil(v0.radius);
    const int32_t ic0 = clamp_i32(span(v0.x + r, c0, c1), c0, c1);
    const int32_t ic1 = clamp_i32(span(v2.x - r, c0, c1), ic0, c1);
    const int32_t ir0 = clamp_i32(span(v0.y + r, r0, r1), r0, r1);
    const int32_t ir1 = clamp_i32(span(v2.y - r, r0, r1), ir0, r1);
    for (int32_t py = r0; py < r1; py++) {
        uint32_t* row = s.pixels + size_t(py) * s.stride;
        if (py >= ir0 && py < ir1) {
            fill(row, c0, c1);
            continue;
        }
        masked_run(row, py, c0, ic0);
        fill(row, ic0, ic1);
        masked_run(row, py, ic1, c1);
    }
}

// Distance from a point to a segment; a segment of no length measures to its start.
inline float segment_distance(float px, float py, const float* seg) {
    const float sx = seg[2] - seg[0], sy = seg[3] - seg[1];
    const float len2 = sx * sx + sy * sy;
    float t = 0;
    if (len2 > 0) {
        t = ((px - seg[0]) * sx + (py - seg[1]) * sy) / len2;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
    }
    const float ex = px - seg[0] - t * sx, ey = py - seg[1] - t * sy;
    return std::sqrt(ex * ex + ey * ey);
}

#if defined(__SSE2__)
// segment_distance for the pixel centres px (four lanes) of the row centre py, lane by lane with
// the same operations; the clamp of the projection is written as its comparisons.
inline __m128 segment_distance4(__m128 px, float py, const float* seg) {
    const float sx = seg[2] - seg[0], sy = seg[3] - seg[1];
    const float len2 = sx * sx + sy * sy;
    const __m128 ox = _mm_sub_ps(px, _mm_set1_ps(seg[0]));
    const float oy = py - seg[1];
    __m128 t = _mm_setzero_ps();
    if (len2 > 0) {
        t = _mm_div_ps(_mm_add_ps(_mm_mul_ps(ox, _mm_set1_ps(sx)), _mm_set1_ps(oy * sy)), _mm_set1_ps(len2));
        const __m128 below = _mm_cmplt_ps(t, _mm_setzero_ps()), above = _mm_cmpgt_ps(t, _mm_set1_ps(1.0f));
        t = _mm_or_ps(_mm_and_ps(above, _mm_set1_ps(1.0f)), _mm_andnot_ps(above, t));
        t = _mm_andnot_ps(below, t);
    }
    const __m128 ex = _mm_sub_ps(ox, _mm_mul_ps(t, _mm_set1_ps(sx)));
    const __m128 ey = _mm_sub_ps(_mm_set1_ps(oy), _mm_mul_ps(t, _mm_set1_ps(sy)));
    return _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey)));
}
#endif

void draw_segment(const surface& s, const clip_box& clip, const devui_vertex* q) {
    const devui_vertex& v0 = q[0];
    const devui_soft_texture* tex = s.textures[v0.texture >= 2 ? 2 : v0.texture];
    if (!tex || !tex->texels || tex->width == 0 || tex->height == 0) return;
    uint32_t t[4];
    solid_texel(tex, v0.u, v0.v, t);
    const ink k = ink_of(v0.colour, t[0], t[1], t[2], t[3]);
    if (!(k.a > 0)) return;
    const float H = v0.radius;
    const float a = H + 0.5f;
    const float x0 = v0.seg[0], y0 = v0.seg[1], x1 = v0.seg[2], y1 = v0.seg[3];
    const int32_t c0 = span((x0 < x1 ? x0 : x1) - a, clip.left, clip.right);
    const int32_t c1 = span((x0 > x1 ? x0 : x1) + a, clip.left, clip.right);
    const int32_t r0 = span((y0 < y1 ? y0 : y1) - a, clip.top, clip.bottom);
    const int32_t r1 = span((y0 > y1 ? y0 : y1) + a, clip.top, clip.bottom);
    if (c0 >= c1 || r0 >= r1) return;
    const bool slanted = y1 != y0;
    const float slope = slanted ? (x1 - x0) / (y1 - y0) : 0;
    const float reach = slanted ? std::sqrt(slope * slope + 1) * a + 1 : 0;
    const bool has_prev = (v0.flags & DEVUI_SEG_PREV) != 0, has_next = (v0.flags & DEVUI_SEG_NEXT) != 0;
#if defined(__SSE2__)
    const __m128 kr = _mm_set1_ps(k.r), kg = _mm_set1_ps(k.g), kb = _mm_set1_ps(k.b), ka = _mm_set1_ps(k.a);
#endif
    for (int32_t py = r0; py < r1; py++) {
        int32_t from = c0, to = c1;
        if (slanted) {
            const float xc = x0 + (float(py) + 0.5f - y0) * slope;
            const int32_t lo = span(xc - reach, clip.left, clip.right), hi = span(xc + reach, clip.left, clip.right);
            if (lo > from) from = lo;
            if (hi < to) to = hi;
        }
        uint32_t* row = s.pixels + size_t(py) * s.stride;
        const float cy = float(py) + 0.5f;
        int32_t px = from;
#if defined(__SSE2__)
        for (; px + 4 <= to; px += 4) {
            const __m128 cx = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(px), _mm_set_epi32(3, 2, 1, 0))),
                                         _mm_set1_ps(0.5f));
            const __m128 dist = segment_distance4(cx, cy, v0.seg);
            __m128 drop = _mm_setzero_ps();
            if (has_prev) drop = _mm_cmpge_ps(dist, segment_distance4(cx, cy, v0.prev));
            if (has_next) drop = _mm_or_ps(drop, _mm_cmpgt_ps(dist, segment_distance4(cx, cy, v0.next)));
            const __m128 coverage = _mm_sub_ps(_mm_min_ps(_mm_add_ps(dist, _mm_set1_ps(0.5f)), _mm_set1_ps(H)),
                                               _mm_max_ps(_mm_sub_ps(dist, _mm_set1_ps(0.5f)), _mm_set1_ps(-H)));
            // Lanes without positive coverage (NaN included) or lost to a neighbour draw nothing.
            const __m128 drawn = _mm_andnot_ps(drop, _mm_cmpgt_ps(coverage, _mm_setzero_ps()));
            const __m128 a = _mm_and_ps(drawn, _mm_mul_ps(_mm_min_ps(coverage, _mm_set1_ps(1.0f)), ka));
            blend4(row + px, kr, kg, kb, a);
        }
#endif
        for (; px < to; px++) {
            const float cx = float(px) + 0.5f;
            const float dist = segment_distance(cx, cy, v0.seg);
            // A pixel at a join belongs to the closer segment, ties to the earlier one.
            if (has_prev && dist >= segment_distance(cx, cy, v0.prev)) continue;
            if (has_next && dist > segment_distance(cx, cy, v0.next)) continue;
            float coverage = (dist + 0.5f < H ? dist + 0.5f : H) - (dist - 0.5f > -H ? dist - 0.5f : -H);
            if (!(coverage > 0)) continue;
            if (coverage > 1) coverage = 1;
            blend(row + px, k, coverage);
        }
    }
}

// The source row inside a nine-slice cell for destination row d (0 <= d < drawn): the top border
// keeps its rows, the middle tiles, the bottom border keeps its own rows.
inline int64_t slice_source(int64_t d, int32_t border_lo, int32_t border_hi, int32_t cell, int64_t drawn) {
    if (d < border_lo) return d;
    if (d < drawn - border_hi) {
        int32_t middle = cell - border_lo - border_hi;
        if (middle < 1) middle = 1;  // a middle of no size tiles as one texel
        return border_lo + (d - border_lo) % middle;
    }
    return d + cell - drawn;
}

// A physical coordinate of a piece in 64 bits. Scaled int32 rects reach a few times 2^31; the
// bound keeps sums and differences of absurd floats from overflowing as well.
inline int64_t piece_coord(float v) {
    constexpr int64_t bound = int64_t(1) << 40;
    const int64_t i = devui_i64(v);
    return i < -bound ? -bound : (i > bound ? bound : i);
}

// What one piece texel does to a pixel under a tint: nothing (no alpha), a write of an opaque
// pixel, or a blend of its ink with coverage 1.
struct texel_ink {
    ink k;
    uint32_t pixel;  // the opaque result, when op is 1
    uint8_t op;      // 0 nothing, 1 write pixel, 2 blend k
};

[[gnu::always_inline]] inline texel_ink prepare_texel(uint32_t texel, uint32_t tint) {
    texel_ink t{};
    const uint32_t ta = texel >> 24;
    if (ta == 0) return t;
    if (tint == 0xFFFFFFFFu) {
        if (ta == 255) {  // an opaque texel under an untinted piece is what the blend writes
            t.pixel = texel;
            t.op = 1;
            return t;
        }
        t.k = ink{float((texel >> 16) & 0xff), float((texel >> 8) & 0xff), float(texel & 0xff), kAlpha.v[ta]};
        t.op = 2;
        return t;
    }
    t.k = ink_of(tint, (texel >> 16) & 0xff, (texel >> 8) & 0xff, texel & 0xff, ta);
    if (t.k.a >= 1) {
        t.pixel = opaque_pixel(t.k);
        t.op = 1;
    } else if (t.k.a > 0) {
        t.op = 2;
    }
    return t;
}

[[gnu::always_inline]] inline void apply_texel(uint32_t* dst, const texel_ink& t) {
    if (t.op == 1) *dst = t.pixel;
    else if (t.op == 2) blend(dst, t.k, 1);
}

// n texels of a piece onto n pixels: four at a time with the inks computed lane by lane as
// prepare_texel computes them (colour x texel / 255 and alpha x texel alpha / 65025 equal its
// shortcuts for 0 and 255 exactly), so the result is the same as texel by texel.
inline void piece_run(uint32_t* dst, const uint32_t* src, int32_t n, uint32_t tint) {
    int32_t i = 0;
#if defined(__SSE2__)
    const bool untinted = tint == 0xFFFFFFFFu;
    const __m128i byte = _mm_set1_epi32(0xff), zero = _mm_setzero_si128();
    const __m128 cr = _mm_set1_ps(float(tint & 0xff)), cg = _mm_set1_ps(float((tint >> 8) & 0xff));
    const __m128 cb = _mm_set1_ps(float((tint >> 16) & 0xff)), ca = _mm_set1_ps(float(tint >> 24));
    const __m128 d255 = _mm_set1_ps(255.0f), d65025 = _mm_set1_ps(65025.0f);
    // A tint channel of 0 or 255 gives 0 or the texel channel exactly, without the division.
    auto tinted = [&](__m128 c, __m128 t, uint32_t channel) {
        if (channel == 0) return _mm_setzero_ps();
        if (channel == 255) return t;
        return _mm_div_ps(_mm_mul_ps(c, t), d255);
    };
    for (; i + 4 <= n; i += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i ta = _mm_srli_epi32(t, 24);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(ta, zero)) == 0xFFFF) continue;
        if (untinted && _mm_movemask_epi8(_mm_cmpeq_epi32(ta, byte)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), t);
            continue;
        }
        const __m128 tr = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(t, 16), byte));
        const __m128 tg = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(t, 8), byte));
        const __m128 tb = _mm_cvtepi32_ps(_mm_and_si128(t, byte));
        const __m128 tf = _mm_cvtepi32_ps(ta);
        if (untinted) {
            blend4(dst + i, tr, tg, tb, _mm_div_ps(_mm_mul_ps(d255, tf), d65025));
        } else {
            blend4(dst + i, tinted(cr, tr, tint & 0xff), tinted(cg, tg, (tint >> 8) & 0xff),
                   tinted(cb, tb, (tint >> 16) & 0xff), _mm_div_ps(_mm_mul_ps(ca, tf), d65025));
        }
    }
#endif
    for (; i < n; i++) apply_texel(dst + i, prepare_texel(src[i], tint));
}

// n pixels of a row that repeats the w texels of line under a tint, starting at line[phase].
inline void tile_runs(uint32_t* dst, const uint32_t* line, int32_t w, int32_t phase, int32_t n, uint32_t tint) {
    int32_t i = 0, sc = phase;
    while (i < n) {
        int32_t run = w - sc;
        if (run > n - i) run = n - i;
        piece_run(dst + i, line + sc, run, tint);
        i += run;
        sc = 0;
    }
}

// The part of each slice's atlas cell that holds texels with alpha, found when the atlas is built:
// texels outside it draw nothing, so a cell drawn one to one (a glyph cell is all border) needs
// only these columns and rows. Keyed by the cell, so a quad whose cell differs gets no box.
struct ink_box {
    uint16_t x, y, w, h;  // the cell
    uint16_t x0, y0, x1, y1;  // [x0, x1) x [y0, y1) in the cell; empty when the cell is clear
};
ink_box g_ink_boxes[DEVUI_SKIN_SLICES];

void find_ink_boxes(uint32_t step) {
    for (uint32_t n = 0; n < DEVUI_SKIN_SLICES; n++) {
        const devui_slice sl = devui_skin_slice(step, n);
        ink_box& b = g_ink_boxes[n];
        b = ink_box{sl.x, sl.y, sl.width, sl.height, 0, 0, 0, 0};
        if (int32_t(sl.x) + sl.width > g_soft.skin_width || int32_t(sl.y) + sl.height > g_soft.skin_height) {
            b.w = b.h = 0;  // matches no quad's cell
            continue;
        }
        uint16_t x0 = sl.width, y0 = sl.height, x1 = 0, y1 = 0;
        for (uint16_t j = 0; j < sl.height; j++) {
            const uint32_t* row = g_soft.skin + size_t(sl.y + j) * size_t(g_soft.skin_width) + sl.x;
            for (uint16_t i = 0; i < sl.width; i++) {
                if ((row[i] >> 24) == 0) continue;
                if (i < x0) x0 = i;
                if (i >= x1) x1 = uint16_t(i + 1);
                if (j < y0) y0 = j;
                y1 = uint16_t(j + 1);
            }
        }
        if (x1 > x0) {
            b.x0 = x0;
            b.y0 = y0;
            b.x1 = x1;
            b.y1 = y1;
        }
    }
}

// Widest tiled middle whose row of inks is prepared once per source row.
constexpr int32_t PIECE_MIDDLE_CACHE = 256;

// n pixels of a row that repeats the w pixels of line, starting at line[phase].
inline void tile_pixels(uint32_t* dst, const uint32_t* line, int32_t w, int32_t phase, int32_t n) {
    if (w == 1) {
        fill_pixels(dst, n, line[0]);
        return;
    }
    int32_t i = 0, sc = phase;
    while (i < n) {
        int32_t run = w - sc;
        if (run > n - i) run = n - i;
        std::memcpy(dst + i, line + sc, size_t(run) * sizeof(uint32_t));
        i += run;
        sc = 0;
    }
}

void draw_piece(const surface& s, const clip_box& clip, const devui_vertex* q) {
    if (!g_soft.skin) return;
    const devui_vertex& v0 = q[0];
    const devui_vertex& v2 = q[2];
    // The drawn rect is [dx, right) x [dy, bottom). Its size comes from the same edges, not from
    // the rounded float size: far from the origin the two differ, and the borders are placed from
    // the edges, so a size that did not match them would reach past the cell.
    const int64_t dx = piece_coord(v0.cx), dy = piece_coord(v0.cy);
    const int64_t right = piece_coord(v2.x), bottom = piece_coord(v2.y);
    const int64_t dw = right - dx, dh = bottom - dy;
    const int32_t cx = devui_i32(v0.seg[0]), cy = devui_i32(v0.seg[1]);
    const int32_t cw = devui_i32(v0.seg[2]), ch = devui_i32(v0.seg[3]);
    const int32_t L = devui_i32(v0.prev[0]), T = devui_i32(v0.prev[1]);
    const int32_t R = devui_i32(v0.prev[2]), B = devui_i32(v0.prev[3]);
    if (cw <= 0 || ch <= 0 || dw <= 0 || dh <= 0) return;
    // Borders that do not fit their cell or drawn size, or a cell outside the atlas, would read
    // past the cell.
    if (L < 0 || R < 0 || T < 0 || B < 0 || L > cw || R > cw || T > ch || B > ch || int64_t(L) + R > dw ||
        int64_t(T) + B > dh)
        return;
    if (cx < 0 || cy < 0 || int64_t(cx) + cw > g_soft.skin_width || int64_t(cy) + ch > g_soft.skin_height) return;
    // Clipped first: every column and row from here on lies on the target, inside the rect.
    int64_t x_first = clip.left > dx ? clip.left : dx, x_last = clip.right < right ? clip.right : right;
    int64_t y_first = clip.top > dy ? clip.top : dy, y_last = clip.bottom < bottom ? clip.bottom : bottom;
    const uint32_t tint = v0.colour;
    const devui_slice slice = devui_skin_slice(s.step, v0.flags);
    const bool copy_middle = tint == 0xFFFFFFFFu && slice.opaque;
    // A cell that is all border across (or down) is drawn one to one that way: only the columns
    // (rows) of its inked part can change a pixel. Not the rows of a cell whose middle columns
    // are copied as they are: those copy clear texels too.
    const bool across = L == cw && R == 0, down = T == ch && B == 0 && (across || !copy_middle);
    if (v0.flags < DEVUI_SKIN_SLICES && (across || down)) {
        const ink_box& b = g_ink_boxes[v0.flags];
        if (b.x == cx && b.y == cy && b.w == cw && b.h == ch) {
            if (b.x1 <= b.x0) return;  // a clear cell
            if (across) {
                if (x_first < dx + b.x0) x_first = dx + b.x0;
                if (x_last > dx + b.x1) x_last = dx + b.x1;
            }
            if (down) {
                if (y_first < dy + b.y0) y_first = dy + b.y0;
                if (y_last > dy + b.y1) y_last = dy + b.y1;
            }
        }
    }
    if (x_first >= x_last || y_first >= y_last) return;
    const int32_t x_from = int32_t(x_first), x_to = int32_t(x_last);
    const int32_t y_from = int32_t(y_first), y_to = int32_t(y_last);
    // Destination columns: the left border up to dx + L, the tiled middle up to right - R, then
    // the right border; each clamped to the drawn columns.
    auto clamp_x = [&](int64_t v) { return int32_t(v < x_from ? x_from : (v > x_to ? x_to : v)); };
    const int32_t left_end = clamp_x(dx + L);
    const int32_t middle_end = clamp_x(right - R);
    const int32_t right_start = middle_end > left_end ? middle_end : left_end;
    int32_t middle_w = cw - L - R;
    if (middle_w < 1) middle_w = 1;
    const bool has_middle = L < cw;  // a middle tiled as one texel needs that texel
    const size_t atlas_w = size_t(g_soft.skin_width);
    // What one source row of the middle does, kept while the rows repeat it (a middle one row high
    // serves every middle row): when every texel is an opaque write, the pixels it writes, drawn
    // like an opaque middle; a middle one texel wide is one ink across the row.
    texel_ink middle_first{};
    uint32_t middle_pixels[PIECE_MIDDLE_CACHE];
    const bool cached = !copy_middle && middle_w <= PIECE_MIDDLE_CACHE;
    int64_t cached_row = -1;
    uint8_t middle_ops = 0;  // bit op for every op the cached row holds

    for (int32_t y = y_from; y < y_to; y++) {
        const int64_t sr = slice_source(y - dy, T, B, ch, dh);
        if (sr < 0 || sr >= ch) continue;
        const uint32_t* src = g_soft.skin + size_t(cy + sr) * atlas_w + size_t(cx);
        uint32_t* row = s.pixels + size_t(y) * s.stride;
        // Left border columns x - dx lie in [0, L).
        if (x_from < left_end) piece_run(row + x_from, src + (x_from - dx), left_end - x_from, tint);
        if (has_middle && left_end < middle_end) {
            const int32_t phase = int32_t((left_end - dx - L) % middle_w);
            const int32_t n = middle_end - left_end;
            if (copy_middle) {
                tile_pixels(row + left_end, src + L, middle_w, phase, n);
            } else if (cached) {
                if (sr != cached_row) {
                    middle_ops = 0;
                    for (int32_t i = 0; i < middle_w; i++) {
                        const texel_ink t = prepare_texel(src[L + i], tint);
                        if (i == 0) middle_first = t;
                        middle_pixels[i] = t.pixel;
                        middle_ops |= uint8_t(1u << t.op);
                    }
                    cached_row = sr;
                }
                if (middle_ops == 2) {
                    tile_pixels(row + left_end, middle_pixels, middle_w, phase, n);
                } else if (middle_ops != 1) {
                    if (middle_w == 1) {
                        if (middle_first.op == 2) blend_span(row + left_end, n, middle_first.k);
                    } else {
                        tile_runs(row + left_end, src + L, middle_w, phase, n, tint);
                    }
                }
            } else {
                tile_runs(row + left_end, src + L, middle_w, phase, n, tint);
            }
        }
        // Right border columns cw - (right - x) lie in [cw - R, cw).
        if (right_start < x_to)
            piece_run(row + right_start, src + (cw - (right - right_start)), x_to - right_start, tint);
    }
}

void draw_ranges(const surface& s, const devui_target* target, const devui_vertex* vertices, uint32_t vertex_count,
                 const devui_range* ranges, uint32_t range_count) {
    for (uint32_t i = 0; i < range_count; i++) {
        const devui_range& range = ranges[i];
        devui_rect c = range.clip;
        if (s.step > 0) devui_scale_scissor(&c, range.clip, s.step);
        const int64_t xe = int64_t(c.x) + c.w, ye = int64_t(c.y) + c.h;
        clip_box box;
        box.left = c.x < 1 ? 0 : (c.x < target->width ? c.x : target->width);
        box.top = c.y < 1 ? 0 : (c.y < target->height ? c.y : target->height);
        box.right = xe < 1 ? 0 : int32_t(xe < target->width ? xe : target->width);
        box.bottom = int32_t(ye < target->height ? ye : target->height);
        if (ye <= 0 || box.left >= box.right || box.top >= box.bottom || range.count < 6) continue;
        if (range.first >= vertex_count) continue;
        uint32_t count = range.count;
        if (count > vertex_count - range.first) count = vertex_count - range.first;
        const uint32_t primitives = count / DEVUI_PRIMITIVE_VERTICES;
        for (uint32_t p = 0; p < primitives; p++) {
            const devui_vertex* q = vertices + range.first + size_t(p) * DEVUI_PRIMITIVE_VERTICES;
            devui_vertex scaled[DEVUI_PRIMITIVE_VERTICES];
            if (s.step > 0 || q[0].kind == DEVUI_KIND_PIECE) {
                devui_scale_shape(q, s.step, scaled);
                q = scaled;
            }
            switch (q[0].kind) {
            case DEVUI_KIND_QUAD: draw_quad(s, box, q); break;
            case DEVUI_KIND_SEGMENT: draw_segment(s, box, q); break;
            case DEVUI_KIND_PIECE: draw_piece(s, box, q); break;
            default: break;
            }
        }
    }
}

const devui_soft_texture* by_handle(uint64_t handle) {
    if (handle < 4 || handle > g_soft.texture_count) return &g_soft.textures[0];
    return &g_soft.textures[handle - 1];
}

void free_owned() {
    const devui_allocator* a = g_soft.allocator;
    if (!a) return;
    for (uint32_t i = 0; i < g_soft.texture_count; i++)
        if (g_soft.textures[i].bytes_per_texel == 4) devui_free(a, const_cast<uint8_t*>(g_soft.textures[i].texels));
    devui_free(a, g_soft.skin);
}

void ensure_skin(uint32_t step) {
    if (g_soft.skin && g_soft.skin_step == step) return;
    devui_free(g_soft.allocator, g_soft.skin);
    g_soft.skin = nullptr;
    const devui_size size = devui_skin_size(step);
    if (size.w <= 0 || size.h <= 0) return;
    const size_t texels = size_t(size.w) * size_t(size.h);
    auto* block = static_cast<uint8_t*>(devui_alloc(g_soft.allocator, texels * 4, 16));
    devui_skin_build(step, block);
    auto* pixels = reinterpret_cast<uint32_t*>(block);
    for (size_t i = 0; i < texels; i++) {
        uint8_t rgba[4];
        std::memcpy(rgba, block + i * 4, 4);
        pixels[i] = devui_rgba_bytes_to_argb(rgba);
    }
    g_soft.skin = pixels;
    g_soft.skin_step = uint8_t(step);
    g_soft.skin_width = size.w;
    g_soft.skin_height = size.h;
    g_soft.skin_builds++;
    find_ink_boxes(step);
}

}  // namespace

uint8_t devui_soft_init() {
    if (g_soft.texture_count || g_soft.skin) devui_soft_shutdown();  // a second start leaks nothing
    std::memset(&g_soft, 0, sizeof g_soft);
    if (!g_devui_draw.initialised || !g_devui_draw.allocator) return 0;  // before the toolkit's start
    g_soft.allocator = g_devui_draw.allocator;
    for (uint8_t step = 0; step < DEVUI_SOFT_FONT_TEXTURES; step++) {
        devui_soft_texture& t = g_soft.textures[step];
        const devui_size size = devui_font_atlas_size(step);
        t.width = uint32_t(size.w);
        t.height = uint32_t(size.h);
        const uint8_t* alpha = devui_font_alpha(step);
        if (alpha) {
            t.texels = alpha;
            t.bytes_per_texel = 1;
        } else {
            auto* block = static_cast<uint8_t*>(devui_alloc(g_soft.allocator, uint64_t(t.width) * t.height * 4, 16));
            devui_font_build_atlas(step, block);
            t.texels = block;
            t.bytes_per_texel = 4;
        }
    }
    g_soft.texture_count = DEVUI_SOFT_FONT_TEXTURES;
    return 1;
}

void devui_soft_shutdown() {
    free_owned();
    std::memset(&g_soft, 0, sizeof g_soft);
}

uint32_t devui_soft_texture_create(const devui_texture_desc* d) {
    if (!d || !d->pixels || d->width == 0 || d->height == 0 || d->bytes_per_texel != 4 ||
        uint64_t(d->stride) != uint64_t(d->width) * 4 || d->size < uint64_t(d->height) * d->stride) {
        log_internal(0, 0, 0, "devui: texture refused", nullptr, 0);
        return 0;
    }
    if (g_soft.texture_count >= DEVUI_SOFT_TEXTURES) {
        const devui_log_arg arg = devui_arg_u64(DEVUI_SOFT_TEXTURES);
        log_internal(0, 0, 0, "devui: texture budget exhausted at {} textures", &arg, 1);
        return 0;
    }
    const uint64_t bytes = uint64_t(d->height) * d->stride;
    auto* block = static_cast<uint8_t*>(devui_alloc(g_soft.allocator, bytes, 16));
    std::memcpy(block, d->pixels, size_t(bytes));
    devui_soft_texture& t = g_soft.textures[g_soft.texture_count];
    t.texels = block;
    t.width = d->width;
    t.height = d->height;
    t.bytes_per_texel = 4;
    return ++g_soft.texture_count;
}

void devui_soft_draw(const devui_target* target) {
    if (g_soft.texture_count == 0 || g_devui_draw.frame_open) return;
    if (!target || !target->pixels || target->width <= 0 || target->height <= 0 ||
        target->stride < uint32_t(target->width))
        return;
    const uint32_t step = target->step > 2 ? 2 : target->step;
    if (devui_skinned()) ensure_skin(step);
    surface s;
    s.pixels = target->pixels;
    s.stride = target->stride;
    s.step = step;
    s.textures[0] = &g_soft.textures[step];
    s.textures[1] = by_handle(g_devui_draw.icon_atlas);
    s.textures[2] = by_handle(g_devui_draw.image);
    uint32_t vcount = 0, rcount = 0;
    const devui_vertex* vertices = devui_draw_vertices(&vcount);
    const devui_range* ranges = devui_draw_ranges(&rcount);
    draw_ranges(s, target, vertices, vcount, ranges, rcount);
    vertices = devui_overlay_vertices(&vcount);
    ranges = devui_overlay_ranges(&rcount);
    draw_ranges(s, target, vertices, vcount, ranges, rcount);
}
