#include "core/crossfade.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include "core/library_context.h"
#include "core/player.h"
#include "io/opus_source.h"

namespace tavrine {
namespace {

// Frames to render after a deck was seen stopping before it may leave the mix: its stop ramp
// (or the last period of its fade) has surely been heard by then.
constexpr uint64_t kRampMargin = 2 * Player::kRampFrames;
constexpr auto kHousekeepingPeriod = std::chrono::milliseconds(20);

bool Stopped(const Player& deck) {
  return !deck.Playing() && !deck.Paused();
}

}  // namespace

Crossfade::Crossfade(LibraryContext& context) : context_(context) {
  housekeeper_ = std::thread([this] { HousekeepingThread(); });
}

Crossfade::~Crossfade() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  housekeeper_.join();

  std::vector<std::unique_ptr<Player>> decks;
  if (active_) decks.push_back(std::move(active_));
  if (fading_) decks.push_back(std::move(fading_));
  for (Retired& r : retired_)
    decks.push_back(std::move(r.deck));
  bool sounding = false;
  {
    Mixer::PublishLock publish = context_.mixer().Publish();
    for (auto& deck : decks) {
      sounding = sounding || deck->Playing();
      deck->Stop(0);
    }
  }
  // With a device, let the stop ramp play out before the decks leave the mix (no click).
  // Offline nobody renders, so there is nothing to wait for.
  if (sounding && !context_.offline()) std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

std::unique_ptr<Player> Crossfade::OpenDeck(const char16_t* path, bool loop, std::string* cause) {
  if (!path) {
    *cause = "the path is null";
    return nullptr;
  }
  std::unique_ptr<OpusSource> source = OpusSource::OpenFile(path, cause);
  if (!source) return nullptr;
  auto deck = std::make_unique<Player>(context_);
  deck->Load(std::move(source));
  deck->SetLoop(loop);
  deck->SetVolume(volume_);
  return deck;
}

bool Crossfade::Play(const char16_t* path, bool loop, std::string* cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<Player> deck = OpenDeck(path, loop, cause);
  if (!deck) return false;
  {
    Mixer::PublishLock publish = context_.mixer().Publish();
    if (active_) active_->Stop(0);
    if (fading_) fading_->Stop(0);
    deck->StartFadeIn(0);
    deck->Play();
  }
  if (active_) Retire(std::move(active_));
  if (fading_) Retire(std::move(fading_));
  active_ = std::move(deck);
  paused_ = false;
  Housekeep();
  return true;
}

bool Crossfade::CrossfadeTo(const char16_t* path, int durationMs, bool loop, std::string* cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  Housekeep();
  if (fading_) {
    *cause = "a crossfade is already running (see OpusCrossfade_IsCrossfading)";
    return false;
  }
  if (!active_ || !active_->Playing()) {
    *cause = paused_ ? "the manager is paused" : "nothing is playing (start a track with OpusCrossfade_Play)";
    return false;
  }
  std::unique_ptr<Player> deck = OpenDeck(path, loop, cause);
  if (!deck) return false;
  {
    // One publish: the fade-in and the fade-out start on the same frame, so
    // sin^2 + cos^2 = 1 holds through the whole fade.
    Mixer::PublishLock publish = context_.mixer().Publish();
    deck->StartFadeIn(durationMs);
    deck->Play();
    active_->Stop(std::max(durationMs, 0));
  }
  fading_ = std::move(active_);
  active_ = std::move(deck);
  return true;
}

void Crossfade::Stop(int fadeMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  {
    Mixer::PublishLock publish = context_.mixer().Publish();
    if (active_) active_->Stop(std::max(fadeMs, 0));
    if (fading_) fading_->Stop(std::max(fadeMs, 0));
  }
  if (fading_) Retire(std::move(fading_));
  paused_ = false;
  Housekeep();
}

void Crossfade::Pause(bool pause) {
  std::lock_guard<std::mutex> lock(mutex_);
  Mixer::PublishLock publish = context_.mixer().Publish();
  if (active_) active_->Pause(pause);
  if (fading_) fading_->Pause(pause);
  paused_ = pause && active_;
}

void Crossfade::SetVolume(float volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  volume_ = std::clamp(volume, 0.0f, 1.0f);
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
  return static_cast<int32_t>(active_->PositionSamples() * 1000 / LibraryContext::kSampleRate);
}

int Crossfade::DeckCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  Housekeep();
  return (active_ ? 1 : 0) + (fading_ ? 1 : 0) + static_cast<int>(retired_.size());
}

std::string Crossfade::DumpState() {
  std::lock_guard<std::mutex> lock(mutex_);
  Housekeep();
  std::ostringstream out;
  out << "  volume " << volume_ << (paused_ ? ", paused" : "") << (fading_ ? ", crossfading" : "")
      << ", retired decks " << retired_.size() << "\n";
  if (active_) out << "  active deck:\n" << active_->DumpState();
  if (fading_) out << "  fading deck:\n" << fading_->DumpState();
  return out.str();
}

void Crossfade::Retire(std::unique_ptr<Player> deck) {
  retired_.push_back(Retired{std::move(deck), context_.mixer().RenderedFrames() + kRampMargin});
}

void Crossfade::Housekeep() {
  if (fading_ && !paused_) {
    // The old deck stops itself when its fade-out reaches silence; the new deck's fade-in is
    // over when it stops fading (or its stream ended meanwhile).
    const bool oldDone = Stopped(*fading_);
    const bool newDone = !active_->Fading() || Stopped(*active_);
    if (oldDone && newDone) Retire(std::move(fading_));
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
}

void Crossfade::HousekeepingThread() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    wake_.wait_for(lock, kHousekeepingPeriod, [this] { return quit_; });
    if (!quit_) Housekeep();
  }
}

}  // namespace tavrine
