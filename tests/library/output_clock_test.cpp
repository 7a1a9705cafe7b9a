// The output clock (Opus_GetOutputFrame) in each mode: it counts the frames that have left the
// library, every one handed to the host whatever the calls' sizes, a device's periods as its
// callback hands them out; and it names the frame a sound leaves on, after the limiter's
// look-ahead, at 48 kHz to the frame and at other rates to a small part of one (the conversion adds
// no delay). Found in the audio: an impulse mixed at a known mixer frame, in the host's buffers
// and in what SDL's disk driver wrote.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_helpers.h"
#include "render_helpers.h"

namespace tavrine::testing {
namespace {

constexpr long kDelay = Mixer::kLookAheadFrames;

// An impulse of 0.5 on both channels `offset` frames after the first frame the voice is mixed in
// (a device runs on while the voice is being added): the mixer frame it lands on, once known.
class ImpulseAfterAdding : public MixerVoice {
 public:
  static constexpr uint64_t kUnknown = ~uint64_t{0};
  ImpulseAfterAdding(Mixer& mixer, uint64_t offset) : mixer_(mixer), offset_(offset) {}
  void MixInto(float* out, int frames) override {
    const uint64_t first = mixer_.RenderedFrames();
    if (at_.load() == kUnknown) at_.store(first + offset_);
    const uint64_t at = at_.load();
    if (at >= first && at < first + static_cast<uint64_t>(frames)) {
      out[2 * (at - first)] += 0.5f;
      out[2 * (at - first) + 1] += 0.5f;
    }
  }
  uint64_t At() const { return at_.load(); }

 private:
  Mixer& mixer_;
  const uint64_t offset_;
  std::atomic<uint64_t> at_{kUnknown};
};

struct Mode {
  int32_t output;
  int rate;
};

std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  return std::string(info.param.output == TAVRINE_OUTPUT_HOST ? "Host" : "Offline") +
         std::to_string(info.param.rate);
}

class RenderedClock : public ::testing::TestWithParam<Mode> {
 protected:
  void TearDown() override { Opus_FinalizeAll(); }
};

// From 0 at each bring-up, the clock moves by exactly the frames each call hands out, whatever
// the call's size and however much the mixer rendered ahead of them.
TEST_P(RenderedClock, CountsEveryFrameHandedOutFromZeroAtEachBringUp) {
  const Mode mode = GetParam();
  std::vector<float> buffer(2 * TAVRINE_MAX_RENDER_FRAMES);
  for (int life = 0; life < 2; ++life) {
    ASSERT_TRUE(InitEx(mode.output, mode.rate));
    EXPECT_EQ(Opus_GetOutputFrame(), 0);
    int64_t handed = 0;
    for (int32_t frames : {1, 7, 479, 480, 481, 4096, TAVRINE_MAX_RENDER_FRAMES, 3, 1000}) {
      ASSERT_EQ(Opus_Render(buffer.data(), frames), 1) << Opus_GetLastError();
      handed += frames;
      EXPECT_EQ(Opus_GetOutputFrame(), handed) << "after a call of " << frames;
      EXPECT_STREQ(Opus_GetLastError(), "");
    }
    // The mixer rendered whole periods: some of them are not out yet, and are not counted.
    const double mixed = static_cast<double>(LibraryContext::Current()->mixer().RenderedFrames());
    EXPECT_GE(mixed * mode.rate / kSampleRate, static_cast<double>(handed));
    Opus_FinalizeAll();
    EXPECT_EQ(Opus_GetOutputFrame(), -1);
  }
}

// An impulse mixed at mixer frame m, inside a period, leaves as output frame (m + 96) *
// rate / 48000: exactly that frame, unchanged, at 48 kHz; the centre of its energy there at other
// rates.
TEST_P(RenderedClock, NamesTheFrameASoundLeavesOn) {
  const Mode mode = GetParam();
  ASSERT_TRUE(InitEx(mode.output, mode.rate));
  constexpr uint64_t kAt = 12345;  // inside the 26th period
  ImpulseVoice impulse(LibraryContext::Current()->mixer(), kAt, 0.5f);
  ASSERT_TRUE(LibraryContext::Current()->mixer().AddVoice(&impulse));
  const long frames = mode.rate / 2;
  const std::vector<float> out = RenderInChunks(frames, 333, mode.rate, kPeriodFrames);
  const double expected = static_cast<double>(kAt + kDelay) * mode.rate / kSampleRate;
  // What the clock tells a start timed against it (scheduled starts place sounds by it).
  if (mode.rate == kSampleRate) {
    EXPECT_EQ(LibraryContext::Current()->clock().MixFrameOf(static_cast<uint64_t>(expected)), kAt);
  } else {
    EXPECT_NEAR(LibraryContext::Current()->clock().MixFrameOf(static_cast<uint64_t>(expected)), kAt,
                static_cast<double>(kSampleRate) / mode.rate);
  }
  Opus_FinalizeAll();  // the voice is not mixed any more
  if (mode.rate == kSampleRate) {
    for (long f = 0; f < frames; ++f) {
      const float want = f == static_cast<long>(expected) ? 0.5f : 0.0f;
      ASSERT_EQ(out[2 * f], want) << "frame " << f;
      ASSERT_EQ(out[2 * f + 1], want) << "frame " << f;
    }
    return;
  }
  double energy = 0, moment = 0;
  for (long f = 0; f < frames; ++f) {
    const double e = static_cast<double>(out[2 * f]) * out[2 * f];
    energy += e;
    moment += e * static_cast<double>(f);
  }
  ASSERT_GT(energy, 0.0);
  EXPECT_NEAR(moment / energy, expected, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Modes, RenderedClock,
                         ::testing::Values(Mode{TAVRINE_OUTPUT_HOST, 48000}, Mode{TAVRINE_OUTPUT_HOST, 44100},
                                           Mode{TAVRINE_OUTPUT_OFFLINE, 48000},
                                           Mode{TAVRINE_OUTPUT_OFFLINE, 96000},
                                           Mode{TAVRINE_OUTPUT_HOST, 22050},
                                           Mode{TAVRINE_OUTPUT_HOST, 32000}),
                         ModeName);

// With a device (SDL's disk driver, as fast as it writes) of the period asked for: the clock moves
// a period at a time and never back, the output line names the period, and the impulse mixed at
// mixer frame m is frame m + 96 of what the driver wrote, which holds every frame the clock
// counted (after the whole periods of silence SDL's thread writes by itself while the device is
// still paused during the bring-up).
TEST(DeviceClock, CountsTheDevicesPeriodsAndNamesTheFrameASoundLeavesOn) {
  const std::string file = ::testing::TempDir() + "/tavrine_output_clock.raw";
  std::remove(file.c_str());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  // A device that never rests: written as fast as the disk takes it, the quiet second before the
  // impulse is added would pass in a few milliseconds, and the file would start again at the wake.
  InitOptions options;
  options.periodFrames = 256;
  options.restAfterFrames = 0;
  std::string cause;
  ASSERT_TRUE(LibraryContext::Init(options, &cause)) << cause;
  LibraryContext& context = *LibraryContext::Current();
  EXPECT_EQ(context.PeriodFrames(), 256);
  const std::string dump = Opus_DebugDumpAll();
  EXPECT_EQ(dump.rfind("library: output disk, 48000 Hz, 256 frames, limiter look-ahead 96 frames", 0), 0u)
      << dump;

  ImpulseAfterAdding impulse(context.mixer(), 1000 + 37);  // inside a period
  ASSERT_TRUE(context.mixer().AddVoice(&impulse));
  int64_t last = 0;
  const auto past = [&] {
    return impulse.At() != ImpulseAfterAdding::kUnknown && last >= static_cast<int64_t>(impulse.At()) + 4800;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!past() && std::chrono::steady_clock::now() < deadline) {
    const int64_t now = Opus_GetOutputFrame();
    EXPECT_GE(now, last) << "the clock went back";
    EXPECT_EQ(now % 256, 0) << "the clock moves by the device's periods";
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(past()) << "the device did not get past the impulse within a minute";
  const uint64_t at = impulse.At();
  Opus_FinalizeAll();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");

  std::vector<float> written(std::filesystem::file_size(file) / sizeof(float));
  std::ifstream(file, std::ios::binary)
      .read(reinterpret_cast<char*>(written.data()),
            static_cast<std::streamsize>(written.size() * sizeof(float)));
  std::remove(file.c_str());
  // SDL's own silence may come first: while the device is still paused during the bring-up its
  // thread already writes whole periods of silence, which never pass through the library.
  long heard = -1;
  for (size_t f = 0; f < written.size() / 2; ++f) {
    if (written[2 * f] == 0.0f && written[2 * f + 1] == 0.0f) continue;
    ASSERT_EQ(heard, -1) << "a second sound at frame " << f;
    heard = static_cast<long>(f);
    EXPECT_EQ(written[2 * f], 0.5f);
    EXPECT_EQ(written[2 * f + 1], 0.5f);
  }
  ASSERT_GE(heard, 0) << "the impulse is not in what the driver wrote";
  const long head = heard - static_cast<long>(at + kDelay);
  // How many of those whole periods SDL writes depends on how soon its thread runs (21 seen under
  // ThreadSanitizer on a loaded machine), so only their being whole periods is checked.
  EXPECT_GE(head, 0);
  EXPECT_EQ(head % 256, 0) << "the impulse is not at its mixer frame + 96 of the library's output";
  EXPECT_GE(static_cast<int64_t>(written.size() / 2) - head, last)
      << "frames counted that the driver did not write";
}

}  // namespace
}  // namespace tavrine::testing
