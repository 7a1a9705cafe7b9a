// The mix buses of a library instance, the API side: their handles (kind + slot + generation, at
// most Mixer::kMaxBuses live), what each was set to, the ducks between them, and where a voice is
// routed. The audio side of each bus (its gains, its sum, its meter) is a MixBus that the mixer
// mixes through (core/mix_bus.h).
//
// Routing: a player, a crossfade manager's decks and the SE pool remember the handle of the bus
// they were routed to (BusRoute); a bus that was destroyed stands for the master. Route resolves
// the handle and posts the voice's slot to the mixer under the table's lock, and Destroy takes
// the bus out of the mix under the same lock, so no voice is ever routed to a slot in between.
//
// Threads: every method from any thread except the audio thread, serialised by the table's lock
// (taken before the mixer's publish scope, never inside one). None waits for audio except
// Destroy (one period, while the bus leaves the mix).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/handles.h"
#include "core/mix_bus.h"
#include "core/mixer.h"

namespace tavrine {

// The bus a mixed object was routed to (null: the master). Any thread, lock-free.
class BusRoute {
 public:
  Handle Bus() const { return Handle::Unpack(packed_.load(std::memory_order_acquire)); }
  void SetBus(Handle bus) { packed_.store(bus.IsNull() ? 0 : bus.Pack(), std::memory_order_release); }

 private:
  std::atomic<uint64_t> packed_{0};
};

class Buses {
 public:
  static constexpr int kMaxBuses = Mixer::kMaxBuses;

  explicit Buses(Mixer& mixer) : mixer_(mixer) {}
  // Takes every bus out of the mix (their voices go to the master).
  ~Buses();
  Buses(const Buses&) = delete;
  Buses& operator=(const Buses&) = delete;

  // A new bus at volume 1, feeding the master; null with `cause` when kMaxBuses exist.
  Handle Create(std::string* cause);
  // Takes the bus out of the mix (its members go to the master) and frees it; false when the
  // handle is stale. Waits for the period that takes it.
  bool Destroy(Handle bus);
  bool Live(Handle bus);

  // Each false when the handle is stale; values already bounded by the entry point.
  bool SetVolume(Handle bus, float volume);
  bool Volume(Handle bus, float* volume);
  bool SetMute(Handle bus, bool mute);
  bool SetPaused(Handle bus, bool paused);
  // false with `cause`: a stale handle, a bus ducking itself, or a duck that closes a cycle.
  bool SetDuck(Handle target, Handle trigger, float gain, int attackMs, int releaseMs, std::string* cause);
  // Mixes `voice` into `bus` (null or destroyed: the master) from the next period on; false when
  // `bus` is not null and stale (the voice then goes to the master).
  bool Route(MixerVoice* voice, Handle bus);
  // Runs post(slot) with the mixer slot of `bus` (0 for null, and for a stale one when
  // `staleIsMaster`) under the table's lock, so the bus cannot leave the mix between the lookup
  // and what `post` sends to the mixer; false, running nothing, when `bus` is stale and not taken
  // for the master. `post` may open a publish scope (the table's lock comes first).
  template <class Post>
  bool WithSlot(Handle bus, bool staleIsMaster, Post&& post) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool live = !bus.IsNull() && Find(bus) != nullptr;
    if (!bus.IsNull() && !live && !staleIsMaster) return false;
    post(live ? static_cast<int>(bus.slot) : 0);
    return true;
  }
  // The master's volume (before the limiter), in [0, 1]; the getter is lock-free.
  void SetMasterVolume(float volume);
  float MasterVolume() const { return masterVolume_.load(std::memory_order_relaxed); }
  // The bus's levels, read from its meter without a lock; false when the handle is stale.
  bool Levels(Handle bus, float peak[2], float rms[2]) const;

 private:
  // A slot's bus is made by its first Create and kept, reused by later ones, until the table
  // goes: so Levels reads it without a lock however the handle goes stale meanwhile.
  struct Bus {
    MixBus mix;
    Handle handle;                  // null while the slot is free; mutex_
    std::atomic<uint64_t> live{0};  // handle.Pack() while in use, for Levels
    float volume = 1.0f;
    bool muted = false;
    bool paused = false;
    uint32_t duckedBy = 0;  // bit s-1: the bus of slot s ducks this one
  };
  // The bus of `handle`, or null; mutex_ held.
  Bus* Find(Handle handle);
  // Whether the bus of slot `from` ducks, directly or through others, the bus of slot `to`.
  bool Reaches(int from, int to);

  Mixer& mixer_;
  std::mutex mutex_;
  std::atomic<float> masterVolume_{1.0f};
  std::array<std::unique_ptr<Bus>, kMaxBuses + 1> slots_{};  // [0] unused (the master); mutex_
  std::array<std::atomic<Bus*>, kMaxBuses + 1> made_{};      // slots_ for Levels
};

}  // namespace tavrine
