// What the page frame and the pages share: the view state, the card drawer and its small helpers.
// Window thread only.
#pragma once

#include <cstdint>

#include "devui/devui.h"
#include "window/handover.h"

struct text_slot {
    uint64_t key;  // FNV-1a-64 of the service name the slot belongs to
    char text[1024];
    uint32_t length;
};

struct view_text {
    string_view text;
    uint8_t colour;  // style slot
    bool well;
    bool small;
};

struct view_card {
    string_view id, scope, title, subtitle;
    uint8_t mark;
    view_text lines[4];
    const window_outcome* outcome;
    string_view label;
    bool* toggle;
    text_slot* field;
    string_view note;
    string_view buttons[3];
    uint32_t disabled;
};

enum : uint8_t { PAGE_OVERVIEW, PAGE_ACCOUNTS, PAGE_SETTINGS, PAGE_HEALTH, PAGE_LOG, PAGE_AI, PAGE_WELCOME };

struct view_state {
    uint8_t view;
    int32_t scroll, content;
    bool strip;
    int32_t width;
    bool follow;
    int64_t anchor;
    int32_t inside;
    uint64_t reveal, copied;
    bool cards;
    bool companion_shown;
    text_slot codes[4];
    text_slot folder;
};
extern view_state s_views;

extern const uint8_t MARKS[4];
extern const char* const STATES[4];
extern const uint8_t ORDER[4];

uint64_t fnv64(string_view text);
inline bool sv_empty(string_view s) { return s.len == 0; }
bool sv_equal(string_view a, string_view b);
inline string_view sv(const char* s) { return {s, __builtin_strlen(s)}; }

void switch_page(uint8_t page, bool follow);
int32_t draw_card(const view_card& card);
void draw_text(const view_text& line);
bool button(string_view label, bool disabled);
void log_line(string_view text, uint8_t slot);

// One page into the scroll region (pages.cpp).
void draw_page(uint8_t page, const window_snapshot& s);
// The code slot of a service on the Accounts page (null: none free).
text_slot* code_slot(const window_snapshot& s, uint64_t key);
