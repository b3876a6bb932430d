#include <gtest/gtest.h>

#include <thread>

#include "updates/addondata.h"
#include "updates/addonfixture.h"
#include "updates/install.h"
#include "platform/folder.h"
#include "platform/linuxlinks.h"
#include "core/logging.h"
#include "peers/peer.h"
#include "testutil.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using testutil::exists;
using testutil::readText;
using testutil::TempDir;
using testutil::writeText;

namespace {

// A game folder: <tmp>/_forever_ with Interface/AddOns/MorvUI and its MorvUI.toc.
struct Game {
    TempDir t;
    std::string forever = t / "_forever_";
    std::string addons = sys::join(sys::join(forever, "Interface"), "AddOns");
    std::string morvui = sys::join(addons, "MorvUI");

    explicit Game(bool withAddon = true, const std::string& toc = "## Interface: 11200\n## Version: 1.4.2\nCore.lua\n") {
        EXPECT_FALSE(sys::makeDirAll(forever, 0755));
        if (withAddon) {
            EXPECT_FALSE(sys::makeDirAll(morvui, 0755));
            writeText(sys::join(morvui, "MorvUI.toc"), toc);
        }
    }
    std::string in(const std::string& rel) const {
        std::string r = rel;
        for (char& c : r)
            if (c == '/') c = sys::separator();
        return sys::join(morvui, r);
    }
    std::string toc() const { return readText(in("MorvUI.toc")); }
};

// The Linux links made for a Wine test; Wine cannot remove them itself, so they are removed
// with rm when the test's WineLinks goes (declare it after the folders that hold the links).
std::vector<std::pair<std::string, std::string>> g_wineLinks;  // Linux path, path of this build
struct WineLinks {
    ~WineLinks() {
        for (const auto& [unix, own] : g_wineLinks)
            (void)peer::run("/bin/rm", {"-f", unix}, [&] { return !sys::lstat(own).ok(); }, 10000);
        g_wineLinks.clear();
    }
};

// Makes a link (a symbolic link; on Windows a directory link where the target is a folder).
// False where the system cannot make one, as under Wine.
bool makeLink(const std::string& target, const std::string& link) {
#ifdef _WIN32
    auto wide = [](const std::string& s) {
        std::wstring w(s.size() + 1, L'\0');
        int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), (int)w.size());
        w.resize(n > 0 ? (size_t)n : 0);
        return w;
    };
    auto isLink = [&] {
        auto st = sys::lstat(link);
        return st.ok() && st.value.kind == sys::Kind::link;
    };
    DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    auto st = sys::stat(target);
    if (st.ok() && st.value.kind == sys::Kind::dir) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags)) {
        if (isLink()) return true;
        testutil::removeAll(link);  // Wine may make something that is no link
    }
    // Wine makes no Windows links, but it shows a Linux link to a folder as one.
    std::string ut = peer::unixPath(target), ul = peer::unixPath(link);
    if (ut.empty() || ul.empty()) return false;
    if (peer::run("/bin/ln", {"-s", ut, ul}, [&] { return sys::lstat(link).ok(); }, 10000)) return false;
    g_wineLinks.push_back({ul, link});
    if (isLink()) return true;
    testutil::removeAll(link);
    return false;
#else
    return ::symlink(target.c_str(), link.c_str()) == 0;
#endif
}

// The log lines written while fn runs; without a log file, all that standard error gets.
std::string logged(const std::function<void()>& fn) { return addonfix::logged(fn, true); }

std::vector<std::string> names(const std::string& dir) {
    auto n = sys::listDir(dir);
    return n.ok() ? n.value : std::vector<std::string>{};
}

bool hasTemp(const std::string& dir) {
    for (const auto& n : names(dir))
        if (n.size() > 4 && n.substr(n.size() - 4) == ".tmp") return true;
    return false;
}

std::string linkSentence(const std::string& path) { return path + " is a link; replace it with a real folder"; }

}  // namespace

// ---- Confined folder handles -----------------------------------------------------------------------

TEST(FolderHandle, NamesThatLeaveOrMeanSomethingElseAreRefused) {
    TempDir t;
    std::string inner = t / "inner";
    ASSERT_FALSE(sys::makeDir(inner, 0755));
    writeText(t / "secret.lua", "outside");
    auto f = folder::Folder::open(inner);
    ASSERT_TRUE(f.ok()) << f.err.message();
    const folder::Folder& dir = f.value;

    const char* bad[] = {
        "..", "../secret.lua", "a/../../secret.lua", "./x", "a/./b",  // leave or wander
        "/etc/passwd", "//server/share/x", "\\\\server\\share",     // absolute
        "C:/Windows/win.ini", "C:secret.lua", "c:",                  // drives
        "CON", "con.lua", "NUL", "nul.txt", "Aux", "PRN.toc", "COM1", "com9.lua", "LPT1", "lpt3.xml",
        "CONIN$", "CONOUT$", "COM\xc2\xb9",                          // devices in every folder
        "a\\..\\..\\secret.lua", "Core.lua:stream", "a|b", "a*b", "a?b", "a<b", "a>b", "a\"b",
        "trailing.", "trailing ", "a//b", "a/", "/", "x\x01y",
    };
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        auto open = dir.openFile(name, sys::kWrite | sys::kCreate | sys::kExclusive);
        ASSERT_FALSE(open.ok());
        EXPECT_TRUE(open.err.is(kBadName)) << open.err.message();
        EXPECT_EQ(open.err.message(), format("the name %q is not allowed inside %s", std::string(name), inner));
        EXPECT_TRUE(dir.lstat(name).err.is(kBadName));
        EXPECT_TRUE(dir.stat(name).err.is(kBadName));
        EXPECT_TRUE(dir.makeDir(name).is(kBadName));
        EXPECT_TRUE(dir.makeDirAll(name).is(kBadName));
        EXPECT_TRUE(dir.rename(name, "x.lua").is(kBadName));
        EXPECT_TRUE(dir.rename("x.lua", name).is(kBadName));
        EXPECT_TRUE(dir.remove(name).is(kBadName));
        EXPECT_TRUE(dir.removeAll(name).is(kBadName));
        EXPECT_TRUE(dir.openFolder(name).err.is(kBadName));
        EXPECT_TRUE(writeFile(dir, name, "x", 0644).is(kBadName));
        EXPECT_TRUE(replaceFile(dir, name, "x", 0644).is(kBadName));
    }
    EXPECT_EQ(readText(t / "secret.lua"), "outside");
    EXPECT_TRUE(names(inner).empty());
    EXPECT_EQ(names(t.path()), (std::vector<std::string>{"inner", "secret.lua"}));

    // Ordinary names with dots, dashes and inner spaces are fine.
    for (const char* good : {"Core.lua", ".hidden", "a.b.c", "My Addon-1_2", "consoles.lua", "COM10.lua", "nulls"}) {
        SCOPED_TRACE(good);
        EXPECT_FALSE(writeFile(dir, good, "x", 0644));
    }
}

TEST(FolderHandle, FilesAndFoldersInsideTheHandle) {
    TempDir t;
    auto f = folder::Folder::open(t.path());
    ASSERT_TRUE(f.ok());
    const folder::Folder& dir = f.value;

    ASSERT_FALSE(dir.makeDirAll("a/b/c"));
    EXPECT_FALSE(dir.makeDirAll("a/b/c"));  // there already
    EXPECT_TRUE(dir.makeDir("a").is(kExist));
    ASSERT_FALSE(writeFile(dir, "a/b/c/one.lua", "1", 0644));
    ASSERT_FALSE(writeFile(dir, "a/two.lua", "22", 0644));
    auto st = dir.lstat("a/two.lua");
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st.value.kind, sys::Kind::regular);
    EXPECT_EQ(st.value.size, 2);
    EXPECT_EQ(dir.lstat("a/b").value.kind, sys::Kind::dir);
    EXPECT_EQ(dir.lstat("").value.kind, sys::Kind::dir);
    EXPECT_TRUE(dir.lstat("a/none.lua").err.is(kNotExist));
    EXPECT_TRUE(dir.lstat("none/x.lua").err.is(kNotExist));

    // A file where a folder belongs, on the way to a name, is refused like a link.
    auto through = dir.lstat("a/two.lua/x");
    ASSERT_FALSE(through.ok());
    EXPECT_TRUE(through.err.is(kLayoutError));
    EXPECT_EQ(through.err.message(), linkSentence(dir.pathOf("a/two.lua")));
    EXPECT_TRUE(dir.makeDirAll("a/two.lua/y").is(kLayoutError));

    // Renames across folders inside the handle, replacing a file.
    ASSERT_FALSE(writeFile(dir, "a/b/target.lua", "old", 0644));
    ASSERT_FALSE(dir.rename("a/two.lua", "a/b/target.lua"));
    EXPECT_EQ(readText(t / "a" + std::string(1, sys::separator()) + "b" + std::string(1, sys::separator()) + "target.lua"),
              "22");
    ASSERT_FALSE(dir.rename("a/b/c", "a/c"));
    EXPECT_EQ(dir.lstat("a/c/one.lua").value.kind, sys::Kind::regular);

    // Listing in byte order, and a walk in lexical order that can skip a folder.
    ASSERT_FALSE(writeFile(dir, "a/B.lua", "", 0644));
    ASSERT_FALSE(writeFile(dir, "a/b/z.lua", "", 0644));
    auto entries = dir.readDir("a");
    ASSERT_TRUE(entries.ok());
    std::vector<std::string> got;
    for (const auto& e : entries.value) got.push_back(e.name);
    EXPECT_EQ(got, (std::vector<std::string>{"B.lua", "b", "c"}));
    std::vector<std::string> walked;
    ASSERT_FALSE(folder::walk(dir, "", [&](const std::string& p, const folder::Entry& e) -> Res<folder::Step> {
        walked.push_back(p);
        if (e.kind == sys::Kind::dir && p == "a/c") return folder::Step::kSkip;
        return folder::Step::kGo;
    }));
    EXPECT_EQ(walked, (std::vector<std::string>{"a", "a/B.lua", "a/b", "a/b/target.lua", "a/b/z.lua", "a/c"}));

    // Times, removal of one entry and of a whole tree.
    int64_t when = 1600000000LL * 1000000000LL;
    ASSERT_FALSE(dir.setTimes("a/B.lua", when, when));
    EXPECT_EQ(dir.lstat("a/B.lua").value.modNs, when);
    EXPECT_FALSE(dir.remove("a/B.lua"));
    EXPECT_TRUE(dir.remove("a/B.lua").is(kNotExist));
    EXPECT_FALSE(dir.remove("a/c/one.lua"));
    EXPECT_FALSE(dir.remove("a/c"));
    EXPECT_FALSE(dir.removeAll("a"));
    EXPECT_FALSE(dir.removeAll("a"));  // missing is no error
    EXPECT_TRUE(names(t.path()).empty());
}

TEST(FolderHandle, LinksWhereAFolderBelongsAreNeverFollowed) {
    TempDir t;
    std::string outside = t / "outside";
    std::string inner = t / "inner";
    ASSERT_FALSE(sys::makeDir(outside, 0755));
    ASSERT_FALSE(sys::makeDir(inner, 0755));
    writeText(sys::join(outside, "keep.lua"), "outside");
    WineLinks links;
    if (!makeLink(outside, sys::join(inner, "Morvbid"))) GTEST_SKIP() << "this system cannot make links";
    auto f = folder::Folder::open(inner);
    ASSERT_TRUE(f.ok());
    const folder::Folder& dir = f.value;
    std::string sentence = linkSentence(dir.pathOf("Morvbid"));

    // Through the link: every operation refuses with the layout sentence and touches nothing.
    auto checks = std::vector<std::pair<const char*, Error>>{
        {"lstat", dir.lstat("Morvbid/keep.lua").err},
        {"stat", dir.stat("Morvbid/keep.lua").err},
        {"open", dir.openFile("Morvbid/keep.lua", sys::kRead).err},
        {"write", writeFile(dir, "Morvbid/Data.lua", "x", 0600)},
        {"replace", replaceFile(dir, "Morvbid/keep.lua", "x", 0600)},
        {"mkdir", dir.makeDir("Morvbid/sub")},
        {"mkdirall", dir.makeDirAll("Morvbid/sub/deeper")},
        {"rename", dir.rename("Morvbid/keep.lua", "taken.lua")},
        {"remove", dir.remove("Morvbid/keep.lua")},
        {"removeall", dir.removeAll("Morvbid/keep.lua")},
        {"times", dir.setTimes("Morvbid/keep.lua", 0, 0)},
        {"list", dir.readDir("Morvbid").err},
        {"folder", dir.openFolder("Morvbid").err},
    };
    for (const auto& [what, err] : checks) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(err);
        EXPECT_TRUE(err.is(kLayoutError)) << err.message();
        EXPECT_EQ(err.message(), sentence);
    }
    EXPECT_EQ(names(outside), (std::vector<std::string>{"keep.lua"}));
    EXPECT_EQ(readText(sys::join(outside, "keep.lua")), "outside");

    // The link itself is seen as a link and removed as one, its target left alone.
    EXPECT_EQ(dir.lstat("Morvbid").value.kind, sys::Kind::link);
    EXPECT_EQ(realFolder(dir, "Morvbid").message(), sentence);
    Error gone = dir.removeAll("Morvbid");
    EXPECT_EQ(readText(sys::join(outside, "keep.lua")), "outside");
#ifdef _WIN32
    // Wine opens a Linux link as its target and cannot remove the link alone; it refuses.
    if (gone) GTEST_SKIP() << "this system cannot remove a link as itself: " << gone.message();
#endif
    EXPECT_FALSE(gone) << gone.message();
    EXPECT_EQ(readText(sys::join(outside, "keep.lua")), "outside");
    EXPECT_FALSE(exists(sys::join(inner, "Morvbid")));
}

TEST(FolderHandle, ARemovedTreeKeepsWhatItsLinksLeadTo) {
    TempDir t;
    std::string outside = t / "outside";
    ASSERT_FALSE(sys::makeDir(outside, 0755));
    writeText(sys::join(outside, "keep.lua"), "outside");
    ASSERT_FALSE(sys::makeDirAll(t / "inner" + std::string(1, sys::separator()) + "tree", 0755));
    std::string tree = sys::join(t / "inner", "tree");
    WineLinks links;
    if (!makeLink(outside, sys::join(tree, "link"))) GTEST_SKIP() << "this system cannot make links";
    writeText(sys::join(tree, "file.lua"), "x");
    auto f = folder::Folder::open(t / "inner");
    ASSERT_TRUE(f.ok());
    Error gone = f.value.removeAll("tree");
    EXPECT_EQ(readText(sys::join(outside, "keep.lua")), "outside");
#ifdef _WIN32
    if (gone) GTEST_SKIP() << "this system cannot remove a link as itself: " << gone.message();
#endif
    EXPECT_FALSE(gone) << gone.message();
    EXPECT_FALSE(exists(tree));
}

TEST(FolderHandle, RemovingOrRenamingALinkNeverTouchesWhatItLeadsTo) {
    TempDir t;
    std::string outside = t / "empty";
    std::string inner = t / "inner";
    ASSERT_FALSE(sys::makeDir(outside, 0755));
    ASSERT_FALSE(sys::makeDir(inner, 0755));
    WineLinks links;
    auto f = folder::Folder::open(inner);
    ASSERT_TRUE(f.ok());
    struct {
        const char* what;
        std::function<Error()> act;
    } cases[] = {
        {"remove", [&] { return f.value.remove("Link"); }},
        {"removeAll", [&] { return f.value.removeAll("Link"); }},
        {"rename", [&] { return f.value.rename("Link", "Moved"); }},
        {"setTimes", [&] { return f.value.setTimes("Link", 0, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!exists(sys::join(inner, "Link")) && !makeLink(outside, sys::join(inner, "Link")))
            GTEST_SKIP() << "this system cannot make links";
        Error err = c.act();
        // Done to the link, or refused (Wine opens a link as its target); never to the target.
        auto target = sys::lstat(outside);
        ASSERT_TRUE(target.ok()) << (err ? err.message() : "done");
        EXPECT_EQ(target.value.kind, sys::Kind::dir);
        if (exists(sys::join(inner, "Moved"))) {
            EXPECT_EQ(sys::lstat(sys::join(inner, "Moved")).value.kind, sys::Kind::link);
        }
        if (err) {
            EXPECT_NE(err.message().find("remove the link by hand"), std::string::npos) << err.message();
        }
        testutil::removeAll(sys::join(inner, "Moved"));
    }
}

TEST(FolderHandle, AFinalLinkIsReadOnlyWhileItStaysInside) {
    TempDir t;
    std::string inner = t / "inner";
    ASSERT_FALSE(sys::makeDir(inner, 0755));
    writeText(t / "secret.lua", "outside");
    writeText(sys::join(inner, "real.lua"), "inside");
    WineLinks links;
    if (!makeLink(t / "secret.lua", sys::join(inner, "out.lua"))) GTEST_SKIP() << "this system cannot make links";
    ASSERT_TRUE(makeLink("real.lua", sys::join(inner, "in.lua")));
    auto f = folder::Folder::open(inner);
    ASSERT_TRUE(f.ok());

    auto out = readRegular(f.value, "out.lua");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.err.message(), "out.lua is not a file");
    EXPECT_EQ(f.value.stat("out.lua").value.kind, sys::Kind::link);
    // Writing through a final link never happens: the exclusive create sees the name taken.
    EXPECT_TRUE(writeFile(f.value, "out.lua", "x", 0644).is(kExist));
    EXPECT_EQ(readText(t / "secret.lua"), "outside");

#ifndef _WIN32
    // Inside the folder a link is followed for reading (the kernel's openat2 keeps it there).
    auto in = readRegular(f.value, "in.lua");
    if (in.ok()) {
        EXPECT_EQ(in.value, "inside");
        EXPECT_EQ(f.value.stat("in.lua").value.kind, sys::Kind::regular);
    }
#endif
}

TEST(FolderHandle, APipeInAFilesPlaceIsNoFileAndNeverBlocks_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "named pipes in folders are a Linux matter";
#else
    Game g;
    ASSERT_EQ(::mkfifo(g.in("Pipe.lua").c_str(), 0644), 0);
    auto morvui = openAddon(g.forever);
    ASSERT_TRUE(morvui.ok());
    EXPECT_EQ(readRegular(morvui.value, "Pipe.lua").err.message(), "Pipe.lua is not a file");
    ASSERT_FALSE(sys::remove(g.in("MorvUI.toc")));
    ASSERT_EQ(::mkfifo(g.in("MorvUI.toc").c_str(), 0644), 0);
    EXPECT_EQ(installedVersion(g.forever), "");
    EXPECT_EQ(repairData(g.forever, kMorvbidData).message(), "MorvUI.toc is not a file");
#endif
}

// ---- realFolder and the addon handles ---------------------------------------------------------

TEST(AddonFolder, OpensRealFoldersOnly) {
    Game g;
    auto addons = openAddons(g.forever);
    ASSERT_TRUE(addons.ok()) << addons.err.message();
    EXPECT_EQ(addons.value.path(), g.addons);
    auto morvui = openAddon(g.forever);
    ASSERT_TRUE(morvui.ok());
    EXPECT_EQ(morvui.value.path(), g.morvui);
    EXPECT_TRUE(readRegular(morvui.value, "MorvUI.toc").ok());

    EXPECT_FALSE(realFolder(addons.value, "MorvUI"));
    EXPECT_TRUE(realFolder(addons.value, "Missing").is(kNotExist));
    Error file = realFolder(morvui.value, "MorvUI.toc");
    EXPECT_TRUE(file.is(kLayoutError));
    EXPECT_EQ(file.message(), linkSentence(g.in("MorvUI.toc")));
    EXPECT_FALSE(checkFolder(morvui.value, "Morvbid/Data.lua"));  // a missing parent is fine
    EXPECT_FALSE(checkFolder(morvui.value, "MorvUI.toc"));
    EXPECT_TRUE(checkFolder(morvui.value, "MorvUI.toc/Data.lua").is(kLayoutError));
}

TEST(AddonFolder, APlainFileWhereAFolderBelongsIsALayoutError) {
    struct Case {
        const char* name;
        std::function<std::string(Game&)> spoil;  // returns the path the sentence names
    } cases[] = {
        {"Interface", [](Game& g) {
             testutil::removeAll(sys::join(g.forever, "Interface"));
             writeText(sys::join(g.forever, "Interface"), "");
             return sys::join(g.forever, "Interface");
         }},
        {"AddOns", [](Game& g) {
             testutil::removeAll(g.addons);
             writeText(g.addons, "");
             return g.addons;
         }},
        {"MorvUI", [](Game& g) {
             testutil::removeAll(g.morvui);
             writeText(g.morvui, "");
             return g.morvui;
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        std::string path = c.spoil(g);
        auto morvui = openAddon(g.forever);
        ASSERT_FALSE(morvui.ok());
        EXPECT_TRUE(morvui.err.is(kLayoutError));
        EXPECT_EQ(morvui.err.message(), linkSentence(path));
        auto installed = addonInstalled(g.forever);
        EXPECT_FALSE(installed.value);
        EXPECT_TRUE(installed.err.is(kLayoutError));
        EXPECT_TRUE(repairData(g.forever, kMorvbidData).is(kLayoutError));
    }
}

TEST(AddonFolder, InterfaceAsALinkIsRefused) {
    Game g(false);
    TempDir elsewhere;
    ASSERT_FALSE(sys::makeDirAll(sys::join(sys::join(elsewhere.path(), "AddOns"), "MorvUI"), 0755));
    WineLinks links;
    if (!makeLink(elsewhere.path(), sys::join(g.forever, "Interface"))) GTEST_SKIP() << "this system cannot make links";
    std::string sentence = linkSentence(sys::join(g.forever, "Interface"));
    for (auto err : {openAddons(g.forever).err, openAddon(g.forever).err, makeAddons(g.forever).err,
                     addonInstalled(g.forever).err, repairData(g.forever, kMorvbidData)}) {
        EXPECT_TRUE(err.is(kLayoutError));
        EXPECT_EQ(err.message(), sentence);
    }
    auto written = writeData({g.forever, kMorvbidData, nullptr}, "MorvbidData = {}\n", nullptr);
    EXPECT_EQ(written.err.message(), sentence);
    EXPECT_EQ(names(sys::join(sys::join(elsewhere.path(), "AddOns"), "MorvUI")), std::vector<std::string>{});
}

TEST(AddonFolder, MakeAddonsMakesTheMissingFolders) {
    Game g(false);
    auto addons = makeAddons(g.forever);
    ASSERT_TRUE(addons.ok()) << addons.err.message();
    EXPECT_EQ(sys::lstat(g.addons).value.kind, sys::Kind::dir);
    EXPECT_TRUE(makeAddons(g.forever).ok());  // there already
    EXPECT_TRUE(openAddon(g.forever).err.is(kNotExist));
    auto installed = addonInstalled(g.forever);
    EXPECT_FALSE(installed.value);
    EXPECT_FALSE(installed.err);
    EXPECT_TRUE(makeAddons(g.t / "nowhere").err.is(kNotExist));
}

TEST(AddonFolder, AMissingMorvUIAsksTheInstallerToPutItBack) {
    Game g(false);
    ASSERT_FALSE(sys::makeDirAll(g.addons, 0755));
    int calls = 0;
    // The installer's repair: here it renames a left-over "old" back, as an interrupted swap needs.
    setRestoreAddon([&](const folder::Folder& addons) -> Error {
        calls++;
        if (Error err = addons.rename("MorvUI.morvforge-update/old", "MorvUI")) return err;
        logLine("Restored MorvUI after an interrupted update.");
        return {};
    });
    auto missing = openAddon(g.forever);
    EXPECT_TRUE(missing.err.is(kNotExist)) << missing.err.message();
    EXPECT_EQ(calls, 1);

    ASSERT_FALSE(sys::makeDirAll(sys::join(sys::join(g.addons, "MorvUI.morvforge-update"), "old"), 0755));
    writeText(sys::join(sys::join(sys::join(g.addons, "MorvUI.morvforge-update"), "old"), "MorvUI.toc"), "## Version: 1.0.0\n");
    Res<folder::Folder> back;
    std::string log = logged([&] { back = openAddon(g.forever); });
    setRestoreAddon(nullptr);
    ASSERT_TRUE(back.ok()) << back.err.message();
    EXPECT_NE(log.find("Restored MorvUI after an interrupted update."), std::string::npos) << log;
    EXPECT_EQ(readRegular(back.value, "MorvUI.toc").value, "## Version: 1.0.0\n");
    EXPECT_EQ(installedVersion(g.forever), "1.0.0");
    EXPECT_TRUE(addonInstalled(g.forever).value);
}

// ---- Links inside MorvUI through the installer ----------------------------------------------

namespace {

// A game folder whose MorvUI may hold links to a file and to a folder outside the game folder.
struct LinkedGame {
    Game g{true, "## Version: 1.4.1\n"};
    TempDir elsewhere;
    std::string secret = elsewhere / "Secret.lua";
    std::string shared = elsewhere / "Shared";
    std::string staging = sys::join(g.addons, kStaging);
    linuxlinks::Links links;  // goes before the folders that hold the links

    LinkedGame() {
        writeText(secret, "outside");
        EXPECT_FALSE(sys::makeDir(shared, 0755));
        writeText(sys::join(shared, "keep.lua"), "keep");
    }
    // Puts Linked.lua (to the file) and Linked (to the folder) into a folder of this build.
    bool link(const std::string& dir) {
        return links.make(sys::join(dir, "Linked.lua"), secret, true) &&
               links.make(sys::join(dir, "Linked"), shared, true);
    }
    std::string in(const std::string& rel) const { return sys::join(g.addons, linuxlinks::native(rel)); }
    std::map<std::string, std::string> outside() const { return linuxlinks::treeState(elsewhere.path()); }
};

// A clean-up that had to leave links: done on Linux; refused under Wine, which can reach only
// what a Linux link leads to.
void expectCleanedOrRefused(const Error& err, const std::string& staging) {
#ifdef _WIN32
    if (err) {
        EXPECT_NE(err.message().find("remove the link by hand"), std::string::npos) << err.message();
        return;
    }
#endif
    EXPECT_FALSE(err) << err.message();
    EXPECT_FALSE(exists(staging));
}

// The installer's repair for one scope.
struct WithRestore {
    WithRestore() { setRestoreAddon(restoreAddon); }
    ~WithRestore() { setRestoreAddon(nullptr); }
};

}  // namespace

TEST(AddonLinks, AnUpdateNeitherReadsNorRemovesWhatLinksInMorvUILeadTo) {
    LinkedGame lg;
    if (!lg.links.make(lg.g.in("Linked.lua"), lg.secret, true))
        GTEST_SKIP() << "this system cannot make Linux links";
    const auto before = lg.outside();

    // A release that holds what the link leads to is no match: the link is no file of MorvUI.
    AddonFiles same = {{"MorvUI.toc", "## Version: 1.4.1\n"}, {"Linked.lua", "outside"}};
    auto morvui = openAddon(lg.g.forever);
    ASSERT_TRUE(morvui.ok()) << morvui.err.message();
    EXPECT_FALSE(sameFiles(morvui.value, same));
    EXPECT_FALSE(readRegular(morvui.value, "Linked.lua").ok());
    morvui.value.close();

    // The update swaps MorvUI for the new files and cleans up the old one, links and all.
    ASSERT_TRUE(lg.links.make(lg.g.in("Linked"), lg.shared, true));
    AddonFiles next = {{"MorvUI.toc", "## Version: 1.4.2\n"}, {"Core.lua", "new"}, {"Linked.lua", "outside"}};
    auto old = readAddon(lg.g.forever, next);
    ASSERT_TRUE(old.ok()) << old.err.message();
    EXPECT_FALSE(old.value.same);
    auto addons = openAddons(lg.g.forever);
    ASSERT_TRUE(addons.ok()) << addons.err.message();
    EXPECT_FALSE(checkUpdate(addons.value).value);
    ASSERT_FALSE(addons.value.makeDir(kStaging, 0755));
    ASSERT_FALSE(writeUpdate(addons.value, next, old.value.data));
    ASSERT_FALSE(swapAddon(addons.value, false));
    Error cleaned = removeUpdate(addons.value);
    EXPECT_EQ(readText(lg.g.in("Core.lua")), "new");
    EXPECT_EQ(readText(lg.g.in("Linked.lua")), "outside");
    EXPECT_EQ(lg.outside(), before);
    expectCleanedOrRefused(cleaned, lg.staging);
}

TEST(AddonLinks, ARestoredMorvUIKeepsItsLinksAsLinks) {
    LinkedGame lg;
    ASSERT_FALSE(sys::remove(lg.g.in("MorvUI.toc")));
    ASSERT_FALSE(sys::remove(lg.g.morvui));
    ASSERT_FALSE(sys::makeDirAll(lg.in(std::string(kStaging) + "/old"), 0755));
    ASSERT_FALSE(sys::makeDirAll(lg.in(std::string(kStaging) + "/new"), 0755));
    writeText(lg.in(std::string(kStaging) + "/morvforge.txt"), std::string(kMarker));
    writeText(lg.in(std::string(kStaging) + "/old/MorvUI.toc"), "## Version: 1.0.0\n");
    writeText(lg.in(std::string(kStaging) + "/new/MorvUI.toc"), "## Version: 2.0.0\n");
    if (!lg.link(lg.in(std::string(kStaging) + "/old"))) GTEST_SKIP() << "this system cannot make Linux links";
    ASSERT_TRUE(lg.link(lg.in(std::string(kStaging) + "/new")));
    const auto before = lg.outside();

    WithRestore repair;
    Res<folder::Folder> morvui;
    std::string log = logged([&] { morvui = openAddon(lg.g.forever); });
    ASSERT_TRUE(morvui.ok()) << morvui.err.message();
    EXPECT_NE(log.find("Restored MorvUI after an interrupted update."), std::string::npos) << log;
    EXPECT_EQ(readRegular(morvui.value, "MorvUI.toc").value, "## Version: 1.0.0\n");
    EXPECT_EQ(morvui.value.lstat("Linked.lua").value.kind, sys::Kind::link);
    EXPECT_EQ(morvui.value.lstat("Linked").value.kind, sys::Kind::link);
    EXPECT_FALSE(readRegular(morvui.value, "Linked.lua").ok());
    morvui.value.close();
    EXPECT_EQ(lg.outside(), before);

    // What the interrupted update left is cleaned up the next time.
    auto addons = openAddons(lg.g.forever);
    ASSERT_TRUE(addons.ok()) << addons.err.message();
    ASSERT_TRUE(checkUpdate(addons.value).value);
    Error cleaned = removeUpdate(addons.value);
    EXPECT_EQ(lg.outside(), before);
    expectCleanedOrRefused(cleaned, lg.staging);
}

TEST(AddonLinks, CleaningUpAStagingFolderLeavesWhatItsLinksLeadTo) {
    LinkedGame lg;
    for (const char* part : {"/new", "/old", "/old/Sub"}) {
        ASSERT_FALSE(sys::makeDirAll(lg.in(std::string(kStaging) + part), 0755));
        writeText(lg.in(std::string(kStaging) + part + "/Core.lua"), "x");
        if (!lg.link(lg.in(std::string(kStaging) + part))) GTEST_SKIP() << "this system cannot make Linux links";
    }
    writeText(lg.in(std::string(kStaging) + "/morvforge.txt"), std::string(kMarker));
    const auto before = lg.outside();
    auto addons = openAddons(lg.g.forever);
    ASSERT_TRUE(addons.ok()) << addons.err.message();
    ASSERT_TRUE(checkUpdate(addons.value).value);
    Error cleaned = removeUpdate(addons.value);
    EXPECT_EQ(lg.outside(), before);
    expectCleanedOrRefused(cleaned, lg.staging);
    EXPECT_EQ(readText(lg.g.in("MorvUI.toc")), "## Version: 1.4.1\n");
}

// ---- File writing ---------------------------------------------------------------------------

TEST(FileWriting, WriteFileNeverTouchesAnExistingName) {
    Game g;
    auto morvui = openAddon(g.forever);
    ASSERT_TRUE(morvui.ok());
    Error err = writeFile(morvui.value, "MorvUI.toc", "new", 0644);
    EXPECT_TRUE(err.is(kExist)) << err.message();
    EXPECT_EQ(g.toc(), "## Interface: 11200\n## Version: 1.4.2\nCore.lua\n");
    EXPECT_TRUE(writeFile(morvui.value, "Missing/Data.lua", "x", 0644).is(kNotExist));
    ASSERT_FALSE(writeFile(morvui.value, "Core.lua", "print(1)\n", 0644));
    EXPECT_EQ(readText(g.in("Core.lua")), "print(1)\n");
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(::stat(g.in("Core.lua").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);
#endif
}

TEST(FileWriting, ReplaceFileGoesThroughATemporaryName) {
    auto form = [](const std::string& name) {
        const std::string head = "Morvbid/Data.lua.", tail = ".tmp";
        if (name.size() != head.size() + 26 + tail.size() || name.rfind(head, 0) != 0 ||
            name.substr(name.size() - tail.size()) != tail)
            return false;
        for (size_t i = head.size(); i < head.size() + 26; i++)
            if (!((name[i] >= 'A' && name[i] <= 'Z') || (name[i] >= '2' && name[i] <= '7'))) return false;
        return true;
    };
    std::string a = tempName("Morvbid/Data.lua"), b = tempName("Morvbid/Data.lua");
    EXPECT_TRUE(form(a)) << a;
    EXPECT_NE(a, b);

    Game g;
    auto morvui = openAddon(g.forever);
    ASSERT_TRUE(morvui.ok());
    ASSERT_FALSE(replaceFile(morvui.value, "MorvUI.toc", "## Version: 2.0.0\n", 0644));
    EXPECT_EQ(g.toc(), "## Version: 2.0.0\n");
    ASSERT_FALSE(replaceFile(morvui.value, "Fresh.lua", "new file", 0644));
    EXPECT_EQ(readText(g.in("Fresh.lua")), "new file");
    EXPECT_FALSE(hasTemp(g.morvui));

    // A rename that fails (a folder with content holds the name) leaves no temporary file.
    ASSERT_FALSE(sys::makeDirAll(g.in("Busy/inside"), 0755));
    Error err = replaceFile(morvui.value, "Busy", "x", 0644);
    EXPECT_TRUE(err);
    EXPECT_FALSE(hasTemp(g.morvui));
    EXPECT_EQ(sys::lstat(g.in("Busy")).value.kind, sys::Kind::dir);
}

TEST(FileWriting, AReaderOfTheOldFileKeepsItsBytesWhole) {
    Game g;
    auto morvui = openAddon(g.forever);
    ASSERT_TRUE(morvui.ok());
    auto reader = sys::openFile(g.in("MorvUI.toc"), sys::kRead);
    ASSERT_TRUE(reader.ok());
    Error replaced = replaceFile(morvui.value, "MorvUI.toc", "## Version: 2.0.0\n", 0644);
#ifdef _WIN32
    // Replacing an open file needs the POSIX rename of NTFS on Windows 10; Wine refuses it.
    if (replaced && replaced.is(kPermission)) {
        EXPECT_FALSE(hasTemp(g.morvui));
        EXPECT_EQ(g.toc(), "## Interface: 11200\n## Version: 1.4.2\nCore.lua\n");
        GTEST_SKIP() << "this system cannot replace a file that a reader holds open: " << replaced.message();
    }
#endif
    ASSERT_FALSE(replaced) << replaced.message();
    EXPECT_EQ(reader.value.readAll().value, "## Interface: 11200\n## Version: 1.4.2\nCore.lua\n");
    EXPECT_EQ(g.toc(), "## Version: 2.0.0\n");
}

// ---- The table of contents and the data files ------------------------------------------------

TEST(DataFiles, ListLineKeepsEveryOtherLineByteForByte) {
    const std::string m = kMorvbidData;
    struct Case {
        const char* what;
        std::string toc;
        std::string name;
        bool exists;
        std::string want;
    } cases[] = {
        {"CRLF gains a CRLF line", "## Title: MorvUI\r\nCore.lua\r\n", m, true,
         "## Title: MorvUI\r\nCore.lua\r\nMorvbid\\Data.lua\r\n"},
        {"LF gains an LF line", "## Title: MorvUI\nCore.lua\n", m, true, "## Title: MorvUI\nCore.lua\nMorvbid\\Data.lua\n"},
        {"no final line feed", "Core.lua", m, true, "Core.lua\nMorvbid\\Data.lua\n"},
        {"no final line end, CRLF elsewhere", "A\r\nCore.lua", m, true, "A\r\nCore.lua\r\nMorvbid\\Data.lua\r\n"},
        {"empty", "", m, true, "Morvbid\\Data.lua\n"},
        {"listed in any case and slash, file there", "Core.lua\n  morvbid/data.lua \r\n", m, true,
         "Core.lua\n  morvbid/data.lua \r\n"},
        {"listed twice and there stays twice", "Morvbid\\Data.lua\nMORVBID/DATA.LUA\n", m, true,
         "Morvbid\\Data.lua\nMORVBID/DATA.LUA\n"},
        {"every listing goes with the file", "A\n\tmorvbid/data.lua\nB\nMORVBID\\DATA.LUA\r\nC", m, false, "A\nB\nC"},
        {"not listed, not there", "Core.lua\n", m, false, "Core.lua\n"},
        {"the other service's line stays", "ShitList\\Data.lua\n", m, false, "ShitList\\Data.lua\n"},
        {"a similar line is no data line", "Morvbid\\Data.lua.bak\n# Morvbid\\Data.lua\n", m, false,
         "Morvbid\\Data.lua.bak\n# Morvbid\\Data.lua\n"},
        {"Morvshit", "X\n", kShitListData, true, "X\nShitList\\Data.lua\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listLine(c.toc, c.name, c.exists), c.want);
    }
}

TEST(DataFiles, RepairDataListsTheFileWhileItIsThere) {
    Game g(true, "## Version: 1.4.2\r\nCore.lua\r\n");
    ASSERT_FALSE(sys::makeDirAll(g.in("Morvbid"), 0755));
    writeText(g.in("Morvbid/Data.lua"), "MorvbidData = {}\n");
    int64_t when = 1500000000LL * 1000000000LL;
    {
        auto morvui = openAddon(g.forever);
        ASSERT_FALSE(morvui.value.setTimes("Morvbid/Data.lua", when, when));
    }

    std::string log = logged([&] { EXPECT_FALSE(repairData(g.forever, kMorvbidData)); });
    EXPECT_EQ(g.toc(), "## Version: 1.4.2\r\nCore.lua\r\nMorvbid\\Data.lua\r\n");
    EXPECT_NE(log.find("Adding Morvbid\\Data.lua to MorvUI.toc. If WoW is running, restart it once."), std::string::npos)
        << log;
    // The data file keeps its bytes and its time; the table of contents is not rewritten again.
    EXPECT_EQ(readText(g.in("Morvbid/Data.lua")), "MorvbidData = {}\n");
    EXPECT_EQ(sys::stat(g.in("Morvbid/Data.lua")).value.modNs, when);
    EXPECT_EQ(dataStamp(g.forever, kMorvbidData), (Stamp{when, 17}));
    int64_t tocTime = sys::stat(g.in("MorvUI.toc")).value.modNs;
    log = logged([&] { EXPECT_FALSE(repairData(g.forever, kMorvbidData)); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(sys::stat(g.in("MorvUI.toc")).value.modNs, tocTime);

    // Listed in another spelling while the file is there: left alone, nothing logged.
    writeText(g.in("MorvUI.toc"), "Core.lua\n  morvbid/data.lua \n");
    log = logged([&] { EXPECT_FALSE(repairData(g.forever, kMorvbidData)); });
    EXPECT_EQ(g.toc(), "Core.lua\n  morvbid/data.lua \n");
    EXPECT_EQ(log, "");

    // Once the file is gone, every line of it goes.
    ASSERT_FALSE(sys::remove(g.in("Morvbid/Data.lua")));
    log = logged([&] { EXPECT_FALSE(repairData(g.forever, kMorvbidData)); });
    EXPECT_EQ(g.toc(), "Core.lua\n");
    EXPECT_NE(log.find("Morvbid\\Data.lua is missing; removing it from MorvUI.toc."), std::string::npos) << log;
    EXPECT_TRUE(dataStamp(g.forever, kMorvbidData).zero());
    EXPECT_FALSE(hasTemp(g.morvui));

    // A folder in the data file's place does not count as the file.
    ASSERT_FALSE(sys::makeDirAll(g.in("ShitList/Data.lua"), 0755));
    EXPECT_FALSE(repairData(g.forever, kShitListData));
    EXPECT_EQ(g.toc(), "Core.lua\n");
}

TEST(DataFiles, ALinkedDataFileCountsWhileItStaysInsideMorvUI) {
    Game g(true, "Core.lua\nMorvbid\\Data.lua\nShitList\\Data.lua\n");
    TempDir elsewhere;
    writeText(elsewhere / "Data.lua", "MorvShitListData = {}\n");
    for (const char* dir : {"Morvbid", "ShitList", "Saved"}) ASSERT_FALSE(sys::makeDirAll(g.in(dir), 0755));
    writeText(g.in("Saved/Morvbid.lua"), "MorvbidData = {}\n");
    linuxlinks::Links links;
    // One leads to a file elsewhere in MorvUI, the other out of the game folder.
    if (!links.make(g.in("Morvbid/Data.lua"), "../Saved/Morvbid.lua"))
        GTEST_SKIP() << "this system cannot make Linux links";
    ASSERT_TRUE(links.make(g.in("ShitList/Data.lua"), elsewhere / "Data.lua", true));

    std::string log = logged([&] {
        EXPECT_FALSE(repairData(g.forever, kMorvbidData));
        EXPECT_FALSE(repairData(g.forever, kShitListData));
    });
    EXPECT_EQ(g.toc(), "Core.lua\nMorvbid\\Data.lua\n");
    EXPECT_EQ(log.find("Morvbid\\Data.lua is missing"), std::string::npos) << log;
    EXPECT_NE(log.find("ShitList\\Data.lua is missing; removing it from MorvUI.toc."), std::string::npos) << log;
    auto morvui = openAddon(g.forever);
    ASSERT_TRUE(morvui.ok()) << morvui.err.message();
    EXPECT_EQ(readRegular(morvui.value, "Morvbid/Data.lua").value, "MorvbidData = {}\n");
    EXPECT_FALSE(readRegular(morvui.value, "ShitList/Data.lua").ok());
    EXPECT_EQ(readText(elsewhere / "Data.lua"), "MorvShitListData = {}\n");
}

TEST(DataFiles, AMissingTableOfContentsChangesNothing) {
    Game g;
    ASSERT_FALSE(sys::remove(g.in("MorvUI.toc")));
    ASSERT_FALSE(sys::makeDirAll(g.in("Morvbid"), 0755));
    writeText(g.in("Morvbid/Data.lua"), "x");
    EXPECT_FALSE(repairData(g.forever, kMorvbidData));
    EXPECT_FALSE(exists(g.in("MorvUI.toc")));
    auto morvui = openAddon(g.forever);
    ASSERT_TRUE(morvui.ok());
    EXPECT_FALSE(listData(morvui.value, kMorvbidData));
    auto installed = addonInstalled(g.forever);
    EXPECT_FALSE(installed.value);
    EXPECT_FALSE(installed.err);
    auto written = writeData({g.forever, kMorvbidData, nullptr}, "new", nullptr);
    EXPECT_FALSE(written.value);
    EXPECT_TRUE(written.err.is(kNotExist)) << written.err.message();
    EXPECT_EQ(readText(g.in("Morvbid/Data.lua")), "x");

    // No MorvUI at all: nothing to repair, and no error.
    Game none(false);
    EXPECT_FALSE(repairData(none.forever, kMorvbidData));
    EXPECT_TRUE(writeData({none.forever, kMorvbidData, nullptr}, "new", nullptr).err.is(kNotExist));

    // A table of contents that is no file.
    testutil::removeAll(g.in("Morvbid"));
    ASSERT_FALSE(sys::makeDir(g.in("MorvUI.toc"), 0755));
    EXPECT_EQ(repairData(g.forever, kMorvbidData).message(), "MorvUI.toc is not a file");
}

TEST(DataFiles, WriteDataWritesOnlyWhatDiffers) {
    Game g;
    auto same = [](std::string_view a, std::string_view b) { return a == b; };
    bool current = true;
    DataTarget target{g.forever, kMorvbidData, [&] { return current; }};

    // First download: the folder is made, the file written privately and listed.
    auto first = writeData(target, "MorvbidData = {1}\n", same);
    ASSERT_FALSE(first.err) << first.err.message();
    EXPECT_TRUE(first.value);
    EXPECT_EQ(readText(g.in("Morvbid/Data.lua")), "MorvbidData = {1}\n");
    EXPECT_EQ(g.toc(), "## Interface: 11200\n## Version: 1.4.2\nCore.lua\nMorvbid\\Data.lua\n");
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(::stat(g.in("Morvbid/Data.lua").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

    // The same content again: nothing written, yet a missing line is put back.
    int64_t when = 1400000000LL * 1000000000LL;
    {
        auto morvui = openAddon(g.forever);
        ASSERT_FALSE(morvui.value.setTimes("Morvbid/Data.lua", when, when));
    }
    writeText(g.in("MorvUI.toc"), "Core.lua\n");
    auto again = writeData(target, "MorvbidData = {1}\n", same);
    EXPECT_FALSE(again.err);
    EXPECT_FALSE(again.value);
    EXPECT_EQ(sys::stat(g.in("Morvbid/Data.lua")).value.modNs, when);
    EXPECT_EQ(g.toc(), "Core.lua\nMorvbid\\Data.lua\n");

    // New content replaces the file whole.
    auto changed = writeData(target, "MorvbidData = {2}\n", same);
    EXPECT_TRUE(changed.value);
    EXPECT_EQ(readText(g.in("Morvbid/Data.lua")), "MorvbidData = {2}\n");
    EXPECT_FALSE(hasTemp(sys::join(g.morvui, "Morvbid")));

    // A session whose folder or link changed meanwhile writes nothing.
    current = false;
    auto stale = writeData(target, "MorvbidData = {3}\n", same);
    EXPECT_FALSE(stale.value);
    EXPECT_EQ(stale.err.message(), "the WoW folder or the link has changed");
    EXPECT_EQ(readText(g.in("Morvbid/Data.lua")), "MorvbidData = {2}\n");
    current = true;

    // A file in the data file's folder place is a layout problem.
    writeText(g.in("ShitList"), "");
    auto blocked = writeData({g.forever, kShitListData, nullptr}, "MorvShitListData = {}\n", same);
    EXPECT_FALSE(blocked.value);
    EXPECT_TRUE(blocked.err.is(kLayoutError));
    EXPECT_EQ(blocked.err.message(), linkSentence(g.in("ShitList")));
}

TEST(DataFiles, WriteDataRefusesALinkForTheDataFolder) {
    Game g;
    TempDir elsewhere;
    WineLinks links;
    if (!makeLink(elsewhere.path(), g.in("Morvbid"))) GTEST_SKIP() << "this system cannot make links";
    auto r = writeData({g.forever, kMorvbidData, nullptr}, "MorvbidData = {}\n", nullptr);
    EXPECT_FALSE(r.value);
    EXPECT_TRUE(r.err.is(kLayoutError));
    EXPECT_EQ(r.err.message(), linkSentence(g.in("Morvbid")));
    EXPECT_TRUE(names(elsewhere.path()).empty());
    EXPECT_TRUE(repairData(g.forever, kMorvbidData).is(kLayoutError));
}

TEST(DataFiles, AddonMuIsHeldAroundTheWrite) {
    Game g;
    std::unique_lock<std::mutex> held(addonMu);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        (void)writeData({g.forever, kMorvbidData, nullptr}, "x", nullptr);
        done = true;
    });
    sys::sleepMs(100);
    EXPECT_FALSE(done.load());
    EXPECT_FALSE(exists(g.in("Morvbid/Data.lua")));
    held.unlock();
    writer.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(readText(g.in("Morvbid/Data.lua")), "x");
}

TEST(DataFiles, NamesAndPaths) {
    struct {
        const char* path;
        bool data;
    } cases[] = {
        {"Morvbid/Data.lua", true}, {"morvbid/data.lua", true}, {"SHITLIST/DATA.LUA", true},
        {"ShitList/Data.lua", true}, {"Morvbid\\Data.lua", false}, {"Morvbid/Data.lua.bak", false},
        {"Other/Data.lua", false},   {"Data.lua", false},          {"x/Morvbid/Data.lua", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isData(c.path), c.data) << c.path;

    std::string sep(1, sys::separator());
    EXPECT_EQ(dataFile("base", kMorvbidData),
              "base" + sep + "Interface" + sep + "AddOns" + sep + "MorvUI" + sep + "Morvbid" + sep + "Data.lua");
    EXPECT_EQ(dataFile("base" + sep, kShitListData),
              "base" + sep + "Interface" + sep + "AddOns" + sep + "MorvUI" + sep + "ShitList" + sep + "Data.lua");
}

TEST(DataFiles, TocVersion) {
    struct {
        const char* toc;
        const char* version;
    } cases[] = {
        {"## Title: MorvUI\n## Version: 1.4.2\n", "1.4.2"},
        {"## Version:  2.0.0 \r\n## Version: 3.0.0\n", "2.0.0"},
        {"## Version:1.0.0", "1.0.0"},
        {" ## Version: 1.0.0\n", ""},
        {"\xef\xbb\xbf## Version: 1.0.0\n", ""},
        {"## version: 1.0.0\n", ""},
        {"", ""},
        {"## Version:\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tocVersion(c.toc), c.version) << quote(c.toc);

    Game g(true, "## Version: 1.2.3\n");
    EXPECT_EQ(installedVersion(g.forever), "1.2.3");
    Game none(false);
    EXPECT_EQ(installedVersion(none.forever), "");
    ASSERT_FALSE(sys::remove(g.in("MorvUI.toc")));
    ASSERT_FALSE(sys::makeDir(g.in("MorvUI.toc"), 0755));
    EXPECT_EQ(installedVersion(g.forever), "");
}
