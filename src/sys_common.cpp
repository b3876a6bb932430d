// The parts of the platform layer that are the same on every platform.
#include <algorithm>

#include "sys.h"

namespace sys {

File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        close();
        h_ = o.h_;
        path_ = std::move(o.path_);
        o.h_ = -1;
    }
    return *this;
}

File::~File() { close(); }

Res<std::string> File::readAll(int64_t limit) {
    std::string out;
    char buf[65536];
    for (;;) {
        size_t want = sizeof buf;
        if (limit >= 0) {
            int64_t left = limit + 1 - (int64_t)out.size();
            if (left <= 0) break;
            want = std::min<size_t>(want, (size_t)left);
        }
        auto r = read(buf, want);
        if (!r.ok()) return r.err;
        if (r.value == 0) break;
        out.append(buf, r.value);
    }
    return out;
}

}  // namespace sys
