// Single-line text fields: editing core, visible window, the focused edit step and the queue of
// pending field edits.
#include "devui/fields.h"

#include <cstring>

#include "devui/base.h"
#include "devui/items.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/skin.h"
#include "devui/style.h"
#include "devui/text.h"

namespace {

// Edits single-line text in the context's one edit buffer and draws the part that fits the box. A
// press in text_box becomes a byte offset through field_press_caret, then field_focus_take loads
// the edit buffer; field_focus_edit applies keys and typed text there and copies a changed head
// back to the caller. s_focus records how the caller's text was divided, so the focus must be
// taken before an edit can be written. Press and drawing share devui_field_window and
// field_text_cells, so both place characters in the same cells.
string_view view_of(const char* p, uint64_t n) {
    string_view v{};
    v.ptr = p;
    v.len = p ? n : 0;
    return v;
}

// The focus that the edit step is writing through. The edit buffer holds at most its 1,024 bytes
// of the caller's text; whatever lies beyond stays in the caller's buffer as a tail behind the
// edited head, so neither an edit nor Escape ever cuts bytes the field never showed. `wrote`
// tells Escape whether this focus changed the caller's text at all.
struct field_focus_record {
    uint64_t id;
    // Together with tail_len this adds up to the caller's length. It follows every write, while
    // tail_len stays fixed for the whole focus.
    uint32_t head_len;  // caller bytes that the edit buffer stands for
    uint32_t tail_len;  // caller bytes after them, kept as they were
    uint8_t wrote;
};
// One record is enough because the context has one focus. Its id is compared with the context's
// focus id before any write, so a record left from an earlier focus is not used for another field.
field_focus_record s_focus{};

// Puts text[0, n) in place of the head of the caller's text, keeping the tail behind it.
void write_head(char* buffer, uint32_t* length, const char* text, uint32_t n) {
    // The tail has to move before the head is copied, or a longer head would overwrite its first
    // bytes. With head_len 5, a tail of 3 and n = 6, bytes 5 to 7 move to 6 to 8; the two ranges
    // overlap, hence memmove.
    if (s_focus.tail_len) std::memmove(buffer + n, buffer + s_focus.head_len, s_focus.tail_len);
    if (n) std::memcpy(buffer, text, n);
    s_focus.head_len = n;
    *length = n + s_focus.tail_len;
    s_focus.wrote = 1;
}

// Lengths are compared first, so memcmp stays within the head. Backspace over an "a" and a typed
// "a" in the same pass give equal bytes, and the caller then sees no change.
uint8_t head_differs(const char* buffer, const char* text, uint32_t n) {
    if (n != s_focus.head_len) return 1;
    return n != 0 && std::memcmp(buffer, text, n) != 0;
}

}  // namespace

uint32_t devui_field_caret_min(string_view text, uint8_t is_signed) {
    return (is_signed && text.ptr && text.len > 0 && text.ptr[0] == '-') ? 1u : 0u;
}

// An empty range returns before the caret is touched. Removing [1, 3) from "abcde" moves "de" down
// to offset 1 and leaves length 3 and caret 1.
void field_remove(uint32_t from, uint32_t to) {
    devui_edit_state& e = g_devui.edit;
    if (to > e.len) to = e.len;
    if (from >= to) return;
    std::memmove(e.text + from, e.text + to, e.len - to);
    e.len -= to - from;
    e.caret = int32_t(from);
}

// The keys of one pass are applied in a fixed order: deletions, then Left and Right, then Home and
// End, so End wins over Home. minimum_caret binds only Left and Home; Backspace can still remove
// the bytes before it.
uint8_t field_caret_keys(uint32_t keys, uint32_t minimum_caret) {
    devui_edit_state& e = g_devui.edit;
    uint8_t removed = 0;
    // The stored caret is signed and may lie past the end of the text. The unsigned arithmetic
    // below relies on it being within 0 to len.
    uint32_t caret = e.caret < 0 ? 0u : uint32_t(e.caret);
    if (caret > e.len) caret = e.len;
    e.caret = int32_t(caret);
    if ((keys & DEVUI_KEY_BACKSPACE) && e.caret > 0) {
        const uint32_t at = uint32_t(e.caret);
        field_remove(uint32_t(devui_text_previous(view_of(e.text, e.len), at)), at);
        removed = 1;
    }
    // This test sees the text and caret that Backspace left. With "abc", caret 2 and both keys
    // down, Backspace gives "ac" with caret 1, and Delete then removes the "c".
    if ((keys & DEVUI_KEY_DELETE) && uint32_t(e.caret) < e.len) {
        const uint32_t at = uint32_t(e.caret);
        field_remove(at, uint32_t(devui_text_next(view_of(e.text, e.len), at)));
        removed = 1;
    }
    if ((keys & DEVUI_KEY_LEFT) && uint32_t(e.caret) > minimum_caret)
        e.caret = int32_t(devui_text_previous(view_of(e.text, e.len), uint32_t(e.caret)));
    if ((keys & DEVUI_KEY_RIGHT) && uint32_t(e.caret) < e.len)
        e.caret = int32_t(devui_text_next(view_of(e.text, e.len), uint32_t(e.caret)));
    if (keys & DEVUI_KEY_HOME) e.caret = int32_t(minimum_caret < e.len ? minimum_caret : e.len);
    if (keys & DEVUI_KEY_END) e.caret = int32_t(e.len);
    return removed;
}

uint8_t devui_field_text_insert(char* buffer, uint32_t* length, int32_t* caret, uint32_t capacity,
                                string_view typed) {
    if (!buffer || !length || !caret || !typed.ptr) return 0;
    // The edit buffer's size is the upper limit whatever room the caller passes in.
    if (capacity > DEVUI_EDIT_BYTES) capacity = DEVUI_EDIT_BYTES;
    uint32_t len = *length;
    uint32_t at = *caret < 0 ? 0u : uint32_t(*caret);
    if (at > len) at = len;
    uint8_t inserted = 0;
    uint64_t i = 0;
    while (i < typed.len) {
        const string_view rest = view_of(typed.ptr + i, typed.len - i);
        const uint32_t n = devui_text_typed(rest);
        if (n == 0) {  // starts no accepted character: skip the byte
            i++;
            continue;
        }
        // Stopping here, rather than skipping, keeps the result a prefix of the accepted input.
        // With one byte left, a two-byte character is refused and a one-byte letter after it is
        // not let in either.
        if (uint64_t(len) + n > capacity) break;  // later characters are dropped too
        std::memmove(buffer + at + n, buffer + at, len - at);
        std::memcpy(buffer + at, rest.ptr, n);
        len += n;
        at += n;
        i += n;
        inserted = 1;
    }
    // Length and caret are stored only after an insertion; a call that inserts nothing leaves both
    // untouched, even a caret that was out of range.
    if (inserted) {
        *length = len;
        *caret = int32_t(devui_text_ceil(view_of(buffer, len), at));
    }
    return inserted;
}

// Each cut mark takes one cell from the text. For 20 characters in 10 cells, caret 5 shows
// characters 0 to 8 and an end mark, caret 10 shows 2 to 9 between two marks, and caret 15 shows a
// start mark and 11 to 19.
uint8_t devui_field_window(int32_t characters, int32_t caret, int32_t cells, uint8_t mode,
                           int32_t* out_first, int32_t* out_count) {
    const int32_t L = characters < 0 ? 0 : characters;
    const int32_t n = cells;
    int32_t first = 0, count = 0;
    uint8_t flags = 0;
    if (n <= 0) {
        flags = L > 0 ? DEVUI_FIELD_CUT_END : 0;
    } else if (L <= n) {
        count = L;
    } else {
        const int32_t c = caret < 0 ? 0 : caret;
        const int32_t m = c < L ? c : L;
        // A single cell has room for a mark alone, so count stays 0 and the flag tells on which
        // side text is hidden. The middle case below would make count -1 here.
        if (n == 1) {
            first = m;
            flags = c < L ? DEVUI_FIELD_CUT_END : DEVUI_FIELD_CUT_START;
        } else if (m > n - 1 && m < L - n + 1) {
            first = m - n + 2;
            count = n - 2;
            flags = DEVUI_FIELD_CUT_START | DEVUI_FIELD_CUT_END;
        } else if (m <= n - 1 && (m < L - n + 1 || mode == DEVUI_FIELD_KEEP_HEAD)) {
            // When the caret fits both the head and the tail view, the mode decides. With 12
            // characters, 10 cells and caret 5, DEVUI_FIELD_KEEP_HEAD gives first 0, the other
            // mode first 3, each with 9 characters.
            count = n - 1;
            flags = DEVUI_FIELD_CUT_END;
        } else {
            first = L - n + 1;
            count = n - 1;
            flags = DEVUI_FIELD_CUT_START;
        }
    }
    if (out_first) *out_first = first;
    if (out_count) *out_count = count;
    return flags;
}

int32_t field_focus_take(uint64_t id, const char* buffer, uint32_t length, uint32_t capacity,
                         int32_t caret) {
    const int32_t at = devui_keyboard_take(id, view_of(buffer, length), caret, 0.0f, capacity);
    s_focus.id = id;
    // Read only after devui_keyboard_take has loaded the edit buffer, since edit.len then tells
    // how many of the caller's bytes it took. If it took 1,024 of 1,500, the tail is 476.
    s_focus.head_len = g_devui.edit.len;
    s_focus.tail_len = length > g_devui.edit.len ? length - g_devui.edit.len : 0;
    s_focus.wrote = 0;
    return at;
}

uint8_t field_focus_edit(char* buffer, uint32_t* length, uint32_t capacity, uint32_t keys,
                         string_view typed) {
    devui_context& c = g_devui;
    // A focus that was not taken through field_focus_take fails the id comparison, so no text is
    // written with lengths that belong to another field.
    if (!buffer || !length || c.focus.id == 0 || c.focus.id != s_focus.id) return 0;
    devui_edit_state& e = c.edit;
    c.focus.ran = 1;
    // The tail takes its room first, so the head never grows past what the caller can hold.
    const uint32_t room = capacity > s_focus.tail_len ? capacity - s_focus.tail_len : 0;
    // Keys go before typed text, so Backspace and a letter in one pass replace the character
    // before the caret, and in a full field the deletion makes room for the letter.
    const uint8_t removed = field_caret_keys(keys, 0);
    const uint8_t inserted = devui_field_text_insert(e.text, &e.len, &e.caret, room, typed);
    uint8_t result = 0;
    // Escape is handled before the write-back below, so whatever was typed in the same pass is
    // discarded with the earlier edits. The text goes back to focus_text, with the tail still
    // behind it.
    if (keys & DEVUI_KEY_ESCAPE) {
        c.menu.escape_taken = 1;
        // Only a text this focus changed is written back: the caller's own text is never cut.
        if (s_focus.wrote && head_differs(buffer, e.focus_text, e.focus_len)) {
            write_head(buffer, length, e.focus_text, e.focus_len);
            result = 1;
        }
        devui_keyboard_drop();
        s_focus = field_focus_record{};
        return result;
    }
    // Caret movement alone does not get here. Any insertion or removal clears the rejected mark,
    // even if the text ends up the same as before.
    if (removed || inserted) {
        e.rejected = 0;
        if (head_differs(buffer, e.text, e.len)) {
            write_head(buffer, length, e.text, e.len);
            result = 1;
        }
    }
    // Edits were written to the caller as they happened, so Enter only gives up the focus; the
    // result still reports a change made in this same pass.
    if (keys & DEVUI_KEY_ENTER) {
        devui_keyboard_drop();
        s_focus = field_focus_record{};
    }
    return result;
}

void field_probe(devui_rect rect, string_view visible, uint8_t flags, uint8_t disabled) {
    devui_probe_record(rect, DEVUI_PROBE_FIELD_KIND, flags, visible, disabled);
}

// An id has at most one pending edit: a slot already holding it is reused before a free one is
// looked for. Id 0 marks a free slot, so callers need a nonzero id.
void field_pending_add(uint64_t id, uint8_t committed, uint8_t has_value, float value,
                       string_view text) {
    devui_edit_state& e = g_devui.edit;
    devui_pending_edit* slot = nullptr;
    for (uint32_t i = 0; i < DEVUI_PENDING_EDITS && !slot; i++)
        if (e.pending[i].id == id) slot = &e.pending[i];
    for (uint32_t i = 0; i < DEVUI_PENDING_EDITS && !slot; i++)
        if (e.pending[i].id == 0) slot = &e.pending[i];
    if (!slot) {
        // The line carries the count only, never the text: a field can hold a site token.
        const devui_log_arg a = devui_arg_u64(DEVUI_PENDING_EDITS);
        log_internal(0, 0, 0, "devui canvas field budget exhausted at {} pending field edits", &a,
                     1);
        // With no slot left, the lowest serial, which is the oldest edit, is overwritten and lost.
        // Serials 7, 5 and 9 would give up the second slot.
        slot = &e.pending[0];
        for (uint32_t i = 1; i < DEVUI_PENDING_EDITS; i++)
            if (e.pending[i].serial < slot->serial) slot = &e.pending[i];
    }
    slot->id = id;
    // Queuing an id again also gives it a new serial, so a refreshed edit counts as the newest
    // when a slot has to be given up.
    slot->serial = ++e.pending_serial;
    slot->committed = committed;
    slot->has_value = has_value;
    slot->value = value;
    const string_view t = devui_text_checked(text);
    // Longer text is cut to the slot's size, and devui_text_floor keeps that cut from splitting a
    // multi-byte character.
    const uint64_t n = devui_text_floor(t, t.len < DEVUI_EDIT_BYTES ? t.len : DEVUI_EDIT_BYTES);
    if (n) std::memcpy(slot->text, t.ptr, size_t(n));
    slot->text_len = uint32_t(n);
}

// The argument is ignored; the context's focus decides. The edit text must be queued while it is
// still in the buffer, and the in-place state is cleared afterwards, so a second call queues
// nothing.
void devui_field_blur(uint64_t) {
    devui_focus_state& f = g_devui.focus;
    if (f.id == 0 || f.id != f.inplace.id || f.inplace.state != 4) return;
    const devui_edit_state& e = g_devui.edit;
    field_pending_add(f.id, 1, 0, 0.0f, view_of(e.text, e.len));
    f.inplace.state = 0;
    f.inplace.id = 0;
}

string_view s_field_unit = {nullptr, 0};

// A width of 100 gives 92 / 8 = 11 cells, and the unit "dB" with its gap takes 3, leaving 8. Press
// and drawing both call this, so s_field_unit must hold the same value for both or a press lands
// on the wrong character.
int32_t field_text_cells(int32_t w) {
    // 4 px of padding on each side; a negative width has no cells.
    int64_t n = devui_sub_sat(w, 8) / 8;
    const string_view unit = devui_text_checked(s_field_unit);
    if (unit.len > 0) n -= int64_t(devui_text_cells(unit)) + 1;
    return n < 0 ? 0 : int32_t(n);
}

uint32_t field_press_caret(int32_t pointer_x, int32_t x, int32_t w, string_view text, uint8_t mode,
                           uint8_t focused) {
    const string_view t = devui_text_checked(text);
    // Whole cells from the text's left edge: pointer 137 in a field at 100 gives (37 - 4) / 8 = 4.
    int32_t k = devui_sub_sat(devui_sub_sat(pointer_x, x), 4) / 8;
    if (k < 0) k = 0;  // the left padding counts as the first cell
    const int32_t n = field_text_cells(w);
    const int32_t L = int32_t(devui_text_cells(t));
    int32_t index = 0;
    if (focused) {
        const uint64_t caret = g_devui.edit.caret < 0 ? 0 : uint64_t(g_devui.edit.caret);
        // The stored caret is a byte offset, but the window counts characters, so the characters
        // before it are counted.
        const int32_t c = int32_t(devui_text_cells(devui_text_slice(t, 0, caret)));
        int32_t first = 0, count = 0;
        const uint8_t flags = devui_field_window(L, c, n, mode, &first, &count);
        const int32_t mark = (flags & DEVUI_FIELD_CUT_START) ? 1 : 0;
        // A start mark fills cell 0, so text cells shift by one. With first 2 and count 8, cell 5
        // is character 6, a press on the mark gives 2, and one past the text gives 10.
        index = k >= mark ? first + (k - mark < count ? k - mark : count) : first;
    } else {
        // Unfocused the text is fitted to the cells: a cut keeps n - 1 characters and a mark.
        int32_t start = 0, count = L, mark = 0;
        if (L > n) {
            // For 20 characters in 10 cells, 9 are kept. In DEVUI_FIELD_KEEP_TAIL mode they start
            // at 11 behind a mark, so a press on cell 3 gives 11 + 2 = 13.
            count = n > 0 ? n - 1 : 0;
            if (mode == DEVUI_FIELD_KEEP_TAIL) {
                start = L - count;
                mark = 1;
            }
        }
        int32_t at = k - mark;
        if (at < 0) at = 0;
        if (at > count) at = count;
        index = start + at;
    }
    return uint32_t(devui_text_offset(t, index));
}

namespace {

// Skin pieces of the text box frame.
constexpr uint32_t PIECE_FIELD = 13, PIECE_FIELD_HOT = 14, PIECE_FIELD_FOCUSED = 15,
                   PIECE_FIELD_REJECTED = 16, PIECE_FIELD_DISABLED = 17;
constexpr uint32_t PIECE_TINT = 0xffffffffu;

// Centres the visible ink instead of the whole cell. With y 10, h 24, ink_h 10 and ink_top 3 the
// text goes to 14, its ink covers 17 to 27, and 7 px stay free above and below.
int32_t field_text_y(devui_rect rect) {
    const devui_face_metrics m = devui_face_query(DEVUI_FACE_BODY);
    return devui_clamp_i32(int64_t(rect.y) + (int64_t(rect.h) - m.ink_h) / 2 - m.ink_top);
}

}  // namespace

uint8_t field_draw_text(devui_rect rect, string_view text, uint8_t mode, uint8_t focused,
                        uint32_t colour, string_view* out_visible) {
    const string_view t = devui_text_checked(text);
    const int32_t n = field_text_cells(rect.w);
    const int32_t x = devui_add_sat(rect.x, 4);
    const int32_t y = field_text_y(rect);
    const uint8_t skinned = devui_skinned();
    const uint8_t alpha = uint8_t(colour >> 24);
    string_view visible{};
    uint8_t flags = 0;
    if (!focused) {
        string_view fitted{};
        devui_text_fit(t, n, mode, &fitted);
        if (skinned) devui_draw_outline(DEVUI_FACE_FIXED, devui_point{x, y}, fitted, alpha);
        flags = devui_draw_cut(devui_point{x, y}, t, n, mode, colour, &visible);
    } else {
        const uint64_t caret = g_devui.edit.caret < 0 ? 0 : uint64_t(g_devui.edit.caret);
        const int32_t L = int32_t(devui_text_cells(t));
        const int32_t c = int32_t(devui_text_cells(devui_text_slice(t, 0, caret)));
        int32_t first = 0, count = 0;
        flags = devui_field_window(L, c, n, mode, &first, &count);
        // The start mark pushes the text one 8-px cell to the right; field_press_caret makes the
        // same shift when it reads a press.
        const int32_t mark = (flags & DEVUI_FIELD_CUT_START) ? 8 : 0;
        if (mark) devui_draw_cut_mark(devui_point{x, y}, colour);
        const uint64_t from = devui_text_offset(t, first);
        const uint64_t to = devui_text_offset(t, devui_add_sat(first, count));
        visible = devui_text_slice(t, from, to);
        const int32_t vx = devui_add_sat(x, mark);
        if (skinned) devui_draw_outline(DEVUI_FACE_FIXED, devui_point{vx, y}, visible, alpha);
        devui_draw_text(devui_point{vx, y}, visible, colour);
        if (flags & DEVUI_FIELD_CUT_END)
            devui_draw_cut_mark(devui_point{devui_clamp_i32(int64_t(vx) + int64_t(count) * 8), y}, colour);
        // With first 2 and caret 10 the bar stands 64 px after vx, directly behind the eight
        // visible characters and at the left edge of the end mark's cell.
        const int32_t cx = devui_clamp_i32(int64_t(vx) + (int64_t(c) - first) * 8);
        const int32_t bar_h = devui_sub_sat(rect.h, 6);
        if (bar_h > 0)
            devui_draw_rounded_rect(devui_rect{cx, devui_add_sat(rect.y, 3), 1, bar_h}, 0.0f,
                                    devui_style_color(skinned ? 27 : 8));
    }
    if (out_visible) *out_visible = visible;
    return flags;
}

uint8_t text_box(devui_rect rect, uint64_t id, char* buffer, uint32_t* length, uint32_t capacity,
                 uint8_t mode) {
    devui_context& c = g_devui;
    const uint8_t skinned = devui_skinned();
    if (c.disabled || !buffer || !length) {
        // A field that is disabled or loses its buffer during an edit gives up the press and the
        // keyboard here. The return below also keeps a null buffer or length from the code that
        // dereferences them.
        if (c.active == id) c.active = 0;
        if (c.focus.id == id) devui_keyboard_drop();
        if (skinned)
            devui_draw_piece(rect, PIECE_FIELD_DISABLED, PIECE_TINT);
        else
            devui_draw_rounded_rect(rect, 4.0f, devui_style_color(11));
        string_view visible{};
        uint8_t flags = 0;
        if (buffer && length)
            flags = field_draw_text(rect, view_of(buffer, *length), mode, 0, devui_style_color(13), &visible);
        field_probe(rect, visible, flags, 1);
        return 0;
    }

    // Read before devui_widget_behaviour, which can make this field active. A previous value of 0
    // is what tells a new press from one already being held.
    const uint64_t active_before = c.active;
    devui_widget_behaviour(id, rect);
    if (active_before == 0 && c.input.left_pressed && c.active == id) {
        // A press in the focused field only moves the caret. Taking the focus again would clear
        // `wrote`, and Escape could no longer undo the edits made so far.
        if (c.focus.id == id) {
            c.edit.caret = int32_t(field_press_caret(c.input.x, rect.x, rect.w,
                                                     view_of(c.edit.text, c.edit.len), mode, 1));
        } else {
            const uint32_t at = field_press_caret(c.input.x, rect.x, rect.w, view_of(buffer, *length), mode, 0);
            field_focus_take(id, buffer, *length, capacity, int32_t(at));
        }
        c.focus.claimed = 1;
    }

    uint8_t result = 0;
    if (c.focus.id == id) {
        const string_view typed = view_of(c.input.text, c.input.text_count);
        result = field_focus_edit(buffer, length, capacity, c.input.keys, typed);
    }

    // Tested again after the edit step, because Enter or Escape may just have dropped the focus;
    // the field then shows the caller's text in this same pass.
    const uint8_t focused = c.focus.id == id;
    string_view shown{};
    if (focused) {
        if (skinned) {
            devui_draw_piece(rect, c.edit.rejected ? PIECE_FIELD_REJECTED : PIECE_FIELD_FOCUSED, PIECE_TINT);
        } else if (c.edit.rejected) {
            // The second rectangle is 1 px smaller on each side, so the first remains visible as a
            // border.
            devui_draw_rounded_rect(rect, 4.0f, devui_style_color(10));
            devui_draw_rounded_rect(devui_rect{devui_add_sat(rect.x, 1), devui_add_sat(rect.y, 1),
                                               devui_sub_sat(rect.w, 2), devui_sub_sat(rect.h, 2)},
                                    3.0f, devui_style_color(7));
        } else {
            devui_draw_rounded_rect(rect, 4.0f, devui_style_color(7));
        }
        shown = view_of(c.edit.text, c.edit.len);
    } else {
        const uint8_t hot = c.hot == id;
        if (skinned)
            devui_draw_piece(rect, hot ? PIECE_FIELD_HOT : PIECE_FIELD, PIECE_TINT);
        else
            devui_draw_rounded_rect(rect, 4.0f, devui_style_color(hot && c.active == id ? 6 : hot ? 5 : 4));
        shown = view_of(buffer, *length);
    }
    string_view visible{};
    const uint8_t flags = field_draw_text(rect, shown, mode, focused, devui_style_color(8), &visible);
    field_probe(rect, visible, flags, 0);
    return result;
}

uint8_t field_row_area(string_view label, uint32_t value_columns, uint8_t with_extra,
                       devui_rect* out_row, devui_rect* out_values, devui_rect* out_extra,
                       uint8_t* out_label_cut) {
    if (value_columns == 0 || value_columns > DEVUI_FIELD_ROW_VALUES) return 0;
    devui_rect row{};
    // The layout is asked for a row only after the column count is accepted. A refusal further
    // down has already used the row.
    if (!devui_layout_next(24, &row)) return 0;
    devui_column items[2 + DEVUI_FIELD_ROW_VALUES];
    devui_rect parts[2 + DEVUI_FIELD_ROW_VALUES];
    uint32_t count = 0;
    items[count++] = devui_column{DEVUI_COL_CELLS, g_devui.label_cells};
    if (with_extra) items[count++] = devui_column{DEVUI_COL_PIXELS, 24};
    const uint32_t first_value = count;
    for (uint32_t i = 0; i < value_columns; i++) items[count++] = devui_column{DEVUI_COL_WEIGHT, 1};
    devui_columns_split(row, 4, items, count, parts);
    const devui_rect& last = parts[count - 1];
    // Measured from the first value's left edge to the last one's right edge. The test comes
    // before draw_label, so a row that is too narrow draws no label and leaves the out parameters
    // unwritten.
    const int64_t span = int64_t(last.x) + last.w - parts[first_value].x;
    if (span <= 8) return 0;
    const uint8_t cut = draw_label(parts[0].x, row.y, row.h, label, g_devui.label_cells, devui_style_color(9));
    if (out_row) *out_row = row;
    if (out_values)
        for (uint32_t i = 0; i < value_columns; i++) out_values[i] = parts[first_value + i];
    if (out_extra) *out_extra = with_extra ? parts[1] : devui_rect{};
    if (out_label_cut) *out_label_cut = cut;
    return 1;
}

uint8_t devui_field_text(string_view label, char* buffer, uint32_t* length, uint32_t capacity,
                         uint8_t mode) {
    devui_last_item_clear();
    devui_rect row{}, value{};
    uint8_t cut = 0;
    if (!field_row_area(label, 1, 0, &row, &value, nullptr, &cut)) return 0;
    const uint8_t changed = text_box(value, devui_id_from_label_part(label, 0), buffer, length, capacity, mode);
    // The last item is the whole row under the full label's id, while the box itself works under
    // the id of label part 0.
    devui_last_item_set(devui_id_from_label(label), row);
    tip_cut(label, cut);
    return changed;
}
