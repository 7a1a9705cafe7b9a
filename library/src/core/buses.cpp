/*
 * Keeps the table of mix buses and passes each change on to the mixer, both under one lock so that
 * table and mix agree. The setters of a bus look its handle up with Find, record the value in the
 * slot and post it by slot number. Slot 0 stands for the master, so buses take slots from 1 up,
 * and bit s-1 of a duckedBy mask names slot s. Levels is the exception: it takes no lock and
 * relies on atomics that Create and Destroy keep in order.
 */
#include "core/buses.h"

#include <utility>

#include "core/audio_format.h"

namespace tavrine {

Buses::~Buses() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int s = 1; s <= kMaxBuses; ++s)
    if (slots_[s] && !slots_[s]->handle.IsNull()) mixer_.DetachBus(s);
}

Buses::Bus* Buses::Find(Handle handle) {
  // The range is tested before the slot indexes the array; the full comparison then rejects a
  // handle whose slot has since been given to a newer bus.
  if (handle.kind != HandleKind::kBus || handle.slot < 1 || handle.slot > static_cast<uint32_t>(kMaxBuses))
    return nullptr;
  Bus* bus = slots_[handle.slot].get();
  return bus && !handle.IsNull() && bus->handle == handle ? bus : nullptr;
}

Handle Buses::Create(std::string* cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int s = 1; s <= kMaxBuses; ++s) {
    if (slots_[s] && !slots_[s]->handle.IsNull()) continue;
    if (!slots_[s]) {
      slots_[s] = std::make_unique<Bus>();
      // The release pairs with the acquire in Levels, so a reader that sees the pointer sees a
      // constructed Bus.
      made_[s].store(slots_[s].get(), std::memory_order_release);
    }
    Bus& bus = *slots_[s];
    bus.handle = Handle{HandleKind::kBus, static_cast<uint32_t>(s), NextHandleGeneration()};
    bus.volume = 1.0f;
    bus.muted = bus.paused = false;
    bus.duckedBy = 0;
    mixer_.AttachBus(s, &bus.mix);  // its audio state starts afresh there
    // Set last, once the bus is in the mix: until then Levels refuses the handle.
    bus.live.store(bus.handle.Pack(), std::memory_order_release);
    return bus.handle;
  }
  *cause = "too many buses (" + std::to_string(kMaxBuses) + ")";
  return Handle{};
}

bool Buses::Destroy(Handle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  Bus* bus = Find(handle);
  if (!bus) return false;
  const int slot = static_cast<int>(handle.slot);
  bus->live.store(0, std::memory_order_release);
  bus->handle = Handle{};
  mixer_.DetachBus(slot);  // waits: the audio thread is done with it
  // Forget this bus as a trigger everywhere, or the next bus in its slot would seem to duck the
  // others: freeing slot 3 clears bit 2 (value 4).
  for (auto& other : slots_)
    if (other) other->duckedBy &= ~(1u << (slot - 1));
  return true;
}

bool Buses::Live(Handle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Find(handle) != nullptr;
}

bool Buses::SetVolume(Handle handle, float volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  Bus* bus = Find(handle);
  if (!bus) return false;
  bus->volume = volume;
  mixer_.SetBusVolume(static_cast<int>(handle.slot), bus->volume, bus->muted);
  return true;
}

bool Buses::Volume(Handle handle, float* volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  Bus* bus = Find(handle);
  if (!bus) return false;
  *volume = bus->volume;
  return true;
}

bool Buses::SetMute(Handle handle, bool mute) {
  std::lock_guard<std::mutex> lock(mutex_);
  Bus* bus = Find(handle);
  if (!bus) return false;
  bus->muted = mute;
  // Muting leaves the stored volume alone, so unmuting posts the old one again.
  mixer_.SetBusVolume(static_cast<int>(handle.slot), bus->volume, bus->muted);
  return true;
}

bool Buses::SetPaused(Handle handle, bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  Bus* bus = Find(handle);
  if (!bus) return false;
  bus->paused = paused;
  mixer_.SetBusPaused(static_cast<int>(handle.slot), paused);
  return true;
}

bool Buses::Reaches(int from, int to) {
  // Depth-first over "ducks": slot s ducks slot t when bit s-1 of t's duckedBy is set.
  uint32_t seen = 0;
  // `seen` lets a slot in just once, so kMaxBuses entries are enough and the walk ends.
  int stack[kMaxBuses];
  int depth = 0;
  stack[depth++] = from;
  seen |= 1u << (from - 1);
  while (depth > 0) {
    const int at = stack[--depth];
    if (at == to) return true;
    for (int t = 1; t <= kMaxBuses; ++t) {
      if (!slots_[t] || slots_[t]->handle.IsNull() || !(slots_[t]->duckedBy & (1u << (at - 1))) ||
          (seen & (1u << (t - 1))))
        continue;
      seen |= 1u << (t - 1);
      stack[depth++] = t;
    }
  }
  return false;
}

bool Buses::SetDuck(Handle target, Handle trigger, float gain, int attackMs, int releaseMs,
                    std::string* cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  Bus* to = Find(target);
  Bus* from = Find(trigger);
  if (!to || !from) {
    *cause = !to ? "invalid or destroyed target bus handle" : "invalid or destroyed trigger bus handle";
    return false;
  }
  const int toSlot = static_cast<int>(target.slot), fromSlot = static_cast<int>(trigger.slot);
  const uint32_t bit = 1u << (fromSlot - 1);
  if (gain < 1.0f) {
    if (toSlot == fromSlot) {
      *cause = "a bus cannot duck itself";
      return false;
    }
    // trigger -> target closes a cycle when the target already ducks the trigger, however far.
    if (!(to->duckedBy & bit) && Reaches(toSlot, fromSlot)) {
      *cause = "the duck would close a cycle (the target already ducks the trigger)";
      return false;
    }
    // A duck already in place skips the search, as it adds no edge and only its gain and times
    // change.
    to->duckedBy |= bit;
  } else {
    to->duckedBy &= ~bit;
  }
  // Sent when a duck is removed too, with its gain of 1 or more; times become frames, so 10 ms is
  // 480.
  mixer_.SetDuck(toSlot, fromSlot, gain, attackMs * kSamplesPerMs, releaseMs * kSamplesPerMs);
  return true;
}

bool Buses::Route(MixerVoice* voice, Handle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool live = Find(handle) != nullptr;
  mixer_.SetVoiceBus(voice, live ? static_cast<int>(handle.slot) : 0);
  return live || handle.IsNull();
}

void Buses::SetMasterVolume(float volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  masterVolume_.store(volume, std::memory_order_relaxed);
  mixer_.SetMasterVolume(volume);
}

// Does the checks of Find over again on atomics, since Find needs the lock.
bool Buses::Levels(Handle handle, float peak[2], float rms[2]) const {
  if (handle.kind != HandleKind::kBus || handle.IsNull() || handle.slot < 1 ||
      handle.slot > static_cast<uint32_t>(kMaxBuses))
    return false;
  const Bus* bus = made_[handle.slot].load(std::memory_order_acquire);
  if (!bus || bus->live.load(std::memory_order_acquire) != handle.Pack()) return false;
  Mixer::ReadLevels(bus->mix, peak, rms);
  return true;
}

}  // namespace tavrine
