// Taking the place of the old Morvbid companion program: its command line, the record of the
// hand-over (takeover.json), the wait for the old program to end, the automatic takeover of the
// old addons and the one-time welcome page.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "core/app.h"
#include "takeover/control.h"

// The old companion's command line, read silently.
struct OldArgs {
    StartRequest start;
    bool others = false;  // an option other than -wow and -addon-from was given
    bool parsed = false;
};
OldArgs oldArguments(const std::vector<std::string>& args);

// Whether the running program file is named like the old companion ("morvbid-companion..."), and
// whether takeover.json names it exactly; no and no when the program's path is unknown.
struct ProgramMarks {
    bool named = false, isRecord = false;
};
ProgramMarks companionProgram(const std::string& dir);

// A start in the old companion's place: resolves its settings file and working tree, then starts
// the instance. A strict start drops an unusable working tree (listing "-addon-from" as ignored)
// instead of ending.
[[noreturn]] void startOld(const std::string& dir, bool strict, StartRequest start);

// What a start that does not become the instance asks the running one.
struct StartCall {
    std::string command, body;
    std::chrono::milliseconds timeout{3000};
    Error err;
};
StartCall request(const StartRequest& start);

// The old companion's settings file as an absolute path, refused when it lies in the program's
// own configuration folder.
Res<std::string> settingsPath(const std::string& dir, const std::string& path);

Json companionJson(const CompanionState& c);
// takeover.json of the configuration folder; none when it does not exist. A record that cannot
// be read comes back empty, beside "%s cannot be read, so nothing of the old companion is taken
// over by itself: %w".
Res<std::optional<CompanionState>> loadCompanion(const std::string& dir);
// Waits until the old companion's lock file (beside its settings file) is free or gone.
Error waitCompanion(const std::string& dir, const std::string& settings);
extern int g_companionWaitMs;  // 30 s in the program
// Removes the program file's ".old" copy, trying a few times.
void removeOld(const std::string& program);
// The log line of an ignored old option; only its name, never its value.
std::string ignoredLine(const std::string& option);

// In the program.
// The start's part once the instance is claimed and the log runs: the record, the hand-over, the
// ignored options, the wait for the old companion and the removal of its leftover program file.
Error begin(App& a, const StartRequest& start);
// The end of a single-pass run: installs the working tree, makes one sync pass per linked service
// and stops the program.
void finishOnce(App& a);
CompanionState companionNow(App& a);
Error replaced(App& a, const std::string& program, const std::string& settings);
Error changeCompanion(App& a, const std::function<void(CompanionState&)>& fn);
Error changeCompanionLocked(App& a, const std::function<void(CompanionState&)>& fn);
Error stopTakeover(App& a);
void takeOverCompanion(App& a);
Res<bool> morvbidOff(App& a);
// The one-time welcome page: opens the window on it once the game is closed and the card is good,
// or 30 seconds (g_welcomeLimitMs) after the gate opened.
void welcome(App& a);
extern int g_welcomeLimitMs;
// Sets the release follower's hooks for the automatic takeover.
void useCompanion();
