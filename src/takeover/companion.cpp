#include "takeover/companion.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <thread>

#include "core/config.h"
#include "core/gamepath.h"
#include "core/health.h"
#include "core/logging.h"
#include "core/status.h"
#include "platform/samefile.h"
#include "takeover/journal.h"
#include "takeover/savedvars.h"
#include "sync/sync.h"
#include "updates/addondata.h"
#include "updates/apply.h"
#include "updates/release.h"
#include "updates/worktree.h"

int g_companionWaitMs = 30000;

namespace {

bool parseBool(const std::string& v, bool& out) {
    for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
        if (v == t) return out = true, true;
    for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
        if (v == f) return out = false, true;
    return false;
}

// A duration as the old companion wrote it: numbers, each with a unit, such as "90s" or "1h30m".
bool duration(const std::string& v) {
    if (v == "0") return true;
    size_t i = 0;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) i++;
    if (i == v.size()) return false;
    while (i < v.size()) {
        size_t start = i;
        while (i < v.size() && (std::isdigit((unsigned char)v[i]) || v[i] == '.')) i++;
        if (i == start) return false;
        bool unit = false;
        for (const char* u : {"ns", "us", "\xC2\xB5s", "\xCE\xBCs", "ms", "s", "m", "h"}) {
            std::string_view uv(u);
            if (v.compare(i, uv.size(), uv) == 0) {
                i += uv.size();
                unit = true;
                break;
            }
        }
        if (!unit) return false;
    }
    return true;
}


}  // namespace

OldArgs oldArguments(const std::vector<std::string>& args) {
    enum Kind { text, flag, dur };
    static const std::map<std::string, Kind> table = {
        {"addon-from", text}, {"wow", text},  {"config", text},   {"no-tray", flag},  {"once", flag},
        {"connect", text},    {"every", dur}, {"no-addon", flag}, {"no-prices", flag}};
    std::map<std::string, std::string> given;  // name to value ("true"/"false" for a switch)
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        if (a.size() < 2 || a[0] != '-') break;
        size_t dashes = a[1] == '-' ? 2 : 1;
        if (dashes == 2 && a.size() == 2) break;  // "--" ends the options
        std::string name = a.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') return {};
        std::optional<std::string> value;
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        auto it = table.find(name);
        if (it == table.end()) return {};  // an unknown option, -h and -help among them
        if (it->second == flag) {
            bool on = true;
            if (value && !parseBool(*value, on)) return {};
            given[name] = on ? "true" : "false";
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) return {};
            value = args[++i];
        }
        if (it->second == dur && !duration(*value)) return {};
        given[name] = *value;
    }
    OldArgs out;
    out.parsed = true;
    StartRequest& s = out.start;
    for (const auto& [name, value] : given) {
        if (name != "wow" && name != "addon-from") out.others = true;
        if (name == "connect" || name == "every" || name == "no-addon" || name == "no-prices")
            s.ignored.push_back("-" + name);
    }
    auto get = [&](const char* n) { return given.count(n) ? given[n] : std::string(); };
    s.from = get("addon-from");
    s.wow = get("wow");
    s.settings = get("config");
    s.noTray = get("no-tray") == "true";
    s.once = get("once") == "true";
    s.setsWoW = !s.wow.empty() && given.size() == 1 &&
                (args.size() == 1 || (args.size() == 2 && args[0].find('=') == std::string::npos));
    return out;
}

std::string ignoredLine(const std::string& option) {
    std::string line = option + " is ignored; it belongs to the old morvbid companion.";
    if (option == "-connect") line += " To link another account, open MorvForge and use the code under Accounts.";
    return line;
}

Res<std::string> settingsPath(const std::string& dir, const std::string& path) {
    std::string abs = path;
    if (!sys::isAbsolute(path)) {
        auto cwd = samefile::resolve(".");
        if (!cwd.ok()) return cwd.err;
        auto full = sys::fullPath(path);
        if (!full.ok()) return full.err;
        abs = full.value;
    }
    if (Error err = sys::makeDirAll(dir, 0700)) return err;
    auto own = samefile::idOf(dir);
    if (!own.ok()) return own.err;
    std::vector<std::string> folders = {sys::dirName(abs), sys::dirName(sys::dirName(abs))};
    auto real = samefile::resolve(abs);
    if (real.ok()) folders.push_back(sys::dirName(real.value));
    for (const auto& f : folders) {
        auto id = samefile::idOf(f);
        if (id.ok() && id.value == own.value)
            return errorf("-config names a file in %s, the folder of MorvForge; move the file to another folder and "
                          "start again with its new path",
                          dir);
    }
    return abs;
}

Json companionJson(const CompanionState& c) {
    Json j = Json::object();
    j["program"] = c.program;
    if (!c.settings.empty()) j["settings"] = c.settings;
    j["addons"] = c.addons;
    j["page"] = c.page;
    return j;
}

Res<std::optional<CompanionState>> loadCompanion(const std::string& dir) {
    std::string file = sys::join(dir, "takeover.json");
    auto st = sys::lstat(file);
    if (!st.ok() && st.err.is(kNotExist)) return std::optional<CompanionState>();
    Error cause;
    CompanionState c;
    if (!st.ok()) {
        cause = st.err;
    } else if (st.value.kind != sys::Kind::regular) {
        cause = Error("it is not a file");
    } else {
        auto bytes = sys::readFile(file);
        if (!bytes.ok()) {
            cause = bytes.err;
        } else {
            auto doc = parseJson(bytes.value);
            if (!doc.ok()) cause = doc.err;
            else if (!doc.value.is_null() && !doc.value.is_object()) cause = Error("the record is not a JSON object");
            else if (!doc.value.is_null()) {
                cause = joinErrors({readString(doc.value, "program", c.program),
                                    readString(doc.value, "settings", c.settings),
                                    readBool(doc.value, "addons", c.addons), readBool(doc.value, "page", c.page)});
            }
        }
    }
    if (cause)
        return Res<std::optional<CompanionState>>(
            CompanionState{}, errorf("%s cannot be read, so nothing of the old companion is taken over by itself: %w",
                                     file, cause));
    return std::optional<CompanionState>(c);
}

Error waitCompanion(const std::string& dir, const std::string& settings) {
    std::string file = settings.empty() ? sys::join(sys::join(sys::dirName(dir), "morvbid"), "companion.json") : settings;
    std::string base = sys::baseName(file);
    size_t dot = base.rfind('.');
    std::string lock = sys::join(sys::dirName(file), (dot == std::string::npos ? base : base.substr(0, dot)) + ".lock");
    Error last;
    for (int waited = 0;; waited += 250) {
        auto f = sys::openFile(lock, sys::kReadWrite);
        if (!f.ok()) {
            if (f.err.is(kNotExist)) return {};
            last = f.err;
        } else {
            auto got = sys::tryLock(f.value);
            f.value.close();
            if (got.ok() && got.value) return {};
            last = got.ok() ? Error("the morvbid companion is still running") : got.err;
        }
        if (waited >= g_companionWaitMs) break;
        sys::sleepMs(250);
    }
    return errorf("%w; it uses %s. End it, then start MorvForge again", last, lock);
}

void removeOld(const std::string& program) {
    for (int i = 0; i < 40; i++) {
        Error err = sys::remove(program + ".old");
        if (!err || err.is(kNotExist)) return;
        sys::sleepMs(250);
    }
}

ProgramMarks companionProgram(const std::string& dir) {
    const std::string& program = sys::programPath();
    if (program.empty()) return {};
    ProgramMarks m;
    std::string base = sys::baseName(program);
    std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    m.named = base.rfind("morvbid-companion", 0) == 0;
    auto record = loadCompanion(dir);
    m.isRecord = record.ok() && record.value && record.value->program == program;
    return m;
}

void startOld(const std::string& dir, bool strict, StartRequest start) {
    if (!start.settings.empty()) {
        auto s = settingsPath(dir, start.settings);
        if (!s.ok()) fatal(s.err);
        start.settings = s.value;
    }
    if (!start.from.empty()) {
        // The old companion's -addon-from may name a folder this program cannot use; a start that
        // merely stands in its place goes on without it.
        auto abs = absolute(typedDir(start.from));
        bool usable = abs.ok();
        if (usable) {
            auto toc = sys::stat(sys::join(abs.value, "MorvUI.toc"));
            usable = toc.ok() && toc.value.kind == sys::Kind::regular;
        }
        if (strict && !usable) {
            start.from.clear();
            start.ignored.push_back("-addon-from");
        } else {
            auto tree = sourceFolder(start.from);
            if (!tree.ok()) fatal(tree.err);
            start.from = tree.value;
        }
    }
    run(dir, start);
    sys::exitNow(0);
}

StartCall request(const StartRequest& start) {
    using std::chrono::seconds;
    if (start.replaces) {
        const std::string& program = sys::programPath();
        if (program.empty()) return {"replaced", "", seconds(3), Error("the path of the running program is unknown")};
        return {"replaced", dumpJson(companionJson(CompanionState{program, start.settings, false, false})), seconds(3), {}};
    }
    if (start.setsWoW) {
        auto forever = foreverDir(typedDir(start.wow));
        if (!forever.ok()) return {"wow", "", seconds(60), forever.err};
        return {"wow", forever.value, seconds(60), {}};
    }
    if (start.once) return {"status", "", seconds(3), {}};
    return {"open", "", seconds(3), {}};
}

// ---- In the program ----------------------------------------------------------------------------

Error begin(App& a, const StartRequest& start) {
    const std::string& program = sys::programPath();
    if (program.empty()) return Error("the path of the running program is unknown");
    auto record = loadCompanion(a.dir);
    if (record.err) logLine(record.err.message());
    {
        std::lock_guard<std::mutex> lock(a.mu);
        a.companion = record.value;
    }
    if (start.replaces) {
        logLine("MorvForge takes the place of the morvbid companion.");
        if (Error err = replaced(a, program, start.settings)) return err;
    }
    for (const auto& option : start.ignored) logLine(ignoredLine(option));
    CompanionState now = companionNow(a);
    if (start.replaces || now.addons) {
        if (Error err = waitCompanion(a.dir, start.settings.empty() ? now.settings : start.settings)) return err;
    }
    if (start.replaces || now.program == program) a.tasks.spawn([program] { removeOld(program); });
    return {};
}

void finishOnce(App& a) {
    if (!a.from.empty()) {
        auto files = treeFiles(a.from);
        Error err = files.ok() ? installAddon(a, files.value, a.from) : files.err;
        if (err) logf("Addon from %s: %v", a.from, err);
    }
    for (auto& svc : a.services) {
        Service& s = *svc;
        s.changed.take();
        Config c = a.config();
        const std::optional<Account>& link = c.*(s.account);
        if (!link) continue;
        auto forever = foreverDir(c.wow);
        if (!forever.ok()) continue;
        if (Error err = repairData(forever.value, s.data)) logLine(err.message());
        run(a, s, forever.value, *link);
    }
    a.stop(false);
}

CompanionState companionNow(App& a) {
    std::lock_guard<std::mutex> lock(a.mu);
    return a.companion ? *a.companion : CompanionState{};
}

Error replaced(App& a, const std::string& program, const std::string& settings) {
    // The path comes from another process: it is checked like the command line's before it is
    // kept or ever opened.
    std::string checked;
    if (!settings.empty()) {
        auto s = settingsPath(a.dir, settings);
        if (!s.ok()) return s.err;
        checked = s.value;
    }
    std::lock_guard<std::mutex> lock(a.mu);
    if (a.companion) return {};
    CompanionState c{program, checked, !a.undoing, true};
    if (Error err = savePrivate(sys::join(a.dir, "takeover.json"), companionJson(c))) return err;
    a.companion = c;
    a.takeNow.poke();
    return {};
}

Error changeCompanionLocked(App& a, const std::function<void(CompanionState&)>& fn) {
    if (!a.companion) return {};
    CompanionState copy = *a.companion;
    fn(copy);
    if (copy == *a.companion) return {};
    if (a.frozen) return Error("MorvForge is restarting for an update; try again in a minute", {&kRestarting});
    if (Error err = savePrivate(sys::join(a.dir, "takeover.json"), companionJson(copy))) return err;
    a.companion = copy;
    return {};
}

Error changeCompanion(App& a, const std::function<void(CompanionState&)>& fn) {
    std::lock_guard<std::mutex> lock(a.mu);
    return changeCompanionLocked(a, fn);
}

Error stopTakeover(App& a) {
    std::lock_guard<std::mutex> lock(a.mu);
    if (Error err = changeCompanionLocked(a, [](CompanionState& c) { c.addons = false; })) return err;
    a.undoing = true;
    a.undone = true;
    if (a.automatic && a.download) a.download();
    return {};
}

void takeOverCompanion(App& a) {
    while (!a.stopping.load()) {
        {
            std::lock_guard<std::mutex> lock(a.mu);
            if (a.migrateWait || !a.companion || !a.companion->addons) return;
        }
        auto r = alone(a, "migrate", [&a] { return migrate(a, "", true); });
        if (!(r.err && r.err.message() == errMoved().message())) return;
    }
}

namespace {
// morvbidOff with addonMu held by the caller.
Res<bool> morvbidOffLocked(App& a, const std::string& forever) {
    auto files = savedFiles(forever, 1);
    Error running = files.err;
    for (const auto& file : files.value) {
        Stamp at = stampOf(file);
        auto seen = a.modules.find(file);
        bool off;
        if (seen != a.modules.end() && seen->second.first == at) {
            off = seen->second.second;
        } else {
            auto bytes = sys::readFile(file);
            if (!bytes.ok()) {
                running = bytes.err;
                continue;
            }
            LuaParser p(bytes.value);
            auto vars = p.variables();
            if (!vars.ok()) {
                running = vars.err;
                continue;
            }
            off = false;
            LuaValue db = vars.value["MorvUIDB"];
            if (db.isTable()) {
                LuaValue m = db.table().get("modules");
                if (m.isTable()) {
                    LuaValue bid = m.table().get("Morvbid");
                    off = bid.isBoolean() && !bid.getBoolean();
                }
            }
            a.modules[file] = {at, off};
        }
        if (off) return true;
    }
    return Res<bool>(false, running);
}

CompanionCard cardOf(const Res<bool>& off) {
    if (!off.ok())
        return {"The saved data of MorvUI cannot be read, so MorvForge cannot tell whether Morvbid is switched on. Type "
                "/morv in the game to see it.",
                "notice"};
    if (off.value)
        return {"Morvbid is switched off in MorvUI for at least one WoW account. Type /morv in the game to switch it on.",
                "notice"};
    return {"Morvbid works as before. Its addon is now a part of MorvUI.", "good"};
}
}  // namespace

Res<bool> morvbidOff(App& a) {
    auto forever = foreverDir(a.config().wow);
    if (!forever.ok()) return forever.err;
    std::lock_guard<std::mutex> held(addonMu);
    return morvbidOffLocked(a, forever.value);
}

CompanionCard companionPage(App& a, const std::vector<HealthCheck>& checks) {
    for (const char* name : {"MorvUI", "Old addons", "morvbid account", "morvbid data"}) {
        bool good = false;
        for (const auto& c : checks)
            if (c.name == name && c.state == "good") good = true;
        if (!good) return {"The addon is not ready yet. Health says why and what to do.", "notice"};
    }
    // The snapshot must not wait for a takeover, which holds the addon folder for its whole run:
    // the card last computed stands in meanwhile.
    auto forever = foreverDir(a.config().wow);
    CompanionCard card;
    if (!forever.ok()) {
        card = cardOf(forever.err);
    } else {
        std::unique_lock<std::mutex> held(addonMu, std::try_to_lock);
        if (!held.owns_lock()) {
            std::lock_guard<std::mutex> lock(a.mu);
            if (!a.cardText.empty()) return {a.cardText, a.cardHealth};
            return {"The addon is not ready yet. Health says why and what to do.", "notice"};
        }
        card = cardOf(morvbidOffLocked(a, forever.value));
    }
    std::lock_guard<std::mutex> lock(a.mu);
    a.cardText = card.text;
    a.cardHealth = card.health;
    return card;
}

Error companionShown(App& a) { return changeCompanion(a, [](CompanionState& c) { c.page = false; }); }

int g_welcomeLimitMs = 30000;

namespace {
// The welcome page waits while a takeover waits or runs, and while the game runs or its running
// cannot be told.
bool gateOpen(App& a) {
    {
        std::lock_guard<std::mutex> lock(a.mu);
        if (a.migrateWait || a.taking > 0) return false;
    }
    return !playing();
}
}  // namespace

void welcome(App& a) {
    using Steady = std::chrono::steady_clock;
    std::optional<Steady::time_point> limit;
    while (!a.stopping.load()) {
        if (!gateOpen(a)) {
            limit.reset();
            sys::sleepMs(g_gameWaitMs);
            continue;
        }
        if (!limit) limit = Steady::now() + std::chrono::milliseconds(g_welcomeLimitMs);
        refreshHealth(a);
        std::vector<HealthCheck> checks;
        {
            std::lock_guard<std::mutex> lock(a.mu);
            checks = a.checks;
        }
        CompanionCard card = companionPage(a, checks);
        if (card.health == "good" || Steady::now() >= *limit) {
            if (!gateOpen(a)) {
                limit.reset();
                sys::sleepMs(g_gameWaitMs);
                continue;
            }
            int nothing = 0;
            a.page.compare_exchange_strong(nothing, 1);
            openWindow(a);
            windowChanged().poke();
            return;
        }
        sys::sleepMs(1000);
    }
}

void useCompanion() {
    auto& hooks = followerHooks();
    hooks.takeOverCompanion = [](App& a) { takeOverCompanion(a); };
    // A missing MorvUI is installed by the takeover while old addon folders wait for it.
    hooks.oldAddonsWait = [](const folder::Folder& addons) {
        for (const auto& name : kOldAddons) {
            auto st = addons.lstat(name);
            if (st.ok() && st.value.kind != sys::Kind::regular) return true;
        }
        return false;
    };
    hooks.finishOnce = [](App& a) { finishOnce(a); };
    hooks.welcome = [](App& a) {
        if (!companionNow(a).page) return false;
        a.tasks.spawn([&a] { welcome(a); });
        return true;
    };
}
