#include "window/xserver.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#ifndef _WIN32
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
bool haveDisplay(std::string*) { return true; }
std::string shell(const std::string&, int* status) {
    if (status) *status = -1;
    return {};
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
            std::atexit([] { kill(-server, SIGTERM); });
        }
    }
    if (!s_ok && why) *why = s_why;
    return s_ok;
}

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
