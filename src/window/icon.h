// The window icon from PNG bytes.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors.h"

namespace window {
struct IconPixels {
    uint32_t* pixels = nullptr;  // side x side, 0xAARRGGBB, non-premultiplied, in native memory
    uint32_t side = 0;
};
// A non-square image is cut to its top-left square. Free the pixels with std::free.
Res<IconPixels> decodeIcon(const std::string& png);
}  // namespace window
