/*
 * Keeps one running instance per folder and lets later starts talk to it over HTTP on the loopback
 * address. A start loops in claim between trying the lock file and asking the process that holds
 * it, until one of the two settles the matter. The holder's serve writes a random address to
 * morvforge.url, ask reads it back, and route turns the last part of the path into a call on App.
 * The status code carries the result: 200 is done, 422 is a refusal with its text, and 404 with
 * the header is an unknown command.
 */
#include "core/instance.h"

#include "core/app.h"
#include "core/config.h"
#include "platform/httpclient.h"
#include "platform/httpserver.h"
#include "sync/service.h"
#include "core/status.h"
#include "core/view.h"
#include "core/wow.h"

#include <optional>
#include <thread>
#include "core/logging.h"
#include "platform/sys.h"
#include "window/window.h"
#include "sync/link.h"
#include "takeover/companion.h"
#include "takeover/control.h"
#include "base/builtins.h"
#include "base/text.h"
#include "updates/selfupdate.h"
#include "updates/updatefolder.h"

#include <cstdio>
#include <cstdlib>

// Attached by ask to a 422 answer, so that claim can tell a final refusal from a failure worth
// retrying.
const ErrorKind kRefusal{"refusal"};

namespace {
sys::File* g_instanceLock = nullptr;  // held until the process ends or is replaced
std::string g_programSum;             // written once by takeInstance before any task starts
int64_t g_programSize = 0;

// Null until serve is listening; shutdownServer does nothing before that.
http::Server* g_server = nullptr;
}

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }
}  // namespace

// Parses from left to right with one index, and each step checks the bounds before it reads a
// character.
bool validAddress(const std::string& text) {
    const std::string prefix = "http://127.0.0.1:";
    if (text.rfind(prefix, 0) != 0) return false;
    size_t i = prefix.size(), digits = 0;
    while (i < text.size() && isDigit(text[i])) i++, digits++;
    if (digits == 0 || i >= text.size() || text[i] != '/') return false;
    i++;
    for (int k = 0; k < 32; k++, i++)
        if (i >= text.size() || !isLowerHex(text[i])) return false;
    // Exactly one character may remain, and it must be the slash, since ask appends the command
    // directly to this text.
    return i + 1 == text.size() && text[i] == '/';
}

bool validCodeName(const std::string& name) {
    // Ten characters is the shortest valid name, as in "code-7.tmp": five for "code-", one digit
    // and four for ".tmp".
    if (name.size() < 10 || name.rfind("code-", 0) != 0 || name.substr(name.size() - 4) != ".tmp") return false;
    // Only digits may stand between prefix and suffix, so the name can hold no path separator and
    // takeCode stays inside its folder.
    for (size_t i = 5; i < name.size() - 4; i++)
        if (!isDigit(name[i])) return false;
    return true;
}

// The code is good for one use: the file is removed even when reading it failed, and a failed
// removal fails the whole call.
Res<std::string> takeCode(const std::string& dir, const std::string& body) {
    std::string name = body.substr(0, 100);
    // The size is checked on the body itself, because name is already cut to 100 characters and
    // would hide a longer one.
    if (body.size() > 100 || !validCodeName(name)) return Error("no connect code");
    std::string path = sys::join(dir, name);
    auto text = sys::readFile(path);
    Error removed = sys::remove(path);
    return Res<std::string>(text.value, joinErrors({text.err, removed}));
}

// The instance lock. Held from the claim to the end of the process, or until the program is
// replaced. A normal start takes the update locks around it, so that it never becomes the
// instance in the middle of a self-update; a trial or restored copy does not, as its parent holds
// them.
Res<bool> takeInstance(const std::string& dir) {
    // Order matters here: first the update locks, then the instance lock, then the hash of the
    // program file.
    const std::string& program = sys::programPath();
    if (program.empty()) return Error("the program file of MorvForge cannot be found");
    Locks updates;
    // Unlocks the update locks on every return below. It holds a reference, so it also sees the
    // locks that are moved into updates later; with none taken, the list is empty.
    struct Release {
        Locks& l;
        ~Release() { unlock(l); }
    } release{updates};
    if (role().empty()) {
        auto got = lockUpdates(dir, program, false);
        if (!got.ok()) return Res<bool>(false, got.err);
        // An empty list without an error means that another process holds the update locks; claim
        // then tries again.
        if (got.value.empty()) return false;
        updates = std::move(got.value);
    }
    auto f = createPrivate(sys::join(dir, "morvforge.lock"), sys::kReadWrite);
    if (!f.ok()) return f.err;
    auto held = locked(std::move(f.value));
    if (!held.ok()) return held.err;
    // A closed file without an error means that another process holds the lock.
    if (!held.value.isOpen()) return false;
    // Allocated and never deleted, so that no destructor closes the file and drops the lock while
    // the process still runs.
    g_instanceLock = new sys::File(std::move(held.value));
    // A "dev" build returns before hashing, which leaves the identity empty and the size 0.
    if (std::string(kVersion) == "dev") return true;
    auto sum = fileSum(program);
    if (!sum.ok()) return sum.err;
    auto size = sys::stat(program);
    if (!size.ok()) return size.err;
    g_programSum = sum.value;
    g_programSize = size.value.size;
    auto r = readRecord(program);
    // A record that cannot be read, or that belongs to another version, says nothing about this
    // program file and is passed over.
    if (r.ok() && r.value.version == kVersion) {
        if (!equalFold(r.value.sha256, g_programSum))
            return Error("the program file of MorvForge was replaced while it started; start MorvForge again");
        // The update is still on trial: from here on route refuses a restart and fatal ends
        // without a box.
        if (r.value.state != "approved") g_trialUnsettled = true;
    }
    return true;
}

std::pair<std::string, int64_t> takenIdentity() { return {g_programSum, g_programSize}; }

void releaseInstance() {
    // Closes the file but keeps the object, so the pointer stays valid.
    if (g_instanceLock) g_instanceLock->close();
}

namespace {
struct HandOver {
    std::string command, body;
    std::chrono::milliseconds timeout{3000};
    Error err;
};

// The request that a start hands to the running instance.
HandOver handOverOf(const StartRequest& start) {
    StartCall c = request(start);
    return {c.command, c.body, c.timeout, c.err};
}
}  // namespace

// Each round tries the lock again, so a start whose predecessor ends while it waits becomes the
// instance itself. True means this process holds the lock, false means the running one took the
// request.
Res<bool> claim(const std::string& dir, const StartRequest& start) {
    HandOver h = handOverOf(start);
    // The limit applies to waiting on an instance that holds the lock but gives no usable answer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool fellBack = false;
    for (bool first = true;; first = false) {
        if (!first) sys::sleepMs(250);
        auto took = takeInstance(dir);
        if (!took.ok() || took.value) return took;
        auto st = ask(dir, "GET", "status", "", std::chrono::seconds(3));
        if (st.ok()) {
            // An error in building the request is reported only once an instance has answered; a
            // start that takes the lock never gets here.
            if (h.err) return h.err;
            if (h.command == "status") return false;
            const std::string head = "MorvForge is running, process ";
            // Reads the process number out of the first status line: for "MorvForge is running,
            // process 4242" atoi starts after the head and stops at the line end, giving 4242. The
            // head must match the text that route sends.
            if (st.value.rfind(head, 0) == 0) window_allow_raise(std::atoi(st.value.c_str() + head.size()));
        }
        if (!h.err && h.command != "status") {
            // Repeats at once only for the fallback to "open"; every other outcome returns or
            // leaves for the next round.
            for (;;) {
                auto r = ask(dir, "POST", h.command, h.body, h.timeout);
                if (r.err.is(kRefusal)) return r.err;
                if (r.err.is(kUnknownRequest) && !start.once && !fellBack) {
                    // An older instance: ask it to open its window instead, once.
                    h.command = "open";
                    h.body.clear();
                    fellBack = true;
                    continue;
                }
                // The "replaced" command gets this answer from an instance with once set. The
                // start then waits for the lock with a fresh 30 seconds instead of treating the
                // request as done.
                if (!r.err && r.value == "ends soon" && !start.once) {
                    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    break;
                }
                // An unknown request also ends the claim here, when the start has once set or the
                // fallback to "open" was unknown too.
                if (!r.err || r.err.is(kUnknownRequest)) {
                    if (h.command == "wow" && !r.err) std::puts(r.value.c_str());
                    return false;
                }
                // Other errors, such as no connection or the 503 of an instance that is ending,
                // are retried after the pause until the deadline.
                break;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return Error("MorvForge is already running, but it does not answer");
    }
}

namespace {
http::ServerResponse text(int status, const std::string& body) {
    http::ServerResponse r;
    r.status = status;
    r.headers.set("Content-Type", "text/plain; charset=utf-8");
    r.body = body;
    return r;
}

// Keeps to the contract with ask: 200 hands the text back as a value, 422 hands it back as an
// error of kind kRefusal.
http::ServerResponse outcome(const Res<std::string>& r) { return r.ok() ? text(200, r.value) : text(422, r.err.message()); }

// The routes below the random path; an empty optional means no route holds the path.
std::optional<http::ServerResponse> route(App& a, const std::string& method, const std::string& command,
                                          const std::string& body) {
    // Compares the name only; the method is checked once, before the first use that acts.
    auto post = [&](const char* name) { return command == name; };
    if (command == "status") {
        if (method != "GET") return text(405, "method not allowed\n");
        // claim reads the process number from this first line, so its wording is part of the
        // protocol.
        return text(200, format("MorvForge is running, process %d\n%s", sys::pid(), status(a)));
    }
    if (method != "POST") {
        // Only separates 405 from 404 for a wrong method. A command added below belongs in this
        // list too, or a GET of it looks like an unknown one.
        bool known = post("open") || post("update") || post("quit") || post("restart") || post("wow") ||
                     post("browse") || post("migrate") || post("undo-migration") || post("enable-autostart") ||
                     post("disable-autostart") || post("replaced");
        for (auto& svc : a.services) known = known || command == "connect-" + svc->name || command == "disconnect-" + svc->name;
        if (known) return text(405, "method not allowed\n");
        return std::nullopt;
    }
    if (post("open")) {
        openWindow(a);
        return text(200, "");
    }
    if (post("update")) {
        update(a);
        return text(200, "");
    }
    if (post("quit") || post("restart")) {
        bool again = post("restart");
        if (again && g_trialUnsettled.load()) return text(422, "MorvForge finishes an update. Try again in a minute.");
        // Set before the thread starts, so that requests arriving from now on get 503 and their
        // senders retry.
        a.stopping = true;
        App* app = &a;
        // stop runs on a thread of its own so that this handler can return its answer without
        // waiting for it.
        std::thread([app, again] { app->stop(again); }).detach();
        return text(200, "");
    }
    if (post("wow")) {
        // The limit is 128 KiB, the same as for "replaced".
        if (body.size() > 131072) return text(400, "the request body is too large\n");
        return outcome(alone(a, "wow", [&] { return setWoW(a, body); }));
    }
    // Passes alone the same name as "wow", since both change the one folder setting; the two
    // autostart commands share a name likewise.
    if (post("browse")) return outcome(alone(a, "wow", [&] { return browse(a); }));
    if (post("replaced")) {
        // A start in the old companion's place hands over its program file and settings file.
        if (body.size() > 131072) return text(400, "the request body is too large\n");
        auto doc = parseJson(body);
        std::string program, settings;
        // The first failure is kept and the later checks are skipped, so doc.value is used only
        // after a successful parse.
        Error bad = doc.ok() ? Error() : doc.err;
        if (!bad && !doc.value.is_object()) bad = Error("the request body is no JSON object");
        if (!bad) bad = joinErrors({readString(doc.value, "program", program), readString(doc.value, "settings", settings)});
        if (bad) return text(400, bad.message() + "\n");
        Error err = replaced(a, program, settings);
        return err ? text(422, err.message()) : text(200, a.once ? "ends soon" : "");
    }
    if (post("enable-autostart")) return outcome(alone(a, "autostart", [&] { return enableAutostart(a); }));
    if (post("disable-autostart")) return outcome(alone(a, "autostart", [&] { return disableAutostart(a); }));
    if (post("migrate")) return outcome(alone(a, "migrate", [&] { return migrate(a, "", false); }));
    if (post("undo-migration")) return outcome(alone(a, "undo-migration", [&] { return undoMigration(a, ""); }));
    for (auto& svc : a.services) {
        Service& s = *svc;
        if (command == "connect-" + s.name) {
            // The code file is consumed before connect runs, so a failed connect needs a new file.
            auto code = takeCode(a.dir, body);
            if (!code.ok()) return text(400, code.err.message() + "\n");
            return outcome(alone(a, s.name, [&] { return connect(a, s, code.value); }));
        }
        if (command == "disconnect-" + s.name)
            return outcome(alone(a, s.name, [&] { return relink(a, s, std::nullopt, ""); }));
    }
    // Becomes a 404 with the header, which ask reports as kUnknownRequest; claim's fallback relies
    // on that.
    return std::nullopt;
}
}  // namespace

// Returns once the address is written; the server goes on answering through its handler.
Error serve(App& a) {
    unsigned char raw[16];
    sys::randomBytes(raw, sizeof raw);
    std::string secret;
    static const char* hex = "0123456789abcdef";
    // Each byte gives two lower-case digits, high half first: 0xA7 becomes "a7". Sixteen bytes
    // make the 32 digits that validAddress demands.
    for (unsigned char b : raw) {
        secret += hex[b >> 4];
        secret += hex[b & 15];
    }
    std::string prefix = "/" + secret + "/";
    http::ServerOptions opts;
    opts.readHeaderTimeout = std::chrono::seconds(10);
    opts.handleOversized = true;  // a bad request like any other: 400 with the header
    App* app = &a;
    // The handler outlives this call, so it holds a copy of the prefix and a pointer to App, which
    // must live as long as the server.
    auto server = http::Server::listen(opts, [app, prefix](const http::ServerRequest& req) {
        App& a = *app;
        if (a.stopping.load()) return text(503, "MorvForge is ending\n");
        bool below = req.path.rfind(prefix, 0) == 0;
        std::string command = below ? req.path.substr(prefix.size()) : std::string();
        // An instance with once set does not open a window for others; the 503 makes the asking
        // start wait for the lock.
        if (a.once && below && command == "open") return text(503, "MorvForge is ending\n");
        std::optional<http::ServerResponse> r;
        if (req.bodyTooLarge) r = text(400, "the request body is too large\n");
        else if (below) r = route(a, req.method, command, req.body);
        if (!r) r = text(404, "404 page not found\n");
        // Marks the answer as this program's own; without it ask rejects even a 200, for instance
        // from another program that now has the port.
        r->headers.set("X-MorvForge", "1");
        return *r;
    });
    if (!server.ok()) return server.err;
    http::Server* s = server.value.release();  // kept for the life of the process
    g_server = s;
    s->start();
    std::string base = "http://" + s->address() + prefix;
    // Written after the server has started, so that whoever reads the new address finds it
    // listening. Truncating drops the address of an earlier run.
    auto f = createPrivate(sys::join(a.dir, "morvforge.url"), sys::kWrite | sys::kTruncate);
    if (!f.ok()) return f.err;
    Error written = f.value.write(base);
    Error closed = f.value.close();
#ifdef MORVFORGE_TEST_OVERRIDES
    // Test runs stretch the moment after the address is written, so that a signal can land in it.
    std::string pause;
    if (sys::getEnv("MORVFORGE_TEST_SERVE_PAUSE_MS", pause) && !pause.empty()) sys::sleepMs(std::atoi(pause.c_str()));
#endif
    return joinErrors({written, closed});
}

void shutdownServer(App&, std::chrono::milliseconds within) {
    if (g_server) g_server->shutdown(within);
}

const ErrorKind kUnknownRequest{"unknown request"};

// Fails with kUnknownRequest or kRefusal when the instance itself said no, and with a plain error
// for everything else, which claim takes as a reason to retry.
Res<std::string> ask(const std::string& dir, const std::string& method, const std::string& command,
                     const std::string& body, std::chrono::milliseconds timeout) {
    auto url = sys::readFile(sys::join(dir, "morvforge.url"));
    if (!url.ok()) return url.err;
    // Checked before anything is sent, so that the request goes only to a loopback address of the
    // shape serve writes.
    if (!validAddress(url.value)) return Error("no valid address");
    http::Request req;
    req.method = method;
    req.url = url.value + command;
    req.body = body;
    req.timeout = timeout;
    auto answer = http::exchange(req);
    if (!answer.ok()) return answer.err;
    http::Response& r = *answer.value;
    bool ours = !r.headers.get("X-MorvForge").empty();
    if (r.status == 404 && ours) return Error("the running MorvForge does not know this request", {&kUnknownRequest});
    if ((r.status != 200 && r.status != 422) || !ours) return Error(r.statusLine());
    auto text = r.readAll(1048576);
    // Keeps the answer to 1 MiB even if the read returns more than it was asked for.
    if (text.ok() && text.value.size() > 1048576) text.value.resize(1048576);
    if (r.status == 422) return Error(text.value, {&kRefusal});
    return text;
}

// The name is built to pass validCodeName: a 32-bit number has one to ten digits, so it is at most
// 19 characters long.
Res<std::string> writeCode(const std::string& dir, const std::string& code) {
    for (int attempt = 0; attempt < 10000; attempt++) {
        uint32_t r = 0;
        sys::randomBytes(&r, sizeof r);
        std::string path = sys::join(dir, "code-" + std::to_string(r) + ".tmp");
        // A private file like the folder's others: never through a link, the folder's or its own.
        auto f = createPrivate(path, sys::kWrite | sys::kCreate | sys::kExclusive);
        if (!f.ok()) {
            // The exclusive flag makes a taken name fail instead of overwriting it; another number
            // is then drawn.
            if (f.err.is(kExist)) continue;
            return f.err;
        }
        Error err = f.value.write(code);
        Error closed = f.value.close();
        // A failed close counts as a failed write, but the earlier error wins.
        if (!err) err = closed;
        if (err) {
            // No partly written code file stays behind.
            sys::remove(path);
            return err;
        }
        return path;
    }
    return Error("no free name for the code file");
}
