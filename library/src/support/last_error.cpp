#include "support/last_error.h"

#include <cmath>

namespace tavrine {
namespace {
thread_local std::string t_lastError;
// Set when the text itself could not be stored (out of memory): LastErrorText says so instead.
thread_local bool t_storeFailed = false;
}  // namespace

void SetLastError(const char* operation, const std::string& cause) noexcept {
  SetLastError(operation, cause.c_str());
}

void SetLastError(const char* operation, const char* cause) noexcept {
  try {
    t_lastError.assign(operation);
    t_lastError.append(": ");
    t_lastError.append(cause ? cause : "");
    t_storeFailed = false;
  } catch (...) {
    t_lastError.clear();
    t_storeFailed = true;
  }
}

void ClearLastError() noexcept {
  t_lastError.clear();  // keeps the capacity: no allocation on the next failure of the same size
  t_storeFailed = false;
}

const char* LastErrorText() noexcept {
  return t_storeFailed ? "out of memory (the error text could not be stored)" : t_lastError.c_str();
}

}  // namespace tavrine
