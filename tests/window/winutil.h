// Helpers of the window tests: a toolkit session without a native window, the texts of the last
// frame's draw list with their rectangles (to click at layout coordinates), and clicks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "devui/devui.h"
#include "window/state.h"

namespace wintest {

struct Drawn {
    std::string text;  // without spaces
    devui_rect rect;   // logical pixels
};
// Runs of glyphs of the last frame, one per row of text.
std::vector<Drawn> drawnTexts();
// The nth run whose text (spaces ignored) equals the label; false when there is none.
bool find(const std::string& label, devui_rect* out, int nth = 0);
devui_point centre(devui_rect r);

// The frame driver started for a window of that physical size, closed at the end.
struct Session {
    explicit Session(devui_size size = {720, 480}, uint8_t step = 0);
    ~Session();
    void show(const window::State& s);
    // Frames until the views settled.
    void settle();
    // A left click at a logical point, then frames until settled.
    void click(devui_point p);
    bool clickLabel(const std::string& label, int nth = 0);
    std::vector<std::pair<std::string, std::string>> events();
};

// RGBA rows of 8-bit samples as PNG bytes.
std::string encodePng(const unsigned char* rgba, int w, int h);
// Writes the pixel buffer as a PNG file; false on failure.
bool savePng(const std::string& path, const uint32_t* pixels, int w, int h);
std::string artefactDir();

}  // namespace wintest
