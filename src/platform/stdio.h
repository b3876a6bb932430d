// The process's standard input and output as byte pipes for a line protocol (reading and writing
// go through readStdinSome and writeStdout of sys.h).
#pragma once

namespace sys {

// Makes standard input and output carry bytes unchanged: on Windows no CR/LF translation and no
// end of input at a 0x1A byte; on Linux a reader that went away makes a write fail instead of
// ending the process with SIGPIPE.
void rawStdio();

}  // namespace sys
