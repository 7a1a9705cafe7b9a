// What a host must be able to count on however it calls: texts it was handed stay readable while
// other threads reload, Finalize racing other threads or called from a callback never hangs or
// aborts the process, and the library's objects cost the host no thread of their own.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "render_helpers.h"

namespace tavrine::testing {
namespace {

using namespace std::chrono_literals;

std::string LastError() {
  return Opus_GetLastError();
}

std::u16string Copy(const TavrineChar16* text) {
  return text ? std::u16string(text) : std::u16string();
}

class HostSafety : public OfflineLibrary {};

// The title read on one thread while another loads other files into the same player: every text
// returned is whole (one of the two titles, or none), never freed memory (ASan checks the reads).
TEST_F(HostSafety, TagTextsStayValidWhileAnotherThreadReloads) {
  OpusPlayer* p = Load(fixtures::kTagged);
  const std::u16string tagged = Utf8ToUtf16(fixtures::kTaggedTitle);
  const std::u16string tone = Utf8ToUtf16(fixtures::kStereoToneTitle);
  std::atomic<bool> stop{false};
  std::thread loader([&] {
    const std::u16string a = FixturePath(fixtures::kTagged), b = FixturePath(fixtures::kStereoTone);
    for (int i = 0; i < 200; ++i)
      ASSERT_EQ(OpusPlayer_LoadFile(p, (i % 2 ? a : b).c_str()), 1) << LastError();
    stop = true;
  });
  long reads = 0;
  while (!stop) {
    const TavrineChar16* title = OpusPlayer_GetTitle(p);
    const TavrineChar16* artist = OpusPlayer_GetArtist(p);  // the title must survive this call
    const std::u16string seen = Copy(title);
    ASSERT_TRUE(seen == tagged || seen == tone) << "a torn or freed title";
    (void)Copy(artist);
    ++reads;
  }
  loader.join();
  EXPECT_GT(reads, 0);
}

// Finalize while another thread keeps calling into a crossfade manager and a player: it returns,
// and each call of the other thread either did its work or failed with a text.
TEST_F(HostSafety, FinalizeRacingCallsOnOtherThreadsEndsCleanly) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (!LibraryContext::Current()) {
      ASSERT_TRUE(InitOffline());
    }
    OpusCrossfade* cf = OpusCrossfade_Create();
    OpusPlayer* p = Load(fixtures::kStereoTone);
    const std::u16string path = FixturePath(fixtures::kCrossfadeA);
    ASSERT_EQ(OpusCrossfade_Play(cf, path.c_str(), 1), 1) << LastError();
    std::atomic<bool> started{false};
    std::atomic<int> refusedWithoutText{0};
    std::thread caller([&] {
      for (int i = 0; i < 400; ++i) {
        started = true;
        const int played = OpusCrossfade_Play(cf, path.c_str(), 1);
        if (!played && LastError().empty()) ++refusedWithoutText;
        const int positioned = OpusPlayer_SeekMs(p, i);
        if (!positioned && LastError().empty()) ++refusedWithoutText;
        OpusCrossfade_GetPositionMs(cf);
        if (!played && !positioned) break;  // the library is down
      }
    });
    while (!started)
      std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(100 * round));  // land at varied points
    WithinDeadline("Opus_FinalizeAll racing another thread", 60s, [] { Opus_FinalizeAll(); });
    caller.join();
    EXPECT_EQ(refusedWithoutText, 0);
    EXPECT_EQ(OpusCrossfade_IsPlaying(cf), 0);
    EXPECT_NE(LastError().find("not initialised"), std::string::npos) << LastError();
  }
}

struct FinalizeFromCallback {
  std::atomic<bool> called{false};
  std::string error;
};

void CallFinalize(void* user) {
  auto* f = static_cast<FinalizeFromCallback*>(user);
  Opus_FinalizeAll();
  f->error = LastError();
  f->called = true;
}

// Reported as an abort ("Resource deadlock avoided"): now refused with a text, the library stays up.
TEST_F(HostSafety, FinalizeFromACallbackIsRefused) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  FinalizeFromCallback f;
  ASSERT_EQ(OpusPlayer_SetCallbacks(p, CallFinalize, nullptr, nullptr, nullptr, &f), 1);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  LibraryContext::Current()->FlushEvents();
  ASSERT_TRUE(f.called);
  EXPECT_EQ(f.error.rfind("Opus_FinalizeAll: called from a player callback", 0), 0u) << f.error;
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1) << LastError();
  EXPECT_EQ(LastError(), "");
}

// A callback that calls Finalize or Init while the host's own Finalize runs on another thread
// and waits for that very callback: the call from the callback must fail at once, not wait for
// the lifecycle the host's Finalize holds (both threads hung for ever).
struct LifecycleFromCallback {
  const char* name;
  void (*call)();
  const char* expected;  // the start of the callback's last error
};

void PrintTo(const LifecycleFromCallback& c, std::ostream* out) {
  *out << c.name;
}

struct CallbackDuringFinalize {
  void (*call)() = nullptr;
  OpusPlayer* player = nullptr;
  std::atomic<bool> entered{false};
  std::atomic<bool> sawFinalizing{false};
  std::atomic<bool> done{false};
  std::string error;
};

void CallDuringFinalize(void* user) {
  auto* c = static_cast<CallbackDuringFinalize*>(user);
  c->entered = true;
  // Until the host's Finalize refuses new uses; it then goes on to wait for this callback.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!OpusPlayer_IsPlaying(c->player) && LastError().find("being finalized") != std::string::npos) {
      c->sawFinalizing = true;
      break;
    }
    std::this_thread::yield();
  }
  c->call();
  c->error = LastError();
  c->done = true;
}

class LifecycleCallsFromACallback : public ::testing::TestWithParam<LifecycleFromCallback> {};

TEST_P(LifecycleCallsFromACallback, FailAtOnceWhileTheHostFinalizes) {
  ASSERT_TRUE(InitOffline());
  OpusPlayer* p = OpusPlayer_Create();
  ASSERT_EQ(OpusPlayer_LoadFile(p, FixturePath(fixtures::kStereoTone).c_str()), 1) << LastError();
  CallbackDuringFinalize c;
  c.call = GetParam().call;
  c.player = p;
  ASSERT_EQ(OpusPlayer_SetCallbacks(p, CallDuringFinalize, nullptr, nullptr, nullptr, &c), 1);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  Render(LibraryContext::kPeriodFrames);  // the started event goes out after this period
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!c.entered && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(c.entered) << "no started callback within 10 s";
  WithinDeadline("Opus_FinalizeAll while a callback calls into the lifecycle", 10s,
                 [] { Opus_FinalizeAll(); });
  EXPECT_TRUE(c.sawFinalizing);
  ASSERT_TRUE(c.done);
  EXPECT_EQ(c.error.rfind(GetParam().expected, 0), 0u) << c.error;
  EXPECT_EQ(LibraryContext::Current(), nullptr);  // the host's Finalize did its work
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LifecycleCallsFromACallback,
    ::testing::Values(LifecycleFromCallback{"Finalize", [] { Opus_FinalizeAll(); },
                                            "Opus_FinalizeAll: called from a player callback"},
                      LifecycleFromCallback{"Init", [] { Opus_InternalInit(); },
                                            "Opus_InternalInit: called from a player callback"}),
    [](const auto& info) { return std::string(info.param.name); });

// Threads of the process, as the kernel lists them.
int ThreadCount() {
  int n = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Threads: %d", &n) == 1) break;
    std::fclose(f);
  }
  return n;
}

// A crossfade manager costs the host no thread: its housekeeping runs on the library's event
// thread. Hundreds of managers, some playing and crossfading, leave the thread count as it was.
TEST_F(HostSafety, CrossfadeManagersStartNoThread) {
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  const std::u16string a = FixturePath(fixtures::kCrossfadeA), b = FixturePath(fixtures::kCrossfadeB);
  std::vector<OpusCrossfade*> managers;
  for (int i = 0; i < 300; ++i) {
    OpusCrossfade* manager = OpusCrossfade_Create();
    ASSERT_NE(manager, nullptr) << LastError();
    managers.push_back(manager);
  }
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(OpusCrossfade_Play(managers[i], a.c_str(), 0), 1) << LastError();
    ASSERT_EQ(OpusCrossfade_Play(managers[i], b.c_str(), 0), 1) << LastError();  // retires a deck
  }
  ASSERT_EQ(OpusCrossfade_CrossfadeTo(managers[0], a.c_str(), 50, 0), 1) << LastError();
  Render(10 * LibraryContext::kPeriodFrames);
  EXPECT_EQ(ThreadCount(), before);
  for (OpusCrossfade* manager : managers)
    OpusCrossfade_Destroy(manager);
}

}  // namespace
}  // namespace tavrine::testing
