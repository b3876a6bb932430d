// The entry: decides what this start is, from its command line.
#include <cstdio>
#include <map>
#include <string>

#include "updates/addondata.h"
#include "core/app.h"
#include "updates/channel.h"
#include "core/config.h"
#include "updates/install.h"
#include "core/instance.h"
#include "core/logging.h"
#include "core/status.h"
#include "platform/sys.h"
#include "updates/worktree.h"
#include "core/wow.h"
#include "sync/services.h"
#include "sync/mcp.h"
#include "takeover/companion.h"

namespace {

const char* const kHelp =
    "MorvForge runs in the tray. Start it without an argument, or use one of these:\n"
    "  -status              show the state\n"
    "  -wow <folder>        set the WoW folder, the one holding _forever_\n"
    "  -browse              choose the WoW folder in a dialog\n"
    "  -migrate             move the data of the old addons Morvbid, MorvMark, MorvPvP, MorvPing and MorvShitList to "
    "MorvUI\n"
    "  -undo-migration      undo the last -migrate; saved data from after it is kept in the backup folder\n"
    "  -connect-morvbid     link a morvbid account; pipe the connect code in\n"
    "  -disconnect-morvbid  end the link with morvbid\n"
    "  -connect-morvshit    link the morvshit site; pipe the connect code in\n"
    "  -disconnect-morvshit end the link with morvshit\n"
    "  -enable-autostart    start MorvForge at login\n"
    "  -disable-autostart   no longer start MorvForge at login\n"
    "  -update              update now\n"
    "  -restart             restart the running MorvForge\n"
    "  -quit                end the running MorvForge\n"
    "  -addon-from <folder> start MorvForge and install MorvUI from this folder, a working tree, on every change\n"
    "  -check-release <folder>\n"
    "                       check the signature and the files of a release folder\n"
    "  mcp                  answer an AI assistant about your morvbid data; the assistant starts this itself\n";

using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr milliseconds kNoLimit{0};

[[noreturn]] void answer(const Res<std::string>& r) {
    if (!r.ok()) {
        if (r.err.is(kRefusal)) fatal(r.err);
        if (r.err.is(kTimeout)) fatal("MorvForge did not answer in time; -status shows whether it is done");
        std::puts("MorvForge is not running.");
        sys::exitNow(1);
    }
    if (!r.value.empty()) std::puts(r.value.c_str());
    sys::exitNow(0);
}

[[noreturn]] void request(const std::string& dir, const std::string& command, const std::string& body,
                          milliseconds timeout) {
    answer(ask(dir, "POST", command, body, timeout));
}

[[noreturn]] void printStatus(const std::string& dir) {
    auto r = ask(dir, "GET", "status", "", seconds(3));
    if (r.ok()) {
        std::fputs(r.value.c_str(), stdout);
        sys::exitNow(0);
    }
    auto c = loadConfig(dir);
    if (!c.ok() && !c.err.is(kNotExist)) fatal(c.err);
    App a;
    a.dir = dir;
    a.cfg = c.value;
    a.services = newServices();
    a.statusOnly = true;
    std::fputs(("MorvForge is not running\n" + status(a)).c_str(), stdout);
    sys::exitNow(0);
}

[[noreturn]] void connectClient(const std::string& dir, const std::string& command) {
    Error err;
    bool terminal = sys::stdinIsTerminal(err);
    if (err || terminal)
        fatal(format("copy the connect code on the site and pipe it in, so that it does not show: wl-paste | "
                     "morvforge -%[1]s (in PowerShell: Get-Clipboard | .\\morvforge.exe -%[1]s)",
                     command));
    auto in = sys::readStdin(16384);
    bool blank = true;
    for (char ch : in.value)
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\v' && ch != '\f') blank = false;
    if (!in.ok() || blank) fatal("no connect code on standard input");
    auto code = writeCode(dir, in.value);
    std::string path;
    if (!code.ok()) {
        if (!code.err.is(kNotExist)) fatal(code.err);
    } else {
        path = code.value;
    }
    auto r = ask(dir, "POST", command, path.empty() ? "" : sys::baseName(path), seconds(23));
    if (!path.empty()) sys::remove(path);
    answer(r);
}

bool isFolderOption(const std::string& a) {
    for (const char* o : {"-wow", "--wow", "-addon-from", "--addon-from", "-check-release", "--check-release"})
        if (a == o) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    sys::initProcess(argc, argv);
    // Whoever opens MorvUI first puts back a swap that an interruption cut in half.
    setRestoreAddon(restoreAddon);
    const auto& args = sys::args();
    std::string restarted;
    bool wasRestarted = sys::getEnv("MORVBID_RESTARTED", restarted);
    sys::unsetEnv("MORVBID_RESTARTED");

    if (!args.empty() && args[0] == "mcp") {
        Error err = runMCP(std::vector<std::string>(args.begin() + 1, args.end()));
        if (!err) sys::exitNow(0);
        std::fputs(("morvforge mcp: " + err.message() + "\n").c_str(), stderr);
        sys::exitNow(1);
    }
    if (!args.empty()) sys::attachConsole();
    auto root = sys::configRoot();
    if (!root.ok()) fatal(root.err);
    std::string dir = sys::join(root.value, "morvforge");

    // A start in the old companion's place: its command line, its program file's name, the
    // hand-over record naming this file, or the old companion's restart mark.
    if (OldArgs old = oldArguments(args); old.parsed) {
        ProgramMarks marks = companionProgram(dir);
        bool strict = wasRestarted || marks.named || marks.isRecord;
        if (strict || old.others) {
            auto record = sys::lstat(sys::join(dir, "takeover.json"));
            bool noRecord = !record.ok() && record.err.is(kNotExist);
            old.start.replaces = wasRestarted || (marks.named && noRecord);
            startOld(dir, strict, old.start);
        }
    }

    if (args.empty()) {
        run(dir, StartRequest{});
        sys::exitNow(0);
    }
    if (isFolderOption(args[0]) && args.size() != 2)
        fatal(format("%s needs one folder; put a path with spaces in quotes", args[0]));
    if (args.size() > 1 && !isFolderOption(args[0])) fatal("give only one argument");
    if (isFolderOption(args[0])) {
        std::string option = args[0].substr(args[0].rfind("--", 0) == 0 ? 2 : 1);
        std::string folder = args[1];
        if (option == "wow") {
            auto f = foreverDir(typedDir(folder));
            if (!f.ok()) fatal(f.err);
            request(dir, "wow", f.value, seconds(60));
        }
        if (option == "addon-from") {
            auto tree = sourceFolder(folder);
            if (!tree.ok()) fatal(tree.err);
            StartRequest start;
            start.from = tree.value;
            run(dir, start);
            sys::exitNow(0);
        }
        auto release = checkRelease(typedDir(folder));
        if (!release.ok()) fatal(release.err);
        std::printf("Release %s is complete and signed.\n", release.value.version.c_str());
        sys::exitNow(0);
    }

    std::string arg = args[0];
    if (arg == "-h") {
        std::fputs(kHelp, stdout);
        sys::exitNow(0);
    }
    std::string command = arg;
    if (command.rfind("--", 0) == 0) command = command.substr(2);
    else if (command.rfind("-", 0) == 0) command = command.substr(1);
    else fatal("unknown argument; -help shows the arguments");

    static const std::map<std::string, milliseconds> plainRequests = {
        {"browse", kNoLimit},          {"migrate", kNoLimit},         {"undo-migration", kNoLimit},
        {"disconnect-morvbid", seconds(3)}, {"disconnect-morvshit", seconds(3)}, {"enable-autostart", seconds(3)},
        {"disable-autostart", seconds(3)}, {"update", seconds(3)},     {"restart", seconds(3)},
        {"quit", seconds(3)}};
    if (command == "help") {
        std::fputs(kHelp, stdout);
        sys::exitNow(0);
    }
    if (command == "status") printStatus(dir);
    if (auto it = plainRequests.find(command); it != plainRequests.end()) request(dir, command, "", it->second);
    if (command == "connect-morvbid" || command == "connect-morvshit") connectClient(dir, command);
    fatal("unknown argument; -help shows the arguments");
}
