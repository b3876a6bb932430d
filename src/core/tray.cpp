#include "core/tray.h"

#include "core/app.h"
#include "core/logging.h"
#include "core/status.h"

namespace {

// The ready callback: the icon exists, so the menu is put up, the state shown and the clicks
// answered from here on.
void trayReady(App& a, const std::shared_ptr<TrayMenu>& menu) {
    sys::Tray& tray = *menu->tray;
    tray.setIcon(sys::trayIcon());
    tray.setTitle("MorvForge");
    {
        std::lock_guard<std::mutex> lock(a.stateMu);
        menu->stateRow = tray.addRow({appState(a), "", false, true});
        tray.addRow({"", "", true, false});
        menu->openRow = tray.addRow({"Open MorvForge", "Show the window", false, false});
        menu->updateRow = tray.addRow({"Update now", "Update the addon and sync with the linked sites", false, false});
        tray.addRow({"", "", true, false});
        menu->quitRow = tray.addRow({"Quit", "End MorvForge", false, false});
    }
    a.ready.close();
    showState(a);
    // One click at a time; the stop runs as a task of its own, so this task never waits for it.
    a.tasks.spawn([&a, menu] {
        for (;;) {
            int i = waitAny({&menu->openClick, &menu->updateClick, &menu->quitClick, &menu->done});
            if (i == 0) openWindow(a);
            else if (i == 1) update(a);
            else if (i == 2) a.tasks.spawn([&a] { a.stop(false); });
            else return;
        }
    });
}

}  // namespace

bool openTray(App& a) {
    std::string waiting;
    auto tray = sys::Tray::open(waiting);
    if (!tray.ok()) {
        logf("MorvForge runs without a tray icon: %v.", tray.err);
        return false;
    }
    if (!waiting.empty()) logf("The tray icon shows once a system tray starts: %s.", waiting);
    auto menu = std::make_shared<TrayMenu>();
    menu->tray = std::move(tray.value);
    a.trayMenu = menu;
    return true;
}

void runTray(App& a, std::function<void()> exited) {
    std::shared_ptr<TrayMenu> menu = a.trayMenu;
    if (!menu) return;
    sys::TrayEvents events;
    events.ready = [&a, menu] { trayReady(a, menu); };
    // A row's number is read under the tray-row lock, since the rows are added on the ready task.
    events.clicked = [&a, menu](int row) {
        std::lock_guard<std::mutex> lock(a.stateMu);
        if (row == menu->openRow) menu->openClick.poke();
        else if (row == menu->updateRow) menu->updateClick.poke();
        else if (row == menu->quitRow) menu->quitClick.poke();
    };
    events.activated = [menu] { menu->openClick.poke(); };
    events.exited = [menu, exited = std::move(exited)] {
        menu->done.close();
        if (exited) exited();
    };
    menu->tray->run(std::move(events));
}

void quitTray(App& a) {
    if (a.trayMenu) a.trayMenu->tray->quit();
}

void showTrayState(App& a, const std::string& state) {
    TrayMenu* menu = a.trayMenu.get();
    if (!menu || menu->stateRow < 0) return;
    menu->tray->setTooltip("MorvForge: " + state);
    menu->tray->setRowTitle(menu->stateRow, state);
}
