// The upload fixtures come from lua5.1, and #t of the readers agrees with lua5.1 on tables with
// holes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "takeover/savedvars.h"
#include "sync/records.h"
#include "sync/uploadfixture.h"

// holes.lua holds tables with holes made in the ways a game's tables come about, written as the
// game writes them, and Lengths: what lua5.1 gives for #t of each after loading the file.
TEST(LuaLength, AgreesWithLua51OnTablesWithHoles) {
    auto vars = LuaParser(uploadfix::fixture("holes.lua")).variables();
    ASSERT_TRUE(vars.ok()) << vars.err.message();
    const LuaValue& holes = vars.value["Holes"];
    const LuaValue& lengths = vars.value["Lengths"];
    ASSERT_TRUE(holes.isTable() && lengths.isTable());
    int cases = 0;
    for (auto e : holes.table()) {
        ASSERT_TRUE(e.value.isTable());
        double want = numberOf(slot(lengths, e.key.getNumber()));
        EXPECT_EQ(double(luaLength(e.value.table())), want) << "table " << e.key.getNumber() << "\n"
                                                           << luaText(e.value);
        cases++;
    }
    EXPECT_EQ(cases, 400);
}

TEST(UploadFixtures, AreWhatLua51WritesFromTheirTables_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "lua5.1 runs on Linux";
#else
    if (std::system("lua5.1 -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "no lua5.1";
    testutil::TempDir t;
    std::string dir = std::string(MORV_SOURCE_DIR) + "/tests/fixtures/uploads";
    int rc = std::system(("cd '" + dir + "' && lua5.1 make.lua '" + t.path() + "'").c_str());
    ASSERT_EQ(rc, 0);
    for (const char* f : {"alpha.lua", "beta.lua", "trace.lua", "shitlist.lua", "holes.lua"})
        EXPECT_EQ(testutil::readText(t / f), uploadfix::fixture(f)) << f << ": run make.lua again";
#endif
}
