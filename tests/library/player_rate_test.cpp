// Rate changes on the rendered audio: time-stretch keeps the pitch and shortens the output,
// varispeed changes both, and positions advance at the rate.
#include "render_helpers.h"

namespace tavrine::testing {
namespace {

// Plays a two-tone fixture at several rates through the offline renderer and measures what comes
// out: length, frequency per channel and reported position. The parameterised cases run each rate
// to the end of the stream. The plain tests cover the limits of the rate setter and the return to
// 1.0, where the output must match a straight decode again.
class PlayerRate : public OfflineLibrary {};

struct RateCase {
  const char* name;
  bool stretch;  // SetPlaybackRateHQ, else SetPlaybackRate
  // Passed on only when stretch is true; the varispeed call takes no quality argument.
  int highQuality;
  float rate;
  double pitch;  // expected frequency factor
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RateCase.
void PrintTo(const RateCase& c, std::ostream* out) {
  *out << c.name;
}

class Rates : public PlayerRate, public ::testing::WithParamInterface<RateCase> {};

TEST_P(Rates, ChangeLengthAndPitchAsPromised) {
  const RateCase& c = GetParam();
  OpusPlayer* p = Load(fixtures::kStereoTone);
  if (c.stretch)
    ASSERT_EQ(OpusPlayer_SetPlaybackRateHQ(p, c.rate, c.highQuality), 1);
  else
    ASSERT_EQ(OpusPlayer_SetPlaybackRate(p, c.rate), 1);
  EXPECT_EQ(OpusPlayer_GetPlaybackRate(p), c.rate);
  OpusPlayer_Play(p);
  Stereo out = Render(48000);
  // One second of output consumes rate seconds of source: at 1.25 the position should be 1250 ms,
  // give or take 25.
  EXPECT_NEAR(OpusPlayer_GetPositionMs(p), 1000 * c.rate, 1000 * c.rate * 0.02);
  // Brings the total to the expected length plus 24000 frames, so the stream ends inside the
  // render and silence follows its last sound.
  Stereo rest = Render(static_cast<long>(fixtures::kStereoToneFrames / c.rate) + 24000 - 48000);
  out.samples.insert(out.samples.end(), rest.samples.begin(), rest.samples.end());
  const double expectedLength = fixtures::kStereoToneFrames / c.rate;
  EXPECT_NEAR(LastSound(out, 1e-3f) + 1, expectedLength, expectedLength * 0.01);
  // Leaves a quarter second out at both ends, so the start and the ending don't disturb the
  // frequency measurement.
  const long from = 12000, to = static_cast<long>(expectedLength) - 12000;
  EXPECT_NEAR(Frequency(out, 0, from, to), fixtures::kStereoLeftHz * c.pitch,
              fixtures::kStereoLeftHz * c.pitch * 0.01);
  EXPECT_NEAR(Frequency(out, 1, from, to), fixtures::kStereoRightHz * c.pitch,
              fixtures::kStereoRightHz * c.pitch * 0.01);
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 0);  // ended
}

INSTANTIATE_TEST_SUITE_P(Cases, Rates,
                         ::testing::Values(RateCase{"Stretch125Best", true, 1, 1.25f, 1.0},
                                           RateCase{"Stretch125Quick", true, 0, 1.25f, 1.0},
                                           RateCase{"Stretch075", true, 1, 0.75f, 1.0},
                                           RateCase{"Varispeed125", false, 0, 1.25f, 1.25}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerRate, RateIsClampedAndNanRefused) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_SetPlaybackRateHQ(p, 9.0f, 1);
  EXPECT_EQ(OpusPlayer_GetPlaybackRate(p), 2.0f);
  OpusPlayer_SetPlaybackRateHQ(p, 0.1f, 1);
  EXPECT_EQ(OpusPlayer_GetPlaybackRate(p), 0.5f);
  // The rate is 0.5 by now, so a refused NaN must leave exactly that behind.
  EXPECT_EQ(OpusPlayer_SetPlaybackRateHQ(p, std::nanf(""), 1), 0);
  EXPECT_EQ(OpusPlayer_GetPlaybackRate(p), 0.5f);
}

TEST_F(PlayerRate, BackToOneIsTheFileItself) {
  Stereo ref = DecodeFixture(fixtures::kStereoTone);
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_SetPlaybackRateHQ(p, 1.5f, 1);
  OpusPlayer_Play(p);
  Render(24000);
  OpusPlayer_SetPlaybackRateHQ(p, 1.0f, 1);
  Render(4800);  // the switch: ramp out, new data, ramp in
  // Read before the next render, because it names the source frame which that render starts with.
  int64_t at = OpusPlayer_GetPositionMs(p) * 48LL;
  // Positions are reported in ms; find the exact start near there and check a long stretch.
  Stereo out = Render(9600);
  long best = -1;
  // Rounding to a millisecond can hide up to 47 frames; the search allows 96, two milliseconds,
  // either way and stops at the first match.
  for (long o = at - 96; o <= at + 96 && best < 0; ++o) {
    bool same = true;
    for (long k = 0; k < 4800 && same; ++k)
      same = std::fabs(out.at(k, 0) - ref.at(o + k, 0)) < 2e-6f;
    if (same) best = o;
  }
  EXPECT_GE(best, 0) << "after returning to 1.0 the output is not the decoded file";
}

}  // namespace
}  // namespace tavrine::testing
