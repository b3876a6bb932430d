// The window's interface layer: safe to call from any task. The window itself lives on a thread
// of its own and calls the event handler there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "window/state.h"

namespace window {

using Handler = std::function<void(const std::string& command, const std::string& text)>;

// Opens the window, or raises it when it is open.
void Open(const std::string& title, const std::string& iconPng, Handler handler);
// Closes the window and waits until its thread ended, at most 2 seconds.
void Close();
bool IsOpen();
// Hands a new content to the window unless it equals the last one shown.
void Show(const State& s);
// How many states Show has packed since the process started (what tests see of the hand-over).
uint64_t packed();

}  // namespace window

// Lets that process bring its window to the foreground.
int window_allow_raise(int pid);
