// Content widgets and the tooltips that attach to them. See devui/items.h.
#include "devui/items.h"

#include <cstring>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/skin.h"
#include "devui/style.h"
#include "devui/text.h"

namespace {

constexpr uint32_t TIP_CHARS = 128;        // characters of an automatic tip
constexpr uint32_t TIP_CHARS_EXPLICIT = 129;
constexpr uint32_t TIP_PAIR_BYTES = 1036;  // "first: second" and "tip - text" buffers
constexpr uint8_t PROBE_ROW = 5;
constexpr uint8_t PROBE_STATUS = 18;

const string_view STATUS_NAMES[4] = {DEVUI_SV("none"), DEVUI_SV("good"), DEVUI_SV("working"),
                                     DEVUI_SV("problem")};
// The disc's style slot per status.
const uint8_t SLOTS[4] = {0, 23, 24, 25};

}  // namespace

// Whether the last selectable row's text was drawn cut.
static uint8_t s_row_cut = 0;

static uint32_t copy_tip(char* out, string_view text) {
    text = devui_text_checked(text);
    uint64_t n = text.len < DEVUI_TIP_BYTES ? text.len : DEVUI_TIP_BYTES;
    if (n) std::memcpy(out, text.ptr, size_t(n));
    return uint32_t(n);
}

// Appends the view to buf[*len..cap) as far as it fits.
static void append(char* buf, uint32_t* len, uint32_t cap, string_view s) {
    s = devui_text_checked(s);
    uint64_t room = cap - *len;
    uint64_t n = s.len < room ? s.len : room;
    if (n) std::memcpy(buf + *len, s.ptr, size_t(n));
    *len += uint32_t(n);
}

static uint32_t text_slot(uint32_t enabled_slot) {
    return devui_style_color(g_devui.disabled ? 13 : enabled_slot);
}

// ---------------------------------------------------------------------------------------------
// The last item register and its tips

void devui_last_item_set(uint64_t id, devui_rect rect) {
    devui_tooltip_state& t = g_devui.tip;
    t.item_id = id;
    t.item_rect = rect;
    t.item_tip_len = 0;
}

void devui_last_item_clear() {
    devui_last_item_set(0, devui_rect{0, 0, 0, 0});
}

void tip_cut(string_view text, uint8_t cut) {
    devui_tooltip_state& t = g_devui.tip;
    t.item_tip_len = 0;
    text = devui_text_checked(text);
    if (cut == DEVUI_FIT_WHOLE || text.len == 0) return;
    string_view head = devui_text_head(text, TIP_CHARS, DEVUI_TIP_BYTES);
    t.item_tip_len = copy_tip(t.item_tip, head);
    if (t.item_id != 0 && devui_hit(t.item_rect)) {
        t.hover_owner = t.item_id;
        t.hover_tip_len = copy_tip(t.hover_tip, head);
    }
}

void tip_cut_pair(string_view first, uint8_t first_cut, string_view second, uint8_t second_cut) {
    if (first_cut == DEVUI_FIT_WHOLE && second_cut == DEVUI_FIT_WHOLE) {
        g_devui.tip.item_tip_len = 0;
        return;
    }
    char buf[TIP_PAIR_BYTES];
    uint32_t len = 0;
    append(buf, &len, TIP_PAIR_BYTES - 1, devui_text_head(first, TIP_CHARS, DEVUI_TIP_BYTES));
    append(buf, &len, TIP_PAIR_BYTES - 1, DEVUI_SV(": "));
    append(buf, &len, TIP_PAIR_BYTES - 1, devui_text_head(second, TIP_CHARS, DEVUI_TIP_BYTES));
    tip_cut(string_view{buf, len}, DEVUI_FIT_TAIL);
}

// ---------------------------------------------------------------------------------------------
// Explicit tooltips

void devui_tooltip(string_view text) {
    devui_tooltip_state& t = g_devui.tip;
    text = devui_text_checked(text);
    if (text.len == 0 || t.item_id == 0 || !devui_hit(t.item_rect)) return;
    t.hover_owner = t.item_id;
    string_view result = text;
    char buf[TIP_PAIR_BYTES];
    string_view item{t.item_tip, t.item_tip_len};
    if (t.item_tip_len > 0 && !sv_starts_with(text, item)) {
        uint32_t len = 0;
        append(buf, &len, TIP_PAIR_BYTES - 1, item);
        append(buf, &len, TIP_PAIR_BYTES - 1, DEVUI_SV(" - "));
        append(buf, &len, TIP_PAIR_BYTES - 1, devui_text_head(text, TIP_CHARS, DEVUI_TIP_BYTES));
        result = devui_text_head(string_view{buf, len}, TIP_CHARS, TIP_PAIR_BYTES - 1);
    }
    t.hover_tip_len = copy_tip(t.hover_tip, devui_text_head(result, TIP_CHARS_EXPLICIT, DEVUI_TIP_BYTES));
}

void devui_tooltip_id(uint64_t id, devui_rect rect, string_view text) {
    devui_last_item_set(id, rect);
    devui_tooltip(text);
    devui_last_item_clear();
}

void devui_tooltip_at(devui_rect rect, string_view label, string_view text) {
    devui_tooltip_id(devui_id_from_label(label), rect, text);
}

// ---------------------------------------------------------------------------------------------
// Well

uint8_t devui_well(devui_rect rect, devui_rect* inner) {
    if (rect.w <= 14 || rect.h < 15) {
        if (inner) *inner = devui_rect{0, 0, 0, 0};
        return 0;
    }
    if (devui_skinned()) {
        devui_draw_piece(rect, DEVUI_PIECE_FIELD, 0xFFFFFFFFu);
    } else {
        devui_draw_rounded_rect(rect, 4, devui_style_color(3));
        devui_rect in{devui_add_sat(rect.x, 1), devui_add_sat(rect.y, 1), rect.w - 2, rect.h - 2};
        devui_draw_rounded_rect(in, 3, devui_style_color(7));
    }
    if (inner) *inner = devui_rect{devui_add_sat(rect.x, 7), devui_add_sat(rect.y, 7), rect.w - 14, rect.h - 14};
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Status marks and rows

void devui_status_mark(devui_point p, uint8_t status) {
    if (status < 1 || status > 3) return;
    const uint8_t disabled = g_devui.disabled;
    devui_rect box{p.x, p.y, 16, 16};
    if (devui_skinned()) {
        devui_draw_piece(box, DEVUI_PIECE_LAMP - 1 + status, disabled ? 0xff737373u : 0xFFFFFFFFu);
    } else {
        devui_draw_rounded_rect(box, 8, devui_style_color(disabled ? 11 : SLOTS[status]));
        uint32_t ink = devui_style_color(disabled ? 13 : 26);
        // Symbol coordinates are in single precision, as the vertices are.
        const float x = float(p.x), y = float(p.y);
        switch (status) {
        case 1: {
            const devui_vec2 tick[3] = {{x + 4.5f, y + 8.5f}, {x + 7.0f, y + 11.0f}, {x + 11.5f, y + 5.5f}};
            devui_draw_polyline(tick, 3, 2.0f, ink);
            break;
        }
        case 2:
            for (int32_t i = 0; i < 3; i++) {
                devui_draw_rounded_rect(devui_rect{devui_add_sat(p.x, 3 + 4 * i), devui_add_sat(p.y, 7), 2, 2}, 0, ink);
            }
            break;
        default:
            devui_draw_rounded_rect(devui_rect{devui_add_sat(p.x, 7), devui_add_sat(p.y, 3), 2, 6}, 0, ink);
            devui_draw_rounded_rect(devui_rect{devui_add_sat(p.x, 7), devui_add_sat(p.y, 11), 2, 2}, 0, ink);
            break;
        }
    }
    devui_probe_record(box, PROBE_STATUS, disabled, STATUS_NAMES[status], status);
}

void devui_status_row(uint8_t status, string_view text) {
    devui_last_item_clear();
    devui_rect row;
    if (!devui_layout_next(16, &row)) return;
    int32_t x = row.x, w = row.w;
    if (row.w > 15 && status != 0) {
        devui_status_mark(devui_point{row.x, row.y}, status);
        x = devui_add_sat(row.x, 24);
        w = row.w - 24;
    }
    uint8_t cut = devui_face_draw_cut(DEVUI_FACE_BODY, devui_point{x, row.y}, text, w, DEVUI_FIT_TAIL,
                                      text_slot(8));
    devui_last_item_set(devui_id_from_label(text), row);
    tip_cut(text, cut);
}

// ---------------------------------------------------------------------------------------------
// Wrapped text

void devui_text_wrapped(string_view text) {
    devui_last_item_clear();
    int64_t h = devui_wrapped_height(text, g_devui.layout.content_w);
    // Only whole lines of 16 + 2 px are shown.
    int64_t room = devui_layout_room();
    int64_t cap = ((room + 2) / 18) * 18 - 2;
    if (h > cap) h = cap;
    if (h <= 0) return;
    devui_rect row;
    if (!devui_layout_next(devui_clamp_i32(h), &row)) return;
    uint8_t cut = devui_draw_wrapped(row, text, text_slot(8));
    devui_last_item_set(devui_id_from_label(text), row);
    tip_cut(text, cut);
}

// ---------------------------------------------------------------------------------------------
// Selectable rows

uint8_t row_behaviour_and_fill(devui_rect rect, uint64_t id, uint8_t selected) {
    devui_context& c = g_devui;
    if (c.disabled) {
        devui_active_release(id, 0);
        if (selected) devui_draw_rounded_rect(rect, 4, devui_style_color(12));
        return 0;
    }
    uint8_t click = devui_widget_behaviour(id, rect);
    if (selected) {
        devui_draw_rounded_rect(rect, 4, devui_style_color(6));
    } else if (c.hot == id) {
        devui_draw_rounded_rect(rect, 4, devui_style_color(5));
    }
    return click;
}

uint8_t devui_selectable_row(devui_rect rect, uint64_t id, string_view text, uint8_t selected) {
    devui_context& c = g_devui;
    uint8_t click = 0;
    uint32_t slot = 8;
    int32_t shift = 0;
    if (!devui_skinned()) {
        click = row_behaviour_and_fill(rect, id, selected);
        if (c.disabled) slot = 13;
    } else if (c.disabled) {
        devui_active_release(id, 0);
        devui_draw_piece(rect, DEVUI_PIECE_GRAY + 3, 0xFFFFFFFFu);
        slot = 13;
    } else {
        click = devui_widget_behaviour(id, rect);
        const bool hot = id != 0 && c.hot == id;
        uint32_t piece;
        if (c.active == id && hot && c.input.left_down) {
            piece = DEVUI_PIECE_GRAY + 2;
            slot = selected ? 8 : 27;
            shift = 1;
        } else if (selected) {
            piece = DEVUI_PIECE_GRAY + 4;
        } else if (hot) {
            piece = DEVUI_PIECE_GRAY + 1;
            slot = 27;
        } else {
            piece = DEVUI_PIECE_GRAY;
            slot = 27;
        }
        devui_draw_piece(rect, piece, 0xFFFFFFFFu);
    }
    devui_point at{devui_add_sat(rect.x, 8), devui_add_sat(devui_ink_centred(rect.y, rect.h), shift)};
    string_view fitted;
    uint8_t fit = devui_face_draw_fit(DEVUI_FACE_BODY, at, text, devui_sub_sat(rect.w, 16), DEVUI_FIT_TAIL,
                                      devui_style_color(slot), &fitted);
    devui_probe_record(rect, PROBE_ROW, c.disabled, fitted, fit);
    s_row_cut = fit;
    return click;
}

uint8_t devui_selectable_named(devui_rect rect, string_view label, string_view text, uint8_t selected) {
    uint64_t id = devui_id_from_label(label);
    uint8_t click = devui_selectable_row(rect, id, text, selected);
    devui_last_item_set(id, rect);
    tip_cut(text, s_row_cut);
    return click;
}

uint8_t devui_selectable(devui_rect rect, string_view text, uint8_t selected) {
    return devui_selectable_named(rect, text, text, selected);
}

// ---------------------------------------------------------------------------------------------
// Captions

uint8_t draw_label(int32_t x, int32_t y, int32_t h, string_view text, int32_t cells, uint32_t colour) {
    if (cells > 0x0fffffff) cells = 0x0fffffff;
    return devui_face_draw_fit(DEVUI_FACE_BODY, devui_point{x, devui_ink_centred(y, h)}, text, cells * 8,
                               DEVUI_FIT_TAIL, colour, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The tooltip box

devui_rect devui_tooltip_place(devui_point pointer, devui_size size, devui_size window) {
    int64_t x = int64_t(pointer.x) + 12;
    if (x + size.w > window.w) x = int64_t(window.w) - size.w;
    int64_t y = int64_t(pointer.y) + 20;
    if (int64_t(pointer.y) + size.h + 20 > window.h) y = int64_t(pointer.y) - size.h - 4;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    return devui_rect{devui_clamp_i32(x), devui_clamp_i32(y), size.w, size.h};
}

// Anything the user does this pass hides the tip and keeps it hidden until the pointer moves on.
static bool pass_has_activity() {
    const devui_context& c = g_devui;
    const devui_input& in = c.input;
    return !in.valid || in.key_event || (in.keys & ~(DEVUI_KEY_SHIFT | DEVUI_KEY_CTRL)) != 0 ||
           in.text_count > 0 || in.left_down || in.left_pressed || in.left_released || c.dropdown.id != 0;
}

void devui_tooltip_pass_end() {
    devui_tooltip_state& t = g_devui.tip;
    if (pass_has_activity()) {
        t.owner = t.hover_owner;
        t.timer = 0;
        t.suppressed = 1;
    } else if (t.owner != t.hover_owner) {
        t.owner = t.hover_owner;
        t.timer = 0;
        t.suppressed = 0;
    } else if (t.owner != 0 && !t.suppressed) {
        // Seconds in single precision, as the host reports them; NaN counts as no time.
        const float dt = g_devui.input.dt > 0 ? g_devui.input.dt : 0.0f;
        const float sum = t.timer + dt;
        t.timer = sum < 0.5f ? sum : 0.5f;
    }
    if (g_devui.swallowed) {
        t.timer = 0;
        t.suppressed = 1;
    }

    t.shown = 0;
    t.shown_box = devui_rect{0, 0, 0, 0};
    t.shown_cut = 0;
    t.shown_len = 0;
    const devui_size window = devui_window_size();
    if (t.owner == 0 || t.suppressed || !(t.timer >= 0.5f) || !devui_overlay_range_room() || window.w < 24) return;

    if (t.hover_tip_len > DEVUI_TIP_BYTES) t.hover_tip_len = DEVUI_TIP_BYTES;
    for (uint32_t i = 0; i < t.hover_tip_len; i++)
        if (t.hover_tip[i] == '\n') t.hover_tip[i] = ' ';
    const string_view text{t.hover_tip, t.hover_tip_len};
    int32_t cells = (window.w - 16) / 8;
    if (cells > int32_t(TIP_CHARS)) cells = int32_t(TIP_CHARS);
    string_view fitted;
    const uint8_t cut = devui_text_fit(text, cells, DEVUI_FIT_TAIL, &fitted);
    int32_t w = int32_t(devui_text_cells(fitted) + 2) * 8 + (cut != DEVUI_FIT_WHOLE ? 8 : 0);
    const devui_point pointer{g_devui.input.x, g_devui.input.y};
    const devui_rect box = devui_tooltip_place(pointer, devui_size{w, 24}, window);

    const bool was_open = devui_overlay_is_open();
    devui_overlay_begin();
    if (devui_skinned()) {
        devui_draw_piece(box, DEVUI_PIECE_FIELD, 0xFFFFFFFFu);
    } else {
        devui_draw_rounded_rect(box, 4, devui_style_color(3));
        devui_rect in{devui_add_sat(box.x, 1), devui_add_sat(box.y, 1), box.w - 2, box.h - 2};
        devui_draw_rounded_rect(in, 3, devui_style_color(7));
    }
    const devui_face_metrics m = devui_face_query(DEVUI_FACE_FIXED);
    const devui_point at{devui_add_sat(box.x, 8), devui_clamp_i32(int64_t(box.y) + (24 - m.ink_h) / 2 - m.ink_top)};
    devui_draw_cut(at, text, cells, DEVUI_FIT_TAIL, devui_style_color(8), nullptr);
    if (!was_open) devui_overlay_end();

    t.shown = 1;
    t.shown_box = box;
    t.shown_cut = cut != DEVUI_FIT_WHOLE;
    t.shown_len = uint32_t(fitted.len);
}
