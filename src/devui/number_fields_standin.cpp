// STAND-IN for the number field box, until the number fields land: the box shows the value,
// takes focus on a press (empty with s_field_fresh), accepts digits, one leading "-" and one ".",
// commits a text that parses at once (clamped with s_field_clamped), drops focus on Enter and
// restores the value at focus on Escape. Up and Down stepping and whole numbers are not here.
#include "devui/number_fields.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/fields.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/skin.h"
#include "devui/style.h"
#include "devui/text.h"

// Provides a simpler field_box and field_draw_unit under the same names as number_fields.cpp, so a
// program can link only one of the two. A pass handles the press, applies keys and typed bytes to
// the shared edit buffer, commits or restores the value, and then draws. The globals are set by
// callers before a box runs, as with the full box.
int32_t s_field_decimals = -1;
float s_field_step = 1.0f;
uint8_t s_field_whole = 0;
uint32_t s_field_whole_min = 0, s_field_whole_max = 0;
uint8_t s_field_clamped = 0;
float s_field_min = 0.0f, s_field_max = 0.0f;
uint8_t s_field_fresh = 0;

namespace {

constexpr uint8_t PROBE_NUMBER = 6;

uint32_t format(char* out, uint32_t cap, int32_t decimals, float value) {
    // A negative count means 3 here, not a choice by width. At the cap of 9 decimals the longest
    // f32 takes 50 bytes, so the callers' 64-byte buffers hold it.
    if (decimals < 0) decimals = 3;
    if (decimals > 9) decimals = 9;
    const int n = std::snprintf(out, cap, "%.*f", int(decimals), double(value));
    if (n < 0) return 0;
    // snprintf returns the length the full text would have, so a cut text must be reported as cap
    // - 1.
    return uint32_t(n) < cap ? uint32_t(n) : cap - 1;
}

bool parse(const char* text, uint32_t len, float* out) {
    // The length test must come before the copy, which would otherwise run past buf. The last byte
    // must be a digit, so "-" and "1." do not parse yet.
    if (len == 0 || len > DEVUI_WHOLE_TEXT_BYTES || text[len - 1] < '0' || text[len - 1] > '9') return false;
    // strtof needs a terminator, which the edit text is not given here, so it works on a
    // terminated copy.
    char buf[DEVUI_WHOLE_TEXT_BYTES + 1];
    std::memcpy(buf, text, len);
    buf[len] = 0;
    char* end = nullptr;
    const float v = std::strtof(buf, &end);
    // Text left over after the number, as in "1.2.3", makes the whole parse fail.
    if (end != buf + len || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Digits, one "-" in front and one "."; at most 24 bytes.
void insert_typed(string_view typed) {
    devui_edit_state& e = g_devui.edit;
    for (uint64_t i = 0; typed.ptr && i < typed.len; i++) {
        const char ch = typed.ptr[i];
        // Tested for every byte, since one pass can bring several; once the text is full, the rest
        // is dropped.
        if (e.len >= DEVUI_WHOLE_TEXT_BYTES) return;
        const bool minus_first = e.len > 0 && e.text[0] == '-';
        const uint32_t at = e.caret < 0 ? 0 : uint32_t(e.caret);
        bool ok;
        if (ch >= '0' && ch <= '9') ok = !(at == 0 && minus_first);
        else if (ch == '-') ok = at == 0 && !minus_first;
        else if (ch == '.') ok = !std::memchr(e.text, '.', e.len) && !(at == 0 && minus_first);
        else ok = false;
        // A refused byte is skipped and the next one is still tried: "1a2" enters "12".
        if (!ok) continue;
        std::memmove(e.text + at + 1, e.text + at, e.len - at);
        e.text[at] = ch;
        e.len++;
        e.caret = int32_t(at + 1);
    }
}

}  // namespace

void field_draw_unit(devui_rect rect, string_view unit, uint8_t disabled) {
    unit = devui_text_checked(unit);
    if (unit.len == 0) return;
    const devui_face_metrics m = devui_face_query(DEVUI_FACE_BODY);
    // Leaves 4 pixels at the right and counts 8 per cell, in 64 bits so that extreme rectangles do
    // not overflow before the clamp.
    const devui_point at{devui_clamp_i32(int64_t(rect.x) + rect.w - 4 - 8 * int64_t(devui_text_cells(unit))),
                         devui_clamp_i32(int64_t(rect.y) + (int64_t(rect.h) - m.ink_h) / 2 - m.ink_top)};
    const uint32_t colour = devui_style_color(disabled ? 13 : 9);
    if (devui_skinned()) devui_draw_outline(DEVUI_FACE_BODY, at, unit, uint8_t(colour >> 24));
    devui_face_draw(DEVUI_FACE_BODY, at, unit, colour);
}

uint8_t field_box(devui_rect rect, uint64_t id, float* value) {
    devui_context& c = g_devui;
    const uint8_t skinned = devui_skinned();
    char text[64];
    if (!value || c.disabled) {
        if (c.active == id) {
            c.active = 0;
            devui_capture_sync();
        }
        if (c.focus.id == id) devui_keyboard_drop();
        if (skinned) devui_draw_piece(rect, DEVUI_PIECE_FIELD + 4, 0xFFFFFFFFu);
        else devui_draw_rounded_rect(rect, 4, devui_style_color(11));
        string_view visible{};
        if (value) {
            const uint32_t n = format(text, sizeof text, s_field_decimals, *value);
            field_draw_text(rect, string_view{text, n}, DEVUI_FIELD_KEEP_HEAD, 0, devui_style_color(13), &visible);
        }
        devui_probe_record(rect, PROBE_NUMBER, 1, visible, 0);
        field_draw_unit(rect, s_field_unit, 1);
        return 0;
    }
    uint8_t result = 0;
    // Read before the behaviour call, so that only a press starting on this box with nothing else
    // active takes the focus.
    const uint64_t before = c.active;
    devui_widget_behaviour(id, rect);
    if (before == 0 && c.input.left_pressed && c.active == id) {
        if (c.focus.id != id) {
            // The edit text has three decimals whatever s_field_decimals says, and the caret
            // starts at its end. A press on a box that already has the focus keeps both text and
            // caret.
            const uint32_t n = s_field_fresh ? 0 : format(text, sizeof text, 3, *value);
            devui_keyboard_take(id, string_view{text, n}, int32_t(n), *value, DEVUI_WHOLE_TEXT_BYTES);
        }
        c.focus.claimed = 1;
    }
    if (c.focus.id == id) {
        devui_edit_state& e = c.edit;
        c.focus.ran = 1;
        const uint32_t keys = c.input.keys;
        const uint8_t removed = field_caret_keys(keys, e.len > 0 && e.text[0] == '-' ? 1 : 0);
        // Measured after the removing keys. Taken earlier, one byte removed and one typed in the
        // same pass would cancel out and hide the edit; from here on the text can only grow.
        const uint32_t len_before = e.len;
        insert_typed(string_view{c.input.text, c.input.text_count});
        const bool edited = removed || e.len != len_before;
        if (keys & DEVUI_KEY_ESCAPE) {
            c.menu.escape_taken = 1;
            // The comparison must come before the assignment, which would make both sides equal.
            result = *value != e.value_at_focus;
            *value = e.value_at_focus;
            devui_keyboard_drop();
        } else {
            float v;
            // v is set only when parse succeeds. Without the test for an edit, taking the focus
            // alone would turn 0.12345 into the 0.123 of its text.
            if (edited && parse(e.text, e.len, &v)) {
                // Only the value is clamped: with bounds 0 to 1, a typed "15" commits 1 and the
                // text stays "15" until the focus goes.
                if (s_field_clamped) v = v < s_field_min ? s_field_min : v > s_field_max ? s_field_max : v;
                e.rejected = 0;
                if (v != *value) {
                    *value = v;
                    result = 1;
                }
            } else if (edited && e.len > 0) {
                // An empty text is not marked; the value simply stays as it was.
                e.rejected = 1;
            }
            if (keys & DEVUI_KEY_ENTER) devui_keyboard_drop();
        }
    }
    // Read again because Enter or Escape may have dropped the focus above.
    const uint8_t focused = c.focus.id == id;
    string_view shown;
    if (focused) {
        if (skinned) devui_draw_piece(rect, c.edit.rejected ? DEVUI_PIECE_FIELD + 3 : DEVUI_PIECE_FIELD + 2, 0xFFFFFFFFu);
        else devui_draw_rounded_rect(rect, 4, devui_style_color(c.edit.rejected ? 10 : 7));
        shown = string_view{c.edit.text, c.edit.len};
    } else {
        const bool hot = c.hot == id;
        if (skinned) devui_draw_piece(rect, hot ? DEVUI_PIECE_FIELD + 1 : DEVUI_PIECE_FIELD, 0xFFFFFFFFu);
        else devui_draw_rounded_rect(rect, 4, devui_style_color(hot && c.active == id ? 6 : hot ? 5 : 4));
        shown = string_view{text, format(text, sizeof text, s_field_decimals, *value)};
    }
    string_view visible{};
    field_draw_text(rect, shown, DEVUI_FIELD_KEEP_HEAD, focused, devui_style_color(8), &visible);
    devui_probe_record(rect, PROBE_NUMBER, 0, visible, 0);
    field_draw_unit(rect, s_field_unit, 0);
    return result;
}
