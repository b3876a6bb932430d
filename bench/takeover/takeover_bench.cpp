// The takeover of 50 owners with 5 MiB of saved data each: the scan with the compose, the backup
// with the write and the read-back check, and the whole run; then the "Old addons" check's
// savedByOld on a cache hit. Prints medians; never fails on speed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/folder.h"
#include "platform/sys.h"
#include "takeover/control.h"
#include "takeover/scan.h"
#include "takeover/steps.h"
#include "updates/addondata.h"

namespace {

// Each run's tree holds 50 x 5 MiB, about 250 MiB of old saved data, and the trees of all three
// runs stay on disk until the clean-up at the end of main.
constexpr int kOwners = 50;
constexpr size_t kBytes = 5u << 20;

using Steady = std::chrono::steady_clock;
double ms(Steady::time_point a, Steady::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }
// Takes the list by value, so sorting leaves the caller's order alone. The list must not be empty;
// three values give index 1, and an even count gives the upper of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string native(std::string rel) {
    for (char& c : rel)
        if (c == '/') c = sys::separator();
    return rel;
}
// Takes rel with forward slashes and creates the parent folders first. Truncating means that a
// tree left by an earlier run is overwritten rather than appended to.
void put(const std::string& root, const std::string& rel, const std::string& body) {
    std::string p = sys::join(root, native(rel));
    sys::makeDirAll(sys::dirName(p), 0755);
    auto f = sys::openFile(p, sys::kWrite | sys::kCreate | sys::kTruncate, 0644);
    if (f.ok()) f.value.write(body);
}

// A saved file the way the game writes one, about kBytes long.
std::string bigFile(int owner) {
    std::string s = "\nMorvbidDB = {\n\t[\"ledger\"] = {\n";
    // The size is tested before each entry, so the text passes kBytes by less than one entry, plus
    // the closing brackets. An entry is about 114 characters, which gives some 46,000 of them and
    // fits the 160 of the buffer.
    for (int i = 0; s.size() < kBytes; i++) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "\t\t{\n\t\t\t[\"item\"] = \"|cff1eff00|Hitem:%d::::::::60:::::|h[Cloth %d]|h|r\",\n"
                      "\t\t\t[\"price\"] = %d,\n\t\t}, -- [%d]\n",
                      i, owner, i * 7, i + 1);
        s += line;
    }
    return s + "\t},\n}\n";
}

std::map<std::string, std::string> morvui() {
    std::map<std::string, std::string> f;
    f["MorvUI.toc"] = "## Version: 2.0.0\n## SavedVariables: MorvUIDB, MorvbidDB, MorvPvPDB, MorvShitListDB\n"
                      "## SavedVariablesPerCharacter: MorvUICharDB, MorvbidTrace, MorvMarkDB\n"
                      "Bindings.xml\nShared.lua\nCore.lua\nSettings.lua\nMorvbid\\Module.lua\nVendor\\Module.lua\n"
                      "PvP\\Module.lua\nPing\\Module.lua\nShitList\\Module.lua\n";
    // One line per needed file keeps the addon itself tiny beside the saved data.
    for (const auto& n : kNeededFiles) f[n] = "-- " + n + "\n";
    return f;
}

void makeGame(const std::string& root) {
    sys::makeDirAll(root, 0755);
    put(root, "Interface/AddOns/Morvbid/Morvbid.toc", "## Title: Morvbid\n");
    for (int i = 0; i < kOwners; i++) {
        std::string acc = "WTF/Account/A" + std::to_string(100 + i) + "/SavedVariables/";
        put(root, acc + "Morvbid.lua", bigFile(i));
        // This file holds MorvUIDB only; the ledger is in the old Morvbid.lua beside it.
        put(root, acc + "MorvUI.lua", "\nMorvUIDB = {\n\t[\"version\"] = \"1.0.0\",\n}\n");
    }
}

TakeoverPlan planFor(const std::string& root) {
    TakeoverPlan p;
    p.rootPath = root;
    p.addonFiles = morvui();
    // An empty Error counts as success, so the takeover goes on while this callback installs
    // nothing, and no install work enters the timings.
    p.install = [](const std::map<std::string, std::string>&) { return Error(); };
    p.now = [] { return std::chrono::system_clock::now(); };
    return p;
}

}  // namespace

int main() {
    std::string tmp = sys::join(sys::dirName(sys::programPath()), "takeover-bench.tmp");
    std::vector<double> scan, verify, whole;
    for (int run = 0; run < 3; run++) {
        std::string root = sys::join(tmp, "run" + std::to_string(run) + "/_forever_");
        makeGame(root);
        Takeover t(planFor(root));
        auto a = Steady::now();
        // The steps run in this order, each only if the one before it succeeded. The tree is built
        // before the clock starts.
        Error err = t.read();
        auto b = Steady::now();
        if (!err) err = t.backup();
        if (!err) err = t.write();
        if (!err) err = t.compare();
        auto c = Steady::now();
        if (err) {
            std::printf("failed: %s\n", err.message().c_str());
            return 1;
        }
        // All steps succeeded here; the failure is reported on purpose, because the next takeover
        // starts on the same root.
        t.failed(Error("bench"));  // removes the backup again
        t.close();
        Takeover w(planFor(root));
        auto d = Steady::now();
        auto r = runTakeover(w);
        auto e = Steady::now();
        if (!r.ok()) {
            std::printf("failed: %s\n", r.err.message().c_str());
            return 1;
        }
        // The whole run is timed on a takeover of its own, so it is not the sum of the other two
        // figures.
        scan.push_back(ms(a, b));
        verify.push_back(ms(b, c));
        whole.push_back(ms(d, e));
    }
    std::printf("takeover of %d owners x %zu MiB: scan+compose %.0f ms, backup+write+verify %.0f ms, whole run %.0f ms "
                "(medians of 3)\n",
                kOwners, kBytes >> 20, median(scan), median(verify), median(whole));

    // savedByOld with every old file already found taken over.
    std::string root = sys::join(tmp, "run0/_forever_");
    App a;
    a.cfg.wow = root;
    {
        // Held across the filling call and all the hits, so waiting for the lock is in none of the
        // times.
        std::lock_guard<std::mutex> lock(addonMu);
        auto h = folder::Folder::open(root);
        savedByOld(a, root, h.value);  // nothing cached: every MorvUI.lua is parsed and the cache filled
        std::vector<double> hits;
        for (int i = 0; i < 21; i++) {
            auto s = Steady::now();
            bool old = savedByOld(a, root, h.value);
            // The time is taken before any message is printed. With 21 hits the median is index
            // 10, with ten values on either side.
            hits.push_back(ms(s, Steady::now()));
            if (old) std::printf("unexpected: saved data still there\n");
        }
        std::printf("savedByOld on a cache hit, %d owners: %.2f ms (median of 21; goal under 5 ms)\n", kOwners,
                    median(hits));
    }
    sys::makeDir(tmp);
    // The block above has ended, so its folder handle is destroyed before the tree under it is
    // removed.
    folder::Folder::open(sys::dirName(tmp)).value.removeAll(sys::baseName(tmp));
    return 0;
}
