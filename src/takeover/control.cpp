// The takeover inside the running program: its refusals, the release download, the addon-folder
// lock and the steps; the wait while the game runs; what the "Old addons" check shows; and the
// rule that stops uploads while a takeover or its undo is interrupted.
#include "takeover/control.h"

#include <algorithm>
#include <thread>

#include "base/builtins.h"
#include "core/app.h"
#include "core/gamepath.h"
#include "core/health.h"
#include "core/logging.h"
#include "platform/httpclient.h"
#include "takeover/companion.h"
#include "takeover/scan.h"
#include "takeover/steps.h"
#include "takeover/undo.h"
#include "updates/addondata.h"
#include "updates/apply.h"
#include "updates/channel.h"
#include "updates/install.h"
#include "updates/release.h"

const ErrorKind kCut{"cut"};

Error errCut() {
    static const Error e("saved data is not sent while the takeover of the old addons, or its undo, is interrupted; "
                         "Health says how to go on",
                         {&kCut});
    return e;
}

const ErrorKind kMoved{"moved"};
const ErrorKind kUndone{"undone"};

Error errMoved() {
    return Error("the WoW folder was changed in the meantime, so nothing was taken over; start it again for the new "
                 "folder",
                 {&kMoved});
}
Error errUndone() { return Error("a takeover was undone in the meantime", {&kUndone}); }

std::function<Res<std::vector<sys::SystemTime>>()> g_lookForGames;
int g_gameWaitMs = 5000;

Error playing() {
    auto games = g_lookForGames ? g_lookForGames() : sys::findGames();
    if (!games.ok()) return playingError("MorvForge cannot tell whether WoW is running.");
    if (!games.value.empty()) return playingError("WoW is running.");
    return {};
}

Error sameWoW(App& a, const std::string& folder) {
    auto f = foreverDir(a.config().wow);
    if (!f.ok()) return f.err;
    if (f.value != folder) return errMoved();
    return {};
}

namespace {

// Whether the old companion's takeover record still names old addons to take over by itself.
bool companionAddons(App& a) {
    std::lock_guard<std::mutex> lock(a.mu);
    return a.companion && a.companion->addons;
}

Error settingsProbe(App& a, const std::string& forever, const std::map<std::string, std::string>& files) {
    Config c = a.config();
    AddonRecord rec;
    for (const auto& [name, body] : files) rec.files.push_back(name);
    rec.newList = timeText(std::chrono::system_clock::now());
    c.addons[addonKey(forever)] = rec;
    std::vector<Error> errs;
    std::string text;
    try {
        text = dumpJson(configJson(c), 2) + "\n";
    } catch (const std::exception& e) {
        return errorf("the settings of MorvForge cannot be saved: %w", Error(std::string("encode: ") + e.what()));
    }
    auto dir = folder::Folder::open(a.dir);
    if (!dir.ok()) return errorf("the settings of MorvForge cannot be saved: %w", dir.err);
    std::string probe = "probe-" + tempName("probe").substr(6);  // "probe-<random>.tmp"
    if (Error err = writeFile(dir.value, probe, text, 0600)) errs.push_back(err);
    else errs.push_back(dir.value.remove(probe));
    errs.push_back(syncSettings(a.dir));
    if (Error err = dir.value.rename("config.json", "config.json"); err && !err.is(kNotExist)) errs.push_back(err);
    if (Error err = joinErrors(errs)) return errorf("the settings of MorvForge cannot be saved: %w", err);
    return {};
}

struct Taken {
    std::string report;
    std::vector<std::string> conflicts;
    Error err;
};

// Runs on every way out of a scope.
struct Defer {
    std::function<void()> fn;
    ~Defer() {
        if (fn) fn();
    }
};

}  // namespace

Taken takeOverRun(App& a, const std::string& folder) {
    if (Error err = sameWoW(a, folder)) return {{}, {}, err};
    bool automatic;
    {
        std::lock_guard<std::mutex> lock(a.mu);
        automatic = a.automatic;
    }
    if (automatic && !companionAddons(a)) return {{}, {}, errUndone()};
    if (Error err = playing()) return {{}, {}, err};
    auto cancel = std::make_shared<http::Canceller>();
    {
        std::lock_guard<std::mutex> lock(a.mu);
        if (a.stopping.load()) return {{}, {}, Error("MorvForge is restarting for an update; try again in a minute", {&kRestarting})};
        if (automatic && !(a.companion && a.companion->addons)) return {{}, {}, errUndone()};
        a.taking++;
        a.download = [cancel] { cancel->cancel(); };
    }
    Defer done{[&] {
        {
            std::lock_guard<std::mutex> lock(a.mu);
            a.taking--;
            a.download = nullptr;
        }
        cancel->cancel();
    }};
    std::map<std::string, std::string> files;
    if (a.from.empty()) {
        auto m = look(a, cancel);
        Error err = m.err;
        if (!err) {
            auto f = fetchRelease(cancel, builtinReleaseSite() + "/MorvUI", m.value.addon);
            err = f.err;
            files = std::move(f.value);
        }
        if (err && !cancel->cancelled()) return {{}, {}, errorf("MorvUI: %w. Nothing was changed", err)};
    }
    std::lock_guard<std::mutex> held(addonMu);
    if (Error err = sameWoW(a, folder)) return {{}, {}, err};
    if (automatic && !companionAddons(a)) return {{}, {}, errUndone()};
    if (cancel->cancelled()) return {{}, {}, errMoved()};
    {
        auto root = folder::Folder::open(folder);
        if (!root.ok()) return {{}, {}, root.err};
        auto js = readJournals(root.value);
        if (!js.ok()) return {{}, {}, errorf("%w. Nothing was changed", js.err)};
        if (undoCut(js.value))
            return {{}, {}, errorf("%w. Nothing was changed",
                                   Error("the undo of the last takeover was interrupted; run the undo again first"))};
    }
    TakeoverPlan p;
    p.rootPath = folder;
    p.from = a.from;
    p.site = builtinReleaseSite();
    p.addonFiles = std::move(files);
    p.installedVersion = installedVersion(folder);
    p.memoryOnly = !a.imported;
    App* app = &a;
    p.apart = [app](const std::string& path, const std::function<Error()>& fn) { return programApart(*app, path, fn); };
    p.playing = [] { return playing(); };
    p.checkSettings = [] { return Error(); };
    p.install = [app, from = a.from](const std::map<std::string, std::string>& f) { return installLocked(*app, f, from); };
    p.log = [](const std::string& line) { logLine(line); };
    p.kick = [app] {
        for (auto& s : app->services) s->kick.poke();
    };
    p.now = [] { return std::chrono::system_clock::now(); };
    Takeover t(std::move(p));
    t.plan.checkSettings = [app, &t, folder] { return settingsProbe(*app, folder, t.addonFiles); };
    auto r = runTakeover(t);
    if (!r.ok()) return {{}, {}, r.err};
    std::map<std::string, Stamp> seen;
    for (const auto& o : t.owners) {
        Stamp mine = stampOf(nativeIn(folder, o.file("MorvUI.lua")));
        for (const auto& s : o.sources) seen[nativeIn(folder, o.file(s.var.addon + ".lua"))] = mine;
    }
    a.migrateSeen = std::move(seen);
    std::vector<std::string> conflicts;
    for (const auto& [name, file] : t.conflicts) conflicts.push_back(name);
    return {r.value, conflicts, {}};
}

namespace {

Res<std::string> migrated(App& a, const std::string& folder, const Taken& t) {
    {
        std::unique_lock<std::mutex> lock(a.mu);
        if (a.automatic && t.err && (t.err.is(kMoved) || t.err.is(kUndone))) {
            a.migrateWait = false;
            a.migrateNote.clear();
            lock.unlock();
            logf("Takeover of the old addons: %v.", t.err);
            a.recheck.poke();
            return t.err;
        }
    }
    std::string note;
    if (!t.err) {
        if (Error err = changeCompanion(a, [](CompanionState& c) { c.addons = false; }))
            logf("%s: %v", sys::join(a.dir, "takeover.json"), err);
        logLine("Takeover of the old addons: " + t.report);
    } else {
        logf("Takeover of the old addons: %v", t.err);
        note = "The last takeover failed; the log has the reason.";
    }
    if (!t.conflicts.empty()) {
        std::string names;
        for (const auto& n : t.conflicts) names += (names.empty() ? "" : ", ") + n;
        note = "MorvUI already has saved data of its own for " + names + "; the log says how to choose.";
    }
    {
        std::lock_guard<std::mutex> lock(a.mu);
        a.migrateWait = false;
        a.migrateNote = note;
        a.migrateFor = folder;
    }
    a.recheck.poke();
    if (t.err) return t.err;
    return t.report;
}

void migrateLater(App& a, std::string folder) {
    bool pause = true;
    for (;;) {
        if (pause) sys::sleepMs(g_gameWaitMs);
        pause = true;
        if (a.stopping.load()) return;
        Taken t = takeOverRun(a, folder);
        if (t.err && t.err.is(kPlaying)) continue;
        bool automatic;
        {
            std::lock_guard<std::mutex> lock(a.mu);
            automatic = a.automatic;
        }
        auto now = foreverDir(a.config().wow);
        if (automatic && t.err && t.err.is(kMoved) && now.ok()) {
            logf("Takeover of the old addons: %v.", t.err);
            {
                std::lock_guard<std::mutex> lock(a.mu);
                a.migrateFor = now.value;
            }
            a.recheck.poke();
            folder = now.value;
            pause = false;
            continue;
        }
        migrated(a, folder, t);
        return;
    }
}

}  // namespace

Res<std::string> migrate(App& a, const std::string& folder, bool automatic) {
    {
        std::lock_guard<std::mutex> lock(a.mu);
        if (a.migrateWait) return a.migrateNote;
        a.automatic = automatic;
    }
    auto forever = foreverDir(a.config().wow);
    if (!forever.ok()) return forever.err;
    if (!folder.empty() && folder != forever.value) {
        const char* text = "The WoW folder was changed in the meantime, so nothing was taken over. Look at Health again.";
        logLine(text);
        return Error(text);
    }
    Taken t = takeOverRun(a, forever.value);
    if (t.err && t.err.is(kPlaying) && !a.once) {
        std::string note = t.err.message() + " MorvForge waits and takes over the old addons as soon as WoW is closed.";
        {
            std::lock_guard<std::mutex> lock(a.mu);
            a.migrateWait = true;
            a.migrateNote = note;
            a.migrateFor = forever.value;
        }
        logLine("Takeover of the old addons: " + note);
        a.recheck.poke();
        App* app = &a;
        std::string f = forever.value;
        a.tasks.spawn([app, f] { migrateLater(*app, f); });
        return note;
    }
    return migrated(a, forever.value, t);
}

bool savedByOld(App& a, const std::string& forever, const folder::Folder& handle) {
    TakeoverPlan p;
    p.rootPath = forever;
    Takeover t(std::move(p));
    auto dup = folder::Folder::open(handle.path());
    if (!dup.ok()) return false;
    t.root = std::move(dup.value);
    bool found = false;
    Error err = t.eachOwner([&](const std::string& dir, bool account) -> Error {
        if (found) return {};
        std::string sv = dir + "/SavedVariables";
        if (realFolder(t.root, sv)) return {};
        std::string mineRel = sv + "/MorvUI.lua";
        Stamp mine = stampOf(nativeIn(forever, mineRel));
        bool read = false;
        LuaValue takenOver;
        for (const auto& var : account ? kAccountOld : kCharacterOld) {
            std::string rel = sv + "/" + var.addon + ".lua";
            if (!t.root.lstat(rel).ok()) continue;
            std::string native = nativeIn(forever, rel);
            auto seen = a.migrateSeen.find(native);
            if (seen != a.migrateSeen.end() && seen->second == mine) continue;
            if (!read) {
                read = true;
                auto bytes = t.readSaved(mineRel);
                if (bytes.ok() && bytes.value) {
                    StrictRead r = parseStrict(*bytes.value);
                    if (!r.err) {
                        LuaValue store = r.vars[account ? "MorvUIDB" : "MorvUICharDB"];
                        if (store.isTable()) takenOver = store.table().get("takenOver");
                    }
                }
            }
            if (recordOf(takenOver, var.name).kind.empty()) {
                found = true;
                return Error("found");
            }
            a.migrateSeen[native] = mine;
        }
        return {};
    });
    (void)err;
    return found;
}

void offerMigration(App& a, const std::string& folder, HealthCheck& check) {
    std::string note;
    {
        std::lock_guard<std::mutex> lock(a.mu);
        if (a.migrateFor == folder) note = a.migrateNote;
    }
    auto trim = [](std::string s) {
        size_t b = s.find_first_not_of(' ');
        if (b == std::string::npos) return std::string();
        return s.substr(b, s.find_last_not_of(' ') - b + 1);
    };
    auto handle = folder::Folder::open(folder);
    if (handle.ok()) {
        auto js = readJournals(handle.value);
        Journals journals = js.ok() ? js.value : Journals();
        std::string target = undoTarget(folder, journals);
        if (!target.empty() && undoCut(journals)) {
            check.state = "notice";
            check.text += " The undo of the takeover was interrupted; run it again.";
            check.hasAction = true;
            check.action = HealthAction{"Undo the takeover", "undo-migration", target};
            return;
        }
        bool unfinished = false;
        for (const auto& [name, j] : journals)
            if (j.finished.empty()) unfinished = true;
        if (unfinished) {
            check.state = "notice";
            note = trim("The takeover of the old addons was interrupted; run it again. " + note);
        } else if (check.state == "good" && savedByOld(a, folder, handle.value)) {
            check.state = "notice";
            note = trim("Their saved data is still there. " + note);
        }
    }
    if (!note.empty()) check.text += " " + note;
    if (check.state == "notice") {
        check.hasAction = true;
        check.action = HealthAction{"Take over their settings and data", "migrate", folder};
    }
}

Res<bool> takeoverCut(const std::string& folder) {
    auto root = folder::Folder::open(folder);
    if (!root.ok()) return Res<bool>(false, root.err);
    auto names = backupNames(root.value);
    if (!names.ok()) return Res<bool>(false, names.err);
    for (auto it = names.value.rbegin(); it != names.value.rend(); ++it) {
        auto j = readJournal(root.value, *it);
        if (!j.ok()) {
            if (j.err.is(kNotExist)) continue;
            return Res<bool>(false, j.err);
        }
        if (j.value.undone) continue;
        return !j.value.undoing.empty() || (!j.value.merged && j.value.finished.empty());
    }
    return false;
}

Res<std::string> readUploaded(const std::string& folder, const std::string& file) {
    std::lock_guard<std::mutex> lock(addonMu);
    auto cut = takeoverCut(folder);
    if (!cut.ok()) return cut.err;
    if (cut.value) return errCut();
    return sys::readFile(file);
}
