// The Linux side of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <gcrypt.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/sys.h"

namespace sys {

namespace {
std::vector<std::string> g_args;
std::string g_program;

// "open /x/y: no such file or directory", with the kind that callers test for.
Error errnoError(const std::string& op, const std::string& path, int code) {
    std::string text = op + " " + path + ": " + std::strerror(code);
    if (!text.empty()) {
        // Go-style messages are lower case after the colon.
        size_t p = op.size() + 1 + path.size() + 2;
        if (p < text.size()) text[p] = (char)std::tolower((unsigned char)text[p]);
    }
    std::vector<const ErrorKind*> kinds;
    // A missing parent (a file where a folder belongs) counts as missing, as Windows' "path not
    // found" does.
    if (code == ENOENT || code == ENOTDIR) kinds.push_back(&kNotExist);
    if (code == EEXIST) kinds.push_back(&kExist);
    if (code == EACCES || code == EPERM) kinds.push_back(&kPermission);
    return Error(std::move(text), std::move(kinds));
}

Status toStatus(const struct stat& st) {
    Status s;
    if (S_ISREG(st.st_mode)) s.kind = Kind::regular;
    else if (S_ISDIR(st.st_mode)) s.kind = Kind::dir;
    else if (S_ISLNK(st.st_mode)) s.kind = Kind::link;
    else s.kind = Kind::other;
    s.size = st.st_size;
    s.modNs = (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}
}  // namespace


Error File::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write((int)h_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError("write", path_, errno);
        }
        bytes.remove_prefix((size_t)n);
    }
    return {};
}

Res<size_t> File::read(char* buf, size_t n) {
    for (;;) {
        ssize_t r = ::read((int)h_, buf, n);
        if (r >= 0) return (size_t)r;
        if (errno != EINTR) return errnoError("read", path_, errno);
    }
}

Error File::sync() {
    if (::fsync((int)h_) != 0) return errnoError("sync", path_, errno);
    return {};
}

Error File::close() {
    if (h_ == -1) return {};
    int fd = (int)h_;
    h_ = -1;
    if (::close(fd) != 0) return errnoError("close", path_, errno);
    return {};
}

Res<int64_t> File::size() {
    struct stat st;
    if (::fstat((int)h_, &st) != 0) return errnoError("stat", path_, errno);
    return (int64_t)st.st_size;
}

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
    if (flags & kReadWrite) f |= O_RDWR;
    else if (flags & kWrite) f |= O_WRONLY;
    else f |= O_RDONLY;
    if (flags & kCreate) f |= O_CREAT;
    if (flags & kExclusive) f |= O_EXCL;
    if (flags & kAppend) f |= O_APPEND;
    if (flags & kTruncate) f |= O_TRUNC;
    if (flags & kNonBlock) f |= O_NONBLOCK;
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

Error rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errnoError("rename " + from, to, errno);
    return {};
}

bool canReplace(const std::string&) { return true; }

Error link(const std::string& existing, const std::string& to) {
    if (::link(existing.c_str(), to.c_str()) != 0) return errnoError("link " + existing, to, errno);
    return {};
}

Error remove(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return {};
    int e = errno;
    if (e == EISDIR || e == EPERM) {
        if (::rmdir(path.c_str()) == 0) return {};
        if (errno != ENOTDIR) e = errno;
    }
    return errnoError("remove", path, e);
}

Res<File> openPrivate(const std::string& path, unsigned flags) {
    // The folder and the file are opened without following a link, the file below the folder's
    // own descriptor: a link put in either place between a check and the open cannot redirect it.
    std::string dir = dirName(path), name = baseName(path);
    int d = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d < 0) {
        int e = errno;
        struct stat st;
        if ((e == ELOOP || e == ENOTDIR) && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return errorf("%s is a link; replace it with a real folder and start again", dir);
        return errnoError("open", dir, e);
    }
    int f = O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_NONBLOCK;
    if (flags & kReadWrite) f |= O_RDWR;
    else if (flags & kWrite) f |= O_WRONLY;
    else f |= O_RDONLY;
    if (flags & kExclusive) f |= O_EXCL;
    if (flags & kAppend) f |= O_APPEND;
    int fd = ::openat(d, name.c_str(), f, 0600);
    int e = errno;
    ::close(d);
    if (fd < 0) {
        if (e == ELOOP || e == ENXIO) return errorf("%s is not a regular file; remove it and start again", path);
        return errnoError("open", path, e);
    }
    File file(fd, path);
    struct stat st;
    if (::fstat(fd, &st) != 0) return errnoError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return errorf("%s is not a regular file; remove it and start again", path);
    if (st.st_uid != ::geteuid()) return errorf("%s belongs to another user; give it back to yours or remove it", path);
    if (::fchmod(fd, 0600) != 0) return errnoError("chmod", path, errno);
    // Truncated only now, so that a file refused above keeps what it holds.
    if ((flags & kTruncate) && ::ftruncate(fd, 0) != 0) return errnoError("truncate", path, errno);
    if (!(flags & kNonBlock) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return errnoError("open", path, errno);
    return file;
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
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

bool isAbsolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string nullDevice() { return "/dev/null"; }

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

void initProcess(int argc, char** argv) {
    for (int i = 1; i < argc; i++) g_args.emplace_back(argv[i]);
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) g_program.assign(buf, (size_t)n);
    else if (argc > 0) g_program = argv[0];
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    // A child or peer that has gone away makes a write fail with EPIPE; it never ends this process
    // (a trial copy that dies before its line is written, a closed pipe of -mcp).
    ::signal(SIGPIPE, SIG_IGN);
}

const std::vector<std::string>& args() { return g_args; }
const std::string& programPath() { return g_program; }
int pid() { return (int)::getpid(); }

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
    // The XDG rules: a relative path in the variable is invalid and is ignored for the default.
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && x[0] == '/') return std::string(x);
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
    return S_ISCHR(st.st_mode);
}

Res<std::string> readStdin(size_t limit) {
    std::string out;
    char buf[4096];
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

namespace {
int g_signalPipe[2] = {-1, -1};

void noteSignal(int sig) {
    int saved = errno;
    unsigned char b = (unsigned char)sig;
    (void)!::write(g_signalPipe[1], &b, 1);
    errno = saved;
}
}  // namespace

void onStopSignals(std::function<void()> handler) {
    // A signal goes to any thread that does not block it, and threads may already run (the
    // log, the server), so a handler of the whole process takes it and wakes a thread of our
    // own through a pipe: the stop runs as a normal task, not in signal context.
    if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
    // A full pipe drops the signal rather than hold the thread it landed on.
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    std::thread([fd = g_signalPipe[0], handler = std::move(handler)] {
        for (;;) {
            unsigned char b = 0;
            ssize_t n = ::read(fd, &b, 1);
            if (n == 1) handler();
            else if (n < 0 && errno != EINTR) return;
        }
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = noteSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // Started with nohup (or in the background by a script): the starter asked that a
        // closed terminal or Ctrl+C leave the program alone, and so they do.
        struct sigaction old {};
        if (sig != SIGTERM && ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

void killSelf() {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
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
    return lt.tm_gmtoff;
}

}  // namespace sys

// ---- The Windows services and their Linux counterparts ------------------------------------------
// The XDG autostart entry, flock and /proc.

namespace sys {

namespace {
const char kZeroText[] = "the text holds a zero character";

bool hasZero(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

void attachConsole() {}  // a Linux program keeps the terminal it was started from

Res<uint64_t> linkCount(const std::string& path) {
    if (hasZero(path)) return Error(kZeroText);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errnoError("stat", path, errno);
    if (S_ISDIR(st.st_mode)) return errnoError("stat", path, EISDIR);  // as on Windows: files only
    return (uint64_t)st.st_nlink;
}

Error restrict(const std::string& path, bool) {
    if (hasZero(path)) return Error(kZeroText);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errnoError("chmod", path, errno);
    if (st.st_uid != ::geteuid()) return errorf("%s belongs to another user; give it back to yours or remove it", path);
    // A folder's mode is what keeps the files in it private, so no inheritance is needed.
    mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
    if (::chmod(path.c_str(), mode) != 0) return errnoError("chmod", path, errno);
    return {};
}

Res<bool> tryLock(File& file) {
    // flock, not fcntl: an fcntl lock does not conflict within one process and vanishes when
    // any descriptor of the file is closed.
    for (;;) {
        if (::flock((int)file.native(), LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return Res<bool>(false, errnoError("lock", file.path(), errno));
    }
}

// ---- Start at login: the XDG autostart entry ---------------------------------------------------

namespace {
Res<std::string> autostartFile() {
    auto root = configRoot();
    if (!root.ok()) return root.err;
    return join(join(root.value, "autostart"), "MorvForge.desktop");
}

// The escapes of a string value in a desktop entry.
std::string escapeValue(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == ' ' && i == 0) out += "\\s";
        else out += c;
    }
    return out;
}

std::string unescapeValue(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 's') out += ' ';
        else if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else if (c == 'r') out += '\r';
        else if (c == '\\') out += '\\';
        else {
            out += '\\';
            out += c;
        }
    }
    return out;
}

std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) b--;
    return std::string(s.substr(a, b - a));
}

// The keys of the [Desktop Entry] group, their values still escaped.
std::vector<std::pair<std::string, std::string>> entryKeys(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> keys;
    bool inEntry = false;
    size_t from = 0;
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        std::string line = trim(std::string_view(text).substr(from, nl == std::string::npos ? std::string::npos : nl - from));
        from = nl == std::string::npos ? text.size() : nl + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        size_t eq = line.find('=');
        if (!inEntry || eq == std::string::npos) continue;
        keys.emplace_back(trim(std::string_view(line).substr(0, eq)), trim(std::string_view(line).substr(eq + 1)));
    }
    return keys;
}
}  // namespace

std::string autostartLine(const std::vector<std::string>& args) {
    // The quoting of an Exec key: an argument with a reserved character goes in double quotes,
    // inside which " ` $ and \ take a backslash; a literal % is written %% everywhere.
    static const std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string line;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        if (i > 0) line += ' ';
        bool quote = a.empty() || a.find_first_of(kReserved) != std::string::npos;
        if (quote) line += '"';
        for (char c : a) {
            if (c == '%') line += '%';
            else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) line += '\\';
            line += c;
        }
        if (quote) line += '"';
    }
    return line;
}

Res<std::string> autostartCommand() {
    auto path = autostartFile();
    if (!path.ok()) return path.err;
    auto text = readFile(path.value);
    if (!text.ok()) {
        if (text.err.is(kNotExist)) return std::string();
        return text.err;
    }
    std::string exec;
    bool off = false;
    for (const auto& [key, value] : entryKeys(text.value)) {
        if (key == "Exec") exec = unescapeValue(value);
        // The desktop's own switch for an autostart entry: the user turned it off there.
        if (key == "Hidden" && (value == "true" || value == "1")) off = true;
        if (key == "X-GNOME-Autostart-enabled" && (value == "false" || value == "0")) off = true;
    }
    if (off) return std::string();
    return exec;
}

Error writeAutostart(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (hasZero(a)) return Error(kZeroText);
    auto path = autostartFile();
    if (!path.ok()) return path.err;
    std::string dir = dirName(path.value);
    if (Error err = makeDirAll(dir, 0700)) return err;
    // A new file without the user's "switched off" mark, replaced whole.
    std::string text = "[Desktop Entry]\nType=Application\nName=MorvForge\nExec=" + escapeValue(autostartLine(args)) +
                       "\nTerminal=false\n";
    std::string tmp;
    Res<File> f;
    for (int attempt = 0; attempt < 100; attempt++) {
        uint32_t r = 0;
        randomBytes(&r, sizeof r);
        char name[32];
        std::snprintf(name, sizeof name, ".MorvForge-%08x.tmp", r);
        tmp = join(dir, name);
        f = openFile(tmp, kWrite | kCreate | kExclusive, 0644);
        if (f.ok() || !f.err.is(kExist)) break;
    }
    if (!f.ok()) return f.err;
    Error err = f.value.write(text);
    if (!err) err = f.value.sync();
    Error closed = f.value.close();
    if (!err) err = closed;
    if (!err) err = rename(tmp, path.value);
    if (err) remove(tmp);
    return err;
}

Error removeAutostart() {
    auto path = autostartFile();
    if (!path.ok()) return path.err;
    Error err = remove(path.value);
    if (err && !err.is(kNotExist)) return err;
    return {};
}

// ---- Running games -----------------------------------------------------------------------------

namespace {
Res<int64_t> bootTime() {
    auto text = readFile("/proc/stat");
    if (!text.ok()) return text.err;
    size_t p = text.value.find("\nbtime ");
    if (p == std::string::npos) return Error("/proc/stat names no boot time");
    return (int64_t)std::strtoll(text.value.c_str() + p + 7, nullptr, 10);
}

struct ProcStat {
    std::string comm;
    char state = '?';
    uint64_t startTicks = 0;
};

// /proc/PID/stat: "pid (comm) state ..." where comm may hold spaces and parentheses, and the
// start time is the 22nd field, in clock ticks since boot.
Res<ProcStat> readProcStat(int pid) {
    auto text = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!text.ok()) return text.err;
    const std::string& t = text.value;
    size_t open = t.find('('), close = t.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return errorf("/proc/%d/stat cannot be read", pid);
    ProcStat ps;
    ps.comm = t.substr(open + 1, close - open - 1);
    std::vector<std::string> fields;  // from field 3 (state) on
    size_t from = close + 1;
    while (from < t.size()) {
        while (from < t.size() && t[from] == ' ') from++;
        size_t end = t.find(' ', from);
        if (end == std::string::npos) end = t.size();
        if (end > from) fields.push_back(t.substr(from, end - from));
        from = end;
    }
    if (fields.size() < 20) return errorf("/proc/%d/stat cannot be read", pid);
    ps.state = fields[0].empty() ? '?' : fields[0][0];
    ps.startTicks = std::strtoull(fields[19].c_str(), nullptr, 10);
    return ps;
}

SystemTime startTime(int64_t boot, uint64_t ticks) {
    static const long hz = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
    auto since = std::chrono::nanoseconds((int64_t)(ticks / (uint64_t)hz) * 1000000000LL +
                                          (int64_t)(ticks % (uint64_t)hz) * 1000000000LL / hz);
    return SystemTime(std::chrono::seconds(boot)) + std::chrono::duration_cast<SystemTime::duration>(since);
}

// The name of the program file in the first argument; the game runs under Wine, whose
// processes show a Windows path there.
std::string firstArgBase(int pid) {
    auto text = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (!text.ok()) return {};
    std::string first = text.value.substr(0, text.value.find('\0'));
    size_t p = first.find_last_of("/\\");
    return p == std::string::npos ? first : first.substr(p + 1);
}

bool vanished(const Error& err) {
    // Gone since the folder was listed; a process of another user that /proc hides is no game
    // of this player either.
    return err.is(kNotExist) || err.is(kPermission) || err.message().find("No such process") != std::string::npos ||
           err.message().find("no such process") != std::string::npos;
}
}  // namespace

Res<SystemTime> processStart(int pid) {
    auto boot = bootTime();
    if (!boot.ok()) return boot.err;
    auto ps = readProcStat(pid);
    if (!ps.ok()) return ps.err;
    return startTime(boot.value, ps.value.startTicks);
}

Res<std::vector<SystemTime>> findGames() {
    auto boot = bootTime();
    if (!boot.ok()) return boot.err;
    auto names = listDir("/proc");
    if (!names.ok()) return names.err;
    std::vector<SystemTime> starts;
    for (const auto& name : names.value) {
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        int pid = std::atoi(name.c_str());
        auto ps = readProcStat(pid);
        if (!ps.ok()) {
            if (vanished(ps.err)) continue;
            return ps.err;
        }
        if (ps.value.state == 'Z' || ps.value.state == 'X') continue;  // ended, not yet reaped
        if (!equalFold(ps.value.comm, "Wow.exe") && !equalFold(firstArgBase(pid), "Wow.exe")) continue;
        // Another user's game on the same machine is not this player's: the folder of a process
        // belongs to the user it runs as.
        struct stat st;
        if (::stat(("/proc/" + name).c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        starts.push_back(startTime(boot.value, ps.value.startTicks));
    }
    return starts;
}

void probeQuietly(const std::function<void()>& probe) { probe(); }

}  // namespace sys

namespace sys {

Res<bool> othersMayChange(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errnoError("lstat", path, errno);
    return st.st_uid != ::geteuid() || (st.st_mode & 022) != 0;
}

Res<int> fileMode(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errnoError("stat", path, errno);
    return (int)(st.st_mode & 07777);
}

Error setMode(const std::string& path, int mode) {
    if (::chmod(path.c_str(), (mode_t)mode) != 0) return errnoError("chmod", path, errno);
    return {};
}

Res<size_t> readStdinSome(char* buf, size_t n) {
    for (;;) {
        ssize_t r = ::read(0, buf, n);
        if (r >= 0) return (size_t)r;
        if (errno != EINTR) return errnoError("read", "standard input", errno);
    }
}

Error writeStdout(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t r = ::write(1, bytes.data(), bytes.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            return errnoError("write", "standard output", errno);
        }
        bytes.remove_prefix((size_t)r);
    }
    return {};
}

}  // namespace sys
