// The Windows side of the tray: an icon in the notification area (Shell_NotifyIconW) and its menu
// (TrackPopupMenu), both driven by a hidden window on the loop's thread.
//
// The taskbar may not run yet when the program starts at login, and it comes back after Explorer
// restarts: the icon is added once the shell takes it (a retry each second) and again on each
// "TaskbarCreated" broadcast. The setters may be called from any thread; they change the model
// under its lock and post a message to the window, which hands the change to the shell.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sys_windows.h"
#include "platform/tray.h"
#include "platform/tray_icon.h"

namespace sys {

namespace {
constexpr UINT kNotify = WM_APP + 1;  // the shell's notices about the icon
constexpr UINT kChanged = WM_APP + 2;
constexpr UINT kQuit = WM_APP + 3;
constexpr UINT_PTR kRetry = 1;
constexpr UINT kIconId = 1;
constexpr const wchar_t* kClass = L"MorvForgeTray";

// A text for the shell; a zero character, which cannot cross, ends it.
std::wstring wide(const std::string& s) { return widen(s.substr(0, s.find('\0'))).value; }
}  // namespace

struct Tray::Impl {
    std::mutex mu;  // guards the model
    std::wstring tooltip;
    std::string ico;
    std::vector<TrayRow> rows;

    std::atomic<HWND> window{nullptr};
    UINT taskbarCreated = 0;
    HICON icon = nullptr;  // the loop's thread only, as are the fields below
    bool added = false, readySent = false;
    std::string iconShown;
    TrayEvents events;

    ~Impl() {
        if (icon) DestroyIcon(icon);
    }

    void post(UINT message) {
        if (HWND w = window.load()) PostMessageW(w, message, 0, 0);
    }

    // The icon of the ICO data at the size the notification area shows; the program's own icon
    // resource until the data is set.
    void makeIcon() {
        std::string data;
        {
            std::lock_guard<std::mutex> lock(mu);
            data = ico;
        }
        if (icon && data == iconShown) return;
        int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
        HICON made = nullptr;
        const IconImage* best = nullptr;
        auto images = iconImages(data);
        for (auto& img : images)
            if (!best || (best->width < cx ? img.width > best->width : img.width >= cx && img.width < best->width))
                best = &img;
        if (best)
            made = CreateIconFromResourceEx((PBYTE)best->data.data(), (DWORD)best->data.size(), TRUE, 0x00030000, cx,
                                            cy, LR_DEFAULTCOLOR);
        if (!made) made = (HICON)LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, cx, cy, 0);
        if (!made) made = LoadIconW(nullptr, IDI_APPLICATION);
        if (icon) DestroyIcon(icon);
        icon = made;
        iconShown = data;
    }

    NOTIFYICONDATAW notice(HWND w) {
        NOTIFYICONDATAW n{};
        n.cbSize = sizeof n;
        n.hWnd = w;
        n.uID = kIconId;
        n.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        n.uCallbackMessage = kNotify;
        n.hIcon = icon;
        std::lock_guard<std::mutex> lock(mu);
        size_t len = std::min(tooltip.size(), (size_t)ARRAYSIZE(n.szTip) - 1);
        tooltip.copy(n.szTip, len);
        n.szTip[len] = 0;
        return n;
    }

    void add(HWND w) {
        makeIcon();
        NOTIFYICONDATAW n = notice(w);
        added = Shell_NotifyIconW(NIM_ADD, &n) || Shell_NotifyIconW(NIM_MODIFY, &n);
        if (!added) {
            SetTimer(w, kRetry, 1000, nullptr);
            return;
        }
        KillTimer(w, kRetry);
        if (!readySent) {
            readySent = true;
            if (events.ready) std::thread(events.ready).detach();
        }
    }

    void changed(HWND w) {
        if (!added) return;
        makeIcon();
        NOTIFYICONDATAW n = notice(w);
        if (!Shell_NotifyIconW(NIM_MODIFY, &n)) add(w);
    }

    void showMenu(HWND w) {
        std::vector<TrayRow> shown;
        {
            std::lock_guard<std::mutex> lock(mu);
            shown = rows;
        }
        HMENU menu = CreatePopupMenu();
        if (!menu) return;
        for (size_t i = 0; i < shown.size(); i++) {
            if (shown[i].separator) {
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            std::wstring title;  // "&" would mark a mnemonic: a state text shows it as it is
            for (wchar_t c : wide(shown[i].title)) {
                if (c == L'&') title += L'&';
                title += c;
            }
            AppendMenuW(menu, MF_STRING | (shown[i].disabled ? MF_GRAYED : 0), i + 1, title.c_str());
        }
        POINT at{};
        GetCursorPos(&at);
        // The menu closes when the user clicks elsewhere only while its owner is in front.
        SetForegroundWindow(w);
        UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, w, nullptr);
        PostMessageW(w, WM_NULL, 0, 0);
        DestroyMenu(menu);
        if (chosen >= 1 && chosen <= shown.size() && !shown[chosen - 1].disabled && events.clicked)
            events.clicked((int)chosen - 1);
    }

    static LRESULT CALLBACK proc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(w, GWLP_USERDATA, (LONG_PTR)((CREATESTRUCTW*)lp)->lpCreateParams);
        auto* t = (Impl*)GetWindowLongPtrW(w, GWLP_USERDATA);
        if (!t) return DefWindowProcW(w, message, wp, lp);
        switch (message) {
        case kNotify:
            switch (LOWORD(lp)) {
            case WM_RBUTTONUP:
            case WM_CONTEXTMENU:
                t->showMenu(w);
                break;
            case WM_LBUTTONUP:
                if (t->events.activated) t->events.activated();
                break;
            }
            return 0;
        case kChanged:
            t->changed(w);
            return 0;
        case kQuit: {
            NOTIFYICONDATAW n{};
            n.cbSize = sizeof n;
            n.hWnd = w;
            n.uID = kIconId;
            Shell_NotifyIconW(NIM_DELETE, &n);
            DestroyWindow(w);
            return 0;
        }
        case WM_TIMER:
            if (wp == kRetry && !t->added) t->add(w);
            return 0;
        case WM_DESTROY:
            t->window = nullptr;
            PostQuitMessage(0);
            return 0;
        }
        if (message == t->taskbarCreated && t->taskbarCreated) {
            t->added = false;
            t->add(w);
            return 0;
        }
        return DefWindowProcW(w, message, wp, lp);
    }
};

Res<std::unique_ptr<Tray>> Tray::open(std::string& waiting) {
    waiting.clear();
    static ATOM registered = [] {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = Impl::proc;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = kClass;
        return RegisterClassExW(&c);
    }();
    if (!registered) return Error("the tray icon's window class cannot be made (" + std::to_string(GetLastError()) + ")");
    if (!FindWindowW(L"Shell_TrayWnd", nullptr)) waiting = "the taskbar does not run yet";
    return std::unique_ptr<Tray>(new Tray(std::make_unique<Impl>()));
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

void Tray::run(TrayEvents events) {
    Impl& t = *impl_;
    t.events = std::move(events);
    t.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window, not a message-only one: those never get the broadcast.
    HWND w = CreateWindowExW(0, kClass, L"MorvForge", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                             GetModuleHandleW(nullptr), &t);
    if (w) {
        t.window = w;
        t.add(w);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    if (t.events.exited) t.events.exited();
}

void Tray::quit() { impl_->post(kQuit); }

void Tray::setIcon(std::string_view ico) {
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->ico = std::string(ico);
    }
    impl_->post(kChanged);
}

void Tray::setTitle(const std::string&) {
    // The notification area shows no title beside the icon; the tooltip names the program.
}

void Tray::setTooltip(const std::string& tooltip) {
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->tooltip = wide(tooltip);
    }
    impl_->post(kChanged);
}

int Tray::addRow(const TrayRow& row) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->rows.push_back(row);
    return (int)impl_->rows.size() - 1;
}

void Tray::setRowTitle(int row, const std::string& title) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (row >= 0 && row < (int)impl_->rows.size()) impl_->rows[row].title = title;
}

std::string_view trayIcon() {
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(10));  // RT_RCDATA
    HGLOBAL loaded = found ? LoadResource(self, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return {};
    return {(const char*)data, (size_t)SizeofResource(self, found)};
}

}  // namespace sys
