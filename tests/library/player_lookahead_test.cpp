// Loop and repeat-segment changes made while the player has audio decoded ahead: they take effect
// at the frame they are made, joined without a gap or a click, checked sample by sample against
// a straight decode.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "render_helpers.h"

namespace tavrine::testing {
namespace {

constexpr long kRamp = 240;          // the run ramp of a start, 5 ms
constexpr float kAfterJump = 2e-6f;  // a decode after a seek against a straight one
// The steepest step of the 660 Hz tone at 0.5 is 0.043; a cut or a jump steps by up to 0.5.
constexpr float kNoClick = 0.05f;
constexpr long kPerMs = fixtures::kRate / 1000;

// Frames rendered in periods of `period` frames, a decode pass before each; 0 renders as the
// offline library does (10 ms periods).
Stereo RenderIn(long frames, int period) {
  if (period == 0) return Render(frames);
  return RenderAligned(frames, [period](float* out, long frames) {
    LibraryContext* context = LibraryContext::Current();
    for (long done = 0; done < frames;) {
      int n = static_cast<int>(std::min<long>(period, frames - done));
      context->decoder().RunPass();
      context->mixer().Render(out + 2 * done, n);
      done += n;
    }
  });
}

struct Settings {
  bool loop;
  int segStartMs, segEndMs;  // segStartMs < 0: no segment
  bool HasSegment() const { return segStartMs >= 0; }
};
constexpr Settings kPlain{false, -1, -1};
constexpr Settings kLooped{true, -1, -1};

// Source position of each output frame when `before` holds for the first `changeAt` frames and
// `after` from then on; -1 once the stream has ended.
std::vector<long> ExpectedPositions(long seek, long changeAt, long frames, Settings before, Settings after,
                                    long total) {
  std::vector<long> positions;
  long pos = seek;
  for (long k = 0; k < frames; ++k) {
    const Settings& s = k < changeAt ? before : after;
    if (pos >= 0 && s.HasSegment() && pos == s.segEndMs * kPerMs) pos = s.segStartMs * kPerMs;
    if (pos >= total) pos = s.loop ? 0 : -1;
    positions.push_back(pos);
    if (pos >= 0) ++pos;
  }
  return positions;
}

void Apply(OpusPlayer* p, const Settings& from, const Settings& to) {
  if (from.loop != to.loop) {
    ASSERT_EQ(OpusPlayer_SetLoop(p, to.loop ? 1 : 0), 1) << Opus_GetLastError();
  }
  if (from.segStartMs == to.segStartMs && from.segEndMs == to.segEndMs) return;
  if (to.HasSegment()) {
    ASSERT_EQ(OpusPlayer_SetRepeatSegment(p, to.segStartMs, to.segEndMs), 1) << Opus_GetLastError();
  } else {
    ASSERT_EQ(OpusPlayer_ClearRepeatSegment(p), 1) << Opus_GetLastError();
  }
}

struct LookaheadCase {
  const char* name;
  Settings before, after;
  int seekMs;    // playback starts here
  int changeMs;  // played this long before the change, so the decoder has run ahead
  int afterMs;   // rendered after the change
};

// Every change lands 50 ms before the point where the old and the new settings part (the end of
// the stream, or a segment end), with up to 213 ms decoded ahead under the old ones. Segment
// lengths are whole periods of both tones (multiples of 50 ms), so a right wrap is smooth.
const LookaheadCase kCases[] = {
    {"LoopTurnedOnNearTheEnd", kPlain, kLooped, 4700, 250, 300},
    {"LoopTurnedOffNearTheEnd", kLooped, kPlain, 4700, 250, 300},
    {"SegmentSetWithItsEndAhead", kPlain, {false, 1000, 1250}, 1000, 200, 400},
    {"SegmentClearedBeforeItsEnd", {false, 1000, 1400}, kPlain, 1000, 350, 300},
    {"SegmentEndMovedBehindThePosition", {false, 1000, 1400}, {false, 1000, 1300}, 1000, 350, 300},
    {"SegmentSetBeyondTheLoopWrap", kLooped, {true, 0, 50}, 4900, 50, 400},
};

void PrintTo(const LookaheadCase& c, std::ostream* os) {
  *os << c.name;
}

class PlayerLookahead : public OfflineLibrary,
                        public ::testing::WithParamInterface<std::tuple<LookaheadCase, int>> {};

TEST_P(PlayerLookahead, ChangeTakesEffectAtOnceWithoutAClick) {
  const LookaheadCase& c = std::get<0>(GetParam());
  const int period = std::get<1>(GetParam());
  Stereo ref = DecodeFixture(fixtures::kStereoTone);
  const long total = ref.frames();
  OpusPlayer* p = Load(fixtures::kStereoTone);
  Apply(p, kPlain, c.before);
  OpusPlayer_SeekMs(p, c.seekMs);
  ASSERT_EQ(OpusPlayer_Play(p), 1);

  const long changeAt = c.changeMs * kPerMs, frames = changeAt + c.afterMs * kPerMs;
  Stereo out = RenderIn(changeAt, period);
  Apply(p, c.before, c.after);
  Stereo rest = RenderIn(frames - changeAt, period);
  out.samples.insert(out.samples.end(), rest.samples.begin(), rest.samples.end());

  std::vector<long> expected =
      ExpectedPositions(c.seekMs * kPerMs, changeAt, frames, c.before, c.after, total);
  for (long k = kRamp; k < frames; ++k) {
    for (int ch = 0; ch < 2; ++ch) {
      if (expected[k] < 0)
        ASSERT_EQ(out.at(k, ch), 0.0f) << "frame " << k << " after the end";
      else
        ASSERT_NEAR(out.at(k, ch), ref.at(expected[k], ch), kAfterJump)
            << "frame " << k << " (" << k - changeAt << " after the change), source " << expected[k];
    }
  }
  EXPECT_LT(MaxStep(out, kRamp, frames), kNoClick);
  if (expected.back() < 0) {
    EXPECT_EQ(OpusPlayer_IsPlaying(p), 0);
    EXPECT_EQ(OpusPlayer_GetPositionMs(p), OpusPlayer_GetTotalMs(p));
  } else {
    EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);
    EXPECT_EQ(OpusPlayer_GetPositionMs(p), (expected.back() + 1) / kPerMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerLookahead,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(0, 4096)),
                         [](const auto& info) {
                           int period = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) +
                                  (period ? "_Period" + std::to_string(period) : std::string());
                         });

class PlayerLookaheadLate : public OfflineLibrary {};

// The re-decoded data comes after the old data has run out (here: no decode pass in between):
// silence until it is there, then the loop goes on with a ramp, not a click, and never ends.
TEST_F(PlayerLookaheadLate, LoopTurnedOnTooLateResumesFromTheStartWithARamp) {
  Stereo ref = DecodeFixture(fixtures::kStereoTone);
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_SeekMs(p, 4700);
  OpusPlayer_Play(p);
  Render(250 * kPerMs);
  OpusPlayer_SetLoop(p, 1);
  const Stereo stale = RenderAligned(100 * kPerMs, [](float* out, long frames) {  // no decode pass
    LibraryContext::Current()->mixer().Render(out, static_cast<int>(frames));
  });
  for (long k = 0; k < 50 * kPerMs; ++k)
    ASSERT_NEAR(stale.at(k, 0), ref.at(4950 * kPerMs + k, 0), kAfterJump) << k;
  EXPECT_EQ(Peak(stale, 50 * kPerMs, stale.frames()), 0.0f);  // the end of the old data, no more
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);

  Stereo out = Render(100 * kPerMs);
  EXPECT_LT(MaxStep(out, 0, out.frames()), kNoClick);
  EXPECT_GT(Peak(out, 0, kRamp), 0.0f);
  for (long k = kRamp; k < out.frames(); ++k)
    ASSERT_NEAR(out.at(k, 1), ref.at(k, 1), kAfterJump) << k;
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);
}

// Time-stretched, the change takes effect at once too, through a ramped switch.
TEST_F(PlayerLookaheadLate, LoopTurnedOnNearTheEndWhileStretchingLoops) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  ASSERT_EQ(OpusPlayer_SetPlaybackRateHQ(p, 1.25f, 1), 1);
  OpusPlayer_SeekMs(p, 4700);
  OpusPlayer_Play(p);
  Render(200 * kPerMs);  // 250 ms of source
  ASSERT_NEAR(OpusPlayer_GetPositionMs(p), 4950, 15);
  OpusPlayer_SetLoop(p, 1);
  Stereo out = Render(400 * kPerMs);  // 500 ms of source: past the end and round again
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);
  EXPECT_NEAR(OpusPlayer_GetPositionMs(p), 450, 30);
  EXPECT_NEAR(Rms(out, 0, 0, out.frames()), 0.5 / std::sqrt(2.0), 0.02);  // no gap
  EXPECT_LT(MaxStep(out, 0, out.frames()), kNoClick);
}

// With a real device thread and the decode worker running, changes race the audio thread and the
// decoder; after a burst of them near the end, the last settings (loop on, no segment) hold.
TEST(PlayerLookaheadThreads, LastOfABurstOfChangesHolds) {
  ASSERT_EQ(Opus_InternalInit(), 1) << Opus_GetLastError();  // the dummy driver: real-time paced
  OpusPlayer* p = OpusPlayer_Create();
  std::u16string path = FixturePath(fixtures::kStereoTone);
  ASSERT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << Opus_GetLastError();
  OpusPlayer_SetLoop(p, 1);
  OpusPlayer_SeekMs(p, 4600);
  OpusPlayer_Play(p);
  for (int i = 0; i < 200 && OpusPlayer_GetPositionMs(p) < 4750; ++i) {
    OpusPlayer_SetLoop(p, 0);
    OpusPlayer_SetLoop(p, 1);
    if (i % 2)
      OpusPlayer_SetRepeatSegment(p, 4600, 4800);
    else
      OpusPlayer_ClearRepeatSegment(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  OpusPlayer_ClearRepeatSegment(p);
  // Generous for a loaded machine: the end is at most 400 ms of playback away.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && OpusPlayer_GetPositionMs(p) >= 1000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LT(OpusPlayer_GetPositionMs(p), 1000) << "never looped round to the start\n"
                                               << OpusPlayer_DumpState(p) << Opus_DebugSimd();
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);
  Opus_FinalizeAll();
}

}  // namespace
}  // namespace tavrine::testing
