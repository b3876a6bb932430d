// The services of the platform layer against the real system: the registry (or the XDG autostart
// entry), access lists and modes, file locks held by a second process, hard links, the process
// scan and the desktop tools. Helper processes are this test program started again in a role
// (SysChild below), so nothing else has to be built for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/proc.h"
#include "platform/sys.h"
#include "testutil.h"

#ifdef _WIN32
#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <commctrl.h>
// clang-format on
#include "platform/sys_windows.h"
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using testutil::TempDir;
using namespace std::chrono_literals;

namespace {

#ifdef _WIN32
const bool kWindows = true;
#else
const bool kWindows = false;
#endif

// ---- Helper processes ------------------------------------------------------------------------

// This test program in a role: "lock" locks the file named by the argument, "wait" only waits;
// both write the argument's ".ready" file once they stand and end when their input ends.
// "fatal" shows the argument as a fatal error, "console" prints it after attachConsole, and
// "restart" starts the program again as "restarted", which reports its arguments and standard
// handles in the file named by the argument.
sys::Process startChild(const std::string& role, const std::string& arg, const std::string& program = "",
                        std::vector<std::pair<std::string, std::string>> env = {}) {
    sys::SpawnOptions o;
    o.env = std::move(env);
    o.env.push_back({"MORV_SYS_CHILD", role});
    o.env.push_back({"MORV_SYS_ARG", arg});
    o.pipeIn = true;
    o.pipeErr = true;
    auto p = sys::spawn(program.empty() ? sys::programPath() : program,
                        {"--gtest_also_run_disabled_tests", "--gtest_filter=SysChild.DISABLED_Role"}, o);
    EXPECT_TRUE(p.ok()) << p.err.message();
    return std::move(p.value);
}

// A child under Wine may take long to start, hence the longer default.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds within = 60s) {
    return testutil::waitFor(done, within);
}

void endChild(sys::Process& p) {
    p.in().close();
    auto code = p.wait(60s);
    ASSERT_TRUE(code.ok()) << code.err.message();
    EXPECT_EQ(code.value, 0);
}

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
public:
    EnvVar(std::string name, const std::string* value) : name_(std::move(name)) {
        had_ = sys::getEnv(name_, old_);
        if (value) sys::setEnv(name_, *value);
        else sys::unsetEnv(name_);
    }
    EnvVar(std::string name, const std::string& value) : EnvVar(std::move(name), &value) {}
    ~EnvVar() {
        if (had_) sys::setEnv(name_, old_);
        else sys::unsetEnv(name_);
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

#ifndef _WIN32
// A small shell script standing in for a desktop tool: it records its arguments, one per NUL.
std::string writeStandIn(const TempDir& dir, const std::string& name, const std::string& body) {
    std::string path = dir / name;
    testutil::writeText(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.args\"\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

std::vector<std::string> splitNul(const std::string& s) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < s.size()) {
        size_t z = s.find('\0', from);
        if (z == std::string::npos) z = s.size();
        out.push_back(s.substr(from, z - from));
        from = z + 1;
    }
    return out;
}
#endif

// Whether standard input, output and error all are the null device.
bool allNull() {
#ifdef _WIN32
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = GetStdHandle(which);
        DWORD mode = 0;
        if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_CHAR || GetConsoleMode(h, &mode))
            return false;
    }
    return true;
#else
    struct stat null;
    if (::stat("/dev/null", &null) != 0) return false;
    for (int fd = 0; fd < 3; fd++) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != null.st_rdev) return false;
    }
    return true;
#endif
}

}  // namespace

TEST(SysChild, DISABLED_Role) {
    std::string role, arg;
    if (!sys::getEnv("MORV_SYS_CHILD", role)) GTEST_SKIP();
    sys::getEnv("MORV_SYS_ARG", arg);
    if (role == "fatal") {
        sys::showFatal(arg);
        sys::exitNow(0);
    }
    if (role == "restart") {
        // The copy started again gets the same arguments and environment, so it learns its role
        // from the environment changed here.
        sys::setEnv("MORV_SYS_CHILD", "restarted");
        Error err = sys::restart(sys::programPath());
        sys::exitNow(err ? 4 : 0);
    }
    if (role == "restarted") {
        std::string report;
        for (const auto& a : sys::args()) report += a + "\n";
        report += allNull() ? "null" : "not null";
        testutil::writeText(arg + ".tmp", report);
        sys::rename(arg + ".tmp", arg);
        sys::exitNow(0);
    }
    if (role == "parent") {
        // Two children that sleep: one to end with this process, one left to go on.
        sys::Process kids[2];
        for (int i = 0; i < 2; i++) {
            sys::SpawnOptions o;
            o.env = {{"MORV_SYS_CHILD", "sleep"}, {"MORV_SYS_ARG", arg + std::to_string(i)}};
            o.endAtExit = i == 0;
            auto p = sys::spawn(sys::programPath(), {"--gtest_also_run_disabled_tests", "--gtest_filter=SysChild.DISABLED_Role"}, o);
            if (!p.ok()) sys::exitNow(2);
            kids[i] = std::move(p.value);
        }
        for (int i = 0; i < 2; i++)
            while (!testutil::exists(arg + std::to_string(i) + ".ready")) sys::sleepMs(20);
        testutil::writeText(arg + ".tmp", std::to_string(kids[0].pid()) + " " + std::to_string(kids[1].pid()));
        sys::rename(arg + ".tmp", arg);
        sys::exitNow(0);
    }
    if (role == "sleep") {
        testutil::writeText(arg + ".ready", "ready");
        sys::sleepMs(120000);
        sys::exitNow(0);
    }
    if (role == "console") {
        sys::attachConsole();
        std::fprintf(stdout, "%s\n", arg.c_str());
        std::fprintf(stderr, "%s\n", arg.c_str());
        sys::exitNow(0);
    }
    sys::File held;
    if (role == "lock") {
        auto f = sys::openFile(arg, sys::kReadWrite | sys::kCreate);
        if (!f.ok()) sys::exitNow(2);
        auto locked = sys::tryLock(f.value);
        if (!locked.ok() || !locked.value) sys::exitNow(3);
        held = std::move(f.value);
    }
    testutil::writeText(arg + ".ready", "ready");
    (void)sys::readStdin(1);  // until the test closes our input
    sys::exitNow(0);
}

// ---- Start at login ------------------------------------------------------------------------------

namespace {

// Keeps the start-at-login values of one test apart from the user's: the registry below a
// key of its own that stands in for the current user, or an XDG configuration folder of its own.
class AutostartSandbox {
public:
    AutostartSandbox() {
#ifdef _WIN32
        path_ = L"Software\\MorvForgeTest\\" + std::to_wstring(GetCurrentProcessId());
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                                  nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, key_), ERROR_SUCCESS);
#else
        env_ = std::make_unique<EnvVar>("XDG_CONFIG_HOME", dir_.path());
#endif
    }
    ~AutostartSandbox() {
#ifdef _WIN32
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
#endif
    }

#ifdef _WIN32
    static constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr const wchar_t* kApproved =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

    // Writes the value "MorvForge" as the system's start-up manager (or a stray program) would.
    void setValue(const wchar_t* keyPath, DWORD type, const std::vector<BYTE>& data) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(k, L"MorvForge", 0, type, data.data(), (DWORD)data.size()), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    bool hasValue(const wchar_t* keyPath) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
        LSTATUS rc = RegQueryValueExW(k, L"MorvForge", nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(k);
        return rc == ERROR_SUCCESS;
    }
    // The value as it lies below the key that stands in for the user's, read without the override.
    bool standInHas(const wchar_t* keyPath) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(key_, keyPath, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
        LSTATUS rc = RegQueryValueExW(k, L"MorvForge", nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(k);
        return rc == ERROR_SUCCESS;
    }
    std::wstring runValue() {
        wchar_t buf[1024] = {};
        DWORD size = sizeof buf;
        if (RegGetValueW(HKEY_CURRENT_USER, kRun, L"MorvForge", RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
            return L"";
        return buf;
    }
#else
    std::string file() const { return dir_ / "autostart/MorvForge.desktop"; }
#endif

private:
#ifdef _WIN32
    std::wstring path_;
    HKEY key_ = nullptr;
#else
    TempDir dir_;
    std::unique_ptr<EnvVar> env_;
#endif
};

std::string programFor(const std::string& windowsPath, const std::string& linuxPath) {
    return kWindows ? windowsPath : linuxPath;
}

}  // namespace

TEST(SysAutostart, WriteReadAndRemove) {
    AutostartSandbox box;
    // Neither value (nor the file) exists yet.
    auto none = sys::autostartCommand();
    ASSERT_TRUE(none.ok()) << none.err.message();
    EXPECT_EQ(none.value, "");
    EXPECT_FALSE(sys::removeAutostart());

    std::vector<std::string> args{programFor("C:\\Program Files\\MorvForge\\morvforge.exe", "/opt/Morv Forge/morvforge"),
                                  "-addon-from", programFor("D:\\dev\\MorvUI\\", "/home/me/dev/MorvUI")};
    ASSERT_FALSE(sys::writeAutostart(args));
    auto cmd = sys::autostartCommand();
    ASSERT_TRUE(cmd.ok()) << cmd.err.message();
    EXPECT_EQ(cmd.value, sys::autostartLine(args));
    EXPECT_NE(cmd.value, "");
#ifdef _WIN32
    EXPECT_TRUE(box.standInHas(AutostartSandbox::kRun));  // the user's own values stay untouched
#endif

    // Written again, the value is replaced, not added to.
    args.resize(1);
    ASSERT_FALSE(sys::writeAutostart(args));
    EXPECT_EQ(sys::autostartCommand().value, sys::autostartLine(args));

    ASSERT_FALSE(sys::removeAutostart());
    EXPECT_EQ(sys::autostartCommand().value, "");
    EXPECT_FALSE(sys::removeAutostart());  // a second time: nothing left, still no error
#ifdef _WIN32
    EXPECT_FALSE(box.hasValue(AutostartSandbox::kRun));
#else
    EXPECT_FALSE(testutil::exists(box.file()));
#endif
}

TEST(SysAutostart, ZeroCharacterIsRefused) {
    AutostartSandbox box;
    auto err = sys::writeAutostart({programFor("C:\\m.exe", "/m"), std::string("a\0b", 3)});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "the text holds a zero character");
    EXPECT_EQ(sys::autostartCommand().value, "");
}

#ifdef _WIN32
TEST(SysAutostart, StartupApprovedMark_WindowsOnly) {
    AutostartSandbox box;
    std::vector<std::string> args{"C:\\MorvForge\\morvforge.exe"};
    struct Case {
        const char* name;
        std::vector<BYTE> mark;
        bool on;
    } cases[] = {
        {"zero length", {}, true},
        {"even first byte", {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"odd first byte", {0x03, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0}, false},
        {"odd, one byte", {0x01}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(sys::writeAutostart(args));
        box.setValue(AutostartSandbox::kApproved, REG_BINARY, c.mark);
        auto cmd = sys::autostartCommand();
        ASSERT_TRUE(cmd.ok()) << cmd.err.message();
        EXPECT_EQ(cmd.value, c.on ? sys::autostartLine(args) : "");
        // Switching it on again removes the user's mark, so the new command shows.
        ASSERT_FALSE(sys::writeAutostart(args));
        EXPECT_FALSE(box.hasValue(AutostartSandbox::kApproved));
        EXPECT_EQ(sys::autostartCommand().value, sys::autostartLine(args));
    }

    // removeAutostart takes both values away.
    box.setValue(AutostartSandbox::kApproved, REG_BINARY, {0x03});
    ASSERT_FALSE(sys::removeAutostart());
    EXPECT_FALSE(box.hasValue(AutostartSandbox::kRun));
    EXPECT_FALSE(box.hasValue(AutostartSandbox::kApproved));
}

TEST(SysAutostart, ValuesOfAnotherType_WindowsOnly) {
    AutostartSandbox box;
    DWORD one = 1;
    std::vector<BYTE> dword((BYTE*)&one, (BYTE*)&one + sizeof one);
    box.setValue(AutostartSandbox::kRun, REG_DWORD, dword);
    EXPECT_FALSE(sys::autostartCommand().ok());

    std::wstring text = L"C:\\m.exe";
    std::vector<BYTE> sz((BYTE*)text.c_str(), (BYTE*)(text.c_str() + text.size() + 1));
    box.setValue(AutostartSandbox::kRun, REG_EXPAND_SZ, sz);
    EXPECT_EQ(sys::autostartCommand().value, "C:\\m.exe");
    box.setValue(AutostartSandbox::kApproved, REG_DWORD, dword);
    EXPECT_FALSE(sys::autostartCommand().ok());
}

TEST(SysAutostart, CommandOf260UnitsAtMost_WindowsOnly) {
    AutostartSandbox box;
    // Counted in UTF-16 units, not bytes: "é" is one unit (two bytes), "😀" two units (four bytes).
    auto program = [](size_t units) {
        std::string p = "C:\\";
        size_t n = 3;
        while (n + 2 <= units - 4) {
            p += "\xF0\x9F\x98\x80";  // 😀
            n += 2;
        }
        while (n < units - 4) {
            p += "\xC3\xA9";  // é
            n++;
        }
        return p + ".exe";
    };
    std::string ok = program(260), tooLong = program(261);
    ASSERT_EQ(sys::autostartLine({ok}), ok);
    ASSERT_FALSE(sys::writeAutostart({ok}));
    EXPECT_EQ(sys::autostartCommand().value, ok);
    EXPECT_EQ(box.runValue().size(), 260u);

    auto err = sys::writeAutostart({tooLong});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "the path of MorvForge is too long for Windows; move MorvForge to a shorter path");
    EXPECT_EQ(sys::autostartCommand().value, ok);  // nothing was written
}

// The stored command read back the way Windows starts it.
TEST(SysAutostart, QuotingRoundTripsThroughCommandLineToArgvW_WindowsOnly) {
    const std::string prog = "C:\\Program Files\\MorvForge\\morvforge.exe";
    std::vector<std::vector<std::string>> cases = {
        {"C:\\MorvForge\\morvforge.exe"},
        {prog},
        {prog, "-addon-from", "C:\\Users\\Me\\My Addons\\MorvUI\\"},  // a trailing backslash in quotes
        {prog, "-addon-from", "C:\\dev\\MorvUI\\"},                   // the same without quotes
        {prog, "-addon-from", "C:\\dev\\ends with two\\\\"},
        {prog, ""},
        {prog, "", "x", ""},
        {prog, "say \"hi\""},
        {prog, "no\"space"},
        {prog, "back\\\"quote", "\\\\server\\share\\dir with space"},
        {prog, "\\\\server\\share\\"},
        {prog, "tab\there", "a\\\\b\\c"},
        {"C:\\Tab\there\\m.exe", "-addon-from", "C:\\x y\\"},
        {"C:\\Ünïcødé\\😀\\m.exe", "ü ü\\"},
    };
    for (const auto& args : cases) {
        std::string line = sys::autostartLine(args);
        SCOPED_TRACE(line);
        auto w = std::wstring();
        int n = MultiByteToWideChar(CP_UTF8, 0, line.data(), (int)line.size(), nullptr, 0);
        w.resize((size_t)n);
        MultiByteToWideChar(CP_UTF8, 0, line.data(), (int)line.size(), w.data(), n);
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(w.c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        std::vector<std::string> back;
        for (int i = 0; i < argc; i++) {
            int m = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
            std::string s((size_t)std::max(m - 1, 0), '\0');
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), m, nullptr, nullptr);
            back.push_back(s);
        }
        LocalFree(argv);
        EXPECT_EQ(back, args);
    }
}
#else
TEST(SysAutostart, DesktopSwitchedOffMark_LinuxOnly) {
    AutostartSandbox box;
    std::vector<std::string> args{"/opt/MorvForge/morvforge"};
    struct Case {
        const char* extra;
        bool on;
    } cases[] = {
        {"Hidden=false\n", true},
        {"X-GNOME-Autostart-enabled=true\n", true},
        {"Hidden=true\n", false},
        {"Hidden = true\n", false},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"[Other Group]\nHidden=true\n", true},  // not a key of the entry
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        ASSERT_FALSE(sys::writeAutostart(args));
        std::string text = testutil::readText(box.file());
        ASSERT_NE(text, "");
        testutil::writeText(box.file(), text + c.extra);
        auto cmd = sys::autostartCommand();
        ASSERT_TRUE(cmd.ok()) << cmd.err.message();
        EXPECT_EQ(cmd.value, c.on ? sys::autostartLine(args) : "");
        // Switching it on again writes the entry anew, without the user's mark.
        ASSERT_FALSE(sys::writeAutostart(args));
        EXPECT_EQ(testutil::readText(box.file()), text);
        EXPECT_EQ(sys::autostartCommand().value, sys::autostartLine(args));
    }
    // An entry without Exec starts nothing.
    testutil::writeText(box.file(), "[Desktop Entry]\nType=Application\nName=MorvForge\n");
    EXPECT_EQ(sys::autostartCommand().value, "");
    // The entry is replaced whole: no temporary file stays beside it.
    ASSERT_FALSE(sys::writeAutostart(args));
    auto names = sys::listDir(sys::dirName(box.file()));
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(names.value, std::vector<std::string>{"MorvForge.desktop"});
}

TEST(SysAutostart, NoLengthLimit_LinuxOnly) {
    AutostartSandbox box;
    std::string longPath = "/" + std::string(400, 'm') + "/morvforge";
    ASSERT_FALSE(sys::writeAutostart({longPath}));
    EXPECT_EQ(sys::autostartCommand().value, longPath);
}

// The stored entry started by the desktop's own launcher (GLib's, through gio), which hands the
// helper exactly the arguments that were written.
TEST(SysAutostart, ExecRoundTripsThroughGioLaunch_LinuxOnly) {
    AutostartSandbox box;
    TempDir dir;
    // No "%" in the program's own path: GLib looks the program up before it undoes "%%".
    std::string folder = dir / "a b$c'd(e);g\\h";
    ASSERT_FALSE(sys::makeDir(folder));
    std::string helper = writeStandIn(dir, "a b$c'd(e);g\\h/dump args", "");
    std::vector<std::string> args{helper,        "",         "plain",     "two words",  "tab\there",
                                  "quote\"in",    "back\\slash", "trail\\",   "trail space\\", "$HOME",
                                  "`id`",         "$(id)",    "100%",      "%u",         "new\nline",
                                  "semi;colon|&", "*?",       "~user",     "#hash",      "<in>out",
                                  "'single'",     "=equals",  "\\\\\\\"x"};
    ASSERT_FALSE(sys::writeAutostart(args));
    sys::SpawnOptions o;
    o.pipeErr = true;
    auto run = sys::spawn("/usr/bin/gio", {"launch", box.file()}, o);
    ASSERT_TRUE(run.ok()) << run.err.message();
    auto said = run.value.err().readAll(1 << 20);
    auto code = run.value.wait(60s);
    ASSERT_TRUE(code.ok());
    ASSERT_EQ(code.value, 0) << "gio launch failed: " << said.value << "\n" << testutil::readText(box.file());
    std::string out = helper + ".args";
    ASSERT_TRUE(waitFor([&] { return testutil::exists(out) && testutil::readText(out).size() > 0; }));
    sys::sleepMs(200);  // the helper writes its list in one go; let it finish
    std::vector<std::string> expected(args.begin() + 1, args.end());
    EXPECT_EQ(splitNul(testutil::readText(out)), expected);
    EXPECT_EQ(sys::autostartCommand().value, sys::autostartLine(args));
}
#endif

// ---- File locks ----------------------------------------------------------------------------------

TEST(SysLock, HeldBySecondProcess) {
    TempDir dir;
    std::string path = dir / "morvforge.lock";
    auto child = startChild("lock", path);
    ASSERT_TRUE(waitFor([&] { return testutil::exists(path + ".ready"); })) << "the helper did not lock the file";

    auto f = sys::openFile(path, sys::kReadWrite);
    ASSERT_TRUE(f.ok()) << f.err.message();
    auto locked = sys::tryLock(f.value);  // returns at once: the helper keeps its lock
    ASSERT_TRUE(locked.ok()) << locked.err.message();
    EXPECT_FALSE(locked.value);

    endChild(child);
    // The lock goes with the process that held it.
    locked = sys::tryLock(f.value);
    ASSERT_TRUE(locked.ok()) << locked.err.message();
    EXPECT_TRUE(locked.value);

    // Within one process a second open of the file does not get it either.
    auto g = sys::openFile(path, sys::kReadWrite);
    ASSERT_TRUE(g.ok());
    locked = sys::tryLock(g.value);
    ASSERT_TRUE(locked.ok()) << locked.err.message();
    EXPECT_FALSE(locked.value);
    // Closing that second descriptor keeps the first one's lock.
    g.value.close();
    auto h = sys::openFile(path, sys::kReadWrite);
    ASSERT_TRUE(h.ok());
    EXPECT_FALSE(sys::tryLock(h.value).value);
}

// ---- Private files -------------------------------------------------------------------------------

#ifdef _WIN32
namespace {
std::string sidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "?";
    std::wstring w = text;
    LocalFree(text);
    return std::string(w.begin(), w.end());
}

std::string currentUserSid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buf(size);
    GetTokenInformation(token, TokenUser, buf.data(), size, &size);
    CloseHandle(token);
    return sidText(((TOKEN_USER*)buf.data())->User.Sid);
}

struct Entry {
    std::string sid;
    BYTE type, flags;
    ACCESS_MASK mask;
    bool operator==(const Entry&) const = default;
    friend void PrintTo(const Entry& e, std::ostream* os) {
        *os << "{" << e.sid << " type " << (int)e.type << " flags " << (int)e.flags << " mask " << std::hex << e.mask
            << std::dec << "}";
    }
};

std::vector<Entry> entriesOf(PSECURITY_DESCRIPTOR sd, bool& isProtected) {
    std::vector<Entry> entries;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    isProtected = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    for (DWORD i = 0; dacl && i < dacl->AceCount; i++) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* header = (ACE_HEADER*)ace;
        auto* allowed = (ACCESS_ALLOWED_ACE*)ace;
        entries.push_back({sidText(&allowed->SidStart), header->AceType, header->AceFlags, allowed->Mask});
    }
    return entries;
}

// The access list as the system keeps it for the file.
std::vector<Entry> readAcl(const std::string& path, bool& isProtected) {
    std::wstring w(path.begin(), path.end());
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                    nullptr, &sd),
              ERROR_SUCCESS);
    auto entries = entriesOf(sd, isProtected);
    LocalFree(sd);
    return entries;
}

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
}  // namespace

TEST(SysPrivate, ProtectedAccessList_WindowsOnly) {
    std::string user = currentUserSid();
    BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    std::vector<Entry> folderWant{{"S-1-5-18", ACCESS_ALLOWED_ACE_TYPE, inherit, FILE_ALL_ACCESS},
                                  {"S-1-5-32-544", ACCESS_ALLOWED_ACE_TYPE, inherit, FILE_ALL_ACCESS},
                                  {user, ACCESS_ALLOWED_ACE_TYPE, inherit, FILE_ALL_ACCESS}};
    std::vector<Entry> fileWant = folderWant;
    for (auto& e : fileWant) e.flags = 0;

    // The descriptor as the system reads its text: three entries, protected, inheritance only
    // in the folder form.
    for (bool folder : {true, false}) {
        SCOPED_TRACE(folder);
        auto sddl = sys::privateSddl(folder);
        ASSERT_TRUE(sddl.ok()) << sddl.err.message();
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.value.c_str(), SDDL_REVISION_1, &sd,
                                                                         nullptr));
        bool prot = false;
        EXPECT_EQ(entriesOf(sd, prot), folder ? folderWant : fileWant);
        EXPECT_TRUE(prot);
        LocalFree(sd);
    }

    // Set on real files and read back.
    TempDir dir;
    std::string folder = dir / "morvforge", file = dir / "config.json";
    ASSERT_FALSE(sys::makeDir(folder));
    testutil::writeText(file, "{}");
    ASSERT_FALSE(sys::restrict(folder, true));
    ASSERT_FALSE(sys::restrict(file, false));
    bool prot = false;
    if (!underWine()) {
        EXPECT_EQ(readAcl(folder, prot), folderWant);
        EXPECT_TRUE(prot);
        EXPECT_EQ(readAcl(file, prot), fileWant);
        EXPECT_TRUE(prot);
        // The folder form reaches the files made in it later.
        std::string later = folder + "\\later.json";
        testutil::writeText(later, "{}");
        auto got = readAcl(later, prot);
        ASSERT_EQ(got.size(), 3u);
        for (auto& e : got) EXPECT_TRUE(e.flags & INHERITED_ACE);
        return;
    }
    // Wine keeps no access lists of files: it turns them into the file's mode and builds the
    // list it shows from that mode. What it keeps is that nobody else has any access.
    for (const auto& path : {folder, file}) {
        SCOPED_TRACE(path);
        auto got = readAcl(path, prot);
        EXPECT_FALSE(got.empty());
        for (const auto& e : got) {
            EXPECT_TRUE(e.sid == "S-1-5-18" || e.sid == "S-1-5-32-544" || e.sid == user) << e.sid;
            EXPECT_EQ(e.type, ACCESS_ALLOWED_ACE_TYPE);
        }
    }
}
#else
TEST(SysPrivate, Modes_LinuxOnly) {
    TempDir dir;
    std::string folder = dir / "morvforge", file = dir / "config.json";
    ASSERT_FALSE(sys::makeDir(folder, 0755));
    testutil::writeText(file, "{}");
    ::chmod(folder.c_str(), 0775);
    ::chmod(file.c_str(), 0666);
    ASSERT_FALSE(sys::restrict(folder, true));
    ASSERT_FALSE(sys::restrict(file, false));
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    if (::geteuid() == 0) {
        // Only root can hand a file to another user; then it is not made "private" for us.
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        ::chmod(file.c_str(), 0644);
        auto err = sys::restrict(file, false);
        ASSERT_TRUE(err);
        EXPECT_NE(err.message().find("belongs to another user"), std::string::npos) << err.message();
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
}
#endif

// A private file is opened without following a link and made private on the open file; what
// is refused is left as it was.
TEST(SysPrivate, OpenPrivateRefusesWhatIsNoFileOfItsOwn_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows side is checked with links under Wine by the configuration folder's tests";
#else
    TempDir dir;
    std::string outside = dir / "outside.txt", folder = dir / "morvforge";
    testutil::writeText(outside, "keep");
    ::chmod(outside.c_str(), 0644);
    ASSERT_FALSE(sys::makeDir(folder, 0755));
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/link.json").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder + "/fifo.json").c_str(), 0600), 0);
    ASSERT_FALSE(sys::makeDir(folder + "/dir.json"));
    ASSERT_EQ(::symlink(folder.c_str(), (dir / "linked").c_str()), 0);
    testutil::writeText(folder + "/open.json", "old text");
    ::chmod((folder + "/open.json").c_str(), 0666);
    testutil::writeText(folder + "/theirs.json", "{}");
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((folder + "/theirs.json").c_str(), 65534, 65534), 0);
    }

    struct Case {
        std::string path;
        unsigned flags;
        std::string error;  // empty: opened
    } cases[] = {
        {folder + "/new.json", sys::kWrite, ""},
        {folder + "/open.json", sys::kWrite | sys::kTruncate, ""},
        {folder + "/open.json", sys::kWrite | sys::kExclusive, "open " + folder + "/open.json: file exists"},
        {folder + "/link.json", sys::kWrite | sys::kTruncate, folder + "/link.json is not a regular file; remove it and start again"},
        {folder + "/fifo.json", sys::kWrite, folder + "/fifo.json is not a regular file; remove it and start again"},
        {folder + "/fifo.json", sys::kReadWrite, folder + "/fifo.json is not a regular file; remove it and start again"},
        {folder + "/dir.json", sys::kRead, "open " + folder + "/dir.json: is a directory"},
        {dir / "linked/via.json", sys::kWrite, (dir / "linked") + " is a link; replace it with a real folder and start again"},
        {folder + "/theirs.json", sys::kWrite,
         root ? folder + "/theirs.json belongs to another user; give it back to yours or remove it" : ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto f = sys::openPrivate(c.path, c.flags);
        if (!c.error.empty()) {
            ASSERT_FALSE(f.ok());
            EXPECT_EQ(f.err.message(), c.error);
            continue;
        }
        ASSERT_TRUE(f.ok()) << f.err.message();
        EXPECT_FALSE(f.value.write("new"));
        struct stat st;
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(testutil::readText(c.path), "new");
    }
    EXPECT_EQ(testutil::readText(outside), "keep");
    struct stat st;
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(testutil::exists(folder + "/via.json"));
#endif
}

TEST(SysPrivate, MissingFileIsNotExist) {
    TempDir dir;
    auto err = sys::restrict(dir / "gone.json", false);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.is(kNotExist)) << err.message();
}

// ---- Hard links ----------------------------------------------------------------------------------

TEST(SysLinks, Count) {
    TempDir dir;
    std::string a = dir / "config.json", b = dir / "second.json";
    testutil::writeText(a, "{}");
    auto one = sys::linkCount(a);
    ASSERT_TRUE(one.ok()) << one.err.message();
    EXPECT_EQ(one.value, 1u);
#ifdef _WIN32
    std::wstring wa(a.begin(), a.end()), wb(b.begin(), b.end());
    ASSERT_TRUE(CreateHardLinkW(wb.c_str(), wa.c_str(), nullptr));
#else
    ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
#endif
    EXPECT_EQ(sys::linkCount(a).value, 2u);
    EXPECT_EQ(sys::linkCount(b).value, 2u);

    auto missing = sys::linkCount(dir / "gone.json");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.err.is(kNotExist)) << missing.err.message();
    EXPECT_FALSE(sys::linkCount(dir.path()).ok());  // a folder is no file
    EXPECT_EQ(sys::linkCount(std::string("a\0b", 3)).err.message(), "the text holds a zero character");
}

// ---- Running games -------------------------------------------------------------------------------

namespace {
// This test program under the game's name, in a folder of its own.
std::string wowCopy(const TempDir& dir) {
#ifdef _WIN32
    std::string target = dir / "Wow.exe";
    std::wstring from(sys::programPath().begin(), sys::programPath().end());
    std::wstring to(target.begin(), target.end());
    EXPECT_TRUE(CopyFileW(from.c_str(), to.c_str(), TRUE));
#else
    std::string target = dir / "Wow.exe";
    EXPECT_EQ(::symlink(sys::programPath().c_str(), target.c_str()), 0);
#endif
    return target;
}

bool closeTo(sys::SystemTime t, sys::SystemTime from, sys::SystemTime to) {
    return t >= from - 3s && t <= to + 3s;
}

using testutil::GamesTurn;
}  // namespace

TEST(SysGames, FindsEachRunningGame) {
    GamesTurn turn;
    auto before = sys::findGames();
    ASSERT_TRUE(before.ok()) << before.err.message();
    size_t others = before.value.size();  // a real game on this machine is counted too

    TempDir dir;
    std::string wow = wowCopy(dir);
    auto t0 = std::chrono::system_clock::now();
    std::optional<sys::Process> first(startChild("wait", dir / "first", wow));
    ASSERT_TRUE(waitFor([&] { return testutil::exists(dir / "first.ready"); }));
    auto t1 = std::chrono::system_clock::now();

    auto one = sys::findGames();
    ASSERT_TRUE(one.ok()) << one.err.message();
    ASSERT_EQ(one.value.size(), others + 1);
    EXPECT_TRUE(std::any_of(one.value.begin(), one.value.end(), [&](auto t) { return closeTo(t, t0, t1); }));
    int firstPid = first->pid();
    auto own = sys::processStart(firstPid);
    ASSERT_TRUE(own.ok()) << own.err.message();
    EXPECT_TRUE(closeTo(own.value, t0, t1));

    auto second = startChild("wait", dir / "second", wow);
    ASSERT_TRUE(waitFor([&] { return testutil::exists(dir / "second.ready"); }));
    auto two = sys::findGames();
    ASSERT_TRUE(two.ok()) << two.err.message();
    EXPECT_EQ(two.value.size(), others + 2);

    endChild(*first);
    endChild(second);
    first.reset();  // let go of its handle too
    auto after = sys::findGames();
    ASSERT_TRUE(after.ok()) << after.err.message();
    EXPECT_EQ(after.value.size(), others);
    // A process that has ended has no start time (Windows may give its id to the next one at once).
    if (!kWindows) {
        EXPECT_FALSE(sys::processStart(firstPid).ok());
    }
    EXPECT_FALSE(sys::processStart(-1).ok());
}

TEST(SysGames, OwnStartTime) {
    auto start = sys::processStart(sys::pid());
    ASSERT_TRUE(start.ok()) << start.err.message();
    auto now = std::chrono::system_clock::now();
    EXPECT_LE(start.value, now + 3s);
    EXPECT_GT(start.value, now - std::chrono::hours(24));
}

#ifndef _WIN32
// Under Wine the game's process shows its Windows path as its first argument, in any case.
TEST(SysGames, FirstArgumentUnderWine_LinuxOnly) {
    GamesTurn turn;
    auto before = sys::findGames();
    ASSERT_TRUE(before.ok());
    auto p = sys::spawn("/bin/bash", {"-c", "exec -a 'C:\\Program Files\\World of Warcraft\\_forever_\\WOW.EXE' sleep 60"});
    ASSERT_TRUE(p.ok()) << p.err.message();
    std::string cmdline = "/proc/" + std::to_string(p.value.pid()) + "/cmdline";
    ASSERT_TRUE(waitFor([&] { return testutil::readText(cmdline).rfind("C:\\", 0) == 0; }));
    auto found = sys::findGames();
    ASSERT_TRUE(found.ok()) << found.err.message();
    EXPECT_EQ(found.value.size(), before.value.size() + 1);
    p.value.kill();
    p.value.wait();
}

#endif

// A game of another user on the same machine is not this player's game.
TEST(SysGames, OtherUsersGamesAreNotCounted_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "the Toolhelp snapshot lists the session's own processes";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process as another user";
    if (!testutil::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    GamesTurn turn;
    auto before = sys::findGames();
    ASSERT_TRUE(before.ok()) << before.err.message();
    auto p = sys::spawn("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/bash", "-c",
                                             "exec -a Wow.exe sleep 60"});
    ASSERT_TRUE(p.ok()) << p.err.message();
    std::string cmdline = "/proc/" + std::to_string(p.value.pid()) + "/cmdline";
    ASSERT_TRUE(waitFor([&] { return testutil::readText(cmdline).rfind("Wow.exe", 0) == 0; }));
    struct stat st;
    ASSERT_EQ(::stat(("/proc/" + std::to_string(p.value.pid())).c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, 65534u);
    auto found = sys::findGames();
    ASSERT_TRUE(found.ok()) << found.err.message();
    EXPECT_EQ(found.value.size(), before.value.size());
    p.value.kill();
    p.value.wait();
#endif
}

// ---- The configuration folder --------------------------------------------------------------------

// $XDG_CONFIG_HOME counts only as an absolute path; any other value is ignored for the default.
TEST(SysConfigRoot, RelativeXdgConfigHomeIsIgnored_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows build takes %AppData%";
#else
    EnvVar home("HOME", "/home/player");
    struct Case {
        const char* xdg;  // nullptr: not set
        const char* want;
    } cases[] = {
        {"/srv/conf", "/srv/conf"},
        {nullptr, "/home/player/.config"},
        {"", "/home/player/.config"},
        {"conf", "/home/player/.config"},
        {"./conf", "/home/player/.config"},
        {"~/conf", "/home/player/.config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        std::string value = c.xdg ? c.xdg : "";
        EnvVar xdg("XDG_CONFIG_HOME", c.xdg ? &value : nullptr);
        auto root = sys::configRoot();
        ASSERT_TRUE(root.ok()) << root.err.message();
        EXPECT_EQ(root.value, c.want);
    }
    EnvVar noHome("HOME", nullptr);
    EnvVar xdg("XDG_CONFIG_HOME", "conf");
    EXPECT_EQ(sys::configRoot().err.message(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
#endif
}

// ---- Desktop tools -------------------------------------------------------------------------------

#ifndef _WIN32
TEST(SysDialog, BrowseFolderWithStandIn_LinuxOnly) {
#ifndef MORVFORGE_TEST_OVERRIDES
    GTEST_SKIP() << "needs the test overrides to name a stand-in for zenity";
#endif
    TempDir dir;
    std::string stand = writeStandIn(dir, "zenity", "printf '%s\\n' \"$PICK\"\nexit \"$CODE\"\n");
    EnvVar zen("MORVFORGE_TEST_ZENITY", stand);
    EnvVar display("DISPLAY", ":77");
    std::string title = "Choose the World of Warcraft folder, the one holding _forever_ $(touch x)";
    struct Case {
        const char* pick;
        const char* code;
        const char* want;  // nullptr: an error
    } cases[] = {
        {"/home/me/Games/World of Warcraft", "0", "/home/me/Games/World of Warcraft"},
        {"/with\nnewline", "0", "/with\nnewline"},
        {"", "1", ""},  // cancelled
        {"/x", "5", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pick);
        EnvVar pick("PICK", c.pick), code("CODE", c.code);
        auto got = sys::browseFolder(title);
        if (c.want) {
            ASSERT_TRUE(got.ok()) << got.err.message();
            EXPECT_EQ(got.value, c.want);
        } else {
            EXPECT_FALSE(got.ok());
        }
        EXPECT_EQ(splitNul(testutil::readText(stand + ".args")),
                  (std::vector<std::string>{"--file-selection", "--directory", "--title=" + title}));
    }
    EXPECT_FALSE(testutil::exists("x"));

    EnvVar gone("MORVFORGE_TEST_ZENITY", dir / "no-such-zenity");
    auto missing = sys::browseFolder(title);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.err.message(), "the folder dialog needs zenity; install it and try again");
}

TEST(SysDialog, OpenOutsideWithStandIn_LinuxOnly) {
#ifndef MORVFORGE_TEST_OVERRIDES
    GTEST_SKIP() << "needs the test overrides to name a stand-in for xdg-open";
#endif
    TempDir dir;
    std::string stand = writeStandIn(dir, "xdg-open", "exit \"$CODE\"\n");
    EnvVar tool("MORVFORGE_TEST_XDG_OPEN", stand);
    std::string target = dir / "Morv log; $(touch y) `id`.txt";
    {
        EnvVar code("CODE", "0");
        ASSERT_FALSE(sys::openOutside(target));
        EXPECT_EQ(splitNul(testutil::readText(stand + ".args")), std::vector<std::string>{target});
    }
    {
        EnvVar code("CODE", "2");
        auto err = sys::openOutside(target);
        ASSERT_TRUE(err);
        EXPECT_NE(err.message().find("exit code 2"), std::string::npos) << err.message();
    }
    EnvVar gone("MORVFORGE_TEST_XDG_OPEN", dir / "none");
    EXPECT_TRUE(sys::openOutside(target));
    EXPECT_FALSE(testutil::exists("y"));
}

// A fatal error of a program started from the desktop shows a box as well; from a terminal, or
// without a display, standard error alone carries it.
TEST(SysDialog, FatalBoxWithStandIn_LinuxOnly) {
#ifndef MORVFORGE_TEST_OVERRIDES
    GTEST_SKIP() << "needs the test overrides to name a stand-in for zenity";
#endif
    TempDir dir;
    std::string stand = writeStandIn(dir, "zenity", "");
    std::string text = "MorvForge cannot use <b>this</b> & \\n folder";
    for (bool display : {true, false}) {
        SCOPED_TRACE(display);
        testutil::removeAll(stand + ".args");
        std::vector<std::pair<std::string, std::string>> env{{"MORVFORGE_TEST_ZENITY", stand},
                                                             {"DISPLAY", display ? ":77" : ""},
                                                             {"WAYLAND_DISPLAY", ""}};
        auto child = startChild("fatal", text, "", env);
        auto err = child.err().readAll(1 << 20);
        ASSERT_TRUE(child.wait(60s).ok());
        EXPECT_NE(err.value.find(text + "\n"), std::string::npos) << err.value;
        if (display) {
            EXPECT_EQ(splitNul(testutil::readText(stand + ".args")),
                      (std::vector<std::string>{"--error", "--no-markup", "--title=MorvForge", "--text=" + text}));
        } else {
            EXPECT_FALSE(testutil::exists(stand + ".args"));
        }
    }
}
#endif

// ---- Children -------------------------------------------------------------------------------------

namespace {
bool running(int pid) { return testutil::processAlive(pid); }

void endProcess(int pid) {
#ifdef _WIN32
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, (DWORD)pid)) {
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
#else
    ::kill(pid, SIGKILL);
#endif
}
}  // namespace

// A child started to end with the process (a dialog the stop does not wait for) goes with it;
// any other child (the program started again) stays.
TEST(SysProcess, ExitEndsTheChildrenStartedToEndWithIt) {
    TempDir dir;
    std::string report = dir / "kids";
    auto parent = startChild("parent", report);
    auto code = parent.wait(60s);
    ASSERT_TRUE(code.ok()) << code.err.message();
    ASSERT_EQ(code.value, 0);
    int ending = 0, staying = 0;
    ASSERT_EQ(std::sscanf(testutil::readText(report).c_str(), "%d %d", &ending, &staying), 2);
    EXPECT_TRUE(waitFor([&] { return !running(ending); }, 10s)) << "the child outlived the process";
    EXPECT_TRUE(running(staying));
    endProcess(ending);
    endProcess(staying);
}

// ---- Restart -------------------------------------------------------------------------------------

TEST(SysRestart, StartsTheProgramAgainWithTheSameArguments) {
    TempDir dir;
    std::string report = dir / "restarted.txt";
    auto child = startChild("restart", report);
    auto code = child.wait(60s);
    ASSERT_TRUE(code.ok()) << code.err.message();
    ASSERT_EQ(code.value, 0);  // it did not wait for the new copy
    ASSERT_TRUE(waitFor([&] { return testutil::exists(report); })) << "the program was not started again";
    EXPECT_EQ(testutil::readText(report),
              "--gtest_also_run_disabled_tests\n--gtest_filter=SysChild.DISABLED_Role\nnull");
}

// ---- Console -------------------------------------------------------------------------------------

// Output that goes to a file or a pipe already stays there.
TEST(SysConsole, RedirectedOutputIsKept) {
    sys::SpawnOptions o;
    o.env = {{"MORV_SYS_CHILD", "console"}, {"MORV_SYS_ARG", "MorvForge is not running."}};
    o.pipeOut = true;
    auto p = sys::spawn(sys::programPath(), {"--gtest_also_run_disabled_tests", "--gtest_filter=SysChild.DISABLED_Role"}, o);
    ASSERT_TRUE(p.ok()) << p.err.message();
    auto out = p.value.out().readAll(1 << 20);
    ASSERT_TRUE(p.value.wait(60s).ok());
    ASSERT_TRUE(out.ok());
    EXPECT_NE(out.value.find("MorvForge is not running.\n"), std::string::npos) << out.value;
}

#ifdef _WIN32
namespace {
// Windows under Wine need a display; without one no window can be made and the dialogs
// cannot be shown at all.
bool canShowWindows() {
    HWND w = CreateWindowExW(0, L"STATIC", L"probe", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (!w) return false;
    DestroyWindow(w);
    return true;
}

struct Finder {
    std::wstring caption;  // empty: any
    HWND found = nullptr;
};

BOOL CALLBACK findDialog(HWND h, LPARAM data) {
    auto* f = (Finder*)data;
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[64] = {}, text[256] = {};
    GetClassNameW(h, cls, 64);
    GetWindowTextW(h, text, 256);
    if (pid == GetCurrentProcessId() && std::wstring(cls) == L"#32770" && IsWindowVisible(h) &&
        (f->caption.empty() || f->caption == text)) {
        f->found = h;
        return FALSE;
    }
    return TRUE;
}

// The text of the entry selected in the folder dialog's tree.
std::wstring selectedEntry(HWND dlg) {
    HWND tree = FindWindowExW(dlg, nullptr, L"SysTreeView32", nullptr);
    if (!tree) return L"";
    auto item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
    if (!item) return L"";
    wchar_t text[260] = {};
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = 260;
    SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)&tv);
    return text;
}

HWND waitForDialog(const std::wstring& caption) {
    Finder f{caption};
    waitFor([&] {
        EnumWindows(findDialog, (LPARAM)&f);
        return f.found != nullptr;
    });
    return f.found;
}
}  // namespace

// The folder dialog with a real user's steps: it comes up above the other windows, a folder is
// chosen, or it is cancelled.
TEST(SysDialog, BrowseFolder_WindowsOnly) {
    if (!canShowWindows()) GTEST_SKIP() << "no display: Wine cannot show windows here";
    TempDir dir;
    std::string chosen = dir / "World of Warcraft";
    ASSERT_FALSE(sys::makeDir(chosen));
    for (bool pick : {true, false}) {
        SCOPED_TRACE(pick);
        bool topmost = false;
        std::thread user([&] {
            HWND dlg = waitForDialog(L"");
            if (!dlg) return;
            topmost = (GetWindowLongW(dlg, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
            if (pick) {
                // The dialog may still fill its tree, and then it misses a selection: ask again.
                std::wstring w(chosen.begin(), chosen.end());
                waitFor([&] {
                    SendMessageW(dlg, BFFM_SETSELECTIONW, TRUE, (LPARAM)w.c_str());
                    sys::sleepMs(100);
                    return selectedEntry(dlg) == L"World of Warcraft";
                }, 20s);
            }
            PostMessageW(dlg, WM_COMMAND, pick ? IDOK : IDCANCEL, 0);
        });
        auto got = sys::browseFolder("Choose the World of Warcraft folder, the one holding _forever_");
        user.join();
        ASSERT_TRUE(got.ok()) << got.err.message();
        EXPECT_EQ(got.value, pick ? chosen : "");
        // Wine leaves WS_EX_TOPMOST clear on this dialog whatever SetWindowPos asks, so only
        // Windows shows the mark.
        if (!underWine()) {
            EXPECT_TRUE(topmost);
        }
    }
}

TEST(SysDialog, FatalBox_WindowsOnly) {
    if (!canShowWindows()) GTEST_SKIP() << "no display: Wine cannot show windows here";
    std::wstring shown;
    std::thread user([&] {
        HWND box = waitForDialog(L"MorvForge");
        if (!box) return;
        wchar_t text[512] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 512);  // the message box's text
        shown = text;
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    sys::showFatal("MorvForge cannot use this folder: C:\\Games");
    user.join();
    EXPECT_EQ(shown, L"MorvForge cannot use this folder: C:\\Games");
}
#endif

#ifdef _WIN32
// ---- The end of the session and of the console ---------------------------------------------------

namespace {
std::atomic<int> g_stops{0};

BOOL CALLBACK findSessionWindow(HWND h, LPARAM data) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    if (pid == GetCurrentProcessId() && std::wstring(cls) == sys::kSessionWindowClass) {
        *(HWND*)data = h;
        return FALSE;
    }
    return TRUE;
}
}  // namespace
#endif

// Windows ends the process when the handler of a console close, a log-off or a shutdown
// returns, and may end it once WM_ENDSESSION is answered: both return only after the stop.
// Ctrl+C and Ctrl+Break leave the process alone, so the stop runs beside them.
TEST(SysStop, EndsOfTheSessionWaitForTheStop_WindowsOnly) {
#ifndef _WIN32
    GTEST_SKIP() << "Linux has signals for these; the instance's tests send them";
#else
    if (!canShowWindows()) GTEST_SKIP() << "no display: Wine cannot make the session's window here";
    sys::onStopSignals([] {
        sys::sleepMs(300);
        g_stops++;
    });
    struct Case {
        DWORD event;
        bool waits;
    } events[] = {{CTRL_CLOSE_EVENT, true}, {CTRL_LOGOFF_EVENT, true}, {CTRL_SHUTDOWN_EVENT, true},
                  {CTRL_C_EVENT, false}, {CTRL_BREAK_EVENT, false}};
    for (const auto& c : events) {
        SCOPED_TRACE(c.event);
        int before = g_stops;
        EXPECT_TRUE(sys::consoleStop(c.event));
        EXPECT_EQ(g_stops, c.waits ? before + 1 : before);
        ASSERT_TRUE(waitFor([&] { return g_stops == before + 1; }, 10s));
    }

    HWND window = nullptr;
    ASSERT_TRUE(waitFor([&] {
        EnumWindows(findSessionWindow, (LPARAM)&window);
        return window != nullptr;
    }, 10s)) << "no window answers the end of the session";
    EXPECT_FALSE(IsWindowVisible(window));
    struct Message {
        UINT message;
        WPARAM ending;
        LPARAM why;
        LRESULT answer;
        int stops;
    } messages[] = {
        {WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, TRUE, 0},
        {WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, 0, 0},  // another program refused: no stop
        {WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, 0, 1},
        {WM_ENDSESSION, TRUE, 0, 0, 1},  // a shutdown
        {WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, 0, 1},  // an installer's restart manager
    };
    for (const auto& m : messages) {
        SCOPED_TRACE(m.message);
        SCOPED_TRACE(m.why);
        int before = g_stops;
        DWORD_PTR answer = 12345;
        ASSERT_TRUE(SendMessageTimeoutW(window, m.message, m.ending, m.why, SMTO_NORMAL, 10000, &answer));
        EXPECT_EQ((LRESULT)answer, m.answer);
        EXPECT_EQ(g_stops, before + m.stops);
    }
#endif
}

TEST(SysProbe, QuietWhileProbing) {
    bool ran = false;
#ifdef _WIN32
    UINT outside = GetThreadErrorMode();
    UINT inside = 0;
    sys::probeQuietly([&] {
        ran = true;
        inside = GetThreadErrorMode();
    });
    EXPECT_TRUE(inside & SEM_FAILCRITICALERRORS);
    EXPECT_EQ(GetThreadErrorMode(), outside);  // put back afterwards
#else
    sys::probeQuietly([&] { ran = true; });
#endif
    EXPECT_TRUE(ran);
}

TEST(SysDialog, ZeroCharacterInTexts) {
    EXPECT_EQ(sys::browseFolder(std::string("a\0b", 3)).err.message(), "the text holds a zero character");
    EXPECT_EQ(sys::openOutside(std::string("a\0b", 3)).message(), "the text holds a zero character");
}
