// The takeover's record on disk: one stamp folder per run in MorvForge-backup, holding the
// journal migration.json that says how far the run came, and the backups the run made.
//
// Paths are relative to the _forever_ folder, with "/", and go through the handle on it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "platform/folder.h"
#include "platform/sys.h"

inline constexpr const char* kBackupRoot = "MorvForge-backup";
inline constexpr const char* kJournalName = "migration.json";

// The old addon folder names, in the order every list of them keeps.
inline const std::vector<std::string> kOldAddons = {"Morvbid", "MorvMark", "MorvPvP", "MorvPing", "MorvShitList"};

struct Journal {
    std::vector<std::string> addons;  // the old addons this takeover found
    bool morvUI = false;              // MorvUI (or an update's old copy of it) was there before
    std::vector<std::string> files;   // the MorvUI.lua files it writes, root-relative
    bool merged = false;              // every new MorvUI.lua has replaced the game's
    std::string finished;             // the stamp of the run that completed it
    std::string undoing;              // set while an undo undoes it
    bool undone = false;
    std::string answer;               // the undo's report, for a resumed undo
    bool operator==(const Journal&) const = default;
};
using Journals = std::map<std::string, Journal>;

// The native path of a root-relative name: the game folder in front, the platform's separators.
std::string nativeIn(const std::string& rootPath, std::string_view rel);

// The journal's exact bytes: two-space indent, members in order, an empty list as null, a final
// line feed.
std::string journalText(const Journal& j);

// The folders directly in MorvForge-backup, in name order; none when it is missing.
Res<std::vector<std::string>> backupNames(const folder::Folder& root);
// MorvForge-backup/{name}/migration.json. A read error comes back unchanged (not-exist for a
// missing file); a journal that is not exactly what a run writes is "%s is damaged; move its
// folder away".
Res<Journal> readJournal(const folder::Folder& root, const std::string& name);
// Every journal of MorvForge-backup by its folder's name; the first error fails the whole read.
Res<Journals> readJournals(const folder::Folder& root);
// An undo was interrupted.
bool undoCut(const Journals& journals);
// Writes the journal whole (a temporary name beside it, then a rename over it), mode 0600.
Error replaceJournal(const folder::Folder& root, const std::string& name, const Journal& j);
Error saveJournal(const folder::Folder& root, const std::string& name, const Journal& j);

// The local time as "YYYYMMDD-HHMMSS." and the second's fraction in `digits` digits (1 to 9).
std::string localStampText(sys::SystemTime now, int digits);
// The local time as "YYYYMMDD-HHMMSS.mmm".
std::string stampText(sys::SystemTime now);
// A run's stamp: the local time, or the greatest journal's name with "+" appended when the time
// would not sort after it (the clock set back, or the same millisecond).
std::string nextStamp(sys::SystemTime now, const Journals& journals);
