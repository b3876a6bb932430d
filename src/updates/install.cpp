#include "updates/install.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/text.h"
#include "updates/addondata.h"
#include "updates/channel.h"
#include "core/logging.h"
#include "updates/worktree.h"
#include "core/gamepath.h"

std::function<Error(std::string_view step)> g_installStep;

namespace {

const std::string kNew = std::string(kStaging) + "/new";
const std::string kOld = std::string(kStaging) + "/old";
const std::string kMarkerFile = std::string(kStaging) + "/morvforge.txt";
const char* const kDataNames[2] = {kMorvbidData, kShitListData};

Error step(std::string_view name) { return g_installStep ? g_installStep(name) : Error(); }

std::string slashed(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// The data file that a line of a table of contents names, or null (white space trimmed, a
// forward slash read as a backslash, any case).
const char* dataLineOf(std::string_view line) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (!line.empty() && space(line.front())) line.remove_prefix(1);
    while (!line.empty() && space(line.back())) line.remove_suffix(1);
    std::string text(line);
    std::replace(text.begin(), text.end(), '/', '\\');
    for (const char* name : kDataNames)
        if (equalFold(text, name)) return name;
    return nullptr;
}

// The data files in the order the installed table of contents lists them: Morvbid first unless
// its first data line names the Morvshit file.
std::vector<const char*> dataOrder(std::string_view toc) {
    while (!toc.empty()) {
        size_t nl = toc.find('\n');
        size_t n = nl == std::string_view::npos ? toc.size() : nl + 1;
        if (const char* name = dataLineOf(toc.substr(0, n))) {
            if (name == kShitListData) return {kShitListData, kMorvbidData};
            break;
        }
        toc.remove_prefix(n);
    }
    return {kMorvbidData, kShitListData};
}

Error makeParents(const folder::Folder& dir, const std::string& path) {
    std::string parent = folder::parentOf(path);
    if (parent.empty()) return {};
    return dir.makeDirAll(parent, 0755);
}

}  // namespace

// ---- Reading the installed MorvUI ----------------------------------------------------------------

Res<std::map<std::string, SavedFile>> readData(const folder::Folder& morvui) {
    std::map<std::string, SavedFile> out;
    for (const char* name : kDataNames) {
        std::string path = slashed(name);
        if (Error err = checkFolder(morvui, path)) return err;
        auto st = morvui.stat(path);
        if (!st.ok()) {
            if (st.err.is(kNotExist)) continue;
            return st.err;
        }
        auto body = readRegular(morvui, path);
        if (!body.ok()) return body.err;
        out[path] = SavedFile{std::move(body.value), st.value.modNs};
    }
    return out;
}

bool sameFiles(const folder::Folder& morvui, const AddonFiles& files) {
    size_t compared = 0;
    bool differs = false;
    Error err = folder::walk(morvui, "", [&](const std::string& path, const folder::Entry& e) -> Res<folder::Step> {
        if (e.kind == sys::Kind::dir || isData(path)) return folder::Step::kGo;
        auto it = files.find(path);
        if (e.kind != sys::Kind::regular || it == files.end()) {  // not in the new version
            differs = true;
            return folder::Step::kStop;
        }
        // No more is read than the new file holds: a larger one differs anyway.
        auto body = readRegular(morvui, path, (int64_t)it->second.size());
        if (!body.ok() && !body.err.is(kTooLarge)) return body.err;
        if (!body.ok() || body.value != it->second) {  // changed
            differs = true;
            return folder::Step::kStop;
        }
        compared++;
        return folder::Step::kGo;
    });
    return !err && !differs && compared == files.size();
}

Res<OldAddon> readAddon(const std::string& forever, AddonFiles& files) {
    OldAddon old;
    auto morvui = openAddon(forever);
    if (!morvui.ok()) {
        if (!morvui.err.is(kNotExist)) return morvui.err;
        old.missing = true;
    } else {
        auto data = readData(morvui.value);
        if (!data.ok()) return data.err;
        old.data = std::move(data.value);
        auto toc = readRegular(morvui.value, "MorvUI.toc");
        if (toc.ok()) old.toc = std::move(toc.value);
        else if (!toc.err.is(kNotExist)) return toc.err;
    }
    std::string& toc = files["MorvUI.toc"];
    for (const char* name : dataOrder(old.toc)) toc = listLine(toc, name, old.data.count(slashed(name)) > 0);
    if (!old.missing) old.same = sameFiles(morvui.value, files);
    return old;
}

Error sameToc(const std::string& forever, const std::string& toc) {
    std::string now;
    auto morvui = openAddon(forever);
    if (morvui.ok()) {
        auto bytes = readRegular(morvui.value, "MorvUI.toc");
        if (bytes.ok()) now = std::move(bytes.value);
        else if (!bytes.err.is(kNotExist)) return bytes.err;
    } else if (!morvui.err.is(kNotExist)) {
        return morvui.err;
    }
    if (now != toc) return Error("MorvUI has changed in the meantime");
    return {};
}

// ---- The staging folder --------------------------------------------------------------------------

Res<bool> checkUpdate(const folder::Folder& addons) {
    if (Error err = realFolder(addons, kStaging)) {
        if (err.is(kNotExist)) return false;
        return err;
    }
    auto entries = addons.readDir(kStaging);
    if (!entries.ok()) return entries.err;
    Error foreign = layoutError(addons.pathOf(kStaging) + " holds files that are not from MorvForge; move the folder away");
    if (entries.value.empty()) return true;
    bool exactMarker = false, partMarker = false, others = false;
    for (const auto& e : entries.value) {
        if (e.name == "morvforge.txt" && e.kind == sys::Kind::regular) {
            // Never more than the marker's length is read: a large foreign file stays unread.
            auto body = readRegular(addons, kMarkerFile, (int64_t)kMarker.size());
            if (!body.ok()) return body.err.is(kTooLarge) ? foreign : body.err;
            exactMarker = body.value == kMarker;
            partMarker = !exactMarker && kMarker.substr(0, body.value.size()) == body.value;
            if (!exactMarker && !partMarker) return foreign;
        } else if ((e.name == "new" || e.name == "old") && e.kind == sys::Kind::dir) {
            others = true;
        } else {
            return foreign;
        }
    }
    // A partly written marker means the folder was being made: nothing else may be there yet.
    if (partMarker && others) return foreign;
    if (!exactMarker && !partMarker) return foreign;  // new or old without the marker
    return true;
}

Error writeUpdate(const folder::Folder& addons, const AddonFiles& files, const std::map<std::string, SavedFile>& data) {
    if (Error err = writeFile(addons, kMarkerFile, kMarker, 0644)) return err;
    if (Error err = step("marker")) return err;
    if (Error err = addons.makeDir(kNew, 0755)) return err;
    auto dir = addons.openFolder(kNew);
    if (!dir.ok()) return dir.err;
    if (Error err = step("new")) return err;
    for (const auto& [path, body] : files) {
        if (Error err = makeParents(dir.value, path)) return err;
        if (Error err = writeFile(dir.value, path, body, 0644)) return err;
        if (Error err = step("file")) return err;
    }
    for (const auto& [path, saved] : data) {
        if (Error err = makeParents(dir.value, path)) return err;
        if (Error err = writeFile(dir.value, path, saved.body, 0600)) return err;
        if (Error err = dir.value.setTimes(path, saved.mod, saved.mod)) return err;
        if (Error err = step("data")) return err;
    }
    // Every folder of the new version must be readable before it takes MorvUI's place.
    return folder::walk(dir.value, "", [](const std::string&, const folder::Entry&) -> Res<folder::Step> {
        return folder::Step::kGo;
    });
}

Error swapAddon(const folder::Folder& addons, bool missing) {
    Error err;
    if (!missing) {
        if (Error moved = addons.rename("MorvUI", kOld)) return moved;
        err = step("moved");
    }
    if (!err) err = addons.rename(kNew, "MorvUI");
    if (err && !missing) {
        Error back = addons.rename(kOld, "MorvUI");
        return joinErrors({err, back});
    }
    return err;
}

Error removeUpdate(const folder::Folder& addons) {
    if (Error err = addons.removeAll(kNew)) return err;
    if (Error err = step("removed-new")) return err;
    // The previous MorvUI becomes "new" before it goes, so a half-removed copy of it is never
    // taken for a MorvUI to put back.
    Error renamed = addons.rename(kOld, kNew);
    if (!renamed) {
        if (Error err = step("renamed-old")) return err;
        if (Error err = addons.removeAll(kNew)) return err;
    } else if (!renamed.is(kNotExist)) {
        return renamed;
    }
    if (Error err = step("removed-old")) return err;
    Error marker = addons.remove(kMarkerFile);
    if (marker && !marker.is(kNotExist)) return marker;
    if (Error err = step("removed-marker")) return err;
    Error folder = addons.remove(kStaging);
    if (folder && !folder.is(kNotExist)) return folder;
    return {};
}

Error restoreAddon(const folder::Folder& addons) {
    auto pending = checkUpdate(addons);
    if (!pending.ok()) return pending.err;
    if (!pending.value) {
        auto st = addons.lstat("MorvUI");
        return st.ok() ? Error() : st.err;  // the not-found error of MorvUI itself
    }
    if (Error err = addons.rename(kOld, "MorvUI")) return err;
    logLine("Restored MorvUI after an interrupted update.");
    return {};
}

// ---- The record in the settings ------------------------------------------------------------------

std::string addonKey(const std::string& forever) {
    std::string key = forever;
    for (char& c : key) c = (char)std::tolower((unsigned char)c);
    return key;
}

std::string timeText(sys::SystemTime t) {
    using namespace std::chrono;
    int64_t offset = sys::localOffsetSeconds(t);
    int64_t ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    int64_t secs = ns / 1000000000 - (ns % 1000000000 < 0 ? 1 : 0);
    int64_t frac = ns - secs * 1000000000;
    int64_t local = secs + offset;
    int64_t days = local / 86400 - (local % 86400 < 0 ? 1 : 0);
    int64_t rest = local - days * 86400;
    // Days since 1970 to a civil date (the proleptic Gregorian calendar).
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) y++;
    auto pad = [](int64_t v, size_t width) {
        std::string t = std::to_string(v);
        return std::string(t.size() < width ? width - t.size() : 0, '0') + t;
    };
    std::string out = pad(y, 4) + "-" + pad(m, 2) + "-" + pad(d, 2) + "T" + pad(rest / 3600, 2) + ":" +
                      pad(rest / 60 % 60, 2) + ":" + pad(rest % 60, 2);
    if (frac) {
        std::string f = pad(frac, 9);
        while (f.back() == '0') f.pop_back();
        out += "." + f;
    }
    if (offset == 0) return out + "Z";
    int64_t abs = offset < 0 ? -offset : offset;
    return out + (offset < 0 ? "-" : "+") + pad(abs / 3600, 2) + ":" + pad(abs / 60 % 60, 2);
}

// ---- The transaction -------------------------------------------------------------------------------

Error noChange() { return {}; }

Error syncSettings(const std::string& dir) {
    auto f = folder::Folder::open(dir);
    if (!f.ok()) return f.err;
    f.value.close();
    return {};
}

Error programsApart(const std::vector<std::string>& programs, const std::string& folder,
                    const std::function<Error()>& fn) {
    for (const auto& p : programs) {
        auto st = sys::stat(p);
        if (st.ok() && st.value.kind == sys::Kind::regular && within(p, folder))
            return errorf(
                "the program %s lies in %s, which is replaced or moved away; end MorvForge, move the program to a "
                "folder of its own and start it there",
                p, folder);
    }
    return fn();
}

Error installFiles(const InstallPlan& p, const AddonFiles& files, const std::string& from) {
    if (!p.canSave)
        return Error(
            "MorvUI is not installed or updated while the settings cannot be saved; repair the file that the log "
            "names, then restart MorvForge");
    if (Error err = syncSettings(p.settings)) return err;
    auto forever = foreverDir(p.wow);
    if (!forever.ok()) return forever.err;
    if (!from.empty())
        if (Error err = checkApart(from, forever.value)) return err;
    auto addons = makeAddons(forever.value);
    if (!addons.ok()) return addons.err;

    AddonFiles next = files;
    auto old = readAddon(forever.value, next);
    if (!old.ok()) return old.err;
    const std::string& toc = next["MorvUI.toc"];
    if (from.empty())
        if (Error err = notOlder(toc, tocVersion(old.value.toc))) return err;

    auto pending = checkUpdate(addons.value);
    if (!pending.ok()) return pending.err;
    if (pending.value)
        if (Error err = removeUpdate(addons.value)) return err;
    if (old.value.same) return p.record(forever.value, files, false);

    const folder::Folder& dir = addons.value;
    if (Error err = dir.makeDir(kStaging, 0755)) return err;
    if (Error err = writeUpdate(dir, next, old.value.data)) return joinErrors({err, removeUpdate(dir)});
    if (Error err = step("written")) return joinErrors({err, removeUpdate(dir)});
    if (from.empty())
        if (Error err = sameToc(forever.value, old.value.toc)) return joinErrors({err, removeUpdate(dir)});

    std::string morvui = sys::join(sys::join(sys::join(forever.value, "Interface"), "AddOns"), "MorvUI");
    bool swapRan = false;
    Error swapped = p.apart(morvui, [&] {
        swapRan = true;
        return swapAddon(dir, old.value.missing);
    });
    if (swapped) {
        if (swapRan) return swapped;
        return joinErrors({swapped, removeUpdate(dir)});
    }

    Error cleaned = step("swapped");
    if (!cleaned) cleaned = removeUpdate(dir);
    if (cleaned) logf("The old version of MorvUI is not deleted yet: %v", cleaned);

    Error recorded = p.record(forever.value, next, old.value.toc != toc);
    if (old.value.toc.empty() && p.firstToc) p.firstToc();
    if (old.value.missing) logf("Installed MorvUI (%d files). If WoW is running, restart it once.", next.size());
    else if (old.value.toc == toc) logLine("Updated MorvUI. /reload in game to load it.");
    else logLine("Updated MorvUI, with a new file list. If WoW is running, restart it once.");
    return recorded;
}
