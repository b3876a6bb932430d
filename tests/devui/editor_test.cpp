// The text editor under presses, drags, keys, typing and the wheel: caret movement and
// selection, automatic indentation, the capacity, control characters, the gutter, scrolling
// and the content scroll bars, and the caret export of the query.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/editor.h"
#include "devui/style.h"
#include "devui/widgets.h"

namespace {

string_view sv(const char* s) {
    return sv_cstr(s);
}

// The widget's rect: inner rectangle (107, 107, 386, 186); with a 3-digit gutter the text area
// starts at x 147 and shows 10 rows.
const devui_rect RECT{100, 100, 400, 200};
constexpr int32_t TEXT_X = 147, TEXT_Y = 107;

class Editor : public widgets::WidgetTest {
protected:
    void load(const std::string& text, uint32_t capacity = 256) {
        buf_.assign(capacity > text.size() ? capacity : text.size(), '\0');
        std::memcpy(buf_.data(), text.data(), text.size());
        len_ = uint32_t(text.size());
        cap_ = capacity;
    }
    std::string text() const { return std::string(buf_.data(), len_); }

    uint64_t pass(const devui_input& in) {
        begin(in);
        const uint64_t r = devui_editor(RECT, sv("ed"), markers_, marker_count_, &state_, buf_.data(), &len_, cap_);
        end();
        return r;
    }
    // Takes the focus with a click on the first row's start.
    void focus() {
        pass(press(TEXT_X, TEXT_Y + 2));
        pass(release(TEXT_X, TEXT_Y + 2));
    }
    static devui_input keys(uint32_t k, const char* typed = "") {
        devui_input in = at(0, 0);
        in.keys = k;
        in.key_event = k != 0;
        in.text_count = uint32_t(std::strlen(typed));
        std::memcpy(in.text, typed, in.text_count);
        return in;
    }
    // Caret and anchor placed by the caller, then one pass with the keys.
    uint64_t at_keys(uint32_t caret, uint32_t anchor, uint32_t k, const char* typed = "") {
        state_.caret = caret;
        state_.anchor = anchor;
        return pass(keys(k, typed));
    }
    devui_query_result query() {
        devui_query_result q{};
        devui_query(&q);
        return q;
    }

    std::vector<char> buf_;
    uint32_t len_ = 0, cap_ = 0;
    devui_editor_state state_{};
    const devui_editor_marker* markers_ = nullptr;
    uint32_t marker_count_ = 0;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Skin, Editor, ::testing::Values(0, 1), [](const auto& info) {
    return info.param ? std::string("Skinned") : std::string("Plain");
});

// ---------------------------------------------------------------------------------------------
// Keys

TEST_P(Editor, KeysMoveTheCaretAndEditTheText) {
    const uint32_t S = DEVUI_KEY_SHIFT, C = DEVUI_KEY_CTRL;
    struct {
        const char* what;
        const char* text;
        uint32_t caret, anchor, preferred;
        uint32_t keys;
        const char* typed;
        const char* want;
        uint32_t want_caret, want_anchor;
    } cases[] = {
        {"Up on the first line goes to 0", "abc\ndef", 2, 2, 2, DEVUI_KEY_UP, "", "abc\ndef", 0, 0},
        {"Down on the last line goes to the end", "abc\ndef", 5, 5, 1, DEVUI_KEY_DOWN, "", "abc\ndef", 7, 7},
        {"Up keeps the preferred column", "abcdef\nab\nabcdef", 15, 15, 5, DEVUI_KEY_UP, "", "abcdef\nab\nabcdef", 9, 9},
        {"Down to a short line stops at its end", "abcdef\nab\nabcdef", 5, 5, 5, DEVUI_KEY_DOWN, "",
         "abcdef\nab\nabcdef", 9, 9},
        {"Shift+Up selects", "abc\ndef", 6, 6, 2, DEVUI_KEY_UP | S, "", "abc\ndef", 2, 6},
        {"Left collapses a selection to its start", "abcdef", 4, 1, 0, DEVUI_KEY_LEFT, "", "abcdef", 1, 1},
        {"Right collapses a selection to its end", "abcdef", 4, 1, 0, DEVUI_KEY_RIGHT, "", "abcdef", 4, 4},
        {"Shift+Left extends", "abcdef", 4, 1, 0, DEVUI_KEY_LEFT | S, "", "abcdef", 3, 1},
        {"Left steps over a whole character", "a\xc3\xa9z", 3, 3, 0, DEVUI_KEY_LEFT, "", "a\xc3\xa9z", 1, 1},
        {"Right steps over a whole character", "a\xe2\x82\xacz", 1, 1, 0, DEVUI_KEY_RIGHT, "", "a\xe2\x82\xacz", 4, 4},
        {"Home goes to the line start", "ab\ncdef", 5, 5, 0, DEVUI_KEY_HOME, "", "ab\ncdef", 3, 3},
        {"End stops before the line feed", "ab\ncd\nef", 3, 3, 0, DEVUI_KEY_END, "", "ab\ncd\nef", 5, 5},
        {"Ctrl+Home goes to the start", "ab\ncdef", 5, 5, 0, DEVUI_KEY_HOME | C, "", "ab\ncdef", 0, 0},
        {"Ctrl+Shift+End selects to the end", "ab\ncdef", 1, 1, 0, DEVUI_KEY_END | C | S, "", "ab\ncdef", 7, 1},
        {"Backspace deletes a whole character", "a\xc3\xa9z", 3, 3, 0, DEVUI_KEY_BACKSPACE, "", "az", 1, 1},
        {"Backspace deletes the selection", "abcdef", 1, 4, 0, DEVUI_KEY_BACKSPACE, "", "aef", 1, 1},
        {"Backspace at 0 does nothing", "ab", 0, 0, 0, DEVUI_KEY_BACKSPACE, "", "ab", 0, 0},
        {"Delete joins lines", "ab\ncd", 2, 2, 0, DEVUI_KEY_DELETE, "", "abcd", 2, 2},
        {"Delete at the end does nothing", "ab", 2, 2, 0, DEVUI_KEY_DELETE, "", "ab", 2, 2},
        {"typing replaces the selection", "abcdef", 4, 1, 0, 0, "XY", "aXYef", 3, 3},
        {"control characters are skipped", "ab", 1, 1, 0, 0, "\t-\x7f+", "a-+b", 3, 3},
        {"Enter with a selection", "abcdef", 2, 4, 0, DEVUI_KEY_ENTER, "", "ab\nef", 3, 3},
        {"a caret inside a character is floored", "\xc3\xa9z", 1, 1, 0, DEVUI_KEY_RIGHT, "", "\xc3\xa9z", 2, 2},
    };
    for (const auto& c : cases) {
        load(c.text);
        state_ = devui_editor_state{};
        focus();
        state_.preferred_column = c.preferred;
        at_keys(c.caret, c.anchor, c.keys, c.typed);
        EXPECT_EQ(text(), c.want) << c.what;
        EXPECT_EQ(state_.caret, c.want_caret) << c.what;
        EXPECT_EQ(state_.anchor, c.want_anchor) << c.what;
    }
}

TEST_P(Editor, EnterIndentsLikeTheLineUpToTheCaret) {
    struct {
        const char* text;
        uint32_t caret;
        const char* want;
        uint32_t want_caret;
    } cases[] = {
        {"    a", 5, "    a\n    ", 10},
        {"    a", 2, "  \n    a", 5},
        {"x\n  b c", 7, "x\n  b c\n  ", 10},
        {"\t b", 3, "\t b\n", 4},  // only spaces count
        {"ab", 1, "a\nb", 2},
    };
    for (const auto& c : cases) {
        load(c.text);
        state_ = devui_editor_state{};
        focus();
        const uint64_t r = at_keys(c.caret, c.caret, DEVUI_KEY_ENTER);
        EXPECT_EQ(r & 0xff, 1u) << c.text;
        EXPECT_EQ(text(), c.want) << c.text;
        EXPECT_EQ(state_.caret, c.want_caret) << c.text;
    }
}

TEST_P(Editor, TheCapacityRefusesWholeCharacters) {
    struct {
        const char* what;
        const char* text;
        uint32_t capacity, caret, anchor;
        uint32_t keys;
        const char* typed;
        const char* want;
        uint8_t refused;
    } cases[] = {
        {"a full buffer with a one-byte selection takes the first character", "abcd", 4, 1, 2, 0, "ab", "aacd", 1},
        {"one byte free takes both", "abcd", 5, 1, 2, 0, "ab", "aabcd", 0},
        {"a two-byte character does not fit one byte", "abc", 4, 3, 3, 0, "\xc3\xa9", "abc", 1},
        {"Enter needs room for the line feed", "  ab", 4, 4, 4, DEVUI_KEY_ENTER, "", "  ab", 1},
        {"the indentation is refused as a whole", "  ab", 6, 4, 4, DEVUI_KEY_ENTER, "", "  ab\n", 1},
        {"Enter over a selection frees its room", "  ab", 4, 2, 4, DEVUI_KEY_ENTER, "", "  \n", 1},
    };
    for (const auto& c : cases) {
        load(c.text, c.capacity);
        state_ = devui_editor_state{};
        focus();
        at_keys(c.caret, c.anchor, c.keys, c.typed);
        EXPECT_EQ(text(), c.want) << c.what;
        EXPECT_EQ(state_.refused, c.refused) << c.what;
        EXPECT_LE(len_, cap_) << c.what;
    }
    // The refusal stays until an edit succeeds; a move does not clear it.
    load("abcd", 4);
    state_ = devui_editor_state{};
    focus();
    at_keys(4, 4, 0, "x");
    EXPECT_EQ(state_.refused, 1);
    at_keys(4, 4, DEVUI_KEY_LEFT);
    EXPECT_EQ(state_.refused, 1);
    at_keys(4, 4, DEVUI_KEY_BACKSPACE);
    EXPECT_EQ(state_.refused, 0);
    EXPECT_EQ(text(), "abc");
}

// A length passed in above the capacity is taken as the capacity: nothing past the capacity is
// read or written.
TEST_P(Editor, ALengthAboveTheCapacityCannotOverrunTheBuffer) {
    // The caller's 8 bytes, followed by bytes that are not the editor's.
    std::vector<char> block(64, '#');
    std::memcpy(block.data(), "abcdefgh", 8);
    uint32_t length = 12;
    devui_editor_state st{};
    auto run = [&](const devui_input& in) {
        begin(in);
        const uint64_t r = devui_editor(RECT, sv("ed"), nullptr, 0, &st, block.data(), &length, 8);
        end();
        return r;
    };
    run(press(TEXT_X, TEXT_Y + 2));
    run(release(TEXT_X, TEXT_Y + 2));
    EXPECT_EQ(length, 8u);
    st.caret = st.anchor = 0;
    run(keys(0, "x"));
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(st.refused, 1);
    st.caret = st.anchor = 11;
    run(keys(DEVUI_KEY_ENTER));
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(st.caret, 8u);
    EXPECT_EQ(std::string(block.data(), 8), "abcdefgh");
    for (size_t i = 8; i < block.size(); i++) ASSERT_EQ(block[i], '#') << "byte " << i << " was written";
}

// ---------------------------------------------------------------------------------------------
// Pointer

TEST_P(Editor, PressesAndDragsPlaceTheCaretAndSelect) {
    load("hello world\nsecond line\nthird");
    focus();
    EXPECT_EQ(query().editor_id, devui_id_from_label(sv("ed")));
    // Nearest cell boundary: 3 px into the third cell is column 2, 4 px in is column 3.
    pass(press(TEXT_X + 19, TEXT_Y + 20));
    EXPECT_EQ(state_.caret, 12u + 2);
    pass(release(TEXT_X + 19, TEXT_Y + 20));
    pass(press(TEXT_X + 20, TEXT_Y + 20));
    EXPECT_EQ(state_.caret, 12u + 3);
    // Dragging keeps the anchor; past the line's end the caret stops there.
    pass(hold(TEXT_X + 300, TEXT_Y + 40));
    EXPECT_EQ(state_.anchor, 15u);
    EXPECT_EQ(state_.caret, 29u);
    // Left of the text area (the gutter) is the line start; above the text the first line.
    pass(hold(TEXT_X - 20, TEXT_Y + 2));
    EXPECT_EQ(state_.caret, 0u);
    pass(hold(TEXT_X + 30, TEXT_Y - 30));
    EXPECT_EQ(state_.caret, 4u);
    pass(release(TEXT_X + 30, TEXT_Y - 30));
    // Shift+press extends from the anchor.
    devui_input in = press(TEXT_X + 8, TEXT_Y + 2);
    in.keys = DEVUI_KEY_SHIFT;
    pass(in);
    EXPECT_EQ(state_.anchor, 15u);
    EXPECT_EQ(state_.caret, 1u);
    pass(release(TEXT_X + 8, TEXT_Y + 2));
    const devui_query_result q = query();
    EXPECT_EQ(q.editor_caret_line, 1u);
    EXPECT_EQ(q.editor_caret_column, 2u);
    EXPECT_EQ(q.editor_anchor_line, 2u);
    EXPECT_EQ(q.editor_anchor_column, 4u);
    EXPECT_EQ(q.editor_selection_length, 14u);
    EXPECT_EQ(q.editor_line_count, 3u);
    EXPECT_EQ(q.editor_text_length, 29u);
    EXPECT_EQ(std::string(q.editor_line_text, q.editor_line_len), "hello world");

    // Escape drops the focus; a press elsewhere would too.
    EXPECT_EQ(pass(keys(DEVUI_KEY_ESCAPE)) & DEVUI_EDITOR_FOCUSED, 0u);
    EXPECT_EQ(devui_escape_taken(), 1);
    EXPECT_EQ(query().editor_id, 0u);
    focus();
    EXPECT_NE(pass(at(0, 0)) & DEVUI_EDITOR_FOCUSED, 0u);
    pass(press(10, 10));
    EXPECT_EQ(pass(at(0, 0)) & DEVUI_EDITOR_FOCUSED, 0u);
}

// ---------------------------------------------------------------------------------------------
// Drawing: control characters and the gutter

TEST_P(Editor, ATabTakesOneCellAndShowsAsAQuestionMarkToTheProbe) {
    load("a\tb  c\x01");
    focus();
    devui_set_probe(devui_point{TEXT_X + 2, TEXT_Y + 5});
    pass(keys(DEVUI_KEY_END));
    struct devui_draw_query d{};
    devui_draw_query(&d);
    EXPECT_EQ(d.probe.kind, DEVUI_PROBE_EDITOR_KIND);
    EXPECT_EQ(std::string(d.probe.text, size_t(d.probe.copied_len)), "a?b  c?");
    EXPECT_EQ(query().editor_caret_column, 8u);
    // The tab is drawn as one glyph cell in the dim colour.
    begin(at(0, 0));
    uint32_t before = 0;
    devui_draw_vertices(&before);
    devui_editor(RECT, sv("ed"), nullptr, 0, &state_, buf_.data(), &len_, cap_);
    uint32_t after = 0;
    const devui_vertex* v = devui_draw_vertices(&after);
    bool dim_at_tab = false;
    for (uint32_t i = before; i < after; i += 6) {
        if (v[i].kind == DEVUI_KIND_QUAD && v[i].texture == DEVUI_TEX_FONT && v[i].x >= TEXT_X + 8 &&
            v[i].x < TEXT_X + 16 && v[i].colour == devui_style_color(9)) {
            dim_at_tab = true;
        }
    }
    end();
    EXPECT_TRUE(dim_at_tab);
}

TEST_P(Editor, TheGutterWidensWithTheLineCount) {
    struct {
        uint32_t lines;
        int32_t gutter;
    } cases[] = {{1, 40}, {9, 40}, {10, 40}, {999, 40}, {1000, 48}, {100000, 64}};
    for (const auto& c : cases) {
        std::string t;
        for (uint32_t i = 0; i < c.lines; i++) t += i ? "\nab" : "ab";
        load(t, uint32_t(t.size()));
        state_ = devui_editor_state{};
        // The text area starts exactly at the gutter's right: 3 px in is column 0, 4 px in column 1.
        const int32_t x = 107 + c.gutter;
        pass(press(x + 3, TEXT_Y + 2));
        EXPECT_EQ(state_.caret, 0u) << c.lines;
        pass(release(x + 3, TEXT_Y + 2));
        pass(press(x + 4, TEXT_Y + 2));
        EXPECT_EQ(state_.caret, 1u) << c.lines;
        pass(release(x + 4, TEXT_Y + 2));
    }
}

TEST_P(Editor, AMarkerShowsItsTooltipOverItsLine) {
    load("one\ntwo\nthree");
    const devui_editor_marker m[2] = {{2, DEVUI_SV("unused variable")}, {2, DEVUI_SV("second")}};
    markers_ = m;
    marker_count_ = 2;
    for (int i = 0; i < 40; i++) pass(at(110, TEXT_Y + 18 + 5));
    const devui_query_result q = query();
    EXPECT_EQ(q.tip_owner, devui_id_from_label_part(sv("ed"), 1 + 3));
    EXPECT_EQ(q.tip_shown, 1);
    EXPECT_EQ(std::string(q.tip_text, q.tip_len), "unused variable");
}

// ---------------------------------------------------------------------------------------------
// Scrolling

TEST_P(Editor, WheelScrollsFourLinesOrEightColumnsPerNotch) {
    std::string t;
    for (int i = 0; i < 40; i++) t += std::string(100, char('a' + i % 26)) + "\n";
    load(t, uint32_t(t.size()));
    struct {
        uint32_t keys;
        float notches;
        uint32_t line, column;
    } cases[] = {
        {0, 1, 6, 20},  {0, -1, 14, 20}, {0, -1.4f, 14, 20}, {0, -1.5f, 18, 20}, {0, 3, 0, 20},
        {DEVUI_KEY_SHIFT, 1, 10, 12}, {DEVUI_KEY_SHIFT, -2, 10, 36}, {DEVUI_KEY_SHIFT, 5, 10, 0},
    };
    for (const auto& c : cases) {
        state_.scroll_line = 10;
        state_.scroll_column = 20;
        devui_input in = at(300, 200);
        in.wheel = c.notches;
        in.keys = c.keys;
        pass(in);
        EXPECT_EQ(state_.scroll_line, c.line) << c.keys << " " << c.notches;
        EXPECT_EQ(state_.scroll_column, c.column) << c.keys << " " << c.notches;
    }
    // Limited to the last line that fills the view: 41 lines, 9 rows above the horizontal bar.
    devui_input in = at(300, 200);
    in.wheel = -20;
    pass(in);
    EXPECT_EQ(state_.scroll_line, 41u - 9u);
}

TEST_P(Editor, PageKeysStepAPageAndClampTheScroll) {
    struct {
        uint32_t lines;
        uint32_t keys;
        uint32_t start_line, start_scroll;
        uint32_t want_line, want_scroll;
    } cases[] = {
        // Ten rows: a page is nine lines.
        {30, DEVUI_KEY_PAGE_DOWN, 0, 0, 9, 9},
        {30, DEVUI_KEY_PAGE_DOWN, 9, 9, 18, 18},
        {30, DEVUI_KEY_PAGE_DOWN, 18, 18, 27, 20},
        {30, DEVUI_KEY_PAGE_DOWN, 27, 20, 29, 20},
        {30, DEVUI_KEY_PAGE_UP, 27, 20, 18, 11},
        {30, DEVUI_KEY_PAGE_UP, 5, 3, 0, 0},
        // Fewer lines than rows: nothing to scroll.
        {3, DEVUI_KEY_PAGE_DOWN, 0, 0, 2, 0},
        {3, DEVUI_KEY_PAGE_UP, 2, 0, 0, 0},
        {10, DEVUI_KEY_PAGE_DOWN, 1, 0, 9, 0},
    };
    for (const auto& c : cases) {
        std::string t;
        for (uint32_t i = 0; i < c.lines; i++) t += i ? "\nline" : "line";
        load(t, uint32_t(t.size()));
        state_ = devui_editor_state{};
        focus();
        state_.preferred_column = 2;
        state_.scroll_line = c.start_scroll;
        const uint32_t caret = c.start_line * 5 + 2;
        at_keys(caret, caret, c.keys);
        EXPECT_EQ(state_.caret, c.want_line * 5 + 2) << c.lines << " lines from " << c.start_line;
        EXPECT_EQ(state_.scroll_line, c.want_scroll) << c.lines << " lines from " << c.start_line;
        EXPECT_EQ(query().editor_scroll_line, c.want_scroll + 1) << c.lines << " lines from " << c.start_line;
    }
}

TEST_P(Editor, TheCaretIsRevealedAfterMovesAndOnRequest) {
    std::string t;
    for (int i = 0; i < 30; i++) t += std::string(60, 'x') + "\n";
    load(t, uint32_t(t.size()) + 16);
    focus();
    // Ctrl+End goes to the last (empty) line 30; with a horizontal bar 9 rows show.
    pass(keys(DEVUI_KEY_END | DEVUI_KEY_CTRL));
    EXPECT_EQ(state_.scroll_line, 30u - 9u + 1u);
    // The end of a 60-character line: the text area less the vertical bar shows 41 columns.
    state_.caret = state_.anchor = 60;
    state_.reveal = 1;
    pass(at(0, 0));
    EXPECT_EQ(state_.reveal, 0);
    EXPECT_EQ(state_.scroll_line, 0u);
    EXPECT_GT(state_.scroll_column, 0u);
    const uint32_t cols = 60 - state_.scroll_column + 1;
    EXPECT_EQ(cols, uint32_t((386 - 40 - 12) / 8));
}

TEST_P(Editor, ScrollBarsDragToTheNearestLine) {
    std::string t;
    for (int i = 0; i < 100; i++) t += "line\n";
    load(t, uint32_t(t.size()));
    // No horizontal bar: the vertical bar is at x 485..493 over 186 px, for 101 - 10 = 91 lines.
    pass(at(0, 0));
    ASSERT_EQ(state_.scroll_line, 0u);
    const int32_t bar_x = 489;
    // Pressing the track centres the thumb (186 x 186 / total px long) on the pointer.
    pass(press(bar_x, 107 + 100));
    const int32_t total = 186 + 91 * 18, thumb = 186 * 186 / total, room = 186 - thumb;
    ASSERT_EQ(thumb, 18);
    const int32_t scrolled = int32_t((int64_t(total - 186) * (100 - thumb / 2) + room / 2) / room);
    EXPECT_EQ(state_.scroll_line, uint32_t((scrolled + 9) / 18));
    pass(hold(bar_x, 107 + 400));
    EXPECT_EQ(state_.scroll_line, 91u);
    pass(hold(bar_x, 0));
    EXPECT_EQ(state_.scroll_line, 0u);
    pass(release(bar_x, 0));
    // The horizontal bar: 101 columns, of which 41 show (386 px less the vertical bar's 12 and the
    // gutter's 40), dragged to its end and back past its start.
    load(std::string(100, 'w') + "\n" + t, uint32_t(t.size()) + 101);
    state_ = devui_editor_state{};
    pass(at(0, 0));
    const int32_t hbar_y = 107 + 174 + 4 + 4;
    pass(press(TEXT_X + 4, hbar_y));
    pass(hold(TEXT_X + 600, hbar_y));
    EXPECT_EQ(state_.scroll_column, 101u - uint32_t((386 - 12 - 40) / 8));
    pass(hold(TEXT_X - 200, hbar_y));
    EXPECT_EQ(state_.scroll_column, 0u);
    pass(release(TEXT_X - 200, hbar_y));

    // A bar over content that fits does nothing.
    int32_t p = 5;
    begin(press(10, 10));
    EXPECT_EQ(devui_bar_drag(devui_rect{0, 0, 8, 100}, 0, 77, 100, 0, &p), 0);
    end();
    EXPECT_EQ(p, 5);
}

TEST_P(Editor, DisablingDropsTheFocusAndIgnoresInput) {
    load("abc");
    focus();
    begin(keys(0, "x"));
    devui_set_disabled(1);
    const uint64_t r = devui_editor(RECT, sv("ed"), nullptr, 0, &state_, buf_.data(), &len_, cap_);
    devui_set_disabled(0);
    end();
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(text(), "abc");
    EXPECT_EQ(query().focus, 0u);
    // Too small for the well: nothing but the limits.
    state_.scroll_line = 7;
    begin(at(0, 0));
    EXPECT_EQ(devui_editor(devui_rect{0, 0, 14, 14}, sv("ed"), nullptr, 0, &state_, buf_.data(), &len_, cap_), 0u);
    end();
    EXPECT_EQ(state_.scroll_line, 1u);
}
