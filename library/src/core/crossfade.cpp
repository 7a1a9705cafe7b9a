#include "core/crossfade.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <sstream>

#include "core/audio_format.h"
#include "core/library_context.h"
#include "core/player.h"
#include "io/opus_source.h"
#include "io/stream_tags.h"

namespace tavrine {
namespace {

// Frames to render after a deck was seen stopping before it may leave the mix: its stop ramp
// (or the last period of its fade) has surely been heard by then.
constexpr uint64_t kRampMargin = 2 * kRampFrames;
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

bool Stopped(const Player& deck) {
  return !deck.Playing() && !deck.Paused();
}

uint64_t FadeFrames(int fadeMs) {
  return static_cast<uint64_t>(std::max(fadeMs, 0)) * kSamplesPerMs;
}

}  // namespace

Crossfade::Crossfade(LibraryContext& context) : context_(context) {}

Crossfade::~Crossfade() {
  std::vector<std::unique_ptr<Player>> decks;
  if (active_) decks.push_back(std::move(active_));
  if (fading_) decks.push_back(std::move(fading_));
  for (Retired& r : retired_)
    decks.push_back(std::move(r.deck));
  {
    Mixer::PublishLock publish = context_.mixer().Publish();
    for (auto& deck : decks)
      deck->StopUnwaited();
  }
  // The stop ramps are heard before the decks leave the mix (no click): the library frees them
  // once the mixer has rendered past the ramps, so nothing here waits for the audio (this may
  // run on the event thread, whose callbacks would wait behind it).
  if (!decks.empty()) context_.RetireDecks(std::move(decks), context_.mixer().RenderedFrames() + kRampMargin);
}

DeckOptions DeckOptions::FromFlags(int32_t flags) {
  DeckOptions options;
  options.loop = (flags & 1) != 0;
  options.loopTags = (flags & 2) != 0;  // TAVRINE_PLAY_LOOP_TAGS
  return options;
}

std::atomic<void (*)()> Crossfade::deckOpenedHookForTests{nullptr};

StreamOpener Crossfade::PathOpener(const char16_t* path) {
  return [this, path](std::string* cause) -> std::unique_ptr<OpusSource> {
    if (!path) {
      *cause = "the path is null";
      return nullptr;
    }
    return OpusSource::OpenFile(path, context_.fileBytes(), cause);
  };
}

std::unique_ptr<Player> Crossfade::OpenDeck(const StreamOpener& open, const DeckOptions& options,
                                            std::string* cause) {
  std::unique_ptr<OpusSource> source = open(cause);
  if (!source) return nullptr;
  LoopPoints region{-1, -1};
  if (options.loopTags &&
      FindLoopTags(source->Tags().comments, source->TotalSamples(), &region, cause) != LoopTagsResult::kFound)
    return nullptr;
  std::string noRoom;
  std::unique_ptr<Player> deck = Player::Create(context_, &noRoom);
  if (!deck) {
    *cause = "no deck for the track: " + noRoom;
    return nullptr;
  }
  context_.buses().Route(deck.get(), Bus());
  deck->SetLoop(options.loop);  // before the load, so that the block it decodes already knows
  deck->Load(std::move(source), region.start, region.end);
  deck->SetVolume(volume_);
  if (void (*hook)() = deckOpenedHookForTests.load()) hook();
  return deck;
}

bool Crossfade::Play(const StreamOpener& open, const DeckOptions& options, std::string* cause) {
  // Timed from the call: however long the stream takes to open, the deck is heard as if started
  // on the frame due now, in step with a player started just before.
  const uint64_t startFrame = context_.mixer().NextFrame();
  std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<Player> deck = OpenDeck(open, options, cause);
  if (!deck) return false;
  StartReplacing(std::move(deck), startFrame);
  return true;
}

void Crossfade::StartReplacing(std::unique_ptr<Player> deck, uint64_t startFrame) {
  deck->PrepareStart(startFrame);
  {
    Mixer::PublishLock publish = context_.mixer().Publish();
    if (active_) active_->Stop(0);
    if (fading_) fading_->Stop(0);
    deck->StartFadeIn(0);
    deck->Play(startFrame);
  }
  if (active_) Retire(std::move(active_), 0);
  if (fading_) Retire(std::move(fading_), 0);
  active_ = std::move(deck);
  paused_ = false;
  Housekeep();
}

bool Crossfade::MayCrossfade(std::string* cause) {
  Housekeep();
  if (fading_) {
    *cause = "a crossfade is already running (see OpusCrossfade_IsCrossfading)";
    return false;
  }
  if (!active_ || !active_->Playing()) {
    *cause = paused_ ? "the manager is paused" : "nothing is playing (start a track with OpusCrossfade_Play)";
    return false;
  }
  return true;
}

bool Crossfade::CrossfadeTo(const StreamOpener& open, int durationMs, const DeckOptions& options,
                            std::string* cause) {
  // Timed from the call, as Play: the new track is heard as if started on the frame due now.
  const uint64_t startFrame = context_.mixer().NextFrame();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!MayCrossfade(cause)) return false;
  std::unique_ptr<Player> deck = OpenDeck(open, options, cause);
  if (!deck) return false;
  StartCrossfade(std::move(deck), durationMs, startFrame);
  return true;
}

void Crossfade::StartCrossfade(std::unique_ptr<Player> deck, int durationMs, uint64_t startFrame) {
  deck->PrepareStart(startFrame);
  {
    // One publish: the fade-in and the fade-out start on the same frame, so
    // sin^2 + cos^2 = 1 holds through the whole fade.
    Mixer::PublishLock publish = context_.mixer().Publish();
    deck->StartFadeIn(durationMs);
    deck->Play(startFrame);
    active_->Stop(std::max(durationMs, 0));
  }
  fading_ = std::move(active_);
  active_ = std::move(deck);
  crossfadeDoneFrame_ = context_.mixer().RenderedFrames() + FadeFrames(durationMs) + kRampMargin;
  ScheduleHousekeeping();
}

void Crossfade::Stop(int fadeMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  {
    Mixer::PublishLock publish = context_.mixer().Publish();
    if (active_) active_->Stop(std::max(fadeMs, 0));
    if (fading_) fading_->Stop(std::max(fadeMs, 0));
  }
  if (fading_) Retire(std::move(fading_), fadeMs);
  paused_ = false;
  Housekeep();
}

void Crossfade::Pause(bool pause) {
  std::lock_guard<std::mutex> lock(mutex_);
  Mixer::PublishLock publish = context_.mixer().Publish();
  if (active_) active_->Pause(pause);
  if (fading_) fading_->Pause(pause);
  publish.unlock();
  // The fades stand still while paused, so their end moves on by the time spent paused.
  const uint64_t now = context_.mixer().RenderedFrames();
  const bool nowPaused = pause && active_;
  if (nowPaused && !paused_) pausedAtFrame_ = now;
  if (!nowPaused && paused_) crossfadeDoneFrame_ += now - pausedAtFrame_;
  paused_ = nowPaused;
  Housekeep();
}

void Crossfade::SetBus(Handle bus) {
  std::lock_guard<std::mutex> lock(mutex_);
  BusRoute::SetBus(bus);
  if (active_) context_.buses().Route(active_.get(), bus);
  if (fading_) context_.buses().Route(fading_.get(), bus);
}

void Crossfade::SetVolume(float volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  assert(volume >= 0.0f && volume <= 1.0f);  // bounded by the entry point (api/arguments.h)
  volume_ = volume;
  Mixer::PublishLock publish = context_.mixer().Publish();
  if (active_) active_->SetVolume(volume_);
  if (fading_) fading_->SetVolume(volume_);
}

float Crossfade::Volume() {
  std::lock_guard<std::mutex> lock(mutex_);
  return volume_;
}

bool Crossfade::IsPlaying() {
  std::lock_guard<std::mutex> lock(mutex_);
  Housekeep();
  return active_ && active_->Playing();
}

bool Crossfade::IsCrossfading() {
  std::lock_guard<std::mutex> lock(mutex_);
  Housekeep();
  return fading_ != nullptr;
}

int32_t Crossfade::PositionMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_) return 0;
  return static_cast<int32_t>(active_->PositionSamples() * 1000 / kSampleRate);
}

int Crossfade::DeckCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return DeckCountLocked();
}

int Crossfade::DeckCountLocked() const {
  return (active_ ? 1 : 0) + (fading_ ? 1 : 0) + static_cast<int>(retired_.size());
}

std::string Crossfade::DumpState() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream out;
  out << "  volume " << volume_ << (paused_ ? ", paused" : "") << (fading_ ? ", crossfading" : "")
      << ", decks " << DeckCountLocked() << " (retired " << retired_.size() << ")\n";
  if (active_) out << "  active deck:\n" << active_->DumpState();
  if (fading_) out << "  fading deck:\n" << fading_->DumpState();
  return out.str();
}

bool Crossfade::HousekeepIfIdle() {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  Housekeep();
  return true;
}

void Crossfade::Retire(std::unique_ptr<Player> deck, int fadeMs) {
  const uint64_t quiet = context_.mixer().RenderedFrames() + FadeFrames(fadeMs) + kRampMargin;
  retired_.push_back(Retired{std::move(deck), quiet});
}

void Crossfade::Housekeep() {
  if (fading_ && !paused_) {
    // The old deck stops itself when its fade-out reaches silence; the new deck's fade-in is
    // over when it stops fading (or its stream ended meanwhile).
    const bool oldDone = Stopped(*fading_);
    const bool newDone = !active_->Fading() || Stopped(*active_);
    // The old deck is quiet once its fade (or, for a crossfade of 0 ms, its stop ramp) has
    // surely played out: at once when that frame has passed.
    if (oldDone && newDone) retired_.push_back(Retired{std::move(fading_), crossfadeDoneFrame_});
  }
  const uint64_t now = context_.mixer().RenderedFrames();
  std::vector<std::unique_ptr<Player>> silent;
  for (auto it = retired_.begin(); it != retired_.end();) {
    if (Stopped(*it->deck) && now >= it->quietAfterFrame) {
      silent.push_back(std::move(it->deck));
      it = retired_.erase(it);
    } else {
      ++it;
    }
  }
  silent.clear();  // destroyed here: unregistered from the mixer and the decoder, then freed
  ScheduleHousekeeping();
}

void Crossfade::ScheduleHousekeeping() {
  // Work whose frame has passed but that is not done yet (a deck a period late to stop) is
  // looked at again after the next period rendered.
  const uint64_t soonest = context_.mixer().RenderedFrames() + 1;
  uint64_t next = kNever;
  for (const Retired& r : retired_)
    next = std::min(next, std::max(r.quietAfterFrame, soonest));
  if (fading_ && !paused_) next = std::min(next, std::max(crossfadeDoneFrame_, soonest));
  if (next != kNever) context_.mixer().WakeAtFrame(next);
}

}  // namespace tavrine
