// Eight threads across every bus call at once, while a thread of its own renders as the device's
// callback would: buses made and destroyed under their members, handles going stale between a
// thread's calls, ducks closing and opening, routing to buses that are going. Nothing may hang,
// crash, race (TSan) or reach the output as NaN or above full scale; every failure has a text;
// afterwards the table is whole: 32 buses can be made, the 33rd is refused.
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "render_helpers.h"
#include "storm_helpers.h"

namespace tavrine::testing {
namespace {

constexpr int kThreads = 8;

TEST(BusStorm, EightThreadsAcrossEveryBusCallWhileTheAudioThreadMixes) {
  Watchdog watchdog("the bus storm", std::chrono::seconds(120));
  ASSERT_TRUE(InitOffline());
  LibraryContext& context = *LibraryContext::Current();
  std::vector<OpusPlayer*> players;
  for (const char* name : {fixtures::kStereoTone, fixtures::kMonoTone, fixtures::kLongTone}) {
    OpusPlayer* p = OpusPlayer_Create();
    const std::u16string path = FixturePath(name);
    ASSERT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << Opus_GetLastError();
    OpusPlayer_SetLoop(p, 1);
    OpusPlayer_Play(p);
    players.push_back(p);
  }
  OpusCrossfade* cf = OpusCrossfade_Create();
  const std::u16string a = FixturePath(fixtures::kCrossfadeA), ping = FixturePath(fixtures::kSePing);
  ASSERT_EQ(OpusCrossfade_Play(cf, a.c_str(), 1), 1);
  ASSERT_EQ(OpusSePool_Init(8), 1);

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
  std::atomic<long> calls{0}, failuresWithoutText{0};
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Rng rng(0xb05 + static_cast<uint64_t>(t));
      start.ArriveAndWait();
      for (int i = 0; i < 300; ++i) {
        auto pick = [&] { return shared[rng.Below(static_cast<uint32_t>(shared.size()))].load(); };
        OpusBus* bus = pick();
        int32_t ok = 1;
        const uint32_t call = rng.Below(14);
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

  EXPECT_EQ(calls.load(), kThreads * 300);
  EXPECT_EQ(failuresWithoutText.load(), 0) << "a call failed without a text, or read impossible levels";
  EXPECT_EQ(badSamples.load(), 0) << "the output had NaN or went over full scale";
  EXPECT_GT(periods.load(), 10);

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
  Opus_FinalizeAll();
}

}  // namespace
}  // namespace tavrine::testing
