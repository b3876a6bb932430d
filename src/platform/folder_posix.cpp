// Confined folder handles on Linux: *at calls relative to an open folder, with openat2's
// RESOLVE_BENEATH where the kernel has it and part-by-part O_NOFOLLOW opens everywhere. A final
// link that stat and a read follow is resolved below the handle's folder, as the Windows side
// judges it by where the opened file lies.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/folder.h"

namespace folder {

namespace {

Error errnoError(const std::string& op, const std::string& path, int code) {
    std::string cause = std::strerror(code);
    if (!cause.empty()) cause[0] = (char)std::tolower((unsigned char)cause[0]);
    std::vector<const ErrorKind*> kinds;
    if (code == ENOENT) kinds.push_back(&kNotExist);
    if (code == EEXIST) kinds.push_back(&kExist);
    if (code == EACCES || code == EPERM) kinds.push_back(&kPermission);
    return Error(op + " " + path + ": " + cause, std::move(kinds));
}

sys::Status toStatus(const struct stat& st) {
    sys::Status s;
    if (S_ISREG(st.st_mode)) s.kind = sys::Kind::regular;
    else if (S_ISDIR(st.st_mode)) s.kind = sys::Kind::dir;
    else if (S_ISLNK(st.st_mode)) s.kind = sys::Kind::link;
    else s.kind = sys::Kind::other;
    s.size = st.st_size;
    s.modNs = (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}

// Whether openat2 works here; a kernel or sandbox without it answers ENOSYS (or EPERM).
std::atomic<bool> g_noOpenat2{false};

int openat2Call(int dirfd, const char* path, uint64_t flags, uint64_t resolve) {
    if (g_noOpenat2.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = flags;
    how.resolve = resolve;
    if (flags & O_CREAT) how.mode = 0600;
    for (;;) {
        long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
        if (fd >= 0) return (int)fd;
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == ENOSYS || errno == EPERM) g_noOpenat2.store(true, std::memory_order_relaxed);
        return -1;
    }
}

// An open folder below the handle: owned unless it is the handle's own descriptor.
struct Dir {
    int fd = -1;
    bool owned = false;
    Dir() = default;
    Dir(int f, bool o) : fd(f), owned(o) {}
    Dir(Dir&& d) noexcept : fd(d.fd), owned(d.owned) { d.owned = false; }
    Dir& operator=(Dir&& d) noexcept {
        if (this != &d) {
            if (owned) ::close(fd);
            fd = d.fd;
            owned = d.owned;
            d.owned = false;
        }
        return *this;
    }
    ~Dir() {
        if (owned) ::close(fd);
    }
};

bool sameFile(int a, int b) {
    struct stat x, y;
    return ::fstat(a, &x) == 0 && ::fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The kernel's name for what a descriptor reached, links resolved; empty where /proc cannot tell.
std::string fdPath(int fd) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    if (n <= 0 || (size_t)n >= sizeof buf || buf[0] != '/') return {};
    return std::string(buf, (size_t)n);
}

}  // namespace

// The path-walking core, kept apart from the class so each operation stays a few lines.
struct Resolver {
    const Folder& f;
    int root;

    // The folder that holds the first n parts, each opened without following a link.
    Res<Dir> folderOf(const std::vector<std::string>& parts, size_t n) const {
        if (n == 0) return Dir(root, false);
        std::string rel = joinParts(parts, n);
        int fd = openat2Call(root, rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                             RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
        if (fd >= 0) return Dir(fd, true);
        if (errno == ENOENT || errno == EACCES) return errnoError("open", f.pathOf(rel), errno);
        // A link or file on the way, or no openat2: go part by part to name the culprit.
        Dir cur(root, false);
        for (size_t i = 0; i < n; i++) {
            int next = ::openat(cur.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                int e = errno;
                std::string here = f.pathOf(joinParts(parts, i + 1));
                struct stat st;
                if ((e == ELOOP || e == ENOTDIR) && ::fstatat(cur.fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    !S_ISDIR(st.st_mode))
                    return linkError(here);
                return errnoError("open", here, e);
            }
            cur = Dir(next, true);
        }
        return cur;
    }

    struct Place {
        Dir dir;
        std::string base;  // empty for the handle's folder itself
        std::string rel;   // the whole name, relative to the handle's folder
        std::string path;  // for messages
    };

    Res<Place> place(std::string_view name) const {
        auto parts = splitName(name, f.path());
        if (!parts.ok()) return parts.err;
        Place p;
        p.path = f.pathOf(name);
        if (parts.value.empty()) {
            p.dir = Dir(root, false);
            return p;
        }
        auto d = folderOf(parts.value, parts.value.size() - 1);
        if (!d.ok()) return d.err;
        p.dir = std::move(d.value);
        p.base = parts.value.back();
        p.rel = joinParts(parts.value, parts.value.size());
        return p;
    }

    // What the final link of a place leads to, opened with `flags`, while it stays inside the
    // handle's folder. -1 with errno: ENOENT when it leads nowhere, ELOOP when it leaves the
    // folder (the folder itself counts as leaving, as on Windows) or that cannot be told, any
    // other errno of the open.
    int followInside(const Place& p, int flags) const {
        // Resolved below the handle's folder, not below the link's own folder: a link to a file
        // elsewhere in the folder stays inside it. The parts on the way were found real folders;
        // one swapped for a link meanwhile still leads nowhere but below the folder.
        int fd = openat2Call(root, p.rel.c_str(), (uint64_t)(flags | O_CLOEXEC),
                             RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
        if (fd >= 0) {
            if (!sameFile(fd, root)) return fd;
            ::close(fd);
            errno = ELOOP;
            return -1;
        }
        if (errno != EXDEV && errno != ELOOP && errno != ENOSYS && errno != EPERM) return -1;
        // A link to an absolute path, one that leaves and comes back, or no openat2: followed to
        // its end for a look only, and taken when the kernel's name for what it reached lies
        // below the folder's own name.
        int look = ::openat(p.dir.fd, p.base.c_str(), O_PATH | O_CLOEXEC);
        if (look < 0) return -1;
        std::string top = fdPath(root), got = fdPath(look);
        if (!top.empty() && top.back() != '/') top += '/';
        if (top.empty() || got.size() <= top.size() || got.compare(0, top.size(), top) != 0) {
            ::close(look);
            errno = ELOOP;
            return -1;
        }
        if (flags & O_PATH) return look;
        // Opened again through the descriptor itself, so what was judged is what gets read.
        fd = ::open(("/proc/self/fd/" + std::to_string(look)).c_str(), flags | O_CLOEXEC);
        int e = errno;
        ::close(look);
        errno = e;
        return fd;
    }

    // The whole name as a folder, every part a real folder.
    Res<Dir> folder(std::string_view name) const {
        auto parts = splitName(name, f.path());
        if (!parts.ok()) return parts.err;
        return folderOf(parts.value, parts.value.size());
    }
};

namespace {

// The status of a place itself, a final link as the link (-1 with errno when it fails).
int lstatPlace(const Resolver::Place& p, struct stat& st) {
    return p.base.empty() ? ::fstat(p.dir.fd, &st) : ::fstatat(p.dir.fd, p.base.c_str(), &st, AT_SYMLINK_NOFOLLOW);
}

Error removeAllAt(int dirfd, const std::string& name, const std::string& path) {
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return errnoError("lstat", path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return {};
            return errnoError("open", path, errno);
        }
        DIR* d = ::fdopendir(fd);
        if (!d) {
            int e = errno;
            ::close(fd);
            return errnoError("open", path, e);
        }
        std::vector<std::string> names;
        while (struct dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            names.emplace_back(e->d_name);
        }
        std::vector<Error> errs;
        for (const auto& n : names) errs.push_back(removeAllAt(::dirfd(d), n, path + "/" + n));
        ::closedir(d);
        if (auto err = joinErrors(errs)) return err;
        if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return errnoError("remove", path, errno);
        return {};
    }
    if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) return errnoError("remove", path, errno);
    return {};
}
}  // namespace

Res<sys::Status> fileStatus(const sys::File& f) {
    struct stat st;
    if (::fstat((int)f.native(), &st) != 0) return errnoError("stat", f.path(), errno);
    return toStatus(st);
}


Error Folder::close() {
    if (h_ == -1) return {};
    int fd = (int)h_;
    h_ = -1;
    if (::close(fd) != 0) return errnoError("close", path_, errno);
    return {};
}

Res<Folder> Folder::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoError("open", path, errno);
    Folder f;
    f.h_ = fd;
    f.path_ = path;
    return f;
}

Res<Folder> Folder::openFolder(std::string_view name) const {
    Resolver r{*this, (int)h_};
    auto d = r.folder(name);
    if (!d.ok()) return d.err;
    Folder f;
    f.path_ = pathOf(name);
    if (d.value.owned) {
        f.h_ = d.value.fd;
        d.value.owned = false;
    } else {
        int fd = ::fcntl((int)h_, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return errnoError("open", f.path_, errno);
        f.h_ = fd;
    }
    return f;
}

Res<sys::Status> Folder::lstat(std::string_view name) const {
    Resolver r{*this, (int)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err;
    struct stat st;
    if (lstatPlace(p.value, st) != 0) return errnoError("lstat", p.value.path, errno);
    return toStatus(st);
}

Res<sys::Status> Folder::stat(std::string_view name) const {
    Resolver r{*this, (int)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err;
    struct stat st;
    if (lstatPlace(p.value, st) != 0) return errnoError("stat", p.value.path, errno);
    if (p.value.base.empty() || !S_ISLNK(st.st_mode)) return toStatus(st);
    int fd = r.followInside(p.value, O_PATH);
    if (fd < 0) {
        if (errno == ENOENT) return errnoError("stat", p.value.path, errno);
        return toStatus(st);  // a link that leaves the folder, or no way to follow it safely
    }
    struct stat target;
    int rc = ::fstat(fd, &target);
    int e = errno;
    ::close(fd);
    if (rc != 0) return errnoError("stat", p.value.path, e);
    return toStatus(target);
}

Res<sys::File> Folder::openFile(std::string_view name, unsigned flags, int mode) const {
    Resolver r{*this, (int)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err;
    if (p.value.base.empty()) return errnoError("open", p.value.path, EISDIR);
    int f = O_CLOEXEC;
    if (flags & sys::kReadWrite) f |= O_RDWR;
    else if (flags & sys::kWrite) f |= O_WRONLY;
    else f |= O_RDONLY;
    if (flags & sys::kCreate) f |= O_CREAT;
    if (flags & sys::kExclusive) f |= O_EXCL;
    if (flags & sys::kAppend) f |= O_APPEND;
    if (flags & sys::kTruncate) f |= O_TRUNC;
    bool readOnly = (f & O_ACCMODE) == O_RDONLY && !(flags & (sys::kCreate | sys::kTruncate | sys::kAppend));
    int fd = -1;
    if (readOnly) {
        // No wait on a pipe or device that sits where a file should be: the caller checks the kind.
        fd = ::openat(p.value.dir.fd, p.value.base.c_str(), f | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0 && errno == ELOOP) fd = r.followInside(p.value, f | O_NONBLOCK);  // a final link
        if (fd >= 0) {
            if (g_opened) g_opened(name);
            int fl = ::fcntl(fd, F_GETFL);
            if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        }
    } else {
        fd = ::openat(p.value.dir.fd, p.value.base.c_str(), f | O_NOFOLLOW, (mode_t)mode);
    }
    if (fd < 0) return errnoError("open", p.value.path, errno);
    return sys::File(fd, p.value.path);
}

Error Folder::makeDir(std::string_view name, int mode) const {
    Resolver r{*this, (int)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err;
    if (p.value.base.empty()) return errnoError("mkdir", p.value.path, EEXIST);
    if (::mkdirat(p.value.dir.fd, p.value.base.c_str(), (mode_t)mode) != 0)
        return errnoError("mkdir", p.value.path, errno);
    return {};
}

Error Folder::makeDirAll(std::string_view name, int mode) const {
    auto parts = splitName(name, path_);
    if (!parts.ok()) return parts.err;
    Dir cur((int)h_, false);
    for (size_t i = 0; i < parts.value.size(); i++) {
        const std::string& part = parts.value[i];
        std::string here = pathOf(joinParts(parts.value, i + 1));
        if (::mkdirat(cur.fd, part.c_str(), (mode_t)mode) != 0 && errno != EEXIST)
            return errnoError("mkdir", here, errno);
        int next = ::openat(cur.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int e = errno;
            if (e == ELOOP || e == ENOTDIR) return linkError(here);
            return errnoError("open", here, e);
        }
        cur = Dir(next, true);
    }
    return {};
}

namespace {

// Renames between the folders the two names resolve to, by their descriptors, so neither side is
// reached through a link. Without `replace` an existing target fails with EEXIST.
Error renameAt(const Folder& f, int root, std::string_view from, std::string_view to, bool replace) {
    Resolver r{f, root};
    auto a = r.place(from);
    if (!a.ok()) return a.err;
    auto b = r.place(to);
    if (!b.ok()) return b.err;
    const std::string op = "rename " + a.value.path;
    if (a.value.base.empty() || b.value.base.empty()) return errnoError(op, b.value.path, EBUSY);
    const int fromDir = a.value.dir.fd, toDir = b.value.dir.fd;
    const char* fromBase = a.value.base.c_str();
    const char* toBase = b.value.base.c_str();
    if (!replace) {
        if (::renameat2(fromDir, fromBase, toDir, toBase, RENAME_NOREPLACE) == 0) return {};
        int e = errno;
        if (e != EINVAL && e != ENOSYS) return errnoError(op, b.value.path, e);
        // A file system without the flag: the test and the rename are two steps then.
        struct stat st;
        if (::fstatat(toDir, toBase, &st, AT_SYMLINK_NOFOLLOW) == 0) return errnoError(op, b.value.path, EEXIST);
    }
    if (::renameat(fromDir, fromBase, toDir, toBase) != 0) return errnoError(op, b.value.path, errno);
    return {};
}

}  // namespace

Error Folder::rename(std::string_view from, std::string_view to) const {
    return renameAt(*this, (int)h_, from, to, true);
}

Error Folder::renameNew(std::string_view from, std::string_view to) const {
    return renameAt(*this, (int)h_, from, to, false);
}

Res<samefile::FileId> Folder::idOf(std::string_view name) const {
    Resolver r{*this, (int)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err;
    struct stat st;
    if (lstatPlace(p.value, st) != 0) return errnoError("lstat", p.value.path, errno);
    return samefile::FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

Res<samefile::FileId> fileId(const sys::File& f) {
    struct stat st;
    if (::fstat((int)f.native(), &st) != 0) return errnoError("stat", f.path(), errno);
    return samefile::FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

Error Folder::remove(std::string_view name) const {
    Resolver r{*this, (int)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err;
    if (p.value.base.empty()) return errnoError("remove", p.value.path, EBUSY);
    if (::unlinkat(p.value.dir.fd, p.value.base.c_str(), 0) == 0) return {};
    int e = errno;
    if (e == EISDIR || e == EPERM) {
        if (::unlinkat(p.value.dir.fd, p.value.base.c_str(), AT_REMOVEDIR) == 0) return {};
        if (errno != ENOTDIR) e = errno;
    }
    return errnoError("remove", p.value.path, e);
}

Error Folder::removeAll(std::string_view name) const {
    Resolver r{*this, (int)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err.is(kNotExist) ? Error() : p.err;
    if (p.value.base.empty()) return errnoError("remove", p.value.path, EBUSY);
    return removeAllAt(p.value.dir.fd, p.value.base, p.value.path);
}

Res<std::vector<Entry>> Folder::readDir(std::string_view name) const {
    Resolver r{*this, (int)h_};
    auto d = r.folder(name);
    if (!d.ok()) return d.err;
    std::string path = pathOf(name);
    int fd = ::openat(d.value.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoError("open", path, errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int e = errno;
        ::close(fd);
        return errnoError("open", path, e);
    }
    std::vector<Entry> out;
    errno = 0;
    while (struct dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        Entry en;
        en.name = e->d_name;
        switch (e->d_type) {
            case DT_REG: en.kind = sys::Kind::regular; break;
            case DT_DIR: en.kind = sys::Kind::dir; break;
            case DT_LNK: en.kind = sys::Kind::link; break;
            case DT_UNKNOWN: {
                struct stat st;
                if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) en.kind = toStatus(st).kind;
                break;
            }
            default: en.kind = sys::Kind::other; break;
        }
        out.push_back(std::move(en));
        errno = 0;
    }
    int e = errno;
    ::closedir(dir);
    if (e != 0) return errnoError("read", path, e);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

Error Folder::setTimes(std::string_view name, int64_t accessNs, int64_t modNs) const {
    Resolver r{*this, (int)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err;
    struct timespec ts[2];
    ts[0].tv_sec = (time_t)(accessNs / 1000000000LL);
    ts[0].tv_nsec = (long)(accessNs % 1000000000LL);
    ts[1].tv_sec = (time_t)(modNs / 1000000000LL);
    ts[1].tv_nsec = (long)(modNs % 1000000000LL);
    for (auto& t : ts)
        if (t.tv_nsec < 0) {
            t.tv_nsec += 1000000000L;
            t.tv_sec -= 1;
        }
    int rc = p.value.base.empty() ? ::futimens(p.value.dir.fd, ts)
                                  : ::utimensat(p.value.dir.fd, p.value.base.c_str(), ts, AT_SYMLINK_NOFOLLOW);
    if (rc != 0) return errnoError("chtimes", p.value.path, errno);
    return {};
}

}  // namespace folder
