// How a running instance ends when the system, not the user, asks: signals, the end of the
// session, a closed terminal or console; and what it leaves behind (children, private files).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/instance.h"
#include "peers/peer.h"
#include "platform/private.h"
#include "platform/proc.h"
#include "platform/sys.h"
#include "testutil.h"

using testutil::configDir;
using testutil::configEnv;
using testutil::readText;
using testutil::TempDir;
using testutil::waitFor;
using namespace std::chrono_literals;

namespace {

// An instance of the program in a configuration folder of its own, started and serving.
struct Running {
    std::string dir;
    std::vector<std::pair<std::string, std::string>> env;
    sys::Process proc;

    // `launcher` starts the program in its place, with the program's path as its last argument.
    Running(const std::string& root, std::vector<std::pair<std::string, std::string>> extra = {},
            std::vector<std::string> launcher = {})
        : dir(configDir(root)), env(configEnv(root)) {
        for (auto& e : extra) env.push_back(std::move(e));
        sys::SpawnOptions o;
        o.env = env;
        std::string program = testutil::programPath();
        if (!launcher.empty()) {
            program = launcher[0];
            launcher.erase(launcher.begin());
            launcher.push_back(testutil::programPath());
        }
        auto p = sys::spawn(program, launcher, o);
        EXPECT_TRUE(p.ok()) << p.err.message();
        if (p.ok()) proc = std::move(p.value);
        EXPECT_TRUE(waitFor([&] { return validAddress(readText(sys::join(dir, "morvforge.url"))); }, 40s))
            << "no control address appeared";
    }
    ~Running() {
        if (proc.pid() > 0 && !proc.wait(0ms).ok()) {
            proc.kill();
            proc.wait();
        }
    }
    std::string log() const { return readText(sys::join(dir, "morvforge.log")); }
};

// The orderly stop leaves "MorvForge ended." as the log's last line and no address behind.
void expectOrderlyStop(Running& r) {
    auto code = r.proc.wait(20s);
    ASSERT_TRUE(code.ok()) << code.err.message();
    EXPECT_EQ(code.value, 0);
    std::string log = r.log();
    size_t at = log.rfind("MorvForge ended.\n");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(at + 17, log.size()) << log;
    EXPECT_FALSE(testutil::exists(sys::join(r.dir, "morvforge.url")));
}

}  // namespace

namespace {
#ifndef _WIN32
// A process that is still there: an ended one that nobody reaped yet counts as gone.
bool alive(int pid) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}
#endif
}  // namespace

// A closed terminal sends SIGHUP; like SIGTERM and SIGINT it is the orderly stop.
TEST(Stop, EachStopSignalStopsInOrder_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "signals are Linux's; Windows has the console's events and the end of the session";
#else
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        TempDir home;
        Running r(home.path());
        ASSERT_EQ(::kill(r.proc.pid(), sig), 0);
        expectOrderlyStop(r);
    }
    // Started with nohup, a closed terminal leaves it running as asked; SIGTERM still stops it.
    TempDir home;
    Running r(home.path(), {}, {"/usr/bin/nohup"});
    ASSERT_EQ(::kill(r.proc.pid(), SIGHUP), 0);
    EXPECT_FALSE(r.proc.wait(500ms).ok()) << "SIGHUP ended a program started with nohup";
    ASSERT_EQ(::kill(r.proc.pid(), SIGTERM), 0);
    expectOrderlyStop(r);
#endif
}

// The folder dialog is a child the stop does not wait for: it goes with the instance, and so
// does what the dialog started in turn.
TEST(Stop, OpenDialogEndsWithTheInstance_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows dialogs are windows of the program itself, no child processes";
#else
    TempDir home, tools;
    std::string pids = tools / "pids";
    std::string zenity = tools / "zenity";
    testutil::writeText(zenity, "#!/bin/sh\nsleep 300 &\necho $$ $! > '" + pids + ".tmp'\nmv '" + pids + ".tmp' '" +
                                    pids + "'\nwait\n");
    ASSERT_EQ(::chmod(zenity.c_str(), 0755), 0);
    std::string path;
    sys::getEnv("PATH", path);
    Running r(home.path(), {{"PATH", tools.path() + ":" + path}, {"DISPLAY", ":99"}});

    sys::SpawnOptions o;
    o.env = r.env;
    auto browse = sys::spawn(testutil::programPath(), {"-browse"}, o);
    ASSERT_TRUE(browse.ok()) << browse.err.message();
    ASSERT_TRUE(waitFor([&] { return testutil::exists(pids); })) << "the dialog was not started";
    int dialog = 0, grandchild = 0;
    ASSERT_EQ(std::sscanf(readText(pids).c_str(), "%d %d", &dialog, &grandchild), 2);
    ASSERT_TRUE(alive(dialog) && alive(grandchild));

    ASSERT_EQ(::kill(r.proc.pid(), SIGTERM), 0);
    expectOrderlyStop(r);
    EXPECT_TRUE(waitFor([&] { return !alive(dialog) && !alive(grandchild); }, 5s))
        << "the dialog outlived the instance";
    ::kill(dialog, SIGKILL);
    ::kill(grandchild, SIGKILL);
    browse.value.kill();
    browse.value.wait();
#endif
}

// A log-off or a shutdown reaches a program without a console as WM_QUERYENDSESSION and then
// WM_ENDSESSION; the system may end the process once the second is answered.
TEST(Stop, EndOfTheSessionStopsInOrder_WindowsOnly) {
#ifndef _WIN32
    GTEST_SKIP() << "the end of the session reaches a Linux program as SIGHUP or SIGTERM";
#else
    HWND probe = CreateWindowExW(0, L"STATIC", L"probe", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (!probe) GTEST_SKIP() << "no display: Wine cannot make windows here";
    DestroyWindow(probe);
    TempDir home;
    Running r(home.path());
    HWND found = nullptr;
    ASSERT_TRUE(waitFor([&] {
        found = (HWND)testutil::sessionWindowOf((unsigned long)r.proc.pid());
        return found != nullptr;
    })) << "no window of the instance answers the end of the session";
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(found, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer));
    EXPECT_EQ(answer, (DWORD_PTR)TRUE);
    SendMessageTimeoutW(found, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer);
    // By the time the message is answered, the stop is over.
    EXPECT_NE(r.log().find("MorvForge ended.\n"), std::string::npos) << r.log();
    expectOrderlyStop(r);
#endif
}

namespace {
// A symbolic link, removed again at the end; under Wine, which makes no Windows links, a Linux
// one made (and removed) by ln and rm.
class Link {
public:
    Link(const std::string& target, const std::string& link) : link_(link) {
#ifdef _WIN32
        unix_ = peer::unixPath(link);
        std::string ut = peer::unixPath(target);
        made_ = !ut.empty() && !unix_.empty() &&
                !peer::run("/bin/ln", {"-s", ut, unix_}, [&] { return testutil::exists(link); }, 10000);
#else
        made_ = ::symlink(target.c_str(), link.c_str()) == 0;
#endif
    }
    ~Link() {
        if (!made_) return;
#ifdef _WIN32
        peer::run("/bin/rm", {"-f", unix_}, [&] { return !testutil::exists(link_); }, 10000);
#else
        ::unlink(link_.c_str());
#endif
    }
    bool made() const { return made_; }

private:
    std::string link_, unix_;
    bool made_ = false;
};
}  // namespace

// A private file never goes through a link: not through the configuration folder being one,
// and not through one that stands in the file's place.
TEST(Stop, PrivateFilesRefuseLinks) {
    TempDir home;
    std::string elsewhere = home / "elsewhere";
    ASSERT_FALSE(sys::makeDir(elsewhere));
    std::string dir = configDir(home.path());
    Link folder(elsewhere, dir);
    if (!folder.made()) GTEST_SKIP() << "this system cannot make links";
    auto code = writeCode(dir, "https://s.example/c/a.b\n");
    EXPECT_FALSE(code.ok()) << "the code was written to " << code.value;
    EXPECT_EQ(code.err.message(), dir + " is a link; replace it with a real folder and start again");
    EXPECT_TRUE(sys::listDir(elsewhere).value.empty());

    // A link in the place of the address file: the file it points to keeps its text and mode.
    std::string real = home / "real";
    ASSERT_FALSE(sys::makeDir(real));
    std::string outside = home / "outside.txt";
    testutil::writeText(outside, "keep");
#ifndef _WIN32
    ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
#endif
    std::string url = sys::join(real, "morvforge.url");
    Link file(outside, url);
    ASSERT_TRUE(file.made());
    {
        auto f = createPrivate(url, sys::kWrite | sys::kTruncate);
        EXPECT_FALSE(f.ok());
        EXPECT_EQ(f.err.message(), url + " is not a regular file; remove it and start again");
    }
    EXPECT_EQ(readText(outside), "keep");
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
#endif
}
