// The trace upload: how lines are read and known again, the batch limits, and what a failed
// batch leaves for the next report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/report.h"
#include "sync/session.h"
#include "sync/trace.h"
#include "sync/uploadfixture.h"

using namespace syncfix;
using namespace uploadfix;

namespace {

// The path below WTF/Account that names a character's saved file. The upload sends the same three
// parts back as its source.
const char* const kChar = "ACC/Realm/Char";

// A trace of the given lines, written as the game writes a long list.
std::string traceFile(const std::vector<std::string>& lines) {
    std::string s = "MorvbidTrace = {\n\tlines = {\n";
    // Lines go in unescaped, so a test line must not hold a double quote or a backslash.
    for (const auto& l : lines) s += "\t\t\"" + l + "\", -- [n]\n";
    return s + "\t},\n}\n";
}

// A line of exactly `size` bytes that begins with a time.
std::string sized(size_t size, int at = 7) {
    // The size must be at least the length of the head, or the unsigned subtraction wraps and the
    // string constructor throws. With size 10 and time 7 the result is "7 " and eight x.
    std::string head = std::to_string(at) + " ";
    return head + std::string(size - head.size(), 'x');
}

// The session keeps a plain pointer to a service that the TestApp owns, so t is declared before
// ses and sync and is destroyed after them.
class TraceUpload : public testing::Test {
protected:
    peer::Site site;
    Game game;
    TestApp t;
    std::shared_ptr<Session> ses;
    std::unique_ptr<MorvbidSync> sync;

    void SetUp() override {
        ASSERT_FALSE(site.err()) << site.err().message();
        site.token("bid.t", "morvbid");
        ses = sessionOn(t.morvbid(), site.base(), "bid.t", game.forever);
        sync = std::make_unique<MorvbidSync>(ses);
    }
    // The number of lines of each request so far.
    std::vector<size_t> batches() {
        // Counts start at the last forget(), and a request that the site was told to fail is
        // counted too.
        std::vector<size_t> out;
        for (const auto& b : bodies(site, "/api/game/trace")) out.push_back(b["lines"].size());
        return out;
    }
};

}  // namespace

TEST_F(TraceUpload, LinesRepeatsAndFirstWords) {
    saveAs(game, kChar, fixture("trace.lua"));
    LogCapture log;
    EXPECT_FALSE(sync->reportTrace());
    EXPECT_EQ(count(log.take(), "Sent 7 trace line(s) to the site.\n"), 1);
    auto got = bodies(site, "/api/game/trace");
    ASSERT_EQ(got.size(), 1u);
    // The two equal lines are told apart by ord, 0 and 1 in file order. A leading plus is accepted
    // and dropped from the time, a bare number is a line of its own, and undecodable bytes arrive
    // as U+FFFD.
    EXPECT_EQ(got[0], json(R"({"lines":[
        {"at":1700000000,"ord":0,"line":"1700000000 logged in"},
        {"at":1700000000,"ord":1,"line":"1700000000 logged in"},
        {"at":5,"ord":0,"line":"+5 plus"},
        {"at":42,"ord":0,"line":"42"},
        {"at":17,"ord":0,"line":"17 bad \ufffd bytes"},
        {"at":1700000001,"ord":0,"line":"1700000001 sold Linen Cloth"},
        {"at":1700000002,"ord":0,"line":"1700000002 after a hole"}],"source":"ACC/Realm/Char"})"));

    // The game keeps one of the two repeats: it reads with ord 0, which the site holds.
    saveAs(game, kChar, traceFile({"1700000000 logged in", "42"}));
    EXPECT_FALSE(sync->reportTrace());
    EXPECT_EQ(bodies(site, "/api/game/trace").size(), 1u);
    // Only a new line goes.
    saveAs(game, kChar, traceFile({"1700000000 logged in", "42", "1700000000 logged in", "-3 no", "9x no"}));
    // The second "logged in" has ord 1, which already went in the first report. It goes again
    // because the file read in between held only one, so what counts as known follows the last
    // file read. "-3 no" and "9x no" do not begin with a usable time and are left out.
    EXPECT_FALSE(sync->reportTrace());
    got = bodies(site, "/api/game/trace");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]["lines"], json(R"([{"at":1700000000,"ord":1,"line":"1700000000 logged in"}])"));
    // Unchanged: not read again.
    EXPECT_FALSE(sync->reportTrace());
    EXPECT_EQ(bodies(site, "/api/game/trace").size(), 2u);
}

TEST_F(TraceUpload, BatchesByCountAndBytes) {
    const size_t mib = 1048576;
    std::vector<std::string> many;
    for (int i = 1; i <= 5001; i++) many.push_back(std::to_string(i) + " l");
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<size_t> batches;
        bool logged;
    };
    // A batch holds at most 5,000 lines and 2 MiB, which is 2097152 bytes. Two lines of 1048576
    // bytes fit exactly, while two of 1048577 make 2097154 and must part. A single line over the
    // limit is skipped and logged, and its neighbours still share one batch.
    const Case cases[] = {
        {"5,001 short lines", many, {5000, 1}, false},
        {"three of 1 MiB", {sized(mib, 1), sized(mib, 2), sized(mib, 3)}, {2, 1}, false},
        {"three of 1 MiB and a byte", {sized(mib + 1, 1), sized(mib + 1, 2), sized(mib + 1, 3)}, {1, 1, 1}, false},
        {"2 MiB exactly, then a short one", {sized(2 * mib), "5 x"}, {1, 1}, false},
        {"a short one, then 2 MiB and a byte", {"5 x", sized(2 * mib + 1), "6 y"}, {2}, true},
    };
    for (const auto& c : cases) {
        forget(site);
        // A new sync for each case, as the old one remembers what it sent: "5 x" stands in the
        // last two cases and would be missing from the second of them.
        MorvbidSync s(ses);
        saveAs(game, kChar, traceFile(c.lines));
        LogCapture log;
        EXPECT_FALSE(s.reportTrace()) << c.what;
        std::string lines = log.take();
        EXPECT_EQ(batches(), c.batches) << c.what;
        EXPECT_EQ(count(lines, "Trace of ACC/Realm/Char: a line of 2097153 bytes is over the limit and stays in game only.\n"),
                  c.logged ? 1 : 0)
            << c.what;
    }
}

TEST_F(TraceUpload, AFailedBatchAndWhatComesAfterItGoAtTheNextReport) {
    const size_t mib = 1048576;
    std::vector<std::string> lines;
    for (int i = 1; i <= 5; i++) lines.push_back(sized(mib, i));
    saveAs(game, kChar, traceFile(lines));
    // The statuses are used up one per request: 0 lets the first pass as usual, and the second
    // gets the 500.
    fail(site, "/api/game/trace", {0, 500});
    EXPECT_EQ(sync->reportTrace().message(), "upload trace of ACC/Realm/Char: 500 Internal Server Error");
    EXPECT_EQ(batches(), (std::vector<size_t>{2, 2}));  // the third is not sent
    forget(site);
    // The file has not changed since, but the failed report leaves it due, so it is read again.
    // Times 1 and 2 were accepted and stay out; 3 and 4 go again, and 5 goes for the first time.
    EXPECT_FALSE(sync->reportTrace());
    auto got = bodies(site, "/api/game/trace");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["lines"][0]["at"], 3);
    EXPECT_EQ(got[0]["lines"][1]["at"], 4);
    EXPECT_EQ(got[1]["lines"].size(), 1u);
    EXPECT_EQ(got[1]["lines"][0]["at"], 5);
}

TEST_F(TraceUpload, FilesWithoutATraceAndAccountFiles) {
    saveAs(game, kChar, "MorvUICharDB = {settings = {}}\n");
    // This file does hold a trace with a valid line, but it belongs to an account and not to a
    // character. Its source is empty and nothing of it is sent.
    saveAs(game, "ACC", "MorvbidTrace = {lines = {'5 account level'}}\n");
    EXPECT_FALSE(sync->report());
    EXPECT_TRUE(bodies(site, "/api/game/trace").empty());
    EXPECT_EQ(traceSource(game.forever, savedPath(game, kChar)), "ACC/Realm/Char");
    EXPECT_EQ(traceSource(game.forever, savedPath(game, "ACC")), "");
}

TEST_F(TraceUpload, ASiteThatEndsTheLinkStopsTheUploadAtOnce) {
    saveAs(game, "ACC/Realm/Ann", traceFile({"5 one"}));
    saveAs(game, "ACC/Realm/Bob", traceFile({"6 two"}));
    // Only one 401 is queued, so a request for Bob would be recorded as a second body. The count
    // of one shows that the upload ended with Ann.
    fail(site, "/api/game/trace", {401});
    Error err = sync->reportTrace();
    EXPECT_TRUE(err.is(kUnauthorized)) << err.message();
    EXPECT_EQ(err.message(), "upload trace of ACC/Realm/Ann: the site ended the link");
    EXPECT_EQ(bodies(site, "/api/game/trace").size(), 1u);
}
