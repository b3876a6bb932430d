/*
 * Writes the program's log, one stamped line at a time, and ends the program on fatal errors. A
 * line goes from logLine under the logger's mutex to LogFile::write, which takes the file's own
 * mutex, checks that the file is still the one at the log's path, rotates it if needed and
 * appends. The locks are taken in that order, so nothing that runs inside the write may log. Until
 * startLog has published a file, lines go to standard error.
 */
#include "core/logging.h"

#include <cstdio>
#include <ctime>

#include "platform/desktop.h"
#include "platform/private.h"

// Set by takeInstance and read by route and fatal, possibly on different threads, hence atomic.
std::atomic<bool> g_trialUnsettled{false};

namespace {
constexpr int64_t kRotateAbove = 1048576;  // 1 MiB
constexpr int64_t kTailBytes = 65536;
constexpr size_t kTailLines = 200;

std::mutex g_loggerMu;  // one whole line at a time
LogFile* g_log = nullptr;
}  // namespace

Error LogFile::open() {
    std::lock_guard<std::mutex> lock(mu_);
    return openLocked();
}

// The caller must hold mu_, which is not recursive. The members change only after the file is open
// and its size is known.
Error LogFile::openLocked() {
    auto f = createPrivate(sys::join(dir_, "morvforge.log"), sys::kWrite | sys::kAppend);
    if (!f.ok()) return f.err;
    auto size = f.value.size();
    if (!size.ok()) {
        f.value.close();
        return size.err;
    }
    f_ = std::move(f.value);
    size_ = size.value;
    auto id = samefile::idOf(sys::join(dir_, "morvforge.log"));
    id_ = id.ok() ? id.value : samefile::FileId{};
    return {};
}

Res<size_t> LogFile::write(std::string_view bytes) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // A self-update's old program and its copies append to the same log, and any of them may
        // rotate it: a log renamed away is opened anew, and the size is the file's own.
        if (f_.isOpen()) {
            auto id = samefile::idOf(sys::join(dir_, "morvforge.log"));
            // The path now leads to another file, or to none: another process rotated the log, and
            // the handle still points at the renamed one.
            if (!id.ok() || !(id.value == id_)) {
                f_.close();
                if (Error err = openLocked()) return err;
            } else if (auto size = f_.size(); size.ok()) {
                // Another process may have appended, so the counted size is replaced by the real
                // one before the limit is checked.
                size_ = size.value;
            }
        }
        // With 1048500 bytes in the file, a 100-byte line makes 1048600 and rotates first; a line
        // that lands exactly on 1048576 still fits. An empty log never rotates, so an oversized
        // line is written whole.
        if (size_ > 0 && size_ + (int64_t)bytes.size() > kRotateAbove) {
            // Closed first because Windows can refuse to rename an open file.
            f_.close();
            std::string log = sys::join(dir_, "morvforge.log");
            Error renamed = sys::rename(log, sys::join(dir_, "morvforge.old.log"));
            // Reopened even when the rename failed, so that the log has an open file again; the
            // rename error is returned afterwards and this line is not written.
            if (Error err = openLocked()) return err;
            if (renamed) return renamed;
        }
        if (!f_.isOpen()) {
            // The reopen after a rotation failed before: try again rather than write into nothing.
            if (Error err = openLocked()) return err;
        }
        Error err = f_.write(bytes);
        if (err) return err;
        size_ += (int64_t)bytes.size();
    }
    // Poked after mu_ is released, so a woken reader can call lines without waiting for this
    // write.
    if (written_) written_->poke();
    return bytes.size();
}

std::pair<std::vector<std::string>, int64_t> LogFile::lines() {
    std::lock_guard<std::mutex> lock(mu_);
    auto f = sys::openFile(sys::join(dir_, "morvforge.log"), sys::kRead);
    if (!f.ok()) return {{}, 0};
    // A log of 100000 bytes is read from 34464; one of up to 65536 bytes from its beginning.
    int64_t start = size_ - kTailBytes;
    if (start < 0) start = 0;
    if (start > 0 && f.value.seek(start)) return {{}, 0};
    auto text = f.value.readAll(kTailBytes - 1);
    if (!text.ok()) return {{}, 0};
    std::string s = text.value.substr(0, (size_t)kTailBytes);
    int64_t offset = start;
    // The start may fall inside a line, so the text through the first newline is cut and the
    // offset moves with it: a newline at index 20 turns 34464 into 34485.
    if (start > 0) {
        size_t nl = s.find('\n');
        if (nl != std::string::npos && nl + 1 < s.size()) {
            offset += (int64_t)nl + 1;
            s.erase(0, nl + 1);
        }
    }
    while (!s.empty() && s.back() == '\n') s.pop_back();
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t nl = s.find('\n', from);
        if (nl == std::string::npos) {
            out.push_back(s.substr(from));
            break;
        }
        out.push_back(s.substr(from, nl - from));
        from = nl + 1;
    }
    if (out.size() > kTailLines) {
        size_t drop = out.size() - kTailLines;
        // Each dropped line moves the offset by its length plus its newline; of 250 lines the
        // first 50 go.
        for (size_t i = 0; i < drop; i++) offset += (int64_t)out[i].size() + 1;
        out.erase(out.begin(), out.begin() + (long)drop);
    }
    return {out, offset};
}

Error startLog(const std::string& dir, Wake* written) {
    auto* log = new LogFile(dir, written);  // lives as long as the process
    if (Error err = log->open()) {
        delete log;
        return err;
    }
    std::lock_guard<std::mutex> lock(g_loggerMu);
    // Published only after a successful open, and not deleted afterwards, so pointers from
    // currentLog stay valid.
    g_log = log;
    return {};
}

LogFile* currentLog() {
    std::lock_guard<std::mutex> lock(g_loggerMu);
    return g_log;
}

std::string logStamp(sys::SystemTime at) {
    time_t t = std::chrono::system_clock::to_time_t(at);
    struct tm lt;
#ifdef _WIN32
    localtime_s(&lt, &t);
#else
    localtime_r(&t, &lt);
#endif
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0. The trailing space separates the stamp from the
    // text.
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min, lt.tm_sec);
    return buf;
}

void logLine(const std::string& text) {
    std::string line = logStamp(std::chrono::system_clock::now()) + text;
    // Text that already ends in a newline gets no second one, which would show as an empty line.
    if (line.empty() || line.back() != '\n') line += '\n';
    std::lock_guard<std::mutex> lock(g_loggerMu);
    if (g_log) {
        (void)g_log->write(line);  // a failed log write is dropped; logging never stops the program
    } else {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

void fatal(const Error& err) { fatal(err.message()); }

void fatal(const std::string& text) {
    // Without a log, logLine would only print to standard error, so the step is skipped.
    if (currentLog()) logf("Error: %v", text);
    // An unsettled trial exits at once, as a box would hold the process until someone clicks.
    if (g_trialUnsettled.load()) sys::exitNow(1);
#ifdef MORVFORGE_TEST_OVERRIDES
    // Test runs read the sentence from standard error instead of a box that waits for a click.
    std::string toStderr;
    if (sys::getEnv("MORVFORGE_TEST_FATAL_STDERR", toStderr) && toStderr == "1") {
        std::fprintf(stderr, "%s\n", text.c_str());
        sys::exitNow(1);
    }
#endif
    sys::showFatal(text);
    sys::exitNow(1);
}
