#include "last_error.h"

namespace tavrine {
namespace {
thread_local std::string t_lastError;
}

void SetLastError(const char* operation, const std::string& cause) {
  t_lastError.assign(operation);
  t_lastError.append(": ");
  t_lastError.append(cause);
}

const char* LastErrorText() {
  return t_lastError.c_str();
}

}  // namespace tavrine
