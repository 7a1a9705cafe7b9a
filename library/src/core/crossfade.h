// The crossfade manager: music on decks (players without events) that can hand over from one
// track to another with an equal-power crossfade.
//
// Every Play or CrossfadeTo opens its file on the caller's thread and starts it on a fresh
// deck; the deck that was playing fades out (CrossfadeTo) or stops with the short ramp (Play)
// and is retired. Retired decks are destroyed, never on the audio thread, once they are silent:
// by the next call on the manager or by the manager's housekeeping thread, whichever is first.
//
// Threads: every public method from any thread except the audio thread, serialised by the
// manager's mutex. The housekeeping thread takes the same mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrine {

class LibraryContext;
class Player;

class Crossfade {
 public:
  explicit Crossfade(LibraryContext& context);
  // Stops every deck (with the short ramp) and frees it.
  ~Crossfade();
  Crossfade(const Crossfade&) = delete;
  Crossfade& operator=(const Crossfade&) = delete;

  // Starts `path` at once, replacing whatever played. False (manager unchanged) with `cause`
  // when the file cannot be opened.
  bool Play(const char16_t* path, bool loop, std::string* cause);
  // Fades from the playing track to `path` (from its first sample) over durationMs (<= 0: at
  // once), equal power. False (manager unchanged) with `cause` while a crossfade runs, when
  // nothing plays (stopped, ended or paused) or when the file cannot be opened.
  bool CrossfadeTo(const char16_t* path, int durationMs, bool loop, std::string* cause);
  // Stops every deck over fadeMs (<= 0: the short ramp); a running crossfade ends with it.
  void Stop(int fadeMs);
  void Pause(bool pause);
  void SetVolume(float volume);  // clamped to [0, 1]; NaN is refused (false)
  float Volume();
  bool IsPlaying();
  bool IsCrossfading();
  // Position of the active deck (the one fading in during a crossfade), in ms.
  int32_t PositionMs();
  // Decks that exist now, retired ones included (for tests and debug texts).
  int DeckCount();
  std::string DumpState();

 private:
  struct Retired {
    std::unique_ptr<Player> deck;
    uint64_t quietAfterFrame;  // mixer frame count after which it may leave the mix
  };

  std::unique_ptr<Player> OpenDeck(const char16_t* path, bool loop, std::string* cause);
  // Moves `deck` to the retired list; it must be stopping already. mutex_ held.
  void Retire(std::unique_ptr<Player> deck);
  // Ends a crossfade whose fades are done and frees silent retired decks. mutex_ held.
  void Housekeep();
  void HousekeepingThread();

  LibraryContext& context_;
  std::mutex mutex_;
  std::unique_ptr<Player> active_;  // playing, or fading in during a crossfade
  std::unique_ptr<Player> fading_;  // fading out during a crossfade, else null
  std::vector<Retired> retired_;
  float volume_ = 1.0f;
  bool paused_ = false;

  std::condition_variable wake_;
  bool quit_ = false;  // mutex_
  std::thread housekeeper_;
};

// Every live manager's state, a few lines each, for debug texts.
std::string DumpCrossfades();

}  // namespace tavrine
