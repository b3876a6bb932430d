// Floating widgets and the geometry of lists of fixed-height rows: the dropdown and its list,
// the popup anchor and the context opening, the menu bar with its pull-down menus, the popup
// menu and the context menu with one level of submenus. The floating parts draw into the overlay
// list; only one of dropdown, menu and popup is open at a time (devui_begin and devui_end close
// them, see devui/core.h). Everything allocates nothing. Window thread only.
#pragma once

#include "devui/devui.h"

// ---- list geometry (pure); lists count at most DEVUI_LIST_ROWS rows

constexpr uint32_t DEVUI_LIST_ROWS = 16384;
constexpr devui_list_geometry DEVUI_LIST_PLAIN = {24, 30};

// (min(n, 16,384) - 1) x pitch + row; 0 for no rows. (devui_list_content_height, the plain
// list's, is in devui/buttons.h with the scroll bar.)
int32_t devui_list_content_height_with(devui_list_geometry g, uint32_t rows);
// How far the content scrolls in a view of that height.
int32_t devui_list_scroll_max(uint32_t rows, int32_t view);
int32_t devui_list_scroll_max_with(devui_list_geometry g, uint32_t rows, int32_t view);
// The rows that touch the view scrolled down by offset.
void devui_list_rows(uint32_t rows, int32_t offset, int32_t view, uint32_t* out_first, uint32_t* out_count);
void devui_list_rows_with(devui_list_geometry g, uint32_t rows, int32_t offset, int32_t view,
                          uint32_t* out_first, uint32_t* out_count);
// The offset that brings row index into the view, clamped to the scroll range.
int32_t devui_list_reveal_scroll(uint32_t rows, int32_t view, int32_t offset, uint32_t index);
int32_t devui_list_reveal_scroll_with(devui_list_geometry g, uint32_t rows, int32_t view, int32_t offset,
                                      uint32_t index);
// Height of a list in a well (7-px insets).
int32_t devui_list_well_height(devui_list_geometry g, uint32_t rows);
devui_rect devui_list_row_rect(devui_list_geometry g, devui_rect content, int32_t offset, uint32_t index);
// What Page Up and Page Down move: all but one row of the view, at least one row.
int32_t devui_list_page(devui_list_geometry g, int32_t view);
// The widest text in face 1, as 8-px cells rounded up.
int32_t devui_longest_cells(const string_view* texts, uint32_t count);
int32_t devui_dropdown_width(int32_t cells);
// Where a dropdown list of n rows goes: below the anchor, else above, else shrunk to the larger
// side; 0 when nothing fits.
uint8_t devui_dropdown_place(devui_rect anchor, int32_t window_h, uint32_t rows, devui_rect* out);

// ---- dropdown

// A box showing shown_text that opens the list of items; 1 when an item was chosen in this pass
// (its index in *out_chosen). selected < 0: none.
uint8_t devui_dropdown_at(devui_rect rect, string_view label, string_view shown_text, const string_view* items,
                          uint32_t count, int32_t selected, int32_t* out_chosen);
// The same as a labelled 24-px layout row.
uint8_t devui_dropdown(string_view label, string_view caption, string_view shown_text, const string_view* items,
                       uint32_t count, int32_t selected, int32_t* out_chosen);

// ---- popups

// Opens the popup of the label at the anchor, closing any dropdown, menu or popup.
void devui_popup_open(string_view label, devui_rect anchor);
// Opens it on a right press over the rect while nothing else is open or held; the pointer is the
// anchor (and *out_point). 1 when it opened.
uint8_t devui_context_open(string_view label, devui_rect rect, devui_point* out_point);

// ---- placement (results inside the window, never negative)

devui_size devui_menu_size(const devui_menu* menu);
devui_rect devui_menu_place(devui_rect anchor, int32_t window_w, devui_size size);
devui_rect devui_popup_place(devui_rect anchor, devui_size window, devui_size size);
devui_rect devui_context_place(devui_point point, devui_size size, devui_size window);
devui_rect devui_context_sub_place(devui_point point, devui_rect parent, devui_size size, devui_size window);

// ---- menu entries

// Stacks the entries in the rect from 7 px down; returns how many were laid out and the menu's
// rect around them.
uint32_t entry_layout(devui_rect rect, const devui_menu* menu, devui_rect* out_menu, devui_rect* out_entries);
// Draws and runs laid-out entries with ids (label, id_base + i); the pointer inside blocking
// makes them inert; highlighted is the entry whose submenu is open (-1 none). The clicked entry,
// or -1.
int32_t entry_draw(string_view label, uint32_t id_base, const devui_menu* menu, devui_rect rect,
                   const devui_rect* entries, uint32_t count, uint8_t with_shortcuts, devui_rect blocking,
                   int32_t highlighted);
// Layout and drawing in the overlay.
int32_t entry_list(string_view label, uint32_t id_base, devui_rect rect, const devui_menu* menu,
                   devui_rect* out_menu, devui_rect* out_entries, uint32_t* out_count);
// The submenu of entry beside the parent menu.
uint32_t sub_layout(const devui_menu_entry* entry, devui_rect parent, devui_rect entry_rect, devui_rect* out_rect,
                    devui_rect* out_entries);

// ---- menus

devui_menu_bar_result devui_menu_bar(string_view label, devui_rect bar, const devui_menu* menus, uint32_t count);
// The popup menu of the label while its popup is open; the picked entry or -1.
int32_t devui_popup_menu(string_view label, const devui_menu_entry* entries, uint32_t count);
devui_context_result devui_context_menu(string_view label, const devui_menu_entry* entries, uint32_t count);
