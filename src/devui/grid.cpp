// The data grid. See devui/grid.h.
#include "devui/grid.h"

#include <cmath>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/editor.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/items.h"
#include "devui/style.h"
#include "devui/text.h"

namespace {

constexpr int32_t ROW = DEVUI_GRID_ROW_H;
constexpr int32_t BAR = 12;  // 8 px thick and a 4 px gap

struct grid_layout {
    devui_rect inner;
    int32_t header_h;
    int32_t rows_y, rows_h;
    int32_t frozen_x, frozen_w;
    int32_t scrolled_x, scrolled_w;
    bool vbar, hbar;
    devui_rect vbar_rect, hbar_rect;
    uint32_t visible_rows;
    uint32_t max_scroll;
    uint32_t frozen;     // frozen columns
    uint32_t max_first;  // the largest first scrolled column
    uint32_t frozen_end;    // visible frozen columns are [0, frozen_end)
    uint32_t scrolled_end;  // visible scrolled columns are [first, scrolled_end)
};

int64_t pitches(const devui_grid_spec* s, uint32_t from, uint32_t to) {
    int64_t sum = 0;
    for (uint32_t j = from; j < to; j++) sum += devui_grid_pitch(&s->columns[j]);
    return sum;
}

int32_t clamp32(int64_t v) {
    return devui_clamp_i32(v);
}

grid_layout layout(devui_rect inner, const devui_grid_spec* s, devui_grid_state* st) {
    grid_layout l{};
    l.inner = inner;
    const int32_t W = inner.w > 0 ? inner.w : 0, H = inner.h > 0 ? inner.h : 0;
    const uint32_t n = s->column_count;
    bool titled = false;
    for (uint32_t j = 0; j < n; j++) titled = titled || devui_text_checked(s->columns[j].title).len > 0;
    l.header_h = titled ? (H < 20 ? H : 20) : 0;
    l.rows_y = inner.y + l.header_h;
    const int32_t rows_h0 = H - l.header_h;
    l.frozen = s->frozen < n ? s->frozen : n;
    const int64_t fw = pitches(s, 0, l.frozen);
    l.frozen_x = inner.x;
    l.frozen_w = fw < W ? int32_t(fw) : W;
    l.scrolled_x = clamp32(int64_t(inner.x) + l.frozen_w);
    const int32_t scrolled_w0 = W - l.frozen_w;
    const int64_t rest = pitches(s, l.frozen, n);
    const int64_t content_h = int64_t(s->row_count) * ROW;
    bool v = content_h > rows_h0;
    bool h = rest > scrolled_w0 - (v ? BAR : 0);
    v = content_h > rows_h0 - (h ? BAR : 0);
    h = rest > scrolled_w0 - (v ? BAR : 0);
    l.vbar = v && W > BAR && rows_h0 > 0;
    l.hbar = h && scrolled_w0 > 0 && rows_h0 >= BAR;
    l.rows_h = rows_h0 - (l.hbar ? BAR : 0);
    if (l.rows_h < 0) l.rows_h = 0;
    l.scrolled_w = scrolled_w0 - (l.vbar ? BAR : 0);
    if (l.scrolled_w < 0) l.scrolled_w = 0;
    l.vbar_rect = devui_rect{clamp32(int64_t(inner.x) + W - 8), l.rows_y, 8, l.rows_h};
    l.hbar_rect = devui_rect{l.scrolled_x, clamp32(int64_t(l.rows_y) + l.rows_h + 4), l.scrolled_w, 8};
    l.visible_rows = uint32_t(l.rows_h / ROW);
    l.max_scroll = s->row_count > l.visible_rows ? s->row_count - l.visible_rows : 0;
    // The lowest first column from which everything left fits.
    l.max_first = l.frozen;
    if (n > l.frozen) {
        l.max_first = n - 1;
        int64_t sum = 0;
        for (uint32_t k = n; k > l.frozen; k--) {
            sum += devui_grid_pitch(&s->columns[k - 1]);
            if (sum > l.scrolled_w) break;
            l.max_first = k - 1;
        }
    }
    if (st->scroll_row > l.max_scroll) st->scroll_row = l.max_scroll;
    if (st->first_column < l.frozen) st->first_column = l.frozen;
    if (st->first_column > l.max_first) st->first_column = l.max_first;
    int64_t sum = 0;
    l.frozen_end = 0;
    for (uint32_t j = 0; j < l.frozen; j++) {
        sum += devui_grid_pitch(&s->columns[j]);
        if (sum > l.frozen_w) break;
        l.frozen_end = j + 1;
    }
    sum = 0;
    l.scrolled_end = st->first_column;
    for (uint32_t j = st->first_column; j < n; j++) {
        sum += devui_grid_pitch(&s->columns[j]);
        if (sum > l.scrolled_w) break;
        l.scrolled_end = j + 1;
    }
    return l;
}

bool frozen_column(const grid_layout& l, uint32_t j) {
    return j < l.frozen;
}
bool column_visible(const grid_layout& l, const devui_grid_state* st, uint32_t j) {
    return j < l.frozen ? j < l.frozen_end : j >= st->first_column && j < l.scrolled_end;
}
// The left end of column j's slot (before its gap) in its region.
int64_t slot_x(const grid_layout& l, const devui_grid_spec* s, const devui_grid_state* st, uint32_t j) {
    if (frozen_column(l, j)) return int64_t(l.frozen_x) + pitches(s, 0, j);
    if (j >= st->first_column) return int64_t(l.scrolled_x) + pitches(s, st->first_column, j);
    return int64_t(l.scrolled_x) - pitches(s, j, st->first_column);
}
devui_rect cell_rect(const grid_layout& l, const devui_grid_spec* s, const devui_grid_state* st, uint32_t row,
                     uint32_t j) {
    const devui_grid_column& c = s->columns[j];
    return devui_rect{clamp32(slot_x(l, s, st, j) + int64_t(c.gap) * 8),
                      clamp32(int64_t(l.rows_y) + (int64_t(row) - st->scroll_row) * ROW), clamp32(int64_t(c.width) * 8 + 4),
                      ROW};
}
devui_rect row_span(const grid_layout& l, const devui_grid_spec* s, const devui_grid_state* st, uint32_t row) {
    int64_t right = l.frozen_x;
    if (l.scrolled_end > st->first_column) right = slot_x(l, s, st, l.scrolled_end - 1) + devui_grid_pitch(&s->columns[l.scrolled_end - 1]);
    else if (l.frozen_end > 0) right = slot_x(l, s, st, l.frozen_end - 1) + devui_grid_pitch(&s->columns[l.frozen_end - 1]);
    return devui_rect{l.frozen_x, clamp32(int64_t(l.rows_y) + (int64_t(row) - st->scroll_row) * ROW),
                      clamp32(right - l.frozen_x), ROW};
}
bool any_selectable(const devui_grid_spec* s) {
    for (uint32_t j = 0; j < s->column_count; j++)
        if (!s->columns[j].skip) return true;
    return false;
}
int64_t nearest_selectable(const devui_grid_spec* s, int64_t from, int32_t step) {
    for (int64_t j = from; j >= 0 && j < int64_t(s->column_count); j += step)
        if (!s->columns[j].skip) return j;
    return -1;
}
bool row_visible(const grid_layout& l, const devui_grid_state* st, uint32_t row) {
    return row >= st->scroll_row && row - st->scroll_row < l.visible_rows;
}

void draw_headers(const grid_layout& l, const devui_grid_spec* s, const devui_grid_state* st, uint32_t from,
                  uint32_t to, uint32_t colour) {
    for (uint32_t j = from; j < to; j++) {
        const string_view title = devui_text_checked(s->columns[j].title);
        if (title.len == 0) continue;
        const devui_rect cj = cell_rect(l, s, st, st->scroll_row, j);
        int64_t end = 0;
        uint32_t k = j + 1;
        while (k < to && devui_text_checked(s->columns[k].title).len == 0) k++;
        if (k < to) {
            end = int64_t(cell_rect(l, s, st, st->scroll_row, k).x) - 6;
        } else {
            const devui_rect last = cell_rect(l, s, st, st->scroll_row, to - 1);
            end = int64_t(last.x) + last.w - 2;
        }
        const int64_t x = int64_t(cj.x) + 2;
        const int64_t room = end - x;
        if (room > 7)
            devui_draw_text_cut(devui_point{clamp32(x), clamp32(int64_t(l.inner.y) + 2)}, title, clamp32(room / 8),
                                DEVUI_FIT_TAIL, colour);
    }
}

}  // namespace

int64_t devui_grid_pitch(const devui_grid_column* c) {
    const int64_t w = c->width > 0 ? c->width : 0, g = c->gap > 0 ? c->gap : 0;
    return (w + g) * 8 + 4;
}

devui_grid_result devui_grid(devui_grid_result* out, devui_rect rect, string_view label, const devui_grid_spec* spec,
                             devui_grid_state* st) {
    devui_context& c = g_devui;
    devui_grid_result result{};
    if (!spec || !st || (!spec->columns && spec->column_count > 0)) {
        if (out) *out = result;
        return result;
    }
    const uint64_t id = devui_id_from_label(label);
    const uint8_t disabled = c.disabled;
    const uint32_t row_in = st->cursor_row, column_in = st->cursor_column;
    const uint32_t n = spec->column_count, rows = spec->row_count;
    if (rows > 0 && st->cursor_row > rows - 1) st->cursor_row = rows - 1;
    if (n > 0) {
        if (st->cursor_column > n - 1) st->cursor_column = n - 1;
        if (spec->columns[st->cursor_column].skip) {
            int64_t j = nearest_selectable(spec, int64_t(st->cursor_column) + 1, 1);
            if (j < 0) j = nearest_selectable(spec, int64_t(st->cursor_column) - 1, -1);
            if (j >= 0) st->cursor_column = uint32_t(j);
        }
    }
    devui_rect inner;
    const bool drawn = devui_well(rect, &inner) != 0;
    devui_focus_state& f = c.focus;
    if (drawn && !disabled) {
        if (c.input.left_pressed) {
            if (devui_hit(rect)) {
                f.grid_owner = id;
                f.grid_claimed = 1;
                f.grid_ran = 1;
            } else if (f.grid_owner == id) {
                f.grid_owner = 0;
            }
        } else if (f.grid_owner == id) {
            f.grid_ran = 1;
        }
    } else if (disabled && f.grid_owner == id) {
        f.grid_owner = 0;
    }
    if (!drawn) {
        result.changed = st->cursor_row != row_in || st->cursor_column != column_in;
        if (out) *out = result;
        return result;
    }
    grid_layout l = layout(inner, spec, st);
    const bool owner = f.grid_owner == id && id != 0;
    const bool selectable = any_selectable(spec);

    if (!disabled) {
        const devui_rect area{l.frozen_x, l.rows_y, clamp32(int64_t(l.frozen_w) + l.scrolled_w), l.rows_h};
        const uint64_t before = c.active;
        devui_widget_behaviour(id, area);
        if (before == 0 && c.input.left_pressed && c.active == id && c.input.y >= l.rows_y) {
            const uint32_t row = uint32_t((int64_t(c.input.y) - l.rows_y) / ROW);
            // A press on a visible row selects it.
            if (row < l.visible_rows && uint64_t(st->scroll_row) + row < rows) st->cursor_row = st->scroll_row + row;
            int64_t hit = -1;
            const bool in_frozen = c.input.x < l.scrolled_x;
            const uint32_t from = in_frozen ? 0 : st->first_column, to = in_frozen ? l.frozen_end : l.scrolled_end;
            int64_t start = in_frozen ? l.frozen_x : l.scrolled_x;
            for (uint32_t j = from; j < to && hit < 0; j++) {
                const int64_t end = slot_x(l, spec, st, j) + devui_grid_pitch(&spec->columns[j]);
                if (c.input.x >= start && c.input.x < end) hit = j;
                start = end;
            }
            if (hit >= 0 && !spec->columns[hit].skip) st->cursor_column = uint32_t(hit);
        }
        bool moved = st->cursor_row != row_in || st->cursor_column != column_in;
        const uint32_t keys = c.input.keys;
        if (owner && !devui_wants_keyboard() && rows > 0 && n > 0 && selectable) {
            const uint32_t r0 = st->cursor_row, c0 = st->cursor_column;
            const uint32_t step = l.visible_rows > 1 ? l.visible_rows - 1 : 1;
            if ((keys & DEVUI_KEY_UP) && st->cursor_row > 0) st->cursor_row--;
            if ((keys & DEVUI_KEY_DOWN) && st->cursor_row + 1 < rows) st->cursor_row++;
            if (keys & DEVUI_KEY_PAGE_UP) st->cursor_row = st->cursor_row > step ? st->cursor_row - step : 0;
            if (keys & DEVUI_KEY_PAGE_DOWN)
                st->cursor_row = uint64_t(st->cursor_row) + step < rows ? st->cursor_row + step : rows - 1;
            if (keys & DEVUI_KEY_HOME) st->cursor_row = 0;
            if (keys & DEVUI_KEY_END) st->cursor_row = rows - 1;
            if (keys & DEVUI_KEY_LEFT) {
                const int64_t j = nearest_selectable(spec, int64_t(st->cursor_column) - 1, -1);
                if (j >= 0) st->cursor_column = uint32_t(j);
            }
            if (keys & DEVUI_KEY_RIGHT) {
                const int64_t j = nearest_selectable(spec, int64_t(st->cursor_column) + 1, 1);
                if (j >= 0) st->cursor_column = uint32_t(j);
            }
            moved = moved || st->cursor_row != r0 || st->cursor_column != c0;
        }
        if (moved && rows > 0) {
            if (st->cursor_row < st->scroll_row) st->scroll_row = st->cursor_row;
            else if (l.visible_rows > 0 && st->cursor_row - st->scroll_row >= l.visible_rows)
                st->scroll_row = st->cursor_row - l.visible_rows + 1;
            if (st->scroll_row > l.max_scroll) st->scroll_row = l.max_scroll;
            if (n > 0 && st->cursor_column >= l.frozen) {
                if (st->cursor_column < st->first_column) {
                    st->first_column = st->cursor_column;
                } else {
                    while (st->first_column < st->cursor_column &&
                           pitches(spec, st->first_column, st->cursor_column + 1) > l.scrolled_w)
                        st->first_column++;
                }
                if (st->first_column > l.max_first) st->first_column = l.max_first;
            }
        }
        if (c.input.wheel != 0.0f && devui_hit(rect)) {
            const int64_t notches = devui_i64(std::round(double(c.input.wheel)));  // half away from zero
            int64_t sr = int64_t(st->scroll_row) - 4 * notches;
            sr = sr < 0 ? 0 : sr > int64_t(l.max_scroll) ? int64_t(l.max_scroll) : sr;
            st->scroll_row = uint32_t(sr);
        }
        l = layout(inner, spec, st);
    }

    const uint64_t vid = devui_id_from_label_part(label, 1), hid = devui_id_from_label_part(label, 2);
    if (l.vbar && l.vbar_rect.h > 0) {
        const int32_t total = clamp32(int64_t(l.vbar_rect.h) + int64_t(l.max_scroll) * ROW);
        int32_t p = 0;
        if (!disabled && devui_bar_drag(l.vbar_rect, 0, vid, total, clamp32(int64_t(st->scroll_row) * ROW), &p)) {
            const int64_t sr = p < -29 ? 0 : (int64_t(p) + 10) / ROW;
            st->scroll_row = uint32_t(sr < int64_t(l.max_scroll) ? (sr < 0 ? 0 : sr) : int64_t(l.max_scroll));
        }
        devui_bar_draw(l.vbar_rect, 0, vid, total, clamp32(int64_t(st->scroll_row) * ROW), disabled);
    }
    if (l.hbar && l.hbar_rect.w > 0) {
        const int32_t total = clamp32(int64_t(l.hbar_rect.w) + pitches(spec, l.frozen, l.max_first));
        int32_t p = 0;
        const int32_t position = clamp32(pitches(spec, l.frozen, st->first_column));
        if (!disabled && devui_bar_drag(l.hbar_rect, 1, hid, total, position, &p)) {
            uint32_t best = l.frozen;
            int64_t best_d = -1, offset = 0;
            for (uint32_t j = l.frozen; j <= l.max_first && j < n; j++) {
                const int64_t d = offset > p ? offset - p : p - offset;
                if (best_d < 0 || d < best_d) {
                    best = j;
                    best_d = d;
                }
                offset += devui_grid_pitch(&spec->columns[j]);
            }
            st->first_column = best;
        }
        devui_bar_draw(l.hbar_rect, 1, hid, total, clamp32(pitches(spec, l.frozen, st->first_column)), disabled);
    }
    l = layout(inner, spec, st);

    devui_clip_begin(inner);
    // Backgrounds.
    for (uint32_t r = 0; spec->row_colour && r < l.visible_rows && st->scroll_row + r < rows; r++) {
        const devui_rect span = row_span(l, spec, st, st->scroll_row + r);
        if (span.w <= 0) break;
        const uint32_t colour = spec->row_colour(spec->user, st->scroll_row + r);
        if (colour > 0xFFFFFFu) devui_draw_rounded_rect(span, 0, colour);
    }
    if (rows > 0 && selectable && row_visible(l, st, st->cursor_row))
        devui_draw_rounded_rect(row_span(l, spec, st, st->cursor_row), 0, devui_style_color(16));
    if (spec->marked_on && spec->marked_row < rows && row_visible(l, st, spec->marked_row)) {
        const devui_rect span = row_span(l, spec, st, spec->marked_row);
        if (span.w > 0) {
            devui_draw_rounded_rect(span, 0, spec->marked_fill);
            result.marked_shown = 1;
            result.marked_rect = span;
        }
    }
    // The cursor cell.
    const bool cursor_shown = rows > 0 && n > 0 && selectable && row_visible(l, st, st->cursor_row) &&
                              column_visible(l, st, st->cursor_column);
    if (cursor_shown)
        devui_draw_rounded_rect(cell_rect(l, spec, st, st->cursor_row, st->cursor_column), 4,
                                devui_style_color(disabled ? 12 : owner ? 6 : 4));
    // Headers.
    if (l.header_h >= 20) {
        const uint32_t colour = devui_style_color(disabled ? 13 : 9);
        if (l.frozen_end > 0) draw_headers(l, spec, st, 0, l.frozen_end, colour);
        if (l.scrolled_end > st->first_column) draw_headers(l, spec, st, st->first_column, l.scrolled_end, colour);
    }
    // Cells.
    for (uint32_t r = 0; spec->text && r < l.visible_rows && st->scroll_row + r < rows; r++) {
        const uint32_t row = st->scroll_row + r;
        for (uint32_t pass = 0; pass < 2; pass++) {
            const uint32_t from = pass == 0 ? 0 : st->first_column, to = pass == 0 ? l.frozen_end : l.scrolled_end;
            for (uint32_t j = from; j < to; j++) {
                const devui_grid_column& col = spec->columns[j];
                char scratch[64];
                string_view text = devui_text_checked(spec->text(spec->user, row, j, scratch, sizeof scratch));
                const bool placeholder = text.len == 0;
                if (placeholder) text = devui_text_checked(col.placeholder);
                const bool is_cursor = cursor_shown && row == st->cursor_row && j == st->cursor_column;
                uint32_t slot = 8;
                if (col.dim) slot = 9;
                if (placeholder) slot = 9;
                if (is_cursor && !col.skip) slot = 8;
                if (disabled) slot = 13;
                uint32_t colour = devui_style_color(slot);
                if (spec->marked_on && row == spec->marked_row && !is_cursor) colour = spec->marked_text;
                const devui_rect cr = cell_rect(l, spec, st, row, j);
                const uint8_t mode = col.align == 1 ? DEVUI_FIT_HEAD : DEVUI_FIT_TAIL;
                string_view fitted{};
                const uint8_t cut = devui_text_fit(text, col.width, mode, &fitted);
                int64_t offset = 0;
                if (col.align == 1)
                    offset = (int64_t(cut != DEVUI_FIT_WHOLE ? col.width - 1 : col.width) - devui_text_cells(fitted)) * 8;
                const devui_point at{clamp32(int64_t(cr.x) + 2 + offset), clamp32(int64_t(cr.y) + 2)};
                string_view shown{};
                const uint8_t fit = devui_draw_cut(at, text, col.width, mode, colour, &shown);
                devui_probe_record(cr, DEVUI_PROBE_GRID_KIND, 0, shown, fit);
            }
        }
    }
    devui_clip_end();
    result.changed = st->cursor_row != row_in || st->cursor_column != column_in;
    result.keyboard_owner = f.grid_owner == id && id != 0;
    if (out) *out = result;
    return result;
}
