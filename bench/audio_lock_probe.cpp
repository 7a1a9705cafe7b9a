// What the device's audio thread waits for while callers hammer the library: four players play
// through the real device path (set SDL_AUDIODRIVER=dummy), eight threads call setters and
// getters on them as fast as they can, and every lock, condition wait and semaphore wait taken on
// SDL's audio thread ("SDLAudioP*") is counted by interposing the system's calls in this program.
// A lock that was held by another thread when the audio thread asked for it is counted apart,
// with the time it waited. SDL itself takes one lock a period around its callback; whatever the
// library takes comes on top of it.
//
// Run: SDL_AUDIODRIVER=dummy audio_lock_probe [seconds]   (taskset -c 0,1 for two cores)
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/library_context.h"
#include "fixtures.h"
#include "support/text.h"
#include "tavrine.h"

namespace {

std::atomic<bool> g_measuring{false};
std::atomic<long> g_locks{0}, g_contended{0}, g_waits{0};
std::atomic<long> g_longestWaitNs{0};

// 1: SDL's playback thread, 0: another thread, -1: not looked at yet.
thread_local int t_audio = -1;

bool OnAudioThread() {
  if (t_audio < 0) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    t_audio = std::strncmp(name, "SDLAudioP", 9) == 0 ? 1 : 0;
  }
  return t_audio == 1;
}

long NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000L + t.tv_nsec;
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void NoteWait(long ns) {
  long longest = g_longestWaitNs.load();
  while (ns > longest && !g_longestWaitNs.compare_exchange_weak(longest, ns)) {
  }
}

}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
  static auto lock = Next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
  static auto tryLock = Next<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
  if (!g_measuring.load(std::memory_order_relaxed) || !OnAudioThread()) return lock(m);
  g_locks++;
  if (tryLock(m) == 0) return 0;
  g_contended++;
  const long start = NowNs();
  const int result = lock(m);
  NoteWait(NowNs() - start);
  return result;
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  static auto next = Next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
  if (g_measuring.load(std::memory_order_relaxed) && OnAudioThread()) g_waits++;
  return next(c, m);
}
int sem_wait(sem_t* s) {
  static auto next = Next<int (*)(sem_t*)>("sem_wait");
  if (g_measuring.load(std::memory_order_relaxed) && OnAudioThread()) g_waits++;
  return next(s);
}
}

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
  if (Opus_InternalInit() != 1) {
    std::fprintf(stderr, "init failed: %s\n", Opus_GetLastError());
    return 1;
  }
  std::vector<OpusPlayer*> players;
  for (const char* name : {tavrine::fixtures::kStereoTone, tavrine::fixtures::kMonoTone,
                           tavrine::fixtures::kLongTone, tavrine::fixtures::kCrossfadeA}) {
    OpusPlayer* p = OpusPlayer_Create();
    const std::u16string path = tavrine::Utf8ToUtf16(tavrine::fixtures::Path(name));
    if (!p || OpusPlayer_LoadFile(p, reinterpret_cast<const TavrineChar16*>(path.c_str())) != 1) {
      std::fprintf(stderr, "load failed: %s\n", Opus_GetLastError());
      return 1;
    }
    OpusPlayer_SetLoop(p, 1);
    OpusPlayer_Play(p);
    players.push_back(p);
  }
  tavrine::Mixer& mixer = tavrine::LibraryContext::Current()->mixer();
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (long i = 0; !stop.load(); ++i) {
        OpusPlayer* p = players[static_cast<size_t>(i + t) % players.size()];
        switch ((i + t) % 8) {
          case 0:
            OpusPlayer_SetVolume(p, 0.5f + 0.001f * static_cast<float>(i % 100));
            break;
          case 1:
            OpusPlayer_SetPan(p, 0.1f * static_cast<float>(i % 10) - 0.5f);
            break;
          case 2:
            OpusPlayer_GetPositionMs(p);
            break;
          case 3:
            OpusPlayer_IsPlaying(p);
            break;
          case 4:
            OpusPlayer_SetLoop(p, 1);
            break;
          case 5:
            OpusPlayer_StartFadeIn(p, 20);
            break;
          case 6:
            OpusPlayer_AddCuePoint(p, 100, 1), OpusPlayer_ClearCuePoints(p);
            break;
          default:
            OpusPlayer_SetMute(p, 0);
            break;
        }
        calls++;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the callers under way
  const uint64_t firstFrame = mixer.RenderedFrames();
  g_measuring = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  g_measuring = false;
  const uint64_t frames = mixer.RenderedFrames() - firstFrame;
  stop = true;
  for (std::thread& c : callers)
    c.join();
  const long periods = static_cast<long>(frames / tavrine::LibraryContext::kPeriodFrames);
  std::printf(
      "%.1f s, %ld periods rendered, %ld calls from 8 threads; on the audio thread: %ld locks (%.2f a "
      "period), %ld found held, longest wait %.3f ms, %ld condition or semaphore waits\n",
      seconds, periods, calls.load(), g_locks.load(),
      periods ? static_cast<double>(g_locks.load()) / periods : 0.0, g_contended.load(),
      static_cast<double>(g_longestWaitNs.load()) / 1e6, g_waits.load());
  for (OpusPlayer* p : players)
    OpusPlayer_Destroy(p);
  Opus_FinalizeAll();
  return 0;
}
