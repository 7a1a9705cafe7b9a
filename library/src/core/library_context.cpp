#include "core/library_context.h"

#include <algorithm>
#include <limits>

#include "core/crossfade.h"
#include "core/player.h"
#include "core/render_stream.h"
#include "core/sample_ring.h"
#include "core/se_pool.h"
#include "core/source.h"
#include "io/host_stream.h"
#include "io/output_device.h"
#include "support/process.h"

namespace tavrine {
namespace {
std::mutex g_lifecycle;  // serialises Init and Finalize
// True on the event thread, for its whole life: Init and Finalize test it before they take
// g_lifecycle, which a Finalize on another thread holds while it waits for the callbacks.
thread_local bool t_onEventThread = false;
constexpr char kFromCallback[] = "called from a player callback: ";

// The instance, and the entry points in progress, counted so that Finalize can wait for them.
struct Gate {
  std::mutex mutex;
  std::condition_variable idle;
  // The one pointer to the instance, set while the library is up: written under `mutex` (and
  // g_lifecycle), read under `mutex` by a LibraryUse and without a lock by Current().
  std::atomic<LibraryContext*> current{nullptr};
  bool finalizing = false;
  int uses = 0;
  // The lock-free side (RenderUse): open while the library is up and not being finalized; the
  // holds in progress, counted before `renderOpen` is read, so that Finalize, which closes it
  // before it reads the count, either sees a hold or is seen by it. The last hold to leave a
  // closed gate posts `renderIdle` (a system semaphore: no lock on the host's audio thread).
  std::atomic<bool> renderOpen{false};
  std::atomic<int> renderUses{0};
  WakeSignal renderIdle;
  // ForkCount() when the library came up: while it is the same, no fork has made this process.
  std::atomic<uint64_t> forksAtInit{0};
};
Gate g_gate;

// The process that brought the library up, while it is up (0 when down, and on Windows). In a
// child made by fork none of the library's threads runs, and any of its locks may be held by a
// thread that is gone: there the library takes no lock at all (see ReleaseInherited).
std::atomic<long> g_upInProcess{0};
// Set in a child that released a library inherited through fork: it stays down in that process.
std::atomic<bool> g_releasedAfterFork{false};
constexpr char kForkedAway[] =
    "the library was initialised in another process (fork) and does not run in this one (only "
    "Opus_FinalizeAll works here)";
constexpr char kForkedNoInit[] =
    "the library was initialised in another process (fork) and cannot be brought up again in this one";

bool InheritedThroughFork() {
  const long owner = g_upInProcess.load(std::memory_order_acquire);
  return owner != 0 && owner != CurrentProcessId();
}

// In a child made by fork: marks the library down without joining its threads (they do not exist
// here), running no destructor and taking no lock, since any lock may be held for ever by a
// thread that is gone. Everything the instance owns is left allocated, deliberately: the device,
// the players and their buffers, the decoded clips and the file bytes. False in the process that
// brought the library up.
bool ReleaseInherited() {
  if (!InheritedThroughFork()) return false;
  g_gate.current.store(nullptr);
  g_upInProcess.store(0);
  g_releasedAfterFork.store(true);
  t_onEventThread = false;  // forked from a callback: this thread is the child's only one
  return true;
}

// Why a use in a child made by fork is refused: after ReleaseInherited the library is down there,
// before it the instance belongs to the parent. Null in the process that brought it up.
const char* ForkRefusal() noexcept {
  if (g_releasedAfterFork.load(std::memory_order_relaxed)) return kNotInitialised;
  if (InheritedThroughFork()) return kForkedAway;
  return nullptr;
}

}  // namespace

LibraryUse::LibraryUse() {
  if ((cause_ = ForkRefusal()) != nullptr) return;
  std::lock_guard<std::mutex> lock(g_gate.mutex);
  if (g_gate.finalizing) {
    cause_ = "the library is being finalized (Opus_FinalizeAll is running)";
  } else if (!g_gate.current.load(std::memory_order_relaxed)) {
    cause_ = kNotInitialised;
  } else {
    context_ = g_gate.current.load(std::memory_order_relaxed);
    ++g_gate.uses;
  }
}

LibraryUse::~LibraryUse() {
  if (!context_) return;
  std::lock_guard<std::mutex> lock(g_gate.mutex);
  if (--g_gate.uses == 0) g_gate.idle.notify_all();
}

RenderUse::RenderUse() noexcept {
  // The fork checks as a LibraryUse's, asking for the process id only once a fork was seen.
  if (ForkCount() != g_gate.forksAtInit.load(std::memory_order_relaxed) &&
      (cause_ = ForkRefusal()) != nullptr)
    return;
  g_gate.renderUses.fetch_add(1, std::memory_order_seq_cst);
  counted_ = true;
  if (!g_gate.renderOpen.load(std::memory_order_seq_cst)) {
    // Down, or a Finalize has begun: which of the two, from the lock-free state alone.
    cause_ = g_gate.current.load(std::memory_order_acquire)
                 ? "the library is being finalized (Opus_FinalizeAll is running)"
                 : kNotInitialised;
    return;
  }
  context_ = g_gate.current.load(std::memory_order_acquire);
}

RenderUse::~RenderUse() {
  if (!counted_) return;
  if (g_gate.renderUses.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      !g_gate.renderOpen.load(std::memory_order_seq_cst))
    g_gate.renderIdle.Post();
}

bool LibraryContext::Init(const InitOptions& options, std::string* cause) {
  if (InheritedThroughFork() || g_releasedAfterFork.load()) {
    *cause = kForkedNoInit;
    return false;
  }
  if (t_onEventThread) {
    *cause = std::string(kFromCallback) + "the library is already initialised (its callbacks are running)";
    return false;
  }
  std::lock_guard<std::mutex> lock(g_lifecycle);
  if (g_gate.current.load()) {
    *cause = "the library is already initialised (call Opus_FinalizeAll first)";
    return false;
  }
  // From here on a child forked by another thread knows that it inherited a library (starting
  // or up), and takes none of its locks.
  struct MarkUp {
    bool done = false;
    MarkUp() { g_upInProcess.store(CurrentProcessId(), std::memory_order_release); }
    ~MarkUp() {
      if (!done) g_upInProcess.store(0);
    }
  } markUp;
  WatchForks();
  g_gate.forksAtInit.store(ForkCount(), std::memory_order_relaxed);
  std::unique_ptr<LibraryContext> context(new LibraryContext());
  if (!context->Start(options, cause)) return false;
  std::lock_guard<std::mutex> gateLock(g_gate.mutex);
  g_gate.current.store(context.release(), std::memory_order_release);
  g_gate.renderOpen.store(true, std::memory_order_seq_cst);
  markUp.done = true;
  return true;
}

bool LibraryContext::Finalize(std::string* cause) {
  if (ReleaseInherited()) return true;
  if (g_releasedAfterFork.load()) return true;  // down in this child
  if (t_onEventThread) {
    *cause = std::string(kFromCallback) +
             "the teardown waits for the callbacks to return (call it from another thread)";
    return false;
  }
  if (InsideHostStreamCallback()) {
    *cause =
        "called from a source's IO callback: the teardown waits for the read that called it (call it from "
        "another thread)";
    return false;
  }
  std::lock_guard<std::mutex> lock(g_lifecycle);
  LibraryContext* context = g_gate.current.load();
  if (!context) return true;
  {
    std::unique_lock<std::mutex> gateLock(g_gate.mutex);
    g_gate.finalizing = true;
    g_gate.renderOpen.store(false, std::memory_order_seq_cst);
    g_gate.idle.wait(gateLock, [] { return g_gate.uses == 0; });
  }
  // The renders in progress end (each takes a period at most); posts left over from a render
  // that ended as the gate closed only cost a look.
  while (g_gate.renderUses.load(std::memory_order_seq_cst) != 0)
    g_gate.renderIdle.Wait();
  if (context->mode_ == OutputMode::kHost) {
    // No Opus_Render comes any more: the teardown's commands are taken in by the threads that
    // post them instead of waiting for a period.
    context->mixer_.SetAudioThread(false);
  }
  // Whatever happens below (an allocation failing mid-teardown), the library ends up down and
  // callable again.
  struct Reopen {
    ~Reopen() {
      {
        std::lock_guard<std::mutex> gateLock(g_gate.mutex);
        g_gate.current.store(nullptr);
        g_gate.finalizing = false;
      }
      g_upInProcess.store(0);  // once the gate's lock is free
    }
  } reopen;
  // The managers first: their decks are players outside the table. One still held by the event
  // thread's housekeeping is freed there, before Stop has joined that thread.
  for (std::shared_ptr<Crossfade>& manager : context->crossfades_.RemoveAll())
    manager.reset();
  std::shared_ptr<SePool> pool;  // the last reference: no call on the pool is left
  {
    std::lock_guard<std::mutex> poolLock(context->sePoolMutex_);
    pool = context->TakeSePool();
  }
  pool.reset();  // unregisters from the mixer, then frees the clips
  for (auto& [handle, player] : context->players_.Snapshot()) {
    context->players_.Remove(handle);
    context->WaitForCallbacksOf(handle);
    player.reset();
  }
  // The sources: stale first, so that no onLoaded starts for them, then the loader stops (a load
  // in progress at its next read; the queued ones are abandoned, their streams closed there).
  for (auto& [handle, source] : context->sources_.Snapshot()) {
    source->Cancel();
    context->sources_.Remove(handle);
    context->WaitForCallbacksOf(handle);
    source.reset();
  }
  context->loader_.Stop();
  {
    // Gone for Current() before the threads stop; new uses stay refused until Reopen.
    std::lock_guard<std::mutex> gateLock(g_gate.mutex);
    g_gate.current.store(nullptr);
  }
  context->Stop();
  delete context;
  return true;
}

LibraryContext* LibraryContext::Current() {
  return g_gate.current.load(std::memory_order_acquire);
}

void LibraryContext::SetSePool(std::shared_ptr<SePool> pool) {
  sePool_ = std::move(pool);
  std::lock_guard<std::mutex> lock(dispatchMutex_);
  seVoices_ = sePool_.get();
}

std::shared_ptr<SePool> LibraryContext::TakeSePool() {
  {
    // Delivery checks a voice under the dispatch lock only: once out of it, the pool may go.
    std::lock_guard<std::mutex> lock(dispatchMutex_);
    seVoices_ = nullptr;
  }
  return std::move(sePool_);
}

LibraryContext::LibraryContext() : pcmBudget_(std::make_shared<PcmBudget>(SePool::kDefaultCacheBytes)) {}

LibraryContext::~LibraryContext() = default;

bool LibraryContext::Start(const InitOptions& options, std::string* cause) {
  mode_ = options.output;
  if (options.periodFrames > 0) periodFrames_ = options.periodFrames;
  switch (mode_) {
    case OutputMode::kDevice: {
      clock_.SetRate(kSampleRate);
      DeviceRequest request;
      request.periodFrames = periodFrames_;
      request.name = options.device;
      deviceOutput_ = std::make_unique<DeviceOutput>(mixer_, clock_);
      if (!deviceOutput_->Open(
              request, options.restAfterFrames,
              [this](OutputEvent event, const std::string& detail) { PostOutputEvent(event, detail); },
              cause)) {
        deviceOutput_.reset();
        return false;
      }
      if (deviceOutput_->PeriodFrames() > 0) periodFrames_ = deviceOutput_->PeriodFrames();
      break;
    }
    case OutputMode::kHost:
    case OutputMode::kOffline:
      clock_.SetRate(options.sampleRate);
      stream_ = RenderStream::Create(mixer_, offline() ? &decoder_ : nullptr, options.sampleRate,
                                     periodFrames_, clock_, cause);
      if (!stream_) return false;
      break;
  }
  if (!offline()) {
    decoder_.SetHelpMark(ChunkRing::kRefillMark / 2);
    decoder_.StartThread();
  }
  output_ = Handle{HandleKind::kOutput, 0, NextHandleGeneration()};
  mixer_.SetFrameSignal(&eventWake_);
  eventThread_ = std::thread([this] { EventThreadMain(); });
  return true;
}

bool LibraryContext::DevicesRefused(const char* what, std::string* cause) const {
  if (mode_ != OutputMode::kDevice) {
    *cause =
        std::string(mode_ == OutputMode::kHost ? "the host renders (TAVRINE_OUTPUT_HOST)"
                                               : "the library renders offline (TAVRINE_OUTPUT_OFFLINE)") +
        ": no device is opened with this output, so " + what;
    return true;
  }
  return false;
}

bool LibraryContext::EnumerateDevices(int* count, std::string* cause) {
  if (DevicesRefused("there are no devices to list", cause)) return false;
  return deviceOutput_->EnumerateDevices(count, cause);
}

bool LibraryContext::DeviceName(int index, std::string* name, std::string* cause) {
  if (DevicesRefused("there are no device names", cause)) return false;
  return deviceOutput_->DeviceName(index, name, cause);
}

bool LibraryContext::SetOutputDevice(const std::string& name, std::string* cause) {
  if (DevicesRefused("there is no device to switch", cause)) return false;
  return deviceOutput_->SetOutputDevice(name, cause);
}

bool LibraryContext::OutputDeviceName(std::string* name, std::string* cause) {
  if (DevicesRefused("there is no device in use", cause)) return false;
  return deviceOutput_->ChosenDevice(name, cause);
}

void LibraryContext::SetOutputCallback(OutputCallback callback) {
  std::unique_lock<std::mutex> lock(dispatchMutex_);
  outputCallback_ = callback;
  outputCallbackSet_.store(callback.onOutput != nullptr, std::memory_order_release);
  if (!OnEventThread()) dispatchCv_.wait(lock, [&] { return !outputCallbackInFlight_; });
}

void LibraryContext::PostOutputEvent(OutputEvent kind, const std::string& detail) {
  if (!outputCallbackSet_.load(std::memory_order_acquire)) return;  // nobody to tell
  Event event;
  event.kind = Event::Kind::kOutput;
  event.cueId = kind;
  event.target = output_;
  {
    // The details go in the events' order: each delivery takes the first.
    std::lock_guard<std::mutex> lock(outputDetailMutex_);
    outputDetails_.push_back(detail);
    if (!events_.Push(event)) {
      outputDetails_.pop_back();
      return;
    }
  }
  postedCount_.fetch_add(1, std::memory_order_release);
  eventWake_.Post();
}

void LibraryContext::Stop() {
  eventStop_.store(true);
  eventWake_.Post();
  dispatchCv_.notify_all();
  if (eventThread_.joinable()) eventThread_.join();
  // Retired decks still waiting for their frame go now, before the device closes (a manager
  // the event thread freed last may have handed its decks over only just before it ended).
  std::vector<RetiredDeck> retired;
  {
    std::lock_guard<std::mutex> lock(retiredMutex_);
    retired.swap(retired_);
  }
  retired.clear();
  if (deviceOutput_) deviceOutput_->Close();
  stream_.reset();
  decoder_.StopThread();
}

bool LibraryContext::RenderOffline(float* out, int frames) {
  if (!offline()) return false;
  const uint64_t total = static_cast<uint64_t>(std::max(frames, 0));
  while (frames > 0) {
    int n = std::min(frames, kPeriodFrames);
    decoder_.RunPass();
    mixer_.Render(out, n);
    out += 2 * n;
    frames -= n;
  }
  clock_.Advance(total);
  HousekeepAfterOfflineRender();
  return true;
}

void LibraryContext::HousekeepAfterOfflineRender() {
  // The crossfades' housekeeping and the decks whose ramp has been rendered go now, on the
  // rendering thread, so that what an offline render leaves behind does not depend on when the
  // event thread runs: it does the same when woken, and whichever comes first does the work (a
  // manager held by a call, perhaps on this thread, is left to a later render).
  std::lock_guard<std::mutex> housekeeping(housekeepMutex_);
  HousekeepCrossfades();
  FreeRetiredDecks();
}

LibraryContext::RenderRefusal LibraryContext::Render(float* out, int frames) noexcept {
  if (!stream_) return RenderRefusal::kDevice;
  if (rendering_.exchange(true, std::memory_order_acquire)) return RenderRefusal::kBusy;
  if (mode_ == OutputMode::kHost && !hostRendering_) {
    // From the first call on the host's thread renders as a device's callback would: posting
    // threads wait for its periods. Before it they took their changes in themselves, so that a
    // host setting up before its audio starts waits for nothing.
    hostRendering_ = true;
    mixer_.SetAudioThread(true);
  }
  stream_->Render(out, frames);
  rendering_.store(false, std::memory_order_release);
  if (offline()) {
    try {
      HousekeepAfterOfflineRender();
    } catch (...) {
      // Out of memory freeing decks: a later render or the event thread frees them.
    }
  }
  return RenderRefusal::kNone;
}

void LibraryContext::PostEvent(const Event& event) {
  if (!events_.Push(event)) return;  // the queue was full: counted as dropped
  postedCount_.fetch_add(1, std::memory_order_release);
  eventWake_.Post();
}

void LibraryContext::QueueEvent(const Event& event) {
  if (!events_.Push(event)) return;
  postedCount_.fetch_add(1, std::memory_order_release);
  mixer_.WakeAtFrame(mixer_.RenderedFrames() + 1);  // the mixer posts the event thread's signal
}

void LibraryContext::FlushEvents() {
  if (OnEventThread()) return;
  uint64_t target = postedCount_.load(std::memory_order_acquire);
  std::unique_lock<std::mutex> lock(dispatchMutex_);
  if (deliveredCount_ < target) eventWake_.Post();  // events queued without a wake-up, no period since
  dispatchCv_.wait(lock, [&] { return deliveredCount_ >= target || eventStop_.load(); });
}

void LibraryContext::WaitForCallbacksOf(Handle target) {
  if (OnEventThread()) return;  // a callback destroying its own player
  std::unique_lock<std::mutex> lock(dispatchMutex_);
  if (inFlightTarget_ != target) return;
  // The delivery in flight ends; those after it are not waited for (they took the target's
  // callbacks after the caller's change), so a storm of events cannot hold the caller here.
  const uint64_t delivered = deliveredCount_;
  dispatchCv_.wait(lock, [&] { return deliveredCount_ != delivered; });
}

void LibraryContext::SetSourceCallback(SourceCallback callback) {
  std::unique_lock<std::mutex> lock(dispatchMutex_);
  sourceCallback_ = callback;
  if (!OnEventThread()) dispatchCv_.wait(lock, [&] { return !sourceCallbackInFlight_; });
}

void LibraryContext::SetSeEndCallback(SeEndCallback callback) {
  std::unique_lock<std::mutex> lock(dispatchMutex_);
  seEndCallback_ = callback;
  seEndCallbackSet_.store(callback.onEnded != nullptr, std::memory_order_release);
  if (!OnEventThread()) dispatchCv_.wait(lock, [&] { return !seEndCallbackInFlight_; });
}

EventPoster LibraryContext::SeEnds() {
  EventPoster report;
  report.to = this;
  // On the audio thread the event thread is woken by the end of the period (one wake-up however
  // many sounds ended in it); elsewhere at once.
  report.post = [](void* to, const Event& event, bool audioThread) {
    auto* context = static_cast<LibraryContext*>(to);
    if (!context->seEndCallbackSet_.load(std::memory_order_acquire)) return;  // nobody to tell
    if (audioThread)
      context->QueueEvent(event);
    else
      context->PostEvent(event);
  };
  return report;
}

void LibraryContext::SetEventSink(HandleKind kind, EventSink* sink) {
  const int index = SinkIndex(kind);
  if (index < 0) return;  // players' events go to their callbacks
  std::unique_lock<std::mutex> lock(dispatchMutex_);
  EventSink* old = sinks_[index];
  sinks_[index] = sink;
  if (old && !OnEventThread()) dispatchCv_.wait(lock, [&] { return inFlightSink_ != old; });
}

std::string LibraryContext::OutputDescription() const {
  if (deviceOutput_) return deviceOutput_->Description();
  return std::string(offline() ? "offline render" : "host render") + ", no device, " +
         std::to_string(clock_.Rate()) + " Hz, " + std::to_string(periodFrames_) +
         " frames, limiter look-ahead " + std::to_string(Mixer::kLookAheadFrames) + " frames" +
         (stream_ ? stream_->Description() : std::string());
}

std::string LibraryContext::OutputFallbackReason() const {
  return deviceOutput_ ? deviceOutput_->FallbackReason() : std::string();
}

void LibraryContext::EventThreadMain() {
  NameThisThread("tavrine-events");
  t_onEventThread = true;
  for (;;) {
    eventWake_.Wait();
    // Posts fold into one wake-up: deliver everything queued, then the housekeeping.
    Event event;
    while (events_.Pop(&event))
      Deliver(event);
    if (mixer_.TakeFrameWake()) {
      try {
        std::lock_guard<std::mutex> housekeeping(housekeepMutex_);
        HousekeepCrossfades();
        FreeRetiredDecks();
      } catch (...) {
        mixer_.WakeAtFrame(mixer_.RenderedFrames() +
                           static_cast<uint64_t>(periodFrames_));  // out of memory: next period
      }
    }
    if (eventStop_.load()) return;  // after the drain: FlushEvents callers see their events out
  }
}

void LibraryContext::Deliver(const Event& event) {
  PlayerCallbacks callbacks;
  SourceCallback sourceCallback;
  SeEndCallback seEndCallback;
  OutputCallback outputCallback;
  std::string outputDetail;
  EventSink* sink = nullptr;
  bool deliver = false;
  if (event.kind == Event::Kind::kOutput) {
    std::lock_guard<std::mutex> lock(outputDetailMutex_);
    if (!outputDetails_.empty()) {
      outputDetail = std::move(outputDetails_.front());
      outputDetails_.erase(outputDetails_.begin());
    }
  }
  {
    std::lock_guard<std::mutex> lock(dispatchMutex_);
    // Looked up under the dispatch lock: a Destroy that made the handle stale before this
    // point is not called back; one after it waits in WaitForCallbacksOf.
    if (event.target.kind == HandleKind::kPlayer) {
      if (std::shared_ptr<Player> player = players_.Lookup(event.target)) {
        callbacks = player->Callbacks();
        inFlightTarget_ = event.target;
        deliver = true;
      }
    } else if (event.target.kind == HandleKind::kSource) {
      if (sourceCallback_.onLoaded && event.kind == Event::Kind::kLoaded && sources_.Lookup(event.target)) {
        sourceCallback = sourceCallback_;
        inFlightTarget_ = event.target;
        sourceCallbackInFlight_ = true;
        deliver = true;
      }
    } else if (event.kind == Event::Kind::kSeEnded) {
      if (seEndCallback_.onEnded && event.target.kind == HandleKind::kSeVoice) {
        seEndCallback = seEndCallback_;
        inFlightTarget_ = event.target;
        seEndCallbackInFlight_ = true;
        deliver = true;
      }
    } else if (event.kind == Event::Kind::kOutput) {
      if (outputCallback_.onOutput && event.target == output_) {
        outputCallback = outputCallback_;
        inFlightTarget_ = event.target;
        outputCallbackInFlight_ = true;
        deliver = true;
      }
    } else if (const int index = SinkIndex(event.target.kind);
               index >= 0 && sinks_[index] && TargetLive(event.target)) {
      sink = sinks_[index];
      inFlightTarget_ = event.target;
      inFlightSink_ = sink;
      deliver = true;
    }
  }
  if (deliver) {
    try {
      if (sink)
        sink->OnEvent(event);
      else if (outputCallback.onOutput)
        outputCallback.onOutput(event.cueId, outputDetail.c_str(), outputCallback.user);
      else if (seEndCallback.onEnded)
        seEndCallback.onEnded(SePool::VoiceHandle(event.target), event.cueId, seEndCallback.user);
      else if (sourceCallback.onLoaded)
        sourceCallback.onLoaded(reinterpret_cast<::OpusSource*>(static_cast<uintptr_t>(event.target.Pack())),
                                event.cueId, sourceCallback.user);
      else
        Call(callbacks, event);
    } catch (...) {
      // A callback of C++ code that threw: nothing can carry it to the host, and letting it
      // leave this thread would end the process. The event counts as delivered.
    }
  }
  {
    std::lock_guard<std::mutex> lock(dispatchMutex_);
    inFlightTarget_ = Handle{};
    inFlightSink_ = nullptr;
    sourceCallbackInFlight_ = false;
    seEndCallbackInFlight_ = false;
    outputCallbackInFlight_ = false;
    ++deliveredCount_;
  }
  dispatchCv_.notify_all();
}

void LibraryContext::Call(const PlayerCallbacks& callbacks, const Event& event) {
  {
    switch (event.kind) {
      case Event::Kind::kStarted:
        if (callbacks.onStarted) callbacks.onStarted(callbacks.user);
        break;
      case Event::Kind::kStopped:
        if (callbacks.onStopped) callbacks.onStopped(callbacks.user);
        break;
      case Event::Kind::kStreamEnded:
        if (callbacks.onStreamEnded) callbacks.onStreamEnded(callbacks.user);
        break;
      case Event::Kind::kCuePoint:
        if (callbacks.onCuePoint) callbacks.onCuePoint(event.cueId, callbacks.user);
        break;
      case Event::Kind::kLoaded:   // a source's, never a player's
      case Event::Kind::kSeEnded:  // an SE play's
      case Event::Kind::kOutput:   // the output's
        break;
    }
  }
}

int LibraryContext::SinkIndex(HandleKind kind) {
  switch (kind) {
    case HandleKind::kCrossfade:
      return 0;
    case HandleKind::kSeVoice:
      return 1;
    case HandleKind::kOutput:
      return 3;
    default:  // players (their callbacks), sources (the host's onLoaded) and foreign kinds
      return -1;
  }
}

bool LibraryContext::TargetLive(Handle target) {
  switch (target.kind) {
    case HandleKind::kCrossfade:
      return crossfades_.Lookup(target) != nullptr;
    case HandleKind::kSeVoice:
      return seVoices_ && seVoices_->VoiceLive(target);
    case HandleKind::kOutput:
      return target == output_;
    default:  // players and sources are looked up by Deliver itself
      return false;
  }
}

void LibraryContext::HousekeepCrossfades() {
  // Every manager frees what has gone quiet and asks the mixer again for its next due frame. One
  // busy with a call is not waited for (the call may take long, opening a file): it is visited
  // again a period later.
  for (auto& [handle, manager] : crossfades_.Snapshot()) {
    if (!manager->HousekeepIfIdle())
      mixer_.WakeAtFrame(mixer_.RenderedFrames() + static_cast<uint64_t>(periodFrames_));
  }
}

void LibraryContext::RetireDecks(std::vector<std::unique_ptr<Player>> decks, uint64_t quietAfterFrame) {
  {
    std::lock_guard<std::mutex> lock(retiredMutex_);
    retired_.reserve(retired_.size() + decks.size());
    for (std::unique_ptr<Player>& deck : decks)
      retired_.push_back(RetiredDeck{std::move(deck), quietAfterFrame});
  }
  mixer_.WakeAtFrame(quietAfterFrame);  // the mixer posts the event thread's signal then
}

size_t LibraryContext::RetiredDecks() {
  std::lock_guard<std::mutex> lock(retiredMutex_);
  return retired_.size();
}

void LibraryContext::FreeRetiredDecks() {
  std::vector<std::unique_ptr<Player>> quiet;
  {
    std::lock_guard<std::mutex> lock(retiredMutex_);
    if (retired_.empty()) return;
    const uint64_t now = mixer_.RenderedFrames();
    uint64_t next = std::numeric_limits<uint64_t>::max();
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (now >= it->quietAfterFrame) {
        quiet.push_back(std::move(it->deck));
        it = retired_.erase(it);
      } else {
        next = std::min(next, it->quietAfterFrame);
        ++it;
      }
    }
    if (!retired_.empty()) mixer_.WakeAtFrame(next);
  }
  quiet.clear();  // outside the lock: each leaves the mixer and the decode worker, then is freed
}

}  // namespace tavrine
