// Sound-effect voices with parameters through the C API, rendered offline and measured: pan,
// pitch (length, frequency, bit for bit at 1, bends of a loop without a click), volume, pause,
// priorities and stealing, the end callback for every way a sound ends, per-voice buses, and
// what the parameters refuse or clamp (read back by rendering).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "render_helpers.h"

namespace tavrine::testing {
namespace {

namespace fx = fixtures;

constexpr long kPeriod = LibraryContext::kPeriodFrames;
constexpr long kSlew = 240;       // volume, pan and pause ramps: 5 ms
constexpr long kPitchSlew = 480;  // 10 ms
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr long kSize = static_cast<long>(sizeof(OpusSeParams));

OpusSeParams Defaults() {
  OpusSeParams p;
  std::memset(&p, 0x5a, sizeof p);
  OpusSePool_DefaultParams(&p);
  return p;
}

OpusSeParams WithPan(float pan) {
  OpusSeParams p = Defaults();
  p.pan = pan;
  return p;
}
OpusSeParams WithPitch(float pitch, uint32_t flags = 0) {
  OpusSeParams p = Defaults();
  p.pitch = pitch;
  p.flags = flags;
  return p;
}
OpusSeParams WithPriority(int32_t priority, float volume = 0.1f) {
  OpusSeParams p = Defaults();
  p.priority = priority;
  p.volume = volume;
  return p;
}
OpusSeParams WithBus(OpusBus* bus) {
  OpusSeParams p = Defaults();
  p.bus = bus;
  return p;
}

int32_t PlayEx(const char* fixture, const OpusSeParams& params) {
  const std::u16string path = FixturePath(fixture);
  return OpusSePool_PlayEx(path.c_str(), &params);
}
int32_t Play(const char* fixture, float volume = 1.0f) {
  const std::u16string path = FixturePath(fixture);
  return OpusSePool_Play(path.c_str(), volume);
}

void Append(Stereo& to, const Stereo& more) {
  to.samples.insert(to.samples.end(), more.samples.begin(), more.samples.end());
}

// Frames [from, to) of `s`.
Stereo Slice(const Stereo& s, long from, long to) {
  Stereo out;
  out.samples.assign(s.samples.begin() + 2 * from, s.samples.begin() + 2 * std::min(to, s.frames()));
  return out;
}

// The first frame at which a and b differ in their bits, -1 when they hold the same samples.
long FirstDifference(const Stereo& a, const Stereo& b) {
  if (a.frames() != b.frames()) return std::min(a.frames(), b.frames());
  for (long i = 0; i < 2 * a.frames(); ++i)
    if (std::memcmp(&a.samples[i], &b.samples[i], sizeof(float)) != 0) return i / 2;
  return -1;
}

// The largest |out - gain * ref| of one channel over frames [from, to).
double Deviation(const Stereo& out, const Stereo& ref, int channel, double gain, long from, long to) {
  double worst = 0;
  for (long i = from; i < std::min({to, out.frames(), ref.frames()}); ++i)
    worst = std::max(worst, std::abs(out.at(i, channel) - gain * ref.at(i, channel)));
  return worst;
}

// `play` started on a silent pool, `frames` of it rendered; then every sound is stopped and its
// ramp rendered, so the next render starts from silence again.
template <class PlayFn>
Stereo Solo(PlayFn play, long frames) {
  const int32_t h = play();
  EXPECT_GE(h, 0) << Opus_GetLastError();
  Stereo out = Render(frames);
  OpusSePool_StopAll();
  Render(2 * kPeriod);
  return out;
}

// The end callback's reports, as they arrive on the event thread.
class EndLog {
 public:
  struct Report {
    int32_t handle, reason;
    bool onEventThread;
  };

  EndLog() = default;
  EndLog(const EndLog&) = delete;
  EndLog& operator=(const EndLog&) = delete;
  // Removes the callback (the library's, which would tell this log of the sounds still playing
  // when the pool goes); when it returns, no call into this log runs.
  ~EndLog() {
    if (LibraryContext::Current()) OpusSePool_SetCallback(nullptr, nullptr);
  }

  static void Callback(int32_t handle, int32_t reason, void* user) {
    auto* log = static_cast<EndLog*>(user);
    LibraryContext* context = LibraryContext::Current();
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->reports_.push_back({handle, reason, context && context->OnEventThread()});
    log->cv_.notify_all();
  }
  void Install() { ASSERT_EQ(OpusSePool_SetCallback(Callback, this), 1) << Opus_GetLastError(); }

  // Every report of an event posted so far: the library's flush (within a deadline), then a
  // deadline for at least `atLeast` reports in all.
  std::vector<Report> Flushed(size_t atLeast = 0) {
    WithinDeadline("the event flush", std::chrono::seconds(30),
                   [] { LibraryContext::Current()->FlushEvents(); });
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return reports_.size() >= atLeast; });
    return reports_;
  }
  // The reasons `handle` was reported with, in order.
  std::vector<int32_t> ReasonsOf(int32_t handle, size_t atLeast = 0) {
    std::vector<int32_t> reasons;
    for (const Report& r : Flushed(atLeast))
      if (r.handle == handle) reasons.push_back(r.reason);
    return reasons;
  }
  // Forgets every report so far (of the events posted so far: flushed first).
  void Clear() {
    Flushed();
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Report> reports_;
};

const std::vector<int32_t> kNone{};
const std::vector<int32_t> kEnded{TAVRINE_SE_ENDED};
const std::vector<int32_t> kStopped{TAVRINE_SE_STOPPED};
const std::vector<int32_t> kStolen{TAVRINE_SE_STOLEN};

class SeVoices : public OfflineLibrary {
 protected:
  void Init(int voices) { ASSERT_EQ(OpusSePool_Init(voices), 1) << Opus_GetLastError(); }
};

// ---- Defaults -------------------------------------------------------------------------------

TEST_F(SeVoices, DefaultParamsFillEveryFieldAndNullIsIgnored) {
  const OpusSeParams p = Defaults();
  EXPECT_EQ(p.size, sizeof(OpusSeParams));
  EXPECT_EQ(p.volume, 1.0f);
  EXPECT_EQ(p.pan, 0.0f);
  EXPECT_EQ(p.pitch, 1.0f);
  EXPECT_EQ(p.priority, 128);
  EXPECT_EQ(p.flags, 0u);
  EXPECT_EQ(p.bus, nullptr);
  OpusPlayer_GetVolume(nullptr);  // a failure to clear
  OpusSePool_DefaultParams(nullptr);
  EXPECT_STREQ(Opus_GetLastError(), "");
  Opus_FinalizeAll();  // and with the library down
  const OpusSeParams down = Defaults();
  EXPECT_EQ(std::memcmp(&p, &down, sizeof p), 0);
  ASSERT_TRUE(InitOffline());
}

// ---- Pan ------------------------------------------------------------------------------------

// Given in the parameters, the pan holds from the first frame: the player's law, equal power on
// a mono file (unity at the centre), balance on a stereo one; the far side of a hard pan silent
// to the bit.
TEST_F(SeVoices, PanFromTheParamsFollowsThePlayersLawFromTheFirstFrame) {
  Init(4);
  struct Case {
    const char* file;
    float pan;
    double left, right;
  };
  const double r2 = std::sqrt(2.0);
  const std::vector<Case> cases = {
      {fx::kMonoTone, -1.0f, r2, 0.0},
      {fx::kMonoTone, -0.5f, r2 * std::cos(M_PI / 8), r2 * std::sin(M_PI / 8)},
      {fx::kMonoTone, 0.0f, 1.0, 1.0},
      {fx::kMonoTone, 0.5f, r2 * std::cos(3 * M_PI / 8), r2 * std::sin(3 * M_PI / 8)},
      {fx::kMonoTone, 1.0f, 0.0, r2},
      {fx::kStereoTone, -1.0f, 1.0, 0.0},
      {fx::kStereoTone, -0.5f, 1.0, 0.5},
      {fx::kStereoTone, 0.25f, 0.75, 1.0},
      {fx::kStereoTone, 1.0f, 0.0, 1.0},
  };
  constexpr long kFrames = 20 * kPeriod;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at pan " + std::to_string(c.pan));
    const Stereo ref = DecodeFixture(c.file);
    const Stereo out = Solo([&] { return PlayEx(c.file, WithPan(c.pan)); }, kFrames);
    EXPECT_LT(Deviation(out, ref, 0, c.left, 0, kFrames), 1e-6);
    EXPECT_LT(Deviation(out, ref, 1, c.right, 0, kFrames), 1e-6);
    if (c.left == 0.0) {
      EXPECT_EQ(Peak(out, 0, kFrames, 0), 0.0f) << "the left side is not silent";
    }
    if (c.right == 0.0) {
      EXPECT_EQ(Peak(out, 0, kFrames, 1), 0.0f) << "the right side is not silent";
    }
    EXPECT_GT(Peak(out, 0, kFrames), 0.4f);
  }
}

// Set on a sounding voice the pan slews over 5 ms, without a step beyond the slew's, then holds
// the law exactly: hard left leaves the right side silent to the bit, hard right the left.
TEST_F(SeVoices, PanSetOnASoundingVoiceSlewsThenSilencesTheFarSide) {
  Init(4);
  const Stereo mono = DecodeFixture(fx::kMonoTone), stereo = DecodeFixture(fx::kStereoTone);
  const double r2 = std::sqrt(2.0);
  struct Step {
    float pan;
    double left, right;  // the gains after the slew
  };
  struct Case {
    const char* file;
    const Stereo* ref;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {fx::kMonoTone, &mono, {{-1.0f, r2, 0.0}, {0.0f, 1.0, 1.0}, {1.0f, 0.0, r2}, {0.0f, 1.0, 1.0}}},
      {fx::kStereoTone, &stereo, {{0.5f, 0.5, 1.0}, {0.0f, 1.0, 1.0}, {-1.0f, 1.0, 0.0}, {0.0f, 1.0, 1.0}}},
  };
  constexpr long kHold = 10 * kPeriod;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const int32_t h = PlayEx(c.file, Defaults());
    ASSERT_GE(h, 0) << Opus_GetLastError();
    long at = kHold;
    Stereo out = Render(kHold);
    double left = 1.0, right = 1.0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE("to pan " + std::to_string(s.pan));
      ASSERT_EQ(OpusSePool_SetPan(h, s.pan), 1) << Opus_GetLastError();
      const Stereo part = Render(kHold);
      Append(out, part);
      // Each side moves monotonically from its gain to the new one, by no more than a 5 ms slew
      // of the pan asks a frame (1/240 of full scale, a little more where the law bends).
      for (int ch = 0; ch < 2; ++ch) {
        const double from = ch == 0 ? left : right, to = ch == 0 ? s.left : s.right;
        double last = from;
        long lastAt = -1;
        for (long i = 0; i < kSlew + kPeriod; ++i) {
          const double x = c.ref->at(at + i, ch);
          if (std::abs(x) < 0.1) continue;
          const double g = part.at(i, ch) / x;
          ASSERT_LE(std::abs(g - last), 1.2 * (i - lastAt) / 240.0 + 1e-4)
              << "channel " << ch << " frame " << i;
          ASSERT_GE(g, std::min(from, to) - 1e-4) << "channel " << ch << " frame " << i;
          ASSERT_LE(g, std::max(from, to) + 1e-4) << "channel " << ch << " frame " << i;
          last = g, lastAt = i;
        }
      }
      const Stereo ref = Slice(*c.ref, at, at + kHold);
      EXPECT_LT(Deviation(part, ref, 0, s.left, kSlew, kHold), 1e-6);
      EXPECT_LT(Deviation(part, ref, 1, s.right, kSlew, kHold), 1e-6);
      if (s.left == 0.0) {
        EXPECT_EQ(Peak(part, kSlew, kHold, 0), 0.0f) << "the left side is not silent";
      }
      if (s.right == 0.0) {
        EXPECT_EQ(Peak(part, kSlew, kHold, 1), 0.0f) << "the right side is not silent";
      }
      left = s.left, right = s.right;
      at += kHold;
    }
    OpusSePool_StopAll();
    Render(2 * kPeriod);
  }
}

// ---- Pitch ----------------------------------------------------------------------------------

// Renders until `handle` has stopped playing, a frame at a time from `expected - tolerance` on;
// returns the frames it played (-1 when it still played at `expected + tolerance`) and appends
// what was rendered to `out`.
long RenderUntilEnded(int32_t handle, long expected, long tolerance, Stereo* out) {
  Append(*out, Render(expected - tolerance));
  if (OpusSePool_IsPlaying(handle) != 1) return out->frames();
  for (long n = 0; n <= 2 * tolerance; ++n) {
    Append(*out, Render(1));
    if (OpusSePool_IsPlaying(handle) == 0) return out->frames();
  }
  return -1;
}

// Varispeed: pitch p plays the clip in 1/p of its frames at p times its frequency; the voice ends
// then (IsPlaying, the active count, the end callback with ENDED) and so does its sound.
TEST_F(SeVoices, PitchScalesTheLengthAndTheFrequencyTogether) {
  Init(4);
  EndLog log;
  log.Install();
  constexpr long kTolerance = 4;  // frames
  for (const float pitch : {2.0f, 0.5f, 4.0f, 0.25f, 1.5f, 0.7f, 1.0f}) {
    SCOPED_TRACE("pitch " + std::to_string(pitch));
    const long expected = std::lround(fx::kLoopToneFrames / pitch);
    const int32_t h = PlayEx(fx::kLoopTone, WithPitch(pitch));
    ASSERT_GE(h, 0) << Opus_GetLastError();
    Stereo out;
    const long ended = RenderUntilEnded(h, expected, kTolerance, &out);
    ASSERT_NE(ended, -1) << "still playing " << kTolerance << " frames after " << expected;
    EXPECT_NEAR(ended, expected, kTolerance) << "the voice ended after " << ended << " frames";
    EXPECT_EQ(OpusSePool_GetActiveCount(), 0);
    Append(out, Render(2 * kPeriod));
    const long lastSound = LastSound(out, 0.05f);
    // The tone ends on a zero crossing: its last two source frames lie below the threshold.
    EXPECT_NEAR(lastSound, expected, kTolerance + 2 / pitch) << "its sound ended elsewhere";
    EXPECT_EQ(Peak(out, expected + kTolerance, out.frames()), 0.0f);
    const double hz = Frequency(out, 0, expected / 4, 3 * expected / 4);
    EXPECT_NEAR(hz, fx::kLoopToneHz * pitch, 0.002 * fx::kLoopToneHz * pitch);
    EXPECT_NEAR(Rms(out, 0, expected / 4, 3 * expected / 4), fx::kToneAmplitude / std::sqrt(2.0), 0.01);
    EXPECT_EQ(log.ReasonsOf(h, 1), kEnded);
    std::printf(
        "[ measured ] pitch %.2f: ended after %ld frames, last sound at %ld (%ld expected), %.2f Hz\n", pitch,
        ended, lastSound, expected, hz);
  }
  for (const EndLog::Report& r : log.Flushed())
    EXPECT_TRUE(r.onEventThread) << "the end callback ran off the event thread";
}

// At pitch exactly 1 a voice reads its samples as they are: the same bits as OpusSePool_Play
// (and OpusSePool_PlaySource) of the same file at the same volume.
TEST_F(SeVoices, PitchOneIsBitIdenticalToAPlainPlay) {
  Init(4);
  for (const char* file : {fx::kSePing, fx::kMonoTone, fx::kStereoTone}) {
    for (const float volume : {1.0f, 0.5f, 0.3333f}) {
      SCOPED_TRACE(std::string(file) + " at volume " + std::to_string(volume));
      constexpr long kFrames = 15 * kPeriod + 7;
      const Stereo plain = Solo([&] { return Play(file, volume); }, kFrames);
      OpusSeParams p = WithPitch(1.0f);
      p.volume = volume;
      const Stereo ex = Solo([&] { return PlayEx(file, p); }, kFrames);
      EXPECT_EQ(FirstDifference(ex, plain), -1);
      EXPECT_GT(Peak(plain, 0, kFrames), 0.1f * volume);
    }
  }
  ::OpusSource* source = OpusSource_CreateFromFile(FixturePath(fx::kSePing).c_str(), TAVRINE_SOURCE_DECODE);
  ASSERT_NE(source, nullptr) << Opus_GetLastError();
  const Stereo plain = Solo([&] { return OpusSePool_PlaySource(source, 0.75f); }, fx::kPingFrames);
  OpusSeParams p = Defaults();
  p.volume = 0.75f;
  const Stereo ex = Solo([&] { return OpusSePool_PlaySourceEx(source, &p); }, fx::kPingFrames);
  EXPECT_EQ(FirstDifference(ex, plain), -1);
  const Stereo nullParams = Solo([&] { return OpusSePool_PlaySourceEx(source, nullptr); }, fx::kPingFrames);
  const Stereo unity = Solo([&] { return OpusSePool_PlaySource(source, 1.0f); }, fx::kPingFrames);
  EXPECT_EQ(FirstDifference(nullParams, unity), -1) << "null params are not the defaults";
  OpusSource_Destroy(source);
}

// Bending the pitch of a looping sound, again and again and in the middle of a slew, never
// clicks: no sample steps further than the tone's own largest step at the highest pitch used.
// Each pitch is reached (its frequency measured), and the loop runs on well past the clip's end.
TEST_F(SeVoices, PitchBendsOfALoopAreClickFreeAndTheLoopRunsOn) {
  Init(4);
  EndLog log;
  log.Install();
  constexpr float kHighest = 1.5f;
  const double slope = fx::kToneAmplitude * 2 * M_PI * fx::kLoopToneHz / fx::kRate;

  // The loop at pitch 1 joins seamlessly, and the tone's own largest step at the highest pitch.
  const Stereo plain = Solo([] { return PlayEx(fx::kLoopTone, WithPitch(1.0f, TAVRINE_SE_LOOP)); },
                            3 * fx::kLoopToneFrames + 1000);
  EXPECT_LT(MaxStep(plain, 0, plain.frames()), 1.1 * slope) << "the loop's join clicks at pitch 1";
  EXPECT_GT(Peak(plain, 3 * fx::kLoopToneFrames, plain.frames()), 0.45f) << "the loop stopped";
  const Stereo high = Solo([&] { return PlayEx(fx::kLoopTone, WithPitch(kHighest, TAVRINE_SE_LOOP)); },
                           2 * fx::kLoopToneFrames);
  const float ownStep = MaxStep(high, 0, high.frames());
  ASSERT_GT(ownStep, 1.3 * slope);  // it plays higher
  ASSERT_LT(ownStep, 1.7 * slope);

  const int32_t h = PlayEx(fx::kLoopTone, WithPitch(1.0f, TAVRINE_SE_LOOP));
  ASSERT_GE(h, 0) << Opus_GetLastError();
  Stereo out = Render(3 * kPeriod);
  const float pitches[] = {kHighest, 0.7f, 1.0f, 0.7f, kHighest, 1.0f};
  double consumed = 3 * kPeriod;  // source frames read, roughly
  for (int i = 0; i < 36; ++i) {
    const float pitch = pitches[i % 6];
    SCOPED_TRACE("bend " + std::to_string(i) + " to " + std::to_string(pitch));
    ASSERT_EQ(OpusSePool_SetPitch(h, pitch), 1) << Opus_GetLastError();
    const Stereo part = Render(3 * kPeriod);
    EXPECT_NEAR(Frequency(part, 0, kPitchSlew + 48, part.frames()), fx::kLoopToneHz * pitch,
                0.01 * fx::kLoopToneHz * pitch);
    Append(out, part);
    consumed += pitch * part.frames();
  }
  for (int i = 0; i < 30; ++i) {  // new targets in the middle of a slew
    ASSERT_EQ(OpusSePool_SetPitch(h, i % 2 ? 0.7f : kHighest), 1) << Opus_GetLastError();
    Append(out, Render(100 + 13 * (i % 5)));
  }
  Append(out, Render(3 * kPeriod));
  const float step = MaxStep(out, 0, out.frames());
  std::printf("[ measured ] largest step while bending %.5f, the tone's own at pitch %.2f %.5f\n", step,
              kHighest, ownStep);
  EXPECT_LE(step, ownStep * 1.02f + 0.002f) << "a bend clicked";
  EXPECT_GT(consumed, 4.0 * fx::kLoopToneFrames);
  EXPECT_GT(Rms(out, 0, out.frames() - 2 * kPeriod, out.frames()), 0.3) << "the loop did not run on";
  EXPECT_EQ(OpusSePool_IsPlaying(h), 1);
  EXPECT_EQ(log.ReasonsOf(h), kNone) << "a looping sound was reported ended";
  ASSERT_EQ(OpusSePool_Stop(h), 1);
  EXPECT_EQ(log.ReasonsOf(h, 1), kStopped);
}

// ---- Volume and pause -----------------------------------------------------------------------

// Per-frame gains of `out` against `ref` over frames [from, to) where the reference is loud
// enough to tell; true when none moves by more than 1/240 a frame from the one before (starting
// from `start`) and all lie between `start` and `end`.
::testing::AssertionResult RampsWithin(const Stereo& out, const Stereo& ref, long from, long to, double start,
                                       double end) {
  for (int ch = 0; ch < 2; ++ch) {
    double last = start;
    long lastAt = from - 1;
    for (long i = from; i < to; ++i) {
      const double x = ref.at(i, ch);
      if (std::abs(x) < 0.1) continue;
      const double g = out.at(i, ch) / x;
      if (std::abs(g - last) > (i - lastAt) / 240.0 + 1e-4)
        return ::testing::AssertionFailure()
               << "gain steps from " << last << " to " << g << " at frame " << i;
      if (g < std::min(start, end) - 1e-4 || g > std::max(start, end) + 1e-4)
        return ::testing::AssertionFailure() << "gain " << g << " outside the ramp at frame " << i;
      last = g, lastAt = i;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(SeVoices, VolumeRampsToExactlyItsValueWithoutAStep) {
  Init(4);
  constexpr long kBefore = 10 * kPeriod, kAfter = 20 * kPeriod;
  const Stereo unity = Solo([] { return PlayEx(fx::kStereoTone, Defaults()); }, kBefore + 2 * kAfter);
  const int32_t h = PlayEx(fx::kStereoTone, Defaults());
  ASSERT_GE(h, 0) << Opus_GetLastError();
  Stereo out = Render(kBefore);
  ASSERT_EQ(OpusSePool_SetVolume(h, 0.25f), 1) << Opus_GetLastError();
  Append(out, Render(kAfter));
  ASSERT_EQ(OpusSePool_SetVolume(h, 1.0f), 1) << Opus_GetLastError();
  Append(out, Render(kAfter));

  EXPECT_EQ(FirstDifference(Slice(out, 0, kBefore), Slice(unity, 0, kBefore)), -1);
  EXPECT_TRUE(RampsWithin(out, unity, kBefore, kBefore + kSlew, 1.0, 0.25));
  const double quarter = std::max(Deviation(out, unity, 0, 0.25, kBefore + kSlew, kBefore + kAfter),
                                  Deviation(out, unity, 1, 0.25, kBefore + kSlew, kBefore + kAfter));
  EXPECT_LT(quarter, 1e-6) << "not a quarter of the unity render after the ramp";
  EXPECT_TRUE(RampsWithin(out, unity, kBefore + kAfter, kBefore + kAfter + kSlew, 0.25, 1.0));
  const long back = kBefore + kAfter + kSlew;
  EXPECT_EQ(FirstDifference(Slice(out, back, out.frames()), Slice(unity, back, out.frames())), -1)
      << "back at 1 it is not the unity render";
  EXPECT_GT(Deviation(out, unity, 0, 0.25, kBefore, kBefore + 60), 0.1) << "the volume jumped";
}

TEST_F(SeVoices, PauseHoldsThePlaceAndResumeContinuesFromIt) {
  Init(4);
  constexpr long kBefore = 20 * kPeriod, kPaused = 30 * kPeriod, kAfter = 30 * kPeriod;
  const Stereo ref =
      Solo([] { return PlayEx(fx::kStereoTone, Defaults()); }, kBefore + 2 * kSlew + kAfter + kPeriod);
  const int32_t h = PlayEx(fx::kStereoTone, Defaults());
  ASSERT_GE(h, 0) << Opus_GetLastError();
  const Stereo before = Render(kBefore);
  EXPECT_EQ(OpusSePool_IsPlaying(h), 1);
  ASSERT_EQ(OpusSePool_Pause(h, 1), 1) << Opus_GetLastError();
  EXPECT_EQ(OpusSePool_IsPlaying(h), 0) << "a paused voice answers playing";
  EXPECT_STREQ(Opus_GetLastError(), "");
  const Stereo paused = Render(kPaused);
  EXPECT_EQ(OpusSePool_IsPlaying(h), 0);
  EXPECT_EQ(OpusSePool_GetActiveCount(), 1) << "a paused voice is still busy";
  ASSERT_EQ(OpusSePool_Pause(h, 0), 1) << Opus_GetLastError();
  EXPECT_EQ(OpusSePool_IsPlaying(h), 1);
  const Stereo resumed = Render(kAfter);

  EXPECT_EQ(FirstDifference(before, Slice(ref, 0, kBefore)), -1);
  EXPECT_TRUE(RampsWithin(paused, Slice(ref, kBefore, kBefore + kSlew), 0, kSlew, 1.0, 0.0));
  EXPECT_EQ(Peak(paused, kSlew, kPaused), 0.0f) << "a paused voice sounds";
  // Where it resumed: the offset into the unpaused render that the resumed sound matches once
  // its ramp is done. It held its place: that is where it stopped, its ramp-out played.
  long held = -1;
  for (long d = kBefore; d <= kBefore + 2 * kSlew && held < 0; ++d) {
    if (std::max(Deviation(resumed, Slice(ref, d, d + kAfter), 0, 1.0, kSlew, kAfter),
                 Deviation(resumed, Slice(ref, d, d + kAfter), 1, 1.0, kSlew, kAfter)) < 1e-6)
      held = d;
  }
  ASSERT_GE(held, 0) << "the resumed sound is not the unpaused one from near where it paused";
  EXPECT_LE(held, kBefore + kSlew) << "it moved on while paused";
  std::printf("[ measured ] paused at frame %ld, resumed from frame %ld of the sound\n", kBefore, held);
  EXPECT_TRUE(RampsWithin(resumed, Slice(ref, held, held + kSlew), 0, kSlew, 0.0, 1.0));
  const float slope = static_cast<float>(fx::kToneAmplitude * 2 * M_PI * fx::kStereoRightHz / fx::kRate);
  Stereo all = before;
  Append(all, paused);
  Append(all, resumed);
  EXPECT_LT(MaxStep(all, 0, all.frames()), 1.05f * slope + 0.5f / 240) << "the pause or resume clicked";
}

// ---- Priorities -----------------------------------------------------------------------------

constexpr int kByPlay = -1000, kBySource = -1001;  // OpusSePool_Play / _PlaySource (priority 128)

TEST_F(SeVoices, AFullPoolStealsTheLowestPriorityFirstStartedOrRefuses) {
  struct Case {
    const char* name;
    std::vector<int> busy;  // priorities, in start order (or kByPlay, kBySource)
    int play;               // the new play's priority (or kByPlay, kBySource)
    int stolen;             // index into busy; -1: the play fails
    int paused = -1;        // index into busy paused before the play
  };
  const std::vector<Case> cases = {
      {"equal priority steals the first started", {128, 128, 128}, 128, 0},
      {"the lowest priority before the first started", {50, 10, 50}, 30, 1},
      {"among the lowest, the first started", {90, 60, 60}, 60, 1},
      {"a higher play steals the lowest", {200, 100, 150}, 255, 1},
      {"lower than every busy voice fails", {200, 200, 200}, 100, -1},
      {"lower than the lowest fails", {50, 10, 50}, 9, -1},
      {"OpusSePool_Play plays at 128", {129, 128, 129}, kByPlay, 1},
      {"OpusSePool_Play under 129 fails", {129, 129, 129}, kByPlay, -1},
      {"OpusSePool_PlaySource plays at 128", {129, 129, 128}, kBySource, 2},
      {"a voice of OpusSePool_Play is 128", {kByPlay, 127, 129}, 127, 1},
      {"a voice of OpusSePool_PlaySource is 128", {kBySource, 200}, 128, 0},
      {"priority -5 is 0", {0, 0}, -5, 0},
      {"priority -5 is below 1", {1, 1}, -5, -1},
      {"priority 1000 is 255", {255, 255}, 1000, 0},
      {"INT_MIN is 0", {0}, INT_MIN, 0},
      {"INT_MAX is 255", {254, 255}, INT_MAX, 0},
      {"a paused voice is busy", {200, 150}, 100, -1, 0},
      {"a paused voice is stolen by its priority", {20, 150}, 100, 0, 0},
  };
  ::OpusSource* source =
      OpusSource_CreateFromFile(FixturePath(fx::kCrossfadeB).c_str(), TAVRINE_SOURCE_DECODE);
  ASSERT_NE(source, nullptr) << Opus_GetLastError();
  EndLog log;
  const std::u16string tone = FixturePath(fx::kCrossfadeA);
  auto start = [&](int priority) {
    if (priority == kByPlay) return OpusSePool_Play(tone.c_str(), 0.1f);
    if (priority == kBySource) return OpusSePool_PlaySource(source, 0.1f);
    return PlayEx(fx::kCrossfadeA, WithPriority(priority));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(OpusSePool_Init(static_cast<int32_t>(c.busy.size())), 1) << Opus_GetLastError();
    log.Install();
    std::vector<int32_t> voices;
    for (int priority : c.busy) {
      voices.push_back(start(priority));
      ASSERT_GE(voices.back(), 0) << Opus_GetLastError();
      Render(kPeriod);
    }
    if (c.paused >= 0) {
      ASSERT_EQ(OpusSePool_Pause(voices[c.paused], 1), 1) << Opus_GetLastError();
    }
    Render(kPeriod);
    const int32_t played = start(c.play);
    const std::string error = Opus_GetLastError();
    Render(2 * kPeriod);
    if (c.stolen < 0) {
      EXPECT_EQ(played, -1);
      const char* op = c.play == kByPlay     ? "OpusSePool_Play"
                       : c.play == kBySource ? "OpusSePool_PlaySource"
                                             : "OpusSePool_PlayEx";
      EXPECT_EQ(error, std::string(op) + ": every voice busy with higher priority");
    } else {
      EXPECT_GE(played, 0) << error;
      EXPECT_EQ(OpusSePool_IsPlaying(played), 1);
    }
    EXPECT_EQ(OpusSePool_GetActiveCount(), static_cast<int32_t>(c.busy.size()));
    for (size_t v = 0; v < voices.size(); ++v) {
      SCOPED_TRACE("voice " + std::to_string(v));
      const bool stolen = static_cast<int>(v) == c.stolen;
      EXPECT_EQ(OpusSePool_IsPlaying(voices[v]), !stolen && static_cast<int>(v) != c.paused ? 1 : 0);
      EXPECT_EQ(log.ReasonsOf(voices[v]), stolen ? kStolen : kNone);
    }
    EXPECT_EQ(log.Flushed().size(), c.stolen < 0 ? 0u : 1u) << "other plays were reported";
    OpusSePool_SetCallback(nullptr, nullptr);
    OpusSePool_Finalize();
    log.Clear();
  }
  OpusSource_Destroy(source);
}

// A voice of the highest priority is never taken: a hundred plays of the lowest on a full pool
// steal among themselves, and its audio runs on exactly as it would alone.
TEST_F(SeVoices, TheHighestPrioritySurvivesAHundredLowPlaysUndisturbed) {
  Init(4);
  EndLog log;
  log.Install();
  constexpr int kPlays = 100;
  const auto chunk = [](int i) { return 29L + 17 * (i % 7); };
  long total = 0;
  for (int i = 0; i < kPlays; ++i)
    total += chunk(i);
  const Stereo alone = Solo([] { return PlayEx(fx::kStereoTone, WithPriority(255, 1.0f)); }, total + kPeriod);
  log.Clear();

  const int32_t high = PlayEx(fx::kStereoTone, WithPriority(255, 1.0f));
  ASSERT_GE(high, 0) << Opus_GetLastError();
  std::vector<int32_t> low;
  for (int i = 0; i < 3; ++i) {  // the pool is full
    low.push_back(PlayEx(fx::kSePing, WithPriority(0, 0.0f)));
    ASSERT_GE(low.back(), 0) << Opus_GetLastError();
  }
  Stereo out;
  for (int i = 0; i < kPlays; ++i) {
    const char* file = i % 3 == 0 ? fx::kSePing : i % 3 == 1 ? fx::kMonoTone : fx::kCrossfadeB;
    low.push_back(PlayEx(file, WithPriority(0, 0.0f)));
    ASSERT_GE(low.back(), 0) << "play " << i << ": " << Opus_GetLastError();
    Append(out, Render(chunk(i)));
  }
  Append(out, Render(kPeriod));
  EXPECT_EQ(FirstDifference(out, alone), -1) << "the voice of priority 255 was disturbed";
  EXPECT_EQ(OpusSePool_IsPlaying(high), 1);
  const std::vector<EndLog::Report> reports = log.Flushed(kPlays);
  EXPECT_EQ(reports.size(), static_cast<size_t>(kPlays));
  std::map<int32_t, std::vector<int32_t>> byHandle;
  for (const EndLog::Report& r : reports)
    byHandle[r.handle].push_back(r.reason);
  EXPECT_EQ(byHandle.count(high), 0u) << "the voice of priority 255 was reported";
  for (size_t i = 0; i < low.size(); ++i) {
    // The first hundred are stolen, each once, in the order they started; the last three sound.
    const std::vector<int32_t> expected = i < static_cast<size_t>(kPlays) ? kStolen : kNone;
    EXPECT_EQ(byHandle[low[i]], expected) << "low play " << i;
  }
}

// A play refused for its priority changes nothing: the sounds on the pool go on as they would
// have without it, and nothing is reported.
TEST_F(SeVoices, APlayRefusedForItsPriorityChangesNothing) {
  Init(2);
  EndLog log;
  log.Install();
  auto both = [&](bool refusedPlay) {
    const int32_t a = PlayEx(fx::kCrossfadeA, WithPriority(200, 0.5f));
    const int32_t b = PlayEx(fx::kCrossfadeB, WithPriority(201, 0.5f));
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    Stereo out = Render(5 * kPeriod + 11);
    if (refusedPlay) {
      EXPECT_EQ(PlayEx(fx::kSePing, WithPriority(199, 1.0f)), -1);
      EXPECT_STREQ(Opus_GetLastError(), "OpusSePool_PlayEx: every voice busy with higher priority");
      EXPECT_EQ(OpusSePool_IsPlaying(a), 1);
      EXPECT_EQ(OpusSePool_IsPlaying(b), 1);
    }
    Append(out, Render(20 * kPeriod));
    OpusSePool_StopAll();
    Render(2 * kPeriod);
    return out;
  };
  const Stereo undisturbed = both(false);
  log.Clear();
  const Stereo refused = both(true);
  EXPECT_EQ(FirstDifference(refused, undisturbed), -1);
  EXPECT_GT(Peak(refused, 0, refused.frames()), 0.3f);
  for (const EndLog::Report& r : log.Flushed(2))
    EXPECT_EQ(r.reason, TAVRINE_SE_STOPPED) << "only the StopAll at the end is reported";
  EXPECT_EQ(log.Flushed().size(), 2u);
}

// ---- The end callback -----------------------------------------------------------------------

// Every way a sound ends is reported exactly once, with its reason and its handle, and the sounds
// that did not end are not reported.
TEST_F(SeVoices, TheEndCallbackReportsEachPlayOnceWithItsReason) {
  struct Expect {
    int32_t handle;
    std::vector<int32_t> reasons;
  };
  struct Case {
    const char* name;
    int voices;
    std::function<std::vector<Expect>()> run;  // starts and ends sounds
  };
  const auto loop = [] { return PlayEx(fx::kLoopTone, WithPitch(1.0f, TAVRINE_SE_LOOP)); };
  const std::vector<Case> cases = {
      {"played to its end", 2,
       [] {
         const int32_t h = Play(fx::kVeryShort);
         Render(fx::kVeryShortFrames + kPeriod);
         return std::vector<Expect>{{h, kEnded}};
       }},
      {"a source played to its end", 2,
       [] {
         ::OpusSource* s = OpusSource_CreateFromFile(FixturePath(fx::kVeryShort).c_str(), 0);
         const int32_t h = OpusSePool_PlaySourceEx(s, nullptr);
         OpusSource_Destroy(s);  // the sound keeps its clip
         Render(fx::kVeryShortFrames + kPeriod);
         return std::vector<Expect>{{h, kEnded}};
       }},
      {"played to its end at pitch 0.5", 2,
       [] {
         const int32_t h = PlayEx(fx::kVeryShort, WithPitch(0.5f));
         Render(2 * fx::kVeryShortFrames + kPeriod);
         return std::vector<Expect>{{h, kEnded}};
       }},
      {"OpusSePool_Stop", 2,
       [&] {
         const int32_t h = loop(), other = loop();
         Render(kPeriod);
         EXPECT_EQ(OpusSePool_Stop(h), 1);
         return std::vector<Expect>{{h, kStopped}, {other, kNone}};
       }},
      {"OpusSePool_Stop before a frame was heard", 2,
       [&] {
         const int32_t h = loop();
         EXPECT_EQ(OpusSePool_Stop(h), 1);
         return std::vector<Expect>{{h, kStopped}};
       }},
      {"OpusSePool_Stop just before its end", 2,
       [] {
         const int32_t h = Play(fx::kVeryShort);
         Render(fx::kVeryShortFrames - 40);
         EXPECT_EQ(OpusSePool_Stop(h), 1);
         return std::vector<Expect>{{h, kStopped}};
       }},
      {"OpusSePool_StopAll", 3,
       [&] {
         const int32_t a = loop(), b = Play(fx::kSePing);
         Render(kPeriod);
         OpusSePool_StopAll();
         return std::vector<Expect>{{a, kStopped}, {b, kStopped}};
       }},
      {"OpusBus_Stop of its bus", 3,
       [&] {
         OpusBus* bus = OpusBus_Create();
         const int32_t on = PlayEx(fx::kLoopTone, [&] {
           OpusSeParams p = WithPitch(1.0f, TAVRINE_SE_LOOP);
           p.bus = bus;
           return p;
         }());
         const int32_t off = loop();
         Render(kPeriod);
         EXPECT_EQ(OpusBus_Stop(bus, 0), 1) << Opus_GetLastError();
         Render(kPeriod);
         EXPECT_EQ(OpusSePool_IsPlaying(on), 0);
         EXPECT_EQ(OpusSePool_IsPlaying(off), 1);
         OpusBus_Destroy(bus);
         return std::vector<Expect>{{on, kStopped}, {off, kNone}};
       }},
      {"OpusBus_Stop of the default bus", 2,
       [&] {
         OpusBus* bus = OpusBus_Create();
         EXPECT_EQ(OpusSePool_SetDefaultBus(bus), 1);
         const int32_t h = Play(fx::kSePing);
         Render(kPeriod);
         EXPECT_EQ(OpusBus_Stop(bus, 50), 1) << Opus_GetLastError();
         Render(10 * kPeriod);
         OpusBus_Destroy(bus);
         return std::vector<Expect>{{h, kStopped}};
       }},
      {"stolen", 1,
       [&] {
         const int32_t a = loop();
         Render(kPeriod);
         const int32_t b = loop();
         return std::vector<Expect>{{a, kStolen}, {b, kNone}};
       }},
      {"stolen twice before a period", 1,
       [&] {
         const int32_t a = loop(), b = loop(), c = loop();
         return std::vector<Expect>{{a, kStolen}, {b, kStolen}, {c, kNone}};
       }},
      {"stopped while paused", 2,
       [&] {
         const int32_t h = loop();
         Render(kPeriod);
         EXPECT_EQ(OpusSePool_Pause(h, 1), 1);
         Render(kPeriod);
         EXPECT_EQ(OpusSePool_Stop(h), 1);
         return std::vector<Expect>{{h, kStopped}};
       }},
      {"stolen while paused", 1,
       [&] {
         const int32_t a = loop();
         EXPECT_EQ(OpusSePool_Pause(a, 1), 1);
         Render(kPeriod);
         const int32_t b = Play(fx::kVeryShort);
         Render(fx::kVeryShortFrames + kPeriod);
         return std::vector<Expect>{{a, kStolen}, {b, kEnded}};
       }},
      {"its bus destroyed, then played to its end", 2,
       [] {
         OpusBus* bus = OpusBus_Create();
         const int32_t h = PlayEx(fx::kSePing, WithBus(bus));
         Render(kPeriod);
         OpusBus_Destroy(bus);
         Render(fx::kPingFrames);
         return std::vector<Expect>{{h, kEnded}};
       }},
      {"OpusSePool_Finalize while sounding", 3,
       [&] {
         const int32_t a = loop(), b = Play(fx::kSePing);
         OpusSeParams p = Defaults();
         p.flags = TAVRINE_SE_LOOP;
         const int32_t c = PlayEx(fx::kStereoTone, p);
         Render(kPeriod);
         EXPECT_EQ(OpusSePool_Pause(c, 1), 1);
         OpusSePool_Finalize();
         EXPECT_EQ(OpusSePool_Init(3), 1);
         return std::vector<Expect>{{a, kStopped}, {b, kStopped}, {c, kStopped}};
       }},
  };
  EndLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(OpusSePool_Init(c.voices), 1) << Opus_GetLastError();
    log.Install();
    const std::vector<Expect> expected = c.run();
    size_t reported = 0;
    for (const Expect& e : expected) {
      ASSERT_GE(e.handle, 0);
      reported += e.reasons.size();
    }
    Render(5 * kPeriod);
    for (int pass = 0; pass < 2; ++pass) {  // and no second report later
      SCOPED_TRACE(pass ? "later" : "at once");
      for (const Expect& e : expected)
        EXPECT_EQ(log.ReasonsOf(e.handle, reported), e.reasons) << "handle " << e.handle;
      EXPECT_EQ(log.Flushed().size(), reported) << "other handles were reported";
      Render(fx::kPingFrames + 5 * kPeriod);
    }
    for (const EndLog::Report& r : log.Flushed())
      EXPECT_TRUE(r.onEventThread) << "the end callback ran off the event thread";
    ASSERT_EQ(OpusSePool_SetCallback(nullptr, nullptr), 1);
    OpusSePool_Finalize();
    log.Clear();
  }
}

// Holds the event thread in a player's started callback until released.
struct EventThreadHold {
  std::promise<void> entered, release;
};
void HoldTheEventThread(void* user) {
  auto* hold = static_cast<EventThreadHold*>(user);
  hold->entered.set_value();
  hold->release.get_future().wait_for(std::chrono::seconds(30));
}

struct Chain {
  EndLog* log;
  int32_t next = -1;
  int calls = 0;
};
void PlayNextOnEnd(int32_t handle, int32_t reason, void* user) {
  auto* chain = static_cast<Chain*>(user);
  EndLog::Callback(handle, reason, chain->log);
  if (chain->calls++ == 0) chain->next = Play(fx::kVeryShort);
}
void RemoveItself(int32_t handle, int32_t reason, void* user) {
  EndLog::Callback(handle, reason, user);
  EXPECT_EQ(OpusSePool_SetCallback(nullptr, nullptr), 1) << Opus_GetLastError();
}

// The callback is the library's: kept across OpusSePool_Finalize and Init, replaced or removed
// by another call (a play that ends meanwhile is not reported later), cleared by
// Opus_FinalizeAll; it may call the pool, and may remove itself.
TEST_F(SeVoices, TheEndCallbackIsTheLibrarysUntilReplacedOrTheLibraryGoes) {
  Init(4);
  EndLog log, other;
  log.Install();
  OpusSePool_Finalize();
  Init(4);
  const int32_t a = Play(fx::kVeryShort);
  Render(fx::kVeryShortFrames + kPeriod);
  EXPECT_EQ(log.ReasonsOf(a, 1), kEnded) << "the callback did not survive the pool's Finalize and Init";

  // A play that ends while no callback is set, and a callback set before the event thread came
  // to its end (held in a player's callback meanwhile): it is not told of that play.
  ASSERT_EQ(OpusSePool_SetCallback(nullptr, nullptr), 1);
  EventThreadHold hold;
  OpusPlayer* holder = Load(fx::kVeryShort);
  ASSERT_EQ(OpusPlayer_SetCallbacks(holder, HoldTheEventThread, nullptr, nullptr, nullptr, &hold), 1);
  ASSERT_EQ(OpusPlayer_Play(holder), 1);
  Render(kPeriod);
  ASSERT_EQ(hold.entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the player's started callback did not run";
  const int32_t unheard = Play(fx::kVeryShort);
  Render(fx::kVeryShortFrames + kPeriod);  // it ends here
  other.Install();
  hold.release.set_value();
  Render(kPeriod);
  EXPECT_EQ(log.ReasonsOf(unheard), kNone);
  EXPECT_EQ(other.ReasonsOf(unheard), kNone) << "an end without a callback was reported later";
  OpusPlayer_Destroy(holder);

  // Replaced: the new one alone is told.
  log.Clear();
  const int32_t b = Play(fx::kVeryShort);
  Render(fx::kVeryShortFrames + kPeriod);
  EXPECT_EQ(other.ReasonsOf(b, 1), kEnded);
  EXPECT_EQ(log.Flushed().size(), 0u);

  // From the callback: a play of the pool, and removing itself.
  Chain chain{&log};
  ASSERT_EQ(OpusSePool_SetCallback(PlayNextOnEnd, &chain), 1);
  const int32_t c = Play(fx::kVeryShort);
  Render(fx::kVeryShortFrames + kPeriod);
  EXPECT_EQ(log.ReasonsOf(c, 1), kEnded);
  ASSERT_GE(chain.next, 0) << "the callback could not play";
  const Stereo next = Render(fx::kVeryShortFrames + kPeriod);
  EXPECT_GT(Peak(next, 0, next.frames()), 0.3f) << "the play made in the callback is not heard";
  EXPECT_EQ(log.ReasonsOf(chain.next, 2), kEnded);
  log.Clear();
  ASSERT_EQ(OpusSePool_SetCallback(RemoveItself, &log), 1);
  const int32_t d1 = Play(fx::kVeryShort), d2 = Play(fx::kVeryShort);
  Render(fx::kVeryShortFrames + kPeriod);
  EXPECT_EQ(log.Flushed(1).size(), 1u) << "told again after removing itself";
  (void)d1, (void)d2;

  // Opus_FinalizeAll clears it.
  log.Install();
  Opus_FinalizeAll();
  ASSERT_TRUE(InitOffline());
  Init(4);
  log.Clear();
  const int32_t e = Play(fx::kVeryShort);
  Render(fx::kVeryShortFrames + kPeriod);
  EXPECT_EQ(log.ReasonsOf(e), kNone) << "the callback survived Opus_FinalizeAll";
}

// ---- Buses ----------------------------------------------------------------------------------

TEST_F(SeVoices, EachVoiceSoundsOnItsOwnBus) {
  Init(8);
  OpusBus* muted = OpusBus_Create();
  OpusBus* half = OpusBus_Create();
  ASSERT_TRUE(muted && half) << Opus_GetLastError();
  ASSERT_EQ(OpusBus_SetMute(muted, 1), 1);
  ASSERT_EQ(OpusBus_SetVolume(half, 0.5f), 1);
  Render(2 * kPeriod);  // the buses' ramps
  constexpr long kFrames = 20 * kPeriod;
  const Stereo b = Solo([] { return PlayEx(fx::kCrossfadeB, Defaults()); }, kFrames);

  // A voice on the muted bus is silent, one on the master is heard exactly as alone.
  ASSERT_GE(PlayEx(fx::kCrossfadeA, WithBus(muted)), 0) << Opus_GetLastError();
  ASSERT_GE(PlayEx(fx::kCrossfadeB, Defaults()), 0) << Opus_GetLastError();
  EXPECT_EQ(FirstDifference(Render(kFrames), b), -1) << "the voice on the muted bus is heard";
  OpusSePool_StopAll();
  Render(2 * kPeriod);
  // On the half bus: half of it.
  const Stereo onHalf = Solo([&] { return PlayEx(fx::kCrossfadeB, WithBus(half)); }, kFrames);
  EXPECT_LT(std::max(Deviation(onHalf, b, 0, 0.5, 0, kFrames), Deviation(onHalf, b, 1, 0.5, 0, kFrames)),
            1e-6);

  // The default bus changes the plays made after it only; an explicit bus still wins.
  const int32_t before = PlayEx(fx::kCrossfadeB, Defaults());
  ASSERT_GE(before, 0);
  ASSERT_EQ(OpusSePool_SetDefaultBus(muted), 1) << Opus_GetLastError();
  ASSERT_GE(Play(fx::kCrossfadeA), 0);
  ASSERT_GE(PlayEx(fx::kCrossfadeA, Defaults()), 0);
  ASSERT_GE(OpusSePool_PlayEx(FixturePath(fx::kSePing).c_str(), nullptr), 0);
  const Stereo later = Render(kFrames);
  EXPECT_EQ(FirstDifference(later, b), -1) << "a play before SetDefaultBus moved, or one after it is heard";
  const int32_t explicitHalf = PlayEx(fx::kCrossfadeA, WithBus(half));
  ASSERT_GE(explicitHalf, 0);
  const Stereo both = Render(kFrames);
  EXPECT_NEAR(ToneAmplitude(both, 0, fx::kCrossfadeAHz, 0, kFrames), 0.5 * fx::kCrossfadeAmplitude, 0.01);
  EXPECT_NEAR(ToneAmplitude(both, 0, fx::kCrossfadeBHz, 0, kFrames), fx::kCrossfadeAmplitude, 0.01);
  OpusSePool_StopAll();
  Render(2 * kPeriod);

  // A default bus destroyed later stands for the master.
  OpusBus_Destroy(muted);
  ASSERT_STREQ(Opus_GetLastError(), "");
  EXPECT_EQ(FirstDifference(Solo([] { return Play(fx::kCrossfadeB); }, kFrames), b), -1)
      << "a play on a destroyed default bus is not on the master";
}

TEST_F(SeVoices, ABusDestroyedUnderItsVoicesSendsThemToTheMaster) {
  Init(4);
  EndLog log;
  log.Install();
  OpusBus* bus = OpusBus_Create();
  ASSERT_EQ(OpusBus_SetVolume(bus, 0.0f), 1);
  Render(2 * kPeriod);
  const int32_t a = PlayEx(fx::kCrossfadeA, WithBus(bus));
  const int32_t b = PlayEx(fx::kCrossfadeB, WithBus(bus));
  ASSERT_TRUE(a >= 0 && b >= 0) << Opus_GetLastError();
  const Stereo silent = Render(10 * kPeriod);
  EXPECT_EQ(Peak(silent, 0, silent.frames()), 0.0f);
  OpusBus_Destroy(bus);
  EXPECT_STREQ(Opus_GetLastError(), "");
  const Stereo heard = Render(20 * kPeriod);
  EXPECT_NEAR(ToneAmplitude(heard, 0, fx::kCrossfadeAHz, 10 * kPeriod, 20 * kPeriod), fx::kCrossfadeAmplitude,
              0.01);
  EXPECT_NEAR(ToneAmplitude(heard, 1, fx::kCrossfadeBHz, 10 * kPeriod, 20 * kPeriod), fx::kCrossfadeAmplitude,
              0.01);
  EXPECT_EQ(OpusSePool_IsPlaying(a), 1);
  EXPECT_EQ(OpusSePool_IsPlaying(b), 1);
  EXPECT_EQ(log.Flushed().size(), 0u) << "moving to the master was reported as an end";
  // The setters still reach them there.
  ASSERT_EQ(OpusSePool_SetVolume(a, 0.0f), 1) << Opus_GetLastError();
  const Stereo quieter = Render(20 * kPeriod);
  EXPECT_LT(ToneAmplitude(quieter, 0, fx::kCrossfadeAHz, 10 * kPeriod, 20 * kPeriod), 1e-4);
  // The destroyed handle plays nothing.
  EXPECT_EQ(PlayEx(fx::kSePing, WithBus(bus)), -1);
  EXPECT_STREQ(Opus_GetLastError(), "OpusSePool_PlayEx: invalid or destroyed bus handle");
  EXPECT_EQ(OpusSePool_GetActiveCount(), 2);
}

// ---- What the parameters refuse, and what they clamp -----------------------------------------

// The sizes of OpusSeParams: one that ends on a field is read up to there, the rest defaulted;
// any other is refused and plays nothing. Every field is set to something other than its
// default, and each accepted size must sound exactly as a full struct with only the fields it
// covers.
TEST_F(SeVoices, ParamsAreReadUpToTheirSizeAndOtherSizesRefused) {
  Init(8);
  OpusBus* muted = OpusBus_Create();
  ASSERT_EQ(OpusBus_SetMute(muted, 1), 1);
  Render(2 * kPeriod);
  OpusSeParams all = Defaults();
  all.volume = 0.5f;
  all.pan = -1.0f;
  all.pitch = 2.0f;
  all.priority = 7;
  all.flags = TAVRINE_SE_LOOP;
  all.bus = muted;
  struct Field {
    long end;  // the size that covers it
    void (*set)(OpusSeParams&, const OpusSeParams&);
  };
  const Field fields[] = {
      {static_cast<long>(offsetof(OpusSeParams, volume) + sizeof(float)),
       [](OpusSeParams& p, const OpusSeParams& a) { p.volume = a.volume; }},
      {static_cast<long>(offsetof(OpusSeParams, pan) + sizeof(float)),
       [](OpusSeParams& p, const OpusSeParams& a) { p.pan = a.pan; }},
      {static_cast<long>(offsetof(OpusSeParams, pitch) + sizeof(float)),
       [](OpusSeParams& p, const OpusSeParams& a) { p.pitch = a.pitch; }},
      {static_cast<long>(offsetof(OpusSeParams, priority) + sizeof(int32_t)),
       [](OpusSeParams& p, const OpusSeParams& a) { p.priority = a.priority; }},
      {static_cast<long>(offsetof(OpusSeParams, flags) + sizeof(uint32_t)),
       [](OpusSeParams& p, const OpusSeParams& a) { p.flags = a.flags; }},
      {kSize, [](OpusSeParams& p, const OpusSeParams& a) { p.bus = a.bus; }},
  };
  ASSERT_EQ(fields[0].end, 8);
  ASSERT_EQ(fields[4].end, 24);
  constexpr long kFrames = fx::kLoopToneFrames + 10 * kPeriod;  // past the end: the loop shows
  std::vector<long> valid{4};
  for (const Field& f : fields)
    valid.push_back(f.end);
  std::vector<long> sizes = {0,  1,  2,  3,  5,         7,         9,         10,        13,   15,
                             17, 21, 23, 25, kSize - 4, kSize - 1, kSize + 1, kSize + 8, 1000, -1};
  sizes.insert(sizes.end(), valid.begin(), valid.end());
  Stereo previous;
  for (long size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const bool ok = std::find(valid.begin(), valid.end(), size) != valid.end();
    OpusSeParams p = all;
    p.size = static_cast<uint32_t>(size);
    const int32_t h = PlayEx(fx::kLoopTone, p);
    const std::string error = Opus_GetLastError();
    Stereo out = Render(kFrames);
    OpusSePool_StopAll();
    Render(2 * kPeriod);
    if (!ok) {
      EXPECT_EQ(h, -1);
      EXPECT_EQ(error, "OpusSePool_PlayEx: params.size " + std::to_string(static_cast<uint32_t>(size)) +
                           " is not a size of OpusSeParams (4.." + std::to_string(kSize) +
                           ", ending on a field)");
      EXPECT_EQ(Peak(out, 0, kFrames), 0.0f) << "a refused play sounds";
      continue;
    }
    ASSERT_GE(h, 0) << error;
    OpusSeParams expected = Defaults();
    for (const Field& f : fields)
      if (f.end <= size) f.set(expected, all);
    const Stereo ref = Solo([&] { return PlayEx(fx::kLoopTone, expected); }, kFrames);
    EXPECT_EQ(FirstDifference(out, ref), -1) << "read past its size, or not up to it";
    if (size > 4 && size != 20) {  // each field but the priority changes the sound
      EXPECT_NE(FirstDifference(out, previous), -1) << "the field ending here changed nothing";
    }
    if (size == kSize) {
      EXPECT_EQ(Peak(out, 0, kFrames), 0.0f) << "not on its muted bus";
    }
    previous = out;
  }
}

// NaN is refused in each float field, with a text, and plays nothing; every other value is
// clamped into its range, infinities too, and sounds exactly as the bound; flags other than
// TAVRINE_SE_LOOP are ignored.
TEST_F(SeVoices, ParamsRefuseNaNAndClampEverythingElseAsTheyPlay) {
  Init(4);
  struct Refused {
    const char* field;
    void (*set)(OpusSeParams&);
  };
  for (const Refused& r : {Refused{"volume", [](OpusSeParams& p) { p.volume = kNaN; }},
                           Refused{"pan", [](OpusSeParams& p) { p.pan = kNaN; }},
                           Refused{"pitch", [](OpusSeParams& p) { p.pitch = -kNaN; }}}) {
    SCOPED_TRACE(r.field);
    OpusSeParams p = Defaults();
    r.set(p);
    EXPECT_EQ(PlayEx(fx::kLoopTone, p), -1);
    EXPECT_EQ(std::string(Opus_GetLastError()),
              std::string("OpusSePool_PlayEx: params.") + r.field + " is not a number (ignored)");
    ::OpusSource* s = OpusSource_CreateFromFile(FixturePath(fx::kLoopTone).c_str(), 0);
    EXPECT_EQ(OpusSePool_PlaySourceEx(s, &p), -1);
    EXPECT_EQ(std::string(Opus_GetLastError()),
              std::string("OpusSePool_PlaySourceEx: params.") + r.field + " is not a number (ignored)");
    OpusSource_Destroy(s);
    EXPECT_EQ(OpusSePool_GetActiveCount(), 0);
    EXPECT_EQ(Peak(Render(kPeriod), 0, kPeriod), 0.0f);
  }

  struct Clamped {
    const char* name;
    void (*given)(OpusSeParams&);
    void (*bound)(OpusSeParams&);
  };
  const std::vector<Clamped> cases = {
      {"volume +inf is 1", [](OpusSeParams& p) { p.volume = kInf; },
       [](OpusSeParams& p) { p.volume = 1.0f; }},
      {"volume 7 is 1", [](OpusSeParams& p) { p.volume = 7.0f; }, [](OpusSeParams& p) { p.volume = 1.0f; }},
      {"volume -inf is 0", [](OpusSeParams& p) { p.volume = -kInf; },
       [](OpusSeParams& p) { p.volume = 0.0f; }},
      {"volume -0.5 is 0", [](OpusSeParams& p) { p.volume = -0.5f; },
       [](OpusSeParams& p) { p.volume = 0.0f; }},
      {"pan +inf is 1", [](OpusSeParams& p) { p.pan = kInf; }, [](OpusSeParams& p) { p.pan = 1.0f; }},
      {"pan 5 is 1", [](OpusSeParams& p) { p.pan = 5.0f; }, [](OpusSeParams& p) { p.pan = 1.0f; }},
      {"pan -inf is -1", [](OpusSeParams& p) { p.pan = -kInf; }, [](OpusSeParams& p) { p.pan = -1.0f; }},
      {"pan -1.5 is -1", [](OpusSeParams& p) { p.pan = -1.5f; }, [](OpusSeParams& p) { p.pan = -1.0f; }},
      {"pan -0 is 0", [](OpusSeParams& p) { p.pan = -0.0f; }, [](OpusSeParams& p) { p.pan = 0.0f; }},
      {"pitch +inf is 4", [](OpusSeParams& p) { p.pitch = kInf; }, [](OpusSeParams& p) { p.pitch = 4.0f; }},
      {"pitch 100 is 4", [](OpusSeParams& p) { p.pitch = 100.0f; }, [](OpusSeParams& p) { p.pitch = 4.0f; }},
      {"pitch 0 is 0.25", [](OpusSeParams& p) { p.pitch = 0.0f; }, [](OpusSeParams& p) { p.pitch = 0.25f; }},
      {"pitch 0.1 is 0.25", [](OpusSeParams& p) { p.pitch = 0.1f; },
       [](OpusSeParams& p) { p.pitch = 0.25f; }},
      {"pitch -inf is 0.25", [](OpusSeParams& p) { p.pitch = -kInf; },
       [](OpusSeParams& p) { p.pitch = 0.25f; }},
      {"pitch -2 is 0.25", [](OpusSeParams& p) { p.pitch = -2.0f; },
       [](OpusSeParams& p) { p.pitch = 0.25f; }},
      {"other flags are ignored", [](OpusSeParams& p) { p.flags = ~TAVRINE_SE_LOOP; },
       [](OpusSeParams& p) { p.flags = 0; }},
      {"other flags beside the loop are ignored", [](OpusSeParams& p) { p.flags = 0xffffffffu; },
       [](OpusSeParams& p) { p.flags = TAVRINE_SE_LOOP; }},
  };
  constexpr long kFrames = fx::kLoopToneFrames + 5 * kPeriod;
  for (const Clamped& c : cases) {
    SCOPED_TRACE(c.name);
    OpusSeParams given = Defaults(), bound = Defaults();
    c.given(given);
    c.bound(bound);
    const Stereo ref = Solo([&] { return PlayEx(fx::kLoopTone, bound); }, kFrames);
    const Stereo out = Solo([&] { return PlayEx(fx::kLoopTone, given); }, kFrames);
    EXPECT_EQ(FirstDifference(out, ref), -1);
  }

  // And the setters clamp alike, and refuse NaN leaving the voice as it was.
  const Stereo plain = Solo([] { return PlayEx(fx::kLoopTone, Defaults()); }, 21 * kPeriod);
  struct Setter {
    const char* name;
    int32_t (*set)(int32_t, float);
    float given, bound;
  };
  for (const Setter& s : {Setter{"OpusSePool_SetVolume", OpusSePool_SetVolume, kInf, 1.0f},
                          Setter{"OpusSePool_SetVolume", OpusSePool_SetVolume, -kInf, 0.0f},
                          Setter{"OpusSePool_SetPan", OpusSePool_SetPan, 9.0f, 1.0f},
                          Setter{"OpusSePool_SetPan", OpusSePool_SetPan, -kInf, -1.0f},
                          Setter{"OpusSePool_SetPitch", OpusSePool_SetPitch, kInf, 4.0f},
                          Setter{"OpusSePool_SetPitch", OpusSePool_SetPitch, 0.0f, 0.25f},
                          Setter{"OpusSePool_SetPitch", OpusSePool_SetPitch, -kInf, 0.25f}}) {
    SCOPED_TRACE(std::string(s.name) + " " + std::to_string(s.given));
    auto withSet = [&](float value) {
      return Solo(
          [&] {
            const int32_t h = PlayEx(fx::kLoopTone, Defaults());
            Render(kPeriod);
            EXPECT_EQ(s.set(h, value), 1) << Opus_GetLastError();
            EXPECT_STREQ(Opus_GetLastError(), "");
            return h;
          },
          20 * kPeriod);
    };
    EXPECT_EQ(FirstDifference(withSet(s.given), withSet(s.bound)), -1);
    const Stereo refused = Solo(
        [&] {
          const int32_t h = PlayEx(fx::kLoopTone, Defaults());
          Render(kPeriod);
          EXPECT_EQ(s.set(h, kNaN), 0);
          const std::string what = std::string(s.name) == "OpusSePool_SetVolume" ? "volume"
                                   : std::string(s.name) == "OpusSePool_SetPan"  ? "pan"
                                                                                 : "pitch";
          EXPECT_EQ(std::string(Opus_GetLastError()),
                    std::string(s.name) + ": the " + what + " is not a number (ignored)");
          return h;
        },
        20 * kPeriod);
    EXPECT_EQ(FirstDifference(refused, Slice(plain, kPeriod, 21 * kPeriod)), -1) << "NaN changed the voice";
  }
}

// A bus that is not a live bus of this library plays nothing.
TEST_F(SeVoices, ABusThatIsNoLiveBusPlaysNothing) {
  Init(4);
  OpusBus* old = OpusBus_Create();
  ASSERT_NE(old, nullptr);
  Opus_FinalizeAll();
  ASSERT_TRUE(InitOffline());
  Init(4);
  OpusBus* destroyed = OpusBus_Create();
  OpusBus_Destroy(destroyed);
  OpusPlayer* player = Load(fx::kStereoTone);
  OpusCrossfade* crossfade = OpusCrossfade_Create();
  ::OpusSource* source = OpusSource_CreateFromFile(FixturePath(fx::kSePing).c_str(), 0);
  struct Case {
    const char* name;
    OpusBus* bus;
  };
  for (const Case& c : {Case{"a player", reinterpret_cast<OpusBus*>(player)},
                        Case{"a crossfade manager", reinterpret_cast<OpusBus*>(crossfade)},
                        Case{"a source", reinterpret_cast<OpusBus*>(source)},
                        Case{"a destroyed bus", destroyed}, Case{"a bus from before Opus_FinalizeAll", old},
                        Case{"garbage", reinterpret_cast<OpusBus*>(0x4200000100000021ull)}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlayEx(fx::kSePing, WithBus(c.bus)), -1);
    EXPECT_STREQ(Opus_GetLastError(), "OpusSePool_PlayEx: invalid or destroyed bus handle");
    OpusSeParams p = WithBus(c.bus);
    EXPECT_EQ(OpusSePool_PlaySourceEx(source, &p), -1);
    EXPECT_STREQ(Opus_GetLastError(), "OpusSePool_PlaySourceEx: invalid or destroyed bus handle");
    EXPECT_EQ(OpusSePool_GetActiveCount(), 0);
    EXPECT_EQ(Peak(Render(kPeriod), 0, kPeriod), 0.0f);
  }
  OpusSource_Destroy(source);
}

// Handles that name no sounding voice, given to each setter: refused with a text (IsPlaying: 0,
// and no failure for a sound that has ended), and the voice that took the handle's slot since
// is left exactly as it was.
TEST_F(SeVoices, SettersRefuseHandlesOfNoSoundingVoiceAndLeaveTheSlotsNewSound) {
  Init(1);
  const int32_t beforeInit = PlayEx(fx::kLoopTone, Defaults());
  OpusSePool_Finalize();
  Init(1);
  const int32_t ended = Play(fx::kVeryShort);
  Render(fx::kVeryShortFrames + kPeriod);
  const int32_t stopped = PlayEx(fx::kLoopTone, Defaults());
  ASSERT_EQ(OpusSePool_Stop(stopped), 1);
  Render(2 * kPeriod);
  const Stereo alone = Solo([] { return PlayEx(fx::kCrossfadeB, Defaults()); }, 20 * kPeriod);
  const int32_t stolen = PlayEx(fx::kLoopTone, Defaults());
  Render(kPeriod);
  const int32_t stealing = PlayEx(fx::kCrossfadeB, Defaults());  // the only voice, every handle's
  ASSERT_TRUE(ended >= 0 && stopped >= 0 && stolen >= 0 && beforeInit >= 0 && stealing >= 0);
  struct Handle {
    const char* name;
    int32_t handle;
    bool endedSound;  // IsPlaying answers 0 without a failure
  };
  const Handle handles[] = {{"-1", -1, false},           {"INT_MIN", INT_MIN, false},
                            {"INT_MAX", INT_MAX, false}, {"voice 5 of a 1-voice pool", 5, false},
                            {"ended", ended, true},      {"stopped", stopped, true},
                            {"stolen", stolen, true},    {"from before the pool's Init", beforeInit, true}};
  struct Setter {
    const char* name;
    std::function<int32_t(int32_t)> call;
  };
  const Setter setters[] = {
      {"OpusSePool_SetVolume", [](int32_t h) { return OpusSePool_SetVolume(h, 0.0f); }},
      {"OpusSePool_SetPan", [](int32_t h) { return OpusSePool_SetPan(h, 1.0f); }},
      {"OpusSePool_SetPitch", [](int32_t h) { return OpusSePool_SetPitch(h, 3.0f); }},
      {"OpusSePool_Pause", [](int32_t h) { return OpusSePool_Pause(h, 1); }},
      {"OpusSePool_Stop", [](int32_t h) { return OpusSePool_Stop(h); }},
      {"OpusSePool_IsPlaying", [](int32_t h) { return OpusSePool_IsPlaying(h); }},
  };
  for (const Handle& h : handles) {
    for (const Setter& s : setters) {
      SCOPED_TRACE(std::string(s.name) + " of " + h.name);
      EXPECT_EQ(s.call(h.handle), 0);
      const std::string error = Opus_GetLastError();
      if (std::string(s.name) == "OpusSePool_IsPlaying" && h.endedSound) {
        EXPECT_EQ(error, "");
      } else {
        EXPECT_EQ(error.rfind(std::string(s.name) + ": ", 0), 0u) << error;
        EXPECT_GT(error.size(), std::string(s.name).size() + 2);
        if (h.handle < 0) {
          EXPECT_EQ(error, std::string(s.name) + ": invalid voice handle " + std::to_string(h.handle));
        }
        if (h.handle == 5) {
          EXPECT_EQ(error, std::string(s.name) + ": voice handle 5 names no voice of this pool");
        }
      }
    }
  }
  EXPECT_EQ(OpusSePool_IsPlaying(stealing), 1);
  // Once the stolen sound's ramp is out, the new one is exactly as alone.
  const Stereo out = Render(20 * kPeriod);
  EXPECT_EQ(FirstDifference(Slice(out, kSlew, out.frames()), Slice(alone, kSlew, alone.frames())), -1)
      << "a refused handle changed the voice's new sound";
}

// Without a pool every new call fails with the pool's text; with the library down, with the
// library's (OpusSePool_DefaultParams works then).
TEST(SeVoicesWithoutAPool, EveryCallFailsWithItsText) {
  struct Call {
    const char* name;
    std::function<int32_t()> call;
    int32_t failure;
  };
  static const std::u16string ping = FixturePath(fx::kSePing);
  const std::vector<Call> calls = {
      {"OpusSePool_PlayEx", [] { return OpusSePool_PlayEx(ping.c_str(), nullptr); }, -1},
      {"OpusSePool_PlaySourceEx", [] { return OpusSePool_PlaySourceEx(nullptr, nullptr); }, -1},
      {"OpusSePool_SetVolume", [] { return OpusSePool_SetVolume(0, 0.5f); }, 0},
      {"OpusSePool_SetPan", [] { return OpusSePool_SetPan(0, 0.5f); }, 0},
      {"OpusSePool_SetPitch", [] { return OpusSePool_SetPitch(0, 0.5f); }, 0},
      {"OpusSePool_Pause", [] { return OpusSePool_Pause(0, 1); }, 0},
      {"OpusSePool_IsPlaying", [] { return OpusSePool_IsPlaying(0); }, 0},
  };
  for (bool libraryUp : {false, true}) {
    if (libraryUp) {
      ASSERT_TRUE(InitOffline());
    }
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(c.name) + (libraryUp ? " without a pool" : " with the library down"));
      EXPECT_EQ(c.call(), c.failure);
      EXPECT_EQ(std::string(Opus_GetLastError()),
                std::string(c.name) + ": " +
                    (libraryUp ? "the SE pool is not initialised (OpusSePool_Init was not called, failed, or "
                                 "was finalized)"
                               : kNotInitialised));
    }
    EXPECT_EQ(OpusSePool_SetCallback(nullptr, nullptr), libraryUp ? 1 : 0);
    if (!libraryUp) {
      EXPECT_EQ(std::string(Opus_GetLastError()), std::string("OpusSePool_SetCallback: ") + kNotInitialised);
    }
    const OpusSeParams p = Defaults();
    EXPECT_EQ(p.size, sizeof(OpusSeParams));
    EXPECT_EQ(p.priority, 128);
    EXPECT_STREQ(Opus_GetLastError(), "");
  }
  Opus_FinalizeAll();
}

}  // namespace
}  // namespace tavrine::testing
