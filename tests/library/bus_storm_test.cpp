// Eight threads across every bus call at once, while a thread of its own renders as the device's
// callback would: buses made and destroyed under their members, handles going stale between a
// thread's calls, ducks closing and opening, routing to buses that are going; and the SE voices
// among them: plays with random parameters on random buses, the per-voice setters on handles
// other threads' plays steal, the end callback switched, the pool finalized and made again.
// Nothing may hang, crash, race (TSan) or reach the output as NaN or above full scale; every
// failure has a text; no play is reported ended twice; afterwards the table is whole: 32 buses
// can be made, the 33rd is refused, and the pool plays and reports as before.
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "render_helpers.h"
#include "storm_helpers.h"

namespace tavrine::testing {
namespace {

constexpr int kThreads = 8;
constexpr int kCallsEach = 480;  // 300 of the bus calls, as many as before the SE voices' came

// The end callback's reports, by either of two callbacks the storm switches between.
struct Ends {
  std::mutex mutex;
  std::set<int32_t> reported;
  long reports = 0, twice = 0, badReason = 0;
  void Note(int32_t handle, int32_t reason) {
    std::lock_guard<std::mutex> lock(mutex);
    ++reports;
    if (!reported.insert(handle).second) ++twice;
    if (reason != TAVRINE_SE_ENDED && reason != TAVRINE_SE_STOPPED && reason != TAVRINE_SE_STOLEN)
      ++badReason;
  }
};
void EndedA(int32_t handle, int32_t reason, void* user) {
  static_cast<Ends*>(user)->Note(handle, reason);
}
void EndedB(int32_t handle, int32_t reason, void* user) {
  static_cast<Ends*>(user)->Note(handle, reason);
}

// Random parameters: mostly sizes of the struct, now and then one that is refused; values in and
// out of range, NaN now and then; any flags; the bus a shared one (perhaps stale) or none.
OpusSeParams RandomParams(Rng& rng, OpusBus* bus) {
  OpusSeParams p;
  OpusSePool_DefaultParams(&p);
  // clang-format off
  static constexpr uint32_t kSizes[] = {4, 8, 12, 16, 20, 24, 24, 24, 24, sizeof(OpusSeParams),
                                        sizeof(OpusSeParams), sizeof(OpusSeParams), sizeof(OpusSeParams),
                                        0, 13, sizeof(OpusSeParams) + 8};
  // clang-format on
  p.size = kSizes[rng.Below(sizeof kSizes / sizeof kSizes[0])];
  p.volume = rng.OneIn(32) ? NAN : rng.Unit() * 0.6f;
  p.pan = rng.OneIn(32) ? NAN : rng.Unit() * 3.0f - 1.5f;
  p.pitch = rng.OneIn(32) ? NAN : rng.OneIn(4) ? 1.0f : rng.Unit() * 5.0f;
  p.priority = static_cast<int32_t>(rng.Between(-10, 300));
  p.flags = static_cast<uint32_t>(rng.Next());
  p.bus = rng.OneIn(2) ? nullptr : bus;
  return p;
}

TEST(BusStorm, EightThreadsAcrossEveryBusCallWhileTheAudioThreadMixes) {
  Watchdog watchdog("the bus storm", std::chrono::seconds(120));
  ASSERT_TRUE(InitOffline());
  LibraryContext& context = *LibraryContext::Current();
  std::vector<OpusPlayer*> players;
  ASSERT_NO_FATAL_FAILURE(PlayLoopingTones(&players));
  OpusCrossfade* cf = OpusCrossfade_Create();
  const std::u16string a = FixturePath(fixtures::kCrossfadeA), ping = FixturePath(fixtures::kSePing);
  const std::u16string effects[] = {ping, FixturePath(fixtures::kLoopTone),
                                    FixturePath(fixtures::kVeryShort)};
  ASSERT_EQ(OpusCrossfade_Play(cf, a.c_str(), 1), 1);
  ASSERT_EQ(OpusSePool_Init(8), 1);
  ::OpusSource* pingSource = OpusSource_CreateFromFile(ping.c_str(), TAVRINE_SOURCE_DECODE);
  ASSERT_NE(pingSource, nullptr) << Opus_GetLastError();
  Ends ends;
  ASSERT_EQ(OpusSePool_SetCallback(EndedA, &ends), 1);

  context.mixer().SetAudioThread(true);
  std::atomic<bool> stop{false};
  std::atomic<long> periods{0}, badSamples{0};
  std::thread audio([&] {
    std::vector<float> period(2 * LibraryContext::kPeriodFrames);
    while (!stop.load()) {
      context.decoder().RunPass();
      context.mixer().Render(period.data(), LibraryContext::kPeriodFrames);
      for (float x : period)
        if (!(std::fabs(x) <= 1.0f)) badSamples++;
      periods++;
    }
  });

  // Buses every thread may use: a shared list, each slot rewritten as buses come and go, so
  // threads use handles other threads destroy.
  std::vector<std::atomic<OpusBus*>> shared(12);
  for (auto& b : shared)
    b.store(nullptr);
  // Voice handles every thread may use: each play writes one over an older one.
  std::vector<std::atomic<int32_t>> voices(16);
  for (auto& v : voices)
    v.store(-1);
  std::atomic<long> calls{0}, failuresWithoutText{0}, plays{0};
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Rng rng(0xb05 + static_cast<uint64_t>(t));
      start.ArriveAndWait();
      for (int i = 0; i < kCallsEach; ++i) {
        auto pick = [&] { return shared[rng.Below(static_cast<uint32_t>(shared.size()))].load(); };
        auto voice = [&] {
          const uint32_t k = rng.Below(static_cast<uint32_t>(voices.size()) + 2);
          return k < voices.size() ? voices[k].load() : k == voices.size() ? -1 : INT_MAX;
        };
        auto keep = [&](int32_t h) {
          if (h < 0) return 0;
          voices[rng.Below(static_cast<uint32_t>(voices.size()))].store(h);
          plays++;
          return 1;
        };
        OpusBus* bus = pick();
        int32_t ok = 1;
        const uint32_t call = rng.Below(22);
        switch (call) {
          case 0:
          case 1: {
            OpusBus* made = OpusBus_Create();
            ok = made != nullptr;
            if (made) {
              OpusBus* old = shared[rng.Below(static_cast<uint32_t>(shared.size()))].exchange(made);
              if (old) OpusBus_Destroy(old);  // every bus made is in the list or destroyed
            }
            break;
          }
          case 2:
            OpusBus_Destroy(bus);
            ok = std::string(Opus_GetLastError()).empty();
            break;
          case 3:
            ok = OpusBus_SetVolume(bus, rng.OneIn(8) ? NAN : rng.Unit() * 1.5f);
            break;
          case 4:
            ok = OpusBus_SetMute(bus, static_cast<int32_t>(rng.Below(2)));
            break;
          case 5:
            ok = OpusBus_Pause(bus, static_cast<int32_t>(rng.Below(2)));
            break;
          case 6:
            ok = OpusBus_Stop(bus, static_cast<int32_t>(rng.Below(50)));
            break;
          case 7:
            ok = OpusBus_SetDuck(bus, pick(), rng.OneIn(3) ? 1.0f : rng.Unit(),
                                 static_cast<int32_t>(rng.Below(100)), static_cast<int32_t>(rng.Below(100)));
            break;
          case 8:
            ok = OpusPlayer_SetBus(players[rng.Below(3)], rng.OneIn(4) ? nullptr : bus);
            break;
          case 9:
            ok = OpusCrossfade_SetBus(cf, bus);
            break;
          case 10:
            ok = OpusSePool_SetDefaultBus(bus);
            if (ok && rng.OneIn(2)) OpusSePool_Play(ping.c_str(), 0.5f);
            break;
          case 11:
            ok = Opus_SetMasterVolume(0.5f + rng.Unit() * 0.5f);
            break;
          case 12: {
            OpusLevels levels;
            // A bus's sum is not limited (several members may add up past full scale); the
            // master's output is, and the RMS never exceeds the peak.
            OpusBus* which = rng.OneIn(2) ? nullptr : bus;
            ok = OpusBus_GetLevels(which, &levels);
            const bool sane = levels.peak[0] >= 0 && levels.rms[0] <= levels.peak[0] * 1.0001f &&
                              levels.limiterGain > 0 && levels.limiterGain <= 1 &&
                              (which || levels.peak[0] <= 1);
            if (ok && !sane) ok = -1;
            break;
          }
          case 14: {
            const OpusSeParams p = RandomParams(rng, bus);
            ok = keep(OpusSePool_PlayEx(effects[rng.Below(3)].c_str(), &p));
            break;
          }
          case 15: {
            const OpusSeParams p = RandomParams(rng, bus);
            ok = keep(OpusSePool_PlaySourceEx(pingSource, rng.OneIn(4) ? nullptr : &p));
            break;
          }
          case 16:
            ok = rng.OneIn(2) ? OpusSePool_SetVolume(voice(), rng.OneIn(8) ? NAN : rng.Unit() * 1.2f)
                              : OpusSePool_SetPan(voice(), rng.OneIn(8) ? NAN : rng.Unit() * 2.4f - 1.2f);
            break;
          case 17:
            ok = rng.OneIn(2) ? OpusSePool_SetPitch(voice(), rng.OneIn(8) ? NAN : rng.Unit() * 4.5f)
                              : OpusSePool_Pause(voice(), static_cast<int32_t>(rng.Below(2)));
            break;
          case 18: {
            const int32_t h = voice();
            if (rng.OneIn(2)) {
              ok = OpusSePool_Stop(h);
            } else {
              const int32_t playing = OpusSePool_IsPlaying(h);
              // 0 without a failure: a sound that has ended, stopped or been stolen.
              ok = playing == 1 || playing == 0 ? 1 : -1;
              if (playing == 0 && !std::string(Opus_GetLastError()).empty()) ok = 0;
            }
            break;
          }
          case 19: {
            const uint32_t which = rng.Below(3);
            ok = OpusSePool_SetCallback(which == 0 ? EndedA : which == 1 ? EndedB : nullptr, &ends);
            break;
          }
          case 20:
            if (rng.OneIn(4)) {
              OpusSePool_Finalize();
              ok = std::string(Opus_GetLastError()).empty();
            } else {
              ok = OpusSePool_Init(static_cast<int32_t>(1 + rng.Below(16)));
            }
            break;
          case 21: {
            OpusSePool_StopAll();
            const int32_t active = OpusSePool_GetActiveCount();  // 0 with a text without a pool
            ok = active < 0 || active > 16 ? -1 : active == 0 && *Opus_GetLastError() ? 0 : 1;
            break;
          }
          default:
            OpusPlayer_Play(players[rng.Below(3)]);
            ok = OpusPlayer_Pause(players[rng.Below(3)], static_cast<int32_t>(rng.Below(2)));
            break;
        }
        calls++;
        if (ok == -1 || (ok == 0 && std::string(Opus_GetLastError()).empty())) {
          failuresWithoutText++;
          ADD_FAILURE() << "call " << call << " failed without a text (or levels out of range)";
        }
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  stop = true;
  audio.join();
  context.mixer().SetAudioThread(false);

  EXPECT_EQ(calls.load(), kThreads * kCallsEach);
  EXPECT_EQ(failuresWithoutText.load(), 0) << "a call failed without a text, or read impossible levels";
  EXPECT_EQ(badSamples.load(), 0) << "the output had NaN or went over full scale";
  EXPECT_GT(periods.load(), 10);
  std::printf("[ measured ] %ld SE plays in the storm\n", plays.load());
  EXPECT_GT(plays.load(), 50) << plays.load() << " SE plays succeeded: the storm hardly reached the voices";

  // The table is whole: with every shared bus destroyed, 32 can be made and the 33rd is refused.
  for (auto& b : shared)
    OpusBus_Destroy(b.load());
  std::vector<OpusBus*> all;
  for (int i = 0; i < 32; ++i) {
    all.push_back(OpusBus_Create());
    ASSERT_NE(all.back(), nullptr) << i << ": " << Opus_GetLastError();
  }
  OpusBus* extra = OpusBus_Create();
  EXPECT_EQ(extra, nullptr);
  EXPECT_NE(std::string(Opus_GetLastError()).find("too many buses"), std::string::npos);

  // No play was reported twice, and the pool plays and reports as before.
  OpusSePool_Finalize();
  ASSERT_EQ(OpusSePool_Init(4), 1) << Opus_GetLastError();
  ASSERT_EQ(OpusSePool_SetCallback(EndedA, &ends), 1);
  context.FlushEvents();
  const long before = ends.reports;  // the event thread has none in flight now
  std::vector<int32_t> last;
  for (int i = 0; i < 3; ++i) {
    last.push_back(OpusSePool_PlayEx(effects[1].c_str(), nullptr));
    ASSERT_GE(last.back(), 0) << Opus_GetLastError();
  }
  std::vector<float> period(2 * LibraryContext::kPeriodFrames);
  context.RenderOffline(period.data(), LibraryContext::kPeriodFrames);
  OpusSePool_StopAll();
  context.FlushEvents();
  ASSERT_EQ(OpusSePool_SetCallback(nullptr, nullptr), 1);
  {
    std::lock_guard<std::mutex> lock(ends.mutex);
    EXPECT_EQ(ends.twice, 0) << "a play was reported ended twice";
    EXPECT_EQ(ends.badReason, 0);
    EXPECT_EQ(ends.reports - before, 3);
    for (int32_t h : last)
      EXPECT_EQ(ends.reported.count(h), 1u) << h;
    EXPECT_GT(before, 0) << "no end was reported during the storm";
  }
  OpusSource_Destroy(pingSource);
  Opus_FinalizeAll();
}

}  // namespace
}  // namespace tavrine::testing
