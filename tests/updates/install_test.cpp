#include <gtest/gtest.h>


#include "updates/addonfixture.h"
#include "updates/addondata.h"
#include "platform/folder.h"
#include "updates/install.h"
#include "platform/proc.h"
#include "updates/worktree.h"
#include "core/wow.h"
#include "updates/apply.h"

using namespace addonfix;

namespace {

// RFC 3339 as the record writes it: whole seconds, up to nine decimals without trailing zeros, and
// "Z" or the local offset.
bool rfc3339(const std::string& t) {
    if (t.size() < 20 || !testutil::shaped(t.substr(0, 19), "9999-99-99T99:99:99")) return false;
    size_t i = 19;
    if (t[i] == '.') {
        size_t j = i + 1;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') j++;
        if (j == i + 1 || j - i - 1 > 9 || t[j - 1] == '0') return false;
        i = j;
    }
    std::string zone = t.substr(i);
    return zone == "Z" || testutil::shaped(zone, "+99:99") || testutil::shaped(zone, "-99:99");
}

// The installed MorvUI 1.4.1 with both data files, its table of contents listing the Morvshit
// file first.
const std::map<std::string, std::string> kOld = {
    {"MorvUI.toc", "## Interface: 11200\n## Version: 1.4.1\nCore.lua\nOld.lua\nShitList/Data.lua\nMorvbid\\Data.lua\n"},
    {"Core.lua", "-- the old core\n"},
    {"Old.lua", "-- only in the old version\n"},
    {"Media/Logo.tga", std::string("old\0logo", 8)},
};
const std::map<std::string, std::string> kData = {
    {"Morvbid/Data.lua", "MorvbidData = { prices = 1 }\n"},
    {"ShitList/Data.lua", "ShitListData = { players = 2 }\n"},
};
// The release 1.4.2.
const AddonFiles kNew = {
    {"MorvUI.toc", "## Interface: 11200\n## Version: 1.4.2\nCore.lua\nNew.lua\n"},
    {"Core.lua", "-- the new core\n"},
    {"New.lua", "-- only in the new version\n"},
    {"Media/Logo.tga", std::string("new\0logo\xff", 9)},
    {"Locale/Empty.lua", ""},
};
const std::string kNewToc = kNew.at("MorvUI.toc") + "ShitList\\Data.lua\nMorvbid\\Data.lua\n";

std::map<std::string, std::string> withData(std::map<std::string, std::string> files, const std::string& toc = "") {
    for (const auto& d : kData) files.insert(d);
    if (!toc.empty()) files["MorvUI.toc"] = toc;
    return files;
}

// A snapshot as `snapshot` gives it for a folder holding these files.
std::map<std::string, std::string> expected(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> out;
    for (const auto& [rel, body] : files) {
        out[rel] = body;
        for (size_t p = rel.find('/'); p != std::string::npos; p = rel.find('/', p + 1)) out[rel.substr(0, p + 1)] = "";
    }
    return out;
}
const auto kOldTree = expected(withData(kOld));
const auto kNewTree = expected(withData(kNew, kNewToc));

// Sets the data files' times to a fixed moment in the past, so a copy that lost them shows.
void ageData(const Game& g) {
    auto f = folder::Folder::open(g.morvui);
    ASSERT_TRUE(f.ok());
    for (const auto& [rel, body] : kData) ASSERT_FALSE(f.value.setTimes(rel, 1500000000123456700LL, 1500000000123456700LL));
}

// The tree below a folder of Interface/AddOns, as snapshot(addons) shows it.
std::map<std::string, std::string> under(const std::string& folder, const std::map<std::string, std::string>& tree) {
    std::map<std::string, std::string> out{{folder + "/", ""}};
    for (const auto& [rel, body] : tree) out[folder + "/" + rel] = body;
    return out;
}
std::map<std::string, std::string> merged(std::initializer_list<std::map<std::string, std::string>> parts) {
    std::map<std::string, std::string> out;
    for (const auto& p : parts) out.insert(p.begin(), p.end());
    return out;
}
const std::string kStagingDir = kStaging;
const std::map<std::string, std::string> kMarkerOnly = {{kStagingDir + "/", ""}, {kStagingDir + "/morvforge.txt", std::string(kMarker)}};

// Interface/AddOns as a failure after the step leaves it, before anything puts it right: the
// staging folder is removed again after a failure before the swap, stays as the swap left it
// after a failed swap, and is cleaned up to the step that failed after a swap that worked.
std::map<std::string, std::string> leftAfter(const std::string& step, bool first) {
    auto oldMorvUI = first ? std::map<std::string, std::string>{} : under("MorvUI", kOldTree);
    auto newMorvUI = under("MorvUI", first ? expected(kNew) : kNewTree);
    auto newStaged = under(kStagingDir + "/new", first ? expected(kNew) : kNewTree);
    if (step == "moved") return merged({oldMorvUI, kMarkerOnly, newStaged});
    if (step == "swapped" || step == "removed-new")
        return merged({newMorvUI, kMarkerOnly, first ? std::map<std::string, std::string>{} : under(kStagingDir + "/old", kOldTree)});
    // The previous MorvUI is removed under the name "new", never as "old".
    if (step == "renamed-old") return merged({newMorvUI, kMarkerOnly, under(kStagingDir + "/new", kOldTree)});
    if (step == "removed-old") return merged({newMorvUI, kMarkerOnly});
    if (step == "removed-marker") return merged({newMorvUI, {{kStagingDir + "/", ""}}});
    return oldMorvUI;  // before the swap
}

// What MorvUI holds once anything opened it (an interrupted swap put back first).
std::map<std::string, std::string> opened(const Game& g) {
    auto m = openAddon(g.forever);
    if (!m.ok()) return {{"<" + m.err.message() + ">", ""}};
    m.value.close();
    return snapshot(g.morvui);
}

struct InstallTest : ::testing::Test {
    void SetUp() override {
        setRestoreAddon(restoreAddon);
        g_renamePauseMs = 1;
    }
    void TearDown() override {
        g_installStep = nullptr;
        g_renamePauseMs = 50;
    }
};

bool drained(App& a) {
    bool all = true;
    for (auto& s : a.services) all = s->kick.take() && all;
    return all;
}

}  // namespace

// ---- The transaction ---------------------------------------------------------------------------

using Install = InstallTest;

TEST_F(Install, AFirstInstallMakesTheFoldersAndASecondOneWritesNothing) {
    Game g;
    TestApp a(g.forever);
    std::string log = logged([&] { ASSERT_FALSE(installAddon(*a, kNew, "")); });
    EXPECT_EQ(log.find("Installed MorvUI (5 files). If WoW is running, restart it once.") != std::string::npos, true)
        << log;
    EXPECT_EQ(snapshot(g.morvui), expected(kNew));
    EXPECT_FALSE(exists(g.staging));
    EXPECT_TRUE(drained(*a));  // each linked service fetches its data file at once

    AddonRecord rec = a.record(g.forever);
    EXPECT_EQ(rec.files, (std::vector<std::string>{"Core.lua", "Locale/Empty.lua", "Media/Logo.tga", "MorvUI.toc", "New.lua"}));
    EXPECT_TRUE(rfc3339(rec.newList))
        << rec.newList;
    std::string saved = a.saved();
    EXPECT_NE(saved.find("\"Files\": [\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"NewList\": \"" + rec.newList + "\""), std::string::npos) << saved;
    EXPECT_NE(saved.find(dumpJson(Json(addonKey(g.forever)))), std::string::npos) << saved;

    // The same release again: nothing written, nothing logged, the record as it was.
    auto before = times(g.morvui);
    log = logged([&] { ASSERT_FALSE(installAddon(*a, kNew, "")); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(times(g.morvui), before);
    EXPECT_EQ(a.saved(), saved);
    EXPECT_FALSE(drained(*a));
}

TEST_F(Install, AnUpdateKeepsTheDataFilesTheirTimesAndTheirOrder) {
    Game g(withData(kOld));
    ageData(g);
    auto dataTimes = std::map<std::string, int64_t>{{"Morvbid/Data.lua", modOf(g.at("Morvbid/Data.lua"))},
                                                    {"ShitList/Data.lua", modOf(g.at("ShitList/Data.lua"))}};
    TestApp a(g.forever);
    std::string log = logged([&] { ASSERT_FALSE(installAddon(*a, kNew, "")); });
    EXPECT_NE(log.find("Updated MorvUI, with a new file list. If WoW is running, restart it once."), std::string::npos)
        << log;
    EXPECT_EQ(snapshot(g.morvui), kNewTree);
    for (const auto& [rel, mod] : dataTimes) EXPECT_EQ(modOf(g.at(rel)), mod) << rel;
    EXPECT_FALSE(exists(g.staging));
    EXPECT_FALSE(drained(*a));  // MorvUI had a table of contents: no service is kicked
    EXPECT_FALSE(a.record(g.forever).newList.empty());
}

TEST_F(Install, ATableOfContentsThatOnlyGainsTheDataLinesKeepsNewList) {
    // The installed list equals the release's with the installed data lines at its end.
    auto installed = withData(kOld, kNewToc);
    Game g(installed);
    TestApp a(g.forever);
    a->cfg.addons[addonKey(g.forever)] = AddonRecord{{"Core.lua"}, "2020-01-02T03:04:05Z"};
    std::string log = logged([&] { ASSERT_FALSE(installAddon(*a, kNew, "")); });
    EXPECT_NE(log.find("Updated MorvUI. /reload in game to load it."), std::string::npos) << log;
    EXPECT_EQ(snapshot(g.morvui), kNewTree);
    EXPECT_EQ(a.record(g.forever).newList, "2020-01-02T03:04:05Z");
    EXPECT_EQ(a.record(g.forever).files.size(), 5u);
}

TEST_F(Install, RefusalsChangeNothing) {
    TempDir tree;
    struct Case {
        const char* what;
        std::function<void(Game&, TestApp&, std::string& from)> setUp;
        std::function<std::string(const Game&)> want;
    } cases[] = {
        {"an older release", [](Game&, TestApp&, std::string&) {},
         [](const Game&) { return "the offered MorvUI 1.4.0 is older than the installed 1.4.1"; }},
        {"settings held in memory only", [](Game&, TestApp& a, std::string&) { a->imported = false; },
         [](const Game&) {
             return "MorvUI is not installed or updated while the settings cannot be saved; repair the file that the "
                    "log names, then restart MorvForge";
         }},
        {"no game folder", [](Game&, TestApp& a, std::string&) { a->cfg.wow.clear(); },
         [](const Game&) { return "Give the World of Warcraft folder, the one holding _forever_."; }},
        {"a foreign staging folder",
         [](Game& g, TestApp&, std::string&) {
             writeFiles(g.staging, {{"notes.txt", "mine"}, {"morvforge.txt", std::string(kMarker)}});
         },
         [](const Game& g) { return g.staging + " holds files that are not from MorvForge; move the folder away"; }},
        {"a working tree inside the addon folder",
         [](Game& g, TestApp&, std::string& from) {
             from = sys::join(g.addons, "MyTree");
             writeFiles(from, {{"MorvUI.toc", "## Version: 1.0.0\n"}});
         },
         [](const Game& g) { return "the working tree and " + g.addons + " must not contain each other"; }},
    };
    for (const auto& c : cases) {
        Game g(withData(kOld));
        TestApp a(g.forever);
        std::string from;
        c.setUp(g, a, from);
        auto before = snapshot(g.addons);
        AddonFiles offered = kNew;
        if (std::string(c.what) == "an older release") offered["MorvUI.toc"] = "## Version: 1.4.0\n";
        Error err = installAddon(*a, offered, from);
        EXPECT_EQ(err ? err.message() : "", c.want(g)) << c.what;
        EXPECT_EQ(snapshot(g.addons), before) << c.what;
    }
    // A working tree may install an older version.
    Game g(withData(kOld));
    TestApp a(g.forever);
    writeFiles(tree.path(), {{"MorvUI.toc", "## Version: 1.0.0\n"}});
    Error err = installAddon(*a, {{"MorvUI.toc", "## Version: 1.0.0\n"}}, tree.path());
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(readText(g.at("MorvUI.toc")), "## Version: 1.0.0\nShitList\\Data.lua\nMorvbid\\Data.lua\n");
}

TEST_F(Install, AFileWhereAFolderBelongsIsALayoutError) {
    Game g;
    writeText(sys::join(g.forever, "Interface"), "not a folder");
    TestApp a(g.forever);
    Error err = installAddon(*a, kNew, "");
    EXPECT_TRUE(err.is(kLayoutError));
    EXPECT_EQ(err.message(), sys::join(g.forever, "Interface") + " is a link; replace it with a real folder");
}

TEST_F(Install, MorvUIChangedWhileTheNewFilesWereWritten) {
    Game g(withData(kOld));
    TestApp a(g.forever);
    g_installStep = [&](std::string_view step) {
        if (step == "written") writeText(g.at("MorvUI.toc"), "## Version: 1.4.1\n-- edited meanwhile\n");
        return Error();
    };
    Error err = installAddon(*a, kNew, "");
    EXPECT_EQ(err ? err.message() : "", "MorvUI has changed in the meantime");
    EXPECT_EQ(readText(g.at("MorvUI.toc")), "## Version: 1.4.1\n-- edited meanwhile\n");
    EXPECT_EQ(readText(g.at("Old.lua")), kOld.at("Old.lua"));
    EXPECT_FALSE(exists(g.staging));
}

TEST_F(Install, TheRunningProgramInsideMorvUIStopsTheSwap) {
    Game g(withData(kOld));
    Links links;
    bool ran = false;
    auto fn = [&] {
        ran = true;
        return Error();
    };
    std::string inside = g.at("Tools/morvforge.exe");
    writeFiles(g.morvui, {{"Tools/morvforge.exe", "MZ"}});
    Error err = programsApart({inside}, g.morvui, fn);
    EXPECT_EQ(err ? err.message() : "",
              "the program " + inside + " lies in " + g.morvui +
                  ", which is replaced or moved away; end MorvForge, move the program to a folder of its own and start "
                  "it there");
    EXPECT_FALSE(ran);
    // Not there, or elsewhere: the function runs.
    EXPECT_FALSE(programsApart({g.at("Tools/gone.exe"), sys::join(g.t.path(), "x.exe")}, g.morvui, fn));
    EXPECT_TRUE(ran);
    // Reached through a link to MorvUI, the program still lies in it.
    std::string link = sys::join(g.t.path(), "linked");
    if (!links.make(g.morvui, link)) GTEST_SKIP() << "this system cannot make links";
    ran = false;
    EXPECT_TRUE(programsApart({in(link, "Tools/morvforge.exe")}, g.morvui, fn));
    EXPECT_FALSE(ran);
}

// ---- The staging folder ----------------------------------------------------------------------------

TEST_F(Install, TheStagingFolderIsOursOrForeign) {
    std::string marker(kMarker);
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // a name ending in "/" is a folder
        bool pending;
    } cases[] = {
        {"empty", {}, true},
        {"the marker", {{"morvforge.txt", marker}}, true},
        {"the first 20 bytes of the marker", {{"morvforge.txt", marker.substr(0, 20)}}, true},
        {"an empty marker", {{"morvforge.txt", ""}}, true},
        {"the marker, new and old", {{"morvforge.txt", marker}, {"new/Core.lua", "x"}, {"old/MorvUI.toc", "y"}}, true},
        {"the marker and an empty new", {{"morvforge.txt", marker}, {"new/", ""}}, true},
        {"new without the marker", {{"new/Core.lua", "x"}}, false},
        {"a file beside the marker", {{"morvforge.txt", marker}, {"readme.txt", "x"}}, false},
        {"another folder", {{"morvforge.txt", marker}, {"backup/", ""}}, false},
        {"new as a file", {{"morvforge.txt", marker}, {"new", "x"}}, false},
        {"a marker with other text", {{"morvforge.txt", "My notes.\n"}}, false},
        {"a marker longer than ours", {{"morvforge.txt", marker + "x"}}, false},
        {"a partial marker beside new", {{"morvforge.txt", marker.substr(0, 20)}, {"new/Core.lua", "x"}}, false},
    };
    for (const auto& c : cases) {
        Game g(withData(kOld));
        ASSERT_FALSE(sys::makeDirAll(g.staging, 0755));
        for (const auto& [rel, body] : c.files) {
            if (rel.back() == '/') ASSERT_FALSE(sys::makeDirAll(in(g.staging, rel.substr(0, rel.size() - 1)), 0755));
            else writeFiles(g.staging, {{rel, body}});
        }
        auto addons = openAddons(g.forever);
        ASSERT_TRUE(addons.ok());
        auto pending = checkUpdate(addons.value);
        addons.value.close();
        TestApp a(g.forever);
        auto before = snapshot(g.staging);
        Error err = installAddon(*a, kNew, "");
        if (c.pending) {
            EXPECT_TRUE(pending.ok() && pending.value) << c.what;
            EXPECT_FALSE(err) << c.what << ": " << err.message();
            EXPECT_FALSE(exists(g.staging)) << c.what;
            EXPECT_EQ(snapshot(g.morvui), kNewTree) << c.what;
        } else {
            std::string sentence = g.staging + " holds files that are not from MorvForge; move the folder away";
            EXPECT_TRUE(pending.err.is(kLayoutError)) << c.what;
            EXPECT_EQ(pending.err.message(), sentence) << c.what;
            EXPECT_EQ(err ? err.message() : "", sentence) << c.what;
            EXPECT_EQ(snapshot(g.staging), before) << c.what;
            EXPECT_EQ(snapshot(g.morvui), kOldTree) << c.what;
        }
    }
}

TEST_F(Install, AStagingFolderThatIsALinkIsRefused) {
    Game g(withData(kOld));
    TempDir elsewhere;
    Links links;
    if (!links.make(elsewhere.path(), g.staging)) GTEST_SKIP() << "this system cannot make links";
    TestApp a(g.forever);
    Error err = installAddon(*a, kNew, "");
    EXPECT_TRUE(err.is(kLayoutError));
    EXPECT_EQ(err.message(), g.staging + " is a link; replace it with a real folder");
    EXPECT_TRUE(snapshot(elsewhere.path()).empty());
    EXPECT_EQ(snapshot(g.morvui), kOldTree);
}

// ---- Recovery ----------------------------------------------------------------------------------------

TEST_F(Install, AHalfSwappedMorvUIIsPutBackByTheNextOpen) {
    Game g;
    writeFiles(g.staging, {{"morvforge.txt", std::string(kMarker)}});
    writeFiles(in(g.staging, "old"), withData(kOld));
    writeFiles(in(g.staging, "new"), withData(kNew, kNewToc));
    std::string log = logged([&] {
        auto installed = addonInstalled(g.forever);  // what the health list asks
        EXPECT_TRUE(installed.ok() && installed.value);
    });
    EXPECT_NE(log.find("Restored MorvUI after an interrupted update."), std::string::npos) << log;
    EXPECT_EQ(snapshot(g.morvui), kOldTree);
    EXPECT_TRUE(exists(in(g.staging, "new/New.lua")));
    EXPECT_FALSE(exists(in(g.staging, "old")));

    // The following install clears the rest.
    TestApp a(g.forever);
    ASSERT_FALSE(installAddon(*a, kNew, ""));
    EXPECT_EQ(snapshot(g.morvui), kNewTree);
    EXPECT_FALSE(exists(g.staging));
}

TEST_F(Install, AnInterruptedFirstInstallLeavesNoMorvUI) {
    Game g;
    writeFiles(g.staging, {{"morvforge.txt", std::string(kMarker)}, {"new/Core.lua", "partial"}});
    std::string log = logged([&] {
        auto installed = addonInstalled(g.forever);
        EXPECT_TRUE(installed.ok() && !installed.value);
    });
    EXPECT_EQ(log, "");
    TestApp a(g.forever);
    ASSERT_FALSE(installAddon(*a, kNew, ""));
    EXPECT_EQ(snapshot(g.morvui), expected(kNew));
    EXPECT_FALSE(exists(g.staging));
}

TEST_F(Install, AForeignStagingFolderIsNeverPutBack) {
    std::string marker(kMarker);
    struct Case {
        const char* what;
        std::map<std::string, std::string> beside;  // beside "old" in the staging folder
    } cases[] = {
        {"a file beside the marker", {{"morvforge.txt", marker}, {"notes.txt", "mine"}}},
        {"a marker with other text", {{"morvforge.txt", "Made by another MorvForge.\n"}}},
        {"a partly written marker", {{"morvforge.txt", marker.substr(0, 20)}}},
        {"no marker", {}},
    };
    for (const auto& c : cases) {
        Game g;  // MorvUI missing, as after the first rename of a swap
        writeFiles(g.staging, c.beside);
        writeFiles(in(g.staging, "old"), withData(kOld));
        auto before = snapshot(g.addons);
        std::string sentence = g.staging + " holds files that are not from MorvForge; move the folder away";
        std::string log = logged([&] {
            auto installed = addonInstalled(g.forever);
            EXPECT_FALSE(installed.value) << c.what;
            EXPECT_TRUE(installed.err.is(kLayoutError)) << c.what;
            EXPECT_EQ(installed.err.message(), sentence) << c.what;
            EXPECT_EQ(snapshot(g.addons), before) << c.what;
            TestApp a(g.forever);
            Error err = installAddon(*a, kNew, "");
            EXPECT_EQ(err ? err.message() : "", sentence) << c.what;
        });
        EXPECT_EQ(count(log, "Restored MorvUI"), 0) << c.what;
        EXPECT_EQ(snapshot(g.addons), before) << c.what;
    }
}

TEST_F(Install, AProgramInsideMorvUILeavesNoStagingFolder) {
    Game g(withData(kOld));
    std::string inside = g.at("Tools/morvforge.exe");
    writeFiles(g.morvui, {{"Tools/morvforge.exe", "MZ"}});
    auto before = snapshot(g.addons);
    TempDir conf;
    bool recorded = false;
    InstallPlan p;
    p.settings = conf.path();
    p.canSave = true;
    p.wow = g.forever;
    p.record = [&](const std::string&, const AddonFiles&, bool) {
        recorded = true;
        return Error();
    };
    p.apart = [&](const std::string& folder, const std::function<Error()>& swap) {
        return programsApart({inside}, folder, swap);
    };
    Error err = installFiles(p, kNew, "");
    EXPECT_EQ(err ? err.message() : "",
              "the program " + inside + " lies in " + g.morvui +
                  ", which is replaced or moved away; end MorvForge, move the program to a folder of its own and start "
                  "it there");
    EXPECT_EQ(snapshot(g.addons), before);
    EXPECT_FALSE(recorded);
}

TEST_F(Install, TheSameFilesAreAllTheNewOnesAndNoOthers) {
    auto without = [](std::map<std::string, std::string> files, const std::string& rel) {
        files.erase(rel);
        return files;
    };
    auto with = [](std::map<std::string, std::string> files, const std::string& rel, const std::string& body) {
        files[rel] = body;
        return files;
    };
    const auto newTree = expected(kNew);
    struct Case {
        const char* what;
        std::map<std::string, std::string> installed;
        bool same;
        std::map<std::string, std::string> after;  // MorvUI after an install of the new files
    } cases[] = {
        {"the new files", kNew, true, newTree},
        // The new table of contents gains the installed data files' lines, so this one is installed.
        {"the new files and the data files", withData(kNew), true,
         expected(withData(kNew, kNew.at("MorvUI.toc") + "Morvbid\\Data.lua\nShitList\\Data.lua\n"))},
        {"one new file missing", without(kNew, "Locale/Empty.lua"), false, newTree},
        {"one file more", with(kNew, "Extra.lua", "x"), false, newTree},
        {"one file changed", with(kNew, "Core.lua", "-- edited\n"), false, newTree},
        {"one file longer", with(kNew, "Locale/Empty.lua", " "), false, newTree},
        {"only the table of contents", {{"MorvUI.toc", kNew.at("MorvUI.toc")}}, false, newTree},
    };
    for (const auto& c : cases) {
        Game g(c.installed);
        auto morvui = openAddon(g.forever);
        ASSERT_TRUE(morvui.ok()) << morvui.err.message();
        EXPECT_EQ(sameFiles(morvui.value, kNew), c.same) << c.what;
        morvui.value.close();
        TestApp a(g.forever);
        ASSERT_FALSE(installAddon(*a, kNew, "")) << c.what;
        EXPECT_EQ(snapshot(g.morvui), c.after) << c.what;
    }
}

// ---- Reads below the game folder -------------------------------------------------------------------

TEST_F(Install, TheFileReaderStopsAtItsLimit) {
    Game g(withData(kOld));
    sparseFile(g.at("Media/Big.tga"), kFileLimit + 1);
    sparseFile(g.at("Media/Full.tga"), kFileLimit);
    writeText(g.at("Media/Small.tga"), "12345");
    auto morvui = openAddon(g.forever);
    ASSERT_TRUE(morvui.ok()) << morvui.err.message();
    ReadMeter meter;
    auto big = readRegular(morvui.value, "Media/Big.tga");
    EXPECT_EQ(big.ok() ? "" : big.err.message(), "Media/Big.tga is too large");
    EXPECT_TRUE(big.err.is(kTooLarge));
    EXPECT_TRUE(meter.little());
    auto full = readRegular(morvui.value, "Media/Full.tga");
    ASSERT_TRUE(full.ok()) << full.err.message();
    EXPECT_EQ((int64_t)full.value.size(), kFileLimit);
    // A limit of the caller's own.
    EXPECT_EQ(readRegular(morvui.value, "Media/Small.tga", 5).value, "12345");
    EXPECT_EQ(readRegular(morvui.value, "Media/Small.tga", 4).err.message(), "Media/Small.tga is too large");
}

TEST_F(Install, ALargeInstalledFileIsComparedWithoutReadingIt) {
    Game g(kNew);
    sparseFile(g.at("Core.lua"), kFileLimit + 1);
    auto morvui = openAddon(g.forever);
    ASSERT_TRUE(morvui.ok()) << morvui.err.message();
    ReadMeter meter;
    EXPECT_FALSE(sameFiles(morvui.value, kNew));
    EXPECT_TRUE(meter.little());
    morvui.value.close();
    // The next install puts the release's file in its place.
    TestApp a(g.forever);
    ASSERT_FALSE(installAddon(*a, kNew, ""));
    EXPECT_EQ(readText(g.at("Core.lua")), kNew.at("Core.lua"));
}

TEST_F(Install, AMarkerOverItsLengthIsForeignAndStaysUnread) {
    Game g(withData(kOld));
    sparseFile(in(g.staging, "morvforge.txt"), kFileLimit + 1);
    auto addons = openAddons(g.forever);
    ASSERT_TRUE(addons.ok());
    ReadMeter meter;
    auto pending = checkUpdate(addons.value);
    EXPECT_EQ(pending.err.message(), g.staging + " holds files that are not from MorvForge; move the folder away");
    EXPECT_TRUE(meter.little());
}

TEST_F(Install, ADataFileOverTheLimitStopsTheInstall) {
    Game g(withData(kOld));
    sparseFile(g.at("Morvbid/Data.lua"), kFileLimit + 1);
    TestApp a(g.forever);
    Error err = installAddon(*a, kNew, "");
    EXPECT_EQ(err ? err.message() : "", "Morvbid/Data.lua is too large");
    EXPECT_EQ(sys::lstat(g.at("Morvbid/Data.lua")).value.size, kFileLimit + 1);  // kept as it was
    EXPECT_EQ(readText(g.at("MorvUI.toc")), kOld.at("MorvUI.toc"));
    EXPECT_FALSE(exists(g.staging));
}

// A failure after any step of the transaction leaves either the old MorvUI or the new one, and
// the next install brings the new one.
TEST_F(Install, AFailureAfterAnyStepLeavesTheOldOrTheNewMorvUI) {
    for (bool first : {false, true}) {
        std::vector<std::string> steps;
        for (int k = 1;; k++) {
            Game g = first ? Game() : Game(withData(kOld));
            if (!first) ageData(g);
            auto oldTimes = times(g.morvui);
            TestApp a(g.forever);
            int calls = 0;
            std::string at;
            g_installStep = [&](std::string_view step) {
                if (++calls != k) return Error();
                at = std::string(step);
                return Error("injected after " + at);
            };
            Error err;
            std::string log = logged([&] { err = installAddon(*a, kNew, ""); });
            g_installStep = nullptr;
            if (at.empty()) break;  // every step has had its failure
            steps.push_back(at);
            EXPECT_EQ(snapshot(g.addons), leftAfter(at, first)) << "failure after " << at << (first ? " (first install)" : "");

            auto now = opened(g);
            const auto& newTree = first ? expected(kNew) : kNewTree;
            bool isOld = first ? now.size() == 1 && now.begin()->first.find("<") == 0 : now == kOldTree;
            EXPECT_TRUE(isOld || now == newTree) << "failure after " << at << (first ? " (first install)" : "");
            if (!first) {
                for (const auto& rel : {"Morvbid/Data.lua", "ShitList/Data.lua"})
                    EXPECT_EQ(modOf(g.at(rel)), oldTimes.at(rel)) << at;
            }
            if (!err) {
                EXPECT_NE(log.find("The old version of MorvUI is not deleted yet: injected"), std::string::npos) << at;
            }

            ASSERT_FALSE(installAddon(*a, kNew, "")) << "after " << at;
            EXPECT_EQ(snapshot(g.morvui), newTree) << "after " << at;
            EXPECT_FALSE(exists(g.staging)) << "after " << at;
        }
        // The steps that were tried, so that a step the transaction lost shows here.
        std::string joined;
        for (const auto& s : steps)
            if (joined.find(s) == std::string::npos) joined += s + " ";
        EXPECT_EQ(joined, first ? "marker new file written swapped removed-new removed-old removed-marker "
                                : "marker new file data written moved swapped removed-new renamed-old removed-old "
                                  "removed-marker ");
    }
}

// The child of the next test: installs the release in the folders its environment names, and
// stays still at the step named there until it is killed.
TEST(InstallChild, DISABLED_InstallsUntilKilled) {
    std::string step, forever, tree, conf, reached;
    ASSERT_TRUE(sys::getEnv("MORV_KILL_STEP", step) && sys::getEnv("MORV_KILL_GAME", forever) &&
                sys::getEnv("MORV_KILL_TREE", tree) && sys::getEnv("MORV_KILL_CONF", conf) &&
                sys::getEnv("MORV_KILL_REACHED", reached));
    setRestoreAddon(restoreAddon);
    App a;
    a.dir = conf;
    a.cfg.wow = forever;
    a.imported = true;
    g_installStep = [&](std::string_view at) {
        if (at == step) {
            writeText(reached, step);
            for (;;) sys::sleepMs(1000);
        }
        return Error();
    };
    auto files = treeFiles(tree);
    ASSERT_TRUE(files.ok());
    Error err = installAddon(a, files.value, "");
    writeText(reached, err ? "error: " + err.message() : "done");
}

TEST_F(Install, AKilledInstallLeavesTheOldOrTheNewMorvUI) {
    for (const char* step : {"marker", "file", "data", "written", "moved", "swapped", "removed-new", "renamed-old",
                             "removed-marker"}) {
        Game g(withData(kOld));
        TempDir tree, conf;
        writeFiles(tree.path(), kNew);
        std::string reached = sys::join(conf.path(), "reached");
        sys::SpawnOptions o;
        o.env = {{"MORV_KILL_STEP", step},          {"MORV_KILL_GAME", g.forever}, {"MORV_KILL_TREE", tree.path()},
                 {"MORV_KILL_CONF", conf.path()},   {"MORV_KILL_REACHED", reached}};
        auto p = sys::spawn(sys::programPath(),
                            {"--gtest_also_run_disabled_tests", "--gtest_filter=InstallChild.DISABLED_InstallsUntilKilled"}, o);
        ASSERT_TRUE(p.ok()) << p.err.message();
        bool got = waitFor([&] { return !readText(reached).empty(); }, std::chrono::seconds(60));
        EXPECT_TRUE(got) << step;
        EXPECT_EQ(readText(reached), step);
        EXPECT_FALSE(p.value.kill());
        (void)p.value.wait(std::chrono::milliseconds(20000));

        // What the kill left, before anything puts it right.
        std::string at = step;
        auto oldMorvUI = under("MorvUI", kOldTree);
        std::map<std::string, std::string> left;
        if (at == "marker") left = merged({oldMorvUI, kMarkerOnly});
        else if (at == "file")  // the files are written in path order
            left = merged({oldMorvUI, kMarkerOnly, under(kStagingDir + "/new", {{"Core.lua", kNew.at("Core.lua")}})});
        else if (at == "data") {
            auto part = kNewTree;
            part.erase("ShitList/");
            part.erase("ShitList/Data.lua");
            left = merged({oldMorvUI, kMarkerOnly, under(kStagingDir + "/new", part)});
        } else if (at == "written") left = merged({oldMorvUI, kMarkerOnly, under(kStagingDir + "/new", kNewTree)});
        else if (at == "moved") left = merged({kMarkerOnly, under(kStagingDir + "/new", kNewTree), under(kStagingDir + "/old", kOldTree)});
        else left = leftAfter(at, false);
        EXPECT_EQ(snapshot(g.addons), left) << "killed at " << step;

        std::map<std::string, std::string> now;
        std::string log = logged([&] { now = opened(g); });
        EXPECT_TRUE(now == kOldTree || now == kNewTree) << "killed at " << step;
        if (std::string(step) == "moved") {
            EXPECT_NE(log.find("Restored MorvUI after an interrupted update."), std::string::npos) << log;
        }
        TestApp a(g.forever);
        ASSERT_FALSE(installAddon(*a, kNew, "")) << "after a kill at " << step;
        EXPECT_EQ(snapshot(g.morvui), kNewTree) << step;
        EXPECT_FALSE(exists(g.staging)) << step;
    }
}

// ---- The record --------------------------------------------------------------------------------------

TEST_F(Install, AFailedSaveKeepsTheRecordAndTheNextInstallWritesIt) {
    Game g;
    TestApp a(g.forever);
    std::string config = sys::join(a.conf.path(), "config.json");
    ASSERT_FALSE(sys::makeDir(config, 0700));  // a folder where the settings file belongs
    Error err;
    std::string log = logged([&] { err = installAddon(*a, kNew, ""); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message().rfind("Could not save the settings: ", 0), 0u) << err.message();
    EXPECT_NE(log.find("Installed MorvUI (5 files)."), std::string::npos);  // MorvUI is in place all the same
    EXPECT_EQ(snapshot(g.morvui), expected(kNew));
    EXPECT_EQ(a.record(g.forever).files.size(), 5u);
    EXPECT_TRUE(a->unsaved);

    ASSERT_FALSE(sys::remove(config));
    log = logged([&] { ASSERT_FALSE(installAddon(*a, kNew, "")); });
    EXPECT_EQ(log, "");
    EXPECT_FALSE(a->unsaved);
    EXPECT_NE(a.saved().find("\"MorvUI.toc\""), std::string::npos) << a.saved();
}

TEST(InstallRecord, TimesAreRFC3339WithTheLocalOffset) {
    using namespace std::chrono;
    auto civil = [](const std::string& s) -> int64_t {  // back to seconds since 1970 (UTC)
        int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
        y -= m <= 2;
        int64_t era = (y >= 0 ? y : y - 399) / 400, yoe = y - era * 400;
        int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1, doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        int64_t days = era * 146097 + doe - 719468;
        int64_t secs = days * 86400 + std::stoi(s.substr(11, 2)) * 3600 + std::stoi(s.substr(14, 2)) * 60 +
                       std::stoi(s.substr(17, 2));
        size_t zone = s.find_first_of("Z+-", 19);
        if (s[zone] != 'Z') {
            int64_t off = std::stoi(s.substr(zone + 1, 2)) * 3600 + std::stoi(s.substr(zone + 4, 2)) * 60;
            secs -= s[zone] == '+' ? off : -off;
        }
        return secs;
    };
    struct Case {
        int64_t ns;
        const char* fraction;
    } cases[] = {
        {0, ""},
        {1767323045123000000LL, ".123"},
        {1767323045000000001LL, ".000000001"},
        {951782400500000000LL, ".5"},  // 29 February 2000
        {4102444799999999999LL, ".999999999"},
    };
    for (const auto& c : cases) {
        sys::SystemTime t{duration_cast<sys::SystemTime::duration>(nanoseconds(c.ns))};
        std::string text = timeText(t);
        ASSERT_TRUE(rfc3339(text))
            << text;
        int64_t whole = duration_cast<seconds>(t.time_since_epoch()).count();
        EXPECT_EQ(civil(text), whole) << text;
        if (sys::SystemTime::period::den >= 1000000000) {
            EXPECT_EQ(text.substr(19, std::string(c.fraction).size()), c.fraction) << text;
        }
        EXPECT_EQ(text.back() == 'Z', sys::localOffsetSeconds(t) == 0) << text;
    }
}

// ---- A change of the game folder -------------------------------------------------------------------

TEST_F(Install, ChangingTheGameFolderPutsBackAnInterruptedSwapFirst) {
    Game old, next;
    writeFiles(old.staging, {{"morvforge.txt", std::string(kMarker)}});
    writeFiles(in(old.staging, "old"), withData(kOld));
    TestApp a(old.forever);
    Res<std::string> r;
    std::string log = logged([&] { r = setWoW(*a, next.forever); });
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_NE(log.find("Restored MorvUI after an interrupted update."), std::string::npos) << log;
    EXPECT_EQ(snapshot(old.morvui), kOldTree);
    EXPECT_EQ(a->config().wow, next.forever);
    EXPECT_TRUE(a->reinstall.take());

    // A foreign staging folder in the old folder does not block the change.
    writeFiles(next.staging, {{"mine.txt", "x"}});
    EXPECT_TRUE(setWoW(*a, old.forever).ok());

    // With a working tree, a game folder that holds the tree is refused and nothing changes.
    a->from = sys::join(next.addons, "MyTree");
    writeFiles(a->from, {{"MorvUI.toc", "## Version: 1.0.0\n"}});
    auto refused = setWoW(*a, next.forever);
    EXPECT_EQ(refused.err.message(), "the working tree and " + next.addons + " must not contain each other");
    EXPECT_EQ(a->config().wow, old.forever);
}
