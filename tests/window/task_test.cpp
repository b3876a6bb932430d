/*
 * Drives the window task through Open, Show, Close and IsOpen, and checks the events its handler
 * reports and the count of packed snapshots. The handler runs on the window thread while the test
 * body polls, so the two share an event list under a mutex. The fixture skips where there is no
 * display and ends the window after a test, because the task belongs to the process and would
 * carry over into the next test. The icon test calls the decoder directly and needs no window.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "window/icon.h"
#include "window/window.h"
#include "window/winutil.h"
#include "window/xserver.h"

using namespace std::chrono_literals;

namespace {
// What the handler saw, from the window thread.
struct Seen {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> events;
    void add(const std::string& c, const std::string& t) {
        std::lock_guard<std::mutex> lock(mu);
        events.emplace_back(c, t);
    }
    int count(const std::string& c) {
        std::lock_guard<std::mutex> lock(mu);
        int n = 0;
        for (auto& e : events) n += e.first == c;
        return n;
    }
};

// Polls f every 10 ms and asks once more after the deadline, so a condition that came true during
// the last sleep still counts.
template <class F>
bool eventually(F f, std::chrono::milliseconds most = 5s) {
    auto until = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return f();
}

// Close can return while the task still runs, as the blocked-thread test below shows, so this
// waits until IsOpen turns false.
void endWindow() {
    window::Close();
    eventually([] { return !window::IsOpen(); });
}

class WindowTask : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!wintest::haveDisplay(&why)) GTEST_SKIP() << why;
    }
    void TearDown() override { endWindow(); }
    window::Handler handler() {
        // The handler holds a pointer to the fixture, so the task has to end in TearDown, before
        // seen is destroyed.
        return [this](const std::string& c, const std::string& t) { seen.add(c, t); };
    }
    Seen seen;
};

// Each pixel encodes its own position: red is x, green is y. Alpha drops to 0x40 from column 32
// on, so a pixel taken from outside the left square shows up in the comparison.
std::string png(int w, int h) {
    std::vector<unsigned char> rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = 0x80;
            p[3] = uint8_t(x < 32 ? 0xFF : 0x40);
        }
    return wintest::encodePng(rgba.data(), w, h);
}
}  // namespace

TEST(WindowIcon, ANonSquareIconIsCutToItsTopLeftSquare) {
    auto r = window::decodeIcon(png(48, 32));
    ASSERT_TRUE(r.ok()) << r.err.message();
    ASSERT_EQ(r.value.side, 32u);
    // Pixels read as alpha, red, green, blue from the top byte down: x 31, y 0 gives FF, 1F, 00,
    // 80.
    EXPECT_EQ(r.value.pixels[0], 0xFF000080u);
    EXPECT_EQ(r.value.pixels[31], 0xFF1F0080u) << "x 31, y 0";
    EXPECT_EQ(r.value.pixels[32], 0xFF000180u) << "x 0, y 1: the row is 32 wide";
    EXPECT_EQ(r.value.pixels[32 * 32 - 1], 0xFF1F1F80u);
    std::free(r.value.pixels);
    EXPECT_FALSE(window::decodeIcon("not a png").ok());
}

TEST_F(WindowTask, OpenTwiceIsOneWindow) {
    window::Open("MorvForge task test", {}, handler());
    window::Open("MorvForge task test", {}, handler());
    EXPECT_TRUE(window::IsOpen());
    ASSERT_TRUE(eventually([&] { return seen.count("opened") >= 1; }));
    // Gives a second "opened" event time to arrive; a count taken at once could miss it.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(seen.count("opened"), 1) << "the second open raises the first window";
}

TEST_F(WindowTask, CloseRightAfterOpenShowsNoWindow) {
    auto t0 = std::chrono::steady_clock::now();
    window::Open("MorvForge task test", {}, handler());
    window::Close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_TRUE(eventually([] { return !window::IsOpen(); }));
    EXPECT_EQ(seen.count("opened"), 0);
}

TEST_F(WindowTask, ANewWindowAfterTheLastClosedPacksTheSameContentAgain) {
    window::State st;
    st.Addon.Version = "1.2.3";
    window::Open("MorvForge task test", {}, handler());
    ASSERT_TRUE(eventually([&] { return seen.count("opened") == 1; }));
    // The counter runs on through the process, so the checks compare with this start value.
    uint64_t before = window::packed();
    window::Show(st);
    window::Show(st);
    EXPECT_EQ(window::packed(), before + 1) << "equal content packs nothing";
    st.Addon.Version = "1.2.4";
    window::Show(st);
    EXPECT_EQ(window::packed(), before + 2);
    endWindow();
    window::Show(st);
    EXPECT_EQ(window::packed(), before + 2) << "no window task, nothing packed";

    window::Open("MorvForge task test", {}, handler());
    ASSERT_TRUE(eventually([&] { return seen.count("opened") == 2; })) << "a new task and a new window";
    window::Show(st);
    EXPECT_EQ(window::packed(), before + 3) << "the new window gets its content although it did not change";
}

TEST_F(WindowTask, AnIconThatIsNoPngIsOneLogLine) {
    testing::internal::CaptureStderr();
    window::Open("MorvForge task test", "GIF89a not really", handler());
    bool opened = eventually([&] { return seen.count("opened") == 1; });
    // The window has to be gone before the capture is read, so that whatever its thread logs until
    // then is included.
    endWindow();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(opened) << "the window opens without an icon";
    size_t at = err.find("Window icon: ");
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("Window icon: ", at + 1), std::string::npos) << err;
}

TEST_F(WindowTask, CloseReturnsWithinTwoSecondsWhileTheWindowThreadIsBlocked) {
    // Static, so the handler can read it without a capture; it is reset below because it keeps its
    // value when the test is repeated in one process.
    static std::atomic<bool> release{false};
    release = false;
    window::Open("MorvForge task test", {}, [](const std::string& c, const std::string&) {
        if (c == "opened")
            while (!release) std::this_thread::sleep_for(10ms);
    });
    std::this_thread::sleep_for(500ms);
    auto t0 = std::chrono::steady_clock::now();
    window::Close();
    auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound shows that Close did wait for the blocked thread, the upper one that it gave
    // up.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(window::IsOpen()) << "the task still runs";
    // The handler loops until this is set. The checks above are EXPECT, so a failure there still
    // reaches this line.
    release = true;
    EXPECT_TRUE(eventually([] { return !window::IsOpen(); })) << "the close waiting for it is taken once free";
}
