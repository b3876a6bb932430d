#include "testutil.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace testutil {

namespace {
std::string tempRoot() {
    std::string t;
#ifdef _WIN32
    if (sys::getEnv("TEMP", t) && !t.empty()) return t;
    return "C:\\windows\\temp";
#else
    if (sys::getEnv("TMPDIR", t) && !t.empty()) return t;
    return "/tmp";
#endif
}
std::atomic<int> g_count{0};
}  // namespace

TempDir::TempDir() {
    for (;;) {
        uint32_t r = 0;
        sys::randomBytes(&r, sizeof r);
        path_ = sys::join(tempRoot(), "morvtest-" + std::to_string(sys::pid()) + "-" + std::to_string(g_count++) + "-" +
                                          std::to_string(r % 100000));
        if (!sys::makeDir(path_, 0700)) break;
    }
}

TempDir::~TempDir() { removeAll(path_); }

void removeAll(const std::string& path) {
    auto st = sys::lstat(path);
    if (!st.ok()) return;
    if (st.value.kind == sys::Kind::dir) {
#ifndef _WIN32
        ::chmod(path.c_str(), 0700);
#endif
        auto names = sys::listDir(path);
        if (names.ok())
            for (const auto& n : names.value) removeAll(sys::join(path, n));
    }
    sys::remove(path);
}

void writeText(const std::string& path, const std::string& text) {
    auto f = sys::openFile(path, sys::kWrite | sys::kCreate | sys::kTruncate, 0644);
    ASSERT_TRUE(f.ok()) << f.err.message();
    ASSERT_FALSE(f.value.write(text));
}

std::string readText(const std::string& path) {
    auto r = sys::readFile(path);
    return r.ok() ? r.value : std::string();
}

bool exists(const std::string& path) { return sys::lstat(path).ok(); }

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string programPath() { return MORV_PROGRAM; }

Run runProgram(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
               const std::string& input, int timeoutMs) {
    sys::SpawnOptions o;
    o.env = env;
    o.env.push_back({"MORVFORGE_TEST_FATAL_STDERR", "1"});
    o.pipeIn = true;
    o.pipeOut = true;
    o.pipeErr = true;
    Run run;
    auto p = sys::spawn(programPath(), args, o);
    if (!p.ok()) {
        run.err = p.err.message();
        return run;
    }
    std::string out, err;
    std::thread readOut([&] { out = p.value.out().readAll().value; });
    std::thread readErr([&] { err = p.value.err().readAll().value; });
    if (!input.empty()) (void)p.value.in().write(input);
    p.value.in().close();
    auto code = p.value.wait(std::chrono::milliseconds(timeoutMs));
    if (!code.ok()) {
        p.value.kill();
        code = p.value.wait();
        run.err = "timed out; ";
    }
    readOut.join();
    readErr.join();
    run.code = code.value;
    run.out = out;
    // Wine prints a note of its own when the random source polls the system's counters.
    const std::string wineNote = "NOTE: you should run 'diskperf -y' to enable the disk statistics\n";
    for (size_t at; (at = err.find(wineNote)) != std::string::npos;) err.erase(at, wineNote.size());
    run.err += err;
    return run;
}

std::vector<std::pair<std::string, std::string>> configEnv(const std::string& root) {
#ifdef _WIN32
    return {{"AppData", root}, {"USERPROFILE", root}};
#else
    return {{"XDG_CONFIG_HOME", root}, {"HOME", root}};
#endif
}

std::string configDir(const std::string& root) { return sys::join(root, "morvforge"); }

bool shaped(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); i++) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

#ifdef _WIN32
namespace {
struct Search {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK findSessionWindow(HWND h, LPARAM data) {
    auto* s = (Search*)data;
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    if (pid == s->pid && std::wstring(cls) == L"MorvForgeSession") {
        s->found = h;
        return FALSE;
    }
    return TRUE;
}
}  // namespace

void* sessionWindowOf(unsigned long pid) {
    Search s{(DWORD)pid, nullptr};
    EnumWindows(findSessionWindow, (LPARAM)&s);
    return s.found;
}
#endif

bool processAlive(int pid) {
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid);
    if (!h) return false;
    bool on = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return on;
#else
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
#endif
}

GamesTurn::GamesTurn() {
    TempDir probe;
    auto f = sys::openFile(sys::join(sys::dirName(probe.path()), "morvforge-games-test.lock"),
                           sys::kReadWrite | sys::kCreate, 0666);
    if (!f.ok()) return;
    file_ = std::move(f.value);
    for (int i = 0; i < 6000; i++) {
        auto locked = sys::tryLock(file_);
        if (!locked.ok() || locked.value) return;
        sys::sleepMs(20);
    }
}

}  // namespace testutil
