// The wake-up the library's threads sleep on: no post is lost, posts fold into one wake-up,
// and a wait without a post sleeps until its timeout.
#include "support/wake_signal.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace tavrine {
namespace {

using std::chrono::milliseconds;

TEST(WakeSignal, PostBeforeWaitIsKeptAndPostsFold) {
  WakeSignal signal;
  signal.Post();
  signal.Post();
  signal.Post();
  EXPECT_TRUE(signal.WaitFor(milliseconds(0)));
  // The three posts were one wake-up: nothing is left pending.
  EXPECT_FALSE(signal.WaitFor(milliseconds(20)));
  EXPECT_EQ(signal.Wakeups(), 2u);
}

TEST(WakeSignal, PostAfterAWakeUpWakesTheNextWait) {
  WakeSignal signal;
  std::atomic<int> rounds{0};
  std::thread owner([&] {
    for (int i = 0; i < 200; ++i) {
      signal.Wait();
      rounds.fetch_add(1);
    }
  });
  // Each round posts until the owner has counted it; a lost post would leave the owner asleep
  // and this loop spinning to its deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 1; i <= 200; ++i) {
    while (rounds.load() < i) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "round " << i;
      signal.Post();
      std::this_thread::yield();
    }
  }
  owner.join();
  EXPECT_EQ(rounds.load(), 200);
}

TEST(WakeSignal, NamesTheCallingThread) {
  std::thread named([] {
    NameThisThread("tavrine-a-long-thread-name");
    char name[32] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), name, sizeof name), 0);
    EXPECT_STREQ(name, "tavrine-a-long-");  // cut to the 15 bytes Linux keeps
  });
  named.join();
}

}  // namespace
}  // namespace tavrine
