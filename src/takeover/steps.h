// The steps of a takeover after its scan: backup, write, compare, replace, install, move, and the
// answer of the run. Nothing in the game folder changes before a full copy of everything that
// will change lies in a new backup folder with a journal, and the journal says at each point how
// far the run came, so that a later run completes an interrupted one and an undo reverses it.
#pragma once

#include <string>

#include "base/errors.h"
#include "takeover/scan.h"

// The seven steps in order, each after the game check; the report, or the error as `failed`
// words it. `close` has run when it returns.
Res<std::string> runTakeover(Takeover& t);
