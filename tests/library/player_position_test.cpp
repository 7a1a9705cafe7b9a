// Where the player plays from: seeks, loops, the repeat segment, Stop and replay after the end,
// all checked sample by sample against a straight decode of the same file.
#include "render_helpers.h"

namespace tavrine::testing {
namespace {

constexpr long kRamp = 240;  // the run ramp of a start, 5 ms
// After a jump (seek, segment wrap) the decoder matches a straight decode to about 1e-7; a
// position off by one sample would differ by up to 0.04 on these tones.
constexpr float kAfterJump = 2e-6f;

class PlayerPosition : public OfflineLibrary {};

// Index of the first output frame from which `len` frames match ref[refStart + j] within
// kAfterJump, searched in [from, to); -1 when none.
long FindMatch(const Stereo& out, const Stereo& ref, long refStart, long len, long from, long to) {
  for (long o = from; o < to && o + len <= out.frames(); ++o) {
    bool same = true;
    for (long j = 0; j < len && same; ++j)
      same = std::fabs(out.at(o + j, 0) - ref.at(refStart + j, 0)) <= kAfterJump &&
             std::fabs(out.at(o + j, 1) - ref.at(refStart + j, 1)) <= kAfterJump;
    if (same) return o;
  }
  return -1;
}

TEST_F(PlayerPosition, SeekBeforePlayStartsOnTheExactSample) {
  Stereo ref = DecodeFixture(fixtures::kStereoTone);
  OpusPlayer* p = Load(fixtures::kStereoTone);
  ASSERT_EQ(OpusPlayer_SeekMs(p, 1000), 1);
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), 1000);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  Stereo out = Render(4800);
  for (long k = kRamp; k < out.frames(); ++k) {
    ASSERT_NEAR(out.at(k, 0), ref.at(48000 + k, 0), kAfterJump) << k;
    ASSERT_NEAR(out.at(k, 1), ref.at(48000 + k, 1), kAfterJump) << k;
  }
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), 1100);
}

TEST_F(PlayerPosition, SeekWhilePlayingLandsOnTheTarget) {
  Stereo ref = DecodeFixture(fixtures::kStereoTone);
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_Play(p);
  Render(4800);
  OpusPlayer_SeekMs(p, 2500);
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), 2500);  // the target, before it is heard
  Stereo out = Render(9600);
  // After the old audio ramps out, the new starts at sample 120000 and ramps in; from the end
  // of that ramp it is the file itself.
  long at = FindMatch(out, ref, 120000 + kRamp, 2000, 0, 2400);
  ASSERT_GE(at, 0) << "the output never matches the file at the seek target";
  EXPECT_LE(at, 2 * 480 + kRamp);  // within the ramp-out period and the next one
  EXPECT_NEAR(OpusPlayer_GetPositionMs(p), 2500 + (9600 - (at - kRamp)) / 48, 1);
}

TEST_F(PlayerPosition, SeekClampsToTheStream) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_SeekMs(p, -500);
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), 0);
  OpusPlayer_SeekMs(p, 1'000'000'000'000LL);
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), OpusPlayer_GetTotalMs(p));
}

TEST_F(PlayerPosition, LoopJoinsTheEndToTheStartWithoutAGapOrARepeat) {
  Stereo ref = DecodeFixture(fixtures::kVeryShort);
  const long n = ref.frames();
  ASSERT_EQ(n, fixtures::kVeryShortFrames);
  OpusPlayer* p = Load(fixtures::kVeryShort);
  OpusPlayer_SetLoop(p, 1);
  OpusPlayer_Play(p);
  Stereo out = Render(12 * n);
  for (long k = kRamp; k < out.frames(); ++k) {
    ASSERT_EQ(out.at(k, 0), ref.at(k % n, 0)) << "frame " << k << ", pass " << k / n;
    ASSERT_EQ(out.at(k, 1), ref.at(k % n, 1)) << "frame " << k << ", pass " << k / n;
  }
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);
}

struct SegmentCase {
  const char* name;
  long startMs;  // where playback starts
  int segStartMs, segEndMs;
};

void PrintTo(const SegmentCase& c, std::ostream* out) {
  *out << c.name;
}

class RepeatSegment : public PlayerPosition, public ::testing::WithParamInterface<SegmentCase> {};

TEST_P(RepeatSegment, LoopsTheSegmentSampleExactly) {
  const SegmentCase& c = GetParam();
  Stereo ref = DecodeFixture(fixtures::kStereoTone);
  OpusPlayer* p = Load(fixtures::kStereoTone);
  ASSERT_EQ(OpusPlayer_SetRepeatSegment(p, c.segStartMs, c.segEndMs), 1) << Opus_GetLastError();
  OpusPlayer_SeekMs(p, c.startMs);
  OpusPlayer_Play(p);
  const long a = c.segStartMs * 48L, b = c.segEndMs * 48L;
  long pos = c.startMs * 48L;
  // At least a second: a segment of a millisecond wraps a thousand times in it.
  Stereo out = Render(std::max(4 * (b - a), 48000L) + (a > pos ? a - pos : 0));
  for (long k = 0; k < out.frames(); ++k, ++pos) {
    if (pos == b) pos = a;
    if (k < kRamp) continue;
    ASSERT_NEAR(out.at(k, 0), ref.at(pos, 0), kAfterJump) << "frame " << k;
    ASSERT_NEAR(out.at(k, 1), ref.at(pos, 1), kAfterJump) << "frame " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RepeatSegment,
                         ::testing::Values(SegmentCase{"FromItsStart", 1000, 1000, 1100},
                                           SegmentCase{"FromBeforeIt", 900, 1000, 1100},
                                           SegmentCase{"ShortSegment", 3000, 3000, 3005},
                                           SegmentCase{"OneMillisecond", 4000, 4000, 4001},
                                           SegmentCase{"OneMillisecondFromBefore", 3990, 4000, 4001}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerPosition, ClearedSegmentPlaysOn) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_SetRepeatSegment(p, 0, 100);
  OpusPlayer_Play(p);
  Render(4800 * 3);
  const int32_t cleared = OpusPlayer_GetPositionMs(p);
  EXPECT_LE(cleared, 100);
  OpusPlayer_ClearRepeatSegment(p);
  // At once, although the audio decoded ahead held wraps: a second on, a second further.
  Render(48000);
  EXPECT_NEAR(OpusPlayer_GetPositionMs(p), cleared + 1000, 1);
}

TEST_F(PlayerPosition, StopReturnsToZeroAndFallsSilent) {
  Stereo ref = DecodeFixture(fixtures::kStereoTone);
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_Play(p);
  Render(9600);
  OpusPlayer_Stop(p);
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), 0);
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 0);
  Stereo out = Render(4800);
  // Ramped out: no step beyond the tone's own (2 pi 660 / 48000 * 0.5 = 0.043); a cut would
  // jump by up to 0.5.
  EXPECT_LT(MaxStep(out, 0, out.frames()), 0.05f);
  EXPECT_EQ(Peak(out, 480, out.frames()), 0.0f);
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), 0);
  OpusPlayer_Play(p);
  out = Render(2400);
  for (long k = kRamp; k < out.frames(); ++k)
    ASSERT_EQ(out.at(k, 0), ref.at(k, 0)) << k;
}

TEST_F(PlayerPosition, EndStopsAtTheEndAndPlayStartsAgainFromZero) {
  Stereo ref = DecodeFixture(fixtures::kVeryShort);
  OpusPlayer* p = Load(fixtures::kVeryShort);
  OpusPlayer_Play(p);
  Stereo out = Render(4 * ref.frames());
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 0);
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), OpusPlayer_GetTotalMs(p));
  EXPECT_EQ(Peak(out, ref.frames(), out.frames()), 0.0f);  // nothing after the last sample
  OpusPlayer_Play(p);
  out = Render(ref.frames());
  for (long k = kRamp; k < out.frames(); ++k)
    ASSERT_EQ(out.at(k, 0), ref.at(k, 0)) << k;
}

}  // namespace
}  // namespace tavrine::testing
