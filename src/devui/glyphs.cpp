// Glyphs unit: text drawn as quads into the open list, cut marks, fitted and wrapped texts.
#include "devui/glyphs.h"

#include "devui/base.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/skin.h"
#include "devui/text.h"

namespace {

uint8_t face_of(uint8_t face) { return face < DEVUI_FONT_FACES ? face : 0; }

// Strict on both axes: touching boxes do not overlap.
bool overlaps(devui_rect a, devui_rect b) {
    int64_t left = a.x > b.x ? a.x : b.x;
    int64_t right_a = int64_t(a.x) + a.w, right_b = int64_t(b.x) + b.w;
    int64_t top = a.y > b.y ? a.y : b.y;
    int64_t bottom_a = int64_t(a.y) + a.h, bottom_b = int64_t(b.y) + b.h;
    return left < (right_a < right_b ? right_a : right_b) && top < (bottom_a < bottom_b ? bottom_a : bottom_b);
}

// The character starting at i (i < text.len): its font cell, and where the next one starts.
// Plain ASCII not followed by a stray continuation byte, nearly every character drawn, skips the
// decoder; the cells of printable ASCII are the code point less 32 in every font.
uint64_t glyph_at(string_view text, uint64_t i, uint32_t* cell) {
    const uint8_t b = uint8_t(text.ptr[i]);
    if (b >= 0x20 && b <= 0x7E && (i + 1 == text.len || (uint8_t(text.ptr[i + 1]) & 0xC0) != 0x80)) {
        *cell = uint32_t(b) - 32;
        return i + 1;
    }
    const uint64_t next = devui_text_next(text, i);
    *cell = devui_font_cell(devui_text_code_point(text, i, next));
    return next;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Single lines

void devui_face_draw(uint8_t face, devui_point point, string_view text, uint32_t colour) {
    text = devui_text_checked(text);
    if (text.len == 0) return;
    face = face_of(face);
    const devui_face_metrics m = devui_face_query(face);
    const bool skinned = devui_skinned();
    if (skinned && face == DEVUI_FACE_BODY) devui_draw_outline(face, point, text, uint8_t(colour >> 24));
    int32_t x = point.x;
    for (uint64_t i = 0; i < text.len;) {
        if (!devui_vertex_room(DEVUI_PRIMITIVE_VERTICES)) {
            devui_budget_report();
            return;
        }
        uint32_t cell;
        const uint64_t next = glyph_at(text, i, &cell);
        devui_rect quad{x, point.y, m.cell_w, m.cell_h};
        if (skinned && face == DEVUI_FACE_TITLE) {
            // The skin's pre-painted gold glyph: only its alpha comes from the colour.
            devui_draw_piece(quad, DEVUI_GLYPH_SLICE_BASE + face * DEVUI_FACE_CELLS + cell,
                             0x00FFFFFFu | (colour & 0xFF000000u));
        } else {
            devui_vec2 uv0, uv1;
            devui_font_face_uv(face, cell, &uv0, &uv1);
            devui_push_quad(quad, uv0, uv1, colour, devui_vec2{0, 0}, devui_vec2{0, 0}, -1.0f, DEVUI_TEX_FONT);
        }
        x = devui_add_sat(x, int32_t(devui_font_advance(face, cell)));
        i = next;
    }
}

void devui_draw_text(devui_point point, string_view text, uint32_t colour) {
    devui_face_draw(DEVUI_FACE_FIXED, point, text, colour);
}

void devui_draw_outline(uint8_t face, devui_point point, string_view text, uint8_t alpha) {
    text = devui_text_checked(text);
    // Outline pieces live in the skin's atlas; without a skin there is nothing to draw them from.
    if (text.len == 0 || !devui_skinned()) return;
    face = face_of(face);
    const devui_face_metrics m = devui_face_query(face);
    int32_t x = point.x;
    for (uint64_t i = 0; i < text.len;) {
        if (!devui_vertex_room(DEVUI_PRIMITIVE_VERTICES)) {
            devui_budget_report();
            return;
        }
        uint32_t cell;
        const uint64_t next = glyph_at(text, i, &cell);
        devui_draw_piece(devui_rect{x, point.y, m.cell_w, m.cell_h},
                         DEVUI_GLYPH_SLICE_BASE + face * DEVUI_FACE_CELLS + cell,
                         0x00FFFFFFu | (uint32_t(alpha) << 24));
        x = devui_add_sat(x, int32_t(devui_font_advance(face, cell)));
        i = next;
    }
}

void draw_cut_mark(uint8_t face, devui_point point, uint32_t colour) {
    const devui_face_metrics m = devui_face_query(face);
    const devui_vec2 white = devui_font_white_uv();
    int32_t y = devui_sub_sat(devui_add_sat(point.y, devui_add_sat(m.ink_top, m.ink_h)), 2);
    for (int32_t k = 0; k < 3; ++k) {
        int32_t x = devui_add_sat(point.x, 3 * k);
        devui_push_quad(devui_rect{x, y, 2, 2}, white, white, colour, devui_vec2{float(x) + 1.0f, float(y) + 1.0f},
                        devui_vec2{1.0f, 1.0f}, 0.0f, DEVUI_TEX_FONT);
    }
}

void devui_draw_cut_mark(devui_point point, uint32_t colour) { draw_cut_mark(DEVUI_FACE_FIXED, point, colour); }

uint8_t devui_face_draw_fit(uint8_t face, devui_point point, string_view text, int32_t width, uint8_t mode,
                            uint32_t colour, string_view* fitted) {
    string_view f;
    uint8_t r = devui_face_fit(face, text, width, mode, &f);
    if (r == DEVUI_FIT_WHOLE || width < DEVUI_CUT_MARK_WIDTH || r == DEVUI_FIT_TAIL) {
        devui_face_draw(face, point, f, colour);
        if (r == DEVUI_FIT_TAIL && width >= DEVUI_CUT_MARK_WIDTH)
            draw_cut_mark(face, devui_point{devui_clamp_i32(int64_t(point.x) + devui_face_width(face, f)), point.y}, colour);
    } else {
        draw_cut_mark(face, point, colour);
        devui_face_draw(face, devui_point{devui_add_sat(point.x, DEVUI_CUT_MARK_WIDTH), point.y}, f, colour);
    }
    if (fitted) *fitted = f;
    return r;
}

uint8_t devui_face_draw_cut(uint8_t face, devui_point point, string_view text, int32_t width, uint8_t mode,
                            uint32_t colour) {
    string_view f;
    uint8_t r = devui_face_draw_fit(face, point, text, width, mode, colour, &f);
    int64_t w = devui_face_width(face, f);
    if (r != DEVUI_FIT_WHOLE && width > 7) w += DEVUI_CUT_MARK_WIDTH;
    devui_probe_record(devui_rect{point.x, point.y, devui_clamp_i32(w), devui_face_query(face).cell_h},
                       DEVUI_PROBE_TEXT_KIND, 0, f, r);
    return r;
}

uint8_t devui_draw_cut(devui_point point, string_view text, int32_t cells, uint8_t mode, uint32_t colour,
                       string_view* fitted) {
    string_view f;
    uint8_t r = devui_text_fit(text, cells, mode, &f);
    if (fitted) *fitted = f;
    if (cells > 0) {
        int32_t x = point.x;
        if (r & 1) {
            devui_draw_cut_mark(devui_point{x, point.y}, colour);
            x = devui_add_sat(x, DEVUI_CUT_MARK_WIDTH);
        }
        devui_draw_text(devui_point{x, point.y}, f, colour);
        if (r & 2)
            devui_draw_cut_mark(devui_point{devui_clamp_i32(int64_t(x) + int64_t(8) * devui_text_cells(f)), point.y}, colour);
    }
    return r;
}

uint8_t devui_draw_text_cut(devui_point point, string_view text, int32_t cells, uint8_t mode, uint32_t colour) {
    string_view f;
    uint8_t r = devui_draw_cut(point, text, cells, mode, colour, &f);
    int64_t n = devui_text_cells(f) + ((cells > 0 && r != DEVUI_FIT_WHOLE) ? 1 : 0);
    devui_probe_record(devui_rect{point.x, point.y, devui_clamp_i32(8 * n), 16}, DEVUI_PROBE_TEXT_KIND, 0, f, r);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Wrapped texts

uint8_t devui_face_draw_wrapped(uint8_t face, devui_rect rect, string_view text, uint32_t colour) {
    text = devui_text_checked(text);
    devui_face_metrics m = devui_face_query(face);
    int64_t h = m.cell_h, pitch = h + 2;
    int64_t room = pitch > 0 ? (int64_t(rect.h) + 2) / pitch : 0;
    if (rect.w < m.cell_w || room <= 0) return text.len ? 2 : 0;
    devui_rect clip;
    devui_clip_current(&clip);
    uint64_t position = 0;
    string_view line;
    for (int64_t i = 0; i < room && devui_text_line(face, text, rect.w, &position, &line); ++i) {
        int32_t y = devui_clamp_i32(rect.y + i * pitch);
        if (i == room - 1 && position < text.len) {
            string_view prefix = devui_text_slice(line, 0, head_size(face, line, devui_sub_sat(rect.w, DEVUI_CUT_MARK_WIDTH)));
            int64_t w = devui_face_width(face, prefix);
            int64_t shown = w + DEVUI_CUT_MARK_WIDTH < rect.w ? w + DEVUI_CUT_MARK_WIDTH : rect.w;
            devui_rect box{rect.x, y, int32_t(shown), int32_t(h)};
            if (!overlaps(box, clip)) return 2;
            devui_face_draw(face, devui_point{rect.x, y}, prefix, colour);
            draw_cut_mark(face, devui_point{devui_clamp_i32(rect.x + w), y}, colour);
            devui_probe_record(box, DEVUI_PROBE_TEXT_KIND, 0, prefix, DEVUI_FIT_TAIL);
            return 2;
        }
        int64_t w = devui_face_width(face, line);
        devui_rect box{rect.x, y, int32_t(w < rect.w ? w : rect.w), int32_t(h)};
        if (overlaps(box, clip)) {
            devui_face_draw(face, devui_point{rect.x, y}, line, colour);
            devui_probe_record(box, DEVUI_PROBE_TEXT_KIND, 0, line, DEVUI_FIT_WHOLE);
        }
    }
    return 0;
}

uint8_t devui_draw_wrapped(devui_rect rect, string_view text, uint32_t colour) {
    return devui_face_draw_wrapped(DEVUI_FACE_BODY, rect, text, colour);
}
