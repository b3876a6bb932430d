// Small text helpers shared by every subsystem.
#pragma once

#include <string_view>

// Whether two byte strings are equal when ASCII letters are folded to one case. Only A-Z and a-z
// fold; every other byte, including those of UTF-8 sequences, must match exactly. The fold is
// fixed rather than taken from the C locale, so the answer stays the same after the window sets
// the user's locale for input.
bool equalFold(std::string_view a, std::string_view b);
