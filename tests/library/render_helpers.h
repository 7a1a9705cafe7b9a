// Driving the offline library in tests: an offline library per test, fixture paths as the C API
// takes them, rendering through it. Measurements on the audio live in audio_analysis.h; their
// names are brought into this namespace for the tests that use it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "audio_analysis.h"
#include "core/library_context.h"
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

// `frames` stereo frames rendered by the offline library (a decode pass before each period).
inline Stereo Render(long frames) {
  Stereo out;
  out.samples.resize(2 * frames);
  EXPECT_TRUE(LibraryContext::Current()->RenderOffline(out.samples.data(), static_cast<int>(frames)));
  return out;
}

// A fixture decoded straight with opusfile, as the player should play it; fails the test when
// the file cannot be decoded.
inline Stereo DecodeFixture(const char* name) {
  Stereo out = audio::DecodeStereo(fixtures::Path(name));
  EXPECT_GT(out.frames(), 0) << "cannot decode " << name;
  return out;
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
