// The library context owns every object the C API hands out: Opus_FinalizeAll takes the players,
// the crossfade managers and the SE pool with it, and a handle of any of the three kinds from
// before a re-init is refused with a text by the new instance, without touching the object that
// now sits in its slot.
#include <string>

#include "render_helpers.h"

namespace tavrine::testing {
namespace {

constexpr long kPeriod = LibraryContext::kPeriodFrames;

std::string LastError() {
  return Opus_GetLastError();
}

struct Objects {
  OpusPlayer* player = nullptr;
  OpusCrossfade* manager = nullptr;
  int32_t voice = -1;
};

// One of each, all sounding.
Objects MakeAndPlay() {
  Objects o;
  o.player = OpusPlayer_Create();
  EXPECT_NE(o.player, nullptr) << LastError();
  EXPECT_EQ(OpusPlayer_LoadFile(o.player, FixturePath(fixtures::kStereoTone).c_str()), 1) << LastError();
  EXPECT_EQ(OpusPlayer_Play(o.player), 1) << LastError();
  o.manager = OpusCrossfade_Create();
  EXPECT_NE(o.manager, nullptr) << LastError();
  EXPECT_EQ(OpusCrossfade_Play(o.manager, FixturePath(fixtures::kCrossfadeA).c_str(), 1), 1) << LastError();
  EXPECT_EQ(OpusSePool_Init(8), 1) << LastError();
  o.voice = OpusSePool_Play(FixturePath(fixtures::kSePing).c_str(), 1.0f);
  EXPECT_GE(o.voice, 0) << LastError();
  Render(4 * kPeriod);
  return o;
}

TEST(LibraryLifetime, FinalizeTakesEveryObjectAndOldHandlesAreRefusedAfterAReInit) {
  ASSERT_TRUE(InitOffline());
  const Objects old = MakeAndPlay();
  Opus_FinalizeAll();

  ASSERT_TRUE(InitOffline());
  // Nothing of the first instance lives on: no voice in the new mixer, no pool.
  EXPECT_EQ(LibraryContext::Current()->mixer().VoiceCount(), 0);
  EXPECT_EQ(OpusSePool_GetActiveCount(), 0);
  EXPECT_NE(LastError().find("OpusSePool_GetActiveCount: the SE pool is not initialised"), std::string::npos)
      << LastError();
  const Objects now = MakeAndPlay();

  struct Refusal {
    const char* what;
    int32_t (*call)(const Objects&);  // returns 0 when refused
    const char* expected;             // at the start of the last error
  };
  const Refusal refusals[] = {
      {"player", [](const Objects& o) { return OpusPlayer_Stop(o.player); },
       "OpusPlayer_Stop: invalid or destroyed player handle"},
      {"crossfade manager", [](const Objects& o) { return OpusCrossfade_Stop(o.manager, 0); },
       "OpusCrossfade_Stop: the crossfade handle is stale"},
      {"SE voice", [](const Objects& o) { return OpusSePool_Stop(o.voice); },
       "OpusSePool_Stop: voice handle " /* ... is not playing (finished, stopped or reused) */},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(old), 0);
    EXPECT_EQ(LastError().rfind(r.expected, 0), 0u) << LastError();
  }

  // The new objects were not touched by the old handles.
  EXPECT_EQ(OpusPlayer_IsPlaying(now.player), 1) << LastError();
  EXPECT_EQ(OpusCrossfade_IsPlaying(now.manager), 1) << LastError();
  EXPECT_EQ(OpusSePool_GetActiveCount(), 1) << LastError();
  const Stereo out = Render(2 * kPeriod);
  EXPECT_GT(Peak(out, 0, out.frames()), 0.1f);
  Opus_FinalizeAll();
}

}  // namespace
}  // namespace tavrine::testing
