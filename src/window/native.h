// The few services of the native window that the frame driver and the views call back into; each
// host (X11, Win32) gives them.
#pragma once

#include "devui/devui.h"

// Puts the text on the clipboard.
bool window_copy(string_view text);
// Seconds of a monotonic clock.
double window_now();
