/*
 * Checks two small conversions, milliseconds to a time text and a float volume to a whole percent,
 * by walking tables of inputs and exact results that include negative, huge and NaN values.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common/time_text.h"
#include "common/volume_percent.h"

namespace {

struct TimeCase {
  int32_t ms;
  const char* text;
};

TEST(FormatTimeMs, FormatsMinutesSecondsAndMilliseconds) {
  const TimeCase cases[] = {
      {0, "00:00.000"},
      {1, "00:00.001"},
      {999, "00:00.999"},
      {1000, "00:01.000"},
      {65432, "01:05.432"},
      {180000, "03:00.000"},
      {3599999, "59:59.999"},
      {3600000, "60:00.000"},       // minutes are not wrapped at 60
      {6000000, "100:00.000"},      // and grow past two digits
      {INT32_MAX, "35791:23.647"},  // the longest text
      {-1, "00:00.000"},
      {-5, "00:00.000"},
      {INT32_MIN, "00:00.000"},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(std::string(FormatTimeMs(c.ms).chars), c.text) << "ms=" << c.ms;
  }
}

struct PercentCase {
  float volume;
  int32_t percent;
};

// 0.7f is really 0.699999988, so a double product of 69.9999988 would truncate to 69. In single
// precision the product rounds to 70 before truncation. Products outside int32_t give its nearest
// limit, and NaN gives 0.
TEST(VolumePercent, TruncatesTheSinglePrecisionProductTowardZero) {
  const PercentCase cases[] = {
      {0.8f, 80},
      {1.0f, 100},
      {0.0f, 0},
      {0.29999998f, 29},
      {0.7f, 70},
      {0.70000005f, 70},
      {0.099999987f, 9},
      {-0.5f, -50},
      {1e30f, INT32_MAX},
      {-1e30f, INT32_MIN},
      {__builtin_nanf(""), 0},
  };
  for (const PercentCase& c : cases) {
    EXPECT_EQ(VolumePercent(c.volume), c.percent) << "volume=" << c.volume;
  }
}

}  // namespace
