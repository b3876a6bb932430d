#include <gtest/gtest.h>

#include <thread>

#include "core/logging.h"
#include "testutil.h"

using testutil::readText;
using testutil::TempDir;
using testutil::writeText;

TEST(Logging, LineFormat) {
    std::string stamp = logStamp(std::chrono::system_clock::now());
    EXPECT_TRUE(testutil::shaped(stamp, "9999/99/99 99:99:99 ")) << stamp;
}

TEST(Logging, RotatesAboveOneMebibyte) {
    TempDir t;
    LogFile log(t.path());
    ASSERT_FALSE(log.open());
    std::string big(1048576 - 10, 'a');
    ASSERT_TRUE(log.write(big).ok());
    ASSERT_TRUE(log.write(std::string(10, 'b')).ok());  // exactly 1 MiB: not rotated
    EXPECT_FALSE(testutil::exists(t / "morvforge.old.log"));
    ASSERT_TRUE(log.write("c\n").ok());  // the next write rotates first
    EXPECT_EQ(readText(t / "morvforge.log"), "c\n");
    EXPECT_EQ(readText(t / "morvforge.old.log").size(), 1048576u);

    // One write above 1 MiB into an empty log is written whole.
    TempDir u;
    LogFile fresh(u.path());
    ASSERT_FALSE(fresh.open());
    ASSERT_TRUE(fresh.write(std::string(1048577 + 5, 'x')).ok());
    EXPECT_EQ(readText(u / "morvforge.log").size(), 1048582u);
    EXPECT_FALSE(testutil::exists(u / "morvforge.old.log"));
}

#ifndef _WIN32
TEST(Logging, AFailedReopenIsTriedAgainAtTheNextWrite_LinuxOnly) {
    TempDir t;
    std::string dir = t / "cfg";
    ASSERT_FALSE(sys::makeDir(dir));
    LogFile log(dir);
    ASSERT_FALSE(log.open());
    ASSERT_TRUE(log.write(std::string(1048576, 'a')).ok());
    // The folder vanishes: the rotation cannot reopen the log, and later writes keep trying
    // instead of writing into a closed file.
    testutil::removeAll(dir);
    EXPECT_FALSE(log.write("x\n").ok());
    EXPECT_FALSE(log.write("y\n").ok());
    ASSERT_FALSE(sys::makeDir(dir));
    (void)log.write("w\n");  // reopens; the failed rename of the vanished log is reported once
    ASSERT_TRUE(log.write("z\n").ok());
    EXPECT_EQ(readText(sys::join(dir, "morvforge.log")), "z\n");
}
#endif

TEST(Logging, TailLines) {
    TempDir t;
    LogFile log(t.path());
    ASSERT_FALSE(log.open());
    auto empty = log.lines();
    EXPECT_EQ(empty.first, std::vector<std::string>{""});
    EXPECT_EQ(empty.second, 0);

    ASSERT_TRUE(log.write("one\ntwo\n\n").ok());
    auto small = log.lines();
    EXPECT_EQ(small.first, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(small.second, 0);

    // Over 200 lines: the last 200 remain and the offset points at the first of them.
    TempDir u;
    LogFile many(u.path());
    ASSERT_FALSE(many.open());
    std::string text;
    for (int i = 0; i < 250; i++) text += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(many.write(text).ok());
    auto tail = many.lines();
    ASSERT_EQ(tail.first.size(), 200u);
    EXPECT_EQ(tail.first.front(), "line 50");
    EXPECT_EQ(text.substr((size_t)tail.second, 8), "line 50\n");

    // Beyond 64 KiB the partial first line is dropped; a single long line is kept as it is.
    TempDir v;
    LogFile longLog(v.path());
    ASSERT_FALSE(longLog.open());
    ASSERT_TRUE(longLog.write(std::string(70000, 'p') + "\nlast\n").ok());
    auto cut = longLog.lines();
    EXPECT_EQ(cut.first, std::vector<std::string>{"last"});
    EXPECT_EQ(cut.second, 70001);
    TempDir w;
    LogFile single(w.path());
    ASSERT_FALSE(single.open());
    ASSERT_TRUE(single.write(std::string(70000, 'q')).ok());
    auto one = single.lines();
    ASSERT_EQ(one.first.size(), 1u);
    EXPECT_EQ(one.first[0].size(), 65536u);
    EXPECT_EQ(one.second, 70000 - 65536);
}

// The program updating itself and its trial or restored copy write one log: a rotation by one of
// them, while the others keep the log open, leaves every later line of every writer in the new log.
TEST(Logging, SeveralWritersOfOneLogFollowARotation) {
    TempDir t;
    LogFile first(t.path()), second(t.path());
    ASSERT_FALSE(first.open());
    ASSERT_FALSE(second.open());
    ASSERT_TRUE(first.write(std::string(1048576 - 3, 'a') + "\n").ok());
    ASSERT_TRUE(second.write("b\n").ok());  // exactly full now, which the second one sees
    ASSERT_TRUE(second.write("c\n").ok());  // rotates, with the first still holding the old file
    ASSERT_TRUE(first.write("d\n").ok());
    std::string now = readText(t / "morvforge.log");
    EXPECT_TRUE(now == "c\nd\n") << now.size() << " bytes, ending in " << now.substr(now.size() > 8 ? now.size() - 8 : 0);
    EXPECT_EQ(readText(t / "morvforge.old.log").size(), 1048576u);
}
