/*
 * Runs the views in the test's own thread: a State is packed into a snapshot and shown in a
 * wintest::Session, which finds labels among the drawn glyphs and clicks them. The tests then read
 * the queued events and the global view state s_views. That state is shared by the whole process,
 * so tests start from a reset or a new Session, and one test relies on what outlives a Session.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "devui/draw.h"
#include "window/driver.h"
#include "window/handover.h"
#include "window/views.h"
#include "window/winutil.h"

using Events = std::vector<std::pair<std::string, std::string>>;

namespace {
window::Service service(const std::string& name, bool linked = false) {
    window::Service s;
    s.Name = name;
    s.Link = "3";
    s.Site = "Not linked, which is optional.";
    s.Linked = linked;
    return s;
}

// Searches raw bytes and does not stop at a zero, so it finds the text wherever it lies inside a
// struct.
bool holds(const char* bytes, size_t n, const std::string& what) {
    return std::search(bytes, bytes + n, what.begin(), what.end()) != bytes + n;
}
}  // namespace

TEST(WindowViews, CodeSlotsAreTakenFromTheEnd) {
    window_view_reset();
    window::State st;
    st.Services = {service("morvbid"), service("morvshit")};
    // In this test the caller owns the snapshot from pack and frees it after use. Slots are keyed
    // by the hash of the service name, not by the service's position.
    window_snapshot* s = window::pack(st);
    uint64_t a = fnv64(DEVUI_SV("morvbid")), b = fnv64(DEVUI_SV("morvshit"));
    EXPECT_EQ(code_slot(*s, a), &s_views.codes[3]);
    EXPECT_EQ(code_slot(*s, b), &s_views.codes[2]);
    EXPECT_EQ(code_slot(*s, a), &s_views.codes[3]) << "a slot follows its service";
    // Leaves old text in the slot, so the length check after the rename shows that a new owner
    // starts with an empty field.
    std::strcpy(s_views.codes[2].text, "OLD");
    s_views.codes[2].length = 3;
    window_snapshot_free(s);

    // morvshit renamed: its old slot is the highest that belongs to no current service.
    st.Services[1].Name = "morvshit2";
    s = window::pack(st);
    text_slot* renamed = code_slot(*s, fnv64(DEVUI_SV("morvshit2")));
    EXPECT_EQ(renamed, &s_views.codes[2]);
    EXPECT_EQ(renamed->length, 0u);
    window_snapshot_free(s);

    // morvbid renamed too: slot 3 is free now, and higher than slot 2 of morvshit2.
    st.Services[0].Name = "morvbid2";
    s = window::pack(st);
    EXPECT_EQ(code_slot(*s, fnv64(DEVUI_SV("morvbid2"))), &s_views.codes[3]);
    window_snapshot_free(s);

    window_view_reset();
    st.Services.clear();
    // Five services compete for four slots. The first four take them all, and since each owner is
    // still a current service, none can be taken over for the fifth.
    for (const char* n : {"a", "b", "c", "d", "e"}) st.Services.push_back(service(n));
    s = window::pack(st);
    for (int i = 0; i < 4; ++i) EXPECT_NE(code_slot(*s, fnv64(s->services[i].name)), nullptr) << i;
    EXPECT_EQ(code_slot(*s, fnv64(s->services[4].name)), nullptr) << "the fifth service has no field";
    window_snapshot_free(s);
    window_view_reset();
}

TEST(WindowViews, HealthPageOrdersProblemNoticeUnknownGood) {
    wintest::Session w;
    window::State st;
    // The last number is the health: 0 unknown, 1 good, 2 notice, 3 problem. The page order is 3,
    // 2, 0, 1, so a plain sort by that number would not pass, and the input order matches neither.
    st.Checks = {{"Good one", "fine.", "", "", "", 1},
                 {"Problem one", "broken.", "", "", "", 3},
                 {"Unknown one", "no idea.", "", "", "", 0},
                 {"Notice one", "look.", "", "", "", 2}};
    w.show(st);
    ASSERT_TRUE(w.clickLabel("Health"));
    std::vector<std::string> order;
    // Drawn texts carry no spaces, so "Problem one" reads "Problemone". Ending in "one" picks out
    // the titles and leaves out the other texts on the page.
    for (const auto& d : wintest::drawnTexts())
        if (d.text.size() > 3 && d.text.substr(d.text.size() - 3) == "one" && (order.empty() || order.back() != d.text))
            order.push_back(d.text);  // a title is drawn twice (its shadow first)
    EXPECT_EQ(order, (std::vector<std::string>{"Problemone", "Noticeone", "Unknownone", "Goodone"}));
}

TEST(WindowViews, ButtonsSendTheirEventsAndABusyCardSendsNothing) {
    wintest::Session w;
    window::State st;
    st.Folder.Problem = "The WoW folder is not set.";
    w.show(st);
    // Empties the queue, so the next comparison sees the events of the click alone.
    w.events();
    ASSERT_TRUE(w.clickLabel("Update now"));
    EXPECT_EQ(w.events(), (Events{{"update", ""}}));

    st.Addon.outcome.Busy = true;
    w.show(st);
    ASSERT_TRUE(wintest::find("Please wait.", new devui_rect));
    // clickLabel tells that the label was found and clicked, not that a button reacted. It
    // succeeds on a disabled button too; the empty event list is the real check.
    ASSERT_TRUE(w.clickLabel("Update now"));
    EXPECT_EQ(w.events(), Events{}) << "a busy card's buttons are disabled";

    ASSERT_TRUE(w.clickLabel("Choose the WoW folder"));
    EXPECT_EQ(s_views.view, PAGE_OVERVIEW) << "the other button of a busy card is disabled too";
}

TEST(WindowViews, ChooseTheWoWFolderSwitchesToSettings) {
    wintest::Session w;
    window::State st;
    st.Folder.Problem = "The WoW folder is not set.";
    w.show(st);
    ASSERT_TRUE(w.clickLabel("Choose the WoW folder"));
    EXPECT_EQ(s_views.view, PAGE_SETTINGS);
    // Labels are compared whole, so "Choose" does not match the longer "Choose the WoW folder".
    // The first button just changes the page, while this one sends an event.
    ASSERT_TRUE(w.clickLabel("Choose"));
    EXPECT_EQ(w.events(), (Events{{"browse", ""}}));
}

TEST(WindowViews, HealthConnectCommandRevealsTheAccountWithoutAnEvent) {
    wintest::Session w;
    window::State st;
    st.Services = {service("morvbid"), service("morvshit")};
    // The command names a service, and the view acts on it by itself: it opens the accounts page
    // and queues nothing for the handler.
    st.Checks = {{"morvshit account", "Not linked.", "Connect", "connect-morvshit", "", 3}};
    w.show(st);
    ASSERT_TRUE(w.clickLabel("Health"));
    w.events();
    ASSERT_TRUE(w.clickLabel("Connect"));
    EXPECT_EQ(s_views.view, PAGE_ACCOUNTS);
    EXPECT_EQ(w.events(), Events{});
}

TEST(WindowViews, WelcomePageIsAnnouncedOnce) {
    window::State st;
    st.Companion = {"MorvForge took over.", 2};
    {
        // This session ends with its block, before the next one opens, so the second half shows
        // that the memory of the welcome page outlives a window.
        wintest::Session w;
        w.show(st);
        EXPECT_EQ(s_views.view, PAGE_WELCOME);
        EXPECT_EQ(w.events(), (Events{{"page-shown", ""}}));
        devui_rect r;
        EXPECT_TRUE(wintest::find("Open Health", &r));
    }
    wintest::Session again;
    again.show(st);
    EXPECT_EQ(s_views.view, PAGE_OVERVIEW) << "once per process";
    EXPECT_EQ(again.events(), Events{});
}

// A connect code holds a site token: after it is sent, and when the window closes, no copy of it
// stays in the views or the toolkit.
TEST(WindowViews, ConnectCodeIsWipedOnSendAndOnClose) {
    const std::string code = "MF-SECRET-7Q2Z";
    window::State st;
    st.Services = {service("morvbid")};
    // An ASSERT in here leaves just the lambda, not the test that called it.
    auto typeCode = [&](wintest::Session& w) {
        ASSERT_TRUE(w.clickLabel("Accounts"));
        devui_rect label;
        ASSERT_TRUE(wintest::find("Connect code", &label));
        // The field lies to the right of its label: 140 from the label's left edge, at half its
        // height. The check below confirms that the click put the caret into a field.
        w.click({label.x + 140, label.y + label.h / 2});
        ASSERT_TRUE(window_editing());
        window_type({code.data(), code.size()});
        w.settle();
    };
    // Looks through the view state, the toolkit context and the draw state's probe_main. A new
    // buffer that can hold typed text has to be added here to be covered.
    auto leftAnywhere = [&]() {
        const auto* views = reinterpret_cast<const char*>(&s_views);
        const auto* ctx = reinterpret_cast<const char*>(&g_devui);
        return holds(views, sizeof s_views, code) || holds(ctx, sizeof g_devui, code) ||
               holds(reinterpret_cast<const char*>(&g_devui_draw.probe_main), sizeof g_devui_draw.probe_main, code);
    };
    {
        wintest::Session w;
        w.show(st);
        typeCode(w);
        // Drops the events queued so far, so the comparison below sees the send alone.
        w.events();
        ASSERT_TRUE(w.clickLabel("Connect"));
        EXPECT_EQ(w.events(), (Events{{"connect-morvbid", code}}));
        EXPECT_FALSE(leftAnywhere()) << "after the send";
    }
    {
        // On the heap, so the test can end the session at a chosen point and search the globals
        // afterwards.
        auto* w = new wintest::Session;
        w->show(st);
        typeCode(*w);
        // Shows that the search can find the code at all; without this the check after the delete
        // could pass for the wrong reason.
        ASSERT_TRUE(leftAnywhere()) << "the code is in its field while typed";
        delete w;
        EXPECT_FALSE(leftAnywhere()) << "after the window closed";
    }
}

TEST(WindowViews, LogFollowsItsEndAndKeepsTheLineAtTheTop) {
    wintest::Session w;
    window::State st;
    st.LogFile = "/home/u/.config/morvforge/morvforge.log";
    int64_t start = 0;
    // Fills the tail with n numbered lines, and LogStart with the position of the first of them in
    // the whole log.
    auto lines = [&](int first, int n) {
        st.Lines.clear();
        st.LogStart = start;
        for (int i = first; i < first + n; ++i) st.Lines.push_back("2026-12-31 12:00 line number " + std::to_string(i));
    };
    lines(0, 200);
    w.show(st);
    ASSERT_TRUE(w.clickLabel("Log"));
    EXPECT_TRUE(s_views.follow);
    int32_t end = s_views.scroll;
    EXPECT_GT(end, 0);
    devui_rect r;
    EXPECT_TRUE(wintest::find("2026-12-3112:00linenumber199", &r)) << "the end is shown";

    // Scroll up by the wheel: following stops.
    for (int i = 0; i < 5; ++i) {
        g_window.input.wheel = 1;
        window_point({400, 300});
        window_pass();
        w.settle();
    }
    EXPECT_FALSE(s_views.follow);
    // The line at the top is remembered by anchor and inside. These are compared below rather than
    // scroll, because with ten lines gone from the head fewer lines lie above the same line.
    int64_t anchor = s_views.anchor;
    int32_t inside = s_views.inside;
    EXPECT_LT(s_views.scroll, end);

    // Ten lines more: the tail moves by ten, the same line stays at the top.
    start += 0;
    for (int i = 0; i < 10; ++i) start += int64_t(("2026-12-31 12:00 line number " + std::to_string(i)).size()) + 1;
    lines(10, 200);
    w.show(st);
    EXPECT_EQ(s_views.anchor, anchor);
    EXPECT_EQ(s_views.inside, inside);
    EXPECT_FALSE(s_views.follow);

    // A narrower window re-wraps nothing here but moves no line either.
    window_resize({700, 480}, 0);
    w.settle();
    EXPECT_EQ(s_views.anchor, anchor);

    // The anchored line leaves the tail: the page jumps to the top.
    for (int i = 10; i < 400; ++i) start += int64_t(("2026-12-31 12:00 line number " + std::to_string(i)).size()) + 1;
    lines(400, 200);
    w.show(st);
    EXPECT_EQ(s_views.scroll, 0);

    // Back to the end by the wheel: following again.
    for (int i = 0; i < 400 && !s_views.follow; ++i) {
        g_window.input.wheel = -1;
        window_point({400, 300});
        window_pass();
        w.settle();
    }
    EXPECT_TRUE(s_views.follow);
}

TEST(WindowViews, EveryPageDrawsAndIsSaved) {
    wintest::Session w;
    window::State st;
    st.Addon = {"2.4.1", "MorvUI 2.4.1 is installed.", 1, {}};
    st.Services = {service("morvbid", true), service("morvshit")};
    st.Services[0].Synced = "Last complete sync: 2026-12-31 11:58.";
    st.Services[0].Site = "Linked to morvbid.example as Thrall.";
    st.Services[0].health = 1;
    st.Folder.Path = "/home/u/Games/World of Warcraft/_forever_";
    st.Folder.Found = "/home/u/.wine/drive_c/Program Files (x86)/World of Warcraft/_forever_";
    st.Autostart = {true, "/usr/bin/morvforge", {}};
    st.Updates = {"MorvForge 1.0.1 is the newest.", 1};
    st.Checks = {{"WoW folder", "The folder is readable.", "", "", "", 1},
                 {"morvshit account", "Not linked.", "Connect", "connect-morvshit", "", 2},
                 {"WoW", "WoW runs.", "Restart the game", "", "", 3}};
    // Starting at 10 keeps the minutes at two digits, 10 to 49.
    for (int i = 0; i < 40; ++i) st.Lines.push_back("2026-12-31 11:" + std::to_string(10 + i) + " a log line");
    st.LogFile = "/home/u/.config/morvforge/morvforge.log";
    st.Setups = {{"Claude Code", "Run this once in a terminal.", "claude mcp add --scope user morvbid -- morvforge mcp"}};
    w.show(st);
    // The order must match the page numbers: clicking pages[p] has to set s_views.view to p.
    const char* pages[] = {"Overview", "Accounts", "Settings", "Health", "Log", "AI assistants"};
    for (int p = 0; p < 6; ++p) {
        ASSERT_TRUE(w.clickLabel(pages[p])) << pages[p];
        EXPECT_EQ(s_views.view, p);
        std::string path = wintest::artefactDir() + "/page-" + std::to_string(p) + ".png";
        // Checks that a picture was written, not what it shows; the pictures are for looking at.
        EXPECT_TRUE(wintest::savePng(path, g_window.pixels, g_window.pixels_width, g_window.pixels_height));
    }
    w.events();
}

// Adding a member such as std::string to view_state stops the build here.
static_assert(std::is_trivially_destructible_v<view_state>, "the view state needs no destructor");
