#include "core/se_pool.h"

#include <algorithm>
#include <atomic>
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
// Clip references one call can release: every voice's main and tail, and the replaced one.
constexpr size_t kMaxGarbage = 2 * SePool::kMaxVoices + 1;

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

SePool::SePool(Mixer& mixer, FileBytesCache& files, int voiceCount, size_t cacheBytes, bool* ok,
               std::string* cause)
    : mixer_(mixer), files_(files), voiceCount_(std::clamp(voiceCount, 1, kMaxVoices)), cache_(cacheBytes) {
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
  if (std::isnan(volume)) {
    *cause = "the volume is not a number (ignored)";
    return -1;
  }
  volume = std::clamp(volume, 0.0f, 1.0f);

  std::lock_guard<std::mutex> api(apiMutex_);
  const std::u16string key(path);
  std::shared_ptr<const SeClip> clip = cache_.Find(key);
  if (!clip) {
    clip = DecodeSeClip(path, files_, cache_.capacity(), cause);
    if (!clip) return -1;
    ++decodes_;
    cache_.Insert(key, clip);
  }

  std::vector<std::shared_ptr<const SeClip>> garbage;
  garbage.reserve(kMaxGarbage);  // no allocation under the mixer's lock
  int32_t handle;
  {
    Mixer::PublishLock publish = mixer_.Publish();
    Reclaim(&garbage);
    // A free voice, preferring one whose tail is silent too; else the longest-playing one.
    int chosen = -1;
    for (int i = 0; i < voiceCount_; ++i) {
      if (voices_[i].main.Sounding()) continue;
      if (chosen < 0 || (voices_[chosen].tail.Sounding() && !voices_[i].tail.Sounding())) chosen = i;
    }
    if (chosen < 0) {
      chosen = 0;
      for (int i = 1; i < voiceCount_; ++i) {
        if (voices_[i].startSerial < voices_[chosen].startSerial) chosen = i;
      }
      FadeOutMain(chosen);
    }
    Voice& v = voices_[chosen];
    garbage.push_back(std::move(mainClips_[chosen]));
    mainClips_[chosen] = clip;
    v.main = Sound{clip->samples.data(), clip->frames, 0, volume, 0};
    v.generation = NextPlayGeneration();
    v.startSerial = nextSerial_++;
    handle = MakeHandle(chosen, v.generation);
  }
  const Handle target = VoiceTarget(handle);
  playGenerations_[target.slot].store(target.generation, std::memory_order_release);
  return handle;  // garbage (if any) is released here, outside the mixer's lock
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
  bool stopped = false;
  {
    Mixer::PublishLock publish = mixer_.Publish();
    Reclaim(&garbage);
    Voice& v = voices_[index];
    stopped = v.generation == generation && v.main.Sounding();
    if (stopped) FadeOutMain(index);
  }
  if (!stopped)
    *cause = "voice handle " + std::to_string(handle) + " is not playing (finished, stopped or reused)";
  return stopped;
}

void SePool::StopAll() {
  std::lock_guard<std::mutex> api(apiMutex_);
  std::vector<std::shared_ptr<const SeClip>> garbage;
  garbage.reserve(kMaxGarbage);
  Mixer::PublishLock publish = mixer_.Publish();
  Reclaim(&garbage);
  for (int i = 0; i < voiceCount_; ++i) {
    if (voices_[i].main.Sounding()) FadeOutMain(i);
  }
}

int SePool::ActiveCount() {
  std::lock_guard<std::mutex> api(apiMutex_);
  std::vector<std::shared_ptr<const SeClip>> garbage;
  garbage.reserve(kMaxGarbage);
  Mixer::PublishLock publish = mixer_.Publish();
  Reclaim(&garbage);
  int count = 0;
  for (int i = 0; i < voiceCount_; ++i)
    count += voices_[i].main.Sounding() ? 1 : 0;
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

void SePool::FadeOutMain(int index) {
  Voice& v = voices_[index];
  if (!v.main.Sounding()) return;
  // A tail still ramping is cut: it is at most 5 ms old and already partly faded.
  v.tail = v.main;
  v.tail.rampLeft = kRampFrames;
  std::swap(tailClips_[index], mainClips_[index]);
  v.main = Sound{};
}

void SePool::Reclaim(std::vector<std::shared_ptr<const SeClip>>* garbage) {
  for (int i = 0; i < voiceCount_; ++i) {
    if (!voices_[i].main.Sounding() && mainClips_[i]) garbage->push_back(std::move(mainClips_[i]));
    if (!voices_[i].tail.Sounding() && tailClips_[i]) garbage->push_back(std::move(tailClips_[i]));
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

void SePool::MixSound(Sound& s, float* out, int frames) {
  if (!s.Sounding()) return;
  int64_t done = 0;
  // A sound ramping out: the gain falls by one step a frame; the frame whose ramp reaches 0 is
  // silent, and the sound ends there (at most kRampFrames frames, once per stop or steal).
  if (s.rampLeft > 0) {
    for (; done < frames; ++done) {
      if (s.position >= s.frames || s.rampLeft == 1) {
        s = Sound{};
        return;
      }
      const float g = s.gain * (static_cast<float>(s.rampLeft) / static_cast<float>(kRampFrames));
      --s.rampLeft;
      const float* in = s.samples + 2 * s.position;
      out[2 * done] += in[0] * g;
      out[2 * done + 1] += in[1] * g;
      ++s.position;
    }
    if (s.position >= s.frames) s = Sound{};
    return;
  }
  // Steady: one gain over the frames left in this period, as a flat run of interleaved samples.
  const int64_t steady = std::min<int64_t>(frames, s.frames - s.position);
  if (steady > 0) {
    AddScaled(out, s.samples + 2 * s.position, s.gain, 2 * steady);
    s.position += steady;
  }
  if (s.position >= s.frames) s = Sound{};
}

void SePool::MixInto(float* out, int frames) {
  for (int i = 0; i < voiceCount_; ++i) {
    MixSound(voices_[i].main, out, frames);
    MixSound(voices_[i].tail, out, frames);
  }
}

}  // namespace tavrine
