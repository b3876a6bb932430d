// The snapshot hand-over under a stream of new contents from one thread while another adopts and
// reads them, built with ThreadSanitizer: any unsynchronised touch of a snapshot is reported.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "window/handover.h"
#include "window/state.h"

namespace {
std::atomic<uint64_t> s_wakes{0};
}

void window_wake() { ++s_wakes; }
void out_of_memory_handler(const devui_allocator*, uint64_t size) {
    std::fprintf(stderr, "no memory for %llu bytes\n", static_cast<unsigned long long>(size));
    std::abort();
}

int main() {
    constexpr int kShows = 20000;
    std::atomic<bool> done{false};
    std::thread logic([&] {
        window::State st;
        st.Services.resize(2);
        for (int i = 0; i < kShows; ++i) {
            st.Addon.Version = std::to_string(i);
            st.Services[i % 2].State = "state " + std::to_string(i);
            st.Lines.assign(size_t(i % 7), "line " + std::to_string(i));
            window_show(window::pack(st));
            window_request(WINDOW_REDRAW);
        }
        done = true;
    });
    uint64_t adopted = 0, bytes = 0;
    long last = -1;
    for (;;) {
        bool finished = done.load();
        window_requests();
        if (window_snapshot_take()) {
            ++adopted;
            const window_snapshot* s = window_snapshot_current();
            std::string v(s->addon_version.ptr, s->addon_version.len);
            long n = std::strtol(v.c_str(), nullptr, 10);
            if (n <= last) {
                std::fprintf(stderr, "snapshot %ld came after %ld\n", n, last);
                return 1;
            }
            last = n;
            for (uint32_t i = 0; i < s->line_count; ++i) bytes += s->lines[i].len;
            for (uint32_t i = 0; i < s->service_count; ++i) bytes += s->services[i].state.len;
        } else if (finished) {
            break;
        }
    }
    logic.join();
    window_snapshot_drop();
    std::printf("%d shows, %llu adopted, last %ld, %llu bytes read, %llu wakes\n", kShows,
                static_cast<unsigned long long>(adopted), last, static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(s_wakes.load()));
    return last == kShows - 1 ? 0 : 1;
}
