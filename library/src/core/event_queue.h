// Player events on their way from the audio thread (and API calls) to the event thread.
//
// Push is lock-free and allocation-free, safe on the audio thread; any number of threads may
// push. One thread pops. Events keep the order in which their Push calls completed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tavrine {

struct Event {
  enum class Kind : uint8_t { kStarted, kStopped, kStreamEnded, kCuePoint };
  Kind kind = Kind::kStarted;
  int32_t cueId = 0;
  uint64_t target = 0;  // packed handle of the player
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
