#include "core/view.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "core/app.h"
#include "core/gamepath.h"
#include "core/health.h"
#include "core/logging.h"
#include "core/setup.h"
#include "core/status.h"
#include "core/wow.h"
#include "platform/desktop.h"
#include "platform/samefile.h"
#include "platform/sys.h"
#include "takeover/control.h"
#include "sync/link.h"
#include "sync/service.h"
#include "updates/addondata.h"
#include "window/window.h"

const char* const kBusy =
    "MorvForge is still busy with the last command for this, or its folder dialog is open. Try again after it.";

Error (*g_savePageShown)(App& a) = companionShown;

// ---- Outcomes -----------------------------------------------------------------------------------

Outcome Outcomes::get(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return {};
    it->second.seen = !it->second.o.busy;
    return it->second.o;
}

bool Outcomes::start(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    Entry& e = entries_[key];
    if (e.o.busy) return false;
    e.o = Outcome{"", true, false};
    e.seen = false;
    return true;
}

void Outcomes::end(const std::string& key, const std::string& text, const Error& err) {
    std::lock_guard<std::mutex> lock(mu_);
    Entry& e = entries_[key];
    e.o.busy = false;
    e.o.failed = (bool)err;
    e.o.text = err ? err.message() : text;
}

void Outcomes::forget() {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.seen) it = entries_.erase(it);
        else ++it;
    }
}

// ---- Running actions ----------------------------------------------------------------------------

Res<std::string> finish(App& a, const std::string& key, const Action& action) {
    windowChanged().poke();
    Res<std::string> r = action();
    a.outcomes.end(key, r.value, r.err);
    windowChanged().poke();
    return r;
}

Res<std::string> alone(App& a, const std::string& key, const Action& action) {
    if (!a.outcomes.start(key)) return Error(kBusy);
    return finish(a, key, action);
}

void act(App& a, const std::string& key, Action action) {
    if (!a.outcomes.start(key)) return;
    a.tasks.spawn([&a, key, action = std::move(action)] { finish(a, key, action); });
}

// ---- Small readers ------------------------------------------------------------------------------

namespace {
struct LocalTime {
    int year, month, day, hour, minute;
};

LocalTime localTime(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    auto local = at + seconds(sys::localOffsetSeconds(at));
    auto day = floor<days>(local);
    year_month_day ymd{day};
    hh_mm_ss hms{floor<seconds>(local - day)};
    return {(int)ymd.year(), (int)(unsigned)ymd.month(), (int)(unsigned)ymd.day(), (int)hms.hours().count(),
            (int)hms.minutes().count()};
}

window::Outcome shownOutcome(const Outcome& o) { return {o.text, o.busy, o.failed}; }

std::string capitalized(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = (char)(s[0] - 'a' + 'A');
    return s;
}

// The installed version when the addon folder is free; while an install, a takeover or an undo
// holds it (for minutes, maybe), the version read last for this folder, so the window never waits.
std::string shownVersion(App& a, const std::string& forever) {
    std::unique_lock<std::mutex> lock(addonMu, std::try_to_lock);
    if (lock.owns_lock()) {
        std::string v = installedVersion(forever);
        lock.unlock();
        std::lock_guard<std::mutex> memory(a.windowMemory.mu);
        a.windowMemory.versionOf = forever;
        a.windowMemory.version = v;
        return v;
    }
    std::lock_guard<std::mutex> memory(a.windowMemory.mu);
    return a.windowMemory.versionOf == forever ? a.windowMemory.version : std::string();
}
}  // namespace

std::string addonVersion(const std::string& forever) {
    std::lock_guard<std::mutex> lock(addonMu);
    return installedVersion(forever);
}

bool sameFolder(const std::string& a, const std::string& b) {
    auto ia = samefile::idOf(a);
    if (!ia.ok()) return true;
    auto ib = samefile::idOf(b);
    if (!ib.ok()) return false;
    return ia.value == ib.value;
}

window::Health shownHealth(const std::string& state) {
    if (state == "good") return 1;
    if (state == "notice") return 2;
    if (state == "problem") return 3;
    return 0;
}

window::Health serviceHealth(const std::vector<HealthCheck>& checks, const std::string& prefix) {
    bool problem = false, notice = false, unknown = false;
    for (const auto& c : checks) {
        if (c.name.compare(0, prefix.size(), prefix) != 0) continue;
        problem = problem || c.state == "problem";
        notice = notice || c.state == "notice";
        unknown = unknown || c.state == "unknown";
    }
    if (problem) return 3;
    if (notice) return 2;
    if (unknown) return 0;
    return 1;
}

// ---- The actions of the window ------------------------------------------------------------------

Res<std::string> askUpdate(App& a) {
    update(a);
    LocalTime t = localTime(std::chrono::system_clock::now());
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour % 100, t.minute % 100);
    return "Update asked for at " + std::string(buf) + ".";
}

Error openSite(App& a, Service& s, const std::string& shown) {
    std::optional<Account> link;
    {
        std::lock_guard<std::mutex> lock(linking());
        if (Error err = stillShown(s, shown)) return err;
        link = a.config().*(s.account);
    }
    if (link && !checkServer(link->server)) return sys::openOutside(link->server);
    return sys::openOutside(s.site);
}

namespace {
Res<std::string> emptyAnswer(const Error& err) {
    if (err) return err;
    return std::string();
}
}  // namespace

void handle(App& a, const std::string& command, const std::string& text) {
    if (a.stopping.load()) return;
    App* app = &a;
    if (command == "wow") return act(a, "wow", [app, text] { return setWoW(*app, typedDir(text)); });
    if (command == "browse") return act(a, "wow", [app] { return browse(*app); });
    if (command == "opened") {
        int shown = 2;
        a.page.compare_exchange_strong(shown, 0);
        a.outcomes.forget();
        windowChanged().poke();
        a.tasks.spawn([app] {
            std::string found = findWoW();
            {
                std::lock_guard<std::mutex> lock(app->windowMemory.mu);
                app->windowMemory.found = found;
            }
            windowChanged().poke();
        });
        return;
    }
    if (command == "update") return act(a, "update", [app] { return askUpdate(*app); });
    if (command == "migrate") return act(a, "migrate", [app, text] { return migrate(*app, text, false); });
    if (command == "open-log")
        return act(a, "log", [app] { return emptyAnswer(sys::openOutside(sys::join(app->dir, "morvforge.log"))); });
    if (command == "page-shown") {
        a.page = 2;
        // The save retries a rename for up to a second; the window's thread must not wait for it.
        a.tasks.spawn([app] {
            if (Error err = g_savePageShown(*app)) logf("%s: %v", sys::join(app->dir, "takeover.json"), err);
        });
        return;
    }
    if (command == "undo-migration")
        return act(a, "undo-migration", [app, text] { return undoMigration(*app, text); });
    if (command == "enable-autostart") return act(a, "autostart", [app] { return enableAutostart(*app); });
    if (command == "disable-autostart") return act(a, "autostart", [app] { return disableAutostart(*app); });
    for (const auto& svc : a.services) {
        std::shared_ptr<Service> s = svc;
        if (command == "connect-" + s->name)
            return act(a, s->name, [app, s, text] { return connect(*app, *s, text); });
        if (command == "disconnect-" + s->name)
            return act(a, s->name, [app, s, text] { return relink(*app, *s, std::nullopt, text); });
        if (command == "site-" + s->name)
            return act(a, s->name, [app, s, text] { return emptyAnswer(openSite(*app, *s, text)); });
    }
}

void keepWindow(App& a) {
    for (;;) {
        waitAny({&windowChanged(), &a.ending});
        if (a.stopping.load() || a.ending.closed()) return;
        if (window::IsOpen()) window::Show(snapshot(a));
    }
}

// ---- The window's content -----------------------------------------------------------------------

window::State snapshot(App& a) { return snapshot(a, currentLog()); }

window::State snapshot(App& a, LogFile* log) {
    window::State st;

    // 1. The links and their counters, read together so that a card's counter matches its link.
    Config c;
    std::vector<std::string> texts, counters;
    {
        std::lock_guard<std::mutex> lock(linking());
        c = a.config();
        for (const auto& s : a.services) {
            texts.push_back(s->state());
            counters.push_back(std::to_string(s->relinks));
        }
    }
    bool imported;
    {
        std::lock_guard<std::mutex> lock(a.mu);
        imported = a.imported;
    }

    // 2. The outcomes; reading them marks them seen.
    st.Folder.outcome = shownOutcome(a.outcomes.get("wow"));
    st.Addon.outcome = shownOutcome(a.outcomes.get("update"));
    st.LogOutcome = shownOutcome(a.outcomes.get("log"));
    st.Undo.outcome = shownOutcome(a.outcomes.get("undo-migration"));

    // 3.
    st.LogFile = sys::join(a.dir, "morvforge.log");
    st.Folder.Path = c.wow;

    // 4. The stored folder, and the folder the search found when it is another one.
    auto forever = readableWoW(c.wow);
    if (!forever.ok()) {
        st.Folder.Problem = forever.err.message();
        std::string found = a.wowSearch.find(c.wow);
        if (!found.empty() && !sameFolder(found, forever.value)) st.Folder.Found = found;
    } else {
        st.Addon.Version = shownVersion(a, forever.value);
        std::string backup = undoBackup(forever.value);
        if (!backup.empty()) {
            st.Undo.Backup = backup;
            st.Undo.Text =
                "Brings back the old addons and the saved data of MorvUI from before the last takeover. Close WoW "
                "first. What MorvUI has saved since then is kept in the backup folder " +
                backup + ".";
        }
        std::string found;
        {
            std::lock_guard<std::mutex> lock(a.windowMemory.mu);
            found = a.windowMemory.found;
        }
        if (!found.empty() && !sameFolder(found, forever.value)) st.Folder.Found = found;
    }

    // 5.
    std::vector<HealthCheck> checks = health(a);

    // 6. One card per service.
    for (size_t i = 0; i < a.services.size(); i++) {
        Service& s = *a.services[i];
        window::Service v;
        v.Name = s.name;
        v.State = texts[i];
        v.Link = counters[i];
        v.Hint = s.hint;
        const std::optional<Account>& link = c.*(s.account);
        v.Linked = link.has_value();
        v.outcome = shownOutcome(a.outcomes.get(s.name));
        v.health = serviceHealth(checks, s.name + " ");
        if (link) {
            v.Site = checkServer(link->server) ? std::string("Linked, but the address of the site is not valid.")
                                               : capitalized(accountText(link)) + ".";
            auto at = lastSync(s, *link).at;
            if (at == std::chrono::system_clock::time_point{}) {
                v.Synced = "No complete sync since MorvForge started.";
            } else {
                LocalTime t = localTime(at);
                char buf[64];
                std::snprintf(buf, sizeof buf, "Last complete sync: %04d-%02d-%02d %02d:%02d.", t.year, t.month,
                              t.day, t.hour, t.minute);
                v.Synced = buf;
            }
        } else {
            v.Site = v.State == "the site ended the link" ? capitalized(v.State) + "."
                                                          : std::string("Not linked, which is optional.");
            if (v.health != 3) v.health = 0;
        }
        st.Services.push_back(std::move(v));
    }

    // 7. Start at login.
    st.Autostart.outcome = shownOutcome(a.outcomes.get("autostart"));
    auto command = sys::autostartCommand();
    if (!command.ok()) {
        st.Autostart.Text = command.err.message();
    } else {
        st.Autostart.On = !command.value.empty();
        st.Autostart.Text = command.value;
    }

    // 8. The health list, and the cards that summarise parts of it.
    for (const auto& h : checks) {
        window::Check k;
        k.Name = h.name;
        k.Text = h.text;
        k.health = shownHealth(h.state);
        if (h.hasAction) {
            k.Action = h.action.text;
            k.Command = h.action.command;
            k.Folder = h.action.folder;
        }
        if (h.name == "MorvForge") {
            st.Updates.Text = h.text;
            st.Updates.health = k.health;
        }
        if (h.name == "WoW folder" || h.name == "MorvUI") {
            st.Addon.State = h.text;
            st.Addon.health = k.health;
        }
        st.Checks.push_back(std::move(k));
    }

    // 9. The welcome card.
    if (a.page.load() != 0) {
        CompanionCard card = companionPage(a, checks);
        st.Companion.Text = card.text;
        st.Companion.health = shownHealth(card.health);
    }

    // 10. The tail of the log.
    if (log) std::tie(st.Lines, st.LogStart) = log->lines();

    // 11. The AI assistants' setups, once the link to Morvbid is saved.
    if (c.morvbid && imported) st.Setups = mcpSetups();
    return st;
}
