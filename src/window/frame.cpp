// The page frame: the colours, the heading, the navigation column, the content panel with its
// scroll region, the Log page's anchoring, the welcome trigger, and the card drawer.
#include <algorithm>
#include <cstring>

#include "devui/buttons.h"
#include "devui/cards.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/fields.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/items.h"
#include "devui/style.h"
#include "window/driver.h"
#include "window/views.h"

// Kept between passes. strip and content are measured at the end of one pass and used at the start
// of the next, so window_view asks for another frame when either changes.
view_state s_views;

const uint8_t MARKS[4] = {0, 1, 2, 3};
const char* const STATES[4] = {"unknown", "good", "notice", "problem"};
// Read as indexes into STATES, the entries run problem, notice, unknown, good.
const uint8_t ORDER[4] = {3, 2, 0, 1};

namespace {
// Indexed by page number. The navigation loop in window_view offers the first six; the seventh
// serves as a panel heading without an entry in the column.
const char* const TITLES[7] = {"Overview", "Accounts", "Settings", "Health", "Log", "AI assistants",
                               "Welcome to MorvForge"};
struct colour_override {
    uint8_t slot, r, g, b, a;
};
// Applied at the start of each pass, before anything is drawn. outcome_line relies on slots 23
// (done), 24 (busy) and 25 (failed).
const colour_override COLORS[7] = {{0, 0x0C, 0x0B, 0x0A, 0xFF},  {8, 0xF0, 0xEF, 0xEC, 0xFF},
                                   {9, 0xC3, 0xC2, 0xB7, 0xFF},  {13, 0x8E, 0x8A, 0x82, 0xFF},
                                   {23, 0x4F, 0xD0, 0x4F, 0xFF}, {24, 0xFF, 0xD1, 0x00, 0xFF},
                                   {25, 0xFF, 0x7F, 0x78, 0xFF}};

// The 6 is the gap after a row, so text that wraps to 28 pixels counts as 34. Empty text counts as
// 0, because log_line takes no row for it; the anchoring goes wrong if the two disagree.
int32_t line_height(string_view text, int32_t width) {
    return text.len ? devui_face_wrapped_height(0, text, width) + 6 : 0;
}
int32_t file_row(const window_snapshot& s) { return s.log_file.len ? line_height(s.log_file, s_views.width) : 0; }

// The offset that keeps the anchored log line at the top.
int32_t anchored(const window_snapshot& s) {
    // The anchored line has dropped out of the snapshot, so the view goes to the top.
    if (s.log_start > s_views.anchor) return 0;
    int32_t top = file_row(s);
    int64_t pos = s.log_start;
    for (uint32_t i = 0; i < s.line_count && pos < s_views.anchor; ++i) {
        top += line_height(s.lines[i], s_views.width);
        // A line's position counts its bytes plus one: with log_start 100 and lines of 20 and 30
        // bytes, the second starts at 121 and the third at 152.
        pos += int64_t(s.lines[i].len) + 1;
    }
    return top + s_views.inside;
}

// The inverse of anchored: stores the position of the line at the scroll offset and the pixels
// scrolled into it. With a file row of 20 and lines of 26, scroll 50 falls in the second line (46
// to 72) and inside is 4. A scroll of 5 lies in the file row and gives the first line with inside
// -15, which anchored turns back into 5.
void set_anchor(const window_snapshot& s) {
    int32_t top = file_row(s);
    s_views.anchor = s.log_start;
    for (uint32_t i = 0; i < s.line_count; ++i) {
        int32_t bottom = top + line_height(s.lines[i], s_views.width);
        if (s_views.scroll < bottom) {
            s_views.inside = s_views.scroll - top;
            return;
        }
        s_views.anchor += int64_t(s.lines[i].len) + 1;
        top = bottom;
    }
    s_views.inside = s_views.scroll - top;
}

// The outcome line of an action: "Please wait." while busy, else its text as failed or done.
view_text outcome_line(const window_outcome* o, bool* busy) {
    // Cleared before the null test, so that the caller reads a defined value for a card without an
    // outcome.
    if (busy) *busy = false;
    if (!o) return {};
    if (o->busy) {
        if (busy) *busy = true;
        return {DEVUI_SV("Please wait."), 24, false, false};
    }
    return {o->text, uint8_t(o->failed ? 25 : 23), false, false};
}
}  // namespace

uint64_t fnv64(string_view text) {
    uint64_t h = 14695981039346656037ull;
    for (uint64_t i = 0; i < text.len; ++i) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the high bits where char
        // is signed.
        h ^= uint8_t(text.ptr[i]);
        h *= 1099511628211ull;
    }
    return h;
}

// The length test comes first, so memcmp sees neither unequal lengths nor the null pointer of an
// empty view.
bool sv_equal(string_view a, string_view b) { return a.len == b.len && (a.len == 0 || std::memcmp(a.ptr, b.ptr, a.len) == 0); }

// The measurements belong to the old page and are zeroed, so the new page's first pass counts as a
// change of size and brings another frame. The log anchor is left as it is.
void switch_page(uint8_t page, bool follow) {
    s_views.view = page;
    s_views.scroll = 0;
    s_views.content = 0;
    s_views.strip = false;
    s_views.reveal = 0;
    s_views.copied = 0;
    s_views.follow = follow;
}

void window_view_reset() {
    // Carried over the reset, so that a reopened window does not jump to the welcome page again.
    bool shown = s_views.companion_shown;
    s_views = view_state{};
    s_views.companion_shown = shown;
}

// draw_card measures these three layouts ahead of drawing. A change to a width or padding here (34
// and 14 for a well, 20 for small text) must be made there too.
void draw_text(const view_text& line) {
    uint32_t colour = devui_style_color(line.colour);
    if (line.well) {
        int32_t h = devui_face_wrapped_height(0, line.text, s_views.width - 34) + 14;
        if (!line.text.len) return;
        devui_rect row, inner;
        if (h > 0 && devui_layout_next(h, &row) && devui_well(row, &inner))
            devui_face_draw_wrapped(0, inner, line.text, devui_style_color(8));
        return;
    }
    if (line.small) {
        if (!line.text.len) return;
        int32_t h = devui_face_wrapped_height(0, line.text, s_views.width - 20);
        devui_rect row;
        if (h > 0 && devui_layout_next(h, &row)) devui_face_draw_wrapped(0, row, line.text, colour);
        return;
    }
    if (!line.text.len) return;
    // The wrapped text call takes no colour, so slot 8 is replaced for its duration.
    devui_style_push(8, colour);
    devui_text_wrapped(line.text);
    devui_style_pop(1);
}

bool button(string_view label, bool disabled) {
    devui_rect row;
    if (!devui_layout_next(26, &row)) return false;
    // The label's width plus 32, but no wider than the row: a 90 pixel label gives a 122 pixel
    // button.
    int32_t w = std::min(int32_t(devui_face_width(1, label)) + 32, row.w);
    devui_set_disabled(disabled);
    bool clicked = devui_button_at({row.x, row.y, w, 26}, label, 0, label, 0) != 0;
    // Sets enabled rather than restoring the earlier state, so a call inside a disabled stretch
    // ends that stretch.
    devui_set_disabled(0);
    return clicked;
}

void log_line(string_view text, uint8_t slot) {
    if (!text.len) return;
    int32_t h = devui_face_wrapped_height(0, text, s_views.width);
    devui_rect row;
    if (h > 0 && devui_layout_next(h, &row)) devui_face_draw_wrapped(0, row, text, devui_style_color(slot));
}

// Works in two rounds, because devui_card_begin wants the body height before the body is drawn:
// first it adds up the rows, then it draws them under the same conditions. Returns what
// devui_card_begin reported.
int32_t draw_card(const view_card& card) {
    bool busy = false;
    view_text outcome = outcome_line(card.outcome, &busy);
    int32_t body = 0;
    int32_t wide = s_views.width - 20;
    if (outcome.text.len) body += devui_face_wrapped_height(1, outcome.text, wide) + 6;
    if (card.note.len) body += devui_face_wrapped_height(1, card.note, wide) + 6;
    for (const view_text& l : card.lines) {
        if (!l.text.len) continue;
        if (l.well) body += devui_face_wrapped_height(0, l.text, s_views.width - 34) + 14 + 6;
        else if (l.small) body += devui_face_wrapped_height(0, l.text, wide) + 6;
        else body += devui_face_wrapped_height(1, l.text, wide) + 6;
    }
    if (card.toggle) body += 30;
    if (card.field) body += 30;
    // The last row needs no gap below it. A note 14 high with a toggle gives 20 + 30 - 6 = 44; a
    // card without rows would give -6 and is held at 0.
    body = std::max(body - 6, 0);

    devui_card c{};
    c.title = card.title;
    c.status = card.mark;
    c.subtitle = card.subtitle;
    c.body_height = body;
    // The first empty label ends the list, so a label after a gap is not shown.
    while (c.button_count < 3 && card.buttons[c.button_count].len) {
        c.buttons[c.button_count] = card.buttons[c.button_count];
        ++c.button_count;
    }
    c.disabled_mask = busy ? 0xFFFFFFFFu : card.disabled;
    devui_id_scope_begin(uint32_t(fnv64(card.id)) ^ uint32_t(fnv64(card.scope)));
    int32_t result = devui_card_begin(card.id, &c);
    for (const view_text& l : card.lines) draw_text(l);
    devui_set_disabled(busy);
    if (card.toggle) {
        // The toolkit's switch works on a byte, so the bool goes through a local copy.
        uint8_t v = *card.toggle;
        devui_switch(card.label, &v);
        *card.toggle = v != 0;
    }
    if (card.field) devui_field_text(card.label, card.field->text, &card.field->length, 1024, 1);
    devui_set_disabled(0);
    draw_text({card.note, 9, false, false});
    draw_text(outcome);
    devui_card_end();
    // Tells window_view to take 3 off the content height it measures.
    s_views.cards = true;
    devui_id_scope_end();
    return result;
}

void window_view(const window_snapshot* snapshot) {
    const window_snapshot& s = *snapshot;
    for (const colour_override& c : COLORS) devui_style_set(c.slot, devui_rgba(c.r, c.g, c.b, c.a));
    if (s.companion_text.len && !s_views.companion_shown) {
        // Set before the switch, so that later passes with the same text leave the user's page
        // alone.
        s_views.companion_shown = true;
        switch_page(PAGE_WELCOME, false);
        window_send(DEVUI_SV("page-shown"), {nullptr, 0});
    }
    devui_size win = devui_window_size();
    int32_t W = win.w, H = win.h;
    devui_backdrop({0, 0, W, H});
    string_view name = DEVUI_SV("MorvForge");
    devui_face_draw(2, {18 + (134 - int32_t(devui_face_width(2, name))) / 2, 13}, name, devui_style_color(8));

    devui_panel_begin({nullptr, 0}, {18, 49, 134, H - 63});
    devui_style_push(8, 0xFFFFFFFFu);
    for (int i = 0; i < 6; ++i) {
        if (devui_selectable({22, 53 + 29 * i, 126, 26}, sv(TITLES[i]), s_views.view == i))
            switch_page(uint8_t(i), i == PAGE_LOG);
    }
    devui_style_pop(1);
    devui_panel_end();

    // Read after the navigation, so a click shows its page in the same pass. The copy also lets
    // the code below notice that draw_page switched pages.
    uint8_t page = s_views.view;
    devui_panel_begin(sv(TITLES[page]), {152, 3, s_views.strip ? W - 178 : W - 160, H - 7});
    if (page == PAGE_LOG) {
        if (button(DEVUI_SV("Open log file"), s.log_outcome.busy)) window_send(DEVUI_SV("open-log"), {nullptr, 0});
        draw_text(outcome_line(&s.log_outcome, nullptr));
        devui_rect r;
        devui_layout_rest(&r);
        devui_panel_end();
        devui_panel_begin({nullptr, 0}, r);
    }
    devui_rect rest;
    devui_layout_rest(&rest);
    // Must be set before anchored and draw_page run, since both wrap text to this width.
    s_views.width = rest.w;
    devui_set_label_cells(12);
    // Following uses the height from the last pass. If the log has grown since, the size check at
    // the end asks for a frame that catches up.
    if (s_views.follow) s_views.scroll = std::max(s_views.content - rest.h, 0);
    else if (page == PAGE_LOG) s_views.scroll = anchored(s);
    devui_rect area;
    devui_scroll_begin(&area, s_views.scroll, rest.h);
    int32_t given = s_views.scroll;
    devui_scroll_wheel(rest, &s_views.scroll);
    bool wheeled = s_views.scroll != given;
    int32_t offset = s_views.scroll;

    s_views.cards = false;
    draw_page(page, s);
    int32_t content = devui_scroll_end() - (s_views.cards ? 3 : 0);
    // The page changed while it was drawn, so this height belongs to the old page. Storing it
    // would overwrite what switch_page has just reset; the panel still has to be closed.
    if (s_views.view != page) {
        devui_panel_end();
        return;
    }
    // With content 900 and a view of 400, a scroll of 600 becomes 500; content shorter than the
    // view gives 0.
    int32_t clamped = std::max(std::min(std::max(content - rest.h, 0), s_views.scroll), 0);
    if (!s_views.strip) {
        s_views.scroll = clamped;
    } else if (page == PAGE_LOG) {
        // The bar is 20 taller than the view and its content is 20 taller too, so the scroll range
        // stays the same.
        devui_scrollbar_content({rest.x, rest.y - 10, W - 18 - rest.x, rest.h + 20}, DEVUI_SV("page.scroll"),
                                content + 20, &s_views.scroll, nullptr, nullptr);
    } else {
        devui_scrollbar_content({rest.x, rest.y, W - 18 - rest.x, rest.h}, DEVUI_SV("page.scroll"), content,
                                &s_views.scroll, nullptr, nullptr);
    }
    if (page == PAGE_LOG) {
        if (wheeled || clamped != s_views.scroll) {
            // While following, the smaller height counts, so lines that arrived in this pass do
            // not look like scrolling away. With a view of 400, a scroll of 500 and content grown
            // from 900 to 960, the end is 500 and following goes on; 960 would give 560 and stop
            // it.
            int32_t end = (s_views.follow ? std::min(s_views.content, content) : content) - rest.h;
            s_views.follow = end <= s_views.scroll;
        }
        // Comes after the last change to scroll, because the next pass computes its offset from
        // this anchor.
        set_anchor(s);
    }
    bool strip = content > rest.h;
    if (content != s_views.content || strip != s_views.strip) {
        s_views.content = content;
        s_views.strip = strip;
        window_animate();
    } else {
        s_views.reveal = 0;
        if (s_views.scroll != given) window_animate();
    }
    (void)offset;
    devui_panel_end();
}
