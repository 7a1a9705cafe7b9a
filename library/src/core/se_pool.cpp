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
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = (1u << 25) - 1;
// Clip references one call usually releases at most: every voice's main and tails, and the
// replaced one (more only grows the vector, on the API thread).
constexpr size_t kMaxGarbage = (1 + SePool::kTails) * SePool::kMaxVoices + 1;
// A sound's moving gains are applied over runs of at most this many frames (the resampler's
// output for them goes through a buffer of this size on the audio thread's stack).
constexpr int kRunFrames = 256;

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

// out[2f] += in[2f] * left, out[2f + 1] += in[2f + 1] * right for `frames` frames.
void AddScaledStereo(float* __restrict out, const float* __restrict in, float left, float right,
                     int64_t frames) {
  int64_t f = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128 g = _mm_setr_ps(left, right, left, right);
  for (; f + 2 <= frames; f += 2)
    _mm_storeu_ps(out + 2 * f,
                  _mm_add_ps(_mm_loadu_ps(out + 2 * f), _mm_mul_ps(_mm_loadu_ps(in + 2 * f), g)));
#endif
  for (; f < frames; ++f) {
    out[2 * f] += in[2 * f] * left;
    out[2 * f + 1] += in[2 * f + 1] * right;
  }
}

}  // namespace

std::atomic<void (*)(const char16_t*)> SePool::decodeHookForTests{nullptr};

namespace {

// What a play hands the audio thread: a command copies it whole.
struct Start {
  const float* samples;
  int64_t frames;
  uint64_t serial;
  float volume, panLeft, panRight, pitch;
  uint32_t generation;
  int channels;
  int bus;
  bool loop;
  int64_t startFrame;  // SeParams::startFrame
};

}  // namespace

SePool::SePool(Mixer& mixer, FileBytesCache& files, int voiceCount, size_t cacheBytes, bool* ok,
               std::string* cause, const PcmBudget* sharedPcm, Buses* buses, EventPoster ends)
    : MixerVoice(/*routesItself=*/true),
      mixer_(mixer),
      files_(files),
      buses_(buses),
      ends_(ends),
      voiceCount_(std::clamp(voiceCount, 1, kMaxVoices)),
      cache_(cacheBytes, sharedPcm),
      voices_(std::make_unique<std::array<Voice, kMaxVoices>>()) {
  registered_ = mixer_.AddVoice(this);
  *ok = registered_;
  if (!registered_) *cause = "the mixer has no room for another voice";
}

SePool::~SePool() {
  if (!registered_) return;
  mixer_.RemoveVoice(this);
  // The audio thread is done with the voices (every command posted before ran first): what
  // still sounds there is cut now.
  for (int i = 0; i < voiceCount_; ++i) {
    const Sound& main = (*voices_)[i].main;
    if (main.Sounding()) ReportEnd(main.generation, i, SeEnd::kStopped, false);
  }
}

void SePool::ReportEnd(uint32_t generation, int index, SeEnd why, bool audioThread) const {
  if (!ends_.post) return;
  Event event;
  event.kind = Event::Kind::kSeEnded;
  event.cueId = static_cast<int32_t>(why);
  event.target = VoiceTarget(MakeHandle(index, generation));
  ends_.post(ends_.to, event, audioThread);
}

int32_t SePool::Play(const char16_t* path, float volume, std::string* cause) {
  SeParams params;
  params.volume = volume;
  return Play(path, params, cause);
}

int32_t SePool::Play(const char16_t* path, const SeParams& params, std::string* cause) {
  if (!path) {
    *cause = "the path is null";
    return -1;
  }
  if (!PathFits(path)) {
    *cause = "the path is longer than " + std::to_string(kMaxPathUnits) + " UTF-16 units";
    return -1;
  }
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
  return PlayLocked(std::move(clip), params, cause);
}

int32_t SePool::PlayClip(std::shared_ptr<const SeClip> clip, const SeParams& params, std::string* cause) {
  assert(clip);
  std::unique_lock<std::mutex> api(apiMutex_);
  return PlayLocked(std::move(clip), params, cause);
}

int32_t SePool::PlayLocked(std::shared_ptr<const SeClip> clip, const SeParams& params, std::string* cause) {
  assert(params.volume >= 0.0f && params.volume <= 1.0f);  // bounded by the entry point
  std::vector<std::shared_ptr<const SeClip>> garbage;
  garbage.reserve(kMaxGarbage);
  Reclaim(&garbage);
  // A free voice, preferring one whose tail is silent too; else the busy one of the lowest
  // priority, among those the one that started first, when this play ranks as high.
  int chosen = -1;
  for (int i = 0; i < voiceCount_; ++i) {
    if (MainSounding(i)) continue;
    if (chosen < 0 || (AnyTailSounding(chosen) && !AnyTailSounding(i))) chosen = i;
  }
  bool steal = false;
  if (chosen < 0) {
    int victim = 0;
    for (int i = 1; i < voiceCount_; ++i) {
      const Record &a = records_[i], &b = records_[victim];
      if (a.priority < b.priority || (a.priority == b.priority && a.mainSerial < b.mainSerial)) victim = i;
    }
    if (records_[victim].priority > params.priority) {
      *cause = "every voice busy with higher priority";
      return -1;
    }
    chosen = victim;
    steal = true;
  }
  const Handle bus = params.busGiven ? params.bus : Bus();
  Start start{};
  start.samples = clip->samples.data();
  start.frames = clip->frames;
  start.serial = nextSerial_;
  start.volume = params.volume;
  PanGains(params.pan, clip->channels, &start.panLeft, &start.panRight);
  start.pitch = params.pitch;
  start.generation = NextPlayGeneration();
  start.channels = clip->channels;
  start.loop = params.loop;
  start.startFrame = params.startFrame;
  Voice* voice = &(*voices_)[chosen];
  const auto post = [&](int slot) {
    // One scope: a stolen sound moves to its tail in the period the new one starts.
    Mixer::PublishLock publish = mixer_.Publish();
    if (steal) FadeOutMain(chosen, SeEnd::kStolen);
    start.bus = slot;
    mixer_.Post(
        [voice, start] {
          Sound& s = voice->main;
          s.samples = start.samples;
          s.frames = start.frames;
          s.position = 0;
          s.volume.Jump(start.volume);
          s.panLeft.Jump(start.panLeft);
          s.panRight.Jump(start.panRight);
          s.run.Jump(1.0f);
          s.rampLeft = 0;
          s.serial = start.serial;
          s.generation = start.generation;
          s.channels = start.channels;
          s.bus = start.bus;
          s.loop = start.loop;
          s.paused = false;
          s.heard = false;
          s.startFrame = start.startFrame;
          s.resampling = !Resampler::IsUnityPitch(start.pitch);
          if (s.resampling) {
            s.resampler.SetPosition(0);
            s.resampler.SetPitchNow(start.pitch);
          }
        },
        false);
  };
  if (buses_) {
    // A bus the caller named must be live; the default bus, destroyed since, is the master.
    if (!buses_->WithSlot(bus, !params.busGiven, post)) {
      *cause = "invalid or destroyed bus handle";
      return -1;
    }
  } else {
    post(0);
  }
  Record& r = records_[chosen];
  garbage.push_back(std::move(r.mainClip));
  r.mainClip = std::move(clip);
  r.mainSerial = nextSerial_++;
  r.generation = start.generation;
  r.priority = params.priority;
  r.paused = false;
  r.bus = bus;
  playGenerations_[chosen].store(r.generation, std::memory_order_release);
  return MakeHandle(chosen, r.generation);  // garbage (if any) is released here
}

Handle SePool::VoiceTarget(int32_t voiceHandle) {
  if (voiceHandle < 0) return Handle{};
  const auto bits = static_cast<uint32_t>(voiceHandle);
  return Handle{HandleKind::kSeVoice, bits & kIndexMask, bits >> kIndexBits};
}

int32_t SePool::VoiceHandle(Handle target) {
  return MakeHandle(static_cast<int>(target.slot & kIndexMask), target.generation);
}

bool SePool::VoiceLive(Handle target) const {
  return target.kind == HandleKind::kSeVoice && !target.IsNull() &&
         target.slot < static_cast<uint32_t>(voiceCount_) &&
         playGenerations_[target.slot].load(std::memory_order_acquire) == target.generation;
}

int SePool::VoiceOf(int32_t handle, std::string* cause) const {
  if (handle < 0) {
    *cause = "invalid voice handle " + std::to_string(handle);
    return -1;
  }
  const int index = static_cast<int>(static_cast<uint32_t>(handle) & kIndexMask);
  if (index >= voiceCount_) {
    *cause = "voice handle " + std::to_string(handle) + " names no voice of this pool";
    return -1;
  }
  return index;
}

bool SePool::PlaysOn(int32_t handle, int index) const {
  return records_[index].generation == static_cast<uint32_t>(handle) >> kIndexBits && MainSounding(index);
}

int SePool::SoundingVoice(int32_t handle, std::string* cause) {
  const int index = VoiceOf(handle, cause);
  if (index < 0) return -1;
  if (!PlaysOn(handle, index)) {
    *cause = "voice handle " + std::to_string(handle) + " is not playing (finished, stopped or reused)";
    return -1;
  }
  return index;
}

template <class Change>
void SePool::PostToMain(int index, Change change) {
  Voice* voice = &(*voices_)[index];
  const uint64_t serial = records_[index].mainSerial;
  mixer_.Post(
      [voice, serial, change] {
        Sound& s = voice->main;
        if (s.Sounding() && s.serial == serial) change(s);  // else it ended meanwhile
      },
      false);
}

bool SePool::Stop(int32_t handle, std::string* cause) {
  std::lock_guard<std::mutex> api(apiMutex_);
  std::vector<std::shared_ptr<const SeClip>> garbage;
  garbage.reserve(kMaxGarbage);
  Reclaim(&garbage);
  const int index = SoundingVoice(handle, cause);
  if (index < 0) return false;
  FadeOutMain(index, SeEnd::kStopped);
  return true;
}

bool SePool::SetVolume(int32_t handle, float volume, std::string* cause) {
  std::lock_guard<std::mutex> api(apiMutex_);
  const int index = SoundingVoice(handle, cause);
  if (index < 0) return false;
  PostToMain(index, [volume](Sound& s) {
    if (s.Waiting())
      s.volume.Jump(volume);  // not begun: nothing to slew from
    else
      s.volume.Retarget(volume);
  });
  return true;
}

bool SePool::SetPan(int32_t handle, float pan, std::string* cause) {
  std::lock_guard<std::mutex> api(apiMutex_);
  const int index = SoundingVoice(handle, cause);
  if (index < 0) return false;
  float left, right;
  PanGains(pan, records_[index].mainClip->channels, &left, &right);
  PostToMain(index, [left, right](Sound& s) {
    if (s.Waiting()) {
      s.panLeft.Jump(left);
      s.panRight.Jump(right);
    } else {
      s.panLeft.Retarget(left);
      s.panRight.Retarget(right);
    }
  });
  return true;
}

bool SePool::SetPitch(int32_t handle, float pitch, std::string* cause) {
  std::lock_guard<std::mutex> api(apiMutex_);
  const int index = SoundingVoice(handle, cause);
  if (index < 0) return false;
  PostToMain(index, [pitch](Sound& s) {
    if (s.Waiting()) {  // not begun: it begins at the new pitch
      if (!s.resampling && Resampler::IsUnityPitch(pitch)) return;
      if (!s.resampling) s.resampler.SetPosition(0);
      s.resampling = true;
      s.resampler.SetPitchNow(pitch);
      return;
    }
    if (!s.resampling) {
      if (Resampler::IsUnityPitch(pitch)) return;
      // From the plain read to the resampler at the same frame, slewing from pitch 1.
      s.resampler.SetPosition(s.position);
      s.resampler.SetPitchNow(1.0f);
      s.resampling = true;
    }
    s.resampler.SetPitch(pitch);
  });
  return true;
}

bool SePool::SetPaused(int32_t handle, bool paused, std::string* cause) {
  std::lock_guard<std::mutex> api(apiMutex_);
  const int index = SoundingVoice(handle, cause);
  if (index < 0) return false;
  records_[index].paused = paused;
  PostToMain(index, [paused](Sound& s) {
    s.paused = paused;
    if (s.Waiting())
      s.run.Jump(paused ? 0.0f : 1.0f);  // not begun: paused, it holds at its beginning
    else
      s.run.Retarget(paused ? 0.0f : 1.0f);
  });
  return true;
}

int SePool::IsPlaying(int32_t handle, std::string* cause) {
  std::lock_guard<std::mutex> api(apiMutex_);
  const int index = VoiceOf(handle, cause);
  if (index < 0) return -1;  // a handle that names no voice
  return PlaysOn(handle, index) && !records_[index].paused ? 1 : 0;
}

void SePool::StopAll() {
  std::lock_guard<std::mutex> api(apiMutex_);
  std::vector<std::shared_ptr<const SeClip>> garbage;
  garbage.reserve(kMaxGarbage);
  Reclaim(&garbage);
  Mixer::PublishLock publish = mixer_.Publish();  // all of them in one period
  for (int i = 0; i < voiceCount_; ++i) {
    if (MainSounding(i)) FadeOutMain(i, SeEnd::kStopped);
  }
}

void SePool::StopBus(Handle bus) {
  std::lock_guard<std::mutex> api(apiMutex_);
  std::vector<std::shared_ptr<const SeClip>> garbage;
  garbage.reserve(kMaxGarbage);
  Reclaim(&garbage);
  Mixer::PublishLock publish = mixer_.Publish();
  for (int i = 0; i < voiceCount_; ++i) {
    if (MainSounding(i) && records_[i].bus == bus) FadeOutMain(i, SeEnd::kStopped);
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

void SePool::FadeOutMain(int index, SeEnd why) {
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
  r.paused = false;
  const SePool* pool = this;
  Voice* voice = &(*voices_)[index];
  std::atomic<uint64_t>* finished = &finished_[index].tail[tail];
  mixer_.Post(
      [pool, voice, finished, index, tail, serial, why] {
        Sound& to = voice->tails[tail];
        if (to.Sounding()) finished->store(to.serial, std::memory_order_release);  // cut
        Sound& main = voice->main;
        const bool sounding = main.Sounding() && main.serial == serial;
        // Still sounding: it ends by `why` (else it played to its end, reported then).
        if (sounding) pool->ReportEnd(main.generation, index, why, true);
        if (sounding && main.heard && !main.Held()) {
          to = main;
          to.rampLeft = kRampFrames;
        } else {
          // Ended already, not one frame of it heard, or paused to silence: nothing to ramp out.
          to.Clear();
          finished->store(serial, std::memory_order_release);
        }
        if (sounding) main.Clear();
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

bool SePool::MixSound(Sound& s, float* out, int frames) {
  const ResamplerSource source{s.samples, s.frames, s.loop};
  for (int done = 0; done < frames;) {
    if (s.Held()) return false;  // paused to silence: it waits where it is
    float* to = out + 2 * done;
    const bool moving =
        s.rampLeft > 0 || s.volume.Moving() || s.run.Moving() || s.panLeft.Moving() || s.panRight.Moving();
    int asked = frames - done, got;
    if (!moving) {
      // Steady: one gain a side over the run, as a flat pass of interleaved samples.
      const float gain = s.volume.Value() * s.run.Value();
      const float left = gain * s.panLeft.Value(), right = gain * s.panRight.Value();
      if (!s.resampling) {
        got = static_cast<int>(std::min<int64_t>(asked, s.frames - s.position));
        const float* in = s.samples + 2 * s.position;
        if (left == right)
          AddScaled(to, in, left, 2 * int64_t{got});
        else
          AddScaledStereo(to, in, left, right, got);
        s.position += got;
      } else {
        got = s.resampler.Mix(source, to, asked, left, right);
      }
    } else {
      // Moving gains: a run of frames each with its own gain, up to where every slew has landed.
      // A ramp-out's frame whose ramp reaches 0 is silent, and the sound ends there (kRampFrames
      // frames, once per stop or steal).
      asked = std::min(asked, kRunFrames);
      if (s.rampLeft == 0)
        asked = std::min(asked, std::max({s.volume.FramesLeft(), s.run.FramesLeft(), s.panLeft.FramesLeft(),
                                          s.panRight.FramesLeft(), 1}));
      alignas(16) float rendered[2 * kRunFrames];
      const float* in;
      if (!s.resampling) {
        got = static_cast<int>(std::min<int64_t>(asked, s.frames - s.position));
        in = s.samples + 2 * s.position;
        s.position += got;
      } else {
        got = s.resampler.Render(source, rendered, asked);
        in = rendered;
      }
      for (int f = 0; f < got; ++f) {
        const float gain = s.volume.Value() * s.run.Value();
        float left = gain * s.panLeft.Value(), right = gain * s.panRight.Value();
        if (s.rampLeft > 0) {
          if (s.rampLeft == 1) {
            s.Clear();
            return true;
          }
          const float ramp = static_cast<float>(s.rampLeft) / static_cast<float>(kRampFrames);
          left *= ramp;
          right *= ramp;
          --s.rampLeft;
        }
        to[2 * f] += in[2 * f] * left;
        to[2 * f + 1] += in[2 * f + 1] * right;
        s.volume.Step();
        s.run.Step();
        s.panLeft.Step();
        s.panRight.Step();
      }
    }
    s.heard = s.heard || got > 0;
    done += got;
    if (!s.resampling) {
      if (s.position >= s.frames) {
        if (!s.loop) {
          s.Clear();  // played to its end
          return true;
        }
        s.position = 0;
      }
    } else if (got < asked) {
      s.Clear();  // the resampler read past the end of a clip that does not loop
      return true;
    } else if (s.resampler.IsUnity()) {
      // Back at pitch 1 on a whole frame: the plain read again, bit for bit.
      s.position = s.resampler.Frame();
      s.resampling = false;
      if (s.position >= s.frames) s.position = s.loop ? s.position % s.frames : s.frames;
    }
  }
  return false;
}

int SePool::BeginSound(Sound& s, int64_t blockFrame) {
  const int64_t at = s.startFrame;
  s.startFrame = SeParams::kNextPeriod;
  if (at >= blockFrame) return static_cast<int>(at - blockFrame);
  // Due earlier (the play was taken late): on from where it would be by now, ramped in. Paused
  // before it began, it holds at its beginning instead.
  const int64_t late = blockFrame - at;
  if (late > kStartCatchUpFrames || s.paused) return 0;
  if (s.resampling) {
    s.resampler.Advance(late);  // past the end of a clip that does not loop, its mix ends it
  } else {
    s.position = late;
    if (s.position >= s.frames) {
      if (!s.loop) return -1;
      s.position %= s.frames;
    }
  }
  s.run.Jump(0.0f);
  s.run.Retarget(1.0f);
  return 0;
}

void SePool::MixIntoBuses(MixTargets& targets, int frames) {
  // Inside Render: the mixer frame of the block's first frame.
  const auto blockFrame = static_cast<int64_t>(mixer_.RenderedFrames());
  std::array<Voice, kMaxVoices>& voices = *voices_;
  for (int i = 0; i < voiceCount_; ++i) {
    Voice& v = voices[i];
    Sound& m = v.main;
    // A scheduled sound is not mixed before the block it begins in (its bus hears nothing).
    if (m.Sounding() && (!m.Waiting() || m.startFrame < blockFrame + frames)) {
      if (float* out = targets.For(m.bus)) {
        const uint64_t serial = m.serial;
        const uint32_t generation = m.generation;
        const int bus = m.bus;
        bool ended;
        if (__builtin_expect(!m.Waiting(), 1)) {
          ended = MixSound(m, out, frames);
        } else {
          const int silent = BeginSound(m, blockFrame);
          if (silent < 0) m.Clear();
          ended = silent < 0 || MixSound(m, out + 2 * silent, frames - silent);
        }
        if (ended) {
          finished_[i].main.store(serial, std::memory_order_release);
          ReportEnd(generation, i, SeEnd::kEnded, true);
        } else if (!m.paused) {
          targets.MarkSounding(bus);
        }
      }
    }
    for (int t = 0; t < kTails; ++t) {
      Sound& tail = v.tails[t];
      if (!tail.Sounding()) continue;
      float* out = targets.For(tail.bus);
      const uint64_t serial = tail.serial;
      if (out && MixSound(tail, out, frames)) finished_[i].tail[t].store(serial, std::memory_order_release);
    }
  }
}

void SePool::MixInto(float* out, int frames) {
  MixTargets master(out);
  MixIntoBuses(master, frames);
}

bool SePool::NeedsTime(const MixTargets& targets) const {
  for (int i = 0; i < voiceCount_; ++i) {
    const Voice& v = (*voices_)[i];
    if (v.main.Sounding() && !v.main.Held() && !targets.Frozen(v.main.bus)) return true;
    for (const Sound& tail : v.tails)
      if (tail.Sounding() && !targets.Frozen(tail.bus)) return true;
  }
  return false;
}

void SePool::BusDetached(int slot) {
  for (int i = 0; i < voiceCount_; ++i) {
    Voice& v = (*voices_)[i];
    if (v.main.bus == slot) v.main.bus = 0;
    for (Sound& tail : v.tails)
      if (tail.bus == slot) tail.bus = 0;
  }
}

}  // namespace tavrine
