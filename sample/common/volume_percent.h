// The volume as a whole percentage, shared by the status line and the volume messages.
#pragma once

#include <cstdint>

// volume * 100 in single precision, truncated toward zero (0.29999998 shows as 29). A value the
// library should never return (NaN, or beyond the int32 range) saturates instead of being
// undefined: NaN gives 0.
int32_t VolumePercent(float volume);
