#include <gtest/gtest.h>

#include <string>

#include "window/handover.h"
#include "window/state.h"

namespace {
std::string str(string_view v) { return std::string(v.ptr ? v.ptr : "", v.len); }

window::State named(const std::string& version) {
    window::State s;
    s.Addon.Version = version;
    s.Services.resize(2);
    s.Services[0].Name = "morvbid";
    s.Services[1].Name = "morvshit";
    s.Lines = {"one", "", "three"};
    s.LogStart = 1234567890123;
    return s;
}
}  // namespace

TEST(WindowHandover, RequestBits) {
    struct Case {
        const char* name;
        uint32_t set;
        bool requests;  // window_requests(); else window_take(take)
        uint32_t take;
        uint32_t returned, left;
    } cases[] = {
        {"open, close and redraw: the open stays while the close is handled", 1 | 2 | 4, true, 0, 2 | 4, 1},
        {"open and redraw: both", 1 | 4, true, 0, 1 | 4, 0},
        {"nothing set", 0, true, 0, 0, 0},
        {"take of an open that is not set", 4, false, 1, 0, 4},
        {"take of all of them", 1 | 2 | 4, false, 7, 7, 0},
        {"take of the close only", 1 | 2, false, 2, 2, 1},
    };
    for (const Case& c : cases) {
        window_take(7);
        window_request(c.set);
        uint32_t got = c.requests ? window_requests() : window_take(c.take);
        EXPECT_EQ(got, c.returned) << c.name;
        EXPECT_EQ(window_take(7), c.left) << c.name;
    }
    window_request(2);
    EXPECT_TRUE(window_closing());
    window_take(7);
    EXPECT_FALSE(window_closing());
}

TEST(WindowHandover, TheNewerOfTwoShowsIsDrawnAndTheOlderFreed) {
    window_snapshot_drop();
    window_show(window::pack(named("1.0")));
    window_show(window::pack(named("2.0")));  // frees the first unseen (ASan would see it leak or reused)
    ASSERT_TRUE(window_snapshot_take());
    EXPECT_EQ(str(window_snapshot_current()->addon_version), "2.0");
    EXPECT_FALSE(window_snapshot_take()) << "the slot holds one snapshot";
    EXPECT_EQ(str(window_snapshot_current()->addon_version), "2.0") << "a failed take keeps the current one";
    window_snapshot_drop();
    EXPECT_EQ(window_snapshot_current()->addon_version.len, 0u);
}

TEST(WindowHandover, PackCopiesEveryFieldAndEmptiesAreNull) {
    window::State st = named("3.1");
    st.Services[1].Linked = true;
    st.Services[1].health = 3;
    st.Services[1].outcome = {"done", false, true};
    st.Checks.push_back({"WoW", "runs", "Restart the game", "", "", 2});
    st.Setups.push_back({"Codex", "hint", "codex mcp add"});
    window_snapshot* s = window::pack(st);
    EXPECT_EQ(str(s->addon_version), "3.1");
    ASSERT_EQ(s->service_count, 2u);
    EXPECT_EQ(str(s->services[1].name), "morvshit");
    EXPECT_TRUE(s->services[1].linked);
    EXPECT_EQ(s->services[1].health, 3);
    EXPECT_EQ(str(s->services[1].outcome.text), "done");
    EXPECT_TRUE(s->services[1].outcome.failed);
    ASSERT_EQ(s->line_count, 3u);
    EXPECT_EQ(s->lines[1].ptr, nullptr) << "an empty line is a null text";
    EXPECT_EQ(str(s->lines[2]), "three");
    EXPECT_EQ(s->log_start, 1234567890123);
    ASSERT_EQ(s->check_count, 1u);
    EXPECT_EQ(str(s->checks[0].action), "Restart the game");
    EXPECT_EQ(s->checks[0].command.ptr, nullptr);
    EXPECT_EQ(str(s->setups[0].text), "codex mcp add");
    window_snapshot_free(s);

    window_snapshot* e = window::pack(window::State{});
    EXPECT_EQ(e->services, nullptr);
    EXPECT_EQ(e->service_count, 0u);
    EXPECT_EQ(e->lines, nullptr);
    EXPECT_EQ(e->addon_version.ptr, nullptr);
    EXPECT_EQ(e->addon_version.len, 0u);
    EXPECT_EQ(e->blocks, nullptr) << "nothing to hold, no block";
    window_snapshot_free(e);
}

TEST(WindowHandover, EventsKeepTheirOrderAndPieces) {
    window_events_drop();
    window_send(DEVUI_SV("opened"), {nullptr, 0});
    window_send_to(DEVUI_SV("connect-"), DEVUI_SV("morvbid"), DEVUI_SV("ABC"));
    window_send_to({nullptr, 0}, {nullptr, 0}, {nullptr, 0});
    window_event* a = window_event_take();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(str(a->command), "opened");
    EXPECT_EQ(a->text.len, 0u);
    EXPECT_EQ(a->text.ptr, a->command.ptr + 6) << "an empty text points just behind the command";
    window_event* b = window_event_take();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(str(b->command), "connect-morvbid");
    EXPECT_EQ(str(b->text), "ABC");
    window_event* c = window_event_take();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->command.len, 0u);
    EXPECT_EQ(window_event_take(), nullptr);
    window_event_free(a);
    window_event_free(b);
    window_event_free(c);
    window_send(DEVUI_SV("x"), {nullptr, 0});
    window_events_drop();
    EXPECT_EQ(window_event_take(), nullptr);
}
