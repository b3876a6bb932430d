// The health list on fixture game folders: the order of the checks, the MorvUI and old-addons
// checks, the loaded version, the services' checks, the refresh with its logging rule, and the
// text form that -status prints.
#include <gtest/gtest.h>

#include <thread>

#include "base/builtins.h"
#include "core/app.h"
#include "core/health.h"
#include "core/status.h"
#include "updates/addonfixture.h"

using namespace addonfix;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

namespace {

struct Line {
    std::string name, state, text;
    std::string action = "";
    bool operator==(const Line&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Line& l) {
    return o << "{" << l.name << " | " << l.state << " | " << l.text << " | " << l.action << "}";
}
Line lineOf(const HealthCheck& c) { return {c.name, c.state, c.text, c.hasAction ? c.action.text : ""}; }
std::vector<Line> lines(const std::vector<HealthCheck>& list) {
    std::vector<Line> out;
    for (const auto& c : list) out.push_back(lineOf(c));
    return out;
}
std::vector<std::string> names(const std::vector<HealthCheck>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name);
    return out;
}
const HealthCheck* find(const std::vector<HealthCheck>& list, const std::string& name) {
    for (const auto& c : list)
        if (c.name == name) return &c;
    return nullptr;
}

Service& service(App& a, const std::string& name) {
    for (auto& s : a.services)
        if (s->name == name) return *s;
    throw std::runtime_error("no service " + name);
}

// The "WoW" line depends on the machine the tests run on.
std::string wowState() {
    auto g = sys::findGames();
    return !g.ok() ? "unknown" : g.value.empty() ? "good" : "notice";
}

const std::string kToc = "## Interface: 11200\n## Version: 2.3.4\nCore.lua\nLibs\\Lib.lua\n";
const std::map<std::string, std::string> kMorvUI = {
    {"MorvUI.toc", kToc}, {"Core.lua", "-- core"}, {"Libs/Lib.lua", "-- lib"}};

// The MorvUI check of a game folder with the given record.
Line addonLine(const Game& g, const std::vector<std::string>& recorded, App* app = nullptr) {
    TestApp t(g.forever);
    auto r = checkAddon(app ? *app : *t, g.forever, recorded);
    return lineOf(r.addon);
}

}  // namespace

// ---- The order of the list ---------------------------------------------------------------------------

TEST(Health, TheOrderOfTheList) {
    testutil::GamesTurn turn;  // no stand-in game of another test starts or ends meanwhile
    std::string wow = wowState();
    {
        SCOPED_TRACE("no folder in the settings");
        TestApp t("");
        auto list = checkHealth(*t);
        std::vector<Line> want = {
            {"WoW folder", "problem", "No WoW folder is set.", "Choose the WoW folder"},
            lineOf(list.at(1)),
            {"morvbid account", "notice", "Not linked, which is optional.", "Connect with a code from the site"},
            {"morvshit account", "notice", "Not linked, which is optional.", "Connect with a code from the site"},
            {"MorvForge", "unknown", "MorvForge has not looked for updates yet."},
        };
        EXPECT_EQ(list.at(1).name, "WoW");
        EXPECT_EQ(list.at(1).state, wow);
        EXPECT_EQ(lines(list), want);
        EXPECT_EQ(list[0].action, browseWoW);
        EXPECT_EQ(list[2].action.command, "connect-morvbid");
    }
    {
        SCOPED_TRACE("a folder without _forever_");
        TempDir d;
        TestApp t(d / "nowhere");
        auto list = checkHealth(*t);
        EXPECT_EQ(lineOf(list.at(0)), (Line{"WoW folder", "problem", "There is no _forever_ folder in " + (d / "nowhere") + ".",
                                            "Choose the WoW folder"}));
        EXPECT_EQ(names(list), (std::vector<std::string>{"WoW folder", "WoW", "morvbid account", "morvshit account", "MorvForge"}));
    }
    {
        SCOPED_TRACE("everything there, both services linked");
        Game g(kMorvUI);
        writeFiles(g.morvui, {{"Morvbid/Data.lua", "MorvbidData = { format = 2 }\n"},
                              {"Morvbid/Module.lua", "local M = {\n  format = 2,\n}\n"}});
        ASSERT_FALSE(sys::makeDirAll(in(g.addons, "MorvMark")));
        TestApp t(g.forever);
        t->cfg.morvbid = Account{"https://bid.example", "a.b"};
        t->cfg.morvshit = Account{"https://shit.example", "c.d"};
        t->cfg.addons[addonKey(g.forever)] = AddonRecord{{"Core.lua", "Libs/Lib.lua", "MorvUI.toc"}, ""};
        auto list = checkHealth(*t);
        EXPECT_EQ(names(list), (std::vector<std::string>{"WoW folder", "MorvUI", "Old addons", "WoW", "Loaded version",
                                                         "morvbid account", "morvbid site", "morvbid data", "morvbid sync",
                                                         "morvshit account", "morvshit site", "morvshit data",
                                                         "morvshit sync", "MorvForge"}));
        EXPECT_EQ(lineOf(list[0]), (Line{"WoW folder", "good", "WoW Forever is in " + g.forever + "."}));
        EXPECT_EQ(lineOf(list[1]), (Line{"MorvUI", "good", "MorvUI 2.3.4 is installed and complete."}));
        EXPECT_EQ(list[2].state, "notice");
        EXPECT_EQ(lineOf(list[5]), (Line{"morvbid account", "good", "Linked to bid.example."}));
        EXPECT_EQ(lineOf(list[7]), (Line{"morvbid data", "good", "The installed MorvUI knows the format of the data."}));
        EXPECT_EQ(lineOf(list[11]), (Line{"morvshit data", "notice", "There is no data from the site yet.", "Update now"}));
    }
    {
        SCOPED_TRACE("an interrupted swap, one service linked");
        Game g;
        writeFiles(g.staging, {{"morvforge.txt", std::string(kMarker)}, {"old/MorvUI.toc", kToc}});
        ASSERT_FALSE(sys::makeDirAll(in(g.addons, "MorvPing")));
        TestApp t(g.forever);
        t->cfg.morvbid = Account{"https://bid.example", "a.b"};
        auto list = checkHealth(*t);
        EXPECT_EQ(names(list), (std::vector<std::string>{"WoW folder", "MorvUI", "Old addons", "WoW", "morvbid account",
                                                         "morvbid site", "morvbid sync", "morvshit account", "MorvForge"}));
        EXPECT_EQ(list[1].text, "An update of MorvUI was interrupted; MorvForge restores the old version when it runs.");
        EXPECT_EQ(list[2].state, "notice");
        EXPECT_EQ(lineOf(list[6]), (Line{"morvbid sync", "notice", "The sync waits until MorvUI is installed.", "Update now"}));
        // The check changes nothing: the swap is put back by the installer, not by a look.
        EXPECT_FALSE(exists(g.morvui));
        EXPECT_TRUE(exists(in(g.staging, "old/MorvUI.toc")));
    }
    {
        SCOPED_TRACE("not linked, MorvUI missing");
        Game g;
        TestApp t(g.forever);
        auto list = checkHealth(*t);
        EXPECT_EQ(names(list), (std::vector<std::string>{"WoW folder", "MorvUI", "Old addons", "WoW", "morvbid account",
                                                         "morvshit account", "MorvForge"}));
        EXPECT_EQ(lineOf(list[1]), (Line{"MorvUI", "problem", "MorvUI is not installed.", "Update now"}));
        EXPECT_EQ(lineOf(list[2]), (Line{"Old addons", "good", "None of the old Morv addons is there."}));
    }
}

// ---- MorvUI ----------------------------------------------------------------------------------------

TEST(Health, TheMorvUICheck) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::vector<std::string> recorded;
        std::function<void(const Game&)> more;
        Line want;
    } cases[] = {
        {"complete, installed by this program", kMorvUI, {"Core.lua", "Libs/Lib.lua", "MorvUI.toc"}, nullptr,
         {"MorvUI", "good", "MorvUI 2.3.4 is installed and complete."}},
        {"installed by someone else", kMorvUI, {}, nullptr,
         {"MorvUI", "unknown",
          "MorvUI 2.3.4 is installed, but not by this MorvForge, so only the files in its file list were checked.",
          "Update now"}},
        {"a toc of data files only",
         {{"MorvUI.toc", "## Version: 1.0\nMorvbid\\Data.lua\nShitList/data.lua\n"}, {"Morvbid/Data.lua", "x"}}, {}, nullptr,
         {"MorvUI", "problem", "MorvUI is not complete: MorvUI.toc is damaged.", "Update now"}},
        {"a toc without a version", {{"MorvUI.toc", "## Version:   \nCore.lua\n"}, {"Core.lua", ""}}, {}, nullptr,
         {"MorvUI", "problem", "MorvUI is not complete: MorvUI.toc is damaged.", "Update now"}},
        {"the second of two versions wins, after a byte-order mark, with CRLF",
         {{"MorvUI.toc", "\xEF\xBB\xBF## Version: 1\r\n## Version: 2\r\n  Core.lua  \r\n"}, {"Core.lua", ""}}, {"Core.lua"},
         nullptr, {"MorvUI", "good", "MorvUI 2 is installed and complete."}},
        {"no toc", {{"Core.lua", ""}}, {"Core.lua"}, nullptr,
         {"MorvUI", "problem", "MorvUI is not complete: MorvUI.toc is missing.", "Update now"}},
        {"one file missing", kMorvUI, {"Core.lua", "Gone.lua"}, nullptr,
         {"MorvUI", "problem", "MorvUI is not complete: Gone.lua is missing.", "Update now"}},
        {"three missing: the recorded names first, a folder counts as missing",
         {{"MorvUI.toc", "## Version: 3\nPresent.lua\nLater.lua\nB.lua\n"}, {"Present.lua", ""}, {"A.lua/x", ""}},
         {"B.lua", "A.lua"}, nullptr,
         {"MorvUI", "problem", "MorvUI is not complete: 3 files are missing, for example B.lua.", "Update now"}},
        {"a listed data file counts like any other file",
         {{"MorvUI.toc", kToc + "Morvbid\\Data.lua\n"}, {"Core.lua", ""}, {"Libs/Lib.lua", ""}}, {"Core.lua"}, nullptr,
         {"MorvUI", "problem", "MorvUI is not complete: Morvbid/Data.lua is missing.", "Update now"}},
        {"MorvUI is a file",
         {}, {}, [](const Game& g) {
             testutil::removeAll(g.morvui);
             writeText(g.morvui, "x");
         },
         {"MorvUI", "problem", "", "Open the log file"}},
        {"an interrupted swap",
         {}, {}, [](const Game& g) {
             testutil::removeAll(g.morvui);
             writeFiles(g.staging, {{"morvforge.txt", std::string(kMarker)}, {"old/MorvUI.toc", kToc}});
         },
         {"MorvUI", "problem", "An update of MorvUI was interrupted; MorvForge restores the old version when it runs.",
          "Update now"}},
        {"a staging folder without the old MorvUI",
         {}, {}, [](const Game& g) {
             testutil::removeAll(g.morvui);
             writeFiles(g.staging, {{"morvforge.txt", std::string(kMarker)}, {"new/MorvUI.toc", kToc}});
         },
         {"MorvUI", "problem", "MorvUI is not installed.", "Update now"}},
    };
    for (const auto& c : cases) {
        Game g(c.files);
        if (c.more) c.more(g);
        Line got = addonLine(g, c.recorded);
        Line want = c.want;
        if (want.text.empty()) want.text = linkError(g.morvui).message() + ".";
        EXPECT_EQ(got, want) << c.what;
    }
}

TEST(Health, AFailedInstallationPointsToTheLog) {
    for (bool complete : {true, false}) {
        Game g(complete ? kMorvUI : std::map<std::string, std::string>{});
        if (!complete) testutil::removeAll(g.morvui);
        TestApp t(g.forever);
        t->installErr = Error("download MorvUI.toc: the file is too large");
        EXPECT_EQ(addonLine(g, {"Core.lua"}, &*t),
                  (Line{"MorvUI", "problem", "The last installation of MorvUI failed; the log has the reason.",
                        "Open the log file"}))
            << complete;
    }
}

TEST(Health, ALinkedInterfaceFolder) {
    Game g;
    TempDir elsewhere;
    writeFiles(elsewhere.path(), {{"AddOns/MorvUI/MorvUI.toc", kToc}});
    Links links;
    if (!links.make(elsewhere.path(), in(g.forever, "Interface"))) GTEST_SKIP() << "this system cannot make links";
    TestApp t(g.forever);
    auto list = checkHealth(*t);
    ASSERT_NE(find(list, "MorvUI"), nullptr);
    EXPECT_EQ(lineOf(*find(list, "MorvUI")),
              (Line{"MorvUI", "problem", linkError(in(g.forever, "Interface")).message() + ".", "Open the log file"}));
    EXPECT_EQ(find(list, "Old addons"), nullptr);
    EXPECT_EQ(find(list, "Loaded version"), nullptr);
}

TEST(Health, TheOldAddons) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // a name ending in "/" is a folder
        Line want;
    } cases[] = {
        {"none", {{"MorvUI/", ""}, {"Other/", ""}}, {"Old addons", "good", "None of the old Morv addons is there."}},
        {"a folder in any case, a file does not count",
         {{"morvbid/", ""}, {"MorvPvP", "x"}},
         {"Old addons", "notice",
          "Still in the addon folder: Morvbid; while the game loads one, the same module of MorvUI stays off.",
          "Switch them off in the addon list of the game"}},
        {"several, in the order of the folder",
         {{"MorvShitList/", ""}, {"MorvMark/", ""}, {"MORVPING/", ""}},
         {"Old addons", "notice",
          "Still in the addon folder: MorvPing, MorvMark, MorvShitList; while the game loads one, the same module of "
          "MorvUI stays off.",
          "Switch them off in the addon list of the game"}},
    };
    for (const auto& c : cases) {
        Game g;
        ASSERT_FALSE(sys::makeDirAll(g.addons));
        for (const auto& [name, body] : c.files) {
            if (name.back() == '/') ASSERT_FALSE(sys::makeDirAll(in(g.addons, name.substr(0, name.size() - 1))));
            else writeText(in(g.addons, name), body);
        }
        auto addons = openAddons(g.forever);
        ASSERT_TRUE(addons.ok());
        HealthCheck got = checkOld(&addons.value);
        EXPECT_EQ(lineOf(got), c.want) << c.what;
        EXPECT_EQ(got.action.command, "") << c.what;
    }
    EXPECT_EQ(lineOf(checkOld(nullptr)), (Line{"Old addons", "good", "None of the old Morv addons is there."}));
}

// ---- The running game --------------------------------------------------------------------------------

TEST(Health, TheLoadedVersion) {
    using sys::SystemTime;
    Game g(kMorvUI);
    TestApp t(g.forever);
    SystemTime t0 = std::chrono::system_clock::now() - hours(2);
    auto ns = [](SystemTime at) { return (int64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count(); };
    AddonFound found;
    found.written = ns(t0 + minutes(30));
    using Starts = Res<std::vector<SystemTime>>;

    struct Case {
        const char* what;
        Starts starts;
        int64_t newList;
        int64_t written;
        Line want;
    } cases[] = {
        {"no scan", Starts(Error("no processes")), 0, found.written,
         {"Loaded version", "unknown", "MorvForge cannot tell which MorvUI the game has loaded."}},
        {"no game", Starts(std::vector<SystemTime>{}), 0, found.written,
         {"Loaded version", "good", "The game loads the installed MorvUI at its next start."}},
        {"a new file list after the start", Starts(std::vector<SystemTime>{t0 + hours(1), t0}), ns(t0 + minutes(1)),
         found.written,
         {"Loaded version", "notice", "WoW has been running since before an update of MorvUI with a new file list.",
          "Restart the game"}},
        {"no time of the files", Starts(std::vector<SystemTime>{t0}), 0, 0,
         {"Loaded version", "unknown", "MorvForge cannot tell when MorvUI was updated."}},
        {"updated after the start", Starts(std::vector<SystemTime>{t0}), 0, found.written,
         {"Loaded version", "notice", "The game may still use the MorvUI from before the last update.",
          "Type /reload in the game"}},
        {"updated before the start", Starts(std::vector<SystemTime>{t0 + hours(1)}), 0, found.written,
         {"Loaded version", "good", "The game has loaded its addons since the last update of MorvUI."}},
    };
    for (const auto& c : cases) {
        found.written = c.written;
        EXPECT_EQ(lineOf(checkLoaded(*t, g.forever, c.newList, found, c.starts)), c.want) << c.what;
    }

    // Two games, then one: a saved file written after the count fell, and after the remaining game
    // started, counts as a later load.
    found.written = ns(t0 + minutes(30));
    countGames(*t, Starts(std::vector<SystemTime>{t0, t0 - hours(1)}));
    EXPECT_EQ(t->games, 2);
    EXPECT_EQ(t->aloneSince, SystemTime{});
    countGames(*t, Starts(Error("scan failed")));
    EXPECT_EQ(t->games, 2);
    countGames(*t, Starts(std::vector<SystemTime>{t0}));
    EXPECT_EQ(t->games, 1);
    ASSERT_NE(t->aloneSince, SystemTime{});
    SystemTime alone = t->aloneSince;
    countGames(*t, Starts(std::vector<SystemTime>{t0}));
    EXPECT_EQ(t->aloneSince, alone);  // still alone: the moment stays

    Starts one(std::vector<SystemTime>{t0});
    std::string saved = in(g.forever, "WTF/Account/ACC/SavedVariables/MorvUI.lua");
    writeFiles(g.forever, {{"WTF/Account/ACC/SavedVariables/MorvUI.lua", "MorvUIDB = {}\n"}});
    auto setMod = [&](SystemTime at) {
        auto f = folder::Folder::open(sys::dirName(saved));
        ASSERT_TRUE(f.ok());
        ASSERT_FALSE(f.value.setTimes("MorvUI.lua", ns(at), ns(at)));
    };
    setMod(t->aloneSince - seconds(5));  // before the count fell: no later load
    EXPECT_EQ(checkLoaded(*t, g.forever, 0, found, one).state, "notice");
    setMod(t->aloneSince + seconds(5));
    EXPECT_EQ(lineOf(checkLoaded(*t, g.forever, 0, found, one)),
              (Line{"Loaded version", "good", "The game has loaded its addons since the last update of MorvUI."}));
    // With two games running the saved files tell nothing.
    EXPECT_EQ(checkLoaded(*t, g.forever, 0, found, Starts(std::vector<SystemTime>{t0, t0})).state, "notice");
    countGames(*t, Starts(std::vector<SystemTime>{}));
    EXPECT_EQ(t->aloneSince, SystemTime{});
}

TEST(Health, NewListTimes) {
    struct Case {
        std::string text;
        int64_t ns;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"0001-01-01T00:00:00Z", 0},
        {"", 0},
        {"garbage", 0},
        {"2026-01-02T03:04:05Z", 1767323045LL * 1000000000},
        {"2026-01-02T04:04:05.5+01:00", 1767323045LL * 1000000000 + 500000000},
        {"2026-01-02T03:04:05.123456789Z", 1767323045LL * 1000000000 + 123456789},
        {"2026-01-01T22:04:05-05:00", 1767323045LL * 1000000000},
    };
    for (const auto& c : cases) EXPECT_EQ(parseNewList(c.text), c.ns) << c.text;
    // What the installer writes reads back.
    auto now = std::chrono::system_clock::now();
    EXPECT_EQ(parseNewList(timeText(now)), std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
}

// ---- The services ----------------------------------------------------------------------------------

TEST(Health, AgoInWords) {
    struct Case {
        std::chrono::system_clock::duration d;
        const char* want;
    } cases[] = {
        {seconds(0), "less than a minute ago"},
        {seconds(59), "less than a minute ago"},
        {seconds(60), "1 minute ago"},
        {seconds(119), "1 minute ago"},
        {seconds(120), "2 minutes ago"},
        {minutes(59) + seconds(59), "59 minutes ago"},
        {minutes(60), "1 hour ago"},
        {hours(47) + minutes(59), "47 hours ago"},
        {hours(48), "2 days ago"},
        {hours(24 * 9 + 23), "9 days ago"},
        {seconds(-5), "less than a minute ago"},
    };
    for (const auto& c : cases) EXPECT_EQ(ago(c.d), c.want) << std::chrono::duration_cast<seconds>(c.d).count();
}

TEST(Health, TheAccountCheck) {
    TestApp t("");
    Service& s = service(*t, "morvbid");
    struct Case {
        const char* what;
        std::optional<Account> link;
        std::string stateText;
        Line want;
    } cases[] = {
        {"not linked", std::nullopt, "", {"morvbid account", "notice", "Not linked, which is optional.", "Connect with a code from the site"}},
        {"the site ended the link", std::nullopt, "the site ended the link",
         {"morvbid account", "problem", "The site ended the link.", "Connect with a code from the site"}},
        {"a path in the address", Account{"https://bid.example/x", "a.b"}, "",
         {"morvbid account", "problem", "The address of the site is not valid.", "Connect with a code from the site"}},
        {"a user in the address", Account{"https://me@bid.example", "a.b"}, "",
         {"morvbid account", "problem", "The address of the site is not valid.", "Connect with a code from the site"}},
        {"linked", Account{"https://bid.example", "a.b"}, "the site ended the link",
         {"morvbid account", "good", "Linked to bid.example."}},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> lock(s.mu);
            s.text = c.stateText;
        }
        HealthCheck got = checkAccount(s, c.link);
        EXPECT_EQ(lineOf(got), c.want) << c.what;
        if (got.hasAction) {
            EXPECT_EQ(got.action.command, "connect-morvbid") << c.what;
        }
    }
}

TEST(Health, SiteAndSyncAgeAtTheEdgeOfFifteenMinutes) {
    TestApp t("");
    Service& s = service(*t, "morvshit");
    Account link{"https://shit.example", "c.d"};
    auto now = std::chrono::system_clock::now();
    auto set = [&](std::optional<Account> measured, std::chrono::system_clock::duration age, std::string trouble,
                   bool failed) {
        std::lock_guard<std::mutex> lock(s.mu);
        s.measured = measured;
        s.answered = now - age;
        s.sent = now - age;
        s.fetched = now - age;
        s.trouble = std::move(trouble);
        s.failed = failed;
    };
    struct Case {
        const char* what;
        std::optional<Account> measured;
        std::chrono::system_clock::duration age;
        std::string trouble;
        bool failed;
        Line site, sync;
    } cases[] = {
        {"900 s still counts", link, seconds(900), "", false, {"morvshit site", "good", "The site answers."},
         {"morvshit sync", "good", "The last complete sync was 15 minutes ago."}},
        {"901 s is stale", link, seconds(901), "", false,
         {"morvshit site", "unknown", "The site was last asked 15 minutes ago.", "Update now"},
         {"morvshit sync", "problem", "The last complete sync was 15 minutes ago.", "Update now"}},
        {"trouble and a failed try", link, seconds(30), "does not answer: timeout", true,
         {"morvshit site", "problem", "The site does not answer: timeout.", "Update now"},
         {"morvshit sync", "notice", "The last complete sync was less than a minute ago, but the last try failed.",
          "Update now"}},
        {"measured for another link", Account{"https://shit.example", "old.token"}, seconds(30), "", false,
         {"morvshit site", "unknown", "The site has not been asked yet."},
         {"morvshit sync", "unknown", "The first sync has not finished yet."}},
    };
    for (const auto& c : cases) {
        set(c.measured, c.age, c.trouble, c.failed);
        EXPECT_EQ(lineOf(checkSite(*t, s, link, now)), c.site) << c.what;
        EXPECT_EQ(lineOf(checkSync(*t, s, link, true, now)), c.sync) << c.what;
    }

    // A sync is complete only when both its upload and its download are.
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.measured = link;
        s.sent = now - seconds(10);
        s.fetched = {};
        s.failed = true;
    }
    EXPECT_EQ(lineOf(checkSync(*t, s, link, true, now)),
              (Line{"morvshit sync", "problem", "No complete sync since MorvForge started; the log has the reason.",
                    "Update now"}));
    EXPECT_EQ(lineOf(checkSync(*t, s, link, false, now)),
              (Line{"morvshit sync", "notice", "The sync waits until MorvUI is installed.", "Update now"}));
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.fetched = now - hours(3);
        s.failed = false;
    }
    EXPECT_EQ(checkSync(*t, s, link, true, now).text, "The last complete sync was 3 hours ago.");

    // The status of a program that is not running.
    t->statusOnly = true;
    EXPECT_EQ(lineOf(checkSite(*t, s, link, now)), (Line{"morvshit site", "unknown", "Only a running MorvForge asks the site."}));
    EXPECT_EQ(lineOf(checkSync(*t, s, link, true, now)),
              (Line{"morvshit sync", "unknown", "Only a running MorvForge knows its last sync."}));
    EXPECT_EQ(lineOf(checkVersion(*t)), (Line{"MorvForge", "unknown", "Only a running MorvForge looks for updates."}));
}

TEST(Health, TheProgramVersion) {
    TestApp t("");
    struct Case {
        const char* what;
        ReleaseSeen seen;
        Line want;
    } cases[] = {
        {"not looked yet", {}, {"MorvForge", "unknown", "MorvForge has not looked for updates yet."}},
        {"trouble", {false, "", false, "the release site does not answer"},
         {"MorvForge", "notice", "No update: the release site does not answer.", "Update now"}},
        {"up to date", {true, "", false, ""}, {"MorvForge", "good", "MorvForge is up to date."}},
        {"newer", {true, "1.2.0", false, ""},
         {"MorvForge", "notice", "MorvForge 1.2.0 is available. It is installed when the window is closed and no takeover waits.",
          "Update now"}},
        {"newer, failed before", {true, "1.2.0", true, ""},
         {"MorvForge", "notice", std::string("MorvForge 1.2.0 did not start on this PC, so ") + kVersion + " goes on.",
          "Update now"}},
    };
    for (const auto& c : cases) {
        t->release = c.seen;
        Line want = c.want;
        if (std::string_view(kVersion) == "dev" && c.seen.looked && c.seen.trouble.empty())
            want = {"MorvForge", "unknown", "This is a local build of MorvForge, which does not replace itself."};
        EXPECT_EQ(lineOf(checkVersion(*t)), want) << c.what;
    }
}

// ---- The data format ----------------------------------------------------------------------------

TEST(Health, ReadFormat) {
    struct Case {
        const char* text;
        double format;
        const char* err;
    } cases[] = {
        {"MorvbidData = { format = 4, prices = { 1, 2, { 3 } } }", 4, ""},
        {"MorvbidData = { prices = {} }", 1, ""},
        {"MorvbidData = { format = 2.5 }", 2.5, ""},
        {"MorvbidData = { format = \"4\" }", 0, "the format is not a number"},
        {"MorvbidData = 4", 0, "no table MorvbidData"},
        {"OtherData = { format = 4 }", 0, "no table MorvbidData"},
    };
    for (const auto& c : cases) {
        auto r = readFormat(c.text, "MorvbidData");
        EXPECT_EQ(r.err.message(), c.err) << c.text;
        if (!r.err) {
            EXPECT_EQ(r.value, c.format) << c.text;
        }
    }
    EXPECT_TRUE(readFormat("MorvbidData = { format = ", "MorvbidData").err);
}

TEST(Health, KnownFormatScansLines) {
    struct Case {
        const char* text;
        std::optional<double> want;
    } cases[] = {
        {"local M = {\n    format = 3,\n}\n", 3},
        {"format = 12,", 12},
        {"\t\r format = 7, -- seven", 7},
        {"x = 1 format = 3,\nformat = 5,\n", 5},   // only at the start of a line
        {"format = 3\nformat= 4,\nformat =5,\n", std::nullopt},
        {"format = ,\nformat = x3,\n", std::nullopt},
        {"  format = 3;\n  format = 9,\r\n", 9},
        {"", std::nullopt},
        {"format = 2,\nformat = 8,", 2},  // the first one counts
    };
    for (const auto& c : cases) EXPECT_EQ(knownFormat(c.text), c.want) << c.text;
}

TEST(Health, TheDataFormatCheck) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        bool wanted;
        Line want;
    } cases[] = {
        {"formats 3 against 4",
         {{"Morvbid/Data.lua", "MorvbidData = { format = 4 }"}, {"Morvbid/Module.lua", "M = {\n    format = 3,\n}"}}, true,
         {"morvbid data", "problem", "The data is newer than the installed MorvUI, which needs an update.", "Update now"}},
        {"formats 4 against 4",
         {{"Morvbid/Data.lua", "MorvbidData = { format = 4 }"}, {"Morvbid/Module.lua", "  format = 4,"}}, true,
         {"morvbid data", "good", "The installed MorvUI knows the format of the data."}},
        {"no format entry is format 1",
         {{"Morvbid/Data.lua", "MorvbidData = { prices = {} }"}, {"Morvbid/Module.lua", "format = 1,"}}, false,
         {"morvbid data", "good", "The installed MorvUI knows the format of the data."}},
        {"no Module.lua", {{"Morvbid/Data.lua", "MorvbidData = {}"}}, true,
         {"morvbid data", "unknown", "MorvForge cannot tell which data format the installed MorvUI knows."}},
        {"damaged", {{"Morvbid/Data.lua", "MorvbidData = { format = "}, {"Morvbid/Module.lua", "format = 1,"}}, true,
         {"morvbid data", "problem", "MorvForge cannot read Morvbid/Data.lua: its content is damaged.", "Open the log file"}},
        {"a folder in its place", {{"Morvbid/Data.lua/x", ""}}, true,
         {"morvbid data", "problem", "MorvForge cannot read Morvbid/Data.lua: it is not a regular file.",
          "Open the log file"}},
        {"no data, wanted", {}, true, {"morvbid data", "notice", "There is no data from the site yet.", "Update now"}},
        {"no data, not wanted", {}, false, {"", "", ""}},
        {"the data folder is a file, not wanted", {{"Morvbid", "x"}}, false, {"", "", ""}},
    };
    for (const auto& c : cases) {
        Game g(c.files);
        ASSERT_FALSE(sys::makeDirAll(g.morvui));
        TestApp t(g.forever);
        auto root = folder::Folder::open(g.morvui);
        ASSERT_TRUE(root.ok());
        EXPECT_EQ(lineOf(checkFormat(*t, service(*t, "morvbid"), root.value, c.wanted)), c.want) << c.what;
    }
}

TEST(Health, TheDataFormatIsReadAgainOnlyWhenTheFileChanges) {
    Game g({{"Morvbid/Data.lua", "MorvbidData = { format = 4 }"}, {"Morvbid/Module.lua", "format = 4,"}});
    TestApp t(g.forever);
    Service& s = service(*t, "morvbid");
    auto root = folder::Folder::open(g.morvui);
    ASSERT_TRUE(root.ok());
    auto dataDir = folder::Folder::open(in(g.morvui, "Morvbid"));
    ASSERT_TRUE(dataDir.ok());
    EXPECT_EQ(checkFormat(*t, s, root.value, true).state, "good");
    auto st = sys::stat(g.at("Morvbid/Data.lua"));
    ASSERT_TRUE(st.ok());

    // Other bytes of the same size and time: the remembered format holds, so the file was not read.
    writeText(g.at("Morvbid/Data.lua"), "MorvbidData = { format = 5 }");
    ASSERT_FALSE(dataDir.value.setTimes("Data.lua", st.value.modNs, st.value.modNs));
    EXPECT_EQ(checkFormat(*t, s, root.value, true).state, "good");
    // A new time: read again.
    ASSERT_FALSE(dataDir.value.setTimes("Data.lua", st.value.modNs + 1000000000, st.value.modNs + 1000000000));
    EXPECT_EQ(checkFormat(*t, s, root.value, true).state, "problem");
    // A damaged file is remembered too, and read again once it changes.
    writeText(g.at("Morvbid/Data.lua"), "MorvbidData = {");
    EXPECT_EQ(checkFormat(*t, s, root.value, true).text, "MorvForge cannot read Morvbid/Data.lua: its content is damaged.");
    writeText(g.at("Morvbid/Data.lua"), "MorvbidData = { format = 3 }");
    EXPECT_EQ(checkFormat(*t, s, root.value, true).state, "good");
    EXPECT_EQ(t->formats.size(), 1u);
}

// ---- The refresh ------------------------------------------------------------------------------------

TEST(Health, TheRefreshLogsNewNameAndStatePairsOnly) {
    Game g(kMorvUI);
    TestApp t(g.forever);
    windowChanged().take();
    std::string log = logged([&] { refreshHealth(*t); });
    EXPECT_EQ(count(log, "Health, WoW folder: good. WoW Forever is in " + g.forever + "."), 1) << log;
    EXPECT_EQ(count(log, "Health, MorvUI: unknown. MorvUI 2.3.4 is installed, but not by this MorvForge"), 1) << log;
    EXPECT_EQ(count(log, "Health, MorvForge: unknown. MorvForge has not looked for updates yet."), 1) << log;
    EXPECT_EQ(count(log, "Health, "), (int)health(*t).size());
    EXPECT_TRUE(windowChanged().take());

    // Nothing changed: nothing logged, nothing poked.
    log = logged([&] { refreshHealth(*t); });
    EXPECT_EQ(count(log, "Health, "), 0) << log;
    EXPECT_FALSE(windowChanged().take());

    // Only a text changed: not logged, but the window hears of it.
    writeText(g.at("MorvUI.toc"), "## Version: 2.3.5\nCore.lua\n");
    log = logged([&] { refreshHealth(*t); });
    EXPECT_EQ(count(log, "Health, "), 0) << log;
    EXPECT_TRUE(windowChanged().take());
    EXPECT_EQ(find(health(*t), "MorvUI")->text,
              "MorvUI 2.3.5 is installed, but not by this MorvForge, so only the files in its file list were checked.");

    // A new state is logged.
    testutil::removeAll(g.at("Core.lua"));
    log = logged([&] { refreshHealth(*t); });
    EXPECT_EQ(count(log, "Health, MorvUI: problem. MorvUI is not complete: Core.lua is missing."), 1) << log;
    EXPECT_EQ(count(log, "Health, "), 1) << log;
    EXPECT_TRUE(windowChanged().take());
}

TEST(Health, KeepHealthRefreshesEveryTenSecondsAndOnRecheck) {
    TempDir d;
    TestApp t(d / "nowhere");
    TestClock clock;
    std::thread task([&] { keepHealth(*t, clock); });
    auto checked = [&] {
        std::lock_guard<std::mutex> lock(t->mu);
        return t->checked;
    };
    auto clear = [&] {
        std::lock_guard<std::mutex> lock(t->mu);
        t->checked = false;
    };
    ASSERT_TRUE(waitFor([&] { return clock.sleepers() == 1; }));
    EXPECT_FALSE(checked());
    clock.advance(seconds(9));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(checked());
    clock.advance(seconds(1));
    EXPECT_TRUE(waitFor(checked));
    clear();
    ASSERT_TRUE(waitFor([&] { return clock.sleepers() == 1; }));
    t->recheck.poke();
    EXPECT_TRUE(waitFor(checked));
    clear();
    // After a recheck the next 10 seconds start anew.
    ASSERT_TRUE(waitFor([&] { return clock.sleepers() == 1; }));
    clock.advance(seconds(9));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(checked());
    t->stopping = true;
    t->recheck.poke();
    task.join();
}

// ---- The text form --------------------------------------------------------------------------------

TEST(Health, TheTextForm) {
    std::vector<HealthCheck> list = {
        {"WoW folder", "problem", "No WoW folder is set.", true, browseWoW},
        {"MorvUI", "problem", "x is a link; replace it with a real folder.", true, openLog},
        {"Loaded version", "notice", "The game may still use the MorvUI from before the last update.", true,
         {"Type /reload in the game", "", ""}},
        {"MorvForge", "good", "MorvForge is up to date.", false, {}},
    };
    EXPECT_EQ(healthText(list),
              "  problem  WoW folder: No WoW folder is set. > Choose the WoW folder: morvforge -browse\n"
              "  problem  MorvUI: x is a link; replace it with a real folder. > Open the log file\n"
              "  notice   Loaded version: The game may still use the MorvUI from before the last update. > Type /reload in "
              "the game\n"
              "  good     MorvForge: MorvForge is up to date.\n");
}
