// The window's view model: the outcomes of actions, running actions under their keys (one at a
// time per key, shared with the control protocol through `alone`), the window's events, and the
// window's whole content built from the program's state.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.h"
#include "window/state.h"

struct App;
struct HealthCheck;
struct Service;
class LogFile;

struct Outcome {
    std::string text;
    bool busy = false;
    bool failed = false;
};

// Under one lock, taken last: it holds no other lock.
class Outcomes {
public:
    // The key's outcome (empty when there is none); it counts as seen once read after it finished.
    Outcome get(const std::string& key);
    // Marks the key busy with an empty outcome; false when it is busy already.
    bool start(const std::string& key);
    void end(const std::string& key, const std::string& text, const Error& err);
    // Drops the outcomes already seen, so a window opened anew does not show them again.
    void forget();

private:
    struct Entry {
        Outcome o;
        bool seen = false;
    };
    std::mutex mu_;
    std::map<std::string, Entry> entries_;
};

// What the window model keeps between two snapshots, under its own lock (taken last).
struct WindowMemory {
    std::mutex mu;
    std::string found;      // the game folder the search found when the window was last opened
    std::string versionOf;  // the _forever_ folder whose MorvUI version was read last
    std::string version;    // that version, shown while another task holds the addon folder
};

using Action = std::function<Res<std::string>()>;

extern const char* const kBusy;

// Runs the action in the calling task and records its outcome.
Res<std::string> finish(App& a, const std::string& key, const Action& action);
// Runs the action in the calling task unless the key is busy; then it refuses with kBusy.
Res<std::string> alone(App& a, const std::string& key, const Action& action);
// Starts the action as a task unless the key is busy; returns at once.
void act(App& a, const std::string& key, Action action);

// The window's event handler: called on the window's thread, it never waits for an action.
void handle(App& a, const std::string& command, const std::string& text);
// The window refresh task: a snapshot for every change while the window is open.
void keepWindow(App& a);

// The window's whole content. Never fails: every reader's failure becomes a text.
window::State snapshot(App& a);
// The same with the log file to take the lines from (none: no lines).
window::State snapshot(App& a, LogFile* log);

// The window's "Update now": what `update` does, with an answer.
Res<std::string> askUpdate(App& a);
// Opens the service's site in the browser unless the shown link text is stale.
Error openSite(App& a, Service& s, const std::string& shown);

// True when a cannot be looked up; false when b cannot; else whether both name one object.
bool sameFolder(const std::string& a, const std::string& b);
// The worst state among the checks whose name begins with the prefix; good when there is none.
window::Health serviceHealth(const std::vector<HealthCheck>& checks, const std::string& prefix);
// The window's byte for a health state; a text it does not know is unknown (0).
window::Health shownHealth(const std::string& state);

// The installed MorvUI version, read while holding addonMu.
std::string addonVersion(const std::string& forever);

// Test seam: the save of the takeover record after the welcome page was shown.
extern Error (*g_savePageShown)(App& a);
