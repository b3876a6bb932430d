#include "window/e2e.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "window/driver.h"
#include "window/winutil.h"
#include "window/xserver.h"

// Last: Xlib's macros must not meet the headers above.
#ifndef _WIN32
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace wintest {

bool Seen::has(const std::string& c, std::string* text) {
    std::lock_guard<std::mutex> lock(mu);
    for (auto& e : events)
        if (e.first == c) {
            if (text) *text = e.second;
            return true;
        }
    return false;
}

void Seen::clear() {
    std::lock_guard<std::mutex> lock(mu);
    events.clear();
}

window::Handler Seen::handler() {
    return [this](const std::string& c, const std::string& t) {
        std::lock_guard<std::mutex> lock(mu);
        events.emplace_back(c, t);
    };
}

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

const char* const PAGE_NAMES[6] = {"overview", "accounts", "settings", "health", "log", "assistants"};

Layout layout(const window::State& st) {
    Layout l{};
    Session w;
    w.show(st);
    devui_rect r;
    const char* pages[] = {"Overview", "Accounts", "Settings", "Health", "Log", "AI assistants"};
    for (int i = 0; i < 6; ++i)
        if (find(pages[i], &r)) l.nav[i] = centre(r);
    if (find("Update now", &r)) l.update = centre(r);
    l.settings = l.nav[2];
    w.click(l.settings);
    if (find("Type a path", &r)) l.field = {r.x + 140, r.y + r.h / 2};
    if (find("Set folder", &r)) l.set = centre(r);
    return l;
}

namespace {
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}
}  // namespace

unsigned long findWindow(const std::string& title) {
    std::string out;
    eventually([&] {
        out = shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
        return !out.empty();
    });
    return std::strtoul(out.c_str(), nullptr, 10);
}

void click(unsigned long id, devui_point p) {
    shell("xdotool mousemove --window " + std::to_string(id) + " " + std::to_string(p.x) + " " + std::to_string(p.y) +
          " click 1");
}

void closeByWindowManager(unsigned long id) {
    shell("xdotool windowactivate --sync " + std::to_string(id) + " 2>/dev/null");
    shell("xdotool key alt+F4");
}

bool typeKeysym(const std::string& keysym) {
#ifndef _WIN32
    // On a free key code of its own: xdotool's own remapping for one key press races the
    // window's reading of the new keyboard map.
    std::string code = trimmed(shell("xmodmap -pke | awk '$3 == \"=\" && NF == 3 && $2 > 200 { print $2; exit }'"));
    std::string restore;
#else
    // Wine makes characters only of keys it found a scan code for when it read the keyboard, so
    // a free key code types nothing: the Q key lends its code for the one press.
    std::string code = trimmed(shell("xmodmap -pke | awk '$4 == \"q\" { print $2; exit }'"));
    std::string restore = "keycode " + code + " = q Q";
#endif
    if (code.empty()) return false;
    shell("xmodmap -e 'keycode " + code + " = " + keysym + " " + keysym + "'");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shell("xdotool key --delay 60 " + keysym);
    if (!restore.empty()) {
        shell("xmodmap -e '" + restore + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return true;
}

std::string property(unsigned long id, const std::string& name) {
    std::string out = trimmed(shell("xprop -id " + std::to_string(id) + " " + name + " 2>/dev/null"));
    size_t eq = out.find(" = ");
    return eq == std::string::npos ? std::string() : out.substr(eq + 3);
}

#ifndef _WIN32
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
#else
}  // namespace wintest
#include <process.h>
namespace wintest {
// From xwd's dump of the window: a big-endian header, the window's name, the colour map, then
// the image rows in the image's own byte order. Only the true-colour 24/32-bit case is read.
std::vector<uint32_t> screenshot(unsigned long id, int* w, int* h) {
    std::vector<uint32_t> out;
    static int n = 0;
    std::string unix = "/tmp/morvforge-shot-" + std::to_string(_getpid()) + "-" + std::to_string(++n) + ".xwd";
    shell("xwd -silent -id " + std::to_string(id) + " -out " + unix);
    std::string win = "Z:" + unix;
    std::ifstream f(win, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    f.close();
    std::remove(win.c_str());
    auto be = [&](size_t field) {
        size_t at = field * 4;
        if (at + 4 > data.size()) return uint32_t(0);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    uint32_t header = be(0), format = be(2), width = be(4), height = be(5), order = be(7), bpp = be(11),
             line = be(12), ncolours = be(19);
    if (format != 2 || bpp != 32 || be(14) != 0xFF0000 || be(15) != 0xFF00 || be(16) != 0xFF) return out;
    size_t at = size_t(header) + size_t(ncolours) * 12;
    if (at + size_t(line) * height > data.size()) return out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* q = p + size_t(y) * line + size_t(x) * 4;
            uint32_t v = order == 0 ? uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16
                                    : uint32_t(q[3]) | uint32_t(q[2]) << 8 | uint32_t(q[1]) << 16;
            out.push_back(0xFF000000u | v);
        }
    *w = int(width);
    *h = int(height);
    return out;
}
#endif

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
    if (!shot.empty()) savePng(artefactDir() + "/" + save, shot.data(), w, h);
    return same;
}

}  // namespace wintest
