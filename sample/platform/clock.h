// Time for the key loop: a 32-bit millisecond tick. Any thread.
#pragma once

#include <cstdint>

// Milliseconds from a monotonic clock, wrapping at 2^32; only unsigned differences mean anything.
uint32_t TickCountMs();
