// The native window on Windows: one Win32 window fed by the frame driver. It maps messages to the
// toolkit's input, answers the request bits, puts text on and takes text from the clipboard, and
// pumps messages for the window task until the window is gone.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "devui/core.h"
#include "window/driver.h"
#include "window/handover.h"
#include "window/host.h"
#include "window/host_keys.h"

namespace {

// The host record: plain values only, so that it needs no destructor when the process ends while
// the window thread still runs.
struct win32_host {
    // Stays set after the window is destroyed, until window_next clears the record; alive tells
    // whether the window can still be used.
    HWND window;
    HCURSOR cursors[3];
    uint8_t shape;
    HICON icon;
    uint16_t high;  // a high surrogate waiting for its low one
    // False while window_start prepares the window and again from WM_DESTROY on; handle_message
    // then leaves messages to Windows.
    bool alive;
    // A leave message has been asked for, which also means that the pointer is over the client
    // area.
    bool tracking;
};
win32_host s;
static_assert(std::is_trivially_destructible_v<win32_host>, "the host record needs no destructor");

// The handle other threads post to, kept apart from the record because that one is not atomic. It
// is set near the end of window_start and cleared in WM_DESTROY.
std::atomic<HWND> s_wake{nullptr};
// The class outlives the window, so a later window_start must not register it again.
bool registered;
const wchar_t CLASS_NAME[] = L"MorvForge";
constexpr uint32_t CLIP_LIMIT = 65536;

LRESULT CALLBACK handle_message(HWND, UINT, WPARAM, LPARAM);

// Shift, and Ctrl unless Alt is down too (AltGr gives no Ctrl); every other key bit cleared.
void hold_modifiers() {
    uint32_t keys = 0;
    if (GetKeyState(VK_SHIFT) < 0) keys |= DEVUI_KEY_SHIFT;
    if (GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0) keys |= DEVUI_KEY_CTRL;
    // Replaces the whole field, so key_down adds its own key bit after this call.
    g_window.input.keys = keys;
}

bool minimised() { return s.window && IsIconic(s.window); }

void plan_frame() {
    if (minimised()) return;
    // A wait of 0 invalidates the window, and the WM_PAINT that follows runs the frame. A longer
    // wait sets timer 1 again, which replaces its earlier deadline; -1 plans nothing.
    int32_t wait = window_wait();
    if (wait == 0) InvalidateRect(s.window, nullptr, FALSE);
    else if (wait > 0) SetTimer(s.window, 1, UINT(wait), nullptr);
}

void take_requests() {
    uint32_t bits = window_requests();
    if (bits & WINDOW_CLOSE) {
        // The window is gone after this call, so the other bits are not acted on. window_requests
        // has left an open pending.
        DestroyWindow(s.window);
        return;
    }
    if (bits & WINDOW_OPEN) {
        if (IsIconic(s.window)) ShowWindow(s.window, SW_RESTORE);
        SetForegroundWindow(s.window);
    }
    if (bits & WINDOW_REDRAW) {
        g_window.dirty = true;
        // Planned here as well, because window_start calls this function outside the message
        // handler.
        plan_frame();
    }
}

devui_size work_size(HWND w) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi))
        return {mi.rcWork.right - mi.rcWork.left, mi.rcWork.bottom - mi.rcWork.top};
    // Without monitor information, a size far beyond a real screen leaves outer_size's result
    // unclipped.
    return {1 << 20, 1 << 20};
}

devui_size outer_size(HWND w, devui_size client, UINT dpi) {
    RECT r{0, 0, client.w, client.h};
    AdjustWindowRectExForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
    devui_size size{r.right - r.left, r.bottom - r.top}, work = work_size(w);
    if (size.w > work.w) size.w = work.w;
    if (size.h > work.h) size.h = work.h;
    return size;
}

// The casts keep the sign: during a captured drag the pointer can be left of or above the client
// area, and 0xFFFB must read as -5.
devui_point client_point(LPARAM l) { return {int16_t(LOWORD(l)), int16_t(HIWORD(l))}; }

// Another program may hold the clipboard for a moment, so this tries five times with 10 ms pauses.
// The window thread waits meanwhile.
bool open_clipboard() {
    for (int i = 0; i < 5; ++i) {
        if (OpenClipboard(s.window)) return true;
        Sleep(10);
    }
    return false;
}

void paste() {
    if (!window_editing() || !open_clipboard()) return;
    char* text = nullptr;
    int m = 0;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const wchar_t* units = data ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
    if (units) {
        // Bounded by the block's size, in case the text has no terminating zero.
        size_t room = GlobalSize(data) / sizeof(wchar_t), n = 0;
        while (n < room && units[n]) ++n;
        if (n >= 1 && n <= CLIP_LIMIT) {
            m = WideCharToMultiByte(CP_UTF8, 0, units, int(n), nullptr, 0, nullptr, nullptr);
            // The limit applies to the units and again to the bytes: 30000 units that take three
            // bytes each pass the first test, but their 90000 bytes are not pasted.
            if (m >= 1 && m <= int(CLIP_LIMIT)) {
                text = static_cast<char*>(std::malloc(size_t(m)));
                if (text) WideCharToMultiByte(CP_UTF8, 0, units, int(n), text, m, nullptr, nullptr);
            }
        }
        GlobalUnlock(data);
    }
    CloseClipboard();
    // Runs on a private copy after the clipboard is closed, so other programs need not wait for
    // it. text is null if a step above failed.
    if (text) window_paste({text, uint64_t(m)});
    std::free(text);
}

void key_down(WPARAM code, LPARAM l) {
    hold_modifiers();
    uint32_t ctrl = g_window.input.keys & DEVUI_KEY_CTRL;
    devui_input& in = g_window.input;
    if (code >= 8 && code <= 46) {
        uint32_t bit = window_key_bit(uint32_t(code));
        // Bit 30 tells that the key was already down. A held Enter or Escape counts once, while
        // Backspace and the arrows repeat.
        bool repeat = (l >> 30) & 1;
        if (!(repeat && (bit == DEVUI_KEY_ENTER || bit == DEVUI_KEY_ESCAPE))) in.keys |= bit;
        in.key_event = 1;
        window_pass();
        return;
    }
    in.key_event = 1;
    window_pass();
    // 0x56 is V and 0x43 is C. ctrl was read before the pass, so the shortcuts do not depend on
    // what the pass leaves in the input.
    if (ctrl && code == 0x56) paste();
    else if (ctrl && code == 0x43) window_copy_field();
}

// Windows delivers UTF-16 units one at a time. For U+1F600 the unit D83D is kept until DE00
// arrives, and the pair becomes four UTF-8 bytes. A low unit without a stored high one is dropped.
void typed(WPARAM unit) {
    wchar_t units[2];
    int n = 0;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        s.high = uint16_t(unit);
        return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (!s.high) return;
        units[0] = wchar_t(s.high);
        units[1] = wchar_t(unit);
        n = 2;
    } else {
        units[0] = wchar_t(unit);
        n = 1;
    }
    s.high = 0;
    char bytes[8];
    int m = WideCharToMultiByte(CP_UTF8, 0, units, n, bytes, sizeof bytes, nullptr, nullptr);
    // Control characters arrive here too, such as 8 for Backspace or 3 for Ctrl+C; key_down has
    // dealt with those keys.
    if (m >= 1 && uint8_t(bytes[0]) >= 0x20) window_type({bytes, uint64_t(m)});
}

void update_cursor() {
    uint8_t shape = devui_cursor_shape();
    if (shape > 2) shape = 0;
    if (shape == s.shape) return;
    s.shape = shape;
    // Set at once only while the pointer is over the client area; otherwise the next WM_SETCURSOR
    // applies the stored shape.
    if (s.tracking) SetCursor(s.cursors[shape]);
}

void blit(HDC dc) {
    if (!g_window.pixels) return;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = g_window.pixels_width;
    bi.bmiHeader.biHeight = -g_window.pixels_height;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    // In this format a pixel is 0x00RRGGBB with the top byte ignored, so the buffer needs no
    // conversion.
    bi.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, DWORD(g_window.pixels_width), DWORD(g_window.pixels_height), 0, 0, 0,
                      UINT(g_window.pixels_height), g_window.pixels, &bi, DIB_RGB_COLORS);
}

HICON make_icon(const uint32_t* icon, uint32_t side) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = LONG(side);
    bi.bmiHeader.biHeight = -LONG(side);
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The mask is all zero: the colour bitmap's alpha alone decides what shows.
    size_t row = ((side + 15) / 16) * 2;
    // Rows of a one-bit bitmap are padded to 16 bits: a side of 20 takes 4 bytes a row, 80 in all.
    void* zero = std::calloc(row * side, 1);
    HBITMAP mask = zero ? CreateBitmap(int(side), int(side), 1, 1, zero) : nullptr;
    std::free(zero);
    HICON made = nullptr;
    if (colour && mask && bits) {
        std::memcpy(bits, icon, size_t(side) * side * 4);
        ICONINFO ii{};
        ii.fIcon = TRUE;
        ii.hbmColor = colour;
        ii.hbmMask = mask;
        made = CreateIconIndirect(&ii);
    }
    // CreateIconIndirect copies both bitmaps, so they are deleted whether or not the icon was
    // made.
    if (colour) DeleteObject(colour);
    if (mask) DeleteObject(mask);
    return made;
}

LRESULT CALLBACK handle_message(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // CreateWindowExW already sends messages, before window_open has prepared the input and the
    // frame record.
    if (!s.alive) return DefWindowProcW(w, m, wp, lp);
    LRESULT result = 0;
    devui_input& in = g_window.input;
    switch (m) {
    case WM_DESTROY:
        // Cleared first, so that the remaining messages go to Windows. The quit message then ends
        // the loop in window_next.
        s.alive = false;
        s_wake.store(nullptr);
        PostQuitMessage(0);
        return 0;
    case WM_SIZE: window_resize({LOWORD(lp), HIWORD(lp)}, g_window.step); break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        if (!minimised()) {
            // A paint may come just because the window was uncovered; then the existing pixels are
            // copied without a new frame.
            if (window_wait() == 0) {
                window_frame();
                update_cursor();
            }
            blit(dc);
        }
        EndPaint(w, &ps);
        break;
    }
    case WM_CLOSE: DestroyWindow(w); break;
    // Claims the background as erased, which avoids a flash before the frame is copied.
    case WM_ERASEBKGND: result = 1; break;
    case WM_SETCURSOR:
        if (LOWORD(lp) == HTCLIENT) {
            SetCursor(s.cursors[s.shape]);
            result = 1;
        } else {
            result = DefWindowProcW(w, m, wp, lp);
        }
        break;
    case WM_GETMINMAXINFO: {
        devui_size min = outer_size(w, window_scaled({480, 320}, g_window.step), GetDpiForWindow(w));
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        mm->ptMinTrackSize.x = min.w;
        mm->ptMinTrackSize.y = min.h;
        break;
    }
    case WM_KEYDOWN: key_down(wp, lp); break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        // A released Shift or Ctrl must not stay set for the next pass (a fine drag stays fine).
        hold_modifiers();
        g_window.dirty = true;
        if (m == WM_SYSKEYUP) result = DefWindowProcW(w, m, wp, lp);
        break;
    case WM_KILLFOCUS:
        // The key releases will go to another window, so held keys are cleared here.
        in.keys = 0;
        g_window.dirty = true;
        break;
    case WM_CHAR: typed(wp); break;
    // Windows timers repeat, so this one is stopped. The plan_frame call at the end then finds the
    // frame due or sets a new timer.
    case WM_TIMER: KillTimer(w, 1); break;
    case WM_MOUSEMOVE:
        // A leave request serves once, so it is made again on the first move after WM_MOUSELEAVE.
        if (!s.tracking) {
            TRACKMOUSEEVENT t{};
            t.cbSize = sizeof t;
            t.dwFlags = TME_LEAVE;
            t.hwndTrack = w;
            s.tracking = TrackMouseEvent(&t) != 0;
        }
        window_point(client_point(lp));
        break;
    case WM_LBUTTONDOWN:
        // With the capture, moves and the release still arrive when a drag goes outside the
        // window.
        SetCapture(w);
        window_point(client_point(lp));
        hold_modifiers();
        in.left_down = in.left_pressed = 1;
        window_pass();
        break;
    case WM_LBUTTONUP:
        window_point(client_point(lp));
        if (in.left_down) {
            in.left_down = 0;
            in.left_released = 1;
            window_pass();
            // Kept while the other button still drags. Both flags are 0 by the time of the
            // release, so WM_CAPTURECHANGED does nothing.
            if (!in.left_down && !in.middle_down) ReleaseCapture();
        }
        break;
    case WM_RBUTTONDOWN:
        in.right_pressed = 1;
        window_point(client_point(lp));
        hold_modifiers();
        in.other_pressed = 1;
        window_pass();
        break;
    case WM_MBUTTONDOWN:
        SetCapture(w);
        in.middle_down = in.middle_pressed = 1;
        window_point(client_point(lp));
        hold_modifiers();
        in.other_pressed = 1;
        window_pass();
        break;
    case WM_MBUTTONUP:
        window_point(client_point(lp));
        in.middle_down = 0;
        window_pass();
        if (!in.left_down && !in.middle_down) ReleaseCapture();
        break;
    case WM_MOUSEWHEEL: {
        // Wheel messages carry screen coordinates, unlike the button messages.
        POINT p{int16_t(LOWORD(lp)), int16_t(HIWORD(lp))};
        ScreenToClient(w, &p);
        window_point({p.x, p.y});
        hold_modifiers();
        // One notch is 120, so a fine wheel that reports 30 gives 0.25; turning back gives
        // negative values.
        in.wheel = float(int16_t(HIWORD(wp))) / 120.0f;
        window_pass();
        break;
    }
    case WM_XBUTTONDOWN:
        window_point(client_point(lp));
        hold_modifiers();
        in.other_pressed = 1;
        window_pass();
        result = 1;
        break;
    case WM_CAPTURECHANGED:
        if (HWND(lp) != w && (in.left_down || in.middle_down)) {
            window_leave();
            // The capture was lost in mid-drag, so the release is made up here. It is copied from
            // left_down before that is cleared, so a middle-button drag reports no left release.
            in.left_released = in.left_down;
            in.left_down = in.middle_down = 0;
            window_pass();
        }
        break;
    case WM_MOUSELEAVE:
        s.tracking = false;
        // During a drag the capture keeps the moves coming, so the pointer has not left for the
        // toolkit.
        if (!in.left_down && !in.middle_down) window_leave();
        break;
    case WM_DPICHANGED: {
        RECT c;
        GetClientRect(w, &c);
        // The new scale goes in before the move, because SetWindowPos sends WM_SIZE from within
        // the call and that case passes g_window.step on.
        window_resize({c.right, c.bottom}, window_scale_for(LOWORD(wp)));
        const RECT* r = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(w, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        break;
    }
    case WM_APP: take_requests(); break;
    default: result = DefWindowProcW(w, m, wp, lp); break;
    }
    // Tested again, because a case above may have destroyed the window, and WM_DESTROY is handled
    // inside that call.
    if (s.alive) plan_frame();
    return result;
}

}  // namespace

double window_now() {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    // Seconds from an arbitrary start, so only differences between two readings mean something.
    return double(c.QuadPart) / double(f.QuadPart);
}

void window_wake() {
    // Posts without waiting for the window thread. With no window the request bits simply stay
    // set, and window_start looks at them.
    if (HWND w = s_wake.load()) PostMessageW(w, WM_APP, 0, 0);
}

int window_allow_raise(int pid) { return AllowSetForegroundWindow(DWORD(pid)) ? 1 : 0; }

const char* window_start(const char* title, const uint32_t* icon, uint32_t side) {
    s = win32_host{};
    // Uses up the pending close. s.window stays null, so window_next returns null at once.
    if (window_take(WINDOW_CLOSE)) return nullptr;
    // Must come before the window is created, since a window takes its DPI awareness from the
    // thread at that moment.
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    HINSTANCE module = GetModuleHandleW(nullptr);
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = handle_message;
        wc.hInstance = module;
        wc.lpszClassName = CLASS_NAME;
        if (!RegisterClassExW(&wc)) return "Windows refuses the window class";
        registered = true;
    }
    s.cursors[0] = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    s.cursors[1] = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_SIZEWE));
    s.cursors[2] = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_SIZENS));
    wchar_t* wide = nullptr;
    int n = MultiByteToWideChar(CP_UTF8, 0, title, -1, nullptr, 0);
    if (n > 0) {
        wide = static_cast<wchar_t*>(std::malloc(size_t(n) * sizeof(wchar_t)));
        if (wide) MultiByteToWideChar(CP_UTF8, 0, title, -1, wide, n);
    }
    // This size is provisional: the DPI is known only once the window exists, and SetWindowPos
    // below then sets the scaled size.
    HWND w = CreateWindowExW(0, CLASS_NAME, wide ? wide : L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 720,
                             480, nullptr, nullptr, module, nullptr);
    std::free(wide);
    if (!w) return "Windows refuses the window";
    s.window = w;
    UINT dpi = GetDpiForWindow(w);
    uint8_t step = window_scale_for(dpi);
    devui_size outer = outer_size(w, window_scaled({720, 480}, step), dpi);
    SetWindowPos(w, nullptr, 0, 0, outer.w, outer.h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (icon && side > 0) {
        s.icon = make_icon(icon, side);
        if (s.icon) {
            SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(s.icon));
            SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(s.icon));
        }
    }
    RECT c;
    GetClientRect(w, &c);
    window_open({c.right > 0 ? c.right : 1, c.bottom > 0 ? c.bottom : 1}, step);
    // Set after window_open and before ShowWindow, whose messages need the prepared record.
    s.alive = true;
    ShowWindow(w, SW_SHOWNORMAL);
    if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
    SetForegroundWindow(w);
    s_wake.exchange(w);
    window_send(DEVUI_SV("opened"), {nullptr, 0});
    // A request made before the handle was published woke nobody, so the bits are checked once
    // here. Even if this closes the window, window_next still delivers the queued "opened" event.
    take_requests();
    return nullptr;
}

// Hands out queued events before it waits for a message, so events queued while the window closes
// are still delivered. When the loop ends it frees the icon and clears the record; later calls
// return null.
window_event* window_next() {
    if (!s.window) return nullptr;
    for (;;) {
        if (window_event* e = window_event_take()) return e;
        MSG msg;
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // 0 is the quit message and -1 an error; both end the loop.
        if (got <= 0) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (s.icon) DestroyIcon(s.icon);
    s = win32_host{};
    window_close();
    return nullptr;
}

bool window_copy(string_view text) {
    if (text.len < 1 || text.len > CLIP_LIMIT) return false;
    int n = MultiByteToWideChar(CP_UTF8, 0, text.ptr, int(text.len), nullptr, 0);
    if (n <= 0) return false;
    // Two bytes a unit plus the terminating zero, which the conversion does not add when given a
    // length: 5 units take 12 bytes.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size_t(n) * 2 + 2);
    if (!block) return false;
    auto* units = static_cast<wchar_t*>(GlobalLock(block));
    if (!units) {
        GlobalFree(block);
        return false;
    }
    MultiByteToWideChar(CP_UTF8, 0, text.ptr, int(text.len), units, n);
    units[n] = 0;
    GlobalUnlock(block);
    if (!open_clipboard()) {
        GlobalFree(block);
        return false;
    }
    bool ok = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, block);
    // After a successful SetClipboardData the block belongs to the system; it is freed here only
    // on failure.
    if (!ok) GlobalFree(block);
    CloseClipboard();
    return ok;
}
