// The takeover of the old addons as the running program sees it: starting one, offering it on
// the health list, its undo, the welcome card of a start in the old companion's place, and the
// rule that stops uploads while a takeover or its undo is interrupted.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "platform/sys.h"

struct App;
struct HealthCheck;

// "saved data is not sent while the takeover of the old addons, or its undo, is interrupted;
// Health says how to go on". Callers test for the kind.
extern const ErrorKind kCut;
Error errCut();

// "the WoW folder was changed in the meantime, so nothing was taken over; start it again for the
// new folder" and "a takeover was undone in the meantime".
Error errMoved();
Error errUndone();

// None when no game process runs; else the playingError "WoW is running." or "MorvForge cannot
// tell whether WoW is running.".
Error playing();
// The process scan that playing asks: the start times of the running game processes. Unset, it
// is the platform's scan; tests put their own.
extern std::function<Res<std::vector<sys::SystemTime>>()> g_lookForGames;
// The pause between two tries while the game runs (5 s; tests shorten it).
extern int g_gameWaitMs;
// errMoved unless the configured game folder's _forever_ folder is this one.
Error sameWoW(App& a, const std::string& folder);
// Whether some old addon's saved file of an owner has no "taken" or "kept" record; the caller
// holds addonMu.
namespace folder { class Folder; }
bool savedByOld(App& a, const std::string& forever, const folder::Folder& handle);

// The welcome card's text and mark ("good", "notice", "problem" or "unknown").
struct CompanionCard {
    std::string text;
    std::string health;
};

// One takeover run under the action key "migrate"; an empty folder means the configured one.
Res<std::string> migrate(App& a, const std::string& folder, bool automatic);
// Adds the takeover's part to the "Old addons" check of the `_forever_` folder.
void offerMigration(App& a, const std::string& folder, HealthCheck& check);
// The backup folder an undo would restore, or empty.
std::string undoBackup(const std::string& folder);
// The undo of the last takeover from that backup folder; empty means the newest one.
Res<std::string> undoMigration(App& a, const std::string& backup);
// Records in takeover.json that the welcome page was shown (its `page` member false); the
// error of that save. Nothing to save while there is no record.
Error companionShown(App& a);
// The welcome card for the given health list.
CompanionCard companionPage(App& a, const std::vector<HealthCheck>& checks);
// Whether uploads from that game folder are cut; the caller holds addonMu.
Res<bool> takeoverCut(const std::string& folder);
// The whole saved file, unless uploads are cut (errCut) or the journal cannot be read.
Res<std::string> readUploaded(const std::string& folder, const std::string& file);
