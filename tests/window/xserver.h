// A private X server (Xvfb) with a window manager for the window tests on Linux; on Windows the
// tests run under Wine, whose display is already there. Started once per test program.
#pragma once

#include <string>

namespace wintest {
// Makes sure a display exists for this process (Linux: starts Xvfb and openbox on first use and
// points DISPLAY at it). False, with the reason, when none can be had.
bool haveDisplay(std::string* why);
// Makes sure a window manager runs on the display (Linux: the one haveDisplay starts; Windows:
// openbox started for this test program when none runs, ended with it). False, with the reason,
// when none can be had.
bool haveWindowManager(std::string* why);
// Runs a shell command line (sh) with the test display, returns its standard output. Under Wine
// the command runs as a Linux process, its output passed back through a file.
std::string shell(const std::string& command, int* status = nullptr);
}  // namespace wintest
