// The update folder, its record, the numbered files, the update locks and the clean-up.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/crypto.h"
#include "testutil.h"
#include "updates/updatefolder.h"

using testutil::exists;
using testutil::readText;
using testutil::TempDir;
using testutil::writeText;

namespace {

const std::string kRefused = " is not from MorvForge or others may change it; move it away";

// A program file and its configuration folder in a temporary folder.
struct Folder {
    TempDir tmp;
    std::string program = tmp / "morvforge";
    std::string dir = tmp / "config";
    std::string folder = program + ".update";
    Folder() {
        writeText(program, "the running program\n");
        EXPECT_FALSE(sys::makeDir(dir, 0700));
    }
    std::string at(const std::string& name) const { return sys::join(folder, name); }
    void makeFolder() { ASSERT_FALSE(makeUpdateFolder(program)); }
};

// Another process holding files locked: update_peer on both builds (a real second process, so
// the locks conflict as between two MorvForges).
class Holder {
public:
    explicit Holder(const std::vector<std::string>& paths) {
        sys::SpawnOptions o;
        o.pipeIn = true;
        o.pipeOut = true;
        std::vector<std::string> args{"lock"};
        args.insert(args.end(), paths.begin(), paths.end());
        auto p = sys::spawn(MORV_UPDATE_PEER, args, o);
        EXPECT_TRUE(p.ok()) << p.err.message();
        if (!p.ok()) return;
        proc_ = std::move(p.value);
        char buf[8] = {};
        auto n = proc_.out().read(buf, 7);
        EXPECT_TRUE(n.ok() && std::string(buf, n.value) == "locked\n");
    }
    ~Holder() { release(); }
    void release() {
        if (proc_.pid() <= 0) return;
        proc_.in().close();
        proc_.wait(std::chrono::milliseconds(10000));
        proc_ = sys::Process();
    }

private:
    sys::Process proc_;
};

UpdateRecord record(const std::string& state, const std::string& sha256 = std::string(64, 'a')) {
    return {"1.2.3", sha256, "1.old", std::string(64, 'b'), state};
}

}  // namespace

TEST(UpdateFolder, IsTheProgramsOwnOnlyWithTheExactMarkerAndAFileLock) {
    struct Case {
        const char* what;
        std::function<void(Folder&)> change;
        bool foreign;
    } cases[] = {
        {"as made", [](Folder&) {}, false},
        {"one byte changed", [](Folder& s) { writeText(s.at("morvforge.txt"), "MorvForge uses this folder while it updates itself!\n"); }, true},
        {"53 bytes", [](Folder& s) { writeText(s.at("morvforge.txt"), std::string(kUpdateMarker) + "\n"); }, true},
        {"no marker", [](Folder& s) { sys::remove(s.at("morvforge.txt")); }, true},
        {"a folder for a marker", [](Folder& s) { sys::remove(s.at("morvforge.txt")); sys::makeDir(s.at("morvforge.txt")); }, true},
        {"lock a folder", [](Folder& s) { sys::makeDir(s.at("lock")); }, true},
        {"lock a file", [](Folder& s) { writeText(s.at("lock"), ""); }, false},
        {"other entries", [](Folder& s) { writeText(s.at("notes.txt"), "x"); }, false},
    };
    for (const auto& c : cases) {
        Folder s;
        s.makeFolder();
        c.change(s);
        Error err = checkUpdateFolder(s.program);
        if (c.foreign) EXPECT_EQ(err.message(), s.folder + kRefused) << c.what;
        else EXPECT_FALSE(err) << c.what << ": " << err.message();
    }
    // No folder at all is "not exist"; a file in its place is foreign.
    Folder s;
    EXPECT_TRUE(checkUpdateFolder(s.program).is(kNotExist));
    writeText(s.folder, "");
    EXPECT_EQ(checkUpdateFolder(s.program).message(), s.folder + kRefused);
}

TEST(UpdateFolder, AMarkerThatIsALinkIsForeign_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine shows a Linux link to a file as the file itself";
#else
    Folder s;
    s.makeFolder();
    writeText(s.tmp / "marker", std::string(kUpdateMarker));
    sys::remove(s.at("morvforge.txt"));
    ASSERT_EQ(::symlink((s.tmp / "marker").c_str(), s.at("morvforge.txt").c_str()), 0);
    EXPECT_EQ(checkUpdateFolder(s.program).message(), s.folder + kRefused);
#endif
}

// What others may change is no more the program's own than what another program made.
TEST(UpdateFolder, AFolderOrRecordOthersMayChangeIsRefused_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps this in the access list, not in mode bits";
#else
    for (int mode : {0775, 0757}) {
        Folder s;
        s.makeFolder();
        ASSERT_EQ(::chmod(s.folder.c_str(), (mode_t)mode), 0);
        EXPECT_EQ(checkUpdateFolder(s.program).message(), s.folder + kRefused) << std::oct << mode;
        EXPECT_EQ(readRecord(s.program).err.message(), s.folder + kRefused);
    }
    for (int mode : {0664, 0646}) {
        Folder s;
        s.makeFolder();
        ASSERT_FALSE(writeRecord(s.program, record("approved")));
        ASSERT_EQ(::chmod(s.at("record.json").c_str(), (mode_t)mode), 0);
        EXPECT_EQ(readRecord(s.program).err.message(), s.at("record.json") + kRefused) << std::oct << mode;
    }
    // Written under a loose umask, the folder and the record still come out as the program's own.
    mode_t old = ::umask(0);
    Folder s;
    s.makeFolder();
    Error written = writeRecord(s.program, record("approved"));
    ::umask(old);
    EXPECT_FALSE(written);
    EXPECT_TRUE(readRecord(s.program).ok());
#endif
}

TEST(UpdateFolder, AnEmptyFolderIsMadeAnewThroughATemporaryFolder) {
    Folder s;
    ASSERT_FALSE(sys::makeDir(s.folder, 0700));
    ASSERT_FALSE(makeUpdateFolder(s.program));
    EXPECT_EQ(readText(s.at("morvforge.txt")), kUpdateMarker);
#ifndef _WIN32
    EXPECT_EQ(sys::fileMode(s.at("morvforge.txt")).value, 0644);
    EXPECT_EQ(sys::fileMode(s.folder).value, 0755);
#endif
    auto names = sys::listDir(s.tmp.path());
    ASSERT_TRUE(names.ok());
    for (const auto& n : names.value) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;  // no temporary left
    // A folder with entries is left as it is and checked.
    writeText(s.at("notes.txt"), "x");
    EXPECT_FALSE(makeUpdateFolder(s.program));
    EXPECT_TRUE(exists(s.at("notes.txt")));
}

TEST(UpdateFolder, FreeNameTakesTheFirstNumberNotThere) {
    struct Case {
        std::vector<std::string> present;
        std::string ending, expected;
    } cases[] = {
        {{}, ".new", "1.new"},
        {{"1.new", "2.new"}, ".new", "3.new"},
        {{"2.new"}, ".new", "1.new"},
        {{"1.new"}, ".old", "1.old"},
    };
    for (const auto& c : cases) {
        Folder s;
        s.makeFolder();
        for (const auto& n : c.present) writeText(s.at(n), "");
        EXPECT_EQ(freeName(s.program, c.ending), c.expected);
    }
    for (const char* n : {"1.new", "12.old"}) EXPECT_TRUE(updateName(n)) << n;
    for (const char* n : {".new", "1.tmp", "a1.old", "1.old.x", "1.newer", "record.json"}) EXPECT_FALSE(updateName(n)) << n;
}

TEST(UpdateFolder, TheRecordIsCompactInOrderAndReadWithoutRegardToCase) {
    Folder s;
    s.makeFolder();
    ASSERT_FALSE(writeRecord(s.program, record("pending")));
    EXPECT_EQ(readText(s.at("record.json")),
              "{\"version\":\"1.2.3\",\"sha256\":\"" + std::string(64, 'a') + "\",\"previous\":\"1.old\",\"before\":\"" +
                  std::string(64, 'b') + "\",\"state\":\"pending\"}");
    EXPECT_FALSE(exists(s.at("1.new")));  // the numbered file became the record
    writeText(s.at("record.json"), R"({"VERSION":"2.0.0","State":"failed","extra":1})");
    auto r = readRecord(s.program);
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value.version, "2.0.0");
    EXPECT_EQ(r.value.state, "failed");
    writeText(s.at("record.json"), "{\"version\":");
    EXPECT_FALSE(readRecord(s.program).ok());
    sys::remove(s.at("record.json"));
    EXPECT_TRUE(readRecord(s.program).err.is(kNotExist));
    ASSERT_FALSE(sys::makeDir(s.at("record.json")));
    EXPECT_EQ(readRecord(s.program).err.message(), "it is not a file that only this user may change");
}

TEST(UpdateFolder, ASwapWhoseSecondRenameFailsLeavesTheProgramInPlace) {
    Folder s;
    s.makeFolder();
    ASSERT_TRUE(swapProgram(s.program, s.at("1.new"), s.at("1.old")));  // no next file
    EXPECT_EQ(readText(s.program), "the running program\n");
    EXPECT_FALSE(exists(s.at("1.old")));
    writeText(s.at("1.new"), "the next program\n");
    ASSERT_FALSE(swapProgram(s.program, s.at("1.new"), s.at("1.old")));
    EXPECT_EQ(readText(s.program), "the next program\n");
    EXPECT_EQ(readText(s.at("1.old")), "the running program\n");
}

TEST(UpdateFolder, CheckPreviousComparesTheSumByteForByte) {
    Folder s;
    s.makeFolder();
    writeText(s.at("1.old"), "the old program\n");
    std::string sum = crypto::sha256Hex("the old program\n");
    UpdateRecord r = record("failed");
    r.before = sum;
    EXPECT_FALSE(checkPrevious(s.program, r));
    std::string upper = sum;
    for (char& c : upper) c = (char)std::toupper((unsigned char)c);
    r.before = upper;
    EXPECT_EQ(checkPrevious(s.program, r).message(), "the previous MorvForge in " + s.at("1.old") +
                                                         " cannot be used (it has changed or others may change it); "
                                                         "delete it and restart MorvForge");
    r.before = sum;
    r.previous = "1.new";
    EXPECT_EQ(checkPrevious(s.program, r).message(),
              s.at("record.json") + " names no previous MorvForge; delete it and restart MorvForge");
    r.previous = "2.old";
    EXPECT_TRUE(checkPrevious(s.program, r).is(kNotExist));
}

TEST(UpdateFolder, StuckReportsOnlyWhatBlocksEveryUpdate) {
    Folder s;
    std::string own = crypto::sha256Hex("the running program\n");
    EXPECT_FALSE(stuck(s.program, own));  // no folder
    s.makeFolder();
    EXPECT_FALSE(stuck(s.program, own));  // no record
    writeText(s.at("record.json"), "not json");
    EXPECT_NE(stuck(s.program, own).message().find(s.at("record.json") + " cannot be used ("), std::string::npos);
    ASSERT_FALSE(writeRecord(s.program, record("pending", own)));
    EXPECT_FALSE(stuck(s.program, own));  // the previous program is gone: nothing to hand back to
    writeText(s.at("1.old"), "changed");
    EXPECT_NE(stuck(s.program, own).message().find("cannot be used (it has changed"), std::string::npos);
    ASSERT_FALSE(writeRecord(s.program, record("approved", own)));
    EXPECT_FALSE(stuck(s.program, own));
}

TEST(UpdateFolder, TheUpdateLocksComeInOrderAndABusyOneIsNoError) {
    Folder s;
    // Without create and without a folder: trial.lock alone.
    auto alone = lockUpdates(s.dir, s.program, false);
    ASSERT_TRUE(alone.ok()) << alone.err.message();
    EXPECT_EQ(alone.value.size(), 1u);
    unlock(alone.value);
    auto both = lockUpdates(s.dir, s.program, true);
    ASSERT_TRUE(both.ok()) << both.err.message();
    EXPECT_EQ(both.value.size(), 2u);
    // Held, in this process as in another: busy, without an error.
    auto again = lockUpdates(s.dir, s.program, false);
    EXPECT_TRUE(again.ok());
    EXPECT_TRUE(again.value.empty());
    unlock(both.value);
    {
        Holder other({sys::join(s.dir, "trial.lock")});
        auto busy = lockUpdates(s.dir, s.program, false);
        EXPECT_TRUE(busy.ok() && busy.value.empty());
        // The update lock it took first is given back.
        auto update = lockFile(s.at("lock"));
        EXPECT_TRUE(update.ok() && update.value.isOpen());
    }
}

TEST(UpdateFolder, CleanUpRemovesTheNumberedFilesAndAnApprovedRecordOnly) {
    struct Case {
        const char* state;
        bool recordStays;
    } cases[] = {{"approved", false}, {"failed", true}, {"cancelled", true}, {"pending", true}};
    for (const auto& c : cases) {
        Folder s;
        s.makeFolder();
        ASSERT_FALSE(writeRecord(s.program, record(c.state)));
        for (const char* n : {"1.old", "2.old", "1.new"}) writeText(s.at(n), n);
        TestClock clock;
        EXPECT_TRUE(cleanUpFolder(s.dir, s.program, clock)) << c.state;
        for (const char* n : {"1.old", "2.old", "1.new"}) EXPECT_FALSE(exists(s.at(n))) << c.state << " " << n;
        EXPECT_EQ(exists(s.at("record.json")), c.recordStays) << c.state;
        EXPECT_TRUE(exists(s.at("morvforge.txt")));
        EXPECT_TRUE(exists(s.at("lock")));
    }
}

TEST(UpdateFolder, CleanUpLeavesAProgramOnTrialAndLocksHeldElsewhere) {
    Folder s;
    s.makeFolder();
    // The program file is the new version, still on trial.
    ASSERT_FALSE(writeRecord(s.program, record("pending", crypto::sha256Hex("the running program\n"))));
    writeText(s.at("1.old"), "old");
    TestClock clock;
    EXPECT_TRUE(cleanUpFolder(s.dir, s.program, clock));
    EXPECT_TRUE(exists(s.at("1.old")));
    // Another process holds the update locks: not done, nothing removed.
    ASSERT_FALSE(writeRecord(s.program, record("approved")));
    for (const auto& held : std::vector<std::vector<std::string>>{{s.at("lock")}, {sys::join(s.dir, "trial.lock")}}) {
        Holder other(held);
        EXPECT_FALSE(cleanUpFolder(s.dir, s.program, clock)) << held[0];
        EXPECT_TRUE(exists(s.at("1.old")));
        EXPECT_TRUE(exists(s.at("record.json")));
    }
    EXPECT_TRUE(cleanUpFolder(s.dir, s.program, clock));
    EXPECT_FALSE(exists(s.at("1.old")));
    // Without a record nothing is touched at all.
    writeText(s.at("3.new"), "x");
    EXPECT_TRUE(cleanUpFolder(s.dir, s.program, clock));
    EXPECT_TRUE(exists(s.at("3.new")));
}
