// Prints what the health list costs: one pass over a MorvUI of 500 files with 300 character files
// while a game runs (the pass holds addonMu, so it keeps installs and uploads waiting), and the
// data-format check on a Data.lua of 64 MiB, the first time (read and parsed) and once remembered,
// with its peak memory as a ratio to the file. Linux only; run by hand, never by ctest. A
// benchmark prints figures; it never fails on them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/health.h"
#include "platform/proc.h"
#include "platform/sys.h"
#include "sync/services.h"
#include "updates/addondata.h"
#include "updates/install.h"

namespace {

using Ms = std::chrono::duration<double, std::milli>;

long statusKiB(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    size_t n = std::string(key).size();
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + n);
    return -1;
}
void resetPeak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

void write(const std::string& path, const std::string& body) {
    sys::makeDirAll(sys::dirName(path), 0755);
    std::ofstream(path, std::ios::binary) << body;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Service& service(App& a, const std::string& name) {
    for (auto& s : a.services)
        if (s->name == name) return *s;
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    sys::initProcess(argc, argv);
    char tmpl[] = "/tmp/morvforge-health-bench.XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::string forever = root + "/World of Warcraft/_forever_";
    std::string morvui = forever + "/Interface/AddOns/MorvUI";

    // MorvUI: 500 files in 20 folders, all named by the table of contents and the record.
    std::string toc = "## Interface: 11200\n## Version: 2.3.4\n";
    AddonRecord record;
    for (int d = 0; d < 20; d++)
        for (int f = 0; f < 25; f++) {
            std::string rel = "Module" + std::to_string(d) + "/File" + std::to_string(f) + ".lua";
            write(morvui + "/" + rel, "-- " + rel + "\n");
            std::string tocName = rel;
            std::replace(tocName.begin(), tocName.end(), '/', '\\');
            toc += tocName + "\n";
            record.files.push_back(rel);
        }
    write(morvui + "/Morvbid/Data.lua", "MorvbidData = { format = 4 }\n");
    write(morvui + "/Morvbid/Module.lua", "local M = {\n    format = 4,\n}\n");
    toc += "Morvbid\\Data.lua\n";
    write(morvui + "/MorvUI.toc", toc);
    record.files.push_back("MorvUI.toc");
    std::sort(record.files.begin(), record.files.end());
    record.newList = "2001-01-01T00:00:00Z";
    // 3 accounts, 5 realms each, 20 characters each: 300 character files.
    for (int acc = 0; acc < 3; acc++) {
        std::string a = forever + "/WTF/Account/ACCOUNT" + std::to_string(acc);
        write(a + "/SavedVariables/MorvUI.lua", "MorvUIDB = {}\n");
        for (int r = 0; r < 5; r++)
            for (int c = 0; c < 20; c++)
                write(a + "/Realm" + std::to_string(r) + "/Char" + std::to_string(c) + "/SavedVariables/MorvUI.lua",
                      "MorvUICharDB = {}\n");
    }

    // A running game, so that the loaded-version check reads the saved files too.
    std::string game = root + "/Wow.exe";
    std::system(("cp /bin/sleep '" + game + "'").c_str());
    auto wow = sys::spawn(game, {"600"});

    App a;
    a.dir = root;
    a.services = newServices();
    a.cfg.wow = forever;
    a.cfg.morvbid = Account{"https://bid.example", "a.b"};
    a.cfg.morvshit = Account{"https://shit.example", "c.d"};
    a.cfg.addons[addonKey(forever)] = record;

    auto first = checkHealth(a);
    std::vector<double> passes;
    for (int i = 0; i < 41; i++) {
        auto t0 = std::chrono::steady_clock::now();
        auto list = checkHealth(a);
        passes.push_back(Ms(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("health pass, MorvUI of 500 files, 300 character files, %d game(s) running: median %.2f ms (min %.2f, "
                "max %.2f, %zu runs; goal under 50 ms)\n",
                a.games, median(passes), *std::min_element(passes.begin(), passes.end()),
                *std::max_element(passes.begin(), passes.end()), passes.size());
    std::vector<double> scans;
    for (int i = 0; i < 41; i++) {
        auto t0 = std::chrono::steady_clock::now();
        auto games = sys::findGames();
        scans.push_back(Ms(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("  of which the scan for running games: median %.2f ms\n", median(scans));
    for (const auto& c : first) std::printf("  %-8s %s: %s\n", c.state.c_str(), c.name.c_str(), c.text.c_str());
    if (wow.ok()) {
        wow.value.kill();
        wow.value.wait();
    }

    // A Data.lua of 64 MiB, written in pieces so that the benchmark itself holds none of it.
    {
        std::ofstream f(morvui + "/Morvbid/Data.lua", std::ios::binary);
        f << "MorvbidData = {\n  format = 4,\n  prices = {\n";
        int64_t size = 0;
        std::string chunk;
        for (int64_t id = 1; size < (int64_t(64) << 20) - 200; id++) {
            chunk = "    [" + std::to_string(id) + "] = { " + std::to_string(id * 37 % 100000) + ", " +
                    std::to_string(id * 11 % 9000) + ", \"Item number " + std::to_string(id) + "\", { 1, 2, 3 } },\n";
            f << chunk;
            size += (int64_t)chunk.size();
        }
        f << "  },\n}\n";
    }
    auto st = sys::stat(morvui + "/Morvbid/Data.lua");
    double fileMiB = st.ok() ? st.value.size / 1048576.0 : 0;
    auto handle = folder::Folder::open(morvui);
    if (!handle.ok()) return 1;
    Service& bid = service(a, "morvbid");

    std::vector<double> firsts;
    long peak = 0;
    std::string text;
    for (int i = 0; i < 5; i++) {
        a.formats.clear();
        long before = statusKiB("VmRSS:");
        resetPeak();
        auto t0 = std::chrono::steady_clock::now();
        HealthCheck c = checkFormat(a, bid, handle.value, true);
        firsts.push_back(Ms(std::chrono::steady_clock::now() - t0).count());
        peak = std::max(peak, statusKiB("VmHWM:") - before);
        text = c.text;
    }
    std::vector<double> again;
    for (int i = 0; i < 41; i++) {
        auto t0 = std::chrono::steady_clock::now();
        checkFormat(a, bid, handle.value, true);
        again.push_back(Ms(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("data-format check, Data.lua of %.1f MiB: first read median %.1f ms (goal under 1 s), remembered "
                "median %.3f ms; peak memory growth %.1f MiB = %.2fx the file (goal under 2x)\n  -> %s\n",
                fileMiB, median(firsts), median(again), peak / 1024.0, fileMiB > 0 ? peak / 1024.0 / fileMiB : 0,
                text.c_str());
    std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
