// The one library instance: brought up by Opus_InternalInit, torn down by Opus_FinalizeAll.
// It owns everything the C API hands out or reaches: the mixer, the output device (or none,
// offline), the decode worker, the event thread, the table of players, the table of crossfade
// managers and the SE pool (when OpusSePool_Init made one). Handles of both tables carry
// process-wide generations, so a handle from before a re-init is refused by the new instance.
//
// The event thread ("tavrine-events") sleeps on a WakeSignal and wakes only for work: an event
// posted (PostEvent posts the signal), or a frame the crossfade managers asked for rendered
// (the mixer posts the same signal). Each wake-up delivers every queued event, then, when the
// mixer says a frame was due, lets every crossfade manager free the decks gone quiet.
//
// Delivery is by the kind of the event's target handle: a player's events go to its callbacks;
// a crossfade manager's, an SE voice's and the output's to the sink set for the kind
// (SetEventSink; none by default, as no public callbacks exist for them yet); a source's
// "loaded" event to the host's onLoaded (SetSourceCallback). Either way the target's generation
// is checked first, under the dispatch lock: an event of a destroyed, replaced or earlier object
// is dropped. The end of an SE play goes to the host's end callback (SetSeEndCallback) however
// its voice was reused since: each play is reported once.
//
// The objects below the entry points get the instance, or the part of it they use (the mixer,
// the bytes cache), when they are made; only the entry points (api/) and tests reach it through
// Current() or a LibraryUse.
//
// Threads: Init and Finalize from any thread (serialised), never from a callback: there both fail
// at once, without waiting for a Finalize running on another thread (which waits for them).
// Entry points reach the instance through a LibraryUse, which Finalize waits for: a call either
// runs against a live instance to its end or is refused with a text, never half-way through a
// teardown. Current() (api/, tests) and the accessors between Init and Finalize. PostEvent is
// lock-free (audio thread ok).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/audio_format.h"
#include "core/buses.h"
#include "core/decode_worker.h"
#include "core/device_output.h"
#include "core/event_queue.h"
#include "core/handles.h"
#include "core/mixer.h"
#include "core/output_clock.h"
#include "core/source_loader.h"
#include "io/file_bytes.h"
#include "io/se_clip_cache.h"
#include "support/wake_signal.h"

struct OpusSource;  // the C API's source handle (tavrine.h)

namespace tavrine {

class Crossfade;
class Player;
struct PlayerCallbacks;
class RenderStream;
class SePool;
class Source;

// The host's onLoaded callback (Opus_SetSourceCallback), called with the source's handle.
struct SourceCallback {
  void (*onLoaded)(::OpusSource* source, int32_t ok, void* user) = nullptr;
  void* user = nullptr;
};

// The host's SE end callback (OpusSePool_SetCallback), called with the voice handle and the
// reason of each play's end.
struct SeEndCallback {
  void (*onEnded)(int32_t voiceHandle, int32_t reason, void* user) = nullptr;
  void* user = nullptr;
};

// The host's output callback (Opus_SetOutputCallback): the event and its detail text.
struct OutputCallback {
  void (*onOutput)(int32_t event, const char* detail, void* user) = nullptr;
  void* user = nullptr;
};

// Where the mix goes (Opus_InitEx's output).
enum class OutputMode {
  kDevice,   // SDL's device; its callback renders
  kHost,     // no device: the host's audio thread renders through Render (real-time safe)
  kOffline,  // no device, no decode threads: Render (and RenderOffline) decode inline, on the
             // caller's thread, so the same calls give the same audio every time
};

struct InitOptions {
  OutputMode output = OutputMode::kDevice;
  // What Render delivers (HOST, OFFLINE): the 48 kHz mix converted to it when it differs.
  int sampleRate = kSampleRate;
  // The period: asked of the device (which may give another), the mix's step in Render. 0 is
  // kPeriodFrames. Internal callers may go past the public range (a test of a device's long
  // period); RenderOffline steps by kPeriodFrames regardless.
  int periodFrames = 0;
  // The device by SDL's name (UTF-8); empty: the system default.
  std::string device;
  // DEVICE: quiet frames (nothing needing time) after which the device rests; 0: never.
  uint64_t restAfterFrames = kSampleRate;
};

class LibraryContext {
 public:
  // The period asked of the device (10 ms), and the step of RenderOffline. What the device
  // gave is PeriodFrames().
  static constexpr int kPeriodFrames = tavrine::kPeriodFrames;

  // The most frames one Render hands out.
  static constexpr int kMaxRenderFrames = 8192;

  // Brings the library up; false with `cause` set when it is up already (always so from a
  // callback on the event thread) or the output fails.
  static bool Init(const InitOptions& options, std::string* cause);
  // Refuses new uses, waits for the uses in progress, destroys every crossfade manager, the SE
  // pool and every player, closes the device and stops the threads. True (nothing done)
  // when the library is down; false with `cause` from a callback on the event thread, which
  // the teardown would have to wait for.
  static bool Finalize(std::string* cause);
  // The instance between Init and Finalize, else null.
  static LibraryContext* Current();

  Mixer& mixer() { return mixer_; }
  DecodeWorker& decoder() { return decoder_; }
  HandleTable<Player>& players() { return players_; }
  HandleTable<Crossfade>& crossfades() { return crossfades_; }
  // The mix buses and where voices are routed.
  Buses& buses() { return buses_; }
  // The sources the host holds handles of, and the thread that loads the asynchronous ones.
  HandleTable<Source>& sources() { return sources_; }
  SourceLoader& loader() { return loader_; }
  // The decoded PCM kept with the sources, counted against the SE cache's limit.
  const std::shared_ptr<PcmBudget>& pcmBudget() const { return pcmBudget_; }
  // Replaces the host's onLoaded callback. When it returns, the callback it replaced is not
  // running, unless it made this very call (from the event thread).
  void SetSourceCallback(SourceCallback callback);
  // Replaces the host's SE end callback, with the same guarantee.
  void SetSeEndCallback(SeEndCallback callback);
  // Where an SE pool of this instance reports its ends (events for SetSeEndCallback's callback).
  EventPoster SeEnds();
  // The SE pool's place: null until OpusSePool_Init fills it (SetSePool), emptied by TakeSePool;
  // sePoolMutex() held for all three. A call on the pool holds its own reference, without the
  // place's lock (a first play decodes). Its voices are event targets while it is in place.
  std::mutex& sePoolMutex() { return sePoolMutex_; }
  std::shared_ptr<SePool> sePool() { return sePool_; }
  void SetSePool(std::shared_ptr<SePool> pool);
  std::shared_ptr<SePool> TakeSePool();
  // ---- Devices (DEVICE mode; each fails with `cause` in the others). Any thread but the
  // audio thread; serialised among themselves.
  // Asks SDL for its output devices now; their names are kept for DeviceName.
  bool EnumerateDevices(int* count, std::string* cause);
  // The name (UTF-8) at `index` of the last enumeration (made now when none was).
  bool DeviceName(int index, std::string* name, std::string* cause);
  // Moves the output to the device of SDL's name `name` (empty: the system default): the new one
  // is opened, the old one ramped out and closed, the new one started with a ramp in; the mix,
  // every voice and the output clock go on. Posts kOutputSwitched with the new device's name.
  // Nothing changes when `name` is the device in use, or when the new one does not open.
  bool SetOutputDevice(const std::string& name, std::string* cause);
  // The device chosen (empty: the system default).
  bool OutputDeviceName(std::string* name, std::string* cause);
  // DEVICE mode: the device and its keeper (null in the other modes).
  DeviceOutput* deviceOutput() { return deviceOutput_.get(); }
  // Replaces the host's output callback, with the guarantee of SetSourceCallback.
  void SetOutputCallback(OutputCallback callback);
  // Queues an output event and its detail for the output callback (none set: dropped). Not on
  // the audio thread (the detail is kept in a locked list).
  void PostOutputEvent(OutputEvent event, const std::string& detail);

  // The output as an event target: a handle of this instance only.
  Handle output() const { return output_; }
  OutputMode mode() const { return mode_; }
  bool offline() const { return mode_ == OutputMode::kOffline; }
  // Frames the mix is rendered by at a time: the device's period as SDL opened it, or the
  // period Render steps by (HOST, OFFLINE): what a start must have decoded to be heard through
  // its first period, and how far "the next period" lies.
  int PeriodFrames() const { return periodFrames_; }
  // Frames that have left the library, at the output's rate (see OutputClock).
  const OutputClock& clock() const { return clock_; }
  // The bytes of the files the players, decks and SE clips opened, each held once.
  FileBytesCache& fileBytes() { return fileBytes_; }

  // Offline mode only: runs a decode pass and renders, period by period, `frames` stereo
  // frames into `out`, straight from the mixer (for tests that follow the mixer's frames).
  // Returns false (and renders nothing) in the other modes.
  bool RenderOffline(float* out, int frames);

  // Why Render refused.
  enum class RenderRefusal { kNone, kDevice, kBusy };
  // HOST and OFFLINE: fills `frames` (1..kMaxRenderFrames) interleaved stereo frames at the
  // output's rate and advances the output clock. One call at a time: one made while another
  // renders is refused (kBusy), as is every call with a device (kDevice); the buffer is left
  // as it is then. In HOST mode it allocates nothing and takes no lock; in OFFLINE mode it
  // decodes and does the crossfades' housekeeping as RenderOffline does. Call it under a
  // RenderUse.
  RenderRefusal Render(float* out, int frames) noexcept;

  // Queues an event for the event thread and wakes it. Lock-free.
  void PostEvent(const Event& event);
  // Queues an event and leaves the event thread asleep until the next period has been rendered
  // (or a FlushEvents): waking it now could hand the caller's CPU to it in the middle of a call
  // that must be quick, such as the first of two starts meant for one frame. Lock-free.
  void QueueEvent(const Event& event);
  // Blocks until every event posted before the call has been delivered (tests, teardown).
  void FlushEvents();
  // Waits until the callback of `target` (a handle of any kind) running now, if any, has returned
  // (at once when that callback made this very call). Call after the handle went stale, or after
  // a player's callbacks were replaced: then none of the old ones runs or is running.
  void WaitForCallbacksOf(Handle target);
  // Sends the events of targets of `kind` (not players or sources: theirs go to the host's
  // callbacks) to `sink`;
  // null drops them. After it returns the sink it replaced is not running, unless it made this
  // very call. Internal: no public callbacks exist for these kinds yet.
  void SetEventSink(HandleKind kind, EventSink* sink);
  bool OnEventThread() const { return std::this_thread::get_id() == eventThread_.get_id(); }
  // Times the event thread woke so far, and events lost to a full queue (debug texts, tests).
  uint64_t EventThreadWakeups() const { return eventWake_.Wakeups(); }
  uint64_t DroppedEvents() const { return events_.Dropped(); }

  // Takes the decks of a crossfade manager being destroyed, every one stopping already (its
  // short ramp at most): they are freed off the audio thread once `quietAfterFrame` mixer frames
  // have been rendered, by the event thread (woken by the mixer at that frame) or the teardown,
  // so the manager's destruction waits for no audio. Any thread but the audio thread.
  void RetireDecks(std::vector<std::unique_ptr<Player>> decks, uint64_t quietAfterFrame);
  // Decks taken by RetireDecks and not freed yet (tests, debug texts).
  size_t RetiredDecks();

  // Output facts for the debug texts.
  // e.g. "pulseaudio, 48000 Hz, 480 frames, limiter look-ahead 96 frames"
  std::string OutputDescription() const;
  // Why the silent dummy driver plays instead of the default device; empty when it does not.
  std::string OutputFallbackReason() const;
  uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }
  void CountUnderrun() { underruns_.fetch_add(1, std::memory_order_relaxed); }

  ~LibraryContext();

 private:
  LibraryContext();
  bool Start(const InitOptions& options, std::string* cause);
  void Stop();
  void EventThreadMain();
  void Deliver(const Event& event);
  static void Call(const PlayerCallbacks& callbacks, const Event& event);
  // Where a kind's sink is in sinks_ (-1: players, foreign kinds), and whether a target of a
  // kind with a sink is live. TargetLive under dispatchMutex_.
  static int SinkIndex(HandleKind kind);
  bool TargetLive(Handle target);
  void HousekeepCrossfades();
  // After an offline render: the crossfades' housekeeping and the retired decks that are due.
  void HousekeepAfterOfflineRender();
  // Frees the retired decks whose frame has been rendered; asks the mixer for the next one.
  void FreeRetiredDecks();

  FileBytesCache fileBytes_;
  std::shared_ptr<PcmBudget> pcmBudget_;  // made in the constructor, before the SE pool
  WakeSignal eventWake_;                  // before the mixer, which posts it
  Mixer mixer_;
  Buses buses_{mixer_};
  DecodeWorker decoder_;
  HandleTable<Player> players_{HandleKind::kPlayer};
  HandleTable<Crossfade> crossfades_{HandleKind::kCrossfade};
  HandleTable<Source> sources_{HandleKind::kSource};
  std::mutex sePoolMutex_;
  std::shared_ptr<SePool> sePool_;  // sePoolMutex_
  Handle output_;
  // DEVICE mode: the device, the chosen one and the keeper thread.
  std::unique_ptr<DeviceOutput> deviceOutput_;
  // Modes other than DEVICE: why devices cannot be used.
  bool DevicesRefused(const char* what, std::string* cause) const;
  std::unique_ptr<RenderStream> stream_;   // HOST, OFFLINE
  OutputMode mode_ = OutputMode::kDevice;  // set by Start, before any other thread runs
  int periodFrames_ = kPeriodFrames;       // set by Start, before any other thread runs
  OutputClock clock_;
  std::atomic<bool> rendering_{false};  // a Render is in progress
  bool hostRendering_ = false;          // HOST: Render has begun (its thread's)
  std::atomic<uint64_t> underruns_{0};
  struct RetiredDeck {
    std::unique_ptr<Player> deck;
    uint64_t quietAfterFrame;
  };
  // Held by the event thread through its housekeeping and by RenderOffline through its own, so
  // a render returns only after decks the event thread took to free are freed.
  std::mutex housekeepMutex_;
  std::mutex retiredMutex_;
  std::vector<RetiredDeck> retired_;  // retiredMutex_

  EventQueue events_;
  std::thread eventThread_;
  std::atomic<bool> eventStop_{false};
  std::mutex dispatchMutex_;
  std::condition_variable dispatchCv_;
  std::atomic<uint64_t> postedCount_{0};
  uint64_t deliveredCount_ = 0;  // guarded by dispatchMutex_
  Handle inFlightTarget_;        // guarded by dispatchMutex_; null = none
  // Guarded by dispatchMutex_: the sinks of the crossfade managers', SE voices' and the output's
  // events (slot 2 unused: sources' go to the host's onLoaded), the one running now, and the pool whose
  // voices are targets.
  std::array<EventSink*, 4> sinks_{};
  EventSink* inFlightSink_ = nullptr;
  const SePool* seVoices_ = nullptr;
  SourceCallback sourceCallback_;        // dispatchMutex_
  bool sourceCallbackInFlight_ = false;  // dispatchMutex_
  SeEndCallback seEndCallback_;          // dispatchMutex_
  bool seEndCallbackInFlight_ = false;   // dispatchMutex_
  // Whether seEndCallback_ has a function: without one an SE end is not even queued, so a
  // callback set later is not told of it (and the event thread is not woken for it).
  std::atomic<bool> seEndCallbackSet_{false};
  OutputCallback outputCallback_;        // dispatchMutex_
  bool outputCallbackInFlight_ = false;  // dispatchMutex_
  std::atomic<bool> outputCallbackSet_{false};
  // The details of the output events queued, in their order (each event takes the first).
  std::mutex outputDetailMutex_;
  std::vector<std::string> outputDetails_;  // outputDetailMutex_
  // Last: stopped by Finalize (its thread posts events and reads through the bytes cache).
  SourceLoader loader_{*this};
};

// An entry point's hold on the library instance: while one exists, Finalize waits. Refused (null
// context, `cause` set) when the library is down or being finalized.
class LibraryUse {
 public:
  LibraryUse();
  ~LibraryUse();
  LibraryUse(const LibraryUse&) = delete;
  LibraryUse& operator=(const LibraryUse&) = delete;
  LibraryContext* context() const { return context_; }
  const char* cause() const { return cause_; }

 private:
  LibraryContext* context_ = nullptr;
  const char* cause_ = nullptr;
};

// The hold of Opus_Render and Opus_GetOutputFrame: as a LibraryUse, but lock-free (no mutex,
// no allocation), so the host's audio thread may take it. Finalize refuses new ones from its
// start and waits for those in progress. Refused (null context, `cause` set) when the library
// is down or being finalized.
class RenderUse {
 public:
  RenderUse() noexcept;
  ~RenderUse();
  RenderUse(const RenderUse&) = delete;
  RenderUse& operator=(const RenderUse&) = delete;
  LibraryContext* context() const { return context_; }
  const char* cause() const { return cause_; }

 private:
  LibraryContext* context_ = nullptr;
  const char* cause_ = nullptr;
  bool counted_ = false;
};

constexpr char kNotInitialised[] = "the library is not initialised (call Opus_InternalInit first)";

// Shorthands for tests and the entry points.
// DEVICE mode with a device that never rests, for tests that count periods while nothing plays.
inline bool InitDeviceAwake(std::string* cause = nullptr) {
  std::string ignored;
  InitOptions options;
  options.restAfterFrames = 0;
  return LibraryContext::Init(options, cause ? cause : &ignored);
}
inline bool InitOffline(std::string* cause = nullptr) {
  std::string ignored;
  InitOptions options;
  options.output = OutputMode::kOffline;
  return LibraryContext::Init(options, cause ? cause : &ignored);
}

}  // namespace tavrine
