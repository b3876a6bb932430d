// The modal dialog and the search popup. See devui/dialog.h.
#include "devui/dialog.h"

#include <cstring>

#include "devui/base.h"
#include "devui/buttons.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/fields.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/items.h"
#include "devui/popups.h"
#include "devui/skin.h"
#include "devui/style.h"
#include "devui/tabs.h"
#include "devui/text.h"

namespace {

constexpr uint8_t PROBE_SEARCH_ITEM = 9;
// A stored selection above this index is read as no selection, just like one at or past the item
// count.
constexpr uint32_t LIST_SELECTION_MAX = 16383;
// The search list's rows: 24 px at a pitch of 24.
constexpr devui_list_geometry SEARCH_ROWS = {24, 24};
// Keys that devui_search handles itself. They are hidden from the query box, so an arrow or Enter
// acts on the list and not on the text as well.
constexpr uint32_t SEARCH_HIDDEN_KEYS = DEVUI_KEY_ENTER | DEVUI_KEY_ESCAPE | DEVUI_KEY_UP | DEVUI_KEY_DOWN |
                                        DEVUI_KEY_PAGE_UP | DEVUI_KEY_PAGE_DOWN;

int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}
int64_t max64(int64_t a, int64_t b) {
    return a > b ? a : b;
}
int32_t title_height() {
    return devui_face_query(DEVUI_FACE_TITLE).cell_h;
}
// Plain frames are 6 px shorter: their panels lack the skinned title's rule and gap.
int32_t plain_less() {
    return devui_skinned() ? 0 : 6;
}
// Works in 64 bits, so sizes near the int32 limits cannot wrap. An odd remainder goes to the right
// or bottom: a window 801 wide with w = 480 gives x = 321 / 2 = 160.
devui_rect centred(devui_size window, int64_t w, int64_t h) {
    return devui_rect_of((int64_t(window.w) - w) / 2, (int64_t(window.h) - h) / 2, w, h);
}
// A null config or group array counts as no groups, so loops bounded by this result never touch
// the pointer. Groups past DEVUI_SEARCH_GROUPS are ignored.
uint32_t groups_used(const devui_search_config* s) {
    if (!s || !s->groups) return 0;
    return s->group_count < DEVUI_SEARCH_GROUPS ? s->group_count : DEVUI_SEARCH_GROUPS;
}
uint32_t items_used(const devui_search_config* s) {
    return s && s->items ? s->item_count : 0;
}
// Folds ASCII letters only. Bytes of multi-byte characters pass unchanged, so an accented letter
// matches in begins_folded only in the same case.
uint8_t ascii_lower(uint8_t b) {
    return b >= 'A' && b <= 'Z' ? uint8_t(b + 32) : b;
}
bool begins_folded(string_view text, string_view word) {
    // Keeps the loop below inside text.
    if (word.len > text.len) return false;
    for (uint64_t i = 0; i < word.len; i++)
        if (ascii_lower(uint8_t(text.ptr[i])) != ascii_lower(uint8_t(word.ptr[i]))) return false;
    return true;
}

// Rows for the ranks already computed (one per item, 0 for items of unused groups).
uint32_t rows_from_ranks(const devui_search_config* s, const uint8_t* ranks, devui_search_row* rows,
                         uint32_t* out_matches) {
    // With rows null this only counts. Example: items 0 (group A, rank 1), 1 (group B, rank 2) and
    // 2 (group A, rank 2) give heading A, item 2, item 0, heading B, item 1; the result is 5 and
    // matches is 3.
    const uint32_t groups = groups_used(s), items = items_used(s);
    uint32_t n = 0, matches = 0;
    for (uint32_t g = 0; g < groups && n < DEVUI_SEARCH_ROWS; g++) {
        bool heading = false;
        for (uint8_t want = 2; want >= 1; want--) {
            for (uint32_t i = 0; i < items && n < DEVUI_SEARCH_ROWS; i++) {
                if (s->items[i].group != g || ranks[i] != want) continue;
                // The heading is written when the first item of its group turns up, so a group
                // without matches gets no row at all.
                if (!heading) {
                    if (rows) rows[n] = devui_search_row{1, g};
                    n++;
                    heading = true;
                    // The heading may have taken the last row; without this test the item would be
                    // written one past DEVUI_SEARCH_ROWS.
                    if (n >= DEVUI_SEARCH_ROWS) break;
                }
                if (rows) rows[n] = devui_search_row{0, i};
                n++;
                matches++;
            }
        }
    }
    if (out_matches) *out_matches = matches;
    return n;
}

void rank_all(const devui_search_config* s, string_view query, uint8_t* ranks) {
    const uint32_t groups = groups_used(s), items = items_used(s);
    for (uint32_t i = 0; i < items; i++) {
        const devui_search_item& it = s->items[i];
        // The group index comes from the caller and is checked before it is used. An item of a
        // group that is not used gets rank 0 and so is never listed.
        ranks[i] = it.group < groups ? devui_search_rank(query, it.text, s->groups[it.group]) : 0;
    }
}

// The index of the next item row from row (inclusive) in direction step, or -1.
int32_t item_row_from(const devui_search_row* rows, uint32_t n, int64_t row, int32_t step) {
    // Signed 64-bit, so that stepping up past row 0 gives -1 and ends the loop. A start outside
    // the rows, or an empty list, gives -1 too.
    for (int64_t r = row; r >= 0 && r < int64_t(n); r += step)
        if (!rows[r].header) return int32_t(r);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Dialog

devui_rect devui_dialog_place(devui_size window, uint8_t with_input) {
    const int64_t w = min64(window.w, 480);
    // With a skinned title 20 px high this is 120, or 150 with an input, and 6 less for a plain
    // frame. A smaller window wins, and the clamp below turns negative sizes into 0.
    const int64_t h = min64(window.h, int64_t(title_height()) + (with_input ? 130 : 100) - plain_less());
    return centred(window, max64(w, 0), max64(h, 0));
}

devui_rect devui_dialog_place_list(devui_size window) {
    const int64_t w = min64(window.w, 640);
    // The 136 px are everything but the title and the list. devui_dialog subtracts the same
    // figures to get the list's height back, so the two must change together.
    const int64_t h = min64(window.h, int64_t(title_height()) + 368 + 136 - plain_less());
    return centred(window, max64(w, 0), max64(h, 0));
}

void devui_dialog_set_text(string_view label, const devui_dialog_config* dialog, string_view text) {
    // Without an input there is nothing to fill, and the focus stays where it was.
    if (!dialog || !dialog->input || !dialog->input_length) return;
    const string_view t = devui_text_checked(text);
    // The cut may fall short of the capacity, since it moves back to a character boundary. The
    // length is the only end mark: no terminator is written.
    const uint64_t n = devui_text_floor(t, t.len < dialog->input_capacity ? t.len : dialog->input_capacity);
    // memmove, because the text may point into the input buffer itself.
    if (n) std::memmove(dialog->input, t.ptr, size_t(n));
    *dialog->input_length = uint32_t(n);
    // Label part 0 is also the id devui_dialog gives its input, so the focus taken here belongs to
    // that field and is not taken again in the next pass.
    field_focus_take(devui_id_from_label_part(label, 0), dialog->input, uint32_t(n), dialog->input_capacity,
                     int32_t(n));
}

int32_t devui_dialog(string_view label, const devui_dialog_config* dialog) {
    devui_context& c = g_devui;
    devui_dialog_state& d = c.dialog;
    // A nonzero d.id means that a dialog has already run in this pass.
    if (!dialog || d.id != 0 || c.layout.panel_open || c.panel_count > 0) return -1;
    const uint64_t id = devui_id_from_label(label);
    // First pass of this dialog: whatever was open or held beneath it is let go. With
    // last_selection at -1, a list that opens with a selection scrolls to it.
    if (id != d.prev_id) {
        devui_dropdown_close();
        devui_menu_close();
        devui_popup_close();
        c.active = 0;
        devui_keyboard_drop();
        d.last_selection = -1;
    }
    d.id = id;
    // A disabled state set around the call does not reach the dialog; its buttons take theirs from
    // disabled_mask.
    c.disabled = 0;
    devui_capture_sync();

    const devui_size window = devui_window_size();
    const bool has_input = dialog->input && dialog->input_length;
    const bool has_list = dialog->selected != nullptr;
    const devui_rect rect = has_list ? devui_dialog_place_list(window) : devui_dialog_place(window, has_input);
    d.rect = rect;
    // A copy of the pass's keys. The list and the closing decisions below read it, whatever is
    // hidden from the text box in between.
    const uint32_t keys = c.input.keys;
    // devui_overlay_begin does nothing when the overlay is already open, so only the call that
    // opened it may close it at the end.
    const bool was_open = devui_overlay_is_open();
    devui_overlay_begin();
    const devui_rect whole{0, 0, window.w, window.h};
    // Covers the whole window and is drawn before the panel, so it lies above the main list and
    // under the dialog.
    if (devui_panel_publish(whole)) devui_draw_rounded_rect(whole, 0, devui_style_color(14));
    devui_panel_begin(dialog->title, rect);
    devui_label(dialog->message);

    if (has_input) {
        devui_rect row;
        if (devui_layout_next(24, &row)) {
            const uint64_t input_id = devui_id_from_label_part(label, 0);
            // While the dialog is shown its input takes the keyboard back from any other field.
            if (c.focus.id != input_id)
                field_focus_take(input_id, dialog->input, *dialog->input_length, dialog->input_capacity,
                                 int32_t(*dialog->input_length));
            c.focus.claimed = 1;
            // Enter and Escape end the dialog and, with a list, Up and Down move its selection;
            // the text box must not act on them too.
            uint32_t hidden = DEVUI_KEY_ENTER | DEVUI_KEY_ESCAPE;
            if (has_list) hidden |= DEVUI_KEY_UP | DEVUI_KEY_DOWN;
            c.input.keys = keys & ~hidden;
            text_box(row, input_id, dialog->input, dialog->input_length, dialog->input_capacity,
                     dialog->input_mode);
            // Put back for the widgets that run after the text box.
            c.input.keys = keys;
            d.input_rect = row;
        }
    }

    devui_rect list_row{};
    bool list_laid = false;
    if (has_list) {
        // The list gives way when the window is short. With a skinned title of 20 px the full
        // dialog is 524 px high and the list 368; in a window 400 px high it gets 400 - 20 - 136 =
        // 244.
        const int64_t h = min64(368, int64_t(rect.h) + plain_less() - title_height() - 136);
        if (h > 0) list_laid = devui_layout_next(int32_t(h), &list_row) != 0;
    }

    devui_rect error_row;
    // The row is taken even when the error is empty, so the buttons do not move when an error
    // appears.
    if (devui_layout_next(16, &error_row))
        devui_face_draw_fit(DEVUI_FACE_BODY, devui_point{error_row.x, error_row.y}, dialog->error, error_row.w,
                            DEVUI_FIT_TAIL, devui_style_color(10), nullptr);

    int32_t clicked = -1;
    const uint32_t n = dialog->button_count < DEVUI_DIALOG_BUTTONS ? dialog->button_count : DEVUI_DIALOG_BUTTONS;
    devui_rect button_row;
    // The test for n also guards the division by n below.
    if (n >= 1 && devui_layout_next(24, &button_row)) {
        // Equal widths with gaps of 6 px, at most 96 each. A row of 200 px with three buttons
        // gives (200 - 18 + 6) / 3 = 62.
        const int64_t bw = min64((int64_t(button_row.w) - 6 * int64_t(n) + 6) / int64_t(n), 96);
        if (bw > 0) {
            d.button_count = n;
            for (uint32_t i = 0; i < n; i++) {
                // Laid out from the right: the last button ends at the row's right edge, and each
                // earlier one is a width and a gap further left.
                const int64_t right = int64_t(button_row.x) + button_row.w - int64_t(n - 1 - i) * (bw + 6);
                const devui_rect br = devui_rect_of(right - bw, button_row.y, bw, button_row.h);
                d.buttons[i] = br;
                const bool is_default = i == dialog->default_button;
                c.disabled = (dialog->disabled_mask >> i) & 1u;
                const uint8_t hit = button(br, devui_id_from_label_part(label, i + 1), 0, dialog->buttons[i],
                                           is_default, is_default ? DEVUI_PIECE_RED + 4 : DEVUI_PIECE_GRAY);
                c.disabled = 0;
                if (devui_text_checked(dialog->button_tips[i]).len > 0) devui_tooltip(dialog->button_tips[i]);
                if (hit && clicked < 0) clicked = int32_t(i);
            }
        }
    }

    if (has_list) {
        const uint32_t count = dialog->items ? dialog->item_count : 0;
        // The stored u32 form of -1 becomes -1 again here. A selection that the current items no
        // longer cover is dropped, not clamped to the last row.
        int32_t sel = int32_t(*dialog->selected);
        if (count == 0 || sel < 0 || uint32_t(sel) >= count || uint32_t(sel) > LIST_SELECTION_MAX) sel = -1;
        if (dialog->activated) *dialog->activated = 0;
        int32_t scroll_store = 0;
        // Without a scroll field from the caller the offset starts at 0 in each pass, so wheel and
        // scroll bar movement does not carry over.
        int32_t* scroll = dialog->scroll ? dialog->scroll : &scroll_store;
        devui_rect inner;
        if (list_laid && devui_well(list_row, &inner)) {
            bool by_key = false;
            // From no selection, Down takes the first row and Up the last. At the ends the
            // selection stays put: with 5 items, Down on row 4 gives min(5, 4) = 4.
            if (count > 0 && (keys & DEVUI_KEY_DOWN)) {
                sel = sel < 0 ? 0 : int32_t(min64(int64_t(sel) + 1, int64_t(count) - 1));
                by_key = true;
            } else if (count > 0 && (keys & DEVUI_KEY_UP)) {
                sel = sel < 0 ? int32_t(count - 1) : int32_t(max64(int64_t(sel) - 1, 0));
                by_key = true;
            }
            devui_scroll_wheel(list_row, scroll);
            devui_rect content, thumb;
            scrollbar(inner, devui_id_from_label_part(label, 4), devui_list_content_height(count), scroll, &content,
                      &thumb);
            d.list_rect = content;
            // Scrolls to the selection only when it has changed. Doing so in every pass would pull
            // the list back as soon as the wheel moved the selected row out of view.
            if (sel >= 0 && (by_key || sel != d.last_selection))
                *scroll = devui_list_reveal_scroll(count, content.h, *scroll, uint32_t(sel));
            uint32_t first = 0, visible = 0;
            devui_list_rows(count, *scroll, content.h, &first, &visible);
            devui_overlay_clip(content);
            for (uint32_t i = first; i < first + visible; i++) {
                const devui_rect row = devui_list_row_rect(DEVUI_LIST_PLAIN, content, *scroll, i);
                // Label parts in use: 0 is the input, 1 to 3 the buttons, 4 the scroll bar, and
                // rows start at 5. Another widget needs a number outside these.
                const uint64_t row_id = devui_id_from_label_part(label, i + 5);
                // Read before the row runs, because the row may make itself active. Going from 0
                // to this row's id tells that the press began here, so the row is selected on the
                // press and not only on the release.
                const uint64_t before = c.active;
                const uint8_t hit = devui_selectable_row(row, row_id, dialog->items[i], int32_t(i) == sel);
                if (hit || (before == 0 && c.input.left_pressed && c.active == row_id)) sel = int32_t(i);
                if (c.active == row_id && devui_double_pressed(row_id)) {
                    sel = int32_t(i);
                    if (dialog->activated) *dialog->activated = 1;
                    // The row lets go of the pointer here, as the caller may close the dialog in
                    // answer to the double press.
                    c.active = 0;
                    devui_capture_sync();
                }
            }
            devui_overlay_clip(rect);
        }
        *dialog->selected = uint32_t(sel);
        d.last_selection = sel;
    }

    devui_panel_end();
    if (!was_open) devui_overlay_end();
    devui_last_item_clear();

    // A click wins over Enter and Enter over Escape. Escape is marked as taken on every path that
    // sees it, even when no button can answer it, so that the same press does not also act
    // elsewhere.
    const bool escape = (keys & DEVUI_KEY_ESCAPE) != 0;
    // Testing i < n first keeps the shift in range for whatever index the caller gives.
    const auto usable = [&](uint32_t i) { return i < n && !((dialog->disabled_mask >> i) & 1u); };
    if (clicked >= 0) {
        if (escape) c.menu.escape_taken = 1;
        return clicked;
    }
    // With the default button disabled Enter does nothing, and an Escape in the same pass is still
    // handled below.
    if ((keys & DEVUI_KEY_ENTER) && usable(dialog->default_button)) {
        if (escape) c.menu.escape_taken = 1;
        return int32_t(dialog->default_button);
    }
    if (escape) {
        c.menu.escape_taken = 1;
        return usable(dialog->cancel_button) ? int32_t(dialog->cancel_button) : -1;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Search

uint8_t devui_search_rank(string_view query, string_view text, string_view group) {
    const string_view q = devui_text_checked(query);
    const string_view t = devui_text_checked(text);
    const string_view g = devui_text_checked(group);
    uint64_t at = 0;
    string_view first = next_word(q, &at);
    // An empty query matches everything at rank 1, so each group then keeps the caller's order.
    if (first.len == 0) return 1;
    string_view word = first;
    while (word.len > 0) {
        // Words are looked up one by one and may match in different places. Query "red ca" finds
        // text "Carpet" in group "Red things" with rank 1; "ca red" gives rank 2, because the text
        // begins with the first word.
        if (!contains_folded(t, word) && !contains_folded(g, word)) return 0;
        word = next_word(q, &at);
    }
    return begins_folded(t, first) ? 2 : 1;
}

uint32_t devui_search_room(const devui_search_config* search) {
    // Enough for any query: a group has at most one heading and an item is listed at most once.
    // The minimum of 1 keeps a buffer sized from this from being empty.
    const uint64_t room = uint64_t(groups_used(search)) + items_used(search);
    return room < 1 ? 1 : room > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(room);
}

uint32_t devui_search_rows(const devui_search_config* search, string_view query, devui_search_row* rows,
                           uint32_t* out_matches) {
    const uint32_t items = items_used(search);
    // The heap stands in while no allocator has been set by devui_system_init.
    const devui_allocator* a = g_devui_draw.allocator;
    static const devui_allocator heap{heap_alloc, heap_free, nullptr};
    if (!a) a = &heap;
    uint8_t* ranks = items ? static_cast<uint8_t*>(devui_alloc(a, items, 1)) : nullptr;
    rank_all(search, query, ranks);
    const uint32_t n = rows_from_ranks(search, ranks, rows, out_matches);
    devui_free(a, ranks);
    return n;
}

devui_size devui_search_size(const devui_search_config* search) {
    // Counts the rows the stored query would list and measures their texts; the 16 px added to an
    // item stand for its indent under the heading.
    const devui_search_state& st = g_devui.popup.search;
    const string_view query{st.query, st.query_len};
    const uint32_t groups = groups_used(search), items = items_used(search);
    int64_t w = 192;
    uint32_t rows = 0;
    for (uint32_t g = 0; g < groups; g++) {
        bool heading = false;
        for (uint32_t i = 0; i < items; i++) {
            const devui_search_item& it = search->items[i];
            if (it.group != g || devui_search_rank(query, it.text, search->groups[g]) == 0) continue;
            if (!heading) {
                heading = true;
                rows++;
                w = max64(w, devui_face_width(DEVUI_FACE_BODY, search->groups[g]));
            }
            rows++;
            w = max64(w, int64_t(devui_face_width(DEVUI_FACE_BODY, it.text)) + 16);
        }
    }
    w = min64(w, 320);
    int64_t h;
    // The popup grows up to 12 rows: 12 * 24 + 44 = 332, which longer lists keep, with extra width
    // for the scroll bar. No rows give 68, room for the one line of empty_text.
    if (rows > 12) {
        w += devui_skinned() ? 16 : 12;
        h = 332;
    } else {
        h = rows == 0 ? 68 : int64_t(rows) * 24 + 44;
    }
    if (g_devui_draw.font) w = max64(w, min64(devui_face_width(DEVUI_FACE_BODY, search->empty_text), 320));
    return devui_size{devui_clamp_i32(w + 30), devui_clamp_i32(h)};
}

int32_t devui_search(string_view label, const devui_search_config* search) {
    devui_context& c = g_devui;
    devui_popup_state& p = c.popup;
    devui_search_state& s = p.search;
    const uint64_t id = devui_id_from_label(label);
    // Only the popup opened under this label is drawn, and once in a pass.
    if (!search || p.id == 0 || p.id != id || p.drawn) return -1;
    p.drawn = 1;
    const uint8_t saved_disabled = c.disabled;
    c.disabled = 0;

    // The size comes from the query as the last pass left it, since the box below has not run yet.
    // Typing therefore resizes the popup one pass later.
    const devui_rect placed = devui_context_place(devui_point{p.anchor.x, p.anchor.y}, devui_search_size(search),
                                                  devui_window_size());
    p.rect = placed;
    p.entry_count = 0;
    const bool was_open = devui_overlay_is_open();
    devui_overlay_begin();
    int32_t picked = -1;
    devui_rect inner;
    if (devui_well(placed, &inner)) {
        // Query box.
        const uint64_t query_id = devui_id_from_label_part(label, 0);
        const devui_rect query_rect{inner.x, inner.y, inner.w, inner.h < 24 ? inner.h : 24};
        if (c.focus.id != query_id)
            field_focus_take(query_id, s.query, s.query_len, DEVUI_SEARCH_QUERY_BYTES, int32_t(s.query_len));
        char before[DEVUI_SEARCH_QUERY_BYTES];
        const uint32_t before_len = s.query_len;
        // Kept to notice an edit. The length alone is not enough, since replacing one character
        // leaves it the same.
        std::memcpy(before, s.query, before_len);
        const uint32_t keys = c.input.keys;
        const uint32_t typed = c.input.text_count;
        c.input.keys = keys & ~SEARCH_HIDDEN_KEYS;
        // Characters that arrive in the opening pass are kept out of the query; the count is
        // restored after the box has run.
        if (!s.started) c.input.text_count = 0;
        text_box(query_rect, query_id, s.query, &s.query_len, DEVUI_SEARCH_QUERY_BYTES, DEVUI_FIELD_KEEP_TAIL);
        c.input.keys = keys;
        c.input.text_count = typed;
        c.focus.claimed = 1;
        if (inner.h > 30)
            devui_draw_rounded_rect(devui_rect{inner.x, devui_add_sat(inner.y, 26), inner.w, 1}, 0,
                                    devui_style_color(3));
        const bool query_changed = before_len != s.query_len || std::memcmp(before, s.query, before_len) != 0;

        // Rows, in the toolkit's scratch memory (kept between passes, grown when needed).
        const uint32_t room = devui_search_room(search);
        const uint32_t items = items_used(search);
        // One block holds the rows and, right behind them, one rank byte per item; the rows come
        // first because they need the alignment. A later, larger devui_plot_buffer request frees
        // the block, so neither pointer may be kept.
        devui_search_row* rows = static_cast<devui_search_row*>(
            devui_plot_buffer(uint64_t(room) * sizeof(devui_search_row) + items));
        uint8_t* ranks = reinterpret_cast<uint8_t*>(rows + room);
        rank_all(search, string_view{s.query, s.query_len}, ranks);
        uint32_t matches = 0;
        const uint32_t n = rows_from_ranks(search, ranks, rows, &matches);
        const devui_rect list = devui_rect_of(inner.x, int64_t(inner.y) + 30, inner.w, int64_t(inner.h) - 30);

        // Highlight.
        int32_t hrow = -1;
        // The highlight is remembered as an item, not a row, so it stays on that item when the
        // rows around it change.
        if (s.highlighted_item >= 0)
            for (uint32_t r = 0; r < n; r++)
                if (!rows[r].header && int32_t(rows[r].index) == s.highlighted_item) hrow = int32_t(r);
        bool reveal = false;
        // Starts over at the first rank-2 row, even if rank-1 items of an earlier group stand
        // above it, else at the first item.
        if (query_changed || !s.started || hrow < 0) {
            hrow = -1;
            for (uint32_t r = 0; r < n && hrow < 0; r++)
                if (!rows[r].header && ranks[rows[r].index] == 2) hrow = int32_t(r);
            if (hrow < 0) hrow = item_row_from(rows, n, 0, 1);
            s.scroll = 0;
            s.started = 1;
        }
        if (hrow >= 0) {
            // A page is the number of whole rows that fit, and at least 1 so that the keys still
            // move in a very low list.
            const int32_t page = int32_t(max64(list.h / 24, 1));
            int32_t to = hrow;
            if (keys & DEVUI_KEY_DOWN) {
                to = item_row_from(rows, n, int64_t(hrow) + 1, 1);
            } else if (keys & DEVUI_KEY_UP) {
                to = item_row_from(rows, n, int64_t(hrow) - 1, -1);
            } else if (keys & DEVUI_KEY_PAGE_DOWN) {
                // The target is clamped to the last row. If no item follows from there, the search
                // turns back up.
                const int64_t t = min64(int64_t(hrow) + page, int64_t(n) - 1);
                to = item_row_from(rows, n, t, 1);
                if (to < 0) to = item_row_from(rows, n, t, -1);
            } else if (keys & DEVUI_KEY_PAGE_UP) {
                // With a page of 8 and the highlight on row 5 the target is row 0, a heading, so
                // the highlight lands on row 1. The search always finds an item, since the current
                // one lies at or below the target.
                const int64_t t = max64(int64_t(hrow) - page, 0);
                to = item_row_from(rows, n, t, 1);
            }
            if (to >= 0 && to != hrow) {
                hrow = to;
                reveal = true;
            }
            if (keys & DEVUI_KEY_ENTER) picked = int32_t(rows[hrow].index);
        }
        if (reveal) {
            // The heading is brought into view first and the row second, so the row wins if both
            // do not fit.
            if (hrow > 0 && rows[hrow - 1].header)
                s.scroll = devui_list_reveal_scroll_with(SEARCH_ROWS, n, list.h, s.scroll, uint32_t(hrow - 1));
            s.scroll = devui_list_reveal_scroll_with(SEARCH_ROWS, n, list.h, s.scroll, uint32_t(hrow));
        }

        // Wheel, scroll bar, pointer.
        devui_scroll_wheel(list, &s.scroll);
        devui_rect content, thumb;
        scrollbar(list, devui_id_from_label_part(label, 1), devui_clamp_i32(int64_t(n) * 24), &s.scroll, &content,
                  &thumb);
        s.list_rect = content;
        s.thumb_rect = thumb;
        uint32_t first = 0, visible = 0;
        devui_list_rows_with(SEARCH_ROWS, n, s.scroll, content.h, &first, &visible);
        const devui_point pointer{c.input.x, c.input.y};
        // A pointer at rest must not take the highlight, or it would undo each arrow key in the
        // next pass.
        if (pointer.x != s.last_pointer.x || pointer.y != s.last_pointer.y || c.input.left_pressed) {
            for (uint32_t r = first; r < first + visible; r++) {
                if (rows[r].header) continue;
                const devui_rect row = devui_list_row_rect(SEARCH_ROWS, content, s.scroll, r);
                if (devui_hit(devui_rect_intersect(row, content))) hrow = int32_t(r);
            }
        }
        s.last_pointer = pointer;

        // Drawing.
        devui_overlay_clip(content);
        if (n == 0) {
            const int32_t ty = devui_ink_centred(content.y, 24);
            devui_face_draw_cut(DEVUI_FACE_BODY, devui_point{devui_add_sat(content.x, 8), ty}, search->empty_text,
                                devui_sub_sat(content.w, 16), DEVUI_FIT_TAIL, devui_style_color(9));
        }
        for (uint32_t r = first; r < first + visible; r++) {
            const devui_rect row = devui_list_row_rect(SEARCH_ROWS, content, s.scroll, r);
            const int32_t ty = devui_ink_centred(row.y, row.h);
            if (rows[r].header) {
                devui_face_draw_cut(DEVUI_FACE_BODY, devui_point{devui_add_sat(row.x, 8), ty},
                                    search->groups[rows[r].index], devui_sub_sat(row.w, 16), DEVUI_FIT_TAIL,
                                    devui_style_color(9));
                continue;
            }
            const uint32_t item = rows[r].index;
            // Built from the item, not the row, so a row's id stays with its item while the query
            // reorders the list.
            const uint64_t row_id = devui_id_from_label_part(label, item + 2);
            const uint8_t click = devui_widget_behaviour(row_id, devui_rect_intersect(row, content));
            if (int32_t(r) == hrow) devui_draw_rounded_rect(row, 4, devui_style_color(6));
            string_view fitted{};
            const string_view text = search->items[item].text;
            const uint8_t fit = devui_face_draw_fit(DEVUI_FACE_BODY, devui_point{devui_add_sat(row.x, 24), ty}, text,
                                                    devui_sub_sat(row.w, 32), DEVUI_FIT_TAIL, devui_style_color(8),
                                                    &fitted);
            devui_probe_record(row, PROBE_SEARCH_ITEM, 0, fitted, fit);
            // A text that did not fit gets a tip; it needs this row as the last item.
            if (fit != DEVUI_FIT_WHOLE) {
                devui_last_item_set(row_id, row);
                tip_cut(text, fit);
            }
            // A pick made with Enter stands, even if a row is clicked in the same pass.
            if (click && picked < 0) picked = int32_t(item);
        }
        devui_overlay_clip(placed);

        s.highlighted_row = hrow;
        // Carries the highlight to the next pass, where it is looked up again among the new rows.
        s.highlighted_item = hrow >= 0 ? int32_t(rows[hrow].index) : -1;
        s.first_row = first;
        s.visible_rows = visible;
        s.rows = n;
        s.matches = matches;
        if (picked >= 0) {
            devui_popup_close();
            if (c.focus.id == query_id) devui_keyboard_drop();
        }
    }
    if (!was_open) devui_overlay_end();
    c.disabled = saved_disabled;
    return picked;
}
