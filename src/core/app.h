// The application object: the one instance's settings, services, channels and lifecycle.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "core/config.h"
#include "base/errors.h"
#include "core/health.h"
#include "updates/release.h"
#include "sync/service.h"
#include "core/view.h"
#include "platform/stamp.h"
#include "core/wowsearch.h"

// The start request: what this start was asked to do (filled from the old companion's options).
struct StartRequest {
    std::string from;      // the working tree of -addon-from
    std::string wow;       // the old companion's -wow
    std::string settings;  // the old companion's settings file
    std::vector<std::string> ignored;
    bool noTray = false, once = false, replaces = false, setsWoW = false;
};

class ControlServer;

// The record of the old companion program's hand-over (takeover.json).
struct CompanionState {
    std::string program;   // the program file that took the old companion's place
    std::string settings;  // the old companion's -config settings file
    bool addons = false;   // the old addons' saved data is still to be taken over by itself
    bool page = false;     // the welcome page is still to be shown
    bool operator==(const CompanionState&) const = default;
};
struct TrayMenu;
struct Replacement;

struct App {
    std::string dir;   // the configuration folder
    std::string from;  // the absolute working tree, empty without one

    Wake reinstall;
    std::mutex mu;  // the application lock: guards cfg, imported, checks and the fields below it
    Config cfg;
    bool imported = false;
    std::vector<std::shared_ptr<Service>> services;
    std::mutex browsing;
    ControlServer* server = nullptr;
    bool tray = false;
    Signal ready;
    std::atomic<bool> stopping{false};
    bool again = false;
    Once stopped, ended;
    std::mutex stateMu;  // the tray-row lock
    std::shared_ptr<TrayMenu> trayMenu;  // the tray icon and its rows, when a tray runs
    Outcomes outcomes;
    WindowMemory windowMemory;  // the folder found at the window's opening, the last MorvUI version read
    Wake recheck;
    std::vector<HealthCheck> checks;
    bool checked = false;  // a health list has been stored
    int games = 0;                 // running games seen by the last health pass (under addonMu)
    sys::SystemTime aloneSince{};  // when that number fell from more than one to one (under addonMu)
    std::map<std::string, FormatSeen> formats;  // the data files' declared formats, by file (under addonMu)
    WoWSearch wowSearch;  // where the game might be, remembered while the stored folder is broken
    Error installErr;
    bool unsaved = false;
    Wake lookNow;
    ReleaseSeen release;   // what the last look at the release channel found
    int taking = 0;        // takeovers of the old addons under way
    bool migrateWait = false;  // a takeover waits for the game to end
    std::string migrateNote;   // what the "Old addons" check adds for migrateFor: the last run's note
    std::string migrateFor;    // the _forever_ folder of migrateWait and migrateNote
    bool automatic = false;    // the takeover under way was started by the program itself
    std::function<void()> download;  // cancels the takeover run under way
    bool undoing = false;      // the takeover is being undone
    // The old saved files found taken over, by native path, with the stamp of the MorvUI.lua
    // beside them; guarded by addonMu, not by the application lock.
    std::map<std::string, Stamp> migrateSeen;
    std::optional<CompanionState> companion;  // none while takeover.json does not exist
    // Per account MorvUI.lua: its stamp and whether it switches Morvbid off; guarded by addonMu.
    std::map<std::string, std::pair<Stamp, bool>> modules;
    std::string cardText, cardHealth;  // the welcome card last computed, for while addonMu is busy
    std::string programSum;    // the running program file's SHA-256, taken when the instance is claimed
    int64_t programSize = 0;
    bool frozen = false;
    std::shared_ptr<Replacement> next;  // the pending replacement of the program while it stops for it
    Signal interrupted;
    Signal halted;
    Signal ending;  // closed as the stop begins, so that the sync supervisors' waits end
    bool once = false;
    std::atomic<bool> undone{false};
    Wake takeNow;
    std::atomic<int> page{0};
    bool statusOnly = false;  // the status-only object of -status without an instance
    Tasks tasks;

    // A copy of the settings, taken under the application lock.
    Config config();
    // The settings change: applies fn to a copy and saves it before keeping it.
    Error change(const std::function<void(Config&)>& fn);
    void stop(bool again);
    [[noreturn]] void end();
};

extern const ErrorKind kRestarting;  // "MorvForge is restarting for an update; try again in a minute"

// The process-wide signal that something the window shows has changed.
Wake& windowChanged();

// The start of an instance; returns only when the request was handed to a running instance.
void run(const std::string& dir, const StartRequest& start);

// Test seam: how long stop waits for the tray and pauses (3 s each in the program).
extern int g_stopPauseMs;
