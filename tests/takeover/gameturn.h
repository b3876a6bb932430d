// A stand-in for the running game: a long-lived process whose image is named Wow.exe. The game
// scan sees every game of the user, so the tests that start one take turns: with each other, and
// with other runs of the test program at the same time (the lock file is the one of the
// platform's game tests).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/proc.h"
#include "platform/sys.h"
#include "takeover/control.h"
#include "testutil.h"
#include "updates/updatefolder.h"

namespace takeoverfix {

using GameTurn = testutil::GamesTurn;

class StandInGame {
public:
    // Copies a program that waits (sleep on Linux, Wine's ping under Windows) into the folder as
    // Wow.exe and starts it; waits until the game scan sees it.
    explicit StandInGame(const std::string& folder) {
#ifdef _WIN32
        std::string root;
        if (!sys::getEnv("SystemRoot", root) || root.empty()) root = "C:\\windows";
        std::string source = sys::join(sys::join(root, "system32"), "ping.exe");
        std::vector<std::string> args = {"-n", "600", "127.0.0.1"};
#else
        std::string source = "/bin/sleep";
        std::vector<std::string> args = {"600"};
#endif
        std::string wow = sys::join(folder, "Wow.exe");
        auto bytes = sys::readFile(source);
        if (!bytes.ok() || writeProgram(wow, bytes.value, 0755)) {
            ADD_FAILURE() << "no copy of " << source;
            return;
        }
        auto p = sys::spawn(wow, args);
        if (!p.ok()) {
            ADD_FAILURE() << p.err.message();
            return;
        }
        proc_ = std::move(p.value);
        for (int i = 0; i < 200 && !playing(); i++) sys::sleepMs(50);
        EXPECT_TRUE(playing()) << "the game scan does not see the stand-in game";
    }
    ~StandInGame() { end(); }
    void end() {
        if (proc_.pid() <= 0 || ended_) return;
        ended_ = true;
        proc_.kill();
        proc_.wait();
        for (int i = 0; i < 200 && playing(); i++) sys::sleepMs(50);
    }

private:
    sys::Process proc_;
    bool ended_ = false;
};

}  // namespace takeoverfix
