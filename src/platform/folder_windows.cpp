// Confined folder handles on Windows: every part of a name is opened relative to the handle of
// the folder before it through the native NtCreateFile, with FILE_OPEN_REPARSE_POINT, so no
// junction or symbolic link is followed where a folder belongs, and no Win32 path parsing
// (drive letters, device names, "..") ever applies to a name. Wine opens a Linux link as what it
// leads to whatever the open asks, and shows a link to a file as the file: there a link shows
// only in where the opened handle lies (its final path), which every operation asks too.
#include <windows.h>
// clang-format off
#include <winternl.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/folder.h"
#include "platform/sys_windows.h"

namespace folder {

namespace {

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtQueryDirectoryFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
using NtSetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

struct Nt {
    NtCreateFileFn create = nullptr;
    NtQueryDirectoryFileFn query = nullptr;
    NtSetInformationFileFn set = nullptr;
    RtlNtStatusToDosErrorFn toDos = nullptr;
};

// ntdll is in every process; its calls are looked up once rather than linked.
const Nt& nt() {
    static const Nt n = [] {
        Nt r;
        HMODULE m = GetModuleHandleW(L"ntdll.dll");
        if (m) {
            r.create = (NtCreateFileFn)(void*)GetProcAddress(m, "NtCreateFile");
            r.query = (NtQueryDirectoryFileFn)(void*)GetProcAddress(m, "NtQueryDirectoryFile");
            r.set = (NtSetInformationFileFn)(void*)GetProcAddress(m, "NtSetInformationFile");
            r.toDos = (RtlNtStatusToDosErrorFn)(void*)GetProcAddress(m, "RtlNtStatusToDosError");
        }
        return r;
    }();
    return n;
}

constexpr NTSTATUS kNotADirectory = (NTSTATUS)0xC0000103L;
constexpr NTSTATUS kNoMoreFiles = (NTSTATUS)0x80000006L;
constexpr FILE_INFORMATION_CLASS kRenameInfo = (FILE_INFORMATION_CLASS)10;
constexpr FILE_INFORMATION_CLASS kRenameInfoEx = (FILE_INFORMATION_CLASS)65;
constexpr FILE_INFORMATION_CLASS kDispositionInfo = (FILE_INFORMATION_CLASS)13;
constexpr FILE_INFORMATION_CLASS kDispositionInfoEx = (FILE_INFORMATION_CLASS)64;
constexpr FILE_INFORMATION_CLASS kFullDirInfo = (FILE_INFORMATION_CLASS)2;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error statusError(const std::string& op, NTSTATUS st) {
    DWORD code = nt().toDos ? nt().toDos(st) : ERROR_GEN_FAILURE;
    return sys::codeError(op, code);
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    bool owned = false;
    Handle() = default;
    Handle(HANDLE x, bool o) : h(x), owned(o) {}
    Handle(Handle&& o) noexcept : h(o.h), owned(o.owned) { o.owned = false; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            if (owned) CloseHandle(h);
            h = o.h;
            owned = o.owned;
            o.owned = false;
        }
        return *this;
    }
    ~Handle() {
        if (owned) CloseHandle(h);
    }
};

// Opens one part relative to `dir`; the status comes back for the caller to turn into an error.
NTSTATUS openRel(HANDLE dir, const std::wstring& part, ACCESS_MASK access, ULONG disposition, ULONG options,
                 HANDLE& out) {
    if (!nt().create) return (NTSTATUS)0xC0000002L;  // not implemented
    UNICODE_STRING name;
    name.Buffer = const_cast<PWSTR>(part.c_str());
    name.Length = (USHORT)(part.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attr;
    InitializeObjectAttributes(&attr, &name, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io;
    std::memset(&io, 0, sizeof io);
    return nt().create(&out, access | SYNCHRONIZE, &attr, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll, disposition,
                       options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

std::wstring finalPath(HANDLE h) {
    std::wstring buf(512, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(h, buf.data(), (DWORD)buf.size(), FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n + 1);
    }
}

// Whether what `h` names lies inside the folder `root` (a link followed to its end).
bool inside(HANDLE root, HANDLE h) {
    std::wstring a = finalPath(root), b = finalPath(h);
    if (a.empty() || b.empty() || b.size() <= a.size()) return false;
    if (CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)a.size(), TRUE) != CSTR_EQUAL) return false;
    return a.back() == L'\\' || b[a.size()] == L'\\';
}

// A reparse tag that names another place: a junction or a symbolic link. Wine shows a Unix link
// to a folder as a reparse point with no tag at all, which counts as a link too.
bool linkTag(ULONG tag) { return tag == 0 || IsReparseTagNameSurrogate(tag); }

bool nameSurrogate(HANDLE h, DWORD attrs) {
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return true;
    return linkTag(tag.ReparseTag);
}

// Whether the folder `dir` lists `name` as a link. Wine marks a Unix link only in listings,
// never on a handle, so both are asked; on Windows they agree.
bool listedAsLink(HANDLE dir, const std::wstring& name) {
    if (!nt().query || name.empty()) return false;
    HANDLE h = INVALID_HANDLE_VALUE;
    // A handle of its own: a listing's name filter holds for the handle's first query only.
    if (!NT_SUCCESS(openRel(dir, L"", FILE_LIST_DIRECTORY, FILE_OPEN, FILE_DIRECTORY_FILE, h))) return false;
    alignas(8) unsigned char buf[sizeof(FILE_FULL_DIR_INFORMATION) + 512 * sizeof(wchar_t)];
    UNICODE_STRING filter;
    filter.Buffer = const_cast<PWSTR>(name.c_str());
    filter.Length = filter.MaximumLength = (USHORT)(name.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK io;
    std::memset(&io, 0, sizeof io);
    NTSTATUS st = nt().query(h, nullptr, nullptr, nullptr, &io, buf, sizeof buf,
                             (FILE_INFORMATION_CLASS)2 /* FileFullDirectoryInformation */, TRUE, &filter, TRUE);
    CloseHandle(h);
    if (!NT_SUCCESS(st)) return false;
    auto* e = (FILE_FULL_DIR_INFORMATION*)buf;
    return (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && linkTag(e->EaSize);
}

bool sameText(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() &&
           CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)b.size(), TRUE) == CSTR_EQUAL;
}

// Whether `h`, opened as `name` inside the folder whose final path is `dirPath`, is something
// at another place: what a link that the open followed leads to. Wine follows a Linux link
// whatever the open asks for, and shows a link to a file as that file on the handle and in the
// listing alike, so only the place the handle reached tells. Where the system gives no final
// path this tells nothing, and the reparse point stays the sign of a Windows link.
bool leadsElsewhere(const std::wstring& dirPath, const std::wstring& name, HANDLE h) {
    if (dirPath.empty() || name.empty()) return false;
    std::wstring at = finalPath(h);
    if (at.empty()) return false;
    std::wstring want = dirPath;
    if (want.back() != L'\\') want += L'\\';
    // Wine's final path drops the trailing spaces and dots of a name ("a " comes back as "a").
    std::wstring trimmed = name;
    while (!trimmed.empty() && (trimmed.back() == L' ' || trimmed.back() == L'.')) trimmed.pop_back();
    return !sameText(want + name, at) && !sameText(want + trimmed, at);
}

// Whether `h`, opened as `name` inside `dir` with FILE_OPEN_REPARSE_POINT, is not the link that
// the name is but what it leads to (Wine and a Linux link). Nothing done through such a handle
// may change anything.
bool onlyTarget(HANDLE dir, const std::wstring& name, HANDLE h) {
    return leadsElsewhere(finalPath(dir), name, h) || listedAsLink(dir, name);
}

// Whether `name` inside `dir`, opened as `h` with FILE_OPEN_REPARSE_POINT, is a link of either
// kind: a Windows link is the reparse point itself.
bool isLink(HANDLE dir, const std::wstring& name, HANDLE h, DWORD attrs) {
    return nameSurrogate(h, attrs) || onlyTarget(dir, name, h);
}

int64_t toUnixNs(FILETIME ft) {
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    return ((int64_t)u.QuadPart - 116444736000000000LL) * 100;
}

FILETIME toFileTime(int64_t ns) {
    ULARGE_INTEGER u;
    u.QuadPart = (ULONGLONG)(ns / 100 + 116444736000000000LL);
    FILETIME ft;
    ft.dwLowDateTime = u.LowPart;
    ft.dwHighDateTime = u.HighPart;
    return ft;
}

Res<sys::Status> statusOf(HANDLE h, const std::string& path, bool followed) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return sys::lastError("stat " + path);
    sys::Status s;
    if (!followed && nameSurrogate(h, info.dwFileAttributes)) s.kind = sys::Kind::link;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) s.kind = sys::Kind::dir;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) s.kind = sys::Kind::other;
    else s.kind = sys::Kind::regular;
    if (s.kind == sys::Kind::regular && GetFileType(h) != FILE_TYPE_DISK) s.kind = sys::Kind::other;
    s.size = ((int64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    s.modNs = toUnixNs(info.ftLastWriteTime);
    return s;
}

Res<std::wstring> wide(const std::string& s, const std::string& path) {
    auto w = sys::widen(s);
    if (!w.ok()) return errorf("open %s: %w", path, w.err);
    return w.value;
}

// A folder part, opened as a real folder: a junction, a link or a file in its place is refused.
Res<Handle> openPart(HANDLE dir, const std::string& part, const std::string& here, ULONG disposition) {
    auto w = wide(part, here);
    if (!w.ok()) return w.err;
    HANDLE h = INVALID_HANDLE_VALUE;
    NTSTATUS st = openRel(dir, w.value, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, disposition,
                          FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, h);
    if (st == kNotADirectory) return linkError(here);
    if (!NT_SUCCESS(st)) return statusError((disposition == FILE_OPEN ? "open " : "mkdir ") + here, st);
    Handle out(h, true);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return sys::lastError("stat " + here);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || isLink(dir, w.value, h, info.dwFileAttributes))
        return linkError(here);
    return out;
}

}  // namespace

struct Resolver {
    const Folder& f;
    HANDLE root;

    Res<Handle> folderOf(const std::vector<std::string>& parts, size_t n) const {
        Handle cur(root, false);
        for (size_t i = 0; i < n; i++) {
            auto next = openPart(cur.h, parts[i], f.pathOf(joinParts(parts, i + 1)), FILE_OPEN);
            if (!next.ok()) return next.err;
            cur = std::move(next.value);
        }
        return cur;
    }

    struct Place {
        Handle dir;
        std::wstring base;  // empty for the handle's folder itself
        std::string path;
    };

    Res<Place> place(std::string_view name) const {
        auto parts = splitName(name, f.path());
        if (!parts.ok()) return parts.err;
        Place p;
        p.path = f.pathOf(name);
        if (parts.value.empty()) {
            p.dir = Handle(root, false);
            return p;
        }
        auto d = folderOf(parts.value, parts.value.size() - 1);
        if (!d.ok()) return d.err;
        auto w = wide(parts.value.back(), p.path);
        if (!w.ok()) return w.err;
        p.dir = std::move(d.value);
        p.base = w.value;
        return p;
    }

    Res<Handle> folder(std::string_view name) const {
        auto parts = splitName(name, f.path());
        if (!parts.ok()) return parts.err;
        return folderOf(parts.value, parts.value.size());
    }
};

namespace {

// Wine opens a Linux link as what it leads to, so a removal or rename through that handle would
// act on the target outside the folder. Such a link is left alone.
Error actsOnTarget(HANDLE dir, const std::wstring& name, HANDLE h, const std::string& op, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) && nameSurrogate(h, info.dwFileAttributes)) return {};
    if (!onlyTarget(dir, name, h)) return {};
    return Error(op + " " + path + ": this system opens the link as what it leads to; remove the link by hand");
}

// Opens the final part itself (a link as the link), for the operations that act on the name.
// `acts`: the handle changes what it names (removes, renames, sets times).
Res<Handle> openFinal(const Resolver::Place& p, ACCESS_MASK access, const std::string& op, bool acts = false) {
    if (p.base.empty()) {
        HANDLE dup = INVALID_HANDLE_VALUE;
        if (!DuplicateHandle(GetCurrentProcess(), p.dir.h, GetCurrentProcess(), &dup, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return sys::lastError(op + " " + p.path);
        return Handle(dup, true);
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    NTSTATUS st = openRel(p.dir.h, p.base, access, FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, h);
    if (!NT_SUCCESS(st)) return statusError(op + " " + p.path, st);
    Handle out(h, true);
    if (acts)
        if (Error err = actsOnTarget(p.dir.h, p.base, h, op, p.path)) return err;
    return out;
}

Error setInfo(HANDLE h, void* info, ULONG size, FILE_INFORMATION_CLASS cls, const std::string& op) {
    if (!nt().set) return sys::codeError(op, ERROR_CALL_NOT_IMPLEMENTED);
    IO_STATUS_BLOCK io;
    std::memset(&io, 0, sizeof io);
    NTSTATUS st = nt().set(h, &io, info, size, cls);
    if (!NT_SUCCESS(st)) return statusError(op, st);
    return {};
}

// Deletes what the handle names: POSIX semantics where the system has them, so the name is free
// at once even while another reader still holds the file open.
Error deleteHandle(HANDLE h, const std::string& path) {
    struct {
        ULONG flags;
    } ex{0x1 | 0x2};  // FILE_DISPOSITION_DELETE | FILE_DISPOSITION_POSIX_SEMANTICS
    if (!setInfo(h, &ex, sizeof ex, kDispositionInfoEx, "remove " + path)) return {};
    struct {
        BOOLEAN del;
    } classic{TRUE};
    return setInfo(h, &classic, sizeof classic, kDispositionInfo, "remove " + path);
}

struct RawEntry {
    std::wstring name;
    sys::Kind kind;
};

Res<std::vector<RawEntry>> listHandle(HANDLE dir, const std::string& path) {
    if (!nt().query) return sys::codeError("read " + path, ERROR_CALL_NOT_IMPLEMENTED);
    std::vector<RawEntry> out;
    std::vector<unsigned char> buf(64 * 1024);
    BOOLEAN restart = TRUE;
    for (;;) {
        IO_STATUS_BLOCK io;
        std::memset(&io, 0, sizeof io);
        NTSTATUS st = nt().query(dir, nullptr, nullptr, nullptr, &io, buf.data(), (ULONG)buf.size(), kFullDirInfo,
                                 FALSE, nullptr, restart);
        restart = FALSE;
        if (st == kNoMoreFiles) break;
        if (!NT_SUCCESS(st)) return statusError("read " + path, st);
        if (io.Information == 0) break;
        size_t off = 0;
        for (;;) {
            auto* e = (FILE_FULL_DIR_INFORMATION*)(buf.data() + off);
            std::wstring n(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (n != L"." && n != L"..") {
                sys::Kind k = sys::Kind::regular;
                // For a reparse point the directory listing carries its tag in EaSize.
                if ((e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && linkTag(e->EaSize))
                    k = sys::Kind::link;
                else if (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) k = sys::Kind::dir;
                else if (e->FileAttributes & FILE_ATTRIBUTE_DEVICE) k = sys::Kind::other;
                out.push_back({std::move(n), k});
            }
            if (e->NextEntryOffset == 0) break;
            off += e->NextEntryOffset;
        }
    }
    // Wine lists a Linux link to a file as the file: each entry is asked where it leads.
    std::wstring here = finalPath(dir);
    for (auto& e : out) {
        if (e.kind == sys::Kind::link) continue;
        HANDLE h = INVALID_HANDLE_VALUE;
        if (!NT_SUCCESS(openRel(dir, e.name, FILE_READ_ATTRIBUTES, FILE_OPEN,
                                FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, h)))
            continue;
        if (leadsElsewhere(here, e.name, h)) e.kind = sys::Kind::link;
        CloseHandle(h);
    }
    return out;
}

// Removes a name with everything below it; `link` says how the parent's listing showed it, so a
// link is removed as itself and never entered.
Error removeAllIn(HANDLE dir, const std::wstring& name, const std::string& path, bool link) {
    HANDLE h = INVALID_HANDLE_VALUE;
    NTSTATUS st = openRel(dir, name, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                          FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, h);
    if (!NT_SUCCESS(st)) {
        Error err = statusError("remove " + path, st);
        return err.is(kNotExist) ? Error() : err;
    }
    Handle owned(h, true);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return sys::lastError("stat " + path);
    bool surrogate = nameSurrogate(h, info.dwFileAttributes);
    if (!surrogate && (link || leadsElsewhere(finalPath(dir), name, h)))
        return Error("remove " + path + ": this system opens the link as what it leads to; remove the link by hand");
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link && !surrogate) {
        auto entries = listHandle(h, path);
        if (!entries.ok()) return entries.err;
        std::vector<Error> errs;
        for (const auto& e : entries.value)
            errs.push_back(removeAllIn(h, e.name, path + "\\" + sys::narrow(e.name), e.kind == sys::Kind::link));
        if (auto err = joinErrors(errs)) return err;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic;
        if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
            basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
            if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
        }
    }
    Error err = deleteHandle(h, path);
    return err.is(kNotExist) ? Error() : err;
}

}  // namespace

Res<sys::Status> fileStatus(const sys::File& f) { return statusOf((HANDLE)f.native(), f.path(), true); }


Error Folder::close() {
    if (h_ == -1) return {};
    HANDLE h = (HANDLE)h_;
    h_ = -1;
    if (!CloseHandle(h)) return sys::lastError("close " + path_);
    return {};
}

Res<Folder> Folder::open(const std::string& path) {
    auto w = sys::widen(path);
    if (!w.ok()) return errorf("open %s: %w", path, w.err);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    HANDLE h = CreateFileW(w.value.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           kShareAll, &sa, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return sys::lastError("open " + path);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return sys::codeError("open " + path, ERROR_DIRECTORY);
    }
    Folder f;
    f.h_ = (intptr_t)h;
    f.path_ = path;
    return f;
}

Res<Folder> Folder::openFolder(std::string_view name) const {
    Resolver r{*this, (HANDLE)h_};
    auto d = r.folder(name);
    if (!d.ok()) return d.err;
    Folder f;
    f.path_ = pathOf(name);
    if (d.value.owned) {
        f.h_ = (intptr_t)d.value.h;
        d.value.owned = false;
    } else {
        HANDLE dup = INVALID_HANDLE_VALUE;
        if (!DuplicateHandle(GetCurrentProcess(), (HANDLE)h_, GetCurrentProcess(), &dup, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return sys::lastError("open " + f.path_);
        f.h_ = (intptr_t)dup;
    }
    return f;
}

Res<sys::Status> Folder::lstat(std::string_view name) const {
    Resolver r{*this, (HANDLE)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err;
    auto h = openFinal(p.value, FILE_READ_ATTRIBUTES, "lstat");
    if (!h.ok()) return h.err;
    auto st = statusOf(h.value.h, p.value.path, false);
    if (st.ok() && st.value.kind != sys::Kind::link && !p.value.base.empty() &&
        onlyTarget(p.value.dir.h, p.value.base, h.value.h))
        st.value.kind = sys::Kind::link;
    return st;
}

Res<sys::Status> Folder::stat(std::string_view name) const {
    Resolver r{*this, (HANDLE)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err;
    auto own = lstat(name);
    if (!own.ok() || own.value.kind != sys::Kind::link) return own;
    HANDLE t = INVALID_HANDLE_VALUE;
    NTSTATUS st = openRel(p.value.dir.h, p.value.base, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT, t);
    if (!NT_SUCCESS(st)) {
        Error err = statusError("stat " + p.value.path, st);
        return err.is(kNotExist) ? Res<sys::Status>(err) : own;
    }
    Handle target(t, true);
    if (!inside((HANDLE)h_, t)) return own;  // a link that leaves the folder is not followed
    return statusOf(t, p.value.path, true);
}

Res<sys::File> Folder::openFile(std::string_view name, unsigned flags, int) const {
    Resolver r{*this, (HANDLE)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err;
    if (p.value.base.empty()) return sys::codeError("open " + p.value.path, ERROR_DIRECTORY);
    ACCESS_MASK access = GENERIC_READ;
    if (flags & sys::kReadWrite) access = GENERIC_READ | GENERIC_WRITE;
    else if (flags & sys::kWrite) access = GENERIC_WRITE;
    if (flags & sys::kAppend) access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA;
    access |= FILE_READ_ATTRIBUTES;
    ULONG disposition = FILE_OPEN;
    if ((flags & sys::kCreate) && (flags & sys::kExclusive)) disposition = FILE_CREATE;
    else if ((flags & sys::kCreate) && (flags & sys::kTruncate)) disposition = FILE_OVERWRITE_IF;
    else if (flags & sys::kCreate) disposition = FILE_OPEN_IF;
    else if (flags & sys::kTruncate) disposition = FILE_OVERWRITE;
    bool readOnly = access == (GENERIC_READ | FILE_READ_ATTRIBUTES) && disposition == FILE_OPEN;
    const Resolver::Place& at = p.value;
    Error refused = sys::codeError("open " + at.path, ERROR_CANT_ACCESS_FILE);
    HANDLE h = INVALID_HANDLE_VALUE;
    if (readOnly) {
        // One open, and everything judged on its handle, so a name swapped meanwhile is never
        // what gets read. A link may be read through only while it stays inside the folder.
        NTSTATUS st = openRel(at.dir.h, at.base, access, FILE_OPEN, FILE_NON_DIRECTORY_FILE, h);
        if (!NT_SUCCESS(st)) return statusError("open " + at.path, st);
        Handle owned(h, true);
        if (g_opened) g_opened(name);
        if (leadsElsewhere(finalPath(at.dir.h), at.base, h) && !inside((HANDLE)h_, h)) return refused;
        owned.owned = false;
        return sys::File((intptr_t)h, at.path);
    }
    // A write never follows a link, and under Wine even an open that asks not to follow one
    // reaches the target: so a name that is there is opened as it is and judged before anything
    // is written or cut short, and only a missing name is created.
    bool create = disposition == FILE_CREATE || disposition == FILE_OPEN_IF || disposition == FILE_OVERWRITE_IF;
    bool truncate = disposition == FILE_OVERWRITE || disposition == FILE_OVERWRITE_IF;
    if (truncate) access |= FILE_WRITE_DATA;
    const ULONG options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
    constexpr NTSTATUS kNameNotFound = (NTSTATUS)0xC0000034L, kNameCollision = (NTSTATUS)0xC0000035L;
    NTSTATUS st = kNameCollision;
    bool made = false;
    // A name that comes and goes between the two opens is tried again a few times.
    for (int tries = 0; tries < 8 && st == kNameCollision; tries++) {
        st = disposition == FILE_CREATE ? kNameNotFound : openRel(at.dir.h, at.base, access, FILE_OPEN, options, h);
        if (st == kNameNotFound && create) {
            st = openRel(at.dir.h, at.base, access, FILE_CREATE, options, h);
            made = NT_SUCCESS(st);
            if (disposition == FILE_CREATE) break;
        }
    }
    if (!NT_SUCCESS(st)) return statusError("open " + at.path, st);
    Handle owned(h, true);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return sys::lastError("open " + at.path);
    if (isLink(at.dir.h, at.base, h, info.dwFileAttributes)) return refused;
    if (truncate && !made) {
        FILE_END_OF_FILE_INFO end{};
        if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end))
            return sys::lastError("truncate " + at.path);
    }
    owned.owned = false;
    return sys::File((intptr_t)h, at.path);
}

Error Folder::makeDir(std::string_view name, int) const {
    Resolver r{*this, (HANDLE)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err;
    if (p.value.base.empty()) return sys::codeError("mkdir " + p.value.path, ERROR_ALREADY_EXISTS);
    HANDLE h = INVALID_HANDLE_VALUE;
    NTSTATUS st = openRel(p.value.dir.h, p.value.base, FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE, h);
    if (!NT_SUCCESS(st)) return statusError("mkdir " + p.value.path, st);
    CloseHandle(h);
    return {};
}

Error Folder::makeDirAll(std::string_view name, int) const {
    auto parts = splitName(name, path_);
    if (!parts.ok()) return parts.err;
    Handle cur((HANDLE)h_, false);
    for (size_t i = 0; i < parts.value.size(); i++) {
        auto next = openPart(cur.h, parts.value[i], pathOf(joinParts(parts.value, i + 1)), FILE_OPEN_IF);
        if (!next.ok()) return next.err;
        cur = std::move(next.value);
    }
    return {};
}

namespace {

// Renames through a handle on the source with the target named by its folder's handle and base
// name, so neither side is reached through a link. POSIX semantics first: the name is replaced
// even while a reader (the game) holds the old file open, as on Linux. Older systems know only
// the classic form. Without `replace` it is the rename of MoveFileExW without
// MOVEFILE_REPLACE_EXISTING: an existing target fails with kExist, in either form.
Error renameByHandle(const Folder& f, HANDLE root, std::string_view from, std::string_view to, bool replace) {
    Resolver r{f, root};
    auto a = r.place(from);
    if (!a.ok()) return a.err;
    auto b = r.place(to);
    if (!b.ok()) return b.err;
    std::string op = "rename " + a.value.path + " " + b.value.path;
    if (a.value.base.empty() || b.value.base.empty()) return sys::codeError(op, ERROR_BUSY);
    auto h = openFinal(a.value, DELETE | FILE_READ_ATTRIBUTES, "rename", true);
    if (!h.ok()) return h.err;
    const std::wstring& target = b.value.base;
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFORMATION) + target.size() * sizeof(wchar_t));
    auto* info = (FILE_RENAME_INFORMATION*)buf.data();
    info->RootDirectory = b.value.dir.h;
    info->FileNameLength = (ULONG)(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.data(), info->FileNameLength);
    // FILE_RENAME_POSIX_SEMANTICS, with FILE_RENAME_REPLACE_IF_EXISTS when replacing
    ULONG posix = replace ? 0x1 | 0x2 : 0x2;
    std::memcpy(buf.data(), &posix, sizeof posix);
    Error err = setInfo(h.value.h, info, (ULONG)buf.size(), kRenameInfoEx, op);
    if (!err || (!replace && err.is(kExist))) return err;
    std::memset(buf.data(), 0, sizeof(ULONG));
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    return setInfo(h.value.h, info, (ULONG)buf.size(), kRenameInfo, op);
}

}  // namespace

Error Folder::rename(std::string_view from, std::string_view to) const {
    return renameByHandle(*this, (HANDLE)h_, from, to, true);
}

Error Folder::renameNew(std::string_view from, std::string_view to) const {
    return renameByHandle(*this, (HANDLE)h_, from, to, false);
}

Res<samefile::FileId> Folder::idOf(std::string_view name) const {
    Resolver r{*this, (HANDLE)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err;
    auto h = openFinal(p.value, FILE_READ_ATTRIBUTES, "lstat");
    if (!h.ok()) return h.err;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.value.h, &info)) return sys::lastError("stat " + p.value.path);
    return samefile::FileId{info.dwVolumeSerialNumber, ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow};
}

Res<samefile::FileId> fileId(const sys::File& f) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle((HANDLE)f.native(), &info)) return sys::lastError("stat " + f.path());
    return samefile::FileId{info.dwVolumeSerialNumber, ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow};
}

Error Folder::remove(std::string_view name) const {
    Resolver r{*this, (HANDLE)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err;
    if (p.value.base.empty()) return sys::codeError("remove " + p.value.path, ERROR_BUSY);
    auto h = openFinal(p.value, DELETE | FILE_READ_ATTRIBUTES, "remove", true);
    if (!h.ok()) return h.err;
    return deleteHandle(h.value.h, p.value.path);
}

Error Folder::removeAll(std::string_view name) const {
    Resolver r{*this, (HANDLE)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err.is(kNotExist) ? Error() : p.err;
    if (p.value.base.empty()) return sys::codeError("remove " + p.value.path, ERROR_BUSY);
    return removeAllIn(p.value.dir.h, p.value.base, p.value.path, listedAsLink(p.value.dir.h, p.value.base));
}

Res<std::vector<Entry>> Folder::readDir(std::string_view name) const {
    Resolver r{*this, (HANDLE)h_};
    auto d = r.folder(name);
    if (!d.ok()) return d.err;
    // A handle of its own, so the listing's position is not shared with other users of the folder.
    HANDLE h = INVALID_HANDLE_VALUE;
    NTSTATUS st = openRel(d.value.h, L"", FILE_LIST_DIRECTORY, FILE_OPEN, FILE_DIRECTORY_FILE, h);
    if (!NT_SUCCESS(st)) return statusError("open " + pathOf(name), st);
    Handle own(h, true);
    auto raw = listHandle(h, pathOf(name));
    if (!raw.ok()) return raw.err;
    std::vector<Entry> out;
    out.reserve(raw.value.size());
    for (auto& e : raw.value) out.push_back({sys::narrow(e.name), e.kind});
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

Error Folder::setTimes(std::string_view name, int64_t accessNs, int64_t modNs) const {
    Resolver r{*this, (HANDLE)h_};
    auto p = r.place(name);
    if (!p.ok()) return p.err;
    auto h = openFinal(p.value, FILE_WRITE_ATTRIBUTES, "chtimes", true);
    if (!h.ok()) return h.err;
    FILETIME a = toFileTime(accessNs), m = toFileTime(modNs);
    if (!SetFileTime(h.value.h, nullptr, &a, &m)) return sys::lastError("chtimes " + p.value.path);
    return {};
}

}  // namespace folder
