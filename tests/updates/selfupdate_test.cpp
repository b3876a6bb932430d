// The hand-over's parts on the test clock: the trial line, the test of a started copy, the
// cancelled copy, and the checks right before the new program is put in place.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/builtins.h"
#include "base/crypto.h"
#include "core/app.h"
#include "core/logging.h"
#include "updates/addondata.h"
#include "updates/addonfixture.h"
#include "updates/selfupdate.h"

using namespace std::chrono_literals;
using testutil::exists;
using testutil::readText;
using testutil::TempDir;
using testutil::writeText;

namespace {

// A standard input of the test's making: the bytes given, then (unless it ends) nothing until
// the test lets go.
class FakeInput {
public:
    // When the bytes run out, ends decides what a further read does: true reports the end of the
    // input with a count of 0, false blocks like a parent that has not written yet.
    FakeInput(std::string bytes, bool ends) : bytes_(std::move(bytes)), ends_(ends) {}
    Reader reader() {
        // The closure keeps a pointer to this object, so the object has to outlive whatever thread
        // still reads through it. The tests therefore create it with new and do not delete it.
        return [this](char* buf, size_t n) -> Res<size_t> {
            for (;;) {
                {
                    // The lock covers only the copy and is released before the wait below. A
                    // reader that waited with it held would block more(), the very call that is to
                    // wake it.
                    std::lock_guard<std::mutex> lock(mu_);
                    if (pos_ < bytes_.size()) {
                        // Reads may be short: with 10 bytes left and room for 4 this gives 4 and
                        // moves pos_ on by 4, and the rest comes with later reads.
                        size_t k = std::min(n, bytes_.size() - pos_);
                        bytes_.copy(buf, k, pos_);
                        pos_ += k;
                        return k;
                    }
                }
                // An ending input returns here without waiting. Otherwise a result of 0 means
                // gone_, the first in the list, while a wake through more_ goes round the loop
                // again to pick up the new bytes.
                if (ends_ || waitAny({&gone_, &more_}) == 0) return (size_t)0;
            }
        };
    }
    void more(const std::string& bytes) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            bytes_ += bytes;
        }
        // The wake comes after the bytes are in place, so the woken reader finds them.
        more_.poke();
    }

private:
    std::mutex mu_;
    std::string bytes_;
    size_t pos_ = 0;
    bool ends_;
    Signal gone_;
    Wake more_;
};

// Moves the test clock on whenever the loop under test sleeps, until the work is done.
template <class F>
auto onTestClock(TestClock& clock, F&& work) {
    // The work runs on the calling thread while a second thread drives the clock. The flag is
    // atomic because both threads use it.
    std::atomic<bool> done{false};
    std::thread driver([&] {
        while (!done) {
            // Time moves only while something sleeps on the clock, so computing between two sleeps
            // costs no test time. The small step keeps the overshoot past a deadline well below
            // the one second that the timing test allows.
            if (clock.sleepers() > 0) clock.advance(250ms);
            std::this_thread::sleep_for(1ms);
        }
    });
    auto result = work();
    done = true;
    driver.join();
    return result;
}

// The role, the unsettled flag and the environment variable belong to the whole process. Resetting
// them on both ends of a scope keeps one case from leaking into the next, even when an ASSERT
// leaves the test early.
struct RoleReset {
    RoleReset() { setRole(""); g_trialUnsettled = false; }
    ~RoleReset() { setRole(""); g_trialUnsettled = false; sys::unsetEnv("MORVFORGE_TRIAL"); }
};

}  // namespace

TEST(SelfUpdate, TheTrialLineGivesTheRoleOnlyForThisProcess) {
    const std::string me = std::to_string(sys::pid());
    struct Case {
        std::string line;
        std::string role;
    } cases[] = {
        {me + " trial\n", "trial"},
        {me + " restored\n", "restored"},
        {me + " other\n", "other"},  // kept, though it means nothing
        {std::to_string(sys::pid() + 1) + " trial\n", ""},
        {me + " trial extra\n", ""},
        {"trial\n", ""},
        {me + "trial\n", ""},
        {me + "  trial\n", ""},
    };
    for (const auto& c : cases) {
        RoleReset reset;
        auto* in = new FakeInput(c.line, true);  // its readers may outlive the case
        sys::setEnv("MORVFORGE_TRIAL", "1");
        TestClock clock;
        // The inputs of these cases end after their line, so nothing here has to move the test
        // clock.
        joinWatcher(clock, in->reader());
        EXPECT_EQ(role(), c.role) << c.line;
        // Only the trial role leaves the process unsettled; a restored copy, an unknown role and a
        // rejected line do not.
        EXPECT_EQ(g_trialUnsettled.load(), c.role == "trial") << c.line;
        EXPECT_FALSE(approvalOf()) << c.line;  // the input ended: no approval
        std::string left;
        EXPECT_FALSE(sys::getEnv("MORVFORGE_TRIAL", left));  // removed at once
    }
    // Without the variable the input is not read at all.
    RoleReset reset;
    // The reader given below records that it was called, which is how the test sees an attempt to
    // read.
    bool read = false;
    joinWatcher(Clock::real(), [&](char*, size_t) -> Res<size_t> {
        read = true;
        return (size_t)0;
    });
    EXPECT_FALSE(read);
    EXPECT_EQ(role(), "");
}

TEST(SelfUpdate, AMissingLineWaitsFiveSecondsThenStartsNormally) {
    RoleReset reset;
    auto* in = new FakeInput("", false);  // its reader never ends
    sys::setEnv("MORVFORGE_TRIAL", "1");
    TestClock clock;
    std::atomic<bool> returned{false};
    // joinWatcher blocks until the line or its time limit, so it gets a thread of its own while
    // the test moves the clock.
    std::thread t([&] {
        joinWatcher(clock, in->reader());
        returned = true;
    });
    while (clock.sleepers() == 0) std::this_thread::sleep_for(1ms);
    // The loop above has made sure that the watcher already sleeps on the clock. The two advances
    // add up to exactly the limit: 4900 ms + 100 ms = 5 s.
    clock.advance(4900ms);
    // This is real time, which gives a watcher that gave up too early the chance to return and be
    // noticed.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(returned);
    clock.advance(100ms);
    t.join();
    EXPECT_EQ(role(), "");
}

TEST(SelfUpdate, TheApprovalIsTheByteAfterTheLineAndTheEndIsNone) {
    const std::string me = std::to_string(sys::pid());
    for (bool approved : {true, false}) {
        RoleReset reset;
        // The first newline ends the role line and the second is the approval itself. Without the
        // second, the reader meets the end of the input, which counts as no approval.
        auto* in = new FakeInput(me + " trial\n" + (approved ? "\n" : ""), true);
        sys::setEnv("MORVFORGE_TRIAL", "1");
        joinWatcher(Clock::real(), in->reader());
        ASSERT_EQ(role(), "trial");
        EXPECT_EQ(approvalOf(), approved);
    }
    // A parent that has not answered yet: the approval waits for it.
    RoleReset reset;
    auto* in = new FakeInput(me + " trial\n", false);
    sys::setEnv("MORVFORGE_TRIAL", "1");
    joinWatcher(Clock::real(), in->reader());
    // approvalOf blocks until the parent answers, so it runs on another thread and the test can
    // see it still waiting before it supplies the byte.
    auto answer = std::async(std::launch::async, [] { return approvalOf(); });
    EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
    in->more("\n");
    EXPECT_TRUE(answer.get());
}

TEST(SelfUpdate, PassesAfterFiveUnbrokenSecondsOfGoodAnswersWithinAMinute) {
    struct Case {
        const char* what;
        // In the second case the bad answers from 4.9 s to 5.1 s restart the count, so a pass
        // comes no earlier than 5.1 s + 5 s = 10.1 s. In the third, five good seconds from 56 s on
        // would end at 61 s, past the limit of 60 s.
        std::function<bool(Duration)> good;  // by the time since the start
        std::string err;
        Duration atLeast;
    } cases[] = {
        {"always good", [](Duration) { return true; }, "", 5s},
        {"good for 4.9 s, then one bad answer", [](Duration t) { return t < 4900ms || t >= 5100ms; }, "", 10s},
        {"good only after 56 s", [](Duration t) { return t >= 56s; }, "it did not answer in time", 60s},
        {"never good", [](Duration) { return false; }, "it did not answer in time", 60s},
    };
    for (const auto& c : cases) {
        TestClock clock;
        Signal interrupt;
        Instant start = clock.now();
        std::vector<int> ids;
        Error err = onTestClock(clock, [&] {
            return passes("dir", 42, "1.2.3", nullptr, interrupt, clock,
                          [&](const std::string& dir, int id, const std::string& version) {
                              EXPECT_EQ(dir, "dir");
                              EXPECT_EQ(version, "1.2.3");
                              ids.push_back(id);
                              return c.good(clock.now() - start);
                          });
        });
        EXPECT_EQ(err ? err.message() : "", c.err) << c.what;
        EXPECT_GE(clock.now() - start, c.atLeast) << c.what;
        // The upper bound shows that the test stops promptly once it is decided and does not run
        // on to the full minute.
        EXPECT_LT(clock.now() - start, c.atLeast + 1s) << c.what;
        EXPECT_EQ(ids.front(), 42);
    }
    // The user's interrupt ends the test at once as cancelled.
    TestClock clock;
    Signal interrupt;
    // The interrupt is closed before the test begins and the answers are all good, so the
    // cancellation has to win over a good answer. No thread drives this clock, so the call must
    // return without sleeping.
    interrupt.close();
    Error err = passes("dir", 1, "", nullptr, interrupt, clock, [](const std::string&, int, const std::string&) { return true; });
    EXPECT_TRUE(err.is(kTrialCancelled));
    EXPECT_EQ(err.message(), "it was cancelled");
}

TEST(SelfUpdate, ACopyThatEndsWith75AndCancelledWasCancelled) {
    struct Case {
        // The third argument is the text that goes with the exit status. Status 75 and exactly
        // "cancelled|" are needed together: another spelling, extra text or another status makes
        // it an ordinary failure.
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"exit", "75", "cancelled|"}, "it was cancelled"},
        {{"exit", "75", "canceled|"}, "it ended during its start (exit status 75)"},
        {{"exit", "75", "cancelled|more"}, "it ended during its start (exit status 75)"},
        {{"exit", "1", "cancelled|"}, "it ended during its start (exit status 1)"},
    };
    for (const auto& c : cases) {
        auto child = startChildWith(MORV_UPDATE_PEER, c.args, "trial");
        ASSERT_TRUE(child.ok()) << child.err.message();
        // The child has ended before passes looks at it, so the outcome does not depend on how
        // fast the process runs.
        waitAny({&child.value->done});
        TestClock clock;
        Signal interrupt;
        Error err = onTestClock(clock, [&] {
            return passes("dir", child.value->pid(), "", child.value.get(), interrupt, clock,
                          [](const std::string&, int, const std::string&) { return false; });
        });
        EXPECT_EQ(err.message(), c.err) << c.args[2];
    }
}

TEST(SelfUpdate, TheDownloadedProgramIsHashedAgainRightBeforeTheSwap) {
    TempDir t;
    std::string program = t / "morvforge";
    writeText(program, "old program");
    ASSERT_FALSE(makeUpdateFolder(program));
    Replacement r;
    r.exe = program;
    r.next = sys::join(updateFolder(program), "1.new");
    // The sum is that of "new program", while the file written next holds other bytes, so the
    // check before the swap must refuse it.
    r.record = {"9.9.9", crypto::sha256Hex("new program"), "1.old", crypto::sha256Hex("old program"), "pending"};
    writeText(r.next, "new program, changed after its download");
    Error err = putInPlace(r);
    EXPECT_EQ(err.message(), "the downloaded program " + r.next + " has changed since its download");
    // The refusal comes before anything is moved: the program keeps its content and no previous
    // copy appears.
    EXPECT_FALSE(r.inUse);
    EXPECT_EQ(readText(program), "old program");
    EXPECT_FALSE(exists(r.previousPath()));
    // The file as downloaded goes in, whatever the case of the record's sum.
    sys::remove(r.next);
    writeText(r.next, "new program");
    // toupper is defined only for values that fit an unsigned char (and EOF), hence the cast.
    for (char& ch : r.record.sha256) ch = (char)std::toupper((unsigned char)ch);
    EXPECT_FALSE(putInPlace(r));
    EXPECT_TRUE(r.inUse);
    EXPECT_EQ(readText(program), "new program");
    EXPECT_EQ(readText(r.previousPath()), "old program");
}

// leave holds addonMu for the rest of the process, so the test of the new version against the
// installed MorvUI that follows on the stopping thread must not wait for it.
TEST(SelfUpdate, OvertakenReadsTheInstalledVersionWithoutTheAddonLock) {
    addonfix::Game g(std::map<std::string, std::string>{{"MorvUI.toc", "## Interface: 11200\n## Version: 2.0.0\n"}});
    addonfix::TestApp a(g.forever);
    Replacement older, newer;
    // The installed version is 2.0.0, so an update to 1.9.9 is overtaken and one to 2.0.1 is not.
    older.record.version = "1.9.9";
    newer.record.version = "2.0.1";
    std::promise<void> held, done;
    std::thread holder([&] {
        // held tells the test that the lock is really taken, and done keeps it taken until the
        // answer is in or the wait has run out.
        std::lock_guard<std::mutex> lock(addonMu);
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    // Running this on another thread turns a wait for the lock into a failed expectation after 5
    // s, not a test that hangs.
    auto answer = std::async(std::launch::async, [&] { return std::make_pair(overtaken(*a, older), overtaken(*a, newer)); });
    bool inTime = answer.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "overtaken waited for addonMu";
    // The lock is released before join and get, so both return even if overtaken did wait for it.
    // For the same reason the check above does not leave the test early: destroying a joinable
    // thread would terminate the process.
    done.set_value();
    holder.join();
    auto [o, n] = answer.get();
    EXPECT_TRUE(o);
    EXPECT_FALSE(n);
}

#ifdef MORVFORGE_TEST_OVERRIDES
// A process that dies at any instant of a swap, the one between its two renames included, leaves a
// whole program at the program path, whichever way the swap goes.
TEST(SelfUpdate, ASwapKilledBetweenItsRenamesLeavesAWholeProgram) {
    // step names the point at which the peer process kills itself, and next is the file in the
    // update folder that the swap brings in.
    struct Case {
        const char* step;
        const char* next;
    } cases[] = {{"swapping-in", "1.new"}, {"swapping-back", "1.old"}};
    for (const auto& c : cases) {
        TempDir t;
        std::string program = t / "morvforge";
        writeText(program, "the program in use\n");
        ASSERT_FALSE(makeUpdateFolder(program));
        std::string next = sys::join(updateFolder(program), c.next);
        std::string previous = sys::join(updateFolder(program), "2.old");
        writeText(next, "the program coming in\n");
        sys::SpawnOptions o;
        o.env = {{"MORVFORGE_TEST_KILL_AT", c.step}, {"MORVFORGE_TEST_KILL_NOTES", t.path()}};
        auto p = sys::spawn(MORV_UPDATE_PEER, {"swap", program, next, previous}, o);
        ASSERT_TRUE(p.ok()) << p.err.message();
        auto code = p.value.wait(30000ms);
        ASSERT_TRUE(code.ok()) << code.err.message();
        // 137 is 128 plus 9, the number of SIGKILL, so the process was killed and did not finish
        // or fail by itself.
        EXPECT_EQ(code.value, 128 + 9) << c.step;
        // The note named after the step proves that the kill happened there; without it the
        // unchanged files below would prove nothing.
        EXPECT_TRUE(exists(t / c.step)) << c.step << " was not reached";
        EXPECT_EQ(readText(program), "the program in use\n") << c.step;
        EXPECT_EQ(readText(next), "the program coming in\n") << c.step;
        // Without the kill the same swap goes through.
        p = sys::spawn(MORV_UPDATE_PEER, {"swap", program, next, sys::join(updateFolder(program), "3.old")});
        // This run gets no kill settings, and 3.old as the name for the previous program keeps it
        // apart from whatever the killed run left at 2.old.
        ASSERT_TRUE(p.ok()) << p.err.message();
        code = p.value.wait(30000ms);
        ASSERT_TRUE(code.ok() && code.value == 0) << c.step;
        EXPECT_EQ(readText(program), "the program coming in\n") << c.step;
        EXPECT_EQ(readText(sys::join(updateFolder(program), "3.old")), "the program in use\n") << c.step;
        // The incoming file is moved, not copied, so its old name is gone after a complete swap.
        EXPECT_FALSE(exists(next)) << c.step;
    }
}
#endif
