// Shared helpers of the library tests: an offline library per test, rendering through it,
// reference decodes and simple measurements of the audio.
#pragma once

#include <gtest/gtest.h>
#include <opus/opusfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixtures.h"
#include "library_context.h"
#include "tavrine.h"
#include "text.h"

namespace tavrine::testing {

// Interleaved stereo frames.
struct Stereo {
  std::vector<float> s;
  long Frames() const { return static_cast<long>(s.size() / 2); }
  float L(long i) const { return s[2 * i]; }
  float R(long i) const { return s[2 * i + 1]; }
};

inline std::u16string FixturePath(const char* name) {
  return Utf8ToUtf16(fixtures::Path(name));
}

inline Stereo Render(long frames) {
  Stereo out;
  out.s.resize(2 * frames);
  EXPECT_TRUE(LibraryContext::Current()->RenderOffline(out.s.data(), static_cast<int>(frames)));
  return out;
}

// The whole file decoded straight with opusfile, as the player should play it.
inline Stereo DecodeStraight(const char* name) {
  Stereo out;
  int error = 0;
  OggOpusFile* f = op_open_file(fixtures::Path(name).c_str(), &error);
  EXPECT_NE(f, nullptr) << error;
  if (!f) return out;
  float buf[2 * 5760];
  int n;
  while ((n = op_read_float_stereo(f, buf, 2 * 5760)) > 0)
    out.s.insert(out.s.end(), buf, buf + 2 * n);
  op_free(f);
  return out;
}

inline double Rms(const Stereo& a, int channel, long from, long to) {
  double sum = 0;
  for (long i = from; i < to; ++i)
    sum += double(a.s[2 * i + channel]) * a.s[2 * i + channel];
  return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

inline float MaxAbs(const Stereo& a, long from, long to) {
  float m = 0;
  for (long i = 2 * from; i < 2 * to; ++i)
    m = std::max(m, std::fabs(a.s[i]));
  return m;
}

// Largest sample-to-sample step of either channel in [from, to).
inline float MaxStep(const Stereo& a, long from, long to) {
  float m = 0;
  for (long i = std::max(from, 1L); i < to; ++i)
    for (int c = 0; c < 2; ++c)
      m = std::max(m, std::fabs(a.s[2 * i + c] - a.s[2 * (i - 1) + c]));
  return m;
}

// Frequency from rising zero crossings with linear interpolation, over [from, to).
inline double Frequency(const Stereo& a, int channel, long from, long to) {
  double first = -1, last = -1;
  int crossings = 0;
  for (long i = from + 1; i < to; ++i) {
    float x0 = a.s[2 * (i - 1) + channel], x1 = a.s[2 * i + channel];
    if (x0 < 0 && x1 >= 0) {
      double t = (i - 1) + x0 / (x0 - x1);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * fixtures::kRate / (last - first) : 0.0;
}

// First frame whose magnitude exceeds `threshold`, or -1.
inline long FirstSound(const Stereo& a, float threshold = 1e-4f) {
  for (long i = 0; i < a.Frames(); ++i)
    if (std::fabs(a.L(i)) > threshold || std::fabs(a.R(i)) > threshold) return i;
  return -1;
}

// An offline library for each test, finalized afterwards.
class OfflineLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string cause;
    ASSERT_TRUE(InitOffline(&cause)) << cause;
  }
  void TearDown() override { Opus_FinalizeAll(); }

  // A player with a fixture loaded.
  OpusPlayer* Load(const char* name) {
    OpusPlayer* p = OpusPlayer_Create();
    EXPECT_NE(p, nullptr) << Opus_GetLastError();
    std::u16string path = FixturePath(name);
    EXPECT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << Opus_GetLastError();
    return p;
  }
};

}  // namespace tavrine::testing
