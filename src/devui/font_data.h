// The embedded font data, made by tools/fontgen from Debian's DejaVu and Terminus fonts (see
// fonts-LICENSE.txt beside this file). font_data.cpp is generated: regenerate it with
// scripts/check-fonts --update, never by hand.
#pragma once

#include <cstdint>

// Coverage atlases of the anti-aliased font, one per scale step (one byte per texel).
extern const uint8_t DEVUI_FONT_MARLINT_ALPHA[192 * 624];
extern const uint8_t DEVUI_FONT_MARLINT_ALPHA_24[288 * 936];
extern const uint8_t DEVUI_FONT_MARLINT_ALPHA_32[384 * 1248];
// Advances in logical pixels of the body and title faces, one byte per cell.
extern const uint8_t DEVUI_FONT_MARLINT_ADVANCE[224];
extern const uint8_t DEVUI_FONT_MARLINT_TITLE_ADVANCE[224];
// The one-bit bitmap font, 208 cells one after another, rows top to bottom: 8 x 16 with bit 7
// leftmost; 12 x 24 and 16 x 32 with bit 15 leftmost.
extern const uint8_t DEVUI_FONT_BITS[208 * 16];
extern const uint16_t DEVUI_FONT_BITS_24[208 * 24];
extern const uint16_t DEVUI_FONT_BITS_32[208 * 32];
