// The device's keeper, heard through SDL's disk driver (a device's name is the file it writes):
// a device unplugged mid-play (its file descriptor turned into /dev/full, so writes fall short,
// with its directory gone so it cannot open again) is reported lost, the default plays meanwhile,
// and the device is taken back once its directory returns; each file holds the tone exactly
// where the output clock says. And the rest: after a quiet stretch the device closes, the clock
// stands still, and the next start opens it again and is heard from its first periods.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/device_output.h"
#include "output_events.h"
#include "render_helpers.h"

namespace tavrine::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Stereo ReadStereo(const std::string& file) {
  Stereo out;
  out.samples = ReadRaw(file);
  return out;
}

// The first frame of the library's audio in a device's file, rounded down to its period (before
// it, the silence SDL wrote while the device was paused).
long FirstSound(const Stereo& s, long period) {
  long first = 0;
  while (first < s.frames() && s.at(first, 0) == 0.0f && s.at(first, 1) == 0.0f)
    ++first;
  return first / period * period;
}

// Largest difference between `out` from frame `from` on (`frames` of them) and the looping decode
// `ref` from frame `refFrom` on.
double LargestError(const Stereo& out, long from, long frames, const Stereo& ref, long refFrom) {
  double worst = 0;
  for (long i = 0; i < frames; ++i) {
    const long r = (refFrom + i) % ref.frames();
    for (int ch = 0; ch < 2; ++ch)
      worst = std::max(worst, std::fabs(double{out.at(from + i, ch)} - ref.at(r, ch)));
  }
  return worst;
}

// The file descriptor the process holds on `path`, -1 when none.
int DescriptorOf(const std::string& path) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error) continue;
    const std::string name = target.string();
    if (name == path || name == path + " (deleted)") return std::stoi(entry.path().filename().string());
  }
  return -1;
}

class DiskKeeper : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("SDL_DISKAUDIODELAY");  // real time, as a card
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    // As the system spells it (the descriptor's link is compared with it).
    dir_ = fs::weakly_canonical(fs::path(::testing::TempDir()) /
                                ("tavrine_keeper_" + name + "_" + std::to_string(getpid())))
               .string();
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/plugged");
    default_ = dir_ + "/default.raw";
    setenv("SDL_DISKAUDIOFILE", default_.c_str(), 1);
  }
  void TearDown() override {
    Opus_FinalizeAll();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    fs::remove_all(dir_);
  }
  // Brings the library up on `device` (empty: the default), resting after `restAfter` quiet frames.
  void Init(const std::string& device, uint64_t restAfter) {
    InitOptions options;
    options.device = device;
    options.restAfterFrames = restAfter;
    std::string cause;
    ASSERT_TRUE(LibraryContext::Init(options, &cause)) << cause;
  }
  std::string dir_, default_;
};

// The tone loops from output frame `at`: frame f of the output carries its sample f - at.
OpusPlayer* ToneFrom(int64_t at) {
  OpusPlayer* p = OpusPlayer_Create();
  const std::u16string tone = FixturePath(fixtures::kStereoTone);
  EXPECT_EQ(OpusPlayer_LoadFile(p, tone.c_str()), 1) << Opus_GetLastError();
  EXPECT_EQ(OpusPlayer_SetLoop(p, 1), 1);
  EXPECT_EQ(OpusPlayer_PlayAt(p, at), 1) << Opus_GetLastError();
  return p;
}

struct LossCase {
  const char* name;
  bool named;  // a device chosen by name (else the default is followed, and is what is lost)
};

void PrintTo(const LossCase& c, std::ostream* os) {
  *os << c.name;
}

class LostDevice : public DiskKeeper, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LostDevice, IsReportedPlayedAroundAndTakenBackWhereTheClockSays) {
  const bool named = GetParam().named;
  const std::string plugged = dir_ + "/plugged/out.raw";
  if (!named) setenv("SDL_DISKAUDIOFILE", plugged.c_str(), 1);
  Init(named ? plugged : std::string(), 0);
  OutputEvents events;
  ASSERT_EQ(Opus_SetOutputCallback(&OutputEvents::Record, &events), 1);
  const int64_t at = Opus_GetOutputFrame() + kSampleRate / 4;
  OpusPlayer* p = ToneFrom(at);
  ASSERT_TRUE(Await([&] { return Opus_GetOutputFrame() > at + kSampleRate / 2; }));
  const uint64_t keeperBefore = LibraryContext::Current()->deviceOutput()->KeeperWakeups();

  // Unplugged: the device's directory goes (it cannot open again) and its writes fall short.
  const int fd = DescriptorOf(plugged);
  ASSERT_GE(fd, 0) << "SDL holds no descriptor on " << plugged;
  fs::remove_all(dir_ + "/plugged");
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int swapped = -1;
  // Under the keeper's lock: the keeper closes the file later, and sees the swap before it.
  LibraryContext::Current()->deviceOutput()->RunLockedForTests([&] { swapped = dup2(full, fd); });
  ASSERT_EQ(swapped, fd);
  close(full);
  const int64_t lostAround = Opus_GetOutputFrame();
  ASSERT_TRUE(Await([&] { return events.Count() >= (named ? 2u : 1u); }));
  const auto lostSince = Clock::now();
  // The clock goes on meanwhile (the failed device keeps time, or the default plays).
  ASSERT_TRUE(Await([&] { return Opus_GetOutputFrame() > lostAround + kSampleRate; }));
  const uint64_t keeperLost = LibraryContext::Current()->deviceOutput()->KeeperWakeups();
  const double lostSeconds = std::chrono::duration<double>(Clock::now() - lostSince).count();
  EXPECT_TRUE(LibraryContext::Current()->deviceOutput()->Lost());

  // Plugged back in.
  fs::create_directories(dir_ + "/plugged");
  ASSERT_TRUE(Await([&] { return events.Count() >= (named ? 3u : 2u); })) << Opus_DebugDumpAll();
  ASSERT_TRUE(Await([&] { return fs::exists(plugged) && fs::file_size(plugged) > 8u * kSampleRate; }));
  EXPECT_FALSE(LibraryContext::Current()->deviceOutput()->Lost());
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);
  const std::string dump = Opus_DebugDumpAll();
  Opus_FinalizeAll();

  std::vector<std::pair<int32_t, std::string>> expected = {{TAVRINE_OUTPUT_LOST, ""}};
  if (named) expected.emplace_back(TAVRINE_OUTPUT_SWITCHED, "");
  expected.emplace_back(TAVRINE_OUTPUT_RESTORED, named ? plugged : std::string());
  ASSERT_EQ(events.got.size(), expected.size()) << dump;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events.got[i].first, expected[i].first) << "event " << i;
    if (expected[i].first != TAVRINE_OUTPUT_LOST) {
      EXPECT_EQ(events.got[i].second, expected[i].second);
    }
  }
  EXPECT_NE(events.got[0].second.find("stopped"), std::string::npos) << events.got[0].second;
  // One try a second while lost, and a wake-up for each device that opened and proved itself.
  EXPECT_LE(keeperLost - keeperBefore, static_cast<uint64_t>(lostSeconds) + 4) << lostSeconds << " s lost";

  // Every device that took over plays the tone at the sample the clock says, past its ramp in.
  const Stereo ref = DecodeFixture(fixtures::kStereoTone);
  const long period = 480, ramp = OutputDevice::kSwitchRampFrames;
  std::vector<std::pair<std::string, int64_t>> takers;  // file, the output frame it began on
  if (named) takers.emplace_back(default_, events.startedAt[1]);
  takers.emplace_back(plugged, events.startedAt.back());
  for (const auto& [file, began] : takers) {
    SCOPED_TRACE(file);
    ASSERT_GT(began, lostAround);
    const Stereo out = ReadStereo(file);
    const long first = FirstSound(out, period);
    const long frames = std::min<long>(out.frames() - first - ramp, kSampleRate / 4);
    ASSERT_GT(frames, kSampleRate / 10);
    // Output frame `began` is file frame `first`; it carries the tone's sample began - at.
    EXPECT_LT(LargestError(out, first + ramp, frames, ref, static_cast<long>(began - at) + ramp), 1e-5);
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, LostDevice,
                         ::testing::Values(LossCase{"ChosenByName", true}, LossCase{"TheDefault", false}),
                         [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; });

// What lets the device rest and what keeps it awake, each after the player's tone has played.
struct RestCase {
  const char* name;
  void (*quiet)(OpusPlayer* player, OpusBus* bus);
  bool rests;
};

const RestCase kRestCases[] = {
    {"Paused", [](OpusPlayer* p, OpusBus*) { OpusPlayer_Pause(p, 1); }, true},
    {"Stopped", [](OpusPlayer* p, OpusBus*) { OpusPlayer_Stop(p); }, true},
    {"ItsBusPaused", [](OpusPlayer*, OpusBus* b) { OpusBus_Pause(b, 1); }, true},
    {"Muted", [](OpusPlayer* p, OpusBus*) { OpusPlayer_SetMute(p, 1); }, false},
    {"StoppedWithAStartScheduled",
     [](OpusPlayer* p, OpusBus*) {
       OpusPlayer_Stop(p);
       OpusPlayer_PlayAt(p, Opus_GetOutputFrame() + 60 * kSampleRate);
     },
     false},
};

void PrintTo(const RestCase& c, std::ostream* os) {
  *os << c.name;
}

class DeviceRest : public DiskKeeper, public ::testing::WithParamInterface<RestCase> {};

TEST_P(DeviceRest, ComesAfterAQuietStretchOnly) {
  constexpr uint64_t kRestAfter = kSampleRate / 10;
  Init(std::string(), kRestAfter);
  DeviceOutput& output = *LibraryContext::Current()->deviceOutput();
  OpusBus* bus = OpusBus_Create();
  ASSERT_NE(bus, nullptr) << Opus_GetLastError();
  OpusPlayer* p = ToneFrom(0);
  ASSERT_EQ(OpusPlayer_SetBus(p, bus), 1) << Opus_GetLastError();
  ASSERT_TRUE(Await([&] { return OpusPlayer_GetPositionSamples(p) > kSampleRate / 10; }));
  GetParam().quiet(p, bus);
  if (GetParam().rests) {
    ASSERT_TRUE(Await([&] { return output.Resting(); })) << Opus_DebugDumpAll();
    EXPECT_NE(std::string(Opus_DebugDumpAll()).find("at rest"), std::string::npos);
  } else {
    const int64_t from = Opus_GetOutputFrame();
    ASSERT_TRUE(Await([&] { return Opus_GetOutputFrame() > from + 4 * static_cast<int64_t>(kRestAfter); }));
    EXPECT_FALSE(output.Resting());
  }
}

INSTANTIATE_TEST_SUITE_P(Quiet, DeviceRest, ::testing::ValuesIn(kRestCases),
                         [](const ::testing::TestParamInfo<RestCase>& info) { return info.param.name; });

// At rest the clock stands still and the keeper sleeps; an effect played then opens the device
// again, on the frame where the clock stood, and is heard within its first two periods; once it
// has ended the device rests again. A second's rest by default.
TEST_F(DiskKeeper, AStartWakesTheRestingDeviceAtOnce) {
  Init(std::string(), kSampleRate);
  DeviceOutput& output = *LibraryContext::Current()->deviceOutput();
  ASSERT_EQ(OpusSePool_Init(4), 1) << Opus_GetLastError();
  const std::u16string ping = FixturePath(fixtures::kSePing);
  ASSERT_GT(OpusSePool_Play(ping.c_str(), 1.0f), 0) << Opus_GetLastError();
  ASSERT_TRUE(Await([&] { return output.Resting(); })) << Opus_DebugDumpAll();
  const int64_t stood = Opus_GetOutputFrame();
  EXPECT_GE(stood, kSampleRate) << "rested before a quiet second";
  const uint64_t keeper = output.KeeperWakeups();
  // The pool's own changes that start nothing do not wake the device.
  OpusSePool_StopAll();
  EXPECT_TRUE(output.Resting());
  EXPECT_EQ(Opus_GetOutputFrame(), stood) << "the clock moved at rest";

  ASSERT_GT(OpusSePool_Play(ping.c_str(), 1.0f), 0) << Opus_GetLastError();
  ASSERT_TRUE(Await([&] { return output.DeviceStartedAt() >= 0; }));
  EXPECT_EQ(output.DeviceStartedAt(), stood) << "the clock counts on from where it stood";
  EXPECT_LE(output.KeeperWakeups() - keeper, 3u);
  ASSERT_TRUE(Await([&] { return Opus_GetOutputFrame() > stood + kSampleRate / 2; }));
  ASSERT_TRUE(Await([&] { return output.Resting(); })) << "did not rest again after the effect";
  Opus_FinalizeAll();

  // The file the woken device wrote (opened anew): the ping from its first periods on.
  const Stereo out = ReadStereo(default_);
  long first = 0;
  while (first < out.frames() && std::fabs(out.at(first, 0)) < 1e-4f)
    ++first;
  ASSERT_LT(first, out.frames());
  // SDL may write a period of its own silence before the first callback; the mix leaves 96
  // frames behind it (the limiter's look-ahead).
  EXPECT_LE(first, 2 * 480 + Mixer::kLookAheadFrames);
}

}  // namespace
}  // namespace tavrine::testing
