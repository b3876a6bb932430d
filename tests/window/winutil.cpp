/*
 * Lets tests use the window as a person would, without a real screen: it reads the texts back from
 * the toolkit's vertices, finds a label among them and clicks its centre. Session opens the
 * window, feeds it input and runs frames until animation has stopped, then hands out the queued
 * events. All of it works on the global g_window and g_devui_draw, so the texts found are those of
 * the last frame drawn. The remaining functions write pixels as PNG.
 */
#include "window/winutil.h"

#include <cstdlib>
#include <filesystem>
#include <map>

#include "devui/draw.h"
#include "devui/font.h"
#include "window/driver.h"
#include "window/handover.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace wintest {

// Rebuilds texts from glyphs in the order they were drawn. A space has no glyph here, so the
// results have none, and a text drawn twice, as with a shadow, appears twice.
std::vector<Drawn> drawnTexts() {
    std::map<uint32_t, char> chars;
    for (int c = 0x21; c < 0x7F; ++c) chars.emplace(devui_font_cell(uint32_t(c)), char(c));
    std::map<std::pair<float, float>, std::pair<int32_t, char>> atlas;  // glyphs drawn from the font atlas
    for (uint8_t face = 0; face < 3; ++face)
        for (int c = 0x21; c < 0x7F; ++c) {
            devui_vec2 uv0, uv1;
            devui_font_face_uv(face, devui_font_cell(uint32_t(c)), &uv0, &uv1);
            atlas.emplace(std::make_pair(uv0.x, uv0.y), std::make_pair(int32_t(face), char(c)));
        }
    std::vector<Drawn> out;
    const devui_draw_state& d = g_devui_draw;
    int32_t last_face = -1, end_x = 0, row_y = 0, prev_x = 0;
    // A shape takes six vertices; the first gives its left top corner and the third its right
    // bottom one.
    for (uint32_t i = 0; i + 6 <= d.vertex_count; i += 6) {
        const devui_vertex* v = d.vertices + i;
        int32_t face;
        char ch = 0;
        if (v->kind == DEVUI_KIND_QUAD && v->texture == DEVUI_TEX_FONT) {
            auto a = atlas.find({v[0].u, v[0].v});
            if (a == atlas.end()) continue;
            face = a->second.first;
            ch = a->second.second;
        } else if (v->kind == DEVUI_KIND_PIECE && v->flags >= DEVUI_GLYPH_SLICE_BASE) {
            // The glyph number combines face and cell: the quotient by DEVUI_FACE_CELLS is the
            // face, the remainder the cell.
            uint32_t n = v->flags - DEVUI_GLYPH_SLICE_BASE;
            face = int32_t(n / DEVUI_FACE_CELLS);
            auto it = chars.find(n % DEVUI_FACE_CELLS);
            // A character outside printable ASCII leaves ch at 0: it widens the rectangle below
            // but adds no letter.
            if (it != chars.end()) ch = it->second;
        } else {
            continue;
        }
        int32_t x = int32_t(v[0].x), y = int32_t(v[0].y), w = int32_t(v[2].x - v[0].x), h = int32_t(v[2].y - v[0].y);
        // A glyph continues a text when face and row are the same and it starts right of the last
        // glyph, at most 12 beyond its end. After an end at 50, a start at 58 joins across a
        // space, and one at 63 begins a new text.
        bool joins = !out.empty() && face == last_face && y == row_y && x > prev_x && x <= end_x + 12;
        if (!joins) out.push_back({"", {x, y, 0, h}});
        if (ch) out.back().text += ch;
        Drawn& r = out.back();
        r.rect.w = x + w - r.rect.x;
        last_face = face;
        row_y = y;
        end_x = x + w;
        prev_x = x;
    }
    return out;
}

// nth counts from 0 and goes down at matching texts alone, as && skips the decrement otherwise.
// Without a match, out is left untouched.
bool find(const std::string& label, devui_rect* out, int nth) {
    std::string want;
    for (char c : label)
        if (c != ' ') want += c;
    for (const Drawn& d : drawnTexts()) {
        if (d.text == want && nth-- == 0) {
            *out = d.rect;
            return true;
        }
    }
    return false;
}

devui_point centre(devui_rect r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

Session::Session(devui_size size, uint8_t step) {
    window_open(size, step);
    settle();
}
Session::~Session() { window_close(); }

void Session::show(const window::State& s) {
    window_show(window::pack(s));
    g_window.dirty = true;
    settle();
}

void Session::settle() {
    // Runs at least one frame, and at most 30, so an animation that does not end cannot hang a
    // test.
    for (int i = 0; i < 30; ++i) {
        window_frame();
        if (!g_window.animate) break;
    }
}

void Session::click(devui_point p) {
    // Turns layout units into pixels: step 0 is a factor of 1, step 1 of 1.5, step 2 of 2.
    // Multiplying first keeps the half: 101 at step 1 is 303 / 2 = 151.
    devui_point phys{p.x * (g_window.step + 2) / 2, p.y * (g_window.step + 2) / 2};
    window_point(phys);
    // Moving, pressing and releasing get a pass each, so the views see the pointer over a button
    // before it goes down, and down before it is released.
    window_pass();
    g_window.input.left_down = g_window.input.left_pressed = 1;
    window_pass();
    g_window.input.left_down = 0;
    g_window.input.left_released = 1;
    window_pass();
    settle();
}

bool Session::clickLabel(const std::string& label, int nth) {
    devui_rect r;
    if (!find(label, &r, nth)) return false;
    click(centre(r));
    return true;
}

// Takes the events out of the queue, so a second call returns just what came since. An empty text
// may have a null pointer, which std::string must not be given.
std::vector<std::pair<std::string, std::string>> Session::events() {
    std::vector<std::pair<std::string, std::string>> out;
    while (window_event* e = window_event_take()) {
        out.emplace_back(std::string(e->command.ptr ? e->command.ptr : "", e->command.len),
                         std::string(e->text.ptr ? e->text.ptr : "", e->text.len));
        window_event_free(e);
    }
    return out;
}

std::string encodePng(const unsigned char* rgba, int w, int h) {
    std::string out;
    // stb hands over the file in pieces, so each call appends to the string passed as context.
    stbi_write_png_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size_t(size)); },
                           &out, w, h, 4, rgba, w * 4);
    return out;
}

bool savePng(const std::string& path, const uint32_t* pixels, int w, int h) {
    std::vector<unsigned char> rgba(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        // Splits a pixel into bytes in PNG order: 0xFF1F0080 becomes 1F, 00, 80. Alpha is set to
        // FF, so the picture is opaque whatever the frame buffer holds there.
        rgba[i * 4 + 0] = uint8_t(pixels[i] >> 16);
        rgba[i * 4 + 1] = uint8_t(pixels[i] >> 8);
        rgba[i * 4 + 2] = uint8_t(pixels[i]);
        rgba[i * 4 + 3] = 0xFF;
    }
    return stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
}

std::string artefactDir() {
    const char* env = std::getenv("MORVFORGE_ARTEFACTS");
    // An empty variable counts as unset. The directory is created with its parents, and one that
    // exists already is fine.
    std::filesystem::path p = env && *env ? env : (std::filesystem::current_path() / "window-artefacts");
    std::filesystem::create_directories(p);
    return p.string();
}

}  // namespace wintest
