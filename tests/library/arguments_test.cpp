// The float arguments of the entry points: every one that takes a float refuses NaN with a text
// and changes nothing, clamps every other value (infinities included) into its range, and hands
// -0 on as 0. One helper does it for all (api/arguments.h); the core takes bounded values only.
#include "api/arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "render_helpers.h"
#include "support/last_error.h"
#include "tavrine.h"

namespace tavrine::testing {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Runs the helper alone over the range -1 to 2, away from the library, then checks that a refused
// value leaves the output as it was.
TEST(Bounded, RefusesNaNAndClampsEverythingElse) {
  struct Case {
    float value, expected;
  };
  // -3e38f is finite but far below the range, so it clamps to -1 just as -infinity does. 1e-45f
  // rounds to the smallest denormal and must come back unchanged, not flushed to 0.
  const Case cases[] = {{0.25f, 0.25f}, {1.0f, 1.0f},    {0.0f, 0.0f},     {-0.0f, 0.0f}, {-kInf, -1.0f},
                        {kInf, 2.0f},   {-3e38f, -1.0f}, {1e-45f, 1e-45f}, {2.5f, 2.0f},  {-1.5f, -1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ClearLastError();
    // 7 lies outside the range, so a call that returned true without writing would fail the
    // comparison below.
    float out = 7.0f;
    ASSERT_TRUE(Bounded("Op", "the value", c.value, FloatRange{-1.0f, 2.0f}, &out));
    EXPECT_EQ(out, c.expected);
    // -0 equals 0 in a comparison, so only the sign bit can tell them apart.
    EXPECT_FALSE(std::signbit(out) && out == 0.0f) << "-0 handed on";
    EXPECT_STREQ(LastErrorText(), "");
  }
  float untouched = 7.0f;
  // Every ordered comparison with NaN is false, so a plain clamp would let it through; it needs a
  // test of its own.
  EXPECT_FALSE(Bounded("Op", "the value", kNaN, FloatRange{-1.0f, 2.0f}, &untouched));
  EXPECT_EQ(untouched, 7.0f);
  EXPECT_STREQ(LastErrorText(), "Op: the value is not a number (ignored)");
}

// Each float-taking entry point, through the C API: one table of values, one behaviour.
class FloatArguments : public OfflineLibrary {};

// Each row is driven through values inside, at and beyond its range, then through NaN, on one
// player and one manager shared by all rows.
TEST_F(FloatArguments, EveryEntryPointRefusesNaNAndClampsTheRest) {
  // The OpusSePool_Play row expects its calls to succeed, so the pool is set up before the table
  // runs.
  ASSERT_EQ(OpusSePool_Init(8), 1) << Opus_GetLastError();
  OpusPlayer* player = Load(fixtures::kStereoTone);
  OpusCrossfade* manager = OpusCrossfade_Create();
  const std::u16string ping = FixturePath(fixtures::kSePing);

  // One signature fits every row: the lambdas capture nothing, so they convert to plain function
  // pointers, and each ignores the arguments it has no use for.
  struct EntryPoint {
    const char* name;
    const char* what;
    FloatRange range;
    float initial;
    int32_t (*set)(OpusPlayer*, OpusCrossfade*, const char16_t*, float);  // its result
    float (*get)(OpusPlayer*, OpusCrossfade*);                            // null: no getter
  };
  const EntryPoint entryPoints[] = {
      {"OpusPlayer_SetVolume", "the volume", kVolumeRange, 1.0f,
       [](OpusPlayer* p, OpusCrossfade*, const char16_t*, float v) { return OpusPlayer_SetVolume(p, v); },
       [](OpusPlayer* p, OpusCrossfade*) { return OpusPlayer_GetVolume(p); }},
      {"OpusPlayer_SetPan", "the pan", kPanRange, 0.0f,
       [](OpusPlayer* p, OpusCrossfade*, const char16_t*, float v) { return OpusPlayer_SetPan(p, v); },
       [](OpusPlayer* p, OpusCrossfade*) { return OpusPlayer_GetPan(p); }},
      {"OpusPlayer_SetPlaybackRate", "the rate", kRateRange, 1.0f,
       [](OpusPlayer* p, OpusCrossfade*, const char16_t*, float v) {
         return OpusPlayer_SetPlaybackRate(p, v);
       },
       [](OpusPlayer* p, OpusCrossfade*) { return OpusPlayer_GetPlaybackRate(p); }},
      {"OpusPlayer_SetPlaybackRateHQ", "the rate", kRateRange, 1.0f,
       [](OpusPlayer* p, OpusCrossfade*, const char16_t*, float v) {
         return OpusPlayer_SetPlaybackRateHQ(p, v, 1);
       },
       [](OpusPlayer* p, OpusCrossfade*) { return OpusPlayer_GetPlaybackRate(p); }},
      {"OpusCrossfade_SetVolume", "the volume", kVolumeRange, 1.0f,
       [](OpusPlayer*, OpusCrossfade* m, const char16_t*, float v) { return OpusCrossfade_SetVolume(m, v); },
       [](OpusPlayer*, OpusCrossfade* m) { return OpusCrossfade_GetVolume(m); }},
      {"OpusSePool_Play", "the volume", kVolumeRange, 1.0f,
       [](OpusPlayer*, OpusCrossfade*, const char16_t* path, float v) {
         // Any result from 0 up counts as success here and becomes 1, so this row can share the
         // check made on the setters.
         return OpusSePool_Play(reinterpret_cast<const TavrineChar16*>(path), v) >= 0 ? 1 : 0;
       },
       nullptr},
  };
  for (const EntryPoint& e : entryPoints) {
    SCOPED_TRACE(e.name);
    const float mid = (e.range.low + e.range.high) / 2;
    struct Value {
      float in, expected;
    };
    // The expected value for -0 is 0 clamped into the range, because a range need not contain 0:
    // one from 0.5 to 2 would give 0.5.
    const Value values[] = {{mid, mid},
                            {-kInf, e.range.low},
                            {kInf, e.range.high},
                            {e.range.low - 1.0f, e.range.low},
                            {e.range.high * 1e30f, e.range.high},
                            {-0.0f, std::clamp(0.0f, e.range.low, e.range.high)}};
    for (const Value& v : values) {
      SCOPED_TRACE(v.in);
      EXPECT_EQ(e.set(player, manager, ping.c_str(), v.in), 1) << Opus_GetLastError();
      // Success must leave an empty text, even though the row before this one ended with a
      // refusal.
      EXPECT_STREQ(Opus_GetLastError(), "");
      if (!e.get) continue;
      const float got = e.get(player, manager);
      EXPECT_EQ(got, v.expected);
      EXPECT_FALSE(got == 0.0f && std::signbit(got)) << "-0 handed on";
    }
    if (e.get) {
      // The loop ended on -0, so the midpoint is set again to give the NaN check a known value to
      // compare with.
      ASSERT_EQ(e.set(player, manager, ping.c_str(), mid), 1);
    }
    EXPECT_EQ(e.set(player, manager, ping.c_str(), kNaN), 0);
    // Wrapped in std::string so that the texts are compared, not the pointers. For the first row
    // the whole text is "OpusPlayer_SetVolume: the volume is not a number (ignored)".
    EXPECT_EQ(std::string(Opus_GetLastError()),
              std::string(e.name) + ": " + e.what + " is not a number (ignored)");
    if (e.get) {
      EXPECT_EQ(e.get(player, manager), mid) << "NaN changed the value";
    }
  }
  OpusCrossfade_Destroy(manager);
  OpusPlayer_Destroy(player);
}

}  // namespace
}  // namespace tavrine::testing
