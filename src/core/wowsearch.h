// The search for the game in its usual places, remembered between calls.
//
// While the stored game folder is broken, every refresh of the window asks where the game might
// be instead; the search probes up to 24 places, some of them on drives that answer slowly, so
// its result is kept until the stored folder changes or one of the places it looked at changes
// on disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class WoWSearch {
public:
    using Candidates = std::function<std::vector<std::string>()>;
    // The places to look in, in their order; the game folder's usual places unless given.
    explicit WoWSearch(Candidates candidates = {});

    // findWoW's answer for the stored folder (empty when the game is in none of the places).
    std::string find(const std::string& stored);

    // How many times the places were searched (for tests).
    int64_t searches() const { return searches_.load(); }

private:
    // What one folder on a candidate's way looked like: the candidate's `_forever_` itself, or
    // the nearest folder above it that exists, whose modification time moves when anything is
    // made, renamed or removed in it.
    struct Mark {
        std::string path;
        bool exists = false;
        bool dir = false;
        int64_t mod = 0;  // not compared for the `_forever_` folder itself
        bool forever = false;
        bool operator==(const Mark&) const = default;
    };
    static Mark markOf(const std::string& path, bool forever);
    bool unchanged() const;
    void search();

    Candidates candidates_;
    std::mutex mu_;  // held over a search, so that two callers never search at once
    bool known_ = false;
    std::string stored_, found_;
    std::vector<Mark> marks_;
    std::atomic<int64_t> searches_{0};
};
