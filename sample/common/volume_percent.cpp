#include "common/volume_percent.h"

int32_t VolumePercent(float volume) {
  const float percent = volume * 100.0f;
  if (!(percent == percent)) return 0;
  // 2^31 is exactly representable; every float below it truncates into range.
  if (percent >= 2147483648.0f) return INT32_MAX;
  if (percent <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(percent);
}
