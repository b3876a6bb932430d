// The single instance and the control protocol, with real processes of the program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

#include "platform/httpclient.h"
#include "platform/httpserver.h"
#include "core/app.h"
#include "core/instance.h"
#include "platform/net.h"
#include "testutil.h"
#include "sync/link.h"
#include "sync/services.h"

using testutil::configDir;
using testutil::configEnv;
using testutil::readText;
using testutil::runProgram;
using testutil::TempDir;
using testutil::waitFor;

namespace {

// A running instance in a configuration folder of its own.
class Instance {
public:
    // The entries in `extra` follow the base environment from configEnv, and the combined list is
    // kept in env_ so that client commands can run with the same settings as the instance.
    // Failures here use EXPECT because the fatal ASSERT macros return from the function and cannot
    // be used in a constructor.
    explicit Instance(const std::string& root, std::vector<std::pair<std::string, std::string>> extra = {})
        : root_(root) {
        sys::SpawnOptions o;
        o.env = configEnv(root);
        for (auto& e : extra) o.env.push_back(e);
        env_ = o.env;
        auto p = sys::spawn(testutil::programPath(), {}, o);
        EXPECT_TRUE(p.ok()) << p.err.message();
        if (p.ok()) proc_ = std::move(p.value);
        // An empty `old` matches no valid address, so the first valid one is accepted. The
        // constructor therefore returns once the control address is on disk, which may be before
        // the program has finished starting.
        url_ = waitForUrl("");
    }
    ~Instance() {
        // The zero wait is a poll: it succeeds if the process has already ended, as it has after a
        // test that quit it. Otherwise the process is killed, and the second wait keeps it from
        // outliving the test.
        if (proc_.pid() > 0 && !proc_.wait(std::chrono::milliseconds(0)).ok()) {
            proc_.kill();
            proc_.wait();
        }
    }
    std::string dir() const { return configDir(root_); }
    const std::string& url() const { return url_; }
    const std::vector<std::pair<std::string, std::string>>& env() const { return env_; }
    sys::Process& process() { return proc_; }
    std::string log() const { return readText(sys::join(dir(), "morvforge.log")); }

    // Waits until morvforge.url holds an address other than `old`.
    std::string waitForUrl(const std::string& old) {
        // 800 rounds of 25 ms give the program about 20 seconds to publish its address.
        for (int i = 0; i < 800; i++) {
            std::string u = readText(sys::join(dir(), "morvforge.url"));
            // A missing, empty or partly written file does not pass validAddress and simply leads
            // to another round. Comparing with `old` matters after a restart, when the file may
            // still hold the previous address.
            if (validAddress(u) && u != old) return u;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "no control address appeared";
        return {};
    }

private:
    std::string root_;
    std::vector<std::pair<std::string, std::string>> env_;
    sys::Process proc_;
    // The address read at construction. It is not updated by a restart, so it can serve as the
    // `old` argument of waitForUrl.
    std::string url_;
};

// Sends bytes exactly as given, so tests can send requests that a proper HTTP client would refuse
// to build. The result of the write is ignored because a server may answer and close before it has
// taken the whole body; the answer is what counts. A failed connect is returned as text, which
// then fails the caller's comparison with a readable message.
std::string rawExchange(int port, const std::string& bytes, int waitMs = 5000) {
    auto c = net::connect("127.0.0.1", port, Clocktime::now() + std::chrono::seconds(5));
    if (!c.ok()) return "connect failed: " + c.err.message();
    (void)c.value.write(bytes, Clocktime::now() + std::chrono::seconds(5));
    std::string out;
    char buf[4096];
    // One deadline covers all the reads together. If the server keeps the connection open after
    // its answer, the loop ends at this deadline and returns what has arrived so far.
    auto deadline = Clocktime::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        auto n = c.value.read(buf, sizeof buf, deadline);
        if (!n.ok() || n.value == 0) break;
        out.append(buf, n.value);
    }
    return out;
}

int portOf(const std::string& url) { return std::atoi(url.c_str() + std::string("http://127.0.0.1:").size()); }
std::string pathOf(const std::string& url) { return url.substr(url.find('/', 7)); }

}  // namespace

TEST(Instance, AddressAndCodeNames) {
    struct Case {
        const char* text;
        bool ok;
    } addresses[] = {
        {"http://127.0.0.1:4242/0123456789abcdef0123456789abcdef/", true},
        {"http://127.0.0.1:4242/0123456789abcdef0123456789abcdef/\n", false},
        {"http://localhost:4242/0123456789abcdef0123456789abcdef/", false},
        {"http://127.0.0.1:4242/0123456789abcdef0123456789abcde/", false},
        {"http://127.0.0.1:4242/0123456789ABCDEF0123456789abcdef/", false},
        {"http://127.0.0.1:/0123456789abcdef0123456789abcdef/", false},
        {"", false},
    };
    for (const auto& c : addresses) EXPECT_EQ(validAddress(c.text), c.ok) << c.text;
    for (const char* good : {"code-1.tmp", "code-1234567890.tmp"}) EXPECT_TRUE(validCodeName(good)) << good;
    // The name must be "code-", digits and ".tmp" from start to end. Refusing anything with a path
    // around it keeps a name sent to the instance from pointing outside the configuration folder.
    for (const char* bad : {"code-.tmp", "code-12a.tmp", "../code-1.tmp", "code-1.tmp/x", "x/code-1.tmp", "code-1.txt"})
        EXPECT_FALSE(validCodeName(bad)) << bad;

    TempDir t;
    EXPECT_EQ(takeCode(t.path(), "/etc/passwd").err.message(), "no connect code");
    // This name has the right shape but 100 digits and no file behind it. It yields the same
    // message as a name of the wrong shape.
    EXPECT_EQ(takeCode(t.path(), "code-" + std::string(100, '1') + ".tmp").err.message(), "no connect code");
    auto written = writeCode(t.path(), "https://s.example/c/a.b\n");
    ASSERT_TRUE(written.ok());
    // writeCode returns a full path while takeCode wants the folder and the bare name, hence
    // baseName. The text comes back unchanged, newline included, and taking it removes the file,
    // so a code can be taken once.
    auto taken = takeCode(t.path(), sys::baseName(written.value));
    EXPECT_TRUE(taken.ok());
    EXPECT_EQ(taken.value, "https://s.example/c/a.b\n");
    EXPECT_FALSE(testutil::exists(written.value));
}

// The steps share one instance and build on each other. The first status check expects no WoW
// folder, so it has to come before -wow, and the log checks at the end look for traces of the
// earlier commands.
TEST(Instance, ClientOptionsTalkToARunningInstance) {
    TempDir home;
    Instance inst(home.path());
    auto env = inst.env();

    auto st = runProgram({"-status"}, env);
    EXPECT_EQ(st.code, 0);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    // Status lines after these three are left open.
    EXPECT_EQ(st.out.rfind("MorvForge is running, process " + std::to_string(inst.process().pid()) +
                               "\nVersion: 1.0.1\nState: No WoW folder set\n",
                           0),
              0u)
        << st.out;

    auto second = runProgram({}, env);
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, "MorvForge is already running.\n");

    EXPECT_EQ(runProgram({"-update"}, env).out, "");
    TempDir game;
    // makeDir returns an error value that is false on success, so ASSERT_FALSE passes when the
    // folder was made. The command is then given the parent folder, and the answer names the
    // _forever_ folder inside it.
    ASSERT_FALSE(sys::makeDir(game / "_forever_"));
    auto wow = runProgram({"-wow", game.path()}, env);
    EXPECT_EQ(wow.code, 0);
    EXPECT_EQ(wow.out, "WoW folder: " + (game / "_forever_") + "\n");
    auto bad = runProgram({"-wow", home / "nowhere"}, env);
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err, "No _forever_ folder in " + (home / "nowhere") + ". Start WoW Forever once, then try again.\n");

    auto on = runProgram({"-enable-autostart"}, env);
    EXPECT_EQ(on.out, "MorvForge starts at login.\n") << on.err;
    EXPECT_NE(runProgram({"-status"}, env).out.find("Start at login: on, "), std::string::npos);
    // The option is written with two dashes here and with one above; both spellings must work.
    auto off = runProgram({"--disable-autostart"}, env);
    EXPECT_EQ(off.out, "MorvForge no longer starts at login.\n") << off.err;

    // A connect code travels as a private file whose name alone is sent; the instance removes it
    // even when the link then fails.
    auto link = runProgram({"-connect-morvbid"}, env, "http://127.0.0.1:1/c/abc.def\n");
    EXPECT_EQ(link.code, 1);
    EXPECT_EQ(link.err, "Could not reach the site of this code. Check the connection and try again.\n");
    auto notACode = runProgram({"-connect-morvshit"}, env, "hello\n");
    EXPECT_EQ(notACode.err, "That is not a connect code. A code looks like https://.../c/...\n");
    // Input of 20000 characters gets the same answer as a short text that is not a code, so size
    // has no message of its own here.
    auto big = runProgram({"-connect-morvshit"}, env, std::string(20000, 'x'));
    EXPECT_EQ(big.err, "That is not a connect code. A code looks like https://.../c/...\n");
    // Neither the failed link nor the two refused inputs may leave a code file behind in the
    // configuration folder.
    auto names = sys::listDir(inst.dir());
    for (const auto& n : names.value) EXPECT_EQ(n.rfind("code-", 0), std::string::npos) << n;
    auto disc = runProgram({"-disconnect-morvbid"}, env);
    EXPECT_EQ(disc.out, "morvbid: not linked.\n");

    auto quit = runProgram({"-quit"}, env);
    EXPECT_EQ(quit.code, 0);
    // Waiting for the process to end comes before the file checks: only then must the address file
    // be gone and the last log line written.
    auto code = inst.process().wait(std::chrono::seconds(20));
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(code.value, 0);
    EXPECT_FALSE(testutil::exists(sys::join(inst.dir(), "morvforge.url")));
    std::string log = inst.log();
    EXPECT_NE(log.find("WoW folder: " + (game / "_forever_") + "\n"), std::string::npos);
    EXPECT_NE(log.find("Start at login: on.\n"), std::string::npos);
    EXPECT_NE(log.find("morvbid: not linked.\n"), std::string::npos);
    // "MorvForge ended.\n" is 17 bytes long, so a distance of 17 from its last occurrence to the
    // end of the log means that nothing was logged after it.
    EXPECT_EQ(log.size() - log.rfind("MorvForge ended.\n"), 17u) << log;
    EXPECT_EQ(log.find("abc.def"), std::string::npos);  // a token never reaches the log
    EXPECT_EQ(log.find(pathOf(inst.url()).substr(1, 32)), std::string::npos);  // nor the secret path
    EXPECT_EQ(runProgram({"-status"}, env).out.rfind("MorvForge is not running\n", 0), 0u);
}

TEST(Instance, TwoStartsAtOnceMakeOneInstance) {
    TempDir home;
    auto env = configEnv(home.path());
    testutil::Run a, b;
    // Neither start ends on its own while it is the instance; the one that hands over does.
    sys::SpawnOptions o;
    o.env = env;
    o.pipeOut = true;
    auto p1 = sys::spawn(testutil::programPath(), {}, o);
    auto p2 = sys::spawn(testutil::programPath(), {}, o);
    ASSERT_TRUE(p1.ok() && p2.ok());
    std::string out1, out2;
    // readAll returns when the pipe closes, which for the surviving instance is not before it
    // quits. Reading on threads lets the test go on meanwhile and keeps both pipes drained.
    std::thread r1([&] { out1 = p1.value.out().readAll().value; });
    std::thread r2([&] { out2 = p2.value.out().readAll().value; });
    ASSERT_TRUE(waitFor([&] { return p1.value.wait(std::chrono::milliseconds(0)).ok() ||
                                      p2.value.wait(std::chrono::milliseconds(0)).ok(); }, std::chrono::seconds(40)));
    // Which process wins the race is not fixed, so the roles are assigned from the outcome. If
    // both had ended, the second would be taken as the running one and the 300 ms check below
    // would fail.
    bool firstEnded = p1.value.wait(std::chrono::milliseconds(0)).ok();
    sys::Process& ended = firstEnded ? p1.value : p2.value;
    sys::Process& running = firstEnded ? p2.value : p1.value;
    EXPECT_EQ(ended.wait().value, 0);
    EXPECT_FALSE(running.wait(std::chrono::milliseconds(300)).ok());
    EXPECT_EQ(runProgram({"-quit"}, env).code, 0);
    EXPECT_EQ(running.wait(std::chrono::seconds(20)).value, 0);
    // The strings are written by the reader threads, so both joins must come before the
    // comparisons. They can finish now because both processes have ended.
    r1.join();
    r2.join();
    EXPECT_EQ(firstEnded ? out1 : out2, "MorvForge is already running.\n");
    EXPECT_EQ(firstEnded ? out2 : out1, "");
}

TEST(Instance, RestartStartsANewInstance) {
    TempDir home;
    Instance inst(home.path());
    EXPECT_EQ(runProgram({"-restart"}, inst.env()).code, 0);
    EXPECT_EQ(inst.process().wait(std::chrono::seconds(20)).value, 0);
    // The successor is a different process from the one `inst` holds, so it is recognised by a new
    // address in the same file.
    std::string next = inst.waitForUrl(inst.url());
    ASSERT_FALSE(next.empty());
    EXPECT_NE(inst.log().find("Restarting.\n"), std::string::npos);
    EXPECT_EQ(runProgram({"-quit"}, inst.env()).code, 0);
    // inst.process() still refers to the first process, which has ended. The removal of the
    // address file is therefore used as the sign that the successor has quit.
    EXPECT_TRUE(waitFor([&] { return !testutil::exists(sys::join(inst.dir(), "morvforge.url")); }));
}

TEST(Instance, ControlServerFromOutside) {
    TempDir home;
    Instance inst(home.path());
    int port = portOf(inst.url());
    std::string path = pathOf(inst.url());

    // Several cases declare a body and send little or none of it, so the refusal has to follow
    // from the declared length; a server that waited for the body would leave the answer empty.
    // 1048577 is one byte more than 1 MiB, and 99999999999999999999 does not fit in 64 bits. The
    // 140000-byte body is sent whole and is refused as well.
    struct Case {
        std::string request;
        std::string statusLine;
        // True means the answer must carry the program's own header. False leaves it unchecked, as
        // for requests refused over an overlong request line, oversized headers or unreadable
        // bytes.
        bool header;
    } cases[] = {
        {"GET " + path + "status HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", true},
        {"GET " + path + "nothing HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", true},
        {"GET /other/status HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", true},
        {"GET " + path + "quit HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", true},
        {"POST " + path + "connect-morvbid HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n../etc/x.tmp",
         "HTTP/1.1 400 Bad Request", true},
        {"POST " + path + "wow HTTP/1.1\r\nHost: x\r\nContent-Length: 140000\r\n\r\n" + std::string(140000, 'w'),
         "HTTP/1.1 400 Bad Request", true},
        {"POST " + path + "wow HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        {"POST " + path + "open HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n" + std::string(1000, 'o'),
         "HTTP/1.1 400 Bad Request", true},
        {"POST " + path + "quit HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 99999999999999999999\r\n\r\n",
         "HTTP/1.1 400 Bad Request", true},
        {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414", false},
        {"GET " + path + "status HTTP/1.1\r\nX: " + std::string(70000, 'b') + "\r\n\r\n", "HTTP/1.1 431", false},
        {"\x01\x02garbage\r\n\r\n", "HTTP/1.1 400", false},
    };
    for (const auto& c : cases) {
        std::string answer = rawExchange(port, c.request);
        EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << c.request.substr(0, 60) << "\n" << answer.substr(0, 200);
        size_t end = answer.find("\r\n\r\n");
        // The header search is limited to the part before the blank line, so text in the body
        // cannot count as a header.
        std::string head = answer.substr(0, end);
        // Header names are case-insensitive in HTTP, but this is a search in raw text, so both
        // spellings are accepted.
        bool has = head.find("\r\nX-Morvforge: 1") != std::string::npos || head.find("\r\nX-MorvForge: 1") != std::string::npos;
        if (c.header) {
            EXPECT_TRUE(has) << head;
        }
    }
    std::string bad = rawExchange(port, "POST " + path + "connect-morvbid HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
    // The blank line in the search text ties the message to the very start of the body.
    EXPECT_NE(bad.find("\r\n\r\nno connect code\n"), std::string::npos) << bad;
    std::string large = rawExchange(port, "POST " + path + "wow HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n");
    EXPECT_NE(large.find("\r\n\r\nthe request body is too large\n"), std::string::npos) << large;

    // Half a request and then silence is cut off by the read-header time-out.
    auto c = net::connect("127.0.0.1", port, Clocktime::now() + std::chrono::seconds(5));
    ASSERT_TRUE(c.ok());
    ASSERT_FALSE(c.value.write("GET " + path + "status HTTP/1.1\r\nHost:", std::nullopt));
    char buf[256];
    auto t0 = Clocktime::now();
    // The read may take 30 seconds, longer than the 25 allowed below, so a server that never cuts
    // the connection fails the upper bound instead of passing as a read error.
    auto n = c.value.read(buf, sizeof buf, Clocktime::now() + std::chrono::seconds(30));
    auto waited = Clocktime::now() - t0;
    // A reset, a plain close and a 408 answer all count as being cut off.
    EXPECT_TRUE(!n.ok() || n.value == 0 || std::string(buf, n.value).find(" 408") != std::string::npos);
    EXPECT_LT(waited, std::chrono::seconds(25));
    // The lower bound makes sure that a slow client is given more than 5 seconds to finish its
    // headers.
    EXPECT_GT(waited, std::chrono::seconds(5));

    EXPECT_EQ(runProgram({"-quit"}, inst.env()).code, 0);
    EXPECT_EQ(inst.process().wait(std::chrono::seconds(20)).value, 0);
}

TEST(Instance, ForeignAndSlowServersAreNotTheInstance) {
    TempDir home;
    // No instance runs in this folder, so the test has to create it before it can plant an address
    // file there.
    ASSERT_FALSE(sys::makeDir(configDir(home.path())));
    // The slow answer outlives the test's stack, so the handler owns what it reads.
    auto mode = std::make_shared<std::atomic<int>>(0);
    // Mode 0 answers at once with the default response, mode 1 does so after 5 seconds, and mode 2
    // refuses with the header set. The client commands are pointed at this server through the
    // address file, whose content must have a valid shape to be used.
    auto server = http::Server::listen({}, [mode](const http::ServerRequest&) {
        http::ServerResponse r;
        if (*mode == 1) std::this_thread::sleep_for(std::chrono::seconds(5));
        if (*mode == 2) {
            r.status = 422;
            r.headers.set("X-MorvForge", "1");
            r.body = "refused for a test";
        }
        return r;
    });
    ASSERT_TRUE(server.ok());
    server.value->start();
    testutil::writeText(sys::join(configDir(home.path()), "morvforge.url"),
                        "http://" + server.value->address() + "/0123456789abcdef0123456789abcdef/");
    auto env = configEnv(home.path());

    // 200 without the header: some other program on the port.
    auto foreign = runProgram({"-update"}, env);
    EXPECT_EQ(foreign.code, 1);
    EXPECT_EQ(foreign.out, "MorvForge is not running.\n");
    *mode = 1;
    auto t0 = Clocktime::now();
    auto slow = runProgram({"-update"}, env);
    EXPECT_EQ(slow.code, 1);
    EXPECT_EQ(slow.err, "MorvForge did not answer in time; -status shows whether it is done\n");
    // The handler sleeps for 5 seconds, so ending before 4.9 shows that the client gave up by
    // itself and did not receive the late answer.
    EXPECT_LT(Clocktime::now() - t0, std::chrono::milliseconds(4900));
    *mode = 2;
    auto refused = runProgram({"-quit"}, env);
    EXPECT_EQ(refused.code, 1);
    // With the header present, the refusal counts as coming from an instance, and its body is
    // shown to the user. The body has no newline; the client's output ends with one.
    EXPECT_EQ(refused.err, "refused for a test\n");
    server.value->shutdown(std::chrono::seconds(1));
}

// The server runs inside the test process here, so that `once` and `stopping` can be set directly
// on the App and their effect on the answers observed.
TEST(Instance, AStoppingOrSinglePassInstanceAnswersItIsEnding) {
    TempDir t;
    App a;
    a.dir = t.path();
    a.services = newServices();
    a.once = true;
    // The address file is read right after this call, so serve must have written it by the time it
    // returns, while requests are answered in the background.
    ASSERT_FALSE(serve(a));
    std::string url = readText(t / "morvforge.url");
    ASSERT_TRUE(validAddress(url));
    // Folds an answer into one string for comparison: the status, "ours" or "bare" for the header
    // being there or not, and up to 1000 bytes of body. A failed exchange gives an empty string.
    auto get = [&](const std::string& method, const std::string& command) {
        http::Request req;
        req.method = method;
        req.url = url + command;
        req.timeout = std::chrono::seconds(5);
        auto r = http::exchange(req);
        EXPECT_TRUE(r.ok()) << r.err.message();
        if (!r.ok()) return std::string();
        std::string body = r.value->readAll(1000).value;
        return std::to_string(r.value->status) + (r.value->headers.has("X-MorvForge") ? " ours " : " bare ") + body;
    };
    // In a single pass, commands are turned away but status is still answered. The refusal lacks
    // the header, so a client does not take it for the answer of a usable instance.
    EXPECT_EQ(get("POST", "open"), "503 bare MorvForge is ending\n");
    EXPECT_EQ(get("GET", "status").substr(0, 8), "200 ours");
    // A body over the server's cap is a bad request, unless the instance is ending.
    std::string oversized = "POST " + pathOf(url) + "wow HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n";
    std::string answer = rawExchange(portOf(url), oversized);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nX-MorvForge: 1\r\n"), std::string::npos) << answer;
    // The server reads this flag while it runs: from here on status is refused too, and the same
    // oversized request changes from 400 to 503. The check for ending therefore takes precedence
    // over the body size.
    a.stopping = true;
    EXPECT_EQ(get("GET", "status"), "503 bare MorvForge is ending\n");
    answer = rawExchange(portOf(url), oversized);
    EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer;
    EXPECT_EQ(answer.find("X-MorvForge"), std::string::npos) << answer;
    // For an answer without the header, ask reports the status line as its error and not the body
    // text.
    EXPECT_EQ(ask(t.path(), "GET", "status", "", std::chrono::seconds(3)).err.message(), "503 Service Unavailable");
    // The server still uses `a`, so it is shut down before `a` goes out of scope.
    shutdownServer(a, std::chrono::seconds(1));
}

#ifndef _WIN32
TEST(Instance, CurlSeesTheHeader_LinuxOnly) {
    TempDir home;
    Instance inst(home.path());
    std::string out = home / "curl.out";
    // The -i option puts the status line and headers into the output file along with the body.
    int rc = std::system(("curl -s -i '" + inst.url() + "status' > '" + out + "'").c_str());
    EXPECT_EQ(rc, 0);
    std::string answer = readText(out);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    // If neither spelling is found, both searches return npos and the unsigned sum wraps to 2 *
    // npos. One match at position p gives p - 1 instead, so the sums differ as soon as one
    // spelling is present.
    EXPECT_NE(answer.find("\r\nX-Morvforge: 1\r\n") + answer.find("\r\nX-MorvForge: 1\r\n"), 2 * std::string::npos);
    rc = std::system(("curl -s -i '" + inst.url() + "unknown' > '" + out + "'").c_str());
    EXPECT_EQ(readText(out).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    EXPECT_EQ(runProgram({"-quit"}, inst.env()).code, 0);
    EXPECT_EQ(inst.process().wait(std::chrono::seconds(20)).value, 0);
}

TEST(Instance, SignalStopsInOrderAndBrowseUsesTheDialog_LinuxOnly) {
#ifndef MORVFORGE_TEST_OVERRIDES
    // GTEST_SKIP returns from the test, so without the overrides the rest is compiled but not run.
    GTEST_SKIP() << "needs the test overrides to name a stand-in for the folder dialog";
#endif
    TempDir home;
    TempDir game;
    ASSERT_FALSE(sys::makeDir(game / "_forever_"));
    // A stand-in for the folder dialog that "chooses" the game folder.
    std::string dialog = home / "dialog.sh";
    // The script prints the game folder as its choice. The program then has to find _forever_
    // inside it, as it does for -wow.
    testutil::writeText(dialog, "#!/bin/sh\necho '" + game.path() + "'\n");
    ::chmod(dialog.c_str(), 0755);
    Instance inst(home.path(), {{"MORVFORGE_TEST_ZENITY", dialog}, {"DISPLAY", ":99"}});
    auto b = runProgram({"-browse"}, inst.env());
    EXPECT_EQ(b.out, "WoW folder: " + (game / "_forever_") + "\n") << b.err;
    ASSERT_EQ(::kill(inst.process().pid(), SIGINT), 0);
    // Exit code 0 shows that SIGINT led to an ordinary end and did not kill the process; the
    // closing log line below confirms it.
    EXPECT_EQ(inst.process().wait(std::chrono::seconds(20)).value, 0);
    std::string log = inst.log();
    EXPECT_EQ(log.size() - log.rfind("MorvForge ended.\n"), 17u) << log;
}
#endif

#ifndef _WIN32
// A stop signal that arrives while the instance starts is held until the start is done: the
// control server it interrupts still answers, and the stop then ends the instance in order.
TEST(Instance, ASignalDuringTheStartWaitsForIt_LinuxOnly) {
#ifndef MORVFORGE_TEST_OVERRIDES
    GTEST_SKIP() << "needs the test overrides to hold the start after the control address is written";
#endif
    TempDir home;
    // The start is held for 3 seconds after the address is written. The constructor polls for that
    // address every 25 ms, so it returns early in the pause and the signal below arrives during
    // the start.
    Instance inst(home.path(), {{"MORVFORGE_TEST_SERVE_PAUSE_MS", "3000"}});
    ASSERT_FALSE(inst.url().empty());
    ASSERT_EQ(::kill(inst.process().pid(), SIGTERM), 0);
    // The limit of 2 seconds runs out before the 3-second pause does, so a successful answer was
    // given while the start was still held and the signal already pending.
    auto st = ask(inst.dir(), "GET", "status", "", std::chrono::seconds(2));
    ASSERT_TRUE(st.ok()) << st.err.message();
    EXPECT_EQ(st.value.rfind("MorvForge is running, process ", 0), 0u) << st.value;
    // After the pause the held signal takes effect, and the instance ends as it does after -quit:
    // code 0, address file removed, closing line last in the log.
    EXPECT_EQ(inst.process().wait(std::chrono::seconds(20)).value, 0);
    EXPECT_FALSE(testutil::exists(sys::join(inst.dir(), "morvforge.url")));
    std::string log = inst.log();
    EXPECT_EQ(log.size() - log.rfind("MorvForge ended.\n"), 17u) << log;
}
#endif
