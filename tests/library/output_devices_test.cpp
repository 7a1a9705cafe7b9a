// Output devices: the list, the choice by name, and a switch mid-fade heard through SDL's disk
// driver (each device's name is the file it writes), so the test measures the audio each device
// got: the old one ramps out, the new one ramps in, and the tone goes on with no frame lost or
// repeated (its phase across the switch), at the level the fade had reached. Plus the refusals
// in HOST mode and SetOutputDevice racing itself and playback from 8 threads.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/output_device.h"
#include "output_events.h"
#include "render_helpers.h"
#include "storm_helpers.h"

namespace tavrine::testing {
namespace {

// A name the library returned, as a copy (null: empty).
std::u16string FromApiTextCopy(const TavrineChar16* text) {
  return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

Stereo ReadRaw(const std::string& file) {
  Stereo out;
  out.samples.resize(std::filesystem::file_size(file) / sizeof(float));
  std::ifstream(file, std::ios::binary)
      .read(reinterpret_cast<char*>(out.samples.data()),
            static_cast<std::streamsize>(out.samples.size() * sizeof(float)));
  return out;
}

// The phase (radians) of a `hz` tone on `channel` over [from, to), as if frame 0 were time 0.
double PhaseAt(const Stereo& s, int channel, double hz, long from, long to) {
  double re = 0, im = 0;
  for (long f = from; f < to; ++f) {
    const double w = 2 * M_PI * hz * static_cast<double>(f) / kSampleRate;
    re += s.at(f, channel) * std::cos(w);
    im += s.at(f, channel) * std::sin(w);
  }
  return std::atan2(im, re);
}

double Wrapped(double radians) {
  return std::remainder(radians, 2 * M_PI);
}

class DiskDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("SDL_DISKAUDIODELAY");  // real time: the decode worker keeps ahead, as with a card
    for (std::string* file : {&a_, &b_}) {
      // Per test and process: ctest runs the tests of this fixture at once, in processes of their own.
      *file = ::testing::TempDir() + "/tavrine_device_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
              std::to_string(getpid()) + (file == &a_ ? "_a" : "_b") + ".raw";
      std::remove(file->c_str());
    }
  }
  void TearDown() override {
    Opus_FinalizeAll();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    std::remove(a_.c_str());
    std::remove(b_.c_str());
  }
  std::string a_, b_;
};

// The last frame of the library's audio in what the old device wrote (after it, the whole
// periods of silence its thread wrote until it was closed), rounded up to its period.
long EndOfOutput(const Stereo& s, long period) {
  long last = s.frames() - 1;
  while (last >= 0 && s.at(last, 0) == 0.0f && s.at(last, 1) == 0.0f)
    --last;
  return (last / period + 1) * period;
}
// The first frame of the library's audio in what the new device wrote (before it, the silence
// SDL wrote while it was paused), rounded down to its period.
long StartOfOutput(const Stereo& s, long period) {
  long first = 0;
  while (first < s.frames() && s.at(first, 0) == 0.0f && s.at(first, 1) == 0.0f)
    ++first;
  return first / period * period;
}

TEST_F(DiskDevices, SwitchMidFadeRampsBothDevicesAndLosesNoFrame) {
  const std::u16string a = Utf8ToUtf16(a_), b = Utf8ToUtf16(b_);
  OpusInitOptions options{};
  options.size = sizeof options;
  options.device = reinterpret_cast<const TavrineChar16*>(a.c_str());
  ASSERT_EQ(Opus_InitEx(&options), 1) << Opus_GetLastError();
  const long period = LibraryContext::Current()->PeriodFrames();
  ASSERT_EQ(period, 480);
  EXPECT_EQ(Utf16ToUtf8(Opus_GetOutputDevice()), a_);
  OutputEvents events;
  ASSERT_EQ(Opus_SetOutputCallback(&OutputEvents::Record, &events), 1);

  OpusPlayer* p = OpusPlayer_Create();
  const std::u16string tone = FixturePath(fixtures::kStereoTone);  // 440 Hz left, 660 Hz right
  ASSERT_EQ(OpusPlayer_LoadFile(p, tone.c_str()), 1) << Opus_GetLastError();
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  ASSERT_TRUE(Await([&] { return OpusPlayer_GetPositionMs(p) >= 300; }));
  ASSERT_EQ(OpusPlayer_StartFadeOut(p, 4000), 1);
  ASSERT_TRUE(Await([&] { return OpusPlayer_GetPositionMs(p) >= 800; }));

  const int64_t before = Opus_GetOutputFrame();
  ASSERT_EQ(Opus_SetOutputDevice(reinterpret_cast<const TavrineChar16*>(b.c_str())), 1)
      << Opus_GetLastError();
  const int64_t after = Opus_GetOutputFrame();
  EXPECT_EQ(Utf16ToUtf8(Opus_GetOutputDevice()), b_);
  // The same device again changes nothing and tells nothing.
  ASSERT_EQ(Opus_SetOutputDevice(reinterpret_cast<const TavrineChar16*>(b.c_str())), 1);
  const int64_t switchedAt = OpusPlayer_GetPositionSamples(p);
  ASSERT_TRUE(Await([&] { return OpusPlayer_GetPositionSamples(p) >= switchedAt + 24000; }))
      << "playback did not go on on the new device";
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);
  LibraryContext::Current()->FlushEvents();
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    ASSERT_EQ(events.got.size(), 1u);
    EXPECT_EQ(events.got[0].first, TAVRINE_OUTPUT_SWITCHED);
    EXPECT_EQ(events.got[0].second, b_);
  }
  const std::string dump = Opus_DebugDumpAll();
  EXPECT_NE(dump.find("device '" + b_ + "'"), std::string::npos) << dump;
  const uint64_t underruns = LibraryContext::Current()->Underruns();
  Opus_FinalizeAll();
  SCOPED_TRACE("decode underruns: " + std::to_string(underruns));

  const Stereo oldOut = ReadRaw(a_), newOut = ReadRaw(b_);
  const long end = EndOfOutput(oldOut, period), start = StartOfOutput(newOut, period);
  ASSERT_GT(end, kSampleRate / 2);
  ASSERT_LT(start + 2 * kSampleRate / 4, newOut.frames());
  // Every frame the old device handed out was counted before the call returned, and none after
  // (its file may start with a few periods of SDL's own silence from the bring-up, uncounted).
  EXPECT_GE(end, before);
  EXPECT_LE(end, after + 8 * period);
  EXPECT_EQ((after - before) % period, 0) << "the clock moves by whole periods across the switch";

  const long ramp = OutputDevice::kSwitchRampFrames;
  // The old device's last period falls to silence, the new one's first rises from it: on each
  // device a sample moves no more than the tones do (a cut would jump by up to the level, 0.5).
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_LT(std::fabs(oldOut.at(end - 1, ch)), 0.01f);
    EXPECT_LT(std::fabs(newOut.at(start, ch)), 0.01f);
    const double level = Rms(oldOut, ch, end - ramp - 4800, end - ramp) * std::sqrt(2.0);
    for (long i = 0; i < ramp; ++i) {
      const double outGain = 1.0 - static_cast<double>(i + 1) / ramp;
      const double inGain = static_cast<double>(i) / ramp;
      EXPECT_LE(std::fabs(oldOut.at(end - ramp + i, ch)), level * outGain * 1.05 + 1e-3) << "frame " << i;
      EXPECT_LE(std::fabs(newOut.at(start + i, ch)), level * inGain * 1.05 + 1e-3) << "frame " << i;
    }
  }
  // Joined, the two are one tone: its phase on the new device continues the old one's by the
  // frames between (none lost, none twice), and the fade's level carries on.
  Stereo joined;
  joined.samples.assign(oldOut.samples.begin(), oldOut.samples.begin() + 2 * end);
  joined.samples.insert(joined.samples.end(), newOut.samples.begin() + 2 * start, newOut.samples.end());
  const long seam = end;
  const long window = 4800;
  for (int ch = 0; ch < 2; ++ch) {
    const double hz = ch == 0 ? 440.0 : 660.0;
    const double before = PhaseAt(joined, ch, hz, seam - ramp - window, seam - ramp);
    const double after = PhaseAt(joined, ch, hz, seam + ramp, seam + ramp + window);
    // Each fit is relative to frame 0, so a continuous tone has the same phase in both.
    EXPECT_LT(std::fabs(Wrapped(after - before)), 2 * M_PI * hz / kSampleRate / 4)
        << "channel " << ch << ": the tone jumped by "
        << Wrapped(after - before) / (2 * M_PI * hz / kSampleRate) << " frames at the switch";
    const double levelBefore = Rms(joined, ch, seam - ramp - window, seam - ramp);
    const double levelAfter = Rms(joined, ch, seam + ramp, seam + ramp + window);
    EXPECT_GT(levelBefore, 0.1);
    EXPECT_NEAR(levelAfter / levelBefore, 1.0, 0.05) << "the fade's level did not carry over";
  }
}

TEST_F(DiskDevices, AnUnopenableDeviceIsRefusedAndTheOldOnePlaysOn) {
  // The default device's file, also when it is opened again after the refused switch.
  setenv("SDL_DISKAUDIOFILE", a_.c_str(), 1);
  ASSERT_EQ(Opus_InternalInit(), 1) << Opus_GetLastError();
  EXPECT_EQ(Utf16ToUtf8(Opus_GetOutputDevice()), "") << "the system default";
  OutputEvents events;
  ASSERT_EQ(Opus_SetOutputCallback(&OutputEvents::Record, &events), 1);
  const std::u16string bad = u"/no/such/directory/out.raw";
  EXPECT_EQ(Opus_SetOutputDevice(reinterpret_cast<const TavrineChar16*>(bad.c_str())), 0);
  EXPECT_EQ(std::string(Opus_GetLastError())
                .rfind("Opus_SetOutputDevice: cannot open the output device "
                       "'/no/such/directory/out.raw': ",
                       0),
            0u)
      << Opus_GetLastError();
  EXPECT_EQ(Utf16ToUtf8(Opus_GetOutputDevice()), "");
  const int64_t frame = Opus_GetOutputFrame();
  EXPECT_TRUE(Await([&] { return Opus_GetOutputFrame() >= frame + 4800; })) << "the default stopped";
  LibraryContext::Current()->FlushEvents();
  EXPECT_EQ(events.Count(), 0u);
}

// SDL's dummy driver lists one device by name; choosing it, the default again, and names it
// does not know.
TEST(DummyDevices, ListsChoosesAndRefusesByName) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(Opus_InternalInit(), 1) << Opus_GetLastError();
  const int32_t count = Opus_GetOutputDeviceCount();
  ASSERT_GE(count, 1) << Opus_GetLastError();
  const TavrineChar16* first = Opus_GetOutputDeviceName(0);
  ASSERT_NE(first, nullptr) << Opus_GetLastError();
  const std::u16string name = FromApiTextCopy(first);
  EXPECT_FALSE(name.empty());
  for (const int32_t index : {-1, count, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(Opus_GetOutputDeviceName(index), nullptr);
    EXPECT_EQ(std::string(Opus_GetLastError()), "Opus_GetOutputDeviceName: index " + std::to_string(index) +
                                                    " is out of range (0.." + std::to_string(count - 1) +
                                                    ", as Opus_GetOutputDeviceCount last counted)");
  }
  OutputEvents events;
  ASSERT_EQ(Opus_SetOutputCallback(&OutputEvents::Record, &events), 1);
  ASSERT_EQ(Opus_SetOutputDevice(reinterpret_cast<const TavrineChar16*>(name.c_str())), 1)
      << Opus_GetLastError();
  EXPECT_EQ(FromApiTextCopy(Opus_GetOutputDevice()), name);
  EXPECT_EQ(Opus_SetOutputDevice(u"no such device"), 0);
  EXPECT_EQ(std::string(Opus_GetLastError()),
            "Opus_SetOutputDevice: cannot open the output device 'no such device': no device opened (No such "
            "device)");
  EXPECT_EQ(FromApiTextCopy(Opus_GetOutputDevice()), name) << "a refused switch changes nothing";
  ASSERT_EQ(Opus_SetOutputDevice(nullptr), 1) << Opus_GetLastError();
  EXPECT_EQ(FromApiTextCopy(Opus_GetOutputDevice()), u"");
  LibraryContext::Current()->FlushEvents();
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    ASSERT_EQ(events.got.size(), 2u);
    EXPECT_EQ(events.got[0], std::make_pair(int32_t{TAVRINE_OUTPUT_SWITCHED}, Utf16ToUtf8(name)));
    EXPECT_EQ(events.got[1], std::make_pair(int32_t{TAVRINE_OUTPUT_SWITCHED}, std::string()));
  }
  // Removed: no more events.
  ASSERT_EQ(Opus_SetOutputCallback(nullptr, nullptr), 1);
  ASSERT_EQ(Opus_SetOutputDevice(reinterpret_cast<const TavrineChar16*>(name.c_str())), 1);
  LibraryContext::Current()->FlushEvents();
  EXPECT_EQ(events.Count(), 2u);
  Opus_FinalizeAll();
}

// Switches from 8 threads at once, between the dummy driver's device and the default, while a
// player and SE voices play: every call succeeds, the output clock never goes back, the player
// goes on playing and ends where it should, and each switch that moved the output is told once.
TEST(DummyDevices, SwitchesRacePlaybackAndEachOther) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(Opus_InternalInit(), 1) << Opus_GetLastError();
  ASSERT_GE(Opus_GetOutputDeviceCount(), 1);
  const std::u16string name = FromApiTextCopy(Opus_GetOutputDeviceName(0));
  OutputEvents events;
  ASSERT_EQ(Opus_SetOutputCallback(&OutputEvents::Record, &events), 1);
  OpusPlayer* p = OpusPlayer_Create();
  const std::u16string tone = FixturePath(fixtures::kStereoTone);
  ASSERT_EQ(OpusPlayer_LoadFile(p, tone.c_str()), 1);
  ASSERT_EQ(OpusPlayer_SetLoop(p, 1), 1);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  ASSERT_EQ(OpusSePool_Init(8), 1);
  const std::u16string ping = FixturePath(fixtures::kSePing);

  std::atomic<bool> stop{false};
  std::atomic<int> clockWentBack{0};
  std::thread watcher([&] {
    int64_t last = 0;
    while (!stop.load()) {
      const int64_t now = Opus_GetOutputFrame();
      if (now < last) clockWentBack.fetch_add(1);
      last = now;
      OpusSePool_Play(ping.c_str(), 0.5f);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  constexpr int kThreads = 8, kCallsEach = 6;
  StartLine line(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      line.ArriveAndWait();
      for (int i = 0; i < kCallsEach; ++i) {
        const TavrineChar16* chosen =
            (t + i) % 2 ? reinterpret_cast<const TavrineChar16*>(name.c_str()) : nullptr;
        if (Opus_SetOutputDevice(chosen) != 1) failures.fetch_add(1);
        if (!Opus_GetOutputDevice()) failures.fetch_add(1);
      }
      // SDL keeps an error text for each thread that calls it; one it did not make frees it so.
      SDL_TLSCleanup();
    });
  }
  for (std::thread& t : threads)
    t.join();
  const int64_t position = OpusPlayer_GetPositionSamples(p);
  EXPECT_TRUE(Await([&] { return OpusPlayer_GetPositionSamples(p) >= position + 4800; }))
      << "the player stopped moving after the switches";
  stop.store(true);
  watcher.join();
  EXPECT_EQ(failures.load(), 0) << Opus_GetLastError();
  EXPECT_EQ(clockWentBack.load(), 0);
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);
  LibraryContext::Current()->FlushEvents();
  const size_t told = events.Count();
  EXPECT_GE(told, 1u);
  EXPECT_LE(told, static_cast<size_t>(kThreads * kCallsEach));
  Opus_FinalizeAll();
}

// With the host rendering, every device call is refused with the cause.
TEST(HostDevices, EveryDeviceCallIsRefused) {
  OpusInitOptions options{};
  options.size = sizeof options;
  options.output = TAVRINE_OUTPUT_HOST;
  ASSERT_EQ(Opus_InitEx(&options), 1) << Opus_GetLastError();
  const std::string cause =
      "the host renders (TAVRINE_OUTPUT_HOST): no device is opened with this output, so ";
  EXPECT_EQ(Opus_GetOutputDeviceCount(), -1);
  EXPECT_EQ(std::string(Opus_GetLastError()),
            "Opus_GetOutputDeviceCount: " + cause + "there are no devices to list");
  EXPECT_EQ(Opus_GetOutputDeviceName(0), nullptr);
  EXPECT_EQ(std::string(Opus_GetLastError()),
            "Opus_GetOutputDeviceName: " + cause + "there are no device names");
  EXPECT_EQ(Opus_SetOutputDevice(nullptr), 0);
  EXPECT_EQ(std::string(Opus_GetLastError()),
            "Opus_SetOutputDevice: " + cause + "there is no device to switch");
  EXPECT_EQ(Opus_SetOutputDevice(u"anything"), 0);
  EXPECT_EQ(std::string(Opus_GetLastError()),
            "Opus_SetOutputDevice: " + cause + "there is no device to switch");
  EXPECT_EQ(Opus_GetOutputDevice(), nullptr);
  EXPECT_EQ(std::string(Opus_GetLastError()), "Opus_GetOutputDevice: " + cause + "there is no device in use");
  EXPECT_EQ(Opus_SetOutputCallback(&OutputEvents::Record, nullptr), 0);
  EXPECT_EQ(std::string(Opus_GetLastError()),
            "Opus_SetOutputCallback: " + cause + "there is no device in use");
  Opus_FinalizeAll();
}

// A library that fell back to the silent dummy driver has no device to list or switch.
TEST(FallbackDevices, TheDummyFallbackRefusesTheDeviceCalls) {
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  ASSERT_EQ(Opus_InternalInit(), 1) << Opus_GetLastError();
  EXPECT_EQ(Opus_SetOutputDevice(nullptr), 0);
  EXPECT_NE(
      std::string(Opus_GetLastError()).find("no device opened at init (playing silently on the dummy driver"),
      std::string::npos)
      << Opus_GetLastError();
  EXPECT_EQ(Opus_GetOutputDeviceCount(), -1);
  Opus_FinalizeAll();
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
}  // namespace tavrine::testing
