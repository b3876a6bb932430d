#include "core/gamepath.h"

#include "base/text.h"
#include "platform/sys.h"

const ErrorKind kUnreadable{"The WoW folder cannot be read at the moment"};

namespace {
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; k++)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        if (n == 2 && c < 0xC2) return false;
        i += n;
    }
    return true;
}

std::string trimQuotes(std::string s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.erase(s.begin());
    while (!s.empty() && space(s.back())) s.pop_back();
    while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.erase(s.begin());
    while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.pop_back();
    return s;
}

Error unreadable(const Error& cause) {
    return Error("The WoW folder cannot be read at the moment: " + cause.message(), cause.kinds()).with(kUnreadable);
}
}  // namespace

std::string expandHome(const std::string& path) {
    bool home = path == "~" || path.rfind("~/", 0) == 0;
#ifdef _WIN32
    home = home || path.rfind("~\\", 0) == 0;
#endif
    if (!home) return path;
    auto h = sys::homeDir();
    if (!h.ok()) return path;
    return h.value + path.substr(1);
}

std::string typedDir(const std::string& path) {
    std::string p = expandHome(path);
    if (sys::lstat(p).ok()) return p;
    return expandHome(trimQuotes(path));
}

Error lookError(const Error& err, const Error& notFound) {
    if (!err || err.is(kNotExist)) return notFound;
    return unreadable(err);
}

Res<std::string> foreverDir(const std::string& path) {
    if (path.empty()) return Error("Give the World of Warcraft folder, the one holding _forever_.");
    Error notFound = errorf("No _forever_ folder in %s. Start WoW Forever once, then try again.", path);
    auto abs = absolute(path);
    if (!abs.ok()) return lookError(abs.err, notFound);
    if (!validUtf8(abs.value))
        return errorf("The name of the folder %q is not valid UTF-8. Rename the folder, then try again.", abs.value);
    Error running = notFound;
    std::string candidates[2] = {abs.value, sys::join(abs.value, "_forever_")};
    for (const auto& c : candidates) {
        if (!equalFold(sys::baseName(c), "_forever_")) continue;
        auto st = sys::stat(c);
        if (st.ok() && st.value.kind == sys::Kind::dir) return c;
        Error why = st.ok() ? Error() : st.err;
        if (why && why.is(kNotExist)) why = Error();
        if (why) running = lookError(why, running);
    }
    return running;
}

std::vector<std::string> searchCandidates() {
    std::vector<std::string> out;
#ifdef _WIN32
    for (char drive : std::string("CDEFGH"))
        for (const char* prefix : {"Program Files (x86)\\", "Program Files\\", "", "Games\\"})
            out.push_back(std::string(1, drive) + ":\\" + prefix + "World of Warcraft");
#else
    std::string prefix;
    if (!sys::getEnv("WINEPREFIX", prefix) || prefix.empty()) {
        auto h = sys::homeDir();
        prefix = h.ok() ? sys::join(h.value, ".wine") : "";
    }
    if (!prefix.empty())
        for (const char* p : {"Program Files (x86)/", "Program Files/", "", "Games/"})
            out.push_back(sys::join(sys::join(prefix, "drive_c"), std::string(p) + "World of Warcraft"));
    auto h = sys::homeDir();
    if (h.ok()) out.push_back(sys::join(h.value, "Games/World of Warcraft"));
#endif
    return out;
}

std::string findWoW() {
    std::string found;
    // An empty drive must not bring up the system's "no disk" box while the drives are tried.
    sys::probeQuietly([&] {
        for (const auto& c : searchCandidates()) {
            auto f = foreverDir(c);
            if (f.ok()) {
                found = f.value;
                return;
            }
        }
    });
    return found;
}

Res<std::string> absolute(const std::string& path) { return sys::fullPath(path); }
