/*
 * Works out how the saved variables of the old addons move into the MorvUI.lua of each account and
 * character folder. Takeover::read drives it: it checks the new addon's files, reads the journals,
 * finds the installed old addons, loads every owner folder, decides for each old variable and
 * composes the new file texts. These steps share the members found, journals, owners and
 * conflicts, so their order counts: decide needs found and journals, switchModules needs the store
 * that decide made, and compose turns that store into text. An owner whose next is unset keeps its
 * file as it is.
 */
#include "takeover/scan.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "base/text.h"
#include "updates/addondata.h"
#include "updates/channel.h"
#include "updates/install.h"
#include "updates/worktree.h"

// Each pair is an addon and the one variable its file may hold: load reads addon + ".lua" in
// SavedVariables and refuses a file without that variable or with another beside it.
const std::vector<OldVariable> kAccountOld = {
    {"Morvbid", "MorvbidDB"}, {"MorvPvP", "MorvPvPDB"}, {"MorvShitList", "MorvShitListDB"}};
// Morvbid is in both lists because its account file and its character file have the same name but
// hold different variables.
const std::vector<OldVariable> kCharacterOld = {{"Morvbid", "MorvbidTrace"}, {"MorvMark", "MorvMarkDB"}};

// checkComplete wants these even when the toc does not list them, which is the only check that the
// sound files get. The names are compared exactly, upper and lower case included, with forward
// slashes.
const std::vector<std::string> kNeededFiles = {
    "Bindings.xml",       "Shared.lua",         "Core.lua",        "Settings.lua",    "Morvbid/Module.lua",
    "Vendor/Module.lua",  "PvP/Module.lua",     "Ping/Module.lua", "ShitList/Module.lua",
    "Ping/all-in.ogg",    "Ping/assist-me.ogg", "Ping/danger.ogg", "Ping/on-my-way.ogg", "Ping/generic.ogg"};

// An empty function means no hook; takeoverPoint then gives the empty Error, which callers read as
// success.
std::function<Error(std::string_view point)> g_takeoverPoint;

Error takeoverPoint(std::string_view name) { return g_takeoverPoint ? g_takeoverPoint(name) : Error(); }

// The result is the key in the store's "modules" table that switchModules sets. Names without a
// case here, such as Morvbid, are their own module name.
std::string moduleOf(const std::string& addon) {
    if (addon == "MorvMark") return "Vendor";
    if (addon == "MorvPvP") return "PvP";
    if (addon == "MorvPing") return "Ping";
    if (addon == "MorvShitList") return "ShitList";
    return addon;
}

namespace {

const std::vector<std::string> kKnownVars = {"MorvUIDB",  "MorvUICharDB", "MorvbidDB", "MorvPvPDB",
                                             "MorvShitListDB", "MorvbidTrace", "MorvMarkDB"};

// The result points into the caller's bytes. Besides spaces this drops the carriage return that a
// line with a Windows ending still has after the split at the newline. The casts matter: isspace
// is undefined for negative values, which bytes above 127 may be as plain char.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace((unsigned char)s.front())) s.remove_prefix(1);
    while (!s.empty() && std::isspace((unsigned char)s.back())) s.remove_suffix(1);
    return s;
}

// A table whose keys all hold nil counts as empty too, since LuaTable::empty looks at values and
// not at the number of entries.
bool emptyOrNil(const LuaValue& v) { return v.isNil() || (v.isTable() && v.table().empty()); }

// The value of the store's parked entry of that name, when that entry is a table.
const LuaValue* parkedValue(const LuaValue& db, const std::string& name, LuaValue& hold) {
    if (!db.isTable()) return nullptr;
    LuaValue parked = db.table().get("parked");
    if (!parked.isTable()) return nullptr;
    LuaValue entry = parked.table().get(name);
    if (!entry.isTable()) return nullptr;
    // get returns by value, so the caller's hold keeps the result alive and the pointer is good
    // only as long as hold is. An entry without "value" gives a pointer to nil, not nullptr:
    // decide then still lets the parked entry win over the variable in the file.
    hold = entry.table().get("value");
    return &hold;
}

}  // namespace

Error changedError(const std::string& path) { return errorf("%s has changed in the meantime", path); }

// ---- Fixed checks ------------------------------------------------------------------------------

Error checkComplete(const std::map<std::string, std::string>& files) {
    auto toc = files.find("MorvUI.toc");
    if (toc == files.end()) return Error("MorvUI.toc is missing");
    std::string_view text = toc->second;
    // With the byte order mark left in, the first line would not begin with '#' and would be taken
    // for the name of a file.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::map<std::string, std::set<std::string>> declared;
    std::set<std::string> named;
    size_t at = 0;
    // The last line needs no newline: nl then becomes the size and at ends one past it. A text
    // that does end in a newline gives one more, empty line, which neither branch below takes.
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = trim(text.substr(at, nl - at));
        at = nl + 1;
        if (line.substr(0, 3) == "## " && line.find(':') != std::string_view::npos) {
            // For "## SavedVariables: MorvUIDB, MorvbidDB" the colon is at 17, so the key is the
            // 14 characters from 3 on, "SavedVariables", and its set gets both trimmed names.
            // Several lines with one key add to the same set.
            size_t colon = line.find(':');
            std::string key(line.substr(3, colon - 3));
            std::string_view rest = line.substr(colon + 1);
            size_t p = 0;
            while (p <= rest.size()) {
                size_t comma = rest.find(',', p);
                if (comma == std::string_view::npos) comma = rest.size();
                declared[key].insert(std::string(trim(rest.substr(p, comma - p))));
                p = comma + 1;
            }
        } else if (!line.empty() && line[0] != '#') {
            std::string name(line);
            // "PvP\Module.lua" becomes "PvP/Module.lua", the form that the keys of files have.
            std::replace(name.begin(), name.end(), '\\', '/');
            named.insert(name);
        }
    }
    // The game saves a variable only when the toc declares it, and in the file of the scope it is
    // declared for. A variable missing here would be gone after the next logout, the old settings
    // with it.
    const std::vector<std::pair<std::string, std::vector<std::string>>> needs = {
        {"SavedVariables", {"MorvUIDB", "MorvbidDB", "MorvPvPDB", "MorvShitListDB"}},
        {"SavedVariablesPerCharacter", {"MorvUICharDB", "MorvbidTrace", "MorvMarkDB"}}};
    for (const auto& [key, names] : needs)
        for (const auto& n : names)
            if (!declared[key].count(n)) return errorf("%s does not declare %s", "MorvUI.toc", n);
    for (const auto& n : kNeededFiles)
        if (!files.count(n)) return errorf("%s is missing", n);
    for (const auto& n : named) {
        // The services' data files are listed while they exist, and no file set holds them.
        if (isData(n)) continue;
        if (!files.count(n)) return errorf("%s is missing", n);
    }
    for (const auto& [n, body] : files) {
        // Lower case serves the extension test alone, so "X.LUA" counts as Lua. The lookup in
        // named uses the name as it is, so a toc entry in other case does not match.
        std::string lower = n;
        for (char& c : lower) c = (char)std::tolower((unsigned char)c);
        if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".lua") == 0 && !named.count(n))
            return errorf("%s does not list %s", "MorvUI.toc", n);
    }
    return {};
}

Error checkSaved(const LuaVars& vars, const std::string& store) {
    // Of these variables only nil and tables pass, and an absent one is fine.
    for (const auto& n : kKnownVars) {
        auto it = vars.find(n);
        if (it != vars.end() && !it->second.isNil() && !it->second.isTable()) return Error(n + " is not a table");
    }
    auto it = vars.find(store);
    if (it == vars.end() || !it->second.isTable()) return {};
    const LuaTable& t = it->second.table();
    // decide and switchModules treat a member of another type as absent and would replace it with
    // a new table, so such a file is refused before they run.
    for (const char* m : {"modules", "parked", "takenOver"}) {
        LuaValue v = t.get(m);
        if (!v.isNil() && !v.isTable()) return errorf("%s in %s is not a table", m, store);
    }
    LuaValue parked = t.get("parked");
    if (parked.isTable())
        for (const auto& e : parked.table()) {
            // Iterating a table also gives keys whose value is nil; they count as not there.
            if (e.value.isNil()) continue;
            if (!e.value.isTable()) return errorf("parked in %s is not valid", store);
            LuaValue v = e.value.table().get("value");
            if (!v.isNil() && !v.isTable()) return errorf("parked in %s is not valid", store);
        }
    return {};
}

// Gives the member as a table that may be changed, while whoever shares the old one sees no
// change. The returned value and the one set in the parent refer to the same new table, so later
// sets through the result show in the parent. The parent itself must be a table and already a
// copy, as o.store is. A member that is missing or no table becomes an empty table.
LuaValue subTable(LuaValue& table, const std::string& key) {
    LuaValue cur = table.table().get(key);
    LuaValue copy = cur.isTable() ? cur.table().copy() : LuaValue::newTable();
    table.table().set(key, copy);
    return copy;
}

// Reads what decide writes: "taken" or "kept", the stamp of the run and the hash of the old value,
// parted by white space. Anything else, such as two fields or another first word, gives an empty
// Record, which decide treats as no record.
Record recordOf(const LuaValue& takenOver, const std::string& name) {
    if (!takenOver.isTable()) return {};
    LuaValue v = takenOver.table().get(name);
    if (!v.isString()) return {};
    std::string_view s = v.getString();
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace((unsigned char)s[i])) i++;
        size_t start = i;
        while (i < s.size() && !std::isspace((unsigned char)s[i])) i++;
        if (i > start) fields.emplace_back(s.substr(start, i - start));
    }
    if (fields.size() != 3 || (fields[0] != "taken" && fields[0] != "kept")) return {};
    return {fields[0], fields[1], fields[2]};
}

// Refuses a tree that holds anything but folders and regular files, and names the first such entry
// met.
Error checkFiles(const std::string& path) {
    auto st = sys::stat(path);
    if (!st.ok()) return st.err;
    if (st.value.kind != sys::Kind::dir) return layoutError(path + " is not a folder; remove it");
    auto dir = folder::Folder::open(path);
    if (!dir.ok()) return dir.err;
    Error bad;
    Error err = folder::walk(dir.value, "", [&](const std::string& rel, const folder::Entry& e) -> Res<folder::Step> {
        if (e.kind == sys::Kind::dir || e.kind == sys::Kind::regular) return folder::Step::kGo;
        bad = layoutError(dir.value.pathOf(rel) + " is a link or no file; remove it");
        return folder::Step::kStop;
    });
    // The callback stops the walk with a step and not with an error, so its reason travels in bad
    // and comes before the walk's own result.
    return bad ? bad : err;
}

// ---- The record --------------------------------------------------------------------------------

std::string Takeover::stamp() {
    // Made at the first use and then kept, so every record of one run bears the same stamp. The
    // journals must have been read by then, as the new stamp is made with regard to them.
    if (runStamp.empty()) runStamp = nextStamp(plan.now ? plan.now() : std::chrono::system_clock::now(), journals);
    return runStamp;
}

Error Takeover::openRoot() {
    if (root.isOpen()) return {};
    auto r = folder::Folder::open(plan.rootPath);
    if (!r.ok()) return r.err;
    root = std::move(r.value);
    return {};
}

bool Takeover::unfinished() const {
    for (const auto& [name, j] : journals)
        if (j.finished.empty()) return true;
    return false;
}

Error Takeover::read() {
    if (plan.memoryOnly)
        return Error("the settings of MorvForge cannot be saved; repair the file that the log names, then restart "
                     "MorvForge");
    if (!plan.from.empty()) {
        // With plan.from set, the new MorvUI comes from that folder, which has to lie apart from
        // the root; otherwise the files in the plan are used and their version is compared with
        // the installed one.
        if (Error err = checkApart(plan.from, plan.rootPath)) return err;
        auto files = treeFiles(plan.from);
        if (!files.ok()) return errorf("the MorvUI in %s: %w", plan.from, files.err);
        addonFiles = std::move(files.value);
    } else {
        addonFiles = plan.addonFiles;
        auto toc = addonFiles.find("MorvUI.toc");
        if (Error err = notOlder(toc == addonFiles.end() ? "" : toc->second, plan.installedVersion))
            return errorf("the MorvUI in %s: %w", plan.site, err);
    }
    if (Error err = checkComplete(addonFiles))
        return errorf("the MorvUI in %s: %w", plan.from.empty() ? plan.site : plan.from, err);

    if (Error err = openRoot()) return err;
    auto js = readJournals(root);
    if (!js.ok()) return js.err;
    journals = std::move(js.value);
    // Taken before anything is decided: it tells whether an earlier run was left without an end.
    resumed = unfinished();
    if (Error err = findAddons()) return err;
    if (Error err = eachOwner([&](const std::string& dir, bool account) { return load(dir, account); })) return err;

    // Every owner is decided before active is worked out, because a variable taken for one
    // character makes the modules of all accounts be switched.
    for (auto& o : owners) decide(o);
    bool active = !found.empty() || unfinished();
    for (const auto& o : owners)
        if (!o.taken.empty()) active = true;
    // The switches go into the store, so they must be set before compose writes it as text.
    for (auto& o : owners) {
        if (o.account && active) switchModules(o);
        if (Error err = o.compose()) return err;
        if (o.next) journal.files.push_back(o.file("MorvUI.lua"));
    }
    nothingToDo = true;
    for (const auto& o : owners)
        if (o.next) nothingToDo = false;
    // An old addon that is still installed and has no conflict is work in itself, even when no
    // file gets new text. With conflicts for all those found and no new text there is nothing to
    // do.
    for (const auto& a : found)
        if (!conflicts.count(a)) nothingToDo = false;
    // An unfinished journal still needs the settings check, though nothingToDo is true.
    if (nothingToDo && !unfinished()) return {};
    if (plan.checkSettings)
        if (Error err = plan.checkSettings()) return err;
    return {};
}

Error Takeover::findAddons() {
    auto addons = openAddons(plan.rootPath);
    if (!addons.ok()) return addons.err.is(kNotExist) ? Error() : addons.err;
    auto staging = checkUpdate(addons.value);
    if (!staging.ok()) return staging.err;
    std::vector<Error> errs;
    // A MorvUI folder may also lie in the "old" place of an update; both get the same checks, and
    // either may be missing.
    for (const char* name : {"MorvUI", "MorvUI.morvforge-update/old"}) {
        if (Error err = realFolder(addons.value, name)) {
            if (err.is(kNotExist)) continue;
            return err;
        }
        std::string rel = std::string("Interface/AddOns/") + name;
        if (plan.apart)
            if (Error err = plan.apart(path(rel), [] { return Error(); })) return err;
        journal.morvUI = true;
        auto morvui = addons.value.openFolder(name);
        if (!morvui.ok()) return morvui.err;
        auto toc = readRegular(morvui.value, "MorvUI.toc");
        if (toc.ok() || toc.err.is(kNotExist)) {
            auto data = readData(morvui.value);
            if (!data.ok()) errs.push_back(data.err);
        } else {
            errs.push_back(toc.err);
        }
        // These errors are gathered over both folders and returned together, so that one run names
        // everything to be removed. lstat looks at the entry itself, so a link is found as a link.
        for (const char* file : {"MorvUI.toc", "Morvbid/Data.lua", "ShitList/Data.lua"}) {
            auto st = morvui.value.lstat(file);
            if (st.ok() && st.value.kind != sys::Kind::regular)
                errs.push_back(layoutError(path(rel + "/" + file) + " is no real file; remove it"));
        }
    }
    if (Error err = joinErrors(errs)) return err;
    for (const auto& name : kOldAddons) {
        // Comes before the lookup: where case counts, a folder "morvpvp" would otherwise just look
        // like a missing MorvPvP.
        if (Error err = checkSpelling("Interface/AddOns", name)) return err;
        std::string rel = "Interface/AddOns/" + name;
        auto st = root.lstat(rel);
        if (!st.ok()) {
            if (st.err.is(kNotExist)) continue;
            return st.err;
        }
        // A plain file with the addon's name is no installed addon.
        if (st.value.kind == sys::Kind::regular) continue;
        if (Error err = checkFiles(path(rel))) return err;
        if (plan.apart)
            if (Error err = plan.apart(path(rel), [] { return Error(); })) return err;
        auto id = samefile::idOf(path(rel));
        if (!id.ok()) return id.err;
        infos[name] = id.value;
        found.push_back(name);
    }
    return {};
}

// Finds entries that differ from name only in case. Given just "morvbid.lua" for "Morvbid.lua", a
// file system that ignores case finds it by the exact name and it passes, while one that heeds
// case does not and it is refused. With both present it is refused either way. A missing folder
// passes.
Error Takeover::checkSpelling(const std::string& dir, const std::string& name) const {
    auto entries = root.readDir(dir);
    if (!entries.ok()) return entries.err.is(kNotExist) ? Error() : entries.err;
    bool exact = false;
    for (const auto& e : entries.value)
        if (e.name == name) exact = true;
    for (const auto& e : entries.value) {
        if (e.name == name || !equalFold(e.name, name)) continue;
        // On a file system that ignores case the exact name finds this entry, and it is used.
        if (exact || !root.lstat(dir + "/" + name).ok())
            return layoutError(path(dir + "/" + e.name) + " has the name of " + name +
                               " in other upper and lower case; rename it or move it away");
    }
    return {};
}

Res<std::vector<std::string>> Takeover::folders(const std::string& dir) const {
    auto entries = root.readDir(dir);
    if (!entries.ok()) return entries.err;
    std::vector<std::string> out;
    for (const auto& e : entries.value) {
        if (e.kind == sys::Kind::regular) continue;
        if (e.kind != sys::Kind::dir)
            return layoutError(path(dir + "/" + e.name) + " is a link; replace it with a real folder or file");
        // SavedVariables lies beside the realm and character folders and would otherwise be walked
        // as one of them.
        if (e.name == "SavedVariables") continue;
        out.push_back(dir + "/" + e.name);
    }
    return out;
}

// Calls fn for each WTF/Account/<account> first and then for each <account>/<realm>/<character>
// below it, and stops at the first error. Without a WTF or Account folder it succeeds and makes no
// call.
Error Takeover::eachOwner(const std::function<Error(const std::string& dir, bool account)>& fn) const {
    for (const char* f : {"WTF", "WTF/Account"})
        if (Error err = realFolder(root, f)) return err.is(kNotExist) ? Error() : err;
    auto accounts = folders("WTF/Account");
    if (!accounts.ok()) return accounts.err;
    for (const auto& account : accounts.value) {
        if (Error err = fn(account, true)) return err;
        auto realms = folders(account);
        if (!realms.ok()) return realms.err;
        for (const auto& realm : realms.value) {
            auto chars = folders(realm);
            if (!chars.ok()) return chars.err;
            for (const auto& ch : chars.value)
                if (Error err = fn(ch, false)) return err;
        }
    }
    return {};
}

Error Takeover::damaged(const std::string& name, const Error& cause) const {
    return errorf("%s is damaged: %w", path(name), cause);
}

// An empty optional means there is no such file; an empty file gives an optional with an empty
// string. The size limit is the reader's own.
Res<std::optional<std::string>> Takeover::readSaved(const std::string& name) const {
    auto st = root.lstat(name);
    if (!st.ok()) {
        if (st.err.is(kNotExist)) return std::optional<std::string>();
        return st.err;
    }
    if (st.value.kind != sys::Kind::regular) return layoutError(path(name) + " is not a real file");
    auto bytes = readRegular(root, name, int64_t(kMaxSavedText));
    if (!bytes.ok()) return bytes.err;
    return std::optional<std::string>(std::move(bytes.value));
}

Error Takeover::load(const std::string& dir, bool account) {
    Owner o;
    o.dir = dir;
    o.account = account;
    std::string sv = dir + "/SavedVariables";
    // A missing SavedVariables folder is no error: the owner then has no sources and no
    // MorvUI.lua.
    if (Error err = realFolder(root, sv))
        if (!err.is(kNotExist)) return err;
    if (Error err = checkSpelling(sv, "MorvUI.lua")) return err;
    for (const auto& var : account ? kAccountOld : kCharacterOld) {
        if (Error err = checkSpelling(sv, var.addon + ".lua")) return err;
        std::string name = o.file(var.addon + ".lua");
        auto body = readSaved(name);
        if (!body.ok()) return body.err;
        if (!body.value) continue;
        // Strict reading gives the spans and refuses what could not be kept byte for byte.
        StrictRead r = parseStrict(*body.value);
        if (r.err) return damaged(name, r.err);
        auto it = r.vars.find(var.name);
        if (it == r.vars.end()) return damaged(name, Error("it does not hold " + var.name));
        if (r.vars.size() > 1) return damaged(name, Error("it holds more than " + var.name));
        if (!it->second.isNil() && !it->second.isTable()) return damaged(name, Error(var.name + " is not a table"));
        // The span runs from the name to the end of the value, so the source's text is a whole
        // assignment that compose can insert unchanged.
        Span span = r.spans[var.name];
        o.sources.push_back(Source{var, *body.value, body.value->substr(span.begin, span.end - span.begin), it->second});
    }
    std::string mine = o.file("MorvUI.lua");
    auto before = readSaved(mine);
    if (!before.ok()) return before.err;
    o.before = std::move(before.value);
    o.exists = o.before.has_value();
    if (o.exists) {
        StrictRead r = parseStrict(*o.before);
        if (r.err) return damaged(mine, r.err);
        if (Error err = joinErrors({checkSaved(r.vars, "MorvUIDB"), checkSaved(r.vars, "MorvUICharDB")}))
            return damaged(mine, err);
        o.vars = std::move(r.vars);
        o.spans = std::move(r.spans);
    }
    auto db = o.vars.find(o.storeName());
    if (db != o.vars.end() && db->second.isTable()) o.db = db->second;
    // An account is kept even without files, since switchModules may have to write its switches. A
    // character with neither MorvUI.lua nor old files is dropped.
    if (o.exists || account || !o.sources.empty()) owners.push_back(std::move(o));
    return {};
}

// ---- The decision ------------------------------------------------------------------------------

void Takeover::decide(Owner& o) {
    // The new store shares every member with db; what changes is copied first (subTable), so no
    // table that db holds is ever changed.
    o.store = o.db.isTable() ? o.db.table().copy() : LuaValue::newTable();
    LuaValue oldTaken = o.db.isTable() ? o.db.table().get("takenOver") : LuaValue();
    LuaValue takenOver, parked;
    // The first record copies "takenOver" and later ones use that copy. With no record the member
    // stays shared with db, and compose finds the store unchanged.
    auto record = [&](const std::string& name, const std::string& kind, const std::string& h) {
        if (takenOver.isNil()) takenOver = subTable(o.store, "takenOver");
        takenOver.table().set(name, LuaValue::string(kind + " " + stamp() + " " + h));
    };
    for (const auto& src : o.sources) {
        const std::string& name = src.var.name;
        const LuaValue& old = src.value;
        std::string h = hashOf(old);
        LuaValue cur;
        if (auto it = o.vars.find(name); it != o.vars.end()) cur = it->second;
        LuaValue hold;
        // A parked value outranks the variable of the same name in MorvUI.lua.
        if (const LuaValue* p = parkedValue(o.db, name, hold)) cur = *p;
        Record rec = recordOf(oldTaken, name);
        bool present = std::find(found.begin(), found.end(), src.var.addon) != found.end();
        auto journal = journals.find(rec.stamp);
        // take puts the old text into MorvUI.lua, and keep leaves MorvUI's own value and notes the
        // old one's hash, so that it is not weighed again. conflict changes nothing and reports
        // the addon.
        enum { nothing, take, keep, conflict } d;
        // The first match wins. Without a MorvUI.lua, or without a record and with an empty
        // current value, the old value is taken. A hash already recorded needs nothing, except
        // "kept" while the addon is installed. A value taken by an unfinished run and unchanged
        // since is taken anew if the old file has changed. Example: no record, both values filled
        // and different. With the addon installed this is a conflict; with its folder gone it is
        // keep, and the next run finds "kept" with the same hash and does nothing.
        if (!o.exists) d = take;
        else if (rec.kind.empty() && emptyOrNil(cur)) d = take;
        else if (rec.hash == h && (rec.kind == "taken" || (rec.kind == "kept" && !present))) d = nothing;
        else if (rec.kind == "taken" && journal != journals.end() && journal->second.finished.empty() && present &&
                 hashOf(cur) == rec.hash)
            d = take;
        else if (emptyOrNil(old)) d = nothing;
        else if (!present || hashOf(cur) == h) d = (rec.kind == "kept" && rec.hash == h) ? nothing : keep;
        else d = conflict;
        if (d == take) {
            record(name, "taken", h);
            o.taken.push_back(src);
            // A parked entry left behind would outrank the value just taken. The lookup comes
            // first so that no empty "parked" table is made.
            if (o.store.table().find(LuaValue::string("parked"))) {
                if (parked.isNil()) parked = subTable(o.store, "parked");
                parked.table().remove(name);
            }
        } else if (d == keep) {
            record(name, "kept", h);
        } else if (d == conflict) {
            // Only the first file with a conflict is noted for each addon.
            if (!conflicts.count(src.var.addon)) conflicts[src.var.addon] = o.file("MorvUI.lua");
        }
    }
    o.want.clear();
    o.want[o.storeName()] = o.store;
}

// Runs after decide, which makes o.store. It reads the switches from db and writes to a copy, so a
// switch that was already true or false stays. Example: a new account with only MorvPvP installed
// gets PvP = true and Morvbid = false.
void Takeover::switchModules(Owner& o) {
    LuaValue oldModules = o.db.isTable() ? o.db.table().get("modules") : LuaValue();
    auto oldSwitch = [&](const std::string& m) {
        return oldModules.isTable() ? oldModules.table().get(m) : LuaValue();
    };
    LuaValue modules;
    auto set = [&](const std::string& m, bool on) {
        if (modules.isNil()) modules = subTable(o.store, "modules");
        modules.table().set(m, LuaValue::boolean(on));
    };
    for (const auto& addon : found)
        if (!oldSwitch(moduleOf(addon)).isBoolean()) set(moduleOf(addon), true);
    LuaValue bid;
    if (auto it = o.vars.find("MorvbidDB"); it != o.vars.end()) bid = it->second;
    LuaValue hold;
    if (const LuaValue* p = parkedValue(o.db, "MorvbidDB", hold)) bid = *p;
    bool bidFound = std::find(found.begin(), found.end(), "Morvbid") != found.end();
    // Morvbid is turned off only when it has no switch yet, no data in MorvUI.lua and no installed
    // folder.
    if (!oldSwitch("Morvbid").isBoolean() && emptyOrNil(bid) && !bidFound) set("Morvbid", false);
}

// ---- The compose -------------------------------------------------------------------------------

Error Owner::compose() {
    // The new assignments by variable name: the old files' own bytes for what is taken, canonical
    // text for the store.
    std::map<std::string, std::string> repl;
    for (const auto& s : taken) repl[s.var.name] = s.text;
    std::string storeText = luaText(store);
    std::string dbText = luaText(db.isTable() ? db : LuaValue::newTable());
    // The same value always gives the same text, so comparing texts tells whether the store
    // changed. A missing store that would be empty is not written.
    bool storeChanged = storeText != dbText && (db.isTable() || !store.table().empty());
    if (storeChanged) repl[storeName()] = std::string(storeName()) + " = " + storeText;
    if (repl.empty()) {
        next.reset();
        return {};
    }
    want = vars;
    for (const auto& s : taken) want[s.var.name] = s.value;
    if (storeChanged) {
        // The new text is read back in strict mode and must give the same text again before it is
        // used; want then holds what a reader of the file will get.
        StrictRead back = parseStrict(repl[storeName()]);
        if (back.err) return back.err;
        LuaValue v = back.vars[storeName()];
        if (luaText(v) != storeText) return Error("the settings of MorvUI cannot be written");
        want[storeName()] = v;
    }
    std::vector<std::pair<Span, std::string>> order;
    for (const auto& [name, span] : spans) order.push_back({span, name});
    // spans is ordered by name, but the copy below goes through the file from front to back.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first.begin < b.first.begin; });
    const std::string& old = before ? *before : std::string();
    std::string out;
    out.reserve(old.size() + 64);
    size_t prev = 0;
    // Only replaced variables end a copied stretch; all else, comments and spacing included, goes
    // along in the gaps. In "A = 1\nB = 2\n" with B replaced, the span is 6 to 11: bytes 0 to 5
    // are copied, the new text follows, prev becomes 11 and the last newline is copied after the
    // loop.
    for (const auto& [span, name] : order) {
        auto it = repl.find(name);
        if (it == repl.end()) continue;
        out.append(old, prev, span.begin - prev);
        out += it->second;
        repl.erase(it);
        prev = span.end;
    }
    out.append(old, prev, std::string::npos);
    // What is left in repl had no place in the old file. The newline before it parts it from a
    // last line without an ending; with no file before, the text simply begins with an empty line.
    for (const auto& [name, text] : repl) {
        out += '\n';
        out += text;
        out += '\n';
    }
    next = std::move(out);
    return {};
}
