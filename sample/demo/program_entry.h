// The demo's program entry: the whole run, from the command line to the exit status.
#pragma once

#include "platform/wide_char.h"

// argv[1] is the BGM path, argv[2] the optional SE path, argv[3] the optional NEXT path; later
// arguments are ignored. Returns 0 after an orderly quit, 1 otherwise. Main thread.
// On Windows this is the process entry itself; on POSIX main converts argv and calls it.
int wmain(int argc, WideChar** argv);
