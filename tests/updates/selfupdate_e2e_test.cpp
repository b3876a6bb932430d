// The self-update from end to end: a running MorvForge of this build's version finds a newer
// signed release (the same program built with the next version) on 127.0.0.1, puts it in place,
// tests it and keeps it, or puts itself back.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include "base/builtins.h"
#include "base/crypto.h"
#include "core/instance.h"
#include "peers/peer.h"
#include "platform/httpserver.h"
#include "testutil.h"
#include "updates/channel.h"
#include "updates/updatefolder.h"

using namespace std::chrono_literals;
using testutil::configDir;
using testutil::configEnv;
using testutil::exists;
using testutil::readText;
using testutil::runProgram;
using testutil::TempDir;

#if defined(MORV_NEXT_PROGRAM) && defined(MORVFORGE_TEST_OVERRIDES)

namespace {

const std::string kScripts = std::string(MORV_SOURCE_DIR) + "/tests/peers/";
#ifdef _WIN32
const char* const kExe = "morvforge.exe";
#else
const char* const kExe = "morvforge";
#endif

Error makeRelease(const std::string& out, const std::string& key, const std::vector<std::string>& more) {
    std::string done = out + ".done";
    std::vector<std::string> args = {kScripts + "make_release.py", peer::unixPath(out), peer::unixPath(key), "--done",
                                     peer::unixPath(done)};
    args.insert(args.end(), more.begin(), more.end());
    if (Error err = peer::run("/usr/bin/python3", args, [&] { return exists(done) && !readText(done).empty(); }, 60000))
        return err;
    std::string outcome = readText(done);
    if (outcome != "ok\n") return Error("make_release.py: " + outcome);
    return {};
}

// The release site: this test process serves the release folder on 127.0.0.1.
class Site {
public:
    explicit Site(std::string root) : root_(std::move(root)) {
        auto s = http::Server::listen({}, [this](const http::ServerRequest& r) -> http::ServerResponse {
            auto body = sys::readFile(sys::join(root_, r.path.substr(1)));
            if (r.path.find("..") != std::string::npos || !body.ok()) return {404, "", {}, "not found\n"};
            return {200, "", {}, body.value};
        });
        if (!s.ok()) return;
        server_ = std::move(s.value);
        server_->start();
    }
    ~Site() {
        if (server_) server_->shutdown(1s);
    }
    std::string base() const { return server_ ? "http://" + server_->address() : std::string(); }

private:
    std::string root_;
    std::unique_ptr<http::Server> server_;
};

Error copyProgram(const std::string& from, const std::string& to) {
    auto bytes = sys::readFile(from);
    if (!bytes.ok()) return bytes.err;
    return writeProgram(to, bytes.value, 0755);
}

// One user's MorvForge in a folder of its own: the program file of this build, its configuration
// folder, and a signed release of `next` on the site.
class Update {
public:
    explicit Update(const std::string& next) {
        key_ = t_ / "release.pem";
        release_ = t_ / "release";
        err_ = makeRelease(release_, key_, {"--version", MORV_NEXT_VERSION, "--program", peer::unixPath(next)});
        if (err_) return;
        site_ = std::make_unique<Site>(release_);
        env_ = configEnv(t_ / "home");
        env_.push_back({"MORVFORGE_TEST_RELEASE_SITE", site_->base()});
        env_.push_back({"MORVFORGE_TEST_RELEASE_KEY", readText(key_ + ".pub")});
        bin_ = t_ / "bin";
        err_ = sys::makeDir(bin_, 0755);
        if (!err_) err_ = copyProgram(testutil::programPath(), program());
        if (!err_) err_ = sys::makeDirAll(dir(), 0700);
    }
    ~Update() {
        quit();
        if (a_.pid() > 0 && !a_.wait(0ms).ok()) {
            a_.kill();
            a_.wait();
        }
    }
    const Error& err() const { return err_; }
    std::string program() const { return sys::join(bin_, kExe); }
    std::string folder() const { return updateFolder(program()); }
    std::string dir() const { return configDir(t_ / "home"); }
    std::string log() const { return readText(sys::join(dir(), "morvforge.log")); }
    std::string path(const std::string& name) const { return t_ / name; }

    // Starts the program file as a user would: no arguments, nothing on its standard handles.
    void start(const std::vector<std::pair<std::string, std::string>>& more = {}) {
        sys::SpawnOptions o;
        o.env = env_;
        o.env.insert(o.env.end(), more.begin(), more.end());
        auto p = sys::spawn(program(), {}, o);
        ASSERT_TRUE(p.ok()) << p.err.message();
        a_ = std::move(p.value);
    }
    sys::Process& first() { return a_; }
    std::string status() { return runProgram({"-status"}, env_).out; }
    // Waits until the running instance answers with the version (and returns its process id).
    int running(const std::string& version, std::chrono::seconds within = 90s) {
        auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            std::string s = status();
            const std::string head = "MorvForge is running, process ";
            if (s.rfind(head, 0) == 0 && s.find("\nVersion: " + version + "\n") != std::string::npos)
                return std::atoi(s.c_str() + head.size());
            std::this_thread::sleep_for(100ms);
        }
        return 0;
    }
    bool stopped(std::chrono::seconds within = 30s) {
        auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            if (status().rfind("MorvForge is not running", 0) == 0) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    void quit() {
        if (status().rfind("MorvForge is running", 0) != 0) return;
        runProgram({"-quit"}, env_);
        stopped();
    }
    // Waits until the update folder holds nothing but its marker and lock, and the record of a
    // version that did not stay.
    bool cleaned(std::chrono::seconds within = 30s) {
        auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            auto names = sys::listDir(folder());
            auto r = readRecord(program());
            std::vector<std::string> left{"lock", "morvforge.txt"};
            if (r.ok() && r.value.state != "approved") left.push_back("record.json");
            if (names.ok() && names.value == left) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    bool logged(const std::string& line, std::chrono::seconds within = 30s) {
        auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            if (log().find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

private:
    TempDir t_;
    std::string key_, release_, bin_;
    std::unique_ptr<Site> site_;
    std::vector<std::pair<std::string, std::string>> env_;
    sys::Process a_;
    Error err_;
};

std::string sumOf(const std::string& path) { return fileSum(path).value; }

bool alive(int pid) { return testutil::processAlive(pid); }

template <class F>
bool within(std::chrono::seconds limit, F done) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::vector<std::string> stepsOf(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        out.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

}  // namespace

class SelfUpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!peer::available()) GTEST_SKIP() << "this system cannot run the openssl release peer";
    }
};

TEST_F(SelfUpdateEndToEnd, TheNewerVersionPassesItsTrialAndStays) {
    Update u(MORV_NEXT_PROGRAM);
    ASSERT_FALSE(u.err()) << u.err().message();
    std::string next = sumOf(MORV_NEXT_PROGRAM);
    u.start();
    auto ended = u.first().wait(120000ms);
    ASSERT_TRUE(ended.ok()) << ended.err.message() << "\n" << u.log();
    EXPECT_EQ(ended.value, 0) << u.log();
    EXPECT_NE(u.running(MORV_NEXT_VERSION), 0) << u.status() << u.log();
    EXPECT_EQ(sumOf(u.program()), next);
    EXPECT_TRUE(u.cleaned()) << u.log();
    std::string log = u.log();
    for (std::string line : {std::string("MorvForge ") + kVersion + " started, process",
                             std::string("Installing MorvForge ") + MORV_NEXT_VERSION + ".",
                             std::string("MorvForge ") + MORV_NEXT_VERSION + " started, process"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("is not kept"), std::string::npos) << log;
}

TEST_F(SelfUpdateEndToEnd, ANewerVersionThatEndsAtItsStartIsUndone) {
    Update u(MORV_UPDATE_PEER);  // exits with 1 as soon as it starts
    ASSERT_FALSE(u.err()) << u.err().message();
    std::string old = sumOf(u.program());
    u.start();
    auto ended = u.first().wait(120000ms);
    ASSERT_TRUE(ended.ok()) << ended.err.message() << "\n" << u.log();
    EXPECT_EQ(ended.value, 0) << u.log();
    // The user still has a running MorvForge: the previous one, put back.
    EXPECT_NE(u.running(kVersion), 0) << u.status() << u.log();
    EXPECT_EQ(sumOf(u.program()), old);
    EXPECT_TRUE(u.logged(std::string("MorvForge ") + MORV_NEXT_VERSION +
                         " is not kept: it ended during its start (exit status 1).")) << u.log();
    EXPECT_TRUE(u.logged("Restored the previous MorvForge.")) << u.log();
    auto r = readRecord(u.program());
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value.state, "failed");
    EXPECT_TRUE(u.cleaned()) << u.log();  // the numbered files go, the record stays
    // The failed version is not offered again by itself.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(sumOf(u.program()), old);
}

// The user's stop reaches the trial copy: SIGINT on Linux; on Windows, where a GUI-subsystem copy
// has no console for a Ctrl+C event, the end of the session, which takes the same way.
TEST_F(SelfUpdateEndToEnd, AnInterruptedTrialIsCancelledWithoutARestoredCopy) {
#ifdef _WIN32
    HWND probe = CreateWindowExW(0, L"STATIC", L"probe", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (!probe) GTEST_SKIP() << "no display: Wine cannot make windows here";
    DestroyWindow(probe);
#endif
    Update u(MORV_NEXT_PROGRAM);
    ASSERT_FALSE(u.err()) << u.err().message();
    std::string old = sumOf(u.program());
    u.start();
    int trial = u.running(MORV_NEXT_VERSION);
    ASSERT_NE(trial, 0) << u.log();
#ifdef _WIN32
    HWND found = nullptr;
    for (int i = 0; i < 100 && !found; i++) {
        found = (HWND)testutil::sessionWindowOf((unsigned long)trial);
        if (!found) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(found) << "no window of the trial copy answers the end of the session";
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(found, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer);
    SendMessageTimeoutW(found, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer);
#else
    ASSERT_EQ(::kill(trial, SIGINT), 0);
#endif
    auto ended = u.first().wait(60000ms);
    ASSERT_TRUE(ended.ok()) << ended.err.message();
    EXPECT_EQ(ended.value, 0) << u.log();
    EXPECT_TRUE(u.stopped()) << u.status();  // no restored copy
    EXPECT_EQ(sumOf(u.program()), old);
    auto r = readRecord(u.program());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value.state, "cancelled");
    std::string log = u.log();
    EXPECT_NE(log.find(std::string("MorvForge ") + MORV_NEXT_VERSION + " is not kept: it was cancelled."),
              std::string::npos) << log;
    EXPECT_EQ(log.find("Restarting."), std::string::npos) << log;
}

// What a hand-over killed at one of its steps leaves on disk, and a fresh start after it.
TEST_F(SelfUpdateEndToEnd, AFreshStartAfterAKillCompletesOrUndoesTheUpdate) {
    enum class Left { downloaded, swapped, failing, approved };
    struct Case {
        const char* what;
        Left left;
        bool newer;  // the version that runs in the end
    } cases[] = {
        {"killed before the swap", Left::downloaded, true},
        {"killed during the trial", Left::swapped, true},
        {"killed while putting the old one back", Left::failing, false},
        {"killed after the approval", Left::approved, true},
    };
    for (const auto& c : cases) {
        Update u(MORV_NEXT_PROGRAM);
        ASSERT_FALSE(u.err()) << u.err().message();
        std::string old = sumOf(u.program()), next = sumOf(MORV_NEXT_PROGRAM);
        ASSERT_FALSE(makeUpdateFolder(u.program()));
        std::string folder = u.folder();
        UpdateRecord r{MORV_NEXT_VERSION, next, "1.old", old, "pending"};
        if (c.left == Left::downloaded) {
            ASSERT_FALSE(copyProgram(MORV_NEXT_PROGRAM, sys::join(folder, "1.new")));
        } else {
            ASSERT_FALSE(sys::rename(u.program(), sys::join(folder, "1.old")));
            ASSERT_FALSE(copyProgram(MORV_NEXT_PROGRAM, u.program()));
            if (c.left == Left::failing) r.state = "failed";
            if (c.left == Left::approved) r.state = "approved";
        }
        ASSERT_FALSE(writeRecord(u.program(), r));
        // Whatever is at the program path is a whole program.
        EXPECT_EQ(sumOf(u.program()), c.left == Left::downloaded ? old : next) << c.what;
        u.start();
        std::string version = c.newer ? MORV_NEXT_VERSION : kVersion;
        EXPECT_NE(u.running(version), 0) << c.what << "\n" << u.status() << u.log();
        EXPECT_TRUE(u.cleaned(60s)) << c.what << "\n" << u.log();
        EXPECT_EQ(sumOf(u.program()), c.newer ? next : old) << c.what;
        if (!c.newer) {
            EXPECT_TRUE(u.logged("Restored the previous MorvForge.")) << u.log();
        }
    }
}

// The hand-over killed for real at each of its steps. Every process of it (the old program A, the
// trial copy B, the restored copy C) may die at any instant; whatever it leaves, the program path
// holds a whole program, and a fresh start from it ends with one version running and the update
// folder cleaned up: the update done, or undone.
namespace {

enum class Build { old, next };
enum class Left { nothing, trialCopy, restoredCopy };  // what still runs after the kill

struct Kill {
    const char* name;
    // The steps at which a process of the hand-over kills itself: B's "trial-started" makes the
    // trial fail, so that A goes on to put the old program back.
    const char* steps;
    Build atPath;  // the program file right after the kill
    Left left;
    Build runs;    // the version that runs after the fresh start
    std::vector<std::string> lines;  // what the log says by then
};

const std::string kNext = MORV_NEXT_VERSION;
const std::string kEndedAtStart = "MorvForge " + kNext + " is not kept: it ended during its start (exit status 137).";
const std::string kGivenBack = "MorvForge " + kNext + " is not kept: it did not pass its test.";
const std::string kRestored = "Restored the previous MorvForge.";
const std::string kInstalling = "Installing MorvForge " + kNext + ".";

// Every step of the hand-over, in its order, on each side: the old program A, the trial copy B,
// and A and the restored copy C during a restore.
const Kill kKills[] = {
    // A prepares and puts the new program in place. Until the swap, the old program stays at the
    // program path; a fresh start of it cleans the update folder and updates anew.
    {"AfterTheDownloadIsStored", "stored", Build::old, Left::nothing, Build::next, {kInstalling}},
    {"AfterAStoppedAsTheInstance", "installing", Build::old, Left::nothing, Build::next, {kInstalling}},
    {"BetweenTheSwapsTwoRenames_LinuxOnly", "swapping-in", Build::old, Left::nothing, Build::next, {kInstalling}},
    // The new program is in place with a pending record: its fresh start tests itself and stays.
    {"AfterTheSwapBeforeTheTrialCopyStarts", "swapped-in", Build::next, Left::nothing, Build::next, {kInstalling}},
    // The trial. B dead before it answers: A puts the old program back and starts it as C.
    {"TheTrialCopyBeforeItsAnswer", "trial-started", Build::old, Left::restoredCopy, Build::old,
     {kEndedAtStart, kRestored}},
    // A dead while it polls B: B reads the end of its input, tests itself and approves itself.
    {"TheOldProgramWhileTheTrialRuns", "trying", Build::next, Left::trialCopy, Build::next, {}},
    // A dead after writing "approved" but before telling B: B goes on unapproved for this run and
    // cleans up; the next start is approved.
    {"TheOldProgramAfterTheApproval", "approved", Build::next, Left::trialCopy, Build::next,
     {"This MorvForge is not approved after its update, so it takes over no old addons until the next start."}},
    // B dead after its approval, before its clean-up: the fresh start cleans up.
    {"TheTrialCopyAfterItsApproval", "trial-approved", Build::next, Left::nothing, Build::next, {}},
    // The restore after B failed. Until the swap back, the new program is at the program path with
    // a failed record: its fresh start gives the old program back and starts it.
    {"AfterTheFailureIsRecorded", "trial-started,restoring", Build::next, Left::nothing, Build::old,
     {kEndedAtStart, kGivenBack, kRestored}},
    {"BetweenTheRenamesOfTheSwapBack", "trial-started,swapping-back", Build::next, Left::nothing, Build::old,
     {kEndedAtStart, kGivenBack, kRestored}},
    // After the swap back the old program is in place: its fresh start cleans up and keeps the
    // failed record, so the failed version is not offered again by itself.
    {"AfterTheSwapBackBeforeTheRestoredCopyStarts", "trial-started,swapped-back", Build::old, Left::nothing,
     Build::old, {kEndedAtStart, kRestored}},
    // A dead while C starts: C runs on and cleans up.
    {"TheOldProgramWhileTheRestoredCopyStarts", "trial-started,waiting-for-restored", Build::old,
     Left::restoredCopy, Build::old, {kEndedAtStart, kRestored}},
    {"TheRestoredCopyAtItsStart", "trial-started,restored-started", Build::old, Left::nothing, Build::old,
     {kEndedAtStart, kRestored}},
};

void PrintTo(const Kill& k, std::ostream* os) { *os << k.steps; }

bool inA(const std::string& step) {
    return step != "trial-started" && step != "trial-approved" && step != "restored-started";
}

}  // namespace

class SelfUpdateKilled : public ::testing::TestWithParam<Kill> {
protected:
    void SetUp() override {
        if (!peer::available()) GTEST_SKIP() << "this system cannot run the openssl release peer";
    }
};

TEST_P(SelfUpdateKilled, AFreshStartCompletesOrUndoesTheUpdate) {
    const Kill& c = GetParam();
#ifdef _WIN32
    if (std::string(c.name).find("_LinuxOnly") != std::string::npos)
        GTEST_SKIP() << "Windows only moves the name of a running program file away, so the program path is "
                        "empty between the two renames";
#endif
    Update u(MORV_NEXT_PROGRAM);
    ASSERT_FALSE(u.err()) << u.err().message();
    const std::string old = sumOf(u.program()), next = sumOf(MORV_NEXT_PROGRAM);
    const std::string notes = u.path("killed");
    ASSERT_FALSE(sys::makeDir(notes, 0700));
    u.start({{"MORVFORGE_TEST_KILL_AT", c.steps}, {"MORVFORGE_TEST_KILL_NOTES", notes}});
    const int a = u.first().pid();

    // Each step was reached, in the process it belongs to, and that process is gone.
    bool aKilled = false;
    for (const std::string& step : stepsOf(c.steps)) {
        std::string note = sys::join(notes, step);
        ASSERT_TRUE(within(120s, [&] { return !readText(note).empty(); })) << step << " was not reached\n" << u.log();
        int pid = std::atoi(readText(note).c_str());
        EXPECT_EQ(pid == a, inA(step)) << step << " was reached in process " << pid;
        EXPECT_TRUE(within(30s, [&] { return !alive(pid); })) << step;
        aKilled = aKilled || inA(step);
    }
    auto ended = u.first().wait(120000ms);
    ASSERT_TRUE(ended.ok()) << ended.err.message() << "\n" << u.log();
    EXPECT_EQ(ended.value, aKilled ? 128 + 9 : 0) << u.log();

    // What is at the program path is a whole program.
    EXPECT_EQ(sumOf(u.program()), c.atPath == Build::next ? next : old) << u.log();

    // A copy that outlives its parent finishes on its own as its role says, and is then stopped.
    if (c.left != Left::nothing) {
        std::string version = c.left == Left::trialCopy ? kNext : kVersion;
        EXPECT_NE(u.running(version), 0) << u.status() << u.log();
        EXPECT_TRUE(u.cleaned(60s)) << u.log();
        u.quit();
    }
    EXPECT_TRUE(u.stopped()) << u.status();

    // The fresh start: one whole version runs, and the update is done or undone.
    u.start();
    const std::string version = c.runs == Build::next ? kNext : kVersion;
    EXPECT_NE(u.running(version), 0) << u.status() << u.log();
    EXPECT_TRUE(u.cleaned(60s)) << u.log();
    EXPECT_EQ(sumOf(u.program()), c.runs == Build::next ? next : old);
    EXPECT_NE(u.status().find("\nVersion: " + version + "\n"), std::string::npos) << u.status();
    auto r = readRecord(u.program());
    if (c.runs == Build::next) {
        EXPECT_TRUE(!r.ok() && r.err.is(kNotExist)) << r.value.state;  // approved, and gone with the clean-up
    } else {
        ASSERT_TRUE(r.ok()) << r.err.message();
        EXPECT_EQ(r.value.state, "failed");
    }
    std::string log = u.log();
    for (const std::string& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    if (c.runs == Build::next) {
        EXPECT_EQ(log.find("is not kept"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, SelfUpdateKilled, ::testing::ValuesIn(kKills),
                         [](const ::testing::TestParamInfo<Kill>& i) { return std::string(i.param.name); });

TEST(SelfUpdateBuilds, TheTwoBuildsDifferInTheirVersionOnly) {
    EXPECT_TRUE(older(kVersion, MORV_NEXT_VERSION));
}

#endif
