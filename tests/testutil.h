// Small helpers shared by the test suites: temporary folders, files, and running the program.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/proc.h"
#include "platform/sys.h"

namespace testutil {

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return sys::join(path_, name); }

private:
    std::string path_;
};

void removeAll(const std::string& path);
void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);
bool exists(const std::string& path);
// Asks cond again every 20 ms until it holds (true) or `within` has passed (false).
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds within = std::chrono::seconds(20));

struct Run {
    int code = -1;
    std::string out, err;
};
// Runs the program under test with the arguments and extra environment, feeding `input` on its
// standard input (the null device when empty and noInput is set), and waits for its end.
Run runProgram(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {},
               const std::string& input = "", int timeoutMs = 20000);
std::string programPath();

// The environment that points the program's configuration folder into `root`.
std::vector<std::pair<std::string, std::string>> configEnv(const std::string& root);
std::string configDir(const std::string& root);  // root joined with "morvforge" as the program sees it

// Whether the text has the shape: each '9' of the shape stands for one digit, any other character
// for itself.
bool shaped(std::string_view text, std::string_view shape);

// Whether the process runs; one that ended and that nobody reaped yet counts as gone.
bool processAlive(int pid);

// The process scan sees every game of the user, so the tests that start a stand-in game take
// turns: with each other, and with other runs of the suites at the same time (a lock file in the
// temporary folder, held for the life of the object).
class GamesTurn {
public:
    GamesTurn();

private:
    sys::File file_;
};

#ifdef _WIN32
// The hidden window of that process that answers the end of the session (an HWND), or null.
void* sessionWindowOf(unsigned long pid);
#endif

}  // namespace testutil
