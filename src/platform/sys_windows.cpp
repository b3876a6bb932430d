// The Windows side of the platform layer: the Win32 calls, wide-character forms throughout.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on
#include <gcrypt.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/sys.h"
#include "platform/sys_windows.h"

namespace sys {

namespace {
std::vector<std::string> g_args;
std::string g_program;

std::vector<const ErrorKind*> kindsOfCode(DWORD code) {
    std::vector<const ErrorKind*> kinds;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kinds.push_back(&kNotExist);
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) kinds.push_back(&kExist);
    if (code == ERROR_ACCESS_DENIED) kinds.push_back(&kPermission);
    return kinds;
}

int64_t fileTimeToUnixNs(FILETIME ft) {
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    // 100-nanosecond steps since 1601-01-01.
    return ((int64_t)u.QuadPart - 116444736000000000LL) * 100;
}

Status toStatus(DWORD attrs, DWORD sizeHigh, DWORD sizeLow, FILETIME mod, bool followed) {
    Status s;
    if (!followed && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) s.kind = Kind::link;
    else if (attrs & FILE_ATTRIBUTE_DIRECTORY) s.kind = Kind::dir;
    else if (attrs & FILE_ATTRIBUTE_DEVICE) s.kind = Kind::other;
    else s.kind = Kind::regular;
    s.size = ((int64_t)sizeHigh << 32) | sizeLow;
    s.modNs = fileTimeToUnixNs(mod);
    return s;
}
}  // namespace

// ---- Conversions and errors shared with the rest of the Windows side ---------------------------

Res<std::wstring> widen(std::string_view s) {
    if (s.find('\0') != std::string_view::npos) return Error("the text holds a zero character");
    if (s.empty()) return std::wstring();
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

Error codeError(const std::string& op, DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, (LPWSTR)&buf, 0, nullptr);
    std::string text;
    if (n && buf) {
        text = narrow(std::wstring_view(buf, n));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
    }
    if (buf) LocalFree(buf);
    if (text.empty()) text = "Windows error " + std::to_string(code);
    return Error(op.empty() ? text : op + ": " + text, kindsOfCode(code));
}

Error lastError(const std::string& op) { return codeError(op, GetLastError()); }

// ---- Files ------------------------------------------------------------------------------------


Error File::write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = (DWORD)std::min<size_t>(bytes.size(), 1 << 30), done = 0;
        if (!WriteFile((HANDLE)h_, bytes.data(), chunk, &done, nullptr)) return lastError("write " + path_);
        bytes.remove_prefix(done);
    }
    return {};
}

Res<size_t> File::read(char* buf, size_t n) {
    DWORD done = 0;
    if (!ReadFile((HANDLE)h_, buf, (DWORD)std::min<size_t>(n, 1 << 30), &done, nullptr)) {
        DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return (size_t)0;
        return codeError("read " + path_, code);
    }
    return (size_t)done;
}

Error File::sync() {
    if (!FlushFileBuffers((HANDLE)h_)) return lastError("sync " + path_);
    return {};
}

Error File::close() {
    if (h_ == -1) return {};
    HANDLE h = (HANDLE)h_;
    h_ = -1;
    if (!CloseHandle(h)) return lastError("close " + path_);
    return {};
}

Res<int64_t> File::size() {
    LARGE_INTEGER li;
    if (!GetFileSizeEx((HANDLE)h_, &li)) return lastError("stat " + path_);
    return (int64_t)li.QuadPart;
}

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

Res<File> openFile(const std::string& path, unsigned flags, int) {
    auto w = widen(path);
    if (!w.ok()) return errorf("open %s: %w", path, w.err);
    DWORD access = GENERIC_READ;
    if (flags & kReadWrite) access = GENERIC_READ | GENERIC_WRITE;
    else if (flags & kWrite) access = GENERIC_WRITE;
    if (flags & kAppend) access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & kCreate) && (flags & kExclusive)) disposition = CREATE_NEW;
    else if ((flags & kCreate) && (flags & kTruncate)) disposition = CREATE_ALWAYS;
    else if (flags & kCreate) disposition = OPEN_ALWAYS;
    else if (flags & kTruncate) disposition = TRUNCATE_EXISTING;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};  // never inherited
    HANDLE h = CreateFileW(w.value.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
    return File((intptr_t)h, path);
}

Res<Status> lstat(const std::string& path) {
    auto w = widen(path);
    if (!w.ok()) return errorf("lstat %s: %w", path, w.err);
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(w.value.c_str(), GetFileExInfoStandard, &d)) return lastError("lstat " + path);
    return toStatus(d.dwFileAttributes, d.nFileSizeHigh, d.nFileSizeLow, d.ftLastWriteTime, false);
}

Res<Status> stat(const std::string& path) {
    auto w = widen(path);
    if (!w.ok()) return errorf("stat %s: %w", path, w.err);
    HANDLE h = CreateFileW(w.value.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("stat " + path);
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(h, &info);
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

Error rename(const std::string& from, const std::string& to) {
    auto a = widen(from);
    auto b = widen(to);
    if (!a.ok() || !b.ok()) return errorf("rename %s %s: %w", from, to, a.ok() ? b.err : a.err);
    if (!MoveFileExW(a.value.c_str(), b.value.c_str(), MOVEFILE_REPLACE_EXISTING))
        return lastError("rename " + from + " " + to);
    return {};
}

bool canReplace(const std::string& path) {
    auto f = openFile(path, kWrite);
    if (!f.ok()) return false;  // in use or protected: its name is moved away instead
    f.value.close();
    return true;
}

Error link(const std::string& existing, const std::string& to) {
    auto a = widen(existing);
    auto b = widen(to);
    if (!a.ok() || !b.ok()) return errorf("link %s %s: %w", existing, to, a.ok() ? b.err : a.err);
    if (!CreateHardLinkW(b.value.c_str(), a.value.c_str(), nullptr)) return lastError("link " + existing + " " + to);
    return {};
}

Error remove(const std::string& path) {
    auto w = widen(path);
    if (!w.ok()) return errorf("remove %s: %w", path, w.err);
    if (DeleteFileW(w.value.c_str())) return {};
    DWORD code = GetLastError();
    if (RemoveDirectoryW(w.value.c_str())) return {};
    DWORD code2 = GetLastError();
    if (code == ERROR_ACCESS_DENIED && code2 != ERROR_DIRECTORY) code = code2;
    return codeError("remove " + path, code);
}

Res<std::string> readFile(const std::string& path) {
    auto f = openFile(path, kRead);
    if (!f.ok()) return f.err;
    return f.value.readAll();
}

Res<std::vector<std::string>> listDir(const std::string& path) {
    auto w = widen(join(path, "*"));
    if (!w.ok()) return errorf("open %s: %w", path, w.err);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(w.value.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
    std::vector<std::string> names;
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
    if (!isSep(out.back())) out += '\\';
    out.append(b);
    return out;
}

std::string dirName(std::string_view path) {
    // Keep a drive root ("C:\") whole.
    while (path.size() > 3 && isSep(path.back())) path.remove_suffix(1);
    size_t p = path.find_last_of("\\/");
    if (p == std::string_view::npos) return ".";
    if (p == 2 && path.size() > 1 && path[1] == ':') return std::string(path.substr(0, 3));
    if (p == 0) return std::string(path.substr(0, 1));
    return std::string(path.substr(0, p));
}

std::string baseName(std::string_view path) {
    while (path.size() > 1 && isSep(path.back())) path.remove_suffix(1);
    size_t p = path.find_last_of("\\/");
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

bool isAbsolute(std::string_view path) {
    if (path.size() >= 3 && path[1] == ':' && isSep(path[2])) return true;
    return path.size() >= 2 && isSep(path[0]) && isSep(path[1]);  // \\server\share
}

std::string nullDevice() { return "NUL"; }

Res<std::string> fullPath(const std::string& path) {
    if (path.empty()) return Error("the path is empty");
    auto w = widen(path);
    if (!w.ok()) return w.err;
    DWORD n = GetFullPathNameW(w.value.c_str(), 0, nullptr, nullptr);
    if (n == 0) return lastError("full path of " + path);
    std::wstring buf(n, L'\0');
    n = GetFullPathNameW(w.value.c_str(), n, buf.data(), nullptr);
    if (n == 0) return lastError("full path of " + path);
    std::string out = narrow(std::wstring_view(buf.data(), n));
    while (out.size() > 3 && (out.back() == '\\' || out.back() == '/')) out.pop_back();
    return out;
}

// ---- Process and environment ------------------------------------------------------------------

void initProcess(int, char**) {
    // First of all: from now on every DLL comes from the system folder, also those that
    // libraries load by name (libgcrypt's random source loads NETAPI32), never from the
    // program's folder or the current one.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Output is written byte for byte, as on Linux: no "\r" is added before each "\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int n = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 1; argv && i < n; i++) g_args.push_back(narrow(argv[i]));
    if (argv) LocalFree(argv);
    std::wstring buf(32768, L'\0');
    DWORD len = GetModuleFileNameW(nullptr, buf.data(), (DWORD)buf.size());
    g_program = narrow(std::wstring_view(buf.data(), len));
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

const std::vector<std::string>& args() { return g_args; }
const std::string& programPath() { return g_program; }
int pid() { return (int)GetCurrentProcessId(); }

bool getEnv(const std::string& name, std::string& value) {
    auto w = widen(name);
    if (!w.ok()) return false;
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
        _wputenv((w.value + L"=").c_str());
    }
}

void setEnv(const std::string& name, const std::string& value) {
    auto w = widen(name);
    auto v = widen(value);
    if (w.ok() && v.ok()) {
        SetEnvironmentVariableW(w.value.c_str(), v.value.c_str());
        _wputenv((w.value + L"=" + v.value).c_str());
    }
}

Res<std::string> configRoot() {
    std::string v;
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
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        err = Error("standard input cannot be examined");
        return false;
    }
    DWORD type = GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
        err = lastError("examine standard input");
        return false;
    }
    return type == FILE_TYPE_CHAR;
}

Res<std::string> readStdin(size_t limit) {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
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
std::atomic<std::function<void()>*> g_stopHandler{nullptr};

// Runs the stop and returns when it is done (in the program the stop ends the process first).
void stopAndWait() {
    if (auto* handler = g_stopHandler.load()) (*handler)();
}

LRESULT CALLBACK sessionWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;  // nothing to save that the stop does not save
    case WM_ENDSESSION:
        // FALSE: another program refused and the session goes on. TRUE: the system may end
        // the process as soon as this returns.
        if (wparam) stopAndWait();
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

// The hidden window that the system tells of a log-off or a shutdown, with a thread of its own.
// A program with windows gets no console event for those, and a message-only window gets no
// such broadcast: it is a top-level window that is never shown.
void runSessionWindow() {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = sessionWindowProc;
    wc.hInstance = module;
    wc.lpszClassName = kSessionWindowClass;
    if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;
    HWND window = CreateWindowExW(0, kSessionWindowClass, L"MorvForge", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  module, nullptr);
    if (!window) return;  // no desktop (a service session): nothing to answer
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}
}  // namespace

BOOL WINAPI consoleStop(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // The process goes on after the answer; the stop runs beside it.
        std::thread(stopAndWait).detach();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process once this returns (or about 5 s after the event).
        stopAndWait();
        return TRUE;
    default:
        return FALSE;
    }
}

void onStopSignals(std::function<void()> handler) {
    // The handler before stays alive: a stop may be running it.
    g_stopHandler = new std::function<void()>(std::move(handler));
    static bool started = [] {
        SetConsoleCtrlHandler(consoleStop, TRUE);
        std::thread(runSessionWindow).detach();
        return true;
    }();
    (void)started;
}

HMODULE systemDll(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

void killSelf() {
    TerminateProcess(GetCurrentProcess(), 128 + 9);
    for (;;) Sleep(INFINITE);
}

void sleepMs(int ms) { Sleep((DWORD)ms); }

Error randomBytes(void* buf, size_t n) {
    gcry_randomize(buf, n, GCRY_STRONG_RANDOM);
    return {};
}

int64_t localOffsetSeconds(SystemTime at) {
    time_t t = std::chrono::system_clock::to_time_t(at);
    struct tm lt;
    localtime_s(&lt, &t);
    return (int64_t)(_mkgmtime(&lt) - t);
}

}  // namespace sys

// ---- The Windows services ---------------------------------------------------------------------------
#include <sddl.h>
#include <shlobj.h>
#include <tlhelp32.h>

namespace sys {

namespace {
const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const wchar_t kValueName[] = L"MorvForge";
const size_t kMaxCommandUnits = 260;

// Appends one argument as CommandLineToArgvW reads it back: backslashes count only before a
// double quote, so those (and the ones before the closing quote) are doubled.
void appendEscaped(std::string& out, std::string_view arg, bool quoted) {
    if (quoted) out += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(quoted ? backslashes * 2 : backslashes, '\\');
    if (quoted) out += '"';
}

Error registryError(DWORD code) { return codeError("", code); }

// Reads the value "MorvForge" of a key below the current user.
enum class Read { ok, missing, failed };

Read readValue(const wchar_t* keyPath, DWORD& type, std::vector<BYTE>& data, Error& err) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return Read::missing;
    if (rc != ERROR_SUCCESS) {
        err = registryError((DWORD)rc);
        return Read::failed;
    }
    Read result = Read::ok;
    for (;;) {
        DWORD size = (DWORD)data.size();
        rc = RegQueryValueExW(key, kValueName, nullptr, &type, data.empty() ? nullptr : data.data(), &size);
        if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && data.empty() && size > 0)) {
            data.resize(size);
            continue;
        }
        if (rc == ERROR_FILE_NOT_FOUND) {
            result = Read::missing;
        } else if (rc != ERROR_SUCCESS) {
            err = registryError((DWORD)rc);
            result = Read::failed;
        } else {
            data.resize(size);
        }
        break;
    }
    RegCloseKey(key);
    return result;
}

Error deleteValue(const wchar_t* keyPath) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_SET_VALUE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return {};
    if (rc != ERROR_SUCCESS) return registryError((DWORD)rc);
    rc = RegDeleteValueW(key, kValueName);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return registryError((DWORD)rc);
    return {};
}

std::string keyName(const wchar_t* keyPath) { return narrow(keyPath); }

// The start time of a process, with the system's code beside it so that a scan can tell a
// process that ended meanwhile from a real failure.
Res<SystemTime> startOf(int pid, DWORD& code) {
    code = 0;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
    if (!h) {
        code = GetLastError();
        return codeError("", code);
    }
    FILETIME created, exited, kernel, user;
    BOOL ok = GetProcessTimes(h, &created, &exited, &kernel, &user);
    if (!ok) code = GetLastError();
    CloseHandle(h);
    if (!ok) return codeError("", code);
    int64_t ns = fileTimeToUnixNs(created);
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds(ns)));
}
}  // namespace

void attachConsole() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) return;  // redirected, or a console already
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    if (con == INVALID_HANDLE_VALUE) return;
    SetStdHandle(STD_OUTPUT_HANDLE, con);
    SetStdHandle(STD_ERROR_HANDLE, con);
    // The C runtime's stdout and stderr of a GUI program have no file yet: give both this one.
    int fd = _open_osfhandle((intptr_t)con, _O_BINARY);
    if (fd < 0) return;
    for (FILE* f : {stdout, stderr}) {
        if (_fileno(f) < 0 && !freopen("NUL", "wb", f)) continue;
        if (_dup2(fd, _fileno(f)) != 0) continue;
        SetHandleInformation((HANDLE)_get_osfhandle(_fileno(f)), HANDLE_FLAG_INHERIT, 0);
    }
    setvbuf(stderr, nullptr, _IONBF, 0);
}

Res<uint64_t> linkCount(const std::string& path) {
    auto w = widen(path);
    if (!w.ok()) return w.err;
    HANDLE h = CreateFileW(w.value.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("");
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(h, &info);
    DWORD code = ok ? 0 : GetLastError();
    CloseHandle(h);
    if (!ok) return codeError("", code);
    return (uint64_t)info.nNumberOfLinks;
}

namespace {
Res<std::wstring> userSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return lastError("");
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buf(size ? size : 1);
    BOOL ok = GetTokenInformation(token, TokenUser, buf.data(), (DWORD)buf.size(), &size);
    DWORD code = ok ? 0 : GetLastError();
    CloseHandle(token);
    if (!ok) return codeError("", code);
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(((TOKEN_USER*)buf.data())->User.Sid, &text)) return lastError("");
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}
}  // namespace

Res<std::wstring> privateSddl(bool inherit) {
    auto sid = userSid();
    if (!sid.ok()) return sid.err;
    // A protected list: nothing comes from the parent folder, and only these three have access.
    std::wstring sddl = L"D:P";
    for (const std::wstring& trustee : {std::wstring(L"SY"), std::wstring(L"BA"), sid.value})
        sddl += std::wstring(L"(A;") + (inherit ? L"OICI" : L"") + L";FA;;;" + trustee + L")";
    return sddl;
}

Error restrict(const std::string& path, bool inherit) {
    auto sddl = privateSddl(inherit);
    if (!sddl.ok()) return sddl.err;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.value.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return lastError("");
    Error err;
    auto w = widen(path);
    if (!w.ok()) {
        err = w.err;
    } else {
        HANDLE h = CreateFileW(w.value.c_str(), WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            err = lastError("");
        } else {
            if (!SetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, sd)) err = lastError("");
            CloseHandle(h);
        }
    }
    LocalFree(sd);
    return err;
}

namespace {
// The final path of an open file or folder, as the system resolved it.
std::wstring finalPath(HANDLE h) {
    std::wstring buf(32768, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), (DWORD)buf.size(), FILE_NAME_NORMALIZED);
    if (n == 0 || n >= buf.size()) return {};
    buf.resize(n);
    return buf;
}

// Whether the open file is the entry `name` of the folder `dir` itself, and not what a link
// there points to. Windows shows a link in the attributes; Wine opens a Linux link as its target,
// and only the final path tells. Both paths come from the same call, so the folder's own
// spelling (short names, a substituted drive) cannot make them differ.
bool isEntryOf(HANDLE file, const std::string& dir, const std::string& name) {
    auto wdir = widen(dir);
    auto wname = widen(name);
    if (!wdir.ok() || !wname.ok()) return false;
    HANDLE d = CreateFileW(wdir.value.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (d == INVALID_HANDLE_VALUE) return false;
    std::wstring want = finalPath(d);
    CloseHandle(d);
    if (want.empty()) return false;
    if (want.back() != L'\\') want += L'\\';
    want += wname.value;
    std::wstring got = finalPath(file);
    return !got.empty() && CompareStringOrdinal(got.c_str(), (int)got.size(), want.c_str(), (int)want.size(), TRUE) == CSTR_EQUAL;
}
}  // namespace

Res<File> openPrivate(const std::string& path, unsigned flags) {
    std::string dir = dirName(path), name = baseName(path);
    if (auto d = lstat(dir); d.ok() && d.value.kind == Kind::link)
        return errorf("%s is a link; replace it with a real folder and start again", dir);
    auto w = widen(path);
    if (!w.ok()) return errorf("open %s: %w", path, w.err);
    auto sddl = privateSddl(false);
    if (!sddl.ok()) return sddl.err;
    DWORD access = GENERIC_READ;
    if (flags & kReadWrite) access = GENERIC_READ | GENERIC_WRITE;
    else if (flags & kWrite) access = GENERIC_WRITE;
    if (flags & kAppend) access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA;
    // Truncated only after the checks, so that a file refused below keeps what it holds.
    DWORD disposition = (flags & kExclusive) ? CREATE_NEW : OPEN_ALWAYS;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};  // never inherited
    HANDLE h = CreateFileW(w.value.c_str(), access | READ_CONTROL | WRITE_DAC,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
    File file((intptr_t)h, path);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return lastError("stat " + path);
    const DWORD notRegular = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if ((info.dwFileAttributes & notRegular) || GetFileType(h) != FILE_TYPE_DISK || !isEntryOf(h, dir, name))
        return errorf("%s is not a regular file; remove it and start again", path);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.value.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return lastError("");
    BOOL set = SetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, sd);
    Error err = set ? Error() : lastError("");
    LocalFree(sd);
    if (err) return err;
    if (flags & kTruncate) {
        if (Error e = file.truncate(0)) return e;
    }
    return file;
}

Res<bool> tryLock(File& file) {
    OVERLAPPED ov{};
    if (LockFileEx((HANDLE)file.native(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
        return true;
    DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION) return false;
    return Res<bool>(false, codeError("", code));
}

Res<std::string> autostartCommand() {
    DWORD type = 0;
    std::vector<BYTE> data;
    Error err;
    Read r = readValue(kRunKey, type, data, err);
    if (r == Read::failed) return err;
    if (r == Read::missing) return std::string();
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return errorf("the value MorvForge under %s is not a text", keyName(kRunKey));
    std::wstring_view w((const wchar_t*)data.data(), data.size() / sizeof(wchar_t));
    while (!w.empty() && w.back() == L'\0') w.remove_suffix(1);
    std::string command = narrow(w);

    std::vector<BYTE> approved;
    r = readValue(kApprovedKey, type, approved, err);
    if (r == Read::failed) return err;
    if (r == Read::missing) return command;
    if (type != REG_BINARY)
        return errorf("the value MorvForge under %s is not binary", keyName(kApprovedKey));
    // The start-up manager of the system marks a start the user switched off with an odd first byte.
    if (!approved.empty() && (approved[0] & 1)) return std::string();
    return command;
}

std::string autostartLine(const std::vector<std::string>& args) {
    std::string line;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        if (i > 0) line += ' ';
        if (i == 0) {
            // The program's name ends at the next quote when it starts with one, else at the
            // first blank, and backslashes mean nothing in it; a quote cannot be kept there.
            bool quote = a.empty() || std::any_of(a.begin(), a.end(), [](char c) {
                             return c == ' ' || c == '\t' || (unsigned char)c < 0x20 || c == 0x7f;
                         });
            if (!quote) {
                line += a;
                continue;
            }
            line += '"';
            for (char c : a)
                if (c != '"') line += c;
            line += '"';
            continue;
        }
        bool quote = a.empty() || a.find_first_of(" \t") != std::string::npos;
        appendEscaped(line, a, quote);
    }
    return line;
}

Error writeAutostart(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (auto w = widen(a); !w.ok()) return w.err;
    auto line = widen(autostartLine(args));
    if (!line.ok()) return line.err;
    if (line.value.size() > kMaxCommandUnits)
        return Error("the path of MorvForge is too long for Windows; move MorvForge to a shorter path");
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return registryError((DWORD)rc);
    rc = RegSetValueExW(key, kValueName, 0, REG_SZ, (const BYTE*)line.value.c_str(),
                        (DWORD)((line.value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return registryError((DWORD)rc);
    // An earlier "switched off" mark of the user would hide the new command.
    return deleteValue(kApprovedKey);
}

Error removeAutostart() {
    if (Error err = deleteValue(kRunKey)) return err;
    return deleteValue(kApprovedKey);
}

Res<SystemTime> processStart(int pid) {
    DWORD code = 0;
    return startOf(pid, code);
}

Res<std::vector<SystemTime>> findGames() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return lastError("");
    std::vector<SystemTime> starts;
    Error err;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    BOOL more = Process32FirstW(snap, &entry);
    while (more) {
        if (CompareStringOrdinal(entry.szExeFile, -1, L"Wow.exe", -1, TRUE) == CSTR_EQUAL) {
            DWORD code = 0;
            auto start = startOf((int)entry.th32ProcessID, code);
            if (start.ok()) {
                starts.push_back(start.value);
            } else if (code != ERROR_INVALID_PARAMETER) {  // else it ended meanwhile
                err = start.err;
                break;
            }
        }
        more = Process32NextW(snap, &entry);
    }
    if (!err && !more) {
        DWORD code = GetLastError();
        if (code != ERROR_NO_MORE_FILES) err = codeError("", code);
    }
    CloseHandle(snap);
    if (err) return err;
    return starts;
}

void probeQuietly(const std::function<void()>& probe) {
    // An empty drive (a card reader, a DVD drive) would otherwise stop the search with a box.
    DWORD old = 0;
    BOOL set = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old);
    probe();
    if (set) SetThreadErrorMode(old, nullptr);
}

}  // namespace sys

namespace sys {

// The access list decides on Windows, and the program sets its own; the bits do not exist.
Res<bool> othersMayChange(const std::string& path) {
    auto st = lstat(path);
    if (!st.ok()) return st.err;
    return false;
}

Res<int> fileMode(const std::string& path) {
    auto st = stat(path);
    if (!st.ok()) return st.err;
    return 0755;
}

Error setMode(const std::string&, int) { return {}; }

// A GUI-subsystem program has no C runtime streams to speak of: the standard handles are used
// as they came from STARTF_USESTDHANDLES.
Res<size_t> readStdinSome(char* buf, size_t n) {
    File in((intptr_t)GetStdHandle(STD_INPUT_HANDLE), "standard input");
    auto r = in.read(buf, n);
    (void)in.release();
    return r;
}

Error writeStdout(std::string_view bytes) {
    File out((intptr_t)GetStdHandle(STD_OUTPUT_HANDLE), "standard output");
    Error err = out.write(bytes);
    (void)out.release();
    return err;
}

}  // namespace sys
