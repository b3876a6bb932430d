// The readers of the Morvbid account data and the JSON text of the wire records: each limit at
// its boundary, the three kinds of empty, and the number and text forms on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "takeover/savedvars.h"
#include "sync/playerlist.h"
#include "sync/records.h"
#include "sync/wire.h"

namespace {

// The readers take the time as an argument, so a fixed value lets the cases stand exactly one
// second either side of a limit.
constexpr int64_t kNow = 1750000000;
// Years of 365 days without leap days: 157,680,000 seconds, which puts the oldest limit at
// 1592320000.
constexpr int64_t kFive = int64_t(5) * 365 * 86400;

LuaVars parse(const std::string& text) {
    auto r = LuaParser(text).variables();
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failed parse the test goes on with whatever value came
    // back.
    EXPECT_TRUE(r.ok()) << r.err.message() << "\n" << text;
    return r.value;
}

Json json(const std::string& text) {
    auto j = parseJson(text);
    EXPECT_TRUE(j.ok()) << text;
    return j.value;
}

std::string n(int64_t v) { return std::to_string(v); }

// The ledger entries of one character's entry written in Lua.
std::vector<Json> ledgerOf(const std::string& entry) {
    // The entry is wrapped as id e of character C, which is where the "key" and "id" of the
    // expected records come from.
    LuaVars v = parse("MorvbidDB = {chars = {C = {ledger = {e = " + entry + "}}}}");
    Ledger l;
    // Must be set before ledgerEntries runs, since the age limits are measured from it.
    l.now = kNow;
    ledgerEntries(morvbidDB(v), l);
    std::vector<Json> out;
    for (const auto& e : l.entries) out.push_back(json(std::string(l.json(e))));
    return out;
}

// The one character record of a character's table written in Lua; null when none passed.
Json charOf(const std::string& ch) {
    LuaVars v = parse("MorvbidDB = {chars = {C = " + ch + "}}");
    JsonText out;
    out.beginArray();
    // inventories() adds its records to an array the caller has opened and returns how many it
    // wrote. That number is checked against the parsed array below, so a wrong count fails in
    // every test that uses this helper.
    size_t made = inventories(morvbidDB(v), "ACC", kNow, out);
    out.endArray();
    Json all = json(out.out);
    EXPECT_EQ(all.size(), made);
    EXPECT_LE(made, 1u);
    return made == 0 ? Json() : all[0];
}

}  // namespace

TEST(LedgerReader, EachLimitAtItsBoundary) {
    const std::string base = "kind = 'sold', item = 5, name = 'N', n = 1, price = 0, fee = 0, ";
    struct Case {
        std::string fields;  // beside base
        bool sent;
    };
    // Both ends of the time range are outside it: 1592320000 is refused and 1592320001 taken,
    // 1750086399 taken and 1750086400 refused. The limits on amounts and lengths are themselves
    // allowed: 10,000,000 units, a price of 10,000,000,000,000, a name of 200 bytes. An empty name
    // passes only beside an item above 0.
    const Case cases[] = {
        {"at = " + n(kNow - kFive), false},
        {"at = " + n(kNow - kFive + 1), true},
        {"at = " + n(kNow + 86400), false},
        {"at = " + n(kNow + 86399), true},
        {"at = " + n(kNow) + ", kind = 'gossip'", false},
        {"at = " + n(kNow) + ", n = 0", false},
        {"at = " + n(kNow) + ", n = 10000000", true},
        {"at = " + n(kNow) + ", n = 10000001", false},
        {"at = " + n(kNow) + ", price = 10000000000000", true},
        {"at = " + n(kNow) + ", price = 10000000000001", false},
        {"at = " + n(kNow) + ", fee = -1", false},
        {"at = " + n(kNow) + ", item = 2147483648", false},
        {"at = " + n(kNow) + ", name = '', item = 0", false},
        {"at = " + n(kNow) + ", name = '', item = 1", true},
        {"at = " + n(kNow) + ", name = '" + std::string(200, 'x') + "'", true},
        {"at = " + n(kNow) + ", name = '" + std::string(201, 'x') + "'", false},
        {"at = " + n(kNow) + ", peer = '" + std::string(101, 'p') + "'", false},
    };
    for (const auto& c : cases) {
        // A later duplicate key wins, so the case's fields override the base.
        auto got = ledgerOf("{" + base + c.fields + "}");
        EXPECT_EQ(got.size(), c.sent ? 1u : 0u) << c.fields.substr(0, 60);
    }
}

TEST(LedgerReader, WhatIsCutOrDropped) {
    // Left open on purpose: each case adds its fields and the closing brace. The fractions show
    // that amounts are cut, not rounded: 2.9 units become 2 and a price of 10.5 becomes 10.
    const std::string head = "{kind = 'sold', at = " + n(kNow) + ", item = 5, name = 'N', n = 2.9, price = 10.5, fee = 1, ";
    // Cutting at 1,000 bytes would keep only the first half of the two-byte character, so the
    // reader has to step back and keep the 999 letters before it.
    std::string note1001 = std::string(999, 'a') + "\xC3\xA9" + "b";  // byte 1,000 begins a two-byte character
    struct Case {
        std::string fields;
        Json want;  // the optional members expected beside the fixed ones
    };
    // An optional field out of range is left out and the entry still goes, unlike a peer or name
    // that is too long, which loses the whole entry. A long note is cut, while a long ref is
    // dropped. Lua's \255 is a byte that is not valid UTF-8 and is removed from the ref. Hours
    // must be whole: 72.5 is not cut to 72, and 0 is left out.
    const Case cases[] = {
        {"ref = '" + std::string(100, 'r') + "'}", {{"ref", std::string(100, 'r')}}},
        {"ref = '" + std::string(101, 'r') + "'}", Json::object()},
        {"ref = 'ok\\255'}", {{"ref", "ok"}}},
        {"note = '" + note1001 + "'}", {{"note", std::string(999, 'a')}}},
        {"note = '" + std::string(1000, 'n') + "'}", {{"note", std::string(1000, 'n')}}},
        {"hours = 72}", {{"hours", 72}}},
        {"hours = 72.5}", Json::object()},
        {"hours = 73}", Json::object()},
        {"hours = -1}", Json::object()},
        {"seq = -1}", Json::object()},
        {"seq = 1000000000000000}", {{"seq", 1000000000000000}}},
        {"seq = 1000000000000001}", Json::object()},
        {"peer = 'Bob', hours = 0}", {{"peer", "Bob"}}},
    };
    for (const auto& c : cases) {
        auto got = ledgerOf(head + c.fields);
        ASSERT_EQ(got.size(), 1u) << c.fields.substr(0, 60);
        Json want = {{"key", "C"}, {"id", "e"}, {"kind", "sold"}, {"at", kNow}, {"item", 5}, {"name", "N"},
                     {"units", 2}, {"price", 10}, {"fee", 1}};
        for (auto it = c.want.begin(); it != c.want.end(); ++it) want[it.key()] = it.value();
        // The whole record is compared, so an optional member that should have been dropped fails
        // the case just as a missing one does.
        EXPECT_EQ(got[0], want) << c.fields.substr(0, 60);
    }
}

TEST(LedgerReader, TextsAtTheirLimitsThatAllNeedEscapesComeOutWhole) {
    // Every text at its longest and every byte of it escaped six times over: the entry's text is
    // the one the JSON writer gives, byte for byte, however long it grows.
    const std::string key(100, '<'), id(100, '>'), name(200, '&'), peer(100, '<'), ref(100, '>'), note(1000, '&');
    LuaVars v = parse("MorvbidDB = {chars = {['" + key + "'] = {ledger = {['" + id + "'] = {kind = 'vendor_sell', at = " +
                      n(kNow) + ", item = 2147483647, name = '" + name + "', n = 10000000, price = 10000000000000, fee = " +
                      "10000000000000, peer = '" + peer + "', hours = 72, ref = '" + ref + "', note = '" + note +
                      "', seq = 1000000000000000}}}}}");
    Ledger l;
    l.now = kNow;
    ledgerEntries(morvbidDB(v), l);
    ASSERT_EQ(l.entries.size(), 1u);
    // The expected text is built call by call because the comparison is of bytes: the order of the
    // members counts as well as their values.
    JsonText want;
    want.beginObject();
    want.key("key");
    want.string(key);
    want.key("id");
    want.string(id);
    want.key("kind");
    want.string("vendor_sell");
    want.key("at");
    want.integer(kNow);
    want.key("item");
    want.integer(2147483647);
    want.key("name");
    want.string(name);
    want.key("units");
    want.integer(10000000);
    want.key("price");
    want.integer(10000000000000);
    want.key("fee");
    want.integer(10000000000000);
    want.key("peer");
    want.string(peer);
    want.key("hours");
    want.integer(72);
    want.key("ref");
    want.string(ref);
    want.key("note");
    want.string(note);
    want.key("seq");
    want.integer(1000000000000000);
    want.endObject();
    EXPECT_EQ(l.json(l.entries[0]), want.out);
    // 9,600 bytes of escaped text and 207 for braces, member names, quotes, commas, numbers and
    // the kind. A new member or a raised limit changes this sum.
    EXPECT_EQ(want.out.size(), 9807u);  // the longest an entry can be
}

TEST(LedgerReader, KeysOfOneToAHundredBytesAndTheSumOfAnEntry) {
    std::string e = "{kind = 'sold', at = " + n(kNow) + ", item = 5, name = 'N', n = 1, price = 1, fee = 0}";
    // Five entries, of which one may pass: the empty and the 101-byte character keys lose theirs,
    // and under the 100-byte key only the id of 100 bytes is neither empty nor too long.
    LuaVars v = parse("MorvbidDB = {chars = {[''] = {ledger = {a = " + e + "}}, ['" + std::string(101, 'k') +
                      "'] = {ledger = {a = " + e + "}}, ['" + std::string(100, 'k') + "'] = {ledger = {[''] = " + e +
                      ", ['" + std::string(100, 'i') + "'] = " + e + ", ['" + std::string(101, 'i') + "'] = " + e +
                      "}}}}");
    Ledger l;
    l.now = kNow;
    ledgerEntries(morvbidDB(v), l);
    ASSERT_EQ(l.entries.size(), 1u);
    std::string text(l.json(l.entries[0]));
    EXPECT_EQ(l.blocks.size(), 1u);
    EXPECT_EQ(json(text)["id"], std::string(100, 'i'));
    // The key hash covers key, a zero byte and id; the content hash the text, lowest bit set.
    LedgerSum s = ledgerSum(std::string(100, 'k'), std::string(100, 'i'), text);
    EXPECT_EQ(l.entries[0].sum.key, s.key);
    // With the lowest bit set, a content hash can never be 0.
    EXPECT_EQ(s.content & 1, 1u);
    // Without the zero byte between them both pairs would hash the same text, "abc".
    EXPECT_NE(ledgerSum("ab", "c", text).key, ledgerSum("a", "bc", text).key);
}

TEST(AccountReaders, StacksVendorPricesAndSeenRows) {
    // Stacks need a whole item number from 1 to 2147483647 and a whole count up to 100,000. For
    // vendor prices, 1 has no price, 2 is a second too old, 4 costs one too much and 5 is a second
    // too late. The time kNow + 86400 is allowed here, though the ledger refuses it.
    LuaVars v = parse("MorvbidDB = {stacks = {[1] = 100000, [2] = 100001, [3] = 2.5, [4.5] = 3, [0] = 1, "
                      "[2147483647] = 1, [2147483648] = 1},"
                      " vendor = {[1] = {0, 1e9}, [2] = {5, 999999999}, [3] = {10000000000, " + n(kNow + 86400) +
                      "}, [4] = {10000000001, 1e9}, [5] = {2.5, " + n(kNow + 86401) + "}, [6] = {7.25, 1000000000.9}},"
                      " seen = {[7] = {[1] = {1, 2, 100, 4}, [2] = {0, 2, 300, 4}, [3] = {1, 2, 50, 4}, [4] = {2.9, 3.9, 200.9, 5.9}}}}");
    LuaValue db = morvbidDB(v);
    EXPECT_EQ(itemStacks(db), (std::map<std::string, int64_t>{{"1", 100000}, {"2147483647", 1}}));
    auto vend = vendorPrices(db, kNow);
    ASSERT_EQ(vend.size(), 2u);
    EXPECT_EQ(vend["3"].price, 1e10);
    EXPECT_EQ(vend["3"].time, kNow + 86400);
    EXPECT_EQ(vend["6"].price, 7.25);  // sent unchanged
    EXPECT_EQ(vend["6"].time, 1000000000);
    int64_t newest = 0;
    auto rows = seenPrices(db, 100, newest);
    // Only rows newer than the given time count, so row 1 at exactly 100 stays out, as does row 3
    // at 50. Row 2 is refused for its leading 0. Row 4 remains, its fractions cut.
    EXPECT_EQ(rows, (std::vector<SeenRow>{{7, 4, 2, 3, 200, 5}}));
    // 200 and not 300: a refused row must not move the newest time forward.
    EXPECT_EQ(newest, 200);
    EXPECT_TRUE(seenPrices(db, 200, newest).empty());
    EXPECT_EQ(newest, 200);
}

// Null, an empty object or array, and a missing member are three different answers on the wire.
// Which one a part gives depends on the part and on its time field, so a change to one reader must
// not be copied to the others unchecked.
TEST(CharacterRecords, TheThreeKindsOfEmpty) {
    struct Case {
        std::string ch;
        Json want;  // members expected, the rest not looked at; a null member must be null
        std::vector<std::string> absent;
    };
    // A bankAt of 0.9 is cut to 0, and the bank is then null although it holds an item. A
    // mailboxAt of 0.5 gives an empty mail object and no mailAt instead. Counts of one item are
    // added over all mails, 3 + 4 = 7. In worn, slot 0 and the item 0 are dropped, and 1234.9 =
    // 12.7 becomes 1234 = 12.
    const Case cases[] = {
        {"{at = 1}", {{"bank", nullptr}, {"professions", nullptr}, {"bags", Json::object()}, {"flow", Json::object()},
                      {"gold", Json::object()}, {"goldRaw", Json::array()}},
         {"mail", "mailAt", "mailFull", "auctions", "auctionsAt", "worn", "wornAt", "surname"}},
        {"{at = 1, professions = {}, bankAt = 0.9, bank = {[5] = 1}}", {{"professions", Json::array()}, {"bank", nullptr}, {"bankAt", 0}}, {}},
        {"{at = 1, bankAt = 2, bank = {}}", {{"bank", Json::object()}, {"bankAt", 2}}, {}},
        {"{at = 1, mailboxAt = 0.5}", {{"mail", Json::object()}}, {"mailAt", "mailFull"}},
        {"{at = 1, mailboxAt = 9, mailboxFull = true, mailbox = {{a = {[3] = 3}}, {a = {[3] = 4}}}}",
         {{"mail", {{"3", 7}}}, {"mailAt", 9}, {"mailFull", true}}, {}},
        {"{at = 1, auctionsAt = 0.5, wornAt = 4, worn = {[0] = 1, [1234.9] = 12.7, [5] = 0}}",
         {{"auctions", Json::object()}, {"worn", {{"1234", 12}}}, {"wornAt", 4}}, {"auctionsAt"}},
    };
    for (const auto& c : cases) {
        Json got = charOf(c.ch);
        ASSERT_TRUE(got.is_object()) << c.ch;
        for (auto it = c.want.begin(); it != c.want.end(); ++it) {
            // Presence is asserted first, so that a missing member cannot pass for one that is
            // expected to be null.
            ASSERT_TRUE(got.contains(it.key())) << c.ch << " " << it.key();
            EXPECT_EQ(got[it.key()], it.value()) << c.ch << " " << it.key();
        }
        for (const auto& a : c.absent) EXPECT_FALSE(got.contains(a)) << c.ch << " " << a;
    }
    // Without a time above 0 a character gives no record at all, whatever else it holds.
    EXPECT_TRUE(charOf("{at = 0, name = 'x'}").is_null());
    EXPECT_TRUE(charOf("{name = 'x'}").is_null());
}

TEST(CharacterRecords, ProfessionsRecipesAndReagentsAtTheirLimits) {
    auto reagents = [](int count) {
        std::string r = "{";
        for (int i = 1; i <= count; i++) r += "[" + std::to_string(i) + "] = 1, ";
        return r + "}";
    };
    std::string profs = "{";
    for (int i = 0; i < 31; i++) {
        char name[8];
        // Runs from P30 down to P00. The limit of thirty applies in reading order, so P00 is the
        // one lost, and sorting comes after; sorting first would have lost P30.
        std::snprintf(name, sizeof name, "P%02d", 30 - i);  // written from the last name down
        profs += std::string(name) + " = {at = 1, skill = 5, max = 10},";
    }
    profs += "}";
    Json ch = charOf("{at = 1, professions = " + profs + "}");
    ASSERT_EQ(ch["professions"].size(), 30u);
    EXPECT_EQ(ch["professions"][0]["name"], "P01");  // the first thirty read, sorted by name
    EXPECT_EQ(ch["professions"][29]["name"], "P30");

    std::string recipes = "{";
    // These 2,001 recipes stand before a30 and a31, so the limit of 2,000 is used up before either
    // is reached. Mining repeats the two names in a short list, where they are read.
    for (int i = 0; i < 2001; i++) recipes += "['r" + std::to_string(i) + "'] = {item = 1},";
    recipes += "['a30'] = {reagents = " + reagents(30) + "}, ['a31'] = {reagents = " + reagents(31) + "}}";
    ch = charOf("{at = 1, professions = {Tailoring = {at = 3, skill = 1200, max = -5, recipes = " + recipes +
                "}, Mining = {at = 2, skill = 2.5, max = 1000, recipes = {x = {item = 2147483648, made = 2.5},"
                " y = {item = -1, made = 1001}, z = {item = 2147483647, made = 1000}, " +
                "a30 = {reagents = " + reagents(30) + "}, a31 = {reagents = " + reagents(31) + "}}}}}");
    ASSERT_EQ(ch["professions"].size(), 2u);
    Json mining = ch["professions"][0], tailoring = ch["professions"][1];
    // Skills are brought into the range 0 to 1000 and not dropped: 1200 becomes 1000, and a
    // maximum of -5 becomes 0.
    EXPECT_EQ(tailoring["skill"], 1000);
    EXPECT_EQ(tailoring["maxSkill"], 0);
    EXPECT_EQ(tailoring["recipes"].size(), 2000u);  // the cap comes before a30 and a31 are read
    EXPECT_EQ(mining["skill"], 2);
    // A recipe stays even when its parts are refused. An item out of range becomes 0, 31 reagents
    // leave an empty set and not the first 30, and a `made` of 1001 is left out, while 2.5 is kept
    // as a fraction.
    Json want = json(R"([{"name":"a30","item":0,"reagents":{"1":1,"10":1,"11":1,"12":1,"13":1,"14":1,"15":1,"16":1,"17":1,"18":1,"19":1,"2":1,"20":1,"21":1,"22":1,"23":1,"24":1,"25":1,"26":1,"27":1,"28":1,"29":1,"3":1,"30":1,"4":1,"5":1,"6":1,"7":1,"8":1,"9":1}},
        {"name":"a31","item":0,"reagents":{}},
        {"name":"x","item":0,"reagents":{},"made":2.5},
        {"name":"y","item":0,"reagents":{}},
        {"name":"z","item":2147483647,"reagents":{},"made":1000}])");
    EXPECT_EQ(mining["recipes"], want);
}

TEST(CharacterRecords, GoldWithinFiveYearsAndTenToTheThirteenth) {
    std::string note1001(1001, 'n');
    // Only b and d pass. The others fail by one step each: a and e on time, c on amount, f on an
    // amount of 0, g on a note of 1,001 bytes, h on invalid UTF-8. The ledger cuts a long note,
    // but here it costs the entry.
    Json ch = charOf("{at = 1, goldRaw = {"
                     "a = {at = " + n(kNow - kFive) + ", amount = 5, note = ''},"
                     "b = {at = " + n(kNow - kFive + 1) + ", amount = -10000000000000, note = ''},"
                     "c = {at = " + n(kNow) + ", amount = 10000000000001, note = ''},"
                     "d = {at = " + n(kNow + 86399) + ", amount = 10000000000000, note = 'x'},"
                     "e = {at = " + n(kNow + 86400) + ", amount = 1, note = ''},"
                     "f = {at = " + n(kNow) + ", amount = 0, note = ''},"
                     "g = {at = " + n(kNow) + ", amount = 1, note = '" + note1001 + "'},"
                     "h = {at = " + n(kNow) + ", amount = 1, note = 'bad\\255'}},"
                     " gold = {['2025-06-14'] = {a = {0, 10000000000000}, b = {10000000000001, 0}, ['" +
                     std::string(33, 's') + "'] = {1, 1}}, ['2025-06-1'] = {a = {1, 1}}, ['2025-06-15'] = {b = {-1, 1}}}}");
    EXPECT_EQ(ch["goldRaw"], json(R"([{"id":"b","at":)" + n(kNow - kFive + 1) +
                                  R"(,"amount":-10000000000000,"note":""},{"id":"d","at":)" + n(kNow + 86399) +
                                  R"(,"amount":10000000000000,"note":"x"}])"));
    // Rows over the limit, below 0 or under a 33-byte name are dropped, and so is the day key that
    // is a digit short. 2025-06-15 loses its only row and is then left out, not sent as an empty
    // object.
    EXPECT_EQ(ch["gold"], json(R"({"2025-06-14":{"a":[0,10000000000000]}})"));
}

// #t of Lua 5.1, for tables with holes that the game wrote: its items 1 to #t in place.
TEST(LuaLength, FollowsTheArrayPartThatTheLoaderMakes) {
    struct Case {
        std::string table;
        uint64_t length;
    };
    // With {1, nil, 3} the last array slot is filled, so the length is 3 and the hole is never
    // looked for.
    const Case cases[] = {
        {"{}", 0},
        {"{1, 2, 3}", 3},
        {"{1, nil, 3}", 3},
        {"{1, 2, nil}", 2},                  // the array's last slot is empty: a border inside it
        {"{1, 2, 3, [5] = 5}", 3},           // 4 is missing, so the keyed 5 is not reached
        {"{1, 2, [4] = 4, [3] = 3}", 4},     // keyed items go on from the array
        {"{[1] = 1, [2] = 2, [4] = 4}", 2},  // written in brackets, still read as the game writes items
        {"{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}", 17},
        {"{x = 1}", 0},
    };
    for (const auto& c : cases) {
        LuaVars v = parse("T = " + c.table);
        EXPECT_EQ(luaLength(v["T"].table()), c.length) << c.table;
    }
}

TEST(WireText, NumbersTextsAndEscapesAsTheJsonRules) {
    JsonText j;
    j.beginObject();
    j.key("whole");
    j.number(10.0);
    j.key("fraction");
    j.number(2.5);
    j.key("big");
    j.integer(-10000000000000);
    j.key("text");
    // \xFF\xFE is one run of bad bytes and gives one replacement character. The \xE2\x82 at the
    // end is a three-byte character cut short and gives one as well. The valid two-byte character
    // passes unescaped.
    j.string("a<b>&\"\\\n\x01 \xC3\xA9 \xFF\xFE x \xE2\x82");
    j.key("list");
    j.beginArray();
    j.null();
    j.boolean(true);
    j.beginObject();
    j.endObject();
    j.endArray();
    j.endObject();
    EXPECT_EQ(j.out, "{\"whole\":10,\"fraction\":2.5,\"big\":-10000000000000,\"text\":\"a\\u003cb\\u003e\\u0026\\\"\\\\\\n\\u0001 "
                     "\xC3\xA9 \xEF\xBF\xBD x \xEF\xBF\xBD\",\"list\":[null,true,{}]}");
    // The same bytes as the program's JSON writer for valid text.
    Json same = {{"a", "x<y & \"z\"\t\x1f"}, {"n", 10}, {"f", 0.1}};
    // The calls follow the member order of `same`, because the two texts are compared byte for
    // byte.
    JsonText k;
    k.beginObject();
    k.key("a");
    k.string("x<y & \"z\"\t\x1f");
    k.key("n");
    k.number(10);
    k.key("f");
    k.number(0.1);
    k.endObject();
    EXPECT_EQ(k.out, dumpJson(same));
    // The literal is split because b is a hex digit and would be read as part of \xFF.
    // \xED\xA0\x80 encodes a surrogate, which UTF-8 does not allow, and the three bytes become one
    // replacement character.
    EXPECT_EQ(repairUtf8("a\xFF\xFF\xFF" "b\xED\xA0\x80"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    // A two-byte form of the zero byte, refused because a character must use its shortest form.
    EXPECT_FALSE(validUtf8("\xC0\x80"));
    // U+10FFFF, the last code point there is; the next check is the one after it, U+110000.
    EXPECT_TRUE(validUtf8("\xF4\x8F\xBF\xBF"));
    EXPECT_FALSE(validUtf8("\xF4\x90\x80\x80"));
}
