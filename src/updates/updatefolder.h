// The files through which the program replaces its own program file: the update folder beside
// it (program path + ".update"), the update record record.json in it, the numbered program
// files, the update locks and the clean-up of what a finished or failed update left behind.
//
// Everything here takes plain values (paths, sums) and logs nothing; failures go back as errors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/errors.h"
#include "platform/sys.h"

// The marker that makes the update folder the program's own: exactly these 52 bytes.
inline constexpr std::string_view kUpdateMarker = "MorvForge uses this folder while it updates itself.\n";

// record.json: one compact object, the members always in this order.
struct UpdateRecord {
    std::string version;   // of the new program
    std::string sha256;    // of the new program file
    std::string previous;  // the numbered ".old" name under which the replaced program is kept
    std::string before;    // SHA-256 of the replaced program file, lower case
    std::string state;     // "pending", "approved", "failed" or "cancelled"
};

// A set of held locks: open files, each with one byte locked; released by closing.
using Locks = std::vector<sys::File>;

std::string updateFolder(const std::string& program);
// ^[0-9]+\.(old|new)$
bool updateName(std::string_view name);

// Opens or creates the file read-write (mode 0644) and locks it. Busy: a closed file, no error.
Res<sys::File> lockFile(const std::string& path);
// Locks an open file; when another holder has it the file is closed (busy: a closed file, no error).
Res<sys::File> locked(sys::File f);
void unlock(Locks& locks);

// nil when the update folder is the program's own: a real folder, the exact marker, and a `lock`
// that is a regular file or absent; on Linux also owned by this user and writable by nobody else.
Error checkUpdateFolder(const std::string& program);
// Makes the update folder through a temporary folder and a rename when it is missing (an empty
// one is made anew), then checks it.
Error makeUpdateFolder(const std::string& program);
// The update lock, then trial.lock of the configuration folder. Busy: no locks, no error. Without
// create and without a usable update folder, trial.lock alone.
Res<Locks> lockUpdates(const std::string& dir, const std::string& program, bool create);

// Lower-case hexadecimal SHA-256 of the whole file.
Res<std::string> fileSum(const std::string& path);
// A missing folder or record gives a kNotExist error.
Res<UpdateRecord> readRecord(const std::string& program);
// Writes a numbered ".new" file and renames it to record.json, so readers see old or new whole.
Error writeRecord(const std::string& program, const UpdateRecord& record);
// Creates a new file exclusively with the mode, writes, flushes and closes it; removed on failure.
Error writeProgram(const std::string& path, std::string_view bytes, int mode);
// Opens and closes the folder; only a failure to open is reported.
Error syncFolder(const std::string& folder);
// The first of "1<ending>", "2<ending>", ... that does not exist in the update folder (a name only).
std::string freeName(const std::string& program, std::string_view ending);
// program -> previous, then next -> program; a failed second rename puts the first one back.
Error swapProgram(const std::string& program, const std::string& next, const std::string& previous);
// nil when the record's previous program is there, a regular file, and its sum is `before`.
Error checkPrevious(const std::string& program, const UpdateRecord& record);
// nil unless the update folder holds something that blocks every further update.
Error stuck(const std::string& program, const std::string& programSum);

// Removes the numbered files (and an approved record) unless the program file is a version still
// on trial. False ("not done") only when another process holds the update locks.
bool cleanUpFolder(const std::string& dir, const std::string& program, Clock& clock = Clock::real());

// The texts that callers compare or build on.
std::string recordPath(const std::string& program);

// Test builds only: a process that names a step of the hand-over in MORVFORGE_TEST_KILL_AT (a list
// separated by commas) ends at once when it reaches that step, as a crash or a power cut would end
// it: no clean-up and no exit code of its own. When MORVFORGE_TEST_KILL_NOTES names a folder, a
// file named after the step and holding the process id tells the test that it happened. The
// shipped build has no such steps.
#ifdef MORVFORGE_TEST_OVERRIDES
void killedAt(const char* step);
#define MORV_KILL_AT(step) killedAt(step)
#else
#define MORV_KILL_AT(step) ((void)0)
#endif
