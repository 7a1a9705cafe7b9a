// The real output path: SDL's disk driver writes what the device callback renders to a file of
// raw interleaved float32, and the tone is found in it.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "render_helpers.h"

namespace tavrine::testing {
namespace {

TEST(SdlOutput, DiskDriverReceivesThePlayedTone) {
  std::string file = ::testing::TempDir() + "/tavrine_disk_output.raw";
  std::remove(file.c_str());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);  // as fast as it can, no real-time wait
  ASSERT_EQ(Opus_InternalInit(), 1) << Opus_GetLastError();
  EXPECT_STREQ(Opus_GetLastError(), "") << "the device opened: no fallback notice";
  std::string dump = Opus_DebugDumpAll();
  EXPECT_NE(dump.find("disk, 48000 Hz"), std::string::npos) << dump;
  // The period the library works with is the one SDL opened the device with.
  const int period = LibraryContext::Current()->PeriodFrames();
  EXPECT_NE(dump.find("disk, 48000 Hz, " + std::to_string(period) + " frames,"), std::string::npos) << dump;
  OpusPlayer* p = OpusPlayer_Create();
  std::u16string path = FixturePath(fixtures::kStereoTone);
  ASSERT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << Opus_GetLastError();
  OpusPlayer_SetLoop(p, 1);
  OpusPlayer_Play(p);
  // Wait (generously, for a loaded machine) until the decode worker has had time to feed a
  // few seconds into the file.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && OpusPlayer_GetPositionMs(p) < 2000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  dump = Opus_DebugDumpAll();
  EXPECT_EQ(dump.find("FAILED"), std::string::npos) << dump;
  Opus_FinalizeAll();
  unsetenv("SDL_AUDIODRIVER");

  std::ifstream in(file, std::ios::binary);
  Stereo out;
  out.samples.resize(std::filesystem::file_size(file) / sizeof(float));
  in.read(reinterpret_cast<char*>(out.samples.data()),
          static_cast<std::streamsize>(out.samples.size() * sizeof(float)));
  // Look for 100 ms of the tone at full level: 440 Hz left, 660 Hz right.
  bool found = false;
  for (long at = 0; at + 4800 <= out.frames() && !found; at += 2400) {
    found = std::fabs(Frequency(out, 0, at, at + 4800) - 440.0) < 4.4 &&
            std::fabs(Frequency(out, 1, at, at + 4800) - 660.0) < 6.6 &&
            std::fabs(Rms(out, 0, at, at + 4800) - 0.5 / std::sqrt(2.0)) < 0.02;
  }
  EXPECT_TRUE(found) << "no 440/660 Hz tone in " << out.frames() << " frames written by the disk driver";
  std::remove(file.c_str());
}

}  // namespace
}  // namespace tavrine::testing

namespace tavrine::testing {
namespace {

TEST(SdlOutput, FallsBackToTheSilentDummyDriverAndSaysSo) {
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  ASSERT_EQ(Opus_InternalInit(), 1) << Opus_GetLastError();
  // A success, with a notice for the caller who reads the last error.
  EXPECT_STREQ(Opus_GetLastError(),
               "Opus_InternalInit: no audio device, playing silently on the dummy driver (no audio driver "
               "(Audio target 'no_such_driver' not available))");
  std::string dump = Opus_DebugDumpAll();
  Opus_FinalizeAll();
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_NE(dump.find("output dummy, 48000 Hz, 480 frames, limiter look-ahead 96 frames (fallback to the "
                      "silent dummy driver"),
            std::string::npos)
      << dump;
}

}  // namespace
}  // namespace tavrine::testing

namespace tavrine::testing {
namespace {

std::string DumpWhen(const std::function<bool(const std::string&)>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string dump = Opus_DebugDumpAll();
  while (!done(dump) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dump = Opus_DebugDumpAll();
  }
  return dump;
}

// The disk driver writing to a device that takes nothing: SDL stops the device on the first
// short write. The debug text says so and why; playback goes on at the device's pace, so a game
// that follows positions and events keeps running (without sound), as on the dummy driver.
TEST(SdlOutput, AFailingOutputIsReportedAndPlaybackGoesOn) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  ASSERT_EQ(Opus_InternalInit(), 1) << Opus_GetLastError();
  OpusPlayer* p = OpusPlayer_Create();
  std::u16string path = FixturePath(fixtures::kStereoTone);
  ASSERT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << Opus_GetLastError();
  OpusPlayer_SetLoop(p, 1);
  OpusPlayer_Play(p);
  std::string dump = DumpWhen([](const std::string& d) { return d.find("FAILED") != std::string::npos; },
                              std::chrono::seconds(60));
  EXPECT_NE(
      dump.find("library: output disk, 48000 Hz, 480 frames, limiter look-ahead 96 frames, FAILED after "),
      std::string::npos)
      << dump;
  EXPECT_NE(dump.find("SDL stopped the device (a write to /dev/full fell short"), std::string::npos) << dump;

  const int32_t failedAt = OpusPlayer_GetPositionMs(p);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && OpusPlayer_GetPositionMs(p) < failedAt + 300)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(OpusPlayer_GetPositionMs(p), failedAt + 300) << "the position froze when the output failed";
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);
  EXPECT_NE(std::string(Opus_DebugDumpAll()).find("FAILED"), std::string::npos)
      << "the failure is not forgotten";
  Opus_FinalizeAll();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
}

}  // namespace
}  // namespace tavrine::testing

namespace tavrine::testing {
namespace {

// What key D of the demo prints: a player's own debug text names the output it plays through,
// and says when the library fell back to the silent driver, and why.
std::string PlayerDumpWith(const char* driver) {
  setenv("SDL_AUDIODRIVER", driver, 1);
  std::string dump;
  if (Opus_InternalInit() == 1) {
    OpusPlayer* p = OpusPlayer_Create();
    const char* text = OpusPlayer_DumpState(p);
    dump = text ? text : "(null)";
    Opus_FinalizeAll();
  } else {
    dump = std::string("init failed: ") + Opus_GetLastError();
  }
  unsetenv("SDL_AUDIODRIVER");
  return dump;
}

TEST(SdlOutput, PlayerDumpNamesTheDriverAndTheFallback) {
  const std::string chosen = PlayerDumpWith("dummy");
  EXPECT_NE(chosen.find("output: dummy, 48000 Hz, 480 frames, limiter look-ahead 96 frames\n"),
            std::string::npos)
      << chosen;
  EXPECT_EQ(chosen.find("fallback"), std::string::npos) << chosen;

  const std::string fallen = PlayerDumpWith("nonexistent");
  EXPECT_NE(fallen.find("output: dummy, 48000 Hz, 480 frames, limiter look-ahead 96 frames (fallback to the "
                        "silent dummy driver: no audio "
                        "driver (Audio target 'nonexistent' not available))\n"),
            std::string::npos)
      << fallen;
  // The player's own state is still there.
  EXPECT_NE(fallen.find("state no file"), std::string::npos) << fallen;
}

}  // namespace
}  // namespace tavrine::testing
