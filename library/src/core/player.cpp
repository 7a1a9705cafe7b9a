#include "core/player.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/player_impl.h"

namespace tavrine {
namespace {

const char* StateName(PlayState s, bool paused) {
  if (s == PlayState::kPlaying) return paused ? "paused" : "playing";
  return s == PlayState::kEnded ? "ended" : "stopped";
}

}  // namespace

void Player::Impl::RequestData(int64_t target, bool continues) {
  NewEpoch();
  seekTarget = std::clamp<int64_t>(target, 0, total);
  continuation = continues;
  splice = spliceFailed = false;
}

// The loop or the repeat segment changed in a way the audio decoded ahead may already reflect:
// decode it again. At rate 1 from what is heard, joined without a ramp; a switch not yet taken
// is decoded again as it was asked (same target); when stretching, a ramped switch as for a
// rate change.
void Player::Impl::Redecode() {
  if (!hasSource || state == PlayState::kEnded) return;
  if (playingEpoch != epoch && !splice) {
    NewEpoch();
  } else if (rate != 1.0f) {
    RequestData(HeardPosition(), true);
  } else {
    NewEpoch();
    splice = true;
    spliceFailed = false;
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
  if (playingEpoch != epoch && !continuation && !splice) return seekTarget;
  return std::clamp<int64_t>(static_cast<int64_t>(position), 0, total);
}

void Player::Impl::ShowState() {
  constexpr auto r = std::memory_order_relaxed;
  view.hasSource.store(hasSource, r);
  view.state.store(state, r);
  view.paused.store(paused, r);
  view.muted.store(muted, r);
  view.loop.store(loop, r);
  view.volume.store(volume, r);
  view.pan.store(pan, r);
  view.rate.store(rate, r);
  view.rateMode.store(rateMode, r);
  view.highQuality.store(highQuality, r);
  view.fading.store(gains.Fading(), r);
  view.fadingIn.store(gains.FadingIn(), r);
  view.fadeGain.store(gains.FadeGain(), r);
  view.position.store(HeardPosition(), r);
  view.total.store(total, r);
  view.segmentStart.store(segmentStart, r);
  view.segmentEnd.store(segmentEnd, r);
  view.channels.store(channels, r);
  view.bitrate.store(bitrate, r);
  view.cueCount.store(cueCount, r);
  view.underruns.store(underruns, r);
}

// ---------------------------------------------------------------------------------------------
// The facade: setters under the publish lock, each publishing what getters read before it lets
// go; getters from that view, without the lock.

Player::Player(LibraryContext& context) : impl_(std::make_unique<Impl>(context)) {
  context.mixer().AddVoice(this);
  context.decoder().Add(this);
}

Player::~Player() {
  impl_->mixer.RemoveVoice(this);
  impl_->context.decoder().Remove(this);
}

void Player::SetEventTarget(uint64_t packedHandle) {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  impl_->eventTarget = packedHandle;
}

void Player::SetCallbacks(const PlayerCallbacks& callbacks) {
  std::lock_guard<std::mutex> lock(impl_->callbacksMutex);
  impl_->callbacks = callbacks;
}

PlayerCallbacks Player::Callbacks() const {
  std::lock_guard<std::mutex> lock(impl_->callbacksMutex);
  return impl_->callbacks;
}

void Player::Load(std::unique_ptr<OpusSource> source) {
  Impl& m = *impl_;
  std::shared_ptr<const OpusTagsInfo> tags = std::make_shared<OpusTagsInfo>(source->Tags());
  std::unique_ptr<OpusSource> old;
  {
    std::lock_guard<std::mutex> decodeLock(m.decodeMutex);
    {
      Mixer::PublishLock lock = m.mixer.Publish();
      m.hasSource = true;
      m.state = PlayState::kStopped;
      m.paused = false;
      m.total = source->TotalSamples();
      m.channels = source->Channels();
      m.bitrate = source->Bitrate();
      m.segmentStart = m.segmentEnd = -1;
      m.cueCount = 0;
      m.resetFadeOnSwitch = true;
      m.RequestData(0, false);
      m.ShowState();
    }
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

void Player::PrepareStart(uint64_t startFrame) {
  Impl& m = *impl_;
  if (m.view.state.load(std::memory_order_relaxed) == PlayState::kPlaying) return;
  const uint64_t now = m.mixer.RenderedFrames();
  uint64_t late = now > startFrame ? now - startFrame : 0;
  if (late > kMaxStartCatchUpFrames) late = 0;  // it will play from its beginning
  // The frames it skips to catch up, the period it is heard in, and the margin at which the
  // audio thread wakes the decode worker.
  const uint64_t frames = late + static_cast<uint64_t>(LibraryContext::kPeriodFrames);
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
  bool ready;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    if (!m.hasSource) return false;
    bool wasRunning = m.state == PlayState::kPlaying && !m.startOnResume;
    m.startOnResume = false;
    // Played again after its end, the stream is asked for from 0 only now, so nothing of it is
    // decoded yet: it is heard from its first sample once it is, not timed from the call (which
    // would skip the frames rendered while it is decoded).
    const bool again = m.state == PlayState::kEnded;
    if (again) m.RequestData(0, false);
    if (!wasRunning) {
      // No period is being rendered while the lock is held: the next one starts at this frame.
      m.startFrame = again ? Impl::kNoStart : startFrame == kStartNow ? m.mixer.RenderedFrames() : startFrame;
      m.startAnchored = false;
    }
    m.state = PlayState::kPlaying;
    m.paused = false;
    // Woken now, the event thread (or the decode worker) could take the caller's CPU before its
    // next call, a second start that should land on this frame: the next period wakes it.
    if (!wasRunning) m.Queue(Event::Kind::kStarted);
    m.ShowState();
    // Prepared: the audio thread wakes the worker once the ring falls to its refill mark.
    ready = m.startReadyEpoch.load(std::memory_order_relaxed) == m.epoch;
  }
  if (!ready) m.context.decoder().Wake();
  return true;
}

void Player::Stop(int fadeMs) {
  Impl& m = *impl_;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    if (!m.hasSource) return;
    bool wasRunning = m.state == PlayState::kPlaying && !m.startOnResume;
    m.startOnResume = false;
    if (fadeMs > 0 && wasRunning && !m.paused) {
      StartFadeOut(fadeMs);
      m.stopWhenFadedOut = true;
    } else {
      m.state = PlayState::kStopped;
      m.paused = false;
      m.resetFadeOnSwitch = true;
      m.RequestData(0, false);
    }
    if (wasRunning) m.Post(Event::Kind::kStopped);
    m.ShowState();
  }
  m.context.decoder().Wake();
}

void Player::Pause(bool pause) {
  Impl& m = *impl_;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    if (pause && m.state == PlayState::kEnded) m.startOnResume = true;
    const bool starts = !pause && m.startOnResume && m.state != PlayState::kStopped;
    m.paused = pause;
    if (pause) m.startFrame = Impl::kNoStart;  // a start paused before it was heard: no catching up
    if (starts) {
      m.startOnResume = false;
      if (m.state == PlayState::kEnded) m.RequestData(0, false);  // as Play: again from 0
      m.state = PlayState::kPlaying;
      m.Post(Event::Kind::kStarted);
    }
    m.ShowState();
    if (!starts) return;
  }
  m.context.decoder().Wake();
}

void Player::SetLoop(bool loop) {
  Impl& m = *impl_;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    if (m.loop == loop) return;
    m.loop = loop;
    const bool matters = m.MayBeDecoded(m.total, true);  // the decoded audio may reach the end
    if (matters) m.Redecode();
    m.ShowState();
    if (!matters) return;
  }
  m.context.decoder().Wake();
}

void Player::Seek(int64_t sample) {
  Impl& m = *impl_;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    if (!m.hasSource) return;
    if (m.state == PlayState::kEnded) {
      // The end is no longer where it stands: paused at the target, a resume plays from there.
      m.state = PlayState::kPlaying;
      m.paused = m.startOnResume = true;
    }
    m.RequestData(sample, false);
    m.ShowState();
  }
  m.context.decoder().Wake();
}

void Player::SetVolume(float volume) {
  if (std::isnan(volume)) return;
  Mixer::PublishLock lock = impl_->mixer.Publish();
  impl_->volume = std::clamp(volume, 0.0f, 1.0f);
  impl_->ShowState();
}

void Player::SetMute(bool mute) {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  impl_->muted = mute;
  impl_->ShowState();
}

void Player::SetPan(float pan) {
  if (std::isnan(pan)) return;
  Mixer::PublishLock lock = impl_->mixer.Publish();
  impl_->pan = std::clamp(pan, -1.0f, 1.0f);
  impl_->ShowState();
}

// Fades start on the audio thread's gains under the publish lock, so they run from the next
// frame mixed, in step with any other change made under the same lock.
void Player::StartFadeIn(int durationMs) {
  Impl& m = *impl_;
  Mixer::PublishLock lock = m.mixer.Publish();
  m.stopWhenFadedOut = m.resetFadeOnSwitch = false;
  m.gains.StartFadeIn(int64_t{durationMs} * kSamplesPerMs);
  m.ShowState();
}

void Player::StartFadeOut(int durationMs) {
  Impl& m = *impl_;
  Mixer::PublishLock lock = m.mixer.Publish();
  m.stopWhenFadedOut = m.resetFadeOnSwitch = false;
  m.gains.StartFadeOut(int64_t{durationMs} * kSamplesPerMs);  // from the gain now to 0
  m.ShowState();
}

bool Player::SetRate(float rate, RateMode mode, bool highQuality) {
  if (std::isnan(rate)) return false;
  rate = std::clamp(rate, kMinRate, kMaxRate);
  Impl& m = *impl_;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    if (rate == m.rate && (rate == 1.0f || (mode == m.rateMode && highQuality == m.highQuality))) return true;
    m.rate = rate;
    m.rateMode = mode;
    m.highQuality = highQuality;
    if (m.hasSource) {
      bool ended = m.state == PlayState::kEnded;
      m.RequestData(m.HeardPosition(), !ended && (m.playingEpoch == m.epoch || m.splice));
    }
    m.ShowState();
  }
  m.context.decoder().Wake();
  return true;
}

bool Player::SetRepeatSegment(int64_t start, int64_t end) {
  Impl& m = *impl_;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    start = std::clamp<int64_t>(start, 0, m.total);
    end = std::clamp<int64_t>(end, 0, m.total);
    if (end <= start) return false;
    if (start == m.segmentStart && end == m.segmentEnd) return true;
    // Decoded audio may wrap at the old end, or run past the new one.
    bool matters =
        m.MayBeDecoded(end, m.loop) || (m.segmentStart >= 0 && m.MayBeDecoded(m.segmentEnd, m.loop));
    m.segmentStart = start;
    m.segmentEnd = end;
    if (matters) m.Redecode();
    m.ShowState();
    if (!matters) return true;
  }
  m.context.decoder().Wake();
  return true;
}

void Player::ClearRepeatSegment() {
  Impl& m = *impl_;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    if (m.segmentStart < 0) return;
    bool matters = m.MayBeDecoded(m.segmentEnd, m.loop);  // decoded audio may wrap there
    m.segmentStart = m.segmentEnd = -1;
    if (matters) m.Redecode();
    m.ShowState();
    if (!matters) return;
  }
  m.context.decoder().Wake();
}

bool Player::AddCue(int64_t sample, int32_t id) {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  if (impl_->cueCount >= kMaxCues) return false;
  impl_->cues[impl_->cueCount++] = Cue{std::max<int64_t>(sample, 0), id};
  impl_->ShowState();
  return true;
}

void Player::ClearCues() {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  impl_->cueCount = 0;
  impl_->ShowState();
}

bool Player::Playing() const {
  const PlayerView& v = impl_->view;
  return v.state.load(std::memory_order_relaxed) == PlayState::kPlaying &&
         !v.paused.load(std::memory_order_relaxed);
}

#define TAVRINE_GETTER(type, name, field)                     \
  type Player::name() const {                                 \
    return impl_->view.field.load(std::memory_order_relaxed); \
  }
TAVRINE_GETTER(bool, Paused, paused)
TAVRINE_GETTER(bool, Muted, muted)
TAVRINE_GETTER(float, Volume, volume)
TAVRINE_GETTER(float, Pan, pan)
TAVRINE_GETTER(float, Rate, rate)
TAVRINE_GETTER(bool, Fading, fading)
TAVRINE_GETTER(int64_t, PositionSamples, position)
TAVRINE_GETTER(int64_t, TotalSamples, total)
TAVRINE_GETTER(int, Channels, channels)
TAVRINE_GETTER(int32_t, Bitrate, bitrate)
#undef TAVRINE_GETTER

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
