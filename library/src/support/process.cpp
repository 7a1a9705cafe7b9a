#include "support/process.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tavrine {

long CurrentProcessId() noexcept {
#ifdef _WIN32
  return 0;
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace tavrine
