#include "core/wowsearch.h"

#include "core/gamepath.h"
#include "platform/sys.h"

WoWSearch::WoWSearch(Candidates candidates) : candidates_(std::move(candidates)) {
    if (!candidates_) candidates_ = searchCandidates;
}

std::string WoWSearch::find(const std::string& stored) {
    std::lock_guard<std::mutex> lock(mu_);
    bool same = false;
    sys::probeQuietly([&] { same = known_ && stored == stored_ && unchanged(); });
    if (!same) {
        stored_ = stored;
        search();
    }
    return found_;
}

WoWSearch::Mark WoWSearch::markOf(const std::string& path, bool forever) {
    Mark m;
    m.path = path;
    m.forever = forever;
    auto st = sys::stat(path);
    if (st.ok()) {
        m.exists = true;
        m.dir = st.value.kind == sys::Kind::dir;
        // The game's own writes inside the `_forever_` folder say nothing about where it is.
        if (!forever) m.mod = st.value.modNs;
    }
    return m;
}

bool WoWSearch::unchanged() const {
    for (const auto& m : marks_)
        if (!(markOf(m.path, m.forever) == m)) return false;
    return true;
}

void WoWSearch::search() {
    searches_++;
    found_.clear();
    marks_.clear();
    auto mark = [&](const Mark& m) {
        for (const auto& have : marks_)
            if (have.path == m.path) return;
        marks_.push_back(m);
    };
    sys::probeQuietly([&] {
        for (const auto& c : candidates_()) {
            // The candidate's way is marked before it is tried, so that a change in between is
            // seen by the next call rather than lost.
            std::string path = sys::join(c, "_forever_");
            Mark m = markOf(path, true);
            while (!m.exists) {
                std::string up = sys::dirName(m.path);
                if (up == m.path || up == "." || up.empty()) break;
                m = markOf(up, false);
            }
            mark(m);
            auto f = foreverDir(c);
            if (f.ok()) {
                found_ = f.value;
                return;
            }
        }
    });
    known_ = true;
}
