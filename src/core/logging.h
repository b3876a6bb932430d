// The log file morvforge.log and the program's logger.
//
// Each line is the local date and time and an English sentence; there are no levels. Before the
// log starts, lines go to standard error; afterwards to the file only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/errors.h"
#include "platform/samefile.h"
#include "platform/sys.h"

class LogFile {
public:
    // `written`, when given, is poked after every line written (the window's Log page follows it).
    explicit LogFile(std::string dir, Wake* written = nullptr) : dir_(std::move(dir)), written_(written) {}
    Error open();
    // Writes one whole line, rotating to morvforge.old.log above 1 MiB.
    Res<size_t> write(std::string_view bytes);
    // The last lines of the log (at most 64 KiB, at most 200 lines) and the offset of the first.
    std::pair<std::vector<std::string>, int64_t> lines();
    const std::string& dir() const { return dir_; }

private:
    Error openLocked();
    std::mutex mu_;
    std::string dir_;
    Wake* written_;
    sys::File f_;
    samefile::FileId id_;  // of the file f_ holds, to tell when another process rotated the log
    int64_t size_ = 0;
};

// Makes the log file of the folder and the output of the logger; its error ends the start.
Error startLog(const std::string& dir, Wake* written = nullptr);
LogFile* currentLog();  // null before startLog

// Logs one line: the local date and time, a space and the text.
void logLine(const std::string& text);
template <class... A>
void logf(std::string_view f, const A&... args) {
    logLine(format(f, args...));
}
// The line as the logger writes it, for a given time (tests use this to check the format).
std::string logStamp(sys::SystemTime at);

// Set while this process is a trial copy whose trial has not been settled; fatal then shows no box.
extern std::atomic<bool> g_trialUnsettled;

// The one way the program ends on an error it cannot go on with: "Error: %v" in the log once it
// runs, the text in an error box titled "MorvForge", exit 1.
[[noreturn]] void fatal(const Error& err);
[[noreturn]] void fatal(const std::string& text);
