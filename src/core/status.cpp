/*
 * Turns the configuration and the services' states into text for the status answer, the tray and
 * the window, and holds the actions that open the window, request an update and switch start at
 * login. The texts build on each other: configState judges the folder, and appState adds the
 * services once that is "Ready".
 */
#include "core/status.h"

#include "core/app.h"
#include "base/builtins.h"
#include "core/health.h"
#include "core/logging.h"
#include "core/tray.h"
#include "platform/sys.h"
#include "window/window.h"
#include "core/wow.h"

// The error behind a missing folder is stored only if the caller passes why; status does, appState
// does not.
std::string configState(const Config& c, Error* why) {
    if (c.wow.empty()) return "No WoW folder set";
    auto f = foreverDir(c.wow);
    if (!f.ok()) {
        if (why) *why = f.err;
        return "WoW folder not found";
    }
    return "Ready";
}

std::string appState(App& a) {
    std::string s = configState(a.config());
    // Compares the literal returned above, so both must change together.
    if (s != "Ready") return s;
    std::string joined;
    for (auto& svc : a.services) {
        std::string t = svc->state();
        // A service with nothing to report is left out; if all are silent, "Ready" stays. Two that
        // report give "name: state; name: state".
        if (t.empty()) continue;
        if (!joined.empty()) joined += "; ";
        joined += svc->name + ": " + t;
    }
    return joined.empty() ? s : joined;
}

std::string status(App& a) {
    Config c = a.config();
    Error why;
    std::string state = configState(c, &why);
    std::string folder = c.wow.empty() ? "not set" : c.wow;
    if (why) folder += "\n" + why.message();
    if (!a.from.empty()) folder += "\nAddon: from " + a.from;
    std::string services;
    for (auto& svc : a.services) {
        services += svc->name + ": " + accountText(c.*(svc->account));
        std::string t = svc->state();
        if (!t.empty()) services += ", " + t;
        services += "\n";
    }
    std::string login;
    auto cmd = sys::autostartCommand();
    // A failed lookup becomes part of the text, so the rest of the status is still shown.
    if (!cmd.ok()) login = "unknown, " + cmd.err.message();
    else if (cmd.value.empty()) login = "off";
    else login = "on, " + cmd.value;
    // The services block ends each line itself, so no newline stands before "Start at login".
    return format("Version: %s\nState: %s\nWoW folder: %s\n%sStart at login: %s\nLog: %s\nHealth:\n%s", kVersion, state,
                  folder, services, login, sys::join(a.dir, "morvforge.log"), healthText(a));
}

void showState(App& a) {
    windowChanged().poke();
    // The tray is touched only once ready is closed; the window is notified in any case.
    if (!a.ready.closed()) return;
    // Held while the state is computed and shown, so that a slower call cannot put an older state
    // over a newer one.
    std::lock_guard<std::mutex> lock(a.stateMu);
    showTrayState(a, appState(a));
}

// The window icon built into the program (src/core/icons/morvforge.png).
extern const unsigned char morv_window_png[];
extern const unsigned long morv_window_png_size;

void openWindow(App& a) {
    // Page 2 is reset to 0 only when no window is open, so an open window keeps its page.
    if (!window::IsOpen() && a.page.load() == 2) a.page = 0;
    App* app = &a;
    static const std::string iconPNG(reinterpret_cast<const char*>(morv_window_png), morv_window_png_size);
    window::Open("MorvForge", iconPNG,
                 [app](const std::string& command, const std::string& text) { handle(*app, command, text); });
}

// Only wakes the workers and returns, so the caller's answer does not mean the update is done.
void update(App& a) {
    a.undone = false;
    a.lookNow.poke();
    if (!a.from.empty()) a.reinstall.poke();
    for (auto& s : a.services) s->kick.poke();
}

Res<std::string> enableAutostart(App& a) {
    std::vector<std::string> args{sys::programPath()};
    // The addon source is carried into the login command, so that a start at login uses the same
    // one.
    if (!a.from.empty()) {
        args.push_back("-addon-from");
        args.push_back(a.from);
    }
    if (Error err = sys::writeAutostart(args)) return errorf("start at login: %w", err);
    logLine("Start at login: on.");
    return std::string("MorvForge starts at login.");
}

Res<std::string> disableAutostart(App&) {
    if (Error err = sys::removeAutostart()) return errorf("start at login: %w", err);
    logLine("Start at login: off.");
    return std::string("MorvForge no longer starts at login.");
}
