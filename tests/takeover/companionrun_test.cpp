// The program started as the old companion was: a single pass with linked services against the
// test site, a start that meets a single pass, and a copy named like the old companion that
// becomes the instance in a fresh configuration.
#include <gtest/gtest.h>

#include <thread>

#include "base/builtins.h"
#include "base/crypto.h"
#include "core/config.h"
#include "core/instance.h"
#include "gameturn.h"
#include "peers/peer.h"
#include "peers/site.h"
#include "platform/httpclient.h"
#include "sync/uploadfixture.h"
#include "takeover/companion.h"
#include "takeoverfixture.h"
#include "testutil.h"
#include "updates/updatefolder.h"
#include "window/xserver.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// The environment of a program whose configuration lives below root and whose release channel
// does not answer.
Env envOf(const std::string& root) {
    Env env = testutil::configEnv(root);
    env.push_back({"MORVFORGE_TEST_RELEASE_SITE", "http://127.0.0.1:9/"});
    env.push_back({"MORVFORGE_TEST_FATAL_STDERR", "1"});
    return env;
}

bool waitFor(const std::function<bool()>& cond, int ms = 30000) {
    for (int i = 0; i < ms / 50 && !cond(); i++) sys::sleepMs(50);
    return cond();
}

// A started program whose output is collected while it runs.
class Started {
public:
    Started(const std::string& program, const std::vector<std::string>& args, const Env& env) {
        sys::SpawnOptions o;
        o.env = env;
        o.pipeOut = true;
        o.pipeErr = true;
        auto p = sys::spawn(program, args, o);
        EXPECT_TRUE(p.ok()) << p.err.message();
        if (!p.ok()) return;
        proc_ = std::move(p.value);
        out_ = std::thread([this] { run_.out = proc_.out().readAll().value; });
        err_ = std::thread([this] { run_.err = proc_.err().readAll().value; });
    }
    ~Started() {
        if (proc_.pid() > 0 && !done_) {
            proc_.kill();
            (void)end(20000);
        }
    }
    int pid() const { return proc_.pid(); }
    bool running() { return !done_ && proc_.pid() > 0 && !proc_.wait(std::chrono::milliseconds(0)).ok(); }
    // Waits for the end; the exit code is -1 when it did not end in time (it is then killed).
    const testutil::Run& end(int ms) {
        if (done_ || proc_.pid() <= 0) return run_;
        auto code = proc_.wait(std::chrono::milliseconds(ms));
        if (!code.ok()) {
            proc_.kill();
            proc_.wait();
        }
        run_.code = code.ok() ? code.value : -1;
        if (out_.joinable()) out_.join();
        if (err_.joinable()) err_.join();
        done_ = true;
        return run_;
    }

private:
    sys::Process proc_;
    std::thread out_, err_;
    testutil::Run run_;
    bool done_ = false;
};

void writeSettings(const std::string& conf, const std::string& wow, const std::optional<Account>& bid,
                   const std::optional<Account>& shit) {
    ASSERT_FALSE(sys::makeDirAll(conf, 0700));
    Config c;
    c.wow = wow;
    c.morvbid = bid;
    c.morvshit = shit;
    testutil::writeText(sys::join(conf, "config.json"), dumpJson(configJson(c), 2) + "\n");
}

std::string logOf(const std::string& conf) { return testutil::readText(sys::join(conf, "morvforge.log")); }

// The paths the site was asked for with one token, in order.
std::vector<std::string> asked(const peer::Site& site, const std::string& token) {
    std::vector<std::string> out;
    Json log = site.log();
    if (log.is_array())
        for (const auto& e : log)
            if (e.value("token", "") == token) out.push_back(e.value("path", ""));
    return out;
}

// This program without its debugging data, written to `to`: a release holds at most 64 MiB per
// program, and the test builds are larger.
Error strippedCopy(const std::string& to) {
#ifdef _WIN32
    const std::string tool = "/usr/bin/x86_64-w64-mingw32-objcopy";
#else
    const std::string tool = "/usr/bin/objcopy";
#endif
    std::string part = to + ".stripped";
    // Under Wine the end of a Linux child cannot be waited for: the file appears only when whole.
    std::string script = tool + " --strip-debug '" + peer::unixPath(testutil::programPath()) + "' '" +
                         peer::unixPath(part) + ".part' && mv '" + peer::unixPath(part) + ".part' '" +
                         peer::unixPath(part) + "'";
    if (Error err = peer::run("/bin/sh", {"-c", script}, [&] { return testutil::exists(part); })) return err;
    auto bytes = sys::readFile(part);
    if (!bytes.ok()) return bytes.err;
    return writeProgram(to, bytes.value, 0755);
}

// A signed release of the given program file, whose MorvUI is the complete file set, served on
// 127.0.0.1; its environment entries point the program at it.
class Release {
public:
    explicit Release(const std::string& program) {
        std::string out = t_ / "release", key = t_ / "release.pem";
        if ((err_ = peer::makeRelease(out, key, {"--version", kVersion, "--program", peer::unixPath(program)}))) return;
        auto manifest = parseJson(testutil::readText(sys::join(out, "manifest.json")));
        if (!manifest.ok()) {
            err_ = manifest.err;
            return;
        }
        testutil::removeAll(sys::join(out, "MorvUI"));
        Json addon = Json::array();
        for (const auto& [rel, body] : takeoverfix::morvuiFiles()) {
            std::string p = sys::join(sys::join(out, "MorvUI"), takeoverfix::native(rel));
            if ((err_ = sys::makeDirAll(sys::dirName(p), 0755))) return;
            testutil::writeText(p, body);
            addon.push_back({{"path", rel}, {"size", body.size()}, {"sha256", crypto::sha256Hex(body)}, {"version", kVersion}});
        }
        manifest.value["addon"] = addon;
        testutil::writeText(sys::join(out, "manifest.json"), dumpJson(manifest.value, 2) + "\n");
        if ((err_ = peer::makeRelease(out, key, {"--sign-only"}))) return;
        auto base = peer::startReleaseServer(out, server_);
        if (!base.ok()) {
            err_ = base.err;
            return;
        }
        base_ = base.value;
        env_ = {{"MORVFORGE_TEST_RELEASE_SITE", base_}, {"MORVFORGE_TEST_RELEASE_KEY", testutil::readText(key + ".pub")}};
    }
    ~Release() {
        if (base_.empty()) return;
        http::Request r;
        r.url = base_ + "/quit";
        r.timeout = std::chrono::seconds(5);
        (void)http::exchange(r);
#ifndef _WIN32
        if (!server_.wait(std::chrono::seconds(5)).ok()) {
            server_.kill();
            server_.wait();
        }
#endif
    }
    const Error& err() const { return err_; }
    const Env& env() const { return env_; }

private:
    testutil::TempDir t_;
    Error err_;
    sys::Process server_;
    std::string base_;
    Env env_;
};

const std::string kPrices = "MorvbidData = {format = 1, prices = {[\"2589\"] = 120}}\n";
const std::string kList = "MorvShitListData = {format = 1, entries = {}}\n";

TEST(TakeoverSinglePass, EachLinkedServiceSendsThenFetchesOnceAndTheRunEnds) {
    struct Case {
        const char* what;
        bool bid, shit;  // linked
        bool folder;     // the settings name a game folder that is there
        bool tree;       // -addon-from with a working tree
        bool ended;      // the site ended Morvbid's link; its data file is there but not listed
    } cases[] = {
        {"both services", true, true, true, false, false},
        {"only morvshit", false, true, true, false, false},
        {"no game folder", true, true, false, false, false},
        {"a working tree first", true, false, true, true, false},
        {"a working tree and no game folder", false, false, false, true, false},
        {"the site ended the link", true, false, true, false, true},
    };
    peer::Site site;
    ASSERT_FALSE(site.err()) << site.err().message();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bid = "bid." + std::to_string(++n), shit = "shit." + std::to_string(n);
        site.token(bid, "morvbid");
        site.token(shit, "morvshit");
        site.data("morvbid", {{"body", kPrices}});
        if (c.ended) site.post("/control/end", {{"token", bid}});
        site.data("morvshit", {{"body", kList}});
        syncfix::Game game(!c.tree);
        const std::string kept = "MorvbidData = {format = 1}\n";
        if (c.ended) {
            ASSERT_FALSE(sys::makeDirAll(sys::dirName(game.data("morvbid")), 0755));
            testutil::writeText(game.data("morvbid"), kept);
        }
        // What the game saved: Morvbid's account data and the shit list's players.
        uploadfix::saveAs(game, "BETA", uploadfix::fixture("beta.lua") + "\n" + uploadfix::fixture("shitlist.lua"));
        testutil::TempDir home, tree;
        ASSERT_FALSE(takeoverfix::writeMorvUI(tree.path()));
        std::string conf = testutil::configDir(home.path());
        std::string wow = c.folder ? game.forever : sys::join(home.path(), "nowhere");
        writeSettings(conf, wow, c.bid ? std::optional<Account>(Account{site.base(), bid}) : std::nullopt,
                      c.shit ? std::optional<Account>(Account{site.base(), shit}) : std::nullopt);
        std::vector<std::string> args = {"-once"};
        if (c.tree) args.insert(args.end(), {"-addon-from", tree.path()});
        auto run = testutil::runProgram(args, envOf(home.path()), "", 120000);
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        std::string log = logOf(conf);
        EXPECT_NE(log.find("Running without a tray icon, as its arguments say.\n"), std::string::npos) << log;
        std::string last = "MorvForge ended.\n";
        EXPECT_EQ(log.size() >= last.size() ? log.substr(log.size() - last.size()) : log, last) << log;

        struct Expect {
            const std::string& token;
            bool syncs, fetches;
            std::string upload, data, body, line;
        } services[] = {
            {bid, c.bid && c.folder, !c.ended, "/api/game/progress", game.data("morvbid"), c.ended ? kept : kPrices,
             "Morvbid\\Data.lua"},
            {shit, c.shit && c.folder, true, "/api/game/entries", game.data("morvshit"), kList, "ShitList\\Data.lua"},
        };
        for (const auto& s : services) {
            auto paths = asked(site, s.token);
            if (!s.syncs) {
                EXPECT_TRUE(paths.empty()) << s.token << " asked " << paths.size() << " times";
                EXPECT_FALSE(testutil::exists(s.data));
                continue;
            }
            // One pass: what the game saved goes up first, then the data file comes down once,
            // and no live events are listened to. An ended link stops the pass at its first upload.
            ASSERT_FALSE(paths.empty()) << s.token;
            EXPECT_EQ(paths.back(), s.fetches ? "/api/game/data.lua" : s.upload) << s.token;
            EXPECT_EQ(std::count(paths.begin(), paths.end(), "/api/game/data.lua"), s.fetches ? 1 : 0) << s.token;
            EXPECT_EQ(std::count(paths.begin(), paths.end(), "/api/game/events"), 0) << s.token;
            EXPECT_NE(std::find(paths.begin(), paths.end(), s.upload), paths.end()) << s.token;
            EXPECT_EQ(testutil::readText(s.data), s.body);
            EXPECT_NE(testutil::readText(game.toc()).find(s.line), std::string::npos) << testutil::readText(game.toc());
        }
        if (c.tree && c.folder) {
            EXPECT_EQ(testutil::readText(sys::join(game.morvui, "Core.lua")), "-- Core.lua\n") << "the tree is installed";
        }
        if (c.ended) {
            // The data file is listed before the pass, although the pass never gets to it; the
            // ended link is dropped from the settings.
            EXPECT_NE(log.find("Adding Morvbid\\Data.lua to MorvUI.toc. If WoW is running, restart it once.\n"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("morvbid: connect again with a new code.\n"), std::string::npos) << log;
            auto saved = parseJson(testutil::readText(sys::join(conf, "config.json")));
            ASSERT_TRUE(saved.ok());
            EXPECT_FALSE(saved.value.contains("morvbid")) << dumpJson(saved.value);
        }
        if (c.tree && !c.folder) {
            EXPECT_NE(log.find("Addon from " + tree.path() + ": "), std::string::npos) << log;
        }
    }
}

TEST(TakeoverSinglePass, AHandOverToASinglePassRunEndsSoon) {
    peer::Site site;
    ASSERT_FALSE(site.err()) << site.err().message();
    site.token("bid.once", "morvbid");
    // The pass waits this long for its data file, so that the starts below meet it running.
    site.data("morvbid", {{"body", kPrices}, {"delay", 15}});
    syncfix::Game game;
    testutil::TempDir home;
    std::string conf = testutil::configDir(home.path());
    writeSettings(conf, game.forever, Account{site.base(), "bid.once"}, std::nullopt);
    Env env = envOf(home.path());
    Started pass(testutil::programPath(), {"-once"}, env);
    std::string url;
    ASSERT_TRUE(waitFor([&] { return validAddress(url = testutil::readText(sys::join(conf, "morvforge.url"))); }, 60000))
        << logOf(conf);
    ASSERT_TRUE(waitFor([&] { return !site.requests("/api/game/data.lua").empty(); }, 60000)) << logOf(conf);

    // The hand-over is recorded, and the answer says that this run ends by itself.
    Json hand = Json::object();
    hand["program"] = testutil::programPath();
    http::Request req;
    req.method = "POST";
    req.url = url + "replaced";
    req.body = dumpJson(hand);
    req.timeout = std::chrono::seconds(20);
    auto answer = http::exchange(req);
    ASSERT_TRUE(answer.ok()) << answer.err.message();
    EXPECT_EQ(answer.value->status, 200);
    EXPECT_EQ(answer.value->readAll(4096).value, "ends soon");
    auto record = loadCompanion(conf);
    ASSERT_TRUE(record.ok() && record.value) << record.err.message();
    EXPECT_EQ(*record.value, (CompanionState{testutil::programPath(), "", true, true}));

    // A single-pass start in the old companion's place counts it as handed over.
    Env restarted = env;
    restarted.push_back({"MORVBID_RESTARTED", "1"});
    auto once = testutil::runProgram({"-once"}, restarted, "", 60000);
    EXPECT_EQ(once.code, 1) << once.out << once.err;
    EXPECT_EQ(once.out, "MorvForge is already running.\n");
    // A normal one waits for the run to end and becomes the instance itself.
    Started later(testutil::programPath(), {}, restarted);
    sys::sleepMs(4000);
    ASSERT_TRUE(pass.running()) << "the single pass ended before the later start met it";
    const testutil::Run& ended = pass.end(120000);
    EXPECT_EQ(ended.code, 0) << ended.out << ended.err;
    std::string next;
    EXPECT_TRUE(waitFor([&] {
        next = testutil::readText(sys::join(conf, "morvforge.url"));
        return validAddress(next) && next != url;
    }, 60000)) << logOf(conf);
    auto status = testutil::runProgram({"-status"}, env);
    EXPECT_EQ(status.out.rfind("MorvForge is running, process " + std::to_string(later.pid()) + "\n", 0), 0u)
        << status.out << status.err;
    EXPECT_EQ(loadCompanion(conf).value, record.value) << "the hand-over is recorded once";
    (void)testutil::runProgram({"-quit"}, env);
    const testutil::Run& quit = later.end(30000);
    EXPECT_EQ(quit.code, 0) << quit.err;
    EXPECT_EQ(quit.out, "") << "it did not hand over";
    std::string log = logOf(conf);
    size_t passEnd = log.find("MorvForge ended.\n");
    size_t takes = log.find("MorvForge takes the place of the morvbid companion.\n");
    EXPECT_NE(passEnd, std::string::npos) << log;
    EXPECT_NE(takes, std::string::npos) << log;
    EXPECT_LT(passEnd, takes) << log;
}

// A copy named like the old companion, started without arguments in a fresh configuration, with
// the old companion's settings beside it and the game running.
TEST(TakeoverCompanionRun, ACopyNamedLikeTheOldCompanionBecomesTheInstance) {
    std::string why;
    if (!wintest::haveDisplay(&why)) GTEST_SKIP() << "the welcome page needs a display: " << why;
    takeoverfix::GameTurn turn;
    takeoverfix::Game game;
    takeoverfix::usual(game);
    testutil::TempDir home, bin;
    std::string conf = testutil::configDir(home.path());
    std::string copy = bin / takeoverfix::companionProgramName();
    Error copied = strippedCopy(copy);
    ASSERT_FALSE(copied) << copied.message();
    Release release(copy);
    ASSERT_FALSE(release.err()) << release.err().message();
    testutil::writeText(copy + ".old", "the old companion");
    // The old companion's settings name the game folder, and it still holds its lock.
    std::string old = home / "morvbid";
    ASSERT_FALSE(sys::makeDirAll(old, 0700));
    Json settings = Json::object();
    settings["wow"] = game.root;
    testutil::writeText(sys::join(old, "companion.json"), dumpJson(settings));
    std::string lockPath = sys::join(old, "companion.lock");
    testutil::writeText(lockPath, "");
    auto lock = sys::openFile(lockPath, sys::kReadWrite);
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(sys::tryLock(lock.value).value);
    auto wow = std::make_unique<takeoverfix::StandInGame>(bin.path());

    Env env = testutil::configEnv(home.path());
    env.insert(env.end(), release.env().begin(), release.env().end());
    Started inst(copy, {}, env);
    // It takes the old companion's place at once, then waits for the old companion to end.
    ASSERT_TRUE(waitFor([&] { return testutil::exists(sys::join(conf, "takeover.json")); }, 60000)) << logOf(conf);
    auto record = loadCompanion(conf);
    ASSERT_TRUE(record.ok() && record.value) << record.err.message();
    EXPECT_EQ(sys::baseName(record.value->program), sys::baseName(copy));
    EXPECT_EQ(record.value->settings, "");
    EXPECT_TRUE(record.value->addons);
    EXPECT_TRUE(record.value->page);
    sys::sleepMs(1500);
    EXPECT_FALSE(testutil::exists(sys::join(conf, "morvforge.url"))) << "it did not wait for the old companion";
    EXPECT_TRUE(inst.running());
    lock.value.close();
    ASSERT_TRUE(waitFor([&] { return validAddress(testutil::readText(sys::join(conf, "morvforge.url"))); }, 60000))
        << logOf(conf);
    EXPECT_TRUE(waitFor([&] { return !testutil::exists(copy + ".old"); })) << "the leftover program file stays";
    // The old settings are imported, and the takeover of the old addons waits for the game.
    const std::string waits = "Takeover of the old addons: WoW is running. MorvForge waits and takes over the old addons "
                              "as soon as WoW is closed.\n";
    EXPECT_TRUE(waitFor([&] { return logOf(conf).find(waits) != std::string::npos; }, 60000)) << logOf(conf);
    auto saved = parseJson(testutil::readText(sys::join(conf, "config.json")));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.value["wow"], game.root);
    EXPECT_TRUE(game.has("Interface/AddOns/Morvbid/Morvbid.toc"));
    EXPECT_FALSE(game.has("Interface/AddOns/MorvUI")) << "MorvUI is left to the takeover";

    // Once the game ends the old addons are taken over without being asked, and only then the
    // welcome page opens; its showing is recorded.
    wow->end();
    const std::string took = "Takeover of the old addons: Took over the saved data of 1 account(s) and 1 character(s). "
                             "Morvbid, MorvPvP moved to ";
    EXPECT_TRUE(waitFor([&] { return logOf(conf).find(took) != std::string::npos; }, 60000)) << logOf(conf);
    auto done = loadCompanion(conf).value;
    EXPECT_FALSE(done->addons) << "the takeover is still due";
    EXPECT_TRUE(done->page) << "the welcome page opened before the takeover ended";
    EXPECT_FALSE(game.has("Interface/AddOns/Morvbid"));
    EXPECT_EQ(game.get("Interface/AddOns/MorvUI/MorvUI.toc"), takeoverfix::toc());
    EXPECT_TRUE(waitFor([&] { return !loadCompanion(conf).value->page; }, 90000)) << logOf(conf);

    EXPECT_EQ(testutil::runProgram({"-quit"}, env).code, 0);
    const testutil::Run& quit = inst.end(30000);
    EXPECT_EQ(quit.code, 0) << quit.out << quit.err;
    std::string log = logOf(conf);
    for (const std::string& line : {std::string("MorvForge takes the place of the morvbid companion.\n"),
                                    "Imported " + sys::join(old, "companion.json") + ": not linked.\n",
                                    std::string("MorvForge ended.\n")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_LT(log.find(waits), log.find(took)) << log;
}

}  // namespace
