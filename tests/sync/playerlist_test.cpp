// The Morvshit player-list upload: which players go, in which order, and that an unchanged body
// is never sent twice in a session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/morvshit.h"
#include "sync/session.h"
#include "sync/sync.h"
#include "sync/uploadfixture.h"

using namespace syncfix;
using namespace uploadfix;

namespace {

// GoogleTest builds this fixture anew for each test, so no upload or saved file carries over.
// Members are destroyed last to first: `sync` goes before the session, app, game and site declared
// above it.
class PlayerList : public testing::Test {
protected:
    peer::Site site;
    Game game;
    TestApp t;
    std::shared_ptr<Session> ses;
    std::unique_ptr<Syncer> sync;

    void SetUp() override {
        // A fatal failure here also skips the test body, so no test reaches a null `sync`.
        ASSERT_FALSE(site.err()) << site.err().message();
        site.token("shit.t", "morvshit");
        ses = sessionOn(t.morvshit(), site.base(), "shit.t", game.forever);
        sync = startMorvshit(ses);
    }
    // Bodies add up over a test, so the sizes checked below are running totals until forget()
    // starts them over.
    std::vector<Json> sent() { return bodies(site, "/api/game/entries"); }
};

const char* const kPlayer = "MorvShitListDB = {players = {{name = 'x', reason = 'r', note = '', evidence = ''}}}\n";

}  // namespace

TEST_F(PlayerList, DirtyOrNewPlayersSortedWithTheirDeletions) {
    saveAs(game, "A", fixture("shitlist.lua"));
    EXPECT_FALSE(sync->report());
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    // Players go by name, then by id with a missing id first: a, a/3, a/9, b/2.
    EXPECT_EQ(got[0], json(R"({"entries":[
        {"name":"a","reason":"new","note":"","evidence":"","time":5,"updated":5},
        {"id":"3","name":"a","reason":"x","note":"","evidence":"","time":1,"updated":1},
        {"id":"9","name":"a","guid":"Player-1-0A","formerNames":["Old","Older"],"reason":"spam","note":"n","evidence":"e",
         "addedBy":"Ann","time":1,"updated":2},
        {"id":"2","name":"b","reason":"ninja","note":"","evidence":"","time":10,"updated":11}],
        "deleted":{"11":1700000000,"12":0}})"));
    EXPECT_EQ(texts(site, "/api/game/entries")[0], dumpJson(got[0]));

    // The game rewrites the file for other reasons: the same body is not sent again.
    saveAs(game, "A", fixture("shitlist.lua") + "\nMorvUIDB = {scale = 2}\n");
    EXPECT_FALSE(sync->report());
    EXPECT_EQ(sent().size(), 1u);
    // A new session sends it again.
    auto again = startMorvshit(ses);
    // `again` shares `ses` with `sync`, so the memory of what was sent belongs to the Syncer.
    EXPECT_FALSE(again->report());
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(PlayerList, OneRequestPerFileInFileOrderAndNothingForACleanList) {
    saveAs(game, "B", kPlayer);
    // Nothing here is worth a request: the player has an id and is not dirty, and the deletion's
    // key is empty.
    saveAs(game, "A", "MorvShitListDB = {players = {{id = '1', name = 'x', dirty = false}}, deleted = {[''] = 1}}\n");
    // The parked list wins over the top-level one, so 7 goes and 8 does not; 'soon' is no number
    // and becomes time 0.
    saveAs(game, "C", "MorvUIDB = {parked = {MorvShitListDB = {value = {deleted = {['7'] = 'soon'}}}}}\n"
                      "MorvShitListDB = {deleted = {['8'] = 1}}\n");
    site.post("/control/answer", {{"service", "morvshit"}, {"status", 200},
                                  {"body", R"({"created":1,"updated":2,"deleted":3,"skipped":4})"}});
    LogCapture log;
    EXPECT_FALSE(sync->report());
    EXPECT_EQ(count(log.take(), "Sent the game's shit list changes: 1 new, 2 updated, 3 deleted, 4 skipped.\n"), 2);
    auto got = sent();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["entries"][0]["name"], "x");
    EXPECT_EQ(got[1], json(R"({"entries":[],"deleted":{"7":0}})"));
}

TEST_F(PlayerList, AFailedUploadGoesAgainAndAnEndedLinkStopsAtOnce) {
    saveAs(game, "A", kPlayer);
    saveAs(game, "B", kPlayer);
    fail(site, "/api/game/entries", {500});
    // The 500 meets only the first request. The second file is still sent, which makes two bodies,
    // and the error is reported at the end.
    EXPECT_EQ(sync->report().message(), "upload: 500 Internal Server Error");
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_FALSE(sync->report());  // only the failed file is read again
    EXPECT_EQ(sent().size(), 3u);

    forget(site);
    auto fresh = startMorvshit(ses);
    fail(site, "/api/game/entries", {401});
    // `fresh` has sent nothing, so both files are due; the 401 stops it after the first.
    Error err = fresh->report();
    EXPECT_TRUE(err.is(kUnauthorized)) << err.message();
    EXPECT_EQ(sent().size(), 1u);
}
