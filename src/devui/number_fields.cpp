// Number, whole-number, vector and colour fields. See devui/number_fields.h.
#include "devui/number_fields.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/fields.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/items.h"
#include "devui/popups.h"
#include "devui/skin.h"
#include "devui/sliders.h"
#include "devui/style.h"
#include "devui/text.h"

// Edits numbers as text in a box and writes them back through the caller's pointer. For each box
// and pass, field_box handles the press, lets field_edit change the shared edit buffer, commits or
// restores the value, and then draws. The rows, whole_box and the colour field work out rectangles
// and ids and call it. Box settings travel through these globals rather than parameters, so they
// must be set before the call and put back after it, or the next box inherits them. Only the
// focused box uses the edit buffer; the others format their value afresh.
int32_t s_field_decimals = -1;
float s_field_step = 1.0f;
uint8_t s_field_whole = 0;
uint32_t s_field_whole_min = 0, s_field_whole_max = 0;
uint8_t s_field_clamped = 0;
float s_field_min = 0.0f, s_field_max = 0.0f;
uint8_t s_field_fresh = 0;

namespace {

constexpr uint32_t AS_PAINTED = 0xFFFFFFFFu;
constexpr uint32_t TEXT_BYTES = DEVUI_WHOLE_TEXT_BYTES;
constexpr uint32_t WHOLE_LIMIT = 0xFFFFFFu;  // every whole number up to here is exact in an f32
// Fits the longest f32 at three decimals: a sign, 39 digits, the point and 3 decimals make 44
// bytes.
constexpr uint32_t REST_BYTES = 64;
constexpr string_view CHANNEL_NAMES[3] = {DEVUI_SV("r"), DEVUI_SV("g"), DEVUI_SV("b")};

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}
bool starts_minus(const char* text, uint32_t len) {
    return len > 0 && text[0] == '-';
}
// A NaN fails both comparisons and comes back unchanged, so the editing paths test for a finite
// number first.
float clampf(float v, float lo, float hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
// Forgets the whole box's part of the commit record.
void whole_forget(uint64_t id) {
    // waiting names the box still being edited, last_edited the box whose text was handed over for
    // a late commit. Each is cleared only on a matching id, so one box cannot throw away the
    // pending text of another.
    devui_whole_commit& w = g_devui.edit.whole;
    if (w.waiting == id) w.waiting = 0;
    if (w.last_edited == id) {
        w.last_edited = 0;
        w.text_len = 0;
    }
}
// The box's text parses as its kind of number (whole: within the whole bounds).
bool parse_kind(const char* text, uint32_t len, float* out) {
    if (s_field_whole) {
        uint32_t u = 0;
        if (!whole_parse(text, len, &u)) return false;
        *out = float(u);  // exact: at most 16,777,215
        return true;
    }
    return devui_field_parse(text, len, out) != 0;
}
// Fills the outer shape first and then a shape one pixel smaller on every side over it, which
// leaves a one-pixel ring. The order matters: reversed, the outer fill would hide the inner one.
void draw_frame_plain_ring(devui_rect rect, uint32_t outer, uint32_t inner) {
    devui_draw_rounded_rect(rect, 4, devui_style_color(outer));
    devui_draw_rounded_rect(devui_rect{devui_add_sat(rect.x, 1), devui_add_sat(rect.y, 1), devui_sub_sat(rect.w, 2),
                                       devui_sub_sat(rect.h, 2)},
                            3, devui_style_color(inner));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text rules

uint32_t field_format(char* out, uint32_t cap, float value, int32_t decimals) {
    // The text gets no terminator, so the returned count is needed to read it. Ties go to the even
    // digit: 2.5 with 0 decimals gives "2", 0.125 with 2 gives "0.12".
    if (!out || cap == 0) return 0;
    if (decimals < 0) decimals = 0;
    // std::to_chars gives printf's "%.*f" (exact value, ties to even) without the locale and
    // without the C library, so both builds write the same digits.
    const std::to_chars_result r =
        std::to_chars(out, out + cap, double(value), std::chars_format::fixed, int(decimals));
    // After a failure the bytes in out are unspecified; the count of 0 tells callers not to use
    // them.
    if (r.ec != std::errc{}) return 0;
    return uint32_t(r.ptr - out);
}

uint8_t devui_field_insert(char* buffer, uint32_t* length, uint32_t* caret, char ch) {
    if (!buffer || !length || !caret) return 0;
    const uint32_t len = *length;
    if (len >= TEXT_BYTES) return 0;
    const uint32_t at = *caret > len ? len : *caret;
    const bool minus = starts_minus(buffer, len);
    bool ok;
    // With a "-" in front, position 0 is closed to everything: a digit or point put there would
    // stand before the sign. The point is refused when one exists anywhere in the text.
    if (is_digit(ch)) ok = !(at == 0 && minus);
    else if (ch == '-') ok = at == 0 && !minus;
    else if (ch == '.') ok = !std::memchr(buffer, '.', len) && !(at == 0 && minus);
    else ok = false;
    if (!ok) return 0;
    // Moves the tail one byte to the right to open a gap: "15" with the caret at 1 and a typed "."
    // becomes "1.5" with the caret at 2.
    std::memmove(buffer + at + 1, buffer + at, len - at);
    buffer[at] = ch;
    *length = len + 1;
    *caret = at + 1;
    return 1;
}

uint8_t devui_field_parse(const char* text, uint32_t len, float* out) {
    // Asking for a digit at the end turns away half-typed texts such as "-" and "1.", while ".5"
    // is accepted.
    if (!text || len == 0 || len > TEXT_BYTES || !is_digit(text[len - 1])) return 0;
    // Only the typed alphabet: from_chars alone would take "inf", "nan" or an exponent.
    for (uint32_t i = 0; i < len; i++)
        if (!is_digit(text[i]) && text[i] != '.' && !(text[i] == '-' && i == 0)) return 0;
    float v = 0.0f;
    const std::from_chars_result r = std::from_chars(text, text + len, v, std::chars_format::fixed);
    // Comparing r.ptr with the end catches texts of which only the front is a number: "1.2.3"
    // stops after "1.2" and is refused.
    if (r.ec != std::errc{} || r.ptr != text + len || !std::isfinite(v)) return 0;
    if (out) *out = v;
    return 1;
}

uint8_t whole_parse(const char* text, uint32_t len, uint32_t* out) {
    if (!text || len == 0) return 0;
    uint32_t v = 0;
    for (uint32_t i = 0; i < len; i++) {
        if (!is_digit(text[i])) return 0;
        v = v * 10 + uint32_t(text[i] - '0');
        // Testing after each digit also prevents overflow: v is at most 16,777,215 before the next
        // multiplication, so it never goes above 167,772,159. Leading zeros are harmless, and
        // "007" gives 7.
        if (v > WHOLE_LIMIT) return 0;
    }
    if (v < s_field_whole_min || v > s_field_whole_max) return 0;
    if (out) *out = v;
    return 1;
}

uint8_t field_edit(float value) {
    devui_context& c = g_devui;
    devui_edit_state& e = c.edit;
    const uint32_t keys = c.input.keys;
    const uint32_t len_before = e.len;
    // Keeps a copy of the text so that the end of the pass can tell a real change from a caret
    // move, or from a step that writes the same digits again.
    char before[TEXT_BYTES];
    const uint32_t keep = e.len < TEXT_BYTES ? e.len : TEXT_BYTES;
    std::memcpy(before, e.text, keep);

    uint8_t changed = field_caret_keys(keys, starts_minus(e.text, e.len) ? 1 : 0);
    uint32_t caret = e.caret < 0 ? 0u : uint32_t(e.caret);
    for (uint32_t i = 0; i < c.input.text_count && i < DEVUI_INPUT_TEXT_BYTES; i++)
        changed |= devui_field_insert(e.text, &e.len, &caret, c.input.text[i]);
    e.caret = int32_t(caret);

    const bool up = (keys & DEVUI_KEY_UP) != 0, down = (keys & DEVUI_KEY_DOWN) != 0;
    // Up and Down together cancel out. A step starts from the typed number when the text parses,
    // otherwise from the box's value, so stepping also works from an empty or half-typed text.
    if (up != down) {
        float base = value;
        float parsed = 0.0f;
        if (parse_kind(e.text, e.len, &parsed)) base = parsed;
        // Stepping is f32 arithmetic: 2.5 - 0.1 is 2.4 to the box's three decimals.
        float step = s_field_step;
        // Ctrl is tested first and wins when Shift is held too: a step of 1 becomes 0.1 with Ctrl
        // and 10 with Shift.
        if (keys & DEVUI_KEY_CTRL) step *= 0.1f;
        else if (keys & DEVUI_KEY_SHIFT) step *= 10.0f;
        float v = up ? base + step : base - step;
        char text[REST_BYTES];
        uint32_t n = 0;
        if (std::isfinite(v)) {
            // Only whole steps are bounded here. The bounds of an f32 box are applied by field_box
            // when it commits the parsed text.
            if (s_field_whole) v = clampf(v, float(s_field_whole_min), float(s_field_whole_max));
            n = field_format(text, sizeof text, v, s_field_whole ? 0 : 3);
        }
        // A stepped number that is not finite or needs more than 24 bytes leaves the text as it
        // was and marks the box rejected.
        if (!std::isfinite(v) || n == 0 || n > TEXT_BYTES) {
            e.rejected = 1;
        } else {
            std::memcpy(e.text, text, n);
            e.len = n;
            e.caret = int32_t(n);
            changed = 1;
        }
    }
    // A step can shorten the text or bring in a "-", so the caret is brought back between the sign
    // and the end.
    const uint32_t minimum = starts_minus(e.text, e.len) ? 1 : 0;
    if (e.caret < int32_t(minimum)) e.caret = int32_t(minimum);
    if (uint32_t(e.caret) > e.len) e.caret = int32_t(e.len);
    if (!changed) return 0;
    return e.len != len_before || std::memcmp(before, e.text, keep) != 0 ? 1 : 0;
}

string_view rest_text(char* buffer, int32_t width, float value) {
    // The returned view points into buffer, which must outlive it.
    if (s_field_whole) return string_view{buffer, field_format(buffer, REST_BYTES - 1, value, 0)};
    if (s_field_decimals >= 0) {
        const uint32_t n = field_format(buffer, REST_BYTES - 1, value, s_field_decimals);
        if (n >= 1) return string_view{buffer, n};
    }
    // Takes the most decimals, from 3 down to 0, that fit the width at 8 pixels a cell. A width of
    // 60 gives (60 - 8) / 8 = 6 cells, enough for "12.346". A two-cell unit and its gap take 3 of
    // them, and the value then shows as "12". If nothing fits, the three-decimal text is returned
    // and drawing has to cut it.
    int64_t cells = int64_t(devui_sub_sat(width, 8)) / 8;
    const string_view unit = devui_text_checked(s_field_unit);
    if (unit.len > 0) cells -= int64_t(devui_text_cells(unit)) + 1;
    for (int32_t d = 3; d >= 0; d--) {
        const uint32_t n = field_format(buffer, REST_BYTES - 1, value, d);
        if (n >= 1 && int64_t(n) <= cells) return string_view{buffer, n};
    }
    return string_view{buffer, field_format(buffer, REST_BYTES - 1, value, 3)};
}

void field_draw_unit(devui_rect rect, string_view unit, uint8_t disabled) {
    unit = devui_text_checked(unit);
    if (unit.len == 0) return;
    const devui_face_metrics m = devui_face_query(DEVUI_FACE_BODY);
    // Right-aligned with 4 pixels to spare: for x 100, width 60 and a two-cell unit the text
    // starts at 100 + 60 - 4 - 16 = 140. The sums run in 64 bits and are clamped back, so extreme
    // rectangles cannot overflow.
    const devui_point at{devui_clamp_i32(int64_t(rect.x) + rect.w - 4 - 8 * int64_t(devui_text_cells(unit))),
                         devui_clamp_i32(int64_t(rect.y) + (int64_t(rect.h) - m.ink_h) / 2 - m.ink_top)};
    const uint32_t colour = devui_style_color(disabled ? 13 : 9);
    if (devui_skinned()) devui_draw_outline(DEVUI_FACE_BODY, at, unit, uint8_t(colour >> 24));
    devui_face_draw(DEVUI_FACE_BODY, at, unit, colour);
}

// ---------------------------------------------------------------------------------------------
// The box

uint8_t field_box(devui_rect rect, uint64_t id, float* value) {
    devui_context& c = g_devui;
    devui_edit_state& e = c.edit;
    devui_whole_commit& w = e.whole;
    const uint8_t skinned = devui_skinned();
    char shown_buf[REST_BYTES];

    if (!value || c.disabled) {
        // A box that becomes disabled in the middle of an edit must let go of the press, the focus
        // and any pending whole text; otherwise it would keep taking keys or commit later.
        devui_active_release(id, 0);
        if (c.focus.id == id) devui_keyboard_drop();
        whole_forget(id);
        if (skinned) devui_draw_piece(rect, DEVUI_PIECE_FIELD + 4, AS_PAINTED);
        else devui_draw_rounded_rect(rect, 4, devui_style_color(11));
        string_view visible{};
        if (value)
            field_draw_text(rect, rest_text(shown_buf, rect.w, *value), DEVUI_FIELD_KEEP_HEAD, 0,
                            devui_style_color(13), &visible);
        devui_probe_record(rect, DEVUI_PROBE_NUMBER_KIND, 1, visible, 0);
        if (value) field_draw_unit(rect, s_field_unit, 1);
        return 0;
    }

    uint8_t result = 0;
    // A whole box that lost the focus with a text pending commits it now.
    if (w.last_edited != 0 && w.last_edited == id) {
        uint32_t u = 0;
        // The comparison with *value keeps a number that was already committed, for instance by
        // the outside press below, from being reported a second time.
        if (s_field_whole && whole_parse(w.text, w.text_len, &u) && float(u) != *value) {
            *value = float(u);
            result = 1;
        }
        // Cleared whether or not the text parsed, so a handed-over text gets one chance and a bad
        // one leaves the value alone.
        w.last_edited = 0;
        w.text_len = 0;
    }

    // Read before the behaviour call, which can make this box active: only a press that begins
    // here with nothing else active may move the focus or the caret.
    const uint64_t active_before = c.active;
    devui_widget_behaviour(id, rect);
    if (active_before == 0 && c.input.left_pressed && c.active == id) {
        if (c.focus.id == id) {
            // The box already has the focus, so the press only moves the caret and the typed text
            // stays. Position 0 in front of a "-" is moved to 1.
            uint32_t at = field_press_caret(c.input.x, rect.x, rect.w, string_view{e.text, e.len},
                                            DEVUI_FIELD_KEEP_HEAD, 1);
            if (at == 0 && starts_minus(e.text, e.len)) at = 1;
            e.caret = int32_t(at);
        } else {
            char text[REST_BYTES];
            uint32_t n = 0, at = 0;
            if (!s_field_fresh) {
                // The size of 25 lets a text of one byte too many show itself: a value that needs
                // more than 24 bytes starts with an empty text.
                n = field_format(text, TEXT_BYTES + 1, *value, s_field_whole ? 0 : 3);
                if (n > TEXT_BYTES) n = 0;
                // The caret is measured on the resting text, because that is what was on screen at
                // the press. It may differ in length from the edit text: with "12" shown for
                // "12.346", a press at its end gives 2. If the shown text is the longer one, the
                // position is cut to n.
                at = field_press_caret(c.input.x, rect.x, rect.w, rest_text(shown_buf, rect.w, *value),
                                       DEVUI_FIELD_KEEP_HEAD, 0);
                if (at > n) at = n;
            }
            devui_keyboard_take(id, string_view{text, n}, int32_t(at), *value, TEXT_BYTES);
        }
        c.focus.claimed = 1;
    }

    if (c.focus.id == id) {
        c.focus.ran = 1;
        const uint32_t keys = c.input.keys;
        const uint8_t edited = field_edit(*value);
        float parsed = 0.0f;
        // Tested before any commit, so what was typed in this same pass is dropped too. An f32 box
        // has been writing to *value during the edit, which is why the value from the start of the
        // focus must be written back.
        if (keys & DEVUI_KEY_ESCAPE) {
            c.menu.escape_taken = 1;
            if (e.value_at_focus != *value) result = 1;
            *value = e.value_at_focus;
            if (s_field_whole) whole_forget(id);
            devui_keyboard_drop();
        } else if (s_field_whole) {
            const bool parses = parse_kind(e.text, e.len, &parsed);
            // A whole box does not commit while typing. With bounds 10 to 50, the "2" on the way
            // to "25" is marked rejected but never reaches the caller. Enter, a step, a press
            // outside or the loss of focus commits.
            if (keys & DEVUI_KEY_ENTER) {
                if (parses && parsed != *value) {
                    *value = parsed;
                    result = 1;
                }
                // Forgotten before the focus is dropped, so the text that Enter has just settled
                // is not left waiting for a later commit.
                whole_forget(id);
                devui_keyboard_drop();
            } else {
                if (c.input.left_pressed && !devui_rect_contains(rect, c.input.x, c.input.y) && parses &&
                    parsed != *value) {
                    *value = parsed;
                    result = 1;
                }
                if (edited) {
                    e.rejected = 0;
                    const bool stepped = ((keys & DEVUI_KEY_UP) != 0) != ((keys & DEVUI_KEY_DOWN) != 0);
                    if (stepped && parses && parsed != *value) {
                        *value = parsed;
                        result = 1;
                    }
                    if (e.len > 0 && !parses) e.rejected = 1;
                }
                // The core hands this text over when the focus moves on (see devui_whole_commit).
                w.waiting = id;
            }
        } else {
            // Nothing is committed without an edit. The text holds three decimals, so a value of
            // 0.12345 would turn into 0.123 merely by taking the focus.
            if (edited) {
                if (devui_field_parse(e.text, e.len, &parsed)) {
                    // The clamp changes the value and not the text: with bounds 0 to 1, typing
                    // "15" commits 1 while the box still reads "15" until it loses the focus.
                    if (s_field_clamped) parsed = clampf(parsed, s_field_min, s_field_max);
                    if (parsed != *value) {
                        *value = parsed;
                        result = 1;
                    }
                    e.rejected = 0;
                } else if (e.len > 0) {
                    // While "1.5" is typed, the value is 1 after the first byte, stays 1 with the
                    // box marked rejected at "1.", and becomes 1.5 at the end. An empty text keeps
                    // the value without the mark.
                    e.rejected = 1;
                }
            }
            if (keys & DEVUI_KEY_ENTER) devui_keyboard_drop();
        }
    }

    // Read again here because Enter or Escape may just have dropped the focus; the box then draws
    // its resting look in the same pass.
    const uint8_t focused = c.focus.id == id;
    string_view shown;
    if (focused) {
        if (skinned) devui_draw_piece(rect, e.rejected ? DEVUI_PIECE_FIELD + 3 : DEVUI_PIECE_FIELD + 2, AS_PAINTED);
        else if (e.rejected) draw_frame_plain_ring(rect, 10, 7);
        else devui_draw_rounded_rect(rect, 4, devui_style_color(7));
        shown = string_view{e.text, e.len};
    } else {
        const bool hot = c.hot == id;
        if (skinned) devui_draw_piece(rect, hot ? DEVUI_PIECE_FIELD + 1 : DEVUI_PIECE_FIELD, AS_PAINTED);
        else devui_draw_rounded_rect(rect, 4, devui_style_color(hot && c.active == id ? 6 : hot ? 5 : 4));
        shown = rest_text(shown_buf, rect.w, *value);
    }
    string_view visible{};
    field_draw_text(rect, shown, DEVUI_FIELD_KEEP_HEAD, focused, devui_style_color(8), &visible);
    devui_probe_record(rect, DEVUI_PROBE_NUMBER_KIND, 0, visible, 0);
    field_draw_unit(rect, s_field_unit, 0);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Rows

uint8_t field_row(string_view label, float* values, uint32_t count) {
    // Cleared first, so that a row without an area does not leave the previous item as the last
    // one.
    devui_last_item_clear();
    devui_rect row{}, boxes[DEVUI_FIELD_ROW_VALUES];
    uint8_t cut = 0;
    if (!field_row_area(label, count, 0, &row, boxes, nullptr, &cut)) return 0;
    uint8_t changed = 0;
    // The boxes run even after one has reported a change, since |= does not short-circuit; a
    // skipped box would be neither drawn nor edited. Each takes its id from the label and its
    // index, so labels must differ between rows.
    for (uint32_t i = 0; i < count; i++)
        changed |= field_box(boxes[i], devui_id_from_label_part(label, i), values ? &values[i] : nullptr);
    devui_last_item_set(devui_id_from_label(label), row);
    tip_cut(label, cut);
    return changed;
}

uint8_t devui_field_f32(string_view label, float* value) {
    return field_row(label, value, 1);
}

uint8_t devui_field_f32_step(string_view label, float* value, float step) {
    const float saved = s_field_step;
    s_field_step = step;
    const uint8_t changed = field_row(label, value, 1);
    s_field_step = saved;
    return changed;
}

uint8_t devui_field_f32_unit(string_view label, float* value, float step, string_view unit) {
    const float saved = s_field_step;
    s_field_step = step;
    // Set before the row runs because the box geometry and rest_text leave room for the unit;
    // emptied afterwards so that later boxes show none.
    s_field_unit = unit;
    const uint8_t changed = field_row(label, value, 1);
    s_field_unit = string_view{nullptr, 0};
    s_field_step = saved;
    return changed;
}

uint8_t devui_field_vec3(string_view label, float* xyz) {
    if (!xyz) return field_row(label, nullptr, 3);
    // The boxes work on a copy, and the caller's three floats are written together, only after a
    // change.
    float copy[3] = {xyz[0], xyz[1], xyz[2]};
    const uint8_t changed = field_row(label, copy, 3);
    if (changed) std::memcpy(xyz, copy, sizeof copy);
    return changed;
}

uint8_t whole_box(devui_rect rect, uint64_t id, uint32_t* value, uint32_t minimum, uint32_t maximum, uint32_t step) {
    const uint8_t saved_whole = s_field_whole;
    const uint32_t saved_min = s_field_whole_min, saved_max = s_field_whole_max;
    const float saved_step = s_field_step;
    s_field_whole = 1;
    s_field_whole_min = minimum;
    s_field_whole_max = maximum;
    s_field_step = float(step);
    // Whole numbers pass through an f32, exact up to 16,777,215. Larger ones may be rounded, so
    // *value is written only after a reported change and is otherwise left alone.
    float f = value ? float(*value) : 0.0f;
    const uint8_t changed = field_box(rect, id, value ? &f : nullptr);
    s_field_whole = saved_whole;
    s_field_whole_min = saved_min;
    s_field_whole_max = saved_max;
    s_field_step = saved_step;
    if (!changed || !value) return 0;
    // Written as a negated range test so that a NaN would count as outside too.
    if (!(f >= float(minimum) && f <= float(maximum))) return 0;
    // float(0xFFFFFFFF) is 4,294,967,296, one more than a uint32_t holds, and it passes the bounds
    // test when that is the maximum. The clamp in 64 bits keeps the conversion in range.
    const int64_t whole = devui_i64(double(f));
    *value = whole < 0 ? 0u : whole > int64_t(0xFFFFFFFFu) ? 0xFFFFFFFFu : uint32_t(whole);
    return 1;
}

uint8_t devui_field_u32_step(string_view label, uint32_t* value, uint32_t minimum, uint32_t maximum, uint32_t step) {
    devui_last_item_clear();
    devui_rect row{}, box{};
    uint8_t cut = 0;
    if (!field_row_area(label, 1, 0, &row, &box, nullptr, &cut)) return 0;
    const uint8_t changed = whole_box(box, devui_id_from_label_part(label, 0), value, minimum, maximum, step);
    devui_last_item_set(devui_id_from_label(label), row);
    tip_cut(label, cut);
    return changed;
}

uint8_t devui_field_u32_at(devui_rect rect, string_view label, uint32_t* value, uint32_t minimum, uint32_t maximum,
                           uint32_t step) {
    // A rectangle this small draws nothing and leaves the last item as it was. At a width of 8 or
    // less, rest_text would have no cell left.
    if (rect.h < 16 || rect.w <= 8) return 0;
    const uint8_t changed = whole_box(rect, devui_id_from_label_part(label, 0), value, minimum, maximum, step);
    devui_last_item_set(devui_id_from_label(label), rect);
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Colour field

uint8_t devui_field_color(string_view label, float* rgb) {
    devui_context& c = g_devui;
    devui_last_item_clear();
    devui_rect row{}, boxes[3], extra{};
    uint8_t cut = 0;
    if (!field_row_area(label, 3, 1, &row, boxes, &extra, &cut)) return 0;
    float copy[3] = {0, 0, 0};
    if (rgb) std::memcpy(copy, rgb, sizeof copy);
    uint8_t changed = 0;
    for (uint32_t i = 0; i < 3; i++)
        changed |= field_box(boxes[i], devui_id_from_label_part(label, i), rgb ? &copy[i] : nullptr);

    const uint64_t label_id = devui_id_from_label(label);
    // Label parts 0 to 2 are the boxes, 3 is the swatch and 4 to 6 are the popup's sliders, so no
    // two controls share an id.
    const uint64_t swatch_id = devui_id_from_label_part(label, 3);
    const uint8_t disabled = c.disabled || !rgb;
    uint8_t clicked = 0;
    if (disabled) devui_active_release(swatch_id, 0);
    else clicked = devui_widget_behaviour(swatch_id, extra);
    const bool hot = c.hot == swatch_id;
    devui_draw_rounded_rect(extra, 4,
                            devui_style_color(disabled ? 11 : hot && c.active == swatch_id ? 6 : hot ? 5 : 4));
    uint8_t channel[3];
    for (uint32_t i = 0; i < 3; i++) {
        // Truncation after + 0.5 rounds to nearest; the clamp keeps it in 0..255.
        channel[i] = uint8_t(devui_i32(double(clampf(copy[i], 0.0f, 1.0f) * 255.0f + 0.5f)));
    }
    // Red goes in the lowest byte and alpha in the highest: the channels 1, 0.5 and 0 become 255,
    // 128 and 0, packed as 0xFF0080FF. Only the swatch is clamped, not the values. A slider moved
    // below shows here in the next pass.
    const uint32_t swatch = uint32_t(channel[0]) | uint32_t(channel[1]) << 8 | uint32_t(channel[2]) << 16 | 0xff000000u;
    devui_draw_rounded_rect(devui_rect{devui_add_sat(extra.x, 1), devui_add_sat(extra.y, 1), devui_sub_sat(extra.w, 2),
                                       devui_sub_sat(extra.h, 2)},
                            4, swatch);
    if (clicked) devui_popup_open(label, extra);

    devui_popup_state& p = c.popup;
    if (!disabled && p.id == label_id && !p.drawn) {
        // While the flag is set, a second field with the same label does not draw the popup again.
        p.drawn = 1;
        const uint8_t saved_disabled = c.disabled;
        c.disabled = 0;
        const devui_rect placed = devui_popup_place(p.anchor, devui_window_size(), devui_size{242, 98});
        p.rect = placed;
        p.aux_count = 0;
        // The overlay is closed below only if it was not open before, so an enclosing overlay
        // stays open.
        const bool was_open = devui_overlay_is_open();
        devui_overlay_begin();
        devui_rect inner;
        if (devui_well(placed, &inner)) {
            for (uint32_t i = 0; i < 3; i++) {
                const int64_t y = int64_t(inner.y) + int64_t(i) * 30;
                // Rows are 24 high and 30 apart, so the third ends at 84. A row that would pass
                // the bottom is left out, and aux_count tells how many slider rectangles are
                // valid.
                if (y + 24 > int64_t(inner.y) + inner.h) break;
                const devui_rect r{devui_add_sat(inner.x, 8), devui_clamp_i32(y), devui_sub_sat(inner.w, 16), 24};
                const devui_column cols[2] = {{DEVUI_COL_CELLS, 2}, {DEVUI_COL_WEIGHT, 1}};
                devui_rect parts[2];
                devui_columns_split(r, 4, cols, 2, parts);
                draw_label(parts[0].x, r.y, r.h, CHANNEL_NAMES[i], 2, devui_style_color(9));
                changed |= slider_track(parts[1], devui_id_from_label_part(label, 4 + i), &copy[i], 0.0f, 1.0f, 2);
                p.aux_rects[i] = parts[1];
                p.aux_count = int32_t(i + 1);
            }
        }
        if (!was_open) devui_overlay_end();
        c.disabled = saved_disabled;
    }
    devui_last_item_set(label_id, row);
    tip_cut(label, cut);
    if (changed && rgb) {
        // Brings edits from the boxes and from the sliders back in one write.
        std::memcpy(rgb, copy, sizeof copy);
        return 1;
    }
    return 0;
}
