#include "sync/sync.h"

#include <malloc.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "updates/addondata.h"
#include "core/app.h"
#include "core/logging.h"
#include "platform/sys.h"
#include "core/wow.h"
#include "sync/link.h"

using namespace std::chrono_literals;

const ErrorKind kNoStream{"the site sends no live updates"};

Error errNoStream() { return Error("the site sends no live updates", {&kNoStream}); }

std::string clockText(std::chrono::system_clock::time_point at) {
    int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    secs += sys::localOffsetSeconds(at);
    int64_t day = ((secs % 86400) + 86400) % 86400;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", int(day / 3600), int(day / 60 % 60));
    return buf;
}

void releaseMemory() {
#if defined(_WIN32)
    _heapmin();
#elif !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the heap is the sanitizer's, and glibc's trim walks arenas it never
    // set up.
    malloc_trim(0);
#endif
}

namespace {

// Waits for the first of several channels; when several are ready at once, one of them is
// taken at random, so that no wake can starve another.
class AnyOf : public Waitable {
public:
    explicit AnyOf(std::vector<Waitable*> items) : items_(std::move(items)), order_(items_.size()) {
        std::iota(order_.begin(), order_.end(), 0);
    }
    void shuffle() {
        static thread_local std::minstd_rand rng{std::random_device{}()};
        std::shuffle(order_.begin(), order_.end(), rng);
        fired = -1;
    }
    bool takeLocked() override {
        for (size_t i : order_)
            if (items_[i]->takeLocked()) {
                fired = int(i);
                return true;
            }
        return false;
    }
    int fired = -1;

private:
    std::vector<Waitable*> items_;
    std::vector<size_t> order_;
};

// A ticker that keeps its rhythm: ticks that fall due while nobody waits are not stored up, so
// at most one is taken after a long pass.
class Ticker : public Waitable {
public:
    Ticker(Clock& clock, Duration every) : next(clock.now() + every), clock_(clock), every_(every) {}
    bool takeLocked() override {
        Instant now = clock_.now();
        if (now < next) return false;
        while (next <= now) next += every_;
        return true;
    }
    Instant next;  // the next tick; only the loop's own wait takes ticks

private:
    Clock& clock_;
    Duration every_;
};

// The program is being replaced: no session may start until that is over.
bool held(App& a) {
    if (a.halted.closed()) return true;
    std::lock_guard<std::mutex> lock(a.mu);
    return a.frozen;
}

}  // namespace

bool synced(App& a, Session& ses, const Error& outcome) {
    releaseMemory();
    std::string now = clockText(std::chrono::system_clock::now());
    if (!ses.ctx.ended()) {
        std::lock_guard<std::mutex> lock(ses.service->mu);
        ses.service->failed = (bool)outcome;
    }
    if (outcome.is(kUnauthorized)) {
        refuse(a, ses);
        return true;
    }
    if (ses.ctx.ended()) return true;
    setSessionText(a, ses, (outcome ? "update failed " : "updated ") + now);
    return false;
}

void keep(App& a, Service& s, Clock& clock) {
    std::string lastRepair;
    while (!a.stopping.load()) {
        s.changed.take();
        if (held(a)) {
            // A session now would end at once and the next would follow it back to back.
            waitAny({&a.ending, &s.changed, &s.kick});
            continue;
        }
        Config c = a.config();
        const std::optional<Account>& link = c.*(s.account);
        auto forever = foreverDir(c.wow);
        if (forever.ok()) {
            Error err = repairData(forever.value, s.data);
            // A loop logs a repeated error only when its text changes.
            std::string text = err ? err.message() : std::string();
            if (err && text != lastRepair) logLine(text);
            lastRepair = text;
            if (link) {
                run(a, s, forever.value, *link, clock);
                continue;
            }
        } else if (link) {
            setText(a, s, "waiting for the WoW folder");
        }
        if (!link && s.state() != "the site ended the link") setText(a, s, "");
        waitAny({&a.ending, &s.changed, &s.kick}, clock.now() + 60s, clock);
    }
}

void run(App& a, Service& s, const std::string& forever, const Account& link, Clock& clock) {
    auto ses = std::make_shared<Session>();
    ses->service = &s;
    ses->ctx = Context::make();
    ses->wow = forever;
    ses->link = link;
    ses->kept = true;
    ses->clock = &clock;
    App* app = &a;
    ses->current = [app, &s, forever, link] {
        Config c = app->config();
        auto f = foreverDir(c.wow);
        const auto& now = c.*(s.account);
        return f.ok() && f.value == forever && now && *now == link;
    };

    Wake fileChange, pullWake, endedWake;
    Tasks tasks;
    struct End {
        App& a;
        std::shared_ptr<Session> ses;
        Tasks& tasks;
        Wake& ended;
        ~End() {
            ses->ctx.end();
            tasks.wait();
            if (ended.take()) refuse(a, *ses);
        }
    } end{a, ses, tasks, endedWake};

    Context ctx = ses->ctx;
    tasks.spawn([ctx, app, &s] {
        int got = waitAny({ctx.done.get(), &app->halted, &s.changed});
        if (got > 0) ctx.end();
    });

    std::unique_ptr<Syncer> sync = s.start(ses);
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.measured = link;
        s.answered = {};
        s.trouble.clear();
        s.sent = {};
        s.fetched = {};
        s.failed = false;
    }
    setSessionText(a, *ses, "updating");

    Error lastReport, lastPull;
    auto reportStep = [&] {
        lastReport = sync->report();
        if (!lastReport) s.done(&Service::sent);
        ses->logError(lastReport);
    };
    auto pullStep = [&](bool event) {
        lastPull = sync->pull(event);
        if (!lastPull && !sync->waiting()) s.done(&Service::fetched);
        ses->logError(lastPull);
    };
    auto fullPass = [&] {
        reportStep();
        if (!lastReport.is(kUnauthorized)) pullStep(false);
    };

    fullPass();
    if (synced(a, *ses, joinErrors({lastReport, lastPull})) || a.once) return;

    tasks.spawn([ses, &fileChange] { watchGame(*ses, fileChange); });
    tasks.spawn([ses, &pullWake, &endedWake] { listen(*ses, pullWake, endedWake); });
    Ticker tick(clock, 300s);

    enum { kEnded, kFile, kPull, kTick, kKick, kDone };
    AnyOf wakes({&endedWake, &fileChange, &pullWake, &tick, &s.kick, ctx.done.get()});
    for (;;) {
        wakes.shuffle();
        Instant deadline = tick.next;
        // The deadline only wakes the wait: the tick itself is taken as one of the wakes.
        if (waitAny({&wakes}, deadline, clock) < 0) continue;
        switch (wakes.fired) {
        case kEnded: lastPull = errUnauthorized(); break;
        case kFile: reportStep(); break;
        case kPull: pullStep(true); break;
        case kTick:
        case kKick: fullPass(); break;
        default: return;  // the context ended
        }
        if (synced(a, *ses, joinErrors({lastReport, lastPull}))) return;
        if (!foreverDir(forever).ok()) return;
    }
}

void watchGame(const Session& ses, Wake& fileChange) {
    std::map<std::string, Stamp> announced, seenOnce;
    for (;;) {
        auto files = ses.service->files(ses.wow);  // a failed listing only shortens the list
        for (const auto& path : files.value) {
            Stamp st = stampOf(path);
            if (st.zero()) continue;
            auto was = announced.find(path);
            if (was != announced.end() && was->second == st) {
                seenOnce.erase(path);
                continue;
            }
            auto once = seenOnce.find(path);
            if (once != seenOnce.end() && once->second == st) {
                announced[path] = st;
                seenOnce.erase(once);
                fileChange.poke();
            } else {
                seenOnce[path] = st;
            }
        }
        if (!ses.ctx.sleep(1s, *ses.clock)) return;
    }
}

void listen(const Session& ses, Wake& pull, Wake& ended, const StreamFn& connect) {
    Clock& clock = *ses.clock;
    Duration wait = 5s;
    bool logged = false;
    for (;;) {
        Instant began = clock.now();
        Error err = connect(ses, pull);
        if (err.is(kUnauthorized)) {
            ended.poke();
            return;
        }
        if (ses.ctx.ended()) return;
        if (err.is(kNoStream)) {
            if (!logged) logf("%s: %v; changes come with the next check.", ses.service->name, err);
            logged = true;
            if (!ses.ctx.sleep(300s, clock)) return;
            continue;
        }
        // A connection that lasted starts the series of waits again.
        Duration now = clock.now() - began > 120s ? Duration(5s) : wait;
        if (!ses.ctx.sleep(now, clock)) return;
        wait = std::min<Duration>(now * 2, 60s);
    }
}

Error stream(const Session& ses, Wake& pull) {
    Session copy = ses;
    copy.ctx = ses.ctx.child();
    Clock& clock = *ses.clock;
    // The watchdog cuts a connection that stays silent for 70 seconds; every line resets it.
    Wake heard;
    Context ctx = copy.ctx;
    std::thread watchdog([ctx, &heard, &clock] {
        for (;;) {
            int got = waitAny({&heard, ctx.done.get()}, clock.now() + 70s, clock);
            if (got == 1) return;
            if (got < 0) {
                ctx.end();
                return;
            }
        }
    });
    struct Stop {
        const Context& ctx;
        std::thread& watchdog;
        ~Stop() {
            ctx.end();
            watchdog.join();
        }
    } stop{ctx, watchdog};

    http::Headers h;
    h.set("Accept", "text/event-stream");
    h.set("Accept-Encoding", "identity");
    auto answer = copy.request("GET", "/api/game/events", nullptr, &h, std::chrono::milliseconds(0));
    if (!answer.ok()) return answer.err;
    http::Response& r = *answer.value;
    if (r.status == 404) return errNoStream();
    if (r.status != 200) return Error(r.statusLine());
    static constexpr std::string_view kEvent = "event: ";
    for (;;) {
        auto line = r.readLine(65535);
        if (!line.ok()) return line.err;
        if (!line.value) return {};
        heard.poke();
        std::string_view l = *line.value;
        if (l.substr(0, kEvent.size()) != kEvent) continue;
        std::string_view name = l.substr(kEvent.size());
        for (const auto& e : ses.service->events)
            if (name == e) {
                pull.poke();
                break;
            }
    }
}
