/*
 * Tests how MorvForge takes the place of the old morvbid companion, from the old command line to
 * the welcome page. The hand-over is recorded once in takeover.json in the settings folder and
 * mirrored in the App; its addons flag stands for a takeover still due and its page flag for a
 * welcome page still to be shown. A start records first and then waits for the old companion's
 * lock, while a start that finds a running instance sends it a request instead. Tests that change
 * the global waits or the game lookup set them back, since later tests share them.
 */
#include "takeover/companion.h"

#include <gtest/gtest.h>

#include <future>

#include "core/app.h"
#include "core/gamepath.h"
#include "core/health.h"
#include "takeoverfixture.h"
#include "testutil.h"
#include "updates/addondata.h"
#include "updates/updatefolder.h"
#include "window/window.h"

namespace {

// With -wow alone the start sets the game folder. As soon as another old option is present, wow is
// still read but setsWoW stays false. Ignored options are listed by name in sorted order, not in
// the order given, and without their values. Parsing ends at the first word that is not an option,
// so "-unknown" after "stray" does no harm, while a bad value or a missing one fails the whole
// line.
TEST(TakeoverCompanion, OldArguments) {
    struct Case {
        std::vector<std::string> args;
        bool parsed, others, setsWoW, once;
        std::string wow;
        std::vector<std::string> ignored;
    } cases[] = {
        {{}, true, false, false, false, "", {}},
        {{"-wow", "X"}, true, false, true, false, "X", {}},
        {{"-wow=X"}, true, false, true, false, "X", {}},
        {{"--wow", "X"}, true, false, true, false, "X", {}},
        {{"-wow", "X", "-once"}, true, true, false, true, "X", {}},
        {{"-once"}, true, true, false, true, "", {}},
        {{"-once=false"}, true, true, false, false, "", {}},
        {{"-once=maybe"}, false, false, false, false, "", {}},
        {{"-every=5m", "-no-addon", "-connect", "https://s/c/a.b"}, true, true, false, false, "", {"-connect", "-every", "-no-addon"}},
        {{"-every=5x"}, false, false, false, false, "", {}},
        {{"-h"}, false, false, false, false, "", {}},
        {{"-help"}, false, false, false, false, "", {}},
        {{"-unknown"}, false, false, false, false, "", {}},
        {{"-wow"}, false, false, false, false, "", {}},
        {{"-once", "stray", "-unknown"}, true, true, false, true, "", {}},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        OldArgs r = oldArguments(c.args);
        EXPECT_EQ(r.parsed, c.parsed) << what;
        EXPECT_EQ(r.others, c.others) << what;
        EXPECT_EQ(r.start.setsWoW, c.setsWoW) << what;
        EXPECT_EQ(r.start.once, c.once) << what;
        EXPECT_EQ(r.start.wow, c.wow) << what;
        EXPECT_EQ(r.start.ignored, c.ignored) << what;
    }
    // Only the option's name is ever written down, never the code it carried.
    OldArgs r = oldArguments({"-connect=https://site/c/secret.token"});
    for (const auto& o : r.start.ignored) EXPECT_EQ(ignoredLine(o).find("secret"), std::string::npos);
    EXPECT_EQ(ignoredLine("-connect"), "-connect is ignored; it belongs to the old morvbid companion. To link another "
                                       "account, open MorvForge and use the code under Accounts.");
    EXPECT_EQ(ignoredLine("-no-addon"), "-no-addon is ignored; it belongs to the old morvbid companion.");
}

// The settings file of the old companion may not lie in MorvForge's own folder or anywhere below
// it, but a folder beside it is fine. None of these folders is created here, so the answers come
// without them being on disk.
TEST(TakeoverCompanion, SettingsPath) {
    testutil::TempDir t;
    std::string dir = t / "morvforge";
    auto inside = settingsPath(dir, sys::join(dir, "companion.json"));
    EXPECT_EQ(inside.err.message(), "-config names a file in " + dir +
                                        ", the folder of MorvForge; move the file to another folder and start again "
                                        "with its new path");
    auto below = settingsPath(dir, sys::join(sys::join(dir, "sub"), "companion.json"));
    EXPECT_TRUE(below.err) << "its parent is the folder too";
    auto fine = settingsPath(dir, t / "morvbid" + std::string(1, sys::separator()) + "companion.json");
    EXPECT_TRUE(fine.ok()) << fine.err.message();
}

TEST(TakeoverCompanion, LoadCompanion) {
    testutil::TempDir t;
    auto none = loadCompanion(t.path());
    // A missing file is not an error: the result is ok but holds no record, which differs from a
    // file with "null", which counts as a record with default fields.
    EXPECT_TRUE(none.ok());
    EXPECT_FALSE(none.value.has_value());
    testutil::writeText(t / "takeover.json", "null");
    auto null = loadCompanion(t.path());
    EXPECT_TRUE(null.ok());
    EXPECT_EQ(null.value, CompanionState{});
    testutil::writeText(t / "takeover.json", "{\"Program\": \"p\", \"addons\": true, \"extra\": 1}");
    auto some = loadCompanion(t.path());
    // The fields are program, settings, addons and page. "Program" matches in spite of its
    // capital, an unknown key is passed over, and fields that are absent keep their defaults.
    EXPECT_EQ(some.value, (CompanionState{"p", "", true, false}));
    testutil::writeText(t / "takeover.json", "{\"addons\": \"yes\"}");
    auto bad = loadCompanion(t.path());
    // Searching backwards from position 0 can only match at the start, so this checks the
    // beginning of the message and leaves the parser's own reason after it open.
    EXPECT_EQ(bad.err.message().rfind(t / "takeover.json" + " cannot be read, so nothing of the old companion is taken "
                                                           "over by itself: ",
                                      0),
              0u)
        << bad.err.message();
    // The error comes with a default record rather than none. Its addons flag is false, so a
    // caller that goes on after the error finds no takeover due.
    EXPECT_EQ(bad.value, CompanionState{});
}

TEST(TakeoverCompanion, AHeldCompanionLockTimesOut) {
    testutil::TempDir t;
    std::string dir = t / "morvforge";
    // Without a -config path the lock is looked for in the morvbid folder beside the settings
    // folder, which is why both share one parent here.
    std::string old = t / "morvbid";
    ASSERT_FALSE(sys::makeDirAll(old, 0700));
    EXPECT_FALSE(waitCompanion(dir, "")) << "no lock file";
    std::string lock = sys::join(old, "companion.lock");
    testutil::writeText(lock, "");
    EXPECT_FALSE(waitCompanion(dir, "")) << "a lock file nobody holds";
    auto f = sys::openFile(lock, sys::kReadWrite);
    ASSERT_TRUE(f.ok());
    // What counts is the lock held on the open file, not that the file exists. The handle f lives
    // to the end of the test, so the lock is still held during the last call below.
    ASSERT_TRUE(sys::tryLock(f.value).value);
    g_companionWaitMs = 500;
    Error err = waitCompanion(dir, "");
    // Set back before the check, so the full wait holds again for whatever runs next.
    g_companionWaitMs = 30000;
    EXPECT_EQ(err.message(), "the morvbid companion is still running; it uses " + lock + ". End it, then start MorvForge again");
    // A -config file elsewhere has its lock beside it.
    EXPECT_FALSE(waitCompanion(dir, t / "other.json"));
}

struct TestApp {
    testutil::TempDir conf;
    std::unique_ptr<App> app = std::make_unique<App>();
    TestApp() {
        // The settings folder is one level down, so that a test can put the old companion's
        // morvbid folder beside it inside the same temporary folder.
        app->dir = conf / "morvforge";
        sys::makeDirAll(app->dir, 0700);
        app->imported = true;
    }
    App& operator*() { return *app; }
};

TEST(TakeoverCompanion, ReplacedRecordsOnceAndChecksTheSettingsPath) {
    TestApp a;
    EXPECT_EQ(replaced(*a, "C:/p.exe", sys::join((*a).dir, "companion.json")).message(),
              "-config names a file in " + (*a).dir +
                  ", the folder of MorvForge; move the file to another folder and start again with its new path");
    // The path is checked before anything is recorded: a refused hand-over leaves neither a record
    // in memory nor a file on disk.
    EXPECT_FALSE((*a).companion.has_value());
    EXPECT_FALSE(testutil::exists(sys::join((*a).dir, "takeover.json")));
    std::string settings = a.conf / "morvbid.json";
    ASSERT_FALSE(replaced(*a, "C:/p.exe", settings));
    EXPECT_EQ(companionNow(*a), (CompanionState{"C:/p.exe", settings, true, true}));
    ASSERT_FALSE(replaced(*a, "C:/other.exe", ""));
    EXPECT_EQ(companionNow(*a).program, "C:/p.exe") << "a second hand-over changes nothing";
    // The record is written out as well as kept in memory, and the two must agree, because the
    // next start knows only the file.
    auto saved = loadCompanion((*a).dir);
    EXPECT_EQ(saved.value, companionNow(*a));
    // The two flags are cleared apart from each other: showing the page clears page in the saved
    // file, and stopping the takeover clears addons and also sets undone.
    ASSERT_FALSE(companionShown(*a));
    EXPECT_FALSE(loadCompanion((*a).dir).value->page);
    ASSERT_FALSE(stopTakeover(*a));
    EXPECT_FALSE(companionNow(*a).addons);
    EXPECT_TRUE((*a).undone.load());
}

TEST(TakeoverCompanion, WelcomeCard) {
    takeoverfix::Game g;
    TestApp a;
    (*a).cfg.wow = g.root;
    std::vector<HealthCheck> checks;
    for (const char* n : {"MorvUI", "Old addons", "morvbid account", "morvbid data"})
        checks.push_back(HealthCheck{n, "good", "", false, {}});
    EXPECT_EQ(companionPage(*a, checks).text, "Morvbid works as before. Its addon is now a part of MorvUI.");
    // Account A switches the module off outright. Account B has no entry for it, which does not
    // count as off, and one account that is off is enough for the notice.
    g.put("WTF/Account/A/SavedVariables/MorvUI.lua", "MorvUIDB = { modules = { Morvbid = false } }\n");
    g.put("WTF/Account/B/SavedVariables/MorvUI.lua", "MorvUIDB = {}\n");
    auto card = companionPage(*a, checks);
    EXPECT_EQ(card.text, "Morvbid is switched off in MorvUI for at least one WoW account. Type /morv in the game to switch it on.");
    EXPECT_EQ(card.health, "notice");
    // An "Old addons" check that is not good comes first: account A still has the module off, yet
    // the card now speaks of the addon not being ready.
    checks[1].state = "notice";
    EXPECT_EQ(companionPage(*a, checks).text, "The addon is not ready yet. Health says why and what to do.");
    checks[1].state = "good";

    // While a takeover holds the addon folder the card is the one last computed.
    std::promise<void> held, release;
    // The promises fix the order: the card is asked for only after the holder has the mutex, and
    // the holder keeps it until the answer was timed.
    std::thread holder([&] {
        std::lock_guard<std::mutex> lock(addonMu);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto pending = std::async(std::launch::async, [&] { return companionPage(*a, checks); });
    // The result is only noted here and checked after the join. Leaving the test with a joinable
    // thread would end the whole program, and the holder would never be released.
    bool answered = pending.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    release.set_value();
    holder.join();
    ASSERT_TRUE(answered) << "the snapshot waited for the addon folder";
    // The expected text is the switched-off one from before, not the not-ready text of the call
    // just ahead of the lock, since the checks are good again.
    EXPECT_EQ(pending.get().text, card.text);
}

TEST(TakeoverCompanion, TheWelcomePageWaitsForTheGate) {
    // Atomic, because the welcome thread reads it through the lookup while the test changes it. A
    // list with a start time in it stands for a running game, an empty one for none.
    std::atomic<bool> running{true};
    g_lookForGames = [&]() -> Res<std::vector<sys::SystemTime>> {
        if (running) return std::vector<sys::SystemTime>{std::chrono::system_clock::now()};
        return std::vector<sys::SystemTime>{};
    };
    g_gameWaitMs = 50;
    g_welcomeLimitMs = 300;
    TestApp a;
    (*a).cfg.wow = a.conf.path();  // no game folder: the card is never good, the limit opens it
    std::thread t([&] { welcome(*a); });
    // 600 ms is twice the welcome limit of 300, so this shows that the limit alone does not open
    // the page while a game runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ((*a).page.load(), 0) << "not while the game runs";
    {
        // The takeover is marked before the game is reported as ended. The other way round there
        // would be a moment with neither, in which the page could open.
        std::lock_guard<std::mutex> lock((*a).mu);
        (*a).taking = 1;
    }
    running = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ((*a).page.load(), 0) << "not while a takeover runs";
    {
        std::lock_guard<std::mutex> lock((*a).mu);
        (*a).taking = 0;
    }
    // With both obstacles gone, welcome() opens the page and returns. The join makes sure of that
    // before the count is read.
    t.join();
    EXPECT_EQ((*a).page.load(), 1);
    window::Close();
    // The lookup refers to the local variable running, so it must be gone before the test returns.
    // The welcome thread has already ended by then.
    g_lookForGames = nullptr;
    g_gameWaitMs = 5000;
    g_welcomeLimitMs = 30000;
}

TEST(TakeoverCompanion, TheRequestOfAStartThatIsNotTheInstance) {
    takeoverfix::Game g;
    StartRequest s;
    s.replaces = true;
    s.setsWoW = true;
    s.wow = g.root;
    s.once = true;
    s.settings = "/x/companion.json";
    // The request has several wishes at once and the order of choice is tested by taking them away
    // one by one: "replaced" wins over "wow", then "status" for a single pass, and "open" when
    // nothing is left.
    StartCall c = request(s);
    EXPECT_EQ(c.command, "replaced");
    EXPECT_EQ(c.timeout, std::chrono::seconds(3));
    auto doc = parseJson(c.body);
    ASSERT_TRUE(doc.ok()) << c.body;
    EXPECT_EQ(doc.value["program"], sys::programPath());
    EXPECT_EQ(doc.value["settings"], "/x/companion.json");
    // Both flags are false in the request although a recorded hand-over has them true, so the
    // sender passes on only the program and its settings path.
    EXPECT_EQ(doc.value["addons"], false);
    EXPECT_EQ(doc.value["page"], false);
    s.replaces = false;
    c = request(s);
    EXPECT_EQ(c.command, "wow");
    // The body is the _forever_ folder found from the given path and not the path itself. When
    // none is found, the request carries an error instead.
    EXPECT_EQ(c.body, foreverDir(g.root).value);
    EXPECT_EQ(c.timeout, std::chrono::seconds(60));
    EXPECT_FALSE(c.err);
    s.wow = g.tmp / "nowhere";
    EXPECT_TRUE(request(s).err) << "no game folder there";
    s.setsWoW = false;
    c = request(s);
    EXPECT_EQ(c.command, "status");
    EXPECT_TRUE(c.body.empty());
    s.once = false;
    EXPECT_EQ(request(s).command, "open");
}

TEST(TakeoverCompanion, BeginRecordsTheHandOverOnceAndWaitsForTheOldCompanion) {
    TestApp a;
    StartRequest s;
    s.replaces = true;
    ASSERT_FALSE(begin(*a, s));
    EXPECT_EQ(companionNow(*a), (CompanionState{sys::programPath(), "", true, true}));
    // A later start finds the record; one that replaces again changes nothing.
    App later;
    // A second App on the same folder stands for the next start of the program: it has nothing in
    // memory and must find the record on disk.
    later.dir = (*a).dir;
    ASSERT_FALSE(begin(later, s));
    EXPECT_EQ(companionNow(later), companionNow(*a));
    // While the takeover is still due, the start waits for the old companion's lock.
    std::string old = a.conf / "morvbid";
    ASSERT_FALSE(sys::makeDirAll(old, 0700));
    testutil::writeText(sys::join(old, "companion.lock"), "");
    auto f = sys::openFile(sys::join(old, "companion.lock"), sys::kReadWrite);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(sys::tryLock(f.value).value);
    g_companionWaitMs = 300;
    App waiting;
    waiting.dir = (*a).dir;
    // This request replaces nothing itself. It waits only because the saved record still has
    // addons set.
    Error err = begin(waiting, StartRequest{});
    g_companionWaitMs = 30000;
    EXPECT_EQ(err.message(), "the morvbid companion is still running; it uses " + sys::join(old, "companion.lock") +
                                 ". End it, then start MorvForge again");
    // Once the takeover is done nothing waits for the old companion any more.
    ASSERT_FALSE(changeCompanion(*a, [](CompanionState& c) { c.addons = false; }));
    App done;
    done.dir = (*a).dir;
    // The lock is still held and the wait is back at 30 seconds, so a start that still looked at
    // the lock would end in an error here.
    EXPECT_FALSE(begin(done, StartRequest{}));
}

// The real program started in the old companion's place: a copy named like it, then starts that
// hand over to the running one.
TEST(TakeoverCompanion, TheProgramInTheOldCompanionsPlace) {
    testutil::TempDir home, bin;
    std::string conf = testutil::configDir(home.path());
    // The file name alone marks a start as one in the old companion's place, so the same program
    // runs here under two names. The ".old" file beside it plays the leftover that is to be
    // removed.
    std::string copy = bin / takeoverfix::companionProgramName();
    auto bytes = sys::readFile(testutil::programPath());
    ASSERT_TRUE(bytes.ok());
    ASSERT_FALSE(writeProgram(copy, bytes.value, 0755));
    testutil::writeText(copy + ".old", "the old companion");
    auto env = testutil::configEnv(home.path());
    env.push_back({"MORVFORGE_TEST_RELEASE_SITE", "http://127.0.0.1:9/"});
    env.push_back({"MORVFORGE_TEST_FATAL_STDERR", "1"});
    auto runCopy = [&](const std::vector<std::string>& args) {
        sys::SpawnOptions o;
        o.env = env;
        o.pipeOut = true;
        o.pipeErr = true;
        testutil::Run r;
        auto p = sys::spawn(copy, args, o);
        if (!p.ok()) return r;
        // Both pipes are drained at the same time. Reading one to its end first could block for
        // good once the child has filled the other.
        std::thread err([&] { r.err = p.value.err().readAll().value; });
        r.out = p.value.out().readAll().value;
        err.join();
        auto code = p.value.wait(std::chrono::seconds(60));
        r.code = code.ok() ? code.value : -1;
        return r;
    };
    sys::SpawnOptions o;
    o.env = env;
    auto inst = sys::spawn(copy, {"-connect", "https://site/c/secret-code"}, o);
    ASSERT_TRUE(inst.ok()) << inst.err.message();
    auto until = [](const std::function<bool()>& cond) {
        // 240 tries with 250 ms between them give a condition about a minute.
        for (int i = 0; i < 240; i++) {
            if (cond()) return true;
            sys::sleepMs(250);
        }
        return false;
    };
    // The address file tells that the instance can be reached. Without it the child must be ended
    // here, because FAIL leaves the test at once.
    if (!until([&] { return testutil::exists(sys::join(conf, "morvforge.url")); })) {
        inst.value.kill();
        inst.value.wait();
        FAIL() << "no instance: " << testutil::readText(sys::join(conf, "morvforge.log"));
    }
    auto record = loadCompanion(conf);
    ASSERT_TRUE(record.ok() && record.value) << record.err.message();
    // Only the file names are compared, so a different spelling of the folder does not matter.
    EXPECT_EQ(sys::baseName(record.value->program), sys::baseName(copy));
    EXPECT_TRUE(record.value->addons);
    EXPECT_TRUE(record.value->page);
    EXPECT_TRUE(until([&] { return !testutil::exists(copy + ".old"); })) << "the leftover program file stays";

    // Named like the old companion, the record exists: no second hand-over, and the client
    // removes a leftover itself before it ends.
    testutil::writeText(copy + ".old", "again");
    auto second = runCopy({});
    EXPECT_EQ(second.code, 0) << second.out << second.err;
    EXPECT_EQ(second.out, "MorvForge is already running.\n");
    EXPECT_FALSE(testutil::exists(copy + ".old"));
    // The old companion's restart mark on the plain program: it hands over "replaced", which the
    // running one takes as done already.
    auto restarted = testutil::runProgram({"-connect=https://site/c/secret-code"}, {env[0], env[1], {"MORVBID_RESTARTED", ""}});
    EXPECT_EQ(restarted.code, 0) << restarted.out << restarted.err;
    EXPECT_EQ(restarted.out, "MorvForge is already running.\n" + ignoredLine("-connect") + "\n");
    // This start ran under the plain program's name, so an overwritten record would show that name
    // instead of the copy's.
    EXPECT_EQ(loadCompanion(conf).value, record.value);
    // Marked only by the old options: a single pass asks for the state and fails, as it cannot run.
    auto once = testutil::runProgram({"-once", "-no-addon"}, env);
    EXPECT_EQ(once.code, 1) << once.out << once.err;
    EXPECT_EQ(once.out, "MorvForge is already running.\n" + ignoredLine("-no-addon") + "\n");
    // A working tree without MorvUI.toc: dropped by a start that stands in the old companion's
    // place, the end of one marked only by the old options.
    auto dropped = runCopy({"-addon-from", bin.path()});
    EXPECT_EQ(dropped.code, 0) << dropped.out << dropped.err;
    EXPECT_EQ(dropped.out, "MorvForge is already running.\n" + ignoredLine("-addon-from") + "\n");
    auto unsound = testutil::runProgram({"-once", "-addon-from", bin.path()}, env);
    EXPECT_EQ(unsound.code, 1) << unsound.out << unsound.err;
    EXPECT_NE(unsound.err.find("-addon-from " + bin.path() + ": "), std::string::npos) << unsound.err;

    (void)testutil::runProgram({"-quit"}, env);
    // The log is read only after the process has ended, so that its last lines are in it. An
    // instance that does not quit in time is killed and so cannot outlive the test.
    if (!inst.value.wait(std::chrono::seconds(30)).ok()) {
        inst.value.kill();
        inst.value.wait();
    }
    std::string log = testutil::readText(sys::join(conf, "morvforge.log"));
    EXPECT_NE(log.find("MorvForge takes the place of the morvbid companion."), std::string::npos) << log;
    EXPECT_NE(log.find(ignoredLine("-connect")), std::string::npos) << log;
    // The instance was started with this code on its command line, so its log is where the code
    // could have leaked.
    EXPECT_EQ(log.find("secret-code"), std::string::npos) << "the connect code was logged";

    // The restart mark on a start that becomes the instance, in a single pass: it records the
    // hand-over, makes its one pass and ends by itself.
    testutil::TempDir home2;
    auto env2 = testutil::configEnv(home2.path());
    env2.push_back({"MORVFORGE_TEST_RELEASE_SITE", "http://127.0.0.1:9/"});
    env2.push_back({"MORVBID_RESTARTED", "1"});
    auto pass = testutil::runProgram({"-once"}, env2, "", 120000);
    EXPECT_EQ(pass.code, 0) << pass.out << pass.err;
    auto record2 = loadCompanion(testutil::configDir(home2.path()));
    ASSERT_TRUE(record2.value.has_value());
    // The record names the plain program, as here the restart mark and not the file name made it a
    // hand-over.
    EXPECT_EQ(sys::baseName(record2.value->program), sys::baseName(testutil::programPath()));
    std::string log2 = testutil::readText(sys::join(testutil::configDir(home2.path()), "morvforge.log"));
    EXPECT_NE(log2.find("MorvForge ended."), std::string::npos) << log2;
}

}  // namespace
