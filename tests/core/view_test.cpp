// The window's view model: outcomes and their busy and seen rules, the window's events, the
// window's content, and the AI assistants' setup texts with their shell quoting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/json.h"
#include "core/app.h"
#include "core/gamepath.h"
#include "core/instance.h"
#include "core/logging.h"
#include "core/setup.h"
#include "core/view.h"
#include "platform/proc.h"
#include "sync/service.h"
#include "sync/services.h"
#include "testutil.h"
#include "updates/addondata.h"

using testutil::readText;
using testutil::TempDir;
using testutil::writeText;

namespace {

// An application object with a configuration folder of its own, settings that are saved, the two
// services, and an empty stored health list.
struct Fixture {
    TempDir t;
    App a;
    Fixture() {
        a.dir = t / "cfg";
        EXPECT_FALSE(sys::makeDir(a.dir));
        a.services = newServices();
        a.imported = true;
        a.checked = true;
    }
    ~Fixture() { a.tasks.wait(); }
    Service& svc(size_t i) { return *a.services[i]; }
    // A game folder with MorvUI's table of contents; returns its _forever_ folder.
    std::string game(const std::string& name, const std::string& toc) {
        std::string forever = sys::join(t / name, "_forever_");
        std::string morvui = sys::join(forever, "Interface/AddOns/MorvUI");
        EXPECT_FALSE(sys::makeDirAll(morvui));
        writeText(sys::join(morvui, "MorvUI.toc"), toc);
        return forever;
    }
};

std::string shapeOf(const std::string& s) {
    std::string out;
    for (char c : s) out += (c >= '0' && c <= '9') ? '9' : c;
    return out;
}

// Sets an environment variable for the test's length.
class EnvVar {
public:
    EnvVar(std::string name, const std::string& value) : name_(std::move(name)) {
        had_ = sys::getEnv(name_, old_);
        sys::setEnv(name_, value);
    }
    ~EnvVar() {
        if (had_) sys::setEnv(name_, old_);
        else sys::unsetEnv(name_);
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// ---- Outcomes -------------------------------------------------------------------------------------

TEST(ViewOutcomes, BusyAndSeenRules) {
    // Each step: an operation on key "k", and the outcome that `get` reads right after it.
    struct Step {
        const char* op;  // "start", "end", "fail", "forget", "get"
        bool started;    // what start answered (start only)
        const char* text;
        bool busy, failed;
    };
    const Step steps[] = {
        {"get", false, "", false, false},        // none yet: empty
        {"start", true, "", true, false},        // born busy
        {"start", false, "", true, false},       // a second start while busy is refused
        {"forget", false, "", true, false},      // a running action is never forgotten
        {"end", false, "done", false, false},    // finished: the answer
        {"start", true, "", true, false},        // a new run resets the outcome
        {"fail", false, "broke", false, true},   // an error's text, failed
        {"forget", false, "", false, false},     // read after it finished, so forgotten
        {"start", true, "", true, false},        //
        {"end", false, "again", false, false},   //
    };
    Outcomes o;
    for (const auto& s : steps) {
        std::string op = s.op;
        if (op == "start") {
            EXPECT_EQ(o.start("k"), s.started) << "step " << op;
        }
        if (op == "end") o.end("k", s.text, Error());
        if (op == "fail") o.end("k", "ignored", Error(s.text));
        if (op == "forget") o.forget();
        Outcome got = o.get("k");
        EXPECT_EQ(got.text, s.text) << "after " << op;
        EXPECT_EQ(got.busy, s.busy) << "after " << op;
        EXPECT_EQ(got.failed, s.failed) << "after " << op;
    }

    // An outcome that finished unseen survives a forget; once read, the next forget drops it.
    Outcomes u;
    ASSERT_TRUE(u.start("x"));
    u.end("x", "finished while closed", Error());
    u.forget();
    EXPECT_EQ(u.get("x").text, "finished while closed");
    u.forget();
    EXPECT_EQ(u.get("x").text, "");
    // Keys are apart.
    ASSERT_TRUE(u.start("a"));
    EXPECT_TRUE(u.start("b"));
}

// ---- One action per key ---------------------------------------------------------------------------

TEST(View, DoubleClickGivesOneAction) {
    Fixture f;
    std::atomic<int> runs{0};
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    auto action = [&]() -> Res<std::string> {
        runs++;
        open.wait();
        return std::string("Update asked for at 12:00.");
    };
    act(f.a, "update", action);
    act(f.a, "update", action);  // the second click while the first runs
    // The control protocol meets the same key and is told so instead.
    auto control = alone(f.a, "update", action);
    EXPECT_EQ(control.err.message(), kBusy);
    // Another key runs beside it.
    EXPECT_EQ(alone(f.a, "log", [] { return Res<std::string>(std::string("other")); }).value, "other");
    EXPECT_TRUE(f.a.outcomes.get("update").busy);
    gate.set_value();
    f.a.tasks.wait();
    EXPECT_EQ(runs.load(), 1);
    Outcome o = f.a.outcomes.get("update");
    EXPECT_EQ(o.text, "Update asked for at 12:00.");
    EXPECT_FALSE(o.busy);

    // The same through the window's events: while the first folder change waits for the addon
    // folder, a second one and the control protocol's are not run.
    std::string first = f.game("one", ""), second = f.game("two", "");
    {
        std::lock_guard<std::mutex> held(addonMu);
        handle(f.a, "wow", f.t / "one");
        handle(f.a, "wow", f.t / "two");
        EXPECT_EQ(alone(f.a, "wow", [] { return Res<std::string>(std::string("ran")); }).err.message(), kBusy);
        EXPECT_EQ(snapshot(f.a, nullptr).Folder.outcome.Busy, true);
    }
    f.a.tasks.wait();
    EXPECT_EQ(f.a.config().wow, first);
    EXPECT_EQ(snapshot(f.a, nullptr).Folder.outcome.Text, "WoW folder: " + first);
}

TEST(View, OutcomeSeenAfterTheWindowReopens) {
    Fixture f;
    // The update finishes while the window is closed: no snapshot reads it.
    handle(f.a, "update", "");
    f.a.tasks.wait();
    handle(f.a, "opened", "");
    f.a.tasks.wait();
    window::State first = snapshot(f.a, nullptr);
    EXPECT_EQ(shapeOf(first.Addon.outcome.Text), "Update asked for at 99:99.");
    EXPECT_FALSE(first.Addon.outcome.Failed);
    // Shown once; a further snapshot of the same window still shows it.
    EXPECT_EQ(snapshot(f.a, nullptr).Addon.outcome.Text, first.Addon.outcome.Text);
    // The next opening drops it.
    handle(f.a, "opened", "");
    f.a.tasks.wait();
    EXPECT_EQ(snapshot(f.a, nullptr).Addon.outcome.Text, "");

    // An action still running when the window opens again stays.
    ASSERT_TRUE(f.a.outcomes.start("autostart"));
    EXPECT_TRUE(snapshot(f.a, nullptr).Autostart.outcome.Busy);
    handle(f.a, "opened", "");
    f.a.tasks.wait();
    EXPECT_TRUE(snapshot(f.a, nullptr).Autostart.outcome.Busy);
    f.a.outcomes.end("autostart", "", Error());
}

// ---- The window's events --------------------------------------------------------------------------

TEST(View, HandleCommands) {
    struct Case {
        const char* command;
        const char* text;
        const char* key;       // the outcome that changes, empty for none
        const char* expected;  // its text; "%F" stands for the _forever_ folder, "%9" for a clock shape
        bool failed;
    };
    const Case cases[] = {
        {"wow", "game", "wow", "WoW folder: %F", false},
        {"wow", "nothing", "wow", "No _forever_ folder in %T. Start WoW Forever once, then try again.", true},
        {"update", "", "update", "%9Update asked for at 99:99.", false},
        {"connect-morvbid", "no code", "morvbid", "That is not a connect code. A code looks like https://.../c/...", true},
        {"disconnect-morvshit", "7", "morvshit",
         "The morvshit account was changed in the meantime, so nothing was done. Check it and try again.", true},
        {"disconnect-morvbid", "0", "morvbid", "morvbid: not linked.", false},
        {"disconnect-morvbid", "", "morvbid", "morvbid: not linked.", false},  // an empty text is not tested
        {"site-morvbid", "5", "morvbid",
         "The morvbid account was changed in the meantime, so nothing was done. Check it and try again.", true},
        {"connect-nobody", "x", "", "", false},
        {"Update", "", "", "", false},
        {"", "", "", "", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        std::string forever = f.game("game", "");
        f.a.cfg.morvbid = Account{"https://bid.example", "a.b"};
        f.a.cfg.morvshit = Account{"https://shit.example", "c.d"};
        std::string text = c.text;
        if (std::string(c.command) == "wow") text = f.t / text;
        f.a.undone = true;
        handle(f.a, c.command, text);
        f.a.tasks.wait();
        const char* keys[] = {"wow", "update", "log", "migrate", "undo-migration", "autostart", "morvbid", "morvshit"};
        for (const char* k : keys) {
            Outcome o = f.a.outcomes.get(k);
            if (std::string(k) != c.key) {
                EXPECT_EQ(o.text, "") << c.command << " touched " << k;
                continue;
            }
            std::string expected = c.expected;
            if (expected.rfind("%9", 0) == 0) {
                EXPECT_EQ(shapeOf(o.text), expected.substr(2)) << c.command;
            } else {
                if (auto at = expected.find("%F"); at != std::string::npos) expected.replace(at, 2, forever);
                if (auto at = expected.find("%T"); at != std::string::npos) expected.replace(at, 2, text);
                EXPECT_EQ(o.text, expected) << c.command;
            }
            EXPECT_EQ(o.failed, c.failed) << c.command;
            EXPECT_FALSE(o.busy) << c.command;
        }
        std::string cmd = c.command;
        if (cmd == "update") {
            EXPECT_FALSE(f.a.undone.load());
            EXPECT_TRUE(f.a.lookNow.take());
            EXPECT_TRUE(f.svc(0).kick.take());
            EXPECT_TRUE(f.svc(1).kick.take());
            EXPECT_FALSE(f.a.reinstall.take());  // only with a working tree
        }
        if (cmd == "disconnect-morvbid") {
            EXPECT_FALSE(f.a.config().morvbid.has_value());
        }
        if (cmd == "disconnect-morvshit") {
            EXPECT_TRUE(f.a.config().morvshit.has_value());  // a stale card leaves the link
        }
    }
}

TEST(View, TheControlProtocolSharesTheWindowsKeys) {
    // While the window's action of a key runs, the control request of that key is refused with
    // the busy sentence, and the running action is left alone.
    Fixture f;
    ASSERT_FALSE(serve(f.a));
    struct Case {
        const char* key;
        const char* command;
    };
    const Case cases[] = {
        {"wow", "wow"},
        {"wow", "browse"},
        {"migrate", "migrate"},
        {"undo-migration", "undo-migration"},
        {"autostart", "enable-autostart"},
        {"autostart", "disable-autostart"},
        {"morvbid", "connect-morvbid"},
        {"morvshit", "disconnect-morvshit"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(f.a.outcomes.start(c.key));
        std::string body;
        if (std::string(c.command).rfind("connect-", 0) == 0) {
            auto code = writeCode(f.a.dir, "https://bid.example/c/a.b");
            ASSERT_TRUE(code.ok()) << code.err.message();
            body = sys::baseName(code.value);
        }
        auto r = ask(f.a.dir, "POST", c.command, body, std::chrono::seconds(10));
        EXPECT_TRUE(r.err.is(kRefusal)) << c.command << ": " << r.err.message();
        EXPECT_EQ(r.err.message(), kBusy) << c.command;
        EXPECT_TRUE(f.a.outcomes.get(c.key).busy) << c.command;
        f.a.outcomes.end(c.key, "", Error());
    }
    shutdownServer(f.a, std::chrono::seconds(2));
}

TEST(View, TheRefreshTaskEndsAtTheStop) {
    Fixture f;
    App* app = &f.a;
    f.a.tasks.spawn([app] { keepWindow(*app); });
    windowChanged().poke();  // with the window closed nothing is built, and the task waits on
    f.a.stopping = true;
    f.a.ending.close();
    EXPECT_TRUE(f.a.tasks.wait(Clocktime::now() + std::chrono::seconds(20)));
}

TEST(View, TakeoverCommandsRunUnderTheirKeys) {
    Fixture f;
    for (const char* command : {"migrate", "undo-migration"}) {
        handle(f.a, command, f.t / "game");
        f.a.tasks.wait();
        Outcome o = f.a.outcomes.get(command);
        EXPECT_FALSE(o.busy) << command;
        EXPECT_FALSE(o.text.empty()) << command;
    }
}

TEST(View, EventsWhileStoppingDoNothing) {
    Fixture f;
    f.a.stopping = true;
    f.a.page = 1;
    for (const char* command : {"update", "wow", "page-shown", "opened", "enable-autostart", "disconnect-morvbid"})
        handle(f.a, command, "");
    f.a.tasks.wait();
    EXPECT_EQ(f.a.page.load(), 1);
    for (const char* k : {"update", "wow", "autostart", "morvbid"}) EXPECT_EQ(f.a.outcomes.get(k).text, "") << k;
    EXPECT_FALSE(f.a.lookNow.take());
}

TEST(View, WelcomePageSteps) {
    // page: 1 to be shown, 2 shown; only "opened" after "page-shown" clears it.
    struct Case {
        int before;
        const char* command;
        int after;
    };
    const Case cases[] = {
        {1, "page-shown", 2}, {0, "page-shown", 2}, {2, "opened", 0}, {1, "opened", 1}, {0, "opened", 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.a.page = c.before;
        handle(f.a, c.command, "");
        EXPECT_EQ(f.a.page.load(), c.after) << c.before << " " << c.command;
    }
}

namespace pageSave {
std::atomic<int> saves{0};
std::shared_future<void>* gate = nullptr;
Error slowFailingSave(App&) {
    saves++;
    gate->wait();
    return Error("the disk is full");
}
}  // namespace pageSave

TEST(View, PageShownSavesTheRecordInATask) {
    // The save of takeover.json retries for up to a second; the window's thread must not wait.
    Fixture f;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    pageSave::gate = &gate;
    pageSave::saves = 0;
    auto old = g_savePageShown;
    g_savePageShown = pageSave::slowFailingSave;
    testing::internal::CaptureStderr();

    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread windowThread([&] {
        handle(f.a, "page-shown", "");
        returned.set_value();
    });
    bool prompt = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(prompt) << "the window's thread waited for the save of takeover.json";
    EXPECT_EQ(f.a.page.load(), 2);
    release.set_value();
    windowThread.join();
    f.a.tasks.wait();
    std::string err = testing::internal::GetCapturedStderr();
    g_savePageShown = old;
    EXPECT_EQ(pageSave::saves.load(), 1);
    EXPECT_NE(err.find(sys::join(f.a.dir, "takeover.json") + ": the disk is full"), std::string::npos) << err;
}

TEST(View, OpenedLooksForTheGame_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "the search's places are drives on Windows";
#else
    Fixture f;
    std::string stored = f.game("stored", "## Version: 1\n");
    f.a.cfg.wow = stored;
    EnvVar prefix("WINEPREFIX", f.t / "wine");
    EnvVar home("HOME", f.t / "home");
    std::string found = sys::join(f.t / "wine", "drive_c/World of Warcraft/_forever_");
    ASSERT_FALSE(sys::makeDirAll(found));
    EXPECT_EQ(snapshot(f.a, nullptr).Folder.Found, "");  // nothing was looked for yet
    handle(f.a, "opened", "");
    f.a.tasks.wait();
    EXPECT_EQ(snapshot(f.a, nullptr).Folder.Found, found);
    // The search finding the stored folder itself offers nothing.
    f.a.cfg.wow = found;
    EXPECT_EQ(snapshot(f.a, nullptr).Folder.Found, "");
    // A broken stored folder: its problem, and the folder the search finds.
    f.a.cfg.wow = f.t / "gone";
    window::State st = snapshot(f.a, nullptr);
    EXPECT_EQ(st.Folder.Problem, foreverDir(f.t / "gone").err.message());
    EXPECT_EQ(st.Folder.Found, found);
    EXPECT_EQ(st.Folder.Path, f.t / "gone");
#endif
}

TEST(View, OpenersGetTheirTargets_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "the opener stand-in is a shell script";
#else
    Fixture f;
    std::string record = f.t / "opened.txt";
    std::string opener = f.t / "xdg-open";
    writeText(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    EnvVar stand("MORVFORGE_TEST_XDG_OPEN", opener);

    f.a.cfg.morvbid = Account{"https://bid.example", "a.b"};   // linked: its own site
    f.a.cfg.morvshit = Account{"ftp://shit.example", "c.d"};   // an address that does not pass: the default
    handle(f.a, "open-log", "");
    f.a.tasks.wait();
    handle(f.a, "site-morvbid", "0");
    f.a.tasks.wait();
    handle(f.a, "site-morvshit", "");
    f.a.tasks.wait();
    f.a.cfg.morvbid.reset();  // not linked: the default site
    handle(f.a, "site-morvbid", "0");
    f.a.tasks.wait();
    EXPECT_EQ(readText(record), sys::join(f.a.dir, "morvforge.log") + "\nhttps://bid.example\n" + f.svc(1).site +
                                    "\n" + f.svc(0).site + "\n");
    for (const char* k : {"log", "morvbid", "morvshit"}) {
        EXPECT_EQ(f.a.outcomes.get(k).text, "") << k;
        EXPECT_FALSE(f.a.outcomes.get(k).failed) << k;
    }
#endif
}

TEST(View, AutostartSwitches_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the switch writes the registry of the test prefix";
#else
    Fixture f;
    EnvVar xdg("XDG_CONFIG_HOME", f.t / "xdg");
    handle(f.a, "enable-autostart", "");
    f.a.tasks.wait();
    EXPECT_EQ(f.a.outcomes.get("autostart").text, "MorvForge starts at login.");
    window::State on = snapshot(f.a, nullptr);
    EXPECT_TRUE(on.Autostart.On);
    EXPECT_NE(on.Autostart.Text.find(sys::programPath()), std::string::npos) << on.Autostart.Text;
    handle(f.a, "disable-autostart", "");
    f.a.tasks.wait();
    EXPECT_EQ(f.a.outcomes.get("autostart").text, "MorvForge no longer starts at login.");
    window::State off = snapshot(f.a, nullptr);
    EXPECT_FALSE(off.Autostart.On);
    EXPECT_EQ(off.Autostart.Text, "");
#endif
}

// ---- The window's content -------------------------------------------------------------------------

TEST(View, SnapshotDoesNotWaitForTheAddonFolder) {
    // An install, a takeover or an undo holds the addon folder for minutes; the window shows the
    // version it read last meanwhile.
    Fixture f;
    std::string forever = f.game("game", "## Version: 1.2.3\n");
    f.a.cfg.wow = forever;
    EXPECT_EQ(snapshot(f.a, nullptr).Addon.Version, "1.2.3");
    writeText(sys::join(forever, "Interface/AddOns/MorvUI/MorvUI.toc"), "## Version: 1.2.4\n");
    window::State during;
    {
        std::unique_lock<std::mutex> held(addonMu);
        auto built = std::async(std::launch::async, [&] { return snapshot(f.a, nullptr); });
        bool prompt = built.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(prompt) << "the snapshot waited for addonMu";
        held.unlock();
        during = built.get();
    }
    EXPECT_EQ(during.Addon.Version, "1.2.3");
    EXPECT_EQ(snapshot(f.a, nullptr).Addon.Version, "1.2.4");
}

TEST(View, SnapshotServiceCards) {
    struct Case {
        const char* name;
        std::optional<Account> link;
        const char* stateText;
        std::vector<std::string> states;  // of the service's checks
        bool synced;                      // the figures belong to the link, both ends set
        window::Health health;
        const char* site;
        const char* syncedText;  // "%9" prefix: a shape
    };
    const Account good{"https://bid.example:8443", "a.b"};
    const Case cases[] = {
        {"linked, good", good, "", {"good", "good"}, false, 1, "Linked to bid.example:8443.",
         "No complete sync since MorvForge started."},
        {"linked, notice", good, "updating", {"good", "notice"}, true, 2, "Linked to bid.example:8443.",
         "%9Last complete sync: 9999-99-99 99:99."},
        {"linked, bad address", Account{"http://bid.example", "a.b"}, "", {}, false, 1,
         "Linked, but the address of the site is not valid.", "No complete sync since MorvForge started."},
        {"linked, unknown", good, "", {"unknown", "good"}, false, 0, "Linked to bid.example:8443.",
         "No complete sync since MorvForge started."},
        {"not linked, notice", std::nullopt, "", {"notice"}, false, 0, "Not linked, which is optional.", ""},
        {"not linked, problem", std::nullopt, "", {"problem", "notice"}, false, 3, "Not linked, which is optional.", ""},
        {"not linked, no checks", std::nullopt, "", {}, false, 0, "Not linked, which is optional.", ""},
        {"ended by the site", std::nullopt, "the site ended the link", {"good"}, false, 0, "The site ended the link.",
         ""},
    };
    for (const auto& c : cases) {
        Fixture f;
        Service& s = f.svc(0);
        f.a.cfg.morvbid = c.link;
        s.text = c.stateText;
        s.relinks = 4;
        for (const auto& st : c.states) f.a.checks.push_back({"morvbid account", st, "x.", false, {}});
        f.a.checks.push_back({"morvbidder site", "problem", "Another name.", false, {}});  // not this service's
        if (c.synced) {
            s.measured = c.link;
            s.sent = std::chrono::system_clock::now();
            s.fetched = s.sent - std::chrono::hours(1);
        } else if (c.link) {
            s.measured = Account{c.link->server, "other.token"};
            s.sent = s.fetched = std::chrono::system_clock::now();
        }
        window::State st = snapshot(f.a, nullptr);
        ASSERT_EQ(st.Services.size(), 2u);
        const window::Service& v = st.Services[0];
        EXPECT_EQ(v.Name, "morvbid") << c.name;
        EXPECT_EQ(v.State, c.stateText) << c.name;
        EXPECT_EQ(v.Link, "4") << c.name;
        EXPECT_EQ(v.Hint, s.hint) << c.name;
        EXPECT_EQ(v.Linked, c.link.has_value()) << c.name;
        EXPECT_EQ(v.health, c.health) << c.name;
        EXPECT_EQ(v.Site, c.site) << c.name;
        std::string expected = c.syncedText;
        if (expected.rfind("%9", 0) == 0) {
            EXPECT_EQ(shapeOf(v.Synced), expected.substr(2)) << c.name;
        } else {
            EXPECT_EQ(v.Synced, expected) << c.name;
        }
        EXPECT_EQ(st.Services[1].Name, "morvshit");
    }
}

TEST(View, SnapshotFields) {
    Fixture f;
    std::string forever = f.game("game", "## Title: MorvUI\n## Version:  2.0.1 \n## Version: 9\n");
    f.a.cfg.wow = forever;
    f.a.cfg.morvbid = Account{"https://bid.example", "a.b"};
    f.a.checks = {
        {"WoW folder", "good", "The WoW folder is fine.", false, {}},
        {"MorvUI", "notice", "MorvUI 2.0.1 is installed.", true, {"Update now", "update", ""}},
        {"Old addons", "problem", "Morvbid is still there.", true, {"Take over", "migrate", forever}},
        {"WoW", "weird", "A state the window does not know.", false, {}},
        {"MorvForge", "notice", "MorvForge 1.1 is out.", true, {"Update now", "update", ""}},
    };
    {
        std::lock_guard<std::mutex> lock(f.a.windowMemory.mu);
        f.a.windowMemory.found = f.game("other", "");
    }
    window::State st = snapshot(f.a, nullptr);
    EXPECT_EQ(st.Addon.Version, "2.0.1");
    EXPECT_EQ(st.Addon.State, "MorvUI 2.0.1 is installed.");
    EXPECT_EQ(st.Addon.health, 2);
    EXPECT_EQ(st.Updates.Text, "MorvForge 1.1 is out.");
    EXPECT_EQ(st.Updates.health, 2);
    EXPECT_EQ(st.Folder.Path, forever);
    EXPECT_EQ(st.Folder.Problem, "");
    EXPECT_EQ(st.Folder.Found, sys::join(f.t / "other", "_forever_"));
    EXPECT_EQ(st.LogFile, sys::join(f.a.dir, "morvforge.log"));
    EXPECT_TRUE(st.Lines.empty());
    EXPECT_EQ(st.Undo.Backup, "");  // nothing to undo
    EXPECT_EQ(st.Companion.Text, "");
    ASSERT_EQ(st.Checks.size(), 5u);
    const window::Health shown[] = {1, 2, 3, 0, 2};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(st.Checks[i].Name, f.a.checks[i].name);
        EXPECT_EQ(st.Checks[i].Text, f.a.checks[i].text);
        EXPECT_EQ(st.Checks[i].health, shown[i]) << i;
        EXPECT_EQ(st.Checks[i].Action, f.a.checks[i].action.text);
        EXPECT_EQ(st.Checks[i].Command, f.a.checks[i].action.command);
        EXPECT_EQ(st.Checks[i].Folder, f.a.checks[i].action.folder);
    }
    // The setups follow a saved link to Morvbid.
    ASSERT_EQ(st.Setups.size(), 3u);
    EXPECT_EQ(st.Setups[0].Name, "Claude Code");
    f.a.imported = false;
    EXPECT_TRUE(snapshot(f.a, nullptr).Setups.empty());
    f.a.imported = true;
    f.a.cfg.morvbid.reset();
    f.a.cfg.morvshit = Account{"https://shit.example", "a.b"};
    EXPECT_TRUE(snapshot(f.a, nullptr).Setups.empty());

    // The folder problem wins the addon card when there is no MorvUI check.
    f.a.checks = {{"WoW folder", "problem", "No _forever_ folder.", true, {"Choose the WoW folder", "browse", ""}}};
    window::State broken = snapshot(f.a, nullptr);
    EXPECT_EQ(broken.Addon.State, "No _forever_ folder.");
    EXPECT_EQ(broken.Addon.health, 3);
    EXPECT_EQ(broken.Updates.Text, "");

    // The found folder that is the stored one is not offered.
    {
        std::lock_guard<std::mutex> lock(f.a.windowMemory.mu);
        f.a.windowMemory.found = forever;
    }
    EXPECT_EQ(snapshot(f.a, nullptr).Folder.Found, "");
}

TEST(View, SnapshotAddonVersion) {
    struct Case {
        const char* toc;
        const char* version;
    };
    const Case cases[] = {
        {"## Version: 1.0\n", "1.0"},
        {"\xEF\xBB\xBF## Version: 1.0\n", ""},  // a byte-order mark hides the first line's tag
        {" ## Version: 1.0\n", ""},
        {"## Title: x\r\n## Version:\t3.2-beta \r\n", "3.2-beta"},
        {"## Interface: 11200\n", ""},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.a.cfg.wow = f.game("game", c.toc);
        EXPECT_EQ(snapshot(f.a, nullptr).Addon.Version, c.version) << quote(c.toc);
    }
    // A table of contents that is a folder gives no version.
    Fixture f;
    f.a.cfg.wow = f.game("game", "");
    std::string toc = sys::join(f.a.cfg.wow, "Interface/AddOns/MorvUI/MorvUI.toc");
    ASSERT_FALSE(sys::remove(toc));
    ASSERT_FALSE(sys::makeDir(toc));
    EXPECT_EQ(snapshot(f.a, nullptr).Addon.Version, "");
}

TEST(View, SnapshotLogLines) {
    Fixture f;
    LogFile log(f.a.dir);
    ASSERT_FALSE(log.open());
    for (int i = 0; i < 3; i++) ASSERT_TRUE(log.write("line " + std::to_string(i) + "\n").ok());
    window::State st = snapshot(f.a, &log);
    EXPECT_EQ(st.Lines, (std::vector<std::string>{"line 0", "line 1", "line 2"}));
    EXPECT_EQ(st.LogStart, 0);
}

TEST(View, ServiceHealth) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> checks;  // name, state
        window::Health health;
    };
    const Case cases[] = {
        {{}, 1},
        {{{"morvbid account", "good"}}, 1},
        {{{"morvbid account", "unknown"}, {"morvbid site", "good"}}, 0},
        {{{"morvbid account", "unknown"}, {"morvbid site", "notice"}}, 2},
        {{{"morvbid account", "notice"}, {"morvbid sync", "problem"}, {"morvbid data", "unknown"}}, 3},
        {{{"morvshit account", "problem"}, {"MorvForge", "problem"}}, 1},
        {{{"morvbidx account", "problem"}}, 1},
        {{{"morvbid account", "strange"}}, 1},
    };
    for (const auto& c : cases) {
        std::vector<HealthCheck> list;
        for (const auto& [name, state] : c.checks) list.push_back({name, state, "", false, {}});
        EXPECT_EQ(serviceHealth(list, "morvbid "), c.health) << list.size();
    }
}

TEST(View, SameFolder) {
    TempDir t;
    ASSERT_FALSE(sys::makeDir(t / "a"));
    ASSERT_FALSE(sys::makeDir(t / "b"));
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {t / "a", t / "a", true},
        {t / "a", sys::join(t / "a", "."), true},
        {t / "a", t / "b", false},
        {t / "missing", t / "a", true},   // the first cannot be looked up
        {t / "a", t / "missing", false},  // the second cannot
        {t / "missing", t / "missing", true},
    };
    for (const auto& c : cases) EXPECT_EQ(sameFolder(c.a, c.b), c.same) << c.a << " " << c.b;
}

// ---- The AI assistants' setups --------------------------------------------------------------------

TEST(SetupTexts, ThreeSetups) {
    EXPECT_TRUE(mcpSetupsFor("").empty());
    auto s = mcpSetupsFor("/opt/morv/morvforge");
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].Name, "Claude Code");
    EXPECT_EQ(s[0].Hint, "Run this once in a terminal.");
    EXPECT_EQ(s[0].Text, "claude mcp add --scope user morvbid -- /opt/morv/morvforge mcp");
    EXPECT_EQ(s[1].Name, "Codex");
    EXPECT_EQ(s[1].Hint, "Run this once in a terminal.");
    EXPECT_EQ(s[1].Text, "codex mcp add morvbid -- /opt/morv/morvforge mcp");
    EXPECT_EQ(s[2].Name, "Other assistants");
    EXPECT_EQ(s[2].Hint, "For mcpServers in the settings file of Qwen Code, Gemini CLI, LM Studio, Cline and others.");
    EXPECT_EQ(s[2].Text,
              "{\n  \"mcpServers\": {\n    \"morvbid\": {\n      \"args\": [\n        \"mcp\"\n      ],\n"
              "      \"command\": \"/opt/morv/morvforge\"\n    }\n  }\n}");

    // The JSON block names any path exactly.
    const std::string odd = "C:\\Users\\Zoë \"Q\"\\<&>\\morvforge.exe";
    auto j = parseJson(mcpSetupsFor(odd)[2].Text);
    ASSERT_TRUE(j.ok());
    EXPECT_EQ(j.value["mcpServers"]["morvbid"]["command"].get<std::string>(), odd);
    EXPECT_EQ(j.value["mcpServers"]["morvbid"]["args"], Json::array({"mcp"}));
    // The running program's own path is used.
    EXPECT_EQ(mcpSetups().size(), sys::programPath().empty() ? 0u : 3u);
}

// Hostile program paths for both quoting rules.
const std::vector<std::string>& hostilePaths() {
    static const std::vector<std::string> paths = {
        "/usr/bin/morvforge",
        "/home/Ann Lee/bin/morvforge",
        "/home/o'brien/morvforge",
        "/tmp/''/morvforge",
        "/tmp/'",
        "/tmp/\"quoted\"/morvforge",
        "/tmp/$HOME/$(id)/`id`/morvforge",
        "/tmp/a\\b\\\\c/morvforge\\",
        "/tmp/100%/%PATH%/morvforge",
        "/tmp/semi;colon&amp|pipe>out<in/morvforge",
        "/tmp/*?[a-z]{x,y}~!#/morvforge",
        "~/morvforge",
        "-rf /morvforge",
        "/tmp/tab\there/new\nline/morvforge",
        "/tmp/\xE2\x80\x98single\xE2\x80\x99 \xE2\x80\x9A\xE2\x80\x9B/morvforge",
        "/tmp/\xE2\x80\x9C" "double\xE2\x80\x9D \xE2\x80\x9E/morvforge",
        "/tmp/\xE2\x80\x99'mixed'\xE2\x80\x98/$x",
        "C:\\Program Files\\MorvForge\\morvforge.exe",
        "C:\\Users\\Zo\xC3\xAB\\Mes documents\\morvforge.exe",
        "C:\\Users\\Bob's $ave\\morvforge.exe",
        "C:\\Users\\(x86) [1] {2} @3 #4\\morvforge.exe",
    };
    return paths;
}

TEST(ShellQuoting, Rules) {
    struct Case {
        const char* path;
        const char* posix;
        const char* powershell;
        bool powershellOnly;  // the PowerShell hint
    };
    const Case cases[] = {
        {"/usr/bin/morv-forge_1.2", "/usr/bin/morv-forge_1.2", "/usr/bin/morv-forge_1.2", false},
        {"C:/Morv/morvforge.exe", "C:/Morv/morvforge.exe", "C:/Morv/morvforge.exe", false},
        {"C:\\Program Files\\m.exe", "'C:\\Program Files\\m.exe'", "\"C:\\Program Files\\m.exe\"", false},
        {"/a b/m", "'/a b/m'", "\"/a b/m\"", false},
        {"C:\\Bob's\\m.exe", "'C:\\Bob'\\''s\\m.exe'", "\"C:\\Bob's\\m.exe\"", false},
        {"C:\\100%\\m.exe", "'C:\\100%\\m.exe'", "'C:\\100%\\m.exe'", true},
        {"C:\\Bob's $\\m.exe", "'C:\\Bob'\\''s $\\m.exe'", "'C:\\Bob''s $\\m.exe'", true},
        {"C:\\`x\\m.exe", "'C:\\`x\\m.exe'", "'C:\\`x\\m.exe'", true},
        {"C:\\\xE2\x80\x9Cq\xE2\x80\x9D\\\xE2\x80\x99", "'C:\\\xE2\x80\x9Cq\xE2\x80\x9D\\\xE2\x80\x99'",
         "'C:\\\xE2\x80\x9Cq\xE2\x80\x9D\\\xE2\x80\x99\xE2\x80\x99'", true},
    };
    for (const auto& c : cases) {
        ShellWord p = posixWord(c.path), w = powershellWord(c.path);
        EXPECT_EQ(p.word, c.posix) << c.path;
        EXPECT_EQ(p.hint, "Run this once in a terminal.");
        EXPECT_EQ(w.word, c.powershell) << c.path;
        EXPECT_EQ(w.hint, c.powershellOnly ? "Run this once in PowerShell, not in the command prompt."
                                           : "Run this once in a terminal.")
            << c.path;
    }
    // The platform's rule is the one the setups use.
#ifdef _WIN32
    EXPECT_EQ(shellWord("C:\\a b\\m.exe").word, "\"C:\\a b\\m.exe\"");
#else
    EXPECT_EQ(shellWord("/a b/m").word, "'/a b/m'");
#endif
}

TEST(ShellQuoting, PosixRoundTripThroughSh_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "no POSIX shell on Windows";
#else
    TempDir t;
    for (const auto& path : hostilePaths()) {
        ShellWord w = posixWord(path);
        // The whole setup line as the user pastes it, with the assistant's program replaced by
        // one that prints its arguments.
        std::string line = "claude mcp add --scope user morvbid -- " + w.word + " mcp";
        EXPECT_EQ(mcpSetupsFor(path)[0].Text, line);
        std::string script = "claude() { printf '%s\\0' \"$@\"; }; HOME=/nowhere; " + line;
        sys::SpawnOptions o;
        o.pipeOut = true;
        o.dir = t.path();  // where a glob would find nothing of ours
        auto p = sys::spawn("/bin/sh", {"-c", script}, o);
        ASSERT_TRUE(p.ok()) << p.err.message();
        auto out = p.value.out().readAll(1 << 20);
        auto code = p.value.wait();
        ASSERT_TRUE(code.ok());
        EXPECT_EQ(code.value, 0) << path;
        std::string expected = std::string("mcp\0add\0--scope\0user\0morvbid\0--\0", 32) + path + '\0' + "mcp" + '\0';
        EXPECT_EQ(out.value, expected) << "path " << quote(path) << " word " << w.word;
    }
#endif
}

// PowerShell's reading of one argument of a native command, for the three forms the rule writes:
// a bare word, a single-quoted string ('' and the typographic single quotes ‘ ’ ‚ ‛ doubled stand
// for themselves) and a double-quoted string (ended by " and the typographic “ ” „, in which $ and
// ` expand). A form that would expand, end early or leave text behind is no round trip.
Res<std::string> readPowerShellWord(const std::string& s) {
    auto quoteAt = [&](size_t i, bool single) -> size_t {  // the length of a quote character at i, or 0
        if (single && s[i] == '\'') return 1;
        if (!single && s[i] == '"') return 1;
        if (i + 2 < s.size() && (unsigned char)s[i] == 0xE2 && (unsigned char)s[i + 1] == 0x80) {
            unsigned char c = (unsigned char)s[i + 2];
            if (single && c >= 0x98 && c <= 0x9B) return 3;
            if (!single && c >= 0x9C && c <= 0x9E) return 3;
        }
        return 0;
    };
    if (s.empty()) return Error("no word");
    size_t first = quoteAt(0, true) ? quoteAt(0, true) : quoteAt(0, false);
    if (first) {
        bool single = quoteAt(0, true) != 0;
        std::string out;
        size_t i = first;
        for (;;) {
            if (i >= s.size()) return Error("the string does not end");
            if (size_t q = quoteAt(i, single)) {
                size_t next = i + q;
                if (next < s.size() && quoteAt(next, single)) {  // a doubled quote stands for the second
                    size_t q2 = quoteAt(next, single);
                    out += s.substr(next, q2);
                    i = next + q2;
                    continue;
                }
                if (next != s.size()) return Error("text after the string: " + s.substr(next));
                return out;
            }
            if (!single && (s[i] == '$' || s[i] == '`')) return Error("expands inside double quotes");
            out += s[i++];
        }
    }
    for (char c : s) {
        bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '/' || c == ':' || c == '-' || c == '\\';
        if (!safe) return Error(std::string("a bare word cannot hold ") + c);
    }
    return s;
}

TEST(ShellQuoting, PowerShellRoundTrip) {
    // PowerShell is not there under Wine, so its reading rule stands in for it; the rule's own
    // cases come first, so that the reader is known to catch a bad word.
    EXPECT_FALSE(readPowerShellWord("\"a$b\"").ok());
    EXPECT_FALSE(readPowerShellWord("'it's'").ok());
    EXPECT_FALSE(readPowerShellWord("\"a\xE2\x80\x9D b\"").ok());
    EXPECT_FALSE(readPowerShellWord("'a\xE2\x80\x99 b'").ok());
    EXPECT_FALSE(readPowerShellWord("a b").ok());
    EXPECT_EQ(readPowerShellWord("'it''s \xE2\x80\x98\xE2\x80\x98x'").value, "it's \xE2\x80\x98x");
    for (const auto& path : hostilePaths()) {
        ShellWord w = powershellWord(path);
        auto back = readPowerShellWord(w.word);
        EXPECT_TRUE(back.ok()) << "path " << quote(path) << " word " << w.word << ": " << back.err.message();
        EXPECT_EQ(back.value, path) << "word " << w.word;
    }
}

}  // namespace
