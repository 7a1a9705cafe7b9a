#include "core/se_pool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "io/opus_source.h"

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

SePool::SePool(Mixer& mixer, int voiceCount, size_t cacheBytes, bool* ok, std::string* cause)
    : mixer_(mixer), voiceCount_(std::clamp(voiceCount, 1, kMaxVoices)), cache_(cacheBytes) {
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
    clip = DecodeSeClip(path, cache_.capacity(), cause);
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
  return handle;  // garbage (if any) is released here, outside the mixer's lock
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

size_t SePool::CachedBytes() {
  std::lock_guard<std::mutex> api(apiMutex_);
  return cache_.bytes();
}

uint64_t SePool::Decodes() {
  std::lock_guard<std::mutex> api(apiMutex_);
  return decodes_;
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

void SePool::MixSound(Sound& s, float* out, int frames) {
  if (!s.Sounding()) return;
  for (int f = 0; f < frames; ++f) {
    if (s.position >= s.frames) {
      s = Sound{};
      return;
    }
    float g = s.gain;
    if (s.rampLeft > 0) {
      g *= static_cast<float>(s.rampLeft) / static_cast<float>(kRampFrames);
      if (--s.rampLeft == 0) {
        s = Sound{};
        return;
      }
    }
    const float* in = s.samples + 2 * s.position;
    out[2 * f] += in[0] * g;
    out[2 * f + 1] += in[1] * g;
    ++s.position;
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
