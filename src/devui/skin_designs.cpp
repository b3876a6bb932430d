// The look of each skin piece as a sequence of paint operations on its canvas.
#include <cmath>

#include "devui/skin.h"

namespace {

struct box {
    float x0, y0, x1, y1;
};

box grow(box b, float n) {
    return box{b.x0 - n, b.y0 - n, b.x1 + n, b.y1 + n};
}
box shrink(box b, float n) {
    return grow(b, -n);
}

paint_op op_of(uint8_t kind, box b, float radius) {
    paint_op op{};
    op.kind = kind;
    op.x0 = b.x0;
    op.y0 = b.y0;
    op.x1 = b.x1;
    op.y1 = b.y1;
    op.radius = radius;
    op.opacity = 1;
    return op;
}

// One flat-coloured op (black and opaque unless told).
void shape(skin_canvas* c, uint8_t kind, box b, float radius, uint32_t colour = 0, float opacity = 1,
           float width = 0, float offset_x = 0, float offset_y = 0) {
    paint_op op = op_of(kind, b, radius);
    op.colour = colour;
    op.opacity = opacity;
    op.width = width;
    op.offset_x = offset_x;
    op.offset_y = offset_y;
    paint(c, &op);
}

// One opaque fill with a vertical ramp (or the colour when ramp is null), noise and darkening.
void fill(skin_canvas* c, box b, float radius, uint32_t colour, const skin_ramp* ramp, const float* field = nullptr,
          float amount = 0, float darken = 0) {
    paint_op op = op_of(SKIN_FILL, b, radius);
    op.colour = colour;
    op.ramp = ramp;
    op.noise = field;
    op.noise_amount = amount;
    op.darken = darken;
    paint(c, &op);
}

float rnd(float v) {
    return std::round(v);  // halves away from zero
}

void paint_ground(skin_canvas* c, box B) {
    const float k = c->k, h = c->hs;
    const float t = 8 * k;
    const box P = shrink(B, 6 * k);
    fill(c, B, 0, 0x0c0b0a, nullptr);
    shape(c, SKIN_SOFT, P, t, 0, 0.8f, 22 * h, 0, 4 * h);
    shape(c, SKIN_FILL, grow(P, 1), t + 1);
    fill(c, P, t, 0xf2efe8, nullptr, c->noise_b, 0.22f, 0.26f);  // the light frame band
    shape(c, SKIN_RING, P, t, 0xfaf8f2, 0.45f, 1);
    shape(c, SKIN_RING, shrink(P, 1), t - 1, 0xffe6a0, 0.2f, 1);
    shape(c, SKIN_RING, shrink(P, 4 * k - 2), 4 * k + 2, 0, 0.35f, 1);
    shape(c, SKIN_RING, shrink(P, 4 * k - 1), 4 * k + 1, 0, 0.7f, 1);
    shape(c, SKIN_FILL, shrink(P, 4 * k), 4 * k);
    fill(c, shrink(P, 4 * k + 1), 4 * k - 1, 0x141312, nullptr, c->noise_a, 0.045f);  // the dark inner ground
    shape(c, SKIN_INNER_SHADOW, shrink(P, 4 * k + 1), 4 * k - 1, 0, 0.35f, 14 * h);
}

void paint_card(skin_canvas* c, box B) {
    const float k = c->k, h = c->hs;
    const float R = 2.6f * k;
    fill(c, B, R, 0x0d0c0b, nullptr, c->noise_a, 0.05f);
    shape(c, SKIN_INNER_SHADOW, B, R, 0, 0.6f, 13 * h);
    shape(c, SKIN_INNER_SHADOW, B, R, 0, 0.5f, 7 * h, 0, 3 * h);
    shape(c, SKIN_RING, B, R, 0x45413b, 1, rnd(c->line));
    shape(c, SKIN_CRESCENT_TOP, B, R, 0, 0.55f, 1);
    shape(c, SKIN_CRESCENT_BOTTOM, B, R, 0xffffff, 0.1f, 1);
}

void paint_bar(skin_canvas* c, box B) {
    const float k = c->k;
    const float R = 2.6f * k;
    fill(c, B, R, 0, &BAR);
    shape(c, SKIN_RING, B, R, 0x5a554e, 1, rnd(c->line));
    shape(c, SKIN_CRESCENT_TOP, shrink(B, rnd(c->line)), 2 * k, 0xffffff, 0.1f, 1);
}

void paint_gray(skin_canvas* c, box B, uint32_t n) {
    const float k = c->k, h = c->hs;
    const float R = 2 * k, Z = rnd(c->line);
    const skin_ramp* face = &GRAY;
    uint32_t light = 0, dark = 0;
    bool shadow = true;
    float glow = 0;
    switch (n) {
    case 8:
        light = mix(0x6b665e, 0xffffff, 0.22f);
        dark = mix(0x6b665e, 0, 0.45f);
        break;
    case 9:
        light = mix(0x8f897e, 0xffffff, 0.22f);
        dark = mix(0x8f897e, 0, 0.45f);
        glow = 0.2f;
        break;
    case 10:
        face = &GRAY_DOWN;
        light = mix(0x6b665e, 0, 0.45f);
        dark = mix(0x6b665e, 0xffffff, 0.1f);
        shadow = false;
        break;
    case 11:
        face = &GRAY_DISABLED;
        light = 0x4a4742;
        dark = 0x2e2c29;
        shadow = false;
        break;
    default:  // 12, on
        face = &GRAY_ON;
        light = 0xf5d36a;
        dark = 0x94721c;
        glow = 0.24f;
        break;
    }
    if (shadow) shape(c, SKIN_SOFT, B, R, 0, 0.7f, 5 * h, 0, 2 * h);
    shape(c, SKIN_FILL, grow(B, 1), R + 1, 0, 0.9f);
    fill(c, B, R, 0, face);
    if (glow > 0) shape(c, SKIN_INNER_SHADOW, B, R, 0xffd100, glow, 13 * h);
    shape(c, SKIN_RING_TOP_LEFT, B, R, light, 1, Z);
    shape(c, SKIN_RING_BOTTOM_RIGHT, B, R, dark, 1, Z);
    const box I = shrink(B, Z);
    const float IR = R - Z;
    if (n == 10) {
        shape(c, SKIN_INNER_SHADOW, I, IR, 0, 0.75f, 6 * h, 1, 2 * h);
    } else if (n != 11) {
        shape(c, SKIN_RING_TOP_LEFT, I, IR, 0xffffff, 0.17f, Z);
        shape(c, SKIN_RING_BOTTOM_RIGHT, I, IR, 0, 0.17f, Z);
        shape(c, SKIN_CRESCENT_BOTTOM, I, IR, 0, 0.5f, 1);
    }
}

void paint_field(skin_canvas* c, box B, uint32_t n) {
    const float k = c->k, h = c->hs;
    const float R = 2.6f * k;
    if (n == 15) {
        paint_rim(c, B.x0, B.y0, B.x1, B.y1, R, &GILD, 0.12f, 0);
        const float w = rnd(2 * c->line) + 1;
        const box F = shrink(B, w);
        const float FR = R - w > 0 ? R - w : 0;
        fill(c, F, FR, 0x0b0a09, nullptr);
        shape(c, SKIN_INNER_SHADOW, F, FR, 0, 0.6f, 6 * h, 0, 1);
        return;
    }
    fill(c, B, R, n == 17 ? 0x141312 : 0x0b0a09, nullptr);
    shape(c, SKIN_INNER_SHADOW, B, R, 0, 0.6f, 6 * h, 0, 1);
    if (n == 16) {
        shape(c, SKIN_RING, B, R, 0xe66767, 1, 1.5f * c->line);
    } else {
        const uint32_t colour = n == 13 ? 0x6a645b : (n == 14 ? 0x9a9284 : 0x3e3a35);
        shape(c, SKIN_RING, B, R, colour, 1, rnd(c->line));
    }
}

// A core of height round(factor x k), centred vertically in the piece box between x0 and x1.
void paint_centred_core(skin_canvas* c, float x0, float x1, float factor, int lit) {
    const float height = rnd(factor * c->k);
    const float y = std::floor((c->y1 - c->y0 - height) / 2) + c->y0;
    paint_core(c, x0, y, x1, y + height, lit);
}

void paint_switch(skin_canvas* c, box B, uint32_t n) {
    const float k = c->k;
    const bool on = n >= 28;
    const bool hot = n == 26 || n == 29;
    const bool disabled = n == 27 || n == 30;
    const bool lit = on && !disabled;
    paint_track(c, disabled, hot);
    paint_centred_core(c, B.x0 + 6 * k, B.x1 - 6 * k, 5.2f, lit);
    const float cx = on ? B.x1 - 11 * k : B.x0 + 11 * k;
    const float cy = (B.y0 + B.y1) / 2;
    const float brightness = hot ? 1.3f : (disabled ? 0.5f : 1.0f);
    paint_knob(c, rnd(cx - 7.8f * k), rnd(cy - 8.5f * k), rnd(cx + 7.8f * k), rnd(cy + 8.5f * k), brightness, lit);
}

void paint_lamp(skin_canvas* c, box B, uint32_t n) {
    const float h = c->hs, L = c->line;
    const uint32_t V = n == 31 ? 0x2fa52f : (n == 32 ? 0xe8a800 : 0xd23a2c);
    const skin_ramp lamp = {3, {{0, mix(V, 0xffffff, 0.3f)}, {0.3f, V}, {0.72f, mix(V, 0, 0.6f)}}};
    const float D = B.x1 - B.x0, r = D / 2;
    shape(c, SKIN_SOFT, B, r, 0, 0.9f, 3 * h, 0, 1);
    fill(c, B, r, 0, &STEEL, c->noise_b, 0.2f);  // the bezel
    shape(c, SKIN_FILL, shrink(B, 1.9f * L), r - 1.9f * L);
    paint_op glass = op_of(SKIN_FILL, shrink(B, 2.8f * L), r - 2.8f * L);
    glass.ramp = &lamp;
    glass.ramp_cx = B.x0 + 0.42f * D;
    glass.ramp_cy = B.y0 + 0.3f * D;
    glass.ramp_rx = D;
    glass.ramp_ry = D;
    paint(c, &glass);
    const float z = 0.85f * D / 24;
    const float ox = B.x0 + 0.075f * D, oy = B.y0 + 0.075f * D;
    const float(*symbol)[4] = FACES[0].symbols[n - 31];
    for (int pass = 0; pass < 2; pass++) {
        const float drop = pass == 0 ? 1.0f : 0.0f;  // the shadow pass sits 1 px below the white one
        for (int i = 0; i < 3; i++) {
            const float* s = symbol[i];
            const box ends{ox + s[0] * z, oy + s[1] * z + drop, ox + s[2] * z, oy + s[3] * z + drop};
            if (pass == 0) shape(c, SKIN_CAPSULE, ends, 1.75f * z, 0, 0.6f);
            else shape(c, SKIN_CAPSULE, ends, 1.75f * z, 0xffffff, 1);
        }
    }
}

void paint_scroll_track(skin_canvas* c, box B) {
    const float R = 2 * c->k, h = c->hs;
    fill(c, B, R, 0x0d0c0b, nullptr);
    shape(c, SKIN_INNER_SHADOW, B, R, 0, 0.7f, 5 * h, 0, 1);
    shape(c, SKIN_RING, B, R, 0x3e3a35, 1, rnd(c->line));
}

void paint_grip(skin_canvas* c, box B) {
    for (int i = 0; i < 3; i++) {
        const float y = rnd(float(3 * i + 1) * c->k + B.y0);
        shape(c, SKIN_FILL, box{B.x0, y, B.x1, y + 1}, 0, 0, 0.8f);
        shape(c, SKIN_FILL, box{B.x0, y + 1, B.x1, y + 2}, 0, 0xffffff, 0.25f);
    }
}

void paint_rule(skin_canvas* c, box B) {
    const float Y = rnd(c->line);
    const float m = std::floor((B.y0 + B.y1) / 2);
    shape(c, SKIN_FILL, box{B.x0, m - 2 * Y, B.x1, m + 2 * Y}, 0, 0, 0.9f);
    shape(c, SKIN_FILL, box{B.x0, m - Y, B.x1, m}, 0, 0xf0c25e);
    shape(c, SKIN_FILL, box{B.x0, m, B.x1, m + Y}, 0, 0x8a5c14);
}

void paint_gem(skin_canvas* c, box B) {
    const float m = (B.x0 + B.x1) / 2;  // the piece is square
    const float h = c->hs;
    for (int32_t r = 0; r < c->h; r++) {
        const int32_t dr = r < c->top ? r : (r - c->stretch_y > c->top ? r - c->stretch_y : c->top);
        const float dy = float(dr) + 0.5f - m;
        for (int32_t col = 0; col < c->w; col++) {
            const int32_t dc = col < c->left ? col : (col - c->stretch_x > c->left ? col - c->stretch_x : c->left);
            const float dx = float(dc) + 0.5f - m;
            const float g = std::fabs(dx) + std::fabs(dy);
            float* p = c->pixels + (size_t(r) * size_t(c->w) + size_t(col)) * 4;
            const float o = 0.5f - (g - 6.6f * h) * 0.7f;
            if (o >= 0) {
                const float z = o < 1 ? o : 1;
                for (int k = 0; k < 4; k++) p[k] *= 1 - z;
                p[3] += z;
            }
            const float in = 0.5f - (g - 5.2f * h) * 0.7f;
            if (in >= 0) {
                const float z = in < 1 ? in : 1;
                const uint32_t facet = (dx > dy ? 1u : 0u) + (dx + dy >= 0 ? 2u : 0u);
                const uint32_t colour = FACES[0].facets[facet];
                p[0] = p[0] * (1 - z) + float((colour >> 16) & 0xff) * z;
                p[1] = p[1] * (1 - z) + float((colour >> 8) & 0xff) * z;
                p[2] = p[2] * (1 - z) + float(colour & 0xff) * z;
                p[3] = p[3] * (1 - z) + z;
            }
        }
    }
}

// One part of a large rounded box of side 64k: a dark band 4k wide whose outer pixels fade in.
void paint_frame_part(skin_canvas* c, uint32_t n) {
    const float b = 64 * c->k, t = 8 * c->k;
    const float x1 = c->x1, y1 = c->y1;
    box part;
    switch (n) {
    case 40: part = box{-b / 2, 0, b / 2, b}; break;
    case 41: part = box{x1 - b, -b / 2, x1, b / 2}; break;
    case 42: part = box{-b / 2, y1 - b, b / 2, y1}; break;
    case 43: part = box{0, -b / 2, b, b / 2}; break;
    case 44: part = box{0, 0, b, b}; break;
    case 45: part = box{x1 - b, 0, x1, b}; break;
    case 46: part = box{x1 - b, y1 - b, x1, y1}; break;
    default: part = box{0, y1 - b, b, y1}; break;  // 47
    }
    shape(c, SKIN_RING, part, t, 0, 0.5f, 1);
    shape(c, SKIN_RING, shrink(part, 1), t - 1, 0, 0.75f, 1);
    shape(c, SKIN_RING, shrink(part, 2), t - 2, 0, 1, 4 * c->k - 2);
}

}  // namespace

void paint_piece(skin_canvas* canvas, uint32_t n) {
    const box B{canvas->x0, canvas->y0, canvas->x1, canvas->y1};
    if (n >= DEVUI_SKIN_PIECES) n = DEVUI_PIECE_GROUND;
    switch (n) {
    case 0: paint_ground(canvas, B); break;
    case 1: paint_card(canvas, B); break;
    case 2: paint_bar(canvas, B); break;
    case 3: paint_red(canvas, &RED, 3); break;
    case 4: paint_red(canvas, &RED_HOT, 4); break;
    case 5: paint_red(canvas, &RED_DOWN, 5); break;
    case 6: paint_red(canvas, &RED_DISABLED, 6); break;
    case 7: paint_red(canvas, &RED, 7); break;
    case 8:
    case 9:
    case 10:
    case 11:
    case 12: paint_gray(canvas, B, n); break;
    case 13:
    case 14:
    case 15:
    case 16:
    case 17: paint_field(canvas, B, n); break;
    case 18: paint_track(canvas, 0, 0); break;
    case 19: paint_track(canvas, 1, 0); break;
    case 20:
    case 21: paint_centred_core(canvas, B.x0, B.x1, 2.8f, n == 20); break;
    case 22: paint_knob(canvas, B.x0, B.y0, B.x1, B.y1, 1.0f, 1); break;
    case 23: paint_knob(canvas, B.x0, B.y0, B.x1, B.y1, 1.3f, 1); break;
    case 24: paint_knob(canvas, B.x0, B.y0, B.x1, B.y1, 0.5f, 0); break;
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30: paint_switch(canvas, B, n); break;
    case 31:
    case 32:
    case 33: paint_lamp(canvas, B, n); break;
    case 34: paint_scroll_track(canvas, B); break;
    case 35: paint_thumb(canvas, 1.0f); break;
    case 36: paint_thumb(canvas, 1.25f); break;
    case 37: paint_grip(canvas, B); break;
    case 38: paint_rule(canvas, B); break;
    case 39: paint_gem(canvas, B); break;
    default: paint_frame_part(canvas, n); break;
    }
}
