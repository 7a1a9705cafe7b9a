// tavrine.hpp as a C++ program uses it, linked to the shared library: owners release their
// handles once and only once, errors carry the last-error text, callables are called and freed,
// and paths outside ASCII reach the file. Audio is rendered offline through Library::Render and
// measured.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "audio_analysis.h"
#include "fixtures.h"
#include "tavrine.hpp"

namespace fs = std::filesystem;
namespace fx = tavrine::fixtures;
using tavrine::audio::Rms;
using tavrine::audio::Stereo;

namespace {

static_assert(!std::is_copy_constructible_v<tavrine::Player> &&
              std::is_nothrow_move_constructible_v<tavrine::Player>);
static_assert(!std::is_copy_constructible_v<tavrine::Library> && !std::is_copy_assignable_v<tavrine::Bus>);
static_assert(!std::is_copy_constructible_v<tavrine::Source> &&
              !std::is_copy_constructible_v<tavrine::SePool>);

fs::path Fixture(const char* name) {
  return fs::u8path(std::string(TAVRINE_FIXTURES_DIR) + "/" + name);
}

Stereo Render(tavrine::Library& library, long frames) {
  Stereo out;
  out.samples.resize(2 * frames);
  for (long at = 0; at < frames; at += TAVRINE_MAX_RENDER_FRAMES) {
    const long n = std::min<long>(TAVRINE_MAX_RENDER_FRAMES, frames - at);
    library.Render(out.samples.data() + 2 * at, static_cast<int32_t>(n));
  }
  return out;
}

// Events seen by the callables, waited for with a deadline (the event thread delivers them).
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;

  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(event));
    changed.notify_all();
  }
  bool WaitFor(const std::string& event) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20),
                            [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
  std::vector<std::string> Copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

class CppHeader : public ::testing::Test {
 protected:
  void SetUp() override { library_ = tavrine::Library::Offline(); }
  tavrine::Library library_;
};

// ---- Ownership --------------------------------------------------------------------------------

// The handle of each owner kind, and a C call that tells whether the library still knows it.
template <class Owner, class Make, class Alive>
void CheckOwnership(Make make, Alive alive, const std::string& stale) {
  Owner a = make();
  auto* raw = a.get();
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(alive(raw)) << Opus_GetLastError();

  Owner b = std::move(a);  // moved: one owner, the same handle
  EXPECT_FALSE(a);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(b.get(), raw);
  EXPECT_TRUE(alive(raw));

  Owner c = make();  // move-assigned onto a live owner: the old handle is released
  auto* other = c.get();
  c = std::move(b);
  EXPECT_EQ(c.get(), raw);
  EXPECT_FALSE(alive(other));
  EXPECT_NE(std::string(Opus_GetLastError()).find(stale), std::string::npos) << Opus_GetLastError();
  EXPECT_TRUE(alive(raw));

  { Owner gone = std::move(c); }  // destroyed: released
  EXPECT_FALSE(alive(raw));
  EXPECT_NE(std::string(Opus_GetLastError()).find(stale), std::string::npos) << Opus_GetLastError();

  Owner released = make();  // release() gives the handle up without destroying it
  auto* kept = released.release();
  EXPECT_FALSE(released);
  EXPECT_TRUE(alive(kept));
}

TEST_F(CppHeader, EachOwnerReleasesItsHandleOnceAndAMovedFromOwnerIsEmpty) {
  {
    SCOPED_TRACE("Player");
    CheckOwnership<tavrine::Player>([] { return tavrine::Player::Create(); },
                                    [](OpusPlayer* p) { return OpusPlayer_SetVolume(p, 0.5f) == 1; },
                                    "invalid or destroyed player handle");
  }
  {
    SCOPED_TRACE("Crossfade");
    CheckOwnership<tavrine::Crossfade>([] { return tavrine::Crossfade::Create(); },
                                       [](OpusCrossfade* c) { return OpusCrossfade_SetVolume(c, 0.5f) == 1; },
                                       "the crossfade handle is stale or unknown");
  }
  {
    SCOPED_TRACE("Bus");
    CheckOwnership<tavrine::Bus>([] { return tavrine::Bus::Create(); },
                                 [](OpusBus* b) { return OpusBus_SetVolume(b, 0.5f) == 1; },
                                 "invalid or destroyed bus handle");
  }
  {
    SCOPED_TRACE("Source");
    CheckOwnership<tavrine::Source>([] { return tavrine::Source::FromFile(Fixture(fx::kVeryShort)); },
                                    [](OpusSource* s) { return OpusSource_GetState(s) == 1; },
                                    "invalid or destroyed source handle");
  }
}

TEST_F(CppHeader, ADestroyedPlayerLeavesTheMixAndAMovedOnePlaysOn) {
  tavrine::Player player = tavrine::Player::Create();
  player.LoadFile(Fixture(fx::kStereoTone));
  player.Play();
  Stereo before = Render(library_, 4800);
  EXPECT_NEAR(Rms(before, 0, 2400, 4800), fx::kToneAmplitude / std::sqrt(2.0), 0.03);

  tavrine::Player moved = std::move(player);
  player = tavrine::Player();  // assigning an empty owner to the moved-from one releases nothing
  Stereo still = Render(library_, 4800);
  EXPECT_NEAR(Rms(still, 0, 0, 4800), fx::kToneAmplitude / std::sqrt(2.0), 0.03);

  moved.reset();
  EXPECT_FALSE(moved);
  Stereo after = Render(library_, 4800);
  EXPECT_LT(Rms(after, 0, 960, 4800), 1e-6);
  EXPECT_LT(Rms(after, 1, 960, 4800), 1e-6);
}

TEST(CppLibrary, TheOwnerFinalizesOnceAndOwnersThatOutliveItReleaseNothing) {
  tavrine::Player orphan;
  {
    tavrine::Library first = tavrine::Library::Offline();
    EXPECT_TRUE(first.Notice().empty());
    EXPECT_EQ(first.OutputFrame(), 0);
    try {
      tavrine::Library::Offline();
      ADD_FAILURE() << "a second bring-up did not throw";
    } catch (const tavrine::Error& e) {
      EXPECT_NE(std::string(e.what()).find("Opus_InitEx: the library is already initialised"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(first.OutputFrame(), 0);  // the failed second one finalized nothing

    tavrine::Library second = std::move(first);
    EXPECT_FALSE(first);
    first.reset();  // empty: no Opus_FinalizeAll
    EXPECT_EQ(Opus_GetOutputFrame(), 0) << Opus_GetLastError();
    orphan = tavrine::Player::Create();
  }
  EXPECT_EQ(Opus_GetOutputFrame(), -1);  // the last owner went: the library is down
  EXPECT_NE(std::string(Opus_GetLastError()).find("not initialised"), std::string::npos);

  // A new library does not know the old handle; destroying the orphan refuses it harmlessly.
  tavrine::Library again = tavrine::Library::Offline();
  tavrine::Player fresh = tavrine::Player::Create();
  orphan.reset();
  fresh.SetVolume(0.25f);
  EXPECT_FLOAT_EQ(fresh.Volume(), 0.25f);
}

// Library::Host asks for the host's rate: the tone comes at its pitch in the host's frames, and
// the output clock counts them. (Only the first 96 ms, which LoadFile decodes: in HOST mode the
// decode threads run beside a render that does not wait for them.)
TEST(CppLibrary, HostModeRendersAtTheHostsRate) {
  tavrine::Library library = tavrine::Library::Host(44100);
  tavrine::Player player = tavrine::Player::Create();
  player.LoadFile(Fixture(fx::kStereoTone));
  player.Play();
  Stereo out = Render(library, 4410);
  EXPECT_EQ(library.OutputFrame(), 4410);
  // Frequency() counts at 48 kHz: scaled to the host's rate.
  EXPECT_NEAR(tavrine::audio::Frequency(out, 0, 441, 4000) * 44100 / 48000, fx::kStereoLeftHz, 1.0);
  EXPECT_NEAR(tavrine::audio::Frequency(out, 1, 441, 4000) * 44100 / 48000, fx::kStereoRightHz, 1.0);
  EXPECT_NEAR(Rms(out, 0, 441, 4000), fx::kToneAmplitude / std::sqrt(2.0), 0.03);
}

// ---- Errors -----------------------------------------------------------------------------------

TEST_F(CppHeader, AFailedCallThrowsTheLastErrorTextAndASuccessDoesNot) {
  tavrine::Player player = tavrine::Player::Create();
  tavrine::SePool noPool;
  const fs::path missing = fs::temp_directory_path() / "tavrine-cpp-no-such-file.opus";
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string text;  // the start of what()
  };
  const std::vector<Case> cases = {
      {"load of a missing file", [&] { player.LoadFile(missing); },
       "OpusPlayer_LoadFile: cannot open '" + missing.string() + "': No such file or directory"},
      {"getter without a file", [&] { player.TotalMs(); }, "OpusPlayer_GetTotalMs: no file loaded"},
      {"NaN volume", [&] { player.SetVolume(std::nanf("")); },
       "OpusPlayer_SetVolume: the volume is not a number"},
      {"source of a WAV", [] { tavrine::Source::FromFile(Fixture(fx::kNotOpus)); },
       "OpusSource_CreateFromFile: not an Opus stream"},
      {"effect without a pool", [&] { noPool.Play(Fixture(fx::kSePing)); },
       "OpusSePool_Play: the SE pool is not initialised"},
      {"render into a null buffer", [&] { library_.Render(nullptr, 0); }, "Opus_Render: null buffer"},
      {"a bus ducking itself",
       [] {
         tavrine::Bus bus = tavrine::Bus::Create();
         bus.SetDuck(bus, 0.5f, 0, 0);
       },
       "OpusBus_SetDuck: a bus cannot duck itself"},
      {"an output callback with no device",
       [&] { library_.SetOutputCallback([](int32_t, std::string_view) {}); },
       "Opus_SetOutputCallback: the library renders offline (TAVRINE_OUTPUT_OFFLINE): no device is opened "
       "with this "
       "output"},
      {"a moved-from owner",
       [&] {
         tavrine::Player taken = std::move(player);
         player.Play();
       },
       "OpusPlayer_Play: the owner is empty"},
      {"a NUL inside a path", [] { tavrine::PathArg(std::u16string_view(u"a\0b", 3)); },
       "tavrine::PathArg: the path holds a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "did not throw";
    } catch (const tavrine::Error& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.text.size()), c.text) << e.what();
    }
  }

  // Zero results that are no failure: the text is empty, nothing is thrown.
  tavrine::Player loaded = tavrine::Player::Create();
  loaded.LoadFile(Fixture(fx::kStereoTone));
  EXPECT_EQ(loaded.PositionMs(), 0);
  EXPECT_FALSE(loaded.IsPlaying());
  EXPECT_EQ(loaded.Tag("ARTIST"), std::nullopt);
  EXPECT_EQ(loaded.Title(), std::u16string(u"Stereo tone 440/660"));
  EXPECT_EQ(loaded.TotalSamples(), fx::kStereoToneFrames);
}

// ---- Callbacks --------------------------------------------------------------------------------

TEST_F(CppHeader, PlayerCallablesAreCalledWithTheirEventsAndFreedWithThePlayer) {
  Seen seen;
  auto token = std::make_shared<int>(0);  // held by the callables: shows when they are freed
  tavrine::Player player = tavrine::Player::Create();
  player.LoadFile(Fixture(fx::kStereoTone));
  player.AddCuePoint(100, 7);
  player.AddCuePoint(200, 8);
  tavrine::PlayerCallbacks callbacks;
  callbacks.started = [&seen, token] { seen.Add("started"); };
  callbacks.cuePoint = [&seen, token](int32_t id) {
    seen.Add("cue " + std::to_string(id));
    if (id == 7) throw std::runtime_error("dropped: must not stop later events");
  };
  callbacks.streamEnded = [&seen, token] { seen.Add("ended"); };
  player.SetCallbacks(std::move(callbacks));
  EXPECT_EQ(token.use_count(), 4);

  player.Play();
  Render(library_, fx::kRate / 2);  // past both cues
  EXPECT_TRUE(seen.WaitFor("cue 8"));
  player.SeekMs(4900);
  Render(library_, fx::kRate / 4);  // past the end
  EXPECT_TRUE(seen.WaitFor("ended"));
  EXPECT_EQ(seen.Copy(), (std::vector<std::string>{"started", "cue 7", "cue 8", "ended"}));

  // Replaced callables are freed; an empty set leaves the events ignored.
  player.SetCallbacks({});
  EXPECT_EQ(token.use_count(), 1);

  auto second = std::make_shared<int>(0);
  player.SetCallbacks({[&seen, second] { seen.Add("started again"); }, {}, {}, {}});
  tavrine::Player moved = std::move(player);  // the callables move with the owner
  moved.Play();
  Render(library_, 960);
  EXPECT_TRUE(seen.WaitFor("started again"));
  EXPECT_EQ(second.use_count(), 2);
  moved.reset();
  EXPECT_EQ(second.use_count(), 1);
}

TEST_F(CppHeader, LibraryCallablesAreCalledForEffectsAndSources) {
  Seen seen;
  tavrine::SePool pool = tavrine::SePool::Create(4);
  library_.SetSeEndCallback([&seen](int32_t voice, int32_t reason) {
    seen.Add("se " + std::to_string(voice) + " " + std::to_string(reason));
  });
  OpusSeParams params = tavrine::SeParams();
  params.pitch = 2.0f;  // over in 125 ms
  const int32_t voice = pool.Play(Fixture(fx::kSePing), params);
  EXPECT_TRUE(pool.IsPlaying(voice));
  Stereo out = Render(library_, fx::kRate / 5);
  EXPECT_GT(tavrine::audio::Peak(out, 0, 2400), 0.2f);
  EXPECT_TRUE(seen.WaitFor("se " + std::to_string(voice) + " " + std::to_string(TAVRINE_SE_ENDED)));
  EXPECT_FALSE(pool.IsPlaying(voice));

  // The callables live on the heap: a moved library keeps calling the same ones.
  tavrine::Library moved = std::move(library_);
  const int32_t second = pool.Play(Fixture(fx::kSePing), params);
  Render(moved, fx::kRate / 5);
  EXPECT_TRUE(seen.WaitFor("se " + std::to_string(second) + " " + std::to_string(TAVRINE_SE_ENDED)));
  library_ = std::move(moved);

  std::atomic<OpusSource*> loaded{nullptr};
  library_.SetSourceCallback([&seen, &loaded](OpusSource* source, bool ok) {
    loaded = source;
    seen.Add(ok ? "loaded" : "failed");
  });
  tavrine::Source source = tavrine::Source::FromFile(Fixture(fx::kVeryShort), TAVRINE_SOURCE_ASYNC);
  EXPECT_TRUE(seen.WaitFor("loaded"));
  EXPECT_EQ(loaded.load(), source.get());
  EXPECT_EQ(source.State(), 1);
  EXPECT_EQ(source.TotalSamples(), fx::kVeryShortFrames);
}

// ---- Paths ------------------------------------------------------------------------------------

TEST(CppPathArg, PosixBytesBecomeUtf16WithLoneSurrogatesForBytesThatAreNotUtf8) {
  struct Case {
    const char* bytes;
    std::u16string utf16;
  };
  const std::vector<Case> cases = {
      {"plain.opus", u"plain.opus"},
      {"\xe6\x97\xa5\xe6\x9c\xac", u"\u65e5\u672c"},      // three-byte UTF-8
      {"\xf0\x9f\x8e\xb5", u"\U0001F3B5"},                // four bytes: a surrogate pair
      {"caf\xe9", u"caf\xdce9"},                          // Latin-1: a lone byte
      {"\xed\xa0\x80", u"\xdced\xdca0\xdc80"},            // an encoded surrogate
      {"\xc0\xaf", u"\xdcc0\xdcaf"},                      // overlong
      {"\xe6\x97", u"\xdce6\xdc97"},                      // cut short
      {"\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(std::u16string(tavrine::PathArg(fs::path(c.bytes)).c_str()), c.utf16);
  }
  EXPECT_EQ(std::u16string(tavrine::PathArg(std::u16string_view(u"abc", 2)).c_str()), u"ab");
}

// A file under each name (the bundled Japanese one, and copies under names with a pair, bytes
// that are not UTF-8 and an encoded surrogate) is found through std::filesystem::path and
// through UTF-16 text, and plays its tone.
TEST_F(CppHeader, PathsOutsideAsciiReachTheFile) {
  const fs::path dir = fs::temp_directory_path() / ("tavrine-cpp-paths-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path japanese = Fixture(fx::kJapanesePath);
  std::vector<fs::path> paths = {japanese};
  for (const char* name : {"\xf0\x9f\x8e\xb5 \xe6\x9b\xb2.opus", "caf\xe9.opus", "\xed\xa0\x80.opus"}) {
    paths.push_back(dir / name);
    fs::copy_file(japanese, paths.back(), fs::copy_options::overwrite_existing);
  }
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.string());
    tavrine::Player player = tavrine::Player::Create();
    player.LoadFile(path);
    EXPECT_EQ(player.TotalSamples(), 2 * fx::kRate);
    player.Play();
    Stereo out = Render(library_, 4800);
    EXPECT_NEAR(tavrine::audio::Frequency(out, 0, 960, 4800), fx::kStereoLeftHz, 2.0);
    EXPECT_NEAR(tavrine::audio::Frequency(out, 1, 960, 4800), fx::kStereoRightHz, 2.0);
  }
  // The same file named by UTF-16 text, and as a source.
  tavrine::Player player = tavrine::Player::Create();
  player.LoadFile(
      u"" TAVRINE_FIXTURES_DIR u"/\u65e5\u672c\u8a9e \u30d5\u30a9\u30eb\u30c0/\u30c6\u30b9\u30c8 "
                               u"\u66f2.opus");
  EXPECT_EQ(player.TotalSamples(), 2 * fx::kRate);
  tavrine::Source source = tavrine::Source::FromFile(paths[1]);
  EXPECT_EQ(source.TotalSamples(), 2 * fx::kRate);
  fs::remove_all(dir);
}

}  // namespace
