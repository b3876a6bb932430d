#include "updates/updatefolder.h"

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/folder.h"

namespace {

std::string refusal(const std::string& path) {
    return format("%s is not from MorvForge or others may change it; move it away", path);
}

// Another user's entry, or one that group or others may write, is as good as foreign.
Error othersRefused(const std::string& path) {
    auto others = sys::othersMayChange(path);
    if (!others.ok()) return others.err;
    if (others.value) return Error(refusal(path));
    return {};
}

std::string randomText() {
    unsigned char raw[8];
    sys::randomBytes(raw, sizeof raw);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string updateFolder(const std::string& program) { return program + ".update"; }
std::string recordPath(const std::string& program) { return sys::join(updateFolder(program), "record.json"); }

bool updateName(std::string_view name) {
    size_t dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos) return false;
    for (size_t i = 0; i < dot; i++)
        if (!isDigit(name[i])) return false;
    std::string_view end = name.substr(dot);
    return end == ".old" || end == ".new";
}

Res<sys::File> locked(sys::File f) {
    auto got = sys::tryLock(f);
    if (!got.ok() || !got.value) {
        f.close();
        return got.err;  // busy: a closed file and no error
    }
    return f;
}

Res<sys::File> lockFile(const std::string& path) {
    auto f = sys::openFile(path, sys::kReadWrite | sys::kCreate, 0644);
    if (!f.ok()) return f.err;
    return locked(std::move(f.value));
}

void unlock(Locks& locks) {
    for (auto& f : locks)
        if (f.isOpen()) f.close();
    locks.clear();
}

Error checkUpdateFolder(const std::string& program) {
    std::string folder = updateFolder(program);
    auto st = sys::lstat(folder);
    if (!st.ok()) return st.err;
    if (st.value.kind != sys::Kind::dir) return Error(refusal(folder));
    if (Error err = othersRefused(folder)) return err;
    std::string marker = sys::join(folder, "morvforge.txt");
    auto m = sys::lstat(marker);
    if (!m.ok()) return m.err.is(kNotExist) ? Error(refusal(folder)) : m.err;
    if (m.value.kind != sys::Kind::regular || m.value.size != (int64_t)kUpdateMarker.size()) return Error(refusal(folder));
    auto text = sys::readFile(marker);
    if (!text.ok()) return text.err;
    if (text.value != kUpdateMarker) return Error(refusal(folder));
    auto l = sys::lstat(sys::join(folder, "lock"));
    if (!l.ok()) return l.err.is(kNotExist) ? Error() : l.err;
    if (l.value.kind != sys::Kind::regular) return Error(refusal(folder));
    return {};
}

Error makeUpdateFolder(const std::string& program) {
    std::string folder = updateFolder(program);
    auto st = sys::lstat(folder);
    bool missing = !st.ok() && st.err.is(kNotExist);
    if (st.ok() && st.value.kind == sys::Kind::dir) {
        auto names = sys::listDir(folder);
        if (names.ok() && names.value.empty()) {
            Error removed = sys::remove(folder);
            if (removed) return removed;
            missing = true;
        }
    }
    if (missing) {
        std::string parent = sys::dirName(program);
        std::string name = "morvforge-" + randomText() + ".tmp";
        std::string tmp = sys::join(parent, name);
        if (Error err = sys::makeDir(tmp, 0700)) return err;
        Error made = joinErrors({writeProgram(sys::join(tmp, "morvforge.txt"), kUpdateMarker, 0644),
                                 sys::setMode(tmp, 0755), syncFolder(tmp)});
        if (!made) made = sys::rename(tmp, folder);
        if (made) {
            if (auto p = folder::Folder::open(parent); p.ok()) p.value.removeAll(name);
            if (!sys::lstat(folder).ok()) return made;
            // Another process made it meanwhile.
        }
    }
    return checkUpdateFolder(program);
}

Res<Locks> lockUpdates(const std::string& dir, const std::string& program, bool create) {
    std::string trial = sys::join(dir, "trial.lock");
    sys::File update;
    if (create) {
        if (Error err = makeUpdateFolder(program)) return err;
        auto f = lockFile(sys::join(updateFolder(program), "lock"));
        if (!f.ok()) return f.err;
        update = std::move(f.value);
    } else {
        Error err = checkUpdateFolder(program);
        Res<sys::File> opened;
        if (!err) {
            opened = sys::openFile(sys::join(updateFolder(program), "lock"), sys::kRead);
            err = opened.err;
        }
        if (err && err.is(kPermission)) return err;
        if (err) {
            // No usable update folder: the trial lock alone still keeps out a hand-over.
            auto t = lockFile(trial);
            if (!t.ok()) return t.err;
            Locks held;
            if (t.value.isOpen()) held.push_back(std::move(t.value));
            else return Locks{};
            return held;
        }
        auto f = locked(std::move(opened.value));
        if (!f.ok()) return f.err;
        update = std::move(f.value);
    }
    if (!update.isOpen()) return Locks{};
    auto t = lockFile(trial);
    if (!t.ok() || !t.value.isOpen()) {
        update.close();
        if (!t.ok()) return t.err;
        return Locks{};
    }
    Locks held;
    held.push_back(std::move(update));
    held.push_back(std::move(t.value));
    return held;
}

Res<std::string> fileSum(const std::string& path) {
    auto f = sys::openFile(path, sys::kRead);
    if (!f.ok()) return f.err;
    crypto::Sha256 h;
    std::string buf(1 << 20, '\0');
    Error err;
    for (;;) {
        auto n = f.value.read(buf.data(), buf.size());
        if (!n.ok()) {
            err = n.err;
            break;
        }
        if (n.value == 0) break;
        h.add(std::string_view(buf.data(), n.value));
    }
    f.value.close();
    return Res<std::string>(h.hex(), err);
}

Res<UpdateRecord> readRecord(const std::string& program) {
    if (Error err = checkUpdateFolder(program)) return err;
    std::string path = recordPath(program);
    auto st = sys::lstat(path);
    if (!st.ok()) return st.err;
    if (st.value.kind != sys::Kind::regular) return Error("it is not a file that only this user may change");
    if (Error err = othersRefused(path)) return err;
    auto text = sys::readFile(path);
    if (!text.ok()) return text.err;
    auto j = parseJson(text.value);
    if (!j.ok()) return j.err;
    if (!j.value.is_object()) return Error("the update record is not a JSON object");
    UpdateRecord r;
    Error err = joinErrors({readString(j.value, "version", r.version), readString(j.value, "sha256", r.sha256),
                            readString(j.value, "previous", r.previous), readString(j.value, "before", r.before),
                            readString(j.value, "state", r.state)});
    if (err) return err;
    return r;
}

Error writeRecord(const std::string& program, const UpdateRecord& r) {
    Json j = Json::object();
    j["version"] = r.version;
    j["sha256"] = r.sha256;
    j["previous"] = r.previous;
    j["before"] = r.before;
    j["state"] = r.state;
    std::string folder = updateFolder(program);
    std::string tmp = sys::join(folder, freeName(program, ".new"));
    if (Error err = writeProgram(tmp, dumpJson(j), 0644)) return err;
    if (Error err = sys::rename(tmp, recordPath(program))) {
        sys::remove(tmp);
        return err;
    }
    return syncFolder(folder);
}

Error writeProgram(const std::string& path, std::string_view bytes, int mode) {
    auto f = sys::openFile(path, sys::kWrite | sys::kCreate | sys::kExclusive, mode);
    if (!f.ok()) return f.err;
    // The mode is the one asked for, whatever the umask takes away or adds.
    Error err = joinErrors({f.value.write(bytes), sys::setMode(path, mode), f.value.sync()});
    Error closed = f.value.close();
    err = joinErrors({err, closed});
    if (err) sys::remove(path);
    return err;
}

Error syncFolder(const std::string& folder) {
    auto f = folder::Folder::open(folder);
    if (!f.ok()) return f.err;
    f.value.close();
    return {};
}

std::string freeName(const std::string& program, std::string_view ending) {
    std::string folder = updateFolder(program);
    for (int n = 1;; n++) {
        std::string name = std::to_string(n) + std::string(ending);
        if (!sys::lstat(sys::join(folder, name)).ok()) return name;
    }
}

Error swapProgram(const std::string& program, const std::string& next, const std::string& previous) {
    // A program coming in from a ".new" file is the update; one from an ".old" file is the swap back.
    [[maybe_unused]] const char* between =
        next.size() >= 4 && next.compare(next.size() - 4, 4, ".new") == 0 ? "swapping-in" : "swapping-back";
    // The program file gets its second name first and the next file then takes the program path in
    // one rename, so a process that dies in between leaves a whole program there. Without hard
    // links, and on Windows for the running program file (whose name can only be moved away), the
    // program file moves out of the way first.
    if (sys::canReplace(program) && !sys::link(program, previous)) {
        MORV_KILL_AT(between);
        Error err = sys::rename(next, program);
        if (!err) return {};
        return joinErrors({err, sys::remove(previous)});
    }
    if (Error err = sys::rename(program, previous)) return err;
    MORV_KILL_AT(between);
    Error err = sys::rename(next, program);
    if (!err) return {};
    Error back = sys::rename(previous, program);
    return joinErrors({err, back});
}

Error checkPrevious(const std::string& program, const UpdateRecord& r) {
    if (!updateName(r.previous) || r.previous.size() < 4 || r.previous.substr(r.previous.size() - 4) != ".old")
        return errorf("%s names no previous MorvForge; delete it and restart MorvForge", recordPath(program));
    std::string path = sys::join(updateFolder(program), r.previous);
    auto st = sys::lstat(path);
    if (!st.ok()) return st.err;
    Error cause;
    if (st.value.kind != sys::Kind::regular) {
        cause = Error("it has changed or others may change it");
    } else {
        auto sum = fileSum(path);
        if (!sum.ok()) cause = sum.err;
        else if (sum.value.empty() || sum.value != r.before) cause = Error("it has changed or others may change it");
    }
    if (cause) return errorf("the previous MorvForge in %s cannot be used (%w); delete it and restart MorvForge", path, cause);
    return {};
}

Error stuck(const std::string& program, const std::string& programSum) {
    if (checkUpdateFolder(program)) return {};
    auto r = readRecord(program);
    if (!r.ok()) {
        if (r.err.is(kNotExist)) return {};
        return errorf("%s cannot be used (%w); delete it and restart MorvForge", recordPath(program), r.err);
    }
    if (r.value.state != "approved" && equalFold(r.value.sha256, programSum)) {
        Error err = checkPrevious(program, r.value);
        if (err && err.is(kNotExist)) return {};
        return err;
    }
    return {};
}

bool cleanUpFolder(const std::string& dir, const std::string& program, Clock& clock) {
    if (!readRecord(program).ok()) return true;
    auto locks = lockUpdates(dir, program, true);
    if (!locks.ok()) return true;
    if (locks.value.empty()) return false;
    struct Release {
        Locks& l;
        ~Release() { unlock(l); }
    } release{locks.value};
    auto r = readRecord(program);
    if (!r.ok()) return true;
    auto sum = fileSum(program);
    if (!sum.ok()) return true;
    if (r.value.state != "approved" && equalFold(r.value.sha256, sum.value)) return true;  // still on trial
    std::string folder = updateFolder(program);
    bool failed = false;
    auto names = sys::listDir(folder);
    if (!names.ok()) failed = true;
    for (const auto& name : names.value) {
        if (!updateName(name)) continue;
        bool gone = false;
        for (int attempt = 0; attempt < 10 && !gone; attempt++) {
            Error err = sys::remove(sys::join(folder, name));
            gone = !err || err.is(kNotExist);
            if (!gone) sleepFor(std::chrono::milliseconds(200), {}, clock);
        }
        failed = failed || !gone;
    }
    if (r.value.state == "approved" && !failed) sys::remove(recordPath(program));
    return true;
}

#ifdef MORVFORGE_TEST_OVERRIDES
void killedAt(const char* step) {
    std::string steps;
    if (!sys::getEnv("MORVFORGE_TEST_KILL_AT", steps)) return;
    std::string_view rest = steps, name = step;
    bool named = false;
    while (!named && !rest.empty()) {
        size_t comma = rest.find(',');
        named = rest.substr(0, comma) == name;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (!named) return;
    std::string notes;
    if (sys::getEnv("MORVFORGE_TEST_KILL_NOTES", notes) && !notes.empty())
        (void)writeProgram(sys::join(notes, step), std::to_string(sys::pid()), 0644);
    sys::killSelf();
}
#endif
