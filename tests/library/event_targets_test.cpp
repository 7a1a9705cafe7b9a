// Events name their target by handle, of any kind: a player's go to its callbacks, a crossfade
// manager's, an SE voice's and the output's to the sink set for the kind. A target whose
// generation is no longer current (destroyed, its slot reused, replayed, from before a re-init)
// gets nothing; events of several kinds keep their order; waits for a running delivery hold for
// every kind.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/event_queue.h"
#include "core/handles.h"
#include "core/se_pool.h"
#include "render_helpers.h"

namespace tavrine::testing {
namespace {

// What arrived, in the order it arrived, whichever way: "<kind> <cue id>".
struct Log {
  std::mutex mutex;
  std::vector<std::string> entries;
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back(entry);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(entries);
  }
};

const char* KindName(HandleKind kind) {
  switch (kind) {
    case HandleKind::kPlayer:
      return "player";
    case HandleKind::kCrossfade:
      return "crossfade";
    case HandleKind::kSeVoice:
      return "voice";
    case HandleKind::kSource:
      return "source";
    case HandleKind::kOutput:
      return "output";
    default:
      return "other";
  }
}

class RecordingSink : public EventSink {
 public:
  explicit RecordingSink(Log* log) : log_(log) {}
  void OnEvent(const Event& event) override {
    log_->Add(std::string(KindName(event.target.kind)) + " " + std::to_string(event.cueId));
  }

 private:
  Log* log_;
};

void PlayerCue(int32_t id, void* user) {
  static_cast<Log*>(user)->Add("player " + std::to_string(id));
}

constexpr HandleKind kSinkKinds[] = {HandleKind::kCrossfade, HandleKind::kSeVoice, HandleKind::kSource,
                                     HandleKind::kOutput};

class EventTargets : public OfflineLibrary {
 public:  // for the cases' lambdas
  void TearDown() override {
    if (LibraryContext* context = LibraryContext::Current())
      for (HandleKind kind : kSinkKinds)
        context->SetEventSink(kind, nullptr);
    OfflineLibrary::TearDown();
  }

  // The recording sink for every kind that has one, on the library up now.
  void Arm() {
    for (HandleKind kind : kSinkKinds)
      LibraryContext::Current()->SetEventSink(kind, &sink_);
  }

  void Post(Handle target, int32_t id) {
    Event event;
    event.kind = Event::Kind::kCuePoint;
    event.cueId = id;
    event.target = target;
    LibraryContext::Current()->PostEvent(event);
  }

  // What arrived for the events posted so far.
  std::vector<std::string> Delivered() {
    LibraryContext::Current()->FlushEvents();
    return log_.Take();
  }

  OpusPlayer* CreatePlayer() {
    OpusPlayer* p = OpusPlayer_Create();
    EXPECT_NE(p, nullptr) << Opus_GetLastError();
    EXPECT_EQ(OpusPlayer_SetCallbacks(p, nullptr, nullptr, nullptr, PlayerCue, &log_), 1)
        << Opus_GetLastError();
    return p;
  }
  static Handle TargetOf(const void* handle) { return Handle::Unpack(reinterpret_cast<uintptr_t>(handle)); }

  int32_t PlaySe() {
    const int32_t voice = OpusSePool_Play(FixturePath(fixtures::kSePing).c_str(), 0.5f);
    EXPECT_GE(voice, 0) << Opus_GetLastError();
    return voice;
  }

  static void Reinit() {
    Opus_FinalizeAll();
    std::string cause;
    ASSERT_TRUE(InitOffline(&cause)) << cause;
  }

  Log log_;
  RecordingSink sink_{&log_};
};

// Each case makes a live target, then makes that handle stale in one of the ways a handle goes
// stale; an object made in its place (same slot, same kind) must not receive its events either.
struct StaleCase {
  const char* name;
  const char* kind;
  std::function<Handle(EventTargets&)> make;
  std::function<void(EventTargets&, Handle)> makeStale;
};

TEST_F(EventTargets, EventsToAStaleHandleOfEveryKindAreDropped) {
  using T = EventTargets;
  const std::vector<StaleCase> cases = {
      {"player destroyed, its slot reused", "player", [](T& t) { return TargetOf(t.CreatePlayer()); },
       [](T& t, Handle h) {
         OpusPlayer_Destroy(reinterpret_cast<OpusPlayer*>(static_cast<uintptr_t>(h.Pack())));
         EXPECT_EQ(TargetOf(t.CreatePlayer()).slot, h.slot);
       }},
      {"player from before a re-init", "player", [](T& t) { return TargetOf(t.CreatePlayer()); },
       [](T& t, Handle) {
         Reinit();
         t.CreatePlayer();
       }},
      {"crossfade manager destroyed, its slot reused", "crossfade",
       [](T&) { return TargetOf(OpusCrossfade_Create()); },
       [](T&, Handle h) {
         OpusCrossfade_Destroy(reinterpret_cast<OpusCrossfade*>(static_cast<uintptr_t>(h.Pack())));
         EXPECT_EQ(TargetOf(OpusCrossfade_Create()).slot, h.slot);
       }},
      {"SE voice played again", "voice",
       [](T& t) {
         EXPECT_EQ(OpusSePool_Init(1), 1) << Opus_GetLastError();
         return SePool::VoiceTarget(t.PlaySe());
       },
       [](T& t, Handle h) { EXPECT_EQ(SePool::VoiceTarget(t.PlaySe()).slot, h.slot); }},
      {"SE voice of a finalized pool", "voice",
       [](T& t) {
         EXPECT_EQ(OpusSePool_Init(1), 1) << Opus_GetLastError();
         return SePool::VoiceTarget(t.PlaySe());
       },
       [](T&, Handle) { OpusSePool_Finalize(); }},
      {"output from before a re-init", "output", [](T&) { return LibraryContext::Current()->output(); },
       [](T&, Handle) { Reinit(); }},
  };
  for (const StaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Arm();
    const Handle live = c.make(*this);
    ASSERT_FALSE(live.IsNull());
    Post(live, 1);
    EXPECT_EQ(Delivered(), std::vector<std::string>{std::string(c.kind) + " 1"}) << "a live target";
    c.makeStale(*this, live);
    Arm();  // on the library up now
    Post(live, 2);
    EXPECT_EQ(Delivered(), std::vector<std::string>{}) << "a stale target";
    OpusSePool_Finalize();
  }

  // A source handle that no source holds (slot 0, a fresh generation): its events are dropped.
  Arm();
  Post(Handle{HandleKind::kSource, 0, NextHandleGeneration()}, 3);
  EXPECT_EQ(Delivered(), std::vector<std::string>{});
}

// Two producers, each posting to targets of two kinds in turn, stale targets among them: every
// live target's events arrive at its kind's receiver, each producer's in the order it posted.
TEST_F(EventTargets, KindsInterleavedArriveInOrderAtTheirReceivers) {
  Arm();
  const Handle player = TargetOf(CreatePlayer());
  const Handle manager = TargetOf(OpusCrossfade_Create());
  const Handle output = LibraryContext::Current()->output();
  const Handle gone = TargetOf(OpusCrossfade_Create());
  OpusCrossfade_Destroy(reinterpret_cast<OpusCrossfade*>(static_cast<uintptr_t>(gone.Pack())));

  constexpr int kEach = 500;  // a producer's events, a quarter of the queue: none is dropped
  auto produce = [&](Handle first, Handle second, int base) {
    for (int i = 0; i < kEach; ++i) {
      Post(i % 2 ? second : first, base + i);
      if (i % 50 == 0) Post(gone, -1);
    }
  };
  std::thread a([&] { produce(player, manager, 0); });
  std::thread b([&] { produce(output, player, 100000); });
  a.join();
  b.join();
  const std::vector<std::string> got = Delivered();
  EXPECT_EQ(LibraryContext::Current()->DroppedEvents(), 0u);

  // Expected per producer, by kind; the merge of the two producers may interleave in any way.
  std::vector<std::string> fromA, fromB;
  for (int i = 0; i < kEach; ++i) {
    fromA.push_back(std::string(i % 2 ? "crossfade " : "player ") + std::to_string(i));
    fromB.push_back(std::string(i % 2 ? "player " : "output ") + std::to_string(100000 + i));
  }
  std::vector<std::string> gotA, gotB;
  for (const std::string& e : got) {
    const bool ofB = e.find(' ') != std::string::npos && std::stoi(e.substr(e.find(' ') + 1)) >= 100000;
    (ofB ? gotB : gotA).push_back(e);
  }
  EXPECT_EQ(got.size(), 2u * kEach);
  EXPECT_EQ(gotA, fromA);
  EXPECT_EQ(gotB, fromB);
}

// A sink that stays in OnEvent until told to return.
class SlowSink : public EventSink {
 public:
  void OnEvent(const Event&) override {
    entered = true;
    while (!release)
      std::this_thread::yield();
    returned = true;
  }
  std::atomic<bool> entered{false}, release{false}, returned{false};
};

bool Eventually(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!flag) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// WaitForCallbacksOf a manager's handle, and replacing the sink, return only once the delivery
// running for it has returned.
TEST_F(EventTargets, WaitsForARunningDeliveryOfAnyKind) {
  LibraryContext* context = LibraryContext::Current();
  for (int replace = 0; replace < 2; ++replace) {
    SCOPED_TRACE(replace ? "sink replaced" : "waiting for the target");
    SlowSink slow;
    context->SetEventSink(HandleKind::kCrossfade, &slow);
    OpusCrossfade* manager = OpusCrossfade_Create();
    Post(TargetOf(manager), 1);
    ASSERT_TRUE(Eventually(slow.entered)) << "never delivered";
    // Released a little later, so that a wait that does not hold returns before it.
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      slow.release = true;
    });
    if (replace) {
      context->SetEventSink(HandleKind::kCrossfade, nullptr);
    } else {
      OpusCrossfade_Destroy(manager);
      context->WaitForCallbacksOf(TargetOf(manager));
    }
    EXPECT_TRUE(slow.returned) << "returned while the delivery was running";
    releaser.join();
    context->FlushEvents();
    context->SetEventSink(HandleKind::kCrossfade, nullptr);
  }
}

}  // namespace
}  // namespace tavrine::testing
