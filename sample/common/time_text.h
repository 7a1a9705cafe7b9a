// Millisecond counts as "mm:ss.mmm" text for the demo's messages and status line.
#pragma once

#include <cstdint>

// A formatted time, owned by value: the caller prints .chars and lets it go.
struct TimeText {
  char chars[32];
};

// "%02d:%02d.%03d" of minutes, seconds and milliseconds. Minutes are not wrapped at 60 (one hour
// is 60:00.000); a negative count shows as 00:00.000. Any thread.
TimeText FormatTimeMs(int32_t ms);
