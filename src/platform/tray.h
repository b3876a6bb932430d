// The system tray: one icon with a title, a tooltip and a menu of rows.
//
// tray_windows.cpp puts it in the notification area with Shell_NotifyIconW and shows the menu
// with TrackPopupMenu; tray_posix.cpp offers it as a StatusNotifierItem with its menu over
// com.canonical.dbusmenu on the session bus. Neither holds logic: the rows, their texts and what
// a click does belong to the caller. The setters may be called from any thread, before or after
// the loop runs; the loop itself runs on one thread, the one that calls run().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace sys {

struct TrayRow {
    std::string title, tooltip;
    bool separator = false, disabled = false;
};

struct TrayEvents {
    std::function<void()> ready;        // once the icon exists, on a thread of its own
    std::function<void(int)> clicked;   // a row was chosen; on the loop's thread, must not block
    std::function<void()> activated;    // the icon itself was clicked; as for clicked
    std::function<void()> exited;       // on the loop's thread, when the loop ends after quit
};

class Tray {
public:
    // Connects to the desktop's tray. An error means there is none to talk to, and the program
    // runs without a tray. `waiting` is set to why the icon cannot show yet (no system tray runs
    // now); it appears once one starts.
    static Res<std::unique_ptr<Tray>> open(std::string& waiting);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Runs the loop on the calling thread until quit() ends it; exited runs before it returns.
    void run(TrayEvents events);
    void quit();

    // The icon from ICO data: every image it holds, the tray takes the sizes it needs.
    void setIcon(std::string_view ico);
    void setTitle(const std::string& title);
    void setTooltip(const std::string& tooltip);
    // Adds a row at the end of the menu; the number is the row's for clicked and setRowTitle.
    int addRow(const TrayRow& row);
    void setRowTitle(int row, const std::string& title);

    struct Impl;

private:
    explicit Tray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The program's tray icon as ICO data, built into the program.
std::string_view trayIcon();

}  // namespace sys
