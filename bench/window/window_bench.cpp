// The window's costs: comparing and packing a content with 200 log lines, one frame at scale
// step 1 (1080 x 720), what an idle open window spends over 10 s, and the resident memory with
// the window open and after it closed. Prints figures; run by hand (an X display is needed for
// the last two: DISPLAY, e.g. under xvfb-run).
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "devui/draw.h"
#include "window/driver.h"
#include "window/handover.h"
#include "window/window.h"

using Clock = std::chrono::steady_clock;

namespace {
window::State content() {
    window::State st;
    st.Addon = {"2.4.1", "MorvUI 2.4.1 is installed.", 1, {}};
    st.Services.resize(2);
    st.Services[0].Name = "morvbid";
    st.Services[1].Name = "morvshit";
    for (auto& s : st.Services) s.Site = "Not linked, which is optional.";
    for (int i = 0; i < 12; ++i) st.Checks.push_back({"check " + std::to_string(i), "All is well here.", "", "", "", 1});
    for (int i = 0; i < 200; ++i)
        st.Lines.push_back("2026-12-31 12:00:00 morvbid: synced 12 characters, 3 recipes and 140 ledger entries, line " +
                           std::to_string(i));
    st.LogFile = "/home/u/.config/morvforge/morvforge.log";
    return st;
}

template <class F>
double medianMs(int runs, F f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double rssMiB() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}
}  // namespace

int main() {
    window::State st = content(), other = st;
    other.Lines.back() += ".";
    std::string shown = window::canonical(st);
    double compare = medianMs(51, [&] {
        volatile bool same = window::canonical(other) == shown;
        (void)same;
    });
    double pack = medianMs(51, [&] { window_snapshot_free(window::pack(st)); });
    std::printf("compare of a content with 200 log lines: %.3f ms (median of 51; goal under 1 ms)\n", compare);
    std::printf("pack of the same content:                %.3f ms (median of 51; goal under 1 ms)\n", pack);

    window_open({1080, 720}, 1);
    window_show(window::pack(st));
    window_frame();
    double frame = medianMs(31, [] {
        g_window.dirty = true;
        window_frame();
    });
    window_close();
    std::printf("one frame at step 1 (1080 x 720):        %.3f ms (median of 31; goal under 8 ms)\n", frame);

    if (!std::getenv("DISPLAY")) {
        std::printf("no DISPLAY: the idle window and its memory are not measured\n");
        return 0;
    }
    malloc_trim(0);
    double cold = rssMiB();
    // A first window loads what stays for the process (Xlib's locale and input method data, the
    // thread stack cache): the closed figure is the one after it.
    for (int i = 0; i < 2; ++i) {
        window::Open("MorvForge bench", {}, [](const std::string&, const std::string&) {});
        window::Show(st);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        window::Close();
    }
    malloc_trim(0);
    double closed = rssMiB();
    window::Open("MorvForge bench", {}, [](const std::string&, const std::string&) {});
    window::Show(st);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // opened and drawn
    double open = rssMiB();
    uint32_t serial = devui_frame_serial();
    double cpu = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double idleCpu = cpuSeconds() - cpu;
    uint32_t frames = devui_frame_serial() - serial;
    window::Close();
    malloc_trim(0);
    double after = rssMiB();
    std::printf("idle open window over 10 s:              %u frames, %.3f s of CPU (goal: none)\n", frames, idleCpu);
    std::printf("resident memory before any window: %.1f MiB\n", cold);
    std::printf("resident memory: closed %.1f MiB, open %.1f MiB, after close %.1f MiB (goal: within 1 MiB of closed)\n",
                closed, open, after);
    return 0;
}
