#include "platform/clock.h"

#include <windows.h>

uint32_t TickCountMs() {
  return GetTickCount();
}

void SleepMs(uint32_t ms) {
  Sleep(ms);
}
