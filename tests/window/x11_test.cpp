// The real window on an X server: found by its title, clicked and typed into through XTEST at the
// coordinates of the layout, the real clipboard, the window manager's close, and what is on the
// screen compared with the frame buffer.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "window/driver.h"
#include "window/views.h"
#include "window/window.h"
#include "window/winutil.h"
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
struct Seen {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> events;
    bool has(const std::string& c, std::string* text = nullptr) {
        std::lock_guard<std::mutex> lock(mu);
        for (auto& e : events)
            if (e.first == c) {
                if (text) *text = e.second;
                return true;
            }
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu);
        events.clear();
    }
};

template <class F>
bool eventually(F f, std::chrono::milliseconds most = 5s) {
    auto until = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

std::string run(const std::string& cmd) { return wintest::shell(cmd); }

unsigned long findWindow(const std::string& title) {
    std::string out;
    eventually([&] {
        out = run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
        return !out.empty();
    });
    return std::strtoul(out.c_str(), nullptr, 10);
}

void click(unsigned long id, devui_point p) {
    run("xdotool mousemove --window " + std::to_string(id) + " " + std::to_string(p.x) + " " + std::to_string(p.y) +
        " click 1");
}

// The window's content as the X server has it, 0xFFRRGGBB.
std::vector<uint32_t> screenshot(unsigned long id, int* w, int* h) {
    std::vector<uint32_t> out;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return out;
    XWindowAttributes a;
    XGetWindowAttributes(d, id, &a);
    XImage* img = XGetImage(d, id, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (img) {
        *w = a.width;
        *h = a.height;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) out.push_back(0xFF000000u | uint32_t(XGetPixel(img, x, y)));
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return out;
}

bool sameAsFrame(unsigned long id, const std::string& save) {
    int w = 0, h = 0;
    std::vector<uint32_t> shot;
    bool same = eventually([&] {
        shot = screenshot(id, &w, &h);
        if (w != g_window.pixels_width || h != g_window.pixels_height || !g_window.pixels) return false;
        for (size_t i = 0; i < shot.size(); ++i)
            if (shot[i] != (g_window.pixels[i] | 0xFF000000u)) return false;
        return true;
    });
    if (!shot.empty()) wintest::savePng(wintest::artefactDir() + "/" + save, shot.data(), w, h);
    return same;
}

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
    XCloseDisplay(d);
}

class WindowX11 : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!wintest::haveDisplay(&why)) GTEST_SKIP() << why;
        for (const char* tool : {"xdotool", "xclip", "xprop"})
            ASSERT_NE(run(std::string("command -v ") + tool), "") << tool << " is missing: scripts/setup installs it";
    }
    void TearDown() override {
        window::Close();
        eventually([] { return !window::IsOpen(); });
        setXftDpi(nullptr);
    }
    window::Handler handler() {
        return [this](const std::string& c, const std::string& t) {
            std::lock_guard<std::mutex> lock(seen.mu);
            seen.events.emplace_back(c, t);
        };
    }
    Seen seen;
};

window::State content() {
    window::State st;
    st.Addon = {"2.4.1", "MorvUI 2.4.1 is installed.", 1, {}};
    window::Service s;
    s.Name = "morvbid";
    s.Link = "1";
    s.Site = "Not linked, which is optional.";
    s.Hint = "Get a connect code on the site.";
    st.Services = {s};
    st.Folder.Path = "/home/u/Games/World of Warcraft/_forever_";
    st.Updates = {"MorvForge 1.0.1 is the newest.", 1};
    st.Checks = {{"WoW folder", "The folder is readable.", "", "", "", 1}};
    for (int i = 0; i < 30; ++i) st.Lines.push_back("2026-12-31 11:" + std::to_string(10 + i) + " a log line");
    st.LogFile = "/home/u/.config/morvforge/morvforge.log";
    return st;
}

struct Layout {
    devui_point update, settings, field, set, nav[6];
};

// The same content at the same size laid out without a window: the coordinates to click at.
Layout layout(const window::State& st) {
    Layout l{};
    wintest::Session w;
    w.show(st);
    devui_rect r;
    const char* pages[] = {"Overview", "Accounts", "Settings", "Health", "Log", "AI assistants"};
    for (int i = 0; i < 6; ++i)
        if (wintest::find(pages[i], &r)) l.nav[i] = wintest::centre(r);
    if (wintest::find("Update now", &r)) l.update = wintest::centre(r);
    l.settings = l.nav[2];
    w.click(l.settings);
    if (wintest::find("Type a path", &r)) l.field = {r.x + 140, r.y + r.h / 2};
    if (wintest::find("Set folder", &r)) l.set = wintest::centre(r);
    return l;
}
}  // namespace

TEST_F(WindowX11, TheRealWindowTakesClicksTypingAndTheClipboard_LinuxOnly) {
    window::State st = content();
    Layout l = layout(st);
    ASSERT_GT(l.update.x, 0);
    ASSERT_GT(l.set.x, 0);

    window::Open("MorvForge E2E", {}, handler());
    ASSERT_TRUE(eventually([&] { return seen.has("opened"); }));
    window::Show(st);
    unsigned long id = findWindow("MorvForge E2E");
    ASSERT_NE(id, 0u) << "found by its title\n" << run("xwininfo -root -tree 2>&1 | head -30; xdotool search --name MorvForge 2>&1");
    EXPECT_NE(run("xprop -id " + std::to_string(id) + " WM_CLASS").find("\"morvforge\", \"MorvForge\""), std::string::npos);
    run("xdotool windowactivate --sync " + std::to_string(id) + " 2>/dev/null");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(sameAsFrame(id, "x11-overview.png")) << "the screen shows the frame buffer bit for bit";

    click(id, l.update);
    EXPECT_TRUE(eventually([&] { return seen.has("update"); })) << "\"Update now\" gives the update event";

    click(id, l.settings);
    click(id, l.field);
    // The 4-byte character goes on a free key of its own first: xdotool's own remapping for one
    // key press races the window's reading of the new keyboard map.
    std::string spare = run("xmodmap -pke | awk '$3 == \"=\" && NF == 3 && $2 > 200 { print $2; exit }'");
    while (!spare.empty() && (spare.back() == '\n' || spare.back() == ' ')) spare.pop_back();
    ASSERT_FALSE(spare.empty()) << "a free key code";
    run("xmodmap -e 'keycode " + spare + " = U1F600 U1F600'");
    std::this_thread::sleep_for(300ms);
    run("xdotool type --delay 60 'abc'");
    run("xdotool key --delay 60 U1F600");
    click(id, l.set);
    std::string text;
    ASSERT_TRUE(eventually([&] { return seen.has("wow", &text); }));
    EXPECT_EQ(text, "abc\xf0\x9f\x98\x80") << "typed text with a 4-byte character";

    // Paste from the real clipboard, then copy the whole field back to it.
    run("printf 'pasted' | xclip -selection clipboard -i >/dev/null 2>&1");
    seen.clear();
    click(id, l.field);
    run("xdotool key --delay 30 End ctrl+v");
    click(id, l.set);
    ASSERT_TRUE(eventually([&] { return seen.has("wow", &text); }));
    EXPECT_EQ(text, "abc\xf0\x9f\x98\x80pasted");
    click(id, l.field);
    run("xdotool key ctrl+c");
    std::string copied;
    EXPECT_TRUE(eventually([&] {
        copied = run("timeout 2 xclip -selection clipboard -o 2>/dev/null");
        return copied == "abc\xf0\x9f\x98\x80pasted";
    })) << copied;

    // Every page on the screen, saved for a look.
    const char* names[] = {"overview", "accounts", "settings", "health", "log", "assistants"};
    for (int i = 0; i < 6; ++i) {
        click(id, l.nav[i]);
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(sameAsFrame(id, std::string("x11-page-") + names[i] + ".png")) << names[i];
    }

    // The window manager's close (Alt+F4 in openbox) sends WM_DELETE_WINDOW.
    run("xdotool key alt+F4");
    EXPECT_TRUE(eventually([] { return !window::IsOpen(); })) << "closed by the window manager";
}

TEST_F(WindowX11, At144DpiTheWindowIsOneAndAHalfTimesAsLarge_LinuxOnly) {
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

    run("xdotool mousemove --window " + std::to_string(id) + " 400 300 keydown shift click 1");
    ASSERT_TRUE(eventually([&] { return held(DEVUI_KEY_SHIFT); }));
    run("xdotool keyup shift");
    EXPECT_TRUE(eventually([&] { return !held(DEVUI_KEY_SHIFT); }, 1s)) << "Shift released";

    run("xdotool keydown ctrl click 1");
    ASSERT_TRUE(eventually([&] { return held(DEVUI_KEY_CTRL); }));
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(d, other);
    XSync(d, False);
    std::this_thread::sleep_for(200ms);
    XSetInputFocus(d, other, RevertToParent, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(eventually([&] { return !held(DEVUI_KEY_CTRL); }, 1s)) << "Ctrl cleared when the focus left";
    run("xdotool keyup ctrl");
    XDestroyWindow(d, other);
    XCloseDisplay(d);
}
#endif

#ifdef _WIN32
TEST(WindowX11, TheRealWindowTakesClicksTypingAndTheClipboard_LinuxOnly) { GTEST_SKIP() << "the Xlib host is Linux's"; }
TEST(WindowX11, At144DpiTheWindowIsOneAndAHalfTimesAsLarge_LinuxOnly) { GTEST_SKIP() << "the Xlib host is Linux's"; }
TEST(WindowX11, AReleasedModifierDoesNotStaySet_LinuxOnly) { GTEST_SKIP() << "the Xlib host is Linux's"; }
#endif
