// The mixer core without a device: voices summed, the sum hard-clamped to [-1, 1] and untouched
// below full scale; removed voices are not called again.
#include "mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "handles.h"

namespace tavrine {
namespace {

class FixedVoice : public MixerVoice {
 public:
  explicit FixedVoice(float value) : value_(value) {}
  void MixInto(float* out, int frames) override {
    ++calls;
    for (int i = 0; i < 2 * frames; ++i)
      out[i] += value_ * static_cast<float>(i % 3) / 2.0f;
  }
  int calls = 0;

 private:
  float value_;
};

struct SumCase {
  const char* name;
  std::vector<float> voices;
  float expectedPeak;  // the largest |sample| of the period
};

class MixerSum : public ::testing::TestWithParam<SumCase> {};

TEST_P(MixerSum, SumsAndClamps) {
  Mixer mixer;
  std::vector<FixedVoice> voices;
  for (float v : GetParam().voices)
    voices.emplace_back(v);
  for (auto& v : voices)
    mixer.AddVoice(&v);
  std::vector<float> out(2 * 480, 123.0f);
  mixer.Render(out.data(), 480);
  float peak = 0, sum = 0;
  for (float v : GetParam().voices)
    sum += v;
  for (int i = 0; i < 2 * 480; ++i) {
    float want = sum * static_cast<float>(i % 3) / 2.0f;
    // Below full scale the sum passes bit for bit; above, it is clamped.
    ASSERT_EQ(out[i], std::fabs(want) <= 1.0f ? want : std::copysign(1.0f, want)) << i;
    peak = std::max(peak, std::fabs(out[i]));
  }
  EXPECT_EQ(peak, GetParam().expectedPeak);
  EXPECT_EQ(mixer.ClippedPeriods(), GetParam().expectedPeak == 1.0f && std::fabs(sum) > 1.0f ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MixerSum,
                         ::testing::Values(SumCase{"Silence", {}, 0.0f}, SumCase{"One", {0.5f}, 0.5f},
                                           SumCase{"TwoBelowFullScale", {0.5f, 0.49f}, 0.99f},
                                           SumCase{"Over", {0.9f, 0.9f}, 1.0f},
                                           SumCase{"NegativeOver", {-0.9f, -0.9f, -0.9f}, 1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mixer, NanBecomesSilenceAndRemovedVoicesAreNotCalled) {
  Mixer mixer;
  FixedVoice nan(std::nanf("")), kept(0.25f);
  mixer.AddVoice(&nan);
  mixer.AddVoice(&kept);
  std::vector<float> out(2 * 64);
  mixer.Render(out.data(), 64);
  for (float s : out)
    ASSERT_FALSE(std::isnan(s));
  mixer.RemoveVoice(&nan);
  mixer.Render(out.data(), 64);
  EXPECT_EQ(nan.calls, 1);
  EXPECT_EQ(kept.calls, 2);
  EXPECT_EQ(out[2], 0.25f);
  EXPECT_EQ(mixer.VoiceCount(), 1);
}

TEST(Handles, StaleHandlesAreRefusedAfterReuse) {
  HandleTable<int> table;
  Handle a = table.Insert(std::make_shared<int>(1));
  EXPECT_NE(a.Pack(), 0u);
  EXPECT_EQ(*table.Lookup(Handle::Unpack(a.Pack())), 1);
  EXPECT_NE(table.Remove(a), nullptr);
  Handle b = table.Insert(std::make_shared<int>(2));
  EXPECT_EQ(a.slot, b.slot);
  EXPECT_EQ(table.Lookup(a), nullptr);
  EXPECT_EQ(table.Remove(a), nullptr);
  EXPECT_EQ(*table.Lookup(b), 2);
  EXPECT_EQ(table.Lookup(Handle::Unpack(0)), nullptr);
}

}  // namespace
}  // namespace tavrine
