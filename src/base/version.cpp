#include "base/builtins.h"

#include <generated/builtins.h>

// Alone in its file, so that a build of the same sources with another version (the tests' newer
// program) links a definition of its own instead of this one.
const char* const kVersion = MORVFORGE_BUILTIN_VERSION;
