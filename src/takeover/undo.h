// The undo of the last takeover: every MorvUI.lua back as it was before it (the current ones kept
// in an undone- folder of the backup), the old saved files that went missing back, the old addon
// folders back in Interface/AddOns, a MorvUI that the takeover installed where none was moved
// away, and the journals marked so that an interrupted undo is completed by the next one.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "takeover/journal.h"
#include "takeover/scan.h"

struct App;

// The journals of the last takeover, oldest first: the newest journal not undone and the runs it
// completed (a chain through Finished), or that one interrupted undo is undoing.
std::vector<std::string> lastTakeover(const Journals& journals);
// The native path of the newest stamp folder of the last takeover; empty when there is none.
std::string undoTarget(const std::string& forever, const Journals& journals);

struct UndoChange {
    std::string name;                 // root-relative
    std::optional<std::string> body;  // none: the file must not exist
};

// What an undo needs of the program around it.
struct UndoPlan {
    std::string rootPath;
    std::string target;                   // the backup folder the caller saw; empty: the newest
    std::function<Error()> playing;
    std::function<Error()> stopTakeover;  // ends the automatic takeover for good
    std::function<void(const std::string&)> log;
    std::function<void()> kick;
    std::function<sys::SystemTime()> now;
};

struct Undo {
    explicit Undo(UndoPlan p);
    UndoPlan plan;
    Takeover t;  // the root handle, the journals, madeStampFolder and touched
    std::vector<std::string> chain, list;
    std::string undoneDir, resumed, reply;
    std::vector<UndoChange> changes;
    std::vector<std::string> back, left, lost;

    Error read();
    Error prepare();
    Error mark();
    Error returnAddons();
    Error removeAddon();
    Error returnFiles();
    Error finish();

    Error checkAddons();
    Error findChanges();
    Error readBackup(const std::string& stamp, std::map<std::string, std::optional<std::string>>& files);
    Error rename(const std::string& from, const std::string& to);
    Error failed(const Error& err);
    std::string report();
};

// The seven steps, each after the game check; the report, or the error as `failed` words it.
Res<std::string> runUndo(Undo& u);

// The undo as the program runs it: under addonMu, refused while a takeover the user asked for
// waits for the game.
Res<std::string> undoTakeover(App& a, const std::string& backup);
