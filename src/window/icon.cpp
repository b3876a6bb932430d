#include "window/icon.h"

#include <cstdlib>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace window {

Res<IconPixels> decodeIcon(const std::string& png) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* rgba = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), int(png.size()), &w, &h,
                                          &channels, 4);
    if (!rgba) {
        const char* why = stbi_failure_reason();
        return Error(std::string("png: ") + (why ? why : "unreadable image"));
    }
    uint32_t side = uint32_t(w < h ? w : h);
    auto* pixels = static_cast<uint32_t*>(std::malloc(size_t(side) * side * 4));
    if (!pixels) {
        stbi_image_free(rgba);
        std::abort();  // the title and icon are the window's own; without them there is no window
    }
    for (uint32_t i = 0; i < side * side; ++i) {
        const stbi_uc* p = rgba + (size_t(i / side) * size_t(w) + i % side) * 4;
        pixels[i] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    stbi_image_free(rgba);
    return IconPixels{pixels, side};
}

}  // namespace window
