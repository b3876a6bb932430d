// The command line, driven through the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "testutil.h"

#ifndef _WIN32
#include <signal.h>
#endif

using testutil::configDir;
using testutil::configEnv;
using testutil::readText;
using testutil::runProgram;
using testutil::TempDir;

namespace {
std::string nlohmannQuote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}
const std::string kHelpStart = "MorvForge runs in the tray. Start it without an argument, or use one of these:\n";
const std::string kHelpEnd =
    "  mcp                  answer an AI assistant about your morvbid data; the assistant starts this itself\n";
}  // namespace

TEST(CommandLine, HelpAndWrongUse) {
    TempDir home;
    auto env = configEnv(home.path());
    for (const char* h : {"-h", "-help", "--help"}) {
        auto r = runProgram({h}, env);
        EXPECT_EQ(r.code, 0) << h;
        EXPECT_EQ(r.out.rfind(kHelpStart, 0), 0u) << h;
        EXPECT_EQ(r.out.size() - r.out.rfind(kHelpEnd), kHelpEnd.size()) << h;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 19) << h;
    }
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--h"}, "unknown argument; -help shows the arguments"},
        {{"-wow=C:\\x"}, "unknown argument; -help shows the arguments"},
        {{"--mcp"}, "unknown argument; -help shows the arguments"},
        {{"status"}, "unknown argument; -help shows the arguments"},
        {{"-nonsense"}, "unknown argument; -help shows the arguments"},
        {{"-wow"}, "-wow needs one folder; put a path with spaces in quotes"},
        {{"--addon-from", "a", "b"}, "--addon-from needs one folder; put a path with spaces in quotes"},
        {{"-check-release"}, "-check-release needs one folder; put a path with spaces in quotes"},
        {{"-status", "x"}, "give only one argument"},
    };
    for (const auto& c : cases) {
        auto r = runProgram(c.args, env);
        EXPECT_EQ(r.code, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err + "\n") << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

TEST(CommandLine, StatusWithoutAnInstance) {
    testutil::GamesTurn turn;  // no stand-in game of another test starts or ends meanwhile
    TempDir home;
    auto env = configEnv(home.path());
    auto r = runProgram({"-status"}, env);
    // Whether a game runs is the machine's own; the status says it as the scan sees it.
    auto games = sys::findGames();
    std::string wowLine = !games.ok()             ? "  unknown  WoW: MorvForge cannot tell whether WoW is running.\n"
                          : games.value.empty() ? "  good     WoW: WoW is not running.\n"
                                                : "  notice   WoW: WoW is running; a change of MorvUI needs a /reload or a "
                                                  "restart of the game.\n";
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "MorvForge is not running\nVersion: 1.0.1\nState: No WoW folder set\nWoW folder: not set\n"
              "morvbid: not linked\nmorvshit: not linked\nStart at login: off\nLog: " +
                  sys::join(configDir(home.path()), "morvforge.log") + "\nHealth:\n" +
                  "  problem  WoW folder: No WoW folder is set. > Choose the WoW folder: morvforge -browse\n" + wowLine +
                  "  notice   morvbid account: Not linked, which is optional. > Connect with a code from the site: "
                  "morvforge -connect-morvbid\n"
                  "  notice   morvshit account: Not linked, which is optional. > Connect with a code from the site: "
                  "morvforge -connect-morvshit\n"
                  "  unknown  MorvForge: Only a running MorvForge looks for updates.\n");
    // -status reads the settings but does not make the folder.
    EXPECT_FALSE(testutil::exists(configDir(home.path())));

    ASSERT_FALSE(sys::makeDir(configDir(home.path())));
    std::string wow = home / "nowhere";
    testutil::writeText(sys::join(configDir(home.path()), "config.json"),
                        "{\"wow\": " + nlohmannQuote(wow) + ", \"morvbid\": {\"server\": \"https://bid.example\", "
                        "\"token\": \"secret.token\"}}");
    r = runProgram({"--status"}, env);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("State: WoW folder not found\nWoW folder: " + wow + "\nNo _forever_ folder in " + wow +
                         ". Start WoW Forever once, then try again.\nmorvbid: linked to bid.example\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("secret.token"), std::string::npos);

    testutil::writeText(sys::join(configDir(home.path()), "config.json"), "[1]");
    r = runProgram({"-status"}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, sys::join(configDir(home.path()), "config.json") +
                         " is damaged; repair it, or delete it to import the settings of the old companions again\n");
}

TEST(CommandLine, RequestsWithoutAnInstance) {
    TempDir home;
    auto env = configEnv(home.path());
    for (const char* opt : {"-quit", "-restart", "-update", "--enable-autostart", "-disable-autostart",
                            "-disconnect-morvbid", "-browse"}) {
        auto r = runProgram({opt}, env);
        EXPECT_EQ(r.code, 1) << opt;
        EXPECT_EQ(r.out, "MorvForge is not running.\n") << opt;
    }
    // A connect code with no configuration folder goes on with no file and finds no instance.
    auto r = runProgram({"-connect-morvbid"}, env, "https://bid.example/c/abc.def\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "MorvForge is not running.\n");
    r = runProgram({"-connect-morvshit"}, env, " \n\t\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "no connect code on standard input\n");
}

TEST(CommandLine, APlainStartRunsUntilASignal_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no terminate signal; the instance tests stop it with -quit";
#else
    TempDir home;
    sys::SpawnOptions o;
    o.env = configEnv(home.path());
    auto p = sys::spawn(testutil::programPath(), {}, o);
    ASSERT_TRUE(p.ok()) << p.err.message();
    std::string log = sys::join(configDir(home.path()), "morvforge.log");
    // The control address is written once the program takes the stop signals; a signal before
    // that ends it as any program that has not yet set its handlers.
    ASSERT_TRUE(testutil::waitFor([&] { return testutil::exists(sys::join(configDir(home.path()), "morvforge.url")); }));
    ASSERT_EQ(::kill(p.value.pid(), SIGTERM), 0);
    auto code = p.value.wait(std::chrono::seconds(20));
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(code.value, 0);
    std::string text = readText(log);
    EXPECT_NE(text.find("MorvForge 1.0.1 started, process " + std::to_string(p.value.pid()) + ".\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Found no WoW folder. Set it with -wow <folder> or -browse.\n"), std::string::npos);
    EXPECT_NE(text.find("No WoW folder set. morvbid: not linked. morvshit: not linked.\n"), std::string::npos);
    EXPECT_EQ(text.size() - text.rfind("MorvForge ended.\n"), 17u) << text;
    EXPECT_EQ(readText(sys::join(configDir(home.path()), "config.json")), "{\n  \"wow\": \"\"\n}\n");
#endif
}

#ifndef _WIN32
TEST(CommandLine, AConnectCodeIsRefusedFromATerminal_LinuxOnly) {
    TempDir home;
    // `script` gives the program a terminal as its standard input.
    std::string out = home / "out";
    std::string cmd = "XDG_CONFIG_HOME='" + home.path() + "' MORVFORGE_TEST_FATAL_STDERR=1 script -qec '" +
                      testutil::programPath() + " -connect-morvshit' /dev/null < /dev/null > '" + out + "' 2>&1";
    int rc = std::system(cmd.c_str());
    EXPECT_NE(rc, 0);
    EXPECT_NE(readText(out).find("copy the connect code on the site and pipe it in, so that it does not show: wl-paste | "
                                 "morvforge -connect-morvshit (in PowerShell: Get-Clipboard | .\\morvforge.exe "
                                 "-connect-morvshit)"),
              std::string::npos)
        << readText(out);
}
#endif
