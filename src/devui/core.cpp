#include "devui/core.h"

#include <cmath>
#include <cstring>

#include "devui/base.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/skin.h"
#include "devui/style.h"

devui_context g_devui;

// ---- ids

static uint64_t fnv1a(string_view label) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint64_t i = 0; i < label.len; i++) {
        h ^= uint8_t(label.ptr[i]);
        h *= 0x100000001b3ull;
    }
    return h;
}

// XOR with the scope, never giving 0.
static uint64_t scoped(uint64_t h) {
    if (h == g_devui.scope) return 1;
    return h ^ g_devui.scope;
}

uint64_t devui_id_from_label(string_view label) {
    return scoped(fnv1a(label));
}

uint64_t devui_id_from_label_part(string_view label, uint32_t n) {
    return scoped(fnv1a(label) ^ ((uint64_t(n) + 1) * 0x9e3779b97f4a7c15ull));
}

uint64_t devui_id_scope_begin(uint32_t n) {
    uint64_t x = (uint64_t(n) + 1) * 0xc2b2ae3d27d4eb4full;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    g_devui.scope = x;
    return x;
}

void devui_id_scope_end() {
    g_devui.scope = 0;
}

// ---- small helpers

static int32_t clamp_i64(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

static bool pointer_inside(devui_rect r) {
    return devui_rect_contains(r, g_devui.input.x, g_devui.input.y);
}

static bool other_press() {
    const devui_input& in = g_devui.input;
    return in.other_pressed || in.right_pressed || in.middle_pressed;
}

static bool layer_open() {
    return g_devui.dropdown.id != 0 || g_devui.menu.id != 0 || g_devui.popup.id != 0;
}

// Cuts n bytes of text down to a character start (the text unit's rule: not a continuation
// byte, or right after a line feed).
static uint64_t char_floor(const char* text, uint64_t len, uint64_t n) {
    if (n >= len) return len;
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80 && text[n - 1] != '\n') n--;
    return n;
}

// Copies the edit buffer's text (a whole number's, at most 24 bytes) into the commit record.
static void hand_whole_text() {
    devui_whole_commit& w = g_devui.edit.whole;
    uint64_t n = char_floor(g_devui.edit.text, g_devui.edit.len, DEVUI_WHOLE_TEXT_BYTES);
    std::memcpy(w.text, g_devui.edit.text, size_t(n));
    w.text_len = uint32_t(n);
}

// ---- stale state

// A new toolkit start wipes the context; a frame without a pass drops what spans passes,
// except the keyboard focus and its edit buffer.
static void idle_reset_if_stale() {
    const devui_draw_state& d = g_devui_draw;
    uint32_t s = d.serial - (d.frame_open ? 1u : 0u);
    devui_context& c = g_devui;
    if (c.session != s_session) {
        std::memset(&c, 0, sizeof c);
        c.last_serial = s;
        c.session = s_session;
        c.menu.open_index = -1;
        c.popup.sub_parent = -1;
        c.popup.hovered = -1;
        devui_capture_sync();
        return;
    }
    if (c.last_serial >= s) return;
    c.capture_count = 0;
    c.focus.grid_owner = 0;
    c.focus.canvas_held = 0;
    std::memset(&c.focus.curve, 0, sizeof c.focus.curve);
    devui_drag_clear();
    c.widgets.drag.last_target = 0;
    c.focus.editor.id = 0;
    c.hot = 0;
    c.active = 0;
    c.dialog.id = 0;
    c.dialog.prev_id = 0;
    std::memset(&c.tip, 0, sizeof c.tip);
    devui_dropdown_close();
    devui_menu_close();
    devui_popup_close();
    c.swallowed = 0;
    c.menu.keyboard_claimed = 0;
    c.menu.escape_taken = 0;
    c.last_serial = s;
}

// ---- the pass

void devui_begin(const devui_input* input) {
    idle_reset_if_stale();
    devui_context& c = g_devui;
    c.pass_open = 1;
    if (input) {
        c.input = *input;
    } else {
        std::memset(&c.input, 0, sizeof c.input);
        c.input.x = c.input.y = -1;
    }
    devui_input& in = c.input;
    if (in.text_count > DEVUI_INPUT_TEXT_BYTES) in.text_count = DEVUI_INPUT_TEXT_BYTES;
    if (in.dt > 0 && std::isfinite(in.dt)) c.time += in.dt;

    if (in.left_pressed) {
        c.prev_press = c.press;
        c.press = devui_press{0, in.x, in.y, c.time};
    }

    c.panel_count = 0;
    c.cursor = DEVUI_CURSOR_ARROW;
    c.hot = 0;
    c.disabled = 0;
    c.tip.item_id = 0;
    c.tip.item_rect = devui_rect{0, 0, 0, 0};
    c.tip.hover_owner = 0;
    c.tip.hover_tip_len = 0;
    c.dialog.prev_id = c.dialog.id;
    c.dialog.id = 0;
    c.dialog.rect = c.dialog.input_rect = c.dialog.list_rect = devui_rect{0, 0, 0, 0};
    c.dialog.button_count = 0;
    std::memset(c.dialog.buttons, 0, sizeof c.dialog.buttons);
    c.layout.cover = devui_rect{0, 0, 0, 0};
    c.menu.drawn = 0;
    c.menu.keyboard_claimed = 0;
    c.menu.escape_taken = 0;
    c.popup.drawn = 0;
    c.focus.ran = 0;
    c.focus.claimed = 0;
    c.focus.grid_ran = 0;
    c.focus.grid_claimed = 0;
    c.focus.canvas_ran = 0;
    c.dropdown.drawn = 0;

    if (c.swallowed && !in.left_down) c.swallowed = 0;

    if (!in.valid) {
        c.active = 0;
        c.focus.canvas_held = 0;
        std::memset(&c.focus.curve, 0, sizeof c.focus.curve);
        devui_keyboard_drop();
        devui_dropdown_close();
        devui_menu_close();
        devui_popup_close();
    }

    const bool escape = (in.keys & DEVUI_KEY_ESCAPE) != 0;
    if (c.dropdown.id != 0) {
        if (escape) {
            devui_dropdown_close();
            c.menu.escape_taken = 1;
        } else if (!pointer_inside(c.dropdown.list_rect)) {
            if (in.left_pressed) {
                devui_dropdown_close();
                c.swallowed = 1;
            } else if (other_press()) {
                devui_dropdown_close();
            }
        }
    }
    if (c.menu.id != 0) {
        if (escape) {
            devui_menu_close();
            c.menu.keyboard_claimed = 1;
            c.menu.escape_taken = 1;
        } else if (!pointer_inside(c.menu.rect)) {
            if (in.left_pressed) {
                devui_menu_close();
                c.swallowed = 1;
            } else if (other_press()) {
                devui_menu_close();
            }
        }
    }
    if (c.popup.id != 0 && escape) {
        devui_popup_close();
        c.menu.keyboard_claimed = 1;
        c.menu.escape_taken = 1;
    }
    if (c.popup.id != 0) {
        bool inside = pointer_inside(c.popup.rect) ||
                      (c.popup.sub_parent >= 0 && pointer_inside(c.popup.sub_rect));
        if (!inside) {
            if (in.left_pressed) {
                devui_popup_close();
                c.swallowed = 1;
            } else if (other_press()) {
                devui_popup_close();
            }
        }
    }

    devui_drag_begin();
    devui_capture_sync();
}

void devui_end() {
    devui_context& c = g_devui;
    const devui_input& in = c.input;
    c.disabled = 0;
    devui_style_frame_end();
    devui_drag_end();

    if (!in.left_down) c.active = 0;

    devui_focus_state& f = c.focus;
    if (!f.grid_ran || (in.left_pressed && !f.grid_claimed)) f.grid_owner = 0;
    if (!f.canvas_ran) f.canvas_held = 0;

    devui_whole_commit& w = c.edit.whole;
    bool dropped = f.id != 0 && (!f.ran || (in.left_pressed && !f.claimed));
    if (dropped && w.waiting != 0 && w.waiting == f.id) {
        w.last_edited = f.id;
        w.waiting = 0;
        hand_whole_text();
    } else if (w.handed_over != 0) {
        w.last_edited = w.handed_over;
    }
    w.handed_over = 0;
    if (dropped) devui_keyboard_drop();

    if (c.dropdown.id != 0 && !c.dropdown.drawn) devui_dropdown_close();
    if (c.menu.id != 0 && !c.menu.drawn) devui_menu_close();
    if (c.popup.id != 0 && !c.popup.drawn) devui_popup_close();

    devui_tooltip_pass_end();

    std::memcpy(c.capture, c.panels, sizeof(devui_rect) * c.panel_count);
    c.capture_count = c.panel_count;
    c.pass_open = 0;
    c.last_serial = g_devui_draw.serial;
    devui_capture_sync();
}

// ---- hit testing and widget rules

uint8_t devui_hit(devui_rect rect) {
    const devui_context& c = g_devui;
    if (!c.input.valid) return 0;
    if (!pointer_inside(rect)) return 0;
    if (!pointer_inside(g_devui_draw.clip)) return 0;
    if (!g_devui_draw.overlay.open) {
        if (pointer_inside(c.layout.cover)) return 0;
        if (devui_dialog_active() || layer_open()) return 0;
    }
    return 1;
}

uint8_t devui_pointer_in(devui_rect rect, devui_point* out) {
    if (!devui_hit(rect)) return 0;
    if (out) *out = devui_point{g_devui.input.x, g_devui.input.y};
    return 1;
}

uint8_t devui_widget_behaviour(uint64_t id, devui_rect rect) {
    devui_context& c = g_devui;
    if (c.swallowed) return 0;
    if (!devui_hit(rect)) return 0;
    if (c.active == 0) {
        if (c.input.left_pressed) {
            if (id != 0) {
                c.active = id;
                c.press.id = id;
                devui_capture_sync();
            }
            c.hot = id;
            return c.input.left_released;
        }
        if (!c.input.left_down) c.hot = id;
        return 0;
    }
    if (c.active == id) {
        c.hot = id;
        return c.input.left_released;
    }
    return 0;
}

uint8_t devui_widget_pressed() {
    return g_devui.active != 0;
}

uint8_t devui_double_pressed(uint64_t id) {
    const devui_context& c = g_devui;
    if (!c.input.left_pressed) return 0;
    if (c.press.id != id || c.prev_press.id != id) return 0;
    int64_t dx = int64_t(c.press.x) - c.prev_press.x;
    int64_t dy = int64_t(c.press.y) - c.prev_press.y;
    if (dx * dx + dy * dy > 16) return 0;
    // 0.4 s in single precision, as the timing has always been compared.
    return std::fabs(c.press.time - c.prev_press.time) <= 0.4000000059604645;
}

// ---- keyboard focus

int32_t devui_keyboard_take(uint64_t id, string_view text, int32_t caret, float value,
                            uint32_t capacity) {
    devui_context& c = g_devui;
    uint64_t previous = c.focus.id;
    if (previous != 0 && previous != id) {
        // Only a whole box with a pending text becomes the last edited one: a hand-over by any
        // other widget must not replace a commit that still waits for its box.
        if (c.edit.whole.waiting != 0 && c.edit.whole.waiting == previous) {
            hand_whole_text();
            c.edit.whole.handed_over = previous;
            c.edit.whole.waiting = 0;
        }
        devui_field_blur(previous);
    } else if (previous == 0 && id != 0) {
        devui_field_blur(previous);
    }
    c.focus.id = id;
    devui_capture_sync();

    uint64_t cap = capacity < DEVUI_EDIT_BYTES ? capacity : DEVUI_EDIT_BYTES;
    uint64_t len = text.ptr ? text.len : 0;
    uint64_t n = char_floor(text.ptr, len, cap < len ? cap : len);
    if (n) {
        std::memcpy(c.edit.text, text.ptr, size_t(n));
        std::memcpy(c.edit.focus_text, text.ptr, size_t(n));
    }
    c.edit.len = uint32_t(n);
    c.edit.focus_len = uint32_t(n);

    uint64_t at = caret < 0 ? 0 : uint64_t(caret);
    if (at > n) at = n;
    at = char_floor(c.edit.text, n, at);
    c.edit.caret = int32_t(at);
    c.edit.value_at_focus = value;
    c.edit.rejected = 0;
    return c.edit.caret;
}

void devui_keyboard_drop() {
    devui_context& c = g_devui;
    c.focus.id = 0;
    c.edit.len = 0;
    c.edit.caret = 0;
    c.edit.focus_len = 0;
    c.edit.rejected = 0;
    devui_capture_sync();
}

void devui_keyboard_release() {
    devui_keyboard_drop();
}

uint8_t devui_entry_focused() {
    const devui_focus_state& f = g_devui.focus;
    if (f.id == 0) return 0;
    if (f.editor.id != 0 && f.id == f.editor.id) return 0;
    if (f.inplace.id != 0 && f.id == f.inplace.id && f.inplace.state != 4) return 0;
    return 1;
}

void devui_field_reject() {
    if (g_devui.focus.id != 0) g_devui.edit.rejected = 1;
}

uint8_t devui_escape_taken() {
    return g_devui.menu.escape_taken;
}

// ---- layers

void devui_dropdown_close() {
    std::memset(&g_devui.dropdown, 0, sizeof g_devui.dropdown);
    devui_capture_sync();
}

void devui_menu_close() {
    devui_menu_state& m = g_devui.menu;
    uint8_t drawn = m.drawn, claimed = m.keyboard_claimed, escape = m.escape_taken;
    std::memset(&m, 0, sizeof m);
    // The pass flags belong to the pass, not to the menu.
    m.drawn = drawn;
    m.keyboard_claimed = claimed;
    m.escape_taken = escape;
    m.open_index = -1;
    devui_capture_sync();
}

void devui_popup_close() {
    devui_popup_state& p = g_devui.popup;
    std::memset(&p, 0, sizeof p);
    p.sub_parent = -1;
    p.hovered = -1;
    devui_capture_sync();
}

// ---- capture

uint8_t devui_dialog_active() {
    const devui_dialog_state& d = g_devui.dialog;
    // Inside a pass the dialog is drawn late, so last pass's dialog still counts.
    if (g_devui.pass_open) return d.id != 0 || d.prev_id != 0;
    return d.id != 0;
}

static uint8_t keyboard_wanted() {
    const devui_context& c = g_devui;
    if (c.focus.id != 0 || c.dropdown.id != 0 || devui_dialog_active() || c.menu.id != 0 ||
        c.popup.id != 0) {
        return 1;
    }
    return c.menu.keyboard_claimed;
}

static uint8_t typing_wanted() {
    const devui_context& c = g_devui;
    const bool layers = devui_dialog_active() || c.menu.id != 0 || c.popup.id != 0;
    if (c.focus.id != 0) {
        const devui_inplace_state& p = c.focus.inplace;
        // A selected in-place cell only listens for keys that start typing.
        if (p.id != 0 && c.focus.id == p.id && p.state == 1 && c.dropdown.id == 0) {
            return layers || c.menu.keyboard_claimed;
        }
        return 1;
    }
    if (c.dropdown.id != 0 || layers) return 1;
    return c.menu.keyboard_claimed;
}

static uint8_t mouse_held() {
    const devui_context& c = g_devui;
    return c.swallowed || c.focus.canvas_held != 0 || c.active != 0 || c.menu.id != 0 ||
           c.dropdown.id != 0 || c.popup.id != 0;
}

void devui_active_release(uint64_t id, uint8_t swallow) {
    devui_context& c = g_devui;
    if (c.active == 0 || c.active != id) return;
    c.active = 0;
    if (swallow && c.input.left_down) c.swallowed = 1;
    devui_capture_sync();
}

void devui_capture_sync() {
    devui_capture snap;
    snap.keyboard = keyboard_wanted();
    snap.typing = typing_wanted();
    snap.dialog = devui_dialog_active();
    snap.mouse_held = mouse_held();
    snap.input_valid = g_devui.input.valid;
    snap.x = g_devui.input.x;
    snap.y = g_devui.input.y;
    snap.count = 0;
    devui_capture_set(&snap, g_devui.capture, g_devui.capture_count);
}

void devui_capture_set(const devui_capture* snapshot, const devui_rect* rects, uint32_t count) {
    devui_capture& c = g_devui_draw.capture;
    c.keyboard = snapshot->keyboard;
    c.typing = snapshot->typing;
    c.dialog = snapshot->dialog;
    c.mouse_held = snapshot->mouse_held;
    c.input_valid = snapshot->input_valid;
    c.x = snapshot->x;
    c.y = snapshot->y;
    if (count > DEVUI_PANEL_BUDGET) count = DEVUI_PANEL_BUDGET;
    if (!rects) count = 0;
    if (count && rects != c.rects) std::memmove(c.rects, rects, sizeof(devui_rect) * count);
    c.count = count;
}

uint8_t devui_wants_keyboard() {
    return keyboard_wanted();
}

uint8_t devui_wants_mouse_at(devui_point point) {
    if (mouse_held()) return 1;
    const devui_context& c = g_devui;
    for (uint32_t i = 0; i < c.capture_count; i++) {
        if (devui_rect_contains(c.capture[i], point.x, point.y)) return 1;
    }
    return 0;
}

uint8_t devui_wants_mouse() {
    if (!g_devui.input.valid) return 0;
    return devui_wants_mouse_at(devui_point{g_devui.input.x, g_devui.input.y});
}

uint8_t devui_captured_keyboard() {
    return g_devui_draw.capture.keyboard;
}

uint8_t devui_captured_typing() {
    return g_devui_draw.capture.typing;
}

uint8_t devui_captured_dialog() {
    return g_devui_draw.capture.dialog;
}

uint8_t devui_captured_mouse_at(devui_point point) {
    const devui_capture& c = g_devui_draw.capture;
    if (c.mouse_held) return 1;
    for (uint32_t i = 0; i < c.count; i++) {
        if (devui_rect_contains(c.rects[i], point.x, point.y)) return 1;
    }
    return 0;
}

uint8_t devui_captured_mouse() {
    const devui_capture& c = g_devui_draw.capture;
    if (!c.input_valid) return 0;
    return devui_captured_mouse_at(devui_point{c.x, c.y});
}

uint8_t devui_cursor_shape() {
    return g_devui.cursor;
}

void devui_set_cursor_shape(uint8_t shape) {
    g_devui.cursor = shape;
}

// ---- query

void devui_query(devui_query_result* r) {
    idle_reset_if_stale();
    const devui_context& c = g_devui;
    r->panel_count = int32_t(c.capture_count);
    std::memcpy(r->panels, c.capture, sizeof(devui_rect) * c.capture_count);
    r->hot = c.hot;
    r->active = c.active;
    r->focus = c.focus.id;
    r->grid_owner = c.focus.grid_owner;
    r->edit_text = c.edit.text;
    r->edit_length = c.edit.len;
    r->caret = c.edit.caret;
    r->rejected = c.edit.rejected;

    r->dropdown = c.dropdown.id;
    r->dropdown_list = c.dropdown.list_rect;
    r->dropdown_content = c.dropdown.content_rect;
    r->dropdown_thumb = c.dropdown.thumb_rect;
    r->dropdown_scroll = c.dropdown.scroll;
    r->dropdown_first = c.dropdown.first_row;
    r->dropdown_visible = c.dropdown.visible_rows;
    r->dropdown_count = c.dropdown.item_count;
    r->swallowed = c.swallowed;

    r->tip_owner = c.tip.owner;
    r->tip_timer = c.tip.timer;
    r->tip_shown = c.tip.shown;
    r->tip_box = c.tip.shown_box;
    r->tip_cut = c.tip.shown_cut;
    r->tip_text = c.tip.hover_tip;
    r->tip_len = c.tip.shown_len;

    r->dialog = c.dialog.id;
    r->dialog_rects[0] = c.dialog.rect;
    r->dialog_rects[1] = c.dialog.input_rect;
    r->dialog_rects[2] = c.dialog.list_rect;
    uint32_t buttons = c.dialog.button_count < DEVUI_DIALOG_BUTTONS ? c.dialog.button_count
                                                                    : DEVUI_DIALOG_BUTTONS;
    r->dialog_button_count = int32_t(buttons);
    std::memcpy(r->dialog_buttons, c.dialog.buttons, sizeof(devui_rect) * buttons);

    uint32_t titles = c.menu.title_count < DEVUI_MENU_TITLES ? c.menu.title_count : DEVUI_MENU_TITLES;
    r->menu_title_count = int32_t(titles);
    std::memcpy(r->menu_titles, c.menu.titles, sizeof(devui_rect) * titles);
    r->menu_open = c.menu.id != 0 ? c.menu.open_index : -1;
    r->menu_rect = c.menu.rect;
    uint32_t entries = c.menu.entry_count < DEVUI_MENU_ENTRIES ? c.menu.entry_count : DEVUI_MENU_ENTRIES;
    r->menu_entry_count = int32_t(entries);
    std::memcpy(r->menu_entries, c.menu.entries, sizeof(devui_rect) * entries);

    r->popup = c.popup.id;
    r->popup_rect = c.popup.rect;
    entries = c.popup.entry_count < DEVUI_MENU_ENTRIES ? c.popup.entry_count : DEVUI_MENU_ENTRIES;
    r->popup_entry_count = int32_t(entries);
    std::memcpy(r->popup_entries, c.popup.entries, sizeof(devui_rect) * entries);
    r->popup_sub_parent = c.popup.id != 0 ? c.popup.sub_parent : -1;
    r->popup_sub_rect = c.popup.sub_rect;
    entries = c.popup.sub_count < DEVUI_MENU_ENTRIES ? c.popup.sub_count : DEVUI_MENU_ENTRIES;
    r->popup_sub_count = int32_t(entries);
    std::memcpy(r->popup_sub_entries, c.popup.sub_entries, sizeof(devui_rect) * entries);
    r->popup_aux_id[0] = c.popup.aux_id[0];
    r->popup_aux_id[1] = c.popup.aux_id[1];
    std::memcpy(r->popup_aux_rects, c.popup.aux_rects, sizeof r->popup_aux_rects);
    r->popup_aux_count = c.popup.aux_count;
    r->popup_aux_rect = c.popup.aux_rect;
    r->popup_aux_point = c.popup.aux_point;

    devui_drag_query(&r->drag);
    r->last_target = c.widgets.drag.last_target;

    const devui_selection_state& s = c.focus.selection;
    if (s.owner != 0 && s.owner == c.active) {
        r->selection_state = s.state;
        if (s.state == 2) r->selection_marquee = s.marquee;
    }
    const devui_inplace_state& p = c.focus.inplace;
    if (p.id != 0 && c.focus.id == p.id) r->inplace_state = p.state;
    const devui_editor_export& e = c.focus.editor;
    if (e.id != 0 && c.focus.id == e.id) {
        r->editor_id = e.id;
        r->editor_caret_line = e.caret_line;
        r->editor_caret_column = e.caret_column;
        r->editor_anchor_line = e.anchor_line;
        r->editor_anchor_column = e.anchor_column;
        r->editor_scroll_line = e.scroll_line;
        r->editor_scroll_column = e.scroll_column;
        r->editor_text_length = e.text_length;
        r->editor_line_count = e.line_count;
        r->editor_selection_length = e.selection_length;
        r->editor_line_text = e.line_text;
        r->editor_line_len = e.line_len;
    }
}

// ---- drag and drop

void devui_drag_clear() {
    devui_drag_state& d = g_devui.widgets.drag;
    uint64_t last = d.last_target;
    std::memset(&d, 0, sizeof d);
    d.last_target = last;
}

void devui_drag_query(struct devui_drag_query* out) {
    std::memset(out, 0, sizeof *out);
    const devui_drag_state& d = g_devui.widgets.drag;
    const devui_context& c = g_devui;
    if (d.state == 0) return;
    // Only a drag that belongs to the active widget is reported.
    bool mine = (d.state == 1 && c.active == d.source) ||
                (d.state == 2 && c.active == DEVUI_DRAG_SENTINEL);
    if (!mine) return;
    out->state = d.state;
    out->kind = d.kind;
    std::memcpy(out->payload, d.payload, sizeof out->payload);
    out->label = d.label;
    out->source = d.source;
    out->press_x = d.press_x;
    out->press_y = d.press_y;
    out->grab_x = d.grab_x;
    out->grab_y = d.grab_y;
    out->x = c.input.x;
    out->y = c.input.y;
}

void devui_drag_begin() {
    devui_context& c = g_devui;
    devui_drag_state& d = c.widgets.drag;
    d.began = 0;
    d.cancelled = 0;
    d.target = 0;
    d.target_rect = devui_rect{0, 0, 0, 0};
    d.target_clip = devui_rect{0, 0, 0, 0};
    d.target_area = 0;
    if (d.state == 0) return;
    if (c.input.keys & DEVUI_KEY_ESCAPE) {
        c.active = 0;
        c.swallowed = 1;
        c.menu.escape_taken = 1;
        devui_drag_clear();
        d.cancelled = 1;
        return;
    }
    if (d.state == 1) {
        if (c.active != d.source) {
            devui_drag_clear();
            return;
        }
        if (c.input.left_down || c.input.left_released) {
            int64_t dx = int64_t(c.input.x) - d.press_x, dy = int64_t(c.input.y) - d.press_y;
            if (dx * dx + dy * dy > 15) {
                d.state = 2;
                c.active = DEVUI_DRAG_SENTINEL;
            }
        }
        return;
    }
    if (c.active != DEVUI_DRAG_SENTINEL) devui_drag_clear();
}

// The feedback of a drag in progress, drawn in the overlay.
static void drag_feedback() {
    devui_context& c = g_devui;
    devui_drag_state& d = c.widgets.drag;
    if (!devui_overlay_range_room()) return;
    const bool over = d.target != 0;
    devui_overlay_begin();
    if (over && !d.target_area) {
        devui_rect t = d.target_rect;
        int32_t ty = t.h < 2 ? t.h : 2, tx = t.w < 2 ? t.w : 2;
        uint32_t accent = devui_style_color(6);
        devui_overlay_clip(d.target_clip);
        devui_draw_rounded_rect(devui_rect{t.x, t.y, t.w, ty}, 0, accent);
        devui_draw_rounded_rect(devui_rect{t.x, devui_add_sat(t.y, t.h - ty), t.w, ty}, 0, accent);
        devui_draw_rounded_rect(devui_rect{t.x, t.y, tx, t.h}, 0, accent);
        devui_draw_rounded_rect(devui_rect{devui_add_sat(t.x, t.w - tx), t.y, tx, t.h}, 0, accent);
        // The label is not clipped to the target: start a fresh overlay block.
        devui_overlay_end();
        if (d.label.len == 0 || !devui_overlay_range_room()) return;
        devui_overlay_begin();
    }
    if (d.label.len > 0) {
        devui_size win = devui_window_size();
        int32_t room = win.w - 16 < 256 ? win.w - 16 : 256;
        bool fits = win.w >= 24 || int64_t(devui_face_width(1, d.label)) <= room;
        if (fits) {
            int32_t w = clamp_i64(int64_t(devui_face_cut_width(1, d.label, room, 0)) + 16);
            devui_rect box = devui_tooltip_place(devui_point{c.input.x, c.input.y},
                                                 devui_size{w, 24}, win);
            box.w = w;
            box.h = 24;
            devui_draw_rounded_rect(box, 4, devui_style_color(over ? 6 : 3));
            devui_draw_rounded_rect(devui_rect{box.x + 1, box.y + 1, box.w - 2, box.h - 2}, 3,
                                    devui_style_color(7));
            devui_face_metrics m = devui_face_query(1);
            devui_point at{box.x + 8, box.y + (24 - m.ink_h) / 2 - m.ink_top};
            devui_face_draw_fit(1, at, d.label, room, 0, devui_style_color(over ? 8 : 9), nullptr);
        }
    }
    devui_overlay_end();
}

void devui_drag_end() {
    devui_context& c = g_devui;
    devui_drag_state& d = c.widgets.drag;
    d.last_target = d.target;
    if (d.cancelled && !c.input.left_down) c.swallowed = 0;
    if (d.state == 1) {
        if (!(c.active == d.source && c.input.left_down && !c.input.left_released)) devui_drag_clear();
        return;
    }
    if (d.state == 2) {
        if (c.input.left_down && !c.input.left_released) {
            drag_feedback();
        } else {
            c.active = 0;
            devui_drag_clear();
            devui_capture_sync();
        }
    }
}

// ---- panels and layout

uint8_t devui_panel_publish(devui_rect rect) {
    devui_context& c = g_devui;
    if (c.panel_count >= DEVUI_PANEL_BUDGET) {
        devui_log_arg a = devui_arg_u64(DEVUI_PANEL_BUDGET);
        log_internal(0, 0, 0, "devui panel budget exhausted at {} panels this frame", &a, 1);
        return 0;
    }
    c.panels[c.panel_count++] = rect;
    return 1;
}

static void panel_reset() {
    devui_layout_state& l = g_devui.layout;
    l.panel_open = 1;
    g_devui.label_cells = 8;
    l.content_x = l.content_y = l.content_w = l.content_h = 0;
    l.cursor_y = 0;
    l.tab_strip = devui_rect{0, 0, 0, 0};
    l.tab_next = 0;
}

// Content and title of an opened panel whose frame is drawn.
static void panel_content(string_view title, devui_rect r) {
    devui_layout_state& l = g_devui.layout;
    l.content_x = clamp_i64(int64_t(r.x) + 10);
    l.content_y = clamp_i64(int64_t(r.y) + 10);
    l.content_w = r.w - 20;
    l.content_h = r.h - 20;
    l.cursor_y = l.content_y;
    if (title.len == 0) return;
    devui_face_draw_fit(2, devui_point{l.content_x, l.content_y}, title, l.content_w, 0,
                        devui_style_color(8), nullptr);
    devui_face_metrics m = devui_face_query(2);
    if (devui_skinned()) {
        devui_draw_rule(devui_point{l.content_x, clamp_i64(int64_t(l.content_y) + m.cell_h - 1)},
                        l.content_w);
        l.cursor_y = clamp_i64(int64_t(l.cursor_y) + m.cell_h + 12);
    } else {
        l.cursor_y = clamp_i64(int64_t(l.cursor_y) + m.cell_h + 6);
    }
}

void devui_panel_begin(string_view title, devui_rect rect) {
    panel_reset();
    if (rect.w <= 20 || rect.h <= 20) return;
    if (!devui_panel_publish(rect)) return;
    if (!devui_skinned()) {
        devui_draw_rounded_rect(rect, 4, devui_style_color(1));
    } else if (title.len == 0 || devui_overlay_is_open()) {
        devui_draw_piece(rect, DEVUI_PIECE_CARD, 0xFFFFFFFFu);
    }
    panel_content(title, rect);
}

void devui_panel_begin_tabbed(string_view title, devui_rect rect) {
    panel_reset();
    if (!devui_panel_publish(rect)) return;
    int32_t s = rect.w < 28 ? rect.w : 28;
    if (int64_t(rect.w) - s <= 20 || rect.h <= 20) return;
    if (devui_skinned()) {
        devui_draw_piece(rect, DEVUI_PIECE_CARD, 0xFFFFFFFFu);
    } else {
        devui_draw_rounded_rect(rect, 4, devui_style_color(1));
    }
    devui_draw_rounded_rect(devui_rect{rect.x, rect.y, s + 4, rect.h}, 4, devui_style_color(2));
    devui_draw_rounded_rect(devui_rect{clamp_i64(int64_t(rect.x) + s), rect.y, 4, rect.h}, 0,
                            devui_style_color(1));
    devui_layout_state& l = g_devui.layout;
    l.tab_strip = devui_rect{rect.x, rect.y, s, rect.h};
    l.tab_next = clamp_i64(int64_t(rect.y) + 4);
    panel_content(title, devui_rect{clamp_i64(int64_t(rect.x) + s), rect.y, rect.w - s, rect.h});
}

void devui_panel_end() {
    devui_layout_state& l = g_devui.layout;
    l.panel_open = 0;
    l.card_open = 0;
    l.tab_strip = devui_rect{0, 0, 0, 0};
    l.tab_next = 0;
}

void devui_backdrop(devui_rect rect) {
    if (rect.w <= 0 || rect.h <= 0) return;
    if (!devui_panel_publish(rect)) return;
    if (devui_skinned()) {
        devui_draw_frame(rect);
    } else {
        devui_draw_rounded_rect(rect, 0, devui_style_color(0));
    }
}

static int64_t content_bottom() {
    const devui_layout_state& l = g_devui.layout;
    return int64_t(l.content_y) + l.content_h;
}

uint8_t devui_layout_next(int32_t h, devui_rect* out) {
    devui_layout_state& l = g_devui.layout;
    if (!l.panel_open || l.content_w <= 0) return 0;
    int64_t top;
    if (!l.scrolling) {
        if (content_bottom() - l.cursor_y < h) return 0;
        top = l.cursor_y;
    } else {
        if (l.card_open && content_bottom() - l.cursor_y < h) return 0;
        top = int64_t(l.cursor_y) - l.scroll_offset;
    }
    if (out) *out = devui_rect{l.content_x, clamp_i64(top), l.content_w, h};
    l.cursor_y = clamp_i64(int64_t(l.cursor_y) + h + 6);
    return 1;
}

uint8_t devui_layout_columns(int32_t h, const devui_column* items, uint32_t count,
                             devui_rect* out) {
    devui_rect row;
    if (!devui_layout_next(h, &row)) return 0;
    devui_columns_split(row, 6, items, count, out);
    return 1;
}

void devui_columns_split(devui_rect rect, int32_t gap, const devui_column* items, uint32_t count,
                         devui_rect* out) {
    if (count == 0 || !items || !out) return;
    int64_t g = gap > 0 ? gap : 0;
    int64_t width = rect.w > 0 ? rect.w : 0;
    int64_t fixed = g * (int64_t(count) - 1), weights = 0;
    uint32_t marked = count;  // the last weight item with a positive weight
    for (uint32_t i = 0; i < count; i++) {
        int64_t v = items[i].value > 0 ? items[i].value : 0;
        if (items[i].kind == DEVUI_COL_PIXELS) fixed += v;
        if (items[i].kind == DEVUI_COL_CELLS) fixed += 8 * v;
        if (items[i].kind == DEVUI_COL_WEIGHT) {
            weights += v;
            if (v > 0) marked = i;
        }
    }
    int64_t spare = width - fixed > 0 ? width - fixed : 0;
    int64_t divisor = weights > 1 ? weights : 1;
    int64_t shared = 0;  // what the other weight items took
    for (uint32_t i = 0; i < count; i++) {
        if (items[i].kind == DEVUI_COL_WEIGHT && i != marked) {
            int64_t v = items[i].value > 0 ? items[i].value : 0;
            shared += v * spare / divisor;
        }
    }
    // The right edge stays on the plane of i32 coordinates.
    int64_t right = int64_t(rect.x) + width;
    if (right > INT32_MAX) right = INT32_MAX;
    int64_t x = rect.x;
    for (uint32_t i = 0; i < count; i++) {
        int64_t v = items[i].value > 0 ? items[i].value : 0;
        int64_t w = 0;
        switch (items[i].kind) {
        case DEVUI_COL_PIXELS: w = v; break;
        case DEVUI_COL_CELLS: w = 8 * v; break;
        case DEVUI_COL_WEIGHT: w = i == marked ? spare - shared : v * spare / divisor; break;
        default: break;
        }
        int64_t start = x < right ? x : right;
        int64_t cw = w < right - start ? w : right - start;
        out[i] = devui_rect{clamp_i64(start), rect.y, clamp_i64(cw), rect.h};
        x = x + w + g;
    }
}

int32_t devui_layout_room() {
    const devui_layout_state& l = g_devui.layout;
    if (l.scrolling && !l.card_open) return INT32_MAX;
    return clamp_i64(content_bottom() - l.cursor_y);
}

void devui_layout_rest(devui_rect* out) {
    const devui_layout_state& l = g_devui.layout;
    int64_t h = content_bottom() - l.cursor_y;
    if (l.panel_open && l.content_w > 0 && h > 0) {
        *out = devui_rect{l.content_x, l.cursor_y, l.content_w, clamp_i64(h)};
    } else {
        *out = devui_rect{0, 0, 0, 0};
    }
}

int32_t devui_layout_used() {
    const devui_layout_state& l = g_devui.layout;
    if (!l.panel_open || l.content_w <= 0) return 0;
    int64_t used = int64_t(l.cursor_y) - l.content_y - 6;
    return clamp_i64(used > 0 ? used : 0);
}

void devui_scroll_begin(devui_rect* out, int32_t offset, int32_t height) {
    devui_layout_state& l = g_devui.layout;
    devui_rect r;
    devui_layout_rest(&r);
    int32_t visible = height < 0 ? 0 : (height > r.h ? r.h : height);
    l.scroll_start = l.cursor_y;
    l.scroll_offset = offset;
    l.scroll_height = visible;
    l.scrolling = 1;
    devui_rect clip{r.x, r.y, r.w, visible};
    devui_clip_begin(clip);
    if (out) *out = clip;
}

int32_t devui_scroll_end() {
    devui_layout_state& l = g_devui.layout;
    devui_clip_end();
    l.scrolling = 0;
    int64_t used = int64_t(l.cursor_y) - l.scroll_start - 6;
    if (used < 0) used = 0;
    int64_t cursor = int64_t(l.scroll_start) + l.scroll_height + (l.scroll_height > 0 ? 6 : 0);
    l.cursor_y = clamp_i64(cursor);
    return clamp_i64(used);
}

void devui_set_label_cells(int32_t n) {
    g_devui.label_cells = n > 0 ? n : 0;
}

void devui_set_disabled(uint8_t flag) {
    g_devui.disabled = flag;
}

void devui_cover(devui_rect rect) {
    g_devui.layout.cover = rect;
}
