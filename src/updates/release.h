// The release follower: the background task that keeps MorvUI in step with the signed release
// channel, fetches a newer program for the self-update, and offers `look` to the takeover.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "updates/channel.h"
#include "base/errors.h"
#include "platform/folder.h"

struct App;
namespace http {
class Canceller;
}

// What the last look at the release channel found.
struct ReleaseSeen {
    bool looked = false;   // a look succeeded since the start
    std::string newest;    // the newer program version on offer; empty when none
    bool failed = false;   // that version failed before
    std::string trouble;   // the last error of a pass; empty after a good look
};

// What the self-update and the takeover of the old companion add to the follower. Each member
// may be unset; the follower then goes on as if the step had nothing to do, and a newer program
// is only noted in ReleaseSeen.
struct FollowerHooks {
    std::function<bool(App&)> settle;  // settles a hand-over that may just have happened; true: approved
    // In a restored copy whose update record says "cancelled": the version that failed.
    std::function<std::optional<std::string>(App&)> cancelled;
    std::function<void(App&)> cleanUp;            // the update folder
    std::function<void(App&)> takeOverCompanion;  // the old companion's takeover, once approved
    std::function<bool(App&)> welcome;            // starts the welcome page's task when due; true once started
    std::function<void(App&)> finishOnce;         // the end of a single-pass run
    std::function<bool(const std::string& version)> hasFailed;  // record.json says that version failed
    // Whether the old addons wait for their takeover (the old-addons check is not "good").
    std::function<bool(const folder::Folder& addons)> oldAddonsWait;
    // Hands the fetched program over to the self-update once MorvUI is installed; returns only
    // when the hand-over did not go ahead.
    std::function<Error(App&, const Manifest&, const ReleaseFile& program, const std::string& bytes, bool forced)>
        handOver;
    std::function<Error(App&)> stuck;
};
FollowerHooks& followerHooks();

// Whether the window is open, which holds a newer program back unless the user asked for the
// update; window::IsOpen in the program, a test's own answer in the tests.
extern std::function<bool()> g_windowOpen;

// The waits of the follower.
inline constexpr std::chrono::hours kGoodWait{1};
inline constexpr std::chrono::minutes kTroubleWait{5};
inline constexpr std::chrono::minutes kHeldWait{1};
inline constexpr std::chrono::seconds kSignatureWait{5};

// The task: settles a self-update, then looks at the channel every hour, 5 minutes after a
// failed pass, within a minute while a newer program is held back. One pass in a single-pass
// run. It returns when the program stops (tests stop it so).
void keepRelease(App& a, Clock& clock = Clock::real());
// One pass: (the wait before the next, the pass's error).
std::pair<Duration, Error> follow(App& a, bool forced, Clock& clock = Clock::real());
// The current release, checked against the running program and the installed MorvUI; a bad
// signature is read again after 5 seconds, three reads in all.
Res<Manifest> look(App& a, const std::shared_ptr<http::Canceller>& cancel, Clock& clock = Clock::real());

std::pair<Duration, Error> troubled(App& a, const Error& err);
void setInstallErr(App& a, const Error& err);

// MorvUI with its MorvUI.toc (not-found when either is missing).
Res<folder::Folder> openInstalled(const std::string& forever);
bool waitsForTakeover(const std::string& forever);
// Whether the installed MorvUI differs from the release's files (data files and their lines in
// MorvUI.toc aside). Takes addonMu.
Res<bool> addonDiffers(App& a, const std::string& forever, const std::vector<ReleaseFile>& files, bool forced);
// Installs fetched release files into the game folder unless it changed or a takeover installs
// them. Takes addonMu.
Error installRelease(App& a, const std::map<std::string, std::string>& files, const std::string& forever, bool forced);
bool hasFailed(const std::string& version);

