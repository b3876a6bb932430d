// Running the tests' Linux peers (python3, openssl, ln) from both builds.
//
// The Windows tests run under Wine, which can start a Linux program but gives no handle to wait
// on and no exit code. So a peer signals its end through the file system, and `ready` tells when
// it is done; on Linux the peer is simply waited for.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "platform/proc.h"
#include "platform/sys.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace peer {

#ifdef _WIN32
namespace detail {
inline std::wstring wide(const std::string& s) {
    std::wstring w(s.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), (int)w.size());
    w.resize(n > 0 ? (size_t)n : 0);
    return w;
}
inline std::string narrow(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? (size_t)n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}
}  // namespace detail
#endif

// The Linux path of a path of this build: the path itself on Linux, the file Wine maps it to
// under Wine, and empty on a Windows that is no Wine.
inline std::string unixPath(const std::string& path) {
#ifdef _WIN32
    using Fn = char*(__cdecl*)(const wchar_t*);
    auto fn = (Fn)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (!fn) return {};
    char* u = fn(detail::wide(path).c_str());
    if (!u) return {};
    std::string out = u;
    HeapFree(GetProcessHeap(), 0, u);
    return out;
#else
    return path;
#endif
}

// The path under which this build starts a Linux program; empty where it cannot.
inline std::string programPath(const std::string& unixProgram) {
#ifdef _WIN32
    using Fn = wchar_t*(__cdecl*)(const char*);
    auto fn = (Fn)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
    if (!fn) return {};
    wchar_t* d = fn(unixProgram.c_str());
    if (!d) return {};
    std::string out = detail::narrow(d);
    HeapFree(GetProcessHeap(), 0, d);
    return out;
#else
    return unixProgram;
#endif
}

inline bool available() { return !programPath("/usr/bin/python3").empty(); }

// Runs a Linux program with arguments (Linux paths) until it ends and `ready` says yes. With
// `keep`, a program that goes on running (a server) is not waited for: once `ready` says yes
// it is handed back there.
inline Error run(const std::string& unixProgram, const std::vector<std::string>& args,
                 const std::function<bool()>& ready, int timeoutMs = 60000, sys::Process* keep = nullptr) {
    std::string program = programPath(unixProgram);
    if (program.empty()) return Error("this system cannot start " + unixProgram);
    auto p = sys::spawn(program, args);
    if (!p.ok()) return p.err;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
#ifndef _WIN32
    if (!keep) {
        auto code = p.value.wait(std::chrono::milliseconds(timeoutMs));
        if (!code.ok()) {
            p.value.kill();
            return code.err;
        }
        if (code.value != 0) return Error(unixProgram + " ended with " + std::to_string(code.value));
    }
#endif
    if (keep) *keep = std::move(p.value);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return Error(unixProgram + " did not finish in time");
        sys::sleepMs(20);
    }
    return {};
}

// The port that a peer prints on the first line of its standard output; 0 when it printed none.
inline int readPortLine(sys::Process& p) {
    std::string line;
    char c;
    while (line.size() < 16) {
        auto r = p.out().read(&c, 1);
        if (!r.ok() || r.value == 0 || c == '\n') break;
        line += c;
    }
    return std::atoi(line.c_str());
}

// The folder of the peer scripts.
inline std::string scriptsDir() { return std::string(MORV_SOURCE_DIR) + "/tests/peers/"; }

// Runs make_release.py: a real release in `out` signed by openssl with the key at `key` (made
// when missing), `more` passed on. Its outcome comes back through a file, as `run` needs.
inline Error makeRelease(const std::string& out, const std::string& key, const std::vector<std::string>& more = {}) {
    std::string done = out + ".done";
    sys::remove(done);
    std::vector<std::string> args = {scriptsDir() + "make_release.py", unixPath(out), unixPath(key), "--done",
                                     unixPath(done)};
    args.insert(args.end(), more.begin(), more.end());
    auto outcome = [&] {
        auto r = sys::readFile(done);
        return r.ok() ? r.value : std::string();
    };
    if (Error err = run("/usr/bin/python3", args, [&] { return !outcome().empty(); })) return err;
    std::string said = outcome();
    if (said != "ok\n") return Error("make_release.py: " + said);
    return {};
}

// Starts release_server.py serving `root` and hands the running process to `process`; the
// server's base address ("http://127.0.0.1:port"), read from the port file it writes.
inline Res<std::string> startReleaseServer(const std::string& root, sys::Process& process) {
    std::string portFile = root + ".port";
    if (Error err = run("/usr/bin/python3", {scriptsDir() + "release_server.py", unixPath(root), unixPath(portFile)},
                        [&] { return sys::lstat(portFile).ok(); }, 30000, &process))
        return err;
    auto port = sys::readFile(portFile);
    return "http://127.0.0.1:" + (port.ok() ? port.value : std::string());
}

}  // namespace peer
