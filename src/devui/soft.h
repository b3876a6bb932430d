// The software rasterizer: draws a closed frame's main ranges and then its overlay ranges into a
// 32-bit 0xAARRGGBB buffer, primitive by primitive in list order, each blended over what is
// there. Shapes are anti-aliased from a rounded-box or segment distance at each pixel centre.
// It owns the texture table (the font atlases of the three steps and up to seven caller
// textures) and the skin atlas of the current step. It never clears the target. Window thread only.
#pragma once

#include "devui/devui.h"

constexpr uint32_t DEVUI_SOFT_TEXTURES = 10;  // handles 1..3 font atlases, 4..10 caller textures
constexpr uint32_t DEVUI_SOFT_FONT_TEXTURES = 3;

struct devui_soft_texture {
    const uint8_t* texels;
    uint32_t width, height;
    uint32_t bytes_per_texel;  // 1: coverage only (white with that alpha); 4: bytes R, G, B, A
};

struct devui_soft_state {
    const devui_allocator* allocator;
    devui_soft_texture textures[DEVUI_SOFT_TEXTURES];
    uint32_t texture_count;
    uint32_t* skin;  // 0xAARRGGBB, null until a skinned frame is drawn
    uint8_t skin_step;
    int32_t skin_width, skin_height;
    uint32_t skin_builds;  // how often the skin atlas was painted (it should happen once per step change)
};
extern devui_soft_state g_soft;

// The caller's pixels for devui_soft_texture_create; only 4 bytes per texel (R, G, B, A) with
// rows packed (stride = width x 4) are taken.
struct devui_texture_desc {
    const uint8_t* pixels;
    uint64_t size;  // bytes in the pixel block
    uint32_t width, height;
    uint32_t stride;  // bytes per row
    uint32_t bytes_per_texel;
};

// After devui_system_init: takes the draw state's allocator and fills the table with the three
// font atlases. Returns 1; 0 (and an empty table) when the toolkit is not started.
uint8_t devui_soft_init();
// Before devui_system_shutdown: frees what the rasterizer allocated and clears the table.
void devui_soft_shutdown();
// A copy of the caller's pixels as a new texture: its handle (4..10), or 0 when refused.
uint32_t devui_soft_texture_create(const devui_texture_desc* description);
// Draws the closed frame (nothing while a frame is open). Steps above 2 are drawn as step 2.
void devui_soft_draw(const devui_target* target);
