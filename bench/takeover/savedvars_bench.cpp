// Benchmark of the SavedVariables reader against lua5.1, on three generated shapes: an account
// file as the game writes it (50 MiB), a flat Data.lua of one long list of numbers (64 MiB) and a
// deeply nested compact file of small tables, one inside the other (64 MiB). Each shape is read
// in each mode beside lua5.1 loading the same file. Every run is a process of its own, so its peak
// memory (the largest resident size, file bytes included) is its own; each figure is the median of
// several runs. Prints the figures and never fails on them.
//
//   savedvars_bench [runs] [megabytes] [shape...]  megabytes sets every shape's size
//   savedvars_bench --write <shape> <file> [megabytes]   only writes a generated file (for a profiler)
//   savedvars_bench --child <mode> <file>          one run: read and parse, print the seconds
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "takeover/savedvars.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// An account's MorvUI.lua as the game writes it: auction prices, a long ledger, characters with
// bags, and trace lines. Values come from pools small enough for lua5.1's limit of constants in
// one chunk.
std::string generate(size_t target) {
    std::mt19937_64 rng(5101);
    auto pick = [&](uint64_t n) { return rng() % n; };
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) {
        std::string n;
        int words = 1 + int(pick(3));
        for (int w = 0; w < words; ++w) {
            if (w) n += ' ';
            n += char('A' + pick(26));
            for (int k = 0, len = 3 + int(pick(7)); k < len; ++k) n += char('a' + pick(26));
        }
        names.push_back(n);
    }
    const char* colors[] = {"ff9d9d9d", "ffffffff", "ff1eff00", "ff0070dd", "ffa335ee"};
    auto link = [&](size_t item) {
        return "|c" + std::string(colors[item % 5]) + "|Hitem:" + std::to_string(item + 1000) + "::::::::60:::::|h[" +
               names[item] + "]|h|r";
    };
    auto q = [](const std::string& s) { return "\"" + s + "\""; };

    std::string out = "\nMorvUIDB = {\n\t[\"prices\"] = {\n";
    for (size_t item = 0; item < 20000; ++item) {
        out += "\t\t[" + std::to_string(item + 1000) + "] = {\n";
        out += "\t\t\t[\"min\"] = " + std::to_string(1 + pick(50000)) + ",\n";
        out += "\t\t\t[\"avg\"] = " + std::to_string(1 + pick(50000)) + ".5,\n";
        out += "\t\t\t[\"seen\"] = " + std::to_string(1700000000 + 60 * pick(40000)) + ",\n";
        out += "\t\t},\n";
    }
    out += "\t},\n\t[\"chars\"] = {\n";
    for (int c = 0; c < 20; ++c) {
        out += "\t\t[" + q(names[size_t(c)] + " - Realm") + "] = {\n\t\t\t[\"gold\"] = " + std::to_string(pick(50000)) +
               ",\n\t\t\t[\"bags\"] = {\n";
        for (int b = 0; b < 400; ++b) out += "\t\t\t\t" + q(link(pick(20000))) + ", -- [" + std::to_string(b + 1) + "]\n";
        out += "\t\t\t},\n\t\t},\n";
    }
    out += "\t},\n\t[\"trace\"] = {\n";
    for (int t = 0; t < 30000; ++t)
        out += "\t\t" + q("sold " + names[pick(20000)] + " x" + std::to_string(1 + pick(20)) + " for " +
                          std::to_string(1 + pick(50000)) + "c") +
               ", -- [" + std::to_string(t + 1) + "]\n";
    out += "\t},\n\t[\"ledger\"] = {\n";
    const char* kinds[] = {"sale", "buy", "craft", "mail"};
    for (size_t n = 1; out.size() < target - 200; ++n) {
        out += "\t\t{\n";
        out += "\t\t\t[\"item\"] = " + q(link(pick(20000))) + ",\n";
        out += "\t\t\t[\"price\"] = " + std::to_string(1 + pick(50000)) + ",\n";
        out += "\t\t\t[\"qty\"] = " + std::to_string(1 + pick(20)) + ",\n";
        out += "\t\t\t[\"at\"] = " + std::to_string(1700000000 + 60 * pick(40000)) + ",\n";
        out += "\t\t\t[\"kind\"] = " + q(kinds[pick(4)]) + ",\n";
        out += "\t\t\t[\"who\"] = " + q(names[pick(100)]) + ",\n";
        out += "\t\t}, -- [" + std::to_string(n) + "]\n";
    }
    out += "\t},\n}\n";
    // The exact size, with a last comment line.
    if (out.size() + 4 <= target) out += "--" + std::string(target - out.size() - 3, '-') + "\n";
    return out;
}

// A Data.lua of one flat list of numbers, written compactly as a generated data file is: integers
// and prices with cents, drawn from a pool that stays under lua5.1's limit of constants in one
// chunk.
std::string generateFlat(size_t target) {
    std::mt19937_64 rng(5102);
    std::vector<std::string> pool;
    for (int i = 0; i < 200000; ++i) {
        uint64_t r = rng();
        if (r % 4 == 0) pool.push_back(std::to_string(r % 100000) + "." + std::to_string(10 + r / 7 % 90));
        else if (r % 16 == 1) pool.push_back("-" + std::to_string(r % 5000));
        else pool.push_back(std::to_string(r % 1000000));
    }
    std::string out = "MorvbidData = {";
    out.reserve(target + 64);
    while (out.size() + 16 < target) {
        out += pool[rng() % pool.size()];
        out += ',';
    }
    out += "}\n";
    return out;
}

// A compact file of chains of small tables, each a hundred deep (lua5.1 refuses much deeper
// constructors), taking turns between the two kinds of table: a list holding a number and the
// next table, and a record with a number field and the next table under a name.
std::string generateNested(size_t target) {
    constexpr int kDepth = 100;
    std::string out = "MorvUIDB = {";
    out.reserve(target + 4096);
    for (size_t chain = 0; out.size() + 16 * kDepth < target; ++chain) {
        for (int d = 0; d < kDepth; ++d) {
            std::string n = std::to_string((chain + size_t(d)) % 997);
            if (d % 2) out += "{n=" + n + ",t=";
            else out += "{" + n + ",";
        }
        out += "true";
        out += std::string(kDepth, '}');
        out += ',';
    }
    out += "}\n";
    return out;
}

struct Shape {
    const char* name;
    size_t mib;  // the default size
    std::string (*generate)(size_t);
};
const Shape kShapes[] = {{"account", 50, generate}, {"flat", 64, generateFlat}, {"nested", 64, generateNested}};

struct Run {
    double seconds = 0;      // as the child measured it
    double wall = 0;         // the child's whole life
    long peakKiB = 0;        // its largest resident size
    std::string out;
};

// Runs a program as a child and takes its output, its wall time and its peak memory.
Run runChild(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    std::fflush(stdout);
    auto t = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    Run r;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    r.wall = since(t);
    r.peakKiB = ru.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.out.c_str());
        std::exit(1);
    }
    r.seconds = std::atof(r.out.c_str());
    return r;
}

// The child: read the file, parse it in one mode, print the seconds the parse took, and leave
// without freeing (the parent measures the reading, not the clean-up).
int child(const std::string& mode, const std::string& path) {
    auto t0 = Clock::now();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 2;
    std::string text;
    std::fseek(f, 0, SEEK_END);
    text.resize(size_t(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(text.data(), 1, text.size(), f) != text.size()) return 2;
    std::fclose(f);
    auto t1 = Clock::now();
    LuaParser p(text);
    p.topOnly = mode == "top-only";
    p.strict = mode == "strict";
    Spans spans;
    if (p.strict) p.spans = &spans;
    auto vars = p.variables();
    double parse = since(t1);
    if (!vars.ok()) {
        std::printf("0 %s\n", vars.err.message().c_str());
        return 3;
    }
    std::printf("%.6f %.6f %zu\n", parse, since(t0), vars.value.size());
    std::fflush(stdout);
    _exit(0);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    return f && std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fclose(f) == 0;
}

const Shape* shapeNamed(const std::string& name) {
    for (const auto& s : kShapes)
        if (name == s.name) return &s;
    return nullptr;
}

// One shape: lua5.1's load and each mode of the reader, with the ratios between them.
void benchShape(const Shape& shape, size_t mib, int runs, const std::string& self) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/savedvars-bench-" + std::to_string(getpid()) + "-" +
                       shape.name + ".lua";
    auto tg = Clock::now();
    std::string text = shape.generate(mib << 20);
    if (!writeFile(path, text)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    double fileMiB = double(text.size()) / (1 << 20);
    std::printf("\n%s file: %.1f MiB (%zu bytes), generated in %.2f s; %d runs each, medians\n", shape.name, fileMiB,
                text.size(), since(tg), runs);
    text.clear();
    text.shrink_to_fit();

    // lua5.1 loads the file as the game does: compiles the chunk and runs it. The runs take
    // turns, a load by lua5.1 and a read in each mode, so that a busy machine slows all alike.
    const char* modes[] = {"lenient", "top-only", "strict"};
    std::vector<double> luaWall, luaPeak;
    std::vector<double> parse[3], withRead[3], peak[3];
    std::string load = "local f = assert(loadfile(arg[1])); setfenv(f, {}); f()";
    bool haveLua = system("command -v lua5.1 >/dev/null 2>&1") == 0;
    for (int i = 0; i < runs; ++i) {
        if (haveLua) {
            Run r = runChild({"lua5.1", "-e", "arg = {'" + path + "'}; " + load});
            luaWall.push_back(r.wall);
            luaPeak.push_back(double(r.peakKiB) / 1024);
        }
        for (int m = 0; m < 3; ++m) {
            Run r = runChild({self, "--child", modes[m], path});
            double p = 0, w = 0;
            std::sscanf(r.out.c_str(), "%lf %lf", &p, &w);
            parse[m].push_back(p);
            withRead[m].push_back(w);
            peak[m].push_back(double(r.peakKiB) / 1024);
        }
    }
    double lua = haveLua ? median(luaWall) : 0, luaMiB = haveLua ? median(luaPeak) : 0;
    if (haveLua)
        std::printf("  %-9s load  %6.3f s                                peak %7.1f MiB (%.2f x the file)\n", "lua5.1",
                    lua, luaMiB, luaMiB / fileMiB);
    else
        std::printf("  lua5.1 is not installed: no comparison\n");
    for (int m = 0; m < 3; ++m) {
        double p = median(parse[m]), w = median(withRead[m]), mem = median(peak[m]);
        std::printf("  %-9s parse %6.3f s (%4.0f MiB/s), with read %6.3f s   peak %7.1f MiB (%.2f x the file)",
                    modes[m], p, fileMiB / p, w, mem, mem / fileMiB);
        if (haveLua)
            std::printf("   speed: %.1f x lua5.1 (%.1f x with read), peak: %.2f x lua5.1", lua / p, lua / w,
                        mem / luaMiB);
        std::printf("\n");
    }
    unlink(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);
    if (argc >= 4 && std::string(argv[1]) == "--write") {
        const Shape* shape = shapeNamed(argv[2]);
        if (!shape) {
            std::fprintf(stderr, "no shape %s (account, flat, nested)\n", argv[2]);
            return 2;
        }
        size_t mib = argc > 4 ? size_t(std::max(1, std::atoi(argv[4]))) : shape->mib;
        return writeFile(argv[3], shape->generate(mib << 20)) ? 0 : 1;
    }
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    size_t mib = argc > 2 ? size_t(std::max(0, std::atoi(argv[2]))) : 0;
    std::vector<const Shape*> shapes;
    for (int i = 3; i < argc; ++i) {
        const Shape* s = shapeNamed(argv[i]);
        if (!s) {
            std::fprintf(stderr, "no shape %s (account, flat, nested)\n", argv[i]);
            return 2;
        }
        shapes.push_back(s);
    }
    if (shapes.empty())
        for (const auto& s : kShapes) shapes.push_back(&s);

#ifndef __OPTIMIZE__
    std::printf("note: built without optimization; the figures mean little (configure with -DCMAKE_BUILD_TYPE=Release)\n");
#endif
    std::string self = "/proc/self/exe";
    char exe[4096];
    ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len > 0) self.assign(exe, size_t(len));

    for (const Shape* s : shapes) benchShape(*s, mib ? mib : s->mib, runs, self);
    std::printf("\ngoals: on every shape at least 5 x the speed of lua5.1 and at most its peak memory\n");
    return 0;
}
