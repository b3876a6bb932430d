#include <csignal>

#include "platform/stdio.h"

namespace sys {

void rawStdio() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace sys
