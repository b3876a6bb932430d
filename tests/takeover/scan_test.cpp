/*
 * These tests build small game folders with Game, let Takeover::read scan them and check the plan
 * it leaves in memory, without running the takeover's later steps, except in one test that needs a
 * finished run first. For each owner the plan keeps what was read (db), the changed copy (store),
 * the variables taken (taken) and the new file text (next), which is empty when there is nothing
 * to write. The first group checks which variables are taken, kept or in conflict, and the last
 * group checks the composed text byte by byte and through a real lua5.1. checkComplete is tested
 * apart from the scan, on a plain map of file names to texts.
 */
#include "takeover/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <list>

#include "takeoverfixture.h"
#include "testutil.h"

namespace {

using takeoverfix::Game;
using takeoverfix::luaFile;

// Wraps the expression in an assignment, because the strict parser reads whole files of variables.
// A parse error is recorded as a failure, but the test goes on with whatever vars holds under X.
LuaValue valueOf(const std::string& text) {
    StrictRead r = parseStrict("X = " + text);
    EXPECT_FALSE(r.err) << text << ": " << r.err.message();
    return r.vars["X"];
}
// The hash is taken from the parsed value, so the tests compute the expected hash from the same
// expression that they write into the old file.
std::string hashText(const std::string& text) { return hashOf(valueOf(text)); }

// Scans the game folder; the scan must succeed.
std::unique_ptr<Takeover> scanned(Game& g) {
    // Uses EXPECT because gtest's ASSERT macros can only return from void functions. After a
    // failed scan the caller still gets the object and carries on with it.
    auto t = std::make_unique<Takeover>(g.plan());
    Error err = t->read();
    EXPECT_FALSE(err) << err.message();
    return t;
}

// ---- The decision ------------------------------------------------------------------------------

// One account, the old variable MorvbidDB: every rule of the decision in one table.
TEST(TakeoverScan, DecisionRules) {
    // One stamp names both the earlier run in the takenOver records and the folder of its journal,
    // which is how a record is tied to an unfinished or finished run. It differs from the scan's
    // own runStamp, so old records can be told from new ones.
    const std::string S = "20260101-000000.000";
    struct Case {
        // More than a label: a text that contains "parked" also switches on the extra checks at
        // the end of the loop.
        const char* rule;
        const char* morvui;    // the account's MorvUI.lua; nullptr: missing
        std::string old;       // MorvbidDB of the old file
        bool present;          // the Morvbid folder is installed
        int journal;           // 0: none, 1: unfinished, 2: finished (named S)
        const char* decision;  // taken, kept, nothing, conflict
    };
    // Builds a MorvUI.lua whose record is one string of kind, stamp and hash, such as "taken
    // 20260101-000000.000 <hash>", followed by the value MorvbidDB has now. Hash and value are
    // separate arguments, so a row can say that MorvUI's value has moved away from what was
    // recorded.
    auto rec = [&](const std::string& kind, const std::string& h, const std::string& cur) {
        return "MorvUIDB = {\n\t[\"takenOver\"] = {\n\t\t[\"MorvbidDB\"] = \"" + kind + " " + S + " " + h +
               "\",\n\t},\n}\nMorvbidDB = " + cur + "\n";
    };
    // A list never moves its elements when it grows, so the c_str() pointers in the table stay
    // valid. A vector would move the strings, and the pointers to short ones would dangle.
    static std::list<std::string> keep;  // the texts live as long as the table
    auto c = [&](std::string s) { keep.push_back(std::move(s)); return keep.back().c_str(); };
    const std::string A = "{ [\"a\"] = 1 }", B = "{ [\"b\"] = 2 }";
    // A rule marked "not" is a near miss of that rule. The two rows for rule 4 have the same files
    // and records and differ only in the journal: unfinished (1) means taken, finished (2) means
    // conflict.
    const Case cases[] = {
        {"1: no MorvUI.lua", nullptr, A, true, 0, "taken"},
        {"1: no MorvUI.lua, old nil", nullptr, "nil", true, 0, "taken"},
        {"2: no record, no value", c("MorvUIDB = {}\n"), A, true, 0, "taken"},
        {"2: no record, an empty table", c("MorvUIDB = {}\nMorvbidDB = {}\n"), A, true, 0, "taken"},
        {"2: no record, parked empty", c("MorvUIDB = { [\"parked\"] = { [\"MorvbidDB\"] = { [\"value\"] = {} } } }\nMorvbidDB = " + B + "\n"), A, true, 0, "taken"},
        {"3: taken with the same hash", c(rec("taken", hashText(A), A)), A, true, 0, "nothing"},
        {"3: kept with the same hash, addon gone", c(rec("kept", hashText(A), B)), A, false, 0, "nothing"},
        {"4: interrupted run, MorvUI still holds what it took", c(rec("taken", hashText(B), B)), A, true, 1, "taken"},
        {"4 not: that run finished", c(rec("taken", hashText(B), B)), A, true, 2, "conflict"},
        {"5: old empty", c("MorvUIDB = {}\nMorvbidDB = " + B + "\n"), "{}", true, 0, "nothing"},
        {"5: old nil", c("MorvUIDB = {}\nMorvbidDB = " + B + "\n"), "nil", true, 0, "nothing"},
        {"6: addon gone", c("MorvUIDB = {}\nMorvbidDB = " + B + "\n"), A, false, 0, "kept"},
        {"6: MorvUI holds the same", c("MorvUIDB = {}\nMorvbidDB = " + A + "\n"), A, true, 0, "kept"},
        {"6 not: already kept with that hash", c(rec("kept", hashText(A), A)), A, true, 0, "nothing"},
        {"7: both differ, addon present", c("MorvUIDB = {}\nMorvbidDB = " + B + "\n"), A, true, 0, "conflict"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.rule);
        Game g;
        if (k.present) g.addon("Morvbid");
        g.put(g.account() + "Morvbid.lua", "MorvbidDB = " + k.old + "\n");
        if (k.morvui) g.put(g.account() + "MorvUI.lua", k.morvui);
        // The journal is written under the stamp S that the record names. Left as constructed it
        // stands for an interrupted run; with finished set it stands for a completed one.
        if (k.journal) {
            Journal j;
            if (k.journal == 2) j.finished = S;
            g.put("MorvForge-backup/" + S + "/migration.json", journalText(j));
        }
        auto t = scanned(g);
        // ASSERT, because the next line takes the first element. One account folder must give
        // exactly one owner.
        ASSERT_EQ(t->owners.size(), 1u);
        const Owner& o = t->owners[0];
        LuaValue record = o.store.table().get("takenOver");
        Record r = recordOf(record, "MorvbidDB");
        // The outcome is put together from three places: a filled taken list wins, then an entry
        // in conflicts under the addon's name, and the rest is "nothing" until the record has been
        // looked at.
        std::string got = !o.taken.empty() ? "taken" : t->conflicts.count("Morvbid") ? "conflict" : "nothing";
        // "kept" leaves no trace but its record, so it counts only when this scan wrote it. In the
        // row "3: kept with the same hash, addon gone" the record carries S, not runStamp, and the
        // result stays "nothing".
        if (got == "nothing" && r.kind == "kept" && r.stamp == t->runStamp) got = "kept";
        EXPECT_EQ(got, k.decision);
        if (got == "taken" || got == "kept") {
            // The record holds the hash of the old file's value even when MorvUI's own value
            // stays. With the addon gone, old A and MorvUI's B, the hash is that of A, so the next
            // scan finds the same hash and rule 3 applies.
            EXPECT_EQ(r.hash, hashText(k.old));
            EXPECT_EQ(r.stamp, t->runStamp);
        }
        if (got == "conflict") {
            // The conflict names the MorvUI.lua that already holds the data, as a path relative to
            // the game folder.
            EXPECT_EQ(t->conflicts["Morvbid"], g.account() + "MorvUI.lua");
        }
        if (std::string(k.rule).find("parked") != std::string::npos) {
            // store is the copy that will be written, db is what was read. Checking both shows
            // that removing the parked entry does not reach through a shared inner table into db.
            LuaValue parked = o.store.table().get("parked");
            ASSERT_TRUE(parked.isTable());
            EXPECT_TRUE(parked.table().get("MorvbidDB").isNil()) << "a taken variable leaves parked";
            LuaValue oldParked = o.db.table().get("parked");
            EXPECT_FALSE(oldParked.table().get("MorvbidDB").isNil()) << "db's own table is never changed";
        }
    }
}

// After a full run the records in MorvUI.lua carry the hashes of the old data. Putting the same
// data and the addon back must therefore give no new text and nothing taken, or each run would
// write the files again.
TEST(TakeoverScan, DecideTwiceAddsNothing) {
    Game g;
    takeoverfix::usual(g);
    auto first = g.run();
    ASSERT_TRUE(first.ok()) << first.err.message();
    auto before = g.tree();
    // The old files come back (a restored backup of the old addon's data, say) unchanged.
    g.put(g.account() + "Morvbid.lua", luaFile("MorvbidDB"));
    g.addon("Morvbid");
    auto t = scanned(g);
    for (const auto& o : t->owners) {
        // An unset next means that the owner's file needs no write, which also covers the module
        // switches and the records.
        EXPECT_FALSE(o.next) << o.dir;
        EXPECT_TRUE(o.taken.empty()) << o.dir;
    }
}

TEST(TakeoverScan, ModulesSwitchOnForFoundAddonsAndNeverChangeAUserSwitch) {
    Game g;
    takeoverfix::usual(g);  // MorvUIDB has PvP = false set by the user
    auto t = scanned(g);
    // The account comes before its character in owners, and the module switches are checked in the
    // account's table.
    const Owner& acc = t->owners[0];
    ASSERT_TRUE(acc.account);
    LuaValue modules = acc.store.table().get("modules");
    ASSERT_TRUE(modules.isTable());
    EXPECT_TRUE(modules.table().get("Morvbid").getBoolean());
    EXPECT_FALSE(modules.table().get("PvP").getBoolean()) << "the user's switch stays";
    EXPECT_TRUE(acc.db.table().get("modules").table().get("Morvbid").isNil()) << "db's modules are not changed";

    // Morvbid gone and no data of it: its module goes off.
    Game h;
    // The reverse of the first half: here PvP has both an addon folder and data, so it goes on,
    // while nothing of Morvbid exists.
    h.addon("MorvPvP");
    h.put(h.account() + "MorvPvP.lua", luaFile("MorvPvPDB"));
    auto u = scanned(h);
    LuaValue m = u->owners[0].store.table().get("modules");
    // Off is stored as an explicit false. isBoolean tells that apart from an entry that is
    // missing.
    EXPECT_TRUE(m.table().get("Morvbid").isBoolean());
    EXPECT_FALSE(m.table().get("Morvbid").getBoolean());
    EXPECT_TRUE(m.table().get("PvP").getBoolean());
}

// The same folder is scanned before and after it is filled. An account is an owner by its folder
// alone, but a character needs a file that the scan knows, so Unrelated.lua does not make Other an
// owner and only BOB is left.
TEST(TakeoverScan, OwnersAndEmptyGameFolders) {
    Game g;
    auto t = scanned(g);
    EXPECT_TRUE(t->owners.empty());
    EXPECT_TRUE(t->found.empty());
    EXPECT_TRUE(t->nothingToDo);

    g.dir("WTF/Account/BOB");                     // an account without SavedVariables is an owner
    g.dir("WTF/Account/BOB/Realm/Empty/SavedVariables");  // a character without files is not
    g.put("WTF/Account/BOB/Realm/Other/SavedVariables/Unrelated.lua", "X = 1\n");
    auto u = scanned(g);
    ASSERT_EQ(u->owners.size(), 1u);
    EXPECT_EQ(u->owners[0].dir, "WTF/Account/BOB");
    EXPECT_TRUE(u->owners[0].account);
}

// One bad file ends the scan with an error that gives its full path and the cause. A missing
// variable is reported before a foreign one: the file with just Other is said not to hold
// MorvPvPDB, not to hold too much.
TEST(TakeoverScan, DamagedOldFilesFailTheWholeScan) {
    struct Case {
        const char* what;
        std::string text;
        std::string cause;
    } cases[] = {
        {"a second variable", "MorvPvPDB = {}\nOther = {}\n", "it holds more than MorvPvPDB"},
        {"a number", "MorvPvPDB = 5\n", "MorvPvPDB is not a table"},
        {"an empty file", "", "it does not hold MorvPvPDB"},
        {"another variable", "Other = {}\n", "it does not hold MorvPvPDB"},
    };
    for (const auto& c : cases) {
        Game g;
        g.put(g.account() + "MorvPvP.lua", c.text);
        // Built directly, since scanned() would count the expected error as a failure.
        Takeover t(g.plan());
        Error err = t.read();
        EXPECT_EQ(err.message(), g.at(g.account() + "MorvPvP.lua") + " is damaged: " + c.cause) << c.what;
    }
    // MorvUI's own file is checked as well: a takenOver that is not a table stops the scan,
    // because the records in it could not be read.
    Game g;
    g.put(g.account() + "MorvUI.lua", "MorvUIDB = { [\"takenOver\"] = 5 }\n");
    Takeover t(g.plan());
    EXPECT_EQ(t.read().message(), g.at(g.account() + "MorvUI.lua") + " is damaged: takenOver in MorvUIDB is not a table");
}

TEST(TakeoverScan, AnOldAddonInOtherCase) {
    Game g;
    g.addon("morvbid");
    Takeover t(g.plan());
    Error err = t.read();
    // On a file system that ignores case (Windows, Wine) the single entry is used.
    auto alias = sys::lstat(g.at("Interface/AddOns/Morvbid"));
    if (alias.ok()) {
        EXPECT_FALSE(err) << err.message();
        // found holds the addon's known name, not the spelling on the disk.
        EXPECT_EQ(t.found, std::vector<std::string>{"Morvbid"});
    } else {
        EXPECT_EQ(err.message(), g.at("Interface/AddOns/morvbid") +
                                     " has the name of Morvbid in other upper and lower case; rename it or move it away");
        EXPECT_TRUE(err.is(kLayoutError));
    }
}

// checkComplete compares MorvUI.toc with the file set in both directions, so a listed file that is
// missing and a file that is not listed are both errors. An unset error means that the set is
// complete.
TEST(TakeoverScan, CheckComplete) {
    auto files = takeoverfix::morvuiFiles();
    EXPECT_FALSE(checkComplete(files));
    // The services' data files are listed while they exist and are never part of a file set.
    files["MorvUI.toc"] += "Morvbid\\Data.lua\nShitList\\Data.lua\n";
    EXPECT_FALSE(checkComplete(files)) << checkComplete(files).message();

    auto missing = takeoverfix::morvuiFiles();
    missing.erase("Ping/danger.ogg");
    EXPECT_EQ(checkComplete(missing).message(), "Ping/danger.ogg is missing");
    auto unlisted = takeoverfix::morvuiFiles();
    unlisted["Extra.lua"] = "";
    EXPECT_EQ(checkComplete(unlisted).message(), "MorvUI.toc does not list Extra.lua");
    auto named = takeoverfix::morvuiFiles();
    named["MorvUI.toc"] += "Gone.lua\n";
    EXPECT_EQ(checkComplete(named).message(), "Gone.lua is missing");
    auto undeclared = takeoverfix::morvuiFiles();
    // A reference into the map, so the replace below edits the text that checkComplete gets. ",
    // MorvMarkDB" is 12 characters long, and cutting it with its comma leaves the rest of the list
    // well formed.
    auto& toc = undeclared["MorvUI.toc"];
    toc.replace(toc.find(", MorvMarkDB"), 12, "");
    EXPECT_EQ(checkComplete(undeclared).message(), "MorvUI.toc does not declare MorvMarkDB");
}

// ---- The compose -------------------------------------------------------------------------------

const char* kHand =
    "-- MorvUI's saved data, with comments\r\n"
    "MorvUIDB = {\r\n"
    "\t[\"version\"] = \"1.0.0\", -- kept\r\n"
    "} -- store\r\n"
    "\r\n"
    "MorvbidDB = {}  -- an empty table of MorvUI's own\r\n"
    "ZetaLocal = { 1, 2, 3 } -- not ours\r\n";

// kHand mixes CRLF line ends, comments and a variable that is not MorvUI's, so a lost or converted
// byte shows up in the comparison. MorvbidDB stands in it and is replaced in place; MorvPvPDB does
// not and is added at the end.
TEST(TakeoverScan, ComposeKeepsEveryByteOutsideTheChangedVariables) {
    Game g;
    g.addon("Morvbid");
    g.addon("MorvPvP");
    g.put(g.account() + "Morvbid.lua", luaFile("MorvbidDB"));
    g.put(g.account() + "MorvPvP.lua", luaFile("MorvPvPDB"));
    g.put(g.account() + "MorvUI.lua", kHand);
    auto t = scanned(g);
    const Owner& o = t->owners[0];
    ASSERT_TRUE(o.next);
    const std::string& next = *o.next;
    std::string bid = luaFile("MorvbidDB"), pvp = luaFile("MorvPvPDB");
    // luaFile's text begins and ends with a line feed. Starting at 1 and taking size - 2
    // characters drops both and leaves the bare assignment.
    std::string bidText = bid.substr(1, bid.size() - 2), pvpText = pvp.substr(1, pvp.size() - 2);
    // MorvUIDB is written anew from store, so the comment "-- kept" inside its braces goes, while
    // " -- store" after the closing brace stays.
    std::string store = "MorvUIDB = " + luaText(o.store);
    std::string want = std::string("-- MorvUI's saved data, with comments\r\n") + store + " -- store\r\n\r\n" + bidText +
                       "  -- an empty table of MorvUI's own\r\nZetaLocal = { 1, 2, 3 } -- not ours\r\n" + "\n" +
                       pvpText + "\n";
    EXPECT_EQ(next, want);

    // A folder without MorvUI.lua: a text that begins with a line feed, variables in name order.
    Game h;
    h.put(h.account() + "MorvPvP.lua", luaFile("MorvPvPDB"));
    h.put(h.account() + "MorvShitList.lua", luaFile("MorvShitListDB"));
    auto u = scanned(h);
    const Owner& p = u->owners[0];
    ASSERT_TRUE(p.next);
    std::string sl = luaFile("MorvShitListDB");
    // "\nMorvPvPDB = " is 1 + 9 + 3 = 13 characters and "\nMorvShitListDB = " is 1 + 14 + 3 = 18,
    // so the offsets leave just the values. The counts, size - 14 and size - 19, also drop the
    // last line feed.
    EXPECT_EQ(*p.next, "\nMorvPvPDB = " + pvp.substr(13, pvp.size() - 14) + "\n\nMorvShitListDB = " +
                           sl.substr(18, sl.size() - 19) + "\n\nMorvUIDB = " + luaText(p.store) + "\n");
}

#ifndef _WIN32
// Runs dump.lua on the file and returns what it prints. Error output is joined to the result, so a
// failed load can be shown in the test's message.
std::string luaDump(const std::string& file, bool& ok) {
    std::string cmd = "lua5.1 '" + std::string(MORV_SOURCE_DIR) + "/tests/fixtures/savedvars/dump.lua' '" + file + "' 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // ok needs both a started process and exit status 0. The check of f comes first, so pclose is
    // not called on a null pointer.
    ok = f && pclose(f) == 0;
    return out;
}
#endif

TEST(TakeoverScan, ComposedFileLoadsInLua_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "runs lua5.1";
#else
    // The fixture files are what lua5.1 writes.
    for (const char* v : {"MorvbidDB", "MorvPvPDB", "MorvShitListDB", "MorvbidTrace", "MorvMarkDB", "MorvUIDB"}) {
        std::string cmd = "lua5.1 '" + takeoverfix::fixturePath("game.lua") + "' " + v;
        FILE* f = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        size_t n;
        while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        // Without this check a missing lua5.1 would show up below only as a difference in the
        // text.
        ASSERT_TRUE(f && pclose(f) == 0);
        EXPECT_EQ(out, luaFile(v)) << v;
    }
    Game g;
    g.addon("Morvbid");
    g.addon("MorvPvP");
    g.put(g.account() + "Morvbid.lua", luaFile("MorvbidDB"));
    g.put(g.account() + "MorvPvP.lua", luaFile("MorvPvPDB"));
    g.put(g.account() + "MorvUI.lua", kHand);
    auto t = scanned(g);
    const Owner& o = t->owners[0];
    ASSERT_TRUE(o.next);
    g.put("composed.lua", *o.next);
    bool ok = false;
    std::string got = luaDump(g.at("composed.lua"), ok);
    ASSERT_TRUE(ok) << got;
    // What lua5.1 sees is what the takeover expects the file to hold, and the old addon's data.
    std::string expect;
    // Each expected value is written to a file of its own and dumped, so both sides of the
    // comparison pass through the same Lua and the same dump script.
    for (const auto& [name, v] : o.want) {
        g.put("one.lua", name + " = " + luaText(v) + "\n");
        expect += luaDump(g.at("one.lua"), ok);
    }
    std::vector<std::string> a, b;
    // Sorting makes the comparison independent of the order of variables, which is that of o.want
    // on one side and that of the whole file on the other.
    auto lines = [](const std::string& s, std::vector<std::string>& out) {
        size_t at = 0;
        while (at < s.size()) {
            size_t nl = s.find('\n', at);
            // For a last line without a line feed nl is npos, and substr cuts the huge count down
            // to the end of the text.
            out.push_back(s.substr(at, nl - at));
            at = nl == std::string::npos ? s.size() : nl + 1;
        }
        std::sort(out.begin(), out.end());
    };
    lines(got, a);
    lines(expect, b);
    EXPECT_EQ(a, b);
    g.put("old.lua", luaFile("MorvbidDB"));
    std::string old = luaDump(g.at("old.lua"), ok);
    // Looks for every line of the old addon's dump in the dump of the composed file. This does not
    // rely on o.want, so it would also catch a scan that expects the wrong values.
    for (size_t at = 0; at < old.size();) {
        size_t nl = old.find('\n', at);
        EXPECT_NE(got.find(old.substr(at, nl - at)), std::string::npos);
        at = nl + 1;
    }
#endif
}

}  // namespace
