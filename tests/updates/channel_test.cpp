/*
 * Checks how release versions are ordered, how release file names and lists are judged, and how a
 * signed release folder or its download is accepted or refused. The first cases call the rules
 * directly on literals. The fixture cases share one release that the openssl peer signs once for
 * the suite. A case copies it, alters the manifest or the folder, signs again where the signature
 * must still hold, and compares the refusal with an exact sentence. The download case serves such
 * a copy from a local server. The test key and site reach the code through environment variables,
 * so they are process-wide and TearDown clears them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "updates/channel.h"
#include "platform/httpclient.h"
#include "base/json.h"
#include "peers/peer.h"
#include "testutil.h"

#ifndef _WIN32
#include <unistd.h>
#endif

using testutil::exists;
using testutil::readText;
using testutil::TempDir;
using testutil::writeText;

namespace {

// Copies a folder with its subfolders by recursion. An ASSERT in a void helper returns from that
// one call alone, so a failure is recorded while the calling test runs on with an incomplete copy.
void copyTree(const std::string& from, const std::string& to) {
    ASSERT_FALSE(sys::makeDirAll(to, 0755));
    auto names = sys::listDir(from);
    ASSERT_TRUE(names.ok());
    for (const auto& n : names.value) {
        std::string a = sys::join(from, n), b = sys::join(to, n);
        if (sys::lstat(a).value.kind == sys::Kind::dir) copyTree(a, b);
        else writeText(b, readText(a));
    }
}

// Release paths are written with "/" in the manifest, so they are changed to the platform's
// separator before they are joined to a folder.
std::string in(const std::string& dir, std::string rel) {
    for (char& c : rel)
        if (c == '/') c = sys::separator();
    return sys::join(dir, rel);
}

// One signed release made by openssl, shared by the cases; each case works on its own copy.
class Release : public ::testing::Test {
protected:
    // Runs once before the suite's first case. Without a usable peer dir_ and setupError_ both
    // stay null, which SetUp takes as the sign to skip. A failed build of the release is kept in
    // setupError_ instead, so that SetUp reports it in each case, and pub_ is filled from the
    // ".pub" file beside the key only after success.
    static void SetUpTestSuite() {
        if (!peer::available()) return;
        dir_ = new TempDir();
        key_ = (*dir_) / "release.pem";
        base_ = (*dir_) / "base";
        setupError_ = new Error(peer::makeRelease(base_, key_));
        if (!*setupError_) pub_ = readText(key_ + ".pub");
    }
    // Deleting null is allowed, so this also works when no peer was available. The pointers go
    // back to null because a repeated run in the same process decides anew in SetUpTestSuite
    // whether there is a release.
    static void TearDownTestSuite() {
        delete dir_;
        delete setupError_;
        dir_ = nullptr;
        setupError_ = nullptr;
    }

    // The order matters: setupError_ is null whenever dir_ is, so the skip has to come before the
    // line that dereferences it. GTEST_SKIP returns from SetUp, and googletest then leaves out the
    // test body but still calls TearDown.
    void SetUp() override {
#ifndef MORVFORGE_TEST_OVERRIDES
        GTEST_SKIP() << "the release key can be set only in a test build";
#endif
        if (!dir_) GTEST_SKIP() << "this system cannot run the openssl release peer";
        ASSERT_FALSE(*setupError_) << setupError_->message();
        // A key text of another length ends the case here, before it is put into the environment,
        // where it would show up later as a wrong signature.
        ASSERT_EQ(pub_.size(), 44u);
        sys::setEnv("MORVFORGE_TEST_RELEASE_KEY", pub_);
    }

    // Later tests in this process, and the programs they start, see the built-in settings again.
    void TearDown() override {
        sys::unsetEnv("MORVFORGE_TEST_RELEASE_KEY");
        // The download case sets this variable and may leave early through a failed ASSERT, so it
        // is cleared here as well as in that case. Unsetting a variable that was never set must do
        // no harm, since most cases set only the key.
        sys::unsetEnv("MORVFORGE_TEST_RELEASE_SITE");
    }

    // A fresh copy of the release.
    std::string copy() {
        // The counter and work_ both belong to the fixture object, so a case gets "release0", then
        // "release1" and so on in a folder of its own, and one copy's changes cannot reach base_
        // or another copy.
        std::string to = sys::join(work_.path(), "release" + std::to_string(copies_++));
        copyTree(base_, to);
        return to;
    }
    // Edits the copy's manifest.json and signs it again with the release key.
    void editManifest(const std::string& dir, const std::function<void(Json&)>& edit) {
        // The manifest is parsed, edited and written out again, which changes its bytes and makes
        // the old signature invalid. Signing it anew lets checkRelease get past the signature, so
        // that the refusal a case sees comes from the edited member.
        auto j = parseJson(readText(sys::join(dir, "manifest.json")));
        ASSERT_TRUE(j.ok());
        edit(j.value);
        writeText(sys::join(dir, "manifest.json"), dumpJson(j.value, 2) + "\n");
        resign(dir, key_);
    }
    // Takes the key as a parameter so that a case can also sign with a key other than the one
    // SetUp announced. The folder's other files are left as the case made them.
    void resign(const std::string& dir, const std::string& key) {
        Error err = peer::makeRelease(dir, key, {"--sign-only"});
        ASSERT_FALSE(err) << err.message();
    }

    static TempDir* dir_;
    static std::string key_, base_, pub_;
    static Error* setupError_;
    TempDir work_;
    int copies_ = 0;
};

TempDir* Release::dir_ = nullptr;
std::string Release::key_, Release::base_, Release::pub_;
Error* Release::setupError_ = nullptr;

// Returns a reference into the manifest, so assigning to the result edits the manifest itself. For
// a path that isn't listed it hands out a shared dummy: writes to that leave the manifest as it
// was, and the case then fails because the release passes.
Json& addonEntry(Json& m, const std::string& path) {
    for (auto& e : m["addon"])
        if (e["path"] == path) return e;
    static Json none;
    return none;
}

}  // namespace

// ---- Version order and names ----------------------------------------------------------------

TEST(Versions, OrderIsByNumbers) {
    // The order is strict, so equal versions are not older. Parts compare as numbers: 1.9.9 is
    // older than 1.10.0, although a text comparison would say the opposite. Where either side is
    // malformed (two or four parts, a leading zero, a trailing space, a sign, ten digits in a
    // part) the answer is false whichever side it stands on; nine digits are still accepted.
    struct {
        const char* a;
        const char* b;
        bool older;
    } cases[] = {
        {"1.9.9", "1.10.0", true},   {"1.10.0", "1.9.9", false}, {"1.4.2", "1.4.2", false},
        {"0.0.0", "0.0.1", true},    {"2.0.0", "10.0.0", true},  {"999999999.0.0", "1.0.0", false},
        {"1.0", "2.0.0", false},     {"2.0.0", "1.0", false},    {"01.0.0", "2.0.0", false},
        {"1.0.0", "1.0.0.1", false}, {"", "1.0.0", false},       {"1.0.0 ", "2.0.0", false},
        {"1234567890.0.0", "2.0.0", false}, {"1.-1.0", "1.0.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(older(c.a, c.b), c.older) << c.a << " < " << c.b;

    // Takes the text of a toc file and the installed version. It refuses when the offered version
    // is older: 1.4.1 against 1.4.2 gives the sentence, 1.4.2 against itself passes.
    EXPECT_EQ(notOlder("## Version: 1.4.1\n", "1.4.2").message(), "the offered MorvUI 1.4.1 is older than the installed 1.4.2");
    EXPECT_FALSE(notOlder("## Version: 1.4.2\n", "1.4.2"));
    EXPECT_FALSE(notOlder("## Version: 1.10.0\r\n", "1.9.9"));
    // With no version line, or with no installed version to compare with as in the next but one
    // line, there is nothing that can be called older, so both pass.
    EXPECT_FALSE(notOlder("## Title: none\n", "1.4.2"));
    EXPECT_FALSE(notOlder("## Version: 0.0.1\n", ""));
}

TEST(Versions, ReleasePatterns) {
    // The name rule looks at the form of a path alone: "x" passes here although it has no ending
    // the game would load. Endings are judged separately by gameFile below.
    for (const char* good : {"MorvUI.toc", "Core.lua", "Media/Logo.tga", "a-b_c/d.e.f.lua", "x"})
        EXPECT_TRUE(releaseName(good)) << good;
    // Refused are empty parts, parts that begin or end with a dot, doubled dots, backslashes,
    // colons, spaces and letters outside ASCII; the last entry is a two-byte UTF-8 letter.
    for (const char* bad : {"", ".", "..", "../x.lua", "a/../b.lua", "/abs.lua", "a//b.lua", "a/", ".hidden.lua",
                            "trailing.", "a..b.lua", "a\\b.lua", "C:/x.lua", "sp ace.lua", "\xc3\xa9.lua"})
        EXPECT_FALSE(releaseName(bad)) << quote(bad);
    // The ending counts in any case, and it is the last one that decides: "a.lua.bak" is refused,
    // as is "lua", which has no dot.
    for (const char* f : {"a.lua", "A.TOC", "b.Xml", "s.ogg", "s.mp3", "t.tga", "t.blp", "f.ttf"}) EXPECT_TRUE(gameFile(f)) << f;
    for (const char* f : {"a.txt", "lua", "a.lua.bak", "a.exe", "a."}) EXPECT_FALSE(gameFile(f)) << f;
    EXPECT_TRUE(releaseVersion("0.10.999999999"));
    // A version with a line end after it is no version, so a pattern that tolerates a final
    // newline would fail here.
    EXPECT_FALSE(releaseVersion("1.2.3\n"));
}

// checkList sees names and sizes without any files on disk. The budget applies to the sum of the
// sizes: 67108863 + 1 is exactly 64 MiB and passes, 67108864 + 1 is one byte over. A size of 0 is
// fine, while a negative size is refused with the same sentence as one that is too large, so it
// cannot lower the sum.
TEST(Versions, CheckListRules) {
    auto file = [](const std::string& path, int64_t size = 1) { return ReleaseFile{path, size, "", "1.0.0"}; };
    struct {
        const char* what;
        std::vector<ReleaseFile> files;
        std::string want;
    } cases[] = {
        {"sound", {file("MorvUI.toc"), file("Core.lua", 0)}, ""},
        {"no toc", {file("Core.lua")}, "the release has no MorvUI.toc"},
        {"toc in lower case only", {file("morvui.toc")}, "the release has no MorvUI.toc"},
        {"the data file", {file("MorvUI.toc"), file("MORVBID/data.lua")}, "the release has a file named \"MORVBID/data.lua\""},
        {"twice in any case", {file("MorvUI.toc"), file("Core.lua"), file("core.LUA")},
         "the release has a file named \"core.LUA\""},
        {"a device name", {file("MorvUI.toc"), file("Media/CON.lua")}, "the release has a file named \"Media/CON.lua\""},
        {"budget", {file("MorvUI.toc", 67108864), file("Core.lua", 1)}, "the release is too large"},
        {"exactly the budget", {file("MorvUI.toc", 67108863), file("Core.lua", 1)}, ""},
        {"negative", {file("MorvUI.toc", -1)}, "the release is too large"},
    };
    for (const auto& c : cases) {
        Error err = checkList(c.files);
        EXPECT_EQ(err ? err.message() : "", c.want) << c.what;
    }
}

// ---- A release folder made and signed by openssl ------------------------------------------------

TEST_F(Release, ACompleteSignedReleasePasses) {
    std::string dir = copy();
    auto m = checkRelease(dir);
    ASSERT_TRUE(m.ok()) << m.err.message();
    EXPECT_EQ(m.value.version, "1.4.2");
    EXPECT_EQ(m.value.formats.at("morvbid"), 1);
    // ownProgram returns a pointer, and the next lines dereference it, so a null has to end the
    // case here.
    ASSERT_NE(ownProgram(m.value), nullptr);
#ifdef _WIN32
    EXPECT_EQ(ownProgram(m.value)->path, "morvforge-windows.exe");
#else
    EXPECT_EQ(ownProgram(m.value)->path, "morvforge-linux");
#endif
    EXPECT_EQ(m.value.license.path, "LICENSES.txt");
    // Asserted rather than expected because the entries are indexed right after it.
    ASSERT_EQ(m.value.addon.size(), 4u);
    EXPECT_TRUE(m.value.addon[0].matches(readText(in(dir, "MorvUI/" + m.value.addon[0].path))));
    EXPECT_EQ(m.value.addon[1].size, 0);  // an empty addon file is allowed

    // Member names in another case and unknown members are fine.
    editManifest(dir, [](Json& j) {
        // The value is copied to the new name before the old one is erased. Afterwards "VERSION"
        // is the one member that holds it, so reading 1.4.2 below proves that the case of member
        // names is ignored.
        j["VERSION"] = j["version"];
        j.erase("version");
        j["comment"] = "made by the tests";
    });
    auto again = checkRelease(dir);
    ASSERT_TRUE(again.ok()) << again.err.message();
    EXPECT_EQ(again.value.version, "1.4.2");
}

// One table for the refusals of checkRelease. The manifest step runs first and is signed, the
// files step follows without signing. A files step that touches manifest.json or its signature
// therefore leaves the two out of step, which is what the signature cases rely on.
TEST_F(Release, EveryRefusal) {
    struct Case {
        const char* what;
        std::function<void(Json&)> manifest;            // edited, then signed again
        std::function<void(const std::string&)> files;  // then the folder is changed
        std::string want;                               // the exact sentence
    };
    auto appendTo = [](const std::string& path, const std::string& more) { writeText(path, readText(path) + more); };
    // A path of its own, apart from key_, so the signature made with it does not fit the public
    // key in the environment.
    std::string otherKey = work_ / "other.pem";
    std::vector<Case> cases = {
        // The signature.
        {"short signature", nullptr,
         [](const std::string& d) {
             std::string p = sys::join(d, "manifest.json.sig");
             writeText(p, readText(p).substr(0, 63));
         },
         "the signature of the release is wrong"},
        {"long signature", nullptr, [&](const std::string& d) { appendTo(sys::join(d, "manifest.json.sig"), "x"); },
         "the signature of the release is wrong"},
        {"flipped bit", nullptr,
         [](const std::string& d) {
             std::string p = sys::join(d, "manifest.json.sig"), s = readText(p);
             // Flips a single bit and keeps the length, so a check of the size cannot catch this
             // one; the verification itself has to.
             s[20] ^= 4;
             writeText(p, s);
         },
         "the signature of the release is wrong"},
        {"manifest changed after signing", nullptr,
         [&](const std::string& d) { appendTo(sys::join(d, "manifest.json"), " "); }, "the signature of the release is wrong"},
        {"signed by another key", nullptr, [&](const std::string& d) { resign(d, otherKey); },
         "the signature of the release is wrong"},
        {"empty signature", nullptr, [](const std::string& d) { writeText(sys::join(d, "manifest.json.sig"), ""); },
         "the signature of the release is wrong"},
        {"manifest over 1 MiB", nullptr,
         [&](const std::string& d) { appendTo(sys::join(d, "manifest.json"), std::string(1048576, ' ')); },
         "manifest.json is too large, an installed MorvForge does not read it"},
        // The members.
        {"two-part version", [](Json& j) { j["version"] = "1.0"; }, nullptr, "the release has the version \"1.0\""},
        {"leading zero", [](Json& j) { j["version"] = "1.04.2"; }, nullptr, "the release has the version \"1.04.2\""},
        {"ten digits", [](Json& j) { j["version"] = "1234567890.0.0"; }, nullptr,
         "the release has the version \"1234567890.0.0\""},
        {"only the morvbid format", [](Json& j) { j["formats"] = {{"morvbid", 1}}; }, nullptr,
         "the release has no data format for morvshit"},
        {"morvbid format 0", [](Json& j) { j["formats"]["morvbid"] = 0; }, nullptr,
         "the release has no data format for morvbid"},
        {"windows program renamed", [](Json& j) { j["programs"]["windows"]["path"] = "morvforge.exe"; }, nullptr,
         "the release has no programs or no license"},
        {"no linux program", [](Json& j) { j["programs"].erase("linux"); }, nullptr,
         "the release has no programs or no license"},
        {"no license", [](Json& j) { j.erase("license"); }, nullptr, "the release has no programs or no license"},
        {"license in lower case", [](Json& j) { j["license"]["path"] = "licenses.txt"; }, nullptr,
         "the release has no programs or no license"},
        {"program of size 0", [](Json& j) { j["programs"]["linux"]["size"] = 0; }, nullptr,
         "the entry of \"morvforge-linux\" in the release is wrong"},
        {"program over 64 MiB", [](Json& j) { j["programs"]["windows"]["size"] = 67108865; }, nullptr,
         "the entry of \"morvforge-windows.exe\" in the release is wrong"},
        {"program of another version", [](Json& j) { j["programs"]["linux"]["version"] = "1.4.1"; }, nullptr,
         "the entry of \"morvforge-linux\" in the release is wrong"},
        {"program in a folder",
         [](Json& j) {
             // Adds a third program as a copy of the linux entry and changes nothing but its path.
             // The refusal shows that entries for platforms beyond windows and linux are checked
             // too.
             j["programs"]["mac"] = j["programs"]["linux"];
             j["programs"]["mac"]["path"] = "bin/morvforge";
         },
         nullptr, "the entry of \"bin/morvforge\" in the release is wrong"},
        {"program named twice",
         [](Json& j) {
             // The new name differs from "morvforge-linux" only in case, which counts as the same
             // file.
             j["programs"]["mac"] = j["programs"]["linux"];
             j["programs"]["mac"]["path"] = "MORVFORGE-LINUX";
         },
         nullptr, "the entry of \"MORVFORGE-LINUX\" in the release is wrong"},
        {"addon file of another version", [](Json& j) { addonEntry(j, "Core.lua")["version"] = "1.4.1"; }, nullptr,
         "Core.lua in the release has the version \"1.4.1\""},
        // Names that try to leave MorvUI, or that are no addon file.
        {"dot-dot", [](Json& j) { addonEntry(j, "Core.lua")["path"] = "../Evil.lua"; }, nullptr,
         "the release has a file named \"../Evil.lua\""},
        {"inner dot-dot", [](Json& j) { addonEntry(j, "Core.lua")["path"] = "Media/../../Evil.lua"; }, nullptr,
         "the release has a file named \"Media/../../Evil.lua\""},
        {"absolute", [](Json& j) { addonEntry(j, "Core.lua")["path"] = "/etc/Evil.lua"; }, nullptr,
         "the release has a file named \"/etc/Evil.lua\""},
        {"drive", [](Json& j) { addonEntry(j, "Core.lua")["path"] = "C:/Windows/Evil.lua"; }, nullptr,
         "the release has a file named \"C:/Windows/Evil.lua\""},
        {"backslash", [](Json& j) { addonEntry(j, "Media/Logo.tga")["path"] = "Media\\Logo.tga"; }, nullptr,
         "the release has a file named \"Media\\\\Logo.tga\""},
        {"device name", [](Json& j) { addonEntry(j, "Core.lua")["path"] = "NUL.lua"; }, nullptr,
         "the release has a file named \"NUL.lua\""},
        {"data file", [](Json& j) { addonEntry(j, "Core.lua")["path"] = "morvbid/data.lua"; }, nullptr,
         "the release has a file named \"morvbid/data.lua\""},
        {"not a game file", [](Json& j) { addonEntry(j, "Core.lua")["path"] = "Readme.txt"; }, nullptr,
         "the release has a file named \"Readme.txt\""},
        {"twice in another case",
         [](Json& j) {
             // Works on a copy of the entry, so that the original stays in the list and both
             // names, differing only in case, are present. A reference could also be left dangling
             // when push_back makes the array grow.
             Json e = addonEntry(j, "Core.lua");
             e["path"] = "core.lua";
             j["addon"].push_back(e);
         },
         nullptr, "the release has a file named \"core.lua\""},
        {"no MorvUI.toc", [](Json& j) { addonEntry(j, "MorvUI.toc")["path"] = "morvui.toc"; }, nullptr,
         "the release has no MorvUI.toc"},
        {"addon over 64 MiB", [](Json& j) { addonEntry(j, "Core.lua")["size"] = 67108865; }, nullptr,
         "the release is too large"},
        {"negative size", [](Json& j) { addonEntry(j, "Core.lua")["size"] = -1; }, nullptr, "the release is too large"},
        // The folder against the manifest.
        {"a file with other bytes", nullptr,
         [](const std::string& d) {
             // Replaces the first byte and keeps the size, so the refusal has to come from the
             // content. The next case covers a changed size.
             std::string p = in(d, "MorvUI/Core.lua"), s = readText(p);
             s[0] = 'N';
             writeText(p, s);
         },
         "MorvUI/Core.lua differs from the release"},
        {"a file of another size", nullptr, [&](const std::string& d) { appendTo(in(d, "MorvUI/Core.lua"), "\n"); },
         "MorvUI/Core.lua differs from the release"},
        {"the programs swapped", nullptr,
         [](const std::string& d) {
             // Both contents are listed in the signed manifest, but under the other name. This
             // shows that a file is compared with the entry of its own name and not with any entry
             // that happens to fit. The first content is held in memory because its file is
             // overwritten before it is written to the other name.
             std::string a = readText(sys::join(d, "morvforge-linux"));
             writeText(sys::join(d, "morvforge-linux"), readText(sys::join(d, "morvforge-windows.exe")));
             writeText(sys::join(d, "morvforge-windows.exe"), a);
         },
         "morvforge-linux differs from the release"},
        {"an extra file at the top", nullptr, [](const std::string& d) { writeText(sys::join(d, "notes.txt"), "x"); },
         "notes.txt does not belong to the release"},
        {"an extra file in MorvUI", nullptr, [](const std::string& d) { writeText(in(d, "MorvUI/Extra.lua"), "x"); },
         "MorvUI/Extra.lua does not belong to the release"},
        {"an addon file at the top", nullptr, [](const std::string& d) { writeText(sys::join(d, "Core.lua"), "x"); },
         "Core.lua does not belong to the release"},
        {"no linux program", nullptr, [](const std::string& d) { ASSERT_FALSE(sys::remove(sys::join(d, "morvforge-linux"))); },
         "morvforge-linux is missing in the release folder"},
        {"no MorvUI.toc on disk", nullptr,
         [](const std::string& d) { ASSERT_FALSE(sys::remove(in(d, "MorvUI/MorvUI.toc"))); },
         "MorvUI/MorvUI.toc is missing in the release folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = copy();
        // A nullptr step makes an empty std::function, which tests as false and is skipped.
        if (c.manifest) editManifest(dir, c.manifest);
        if (c.files) c.files(dir);
        auto m = checkRelease(dir);
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.err.message(), c.want);
        // The error kind must agree with the sentence in both directions. The manifest over 1 MiB
        // also no longer fits its signature, yet it must give the size sentence and not this kind,
        // so the size is judged before the signature.
        EXPECT_EQ(m.err.is(kSignature), c.want == "the signature of the release is wrong");
    }
}

// A missing signature file or release folder is reported as kNotExist, so callers can tell it from
// a release that is there and is wrong.
TEST_F(Release, UnreadableManifestsAndMissingFiles) {
    std::string dir = copy();
    ASSERT_FALSE(sys::remove(sys::join(dir, "manifest.json.sig")));
    EXPECT_TRUE(checkRelease(dir).err.is(kNotExist));
    EXPECT_TRUE(checkRelease(work_ / "nowhere").err.is(kNotExist));

    std::string broken = copy();
    writeText(sys::join(broken, "manifest.json"), "{\"version\": ");
    // The cut-off JSON gets a valid signature, otherwise the signature would be refused first and
    // the parser never reached.
    resign(broken, key_);
    auto m = checkRelease(broken);
    ASSERT_FALSE(m.ok());
    // rfind with position 0 tests whether the message starts with the file name. What follows
    // comes from parsing and is not pinned down.
    EXPECT_EQ(m.err.message().rfind("manifest.json: ", 0), 0u) << m.err.message();

    std::string typed = copy();
    // Valid JSON with text where a number belongs. It has to end in an error under the same prefix
    // and not be converted to 29.
    editManifest(typed, [](Json& j) { j["programs"]["linux"]["size"] = "29"; });
    m = checkRelease(typed);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.err.message().rfind("manifest.json: ", 0), 0u) << m.err.message();
}

// The link leads to a file with the very bytes the manifest lists, so neither size nor sum can
// give it away. It must be refused for being a link, and as an entry that does not belong, not as
// a missing file.
TEST_F(Release, ALinkInAFilesPlaceDoesNotBelong) {
    std::string dir = copy();
    std::string core = in(dir, "MorvUI/Core.lua");
    std::string real = work_ / "Core.lua";
    writeText(real, readText(core));
    ASSERT_FALSE(sys::remove(core));
#ifdef _WIN32
    std::string ut = peer::unixPath(real), ul = peer::unixPath(core);
    Error made = peer::run("/bin/ln", {"-s", ut, ul}, [&] { return exists(core); }, 10000);
    auto st = sys::lstat(core);
    // The case needs a link that lstat reports as one. Where the link is not made or looks like a
    // plain file, there is nothing to check and the case is skipped.
    if (made || !st.ok() || st.value.kind != sys::Kind::link) {
        // Wine cannot remove a Linux link by itself once its target is gone.
        (void)peer::run("/bin/rm", {"-f", ul}, [&] { return !sys::lstat(core).ok(); }, 10000);
        GTEST_SKIP() << "this system shows no link to a file as a link";
    }
#else
    ASSERT_EQ(::symlink(real.c_str(), core.c_str()), 0);
#endif
    EXPECT_EQ(checkRelease(dir).err.message(), "MorvUI/Core.lua does not belong to the release");
}

namespace {
// Makes a folder or an empty file below a folder through the Linux shell, which takes every name
// the file system allows ("x:y", "a "); a done file tells a Windows build under Wine when it is there.
Error makeOdd(const std::string& dir, const std::string& rel, bool folder) {
    // The done file lies beside the folder and not in it, because checkRelease would count it as
    // an extra file.
    std::string done = dir + ".made";
    // One left by an earlier call for the same folder would end the wait at once, before the new
    // entry exists.
    sys::remove(done);
    // The paths are passed as $1 and $2 and quoted there, so spaces and colons in a name need no
    // escaping; the extra "sh" argument fills $0. Because of "&&" the done file appears only once
    // the entry has been made.
    std::string script = folder ? "mkdir -p \"$1\" && : > \"$2\"" : ": > \"$1\" && : > \"$2\"";
    return peer::run("/bin/sh", {"-c", script, "sh", peer::unixPath(dir) + "/" + rel, peer::unixPath(done)},
                     [&] { return exists(done); });
}
}  // namespace

TEST_F(Release, EmptyFoldersOfUnusualNamesBelongToNoFile) {
    // Names the system allows, though no file of a release can lie below them.
    std::string dir = copy();
    // Covers a name with a colon and one with a final space, both at the top and inside MorvUI,
    // and also nested folders.
    for (const char* rel : {"x:y/inner", "ends in a space ", "MorvUI/x:y", "MorvUI/a b:c ", "MorvUI/Media/deeper "}) {
        Error err = makeOdd(dir, rel, true);
        ASSERT_FALSE(err) << err.message();
    }
    auto m = checkRelease(dir);
    EXPECT_TRUE(m.ok()) << m.err.message();
    // What such a folder holds is judged like any other entry.
    Error err = makeOdd(dir, "MorvUI/a b:c /notes.lua", false);
    // The shell redirection does not create folders: this file relies on "MorvUI/a b:c " from the
    // loop above, which passed while it was empty.
    ASSERT_FALSE(err) << err.message();
    m = checkRelease(dir);
    EXPECT_EQ(m.ok() ? "" : m.err.message(), "MorvUI/a b:c /notes.lua does not belong to the release");
}

// ---- Downloads from a release server on 127.0.0.1 ------------------------------------------

namespace {
// The release server peer, serving a folder until the end of the test.
class Server {
public:
    // A constructor cannot return an error, so a failed start is kept for err(), which the case
    // has to check before it uses base().
    explicit Server(const std::string& root) {
        auto base = peer::startReleaseServer(root, process_);
        if (base.ok()) base_ = base.value;
        else err_ = base.err;
    }
    // An empty base means the server never started and there is nothing to stop. Otherwise it is
    // asked to quit over HTTP, with a time limit so that a hanging server cannot block the test
    // run. Outside Windows the process is then waited for, and killed if it is still there after
    // five seconds.
    ~Server() {
        if (base_.empty()) return;
        http::Request r;
        r.url = base_ + "/quit";
        r.timeout = std::chrono::milliseconds(5000);
        auto a = http::exchange(r);
        if (a.ok()) a.value->close();
#ifndef _WIN32
        if (process_.pid() > 0 && !process_.wait(std::chrono::milliseconds(5000)).ok()) process_.kill();
#endif
    }
    const Error& err() const { return err_; }
    const std::string& base() const { return base_; }

private:
    Error err_;
    std::string base_;
    sys::Process process_;
};
}  // namespace

// Walks a download in the order a client would: the channel's manifest, then MorvUI's files, then
// the program for this platform. The refusals after that reuse entries of the manifest just read,
// changed in one respect each.
TEST_F(Release, DownloadsAreCheckedBeforeUse) {
    std::string dir = copy();
    Server server(dir);
    ASSERT_FALSE(server.err()) << server.err().message();
    const std::string& base = server.base();
    // A null canceller stands for a download that nobody can cancel.
    std::shared_ptr<http::Canceller> none;

    // The channel: manifest and signature, every check of the manifest.
    sys::setEnv("MORVFORGE_TEST_RELEASE_SITE", base + "/");
    // The site above ends in "/", which must not spoil the addresses built from it; a case further
    // down does the same with three slashes.
    auto m = readChannel(none);
    ASSERT_TRUE(m.ok()) << m.err.message();
    EXPECT_EQ(m.value.version, "1.4.2");

    // MorvUI's files, each against its entry.
    auto files = fetchRelease(none, base + "/MorvUI", m.value.addon);
    ASSERT_TRUE(files.ok()) << files.err.message();
    ASSERT_EQ(files.value.size(), 4u);
    EXPECT_EQ(files.value.at("Core.lua"), readText(in(dir, "MorvUI/Core.lua")));
    // An empty file has to be in the result with an empty body, not be left out.
    EXPECT_EQ(files.value.at("Locale/Empty.lua"), "");
    auto program = fetchFile(none, base, *ownProgram(m.value));
    ASSERT_TRUE(program.ok()) << program.err.message();

    // Each refusal, with its exact sentence.
    ReleaseFile core = m.value.addon[0];
    // The changed entries below are built from this one and fetched by its path, so its place in
    // the list is checked first.
    ASSERT_EQ(core.path, "Core.lua");
    ReleaseFile otherSum = core, shorter = core, upper = core;
    // Changes the first digit to another hex digit: the sum stays well formed and is simply not
    // that of the file.
    otherSum.sha256[0] = otherSum.sha256[0] == '0' ? '1' : '0';
    // The entry's size serves as the limit of the download, so a body one byte longer is refused
    // as too large before any sum is compared.
    shorter.size -= 1;
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : upper.sha256) c = (char)std::toupper((unsigned char)c);
    std::vector<ReleaseFile> gone = m.value.addon;
    // One name that the server does not have is enough to make the whole fetch fail, and the error
    // names that file.
    gone[2].path = "Media/Gone.tga";
    struct {
        const char* what;
        std::function<Error()> run;
        std::string want;
    } cases[] = {
        {"302 not followed", [&] { return fetch(none, base, "moved/manifest.json", kManifestLimit).err; }, "302 Found"},
        {"404", [&] { return fetch(none, base + "///", "missing.lua", 10).err; }, "404 Not Found"},
        {"one byte over the limit", [&] { return fetch(none, base, "big/1001", 1000).err; }, "the file is too large"},
        {"right at the limit", [&] { return fetch(none, base, "big/1000", 1000).err; }, ""},
        {"a body longer than its entry", [&] { return fetchFile(none, base + "/MorvUI", shorter).err; },
         "the file is too large"},
        {"another sum", [&] { return fetchFile(none, base + "/MorvUI", otherSum).err; }, "the file differs from the release"},
        {"a sum in upper case", [&] { return fetchFile(none, base + "/MorvUI", upper).err; }, ""},
        {"a missing file", [&] { return fetchRelease(none, base + "/MorvUI", gone).err; },
         "download Media/Gone.tga: 404 Not Found"},
        {"a list without MorvUI.toc", [&] { return fetchRelease(none, base + "/MorvUI", {core}).err; },
         "the release has no MorvUI.toc"},
        {"a channel that redirects",
         [&] {
             // This case changes the site for the whole process, so it comes last in the table and
             // the variable is cleared right after the loop.
             sys::setEnv("MORVFORGE_TEST_RELEASE_SITE", base + "/moved");
             return readChannel(none).err;
         },
         "download manifest.json: 302 Found"},
    };
    for (const auto& c : cases) {
        Error err = c.run();
        EXPECT_EQ(err ? err.message() : "", c.want) << c.what;
    }
    sys::unsetEnv("MORVFORGE_TEST_RELEASE_SITE");

    // The user agent, and a cancelled download.
    auto agent = fetch(none, base, "agent", 100);
    ASSERT_TRUE(agent.ok()) << agent.err.message();
    EXPECT_EQ(agent.value, "morvforge");
    auto cancel = std::make_shared<http::Canceller>();
    // Cancelled before the download begins: the server could still answer, but the fetch has to
    // report kCancelled and not return the manifest.
    cancel->cancel();
    EXPECT_TRUE(fetch(cancel, base, "manifest.json", kManifestLimit).err.is(kCancelled));
}
