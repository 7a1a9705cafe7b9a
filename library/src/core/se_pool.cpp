#include "core/se_pool.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <vector>

#include "io/opus_source.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace tavrine {
namespace {

constexpr int kIndexBits = 6;
constexpr uint32_t kGenerationMask = (1u << 25) - 1;
// Clip references one call usually releases at most: every voice's main and tails, and the
// replaced one (more only grows the vector, on the API thread).
constexpr size_t kMaxGarbage = (1 + SePool::kTails) * SePool::kMaxVoices + 1;

// Play generations come from one process-wide counter, so a handle from an earlier pool (before
// a re-init) names no sound of a later one.
uint32_t NextPlayGeneration() {
  static std::atomic<uint32_t> counter{0};
  for (;;) {
    uint32_t g = (counter.fetch_add(1, std::memory_order_relaxed) + 1) & kGenerationMask;
    if (g != 0) return g;
  }
}

int32_t MakeHandle(int index, uint32_t generation) {
  return static_cast<int32_t>(((generation & kGenerationMask) << kIndexBits) | static_cast<uint32_t>(index));
}

}  // namespace

std::atomic<void (*)(const char16_t*)> SePool::decodeHookForTests{nullptr};

SePool::SePool(Mixer& mixer, FileBytesCache& files, int voiceCount, size_t cacheBytes, bool* ok,
               std::string* cause, const PcmBudget* sharedPcm)
    : mixer_(mixer),
      files_(files),
      voiceCount_(std::clamp(voiceCount, 1, kMaxVoices)),
      cache_(cacheBytes, sharedPcm) {
  registered_ = mixer_.AddVoice(this);
  *ok = registered_;
  if (!registered_) *cause = "the mixer has no room for another voice";
}

SePool::~SePool() {
  if (registered_) mixer_.RemoveVoice(this);
}

int32_t SePool::Play(const char16_t* path, float volume, std::string* cause) {
  if (!path) {
    *cause = "the path is null";
    return -1;
  }
  if (!PathFits(path)) {
    *cause = "the path is longer than " + std::to_string(kMaxPathUnits) + " UTF-16 units";
    return -1;
  }
  assert(volume >= 0.0f && volume <= 1.0f);  // bounded by the entry point (api/arguments.h)

  const std::u16string key(path);
  std::unique_lock<std::mutex> api(apiMutex_);
  std::shared_ptr<const SeClip> clip = cache_.Find(key);
  if (!clip) {
    // Decoded without the pool's lock, so that no other call waits for a long clip. Two first
    // plays of one path at once both decode it; the later one plays the clip the earlier cached.
    api.unlock();
    if (void (*hook)(const char16_t*) = decodeHookForTests.load(std::memory_order_acquire)) hook(path);
    std::shared_ptr<const SeClip> decoded = DecodeSeClip(path, files_, cache_.capacity(), cause);
    if (!decoded) return -1;
    api.lock();
    ++decodes_;
    clip = cache_.Find(key);
    if (!clip) {
      clip = std::move(decoded);
      cache_.Insert(key, clip);
    }
  }
  return PlayLocked(std::move(clip), volume);
}

int32_t SePool::PlayClip(std::shared_ptr<const SeClip> clip, float volume) {
  assert(clip && volume >= 0.0f && volume <= 1.0f);
  std::unique_lock<std::mutex> api(apiMutex_);
  return PlayLocked(std::move(clip), volume);
}

int32_t SePool::PlayLocked(std::shared_ptr<const SeClip> clip, float volume) {
  std::vector<std::shared_ptr<const SeClip>> garbage;
  garbage.reserve(kMaxGarbage);
  Reclaim(&garbage);
  // A free voice, preferring one whose tail is silent too; else the longest-playing one.
  int chosen = -1;
  for (int i = 0; i < voiceCount_; ++i) {
    if (MainSounding(i)) continue;
    if (chosen < 0 || (AnyTailSounding(chosen) && !AnyTailSounding(i))) chosen = i;
  }
  // One scope: a stolen sound moves to its tail in the period the new one starts.
  Mixer::PublishLock publish = mixer_.Publish();
  if (chosen < 0) {
    chosen = 0;
    for (int i = 1; i < voiceCount_; ++i) {
      if (records_[i].mainSerial < records_[chosen].mainSerial) chosen = i;
    }
    FadeOutMain(chosen);
  }
  Record& r = records_[chosen];
  garbage.push_back(std::move(r.mainClip));
  r.mainClip = clip;
  r.mainSerial = nextSerial_++;
  r.generation = NextPlayGeneration();
  const Sound sound{clip->samples.data(), clip->frames, 0, volume, 0, r.mainSerial};
  Voice* voice = &voices_[chosen];
  mixer_.Post([voice, sound] { voice->main = sound; }, false);
  playGenerations_[chosen].store(r.generation, std::memory_order_release);
  return MakeHandle(chosen, r.generation);  // garbage (if any) is released here
}

Handle SePool::VoiceTarget(int32_t voiceHandle) {
  if (voiceHandle < 0) return Handle{};
  const auto bits = static_cast<uint32_t>(voiceHandle);
  return Handle{HandleKind::kSeVoice, bits & ((1u << kIndexBits) - 1), bits >> kIndexBits};
}

bool SePool::VoiceLive(Handle target) const {
  return target.kind == HandleKind::kSeVoice && !target.IsNull() &&
         target.slot < static_cast<uint32_t>(voiceCount_) &&
         playGenerations_[target.slot].load(std::memory_order_acquire) == target.generation;
}

bool SePool::Stop(int32_t handle, std::string* cause) {
  if (handle < 0) {
    *cause = "invalid voice handle " + std::to_string(handle);
    return false;
  }
  const int index = handle & ((1 << kIndexBits) - 1);
  const uint32_t generation = static_cast<uint32_t>(handle) >> kIndexBits;
  if (index >= voiceCount_) {
    *cause = "voice handle " + std::to_string(handle) + " names no voice of this pool";
    return false;
  }
  std::lock_guard<std::mutex> api(apiMutex_);
  std::vector<std::shared_ptr<const SeClip>> garbage;
  garbage.reserve(kMaxGarbage);
  Reclaim(&garbage);
  const bool stopped = records_[index].generation == generation && MainSounding(index);
  if (stopped) FadeOutMain(index);
  if (!stopped)
    *cause = "voice handle " + std::to_string(handle) + " is not playing (finished, stopped or reused)";
  return stopped;
}

void SePool::StopAll() {
  std::lock_guard<std::mutex> api(apiMutex_);
  std::vector<std::shared_ptr<const SeClip>> garbage;
  garbage.reserve(kMaxGarbage);
  Reclaim(&garbage);
  Mixer::PublishLock publish = mixer_.Publish();  // all of them in one period
  for (int i = 0; i < voiceCount_; ++i) {
    if (MainSounding(i)) FadeOutMain(i);
  }
}

int SePool::ActiveCount() {
  std::lock_guard<std::mutex> api(apiMutex_);
  std::vector<std::shared_ptr<const SeClip>> garbage;
  garbage.reserve(kMaxGarbage);
  Reclaim(&garbage);
  int count = 0;
  for (int i = 0; i < voiceCount_; ++i)
    count += MainSounding(i) ? 1 : 0;
  return count;
}

std::string SePool::DumpState() {
  const int active = ActiveCount();
  std::lock_guard<std::mutex> api(apiMutex_);
  return "SE pool: " + std::to_string(active) + "/" + std::to_string(voiceCount_) +
         " voices sounding, cache " + std::to_string(cache_.size()) + " clips, " +
         std::to_string(cache_.bytes() >> 10) + " KiB of " + std::to_string(cache_.capacity() >> 20) +
         " MiB, " + std::to_string(decodes_) + " decodes\n";
}

bool SePool::MainSounding(int index) const {
  const uint64_t serial = records_[index].mainSerial;
  return serial != 0 && finished_[index].main.load(std::memory_order_acquire) < serial;
}

bool SePool::TailSounding(int index, int tail) const {
  const uint64_t serial = records_[index].tailSerial[tail];
  return serial != 0 && finished_[index].tail[tail].load(std::memory_order_acquire) < serial;
}

bool SePool::AnyTailSounding(int index) const {
  for (int t = 0; t < kTails; ++t) {
    if (TailSounding(index, t)) return true;
  }
  return false;
}

void SePool::FadeOutMain(int index) {
  Record& r = records_[index];
  if (r.mainSerial == 0) return;
  // A free tail, else the one whose sound went there first (the nearest silence: every ramp is
  // as long).
  int tail = -1;
  for (int t = 0; t < kTails && tail < 0; ++t) {
    if (!TailSounding(index, t)) tail = t;
  }
  if (tail < 0) {
    tail = 0;
    for (int t = 1; t < kTails; ++t) {
      if (r.tailSerial[t] < r.tailSerial[tail]) tail = t;
    }
  }
  const uint64_t serial = r.mainSerial;
  r.tailSerial[tail] = serial;
  r.held.push_back(Held{serial, tail, std::move(r.mainClip)});
  r.mainSerial = 0;
  Voice* voice = &voices_[index];
  std::atomic<uint64_t>* finished = &finished_[index].tail[tail];
  mixer_.Post(
      [voice, finished, tail, serial] {
        Sound& to = voice->tails[tail];
        if (to.Sounding()) finished->store(to.serial, std::memory_order_release);  // cut
        Sound& main = voice->main;
        const bool sounding = main.Sounding() && main.serial == serial;
        if (sounding && main.position > 0) {
          to = main;
          to.rampLeft = kRampFrames;
        } else {
          // Ended already, or not one frame of it heard: nothing to ramp out.
          to = Sound{};
          finished->store(serial, std::memory_order_release);
        }
        if (sounding) main = Sound{};
      },
      false);
}

void SePool::Reclaim(std::vector<std::shared_ptr<const SeClip>>* garbage) {
  for (int i = 0; i < voiceCount_; ++i) {
    Record& r = records_[i];
    if (r.mainClip && !MainSounding(i)) {
      garbage->push_back(std::move(r.mainClip));
      r.mainSerial = 0;
    }
    for (auto it = r.held.begin(); it != r.held.end();) {
      if (finished_[i].tail[it->tail].load(std::memory_order_acquire) >= it->serial) {
        garbage->push_back(std::move(it->clip));
        it = r.held.erase(it);
      } else {
        ++it;
      }
    }
  }
}

namespace {

// out[i] += in[i] * gain for `count` floats, vectorised (the steady part of every sound).
void AddScaled(float* __restrict out, const float* __restrict in, float gain, int64_t count) {
  int64_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // SSE2 is part of the x86-64 baseline. Scalar until `out` is 16-byte aligned, so that the loop
  // below adds from aligned memory (addps folds the load); `in` is read unaligned. Each sample
  // is in * gain rounded, then added, as in the scalar loop, so the sum is bit-identical to it.
  for (; i < count && (reinterpret_cast<uintptr_t>(out + i) & 15) != 0; ++i)
    out[i] += in[i] * gain;
  const __m128 g = _mm_set1_ps(gain);
  const int64_t blocksEnd = i + ((count - i) & ~int64_t{15});  // the bound in a register
  for (; i < blocksEnd; i += 16) {
    const __m128 a = _mm_mul_ps(_mm_loadu_ps(in + i), g);
    const __m128 b = _mm_mul_ps(_mm_loadu_ps(in + i + 4), g);
    const __m128 c = _mm_mul_ps(_mm_loadu_ps(in + i + 8), g);
    const __m128 d = _mm_mul_ps(_mm_loadu_ps(in + i + 12), g);
    _mm_store_ps(out + i, _mm_add_ps(_mm_load_ps(out + i), a));
    _mm_store_ps(out + i + 4, _mm_add_ps(_mm_load_ps(out + i + 4), b));
    _mm_store_ps(out + i + 8, _mm_add_ps(_mm_load_ps(out + i + 8), c));
    _mm_store_ps(out + i + 12, _mm_add_ps(_mm_load_ps(out + i + 12), d));
  }
  for (; i + 4 <= count; i += 4)
    _mm_store_ps(out + i, _mm_add_ps(_mm_load_ps(out + i), _mm_mul_ps(_mm_loadu_ps(in + i), g)));
#endif
  for (; i < count; ++i)
    out[i] += in[i] * gain;
}

}  // namespace

void SePool::MixSound(Sound& s, float* out, int frames, std::atomic<uint64_t>* done) {
  if (!s.Sounding()) return;
  const auto end = [&] {
    done->store(s.serial, std::memory_order_release);
    s = Sound{};
  };
  int64_t position = s.position;
  // A sound ramping out: the gain falls by one step a frame; the frame whose ramp reaches 0 is
  // silent, and the sound ends there (at most kRampFrames frames, once per stop or steal).
  if (s.rampLeft > 0) {
    for (int f = 0; f < frames; ++f) {
      if (position >= s.frames || s.rampLeft == 1) {
        end();
        return;
      }
      const float g = s.gain * (static_cast<float>(s.rampLeft) / static_cast<float>(kRampFrames));
      --s.rampLeft;
      const float* in = s.samples + 2 * position;
      out[2 * f] += in[0] * g;
      out[2 * f + 1] += in[1] * g;
      ++position;
    }
    s.position = position;
    if (position >= s.frames) end();
    return;
  }
  // Steady: one gain over the frames left in this period, as a flat run of interleaved samples.
  const int64_t steady = std::min<int64_t>(frames, s.frames - position);
  if (steady > 0) {
    AddScaled(out, s.samples + 2 * position, s.gain, 2 * steady);
    s.position = position + steady;
  }
  if (s.position >= s.frames) end();
}

void SePool::MixInto(float* out, int frames) {
  for (int i = 0; i < voiceCount_; ++i) {
    Voice& v = voices_[i];
    MixSound(v.main, out, frames, &finished_[i].main);
    for (int t = 0; t < kTails; ++t)
      MixSound(v.tails[t], out, frames, &finished_[i].tail[t]);
  }
}

bool SePool::Sounding() const {
  for (int i = 0; i < voiceCount_; ++i)
    if (voices_[i].main.Sounding()) return true;
  return false;
}

}  // namespace tavrine
