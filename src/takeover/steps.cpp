/*
 * Carries a takeover from the finished scan to its report; runTakeover drives the steps in a fixed
 * order. The backup copies the old data into a stamped folder, the new saved files are written
 * beside it and read back, and then they are renamed over the live ones, MorvUI is installed and
 * the old addons move out. The steps share runStamp, the journal and the copied addon contents, so
 * a later step relies on what an earlier one left there. The flag touched marks the point after
 * which a failure keeps the backup instead of deleting it.
 */
#include "takeover/steps.h"

#include <algorithm>

#include "updates/addondata.h"

namespace {

using folder::baseOf;
using folder::parentOf;

std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

// The new file lies under the same root as the live one, at the same relative path below "new". An
// owner dir of D gives <backup root>/<stamp>/new/D/SavedVariables/MorvUI.lua. write(), compare()
// and replace() must agree on this path.
std::string Takeover::fresh(const Owner& o) const {
    return std::string(kBackupRoot) + "/" + runStamp + "/new/" + o.file("MorvUI.lua");
}

// The name may hold folders of its own; missing parents are created first, with mode 0700, and the
// file gets 0600, so copies of saved data are not opened to other users.
Error Takeover::writeInto(const std::string& base, const std::string& name, std::string_view body) const {
    std::string full = base + "/" + name;
    if (Error err = root.makeDirAll(parentOf(full), 0700)) return err;
    return writeFile(root, full, body, 0600);
}

Error Takeover::syncTree(const std::string& dir) const {
    return folder::walk(root, dir, [](const std::string&, const folder::Entry&) -> Res<folder::Step> {
        return folder::Step::kGo;
    });
}

// ---- backup ------------------------------------------------------------------------------------

Error Takeover::backup() {
    // Without a stamp folder of its own this run has nothing to journal; move() then looks for an
    // older unfinished journal instead.
    if (nothingToDo) {
        runStamp.clear();
        return {};
    }
    std::string dir = std::string(kBackupRoot) + "/" + stamp();
    if (Error err = root.makeDir(kBackupRoot, 0700)) {
        // A backup root left by an earlier run is fine. Only one created here sets madeBackupRoot,
        // so failed() does not try to remove a root that was there before.
        if (!err.is(kExist)) return err;
    } else {
        madeBackupRoot = true;
    }
    if (Error err = realFolder(root, kBackupRoot)) return err;
    if (Error err = sys::restrict(path(kBackupRoot), true)) {
        // Failing to restrict access ends the run, except when the message contains "not
        // supported" in any letter case; then the run goes on and the log says so.
        std::string m = err.message();
        for (char& c : m) c = (char)std::tolower((unsigned char)c);
        if (m.find("not supported") == std::string::npos) return errorf("make %s private: %w", path(kBackupRoot), err);
        if (plan.log) plan.log(format("The backup folder has the same access rights as the game folder: %v", err));
    }
    // Here an existing folder is an error too. The flag is set after the call succeeds, so
    // failed() cannot delete a stamp folder that belongs to another run.
    if (Error err = root.makeDir(dir, 0700)) return err;
    madeStampFolder = true;
    journal.addons = found;
    journal.merged = false;
    journal.finished.clear();
    // The journal goes to disk before the first copy, with merged false and finished empty, so the
    // stamp folder is on record as unfinished from the start.
    if (Error err = saveJournal(root, runStamp, journal)) return err;
    for (const auto& o : owners) {
        // Keyed by file name, so two sources from the same addon file are written once.
        std::map<std::string, std::string> keep;
        for (const auto& s : o.sources) keep[s.var.addon + ".lua"] = s.body;
        if (o.exists) keep["MorvUI.lua"] = *o.before;
        for (const auto& [file, body] : keep)
            if (Error err = writeInto(dir, o.dir + "/SavedVariables/" + file, body)) return err;
    }
    for (const auto& addon : found)
        if (Error err = copyAddon(dir, addon)) return err;
    return syncTree(dir);
}

// A key ending in "/" is a folder and any other key is a file. "/" gives the addon folder itself,
// "libs/" gives base/libs and "libs/a.lua" a file in it. The order of the keys does not matter,
// because both branches create missing parents.
Error Takeover::copyAddon(const std::string& dest, const std::string& addon) {
    auto entries = readAddon(addon);
    if (!entries.ok()) return entries.err;
    std::string base = "Interface/AddOns/" + addon;
    for (const auto& [key, body] : entries.value) {
        if (!key.empty() && key.back() == '/') {
            std::string rel = key == "/" ? base : base + "/" + key.substr(0, key.size() - 1);
            if (Error err = root.makeDirAll(dest + "/" + rel, 0700)) return err;
        } else if (Error err = writeInto(dest, base + "/" + key, body ? *body : std::string())) {
            return err;
        }
    }
    // unchanged() compares the addon folder with these contents later, so what was backed up is
    // also what the check measures against.
    copied[addon] = std::move(entries.value);
    return {};
}

namespace {

using Entries = Takeover::Entries;

Error readFolder(const folder::Folder& h, const std::string& native, const std::string& prefix, Entries& entries);

// Takes the identity of the entry by name, opens it, and compares it with the identity of what was
// opened. An entry exchanged between the two looks is refused instead of being read as if it were
// the first one. Folders lead back into readFolder(), files are read whole, and anything else ends
// in the "link or no file" error.
Error readEntry(const folder::Folder& h, const std::string& native, const std::string& name, const std::string& rel,
                Entries& entries) {
    auto bad = [&] { return layoutError(nativeIn(native, rel) + " is a link or no file; remove it"); };
    auto st = h.lstat(name);
    if (!st.ok()) return st.err;
    auto id = h.idOf(name);
    if (!id.ok()) return id.err;
    if (st.value.kind == sys::Kind::dir) {
        auto sub = h.openFolder(name);
        // A layout error from opening gets the same message as a link; other errors come back as
        // they are.
        if (!sub.ok()) return sub.err.is(kLayoutError) ? bad() : sub.err;
        auto own = sub.value.idOf("");
        if (!own.ok()) return own.err;
        if (!(own.value == id.value)) return bad();
        return readFolder(sub.value, native, rel, entries);
    }
    if (st.value.kind == sys::Kind::regular) {
        auto f = h.openFile(name, sys::kRead);
        if (!f.ok()) return f.err;
        auto own = folder::fileId(f.value);
        if (!own.ok()) return own.err;
        auto fst = folder::fileStatus(f.value);
        if (!fst.ok()) return fst.err;
        if (!(own.value == id.value) || fst.value.kind != sys::Kind::regular) return bad();
        auto bytes = f.value.readAll();
        if (!bytes.ok()) return bytes.err;
        entries[rel] = std::move(bytes.value);
        return {};
    }
    return bad();
}

Error readFolder(const folder::Folder& h, const std::string& native, const std::string& prefix, Entries& entries) {
    // The folder gets an entry without a body, so an empty folder is copied as well, and adding or
    // removing one later counts as a change.
    entries[prefix + "/"] = std::nullopt;
    auto list = h.readDir("");
    if (!list.ok()) return list.err;
    for (const auto& e : list.value)
        if (Error err = readEntry(h, native, e.name, prefix.empty() ? e.name : prefix + "/" + e.name, entries))
            return err;
    return {};
}

}  // namespace

// Opens the addon folder by its full path, not through root, and accepts it only if its identity
// is the one the scan stored in infos. A folder of the same name put in its place is therefore
// reported as changed, as is one whose identity cannot be read.
Res<Takeover::Entries> Takeover::readAddon(const std::string& addon) const {
    std::string native = path("Interface/AddOns/" + addon);
    auto h = folder::Folder::open(native);
    if (!h.ok()) return h.err;
    auto id = h.value.idOf("");
    auto want = infos.find(addon);
    if (!id.ok() || want == infos.end() || !(id.value == want->second)) return changedError(native);
    Entries entries;
    if (Error err = readFolder(h.value, native, "", entries)) return err;
    return entries;
}

// ---- write and compare -------------------------------------------------------------------------

Error Takeover::write() {
    // Owners without a new text are skipped, and the live files stay as they are until replace().
    for (const auto& o : owners)
        if (o.next)
            if (Error err = writeInto(std::string(kBackupRoot) + "/" + runStamp + "/new", o.file("MorvUI.lua"), *o.next))
                return err;
    return {};
}

// Reads each new file back from disk and tests it in three ways: its variables equal the wanted
// ones, each taken variable has the value and exact bytes of its source, and each other old
// variable except the store keeps its old bytes. One mismatch ends the run before a live file is
// replaced.
Error Takeover::compare() {
    for (const auto& o : owners) {
        if (!o.next) continue;
        std::string game = path(o.file("MorvUI.lua"));
        auto bytes = readRegular(root, fresh(o), int64_t(kMaxSavedText));
        if (!bytes.ok()) return bytes.err;
        StrictRead r = parseStrict(bytes.value);
        if (r.err) return errorf("the new %s cannot be read back: %w", game, r.err);
        const std::string& text = bytes.value;
        // Returns a view into the string passed in, which must outlive it. An unknown name gives
        // an empty view, which then differs from any text that is not empty.
        auto spanText = [](const std::string& in, const Spans& spans, const std::string& name) {
            auto it = spans.find(name);
            if (it == spans.end()) return std::string_view();
            return std::string_view(in).substr(it->second.begin, it->second.end - it->second.begin);
        };
        // Equal sizes together with every wanted name being found leave no room for an extra
        // variable: with 3 wanted and 4 read, the sizes already differ.
        bool holds = r.vars.size() == o.want.size();
        for (const auto& [name, v] : o.want) {
            auto it = r.vars.find(name);
            if (it == r.vars.end() || !(it->second == v)) holds = false;
        }
        auto isTaken = [&](const std::string& name) {
            return std::any_of(o.taken.begin(), o.taken.end(), [&](const Source& s) { return s.var.name == name; });
        };
        for (const auto& s : o.taken) {
            auto it = r.vars.find(s.var.name);
            if (it == r.vars.end() || !(it->second == s.value)) holds = false;
            if (spanText(text, r.spans, s.var.name) != s.text) holds = false;
        }
        // The conditional yields a temporary string, and binding it to the reference keeps it
        // alive for the loop below.
        const std::string& old = o.before ? *o.before : std::string();
        for (const auto& [name, span] : o.spans) {
            // A variable the takeover replaced stands with the source's text instead (above).
            if (name == o.storeName() || isTaken(name)) continue;
            if (spanText(text, r.spans, name) != std::string_view(old).substr(span.begin, span.end - span.begin))
                holds = false;
        }
        if (!holds) return errorf("the new %s differs from its sources", game);
    }
    return {};
}

// ---- replace -----------------------------------------------------------------------------------

Error Takeover::unchanged() {
    // Repeats the reading part of the scan in a second Takeover and compares the results with this
    // one. That object borrows root, which must be moved back before the first return, since the
    // later steps and failed() still use it.
    Takeover again(plan);
    again.root = std::move(root);
    std::vector<Error> errs{again.findAddons()};
    errs.push_back(again.eachOwner([&](const std::string& dir, bool account) { return again.load(dir, account); }));
    root = std::move(again.root);
    if (Error err = joinErrors(errs)) return err;
    // The set of old addons and the state of MorvUI must both be as the scan found them.
    if (again.found != found || again.journal.morvUI != journal.morvUI) return changedError(path("Interface/AddOns"));
    for (const auto& addon : found) {
        auto now = readAddon(addon);
        if (!now.ok()) return now.err;
        if (now.value != copied[addon]) return changedError(path("Interface/AddOns/" + addon));
    }
    // Owners and their sources are compared position by position, so a different order counts as a
    // change too. The loops stop at the first difference.
    bool same = again.owners.size() == owners.size();
    for (size_t i = 0; same && i < owners.size(); i++) {
        const Owner &a = owners[i], &b = again.owners[i];
        same = a.dir == b.dir && a.exists == b.exists && a.before == b.before && a.sources.size() == b.sources.size();
        for (size_t k = 0; same && k < a.sources.size(); k++)
            same = a.sources[k].var.addon == b.sources[k].var.addon && a.sources[k].var.name == b.sources[k].var.name &&
                   a.sources[k].body == b.sources[k].body;
    }
    if (!same) return changedError(path("WTF/Account"));
    return {};
}

// An absent body matches only an absent body, so a file that has appeared since the scan is a
// change just like an edited or deleted one.
Error Takeover::same(const std::string& name, const std::optional<std::string>& body) const {
    if (Error err = checkSpelling(parentOf(name), baseOf(name))) return err;
    auto now = readSaved(name);
    if (!now.ok()) return now.err;
    if (now.value != body) return changedError(path(name));
    return {};
}

// Checks everything once through unchanged(), then checks each owner's files again right before
// its rename, because time passes while earlier owners are handled. The journal is marked merged
// after the last rename, so an interruption between two owners leaves it unmerged.
Error Takeover::replace() {
    if (nothingToDo) return {};
    if (Error err = unchanged()) return err;
    if (Error err = takeoverPoint("replace-unchanged")) return err;
    for (const auto& o : owners) {
        if (!o.next) continue;
        // The game may have been started since the previous owner.
        if (plan.playing)
            if (Error err = plan.playing()) return err;
        // Checks each leading part of the path, then the whole. "WTF/Account/X" is tested as
        // "WTF", "WTF/Account" and "WTF/Account/X"; the last search finds no slash, substr then
        // takes the full string and the loop ends.
        size_t at = 0;
        while (at != std::string::npos) {
            at = o.dir.find('/', at + 1);
            if (Error err = realFolder(root, o.dir.substr(0, at))) return err;
        }
        std::string sv = o.dir + "/SavedVariables";
        // Remembers whether the folder is new, so that a failure below removes it again but leaves
        // one that already existed.
        bool made = false;
        if (Error err = root.makeDir(sv, 0755)) {
            if (!err.is(kExist)) return err;
        } else {
            made = true;
        }
        if (Error err = realFolder(root, sv)) return err;
        std::vector<Error> errs{same(o.file("MorvUI.lua"), o.before)};
        for (const auto& var : o.account ? kAccountOld : kCharacterOld) {
            // Stays without a value when the scan has no source for this variable; same() then
            // expects no file there.
            std::optional<std::string> body;
            for (const auto& s : o.sources)
                if (s.var.addon == var.addon && s.var.name == var.name) body = s.body;
            errs.push_back(same(o.file(var.addon + ".lua"), body));
        }
        Error err = joinErrors(errs);
        if (!err) err = takeoverPoint("replace-rename");
        // The new file leaves the backup folder and takes the place of the live one.
        if (!err) err = root.rename(fresh(o), o.file("MorvUI.lua"));
        if (err) {
            if (!made) return err;
            return joinErrors({err, root.remove(sv)});
        }
        // Set after each rename, not at the end, so that a failure with a later owner is no longer
        // reported as "Nothing was changed".
        touched = true;
        if (Error e = takeoverPoint("replace-renamed")) return e;
    }
    touched = true;
    journal.merged = true;
    return saveJournal(root, runStamp, journal);
}

// ---- install and move --------------------------------------------------------------------------

Error Takeover::install() {
    // With nothing to take over, the installation still runs if an earlier takeover is unfinished.
    if (nothingToDo && !unfinished()) return {};
    if (!plan.install) return {};
    if (Error err = plan.install(addonFiles)) return err;
    // Completing an interrupted takeover changes the game folder here first.
    touched = true;
    return {};
}

// Moves the old addons into the backup, then marks every unfinished journal as finished by one
// stamp. In a new run that is its own stamp; when completing an old run it is the last unfinished
// one met, so with A and then B unfinished both get B. The journals are saved after the moves, so
// a run interrupted in between still counts as unfinished.
Error Takeover::move() {
    std::string finishing;
    if (nothingToDo) {
        for (const auto& [name, j] : journals)
            if (j.finished.empty()) finishing = name;
        if (finishing.empty()) return {};
    } else {
        finishing = runStamp;
        std::string moved = std::string(kBackupRoot) + "/" + runStamp + "/moved";
        if (Error err = root.makeDir(moved, 0700)) return err;
        for (const auto& addon : found) {
            // An addon in conflict stays installed; report() tells the user why.
            if (conflicts.count(addon)) continue;
            if (plan.playing)
                if (Error err = plan.playing()) return err;
            std::string from = "Interface/AddOns/" + addon;
            // The rename is passed as a callback so that plan.apart can decline to run it; without
            // apart it runs directly.
            auto rename = [&] { return root.renameNew(from, moved + "/" + addon); };
            Error err = plan.apart ? plan.apart(path(from), rename) : rename();
            if (err) return err;
            touched = true;
            if (Error e = takeoverPoint("move-renamed")) return e;
        }
        // finished is still empty here since backup(), so the loop below closes this run's journal
        // along with older ones.
        journals[runStamp] = journal;
    }
    for (auto& [name, j] : journals) {
        if (!j.finished.empty()) continue;
        j.finished = finishing;
        if (Error err = saveJournal(root, name, j)) return err;
        touched = true;
        if (name == runStamp) journal = j;
        if (Error e = takeoverPoint("move-finished")) return e;
    }
    return {};
}

// ---- the end of a run --------------------------------------------------------------------------

Error Takeover::failed(const Error& err) {
    if (touched) {
        if (err.is(kPlaying)) return err;
        return errorf("%w. The takeover is not complete; run it again to complete it. The backup is in %s", err,
                      path(kBackupRoot));
    }
    if (madeStampFolder)
        if (Error e = root.removeAll(std::string(kBackupRoot) + "/" + runStamp))
            if (plan.log) plan.log(format("The unused backup is not deleted: %v", e));
    if (madeBackupRoot) root.remove(kBackupRoot);
    if (err.is(kPlaying)) return err;
    return errorf("%w. Nothing was changed", err);
}

// Runs after success and failure alike, so root may not have been opened yet. The services are
// started only if the game folder was changed, and after the handle is closed.
void Takeover::close() {
    if (root.isOpen()) root.close();
    if (touched && plan.kick) plan.kick();
}

// An owner counts only if something was taken from it. Each conflict adds a sentence with a
// leading space; when no sentence comes before it, the trim at the end removes that space.
std::string Takeover::report() const {
    int accounts = 0, characters = 0;
    for (const auto& o : owners)
        if (!o.taken.empty()) (o.account ? accounts : characters)++;
    std::vector<std::string> moved;
    for (const auto& a : found)
        if (!conflicts.count(a)) moved.push_back(a);
    std::string out;
    if (!nothingToDo) {
        std::string stampDir = std::string(kBackupRoot) + "/" + runStamp;
        if (!moved.empty())
            out = format("Took over the saved data of %d account(s) and %d character(s). %s moved to %s.", accounts,
                         characters, joinNames(moved), path(stampDir + "/moved"));
        else
            out = format("Took over the saved data of %d account(s) and %d character(s). The backup is in %s.", accounts,
                         characters, path(stampDir));
    } else if (resumed) {
        out = "The interrupted takeover is complete.";
    } else if (conflicts.empty()) {
        out = "There is nothing to take over.";
    }
    for (const auto& [addon, file] : conflicts)
        out += format(" %s stays installed, because MorvUI already has saved data of its own for it, for example in "
                      "%s, and that is never overwritten. You can go on with %s; the module of MorvUI stays off beside "
                      "it. To use the data of MorvUI instead, delete the folder of %s.",
                      addon, path(file), addon, addon);
    size_t b = out.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = out.find_last_not_of(" \t\r\n");
    return out.substr(b, e - b + 1);
}

// The order carries the dependencies: replace() needs the contents copied by backup() and the
// files tested by compare(), and the old addons leave only after install() has succeeded. On an
// error failed() must run before close(), because its cleanup works through root.
Res<std::string> runTakeover(Takeover& t) {
    using Step = Error (Takeover::*)();
    const std::pair<const char*, Step> steps[] = {
        {"read", &Takeover::read},       {"backup", &Takeover::backup},   {"write", &Takeover::write},
        {"compare", &Takeover::compare}, {"replace", &Takeover::replace}, {"install", &Takeover::install},
        {"move", &Takeover::move}};
    Error err = runSteps(t, t.plan.playing, steps);
    Res<std::string> out;
    if (err) out = t.failed(err);
    else out = t.report();
    t.close();
    return out;
}
