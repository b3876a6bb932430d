/*
 * Checks the reading, writing, hashing and editing of Lua saved variables, and the search for such
 * files in a game folder. Text goes through readIn or parseStrict into named values, which are
 * compared directly or as a sorted dump; the writer's output goes back through the same readers.
 * On Linux, lua5.1 runs the fixture scripts and gives an independent view of the same files in the
 * same dump format. Expected errors carry byte offsets, so a change to a test's text or to the
 * place where the parser stops changes the expected string too.
 */
#include "takeover/savedvars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <functional>
#include <thread>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "testutil.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

std::string fixture(const std::string& name) {
    return std::string(MORV_SOURCE_DIR) + "/tests/fixtures/savedvars/" + name;
}

std::string readFixture(const std::string& name) {
    auto r = sys::readFile(fixture(name));
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
}

// The three modes differ in what they forgive. Lenient lets a later variable or key replace an
// earlier one and takes keywords as names. Top-only is as lenient inside tables but refuses a
// second variable of the same name, and gives the tables inside a top-level table back empty.
// Strict refuses repeats, keywords as names, raw line breaks in strings and escapes above 255.
enum class Mode { lenient, topOnly, strict };

// Lenient is the parser with both flags off. The text is only a view and must live until the call
// returns. Several callers pass a temporary string and look at the result afterwards, so the
// values returned must not point into the text.
Res<LuaVars> readIn(Mode mode, std::string_view text) {
    LuaParser p(text);
    p.topOnly = mode == Mode::topOnly;
    p.strict = mode == Mode::strict;
    return p.variables();
}

const char* modeName(Mode m) { return m == Mode::lenient ? "lenient" : m == Mode::topOnly ? "top-only" : "strict"; }

LuaValue str(std::string_view s) { return LuaValue::string(s); }
LuaValue num(double d) { return LuaValue::number(d); }

// The Lua peer's view of values: one line per table and per leaf, as dump.lua prints them.
std::string hex(std::string_view s) {
    static const char* k = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that bytes from 128 up give a table index from 0 to 15.
    // With a signed char, the shift of 0xff would give a negative index.
    for (unsigned char c : s) {
        out += k[c >> 4];
        out += k[c & 15];
    }
    return out;
}

// The first letter gives the type, so the string 1 (s31) and the number 1 (n1) cannot be confused,
// as keys or as values. Strings go out in hex, which keeps spaces, slashes and line breaks in them
// from breaking the line format.
std::string enc(const LuaValue& v) {
    char buf[64];
    switch (v.type()) {
    case LuaValue::Type::string: return "s" + hex(v.getString());
    // Seventeen significant digits tell any two different doubles apart, so a reader that rounds
    // the last bit wrongly shows up in the dump. Minus zero prints as n-0 and differs from n0.
    case LuaValue::Type::number: std::snprintf(buf, sizeof buf, "%.17g", v.getNumber()); return std::string("n") + buf;
    case LuaValue::Type::boolean: return v.getBoolean() ? "btrue" : "bfalse";
    default: return "?";
    }
}

void dumpValue(std::vector<std::string>& out, const std::string& path, const LuaValue& v) {
    // Lua has no table entry or global whose value is nil, so a nil entry kept by the lenient
    // reader must give no line, or the dump would differ from the one lua5.1 makes.
    if (v.isNil()) return;
    if (!v.isTable()) {
        out.push_back(path + " " + enc(v));
        return;
    }
    out.push_back(path + " t");
    // The encoded key extends the path. For x = {a = {b = 2}} the lines are "x t", "x/s61 t" and
    // "x/s61/s62 n2". A table has a line of its own, so an empty table still differs from an
    // absent one.
    for (const auto& e : v.table()) dumpValue(out, path + "/" + enc(e.key), e.value);
}

std::string dumpVars(const LuaVars& vars) {
    std::vector<std::string> lines;
    for (const auto& [name, v] : vars) dumpValue(lines, name, v);
    // Sorting takes the order of entries out of the comparison, since Lua's own walk over a table
    // has no promised order. Tests that care about order look at the entries themselves.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

#ifndef _WIN32
// Runs lua5.1 with a script of the fixture folder and its arguments; its standard output.
std::string runLua(const std::string& script, const std::string& arg, std::string& error) {
    // Standard error joins standard output, so when the script fails, the text collected below
    // holds Lua's own message and can be put into the error.
    std::string cmd = "lua5.1 '" + fixture(script) + "' '" + arg + "' 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) {
        error = "cannot run lua5.1";
        return {};
    }
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // The loop above reads to the end of the output before pclose waits for the child and returns
    // its exit status. The error string is written only on failure, so callers hand in an empty
    // one and compare it with "" afterwards.
    if (pclose(f) != 0) error = "lua5.1 failed: " + out;
    return out;
}

// What lua5.1 sees in a file, through dump.lua, lines sorted in byte order.
std::string luaDump(const std::string& path, std::string& error) {
    std::string out = runLua("dump.lua", path, error);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        // A last line without a line break is taken up to the end of the text; the position then
        // moves one past the size, which ends the loop.
        if (nl == std::string::npos) nl = out.size();
        lines.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const auto& l : lines) sorted += l + "\n";
    return sorted;
}
#endif

// ---- Values of the sample files ---------------------------------------------------------------

TEST(SavedVars, GameFileReadsInEveryMode) {
    std::string text = readFixture("game.lua");
    auto lenient = readIn(Mode::lenient, text);
    ASSERT_TRUE(lenient.ok()) << lenient.err.message();
    auto strict = parseStrict(text);
    ASSERT_FALSE(strict.err) << strict.err.message();
    // The file has nothing that the modes treat differently, so both reads must agree on every
    // value. The checks below then look at the lenient result only.
    EXPECT_EQ(dumpVars(lenient.value), dumpVars(strict.vars));

    const LuaTable& db = lenient.value["MorvUIDB"].table();
    std::string control;
    // Bytes 1 to 31 and then 127. Zero is left out here and is covered by the next string, which
    // has a zero byte in its middle.
    for (int b = 1; b < 32; ++b) control += char(b);
    control += '\x7f';
    EXPECT_EQ(db.get("control").getString(), control);
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end: 4 + 5 + 6 + 5 + 4 = 24 bytes.
    EXPECT_EQ(db.get("lines").getString(), std::string("one\ntwo\r\nthree\rfour\0five", 24));
    EXPECT_EQ(db.get("high").getString().size(), 128u);
    EXPECT_EQ(db.get("long").getString().size(), 4800u);
    const LuaTable& n = db.get("numbers").table();
    EXPECT_EQ(n.get(num(1)).getNumber(), 1e6);
    EXPECT_EQ(n.get(num(2)).getNumber(), 1e-5);
    EXPECT_EQ(n.get(num(3)).getNumber(), 5e-324);
    EXPECT_EQ(n.get(num(8)).getNumber(), 9007199254740992.0);
    EXPECT_EQ(n.get(num(9)).getNumber(), 1.0 / 3);
    EXPECT_EQ(db.get("keys").table().get(LuaValue::boolean(false)).getString(), "no");
    EXPECT_TRUE(db.get("empty").table().empty());

    // Top-only keeps the members of the top-level tables; the tables inside them come back empty.
    auto top = readIn(Mode::topOnly, text);
    ASSERT_TRUE(top.ok()) << top.err.message();
    const LuaTable& topDb = top.value["MorvUIDB"].table();
    // The count of members is the same as in the full read: an inner table still takes its entry
    // and its type and loses only its content, while strings such as long are kept whole.
    EXPECT_EQ(topDb.size(), db.size());
    EXPECT_EQ(topDb.get("version").getString(), "2.4.1");
    EXPECT_TRUE(topDb.get("ledger").isTable());
    EXPECT_EQ(topDb.get("ledger").table().size(), 0u);
    EXPECT_EQ(topDb.get("long"), db.get("long"));
}

TEST(SavedVars, HandWrittenFileReadsLenient) {
    std::string text = readFixture("hand.lua");
    auto r = readIn(Mode::lenient, text);
    ASSERT_TRUE(r.ok()) << r.err.message();
    auto& v = r.value;
    EXPECT_EQ(v["Plain"].getString(), "single 'quoted' ABC x \"double\" \a\b\f\v\t|\\");
    EXPECT_EQ(v["Joined"].getString(), "line one\nline two\nline three");
    const LuaTable& n = v["Numbers"].table();
    // want[i] belongs to the list key i + 1. The seventh value has no exact double and becomes 2
    // to the power 63; the sixth lies below the smallest normal double, so it also checks that
    // tiny values are not flushed to zero.
    const double want[] = {17, 31, 5, 0.5, 0, 2.5e-320, 9223372036854775807.0, -16, 1000, 3};
    ASSERT_EQ(n.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(n.get(num(i + 1)).getNumber(), want[i]) << i;
    // Minus zero compares equal to zero, so the loop above could not see a wrong sign.
    EXPECT_FALSE(std::signbit(n.get(num(5)).getNumber()));
    const LuaTable& f = v["Fields"].table();
    EXPECT_EQ(f.get("a").getNumber(), 2);
    EXPECT_EQ(f.get(num(1)).getString(), "first");
    EXPECT_EQ(f.get(num(0)).getString(), "zero");
    EXPECT_EQ(f.get("a\"b").getString(), "quoted key");
    const LuaTable& holes = v["Holes"].table();
    EXPECT_EQ(holes.get(num(3)).getNumber(), 3);
    EXPECT_TRUE(holes.get(num(2)).isNil());
    EXPECT_EQ(v["Dup"].getString(), "second");
    // The name is looked up with count first, because operator[] would add a missing one with a
    // nil value and the check would then pass for a variable that was never read.
    EXPECT_TRUE(v.count("NilVar") && v["NilVar"].isNil());
    EXPECT_EQ(v["Spaced"].table().get("k").getString(), "v");
    EXPECT_EQ(v["Tail"].getNumber(), 1);
}

TEST(SavedVars, FilesReadAsLuaSeesThem_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "runs lua5.1";
#else
    // game.lua is what Lua's own serializer script writes.
    std::string error;
    // The fixture must be byte for byte what the script prints. If either is edited alone this
    // fails, before the comparisons below rest on a file Lua did not write.
    EXPECT_EQ(runLua("serialize.lua", "", error), readFixture("game.lua"));
    ASSERT_EQ(error, "");
    for (const char* name : {"game.lua", "hand.lua", "comments.lua"}) {
        SCOPED_TRACE(name);
        auto r = readIn(Mode::lenient, readFixture(name));
        ASSERT_TRUE(r.ok()) << r.err.message();
        std::string lua = luaDump(fixture(name), error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(dumpVars(r.value), lua);
    }
#endif
}

// ---- Errors -----------------------------------------------------------------------------------

TEST(SavedVars, ErrorsNameTheirPosition) {
    std::string deep = "x = " + std::string(201, '{') + std::string(201, '}');
    // Offsets count from 0. An unexpected character is reported where it stands: in "x = 1; y = 2"
    // the semicolon is byte 5. A bad name, number or repeated key is reported after it was read:
    // "x = 10g" gives byte 7, just past the g. An unterminated string has no offset at all.
    struct Case {
        Mode mode;
        std::string text;
        std::string error;
    } cases[] = {
        {Mode::lenient, "x = 1; y = 2", "saved variables, at byte 5: expected a variable name"},
        {Mode::lenient, "x = 1, y = 2", "saved variables, at byte 5: expected a variable name"},
        {Mode::lenient, "--[[ a long comment ]] x = 1", "saved variables, at byte 0: expected a variable name"},
        {Mode::lenient, "--[==[ a long comment ]==]", "saved variables, at byte 0: expected a variable name"},
        {Mode::strict, "and = 1", "saved variables, at byte 3: expected a variable name"},
        {Mode::lenient, "x 1", "saved variables, at byte 2: expected ="},
        {Mode::lenient, "x", "saved variables, at byte 1: expected ="},
        {Mode::topOnly, "x = 1 x = {}", "saved variables, at byte 12: a second x"},
        {Mode::strict, "x = 1\nx = 2", "saved variables, at byte 11: a second x"},
        {Mode::lenient, "x = ", "saved variables, at byte 4: unexpected end"},
        {Mode::lenient, "x = {1,", "saved variables, at byte 7: unexpected end"},
        {Mode::lenient, "x = abc", "saved variables, at byte 7: unexpected value"},
        {Mode::lenient, "x = +1", "saved variables, at byte 4: unexpected value"},
        {Mode::lenient, "x = [[long]]", "saved variables, at byte 4: unexpected value"},
        {Mode::lenient, "x = --[[ c ]] 1", "saved variables, at byte 6: bad number"},
        {Mode::lenient, "x = 1e400", "saved variables, at byte 9: bad number"},
        {Mode::lenient, "x = -1.8e308", "saved variables, at byte 12: bad number"},
        {Mode::lenient, "x = 0x", "saved variables, at byte 6: bad number"},
        {Mode::lenient, "x = 1-2", "saved variables, at byte 7: bad number"},
        {Mode::lenient, "x = -", "saved variables, at byte 5: bad number"},
        {Mode::lenient, "x = 0x8000000000000000", "saved variables, at byte 22: bad number"},
        {Mode::lenient, "x = 0b2", "saved variables, at byte 7: bad number"},
        {Mode::strict, "x = 10g", "saved variables, at byte 7: bad number"},
        {Mode::strict, "x = 1_000", "saved variables, at byte 9: bad number"},
        {Mode::strict, "x = 0b101", "saved variables, at byte 9: bad number"},
        {Mode::strict, "x = 1e5e", "saved variables, at byte 8: bad number"},
        {Mode::strict, "x = '\\300'", "saved variables, at byte 9: a bad escape in a string"},
        {Mode::strict, "x = 'a\nb'", "saved variables, at byte 7: a line break in a string"},
        {Mode::strict, "x = 'a\rb'", "saved variables, at byte 7: a line break in a string"},
        {Mode::lenient, "x = 'abc", "saved variables: unterminated string"},
        {Mode::lenient, "x = \"abc\\", "saved variables: unterminated string"},
        {Mode::lenient, "x = 'it\\'s", "saved variables: unterminated string"},
        {Mode::lenient, deep, "saved variables, at byte 204: too many tables inside each other"},
        {Mode::lenient, "x = {[1 = 2}", "saved variables, at byte 8: expected ] ="},
        {Mode::lenient, "x = {[1] 2}", "saved variables, at byte 9: expected ] ="},
        {Mode::lenient, "x = {[1]", "saved variables, at byte 8: expected ] ="},
        {Mode::lenient, "x = {[nil] = 1}", "saved variables, at byte 12: bad key"},
        {Mode::lenient, "x = {[{}] = 1}", "saved variables, at byte 11: bad key"},
        {Mode::strict, "x = {end = 1}", "saved variables, at byte 10: a keyword as a name"},
        {Mode::strict, "x = {a = 1, a = 2}", "saved variables, at byte 17: a key twice"},
        {Mode::strict, "x = {[1] = 1, 2}", "saved variables, at byte 15: a key twice"},
        {Mode::strict, "x = {[1] = nil, [1] = 2}", "saved variables, at byte 23: a key twice"},
        {Mode::strict, "x = {[-0] = 1, [0] = 2}", "saved variables, at byte 22: a key twice"},
        {Mode::lenient, "x = {1 2}", "saved variables, at byte 7: expected , or }"},
        {Mode::lenient, "x = {1", "saved variables, at byte 6: expected , or }"},
        {Mode::lenient, "x = {true = 1}", "saved variables, at byte 10: expected , or }"},
        {Mode::lenient, "x = {1,,2}", "saved variables, at byte 7: unexpected value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(modeName(c.mode)) + ": " + c.text.substr(0, 40));
        auto r = readIn(c.mode, c.text);
        EXPECT_EQ(r.err.message(), c.error);
        // A failed read hands back no variables, not even those that were complete before the
        // fault, so a caller cannot take half a file for a whole one.
        EXPECT_TRUE(r.value.empty());
    }
}

TEST(SavedVars, DepthAtTheLimitAndOneOver) {
    for (Mode mode : {Mode::lenient, Mode::topOnly, Mode::strict}) {
        SCOPED_TRACE(modeName(mode));
        std::string at = "x = " + std::string(200, '{') + std::string(200, '}');
        auto r = readIn(mode, at);
        ASSERT_TRUE(r.ok()) << r.err.message();
        int depth = 0;
        // Follows the first entry downwards and counts the tables on the way; an empty table has
        // no first entry, so a nil value ends the loop. Top-only gives 2: the table of x and its
        // first inner table, which comes back empty although the text nests further.
        for (LuaValue v = r.value["x"]; v.isTable(); v = v.table().size() ? v.table().begin()->value : LuaValue()) ++depth;
        EXPECT_EQ(depth, mode == Mode::topOnly ? 2 : 200);

        // The 201st table fails at its brace, also when it opens deep inside a list.
        std::string over = "y = 1 x = {1, " + std::string(199, '{') + "{}" + std::string(200, '}');
        // The text before the run of braces is 14 bytes long and opens table 1. The 199 braces at
        // bytes 14 to 212 open tables 2 to 200, so the brace at byte 213 is the one too many.
        // Top-only must count the depth too, also in tables whose content it drops.
        r = readIn(mode, over);
        EXPECT_EQ(r.err.message(), "saved variables, at byte 213: too many tables inside each other");
    }
}

TEST(SavedVars, HugeInputsFailCleanly) {
    // Far deeper nesting than allowed, and an unterminated string the size of the file.
    std::string deep = "x = " + std::string(1 << 20, '{');
    // The error is the same as for 201 braces: the reader stops at the limit, however many braces
    // follow, so nesting in the text cannot use up the stack.
    EXPECT_EQ(readIn(Mode::lenient, deep).err.message(),
              "saved variables, at byte 204: too many tables inside each other");
    std::string open = "x = \"" + std::string(1 << 22, 'a');
    EXPECT_EQ(readIn(Mode::strict, open).err.message(), "saved variables: unterminated string");
    std::string longString = "x = \"" + std::string(1 << 22, 'b') + "\"";
    auto r = readIn(Mode::strict, longString);
    ASSERT_TRUE(r.ok());
    // The size check shows that four mebibytes come back whole, without a limit on the length of
    // one string.
    EXPECT_EQ(r.value["x"].getString().size(), size_t(1) << 22);
}

// ---- Modes ------------------------------------------------------------------------------------

TEST(SavedVars, ThreeModesOnTheSameText) {
    std::string text = readFixture("lenient.lua");
    auto lenient = readIn(Mode::lenient, text);
    ASSERT_TRUE(lenient.ok()) << lenient.err.message();
    const LuaTable& store = lenient.value["Store"].table();
    EXPECT_EQ(store.get("a").getNumber(), 3);  // the later assignment replaced the whole table
    EXPECT_EQ(store.get("end").getBoolean(), true);
    EXPECT_EQ(lenient.value["count"].getNumber(), 10);
    EXPECT_EQ(lenient.value["g"].getNumber(), 5);
    EXPECT_EQ(lenient.value["true"].getNumber(), 5);
    EXPECT_FALSE(store.find(LuaValue::string("text")));

    // Strict stops earlier in the same text, at byte 197, because it refuses a repeated key inside
    // a table. Top-only lets that key pass and fails only when the variable Store comes a second
    // time.
    EXPECT_EQ(readIn(Mode::topOnly, text).err.message(), "saved variables, at byte 300: a second Store");
    EXPECT_EQ(readIn(Mode::strict, text).err.message(), "saved variables, at byte 197: a key twice");

    // Some lenient results need a second look. The escape 300 keeps its low eight bits: 300 - 256
    // = 44, the comma, hex 2c. In "x = 10g = 5" the number ends before the g, which then starts a
    // variable of its own. A leading zero does not mean octal in any mode: 017 is 17.
    struct Case {
        std::string text;
        std::string lenient, topOnly, strict;  // the dump of the variables, or the error
    } cases[] = {
        {"x = '\\300'", "x s2c\n", "x s2c\n", "saved variables, at byte 9: a bad escape in a string"},
        {"x = {a = 1, a = 2}", "x t\nx/s61 n2\n", "x t\nx/s61 n2\n", "saved variables, at byte 17: a key twice"},
        {"x = {a = {b = 1, b = 2}}", "x t\nx/s61 t\nx/s61/s62 n2\n", "x t\nx/s61 t\n",
         "saved variables, at byte 22: a key twice"},
        {"true = 1", "true n1\n", "true n1\n", "saved variables, at byte 4: expected a variable name"},
        {"x = 10g = 5", "g n5\nx n10\n", "g n5\nx n10\n", "saved variables, at byte 7: bad number"},
        {"x = 0b101", "x n5\n", "x n5\n", "saved variables, at byte 9: bad number"},
        {"x = 'a\r\nb'", "x s610d0a62\n", "x s610d0a62\n", "saved variables, at byte 7: a line break in a string"},
        {"x = 1 x = 2", "x n2\n", "saved variables, at byte 11: a second x", "saved variables, at byte 11: a second x"},
        {"x = {end = 1, [\"nil\"] = 2}", "x t\nx/s656e64 n1\nx/s6e696c n2\n", "x t\nx/s656e64 n1\nx/s6e696c n2\n",
         "saved variables, at byte 10: a keyword as a name"},
        {"x = 0x1F y = 017", "x n31\ny n17\n", "x n31\ny n17\n", "x n31\ny n17\n"},
        {"", "", "", ""},
        {"  \t\r\n-- only a comment", "", "", ""},
        {"-- a comment\n--[ x\n--", "", "", ""},
        {"x = 1 y = 2", "x n1\ny n2\n", "x n1\ny n2\n", "x n1\ny n2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The order here must match the order of the modes in the loop below, since i steps
        // through both together.
        const std::string* want[] = {&c.lenient, &c.topOnly, &c.strict};
        int i = 0;
        for (Mode mode : {Mode::lenient, Mode::topOnly, Mode::strict}) {
            auto r = readIn(mode, c.text);
            EXPECT_EQ(r.ok() ? dumpVars(r.value) : r.err.message(), *want[i++]) << modeName(mode);
        }
    }
}

TEST(SavedVars, NilEntriesByMode) {
    // Lenient and top-only keep a nil entry as a key without value; strict drops it, but its key
    // still counts, so a key after it is one key twice.
    auto lenient = readIn(Mode::lenient, "x = {1, nil, 3, [5] = nil}");
    ASSERT_TRUE(lenient.ok());
    const LuaTable& l = lenient.value["x"].table();
    // The keys are 1, 2, 3 and 5, two of them with nil as value. The strict read below holds only
    // 1 and 3, and 3 keeps its number: a dropped nil still uses up its place in the list.
    EXPECT_EQ(l.size(), 4u);
    // find tells a key held with a nil value from a missing key, for which it gives a null
    // pointer. get returns nil for both.
    EXPECT_TRUE(l.find(num(2)) && l.find(num(2))->isNil());
    EXPECT_FALSE(l.empty());
    auto strict = readIn(Mode::strict, "x = {1, nil, 3, [5] = nil}");
    ASSERT_TRUE(strict.ok());
    const LuaTable& s = strict.value["x"].table();
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s.get(num(3)).getNumber(), 3);
    // Equality and the written text pass over nil entries, so the two reads count as the same
    // value although their sizes are 4 and 2.
    EXPECT_EQ(lenient.value["x"], strict.value["x"]);
    EXPECT_EQ(luaText(lenient.value["x"]), luaText(strict.value["x"]));
    auto onlyNil = readIn(Mode::strict, "x = {nil, nil} y = nil");
    ASSERT_TRUE(onlyNil.ok());
    EXPECT_TRUE(onlyNil.value["x"].table().empty());
    // Dropping nil applies to table entries only. A variable assigned nil stays in the result
    // under its name, even in strict mode.
    EXPECT_TRUE(onlyNil.value.count("y"));
}

// ---- Strings and numbers ----------------------------------------------------------------------

TEST(SavedVars, StringEscapes) {
    // A decimal escape takes up to three digits and no more: \0651 is byte 65 followed by the
    // character 1, while \9x stops at the x. After a backslash, a carriage return and a line feed
    // in either order count as one line break and become a single \n. An unknown escape such as \q
    // gives the letter itself.
    struct Case {
        std::string text;
        std::string value;
    } cases[] = {
        {"'\\65\\066'", "AB"},
        {"'\\0651'", "A1"},
        {"'\\9x'", "\tx"},
        {"'\\000'", std::string(1, '\0')},
        {"'\\255'", "\xff"},
        {"'a\\\r\nb'", "a\nb"},
        {"'a\\\n\rb'", "a\nb"},
        {"'a\\\rb'", "a\nb"},
        {"'\\q\\\\\\'\\\"'", "q\\'\""},
        {"\"it's\"", "it's"},
        {"'say \"hi\"'", "say \"hi\""},
        {"'\\a\\b\\f\\n\\r\\t\\v'", "\a\b\f\n\r\t\v"},
        {"'\x80\xff\x01'", "\x80\xff\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (Mode mode : {Mode::lenient, Mode::strict}) {
            auto r = readIn(mode, "x = " + c.text);
            ASSERT_TRUE(r.ok()) << r.err.message();
            EXPECT_EQ(r.value["x"].getString(), c.value);
        }
    }
    auto raw = readIn(Mode::lenient, "x = 'a\r\nb' y = '\\300' z = 'a\\\n\nb'");
    ASSERT_TRUE(raw.ok());
    // Without a backslash the two line break bytes are kept as they are. In z the backslash covers
    // only the first of two line feeds; the second is an ordinary byte, so both remain.
    EXPECT_EQ(raw.value["x"].getString(), "a\r\nb");
    EXPECT_EQ(raw.value["z"].getString(), "a\n\nb");
    EXPECT_EQ(raw.value["y"].getString(), ",");
}

// Plain runs of a string are scanned many bytes at a time: an escape, a line break, the other
// quote and the closing quote must each be found at every offset of a run.
TEST(SavedVars, StringBytesAtEveryOffset) {
    struct Stop {
        std::string text;   // in the string
        std::string bytes;  // what it reads as
    } stops[] = {{"\\n", "\n"}, {"\\\\", "\\"}, {"\\\"", "\""}, {"'", "'"}, {"\\065", "A"}, {"\r\n", "\r\n"}};
    // Offsets 0 to 39 put each stop at every position of a step of 8, 16 or 32 bytes, with a
    // remainder after it. The tail length runs on another cycle (before % 19), so the distance
    // from the stop to the closing quote changes too.
    for (size_t before = 0; before < 40; ++before) {
        for (const auto& stop : stops) {
            std::string head(before, 'a'), tail(before % 19, 'z');
            std::string text = "x = \"" + head + stop.text + tail + "\" y = \"" + head + "\"";
            SCOPED_TRACE(text);
            auto r = readIn(Mode::lenient, text);
            ASSERT_TRUE(r.ok()) << r.err.message();
            EXPECT_EQ(r.value["x"].getString(), head + stop.bytes + tail);
            EXPECT_EQ(r.value["y"].getString(), head);
            // A string that top-only reads only for its end.
            auto skipped = readIn(Mode::topOnly, "x = {{\"" + head + stop.text + tail + "\"}, 1}");
            ASSERT_TRUE(skipped.ok()) << skipped.err.message();
            // The second entry is the number after the skipped table. It is only found if the scan
            // ended at the right quote, so the size shows that no quote was missed or taken too
            // early.
            EXPECT_EQ(skipped.value["x"].table().size(), 2u);
        }
        std::string open = "x = \"" + std::string(before, 'a');
        EXPECT_EQ(readIn(Mode::lenient, open).err.message(), "saved variables: unterminated string") << before;
        // substr(4) cuts off "x = " and leaves the open quote with its run of letters, now inside
        // a table whose strings are only skipped. That path must notice the missing quote as well.
        EXPECT_EQ(readIn(Mode::topOnly, "x = {{" + open.substr(4)).err.message(), "saved variables: unterminated string");
    }
}

TEST(SavedVars, NumbersReadWithCorrectRounding) {
    // Decimal input must round to the nearest double. The smallest one is about 4.94e-324: 3e-324
    // is more than half of it and rounds up to it, while 2e-324 is less than half and becomes 0.
    // Hex integers have the range of signed 64 bits, so -0x8000000000000000 is read here, while
    // the same digits without the minus are a bad number in the error tests.
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"017", 17},
        {"0x1F", 31},
        {"0XfF", 255},
        {"-0x10", -16},
        {"5.", 5},
        {".5", 0.5},
        {"-.5", -0.5},
        {"1E3", 1000},
        {"1e+3", 1000},
        {"2.5e-3", 0.0025},
        {"0.1", 0.1},
        {"0.1000000000000000055511151231257827", 0.1},
        {"9007199254740993", 9007199254740992.0},     // halfway: to even
        {"9007199254740995", 9007199254740996.0},     // halfway: to even
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
        {"3e-324", std::numeric_limits<double>::denorm_min()},
        {"2.2250738585072011e-308", 2.2250738585072009e-308},
        {"1e-400", 0},
        {"2e-324", 0},
        {"0x7FFFFFFFFFFFFFFF", 9223372036854775807.0},
        {"-0x8000000000000000", -9223372036854775808.0},
        {"123456789012345678901234567890", 1.2345678901234568e+29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (Mode mode : {Mode::lenient, Mode::strict}) {
            auto r = readIn(mode, std::string("x = ") + c.text);
            ASSERT_TRUE(r.ok()) << r.err.message();
            double d = r.value["x"].getNumber();
            EXPECT_EQ(d, c.value);
            // Compared apart from the value, because 0 and -0 are equal as doubles.
            EXPECT_EQ(std::signbit(d), std::signbit(c.value));
        }
    }
    // Binary integers read only in the lenient modes.
    for (auto [text, value] : {std::pair{"0b101", 5.0}, {"-0B11", -3.0}, {"0b0", 0.0}}) {
        auto r = readIn(Mode::lenient, std::string("x = ") + text);
        ASSERT_TRUE(r.ok()) << text;
        EXPECT_EQ(r.value["x"].getNumber(), value) << text;
    }

    // Underflow keeps the sign; -0 stays -0 as a value and is the key 0.
    auto r = readIn(Mode::strict, "a = -1e-400 b = -0 c = {[-0] = 'z'} d = -0.0e5");
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_TRUE(std::signbit(r.value["a"].getNumber()));
    EXPECT_TRUE(std::signbit(r.value["b"].getNumber()));
    EXPECT_TRUE(std::signbit(r.value["d"].getNumber()));
    const LuaEntry& key = *r.value["c"].table().begin();
    // A key loses the sign of zero when it is stored. Otherwise [-0] and [0] would be two entries
    // in one table, which Lua treats as the same key, and the written text would name the key -0.
    EXPECT_FALSE(std::signbit(key.key.getNumber()));
    EXPECT_EQ(r.value["c"].table().get(num(0)).getString(), "z");
    EXPECT_EQ(luaText(r.value["c"]), "{\n[0] = \"z\",\n}");
    auto lenient = readIn(Mode::lenient, "c = {[-0] = 1, [0] = 2}");
    ASSERT_TRUE(lenient.ok());
    // Both spellings meet in one entry, the later value 2 wins, and a lookup with -0.0 reaches it
    // too.
    EXPECT_EQ(lenient.value["c"].table().size(), 1u);
    EXPECT_EQ(lenient.value["c"].table().get(num(-0.0)).getNumber(), 2);
}

// ---- Spans ------------------------------------------------------------------------------------

TEST(SavedVars, StrictSpansAreExact) {
    std::string text = readFixture("comments.lua");
    auto r = parseStrict(text);
    ASSERT_FALSE(r.err) << r.err.message();
    ASSERT_EQ(r.spans.size(), 3u);
    // A span runs from the first byte of the name to just past the last byte of the value, so end
    // - begin is its length. Comments and spaces inside it belong to it; the line break or comment
    // after the value does not.
    auto cut = [&](const std::string& name) {
        const Span& s = r.spans.at(name);
        return text.substr(s.begin, s.end - s.begin);
    };
    EXPECT_EQ(cut("MorvUIDB"), "MorvUIDB = {\n\t[\"modules\"] = {\n\t\t[\"Morvbid\"] = true,\n\t},\n}");
    EXPECT_EQ(cut("MorvbidDB"), "MorvbidDB  =  { -- old data\n\t1, 2, 3, -- [3]\n}");
    EXPECT_EQ(cut("MorvUICharDB"), "MorvUICharDB={}");

    // Replacing one variable's span keeps every other byte and reads back as that one change.
    LuaValue store = LuaValue::newTable();
    store.table().set("takenOver", str("MorvbidDB taken 2024"));
    std::string repl = "MorvUIDB = " + luaText(store);
    const Span& s = r.spans.at("MorvUIDB");
    // The offsets belong to the text that was parsed. Once something of another length is put in,
    // those of later variables are no longer right, which is why the new text is parsed again
    // before the span of MorvbidDB is used.
    std::string next = text.substr(0, s.begin) + repl + text.substr(s.end);
    EXPECT_EQ(next.substr(0, s.begin), text.substr(0, s.begin));
    EXPECT_EQ(next.substr(s.begin + repl.size()), text.substr(s.end));
    auto back = parseStrict(next);
    ASSERT_FALSE(back.err) << back.err.message();
    EXPECT_EQ(back.vars["MorvUIDB"], store);
    EXPECT_EQ(back.vars["MorvbidDB"], r.vars["MorvbidDB"]);
    const Span& kept = back.spans.at("MorvbidDB");
    EXPECT_EQ(next.substr(kept.begin, kept.end - kept.begin), cut("MorvbidDB"));

    // A failed read still gives the spans of the variables before the fault.
    auto bad = parseStrict("a = 1 -- one\nb = {2} c = {3 4}");
    EXPECT_EQ(bad.err.message(), "saved variables, at byte 28: expected , or }");
    EXPECT_TRUE(bad.vars.empty());
    // Spans of complete variables survive a failure, although the variables do not. The first
    // covers bytes 0 to 4. The comment and its line break end at byte 12, so b starts at 13 and
    // its seven bytes end before 20. The unfinished c has none.
    EXPECT_EQ(bad.spans, (Spans{{"a", {0, 5}}, {"b", {13, 20}}}));

    // Lenient reads give spans too when asked, a later assignment's span winning.
    Spans spans;
    // The parser writes through this pointer while it reads, so the object must outlive the call.
    // The second x starts at byte 7 and its entry replaces the first one.
    LuaParser p("x = 1  x = {}");
    p.spans = &spans;
    ASSERT_TRUE(p.variables().ok());
    EXPECT_EQ(spans, (Spans{{"x", {7, 13}}}));
}

// ---- The writer -------------------------------------------------------------------------------

TEST(SavedVars, WriterExample) {
    LuaValue t = LuaValue::newTable();
    t.table().set(num(1), num(1));
    t.table().set(num(2), str("a\nb"));
    t.table().set("x", LuaValue::boolean(true));
    t.table().set("y", LuaValue::newTable());
    // The numbers were set first but come out last: entries are ordered by the text of their keys,
    // and the quote of a string key sorts before any digit. Every entry ends in a comma and a line
    // break, nothing is indented, and an empty table still takes two lines.
    EXPECT_EQ(luaText(t), "{\n[\"x\"] = true,\n[\"y\"] = {\n},\n[1] = 1,\n[2] = \"a\\010b\",\n}");
}

TEST(SavedVars, WriterNumbers) {
    // The writer uses the fewest digits that read back as the same double. Plain notation covers
    // magnitudes from 0.0001 up to below 1000000, so 123456 stays as it is and 1000000 becomes
    // 1e+06. The exponent has a sign and at least two digits.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {1, "1"},
        {-17, "-17"},
        {100000, "100000"},
        {123456, "123456"},
        {123456.5, "123456.5"},
        {1000000, "1e+06"},
        {1234567, "1.234567e+06"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {0.00001, "1e-05"},
        {123.456, "123.456"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {-2.5e-7, "-2.5e-07"},
        {1e21, "1e+21"},
        {1e100, "1e+100"},
        {9007199254740992.0, "9.007199254740992e+15"},
        {1700000000, "1.7e+09"},
        {5e-324, "5e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {-9223372036854775808.0, "-9.223372036854776e+18"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(luaText(num(c.value)), c.text);
        // The text goes through the strict reader as well, so no form the writer picks may be one
        // that strict mode refuses.
        auto r = readIn(Mode::strict, std::string("x = ") + c.text);
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(r.value["x"], num(c.value)) << c.text;
    }
}

TEST(SavedVars, WriterStringsAndKeyOrder) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    std::string want = "\"";
    for (int b = 0; b < 256; ++b) {
        char buf[8];
        // Control bytes and 127 are written with exactly three digits. With fewer, a digit that
        // follows in the string would be read as part of the escape: byte 1 followed by the
        // character 2 would turn from \0012 into \12, which is a line feed.
        if (b < 32 || b == 127) {
            std::snprintf(buf, sizeof buf, "\\%03d", b);
            want += buf;
        } else if (b == '"' || b == '\\') {
            want += '\\';
            want += char(b);
        } else {
            want += char(b);
        }
    }
    want += "\"";
    EXPECT_EQ(luaText(str(all)), want);
    EXPECT_EQ(luaText(str("tab\there\nnew")), "\"tab\\009here\\010new\"");

    LuaValue t = LuaValue::newTable();
    // Number keys are ordered as text and not by value: -1 comes before -20 since 1 sorts before
    // 2, 1.5 before 10 since the dot sorts before 0, and 10 before 2. This keeps one byte order
    // for keys of every type.
    for (double k : {2.0, 10.0, -1.0, -20.0, 1.5}) t.table().set(num(k), num(k));
    t.table().set(LuaValue::boolean(true), str("t"));
    t.table().set(LuaValue::boolean(false), str("f"));
    t.table().set("b", str("b"));
    t.table().set("a\"", str("a\""));
    t.table().set("a", str("a"));
    t.table().set("nothing", LuaValue());
    EXPECT_EQ(luaText(t),
              "{\n[\"a\"] = \"a\",\n[\"a\\\"\"] = \"a\\\"\",\n[\"b\"] = \"b\",\n[-1] = -1,\n[-20] = -20,\n"
              "[1.5] = 1.5,\n[10] = 10,\n[2] = 2,\n[false] = \"f\",\n[true] = \"t\",\n}");
    LuaValue nils = LuaValue::newTable();
    nils.table().set("a", LuaValue());
    nils.table().set(num(1), LuaValue());
    // A table with nothing but nil entries is written like an empty one.
    EXPECT_EQ(luaText(nils), "{\n}");
}

// Values that cover what the writer must carry: every byte, long strings, the edges of the
// number format, nil-only and nested tables; and a seeded mix of random ones.
LuaVars sampleValues(bool withNegativeZero) {
    LuaVars vars;
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    vars["bytes"] = str(all);
    vars["control"] = str(std::string("\0\x01\x1f\x7f\r\n\t\"\\", 9));
    vars["high"] = str(all.substr(128));
    vars["long"] = str(std::string(100000, 'x') + all);
    LuaValue nums = LuaValue::newTable();
    double list[] = {1e+06, 1e-05, 5e-324, 2.5e-320, 100000, 0.0001, 1234567, 0.1, 1.0 / 3, 1e300, -1e-300,
                     9007199254740993.0, std::numeric_limits<double>::max(), -std::numeric_limits<double>::min()};
    // The size is read before the entry is added, so the values get the keys 1 to 14 in the order
    // of the list.
    for (double d : list) nums.table().set(num(nums.table().size() + 1), num(d));
    if (withNegativeZero) nums.table().set("negzero", num(-0.0));
    vars["numbers"] = nums;
    LuaValue nils = LuaValue::newTable();
    nils.table().set("gone", LuaValue());
    vars["nilOnly"] = nils;
    LuaValue empty = LuaValue::newTable();
    LuaValue nest = LuaValue::newTable();
    nest.table().set("empty", empty);
    nest.table().set(LuaValue::boolean(true), nils);
    nest.table().set(num(-3.5), str(""));
    vars["nested"] = nest;

    // The seed is fixed and the standard defines what this generator returns, so a failing value
    // comes back on the next run. Adding or removing a call to rng changes all values after it.
    std::mt19937_64 rng(20240601);
    auto randomString = [&] {
        std::string s(rng() % 40, '\0');
        for (auto& c : s) c = char(rng() % 256);
        return s;
    };
    auto randomNumber = [&] {
        for (;;) {
            uint64_t bits = rng();
            double d;
            std::memcpy(&d, &bits, 8);
            if (rng() % 3 == 0) d = double(int64_t(rng() % 2000001) - 1000000);
            // Random bits can also form an infinity or a NaN, for which the tests have no text to
            // read back, so another number is drawn. Refusing zero also refuses -0, which keeps it
            // out of the set made without negative zero. A third of the numbers are whole ones
            // within a million of zero.
            if (std::isfinite(d) && d != 0) return d;
        }
    };
    std::function<LuaValue(int)> randomValue = [&](int depth) -> LuaValue {
        // Below depth 4, two of five outcomes make a table; at depth 4 only the three plain kinds
        // remain. That bounds the recursion, so tables nest at most four deep, far from the
        // reader's limit.
        switch (rng() % (depth < 4 ? 5 : 3)) {
        case 0: return LuaValue::boolean(rng() % 2);
        case 1: return num(randomNumber());
        case 2: return str(randomString());
        default: {
            LuaValue t = LuaValue::newTable();
            int n = int(rng() % 12);
            for (int i = 0; i < n; ++i) {
                LuaValue k = rng() % 2 ? str(randomString()) : num(randomNumber());
                t.table().set(k, randomValue(depth + 1));
            }
            return t;
        }
        }
    };
    for (int i = 0; i < 40; ++i) vars["random" + std::to_string(i)] = randomValue(0);
    return vars;
}

// Names are written bare, without quotes, so each must be a name the strict reader accepts: only
// letters and digits are used here, and no keywords.
std::string fileOf(const LuaVars& vars) {
    std::string text;
    for (const auto& [name, v] : vars) {
        text += name + " = ";
        writeLua(text, v);
        text += "\n";
    }
    return text;
}

TEST(SavedVars, WriteReadWriteIsByteIdentical) {
    LuaVars vars = sampleValues(true);
    std::string text = fileOf(vars);
    auto back = parseStrict(text);
    ASSERT_FALSE(back.err) << back.err.message();
    ASSERT_EQ(back.vars.size(), vars.size());
    for (const auto& [name, v] : vars) {
        SCOPED_TRACE(name);
        EXPECT_EQ(back.vars[name], v);
        EXPECT_EQ(luaText(back.vars[name]), luaText(v));
        // Equality alone could hide a difference in what is written, so the text and the hash are
        // compared for each variable too.
        EXPECT_EQ(hashOf(back.vars[name]), hashOf(v));
    }
    EXPECT_EQ(fileOf(back.vars), text);
    // The sign gets its own check, because a comparison of doubles would let 0 pass for -0.
    EXPECT_TRUE(std::signbit(back.vars["numbers"].table().get("negzero").getNumber()));
    EXPECT_EQ(luaText(back.vars["nilOnly"]), "{\n}");
}

TEST(SavedVars, WriterOutputLoadsInLua_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "runs lua5.1";
#else
    // Lua 5.1 folds the constants 0 and -0 of one chunk into one, so -0 goes in a file of its own.
    testutil::TempDir dir;
    LuaVars vars = sampleValues(false);
    LuaVars zero;
    zero["z"] = num(-0.0);
    LuaValue t = LuaValue::newTable();
    t.table().set("negzero", num(-0.0));
    t.table().set(num(-0.0), str("key zero"));
    zero["t"] = t;
    // Both rounds use the same path. Each file is written and read by Lua before the next one
    // replaces it, and the error string is new in every round.
    for (const LuaVars* set : {&vars, &zero}) {
        std::string path = dir / "written.lua";
        testutil::writeText(path, fileOf(*set));
        std::string error;
        std::string lua = luaDump(path, error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(dumpVars(*set), lua);
    }
#endif
}

TEST(SavedVars, HashOfIsTheSha256OfTheText) {
    // The digests are fixed values, so a change of a single byte in the writer's format fails here
    // even if reading and writing still agree with each other.
    EXPECT_EQ(hashOf(LuaValue::newTable()), "8eb95bcbc154530931e15fc418c8b1fe991095671409552099ea1aa596999ede");
    EXPECT_EQ(hashOf(LuaValue()), "5da3a4c7f117944275b4c8629c4916403625d5a4a6573a01ecb03f0e9d2edbe6");
    // Equal values give one hash however they were built: entry order and nil entries do not count.
    LuaValue a = LuaValue::newTable(), b = LuaValue::newTable();
    // Both tables hold one real entry, a = 1, and a nil under different keys, set in opposite
    // order. Nil entries are not written, so the text that is hashed is the same.
    a.table().set("a", num(1));
    a.table().set("b", LuaValue());
    b.table().set("c", LuaValue());
    b.table().set("a", num(1));
    EXPECT_EQ(hashOf(a), "cd23ee9b88066a571558ae10979571bd95122756cace8865eea7138ecc8a110d");
    EXPECT_EQ(hashOf(b), hashOf(a));
    EXPECT_EQ(a, b);
}

// ---- Tables -----------------------------------------------------------------------------------

TEST(SavedVars, TablesKeepOrderAndFindKeys) {
    auto r = readIn(Mode::strict, "x = {b = 1, a = 2, [3] = 3, 'p', [true] = 4}");
    ASSERT_TRUE(r.ok());
    std::vector<std::string> order;
    for (const auto& e : r.value["x"].table()) order.push_back(luaText(e.key));
    // Entries stay in the order in which they were read, not sorted. The unnamed value gets key 1
    // although it stands after [3], because only unnamed values count towards list positions.
    EXPECT_EQ(order, (std::vector<std::string>{"\"b\"", "\"a\"", "3", "1", "true"}));

    // Large tables go through an index: while read (repeated keys are found), and after.
    std::string text = "x = {";
    // Each round adds a named entry and a list entry, 10000 in all. The list starts at key 1 while
    // i starts at 0, so key 5000 holds 4999 and key 5001 does not exist.
    for (int i = 0; i < 5000; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + ", " + std::to_string(i) + ", ";
    auto big = readIn(Mode::strict, text + "}");
    ASSERT_TRUE(big.ok()) << big.err.message();
    LuaTable& t = big.value["x"].table();
    EXPECT_EQ(t.size(), 10000u);
    EXPECT_EQ(t.get("k4321").getNumber(), 4321);
    EXPECT_EQ(t.get(num(5000)).getNumber(), 4999);
    EXPECT_TRUE(t.get(num(5001)).isNil());
    // The repeat is reported after its value: "k4999 = 1" is 9 bytes long.
    EXPECT_EQ(readIn(Mode::strict, text + "k4999 = 1}").err.message(),
              "saved variables, at byte " + std::to_string(text.size() + 9) + ": a key twice");
    auto lenient = readIn(Mode::lenient, text + "k17 = 'again', [4000] = 'four'}");
    ASSERT_TRUE(lenient.ok());
    EXPECT_EQ(lenient.value["x"].table().size(), 10000u);
    EXPECT_EQ(lenient.value["x"].table().get("k17").getString(), "again");
    EXPECT_EQ(lenient.value["x"].table().get(num(4000)).getString(), "four");
    // Every i takes two entries, so k17 stands at index 34. The repeated key changed the value
    // there and did not move to the end.
    EXPECT_EQ(lenient.value["x"].table().begin()[34].value.getString(), "again");  // in place

    // A long list meets a bracketed number key either way round.
    std::string list;
    for (int i = 1; i <= 30; ++i) list += std::to_string(i) + ", ";
    // "x = {" takes 5 bytes and "[25] = 0" takes 8, which gives the 13 beyond the list. Here the
    // list comes first and the bracketed key repeats one of its positions; the next check has it
    // the other way round.
    EXPECT_EQ(readIn(Mode::strict, "x = {" + list + "[25] = 0}").err.message(),
              "saved variables, at byte " + std::to_string(list.size() + 13) + ": a key twice");
    EXPECT_EQ(readIn(Mode::strict, "x = {[25] = 0, " + list + "}").err.message(),
              "saved variables, at byte " + std::to_string(15 + list.find("25,") + 2) + ": a key twice");
    auto mixed = readIn(Mode::lenient, "x = {[25] = 0, [\"25\"] = 's', " + list + "[30] = 'last'}");
    ASSERT_TRUE(mixed.ok());
    // The keys 1 to 30 and the string "25", which is a different key from the number 25. The list
    // value 25 lands in the entry that [25] made, so that entry stays first and its 0 becomes 25.
    EXPECT_EQ(mixed.value["x"].table().size(), 31u);
    EXPECT_EQ(mixed.value["x"].table().begin()->value.getNumber(), 25);
    EXPECT_EQ(mixed.value["x"].table().get("25").getString(), "s");
    EXPECT_EQ(mixed.value["x"].table().get(num(30)).getString(), "last");

    // Changing a table: set replaces in place, remove keeps the order of the rest, copy is shallow.
    LuaValue c = t.copy();
    ASSERT_TRUE(c.table().remove("k0"));
    EXPECT_FALSE(c.table().remove("k0"));
    c.table().set("k1", str("one"));
    c.table().set(num(-0.0), str("zero"));
    // Removing k0 takes one entry away and the new key 0 adds one, because the list began at key
    // 1. Setting k1 only replaces a value.
    EXPECT_EQ(c.table().size(), 10000u);
    EXPECT_EQ(c.table().begin()->key.getNumber(), 1);
    EXPECT_EQ(c.table().get("k1").getString(), "one");
    EXPECT_EQ(c.table().get(num(0)).getString(), "zero");
    EXPECT_FALSE(std::signbit((c.table().end() - 1)->key.getNumber()));
    // The original still has k0, so the copy has its own entries and changes to it do not reach
    // the table it came from.
    EXPECT_EQ(t.get("k0").getNumber(), 0);
    EXPECT_EQ(t.size(), 10000u);
    EXPECT_FALSE(c == big.value["x"]);
    LuaValue small = LuaValue::newTable();
    for (int i = 0; i < 12; ++i) small.table().set(num(i), num(i));
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(small.table().remove(num(i * 1.0)));
    EXPECT_EQ(small.table().size(), 3u);
    EXPECT_EQ(small.table().get(num(10)).getNumber(), 10);
    // A nil or a table cannot be a key. set ignores both, and the size stays 3 with the keys 9, 10
    // and 11.
    small.table().set(LuaValue(), num(1));
    small.table().set(LuaValue::newTable(), num(1));
    EXPECT_EQ(small.table().size(), 3u);

    // A table shared by two values is one table; a copy holds the same inner tables.
    LuaValue inner = LuaValue::newTable();
    LuaValue outer = LuaValue::newTable();
    outer.table().set("in", inner);
    LuaValue outerCopy = outer.table().copy();
    inner.table().set("seen", LuaValue::boolean(true));
    EXPECT_TRUE(outerCopy.table().get("in").table().get("seen").getBoolean());
    // The value assigned is a member of the table that outer lets go of. The assignment must get
    // hold of it before it releases the old table.
    outer = outer.table().get("in");  // a value replaced by a member of its own table
    EXPECT_TRUE(outer.table().get("seen").getBoolean());
}

TEST(SavedVars, ReadersShareATable) {
    // A large list gets its key index on the first lookup; readers on several threads may race
    // to make it.
    std::string text = "x = {";
    for (int i = 0; i < 20000; ++i) text += "'v" + std::to_string(i) + "', ";
    auto r = readIn(Mode::lenient, text + "}");
    ASSERT_TRUE(r.ok());
    // No lookup may happen on the main thread before the readers start. It would build the index
    // early, and the threads would no longer meet while it is being made.
    const LuaTable& t = r.value["x"].table();
    std::vector<std::thread> readers;
    std::atomic<int> found{0};
    for (int k = 0; k < 4; ++k)
        readers.emplace_back([&, k] {
            // The four readers start at 0, 1, 2 and 3 and step by 97, so each looks up different
            // keys spread over the whole list. Each makes 207 lookups, 828 together, and one wrong
            // answer makes the count too small.
            for (int i = k; i < 20000; i += 97)
                if (t.get(num(i + 1)).getString() == "v" + std::to_string(i)) ++found;
        });
    for (auto& th : readers) th.join();
    int want = 0;
    for (int k = 0; k < 4; ++k)
        for (int i = k; i < 20000; i += 97) ++want;
    EXPECT_EQ(found.load(), want);
}

// Tables read in every form a table can take while it is built: a list that stays a list or
// becomes a map, early or late and at every size, with nil entries kept or dropped, and then
// changed. Each must hold what the same entries set one by one hold, in the same order.
TEST(SavedVars, ReadTablesEqualTablesSetOneByOne) {
    struct Case {
        std::string name;
        std::string text;                          // a table's text
        std::vector<std::pair<LuaValue, LuaValue>> entries;  // what it holds, in order
    };
    std::vector<Case> cases;
    // Builds the text and the expected entries side by side, with i from 1 to count. piece and
    // entry must describe the same item for the same i, since the test compares them by position.
    auto add = [&](std::string name, int count, const std::function<std::string(int)>& piece,
                   const std::function<std::pair<LuaValue, LuaValue>(int)>& entry) {
        Case c{std::move(name), "{", {}};
        for (int i = 1; i <= count; ++i) {
            c.text += piece(i) + ",";
            c.entries.push_back(entry(i));
        }
        c.text += "}";
        cases.push_back(std::move(c));
    };
    auto n = [](int i) { return std::to_string(i); };
    // The counts lie on both sides of 8 and of 2048, with a single entry and a much larger table
    // at the ends.
    for (int count : {1, 8, 9, 2047, 2048, 2049, 5000}) {
        add("list of " + n(count), count, [&](int i) { return n(i * 3); },
            [](int i) { return std::pair{num(i), num(i * 3)}; });
        add("map of " + n(count), count, [&](int i) { return "k" + n(i) + " = '" + n(i) + " long text'"; },
            [&](int i) { return std::pair{str("k" + n(i)), str(n(i) + " long text")}; });
        add("list of " + n(count) + " then a name", count + 1,
            [&](int i) { return i <= count ? "'v" + n(i) + "'" : std::string("last = true"); },
            [&](int i) {
                if (i <= count) return std::pair{num(i), str("v" + n(i))};
                return std::pair{str("last"), LuaValue::boolean(true)};
            });
        // The keys run from 1 to count and then jump: for count 8 the last one is [13] = 9. Up to
        // that entry the table looks like a plain list, although every key is in brackets.
        add("bracketed keys in order, then one out of it", count + 1,
            [&](int i) { return "[" + n(i <= count ? i : count + 5) + "] = " + n(i); },
            [&](int i) { return std::pair{num(i <= count ? i : count + 5), num(i)}; });
        add("list of tables", count, [&](int i) { return "{" + n(i) + ", x = {" + n(i) + "}}"; }, [&](int i) {
            LuaValue inner = LuaValue::newTable(), x = LuaValue::newTable();
            x.table().set(num(1), num(i));
            inner.table().set(num(1), num(i));
            inner.table().set("x", x);
            return std::pair{num(i), inner};
        });
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = readIn(Mode::strict, "t = " + c.text);
        ASSERT_TRUE(r.ok()) << r.err.message();
        const LuaTable& read = r.value["t"].table();
        LuaValue built = LuaValue::newTable();
        for (const auto& [k, v] : c.entries) built.table().set(k, v);
        // Ends the test on a mismatch, because the loop below uses the position in one table as an
        // index into the other.
        ASSERT_EQ(read.size(), c.entries.size());
        size_t i = 0;
        for (const auto& e : read) {
            EXPECT_TRUE(e.key.sameKey(c.entries[i].first)) << i;
            EXPECT_EQ(e.value, c.entries[i].second) << i;
            const LuaValue* found = read.find(c.entries[i].first);
            ASSERT_TRUE(found) << i;
            EXPECT_EQ(*found, c.entries[i].second) << i;
            ++i;
        }
        EXPECT_EQ(r.value["t"], built);
        EXPECT_EQ(luaText(r.value["t"]), luaText(built));

        // The same changes to both: a new key, a changed value, the first, a middle and the last
        // entry removed.
        LuaValue mine = r.value["t"];
        // Both tables go through the same steps, and then the order of what is left is compared as
        // well. With a single entry the first, middle and last are the same key, so the later
        // removals find nothing and only the added entry remains. The earlier comparisons had to
        // come first, since mine may be the very table that was read.
        for (LuaValue* t : {&mine, &built}) {
            t->table().set("added", num(-1));
            t->table().set(c.entries[0].first, str("changed"));
            t->table().remove(c.entries[c.entries.size() / 2].first);
            t->table().remove(c.entries.back().first);
            t->table().remove(c.entries[0].first);
        }
        EXPECT_EQ(mine.table().size(), built.table().size());
        std::vector<std::string> a, b;
        for (const auto& e : mine.table()) a.push_back(luaText(e.key) + "=" + luaText(e.value));
        for (const auto& e : built.table()) b.push_back(luaText(e.key) + "=" + luaText(e.value));
        EXPECT_EQ(a, b);
    }

    // Nil entries: a strict read drops them wherever they are, a lenient one keeps their keys.
    for (int count : {5, 3000}) {
        SCOPED_TRACE(count);
        std::string text = "t = {";
        LuaValue strict = LuaValue::newTable(), lenient = LuaValue::newTable();
        for (int i = 1; i <= count; ++i) {
            // Holes are at 3, 10, 17 and so on, and at the last two places. For count 5 that
            // leaves the keys 1 and 2. For 3000 it makes 430 holes, since 2999 falls under both
            // rules, and leaves 2570 entries.
            bool hole = i % 7 == 3 || i > count - 2;
            text += hole ? "nil," : n(i) + ",";
            if (!hole) strict.table().set(num(i), num(i));
            lenient.table().set(num(i), hole ? LuaValue() : num(i));
        }
        auto s = readIn(Mode::strict, text + "}");
        ASSERT_TRUE(s.ok()) << s.err.message();
        auto l = readIn(Mode::lenient, text + "}");
        ASSERT_TRUE(l.ok()) << l.err.message();
        EXPECT_EQ(s.value["t"].table().size(), strict.table().size());
        EXPECT_EQ(l.value["t"].table().size(), size_t(count));
        EXPECT_EQ(s.value["t"], strict);
        EXPECT_EQ(l.value["t"], lenient);
        EXPECT_TRUE(l.value["t"].table().find(num(3)) && l.value["t"].table().find(num(3))->isNil());
        EXPECT_FALSE(s.value["t"].table().find(num(3)));
    }
}

// Reading builds each table in place, so a read needs little more memory than its values hold.
// The read runs in a child process under a cap on its address space: the room a compact reader
// needs, where gathering the entries and copying them needs several times as much.
TEST(SavedVars, ReadsFitTheirValues_LinuxOnly) {
#if defined(_WIN32)
    GTEST_SKIP() << "caps the address space with setrlimit";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves the address space for itself";
#else
    struct Case {
        const char* name;
        std::string text;
        // 24 MiB for a million numbers is about 25 bytes each; 20 MiB for 200000 records is about
        // 104 bytes for each table with its two entries.
        size_t cap;  // bytes the read may add to the address space
    } cases[] = {
        {"a million numbers in one list", "", size_t(24) << 20},
        {"two hundred thousand small records", "", size_t(20) << 20},
    };
    cases[0].text = "x = {";
    for (int i = 0; i < 1000000; ++i) cases[0].text += std::to_string(i % 1000) + ",";
    cases[0].text += "}";
    cases[1].text = "x = {";
    for (int i = 0; i < 200000; ++i) cases[1].text += "{n=" + std::to_string(i % 1000) + ",t=true},";
    cases[1].text += "}";
    auto readCapped = [](const std::string& text, size_t cap) {
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages <= 0) std::_Exit(2);
        rlimit limit{};
        // The first number in statm is the size of the address space in pages. The limit is that
        // size plus the cap, so the program and the input text, which are there already, do not
        // count against the read.
        limit.rlim_cur = limit.rlim_max = rlim_t(size_t(pages) * size_t(sysconf(_SC_PAGESIZE)) + cap);
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        auto r = readIn(Mode::lenient, text);
        // Leaves at once, without destructors or exit handlers that might need memory under the
        // cap. Each earlier step has its own code: 2 for no size, 3 for no limit, 4 for a failed
        // read. Only a read that fitted gives 0.
        std::_Exit(r.ok() && r.value["x"].table().size() > 0 ? 0 : 4);
    };
    // A fresh child: other tests' threads and allocations stay out of the figure.
    std::string style = GTEST_FLAG_GET(death_test_style);
    // In this style the child runs the test program again from its start up to this statement. The
    // limit holds for a whole process, so it must not be set in the one that runs the other tests.
    // The old style is put back below for them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) EXPECT_EXIT(readCapped(c.text, c.cap), testing::ExitedWithCode(0), "") << c.name;
    GTEST_FLAG_SET(death_test_style, style);
#endif
}

// ---- Data files -------------------------------------------------------------------------------

TEST(SavedVars, CompleteData) {
    // A table comes back only if the whole text reads and the named variable is a table whose
    // format, if present, is a number. Complete also needs it to be the only variable. A key
    // repeated in an inner table passes, as in the top-only mode, but a second variable of the
    // same name does not.
    struct Case {
        std::string text;
        bool table, complete;
    } cases[] = {
        {"MorvbidData = {format = 3, prices = {[1] = {2}}}", true, true},
        {"MorvbidData = {prices = {}}", true, true},
        {"MorvbidData = {format = '3'}", false, false},
        {"MorvbidData = {format = {}}", false, false},
        {"MorvbidData = {format = 3} Other = 1", true, false},
        {"MorvbidData = {} MorvbidData = {}", false, false},
        {"MorvbidData = 5", false, false},
        {"Other = {}", false, false},
        {"MorvbidData = {format = 3", false, false},
        {"", false, false},
        {"MorvbidData = {a = {b = 1, b = 2}}", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DataRead d = completeData(c.text, "MorvbidData");
        EXPECT_EQ(d.table.isTable(), c.table);
        EXPECT_EQ(d.complete, c.complete);
    }
    DataRead d = completeData("MorvbidData = {format = 3, prices = {[1] = 2}}", "MorvbidData");
    EXPECT_EQ(d.table.table().get("format").getNumber(), 3);
    // The inner table has an entry in the text but comes back empty, so callers can rely on the
    // plain members of the table and not on what lies deeper.
    EXPECT_EQ(d.table.table().get("prices").table().size(), 0u);
}

// ---- Saved files of a game folder -------------------------------------------------------------

TEST(SavedVars, SavedFilesOfAGameFolder) {
    testutil::TempDir root;
    EXPECT_EQ(root.path().empty(), false);
    auto none = savedFiles(root.path(), 1);
    EXPECT_TRUE(none.value.empty());
    EXPECT_FALSE(none.err) << none.err.message();

    // Joins the path part by part, so it has the separators that sys::join uses and can be
    // compared with the paths the search returns.
    auto mk = [&](const std::string& rel) {
        std::string p = root.path();
        size_t at = 0;
        while (at < rel.size()) {
            size_t sl = rel.find('/', at);
            if (sl == std::string::npos) sl = rel.size();
            p = sys::join(p, rel.substr(at, sl - at));
            at = sl + 1;
        }
        return p;
    };
    auto file = [&](const std::string& rel) {
        ASSERT_FALSE(sys::makeDirAll(sys::dirName(mk(rel))));
        testutil::writeText(mk(rel), "MorvUIDB = {}\n");
    };
    file("WTF/Account/SavedVariables/MorvUI.lua");  // shared by all accounts: never an account
    file("WTF/Account/BETA/SavedVariables/MorvUI.lua");
    file("WTF/Account/ALPHA/SavedVariables/MorvUI.lua");
    file("WTF/Account/ALPHA/SavedVariables/Other/SavedVariables/MorvUI.lua");  // not a realm
    file("WTF/Account/ALPHA/Realm/Zed/SavedVariables/MorvUI.lua");
    file("WTF/Account/ALPHA/Realm/Amy/SavedVariables/MorvUI.lua");
    file("WTF/Account/ALPHA/Realm/Bob/SavedVariables/Other.lua");
    file("WTF/Account/ALPHA/config-cache.wtf");
    file("WTF/Account/BETA/Realm2/Cy/SavedVariables/MorvUI.lua");
    ASSERT_FALSE(sys::makeDirAll(mk("WTF/Account/EMPTY")));
    // A folder where the file should be. This is the only odd entry here that must be reported; an
    // account without the inner folder, a file in place of an account and a file in place of
    // SavedVariables are passed over.
    ASSERT_FALSE(sys::makeDirAll(mk("WTF/Account/GAMMA/SavedVariables/MorvUI.lua")));
    testutil::writeText(mk("WTF/Account/DELTA"), "a file where an account folder could be");
    ASSERT_FALSE(sys::makeDirAll(mk("WTF/Account/OMEGA")));
    testutil::writeText(mk("WTF/Account/OMEGA/SavedVariables"), "a file where the folder belongs");

    auto accounts = accountFiles(root.path());
    EXPECT_EQ(accounts.value, (std::vector<std::string>{mk("WTF/Account/ALPHA/SavedVariables/MorvUI.lua"),
                                                         mk("WTF/Account/BETA/SavedVariables/MorvUI.lua")}));
    // The error comes together with the files that were found, so one bad account does not hide
    // the others. The list is sorted by path, not in the order of creation.
    EXPECT_EQ(accounts.err.message(), mk("WTF/Account/GAMMA/SavedVariables/MorvUI.lua") + " is not a file");

    // The second argument is the number of folder levels between Account and SavedVariables: 1 for
    // an account, 3 for account, realm and character. The file below ALPHA/SavedVariables/Other
    // also lies three levels down and must still be left out, because SavedVariables is not taken
    // as a realm. Bob has no MorvUI.lua and is missing without an error.
    auto chars = savedFiles(root.path(), 3);
    EXPECT_FALSE(chars.err) << chars.err.message();
    EXPECT_EQ(chars.value, (std::vector<std::string>{mk("WTF/Account/ALPHA/Realm/Amy/SavedVariables/MorvUI.lua"),
                                                      mk("WTF/Account/ALPHA/Realm/Zed/SavedVariables/MorvUI.lua"),
                                                      mk("WTF/Account/BETA/Realm2/Cy/SavedVariables/MorvUI.lua")}));
}

}  // namespace
