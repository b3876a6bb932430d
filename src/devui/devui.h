// devui: the immediate-mode toolkit the window draws with. Public records shared by every unit.
//
// Plain records and plain functions: no classes, no virtual calls. The only callbacks are the
// allocator record and the log sink. Every budget is a named constant beside the array it bounds;
// running out drops work and logs one line, the pass always completes. Window thread only.
//
// Units and their headers:
//   devui/base.h    string views, arenas, blobs, saturating float conversions
//   devui/style.h   style colours and the colour-format conversions
//   devui/text.h    UTF-8 positions, search (text unit)
//   devui/font.h    font descriptor, faces, measuring, fitting, line breaking (font unit)
//   devui/skin.h    skin layout, painter and atlas
//   devui/scale.h   scale steps and logical/physical conversions
//   devui/draw.h    start and stop, draw list, clipping, overlay, primitives, pieces, probe
//   devui/glyphs.h  text drawing: glyphs, cut marks, fitted and wrapped texts
//   devui/soft.h    software rasterizer
//   devui/core.h    context, ids, input, capture, layout, panels
//   devui/items.h   the last item and tips, tooltips, status marks, rows, well, wrapped text
//   devui/buttons.h buttons, switch, wheel step, scroll bar
//   devui/cards.h   cards
//   devui/fields.h  text boxes and field editing
//   devui/popups.h  dropdown, popup anchor, menu bar, popup and context menus, list geometry
//   devui/sliders.h sliders, the decibel taper and the relative drag step
//   devui/number_fields.h  number, whole-number, vector and colour fields
//   devui/faders.h  faders
//   devui/tabs.h    drag sources and drop targets, split view, splitter, tabs, sections, tree
//                   rows and the basic rows (label, checkbox, progress bar, colour row)
//   devui/dialog.h  modal dialog and search popup
//   devui/canvas.h  canvas (pan, zoom, scroll bars) and canvas selection
//   devui/editor.h  text editor and the content scroll bars
//   devui/knobs.h   knobs and in-place number and text cells
//   devui/curve.h   curve editor
//   devui/plot.h    line plot and level meter
//   devui/grid.h    data grid
// Each includes only the ones listed above it, so the units form no cycle.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Basic records

// UTF-8 bytes and a length, never terminated. {nullptr, 0} is the empty text.
struct string_view {
    const char* ptr;
    uint64_t len;
};
// A view of a string literal, without its terminator.
#define DEVUI_SV(lit) (string_view{(lit), sizeof(lit) - 1})

// Logical pixels. An empty or negative size makes a widget or primitive do nothing.
struct devui_rect {
    int32_t x, y, w, h;
};
struct devui_point {
    int32_t x, y;
};
struct devui_size {
    int32_t w, h;
};
struct devui_vec2 {
    float x, y;
};

// ---------------------------------------------------------------------------------------------
// Memory and logging

struct devui_allocator {
    void* (*alloc)(void* user, uint64_t size, uint64_t alignment);  // null on failure
    void (*free)(void* user, void* pointer);
    void* user;
};

// Default hooks: aligned heap memory; user data ignored. Alignment must be a power of two.
void* heap_alloc(void* user, uint64_t size, uint64_t alignment);
void heap_free(void* user, void* pointer);

// Ends the process after a failed allocation through the toolkit's allocator: writes
// "window: no memory for %llu bytes" to standard error and aborts. Never returns.
[[noreturn]] void out_of_memory_handler(const devui_allocator* allocator, uint64_t size);

// Allocates through the record; a failure goes to out_of_memory_handler.
void* devui_alloc(const devui_allocator* allocator, uint64_t size, uint64_t alignment);
// Frees through the record; a null pointer is ignored.
void devui_free(const devui_allocator* allocator, void* pointer);

// Where toolkit lines go: (level, tag, second tag, terminated text). Starts at a writer that
// prints "window: %s\n" to standard error; the window host may point it elsewhere.
typedef void (*devui_log_sink_fn)(uint32_t level, uint64_t tag, uint32_t tag2, const char* text);
extern devui_log_sink_fn log_sink;
void devui_log_stderr(uint32_t level, uint64_t tag, uint32_t tag2, const char* text);

enum : uint32_t {
    DEVUI_ARG_I64 = 0,
    DEVUI_ARG_U64 = 1,
    DEVUI_ARG_F64 = 2,
    DEVUI_ARG_CSTR = 3,
    DEVUI_ARG_STR = 4,  // counted string
    DEVUI_ARG_PTR = 5,
    DEVUI_ARG_HANDLE = 6,
    DEVUI_ARG_CHAR = 7,
};
// One typed argument of log_internal; arguments are passed as a plain array.
struct devui_log_arg {
    uint32_t type;
    union {
        int64_t i;
        uint64_t u;
        double f;
        const char* s;
        const void* p;
        struct {
            uint32_t index, version;
        } handle;
        char c;
    } value;
    uint32_t length;  // DEVUI_ARG_STR only
};
inline devui_log_arg devui_arg_i64(int64_t v) {
    devui_log_arg a{};
    a.type = DEVUI_ARG_I64;
    a.value.i = v;
    return a;
}
inline devui_log_arg devui_arg_u64(uint64_t v) {
    devui_log_arg a{};
    a.type = DEVUI_ARG_U64;
    a.value.u = v;
    return a;
}
inline devui_log_arg devui_arg_f64(double v) {
    devui_log_arg a{};
    a.type = DEVUI_ARG_F64;
    a.value.f = v;
    return a;
}
inline devui_log_arg devui_arg_cstr(const char* s) {
    devui_log_arg a{};
    a.type = DEVUI_ARG_CSTR;
    a.value.s = s;
    return a;
}
inline devui_log_arg devui_arg_str(string_view s) {
    devui_log_arg a{};
    a.type = DEVUI_ARG_STR;
    a.value.s = s.ptr;
    a.length = s.len > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(s.len);
    return a;
}

constexpr uint32_t DEVUI_LOG_BYTES = 1024;  // one log line, terminator included
// Formats the template ("{}" takes the next argument) into one line and hands it to log_sink.
void log_internal(uint32_t level, uint64_t tag, uint32_t tag2, const char* tmpl,
                  const devui_log_arg* args, uint32_t count);

// ---------------------------------------------------------------------------------------------
// Input

constexpr uint32_t DEVUI_KEY_BACKSPACE = 0x1;
constexpr uint32_t DEVUI_KEY_DELETE = 0x2;
constexpr uint32_t DEVUI_KEY_LEFT = 0x4;
constexpr uint32_t DEVUI_KEY_RIGHT = 0x8;
constexpr uint32_t DEVUI_KEY_HOME = 0x10;
constexpr uint32_t DEVUI_KEY_END = 0x20;
constexpr uint32_t DEVUI_KEY_ENTER = 0x40;
constexpr uint32_t DEVUI_KEY_ESCAPE = 0x80;
constexpr uint32_t DEVUI_KEY_UP = 0x100;
constexpr uint32_t DEVUI_KEY_DOWN = 0x200;
constexpr uint32_t DEVUI_KEY_PAGE_UP = 0x400;
constexpr uint32_t DEVUI_KEY_PAGE_DOWN = 0x800;
constexpr uint32_t DEVUI_KEY_SHIFT = 0x1000;
constexpr uint32_t DEVUI_KEY_CTRL = 0x2000;

constexpr uint32_t DEVUI_INPUT_TEXT_BYTES = 32;

// The per-pass input the window host fills; devui_begin copies exactly these fields.
struct devui_input {
    int32_t x, y;  // logical pixels; both -1 outside the window
    float wheel;   // notches, positive away from the user
    uint8_t left_down;
    uint8_t left_pressed;   // went down this pass
    uint8_t left_released;  // went up this pass
    uint8_t other_pressed;  // right, middle or an extra button went down this pass
    uint8_t middle_down;
    uint8_t middle_pressed;
    uint8_t right_pressed;
    uint8_t valid;  // the record describes real input
    char text[DEVUI_INPUT_TEXT_BYTES];  // UTF-8 typed this pass
    uint32_t text_count;
    uint32_t keys;  // DEVUI_KEY_* pressed this pass, and held modifiers
    uint8_t key_event;  // a key went down this pass
    float dt;  // seconds since the previous pass
};

// ---------------------------------------------------------------------------------------------
// Start record, target, draw-list formats

struct devui_font;  // the font descriptor; defined by the font unit (devui/font.h)
struct devui_skin_layout;  // the skin layout; defined by the skin unit (devui/skin.h)

struct devui_config {
    const devui_allocator* allocator;
    uint32_t vertex_capacity;  // main list
    uint32_t range_capacity;   // main list
    const devui_font* font;    // null: the built-in bitmap font
    uint8_t skin;              // build the skin (only with a font descriptor)
};

// The rasterizer's target: 0xAARRGGBB pixels, rows top-down.
struct devui_target {
    uint32_t* pixels;
    int32_t width, height;  // physical pixels
    uint32_t stride;        // in pixels
    uint8_t step;           // scale step 0, 1 or 2
};

enum : uint32_t {
    DEVUI_KIND_QUAD = 0,
    DEVUI_KIND_SEGMENT = 1,
    DEVUI_KIND_PIECE = 2,
};
enum : uint32_t {
    DEVUI_TEX_FONT = 0,   // the font atlas of the target's scale step
    DEVUI_TEX_ICONS = 1,  // the icon atlas
    DEVUI_TEX_IMAGE = 2,  // the frame's image (2 or more)
    DEVUI_TEX_PIECE = 3,  // carried by skin pieces, unused by their drawing
};
enum : uint32_t {
    DEVUI_SEG_PREV = 1,  // a previous segment joins at the start
    DEVUI_SEG_NEXT = 2,  // a next segment joins at the end
};

// One vertex; every primitive is 6 of them: corners 0, 1, 2, 0, 2, 3 of its quad (top-left,
// top-right, bottom-right, bottom-left). Unused fields are zero. 100 bytes.
struct devui_vertex {
    float x, y;    // logical pixels
    float u, v;    // texture coordinates 0..1
    uint32_t colour;  // 0xAABBGGRR
    float cx, cy;     // centre of the rounded-rectangle mask
    float hw, hh;     // half sizes of the mask
    float radius;     // corner radius; negative: no mask; segments: half the width
    uint32_t texture;  // DEVUI_TEX_*
    float seg[4];     // x0, y0, x1, y1 of the segment (kind 1)
    float prev[4];    // the segment joining at the start (kind 1)
    float next[4];    // the segment joining at the end (kind 1)
    uint32_t flags;   // kind 1: DEVUI_SEG_*; kind 2: skin piece number
    uint32_t kind;    // DEVUI_KIND_*
};
static_assert(sizeof(devui_vertex) == 100, "the vertex record is 100 bytes");

// A run of vertices drawn with one clip rectangle.
struct devui_range {
    uint32_t first;
    uint32_t count;
    devui_rect clip;
};
static_assert(sizeof(devui_range) == 24, "the range record is 24 bytes");

// ---------------------------------------------------------------------------------------------
// Budgets

constexpr uint32_t DEVUI_PANEL_BUDGET = 255;         // panel rectangles per pass
constexpr uint32_t DEVUI_CLIP_DEPTH = 4;             // real clip levels
constexpr uint32_t DEVUI_OVERLAY_VERTICES = 8192;    // overlay list
constexpr uint32_t DEVUI_OVERLAY_RANGES = 3;         // overlay ranges
constexpr uint32_t DEVUI_PRIMITIVE_VERTICES = 6;
constexpr uint32_t DEVUI_EDIT_BYTES = 1024;          // edit buffer and text at focus
constexpr uint32_t DEVUI_PROBE_TEXT = 256;           // probe record text
constexpr uint32_t DEVUI_DRAG_LABEL_BYTES = 256;     // drag label buffer
constexpr uint32_t DEVUI_DRAG_LABEL_CHARS = 64;
constexpr uint32_t DEVUI_TIP_BYTES = 516;            // tooltip texts
constexpr uint32_t DEVUI_MENU_TITLES = 8;
constexpr uint32_t DEVUI_MENU_ENTRIES = 16;
constexpr uint32_t DEVUI_DIALOG_BUTTONS = 3;
constexpr uint32_t DEVUI_PENDING_EDITS = 4;          // pending field edits
constexpr uint32_t DEVUI_PENDING_ENTRIES = 4;        // pending fader entry endings
constexpr uint32_t DEVUI_WHOLE_TEXT_BYTES = 24;      // a number's text
constexpr uint32_t DEVUI_SEARCH_QUERY_BYTES = 64;
constexpr uint32_t DEVUI_EDITOR_LINE_BYTES = 256;

// While a drag is in progress this is the active id.
constexpr uint64_t DEVUI_DRAG_SENTINEL = 0xd3a6c0de5eedf00dull;

// Shared event codes of widgets with several outcomes.
enum : uint8_t {
    DEVUI_EVENT_NONE = 0,
    DEVUI_EVENT_BEGAN = 1,
    DEVUI_EVENT_CHANGED = 2,
    DEVUI_EVENT_ENDED = 3,
    DEVUI_EVENT_CANCELLED = 4,
};

// Cursor shapes a pass can ask for.
enum : uint8_t {
    DEVUI_CURSOR_ARROW = 0,
    DEVUI_CURSOR_RESIZE_X = 1,
    DEVUI_CURSOR_RESIZE_Y = 2,
};

// ---------------------------------------------------------------------------------------------
// Caller records shared with the window

// A card's description (read only).
struct devui_card {
    string_view title;
    uint8_t status;  // 0 none, 1 good, 2 working, 3 problem
    string_view subtitle;
    int32_t body_height;  // 0 or less: no body
    string_view buttons[3];
    uint32_t button_count;   // above 3 counts as 3
    uint32_t disabled_mask;  // bit i disables footer button i
};

// Rows of a list: height and pitch (the plain lists are {24, 30}).
struct devui_list_geometry {
    int32_t row, pitch;
};

// One menu entry (read only). A separator draws a line and nothing else.
struct devui_menu_entry {
    string_view text;
    string_view shortcut;  // shown right-aligned
    string_view tooltip;   // empty: none
    uint8_t separator;
    uint8_t checked;
    uint8_t disabled;
    const devui_menu_entry* submenu;  // one level, context menus only
    uint32_t submenu_count;           // 0: none
};
// A menu: its title in a menu bar and its entries (at most DEVUI_MENU_ENTRIES are used).
struct devui_menu {
    string_view title;
    const devui_menu_entry* entries;
    uint32_t entry_count;
};
// What the menu bar reports: the menu and entry picked in this pass (-1 where nothing), and the
// x after the last title laid out.
struct devui_menu_bar_result {
    int32_t menu;
    int32_t entry;
    int32_t x_after;
};
// The context menu's pick: an entry and, for an entry with a submenu, the submenu's entry.
struct devui_context_result {
    int32_t entry;
    int32_t submenu_entry;
};

// A fader's description (read only).
struct devui_fader_config {
    float minimum;
    float maximum;
    float default_value;  // what a double press sets
    uint8_t taper;        // 1 decibel, else linear
    uint8_t horizontal;   // 1 horizontal, 0 vertical
    int32_t decimals;     // in the entry field and the probe text
    string_view unit;     // shown after the number in the entry field; may be empty
    const float* marks;
    uint32_t mark_count;
};
enum : uint8_t {
    DEVUI_TAPER_LINEAR = 0,
    DEVUI_TAPER_DECIBEL = 1,
};
// What a fader did in this pass (DEVUI_EVENT_*) and where its parts are; all zero when the rect
// is too small.
struct devui_fader_result {
    uint8_t event;
    devui_rect track;
    devui_rect handle;
    devui_rect entry;  // 24 px high
};

// What a drag source offers (read when the drag is armed).
struct devui_drag_payload {
    uint32_t kind;  // drop targets test bit (kind % 32) of their mask
    uint64_t user[2];  // handed back unchanged by devui_drag_query
    string_view label;  // shown beside the pointer while dragging
};

// Pane collapse modes of a split view.
enum : uint8_t {
    DEVUI_COLLAPSE_NONE = 0,
    DEVUI_COLLAPSE_HIDE = 1,   // to nothing
    DEVUI_COLLAPSE_STRIP = 2,  // to a 24-px strip showing the label (needs a label)
};
// A split view's description (read only).
struct devui_split_config {
    uint8_t stacked;     // 0 side by side (sizes along x), 1 stacked (sizes along y)
    uint8_t sized_last;  // the sized pane is the right or bottom one
    uint8_t sized_collapse;
    int32_t sized_minimum;
    int32_t other_minimum;
    string_view sized_label;
    uint8_t other_collapse;
    string_view other_label;
};
// What the caller keeps of a split view between passes.
struct devui_split_state {
    int32_t size;  // wanted size of the sized pane
    uint8_t sized_collapsed;
    uint8_t other_collapsed;
};
struct devui_split_layout {
    devui_rect sized, other, divider;
    devui_rect sized_strip, sized_content;
    devui_rect other_strip, other_content;
    int32_t size;
};
struct devui_split_result {
    devui_rect first_content;   // left or top pane
    devui_rect second_content;  // right or bottom pane
    devui_rect sized_strip;     // zero without a sized pane label
    devui_rect other_strip;     // zero unless the other pane is collapsed to a strip
    devui_rect divider;
    int32_t size;
    uint8_t changed;
    uint8_t dragging;
};

// A canvas's world: x first, then y. Equal minimum and maximum scale switch zooming off on that axis.
struct devui_canvas_axis {
    double minimum, maximum;              // world coordinates
    double minimum_scale, maximum_scale;  // pixels per world unit
};
struct devui_canvas_bounds {
    devui_canvas_axis x, y;
};
// What the caller keeps of a canvas between passes: the world point at the view's left and top
// edge, and the scale per axis.
struct devui_canvas_view {
    double origin_x, origin_y;
    double scale_x, scale_y;
};
// A caller item or the marquee, in world units, x0 <= x1 and y0 <= y1.
struct devui_canvas_box {
    double x0, y0, x1, y1;
};
// How a canvas selection behaves (read only). An axis whose limit minimum is not below its
// maximum is unlimited.
struct devui_select_options {
    double snap_x, snap_y;  // above 0: a move lands the pressed item's x0 (y0) on multiples
    double limit_min_x, limit_min_y, limit_max_x, limit_max_y;
    double edge_width;  // pixels; above 0: a press near an item's left or right edge grabs it
    uint8_t keep_selection_on_edge_drag;
    uint8_t hide_marquee;
};
constexpr uint32_t DEVUI_NO_ITEM = 0xFFFFFFFFu;
// What a canvas selection did in this pass; filled completely every call.
struct devui_select_result {
    uint8_t changed;  // a selection flag changed
    uint8_t phase;    // 0 nothing, 1 move began, 2 moving, 3 move ended (apply), 4 cancelled (discard)
    double move_x, move_y;  // world offset of the move in progress or just ended
    uint32_t hovered;       // topmost item under the pointer, DEVUI_NO_ITEM for none
    uint32_t pressed_item;  // item the interaction started on, DEVUI_NO_ITEM for none
    uint8_t pressed;        // a press started an interaction this pass
    uint8_t double_press;
    uint8_t edge;  // 0 none, 1 left, 2 right edge of the pressed item dragged
    uint8_t over;  // the pointer is over the view and free for the selection
    double pointer_x, pointer_y;  // world units; 0 when not over
    uint8_t marquee_open;
    uint8_t marquee_mode;  // 0 replace, 1 add, 2 toggle
    devui_canvas_box marquee;  // zero without a marquee
};

// What the caller keeps of a text editor between passes.
struct devui_editor_state {
    uint32_t caret;   // byte offset on a character boundary
    uint32_t anchor;  // other end of the selection; equal to the caret when nothing is selected
    uint32_t preferred_column;  // characters from the line start, kept by Up, Down and the page keys
    uint32_t scroll_line;       // first visible line
    uint32_t scroll_column;     // first visible character column
    uint8_t refused;  // the last edit did not fit the capacity
    uint8_t reveal;   // set by the caller to scroll the caret into view in the next pass
};
// A gutter mark with a tooltip on a line (1-based).
struct devui_editor_marker {
    uint32_t line;
    string_view text;
};

// ---------------------------------------------------------------------------------------------
// Interaction context g_devui. Groups in order; each widget family keeps its state in its group.

struct devui_press {
    uint64_t id;
    int32_t x, y;
    double time;
};

// Tooltips (items unit).
struct devui_tooltip_state {
    uint64_t item_id;  // last item register
    devui_rect item_rect;
    char item_tip[DEVUI_TIP_BYTES];  // whole text of the last label drawn cut
    uint32_t item_tip_len;
    uint64_t hover_owner;  // widget under the pointer that offered a tip this pass
    char hover_tip[DEVUI_TIP_BYTES];
    uint32_t hover_tip_len;
    uint64_t owner;  // tooltip timing across passes
    float timer;
    uint8_t suppressed;
    uint8_t shown;
    devui_rect shown_box;
    uint8_t shown_cut;
    uint32_t shown_len;
};

// Modal dialog and search popup.
struct devui_dialog_state {
    uint64_t id;       // drawn this pass
    uint64_t prev_id;  // drawn last pass
    devui_rect rect, input_rect, list_rect;
    int32_t last_selection;
    uint32_t button_count;
    devui_rect buttons[DEVUI_DIALOG_BUTTONS];
};
struct devui_search_state {
    char query[DEVUI_SEARCH_QUERY_BYTES];
    uint32_t query_len;
    uint8_t started;
    int32_t highlighted_item;
    int32_t scroll;
    devui_point last_pointer;
    devui_rect list_rect, thumb_rect;
    uint32_t rows, matches;
    int32_t highlighted_row;
    uint32_t first_row, visible_rows;
};

// Menu bar.
struct devui_menu_state {
    uint64_t id;  // open menu, 0 none
    int32_t open_index;  // -1 without a menu
    uint8_t drawn;       // menu drawn this pass
    uint8_t keyboard_claimed;  // this pass
    uint8_t escape_taken;      // this pass
    uint32_t title_count;
    devui_rect titles[DEVUI_MENU_TITLES];
    devui_rect rect;  // the open menu
    uint32_t entry_count;
    devui_rect entries[DEVUI_MENU_ENTRIES];
};

// Popup menu, context menu with one submenu level, and what shares the popup slot.
struct devui_popup_state {
    uint64_t id;  // 0 none
    uint8_t drawn;
    devui_rect anchor;
    devui_rect rect;  // the menu
    uint32_t entry_count;
    devui_rect entries[DEVUI_MENU_ENTRIES];
    int32_t sub_parent;  // -1 none
    devui_rect sub_rect;
    uint32_t sub_count;
    devui_rect sub_entries[DEVUI_MENU_ENTRIES];
    int32_t hovered;  // -1 none
    // Further state of the popup's users (number-field popup, search).
    uint64_t aux_id[2];
    devui_rect aux_rects[3];
    int32_t aux_count;
    devui_rect aux_rect;
    devui_point aux_point;
    devui_search_state search;
};

// Canvas selection.
struct devui_selection_state {
    uint64_t owner;
    uint8_t state;  // 0 idle, 1 pressed, 2 marquee, 3 moving
    uint32_t pressed_item;
    uint8_t marquee_mode;
    uint8_t release_action;
    int32_t press_x, press_y;
    double press_wx, press_wy;
    double anchor_x, anchor_y;
    double min_x, min_y, max_x, max_y;
    uint8_t edge;
    devui_rect marquee;  // last screen rectangle, reported while state is 2
};

// A canvas view's rectangle with its world origin and scale per axis.
struct devui_canvas_area {
    devui_rect view;
    double origin_x, origin_y;
    double scale_x, scale_y;
};

// Curve editor drag.
struct devui_curve_drag {
    uint8_t mode;  // 0 press held without a drag, 1 point drag, 2 bend drag
    uint8_t operation;
    uint32_t point;
    float grab_x, grab_y;
    int32_t press_x, press_y;
    devui_canvas_area area;
    double point_x, point_value;
    float point_bend;
    uint8_t point_kind, point_flags;
    double drag_y, last_y, start_y;
    uint32_t menu_point;
};

// In-place cells: one for all cells.
struct devui_inplace_state {
    uint64_t id;
    uint8_t state;  // 0 none, 1 selected, 2 pressed, 3 dragging, 4 typing
    float value_at_press;
    int32_t press_x, press_y;
};

// Text editor's query export.
struct devui_editor_export {
    uint64_t id;
    uint32_t caret_line, caret_column;
    uint32_t anchor_line, anchor_column;
    uint32_t scroll_line;  // first visible line + 1
    uint32_t scroll_column;
    uint32_t text_length;
    uint32_t line_count;
    uint32_t selection_length;
    char line_text[DEVUI_EDITOR_LINE_BYTES];
    uint32_t line_len;
};

// Keyboard focus and the owners that share the keyboard.
struct devui_focus_state {
    uint64_t id;
    uint8_t ran;      // the focused widget ran this pass
    uint8_t claimed;  // the focused widget claimed this pass's press
    uint64_t grid_owner;
    uint8_t grid_ran;
    uint8_t grid_claimed;
    uint64_t canvas_held;  // the canvas that pans
    uint8_t canvas_ran;
    int32_t pan_x, pan_y;  // the pointer at the last pan step
    devui_curve_drag curve;
    devui_selection_state selection;
    devui_inplace_state inplace;
    devui_editor_export editor;
};

// A field edit that ended and waits for its widget's next call.
struct devui_pending_edit {
    uint64_t id;  // 0 free
    uint32_t serial;
    uint8_t committed;
    uint8_t has_value;
    float value;
    uint32_t text_len;
    char text[DEVUI_EDIT_BYTES];
};

// Whole-number fields commit their text after focus moves on. The focused whole box marks itself
// waiting in every pass; when the focus leaves it (taken by another widget, or dropped at the end
// of a pass) the core copies the edit buffer into text and, at the end of that pass, makes the box
// the last edited one; the box's next call commits the text and clears the record.
struct devui_whole_commit {
    uint64_t waiting;      // focused whole box whose text waits to be committed
    uint64_t last_edited;  // whole box whose handed-over text its next call commits
    char text[DEVUI_WHOLE_TEXT_BYTES];
    uint32_t text_len;
    uint64_t handed_over;  // whole box that gave up the focus in this pass
};

// The edit buffer of the focused field.
struct devui_edit_state {
    char text[DEVUI_EDIT_BYTES];
    uint32_t len;
    int32_t caret;  // byte index, on a character boundary
    float value_at_focus;
    char focus_text[DEVUI_EDIT_BYTES];  // the text when focus was given
    uint32_t focus_len;
    uint8_t rejected;
    devui_whole_commit whole;
    devui_pending_edit pending[DEVUI_PENDING_EDITS];
    uint32_t pending_serial;
};

// Dropdown list.
struct devui_dropdown_state {
    uint64_t id;  // open dropdown, 0 none
    uint8_t drawn;
    devui_rect list_rect, content_rect, thumb_rect;
    int32_t scroll;
    uint32_t first_row, visible_rows, item_count;
};

// Row layout inside the open panel.
struct devui_layout_state {
    uint8_t panel_open;
    int32_t content_x, content_y, content_w, content_h;
    int32_t cursor_y;  // top of the next row
    uint8_t card_open;
    devui_rect card_saved;  // content region a card saved
    int32_t card_saved_cursor;
    uint8_t scrolling;
    int32_t scroll_offset;  // pixels the content is moved up
    int32_t scroll_start;   // cursor when the region began
    int32_t scroll_height;  // visible height of the region
    devui_rect tab_strip;
    int32_t tab_next;
    devui_rect cover;  // outside the overlay the pointer is over nothing inside it
};

// Drag and drop.
struct devui_drag_state {
    uint8_t state;  // 0 none, 1 pressed on a source, 2 dragging
    uint32_t kind;
    uint8_t payload[16];
    string_view label;  // into label_buf
    char label_buf[DEVUI_DRAG_LABEL_BYTES];
    uint64_t source;
    int32_t press_x, press_y;
    int32_t grab_x, grab_y;  // pointer minus the source's origin at the press
    uint8_t began;      // pressed this pass
    uint8_t cancelled;
    uint64_t target;    // target under the pointer this pass
    devui_rect target_rect;
    devui_rect target_clip;
    uint8_t target_area;
    uint64_t last_target;  // target of the last pass
};

// Relative drags of sliders and knobs.
struct devui_relative_drag {
    float anchor_pos;
    int32_t anchor_coord;
    int32_t last_coord;
    float pos;
    uint8_t fine;
    float value_at_press;
};
// Fader entry fields.
struct devui_entry_state {
    uint64_t open_id;
    uint64_t ending_ids[DEVUI_PENDING_ENTRIES];
    uint32_t ending_serials[DEVUI_PENDING_ENTRIES];
    uint32_t serial;
};
// Split view divider drag.
struct devui_split_drag {
    int32_t anchor_coord;
    int32_t anchor_size;
    int32_t size_at_press;
    uint8_t sized_collapsed_at_press;
    uint8_t other_collapsed_at_press;
    uint8_t double_press;
    uint8_t moved;
};
struct devui_widget_state {
    devui_drag_state drag;
    devui_relative_drag relative;
    devui_entry_state entries;
    devui_split_drag split;
    int32_t grab_offset;  // shared by the scroll bar, splitters and content bars; active one only
};

struct devui_context {
    uint8_t pass_open;                 // 1
    devui_input input;                 // 2
    uint64_t hot, active;              // 3
    uint8_t disabled;                  // 4
    uint64_t scope;                    // 5
    int32_t label_cells;               // 6
    devui_tooltip_state tip;           // 7, 8
    devui_dialog_state dialog;         // 9
    devui_menu_state menu;             // 10
    devui_popup_state popup;           // 11
    devui_focus_state focus;           // 12
    devui_edit_state edit;             // 13
    devui_dropdown_state dropdown;     // 14
    uint8_t swallowed;                 // 15
    devui_layout_state layout;         // 16
    devui_rect panels[DEVUI_PANEL_BUDGET];   // 17
    uint32_t panel_count;
    devui_rect capture[DEVUI_PANEL_BUDGET];  // 18
    uint32_t capture_count;
    uint32_t last_serial;              // 19
    uint32_t session;
    double time;                       // 20
    devui_press press, prev_press;
    devui_widget_state widgets;        // 21
    uint8_t cursor;                    // 22
};
extern devui_context g_devui;

// ---------------------------------------------------------------------------------------------
// Draw state g_devui_draw

// Probe kinds: text drawing uses DEVUI_PROBE_TEXT_KIND; widget families use their own numbers.
constexpr uint8_t DEVUI_PROBE_TEXT_KIND = 1;
struct devui_probe {
    uint8_t kind;  // 0: nothing recorded
    uint8_t flags;
    uint8_t state;
    int32_t full_len;
    int32_t copied_len;
    char text[DEVUI_PROBE_TEXT];
};

// What the host can read between passes about whether the interface wants the input.
struct devui_capture {
    uint8_t keyboard;
    uint8_t typing;
    uint8_t dialog;
    uint8_t mouse_held;
    uint8_t input_valid;
    int32_t x, y;
    devui_rect rects[DEVUI_PANEL_BUDGET];
    uint32_t count;
};

struct devui_overlay {
    uint8_t open;
    devui_rect saved_clip;
    uint32_t vertex_count;
    uint8_t reported;  // budget reported this frame
    devui_range ranges[DEVUI_OVERLAY_RANGES];
    uint32_t range_count;
    uint32_t range_first;  // first vertex of the open range
    devui_vertex vertices[DEVUI_OVERLAY_VERTICES];
};

struct devui_draw_state {
    uint8_t initialised;
    const devui_allocator* allocator;
    const devui_font* font;
    uint64_t icon_atlas;
    uint32_t icon_columns, icon_rows;
    uint64_t image;  // image handle drawn in this frame

    uint8_t frame_open;
    int32_t window_w, window_h;  // logical
    uint32_t vertex_count;
    uint8_t vertex_reported;  // this frame
    uint32_t budget_failures;  // frames in which a list ran out; never reset
    devui_vertex* vertices;
    uint32_t vertex_capacity;

    uint8_t probe_on;
    int32_t probe_x, probe_y;
    devui_probe probe_main;
    devui_probe probe_overlay;
    devui_probe probe_result;

    devui_rect clip;
    devui_rect clip_stack[DEVUI_CLIP_DEPTH];
    uint32_t clip_depth;
    uint32_t clip_virtual;
    uint8_t clip_reported;  // this frame

    devui_range* ranges;
    uint32_t range_capacity;
    uint32_t range_count;
    uint32_t range_first;  // first vertex of the open range

    devui_overlay overlay;

    uint32_t serial;  // frame serial
    devui_capture capture;
    void* plot;  // plot scratch
    uint64_t plot_size;
    devui_skin_layout* skin;  // null without the skin
    uint8_t failed_this_frame;  // a list ran out in this frame (counted once)
};
extern devui_draw_state g_devui_draw;
// Raised by one at every toolkit start; a change wipes the context at the next pass.
extern uint32_t s_session;

// ---------------------------------------------------------------------------------------------
// Host query

struct devui_drag_query {
    uint8_t state;
    uint32_t kind;
    uint8_t payload[16];
    string_view label;
    uint64_t source;
    int32_t press_x, press_y;
    int32_t grab_x, grab_y;
    int32_t x, y;  // pointer
};

// What devui_query reports; the host zeroes it before each query.
struct devui_query_result {
    int32_t panel_count;
    devui_rect panels[DEVUI_PANEL_BUDGET];
    uint64_t hot;
    uint64_t active;
    uint64_t focus;
    uint64_t grid_owner;
    const char* edit_text;
    uint64_t edit_length;
    int32_t caret;
    uint8_t rejected;
    uint64_t dropdown;
    devui_rect dropdown_list, dropdown_content, dropdown_thumb;
    int32_t dropdown_scroll;
    uint32_t dropdown_first, dropdown_visible, dropdown_count;
    uint8_t swallowed;
    // tooltip
    uint64_t tip_owner;
    float tip_timer;
    uint8_t tip_shown;
    devui_rect tip_box;
    uint8_t tip_cut;
    const char* tip_text;
    uint32_t tip_len;
    // dialog
    uint64_t dialog;
    devui_rect dialog_rects[3];  // dialog, input, list content
    int32_t dialog_button_count;
    devui_rect dialog_buttons[DEVUI_DIALOG_BUTTONS];
    // menu bar
    int32_t menu_title_count;
    devui_rect menu_titles[DEVUI_MENU_TITLES];
    int32_t menu_open;  // -1 without a menu
    devui_rect menu_rect;
    int32_t menu_entry_count;
    devui_rect menu_entries[DEVUI_MENU_ENTRIES];
    // popup
    uint64_t popup;
    devui_rect popup_rect;
    int32_t popup_entry_count;
    devui_rect popup_entries[DEVUI_MENU_ENTRIES];
    int32_t popup_sub_parent;  // -1 none
    devui_rect popup_sub_rect;
    int32_t popup_sub_count;
    devui_rect popup_sub_entries[DEVUI_MENU_ENTRIES];
    uint64_t popup_aux_id[2];
    devui_rect popup_aux_rects[3];
    int32_t popup_aux_count;
    devui_rect popup_aux_rect;
    devui_point popup_aux_point;
    // drag
    devui_drag_query drag;
    uint64_t last_target;
    // canvas selection (only while its owner is the active widget)
    uint8_t selection_state;
    devui_rect selection_marquee;  // state 2 only
    // in-place field (only while it holds the focus)
    int32_t inplace_state;
    // text editor (only while it holds the focus)
    uint64_t editor_id;
    uint32_t editor_caret_line, editor_caret_column;
    uint32_t editor_anchor_line, editor_anchor_column;
    uint32_t editor_scroll_line, editor_scroll_column;
    uint32_t editor_text_length, editor_line_count;
    uint64_t editor_selection_length;
    const char* editor_line_text;
    uint32_t editor_line_len;
};
