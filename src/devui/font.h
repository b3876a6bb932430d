// Fonts: the font descriptor and the embedded anti-aliased font, the built-in one-bit bitmap font
// used when no descriptor is given, code points to glyph cells, advances and face metrics,
// measuring, fitting a text to a width with a three-dot cut mark, and breaking it into lines.
// Nothing here allocates, keeps state or draws (drawing text is devui/glyphs.h): the font
// pointer is read from the draw state. Window thread only.
//
// Faces: 0 the fixed-width 8-px face (numbers, tooltips, cell-counted fields), 1 the proportional
// body face, 2 the larger title face. Each face has 214 glyph cells; the skin draws the glyph
// slice 48 + face * 214 + cell.
#pragma once

#include "devui/devui.h"

enum : uint8_t {
    DEVUI_FACE_FIXED = 0,
    DEVUI_FACE_BODY = 1,
    DEVUI_FACE_TITLE = 2,
};
constexpr uint32_t DEVUI_FONT_FACES = 3;
constexpr uint32_t DEVUI_FONT_STEPS = 3;          // scale steps 0, 1, 2
constexpr uint32_t DEVUI_FACE_CELLS = 214;        // cells per face with a descriptor
constexpr uint32_t DEVUI_BITMAP_CELLS = 208;      // cells of the built-in bitmap font
constexpr uint32_t DEVUI_ADVANCE_BYTES = 224;     // an advance table; bytes 214..223 are 0
constexpr uint32_t DEVUI_EXTENDED_CELL_COUNT = 224;  // DEVUI_FONT_EXTENDED_CELLS: U+00A0..U+017F
constexpr uint32_t DEVUI_CELL_BLOCK = 95;         // solid block: the atlas's white texel
constexpr uint32_t DEVUI_CELL_MISSING = 207;      // hollow box: the missing-glyph mark
constexpr uint32_t DEVUI_CELL_EXTENDED_FIRST = 96;  // first cell of the U+00A0.. glyphs
constexpr uint32_t DEVUI_CELL_TYPOGRAPHIC_FIRST = 208;  // the six typographic cells, descriptor only
constexpr uint32_t DEVUI_GLYPH_SLICE_BASE = 48;   // skin slice of a glyph: 48 + face * 214 + cell
constexpr int32_t DEVUI_CUT_MARK_WIDTH = 8;       // the three-dot cut mark

// Where a face's glyph quad and its ink band lie, in logical pixels. The cell height is also the
// line height; the baseline lies at ink_top + ink_h below the cell's top.
struct devui_face_metrics {
    int32_t cell_w;
    int32_t cell_h;
    int32_t ink_top;  // capitals start this far below the cell's top
    int32_t ink_h;    // and are this tall
};

// Read-only font data. A descriptor must supply all three coverage atlases.
struct devui_font {
    const uint8_t* alpha[DEVUI_FONT_STEPS];    // 8-bit coverage atlas per scale step, row-major
    const uint8_t* advance[DEVUI_FONT_FACES];  // u8 advance per cell; null: every cell 8 px
    devui_face_metrics metrics[DEVUI_FONT_FACES];
};

// The embedded font the window passes: atlases 192 x 624, 288 x 936 and 384 x 1248.
extern const devui_font DEVUI_FONT_MARLINT;

// The cell of code point U+00A0 + i; 207 for the code points without a glyph.
extern const uint8_t DEVUI_FONT_EXTENDED_CELLS[DEVUI_EXTENDED_CELL_COUNT];

// The code points from U+00A0 on that have glyphs, as inclusive ranges; they take cells 96 to
// 206 in this order (the font generator renders the same list).
struct devui_codepoint_range {
    uint16_t first, last;
};
constexpr devui_codepoint_range DEVUI_FONT_EXTENDED_RANGES[] = {
    {0x00A0, 0x00A1}, {0x00A3, 0x00A4}, {0x00A6, 0x00A9}, {0x00AB, 0x00AE}, {0x00B0, 0x00B1},
    {0x00B4, 0x00B8}, {0x00BB, 0x00BB}, {0x00BF, 0x00C2}, {0x00C4, 0x00C4}, {0x00C7, 0x00C9},
    {0x00CB, 0x00CB}, {0x00CD, 0x00CE}, {0x00D0, 0x00D1}, {0x00D3, 0x00D4}, {0x00D6, 0x00D7},
    {0x00DA, 0x00DA}, {0x00DC, 0x00DD}, {0x00DF, 0x00E2}, {0x00E4, 0x00E4}, {0x00E7, 0x00E9},
    {0x00EB, 0x00EB}, {0x00ED, 0x00EE}, {0x00F1, 0x00F1}, {0x00F3, 0x00F4}, {0x00F6, 0x00F7},
    {0x00FA, 0x00FA}, {0x00FC, 0x00FD}, {0x0102, 0x0107}, {0x010C, 0x0111}, {0x0118, 0x011B},
    {0x0139, 0x013A}, {0x013D, 0x013E}, {0x0141, 0x0144}, {0x0147, 0x0148}, {0x0150, 0x0151},
    {0x0154, 0x0155}, {0x0158, 0x015B}, {0x015E, 0x0165}, {0x016E, 0x0171}, {0x0179, 0x017E},
};
// Cells 208..213, only with a descriptor: en dash, quotes, ellipsis, euro sign, arrow.
constexpr uint32_t DEVUI_FONT_TYPOGRAPHIC[6] = {0x2013, 0x201C, 0x201E, 0x2026, 0x20AC, 0x2192};

// The embedded font's faces, and every face of the bitmap font.
constexpr devui_face_metrics DEVUI_MARLINT_METRICS[DEVUI_FONT_FACES] = {
    {8, 16, 3, 9}, {8, 16, 3, 9}, {12, 24, 3, 15}};
constexpr devui_face_metrics DEVUI_BITMAP_METRICS = {8, 16, 2, 10};
constexpr int32_t DEVUI_MARLINT_ATLAS_W = 192;  // step 0; steps 1 and 2 are 1.5 and 2 times
constexpr int32_t DEVUI_MARLINT_ATLAS_H = 624;
constexpr int32_t DEVUI_MARLINT_TITLE_Y = 288;  // face 2's grid starts here (step 0)
constexpr int32_t DEVUI_BITMAP_ATLAS_W = 128;   // 16 x 13 cells of 8 x 16 at step 0
constexpr int32_t DEVUI_BITMAP_ATLAS_H = 208;
constexpr uint32_t DEVUI_BITMAP_COLUMNS = 16;

// ---------------------------------------------------------------------------------------------
// Font and atlas access. Faces above 2 are taken as face 0, steps above 2 as step 2, and cells
// past the last one as cell 207. The plain routines read the draw state's font pointer; the
// "_in" forms take the descriptor explicitly (null: the bitmap font) for the skin builder.

uint32_t devui_font_cell(uint32_t code_point);
uint32_t devui_font_cell_in(const devui_font* font, uint32_t code_point);
// 8 without a descriptor or when the face has no table, else the table's byte.
uint32_t devui_font_advance(uint8_t face, uint32_t cell);
uint32_t devui_font_advance_in(const devui_font* font, uint8_t face, uint32_t cell);
// {8, 16, 2, 10} without a descriptor.
devui_face_metrics devui_face_query(uint8_t face);
devui_face_metrics devui_face_query_in(const devui_font* font, uint8_t face);
// The cell's rectangle in the atlas as two normalised corners; the same corners address the
// atlas of every step.
void devui_font_face_uv(uint8_t face, uint32_t cell, devui_vec2* top_left, devui_vec2* bottom_right);
void devui_font_face_uv_in(const devui_font* font, uint8_t face, uint32_t cell,
                           devui_vec2* top_left, devui_vec2* bottom_right);
// The bitmap grid alone (16 columns of 8 x 16 cells in 128 x 208).
void devui_font_cell_uv(uint32_t cell, devui_vec2* top_left, devui_vec2* bottom_right);
// A normalised point inside a solid texel (the middle of face 0's cell 95).
devui_vec2 devui_font_white_uv();
devui_vec2 devui_font_white_uv_in(const devui_font* font);
devui_size devui_font_atlas_size(uint8_t step);
devui_size devui_font_atlas_size_in(const devui_font* font, uint8_t step);
// The descriptor's coverage atlas for the step; null without a descriptor.
const uint8_t* devui_font_alpha(uint8_t step);
const uint8_t* devui_font_alpha_in(const devui_font* font, uint8_t step);
// Fills atlas width x height RGBA texels (255, 255, 255, alpha) into out: the descriptor's
// coverage, else the step's bitmap font expanded (alpha 255 where a bit is set).
void devui_font_build_atlas(uint8_t step, uint8_t* out);
void devui_font_build_atlas_in(const devui_font* font, uint8_t step, uint8_t* out);

// ---------------------------------------------------------------------------------------------
// Measuring and fitting. Fit results: 0 fits whole, 1 cut at the head (the end remains), 2 cut
// at the tail (the beginning remains). Mode 1 asks for a head cut, any other value a tail cut.

enum : uint8_t {
    DEVUI_FIT_WHOLE = 0,
    DEVUI_FIT_HEAD = 1,
    DEVUI_FIT_TAIL = 2,
};

// The sum of the advances of the text's characters (saturating).
uint32_t devui_face_width(uint8_t face, string_view text);
// Byte length of the longest prefix whose advance sum is at most width.
uint64_t head_size(uint8_t face, string_view text, int32_t width);
// (characters x 8, 16): the size of a text in face 0.
devui_size devui_text_size(string_view text);
// Fits the text to width pixels, leaving 8 px for the cut mark when it must be cut.
uint8_t devui_face_fit(uint8_t face, string_view text, int32_t width, uint8_t mode,
                       string_view* fitted);
// The face width of the fitted text, plus 8 when the text was cut and width > 7.
uint32_t devui_face_cut_width(uint8_t face, string_view text, int32_t width, uint8_t mode);
// The same results counting characters (face 0's 8-px cells) instead of pixels.
uint8_t devui_text_fit(string_view text, int32_t cells, uint8_t mode, string_view* fitted);
// The y at which a body-face text stands centred on its ink band in a box at y with height h
// (saturated to i32).
int32_t devui_ink_centred(int32_t y, int32_t h);

// ---------------------------------------------------------------------------------------------
// Line breaking (the boundary rule of devui/text.h, the advances above)

// The next line of the text wrapped to width pixels from *position: 1 with the line and the
// position moved past it, 0 when there is none. Lines break at line feeds, else after the last
// run of spaces that follows text, else inside an over-long word; the first character of a line
// is always kept.
uint8_t devui_text_line(uint8_t face, string_view text, int32_t width, uint64_t* position,
                        string_view* line);
// Pixel height of the wrapped text: lines are cell height + 2 apart; 0 without a line.
int32_t devui_face_wrapped_height(uint8_t face, string_view text, int32_t width);
// The same for face 1.
int32_t devui_wrapped_height(string_view text, int32_t width);
