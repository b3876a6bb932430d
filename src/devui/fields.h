// Single-line text fields: the editing core over the context's one edit buffer (caret, deletion
// keys, typed and pasted text on UTF-8 boundaries), the visible window around the caret, the
// focused edit step that writes back into the caller's buffer, and the small queue of pending
// field edits that carries an in-place field's text over a loss of focus.
#pragma once

#include "devui/devui.h"

// Field modes: which end of a text that does not fit stays visible.
enum : uint8_t {
    DEVUI_FIELD_KEEP_HEAD = 0,
    DEVUI_FIELD_KEEP_TAIL = 1,
};
// Cut flags of the visible window.
enum : uint8_t {
    DEVUI_FIELD_CUT_START = 1,
    DEVUI_FIELD_CUT_END = 2,
};
// Probe kind of a field's visible text. The probe record lives in memory for the host to read
// between passes; nothing in the toolkit writes it to a log or a file, because a field can hold
// a connect code and with it a site token.
constexpr uint8_t DEVUI_PROBE_FIELD_KIND = 7;

// 1 when signed is set and the text begins with "-" (the caret may not go before the sign).
uint32_t devui_field_caret_min(string_view text, uint8_t is_signed);
// Removes the bytes [from, to) of the edit buffer and puts the caret at from.
void field_remove(uint32_t from, uint32_t to);
// Applies the editing keys to the edit buffer; 1 when text was removed.
uint8_t field_caret_keys(uint32_t keys, uint32_t minimum_caret);
// Inserts the printable characters of typed at *caret; 1 when anything was inserted.
uint8_t devui_field_text_insert(char* buffer, uint32_t* length, int32_t* caret, uint32_t capacity,
                                string_view typed);
// Which of `characters` characters are visible in `cells` cells around the caret character.
uint8_t devui_field_window(int32_t characters, int32_t caret, int32_t cells, uint8_t mode,
                           int32_t* out_first, int32_t* out_count);

// Focus taken by a press: loads the edit buffer from the caller's text; returns the caret.
int32_t field_focus_take(uint64_t id, const char* buffer, uint32_t length, uint32_t capacity,
                         int32_t caret);
// One pass of the focused field: keys, typed text, Escape and Enter; 1 when the caller's text
// changed. The caller's bytes beyond the edit buffer's reach are kept behind the edited head.
uint8_t field_focus_edit(char* buffer, uint32_t* length, uint32_t capacity, uint32_t keys,
                         string_view typed);
// Offers a field's visible text to the probe record (in memory only).
void field_probe(devui_rect rect, string_view visible, uint8_t flags, uint8_t disabled);

// Queues a field edit that ended for its widget's next call.
void field_pending_add(uint64_t id, uint8_t committed, uint8_t has_value, float value,
                       string_view text);

// The unit shown at the right end of the next field (empty: none); its characters and one cell
// more are kept free of text. Number fields set it around a call and put it back.
extern string_view s_field_unit;

// Field text is drawn in 8-px cells starting 4 px in: the number of text cells of a field w wide,
// less the unit's room.
int32_t field_text_cells(int32_t w);
// Byte offset of the character under the pointer (pointer_x) in a field at x, w wide showing
// text; focused, the window around the edit buffer's caret, else the text fitted to the cells.
uint32_t field_press_caret(int32_t pointer_x, int32_t x, int32_t w, string_view text, uint8_t mode,
                           uint8_t focused);

// Draws the visible window of a field's text (focused: around the edit buffer's caret, with the
// caret bar); returns the cut flags and the visible part in *out_visible (may be null).
uint8_t field_draw_text(devui_rect rect, string_view text, uint8_t mode, uint8_t focused,
                        uint32_t colour, string_view* out_visible);
// The text box over the caller's buffer; a null buffer draws a disabled, empty field. 1 when the
// caller's text changed in this pass.
uint8_t text_box(devui_rect rect, uint64_t id, char* buffer, uint32_t* length, uint32_t capacity,
                 uint8_t mode);

// Most value columns a labelled field row lays out.
constexpr uint32_t DEVUI_FIELD_ROW_VALUES = 4;
// Lays out and labels a 24-px field row: label column, optional 24-px extra column, then
// value_columns equal value columns (at most DEVUI_FIELD_ROW_VALUES). 0 when the row is refused
// or the value columns span 8 px or less.
uint8_t field_row_area(string_view label, uint32_t value_columns, uint8_t with_extra,
                       devui_rect* out_row, devui_rect* out_values, devui_rect* out_extra,
                       uint8_t* out_label_cut);
// A labelled row with a text box; 1 when the caller's text changed in this pass.
uint8_t devui_field_text(string_view label, char* buffer, uint32_t* length, uint32_t capacity,
                         uint8_t mode);
