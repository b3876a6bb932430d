// fontgen: renders the toolkit's embedded font data (src/devui/font_data.cpp) from free fonts in
// Debian's packages: DejaVu (fonts-dejavu-core) for the anti-aliased faces, rendered with FreeType
// and fitted to the faces' cells and advances, and Terminus (fonts-terminus-otb) for the one-bit
// bitmap font, whose strikes come in exactly the three sizes needed. Linux only; the Windows build
// compiles the committed output.
//
//   fontgen OUTPUT.cpp [--preview DIR] [--mono F] [--body F] [--title F] [--bits F]
//
// The output depends only on the font files and FreeType, so scripts/check-fonts can regenerate
// it and compare. --preview also writes the atlases as PNG files for a look.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devui/font.h"

namespace {

[[noreturn]] void fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("fontgen: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    exit(1);
}

FT_Library g_ft;

// ---- which code point each cell shows (0: drawn here, not taken from a font)

uint32_t cell_code_point(uint32_t cell) {
    if (cell < DEVUI_CELL_BLOCK) return 0x20 + cell;
    if (cell == DEVUI_CELL_BLOCK || cell == DEVUI_CELL_MISSING) return 0;
    if (cell >= DEVUI_CELL_TYPOGRAPHIC_FIRST) return DEVUI_FONT_TYPOGRAPHIC[cell - DEVUI_CELL_TYPOGRAPHIC_FIRST];
    uint32_t n = DEVUI_CELL_EXTENDED_FIRST;
    for (const devui_codepoint_range& r : DEVUI_FONT_EXTENDED_RANGES)
        for (uint32_t cp = r.first; cp <= r.last; ++cp, ++n)
            if (n == cell) return cp;
    fail("cell %u has no code point", cell);
}

// Advances that the layouts of the widgets were measured with; every other advance comes from
// the font. {code point or cell, body, title}; a "code point" below 0x20 names a cell.
struct telling_row {
    uint32_t code_point;
    uint8_t body, title;
};
constexpr uint32_t CELL_TAG = 0x80000000u;
const telling_row TELLING[] = {
    {0x0020, 4, 6},  {0x0069, 4, 7},  {0x006C, 4, 6},  {0x006D, 9, 14}, {0x004D, 9, 13},
    {0x0057, 9, 13}, {0x0030, 8, 12}, {0x002E, 3, 4},  {0x0065, 7, 10}, {0x2026, 8, 11},
    {0x20AC, 8, 12}, {0x2192, 9, 12}, {0x00E9, 7, 10},
    {CELL_TAG | DEVUI_CELL_BLOCK, 8, 12}, {CELL_TAG | DEVUI_CELL_MISSING, 7, 11},
};

uint32_t cell_of(uint32_t code_point) {
    if (code_point & CELL_TAG) return code_point & ~CELL_TAG;
    for (uint32_t c = 0; c < DEVUI_FACE_CELLS; ++c)
        if (cell_code_point(c) == code_point) return c;
    fail("U+%04X has no cell", code_point);
}

// ---- the anti-aliased faces

struct face_style {
    const char* path;
    double squeeze;   // horizontal scale of the font's natural shapes
    int max_advance;  // widest advance in logical pixels
};

struct loaded_face {
    FT_Face ft;
    double cap_em;  // capital height in em (the ink band)
};

loaded_face load_face(const char* path) {
    loaded_face f{};
    if (FT_New_Face(g_ft, path, 0, &f.ft)) fail("cannot open %s", path);
    if (!FT_IS_SCALABLE(f.ft)) fail("%s has no outlines", path);
    FT_UInt h = FT_Get_Char_Index(f.ft, 'H');
    if (!h || FT_Load_Glyph(f.ft, h, FT_LOAD_NO_SCALE)) fail("%s has no H", path);
    FT_BBox box;
    FT_Outline_Get_CBox(&f.ft->glyph->outline, &box);
    f.cap_em = double(box.yMax) / f.ft->units_per_EM;
    return f;
}

void set_size(const loaded_face& f, double ink_px) {
    double ppem = ink_px / f.cap_em;
    if (FT_Set_Char_Size(f.ft, 0, FT_F26Dot6(std::lround(ppem * 64)), 72, 72)) fail("cannot size the face");
}

FT_UInt glyph_index(const loaded_face& f, uint32_t cp, const char* path) {
    FT_UInt g = FT_Get_Char_Index(f.ft, cp);
    if (!g) fail("%s has no glyph for U+%04X", path, cp);
    return g;
}

// The outline of glyph g hinted at the current size, scaled horizontally by sx. Shapes drawn at
// their natural width are hinted on both axes, so stems fall on whole pixels; narrowed ones only
// vertically, since narrowing would undo the horizontal hinting.
FT_Outline* load_outline(const loaded_face& f, FT_UInt g, double sx) {
    FT_Int32 hinting = sx == 1.0 ? FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_LIGHT;
    if (FT_Load_Glyph(f.ft, g, FT_LOAD_NO_BITMAP | hinting)) fail("cannot load glyph %u", g);
    if (f.ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) fail("glyph %u is no outline", g);
    FT_Matrix m{FT_Fixed(std::lround(sx * 65536.0)), 0, 0, 0x10000};
    FT_Outline_Transform(&f.ft->glyph->outline, &m);
    return &f.ft->glyph->outline;
}

struct plane {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    void make(int w_, int h_) {
        w = w_;
        h = h_;
        px.assign(size_t(w) * size_t(h), 0);
    }
    uint8_t& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// Solid block and hollow box: the atlas's white texel and the missing-glyph mark.
void draw_block(plane& atlas, int x, int y, int w, int h) {
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) atlas.at(x + i, y + j) = 255;
}
void draw_box(plane& atlas, int x0, int y0, int x1, int y1, int line) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (x < x0 + line || x >= x1 - line || y < y0 + line || y >= y1 - line) atlas.at(x, y) = 255;
}
int scaled(double v, double factor) { return int(std::floor(v * factor + 0.5)); }

// Renders one glyph into its cell at (cx, cy): capitals fill the ink band, the shape is narrowed
// until it fits the cell and leaves a pixel before the next glyph, and it is centred on its
// advance.
void render_cell(plane& atlas, const loaded_face& f, const char* path, uint32_t cell, double factor,
                 const devui_face_metrics& m, int advance, double squeeze, int cx, int cy) {
    int cw = scaled(m.cell_w, factor), ch = scaled(m.cell_h, factor);
    if (cell == DEVUI_CELL_BLOCK) {
        draw_block(atlas, cx, cy, cw, ch);
        return;
    }
    if (cell == DEVUI_CELL_MISSING) {
        int line = std::max(1, scaled(1, factor));
        draw_box(atlas, cx + scaled(1, factor), cy + scaled(m.ink_top, factor),
                 cx + std::min(cw, scaled(advance - 1, factor)), cy + scaled(m.ink_top + m.ink_h, factor), line);
        return;
    }
    uint32_t cp = cell_code_point(cell);
    FT_UInt g = glyph_index(f, cp, path);
    FT_Outline* o = load_outline(f, g, squeeze);
    if (o->n_points == 0) return;  // a space
    FT_BBox box;
    FT_Outline_Get_CBox(o, &box);
    double ink = double(box.xMax - box.xMin) / 64.0;
    double room = std::min(double(m.cell_w), double(std::max(advance - 1, 1))) * factor;
    if (ink > room) {
        o = load_outline(f, g, squeeze * room / ink);
        FT_Outline_Get_CBox(o, &box);
        ink = double(box.xMax - box.xMin) / 64.0;
    }
    // Accents on capitals may reach above the cell: such a glyph is lowered toward the baseline
    // until it fits, rather than losing its accent.
    int baseline = scaled(m.ink_top + m.ink_h, factor);
    if (box.yMax > FT_Pos(baseline) * 64) {
        FT_Matrix squash{0x10000, 0, 0, FT_Fixed(std::lround(65536.0 * baseline * 64 / double(box.yMax)))};
        FT_Outline_Transform(o, &squash);
        FT_Outline_Get_CBox(o, &box);
    }
    // Whole-pixel shifts keep the hinted stems on the pixel grid.
    double left = double(box.xMin) / 64.0;
    double shift = std::floor((advance * factor - ink) / 2.0 - left + 0.5);
    shift = std::min(shift, std::floor(cw - ink - left));
    shift = std::max(shift, std::ceil(-left));
    FT_Outline_Translate(o, FT_Pos(shift) * 64, FT_Pos(ch - baseline) * 64);

    std::vector<uint8_t> buffer(size_t(cw) * size_t(ch), 0);
    FT_Bitmap bm{};
    bm.rows = unsigned(ch);
    bm.width = unsigned(cw);
    bm.pitch = cw;
    bm.buffer = buffer.data();
    bm.num_grays = 256;
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(g_ft, o, &bm)) fail("cannot render U+%04X", cp);
    for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) atlas.at(cx + i, cy + j) = buffer[size_t(j) * size_t(cw) + size_t(i)];
}

// Logical advances of a proportional face: the font's own, narrowed and capped, with the telling
// rows in place.
std::vector<uint8_t> face_advances(const loaded_face& f, const char* path, const face_style& st,
                                   const devui_face_metrics& m, bool title) {
    std::vector<uint8_t> adv(DEVUI_ADVANCE_BYTES, 0);
    set_size(f, m.ink_h);
    for (uint32_t c = 0; c < DEVUI_FACE_CELLS; ++c) {
        uint32_t cp = cell_code_point(c);
        int a = m.cell_w;
        if (cp) {
            FT_UInt g = glyph_index(f, cp, path);
            if (FT_Load_Glyph(f.ft, g, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING)) fail("cannot load U+%04X", cp);
            double natural = double(f.ft->glyph->linearHoriAdvance) / 65536.0;
            a = int(std::floor(natural * st.squeeze + 0.5));
        }
        adv[c] = uint8_t(std::clamp(a, 2, st.max_advance));
    }
    for (const telling_row& r : TELLING) adv[cell_of(r.code_point)] = title ? r.title : r.body;
    return adv;
}

// Places cell c of face (0..2) in the step's atlas.
void cell_origin(uint32_t face, uint32_t c, double factor, int* x, int* y) {
    if (face < 2) {
        uint32_t g = face * DEVUI_FACE_CELLS + c;
        *x = scaled((g % 24) * 8, factor);
        *y = scaled((g / 24) * 16, factor);
    } else {
        *x = scaled((c % 16) * 12, factor);
        *y = scaled(DEVUI_MARLINT_TITLE_Y + (c / 16) * 24, factor);
    }
}

plane render_atlas(uint32_t step, const loaded_face* faces, const face_style* styles,
                   const std::vector<uint8_t>* advances) {
    double factor = 1.0 + step / 2.0;
    plane atlas;
    atlas.make(scaled(DEVUI_MARLINT_ATLAS_W, factor), scaled(DEVUI_MARLINT_ATLAS_H, factor));
    for (uint32_t face = 0; face < DEVUI_FONT_FACES; ++face) {
        const devui_face_metrics& m = DEVUI_MARLINT_METRICS[face];
        set_size(faces[face], m.ink_h * factor);
        for (uint32_t c = 0; c < DEVUI_FACE_CELLS; ++c) {
            int advance = face == 0 ? 8 : advances[face][c];
            int x, y;
            cell_origin(face, c, factor, &x, &y);
            render_cell(atlas, faces[face], styles[face].path, c, factor, m, advance, styles[face].squeeze, x, y);
        }
    }
    return atlas;
}

// ---- the one-bit bitmap font

// 208 cells of w x h pixels, one row per entry, the leftmost pixel in the top bit of `bits`.
std::vector<uint16_t> render_bitmap_font(const char* path, int w, int h, int bits) {
    FT_Face ft;
    if (FT_New_Face(g_ft, path, 0, &ft)) fail("cannot open %s", path);
    int strike = -1;
    for (int i = 0; i < ft->num_fixed_sizes; ++i)
        if (ft->available_sizes[i].width == w && ft->available_sizes[i].height == h) strike = i;
    if (strike < 0) fail("%s has no %dx%d strike", path, w, h);
    if (FT_Select_Size(ft, strike)) fail("cannot select the %dx%d strike", w, h);
    int ascent = int(ft->size->metrics.ascender >> 6);
    double factor = h / 16.0;
    std::vector<uint16_t> rows(size_t(DEVUI_BITMAP_CELLS) * size_t(h), 0);
    for (uint32_t c = 0; c < DEVUI_BITMAP_CELLS; ++c) {
        plane cell;
        cell.make(w, h);
        if (c == DEVUI_CELL_BLOCK) {
            draw_block(cell, 0, 0, w, h);
        } else if (c == DEVUI_CELL_MISSING) {
            const devui_face_metrics& m = DEVUI_BITMAP_METRICS;
            draw_box(cell, scaled(1, factor), scaled(m.ink_top, factor), w - scaled(1, factor),
                     scaled(m.ink_top + m.ink_h, factor), std::max(1, scaled(1, factor)));
        } else {
            uint32_t cp = cell_code_point(c);
            FT_UInt g = FT_Get_Char_Index(ft, cp);
            if (!g) fail("%s has no glyph for U+%04X", path, cp);
            if (FT_Load_Glyph(ft, g, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO)) fail("cannot load U+%04X", cp);
            const FT_Bitmap& bm = ft->glyph->bitmap;
            if (bm.pixel_mode != FT_PIXEL_MODE_MONO) fail("U+%04X is not a one-bit glyph", cp);
            int left = ft->glyph->bitmap_left, top = ascent - ft->glyph->bitmap_top;
            for (int j = 0; j < int(bm.rows); ++j)
                for (int i = 0; i < int(bm.width); ++i) {
                    int x = left + i, y = top + j;
                    if (x < 0 || y < 0 || x >= w || y >= h) continue;
                    if (bm.buffer[j * bm.pitch + i / 8] & (0x80 >> (i % 8))) cell.at(x, y) = 255;
                }
        }
        for (int y = 0; y < h; ++y) {
            uint16_t row = 0;
            for (int x = 0; x < w; ++x)
                if (cell.at(x, y)) row = uint16_t(row | (1u << (bits - 1 - x)));
            rows[size_t(c) * size_t(h) + size_t(y)] = row;
        }
    }
    FT_Done_Face(ft);
    return rows;
}

// ---- output

void emit(FILE* out, const char* type, const char* name, const char* size, const std::vector<uint32_t>& v) {
    fprintf(out, "\nconst %s %s[%s] = {\n", type, name, size);
    std::string line;
    for (size_t i = 0; i < v.size(); ++i) {
        char num[16];
        snprintf(num, sizeof num, "%u,", v[i]);
        if (line.size() + strlen(num) > 99) {
            fprintf(out, "%s\n", line.c_str());
            line.clear();
        }
        line += num;
    }
    if (!line.empty()) fprintf(out, "%s\n", line.c_str());
    fputs("};\n", out);
}
template <class T>
std::vector<uint32_t> widen(const std::vector<T>& v) {
    return std::vector<uint32_t>(v.begin(), v.end());
}

// A grey PNG with stored (uncompressed) deflate blocks: enough for a preview.
uint32_t crc32_of(const uint8_t* p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void chunk(FILE* f, const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b;
    put32(b, uint32_t(data.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    uint32_t crc = crc32_of(b.data() + 4, b.size() - 4);
    put32(b, crc);
    fwrite(b.data(), 1, b.size(), f);
}
void write_png(const std::string& path, const plane& p) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) fail("cannot write %s", path.c_str());
    fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
    std::vector<uint8_t> hdr;
    put32(hdr, uint32_t(p.w));
    put32(hdr, uint32_t(p.h));
    hdr.insert(hdr.end(), {8, 0, 0, 0, 0});
    chunk(f, "IHDR", hdr);
    std::vector<uint8_t> raw;
    for (int y = 0; y < p.h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), p.px.begin() + ptrdiff_t(y) * p.w, p.px.begin() + ptrdiff_t(y + 1) * p.w);
    }
    std::vector<uint8_t> z{0x78, 0x01};
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    for (size_t at = 0; at < raw.size(); at += 65535) {
        size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + ptrdiff_t(at), raw.begin() + ptrdiff_t(at + n));
    }
    put32(z, (b << 16) | a);
    chunk(f, "IDAT", z);
    chunk(f, "IEND", {});
    fclose(f);
}
plane bitmap_preview(const std::vector<uint16_t>& rows, int w, int h, int bits) {
    plane p;
    p.make(w * 16, h * 13);
    for (uint32_t c = 0; c < DEVUI_BITMAP_CELLS; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (rows[c * size_t(h) + size_t(y)] & (1u << (bits - 1 - x)))
                    p.at(int(c % 16) * w + x, int(c / 16) * h + y) = 255;
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const char* output = nullptr;
    const char* preview = nullptr;
    face_style styles[DEVUI_FONT_FACES] = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 1.0, 8},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 1.0, 9},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", 0.84, 14},
    };
    const char* bits_path = "/usr/share/fonts/opentype/terminus/terminus-normal.otb";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) fail("%s needs a value", a.c_str());
            return argv[++i];
        };
        if (a == "--preview") preview = value();
        else if (a == "--mono") styles[0].path = value();
        else if (a == "--body") styles[1].path = value();
        else if (a == "--title") styles[2].path = value();
        else if (a == "--bits") bits_path = value();
        else if (!a.empty() && a[0] != '-' && !output) output = argv[i];
        else fail("unknown argument %s", a.c_str());
    }
    if (!output) fail("usage: fontgen OUTPUT.cpp [--preview DIR] [--mono F] [--body F] [--title F] [--bits F]");
    if (FT_Init_FreeType(&g_ft)) fail("cannot start FreeType");

    loaded_face faces[DEVUI_FONT_FACES];
    for (uint32_t f = 0; f < DEVUI_FONT_FACES; ++f) faces[f] = load_face(styles[f].path);
    std::vector<uint8_t> advances[DEVUI_FONT_FACES];
    advances[1] = face_advances(faces[1], styles[1].path, styles[1], DEVUI_MARLINT_METRICS[1], false);
    advances[2] = face_advances(faces[2], styles[2].path, styles[2], DEVUI_MARLINT_METRICS[2], true);
    plane atlases[DEVUI_FONT_STEPS];
    for (uint32_t s = 0; s < DEVUI_FONT_STEPS; ++s) atlases[s] = render_atlas(s, faces, styles, advances);
    std::vector<uint16_t> bits16 = render_bitmap_font(bits_path, 8, 16, 8);
    std::vector<uint16_t> bits24 = render_bitmap_font(bits_path, 12, 24, 16);
    std::vector<uint16_t> bits32 = render_bitmap_font(bits_path, 16, 32, 16);

    std::string tmp = std::string(output) + ".tmp";
    FILE* out = fopen(tmp.c_str(), "w");
    if (!out) fail("cannot write %s", tmp.c_str());
    fputs("// Generated by tools/fontgen from DejaVu Sans Mono, DejaVu Sans, DejaVu Serif Bold and\n"
          "// Terminus (licences in fonts-LICENSE.txt). Do not edit: run scripts/check-fonts --update.\n"
          "#include \"devui/font_data.h\"\n",
          out);
    emit(out, "uint8_t", "DEVUI_FONT_MARLINT_ALPHA", "192 * 624", widen(atlases[0].px));
    emit(out, "uint8_t", "DEVUI_FONT_MARLINT_ALPHA_24", "288 * 936", widen(atlases[1].px));
    emit(out, "uint8_t", "DEVUI_FONT_MARLINT_ALPHA_32", "384 * 1248", widen(atlases[2].px));
    emit(out, "uint8_t", "DEVUI_FONT_MARLINT_ADVANCE", "224", widen(advances[1]));
    emit(out, "uint8_t", "DEVUI_FONT_MARLINT_TITLE_ADVANCE", "224", widen(advances[2]));
    emit(out, "uint8_t", "DEVUI_FONT_BITS", "208 * 16", widen(bits16));
    emit(out, "uint16_t", "DEVUI_FONT_BITS_24", "208 * 24", widen(bits24));
    emit(out, "uint16_t", "DEVUI_FONT_BITS_32", "208 * 32", widen(bits32));
    if (fclose(out) != 0) fail("cannot write %s", tmp.c_str());
    if (rename(tmp.c_str(), output) != 0) fail("cannot rename %s to %s", tmp.c_str(), output);

    if (preview) {
        std::string dir = preview;
        for (uint32_t s = 0; s < DEVUI_FONT_STEPS; ++s)
            write_png(dir + "/atlas-" + std::to_string(s) + ".png", atlases[s]);
        write_png(dir + "/bits-0.png", bitmap_preview(bits16, 8, 16, 8));
        write_png(dir + "/bits-1.png", bitmap_preview(bits24, 12, 24, 16));
        write_png(dir + "/bits-2.png", bitmap_preview(bits32, 16, 32, 16));
    }
    for (loaded_face& f : faces) FT_Done_Face(f.ft);
    FT_Done_FreeType(g_ft);
    return 0;
}
