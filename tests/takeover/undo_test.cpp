#include "takeover/undo.h"

#include <gtest/gtest.h>


#include "platform/linuxlinks.h"
#include "takeover/control.h"
#include "takeoverfixture.h"
#include "testutil.h"

namespace {

using takeoverfix::Fault;
using takeoverfix::Game;
using takeoverfix::luaFile;

std::map<std::string, std::string> outsideBackup(const std::map<std::string, std::string>& tree) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : tree)
        if (k.rfind("MorvForge-backup", 0) != 0) out[k] = v;
    return out;
}

UndoPlan undoPlan(Game& g, const std::string& target = "") {
    UndoPlan p;
    p.rootPath = g.root;
    p.target = target;
    p.playing = [&g] { return g.playing ? g.playing() : Error(); };
    p.log = [&g](const std::string& l) { g.logs.push_back(l); };
    p.kick = [&g] { g.kicks++; };
    p.now = [&g] { return sys::SystemTime(std::chrono::milliseconds(g.nowMs)); };
    return p;
}

Res<std::string> undo(Game& g, const std::string& target = "") {
    Undo u(undoPlan(g, target));
    auto r = runUndo(u);
    u.t.close();
    g.nowMs += 1000;
    return r;
}


TEST(TakeoverUndo, PutsBackWhatTheTakeoverChanged) {
    Game g;
    takeoverfix::usual(g);
    auto original = g.tree();
    ASSERT_TRUE(g.run().ok());
    std::string stamp = takeoverfix::newestStamp(g);
    auto r = undo(g);
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value, "The takeover is undone. Back in the addon folder: MorvPvP, Morvbid. The saved data that MorvUI "
                       "had until now (2 files) is kept in " + g.at("MorvForge-backup/" + stamp) +
                           ", in the folder undone-<time>.");
    auto now = outsideBackup(g.tree());
    // MorvUI was not there before: the undo moved it away too.
    EXPECT_EQ(now, outsideBackup(original));
    auto root = folder::Folder::open(g.root);
    auto j = readJournal(root.value, stamp);
    EXPECT_TRUE(j.value.undone);
    EXPECT_TRUE(j.value.undoing.empty());
    EXPECT_EQ(j.value.answer, r.value);
    auto cut = takeoverCut(g.root);
    EXPECT_FALSE(cut.value);
    EXPECT_EQ(undo(g).err.message(), "there is no takeover to undo. Nothing was changed");
}

TEST(TakeoverUndo, Refusals) {
    Game g;
    EXPECT_EQ(undo(g).err.message(), "there is no takeover to undo. Nothing was changed");
    takeoverfix::usual(g);
    ASSERT_TRUE(g.run().ok());
    auto before = g.tree();
    EXPECT_EQ(undo(g, g.at("MorvForge-backup/20200101-000000.000")).err.message(),
              "the WoW folder or its last takeover has changed in the meantime; look at the settings again, then undo. "
              "Nothing was changed");
    g.playing = [] { return playingError("WoW is running."); };
    EXPECT_EQ(undo(g).err.message(), "WoW is running. Close WoW and undo again");
    EXPECT_EQ(g.tree(), before);
    g.playing = nullptr;
    EXPECT_TRUE(undo(g, undoTarget(g.root, [&] {
                    auto root = folder::Folder::open(g.root);
                    return readJournals(root.value).value;
                }())).ok());
}

TEST(TakeoverUndo, AThreeJournalChainIsUndoneFromTheOldestBackup) {
    Game g;
    takeoverfix::usual(g);
    auto original = g.tree();
    {
        Fault f("install");
        ASSERT_FALSE(g.run().ok());
    }
    g.put(g.account() + "MorvShitList.lua", luaFile("MorvShitListDB"));
    auto second = g.tree();
    {
        Fault f("install");
        ASSERT_FALSE(g.run().ok());
    }
    g.put("WTF/Account/BOB/SavedVariables/MorvPvP.lua", luaFile("MorvPvPDB"));
    auto r = g.run();
    ASSERT_TRUE(r.ok()) << r.err.message();
    auto root = folder::Folder::open(g.root);
    auto js = readJournals(root.value);
    ASSERT_EQ(js.value.size(), 3u);
    EXPECT_EQ(lastTakeover(js.value).size(), 3u);
    auto u = undo(g);
    ASSERT_TRUE(u.ok()) << u.err.message();
    auto now = outsideBackup(g.tree());
    auto want = outsideBackup(original);
    want[g.account() + "MorvShitList.lua"] = luaFile("MorvShitListDB");
    want["WTF/Account/BOB/"] = "";
    want["WTF/Account/BOB/SavedVariables/"] = "";
    want["WTF/Account/BOB/SavedVariables/MorvPvP.lua"] = luaFile("MorvPvPDB");
    EXPECT_EQ(now, want) << "every MorvUI.lua as before the oldest run";
    EXPECT_EQ(now[g.account() + "MorvUI.lua"], original[g.account() + "MorvUI.lua"]);
    js = readJournals(root.value);
    for (const auto& [n, j] : js.value) EXPECT_TRUE(j.undone) << n;
}

TEST(TakeoverUndo, AnEarlierTakeoverIsLeft) {
    Game g;
    takeoverfix::usual(g);
    ASSERT_TRUE(g.run().ok());
    g.put("WTF/Account/BOB/SavedVariables/MorvPvP.lua", luaFile("MorvPvPDB"));
    ASSERT_TRUE(g.run().ok());
    auto root = folder::Folder::open(g.root);
    EXPECT_EQ(lastTakeover(readJournals(root.value).value).size(), 1u);
    ASSERT_TRUE(undo(g).ok());
    EXPECT_EQ(lastTakeover(readJournals(root.value).value).size(), 1u) << "the earlier one is the next target";
}

TEST(TakeoverUndo, AnInterruptedUndoCutsUploadsAndIsCompletedByTheNext) {
    const std::pair<const char*, int> points[] = {
        {"undo-read", 1}, {"undo-prepare", 1}, {"mark-written", 1}, {"undo-mark", 1}, {"undo-rename", 1},
        {"undo-rename", 3}, {"undo-returnAddons", 1}, {"undo-removeAddon", 1}, {"undo-returnFiles", 1},
        {"finish-written", 1}, {"undo-finish", 1},
    };
    for (const auto& [name, nth] : points) {
        SCOPED_TRACE(std::string(name) + " #" + std::to_string(nth));
        Game g;
        takeoverfix::usual(g);
        auto original = g.tree();
        ASSERT_TRUE(g.run().ok());
        auto taken = g.tree();
        Res<std::string> r;
        {
            Fault f(name, nth);
            r = undo(g);
        }
        ASSERT_FALSE(r.ok());
        // Every saved byte of before the takeover is in the game folder or a backup.
        auto now = g.tree();
        for (const auto& [rel, bytes] : original) {
            if (rel.find("SavedVariables/") == std::string::npos) continue;
            bool kept = now.count(rel) && now[rel] == bytes;
            for (const auto& [k, v] : now)
                if (k.rfind("MorvForge-backup/", 0) == 0 && v == bytes && k.size() > rel.size() &&
                    k.compare(k.size() - rel.size(), rel.size(), rel) == 0)
                    kept = true;
            EXPECT_TRUE(kept) << rel;
        }
        if (r.err.message().find("Nothing was changed") != std::string::npos) {
            EXPECT_EQ(now, taken);
            continue;
        }
        EXPECT_NE(r.err.message().find("The undo is not complete; run it again to complete it"), std::string::npos)
            << r.err.message();
        auto cut = takeoverCut(g.root);
        ASSERT_TRUE(cut.ok()) << cut.err.message();
        bool written = std::string(name) == "undo-finish" || std::string(name) == "finish-written";
        if (!written) {
            EXPECT_TRUE(cut.value) << "uploads wait";
            auto again = undo(g);
            ASSERT_TRUE(again.ok()) << again.err.message();
        }
        // After the last journal write the undo is done; a next one finds nothing more.
        EXPECT_EQ(outsideBackup(g.tree()), outsideBackup(original));
        EXPECT_FALSE(takeoverCut(g.root).value);
    }
}

TEST(TakeoverUndo, ADestinationThatAppears) {
    Game g;
    takeoverfix::usual(g);
    ASSERT_TRUE(g.run().ok());
    Fault f("undo-mark", 1, [&] { g.dir("Interface/AddOns/Morvbid"); g.put("Interface/AddOns/MorvPvP/x", ""); });
    auto r = undo(g);
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_NE(r.value.find("Already in the addon folder and left as they are: MorvPvP, Morvbid."), std::string::npos)
        << r.value;
}

TEST(TakeoverUndo, LostAddonsAndOldFilesThatExistAreLeft) {
    Game g;
    takeoverfix::usual(g);
    ASSERT_TRUE(g.run().ok());
    std::string stamp = takeoverfix::newestStamp(g);
    testutil::removeAll(g.at("MorvForge-backup/" + stamp + "/moved/MorvPvP"));
    testutil::removeAll(g.at("MorvForge-backup/" + stamp + "/Interface/AddOns/MorvPvP"));
    g.put(g.account() + "Morvbid.lua", "MorvbidDB = { 1 }\n");  // changed since: never overwritten
    testutil::removeAll(g.at(g.character() + "MorvMark.lua"));  // gone: put back
    auto r = undo(g);
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_NE(r.value.find("Not in the backup any more, so they are not back: MorvPvP."), std::string::npos) << r.value;
    EXPECT_EQ(g.get(g.account() + "Morvbid.lua"), "MorvbidDB = { 1 }\n");
    EXPECT_EQ(g.get(g.character() + "MorvMark.lua"), luaFile("MorvMarkDB"));
}

// The backup's WTF gives back only MorvUI.lua and the old addons' own saved files, never through
// a link.
TEST(TakeoverUndo, TheBackupGivesBackOnlySavedFilesOfItsOwn) {
    Game g;
    takeoverfix::usual(g);
    ASSERT_TRUE(g.run().ok());
    std::string stamp = takeoverfix::newestStamp(g);
    std::string b = "MorvForge-backup/" + stamp + "/";
    g.put(b + g.account() + "Other.lua", "Other = {}\n");
    g.put(b + "WTF/Account/ALICE/config-cache.wtf", "SET x 1\n");
    g.put(b + "WTF/Config.wtf", "SET y 1\n");
    linuxlinks::Links links;
    g.put("outside.lua", "MorvShitListDB = { [\"planted\"] = true }\n");
    bool linked = links.make(g.at(b + g.account() + "MorvShitList.lua"), g.at("outside.lua"), true);
    auto r = undo(g);
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_FALSE(g.has(g.account() + "Other.lua"));
    EXPECT_FALSE(g.has("WTF/Account/ALICE/config-cache.wtf"));
    EXPECT_FALSE(g.has("WTF/Config.wtf"));
    if (linked) {
        EXPECT_FALSE(g.has(g.account() + "MorvShitList.lua")) << "a link in the backup is not followed";
    }
}

}  // namespace
