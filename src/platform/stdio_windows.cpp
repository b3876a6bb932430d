#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <initializer_list>

#include "platform/stdio.h"

namespace sys {

void rawStdio() {
    // The bytes go through the process's handles, never the C runtime's text streams; these
    // keep any C runtime use of the same streams binary as well.
    for (FILE* f : {stdin, stdout})
        if (_fileno(f) >= 0) _setmode(_fileno(f), _O_BINARY);
}

}  // namespace sys
