// The Win32 host through real input (under Wine on the test machines): held modifiers follow key
// releases and focus loss, and the icon's mask is all zero.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "window/driver.h"
#include "window/window.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace std::chrono_literals;

#ifdef _WIN32
namespace {
template <class F>
bool eventually(F f, std::chrono::milliseconds most = 5s) {
    auto until = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

HWND openWindow(const wchar_t* title, const char* narrow, const std::string& icon) {
    window::Open(narrow, icon, [](const std::string&, const std::string&) {});
    HWND w = nullptr;
    eventually([&] { return (w = FindWindowW(L"MorvForge", title)) != nullptr && IsWindowVisible(w); });
    return w;
}

void key(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof in);
}

void clickAt(HWND w, int x, int y) {
    POINT p{x, y};
    ClientToScreen(w, &p);
    SetCursorPos(p.x, p.y);
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, in, sizeof in[0]);
}

struct Closer {
    ~Closer() {
        window::Close();
        eventually([] { return !window::IsOpen(); });
    }
};
}  // namespace

TEST(WindowWin32, AReleasedModifierDoesNotStaySet_WindowsOnly) {
    Closer closer;
    HWND w = openWindow(L"MorvForge keys", "MorvForge keys", {});
    ASSERT_NE(w, nullptr);
    SetForegroundWindow(w);
    std::this_thread::sleep_for(300ms);
    auto held = [](uint32_t bit) { return (g_window.input.keys & bit) != 0; };
    key(VK_SHIFT, false);
    clickAt(w, 400, 300);
    ASSERT_TRUE(eventually([&] { return held(DEVUI_KEY_SHIFT); }));
    key(VK_SHIFT, true);
    EXPECT_TRUE(eventually([&] { return !held(DEVUI_KEY_SHIFT); }, 1s)) << "Shift released";

    key(VK_CONTROL, false);
    clickAt(w, 400, 300);
    ASSERT_TRUE(eventually([&] { return held(DEVUI_KEY_CTRL); }));
    SendMessageW(w, WM_KILLFOCUS, 0, 0);
    EXPECT_FALSE(held(DEVUI_KEY_CTRL)) << "Ctrl cleared when the focus left";
    key(VK_CONTROL, true);
}

TEST(WindowWin32, TheIconsMaskIsAllZero_WindowsOnly) {
    Closer closer;
    std::ifstream f(std::string(MORV_SOURCE_DIR) + "/src/core/icons/morvforge.png", std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(png.empty());
    HWND w = openWindow(L"MorvForge icon", "MorvForge icon", png);
    ASSERT_NE(w, nullptr);
    HICON icon = reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_BIG, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(icon, &ii));
    BITMAP bm{};
    GetObjectW(ii.hbmMask, sizeof bm, &bm);
    std::vector<unsigned char> bits(size_t(bm.bmWidthBytes) * size_t(bm.bmHeight));
    LONG got = GetBitmapBits(ii.hbmMask, LONG(bits.size()), bits.data());
    EXPECT_GT(got, 0);
    size_t set = 0;
    for (unsigned char b : bits) set += b != 0;
    EXPECT_EQ(set, 0u) << "the colour's alpha alone decides what shows";
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
}
#else
TEST(WindowWin32, AReleasedModifierDoesNotStaySet_WindowsOnly) { GTEST_SKIP() << "the Win32 host is Windows'"; }
TEST(WindowWin32, TheIconsMaskIsAllZero_WindowsOnly) { GTEST_SKIP() << "the Win32 host is Windows'"; }
#endif
