// Loading files: stream facts, tags, paths, and failures with their texts; argument and
// lifecycle errors of the player entry points.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "render_helpers.h"

namespace tavrine::testing {
namespace {

class PlayerLoad : public OfflineLibrary {};

// What a fixture should report; `frames` counts samples per channel at 48 kHz.
struct FactsCase {
  const char* file;
  int channels;
  long frames;
};

void PrintTo(const FactsCase& c, std::ostream* out) {
  *out << c.file;
}

class StreamFacts : public PlayerLoad, public ::testing::WithParamInterface<FactsCase> {};

// The milliseconds are frames / 48 in integer division, so a total that is rounded up would fail.
// The bit rate is held only to a broad plausible range, in bits per second.
TEST_P(StreamFacts, AreReportedAfterLoad) {
  OpusPlayer* p = Load(GetParam().file);
  EXPECT_EQ(OpusPlayer_GetSampleRate(p), 48000);
  EXPECT_EQ(OpusPlayer_GetChannels(p), GetParam().channels);
  EXPECT_EQ(OpusPlayer_GetTotalSamples(p), GetParam().frames);
  EXPECT_EQ(OpusPlayer_GetTotalMs(p), GetParam().frames / 48);
  EXPECT_GT(OpusPlayer_GetBitrate(p), 8000);
  EXPECT_LT(OpusPlayer_GetBitrate(p), 600000);
}

// The surround file reports its own 6 channels, although the rendered output has two.
INSTANTIATE_TEST_SUITE_P(Files, StreamFacts,
                         ::testing::Values(FactsCase{fixtures::kStereoTone, 2, fixtures::kStereoToneFrames},
                                           FactsCase{fixtures::kMonoTone, 1, fixtures::kMonoToneFrames},
                                           FactsCase{fixtures::kSurround51, 6, fixtures::kSurroundFrames}));

// The bit rate is the audio's: a megabyte of comments or a 100 kB title (the same tone as
// kStereoTone, encoded alike) leaves it where the plain file has it, not at megabits a second.
TEST_F(PlayerLoad, BitrateCountsTheAudioNotTheTags) {
  OpusPlayer* plain = Load(fixtures::kStereoTone);
  const double reference = OpusPlayer_GetBitrate(plain);
  // Must hold before the comparison: with a reference of 0 the tolerance would be 0 as well, and
  // tagged files that report 0 would pass.
  ASSERT_GT(reference, 8000);
  for (const char* name : {fixtures::kHugeComment, fixtures::kLongTitle}) {
    SCOPED_TRACE(name);
    OpusPlayer* tagged = Load(name);
    const double bitrate = OpusPlayer_GetBitrate(tagged);
    // The tone lasts 5 s, so counting a megabyte of comments would add 8,000,000 / 5 = 1.6 Mbit/s,
    // and a 100 kB title 160 kbit/s.
    EXPECT_NEAR(bitrate, reference, 0.2 * reference);
  }
}

// Checks only that both output channels carry sound, not how the six are mixed. The first 4800
// frames, 100 ms, are left out of the measurement.
TEST_F(PlayerLoad, SurroundIsPlayedAsStereo) {
  OpusPlayer* p = Load(fixtures::kSurround51);
  OpusPlayer_Play(p);
  Stereo out = Render(24000);
  EXPECT_GT(Rms(out, 0, 4800, 24000), 0.05);
  EXPECT_GT(Rms(out, 1, 4800, 24000), 0.05);
}

TEST_F(PlayerLoad, TagsRoundTripAsUtf16) {
  OpusPlayer* p = Load(fixtures::kTagged);
  // Stops the test on null, since building a std::u16string from a null pointer is undefined. The
  // strings are built so that the text is compared and not the addresses.
  ASSERT_NE(OpusPlayer_GetTitle(p), nullptr);
  EXPECT_EQ(std::u16string(OpusPlayer_GetTitle(p)), Utf8ToUtf16(fixtures::kTaggedTitle));
  EXPECT_EQ(std::u16string(OpusPlayer_GetArtist(p)), Utf8ToUtf16(fixtures::kTaggedArtist));
  EXPECT_EQ(std::u16string(OpusPlayer_GetAlbum(p)), Utf8ToUtf16(fixtures::kTaggedAlbum));
  EXPECT_EQ(OpusPlayer_GetCommentCount(p), fixtures::kTaggedCommentCount);
}

// The getters tell an absent tag from an empty one: null for the first, a pointer to a lone
// terminator for the second. Callers therefore have to check for null before they read.
TEST_F(PlayerLoad, MissingTagsAreNullAndEmptyTagsEmpty) {
  OpusPlayer* untagged = Load(fixtures::kUntagged);
  EXPECT_EQ(OpusPlayer_GetTitle(untagged), nullptr);
  EXPECT_EQ(OpusPlayer_GetArtist(untagged), nullptr);
  EXPECT_EQ(OpusPlayer_GetAlbum(untagged), nullptr);
  EXPECT_EQ(OpusPlayer_GetCommentCount(untagged), 0);
  OpusPlayer* empty = Load(fixtures::kEmptyTags);
  ASSERT_NE(OpusPlayer_GetTitle(empty), nullptr);
  EXPECT_EQ(OpusPlayer_GetTitle(empty)[0], u'\0');
  EXPECT_EQ(OpusPlayer_GetCommentCount(empty), fixtures::kEmptyTagsCommentCount);
}

// Holds the title and artist pointers while another getter runs, which would fail if the getters
// shared one result buffer. After the new load the title is fetched again; the earlier pointers
// are not read any more.
TEST_F(PlayerLoad, TagsStayValidAcrossTheOtherGettersAndChangeWithTheFile) {
  OpusPlayer* p = Load(fixtures::kTagged);
  const TavrineChar16* title = OpusPlayer_GetTitle(p);
  const TavrineChar16* artist = OpusPlayer_GetArtist(p);
  OpusPlayer_GetAlbum(p);
  EXPECT_EQ(std::u16string(title), Utf8ToUtf16(fixtures::kTaggedTitle));
  EXPECT_EQ(std::u16string(artist), Utf8ToUtf16(fixtures::kTaggedArtist));
  std::u16string other = FixturePath(fixtures::kStereoTone);
  ASSERT_EQ(OpusPlayer_LoadFile(p, other.c_str()), 1);
  EXPECT_EQ(std::u16string(OpusPlayer_GetTitle(p)), Utf8ToUtf16(fixtures::kStereoToneTitle));
}

TEST_F(PlayerLoad, JapanesePathOpens) {
  OpusPlayer* p = Load(fixtures::kJapanesePath);
  EXPECT_EQ(OpusPlayer_GetTotalSamples(p), 2 * fixtures::kRate);
}

// Each byte that is not valid UTF-8 travels in the UTF-16 path as the lone surrogate 0xDC00 +
// byte: 0xE9 becomes 0xDCE9 and 0xFF becomes 0xDCFF. The library has to turn them back into the
// raw bytes to find the file.
TEST_F(PlayerLoad, NonUtf8FileNameOpensThroughLoneSurrogates) {
  // A name with the raw bytes 0xE9 and 0xFF, as a Latin-1 system would write it.
  std::string dir = ::testing::TempDir();
  std::string bytesName = dir + "/caf\xE9\xFF.opus";
  // Overwriting matters when an earlier run ended before its cleanup: copy_file would otherwise
  // throw because the file exists.
  std::filesystem::copy_file(fixtures::Path(fixtures::kStereoTone), bytesName,
                             std::filesystem::copy_options::overwrite_existing);
  std::u16string path = Utf8ToUtf16(dir) + u"/caf\xDCE9\xDCFF.opus";
  OpusPlayer* p = OpusPlayer_Create();
  EXPECT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << Opus_GetLastError();
  std::remove(bytesName.c_str());
}

struct FailureCase {
  const char* name;
  std::u16string path;
  const char* expected;  // part of the last-error text
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class LoadFailures : public PlayerLoad, public ::testing::WithParamInterface<FailureCase> {};

// Begins with a good file loaded, so that the failed load can also be shown to leave the player's
// state alone.
TEST_P(LoadFailures, FailWithTheCause) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  ASSERT_EQ(OpusPlayer_LoadFile(p, GetParam().path.c_str()), 0);
  // Copied at once, because later library calls may replace the last-error text.
  std::string error = Opus_GetLastError();
  // rfind with position 0 can match only at the very start, so this tests for a prefix: the text
  // must open with the entry point's name.
  EXPECT_EQ(error.rfind("OpusPlayer_LoadFile: ", 0), 0u) << error;
  EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
  // The file loaded before stays loaded.
  EXPECT_EQ(OpusPlayer_GetTotalSamples(p), fixtures::kStereoToneFrames);
}

// Each path fails for a different reason, and the text must tell them apart. The directory exists,
// so it has to be refused for its type and not as missing. An empty path has its own text,
// distinct from that of a null path.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadFailures,
    ::testing::Values(
        FailureCase{"Missing", FixturePath("no_such_file.opus"), "No such file or directory"},
        FailureCase{"NotOpus", FixturePath(fixtures::kNotOpus), "not an Opus stream (OP_ENOTFORMAT)"},
        FailureCase{"Truncated", FixturePath(fixtures::kTruncated), "truncated stream"},
        FailureCase{"Directory", Utf8ToUtf16(TAVRINE_FIXTURES_DIR), "is not a regular file (a directory)"},
        FailureCase{"EmptyPath", u"", "empty path"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerLoad, NullPathAndNullHandleFailWithText) {
  OpusPlayer* p = OpusPlayer_Create();
  EXPECT_EQ(OpusPlayer_LoadFile(p, nullptr), 0);
  EXPECT_STREQ(Opus_GetLastError(), "OpusPlayer_LoadFile: null path");
  EXPECT_EQ(OpusPlayer_Play(nullptr), 0);
  EXPECT_STREQ(Opus_GetLastError(), "OpusPlayer_Play: null player handle");
  // Destroy is checked through the error text alone; the null handle is reported and otherwise has
  // no effect here.
  OpusPlayer_Destroy(nullptr);
  EXPECT_STREQ(Opus_GetLastError(), "OpusPlayer_Destroy: null player handle");
}

// A player without a file is still a valid handle: actions return 0, getters return 0 or null, and
// the state dump still yields text.
TEST_F(PlayerLoad, CallsWithoutAFileFailWithText) {
  OpusPlayer* p = OpusPlayer_Create();
  EXPECT_EQ(OpusPlayer_Play(p), 0);
  EXPECT_STREQ(Opus_GetLastError(), "OpusPlayer_Play: no file loaded (call OpusPlayer_LoadFile first)");
  EXPECT_EQ(OpusPlayer_SeekMs(p, 10), 0);
  EXPECT_EQ(OpusPlayer_GetTotalMs(p), 0);
  EXPECT_EQ(OpusPlayer_GetTitle(p), nullptr);
  EXPECT_NE(OpusPlayer_DumpState(p), nullptr);
}

// If a handle stood for its slot alone, `a` would now reach the second player and report 1
// channel. Instead it is refused with 0, and `b` is unaffected.
TEST_F(PlayerLoad, DestroyedHandleIsRefusedEvenWhenItsSlotIsReused) {
  OpusPlayer* a = Load(fixtures::kStereoTone);
  OpusPlayer_Destroy(a);
  OpusPlayer* b = Load(fixtures::kMonoTone);  // takes the same slot
  EXPECT_NE(a, b);
  EXPECT_EQ(OpusPlayer_GetChannels(a), 0);
  EXPECT_STREQ(Opus_GetLastError(), "OpusPlayer_GetChannels: invalid or destroyed player handle");
  EXPECT_EQ(OpusPlayer_GetChannels(b), 1);
}

// The fixture has already initialised the library, so a further init is refused, and the running
// instance goes on working for the rest of the test.
TEST_F(PlayerLoad, SecondInitFailsAndDumpsDescribeTheState) {
  EXPECT_EQ(Opus_InternalInit(), 0);
  EXPECT_NE(std::string(Opus_GetLastError()).find("Opus_InternalInit: the library is already initialised"),
            std::string::npos);
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_SetLoop(p, 1);
  OpusPlayer_Play(p);
  Render(4800);
  std::string dump = OpusPlayer_DumpState(p);
  // 4800 frames at 48 kHz are 100 ms, of a file of 5000 ms.
  EXPECT_NE(dump.find("state playing, position 100 / 5000 ms"), std::string::npos) << dump;
  EXPECT_NE(dump.find("loop on"), std::string::npos) << dump;
  std::string all = Opus_DebugDumpAll();
  EXPECT_NE(all.find("offline render"), std::string::npos) << all;
  EXPECT_NE(all.find("state playing"), std::string::npos) << all;
}

// Uses TEST without the fixture because it has to begin with the library not initialised and
// controls init and finalize itself.
TEST(PlayerLifecycle, CallsOutsideInitAndFinalizeFailWithText) {
  EXPECT_EQ(OpusPlayer_Create(), nullptr);
  EXPECT_STREQ(Opus_GetLastError(),
               "OpusPlayer_Create: the library is not initialised (call Opus_InternalInit first)");
  ASSERT_TRUE(InitOffline());
  OpusPlayer* p = OpusPlayer_Create();
  Opus_FinalizeAll();  // destroys the player too
  // The handle is stale as well, but the text names the missing initialisation: that check comes
  // before the one on the handle.
  EXPECT_EQ(OpusPlayer_Play(p), 0);
  EXPECT_STREQ(Opus_GetLastError(),
               "OpusPlayer_Play: the library is not initialised (call Opus_InternalInit first)");
  Opus_FinalizeAll();  // harmless twice
  // The version, build and SIMD texts are read after finalize, so they must not depend on an
  // initialised library.
  EXPECT_NE(Opus_GetVersionString(), nullptr);
  EXPECT_EQ(std::u16string(Opus_GetVersionString()), u"1.0.0");
  std::string info = Utf16ToUtf8(Opus_GetBuildInfo());
  for (const char* part : {"opusfile", "SoundTouch", "SDL"})
    EXPECT_NE(info.find(part), std::string::npos) << info;
  EXPECT_NE(std::string(Opus_DebugSimd()).find("CPU:"), std::string::npos);
}

}  // namespace
}  // namespace tavrine::testing
