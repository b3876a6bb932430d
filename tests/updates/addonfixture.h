// What the installer's, the release follower's and the working tree's tests share: a game folder,
// an application object with a settings folder of its own, snapshots of folders, log capture and
// links.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "updates/addondata.h"
#include "core/app.h"
#include "updates/install.h"
#include "core/logging.h"
#include "peers/peer.h"
#include "testutil.h"
#include "sync/services.h"
#include "updates/apply.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

namespace addonfix {

using testutil::exists;
using testutil::readText;
using testutil::TempDir;
using testutil::waitFor;
using testutil::writeText;

inline std::string native(std::string rel) {
    for (char& c : rel)
        if (c == '/') c = sys::separator();
    return rel;
}
inline std::string in(const std::string& dir, const std::string& rel) { return sys::join(dir, native(rel)); }

// Writes files below a folder, making their folders.
inline void writeFiles(const std::string& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [rel, body] : files) {
        std::string path = in(dir, rel);
        ASSERT_FALSE(sys::makeDirAll(sys::dirName(path), 0755));
        writeText(path, body);
    }
}

// Every file below a folder by its path with "/", and every folder as its path with a final "/".
inline std::map<std::string, std::string> snapshot(const std::string& dir, const std::string& rel = "") {
    std::map<std::string, std::string> out;
    std::string here = rel.empty() ? dir : in(dir, rel);
    auto names = sys::listDir(here);
    if (!names.ok()) return out;
    for (const auto& n : names.value) {
        std::string path = rel.empty() ? n : rel + "/" + n;
        auto st = sys::lstat(sys::join(here, n));
        if (st.ok() && st.value.kind == sys::Kind::dir) {
            out[path + "/"] = "";
            for (auto& e : snapshot(dir, path)) out.insert(e);
        } else {
            out[path] = readText(sys::join(here, n));
        }
    }
    return out;
}

inline int64_t modOf(const std::string& path) {
    auto st = sys::lstat(path);
    return st.ok() ? st.value.modNs : -1;
}

// The modification time of every file below a folder.
inline std::map<std::string, int64_t> times(const std::string& dir) {
    std::map<std::string, int64_t> out;
    for (const auto& [rel, body] : snapshot(dir))
        if (rel.back() != '/') out[rel] = modOf(in(dir, rel));
    return out;
}

// A game folder: <tmp>/World of Warcraft/_forever_, with MorvUI when files are given.
struct Game {
    TempDir t;
    std::string forever = in(t.path(), "World of Warcraft/_forever_");
    std::string addons = in(forever, "Interface/AddOns");
    std::string morvui = sys::join(addons, "MorvUI");
    std::string staging = sys::join(addons, kStaging);

    Game() { EXPECT_FALSE(sys::makeDirAll(forever, 0755)); }
    explicit Game(const std::map<std::string, std::string>& installed) : Game() {
        EXPECT_FALSE(sys::makeDirAll(morvui, 0755));
        writeFiles(morvui, installed);
    }
    std::string at(const std::string& rel) const { return in(morvui, rel); }
};

// An application object whose settings live in a folder of its own and name the game folder.
struct TestApp {
    TempDir conf;
    std::unique_ptr<App> app = std::make_unique<App>();

    explicit TestApp(const std::string& forever) {
        app->dir = conf.path();
        app->cfg.wow = forever;
        app->imported = true;
        app->services = newServices();
    }
    App& operator*() { return *app; }
    App* operator->() { return app.get(); }
    AddonRecord record(const std::string& forever) {
        std::lock_guard<std::mutex> lock(app->mu);
        auto it = app->cfg.addons.find(addonKey(forever));
        return it == app->cfg.addons.end() ? AddonRecord{} : it->second;
    }
    // The record as config.json holds it.
    std::string saved() { return readText(sys::join(conf.path(), "config.json")); }
};

// The log lines written while fn runs. Without a log file they are read from standard error, and
// only the logger's lines are kept unless `allOfStderr` asks for everything written there.
inline std::string logged(const std::function<void()>& fn, bool allOfStderr = false) {
    if (LogFile* log = currentLog()) {
        auto before = log->lines().first.size();
        fn();
        auto after = log->lines().first;
        std::string out;
        for (size_t i = before; i < after.size(); i++) out += after[i];
        return out;
    }
    testing::internal::CaptureStderr();
    fn();
    std::string all = testing::internal::GetCapturedStderr(), out;
    if (allOfStderr) return all;
    // Only the logger's lines ("2026/01/02 03:04:05 ..."): the platform may print notes of its own.
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        end = end == std::string::npos ? all.size() : end + 1;
        std::string line = all.substr(at, end - at);
        if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':') out += line;
        at = end;
    }
    return out;
}

// Counts the lines of a log text that end with the sentence.
inline int count(const std::string& log, const std::string& sentence) {
    int n = 0;
    for (size_t at = 0; (at = log.find(sentence, at)) != std::string::npos; at += sentence.size()) n++;
    return n;
}

// A file of the given size that takes no room on disk: its bytes are zeros nobody wrote.
inline void sparseFile(const std::string& path, int64_t size) {
    ASSERT_FALSE(sys::makeDirAll(sys::dirName(path), 0755));
    auto f = sys::openFile(path, sys::kWrite | sys::kCreate | sys::kTruncate, 0644);
    ASSERT_TRUE(f.ok()) << f.err.message();
    ASSERT_FALSE(f.value.truncate(size));
    ASSERT_FALSE(f.value.close());
}

// Whether the calls since its start read little of a large file. On Linux it counts the bytes
// read ("rchar" of /proc/self/io). Wine counts no reads (and shows its server as /proc/self), so
// the Windows build looks at the growth of the peak working set instead, which shows a read of
// 64 MiB unless the process was that large before.
class ReadMeter {
public:
    ReadMeter() : start_(now()) {}
    bool little() const { return start_ < 0 || now() - start_ < (32 << 20); }

private:
    static int64_t now() {
#ifdef _WIN32
        PROCESS_MEMORY_COUNTERS c{};
        c.cb = sizeof c;
        if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) return -1;
        return (int64_t)c.PeakWorkingSetSize;
#else
        auto text = sys::readFile("/proc/self/io");
        if (!text.ok()) return -1;
        size_t at = text.value.find("rchar: ");
        if (at == std::string::npos) return -1;
        return std::stoll(text.value.substr(at + 7));
#endif
    }
    int64_t start_;
};

// Links made through Wine's host (Wine makes no Windows links but shows a Linux link as one);
// removed with rm when the holder goes, since Wine cannot remove them itself.
struct Links {
    std::vector<std::pair<std::string, std::string>> made;  // Linux path, path of this build
    ~Links() {
        for (const auto& [unix, own] : made)
            (void)peer::run("/bin/rm", {"-f", unix}, [&] { return !sys::lstat(own).ok(); }, 10000);
    }
    // A symbolic link (a directory link on Windows where the target is a folder); false where the
    // system cannot make one, or, with `shown`, where the system does not show it as a link.
    bool make(const std::string& target, const std::string& link, bool shown = true) {
#ifdef _WIN32
        auto isLink = [&] {
            auto st = sys::lstat(link);
            return st.ok() && st.value.kind == sys::Kind::link;
        };
        std::wstring t = peer::detail::wide(target), l = peer::detail::wide(link);
        DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
        auto st = sys::stat(target);
        if (st.ok() && st.value.kind == sys::Kind::dir) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
        if (CreateSymbolicLinkW(l.c_str(), t.c_str(), flags)) {
            if (isLink()) return true;
            testutil::removeAll(link);
        }
        std::string ut = peer::unixPath(target), ul = peer::unixPath(link);
        if (ut.empty() || ul.empty()) return false;
        if (peer::run("/bin/ln", {"-s", ut, ul}, [&] { return sys::lstat(link).ok(); }, 10000)) return false;
        made.push_back({ul, link});
        return isLink() || !shown;
#else
        (void)shown;
        return ::symlink(target.c_str(), link.c_str()) == 0;
#endif
    }
};

}  // namespace addonfix
