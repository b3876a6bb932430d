#include "updates/release.h"

#include <algorithm>
#include <set>

#include "updates/addondata.h"
#include "core/app.h"
#include "base/builtins.h"
#include "base/crypto.h"
#include "base/text.h"
#include "platform/httpclient.h"
#include "updates/install.h"
#include "core/logging.h"
#include "window/window.h"
#include "core/wow.h"
#include "updates/apply.h"

namespace {

// The release site's base address without trailing slashes.
std::string site() {
    std::string s = builtinReleaseSite();
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The _forever_ folder of the settings, empty when they name none that is valid.
std::string gameFolder(App& a) {
    auto f = foreverDir(a.config().wow);
    return f.ok() ? f.value : std::string();
}

// Pauses unless the cancellation comes first; its error then.
Error pause(Duration d, const std::shared_ptr<http::Canceller>& cancel, Clock& clock) {
    if (!cancel) {
        sleepFor(d, {}, clock);
        return {};
    }
    Wake woken;
    uint64_t key = cancel->watch([&] { woken.poke(); });
    sleepFor(d, {&woken}, clock);
    cancel->unwatch(key);
    if (cancel->cancelled()) return Error("look at the release: cancelled", {&kCancelled});
    return {};
}

}  // namespace

std::function<bool()> g_windowOpen = window::IsOpen;

FollowerHooks& followerHooks() {
    static FollowerHooks* hooks = new FollowerHooks;  // never destroyed: the follower may outlive main
    return *hooks;
}

std::pair<Duration, Error> troubled(App& a, const Error& err) {
    std::lock_guard<std::mutex> lock(a.mu);
    a.release.trouble = err.message();
    return {kTroubleWait, err};
}

void setInstallErr(App& a, const Error& err) {
    {
        std::lock_guard<std::mutex> lock(a.mu);
        a.installErr = err;
    }
    a.recheck.poke();
}

bool hasFailed(const std::string& version) {
    auto& hooks = followerHooks();
    return hooks.hasFailed && hooks.hasFailed(version);
}

Res<folder::Folder> openInstalled(const std::string& forever) {
    auto morvui = openAddon(forever);
    if (!morvui.ok()) return morvui.err;
    auto st = morvui.value.stat("MorvUI.toc");
    if (!st.ok()) return st.err;
    return morvui;
}

bool waitsForTakeover(const std::string& forever) {
    auto addons = openAddons(forever);
    if (!addons.ok()) return false;
    auto& hooks = followerHooks();
    return hooks.oldAddonsWait && hooks.oldAddonsWait(addons.value);
}

Res<bool> addonDiffers(App& a, const std::string& forever, const std::vector<ReleaseFile>& files, bool forced) {
    std::lock_guard<std::mutex> lock(addonMu);
    auto morvui = openInstalled(forever);
    if (!morvui.ok()) {
        if (!morvui.err.is(kNotExist)) return morvui.err;
        // A missing MorvUI waits for the takeover that installs it, unless the user asked.
        if (!forced || a.undone.load()) return !waitsForTakeover(forever);
        return true;
    }
    std::map<std::string, const ReleaseFile*> byPath;
    for (const auto& f : files) byPath[f.path] = &f;
    std::set<std::string> ticked;
    bool differs = false;
    Error err = folder::walk(morvui.value, "", [&](const std::string& path, const folder::Entry& e) -> Res<folder::Step> {
        if (e.kind == sys::Kind::dir || isData(path)) return folder::Step::kGo;
        auto it = byPath.find(path);
        if (it == byPath.end() || e.kind != sys::Kind::regular) {
            differs = true;
            return folder::Step::kStop;
        }
        // No more is read than the release's file holds; the table of contents may hold the data
        // files' lines beside it.
        int64_t limit = path == "MorvUI.toc" ? kFileLimit : it->second->size;
        auto body = readRegular(morvui.value, path, limit);
        if (!body.ok() && body.err.is(kTooLarge)) {
            differs = true;
            return folder::Step::kStop;
        }
        if (!body.ok()) return body.err;
        std::string bytes = std::move(body.value);
        if (path == "MorvUI.toc") bytes = listLine(listLine(bytes, kMorvbidData, false), kShitListData, false);
        if (!it->second->matches(bytes)) {
            differs = true;
            return folder::Step::kStop;
        }
        ticked.insert(path);
        return folder::Step::kGo;
    });
    if (err) return err;
    if (differs || ticked.size() != byPath.size()) return true;

    bool imported, unsaved;
    std::vector<std::string> recorded;
    {
        std::lock_guard<std::mutex> app(a.mu);
        imported = a.imported;
        unsaved = a.unsaved;
        if (auto it = a.cfg.addons.find(addonKey(forever)); it != a.cfg.addons.end()) recorded = it->second.files;
    }
    if (!imported) return false;
    std::vector<std::string> list;
    for (const auto& [path, f] : byPath) list.push_back(path);  // sorted by the map
    if (!unsaved && list == recorded) return false;
    return Res<bool>(false, recordList(a, forever, std::move(list), false));
}

Error installRelease(App& a, const std::map<std::string, std::string>& files, const std::string& forever, bool forced) {
    std::lock_guard<std::mutex> lock(addonMu);
    if (gameFolder(a) != forever) {
        a.reinstall.poke();  // the next pass installs into the new folder
        return {};
    }
    if (!forced || a.undone.load()) {
        auto morvui = openInstalled(forever);
        if (!morvui.ok() && morvui.err.is(kNotExist) && waitsForTakeover(forever)) return {};
    }
    return installLocked(a, files, "");
}

Res<Manifest> look(App& a, const std::shared_ptr<http::Canceller>& cancel, Clock& clock) {
    Res<Manifest> m;
    for (int read = 1;; read++) {
        m = readChannel(cancel);
        if (m.ok() || !m.err.is(kSignature) || read == 3) break;
        if (Error err = pause(kSignatureWait, cancel, clock)) return err;
    }
    if (!m.ok()) return m.err;
    const Manifest& r = m.value;
    if (older(r.version, kVersion))
        return errorf("the offered version %s is older than this MorvForge %s", r.version, kVersion);
    std::string sum;
    int64_t size;
    {
        std::lock_guard<std::mutex> lock(a.mu);
        sum = a.programSum;
        size = a.programSize;
    }
    const ReleaseFile* program = ownProgram(r);
    if (program && equalFold(program->sha256, sum) && program->size != size)
        return Error("the size of the program in the manifest is wrong");
    if (r.version == kVersion && (!program || !equalFold(program->sha256, sum)))
        return errorf("the offered MorvForge %s is not the running one, although it has the same version", r.version);
    std::string forever = gameFolder(a);
    if (!forever.empty()) {
        std::string installed;
        {
            std::lock_guard<std::mutex> lock(addonMu);
            installed = installedVersion(forever);
        }
        if (older(r.version, installed))
            return errorf("the offered version %s is older than the installed MorvUI %s", r.version, installed);
    }
    return m;
}

std::pair<Duration, Error> follow(App& a, bool forced, Clock& clock) {
    auto m = look(a, nullptr, clock);
    if (!m.ok()) return troubled(a, m.err);
    const Manifest& r = m.value;
    const ReleaseFile* program = ownProgram(r);

    ReleaseSeen seen;
    seen.looked = true;
    bool held, imported;
    {
        std::lock_guard<std::mutex> lock(a.mu);
        if (program && older(kVersion, r.version) && !equalFold(program->sha256, a.programSum)) {
            seen.newest = r.version;
        }
    }
    if (!seen.newest.empty()) seen.failed = hasFailed(seen.newest);
    {
        std::lock_guard<std::mutex> lock(a.mu);
        a.release = seen;
        held = a.taking > 0 || a.migrateWait;
        imported = a.imported;
    }
    a.recheck.poke();

    Duration wait = kGoodWait;
    std::string forever = a.from.empty() ? gameFolder(a) : std::string();
    bool differs = false;
    if (!forever.empty()) {
        auto d = addonDiffers(a, forever, r.addon, forced);
        setInstallErr(a, d.err);
        if (d.err) {
            logf("MorvUI: %v", d.err);
            wait = kTroubleWait;
        }
        differs = d.ok() && d.value;
    }

    bool offered = !seen.newest.empty() && imported && (forced || !seen.failed);
    if (offered && (held || (!forced && g_windowOpen()))) {
        wait = std::min<Duration>(wait, kHeldWait);
        offered = false;
    }

    // The newer program first, so that a failed download leaves MorvUI as it is for this pass.
    std::string bytes;
    if (offered) {
        auto body = fetchFile(nullptr, site(), *program);
        if (!body.ok()) return troubled(a, errorf("download %s: %w", program->path, body.err));
        bytes = std::move(body.value);
    }

    if (differs) {
        auto files = fetchRelease(nullptr, site() + "/MorvUI", r.addon);
        if (!files.ok()) return troubled(a, files.err);
        Error err = installRelease(a, files.value, forever, forced);
        setInstallErr(a, err);
        if (err) {
            logf("MorvUI: %v", err);
            wait = std::min<Duration>(wait, kTroubleWait);
        }
    }

    auto& hooks = followerHooks();
    if (offered && hooks.handOver)
        if (Error err = hooks.handOver(a, r, *program, bytes, forced))
            return troubled(a, errorf("MorvForge %s is not installed: %w", r.version, err));
    if (std::string(kVersion) != "dev" && !sys::programPath().empty() && hooks.stuck)
        if (Error err = hooks.stuck(a)) return troubled(a, err);
    return {wait, Error()};
}

void keepRelease(App& a, Clock& clock) {
    auto& hooks = followerHooks();
    bool approved = hooks.settle ? hooks.settle(a) : true;
    if (!approved)
        logLine("This MorvForge is not approved after its update, so it takes over no old addons until the next start.");
    // With a working tree, its follower takes the reinstall signal.
    Wake* reinstall = a.from.empty() ? &a.reinstall : nullptr;

    bool forced = false, skip = false;
    if (hooks.cancelled) {
        if (auto version = hooks.cancelled(a)) {
            troubled(a, errorf("MorvForge %s could not be installed, see the log", *version));
            if (a.once) {
                skip = true;
            } else {
                int fired = sleepFor(kTroubleWait, {reinstall, &a.lookNow}, clock);
                forced = fired == 1;
            }
        }
    }

    std::string lastLine;
    bool welcomed = false;
    for (;;) {
        if (a.stopping.load()) return;
        if (hooks.cleanUp) hooks.cleanUp(a);
        if (approved) {
            if (hooks.takeOverCompanion) hooks.takeOverCompanion(a);
            if (!welcomed && !a.once && hooks.welcome) welcomed = hooks.welcome(a);
        }
        Duration wait = kGoodWait;
        Error err;
        if (!skip) std::tie(wait, err) = follow(a, forced, clock);
        std::string line = err ? "Update: " + err.message() : std::string();
        if (err && line != lastLine) logLine(line);
        lastLine = line;
        a.recheck.poke();
        if (a.once) break;
        int fired = sleepFor(wait, {&a.takeNow, reinstall, &a.lookNow}, clock);
        forced = fired == 2;
    }
    if (hooks.finishOnce) hooks.finishOnce(a);
}
