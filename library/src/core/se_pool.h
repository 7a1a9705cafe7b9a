// The sound-effect voice pool: up to 64 voices, mixed as one voice of the library's mixer that
// routes each of its sounds to that sound's own bus.
//
// Play finds the decoded clip in the cache (or decodes the file once, on the caller's thread),
// takes a free voice, else steals the busy one of the lowest priority that started first (only
// for a play of equal or higher priority), and publishes it so that it sounds from the next
// audio period on, or from the mixer frame it was scheduled on (SeParams::startFrame), also in
// the middle of a period: the voice's mix adds silence up to that frame and the sound from it.
// A scheduled sound holds its voice from the call; a frame already mixed is caught up (the sound
// joins where it would be by now, ramped in, up to kStartCatchUpFrames late, else from its
// beginning). A stopped or stolen sound is not cut: it moves to the voice's tail and ramps
// to silence over kRampFrames while the voice plays its new sound.
//
// A sound has its own volume, pan and run gain (pause), each slewed, and its pitch: at pitch
// exactly 1 it reads its clip as it is (the steady part one vectorised run, bit for bit as a
// plain sum), otherwise through a Resampler, which slews pitch changes; it may loop.
//
// Handles: voice index in the low 6 bits, the play generation (process-wide) in the 25 bits above,
// so every handle is non-negative and a handle of an earlier play on a reused voice is stale.
//
// Ends: every play is reported once, by the audio thread, which alone knows how it ended: played
// to its end (kEnded), or found sounding by the command that stopped it (kStopped) or took its
// voice (kStolen). A sound still sounding when the pool goes is reported kStopped by the
// destructor. Reports go to EndReport as events; the event thread calls the host.
//
// Memory: clips are owned on the API side (cache and per-voice references); the audio thread
// sees raw pointers only and frees nothing. Each sound has a serial; the audio thread publishes
// the serials of the sounds it has finished, and the next API call on the pool drops their
// references.
//
// Threads: every public method from any thread except the audio thread; calls are serialised
// by an internal lock, which a first play does not hold while it decodes its clip, so no other
// call waits for a decode. The voices' sounds are the audio thread's: a play, stop or setter
// reaches them as a command of the mixer (taken by the next period, nobody waits for it), and the
// API side decides from its own record of what it started and what the audio thread says has
// finished. MixIntoBuses and BusDetached are the audio thread's. Lock order: the pool's lock,
// then the bus table's (Buses::WithSlot), then the mixer's publish scope.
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
#include "core/event_queue.h"
#include "core/gain.h"
#include "core/handles.h"
#include "core/mixer.h"
#include "core/resampler.h"
#include "io/file_bytes.h"
#include "io/se_clip_cache.h"

namespace tavrine {

// How a play ended, as the end callback reports it (TAVRINE_SE_ENDED, _STOPPED, _STOLEN).
enum class SeEnd : int32_t { kEnded = 0, kStopped = 1, kStolen = 2 };

// A play's parameters, bounded by the entry point.
struct SeParams {
  float volume = 1.0f;  // [0, 1]
  float pan = 0.0f;     // [-1, 1]
  float pitch = 1.0f;   // [Resampler::kMinPitch, kMaxPitch]
  int priority = 128;   // [0, 255]
  bool loop = false;
  Handle bus;             // null: the pool's default bus
  bool busGiven = false;  // `bus` was named by the caller: a stale one fails the play
  // The mixer frame the sound's first frame is mixed on (negative: before the first frame
  // mixed); kNextPeriod: the first frame of the period that takes the play.
  static constexpr int64_t kNextPeriod = INT64_MIN;
  int64_t startFrame = kNextPeriod;
};

class SePool final : public MixerVoice, public BusRoute {
 public:
  static constexpr int kMaxVoices = 64;
  // A voice keeps this many stopped or stolen sounds ramping out at once: more than a period
  // of 60 frames or more can start (a ramp is kRampFrames), so none is cut at usual periods.
  static constexpr int kTails = 4;
  static constexpr size_t kDefaultCacheBytes = size_t{64} << 20;
  static constexpr int kDefaultPriority = 128;

  // Registers with `mixer`; `ok` is false (with `cause`) when the mixer is full. Files are read
  // through `files`. The PCM of `sharedPcm` (the sources'), when given, counts against the cache.
  // Sounds are routed through `buses` (null: every sound on the master); ends go to `ends`.
  SePool(Mixer& mixer, FileBytesCache& files, int voiceCount, size_t cacheBytes, bool* ok, std::string* cause,
         const PcmBudget* sharedPcm = nullptr, Buses* buses = nullptr, EventPoster ends = {});
  // Unregisters from the mixer first, so the audio thread is done with every clip; reports the
  // sounds still sounding as stopped.
  ~SePool() override;
  SePool(const SePool&) = delete;
  SePool& operator=(const SePool&) = delete;

  // A non-negative voice handle, or -1 with `cause`. Values already bounded by the entry point.
  int32_t Play(const char16_t* path, const SeParams& params, std::string* cause);
  int32_t Play(const char16_t* path, float volume, std::string* cause);
  // Plays a clip decoded elsewhere (a source's), as Play does once its clip is found.
  int32_t PlayClip(std::shared_ptr<const SeClip> clip, const SeParams& params, std::string* cause);
  // Each false with `cause` when the handle names no sounding voice (finished, stopped, reused).
  bool Stop(int32_t handle, std::string* cause);
  bool SetVolume(int32_t handle, float volume, std::string* cause);
  bool SetPan(int32_t handle, float pan, std::string* cause);
  bool SetPitch(int32_t handle, float pitch, std::string* cause);
  bool SetPaused(int32_t handle, bool paused, std::string* cause);
  // 1 sounding and not paused, 0 not; -1 with `cause` for a handle that names no voice.
  int IsPlaying(int32_t handle, std::string* cause);
  void StopAll();
  // Stops the sounds playing on `bus` (a live bus's handle).
  void StopBus(Handle bus);
  int ActiveCount();
  int VoiceCount() const { return voiceCount_; }
  // A voice handle as an event target and back, and whether such a target is still the latest
  // play on its voice (any thread, lock-free; a later play on the voice makes it stale).
  static Handle VoiceTarget(int32_t voiceHandle);
  static int32_t VoiceHandle(Handle target);
  bool VoiceLive(Handle target) const;
  // One line: voices sounding, cache use, decodes so far.
  std::string DumpState();

  void MixInto(float* out, int frames) override;
  void MixIntoBuses(MixTargets& targets, int frames) override;
  void BusDetached(int slot) override;
  // A sound plays, ramps or waits for its start on a bus not frozen (a held pause does not count).
  bool NeedsTime(const MixTargets& targets) const override;

  // Tests: called on a first play's thread, without any lock of the pool, just before it
  // decodes `path`. Null (the default) calls nothing.
  static std::atomic<void (*)(const char16_t* path)> decodeHookForTests;

 private:
  // One sound on a voice, as the audio thread sees it: the audio thread's.
  struct Sound {
    const float* samples = nullptr;  // null = silent
    int64_t frames = 0;
    int64_t position = 0;  // the next frame, while not resampling
    Slew volume;
    Slew panLeft, panRight;  // the pan law's gains of the two sides
    Slew run;                // 1 playing, 0 paused
    int rampLeft = 0;        // > 0: fading out, this many frames to go
    uint64_t serial = 0;     // of the play that started it
    uint32_t generation = 0;
    int channels = 2;  // of the file (the clip is stereo): the pan law's
    int bus = 0;       // mixer bus slot, 0 the master
    bool loop = false;
    bool paused = false;
    bool resampling = false;  // pitch not exactly 1: the resampler reads the clip
    bool heard = false;       // a frame of it was mixed
    // Scheduled and not begun yet: the mixer frame it begins on (kNextPeriod: begun).
    int64_t startFrame = SeParams::kNextPeriod;
    Resampler resampler;
    bool Sounding() const { return samples != nullptr; }
    bool Waiting() const { return startFrame != SeParams::kNextPeriod; }
    // Held: paused and ramped out (kept where it is, not mixed).
    bool Held() const { return paused && rampLeft == 0 && run.Value() == 0.0f && !run.Moving(); }
    void Clear() { samples = nullptr; }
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
    int priority = kDefaultPriority;
    bool paused = false;
    Handle bus;  // the bus it was started on (null: the master)
    std::shared_ptr<const SeClip> mainClip;
    std::array<uint64_t, kTails> tailSerial{};  // the newest sound moved to each tail
    std::vector<Held> held;
  };

  // Adds one sound to the sum `out`: its steady part as one vectorised run, its moving gains
  // (slews, ramp-out) frame by frame. True when it ended in this call (it is then cleared).
  static bool MixSound(Sound& s, float* out, int frames);
  // Begins a scheduled sound due in the block whose first frame is mixer frame `blockFrame`:
  // the frames of the block before its start frame, 0 when it begins at the block's start or
  // was due earlier (then caught up); -1 when caught up past the end of a clip that does not
  // loop (it would have ended by now).
  static int BeginSound(Sound& s, int64_t blockFrame);
  // The voice of `handle` when it names this pool's latest play there and that play still
  // sounds; -1 with `cause` otherwise. apiMutex_.
  int SoundingVoice(int32_t handle, std::string* cause);
  // The voice a handle names (-1 with `cause` when none), and whether its play is the one
  // sounding there. apiMutex_.
  int VoiceOf(int32_t handle, std::string* cause) const;
  bool PlaysOn(int32_t handle, int index) const;
  // Posts change(main sound) to the audio thread, run only while the sound on main is still the
  // play recorded there now. apiMutex_.
  template <class Change>
  void PostToMain(int index, Change change);
  bool MainSounding(int index) const;
  bool TailSounding(int index, int tail) const;
  bool AnyTailSounding(int index) const;
  // Moves a voice's main sound to a free tail, ramping; a sound no frame of which was heard is
  // dropped instead; with every tail busy, the one nearest silence is cut (the command, and the
  // record). The audio thread reports it ended by `why` if it still sounds. apiMutex_.
  void FadeOutMain(int index, SeEnd why);
  // Starts `clip` on a free or stolen voice. apiMutex_.
  int32_t PlayLocked(std::shared_ptr<const SeClip> clip, const SeParams& params, std::string* cause);
  // Drops clip references of sounds the audio thread has finished. apiMutex_; the released
  // references go to `garbage`.
  void Reclaim(std::vector<std::shared_ptr<const SeClip>>* garbage);
  // Reports the end of the play of `generation` on voice `index`.
  void ReportEnd(uint32_t generation, int index, SeEnd why, bool audioThread) const;

  Mixer& mixer_;
  FileBytesCache& files_;
  Buses* const buses_;
  const EventPoster ends_;
  const int voiceCount_;
  bool registered_ = false;
  std::mutex apiMutex_;
  SeClipCache cache_;                                      // apiMutex_
  uint64_t decodes_ = 0;                                   // apiMutex_
  uint64_t nextSerial_ = 1;                                // apiMutex_
  std::array<Record, kMaxVoices> records_{};               // apiMutex_
  std::unique_ptr<std::array<Voice, kMaxVoices>> voices_;  // the audio thread's (from the first post)
  std::array<Finished, kMaxVoices> finished_{};
  // The generation of the latest play on each voice, for VoiceLive; written under apiMutex_.
  std::array<std::atomic<uint32_t>, kMaxVoices> playGenerations_{};
};

class LibraryContext;
// The pool of `context` as one line for debug texts ("SE pool: not initialised" without one).
std::string DumpSePool(LibraryContext& context);

}  // namespace tavrine
