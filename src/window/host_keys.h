// The key table of the native window: the toolkit's key bit for a platform key code (an X
// keysym on Linux, a virtual-key code on Windows); 0 for every key the toolkit does not take.
#pragma once

#include <cstdint>

uint32_t window_key_bit(uint32_t code);
// Shift, Ctrl, Alt and the like: keys that change others and type nothing by themselves.
bool window_is_modifier(uint32_t code);
