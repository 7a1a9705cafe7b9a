// The process the caller runs in, to tell a child made by fork from the process that brought the
// library up (the child has only the forking thread: none of the library's threads).
#pragma once

namespace tavrine {

// The calling process's id on POSIX; always 0 on Windows, which has no fork.
long CurrentProcessId() noexcept;

}  // namespace tavrine
