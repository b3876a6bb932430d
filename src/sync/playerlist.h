// The shared player list of the ShitList module: the players added or changed in game and the
// deletions made there, as the body of one upload per account file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "takeover/savedvars.h"

struct ShitEntry {
    std::string_view id, name, guid;
    std::vector<std::string_view> formerNames;
    std::string_view reason, note, evidence, addedBy;
    int64_t time = 0, updated = 0;
};

struct ShitChanges {
    std::vector<ShitEntry> entries;         // sorted by name, then id, in byte order
    std::map<std::string, int64_t> deleted;  // id to its saved value
    bool empty() const { return entries.empty() && deleted.empty(); }
};

// `MorvShitListDB` of a parsed account file (parked under MorvUIDB, or the old global); nil when
// it is no table.
LuaValue shitListDB(const LuaVars& vars);
// The players to send: those with a name and either no id yet or marked dirty; and the
// deletions. The views point into the table.
ShitChanges shitChanges(const LuaValue& db);
// The JSON text of the upload: {"entries": [...], "deleted": {...}}, neither ever null.
std::string shitUpload(const ShitChanges& c);
