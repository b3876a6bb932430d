#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "updates/addonfixture.h"
#include "base/builtins.h"
#include "updates/channel.h"
#include "platform/httpclient.h"
#include "platform/httpserver.h"
#include "updates/release.h"
#include "updates/updatefolder.h"
#include "window/window.h"

using namespace addonfix;
using testutil::configEnv;
using testutil::runProgram;
using namespace std::chrono_literals;

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Our own HTTP server on 127.0.0.1 serving a release folder; `answer` may take over a path.
class OwnSite {
public:
    explicit OwnSite(std::string root) : root_(std::move(root)) {
        auto s = http::Server::listen({}, [this](const http::ServerRequest& r) { return serve(r); });
        if (!s.ok()) {
            err_ = s.err;
            return;
        }
        server_ = std::move(s.value);
        server_->start();
    }
    ~OwnSite() {
        if (server_) server_->shutdown(1s);
    }
    const Error& err() const { return err_; }
    std::string base() const { return server_ ? "http://" + server_->address() : std::string(); }
    int requests(const std::string& path) {
        std::lock_guard<std::mutex> lock(mu_);
        return counts_[path];
    }
    std::function<std::optional<http::ServerResponse>(const std::string& path, int nth)> answer;

private:
    http::ServerResponse serve(const http::ServerRequest& r) {
        int nth;
        {
            std::lock_guard<std::mutex> lock(mu_);
            nth = ++counts_[r.path];
        }
        if (answer)
            if (auto a = answer(r.path, nth)) return *a;
        std::string rel = r.path.substr(1);
        if (rel.find("..") != std::string::npos) return {404, "", {}, "not found\n"};
        auto body = sys::readFile(in(root_, rel));
        if (!body.ok()) return {404, "", {}, "not found\n"};
        return {200, "", {}, body.value};
    }

    std::string root_;
    Error err_;
    std::unique_ptr<http::Server> server_;
    std::mutex mu_;
    std::map<std::string, int> counts_;
};

// The other helper's release server script, a process of its own (Linux only here).
class PeerSite {
public:
    explicit PeerSite(const std::string& root) {
        auto base = peer::startReleaseServer(root, process_);
        if (base.ok()) base_ = base.value;
        else err_ = base.err;
    }
    ~PeerSite() {
        if (process_.pid() > 0) {
            process_.kill();
            process_.wait(std::chrono::milliseconds(5000));
        }
    }
    const Error& err() const { return err_; }
    const std::string& base() const { return base_; }

private:
    Error err_;
    std::string base_;
    sys::Process process_;
};

// Releases made once by openssl and shared by the cases: 1.4.2, and 0.9.0 and 1.0.1 beside it.
class ReleaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!peer::available()) return;
        dir_ = new TempDir();
        key_ = (*dir_) / "release.pem";
        base_ = (*dir_) / "base";
        Error err = peer::makeRelease(base_, key_);
        if (!err) err = peer::makeRelease((*dir_) / "older", key_, {"--version", "0.9.0"});
        if (!err) err = peer::makeRelease((*dir_) / "same", key_, {"--version", kVersion});
        setupError_ = new Error(err);
        if (!err) pub_ = readText(key_ + ".pub");
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete setupError_;
        dir_ = nullptr;
        setupError_ = nullptr;
    }
    void SetUp() override {
#ifndef MORVFORGE_TEST_OVERRIDES
        GTEST_SKIP() << "the release site and key can be set only in a test build";
#endif
        if (!dir_) GTEST_SKIP() << "this system cannot run the openssl release peer";
        ASSERT_FALSE(*setupError_) << setupError_->message();
        sys::setEnv("MORVFORGE_TEST_RELEASE_KEY", pub_);
        setRestoreAddon(restoreAddon);
        g_renamePauseMs = 1;
    }
    void TearDown() override {
        sys::unsetEnv("MORVFORGE_TEST_RELEASE_SITE");
        followerHooks() = FollowerHooks{};
        g_renamePauseMs = 50;
        g_windowOpen = window::IsOpen;
    }
    static std::string release(const std::string& name = "base") { return (*dir_) / name; }
    // The release's manifest, read from its folder.
    static Manifest manifest(const std::string& name = "base") {
        auto m = checkRelease(release(name));
        EXPECT_TRUE(m.ok()) << m.err.message();
        return m.value;
    }
    static std::map<std::string, std::string> addonFiles() {
        std::map<std::string, std::string> out;
        for (const auto& [rel, body] : snapshot(in(base_, "MorvUI")))
            if (rel.back() != '/') out[rel] = body;
        return out;
    }
    void useSite(const std::string& base) { sys::setEnv("MORVFORGE_TEST_RELEASE_SITE", base); }

    static TempDir* dir_;
    static std::string key_, base_, pub_;
    static Error* setupError_;
};

TempDir* ReleaseTest::dir_ = nullptr;
std::string ReleaseTest::key_, ReleaseTest::base_, ReleaseTest::pub_;
Error* ReleaseTest::setupError_ = nullptr;

ReleaseSeen seenOf(App& a) {
    std::lock_guard<std::mutex> lock(a.mu);
    return a.release;
}
Error installErrOf(App& a) {
    std::lock_guard<std::mutex> lock(a.mu);
    return a.installErr;
}

}  // namespace

// ---- A real release over HTTP ----------------------------------------------------------------------

namespace {
// Installs the release from the site, then looks again with the release unchanged.
void installThenLookAgain(const std::string& site, const std::map<std::string, std::string>& release) {
    Game g;
    TestApp a(g.forever);
    sys::setEnv("MORVFORGE_TEST_RELEASE_SITE", site);
    std::pair<Duration, Error> pass;
    std::string log = logged([&] { pass = follow(*a, false); });
    ASSERT_FALSE(pass.second) << pass.second.message();
    EXPECT_EQ(pass.first, Duration(kGoodWait));
    EXPECT_NE(log.find("Installed MorvUI (4 files). If WoW is running, restart it once."), std::string::npos) << log;
    std::map<std::string, std::string> installed;
    for (const auto& [rel, body] : snapshot(g.morvui))
        if (rel.back() != '/') installed[rel] = body;
    EXPECT_EQ(installed, release);
    ReleaseSeen seen = seenOf(*a);
    EXPECT_TRUE(seen.looked);
    EXPECT_EQ(seen.newest, "1.4.2");  // newer than this program; the self-update takes it from here
    EXPECT_FALSE(seen.failed);
    EXPECT_EQ(seen.trouble, "");
    EXPECT_FALSE(installErrOf(*a));
    EXPECT_EQ(a.record(g.forever).files,
              (std::vector<std::string>{"Core.lua", "Locale/Empty.lua", "Media/Logo.tga", "MorvUI.toc"}));

    // A second look at the unchanged release writes nothing.
    auto before = times(g.addons);
    std::string saved = a.saved();
    log = logged([&] { pass = follow(*a, false); });
    ASSERT_FALSE(pass.second) << pass.second.message();
    EXPECT_EQ(log, "");
    EXPECT_EQ(times(g.addons), before);
    EXPECT_EQ(snapshot(g.addons).count(std::string(kStaging) + "/"), 0u);
    EXPECT_EQ(a.saved(), saved);
}
}  // namespace

TEST_F(ReleaseTest, AReleaseFromOurOwnServerIsInstalledOnce) {
    OwnSite site(release());
    ASSERT_FALSE(site.err()) << site.err().message();
    installThenLookAgain(site.base() + "/", addonFiles());
}

TEST_F(ReleaseTest, AReleaseFromAPeerServerIsInstalledOnce_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "the peer server runs as a Linux process; the Windows build uses our own server";
#else
    PeerSite site(release());
    ASSERT_FALSE(site.err()) << site.err().message();
    installThenLookAgain(site.base(), addonFiles());
#endif
}

TEST_F(ReleaseTest, TheProgramInstallsTheRelease) {
    OwnSite site(release());
    ASSERT_FALSE(site.err()) << site.err().message();
    TempDir home;
    Game g;
    std::string conf = testutil::configDir(home.path());
    ASSERT_FALSE(sys::makeDirAll(conf, 0700));
    Json cfg = Json::object();
    cfg["wow"] = g.forever;
    writeText(sys::join(conf, "config.json"), dumpJson(cfg, 2) + "\n");
    auto env = configEnv(home.path());
    env.push_back({"MORVFORGE_TEST_RELEASE_SITE", site.base()});
    env.push_back({"MORVFORGE_TEST_RELEASE_KEY", pub_});
    // A copy of the program runs, and the release's newer program failed on it before: this case
    // is about MorvUI, and the self-update must not replace the build's program file meanwhile.
    std::string bin = home / "bin";
    ASSERT_FALSE(sys::makeDirAll(bin, 0700));
    std::string program = sys::join(bin, std::string("morvforge") + (kWindows ? ".exe" : ""));
    auto bytes = sys::readFile(testutil::programPath());
    ASSERT_TRUE(bytes.ok());
    Error written = writeProgram(program, bytes.value, 0755);
    ASSERT_FALSE(written) << written.message();
    ASSERT_FALSE(makeUpdateFolder(program));
    ASSERT_FALSE(writeRecord(program, {"1.4.2", std::string(64, '0'), "1.old", std::string(64, '0'), "failed"}));
    sys::SpawnOptions o;
    o.env = env;
    auto p = sys::spawn(program, {}, o);
    ASSERT_TRUE(p.ok()) << p.err.message();
    std::string logFile = sys::join(conf, "morvforge.log");
    EXPECT_TRUE(waitFor([&] { return readText(logFile).find("Installed MorvUI (4 files).") != std::string::npos; }))
        << readText(logFile);
    EXPECT_EQ(runProgram({"-quit"}, env).code, 0);
    if (!p.value.wait(std::chrono::milliseconds(20000)).ok()) {
        p.value.kill();
        p.value.wait();
    }
    EXPECT_EQ(readText(in(g.morvui, "Core.lua")), addonFiles().at("Core.lua"));
    std::string saved = readText(sys::join(conf, "config.json"));
    EXPECT_NE(saved.find("\"Files\""), std::string::npos) << saved;
    EXPECT_EQ(readText(logFile).find("Update: "), std::string::npos) << readText(logFile);
}

// ---- The look ------------------------------------------------------------------------------------

TEST_F(ReleaseTest, ABadSignatureIsReadAgainAfterTwoPauses) {
    std::string sig = readText(in(release(), "manifest.json.sig"));
    std::string bad = sig;
    bad[5] ^= 1;
    for (int goodFrom : {0, 2}) {  // never good, or good on the second read
        OwnSite site(release());
        site.answer = [&](const std::string& path, int nth) -> std::optional<http::ServerResponse> {
            if (path != "/manifest.json.sig") return std::nullopt;
            return http::ServerResponse{200, "", {}, goodFrom && nth >= goodFrom ? sig : bad};
        };
        useSite(site.base());
        Game g;
        TestApp a(g.forever);
        TestClock clock;
        Res<Manifest> m;
        std::atomic<bool> done{false};
        std::thread t([&] {
            m = look(*a, nullptr, clock);
            done = true;
        });
        int pauses = 0;
        for (bool going = true; going && !done;) {
            going = waitFor([&] { return done || clock.sleepers() == 1; });
            if (done || !going) break;
            int reads = site.requests("/manifest.json.sig");
            clock.advance(kSignatureWait);
            pauses++;
            going = waitFor([&] { return done || site.requests("/manifest.json.sig") > reads; });
        }
        EXPECT_TRUE(done.load());
        while (!done) clock.advance(kSignatureWait);  // lets a stuck look end, so the thread can be joined
        t.join();
        if (goodFrom) {
            EXPECT_TRUE(m.ok()) << m.err.message();
            EXPECT_EQ(pauses, 1);
            EXPECT_EQ(site.requests("/manifest.json.sig"), 2);
        } else {
            EXPECT_TRUE(m.err.is(kSignature));
            EXPECT_EQ(m.err.message(), "the signature of the release is wrong");
            EXPECT_EQ(pauses, 2);
            EXPECT_EQ(site.requests("/manifest.json.sig"), 3);
        }
    }
    // A cancellation during a pause ends the look with it.
    OwnSite site(release());
    site.answer = [&](const std::string& path, int) -> std::optional<http::ServerResponse> {
        if (path != "/manifest.json.sig") return std::nullopt;
        return http::ServerResponse{200, "", {}, bad};
    };
    useSite(site.base());
    Game g;
    TestApp a(g.forever);
    TestClock clock;
    auto cancel = std::make_shared<http::Canceller>();
    Res<Manifest> m;
    std::thread t([&] { m = look(*a, cancel, clock); });
    EXPECT_TRUE(waitFor([&] { return clock.sleepers() == 1; }));
    cancel->cancel();
    t.join();
    EXPECT_TRUE(m.err.is(kCancelled)) << m.err.message();
}

TEST_F(ReleaseTest, TheLookRefusesAReleaseThatDoesNotFit) {
    OwnSite site(dir_->path());
    ASSERT_FALSE(site.err());
    const ReleaseFile program = *ownProgram(manifest());
    struct Case {
        const char* what;
        const char* folder;
        std::function<void(TestApp&, Game&)> setUp;
        std::string want;
    } cases[] = {
        {"a good release", "base", [](TestApp&, Game&) {}, ""},
        {"an older release", "older", [](TestApp&, Game&) {},
         std::string("the offered version 0.9.0 is older than this MorvForge ") + kVersion},
        {"the running version with another program", "same", [](TestApp&, Game&) {},
         std::string("the offered MorvForge ") + kVersion + " is not the running one, although it has the same version"},
        {"the running program with another size", "base",
         [&](TestApp& a, Game&) {
             a->programSum = program.sha256;
             a->programSize = program.size + 1;
         },
         "the size of the program in the manifest is wrong"},
        {"the running program itself", "base",
         [&](TestApp& a, Game&) {
             a->programSum = program.sha256;
             a->programSize = program.size;
         },
         ""},
        {"a newer MorvUI installed", "base",
         [](TestApp&, Game& g) { writeFiles(g.morvui, {{"MorvUI.toc", "## Version: 2.0.0\n"}}); },
         "the offered version 1.4.2 is older than the installed MorvUI 2.0.0"},
        {"an older MorvUI installed", "base",
         [](TestApp&, Game& g) { writeFiles(g.morvui, {{"MorvUI.toc", "## Version: 1.4.1\n"}}); }, ""},
    };
    for (const auto& c : cases) {
        Game g;
        TestApp a(g.forever);
        c.setUp(a, g);
        useSite(site.base() + "/" + c.folder);
        auto m = look(*a, nullptr);
        EXPECT_EQ(m.err ? m.err.message() : "", c.want) << c.what;
        // A failed pass keeps the error as its trouble and waits 5 minutes.
        auto pass = follow(*a, false);
        EXPECT_EQ(pass.first, c.want.empty() ? Duration(kGoodWait) : Duration(kTroubleWait)) << c.what;
        EXPECT_EQ(seenOf(*a).trouble, c.want) << c.what;
    }
}

// ---- Does MorvUI differ from the release? ----------------------------------------------------------

TEST_F(ReleaseTest, WhatMakesMorvUIDiffer) {
    Manifest m = manifest();
    const std::string key = "Morvbid/Data.lua";
    struct Case {
        const char* what;
        std::function<void(Game&, TestApp&)> change;
        bool differs;
    } cases[] = {
        {"the release itself", [](Game&, TestApp&) {}, false},
        {"an empty extra folder", [](Game& g, TestApp&) { ASSERT_FALSE(sys::makeDirAll(in(g.morvui, "Empty/Inner"), 0755)); },
         false},
        {"the data files and their lines",
         [&](Game& g, TestApp&) {
             writeFiles(g.morvui, {{key, "x"}, {"ShitList/Data.lua", "y"}});
             writeText(g.at("MorvUI.toc"), readText(g.at("MorvUI.toc")) + "ShitList/Data.lua\r\nMorvbid\\Data.lua\r\n");
         },
         false},
        {"an extra file", [](Game& g, TestApp&) { writeFiles(g.morvui, {{"Extra.lua", "x"}}); }, true},
        {"a changed file", [](Game& g, TestApp&) { writeText(g.at("Core.lua"), "changed"); }, true},
        {"a missing file", [](Game& g, TestApp&) { ASSERT_FALSE(sys::remove(g.at("Core.lua"))); }, true},
        {"another line in the table of contents",
         [](Game& g, TestApp&) { writeText(g.at("MorvUI.toc"), readText(g.at("MorvUI.toc")) + "Extra.lua\n"); }, true},
        {"a missing MorvUI", [](Game& g, TestApp&) { testutil::removeAll(g.morvui); }, true},
        {"a missing MorvUI.toc", [](Game& g, TestApp&) { ASSERT_FALSE(sys::remove(g.at("MorvUI.toc"))); }, true},
    };
    for (const auto& c : cases) {
        Game g(addonFiles());
        TestApp a(g.forever);
        a->cfg.addons[addonKey(g.forever)].files = {"Core.lua", "Locale/Empty.lua", "Media/Logo.tga", "MorvUI.toc"};
        c.change(g, a);
        auto d = addonDiffers(*a, g.forever, m.addon, false);
        ASSERT_FALSE(d.err) << c.what << ": " << d.err.message();
        EXPECT_EQ(d.value, c.differs) << c.what;
    }

    // Equal files with another recorded list: the list is recorded, NewList left alone.
    Game g(addonFiles());
    TestApp a(g.forever);
    a->cfg.addons[addonKey(g.forever)] = AddonRecord{{"Old.lua"}, "2020-01-02T03:04:05Z"};
    auto d = addonDiffers(*a, g.forever, m.addon, false);
    ASSERT_TRUE(d.ok()) << d.err.message();
    EXPECT_FALSE(d.value);
    EXPECT_EQ(a.record(g.forever).files.size(), 4u);
    EXPECT_EQ(a.record(g.forever).newList, "2020-01-02T03:04:05Z");
    EXPECT_NE(a.saved().find("\"Media/Logo.tga\""), std::string::npos);
}

TEST_F(ReleaseTest, ALargeInstalledFileDiffersWithoutBeingRead) {
    Manifest m = manifest();
    for (const char* rel : {"Core.lua", "MorvUI.toc"}) {
        Game g(addonFiles());
        TestApp a(g.forever);
        ASSERT_FALSE(sys::remove(g.at(rel)));
        sparseFile(g.at(rel), kFileLimit + 1);
        ReadMeter meter;
        auto d = addonDiffers(*a, g.forever, m.addon, false);
        ASSERT_FALSE(d.err) << rel << ": " << d.err.message();
        EXPECT_TRUE(d.value) << rel;
        EXPECT_TRUE(meter.little()) << rel;
    }
}

TEST_F(ReleaseTest, AMissingMorvUIWaitsForTheTakeoverUnlessTheUserAsks) {
    Manifest m = manifest();
    followerHooks().oldAddonsWait = [](const folder::Folder&) { return true; };
    struct Case {
        bool forced, undone, differs;
    } cases[] = {{false, false, false}, {true, false, true}, {true, true, false}, {false, true, false}};
    for (const auto& c : cases) {
        Game g;
        ASSERT_FALSE(sys::makeDirAll(g.addons, 0755));
        TestApp a(g.forever);
        a->undone = c.undone;
        auto d = addonDiffers(*a, g.forever, m.addon, c.forced);
        EXPECT_EQ(d.value, c.differs) << c.forced << c.undone;
        // The install itself holds back in the same way.
        auto files = addonFiles();
        EXPECT_FALSE(installRelease(*a, files, g.forever, c.forced));
        EXPECT_EQ(exists(g.morvui), c.differs) << c.forced << c.undone;
    }
    // A game folder changed in the meantime: nothing installed, the next pass asked for.
    Game g, other;
    TestApp a(other.forever);
    EXPECT_FALSE(installRelease(*a, addonFiles(), g.forever, true));
    EXPECT_FALSE(exists(g.morvui));
    EXPECT_TRUE(a->reinstall.take());
}

// ---- The newer program -----------------------------------------------------------------------------

TEST_F(ReleaseTest, ANewerProgramIsOfferedOnlyWhenNothingHoldsItBack) {
    OwnSite site(release());
    useSite(site.base());
    struct Case {
        const char* what;
        std::function<void(TestApp&)> setUp;
        bool forced;
        bool offered;
        Duration wait;
        bool failed;
    } cases[] = {
        {"a newer program", [](TestApp&) {}, false, true, kGoodWait, false},
        {"one that failed before", [](TestApp&) { followerHooks().hasFailed = [](const std::string& v) { return v == "1.4.2"; }; },
         false, false, kGoodWait, true},
        {"one that failed before, asked for", [](TestApp&) { followerHooks().hasFailed = [](const std::string&) { return true; }; },
         true, true, kGoodWait, true},
        {"a takeover under way", [](TestApp& a) { a->taking = 1; }, true, false, kHeldWait, false},
        {"a takeover that waits", [](TestApp& a) { a->migrateWait = true; }, false, false, kHeldWait, false},
        {"settings held in memory only", [](TestApp& a) { a->imported = false; }, false, false, kTroubleWait, false},
        {"the window open", [](TestApp&) { g_windowOpen = [] { return true; }; }, false, false, kHeldWait, false},
        {"the window open, asked for", [](TestApp&) { g_windowOpen = [] { return true; }; }, true, true, kGoodWait, false},
    };
    for (const auto& c : cases) {
        followerHooks() = FollowerHooks{};
        g_windowOpen = [] { return false; };
        std::vector<std::string> offers;
        followerHooks().handOver = [&](App&, const Manifest& m, const ReleaseFile& program, const std::string&, bool forced) {
            EXPECT_EQ(program.path, ownProgram(m)->path);
            offers.push_back(m.version + (forced ? " forced" : ""));
            return Error();
        };
        Game g;
        TestApp a(g.forever);
        c.setUp(a);
        auto pass = follow(*a, c.forced);
        EXPECT_FALSE(pass.second) << c.what << ": " << pass.second.message();
        EXPECT_EQ(pass.first, c.wait) << c.what;
        EXPECT_EQ(offers.size(), c.offered ? 1u : 0u) << c.what;
        EXPECT_EQ(seenOf(*a).newest, "1.4.2") << c.what;
        EXPECT_EQ(seenOf(*a).failed, c.failed) << c.what;
    }
    // A hand-over that did not go ahead is the pass's trouble.
    g_windowOpen = [] { return false; };
    followerHooks().handOver = [](App&, const Manifest&, const ReleaseFile&, const std::string&, bool) { return Error("no room"); };
    Game g;
    TestApp a(g.forever);
    auto pass = follow(*a, false);
    EXPECT_EQ(pass.second.message(), "MorvForge 1.4.2 is not installed: no room");
    EXPECT_EQ(pass.first, Duration(kTroubleWait));
    EXPECT_EQ(seenOf(*a).trouble, "MorvForge 1.4.2 is not installed: no room");
    EXPECT_TRUE(exists(g.at("MorvUI.toc")));  // MorvUI went on all the same
}

// The newer program is fetched before MorvUI is installed, and a failed fetch ends the pass there.
TEST_F(ReleaseTest, TheNewerProgramIsFetchedBeforeMorvUIAndAFailedFetchEndsThePass) {
    OwnSite site(release());
    useSite(site.base());
    g_windowOpen = [] { return false; };
    const std::string program = ownProgram(manifest())->path;
    site.answer = [&](const std::string& path, int) -> std::optional<http::ServerResponse> {
        if (path == "/" + program) return http::ServerResponse{404, "", {}, "not found\n"};
        return std::nullopt;
    };
    Game g;
    TestApp a(g.forever);
    auto pass = follow(*a, false);
    EXPECT_EQ(pass.second.message(), "download " + program + ": 404 Not Found");
    EXPECT_EQ(pass.first, Duration(kTroubleWait));
    EXPECT_EQ(seenOf(*a).trouble, pass.second.message());
    EXPECT_FALSE(exists(g.at("MorvUI.toc")));  // step 7 never came
    EXPECT_EQ(site.requests("/" + program), 1);

    // Served, the program reaches the hand-over whole, after MorvUI is in place.
    site.answer = nullptr;
    Game g2;
    TestApp a2(g2.forever);
    bool handed = false;
    followerHooks().handOver = [&](App&, const Manifest& m, const ReleaseFile& p, const std::string& bytes, bool) {
        handed = true;
        EXPECT_TRUE(p.matches(bytes));
        EXPECT_EQ(m.version, "1.4.2");
        EXPECT_TRUE(exists(g2.at("MorvUI.toc")));
        return Error();
    };
    pass = follow(*a2, false);
    EXPECT_FALSE(pass.second) << pass.second.message();
    EXPECT_TRUE(handed);
}

// ---- The task --------------------------------------------------------------------------------------

namespace {
// keepRelease on a test clock; each pass is counted through the clean-up hook that starts it.
class Keeper {
public:
    explicit Keeper(App& a) : a_(a) {
        followerHooks().cleanUp = [this](App&) { passes_++; };
        thread_ = std::thread([this] { keepRelease(a_, clock_); });
    }
    ~Keeper() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        a_.stopping = true;
        a_.lookNow.poke();
        thread_.join();
    }
    // Waits until the given number of passes ran and the task sleeps again.
    bool passed(int n) {
        return waitFor([&] { return passes_ >= n && clock_.sleepers() == 1; });
    }
    int passes() const { return passes_; }
    TestClock& clock() { return clock_; }

private:
    App& a_;
    TestClock clock_;
    std::atomic<int> passes_{0};
    std::thread thread_;
};
}  // namespace

TEST_F(ReleaseTest, TheTaskLogsARepeatedErrorOnceAndWaitsAsThePassSays) {
    OwnSite site(release());
    Game g;
    TestApp a(g.forever);
    useSite("http://127.0.0.1:1");  // nothing answers there
    std::vector<bool> forcedOffers;
    followerHooks().handOver = [&](App&, const Manifest&, const ReleaseFile&, const std::string&, bool forced) {
        forcedOffers.push_back(forced);
        return Error();
    };
    std::string log = logged([&] {
        Keeper k(*a);
        ASSERT_TRUE(k.passed(1));
        // After a failed pass the next one comes 5 minutes later.
        k.clock().advance(kTroubleWait - 1s);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(k.passes(), 1);
        k.clock().advance(1s);
        ASSERT_TRUE(k.passed(2));  // the same error: not logged again
        useSite(site.base());
        a->lookNow.poke();  // the user's "Update now": a forced pass
        ASSERT_TRUE(k.passed(3));
        // A good pass waits an hour; reinstall wakes it early.
        a->reinstall.poke();
        ASSERT_TRUE(k.passed(4));
        useSite("http://127.0.0.1:1");
        a->takeNow.poke();
        ASSERT_TRUE(k.passed(5));  // logged again after a good pass
    });
    EXPECT_EQ(count(log, "Update: download manifest.json: "), 2) << log;
    EXPECT_EQ(count(log, "Installed MorvUI (4 files)."), 1) << log;
    EXPECT_EQ(forcedOffers, (std::vector<bool>{true, false}));
}

TEST_F(ReleaseTest, ASinglePassRunLooksOnceAndFinishes) {
    OwnSite site(release());
    useSite(site.base());
    Game g;
    TestApp a(g.forever);
    a->once = true;
    int finished = 0, takeovers = 0;
    followerHooks().finishOnce = [&](App&) { finished++; };
    followerHooks().takeOverCompanion = [&](App&) { takeovers++; };
    followerHooks().welcome = [&](App&) -> bool {
        ADD_FAILURE() << "no welcome page in a single-pass run";
        return true;
    };
    TestClock clock;
    keepRelease(*a, clock);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(takeovers, 1);
    EXPECT_TRUE(exists(g.at("MorvUI.toc")));
    EXPECT_TRUE(a->recheck.take());
}

TEST_F(ReleaseTest, AnUnapprovedOrCancelledUpdateHoldsTheFollowerBack) {
    OwnSite site(release());
    useSite(site.base());
    Game g;
    TestApp a(g.forever);
    int takeovers = 0;
    followerHooks().settle = [](App&) { return false; };
    followerHooks().takeOverCompanion = [&](App&) { takeovers++; };
    followerHooks().cancelled = [](App&) { return std::optional<std::string>("1.4.2"); };
    std::string log = logged([&] {
        Keeper k(*a);
        EXPECT_TRUE(waitFor([&] { return k.clock().sleepers() == 1; }));
        EXPECT_EQ(k.passes(), 0);  // a restored copy waits 5 minutes before its first look
        EXPECT_EQ(seenOf(*a).trouble, "MorvForge 1.4.2 could not be installed, see the log");
        k.clock().advance(kTroubleWait);
        ASSERT_TRUE(k.passed(1));
    });
    EXPECT_NE(log.find("This MorvForge is not approved after its update, so it takes over no old addons until the next "
                       "start."),
              std::string::npos)
        << log;
    EXPECT_EQ(takeovers, 0);
    EXPECT_TRUE(exists(g.at("MorvUI.toc")));
}

// ---- -check-release ------------------------------------------------------------------------------

TEST_F(ReleaseTest, CheckReleaseNamesACompleteSignedRelease) {
    TempDir home;
    auto env = configEnv(home.path());
    env.push_back({"MORVFORGE_TEST_RELEASE_KEY", pub_});
    auto good = runProgram({"-check-release", release()}, env);
    EXPECT_EQ(good.code, 0) << good.err;
    EXPECT_EQ(good.out, "Release 1.4.2 is complete and signed.\n");
    auto twoDashes = runProgram({"--check-release", release("older")}, env);
    EXPECT_EQ(twoDashes.out, "Release 0.9.0 is complete and signed.\n");

    TempDir t;
    std::string copy = sys::join(t.path(), "release");
    for (const auto& [rel, body] : snapshot(release()))
        if (rel.back() != '/') writeFiles(copy, {{rel, body}});
    writeText(sys::join(copy, "notes.txt"), "mine");
    auto extra = runProgram({"-check-release", copy}, env);
    EXPECT_EQ(extra.code, 1);
    EXPECT_NE(extra.err.find("notes.txt does not belong to the release"), std::string::npos) << extra.err;
    EXPECT_EQ(extra.out, "");
    auto none = runProgram({"-check-release"}, env);
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("-check-release needs one folder; put a path with spaces in quotes"), std::string::npos)
        << none.err;
}
