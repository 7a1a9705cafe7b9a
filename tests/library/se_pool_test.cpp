// The sound-effect pool through its C entry points, rendered offline and measured.
#include "core/se_pool.h"

#include <gtest/gtest.h>
#include <opusfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/library_context.h"
#include "fixtures.h"
#include "io/se_clip_cache.h"
#include "render_helpers.h"
#include "support/last_error.h"
#include "support/text.h"
#include "tavrine.h"

namespace fs = std::filesystem;
namespace fx = tavrine::fixtures;
using tavrine::audio::Stereo;
using tavrine::testing::FixturePath;
using tavrine::testing::Render;

namespace {

constexpr long kPeriod = tavrine::LibraryContext::kPeriodFrames;
constexpr long kRamp = 240;  // the pool's click-free stop ramp, 5 ms

std::u16string U16(const std::string& utf8) {
  return tavrine::Utf8ToUtf16(utf8);
}
std::string LastError() {
  return tavrine::LastErrorText();
}  // what Opus_GetLastError returns

class SePoolTest : public tavrine::testing::OfflineLibrary {};

TEST_F(SePoolTest, PlayStartsInTheNextPeriodWithTheDecodedSamplesAtItsVolume) {
  const Stereo ping = tavrine::audio::DecodeStereo(fx::Path(fx::kSePing));
  ASSERT_EQ(ping.frames(), fx::kPingFrames);
  ASSERT_TRUE(OpusSePool_Init(8)) << LastError();

  struct Case {
    float volume;
    float expectedGain;
  };
  for (const Case c : {Case{1.0f, 1.0f}, Case{0.5f, 0.5f}, Case{3.0f, 1.0f}, Case{-1.0f, 0.0f}}) {
    SCOPED_TRACE(c.volume);
    ASSERT_GE(OpusSePool_Play(FixturePath(fx::kSePing).c_str(), c.volume), 0) << LastError();
    const Stereo out = Render(ping.frames() + kPeriod);
    float worst = 0;
    for (long i = 0; i < ping.frames(); ++i) {
      for (int ch = 0; ch < 2; ++ch)
        worst = std::max(worst, std::abs(out.at(i, ch) - c.expectedGain * ping.at(i, ch)));
    }
    EXPECT_LT(worst, 1e-6f);
    EXPECT_EQ(tavrine::audio::Peak(out, ping.frames(), out.frames()), 0.0f);  // and then nothing
    EXPECT_EQ(OpusSePool_GetActiveCount(), 0);
  }
}

TEST_F(SePoolTest, FirstPlayDecodesAndLaterPlaysNeedNoFile) {
  const fs::path copy = fs::temp_directory_path() / ("se_pool_test_" + std::to_string(::getpid()) + ".opus");
  fs::copy_file(fx::Path(fx::kSePing), copy, fs::copy_options::overwrite_existing);
  const std::u16string path = U16(copy.string());
  ASSERT_TRUE(OpusSePool_Init(4));

  ASSERT_GE(OpusSePool_Play(path.c_str(), 0.8f), 0) << LastError();
  const Stereo first = Render(fx::kPingFrames);
  fs::remove(copy);
  for (int again = 0; again < 3; ++again) {
    ASSERT_GE(OpusSePool_Play(path.c_str(), 0.8f), 0) << LastError();
    const Stereo later = Render(fx::kPingFrames);
    EXPECT_EQ(later.samples, first.samples);
  }
  EXPECT_GT(tavrine::audio::Peak(first, 0, first.frames()), 0.3f);
  tavrine::LibraryContext& library = *tavrine::LibraryContext::Current();
  EXPECT_NE(tavrine::DumpSePool(library).find("1 clips"), std::string::npos) << tavrine::DumpSePool(library);
  EXPECT_NE(tavrine::DumpSePool(library).find(" 1 decodes"), std::string::npos)
      << tavrine::DumpSePool(library);

  // A path never played before still needs its file.
  const std::u16string missing = U16((copy.parent_path() / "se_pool_test_missing.opus").string());
  EXPECT_LT(OpusSePool_Play(missing.c_str(), 1.0f), 0);
  EXPECT_NE(LastError().find("OpusSePool_Play"), std::string::npos) << LastError();
}

TEST_F(SePoolTest, NinthPlayOnEightVoicesStealsTheOldestWithARamp) {
  ASSERT_TRUE(OpusSePool_Init(8));
  // The oldest voice plays an audible tone; seven more sound at volume 0, so after the steal
  // only the oldest one's fade can be heard.
  const int32_t oldest = OpusSePool_Play(FixturePath(fx::kCrossfadeA).c_str(), 1.0f);
  ASSERT_GE(oldest, 0) << LastError();
  std::vector<int32_t> others;
  for (int i = 0; i < 7; ++i) {
    Render(kPeriod);
    others.push_back(OpusSePool_Play(FixturePath(fx::kCrossfadeB).c_str(), 0.0f));
    ASSERT_GE(others.back(), 0) << LastError();
  }
  EXPECT_EQ(OpusSePool_GetActiveCount(), 8);
  const Stereo before = Render(kPeriod);
  EXPECT_GT(tavrine::audio::Peak(before, 0, kPeriod), 0.3f);

  const int32_t ninth = OpusSePool_Play(FixturePath(fx::kSePing).c_str(), 0.0f);
  ASSERT_GE(ninth, 0) << LastError();
  EXPECT_EQ(OpusSePool_GetActiveCount(), 8);
  const Stereo after = Render(4 * kPeriod);

  // The tone fades over the ramp (no step beyond the tone's own slope), then is gone.
  const float toneSlope =
      static_cast<float>(fx::kCrossfadeAmplitude * 2 * M_PI * fx::kCrossfadeAHz / 48000.0);
  Stereo joined = before;
  joined.samples.insert(joined.samples.end(), after.samples.begin(), after.samples.end());
  EXPECT_LT(tavrine::audio::MaxStep(joined, 1, joined.frames()), 1.2f * toneSlope);
  EXPECT_GT(tavrine::audio::Peak(after, 0, kRamp / 4), 0.1f);
  EXPECT_EQ(tavrine::audio::Peak(after, kRamp, after.frames()), 0.0f);

  // The stolen handle is stale; the seven others still name their voices.
  EXPECT_FALSE(OpusSePool_Stop(oldest));
  EXPECT_NE(LastError().find("OpusSePool_Stop"), std::string::npos);
  for (int32_t h : others)
    EXPECT_TRUE(OpusSePool_Stop(h)) << LastError();
  EXPECT_TRUE(OpusSePool_Stop(ninth)) << LastError();
  EXPECT_EQ(OpusSePool_GetActiveCount(), 0);
}

// Every stopped or stolen sound ramps out, however often its voice is taken before a period is
// rendered or while an earlier sound is still ramping: on one voice, a loud tone is stolen by
// sounds that are themselves stolen or stopped at once, the last one silent. The output never
// steps by more than the tones' own slopes and the ramps' steps (a cut tail jumps by up to 0.4),
// and after the last ramp it is silent.
TEST_F(SePoolTest, SoundsStolenOrStoppedInQuickSuccessionAllRampOut) {
  enum class Op { kPlayA, kPlayB, kPlaySilent, kStopLast, kRender };
  struct Step {
    Op op;
    long frames = 0;  // kRender
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // after the tone A has played for a few periods
  };
  const Step playA{Op::kPlayA}, playB{Op::kPlayB}, playSilent{Op::kPlaySilent}, stop{Op::kStopLast};
  const std::vector<Case> cases = {
      {"stolen twice in one period", {playB, playSilent}},
      {"stolen three times in one period", {playB, playA, playSilent}},
      {"stopped, then played and stolen in one period", {stop, playB, playSilent}},
      {"stolen in periods shorter than the ramp",
       {playB, {Op::kRender, 100}, playA, {Op::kRender, 64}, playB, {Op::kRender, 60}, playSilent}},
  };
  const double amplitude = fx::kCrossfadeAmplitude;
  const double slopeA = amplitude * 2 * M_PI * fx::kCrossfadeAHz / 48000.0;
  const double slopeB = amplitude * 2 * M_PI * fx::kCrossfadeBHz / 48000.0;
  // Two tones may sound at once, each ramping by amplitude / kRamp a frame.
  const float bound = static_cast<float>(1.2 * (slopeA + slopeB) + 2 * amplitude / kRamp);
  const std::u16string a = FixturePath(fx::kCrossfadeA), b = FixturePath(fx::kCrossfadeB),
                       silent = FixturePath(fx::kSePing);
  for (const Case& c : cases) {
    for (int round = 0; round < 8; ++round) {  // the tone cut at varied phases
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      ASSERT_TRUE(OpusSePool_Init(1)) << LastError();
      int32_t last = OpusSePool_Play(a.c_str(), 1.0f);
      ASSERT_GE(last, 0) << LastError();
      Render(4 * kPeriod + 13 * round);
      Stereo out = Render(kPeriod);
      ASSERT_GT(tavrine::audio::Peak(out, 0, kPeriod), 0.3f);
      long lastPlay = out.frames();
      for (const Step& step : c.steps) {
        switch (step.op) {
          case Op::kPlayA:
          case Op::kPlayB:
          case Op::kPlaySilent:
            last = OpusSePool_Play((step.op == Op::kPlayA   ? a
                                    : step.op == Op::kPlayB ? b
                                                            : silent)
                                       .c_str(),
                                   step.op == Op::kPlaySilent ? 0.0f : 1.0f);
            ASSERT_GE(last, 0) << LastError();
            lastPlay = out.frames();
            break;
          case Op::kStopLast:
            ASSERT_TRUE(OpusSePool_Stop(last)) << LastError();
            break;
          case Op::kRender: {
            const Stereo more = Render(step.frames);
            out.samples.insert(out.samples.end(), more.samples.begin(), more.samples.end());
            break;
          }
        }
      }
      const Stereo more = Render(4 * kPeriod);
      out.samples.insert(out.samples.end(), more.samples.begin(), more.samples.end());
      EXPECT_LT(tavrine::audio::MaxStep(out, 0, out.frames()), bound);
      EXPECT_EQ(tavrine::audio::Peak(out, lastPlay + kRamp, out.frames()), 0.0f);
      OpusSePool_Finalize();
    }
  }
}

TEST_F(SePoolTest, StaleHandleDoesNotStopTheVoiceThatReusedItsSlot) {
  ASSERT_TRUE(OpusSePool_Init(1));
  const int32_t first = OpusSePool_Play(FixturePath(fx::kVeryShort).c_str(), 1.0f);
  ASSERT_GE(first, 0);
  Render(fx::kVeryShortFrames + kPeriod);  // it has ended; its voice is free
  const int32_t second = OpusSePool_Play(FixturePath(fx::kCrossfadeB).c_str(), 1.0f);
  ASSERT_GE(second, 0);
  EXPECT_NE(second, first);

  EXPECT_FALSE(OpusSePool_Stop(first));
  const Stereo still = Render(10 * kPeriod);
  EXPECT_NEAR(tavrine::audio::ToneAmplitude(still, 0, fx::kCrossfadeBHz, 0, still.frames()),
              fx::kCrossfadeAmplitude, 0.05);

  EXPECT_TRUE(OpusSePool_Stop(second)) << LastError();
  const Stereo stopped = Render(2 * kPeriod);
  EXPECT_EQ(tavrine::audio::Peak(stopped, kRamp, stopped.frames()), 0.0f);
  EXPECT_FALSE(OpusSePool_Stop(second));  // stopping twice is refused, not a crash
}

TEST_F(SePoolTest, ActiveCountFallsBackToZeroAsVoicesEnd) {
  ASSERT_TRUE(OpusSePool_Init(8));
  ASSERT_GE(OpusSePool_Play(FixturePath(fx::kVeryShort).c_str(), 1.0f), 0);
  ASSERT_GE(OpusSePool_Play(FixturePath(fx::kSePing).c_str(), 1.0f), 0);
  ASSERT_GE(OpusSePool_Play(FixturePath(fx::kSePing).c_str(), 1.0f), 0);
  EXPECT_EQ(OpusSePool_GetActiveCount(), 3);
  Render(fx::kVeryShortFrames + kPeriod);
  EXPECT_EQ(OpusSePool_GetActiveCount(), 2);
  Render(fx::kPingFrames);
  EXPECT_EQ(OpusSePool_GetActiveCount(), 0);

  ASSERT_GE(OpusSePool_Play(FixturePath(fx::kCrossfadeA).c_str(), 1.0f), 0);
  ASSERT_GE(OpusSePool_Play(FixturePath(fx::kCrossfadeB).c_str(), 1.0f), 0);
  OpusSePool_StopAll();
  EXPECT_EQ(OpusSePool_GetActiveCount(), 0);
  const Stereo out = Render(2 * kPeriod);
  EXPECT_EQ(tavrine::audio::Peak(out, kRamp, out.frames()), 0.0f);
}

TEST_F(SePoolTest, UnusableFilesAndArgumentsFailWithAText) {
  ASSERT_TRUE(OpusSePool_Init(2));
  const std::u16string dir = U16(fs::temp_directory_path().string());
  const std::u16string missing = FixturePath("no_such_file.opus");
  struct Case {
    const char* what;
    const char16_t* path;
    float volume;
  };
  const std::u16string wav = FixturePath(fx::kNotOpus);
  const std::u16string ping = FixturePath(fx::kSePing);
  for (const Case& c : {Case{"missing", missing.c_str(), 1.0f}, Case{"directory", dir.c_str(), 1.0f},
                        Case{"wav", wav.c_str(), 1.0f}, Case{"null path", nullptr, 1.0f},
                        Case{"NaN volume", ping.c_str(), std::nanf("")}}) {
    SCOPED_TRACE(c.what);
    EXPECT_LT(OpusSePool_Play(c.path, c.volume), 0);
    EXPECT_EQ(LastError().rfind("OpusSePool_Play: ", 0), 0u) << LastError();
    EXPECT_GT(LastError().size(), std::string("OpusSePool_Play: ").size());
  }
  EXPECT_EQ(OpusSePool_GetActiveCount(), 0);
  EXPECT_FALSE(OpusSePool_Stop(-5));
  EXPECT_FALSE(OpusSePool_Stop(63));  // voice 63 of a 2-voice pool
  EXPECT_NE(LastError().find("63"), std::string::npos) << LastError();
}

TEST_F(SePoolTest, InitCountsAndLifecycle) {
  // Before Init: defined failures and no-ops.
  EXPECT_LT(OpusSePool_Play(FixturePath(fx::kSePing).c_str(), 1.0f), 0);
  EXPECT_NE(LastError().find("not initialised"), std::string::npos) << LastError();
  OpusSePool_StopAll();
  OpusSePool_Finalize();
  EXPECT_EQ(OpusSePool_GetActiveCount(), 0);

  for (int bad : {0, -1, 65, 1000}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(OpusSePool_Init(bad));
    EXPECT_NE(LastError().find("out of range"), std::string::npos) << LastError();
  }
  // After failed Inits the pool is still absent.
  EXPECT_LT(OpusSePool_Play(FixturePath(fx::kSePing).c_str(), 1.0f), 0);
  OpusSePool_StopAll();

  for (int good : {1, 64}) {
    SCOPED_TRACE(good);
    ASSERT_TRUE(OpusSePool_Init(good)) << LastError();
    EXPECT_FALSE(OpusSePool_Init(8));  // a second Init without Finalize
    EXPECT_NE(LastError().find("already"), std::string::npos) << LastError();
    EXPECT_GE(OpusSePool_Play(FixturePath(fx::kSePing).c_str(), 1.0f), 0)
        << LastError();  // the first pool still works
    OpusSePool_Finalize();
    OpusSePool_Finalize();  // idempotent
    EXPECT_LT(OpusSePool_Play(FixturePath(fx::kSePing).c_str(), 1.0f), 0);
    EXPECT_NE(LastError().find("not initialised"), std::string::npos) << LastError();
    EXPECT_EQ(tavrine::audio::Peak(Render(kPeriod), 0, kPeriod), 0.0f);  // nothing left sounding
  }
}

TEST_F(SePoolTest, LibraryFinalizeTearsThePoolDown) {
  ASSERT_TRUE(OpusSePool_Init(8));
  ASSERT_GE(OpusSePool_Play(FixturePath(fx::kCrossfadeA).c_str(), 1.0f), 0);
  Render(kPeriod);
  Opus_FinalizeAll();
  EXPECT_LT(OpusSePool_Play(FixturePath(fx::kSePing).c_str(), 1.0f), 0);
  EXPECT_FALSE(OpusSePool_Init(8));  // no library

  ASSERT_TRUE(tavrine::InitOffline());
  EXPECT_EQ(OpusSePool_GetActiveCount(), 0);
  ASSERT_TRUE(OpusSePool_Init(8)) << LastError();  // a fresh pool on the new library
  EXPECT_GE(OpusSePool_Play(FixturePath(fx::kSePing).c_str(), 1.0f), 0) << LastError();
}

TEST_F(SePoolTest, PlaysFromManyThreadsWhileRendering) {
  ASSERT_TRUE(OpusSePool_Init(8));
  std::atomic<bool> stop{false};
  std::thread renderer([&] {
    std::vector<float> buf(2 * kPeriod);
    while (!stop.load())
      tavrine::LibraryContext::Current()->RenderOffline(buf.data(), kPeriod);
  });
  std::vector<std::thread> players;
  std::atomic<int> failures{0};
  for (int t = 0; t < 3; ++t) {
    players.emplace_back([&, t] {
      const std::u16string path = FixturePath(t == 0 ? fx::kSePing : fx::kVeryShort);
      for (int i = 0; i < 200; ++i) {
        int32_t h = OpusSePool_Play(path.c_str(), 0.3f);
        if (h < 0) failures.fetch_add(1);
        if (i % 7 == 0) OpusSePool_Stop(h);
        if (OpusSePool_GetActiveCount() > 8) failures.fetch_add(1);
      }
    });
  }
  for (auto& p : players)
    p.join();
  stop.store(true);
  renderer.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(SeClipCache, DropsLeastRecentlyUsedButNotClipsInUse) {
  auto clip = [](long frames) {
    auto c = std::make_shared<tavrine::SeClip>();
    c->samples.assign(2 * frames, 0.25f);
    c->frames = frames;
    return std::shared_ptr<const tavrine::SeClip>(c);
  };
  const size_t kb = 1024;
  tavrine::SeClipCache cache(3 * kb);  // room for three 128-frame clips (1 KiB each)
  auto a = clip(128), b = clip(128), c = clip(128), d = clip(128);
  cache.Insert(u"a", a);
  cache.Insert(u"b", b);
  cache.Insert(u"c", c);
  EXPECT_EQ(cache.bytes(), 3 * kb);
  EXPECT_EQ(cache.Find(u"a"), a);  // a is now the most recently used
  cache.Insert(u"d", d);           // b goes
  EXPECT_EQ(cache.Find(u"b"), nullptr);
  EXPECT_EQ(cache.Find(u"a"), a);
  EXPECT_EQ(cache.Find(u"c"), c);
  EXPECT_EQ(cache.Find(u"d"), d);
  EXPECT_EQ(cache.bytes(), 3 * kb);
  // The evicted clip lives on for whoever holds it (a sounding voice).
  EXPECT_EQ(b->samples.size(), 256u);
  EXPECT_EQ(b.use_count(), 1);

  cache.Insert(u"huge", clip(1024));  // larger than the whole budget: not kept, nothing evicted
  EXPECT_EQ(cache.Find(u"huge"), nullptr);
  EXPECT_EQ(cache.size(), 3u);
}

TEST(SePoolWithoutLibrary, InitFailsCleanly) {
  EXPECT_FALSE(OpusSePool_Init(8));
  EXPECT_NE(LastError().find("Opus_InternalInit"), std::string::npos) << LastError();
  EXPECT_LT(OpusSePool_Play(u"x.opus", 1.0f), 0);
  OpusSePool_StopAll();
  OpusSePool_Finalize();
}

// Steady sounds are summed exactly as a scalar loop sums them (in * gain, added voice by voice
// in voice order), whatever the clip lengths, gains, start frames and period sizes (which move
// the output's alignment and where each clip ends).
TEST(SePoolMix, SteadySoundsSumBitIdenticallyToAScalarReference) {
  struct Voice {
    const char* clip;
    float gain;
    long start;  // frames into the render, rounded up to a period boundary
  };
  struct Case {
    const char* name;
    std::vector<Voice> voices;
    std::vector<int> periods;  // render period sizes, repeated
  };
  const std::vector<Case> cases = {
      {"one voice, whole periods", {{fx::kSePing, 1.0f, 0}}, {480}},
      {"a single sample", {{fx::kOneSample, 0.7f, 0}, {fx::kOneSample, 0.3f, 5}}, {480, 1, 3}},
      {"odd periods move the alignment",
       {{fx::kSePing, 0.5f, 0}, {fx::kVeryShort, 1.0f, 3}, {fx::kSePing, 0.3333f, 17}},
       {7, 13, 1, 480, 2, 255}},
      {"eight voices, staggered",
       {{fx::kSePing, 0.9f, 0},
        {fx::kVeryShort, 0.1f, 1},
        {fx::kStereoTone, 0.77f, 2},
        {fx::kSePing, 1e-3f, 100},
        {fx::kVeryShort, 0.5f, 481},
        {fx::kSePing, 0.25f, 959},
        {fx::kOneSample, 1.0f, 1000},
        {fx::kSePing, 0.6f, 5000}},
       {480, 479, 33}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavrine::Mixer mixer;
    tavrine::FileBytesCache files;
    bool ok = false;
    std::string cause;
    tavrine::SePool pool(mixer, files, tavrine::SePool::kMaxVoices, tavrine::SePool::kDefaultCacheBytes, &ok,
                         &cause);
    ASSERT_TRUE(ok) << cause;

    long length = 0;
    std::vector<std::shared_ptr<const tavrine::SeClip>> clips;
    for (const Voice& v : c.voices) {
      clips.push_back(tavrine::DecodeSeClip(FixturePath(v.clip).c_str(), files, size_t{1} << 30, &cause));
      ASSERT_TRUE(clips.back()) << cause;
      length = std::max(length, v.start + static_cast<long>(clips.back()->frames));
    }
    length += 2 * kPeriod;

    std::vector<float> out(2 * static_cast<size_t>(length), 0.0f);
    std::vector<long> started(c.voices.size(), -1);
    std::vector<int> slot(c.voices.size(), -1);  // a finished sound's voice is reused
    size_t next = 0;
    for (long done = 0, p = 0; done < length; ++p) {
      for (; next < c.voices.size() && c.voices[next].start <= done; ++next) {
        const int32_t handle =
            pool.Play(FixturePath(c.voices[next].clip).c_str(), c.voices[next].gain, &cause);
        ASSERT_GE(handle, 0) << cause;
        started[next] = done;
        slot[next] = handle & (tavrine::SePool::kMaxVoices - 1);
      }
      const long n = std::min<long>(length - done, c.periods[p % c.periods.size()]);
      pool.MixInto(out.data() + 2 * done, static_cast<int>(n));
      done += n;
    }
    EXPECT_EQ(pool.ActiveCount(), 0);

    // The pool adds its voices in voice order; at any frame a voice sounds one clip.
    std::vector<size_t> order(c.voices.size());
    for (size_t v = 0; v < order.size(); ++v)
      order[v] = v;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return slot[a] < slot[b]; });
    std::vector<float> reference(out.size(), 0.0f);
    for (size_t v : order) {
      const tavrine::SeClip& clip = *clips[v];
      for (size_t i = 0; i < clip.samples.size(); ++i) {
        const float scaled = clip.samples[i] * c.voices[v].gain;
        reference[2 * static_cast<size_t>(started[v]) + i] += scaled;
      }
    }
    size_t differing = 0, first = out.size();
    for (size_t i = 0; i < out.size(); ++i) {
      if (std::memcmp(&out[i], &reference[i], sizeof(float)) != 0) {
        ++differing;
        first = std::min(first, i);
      }
    }
    EXPECT_EQ(differing, 0u) << "first at sample " << first;
  }
}

// The first play of a clip decodes it without holding up the pool: while one thread's first play
// is inside its decode (held there by the test's hook), another thread's StopAll, GetActiveCount
// and play of a cached clip all complete; then the first play finishes and plays its clip.
struct DecodeGate {
  std::u16string path;
  std::promise<void> entered;
  std::shared_future<void> release;
};
DecodeGate* g_gate = nullptr;

TEST_F(SePoolTest, OtherCallsGoOnWhileAFirstPlayDecodes) {
  const std::u16string ping = FixturePath(fx::kSePing), tone = FixturePath(fx::kStereoTone);
  ASSERT_TRUE(OpusSePool_Init(8)) << LastError();
  ASSERT_GE(OpusSePool_Play(ping.c_str(), 0.5f), 0) << LastError();  // cached from now on

  std::promise<void> release;
  DecodeGate gate{tone, {}, release.get_future().share()};
  std::future<void> entered = gate.entered.get_future();
  g_gate = &gate;
  tavrine::SePool::decodeHookForTests.store([](const char16_t* path) {
    if (!g_gate || path != g_gate->path) return;
    g_gate->entered.set_value();
    g_gate->release.wait_for(std::chrono::seconds(60));
  });
  std::atomic<int32_t> toneHandle{-2};
  std::thread first([&] { toneHandle.store(OpusSePool_Play(tone.c_str(), 1.0f)); });
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "no decode began";

  std::atomic<int> active{-1}, pingHandle{-2};
  std::future<void> others = std::async(std::launch::async, [&] {
    OpusSePool_StopAll();
    active.store(OpusSePool_GetActiveCount());
    pingHandle.store(OpusSePool_Play(ping.c_str(), 0.5f));
  });
  const bool done = others.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();  // whatever happened: let the decode go on
  first.join();
  others.wait();
  tavrine::SePool::decodeHookForTests.store(nullptr);
  g_gate = nullptr;

  EXPECT_TRUE(done) << "the other calls waited for the decode";
  EXPECT_EQ(active.load(), 0);
  EXPECT_GE(pingHandle.load(), 0);
  EXPECT_GE(toneHandle.load(), 0) << LastError();
  EXPECT_EQ(OpusSePool_GetActiveCount(), 2);
  const Stereo out = Render(10 * kPeriod);
  EXPECT_GT(tavrine::audio::Rms(out, 0, 5 * kPeriod, 10 * kPeriod), 0.1);  // the tone, after the ping
}

}  // namespace
