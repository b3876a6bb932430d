// The self-update hand-over: the old program (A) puts a newer signed program in place and starts
// it as a trial copy (B), keeps it only when it answers well for 5 seconds within a minute, and
// otherwise puts the previous program back and starts that as a restored copy (C). `settle`
// decides at the start of every process whether the running version is approved.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/chan.h"
#include "base/errors.h"
#include "platform/proc.h"
#include "updates/updatefolder.h"

struct App;

extern const ErrorKind kTrialCancelled;  // errCancelled: "it was cancelled"
extern const ErrorKind kOvertaken;       // errOvertaken: "it is older than the installed MorvUI"
Error errCancelled();
Error errOvertaken();

// A pending replacement of the program, held in `next` of the application while it stops.
struct Replacement {
    std::string exe;   // the program file's path
    std::string next;  // the downloaded program (a numbered ".new" file); empty when handing back
    UpdateRecord record;
    Locks locks;  // the update lock and the trial lock
    bool inUse = false;  // the new program has been put at the program path
    std::string previousPath() const;
};

// A started copy of the program, with pipes on its standard input and output.
struct Child : std::enable_shared_from_this<Child> {
    sys::Process process;
    Signal done;  // closed once the process has ended and been waited for
    std::atomic<int> code{-1};
    int pid() const { return pid_; }
    // Kills the process and waits until it has ended.
    void end();
    // After done: whether it ended with 75 and wrote exactly "cancelled\n".
    bool wasCancelled(Clock& clock = Clock::real());
    int pid_ = -1;
};

// The role this process read from its standard input: "trial", "restored" or empty.
const std::string& role();
// Test seam: sets the role and, for a trial, the parent's approval to come.
void setRole(const std::string& role);

// Reads MORVFORGE_TRIAL and the first line of the standard input: "<pid> <role>\n". `read` is
// the standard input (tests give their own).
using Reader = std::function<Res<size_t>(char* buf, size_t n)>;
void joinWatcher(Clock& clock = Clock::real(), Reader read = sys::readStdinSome);
// The parent's answer to a trial copy: true when approved, false when its end of the pipe closed
// first. Waits for it; false at once for a process that is no trial copy.
bool approvalOf();

// Whether the running instance of the folder answers its status as process id (and version).
bool answers(const std::string& dir, int id, const std::string& version);
using Asker = std::function<bool(const std::string& dir, int id, const std::string& version)>;
// nil when the program answers well for 5 unbroken seconds within 60 seconds.
Error passes(const std::string& dir, int id, const std::string& version, Child* child, Signal& interrupt,
             Clock& clock = Clock::real(), const Asker& ask = answers);
Res<std::shared_ptr<Child>> startChild(const std::string& program, const std::string& role);
// The same with other arguments than this process's own (tests start peers so).
Res<std::shared_ptr<Child>> startChildWith(const std::string& program, const std::vector<std::string>& args,
                                           const std::string& role);

// The downloaded program goes to the program path only when it is still the file that was
// checked: its sum is the record's.
Error putInPlace(Replacement& r);
// Whether the replacement's version is older than the installed MorvUI; never takes addonMu,
// which `leave` holds.
bool overtaken(App& a, const Replacement& r);

Error updateProgram(App& a, const std::string& version, const std::string& sum, const std::string& bytes, bool forced);
// A refusal, or (on success) no return: the program stops and is replaced.
Error leave(App& a, std::shared_ptr<Replacement> r, bool forced);
[[noreturn]] void replace(App& a, Replacement& r, Clock& clock = Clock::real());
Error tryProgram(App& a, Replacement& r, Clock& clock = Clock::real());
[[noreturn]] void restore(App& a, Replacement& r, Error cause, Clock& clock = Clock::real());
bool settle(App& a, Clock& clock = Clock::real());
// cleanUp of the application: the update folder, unless there is no program path or a "dev" build.
bool cleanUp(App& a, Clock& clock = Clock::real());

// Hooks the self-update into the release follower.
void useSelfUpdate();
