/*
 * Splits a millisecond count into fields by integer division: 61234 becomes 01:01.234.
 */
#include "common/time_text.h"

#include <cstdio>

TimeText FormatTimeMs(int32_t ms) {
  if (ms < 0) ms = 0;
  const int minutes = ms / 60000;
  const int seconds = (ms / 1000) % 60;
  const int millis = ms % 1000;
  TimeText text;
  std::snprintf(text.chars, sizeof text.chars, "%02d:%02d.%03d", minutes, seconds, millis);
  return text;
}
