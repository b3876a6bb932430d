// Confined folder handles: the only way the program reaches below the game folder.
//
// A Folder is an open handle on one folder. Every name given to it is a relative path with "/"
// between its parts, resolved inside the handle one part at a time: a part is never "", "." or
// "..", never absolute, never a drive, a stream or a device ("C:", "a:b", "CON", "nul.txt",
// "COM1"), and a link or junction met where a folder belongs is refused with a layoutError
// rather than followed. So a name read from a manifest or a table of contents cannot leave the
// folder, whatever it holds. The same names are refused on every platform, so a release that one
// build accepts is accepted by the other.
//
// folder_posix.cpp and folder_windows.cpp adapt the platform; folder.cpp holds the shared rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "platform/samefile.h"
#include "platform/sys.h"

// The layout below the game folder is one the program refuses to touch; the text says what it is
// and what to do. The health checks tell it apart by this kind.
inline const ErrorKind kLayoutError{"layoutError"};
Error layoutError(std::string text);
// The layoutError for a link, junction or file where a real folder belongs.
Error linkError(const std::string& path);

// A name that tries to leave its folder or that the platform would read as something else.
inline const ErrorKind kBadName{"badName"};

namespace folder {

struct Entry {
    std::string name;
    sys::Kind kind = sys::Kind::other;  // as seen without following a link
};

class Folder {
public:
    Folder() = default;
    Folder(Folder&& o) noexcept;
    Folder& operator=(Folder&& o) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // The folder at a path of the platform. The path itself is the caller's; links in it are
    // followed, as the user named it.
    static Res<Folder> open(const std::string& path);

    bool isOpen() const;
    const std::string& path() const { return path_; }
    // The platform path of a name inside the folder, for messages ("/" shown as the separator).
    std::string pathOf(std::string_view name) const;

    // A handle of its own on a folder inside this one; a link or file in its place is refused.
    Res<Folder> openFolder(std::string_view name) const;

    // The status of the name itself (a final link is reported as a link).
    Res<sys::Status> lstat(std::string_view name) const;
    // The status of what the name leads to: a final link is followed only while what it leads
    // to lies below this folder (wherever in it the link sits; the folder itself is not below
    // it); where the platform cannot tell that, the link is reported as a link.
    Res<sys::Status> stat(std::string_view name) const;

    // Opens a file. A read-only open follows a final link like stat, and judges what it opened,
    // never the name again; anything that writes never follows one, nor cuts its target short.
    // kCreate|kExclusive fails with kExist when anything of that name is there.
    Res<sys::File> openFile(std::string_view name, unsigned flags, int mode = 0644) const;

    Error makeDir(std::string_view name, int mode = 0755) const;     // kExist when it is there
    Error makeDirAll(std::string_view name, int mode = 0755) const;  // with every missing parent
    // What changes a name (rename, remove, removeAll, setTimes) acts on a link itself, never on
    // what it leads to; where the platform reaches only the target (Wine and a Linux link), the
    // link is refused and left as it is, with a text that asks to remove it by hand.
    //
    // Renames inside this folder; a file at `to` is replaced.
    Error rename(std::string_view from, std::string_view to) const;
    // Renames inside this folder, but never over anything: kExist when `to` is there.
    Error renameNew(std::string_view from, std::string_view to) const;
    Error remove(std::string_view name) const;     // a file, a link or an empty folder
    Error removeAll(std::string_view name) const;  // with everything in it; missing is no error
    // The entries of a folder inside this one ("" for this folder), sorted bytewise.
    Res<std::vector<Entry>> readDir(std::string_view name = "") const;
    Error setTimes(std::string_view name, int64_t accessNs, int64_t modNs) const;
    // The identity (volume and file index) of the name itself, a final link as the link; "" is
    // this folder's own.
    Res<samefile::FileId> idOf(std::string_view name) const;

    Error close();

private:
    intptr_t h_ = -1;  // file descriptor or HANDLE
    std::string path_;
};

// The status of an open file (what a read-only openFile reached).
Res<sys::Status> fileStatus(const sys::File& f);
// The identity of an open file.
Res<samefile::FileId> fileId(const sys::File& f);

// The parts of a name, or the kBadName error that refuses it. `root` names the folder in the
// error. An empty name (or ".") is the folder itself and gives no parts.
Res<std::vector<std::string>> splitName(std::string_view name, const std::string& root);
// The first n parts joined with "/" again.
std::string joinParts(const std::vector<std::string>& parts, size_t n);
// The name of the folder that holds a name ("" for a name at the top), and the name's last part.
std::string parentOf(const std::string& name);
std::string baseOf(const std::string& name);

// Walks a folder inside `f` ("" for f itself) in lexical order, descending into every folder but
// not into links. fn gets the path relative to the walked folder (with "/") and the entry; it
// returns kSkip to pass over a folder's content, kStop to end the walk, or an error to end it
// with that error.
enum class Step { kGo, kSkip, kStop };
Error walk(const Folder& f, std::string_view name,
           const std::function<Res<Step>(const std::string& path, const Entry& entry)>& fn);

// Test seam: runs when a read-only openFile has opened the name and before it judges what it
// opened, so a test can swap the name meanwhile. Unset in the program.
extern std::function<void(std::string_view name)> g_opened;

}  // namespace folder
