#include "window/xserver.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/sys.h"

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <fstream>
#include <iterator>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace wintest {

#ifdef _WIN32
namespace {
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}
bool windowManagerRuns() {
    int status = 1;
    shell("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'", &status);
    return status == 0;
}
}  // namespace

bool haveDisplay(std::string*) { return true; }

bool haveWindowManager(std::string* why) {
    static bool tried, ok;
    if (!tried) {
        tried = true;
        ok = windowManagerRuns();
        if (!ok) {
            // In a session of its own and holding none of this process's files, so that it
            // keeps no pipe of the test runner open.
            static std::string pid = trimmed(shell("setsid openbox --sm-disable </dev/null >/dev/null 2>&1 & echo $!"));
            for (int i = 0; i < 100 && !(ok = windowManagerRuns()); ++i) Sleep(50);
            // The test program leaves through sys::exitNow, which runs no atexit handlers.
            if (!pid.empty()) sys::beforeExitNow([] { shell("kill " + pid); });
        }
    }
    if (!ok && why) *why = "no window manager runs on the display, and openbox did not start";
    return ok;
}

// Wine starts a Linux program given by its Z: path as a Linux process, but hands it none of
// this process's pipes: the command's output comes back through files.
std::string shell(const std::string& command, int* status) {
    static std::atomic<int> n{0};
    std::string base = "/tmp/morvforge-sh-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n);
    std::string script = base + ".sh", out = base + ".out", err = base + ".err", rc = base + ".rc";
    {
        std::ofstream f("Z:" + script, std::ios::binary);
        // Wine's own descriptors are closed first (bash reads the script through 255).
        f << "for f in /proc/$$/fd/*; do n=${f##*/}; [ \"$n\" -gt 2 ] && [ \"$n\" -ne 255 ] && eval \"exec $n>&-\"; "
             "done 2>/dev/null\n"
          << "{\n" << command << "\n} <" << "/dev/null >" << out << " 2>" << err << "\n"
          << "echo $? >" << rc << ".tmp && mv " << rc << ".tmp " << rc << "\n";
    }
    std::wstring line = L"Z:\\bin\\bash " + std::wstring(script.begin(), script.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string result;
    int code = -1;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        if (pi.hProcess) CloseHandle(pi.hProcess);
        if (pi.hThread) CloseHandle(pi.hThread);
        std::string done = "Z:" + rc;
        for (int i = 0; i < 24000 && GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(5);
        std::string c = slurp(done);
        if (!c.empty()) code = std::atoi(c.c_str());
        result = slurp("Z:" + out);
        std::string e = slurp("Z:" + err);
        if (!e.empty()) std::fputs(e.c_str(), stderr);
    }
    for (const std::string& p : {script, out, err, rc}) DeleteFileA(("Z:" + p).c_str());
    if (status) *status = code;
    return result;
}
#else
namespace {
pid_t spawn(const char* program, const std::vector<const char*>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", 1);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        execvp(program, argv.data());
        _exit(127);
    }
    return pid;
}
bool s_tried, s_ok;
std::string s_why;
}  // namespace

bool haveDisplay(std::string* why) {
    if (!s_tried && std::getenv("MORVFORGE_TEST_DISPLAY")) {  // a server of one's own, to watch the tests
        s_tried = s_ok = true;
        setenv("DISPLAY", std::getenv("MORVFORGE_TEST_DISPLAY"), 1);
    }
    if (!s_tried) {
        s_tried = true;
        std::string n = std::to_string(200 + getpid() % 700);
        std::string display = ":" + n, socket = "/tmp/.X11-unix/X" + n;
        pid_t x = spawn("Xvfb", {display.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"});
        struct stat st;
        for (int i = 0; i < 100 && stat(socket.c_str(), &st) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (x <= 0 || stat(socket.c_str(), &st) != 0) {
            s_why = "Xvfb did not start";
        } else {
            setenv("DISPLAY", display.c_str(), 1);
            spawn("openbox", {"--sm-disable"});
            // openbox owns the screen's WM selection once it manages windows.
            for (int i = 0; i < 100; ++i) {
                int status = 1;
                shell("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'", &status);
                if (status == 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            s_ok = true;
            // Ends the server with the test program (the children are in their own process groups).
            static pid_t server = x;
            sys::beforeExitNow([] { kill(-server, SIGTERM); });
        }
    }
    if (!s_ok && why) *why = s_why;
    return s_ok;
}

bool haveWindowManager(std::string* why) { return haveDisplay(why); }

std::string shell(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}
#endif

}  // namespace wintest
