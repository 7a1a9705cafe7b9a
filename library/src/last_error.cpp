/*
 * Holds one failure text per thread; each new failure replaces the last, and nothing here clears
 * it.
 */
#include "last_error.h"

#include <cmath>

namespace tavrine {
namespace {
thread_local std::string t_lastError;
}

void SetLastError(const char* operation, const std::string& cause) {
  t_lastError.assign(operation);
  t_lastError.append(": ");
  t_lastError.append(cause);
}

// The pointer holds until this thread's next SetLastError or its exit.
const char* LastErrorText() {
  return t_lastError.c_str();
}

bool RefuseNaN(const char* operation, const char* what, float value) {
  if (!std::isnan(value)) return false;
  SetLastError(operation, std::string(what) + " is not a number (ignored)");
  return true;
}

}  // namespace tavrine
