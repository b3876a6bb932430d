// The modal dialog's placement, its Enter and Escape rules, its list keys and its refusal after
// panels; the search popup's ranking, its rows grouped under headings and its keyboard picks.
#include <gtest/gtest.h>

#include <string>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/devui.h"
#include "devui/dialog.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/popups.h"
#include "devui/widgets.h"

namespace {

string_view sv(const char* s) {
    return sv_cstr(s);
}

// The dialog is called anew in each pass with a config built by the test; it answers with the
// index of the button that ended it, or -1 while it stays open. Focus and layout live in g_devui
// between passes, so tests that click first run one pass to have the rectangles laid out.
class Dialog : public widgets::WidgetTest {
protected:
    // Zero-initialised, so there is no input field, no list and no disabled button until a test
    // fills those in. Button 0 is the default and button 1 cancels.
    devui_dialog_config two_buttons() {
        devui_dialog_config d{};
        d.title = sv("Rename");
        d.message = sv("A new name for the list.");
        d.buttons[0] = sv("OK");
        d.buttons[1] = sv("Cancel");
        d.button_count = 2;
        d.default_button = 0;
        d.cancel_button = 1;
        return d;
    }
    int32_t pass(const devui_input& in, const devui_dialog_config& d) {
        begin(in);
        const int32_t r = devui_dialog(sv("dlg"), &d);
        end();
        return r;
    }
    // Sets key_event even for k = 0, so a pass without a key differs from the others in the key
    // bits alone.
    static devui_input keys(uint32_t k) {
        devui_input in = at(5, 5);
        in.keys = k;
        in.key_event = 1;
        return in;
    }
};

// The popup keeps its query, rows and highlight in g_devui.popup.search, where the tests read
// them. A test first calls open(), then feeds one input per pass(); a pick comes back as an index
// into items_, not as a row number, and -1 means no pick.
class Search : public widgets::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        // cfg_ points into the fixture's own arrays, so a test that changes items_ changes what
        // the next call sees, without setting cfg_ again.
        cfg_.groups = groups_;
        cfg_.group_count = 2;
        cfg_.items = items_;
        cfg_.item_count = 5;
        cfg_.empty_text = sv("Nothing matches.");
    }
    int32_t pass(devui_input in) {
        begin(in);
        const int32_t r = devui_search(sv("find"), &cfg_);
        end();
        return r;
    }
    void open(const devui_input& in = at(0, 0)) {
        begin(in);
        devui_popup_open(sv("find"), devui_rect{40, 40, 0, 0});
        devui_search(sv("find"), &cfg_);  // a popup not drawn in its pass closes
        end();
    }
    // Copies the bytes without the closing zero and gives their count instead. With an empty text
    // and a key it makes a pure key press.
    static devui_input typed(const char* text, uint32_t k = 0) {
        devui_input in = at(0, 0);
        const size_t n = std::string(text).size();
        for (size_t i = 0; i < n; i++) in.text[i] = text[i];
        in.text_count = uint32_t(n);
        in.keys = k;
        in.key_event = k != 0;
        return in;
    }
    std::string query() const {
        const devui_search_state& s = g_devui.popup.search;
        // Built from the stored length, so nothing depends on a closing zero in the buffer.
        return std::string(s.query, s.query_len);
    }

    string_view groups_[2] = {sv("Tools"), sv("Colours")};
    // The number after each text is its index in groups_. With an empty query the rows are: 0
    // Tools, 1 Paint bucket, 2 Repaint, 3 Eraser, 4 Colours, 5 paint red, 6 Blue. The row numbers
    // in the tests below rest on this order.
    devui_search_item items_[5] = {
        {sv("Paint bucket"), 0}, {sv("Repaint"), 0}, {sv("Eraser"), 0}, {sv("paint red"), 1}, {sv("Blue"), 1},
    };
    devui_search_config cfg_{};
};

}  // namespace

// Runs each TEST_P of the fixture twice, with parameter 0 and 1. The returned text becomes part of
// the test's name, so the two must differ.
INSTANTIATE_TEST_SUITE_P(Skin, Dialog, ::testing::Values(0, 1), [](const auto& info) {
    return info.param ? std::string("Skinned") : std::string("Plain");
});
INSTANTIATE_TEST_SUITE_P(Skin, Search, ::testing::Values(0, 1), [](const auto& info) {
    return info.param ? std::string("Skinned") : std::string("Plain");
});

// ---------------------------------------------------------------------------------------------
// Dialog

TEST_P(Dialog, PlacementCentresTheSizesOfEachKind) {
    // The heights depend on the title font, so its cell height is asked for rather than written as
    // a number.
    const int32_t th = devui_face_query(DEVUI_FACE_TITLE).cell_h;
    // The plain look is 6 px lower than the skinned one in each of the three kinds.
    const int32_t less = skinned() ? 0 : 6;
    const devui_rect plain = devui_dialog_place(devui_size{800, 600}, 0);
    EXPECT_EQ(plain.w, 480);
    EXPECT_EQ(plain.h, th + 100 - less);
    EXPECT_EQ(plain.x, 160);
    EXPECT_EQ(plain.y, (600 - plain.h) / 2);
    // The second argument set to 1 asks for 30 px more height.
    EXPECT_EQ(devui_dialog_place(devui_size{800, 600}, 1).h, th + 130 - less);
    const devui_rect list = devui_dialog_place_list(devui_size{800, 600});
    EXPECT_EQ(list.w, 640);
    EXPECT_EQ(list.h, th + 504 - less);
    // A window smaller than the dialog gives the whole window; odd spare space rounds down.
    const devui_rect small = devui_dialog_place(devui_size{301, 40}, 1);
    EXPECT_EQ(small.x, 0);
    EXPECT_EQ(small.y, 0);
    EXPECT_EQ(small.w, 301);
    EXPECT_EQ(small.h, 40);
    // One spare pixel halves to 0 and, in the next check, three halve to 1.
    EXPECT_EQ(devui_dialog_place(devui_size{481, 600}, 0).x, 0);
    EXPECT_EQ(devui_dialog_place(devui_size{483, 600}, 0).x, 1);
}

TEST_P(Dialog, EnterGivesTheDefaultEvenWhileTheInputHasFocus) {
    devui_dialog_config d = two_buttons();
    char text[16] = "old";
    uint32_t len = 3;
    // The dialog edits the caller's buffer and length in place; both must outlive the passes.
    d.input = text;
    d.input_length = &len;
    d.input_capacity = sizeof text;
    // This pass is needed before typing, since drawing the dialog is what gives the input its
    // focus.
    EXPECT_EQ(pass(at(5, 5), d), -1);
    EXPECT_EQ(g_devui.focus.id, devui_id_from_label_part(sv("dlg"), 0));  // the input took the focus
    // A character and Enter arrive in the same pass, which shows that the text is taken in before
    // the dialog ends.
    devui_input in = keys(DEVUI_KEY_ENTER);
    in.text[0] = 'x';
    in.text_count = 1;
    EXPECT_EQ(pass(in, d), 0);
    EXPECT_EQ(std::string(text, len), "oldx");  // the input ran, but Enter was hidden from it
}

TEST_P(Dialog, EnterAndEscapeFollowTheUsableButtons) {
    struct {
        uint32_t keys;
        // Bit i disables button i: 1 stands for OK and 2 for Cancel.
        uint32_t disabled_mask;
        uint32_t default_button, cancel_button;
        int32_t expected;
        bool escape_taken;
    } cases[] = {
        {DEVUI_KEY_ENTER, 0, 0, 1, 0, false},
        {DEVUI_KEY_ESCAPE, 0, 0, 1, 1, true},
        {DEVUI_KEY_ESCAPE, 2, 0, 1, -1, true},               // the cancel button is disabled
        {DEVUI_KEY_ENTER | DEVUI_KEY_ESCAPE, 0, 0, 1, 0, true},  // Enter wins, Escape is taken
        {DEVUI_KEY_ENTER, 1, 0, 1, -1, false},               // the default button is disabled
        {DEVUI_KEY_ENTER | DEVUI_KEY_ESCAPE, 1, 0, 1, 1, true},  // then Escape cancels
        {DEVUI_KEY_ENTER, 0, 5, 1, -1, false},               // a default past the buttons
        {DEVUI_KEY_ESCAPE, 0, 0, 3, -1, true},               // a cancel past the buttons
        {0, 0, 0, 1, -1, false},
    };
    for (const auto& c : cases) {
        devui_dialog_config d = two_buttons();
        d.disabled_mask = c.disabled_mask;
        d.default_button = c.default_button;
        d.cancel_button = c.cancel_button;
        begin(keys(c.keys));
        const int32_t r = devui_dialog(sv("dlg"), &d);
        // Asked inside the pass, after the dialog has run. Escape counts as taken even when no
        // usable button answers it, so the rest of the window does not act on it.
        const bool taken = devui_escape_taken() != 0;
        end();
        EXPECT_EQ(r, c.expected) << "keys " << c.keys << " mask " << c.disabled_mask;
        EXPECT_EQ(taken, c.escape_taken) << "keys " << c.keys << " mask " << c.disabled_mask;
    }
}

TEST_P(Dialog, AClickOnAButtonEndsItAndTheRestOfTheWindowIsInert) {
    const devui_dialog_config d = two_buttons();
    // Lays the dialog out, so that the query below has button rectangles to report.
    EXPECT_EQ(pass(at(0, 0), d), -1);
    devui_query_result q{};
    devui_query(&q);
    ASSERT_EQ(q.dialog_button_count, 2);
    const devui_rect cancel = q.dialog_buttons[1];
    EXPECT_EQ(cancel.w, 96);
    // 96 px of button and a gap of 6 make 102.
    EXPECT_EQ(q.dialog_buttons[1].x - q.dialog_buttons[0].x, 102);  // right-aligned, 6 px apart
    const int32_t cx = cancel.x + 10, cy = cancel.y + 10;
    // A button of the window under the dialog never sees the press.
    begin(press(cx, cy));
    // Runs before this pass's dialog call, as a window's own widgets would. The rectangle contains
    // the press and still gets no hit, because the dialog of the previous pass blocks it.
    EXPECT_EQ(devui_hit(devui_rect{0, 0, 800, 600}), 0);
    EXPECT_EQ(devui_dialog(sv("dlg"), &d), -1);
    end();
    // The button answers at the release, not at the press, and gives its index 1.
    EXPECT_EQ(pass(release(cx, cy), d), 1);
}

TEST_P(Dialog, DrawnAfterAPanelOrTwiceItGivesMinusOne) {
    const devui_dialog_config d = two_buttons();
    // Enter is down in both passes, so a dialog that was accepted would give 0; the -1 results
    // therefore show a refusal.
    begin(keys(DEVUI_KEY_ENTER));
    devui_panel_begin(sv("Panel"), devui_rect{10, 10, 200, 200});
    devui_panel_end();
    EXPECT_EQ(devui_dialog(sv("dlg"), &d), -1);
    end();
    begin(keys(DEVUI_KEY_ENTER));
    EXPECT_EQ(devui_dialog(sv("dlg"), &d), 0);
    // One dialog per pass: the first has already been accepted, so the second is turned away.
    EXPECT_EQ(devui_dialog(sv("dlg2"), &d), -1);
    end();
}

TEST_P(Dialog, ListKeysFromNoSelection) {
    const string_view items[3] = {sv("one"), sv("two"), sv("three")};
    struct {
        uint32_t key;
        // 0xFFFFFFFF means no selection. Down from it goes to the first row and Up to the last,
        // while the ends do not wrap. An index past the three items, such as 7 or 9, is first
        // turned into no selection.
        uint32_t from, to;
    } cases[] = {
        {DEVUI_KEY_DOWN, 0xFFFFFFFFu, 0}, {DEVUI_KEY_UP, 0xFFFFFFFFu, 2}, {DEVUI_KEY_DOWN, 2, 2},
        {DEVUI_KEY_UP, 0, 0},             {DEVUI_KEY_DOWN, 1, 2},         {DEVUI_KEY_DOWN, 7, 0},  // stale: none first
        {0, 9, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        devui_dialog_config d = two_buttons();
        uint32_t selected = c.from;
        int32_t scroll = 0;
        // Starts at a value the dialog does not give, so the 0 checked below must have been
        // written by it.
        uint8_t activated = 9;
        d.items = items;
        d.item_count = 3;
        d.selected = &selected;
        d.scroll = &scroll;
        d.activated = &activated;
        EXPECT_EQ(pass(keys(c.key), d), -1);
        EXPECT_EQ(selected, c.to) << "key " << c.key << " from " << c.from;
        EXPECT_EQ(activated, 0);
    }
}

TEST_P(Dialog, ADoublePressOnARowActivatesIt) {
    const string_view items[3] = {sv("one"), sv("two"), sv("three")};
    devui_dialog_config d = two_buttons();
    uint32_t selected = 0xFFFFFFFFu;
    int32_t scroll = 0;
    uint8_t activated = 0;
    d.items = items;
    d.item_count = 3;
    d.selected = &selected;
    d.scroll = &scroll;
    d.activated = &activated;
    // The list's rectangle can be queried only once the dialog has been drawn.
    pass(at(0, 0), d);
    devui_query_result q{};
    devui_query(&q);
    const devui_rect content = q.dialog_rects[2];
    // Row 1 must fit in the list, or the press below would miss it.
    ASSERT_GT(content.h, 60);
    // Rows are 30 px high, so this point is 10 px into the second one.
    const int32_t x = content.x + 20, y = content.y + 30 + 10;  // row 1
    pass(press(x, y), d);
    EXPECT_EQ(selected, 1u);  // selected at the press
    EXPECT_EQ(activated, 0);
    pass(release(x, y), d);
    // Follows the first press and release without a pause, so it counts as a double press.
    pass(press(x, y), d);
    EXPECT_EQ(selected, 1u);
    EXPECT_EQ(activated, 1);
}

TEST_P(Dialog, SetTextCutsAtACharacterBoundaryAndFocusesTheInput) {
    devui_dialog_config d = two_buttons();
    char text[5] = {};
    uint32_t len = 0;
    d.input = text;
    d.input_length = &len;
    d.input_capacity = 5;
    begin_at(0, 0);
    // Six bytes for a capacity of five: abc and the two bytes of the accented letter fill it and z
    // is dropped. The length can equal the capacity, so the text need not end in a zero. The hex
    // escape stops before z because z is no hex digit; a letter from a to f there would be read as
    // part of it.
    devui_dialog_set_text(sv("dlg"), &d, sv("abc\xc3\xa9z"));  // "é" would end at byte 5
    EXPECT_EQ(len, 5u);
    // Here the accented letter would need bytes 5 and 6, so all of it is left out and four bytes
    // remain.
    devui_dialog_set_text(sv("dlg"), &d, sv("abcd\xc3\xa9"));
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(g_devui.focus.id, devui_id_from_label_part(sv("dlg"), 0));
    EXPECT_EQ(g_devui.edit.caret, 4);
    end();
}

// ---------------------------------------------------------------------------------------------
// Search

TEST(SearchRank, WordsMatchTextOrGroupWithoutCase) {
    struct {
        const char* query;
        const char* text;
        const char* group;
        // 0 is no match, 1 a match, and 2 a match whose first word begins the item's text.
        uint8_t rank;
    } cases[] = {
        {"", "Paint", "Tools", 1},
        {"   ", "Paint", "Tools", 1},      // blanks only match everything
        {"paint", "Paint bucket", "Tools", 2},  // begins the text, in any letter case
        {"PAINT", "Repaint", "Tools", 1},       // inside the text
        {"tools", "Eraser", "Tools", 1},        // in the group name
        {"tools era", "Eraser", "Tools", 1},    // the first word is not the text's start
        {"era tools", "Eraser", "Tools", 2},
        {"paint zz", "Paint bucket", "Tools", 0},  // every word must occur
        {"zz", "Paint", "Tools", 0},
        {"  bucket  ", "Paint bucket", "", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(devui_search_rank(sv(c.query), sv(c.text), sv(c.group)), c.rank)
            << "'" << c.query << "' in '" << c.text << "'";
}

TEST_P(Search, RowsListPrefixMatchesFirstUnderEachHeading) {
    // The caller provides the space: 2 groups and 5 items need at most 7 rows, which is what
    // devui_search_room gives.
    devui_search_row rows[8];
    uint32_t matches = 0;
    ASSERT_EQ(devui_search_room(&cfg_), 7u);
    const uint32_t n = devui_search_rows(&cfg_, sv("PAINT"), rows, &matches);
    ASSERT_EQ(n, 5u);
    // Counts items alone; the other two of the five rows are headings.
    EXPECT_EQ(matches, 3u);
    // Pairs of header flag and index. For a heading the index is that of the group, otherwise that
    // of the item, so {0, 3} is "paint red".
    const uint32_t want[5][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}, {0, 3}};
    for (uint32_t i = 0; i < n; i++) {
        EXPECT_EQ(rows[i].header, want[i][0]) << "row " << i;
        EXPECT_EQ(rows[i].index, want[i][1]) << "row " << i;
    }
    // A rank-1 item listed before a rank-2 one in item order still follows it.
    EXPECT_EQ(devui_search_rows(&cfg_, sv("rep"), rows, &matches), 2u);
    items_[4] = devui_search_item{sv("Blue"), 40};  // a group past the configured ones is ignored
    // Two headings and the four items that still have a valid group.
    EXPECT_EQ(devui_search_rows(&cfg_, sv(""), rows, &matches), 6u);
    EXPECT_EQ(matches, 4u);
    devui_search_config none{};
    // The room is at least 1 even for an empty config, which then lists no rows.
    EXPECT_EQ(devui_search_room(&none), 1u);
    EXPECT_EQ(devui_search_rows(&none, sv("x"), rows, &matches), 0u);
}

TEST_P(Search, TypingHighlightsThePrefixMatchAndEnterPicksIt) {
    // The pass that opens it does not insert what was typed in it.
    open(typed("q"));
    EXPECT_EQ(query(), "");
    EXPECT_EQ(g_devui.popup.search.rows, 7u);
    EXPECT_EQ(pass(typed("rep")), -1);
    EXPECT_EQ(query(), "rep");
    EXPECT_EQ(g_devui.popup.search.highlighted_item, 1);
    // The 1 is Repaint's index in items_. It also happens to be its row here, below the one
    // heading.
    EXPECT_EQ(pass(typed("", DEVUI_KEY_ENTER)), 1);
    EXPECT_EQ(g_devui.popup.id, 0u);  // a pick closes the popup
    EXPECT_EQ(g_devui.focus.id, 0u);
}

TEST_P(Search, ArrowsSkipHeadingsAndPagesLandOnItems) {
    open();
    pass(at(0, 0));
    EXPECT_EQ(g_devui.popup.search.highlighted_row, 1);  // the first item row, under its heading
    // Three presses of Down go from row 1 to 2, 3 and then 5.
    pass(typed("", DEVUI_KEY_DOWN));
    pass(typed("", DEVUI_KEY_DOWN));
    pass(typed("", DEVUI_KEY_DOWN));
    EXPECT_EQ(g_devui.popup.search.highlighted_row, 5);  // the heading at row 4 is skipped
    EXPECT_EQ(g_devui.popup.search.highlighted_item, 3);
    pass(typed("", DEVUI_KEY_UP));
    EXPECT_EQ(g_devui.popup.search.highlighted_row, 3);
    pass(typed("", DEVUI_KEY_PAGE_DOWN));
    EXPECT_EQ(g_devui.popup.search.highlighted_row, 6);  // the last row at the end
    pass(typed("", DEVUI_KEY_PAGE_UP));
    EXPECT_EQ(g_devui.popup.search.highlighted_row, 1);  // the heading at row 0 gives its item
}

TEST_P(Search, NoMatchShowsTheEmptyTextAndEnterPicksNothing) {
    open();
    pass(at(0, 0));
    EXPECT_EQ(pass(typed("zzz")), -1);
    EXPECT_EQ(g_devui.popup.search.rows, 0u);
    pass(at(0, 0));  // the popup takes the size of an empty list
    EXPECT_EQ(g_devui.popup.search.highlighted_item, -1);
    const devui_rect list = g_devui.popup.search.list_rect;
    // Has to be set before the pass that draws the text, because that pass is the one that records
    // it.
    devui_set_probe(devui_point{list.x + 12, list.y + 12});
    EXPECT_EQ(pass(typed("", DEVUI_KEY_ENTER)), -1);
    // The word struct is required: a function of the same name hides the type.
    struct devui_draw_query q{};
    devui_draw_query(&q);
    EXPECT_EQ(std::string(q.probe.text, size_t(q.probe.copied_len)), "Nothing matches.");
    // Enter without a match leaves the popup open, unlike a pick.
    EXPECT_NE(g_devui.popup.id, 0u);
}

TEST_P(Search, AClickOnAnItemPicksIt) {
    open();
    pass(at(0, 0));
    const devui_search_state& s = g_devui.popup.search;
    // Rows are 24 px high with headings included, so 24 * 2 + 10 is 10 px into row 2.
    const int32_t x = s.list_rect.x + 30, y = s.list_rect.y + 24 * 2 + 10;  // row 2: "Repaint"
    // The press just moves the highlight; the item is returned at the release.
    pass(press(x, y));
    EXPECT_EQ(g_devui.popup.search.highlighted_item, 1);
    EXPECT_EQ(pass(release(x, y)), 1);
}

TEST_P(Search, SizeFollowsTheListedRows) {
    begin_at(0, 0);
    const devui_size s = devui_search_size(&cfg_);
    // Headings take a full row too: 7 rows of 24 px are 168, and 44 more make 212.
    EXPECT_EQ(s.h, 7 * 24 + 44);
    EXPECT_EQ(s.w, 192 + 30);
    end();
}
