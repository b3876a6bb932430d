// Style colours (28 slots with defaults, overrides and per-pass pushes) and the one place where
// colours change format: draw list 0xAABBGGRR, skin palette 0xRRGGBB, target 0xAARRGGBB, atlas
// bytes R, G, B, A.
#pragma once

#include "devui/devui.h"

constexpr uint32_t DEVUI_STYLE_SLOTS = 28;
constexpr uint32_t DEVUI_STYLE_STACK = 32;
constexpr uint32_t DEVUI_STYLE_TEXT_DEFAULT = 0xffdcd8d8;  // also what slots above 27 read

struct devui_style_entry {
    uint8_t slot;
    uint8_t was_overridden;
    uint32_t colour_before;
};
struct devui_style_state {
    uint32_t mask;  // bit n: slot n is overridden
    uint32_t overrides[DEVUI_STYLE_SLOTS];
    devui_style_entry stack[DEVUI_STYLE_STACK];
    uint32_t depth;
    uint32_t overflow;  // pushes beyond the stack
};
extern devui_style_state g_devui_style;

// The built-in colour of a slot (0xffdcd8d8 above 27).
uint32_t devui_style_default(uint32_t slot);

// Slot numbers are taken modulo 256.
uint32_t devui_style_color(uint32_t slot);
void devui_style_set(uint32_t slot, uint32_t colour);
void devui_style_reset();
void devui_style_push(uint32_t slot, uint32_t colour);
void devui_style_pop(int32_t n);
void devui_style_frame_end();
uint32_t devui_style_depth();

// ---- colour formats

// Draw-list colour from channels.
uint32_t devui_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
uint8_t devui_color_r(uint32_t abgr);
uint8_t devui_color_g(uint32_t abgr);
uint8_t devui_color_b(uint32_t abgr);
uint8_t devui_color_a(uint32_t abgr);
// Draw-list colour 0xAABBGGRR <-> target pixel 0xAARRGGBB (red and blue swap places).
uint32_t devui_abgr_to_argb(uint32_t abgr);
uint32_t devui_argb_to_abgr(uint32_t argb);
// Skin palette 0xRRGGBB with an alpha byte -> draw-list colour.
uint32_t devui_rgb_to_abgr(uint32_t rgb, uint8_t alpha);
// Draw-list colour -> skin palette 0xRRGGBB (alpha dropped).
uint32_t devui_abgr_to_rgb(uint32_t abgr);
// Atlas texel bytes R, G, B, A <-> target pixel 0xAARRGGBB.
uint32_t devui_rgba_bytes_to_argb(const uint8_t* rgba);
void devui_argb_to_rgba_bytes(uint32_t argb, uint8_t* rgba);
// Four bytes R, G, B, A in memory order (as caller records store a colour) -> draw-list colour.
uint32_t devui_rgba_bytes_to_abgr(const uint8_t* rgba);
// A draw-list colour with its alpha byte replaced.
uint32_t devui_with_alpha(uint32_t abgr, uint8_t alpha);
