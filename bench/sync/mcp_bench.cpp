// Prints what the MCP bridge adds to an assistant's requests: the round trip of a ping through
// the real `morvforge mcp` beside the same line through `cat` (a bare pipe round trip), the round
// trip of a tools/call beside the site's own answer to the same request, and the bridge's resident
// memory while it waits for input. Medians of many runs; the goal is under 1 ms added. Linux
// only; run by hand, never by ctest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/httpclient.h"
#include "platform/proc.h"
#include "platform/sys.h"
#include "platform/zone.h"

namespace {

using Steady = std::chrono::steady_clock;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long rssKiB(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

bool readLine(sys::Process& p, std::string& line) {
    line.clear();
    char c;
    for (;;) {
        auto r = p.out().read(&c, 1);
        if (!r.ok() || r.value == 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

// The medians of round trips of one line through a process that answers each line with one.
double roundTrips(sys::Process& p, const std::string& line, int runs) {
    std::vector<double> times;
    std::string answer;
    for (int i = 0; i < runs; i++) {
        auto t = Steady::now();
        if (p.in().write(line) || !readLine(p, answer)) return -1;
        times.push_back(ms(Steady::now() - t));
    }
    return median(times);
}

Res<int> post(const std::string& url, const std::string& body, const std::string& token) {
    http::Request r;
    r.method = "POST";
    r.url = url;
    r.body = body;
    r.timeout = std::chrono::seconds(60);
    if (!token.empty()) {
        r.headers.set("Authorization", "Bearer " + token);
        r.headers.set("User-Agent", "morvbid-companion");
        r.headers.set("Content-Type", "application/json");
        r.headers.set("X-Morvbid-UTC-Offset", std::to_string(sys::zoneOffsetNow()));
    }
    auto a = http::exchange(r);
    if (!a.ok()) return a.err;
    auto text = a.value->readAll(-1);
    if (!text.ok()) return text.err;
    return a.value->status;
}

}  // namespace

int main(int argc, char** argv) {
    sys::initProcess(argc, argv);
    const int runs = 300;
    sys::SpawnOptions o;
    o.pipeIn = true;
    o.pipeOut = true;
    auto site = sys::spawn("/usr/bin/python3", {std::string(MORV_SOURCE_DIR) + "/tests/peers/site.py", "--stdin"}, o);
    if (!site.ok()) {
        std::fprintf(stderr, "no site: %s\n", site.err.message().c_str());
        return 1;
    }
    std::string portLine;
    readLine(site.value, portLine);
    std::string base = "http://127.0.0.1:" + portLine;
    post(base + "/control/token", R"({"token":"bid.token","service":"morvbid"})", "");

    char tmpl[] = "/tmp/mcp-bench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    sys::makeDir(root + "/morvforge");
    {
        std::ofstream f(root + "/morvforge/config.json");
        f << dumpJson(Json{{"morvbid", {{"server", base}, {"token", "bid.token"}}}}, 2) << "\n";
    }
    o.env = {{"XDG_CONFIG_HOME", root}, {"TZ", ":Europe/Paris"}};
    auto bridge = sys::spawn(MORV_PROGRAM, {"mcp"}, o);
    auto cat = sys::spawn("/bin/cat", {}, o);
    if (!bridge.ok() || !cat.ok()) {
        std::fprintf(stderr, "cannot start the bridge or cat\n");
        return 1;
    }
    std::string init = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n";
    std::string answer;
    if (bridge.value.in().write(init) || !readLine(bridge.value, answer)) {
        std::fprintf(stderr, "the bridge did not answer\n");
        return 1;
    }
    sys::sleepMs(1000);
    long idle = rssKiB(bridge.value.pid());

    std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
    roundTrips(bridge.value, ping, 20);  // warm up
    roundTrips(cat.value, ping, 20);
    double viaBridge = roundTrips(bridge.value, ping, runs);
    double viaCat = roundTrips(cat.value, ping, runs);

    std::string call =
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"prices","arguments":{"item":"Linen Cloth"}}})"
        "\n";
    std::string url = base + "/api/game/agent/tools/prices";
    std::string args = R"({"item":"Linen Cloth"})";
    std::vector<double> direct, bridged;
    for (int i = 0; i < 20; i++) {  // warm up both ways
        post(url, args, "bid.token");
        roundTrips(bridge.value, call, 1);
    }
    // Interleaved, so that a slower moment of the machine weighs on both alike.
    for (int i = 0; i < runs / 3; i++) {
        auto t = Steady::now();
        auto s = post(url, args, "bid.token");
        direct.push_back(ms(Steady::now() - t));
        if (!s.ok() || s.value != 200) {
            std::fprintf(stderr, "the site did not answer: %s\n", s.err.message().c_str());
            return 1;
        }
        bridged.push_back(roundTrips(bridge.value, call, 1));
    }
    sys::sleepMs(1000);
    long after = rssKiB(bridge.value.pid());

    double site_ms = median(direct), call_ms = median(bridged);
    std::printf("MCP bridge, medians of %d runs (goal: under 1 ms added)\n", runs);
    std::printf("  ping round trip            %8.3f ms   (a bare pipe through cat: %.3f ms; added %.3f ms; ratio %.2f)\n",
                viaBridge, viaCat, viaBridge - viaCat, viaCat > 0 ? viaBridge / viaCat : 0);
    std::printf("  tools/call round trip      %8.3f ms   (the site's own answer: %.3f ms; added %.3f ms; ratio %.2f)\n",
                call_ms, site_ms, call_ms - site_ms, site_ms > 0 ? call_ms / site_ms : 0);
    std::printf("  resident memory, idle      %8ld KiB after start, %ld KiB after %d calls\n", idle, after,
                runs / 3 + 20);

    bridge.value.in().close();
    cat.value.in().close();
    bridge.value.wait(std::chrono::milliseconds(5000));
    cat.value.wait(std::chrono::milliseconds(5000));
    site.value.in().close();
    site.value.wait(std::chrono::milliseconds(5000));
    std::remove((root + "/morvforge/config.json").c_str());
    sys::remove(root + "/morvforge");
    sys::remove(root);
    return 0;
}
