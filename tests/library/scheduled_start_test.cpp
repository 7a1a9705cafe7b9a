// Starts and stops scheduled on frames of the output clock (OpusPlayer_PlayAt, OpusPlayer_StopAt,
// OpusSePool_PlayAt), rendered offline from the library's first frame, so that an index into the
// recording is the output frame itself. The mono start-marks file is played by a player panned
// hard left and by a sound effect panned hard right: each side holds one copy, found by fitting it
// against the reference decode, and compared frame by frame with the reference times the gain and
// the ramp it should carry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/audio_format.h"
#include "core/library_context.h"
#include "core/mix_bus.h"
#include "host_helpers.h"
#include "render_helpers.h"
#include "start_fit.h"

namespace tavrine::testing {
namespace {

constexpr long kPeriod = LibraryContext::kPeriodFrames;
constexpr long kLookAhead = Mixer::kLookAheadFrames;
constexpr long kCatchUp = kStartCatchUpFrames;
const float kSideGain = static_cast<float>(std::sqrt(2.0));  // a mono file panned to one side

// The output as it left the library, from output frame 0 on.
class Recording {
 public:
  // Renders `frames` more, `step` frames a period (the periods the mixer mixes), a decode pass
  // before each as the offline library runs them.
  void Render(long frames, long step) {
    LibraryContext& context = *LibraryContext::Current();
    std::vector<float> out(2 * static_cast<size_t>(frames));
    for (long done = 0; done < frames; done += step) {
      const long n = std::min(step, frames - done);
      if (step == kPeriod) {
        ASSERT_TRUE(context.RenderOffline(out.data() + 2 * done, static_cast<int>(n)));
      } else {
        context.decoder().RunPass();
        context.mixer().Render(out.data() + 2 * done, static_cast<int>(n));
      }
    }
    samples_.insert(samples_.end(), out.begin(), out.end());
  }
  // Renders whole periods of `step` frames until output frame `end` has left.
  void RenderUntil(long end, long step) {
    if (end > Frames()) Render((end - Frames() + step - 1) / step * step, step);
  }
  long Frames() const { return static_cast<long>(samples_.size() / 2); }
  std::vector<float> Side(int channel) const {
    std::vector<float> side(samples_.size() / 2);
    for (size_t n = 0; n < side.size(); ++n)
      side[n] = samples_[2 * n + static_cast<size_t>(channel)];
    return side;
  }

 private:
  std::vector<float> samples_;
};

// The gain a copy carries k frames after it is first heard.
using Ramp = float (*)(long k);
// A player's start ramp: each frame's gain stepped before it is mixed.
float StartRamp(long k) {
  return k < kRampFrames ? static_cast<float>(k + 1) / kRampFrames : 1.0f;
}
// A sound effect from its first sample: no ramp.
float NoRamp(long) {
  return 1.0f;
}
// A sound effect joined late: ramped in, each frame's gain stepped after it is mixed.
float JoinRamp(long k) {
  return k < kRampFrames ? static_cast<float>(k) / kRampFrames : 1.0f;
}

// Where a copy of the reference lies: its first sample on output frame `lag`, heard from output
// frame `heardFrom` on (later than `lag` when it joined late), with `ramp` from there.
struct Copy {
  long lag;
  long heardFrom;
  Ramp ramp;
};

// `x` holds the copy: the 100 ms before it is heard are silent to the bit, the fit finds it at its
// lag from there, and its first 3000 frames heard are the reference times the side's gain and
// the ramp.
void ExpectCopy(const char* what, const std::vector<float>& x, const std::vector<float>& ref, const Copy& c) {
  SCOPED_TRACE(what);
  const long quietFrom = std::max(0L, c.heardFrom - 100 * kSamplesPerMs);
  double fit = 1;
  EXPECT_EQ(FindLag(x, ref, &fit, quietFrom), c.lag) << "fit residual " << fit;
  float before = 0;
  for (long n = quietFrom; n < c.heardFrom; ++n)
    before = std::max(before, std::fabs(x[n]));
  EXPECT_EQ(before, 0.0f) << "sound before output frame " << c.heardFrom;
  constexpr long kCompared = 3000;
  ASSERT_LE(c.heardFrom + kCompared, static_cast<long>(x.size()));
  ASSERT_LE(c.heardFrom + kCompared - c.lag, static_cast<long>(ref.size()));
  double worst = 0;
  long worstAt = -1;
  for (long k = 0; k < kCompared; ++k) {
    const long n = c.heardFrom + k;
    const double want = double{kSideGain} * c.ramp(k) * ref[n - c.lag];
    const double error = std::fabs(x[n] - want);
    if (error > worst) worst = error, worstAt = n;
  }
  EXPECT_LT(worst, 1e-5) << "worst at output frame " << worstAt;
}

// The end callback's reports, in order.
struct Ends {
  std::mutex mutex;
  std::vector<std::pair<int32_t, int32_t>> reports;  // voice handle, reason
  static void Record(int32_t voice, int32_t reason, void* user) {
    auto* self = static_cast<Ends*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->reports.emplace_back(voice, reason);
  }
  std::vector<std::pair<int32_t, int32_t>> Taken() {
    LibraryContext::Current()->FlushEvents();
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(reports, {});
  }
};

class Scheduled : public OfflineLibrary {
 protected:
  void SetUp() override {
    OfflineLibrary::SetUp();
    ASSERT_EQ(OpusSePool_Init(4), 1) << Opus_GetLastError();
    ASSERT_EQ(OpusSePool_SetCallback(&Ends::Record, &ends_), 1) << Opus_GetLastError();
  }

  // The output clock now: the next frame to leave the library, the frames rendered so far.
  long Now() {
    const auto rendered = static_cast<long>(LibraryContext::Current()->mixer().RenderedFrames());
    EXPECT_EQ(rendered, recording_.Frames());
    return rendered;
  }

  // A player of the start marks, panned hard left.
  OpusPlayer* LeftPlayer() {
    OpusPlayer* player = Load(fixtures::kStartMarks);
    EXPECT_EQ(OpusPlayer_SetPan(player, -1.0f), 1);
    return player;
  }
  // The start marks as a sound effect panned hard right, on `bus` (null: the default bus).
  int32_t RightEffect(int64_t outputFrame, OpusBus* bus = nullptr) {
    OpusSeParams params;
    OpusSePool_DefaultParams(&params);
    params.pan = 1.0f;
    params.bus = bus;
    const int32_t voice = OpusSePool_PlayAt(marks_.c_str(), &params, outputFrame);
    EXPECT_GE(voice, 0) << Opus_GetLastError();
    return voice;
  }

  const std::vector<float> reference_ = MonoReference(fixtures::kStartMarks);
  const std::u16string marks_ = FixturePath(fixtures::kStartMarks);
  Recording recording_;
  Ends ends_;
};

// ---- Starts ------------------------------------------------------------------------------------

struct StartCase {
  const char* name;
  // The start's mixer frame less the first one the calls can be taken for (the mixer frame
  // rendered next): 0 is the first frame of the period that takes them; negative, already past.
  long mixAhead;
  long step = kPeriod;  // frames the mixer mixes a period
  bool bus = false;     // both copies through one bus: a period mixed in blocks
  long before = 5;      // periods rendered before the calls
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class ScheduledStart : public Scheduled, public ::testing::WithParamInterface<StartCase> {};

// A player and a sound effect scheduled on one frame start on it to the sample, wherever it falls
// in a period (or a bus's block). A frame already past joins at the position the copies would
// have reached, up to the catch-up bound; past it, both play from their beginning at once.
TEST_P(ScheduledStart, APlayerAndAnEffectStartOnTheFrame) {
  const StartCase& c = GetParam();
  OpusPlayer* player = LeftPlayer();
  OpusBus* bus = nullptr;
  if (c.bus) {
    bus = OpusBus_Create();
    ASSERT_EQ(OpusPlayer_SetBus(player, bus), 1) << Opus_GetLastError();
  }
  recording_.Render(c.before * c.step, c.step);
  const long now = Now();
  const long frame = now + kLookAhead + c.mixAhead;  // the output frame asked for
  ASSERT_GE(frame, 0);
  ASSERT_EQ(OpusPlayer_PlayAt(player, frame), 1) << Opus_GetLastError();
  RightEffect(frame, bus);
  EXPECT_EQ(OpusPlayer_IsPlaying(player), 1);
  EXPECT_EQ(OpusSePool_GetActiveCount(), 1);
  recording_.RenderUntil(std::max(frame, now + kLookAhead) + 4000, c.step);

  const long joined = now + kLookAhead;  // the first output frame mixed after the calls
  Copy left{frame, frame, StartRamp}, right{frame, frame, NoRamp};
  if (c.mixAhead < -kCatchUp) {
    left = {joined, joined, StartRamp};  // from the beginning, at once
    right = {joined, joined, NoRamp};
  } else if (c.mixAhead < 0) {
    left = {frame, joined, StartRamp};  // where they would be by now
    right = {frame, joined, JoinRamp};
  }
  ExpectCopy("the player", recording_.Side(0), reference_, left);
  ExpectCopy("the sound effect", recording_.Side(1), reference_, right);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ScheduledStart,
    ::testing::Values(
        StartCase{"FirstFrameOfThePeriodThatTakesIt", 0}, StartCase{"InsideThatPeriod", 217},
        StartCase{"LastFrameOfThatPeriod", kPeriod - 1}, StartCase{"FirstFrameOfTheNextPeriod", kPeriod},
        StartCase{"FirstFrameOfAnOutputPeriod", kPeriod - kLookAhead},
        StartCase{"LastFrameOfAnOutputPeriod", 2 * kPeriod - kLookAhead - 1},
        StartCase{"TwoPeriodsAhead", 2 * kPeriod + 131}, StartCase{"TenSecondsAhead", 10 * kSampleRate + 7},
        StartCase{"BusFirstFrameOfTheSecondBlock", MixBus::kBlockFrames, 4096, true, 2},
        StartCase{"BusLastFrameOfTheFirstBlock", MixBus::kBlockFrames - 1, 4096, true, 2},
        StartCase{"BusInsideTheNextPeriod", 4096 + 2 * MixBus::kBlockFrames + 77, 4096, true, 2},
        StartCase{"AlreadyPast", -1000}, StartCase{"OnTheFirstOutputFrame", -5 * kPeriod - kLookAhead},
        StartCase{"PastTheCatchUpBound", -kCatchUp - 500, kPeriod, false, 40}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// A paused player scheduled on a frame resumes there from where it paused.
TEST_F(Scheduled, APausedPlayerResumesOnTheFrame) {
  OpusPlayer* player = LeftPlayer();
  ASSERT_EQ(OpusPlayer_Play(player), 1);
  recording_.Render(20 * kPeriod, kPeriod);
  ASSERT_EQ(OpusPlayer_Pause(player, 1), 1);
  recording_.Render(12 * kPeriod, kPeriod);
  const long paused = OpusPlayer_GetPositionSamples(player);
  const long frame = Now() + kLookAhead + 3 * kPeriod + 5;
  ASSERT_EQ(OpusPlayer_PlayAt(player, frame), 1);
  recording_.RenderUntil(frame + 4000, kPeriod);
  ExpectCopy("the player", recording_.Side(0), reference_, Copy{frame - paused, frame, StartRamp});
}

// ---- Stops -------------------------------------------------------------------------------------

struct StopCase {
  const char* name;
  // The first frame of the stop's ramp, as a mixer frame less the one rendered next when the call
  // is made; negative: nearer than the ramp, or past.
  long rampAhead;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class ScheduledStop : public Scheduled, public ::testing::WithParamInterface<StopCase> {};

// StopAt ends the stop's ramp on its frame: silent from it on, the ramp's shape (from full gain
// down, the last frame before it at 1/240) over the frames before it, the sound untouched before
// that. Too near for the whole ramp, or past, it stops at once. The player then is stopped at 0.
TEST_P(ScheduledStop, TheRampEndsOnTheFrame) {
  const StopCase& c = GetParam();
  OpusPlayer* player = LeftPlayer();
  ASSERT_EQ(OpusPlayer_SetLoop(player, 1), 1);  // the 1 s file plays on, seamlessly, until the stop
  recording_.Render(3 * kPeriod, kPeriod);
  const long start = Now() + kLookAhead + 100;
  ASSERT_EQ(OpusPlayer_PlayAt(player, start), 1);
  recording_.Render(20 * kPeriod, kPeriod);
  const long now = Now();
  const long silentFrom = now + kLookAhead + c.rampAhead + (kRampFrames - 1);  // asked for
  ASSERT_EQ(OpusPlayer_StopAt(player, silentFrom), 1) << Opus_GetLastError();
  EXPECT_EQ(OpusPlayer_IsPlaying(player), 1) << "stopped before its frame";
  const long rampFrom = now + kLookAhead + std::max(0L, c.rampAhead);
  recording_.RenderUntil(rampFrom + kRampFrames + 100 * kSamplesPerMs, kPeriod);

  const std::vector<float> left = recording_.Side(0);
  double worst = 0;
  long worstAt = -1;
  for (long n = rampFrom - 2000; n < rampFrom + kRampFrames - 1; ++n) {
    const long k = n - rampFrom;
    const double gain = k < 0 ? 1.0 : 1.0 - static_cast<double>(k + 1) / kRampFrames;
    const double error = std::fabs(
        left[n] - kSideGain * gain * reference_[static_cast<size_t>(n - start) % reference_.size()]);
    if (error > worst) worst = error, worstAt = n;
  }
  EXPECT_LT(worst, 1e-5) << "worst at output frame " << worstAt << " (the ramp from " << rampFrom << ")";
  EXPECT_NE(left[rampFrom + kRampFrames - 2], 0.0f) << "the ramp's last frame before the silence";
  float after = 0;
  for (long n = rampFrom + kRampFrames - 1; n < recording_.Frames(); ++n)
    after = std::max(after, std::fabs(left[n]));
  EXPECT_EQ(after, 0.0f) << "sound from output frame " << rampFrom + kRampFrames - 1 << " on";
  if (c.rampAhead >= 0) {
    EXPECT_EQ(rampFrom + kRampFrames - 1, silentFrom);
  }
  EXPECT_EQ(OpusPlayer_IsPlaying(player), 0);
  EXPECT_EQ(OpusPlayer_GetPositionSamples(player), 0) << "not rewound";
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ScheduledStop,
    ::testing::Values(StopCase{"RampInsideThePeriodThatTakesIt", 217},
                      StopCase{"RampFromThatPeriodsFirstFrame", 0},
                      StopCase{"SilentFromAPeriodsFirstFrame", kPeriod - (kRampFrames - 1)},
                      StopCase{"SilentFromAPeriodsLastFrame", 2 * kPeriod - 1 - (kRampFrames - 1)},
                      StopCase{"SilentFromAnOutputPeriodsFirstFrame",
                               2 * kPeriod - kLookAhead - (kRampFrames - 1)},
                      StopCase{"TwoSecondsAhead", 2 * kSampleRate + 3},
                      StopCase{"TooNearForTheWholeRamp", -100}, StopCase{"AlreadyPast", -5000}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A note: a start and a stop scheduled together. The player sounds from the one frame to the
// other and fires "started" and "stopped" once each; a stop due before the start is heard
// cancels it.
TEST_F(Scheduled, AStartAndAStopScheduledTogetherBoundTheSound) {
  struct Events {
    std::mutex mutex;
    int started = 0, stopped = 0;
  } events;
  OpusPlayer* player = LeftPlayer();
  ASSERT_EQ(OpusPlayer_SetCallbacks(
                player,
                [](void* u) {
                  auto* e = static_cast<Events*>(u);
                  std::lock_guard<std::mutex> lock(e->mutex);
                  ++e->started;
                },
                [](void* u) {
                  auto* e = static_cast<Events*>(u);
                  std::lock_guard<std::mutex> lock(e->mutex);
                  ++e->stopped;
                },
                nullptr, nullptr, &events),
            1);
  recording_.Render(2 * kPeriod, kPeriod);
  const long from = Now() + kLookAhead + 2 * kPeriod + 40, to = from + 7 * kPeriod + 123;
  ASSERT_EQ(OpusPlayer_PlayAt(player, from), 1);
  ASSERT_EQ(OpusPlayer_StopAt(player, to), 1);
  recording_.RenderUntil(to + 20 * kPeriod, kPeriod);
  const std::vector<float> left = recording_.Side(0);
  ExpectCopy("the note", left, reference_, Copy{from, from, StartRamp});
  float after = 0;
  for (long n = to; n < recording_.Frames(); ++n)
    after = std::max(after, std::fabs(left[n]));
  EXPECT_EQ(after, 0.0f);
  EXPECT_NE(left[to - 1], 0.0f);
  LibraryContext::Current()->FlushEvents();
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.started, 1);
    EXPECT_EQ(events.stopped, 1);
  }

  const long again = Now() + kLookAhead + 3 * kPeriod;
  ASSERT_EQ(OpusPlayer_PlayAt(player, again), 1);
  ASSERT_EQ(OpusPlayer_StopAt(player, again + 100), 1);  // its ramp begins before the start
  const long heardBefore = recording_.Frames();
  recording_.Render(20 * kPeriod, kPeriod);
  const std::vector<float> rest = recording_.Side(0);
  float peak = 0;
  for (long n = heardBefore; n < recording_.Frames(); ++n)
    peak = std::max(peak, std::fabs(rest[n]));
  EXPECT_EQ(peak, 0.0f) << "a start cancelled by its stop was heard";
  EXPECT_EQ(OpusPlayer_IsPlaying(player), 0);
}

// ---- A scheduled sound effect's voice ---------------------------------------------------------

// The voice is busy from the call and its end is reported once, however the play ends before it
// is heard: stopped, stolen, or caught up past the end of its clip.
TEST_F(Scheduled, AScheduledEffectHoldsItsVoiceAndReportsItsEndOnce) {
  recording_.Render(40 * kPeriod, kPeriod);
  const std::u16string ping = FixturePath(fixtures::kSePing);  // 250 ms

  // Far ahead (as far as the clock goes): busy at once, silent, stopped before it began.
  const int32_t far = OpusSePool_PlayAt(ping.c_str(), nullptr, INT64_MAX);
  ASSERT_GE(far, 0) << Opus_GetLastError();
  EXPECT_EQ(OpusSePool_GetActiveCount(), 1);
  EXPECT_EQ(OpusSePool_IsPlaying(far), 1);
  const long quietFrom = recording_.Frames();
  recording_.Render(10 * kPeriod, kPeriod);
  EXPECT_EQ(OpusSePool_GetActiveCount(), 1);
  ASSERT_EQ(OpusSePool_Stop(far), 1) << Opus_GetLastError();
  recording_.Render(2 * kPeriod, kPeriod);
  EXPECT_EQ(OpusSePool_GetActiveCount(), 0);
  EXPECT_EQ(ends_.Taken(), (std::vector<std::pair<int32_t, int32_t>>{{far, TAVRINE_SE_STOPPED}}));

  // Stolen before it began: with every voice busy, a play of higher priority takes the voice of
  // the lowest, the scheduled one, which is never heard.
  OpusSeParams low;
  OpusSePool_DefaultParams(&low);
  low.priority = 10;
  const int32_t scheduled = OpusSePool_PlayAt(ping.c_str(), &low, Now() + kLookAhead + 20 * kPeriod);
  std::vector<int32_t> loops;
  OpusSeParams looping;
  OpusSePool_DefaultParams(&looping);
  looping.flags = TAVRINE_SE_LOOP;
  looping.volume = 0.0f;  // busy and silent
  for (int i = 0; i < 3; ++i)
    loops.push_back(OpusSePool_PlayEx(ping.c_str(), &looping));
  const int32_t thief = OpusSePool_PlayEx(ping.c_str(), &looping);
  ASSERT_GE(thief, 0) << Opus_GetLastError();
  recording_.Render(30 * kPeriod, kPeriod);
  EXPECT_EQ(ends_.Taken(), (std::vector<std::pair<int32_t, int32_t>>{{scheduled, TAVRINE_SE_STOLEN}}));
  OpusSePool_StopAll();
  recording_.Render(2 * kPeriod, kPeriod);
  EXPECT_EQ(ends_.Taken().size(), 4u);

  // Due 280 ms before the call is taken: caught up past the end of its 250 ms clip, it ends at
  // once, played out.
  const int32_t late = OpusSePool_PlayAt(ping.c_str(), nullptr, Now() + kLookAhead - 280 * kSamplesPerMs);
  ASSERT_GE(late, 0) << Opus_GetLastError();
  recording_.Render(2 * kPeriod, kPeriod);
  EXPECT_EQ(OpusSePool_GetActiveCount(), 0);
  EXPECT_EQ(ends_.Taken(), (std::vector<std::pair<int32_t, int32_t>>{{late, TAVRINE_SE_ENDED}}));

  float peak = 0;
  for (float v : recording_.Side(1))
    peak = std::max(peak, std::fabs(v));
  std::vector<float> side = recording_.Side(0);
  for (long n = quietFrom; n < recording_.Frames(); ++n)
    peak = std::max(peak, std::fabs(side[n]));
  EXPECT_EQ(peak, 0.0f) << "a scheduled sound that never began was heard";
}

// Paused before its frame, a scheduled sound holds at its beginning; resumed, it plays from there
// with the pause's ramp.
TEST_F(Scheduled, AnEffectPausedBeforeItsFrameHoldsAtItsBeginning) {
  recording_.Render(2 * kPeriod, kPeriod);
  const int32_t voice = RightEffect(Now() + kLookAhead + 3 * kPeriod);
  ASSERT_EQ(OpusSePool_Pause(voice, 1), 1) << Opus_GetLastError();
  recording_.Render(10 * kPeriod, kPeriod);
  EXPECT_EQ(OpusSePool_GetActiveCount(), 1);
  const long resumed = Now() + kLookAhead;
  ASSERT_EQ(OpusSePool_Pause(voice, 0), 1) << Opus_GetLastError();
  recording_.Render(10 * kPeriod, kPeriod);
  ExpectCopy("the sound effect", recording_.Side(1), reference_, Copy{resumed, resumed, JoinRamp});
}

// ---- The host's and the offline render (Opus_InitEx, Opus_Render) -------------------------

struct RenderCase {
  const char* name;
  int32_t output;  // TAVRINE_OUTPUT_HOST or TAVRINE_OUTPUT_OFFLINE
  // Where the frame falls: on this frame of a period of the mix (0..479), or (-1) on the first
  // frame of one of the host's calls.
  long inPeriod;
};

void PrintTo(const RenderCase& c, std::ostream* os) {
  *os << c.name;
}

class ScheduledInARender : public ::testing::TestWithParam<RenderCase> {
 protected:
  void TearDown() override { Opus_FinalizeAll(); }
};

// Through Opus_Render in calls of 333 frames (so the host's calls and the mix's periods cut the
// output in different places), the frame asked of Opus_GetOutputFrame's clock is where the
// player's and the effect's first samples are in what Opus_Render handed out.
TEST_P(ScheduledInARender, APlayerAndAnEffectStartOnTheFrame) {
  const RenderCase& c = GetParam();
  constexpr int kCall = 333;
  ASSERT_TRUE(InitEx(c.output));
  const std::u16string path = FixturePath(fixtures::kStartMarks);
  OpusPlayer* player = OpusPlayer_Create();
  ASSERT_EQ(OpusPlayer_LoadFile(player, path.c_str()), 1) << Opus_GetLastError();
  ASSERT_EQ(OpusPlayer_SetPan(player, -1.0f), 1);
  ASSERT_EQ(OpusSePool_Init(4), 1) << Opus_GetLastError();
  std::vector<float> out = RenderInChunks(7 * kCall, kCall, kSampleRate, kPeriod);
  const long next = static_cast<long>(Opus_GetOutputFrame());
  ASSERT_EQ(next, static_cast<long>(out.size() / 2));
  // Far enough ahead that the mix has not reached it (it runs up to a period ahead of the clock).
  const long earliest = next + kLookAhead + 2 * kPeriod;
  long frame;
  if (c.inPeriod >= 0) {
    const long mixFrame = earliest - kLookAhead;
    frame = (mixFrame + kPeriod - 1) / kPeriod * kPeriod + c.inPeriod + kLookAhead;
  } else {
    frame = (earliest + kCall - 1) / kCall * kCall;
  }
  ASSERT_EQ(OpusPlayer_PlayAt(player, frame), 1) << Opus_GetLastError();
  OpusSeParams params;
  OpusSePool_DefaultParams(&params);
  params.pan = 1.0f;
  ASSERT_GE(OpusSePool_PlayAt(path.c_str(), &params, frame), 0) << Opus_GetLastError();
  const std::vector<float> rest = RenderInChunks(frame - next + 4000, kCall, kSampleRate, kPeriod);
  out.insert(out.end(), rest.begin(), rest.end());

  std::vector<float> left(out.size() / 2), right(out.size() / 2);
  for (size_t n = 0; n < left.size(); ++n)
    left[n] = out[2 * n], right[n] = out[2 * n + 1];
  const std::vector<float> reference = MonoReference(fixtures::kStartMarks);
  ExpectCopy("the player", left, reference, Copy{frame, frame, StartRamp});
  ExpectCopy("the sound effect", right, reference, Copy{frame, frame, NoRamp});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ScheduledInARender,
    ::testing::Values(RenderCase{"HostInsideAPeriod", TAVRINE_OUTPUT_HOST, 217},
                      RenderCase{"HostFirstFrameOfAPeriod", TAVRINE_OUTPUT_HOST, 0},
                      RenderCase{"HostLastFrameOfAPeriod", TAVRINE_OUTPUT_HOST, kPeriod - 1},
                      RenderCase{"HostFirstFrameOfACall", TAVRINE_OUTPUT_HOST, -1},
                      RenderCase{"OfflineInsideAPeriod", TAVRINE_OUTPUT_OFFLINE, 217},
                      RenderCase{"OfflineFirstFrameOfAPeriod", TAVRINE_OUTPUT_OFFLINE, 0},
                      RenderCase{"OfflineLastFrameOfAPeriod", TAVRINE_OUTPUT_OFFLINE, kPeriod - 1},
                      RenderCase{"OfflineFirstFrameOfACall", TAVRINE_OUTPUT_OFFLINE, -1}),
    [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// ---- With a device: SDL's disk driver at device pace ---------------------------------------

// Two threads schedule a player and a sound effect on one frame of a running device's output,
// each without waiting for the other: both start on one frame of what the driver wrote, and that
// is the frame asked for, but for the silent periods SDL writes before the device's first
// callback (whole periods, while the device is still paused; none in most runs): the frame
// within its period is exact. Up to 300 ms late they would still be found there, joined
// where they would be.
TEST(ScheduledOnADevice, TwoThreadsScheduleOnOneFrame) {
  const std::string file = ::testing::TempDir() + "/tavrine_scheduled_" + std::to_string(::getpid()) + ".raw";
  std::remove(file.c_str());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIODELAY", "10", 1);  // one 480-frame period every 10 ms
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  ASSERT_EQ(Opus_InternalInit(), 1) << Opus_GetLastError();
  const std::u16string path = FixturePath(fixtures::kStartMarks);
  OpusPlayer* player = OpusPlayer_Create();
  ASSERT_EQ(OpusPlayer_LoadFile(player, path.c_str()), 1) << Opus_GetLastError();
  ASSERT_EQ(OpusPlayer_SetPan(player, -1.0f), 1);
  ASSERT_EQ(OpusSePool_Init(4), 1) << Opus_GetLastError();
  OpusSeParams params;
  OpusSePool_DefaultParams(&params);
  params.pan = 1.0f;
  params.volume = 0.0f;
  ASSERT_GE(OpusSePool_PlayEx(path.c_str(), &params), 0) << Opus_GetLastError();  // decoded and cached
  params.volume = 1.0f;
  Mixer& mixer = LibraryContext::Current()->mixer();
  ASSERT_TRUE(WaitFor([&] { return mixer.RenderedFrames() >= 20 * kPeriod; }, std::chrono::seconds(20)));

  const long period = LibraryContext::Current()->PeriodFrames();
  const long frame = static_cast<long>(mixer.RenderedFrames()) + kLookAhead + 50 * kPeriod + 123;
  int32_t playerResult = 0, voice = -1;
  std::thread first([&] { playerResult = OpusPlayer_PlayAt(player, frame); });
  std::thread second([&] { voice = OpusSePool_PlayAt(path.c_str(), &params, frame); });
  first.join();
  second.join();
  EXPECT_EQ(playerResult, 1);
  EXPECT_GE(voice, 0);
  const bool rendered = WaitFor([&] { return static_cast<long>(mixer.RenderedFrames()) >= frame + 4000; },
                                std::chrono::seconds(20));
  Opus_FinalizeAll();
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
  unsetenv("SDL_AUDIODRIVER");
  ASSERT_TRUE(rendered) << "the device did not render 4000 frames past the frame within 20 s";

  const std::vector<float> raw = ReadRaw(file);
  std::remove(file.c_str());
  std::vector<float> left(raw.size() / 2), right(raw.size() / 2);
  for (size_t n = 0; n < left.size(); ++n)
    left[n] = raw[2 * n], right[n] = raw[2 * n + 1];
  const std::vector<float> reference = MonoReference(fixtures::kStartMarks);
  double fitLeft = 1, fitRight = 1;
  const long heard = FindLag(left, reference, &fitLeft), effect = FindLag(right, reference, &fitRight);
  ASSERT_GE(heard, 0) << "the player not found, fit residual " << fitLeft;
  ASSERT_GE(effect, 0) << "the sound effect not found, fit residual " << fitRight;
  EXPECT_EQ(effect, heard) << "not on one frame";
  const long preroll = heard - frame;  // written by SDL before the library's first frame
  std::printf("output frame %ld found at frame %ld of the file (%ld frames before the first callback)\n",
              frame, heard, preroll);
  // How many whole periods SDL writes first depends on how soon its thread runs (dozens on a
  // loaded machine): only their being whole periods is checked.
  EXPECT_EQ(preroll % period, 0) << "not on the frame within its period";
  EXPECT_GE(preroll, 0);
}

}  // namespace
}  // namespace tavrine::testing
