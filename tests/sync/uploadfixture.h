// What the upload tests share: the saved files written by lua5.1 (tests/fixtures/uploads), a
// game folder to put them in, and the bodies the test site recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "peers/site.h"
#include "platform/sys.h"
#include "sync/syncfixture.h"
#include "testutil.h"

namespace uploadfix {

inline constexpr int64_t kNow = 1750000000;  // the wall clock of the fixtures

inline std::string fixture(const std::string& name) {
    return testutil::readText(std::string(MORV_SOURCE_DIR) + "/tests/fixtures/uploads/" + name);
}

// A saved file below WTF/Account of the game folder: "ACCOUNT" or "ACCOUNT/Realm/Char".
inline std::string savedPath(const syncfix::Game& g, const std::string& below) {
    return syncfix::in(g.forever, "WTF/Account/" + below + "/SavedVariables/MorvUI.lua");
}

// Written as the game does: the whole file replaced by a rename. Each write moves the file's
// time on, so that a rewrite is a new stamp even on a coarse clock.
inline void saveAs(const syncfix::Game& g, const std::string& below, const std::string& text) {
    static int64_t bump = 0;
    std::string p = savedPath(g, below);
    EXPECT_FALSE(sys::makeDirAll(sys::dirName(p), 0755));
    std::string tmp = p + ".tmp";
    testutil::writeText(tmp, text);
    EXPECT_FALSE(sys::rename(tmp, p));
    bump += 2;
    std::error_code ec;
    auto at = std::filesystem::last_write_time(p, ec);
    std::filesystem::last_write_time(p, at + std::chrono::seconds(bump), ec);
    EXPECT_FALSE(ec) << ec.message();
}

// The bodies recorded for one upload path, parsed, oldest first.
inline std::vector<Json> bodies(const peer::Site& site, const std::string& path) {
    std::vector<Json> out;
    Json all = site.call("GET", "/control/uploads");
    if (!all.is_array()) return out;
    for (const auto& u : all)
        if (u.value("path", "") == path) {
            auto j = parseJson(u.value("body", ""));
            out.push_back(j.ok() ? j.value : Json("unparsable: " + u.value("body", "")));
        }
    return out;
}

// The raw texts, for what parsing hides (number forms, escapes).
inline std::vector<std::string> texts(const peer::Site& site, const std::string& path) {
    std::vector<std::string> out;
    Json all = site.call("GET", "/control/uploads");
    if (all.is_array())
        for (const auto& u : all)
            if (u.value("path", "") == path) out.push_back(u.value("body", ""));
    return out;
}

// Every upload path recorded, in order.
inline std::vector<std::string> paths(const peer::Site& site) {
    std::vector<std::string> out;
    Json all = site.call("GET", "/control/uploads");
    if (all.is_array())
        for (const auto& u : all) out.push_back(u.value("path", ""));
    return out;
}

inline void fail(const peer::Site& site, const std::string& path, const std::vector<int>& statuses) {
    site.post("/control/fail", {{"path", path}, {"statuses", statuses}});
}

inline void forget(const peer::Site& site) { site.post("/control/forget", Json::object()); }

inline Json json(const std::string& text) {
    auto j = parseJson(text);
    EXPECT_TRUE(j.ok()) << text;
    return j.value;
}

}  // namespace uploadfix
