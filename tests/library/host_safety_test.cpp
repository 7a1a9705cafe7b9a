// What a host must be able to count on however it calls: texts it was handed stay readable while
// other threads reload, Finalize racing other threads or called from a callback never hangs or
// aborts the process, and running out of a resource is a failure with a text.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// One thread per crossfade manager: under an address-space limit the thread cannot start at some
// point. That must be a null handle with a text, not std::terminate. Run in a child process.
TEST(HostSafetyLimits, ACrossfadeManagerWhoseThreadCannotStartIsAFailure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer runtimes reserve more address space than the limit allows";
#else
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!InitOffline()) _exit(3);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    // Room for the library as it is, and for about a hundred thread stacks more.
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    limit.rlim_cur =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
    for (int i = 0; i < 100000; ++i) {
      if (!OpusCrossfade_Create()) {
        const std::string error = LastError();
        _exit(error.rfind("OpusCrossfade_Create: ", 0) == 0 ? 0 : 5);
      }
    }
    _exit(6);  // never ran out: the test proves nothing
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace tavrine::testing
