// Opus_InitEx's options and Opus_Render's arguments, refused as the header says: every size of
// the struct (an earlier version's read up to where it ends, the fields after it never touched),
// every option out of its range, Opus_Render with a device, with no buffer, with 0 or too many
// frames; and Opus_Render racing Opus_FinalizeAll from other threads, round after round.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_helpers.h"
#include "render_helpers.h"

namespace tavrine::testing {
namespace {

class InitOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void TearDown() override { Opus_FinalizeAll(); }
};

// The debug text's output line, the output's own part (up to the counters after it).
std::string OutputLine() {
  const std::string dump = Opus_DebugDumpAll();
  return dump.substr(0, std::min(dump.find('\n'), dump.find(", underruns ")));
}

// Each size an earlier version of the struct can have is read up to there: the fields inside it
// take effect, those after it hold values that would be refused (a device pointer that would
// crash) and are never read. Every other size is refused before any field is read.
TEST_F(InitOptionsTest, EverySizeOfTheStruct) {
  struct Expected {
    uint32_t size;
    const char* line;  // the output line's start, after "library: output "
  };
  const Expected valid[] = {
      {4, "dummy, 48000 Hz, 480 frames, limiter look-ahead 96 frames"},
      {8, "offline render, no device, 48000 Hz, 480 frames, limiter look-ahead 96 frames"},
      {12,
       "offline render, no device, 44100 Hz, 480 frames, limiter look-ahead 96 frames, resampled from the "
       "48000 Hz mix by speexdsp 1.2.1 (quality 5)"},
      {16, "offline render, no device, 44100 Hz, 256 frames, limiter look-ahead 96 frames, resampled"},
      {sizeof(OpusInitOptions),
       "offline render, no device, 44100 Hz, 256 frames, limiter look-ahead 96 frames"},
  };
  ASSERT_EQ(offsetof(OpusInitOptions, device), 16u);
  for (uint32_t size = 0; size <= sizeof(OpusInitOptions) + 8; ++size) {
    SCOPED_TRACE("size " + std::to_string(size));
    // Room past the struct, so that a size too large could be read without leaving the buffer.
    std::vector<unsigned char> bytes(sizeof(OpusInitOptions) + 16, 0xA5);
    OpusInitOptions fields{};
    fields.size = size;
    fields.output = TAVRINE_OUTPUT_OFFLINE;
    fields.sampleRate = 44100;
    fields.periodFrames = 256;
    fields.device = nullptr;
    OpusInitOptions poison{};
    poison.output = 99;
    poison.sampleRate = -5;
    poison.periodFrames = 1;
    poison.device = reinterpret_cast<const TavrineChar16*>(uintptr_t{16});
    std::memcpy(bytes.data(), &poison, sizeof poison);
    std::memcpy(bytes.data(), &fields, std::min<size_t>(std::max<uint32_t>(size, 4), sizeof fields));
    std::memcpy(bytes.data(), &size, sizeof size);
    const auto* options = reinterpret_cast<const OpusInitOptions*>(bytes.data());
    const auto known =
        std::find_if(std::begin(valid), std::end(valid), [&](const Expected& e) { return e.size == size; });
    if (known == std::end(valid)) {
      EXPECT_EQ(Opus_InitEx(options), 0);
      EXPECT_EQ(std::string(Opus_GetLastError()), "Opus_InitEx: options.size " + std::to_string(size) +
                                                      " is not a size of OpusInitOptions (4.." +
                                                      std::to_string(sizeof(OpusInitOptions)) +
                                                      ", ending on a field)");
      EXPECT_EQ(LibraryContext::Current(), nullptr);
      continue;
    }
    ASSERT_EQ(Opus_InitEx(options), 1) << Opus_GetLastError();
    EXPECT_EQ(OutputLine().rfind(std::string("library: output ") + known->line, 0), 0u) << OutputLine();
    Opus_FinalizeAll();
  }
  // The largest size of all.
  OpusInitOptions huge = Options(TAVRINE_OUTPUT_HOST);
  huge.size = 0xFFFFFFFFu;
  EXPECT_EQ(Opus_InitEx(&huge), 0);
  EXPECT_NE(std::string(Opus_GetLastError()).find("options.size 4294967295 is not a size"),
            std::string::npos);
}

// Null options are the defaults: Opus_InternalInit's device, rate and period.
TEST_F(InitOptionsTest, NullOptionsAreTheDefaults) {
  ASSERT_EQ(Opus_InitEx(nullptr), 1) << Opus_GetLastError();
  EXPECT_STREQ(Opus_GetLastError(), "");
  EXPECT_EQ(OutputLine(), "library: output dummy, 48000 Hz, 480 frames, limiter look-ahead 96 frames");
  EXPECT_EQ(LibraryContext::Current()->mode(), OutputMode::kDevice);
}

// Every option outside its range is refused, named with its range, and nothing comes up; the
// edges of each range are taken.
TEST_F(InitOptionsTest, EveryOptionOutOfRangeIsRefusedAndItsEdgesTaken) {
  const std::u16string longName(1025, u'x');
  const std::u16string emptyName;
  const std::u16string unknownName = u"Headphones";
  struct Case {
    const char* what;
    std::function<void(OpusInitOptions&)> set;
    const char* error;  // "" for a success
  };
  const Case cases[] = {
      {"output -1", [](OpusInitOptions& o) { o.output = -1; },
       "options.output -1 is not an output (TAVRINE_OUTPUT_DEVICE 0, TAVRINE_OUTPUT_HOST 1, "
       "TAVRINE_OUTPUT_OFFLINE 2)"},
      {"output 3", [](OpusInitOptions& o) { o.output = 3; },
       "options.output 3 is not an output (TAVRINE_OUTPUT_DEVICE 0, TAVRINE_OUTPUT_HOST 1, "
       "TAVRINE_OUTPUT_OFFLINE 2)"},
      {"rate 7999", [](OpusInitOptions& o) { o.output = TAVRINE_OUTPUT_HOST, o.sampleRate = 7999; },
       "options.sampleRate 7999 is out of range (0 for 48000, or 8000..192000)"},
      {"rate 192001", [](OpusInitOptions& o) { o.output = TAVRINE_OUTPUT_OFFLINE, o.sampleRate = 192001; },
       "options.sampleRate 192001 is out of range (0 for 48000, or 8000..192000)"},
      {"rate -48000", [](OpusInitOptions& o) { o.output = TAVRINE_OUTPUT_HOST, o.sampleRate = -48000; },
       "options.sampleRate -48000 is out of range (0 for 48000, or 8000..192000)"},
      {"rate 44100 with a device", [](OpusInitOptions& o) { o.sampleRate = 44100; },
       "options.sampleRate 44100 is for Opus_Render: a device is fed at 48000 (0 or 48000 with "
       "TAVRINE_OUTPUT_DEVICE)"},
      {"period 63", [](OpusInitOptions& o) { o.output = TAVRINE_OUTPUT_HOST, o.periodFrames = 63; },
       "options.periodFrames 63 is out of range (0 for 480, or 64..4096)"},
      {"period 4097", [](OpusInitOptions& o) { o.periodFrames = 4097; },
       "options.periodFrames 4097 is out of range (0 for 480, or 64..4096)"},
      {"period -480", [](OpusInitOptions& o) { o.output = TAVRINE_OUTPUT_OFFLINE, o.periodFrames = -480; },
       "options.periodFrames -480 is out of range (0 for 480, or 64..4096)"},
      {"a device with HOST",
       [&](OpusInitOptions& o) { o.output = TAVRINE_OUTPUT_HOST, o.device = unknownName.c_str(); },
       "options.device is for TAVRINE_OUTPUT_DEVICE (no device is opened with this output)"},
      {"a device with OFFLINE",
       [&](OpusInitOptions& o) { o.output = TAVRINE_OUTPUT_OFFLINE, o.device = unknownName.c_str(); },
       "options.device is for TAVRINE_OUTPUT_DEVICE (no device is opened with this output)"},
      {"an empty device name", [&](OpusInitOptions& o) { o.device = emptyName.c_str(); },
       "options.device is empty (null: the system default)"},
      {"a device name too long", [&](OpusInitOptions& o) { o.device = longName.c_str(); },
       "options.device is longer than 1024 UTF-16 units"},
      {"an unknown device", [&](OpusInitOptions& o) { o.device = unknownName.c_str(); },
       "cannot open the output device 'Headphones': no device opened (No such device)"},
      // The edges.
      {"rate 8000", [](OpusInitOptions& o) { o.output = TAVRINE_OUTPUT_HOST, o.sampleRate = 8000; }, ""},
      {"rate 192000", [](OpusInitOptions& o) { o.output = TAVRINE_OUTPUT_OFFLINE, o.sampleRate = 192000; },
       ""},
      {"rate 48000 with a device", [](OpusInitOptions& o) { o.sampleRate = 48000; }, ""},
      {"period 64", [](OpusInitOptions& o) { o.output = TAVRINE_OUTPUT_HOST, o.periodFrames = 64; }, ""},
      {"period 4096", [](OpusInitOptions& o) { o.output = TAVRINE_OUTPUT_OFFLINE, o.periodFrames = 4096; },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpusInitOptions options = Options(TAVRINE_OUTPUT_DEVICE);
    c.set(options);
    const int32_t up = Opus_InitEx(&options);
    if (*c.error) {
      EXPECT_EQ(up, 0);
      EXPECT_EQ(std::string(Opus_GetLastError()), std::string("Opus_InitEx: ") + c.error);
      EXPECT_EQ(LibraryContext::Current(), nullptr);
    } else {
      EXPECT_EQ(up, 1) << Opus_GetLastError();
      const std::string rate = std::to_string(options.sampleRate ? options.sampleRate : 48000) + " Hz, ";
      const std::string period =
          std::to_string(options.periodFrames ? options.periodFrames : 480) + " frames";
      EXPECT_NE(OutputLine().find(rate + period), std::string::npos) << OutputLine();
      Opus_FinalizeAll();
    }
  }
}

// A device named as SDL names it is opened by that name, and the output line says so.
TEST_F(InitOptionsTest, ADeviceIsOpenedByItsName) {
  const std::u16string name = u"System audio output device";  // the dummy driver's one device
  OpusInitOptions options = Options(TAVRINE_OUTPUT_DEVICE);
  options.device = reinterpret_cast<const TavrineChar16*>(name.c_str());
  ASSERT_EQ(Opus_InitEx(&options), 1) << Opus_GetLastError();
  EXPECT_EQ(OutputLine(),
            "library: output dummy, 48000 Hz, 480 frames, limiter look-ahead 96 frames, device 'System audio "
            "output "
            "device'");
}

// ---- Opus_Render's arguments --------------------------------------------------------------------

constexpr float kUntouched = 7.0f;

struct RenderOutcome {
  int32_t result;
  std::string error;
  bool untouched;  // every float of the buffer still kUntouched
  bool silence;    // every float of the first 2 * frames zero
};

RenderOutcome RenderWith(float* buffer, int32_t frames) {
  std::vector<float> room(2 * (TAVRINE_MAX_RENDER_FRAMES + 8), kUntouched);
  float* into = buffer ? room.data() : nullptr;
  RenderOutcome o;
  o.result = Opus_Render(into, frames);
  o.error = Opus_GetLastError();
  o.untouched = std::all_of(room.begin(), room.end(), [](float v) { return v == kUntouched; });
  const long written = std::clamp<long>(frames, 0, TAVRINE_MAX_RENDER_FRAMES);
  o.silence = std::all_of(room.begin(), room.begin() + 2 * written, [](float v) { return v == 0.0f; });
  return o;
}

// Refused with a text: null buffers and counts out of range write nothing; with a device, with the
// library down, the buffer plays silence.
TEST_F(InitOptionsTest, OpusRenderRefusesBadArgumentsAndTheDeviceMode) {
  float any = 0;
  const auto check = [&](const char* state) {
    SCOPED_TRACE(state);
    const bool down = LibraryContext::Current() == nullptr;
    for (int32_t frames : {0, -1, TAVRINE_MAX_RENDER_FRAMES + 1, INT32_MIN}) {
      const RenderOutcome o = RenderWith(&any, frames);
      EXPECT_EQ(o.result, 0);
      EXPECT_TRUE(o.untouched) << frames << " frames";
      EXPECT_EQ(o.error, down ? "Opus_Render: the library is not initialised (call Opus_InternalInit first)"
                              : "Opus_Render: frames " + std::to_string(frames) +
                                    " is out of range (1..8192; nothing written)");
    }
    const RenderOutcome none = RenderWith(nullptr, 480);
    EXPECT_EQ(none.result, 0);
    EXPECT_TRUE(none.untouched);
    EXPECT_EQ(none.error, down ? "Opus_Render: the library is not initialised (call Opus_InternalInit first)"
                               : "Opus_Render: null buffer (nothing written)");
  };
  check("down");
  RenderOutcome o = RenderWith(&any, 480);
  EXPECT_EQ(o.result, 0);
  EXPECT_TRUE(o.silence) << "a host's buffer plays silence while the library is down";
  EXPECT_EQ(Opus_GetOutputFrame(), -1);
  EXPECT_STREQ(Opus_GetLastError(),
               "Opus_GetOutputFrame: the library is not initialised (call Opus_InternalInit first)");

  ASSERT_EQ(Opus_InitEx(nullptr), 1) << Opus_GetLastError();
  check("with a device");
  o = RenderWith(&any, TAVRINE_MAX_RENDER_FRAMES);
  EXPECT_EQ(o.result, 0);
  EXPECT_TRUE(o.silence);
  EXPECT_EQ(o.error,
            "Opus_Render: the library plays to a device (TAVRINE_OUTPUT_DEVICE): Opus_Render is for "
            "TAVRINE_OUTPUT_HOST and TAVRINE_OUTPUT_OFFLINE");
  Opus_FinalizeAll();

  for (int32_t output : {TAVRINE_OUTPUT_HOST, TAVRINE_OUTPUT_OFFLINE}) {
    ASSERT_TRUE(InitEx(output, 44100));
    check(output == TAVRINE_OUTPUT_HOST ? "host" : "offline");
    for (int32_t frames : {1, TAVRINE_MAX_RENDER_FRAMES}) {
      o = RenderWith(&any, frames);
      EXPECT_EQ(o.result, 1);
      EXPECT_EQ(o.error, "");
      EXPECT_TRUE(o.silence) << "nothing plays: silence, and every frame written";
    }
    EXPECT_EQ(Opus_GetOutputFrame(), 1 + TAVRINE_MAX_RENDER_FRAMES) << "refused calls move no clock";
    Opus_FinalizeAll();
  }
  check("down again");
}

// ---- Opus_Render racing Opus_FinalizeAll ----------------------------------------------------------

// Two host threads render (and read the clock) while the test thread finalizes, round after
// round, at a random point of the render: each call either renders in full and moves the clock
// by its frames, or is refused with the library's text (or, against the other thread, "in
// progress") and leaves silence; after Finalize has returned every call is refused as "not
// initialised".
void RaceFinalize(int32_t output, int rounds) {
  const std::u16string path = FixturePath(fixtures::kStereoTone);
  std::mt19937 rng(static_cast<unsigned>(output) * 7919u);
  long rendered = 0, refused = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(InitEx(output, round % 2 ? 44100 : 0, round % 3 ? 0 : 128));
    OpusPlayer* p = OpusPlayer_Create();
    ASSERT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << Opus_GetLastError();
    OpusPlayer_Play(p);
    std::atomic<bool> finalized{false};
    std::atomic<int> calls{0};
    std::atomic<long> okCount{0}, refusedCount{0};
    std::vector<std::string> faults(2);
    const int finalizeAfter = static_cast<int>(rng() % 40);
    const unsigned seed = static_cast<unsigned>(rng());
    std::vector<std::thread> hosts;
    for (int t = 0; t < 2; ++t) {
      hosts.emplace_back([&, t] {
        std::mt19937 local(seed + static_cast<unsigned>(t));
        std::vector<float> buffer(2 * TAVRINE_MAX_RENDER_FRAMES);
        for (int after = 0; after < 3 && faults[t].empty();) {
          const bool late = finalized.load();
          const int32_t frames = 1 + static_cast<int32_t>(local() % TAVRINE_MAX_RENDER_FRAMES);
          std::fill(buffer.begin(), buffer.begin() + 2 * frames, kUntouched);
          const int32_t ok = Opus_Render(buffer.data(), frames);
          const std::string error = Opus_GetLastError();
          const bool silent =
              std::all_of(buffer.begin(), buffer.begin() + 2 * frames, [](float v) { return v == 0.0f; });
          const bool written = std::none_of(buffer.begin(), buffer.begin() + 2 * frames,
                                            [](float v) { return v == kUntouched; });
          calls++;
          if (late) ++after;
          if (ok == 1) {
            if (late || !error.empty() || !written)
              faults[t] = "rendered after Finalize or badly: '" + error + "'";
            okCount++;
            continue;
          }
          refusedCount++;
          const bool named = error.rfind("Opus_Render: ", 0) == 0;
          const bool library = error.find("not initialised") != std::string::npos ||
                               error.find("being finalized") != std::string::npos;
          const bool busy = error.find("in progress") != std::string::npos;
          if (!named || !silent ||
              (late ? error.find("not initialised") == std::string::npos : !(library || busy)))
            faults[t] = "refused with '" + error + "'" + (silent ? "" : ", not silent");
          const int64_t frame = Opus_GetOutputFrame();
          if (frame != -1 && late) faults[t] = "the clock read after Finalize";
        }
      });
    }
    while (calls.load() < finalizeAfter)
      std::this_thread::yield();
    Opus_FinalizeAll();
    EXPECT_EQ(LibraryContext::Current(), nullptr);
    finalized = true;
    for (std::thread& h : hosts)
      h.join();
    for (const std::string& f : faults)
      EXPECT_EQ(f, "");
    rendered += okCount.load();
    refused += refusedCount.load();
  }
  EXPECT_GT(rendered, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(InitOptionsTest, OpusRenderRacesOpusFinalizeAllInHostMode) {
  RaceFinalize(TAVRINE_OUTPUT_HOST, 60);
}

TEST_F(InitOptionsTest, OpusRenderRacesOpusFinalizeAllInOfflineMode) {
  RaceFinalize(TAVRINE_OUTPUT_OFFLINE, 30);
}

}  // namespace
}  // namespace tavrine::testing
