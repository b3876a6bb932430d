/*
 * Resolves a slot to a colour from a table default, an override word and a mask bit that picks
 * between them. Setting a slot writes the override and leaves it there, while a push first saves
 * the old override and its bit on a stack, so that pops restore both in reverse order. Pushes
 * beyond the stack are only counted, and pops use up that count first, which keeps pairs matched.
 * All of this lives in one global without a lock. The format functions only move bytes and touch
 * no state.
 */
#include "devui/style.h"

#include <cstring>

devui_style_state g_devui_style;

static const uint32_t DEFAULTS[DEVUI_STYLE_SLOTS] = {
    0xff161616,  // 0 window backdrop
    0xff303030,  // 1 panels, tabs
    0xff1d1d1d,  // 2 tab strip
    0xff443a3a,  // 3 frames
    0xff545454,  // 4 controls and field faces
    0xff656565,  // 5 raised parts
    0xffb86c4a,  // 6 accent
    0xff1d1d1d,  // 7 sunken insides
    0xffdcd8d8,  // 8 text
    0xff948a8a,  // 9 dim text and labels
    0xff4a4ac0,  // 10 error
    0xff3c3c3c,  // 11 button face, field frames, dropdowns
    0xff644638,  // 12 selected button face
    0xff6e6666,  // 13 disabled text
    0x80000000,  // 14 scrim behind dialogs
    0xff443a3a,  // 15 plot grid
    0xff342c2c,  // 16 lines of the editor and grid
    0xff50a03c,  // 17 meter, low level
    0xff30b0d0,  // 18 meter, middle level
    0xff4a4ac0,  // 19 meter, high level
    0xff443a3a,  // 20 splitter line at rest
    0xffd68662,  // 21 switch on
    0xff282828,  // 22 card inside
    0xff50a03c,  // 23 status mark good
    0xff30b0d0,  // 24 status mark working
    0xff5c5cd8,  // 25 status mark problem
    0xff121212,  // 26 dark ring of status marks
    0xff00d1ff,  // 27 field text when the skin is on
};

uint32_t devui_style_default(uint32_t slot) {
    slot &= 0xff;
    return slot < DEVUI_STYLE_SLOTS ? DEFAULTS[slot] : DEVUI_STYLE_TEXT_DEFAULT;
}

uint32_t devui_style_color(uint32_t slot) {
    slot &= 0xff;
    if (slot >= DEVUI_STYLE_SLOTS) return DEVUI_STYLE_TEXT_DEFAULT;
    // The bit decides and not the value, so an override of 0 is a real, fully transparent colour.
    if (g_devui_style.mask & (1u << slot)) return g_devui_style.overrides[slot];
    return DEFAULTS[slot];
}

void devui_style_set(uint32_t slot, uint32_t colour) {
    slot &= 0xff;
    if (slot >= DEVUI_STYLE_SLOTS) return;
    g_devui_style.overrides[slot] = colour;
    g_devui_style.mask |= 1u << slot;
}

void devui_style_reset() {
    // This also empties the push stack, so a pop that follows a reset finds nothing to restore.
    std::memset(&g_devui_style, 0, sizeof g_devui_style);
}

void devui_style_push(uint32_t slot, uint32_t colour) {
    devui_style_state& s = g_devui_style;
    if (s.depth >= DEVUI_STYLE_STACK) {
        // The colour is not applied here, but the count lets the matching pop do nothing instead
        // of undoing an older push.
        s.overflow++;
        return;
    }
    slot &= 0xff;
    devui_style_entry& e = s.stack[s.depth++];
    e.slot = uint8_t(slot);
    e.was_overridden = 0;
    e.colour_before = 0;
    // A slot such as 40 changes no colour but keeps its stack entry, so its own pop removes it.
    if (slot >= DEVUI_STYLE_SLOTS) return;
    e.was_overridden = (s.mask >> slot) & 1u;
    e.colour_before = s.overrides[slot];
    s.overrides[slot] = colour;
    s.mask |= 1u << slot;
}

static void pop_one() {
    devui_style_state& s = g_devui_style;
    // The pushes that overflowed are the newest. After 34 pushes two pops only lower the count,
    // and the third restores entry 31.
    if (s.overflow > 0) {
        s.overflow--;
        return;
    }
    if (s.depth == 0) return;
    const devui_style_entry& e = s.stack[--s.depth];
    if (e.slot >= DEVUI_STYLE_SLOTS) return;
    s.overrides[e.slot] = e.colour_before;
    if (e.was_overridden) {
        s.mask |= 1u << e.slot;
    } else {
        s.mask &= ~(1u << e.slot);
    }
}

void devui_style_pop(int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        // Ends a call whose n exceeds the open pushes; a negative n pops nothing.
        if (g_devui_style.overflow == 0 && g_devui_style.depth == 0) return;
        pop_one();
    }
}

void devui_style_frame_end() {
    // Overflowed pushes changed no colour, so their count can simply be dropped before the real
    // entries are undone.
    g_devui_style.overflow = 0;
    while (g_devui_style.depth > 0) pop_one();
}

uint32_t devui_style_depth() {
    return g_devui_style.overflow + g_devui_style.depth;
}

// ---- colour formats

uint32_t devui_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}
uint8_t devui_color_r(uint32_t abgr) { return uint8_t(abgr); }
uint8_t devui_color_g(uint32_t abgr) { return uint8_t(abgr >> 8); }
uint8_t devui_color_b(uint32_t abgr) { return uint8_t(abgr >> 16); }
uint8_t devui_color_a(uint32_t abgr) { return uint8_t(abgr >> 24); }

uint32_t devui_abgr_to_argb(uint32_t abgr) {
    // Alpha and green stay in place: 0x80112233 becomes 0x80332211.
    return (abgr & 0xff00ff00u) | (abgr & 0xffu) << 16 | (abgr >> 16 & 0xffu);
}

uint32_t devui_argb_to_abgr(uint32_t argb) {
    return (argb & 0xff00ff00u) | (argb & 0xffu) << 16 | (argb >> 16 & 0xffu);
}

uint32_t devui_rgb_to_abgr(uint32_t rgb, uint8_t alpha) {
    // 0x4a6cb8 with alpha 0xff gives 0xffb86c4a.
    return devui_rgba(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), alpha);
}

uint32_t devui_abgr_to_rgb(uint32_t abgr) {
    return uint32_t(devui_color_r(abgr)) << 16 | uint32_t(devui_color_g(abgr)) << 8 |
           devui_color_b(abgr);
}

uint32_t devui_rgba_bytes_to_argb(const uint8_t* rgba) {
    return uint32_t(rgba[3]) << 24 | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
}

void devui_argb_to_rgba_bytes(uint32_t argb, uint8_t* rgba) {
    rgba[0] = uint8_t(argb >> 16);
    rgba[1] = uint8_t(argb >> 8);
    rgba[2] = uint8_t(argb);
    rgba[3] = uint8_t(argb >> 24);
}

uint32_t devui_rgba_bytes_to_abgr(const uint8_t* rgba) {
    return devui_rgba(rgba[0], rgba[1], rgba[2], rgba[3]);
}

uint32_t devui_with_alpha(uint32_t abgr, uint8_t alpha) {
    return (abgr & 0x00ffffffu) | uint32_t(alpha) << 24;
}
