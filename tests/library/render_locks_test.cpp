// The audio thread takes no lock and allocates nothing while callers on other threads change
// everything: the mixer's render runs on a thread of its own (as SDL's callback would), with the
// posting threads waiting for it, and every lock, wait and allocation it makes is counted by
// replacing operator new, interposing malloc and its kin (C libraries allocate through them) and
// the system's locking calls. The same of the host's thread calling Opus_Render
// (TAVRINE_OUTPUT_HOST), at 48 kHz and converted to 44.1 kHz.
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <new>
#include <thread>
#include <vector>

#include "allocation_count.h"
#include "render_helpers.h"

namespace {

using tavrine::testing::CountAllocationsHere;
using tavrine::testing::CountedAllocations;
using tavrine::testing::CountingAllocationsHere;

std::atomic<int> g_locks{0};
std::atomic<int> g_mallocs{0};

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Every way the library could wait for another thread: mutexes (std::mutex and
// std::recursive_mutex lock through these), condition variables, semaphores.
#if !TAVRINE_SANITIZED
extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
  static auto next = Next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
  if (CountingAllocationsHere()) g_locks.fetch_add(1, std::memory_order_relaxed);
  return next(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  static auto next = Next<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
  if (CountingAllocationsHere()) g_locks.fetch_add(1, std::memory_order_relaxed);
  return next(m);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  static auto next = Next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
  if (CountingAllocationsHere()) g_locks.fetch_add(1, std::memory_order_relaxed);
  return next(c, m);
}
int sem_wait(sem_t* s) {
  static auto next = Next<int (*)(sem_t*)>("sem_wait");
  if (CountingAllocationsHere()) g_locks.fetch_add(1, std::memory_order_relaxed);
  return next(s);
}
int sem_timedwait(sem_t* s, const struct timespec* t) {
  static auto next = Next<int (*)(sem_t*, const struct timespec*)>("sem_timedwait");
  if (CountingAllocationsHere()) g_locks.fetch_add(1, std::memory_order_relaxed);
  return next(s, t);
}

// glibc's allocator under its own names (dlsym itself allocates, so it cannot find these).
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* malloc(size_t size) {
  if (CountingAllocationsHere()) g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  if (CountingAllocationsHere()) g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  if (CountingAllocationsHere()) g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}
#endif

namespace tavrine::testing {
namespace {

// Controls that the interposition sees what std::mutex and malloc do on this build. (Under the
// sanitizers their own interceptors stand there: the storms run, nothing is counted.)
void ExpectTheCountersWork() {
#if !TAVRINE_SANITIZED
  std::mutex probe;
  CountAllocationsHere(true);
  probe.lock();
  void* volatile block = std::malloc(64);
  CountAllocationsHere(false);
  probe.unlock();
  std::free(block);
  ASSERT_EQ(g_locks.exchange(0), 1) << "the lock counter does not see std::mutex";
  ASSERT_EQ(g_mallocs.exchange(0), 1) << "the malloc counter does not see malloc";
#endif
}

// What the storm acts on: three looping players, the SE pool, a crossfade manager, two buses (one
// ducking the other) with everything routed to them.
struct Scene {
  std::vector<OpusPlayer*> players;
  OpusCrossfade* cf = nullptr;
  OpusBus* buses[2] = {nullptr, nullptr};
  std::u16string a = FixturePath(fixtures::kCrossfadeA), b = FixturePath(fixtures::kCrossfadeB);
  std::u16string ping = FixturePath(fixtures::kSePing);

  void Make() {
    ASSERT_NO_FATAL_FAILURE(PlayLoopingTones(&players));
    ASSERT_EQ(OpusSePool_Init(4), 1) << Opus_GetLastError();
    cf = OpusCrossfade_Create();
    ASSERT_EQ(OpusCrossfade_Play(cf, a.c_str(), 1), 1) << Opus_GetLastError();
    // Buses active: players, the manager and the pool on two of them, one ducking the other.
    buses[0] = OpusBus_Create();
    buses[1] = OpusBus_Create();
    ASSERT_TRUE(buses[0] && buses[1]) << Opus_GetLastError();
    ASSERT_EQ(OpusPlayer_SetBus(players[0], buses[0]), 1);
    ASSERT_EQ(OpusPlayer_SetBus(players[1], buses[1]), 1);
    ASSERT_EQ(OpusCrossfade_SetBus(cf, buses[0]), 1);
    ASSERT_EQ(OpusSePool_SetDefaultBus(buses[1]), 1);
    ASSERT_EQ(OpusBus_SetDuck(buses[0], buses[1], 0.3f, 20, 40), 1);
  }

  // Four threads changing everything while the audio thread renders.
  void Storm() {
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([&, t] {
        for (int i = 0; i < 60; ++i) {
          OpusPlayer* p = players[static_cast<size_t>(i + t) % players.size()];
          switch ((i + t) % 10) {
            case 0:
              OpusPlayer_SetVolume(p, 0.2f + 0.01f * static_cast<float>(i));
              break;
            case 1:
              OpusPlayer_SeekMs(p, 100 * i);
              break;
            case 2:
              OpusPlayer_SetPlaybackRate(p, i % 2 ? 1.25f : 1.0f);
              break;
            case 3:
              OpusPlayer_SetRepeatSegment(p, 100, 400);
              break;
            case 4:
              OpusPlayer_ClearRepeatSegment(p);
              break;
            case 5:
              OpusPlayer_StartFadeIn(p, 50), OpusPlayer_AddCuePoint(p, 200, i);
              break;
            case 6:
              OpusPlayer_Pause(p, i % 2), OpusPlayer_Play(p);
              break;
            case 7:
              OpusSePool_Play(ping.c_str(), 0.3f);
              break;
            case 8:
              OpusCrossfade_CrossfadeTo(cf, i % 4 ? a.c_str() : b.c_str(), 30, 1);
              break;
            default:
              OpusPlayer_SetPan(p, -0.5f), OpusSePool_StopAll();
              break;
          }
          OpusBus* bus = buses[static_cast<size_t>(i + t) % 2];
          switch ((i + t) % 7) {
            case 0:
              OpusBus_SetVolume(bus, 0.3f + 0.01f * static_cast<float>(i));
              break;
            case 1:
              OpusBus_Pause(bus, i % 2), OpusBus_SetMute(bus, (i / 2) % 2);
              break;
            case 2:
              OpusBus_SetDuck(buses[0], buses[1], i % 3 ? 0.3f : 1.0f, 20, 40);
              break;
            case 3:
              Opus_SetMasterVolume(i % 2 ? 0.7f : 1.0f);
              break;
            case 4: {
              OpusLevels levels;
              OpusBus_GetLevels(i % 2 ? bus : nullptr, &levels);
              break;
            }
            case 5:
              OpusPlayer_SetBus(p, i % 3 ? bus : nullptr);
              break;
            default: {
              // A bus made, given a player, and destroyed while the audio thread mixes it.
              OpusBus* passing = OpusBus_Create();
              OpusPlayer_SetBus(p, passing);
              OpusBus_SetVolume(passing, 0.5f);
              OpusBus_Destroy(passing);
              break;
            }
          }
        }
      });
    }
    for (std::thread& c : callers)
      c.join();
  }
};

void ExpectNothingCounted() {
  EXPECT_EQ(g_locks.exchange(0), 0) << "locks or waits taken on the audio thread";
  EXPECT_EQ(g_mallocs.exchange(0), 0) << "malloc, calloc or realloc on the audio thread";
  static int counted = 0;  // operator new's count only grows: each test looks at its own
  EXPECT_EQ(CountedAllocations() - counted, 0) << "allocations on the audio thread";
  counted = CountedAllocations();
}

TEST(RenderLocks, TheAudioThreadTakesNoLockWhileCallersChangeEverything) {
  ASSERT_TRUE(InitOffline());
  LibraryContext& context = *LibraryContext::Current();
  ASSERT_NO_FATAL_FAILURE(ExpectTheCountersWork());
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(scene.Make());

  // From here a thread of its own renders, as a device's callback would: the callers post and
  // wait for it. Decoding between periods is the decode worker's part, not counted.
  context.mixer().SetAudioThread(true);
  std::atomic<bool> stop{false};
  std::atomic<long> periods{0};
  std::thread audio([&] {
    std::vector<float> period(2 * LibraryContext::kPeriodFrames);
    while (!stop.load()) {
      context.decoder().RunPass();
      CountAllocationsHere(true);
      context.mixer().Render(period.data(), LibraryContext::kPeriodFrames);
      CountAllocationsHere(false);
      periods++;
    }
  });
  scene.Storm();
  stop = true;
  audio.join();
  context.mixer().SetAudioThread(false);

  ExpectNothingCounted();
  EXPECT_GT(periods.load(), 50);
  Opus_FinalizeAll();
}

class HostRenderLocks : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override { Opus_FinalizeAll(); }
};

// The host's audio thread calls Opus_Render with counts from 1 to 8192 while the callers storm;
// after its first call (which makes the thread's last-error text) nothing it does locks, waits or
// allocates, the rate converter included. The decode threads feed the players as with a device.
TEST_P(HostRenderLocks, OpusRenderTakesNoLockAndAllocatesNothing) {
  OpusInitOptions options{};
  options.size = sizeof options;
  options.output = TAVRINE_OUTPUT_HOST;
  options.sampleRate = GetParam();
  ASSERT_EQ(Opus_InitEx(&options), 1) << Opus_GetLastError();
  ASSERT_NO_FATAL_FAILURE(ExpectTheCountersWork());
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(scene.Make());

  std::atomic<bool> stop{false};
  std::atomic<long> calls{0}, failed{0};
  std::thread host([&] {
    std::vector<float> buffer(2 * TAVRINE_MAX_RENDER_FRAMES);
    constexpr int kCounts[] = {1, 7, 480, 4096, TAVRINE_MAX_RENDER_FRAMES, 100, 3, 441};
    if (Opus_Render(buffer.data(), 480) != 1) failed++;
    // Through the storm, and on to a thousand calls at least (the storm's waits come and go fast
    // when the host renders as fast as it can).
    for (size_t i = 0; !stop.load() || i < 1000; ++i) {
      CountAllocationsHere(true);
      const int32_t ok = Opus_Render(buffer.data(), kCounts[i % std::size(kCounts)]);
      const int64_t frame = Opus_GetOutputFrame();
      CountAllocationsHere(false);
      if (ok != 1 || frame <= 0) failed++;
      calls++;
    }
  });
  scene.Storm();
  stop = true;
  host.join();

  ExpectNothingCounted();
  EXPECT_EQ(failed.load(), 0) << Opus_GetLastError();
  EXPECT_GE(calls.load(), 1000);
}

INSTANTIATE_TEST_SUITE_P(Rates, HostRenderLocks, ::testing::Values(48000, 44100));

}  // namespace
}  // namespace tavrine::testing
