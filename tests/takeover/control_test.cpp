#include "takeover/control.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/app.h"
#include "core/health.h"
#include "gameturn.h"
#include "platform/proc.h"
#include "platform/httpclient.h"
#include "takeover/companion.h"
#include "takeover/undo.h"
#include "takeoverfixture.h"
#include "testutil.h"
#include "updates/addondata.h"

namespace {

using takeoverfix::Game;
using takeoverfix::luaFile;

// An application object for the game folder, with MorvUI from a working tree.
struct TestApp {
    // Declared before app, so both folders are removed only after the App that uses them is gone.
    testutil::TempDir conf, tree;
    std::unique_ptr<App> app = std::make_unique<App>();
    explicit TestApp(const std::string& forever) {
        app->dir = conf.path();
        app->cfg.wow = forever;
        app->imported = true;
        app->from = tree.path();
        EXPECT_FALSE(takeoverfix::writeMorvUI(tree.path()));
    }
    // Waits for the App's tasks while app and the folders still exist; the members are destroyed
    // only after this body.
    ~TestApp() { app->tasks.wait(); }
    App& operator*() { return *app; }
};

// The game scan of these tests: a game runs while `running` is set.
struct Games {
    // Atomic, because a waiting takeover scans on another thread while the test changes them.
    std::atomic<bool> running{false}, failing{false};
    Games() {
        // The hook is global and captures this object, so the object must outlive every scan. A
        // failing scan wins over a running game, as it is checked first; an empty list means that
        // no game runs.
        g_lookForGames = [this]() -> Res<std::vector<sys::SystemTime>> {
            if (failing) return Error("no process list");
            if (running) return std::vector<sys::SystemTime>{std::chrono::system_clock::now()};
            return std::vector<sys::SystemTime>{};
        };
        // A takeover that waits looks again after 50 ms instead of 5000, well within the time
        // limit of waitFor.
        g_gameWaitMs = 50;
    }
    // The tests declare Games before their TestApp, so the App's tasks have ended by the time the
    // hook is cleared here.
    ~Games() {
        g_lookForGames = nullptr;
        g_gameWaitMs = 5000;
    }
};

// Sleeps at least 10 ms between tries, so 5000 allows 500 of them. The condition is called once
// more for the result, also after it was met, so it has to stay true once reached.
bool waitFor(const std::function<bool()>& cond, int ms = 20000) {
    for (int i = 0; i < ms / 10 && !cond(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
}

TEST(TakeoverControl, MigrateRunsTheTakeoverAndNotesTheResult) {
    Games games;
    Game g;
    takeoverfix::usual(g);
    TestApp a(g.root);
    auto r = migrate(*a, "", false);
    ASSERT_TRUE(r.ok()) << r.err.message();
    // rfind with position 0 matches only at the start, so this compares the beginning and leaves
    // open what follows "moved to".
    EXPECT_EQ(r.value.rfind("Took over the saved data of 1 account(s) and 1 character(s). Morvbid, MorvPvP moved to ", 0), 0u);
    EXPECT_TRUE(g.has("Interface/AddOns/MorvUI/MorvUI.toc")) << "installed from the working tree";
    // The note holds the text of a wait or of a failure; a takeover that went through leaves it
    // empty.
    EXPECT_EQ((*a).migrateNote, "");
    EXPECT_EQ((*a).migrateFor, g.root);
    EXPECT_EQ((*a).migrateSeen.size(), 4u);
    // The files found taken over are not parsed again while their MorvUI.lua stays the same.
    auto h = folder::Folder::open(g.root);
    EXPECT_FALSE(savedByOld(*a, g.root, h.value));
    // Running it again is no error: the records of the first run leave nothing to do.
    EXPECT_EQ(migrate(*a, "", false).value, "There is nothing to take over.");
}

TEST(TakeoverControl, Refusals) {
    Games games;
    Game g;
    takeoverfix::usual(g);
    TestApp a(g.root);
    // The second argument names the folder the caller looked at. One that differs from the
    // configured folder is refused, while the empty name in the other calls skips this comparison.
    EXPECT_EQ(migrate(*a, g.tmp / "other", false).err.message(),
              "The WoW folder was changed in the meantime, so nothing was taken over. Look at Health again.");
    // A journal whose undoing is set stands for an undo that stopped halfway. It blocks a new
    // takeover until the undo has been run again.
    Journal j;
    j.undoing = "20260101-000000.000";
    g.put("MorvForge-backup/20260101-000000.000/migration.json", journalText(j));
    // Taken after the journal is written, so the comparison below shows that the refusal changed
    // no file.
    auto before = g.tree();
    auto r = migrate(*a, "", false);
    EXPECT_EQ(r.err.message(), "the undo of the last takeover was interrupted; run the undo again first. Nothing was changed");
    EXPECT_EQ((*a).migrateNote, "The last takeover failed; the log has the reason.");
    EXPECT_EQ(g.tree(), before);
    HealthCheck check{"Old addons", "notice", "Still in the addon folder: Morvbid, MorvPvP.", false, {}};
    // Appends its sentence to the text already in the check and sets the action. Here the action
    // carries the backup folder to undo, not the game folder as an offered takeover does.
    offerMigration(*a, g.root, check);
    EXPECT_EQ(check.text, "Still in the addon folder: Morvbid, MorvPvP. The undo of the takeover was interrupted; run it again.");
    EXPECT_EQ(check.action, (HealthAction{"Undo the takeover", "undo-migration", g.at("MorvForge-backup/20260101-000000.000")}));
}

TEST(TakeoverControl, WaitsWhileTheGameRunsAndTakesOverOnceItEnds) {
    Games games;
    Game g;
    takeoverfix::usual(g);
    TestApp a(g.root);
    games.running = true;
    const std::string note = "WoW is running. MorvForge waits and takes over the old addons as soon as WoW is closed.";
    auto r = migrate(*a, "", false);
    // Waiting is an answer, not an error: migrate returns the note at once and the takeover
    // follows later.
    EXPECT_EQ(r.value, note);
    EXPECT_TRUE((*a).migrateWait);
    EXPECT_EQ(migrate(*a, "", true).value, note) << "a second migrate only answers the note";
    // Still false although the second call passed true: answering with the note does not touch it.
    EXPECT_FALSE((*a).automatic);
    HealthCheck check{"Old addons", "notice", "Still in the addon folder: Morvbid, MorvPvP.", false, {}};
    {
        std::lock_guard<std::mutex> lock(addonMu);
        offerMigration(*a, g.root, check);
    }
    EXPECT_EQ(check.text, "Still in the addon folder: Morvbid, MorvPvP. " + note);
    EXPECT_EQ(check.action, (HealthAction{"Take over their settings and data", "migrate", g.root}));
    // Nothing is written while the game runs, not even the backup folder.
    EXPECT_FALSE(g.has("MorvForge-backup"));
    games.running = false;
    // The takeover clears this flag on its own thread, so it is read under mu. The checks below
    // rely on it being cleared only after the addons have moved.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock((*a).mu);
        return !(*a).migrateWait;
    }));
    EXPECT_FALSE(g.has("Interface/AddOns/Morvbid"));
    EXPECT_EQ((*a).migrateNote, "");

    // A scan that cannot tell waits too.
    Game h;
    takeoverfix::usual(h);
    TestApp b(h.root);
    // The first game has ended by now, so only the failed scan holds this takeover back: not
    // knowing counts as a running game.
    games.failing = true;
    EXPECT_EQ(migrate(*b, "", false).value,
              "MorvForge cannot tell whether WoW is running. MorvForge waits and takes over the old addons as soon as WoW is closed.");
    // An undo the user asks for meanwhile is refused.
    EXPECT_EQ(undoTakeover(*b, "").err.message(),
              "MorvForge still waits to take over the old addons as soon as WoW is closed. Let it finish, or restart "
              "MorvForge to cancel it, then undo");
    games.failing = false;
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock((*b).mu);
        return !(*b).migrateWait;
    }));
}

TEST(TakeoverControl, ASinglePassRunFailsWhileTheGameRuns) {
    Games games;
    Game g;
    takeoverfix::usual(g);
    TestApp a(g.root);
    (*a).once = true;
    games.running = true;
    // With once set, migrate fails instead of waiting, since a single pass ends by itself and
    // would not be there when the game closes.
    EXPECT_EQ(migrate(*a, "", false).err.message(), "WoW is running.");
    EXPECT_EQ((*a).migrateNote, "The last takeover failed; the log has the reason.");
}

TEST(TakeoverControl, StandInGameProcess_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "starts a copy of sleep named Wow.exe";
#else
    takeoverfix::GameTurn turn;
    testutil::TempDir bin;
    std::string wow = bin / "Wow.exe";
    ASSERT_EQ(std::system(("cp /bin/sleep '" + wow + "'").c_str()), 0);
    EXPECT_FALSE(playing()) << "no game before it starts";
    // No Games object here, so the real process list is read. The copied sleep ends after 30
    // seconds even if an assertion leaves the test early.
    auto p = sys::spawn(wow, {"30"});
    ASSERT_TRUE(p.ok()) << p.err.message();
    // An error from playing() means that a game was found. It is polled because the new process
    // need not show up at once.
    ASSERT_TRUE(waitFor([] { return bool(playing()); }, 5000));
    Error err = playing();
    EXPECT_EQ(err.message(), "WoW is running.");
    EXPECT_TRUE(err.is(kPlaying));
    p.value.kill();
    // A killed child stays in the process list until it is waited for.
    p.value.wait();
    EXPECT_TRUE(waitFor([] { return !playing(); }, 5000));
#endif
}

TEST(TakeoverControl, UploadsAreCutWhileATakeoverOrUndoIsInterrupted) {
    struct Case {
        const char* what;
        // The name is the backup's folder name, and the names are ordered: "b" is greater than
        // "a".
        std::vector<std::pair<std::string, std::string>> journals;  // name, text
        bool cut;
        bool error;
    };
    auto text = [](bool merged, const char* finished, const char* undoing, bool undone) {
        Journal j;
        j.merged = merged;
        j.finished = finished;
        j.undoing = undoing;
        j.undone = undone;
        return journalText(j);
    };
    // The greatest journal that is not undone decides, and uploads are cut when it is unmerged or
    // being undone. With "a" unmerged and "b" merged, "b" decides and nothing is cut; once "b" is
    // undone it is passed over, "a" decides and uploads are cut.
    const Case cases[] = {
        {"no backup folder", {}, false, false},
        {"only undone journals", {{"a", text(false, "", "", true)}}, false, false},
        {"merged, unfinished", {{"a", text(true, "", "", false)}}, false, false},
        {"unmerged, unfinished", {{"a", text(false, "", "", false)}}, true, false},
        {"undoing", {{"a", text(true, "a", "a", false)}}, true, false},
        {"the greatest decides", {{"a", text(false, "", "", false)}, {"b", text(true, "b", "", false)}}, false, false},
        {"an undone greatest is passed over", {{"a", text(false, "", "", false)}, {"b", text(true, "b", "", true)}}, true, false},
        {"a damaged greatest", {{"a", text(true, "a", "", false)}, {"b", "{}"}}, false, true},
    };
    for (const auto& c : cases) {
        Game g;
        g.put(g.account() + "MorvUI.lua", "X = 1\n");
        for (const auto& [name, body] : c.journals) g.put("MorvForge-backup/" + name + "/migration.json", body);
        // Greater than "a" and "b" but without a journal, so it must not count. It is made in
        // every case, so the first one has a backup folder holding no journal.
        g.dir("MorvForge-backup/c-without-journal");
        auto cut = takeoverCut(g.root);
        EXPECT_EQ(cut.value, c.cut) << c.what;
        EXPECT_EQ(bool(cut.err), c.error) << c.what;
        // Reading a file for upload follows the same decision: a damaged journal gives its own
        // error, a cut gives kCut, and otherwise the text comes back unchanged.
        auto read = readUploaded(g.root, g.at(g.account() + "MorvUI.lua"));
        if (c.error) {
            EXPECT_EQ(read.err.message(), g.at("MorvForge-backup/b/migration.json") + " is damaged; move its folder away");
        } else if (c.cut) {
            EXPECT_TRUE(read.err.is(kCut)) << c.what;
        } else {
            EXPECT_EQ(read.value, "X = 1\n") << c.what;
        }
    }
}

TEST(TakeoverControl, OldAddonsCheck) {
    Game g;
    // Only saved data is left, with no old addon folder, so offerMigration has to turn a good
    // check into a notice.
    g.put(g.account() + "MorvPvP.lua", luaFile("MorvPvPDB"));
    TestApp a(g.root);
    HealthCheck good{"Old addons", "good", "None of the old Morv addons is there.", false, {}};
    HealthCheck check = good;
    {
        std::lock_guard<std::mutex> lock(addonMu);
        offerMigration(*a, g.root, check);
    }
    EXPECT_EQ(check.state, "notice");
    EXPECT_EQ(check.text, "None of the old Morv addons is there. Their saved data is still there.");
    EXPECT_EQ(check.action, (HealthAction{"Take over their settings and data", "migrate", g.root}));
    // A record of it in MorvUI.lua: nothing left.
    g.put(g.account() + "MorvUI.lua", "MorvUIDB = { [\"takenOver\"] = { [\"MorvPvPDB\"] = \"kept S " +
                                          std::string(64, 'a') + "\" } }\n");
    // Reset, because offerMigration writes into the check it is given.
    check = good;
    {
        std::lock_guard<std::mutex> lock(addonMu);
        offerMigration(*a, g.root, check);
    }
    EXPECT_EQ(check, good);
    // An unreadable MorvUI.lua counts as no records.
    g.put(g.account() + "MorvUI.lua", "MorvUIDB = {");
    {
        std::lock_guard<std::mutex> lock(addonMu);
        auto h = folder::Folder::open(g.root);
        // Data whose record cannot be read is offered again rather than taken for done.
        EXPECT_TRUE(savedByOld(*a, g.root, h.value));
    }
    // An interrupted takeover.
    g.put("MorvForge-backup/20260101-000000.000/migration.json", journalText(Journal{}));
    check = good;
    check.state = "notice";
    check.text = "Still in the addon folder: Morvbid.";
    {
        std::lock_guard<std::mutex> lock(addonMu);
        offerMigration(*a, g.root, check);
    }
    // The old data is still there too, but the interruption is the only sentence added.
    EXPECT_EQ(check.text, "Still in the addon folder: Morvbid. The takeover of the old addons was interrupted; run it again.");
    EXPECT_EQ(undoBackup(g.root), g.at("MorvForge-backup/20260101-000000.000"));
}

// -migrate and -undo-migration from the command line, handed to a running instance.
TEST(TakeoverControl, MigrateAndUndoFromTheCommandLine) {
    takeoverfix::GameTurn turn;  // the instance's takeover would wait for a stand-in game
    Game g;
    takeoverfix::usual(g);
    // Kept to compare the account's MorvUI.lua after the undo.
    auto original = g.tree();
    testutil::TempDir home, tree;
    ASSERT_FALSE(takeoverfix::writeMorvUI(tree.path()));
    std::string conf = testutil::configDir(home.path());
    ASSERT_FALSE(sys::makeDirAll(conf, 0700));
    Json cfg = Json::object();
    cfg["wow"] = g.root;
    // Written before the start, so that the instance finds the game folder in its settings.
    testutil::writeText(sys::join(conf, "config.json"), dumpJson(cfg, 2) + "\n");
    sys::SpawnOptions o;
    o.env = testutil::configEnv(home.path());
    auto inst = sys::spawn(testutil::programPath(), {"-addon-from", tree.path()}, o);
    ASSERT_TRUE(inst.ok()) << inst.err.message();
    // The address file shows that the instance can be reached. FAIL leaves the test, so the
    // process is ended first.
    if (!waitFor([&] { return testutil::exists(sys::join(conf, "morvforge.url")); }, 60000)) {
        inst.value.kill();
        inst.value.wait();
        FAIL() << "no instance: " << testutil::readText(sys::join(conf, "morvforge.log"));
    }
    // The same environment leads to the same configuration folder, and so to the running instance.
    auto m = testutil::runProgram({"-migrate"}, o.env, "", 120000);
    EXPECT_EQ(m.code, 0) << m.out << m.err;
    EXPECT_NE(m.out.find("Took over the saved data of 1 account(s) and 1 character(s). Morvbid, MorvPvP moved to "),
              std::string::npos)
        << m.out << m.err;
    EXPECT_FALSE(g.has("Interface/AddOns/Morvbid"));
    auto u = testutil::runProgram({"-undo-migration"}, o.env, "", 120000);
    EXPECT_EQ(u.code, 0) << u.out << u.err;
    EXPECT_NE(u.out.find("The takeover is undone. Back in the addon folder: MorvPvP, Morvbid."), std::string::npos)
        << u.out << u.err;
    auto again = testutil::runProgram({"-undo-migration"}, o.env, "", 120000);
    EXPECT_NE(again.code, 0);
    auto log = testutil::readText(sys::join(conf, "morvforge.log"));
    EXPECT_NE(log.find("Undo of the takeover: there is no takeover to undo. Nothing was changed"), std::string::npos) << log;
    EXPECT_TRUE(g.has("Interface/AddOns/Morvbid/Morvbid.toc"));
    EXPECT_EQ(g.get(g.account() + "MorvUI.lua"), original[g.account() + "MorvUI.lua"]);
    // The old companion's hand-over: recorded once; a settings file in the program's own folder is
    // refused before it is kept.
    std::string url = testutil::readText(sys::join(conf, "morvforge.url"));
    // Returns the status and up to 4096 bytes of the answer, or status 0 with the error's text
    // when no answer came.
    auto post = [&](const std::string& body) {
        http::Request req;
        req.method = "POST";
        req.url = url + "replaced";
        req.body = body;
        req.headers.set("User-Agent", "morvforge");
        req.timeout = std::chrono::seconds(20);
        auto r = http::exchange(req);
        if (!r.ok()) return std::make_pair(0, r.err.message());
        auto text = r.value->readAll(4096);
        return std::make_pair(r.value->status, text.value);
    };
    Json inside = Json::object();
    inside["program"] = "p.exe";
    inside["settings"] = sys::join(conf, "companion.json");
    auto refused = post(dumpJson(inside));
    EXPECT_EQ(refused.first, 422);
    EXPECT_EQ(refused.second.rfind("-config names a file in ", 0), 0u) << refused.second;
    EXPECT_FALSE(testutil::exists(sys::join(conf, "takeover.json")));
    // A body that is not JSON gives 400, unlike the 422 for a well-formed hand-over with a refused
    // settings file.
    EXPECT_EQ(post("{").first, 400);
    Json fine = Json::object();
    fine["program"] = "p.exe";
    EXPECT_EQ(post(dumpJson(fine)).first, 200);
    // Sending the same hand-over again is accepted as well.
    EXPECT_EQ(post(dumpJson(fine)).first, 200);
    auto record = loadCompanion(conf);
    ASSERT_TRUE(record.value.has_value());
    EXPECT_EQ(record.value->program, "p.exe");
    (void)testutil::runProgram({"-quit"}, o.env);
    // The instance works in the temporary folders, so it has to be gone before they are removed;
    // it is killed if it does not quit in 20 seconds.
    if (!inst.value.wait(std::chrono::seconds(20)).ok()) {
        inst.value.kill();
        inst.value.wait();
    }
}

}  // namespace
