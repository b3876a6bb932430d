#include "core/app.h"

#include "base/builtins.h"
#include "core/health.h"
#include "core/instance.h"
#include "core/logging.h"
#include "core/status.h"
#include "core/tray.h"
#include "sync/sync.h"
#include "platform/proc.h"
#include "platform/sys.h"
#include "window/window.h"
#include "updates/worktree.h"
#include "core/wow.h"
#include "sync/services.h"
#include "updates/follower.h"
#include "updates/selfupdate.h"
#include "takeover/companion.h"

const ErrorKind kRestarting{"restarting"};
int g_stopPauseMs = 3000;

Wake& windowChanged() {
    static Wake* w = new Wake;  // never destroyed: tasks may poke it during the exit
    return *w;
}

Config App::config() {
    std::lock_guard<std::mutex> lock(mu);
    return cfg;
}

Error App::change(const std::function<void(Config&)>& fn) {
    std::lock_guard<std::mutex> lock(mu);
    if (frozen) return Error("MorvForge is restarting for an update; try again in a minute", {&kRestarting});
    Config copy = cfg;  // a deep copy: nothing of it is shared with the settings in use
    fn(copy);
    if (imported) {
        if (Error err = saveConfig(dir, copy)) return errorf("Could not save the settings: %w", err);
    }
    cfg = std::move(copy);
    return {};
}

void App::stop(bool restart) {
    bool first = stopped.run([&] {
        stopping = true;
        ending.close();
        again = restart;
        shutdownServer(*this, std::chrono::seconds(3));
        if (tray) {
            // The tray facility's quit runs end on the tray loop; the pause lets it happen.
            if (waitAny({&ready}, Clocktime::now() + std::chrono::milliseconds(g_stopPauseMs)) == 0) quitTray(*this);
            sys::sleepMs(g_stopPauseMs);
        }
        end();
    });
    // A second caller waits for the first one's exit as well: the end of the session takes
    // the return as the end of the stop, and the system may end the process then.
    if (!first)
        for (;;) sys::sleepMs(1000);
}

void App::end() {
    ended.run([&] {
        window::Close();
        std::string url = sys::join(dir, "morvforge.url");
        Error err = sys::remove(url);
        if (err && !err.is(kNotExist)) {
            if (auto f = sys::openFile(url, sys::kWrite); f.ok()) f.value.truncate(0);
            sys::sleepMs(1000);
            if (Error again2 = sys::remove(url); again2 && !again2.is(kNotExist))
                logf("Another program holds %s: %v", url, again2);
        }
        if (!again) {
            logLine("MorvForge ended.");
            if (g_trialUnsettled.load()) {
                // Through the standard handle itself: a GUI-subsystem build has no console stream.
                (void)sys::writeStdout("cancelled\n");
                sys::exitNow(75);
            }
            sys::exitNow(0);
        }
        if (next) replace(*this, *next);
        logLine("Restarting.");
        if (Error e = sys::restart(sys::programPath())) fatal(errorf("restart: %w; start MorvForge again", e));
        sys::exitNow(0);
    });
    // A second caller waits here for the first one's exit.
    for (;;) sys::sleepMs(1000);
}

void run(const std::string& dir, const StartRequest& start) {
    joinWatcher();  // a trial or restored copy learns its role from its standard input
    if (Error err = protect(dir)) fatal(err);
    auto claimed = claim(dir, start);
    if (!claimed.ok()) fatal(claimed.err);
    if (!claimed.value) {
        sys::attachConsole();
        std::puts("MorvForge is already running.");
        for (const auto& opt : start.ignored) std::puts(ignoredLine(opt).c_str());
        // The running instance may never see this start again: its leftover is removed here.
        if (start.replaces || companionProgram(dir).isRecord) removeOld(sys::programPath());
        if (!start.from.empty() && !start.once) fatal("MorvForge is already running, so -addon-from has no effect; quit it first");
        if (start.once) sys::exitNow(1);
        return;
    }
    if (Error err = startLog(dir, &windowChanged())) fatal(err);
    logf("MorvForge %s started, process %d.", kVersion, sys::pid());

    auto* a = new App;  // owned until the process exits
    a->dir = dir;
    a->from = start.from;
    a->services = newServices();
    a->once = start.once;
    std::tie(a->programSum, a->programSize) = takenIdentity();

    if (Error err = begin(*a, start)) fatal(err);
    Loaded loaded = loadOrImport(dir, start.settings.empty() ? companionNow(*a).settings : start.settings);
    {
        std::lock_guard<std::mutex> lock(a->mu);
        a->cfg = loaded.cfg;
        a->imported = loaded.imported;
    }
    if (loaded.err) fatal(loaded.err);

    if (!start.wow.empty()) {
        if (!foreverDir(a->config().wow).ok()) {
            auto r = setWoW(*a, start.wow);
            if (!r.ok()) logLine(r.err.message());
        } else {
            logLine("-wow is not used, because the settings have a WoW folder; change it in the window under Settings.");
        }
    }
    checkWoW(*a);
    if (!a->from.empty()) {
        if (auto f = foreverDir(a->config().wow); f.ok())
            if (Error err = checkApart(a->from, f.value)) fatal(err);
    }

    Config c = a->config();
    logf("%s. morvbid: %s. morvshit: %s.", appState(*a), accountText(c.morvbid), accountText(c.morvshit));
    if (start.noTray || start.once) logLine("Running without a tray icon, as its arguments say.");
    else a->tray = openTray(*a);

    // The signals are taken from here on, but the watcher acts on one only once the control
    // server serves and the tasks run, so that a stop never overtakes the start.
    auto* started = new Signal;  // lives as long as the process
    sys::onStopSignals([a, started] {
        waitAny({started});
        a->interrupted.close();
        a->stop(false);
    });
    refreshHealth(*a);
    if (Error err = serve(*a)) fatal(err);
    if (!a->once)
        for (auto& svc : a->services) {
            Service* s = svc.get();
            a->tasks.spawn([a, s] { keep(*a, *s); });
        }
    a->tasks.spawn([a] { keepHealth(*a); });
    useSelfUpdate();
    useCompanion();
    a->tasks.spawn([a] { keepRelease(*a); });
    if (!a->from.empty() && !a->once) a->tasks.spawn([a] { keepAddon(*a); });
    a->tasks.spawn([a] { keepWindow(*a); });
    started->close();
    // The tray's loop keeps this, the start-up, thread; its end is the end of the program.
    if (a->tray) runTray(*a, [a] { a->end(); });
    for (;;) sys::sleepMs(1 << 30);
}
