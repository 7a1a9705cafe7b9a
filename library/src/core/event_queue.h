// Events on their way from the audio thread (and API calls) to the event thread.
//
// An event names its target by handle: the kind of the handle says whose callbacks receive it
// (players' callbacks, or the sink registered for another kind), its generation whether the
// target still lives when the event is delivered (a stale one is dropped).
//
// Push is lock-free and allocation-free, safe on the audio thread; any number of threads may
// push. One thread pops. Events keep the order in which their Push calls completed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/handles.h"

namespace tavrine {

struct Event {
  // kStreamEnded: a player's stream played to its end. kLoaded: a source made with
  // TAVRINE_SOURCE_ASYNC is ready or failed. kSeEnded: an SE play ended, the reason (SeEnd) in
  // cueId. kOutput: the output's event (TAVRINE_OUTPUT_LOST, _RESTORED, _SWITCHED) in cueId.
  enum class Kind : uint8_t { kStarted, kStopped, kStreamEnded, kCuePoint, kLoaded, kSeEnded, kOutput };
  Kind kind = Kind::kStarted;
  int32_t cueId = 0;  // kCuePoint: the cue's id; kLoaded: 1 ready, 0 failed; kSeEnded: the reason;
                      // kOutput: the event
  Handle target;      // whom the event is for; a null handle is delivered to no one
};

// Receives, on the event thread, the events whose target is of one kind and still live when
// they are delivered (for the kinds with no public callbacks yet).
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void OnEvent(const Event& event) = 0;
};

// Where an object posts the events it makes: post(to, event, audioThread), lock-free and
// allocation-free when `audioThread` is true (then called on the audio thread).
struct EventPoster {
  void (*post)(void* to, const Event& event, bool audioThread) = nullptr;
  void* to = nullptr;
};

// Bounded multi-producer queue (a ring of sequenced cells). A full queue drops the event and
// counts it.
class EventQueue {
 public:
  static constexpr uint32_t kCapacity = 4096;  // a power of two
  EventQueue();
  bool Push(const Event& event);
  bool Pop(Event* event);
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Cell {
    std::atomic<uint64_t> sequence;
    Event event;
  };
  std::array<Cell, kCapacity> cells_;
  alignas(64) std::atomic<uint64_t> enqueuePos_{0};
  alignas(64) std::atomic<uint64_t> dequeuePos_{0};
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace tavrine
