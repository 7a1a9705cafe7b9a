// The player's timeline against the stream's own: positions, cues and the repeat segment past
// damaged data (opusfile's op_pcm_tell of a straight decode is the reference), the pan law of
// each link of a chained stream, and seeking and resuming a stream that has ended.
#include <opusfile.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "render_helpers.h"

namespace tavrine::testing {
namespace {

constexpr long kRamp = 240;          // the run ramp of a start, 5 ms
constexpr long kPeriod = 480;        // frames rendered between looks at the player
constexpr float kAfterJump = 2e-6f;  // a decode after a seek against a straight one

// A file decoded straight with opusfile, each frame with the stream position op_pcm_tell gives
// it, and the damaged spans opusfile reported.
struct TimedDecode {
  Stereo audio;
  std::vector<int64_t> position;
  int holes = 0;

  // The first frame at or after stream position `at`.
  long FrameAt(int64_t at) const {
    return static_cast<long>(std::lower_bound(position.begin(), position.end(), at) - position.begin());
  }
};

TimedDecode DecodeWithPositions(const char* name) {
  TimedDecode d;
  int err = 0;
  OggOpusFile* f = op_open_file(fixtures::Path(name).c_str(), &err);
  EXPECT_NE(f, nullptr) << "cannot open " << name << ": " << err;
  if (!f) return d;
  std::vector<float> buf(2 * 5760);
  for (;;) {
    const int n = op_read_float_stereo(f, buf.data(), static_cast<int>(buf.size()));
    if (n == OP_HOLE) {
      ++d.holes;
      continue;
    }
    if (n <= 0) break;
    const int64_t start = op_pcm_tell(f) - n;
    for (int i = 0; i < n; ++i)
      d.position.push_back(start + i);
    d.audio.samples.insert(d.audio.samples.end(), buf.begin(), buf.begin() + 2 * n);
  }
  op_free(f);
  return d;
}

// The offset d of the rendered output from what it should be: out[d + j] equals expected(j, ch)
// (within `tolerance`) for the frames j in [from, from + 960). -1 when no d below 9600 fits.
long Alignment(const Stereo& out, const std::function<float(long, int)>& expected, long from,
               float tolerance = 0.0f) {
  for (long d = 0; d < 9600; ++d) {
    bool same = true;
    for (long j = from; j < from + 960 && same; ++j)
      for (int ch = 0; ch < 2 && same; ++ch)
        same = d + j < out.frames() && std::fabs(out.at(d + j, ch) - expected(j, ch)) <= tolerance;
    if (same) return d;
  }
  return -1;
}

struct Events {
  std::mutex mutex;
  std::vector<std::string> seen;
  std::vector<std::string> Take() {
    LibraryContext::Current()->FlushEvents();
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(seen);
    return out;
  }
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(std::move(e));
  }
};

void Started(void* u) {
  static_cast<Events*>(u)->Add("started");
}
void Stopped(void* u) {
  static_cast<Events*>(u)->Add("stopped");
}
void Ended(void* u) {
  static_cast<Events*>(u)->Add("ended");
}
void Cue(int32_t id, void* u) {
  static_cast<Events*>(u)->Add("cue " + std::to_string(id));
}

using Seq = std::vector<std::string>;

class PlayerTimeline : public OfflineLibrary {
 protected:
  OpusPlayer* LoadWithEvents(const char* name) {
    OpusPlayer* p = Load(name);
    OpusPlayer_SetCallbacks(p, Started, Stopped, Ended, Cue, &events);
    return p;
  }
  Events events;
};

std::string DamagedSpans(OpusPlayer* p) {
  const std::string dump = OpusPlayer_DumpState(p);
  const size_t at = dump.find(" damaged span");
  if (at == std::string::npos) return "(no count in: " + dump + ")";
  return dump.substr(dump.rfind(' ', at - 1) + 1, at - dump.rfind(' ', at - 1) - 1);
}

// ---- Past damaged data ------------------------------------------------------------------------

// Played through, the audio is the straight decode, and at every period the position is the
// stream position of the frame heard then; cues between and after the lost spans fire in the
// period where their stream time is heard; the end comes at the total.
TEST_F(PlayerTimeline, PositionsAndCuesFollowTheStreamPastDamagedData) {
  const TimedDecode ref = DecodeWithPositions(fixtures::kHoledTone);
  ASSERT_EQ(ref.holes, 2);
  ASSERT_LT(ref.audio.frames(), fixtures::kHoledToneFrames - fixtures::kRate);  // audio was lost
  OpusPlayer* p = LoadWithEvents(fixtures::kHoledTone);
  ASSERT_EQ(OpusPlayer_GetTotalSamples(p), fixtures::kHoledToneFrames);
  const int32_t cueMs[] = {2500, 4500};  // between the lost spans, and after both
  for (int32_t c : cueMs)
    ASSERT_EQ(OpusPlayer_AddCuePoint(p, c, c), 1);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  ASSERT_EQ(events.Take(), Seq{"started"});

  Stereo out;
  std::vector<std::pair<long, int64_t>> positions;  // frames rendered, position then (ms)
  std::vector<std::pair<std::string, long>> arrivals;
  for (long rendered = 0; rendered < ref.audio.frames() + 9600;) {
    const Stereo period = Render(kPeriod);
    out.samples.insert(out.samples.end(), period.samples.begin(), period.samples.end());
    rendered += kPeriod;
    positions.emplace_back(rendered, OpusPlayer_GetPositionMs(p));
    for (const std::string& e : events.Take())
      arrivals.emplace_back(e, rendered);
  }

  const long d = Alignment(
      out, [&](long j, int ch) { return ref.audio.at(j, ch); }, kRamp);
  ASSERT_GE(d, 0) << "the output never matches the straight decode";
  for (long j = kRamp; j < ref.audio.frames(); ++j) {
    ASSERT_EQ(out.at(d + j, 0), ref.audio.at(j, 0)) << "frame " << j;
    ASSERT_EQ(out.at(d + j, 1), ref.audio.at(j, 1)) << "frame " << j;
  }

  // The position after `rendered` frames is that of the next frame, ref frame rendered - d;
  // periods that end right at a jump may show either side of it.
  const int64_t slack = 48 + d;  // a millisecond's rounding, and the output's offset
  int checked = 0;
  for (const auto& [rendered, ms] : positions) {
    const long j = rendered - d;
    if (j < 2 * kPeriod || j + kPeriod >= ref.audio.frames()) continue;
    if (ref.position[j] - ref.position[j - kPeriod] != kPeriod) continue;
    ASSERT_NEAR(ms * 48.0, static_cast<double>(ref.position[j]), static_cast<double>(slack))
        << "after " << rendered << " frames";
    ++checked;
  }
  EXPECT_GT(checked, 300);
  EXPECT_EQ(positions.back().second, OpusPlayer_GetTotalMs(p));
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 0);

  // Each cue once, in the period where its stream time is heard (within the output's offset).
  ASSERT_EQ(arrivals.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cueMs[i]);
    EXPECT_EQ(arrivals[i].first, "cue " + std::to_string(cueMs[i]));
    const long heard = d + ref.FrameAt(int64_t{cueMs[i]} * 48);
    EXPECT_GE(heard, arrivals[i].second - kPeriod - d);
    EXPECT_LT(heard, arrivals[i].second + d);
  }
  EXPECT_EQ(arrivals[2].first, "ended");
}

// A repeat segment after the damage wraps at its stream positions: played from the start
// through both lost spans into it, then round it, sample for sample.
TEST_F(PlayerTimeline, RepeatSegmentAfterDamagedDataWrapsAtItsStreamPositions) {
  const TimedDecode ref = DecodeWithPositions(fixtures::kHoledTone);
  const int64_t a = 4800 * 48, b = 5300 * 48;
  const long fa = ref.FrameAt(a), fb = ref.FrameAt(b);
  ASSERT_EQ(ref.position[fa], a);
  ASSERT_EQ(fb - fa, b - a);
  OpusPlayer* p = Load(fixtures::kHoledTone);
  ASSERT_EQ(OpusPlayer_SetRepeatSegment(p, 4800, 5300), 1) << Opus_GetLastError();
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  const Stereo out = Render(fb + 3 * (b - a));
  const long d = Alignment(
      out, [&](long j, int ch) { return ref.audio.at(j, ch); }, kRamp);
  ASSERT_GE(d, 0);
  for (long j = kRamp; d + j < out.frames(); ++j) {
    const long r = j < fb ? j : fa + (j - fb) % (fb - fa);
    ASSERT_NEAR(out.at(d + j, 0), ref.audio.at(r, 0), kAfterJump) << "frame " << j;
    ASSERT_NEAR(out.at(d + j, 1), ref.audio.at(r, 1), kAfterJump) << "frame " << j;
  }
}

// Seeks use the stream's positions too: past the damage onto the very sample, and into lost audio
// to the first audio after it, the position going on from there.
TEST_F(PlayerTimeline, SeeksPastAndIntoDamagedDataLandOnTheStreamPositions) {
  const TimedDecode ref = DecodeWithPositions(fixtures::kHoledTone);
  OpusPlayer* p = Load(fixtures::kHoledTone);
  ASSERT_EQ(OpusPlayer_SeekMs(p, 4500), 1);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  Stereo out = Render(9600);
  const long from = ref.FrameAt(4500 * 48);
  const long d = Alignment(
      out, [&](long j, int ch) { return ref.audio.at(from + j, ch); }, kRamp, kAfterJump);
  ASSERT_GE(d, 0) << "the output after the seek is not the stream at 4.5 s";
  EXPECT_LE(d, 2 * kPeriod);
  EXPECT_NEAR(OpusPlayer_GetPositionMs(p), 4500 + (9600 - d) / 48, 1);

  // 1.5 s lies in the first lost span, which ends before 2.1 s.
  ASSERT_EQ(OpusPlayer_SeekMs(p, 1500), 1);
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), 1500);  // the target until it is heard
  Render(2 * kPeriod);                           // the old audio ramps out, the new comes
  const int32_t landed = OpusPlayer_GetPositionMs(p);
  EXPECT_GE(landed, 1900);
  EXPECT_LE(landed, 2100);
  out = Render(24000);
  EXPECT_NEAR(OpusPlayer_GetPositionMs(p), landed + 500, 1);
  EXPECT_NEAR(audio::ToneAmplitude(out, 0, fixtures::kStereoLeftHz, 4800, 24000), fixtures::kToneAmplitude,
              0.05);
}

// Each lost span is counted once, however often playback, seeks and their settling decode over it.
TEST_F(PlayerTimeline, DamagedSpansAreCountedOncePerSpan) {
  OpusPlayer* p = Load(fixtures::kHoledTone);
  EXPECT_EQ(DamagedSpans(p), "0");
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  Render(fixtures::kHoledToneFrames);
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 0);
  EXPECT_EQ(DamagedSpans(p), "2");
  OpusPlayer_Play(p);  // again from the start, over both
  Render(fixtures::kHoledToneFrames);
  EXPECT_EQ(DamagedSpans(p), "2");
  OpusPlayer_SetLoop(p, 1);
  OpusPlayer_SeekMs(p, 2100);  // its settling decodes over the first span
  OpusPlayer_Play(p);
  Render(2 * fixtures::kHoledToneFrames);
  EXPECT_EQ(DamagedSpans(p), "2");
}

// ---- Chained links -----------------------------------------------------------------------------

// The side gains of the pan law at pan +1 and -1: equal power for a mono link (sqrt 2 on the near
// side), balance for a stereo one.
struct PanCase {
  const char* name;
  float pan;
  float monoLeft, monoRight, stereoLeft, stereoRight;
};

void PrintTo(const PanCase& c, std::ostream* out) {
  *out << c.name;
}

const float kSqrt2 = std::sqrt(2.0f);

class ChainedPanLaw : public PlayerTimeline, public ::testing::WithParamInterface<PanCase> {
 protected:
  // The output expected for frame j of the chained file (mono link, then stereo link).
  float Expected(const Stereo& ref, long j, int ch) const {
    const PanCase& c = GetParam();
    const bool mono = j % ref.frames() < fixtures::kChainedLinkFrames;
    const float g = mono ? (ch == 0 ? c.monoLeft : c.monoRight) : (ch == 0 ? c.stereoLeft : c.stereoRight);
    return g * ref.at(j % ref.frames(), ch);
  }
};

// Each link with its own law, switched on the exact frame the link changes, and again where the
// loop wraps from the stereo link's end to the mono link's start.
TEST_P(ChainedPanLaw, EachLinkHasItsOwnLawFromItsFirstFrameAlsoAcrossTheLoop) {
  const Stereo ref = DecodeFixture(fixtures::kChainedMonoStereo);
  ASSERT_EQ(ref.frames(), 2 * fixtures::kChainedLinkFrames);
  OpusPlayer* p = Load(fixtures::kChainedMonoStereo);
  OpusPlayer_SetPan(p, GetParam().pan);
  OpusPlayer_SetLoop(p, 1);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  const Stereo out = Render(ref.frames() + fixtures::kChainedLinkFrames / 2 + 9600);
  const auto expected = [&](long j, int ch) { return Expected(ref, j, ch); };
  const long d = Alignment(out, expected, kRamp, 1e-6f);
  ASSERT_GE(d, 0) << "the mono link is not at its law";
  for (long j = kRamp; d + j < out.frames(); ++j) {
    ASSERT_NEAR(out.at(d + j, 0), expected(j, 0), 1e-6f) << "frame " << j;
    ASSERT_NEAR(out.at(d + j, 1), expected(j, 1), 1e-6f) << "frame " << j;
  }
}

// A seek into either link plays it at its law; time-stretched output too, by level.
TEST_P(ChainedPanLaw, SeeksAndStretchedPlaybackFollowTheLinkPlaying) {
  const Stereo ref = DecodeFixture(fixtures::kChainedMonoStereo);
  const long n = fixtures::kChainedLinkFrames;
  const auto level = [](const Stereo& s, int ch, long from, long to) {
    return audio::Db(std::pow(Rms(s, ch, from, to), 2));
  };
  const int near = GetParam().pan > 0 ? 1 : 0;  // the side that sounds
  const double monoGain = GetParam().pan > 0 ? GetParam().monoRight : GetParam().monoLeft;
  OpusPlayer* p = Load(fixtures::kChainedMonoStereo);
  OpusPlayer_SetPan(p, GetParam().pan);
  OpusPlayer_SeekMs(p, 1500);  // the stereo link
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  Stereo out = Render(9600);
  EXPECT_NEAR(level(out, near, 4800, 9600), level(ref, near, n / 2 + 4800, n / 2 + 9600), 0.05);
  OpusPlayer_SeekMs(p, 250);  // back into the mono link
  Render(2 * kPeriod);
  out = Render(9600);
  EXPECT_NEAR(level(out, near, 0, 9600), level(ref, near, 12000, 21600) + audio::Db(monoGain * monoGain),
              0.05);
  OpusPlayer_SeekMs(p, 1750);  // forward into the stereo link
  Render(2 * kPeriod);
  out = Render(9600);
  EXPECT_NEAR(level(out, near, 0, 9600), level(ref, near, n + 36000, n + 45600), 0.05);

  // At 1.25x through both links from the start.
  OpusPlayer_Stop(p);
  ASSERT_EQ(OpusPlayer_SetPlaybackRateHQ(p, 1.25f, 1), 1);
  OpusPlayer_Play(p);
  out = Render(static_cast<long>(2 * n / 1.25));
  const long q = static_cast<long>(n / 1.25 / 4);
  EXPECT_NEAR(level(out, near, q, 3 * q), level(ref, near, n / 4, 3 * n / 4) + audio::Db(monoGain * monoGain),
              0.3);
  EXPECT_NEAR(level(out, near, 5 * q, 7 * q), level(ref, near, n + n / 4, n + 3 * n / 4), 0.3);
}

INSTANTIATE_TEST_SUITE_P(Pans, ChainedPanLaw,
                         ::testing::Values(PanCase{"Right", 1.0f, 0.0f, kSqrt2, 0.0f, 1.0f},
                                           PanCase{"Left", -1.0f, kSqrt2, 0.0f, 1.0f, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- After the end ------------------------------------------------------------------------------

// How the host resumes: OpusPlayer_Play, or the demo's Space key (pause read back, then toggled).
struct ResumeCase {
  const char* name;
  void (*resume)(OpusPlayer*);
};

void PrintTo(const ResumeCase& c, std::ostream* out) {
  *out << c.name;
}

void ResumeByPlay(OpusPlayer* p) {
  OpusPlayer_Play(p);
}
void ResumeBySpace(OpusPlayer* p) {
  OpusPlayer_Pause(p, OpusPlayer_IsPaused(p) != 0 ? 0 : 1);
}

class AfterTheEnd : public PlayerTimeline, public ::testing::WithParamInterface<ResumeCase> {
 protected:
  // A player of the stereo tone played to its end.
  OpusPlayer* PlayedToTheEnd() {
    OpusPlayer* p = LoadWithEvents(fixtures::kStereoTone);
    EXPECT_EQ(OpusPlayer_Play(p), 1);
    Render(fixtures::kStereoToneFrames + 9600);
    EXPECT_EQ(OpusPlayer_IsPlaying(p), 0);
    EXPECT_EQ(OpusPlayer_GetPositionMs(p), OpusPlayer_GetTotalMs(p));
    EXPECT_EQ(events.Take(), (Seq{"started", "ended"}));
    return p;
  }
};

// A seek on an ended stream moves its position and leaves it paused there; resuming plays the
// stream from the target, sample for sample, with a "started".
TEST_P(AfterTheEnd, ASeekMovesThePositionAndResumingPlaysFromThere) {
  const Stereo ref = DecodeFixture(fixtures::kStereoTone);
  OpusPlayer* p = PlayedToTheEnd();
  ASSERT_EQ(OpusPlayer_SeekMs(p, 2000), 1);
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), 2000);
  EXPECT_EQ(OpusPlayer_IsPaused(p), 1);
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 0);
  Stereo out = Render(4800);
  EXPECT_EQ(Peak(out, 0, out.frames()), 0.0f);
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), 2000);
  EXPECT_EQ(events.Take(), Seq{});

  GetParam().resume(p);
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);
  out = Render(9600);
  const long d = Alignment(
      out, [&](long j, int ch) { return ref.at(96000 + j, ch); }, kRamp, kAfterJump);
  ASSERT_GE(d, 0) << "what plays is not the stream from 2 s";
  EXPECT_LE(d, kPeriod);
  EXPECT_NEAR(OpusPlayer_GetPositionMs(p), 2000 + (9600 - d) / 48, 1);
  EXPECT_EQ(events.Take(), Seq{"started"});
}

// Resuming an ended stream that was paused without a seek plays it again from 0.
TEST_P(AfterTheEnd, ResumingAfterAPausePlaysItAgainFromTheStart) {
  const Stereo ref = DecodeFixture(fixtures::kStereoTone);
  OpusPlayer* p = PlayedToTheEnd();
  OpusPlayer_Pause(p, 1);  // the demo's first Space after the end
  EXPECT_EQ(OpusPlayer_IsPaused(p), 1);
  GetParam().resume(p);
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);
  const Stereo out = Render(9600);
  const long d = Alignment(
      out, [&](long j, int ch) { return ref.at(j, ch); }, kRamp);
  ASSERT_GE(d, 0) << "what plays is not the stream from 0";
  EXPECT_EQ(events.Take(), Seq{"started"});
}

// Played again after its end, a stream is heard from its first sample even when its audio is
// decoded periods after the call: nothing of its beginning is skipped to make up for the wait.
TEST_F(PlayerTimeline, PlayAfterTheEndWaitsForItsAudioAndSkipsNothing) {
  const Stereo ref = DecodeFixture(fixtures::kStereoTone);
  OpusPlayer* p = LoadWithEvents(fixtures::kStereoTone);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  Render(fixtures::kStereoToneFrames + 9600);
  ASSERT_EQ(OpusPlayer_IsPlaying(p), 0);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  // Two periods pass before the decode worker runs.
  const Stereo waiting = RenderAligned(2 * kPeriod, [](float* out, long n) {
    LibraryContext::Current()->mixer().Render(out, static_cast<int>(n));
  });
  EXPECT_EQ(Peak(waiting, 0, waiting.frames()), 0.0f);
  const Stereo out = Render(9600);
  const long d = Alignment(
      out, [&](long j, int ch) { return ref.at(j, ch); }, kRamp);
  ASSERT_GE(d, 0) << "what plays is not the stream from its first sample";
  EXPECT_LE(d, kPeriod);
}

INSTANTIATE_TEST_SUITE_P(Resumes, AfterTheEnd,
                         ::testing::Values(ResumeCase{"Play", ResumeByPlay},
                                           ResumeCase{"Space", ResumeBySpace}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopping a stream paused after its end rewinds it without a "stopped": it had not started.
TEST_F(PlayerTimeline, StopAfterTheEndAndASeekRewindsWithoutAStoppedEvent) {
  OpusPlayer* p = LoadWithEvents(fixtures::kVeryShort);
  OpusPlayer_Play(p);
  Render(4 * fixtures::kVeryShortFrames);
  OpusPlayer_SeekMs(p, 10);
  OpusPlayer_Stop(p);
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), 0);
  EXPECT_EQ(OpusPlayer_IsPaused(p), 0);
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 0);
  Render(kPeriod);
  EXPECT_EQ(events.Take(), (Seq{"started", "ended"}));
}

}  // namespace
}  // namespace tavrine::testing
