// What the frame driver and the window task need of the native window, one host per platform.
#pragma once

#include <cstdint>

#include "devui/devui.h"
#include "window/handover.h"
#include "window/native.h"

// Makes and shows the window; null on success (also when a pending close means no window), else
// the error text. icon: side x side pixels 0xAARRGGBB, rows from the top (side 0: none).
const char* window_start(const char* title, const uint32_t* icon, uint32_t side);
// The next event, or null once the window is gone.
window_event* window_next();
