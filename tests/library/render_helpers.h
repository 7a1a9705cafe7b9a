// Driving the offline library in tests: an offline library per test, fixture paths as the C API
// takes them, rendering through it. Measurements on the audio live in audio_analysis.h; their
// names are brought into this namespace for the tests that use it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_analysis.h"
#include "core/library_context.h"
#include "core/mixer.h"
#include "fixtures.h"
#include "support/text.h"
#include "tavrine.h"

namespace tavrine::testing {

using audio::Frequency;
using audio::LastSound;
using audio::MaxStep;
using audio::Peak;
using audio::Rms;
using audio::Stereo;

inline std::u16string FixturePath(const char* name) {
  return Utf8ToUtf16(fixtures::Path(name));
}

// The mix's last frames, as RenderAligned last showed them, and where the mix then stood.
struct MixTail {
  std::mutex mutex;
  const LibraryContext* context = nullptr;
  uint64_t frame = 0;
  bool known = false;  // false: frames were rendered past the helper since
  std::vector<float> samples;
};

inline MixTail& LastMixTail() {
  static MixTail tail;
  return tail;
}

// The next `frames` frames of the mix as they are heard, aligned with the mix: the frames from
// the one the mix stands at when it is called, so a change made between two calls is heard from
// the first frame of the second. `renderInto(out, n)` renders n frames of output, which lags the
// mix by the limiter's look-ahead; the frames still inside the delay at the end are taken as they
// would leave it (Mixer::PeekPending). The next call's output begins with those frames: unless
// the limiter reduced them meanwhile, they must be the same bit for bit, and that is checked.
template <class RenderInto>
Stereo RenderAligned(long frames, RenderInto renderInto) {
  constexpr long kDelay = Mixer::kLookAheadFrames;
  LibraryContext* context = LibraryContext::Current();
  Mixer& mixer = context->mixer();
  MixTail& tail = LastMixTail();
  std::lock_guard<std::mutex> lock(tail.mutex);
  const uint64_t start = mixer.RenderedFrames();
  if (start == 0) {  // a fresh mixer: its delay holds silence
    tail.samples.assign(2 * kDelay, 0.0f);
    tail.known = true;
  } else if (tail.context != context || tail.frame != start) {
    tail.known = false;
  }
  const uint64_t limitedBefore = mixer.LimitedPeriods();
  Stereo raw;
  raw.samples.resize(2 * frames);
  renderInto(raw.samples.data(), frames);
  const long seen = std::min(frames, kDelay);
  if (tail.known && mixer.LimitedPeriods() == limitedBefore) {
    for (long i = 0; i < 2 * seen; ++i) {
      if (raw.samples[i] != tail.samples[i]) {
        ADD_FAILURE() << "output frame " << i / 2
                      << " of the mix's tail differs from what was shown: " << raw.samples[i] << " against "
                      << tail.samples[i];
        break;
      }
    }
  }
  std::vector<float> pending(2 * kDelay);
  mixer.PeekPending(pending.data());
  Stereo out;
  out.samples.reserve(2 * frames);
  out.samples.assign(raw.samples.begin() + 2 * seen, raw.samples.end());
  out.samples.insert(out.samples.end(), pending.end() - 2 * seen, pending.end());
  tail.context = context;
  tail.frame = mixer.RenderedFrames();
  tail.known = true;
  tail.samples = std::move(pending);
  return out;
}

// `frames` stereo frames rendered by the offline library (a decode pass before each period),
// aligned with the mix (RenderAligned).
inline Stereo Render(long frames) {
  return RenderAligned(frames, [](float* out, long n) {
    EXPECT_TRUE(LibraryContext::Current()->RenderOffline(out, static_cast<int>(n)));
  });
}

// A fixture decoded straight with opusfile, as the player should play it; fails the test when
// the file cannot be decoded.
inline Stereo DecodeFixture(const char* name) {
  Stereo out = audio::DecodeStereo(fixtures::Path(name));
  EXPECT_GT(out.frames(), 0) << "cannot decode " << name;
  return out;
}

// What SDL's disk driver wrote: interleaved float32 stereo, every frame the library output.
inline std::vector<float> ReadRaw(const std::string& file) {
  std::vector<float> samples(std::filesystem::file_size(file) / sizeof(float));
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(samples.data()),
          static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

// Waits until `done` holds, at most `limit`; false on time-out.
// Plays the stereo, mono and long tones on three players of their own, looping: a steady mix for
// the storms to call into. Appends them to `players`; fails the test when a load fails.
inline void PlayLoopingTones(std::vector<OpusPlayer*>* players) {
  for (const char* name : {fixtures::kStereoTone, fixtures::kMonoTone, fixtures::kLongTone}) {
    OpusPlayer* p = OpusPlayer_Create();
    const std::u16string path = FixturePath(name);
    ASSERT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << Opus_GetLastError();
    OpusPlayer_SetLoop(p, 1);
    OpusPlayer_Play(p);
    players->push_back(p);
  }
}

template <class Done>
bool WaitFor(Done done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs `work` on another thread; fails, and leaves the process rather than hang the suite, when
// it has not finished within `deadline` (for calls that used to lock up).
template <class Work>
void WithinDeadline(const char* what, std::chrono::seconds deadline, Work work) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(deadline) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not return within " << deadline.count() << " s";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  done.get();
}

// An offline library for each test, finalized afterwards.
class OfflineLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    LastMixTail().context = nullptr;  // a new library, even at the old one's address
    std::string cause;
    ASSERT_TRUE(InitOffline(&cause)) << cause;
  }
  void TearDown() override { Opus_FinalizeAll(); }

  // A player with a fixture loaded.
  OpusPlayer* Load(const char* name) {
    OpusPlayer* p = OpusPlayer_Create();
    EXPECT_NE(p, nullptr) << Opus_GetLastError();
    std::u16string path = FixturePath(name);
    EXPECT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << Opus_GetLastError();
    return p;
  }
};

}  // namespace tavrine::testing
