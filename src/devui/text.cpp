// Text unit: UTF-8 positions, line breaking, wrapped height and drawing, search.
#include "devui/text.h"

#include "devui/base.h"
#include "devui/draw.h"
#include "devui/font.h"

namespace {

// A view whose pointer is null holds nothing, whatever its length says.
string_view checked(string_view t) {
    if (!t.ptr) t.len = 0;
    return t;
}

bool continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// i < length.
bool starts_here(string_view t, uint64_t i) {
    if (i == 0) return true;
    if (t.ptr[i - 1] == '\n') return true;
    return !continuation(uint8_t(t.ptr[i]));
}

string_view slice(string_view t, uint64_t from, uint64_t to) {
    if (to <= from) return string_view{nullptr, 0};
    return string_view{t.ptr + from, to - from};
}

// The advance of the character that starts at i and ends at end.
uint32_t advance_at(uint8_t face, string_view t, uint64_t i, uint64_t end) {
    uint32_t cp = 0;
    if (devui_text_decode(slice(t, i, end), &cp) == 0) cp = 0xFFFD;
    return devui_font_advance(face, devui_font_cell(cp));
}

int32_t clamp_i32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// Strict on both axes: touching boxes do not overlap.
bool overlaps(devui_rect a, devui_rect b) {
    int64_t left = a.x > b.x ? a.x : b.x;
    int64_t right_a = int64_t(a.x) + a.w, right_b = int64_t(b.x) + b.w;
    int64_t top = a.y > b.y ? a.y : b.y;
    int64_t bottom_a = int64_t(a.y) + a.h, bottom_b = int64_t(b.y) + b.h;
    return left < (right_a < right_b ? right_a : right_b) && top < (bottom_a < bottom_b ? bottom_a : bottom_b);
}

uint8_t fold(uint8_t b) { return b >= 'A' && b <= 'Z' ? uint8_t(b + 32) : b; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// UTF-8 and positions

uint32_t devui_text_decode(string_view text, uint32_t* code_point) {
    text = checked(text);
    uint32_t dummy;
    if (!code_point) code_point = &dummy;
    *code_point = 0;
    if (text.len == 0) return 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.ptr);
    uint8_t b = p[0];
    if (b < 0x80) {
        *code_point = b;
        return 1;
    }
    uint32_t n;
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) n = 3;
    else if (b >= 0xF0 && b <= 0xF4) n = 4;
    else return 0;
    if (text.len < n) return 0;
    uint32_t cp = b & (0x7Fu >> n);
    for (uint32_t k = 1; k < n; ++k) {
        if (!continuation(p[k])) return 0;
        cp = (cp << 6) | (p[k] & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *code_point = cp;
    return n;
}

uint32_t devui_text_typed(string_view text) {
    uint32_t cp = 0;
    uint32_t n = devui_text_decode(text, &cp);
    if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return 0;
    return n;
}

uint32_t devui_text_cells(string_view text) {
    text = checked(text);
    uint64_t count = 0;
    for (uint64_t i = 0; i < text.len; ++i)
        if (starts_here(text, i)) ++count;
    return count > UINT32_MAX ? UINT32_MAX : uint32_t(count);
}

uint64_t devui_text_next(string_view text, uint64_t i) {
    text = checked(text);
    if (i >= text.len) return text.len;
    uint64_t j = i + 1;
    while (j < text.len && !starts_here(text, j)) ++j;
    return j;
}

uint64_t devui_text_previous(string_view text, uint64_t i) {
    text = checked(text);
    if (i > text.len) i = text.len;
    if (i == 0) return 0;
    uint64_t j = i - 1;
    while (j > 0 && !starts_here(text, j)) --j;
    return j;
}

uint64_t devui_text_floor(string_view text, uint64_t i) {
    text = checked(text);
    if (i >= text.len) return text.len;
    while (i > 0 && !starts_here(text, i)) --i;
    return i;
}

uint64_t devui_text_ceil(string_view text, uint64_t i) {
    text = checked(text);
    if (i > text.len) i = text.len;
    while (i < text.len && !starts_here(text, i)) ++i;
    return i;
}

uint64_t devui_text_offset(string_view text, int32_t n) {
    text = checked(text);
    uint64_t i = 0;
    for (int32_t k = 0; k < n && i < text.len; ++k) i = devui_text_next(text, i);
    return i;
}

string_view devui_text_head(string_view text, int32_t n, uint64_t max_bytes) {
    text = checked(text);
    if (n <= 0 || text.len == 0) return string_view{nullptr, 0};
    uint64_t end = devui_text_offset(text, n);
    if (end > max_bytes) end = devui_text_floor(text, max_bytes);
    return slice(text, 0, end);
}

// ---------------------------------------------------------------------------------------------
// Wrapping

uint8_t devui_text_line(uint8_t face, string_view text, int32_t width, uint64_t* position, string_view* line) {
    text = checked(text);
    devui_face_metrics m = devui_face_query(face);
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
        if (b == '\n') {
            *line = slice(text, start, i);
            *position = i + 1;
            return 1;
        }
        bool space = b == ' ';
        sum += advance_at(face, text, i, next);
        if (sum > width && i != start) {
            if (space && seen) {
                uint64_t end = previous_space ? break_at : i;
                uint64_t p = next;
                while (p < text.len && text.ptr[p] == ' ') ++p;
                if (p < text.len && text.ptr[p] == '\n') ++p;
                *line = slice(text, start, end);
                *position = p;
            } else if (resume > start) {
                *line = slice(text, start, break_at);
                *position = resume;
            } else {
                *line = slice(text, start, i);
                *position = i;
            }
            return 1;
        }
        if (space && seen) {
            if (!previous_space) break_at = i;
            resume = next;
        }
        if (!space) seen = true;
        previous_space = space;
        i = next;
    }
    *line = slice(text, start, text.len);
    *position = text.len;
    return 1;
}

int32_t devui_face_wrapped_height(uint8_t face, string_view text, int32_t width) {
    int64_t h = devui_face_query(face).cell_h;
    if (h + 2 <= 0) return 0;
    int64_t cap = INT32_MAX / (2 * (h + 2));
    int64_t lines = 0;
    uint64_t position = 0;
    string_view line;
    while (lines < cap && devui_text_line(face, text, width, &position, &line)) ++lines;
    return lines == 0 ? 0 : clamp_i32((h + 2) * lines - 2);
}

uint8_t devui_face_draw_wrapped(uint8_t face, devui_rect rect, string_view text, uint32_t colour) {
    text = checked(text);
    devui_face_metrics m = devui_face_query(face);
    int64_t h = m.cell_h, pitch = h + 2;
    int64_t room = pitch > 0 ? (int64_t(rect.h) + 2) / pitch : 0;
    if (rect.w < m.cell_w || room <= 0) return text.len ? 2 : 0;
    devui_rect clip;
    devui_clip_current(&clip);
    uint64_t position = 0;
    string_view line;
    for (int64_t i = 0; i < room && devui_text_line(face, text, rect.w, &position, &line); ++i) {
        int32_t y = clamp_i32(rect.y + i * pitch);
        if (i == room - 1 && position < text.len) {
            string_view prefix = slice(line, 0, head_size(face, line, devui_sub_sat(rect.w, DEVUI_CUT_MARK_WIDTH)));
            int64_t w = devui_face_width(face, prefix);
            int64_t shown = w + DEVUI_CUT_MARK_WIDTH < rect.w ? w + DEVUI_CUT_MARK_WIDTH : rect.w;
            devui_rect box{rect.x, y, int32_t(shown), int32_t(h)};
            if (!overlaps(box, clip)) return 2;
            devui_face_draw(face, devui_point{rect.x, y}, prefix, colour);
            draw_cut_mark(face, devui_point{clamp_i32(rect.x + w), y}, colour);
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

int32_t devui_wrapped_height(string_view text, int32_t width) {
    return devui_face_wrapped_height(DEVUI_FACE_BODY, text, width);
}

uint8_t devui_draw_wrapped(devui_rect rect, string_view text, uint32_t colour) {
    return devui_face_draw_wrapped(DEVUI_FACE_BODY, rect, text, colour);
}

// ---------------------------------------------------------------------------------------------
// Search

uint8_t contains_folded(string_view haystack, string_view needle) {
    haystack = checked(haystack);
    needle = checked(needle);
    if (needle.len == 0) return 1;
    if (needle.len > haystack.len) return 0;
    for (uint64_t i = 0; i + needle.len <= haystack.len; ++i) {
        uint64_t k = 0;
        while (k < needle.len && fold(uint8_t(haystack.ptr[i + k])) == fold(uint8_t(needle.ptr[k]))) ++k;
        if (k == needle.len) return 1;
    }
    return 0;
}

string_view next_word(string_view text, uint64_t* position) {
    text = checked(text);
    uint64_t ignored = 0;
    if (!position) position = &ignored;
    uint64_t p = *position < text.len ? *position : text.len;
    while (p < text.len && text.ptr[p] == ' ') ++p;
    uint64_t start = p;
    while (p < text.len && text.ptr[p] != ' ') ++p;
    *position = p;
    return slice(text, start, p);
}
