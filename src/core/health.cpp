#include "core/health.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "base/builtins.h"
#include "base/text.h"
#include "core/app.h"
#include "core/gamepath.h"
#include "core/logging.h"
#include "core/status.h"
#include "platform/folder.h"
#include "takeover/control.h"
#include "takeover/savedvars.h"
#include "sync/morvbid.h"
#include "updates/addondata.h"
#include "updates/install.h"

const HealthAction browseWoW{"Choose the WoW folder", "browse", ""};
const HealthAction updateNow{"Update now", "update", ""};
const HealthAction openLog{"Open the log file", "open-log", ""};

namespace {

using std::chrono::system_clock;

// The old addons whose saved data MorvUI takes over, spelled as the game lists them.
const char* const kOldAddonNames[] = {"Morvbid", "MorvMark", "MorvPvP", "MorvPing", "MorvShitList"};

constexpr auto kFresh = std::chrono::seconds(900);  // a site answer or a sync older than this is stale

HealthCheck check(std::string name, std::string state, std::string text) {
    return HealthCheck{std::move(name), std::move(state), std::move(text), false, {}};
}
HealthCheck check(std::string name, std::string state, std::string text, HealthAction action) {
    return HealthCheck{std::move(name), std::move(state), std::move(text), true, std::move(action)};
}
HealthAction hint(std::string text) { return HealthAction{std::move(text), "", ""}; }

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

int64_t nanos(sys::SystemTime t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string upperFirst(std::string s) {
    if (!s.empty()) s[0] = (char)std::toupper((unsigned char)s[0]);
    return s;
}

HealthAction connectAction(const Service& s) {
    return HealthAction{"Connect with a code from the site", "connect-" + s.name, ""};
}

}  // namespace

// ---- The game folder -----------------------------------------------------------------------------

Res<std::string> readableWoW(const std::string& stored) {
    auto forever = foreverDir(stored);
    if (!forever.ok()) return forever;
    auto listed = sys::listDir(forever.value);
    if (!listed.ok()) {
        const Error& cause = listed.err;
        return Res<std::string>(forever.value, Error(std::string(kUnreadable.name) + ": " + cause.message(), cause.kinds())
                                                   .with(kUnreadable));
    }
    return forever;
}

HealthCheck checkFolderHealth(const std::string& stored, const std::string& forever, const Error& err) {
    if (!err) return check("WoW folder", "good", format("WoW Forever is in %s.", forever));
    if (stored.empty()) return check("WoW folder", "problem", "No WoW folder is set.", browseWoW);
    if (err.is(kUnreadable)) return check("WoW folder", "problem", err.message() + ".", openLog);
    return check("WoW folder", "problem", format("There is no _forever_ folder in %s.", stored), browseWoW);
}

// ---- MorvUI and the old addons ---------------------------------------------------------------------

AddonFound::Look AddonFound::look(const std::vector<std::string>& recorded) {
    auto toc = readRegular(*root, "MorvUI.toc");
    if (!toc.ok()) return {{}, {}, toc.err};
    installed = true;

    std::vector<std::string> names = recorded;
    std::set<std::string, std::less<>> listed(names.begin(), names.end());
    std::string_view text = toc.value;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::string version;
    bool addonFile = false;
    static constexpr std::string_view kTag = "## Version:";
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(at, end - at));
        at = end + 1;
        if (line.substr(0, kTag.size()) == kTag) {
            std::string_view rest = trim(line.substr(kTag.size()));
            if (!rest.empty()) version = " " + std::string(rest);
        }
        if (line.empty() || line[0] == '#') continue;
        std::string name(line);
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!isData(name)) addonFile = true;
        if (listed.insert(name).second) names.push_back(std::move(name));
    }
    if (!addonFile) version.clear();

    // Folders already looked at in this pass: their own parents were walked then too.
    std::set<std::string, std::less<>> walked;
    std::vector<std::string> missing;
    for (const auto& name : names) {
        for (std::string dir = folder::parentOf(name); !dir.empty() && dir != "."; dir = folder::parentOf(dir)) {
            if (!walked.insert(dir).second) break;
            Error err = realFolder(*root, dir);
            if (err && !err.is(kNotExist)) return {{}, {}, err};
        }
        auto st = root->lstat(name);
        if (!st.ok() && !st.err.is(kNotExist)) return {{}, {}, st.err};
        if (!st.ok() || st.value.kind != sys::Kind::regular) {
            missing.push_back(name);
            continue;
        }
        if (name != "MorvUI.toc" && !isData(name)) written = std::max(written, st.value.modNs);
    }
    return {version, missing, {}};
}

void AddonFound::close() {
    if (root) root->close();
    root.reset();
}

HealthCheck checkOld(const folder::Folder* addons) {
    if (!addons) return check("Old addons", "good", "None of the old Morv addons is there.");
    auto entries = addons->readDir();
    if (!entries.ok()) return check("Old addons", "unknown", "The addon folder cannot be read at the moment.");
    std::vector<std::string> found;
    for (const auto& e : entries.value) {
        if (e.kind != sys::Kind::dir && e.kind != sys::Kind::link) continue;
        for (const char* old : kOldAddonNames)
            if (equalFold(e.name, old) && std::find(found.begin(), found.end(), old) == found.end())
                found.push_back(old);
    }
    if (found.empty()) return check("Old addons", "good", "None of the old Morv addons is there.");
    std::string names;
    for (const auto& n : found) names += (names.empty() ? "" : ", ") + n;
    return check("Old addons", "notice",
                 "Still in the addon folder: " + names + "; while the game loads one, the same module of MorvUI stays off.",
                 hint("Switch them off in the addon list of the game"));
}

AddonChecks checkAddon(App& a, const std::string& forever, const std::vector<std::string>& recorded) {
    AddonChecks out;
    Error opening;
    {
        auto addons = openAddons(forever);
        if (!addons.ok()) {
            opening = addons.err;
            if (opening.is(kNotExist)) out.old = checkOld(nullptr);
        } else {
            out.old = checkOld(&addons.value);
            opening = realFolder(addons.value, "MorvUI");
            if (!opening) {
                auto root = addons.value.openFolder("MorvUI");
                if (root.ok()) out.found.root = std::move(root.value);
                else opening = root.err;
            }
            if (opening && opening.is(kNotExist)) {
                auto pending = checkUpdate(addons.value);
                if (pending.ok() && pending.value && !realFolder(addons.value, std::string(kStaging) + "/old")) {
                    out.addon = check("MorvUI", "problem",
                                      "An update of MorvUI was interrupted; MorvForge restores the old version when it runs.",
                                      updateNow);
                    return out;
                }
            }
        }
    }

    bool leftOut = out.old.name.empty();
    offerMigration(a, forever, out.old);
    if (leftOut) out.old = HealthCheck{};

    bool failedInstall;
    {
        std::lock_guard<std::mutex> lock(a.mu);
        failedInstall = bool(a.installErr);
    }
    const char* failedText = "The last installation of MorvUI failed; the log has the reason.";

    if (opening) {
        if (opening.is(kLayoutError)) out.addon = check("MorvUI", "problem", opening.message() + ".", openLog);
        else if (failedInstall) out.addon = check("MorvUI", "problem", failedText, openLog);
        else if (opening.is(kNotExist)) out.addon = check("MorvUI", "problem", "MorvUI is not installed.", updateNow);
        else
            out.addon = check("MorvUI", "problem", "The folder of MorvUI cannot be read at the moment.", updateNow);
        return out;
    }

    auto seen = out.found.look(recorded);
    if (seen.err && seen.err.is(kLayoutError))
        out.addon = check("MorvUI", "problem", seen.err.message() + ".", openLog);
    else if (failedInstall)
        out.addon = check("MorvUI", "problem", failedText, openLog);
    else if (seen.err && seen.err.is(kNotExist))
        out.addon = check("MorvUI", "problem", "MorvUI is not complete: MorvUI.toc is missing.", updateNow);
    else if (seen.err)
        out.addon = check("MorvUI", "problem", "The files of MorvUI cannot be read at the moment.", updateNow);
    else if (seen.version.empty())
        out.addon = check("MorvUI", "problem", "MorvUI is not complete: MorvUI.toc is damaged.", updateNow);
    else if (seen.missing.size() == 1)
        out.addon = check("MorvUI", "problem", "MorvUI is not complete: " + seen.missing[0] + " is missing.", updateNow);
    else if (seen.missing.size() > 1)
        out.addon = check("MorvUI", "problem",
                          format("MorvUI is not complete: %d files are missing, for example %s.", seen.missing.size(),
                                 seen.missing[0]),
                          updateNow);
    else if (!recorded.empty())
        out.addon = check("MorvUI", "good", "MorvUI" + seen.version + " is installed and complete.");
    else
        out.addon = check("MorvUI", "unknown",
                          "MorvUI" + seen.version +
                              " is installed, but not by this MorvForge, so only the files in its file list were checked.",
                          updateNow);
    return out;
}

// ---- The running game ------------------------------------------------------------------------------

void countGames(App& a, const Res<std::vector<sys::SystemTime>>& starts) {
    if (!starts.ok()) return;
    int n = (int)starts.value.size();
    if (n == 1) {
        if (a.games > 1) a.aloneSince = system_clock::now();
    } else {
        a.aloneSince = {};
    }
    a.games = n;
}

HealthCheck checkLoaded(App& a, const std::string& forever, int64_t newList, const AddonFound& found,
                        const Res<std::vector<sys::SystemTime>>& starts) {
    if (!starts.ok())
        return check("Loaded version", "unknown", "MorvForge cannot tell which MorvUI the game has loaded.");
    if (starts.value.empty())
        return check("Loaded version", "good", "The game loads the installed MorvUI at its next start.");
    int64_t loaded = nanos(*std::min_element(starts.value.begin(), starts.value.end()));
    if (newList > loaded)
        return check("Loaded version", "notice",
                     "WoW has been running since before an update of MorvUI with a new file list.",
                     hint("Restart the game"));
    if (found.written == 0)
        return check("Loaded version", "unknown", "MorvForge cannot tell when MorvUI was updated.");
    if (starts.value.size() == 1) {
        // The game writes its saved files when it loads its addons again (a /reload), so a write
        // after the other games ended counts as a later load.
        int64_t alone = nanos(a.aloneSince);
        auto files = morvbidFiles(forever);
        for (const auto& f : files.value) {
            auto st = sys::stat(f);
            if (st.ok() && st.value.modNs > alone && st.value.modNs > loaded) loaded = st.value.modNs;
        }
    }
    if (found.written <= loaded)
        return check("Loaded version", "good", "The game has loaded its addons since the last update of MorvUI.");
    return check("Loaded version", "notice", "The game may still use the MorvUI from before the last update.",
                 hint("Type /reload in the game"));
}

// ---- The services ------------------------------------------------------------------------------------

HealthCheck checkAccount(Service& s, const std::optional<Account>& account) {
    std::string name = s.name + " account";
    if (!account) {
        if (s.state() == "the site ended the link")
            return check(name, "problem", "The site ended the link.", connectAction(s));
        return check(name, "notice", "Not linked, which is optional.", connectAction(s));
    }
    if (checkServer(account->server)) return check(name, "problem", "The address of the site is not valid.", connectAction(s));
    return check(name, "good", upperFirst(accountText(account)) + ".");
}

HealthCheck checkSite(App& a, Service& s, const Account& link, sys::SystemTime now) {
    std::string name = s.name + " site";
    sys::SystemTime answered{};
    std::string trouble;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.measured && *s.measured == link) {
            answered = s.answered;
            trouble = s.trouble;
        }
    }
    if (a.statusOnly) return check(name, "unknown", "Only a running MorvForge asks the site.");
    if (answered == sys::SystemTime{}) return check(name, "unknown", "The site has not been asked yet.");
    if (now - answered > kFresh)
        return check(name, "unknown", "The site was last asked " + ago(now - answered) + ".", updateNow);
    if (trouble.empty()) return check(name, "good", "The site answers.");
    return check(name, "problem", "The site " + trouble + ".", updateNow);
}

Res<double> readFormat(std::string_view text, const std::string& table) {
    LuaParser p(text);
    p.topOnly = true;
    auto vars = p.variables();
    if (!vars.ok()) return vars.err;
    auto it = vars.value.find(table);
    if (it == vars.value.end() || !it->second.isTable()) return Error("no table " + table);
    LuaValue f = it->second.table().get("format");
    if (f.isNil()) return 1.0;
    if (!f.isNumber()) return Error("the format is not a number");
    return f.getNumber();
}

std::optional<double> knownFormat(std::string_view text) {
    static constexpr std::string_view kKey = "format = ";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\f')) i++;
        if (line.substr(i, kKey.size()) != kKey) continue;
        i += kKey.size();
        size_t digits = i;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') digits++;
        if (digits == i || digits == line.size() || line[digits] != ',') continue;
        double v = 0;
        std::from_chars(line.data() + i, line.data() + digits, v);
        return v;
    }
    return std::nullopt;
}

namespace {

// Reads an open file whole into one block of its own size, so a large data file takes its size
// in memory once and never a grown copy of it.
Res<std::string> readOpen(sys::File& f, int64_t size) {
    std::string out;
    if (size > 0) out.reserve((size_t)size + 1);
    char buf[65536];
    for (;;) {
        bool direct = out.capacity() - out.size() >= sizeof buf;
        size_t old = out.size();
        if (direct) {
            out.resize(old + sizeof buf);
            auto r = f.read(out.data() + old, sizeof buf);
            if (!r.ok()) return r.err;
            out.resize(old + r.value);
            if (r.value == 0) break;
        } else {
            auto r = f.read(buf, sizeof buf);
            if (!r.ok()) return r.err;
            if (r.value == 0) break;
            out.append(buf, r.value);
        }
        if ((int64_t)out.size() > kFileLimit) return Error("the file is too large", {&kTooLarge});
    }
    return out;
}

}  // namespace

HealthCheck checkFormat(App& a, Service& s, const folder::Folder& morvui, bool wanted) {
    std::string name = s.name + " data";
    std::string path = s.data;
    std::replace(path.begin(), path.end(), '\\', '/');
    auto unreadable = [&](const std::string& why) {
        return check(name, "problem", "MorvForge cannot read " + path + ": " + why + ".", openLog);
    };

    Error err = checkFolder(morvui, path);
    if (err && !wanted) return {};
    if (!err) {
        auto st = morvui.stat(path);
        if (!st.ok() && st.err.is(kNotExist)) {
            if (!wanted) return {};
            return check(name, "notice", "There is no data from the site yet.", updateNow);
        }
        if (!st.ok()) err = st.err;
        else if (st.value.kind != sys::Kind::regular) return unreadable("it is not a regular file");
    }
    if (err) return unreadable(err.message());

    auto f = morvui.openFile(path, sys::kRead);
    if (!f.ok()) return unreadable(f.err.message());
    auto st = folder::fileStatus(f.value);
    if (!st.ok()) return unreadable(st.err.message());
    if (st.value.kind != sys::Kind::regular) return unreadable("it is not a regular file");
    Stamp stamp{st.value.modNs, st.value.size};

    std::string key = morvui.path() + s.data;
    auto seen = a.formats.find(key);
    if (seen == a.formats.end() || !(seen->second.at == stamp)) {
        auto text = readOpen(f.value, st.value.size);
        if (!text.ok()) return unreadable(text.err.message());
        auto declared = readFormat(text.value, s.table);
        seen = a.formats.insert_or_assign(key, FormatSeen{stamp, declared.value, declared.err}).first;
    }
    f.value.close();
    if (seen->second.err) return unreadable("its content is damaged");

    std::string module = folder::parentOf(path);
    module = module.empty() ? "Module.lua" : module + "/Module.lua";
    auto text = readRegular(morvui, module);
    auto known = knownFormat(text.ok() ? std::string_view(text.value) : std::string_view());
    if (!known) return check(name, "unknown", "MorvForge cannot tell which data format the installed MorvUI knows.");
    if (*known < seen->second.format)
        return check(name, "problem", "The data is newer than the installed MorvUI, which needs an update.", updateNow);
    return check(name, "good", "The installed MorvUI knows the format of the data.");
}

LastSync lastSync(Service& s, const Account& link) {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.measured || !(*s.measured == link)) return {};
    // A sync is complete only when both its upload and its download are.
    return {std::min(s.sent, s.fetched), s.failed};
}

HealthCheck checkSync(App& a, Service& s, const Account& link, bool installed, sys::SystemTime now) {
    std::string name = s.name + " sync";
    if (a.statusOnly) return check(name, "unknown", "Only a running MorvForge knows its last sync.");
    if (!installed) return check(name, "notice", "The sync waits until MorvUI is installed.", updateNow);
    LastSync last = lastSync(s, link);
    bool none = last.at == sys::SystemTime{};
    if (none && last.failed)
        return check(name, "problem", "No complete sync since MorvForge started; the log has the reason.", updateNow);
    if (none) return check(name, "unknown", "The first sync has not finished yet.");
    std::string since = ago(now - last.at);
    if (now - last.at > kFresh) return check(name, "problem", "The last complete sync was " + since + ".", updateNow);
    if (last.failed)
        return check(name, "notice", "The last complete sync was " + since + ", but the last try failed.", updateNow);
    return check(name, "good", "The last complete sync was " + since + ".");
}

std::string ago(std::chrono::system_clock::duration d) {
    int64_t s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    if (s < 60) return "less than a minute ago";
    auto words = [](int64_t n, const char* unit) {
        return n == 1 ? std::string("1 ") + unit + " ago" : format("%d %ss ago", n, unit);
    };
    if (s < 3600) return words(s / 60, "minute");
    if (s < 48 * 3600) return words(s / 3600, "hour");
    return words(s / 86400, "day");
}

HealthCheck checkVersion(App& a) {
    ReleaseSeen r;
    {
        std::lock_guard<std::mutex> lock(a.mu);
        r = a.release;
    }
    if (a.statusOnly) return check("MorvForge", "unknown", "Only a running MorvForge looks for updates.");
    if (!r.trouble.empty()) return check("MorvForge", "notice", "No update: " + r.trouble + ".", updateNow);
    if (!r.looked) return check("MorvForge", "unknown", "MorvForge has not looked for updates yet.");
    if (std::string_view(kVersion) == "dev")
        return check("MorvForge", "unknown", "This is a local build of MorvForge, which does not replace itself.");
    if (!r.newest.empty() && r.failed)
        return check("MorvForge", "notice",
                     "MorvForge " + r.newest + " did not start on this PC, so " + kVersion + " goes on.", updateNow);
    if (!r.newest.empty())
        return check("MorvForge", "notice",
                     "MorvForge " + r.newest + " is available. It is installed when the window is closed and no takeover waits.",
                     updateNow);
    return check("MorvForge", "good", "MorvForge is up to date.");
}

int64_t parseNewList(const std::string& text) {
    // "2026-01-02T03:04:05.123456789+01:00", "...Z"; seconds' decimals are optional.
    auto num = [&](size_t at, size_t n, int64_t& v) {
        if (at + n > text.size()) return false;
        v = 0;
        for (size_t i = at; i < at + n; i++) {
            if (text[i] < '0' || text[i] > '9') return false;
            v = v * 10 + (text[i] - '0');
        }
        return true;
    };
    int64_t y, mo, d, h, mi, sec;
    if (!num(0, 4, y) || text.size() < 19 || text[4] != '-' || !num(5, 2, mo) || text[7] != '-' || !num(8, 2, d) ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !num(11, 2, h) || text[13] != ':' ||
        !num(14, 2, mi) || text[16] != ':' || !num(17, 2, sec))
        return 0;
    size_t at = 19;
    int64_t frac = 0;
    if (at < text.size() && text[at] == '.') {
        size_t n = 0;
        for (at++; at < text.size() && text[at] >= '0' && text[at] <= '9'; at++, n++)
            if (n < 9) frac = frac * 10 + (text[at] - '0');
        for (; n < 9; n++) frac *= 10;
    }
    int64_t offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        at++;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int64_t oh, om;
        if (!num(at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' || !num(at + 4, 2, om)) return 0;
        offset = (oh * 3600 + om * 60) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return 0;
    }
    if (at != text.size() || mo < 1 || mo > 12 || d < 1 || d > 31) return 0;
    // Days since 1970 of a civil date (the proleptic Gregorian calendar); the nanoseconds of a
    // 64-bit count reach from 1678 to 2262, and anything before counts as the zero time.
    if (y < 1678 || y > 2261) return 0;
    int64_t yy = mo <= 2 ? y - 1 : y;
    int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    int64_t yoe = yy - era * 400;
    int64_t doy = (153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + doe - 719468;
    int64_t secs = days * 86400 + h * 3600 + mi * 60 + sec - offset;
    return secs * 1000000000 + frac;
}

// ---- The list ------------------------------------------------------------------------------------------

std::vector<HealthCheck> checkHealth(App& a) {
    std::vector<HealthCheck> out;
    std::lock_guard<std::mutex> addon(addonMu);
    auto now = system_clock::now();
    Config c = a.config();
    auto wow = readableWoW(c.wow);
    out.push_back(checkFolderHealth(c.wow, wow.value, wow.err));

    auto starts = sys::findGames();
    countGames(a, starts);

    bool readable = wow.ok();
    AddonFound found;
    int64_t newList = 0;
    if (readable) {
        std::vector<std::string> recorded;
        if (auto it = c.addons.find(addonKey(wow.value)); it != c.addons.end()) {
            recorded = it->second.files;
            newList = parseNewList(it->second.newList);
        }
        auto checks = checkAddon(a, wow.value, recorded);
        out.push_back(std::move(checks.addon));
        if (!checks.old.name.empty()) out.push_back(std::move(checks.old));
        found = std::move(checks.found);
    }

    if (!starts.ok()) out.push_back(check("WoW", "unknown", "MorvForge cannot tell whether WoW is running."));
    else if (!starts.value.empty())
        out.push_back(check("WoW", "notice", "WoW is running; a change of MorvUI needs a /reload or a restart of the game."));
    else out.push_back(check("WoW", "good", "WoW is not running."));

    if (readable && found.installed) out.push_back(checkLoaded(a, wow.value, newList, found, starts));

    for (auto& svc : a.services) {
        Service& s = *svc;
        const std::optional<Account>& link = c.*(s.account);
        out.push_back(checkAccount(s, link));
        if (!readable) continue;
        if (link) out.push_back(checkSite(a, s, *link, now));
        if (found.root) {
            HealthCheck data = checkFormat(a, s, *found.root, link.has_value() && found.installed);
            if (!data.name.empty()) out.push_back(std::move(data));
        }
        if (link) out.push_back(checkSync(a, s, *link, found.installed, now));
    }
    out.push_back(checkVersion(a));
    found.close();
    return out;
}

void refreshHealth(App& a) {
    auto list = checkHealth(a);
    std::vector<HealthCheck> old;
    {
        std::lock_guard<std::mutex> lock(a.mu);
        old = std::move(a.checks);
        a.checks = list;
        a.checked = true;
    }
    bool logged = false;
    for (const auto& c : list) {
        bool known = std::any_of(old.begin(), old.end(),
                                 [&](const HealthCheck& o) { return o.name == c.name && o.state == c.state; });
        if (known) continue;
        logf("Health, %s: %s. %s", c.name, c.state, c.text);
        logged = true;
    }
    if (logged) showState(a);
    else if (old != list) windowChanged().poke();
}

std::vector<HealthCheck> health(App& a) {
    {
        std::lock_guard<std::mutex> lock(a.mu);
        if (a.checked) return a.checks;
    }
    return checkHealth(a);
}

std::string healthText(const std::vector<HealthCheck>& checks) {
    std::string out;
    for (const auto& c : checks) {
        out += format("  %-8s %s: %s", c.state, c.name, c.text);
        if (c.hasAction) {
            out += " > " + c.action.text;
            // The log has no command-line form.
            if (!c.action.command.empty() && !(c.action == openLog)) out += ": morvforge -" + c.action.command;
        }
        out += "\n";
    }
    return out;
}

std::string healthText(App& a) { return healthText(health(a)); }

void keepHealth(App& a, Clock& clock) {
    while (!a.stopping.load()) {
        sleepFor(std::chrono::seconds(10), {&a.recheck}, clock);
        if (a.stopping.load()) return;
        refreshHealth(a);
    }
}
