// The Windows side of the platform layer: the Win32 calls, wide-character forms throughout.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on
#include <gcrypt.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "sys.h"
#include "sys_windows.h"

namespace sys {

namespace {
// Both are filled by initProcess and empty before it; args() and programPath() return references
// to them.
std::vector<std::string> g_args;
std::string g_program;

std::vector<const ErrorKind*> kindsOfCode(DWORD code) {
    std::vector<const ErrorKind*> kinds;
    // A missing file and a missing parent directory have separate codes but are the same kind to
    // callers.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kinds.push_back(&kNotExist);
    // CreateFileW reports the first code for CREATE_NEW, CreateDirectoryW the second; makeDirAll
    // depends on the latter being kExist.
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) kinds.push_back(&kExist);
    if (code == ERROR_ACCESS_DENIED) kinds.push_back(&kPermission);
    return kinds;
}

int64_t fileTimeToUnixNs(FILETIME ft) {
    // The two 32-bit halves are joined through the union, then the distance from 1601 to 1970 is
    // taken off. One step past 1970 gives 100; earlier times come out negative.
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    // 100-nanosecond steps since 1601-01-01.
    return ((int64_t)u.QuadPart - 116444736000000000LL) * 100;
}

Status toStatus(DWORD attrs, DWORD sizeHigh, DWORD sizeLow, FILETIME mod, bool followed) {
    Status s;
    // Tested before the directory bit, because a link to a directory carries both attributes. With
    // followed set the data already describes the target, so the reparse bit no longer means a
    // link.
    if (!followed && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) s.kind = Kind::link;
    else if (attrs & FILE_ATTRIBUTE_DIRECTORY) s.kind = Kind::dir;
    else if (attrs & FILE_ATTRIBUTE_DEVICE) s.kind = Kind::other;
    else s.kind = Kind::regular;
    // A high half of 1 and a low half of 5 give 4294967301. The cast comes before the shift, which
    // would otherwise push the bits out of a 32-bit value.
    s.size = ((int64_t)sizeHigh << 32) | sizeLow;
    s.modNs = fileTimeToUnixNs(mod);
    return s;
}
}  // namespace

// ---- Conversions and errors shared with the rest of the Windows side ---------------------------

Res<std::wstring> widen(std::string_view s) {
    // Win32 calls read up to the first zero character, so such a path would silently name a
    // different, shorter one.
    if (s.find('\0') != std::string_view::npos) return Error("the text holds a zero character");
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (s.empty()) return std::wstring();
    // The first call only measures and the second fills. As the length is passed explicitly, n
    // counts no ending zero. With flags 0, invalid UTF-8 is replaced and does not make the call
    // fail.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    if (n <= 0) return lastError("convert to UTF-16");
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s((size_t)std::max(n, 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
    return s;
}

// Builds "op: message" with the system's own text, or the message alone when op is empty. The
// kinds come from the code, so callers need not look at the text, which depends on the system
// language.
Error codeError(const std::string& op, DWORD code) {
    // With ALLOCATE_BUFFER the function stores a pointer it allocated into buf, hence the odd cast
    // and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, since no
    // arguments are given for them.
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, (LPWSTR)&buf, 0, nullptr);
    std::string text;
    if (n && buf) {
        text = narrow(std::wstring_view(buf, n));
        // System messages end in a line break, which would split the error text when it is joined
        // with others.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
    }
    if (buf) LocalFree(buf);
    if (text.empty()) text = "Windows error " + std::to_string(code);
    return Error(op.empty() ? text : op + ": " + text, kindsOfCode(code));
}

// Has to follow the failed call directly, as a later Win32 call may overwrite the code.
Error lastError(const std::string& op) { return codeError(op, GetLastError()); }

// ---- Files ------------------------------------------------------------------------------------

File& File::operator=(File&& o) noexcept {
    // Assigning a file to itself must not close its handle.
    if (this != &o) {
        close();
        h_ = o.h_;
        path_ = std::move(o.path_);
        // Ownership has moved, so the source's destructor must find nothing to close.
        o.h_ = -1;
    }
    return *this;
}

File::~File() { close(); }

Error File::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile counts in 32 bits, so larger texts go out in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three calls.
        DWORD chunk = (DWORD)std::min<size_t>(bytes.size(), 1 << 30), done = 0;
        if (!WriteFile((HANDLE)h_, bytes.data(), chunk, &done, nullptr)) return lastError("write " + path_);
        bytes.remove_prefix(done);
    }
    return {};
}

// Gives 0 at the end of the input. A request above 1 GiB is cut to that, so callers must be ready
// for fewer bytes than they asked for.
Res<size_t> File::read(char* buf, size_t n) {
    DWORD done = 0;
    if (!ReadFile((HANDLE)h_, buf, (DWORD)std::min<size_t>(n, 1 << 30), &done, nullptr)) {
        DWORD code = GetLastError();
        // When the writer of a pipe closes its end, Windows reports a broken pipe; here that is a
        // normal end of input.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return (size_t)0;
        return codeError("read " + path_, code);
    }
    return (size_t)done;
}

Res<std::string> File::readAll(int64_t limit) {
    std::string out;
    char buf[65536];
    for (;;) {
        size_t want = sizeof buf;
        if (limit >= 0) {
            // One byte more than the limit is allowed, so that a caller can see the file is
            // longer: limit 10 gives 11 bytes for a 50-byte file. A negative limit reads to the
            // end.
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
    if (!FlushFileBuffers((HANDLE)h_)) return lastError("sync " + path_);
    return {};
}

Error File::close() {
    if (h_ == -1) return {};
    HANDLE h = (HANDLE)h_;
    // Cleared first, so neither a second close() nor the destructor hands the same handle value to
    // CloseHandle again, even after a failure.
    h_ = -1;
    if (!CloseHandle(h)) return lastError("close " + path_);
    return {};
}

Res<int64_t> File::size() {
    LARGE_INTEGER li;
    if (!GetFileSizeEx((HANDLE)h_, &li)) return lastError("stat " + path_);
    return (int64_t)li.QuadPart;
}

// Sets the end of the file by handle, which leaves the file position alone; SetEndOfFile would cut
// at the current position.
Error File::truncate(int64_t length) {
    FILE_END_OF_FILE_INFO info;
    info.EndOfFile.QuadPart = length;
    if (!SetFileInformationByHandle((HANDLE)h_, FileEndOfFileInfo, &info, sizeof info))
        return lastError("truncate " + path_);
    return {};
}

Error File::seek(int64_t offset) {
    LARGE_INTEGER li;
    li.QuadPart = offset;
    if (!SetFilePointerEx((HANDLE)h_, li, nullptr, FILE_BEGIN)) return lastError("seek " + path_);
    return {};
}

// The mode argument is ignored here. A path that cannot be converted fails before anything is
// opened.
Res<File> openFile(const std::string& path, unsigned flags, int) {
    auto w = widen(path);
    if (!w.ok()) return errorf("open %s: %w", path, w.err);
    DWORD access = GENERIC_READ;
    if (flags & kReadWrite) access = GENERIC_READ | GENERIC_WRITE;
    else if (flags & kWrite) access = GENERIC_WRITE;
    // With FILE_APPEND_DATA but no general write right, the system puts each write at the current
    // end of the file, whatever the position.
    if (flags & kAppend) access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA;
    DWORD disposition = OPEN_EXISTING;
    // The order matters: kExclusive must be tested first so that an existing file is refused and
    // not emptied. kExclusive and kAppend do not create a file without kCreate.
    if ((flags & kCreate) && (flags & kExclusive)) disposition = CREATE_NEW;
    else if ((flags & kCreate) && (flags & kTruncate)) disposition = CREATE_ALWAYS;
    else if (flags & kCreate) disposition = OPEN_ALWAYS;
    else if (flags & kTruncate) disposition = TRUNCATE_EXISTING;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};  // never inherited
    // The sharing flags let other handles read, write, rename or delete the file while it is open,
    // closer to how Linux behaves.
    HANDLE h = CreateFileW(w.value.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
    return File((intptr_t)h, path);
}

Res<Status> lstat(const std::string& path) {
    auto w = widen(path);
    if (!w.ok()) return errorf("lstat %s: %w", path, w.err);
    WIN32_FILE_ATTRIBUTE_DATA d;
    // Reads the attributes of the name itself, so a link is reported as a link; stat() below opens
    // the path and thereby follows it.
    if (!GetFileAttributesExW(w.value.c_str(), GetFileExInfoStandard, &d)) return lastError("lstat " + path);
    return toStatus(d.dwFileAttributes, d.nFileSizeHigh, d.nFileSizeLow, d.ftLastWriteTime, false);
}

Res<Status> stat(const std::string& path) {
    auto w = widen(path);
    if (!w.ok()) return errorf("stat %s: %w", path, w.err);
    // Access 0 asks for attributes only, so the contents need not be readable.
    // FILE_FLAG_BACKUP_SEMANTICS is required to open a directory at all.
    HANDLE h = CreateFileW(w.value.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("stat " + path);
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(h, &info);
    // The error is taken before CloseHandle, which could replace the last error code.
    Error err = ok ? Error() : lastError("stat " + path);
    CloseHandle(h);
    if (err) return err;
    return toStatus(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime, true);
}

Error makeDir(const std::string& path, int) {
    auto w = widen(path);
    if (!w.ok()) return errorf("mkdir %s: %w", path, w.err);
    if (!CreateDirectoryW(w.value.c_str(), nullptr)) return lastError("mkdir " + path);
    return {};
}

// Secures the parent first, then creates the last name: "C:\a\b" leads to "C:\a" and then to
// "C:\", which dirName returns unchanged.
Error makeDirAll(const std::string& path, int mode) {
    auto st = stat(path);
    if (st.ok()) {
        if (st.value.kind == Kind::dir) return {};
        return codeError("mkdir " + path, ERROR_DIRECTORY);
    }
    std::string parent = dirName(path);
    // Requiring a shorter parent makes certain that the recursion ends.
    if (!parent.empty() && parent != path && parent.size() < path.size()) {
        if (auto err = makeDirAll(parent, mode)) return err;
    }
    auto err = makeDir(path, mode);
    // Someone else may have created the directory in the meantime; that is success as long as it
    // is a directory now.
    if (err && err.is(kExist)) {
        auto again = stat(path);
        if (again.ok() && again.value.kind == Kind::dir) return {};
    }
    return err;
}

Error rename(const std::string& from, const std::string& to) {
    auto a = widen(from);
    auto b = widen(to);
    if (!a.ok() || !b.ok()) return errorf("rename %s %s: %w", from, to, a.ok() ? b.err : a.err);
    // An existing target file is replaced. Copying is not allowed, so moving a file to another
    // volume fails.
    if (!MoveFileExW(a.value.c_str(), b.value.c_str(), MOVEFILE_REPLACE_EXISTING))
        return lastError("rename " + from + " " + to);
    return {};
}

Error remove(const std::string& path) {
    auto w = widen(path);
    if (!w.ok()) return errorf("remove %s: %w", path, w.err);
    if (DeleteFileW(w.value.c_str())) return {};
    DWORD code = GetLastError();
    // DeleteFileW cannot remove a directory, so a failure leads to this second attempt, which
    // works for empty directories.
    if (RemoveDirectoryW(w.value.c_str())) return {};
    DWORD code2 = GetLastError();
    // DeleteFileW answers access denied for a directory too. ERROR_DIRECTORY from the second call
    // means it was no directory, so the first code stands; otherwise the second one, such as "not
    // empty", says more.
    if (code == ERROR_ACCESS_DENIED && code2 != ERROR_DIRECTORY) code = code2;
    return codeError("remove " + path, code);
}

Res<std::string> readFile(const std::string& path) {
    auto f = openFile(path, kRead);
    if (!f.ok()) return f.err;
    return f.value.readAll();
}

Res<std::vector<std::string>> listDir(const std::string& path) {
    // The search takes a pattern, not a directory: "C:\a" becomes "C:\a\*".
    auto w = widen(join(path, "*"));
    if (!w.ok()) return errorf("open %s: %w", path, w.err);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(w.value.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
    std::vector<std::string> names;
    // FindFirstFileW has already delivered an entry, so it is handled before the next one is
    // fetched.
    do {
        std::string n = narrow(fd.cFileName);
        if (n != "." && n != "..") names.push_back(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

char separator() { return '\\'; }

namespace {
bool isSep(char c) { return c == '\\' || c == '/'; }
}

std::string join(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    std::string out(a);
    // A slash of either kind at the end of a is kept; a backslash is added only where neither is
    // present.
    if (!isSep(out.back())) out += '\\';
    out.append(b);
    return out;
}

// "C:\a\b\" gives "C:\a", "C:\a" gives "C:\", and a bare "a" gives ".".
std::string dirName(std::string_view path) {
    // Keep a drive root ("C:\") whole.
    while (path.size() > 3 && isSep(path.back())) path.remove_suffix(1);
    size_t p = path.find_last_of("\\/");
    if (p == std::string_view::npos) return ".";
    // The backslash must stay with the drive, because "C:" alone means the current directory of
    // that drive.
    if (p == 2 && path.size() > 1 && path[1] == ':') return std::string(path.substr(0, 3));
    if (p == 0) return std::string(path.substr(0, 1));
    return std::string(path.substr(0, p));
}

// Unlike dirName it strips a drive root as well: "C:\" gives "C:", while "C:\a\b.txt" gives
// "b.txt".
std::string baseName(std::string_view path) {
    while (path.size() > 1 && isSep(path.back())) path.remove_suffix(1);
    size_t p = path.find_last_of("\\/");
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

// "C:a" and "\a" are not absolute, since they depend on the current directory or drive.
bool isAbsolute(std::string_view path) {
    if (path.size() >= 3 && path[1] == ':' && isSep(path[2])) return true;
    return path.size() >= 2 && isSep(path[0]) && isSep(path[1]);  // \\server\share
}

std::string nullDevice() { return "NUL"; }

Res<std::string> fullPath(const std::string& path) {
    if (path.empty()) return Error("the path is empty");
    auto w = widen(path);
    if (!w.ok()) return w.err;
    // The measuring call counts the ending zero, the filling call does not; so n is set again and
    // cuts the zero off the result.
    DWORD n = GetFullPathNameW(w.value.c_str(), 0, nullptr, nullptr);
    if (n == 0) return lastError("full path of " + path);
    std::wstring buf(n, L'\0');
    n = GetFullPathNameW(w.value.c_str(), n, buf.data(), nullptr);
    if (n == 0) return lastError("full path of " + path);
    // The system resolves "." and ".." without the path having to exist: "C:\a\..\b\" becomes
    // "C:\b\", and the loop below takes off the last separator but keeps "C:\" whole.
    std::string out = narrow(std::wstring_view(buf.data(), n));
    while (out.size() > 3 && (out.back() == '\\' || out.back() == '/')) out.pop_back();
    return out;
}

// ---- Process and environment ------------------------------------------------------------------

void initProcess(int, char**) {
    // Output is written byte for byte, as on Linux: no "\r" is added before each "\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int n = 0;
    // The wide command line is split again because the arguments of main are in the process code
    // page and could lose characters. The result is one block, freed with LocalFree.
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 1; argv && i < n; i++) g_args.push_back(narrow(argv[i]));
    if (argv) LocalFree(argv);
    std::wstring buf(32768, L'\0');
    // len leaves off the unused rest of the buffer; on failure it is 0 and the program path stays
    // empty.
    DWORD len = GetModuleFileNameW(nullptr, buf.data(), (DWORD)buf.size());
    g_program = narrow(std::wstring_view(buf.data(), len));
    // This must be the first libgcrypt call; randomBytes relies on it having been made.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

const std::vector<std::string>& args() { return g_args; }
const std::string& programPath() { return g_program; }
int pid() { return (int)GetCurrentProcessId(); }

bool getEnv(const std::string& name, std::string& value) {
    auto w = widen(name);
    if (!w.ok()) return false;
    // Called with no buffer, it returns the size with the ending zero, while the second call
    // returns the length without it. A variable that exists but is empty gives true and an empty
    // value.
    DWORD n = GetEnvironmentVariableW(w.value.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        value.clear();
        return true;
    }
    std::wstring buf(n, L'\0');
    n = GetEnvironmentVariableW(w.value.c_str(), buf.data(), n);
    value = narrow(std::wstring_view(buf.data(), n));
    return true;
}

void unsetEnv(const std::string& name) {
    auto w = widen(name);
    if (w.ok()) {
        SetEnvironmentVariableW(w.value.c_str(), nullptr);
        // The C runtime keeps its own copy of the environment, which SetEnvironmentVariableW does
        // not touch. "NAME=" removes the name there, so getenv agrees with getEnv.
        _wputenv((w.value + L"=").c_str());
    }
}

void setEnv(const std::string& name, const std::string& value) {
    auto w = widen(name);
    auto v = widen(value);
    // If the name or the value cannot be converted, nothing is changed and nothing is reported.
    if (w.ok() && v.ok()) {
        SetEnvironmentVariableW(w.value.c_str(), v.value.c_str());
        _wputenv((w.value + L"=" + v.value).c_str());
    }
}

Res<std::string> configRoot() {
    std::string v;
    // Unset and empty are treated alike; the case of the name does not matter to Windows.
    if (!getEnv("AppData", v) || v.empty()) return Error("%AppData% is not defined");
    return v;
}

Res<std::string> homeDir() {
    std::string v;
    if (!getEnv("USERPROFILE", v) || v.empty()) return Error("%userprofile% is not defined");
    return v;
}

bool stdinIsTerminal(Error& err) {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    // A process without a console or redirection may have no input handle at all, which is
    // reported through err and not as a plain false.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        err = Error("standard input cannot be examined");
        return false;
    }
    DWORD type = GetFileType(h);
    // FILE_TYPE_UNKNOWN is also a valid answer; only the last error code tells it from a failed
    // call.
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
        err = lastError("examine standard input");
        return false;
    }
    return type == FILE_TYPE_CHAR;
}

Res<std::string> readStdin(size_t limit) {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    // Borrows the process's handle to reuse File::read and its treatment of closed pipes. ~File
    // would close standard input, so the handle is released before any return; that is why the
    // loop keeps the error and breaks.
    File in((intptr_t)h, "standard input");
    std::string out;
    char buf[4096];
    Error err;
    while (out.size() < limit) {
        auto r = in.read(buf, std::min(sizeof buf, limit - out.size()));
        if (!r.ok()) {
            err = r.err;
            break;
        }
        if (r.value == 0) break;
        out.append(buf, r.value);
    }
    (void)in.release();
    if (err) return err;
    return out;
}

namespace {
// Set before consoleHandler is registered and not freed, because the system may call that function
// on another thread at any time until the process ends.
std::function<void()>* g_stopHandler = nullptr;

BOOL WINAPI consoleHandler(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT ||
        type == CTRL_SHUTDOWN_EVENT || type == CTRL_LOGOFF_EVENT) {
        // The handler is copied into a thread of its own, so the system's callback returns without
        // waiting for it. Repeated events start it again, possibly while an earlier run is still
        // going.
        if (g_stopHandler) std::thread(*g_stopHandler).detach();
        // TRUE marks the event as handled, so for Ctrl+C and Ctrl+Break the default handler does
        // not end the process.
        return TRUE;
    }
    return FALSE;
}
}  // namespace

void onStopSignals(std::function<void()> handler) {
    g_stopHandler = new std::function<void()>(std::move(handler));
    SetConsoleCtrlHandler(consoleHandler, TRUE);
}

void exitNow(int code) {
    // _Exit does not promise to write out buffered text, and it skips destructors and atexit
    // handlers.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void sleepMs(int ms) { Sleep((DWORD)ms); }

Error randomBytes(void* buf, size_t n) {
    // The call returns no status, so the result is success whenever it comes back.
    gcry_randomize(buf, n, GCRY_STRONG_RANDOM);
    return {};
}

int64_t localOffsetSeconds(SystemTime at) {
    time_t t = std::chrono::system_clock::to_time_t(at);
    struct tm lt;
    localtime_s(&lt, &t);
    // The local clock fields are read back as if they were UTC, and the difference is the offset:
    // 12:00 UTC shown as 14:00 local gives 7200. Daylight saving at that moment is included.
    return (int64_t)(_mkgmtime(&lt) - t);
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
