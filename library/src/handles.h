// A table of objects reached through handles made of a slot and a generation. A handle whose
// object was removed is refused even after its slot is reused. Any thread; the table locks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrine {

struct Handle {
  uint32_t slot = 0;
  uint32_t generation = 0;  // 0 never names an object

  // Pointer-sized form for opaque C handle types: never 0 for a real handle.
  uint64_t Pack() const { return (static_cast<uint64_t>(generation) << 32) | (slot + 1ull); }
  static Handle Unpack(uint64_t packed) {
    Handle h;
    if ((packed & 0xffffffffull) == 0) return h;
    h.slot = static_cast<uint32_t>((packed & 0xffffffffull) - 1);
    h.generation = static_cast<uint32_t>(packed >> 32);
    return h;
  }
  bool operator==(const Handle& o) const { return slot == o.slot && generation == o.generation; }
  bool operator!=(const Handle& o) const { return !(*this == o); }
};

template <class T>
class HandleTable {
 public:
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
    return Handle{slot, e.generation};
  }

  // The live object of the handle, or null for a null, stale or unknown handle.
  std::shared_ptr<T> Lookup(Handle h) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (h.generation == 0 || h.slot >= entries_.size()) return nullptr;
    const Entry& e = entries_[h.slot];
    return e.generation == h.generation ? e.object : nullptr;
  }

  // Takes the object out; its handle and every copy of it go stale. Null when already stale.
  std::shared_ptr<T> Remove(Handle h) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (h.generation == 0 || h.slot >= entries_.size()) return nullptr;
    Entry& e = entries_[h.slot];
    if (e.generation != h.generation || !e.object) return nullptr;
    std::shared_ptr<T> object = std::move(e.object);
    e.object.reset();
    if (++e.generation == 0) e.generation = 1;
    free_.push_back(h.slot);
    return object;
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
      if (++e.generation == 0) e.generation = 1;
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
        all.emplace_back(Handle{slot, entries_[slot].generation}, entries_[slot].object);
    return all;
  }

 private:
  struct Entry {
    std::shared_ptr<T> object;
    uint32_t generation = 1;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> free_;
};

}  // namespace tavrine
