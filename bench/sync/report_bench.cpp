// The Morvbid report pass over a large account file: 50 MiB written as the game writes it, with
// 100,000 ledger entries and 300 characters, sent to a loopback site that takes every body.
// Prints the rate of saved data read, the peak memory beside the SavedVariables reader's own
// peak on the same file, and the time of a second pass over the unchanged file (stamps only).
// Every run is a fresh process, so that no run counts memory that an earlier one left behind.
// Goals: at least 100 MB/s; peak at most 10% over the reader's; second pass under 10 ms.
// Linux only; run by hand, never by ctest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/httpserver.h"
#include "platform/sys.h"
#include "takeover/savedvars.h"
#include "sync/report.h"
#include "sync/services.h"
#include "sync/session.h"
#include "sync/sync.h"

namespace {

long status(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    size_t n = std::string(field).size();
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return -1;
}
void resetPeak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

using Steady = std::chrono::steady_clock;
double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The account file, in the game's style: one key per line, tabs, brackets.
std::string accountFile(int64_t now, int recipes) {
    std::string s;
    s += "\nMorvbidDB = {\n\t[\"chars\"] = {\n";
    const int chars = 300, ledger = 100000;
    for (int c = 0; c < chars; c++) {
        std::string key = "Char" + std::to_string(c) + "-Realm";
        s += "\t\t[\"" + key + "\"] = {\n";
        s += "\t\t\t[\"name\"] = \"Char" + std::to_string(c) + "\",\n\t\t\t[\"realm\"] = \"Realm\",\n";
        s += "\t\t\t[\"class\"] = \"MAGE\",\n\t\t\t[\"level\"] = 60,\n\t\t\t[\"faction\"] = \"Alliance\",\n";
        s += "\t\t\t[\"money\"] = 1234567,\n\t\t\t[\"at\"] = " + std::to_string(now - 100) + ",\n";
        s += "\t\t\t[\"bankAt\"] = " + std::to_string(now - 200) + ",\n\t\t\t[\"bags\"] = {\n";
        for (int i = 0; i < 120; i++) s += "\t\t\t\t[" + std::to_string(2000 + i * 7) + "] = " + std::to_string(i % 20 + 1) + ",\n";
        s += "\t\t\t},\n\t\t\t[\"bank\"] = {\n";
        for (int i = 0; i < 200; i++) s += "\t\t\t\t[" + std::to_string(3000 + i * 5) + "] = " + std::to_string(i % 200 + 1) + ",\n";
        s += "\t\t\t},\n\t\t\t[\"professions\"] = {\n\t\t\t\t[\"Tailoring\"] = {\n\t\t\t\t\t[\"skill\"] = 300,\n";
        s += "\t\t\t\t\t[\"max\"] = 300,\n\t\t\t\t\t[\"at\"] = " + std::to_string(now - 300) + ",\n\t\t\t\t\t[\"recipes\"] = {\n";
        for (int r = 0; r < std::min(recipes, 2000); r++) {
            s += "\t\t\t\t\t\t[\"Recipe number " + std::to_string(r) + "\"] = {\n\t\t\t\t\t\t\t[\"item\"] = " +
                 std::to_string(10000 + r) + ",\n\t\t\t\t\t\t\t[\"reagents\"] = {\n\t\t\t\t\t\t\t\t[2589] = 2,\n"
                 "\t\t\t\t\t\t\t\t[2320] = 1,\n\t\t\t\t\t\t\t},\n\t\t\t\t\t\t\t[\"made\"] = 3,\n\t\t\t\t\t\t},\n";
        }
        s += "\t\t\t\t\t},\n\t\t\t\t},\n\t\t\t},\n\t\t\t[\"ledger\"] = {\n";
        for (int e = c; e < ledger; e += chars) {
            s += "\t\t\t\t[\"L" + std::to_string(e) + "\"] = {\n\t\t\t\t\t[\"kind\"] = \"sold\",\n\t\t\t\t\t[\"at\"] = " +
                 std::to_string(now - 1000 - e) + ",\n\t\t\t\t\t[\"item\"] = " + std::to_string(2589 + e % 500) +
                 ",\n\t\t\t\t\t[\"name\"] = \"Linen Cloth of the bench\",\n\t\t\t\t\t[\"n\"] = 20,\n"
                 "\t\t\t\t\t[\"price\"] = 1500,\n\t\t\t\t\t[\"fee\"] = 75,\n\t\t\t\t\t[\"peer\"] = \"Buyer\",\n"
                 "\t\t\t\t\t[\"hours\"] = 24,\n\t\t\t\t\t[\"note\"] = \"a note\",\n\t\t\t\t\t[\"seq\"] = " +
                 std::to_string(e + 1) + ",\n\t\t\t\t},\n";
        }
        s += "\t\t\t},\n\t\t},\n";
    }
    s += "\t},\n}\n";
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    sys::initProcess(argc, argv);
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();

    // The site runs in a child process, so that what it receives does not count in our memory.
    int ports[2], alive[2];
    if (pipe(ports) != 0 || pipe(alive) != 0) return 1;
    if (fork() == 0) {
        close(ports[0]);
        close(alive[1]);
        http::ServerOptions so;
        so.maxBody = 64 << 20;
        auto server = http::Server::listen(so, [](const http::ServerRequest&) {
            http::ServerResponse a;
            a.headers.set("Content-Type", "application/json");
            a.body = "{\"stored\":1,\"applied\":1}";
            return a;
        });
        if (!server.ok()) _exit(1);
        server.value->start();
        std::string port = std::to_string(server.value->port()) + "\n";
        if (write(ports[1], port.data(), port.size()) < 0) _exit(1);
        char c;
        while (read(alive[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(ports[1]);
    close(alive[0]);
    std::string port;
    char c;
    while (read(ports[0], &c, 1) == 1 && c != '\n') port += c;
    if (port.empty()) {
        std::fprintf(stderr, "no site\n");
        return 1;
    }
    const std::string site = "http://127.0.0.1:" + port;

    char tmpl[] = "/tmp/morv-report-bench-XXXXXX";
    std::string forever = std::string(mkdtemp(tmpl)) + "/_forever_";
    std::string dir = forever + "/WTF/Account/BENCH/SavedVariables";
    sys::makeDirAll(dir, 0755);
    std::string file = dir + "/MorvUI.lua";
    {
        // Recipes fill what the ledger and the rest leave of 50 MiB.
        const size_t target = 50u << 20;
        std::string bare = accountFile(now, 0), one = accountFile(now, 1);
        int recipes = int((target - bare.size()) / (one.size() - bare.size()));
        std::string text = accountFile(now, recipes);
        std::ofstream(file, std::ios::binary) << text;
        std::printf("account file: %.1f MiB\n", double(text.size()) / (1 << 20));
    }
    double bytes = double(stampOf(file).size);

    // Each run is a process of its own, forked from this one before any run: the C library keeps
    // freed memory and tunes itself by what an earlier run freed, so runs in one process would
    // count what the run before them left behind. The peak of a run is its high-water mark of
    // resident memory above what the process held when the run began, the same for both.
    struct Run {
        double ms = 0, secondMs = 0;
        long peak = 0;
        int failed = 0;
    };
    auto inChild = [](auto&& setUp) {
        int out[2];
        Run r;
        r.failed = 1;
        if (pipe(out) != 0) return r;
        pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            Run got = setUp();
            if (write(out[1], &got, sizeof got) != sizeof got) _exit(1);
            _exit(0);
        }
        close(out[1]);
        if (read(out[0], &r, sizeof r) != sizeof r) r.failed = 1;
        close(out[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        return r;
    };

    // The reader alone: read and parse the file, as the report does.
    std::vector<double> readerMs, readerPeaks, passMs, secondMs, passPeaks;
    for (int i = 0; i < runs; i++) {
        Run r = inChild([&] {
            Run got;
            resetPeak();
            long start = status("VmRSS:");
            auto t0 = Steady::now();
            {
                auto text = sys::readFile(file);
                auto vars = LuaParser(text.value).variables();
                if (!vars.ok()) {
                    std::fprintf(stderr, "%s\n", vars.err.message().c_str());
                    got.failed = 1;
                }
            }
            got.ms = ms(Steady::now() - t0);
            got.peak = status("VmHWM:") - start;
            return got;
        });
        if (r.failed) return 1;
        readerMs.push_back(r.ms);
        readerPeaks.push_back(double(r.peak));
    }

    for (int i = 0; i < runs; i++) {
        Run r = inChild([&] {
            Run got;
            auto services = newServices();
            auto ses = std::make_shared<Session>();
            ses->service = services[0].get();
            ses->ctx = Context::make();
            ses->wow = forever;
            ses->link = Account{site, "bench.token"};
            MorvbidSync sync(ses);
            resetPeak();
            long start = status("VmRSS:");
            auto t0 = Steady::now();
            Error err = sync.report();
            got.ms = ms(Steady::now() - t0);
            got.peak = status("VmHWM:") - start;
            if (err) {
                std::fprintf(stderr, "report: %s\n", err.message().c_str());
                got.failed = 1;
                return got;
            }
            t0 = Steady::now();
            err = sync.report();
            got.secondMs = ms(Steady::now() - t0);
            if (err) std::fprintf(stderr, "second report: %s\n", err.message().c_str());
            return got;
        });
        if (r.failed) return 1;
        passMs.push_back(r.ms);
        secondMs.push_back(r.secondMs);
        passPeaks.push_back(double(r.peak));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double reader = median(readerMs), pass = median(passMs), second = median(secondMs);
    double readerPeak = median(readerPeaks), passPeak = median(passPeaks);
    double worstPeak = *std::max_element(passPeaks.begin(), passPeaks.end());
    double bestReaderPeak = *std::min_element(readerPeaks.begin(), readerPeaks.end());
    std::printf("reader alone:    %8.1f ms  %7.1f MB/s  peak %6.1f MiB\n", reader, bytes / reader / 1e3, readerPeak / 1024.0);
    std::printf("report pass:     %8.1f ms  %7.1f MB/s  peak %6.1f MiB  (%.0f%% of the reader's; worst run against the "
                "reader's lowest %.0f%%; goal <= 110%%)\n",
                pass, bytes / pass / 1e3, passPeak / 1024.0, 100.0 * passPeak / readerPeak, 100.0 * worstPeak / bestReaderPeak);
    std::printf("unchanged pass:  %8.3f ms  (goal < 10 ms)\n", second);
    std::fflush(stdout);
    std::_Exit(0);
}
