// The instance's tray icon: its menu rows, the state row that follows the state text, and the
// click task that answers the rows.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/chan.h"
#include "platform/tray.h"

struct App;

// The tray of an instance, made by openTray and kept in the application object.
struct TrayMenu {
    std::unique_ptr<sys::Tray> tray;
    int stateRow = -1, openRow = -1, updateRow = -1, quitRow = -1;  // under the tray-row lock
    Wake openClick, updateClick, quitClick;
    Signal done;  // the tray's loop ended
};

// Connects to the desktop's tray and logs one line when there is none, or when the icon waits
// for a system tray to start. False: the instance runs without a tray.
bool openTray(App& a);
// Runs the tray loop on the calling thread until the tray quits; `exited` runs on this thread
// then (in the program it is the end, which never returns).
void runTray(App& a, std::function<void()> exited);
void quitTray(App& a);
// The tooltip and the state row show the state text; the caller holds the tray-row lock.
void showTrayState(App& a, const std::string& state);
