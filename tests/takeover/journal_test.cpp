/*
 * Checks how the record of a takeover is written, read back, listed and stamped. Most tests make a
 * Game, open its root as a folder and pass that folder to the journal functions, then compare
 * values and exact error texts. Files are laid out through the Game and read through the opened
 * folder, so both must name the same root. The tests of stamps and of a cut undo work on a
 * Journals map in memory and touch no disk.
 */
#include "takeover/journal.h"

#include <gtest/gtest.h>

#include "takeoverfixture.h"
#include "testutil.h"

namespace {

using takeoverfix::Game;

folder::Folder rootOf(const Game& g) {
    auto r = folder::Folder::open(g.root);
    EXPECT_TRUE(r.ok()) << r.err.message();
    return std::move(r.value);
}

TEST(TakeoverJournal, TextIsExactAndReadsBack) {
    Journal j;
    // An empty list is written as null, and the undo members and the answer are left out while
    // unset, so a default journal has exactly five members.
    EXPECT_EQ(journalText(j),
              "{\n  \"addons\": null,\n  \"morvUI\": false,\n  \"files\": null,\n  \"merged\": false,\n"
              "  \"finished\": \"\"\n}\n");
    j.addons = {"Morvbid", "MorvPvP"};
    j.morvUI = true;
    j.files = {"WTF/Account/A/SavedVariables/MorvUI.lua"};
    j.merged = true;
    j.finished = "20270101-000000.000";
    j.undoing = "20270102-000000.000";
    j.undone = true;
    j.answer = "Undone.";
    EXPECT_EQ(journalText(j),
              "{\n  \"addons\": [\n    \"Morvbid\",\n    \"MorvPvP\"\n  ],\n  \"morvUI\": true,\n"
              "  \"files\": [\n    \"WTF/Account/A/SavedVariables/MorvUI.lua\"\n  ],\n  \"merged\": true,\n"
              "  \"finished\": \"20270101-000000.000\",\n  \"undoing\": \"20270102-000000.000\",\n"
              "  \"undone\": true,\n  \"answer\": \"Undone.\"\n}\n");
    Game g;
    auto root = rootOf(g);
    ASSERT_FALSE(root.makeDirAll("MorvForge-backup/S", 0700));
    ASSERT_FALSE(saveJournal(root, "S", j));
    auto back = readJournal(root, "S");
    ASSERT_TRUE(back.ok()) << back.err.message();
    EXPECT_EQ(back.value, j);
#ifndef _WIN32
    auto st = sys::lstat(g.at("MorvForge-backup/S/migration.json"));
    ASSERT_TRUE(st.ok());
#endif
}

TEST(TakeoverJournal, PresenceIsStrictAndTheRestLenient) {
    // Four of the five required members, placed after the one under test. In the repeated-member
    // case this text brings merged again as false, which replaces the earlier null; a null that
    // stands alone is damage.
    const std::string tail = "\"morvUI\": true, \"files\": null, \"merged\": false, \"finished\": \"\"";
    struct Case {
        const char* what;
        std::string text;
        bool damaged;
    } cases[] = {
        {"as written", "{\"addons\": [\"Morvbid\"], " + tail + "}", false},
        {"addons null", "{\"addons\": null, " + tail + "}", false},
        {"unknown member ignored", "{\"addons\": null, \"extra\": [1], " + tail + "}", false},
        {"repeated member, the last wins", "{\"addons\": null, \"merged\": null, " + tail + "}", false},
        {"Merged in other case", "{\"addons\": null, \"morvUI\": true, \"files\": null, \"Merged\": false, \"finished\": \"\"}", true},
        {"merged null", "{\"addons\": null, \"morvUI\": true, \"files\": null, \"merged\": null, \"finished\": \"\"}", true},
        {"finished missing", "{\"addons\": null, \"morvUI\": true, \"files\": null, \"merged\": false}", true},
        {"files missing", "{\"addons\": null, \"morvUI\": true, \"merged\": false, \"finished\": \"\"}", true},
        {"addon in other case", "{\"addons\": [\"morvbid\"], " + tail + "}", true},
        {"addon not an old addon", "{\"addons\": [\"MorvUI\"], " + tail + "}", true},
        {"morvUI a text", "{\"addons\": null, \"morvUI\": \"yes\", \"files\": null, \"merged\": false, \"finished\": \"\"}", true},
        {"not JSON", "{\"addons\": ", true},
        {"not an object", "[]", true},
    };
    for (const auto& c : cases) {
        Game g;
        g.put("MorvForge-backup/S/migration.json", c.text);
        auto root = rootOf(g);
        auto j = readJournal(root, "S");
        if (c.damaged) {
            EXPECT_EQ(j.err.message(), g.at("MorvForge-backup/S/migration.json") + " is damaged; move its folder away")
                << c.what;
            EXPECT_EQ(j.value, Journal()) << c.what;
        } else {
            EXPECT_TRUE(j.ok()) << c.what << ": " << j.err.message();
        }
    }
}

TEST(TakeoverJournal, ReadJournalsSkipsFoldersWithoutOneAndFailsOnADamagedOne) {
    Game g;
    auto root = rootOf(g);
    auto none = readJournals(root);
    ASSERT_TRUE(none.ok()) << none.err.message();
    EXPECT_TRUE(none.value.empty());

    // This folder has content but no migration.json, so it is skipped among the journals yet still
    // listed by backupNames; the stray file is in neither.
    g.dir("MorvForge-backup/20270101-000000.000/new");
    g.dir("MorvForge-backup/20260101-000000.000");
    g.put("MorvForge-backup/stray.txt", "x");
    Journal j;
    j.finished = "20270101-000000.000";
    ASSERT_FALSE(saveJournal(root, "20260101-000000.000", j));
    auto some = readJournals(root);
    ASSERT_TRUE(some.ok()) << some.err.message();
    ASSERT_EQ(some.value.size(), 1u);
    // The key is the folder's name, not the finished stamp inside the journal, which differs here.
    EXPECT_EQ(some.value.begin()->first, "20260101-000000.000");
    auto names = backupNames(root);
    EXPECT_EQ(names.value, (std::vector<std::string>{"20260101-000000.000", "20270101-000000.000"}));

    // An empty object lacks the required members. One such journal fails the whole listing, while
    // a folder without a journal does not.
    g.put("MorvForge-backup/20270101-000000.000/migration.json", "{}");
    auto bad = readJournals(root);
    EXPECT_EQ(bad.err.message(),
              g.at("MorvForge-backup/20270101-000000.000/migration.json") + " is damaged; move its folder away");
    auto missing = readJournal(root, "nothing-here");
    EXPECT_TRUE(missing.err.is(kNotExist)) << missing.err.message();
}

TEST(TakeoverJournal, BackupRootMustBeARealFolder) {
    Game g;
    g.put("MorvForge-backup", "a file");
    auto root = rootOf(g);
    auto names = backupNames(root);
    // Unlike an absent backup folder, which reads as no journals, a file in its place is an error.
    EXPECT_TRUE(names.err.is(kLayoutError)) << names.err.message();
    EXPECT_TRUE(readJournals(root).err.is(kLayoutError));
}

TEST(TakeoverJournal, StampFollowsTheNewestJournal) {
    auto at = [](int64_t ms) { return sys::SystemTime(std::chrono::milliseconds(ms)); };
    std::string s = stampText(at(1798718400123));
    EXPECT_TRUE(testutil::shaped(s, "99999999-999999.999")) << s;
    // Eight digits, a dash, six digits and a dot take indexes 0 to 15, so the milliseconds start
    // at 16.
    EXPECT_EQ(s.substr(16), "123");
    Journals js;
    EXPECT_EQ(nextStamp(at(1798718400123), js), s);
    js[s] = Journal();
    EXPECT_EQ(nextStamp(at(1798718400123), js), s + "+") << "the same millisecond";
    // 100.123 seconds before the newest journal: the clock's own stamp would sort before it, so
    // the newest stamp gets a plus, which sorts after it.
    EXPECT_EQ(nextStamp(at(1798718300000), js), s + "+") << "the clock set back";
    js[s + "+"] = Journal();
    EXPECT_EQ(nextStamp(at(1798718400123), js), s + "++") << "a second collision";
    EXPECT_EQ(nextStamp(at(1798718500000), js), stampText(at(1798718500000)));
}

TEST(TakeoverJournal, UndoCut) {
    Journals js{{"a", Journal()}};
    EXPECT_FALSE(undoCut(js));
    // operator[] adds a default journal first; setting undoing alone, without undone, marks the
    // cut. One such entry is enough.
    js["b"].undoing = "x";
    EXPECT_TRUE(undoCut(js));
}

}  // namespace
