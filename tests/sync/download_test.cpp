// The Data.lua download against the test site, the check that a body is plain data, and the
// pulls of both syncers with their log lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "updates/addondata.h"
#include "sync/download.h"
#include "sync/morvbid.h"
#include "sync/morvshit.h"
#include "takeover/savedvars.h"
#include "sync/session.h"
#include "sync/sync.h"
#include "sync/syncfixture.h"
#include "sync/services.h"

using namespace syncfix;
using namespace std::chrono_literals;

namespace {

// The smallest body the prices pull accepts in full: one assignment to MorvbidData with a numeric
// format. Tests compare the file on disk with this exact text, newline included.
const std::string kPrices = "MorvbidData = {format = 1, prices = {[\"2589\"] = 120}}\n";
// Laid out with one field per line, because times are left out by whole lines: the entry's "at =
// ..." line can vanish without touching the name beside it.
const std::string kList =
    "MorvShitListData = {\n  format = 1,\n  entries = {\n    {\n      name = \"Grim\",\n      at = 1700000000,\n"
    "    },\n  },\n}\n";

// Joins a test site that knows one token per service with a temporary game folder. Tests set the
// site's next answer through site.data(), pull through a Download or a syncer, then check the
// file, the tag, the log and the requests the site recorded.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(site.err()) << site.err().message();
        site.token("bid.token", "morvbid");
        site.token("shit.token", "morvshit");
    }
    // The token has to be the one SetUp registered for the same service: "bid.token" goes with
    // morvbid, "shit.token" with morvshit.
    std::shared_ptr<Session> session(Service& s, const std::string& token) {
        return sessionOn(s, site.base(), token, game.forever);
    }
    // Compares old and new text byte for byte, so any difference leads to a write. The player list
    // is tested through its own syncer instead, whose comparison skips times.
    Download prices(const std::shared_ptr<Session>& ses) {
        return Download(ses, completePrices, [](std::string_view a, std::string_view b) { return a == b; });
    }
    // Returns the tag sent with each data request, oldest first. An empty string means the whole
    // body was asked for, so the list shows which pulls were conditional.
    std::vector<std::string> conditions() {
        std::vector<std::string> out;
        for (auto& r : site.requests("/api/game/data.lua")) out.push_back(r["ifNoneMatch"]);
        return out;
    }
    // Gives -1 when the file cannot be read by stat. Equal values before and after a pull show
    // that the file was not rewritten, which comparing its content could not tell.
    int64_t modOf(const std::string& path) {
        auto st = sys::stat(path);
        return st.ok() ? st.value.modNs : -1;
    }
    // Sets a file's content, making its folder.
    void plant(const std::string& path, const std::string& text) {
        ASSERT_FALSE(sys::makeDirAll(sys::dirName(path), 0755));
        writeText(path, text);
    }

    peer::Site site;
    Game game;
    // The accessors below rely on the order newServices() returns: index 0 is morvbid, index 1 is
    // morvshit. If that order changes, both must change with it.
    std::vector<std::shared_ptr<Service>> services = newServices();
    Service& morvbid() { return *services[0]; }
    Service& morvshit() { return *services[1]; }
};

}  // namespace

TEST_F(DownloadTest, TheFirstPullIsWholeThenTheTagSavesTheBody) {
    site.data("morvbid", {{"body", kPrices}, {"etag", "\"v1\""}});
    std::string file = game.data("morvbid");
    plant(file, kPrices);
    // With the right content on disk and its line already in the toc, the pull has nothing to
    // change: the body arrives whole, yet written stays false and the file's time holds.
    writeText(game.toc(), readText(game.toc()) + "Morvbid\\Data.lua\n");
    auto dl = prices(session(morvbid(), "bid.token"));

    // A file on disk is no reason to ask conditionally: the session does not know its tag.
    int64_t before = modOf(file);
    auto first = dl.fetch();
    ASSERT_TRUE(first.ok()) << first.err.message();
    EXPECT_FALSE(first.value.written);
    EXPECT_EQ(first.value.size, kPrices.size());
    EXPECT_EQ(modOf(file), before);
    // The tag is taken over even though nothing was written, since the file is now known to match
    // the body that came with it.
    EXPECT_EQ(dl.etag(), "\"v1\"");

    {
        LogCapture log;
        auto second = dl.fetch();
        ASSERT_TRUE(second.ok()) << second.err.message();
        EXPECT_FALSE(second.value.written);
        // Size 0 sets a 304 apart from a full body that happened to match, which reports its
        // length as the first pull did.
        EXPECT_EQ(second.value.size, 0u);
        EXPECT_EQ(log.take(), "");  // a 304 is quiet
    }
    EXPECT_EQ(conditions(), (std::vector<std::string>{"", "\"v1\""}));

    // Someone else changed the file: the next pull asks for the whole body and puts it back.
    plant(file, "MorvbidData = {format = 1}\n");
    auto third = dl.fetch();
    ASSERT_TRUE(third.ok()) << third.err.message();
    EXPECT_TRUE(third.value.written);
    EXPECT_EQ(readText(file), kPrices);
    EXPECT_EQ(conditions().back(), "");
    // Putting the file back makes the tag usable again, so this fourth request is conditional like
    // the second.
    EXPECT_TRUE(dl.fetch().ok());
    EXPECT_EQ(conditions().back(), "\"v1\"");

    // A site that sends no tag is asked in full every time.
    site.data("morvbid", {{"etag", nullptr}});
    // The first of these three still sends "v1", kept from the pull before. Its answer carries no
    // tag and clears the stored one, so the other two go out with none.
    for (int i = 0; i < 3; i++) EXPECT_TRUE(dl.fetch().ok());
    EXPECT_EQ(dl.etag(), "");
    auto all = conditions();
    EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()), (std::vector<std::string>{"\"v1\"", "", ""}));
}

TEST_F(DownloadTest, SixtyFourMebibytesAndNotOneByteMore) {
    auto dl = prices(session(morvbid(), "bid.token"));
    std::string file = game.data("morvbid");
    // The limit has to hold both when the length is announced and when it is not, where only the
    // bytes that arrive can show that the body is too big.
    for (bool announced : {true, false}) {
        // Without a tag each request asks for the whole body, so no 304 can stand in for the size
        // check.
        site.data("morvbid", {{"size", kDataLimit}, {"length", announced}, {"etag", nullptr}});
        auto ok = dl.fetch();
        ASSERT_TRUE(ok.ok()) << ok.err.message();
        EXPECT_EQ(ok.value.size, size_t(kDataLimit));
        EXPECT_EQ(sys::stat(file).value.size, kDataLimit);
        site.data("morvbid", {{"size", kDataLimit + 1}});
        auto big = dl.fetch();
        EXPECT_EQ(big.err.message(), "download: Data.lua is too large") << announced;
        // The refused body must not leave a cut-off file behind: the one from the accepted pull is
        // still there at its full size.
        EXPECT_EQ(sys::stat(file).value.size, kDataLimit);
        // Put a small file back, so that the next round writes anew.
        writeText(file, kPrices);
    }
}

TEST_F(DownloadTest, WhatIsRefusedLeavesTheFileAndTheTagAlone) {
    site.data("morvbid", {{"body", kPrices}, {"etag", "\"v1\""}});
    auto ses = session(morvbid(), "bid.token");
    auto dl = prices(ses);
    ASSERT_TRUE(dl.fetch().ok());
    std::string file = game.data("morvbid");
    ASSERT_EQ(readText(file), kPrices);
    // Text, tag and stamp together are what a refused answer must not move. Were the tag to
    // advance, a later 304 would pass off the old file as the refused version.
    Stamp kept = dl.written();

    // The bodies fail for different reasons: a second assignment, a format that is a string, a
    // function call, the other addon's variable, and no Lua at all. The last two rows fail on the
    // HTTP status before content matters.
    struct Case {
        Json data;
        std::string want;
    } cases[] = {
        {{{"body", "MorvbidData = {format = 1}\nOther = {}\n"}, {"etag", "\"v2\""}}, "download: the answer is not a complete Data.lua"},
        {{{"body", "MorvbidData = {format = \"1\"}\n"}}, "download: the answer is not a complete Data.lua"},
        {{{"body", "MorvbidData = {format = 1, x = os.exit()}\n"}}, "download: the answer is not a complete Data.lua"},
        {{{"body", "MorvShitListData = {entries = {}}\n"}}, "download: the answer is not a complete Data.lua"},
        {{{"body", "<html>Maintenance</html>"}}, "download: the answer is not a complete Data.lua"},
        {{{"status", 500}}, "download: 500 Internal Server Error"},
        {{{"status", 404}}, "download: 404 Not Found"},
    };
    for (const auto& c : cases) {
        site.data("morvbid", c.data);
        EXPECT_EQ(dl.fetch().err.message(), c.want) << c.data.dump();
        EXPECT_EQ(readText(file), kPrices);
        EXPECT_EQ(dl.etag(), "\"v1\"");
        EXPECT_EQ(dl.written(), kept);
    }
    site.data("morvbid", {{"status", 0}, {"body", "MorvbidData = {format = 2}\n"}});

    // The site ends the link: the error says so and is still the shared one.
    site.post("/control/end", {{"token", "bid.token"}});
    auto ended = dl.fetch();
    EXPECT_EQ(ended.err.message(), "download: the site ended the link");
    EXPECT_TRUE(ended.err.is(kUnauthorized));
    // The token is registered again so that the next pull gets past the login and fails only for
    // the reason under test.
    site.token("bid.token", "morvbid");

    // The folder or link changed while the body came: nothing is written.
    ses->current = [] { return false; };
    // The new tag makes the site send its body, which is complete and differs from the file. Only
    // current() returning false keeps it off the disk.
    site.data("morvbid", {{"etag", "\"v3\""}});
    EXPECT_EQ(dl.fetch().err.message(), "the WoW folder or the link has changed");
    EXPECT_EQ(readText(file), kPrices);
    EXPECT_EQ(dl.etag(), "\"v1\"");
}

TEST_F(DownloadTest, WithoutMorvUIThePullWaitsQuietly) {
    // A game folder without MorvUI. Waiting counts as success: each fetch returns ok with written
    // false, and the state shows only through waiting().
    Game bare(false);
    auto ses = sessionOn(morvbid(), site.base(), "bid.token", bare.forever);
    auto dl = prices(ses);
    {
        LogCapture log;
        // Three pulls but one log line: the notice is given once, not on each try.
        for (int i = 0; i < 3; i++) {
            auto f = dl.fetch();
            EXPECT_TRUE(f.ok()) << f.err.message();
            EXPECT_FALSE(f.value.written);
            EXPECT_TRUE(dl.waiting());
        }
        std::string text = log.take();
        EXPECT_EQ(count(text, "MorvUI is not installed, so the data of morvbid waits for it.\n"), 1) << text;
    }
    // The look for MorvUI comes before any traffic, so a waiting pull costs the site nothing.
    EXPECT_TRUE(site.requests("/api/game/data.lua").empty());
    bare.install();
    // The same Download object recovers by itself once MorvUI appears: it writes the file, stops
    // waiting and adds the toc line without which the game would not load the data.
    auto f = dl.fetch();
    ASSERT_TRUE(f.ok()) << f.err.message();
    EXPECT_TRUE(f.value.written);
    EXPECT_FALSE(dl.waiting());
    EXPECT_NE(readText(bare.toc()).find("Morvbid\\Data.lua"), std::string::npos);
}

TEST_F(DownloadTest, ThePricesPullSaysWhatChanged) {
    auto ses = session(morvbid(), "bid.token");
    auto sync = startMorvbid(ses);
    // Sizes are shown in whole KB, rounded down: 2047 / 1024 gives 1 and 1023 / 1024 gives 0. Each
    // size differs from the one before, so each round has something to write. The event flag picks
    // the wording about shopping lists.
    struct Case {
        size_t size;
        bool event;
        std::string line;
    } cases[] = {
        {2047, false, "New prices saved (1 KB). WoW loads them at login or /reload.\n"},
        {1023, false, "New prices saved (0 KB). WoW loads them at login or /reload.\n"},
        {1500, true, "Shopping lists changed on the site; Data.lua is updated. /reload in game to see them.\n"},
    };
    for (const auto& c : cases) {
        site.data("morvbid", {{"size", c.size}});
        LogCapture log;
        // An Error converts to true when something failed, so EXPECT_FALSE here means the pull
        // succeeded.
        EXPECT_FALSE(sync->pull(c.event));
        std::string text = log.take();
        EXPECT_EQ(count(text, c.line), 1) << text;
        // Other lines may come earlier in the log, but the news of the change has to be the last
        // one.
        EXPECT_EQ(text.substr(text.size() - c.line.size()), c.line);
    }
    // The same body again writes nothing and says nothing.
    LogCapture log;
    EXPECT_FALSE(sync->pull(true));
    EXPECT_EQ(log.take(), "");
    EXPECT_FALSE(sync->waiting());
}

TEST_F(DownloadTest, ThePlayerListIgnoresItsTimes) {
    auto ses = session(morvshit(), "shit.token");
    auto sync = startMorvshit(ses);
    site.data("morvshit", {{"body", kList}});
    {
        LogCapture log;
        EXPECT_FALSE(sync->pull(false));
        EXPECT_NE(log.take().find("The shit list changed on the site; Data.lua is updated. /reload in game to load it.\n"),
                  std::string::npos);
    }
    std::string file = game.data("morvshit");
    ASSERT_EQ(readText(file), kList);

    // Only the times differ: the file stays and nothing is said.
    std::string later = kList;
    // The search text needs the full number: "at = 1" alone would already match inside "format =
    // 1". It is 15 characters long, 5 for "at = " and 10 digits, and so is its replacement.
    later.replace(later.find("at = 1700000000"), 15, "at = 1800000000");
    std::string alone = kList;
    // Offset 15 skips name = "Grim", and its newline (7 + 6 + 1 + 1), so the extra time lands on a
    // line of its own and the entry now has two.
    alone.insert(alone.find("name = ") + 15, "      at = 5,\n");
    for (const std::string& body : {later, alone}) {
        site.data("morvshit", {{"body", body}});
        LogCapture log;
        EXPECT_FALSE(sync->pull(true));
        EXPECT_EQ(log.take(), "");
        EXPECT_EQ(readText(file), kList);
    }
    // Any other difference is written.
    std::string renamed = kList;
    // The new name has the same length as the old, so the change must be found by content, not by
    // size.
    renamed.replace(renamed.find("Grim"), 4, "Grym");
    site.data("morvshit", {{"body", renamed}});
    EXPECT_FALSE(sync->pull(false));
    EXPECT_EQ(readText(file), renamed);

    // A list whose entries are not a table is no list.
    site.data("morvshit", {{"body", "MorvShitListData = {format = 1, entries = 3}\n"}});
    EXPECT_EQ(sync->pull(false).message(), "download: the answer is not a complete Data.lua");
}

TEST_F(DownloadTest, AFileThatCannotBeListedIsAFailedPull) {
    // The answer is slow, and meanwhile MorvUI.toc turns into something that cannot be listed
    // in: the data file is written, but the game would never load it.
    site.data("morvbid", {{"body", kPrices}, {"delay", 2}});
    auto ses = session(morvbid(), "bid.token");
    auto sync = startMorvbid(ses);
    // The breaker waits until the site has seen the request, which puts the change after the
    // pull's look for MorvUI, while the delayed body is still due. A folder then stands where the
    // toc file was.
    std::thread breaker([&] {
        waitFor([&] { return !site.requests("/api/game/data.lua").empty(); });
        EXPECT_FALSE(sys::remove(game.toc()));
        EXPECT_FALSE(sys::makeDir(game.toc(), 0755));
    });
    LogCapture log;
    Error err = sync->pull(false);
    // Joined before any check, and no ASSERT may stand between the thread's start and this line:
    // an early return would destroy a joinable std::thread, which ends the whole program.
    breaker.join();
    std::string text = log.take();
    EXPECT_TRUE(err);
    EXPECT_NE(err.message().find("MorvUI.toc"), std::string::npos) << err.message();
    EXPECT_EQ(text.find("New prices saved"), std::string::npos) << text;
    // The data is on disk even though the pull reports an error, so an error does not mean that
    // the file is unchanged.
    EXPECT_EQ(readText(game.data("morvbid")), kPrices);
}

// ---- The shape of a data file --------------------------------------------------------------------

namespace {
// One text and whether plainData must accept it as MorvbidData. Rows marked plain are also run
// through lua5.1 below, so a new one has to satisfy both.
struct Shape {
    std::string text;
    bool plain;
};
// The check is narrower than Lua: a trailing semicolon, nil, long brackets, "- 1" with a space and
// a sum are valid Lua yet refused. Escapes stop at \255, so \300 fails. The NUL row passes its
// length, 16 characters plus the NUL, or the string would end before it. The last two rows fix the
// nesting limit: 150 tables pass, counting the outer one, and 151 do not.
const Shape kShapes[] = {
    {"MorvbidData = {}", true},
    {"MorvbidData = {format = 1, prices = {[12345] = 100, [\"x y\"] = -2.5e3}, ok = true, no = false,\n"
     " list = {1, 2, 3,}; s = 'it\\'s', hex = 0x1F, [true] = .5, [-1] = 1E+2}\n",
     true},
    {"-- made by the site\r\nMorvbidData = { -- a note\r\n  a = \"b\", -- [[not long]]\r\n}\r\n-- the end", true},
    {"MorvbidData = {s = \"a\\n\\\"\\065\\255\\\nb\", t = '\\z'}", true},
    {"MorvbidData={a={b={c={d={}}}}}", true},
    {"MorvbidData = {}; os.exit()", false},
    {"MorvbidData = {} os.exit()", false},
    {"MorvbidData = {};", false},
    {"MorvbidData = {a = os.time()}", false},
    {"MorvbidData = {a = function() end}", false},
    {"MorvbidData = {a = x}", false},
    {"MorvbidData = {a = 1 + 2}", false},
    {"MorvbidData = {a = \"x\" .. \"y\"}", false},
    {"MorvbidData = {a = nil}", false},
    {"MorvbidData = {a = [[long]]}", false},
    {"MorvbidData = {[ [[k]] ] = 1}", false},
    {"MorvbidData = {[[[k]]] = 1}", false},
    {"MorvbidData = {[{}] = 1}", false},
    {"--[[ MorvbidData = {} ]] MorvbidData = {}", false},
    {"--[==[\n]==] MorvbidData = {}", false},
    {"OtherData = {}", false},
    {"MorvbidData = {} OtherData = {}", false},
    {"local MorvbidData = {}", false},
    {"MorvbidData = \"text\"", false},
    {"MorvbidData = {end = 1}", false},
    {"MorvbidData = {a = \"line\nbreak\"}", false},
    {"MorvbidData = {a = \"\\300\"}", false},
    {"MorvbidData = {a = 1..2}", false},
    {"MorvbidData = {a = 1.2.3}", false},
    {"MorvbidData = {a = 0x}", false},
    {"MorvbidData = {a = 1e}", false},
    {"MorvbidData = {a = 12abc}", false},
    {"MorvbidData = {a = - 1}", false},
    {"MorvbidData = {a = --1\n}", false},
    {"MorvbidData = {a = {b = {c = print}}}", false},
    {"MorvbidData = {a = 'open}", false},
    {"MorvbidData = {", false},
    {"MorvbidData = {}\nreturn", false},
    {"MorvbidData = setmetatable({}, {})", false},
    {"MorvbidData = {a = true()}", false},
    {"MorvbidData = {a = b = 1}", false},
    {"MorvbidData = {,}", false},
    {"\xEF\xBB\xBFMorvbidData = {}", false},
    {"#!/usr/bin/lua\nMorvbidData = {}", false},
    {std::string("MorvbidData = {}\0", 17), false},
    {"MorvbidData = " + std::string(151, '{') + std::string(151, '}'), false},
    {"MorvbidData = " + std::string(150, '{') + std::string(150, '}'), true},
};
}  // namespace

TEST(DataShape, OnlyPlainDataPasses) {
    for (const auto& s : kShapes) EXPECT_EQ(plainData(s.text, "MorvbidData"), s.plain) << s.text.substr(0, 80);
    // The variable must be the one asked for; plain data under another name is refused.
    EXPECT_FALSE(plainData("MorvbidData = {}", "MorvShitListData"));
    // Beyond plain data, prices need a numeric format, whatever its value, and a list needs
    // entries to be a table. Neither asks for more: prices may be absent, and so may a list's
    // format.
    EXPECT_TRUE(completePrices("MorvbidData = {format = 3, x = {}}"));
    EXPECT_FALSE(completePrices("MorvbidData = {format = {}}"));
    EXPECT_TRUE(completeList("MorvShitListData = {entries = {}}"));
    EXPECT_FALSE(completeList("MorvShitListData = {entries = \"none\"}"));
    EXPECT_FALSE(completeList("MorvShitListData = {}"));
}

// A time line is one that, once trimmed, starts with "at = " and has something after it. It goes
// together with its line ending, so "a = 1\n  at = 5,\nb\n" becomes "a = 1\nb\n". "at=1" and "xat
// = 1" do not fit and stay.
TEST(DataShape, TimesLeftOut) {
    struct Case {
        std::string text, want;
    } cases[] = {
        {"a = 1\n  at = 5,\nb\n", "a = 1\nb\n"},
        {"\tat = 1700000000,\r\nx", "x"},
        {"at = 5", ""},
        {"at = ", "at = "},  // trimmed, it is "at =": no time
        {"  at =\n", "  at =\n"},
        {"  at = \n", "  at = \n"},
        {"xat = 1\n", "xat = 1\n"},
        {"at=1\n", "at=1\n"},
        {"no newline at = 1", "no newline at = 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withoutTime(c.text), c.want) << c.text;
        // The expected text holds no time lines of its own, so comparing it with the input shows
        // that the comparison agrees with withoutTime.
        EXPECT_TRUE(sameWithoutTime(c.text, c.want)) << c.text;
    }
    EXPECT_TRUE(sameWithoutTime("a\n at = 1\nb", "a\nb"));
    // Apart from time lines the comparison is exact: a missing final newline or an added line
    // counts as a difference.
    EXPECT_FALSE(sameWithoutTime("a\nb", "a\nb\n"));
    EXPECT_FALSE(sameWithoutTime("a\n", "a\nc\n"));
}

// What passes as plain data, the game's own Lua loads without touching one global: no call, no
// lookup, nothing but the assignment.
TEST(DataShape, TheGamesLuaAgrees_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "lua5.1 runs on Linux";
#else
    if (std::system("lua5.1 -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "no lua5.1";
    TempDir t;
    std::string script = t / "check.lua";
    // The script runs the file in an empty environment where reading any unset global raises an
    // error and each new one is recorded. It then asserts that MorvbidData was the only one set
    // and that the script's own globals did not gain it. A syntax error fails the first assert.
    writeText(script,
              "local f = assert(loadfile(arg[1]))\n"
              "local seen = {}\n"
              "setfenv(f, setmetatable({}, {__index = function(_, k) error('read ' .. tostring(k)) end,\n"
              "  __newindex = function(_, k, v) seen[#seen + 1] = k; rawset(_, k, v) end}))\n"
              "f()\n"
              "assert(#seen == 1 and seen[1] == 'MorvbidData' and type(MorvbidData) == 'nil')\n");
    int i = 0;
    for (const auto& s : kShapes) {
        if (!s.plain) continue;
        // The number counts only the plain rows, so it is not the row's place in kShapes: the last
        // row becomes shape5.lua.
        std::string file = t / ("shape" + std::to_string(i++) + ".lua");
        writeText(file, s.text);
        // A failed assert or a forbidden read makes lua5.1 exit with a non-zero status. Its output
        // is discarded, so that status is all the test sees.
        int rc = std::system(("lua5.1 '" + script + "' '" + file + "' > /dev/null 2>&1").c_str());
        EXPECT_EQ(rc, 0) << s.text.substr(0, 80);
    }
#endif
}
