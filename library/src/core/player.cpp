#include "core/player.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <sstream>
#include <thread>

#include "core/player_impl.h"

namespace tavrine {
namespace {

const char* StateName(PlayState s, bool paused) {
  if (s == PlayState::kPlaying) return paused ? "paused" : "playing";
  return s == PlayState::kEnded ? "ended" : "stopped";
}

}  // namespace

void Player::Impl::RequestData(int64_t target, bool continues) {
  NewRequest(Request{request.epoch + 1, continues ? Request::From::kHeard : Request::From::kTarget,
                     std::clamp<int64_t>(target, 0, total)});
  joinFailed = false;
}

// The loop or the repeat segment changed in a way the audio decoded ahead may already reflect:
// decode it again. At rate 1 from what is heard, joined without a ramp; a switch not yet taken
// is decoded again as it was asked (same target); when stretching, a ramped switch as for a
// rate change.
void Player::Impl::Redecode() {
  if (!hasSource || state == PlayState::kEnded) return;
  // Not heard yet (a switch not taken, or taken with none of its audio played): asked again as
  // it was, so a change right after a seek or a load applies from the seek's target.
  const bool unheard =
      playingEpoch != request.epoch || (awaitingFirstData && request.from != Request::From::kHeard);
  if (unheard && request.from != Request::From::kJoin) {
    NewRequest(Request{request.epoch + 1, request.from, request.target});
  } else if (rate != 1.0f) {
    RequestData(HeardPosition(), true);
  } else {
    NewRequest(Request{request.epoch + 1, Request::From::kJoin, request.target});
    joinFailed = false;
  }
}

// Whether source position x may lie within the audio decoded ahead of what is heard: a request's
// lookahead (and the chunk playing) at the fastest rate, past the end to the start when `wraps`.
// When stretching, add what the stretcher holds: input it took but has not turned into output.
bool Player::Impl::MayBeDecoded(int64_t x, bool wraps) const {
  constexpr int64_t kLookahead =
      int64_t{ChunkRing::kAheadChunks + 1} * AudioChunk::kMaxFrames * static_cast<int64_t>(kMaxRate);
  constexpr int64_t kStretcherHolds = 16384;  // its windows, and one read of input
  const int64_t kReach = kLookahead + (rate != 1.0f ? kStretcherHolds : 0);
  const int64_t p = HeardPosition();
  if (x >= p && x - p <= kReach) return true;
  return wraps && total - p <= kReach && x <= kReach - (total - p);
}

int64_t Player::Impl::HeardPosition() const {
  if (state == PlayState::kEnded) return total;
  if (playingEpoch != request.epoch && request.from == Request::From::kTarget) return request.target;
  return std::clamp<int64_t>(static_cast<int64_t>(position), 0, total);
}

void Player::Impl::ShowState() {
  constexpr auto r = std::memory_order_relaxed;
  view.hasSource.store(hasSource, r);
  view.state.store(state, r);
  view.paused.store(paused, r);
  view.fading.store(gains.Fading(), r);
  view.fadingIn.store(gains.FadingIn(), r);
  view.fadeGain.store(gains.FadeGain(), r);
  view.position.store(HeardPosition(), r);
  view.total.store(total, r);
  view.segmentStart.store(segmentStart, r);
  view.segmentEnd.store(segmentEnd, r);
  view.bitrate.store(bitrate, r);
  view.cueCount.store(cueCount, r);
  view.underruns.store(underruns, r);
  published.Write(Snapshot{request, total, segmentStart, segmentEnd, loop, rate, rateMode, highQuality,
                           timeline, position});
}

void Player::Impl::PublishedControls::Write(const Snapshot& s) {
  // Release stores after the odd count: a reader whose acquire load sees any new field also sees
  // the count odd or moved on, and reads again (no standalone fence, which TSan cannot follow).
  constexpr auto w = std::memory_order_release;
  const uint32_t at = sequence_.load(std::memory_order_relaxed);
  sequence_.store(at + 1, std::memory_order_relaxed);  // odd: a write is under way
  epoch_.store(s.request.epoch, w);
  from_.store(s.request.from, w);
  target_.store(s.request.target, w);
  total_.store(s.total, w);
  segmentStart_.store(s.segmentStart, w);
  segmentEnd_.store(s.segmentEnd, w);
  loop_.store(s.loop, w);
  rate_.store(s.rate, w);
  mode_.store(s.mode, w);
  highQuality_.store(s.highQuality, w);
  timeline_.store(s.timeline, w);
  position_.store(s.position, w);
  sequence_.store(at + 2, w);
}

Player::Impl::Snapshot Player::Impl::PublishedControls::Read() const {
  // Acquire loads: the count's second load cannot move before them.
  constexpr auto r = std::memory_order_acquire;
  for (;;) {
    const uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1u) {
      std::this_thread::yield();  // the audio thread is inside the write: a few stores
      continue;
    }
    Snapshot s{Request{epoch_.load(r), from_.load(r), target_.load(r)},
               total_.load(r),
               segmentStart_.load(r),
               segmentEnd_.load(r),
               loop_.load(r),
               rate_.load(r),
               mode_.load(r),
               highQuality_.load(r),
               timeline_.load(r),
               position_.load(r)};
    if (sequence_.load(std::memory_order_relaxed) == before) return s;
  }
}

// ---------------------------------------------------------------------------------------------
// The facade: each setter posts its change as a command; the audio thread runs it at the start
// of its next period, and the setter returns once it has (so the getters show it), except for
// the plain values (volume, mute, pan), which the getters show at once and the next period
// takes. Getters read the view, without a lock.

std::unique_ptr<Player> Player::Create(LibraryContext& context, std::string* cause) {
  std::unique_ptr<Player> player(new Player(context));
  if (!context.mixer().AddVoice(player.get())) {
    *cause = "too many voices in the mixer (" + std::to_string(Mixer::kMaxVoices) + ")";
    return nullptr;  // never mixed nor decoded: the destructor has nothing to remove
  }
  player->impl_->mixed = true;
  context.decoder().Add(player.get());
  return player;
}

Player::Player(LibraryContext& context) : impl_(std::make_unique<Impl>(context)) {}

Player::~Player() {
  if (impl_->mixed) impl_->mixer.RemoveVoice(this);
  impl_->context.decoder().Remove(this);
}

void Player::SetEventTarget(Handle target) {
  impl_->Call(0, [target](Impl& m) {
    m.eventTarget = target;
    return 0;
  });
}

void Player::SetCallbacks(const PlayerCallbacks& callbacks) {
  std::lock_guard<std::mutex> lock(impl_->callbacksMutex);
  impl_->callbacks = callbacks;
}

PlayerCallbacks Player::Callbacks() const {
  std::lock_guard<std::mutex> lock(impl_->callbacksMutex);
  return impl_->callbacks;
}

void Player::Load(std::unique_ptr<OpusSource> source, int64_t segmentStart, int64_t segmentEnd) {
  Impl& m = *impl_;
  std::shared_ptr<const OpusTagsInfo> tags = source->SharedTags();
  std::unique_ptr<OpusSource> old;
  {
    std::lock_guard<std::mutex> decodeLock(m.decodeMutex);
    const int64_t total = source->TotalSamples();
    const int32_t bitrate = source->Bitrate();
    const bool segment = segmentStart >= 0 && segmentStart < segmentEnd && segmentEnd <= total;
    const int64_t a = segment ? segmentStart : -1, b = segment ? segmentEnd : -1;
    m.Call(0, [total, bitrate, a, b](Impl& p) {
      p.hasSource = true;
      p.state = PlayState::kStopped;
      p.paused = false;
      p.total = total;
      p.bitrate = bitrate;
      p.segmentStart = a;
      p.segmentEnd = b;
      p.cueCount = 0;
      p.stopAt = Impl::kNoStop;
      p.resetFadeOnSwitch = true;
      p.RequestData(0, false);
      return 0;
    });
    std::lock_guard<std::mutex> tagsLock(m.tagsMutex);
    m.tags.swap(tags);
    old = std::move(m.source);
    m.source = std::move(source);
    m.decodeEpoch = 0;
    m.loopCacheStart = m.loopCacheEnd = -1;
    m.fromLoopCache = false;
  }
  // The first block now, so that a start needs no decoding: once the audio thread has played
  // down to the refill mark it wakes the worker for the rest. Woken now only when the block did
  // not fit (older requests' data fills the ring).
  bool decoded;
  {
    std::lock_guard<std::mutex> decodeLock(m.decodeMutex);
    m.DecodeAhead(ChunkRing::kRefillChunks, ChunkRing::kRefillChunks);
    decoded = m.DecodedAhead(ChunkRing::kRefillChunks);
  }
  if (!decoded) m.context.decoder().Wake();
  // `old` and the previous tags are freed here, on the caller's thread.
}

bool Player::HasSource() const {
  return impl_->view.hasSource.load(std::memory_order_relaxed);
}

void Player::PrepareStart(int64_t startFrame) {
  Impl& m = *impl_;
  if (m.view.state.load(std::memory_order_relaxed) == PlayState::kPlaying) return;
  const auto now = static_cast<int64_t>(m.mixer.RenderedFrames());
  uint64_t late = now > startFrame ? static_cast<uint64_t>(now - startFrame) : 0;
  if (late > kMaxStartCatchUpFrames) late = 0;  // it will play from its beginning
  // The frames it skips to catch up, the period it is heard in (and the one its command may
  // miss), and the margin at which the audio thread wakes the decode worker.
  const uint64_t frames = late + 2 * static_cast<uint64_t>(m.context.PeriodFrames());
  const auto chunks = static_cast<uint32_t>((frames + AudioChunk::kMaxFrames - 1) / AudioChunk::kMaxFrames) +
                      ChunkRing::kRefillMark;
  // The decode worker busy with this player is producing its audio now: waiting for it (a whole
  // block, longer when the machine is busy) would only hold up what the caller does next, such
  // as a second start meant to land on the same frame. The start is timed either way.
  std::unique_lock<std::mutex> decodeLock(m.decodeMutex, std::try_to_lock);
  if (!decodeLock.owns_lock()) return;
  m.DecodeAhead(chunks, ChunkRing::kCapacity);
  if (m.DecodedAhead(chunks)) m.startReadyEpoch.store(m.decodeEpoch, std::memory_order_relaxed);
}

bool Player::Play(uint64_t startFrame) {
  Impl& m = *impl_;
  if (!HasSource()) return false;
  if (startFrame == kStartNow) startFrame = m.mixer.NextFrame();  // the frame of the call
  return m.PostStart(static_cast<int64_t>(startFrame), false);
}

bool Player::PlayAt(int64_t frame) {
  if (!HasSource()) return false;
  return impl_->PostStart(frame, true);
}

bool Player::Impl::PostStart(int64_t frame, bool scheduled) {
  // Not waited for: a second start right after (a deck meant for the same frame) is timed from
  // the same frame. Until the audio thread has taken it, the getters show it playing.
  Impl* self = this;
  const uint64_t ticket = playsPosted.fetch_add(1, std::memory_order_acq_rel) + 1;
  mixer.Post(
      [self, frame, scheduled, ticket] {
        Impl& p = *self;
        p.StartNow(frame, scheduled);
        p.ShowState();
        p.playsTaken.store(ticket, std::memory_order_release);
      },
      false);
  return true;
}

void Player::Impl::StartNow(int64_t frame, bool scheduled) {
  if (!hasSource) return;
  bool wasRunning = state == PlayState::kPlaying && !startOnResume;
  const bool resumes = wasRunning && paused;
  startOnResume = false;
  // Played again after its end, the stream is asked for from 0 only now, so nothing of it is
  // decoded yet: it is heard from its first sample once it is, not timed from the call (which
  // would skip the frames rendered while it is decoded). A scheduled start is timed all the same.
  const bool again = state == PlayState::kEnded;
  if (again) RequestData(0, false);
  if (!wasRunning) {
    start = PendingStart{again && !scheduled ? PendingStart::kNone : frame, false, 0};
  } else if (resumes && scheduled) {
    start = PendingStart{frame, false, 0};  // resumed on the frame asked for, from where it paused
  }
  state = PlayState::kPlaying;
  paused = false;
  // Woken now, the event thread could take the caller's CPU before its next call, a second
  // start that should land on this frame: the next period wakes it.
  if (!wasRunning) Queue(Event::Kind::kStarted);
  // Prepared: the audio thread wakes the worker once the ring falls to its refill mark.
  if (startReadyEpoch.load(std::memory_order_relaxed) != request.epoch) context.decoder().Wake();
}

bool Player::Impl::PlayPending() const {
  return playsPosted.load(std::memory_order_acquire) != playsTaken.load(std::memory_order_acquire);
}

void Player::Impl::StopNow(int fadeMs) {
  bool wasRunning = state == PlayState::kPlaying && !startOnResume;
  startOnResume = false;
  if (fadeMs > 0 && wasRunning && !paused) {
    FadeOut(fadeMs);
    stopWhenFadedOut = true;
  } else {
    state = PlayState::kStopped;
    paused = false;
    resetFadeOnSwitch = true;
    RequestData(0, false);
  }
  if (wasRunning) Post(Event::Kind::kStopped);
  // The worker is not woken for the way back to 0: a player stopped before it is destroyed (or
  // a deck retired) would have it seek and decode for nothing. It is decoded ahead when the
  // worker next wakes, or by the Play that needs it (PrepareStart, then the start's wake-up).
}

void Player::Stop(int fadeMs) {
  impl_->Call(0, [fadeMs](Impl& p) {
    p.stopAt = Impl::kNoStop;
    if (p.hasSource) p.StopNow(fadeMs);
    return 0;
  });
}

void Player::StopUnwaited() {
  Impl* self = impl_.get();
  self->mixer.Post(
      [self] {
        self->stopAt = Impl::kNoStop;
        if (self->hasSource) self->StopNow(0);
        self->ShowState();
      },
      false);
}

void Player::StopAt(int64_t frame) {
  Impl* self = impl_.get();
  self->mixer.Post([self, frame] { self->stopAt = frame; }, false);
}

void Player::Pause(bool pause) {
  impl_->Call(0, [pause](Impl& p) {
    if (pause && p.state == PlayState::kEnded) p.startOnResume = true;
    const bool starts = !pause && p.startOnResume && p.state != PlayState::kStopped;
    p.paused = pause;
    if (pause) p.start.frame = PendingStart::kNone;  // paused before it was heard: no catching up
    if (starts) {
      p.startOnResume = false;
      if (p.state == PlayState::kEnded) p.RequestData(0, false);  // as Play: again from 0
      p.state = PlayState::kPlaying;
      p.Post(Event::Kind::kStarted);
      p.context.decoder().Wake();
    }
    return 0;
  });
}

// Not waited for (a game may set it every frame): shown at once, taken by the next period.
void Player::SetLoop(bool loop) {
  Impl* self = impl_.get();
  Mixer::PublishLock lock = self->mixer.Publish();
  self->view.loop.store(loop, std::memory_order_relaxed);
  self->mixer.Post(
      [self, loop] {
        Impl& p = *self;
        if (p.loop == loop) return;
        p.loop = loop;
        if (p.MayBeDecoded(p.total, true)) {  // the decoded audio may reach the end
          p.Redecode();
          p.context.decoder().Wake();
        }
        p.ShowState();
      },
      false);
}

void Player::Seek(int64_t sample) {
  impl_->Call(0, [sample](Impl& p) {
    if (!p.hasSource) return 0;
    if (p.state == PlayState::kEnded) {
      // The end is no longer where it stands: paused at the target, a resume plays from there.
      p.state = PlayState::kPlaying;
      p.paused = p.startOnResume = true;
    }
    p.RequestData(sample, false);
    p.context.decoder().Wake();
    return 0;
  });
}

// Plain values: shown at once, taken by the next period, nobody waits.
void Player::SetVolume(float volume) {
  assert(volume >= 0.0f && volume <= 1.0f);  // bounded by the entry point (api/arguments.h)
  Impl* self = impl_.get();
  Mixer::PublishLock lock = self->mixer.Publish();
  self->view.volume.store(volume, std::memory_order_relaxed);
  self->mixer.Post([self, volume] { self->volume = volume; }, false);
}

void Player::SetMute(bool mute) {
  Impl* self = impl_.get();
  Mixer::PublishLock lock = self->mixer.Publish();
  self->view.muted.store(mute, std::memory_order_relaxed);
  self->mixer.Post([self, mute] { self->muted = mute; }, false);
}

void Player::SetPan(float pan) {
  assert(pan >= -1.0f && pan <= 1.0f);  // bounded by the entry point
  Impl* self = impl_.get();
  Mixer::PublishLock lock = self->mixer.Publish();
  self->view.pan.store(pan, std::memory_order_relaxed);
  self->mixer.Post([self, pan] { self->pan = pan; }, false);
}

// Fades start on the audio thread's gains, from the next frame mixed, in step with any other
// change posted under the same publish scope.
void Player::Impl::FadeOut(int durationMs) {
  stopWhenFadedOut = resetFadeOnSwitch = false;
  gains.StartFadeOut(int64_t{durationMs} * kSamplesPerMs);  // from the gain now to 0
}

void Player::StartFadeIn(int durationMs) {
  impl_->Call(0, [durationMs](Impl& p) {
    p.stopWhenFadedOut = p.resetFadeOnSwitch = false;
    p.gains.StartFadeIn(int64_t{durationMs} * kSamplesPerMs);
    return 0;
  });
}

void Player::StartFadeOut(int durationMs) {
  impl_->Call(0, [durationMs](Impl& p) {
    p.FadeOut(durationMs);
    return 0;
  });
}

// Not waited for (a game may follow an engine's speed every frame): shown at once, taken by the
// next period.
void Player::SetRate(float rate, RateMode mode, bool highQuality) {
  assert(rate >= kMinRate && rate <= kMaxRate);  // bounded by the entry point
  Impl* self = impl_.get();
  Mixer::PublishLock lock = self->mixer.Publish();
  self->view.rate.store(rate, std::memory_order_relaxed);
  self->view.rateMode.store(mode, std::memory_order_relaxed);
  self->view.highQuality.store(highQuality, std::memory_order_relaxed);
  self->mixer.Post([self, rate, mode, highQuality] { self->ChangeRate(rate, mode, highQuality); }, false);
}

void Player::Impl::ChangeRate(float newRate, RateMode mode, bool hq) {
  const bool same = newRate == rate && (newRate == 1.0f || (mode == rateMode && hq == highQuality));
  if (!same) {
    rate = newRate;
    rateMode = mode;
    highQuality = hq;
    if (hasSource) {
      const bool ended = state == PlayState::kEnded;
      RequestData(HeardPosition(),
                  !ended && (playingEpoch == request.epoch || request.from == Request::From::kJoin));
    }
    context.decoder().Wake();
  }
  ShowState();
}

bool Player::SetRepeatSegment(int64_t start, int64_t end) {
  return impl_->Call(true, [start, end](Impl& p) {
    const int64_t a = std::clamp<int64_t>(start, 0, p.total);
    const int64_t b = std::clamp<int64_t>(end, 0, p.total);
    if (b <= a) return false;
    if (a == p.segmentStart && b == p.segmentEnd) return true;
    // Decoded audio may wrap at the old end, or run past the new one or into the new start (the
    // region is entered as at a wrap: see ReadThroughWraps).
    bool matters = p.MayBeDecoded(b, p.loop) || p.MayBeDecoded(a, p.loop) ||
                   (p.segmentStart >= 0 && p.MayBeDecoded(p.segmentEnd, p.loop));
    p.segmentStart = a;
    p.segmentEnd = b;
    if (matters) {
      p.Redecode();
      p.context.decoder().Wake();
    }
    return true;
  });
}

void Player::ClearRepeatSegment() {
  impl_->Call(0, [](Impl& p) {
    if (p.segmentStart < 0) return 0;
    bool matters = p.MayBeDecoded(p.segmentEnd, p.loop);  // decoded audio may wrap there
    p.segmentStart = p.segmentEnd = -1;
    if (matters) {
      p.Redecode();
      p.context.decoder().Wake();
    }
    return 0;
  });
}

bool Player::AddCue(int64_t sample, int32_t id) {
  const int64_t at = std::max<int64_t>(sample, 0);
  return impl_->Call(true, [at, id](Impl& p) {
    if (p.cueCount >= kMaxCues) return false;
    p.cues[p.cueCount++] = Cue{at, id};
    return true;
  });
}

void Player::ClearCues() {
  impl_->Call(0, [](Impl& p) {
    p.cueCount = 0;
    return 0;
  });
}

bool Player::Playing() const {
  if (impl_->PlayPending()) return true;
  const PlayerView& v = impl_->view;
  return v.state.load(std::memory_order_relaxed) == PlayState::kPlaying &&
         !v.paused.load(std::memory_order_relaxed);
}

bool Player::Paused() const {
  return !impl_->PlayPending() && impl_->view.paused.load(std::memory_order_relaxed);
}

int64_t Player::PositionSamples() const {
  const PlayerView& v = impl_->view;
  // A start from the end not taken yet plays again from 0.
  if (impl_->PlayPending() && v.state.load(std::memory_order_relaxed) == PlayState::kEnded) return 0;
  return v.position.load(std::memory_order_relaxed);
}

#define TAVRINE_GETTER(type, name, field)                     \
  type Player::name() const {                                 \
    return impl_->view.field.load(std::memory_order_relaxed); \
  }
TAVRINE_GETTER(bool, Muted, muted)
TAVRINE_GETTER(float, Volume, volume)
TAVRINE_GETTER(float, Pan, pan)
TAVRINE_GETTER(float, Rate, rate)
TAVRINE_GETTER(bool, Fading, fading)
TAVRINE_GETTER(int64_t, TotalSamples, total)
TAVRINE_GETTER(int32_t, Bitrate, bitrate)
#undef TAVRINE_GETTER

int Player::Channels() const {
  // The links' channel counts are fixed when the source is opened; the source is replaced only
  // under the tags lock, which the audio thread never takes.
  const int64_t at = PositionSamples();
  std::lock_guard<std::mutex> lock(impl_->tagsMutex);
  return impl_->source ? impl_->source->ChannelsAt(at) : 0;
}

std::shared_ptr<const OpusTagsInfo> Player::Tags() const {
  std::lock_guard<std::mutex> lock(impl_->tagsMutex);
  return impl_->tags;
}

std::string Player::DumpState() const {
  // From the published view, like the getters: no lock the audio thread waits for.
  constexpr auto r = std::memory_order_relaxed;
  const PlayerView& v = impl_->view;
  struct Facts {
    bool hasSource, paused, muted, loop;
    PlayState state;
    int64_t position, total, segmentStart, segmentEnd;
    float volume, pan, rate, fadeGain;
    bool fading, fadingIn;
    RateMode rateMode;
    bool highQuality;
    int cueCount;
    uint32_t buffered;
    uint64_t underruns;
  } f{v.hasSource.load(r),   v.paused.load(r),   v.muted.load(r),    v.loop.load(r),
      v.state.load(r),       v.position.load(r), v.total.load(r),    v.segmentStart.load(r),
      v.segmentEnd.load(r),  v.volume.load(r),   v.pan.load(r),      v.rate.load(r),
      v.fadeGain.load(r),    v.fading.load(r),   v.fadingIn.load(r), v.rateMode.load(r),
      v.highQuality.load(r), v.cueCount.load(r), impl_->ring.Size(), v.underruns.load(r)};
  std::ostringstream s;
  auto ms = [](int64_t samples) { return samples / kSamplesPerMs; };
  s << "state " << (f.hasSource ? StateName(f.state, f.paused) : "no file") << ", position " << ms(f.position)
    << " / " << ms(f.total) << " ms (" << f.position << " / " << f.total << " samples)\n";
  s << "volume " << f.volume << (f.muted ? " (muted)" : "") << ", pan " << f.pan << ", fade gain "
    << f.fadeGain
    << (!f.fading    ? ""
        : f.fadingIn ? " (fading in)"
                     : " (fading out)")
    << "\n";
  s << "rate " << f.rate
    << (f.rate == 1.0f                     ? " (direct)"
        : f.rateMode == RateMode::kStretch ? " (time-stretch"
                                           : " (varispeed")
    << (f.rate == 1.0f  ? ""
        : f.highQuality ? ", best quality)"
                        : ", quick seek)")
    << ", loop " << (f.loop ? "on" : "off") << ", segment ";
  if (f.segmentStart >= 0)
    s << ms(f.segmentStart) << "-" << ms(f.segmentEnd) << " ms";
  else
    s << "none";
  s << ", cues " << f.cueCount << "\n";
  s << "buffered " << f.buffered << "/" << ChunkRing::kAheadChunks << " chunks, underruns " << f.underruns
    << "\n";
  {
    // The source is replaced only under the tags lock, which the audio thread never takes.
    std::lock_guard<std::mutex> tagsLock(impl_->tagsMutex);
    if (impl_->source) s << impl_->source->DebugText() << "\n";
  }
  return s.str();
}

void Player::MixInto(float* out, int frames) {
  impl_->MixInto(out, frames);
}
uint32_t Player::Urgency() const noexcept {
  return impl_->Urgency();
}

bool Player::Fill() {
  return impl_->Fill();
}

}  // namespace tavrine
