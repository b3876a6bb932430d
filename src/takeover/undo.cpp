/*
 * Reverses the last takeover from its backup folders and journals, in seven steps that runUndo
 * takes in order. The first plans the work in memory, the second lays the files to bring back in a
 * new undone- folder, and from the third on the journals on disk record that an undo is under way.
 * A run that stops midway is taken up by the next one, which plans again from what it then finds.
 * The steps share chain, list, changes and undoneDir, which read fills, so none of them can run
 * before it. undoTakeover wraps this for the program and holds addonMu throughout.
 */
#include "takeover/undo.h"

#include <algorithm>
#include <set>

#include "base/text.h"
#include "core/app.h"
#include "core/gamepath.h"
#include "core/logging.h"
#include "takeover/companion.h"
#include "takeover/control.h"
#include "updates/addondata.h"
#include "updates/install.h"

// Walks from the newest journal to the oldest, because a run joins through the stamp that finished
// it, and that later stamp has to be in the set first. With C finished by C, B by C and A by B, C
// is the reference, B shares its finished value, and A joins because B is already in.
std::vector<std::string> lastTakeover(const Journals& journals) {
    std::vector<std::string> names;
    for (const auto& [name, j] : journals)
        if (!j.undone) names.push_back(name);
    if (names.empty()) return {};
    const Journal& ref = journals.at(names.back());
    std::vector<std::string> chain;
    std::set<std::string> in;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const Journal& j = journals.at(*it);
        // The undoing test keeps the group of an interrupted undo together even when finish has
        // already closed its newest journal and the reference is now an older one. An empty
        // undoing is ruled out, or journals that no undo has marked would match each other.
        if (j.finished == ref.finished || in.count(j.finished) || (!j.undoing.empty() && j.undoing == ref.undoing)) {
            chain.push_back(*it);
            in.insert(*it);
        }
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// undoBackup and read both get the path here and read compares the two as text, so the way it is
// built must stay the same for both.
std::string undoTarget(const std::string& forever, const Journals& journals) {
    auto chain = lastTakeover(journals);
    if (chain.empty()) return {};
    return nativeIn(forever, std::string(kBackupRoot) + "/" + chain.back());
}

namespace {

using folder::baseOf;
using folder::parentOf;

std::string joinNames(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The local time with nanoseconds: "YYYYMMDD-HHMMSS.nnnnnnnnn".
std::string undoneTime(sys::SystemTime now) { return localStampText(now, 9); }

// Hands on what the Takeover code shares with the undo; target, stopTakeover and now stay in the
// UndoPlan.
TakeoverPlan scanPlan(const UndoPlan& p) {
    TakeoverPlan t;
    t.rootPath = p.rootPath;
    t.playing = p.playing;
    t.log = p.log;
    t.kick = p.kick;
    return t;
}

}  // namespace

// Members are initialized in the order of their declaration, so plan has to stay declared before
// t: t is built from plan, after p has been moved from.
Undo::Undo(UndoPlan p) : plan(std::move(p)), t(scanPlan(plan)) {}

static std::string stampDir(const std::string& stamp) { return std::string(kBackupRoot) + "/" + stamp; }

Error Undo::read() {
    if (Error err = t.openRoot()) return err;
    auto js = readJournals(t.root);
    if (!js.ok()) return js.err;
    t.journals = std::move(js.value);
    chain = lastTakeover(t.journals);
    if (chain.empty()) return Error("there is no takeover to undo");
    // An empty target skips this test and takes the newest takeover. Otherwise the path that the
    // caller saw has to match the one found now, so that a takeover made since then is not undone
    // in its place.
    if (!plan.target.empty() && plan.target != undoTarget(plan.rootPath, t.journals))
        return Error("the WoW folder or its last takeover has changed in the meantime; look at the settings again, "
                     "then undo");
    auto now = plan.now ? plan.now() : std::chrono::system_clock::now();
    // The folder lies in the newest stamp folder of the chain. report searches that same place for
    // the undone- prefix, so a change here has to be made there too.
    undoneDir = stampDir(chain.back()) + "/undone-" + undoneTime(now);
    const std::string& undoing = t.journals[chain.back()].undoing;
    // find is used because [] would add an empty journal under an unknown stamp. If the journal
    // that leads this undo is already undone, the moves were done and only finish was cut short:
    // with B leading A, B is written first, so A still points to B and B holds the answer.
    // Returning here leaves list and changes empty, so the later steps move no addon and no file.
    auto marked = t.journals.find(undoing);
    if (!undoing.empty() && marked != t.journals.end() && marked->second.undone) {
        resumed = undoing;
        reply = marked->second.answer;
        return {};
    }
    // The runs left out of list bring nothing back from their backup, but they stay in chain so
    // that their journals are closed too. list keeps the order of chain, so its front is the
    // oldest run.
    for (const auto& name : chain) {
        const Journal& j = t.journals[name];
        bool listed = j.merged;
        if (!listed) {
            auto st = t.root.lstat(stampDir(name) + "/new");
            if (st.ok()) listed = true;
            else if (!st.err.is(kNotExist)) return st.err;
        }
        if (listed) list.push_back(name);
    }
    if (Error err = checkAddons()) return err;
    return findChanges();
}

// Looks for obstacles to returnAddons and removeAddon while nothing has been moved yet. A missing
// AddOns folder is no obstacle, because returnAddons creates it.
Error Undo::checkAddons() {
    auto addons = openAddons(plan.rootPath);
    if (!addons.ok()) return addons.err.is(kNotExist) ? Error() : addons.err;
    for (const auto& name : list)
        for (const auto& addon : t.journals[name].addons) {
            // lstat sees the entry itself and stat what it leads to, so a link to a folder passes,
            // a link to nothing is skipped, and a plain file under an addon's name ends the undo
            // with an error.
            if (!addons.value.lstat(addon).ok()) continue;
            std::string native = t.path("Interface/AddOns/" + addon);
            auto st = sys::stat(native);
            if (!st.ok()) {
                if (st.err.is(kNotExist)) continue;
                return st.err;
            }
            if (st.value.kind != sys::Kind::dir) return layoutError(native + " is not a folder; remove it");
        }
    // Without the morvUI flag in the oldest run, removeAddon will move MorvUI out, so the
    // conditions for that are tested here first.
    if (!list.empty() && !t.journals[list.front()].morvUI) {
        auto staging = checkUpdate(addons.value);
        if (!staging.ok()) return staging.err;
        if (Error err = realFolder(addons.value, "MorvUI"); err && !err.is(kNotExist)) return err;
    }
    return {};
}

// Builds the wanted state as a map from path to content and keeps the entries that differ from the
// game folder. Each owner's MorvUI.lua starts as none, meaning it must go, until a body from the
// backup replaces that. A file that already matches drops out, which is how a repeated undo skips
// what an earlier attempt completed.
Error Undo::findChanges() {
    std::map<std::string, std::optional<std::string>> files;
    Error err = t.eachOwner([&](const std::string& dir, bool) -> Error {
        std::string sv = dir + "/SavedVariables";
        if (Error e = realFolder(t.root, sv)) return e.is(kNotExist) ? Error() : e;
        files[sv + "/MorvUI.lua"] = std::nullopt;
        return {};
    });
    if (err) return err;
    // Newest first, so that the latest backup wins for an old addon's file: readBackup skips such
    // a path once it has an entry.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (Error e = readBackup(*it, files)) return e;
    for (const auto& [name, body] : files) {
        auto now = t.readSaved(name);
        if (!now.ok()) return now.err;
        if (now.value != body) changes.push_back({name, body});
    }
    return {};
}

Error Undo::readBackup(const std::string& stamp, std::map<std::string, std::optional<std::string>>& files) {
    std::string base = stampDir(stamp) + "/WTF";
    if (Error err = realFolder(t.root, base)) return err.is(kNotExist) ? Error() : err;
    std::vector<std::string> found;
    Error err = folder::walk(t.root, base, [&](const std::string& rel, const folder::Entry& e) -> Res<folder::Step> {
        // Only regular files: a link planted in the backup is never followed.
        if (e.kind == sys::Kind::regular) found.push_back(rel);
        return folder::Step::kGo;
    });
    if (err) return err;
    for (const auto& rel : found) {
        std::string game = "WTF/" + rel;
        std::string name = baseOf(game);
        // Only MorvUI.lua and the old addons' own saved files come back.
        bool mine = name == "MorvUI.lua";
        bool old = false;
        for (const auto& v : kAccountOld) old = old || name == v.addon + ".lua";
        for (const auto& v : kCharacterOld) old = old || name == v.addon + ".lua";
        if (!mine && !old) continue;
        if (baseOf(parentOf(game)) != "SavedVariables") continue;
        // MorvUI.lua comes from the oldest run alone, since a later run may have backed up a file
        // that an earlier one had already changed. An old addon's file is taken only where the
        // game folder has none.
        if (mine) {
            if (stamp != list.front()) continue;
        } else {
            if (files.count(game)) continue;
            auto st = t.root.lstat(game);
            if (st.ok()) continue;
            if (!st.err.is(kNotExist)) return st.err;
        }
        std::string key = game;
        // The backup may spell a path in another letter case than the map does. Where the file
        // system ignores case both names reach one file, so equal ids lead to the key already in
        // the map. With two entries, returnFiles would treat one file as both unwanted and wanted.
        if (!files.count(game) && t.root.lstat(game).ok()) {
            auto id = t.root.idOf(game);
            for (const auto& [other, body] : files)
                if (equalFold(other, game) && id.ok()) {
                    auto oid = t.root.idOf(other);
                    if (oid.ok() && oid.value == id.value) key = other;
                }
        }
        auto bytes = t.readSaved(base + "/" + rel);
        if (!bytes.ok()) return bytes.err;
        files[key] = bytes.value;
    }
    return {};
}

Error Undo::prepare() {
    if (!resumed.empty()) return {};
    // makeDir fails if the folder exists, so madeStampFolder is set only for a folder that this
    // run made and that failed may delete again.
    if (Error err = t.root.makeDir(undoneDir, 0700)) return err;
    t.madeStampFolder = true;
    if (Error err = t.root.makeDirAll(undoneDir + "/Interface/AddOns", 0700)) return err;
    // The position in changes becomes the file name under new, and returnFiles counts the same
    // way, so changes must keep its order from here on. Entry 0 has its body in new/0, and the
    // folder made for it under undoneDir later receives the current file.
    for (size_t n = 0; n < changes.size(); n++) {
        if (changes[n].body)
            if (Error err = t.writeInto(undoneDir + "/new", std::to_string(n), *changes[n].body)) return err;
        if (Error err = t.root.makeDirAll(undoneDir + "/" + parentOf(changes[n].name), 0700)) return err;
    }
    // Synced before the journals are marked and before current files are moved away, so that the
    // content to bring back is on disk by then.
    return t.syncTree(undoneDir);
}

// The automatic takeover is ended before the first mark; if that fails, no journal has been marked
// yet.
Error Undo::mark() {
    if (plan.stopTakeover)
        if (Error err = plan.stopTakeover()) return err;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Journal j = t.journals[*it];
        // A value left by an earlier attempt is kept, since read follows it to the journal that
        // leads the undo. As soon as one journal is written, touched makes failed keep undoneDir
        // and ask for another run.
        if (j.undoing.empty()) j.undoing = chain.back();
        if (Error err = replaceJournal(t.root, *it, j)) return err;
        t.touched = true;
        t.journals[*it] = j;
        if (Error err = takeoverPoint("mark-written")) return err;
    }
    return {};
}

// The game check runs again before each move, because WoW can be started in the middle of the
// undo. A target that exists is an error, so a file or folder that turned up after the planning is
// not overwritten.
Error Undo::rename(const std::string& from, const std::string& to) {
    if (plan.playing)
        if (Error err = plan.playing()) return err;
    auto st = t.root.lstat(to);
    if (st.ok()) return errorf("%s has appeared in the meantime", t.path(to));
    if (!st.err.is(kNotExist)) return st.err;
    if (Error err = takeoverPoint("undo-rename")) return err;
    return t.root.renameNew(from, to);
}

// Goes from the newest run to the oldest, so an addon found in several backups comes from the
// latest one that has it. The folder under moved is preferred to the copy under Interface/AddOns.
// Either is renamed, not copied, so the backup no longer holds it afterwards.
Error Undo::returnAddons() {
    if (list.empty()) return {};
    auto addons = makeAddons(plan.rootPath);
    if (!addons.ok()) return addons.err;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        for (const auto& addon : t.journals[*it].addons) {
            std::string source = stampDir(*it) + "/moved/" + addon;
            auto st = t.root.lstat(source);
            if (!st.ok()) {
                if (!st.err.is(kNotExist)) return st.err;
                source = stampDir(*it) + "/Interface/AddOns/" + addon;
                st = t.root.lstat(source);
                if (!st.ok() && !st.err.is(kNotExist)) return st.err;
            }
            bool hasSource = st.ok();
            auto here = addons.value.lstat(addon);
            if (!here.ok() && !here.err.is(kNotExist)) return here.err;
            if (!here.ok()) {
                if (!hasSource) {
                    lost.push_back(addon);
                    continue;
                }
                if (Error err = rename(source, "Interface/AddOns/" + addon)) return err;
                back.push_back(addon);
            } else if (std::find(back.begin(), back.end(), addon) == back.end() &&
                       std::find(left.begin(), left.end(), addon) == left.end()) {
                // An addon that an older run lists as well is found here after its return; the
                // search in back keeps it from being reported as left too.
                left.push_back(addon);
            }
        }
    std::sort(lost.begin(), lost.end());
    lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
    // An addon can be missing from a newer backup and still come back from an older one. It is
    // then in both lists, and only back may count.
    lost.erase(std::remove_if(lost.begin(), lost.end(),
                              [&](const std::string& n) { return std::find(back.begin(), back.end(), n) != back.end(); }),
               lost.end());
    return {};
}

Error Undo::removeAddon() {
    if (list.empty() || t.journals[list.front()].morvUI) return {};
    {
        // openAddon can bring back a missing MorvUI through the registered restore function, so
        // only its answer shows whether there is one to remove. The block ends the life of this
        // handle before the rename below, since on Windows an open folder handle can stop a
        // rename.
        auto morvui = openAddon(plan.rootPath);
        if (!morvui.ok()) return morvui.err.is(kNotExist) ? Error() : morvui.err;
    }
    auto addons = openAddons(plan.rootPath);
    if (!addons.ok()) return addons.err;
    auto staging = checkUpdate(addons.value);
    if (!staging.ok()) return staging.err;
    if (staging.value)
        if (Error err = removeUpdate(addons.value)) return err;
    return rename("Interface/AddOns/MorvUI", undoneDir + "/Interface/AddOns/MorvUI");
}

Error Undo::returnFiles() {
    for (size_t n = 0; n < changes.size(); n++) {
        const auto& c = changes[n];
        auto st = t.root.lstat(c.name);
        if (st.ok()) {
            // An old addon's file that exists by now stays as it is. A current MorvUI.lua moves to
            // undoneDir first, which also frees the name for the next rename. If the run stops
            // between the two, the next one finds the file missing and plans it again.
            if (baseOf(c.name) != "MorvUI.lua") continue;
            if (Error err = rename(c.name, undoneDir + "/" + c.name)) return err;
        } else if (!st.err.is(kNotExist)) {
            return st.err;
        }
        if (c.body) {
            if (Error err = t.root.makeDirAll(parentOf(c.name), 0755)) return err;
            if (Error err = rename(undoneDir + "/new/" + std::to_string(n), c.name)) return err;
        }
    }
    return {};
}

Error Undo::finish() {
    if (resumed.empty()) reply = report();
    // Newest first, because chain.back() is the stamp that undoing names: once that journal is
    // undone and holds the answer, read can tell that only this step is left. A run that was never
    // finished gets the leading stamp as its finished value before undoing is cleared.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Journal j = t.journals[*it];
        j.answer = reply;
        if (j.finished.empty()) j.finished = j.undoing;
        j.undoing.clear();
        j.undone = true;
        if (Error err = replaceJournal(t.root, *it, j)) return err;
        t.journals[*it] = j;
        if (Error err = takeoverPoint("finish-written")) return err;
    }
    return {};
}

std::string Undo::report() {
    std::string out = "The takeover is undone.";
    if (!back.empty()) out += " Back in the addon folder: " + joinNames(back) + ".";
    if (!left.empty()) out += " Already in the addon folder and left as they are: " + joinNames(left) + ".";
    if (!lost.empty()) out += " Not in the backup any more, so they are not back: " + joinNames(lost) + ".";
    int kept = 0;
    std::string top = stampDir(chain.back());
    // Counts over all undone- folders here, so files put aside by an interrupted attempt are
    // included. If the folder cannot be read, the sentence is left out and the undo still
    // succeeds.
    auto entries = t.root.readDir(top);
    if (entries.ok())
        for (const auto& e : entries.value) {
            if (e.kind != sys::Kind::dir || e.name.rfind("undone-", 0) != 0) continue;
            folder::walk(t.root, top + "/" + e.name + "/WTF/Account",
                         [&](const std::string& rel, const folder::Entry& en) -> Res<folder::Step> {
                             if (en.kind != sys::Kind::regular || baseOf(rel) != "MorvUI.lua") return folder::Step::kGo;
                             // Below WTF/Account, A/SavedVariables/MorvUI.lua has 3 parts and
                             // belongs to an account, while A/Realm/Name/SavedVariables/MorvUI.lua
                             // has 5 and belongs to a character. Other depths are not counted.
                             size_t parts = std::count(rel.begin(), rel.end(), '/') + 1;
                             if ((parts == 3 || parts == 5) && baseOf(parentOf(rel)) == "SavedVariables") kept++;
                             return folder::Step::kGo;
                         });
        }
    if (kept > 0)
        out += format(" The saved data that MorvUI had until now (%d files) is kept in %s, in the folder undone-<time>.",
                      kept, t.path(top));
    return out;
}

// Before the first mark the new folder serves no purpose and is deleted; a failure of that is only
// logged, so the first error stays the one reported. After it the folder stays, as it may hold the
// user's current files.
Error Undo::failed(const Error& err) {
    if (!t.touched && t.madeStampFolder)
        if (Error e = t.root.removeAll(undoneDir))
            if (plan.log) plan.log(format("The unused folder %s is not deleted: %v", t.path(undoneDir), e));
    if (err.is(kPlaying)) return errorf("%w Close WoW and undo again", err);
    if (t.touched) return errorf("%w. The undo is not complete; run it again to complete it", err);
    return errorf("%w. Nothing was changed", err);
}

Res<std::string> runUndo(Undo& u) {
    using Step = Error (Undo::*)();
    const std::pair<const char*, Step> steps[] = {
        {"undo-read", &Undo::read},          {"undo-prepare", &Undo::prepare},
        {"undo-mark", &Undo::mark},          {"undo-returnAddons", &Undo::returnAddons},
        {"undo-removeAddon", &Undo::removeAddon}, {"undo-returnFiles", &Undo::returnFiles},
        {"undo-finish", &Undo::finish}};
    Error err = runSteps(u, u.plan.playing, steps);
    Res<std::string> out;
    if (err) out = u.failed(err);
    else out = u.reply;
    return out;
}

// ---- In the program ----------------------------------------------------------------------------


Res<std::string> undoTakeover(App& a, const std::string& backup) {
    // Held until the return, so data writes and other work under addonMu wait for the whole undo.
    // a.mu is taken only for short blocks inside it, which sets the lock order: addonMu first,
    // then a.mu.
    std::lock_guard<std::mutex> held(addonMu);
    {
        std::lock_guard<std::mutex> lock(a.mu);
        if (a.migrateWait && !a.automatic)
            return Error("MorvForge still waits to take over the old addons as soon as WoW is closed. Let it finish, "
                         "or restart MorvForge to cancel it, then undo");
    }
    auto forever = foreverDir(a.config().wow);
    if (!forever.ok()) return forever.err;
    UndoPlan p;
    p.rootPath = forever.value;
    p.target = backup;
    p.playing = [] { return playing(); };
    App* app = &a;
    p.stopTakeover = [app]() -> Error {
        if (Error err = stopTakeover(*app)) return errorf("%s: %w", sys::join(app->dir, "takeover.json"), err);
        return {};
    };
    p.log = [](const std::string& line) { logLine(line); };
    p.kick = [app] {
        for (auto& s : app->services) s->kick.poke();
    };
    Undo u(std::move(p));
    auto r = runUndo(u);
    {
        std::lock_guard<std::mutex> lock(a.mu);
        a.undoing = false;
    }
    // runUndo leaves the Takeover open, so it is closed here before success and failure part. The
    // journals in memory are still read below.
    u.t.close();
    if (!r.ok()) return r.err;
    {
        std::lock_guard<std::mutex> lock(a.mu);
        a.migrateNote.clear();
    }
    // finish also updated the journals in memory, so a takeover found now is an earlier one that
    // this undo did not cover.
    if (!lastTakeover(u.t.journals).empty()) return r.value + " An earlier takeover is left; undo again to undo that one too.";
    return r.value;
}

Res<std::string> undoMigration(App& a, const std::string& backup) {
    auto r = undoTakeover(a, backup);
    if (!r.ok()) logf("Undo of the takeover: %v", r.err);
    else logLine("Undo of the takeover: " + r.value);
    // Poked after a failure too, since an undo that stopped midway may already have changed the
    // game folder.
    a.recheck.poke();
    return r;
}

// Gives the value that read later compares with plan.target. A folder that does not open or
// journals that cannot be read give an empty string, the same as no takeover.
std::string undoBackup(const std::string& folder) {
    auto root = folder::Folder::open(folder);
    if (!root.ok()) return {};
    auto js = readJournals(root.value);
    return undoTarget(folder, js.ok() ? js.value : Journals());
}
