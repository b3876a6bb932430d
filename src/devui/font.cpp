// Font unit: glyph cells, advances, atlases, measuring, fitting and line breaking.
#include "devui/font.h"

#include "devui/base.h"
#include "devui/font_data.h"
#include "devui/text.h"

namespace {

// Turns code points into glyph cells, and cells into advances and atlas coordinates, then uses
// these to measure, fit and wrap text. A null font stands for the built-in 8 by 16 bitmap font;
// functions ending in _in take the font as an argument, and their short forms read it from
// g_devui_draw. Measuring, fitting by width and line breaking add up the same advances, so their
// results agree as long as the font stays the same between calls. Text is walked by whole
// characters, and positions are byte offsets.
struct extended_table {
    uint8_t cells[DEVUI_EXTENDED_CELL_COUNT];
};
// Entries start as the missing cell, then the ranges hand out consecutive cells in list order.
// Reordering the ranges would therefore point code points at other glyphs. The table is built at
// compile time, so a range reaching outside it stops the build.
constexpr extended_table make_extended() {
    extended_table t{};
    for (uint8_t& c : t.cells) c = uint8_t(DEVUI_CELL_MISSING);
    uint32_t cell = DEVUI_CELL_EXTENDED_FIRST;
    for (const devui_codepoint_range& r : DEVUI_FONT_EXTENDED_RANGES)
        for (uint32_t cp = r.first; cp <= r.last; ++cp) t.cells[cp - 0xA0] = uint8_t(cell++);
    return t;
}
constexpr extended_table EXTENDED = make_extended();
// Cells are counted, not written down, so a changed range list would shift the glyphs after it.
// Checking the entry for 0x17E, which is 96 + 111 - 1, catches a shift before it.
static_assert(EXTENDED.cells[0x17E - 0xA0] == 206, "111 glyphs take cells 96 to 206");

// An unknown face becomes face 0, while an unknown step becomes step 2. Callers index the font's
// tables with the result.
uint8_t face_of(uint8_t face) { return face < DEVUI_FONT_FACES ? face : 0; }
uint8_t step_of(uint8_t step) { return step < DEVUI_FONT_STEPS ? step : 2; }
uint32_t cell_count(const devui_font* font) { return font ? DEVUI_FACE_CELLS : DEVUI_BITMAP_CELLS; }
// The two kinds of font have different cell counts, so the limit depends on the font; a cell
// beyond it shows the missing glyph.
uint32_t cell_of(const devui_font* font, uint32_t cell) {
    return cell < cell_count(font) ? cell : DEVUI_CELL_MISSING;
}

const devui_font* current() { return g_devui_draw.font; }

}  // namespace

// Seven blocks of 32 copy 224 entries, one for each code point from 0xA0 to 0x17F.
const uint8_t DEVUI_FONT_EXTENDED_CELLS[DEVUI_EXTENDED_CELL_COUNT] = {
#define DEVUI_X(i) EXTENDED.cells[i]
#define DEVUI_X8(i) \
    DEVUI_X(i), DEVUI_X(i + 1), DEVUI_X(i + 2), DEVUI_X(i + 3), DEVUI_X(i + 4), DEVUI_X(i + 5), DEVUI_X(i + 6), DEVUI_X(i + 7)
#define DEVUI_X32(i) DEVUI_X8(i), DEVUI_X8(i + 8), DEVUI_X8(i + 16), DEVUI_X8(i + 24)
    DEVUI_X32(0), DEVUI_X32(32), DEVUI_X32(64), DEVUI_X32(96), DEVUI_X32(128), DEVUI_X32(160), DEVUI_X32(192),
#undef DEVUI_X32
#undef DEVUI_X8
#undef DEVUI_X
};

// The null advance table for face 0 makes devui_font_advance_in return 8 px for each of its cells.
const devui_font DEVUI_FONT_MARLINT = {
    {DEVUI_FONT_MARLINT_ALPHA, DEVUI_FONT_MARLINT_ALPHA_24, DEVUI_FONT_MARLINT_ALPHA_32},
    {nullptr, DEVUI_FONT_MARLINT_ADVANCE, DEVUI_FONT_MARLINT_TITLE_ADVANCE},
    {DEVUI_MARLINT_METRICS[0], DEVUI_MARLINT_METRICS[1], DEVUI_MARLINT_METRICS[2]},
};

// ---------------------------------------------------------------------------------------------
// Cells, advances, metrics, atlases

uint32_t devui_font_cell_in(const devui_font* font, uint32_t cp) {
    // The typographic characters have cells only in a real font. With the bitmap font they go on
    // to the range tests below.
    if (font)
        for (uint32_t i = 0; i < 6; ++i)
            if (cp == DEVUI_FONT_TYPOGRAPHIC[i]) return DEVUI_CELL_TYPOGRAPHIC_FIRST + i;
    if (cp >= 0x20 && cp <= 0x7E) return cp - 32;
    // Printable ASCII has returned by now, such as "A", 65 - 32 = cell 33. What is left below 0x80
    // is control characters, which get the block; 0x80 to 0x9F and everything above 0x17F get the
    // missing cell.
    if (cp < 0x80) return DEVUI_CELL_BLOCK;
    if (cp < 0xA0 || cp > 0x17F) return DEVUI_CELL_MISSING;
    return DEVUI_FONT_EXTENDED_CELLS[cp - 0xA0];
}
uint32_t devui_font_cell(uint32_t cp) { return devui_font_cell_in(current(), cp); }

uint32_t devui_font_advance_in(const devui_font* font, uint8_t face, uint32_t cell) {
    face = face_of(face);
    if (!font || !font->advance[face]) return 8;
    // A cell beyond the advance table takes the missing glyph's width.
    return font->advance[face][cell < DEVUI_ADVANCE_BYTES ? cell : DEVUI_CELL_MISSING];
}
uint32_t devui_font_advance(uint8_t face, uint32_t cell) { return devui_font_advance_in(current(), face, cell); }

devui_face_metrics devui_face_query_in(const devui_font* font, uint8_t face) {
    return font ? font->metrics[face_of(face)] : DEVUI_BITMAP_METRICS;
}
devui_face_metrics devui_face_query(uint8_t face) { return devui_face_query_in(current(), face); }

// With 16 columns, cell 33 lies in column 1 of row 2: left is 8 / 128 and top is 32 / 208. The
// division and remainder must stay in integers to pick a whole cell.
void devui_font_cell_uv(uint32_t cell, devui_vec2* top_left, devui_vec2* bottom_right) {
    cell = cell < DEVUI_BITMAP_CELLS ? cell : DEVUI_CELL_MISSING;
    float left = float((cell % DEVUI_BITMAP_COLUMNS) * 8) / 128.0f;
    float top = float((cell / DEVUI_BITMAP_COLUMNS) * 16) / 208.0f;
    if (top_left) *top_left = devui_vec2{left, top};
    if (bottom_right) *bottom_right = devui_vec2{left + 8.0f / 128.0f, top + 16.0f / 208.0f};
}

void devui_font_face_uv_in(const devui_font* font, uint8_t face, uint32_t cell, devui_vec2* top_left,
                           devui_vec2* bottom_right) {
    cell = cell_of(font, cell);
    if (!font) {
        devui_font_cell_uv(cell, top_left, bottom_right);
        return;
    }
    face = face_of(face);
    const devui_face_metrics& m = font->metrics[face];
    // A metric of zero or less counts as 1, so the divisions below never divide by zero.
    int32_t c = m.cell_w > 0 ? m.cell_w : 1, d = m.cell_h > 0 ? m.cell_h : 1;
    int32_t per_row = DEVUI_MARLINT_ATLAS_W / c > 0 ? DEVUI_MARLINT_ATLAS_W / c : 1;
    // The body face's cells follow those of face 0 in one grid, and the title face has its own
    // block lower down. For face 0 with 8-px cells in a 192-px row, 24 fit, so cell 50 is at x = 2
    // * 8 in row 2.
    int32_t g = int32_t(cell) + (face == DEVUI_FACE_BODY ? int32_t(DEVUI_FACE_CELLS) : 0);
    int32_t x = (g % per_row) * c;
    int32_t y = (face == DEVUI_FACE_TITLE ? DEVUI_MARLINT_TITLE_Y : 0) + (g / per_row) * d;
    const float w = float(DEVUI_MARLINT_ATLAS_W), h = float(DEVUI_MARLINT_ATLAS_H);
    if (top_left) *top_left = devui_vec2{float(x) / w, float(y) / h};
    if (bottom_right) *bottom_right = devui_vec2{float(x + c) / w, float(y + d) / h};
}
void devui_font_face_uv(uint8_t face, uint32_t cell, devui_vec2* top_left, devui_vec2* bottom_right) {
    devui_font_face_uv_in(current(), face, cell, top_left, bottom_right);
}

devui_vec2 devui_font_white_uv_in(const devui_font* font) {
    // The middle of an 8 by 16 cell with its corner at 184, 48. Sampling there keeps clear of the
    // neighbouring cells when the texture is filtered.
    if (font) return devui_vec2{(184.0f + 4.0f) / 192.0f, (48.0f + 8.0f) / 624.0f};
    return devui_vec2{0.96875f, 0.42307692f};
}
devui_vec2 devui_font_white_uv() { return devui_font_white_uv_in(current()); }

devui_size devui_font_atlas_size_in(const devui_font* font, uint8_t step) {
    // Steps 0, 1 and 2 scale by 1, 1.5 and 2. Multiplying by s + 2 before halving keeps this in
    // integers: 128 becomes 128, 192 and 256.
    int32_t s = step_of(step);
    if (font) return devui_size{DEVUI_MARLINT_ATLAS_W * (s + 2) / 2, DEVUI_MARLINT_ATLAS_H * (s + 2) / 2};
    return devui_size{DEVUI_BITMAP_ATLAS_W * (s + 2) / 2, DEVUI_BITMAP_ATLAS_H * (s + 2) / 2};
}
devui_size devui_font_atlas_size(uint8_t step) { return devui_font_atlas_size_in(current(), step); }

const uint8_t* devui_font_alpha_in(const devui_font* font, uint8_t step) {
    return font ? font->alpha[step_of(step)] : nullptr;
}
const uint8_t* devui_font_alpha(uint8_t step) { return devui_font_alpha_in(current(), step); }

// The caller provides w * h * 4 bytes, with the size taken from devui_font_atlas_size_in for the
// same font and step. Colour is white throughout and the glyph's shape is in the alpha byte.
void devui_font_build_atlas_in(const devui_font* font, uint8_t step, uint8_t* out) {
    if (!out) return;
    step = step_of(step);
    devui_size size = devui_font_atlas_size_in(font, step);
    uint64_t texels = uint64_t(size.w) * uint64_t(size.h);
    if (font) {
        // A descriptor without this step's atlas has nothing to expand: it stays transparent.
        const uint8_t* alpha = font->alpha[step];
        for (uint64_t i = 0; i < texels; ++i) {
            out[i * 4 + 0] = out[i * 4 + 1] = out[i * 4 + 2] = 255;
            out[i * 4 + 3] = alpha ? alpha[i] : 0;
        }
        return;
    }
    // Cells are 8 by 16, 12 by 24 or 16 by 32 texels for steps 0 to 2.
    const int32_t cw = 8 * (step + 2) / 2, ch = 16 * (step + 2) / 2;
    for (uint32_t cell = 0; cell < DEVUI_BITMAP_CELLS; ++cell) {
        int32_t x0 = int32_t(cell % DEVUI_BITMAP_COLUMNS) * cw, y0 = int32_t(cell / DEVUI_BITMAP_COLUMNS) * ch;
        for (int32_t y = 0; y < ch; ++y) {
            uint32_t row;
            // Rows of step 0 are 8 bits wide and are moved up so that their leftmost pixel sits at
            // 0x8000, where the pixel test below expects it for every step.
            if (step == 0) row = uint32_t(DEVUI_FONT_BITS[cell * 16 + uint32_t(y)]) << 8;
            else if (step == 1) row = DEVUI_FONT_BITS_24[cell * 24 + uint32_t(y)];
            else row = DEVUI_FONT_BITS_32[cell * 32 + uint32_t(y)];
            for (int32_t x = 0; x < cw; ++x) {
                uint8_t* t = out + (uint64_t(y0 + y) * uint64_t(size.w) + uint64_t(x0 + x)) * 4;
                t[0] = t[1] = t[2] = 255;
                t[3] = (row & (0x8000u >> x)) ? 255 : 0;
            }
        }
    }
}
void devui_font_build_atlas(uint8_t step, uint8_t* out) { devui_font_build_atlas_in(current(), step, out); }

// ---------------------------------------------------------------------------------------------
// Measuring and fitting

uint32_t devui_face_width(uint8_t face, string_view text) {
    text = devui_text_checked(text);
    uint64_t sum = 0;
    for (uint64_t i = 0; i < text.len;) {
        uint64_t next = devui_text_next(text, i);
        sum += devui_font_advance(face, devui_font_cell(devui_text_code_point(text, i, next)));
        // The sum is 64 bits wide and the loop stops at the limit, so a very long text gives
        // UINT32_MAX and does not wrap to a small width.
        if (sum >= UINT32_MAX) return UINT32_MAX;
        i = next;
    }
    return uint32_t(sum);
}

// Returns the byte length of the longest start of the text that fits; an exact fit counts. With
// 8-px characters and width 20, "abc" reaches 8, 16, 24 and gives 2.
uint64_t head_size(uint8_t face, string_view text, int32_t width) {
    text = devui_text_checked(text);
    if (width < 0) return 0;
    int64_t sum = 0;
    for (uint64_t i = 0; i < text.len;) {
        uint64_t next = devui_text_next(text, i);
        sum += devui_font_advance(face, devui_font_cell(devui_text_code_point(text, i, next)));
        if (sum > width) return i;
        i = next;
    }
    return text.len;
}

devui_size devui_text_size(string_view text) {
    return devui_size{devui_clamp_i32(int64_t(devui_text_cells(text)) * 8), 16};
}

uint8_t devui_face_fit(uint8_t face, string_view text, int32_t width, uint8_t mode, string_view* fitted) {
    text = devui_text_checked(text);
    string_view ignored;
    if (!fitted) fitted = &ignored;
    // The whole text is tried against the full width first, as the mark needs room only after a
    // cut. Empty text counts as whole even at a negative width.
    if (head_size(face, text, width) == text.len) {
        *fitted = text;
        return DEVUI_FIT_WHOLE;
    }
    // The mode and result name the end that is cut away, so DEVUI_FIT_HEAD keeps the end of the
    // text.
    if (mode != DEVUI_FIT_HEAD) {
        *fitted = devui_text_slice(text, 0, head_size(face, text, devui_sub_sat(width, DEVUI_CUT_MARK_WIDTH)));
        return DEVUI_FIT_TAIL;
    }
    // Keep the end: at most width - 8 px of it.
    int64_t sum = 0;
    uint64_t kept = text.len;
    while (kept > 0) {
        uint64_t p = devui_text_previous(text, kept);
        int64_t a = devui_font_advance(face, devui_font_cell(devui_text_code_point(text, p, kept)));
        // Same as stopping when sum + a exceeds width - 8. At width 20 an 8-px character gives 15
        // and is kept; a second gives 23 and is not.
        if (sum + a + 7 >= width) break;
        sum += a;
        kept = p;
    }
    *fitted = devui_text_slice(text, kept, text.len);
    return DEVUI_FIT_HEAD;
}

uint32_t devui_face_cut_width(uint8_t face, string_view text, int32_t width, uint8_t mode) {
    string_view fitted;
    uint8_t r = devui_face_fit(face, text, width, mode, &fitted);
    uint64_t w = devui_face_width(face, fitted);
    // Below 8 px nothing of a cut text is kept and the mark is not counted, so the result is 0.
    if (r != DEVUI_FIT_WHOLE && width > 7) w += DEVUI_CUT_MARK_WIDTH;
    return w > UINT32_MAX ? UINT32_MAX : uint32_t(w);
}

uint8_t devui_text_fit(string_view text, int32_t cells, uint8_t mode, string_view* fitted) {
    text = devui_text_checked(text);
    string_view ignored;
    if (!fitted) fitted = &ignored;
    // Empty text is whole even with no cells. Otherwise the text fits if the offset of character
    // number `cells` is already its end.
    if (text.len == 0 || (cells > 0 && devui_text_offset(text, cells) == text.len)) {
        *fitted = text;
        return DEVUI_FIT_WHOLE;
    }
    // One cell goes to the mark. "abcdef" in 4 cells keeps "def" for DEVUI_FIT_HEAD and "abc" for
    // the other mode; with fewer than 2 cells nothing is kept, but the cut is still reported.
    if (cells >= 2) {
        if (mode == DEVUI_FIT_HEAD) {
            uint64_t kept = text.len;
            for (int32_t k = 0; k < cells - 1; ++k) kept = devui_text_previous(text, kept);
            *fitted = devui_text_slice(text, kept, text.len);
            return DEVUI_FIT_HEAD;
        }
        *fitted = devui_text_slice(text, 0, devui_text_offset(text, cells - 1));
        return DEVUI_FIT_TAIL;
    }
    *fitted = string_view{nullptr, 0};
    return mode == DEVUI_FIT_HEAD ? DEVUI_FIT_HEAD : DEVUI_FIT_TAIL;
}

// Gives the same result as field_text_y, so labels and field text of equal y and h line up. An odd
// remainder goes below the ink: h 24 with ink_h 11 leaves 6 px above and 7 below.
int32_t devui_ink_centred(int32_t y, int32_t h) {
    const devui_face_metrics m = devui_face_query(DEVUI_FACE_BODY);
    return devui_clamp_i32(int64_t(y) + (int64_t(h) - m.ink_h) / 2 - m.ink_top);
}

// ---------------------------------------------------------------------------------------------
// Line breaking

uint8_t devui_text_line(uint8_t face, string_view text, int32_t width, uint64_t* position, string_view* line) {
    text = devui_text_checked(text);
    devui_face_metrics m = devui_face_query(face);
    // Callers repeat the call with the same position until it returns 0. That also happens at once
    // when the width is less than one cell of the face.
    if (!position || width < m.cell_w || *position >= text.len) return 0;
    string_view ignored;
    if (!line) line = &ignored;

    const uint64_t start = *position;
    int64_t sum = 0;
    bool seen = false, previous_space = false;
    uint64_t break_at = start, resume = start;
    for (uint64_t i = start; i < text.len;) {
        uint64_t next = devui_text_next(text, i);
        uint8_t b = uint8_t(text.ptr[i]);
        // A newline ends the line whatever the width; it is consumed but not part of the line. One
        // at the very end of the text adds no empty line after it.
        if (b == '\n') {
            *line = devui_text_slice(text, start, i);
            *position = i + 1;
            return 1;
        }
        bool space = b == ' ';
        sum += devui_font_advance(face, devui_font_cell(devui_text_code_point(text, i, next)));
        // The first character of a line is accepted even if it is too wide, so every call moves
        // the position forward.
        if (sum > width && i != start) {
            if (space && seen) {
                uint64_t end = previous_space ? break_at : i;
                uint64_t p = next;
                while (p < text.len && text.ptr[p] == ' ') ++p;
                // Spaces at the wrap are swallowed, along with one newline right after them, which
                // would otherwise produce an extra blank line.
                if (p < text.len && text.ptr[p] == '\n') ++p;
                *line = devui_text_slice(text, start, end);
                *position = p;
            } else if (resume > start) {
                *line = devui_text_slice(text, start, break_at);
                *position = resume;
            } else {
                *line = devui_text_slice(text, start, i);
                *position = i;
            }
            return 1;
        }
        // Only spaces after a visible character are break points, so leading spaces stay in the
        // line. For "ab  cd" break_at is 2 and resume is 4; if "d" overflows, the line is "ab" and
        // the next starts at "c".
        if (space && seen) {
            if (!previous_space) break_at = i;
            resume = next;
        }
        if (!space) seen = true;
        previous_space = space;
        i = next;
    }
    *line = devui_text_slice(text, start, text.len);
    *position = text.len;
    return 1;
}

int32_t devui_face_wrapped_height(uint8_t face, string_view text, int32_t width) {
    int64_t h = devui_face_query(face).cell_h;
    if (h + 2 <= 0) return 0;
    // Bounds the number of lines counted, so the height stays within int32 and a huge text ends
    // the loop early.
    int64_t cap = INT32_MAX / (2 * (h + 2));
    int64_t lines = 0;
    uint64_t position = 0;
    string_view line;
    while (lines < cap && devui_text_line(face, text, width, &position, &line)) ++lines;
    // Lines are 2 px apart with no gap after the last: three lines of a 16-px cell give 18 * 3 - 2
    // = 52.
    return lines == 0 ? 0 : devui_clamp_i32((h + 2) * lines - 2);
}

int32_t devui_wrapped_height(string_view text, int32_t width) {
    return devui_face_wrapped_height(DEVUI_FACE_BODY, text, width);
}
