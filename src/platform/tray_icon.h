// The images of ICO data, for the tray back ends: the directory's entries as they are stored
// (Windows makes icons of them) and the 32-bit ones as pixels (the StatusNotifierItem's pixmaps).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sys {

struct IconImage {
    int width = 0, height = 0;
    std::string_view data;         // the entry's bytes: a BITMAPINFOHEADER image or a PNG file
    std::vector<uint32_t> argb;    // rows top-down, 0xAARRGGBB with straight alpha; empty unless 32-bit
};

// The images of the ICO data in the directory's order; entries that lie outside the data are
// left out. Only 32-bit bitmap images are turned into pixels.
std::vector<IconImage> iconImages(std::string_view ico);

}  // namespace sys
