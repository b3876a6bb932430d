// Prints the median time of one window snapshot with a full log tail (200 lines), a full health
// list and both services linked, and the time of the canonical text that Show compares. The goal
// is a snapshot under 5 ms, since one is built for every log line while the window is open. A
// benchmark prints figures; it never fails on them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/logging.h"
#include "core/setup.h"
#include "core/view.h"
#include "takeover/control.h"
#include "updates/addondata.h"
#include "platform/sys.h"
#include "sync/services.h"
#include "window/state.h"

namespace {
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void writeAll(const std::string& path, const std::string& text) {
    auto f = sys::openFile(path, sys::kWrite | sys::kCreate | sys::kTruncate, 0600);
    if (f.ok()) (void)f.value.write(text);
}
}  // namespace

int main(int argc, char** argv) {
    sys::initProcess(argc, argv);
    auto tmp = sys::fullPath(sys::join(sys::dirName(sys::programPath()), "view-bench.tmp"));
    std::string root = tmp.value;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);  // a folder an earlier run left
    std::string dir = sys::join(root, "morvforge");
    std::string forever = sys::join(sys::join(root, "World of Warcraft"), "_forever_");
    std::string morvui = sys::join(forever, sys::join("Interface", sys::join("AddOns", "MorvUI")));
    if (Error err = sys::makeDirAll(dir)) {
        std::fprintf(stderr, "%s\n", err.message().c_str());
        return 1;
    }
    (void)sys::makeDirAll(morvui);
    writeAll(sys::join(morvui, "MorvUI.toc"), "## Interface: 11200\n## Title: MorvUI\n## Version: 3.4.5\nMorvUI.lua\n");
    if (Error err = startLog(dir)) {
        std::fprintf(stderr, "%s\n", err.message().c_str());
        return 1;
    }
    for (int i = 0; i < 260; i++)
        logf("Health, morvbid sync: notice. The last upload of %d saved files ended with an answer of the site.", i);

    App a;
    a.dir = dir;
    a.services = newServices();
    a.imported = true;
    a.cfg.wow = forever;
    a.cfg.morvbid = Account{"https://morvbid.example", "abc.def"};
    a.cfg.morvshit = Account{"https://morvshit.example", "ghi.jkl"};
    for (const char* name : {"WoW folder", "MorvUI", "Old addons", "WoW", "Loaded version", "morvbid account",
                             "morvbid site", "morvbid data", "morvbid sync", "morvshit account", "morvshit site",
                             "morvshit data", "morvshit sync", "MorvForge"})
        a.checks.push_back({name, "notice", "A sentence or two for the player about this check.", true,
                            {"Update now", "update", ""}});
    a.checked = true;

    window::State st;
    std::vector<double> snap, text;
    for (int i = 0; i < 201; i++) {
        auto t0 = std::chrono::steady_clock::now();
        st = snapshot(a);
        auto t1 = std::chrono::steady_clock::now();
        std::string c = window::canonical(st);
        auto t2 = std::chrono::steady_clock::now();
        snap.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        text.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::printf("window snapshot with %zu log lines, %zu checks, %zu setups: median %.3f ms (min %.3f, max %.3f, %zu "
                "runs; goal under 5 ms)\n",
                st.Lines.size(), st.Checks.size(), st.Setups.size(), median(snap),
                *std::min_element(snap.begin(), snap.end()), *std::max_element(snap.begin(), snap.end()), snap.size());
    std::printf("canonical text of that snapshot (Show's comparison): median %.3f ms\n", median(text));
    // The readers a snapshot calls, one by one, to see where its time goes.
    struct Part {
        const char* name;
        std::function<void()> run;
    };
    const Part parts[] = {
        {"start at login (autostartCommand)", [] { (void)sys::autostartCommand(); }},
        {"listing of the _forever_ folder", [&] { (void)sys::listDir(forever); }},
        {"MorvUI version (installedVersion)", [&] { (void)installedVersion(forever); }},
        {"backup folder of the undo (undoBackup)", [&] { (void)undoBackup(forever); }},
        {"log tail (lines)", [] { (void)currentLog()->lines(); }},
        {"AI setups (mcpSetups)", [] { (void)mcpSetups(); }},
    };
    for (const auto& p : parts) {
        std::vector<double> t;
        for (int i = 0; i < 51; i++) {
            auto t0 = std::chrono::steady_clock::now();
            p.run();
            t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::printf("  of which %s: median %.3f ms\n", p.name, median(t));
    }
    a.tasks.wait();
    std::filesystem::remove_all(root, ec);  // Windows keeps the open log: the next run removes it
    sys::exitNow(0);
}
