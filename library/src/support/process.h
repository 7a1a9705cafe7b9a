// The process the caller runs in, to tell a child made by fork from the process that brought the
// library up (the child has only the forking thread: none of the library's threads).
#pragma once

#include <cstdint>

namespace tavrine {

// The calling process's id on POSIX; always 0 on Windows, which has no fork.
long CurrentProcessId() noexcept;

// From the first WatchForks on, the forks this process is a child of, counted in the child as
// fork returns there (pthread_atfork): a check on a hot path, such as the host's audio thread,
// compares it with a count it took earlier instead of asking the system for the process id. A
// child made without fork's handlers (a raw clone) is not counted. Always 0 on Windows.
void WatchForks() noexcept;
uint64_t ForkCount() noexcept;

}  // namespace tavrine
