// The real window on an X server: found by its title, clicked and typed into through XTEST at the
// coordinates of the layout, the real clipboard, the window manager's close, and what is on the
// screen compared with the frame buffer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "core/status.h"
#include "window/driver.h"
#include "window/e2e.h"
#include "window/icon.h"
#include "window/window.h"
#include "window/xserver.h"

// Last: Xlib's macros must not meet the headers above.
#ifndef _WIN32
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

using namespace std::chrono_literals;

#ifndef _WIN32
namespace {
using wintest::eventually;
using wintest::findWindow;
using wintest::sameAsFrame;

std::string run(const std::string& cmd) { return wintest::shell(cmd); }
void click(unsigned long id, devui_point p) { wintest::click(id, p); }

// Replaces the whole RESOURCE_MANAGER property of the root window, so the DPI line becomes the
// only resource there; null removes the property. It belongs to the root window and not to this
// connection, so the value outlasts the call and has to be undone by the caller. Without a display
// nothing changes and nothing is reported.
void setXftDpi(const char* value) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    Window root = DefaultRootWindow(d);
    if (value) {
        std::string rm = std::string("Xft.dpi:\t") + value + "\n";
        XChangeProperty(d, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(rm.data()), int(rm.size()));
    } else {
        XDeleteProperty(d, root, XA_RESOURCE_MANAGER);
    }
    // Closing also flushes the queued request; without it the change could stay in this client's
    // buffer.
    XCloseDisplay(d);
}

// The window reports its events into seen, so a test waits for an event by name instead of
// guessing at a delay.
class WindowX11 : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!wintest::haveDisplay(&why)) GTEST_SKIP() << why;
        // The shell prints the tool's path, or nothing when it is not installed. A failure here
        // keeps the test body from running.
        for (const char* tool : {"xdotool", "xclip", "xprop"})
            ASSERT_NE(run(std::string("command -v ") + tool), "") << tool << " is missing: scripts/setup installs it";
    }
    // Runs after a failed assertion too. The wait keeps one test's window from overlapping the
    // next one, and the DPI goes last so that the closing window is not resized by it.
    void TearDown() override {
        window::Close();
        eventually([] { return !window::IsOpen(); });
        setXftDpi(nullptr);
    }
    window::Handler handler() { return seen.handler(); }
    wintest::Seen seen;
};
}  // namespace

TEST_F(WindowX11, TheRealWindowTakesClicksTypingAndTheClipboard_LinuxOnly) {
    // The clicks use coordinates computed from this state, so the same state has to be shown in
    // the window below.
    window::State st = wintest::content();
    wintest::Layout l = wintest::layout(st);
    ASSERT_GT(l.update.x, 0);
    ASSERT_GT(l.set.x, 0);

    window::Open("MorvForge E2E", {}, handler());
    ASSERT_TRUE(eventually([&] { return seen.has("opened"); }));
    window::Show(st);
    unsigned long id = findWindow("MorvForge E2E");
    ASSERT_NE(id, 0u) << "found by its title\n" << run("xwininfo -root -tree 2>&1 | head -30; xdotool search --name MorvForge 2>&1");
    EXPECT_NE(run("xprop -id " + std::to_string(id) + " WM_CLASS").find("\"morvforge\", \"MorvForge\""), std::string::npos);
    // Key strokes from xdotool go to whichever window has the focus, so the window is activated
    // before anything is typed.
    run("xdotool windowactivate --sync " + std::to_string(id) + " 2>/dev/null");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(sameAsFrame(id, "x11-overview.png")) << "the screen shows the frame buffer bit for bit";

    click(id, l.update);
    EXPECT_TRUE(eventually([&] { return seen.has("update"); })) << "\"Update now\" gives the update event";

    click(id, l.settings);
    click(id, l.field);
    run("xdotool type --delay 60 'abc'");
    // U+1F600 takes four bytes in UTF-8, F0 9F 98 80, which is the tail of the text expected
    // below.
    ASSERT_TRUE(wintest::typeKeysym("U1F600")) << "a free key code";
    click(id, l.set);
    std::string text;
    ASSERT_TRUE(eventually([&] { return seen.has("wow", &text); }));
    EXPECT_EQ(text, "abc\xf0\x9f\x98\x80") << "typed text with a 4-byte character";

    // Paste from the real clipboard, then copy the whole field back to it.
    run("printf 'pasted' | xclip -selection clipboard -i >/dev/null 2>&1");
    // Forgets the first "wow" event; otherwise the wait below would be met at once by the old
    // text.
    seen.clear();
    click(id, l.field);
    // End puts the caret behind the existing text, so the paste is appended to it and does not
    // replace it.
    run("xdotool key --delay 30 End ctrl+v");
    click(id, l.set);
    ASSERT_TRUE(eventually([&] { return seen.has("wow", &text); }));
    EXPECT_EQ(text, "abc\xf0\x9f\x98\x80pasted");
    click(id, l.field);
    run("xdotool key ctrl+c");
    std::string copied;
    EXPECT_TRUE(eventually([&] {
        // xclip waits for the clipboard's owner to answer; the time limit turns a silent owner
        // into another try.
        copied = run("timeout 2 xclip -selection clipboard -o 2>/dev/null");
        return copied == "abc\xf0\x9f\x98\x80pasted";
    })) << copied;

    // Every page on the screen, saved for a look.
    for (int i = 0; i < 6; ++i) {
        click(id, l.nav[i]);
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(sameAsFrame(id, std::string("x11-page-") + wintest::PAGE_NAMES[i] + ".png")) << wintest::PAGE_NAMES[i];
    }

    // The window manager's close sends WM_DELETE_WINDOW.
    wintest::closeByWindowManager(id);
    // Close has not been called yet at this point, so only the window manager's request can have
    // ended the window.
    EXPECT_TRUE(eventually([] { return !window::IsOpen(); })) << "closed by the window manager";
}

TEST_F(WindowX11, At144DpiTheWindowIsOneAndAHalfTimesAsLarge_LinuxOnly) {
    // Set before the window opens, so it starts scaled: 144 / 96 = 1.5, which makes 720x480 into
    // 1080x720.
    setXftDpi("144");
    window::Open("MorvForge DPI", {}, handler());
    ASSERT_TRUE(eventually([&] { return seen.has("opened"); }));
    unsigned long id = findWindow("MorvForge DPI");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(eventually([] { return g_window.width == 1080 && g_window.height == 720; }))
        << g_window.width << "x" << g_window.height;
    EXPECT_EQ(g_window.step, 1);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(d, id, &hints, &supplied));
    // The minimum stays at 720x480 physical pixels although the window itself is 1.5 times as
    // large.
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 720);
    EXPECT_EQ(hints.min_height, 480);
    XCloseDisplay(d);
    EXPECT_TRUE(sameAsFrame(id, "x11-dpi144.png"));

    setXftDpi("96");  // the setting changes while the window is open
    EXPECT_TRUE(eventually([] { return g_window.step == 0 && g_window.width == 720 && g_window.height == 480; }))
        << g_window.width << "x" << g_window.height;
}
// A Shift or Ctrl let go of (or held while the window loses the focus) must not stay set in the
// passes that follow until the next key, button or wheel event.
TEST_F(WindowX11, AReleasedModifierDoesNotStaySet_LinuxOnly) {
    window::Open("MorvForge keys", {}, handler());
    ASSERT_TRUE(eventually([&] { return seen.has("opened"); }));
    unsigned long id = findWindow("MorvForge keys");
    ASSERT_NE(id, 0u);
    run("xdotool windowactivate --sync " + std::to_string(id) + " 2>/dev/null");
    auto held = [](uint32_t bit) { return (g_window.input.keys & bit) != 0; };

    // The click matters: an X event carries the modifiers as they were just before it, so the
    // Shift press itself does not show Shift yet, but the button press does. For the same reason
    // the release of Shift still reports it as held.
    run("xdotool mousemove --window " + std::to_string(id) + " 400 300 keydown shift click 1");
    ASSERT_TRUE(eventually([&] { return held(DEVUI_KEY_SHIFT); }));
    run("xdotool keyup shift");
    EXPECT_TRUE(eventually([&] { return !held(DEVUI_KEY_SHIFT); }, 1s)) << "Shift released";

    run("xdotool keydown ctrl click 1");
    ASSERT_TRUE(eventually([&] { return held(DEVUI_KEY_CTRL); }));
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    // X refuses the focus to a window that is not viewable, and Xlib's default handler ends the
    // program on that error, so the window is mapped and given time to appear first.
    XMapWindow(d, other);
    XSync(d, False);
    std::this_thread::sleep_for(200ms);
    XSetInputFocus(d, other, RevertToParent, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(eventually([&] { return !held(DEVUI_KEY_CTRL); }, 1s)) << "Ctrl cleared when the focus left";
    // Only now is the key let go, so the check above rests on the focus change alone. Left
    // pressed, it would affect the input of later tests.
    run("xdotool keyup ctrl");
    XDestroyWindow(d, other);
    XCloseDisplay(d);
}

// The program's window carries the program's own icon.
TEST_F(WindowX11, TheProgramsWindowHasTheProgramsIcon_LinuxOnly) {
    std::ifstream f(std::string(MORV_SOURCE_DIR) + "/src/core/icons/morvforge.png", std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto want = window::decodeIcon(png);
    ASSERT_TRUE(want.ok());
    ASSERT_EQ(want.value.side, 64u);
    App a;
    // Goes through the program's own way of opening the window, since the icon under test is the
    // one set there.
    openWindow(a);
    unsigned long id = findWindow("MorvForge");
    ASSERT_NE(id, 0u);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Atom type;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Offset and length count 32-bit units, so the limit of 1 << 20 is far above the 4098 needed
    // here.
    XGetWindowProperty(d, id, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                       &n, &after, &data);
    ASSERT_NE(data, nullptr) << "the window has an icon";
    // The property holds width, height and then one value per pixel: 2 + 4096 = 4098.
    ASSERT_EQ(n, 2u + 64 * 64);
    const long* v = reinterpret_cast<const long*>(data);  // format 32 comes in longs
    EXPECT_EQ(v[0], 64);
    EXPECT_EQ(v[1], 64);
    size_t same = 0;
    // Where long has 64 bits the pixel is in the lower half, so the cast drops the rest before
    // comparing.
    for (size_t i = 0; i < 64 * 64; ++i) same += uint32_t(v[2 + i]) == want.value.pixels[i];
    EXPECT_EQ(same, 64u * 64u) << "the pixels of the program's PNG";
    XFree(data);
    XCloseDisplay(d);
    std::free(want.value.pixels);
}
#endif

#ifdef _WIN32
// The fixture exists only in the Xlib build, so these are plain tests under the same names,
// reported as skipped.
TEST(WindowX11, TheProgramsWindowHasTheProgramsIcon_LinuxOnly) { GTEST_SKIP() << "the Xlib host is Linux's"; }
TEST(WindowX11, TheRealWindowTakesClicksTypingAndTheClipboard_LinuxOnly) { GTEST_SKIP() << "the Xlib host is Linux's"; }
TEST(WindowX11, At144DpiTheWindowIsOneAndAHalfTimesAsLarge_LinuxOnly) { GTEST_SKIP() << "the Xlib host is Linux's"; }
TEST(WindowX11, AReleasedModifierDoesNotStaySet_LinuxOnly) { GTEST_SKIP() << "the Xlib host is Linux's"; }
#endif
