/*
 * Reads the addon's saved Lua tables and turns their sections into checked records, many of them
 * as finished JSON text. The small readers at the top give nil, zero or empty text for a missing
 * or mistyped value, so the functions below can chain lookups without checks. morvbidDB picks the
 * root table, and the functions after it each take a section of it or of one character. Ledger
 * entries pass from ledgerEntries through ledgerEntry and ledgerSum into the Ledger's blocks, and
 * inventories writes whole characters with the help of the gold, mail and profession readers.
 * Several writers fill plain char buffers without bounds checks, so their length limits and buffer
 * sizes belong together.
 */
#include "sync/records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

// ---- Saved values ---------------------------------------------------------------------------

namespace {
// The shared nil that field and slot return by reference on a miss, so the reference stays valid
// after the call.
const LuaValue kNil;
}

// The key of a member name. A name of more than six bytes would be a string of its own each time,
// so the keys of such names (the readers' literals) are made once per thread.
const LuaValue& nameKey(std::string_view name, LuaValue& shortKey) {
    // The short key is stored in the caller's variable, which therefore has to outlive the use of
    // the returned reference.
    if (name.size() <= 6) return shortKey = LuaValue::string(name);
    thread_local std::unordered_map<const char*, LuaValue> keys;
    // The cache is keyed by the address of the name's bytes, which is cheap to hash for literals.
    LuaValue& k = keys[name.data()];
    // The same address can come with another text or length, so the stored key is compared and
    // remade when it differs.
    if (k.getString() != name) k = LuaValue::string(name);
    return k;
}

// The result refers into the table or to kNil. It must not be used after the table is changed or
// destroyed; callers that need it longer copy it into a LuaValue.
const LuaValue& field(const LuaValue& table, std::string_view name) {
    if (!table.isTable()) return kNil;
    LuaValue shortKey;
    const LuaValue* v = table.table().find(nameKey(name, shortKey));
    return v ? *v : kNil;
}

const LuaValue& slot(const LuaValue& table, double key) {
    if (!table.isTable()) return kNil;
    const LuaValue* v = table.table().find(LuaValue::number(key));
    return v ? *v : kNil;
}

double numberOf(const LuaValue& v) { return v.isNumber() ? v.getNumber() : 0; }
std::string_view textOf(const LuaValue& v) { return v.isString() ? v.getString() : std::string_view(); }
bool boolOf(const LuaValue& v) { return v.isBoolean() && v.getBoolean(); }

int64_t truncated(double d) {
    // NaN fails both comparisons below, so it has to be caught first; casting it to an integer is
    // undefined.
    if (std::isnan(d)) return 0;
    // As a double this limit is 2 to the 63rd, the first value that no longer fits, hence >= and
    // not >. So 1e19 gives INT64_MAX, while -2.7 passes both limits and becomes -2.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(d);
}

std::string decimal(int64_t v) {
    // The longest value, INT64_MIN, takes 20 characters, so to_chars cannot run out of room here.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

namespace {

// The size luaO_fb2int(luaO_int2fb(n)) of Lua 5.1: sizes are kept as a "floating point byte",
// so the constructor's array and hash sizes round up above 15.
uint64_t roundedSize(uint64_t x) {
    if (x < 8) return x;
    unsigned e = 0;
    // Halving rounds up and counts the steps, and the shift below undoes them. 17 becomes 9 in one
    // step and gives 18; 100 goes through 50 and 25 to 13 in three steps and gives 104.
    while (x >= 16) {
        x = (x + 1) >> 1;
        e++;
    }
    return ((x & 7) + 8) << e;
}

bool present(const LuaTable& t, uint64_t k) {
    const LuaValue* v = t.find(LuaValue::number(double(k)));
    return v && !v->isNil();
}

// Tells whether a key is a whole number and leaves it in n. Infinity passes the floor test, so
// callers check the range as well.
bool wholeKey(const LuaValue& k, double& n) {
    if (!k.isNumber()) return false;
    n = k.getNumber();
    return n == std::floor(n);
}

}  // namespace

uint64_t luaLength(const LuaTable& t) {
    // The constructor's counts: positional items in front, keyed ones after.
    uint64_t na = 0;
    // Counts the entries whose keys run 1, 2, 3 in walking order, which relies on the table giving
    // its entries in the order they were saved. The first other key ends the count.
    for (auto e : t) {
        if (!e.key.isNumber() || e.key.getNumber() != double(na + 1)) break;
        na++;
    }
    uint64_t nh = t.size() - na;
    // luaH_getn: a nil at the end of the array part means a border inside it; else the hash part
    // is searched beyond it, unless the table has none.
    uint64_t j = roundedSize(na);
    // Bisects between i, which is 0 or present, and j, which is absent. With 17 positional items j
    // starts at 18, the middles 9, 13, 15, 16 and 17 are all present, and the result is 17.
    if (j > 0 && !present(t, j)) {
        uint64_t i = 0;
        while (j - i > 1) {
            uint64_t m = (i + j) / 2;
            if (!present(t, m)) j = m;
            else i = m;
        }
        return i;
    }
    // With no keyed items there is nothing to search beyond the array part, and its last slot is
    // the border. An empty table gives 0 here.
    if (roundedSize(nh) == 0) return j;
    uint64_t i = j;
    j++;
    // Doubles j until it hits an absent key, with i following as the last present one. With four
    // positional items and keys 5 and 6 after them, 5 is present and 10 is absent, and the
    // bisection below then tries 7 and 6 and returns 6.
    while (present(t, j)) {
        i = j;
        j *= 2;
        // The limit also keeps the doubling from running on without end.
        if (j > uint64_t(INT32_MAX) - 2) {  // Lua gives up on doubling and counts one by one
            uint64_t k = 1;
            while (present(t, k)) k++;
            return k - 1;
        }
    }
    while (j - i > 1) {
        uint64_t m = (i + j) / 2;
        if (!present(t, m)) j = m;
        else i = m;
    }
    return i;
}

// The items of a Lua list in key order, from 1 to the length Lua would report. Holes are skipped,
// so positions in the result can be lower than the Lua keys.
std::vector<LuaValue> listItems(const LuaValue& table) {
    std::vector<LuaValue> out;
    if (!table.isTable()) return out;
    const LuaTable& t = table.table();
    uint64_t n = luaLength(t);
    if (n == 0) return out;
    // Walk the entries rather than the keys: #t of a table with holes can be far above its size.
    std::vector<std::pair<double, LuaValue>> found;
    bool ordered = true;
    double last = 0;
    for (auto e : t) {
        double k;
        if (!wholeKey(e.key, k) || k < 1 || k > double(n) || e.value.isNil()) continue;
        // A key that does not rise above the one before it shows that the walk is out of order.
        // Lists saved in order, the usual case, then skip the sort.
        if (k <= last) ordered = false;
        last = k;
        found.emplace_back(k, e.value);
    }
    if (!ordered) {
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

// ---- Account records ------------------------------------------------------------------------

LedgerSum ledgerSum(std::string_view key, std::string_view id, std::string_view json) {
    uint64_t k = fnvAdd(kFnvBasis, key);
    // The zero byte separates the two texts; without it key "ab" with id "c" would hash the same
    // as key "a" with id "bc".
    k = fnvAdd(k, std::string_view("\0", 1));
    k = fnvAdd(k, id);
    // The first number names the entry and the second its content, so a changed entry keeps the
    // first and gets a new second one. Setting the lowest bit means the content sum can't be 0.
    return LedgerSum{k, fnvAdd(kFnvBasis, json) | 1};
}

LuaValue morvbidDB(const LuaVars& vars) {
    auto ui = vars.find("MorvUIDB");
    LuaValue db;
    LuaValue parked = ui != vars.end() ? field(ui->second, "parked") : LuaValue();
    LuaValue old = field(parked, "MorvbidDB");
    // As soon as the parked record is a table it is the one used, even if it holds no table as its
    // value; the result is then nil and the global is left alone.
    if (old.isTable()) {
        db = field(old, "value");
    } else {
        auto g = vars.find("MorvbidDB");
        if (g != vars.end()) db = g->second;
    }
    return db.isTable() ? db : LuaValue();
}

namespace {

// Calls f with each key and value, and does nothing for a value that is no table, so a missing
// section reads as an empty one. Inside the callbacks below, a return skips one entry and not the
// whole walk.
template <class F>
void eachEntry(const LuaValue& table, F&& f) {
    if (!table.isTable()) return;
    for (auto e : table.table()) f(e.key, e.value);
}

void optText(JsonText& j, std::string_view name, std::string_view v) {
    if (v.empty()) return;
    j.key(name);
    j.string(v);
}

// A saved 0 and a missing number both leave the member out, so a reader of the JSON has to take
// its absence as 0.
void optInt(JsonText& j, std::string_view name, int64_t v) {
    if (v == 0) return;
    j.key(name);
    j.integer(v);
}

void text(JsonText& j, std::string_view name, std::string_view v) {
    j.key(name);
    j.string(v);
}

void integer(JsonText& j, std::string_view name, int64_t v) {
    j.key(name);
    j.integer(v);
}

void pair(JsonText& j, int64_t a, int64_t b) {
    j.beginArray();
    j.integer(a);
    j.integer(b);
    j.endArray();
}

void counts(JsonText& j, const std::map<std::string, int64_t>& m) {
    j.beginObject();
    for (const auto& [k, v] : m) {
        j.key(k);
        j.integer(v);
    }
    j.endObject();
}

// NaN fails both comparisons and so counts as outside. Checks that use this function need no NaN
// test of their own.
bool between(double v, double lo, double hi) { return v >= lo && v <= hi; }

// A whole number key from lo to hi.
bool itemKey(const LuaValue& k, double& n, double lo, double hi) {
    return wholeKey(k, n) && between(n, lo, hi);
}

}  // namespace

std::vector<std::string> deletedLists(const LuaValue& db) {
    std::vector<std::string> out;
    eachEntry(field(db, "deleted"), [&](const LuaValue& k, const LuaValue&) {
        // The ids of the deleted lists are the keys; the values beside them are not read.
        if (k.isString()) out.emplace_back(k.getString());
    });
    return out;
}

std::vector<std::string> listOps(const LuaValue& db) {
    std::vector<std::string> out;
    JsonText j;
    for (const LuaValue& e : listItems(field(db, "listOps"))) {
        if (!e.isTable()) continue;
        std::string_view id = textOf(field(e, "id")), list = textOf(field(e, "list"));
        // An operation needs an id and a list to be sent. The other members may be missing and are
        // then written empty or zero, or left out.
        if (id.empty() || list.empty()) continue;
        // One writer serves the whole loop. Its text was moved away at the end of the last round,
        // so it has to be cleared before the next record.
        j.clear();
        j.beginObject();
        text(j, "id", id);
        integer(j, "at", intOf(field(e, "at")));
        text(j, "op", textOf(field(e, "op")));
        text(j, "list", list);
        optText(j, "title", textOf(field(e, "title")));
        optInt(j, "dir", intOf(field(e, "dir")));
        optInt(j, "item", intOf(field(e, "item")));
        optText(j, "name", textOf(field(e, "name")));
        optInt(j, "n", intOf(field(e, "n")));
        // Written only when true, so a saved false looks the same as no value at all.
        if (boolOf(field(e, "on"))) {
            j.key("on");
            j.boolean(true);
        }
        j.endObject();
        out.push_back(std::move(j.out));
    }
    return out;
}

// Like listOps, but each record keeps its time beside the JSON, so a caller can use it without
// parsing the text.
std::vector<QueueOp> queueOps(const LuaValue& db) {
    std::vector<QueueOp> out;
    JsonText j;
    for (const LuaValue& e : listItems(field(db, "queueOps"))) {
        if (!e.isTable()) continue;
        std::string_view id = textOf(field(e, "id"));
        int64_t house = intOf(field(e, "house"));
        // House numbers start at 1. A missing or mistyped one reads as 0 and drops the operation.
        if (id.empty() || house <= 0) continue;
        int64_t when = intOf(field(e, "at"));
        j.clear();
        j.beginObject();
        text(j, "id", id);
        integer(j, "at", when);
        integer(j, "house", house);
        text(j, "op", textOf(field(e, "op")));
        optInt(j, "recipe", intOf(field(e, "recipe")));
        optText(j, "name", textOf(field(e, "name")));
        optText(j, "crafter", textOf(field(e, "crafter")));
        optInt(j, "n", intOf(field(e, "n")));
        j.endObject();
        out.push_back(QueueOp{when, std::move(j.out)});
    }
    return out;
}

std::map<std::string, Progress> listsProgress(const LuaValue& db) {
    std::map<std::string, Progress> out;
    JsonText j;
    eachEntry(field(db, "progress"), [&](const LuaValue& k, const LuaValue& v) {
        if (!k.isString() || !v.isTable()) return;
        // Sorted by the decimal text and not by number, so item 10 comes before item 9. What
        // matters is that equal progress always gives equal text.
        std::map<std::string, std::pair<int64_t, int64_t>> items;
        eachEntry(field(v, "items"), [&](const LuaValue& ik, const LuaValue& iv) {
            if (!ik.isNumber() || !(ik.getNumber() > 0) || !iv.isTable()) return;
            // Fractions are cut from the key, so 5 and 5.5 share the member "5" and the one read
            // last is kept.
            items[decimal(truncated(ik.getNumber()))] = {intOf(slot(iv, 1)), intOf(slot(iv, 2))};
        });
        int64_t when = intOf(field(v, "at"));
        j.clear();
        j.beginObject();
        integer(j, "at", when);
        text(j, "who", textOf(field(v, "who")));
        j.key("items");
        j.beginObject();
        for (const auto& [item, p] : items) {
            j.key(item);
            pair(j, p.first, p.second);
        }
        j.endObject();
        j.endObject();
        out[std::string(k.getString())] = Progress{when, std::move(j.out)};
    });
    return out;
}

// The match is exact, including case. ledgerEntry drops an entry of any other kind, so a new kind
// has to be added to this table before its entries are sent.
bool ledgerKind(std::string_view kind) {
    static const std::string_view kinds[] = {
        "sold", "bought", "expired", "cancelled", "purchase", "sent", "postage", "posted", "made", "used",
        "found", "destroyed", "received", "returned", "vendor_buy", "vendor_sell", "buyback", "refund",
        "trade_in", "trade_out"};
    for (auto k : kinds)
        if (k == kind) return true;
    return false;
}

namespace {

// The room a ledger entry's JSON text can take: its texts at their limits, each byte escaped at
// most six times over, with the member names and numbers.
constexpr size_t kLedgerRoom = (100 + 100 + 200 + 100 + 100 + 1000 + 16) * 6 + 512;

// Copies the text as it stands, with its quotes, comma and colon, and returns the next free
// position. Nothing checks the room left; the buffer's size has to cover the whole record.
char* member(char* p, std::string_view quotedName) {
    std::memcpy(p, quotedName.data(), quotedName.size());
    return p + quotedName.size();
}
// Expects 24 free bytes at p. A 64-bit number takes at most 20, so the conversion does not fail.
char* number(char* p, int64_t v) { return std::to_chars(p, p + 24, v).ptr; }

// One entry as the site takes it, written at buf (kLedgerRoom bytes); empty when it does not pass.
std::string_view ledgerEntry(std::string_view key, std::string_view id, const LuaValue& e, int64_t now, char* buf) {
    // One walk over the members instead of a lookup each: an entry is only ever read here, so its
    // table never needs a key index.
    std::string_view kind, name, peer, ref, note;
    // A member missing from the entry stays zero or empty, and the checks below decide what that
    // means: a missing n drops the entry, while a missing price or fee passes as 0.
    double when = 0, item = 0, n = 0, price = 0, fee = 0, seq = 0, hours = 0;
    for (auto m : e.table()) {
        if (!m.key.isString()) continue;
        std::string_view k = m.key.getString();
        const LuaValue& v = m.value;
        if (k == "kind") kind = textOf(v);
        else if (k == "at") when = numberOf(v);
        else if (k == "item") item = numberOf(v);
        else if (k == "name") name = textOf(v);
        else if (k == "n") n = numberOf(v);
        else if (k == "price") price = numberOf(v);
        else if (k == "fee") fee = numberOf(v);
        else if (k == "peer") peer = textOf(v);
        else if (k == "hours") hours = numberOf(v);
        else if (k == "note") note = textOf(v);
        else if (k == "seq") seq = numberOf(v);
        else if (k == "ref") ref = textOf(v);
    }
    // The optional members seq, ref, note and hours are mended or emptied, and do not cost the
    // entry its place. A seq of 0 is left out of the text at the end.
    if (seq < 0 || seq > 1e15) seq = 0;
    while (!ref.empty() && !validUtf8(ref)) ref.remove_suffix(1);
    // An overlong ref is dropped whole, while an overlong note is cut.
    if (ref.size() > 100) ref = {};
    if (note.size() > 1000) {
        // The cut counts bytes and can split a character, so the loop after it takes bytes off the
        // end until the text is valid UTF-8. If a two-byte letter starts at byte 1000, 999 bytes
        // remain.
        note = note.substr(0, 1000);
        while (!note.empty() && !validUtf8(note)) note.remove_suffix(1);
    }
    // Only whole hours from 0 to 72 are kept; 73 or 1.5 becomes 0 and is left out. NaN differs
    // from itself and so becomes 0 too.
    if (hours < 0 || hours > 72 || hours != std::floor(hours)) hours = 0;
    int64_t t = truncated(when);
    // These members decide whether the entry is sent at all. Its time must lie after now less
    // kFiveYears and before one day (86400 seconds) from now, and an entry without a name needs an
    // item number of at least 1. The limits on name and peer also keep the text within
    // kLedgerRoom, so raising one means raising the other.
    if (!ledgerKind(kind) || !(t > now - kFiveYears && t < now + 86400) || !between(n, 1, 1e7) ||
        !between(price, 0, 1e13) || !between(fee, 0, 1e13) || !between(item, 0, 2147483647) || name.size() > 200 ||
        (name.empty() && !(item >= 1)) || peer.size() > 100)
        return {};
    // The members in their order, as JsonText would write them, straight into the buffer.
    char* p = buf;
    // ledgerSum hashes this very text, so a change to the order, the names or the number format
    // gives unchanged entries a new content sum.
    p = member(p, "{\"key\":");
    p = jsonString(p, key);
    p = member(p, ",\"id\":");
    p = jsonString(p, id);
    p = member(p, ",\"kind\":");
    p = jsonString(p, kind);
    p = member(p, ",\"at\":");
    p = number(p, t);
    p = member(p, ",\"item\":");
    p = number(p, truncated(item));
    p = member(p, ",\"name\":");
    p = jsonString(p, name);
    p = member(p, ",\"units\":");
    // The saved n goes out as units, with its fraction cut: 2.9 becomes 2. The checks above keep
    // it at 1 or more.
    p = number(p, truncated(n));
    p = member(p, ",\"price\":");
    p = number(p, truncated(price));
    p = member(p, ",\"fee\":");
    p = number(p, truncated(fee));
    if (!peer.empty()) {
        p = member(p, ",\"peer\":");
        p = jsonString(p, peer);
    }
    if (int64_t h = truncated(hours)) {
        p = member(p, ",\"hours\":");
        p = number(p, h);
    }
    if (!ref.empty()) {
        p = member(p, ",\"ref\":");
        p = jsonString(p, ref);
    }
    if (!note.empty()) {
        p = member(p, ",\"note\":");
        p = jsonString(p, note);
    }
    if (int64_t q = truncated(seq)) {
        p = member(p, ",\"seq\":");
        p = number(p, q);
    }
    *p++ = '}';
    // The result is a view of the caller's buffer and holds until the next entry is written there.
    return std::string_view(buf, size_t(p - buf));
}

}  // namespace

void Ledger::add(const LedgerSum& sum, std::string_view json) {
    const size_t blockSize = size_t(1) << 20;
    // A new block is started when the text does not fit in what the last one has reserved, so
    // appending does not move the texts already there. With a capacity of 1048576 bytes and
    // 1048500 in use, a text of 100 bytes opens a new block.
    if (blocks.empty() || blocks.back().size() + json.size() > blocks.back().capacity()) {
        blocks.emplace_back();
        // A text longer than the usual block gets a block of its own size.
        blocks.back().reserve(std::max(blockSize, json.size()));
    }
    std::string& b = blocks.back();
    // The entry has to be recorded before the text is appended, because the block's size at this
    // point is the text's offset.
    entries.push_back(Entry{sum, uint32_t(blocks.size() - 1), uint32_t(b.size()), uint32_t(json.size())});
    b += json;
}

void ledgerEntries(const LuaValue& db, Ledger& out) {
    // One buffer serves all entries. That works because add copies each text into a block before
    // the next entry overwrites it.
    std::vector<char> buf(kLedgerRoom);
    eachEntry(field(db, "chars"), [&](const LuaValue& ck, const LuaValue& cv) {
        // The limit of 100 bytes on the character's key, and the same one on the entry's id below,
        // are part of the sum behind kLedgerRoom; ledgerEntry does not check them itself.
        if (!ck.isString() || ck.getString().empty() || ck.getString().size() > 100 || !cv.isTable()) return;
        eachEntry(field(cv, "ledger"), [&](const LuaValue& ek, const LuaValue& e) {
            if (!ek.isString() || ek.getString().empty() || ek.getString().size() > 100 || !e.isTable()) return;
            std::string_view json = ledgerEntry(ck.getString(), ek.getString(), e, out.now, buf.data());
            if (json.empty()) return;
            LedgerSum sum = ledgerSum(ck.getString(), ek.getString(), json);
            // When a keep function is set it decides by the sums alone which entries are stored.
            // Without one, each entry that passed the checks is stored.
            if (!out.keep || out.keep(sum)) out.add(sum, json);
        });
    });
}

std::map<std::string, int64_t> itemStacks(const LuaValue& db) {
    std::map<std::string, int64_t> out;
    eachEntry(field(db, "stacks"), [&](const LuaValue& k, const LuaValue& v) {
        double item, size;
        // The key is checked before it is converted, so the cast below stays within range. A key
        // such as 5.5 is skipped here and not cut to 5.
        if (!itemKey(k, item, 1, 2147483647) || !v.isNumber()) return;
        size = v.getNumber();
        // A stack size must be a whole number from 1 to 100000, so 20 is kept while 0 and 20.5 are
        // dropped.
        if (size != std::floor(size) || !between(size, 1, 100000)) return;
        out[decimal(int64_t(item))] = int64_t(size);
    });
    return out;
}

std::map<std::string, VendorPrice> vendorPrices(const LuaValue& db, int64_t now) {
    std::map<std::string, VendorPrice> out;
    eachEntry(field(db, "vendor"), [&](const LuaValue& k, const LuaValue& v) {
        double item;
        if (!itemKey(k, item, 1, 2147483647) || !v.isTable()) return;
        double price = numberOf(slot(v, 1)), time = numberOf(slot(v, 2));
        // A missing price or time reads as 0 and fails here. The time may lie up to one day ahead
        // of now, which leaves room for clocks that differ.
        if (!(price > 0 && price <= 1e10) || !(time >= 1e9 && time <= double(now) + 86400)) return;
        // The price stays a double and keeps its fraction, unlike the time, which is floored to
        // whole seconds.
        out[decimal(int64_t(item))] = VendorPrice{price, truncated(std::floor(time))};
    });
    return out;
}

std::vector<SeenRow> seenPrices(const LuaValue& db, int64_t since, int64_t& newest) {
    std::vector<SeenRow> out;
    // Starting from since means that newest comes back unchanged when no row is newer.
    newest = since;
    eachEntry(field(db, "seen"), [&](const LuaValue& k, const LuaValue& inner) {
        if (!k.isNumber() || !inner.isTable()) return;
        int64_t item = truncated(k.getNumber());
        eachEntry(inner, [&](const LuaValue& ik, const LuaValue& row) {
            if (!ik.isNumber() || !row.isTable()) return;
            double first = numberOf(slot(row, 1));
            int64_t time = intOf(slot(row, 3));
            // The time must be strictly later than since. With since at 100, rows at 100, 101 and
            // 105 give the last two, and newest becomes 105; a further call with 105 would not
            // return them again.
            if (!(first > 0) || time <= since) return;
            out.push_back(SeenRow{item, truncated(ik.getNumber()), truncated(first), intOf(slot(row, 2)), time,
                                  intOf(slot(row, 4))});
            newest = std::max(newest, time);
        });
    });
    return out;
}

// ---- Character records ----------------------------------------------------------------------

std::map<std::string, int64_t> itemCounts(const LuaValue& v) {
    std::map<std::string, int64_t> out;
    eachEntry(v, [&](const LuaValue& k, const LuaValue& n) {
        // Keys and counts must be numbers above zero. Both lose their fraction below, so a count
        // of 2.9 becomes 2, and of two keys that give the same decimal the last one read stays.
        if (!k.isNumber() || !(k.getNumber() > 0) || !n.isNumber() || !(n.getNumber() > 0)) return;
        out[decimal(truncated(k.getNumber()))] = truncated(n.getNumber());
    });
    return out;
}

std::map<std::string, int64_t> mailItems(const LuaValue& v) {
    std::map<std::string, int64_t> out;
    eachEntry(v, [&](const LuaValue&, const LuaValue& mail) {
        // Adds up over the mails: 5 of an item in one and 3 in another give 8. A mail without a
        // table under "a" adds nothing.
        for (const auto& [item, n] : itemCounts(field(mail, "a"))) out[item] += n;
    });
    return out;
}

GoldDays goldBySource(const LuaValue& v) {
    GoldDays out;
    eachEntry(v, [&](const LuaValue& dk, const LuaValue& day) {
        // A day is told by the length of its key alone, 10 bytes; what the characters are is not
        // checked.
        if (!dk.isString() || dk.getString().size() != 10 || !day.isTable()) return;
        std::map<std::string, std::pair<int64_t, int64_t>> sources;
        eachEntry(day, [&](const LuaValue& sk, const LuaValue& s) {
            if (!sk.isString() || sk.getString().empty() || sk.getString().size() > 32 || !s.isTable()) return;
            double a = numberOf(slot(s, 1)), b = numberOf(slot(s, 2));
            // Either amount outside 0 to 1e13 drops the whole source, so a pair is not sent with
            // one side mended.
            if (!between(a, 0, 1e13) || !between(b, 0, 1e13)) return;
            sources[std::string(sk.getString())] = {truncated(a), truncated(b)};
        });
        // A day on which no source passed is left out and does not appear as an empty object.
        if (!sources.empty()) out[std::string(dk.getString())] = std::move(sources);
    });
    return out;
}

std::vector<GoldRaw> goldRaws(const LuaValue& v, int64_t now) {
    std::vector<GoldRaw> out;
    eachEntry(v, [&](const LuaValue& k, const LuaValue& g) {
        if (!k.isString() || k.getString().empty() || k.getString().size() > 100 || !g.isTable()) return;
        int64_t when = intOf(field(g, "at"));
        double amount = numberOf(field(g, "amount"));
        std::string_view note = textOf(field(g, "note"));
        // Amounts may be negative, so the limit is on the absolute value. The zero test comes
        // after the fraction is cut, which drops 0.4 as well, and NaN too because truncated turns
        // it into 0.
        if (!(when > now - kFiveYears && when < now + 86400) || truncated(amount) == 0 || !(std::fabs(amount) <= 1e13) ||
            note.size() > 1000 || !validUtf8(note))
            return;
        out.push_back(GoldRaw{std::string(k.getString()), when, truncated(amount), note});
    });
    return out;
}

std::optional<std::vector<GameProfession>> professions(const LuaValue& v) {
    // No table at all gives no value, which is different from a table without usable professions,
    // which gives an empty list.
    if (!v.isTable()) return std::nullopt;
    std::vector<GameProfession> out;
    for (auto e : v.table()) {
        // The limit applies while walking, before the sort, so the first 30 usable ones in table
        // order are kept and not the first 30 by name.
        if (out.size() >= 30) break;
        const LuaValue& p = e.value;
        if (!e.key.isString() || e.key.getString().empty() || e.key.getString().size() > 64 || !p.isTable()) continue;
        if (!(numberOf(field(p, "at")) > 0)) continue;
        GameProfession g;
        g.name = std::string(e.key.getString());
        // Clamped before the fraction is cut: 1200 becomes 1000, 374.9 becomes 374, and a missing
        // skill is 0.
        g.skill = truncated(std::clamp(numberOf(field(p, "skill")), 0.0, 1000.0));
        g.maxSkill = truncated(std::clamp(numberOf(field(p, "max")), 0.0, 1000.0));
        g.at = intOf(field(p, "at"));
        LuaValue recipes = field(p, "recipes");
        if (recipes.isTable()) {
            for (auto r : recipes.table()) {
                if (g.recipes.size() >= 2000) break;
                if (!r.key.isString() || r.key.getString().empty() || r.key.getString().size() > 200 || !r.value.isTable())
                    continue;
                KnownRecipe k;
                k.name = std::string(r.key.getString());
                double item = numberOf(field(r.value, "item"));
                // A bad item number does not drop the recipe; it is kept with item 0.
                k.item = between(item, 0, 2147483647) ? truncated(item) : 0;
                k.reagents = itemCounts(field(r.value, "reagents"));
                // Beyond 30 different reagents the whole list is emptied and not shortened.
                // CountsWriter::kLimit is the same number and has to follow a change here.
                if (k.reagents.size() > 30) k.reagents.clear();
                double made = numberOf(field(r.value, "made"));
                // Stays a double, so a fractional amount such as 1.5 is kept.
                k.made = between(made, 0, 1000) ? made : 0;
                g.recipes.push_back(std::move(k));
            }
        }
        std::sort(g.recipes.begin(), g.recipes.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        out.push_back(std::move(g));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

namespace {

// The item counts of a table written as counts(j, itemCounts(v)) would, without building the
// map: the same members (the last value of keys that give one decimal), in the same order. More
// than limit members write an empty object.
struct CountsWriter {
    // One count with its key already in decimal, held in place so that no string is allocated per
    // item. key() points into the Item itself and is no longer good once the Item is moved or
    // overwritten.
    struct Item {
        char digits[24];
        uint8_t size;
        int64_t n;
        std::string_view key() const { return std::string_view(digits, size); }
    };
    // Kept between calls for its memory; collect empties it first, so nothing carries over from
    // one table to the next.
    std::vector<Item> items;

    // This form writes through JsonText and has no limit on the members, unlike the one below.
    void write(JsonText& j, const LuaValue& v) {
        collect(v);
        j.beginObject();
        for (const Item& it : items) {
            j.key(it.key());
            j.integer(it.n);
        }
        j.endObject();
    }
    // The same at p, with room for kRoom bytes; more than kLimit members write an empty object.
    static constexpr size_t kLimit = 30, kRoom = kLimit * 48 + 2;
    char* write(char* p, const LuaValue& v) {
        collect(v);
        *p++ = '{';
        if (items.size() <= kLimit) {
            // A member takes at most 42 bytes: two positive numbers of up to 19 digits, two
            // quotes, a colon and a comma. kRoom counts 48 for each and 2 for the braces.
            for (size_t i = 0; i < items.size(); i++) {
                if (i > 0) *p++ = ',';
                *p++ = '"';
                std::memcpy(p, items[i].digits, items[i].size);
                p += items[i].size;
                *p++ = '"';
                *p++ = ':';
                p = std::to_chars(p, p + 24, items[i].n).ptr;
            }
        }
        *p++ = '}';
        return p;
    }

    void collect(const LuaValue& v) {
        items.clear();
        if (v.isTable()) {
            for (auto e : v.table()) {
                // The same test as in itemCounts; the two must stay alike for both ways of writing
                // to give the same text.
                if (!e.key.isNumber() || !(e.key.getNumber() > 0) || !e.value.isNumber() || !(e.value.getNumber() > 0))
                    continue;
                Item it;
                auto r = std::to_chars(it.digits, it.digits + sizeof it.digits, truncated(e.key.getNumber()));
                it.size = uint8_t(r.ptr - it.digits);
                it.n = truncated(e.value.getNumber());
                items.push_back(it);
            }
        }
        // Stable, so that of equal keys the last one read is the one kept, as a map's [] gives; a
        // few items (a recipe's reagents) are sorted in place rather than with a buffer.
        auto less = [](const Item& a, const Item& b) { return a.key() < b.key(); };
        // Moves an item only past strictly greater ones, so equal keys keep the order in which
        // they were read.
        if (items.size() <= 16) {
            for (size_t i = 1; i < items.size(); i++) {
                Item it = items[i];
                size_t k = i;
                for (; k > 0 && less(it, items[k - 1]); k--) items[k] = items[k - 1];
                items[k] = it;
            }
        } else {
            std::stable_sort(items.begin(), items.end(), less);
        }
        size_t kept = 0;
        for (size_t i = 0; i < items.size(); i++) {
            // Skips an item while the next has the same key, which leaves the last of each run.
            // Keys 5 and 5.5 both give "5", and the value read second is kept.
            if (i + 1 < items.size() && items[i + 1].key() == items[i].key()) continue;
            // kept never passes i, so this overwrites only items already looked at.
            items[kept++] = items[i];
        }
        items.resize(kept);
    }
};

// A member of a table by name and its value, kept for a sort by name; the key is held as a value
// so that a short name (which lives inside it) stays readable.
struct Named {
    LuaValue key;
    const LuaValue* value;
    std::string_view name() const { return key.getString(); }
};
bool byName(const Named& a, const Named& b) { return a.name() < b.name(); }

// The records of professions(v), written straight from the saved values: a large recipe book
// costs no copies of its names and no maps of its reagents.
void writeProfessions(JsonText& j, const LuaValue& v, CountsWriter& counter) {
    // Writes null for a missing table and, further down, an empty array for one without usable
    // professions, in step with the missing value and the empty list of professions().
    if (!v.isTable()) return j.null();
    std::vector<Named> profs;
    for (auto e : v.table()) {
        // The limits and checks here and in the recipe loop repeat those of professions(), so a
        // change to one has to be made in the other as well.
        if (profs.size() >= 30) break;
        const LuaValue& p = e.value;
        if (!e.key.isString() || e.key.getString().empty() || e.key.getString().size() > 64 || !p.isTable()) continue;
        if (!(numberOf(field(p, "at")) > 0)) continue;
        profs.push_back(Named{e.key, &p});
    }
    std::sort(profs.begin(), profs.end(), byName);
    std::vector<Named> recipes;
    j.beginArray();
    for (const Named& prof : profs) {
        const LuaValue& p = *prof.value;
        j.beginObject();
        text(j, "name", prof.name());
        integer(j, "skill", truncated(std::clamp(numberOf(field(p, "skill")), 0.0, 1000.0)));
        integer(j, "maxSkill", truncated(std::clamp(numberOf(field(p, "max")), 0.0, 1000.0)));
        integer(j, "at", intOf(field(p, "at")));
        recipes.clear();
        const LuaValue& book = field(p, "recipes");
        if (book.isTable()) {
            for (auto r : book.table()) {
                if (recipes.size() >= 2000) break;
                if (!r.key.isString() || r.key.getString().empty() || r.key.getString().size() > 200 || !r.value.isTable())
                    continue;
                recipes.push_back(Named{r.key, &r.value});
            }
        }
        std::sort(recipes.begin(), recipes.end(), byName);
        j.key("recipes");
        j.beginArray();
        // Each recipe's record is written in a buffer as JsonText would write it, then added whole.
        std::vector<char> buf(200 * 6 + 2 + CountsWriter::kRoom + 40 + 64);
        for (const Named& r : recipes) {
            double item = 0, made = 0;
            // Starts at the shared nil, so a recipe without reagents gets an empty object.
            const LuaValue* reagents = &kNil;
            for (auto m : r.value->table()) {
                if (!m.key.isString()) continue;
                std::string_view k = m.key.getString();
                if (k == "item") item = numberOf(m.value);
                else if (k == "reagents") reagents = &m.value;
                else if (k == "made") made = numberOf(m.value);
            }
            char* p = member(buf.data(), "{\"name\":");
            p = jsonString(p, r.name());
            p = member(p, ",\"item\":");
            p = number(p, between(item, 0, 2147483647) ? truncated(item) : 0);
            p = member(p, ",\"reagents\":");
            p = counter.write(p, *reagents);
            // NaN and amounts outside 0 to 1000 become 0, and 0 is left out of the record.
            if (!between(made, 0, 1000)) made = 0;
            if (made != 0) {
                p = member(p, ",\"made\":");
                p = jsonNumber(p, made);
            }
            *p++ = '}';
            j.raw(std::string_view(buf.data(), size_t(p - buf.data())));
        }
        j.endArray();
        j.endObject();
    }
    j.endArray();
}

}  // namespace

// Writes one object per character and returns how many. It opens no array of its own, so the
// caller has to bring j to a place where several objects may follow each other.
size_t inventories(const LuaValue& db, std::string_view account, int64_t now, JsonText& j) {
    size_t made = 0;
    CountsWriter counter;
    eachEntry(field(db, "chars"), [&](const LuaValue& k, const LuaValue& c) {
        // A character without a positive saved time is skipped and not counted.
        if (!k.isString() || !c.isTable() || !(numberOf(field(c, "at")) > 0)) return;
        made++;
        j.beginObject();
        text(j, "key", k.getString());
        text(j, "name", textOf(field(c, "name")));
        text(j, "realm", textOf(field(c, "realm")));
        optText(j, "surname", textOf(field(c, "surname")));
        text(j, "account", account);
        text(j, "class", textOf(field(c, "class")));
        integer(j, "level", intOf(field(c, "level")));
        text(j, "faction", textOf(field(c, "faction")));
        integer(j, "money", intOf(field(c, "money")));
        integer(j, "at", intOf(field(c, "at")));
        j.key("bags");
        counter.write(j, field(c, "bags"));
        int64_t bankAt = intOf(field(c, "bankAt"));
        LuaValue bank = field(c, "bank");
        j.key("bank");
        // The bank is null unless there is both a table and a time for it, so an unknown bank can
        // be told from an empty one, which is written as an empty object.
        if (bank.isTable() && bankAt > 0) counter.write(j, bank);
        else j.null();
        integer(j, "bankAt", bankAt);
        j.key("flow");
        j.beginObject();
        // Collected in a map first so that the names come out sorted, whatever order the saved
        // table has.
        std::map<std::string, std::pair<int64_t, int64_t>> flow;
        eachEntry(field(c, "flow"), [&](const LuaValue& fk, const LuaValue& fv) {
            if (fk.isString() && fv.isTable()) flow[std::string(fk.getString())] = {intOf(slot(fv, 1)), intOf(slot(fv, 2))};
        });
        for (const auto& [name, p] : flow) {
            j.key(name);
            pair(j, p.first, p.second);
        }
        j.endObject();
        j.key("gold");
        j.beginObject();
        for (const auto& [day, sources] : goldBySource(field(c, "gold"))) {
            j.key(day);
            j.beginObject();
            for (const auto& [source, p] : sources) {
                j.key(source);
                pair(j, p.first, p.second);
            }
            j.endObject();
        }
        j.endObject();
        j.key("goldRaw");
        j.beginArray();
        // Unlike flow and gold, these records come in the order of the table walk.
        for (const auto& g : goldRaws(field(c, "goldRaw"), now)) {
            j.beginObject();
            text(j, "id", g.id);
            integer(j, "at", g.at);
            integer(j, "amount", g.amount);
            text(j, "note", g.note);
            j.endObject();
        }
        j.endArray();
        double mailAt = numberOf(field(c, "mailboxAt"));
        // Mail, auctions and worn items are written only with a positive time of their own. A
        // missing member thus means that no time was saved, while an empty object means that
        // nothing was counted at that time.
        if (mailAt > 0) {
            j.key("mail");
            // Mail goes through a map because its counts are summed over several mails, which the
            // counter, reading a single table, does not do.
            counts(j, mailItems(field(c, "mailbox")));
            optInt(j, "mailAt", truncated(mailAt));
            if (boolOf(field(c, "mailboxFull"))) {
                j.key("mailFull");
                j.boolean(true);
            }
        }
        double auctionsAt = numberOf(field(c, "auctionsAt"));
        if (auctionsAt > 0) {
            j.key("auctions");
            counter.write(j, field(c, "auctions"));
            optInt(j, "auctionsAt", truncated(auctionsAt));
        }
        double wornAt = numberOf(field(c, "wornAt"));
        if (wornAt > 0) {
            j.key("worn");
            counter.write(j, field(c, "worn"));
            optInt(j, "wornAt", truncated(wornAt));
        }
        j.key("professions");
        // The same counter is used again for the reagents; the counts above are already in j, so
        // overwriting its items loses nothing.
        writeProfessions(j, field(c, "professions"), counter);
        j.endObject();
    });
    return made;
}
