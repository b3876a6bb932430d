// The remembered search for the game: searched again only when the stored folder or one of the
// places it looked at changes.
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/view.h"
#include "core/wowsearch.h"
#include "sync/services.h"
#include "testutil.h"

using testutil::TempDir;

namespace {
std::string native(std::string rel) {
    for (char& c : rel)
        if (c == '/') c = sys::separator();
    return rel;
}
}  // namespace

TEST(WoWSearch, RemembersTheResultUntilTheSettingOrTheDiskChanges) {
    TempDir t;
    // Two places, one below a folder that does not exist yet, one below one that does.
    std::string first = t / native("Drive/Games/World of Warcraft");
    std::string second = t / native("Home/World of Warcraft");
    ASSERT_FALSE(sys::makeDirAll(t / "Home"));
    WoWSearch s([&] { return std::vector<std::string>{first, second}; });

    struct Step {
        const char* what;
        std::function<void()> change;
        std::string stored;
        std::string found;
        bool searched;
    } steps[] = {
        {"first look", [] {}, "broken", "", true},
        {"nothing changed", [] {}, "broken", "", false},
        {"nothing changed, again", [] {}, "broken", "", false},
        {"the setting changed", [] {}, "other", "", true},
        {"the second place appears",
         [&] { ASSERT_FALSE(sys::makeDirAll(sys::join(second, "_forever_"))); }, "other",
         sys::join(second, "_forever_"), true},
        {"found, nothing changed", [] {}, "other", sys::join(second, "_forever_"), false},
        {"a file beside the found folder", [&] { testutil::writeText(sys::join(second, "Wow.exe"), "x"); }, "other",
         sys::join(second, "_forever_"), false},
        {"the first place appears, several folders deep",
         [&] { ASSERT_FALSE(sys::makeDirAll(sys::join(first, "_forever_"))); }, "other",
         sys::join(first, "_forever_"), true},
        {"the found folder goes", [&] { testutil::removeAll(sys::join(first, "_forever_")); }, "other",
         sys::join(second, "_forever_"), true},
        {"the other found folder becomes a file",
         [&] {
             testutil::removeAll(sys::join(second, "_forever_"));
             testutil::writeText(sys::join(second, "_forever_"), "x");
         },
         "other", "", true},
        {"nothing changed at the end", [] {}, "other", "", false},
    };
    for (const auto& step : steps) {
        step.change();
        int64_t before = s.searches();
        EXPECT_EQ(s.find(step.stored), step.found) << step.what;
        EXPECT_EQ(s.searches() - before, step.searched ? 1 : 0) << step.what;
    }
}

TEST(WoWSearch, TheWindowSearchesOnceForABrokenFolder) {
    TempDir t;
    App a;
    a.dir = t.path();
    a.cfg.wow = t / "nowhere";
    a.services = newServices();
    for (int i = 0; i < 3; i++) {
        window::State st = snapshot(a, nullptr);
        EXPECT_NE(st.Folder.Problem, "");
    }
    EXPECT_EQ(a.wowSearch.searches(), 1);
    // A new setting is searched for anew.
    a.cfg.wow = t / "elsewhere";
    snapshot(a, nullptr);
    EXPECT_EQ(a.wowSearch.searches(), 2);
}
