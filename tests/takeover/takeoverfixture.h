// What the takeover's tests share: a game folder with account and character folders, the saved
// files of the old addons as lua5.1 writes them, a complete MorvUI file set and a takeover plan
// whose game scan, install and services are the test's.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "takeover/journal.h"
#include "takeover/scan.h"
#include "takeover/steps.h"
#include "testutil.h"

namespace takeoverfix {

inline std::string fixturePath(const std::string& name) {
    return std::string(MORV_SOURCE_DIR) + "/tests/fixtures/takeover/" + name;
}
// The file lua5.1 wrote for a variable (game.lua in the fixture folder).
inline std::string luaFile(const std::string& variable) {
    auto r = sys::readFile(fixturePath(variable + ".lua"));
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
}

inline std::string native(std::string rel) {
    for (char& c : rel)
        if (c == '/') c = sys::separator();
    return rel;
}

inline std::string toc() {
    return "## Interface: 11503\n## Title: MorvUI\n## Version: 2.0.0\n"
           "## SavedVariables: MorvUIDB, MorvbidDB, MorvPvPDB, MorvShitListDB\n"
           "## SavedVariablesPerCharacter: MorvUICharDB, MorvbidTrace, MorvMarkDB\n"
           "Bindings.xml\nShared.lua\nCore.lua\nSettings.lua\nMorvbid\\Module.lua\nVendor\\Module.lua\n"
           "PvP\\Module.lua\nPing\\Module.lua\nShitList\\Module.lua\n";
}

// A complete MorvUI file set.
inline std::map<std::string, std::string> morvuiFiles() {
    std::map<std::string, std::string> f;
    f["MorvUI.toc"] = toc();
    for (const auto& n : kNeededFiles) f[n] = "-- " + n + "\n";
    return f;
}

// Writes the complete MorvUI file set into dir, as a working tree of the addon.
inline Error writeMorvUI(const std::string& dir) {
    for (const auto& [rel, body] : morvuiFiles()) {
        std::string p = sys::join(dir, native(rel));
        if (Error err = sys::makeDirAll(sys::dirName(p), 0755)) return err;
        testutil::writeText(p, body);
    }
    return {};
}

// The program file's name that the old companion had, on this system.
inline const char* companionProgramName() {
#ifdef _WIN32
    return "Morvbid-Companion.exe";
#else
    return "Morvbid-Companion";
#endif
}

// A game folder: the _forever_ folder inside a temporary folder.
struct Game {
    testutil::TempDir tmp;
    std::string root;
    std::vector<std::string> logs;
    int kicks = 0;
    int installs = 0;
    std::function<Error()> playing;  // the injectable game scan; none: no game runs
    std::string clock = "2026-12-31";
    int64_t nowMs = 1798718400000;  // 2027-01-01 00:00:00 UTC

    Game() : root(tmp / "_forever_") { EXPECT_FALSE(sys::makeDir(root, 0755)); }

    std::string at(const std::string& rel) const { return sys::join(root, native(rel)); }
    void put(const std::string& rel, const std::string& bytes) {
        ASSERT_FALSE(sys::makeDirAll(sys::dirName(at(rel)), 0755));
        testutil::writeText(at(rel), bytes);
    }
    void dir(const std::string& rel) { ASSERT_FALSE(sys::makeDirAll(at(rel), 0755)); }
    std::string get(const std::string& rel) const { return testutil::readText(at(rel)); }
    bool has(const std::string& rel) const { return testutil::exists(at(rel)); }

    // An old addon folder with a few files.
    void addon(const std::string& name) {
        put("Interface/AddOns/" + name + "/" + name + ".toc", "## Title: " + name + "\n" + name + ".lua\n");
        put("Interface/AddOns/" + name + "/" + name + ".lua", "-- " + name + "\n");
        dir("Interface/AddOns/" + name + "/media/empty");
    }
    std::string account(const std::string& a = "ALICE") const { return "WTF/Account/" + a + "/SavedVariables/"; }
    std::string character(const std::string& a = "ALICE") const { return "WTF/Account/" + a + "/Realm/Hero/SavedVariables/"; }

    TakeoverPlan plan() {
        TakeoverPlan p;
        p.rootPath = root;
        p.site = "https://release.example";
        p.addonFiles = morvuiFiles();
        p.apart = [](const std::string&, const std::function<Error()>& fn) { return fn(); };
        p.playing = [this] { return playing ? playing() : Error(); };
        p.checkSettings = [] { return Error(); };
        p.install = [this](const std::map<std::string, std::string>& files) {
            installs++;
            for (const auto& [rel, body] : files) put("Interface/AddOns/MorvUI/" + rel, body);
            return Error();
        };
        p.log = [this](const std::string& line) { logs.push_back(line); };
        p.kick = [this] { kicks++; };
        p.now = [this] { return sys::SystemTime(std::chrono::milliseconds(nowMs)); };
        return p;
    }

    // One whole run; advances the clock so that the next run gets a later stamp.
    Res<std::string> run() {
        Takeover t(plan());
        auto r = runTakeover(t);
        nowMs += 1000;
        return r;
    }

    // Every file and folder below the game folder (folders end in "/").
    std::map<std::string, std::string> tree(const std::string& rel = "") const {
        std::map<std::string, std::string> out;
        std::string here = rel.empty() ? root : at(rel);
        auto names = sys::listDir(here);
        if (!names.ok()) return out;
        for (const auto& n : names.value) {
            std::string path = rel.empty() ? n : rel + "/" + n;
            auto st = sys::lstat(sys::join(here, n));
            if (st.ok() && st.value.kind == sys::Kind::dir) {
                out[path + "/"] = "";
                for (auto& e : tree(path)) out.insert(e);
            } else {
                out[path] = testutil::readText(sys::join(here, n));
            }
        }
        return out;
    }
};

// The usual game folder: two old addons installed, an account and a character with their old
// saved files, and MorvUI's own file of the account.
inline void usual(Game& g) {
    g.addon("Morvbid");
    g.addon("MorvPvP");
    g.put(g.account() + "Morvbid.lua", luaFile("MorvbidDB"));
    g.put(g.account() + "MorvPvP.lua", luaFile("MorvPvPDB"));
    g.put(g.account() + "MorvUI.lua", luaFile("MorvUIDB"));
    g.put(g.character() + "Morvbid.lua", luaFile("MorvbidTrace"));
    g.put(g.character() + "MorvMark.lua", luaFile("MorvMarkDB"));
}

// The injection seam for one test: fails the n-th time the named point is reached, or runs act
// there instead.
struct Fault {
    Fault(std::string name, int nth = 1, std::function<void()> act = {}) {
        g_takeoverPoint = [name, nth, act, seen = 0](std::string_view at) mutable -> Error {
            if (at != name || ++seen != nth) return {};
            if (act) {
                act();
                return {};
            }
            return Error("injected at " + name);
        };
    }
    ~Fault() { g_takeoverPoint = nullptr; }
};

// The newest stamp folder of the game's backup folder, or empty.
inline std::string newestStamp(Game& g) {
    auto names = sys::listDir(g.at("MorvForge-backup"));
    return names.ok() && !names.value.empty() ? names.value.back() : std::string();
}

}  // namespace takeoverfix
