// The Linux side of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <gcrypt.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "sys.h"

namespace sys {

namespace {
// Both stay empty until initProcess fills them; args() and programPath() hand out references to
// them, not copies.
std::vector<std::string> g_args;
std::string g_program;

// "open /x/y: no such file or directory", with the kind that callers test for.
Error errnoError(const std::string& op, const std::string& path, int code) {
    std::string text = op + " " + path + ": " + std::strerror(code);
    if (!text.empty()) {
        // Go-style messages are lower case after the colon.
        size_t p = op.size() + 1 + path.size() + 2;
        // For "open" and "/x/y" p is 4 + 1 + 4 + 2 = 11, the first letter of the system's message.
        // The bounds test covers an empty message.
        if (p < text.size()) text[p] = (char)std::tolower((unsigned char)text[p]);
    }
    // A code outside these four, such as the ENOTDIR from makeDirAll, gives an error with text but
    // no kind to test for.
    std::vector<const ErrorKind*> kinds;
    if (code == ENOENT) kinds.push_back(&kNotExist);
    if (code == EEXIST) kinds.push_back(&kExist);
    if (code == EACCES || code == EPERM) kinds.push_back(&kPermission);
    return Error(std::move(text), std::move(kinds));
}

// Kind::link can only come from lstat(), because ::stat has already followed the link and
// describes its target.
Status toStatus(const struct stat& st) {
    Status s;
    if (S_ISREG(st.st_mode)) s.kind = Kind::regular;
    else if (S_ISDIR(st.st_mode)) s.kind = Kind::dir;
    else if (S_ISLNK(st.st_mode)) s.kind = Kind::link;
    else s.kind = Kind::other;
    s.size = st.st_size;
    // Nanoseconds since 1970: 2 s and 5 ns give 2000000005. The cast comes first so that the
    // product is computed in 64 bits.
    s.modNs = (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}
}  // namespace

File& File::operator=(File&& o) noexcept {
    // Without this test, assigning a file to itself would close its own descriptor.
    if (this != &o) {
        // The descriptor held so far is closed first, or it would leak; an error from that close
        // is dropped.
        close();
        h_ = o.h_;
        path_ = std::move(o.path_);
        // The source gives up ownership here, so its destructor finds -1 and does not close the
        // descriptor a second time.
        o.h_ = -1;
    }
    return *this;
}

File::~File() { close(); }

// Returns success only once the whole text is handed to the kernel. On an error part of it may
// already be written.
Error File::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write((int)h_, bytes.data(), bytes.size());
        if (n < 0) {
            // A signal that arrived before any byte was written is no failure, so the same bytes
            // are tried again.
            if (errno == EINTR) continue;
            return errnoError("write", path_, errno);
        }
        // ::write may take fewer bytes than offered; the loop goes on with the rest.
        bytes.remove_prefix((size_t)n);
    }
    return {};
}

// May give fewer bytes than asked for; 0 means end of file when n is not 0. Reads interrupted by a
// signal are repeated.
Res<size_t> File::read(char* buf, size_t n) {
    for (;;) {
        ssize_t r = ::read((int)h_, buf, n);
        if (r >= 0) return (size_t)r;
        if (errno != EINTR) return errnoError("read", path_, errno);
    }
}

// A negative limit reads to the end of the file. Otherwise at most limit + 1 bytes come back, and
// the extra byte lets a caller tell a file that is too long from one that just fits: with limit
// 10, a 10-byte file gives 10 bytes and a 50-byte file gives 11.
Res<std::string> File::readAll(int64_t limit) {
    std::string out;
    char buf[65536];
    for (;;) {
        size_t want = sizeof buf;
        if (limit >= 0) {
            int64_t left = limit + 1 - (int64_t)out.size();
            if (left <= 0) break;
            want = std::min<size_t>(want, (size_t)left);
        }
        auto r = read(buf, want);
        if (!r.ok()) return r.err;
        if (r.value == 0) break;
        out.append(buf, r.value);
    }
    return out;
}

Error File::sync() {
    if (::fsync((int)h_) != 0) return errnoError("sync", path_, errno);
    return {};
}

// Closing twice is harmless: the second call finds -1 and reports success.
Error File::close() {
    if (h_ == -1) return {};
    int fd = (int)h_;
    // Cleared before the call, even if that fails: Linux frees the descriptor number anyway, and a
    // retry could close a file another thread has just opened under it.
    h_ = -1;
    if (::close(fd) != 0) return errnoError("close", path_, errno);
    return {};
}

Res<int64_t> File::size() {
    struct stat st;
    if (::fstat((int)h_, &st) != 0) return errnoError("stat", path_, errno);
    return (int64_t)st.st_size;
}

// Leaves the read and write position where it was. A length beyond the end extends the file with
// zero bytes.
Error File::truncate(int64_t length) {
    if (::ftruncate((int)h_, length) != 0) return errnoError("truncate", path_, errno);
    return {};
}

Error File::seek(int64_t offset) {
    if (::lseek((int)h_, offset, SEEK_SET) < 0) return errnoError("seek", path_, errno);
    return {};
}

Res<File> openFile(const std::string& path, unsigned flags, int mode) {
    int f = O_CLOEXEC;
    // kReadWrite wins over kWrite, and without either the file is opened for reading only.
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    if (flags & kReadWrite) f |= O_RDWR;
    else if (flags & kWrite) f |= O_WRONLY;
    else f |= O_RDONLY;
    if (flags & kCreate) f |= O_CREAT;
    if (flags & kExclusive) f |= O_EXCL;
    if (flags & kAppend) f |= O_APPEND;
    if (flags & kTruncate) f |= O_TRUNC;
    // The mode counts only when the file is created, and the process umask still takes bits away
    // from it.
    int fd = ::open(path.c_str(), f, mode);
    if (fd < 0) return errnoError("open", path, errno);
    return File(fd, path);
}

Res<Status> lstat(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errnoError("lstat", path, errno);
    return toStatus(st);
}

Res<Status> stat(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errnoError("stat", path, errno);
    return toStatus(st);
}

Error makeDir(const std::string& path, int mode) {
    if (::mkdir(path.c_str(), (mode_t)mode) != 0) return errnoError("mkdir", path, errno);
    return {};
}

// Works from the top down by recursion: for a missing "/a/b" it first secures "/a", whose parent
// "/" exists, then creates "b". The recursion ends at an existing directory or where dirName gives
// the path itself, as for "/" and ".".
Error makeDirAll(const std::string& path, int mode) {
    auto st = stat(path);
    if (st.ok()) {
        if (st.value.kind == Kind::dir) return {};
        return errnoError("mkdir", path, ENOTDIR);
    }
    std::string parent = dirName(path);
    if (!parent.empty() && parent != path) {
        if (auto err = makeDirAll(parent, mode)) return err;
    }
    auto err = makeDir(path, mode);
    // Another process may have created the directory since the first look, which counts as
    // success. lstat does not follow links, so a dangling link in that place still returns the
    // error.
    if (err && err.is(kExist)) {
        auto again = lstat(path);
        if (again.ok() && again.value.kind == Kind::dir) return {};
    }
    return err;
}

Error rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errnoError("rename " + from, to, errno);
    return {};
}

// Removes a file, a link itself, or an empty directory.
Error remove(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return {};
    int e = errno;
    // unlink refuses directories with one of these codes, but EPERM can also concern a plain file.
    // If rmdir then says ENOTDIR, the first code is the true reason and is kept; otherwise the one
    // from rmdir, such as ENOTEMPTY, is reported.
    if (e == EISDIR || e == EPERM) {
        if (::rmdir(path.c_str()) == 0) return {};
        if (errno != ENOTDIR) e = errno;
    }
    return errnoError("remove", path, e);
}

Res<std::string> readFile(const std::string& path) {
    auto f = openFile(path, kRead);
    if (!f.ok()) return f.err;
    return f.value.readAll();
}

Res<std::vector<std::string>> listDir(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return errnoError("open", path, errno);
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    // readdir promises no order; sorting by bytes makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

char separator() { return '/'; }

std::string join(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    std::string out(a);
    if (out.back() != '/') out += '/';
    out.append(b);
    return out;
}

// "/a/b/" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string dirName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t p = path.rfind('/');
    if (p == std::string_view::npos) return ".";
    if (p == 0) return "/";
    return std::string(path.substr(0, p));
}

std::string baseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t p = path.rfind('/');
    // "/a/b/" gives "b"; "/" alone gives an empty name.
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

bool isAbsolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string nullDevice() { return "/dev/null"; }

// Works on the text alone, so the path need not exist and links are not resolved: "/a/./b/../c"
// gives "/a/c". A ".." at the root is dropped.
Res<std::string> fullPath(const std::string& path) {
    std::string p = path;
    if (!isAbsolute(p)) {
        char buf[4096];
        if (!::getcwd(buf, sizeof buf)) return errnoError("getwd", "", errno);
        p = join(buf, p);
    }
    // Clean: drop empty and "." names, resolve ".." lexically.
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= p.size()) {
        size_t slash = p.find('/', from);
        std::string name = p.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (name == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!name.empty() && name != ".") {
            parts.push_back(name);
        }
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    std::string out;
    for (const auto& n : parts) out += "/" + n;
    return out.empty() ? std::string("/") : out;
}

// Must run once, before args(), programPath() and randomBytes() are used; a second call would
// append the arguments again.
void initProcess(int argc, char** argv) {
    for (int i = 1; i < argc; i++) g_args.emplace_back(argv[i]);
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no ending zero, so the length it returns decides how much is taken.
    if (n > 0) g_program.assign(buf, (size_t)n);
    else if (argc > 0) g_program = argv[0];
    // libgcrypt requires the version check as its first call, since that sets the library up.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

const std::vector<std::string>& args() { return g_args; }
const std::string& programPath() { return g_program; }
int pid() { return (int)::getpid(); }

// A variable that is set but empty gives true; if it is not set, value is left untouched.
bool getEnv(const std::string& name, std::string& value) {
    const char* v = std::getenv(name.c_str());
    if (!v) return false;
    value = v;
    return true;
}

void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

Res<std::string> homeDir() {
    const char* h = std::getenv("HOME");
    if (!h || !*h) return Error("$HOME is not defined");
    return std::string(h);
}

Res<std::string> configRoot() {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && *x) {
        if (x[0] != '/') return Error("path in $XDG_CONFIG_HOME is relative");
        return std::string(x);
    }
    // An empty XDG_CONFIG_HOME counts as unset. With HOME as "/home/u" the result is
    // "/home/u/.config".
    auto home = homeDir();
    if (!home.ok()) return Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return join(home.value, ".config");
}

bool stdinIsTerminal(Error& err) {
    struct stat st;
    if (::fstat(0, &st) != 0) {
        err = errnoError("stat", "standard input", errno);
        return false;
    }
    // A pipe or a redirected regular file gives false. The caller tells a failed check from a
    // plain false by err.
    return S_ISCHR(st.st_mode);
}

Res<std::string> readStdin(size_t limit) {
    std::string out;
    char buf[4096];
    // Stops at exactly limit bytes, with no extra byte as in readAll, so a full result does not
    // show whether more was waiting.
    while (out.size() < limit) {
        ssize_t n = ::read(0, buf, std::min(sizeof buf, limit - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError("read", "standard input", errno);
        }
        if (n == 0) break;
        out.append(buf, (size_t)n);
    }
    return out;
}

void onStopSignals(std::function<void()> handler) {
    // The signals are taken by a thread of their own with sigwait, so the handler runs as a
    // normal task and not in signal context.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // sigwait needs the signals blocked, and new threads inherit the mask of their creator.
    // Threads started before this call keep their own mask, so it belongs ahead of them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, handler = std::move(handler)] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0) handler();
        }
    }).detach();
}

void exitNow(int code) {
    // _Exit runs no destructors or atexit handlers and need not flush, so buffered output has to
    // go out first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Error randomBytes(void* buf, size_t n) {
    gcry_randomize(buf, n, GCRY_STRONG_RANDOM);
    return {};
}

int64_t localOffsetSeconds(SystemTime at) {
    time_t t = std::chrono::system_clock::to_time_t(at);
    struct tm lt;
    localtime_r(&t, &lt);
    // Seconds east of UTC in force at the given moment, daylight saving included: two hours ahead
    // gives 7200.
    return lt.tm_gmtoff;
}

}  // namespace sys

// ---- The Windows services (filled in below) ------------------------------------------------------
namespace sys {
void attachConsole() {}
void showFatal(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }
Error openOutside(const std::string&) { return Error("not built yet"); }
Res<std::string> browseFolder(const std::string&) { return Error("not built yet"); }
Res<uint64_t> linkCount(const std::string&) { return (uint64_t)1; }
Error restrict(const std::string&, bool) { return {}; }
Res<bool> tryLock(File&) { return true; }
Error restart(const std::string&) { return Error("not built yet"); }
Res<std::string> autostartCommand() { return std::string(); }
Error writeAutostart(const std::vector<std::string>&) { return Error("not built yet"); }
Error removeAutostart() { return {}; }
Res<std::vector<SystemTime>> findGames() { return std::vector<SystemTime>{}; }
Res<SystemTime> processStart(int) { return Error("not built yet"); }
std::string autostartLine(const std::vector<std::string>&) { return {}; }
}  // namespace sys
