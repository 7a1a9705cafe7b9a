// The per-thread text behind Opus_GetLastError. Any thread may call these.
#pragma once

#include <string>

namespace tavrine {

// Stores "<operation>: <cause>" as the calling thread's latest failure.
void SetLastError(const char* operation, const std::string& cause);
// The calling thread's latest failure text; empty when nothing has failed on this thread.
const char* LastErrorText();
// For setters that refuse NaN: true, with "<operation>: <what> is not a number (ignored)" as the
// failure, when `value` is NaN.
bool RefuseNaN(const char* operation, const char* what, float value);

}  // namespace tavrine
