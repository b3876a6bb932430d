/*
 * Finds, reads and replaces the data files inside the MorvUI folder and keeps MorvUI.toc in step
 * with them. Folders are opened from the game folder downwards, and a link in place of one of the
 * checked folders is refused. writeData and repairData both end in listData, which compares the
 * toc with what is on disk. The entry points that lock addonMu must not be called by code that
 * already holds it; the helpers that take a folder handle, and openAddon, leave the locking to
 * their caller.
 */
#include "updates/addondata.h"

#include "base/text.h"
#include "core/logging.h"
#include "platform/sys.h"

// Not recursive: a thread that holds it and calls dataStamp, addonInstalled, writeData or
// repairData would lock it twice.
std::mutex addonMu;

namespace {

std::mutex g_restoreMu;
// Called from openAddon, which often runs with addonMu held, so the function set here must not
// lock addonMu itself.
RestoreAddon g_restore;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Names in the toc are compared with backslashes, while the folder functions here get forward
// slashes; this turns the first form into the second.
std::string slashed(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// The lines of a text, each with its own line end; a last piece without one is a line too.
std::vector<std::string_view> lines(std::string_view text) {
    // The pieces are views, so the text must outlive them. Joined they give the text back byte for
    // byte, which lets listLine drop one line and leave the rest untouched: "a\r\nb" gives "a\r\n"
    // and "b", and an empty text gives none.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        size_t n = nl == std::string_view::npos ? text.size() : nl + 1;
        out.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

// Only the line's slashes are turned, so name has to come with backslashes. The line "
// morvbid/data.lua\r\n" then equals the name "Morvbid\Data.lua".
bool dataLine(std::string_view line, const std::string& name) {
    std::string text(trim(line));
    for (char& c : text)
        if (c == '/') c = '\\';
    return equalFold(text, name);
}

// writeFile, telling also whether the file came into being (so that only our own is removed).
Error writeNew(const folder::Folder& dir, const std::string& name, std::string_view bytes, int mode, bool& created) {
    created = false;
    auto f = dir.openFile(name, sys::kWrite | sys::kCreate | sys::kExclusive, mode);
    if (!f.ok()) return f.err;
    created = true;
    // Sync and close run even after a failed write, and their errors are joined. The sync puts the
    // bytes on disk before replaceFile gives them the final name.
    Error w = f.value.write(bytes);
    Error s = f.value.sync();
    Error c = f.value.close();
    return joinErrors({w, s, c});
}

}  // namespace

std::string tempName(const std::string& name) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    unsigned char r[26];
    sys::randomBytes(r, sizeof r);
    std::string out = name + ".";
    // 256 is a multiple of 32, so each letter is equally likely: byte 33 gives index 1, which is
    // B. The result is 31 characters longer than name.
    for (unsigned char c : r) out += alphabet[c % 32];
    return out + ".tmp";
}

void setRestoreAddon(RestoreAddon fn) {
    std::lock_guard<std::mutex> lock(g_restoreMu);
    g_restore = std::move(fn);
}

// Builds a path as text without opening anything, so links are not checked here and a missing
// MorvUI is not restored.
std::string dataFile(const std::string& forever, const std::string& name) {
    const char sep = sys::separator();
    std::string joined = sys::join(forever, "Interface/AddOns/MorvUI/" + slashed(name));
    for (char& c : joined)
        if (c == '/') c = sep;
    // One separator between parts, as a cleaned path has (a leading pair names a network share).
    std::string out;
    // A repeated separator is dropped from the third character on, so the leading pair of a share
    // survives: with / as separator, "//srv//x" becomes "//srv/x".
    for (size_t i = 0; i < joined.size(); i++) {
        if (joined[i] == sep && i > 1 && out.back() == sep) continue;
        out += joined[i];
    }
    return out;
}

Stamp dataStamp(const std::string& forever, const std::string& name) {
    // The lock keeps the stamp from being taken while writeData is replacing the file.
    std::lock_guard<std::mutex> lock(addonMu);
    return stampOf(dataFile(forever, name));
}

// A missing folder or a missing MorvUI.toc is a plain no; other failures come back as errors.
// Since openAddon may run the restore function, this question can bring the folder back.
Res<bool> addonInstalled(const std::string& forever) {
    std::lock_guard<std::mutex> lock(addonMu);
    auto morvui = openAddon(forever);
    if (!morvui.ok()) {
        if (morvui.err.is(kNotExist)) return false;
        return Res<bool>(false, morvui.err);
    }
    auto st = morvui.value.stat("MorvUI.toc");
    if (!st.ok()) {
        if (st.err.is(kNotExist)) return false;
        return Res<bool>(false, st.err);
    }
    return true;
}

// lstat does not follow a link, so a link to a folder fails here like a plain file does. A missing
// name keeps its own error, which callers test with kNotExist.
Error realFolder(const folder::Folder& dir, const std::string& name) {
    auto st = dir.lstat(name);
    if (!st.ok()) return st.err;
    if (st.value.kind == sys::Kind::dir) return {};
    return linkError(dir.pathOf(name));
}

// Looks at the direct parent only: "Morvbid" for "Morvbid/Data.lua", nothing for a bare file name.
// A parent that does not exist yet passes.
Error checkFolder(const folder::Folder& dir, const std::string& name) {
    std::string parent = folder::parentOf(name);
    if (parent.empty()) return {};
    Error err = realFolder(dir, parent);
    if (err && err.is(kNotExist)) return {};
    return err;
}

Res<folder::Folder> openAddons(const std::string& forever) {
    auto root = folder::Folder::open(forever);
    if (!root.ok()) return root.err;
    // Each level is checked by itself, because a check of the longer path would say nothing about
    // a link at Interface.
    if (auto err = realFolder(root.value, "Interface")) return err;
    if (auto err = realFolder(root.value, "Interface/AddOns")) return err;
    return root.value.openFolder("Interface/AddOns");
}

Res<folder::Folder> openAddon(const std::string& forever) {
    auto addons = openAddons(forever);
    if (!addons.ok()) return addons.err;
    if (Error err = realFolder(addons.value, "MorvUI")) {
        if (!err.is(kNotExist)) return err;
        RestoreAddon restore;
        {
            // The function is copied under the lock and called after it, so a long restore does
            // not block setRestoreAddon.
            std::lock_guard<std::mutex> lock(g_restoreMu);
            restore = g_restore;
        }
        if (!restore) return err;
        if (Error again = restore(addons.value)) return again;
    }
    return addons.value.openFolder("MorvUI");
}

Res<folder::Folder> makeAddons(const std::string& forever) {
    auto root = folder::Folder::open(forever);
    if (!root.ok()) return root.err;
    for (const char* name : {"Interface", "Interface/AddOns"}) {
        Error made = root.value.makeDir(name, 0755);
        // An existing entry is accepted at first, but it still has to pass realFolder, as it could
        // be a link or a file.
        if (made && !made.is(kExist)) return made;
        if (auto err = realFolder(root.value, name)) return err;
    }
    return root.value.openFolder("Interface/AddOns");
}

Error writeFile(const folder::Folder& dir, const std::string& name, std::string_view bytes, int mode) {
    bool created = false;
    return writeNew(dir, name, bytes, mode, created);
}

Error replaceFile(const folder::Folder& dir, const std::string& name, std::string_view bytes, int mode) {
    // The target's name is checked first: the temporary name must not turn "a/" into a name.
    auto parts = folder::splitName(name, dir.path());
    if (!parts.ok()) return parts.err;
    if (parts.value.empty()) return errorf("replace %s: no file name", dir.path());
    // The temporary name extends the whole relative name, so the file lies in the target's own
    // folder and the rename stays inside it. The old file is untouched until then, and after a
    // failure only a temporary file made here is removed.
    std::string temp = tempName(name);
    bool created = false;
    Error err = writeNew(dir, temp, bytes, mode, created);
    if (!err) err = dir.rename(temp, name);
    if (err && created) dir.remove(temp);
    return err;
}

Res<std::string> readRegular(const folder::Folder& dir, const std::string& name, int64_t limit) {
    auto notFile = [&] { return Error(name + " is not a file"); };
    auto tooLarge = [&] { return Error(name + " is too large", {&kTooLarge}); };
    auto f = dir.openFile(name, sys::kRead);
    if (!f.ok()) {
        if (f.err.is(kNotExist)) return f.err;
        // A folder, a link that cannot be followed or a special file in the file's place.
        auto st = dir.lstat(name);
        if (st.ok() && st.value.kind != sys::Kind::regular) return notFile();
        return f.err;
    }
    // The status comes from the open handle, so it describes the very file that is read, even if
    // the name is given to another one meanwhile. A file of exactly limit bytes is accepted.
    auto st = folder::fileStatus(f.value);
    if (!st.ok()) return st.err;
    if (st.value.kind != sys::Kind::regular) return notFile();
    if (st.value.size > limit) return tooLarge();
    // The file may grow after its status was read.
    auto bytes = f.value.readAll(limit);
    if (bytes.ok() && (int64_t)bytes.value.size() > limit) return tooLarge();
    return bytes;
}

// Returns the toc unchanged if it already agrees with exists, and otherwise drops every line with
// the name or appends one. A last line without an end gets one first: "a\r\nb" plus N becomes
// "a\r\nb\r\nN\r\n".
std::string listLine(std::string_view toc, const std::string& name, bool exists) {
    bool listed = false;
    std::string without;
    for (std::string_view line : lines(toc)) {
        if (dataLine(line, name)) listed = true;
        else without.append(line);
    }
    if (listed == exists) return std::string(toc);
    if (listed) return without;
    std::string end = toc.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    if (toc.empty()) return name + "\n";
    std::string out(toc);
    if (out.back() != '\n') out += end;
    return out + name + end;
}

// Call with addonMu held, since the toc is read, changed and written back. The file system gets
// the slashed path, the toc line the name as given. Anything but a regular file at that path
// counts as missing and loses its line.
Error listData(const folder::Folder& morvui, const std::string& name) {
    auto toc = readRegular(morvui, "MorvUI.toc");
    if (!toc.ok()) return toc.err.is(kNotExist) ? Error() : toc.err;
    std::string path = slashed(name);
    if (auto err = checkFolder(morvui, path)) return err;
    bool exists = false;
    auto st = morvui.stat(path);
    if (st.ok()) exists = st.value.kind == sys::Kind::regular;
    else if (!st.err.is(kNotExist)) return st.err;
    std::string next = listLine(toc.value, name, exists);
    if (next == toc.value) return {};
    if (exists) logf("Adding %s to MorvUI.toc. If WoW is running, restart it once.", name);
    else logf("%s is missing; removing it from MorvUI.toc.", name);
    return replaceFile(morvui, "MorvUI.toc", next, 0644);
}

Res<bool> writeData(const DataTarget& s, std::string_view bytes, const SameData& same) {
    std::lock_guard<std::mutex> lock(addonMu);
    // Asked under the lock, so that a change of folder or link made while this call waited is
    // noticed before anything is written.
    if (s.current && !s.current()) return Res<bool>(false, Error("the WoW folder or the link has changed"));
    auto morvui = openAddon(s.wow);
    if (!morvui.ok()) return Res<bool>(false, morvui.err);
    if (auto st = morvui.value.stat("MorvUI.toc"); !st.ok()) return Res<bool>(false, st.err);
    std::string path = slashed(s.data);
    auto old = readRegular(morvui.value, path);
    // An old file that cannot be read, or a missing comparison, leads to a write; only content
    // that same accepts is left alone.
    bool write = !old.ok() || !same || !same(old.value, bytes);
    bool written = false;
    if (write) {
        std::string parent = folder::parentOf(path);
        if (!parent.empty())
            if (auto err = morvui.value.makeDirAll(parent, 0755)) return Res<bool>(false, err);
        if (auto err = checkFolder(morvui.value, path)) return Res<bool>(false, err);
        if (auto err = replaceFile(morvui.value, path, bytes, 0600)) return Res<bool>(false, err);
        written = true;
    }
    // The toc is updated after the file exists, and also when nothing was written, which repairs a
    // lost line. The flag stays true if listing fails, so the caller can tell that the data itself
    // was replaced.
    return Res<bool>(written, listData(morvui.value, s.data));
}

Error repairData(const std::string& forever, const std::string& name) {
    std::lock_guard<std::mutex> lock(addonMu);
    auto morvui = openAddon(forever);
    if (!morvui.ok()) return morvui.err.is(kNotExist) ? Error() : morvui.err;
    return listData(morvui.value, name);
}

// Ignores letter case but expects forward slashes; the same path with backslashes does not match.
bool isData(std::string_view path) {
    return equalFold(path, "Morvbid/Data.lua") || equalFold(path, "ShitList/Data.lua");
}

std::string tocVersion(std::string_view toc) {
    static constexpr std::string_view kTag = "## Version:";
    // The first matching line wins, and the tag is case-sensitive: "## Version: x\r\n" gives "x".
    // A line shorter than the tag just fails to match, as substr cuts its length to what is there.
    for (std::string_view line : lines(toc))
        if (line.substr(0, kTag.size()) == kTag) return std::string(trim(line.substr(kTag.size())));
    return {};
}

// Takes no lock and never triggers a restore. An empty result can mean no addon, an unreadable toc
// or a toc without the tag.
std::string installedVersion(const std::string& forever) {
    // Through a handle like every other read below the game folder, so a pipe or device in the
    // file's place never blocks the caller.
    auto root = folder::Folder::open(forever);
    if (!root.ok()) return {};
    auto f = root.value.openFile("Interface/AddOns/MorvUI/MorvUI.toc", sys::kRead);
    if (!f.ok()) return {};
    auto st = folder::fileStatus(f.value);
    if (!st.ok() || st.value.kind != sys::Kind::regular) return {};
    auto bytes = f.value.readAll(1048576 - 1);  // at most 1 MiB
    if (!bytes.ok()) return {};
    return tocVersion(bytes.value);
}
