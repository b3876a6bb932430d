// The state texts and the text of -status: what wins in the state line, and the whole status text
// with the start at login off, on and unreadable.
#include <gtest/gtest.h>

#include <thread>

#include "base/builtins.h"
#include "core/app.h"
#include "core/health.h"
#include "core/status.h"
#include "sync/syncfixture.h"
#include "updates/addonfixture.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace addonfix;

namespace {

// Returns a reference into the App's own list, so it holds only as long as the App does. An
// unknown name throws, which fails the test at once instead of handing back a null service.
Service& service(App& a, const std::string& name) {
    for (auto& s : a.services)
        if (s->name == name) return *s;
    throw std::runtime_error("no service " + name);
}

// Takes the service's own lock for the write, as the text is shared state of the service.
void setText(Service& s, const std::string& text) {
    std::lock_guard<std::mutex> lock(s.mu);
    s.text = text;
}

// Keeps the start-at-login value of one test apart from the user's: the registry below a key of
// its own that stands in for the current user, or an XDG configuration folder of its own.
class AutostartSandbox {
public:
    AutostartSandbox() {
#ifdef _WIN32
        // The process id in the path keeps two test processes that run at once out of each other's
        // key.
        path_ = L"Software\\MorvForgeStatusTest\\" + std::to_wstring(GetCurrentProcessId());
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        // From here on, HKEY_CURRENT_USER means key_ for the whole process, so the code under test
        // needs no knowledge of the sandbox.
        EXPECT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, key_), ERROR_SUCCESS);
#else
        // had_ tells a variable that was unset from one that was set to an empty text; the
        // destructor needs the difference to restore it exactly.
        had_ = sys::getEnv("XDG_CONFIG_HOME", saved_);
        sys::setEnv("XDG_CONFIG_HOME", dir_.path());
#endif
    }
    ~AutostartSandbox() {
#ifdef _WIN32
        // The override has to go first: path_ is relative to the real current user, and under the
        // override the delete below would look for it inside the sandbox key itself.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
#else
        if (had_) sys::setEnv("XDG_CONFIG_HOME", saved_);
        else sys::unsetEnv("XDG_CONFIG_HOME");
#endif
    }
    // Makes the stored start command unreadable.
    void spoil() {
#ifdef _WIN32
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        DWORD v = 1;
        // A number is stored where the start command belongs as text, so the value exists but
        // cannot be read as a command.
        EXPECT_EQ(RegSetValueExW(k, L"MorvForge", 0, REG_DWORD, (const BYTE*)&v, sizeof v), ERROR_SUCCESS);
        RegCloseKey(k);
#else
        // A folder takes the place of the desktop file, so the path exists but reading it as a
        // file fails.
        ASSERT_FALSE(sys::makeDirAll(dir_ / "autostart/MorvForge.desktop"));
#endif
    }

private:
#ifdef _WIN32
    std::wstring path_;
    HKEY key_ = nullptr;
#else
    // Members are destroyed after the destructor's body, so the environment no longer points at
    // this folder when it is removed.
    TempDir dir_;
    std::string saved_;
    bool had_ = false;
#endif
};

// Builds the expected line from the same lookup of running games that the machine gives at this
// moment, so the exact comparison holds whether or not a game runs. The three results are lookup
// failed, game found and no game.
std::string wowLine() {
    auto g = sys::findGames();
    if (!g.ok()) return "  unknown  WoW: MorvForge cannot tell whether WoW is running.\n";
    if (!g.value.empty()) return "  notice   WoW: WoW is running; a change of MorvUI needs a /reload or a restart of the game.\n";
    return "  good     WoW: WoW is not running.\n";
}

}  // namespace

TEST(StatusText, TheStateLine) {
    Game g(std::map<std::string, std::string>{});
    TempDir d;
    struct Case {
        const char* what;
        std::string wow;
        std::string morvbid, morvshit;
        std::string config, app;
    } cases[] = {
        {"no folder", "", "", "", "No WoW folder set", "No WoW folder set"},
        {"no folder beats a service text", "", "updated 10:00", "", "No WoW folder set", "No WoW folder set"},
        {"a broken folder beats a service text", d / "nowhere", "updated 10:00", "update failed 10:01",
         "WoW folder not found", "WoW folder not found"},
        {"ready", g.forever, "", "", "Ready", "Ready"},
        {"ready with the services' texts", g.forever, "updated 10:00", "update failed 10:01", "Ready",
         "morvbid: updated 10:00; morvshit: update failed 10:01"},
        {"ready with one service's text", g.forever, "", "the site ended the link", "Ready",
         "morvshit: the site ended the link"},
    };
    // configState sees only the configuration, while appState adds the service texts, and only
    // when the configuration is Ready. In the last case morvbid's text is empty, so it is left out
    // together with its separator and only "morvshit: the site ended the link" remains.
    for (const auto& c : cases) {
        TestApp t(c.wow);
        setText(service(*t, "morvbid"), c.morvbid);
        setText(service(*t, "morvshit"), c.morvshit);
        Error why;
        EXPECT_EQ(configState(t->config(), &why), c.config) << c.what;
        // An unset folder is a plain state without a reason; only a folder that is set but not
        // found fills in why.
        EXPECT_EQ(bool(why), c.config == "WoW folder not found") << c.what;
        EXPECT_EQ(appState(*t), c.app) << c.what;
    }
}

TEST(StatusText, ShowStateBeforeTheTrayIsReadyOnlyWakesTheWindow) {
    TestApp t("");
    // Takes a wake left by an earlier test, which would otherwise satisfy the check at the end.
    windowChanged().take();
    // The tray row's lock is held: a showState that touched the tray would wait for it.
    std::unique_lock<std::mutex> row(t->stateMu);
    std::atomic<bool> done{false};
    std::thread call([&] {
        showState(*t);
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done.load(); }, std::chrono::seconds(5)));
    // Unlocked before the join: had showState blocked on this lock, joining first would hang the
    // test instead of reporting the failure.
    row.unlock();
    call.join();
    EXPECT_TRUE(windowChanged().take());
    // The second take finds nothing, so the call left exactly one wake behind.
    EXPECT_FALSE(windowChanged().take());
}

TEST(StatusText, TheWholeStatusText) {
    testutil::GamesTurn turn;  // no stand-in game of another test starts or ends meanwhile
    AutostartSandbox box;
    TempDir d;
    TestApp t("");
    t->statusOnly = true;
    std::string log = sys::join(t->dir, "morvforge.log");
    std::string health = "  problem  WoW folder: No WoW folder is set. > Choose the WoW folder: morvforge -browse\n" + wowLine() +
                         "  notice   morvbid account: Not linked, which is optional. > Connect with a code from the site: "
                         "morvforge -connect-morvbid\n"
                         "  notice   morvshit account: Not linked, which is optional. > Connect with a code from the site: "
                         "morvforge -connect-morvshit\n"
                         "  unknown  MorvForge: Only a running MorvForge looks for updates.\n";
    EXPECT_EQ(status(*t), std::string("Version: ") + kVersion +
                              "\nState: No WoW folder set\nWoW folder: not set\nmorvbid: not linked\nmorvshit: not linked\n"
                              "Start at login: off\nLog: " + log + "\nHealth:\n" + health);

    std::vector<std::string> program = {sys::separator() == '\\' ? "C:\\Program Files\\MorvForge\\morvforge.exe" : "/opt/morvforge/morvforge"};
    ASSERT_FALSE(sys::writeAutostart(program));
    std::string on = "Start at login: on, " + sys::autostartLine(program) + "\n";
    // The searched text runs from the line before to the line after, which also proves the
    // position and that nothing stands in between.
    EXPECT_NE(status(*t).find("\nmorvshit: not linked\n" + on + "Log: " + log + "\n"), std::string::npos) << status(*t);

    // The entry must be gone before spoil: on Linux a file at that path would keep the folder from
    // being made there.
    ASSERT_FALSE(sys::removeAutostart());
    box.spoil();
    auto err = sys::autostartCommand();
    ASSERT_TRUE(err.err);
    // The system's own error text goes into the expected line, as it differs between platforms.
    std::string unknown = "Start at login: unknown, " + err.err.message() + "\n";
    EXPECT_NE(status(*t).find("\nmorvshit: not linked\n" + unknown + "Log: "), std::string::npos) << status(*t);

    // A broken folder, a link with a service text, and a working tree.
    TestApp u(d / "nowhere");
    u->statusOnly = true;
    u->from = d / "tree";
    // The status shows only the host, bid.example, without the scheme. The token is a recognizable
    // text so that the last check can prove it never reaches the output.
    u->cfg.morvbid = Account{"https://bid.example", "secret.token"};
    setText(service(*u, "morvbid"), "updated 10:00");
    std::string s = status(*u);
    EXPECT_NE(s.find("\nState: WoW folder not found\nWoW folder: " + (d / "nowhere") + "\nNo _forever_ folder in " +
                     (d / "nowhere") + ". Start WoW Forever once, then try again.\nAddon: from " + (d / "tree") +
                     "\nmorvbid: linked to bid.example, updated 10:00\nmorvshit: not linked\n"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\nHealth:\n  problem  WoW folder: There is no _forever_ folder in " + (d / "nowhere") +
                     ". > Choose the WoW folder: morvforge -browse\n"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("  good     morvbid account: Linked to bid.example.\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("secret.token"), std::string::npos);
}

TEST(StatusText, ARunningInstancePrintsItsHealthList) {
    TempDir home;
    syncfix::Instance inst(home.path());
    auto st = inst.run({"-status"});
    EXPECT_EQ(st.code, 0);
    EXPECT_NE(st.out.find("\nHealth:\n  problem  WoW folder: No WoW folder is set. > Choose the WoW folder: morvforge -browse\n"),
              std::string::npos)
        << st.out;
    EXPECT_NE(st.out.find("  notice   morvshit account: Not linked, which is optional."), std::string::npos) << st.out;
    EXPECT_NE(st.out.find(" MorvForge: "), std::string::npos) << st.out;
    // This line belongs to a process that only prints the status, so its absence shows that the
    // list is the running instance's own.
    EXPECT_EQ(st.out.find("Only a running MorvForge"), std::string::npos) << st.out;
    // The first list is logged whole, each check once.
    EXPECT_TRUE(waitFor([&] { return inst.log().find("Health, MorvForge: ") != std::string::npos; }));
    // MorvForge is the last check in the list, so after the wait above the folder's line should be
    // there too. A count of 1 fails both when it is missing and when it is logged again.
    EXPECT_EQ(count(inst.log(), "Health, WoW folder: problem. No WoW folder is set."), 1) << inst.log();
}
