// One takeover of the old addons' saved data into MorvUI: the record of a run and its first step,
// the scan. It finds MorvUI and the old addons, reads every account and character folder (an
// owner) strictly, decides for each old variable whether it is taken, kept or left alone as a
// conflict, and composes each owner's new MorvUI.lua so that every byte outside the changed
// variables stays as it was. The later steps (steps.h) back up, write, check and replace.
//
// The record takes plain values and callbacks; the program around it (control.cpp) fills them.
// Paths are relative to the _forever_ folder, with "/", and go through the handle `root`.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "platform/folder.h"
#include "platform/samefile.h"
#include "platform/sys.h"
#include "takeover/journal.h"
#include "takeover/savedvars.h"

// "WoW is running." and "MorvForge cannot tell whether WoW is running.": a takeover waits on this
// kind, an undo refuses with it.
inline const ErrorKind kPlaying{"playingError"};
inline Error playingError(std::string text) { return Error(std::move(text), {&kPlaying}); }

struct OldVariable {
    std::string addon;
    std::string name;
};
extern const std::vector<OldVariable> kAccountOld;    // MorvbidDB, MorvPvPDB, MorvShitListDB
extern const std::vector<OldVariable> kCharacterOld;  // MorvbidTrace, MorvMarkDB
// The MorvUI module that takes an old addon's place.
std::string moduleOf(const std::string& addon);
// The files every MorvUI file set holds.
extern const std::vector<std::string> kNeededFiles;

struct Source {
    OldVariable var;
    std::string body;  // the whole old file
    std::string text;  // the assignment's exact bytes
    LuaValue value;
};

struct Owner {
    std::string dir;  // root-relative
    bool account = false;
    std::vector<Source> sources;
    std::optional<std::string> before;  // the old MorvUI.lua
    bool exists = false;
    LuaVars vars;
    Spans spans;
    LuaValue db;  // the store table, nil when absent or no table
    std::vector<Source> taken;
    LuaVars want;
    std::optional<std::string> next;  // the new MorvUI.lua
    LuaValue store;                   // the new store table, made by decide

    const char* storeName() const { return account ? "MorvUIDB" : "MorvUICharDB"; }
    std::string file(const std::string& name) const { return dir + "/SavedVariables/" + name; }
    Error compose();
};

// What a takeover needs of the program around it.
struct TakeoverPlan {
    std::string rootPath;                  // the _forever_ folder
    std::string from;                      // the working tree of -addon-from, empty for a release
    std::string site;                      // the release site's base address, for messages
    std::map<std::string, std::string> addonFiles;  // the release's files (read from `from` otherwise)
    std::string installedVersion;          // the version an older release must not replace
    bool memoryOnly = false;               // the settings are held in memory only
    // Runs fn unless the running program or the old companion's lies inside the folder.
    std::function<Error(const std::string& path, const std::function<Error()>& fn)> apart;
    std::function<Error()> playing;        // the game runs: a playingError
    std::function<Error()> checkSettings;  // the settings can be saved once MorvUI is installed
    std::function<Error(const std::map<std::string, std::string>& files)> install;
    std::function<void(const std::string&)> log;
    std::function<void()> kick;            // every service uploads and fetches at once
    std::function<sys::SystemTime()> now;
};

struct Takeover {
    TakeoverPlan plan;
    folder::Folder root;
    Journals journals;
    std::vector<std::string> found;
    std::map<std::string, samefile::FileId> infos;
    std::map<std::string, std::map<std::string, std::optional<std::string>>> copied;
    std::map<std::string, std::string> conflicts;
    std::vector<Owner> owners;
    std::map<std::string, std::string> addonFiles;
    std::string runStamp;
    Journal journal;
    bool nothingToDo = false;
    bool madeBackupRoot = false;
    bool madeStampFolder = false;
    bool touched = false;
    bool resumed = false;  // the scan found an unfinished journal

    explicit Takeover(TakeoverPlan p) : plan(std::move(p)) {}

    std::string path(std::string_view name) const { return nativeIn(plan.rootPath, name); }
    std::string stamp();
    Error openRoot();

    // The scan.
    Error read();
    Error findAddons();
    Error checkSpelling(const std::string& folder, const std::string& name) const;
    Res<std::vector<std::string>> folders(const std::string& folder) const;
    Error eachOwner(const std::function<Error(const std::string& dir, bool account)>& fn) const;
    Error load(const std::string& dir, bool account);
    Error damaged(const std::string& name, const Error& cause) const;
    Res<std::optional<std::string>> readSaved(const std::string& name) const;
    void decide(Owner& o);
    void switchModules(Owner& o);

    // The steps after the scan (steps.cpp).
    Error backup();
    Error write();
    Error compare();
    Error replace();
    Error install();
    Error move();
    Error failed(const Error& err);
    void close();
    std::string report() const;

    // Their parts.
    std::string fresh(const Owner& o) const;
    Error writeInto(const std::string& base, const std::string& name, std::string_view body) const;
    Error syncTree(const std::string& dir) const;
    Error copyAddon(const std::string& dest, const std::string& addon);
    using Entries = std::map<std::string, std::optional<std::string>>;
    Res<Entries> readAddon(const std::string& addon) const;
    Error unchanged();
    Error same(const std::string& name, const std::optional<std::string>& body) const;
    bool unfinished() const;
};

Error checkComplete(const std::map<std::string, std::string>& files);
Error checkSaved(const LuaVars& vars, const std::string& store);
LuaValue subTable(LuaValue& table, const std::string& key);
struct Record {
    std::string kind, stamp, hash;
};
Record recordOf(const LuaValue& takenOver, const std::string& name);
// The error "%s has changed in the meantime".
Error changedError(const std::string& path);
// checkFiles: an old addon folder holds only folders and regular files.
Error checkFiles(const std::string& path);

// Test seam: called at each named point of a run (after each step, before each rename); an
// error it returns counts as that point's failure. Unset in the program.
extern std::function<Error(std::string_view point)> g_takeoverPoint;
// The seam's answer at a named point: no error while it is unset.
Error takeoverPoint(std::string_view name);

// Runs a run's named steps in order, each after the game check (`playing`, when set) and each
// followed by the seam point of its name; the first error ends the run and comes back.
template <class Run, size_t N>
Error runSteps(Run& run, const std::function<Error()>& playing,
               const std::pair<const char*, Error (Run::*)()> (&steps)[N]) {
    for (const auto& [name, step] : steps) {
        Error err;
        if (playing) err = playing();
        if (!err) err = (run.*step)();
        if (!err) err = takeoverPoint(name);
        if (err) return err;
    }
    return {};
}
