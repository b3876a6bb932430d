// Dropdown, popups, menus and list geometry. See devui/popups.h.
#include "devui/popups.h"

#include <cstring>

#include "devui/base.h"
#include "devui/buttons.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/items.h"
#include "devui/skin.h"
#include "devui/style.h"
#include "devui/text.h"

namespace {

constexpr uint8_t PROBE_DROPDOWN = 4;
constexpr uint8_t PROBE_MENU_TITLE = 8;
constexpr uint8_t PROBE_MENU_ENTRY = 9;
constexpr uint32_t AS_PAINTED = 0xFFFFFFFFu;

// Dots of the check mark, as offsets from (entry x + 8, text top).
constexpr int32_t CHECK_MARK_DOTS[7][2] = {{0, 6}, {1, 7}, {2, 8}, {3, 7}, {4, 6}, {5, 5}, {6, 4}};

int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}
int64_t max64(int64_t a, int64_t b) {
    return a > b ? a : b;
}
int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
// The list geometry functions count rows through this cap, so scroll range, visible rows and
// placement agree on very long lists.
int64_t capped(uint32_t rows) {
    return rows < DEVUI_LIST_ROWS ? int64_t(rows) : int64_t(DEVUI_LIST_ROWS);
}

// The pointer over a rect whatever layer is open: menus follow the pointer across their titles
// while their own layer keeps the rest of the window from being hit.
bool pointer_over(devui_rect r) {
    // The clip is tested as well, so a part of the rect that is scrolled or cut away does not
    // react.
    const devui_input& in = g_devui.input;
    return in.valid && devui_rect_contains(r, in.x, in.y) && devui_rect_contains(g_devui_draw.clip, in.x, in.y);
}

// Gives 0 for a null menu or null entries, and otherwise at most DEVUI_MENU_ENTRIES, the size of
// the entry array in devui_menu_bar. Loops over entries take their bound from here.
uint32_t menu_count(const devui_menu* menu) {
    if (!menu || !menu->entries) return 0;
    return menu->entry_count < DEVUI_MENU_ENTRIES ? menu->entry_count : DEVUI_MENU_ENTRIES;
}

// Must agree with the column test in devui_menu_size. If the two differed, the width would be
// reserved without being used, or used without being reserved.
bool has_shortcut_column(const devui_menu* menu) {
    const uint32_t n = menu_count(menu);
    for (uint32_t i = 0; i < n; i++) {
        const devui_menu_entry& e = menu->entries[i];
        if (e.separator) continue;
        if (e.submenu_count > 0 && e.submenu) return true;
        if (devui_text_checked(e.shortcut).len > 0) return true;
    }
    return false;
}

bool has_submenu(const devui_menu_entry& e) {
    return !e.separator && e.submenu && e.submenu_count > 0;
}

}  // namespace

// Whether the last dropdown's shown text was cut.
static uint8_t s_face_cut = 0;

// ---------------------------------------------------------------------------------------------
// List geometry

int32_t devui_list_content_height_with(devui_list_geometry g, uint32_t rows) {
    if (rows == 0) return 0;
    // The last row adds its own height and no gap after it. With a pitch of 30 and a row of 24,
    // three rows take 2 * 30 + 24 = 84.
    return devui_clamp_i32((capped(rows) - 1) * g.pitch + g.row);
}

// The largest offset that still fills the view. It is 0 when the content fits, and a negative view
// counts as 0.
int32_t devui_list_scroll_max_with(devui_list_geometry g, uint32_t rows, int32_t view) {
    const int64_t k = devui_list_content_height_with(g, rows);
    return devui_clamp_i32(max64(k - max64(view, 0), 0));
}

int32_t devui_list_scroll_max(uint32_t rows, int32_t view) {
    return devui_list_scroll_max_with(DEVUI_LIST_PLAIN, rows, view);
}

// Finds the rows that show at least one pixel, and reports 0 and 0 when there are none. With pitch
// 30, row 24, offset 30 and view 60, first is (30 - 24) / 30 + 1 = 1, reach is 119 / 30 = 3 and
// count is 2.
void devui_list_rows_with(devui_list_geometry g, uint32_t rows, int32_t offset, int32_t view,
                          uint32_t* out_first, uint32_t* out_count) {
    int64_t first = 0, count = 0;
    const int64_t n = capped(rows), p = g.pitch, r = g.row;
    // A pitch below one row of pixels lays out nothing (and divides nothing).
    if (n > 0 && view > 0 && p >= 1) {
        // The number of rows that start above the view's lower end, rounded up so a partly shown
        // last row is included.
        const int64_t reach = (int64_t(offset) + view + p - 1) / p;
        // Row 0 is still at least partly in view. A negative offset comes here too, and shows
        // nothing when the view ends at or above the first row.
        if (offset < r) {
            count = int64_t(offset) + view <= 0 ? 0 : min64(n, reach);
        } else {
            // A row ending exactly at the offset is already hidden: with pitch 30 and row 24, row
            // 1 ends at 54, and offset 54 gives first = 2.
            first = (int64_t(offset) - r) / p + 1;
            if (first >= n) {
                first = 0;
            } else {
                count = max64(min64(n, reach) - first, 0);
            }
        }
    }
    if (out_first) *out_first = uint32_t(first);
    if (out_count) *out_count = uint32_t(count);
}

void devui_list_rows(uint32_t rows, int32_t offset, int32_t view, uint32_t* out_first, uint32_t* out_count) {
    devui_list_rows_with(DEVUI_LIST_PLAIN, rows, offset, view, out_first, out_count);
}

// Moves the offset as little as needed to show the row whole, then clamps it to the scroll range.
// With pitch 30, row 24, view 60 and offset 0, index 3 spans 90 to 114 and gives offset 54. An
// index past the rows only gets the clamp.
int32_t devui_list_reveal_scroll_with(devui_list_geometry g, uint32_t rows, int32_t view, int32_t offset,
                                      uint32_t index) {
    int64_t o = offset;
    if (index < capped(rows)) {
        const int64_t top = int64_t(index) * g.pitch;
        if (top < o) {
            o = top;
        } else if (top + g.row > o + view) {
            o = top + g.row - view;
        }
    }
    return devui_clamp_i32(clamp64(o, 0, devui_list_scroll_max_with(g, rows, view)));
}

int32_t devui_list_reveal_scroll(uint32_t rows, int32_t view, int32_t offset, uint32_t index) {
    return devui_list_reveal_scroll_with(DEVUI_LIST_PLAIN, rows, view, offset, index);
}

int32_t devui_list_well_height(devui_list_geometry g, uint32_t rows) {
    return devui_add_sat(devui_list_content_height_with(g, rows), 14);
}

devui_rect devui_list_row_rect(devui_list_geometry g, devui_rect content, int32_t offset, uint32_t index) {
    return devui_rect_of(content.x, int64_t(content.y) + int64_t(index) * g.pitch - offset, content.w, g.row);
}

// One page is the number of whole pitches in the view less one, so a row of context remains, and
// at least one pitch. With pitch 30 and view 100 that is 2 * 30 = 60.
int32_t devui_list_page(devui_list_geometry g, int32_t view) {
    if (g.pitch < 1) return 0;
    return devui_clamp_i32(int64_t(g.pitch) * max64(view / g.pitch - 1, 1));
}

// The widest text in cells of 8 pixels, rounded up, so 17 pixels need 3 cells. A null array gives
// 0.
int32_t devui_longest_cells(const string_view* texts, uint32_t count) {
    uint64_t widest = 0;
    for (uint32_t i = 0; texts && i < count; i++) {
        const uint64_t w = devui_face_width(DEVUI_FACE_BODY, texts[i]);
        if (w > widest) widest = w;
    }
    return devui_clamp_i32(int64_t((widest + 7) / 8));
}

// Must leave room for the 27 pixels that devui_dropdown_at takes away from the text. The 30 added
// here keep 3 pixels spare.
int32_t devui_dropdown_width(int32_t cells) {
    return devui_clamp_i32(int64_t(cells) * 8 + 30);
}

// Prefers the full list below the anchor, then the full list above, then a shortened list on the
// roomier side. Returns 0 with an empty rect when not even one row fits. The gap to the anchor is
// 2 pixels.
uint8_t devui_dropdown_place(devui_rect anchor, int32_t window_h, uint32_t rows, devui_rect* out) {
    if (out) *out = devui_rect{0, 0, 0, 0};
    if (rows == 0) return 0;
    const int64_t n = capped(rows);
    // Rows repeat every 30 pixels, and 38 is the height of a list with a single row, so 5 rows
    // need 4 * 30 + 38 = 158.
    int64_t full = (n - 1) * 30 + 38;
    const int64_t below_y = int64_t(anchor.y) + anchor.h + 2;
    const int64_t below = int64_t(window_h) - below_y;
    const int64_t above_end = int64_t(anchor.y) - 2;
    const int64_t above = above_end;
    bool put_above;
    if (full <= below) {
        put_above = false;
    } else if (full <= above) {
        put_above = true;
    } else {
        const int64_t room = max64(below, above);
        if (room < 9) return 0;
        // Cuts the list to whole rows. With a window height of 200 and an anchor at y 80 of height
        // 24, there are 94 pixels below and 78 above. Five rows do not fit, k is 86 / 30 = 2, and
        // the list is 68 high and goes below.
        const int64_t k = min64(n, (room - 8) / 30);
        if (k <= 0) return 0;
        full = (k - 1) * 30 + 38;
        put_above = above > below;
    }
    const int64_t y = put_above ? above_end - full : below_y;
    if (out) *out = devui_rect_of(anchor.x, y, anchor.w, full);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Dropdown

// The open list under the box: a well, a scroll bar and the visible rows in the overlay.
static uint8_t dropdown_list(devui_rect box, string_view label, uint8_t clicked, const string_view* items,
                             uint32_t count, int32_t selected, int32_t* out_chosen) {
    devui_context& c = g_devui;
    devui_dropdown_state& d = c.dropdown;
    devui_rect clip;
    devui_clip_current(&clip);
    // The list hangs from the visible part of the box, so a half-scrolled box does not place it at
    // an edge that cannot be seen. A box that is clipped away entirely falls back to its full
    // rect.
    devui_rect anchor = devui_rect_intersect(box, clip);
    if (anchor.w <= 0 || anchor.h <= 0) anchor = box;
    const uint32_t n = items ? count : 0;
    devui_rect list;
    if (!devui_dropdown_place(anchor, devui_window_size().h, n, &list)) return 0;
    // Tested before drawn is set, so a call that finds no room in the overlay does not mark the
    // list as drawn.
    if (!devui_overlay_range_room()) return 0;
    d.drawn = 1;
    d.list_rect = list;
    d.item_count = n;
    // An overlay that was already open belongs to the caller, so it is ended below only if this
    // call began it.
    const bool was_open = devui_overlay_is_open();
    devui_overlay_begin();
    uint8_t chosen = 0;
    devui_rect inner;
    if (devui_well(list, &inner)) {
        // The selected row is brought into view just in the frame of the click. Doing this in
        // later frames would undo the user's own scrolling.
        if (clicked && selected >= 0 && uint32_t(selected) < n)
            d.scroll = devui_list_reveal_scroll(n, inner.h, d.scroll, uint32_t(selected));
        devui_scroll_wheel(list, &d.scroll);
        devui_rect content, thumb;
        // The scroll bar takes id part 0 and row i takes part i + 1, so the bar and the rows do
        // not share an id. The offset goes in after the wheel has changed it, and the rows below
        // are laid out from the offset the bar leaves.
        scrollbar(inner, devui_id_from_label_part(label, 0), devui_list_content_height(n), &d.scroll, &content,
                  &thumb);
        d.content_rect = content;
        d.thumb_rect = thumb;
        uint32_t first = 0, visible = 0;
        devui_list_rows(n, d.scroll, content.h, &first, &visible);
        d.first_row = first;
        d.visible_rows = visible;
        // Partly visible rows at both ends are cut at the content rect instead of running over the
        // frame of the well.
        devui_overlay_clip(content);
        for (uint32_t i = first; i < first + visible; i++) {
            const devui_rect row = devui_list_row_rect(DEVUI_LIST_PLAIN, content, d.scroll, i);
            const uint8_t hit = devui_selectable_row(row, devui_id_from_label_part(label, i + 1), items[i],
                                                     int32_t(i) == selected);
            // The first hit is kept, and the loop goes on so that the remaining rows are still
            // drawn in this frame.
            if (hit && !chosen) {
                chosen = 1;
                if (out_chosen) *out_chosen = int32_t(i);
            }
        }
    }
    if (!was_open) devui_overlay_end();
    if (chosen) devui_dropdown_close();
    return chosen;
}

// Draws the box, then its list if this label owns the open dropdown. Returns 1 in the frame a row
// is chosen. In other frames the result is 0 and out_chosen is left alone.
uint8_t devui_dropdown_at(devui_rect rect, string_view label, string_view shown_text, const string_view* items,
                          uint32_t count, int32_t selected, int32_t* out_chosen) {
    devui_context& c = g_devui;
    const uint64_t id = devui_id_from_label(label);
    const bool skinned = devui_skinned();
    uint8_t clicked = 0;
    uint32_t slot = 8;
    int32_t shift = 0;
    if (c.disabled) {
        devui_active_release(id, 0);
        // A box that becomes disabled while its list is open closes it, so the list does not
        // reappear when the box is enabled again.
        if (c.dropdown.id == id) devui_dropdown_close();
        if (skinned)
            devui_draw_piece(rect, DEVUI_PIECE_GRAY + 3, AS_PAINTED);
        else
            devui_draw_rounded_rect(rect, 4, devui_style_color(11));
        slot = 13;
    } else {
        clicked = devui_widget_behaviour(id, rect);
        if (clicked) {
            // The closing calls come before the new id is stored, so they act on whatever was open
            // earlier and not on the list being opened.
            devui_popup_close();
            devui_menu_close();
            devui_dropdown_close();
            c.dropdown.id = id;
            c.dropdown.scroll = 0;
            devui_capture_sync();
        }
        const bool open = c.dropdown.id == id;
        const bool hot = c.hot == id;
        const bool pressed = hot && c.active == id && c.input.left_down;
        if (skinned) {
            uint32_t piece = open ? (pressed ? DEVUI_PIECE_GRAY + 2 : DEVUI_PIECE_GRAY + 4)
                                  : hot ? DEVUI_PIECE_GRAY + 1 : DEVUI_PIECE_GRAY;
            devui_draw_piece(rect, piece, AS_PAINTED);
            if (pressed) shift = 1;
        } else {
            devui_draw_rounded_rect(rect, 4, devui_style_color(open || (hot && c.active == id) ? 6 : hot ? 5 : 4));
        }
    }
    const uint32_t colour = devui_style_color(slot);
    // In the skinned look a pressed box moves its text down by one pixel through shift.
    const devui_point at{devui_add_sat(rect.x, 8), devui_add_sat(devui_ink_centred(rect.y, rect.h), shift)};
    string_view fitted{};
    // The text starts 8 pixels in and gets the width less 27, so it ends at least 4 pixels before
    // the arrow, which starts 15 pixels from the right edge.
    const uint8_t fit = devui_face_draw_fit(DEVUI_FACE_BODY, at, shown_text, devui_sub_sat(rect.w, 27), DEVUI_FIT_TAIL,
                                            colour, &fitted);
    if (rect.w >= 15) {
        // Four rows 7, 5, 3 and 1 pixels wide, each one pixel further in, form an arrow that
        // points down.
        for (int32_t i = 0; i < 4; i++) {
            devui_draw_rounded_rect(devui_rect_of(int64_t(rect.x) + rect.w - 15 + i,
                                            int64_t(rect.y) + (int64_t(rect.h) - 4) / 2 + i, 7 - 2 * i, 1),
                                    0, colour);
        }
    }
    devui_probe_record(rect, PROBE_DROPDOWN, c.disabled, fitted, fit);
    devui_last_item_set(id, rect);
    tip_cut(shown_text, fit);
    // Kept for devui_dropdown, which reads it right after this function returns to build the tip
    // for caption and text together.
    s_face_cut = fit;
    // The drawn flag stops a second box with the same label from drawing the list twice in one
    // frame.
    if (c.disabled || c.dropdown.id != id || c.dropdown.drawn) return 0;
    return dropdown_list(rect, label, clicked, items, count, selected, out_chosen);
}

// Lays out a row of 24 pixels with the caption on the left and the box in the remaining width.
// When the layout gives no row, nothing is drawn and 0 is returned.
uint8_t devui_dropdown(string_view label, string_view caption, string_view shown_text, const string_view* items,
                       uint32_t count, int32_t selected, int32_t* out_chosen) {
    devui_last_item_clear();
    devui_rect row;
    if (!devui_layout_next(24, &row)) return 0;
    const uint8_t caption_cut = draw_label(row.x, row.y, row.h, caption, g_devui.label_cells,
                                           devui_style_color(g_devui.disabled ? 13 : 9));
    const devui_column cols[2] = {{DEVUI_COL_CELLS, g_devui.label_cells}, {DEVUI_COL_WEIGHT, 1}};
    devui_rect parts[2];
    devui_columns_split(row, 4, cols, 2, parts);
    // Too narrow for a box. The whole row still becomes the last item, so a tip for the cut
    // caption has something to belong to.
    if (parts[1].w <= 16) {
        devui_last_item_set(devui_id_from_label(label), row);
        tip_cut(caption, caption_cut);
        return 0;
    }
    const uint8_t chosen = devui_dropdown_at(parts[1], label, shown_text, items, count, selected, out_chosen);
    // Comes after devui_dropdown_at, which sets a tip for the shown text alone. This call covers
    // both texts.
    tip_cut_pair(caption, caption_cut, shown_text, s_face_cut);
    return chosen;
}

// ---------------------------------------------------------------------------------------------
// Popup opening

void devui_popup_open(string_view label, devui_rect anchor) {
    // Whatever is open is closed first, so a dropdown, a menu and a popup do not stay open side by
    // side. The capture is synchronised last, when the new state is in place.
    devui_dropdown_close();
    devui_menu_close();
    devui_popup_close();
    g_devui.popup.id = devui_id_from_label(label);
    g_devui.popup.anchor = anchor;
    devui_capture_sync();
}

// Opens the popup in the frame of a right press inside rect and returns 1. In other cases it
// returns 0 and leaves out_point alone. The caller then draws the menu with devui_context_menu
// under the same label.
uint8_t devui_context_open(string_view label, devui_rect rect, devui_point* out_point) {
    const devui_context& c = g_devui;
    if (!c.input.right_pressed || !devui_hit(rect)) return 0;
    if (devui_rect_contains(c.layout.cover, c.input.x, c.input.y)) return 0;
    // A press while something else is open, a dialog is active, a widget is held or a drag is
    // running does not open a context menu on top of it.
    if (c.dropdown.id != 0 || c.popup.id != 0 || c.menu.id != 0 || devui_dialog_active()) return 0;
    if (c.active != 0 || c.widgets.drag.state != 0) return 0;
    const devui_point p{c.input.x, c.input.y};
    // The pointer position is stored as an anchor without size, and devui_context_menu reads it
    // back as a point.
    devui_popup_open(label, devui_rect{p.x, p.y, 0, 0});
    if (out_point) *out_point = p;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Placement

devui_size devui_menu_size(const devui_menu* menu) {
    const uint32_t n = menu_count(menu);
    // The 14 covers the 7 pixels that entry_layout leaves above and below the entries. Three text
    // entries and a separator give 14 + 3 * 24 + 9 = 95.
    int64_t h = 14, text = 0, shortcut = 0;
    bool column = false;
    for (uint32_t i = 0; i < n; i++) {
        const devui_menu_entry& e = menu->entries[i];
        if (e.separator) {
            h += 9;
            continue;
        }
        h += 24;
        text = max64(text, devui_face_width(DEVUI_FACE_BODY, e.text));
        if (has_submenu(e)) {
            column = true;
            // Reserves the width of the submenu arrow. With it, the 56 pixels that entry_draw
            // keeps free in such an entry still leave the text its full width.
            shortcut = max64(shortcut, 8);
        } else if (devui_text_checked(e.shortcut).len > 0) {
            column = true;
            shortcut = max64(shortcut, devui_face_width(DEVUI_FACE_BODY, e.shortcut));
        }
    }
    // These sums mirror entry_draw. The plain 46 is 14 for the frame, 24 left of the text and 8
    // right of it. The 62 adds a gap of 16 between text and shortcut. A change to either function
    // needs the same change in the other.
    const int64_t w = column ? text + shortcut + 62 : text + 46;
    return devui_size{devui_clamp_i32(w), devui_clamp_i32(h)};
}

// Stays below the title and moves left when it would leave the window: with a window 800 wide, a
// title at x 700 and a width of 150, x becomes 650. The height is not limited here, as
// entry_layout drops the entries that do not fit.
devui_rect devui_menu_place(devui_rect anchor, int32_t window_w, devui_size size) {
    const int64_t w = clamp64(size.w, 0, max64(window_w, 0));
    int64_t x = anchor.x;
    if (x + w > window_w) x = int64_t(window_w) - w;
    return devui_rect_of(max64(x, 0), max64(int64_t(anchor.y) + anchor.h + 2, 0), w, max64(size.h, 0));
}

// Goes below the anchor when the full height fits there, otherwise above it. In a window 600 high
// with an anchor at y 580 of height 10, a menu of 95 would end at 687, so it moves up to 580 - 95
// - 2 = 483.
devui_rect devui_popup_place(devui_rect anchor, devui_size window, devui_size size) {
    const int64_t W = max64(window.w, 0), H = max64(window.h, 0);
    const int64_t w = clamp64(size.w, 0, W), h = max64(size.h, 0);
    int64_t x = anchor.x;
    if (x + w > W) x = W - w;
    const int64_t below = int64_t(anchor.y) + anchor.h + 2;
    int64_t y, height = h;
    if (H >= below + h) {
        y = below;
    } else {
        height = min64(h, H);
        // The second bound keeps an anchor that lies below the window from pulling the popup out
        // with it. A negative result is raised to 0 on return, so the popup may then cover its
        // anchor.
        y = min64(int64_t(anchor.y) - height - 2, H - height);
    }
    return devui_rect_of(max64(x, 0), max64(y, 0), w, height);
}

// Opens right and down from the point, and flips to the other side on an axis where it does not
// fit. In a window 800 wide, a menu of 120 at x 750 flips to 630.
devui_rect devui_context_place(devui_point point, devui_size size, devui_size window) {
    const int64_t W = max64(window.w, 0), H = max64(window.h, 0);
    const int64_t w = clamp64(size.w, 0, W), h = clamp64(size.h, 0, H);
    int64_t x = point.x, y = point.y;
    if (x + w > W) x -= w;
    // Still needed after the flip, because the point itself may lie beyond the window's edge.
    if (x > W - w) x = W - w;
    if (y + h > H) y -= h;
    if (y > H - h) y = H - h;
    return devui_rect_of(max64(x, 0), max64(y, 0), w, h);
}

// Places a submenu against the right side of its parent, or against the left side when the right
// has no room. If neither fits, it is pushed inside the window and may overlap the parent.
devui_rect devui_context_sub_place(devui_point point, devui_rect parent, devui_size size, devui_size window) {
    const int64_t W = max64(window.w, 0), H = max64(window.h, 0);
    const int64_t w = clamp64(size.w, 0, W), h = clamp64(size.h, 0, H);
    int64_t x = int64_t(parent.x) + parent.w;
    if (x + w > W) x = int64_t(parent.x) - w;
    if (x > W - w) x = W - w;
    // The submenu's entries start 7 pixels below its top, so raising it by 7 lines its first entry
    // up with the parent entry.
    int64_t y = int64_t(point.y) - 7;
    if (y > H - h) y = H - h;
    return devui_rect_of(max64(x, 0), max64(y, 0), w, h);
}

// ---------------------------------------------------------------------------------------------
// Menu entries

uint32_t entry_layout(devui_rect rect, const devui_menu* menu, devui_rect* out_menu, devui_rect* out_entries) {
    if (out_menu) *out_menu = devui_rect{0, 0, 0, 0};
    const uint32_t n = menu_count(menu);
    // The entries are 14 pixels narrower than the menu, so a width of 14 or less would leave them
    // nothing.
    if (rect.w <= 14 || n == 0) return 0;
    const int64_t limit = int64_t(devui_window_size().h) - 7;
    int64_t y = int64_t(rect.y) + 7;
    uint32_t laid = 0;
    for (uint32_t i = 0; i < n; i++) {
        const int64_t h = menu->entries[i].separator ? 9 : 24;
        // The first entry that does not fit ends the menu, and later ones are dropped even if they
        // are smaller. In a window 200 high with the menu at y 100, the limit is 193, entries end
        // at 131, 155 and 179, and a fourth would reach 203.
        if (y + h > limit) break;
        if (out_entries) out_entries[i] = devui_rect_of(int64_t(rect.x) + 7, y, int64_t(rect.w) - 14, h);
        y += h;
        laid++;
    }
    if (laid == 0) return 0;
    // The height comes from the entries laid out and not from the rect passed in, so a shortened
    // menu gets a frame that fits.
    if (out_menu) *out_menu = devui_rect_of(rect.x, rect.y, rect.w, y + 7 - rect.y);
    return laid;
}

// Draws the entries and returns the index of the clicked one, or -1. While the pointer is over
// blocking, the entries do not react, which lets a submenu lie on top of its parent. The
// highlighted entry stays lit without the pointer, so the parent of an open submenu remains
// marked.
int32_t entry_draw(string_view label, uint32_t id_base, const devui_menu* menu, devui_rect rect,
                   const devui_rect* entries, uint32_t count, uint8_t with_shortcuts, devui_rect blocking,
                   int32_t highlighted) {
    devui_context& c = g_devui;
    if (!entries || !devui_well(rect, nullptr)) return -1;
    const bool blocked = pointer_over(blocking);
    const uint32_t n = count < menu_count(menu) ? count : menu_count(menu);
    const devui_face_metrics m = devui_face_query(DEVUI_FACE_BODY);
    int32_t result = -1;
    for (uint32_t i = 0; i < n; i++) {
        const devui_menu_entry& e = menu->entries[i];
        const devui_rect r = entries[i];
        if (e.separator) {
            devui_draw_rounded_rect(devui_rect_of(int64_t(r.x) + 8, int64_t(r.y) + 4, int64_t(r.w) - 16, 1), 0,
                                    devui_style_color(3));
            continue;
        }
        const uint64_t id = devui_id_from_label_part(label, id_base + i);
        uint8_t click = 0;
        if (e.disabled || blocked) {
            // Gives up a press this entry may still hold, so it cannot complete as a click after
            // the entry was disabled or covered.
            devui_active_release(id, 0);
        } else {
            click = devui_widget_behaviour(id, r);
        }
        const bool hot = !e.disabled && !blocked && c.hot == id;
        if (hot && c.active == id)
            devui_draw_rounded_rect(r, 4, devui_style_color(6));
        else if (hot || int32_t(i) == highlighted)
            devui_draw_rounded_rect(r, 4, devui_style_color(5));
        const uint32_t colour = devui_style_color(e.disabled ? 13 : 8);
        const int32_t top = devui_ink_centred(r.y, r.h);
        // The check mark is drawn in the 24 pixels left of the text. That margin is there for
        // unchecked entries too, so the texts line up.
        if (e.checked) {
            for (const auto& dot : CHECK_MARK_DOTS)
                devui_draw_rounded_rect(devui_rect_of(int64_t(r.x) + 8 + dot[0], int64_t(top) + dot[1], 2, 2), 0,
                                        colour);
        }
        int64_t room = int64_t(r.w) - 32;
        if (with_shortcuts && has_submenu(e)) {
            room = int64_t(r.w) - 56;
            const int64_t band = int64_t(top) + m.ink_top;
            // Four columns 7, 5, 3 and 1 pixels high, centred on the ink of the text, form an
            // arrow that points right.
            for (int32_t k = 0; k < 4; k++) {
                const int32_t h = 7 - 2 * k;
                devui_draw_rounded_rect(devui_rect_of(int64_t(r.x) + r.w - 14 + k, band + (m.ink_h - h) / 2, 1, h), 0,
                                        colour);
            }
        } else if (with_shortcuts && devui_text_checked(e.shortcut).len > 0) {
            const int64_t sw = devui_face_width(DEVUI_FACE_BODY, e.shortcut);
            const int64_t sx = int64_t(r.x) + r.w - 8 - sw;
            // The text ends 16 pixels before the shortcut, so a long text is cut and does not run
            // into it.
            room = sx - (int64_t(r.x) + 24) - 16;
            devui_face_draw_cut(DEVUI_FACE_BODY, devui_point{devui_clamp_i32(sx), top}, e.shortcut,
                                devui_clamp_i32(sw), DEVUI_FIT_TAIL, colour);
        }
        string_view fitted{};
        const uint8_t fit = devui_face_draw_fit(DEVUI_FACE_BODY, devui_point{devui_add_sat(r.x, 24), top}, e.text,
                                                devui_clamp_i32(room), DEVUI_FIT_TAIL, colour, &fitted);
        devui_probe_record(r, PROBE_MENU_ENTRY, e.disabled, fitted, fit);
        // A covered entry does not become the last item and sets no tip, which leaves both to the
        // menu lying over it.
        if (!blocked) {
            devui_last_item_set(id, r);
            tip_cut(e.text, fit);
            if (devui_text_checked(e.tooltip).len > 0) devui_tooltip(e.tooltip);
        }
        if (click && result < 0) result = int32_t(i);
    }
    return result;
}

// Lays out and draws a menu without submenu handling, and returns the clicked entry or -1. The
// out_menu rect is filled in even when the overlay has no room, but out_count then stays 0, so
// callers do not count entries that were not drawn.
int32_t entry_list(string_view label, uint32_t id_base, devui_rect rect, const devui_menu* menu,
                   devui_rect* out_menu, devui_rect* out_entries, uint32_t* out_count) {
    if (out_count) *out_count = 0;
    devui_rect menu_rect;
    const uint32_t n = entry_layout(rect, menu, &menu_rect, out_entries);
    if (out_menu) *out_menu = menu_rect;
    if (n == 0 || !devui_overlay_range_room()) return -1;
    if (out_count) *out_count = n;
    const bool was_open = devui_overlay_is_open();
    devui_overlay_begin();
    const int32_t picked = entry_draw(label, id_base, menu, menu_rect, out_entries, n, has_shortcut_column(menu),
                                      devui_rect{0, 0, 0, 0}, -1);
    if (!was_open) devui_overlay_end();
    return picked;
}

// Places and lays out a submenu without drawing it. devui_context_menu needs the rect before it
// draws the parent, because the parent's entries under the submenu must not react.
uint32_t sub_layout(const devui_menu_entry* entry, devui_rect parent, devui_rect entry_rect, devui_rect* out_rect,
                    devui_rect* out_entries) {
    if (out_rect) *out_rect = devui_rect{0, 0, 0, 0};
    if (!entry || !has_submenu(*entry)) return 0;
    const devui_menu sub{string_view{nullptr, 0}, entry->submenu, entry->submenu_count};
    const devui_rect placed = devui_context_sub_place(devui_point{entry_rect.x, entry_rect.y}, parent,
                                                      devui_menu_size(&sub), devui_window_size());
    return entry_layout(placed, &sub, out_rect, out_entries);
}

// ---------------------------------------------------------------------------------------------
// Menu bar

devui_menu_bar_result devui_menu_bar(string_view label, devui_rect bar, const devui_menu* menus, uint32_t count) {
    devui_context& c = g_devui;
    devui_menu_state& m = c.menu;
    devui_menu_bar_result result{-1, -1, bar.x};
    // One bar is handled per frame. A later call gets no pick, and x_after stays at the bar's left
    // end.
    if (m.drawn) return result;
    m.drawn = 1;
    const uint8_t saved_disabled = c.disabled;
    // The bar works even inside a disabled section. The caller's flag is put back at the end, so a
    // return added in between must restore it too.
    c.disabled = 0;
    const uint64_t bar_id = devui_id_from_label(label);
    if (m.id != 0 && m.id != bar_id) devui_menu_close();

    const uint32_t n = menus ? (count < DEVUI_MENU_TITLES ? count : DEVUI_MENU_TITLES) : 0;
    int64_t x = bar.x;
    const int64_t right = int64_t(bar.x) + bar.w;
    uint32_t laid = 0;
    // Titles are laid out from left to right until one does not fit, and the rest are left out.
    // Each title is its text width plus 16 pixels.
    for (uint32_t j = 0; j < n; j++) {
        const int64_t w = int64_t(devui_face_width(DEVUI_FACE_BODY, menus[j].title)) + 16;
        if (x + w > right) break;
        m.titles[j] = devui_rect_of(x, bar.y, w, bar.h);
        x += w;
        laid++;
    }
    m.title_count = laid;
    result.x_after = devui_clamp_i32(x);
    // The open title may have vanished because the bar became narrower or has fewer menus, and
    // open_index would then point past the titles laid out.
    if (laid == 0 || (m.id == bar_id && m.open_index >= int32_t(laid))) {
        if (m.id != 0) devui_menu_close();
    }

    for (uint32_t j = 0; j < laid; j++) {
        const devui_rect t = m.titles[j];
        const uint64_t id = devui_id_from_label_part(label, j);
        const bool open = m.id == bar_id && m.open_index == int32_t(j);
        if (m.id == 0) {
            // With no menu open a title acts as a button, and a click opens its menu.
            if (devui_widget_behaviour(id, t)) {
                devui_popup_close();
                devui_dropdown_close();
                m.id = bar_id;
                m.open_index = int32_t(j);
                devui_capture_sync();
            }
        } else if (m.id == bar_id && !open && pointer_over(t)) {
            // Once a menu is open, pointing at another title is enough to switch to it.
            m.open_index = int32_t(j);
        }
        const bool now_open = m.id == bar_id && m.open_index == int32_t(j);
        const bool hot = c.hot == id;
        const bool pressed = hot && c.active == id && c.input.left_down;
        if (now_open || pressed)
            devui_draw_rounded_rect(t, 4, devui_style_color(6));
        else if (hot)
            devui_draw_rounded_rect(t, 4, devui_style_color(5));
        string_view fitted{};
        const uint8_t fit = draw_face(t, 0, menus[j].title, devui_style_color(8), &fitted);
        devui_probe_record(t, PROBE_MENU_TITLE, 0, fitted, fit);
    }

    // Runs after the title loop, so a menu opened or switched to above already shows in this
    // frame.
    if (m.id == bar_id && m.open_index >= 0 && m.open_index < int32_t(laid)) {
        const int32_t j = m.open_index;
        const devui_menu* menu = &menus[j];
        const devui_rect placed = devui_menu_place(m.titles[j], devui_window_size().w, devui_menu_size(menu));
        devui_rect entries[DEVUI_MENU_ENTRIES];
        uint32_t laid_entries = 0;
        devui_rect menu_rect;
        // Title j uses id part j, while its entries start at part 16 * j + 8, so those of the
        // third title start at 40. The ids stay apart as long as there are at most 8 titles and 16
        // entries a menu.
        const int32_t picked =
            entry_list(label, uint32_t(16 * j + 8), placed, menu, &menu_rect, entries, &laid_entries);
        m.rect = menu_rect;
        m.entry_count = laid_entries;
        // Copies just the rects that were laid out, since the rest of the local array was never
        // filled.
        std::memcpy(m.entries, entries, sizeof(devui_rect) * laid_entries);
        if (picked >= 0) {
            result.menu = j;
            result.entry = picked;
            devui_menu_close();
        }
    }
    c.disabled = saved_disabled;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Popup and context menus

int32_t devui_popup_menu(string_view label, const devui_menu_entry* entries, uint32_t count) {
    devui_context& c = g_devui;
    devui_popup_state& p = c.popup;
    // An id of 0 means no popup is open. The label must be the one given to devui_popup_open, and
    // the menu is drawn once per frame.
    if (p.id == 0 || p.id != devui_id_from_label(label) || p.drawn) return -1;
    p.drawn = 1;
    const uint8_t saved_disabled = c.disabled;
    c.disabled = 0;
    const devui_menu menu{string_view{nullptr, 0}, entries, count};
    const devui_rect placed = devui_popup_place(p.anchor, devui_window_size(), devui_menu_size(&menu));
    uint32_t laid = 0;
    // The menu rect and the entry rects go straight into the popup state.
    const int32_t picked = entry_list(label, 0, placed, &menu, &p.rect, p.entries, &laid);
    p.entry_count = laid;
    // A pick closes the popup, so the index is returned just once.
    if (picked >= 0) devui_popup_close();
    c.disabled = saved_disabled;
    return picked;
}

// Draws a context menu with one level of submenus. The result is {-1, -1} without a pick, {2, -1}
// for a plain entry 2, and {2, 1} for entry 1 in the submenu of entry 2.
devui_context_result devui_context_menu(string_view label, const devui_menu_entry* entries, uint32_t count) {
    devui_context& c = g_devui;
    devui_popup_state& p = c.popup;
    devui_context_result result{-1, -1};
    if (p.id == 0 || p.id != devui_id_from_label(label) || p.drawn) return result;
    p.drawn = 1;
    const uint8_t saved_disabled = c.disabled;
    c.disabled = 0;
    const devui_menu menu{string_view{nullptr, 0}, entries, count};
    const devui_rect placed = devui_context_place(devui_point{p.anchor.x, p.anchor.y}, devui_menu_size(&menu),
                                                  devui_window_size());
    devui_rect menu_rect;
    // The layout comes before the submenu choice, because the pointer is tested against this
    // frame's entry rects.
    const uint32_t laid = entry_layout(placed, &menu, &menu_rect, p.entries);
    p.rect = menu_rect;
    p.entry_count = laid;

    // Which submenu is open: the pointer inside the open one keeps it; else the entry under it.
    const int32_t before = p.sub_parent;
    const devui_input& in = c.input;
    // The sub_rect tested here is still the one from the previous frame. Without this test, a
    // submenu that overlaps its parent would switch whenever the pointer crossed a parent entry
    // beneath it.
    if (in.valid && !(p.sub_parent >= 0 && pointer_over(p.sub_rect))) {
        for (uint32_t i = 0; i < laid; i++) {
            const devui_menu_entry& e = menu.entries[i];
            // Separators, disabled entries and places outside the menu leave the choice alone, so
            // the submenu stays open while the pointer travels to it.
            if (e.separator || e.disabled || !pointer_over(p.entries[i])) continue;
            p.sub_parent = has_submenu(e) ? int32_t(i) : -1;
            break;
        }
    }
    // The parent entry may have dropped out of the layout, for example in a smaller window, and
    // its rect would no longer be current.
    if (p.sub_parent >= int32_t(laid)) p.sub_parent = -1;
    p.sub_count = 0;
    p.sub_rect = devui_rect{0, 0, 0, 0};
    if (p.sub_parent >= 0)
        p.sub_count = sub_layout(&menu.entries[p.sub_parent], menu_rect, p.entries[p.sub_parent], &p.sub_rect,
                                 p.sub_entries);
    if (p.sub_count == 0) p.sub_rect = devui_rect{0, 0, 0, 0};

    if (laid > 0 && devui_overlay_range_room()) {
        // A submenu that just appeared under a press must not take that press.
        const bool fresh = p.sub_parent != before && in.left_pressed;
        const devui_rect none{0, 0, 0, 0};
        const bool was_open = devui_overlay_is_open();
        devui_overlay_begin();
        // The parent is drawn first, so the submenu lies on top. Normally the submenu's rect
        // blocks the parent's entries. In the frame of a fresh submenu the roles swap: the parent
        // takes the press and the submenu is blocked by its own rect.
        const int32_t picked = entry_draw(label, 0, &menu, menu_rect, p.entries, laid, has_shortcut_column(&menu),
                                          fresh ? none : p.sub_rect, p.sub_parent);
        int32_t sub_picked = -1;
        if (p.sub_count > 0) {
            const devui_menu_entry& parent = menu.entries[p.sub_parent];
            const devui_menu sub{string_view{nullptr, 0}, parent.submenu, parent.submenu_count};
            // The submenu of entry 0 starts at id part 16 and that of entry 1 at 32, which keeps
            // them clear of the parent's own parts as long as a menu has at most 16 entries.
            sub_picked = entry_draw(label, uint32_t(16 * (p.sub_parent + 1)), &sub, p.sub_rect, p.sub_entries,
                                    p.sub_count, has_shortcut_column(&sub), fresh ? p.sub_rect : none, -1);
        }
        if (!was_open) devui_overlay_end();
        if (sub_picked >= 0) {
            // The result is built before the close, because it reads sub_parent from the popup
            // state that is about to be closed.
            result = devui_context_result{p.sub_parent, sub_picked};
            devui_popup_close();
        } else if (picked >= 0 && !has_submenu(menu.entries[picked])) {
            // A click on an entry that has a submenu does not get here, so it neither counts as a
            // pick nor closes the menu.
            result = devui_context_result{picked, -1};
            devui_popup_close();
        }
    }
    c.disabled = saved_disabled;
    return result;
}
