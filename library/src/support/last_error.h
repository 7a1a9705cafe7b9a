// The per-thread text behind Opus_GetLastError. Any thread may call these; none throws.
#pragma once

#include <string>

namespace tavrine {

// Stores "<operation>: <cause>" as the calling thread's latest failure.
void SetLastError(const char* operation, const std::string& cause) noexcept;
void SetLastError(const char* operation, const char* cause) noexcept;
// Empties the calling thread's text (every entry point does so when it succeeds).
void ClearLastError() noexcept;
// The calling thread's latest failure text; empty when its latest call succeeded.
const char* LastErrorText() noexcept;

}  // namespace tavrine
