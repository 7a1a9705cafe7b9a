/*
 * Passes events from many pushing threads to one popping thread; a cell's sequence equals the
 * position when free for that push, and position + 1 once filled.
 */
#include "core/event_queue.h"

namespace tavrine {

EventQueue::EventQueue() {
  for (uint32_t i = 0; i < kCapacity; ++i)
    cells_[i].sequence.store(i, std::memory_order_relaxed);
}

bool EventQueue::Push(const Event& event) {
  uint64_t pos = enqueuePos_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = cells_[pos & (kCapacity - 1)];
    uint64_t seq = cell.sequence.load(std::memory_order_acquire);
    auto diff = static_cast<int64_t>(seq) - static_cast<int64_t>(pos);
    if (diff == 0) {
      if (enqueuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        cell.event = event;
        cell.sequence.store(pos + 1, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      // Full: position 4096 maps to cell 0, whose unread event left sequence 1, so diff is -4095.
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    } else {
      pos = enqueuePos_.load(std::memory_order_relaxed);
    }
  }
}

bool EventQueue::Pop(Event* event) {
  uint64_t pos = dequeuePos_.load(std::memory_order_relaxed);
  Cell& cell = cells_[pos & (kCapacity - 1)];
  uint64_t seq = cell.sequence.load(std::memory_order_acquire);
  // Also false while a claimed cell is still being filled, even if later cells are ready.
  if (static_cast<int64_t>(seq) - static_cast<int64_t>(pos + 1) < 0) return false;
  *event = cell.event;
  dequeuePos_.store(pos + 1, std::memory_order_relaxed);
  // Opens the cell to the push one lap later, so it must follow the copy.
  cell.sequence.store(pos + kCapacity, std::memory_order_release);
  return true;
}

}  // namespace tavrine
