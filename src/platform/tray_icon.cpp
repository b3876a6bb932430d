#include "platform/tray_icon.h"

namespace sys {

namespace {
uint32_t le(std::string_view s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | (unsigned char)s[at + i];
    return v;
}

// A bitmap image of an icon: its header gives twice the height (the colour rows, then the
// AND mask), and the colour rows run bottom-up.
std::vector<uint32_t> pixels(std::string_view d, int& width, int& height) {
    if (d.size() < 40 || le(d, 0, 4) < 40 || le(d, 14, 2) != 32 || le(d, 16, 4) != 0) return {};
    int w = (int)le(d, 4, 4), h = (int)le(d, 8, 4) / 2;
    if (w <= 0 || h <= 0 || w > 1024 || h > 1024) return {};
    size_t start = le(d, 0, 4);
    if (d.size() < start + (size_t)w * h * 4) return {};
    std::vector<uint32_t> out((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            size_t at = start + ((size_t)(h - 1 - y) * w + x) * 4;  // B, G, R, A
            out[(size_t)y * w + x] = le(d, at, 4);
        }
    width = w;
    height = h;
    return out;
}
}  // namespace

std::vector<IconImage> iconImages(std::string_view ico) {
    std::vector<IconImage> out;
    if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) return out;
    size_t count = le(ico, 4, 2);
    for (size_t i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); i++) {
        size_t e = 6 + 16 * i;
        uint32_t size = le(ico, e + 8, 4), offset = le(ico, e + 12, 4);
        if (offset > ico.size() || size > ico.size() - offset) continue;
        IconImage img;
        img.width = (unsigned char)ico[e] ? (unsigned char)ico[e] : 256;
        img.height = (unsigned char)ico[e + 1] ? (unsigned char)ico[e + 1] : 256;
        img.data = ico.substr(offset, size);
        int w = 0, h = 0;
        img.argb = pixels(img.data, w, h);
        if (!img.argb.empty() && (w != img.width || h != img.height)) img.argb.clear();
        out.push_back(std::move(img));
    }
    return out;
}

}  // namespace sys
