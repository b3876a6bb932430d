/*
 * Stores how far each takeover came as JSON in its stamp folder, reads it back strictly, and makes
 * the stamps that name new runs. journalText and readJournal are the two directions of one format,
 * so a member added to one has to be added to the other. readJournals gathers the journals into a
 * map sorted by folder name; undoCut and nextStamp then work on that map without touching the
 * disk. Nothing is kept between calls: the folder handle or the map comes in with each one.
 */
#include "takeover/journal.h"

#include <algorithm>
#include <ctime>

#include "base/json.h"
#include "updates/addondata.h"

std::string nativeIn(const std::string& rootPath, std::string_view rel) {
    std::string r(rel);
    for (char& c : r)
        if (c == '/') c = sys::separator();
    return r.empty() ? rootPath : sys::join(rootPath, r);
}

namespace {

std::string journalPath(const std::string& name) { return std::string(kBackupRoot) + "/" + name + "/" + kJournalName; }

// readList turns the null back into an empty list, so an empty list survives a write and a read.
Json listJson(const std::vector<std::string>& list) {
    if (list.empty()) return nullptr;
    Json out = Json::array();
    for (const auto& s : list) out.push_back(s);
    return out;
}

// A list member: null or an array of texts.
bool readList(const Json& doc, std::string_view name, std::vector<std::string>& out) {
    const Json* m = member(doc, name);
    // A missing member passes here and leaves the list empty; presenceHolds is what refuses it
    // afterwards.
    if (!m || m->is_null()) return true;
    if (!m->is_array()) return false;
    for (const auto& e : *m) {
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}

bool readRecord(const Json& doc, Journal& j) {
    if (!doc.is_object()) return false;
    if (!readList(doc, "addons", j.addons) || !readList(doc, "files", j.files)) return false;
    if (readBool(doc, "morvUI", j.morvUI) || readBool(doc, "merged", j.merged)) return false;
    if (readString(doc, "finished", j.finished) || readString(doc, "undoing", j.undoing)) return false;
    if (readBool(doc, "undone", j.undone) || readString(doc, "answer", j.answer)) return false;
    return true;
}

// The members that must stand with their exact spelling: the record reader would accept any case,
// and a journal that another program rewrote must not pass for one of ours.
bool presenceHolds(const Json& doc) {
    // undoing, undone and answer are not in this list because journalText leaves them out while
    // they are unset.
    for (const char* name : {"addons", "morvUI", "files", "merged", "finished"}) {
        auto it = doc.find(name);
        if (it == doc.end()) return false;
        // Only the two lists may be null, which is how listJson writes an empty one.
        bool nullable = std::string_view(name) == "addons" || std::string_view(name) == "files";
        if (!nullable && it->is_null()) return false;
    }
    return true;
}

}  // namespace

std::string journalText(const Journal& j) {
    Json doc = Json::object();
    doc["addons"] = listJson(j.addons);
    doc["morvUI"] = j.morvUI;
    doc["files"] = listJson(j.files);
    doc["merged"] = j.merged;
    doc["finished"] = j.finished;
    if (!j.undoing.empty()) doc["undoing"] = j.undoing;
    if (j.undone) doc["undone"] = true;
    if (!j.answer.empty()) doc["answer"] = j.answer;
    return dumpJson(doc, 2) + "\n";
}

Res<std::vector<std::string>> backupNames(const folder::Folder& root) {
    std::vector<std::string> names;
    if (Error err = realFolder(root, kBackupRoot)) {
        // No backup folder yet means no run yet, so this is an empty result and not an error.
        if (err.is(kNotExist)) return names;
        return err;
    }
    auto entries = root.readDir(kBackupRoot);
    if (!entries.ok()) return {names, entries.err};
    for (const auto& e : entries.value)
        if (e.kind == sys::Kind::dir) names.push_back(e.name);
    return names;
}

Res<Journal> readJournal(const folder::Folder& root, const std::string& name) {
    std::string rel = journalPath(name);
    auto bytes = readRegular(root, rel);
    if (!bytes.ok()) return bytes.err;
    Error damaged = errorf("%s is damaged; move its folder away", nativeIn(root.path(), rel));
    auto doc = parseJson(bytes.value);
    if (!doc.ok()) return damaged;
    Journal j;
    if (!readRecord(doc.value, j) || !presenceHolds(doc.value)) return damaged;
    // Names are compared exactly, so a single unknown or differently spelled addon makes the whole
    // journal damaged.
    for (const auto& a : j.addons)
        if (std::find(kOldAddons.begin(), kOldAddons.end(), a) == kOldAddons.end()) return damaged;
    return j;
}

Res<Journals> readJournals(const folder::Folder& root) {
    auto names = backupNames(root);
    if (!names.ok()) return names.err;
    Journals out;
    for (const auto& name : names.value) {
        auto j = readJournal(root, name);
        if (!j.ok()) {
            // A folder without a journal is passed over, so its name does not count in nextStamp
            // either.
            if (j.err.is(kNotExist)) continue;
            return j.err;
        }
        out[name] = std::move(j.value);
    }
    return out;
}

bool undoCut(const Journals& journals) {
    for (const auto& [name, j] : journals)
        if (!j.undoing.empty()) return true;
    return false;
}

Error replaceJournal(const folder::Folder& root, const std::string& name, const Journal& j) {
    return replaceFile(root, journalPath(name), journalText(j), 0600);
}

Error saveJournal(const folder::Folder& root, const std::string& name, const Journal& j) {
    return replaceJournal(root, name, j);
}

std::string localStampText(sys::SystemTime now, int digits) {
    int64_t perSecond = 1;
    for (int i = 0; i < digits; i++) perSecond *= 10;
    // Truncated toward zero to the unit, as a duration cast would; the second floored, so a time
    // before 1970 still has a fraction that counts up.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // With 3 digits perSecond is 1000: the nanoseconds are divided by 1000000 to give
    // milliseconds, and an offset of 3600 s adds 3600000.
    int64_t local = ns / (1000000000LL / perSecond) + sys::localOffsetSeconds(now) * perSecond;
    // For local = -1 and perSecond = 1000 this gives second -1, and the fraction becomes -1 + 1000
    // = 999.
    int64_t secs = local >= 0 ? local / perSecond : (local - (perSecond - 1)) / perSecond;
    int64_t frac = local - secs * perSecond;
    std::time_t t = std::time_t(secs);
    std::tm tm{};
#ifdef _WIN32
    // The offset is already in t, so it is split as UTC; a local-time call would add the offset
    // twice.
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char buf[48];
    // The zero padding (7 ms becomes "007") keeps the text order of stamps equal to their time
    // order.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d.%0*lld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, digits, (long long)frac);
    return buf;
}

std::string stampText(sys::SystemTime now) { return localStampText(now, 3); }

std::string nextStamp(sys::SystemTime now, const Journals& journals) {
    std::string s = stampText(now);
    if (journals.empty()) return s;
    // The map is sorted by name, so its last key is the greatest stamp.
    const std::string& greatest = journals.rbegin()->first;
    if (s > greatest) return s;
    // A text sorts after its own prefix: after ".500" comes ".500+", then ".500++", and a later
    // ".501" still sorts after both.
    return greatest + "+";
}
