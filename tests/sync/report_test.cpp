// The Morvbid account report against the test site: what is sent, in which order and batches,
// what a failure holds back, and what is remembered so that nothing is sent twice.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <string>
#include <vector>

#include "takeover/control.h"
#include "takeover/journal.h"
#include "takeover/savedvars.h"
#include "sync/morvshit.h"
#include "sync/report.h"
#include "sync/session.h"
#include "sync/uploadfixture.h"

using namespace syncfix;
using namespace uploadfix;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kOrder = {"/api/game/deleted", "/api/game/list-ops", "/api/game/progress",
                                         "/api/game/ledger",  "/api/game/chars",    "/api/game/queue-ops",
                                         "/api/game/stacks",  "/api/game/vendor",   "/api/game/seen"};

std::string n(int64_t v) { return std::to_string(v); }

// A ledger entry of the fixtures' time, in Lua.
std::string entry(const std::string& note = "") {
    return "{kind = 'sold', at = " + n(kNow - 60) + ", item = 5, name = 'N', n = 1, price = 10, fee = 0, note = '" +
           note + "'}";
}

class MorvbidReport : public testing::Test {
protected:
    peer::Site site;
    Game game;
    TestApp t;
    std::shared_ptr<Session> ses;
    std::unique_ptr<MorvbidSync> sync;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(kNow);

    void SetUp() override {
        ASSERT_FALSE(site.err()) << site.err().message();
        site.token("bid.t", "morvbid");
        ses = sessionOn(t.morvbid(), site.base(), "bid.t", game.forever);
        sync = std::make_unique<MorvbidSync>(ses);
        sync->wall = [this] { return now; };
    }
    std::vector<std::string> sent() { return paths(site); }
    std::vector<Json> got(const std::string& what) { return bodies(site, "/api/game/" + what); }
};

}  // namespace

TEST_F(MorvbidReport, TwoAccountsMergeAndEveryUploadGoesInItsOrder) {
    saveAs(game, "ALPHA", fixture("alpha.lua"));
    saveAs(game, "BETA", fixture("beta.lua"));
    LogCapture log;
    Error err = sync->reportAccount();
    std::string lines = log.take();
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(sent(), kOrder);

    EXPECT_EQ(got("deleted")[0], json(R"({"ids":["L9"]})"));
    EXPECT_EQ(got("list-ops")[0], json(R"({"ops":[
        {"id":"o1","at":100,"op":"add","list":"L1","item":2589,"name":"Linen Cloth","n":5,"on":true},
        {"id":"o3","at":101,"op":"move","list":"L2","title":"Herbs","dir":-1}]})"));
    // The same list in two accounts: the greater time wins, the first read on a tie.
    EXPECT_EQ(got("progress")[0], json(R"({"lists":{"L1":{"at":50,"who":"Ann","items":{"2589":[3,5]}},
        "L2":{"at":80,"who":"Cid","items":{"2589":[1,2]}}}})"));
    EXPECT_EQ(got("ledger")[0], json(R"({"entries":[
        {"key":"Ann-Mirage","id":"e1","kind":"sold","at":1749996400,"item":2589,"name":"Linen Cloth","units":20,
         "price":1500,"fee":75,"peer":"Bob","hours":24,"ref":"r1","seq":7},
        {"key":"Ann-Mirage","id":"e3","kind":"made","at":1749999940,"item":2996,"name":"","units":1,"price":0,"fee":0},
        {"key":"Bob-Mirage","id":"b1","kind":"bought","at":1749992800,"item":0,"name":"Mystery","units":2,"price":300,"fee":0}]})"));
    EXPECT_EQ(got("chars")[0], json(R"({"chars":[
        {"key":"Ann-Mirage","name":"Ann","realm":"Mirage","account":"ALPHA","class":"MAGE","level":60,"faction":"Alliance",
         "money":123456,"at":1700000000,"bags":{"1234":12,"2589":12},"bank":null,"bankAt":0,"flow":{"auction":[10,20]},
         "gold":{"2025-06-14":{"auction":[100,5]}},"goldRaw":[{"id":"g1","at":1749999900,"amount":500,"note":"loot"}],
         "mail":{"2589":7,"2590":1},
         "professions":[{"name":"Tailoring","skill":1000,"maxSkill":0,"at":1700000000,"recipes":[
            {"name":"Bolt of Linen Cloth","item":2996,"reagents":{"2589":2},"made":2.5},
            {"name":"Brown Linen Robe","item":0,"reagents":{}}]}]},
        {"key":"Cid-Mirage","name":"Cid","realm":"Mirage","surname":"the Brave","account":"BETA","class":"ROGUE","level":12,
         "faction":"Horde","money":5,"at":1700000500,"bags":{},"bank":null,"bankAt":0,"flow":{},"gold":{},"goldRaw":[],
         "auctions":{},"auctionsAt":1700000400,"worn":{"10":1},"wornAt":3,"professions":null}]})"));
    // Sorted by time, the collected order kept among equal times.
    EXPECT_EQ(got("queue-ops")[0], json(R"({"ops":[
        {"id":"q2","at":10,"house":1,"op":"add","name":"Bolt of Linen Cloth"},
        {"id":"q4","at":10,"house":2,"op":"remove"},
        {"id":"q1","at":30,"house":1,"op":"add","recipe":3275,"crafter":"Ann","n":2}]})"));
    // Stack sizes: the later account wins; vendor prices: the later time, the first read on a tie.
    EXPECT_EQ(texts(site, "/api/game/stacks")[0], R"({"stacks":{"2589":40,"2592":100000}})");
    EXPECT_EQ(texts(site, "/api/game/vendor")[0], R"({"vendor":{"2589":[100,1700000000],"2591":[60,1700000001]}})");
    EXPECT_EQ(texts(site, "/api/game/seen")[0], R"({"seen":[[2589,1,5,2,1700000100,4]]})");
    // The member order of every body is the declared one, so the texts match exactly too.
    EXPECT_EQ(texts(site, "/api/game/chars")[0], dumpJson(got("chars")[0]));
    EXPECT_EQ(texts(site, "/api/game/ledger")[0], dumpJson(got("ledger")[0]));

    for (const char* line : {"Told the site about 1 list(s) deleted in game.\n",
                             "Sent 2 shopping list edit(s) made in game to the site.\n", "Sent 3 ledger entries to the site.\n",
                             "Sent bags, bank and gold of 2 character(s) to the site.\n",
                             "Sent 3 craft queue edit(s) made in game to the site.\n", "Sent 2 vendor price(s) to the site.\n",
                             "Sent 1 price(s) seen in game to the site.\n"})
        EXPECT_EQ(count(lines, line), 1) << line << lines;

    // Unchanged files are not read again, so nothing is sent.
    EXPECT_FALSE(sync->reportAccount());
    EXPECT_EQ(sent().size(), kOrder.size());
}

TEST_F(MorvbidReport, EditsAndLedgerEntriesGoInBatches) {
    std::string ops = "MorvbidDB = {listOps = {";
    for (int i = 1; i <= 201; i++) ops += "{id = 'o" + n(i) + "', list = 'L', at = " + n(i) + "},";
    ops += "}, chars = {C = {ledger = {";
    for (int i = 1; i <= 5001; i++) ops += "['e" + n(i) + "'] = " + entry() + ",";
    ops += "}}}}";
    saveAs(game, "A", ops);
    fail(site, "/api/game/list-ops", {500});
    fail(site, "/api/game/ledger", {0, 502});
    Error err = sync->reportAccount();
    EXPECT_EQ(err.message(), "report list edits: 500 Internal Server Error\nupload ledger: 502 Bad Gateway");
    auto edits = got("list-ops");
    ASSERT_EQ(edits.size(), 1u);  // the first batch failed: the second is not sent
    EXPECT_EQ(edits[0]["ops"].size(), 200u);
    auto ledger = got("ledger");
    ASSERT_EQ(ledger.size(), 2u);
    EXPECT_EQ(ledger[0]["entries"].size(), 5000u);
    EXPECT_EQ(ledger[1]["entries"].size(), 1u);

    // A failed upload makes the next report read the file again: the edits go again whole, and
    // of the ledger only what the site did not take.
    forget(site);
    err = sync->reportAccount();
    EXPECT_FALSE(err) << err.message();
    edits = got("list-ops");
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0]["ops"].size(), 200u);
    EXPECT_EQ(edits[1]["ops"], json(R"([{"id":"o201","at":201,"op":"","list":"L"}])"));
    ledger = got("ledger");
    ASSERT_EQ(ledger.size(), 1u);
    ASSERT_EQ(ledger[0]["entries"].size(), 1u);
    EXPECT_EQ(ledger[0]["entries"][0]["id"], "e5001");
}

TEST_F(MorvbidReport, AFailedStepHoldsBackOnlyWhatDependsOnIt) {
    const std::string full = "MorvbidDB = {chars = {C = {at = 1, ledger = {e = " + entry() + "}}},"
                             " queueOps = {{id = 'q', house = 1, at = 1}}, stacks = {[5] = 20},"
                             " vendor = {[5] = {10, 1700000000}}, seen = {[5] = {[1] = {1, 1, 100, 1}}}}";
    const std::string noLedger = "MorvbidDB = {chars = {C = {at = 1}}, queueOps = {{id = 'q', house = 1, at = 1}},"
                                 " stacks = {[5] = 20}, vendor = {[5] = {10, 1700000000}}, seen = {[5] = {[1] = {1, 1, 100, 1}}}}";
    struct Case {
        std::string file, failing;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {full, "ledger", {"ledger", "stacks", "vendor", "seen"}},
        {full, "chars", {"ledger", "chars", "stacks", "vendor", "seen"}},
        {full, "queue-ops", {"ledger", "chars", "queue-ops", "stacks", "vendor", "seen"}},
        {full, "stacks", {"ledger", "chars", "queue-ops", "stacks", "vendor", "seen"}},
        {noLedger, "", {"chars", "queue-ops", "stacks", "vendor", "seen"}},
    };
    for (const auto& c : cases) {
        forget(site);
        auto s = std::make_unique<MorvbidSync>(ses);
        s->wall = [this] { return now; };
        saveAs(game, "A", c.file);
        if (!c.failing.empty()) fail(site, "/api/game/" + c.failing, {500});
        Error err = s->reportAccount();
        std::vector<std::string> want;
        for (const auto& p : c.sent) want.push_back("/api/game/" + p);
        EXPECT_EQ(sent(), want) << c.failing;
        EXPECT_EQ((bool)err, !c.failing.empty()) << c.failing;
    }
}

TEST_F(MorvbidReport, OnlyChangedLedgerEntriesAndNewerSeenRowsGoAgain) {
    auto file = [](const std::string& note, const std::string& seen) {
        return "MorvbidDB = {chars = {C = {ledger = {a = " + entry(note) + ", b = " + entry() + "}}}, seen = {[5] = {" +
               seen + "}}}";
    };
    saveAs(game, "A", file("", "[1] = {1, 1, 100, 1}"));
    EXPECT_FALSE(sync->reportAccount());
    ASSERT_EQ(got("ledger").size(), 1u);
    EXPECT_EQ(got("ledger")[0]["entries"].size(), 2u);
    EXPECT_EQ(got("seen")[0], json(R"({"seen":[[5,1,1,1,100,1]]})"));

    // Rewritten unchanged: read again, nothing new to send.
    saveAs(game, "A", file("", "[1] = {1, 1, 100, 1}, [2] = {2, 2, 100, 2}"));
    EXPECT_FALSE(sync->reportAccount());
    EXPECT_EQ(got("ledger").size(), 1u);
    EXPECT_EQ(got("seen").size(), 1u);  // a row at the newest time stored is not newer

    // A changed note sends that entry alone; a newer seen row sends that row alone.
    saveAs(game, "A", file("resold", "[1] = {1, 1, 100, 1}, [3] = {3, 3, 101, 3}"));
    EXPECT_FALSE(sync->reportAccount());
    auto ledger = got("ledger");
    ASSERT_EQ(ledger.size(), 2u);
    ASSERT_EQ(ledger[1]["entries"].size(), 1u);
    EXPECT_EQ(ledger[1]["entries"][0]["id"], "a");
    EXPECT_EQ(ledger[1]["entries"][0]["note"], "resold");
    EXPECT_EQ(got("seen")[1], json(R"({"seen":[[5,3,3,3,101,3]]})"));

    // A failed seen upload leaves the newest time as it was: the row goes again.
    saveAs(game, "A", file("resold", "[3] = {3, 3, 101, 3}, [4] = {4, 4, 102, 4}"));
    fail(site, "/api/game/seen", {500});
    EXPECT_EQ(sync->reportAccount().message(), "upload prices seen in game: 500 Internal Server Error");
    EXPECT_FALSE(sync->reportAccount());
    auto seen = got("seen");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3], json(R"({"seen":[[5,4,4,4,102,4]]})"));
}

TEST_F(MorvbidReport, TheWholeLedgerGoesAgainAfterADayOnTheWallClock) {
    saveAs(game, "A", "MorvbidDB = {chars = {C = {ledger = {a = " + entry() + "}}}}");
    EXPECT_FALSE(sync->reportAccount());
    now += 24h;  // exactly a day: not yet
    EXPECT_FALSE(sync->reportAccount());
    EXPECT_EQ(got("ledger").size(), 1u);
    now += 1s;
    EXPECT_FALSE(sync->reportAccount());
    auto ledger = got("ledger");
    ASSERT_EQ(ledger.size(), 2u);
    EXPECT_EQ(ledger[1], ledger[0]);
    // The day counts from that resend.
    now += 24h;
    EXPECT_FALSE(sync->reportAccount());
    EXPECT_EQ(got("ledger").size(), 2u);
}

TEST_F(MorvbidReport, AFailedUploadMakesEveryFileBeReadAgain) {
    saveAs(game, "A", "MorvbidDB = {stacks = {[1] = 10}}");
    saveAs(game, "B", "MorvbidDB = {stacks = {[2] = 20}, vendor = {[2] = {5, 1700000000}}}");
    fail(site, "/api/game/vendor", {503});
    EXPECT_EQ(sync->reportAccount().message(), "upload vendor prices: 503 Service Unavailable");
    EXPECT_FALSE(sync->reportAccount());
    auto stacks = got("stacks");
    ASSERT_EQ(stacks.size(), 2u);
    EXPECT_EQ(stacks[1], json(R"({"stacks":{"1":10,"2":20}})"));
    EXPECT_EQ(got("vendor").size(), 2u);
    EXPECT_FALSE(sync->reportAccount());  // all sent: nothing read now
    EXPECT_EQ(got("stacks").size(), 2u);
}

TEST_F(MorvbidReport, ASiteThatEndsTheLinkEndsTheReportAtOnce) {
    saveAs(game, "A", "MorvbidDB = {deleted = {x = true}, listOps = {{id = 'o', list = 'L'}}, stacks = {[1] = 10}}");
    saveAs(game, "A/Realm/Char", "MorvbidTrace = {lines = {'5 a line'}}");
    fail(site, "/api/game/list-ops", {401});
    Error err = sync->report();
    EXPECT_TRUE(err.is(kUnauthorized)) << err.message();
    EXPECT_EQ(err.message(), "report list edits: the site ended the link");
    EXPECT_EQ(sent(), (std::vector<std::string>{"/api/game/deleted", "/api/game/list-ops"}));
}

TEST_F(MorvbidReport, NoFileNoErrorAndFilesThatCannotBeRead) {
    EXPECT_FALSE(sync->reportAccount());
    saveAs(game, "A", "MorvbidDB = {stacks = {[1] = 10}");
    saveAs(game, "B", "MorvbidDB = {stacks = {[2] = 20}}");
    Error err = sync->reportAccount();
    EXPECT_EQ(err.message(), savedPath(game, "A") + ": " + LuaParser("MorvbidDB = {stacks = {[1] = 10}").variables().err.message());
    EXPECT_EQ(got("stacks")[0], json(R"({"stacks":{"2":20}})"));
    // The file that did not parse is tried again; it reads as the game fixes it.
    saveAs(game, "A", "MorvbidDB = {stacks = {[1] = 10}}");
    EXPECT_FALSE(sync->reportAccount());
    EXPECT_EQ(got("stacks")[1], json(R"({"stacks":{"1":10}})"));
}

// ---- The whole program against the site ---------------------------------------------------------

TEST(ProgramUploads, WhatTheGameSavesReachesTheSitesOnce) {
    peer::Site site;
    ASSERT_FALSE(site.err()) << site.err().message();
    site.token("bid.one", "morvbid");
    site.token("shit.one", "morvshit");
    Game game;
    int64_t at = int64_t(std::time(nullptr)) - 60;
    auto account = [&](const std::string& note) {
        return "MorvbidDB = {chars = {['Ann-Mirage'] = {name = 'Ann', at = " + n(at) +
               ", ledger = {e1 = {kind = 'sold', at = " + n(at) + ", item = 5, name = 'N', n = 1, price = 10, fee = 0, note = '" +
               note + "'}}}}}\nMorvShitListDB = {players = {{name = 'Zed', reason = 'r', note = '', evidence = ''}}}\n";
    };
    saveAs(game, "ACC", account("first"));
    saveAs(game, "ACC/Mirage/Ann", "MorvbidTrace = {lines = {'" + n(at) + " logged in'}}\n");
    TempDir home;
    Instance inst(home.path());
    ASSERT_EQ(inst.run({"-wow", game.forever}).code, 0);
    ASSERT_EQ(inst.run({"-connect-morvbid"}, site.code("bid.one")).code, 0);
    ASSERT_EQ(inst.run({"-connect-morvshit"}, site.code("shit.one")).code, 0);

    // The player-list bodies, without the link test's empty one.
    auto players = [&] {
        std::vector<Json> out;
        for (const auto& b : bodies(site, "/api/game/entries"))
            if (!b["entries"].empty()) out.push_back(b);
        return out;
    };
    EXPECT_TRUE(waitFor([&] {
        return bodies(site, "/api/game/ledger").size() == 1 && bodies(site, "/api/game/trace").size() == 1 &&
               players().size() == 1;
    }, 30s));
    EXPECT_EQ(bodies(site, "/api/game/ledger")[0]["entries"][0]["note"], "first");
    EXPECT_EQ(bodies(site, "/api/game/trace")[0]["source"], "ACC/Mirage/Ann");
    EXPECT_EQ(players()[0]["entries"][0]["name"], "Zed");

    // The game replaces the account file with a changed note: the changed entry goes within a
    // few seconds, and nothing else goes twice.
    saveAs(game, "ACC", account("second"));
    EXPECT_TRUE(waitFor([&] { return bodies(site, "/api/game/ledger").size() == 2; }, 15s));
    std::this_thread::sleep_for(std::chrono::seconds(3));  // time for any upload that should not come
    auto ledger = bodies(site, "/api/game/ledger");
    ASSERT_EQ(ledger.size(), 2u);
    EXPECT_EQ(ledger[1]["entries"].size(), 1u);
    EXPECT_EQ(ledger[1]["entries"][0]["note"], "second");
    EXPECT_EQ(bodies(site, "/api/game/trace").size(), 1u);
    EXPECT_EQ(players().size(), 1u);
    std::string log = inst.log();
    EXPECT_EQ(count(log, "Sent 1 ledger entry to the site.\n"), 2) << log;
    EXPECT_EQ(count(log, "Sent 1 trace line(s) to the site.\n"), 1) << log;
}

// An interrupted takeover: nothing is read or sent by either service until it is settled.
TEST_F(MorvbidReport, AnInterruptedTakeoverHoldsEveryUploadBack) {
    saveAs(game, "A", "MorvbidDB = {stacks = {[1] = 10}}\nMorvShitListDB = {players = {{name = 'x'}}}\n");
    saveAs(game, "A/Realm/Char", "MorvbidTrace = {lines = {'5 a line'}}");
    std::string journal = in(game.forever, "MorvForge-backup/20261231-120000/migration.json");
    ASSERT_FALSE(sys::makeDirAll(sys::dirName(journal), 0755));
    Journal j;
    j.addons = {"Morvbid"};
    testutil::writeText(journal, journalText(j));

    site.token("shit.t", "morvshit");
    auto shit = startMorvshit(sessionOn(t.morvshit(), site.base(), "shit.t", game.forever));
    for (Syncer* s : {static_cast<Syncer*>(sync.get()), shit.get()}) {
        Error err = s->report();
        EXPECT_TRUE(err.is(kCut)) << err.message();
        EXPECT_EQ(err.message(), errCut().message());
    }
    EXPECT_TRUE(sent().empty());

    // Finished: everything goes.
    j.merged = true;
    j.finished = "20261231-120100";
    testutil::writeText(journal, journalText(j));
    EXPECT_FALSE(sync->report());
    EXPECT_FALSE(shit->report());
    EXPECT_EQ(sent(), (std::vector<std::string>{"/api/game/stacks", "/api/game/trace", "/api/game/entries"}));
}
