// The Win32 host through real input (under Wine on the test machines): held modifiers follow key
// releases and focus loss, and the icon's mask is all zero. Then the real window as the X server
// under Wine has it: found by its title, clicked and typed into through XTEST at the coordinates
// of the layout, the real clipboard, the window manager's close, and the screen compared with the
// frame buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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

#ifdef _WIN32
#include <windows.h>
#endif

using namespace std::chrono_literals;

#ifdef _WIN32
namespace {
using wintest::eventually;

// Opens a window and waits until it can be found by class and title and is visible. Both titles
// have to be the same text, as one opens the window and the other finds it. On a timeout the last
// lookup is returned, which may be null.
HWND openWindow(const wchar_t* title, const char* narrow, const std::string& icon) {
    window::Open(narrow, icon, [](const std::string&, const std::string&) {});
    HWND w = nullptr;
    eventually([&] { return (w = FindWindowW(L"MorvForge", title)) != nullptr && IsWindowVisible(w); });
    return w;
}

// Feeds the key into the system's input, so it reaches the window that has the focus. A key sent
// down stays down for the system until its release is sent, so each press in a test needs one.
void key(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof in);
}

// The two mouse events carry no position and act where the cursor stands, so the client point is
// turned into screen coordinates and the cursor moved there first.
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

// A destructor also runs when an ASSERT leaves the test early, so the next test does not meet this
// window.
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
    // Injected keys go to the foreground window, so this one has to be in front before the first
    // press.
    SetForegroundWindow(w);
    std::this_thread::sleep_for(300ms);
    auto held = [](uint32_t bit) { return (g_window.input.keys & bit) != 0; };
    key(VK_SHIFT, false);
    clickAt(w, 400, 300);
    // The window thread takes the input a little later, so the key state is polled rather than
    // read once.
    ASSERT_TRUE(eventually([&] { return held(DEVUI_KEY_SHIFT); }));
    key(VK_SHIFT, true);
    EXPECT_TRUE(eventually([&] { return !held(DEVUI_KEY_SHIFT); }, 1s)) << "Shift released";

    key(VK_CONTROL, false);
    clickAt(w, 400, 300);
    ASSERT_TRUE(eventually([&] { return held(DEVUI_KEY_CTRL); }));
    // SendMessageW returns after the window has handled the message, so the next line can check
    // without polling.
    SendMessageW(w, WM_KILLFOCUS, 0, 0);
    EXPECT_FALSE(held(DEVUI_KEY_CTRL)) << "Ctrl cleared when the focus left";
    // The window was merely told that the focus left; for the system Ctrl is still down until this
    // release.
    key(VK_CONTROL, true);
}

TEST(WindowWin32, TheIconsMaskIsAllZero_WindowsOnly) {
    Closer closer;
    std::ifstream f(std::string(MORV_SOURCE_DIR) + "/src/core/icons/morvforge.png", std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(png.empty());
    HWND w = openWindow(L"MorvForge icon", "MorvForge icon", png);
    ASSERT_NE(w, nullptr);
    // The window keeps this icon, so the test does not destroy it. GetIconInfo makes new bitmaps
    // for the caller, and those are deleted at the end.
    HICON icon = reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_BIG, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(icon, &ii));
    BITMAP bm{};
    GetObjectW(ii.hbmMask, sizeof bm, &bm);
    // Sized from the row width in bytes, padding included: at one bit per pixel a 64 x 64 mask
    // takes 8 x 64 = 512 bytes.
    std::vector<unsigned char> bits(size_t(bm.bmWidthBytes) * size_t(bm.bmHeight));
    LONG got = GetBitmapBits(ii.hbmMask, LONG(bits.size()), bits.data());
    // The buffer starts as zeros, so a failed read would look like an empty mask without this
    // check.
    EXPECT_GT(got, 0);
    size_t set = 0;
    for (unsigned char b : bits) set += b != 0;
    EXPECT_EQ(set, 0u) << "the colour's alpha alone decides what shows";
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
}

namespace {
std::string run(const std::string& cmd) { return wintest::shell(cmd); }

class WindowWin32Screen : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // Without a window manager the tests are skipped, but a missing tool below is a failure.
        // "command -v" prints nothing for a tool that is not installed, and a failed ASSERT in
        // SetUp keeps the test body from running.
        if (!wintest::haveWindowManager(&why)) GTEST_SKIP() << why;
        for (const char* tool : {"xdotool", "xclip", "xprop", "xwd", "xmodmap"})
            ASSERT_NE(run(std::string("command -v ") + tool), "") << tool << " is missing: scripts/setup installs it";
    }
    void TearDown() override {
        window::Close();
        eventually([] { return !window::IsOpen(); });
    }
    wintest::Seen seen;
};
}  // namespace

TEST_F(WindowWin32Screen, TheRealWindowTakesClicksTypingAndTheClipboard_WindowsOnly) {
    window::State st = wintest::content();
    // Computed from the same state that Show sends below, so the points to click belong to what is
    // on the screen.
    wintest::Layout l = wintest::layout(st);
    ASSERT_GT(l.update.x, 0);
    ASSERT_GT(l.set.x, 0);

    window::Open("MorvForge E2E", {}, seen.handler());
    ASSERT_TRUE(eventually([&] { return seen.has("opened"); }));
    window::Show(st);
    unsigned long id = wintest::findWindow("MorvForge E2E");
    ASSERT_NE(id, 0u) << "found by its title\n" << run("xwininfo -root -tree 2>&1 | head -30");
    // xdotool types into the focused window, so the window is activated first; --sync waits until
    // that has happened.
    run("xdotool windowactivate --sync " + std::to_string(id) + " 2>/dev/null");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(wintest::sameAsFrame(id, "win32-overview.png")) << "the screen shows the frame buffer bit for bit";

    wintest::click(id, l.update);
    EXPECT_TRUE(eventually([&] { return seen.has("update"); })) << "\"Update now\" gives the update event";

    wintest::click(id, l.settings);
    wintest::click(id, l.field);
    // A character outside the basic plane arrives as two WM_CHAR units, a surrogate pair.
    run("xdotool type --delay 60 'abc'");
    // U+1F600 is the pair D83D DE00 in UTF-16 and the four bytes F0 9F 98 80 in UTF-8, which is
    // what the event has to carry once both halves are joined.
    ASSERT_TRUE(wintest::typeKeysym("U1F600")) << "a key code for the character";
    wintest::click(id, l.set);
    std::string text;
    ASSERT_TRUE(eventually([&] { return seen.has("wow", &text); }));
    EXPECT_EQ(text, "abc\xf0\x9f\x98\x80") << "typed text with a 4-byte character";

    // Paste from the X clipboard, which Wine bridges to the Windows one, then copy the whole
    // field back to it.
    run("printf 'pasted' | xclip -selection clipboard -i >/dev/null 2>&1");
    // The "wow" event from the first part would end the next wait at once, with the old text.
    seen.clear();
    wintest::click(id, l.field);
    // End puts the caret behind the existing text, so the paste is appended to it.
    run("xdotool key --delay 30 End ctrl+v");
    wintest::click(id, l.set);
    ASSERT_TRUE(eventually([&] { return seen.has("wow", &text); }));
    EXPECT_EQ(text, "abc\xf0\x9f\x98\x80pasted");
    wintest::click(id, l.field);
    run("xdotool key ctrl+c");
    std::string copied;
    EXPECT_TRUE(eventually([&] {
        // The copy reaches the X side with a delay, so it is read until it matches. The timeout
        // keeps one read from hanging when the clipboard's owner does not answer.
        copied = run("timeout 2 xclip -selection clipboard -o 2>/dev/null");
        return copied == "abc\xf0\x9f\x98\x80pasted";
    })) << copied;

    // Every page on the screen, saved for a look.
    for (int i = 0; i < 6; ++i) {
        wintest::click(id, l.nav[i]);
        // Gives the new page time to reach the screen before it is compared with the frame buffer.
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(wintest::sameAsFrame(id, std::string("win32-page-") + wintest::PAGE_NAMES[i] + ".png"))
            << wintest::PAGE_NAMES[i];
    }

    // The window manager's close sends WM_DELETE_WINDOW, which Wine turns into the close box's
    // WM_CLOSE.
    wintest::closeByWindowManager(id);
    // The test has not called window::Close here, so the task ends through the window's own close
    // message.
    EXPECT_TRUE(eventually([] { return !window::IsOpen(); })) << "closed by the window manager";
}

// The program's window carries the program's own icon, as Windows and the X side see it.
TEST_F(WindowWin32Screen, TheProgramsWindowHasTheProgramsIcon_WindowsOnly) {
    std::ifstream f(std::string(MORV_SOURCE_DIR) + "/src/core/icons/morvforge.png", std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto want = window::decodeIcon(png);
    ASSERT_TRUE(want.ok());
    // The bitmap header and the buffer below are written for 64 x 64, so an icon of another size
    // has to stop the test here.
    ASSERT_EQ(want.value.side, 64u);
    App a;
    // This overload takes the App and belongs to the program, unlike the helper above, so the icon
    // under test is the one the program passes itself.
    openWindow(a);
    HWND w = nullptr;
    ASSERT_TRUE(eventually([&] { return (w = FindWindowW(L"MorvForge", L"MorvForge")) != nullptr && IsWindowVisible(w); }));
    HICON icon = reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_BIG, 0));
    ASSERT_NE(icon, nullptr) << "the window has an icon";
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(icon, &ii));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 64;
    // A negative height asks for rows from the top down, the order of the decoded pixels. A
    // positive one would deliver the picture upside down.
    bi.bmiHeader.biHeight = -64;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> got(64 * 64);
    HDC dc = GetDC(nullptr);
    // Returns the number of rows copied, so 64 means the whole picture. At 32 bits a pixel reads
    // as alpha, red, green, blue from the top byte, as decodeIcon stores it, so the comparison
    // covers alpha too.
    int rows = GetDIBits(dc, ii.hbmColor, 0, 64, got.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    EXPECT_EQ(rows, 64);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.value.pixels)) << "the pixels of the program's PNG";
    std::free(want.value.pixels);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    if (ii.hbmColor) DeleteObject(ii.hbmColor);

    unsigned long id = wintest::findWindow("MorvForge");
    ASSERT_NE(id, 0u);
    std::string x = wintest::property(id, "_NET_WM_ICON");
    // The message is cut to 60 characters because the property dump draws the whole icon.
    EXPECT_NE(x.find("Icon (64 x 64)"), std::string::npos) << "the X side has it too: " << x.substr(0, 60);
}

// Wine reads the screen's DPI (the LogPixels setting) once, when a process starts: the test sets
// it in its own prefix and runs again in a new process, which does the checks.
TEST_F(WindowWin32Screen, At144DpiTheWindowIsOneAndAHalfTimesAsLarge_WindowsOnly) {
    // Has to be kept equal to the name of this test: it is the filter for the second process, and
    // a filter that matches no test normally ends with code 0, which would look like success.
    const char* self = "WindowWin32Screen.At144DpiTheWindowIsOneAndAHalfTimesAsLarge_WindowsOnly";
    // The variable tells the two runs apart: without it the test prepares the setting and starts
    // itself, with it the checks below run.
    if (!std::getenv("MORVFORGE_TEST_AT_144_DPI")) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        DWORD old = 0, size = sizeof old, type = 0;
        // Remembers whether there was a value, so that the setting is put back or removed again
        // afterwards.
        bool had = RegQueryValueExW(key, L"LogPixels", nullptr, &type, reinterpret_cast<BYTE*>(&old), &size) ==
                       ERROR_SUCCESS &&
                   type == REG_DWORD;
        DWORD dpi = 144;
        ASSERT_EQ(RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi),
                  ERROR_SUCCESS);
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        // The path is quoted because it may contain spaces. CreateProcessW may write into its
        // command line, so it gets the string's own buffer and not a literal.
        std::wstring line = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" + std::wstring(self, self + std::strlen(self));
        // The new process inherits this environment. The variable is removed right after the
        // start, so this process does not take the other branch later.
        SetEnvironmentVariableW(L"MORVFORGE_TEST_AT_144_DPI", L"1");
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        BOOL started = CreateProcessW(exe, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
        SetEnvironmentVariableW(L"MORVFORGE_TEST_AT_144_DPI", nullptr);
        // Starts as a failure, so 0 has to come from the finished process. One still running after
        // the 120 seconds reports STILL_ACTIVE, which is not 0 either.
        DWORD code = 1;
        if (started) {
            WaitForSingleObject(pi.hProcess, 120000);
            GetExitCodeProcess(pi.hProcess, &code);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        // Done before the checks, because a failing ASSERT returns from the test and would leave
        // 144 DPI in the prefix.
        if (had) RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old), sizeof old);
        else RegDeleteValueW(key, L"LogPixels");
        RegCloseKey(key);
        ASSERT_TRUE(started);
        EXPECT_EQ(code, 0u) << "the checks at 144 DPI, in the process above";
        return;
    }
    window::Open("MorvForge DPI", {}, seen.handler());
    ASSERT_TRUE(eventually([&] { return seen.has("opened"); }));
    HWND w = nullptr;
    ASSERT_TRUE(eventually([&] { return (w = FindWindowW(L"MorvForge", L"MorvForge DPI")) != nullptr && IsWindowVisible(w); }));
    EXPECT_EQ(GetDpiForWindow(w), 144u);
    // 144 DPI is 144 / 96 = 1.5 times the normal scale, so 1080 x 720 stands for 720 x 480 at 96
    // DPI.
    ASSERT_TRUE(eventually([] { return g_window.width == 1080 && g_window.height == 720; }))
        << g_window.width << "x" << g_window.height;
    EXPECT_EQ(g_window.step, 1);
    RECT c;
    GetClientRect(w, &c);
    EXPECT_EQ(c.right, 1080);
    EXPECT_EQ(c.bottom, 720);
    // The smallest outer size less the frame is the smallest client size.
    MINMAXINFO mm{};
    SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    RECT frame{0, 0, 0, 0};
    // Growing an empty rectangle gives the frame alone: left and top become negative, so right -
    // left and bottom - top are the sums of both borders. The remaining 720 x 480 is 480 x 320 at
    // 96 DPI.
    AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, 144);
    EXPECT_EQ(mm.ptMinTrackSize.x - (frame.right - frame.left), 720);
    EXPECT_EQ(mm.ptMinTrackSize.y - (frame.bottom - frame.top), 480);
    // (Wine keeps the smallest size to itself rather than in the X window's size hints.)
    unsigned long id = wintest::findWindow("MorvForge DPI");
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(wintest::sameAsFrame(id, "win32-dpi144.png"));
}
#else
// The same names exist on other systems, so the tests are listed there as skipped. They use plain
// TEST because the fixture is compiled for Windows alone.
TEST(WindowWin32Screen, At144DpiTheWindowIsOneAndAHalfTimesAsLarge_WindowsOnly) { GTEST_SKIP() << "the Win32 host is Windows'"; }
TEST(WindowWin32Screen, TheRealWindowTakesClicksTypingAndTheClipboard_WindowsOnly) {
    GTEST_SKIP() << "the Win32 host is Windows'";
}
TEST(WindowWin32Screen, TheProgramsWindowHasTheProgramsIcon_WindowsOnly) { GTEST_SKIP() << "the Win32 host is Windows'"; }
TEST(WindowWin32, AReleasedModifierDoesNotStaySet_WindowsOnly) { GTEST_SKIP() << "the Win32 host is Windows'"; }
TEST(WindowWin32, TheIconsMaskIsAllZero_WindowsOnly) { GTEST_SKIP() << "the Win32 host is Windows'"; }
#endif
