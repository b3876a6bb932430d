// Helpers of the tests that drive the real window on an X server, on both builds (the Windows
// build's window under Wine is a real X window too): the content and its layout, the X tools
// that find, click and type into the window, and the screen compared with the frame buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devui/devui.h"
#include "window/state.h"
#include "window/window.h"

namespace wintest {

// What the window's handler saw, from the window thread.
struct Seen {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> events;
    bool has(const std::string& c, std::string* text = nullptr);
    void clear();
    window::Handler handler();
};

template <class F>
bool eventually(F f, std::chrono::milliseconds most = std::chrono::seconds(5)) {
    auto until = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f();
}

// A content with something on every page.
window::State content();

struct Layout {
    devui_point update, settings, field, set, nav[6];
};
// The same content at the same size laid out without a window: the coordinates to click at.
Layout layout(const window::State& st);
extern const char* const PAGE_NAMES[6];

// The X window of that title (0 when none shows within 5 s).
unsigned long findWindow(const std::string& title);
// A left click through XTEST at a point of the window.
void click(unsigned long id, devui_point p);
// The window manager's close: openbox's Alt+F4, which closes the focused window, so the window
// is made the active one first.
void closeByWindowManager(unsigned long id);
// Types a key that the keyboard map does not have (a character outside the basic plane, say):
// puts the keysym on a key code and presses it there. False when no key code could be had.
bool typeKeysym(const std::string& keysym);
// The window's content as the X server has it, 0xFFRRGGBB, rows from the top.
std::vector<uint32_t> screenshot(unsigned long id, int* w, int* h);
// Whether the screen shows the frame buffer bit for bit (within 5 s); saves the screenshot as
// an artefact under that name either way.
bool sameAsFrame(unsigned long id, const std::string& save);
// A value of a property of the window as xprop prints it (empty when it has none).
std::string property(unsigned long id, const std::string& name);

}  // namespace wintest
