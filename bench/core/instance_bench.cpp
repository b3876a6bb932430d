// Prints the median time of `morvforge -status` against a running instance, and the
// instance's resident memory once it idles, without a tray icon and with one on a private
// session bus. A benchmark prints figures; it never fails on them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/instance.h"
#include "platform/proc.h"
#include "platform/sys.h"

namespace {

std::string readLine(sys::Process& p) {
    std::string line;
    char c;
    for (;;) {
        auto r = p.out().read(&c, 1);
        if (!r.ok() || r.value == 0 || c == '\n') return line;
        line += c;
    }
}

std::string residentMemory(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line, rss = "unknown";
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) rss = line.substr(6);
    rss.erase(0, rss.find_first_not_of(" \t"));
    return rss;
}

// Starts an instance with the environment, times -status against it when asked, and gives its
// resident memory once it idles.
std::string idleInstance(const std::string& program, std::vector<std::pair<std::string, std::string>> env,
                         bool timeStatus) {
    char tmpl[] = "/tmp/morvforge-bench.XXXXXX";
    std::string root = mkdtemp(tmpl);
    sys::SpawnOptions o;
    o.env = {{"XDG_CONFIG_HOME", root}, {"HOME", root}};
    for (auto& e : env) o.env.push_back(e);
    auto inst = sys::spawn(program, {}, o);
    if (!inst.ok()) {
        std::fprintf(stderr, "%s\n", inst.err.message().c_str());
        return "unknown";
    }
    std::string url = sys::join(root, "morvforge/morvforge.url");
    for (int i = 0; i < 400 && !validAddress(sys::readFile(url).value); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));

    if (timeStatus) {
        std::vector<double> ms;
        for (int i = 0; i < 41; i++) {
            auto t0 = std::chrono::steady_clock::now();
            auto p = sys::spawn(program, {"-status"}, o);
            if (p.ok()) p.value.wait();
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("morvforge -status against a running instance: median %.2f ms (min %.2f, max %.2f, %zu runs)\n",
                    ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::string rss = residentMemory(inst.value.pid());
    auto quit = sys::spawn(program, {"-quit"}, o);
    if (quit.ok()) quit.value.wait();
    inst.value.wait(std::chrono::seconds(15));
    std::system(("rm -rf '" + root + "'").c_str());
    return rss;
}

}  // namespace

int main(int argc, char** argv) {
    sys::initProcess(argc, argv);
    std::string program = argc > 1 ? argv[1] : MORV_PROGRAM;

    // Without a session bus the instance runs without a tray icon.
    std::string none = idleInstance(program, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}, true);

    // With one: a private session bus and a watcher, as a desktop's system tray runs them.
    char tmpl[] = "/tmp/morvforge-bus.XXXXXX";
    std::string busDir = mkdtemp(tmpl);
    sys::SpawnOptions d;
    d.pipeOut = true;
    auto daemon = sys::spawn("/usr/bin/dbus-daemon",
                             {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + busDir}, d);
    std::string with = "unknown (no dbus-daemon)";
    if (daemon.ok()) {
        std::string address = readLine(daemon.value);
        sys::SpawnOptions w;
        w.pipeIn = true;
        w.pipeOut = true;
        w.env = {{"DBUS_SESSION_BUS_ADDRESS", address}};
        auto watcher = sys::spawn("/usr/bin/python3",
                                  {std::string(MORV_SOURCE_DIR) + "/tests/peers/sni_watcher.py", busDir + "/record"}, w);
        if (watcher.ok() && readLine(watcher.value) == "ready") {
            with = idleInstance(program, {{"DBUS_SESSION_BUS_ADDRESS", address}}, false);
            std::string record = sys::readFile(busDir + "/record").value;
            if (record.find("registered ") == std::string::npos) with += " (but the icon never registered)";
        }
        if (watcher.ok()) {
            watcher.value.in().close();
            watcher.value.wait(std::chrono::seconds(5));
        }
        daemon.value.kill();
        daemon.value.wait();
    }
    std::system(("rm -rf '" + busDir + "'").c_str());
    std::printf("idle resident memory of the instance: %s without a tray icon, %s with one\n", none.c_str(),
                with.c_str());
    return 0;
}
