// The sound-effect voice pool: up to 64 voices mixed as one voice of the library's mixer.
//
// Play finds the decoded clip in the cache (or decodes the file once, on the caller's thread),
// takes a free voice, else steals the one that has played longest, and publishes it so that it
// sounds from the next audio period on. A stopped or stolen sound is not cut: it moves to the
// voice's tail and ramps to silence over kRampFrames while the voice plays its new sound.
//
// Handles: voice index in the low 6 bits, the play generation (process-wide) in the 25 bits above,
// so every handle is non-negative and a handle of an earlier play on a reused voice is stale.
//
// Memory: clips are owned on the API side (cache and per-voice references); the audio thread
// sees raw pointers only and frees nothing. Each sound has a serial; the audio thread publishes
// the serials of the sounds it has finished, and the next API call on the pool drops their
// references.
//
// Threads: every public method from any thread except the audio thread; calls are serialised
// by an internal lock, which a first play does not hold while it decodes its clip, so no other
// call waits for a decode. The voices' sounds are the audio thread's: a play or stop reaches
// them as a command of the mixer (taken by the next period, nobody waits for it), and the API
// side decides from its own record of what it started and what the audio thread says has
// finished. MixInto is the audio thread's.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/audio_format.h"
#include "core/buses.h"
#include "core/handles.h"
#include "core/mixer.h"
#include "io/file_bytes.h"
#include "io/se_clip_cache.h"

namespace tavrine {

class SePool final : public MixerVoice, public BusRoute {
 public:
  static constexpr int kMaxVoices = 64;
  // A voice keeps this many stopped or stolen sounds ramping out at once: more than a period
  // of 60 frames or more can start (a ramp is kRampFrames), so none is cut at usual periods.
  static constexpr int kTails = 4;
  static constexpr size_t kDefaultCacheBytes = size_t{64} << 20;

  // Registers with `mixer`; `ok` is false (with `cause`) when the mixer is full. Files are read
  // through `files`. The PCM of `sharedPcm` (the sources'), when given, counts against the cache.
  SePool(Mixer& mixer, FileBytesCache& files, int voiceCount, size_t cacheBytes, bool* ok, std::string* cause,
         const PcmBudget* sharedPcm = nullptr);
  // Unregisters from the mixer first, so the audio thread is done with every clip.
  ~SePool() override;
  SePool(const SePool&) = delete;
  SePool& operator=(const SePool&) = delete;

  // A non-negative voice handle, or -1 with `cause`. `volume` in [0, 1]: the entry point bounds it.
  int32_t Play(const char16_t* path, float volume, std::string* cause);
  // Plays a clip decoded elsewhere (a source's), as Play does once its clip is found.
  int32_t PlayClip(std::shared_ptr<const SeClip> clip, float volume);
  // False with `cause` when the handle names no sounding voice (finished, stopped, reused).
  bool Stop(int32_t handle, std::string* cause);
  void StopAll();
  int ActiveCount();
  int VoiceCount() const { return voiceCount_; }
  // A voice handle as an event target, and whether such a target is still the latest play on
  // its voice (any thread, lock-free; a later play on the voice makes it stale).
  static Handle VoiceTarget(int32_t voiceHandle);
  bool VoiceLive(Handle target) const;
  // One line: voices sounding, cache use, decodes so far.
  std::string DumpState();

  void MixInto(float* out, int frames) override;
  // Any voice plays (a sound on it that is not ramping out).
  bool Sounding() const override;

  // Tests: called on a first play's thread, without any lock of the pool, just before it
  // decodes `path`. Null (the default) calls nothing.
  static std::atomic<void (*)(const char16_t* path)> decodeHookForTests;

 private:
  // One sound on a voice, as the audio thread sees it: the audio thread's.
  struct Sound {
    const float* samples = nullptr;  // null = silent
    int64_t frames = 0;
    int64_t position = 0;
    float gain = 0;
    int rampLeft = 0;     // > 0: fading out, this many frames to go
    uint64_t serial = 0;  // of the play that started it
    bool Sounding() const { return samples != nullptr; }
  };
  struct Voice {
    Sound main;
    std::array<Sound, kTails> tails;  // stopped or stolen sounds ramping out
  };
  // What the audio thread says of a voice: the newest main sound it has finished, and for each
  // tail the newest sound that left it (ended, or cut for another).
  struct Finished {
    std::atomic<uint64_t> main{0};
    std::array<std::atomic<uint64_t>, kTails> tail{};
  };
  // A clip a tail may still be reading, kept until the audio thread says that sound has left it.
  struct Held {
    uint64_t serial;
    int tail;
    std::shared_ptr<const SeClip> clip;
  };
  // The API side's record of a voice: what it started there and the clips it must keep.
  struct Record {
    uint32_t generation = 0;  // of the latest play on this voice
    uint64_t mainSerial = 0;  // the sound on main (0: none started, or moved to a tail)
    std::shared_ptr<const SeClip> mainClip;
    std::array<uint64_t, kTails> tailSerial{};  // the newest sound moved to each tail
    std::vector<Held> held;
  };

  // Adds one sound to `out`: its ramp-out frame by frame, its steady part as one vectorised run.
  // Publishes its serial to `done` when it ends.
  static void MixSound(Sound& s, float* out, int frames, std::atomic<uint64_t>* done);
  bool MainSounding(int index) const;
  bool TailSounding(int index, int tail) const;
  bool AnyTailSounding(int index) const;
  // Moves a voice's main sound to a free tail, ramping; a sound no frame of which was heard is
  // dropped instead; with every tail busy, the one nearest silence is cut (the command, and the
  // record). apiMutex_.
  void FadeOutMain(int index);
  // Starts `clip` on a free or stolen voice. apiMutex_.
  int32_t PlayLocked(std::shared_ptr<const SeClip> clip, float volume);
  // Drops clip references of sounds the audio thread has finished. apiMutex_; the released
  // references go to `garbage`.
  void Reclaim(std::vector<std::shared_ptr<const SeClip>>* garbage);

  Mixer& mixer_;
  FileBytesCache& files_;
  const int voiceCount_;
  bool registered_ = false;
  std::mutex apiMutex_;
  SeClipCache cache_;                         // apiMutex_
  uint64_t decodes_ = 0;                      // apiMutex_
  uint64_t nextSerial_ = 1;                   // apiMutex_
  std::array<Record, kMaxVoices> records_{};  // apiMutex_
  std::array<Voice, kMaxVoices> voices_{};    // the audio thread's
  std::array<Finished, kMaxVoices> finished_{};
  // The generation of the latest play on each voice, for VoiceLive; written under apiMutex_.
  std::array<std::atomic<uint32_t>, kMaxVoices> playGenerations_{};
};

class LibraryContext;
// The pool of `context` as one line for debug texts ("SE pool: not initialised" without one).
std::string DumpSePool(LibraryContext& context);

}  // namespace tavrine
