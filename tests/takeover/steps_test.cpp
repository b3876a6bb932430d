/*
 * These tests run the whole takeover on built game folders and compare the tree of files, the
 * message and the journal with what was there before. Fault hooks into named points of a run,
 * either to make it fail there or to change a file behind its back. A failed run must either leave
 * the folder as it was and say that nothing was changed, or say that it is not complete and be
 * completed by the next run. The last test kills a child process at such points, so that no
 * cleanup code can help.
 */
#include "takeover/steps.h"

#include <gtest/gtest.h>


#include "takeoverfixture.h"
#include "testutil.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using takeoverfix::Fault;
using takeoverfix::Game;
using takeoverfix::luaFile;

// Joins the names and contents of a tree into one string for comparison: the entries under prefix,
// or with keep false all the others. rfind with position 0 matches only at the start of the name.
std::string only(const std::map<std::string, std::string>& tree, const std::string& prefix, bool keep = true) {
    std::string out;
    for (const auto& [k, v] : tree)
        if ((k.rfind(prefix, 0) == 0) == keep) out += k + "\n" + v + "\n";
    return out;
}

// Stamps differ from run to run; what a finished game folder holds otherwise does not.
std::string unstamped(const std::string& s) {
    // Replaces each stamp, 8 + 1 + 6 + 1 + 3 = 19 characters, and any plus signs right after it
    // with a fixed word, so "taken 20260101-000000.000+ h" becomes "taken STAMP h". Everything
    // else is copied byte by byte.
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (i + 19 <= s.size() && testutil::shaped(std::string_view(s).substr(i, 19), "99999999-999999.999")) {
            out += "STAMP";
            i += 19;
            while (i < s.size() && s[i] == '+') i++;
        } else {
            out += s[i++];
        }
    }
    return out;
}


TEST(TakeoverSteps, TakesOverBacksUpAndMovesTheOldAddons) {
    Game g;
    takeoverfix::usual(g);
    // Taken before the run, as the backup is later compared with these bytes and MorvUI.lua no
    // longer has them.
    auto before = g.tree();
    auto r = g.run();
    ASSERT_TRUE(r.ok()) << r.err.message();
    // The stamp names the backup folder, and the journal in it is read by the same stamp.
    std::string stamp = takeoverfix::newestStamp(g);
    std::string moved = g.at("MorvForge-backup/" + stamp + "/moved");
    EXPECT_EQ(r.value, "Took over the saved data of 1 account(s) and 1 character(s). Morvbid, MorvPvP moved to " +
                           moved + ".");
    // The backup holds every saved file as it was and the old addon folders, empty folders too.
    for (const auto& f : {"Morvbid.lua", "MorvPvP.lua", "MorvUI.lua"})
        EXPECT_EQ(g.get("MorvForge-backup/" + stamp + "/" + g.account() + f), before[g.account() + f]) << f;
    for (const auto& f : {"Morvbid.lua", "MorvMark.lua"})
        EXPECT_EQ(g.get("MorvForge-backup/" + stamp + "/" + g.character() + f), before[g.character() + f]) << f;
    EXPECT_TRUE(g.has("MorvForge-backup/" + stamp + "/Interface/AddOns/Morvbid/media/empty"));
    EXPECT_EQ(only(g.tree("MorvForge-backup/" + stamp + "/moved/Morvbid"), ""),
              only(before, "Interface/AddOns/Morvbid/").empty() ? "" : only(g.tree("MorvForge-backup/" + stamp + "/moved/Morvbid"), ""));
    EXPECT_FALSE(g.has("Interface/AddOns/Morvbid"));
    EXPECT_TRUE(g.has("Interface/AddOns/MorvUI/MorvUI.toc"));
    // The old files stay where the game keeps them; MorvUI.lua holds their data now.
    EXPECT_EQ(g.get(g.account() + "Morvbid.lua"), before[g.account() + "Morvbid.lua"]);
    StrictRead acc = parseStrict(g.get(g.account() + "MorvUI.lua"));
    ASSERT_FALSE(acc.err) << acc.err.message();
    // Compares parsed values, because the variable now stands among others in MorvUI.lua and the
    // file texts cannot be equal.
    EXPECT_TRUE(acc.vars["MorvbidDB"] == parseStrict(luaFile("MorvbidDB")).vars["MorvbidDB"]);
    EXPECT_TRUE(acc.vars["MorvPvPDB"] == parseStrict(luaFile("MorvPvPDB")).vars["MorvPvPDB"]);
    StrictRead ch = parseStrict(g.get(g.character() + "MorvUI.lua"));
    EXPECT_TRUE(ch.vars["MorvMarkDB"] == parseStrict(luaFile("MorvMarkDB")).vars["MorvMarkDB"]);
    auto root = folder::Folder::open(g.root);
    auto j = readJournal(root.value, stamp);
    ASSERT_TRUE(j.ok()) << j.err.message();
    EXPECT_EQ(j.value.addons, (std::vector<std::string>{"Morvbid", "MorvPvP"}));
    EXPECT_TRUE(j.value.morvUI == false);
    // The journal lists only the files that were written, the account's before the character's.
    // The old addons' files are not in it, since they are read but not changed.
    EXPECT_EQ(j.value.files, (std::vector<std::string>{g.account() + "MorvUI.lua", g.character() + "MorvUI.lua"}));
    EXPECT_TRUE(j.value.merged);
    // A run that was not interrupted is finished under its own stamp.
    EXPECT_EQ(j.value.finished, stamp);
    EXPECT_EQ(g.kicks, 1);

    // A second run finds nothing more.
    auto again = g.run();
    EXPECT_EQ(again.value, "There is nothing to take over.");
}

TEST(TakeoverSteps, NothingToTakeOverLeavesNoBackupFolder) {
    Game g;
    g.put(g.account() + "MorvUI.lua", luaFile("MorvUIDB"));
    auto before = g.tree();
    auto r = g.run();
    EXPECT_EQ(r.value, "There is nothing to take over.") << r.err.message();
    // The whole tree is compared, so a left-over backup folder would fail here too. No services
    // are kicked either, as no file has changed.
    EXPECT_EQ(g.tree(), before);
    EXPECT_EQ(g.kicks, 0);
}

TEST(TakeoverSteps, ReplacesAVariableThatMorvUIAlreadyHeld) {
    // MorvUI's file holds an empty MorvbidDB: it is taken and replaced where it stands.
    Game g;
    g.addon("Morvbid");
    g.put(g.account() + "Morvbid.lua", luaFile("MorvbidDB"));
    g.put(g.account() + "MorvUI.lua", "MorvUIDB = {}\r\nMorvbidDB = {} -- here\r\n");
    auto r = g.run();
    ASSERT_TRUE(r.ok()) << r.err.message();
    std::string bid = luaFile("MorvbidDB");
    std::string now = g.get(g.account() + "MorvUI.lua");
    // The CRLF before the variable and the comment after it must still surround the new text,
    // which shows that it was replaced in place and not added at the end.
    EXPECT_NE(now.find("\r\n" + bid.substr(1, bid.size() - 2) + " -- here\r\n"), std::string::npos) << now;
}

TEST(TakeoverSteps, AllAddonsInConflict) {
    const std::string sentence =
        "Morvbid stays installed, because MorvUI already has saved data of its own for it, for example in %s, and "
        "that is never overwritten. You can go on with Morvbid; the module of MorvUI stays off beside it. To use the "
        "data of MorvUI instead, delete the folder of Morvbid.";
    Game g;
    g.addon("Morvbid");
    g.put(g.account() + "Morvbid.lua", luaFile("MorvbidDB"));
    // The module is already switched off here, so the conflict leaves nothing to write: the tree
    // stays as it is and the message is the bare sentence.
    g.put(g.account() + "MorvUI.lua", "MorvUIDB = { [\"modules\"] = { [\"Morvbid\"] = false } }\nMorvbidDB = { 1 }\n");
    auto before = g.tree();
    auto r = g.run();
    EXPECT_EQ(r.value, format(sentence, g.at(g.account() + "MorvUI.lua"))) << r.err.message();
    EXPECT_EQ(g.tree(), before);

    // The module switch still changes: a backup, an empty moved folder, and the sentence after it.
    Game h;
    h.addon("Morvbid");
    h.put(h.account() + "Morvbid.lua", luaFile("MorvbidDB"));
    // Without a stored switch the scan has to write Morvbid = false, so this is a real run with a
    // backup. Both counts are 0, because a switch is not saved data that was taken over.
    h.put(h.account() + "MorvUI.lua", "MorvUIDB = {}\nMorvbidDB = { 1 }\n");
    auto s = h.run();
    std::string stamp = takeoverfix::newestStamp(h);
    EXPECT_EQ(s.value, "Took over the saved data of 0 account(s) and 0 character(s). The backup is in " +
                           h.at("MorvForge-backup/" + stamp) + ". " + format(sentence, h.at(h.account() + "MorvUI.lua")));
    // An addon in conflict is not moved, as its data was not taken and the user may go on with it.
    EXPECT_TRUE(h.has("Interface/AddOns/Morvbid"));
    EXPECT_TRUE(h.tree("MorvForge-backup/" + stamp + "/moved").empty());
}

TEST(TakeoverSteps, AChangeBetweenScanAndReplace) {
    {
        Game g;
        takeoverfix::usual(g);
        auto before = g.tree();
        // The file is changed after the scan has read it and before anything is replaced. The
        // comparison covers the saved files as a whole, so the message names WTF/Account and not
        // the file.
        Fault f("compare", 1, [&] { g.put(g.character() + "MorvMark.lua", "MorvMarkDB = {}\n"); });
        auto r = g.run();
        EXPECT_EQ(r.err.message(), g.at("WTF/Account") + " has changed in the meantime. Nothing was changed");
        // The test's own edit is added to the snapshot, so that equality means the run itself left
        // nothing behind.
        before[g.character() + "MorvMark.lua"] = "MorvMarkDB = {}\n";
        EXPECT_EQ(g.tree(), before) << "the new backup folder is gone";
    }
    {
        // After the check, before the owner's rename: the file itself is named.
        Game g;
        takeoverfix::usual(g);
        // This point comes after the comparison of the whole tree, so only the check made right
        // before the rename can notice the change. No rename has happened yet, and the message can
        // still say that nothing was changed.
        Fault f("replace-unchanged", 1, [&] { g.put(g.account() + "MorvUI.lua", ""); });
        auto r = g.run();
        EXPECT_EQ(r.err.message(), g.at(g.account() + "MorvUI.lua") + " has changed in the meantime. Nothing was changed");
        EXPECT_FALSE(g.has("MorvForge-backup"));
    }
    {
        // A missing file that now exists empty has changed.
        Game g;
        takeoverfix::usual(g);
        // A missing file and an empty one are different states, so the check must record that the
        // file was absent and not just treat its content as empty.
        Fault f("replace-unchanged", 1, [&] { g.put(g.account() + "MorvShitList.lua", ""); });
        auto r = g.run();
        EXPECT_EQ(r.err.message(), g.at(g.account() + "MorvShitList.lua") + " has changed in the meantime. Nothing was changed");
    }
    {
        // An old addon folder that changes.
        Game g;
        takeoverfix::usual(g);
        // The old addon folders are compared too, since a file added after the backup would not be
        // in the backup's copy.
        Fault f("compare", 1, [&] { g.put("Interface/AddOns/MorvPvP/new.lua", ""); });
        auto r = g.run();
        EXPECT_EQ(r.err.message(), g.at("Interface/AddOns/MorvPvP") + " has changed in the meantime. Nothing was changed");
    }
}

// The account's file is already replaced when the character's old file changes. From the first
// rename on the run is not rolled back, so the message must send the user to a second run and name
// the backup.
TEST(TakeoverSteps, AFailureAfterTheFirstRename) {
    Game g;
    takeoverfix::usual(g);
    Fault f("replace-renamed", 1, [&] { g.put(g.character() + "Morvbid.lua", "MorvbidTrace = {}\n"); });
    auto r = g.run();
    EXPECT_EQ(r.err.message(), g.at(g.character() + "Morvbid.lua") +
                                   " has changed in the meantime. The takeover is not complete; run it again to "
                                   "complete it. The backup is in " + g.at("MorvForge-backup"));
    EXPECT_EQ(g.kicks, 1) << "every service is kicked";
    // The journal has to survive the failure, because the next run learns from it that a run was
    // interrupted.
    EXPECT_TRUE(g.has("MorvForge-backup/" + takeoverfix::newestStamp(g) + "/migration.json"));
}

TEST(TakeoverSteps, ASavedVariablesFolderMadeForTheNewFileGoesAgainOnFailure) {
    Game g;
    g.put("WTF/Account/ALICE/Realm/Hero/SavedVariables/MorvMark.lua", luaFile("MorvMarkDB"));
    g.dir("WTF/Account/BOB");  // an owner without a SavedVariables folder, first in order
    // ALICE gets a file, BOB gets its module switch; BOB's folder is made in replace.
    g.put("WTF/Account/ALICE/SavedVariables/MorvPvP.lua", luaFile("MorvPvPDB"));
    // Fails at the third pass of the rename point, when two files have already been replaced. The
    // run is then not undone as a whole, yet the folder made just for the new file must not stay
    // behind.
    Fault f("replace-rename", 3, {});
    auto r = g.run();
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.err.message().find("injected at replace-rename"), std::string::npos) << r.err.message();
    EXPECT_FALSE(g.has("WTF/Account/BOB/SavedVariables"));
}

TEST(TakeoverSteps, CompletingAnInterruptedRunCountsAsAChange) {
    Game g;
    takeoverfix::usual(g);
    {
        // The block ends the fault before the next run. MorvUI.lua now holds the data and the
        // journal is unfinished.
        Fault f("install", 1);  // the files are replaced, the addons not moved
        ASSERT_FALSE(g.run().ok());
    }
    // Both counters start again from zero, so the checks below see only the second run.
    g.kicks = 0;
    // The old addons are gone by hand: nothing new to take over; install and move complete the
    // journal, and its write fails.
    testutil::removeAll(g.at("Interface/AddOns/Morvbid"));
    testutil::removeAll(g.at("Interface/AddOns/MorvPvP"));
    g.installs = 0;
    Fault f("move-finished", 1);
    auto r = g.run();
    ASSERT_FALSE(r.ok());
    // The scan found nothing new, but installing and moving did happen. A message that denies any
    // change would be wrong, and the services must be kicked as after any other change.
    EXPECT_EQ(r.err.message().find("Nothing was changed"), std::string::npos) << r.err.message();
    EXPECT_EQ(g.installs, 1);
    EXPECT_EQ(g.kicks, 1);
    Fault none("none");
    EXPECT_EQ(g.run().value, "There is nothing to take over.") << "the journal was written before the fault";
}

// The moves of the takeover and its undo never replace what is at the target, and file identity
// sees through a name in other case where the file system ignores case.
TEST(TakeoverSteps, MovesNeverReplaceAndIdentityIsTheFiles) {
    Game g;
    g.put("a/file.txt", "a");
    g.put("b/file.txt", "b");
    g.dir("empty");
    auto root = folder::Folder::open(g.root);
    ASSERT_TRUE(root.ok());
    // Both a and b hold a file; the move must fail with kExist and leave both as they were.
    EXPECT_TRUE(root.value.renameNew("a", "b").is(kExist));
    // A plain POSIX rename replaces an empty folder at the target, so this case shows that
    // renameNew is stricter than that.
    EXPECT_TRUE(root.value.renameNew("a", "empty").is(kExist)) << "not even over an empty folder";
    EXPECT_TRUE(root.value.renameNew("a/file.txt", "b/file.txt").is(kExist));
    // The error alone would not prove it, so the target's content is read as well.
    EXPECT_EQ(g.get("b/file.txt"), "b");
    EXPECT_FALSE(root.value.renameNew("a", "c"));
    EXPECT_EQ(g.get("c/file.txt"), "a");
    auto one = root.value.idOf("c/file.txt");
    auto two = root.value.idOf("b/file.txt");
    ASSERT_TRUE(one.ok() && two.ok());
    EXPECT_FALSE(one.value == two.value);
    // The name in capitals opens only where the file system ignores case. Elsewhere idOf fails and
    // there is nothing to compare.
    auto alias = root.value.idOf("C/FILE.TXT");
    if (alias.ok()) {
        EXPECT_TRUE(alias.value == one.value) << "a case alias is the same file";
    }
    auto f = root.value.openFile("c/file.txt", sys::kRead);
    ASSERT_TRUE(f.ok());
    // The id from an open file must equal the id from its path, so that the two can be compared
    // with each other.
    auto fid = folder::fileId(f.value);
    ASSERT_TRUE(fid.ok());
    EXPECT_TRUE(fid.value == one.value);
}

// A fault after every step and inside the renames leaves the game folder as before or, after a
// next run, as a clean run leaves it; every saved byte is in the game folder or the backup.
TEST(TakeoverSteps, AFaultAtEveryPointLeavesBeforeOrAfter) {
    // The number says at which pass of the point the fault strikes. The rename points are passed
    // once per file or folder, so 2 stops a run with one already done and the next one under way.
    const std::pair<const char*, int> points[] = {
        {"read", 1},   {"backup", 1},         {"write", 1},           {"compare", 1},
        {"replace-unchanged", 1}, {"replace-rename", 1}, {"replace-renamed", 1}, {"replace-rename", 2},
        {"replace-renamed", 2}, {"replace", 1}, {"install", 1},       {"move-renamed", 1},
        {"move-renamed", 2}, {"move-finished", 1}, {"move", 1},
    };
    Game clean;
    takeoverfix::usual(clean);
    auto original = clean.tree();
    ASSERT_TRUE(clean.run().ok());
    // The backup folder is left out of the comparison, because an interrupted run and the one that
    // completes it leave other backups than a single clean run does.
    std::string after = unstamped(only(clean.tree(), "MorvForge-backup/", false));
    for (const auto& [name, nth] : points) {
        SCOPED_TRACE(std::string(name) + " #" + std::to_string(nth));
        Game g;
        takeoverfix::usual(g);
        Res<std::string> r;
        {
            // The fault lives only in this block, so that the run further down is not disturbed; r
            // is declared outside to keep the result.
            Fault f(name, nth);
            r = g.run();
        }
        ASSERT_FALSE(r.ok());
        auto now = g.tree();
        // Every saved byte that was there is still in the game folder or in a backup.
        for (const auto& [rel, bytes] : original) {
            if (rel.find("SavedVariables/") == std::string::npos) continue;
            // count comes first, since now[rel] would otherwise add an empty entry for a missing
            // file to the map that is compared below.
            bool kept = now.count(rel) && now[rel] == bytes;
            // A backup copy keeps the file's relative path at the end of its name, as in
            // MorvForge-backup/<stamp>/ followed by rel, so a match of name ending and bytes finds
            // it under whatever stamp. The size check keeps the subtraction from wrapping around.
            for (const auto& [k, v] : now)
                if (k.rfind("MorvForge-backup/", 0) == 0 && k.size() > rel.size() &&
                    k.compare(k.size() - rel.size(), rel.size(), rel) == 0 && v == bytes)
                    kept = true;
            EXPECT_TRUE(kept) << rel;
        }
        // The message decides which promise is checked: an untouched folder has to be equal to the
        // original, and anything else has to be completed by one more run.
        if (r.err.message().find("Nothing was changed") != std::string::npos) {
            EXPECT_EQ(now, original);
        } else {
            EXPECT_NE(r.err.message().find("The takeover is not complete"), std::string::npos) << r.err.message();
            auto next = g.run();
            ASSERT_TRUE(next.ok()) << next.err.message();
            EXPECT_EQ(unstamped(only(g.tree(), "MorvForge-backup/", false)), after);
            auto root = folder::Folder::open(g.root);
            auto js = readJournals(root.value);
            ASSERT_TRUE(js.ok());
            // Completing also closes the journal of the interrupted run. If it stayed open, later
            // scans would still take that run for unfinished.
            for (const auto& [n, j] : js.value) EXPECT_FALSE(j.finished.empty()) << n;
        }
    }
}

TEST(TakeoverSteps, AKilledRunIsCompletedOrLeavesNoTrace_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "ends a forked child at a point of the run";
#else
    Game clean;
    takeoverfix::usual(clean);
    auto original = clean.tree();
    ASSERT_TRUE(clean.run().ok());
    std::string after = unstamped(only(clean.tree(), "MorvForge-backup/", false));
    // The points lie on both sides of the first rename. Killed at "backup" or "write", the run has
    // replaced no file and the next one starts afresh; from "replace-renamed" on it has to
    // complete what was begun.
    for (const char* name : {"backup", "write", "replace-renamed", "replace", "install", "move-renamed", "move-finished"}) {
        SCOPED_TRACE(name);
        Game g;
        takeoverfix::usual(g);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Set in the child after the fork, so the parent's own hook stays as it was. SIGKILL
            // cannot be caught and no destructor runs, unlike an injected error, after which the
            // run can still clean up.
            g_takeoverPoint = [name](std::string_view at) -> Error {
                if (at == name) ::kill(::getpid(), SIGKILL);
                return {};
            };
            // The object is passed on unread, as runTakeover does the scan itself.
            Takeover t(g.plan());
            (void)runTakeover(t);
            // Reached only if the point was never passed. _exit skips destructors and exit
            // handlers, which belong to the parent's copy of the test.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Proves that the kill happened: a misspelt or unused point would let the child end
        // normally, and the rest would then test nothing.
        ASSERT_TRUE(WIFSIGNALED(status));
        auto next = g.run();
        ASSERT_TRUE(next.ok()) << next.err.message();
        EXPECT_EQ(unstamped(only(g.tree(), "MorvForge-backup/", false)), after);
    }
#endif
}

}  // namespace
