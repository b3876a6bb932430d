// The hash of the program file that every start of the instance takes: a 30 MiB program file
// through fileSum, the median of several runs, beside sha256sum on the same file where it exists.
// The goal is under 100 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/proc.h"
#include "platform/sys.h"
#include "updates/updatefolder.h"

namespace {

double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double timeMs(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    sys::initProcess(argc, argv);
    constexpr size_t kSize = 30u << 20;
    constexpr int kRuns = 9;
    std::string dir = sys::dirName(sys::programPath());
    std::string path = sys::join(dir, "programsum-bench.bin");
    std::string bytes(kSize, '\0');
    uint32_t x = 2463534242u;  // a program file is no run of zeros
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = (char)x;
    }
    sys::remove(path);
    if (Error err = writeProgram(path, bytes, 0644)) {
        std::fprintf(stderr, "write %s: %s\n", path.c_str(), err.message().c_str());
        return 1;
    }
    std::string sum;
    std::vector<double> ours;
    for (int i = 0; i < kRuns; i++) ours.push_back(timeMs([&] { sum = fileSum(path).value; }));
    double med = medianMs(ours);
    std::printf("fileSum of a 30 MiB program file: median %.1f ms of %d runs (%.0f MiB/s), goal under 100 ms\n", med,
                kRuns, 30.0 / (med / 1000.0));
#ifndef _WIN32
    std::vector<double> peer;
    for (int i = 0; i < kRuns; i++) {
        peer.push_back(timeMs([&] {
            auto p = sys::spawn("/usr/bin/sha256sum", {path});
            if (p.ok()) p.value.wait();
        }));
    }
    double pm = medianMs(peer);
    std::printf("sha256sum (a process of its own) on the same file: median %.1f ms; ratio %.2f\n", pm, med / pm);
#endif
    std::printf("sum %s\n", sum.c_str());
    sys::remove(path);
    return 0;
}
