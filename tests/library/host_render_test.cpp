// The host's own render (TAVRINE_OUTPUT_HOST) and the offline one made public
// (TAVRINE_OUTPUT_OFFLINE), measured on the audio: however the host cuts its calls the bytes are
// those of an offline render of the same mix, at 48 kHz the file's decode bit for bit; converted
// to another rate a tone keeps its frequency and nothing else comes in; two offline runs of the
// same calls are the same bytes.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host_helpers.h"
#include "render_helpers.h"

namespace tavrine::testing {
namespace {

constexpr long kDelay = Mixer::kLookAheadFrames;

// The first frame at which two renders differ, or -1.
long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i / 2);
  return -1;
}

struct Shape {
  int rate, period;
};

std::string ShapeName(const ::testing::TestParamInfo<Shape>& info) {
  return std::to_string(info.param.rate) + "Hz_Period" + std::to_string(info.param.period);
}

class HostChunks : public ::testing::TestWithParam<Shape> {
 protected:
  void TearDown() override { Opus_FinalizeAll(); }

  // The loud music (peaking near full scale) played from the first frame at volume 1, `frames`
  // frames of it rendered in calls of `chunk`.
  std::vector<float> Play(int32_t output, long frames, int chunk) {
    const Shape shape = GetParam();
    if (!InitEx(output, shape.rate, shape.period)) return {};
    OpusPlayer* p = OpusPlayer_Create();
    const std::u16string path = FixturePath(fixtures::kLoudMusic);
    EXPECT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << Opus_GetLastError();
    EXPECT_EQ(OpusPlayer_Play(p), 1) << Opus_GetLastError();
    std::vector<float> out = RenderInChunks(frames, chunk, shape.rate, shape.period);
    EXPECT_EQ(Opus_GetOutputFrame(), frames) << "the output clock counts every frame handed out";
    EXPECT_EQ(LibraryContext::Current()->Underruns(), 0u);
    Opus_FinalizeAll();
    return out;
  }
};

// Calls of 1, 7, 480 and 4096 frames give the bytes of an offline render of the whole in calls of
// the most a call takes; at 48 kHz that is the file's own decode, 96 frames (the limiter's
// look-ahead) late, bit for bit from the end of the start ramp.
TEST_P(HostChunks, AnyChunkingGivesTheBytesOfTheWhole) {
  const Shape shape = GetParam();
  const Stereo decode = DecodeFixture(fixtures::kLoudMusic);
  const long frames = (decode.frames() + 9600) * shape.rate / kSampleRate;
  const std::vector<float> whole = Play(TAVRINE_OUTPUT_OFFLINE, frames, TAVRINE_MAX_RENDER_FRAMES);
  ASSERT_EQ(whole.size(), 2 * static_cast<size_t>(frames));
  if (shape.rate == kSampleRate) {
    for (long k = kRampFrames; k < decode.frames(); ++k) {
      ASSERT_EQ(whole[2 * (k + kDelay)], decode.at(k, 0)) << "frame " << k;
      ASSERT_EQ(whole[2 * (k + kDelay) + 1], decode.at(k, 1)) << "frame " << k;
    }
  } else {
    // The music is all there: its energy (per second of either rate) is the decode's.
    double out = 0, ref = 0;
    for (float v : whole)
      out += static_cast<double>(v) * v;
    for (float v : decode.samples)
      ref += static_cast<double>(v) * v;
    EXPECT_NEAR(out / shape.rate / (ref / kSampleRate), 1.0, 0.02);
  }
  for (int chunk : {1, 7, 480, 4096}) {
    SCOPED_TRACE("calls of " + std::to_string(chunk) + " frames");
    const std::vector<float> host = Play(TAVRINE_OUTPUT_HOST, frames, chunk);
    EXPECT_EQ(FirstDifference(host, whole), -1) << "the host's render differs from frame on";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, HostChunks,
                         ::testing::Values(Shape{48000, 480}, Shape{44100, 480}, Shape{44100, 128},
                                           Shape{48000, 64}),
                         ShapeName);

// ---- A tone converted to the host's rate ------------------------------------------------------

// Frequency of the left channel of `s` (interleaved stereo at `rate`) over [from, to), from its
// rising zero crossings, linearly interpolated.
double FrequencyAt(const std::vector<float>& s, int rate, long from, long to) {
  double first = -1, last = -1;
  int crossings = 0;
  for (long i = from + 1; i < to; ++i) {
    const float x0 = s[2 * (i - 1)], x1 = s[2 * i];
    if (x0 < 0 && x1 >= 0) {
      const double t = static_cast<double>(i - 1) + x0 / (x0 - x1);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * static_cast<double>(rate) / (last - first) : 0.0;
}

// The sine at `hz` that best fits the left channel over [from, to) (least squares), and what is
// left of the signal without it: everything that is not the tone, images and aliases included.
struct ToneFit {
  double amplitude;
  double restDb;  // the rest's power against the tone's
};

ToneFit FitTone(const std::vector<float>& s, int rate, double hz, long from, long to) {
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
  for (long i = from; i < to; ++i) {
    const double w = 2 * M_PI * std::fmod(hz * static_cast<double>(i), rate) / rate;
    const double c = std::cos(w), sn = std::sin(w), x = s[2 * i];
    cc += c * c, ss += sn * sn, cs += c * sn, xc += x * c, xs += x * sn;
  }
  const double det = cc * ss - cs * cs;
  const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
  double rest = 0;
  for (long i = from; i < to; ++i) {
    const double w = 2 * M_PI * std::fmod(hz * static_cast<double>(i), rate) / rate;
    const double e = s[2 * i] - (a * std::cos(w) + b * std::sin(w));
    rest += e * e;
  }
  const double amplitude = std::hypot(a, b);
  rest /= static_cast<double>(to - from);
  return ToneFit{amplitude, 10 * std::log10(rest / (amplitude * amplitude / 2))};
}

class HostRate : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override { Opus_FinalizeAll(); }
};

// An exact 1 kHz sine mixed at 48 kHz and rendered by the host at another rate is 1 kHz there
// within 0.01 %, at its level, with everything else (images, aliases, noise) at least 70 dB down.
TEST_P(HostRate, A1kHzToneKeepsItsFrequencyAndNothingElseComesIn) {
  const int rate = GetParam();
  ASSERT_TRUE(InitEx(TAVRINE_OUTPUT_HOST, rate));
  SineVoice tone(LibraryContext::Current()->mixer(), 1000.0, 0.5f);
  ASSERT_TRUE(LibraryContext::Current()->mixer().AddVoice(&tone));
  const long frames = rate * 3 / 2;
  const std::vector<float> out = RenderInChunks(frames, 441, rate, kPeriodFrames);
  Opus_FinalizeAll();                            // the voice is not mixed any more
  const long from = rate / 4, to = from + rate;  // a second, the conversion long settled
  const double hz = FrequencyAt(out, rate, from, to);
  EXPECT_NEAR(hz, 1000.0, 0.1) << "at " << rate << " Hz";
  const ToneFit fit = FitTone(out, rate, 1000.0, from, to);
  EXPECT_NEAR(fit.amplitude, 0.5, 0.5 * 0.001);
  EXPECT_LT(fit.restDb, -70.0);
  std::printf("[ figures ] %d Hz: tone at %.5f Hz, amplitude %.6f, the rest %.1f dB\n", rate, hz,
              fit.amplitude, fit.restDb);
}

INSTANTIATE_TEST_SUITE_P(Rates, HostRate, ::testing::Values(44100, 8000, 22050, 32000, 96000, 192000));

// ---- Offline: the same calls, the same bytes ---------------------------------------------------

// A mix of everything that could depend on threads' timing: a looping player fading in, a
// crossfade that moves on mid-way (its old deck retired and freed), sound effects on a bus ducking
// the music, a pause, a seek; rendered in calls of changing sizes with the changes between them.
std::vector<float> OfflineScenario() {
  std::vector<float> out;
  if (!InitEx(TAVRINE_OUTPUT_OFFLINE, 44100, 256)) return out;
  const std::u16string tone = FixturePath(fixtures::kStereoTone), a = FixturePath(fixtures::kCrossfadeA),
                       b = FixturePath(fixtures::kCrossfadeB), ping = FixturePath(fixtures::kSePing);
  OpusPlayer* p = OpusPlayer_Create();
  EXPECT_EQ(OpusPlayer_LoadFile(p, tone.c_str()), 1) << Opus_GetLastError();
  OpusPlayer_SetLoop(p, 1);
  OpusPlayer_StartFadeIn(p, 300);
  OpusPlayer_Play(p);
  OpusCrossfade* cf = OpusCrossfade_Create();
  EXPECT_EQ(OpusCrossfade_Play(cf, a.c_str(), 0), 1) << Opus_GetLastError();
  EXPECT_EQ(OpusSePool_Init(8), 1) << Opus_GetLastError();
  OpusBus* effects = OpusBus_Create();
  OpusBus* music = OpusBus_Create();
  OpusPlayer_SetBus(p, music);
  OpusCrossfade_SetBus(cf, music);
  OpusSePool_SetDefaultBus(effects);
  OpusBus_SetDuck(music, effects, 0.4f, 20, 200);
  std::vector<float> buffer(2 * TAVRINE_MAX_RENDER_FRAMES);
  const int sizes[] = {1, 441, 8192, 7, 4096, 1000, 33};
  for (int call = 0; call < 400; ++call) {
    const int n = sizes[call % 7];
    if (call == 40) OpusCrossfade_CrossfadeTo(cf, b.c_str(), 500, 0);
    if (call % 25 == 3) OpusSePool_Play(ping.c_str(), 0.7f);
    if (call == 120) OpusPlayer_Pause(p, 1);
    if (call == 150) OpusPlayer_Pause(p, 0);
    if (call == 200) OpusPlayer_SeekMs(p, 1234);
    if (call == 260) OpusCrossfade_CrossfadeTo(cf, a.c_str(), 300, 1);
    EXPECT_EQ(Opus_Render(buffer.data(), n), 1) << Opus_GetLastError();
    out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * n);
  }
  EXPECT_EQ(static_cast<size_t>(Opus_GetOutputFrame()), out.size() / 2);
  Opus_FinalizeAll();
  return out;
}

TEST(Offline, TwoRunsOfTheSameCallsGiveTheSameBytes) {
  const std::vector<float> first = OfflineScenario();
  const std::vector<float> second = OfflineScenario();
  ASSERT_GT(first.size(), 2u * 48000 * 10);
  float peak = 0;
  for (float v : first)
    peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.2f) << "the scenario is heard";
  EXPECT_EQ(FirstDifference(first, second), -1) << "the second run differs from frame on";
}

}  // namespace
}  // namespace tavrine::testing
