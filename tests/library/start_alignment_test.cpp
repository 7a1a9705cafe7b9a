// Two starts issued back to back land on one output frame: the demo's bring-up (a player's
// LoadFile + Play, then OpusCrossfade_Play of the same file) run again and again through SDL's
// disk driver at device pace, with decoding on the library's own threads. Each copy is found in
// the recording against the reference decode: the player is panned hard left, so the right side
// holds the deck alone and left minus right the player alone (a mono file at the centre has
// equal sides). Only the distance between the copies counts, so a constant output delay does
// not matter.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/audio_format.h"
#include "core/handles.h"
#include "core/player.h"
#include "render_helpers.h"
#include "start_fit.h"

namespace tavrine::testing {
namespace {

// Runs of the bring-up per file (TAVRINE_START_RUNS for a longer look); at least 49 in 50 must
// land on one frame.
int Runs() {
  const char* runs = std::getenv("TAVRINE_START_RUNS");
  return runs && std::atoi(runs) > 0 ? std::atoi(runs) : 50;
}

// The two copies of a mono file with the first panned hard left: the second alone on the right,
// the first alone in left minus right.
struct Sides {
  std::vector<float> left, right;
};
Sides SplitCopies(const std::vector<float>& interleaved) {
  Sides s;
  s.left.resize(interleaved.size() / 2);
  s.right.resize(interleaved.size() / 2);
  for (size_t n = 0; n < s.right.size(); ++n) {
    s.right[n] = interleaved[2 * n + 1];
    s.left[n] = interleaved[2 * n] - interleaved[2 * n + 1];
  }
  return s;
}

struct StartsHeard {
  long player = -1, deck = -1;
  double playerFit = 1, deckFit = 1;
  uint64_t deckCallFrames = 0;  // rendered while OpusCrossfade_Play ran
  std::string failure;
};

// The demo's bring-up on `name`, recorded; where each copy starts.
StartsHeard PlayBothAndRecord(const char* name, const std::vector<float>& reference,
                              const std::string& file) {
  StartsHeard run;
  std::remove(file.c_str());
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  if (Opus_InternalInit() != 1) {
    run.failure = std::string("init: ") + Opus_GetLastError();
    return run;
  }
  const std::u16string path = FixturePath(name);
  OpusCrossfade* manager = OpusCrossfade_Create();
  OpusPlayer* player = OpusPlayer_Create();
  if (OpusPlayer_LoadFile(player, path.c_str()) != 1)
    run.failure = std::string("load: ") + Opus_GetLastError();
  OpusPlayer_SetPan(player, -1.0f);
  OpusPlayer_SetVolume(player, 0.8f);
  OpusPlayer_Play(player);
  Mixer& mixer = LibraryContext::Current()->mixer();
  const uint64_t beforeDeck = mixer.NextFrame();
  OpusCrossfade_Play(manager, path.c_str(), 0);
  run.deckCallFrames = mixer.RenderedFrames() - beforeDeck;
  // The deck stays at volume 1: a volume set now would slew at a time the test does not know.

  // Both copies heard for a while: 100 ms of the file each, then 50 ms more of output.
  const bool heard = WaitFor(
      [&] { return OpusPlayer_GetPositionMs(player) >= 100 && OpusCrossfade_GetPositionMs(manager) >= 100; },
      std::chrono::seconds(20));
  const uint64_t enough = mixer.RenderedFrames() + 2400;
  const bool recorded = WaitFor([&] { return mixer.RenderedFrames() >= enough; }, std::chrono::seconds(20));
  Opus_FinalizeAll();
  if (!run.failure.empty()) return run;
  if (!heard || !recorded) {
    run.failure = "the copies were not heard within 20 s";
    return run;
  }

  const Sides sides = SplitCopies(ReadRaw(file));
  std::remove(file.c_str());
  run.player = FindLag(sides.left, reference, &run.playerFit);
  run.deck = FindLag(sides.right, reference, &run.deckFit);
  if (run.player < 0 || run.deck < 0) run.failure = "a copy was not found in the recording";
  return run;
}

// ---- Offline: the catch-up itself, period by period -----------------------------------------

class StartTiming : public OfflineLibrary {
 protected:
  static std::shared_ptr<Player> Internal(OpusPlayer* handle) {
    return LibraryContext::Current()->players().Lookup(
        Handle::Unpack(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle))));
  }
  static long Periods(long n) { return n * LibraryContext::kPeriodFrames; }
};

// A start published some periods after its start frame (as when opening its file took that
// long) is heard from the next period at the position it would have reached: sample-aligned with
// a start published on time, silent before. Past the catch-up bound it plays from its beginning.
TEST_F(StartTiming, ALateStartJoinsWhereItWouldHaveBeenUpToTheBound) {
  const std::vector<float> reference = MonoReference(fixtures::kStartMarks);
  const long bound = static_cast<long>(Player::kMaxStartCatchUpFrames);
  struct Case {
    long lateFrames;   // rendered between the start frame and the publish
    long expectedLag;  // of the late copy, relative to the one started on time
  } cases[] = {{Periods(1), 0},
               {Periods(3), 0},
               {Periods(bound / Periods(1)), 0},
               {Periods(bound / Periods(1) + 2), Periods(bound / Periods(1) + 2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE("published " + std::to_string(c.lateFrames) + " frames late");
    OpusPlayer* onTime = Load(fixtures::kStartMarks);
    OpusPlayer* late = Load(fixtures::kStartMarks);
    OpusPlayer_SetPan(onTime, -1.0f);
    Render(Periods(2));
    const uint64_t startFrame = LibraryContext::Current()->mixer().NextFrame();
    ASSERT_EQ(OpusPlayer_Play(onTime), 1);
    Stereo out = Render(c.lateFrames);
    Internal(late)->PrepareStart(startFrame);
    ASSERT_TRUE(Internal(late)->Play(startFrame));
    const Stereo rest = Render(Periods(20));
    out.samples.insert(out.samples.end(), rest.samples.begin(), rest.samples.end());

    const Sides sides = SplitCopies(out.samples);
    double fitOnTime = 1, fitLate = 1;
    const long lagOnTime = FindLag(sides.left, reference, &fitOnTime);
    const long lagLate = FindLag(sides.right, reference, &fitLate);
    ASSERT_GE(lagOnTime, 0) << fitOnTime;
    ASSERT_GE(lagLate, 0) << fitLate;
    EXPECT_EQ(lagLate - lagOnTime, c.expectedLag);
    float before = 0;  // nothing of the late copy before it was published
    for (long n = 0; n < c.lateFrames; ++n)
      before = std::max(before, std::fabs(sides.right[n]));
    EXPECT_EQ(before, 0.0f);
    EXPECT_GT(std::fabs(sides.right[c.lateFrames + kRampFrames]), 0.0f) << "not heard in the first period";
    OpusPlayer_Destroy(onTime);
    OpusPlayer_Destroy(late);
  }
}

// What a start needs is decoded before it is published: the first period rendered after it
// carries sound with no decode pass run (the decode worker may come late on a busy machine).
TEST_F(StartTiming, AStartIsHeardInTheFirstPeriodWithoutTheDecodeWorker) {
  LibraryContext& context = *LibraryContext::Current();
  std::vector<float> period(2 * LibraryContext::kPeriodFrames);
  const std::u16string path = FixturePath(fixtures::kStartMarks);
  const auto heard = [&] {
    std::fill(period.begin(), period.end(), 0.0f);
    context.mixer().Render(period.data(), LibraryContext::kPeriodFrames);  // no decode pass
    float peak = 0;
    for (long n = kRampFrames; n < LibraryContext::kPeriodFrames; ++n)
      peak = std::max(peak, std::fabs(period[2 * n]));
    return peak;
  };

  OpusPlayer* loaded = Load(fixtures::kStartMarks);
  OpusPlayer_Play(loaded);
  EXPECT_GT(heard(), 0.05f) << "a player started after its load";
  OpusPlayer_Destroy(loaded);

  OpusPlayer* sought = Load(fixtures::kStartMarks);
  Render(Periods(1));
  OpusPlayer_SeekMs(sought, 500);
  OpusPlayer_Play(sought);
  EXPECT_GT(heard(), 0.05f) << "a player started after a seek";
  EXPECT_NEAR(OpusPlayer_GetPositionMs(sought), 510, 1);
  OpusPlayer_Destroy(sought);

  OpusCrossfade* manager = OpusCrossfade_Create();
  ASSERT_EQ(OpusCrossfade_Play(manager, path.c_str(), 0), 1) << Opus_GetLastError();
  EXPECT_GT(heard(), 0.05f) << "a crossfade deck";
  OpusCrossfade_Destroy(manager);
}

// A start decodes for the period the device has, not the one the library asked for: SDL may
// open a device with longer periods. With 8192-frame periods the first period rendered after a
// start carries sound to its end with no decode pass run (a start decoded for 480 frames runs
// dry after the 4608 frames its load decoded).
TEST(DevicePeriod, AStartFillsTheDevicesWholeFirstPeriodWithoutTheDecodeWorker) {
  constexpr int kDevicePeriod = 8192;
  InitOptions options;
  options.output = OutputMode::kOffline;
  options.periodFrames = kDevicePeriod;
  std::string cause;
  ASSERT_TRUE(LibraryContext::Init(options, &cause)) << cause;
  LibraryContext& context = *LibraryContext::Current();
  EXPECT_EQ(context.PeriodFrames(), kDevicePeriod);
  std::vector<float> period(2 * kDevicePeriod);
  // The quietest 20 ms of the period's output after its first 20 ms (the output lags the mix by
  // the limiter's look-ahead, so the last frames mixed are not in it).
  const auto quietest = [&] {
    std::fill(period.begin(), period.end(), 0.0f);
    context.mixer().Render(period.data(), kDevicePeriod);  // no decode pass
    constexpr long kWindow = 20 * kSamplesPerMs;
    float least = 1;
    for (long from = kWindow; from + kWindow <= kDevicePeriod; from += kWindow) {
      float peak = 0;
      for (long n = from; n < from + kWindow; ++n)
        peak = std::max(peak, std::fabs(period[2 * n]));
      least = std::min(least, peak);
    }
    return least;
  };
  const std::u16string path = FixturePath(fixtures::kStartMarks);
  const auto load = [&] {
    OpusPlayer* p = OpusPlayer_Create();
    EXPECT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << Opus_GetLastError();
    return p;
  };

  OpusPlayer* loaded = load();
  ASSERT_EQ(OpusPlayer_Play(loaded), 1);
  EXPECT_GT(quietest(), 0.05f) << "a player started after its load";
  OpusPlayer_Destroy(loaded);

  OpusPlayer* sought = load();
  OpusPlayer_SeekMs(sought, 500);
  ASSERT_EQ(OpusPlayer_Play(sought), 1);
  EXPECT_GT(quietest(), 0.05f) << "a player started after a seek";
  OpusPlayer_Destroy(sought);

  OpusCrossfade* manager = OpusCrossfade_Create();
  ASSERT_EQ(OpusCrossfade_Play(manager, path.c_str(), 0), 1) << Opus_GetLastError();
  EXPECT_GT(quietest(), 0.05f) << "a crossfade deck";
  OpusCrossfade_Destroy(manager);
  Opus_FinalizeAll();
}

// ---- Real time: the demo's bring-up through SDL's disk driver --------------------------------

class StartAlignment : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIODELAY", "10", 1);  // one 480-frame period every 10 ms: device pace
  }
  void TearDown() override {
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    unsetenv("SDL_AUDIODRIVER");
  }
};

TEST_P(StartAlignment, PlayerAndCrossfadeDeckStartOnOneFrame) {
  const std::vector<float> reference = MonoReference(GetParam());
  // One file for each process: ctest runs the two files' tests side by side.
  const std::string file =
      ::testing::TempDir() + "/tavrine_start_alignment_" + std::to_string(::getpid()) + ".raw";

  // A deck call that ran for nearly the catch-up bound or longer (a sanitizer build opening
  // 8 MiB of tags) may rightly start from the beginning: such runs are shown, not judged.
  const uint64_t judgeable = Player::kMaxStartCatchUpFrames - 100 * kSamplesPerMs;
  const int runs = Runs();
  int judged = 0, aligned = 0;
  std::string apart;
  for (int i = 0; i < runs && (judged > 0 || i < 5); ++i) {
    const StartsHeard run = PlayBothAndRecord(GetParam(), reference, file);
    if (run.deckCallFrames > judgeable) {
      std::printf("run %d not judged: OpusCrossfade_Play took %.0f ms (deck - player: %ld frames)\n", i,
                  static_cast<double>(run.deckCallFrames) / kSamplesPerMs, run.deck - run.player);
      continue;
    }
    ++judged;
    if (!run.failure.empty()) {  // counted as apart
      std::printf("run %d: %s (fit of the player %g, of the deck %g)\n", i, run.failure.c_str(),
                  run.playerFit, run.deckFit);
      apart += " ?";
    } else if (run.player == run.deck) {
      ++aligned;
    } else {
      apart += " " + std::to_string(run.deck - run.player);
    }
  }
  std::printf(
      "%s: %d/%d runs on one frame%s%s\n", GetParam(), aligned, judged,
      apart.empty() ? "" : "; the deck's distance from the player in the others, in frames:", apart.c_str());
  if (judged == 0) GTEST_SKIP() << "the first deck calls all took longer than the catch-up bound";
  EXPECT_GE(aligned * 50, judged * 49) << "distances (deck - player, frames):" << apart;
  EXPECT_GE(judged * 2, runs) << "most deck calls took longer than the catch-up bound";
}

INSTANTIATE_TEST_SUITE_P(Files, StartAlignment,
                         ::testing::Values(fixtures::kStartMarks, fixtures::kStartMarksCoverArt),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return info.index == 0 ? std::string("PlainFile")
                                                  : std::string("EightMegabyteCoverArt");
                         });

}  // namespace
}  // namespace tavrine::testing
