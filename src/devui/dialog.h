// The modal dialog (title, message, optional one-line input and list, an error line and up to
// three buttons) and the search popup (a query box over items grouped under headings, ranked by
// how the query's words match). Both draw into the overlay list and keep their interaction state
// in the context, so that devui_query reports them to the host. Window thread only.
#pragma once

#include "devui/devui.h"

// A dialog's description; the caller owns every pointer and passes the record again each pass.
struct devui_dialog_config {
    string_view title;
    string_view message;
    // One-line input: null buffer = none. The length is updated.
    char* input;
    uint32_t* input_length;
    uint32_t input_capacity;
    uint8_t input_mode;  // DEVUI_FIELD_KEEP_HEAD or DEVUI_FIELD_KEEP_TAIL
    string_view error;   // drawn in the error colour; may be empty
    string_view buttons[DEVUI_DIALOG_BUTTONS];
    string_view button_tips[DEVUI_DIALOG_BUTTONS];  // empty = none
    uint32_t button_count;   // at most 3 are used
    uint32_t disabled_mask;  // bit i disables button i
    uint32_t default_button;
    uint32_t cancel_button;
    // Selectable list: null selected = none. selected is updated (-1 = none, stored as u32).
    const string_view* items;
    uint32_t item_count;
    uint32_t* selected;
    int32_t* scroll;
    uint8_t* activated;  // set to 1 on a double press on a row, else 0
};

// The index of the button that ends the dialog in this pass, or -1. The dialog is drawn first in
// a pass: called after a panel, or a second time, it draws nothing and gives -1.
int32_t devui_dialog(string_view label, const devui_dialog_config* dialog);
// Puts a text into the dialog's input (cut at a character boundary to its capacity) and focuses it.
void devui_dialog_set_text(string_view label, const devui_dialog_config* dialog, string_view text);
// Where the dialog goes in a window of that size, with or without an input, or with a list.
devui_rect devui_dialog_place(devui_size window, uint8_t with_input);
devui_rect devui_dialog_place_list(devui_size window);

// One searchable item and its group.
struct devui_search_item {
    string_view text;
    uint32_t group;
};
// A search popup's description (read only).
struct devui_search_config {
    const string_view* groups;
    uint32_t group_count;  // at most DEVUI_SEARCH_GROUPS are used
    const devui_search_item* items;
    uint32_t item_count;
    string_view empty_text;  // shown when nothing matches
};
// One listed row: a group heading or an item.
struct devui_search_row {
    uint8_t header;
    uint32_t index;  // group or item
};
constexpr uint32_t DEVUI_SEARCH_GROUPS = 32;
constexpr uint32_t DEVUI_SEARCH_ROWS = 16384;

// The item picked in this pass, or -1. Opened like a popup (devui_popup_open or
// devui_context_open under the same label).
int32_t devui_search(string_view label, const devui_search_config* search);
// 0 no match, 1 every word of the query occurs in the text or the group name (case-folded),
// 2 a match whose text begins with the first word.
uint8_t devui_search_rank(string_view query, string_view text, string_view group);
// Fills rows (room for devui_search_room entries) for the query: per group in order its heading,
// its rank-2 items and then its rank-1 items; *out_matches counts the item rows.
uint32_t devui_search_rows(const devui_search_config* search, string_view query, devui_search_row* rows,
                           uint32_t* out_matches);
uint32_t devui_search_room(const devui_search_config* search);
// The popup's size for the stored query.
devui_size devui_search_size(const devui_search_config* search);
