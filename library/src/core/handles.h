// A table of objects reached through handles made of a kind, a slot and a generation. A handle
// whose object was removed is refused even after its slot is reused, and so is a handle from an
// earlier library instance: generations come from one process-wide counter, so a slot never
// gets a generation it had before (until 2^24 objects later). A handle of another kind (a
// crossfade manager passed as a player) never matches. Any thread; the table locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tavrine {

// What a handle names. Events name their target by handle, so every kind that can be the target
// of an event has a kind of its own (core/event_queue.h).
enum class HandleKind : uint8_t {
  kOther = 0,
  kBus = 0x42,      // a mix bus: slot 1..32 (the API side's table, core/buses.h)
  kSeVoice = 0x45,  // a voice of the SE pool: slot = voice index, generation = its play's
  kOutput = 0x4f,   // the library's output: slot 0, a generation drawn at each bring-up
  kPlayer = 0x50,
  kSource = 0x53,  // a source (OpusSource*): the target of its "loaded" event
  kCrossfade = 0x58,
};

struct Handle {
  static constexpr uint32_t kGenerationMask = 0xffffff;
  HandleKind kind = HandleKind::kOther;
  uint32_t slot = 0;
  uint32_t generation = 0;  // 24 bits (an SE voice's 25: never packed); 0 never names an object

  bool IsNull() const { return generation == 0; }

  // Pointer-sized form for opaque C handle types: kind in the top byte, then the generation,
  // then slot + 1 in the low 32 bits; never 0 for a real handle.
  uint64_t Pack() const {
    return (static_cast<uint64_t>(kind) << 56) | (static_cast<uint64_t>(generation & kGenerationMask) << 32) |
           (slot + 1ull);
  }
  static Handle Unpack(uint64_t packed) {
    Handle h;
    if ((packed & 0xffffffffull) == 0) return h;
    h.kind = static_cast<HandleKind>(packed >> 56);
    h.slot = static_cast<uint32_t>((packed & 0xffffffffull) - 1);
    h.generation = static_cast<uint32_t>(packed >> 32) & kGenerationMask;
    return h;
  }
  bool operator==(const Handle& o) const {
    return kind == o.kind && slot == o.slot && generation == o.generation;
  }
  bool operator!=(const Handle& o) const { return !(*this == o); }
};

// The next generation for any table of the process: never 0, 24 bits.
inline uint32_t NextHandleGeneration() {
  static std::atomic<uint32_t> counter{0};
  for (;;) {
    uint32_t g = (counter.fetch_add(1, std::memory_order_relaxed) + 1) & Handle::kGenerationMask;
    if (g != 0) return g;
  }
}

template <class T>
class HandleTable {
 public:
  explicit HandleTable(HandleKind kind = HandleKind::kOther) : kind_(kind) {}

  // Stores the object and returns its handle.
  Handle Insert(std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      slot = static_cast<uint32_t>(entries_.size());
      entries_.push_back(Entry{});
    }
    Entry& e = entries_[slot];
    e.object = std::move(object);
    e.generation = NextHandleGeneration();
    return Handle{kind_, slot, e.generation};
  }

  // The live object of the handle, or null for a null, stale, unknown or foreign handle.
  std::shared_ptr<T> Lookup(Handle h) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = Find(h);
    return e ? e->object : nullptr;
  }

  // Takes the object out; its handle and every copy of it go stale. Null when already stale.
  std::shared_ptr<T> Remove(Handle h) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = const_cast<Entry*>(Find(h));
    if (!e) return nullptr;
    e->generation = 0;
    free_.push_back(h.slot);
    return std::move(e->object);
  }

  // Takes every object out (for teardown), in slot order.
  std::vector<std::shared_ptr<T>> RemoveAll() {
    std::vector<std::shared_ptr<T>> all;
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t slot = 0; slot < entries_.size(); ++slot) {
      Entry& e = entries_[slot];
      if (!e.object) continue;
      all.push_back(std::move(e.object));
      e.object.reset();
      e.generation = 0;
      free_.push_back(slot);
    }
    return all;
  }

  // Live objects with their handles, in slot order (for debug dumps).
  std::vector<std::pair<Handle, std::shared_ptr<T>>> Snapshot() const {
    std::vector<std::pair<Handle, std::shared_ptr<T>>> all;
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t slot = 0; slot < entries_.size(); ++slot)
      if (entries_[slot].object)
        all.emplace_back(Handle{kind_, slot, entries_[slot].generation}, entries_[slot].object);
    return all;
  }

 private:
  struct Entry {
    std::shared_ptr<T> object;
    uint32_t generation = 0;  // 0 = free
  };
  const Entry* Find(Handle h) const {
    if (h.kind != kind_ || h.generation == 0 || h.slot >= entries_.size()) return nullptr;
    const Entry& e = entries_[h.slot];
    return e.object && e.generation == h.generation ? &e : nullptr;
  }

  const HandleKind kind_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> free_;
};

}  // namespace tavrine
