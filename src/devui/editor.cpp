// Text editor and content scroll bars. See devui/editor.h.
//
// All of it is integer arithmetic on byte offsets and pixels; the only float is the wheel, whose
// notches are rounded half away from zero in single precision and converted with saturation.
#include "devui/editor.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "devui/base.h"
#include "devui/buttons.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/glyphs.h"
#include "devui/items.h"
#include "devui/style.h"
#include "devui/text.h"

namespace {

constexpr int32_t CW = DEVUI_EDITOR_CELL_W;
constexpr int32_t LH = DEVUI_EDITOR_LINE_H;
constexpr int32_t BAR = 8;
constexpr int32_t BAR_ROOM = 12;

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// The caller's buffer during one pass.
struct buffer {
    char* text;
    uint32_t len;
    uint32_t cap;
    string_view view() const { return string_view{text, len}; }
};

uint32_t line_count(const buffer& b) {
    uint32_t n = 1;
    for (uint32_t i = 0; i < b.len; i++) n += b.text[i] == '\n';
    return n;
}

// Line index of an offset: the line feeds before it.
uint32_t line_of(const buffer& b, uint32_t offset) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < offset && i < b.len; i++) n += b.text[i] == '\n';
    return n;
}

uint32_t line_start(const buffer& b, uint32_t line) {
    uint32_t i = 0;
    while (line > 0 && i < b.len) {
        if (b.text[i++] == '\n') line--;
    }
    return i;
}

uint32_t line_end(const buffer& b, uint32_t start) {
    uint32_t i = start;
    while (i < b.len && b.text[i] != '\n') i++;
    return i;
}

uint32_t next_char(const buffer& b, uint32_t i) {
    return uint32_t(devui_text_next(b.view(), i));
}

// Characters from the line start to the offset.
uint32_t column_of(const buffer& b, uint32_t start, uint32_t offset) {
    uint32_t n = 0;
    for (uint32_t i = start; i < offset && i < b.len; i = next_char(b, i)) n++;
    return n;
}

// The offset of a column on the line, at most its end.
uint32_t at_column(const buffer& b, uint32_t start, uint64_t column) {
    const uint32_t end = line_end(b, start);
    uint32_t i = start;
    for (uint64_t k = 0; k < column && i < end; k++) i = next_char(b, i);
    return i;
}

uint32_t widest_line(const buffer& b) {
    uint32_t widest = 0, start = 0;
    for (;;) {
        const uint32_t end = line_end(b, start);
        const uint32_t n = column_of(b, start, end);
        if (n > widest) widest = n;
        if (end >= b.len) return widest;
        start = end + 1;
    }
}

uint32_t decimal_digits(uint32_t v) {
    uint32_t n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

struct layout {
    uint32_t lines;
    uint64_t columns;  // widest line + 1, room for the caret after the last character
    int32_t digits;
    devui_rect content, gutter, text;
    devui_rect vbar, hbar;  // 0 x 0 when not shown
    uint8_t vwant, hwant;
    int32_t rows, cols;
    uint32_t max_line, max_column;
};

layout layout_of(devui_rect inner, const buffer& b) {
    layout l;
    std::memset(&l, 0, sizeof l);
    l.lines = line_count(b);
    l.columns = uint64_t(widest_line(b)) + 1;
    l.digits = l.lines < 10 ? 3 : int32_t(decimal_digits(l.lines) > 3 ? decimal_digits(l.lines) : 3);
    const int32_t gutter_w = l.digits * CW + 16;
    const int32_t W = inner.w > 0 ? inner.w : 0, H = inner.h > 0 ? inner.h : 0;
    const int32_t text_w = W > gutter_w ? W - gutter_w : 0;
    int32_t room_h = H;
    bool vwant = false, hwant = false;
    for (int i = 0; i < 2; i++) {
        vwant = uint32_t(room_h / LH) < l.lines;
        const int32_t room_w = vwant ? (text_w > BAR_ROOM ? text_w - BAR_ROOM : 0) : text_w;
        hwant = uint64_t(room_w / CW) < l.columns;
        room_h = hwant ? (H > BAR_ROOM ? H - BAR_ROOM : 0) : H;
    }
    l.vwant = vwant;
    l.hwant = hwant;
    const int32_t cw = vwant ? (W > BAR_ROOM ? W - BAR_ROOM : 0) : W;
    const int32_t ch = hwant ? (H > BAR_ROOM ? H - BAR_ROOM : 0) : H;
    l.content = devui_rect{inner.x, inner.y, cw, ch};
    const int32_t gw = gutter_w < cw ? gutter_w : cw;
    l.gutter = devui_rect{inner.x, inner.y, gw, ch};
    l.text = devui_rect_of(int64_t(inner.x) + gw, inner.y, cw - gw, ch);
    if (vwant && inner.w > BAR_ROOM && ch > 0)
        l.vbar = devui_rect_of(int64_t(inner.x) + inner.w - BAR, inner.y, BAR, ch);
    if (hwant && l.text.w >= 1 && inner.h >= BAR_ROOM)
        l.hbar = devui_rect_of(l.text.x, int64_t(inner.y) + ch + 4, l.text.w, BAR);
    l.rows = ch / LH;
    l.cols = l.text.w / CW;
    l.max_line = l.lines > uint32_t(l.rows) ? l.lines - uint32_t(l.rows) : 0;
    const uint64_t mc = l.columns > uint64_t(l.cols) ? l.columns - uint64_t(l.cols) : 0;
    l.max_column = mc > UINT32_MAX ? UINT32_MAX : uint32_t(mc);
    return l;
}

// ---- edits: the bytes behind move, caret and anchor end at the insertion's end or the
// deletion point

struct editing {
    buffer b;
    uint32_t caret, anchor;
    bool changed, refused, moved, reveal;
};

void remove_range(editing& e, uint32_t from, uint32_t to) {
    if (to <= from) return;
    std::memmove(e.b.text + from, e.b.text + to, e.b.len - to);
    e.b.len -= to - from;
    e.caret = e.anchor = uint32_t(devui_text_ceil(e.b.view(), from));
    e.changed = true;
}

bool remove_selection(editing& e) {
    if (e.caret == e.anchor) return false;
    const uint32_t a = e.caret < e.anchor ? e.caret : e.anchor;
    const uint32_t z = e.caret < e.anchor ? e.anchor : e.caret;
    remove_range(e, a, z);
    return true;
}

// Inserts n bytes at the caret: copies of src, or n copies of fill when src is null. The caller
// made sure they fit.
void insert(editing& e, const char* src, uint32_t n, char fill) {
    const uint32_t at = e.caret;
    std::memmove(e.b.text + at + n, e.b.text + at, e.b.len - at);
    if (src) {
        std::memcpy(e.b.text + at, src, n);
    } else {
        std::memset(e.b.text + at, fill, n);
    }
    e.b.len += n;
    e.caret = e.anchor = at + n;
    e.changed = true;
}

bool fits(const editing& e, uint32_t n) {
    return e.b.cap - e.b.len >= n;
}

void move_caret(editing& e, uint32_t to, bool keep_anchor) {
    if (to != e.caret) e.moved = true;
    e.caret = to;
    if (!keep_anchor) {
        if (e.anchor != to) e.moved = true;
        e.anchor = to;
    }
}

// The offset under the pointer: rows above or below the text area select into the line just
// outside the view.
uint32_t offset_at(const buffer& b, const layout& l, uint32_t scroll_line, uint32_t scroll_column, int32_t px,
                   int32_t py) {
    const int64_t dy = int64_t(py) - l.text.y;
    int64_t row = dy >= 0 ? dy / LH : -((-dy + LH - 1) / LH);
    row = clamp64(row, -1, l.rows);
    int64_t line = int64_t(scroll_line) + row;
    if (line < 0) line = 0;
    if (line > int64_t(l.lines) - 1) line = int64_t(l.lines) - 1;
    const uint32_t start = line_start(b, uint32_t(line));
    if (px < l.text.x) return start;
    const int64_t dx = int64_t(px) - l.text.x + 4;
    const int64_t column = (dx >= 0 ? dx / CW : -((-dx + CW - 1) / CW)) + int64_t(scroll_column);
    return at_column(b, start, column < 0 ? 0 : uint64_t(column));
}

void reveal(const buffer& b, const layout& l, uint32_t caret, int64_t* scroll_line, int64_t* scroll_column) {
    const int64_t line = line_of(b, caret);
    if (line < *scroll_line) *scroll_line = line;
    if (line >= *scroll_line + l.rows) *scroll_line = line - l.rows + 1;
    if (*scroll_line > l.max_line) *scroll_line = l.max_line;
    const int64_t column = column_of(b, line_start(b, uint32_t(line)), caret);
    if (column < *scroll_column) *scroll_column = column;
    if (column >= *scroll_column + l.cols) *scroll_column = column - l.cols + 1;
    if (*scroll_column > l.max_column) *scroll_column = l.max_column;
}

void fill(devui_rect r, uint32_t slot) {
    if (r.w > 0 && r.h > 0) devui_draw_rounded_rect(r, 0, devui_style_color(slot));
}

// Thumb geometry of a content bar, with a horizontal bar turned into a vertical one.
devui_rect transpose(devui_rect r) {
    return devui_rect{r.y, r.x, r.h, r.w};
}

devui_rect bar_thumb(devui_rect rect, uint8_t horizontal, int32_t total, int32_t position) {
    const devui_rect track = horizontal ? transpose(rect) : rect;
    const devui_rect t = devui_scrollbar_thumb_content(track, total, position);
    return horizontal ? transpose(t) : t;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Content scroll bars

uint8_t devui_bar_drag(devui_rect rect, uint8_t horizontal, uint64_t id, int32_t total, int32_t position,
                       int32_t* new_position) {
    const int32_t length = horizontal ? rect.w : rect.h;
    if (length >= total) return 0;
    devui_context& c = g_devui;
    const devui_rect track = horizontal ? transpose(rect) : rect;
    const devui_rect thumb = devui_scrollbar_thumb_content(track, total, position);
    const bool was_active = c.active != 0;
    devui_widget_behaviour(id, rect);
    if (c.active != id) return 0;
    const int32_t p = horizontal ? c.input.x : c.input.y;
    if (!was_active && c.input.left_pressed) {
        const int32_t q = horizontal ? c.input.y : c.input.x;
        const bool inside = devui_rect_contains(thumb, q, p);
        c.widgets.grab_offset = inside ? devui_sub_sat(p, thumb.y) : thumb.h / 2;
    }
    const int32_t top = devui_sub_sat(p, c.widgets.grab_offset);
    if (top == thumb.y) return 0;
    if (new_position) *new_position = devui_scrollbar_scroll_at_content(track, total, top);
    return 1;
}

void devui_bar_draw(devui_rect rect, uint8_t horizontal, uint64_t id, int32_t total, int32_t position,
                    uint8_t disabled) {
    if (rect.w <= 0 || rect.h <= 0) return;
    const devui_context& c = g_devui;
    devui_draw_rounded_rect(rect, 4, devui_style_color(3));
    const uint32_t slot = disabled ? 13 : c.active == id ? 6 : c.hot == id ? 5 : 4;
    devui_draw_rounded_rect(bar_thumb(rect, horizontal, total, position), 4, devui_style_color(slot));
}

// ---------------------------------------------------------------------------------------------
// Editor

uint64_t devui_editor(devui_rect rect, string_view label, const devui_editor_marker* markers, uint32_t marker_count,
                      devui_editor_state* state, char* text, uint32_t* length, uint32_t capacity) {
    devui_context& c = g_devui;
    const uint64_t id = devui_id_from_label(label);
    const uint8_t disabled = c.disabled;
    if (!state || !length) return c.focus.id == id && id != 0 ? DEVUI_EDITOR_FOCUSED : 0;
    if (!text) capacity = 0;
    if (!markers) marker_count = 0;
    // A length past the capacity would read and write outside the caller's buffer.
    if (*length > capacity) *length = capacity;
    editing e{buffer{text, *length, capacity}, 0, 0, false, false, false, false};
    const buffer& b = e.b;
    e.caret = uint32_t(devui_text_floor(b.view(), state->caret));
    e.anchor = uint32_t(devui_text_floor(b.view(), state->anchor));
    if (disabled) {
        if (c.active == id) {
            c.active = 0;
            devui_capture_sync();
        }
        if (c.focus.id == id) devui_keyboard_drop();
    }
    auto focus_bit = [&]() -> uint64_t { return c.focus.id == id ? DEVUI_EDITOR_FOCUSED : 0; };

    devui_rect inner{0, 0, 0, 0};
    if (!devui_well(rect, &inner)) {
        const layout l = layout_of(devui_rect{0, 0, 0, 0}, b);
        if (state->scroll_line > l.max_line) state->scroll_line = l.max_line;
        if (state->scroll_column > l.max_column) state->scroll_column = l.max_column;
        state->caret = e.caret;
        state->anchor = e.anchor;
        return focus_bit();
    }

    layout l = layout_of(inner, b);
    int64_t scroll_line = state->scroll_line < l.max_line ? state->scroll_line : l.max_line;
    int64_t scroll_column = state->scroll_column < l.max_column ? state->scroll_column : l.max_column;
    uint32_t preferred = state->preferred_column;
    const devui_input& in = c.input;
    const bool shift = (in.keys & DEVUI_KEY_SHIFT) != 0, ctrl = (in.keys & DEVUI_KEY_CTRL) != 0;

    if (!disabled) {
        const bool was_active = c.active != 0;
        devui_widget_behaviour(id, l.content);
        const bool pointer_moves = c.active == id;
        if (pointer_moves) {
            const uint32_t at = offset_at(b, l, uint32_t(scroll_line), uint32_t(scroll_column), in.x, in.y);
            if (!was_active && in.left_pressed) {
                if (c.focus.id == id) {
                    c.focus.claimed = 1;
                    move_caret(e, at, shift);
                } else {
                    devui_keyboard_take(id, string_view{nullptr, 0}, 0, 0.0f, 0);
                    c.focus.claimed = 1;
                    move_caret(e, at, false);
                }
            } else {
                move_caret(e, at, true);
            }
            if (e.moved) preferred = column_of(b, line_start(b, line_of(b, e.caret)), e.caret);
        }

        if (c.focus.id == id) {
            c.focus.ran = 1;
            auto caret_column = [&]() { return column_of(b, line_start(b, line_of(b, e.caret)), e.caret); };
            if (in.keys & DEVUI_KEY_ESCAPE) {
                c.menu.escape_taken = 1;
                devui_keyboard_drop();
            } else {
                const uint32_t keys = in.keys;
                const uint32_t revealing = DEVUI_KEY_BACKSPACE | DEVUI_KEY_DELETE | DEVUI_KEY_LEFT | DEVUI_KEY_RIGHT |
                                           DEVUI_KEY_UP | DEVUI_KEY_DOWN | DEVUI_KEY_HOME | DEVUI_KEY_END |
                                           DEVUI_KEY_ENTER | DEVUI_KEY_PAGE_UP | DEVUI_KEY_PAGE_DOWN;
                if (keys & revealing) e.reveal = true;
                if (keys & DEVUI_KEY_BACKSPACE) {
                    if (!remove_selection(e) && e.caret > 0) {
                        remove_range(e, uint32_t(devui_text_previous(b.view(), e.caret)), e.caret);
                    }
                    preferred = caret_column();
                }
                if (keys & DEVUI_KEY_DELETE) {
                    if (!remove_selection(e) && e.caret < b.len) remove_range(e, e.caret, next_char(b, e.caret));
                    preferred = caret_column();
                }
                for (uint32_t key : {DEVUI_KEY_LEFT, DEVUI_KEY_RIGHT}) {
                    if (!(keys & key)) continue;
                    const bool left = key == DEVUI_KEY_LEFT;
                    if (shift || e.caret == e.anchor) {
                        const uint32_t to = left ? uint32_t(devui_text_previous(b.view(), e.caret)) : next_char(b, e.caret);
                        move_caret(e, to, shift);
                    } else {
                        const uint32_t lo = e.caret < e.anchor ? e.caret : e.anchor;
                        const uint32_t hi = e.caret < e.anchor ? e.anchor : e.caret;
                        move_caret(e, left ? lo : hi, false);
                    }
                    preferred = caret_column();
                }
                if (keys & DEVUI_KEY_UP) {
                    const uint32_t line = line_of(b, e.caret);
                    move_caret(e, line == 0 ? 0 : at_column(b, line_start(b, line - 1), preferred), shift);
                }
                if (keys & DEVUI_KEY_DOWN) {
                    const uint32_t line = line_of(b, e.caret);
                    move_caret(e, line + 1 >= l.lines ? b.len : at_column(b, line_start(b, line + 1), preferred), shift);
                }
                for (uint32_t key : {DEVUI_KEY_PAGE_UP, DEVUI_KEY_PAGE_DOWN}) {
                    if (!(keys & key)) continue;
                    const int64_t step = (l.rows - 1 > 1 ? l.rows - 1 : 1) * (key == DEVUI_KEY_PAGE_UP ? -1 : 1);
                    const int64_t target = clamp64(int64_t(line_of(b, e.caret)) + step, 0, int64_t(l.lines) - 1);
                    move_caret(e, at_column(b, line_start(b, uint32_t(target)), preferred), shift);
                    // Into [0, largest scroll line]: with fewer lines than rows, lines - rows
                    // is negative and would leave an empty interval.
                    scroll_line = clamp64(scroll_line + step, 0, l.max_line);
                }
                if (keys & DEVUI_KEY_HOME) {
                    move_caret(e, ctrl ? 0 : line_start(b, line_of(b, e.caret)), shift);
                    preferred = caret_column();
                }
                if (keys & DEVUI_KEY_END) {
                    move_caret(e, ctrl ? b.len : line_end(b, line_start(b, line_of(b, e.caret))), shift);
                    preferred = caret_column();
                }
                if (keys & DEVUI_KEY_ENTER) {
                    remove_selection(e);
                    const uint32_t start = line_start(b, line_of(b, e.caret));
                    uint32_t spaces = 0;
                    while (start + spaces < e.caret && b.text[start + spaces] == ' ') spaces++;
                    if (fits(e, 1)) {
                        insert(e, "\n", 1, 0);
                        if (spaces > 0) {
                            if (fits(e, spaces)) {
                                insert(e, nullptr, spaces, ' ');
                            } else {
                                e.refused = true;
                            }
                        }
                    } else {
                        e.refused = true;
                    }
                    preferred = caret_column();
                }
                const string_view typed{in.text, in.text_count};
                bool first = true;
                for (uint64_t i = 0; i < typed.len;) {
                    const string_view rest = sv_substr(typed, i, UINT64_MAX);
                    uint32_t cp = 0;
                    const uint32_t decoded = devui_text_decode(rest, &cp);
                    const uint32_t n = devui_text_typed(rest);
                    if (n == 0) {
                        i += decoded ? decoded : 1;
                        continue;
                    }
                    const uint32_t selected = e.caret > e.anchor ? e.caret - e.anchor : e.anchor - e.caret;
                    const uint32_t room = e.b.cap - e.b.len + (first ? selected : 0);
                    if (room < n) {
                        e.refused = true;
                        break;
                    }
                    if (first) remove_selection(e);
                    first = false;
                    insert(e, typed.ptr + i, n, 0);
                    i += n;
                    preferred = caret_column();
                }
            }
        }
        if (e.refused) {
            state->refused = 1;
        } else if (e.changed) {
            state->refused = 0;
        }
        if (e.changed) l = layout_of(inner, b);
        if (e.changed || e.moved || e.reveal) reveal(b, l, e.caret, &scroll_line, &scroll_column);

        if (in.wheel != 0 && std::isfinite(in.wheel) && devui_hit(rect)) {
            const int64_t n = devui_i32(double(std::round(in.wheel)));
            if (shift) {
                scroll_column = clamp64(scroll_column - 8 * n, 0, l.max_column);
            } else {
                scroll_line = clamp64(scroll_line - 4 * n, 0, l.max_line);
            }
        }
    }

    if (state->reveal) {
        reveal(b, l, e.caret, &scroll_line, &scroll_column);
        state->reveal = 0;
    }
    *length = b.len;
    if (scroll_line > l.max_line) scroll_line = l.max_line;
    if (scroll_column > l.max_column) scroll_column = l.max_column;

    const uint64_t vbar_id = devui_id_from_label_part(label, 1), hbar_id = devui_id_from_label_part(label, 2);
    const int32_t vtotal = devui_clamp_i32(int64_t(l.vbar.h) + int64_t(l.max_line) * LH);
    const int32_t htotal = devui_clamp_i32(int64_t(l.hbar.w) + int64_t(l.max_column) * CW);
    if (!disabled) {
        int32_t p = 0;
        if (l.vwant && l.vbar.w > 0 && l.vbar.h > 0 &&
            devui_bar_drag(l.vbar, 0, vbar_id, vtotal, devui_clamp_i32(scroll_line * LH), &p)) {
            const int64_t line = (int64_t(p) + 9) / LH;  // the nearest line
            scroll_line = p < -26 ? 0 : line < l.max_line ? line : l.max_line;
        }
        if (l.hwant && l.hbar.w > 0 && l.hbar.h > 0 &&
            devui_bar_drag(l.hbar, 1, hbar_id, htotal, devui_clamp_i32(scroll_column * CW), &p)) {
            const int64_t column = (int64_t(p) + 4) / CW;
            scroll_column = p < -11 ? 0 : column < l.max_column ? column : l.max_column;
        }
    }
    state->caret = e.caret;
    state->anchor = e.anchor;
    state->preferred_column = preferred;
    state->scroll_line = uint32_t(scroll_line);
    state->scroll_column = uint32_t(scroll_column);

    if (state->refused) {
        devui_draw_rounded_rect(rect, 4, devui_style_color(10));
        devui_draw_rounded_rect(devui_rect_of(int64_t(rect.x) + 1, int64_t(rect.y) + 1, int64_t(rect.w) - 2,
                                        int64_t(rect.h) - 2),
                                3, devui_style_color(7));
    }

    const bool focused = c.focus.id == id;
    const uint32_t caret_line = line_of(b, e.caret);
    const uint32_t caret_start = line_start(b, caret_line);
    const uint32_t caret_column = column_of(b, caret_start, e.caret);
    const uint32_t sel_lo = e.caret < e.anchor ? e.caret : e.anchor;
    const uint32_t sel_hi = e.caret < e.anchor ? e.anchor : e.caret;
    const uint32_t first_line = uint32_t(scroll_line);
    const uint32_t sc = uint32_t(scroll_column);
    const uint32_t shown_rows = l.lines - first_line < uint32_t(l.rows) ? l.lines - first_line : uint32_t(l.rows);

    if (l.text.w > 0 && l.content.h > 0) {
        devui_clip_begin(l.text);
        const uint32_t sel_slot = disabled ? 11 : focused ? 6 : 4;
        const uint32_t ink = devui_style_color(disabled ? 13 : 8), dim = devui_style_color(disabled ? 13 : 9);
        uint32_t start = line_start(b, first_line);
        for (uint32_t r = 0; r < shown_rows; r++) {
            const uint32_t li = first_line + r;
            const uint32_t end = line_end(b, start);
            const int64_t y = int64_t(l.text.y) + int64_t(LH) * r;
            const devui_rect row = devui_rect_of(l.text.x, y, l.text.w, LH);
            if (focused && li == caret_line) fill(row, 16);
            if (sel_lo != sel_hi && sel_lo <= end && sel_hi >= start) {
                const uint32_t a = sel_lo > start ? sel_lo : start, z = sel_hi < end ? sel_hi : end;
                const int64_t ca = column_of(b, start, a), cz = int64_t(column_of(b, start, z)) + (sel_hi > end ? 1 : 0);
                int64_t x0 = int64_t(l.text.x) + CW * (ca - int64_t(sc)), x1 = int64_t(l.text.x) + CW * (cz - int64_t(sc));
                x0 = clamp64(x0, l.text.x, int64_t(l.text.x) + l.text.w);
                x1 = clamp64(x1, l.text.x, int64_t(l.text.x) + l.text.w);
                if (x1 > x0) fill(devui_rect_of(x0, y, x1 - x0, LH), sel_slot);
            }
            // The characters from the scroll column on: runs of printable characters, spaces
            // left out, control characters as the cell for other characters.
            char probe[DEVUI_EDITOR_LINE_BYTES];
            uint32_t probe_len = 0;
            bool probe_full = false;
            uint32_t i = start, col = 0;
            while (col < sc && i < end) {
                i = next_char(b, i);
                col++;
            }
            uint32_t run = UINT32_MAX, run_col = 0;
            auto flush = [&](uint32_t upto) {
                if (run == UINT32_MAX) return;
                const int64_t x = int64_t(l.text.x) + int64_t(CW) * (int64_t(run_col) - sc);
                devui_draw_text(devui_point{devui_clamp_i32(x), devui_clamp_i32(y + 1)},
                                string_view{b.text + run, upto - run}, ink);
                run = UINT32_MAX;
            };
            for (uint32_t shown = 0; i < end && shown < uint32_t(l.cols); shown++, col++) {
                const uint32_t j = next_char(b, i);
                const uint8_t byte = uint8_t(b.text[i]);
                const bool control = byte < 32 || byte == 127;
                if (control || byte == ' ') {
                    flush(i);
                    if (control) {
                        const int64_t x = int64_t(l.text.x) + int64_t(CW) * (int64_t(col) - sc);
                        devui_draw_text(devui_point{devui_clamp_i32(x), devui_clamp_i32(y + 1)}, DEVUI_SV("\x7f"), dim);
                    }
                } else if (run == UINT32_MAX) {
                    run = i;
                    run_col = col;
                }
                if (!probe_full) {
                    const uint32_t n = control ? 1 : j - i;
                    if (probe_len + n <= sizeof probe) {
                        if (control) {
                            probe[probe_len] = '?';
                        } else {
                            std::memcpy(probe + probe_len, b.text + i, n);
                        }
                        probe_len += n;
                    } else {
                        probe_full = true;
                    }
                }
                i = j;
            }
            flush(i);
            devui_probe_record(row, DEVUI_PROBE_EDITOR_KIND, 0, string_view{probe, probe_len}, disabled);
            if (focused && li == caret_line && caret_column >= sc) {
                const int64_t dx = int64_t(CW) * (int64_t(caret_column) - sc);
                if (dx < l.text.w) fill(devui_rect_of(int64_t(l.text.x) + dx, y + 1, 1, 16), 8);
            }
            start = end + 1;
        }
        devui_clip_end();
    }

    if (l.gutter.w > 0 && l.gutter.h > 0) {
        devui_clip_begin(l.gutter);
        fill(devui_rect_of(int64_t(l.gutter.x) + l.digits * CW + 12, l.gutter.y, 1, l.gutter.h), 3);
        const int64_t number_end = int64_t(l.gutter.x) + int64_t(l.digits + 1) * CW;
        for (uint32_t r = 0; r < shown_rows; r++) {
            const uint32_t li = first_line + r;
            const int64_t y = int64_t(l.gutter.y) + int64_t(LH) * r;
            char number[16];
            const int n = std::snprintf(number, sizeof number, "%u", unsigned(li) + 1u);
            const uint32_t slot = disabled ? 13 : focused && li == caret_line ? 8 : 9;
            if (n > 0) {
                devui_draw_text(devui_point{devui_clamp_i32(number_end - int64_t(CW) * n), devui_clamp_i32(y + 1)},
                                string_view{number, uint64_t(n)}, devui_style_color(slot));
            }
            for (uint32_t m = 0; m < marker_count; m++) {
                if (markers[m].line != uint64_t(li) + 1) continue;
                devui_draw_rounded_rect(devui_rect_of(int64_t(l.gutter.x) + 1, y + 3, 6, 12), 2,
                                        devui_style_color(disabled ? 13 : 10));
                devui_tooltip_id(devui_id_from_label_part(label, li + 3), devui_rect_of(l.gutter.x, y, l.gutter.w, LH),
                                 markers[m].text);
                break;
            }
        }
        devui_clip_end();
    }

    if (l.vwant) devui_bar_draw(l.vbar, 0, vbar_id, vtotal, devui_clamp_i32(scroll_line * LH), disabled);
    if (l.hwant) devui_bar_draw(l.hbar, 1, hbar_id, htotal, devui_clamp_i32(scroll_column * CW), disabled);

    if (focused) {
        devui_editor_export& x = c.focus.editor;
        x.id = id;
        x.caret_line = caret_line + 1;
        x.caret_column = caret_column + 1;
        const uint32_t anchor_line = line_of(b, e.anchor);
        x.anchor_line = anchor_line + 1;
        x.anchor_column = column_of(b, line_start(b, anchor_line), e.anchor) + 1;
        x.scroll_line = uint32_t(scroll_line) + 1;
        x.scroll_column = uint32_t(scroll_column);
        x.text_length = b.len;
        x.line_count = l.lines;
        x.selection_length = sel_hi - sel_lo;
        const uint32_t caret_end = line_end(b, caret_start);
        const uint64_t cut = caret_end - caret_start > DEVUI_EDITOR_LINE_BYTES
                                 ? devui_text_floor(string_view{b.text + caret_start, caret_end - caret_start},
                                                    DEVUI_EDITOR_LINE_BYTES)
                                 : caret_end - caret_start;
        if (cut) std::memcpy(x.line_text, b.text + caret_start, size_t(cut));
        x.line_len = uint32_t(cut);
    }
    return focus_bit() | (e.changed ? 1u : 0u);
}
