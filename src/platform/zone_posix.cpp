#include "platform/zone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace sys {

bool knownZone(const std::string& name) {
    if (name.empty()) return false;
    const char* dir = std::getenv("TZDIR");
    std::string path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
    // A zone file never blocks its reader; a pipe or device put in its place must not either.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    char magic[4] = {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        ssize_t n;
        do n = ::read(fd, magic, sizeof magic);
        while (n < 0 && errno == EINTR);
        ok = n == (ssize_t)sizeof magic && std::memcmp(magic, "TZif", 4) == 0;
    }
    ::close(fd);
    return ok;
}

int64_t zoneOffsetNow() {
    // localtime_r need not look at TZ again; tzset makes a changed TZ count.
    tzset();
    time_t t = std::time(nullptr);
    struct tm lt {};
    localtime_r(&t, &lt);
    return lt.tm_gmtoff;
}

}  // namespace sys
