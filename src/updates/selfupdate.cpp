#include "updates/selfupdate.h"

#include <thread>

#include "base/builtins.h"
#include "base/text.h"
#include "core/app.h"
#include "core/gamepath.h"
#include "core/instance.h"
#include "core/logging.h"
#include "updates/addondata.h"
#include "updates/channel.h"
#include "updates/release.h"

const ErrorKind kTrialCancelled{"cancelled trial"};
const ErrorKind kOvertaken{"overtaken"};
Error errCancelled() { return Error("it was cancelled", {&kTrialCancelled}); }
Error errOvertaken() { return Error("it is older than the installed MorvUI", {&kOvertaken}); }

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kPoll{250};
constexpr seconds kTrialDeadline{60};
constexpr seconds kStreak{5};
constexpr int kSwapTries = 21;
constexpr int kCleanUpTries = 40;

std::string& roleText() {
    static auto* r = new std::string;  // written once before any task starts
    return *r;
}

// The parent's approval: one value, received once by settle.
struct Approval {
    Signal ready;
    std::atomic<bool> value{false};
};
std::atomic<Approval*> g_approval{nullptr};  // made anew by each join, never freed

// The standard input as one buffered reader shared by the first line and the approval byte.
struct Input {
    Reader read;
    std::string buffered;
    bool ended = false;
    // One more byte; false at the end or on a failure.
    bool byte(char& c) {
        if (buffered.empty()) {
            if (ended) return false;
            char buf[4096];
            auto n = read(buf, sizeof buf);
            if (!n.ok() || n.value == 0) {
                ended = true;
                return false;
            }
            buffered.assign(buf, n.value);
        }
        c = buffered[0];
        buffered.erase(0, 1);
        return true;
    }
};

// "%d %s\n": a number, one space, one word.
bool scanLine(const std::string& line, int& id, std::string& word) {
    size_t i = 0;
    std::string digits;
    if (i < line.size() && line[i] == '-') digits += line[i++];
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') digits += line[i++];
    if (digits.empty() || digits == "-" || digits.size() > 10 || i >= line.size() || line[i] != ' ') return false;
    i++;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\n' && line[i] != '\r' && line[i] != '\t') i++;
    if (i == start) return false;
    word = line.substr(start, i - start);
    if (i != line.size() && !(line[i] == '\n' && i + 1 == line.size())) return false;
    long long v = std::stoll(digits);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    id = (int)v;
    return true;
}

// The record is the running program's own: its version exactly, its sum without regard to case.
bool isOwn(const UpdateRecord& r, const std::string& programSum) {
    return r.version == kVersion && equalFold(r.sha256, programSum);
}

std::string programSumOf(App& a) {
    std::lock_guard<std::mutex> lock(a.mu);
    return a.programSum;
}

}  // namespace

std::string Replacement::previousPath() const { return sys::join(updateFolder(exe), record.previous); }

const std::string& role() { return roleText(); }

void setRole(const std::string& r) {
    roleText() = r;
    g_approval = nullptr;
    if (r == "trial") g_trialUnsettled = true;
}

bool approvalOf() {
    Approval* a = g_approval.load();
    if (!a) return false;
    waitAny({&a->ready});
    return a->value.load();
}

void joinWatcher(Clock& clock, Reader read) {
    std::string flag;
    if (!sys::getEnv("MORVFORGE_TRIAL", flag) || flag.empty()) return;
    sys::unsetEnv("MORVFORGE_TRIAL");
    g_approval = nullptr;
    struct Line {
        std::mutex mu;
        std::string text;
        Signal got;
    };
    auto* line = new Line;   // the reader may outlive this call when the line never comes
    auto* input = new Input{std::move(read), {}, false};  // owned by the readers for the life of the process
    std::thread([line, input] {
        std::string text;
        char c;
        while (text.size() < 4096 && input->byte(c)) {
            text += c;
            if (c == '\n') break;
        }
        {
            std::lock_guard<std::mutex> lock(line->mu);
            line->text = text;
        }
        line->got.close();
    }).detach();
    if (waitAny({&line->got}, clock.now() + seconds(5), clock) != 0) return;  // a normal start after all
    std::string text;
    {
        std::lock_guard<std::mutex> lock(line->mu);
        text = line->text;
    }
    int id = 0;
    std::string word;
    if (!scanLine(text, id, word) || id != sys::pid()) return;
    roleText() = word;
    if (word == "restored") MORV_KILL_AT("restored-started");
    if (word != "trial") return;
    g_trialUnsettled = true;
    auto* approval = new Approval;
    g_approval = approval;
    std::thread([input, approval] {
        char c;
        approval->value = input->byte(c);
        approval->ready.close();
    }).detach();
    MORV_KILL_AT("trial-started");
}

bool answers(const std::string& dir, int id, const std::string& version) {
    auto r = ask(dir, "GET", "status", "", seconds(3));
    if (!r.ok()) return false;
    std::string head = format("MorvForge is running, process %d\n", id);
    if (!version.empty()) head += "Version: " + version + "\n";
    return r.value.compare(0, head.size(), head) == 0;
}

void Child::end() {
    process.kill();
    waitAny({&done});
}

bool Child::wasCancelled(Clock& clock) {
    if (code.load() != 75) return false;
    struct Said {
        std::mutex mu;
        std::string text;
        Signal got;
    };
    auto said = std::make_shared<Said>();
    // The reader owns a share of the child, so the pipe outlives a reader that is left behind.
    std::thread([said, self = shared_from_this()] {
        sys::File* out = &self->process.out();
        std::string text;
        char buf[11];
        while (text.size() < 11) {
            auto n = out->read(buf, 11 - text.size());
            if (!n.ok() || n.value == 0) break;
            text.append(buf, n.value);
        }
        {
            std::lock_guard<std::mutex> lock(said->mu);
            said->text = text;
        }
        said->got.close();
    }).detach();
    if (waitAny({&said->got}, clock.now() + seconds(1), clock) != 0) return false;
    std::lock_guard<std::mutex> lock(said->mu);
    return said->text == "cancelled\n";
}

Res<std::shared_ptr<Child>> startChild(const std::string& program, const std::string& role) {
    return startChildWith(program, sys::args(), role);
}

Res<std::shared_ptr<Child>> startChildWith(const std::string& program, const std::vector<std::string>& args,
                                           const std::string& role) {
    sys::SpawnOptions opts;
    opts.env = {{"MORVFORGE_TRIAL", "1"}};
    opts.pipeIn = true;
    opts.pipeOut = true;
    auto p = sys::spawn(program, args, opts);
    if (!p.ok()) return p.err;
    auto child = std::make_shared<Child>();
    child->pid_ = p.value.pid();
    child->process = std::move(p.value);
    (void)child->process.in().write(format("%d %s\n", child->pid_, role));
    std::thread([child] {
        auto code = child->process.wait();
        child->code = code.ok() ? code.value : -1;
        child->done.close();
    }).detach();
    return child;
}

Error passes(const std::string& dir, int id, const std::string& version, Child* child, Signal& interrupt,
             Clock& clock, const Asker& ask) {
    Instant deadline = clock.now() + kTrialDeadline;
    std::optional<Instant> since;
    for (;;) {
        bool good = ask(dir, id, version);
        if (good && child) MORV_KILL_AT("trying");
        if ((child && child->done.closed()) || interrupt.closed()) break;
        Instant now = clock.now();
        if (now >= deadline) return Error("it did not answer in time");
        if (!good) {
            since.reset();
        } else {
            if (!since) since = now;
            if (now - *since >= kStreak) return {};
        }
        sleepFor(kPoll, {}, clock);
    }
    if (child && child->done.closed() && !child->wasCancelled(clock)) {
        if (waitAny({&interrupt}, clock.now() + seconds(1), clock) != 0)
            return errorf("it ended during its start (exit status %d)", child->code.load());
    }
    return errCancelled();
}

bool overtaken(App& a, const Replacement& r) {
    auto forever = foreverDir(a.config().wow);
    if (!forever.ok()) return false;
    // Without addonMu: leave holds it for the rest of the process, and it is not re-entrant.
    return older(r.record.version, installedVersion(forever.value));
}

Error putInPlace(Replacement& r) {
    // The file may have changed since it was checked at its download: it must still be the one
    // the record names, or it is not started.
    auto sum = fileSum(r.next);
    if (!sum.ok()) return sum.err;
    if (!equalFold(sum.value, r.record.sha256))
        return errorf("the downloaded program %s has changed since its download", r.next);
    if (Error err = swapProgram(r.exe, r.next, r.previousPath())) return err;
    r.inUse = true;
    return {};
}

Error leave(App& a, std::shared_ptr<Replacement> r, bool forced) {
    addonMu.lock();
    if (!r->next.empty() && overtaken(a, *r)) {
        addonMu.unlock();
        return errOvertaken();
    }
    a.mu.lock();
    if (!r->next.empty() && !forced && g_windowOpen()) {
        a.mu.unlock();
        addonMu.unlock();
        return Error("it waits until the window is closed");
    }
    if (a.taking <= 0 && !a.migrateWait) {
        a.stopping = true;
        a.next = std::move(r);
        a.mu.unlock();
        // addonMu stays held: nothing touches the addon folder again before the process ends.
        a.stop(true);
        for (;;) sys::sleepMs(1 << 30);
    }
    a.mu.unlock();
    addonMu.unlock();
    return Error("it waits for the takeover of the old addons");
}

Error updateProgram(App& a, const std::string& version, const std::string& sum, const std::string& bytes, bool forced) {
    const std::string program = sys::programPath();
    const Error replaced("the program file was replaced; restart MorvForge");
    auto st = sys::lstat(program);
    if (!st.ok()) return joinErrors({st.err, replaced});
    if (st.value.kind != sys::Kind::regular) return replaced;
    auto locks = lockUpdates(a.dir, program, true);
    if (!locks.ok()) return locks.err;
    if (locks.value.empty()) return Error("another MorvForge is updating");
    auto r = std::make_shared<Replacement>();
    r->exe = program;
    r->locks = std::move(locks.value);
    struct Release {
        Replacement& r;
        ~Release() { unlock(r.locks); }
    } release{*r};
    std::string own = programSumOf(a);
    auto now = fileSum(program);
    if (!now.ok() || now.value != own) return joinErrors({now.err, replaced});
    if (hasFailed(version) && !forced) return {};
    {
        std::string tmp = sys::join(sys::dirName(program), format("morvforge-%d.tmp", sys::pid()));
        auto f = sys::openFile(tmp, sys::kWrite | sys::kCreate | sys::kExclusive, 0600);
        if (!f.ok()) return f.err;
        Error closed = f.value.close();
        if (Error err = joinErrors({closed, sys::remove(tmp)})) return err;
    }
    if (Error err = stuck(program, own)) return err;
    auto earlier = readRecord(program);
    if (!earlier.ok() && !earlier.err.is(kNotExist)) return earlier.err;
    bool hadRecord = earlier.ok();
    if (hadRecord && isOwn(earlier.value, own) && earlier.value.state != "approved")
        return errorf("the update to %s is not finished; check %s and restart MorvForge", kVersion, updateFolder(program));
    std::string folder = updateFolder(program);
    r->next = sys::join(folder, freeName(program, ".new"));
    r->record = {version, sum, freeName(program, ".old"), own, "pending"};
    auto mode = sys::fileMode(program);
    if (Error err = writeProgram(r->next, bytes, ((mode.ok() ? mode.value : 0755) & 0755) | 0500)) return err;
    Error refusal = writeRecord(program, r->record);
    if (!refusal) {
        MORV_KILL_AT("stored");
        refusal = leave(a, r, forced);
    }
    // The hand-over did not go ahead: everything of this update goes, the earlier record comes back.
    std::vector<Error> errs{refusal};
    if (Error err = sys::remove(r->previousPath()); err && !err.is(kNotExist)) errs.push_back(err);
    if (Error err = sys::remove(r->next); err && !err.is(kNotExist)) errs.push_back(err);
    if (hadRecord) errs.push_back(writeRecord(program, earlier.value));
    else if (Error err = sys::remove(recordPath(program)); err && !err.is(kNotExist)) errs.push_back(err);
    return joinErrors(errs);
}

void replace(App& a, Replacement& r, Clock& clock) {
    {
        std::lock_guard<std::mutex> lock(a.mu);
        a.frozen = true;
    }
    a.halted.close();
    releaseInstance();  // the started copy takes the instance
    Error cause("it did not pass its test");
    if (!r.next.empty() && overtaken(a, r)) {
        cause = errOvertaken();
    } else if (!r.next.empty()) {
        logf("Installing MorvForge %s.", r.record.version);
        MORV_KILL_AT("installing");
        Error err = putInPlace(r);
        if (!err) {
            MORV_KILL_AT("swapped-in");
            err = tryProgram(a, r, clock);
        }
        if (!err) sys::exitNow(0);
        cause = err;
    }
    restore(a, r, cause, clock);
}

Error tryProgram(App& a, Replacement& r, Clock& clock) {
    auto child = startChild(r.exe, "trial");
    if (!child.ok()) return child.err;
    if (Error err = passes(a.dir, child.value->pid(), r.record.version, child.value.get(), a.interrupted, clock)) {
        child.value->end();
        return err;
    }
    r.record.state = "approved";
    if (Error err = writeRecord(r.exe, r.record)) logf("Update: %v", err);
    MORV_KILL_AT("approved");
    if (Error err = child.value->process.in().write("\n")) {
        child.value->end();
        return err;
    }
    return {};
}

void restore(App& a, Replacement& r, Error cause, Clock& clock) {
    bool cancelled = cause.is(kTrialCancelled);
    r.record.state = cancelled || !r.inUse ? "cancelled" : "failed";
    logf("MorvForge %s is not kept: %v.", r.record.version, cause);
    if (Error err = writeRecord(r.exe, r.record)) logf("Update: %v", err);
    MORV_KILL_AT("restoring");
    if (r.inUse) {
        Error last;
        for (int attempt = 0; attempt < kSwapTries; attempt++) {
            last = checkPrevious(r.exe, r.record);
            if (!last) last = swapProgram(r.exe, r.previousPath(), sys::join(updateFolder(r.exe), freeName(r.exe, ".old")));
            if (!last) break;
            sleepFor(kPoll, {}, clock);
        }
        if (last) fatal(errorf("the previous MorvForge is in %s and could not be restored: %w", r.previousPath(), last));
        if (Error err = joinErrors({syncFolder(sys::dirName(r.exe)), syncFolder(updateFolder(r.exe))}))
            logf("Update: %v", err);
        logLine("Restored the previous MorvForge.");
        MORV_KILL_AT("swapped-back");
    } else {
        auto sum = fileSum(r.exe);
        if (!sum.ok() || sum.value != programSumOf(a)) fatal("the program file was replaced; start MorvForge again");
    }
    if (cancelled) {
        logLine("MorvForge ended.");
        sys::exitNow(0);
    }
    auto child = startChild(r.exe, "restored");
    if (!child.ok()) fatal(errorf("restart: %w; start MorvForge again", child.err));
    MORV_KILL_AT("waiting-for-restored");
    Instant until = clock.now() + kTrialDeadline;
    for (;;) {
        if (clock.now() >= until || child.value->done.closed() || answers(a.dir, child.value->pid(), "")) sys::exitNow(0);
        sleepFor(kPoll, {}, clock);
    }
}

bool cleanUp(App& a, Clock& clock) {
    const std::string& program = sys::programPath();
    if (program.empty() || std::string(kVersion) == "dev") return true;
    return cleanUpFolder(a.dir, program, clock);
}

bool settle(App& a, Clock& clock) {
    const std::string& program = sys::programPath();
    bool approved = false;
    if (role() == "trial") approved = approvalOf();
    if (approved) MORV_KILL_AT("trial-approved");
    if (role() == "restored" || approved) {
        g_trialUnsettled = false;
        for (int attempt = 0; attempt < kCleanUpTries && !cleanUp(a, clock); attempt++) sleepFor(kPoll, {}, clock);
        return true;
    }
    struct Clear {
        ~Clear() { g_trialUnsettled = false; }
    } clear;
    if (program.empty()) return false;
    std::string own = programSumOf(a);
    auto r = readRecord(program);
    if (r.ok() && isOwn(r.value, own) && r.value.state != "approved") {
        Locks locks;
        for (;;) {
            auto got = lockUpdates(a.dir, program, true);
            if (!got.ok()) {
                logf("Update: %v", got.err);
                return false;
            }
            if (!got.value.empty()) {
                locks = std::move(got.value);
                break;
            }
            sleepFor(kPoll, {}, clock);
        }
        auto rep = std::make_shared<Replacement>();
        rep->exe = program;
        rep->locks = std::move(locks);
        struct Release {
            Replacement& r;
            ~Release() { unlock(r.locks); }
        } release{*rep};
        auto again = readRecord(program);
        if (!again.ok() || !isOwn(again.value, own) || again.value.state == "approved") return false;
        rep->record = again.value;
        rep->inUse = true;
        Error prev = checkPrevious(program, rep->record);
        bool giveBack = false, tested = true;
        if (prev && !prev.is(kNotExist)) {
            logf("Update: %v", prev);
            return false;
        }
        if (!prev && rep->record.state == "failed") {
            giveBack = true;
        } else if (!prev) {
            Error err = passes(a.dir, sys::pid(), kVersion, nullptr, a.interrupted, clock);
            if (err && err.is(kTrialCancelled)) return false;
            giveBack = (bool)err;
        } else {
            tested = false;  // the previous program is gone: nothing to give back to
        }
        if (giveBack) {
            for (;;) {
                Error refusal = leave(a, rep, true);
                logf("MorvForge %s: %v.", kVersion, refusal);
                sleepFor(seconds(60), {}, clock);
            }
        }
        rep->record.state = "approved";
        if (Error err = writeRecord(program, rep->record)) {
            logf("Update: %v", err);
            return false;
        }
        if (!tested) return !passes(a.dir, sys::pid(), kVersion, nullptr, a.interrupted, clock);
        return true;
    }
    auto once = readRecord(program);
    if (role() == "trial") return false;
    return once.ok() || once.err.is(kNotExist);
}

void useSelfUpdate() {
    auto& hooks = followerHooks();
    hooks.settle = [](App& a) { return settle(a); };
    hooks.cleanUp = [](App& a) { cleanUp(a); };
    hooks.hasFailed = [](const std::string& version) {
        const std::string& program = sys::programPath();
        if (program.empty()) return false;
        auto r = readRecord(program);
        return r.ok() && r.value.version == version && r.value.state == "failed";
    };
    hooks.cancelled = [](App&) -> std::optional<std::string> {
        if (role() != "restored" || sys::programPath().empty()) return std::nullopt;
        auto r = readRecord(sys::programPath());
        if (r.ok() && r.value.state == "cancelled") return r.value.version;
        return std::nullopt;
    };
    hooks.handOver = [](App& a, const Manifest& m, const ReleaseFile& program, const std::string& bytes, bool forced) {
        return updateProgram(a, m.version, program.sha256, bytes, forced);
    };
    hooks.stuck = [](App& a) { return stuck(sys::programPath(), programSumOf(a)); };
}
