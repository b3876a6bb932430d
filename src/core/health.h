// The health list: one line per thing that can be wrong, in a fixed order, each with a state, a
// sentence for the player and, where something can be done, an action. The window, -status, the
// welcome page and the log all read this one list.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/errors.h"
#include "core/config.h"
#include "platform/folder.h"
#include "platform/stamp.h"
#include "platform/sys.h"

struct HealthAction {
    std::string text;     // button label, or a hint when there is no command
    std::string command;  // a window command ("browse", "update", ...); empty for a hint
    std::string folder;   // what the command acts on, where it needs a folder
    bool operator==(const HealthAction&) const = default;
};

struct HealthCheck {
    std::string name;   // empty: the check is left out of the list
    std::string state;  // "good", "notice", "problem" or "unknown"
    std::string text;
    bool hasAction = false;
    HealthAction action;
    bool operator==(const HealthCheck&) const = default;
};

// The actions that many checks share.
extern const HealthAction browseWoW;  // "Choose the WoW folder"
extern const HealthAction updateNow;  // "Update now"
extern const HealthAction openLog;    // "Open the log file"

// What the data-format check last read of one data file, kept while the file stays the same.
struct FormatSeen {
    Stamp at;
    double format = 0;
    Error err;
};

struct App;
struct Service;

// What the MorvUI check found, handed on to the later checks of the same pass.
struct AddonFound {
    std::optional<folder::Folder> root;  // Interface/AddOns/MorvUI, when it could be opened
    bool installed = false;              // MorvUI.toc was read as a regular file
    int64_t written = 0;                 // newest modification (ns) of the listed files; 0 for none

    struct Look {
        std::string version;  // with a leading space; empty when the toc names no addon file
        std::vector<std::string> missing;
        Error err;
    };
    // Reads MorvUI.toc and tests the recorded files and those the toc names.
    Look look(const std::vector<std::string>& recorded);
    void close();
};

struct AddonChecks {
    HealthCheck addon;  // "MorvUI"
    HealthCheck old;    // "Old addons"; no name when it is left out
    AddonFound found;
};

// foreverDir of the stored folder, then a listing of it; a failed listing is kUnreadable, with the
// `_forever_` folder beside it.
Res<std::string> readableWoW(const std::string& stored);
HealthCheck checkFolderHealth(const std::string& stored, const std::string& forever, const Error& err);
// recorded: the installed files of the addon record, relative to MorvUI with "/".
AddonChecks checkAddon(App& a, const std::string& forever, const std::vector<std::string>& recorded);
// The old addons in Interface/AddOns; none means that folder does not exist.
HealthCheck checkOld(const folder::Folder* addons);
void countGames(App& a, const Res<std::vector<sys::SystemTime>>& starts);
// newList: when the installed file list last changed, in ns since 1970 (0 when never).
HealthCheck checkLoaded(App& a, const std::string& forever, int64_t newList, const AddonFound& found,
                        const Res<std::vector<sys::SystemTime>>& starts);

HealthCheck checkAccount(Service& s, const std::optional<Account>& account);
HealthCheck checkSite(App& a, Service& s, const Account& link, sys::SystemTime now);
// wanted: the service is linked and MorvUI is installed. No name when there is nothing to say.
HealthCheck checkFormat(App& a, Service& s, const folder::Folder& morvui, bool wanted);
// The format a data file declares for its table (1 when it names none).
Res<double> readFormat(std::string_view text, const std::string& table);
// The first "format = <digits>," at the start of a line, after blanks; none when there is none.
std::optional<double> knownFormat(std::string_view moduleText);
struct LastSync {
    sys::SystemTime at{};  // the epoch when there is none
    bool failed = false;
};
LastSync lastSync(Service& s, const Account& link);
HealthCheck checkSync(App& a, Service& s, const Account& link, bool installed, sys::SystemTime now);
std::string ago(std::chrono::system_clock::duration d);
HealthCheck checkVersion(App& a);
// An addon record's NewList as ns since 1970; 0 for the zero time or a text that is no time.
int64_t parseNewList(const std::string& text);

// One full computation of the list, under addonMu; never fails.
std::vector<HealthCheck> checkHealth(App& a);
// Computes the list, stores it, logs each check whose name and state are new, and signals what
// changed.
void refreshHealth(App& a);
// The stored list, or a freshly computed one that is not stored.
std::vector<HealthCheck> health(App& a);
// The list as text lines for -status.
std::string healthText(App& a);
std::string healthText(const std::vector<HealthCheck>& checks);
// The health refresh task: every 10 seconds, or at once when recheck is poked.
void keepHealth(App& a, Clock& clock = Clock::real());
