// The sync supervisor, the session loop, the saved-file watcher and the live events, on a test
// clock where time matters, and the whole program against the test site.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <deque>
#include <set>
#include <thread>

#include "updates/addondata.h"
#include "core/app.h"
#include "takeover/savedvars.h"
#include "sync/session.h"
#include "core/status.h"
#include "sync/sync.h"
#include "sync/syncfixture.h"
#include "sync/link.h"
#include "sync/services.h"

using namespace syncfix;
using namespace std::chrono_literals;

namespace {

// A clock whose waits pass at once: a sleep moves the time to its end. For the loops that run
// on one thread, this makes every wait and its length visible without any real waiting.
class InstantClock : public Clock {
public:
    Instant now() override { return Instant(Duration(t_.load())); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::optional<Instant> deadline) override {
        if (!deadline) return Clock::real().waitUntil(lock, std::nullopt);
        int64_t d = deadline->time_since_epoch().count();
        if (d > t_.load()) t_ = d;
    }
    void advance(Duration d) { t_ += d.count(); }
    int64_t seconds() { return std::chrono::duration_cast<std::chrono::seconds>(Duration(t_.load())).count(); }

private:
    std::atomic<int64_t> t_{0};
};

// What a session asked of its syncer, in order: "report", "pull" and "event" (a pull for a live
// event). Errors to give can be queued, and the next call can be held until released.
struct Recorder {
    std::mutex mu;
    std::vector<std::string> calls;
    std::deque<Error> reports, pulls;
    bool holdNext = false;
    std::atomic<bool> held{false};
    Wake release;
    std::atomic<int> made{0};

    std::vector<std::string> list() {
        std::lock_guard<std::mutex> l(mu);
        return calls;
    }
    size_t size() {
        std::lock_guard<std::mutex> l(mu);
        return calls.size();
    }
    void hold() {
        std::lock_guard<std::mutex> l(mu);
        holdNext = true;
    }
    Error call(const std::string& what, std::deque<Error>& errors) {
        bool wait;
        {
            std::lock_guard<std::mutex> l(mu);
            wait = holdNext;
            holdNext = false;
        }
        if (wait) {
            held = true;
            waitAny({&release});
            held = false;
        }
        std::lock_guard<std::mutex> l(mu);
        calls.push_back(what);
        if (errors.empty()) return {};
        Error e = errors.front();
        errors.pop_front();
        return e;
    }
};

class RecordingSyncer : public Syncer {
public:
    explicit RecordingSyncer(Recorder& r) : r_(r) {}
    Error pull(bool event) override { return r_.call(event ? "event" : "pull", r_.pulls); }
    Error report() override { return r_.call("report", r_.reports); }
    bool waiting() override { return false; }

private:
    Recorder& r_;
};

using Calls = std::vector<std::string>;

// A session of the Morvbid service on the test site, driven by a test clock, with a recording
// syncer and a count of the watcher's polls.
class Loop {
public:
    explicit Loop(const std::string& events = "stream") {
        EXPECT_FALSE(site.err()) << site.err().message();
        site.token("bid.token", "morvbid");
        site.mode("morvbid", events);
        link = Account{site.base(), "bid.token"};
        t.link(s(), link);
        t.wow(game.forever);
        s().start = [this](const std::shared_ptr<Session>&) {
            rec.made++;
            return std::unique_ptr<Syncer>(new RecordingSyncer(rec));
        };
        s().files = [this](const std::string& forever) {
            polls++;
            return accountFiles(forever);
        };
    }
    ~Loop() {
        if (thread.joinable()) {
            s().changed.poke();
            thread.join();
        }
    }
    Service& s() { return t.morvbid(); }
    void start() {
        thread = std::thread([this] {
            run(*t, s(), game.forever, link, clock);
            ended = true;
        });
    }
    // Waits until the passes have made n calls and the loop, the watcher and the listener or
    // the stream's watchdog sleep on the clock again.
    bool calls(size_t n, int sleepers = 3) {
        return waitFor([&] { return rec.size() >= n && clock.sleepers() == sleepers; }) && rec.size() == n;
    }
    // Moves the clock on and waits until the watcher has polled once more and all sleep again.
    void step(Duration d, int sleepers = 3) {
        int p = polls;
        clock.advance(d);
        EXPECT_TRUE(waitFor([&] { return polls > p && clock.sleepers() == sleepers; }));
    }
    bool finished() {
        if (!waitFor([&] { return ended.load(); })) return false;
        thread.join();
        return true;
    }
    Calls since(size_t from) {
        auto all = rec.list();
        return Calls(all.begin() + long(std::min(from, all.size())), all.end());
    }

    peer::Site site;
    TestApp t;
    Game game;
    TestClock clock;
    Recorder rec;
    Account link;
    std::atomic<int> polls{0};
    std::atomic<bool> ended{false};
    std::thread thread;
};

}  // namespace

// ---- The session loop -----------------------------------------------------------------------------

TEST(SessionLoop, FirstPassThenFilesEventsAndKicks) {
    Loop l;
    l.game.save("ACCOUNT", "MorvUIDB = {}\n");
    l.start();
    ASSERT_TRUE(l.calls(2)) << testing::PrintToString(l.rec.list());
    EXPECT_EQ(l.rec.list(), (Calls{"report", "pull"}));
    EXPECT_TRUE(waitFor([&] { return l.site.streams("morvbid") == 1; }));
    EXPECT_EQ(l.s().state().rfind("updated ", 0), 0u) << l.s().state();
    {
        std::lock_guard<std::mutex> lock(l.s().mu);
        EXPECT_EQ(l.s().measured, l.link);
        EXPECT_NE(l.s().sent.time_since_epoch().count(), 0);
        EXPECT_NE(l.s().fetched.time_since_epoch().count(), 0);
        EXPECT_FALSE(l.s().failed);
    }

    // The saved file is announced once it held still over two polls, the first right after
    // the first pass: a report alone. A rewrite is announced the same way.
    l.step(1s);
    ASSERT_TRUE(l.calls(3));
    EXPECT_EQ(l.since(2), (Calls{"report"}));
    l.step(1s);
    EXPECT_EQ(l.rec.size(), 3u);
    l.game.save("ACCOUNT", "MorvUIDB = {seen = true}\n");
    l.step(1s);
    EXPECT_EQ(l.rec.size(), 3u);
    l.step(1s);
    ASSERT_TRUE(l.calls(4));
    EXPECT_EQ(l.since(3), (Calls{"report"}));

    // A live event of the service: a pull alone, for the event.
    l.site.send("morvbid", {"event: lists"});
    ASSERT_TRUE(l.calls(5));
    EXPECT_EQ(l.since(4), (Calls{"event"}));

    // Update now: a full pass.
    l.s().kick.poke();
    ASSERT_TRUE(l.calls(7));
    EXPECT_EQ(l.since(5), (Calls{"report", "pull"}));

    // A new link or game folder ends the session, its live events with it.
    l.s().changed.poke();
    EXPECT_TRUE(l.finished());
#ifndef _WIN32
    // (Wine's WinHTTP keeps a cancelled connection open, so the site cannot see it end there.)
    EXPECT_TRUE(waitFor([&] { return l.site.streams("morvbid") == 0; }));
#endif
}

TEST(SessionLoop, ABurstOfWakesDuringAPassGivesOneMore) {
    Loop l;
    l.start();
    ASSERT_TRUE(l.calls(2));
    ASSERT_TRUE(waitFor([&] { return l.site.streams("morvbid") == 1; }));
    l.rec.hold();
    l.s().kick.poke();
    ASSERT_TRUE(waitFor([&] { return l.rec.held.load(); }));
    for (int i = 0; i < 5; i++) l.s().kick.poke();
    l.site.send("morvbid", {"event: ready", "event: lists", "event: ready"});
    // Let the stream read the lines while the pass is held.
    std::this_thread::sleep_for(500ms);
    l.rec.release.poke();
    ASSERT_TRUE(l.calls(7)) << testing::PrintToString(l.rec.list());
    auto after = l.since(4);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (Calls{"event", "pull", "report"}));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(l.rec.size(), 7u);
}

TEST(SessionLoop, TheTickerKeepsItsRhythmAndStoresNoTicks) {
    LogCapture log;
    Loop l("404");
    l.start();
    ASSERT_TRUE(l.calls(2));
    // The site has no live events: said once, asked again every 300 seconds.
    ASSERT_TRUE(waitFor([&] { return l.site.requests("/api/game/events").size() == 1 && l.clock.sleepers() == 3; }));
    l.step(299s);
    EXPECT_EQ(l.rec.size(), 2u);
    l.step(1s);
    ASSERT_TRUE(l.calls(4));
    EXPECT_EQ(l.since(2), (Calls{"report", "pull"}));
    EXPECT_TRUE(waitFor([&] { return l.site.requests("/api/game/events").size() == 2; }));

    // A pass that outlasts two ticks is followed by one pass, not two.
    l.rec.hold();
    l.clock.advance(300s);  // 600: the tick
    ASSERT_TRUE(waitFor([&] { return l.rec.held.load(); }));
    l.clock.advance(700s);  // 1300: the ticks of 900 and 1200 fell due
    l.rec.release.poke();
    ASSERT_TRUE(l.calls(8)) << testing::PrintToString(l.rec.list());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(l.rec.size(), 8u);
    l.step(199s);  // 1499
    EXPECT_EQ(l.rec.size(), 8u);
    l.step(1s);  // 1500
    ASSERT_TRUE(l.calls(10));

    l.s().changed.poke();
    ASSERT_TRUE(l.finished());
    EXPECT_EQ(count(log.take(), "morvbid: the site sends no live updates; changes come with the next check.\n"), 1);
}

TEST(SessionLoop, AFailedStepCountsUntilItRunsAgain) {
    LogCapture log;
    Loop l;
    l.rec.reports.push_back(Error("upload ledger: 502 Bad Gateway"));
    l.start();
    ASSERT_TRUE(l.calls(2));
    EXPECT_EQ(l.s().state().rfind("update failed ", 0), 0u) << l.s().state();
    {
        std::lock_guard<std::mutex> lock(l.s().mu);
        EXPECT_TRUE(l.s().failed);
        EXPECT_EQ(l.s().sent.time_since_epoch().count(), 0);
    }
    // A pull that succeeds does not clear the report's failure.
    ASSERT_TRUE(waitFor([&] { return l.site.streams("morvbid") == 1; }));
    l.site.send("morvbid", {"event: lists"});
    ASSERT_TRUE(l.calls(3));
    EXPECT_EQ(l.s().state().rfind("update failed ", 0), 0u);
    // A pass whose report and pull both succeed does.
    l.s().kick.poke();
    ASSERT_TRUE(l.calls(5));
    EXPECT_EQ(l.s().state().rfind("updated ", 0), 0u) << l.s().state();
    EXPECT_FALSE(l.s().failed);
    l.s().changed.poke();
    ASSERT_TRUE(l.finished());
    EXPECT_EQ(count(log.take(), "morvbid: upload ledger: 502 Bad Gateway\n"), 1);
}

TEST(SessionLoop, A401OnTheFirstReportEndsTheSessionBeforeItListens) {
    Loop l;
    l.rec.reports.push_back(errorf("upload deleted: %w", errUnauthorized()));
    l.start();
    ASSERT_TRUE(l.finished());
    EXPECT_EQ(l.rec.list(), (Calls{"report"}));
    EXPECT_FALSE(l.t.linked(l.s()));
    EXPECT_EQ(l.s().state(), "the site ended the link");
    EXPECT_EQ(l.polls.load(), 0);
    EXPECT_TRUE(l.site.requests("/api/game/events").empty());
}

TEST(SessionLoop, A401OnTheEventStreamEndsTheLink) {
    Loop l;
    l.start();
    ASSERT_TRUE(l.calls(2));
    ASSERT_TRUE(waitFor([&] { return l.site.streams("morvbid") == 1; }));
    l.site.post("/control/end", {{"token", "bid.token"}});
    l.site.post("/control/drop", {{"service", "morvbid"}});
    // The listener tries again after 5 seconds and meets the 401.
    for (int i = 0; i < 200 && !l.ended; i++) {
        l.clock.advance(1s);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(l.finished());
    EXPECT_FALSE(l.t.linked(l.s()));
    EXPECT_EQ(l.s().state(), "the site ended the link");
    EXPECT_EQ(l.rec.size(), 2u);
}

TEST(SessionLoop, AGameFolderThatWentAwayEndsTheSessionAfterThePass) {
    Loop l("404");
    l.start();
    ASSERT_TRUE(l.calls(2));
    testutil::removeAll(l.game.forever);
    l.s().kick.poke();
    ASSERT_TRUE(l.finished());
    EXPECT_EQ(l.rec.list(), (Calls{"report", "pull", "report", "pull"}));
}

TEST(SessionLoop, ASinglePassRunsOnceAndStartsNothing) {
    Loop l;
    l.t->once = true;
    l.start();
    ASSERT_TRUE(l.finished());
    EXPECT_EQ(l.rec.list(), (Calls{"report", "pull"}));
    EXPECT_EQ(l.polls.load(), 0);
    EXPECT_TRUE(l.site.requests("/api/game/events").empty());
    EXPECT_EQ(l.s().state().rfind("updated ", 0), 0u);
}

TEST(SessionLoop, TheProgramBeingReplacedEndsTheSession) {
    Loop l("404");
    l.start();
    ASSERT_TRUE(l.calls(2));
    l.t->halted.close();
    ASSERT_TRUE(l.finished());
}

TEST(SessionLoop, UpdateNowKicksEveryService) {
    Loop l("404");
    Service& shit = l.t.morvshit();
    Recorder other;
    l.site.token("shit.token", "morvshit");
    l.site.mode("morvshit", "404");
    Account shitLink{l.site.base(), "shit.token"};
    l.t.link(shit, shitLink);
    shit.start = [&](const std::shared_ptr<Session>&) { return std::unique_ptr<Syncer>(new RecordingSyncer(other)); };
    l.start();
    std::thread second([&] { run(*l.t, shit, l.game.forever, shitLink, l.clock); });
    ASSERT_TRUE(waitFor([&] { return l.rec.size() == 2 && other.size() == 2 && l.clock.sleepers() == 6; }));
    update(*l.t);
    EXPECT_TRUE(waitFor([&] { return l.rec.size() == 4 && other.size() == 4; }));
    EXPECT_EQ(other.list(), (Calls{"report", "pull", "report", "pull"}));
    shit.changed.poke();
    second.join();
}

// ---- The supervisor -----------------------------------------------------------------------------

TEST(Supervisor, ItWaitsForALinkAndAFolderAndRunsASessionWhenBothAreThere) {
    Loop l("404");
    Service& s = l.s();
    l.t.link(s, std::nullopt);
    l.t.wow("");
    setText(*l.t, s, "something old");
    std::thread keeper([&] { keep(*l.t, s, l.clock); });

    EXPECT_TRUE(waitFor([&] { return s.state().empty() && l.clock.sleepers() == 1; }));
    // Linked, but no game folder: it says so, and looks again on a change.
    l.t.link(s, l.link);
    s.changed.poke();
    EXPECT_TRUE(waitFor([&] { return s.state() == "waiting for the WoW folder"; }));
    // A game folder: the session runs, and a new link makes a new one.
    l.t.wow(l.game.forever);
    l.clock.advance(60s);
    EXPECT_TRUE(waitFor([&] { return l.rec.size() == 2; }));
    s.changed.poke();
    EXPECT_TRUE(waitFor([&] { return l.rec.made == 2 && l.rec.size() == 4; }));

    // The site ended the link: the supervisor keeps saying so.
    l.rec.reports.push_back(errUnauthorized());
    s.kick.poke();
    EXPECT_TRUE(waitFor([&] { return s.state() == "the site ended the link" && l.clock.sleepers() == 1; }));
    l.clock.advance(60s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(s.state(), "the site ended the link");

    l.t->stopping = true;
    l.t->ending.close();
    keeper.join();
}

TEST(Supervisor, NoSessionsBackToBackWhileTheProgramIsReplaced) {
    Loop l("404");
    Service& s = l.s();
    l.t->halted.close();
    std::thread keeper([&] { keep(*l.t, s, l.clock); });
    std::this_thread::sleep_for(200ms);
    s.kick.poke();
    s.changed.poke();
    l.clock.advance(600s);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(l.rec.made.load(), 0);
    l.t->stopping = true;
    l.t->ending.close();
    keeper.join();

    // Frozen (the replacement is being prepared) holds the supervisor back the same way.
    TestApp other;
    other.link(other.morvbid(), l.link);
    other.wow(l.game.forever);
    std::atomic<int> made{0};
    other.morvbid().start = [&](const std::shared_ptr<Session>&) {
        made++;
        return std::unique_ptr<Syncer>(new RecordingSyncer(l.rec));
    };
    other->frozen = true;
    std::thread frozen([&] { keep(*other, other.morvbid(), l.clock); });
    std::this_thread::sleep_for(200ms);
    other.morvbid().kick.poke();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(made.load(), 0);
    other->stopping = true;
    other->ending.close();
    frozen.join();
}

// ---- The watcher ----------------------------------------------------------------------------------

TEST(Watcher, AFileIsAnnouncedOnceItHeldStill) {
    Game g;
    auto services = newServices();
    Service& s = *services[1];
    InstantClock clock;
    auto ses = sessionOn(s, "https://shit.example", "t.k", g.forever);
    ses->clock = &clock;
    Wake changed;
    std::string file = g.saved("ONE");
    // What the game does before each poll, and whether the poll before it announced a change.
    struct Poll {
        std::string write;  // "" leaves the file, "-" removes it
        bool announcedBefore;
    } polls[] = {
        {"", false},      // 1: no file yet
        {"a", false},     // 2: a new file, seen once
        {"", false},      // 3: the same again: announced now
        {"", true},       // 4
        {"bb", false},    // 5: the game writes every second...
        {"ccc", false},   // 6
        {"dddd", false},  // 7
        {"", false},      // 8: ...and stops
        {"", true},       // 9
        {"-", false},     // 10: removed: never announced
        {"", false},      // 11
        {"eeeee", false}, // 12: back with another content
        {"", false},      // 13
        {"", true},       // 14
        {"", false},      // 15
    };
    size_t n = 0;
    std::vector<int64_t> at;
    s.files = [&](const std::string& forever) {
        EXPECT_EQ(forever, g.forever);
        at.push_back(clock.seconds());
        if (n > 0) {
            EXPECT_EQ(changed.take(), polls[n].announcedBefore) << "poll " << n + 1;
        }
        if (n == std::size(polls) - 1) ses->ctx.end();
        const auto& p = polls[n++];
        if (p.write == "-") sys::remove(file);
        else if (!p.write.empty()) g.save("ONE", p.write);
        return accountFiles(forever);
    };
    watchGame(*ses, changed);
    EXPECT_EQ(n, std::size(polls));
    for (size_t i = 1; i < at.size(); i++) EXPECT_EQ(at[i] - at[i - 1], 1) << i;
}

// ---- The live events ------------------------------------------------------------------------------

TEST(Listener, RetriesWaitLongerEachTimeUntilAConnectionLasts) {
    auto services = newServices();
    InstantClock clock;
    auto ses = sessionOn(*services[0], "https://bid.example", "t.k");
    ses->clock = &clock;
    Wake pull, ended;
    std::vector<int64_t> starts;
    StreamFn fake = [&](const Session&, Wake&) -> Error {
        starts.push_back(clock.seconds());
        size_t n = starts.size();
        if (n == 8) clock.advance(121s);  // a connection that lasted, then broke
        if (n == 10 || n == 11) return errNoStream();
        if (n == 13) return errorf("stream: %w", errUnauthorized());
        return Error("the connection broke");
    };
    LogCapture log;
    listen(*ses, pull, ended, fake);
    std::string text = log.take();
    ASSERT_EQ(starts.size(), 13u);
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < starts.size(); i++) gaps.push_back(starts[i] - starts[i - 1]);
    // 5, 10, 20, 40, 60, 60, 60; the long one (121 s) and 5; 10 (the series goes on); two tries
    // that find no stream, 300 s apart, leave the series as it was; then 20.
    EXPECT_EQ(gaps, (std::vector<int64_t>{5, 10, 20, 40, 60, 60, 60, 126, 10, 300, 300, 20}));
    EXPECT_TRUE(ended.take());
    EXPECT_EQ(count(text, "morvbid: the site sends no live updates; changes come with the next check.\n"), 1) << text;

    // An ending session ends the listener, whatever the stream gave.
    auto gone = sessionOn(*services[0], "https://bid.example", "t.k");
    gone->clock = &clock;
    int calls = 0;
    listen(*gone, pull, ended, [&](const Session& s, Wake&) {
        calls++;
        s.ctx.end();
        return Error("cancelled");
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(ended.take());
}

namespace {
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(site.err()) << site.err().message();
        site.token("bid.token", "morvbid");
        site.token("shit.token", "morvshit");
    }
    std::shared_ptr<Session> session(Service& s, const std::string& token) {
        auto ses = sessionOn(s, site.base(), token);
        ses->clock = &clock;
        return ses;
    }
    // One connection that gets the lines and is then closed by the site.
    std::pair<Error, bool> oneConnection(Service& s, const std::string& token, const std::vector<std::string>& lines) {
        auto ses = session(s, token);
        Wake pull;
        Error err;
        std::thread t([&] { err = stream(*ses, pull); });
        EXPECT_TRUE(waitFor([&] { return site.streams(s.name) == 1; }));
        site.send(s.name, lines);
        site.post("/control/drop", {{"service", s.name}});
        t.join();
        EXPECT_TRUE(waitFor([&] { return site.streams(s.name) == 0; }));
        return {err, pull.take()};
    }
    peer::Site site;
    TestClock clock;
    std::vector<std::shared_ptr<Service>> services = newServices();
};
}  // namespace

TEST_F(StreamTest, OnlyTheServicesOwnEventsAskForAPull) {
    struct Case {
        int service;
        std::string line;
        bool pull;
    } cases[] = {
        {0, "event: lists", true},
        {0, "event: ready", true},
        {0, "event: lists\r", true},
        {0, "event: entries", false},
        {0, "event:lists", false},
        {0, "event: lists ", false},
        {0, "event:  lists", false},
        {0, "Event: lists", false},
        {0, "data: lists", false},
        {0, ": event: lists", false},
        {1, "event: entries", true},
        {1, "event: lists", false},
    };
    for (const auto& c : cases) {
        Service& s = *services[c.service];
        auto [err, pulled] = oneConnection(s, c.service ? "shit.token" : "bid.token", {": hello", c.line, "data: {}", ""});
        EXPECT_FALSE(err) << err.message();  // a stream that the site closes ends without an error
        EXPECT_EQ(pulled, c.pull) << s.name << " " << quote(c.line);
    }
    auto seen = site.requests("/api/game/events");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0]["accept"], "text/event-stream");
    EXPECT_EQ(seen[0]["method"], "GET");
}

TEST_F(StreamTest, ASilentStreamIsCutAfterSeventySeconds) {
    Service& s = *services[0];
    auto connect = [&](std::atomic<bool>& done, Error& err) {
        auto ses = session(s, "bid.token");
        return std::thread([ses, &done, &err] {
            Wake pull;
            err = stream(*ses, pull);
            done = true;
        });
    };
    std::atomic<bool> done{false};
    Error err;
    std::thread t = connect(done, err);
    ASSERT_TRUE(waitFor([&] { return site.streams("morvbid") == 1 && clock.sleepers() == 1; }));
    clock.advance(69s);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(done.load());
    clock.advance(1s);
    t.join();
    EXPECT_TRUE(err.is(kCancelled)) << err.message();

    // A comment now and then keeps it open.
    done = false;
    t = connect(done, err);
    ASSERT_TRUE(waitFor([&] { return site.opened("morvbid") == 2 && clock.sleepers() == 1; }));
    clock.advance(60s);
    site.send("morvbid", {": keep-alive"});
    std::this_thread::sleep_for(500ms);
    clock.advance(60s);  // 120 s after it opened, 60 s after the comment
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(done.load());
    clock.advance(10s);
    t.join();
    EXPECT_TRUE(err.is(kCancelled)) << err.message();
}

TEST_F(StreamTest, WhatTheSiteAnswersInsteadOfAStream) {
    Service& s = *services[0];
    Wake pull;
    site.mode("morvbid", "404");
    Error none = stream(*session(s, "bid.token"), pull);
    EXPECT_TRUE(none.is(kNoStream));
    EXPECT_EQ(none.message(), "the site sends no live updates");
    site.mode("morvbid", "500");
    EXPECT_EQ(stream(*session(s, "bid.token"), pull).message(), "500 Internal Server Error");
    site.mode("morvbid", "stream");
    EXPECT_TRUE(stream(*session(s, "unknown.token"), pull).is(kUnauthorized));
    auto [err, pulled] = oneConnection(s, "bid.token", {std::string(70000, 'x'), "event: lists"});
    EXPECT_TRUE(err);
    EXPECT_FALSE(pulled);
    auto nowhere = sessionOn(s, "http://127.0.0.1:1", "bid.token");
    EXPECT_TRUE(stream(*nowhere, pull));
}

// ---- The whole program against the site ---------------------------------------------------------

TEST(ProgramSync, LinkedServicesKeepTheirDataInStep) {
    peer::Site site;
    ASSERT_FALSE(site.err()) << site.err().message();
    const std::string prices = "MorvbidData = {format = 1, prices = {[\"2589\"] = 120}}\n";
    const std::string list = "MorvShitListData = {format = 1, entries = {}}\n";
    site.token("bid.one", "morvbid");
    site.token("shit.one", "morvshit");
    site.data("morvbid", {{"body", prices}, {"etag", "\"p1\""}});
    site.data("morvshit", {{"body", list}, {"etag", "\"s1\""}});
    Game game;
    TempDir home;
    Instance inst(home.path());
    ASSERT_EQ(inst.run({"-wow", game.forever}).code, 0);
    ASSERT_EQ(inst.run({"-connect-morvbid"}, site.code("bid.one")).code, 0);
    ASSERT_EQ(inst.run({"-connect-morvshit"}, site.code("shit.one")).code, 0);

    // The first pass of each session writes its Data.lua and lists it. (The files are read only
    // once the passes are over: on Windows a reader in the way makes a replacing rename fail.)
    EXPECT_TRUE(waitFor([&] {
        std::string out = inst.run({"-status"}).out;
        return out.find("morvbid: linked to " + site.host() + ", updated ") != std::string::npos &&
               out.find("morvshit: linked to " + site.host() + ", updated ") != std::string::npos;
    }, 30s));
    EXPECT_EQ(readText(game.data("morvbid")), prices);
    EXPECT_EQ(readText(game.data("morvshit")), list);
    std::string toc = readText(game.toc());
    EXPECT_NE(toc.find("Morvbid\\Data.lua"), std::string::npos) << toc;
    EXPECT_NE(toc.find("ShitList\\Data.lua"), std::string::npos) << toc;
    EXPECT_TRUE(waitFor([&] { return site.streams("morvbid") == 1 && site.streams("morvshit") == 1; }));

    // Update now asks both sites again, with the tags they gave.
    size_t before = site.requests("/api/game/data.lua").size();
    EXPECT_EQ(inst.run({"-update"}).code, 0);
    EXPECT_TRUE(waitFor([&] { return site.requests("/api/game/data.lua").size() == before + 2; }));
    std::set<std::string> tags;
    auto asked = site.requests("/api/game/data.lua");
    for (size_t i = before; i < asked.size(); i++) tags.insert(asked[i]["ifNoneMatch"]);
    EXPECT_EQ(tags, (std::set<std::string>{"\"p1\"", "\"s1\""}));

    // A live event brings the site's new shopping lists.
    const std::string lists = "MorvbidData = {format = 1, lists = {{name = \"Herbs\"}}}\n";
    site.data("morvbid", {{"body", lists}, {"etag", "\"p2\""}});
    site.send("morvbid", {"event: lists"});
    EXPECT_TRUE(waitFor([&] {
        return inst.log().find("Shopping lists changed on the site; Data.lua is updated. /reload in game to see them.") !=
               std::string::npos;
    }));
    EXPECT_EQ(readText(game.data("morvbid")), lists);

    // The site ends the Morvbid link: the next pass drops it, and Morvshit goes on.
    site.post("/control/end", {{"token", "bid.one"}});
    EXPECT_EQ(inst.run({"-update"}).code, 0);
    EXPECT_TRUE(waitFor([&] {
        return inst.run({"-status"}).out.find("morvbid: not linked, the site ended the link") != std::string::npos;
    }));
    EXPECT_NE(inst.log().find("morvbid: connect again with a new code.\n"), std::string::npos);
    auto saved = parseJson(inst.config());
    ASSERT_TRUE(saved.ok());
    EXPECT_FALSE(saved.value.contains("morvbid"));
    EXPECT_EQ(saved.value["morvshit"]["token"], "shit.one");

    // A new code links it again; the data on disk is already the site's.
    site.token("bid.two", "morvbid");
    EXPECT_EQ(inst.run({"-connect-morvbid"}, site.code("bid.two")).out, "morvbid: linked to " + site.host() + ".\n");
    EXPECT_TRUE(waitFor([&] {
        return inst.run({"-status"}).out.find("morvbid: linked to " + site.host() + ", updated ") != std::string::npos;
    }));
    std::string log = inst.log();
    EXPECT_EQ(count(log, "New prices saved (0 KB). WoW loads them at login or /reload.\n"), 1) << log;
    EXPECT_EQ(count(log, "The shit list changed on the site; Data.lua is updated. /reload in game to load it.\n"), 1) << log;
    for (const char* token : {"bid.one", "bid.two", "shit.one"}) EXPECT_EQ(log.find(token), std::string::npos) << token;
}
