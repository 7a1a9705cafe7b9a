/*
 * Serves the tick from the system's uptime counter, which advances in 10-16 ms steps.
 */
#include "platform/clock.h"

#include <windows.h>

uint32_t TickCountMs() {
  return GetTickCount();
}
