// The Morvbid account data as the site takes it: the readers over the saved `MorvbidDB` table of
// one account file and the wire records they give, written as JSON text. Readers never fail on
// content: a member of the wrong kind reads as its zero value, a missing table has no entries, an
// entry that fails a check is left out, numbers become integers by truncation toward zero, and
// text limits count bytes. They take plain values and touch no file.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "takeover/savedvars.h"
#include "sync/wire.h"

// ---- Saved values ---------------------------------------------------------------------------

// A member of a table by name, or nil when the value is no table. The value is the one held in
// the table (a short text lives inside its value), so views of it last as long as the table.
const LuaValue& field(const LuaValue& table, std::string_view name);
// The value at a number key, or nil; held in the table as above.
const LuaValue& slot(const LuaValue& table, double key);
double numberOf(const LuaValue& v);         // 0 unless a number
std::string_view textOf(const LuaValue& v);  // empty unless a string
bool boolOf(const LuaValue& v);              // true only for the boolean true
// Toward zero; NaN is 0 and what lies beyond the 64-bit range is its nearest end.
int64_t truncated(double d);
inline int64_t intOf(const LuaValue& v) { return truncated(numberOf(v)); }
// A decimal key text of a truncated number.
std::string decimal(int64_t v);

// `#t` of Lua 5.1 for the table as the game builds it when it loads the file: the game writes a
// table's items 1 to #t as positional items (nil where a hole is) and every other key in brackets,
// so the items in front whose keys run 1, 2, 3, ... are the constructor's array items and the rest
// its keyed ones. With holes the answer depends on the array size the constructor gives the
// table, which is what this follows.
uint64_t luaLength(const LuaTable& t);
// The values at the number keys 1 to #t, in key order; keys without a value are left out.
std::vector<LuaValue> listItems(const LuaValue& table);

inline constexpr int64_t kFiveYears = int64_t(5) * 365 * 86400;

// ---- Account records ------------------------------------------------------------------------

// One craft-queue edit, kept with its time for the sort before it is sent.
struct QueueOp {
    int64_t at = 0;
    std::string json;
};
// The progress of one shopping list, kept with its time for the merge of accounts.
struct Progress {
    int64_t at = 0;
    std::string json;
};
// A vendor price and its time, whole seconds.
struct VendorPrice {
    double price = 0;
    int64_t time = 0;
};
using SeenRow = std::array<int64_t, 6>;

// The changed-entry test of the ledger works on these two hashes: which entry (its character
// key and id) and what it holds now (its JSON text; the lowest bit set so it is never 0).
struct LedgerSum {
    uint64_t key = 0;
    uint64_t content = 0;
};
LedgerSum ledgerSum(std::string_view key, std::string_view id, std::string_view json);

// The ledger entries of any number of files, as their JSON texts with their two hashes. The texts
// live in blocks of 1 MiB, so that a large ledger grows without copying what it holds, and an
// entry keeps nothing of the values read: they can go as soon as a file is read.
struct Ledger {
    struct Entry {
        LedgerSum sum;
        uint32_t block = 0, offset = 0, size = 0;
    };
    int64_t now = 0;  // the time the entries are checked against
    // Which entries to keep (those the site does not hold); none keeps all.
    std::function<bool(const LedgerSum&)> keep;
    std::vector<Entry> entries;
    std::vector<std::string> blocks;

    std::string_view json(const Entry& e) const { return std::string_view(blocks[e.block]).substr(e.offset, e.size); }
    void add(const LedgerSum& sum, std::string_view json);
};

// `MorvbidDB` of a parsed account file (parked under MorvUIDB, or the old global); nil when it
// is no table.
LuaValue morvbidDB(const LuaVars& vars);

std::vector<std::string> deletedLists(const LuaValue& db);
std::vector<std::string> listOps(const LuaValue& db);
std::vector<QueueOp> queueOps(const LuaValue& db);
std::map<std::string, Progress> listsProgress(const LuaValue& db);
// The kinds of ledger entries that are sent.
bool ledgerKind(std::string_view kind);
// The entries of `chars` that pass, appended; out.now is the time they are checked against.
void ledgerEntries(const LuaValue& db, Ledger& out);
std::map<std::string, int64_t> itemStacks(const LuaValue& db);
std::map<std::string, VendorPrice> vendorPrices(const LuaValue& db, int64_t now);
// The rows whose time is above since; newest is the greatest time kept, or since.
std::vector<SeenRow> seenPrices(const LuaValue& db, int64_t since, int64_t& newest);

// ---- Character records ----------------------------------------------------------------------

struct KnownRecipe {
    std::string name;
    int64_t item = 0;
    std::map<std::string, int64_t> reagents;
    double made = 0;
};
struct GameProfession {
    std::string name;
    int64_t skill = 0, maxSkill = 0, at = 0;
    std::vector<KnownRecipe> recipes;
};
struct GoldRaw {
    std::string id;
    int64_t at = 0, amount = 0;
    std::string_view note;
};
using GoldDays = std::map<std::string, std::map<std::string, std::pair<int64_t, int64_t>>>;

std::map<std::string, int64_t> itemCounts(const LuaValue& v);
std::map<std::string, int64_t> mailItems(const LuaValue& v);
GoldDays goldBySource(const LuaValue& v);
std::vector<GoldRaw> goldRaws(const LuaValue& v, int64_t now);
// None when the value is no table.
std::optional<std::vector<GameProfession>> professions(const LuaValue& v);
// The characters of `chars` that pass, their records written as the next items of an open JSON
// array; gives how many.
size_t inventories(const LuaValue& db, std::string_view account, int64_t now, JsonText& items);
