// The crossfade manager: music on decks (players without events) that can hand over from one
// track to another with an equal-power crossfade.
//
// Every Play or CrossfadeTo opens its stream (a file, or a source's bytes) on the caller's
// thread and starts it on a fresh deck; the deck that was playing fades out (CrossfadeTo) or
// stops with the short ramp (Play) and is retired. Retired decks are destroyed, never on the audio thread,
// once they are silent: by the next call on the manager or by the library's event thread, whichever is first.
// The manager knows from the fade lengths at which mixer frame its decks will be quiet and asks the mixer to
// wake the event thread once that frame is rendered (Mixer::WakeAtFrame); nothing runs on a timer, and a
// manager with nothing retired is never visited.
//
// Threads: every public method from any thread except the audio thread, serialised by the
// manager's mutex. The event thread's HousekeepIfIdle only tries that mutex, so it never waits
// for a call (which may be opening a file, or be a user callback's own call on that thread);
// no method waits for the event thread, so Finalize and Destroy cannot deadlock with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/buses.h"

namespace tavrine {

class LibraryContext;
class OpusSource;
class Player;

// How a deck plays its track, from the flags of OpusCrossfade_Play and CrossfadeTo (and of every
// entry point that starts a deck): bit 0 loops the whole track, TAVRINE_PLAY_LOOP_TAGS (bit 1)
// loops the region its loop tags name after its intro. Other bits are ignored.
struct DeckOptions {
  bool loop = false;
  bool loopTags = false;
  static DeckOptions FromFlags(int32_t flags);
};

// Opens a deck's stream: from a path, or over a source's bytes. Null with `cause` on failure.
using StreamOpener = std::function<std::unique_ptr<OpusSource>(std::string* cause)>;

class Crossfade : public BusRoute {
 public:
  explicit Crossfade(LibraryContext& context);
  // Stops every deck (with the short ramp) and hands them to the library, which frees them once
  // the ramp has been rendered (LibraryContext::RetireDecks): it waits for no audio.
  ~Crossfade();
  Crossfade(const Crossfade&) = delete;
  Crossfade& operator=(const Crossfade&) = delete;

  // A path's opener: the file read through the library's file bytes cache.
  StreamOpener PathOpener(const char16_t* path);

  // Starts the stream `open` gives at once, replacing whatever played, timed from the call.
  // False (manager unchanged) with `cause` when it cannot be opened, its loop tags are asked for
  // and missing or invalid, or the mixer has no room for the deck.
  bool Play(const StreamOpener& open, const DeckOptions& options, std::string* cause);
  // Fades from the playing track to the stream `open` gives over durationMs (<= 0: at once),
  // equal power, both fades from the same frame; the new track is timed from the call, as Play.
  // False (manager unchanged) with `cause` while a crossfade runs, when nothing plays (stopped,
  // ended or paused), or for the reasons of Play.
  bool CrossfadeTo(const StreamOpener& open, int durationMs, const DeckOptions& options, std::string* cause);

  // Tests only: called by Play and CrossfadeTo once the deck's stream is open, before the deck
  // is started (a test renders periods there, as if opening had taken that long).
  static std::atomic<void (*)()> deckOpenedHookForTests;

  // Stops every deck over fadeMs (<= 0: the short ramp); a running crossfade ends with it.
  void Stop(int fadeMs);
  void Pause(bool pause);
  // Mixes the decks, these and every later one, into `bus` (null: the master).
  void SetBus(Handle bus);
  void SetVolume(float volume);  // in [0, 1]: the entry point bounds it (api/arguments.h)
  float Volume();
  bool IsPlaying();
  bool IsCrossfading();
  // Position of the active deck (the one fading in during a crossfade), in ms.
  int32_t PositionMs();
  // Decks that exist now, retired ones included (for tests and debug texts). Frees nothing.
  int DeckCount();
  // Volume, pause, crossfade, deck count and each playing deck's state. Frees nothing.
  std::string DumpState();

  // The event thread's visit: as Housekeep, unless a call holds the manager (false, nothing
  // done; the caller visits again later).
  bool HousekeepIfIdle();

 private:
  struct Retired {
    std::unique_ptr<Player> deck;
    uint64_t quietAfterFrame;  // mixer frame count after which it may leave the mix
  };

  // The deck for the stream `open` gives, loaded with `options` (the loop tags checked here).
  // mutex_ held.
  std::unique_ptr<Player> OpenDeck(const StreamOpener& open, const DeckOptions& options, std::string* cause);
  // Starts `deck` as Play does, timed from mixer frame `startFrame`. mutex_ held.
  void StartReplacing(std::unique_ptr<Player> deck, uint64_t startFrame);
  // Starts `deck` as CrossfadeTo does, timed from `startFrame`. mutex_ held.
  void StartCrossfade(std::unique_ptr<Player> deck, int durationMs, uint64_t startFrame);
  // Whether a CrossfadeTo may start now; `cause` when not. mutex_ held.
  bool MayCrossfade(std::string* cause);
  // Moves `deck` to the retired list; it must be stopping already, over at most `fadeMs`.
  // mutex_ held.
  void Retire(std::unique_ptr<Player> deck, int fadeMs);
  // Ends a crossfade whose fades are done, frees silent retired decks and asks the mixer for a
  // wake-up at the frame the next of them is due. mutex_ held.
  void Housekeep();
  // Asks the mixer to wake the event thread when the earliest pending work is due. mutex_ held.
  void ScheduleHousekeeping();
  int DeckCountLocked() const;

  LibraryContext& context_;
  std::mutex mutex_;
  std::unique_ptr<Player> active_;  // playing, or fading in during a crossfade
  std::unique_ptr<Player> fading_;  // fading out during a crossfade, else null
  std::vector<Retired> retired_;
  // During a crossfade: the mixer frame count at which both fades are over (moved on by the
  // time spent paused), and the frame count when the pause began.
  uint64_t crossfadeDoneFrame_ = 0;
  uint64_t pausedAtFrame_ = 0;
  float volume_ = 1.0f;
  bool paused_ = false;
};

// Every live manager of `context`, a few lines each, for debug texts.
std::string DumpCrossfades(LibraryContext& context);

}  // namespace tavrine
