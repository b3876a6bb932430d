// The platform layer: the facilities of the operating system that the program uses (child
// processes are in proc.h, the desktop's dialogs and opener in desktop.h).
//
// sys_windows.cpp makes the Win32 calls; sys_posix.cpp is its Linux counterpart with the same
// functions. Nothing above this header names a platform. Paths and texts are UTF-8 throughout;
// the Windows side converts them to UTF-16, and a text holding a zero character cannot be
// converted (the call fails with that conversion error). Handles are never inherited by children.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace sys {

using SystemTime = std::chrono::system_clock::time_point;

// ---- Files ------------------------------------------------------------------------------------

enum OpenFlags : unsigned {
    kRead = 0x0,
    kWrite = 0x1,
    kReadWrite = 0x2,
    kCreate = 0x4,
    kExclusive = 0x8,  // with kCreate: fail when the file exists
    kAppend = 0x10,
    kTruncate = 0x20,
    kNonBlock = 0x40,  // a pipe or device in the file's place does not hold the open (and its reads) up
};

// An open file. Move-only; closes itself unless released.
class File {
public:
    File() = default;
    explicit File(intptr_t handle, std::string path) : h_(handle), path_(std::move(path)) {}
    File(File&& o) noexcept : h_(o.h_), path_(std::move(o.path_)) { o.h_ = -1; }
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool isOpen() const { return h_ != -1; }
    intptr_t native() const { return h_; }  // file descriptor or HANDLE
    const std::string& path() const { return path_; }
    // Gives up ownership without closing (a standard handle that belongs to the process).
    intptr_t release() {
        intptr_t h = h_;
        h_ = -1;
        return h;
    }

    Error write(std::string_view bytes);                 // writes all of it
    Res<size_t> read(char* buf, size_t n);               // 0 at the end
    Res<std::string> readAll(int64_t limit = -1);        // limit+1 bytes read means "too large"
    Error sync();                                        // flush to disk
    Error close();
    Res<int64_t> size();
    Error truncate(int64_t length);
    Error seek(int64_t offset);

private:
    intptr_t h_ = -1;
    std::string path_;
};

Res<File> openFile(const std::string& path, unsigned flags, int mode = 0600);

enum class Kind { regular, dir, link, other };

struct Status {
    Kind kind = Kind::other;
    int64_t size = 0;
    int64_t modNs = 0;  // modification time, nanoseconds since 1970
};

Res<Status> lstat(const std::string& path);  // does not follow a final link (or junction)
Res<Status> stat(const std::string& path);   // follows links

Error makeDir(const std::string& path, int mode = 0700);     // kExist when it is there
Error makeDirAll(const std::string& path, int mode = 0700);  // with every missing parent
Error rename(const std::string& from, const std::string& to);  // replaces the target
// Whether another file can be renamed over this one: Windows refuses it for a running program
// file (whose name can only be moved away), which it tells by refusing to open it for writing.
bool canReplace(const std::string& path);
// A second name for an existing file (a hard link); kExist when the new name is taken.
Error link(const std::string& existing, const std::string& to);
Error remove(const std::string& path);                         // a file or an empty folder
Res<std::string> readFile(const std::string& path);
// Opens a file for the user alone, creating it when missing: the flags as for openFile, the
// owner-only access set on the open file. Refuses a file that is a link (or no regular file)
// or belongs to another user, and a folder that is a link, so nothing lands where a link points.
Res<File> openPrivate(const std::string& path, unsigned flags);
Res<std::vector<std::string>> listDir(const std::string& path);  // names, sorted bytewise

// Path text helpers for the platform's separators.
char separator();
std::string join(std::string_view a, std::string_view b);
std::string dirName(std::string_view path);
std::string baseName(std::string_view path);
bool isAbsolute(std::string_view path);
// The full, cleaned form of a path against the current folder; no test that it exists.
Res<std::string> fullPath(const std::string& path);
std::string nullDevice();

// ---- Process and environment ------------------------------------------------------------------

// Called once at the start of main with its arguments; takes the program's own path then.
void initProcess(int argc, char** argv);
const std::vector<std::string>& args();  // the arguments after the program's name
const std::string& programPath();        // the running program file, taken once at start
int pid();
bool getEnv(const std::string& name, std::string& value);
void unsetEnv(const std::string& name);
void setEnv(const std::string& name, const std::string& value);
// The user's configuration folder: %AppData%; on Linux $XDG_CONFIG_HOME when it is an absolute
// path (the XDG rules ignore any other value), else ~/.config.
Res<std::string> configRoot();
Res<std::string> homeDir();
bool stdinIsTerminal(Error& err);  // err set when standard input cannot be examined
Res<std::string> readStdin(size_t limit);
// Calls the handler, on a thread of its own, for each request of the system to stop: SIGINT,
// SIGTERM and SIGHUP (a closed terminal) on Linux; on Windows Ctrl+C, Ctrl+Break, the console's
// close, log-off and shutdown events, and WM_ENDSESSION, which a hidden window answers. Windows
// ends the process once a console close or the end of the session is answered, so for those the
// answer waits for the handler's return: the handler returns when the stop is done.
void onStopSignals(std::function<void()> handler);
// Leaves the process at once: ends the children started with endAtExit, flushes standard output
// and error, runs no static destructors.
[[noreturn]] void exitNow(int code);
// A call that exitNow makes before the process leaves; the process layer ends its children there.
void beforeExitNow(void (*fn)());
// Ends the process as a crash or a power cut would: nothing flushed, nothing ended, no exit code of
// its own (SIGKILL on Linux; on Windows the exit code 137, as a shell reports a killed process).
[[noreturn]] void killSelf();
void sleepMs(int ms);
Error randomBytes(void* buf, size_t n);  // the cryptographic random source
int64_t localOffsetSeconds(SystemTime at);  // east of UTC

// ---- The Windows services and their Linux counterparts -----------------------------------------

void attachConsole();
Res<uint64_t> linkCount(const std::string& path);
Error restrict(const std::string& path, bool inherit);
Res<bool> tryLock(File& file);  // false: another holder has it
Res<std::string> autostartCommand();  // empty when the start at login is off
Error writeAutostart(const std::vector<std::string>& args);
Error removeAutostart();
Res<std::vector<SystemTime>> findGames();
Res<SystemTime> processStart(int pid);
// Runs a probe of drives and folders with the system's "no disk" box switched off for the calling
// thread (Windows shows one for an empty drive); on Linux it only runs the probe.
void probeQuietly(const std::function<void()>& probe);

// ---- The self-update's needs --------------------------------------------------------------------

// Whether another user owns the entry (not followed when it is a link) or its group or others may
// write it. Windows keeps that in the access list the program sets itself: always false there.
Res<bool> othersMayChange(const std::string& path);
// The permission bits of a file (0755 on Windows, which has none), and setting them (nothing on
// Windows).
Res<int> fileMode(const std::string& path);
Error setMode(const std::string& path, int mode);
// Reads what is there of the standard input, up to n bytes (0 at its end), and writes all bytes to
// the standard output: the process's own handles, also in a GUI-subsystem program on Windows.
Res<size_t> readStdinSome(char* buf, size_t n);
Error writeStdout(std::string_view bytes);

// The command line that writeAutostart stores, quoted for the platform.
std::string autostartLine(const std::vector<std::string>& args);

}  // namespace sys
