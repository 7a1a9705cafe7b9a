// Tags, loop points from tags and positions in samples, on the rendered audio: the tagged loop
// (intro once, then the region, bit for bit the same on every pass), sample-exact seeks and
// segments, cue points in samples, the channel count of the chained link heard, the crossfade
// manager's loop-tag flag, and a table of every kind of loop tag that makes no sense, each
// refused with a text naming it.
#include <opus_writer.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/crossfade.h"
#include "core/library_context.h"
#include "core/player.h"
#include "io/opus_source.h"
#include "io/stream_tags.h"
#include "render_helpers.h"

namespace tavrine::testing {
namespace {

namespace fx = fixtures;

constexpr long kRamp = kRampFrames;  // a start's run ramp
// A decode that jumped (a seek) matches a straight decode of the file to about 1e-7; one sample
// off differs by far more on these files.
constexpr float kAfterJump = 2e-6f;

std::string LastError() {
  return Opus_GetLastError();
}

// `frames` frames of `name` decoded by the library's decoder from sample `from` on, as a seek
// there decodes them (the reference of "the decode from sample N").
Stereo DecodeFrom(const char* name, int64_t from, long frames) {
  std::string cause;
  std::unique_ptr<OpusSource> source =
      OpusSource::OpenFile(FixturePath(name).c_str(), LibraryContext::Current()->fileBytes(), &cause);
  Stereo out;
  if (!source) {
    ADD_FAILURE() << cause;
    return out;
  }
  EXPECT_TRUE(source->Seek(from));
  out.samples.resize(static_cast<size_t>(2 * frames));
  long got = 0;
  while (got < frames) {
    const int n =
        source->Read(out.samples.data() + 2 * got, static_cast<int>(std::min<long>(frames - got, 4096)));
    if (n <= 0) break;
    got += n;
  }
  out.samples.resize(static_cast<size_t>(2 * got));
  return out;
}

// Frames of `out` from `outFrom` that differ from ref[refFrom...] in any bit, over `frames`; the
// first such frame in *first (-1: none).
long Differing(const Stereo& out, long outFrom, const Stereo& ref, long refFrom, long frames, long* first) {
  long count = 0;
  *first = -1;
  for (long k = 0; k < frames; ++k) {
    if (out.at(outFrom + k, 0) != ref.at(refFrom + k, 0) ||
        out.at(outFrom + k, 1) != ref.at(refFrom + k, 1)) {
      if (*first < 0) *first = k;
      ++count;
    }
  }
  return count;
}

float LargestDifference(const Stereo& out, long outFrom, const Stereo& ref, long refFrom, long frames) {
  float most = 0;
  for (long k = 0; k < frames; ++k)
    for (int c = 0; c < 2; ++c)
      most = std::max(most, std::fabs(out.at(outFrom + k, c) - ref.at(refFrom + k, c)));
  return most;
}

std::vector<unsigned char> FixtureBytes(const char* name) {
  std::ifstream in(fx::Path(name), std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A ready source of the fixture's bytes, copied from memory as a game's archive hands them over.
::OpusSource* MemorySource(const char* name) {
  const std::vector<unsigned char> bytes = FixtureBytes(name);
  ::OpusSource* s = OpusSource_CreateFromMemory(bytes.data(), static_cast<int64_t>(bytes.size()), 0);
  EXPECT_NE(s, nullptr) << Opus_GetLastError();
  return s;
}

// A fresh offline library, so that renders of different setups start on the same frame.
void Reinit() {
  Opus_FinalizeAll();
  LastMixTail().context = nullptr;
  std::string cause;
  ASSERT_TRUE(InitOffline(&cause)) << cause;
}

class LoopTags : public OfflineLibrary {};

// ---- Tags ---------------------------------------------------------------------------------------

TEST_F(LoopTags, GetTagFindsAnyCommentWithoutRegardToCase) {
  OpusPlayer* p = Load(fx::kLoopTagged);
  struct Case {
    const char* key;
    const char* value;  // null: no such tag
  } cases[] = {{"TITLE", "loop tagged"}, {"title", "loop tagged"}, {"game-cue", "boss"},
               {"GAME-CUE", "boss"},     {"LoopLength", "153611"}, {"GENRE", nullptr},
               {"GAME", nullptr},        {"GAME-CUE=", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const TavrineChar16* value = OpusPlayer_GetTag(p, c.key);
    if (!c.value) {
      if (std::string(c.key).find('=') != std::string::npos) {
        EXPECT_EQ(value, nullptr);
        EXPECT_NE(LastError().find("OpusPlayer_GetTag: the key holds a byte"), std::string::npos)
            << LastError();
        continue;
      }
      EXPECT_EQ(value, nullptr);
      EXPECT_EQ(LastError(), "") << "an absent tag is no failure";
      continue;
    }
    ASSERT_NE(value, nullptr) << LastError();
    EXPECT_EQ(Utf16ToUtf8(reinterpret_cast<const char16_t*>(value)), c.value);
    EXPECT_EQ(LastError(), "");
  }
  // Japanese values come back as UTF-16, and the text is the thread's own: loading another file
  // leaves it as it was.
  OpusPlayer* tagged = Load(fx::kTagged);
  const TavrineChar16* genre = OpusPlayer_GetTag(tagged, "genre");
  ASSERT_NE(genre, nullptr) << LastError();
  const std::u16string before = reinterpret_cast<const char16_t*>(genre);
  const std::u16string path = FixturePath(fx::kStereoTone);
  ASSERT_EQ(OpusPlayer_LoadFile(tagged, path.c_str()), 1);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(genre)), before);
  EXPECT_EQ(Utf16ToUtf8(before), fx::kTaggedGenre);
  EXPECT_EQ(OpusPlayer_GetTag(tagged, "genre"), nullptr);
}

TEST_F(LoopTags, GetTagRefusesKeysThatNoCommentCanHave) {
  OpusPlayer* p = Load(fx::kLoopTagged);
  const std::string tooLong(kMaxTagKeyBytes + 1, 'A');
  const std::string longest(kMaxTagKeyBytes, 'A');
  struct Case {
    const char* key;
    const char* cause;  // null: accepted (and absent)
  } cases[] = {{nullptr, "the key is null"},
               {"", "the key is empty"},
               {"LOOP\x01START", "the key holds a byte"},
               {"T\xC3\x8BTLE", "the key holds a byte"},
               {"A=B", "the key holds a byte"},
               {"~", "the key holds a byte"},
               {tooLong.c_str(), "the key is longer than 1024 bytes"},
               {longest.c_str(), nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key ? std::string(c.key).substr(0, 16) : "null");
    EXPECT_EQ(OpusPlayer_GetTag(p, c.key), nullptr);
    if (c.cause)
      EXPECT_EQ(LastError().rfind(std::string("OpusPlayer_GetTag: ") + c.cause, 0), 0u) << LastError();
    else
      EXPECT_EQ(LastError(), "");
  }
  OpusPlayer* empty = OpusPlayer_Create();
  EXPECT_EQ(OpusPlayer_GetTag(empty, "TITLE"), nullptr);
  EXPECT_EQ(LastError(), "OpusPlayer_GetTag: no file loaded (call OpusPlayer_LoadFile first)");
}

// A source and a player that loaded it answer every key alike: the same value, or the same
// refusal in the same words, with a player that loaded the file by path as the third voice.
TEST_F(LoopTags, SourceAndPlayerTagsAgree) {
  const std::string tooLong(kMaxTagKeyBytes + 1, 'A');
  const std::string longest(kMaxTagKeyBytes, 'A');
  const char* const keys[] = {
      "TITLE",      "title",        "Artist",   "genre",         "DATE",         "game-cue",  "LOOPSTART",
      "LoopLength", "loop_start",   "LOOP-END", "COMMENT",       "NOSUCHKEY",    "GAME-CUE=", "",
      nullptr,      "T\xC3\x8BTLE", "~",        tooLong.c_str(), longest.c_str()};
  // Text, or "(null) <cause>" with the cause after the entry point's name.
  const auto answer = [](const TavrineChar16* text, const char* op) -> std::string {
    if (text) return Utf16ToUtf8(reinterpret_cast<const char16_t*>(text));
    const std::string error = LastError();
    const std::string prefix = std::string(op) + ": ";
    if (!error.empty() && error.rfind(prefix, 0) != 0) return "(null) unnamed: " + error;
    return "(null) " + error.substr(error.empty() ? 0 : prefix.size());
  };
  for (const char* name : {fx::kTagged, fx::kLoopTagged, fx::kLoopTaggedTime, fx::kHugeComment}) {
    SCOPED_TRACE(name);
    ::OpusSource* source = MemorySource(name);
    OpusPlayer* fromSource = OpusPlayer_Create();
    ASSERT_EQ(OpusPlayer_LoadSource(fromSource, source), 1) << LastError();
    OpusPlayer* fromPath = Load(name);
    int found = 0;
    for (const char* key : keys) {
      SCOPED_TRACE(key ? std::string(key).substr(0, 16) : "null");
      const std::string bySource = answer(OpusSource_GetTag(source, key), "OpusSource_GetTag");
      const std::string byPlayer = answer(OpusPlayer_GetTag(fromSource, key), "OpusPlayer_GetTag");
      const std::string byPath = answer(OpusPlayer_GetTag(fromPath, key), "OpusPlayer_GetTag");
      EXPECT_EQ(bySource, byPlayer);
      EXPECT_EQ(bySource, byPath);
      found += bySource.rfind("(null)", 0) != 0 ? 1 : 0;
    }
    EXPECT_GE(found, 2) << "each file has tags the keys find";
  }
  // The values themselves, as the fixtures were written.
  ::OpusSource* tagged = MemorySource(fx::kTagged);
  ASSERT_NE(OpusSource_GetTag(tagged, "genre"), nullptr) << LastError();
  EXPECT_EQ(Utf16ToUtf8(reinterpret_cast<const char16_t*>(OpusSource_GetTag(tagged, "genre"))),
            fx::kTaggedGenre);
  ::OpusSource* huge = MemorySource(fx::kHugeComment);
  ASSERT_NE(OpusSource_GetTag(huge, "comment"), nullptr) << LastError();
  EXPECT_EQ(Utf16ToUtf8(reinterpret_cast<const char16_t*>(OpusSource_GetTag(huge, "comment"))),
            fx::HugeComment());
}

TEST_F(LoopTags, GetLoopTagsReadsSamplesAndTimesInEverySpelling) {
  int64_t start = -1, end = -1;
  OpusPlayer* p = Load(fx::kLoopTagged);
  ASSERT_EQ(OpusPlayer_GetLoopTags(p, &start, &end), 1) << LastError();
  EXPECT_EQ(start, fx::kLoopTaggedStart);
  EXPECT_EQ(end, fx::kLoopTaggedStart + fx::kLoopTaggedLength);
  OpusPlayer* t = Load(fx::kLoopTaggedTime);
  ASSERT_EQ(OpusPlayer_GetLoopTags(t, &start, nullptr), 1) << LastError();
  ASSERT_EQ(OpusPlayer_GetLoopTags(t, nullptr, &end), 1) << LastError();
  EXPECT_EQ(start, fx::kLoopTaggedTimeStart);
  EXPECT_EQ(end, fx::kLoopTaggedTimeEnd);

  OpusPlayer* none = Load(fx::kStereoTone);
  start = end = 7;
  EXPECT_EQ(OpusPlayer_GetLoopTags(none, &start, &end), 0);
  EXPECT_EQ(LastError(),
            "OpusPlayer_GetLoopTags: the stream has no loop tags (LOOPSTART with LOOPLENGTH or LOOPEND)");
  EXPECT_EQ(start, 7);  // nothing written on failure
  EXPECT_EQ(OpusPlayer_ApplyLoopTags(none), 0);
  EXPECT_EQ(LastError().rfind("OpusPlayer_ApplyLoopTags: the stream has no loop tags", 0), 0u) << LastError();
}

// The parser on its own: what is read as a valid region (a stream of 10 s).
TEST(LoopTagParser, ReadsTheFormsGameMakersWrite) {
  constexpr int64_t kTotal = 480000;
  struct Case {
    std::vector<std::string> comments;
    int64_t start, end;
  } cases[] = {
      {{"LOOPSTART=1000", "LOOPLENGTH=2000"}, 1000, 3000},
      {{"LOOPSTART=1000", "LOOPEND=3000"}, 1000, 3000},
      {{"loopstart=1000", "looplength=2000"}, 1000, 3000},
      {{"LOOP_START=1000", "LOOP_END=3000"}, 1000, 3000},
      {{"Loop-Start=1000", "Loop-Length=2000"}, 1000, 3000},
      {{"LOOPSTART=1000"}, 1000, kTotal},  // to the end of the stream
      {{"LOOPSTART=0", "LOOPEND=480000"}, 0, kTotal},
      {{"LOOPSTART= 1000 ", "LOOPLENGTH=\t2000"}, 1000, 3000},
      {{"LOOPSTART=1000", "LOOPLENGTH=2000", "LOOPEND=3000"}, 1000, 3000},  // agreeing
      {{"LOOPSTART=00:00:01.000", "LOOPEND=00:00:02.500"}, 48000, 120000},
      {{"LOOPSTART=0:01", "LOOPEND=0:02.5"}, 48000, 120000},
      {{"LOOPSTART=00:00:00.0000208", "LOOPLENGTH=1"}, 1, 2},  // 0.0000208 s: the nearest sample
      {{"LOOPSTART=00:09", "LOOPLENGTH=00:01.000"}, 432000, kTotal},
      {{"LOOPSTART=1000", "LOOPSTART=5000", "LOOPLENGTH=10"}, 1000, 1010},  // the first counts
      {{"TITLE=x", "LOOPLENGTH=10", "COMMENT=LOOPSTART=9", "LOOPSTART=20"}, 20, 30},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& s : c.comments)
      shown += s + "; ";
    SCOPED_TRACE(shown);
    LoopPoints points;
    std::string cause;
    ASSERT_EQ(FindLoopTags(c.comments, kTotal, &points, &cause), LoopTagsResult::kFound) << cause;
    EXPECT_EQ(points.start, c.start);
    EXPECT_EQ(points.end, c.end);
  }
}

// ---- Every loop tag that makes no sense, through the entry points -----------------------------

struct BadTags {
  const char* name;
  std::vector<OpusComment> comments;
  const char* cause;  // the whole text after "<function>: invalid loop tags: "
};

// A file of kBadTagFrames frames with `comments`, in the test's temporary directory.
constexpr long kBadTagFrames = fx::kRate;  // 48000 samples

std::u16string WriteTagged(const std::string& name, const std::vector<OpusComment>& comments) {
  std::vector<float> pcm(static_cast<size_t>(2 * kBadTagFrames));
  for (long i = 0; i < kBadTagFrames; ++i)
    pcm[2 * i] = pcm[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * i / fx::kRate));
  const std::string path = ::testing::TempDir() + "/tavrine_loop_tags_" + name + ".opus";
  std::string error;
  EXPECT_TRUE(WriteOpusFile(path, pcm, 2, comments, {}, &error)) << error;
  return Utf8ToUtf16(path);
}

const std::vector<BadTags>& BadTagCases() {
  static const std::vector<BadTags> cases = {
      {"StartGarbage",
       {{"LOOPSTART", "abc"}, {"LOOPLENGTH", "100"}},
       "LOOPSTART=abc is neither a count of samples nor a time hh:mm:ss.fff"},
      {"StartNegative",
       {{"LOOPSTART", "-5"}, {"LOOPLENGTH", "100"}},
       "LOOPSTART=-5 is neither a count of samples nor a time hh:mm:ss.fff"},
      {"StartEmpty",
       {{"LOOPSTART", ""}, {"LOOPLENGTH", "100"}},
       "LOOPSTART= is neither a count of samples nor a time hh:mm:ss.fff"},
      {"StartDecimalWithoutColon",
       {{"LOOPSTART", "1.5"}, {"LOOPLENGTH", "100"}},
       "LOOPSTART=1.5 is neither a count of samples nor a time hh:mm:ss.fff"},
      {"StartWithUnitAfter",
       {{"LOOPSTART", "1000 samples"}},
       "LOOPSTART=1000 samples is neither a count of samples nor a time hh:mm:ss.fff"},
      {"StartOverflowing",
       {{"LOOPSTART", "99999999999999999999999"}},
       "LOOPSTART=99999999999999999999999 is neither a count of samples nor a time hh:mm:ss.fff"},
      {"StartControlBytes",
       {{"LOOPSTART", "1\x1b[2J"}},
       "LOOPSTART=1\\x1B[2J is neither a count of samples nor a time hh:mm:ss.fff"},
      {"TimeSecondsPast59",
       {{"LOOPSTART", "00:00:75.000"}},
       "LOOPSTART=00:00:75.000 is neither a count of samples nor a time hh:mm:ss.fff"},
      {"TimeMinutesPast59",
       {{"LOOPSTART", "00:61:00"}},
       "LOOPSTART=00:61:00 is neither a count of samples nor a time hh:mm:ss.fff"},
      {"TimeFourFields",
       {{"LOOPSTART", "0:0:0:1"}},
       "LOOPSTART=0:0:0:1 is neither a count of samples nor a time hh:mm:ss.fff"},
      {"TimeEmptyFraction",
       {{"LOOPSTART", "00:00:01."}},
       "LOOPSTART=00:00:01. is neither a count of samples nor a time hh:mm:ss.fff"},
      {"TimeEmptyField",
       {{"LOOPSTART", "00::01"}},
       "LOOPSTART=00::01 is neither a count of samples nor a time hh:mm:ss.fff"},
      {"StartAtTheEnd",
       {{"LOOPSTART", "48000"}},
       "LOOPSTART=48000 lies at or past the end of the stream (the stream has 48000 samples)"},
      {"StartPastTheEnd",
       {{"LOOPSTART", "00:00:05.000"}, {"LOOPLENGTH", "100"}},
       "LOOPSTART=00:00:05.000 lies at or past the end of the stream (the stream has 48000 samples)"},
      {"LengthZero", {{"LOOPSTART", "100"}, {"LOOPLENGTH", "0"}}, "LOOPLENGTH=0 is an empty loop"},
      {"LengthGarbage",
       {{"LOOPSTART", "100"}, {"LOOP_LENGTH", "lots"}},
       "LOOP_LENGTH=lots is neither a count of samples nor a time hh:mm:ss.fff"},
      {"LengthPastTheEnd",
       {{"LOOPSTART", "40000"}, {"LOOPLENGTH", "8001"}},
       "LOOPSTART=40000 with LOOPLENGTH=8001 runs past the end of the stream (the stream has 48000 samples)"},
      {"EndAtTheStart",
       {{"LOOPSTART", "1000"}, {"LOOPEND", "1000"}},
       "LOOPEND=1000 does not lie after LOOPSTART=1000"},
      {"EndBeforeTheStart",
       {{"Loop-Start", "1000"}, {"Loop-End", "10"}},
       "Loop-End=10 does not lie after Loop-Start=1000"},
      {"EndPastTheEnd",
       {{"LOOPSTART", "1000"}, {"LOOPEND", "48001"}},
       "LOOPEND=48001 lies past the end of the stream (the stream has 48000 samples)"},
      {"EndGarbage",
       {{"LOOPSTART", "1000"}, {"LOOPEND", "0x2000"}},
       "LOOPEND=0x2000 is neither a count of samples nor a time hh:mm:ss.fff"},
      {"LengthAndEndDisagree",
       {{"LOOPSTART", "1000"}, {"LOOPLENGTH", "2000"}, {"LOOPEND", "4000"}},
       "LOOPLENGTH=2000 and LOOPEND=4000 disagree (from LOOPSTART=1000 the length ends at 3000)"},
      {"LengthWithoutStart", {{"LOOPLENGTH", "2000"}}, "LOOPLENGTH=2000 without LOOPSTART"},
      {"EndWithoutStart", {{"loop_end", "2000"}}, "loop_end=2000 without LOOPSTART"},
  };
  return cases;
}

void PrintTo(const BadTags& c, std::ostream* out) {
  *out << c.name;
}

class MalformedLoopTags : public OfflineLibrary, public ::testing::WithParamInterface<BadTags> {};

// Each is refused by every call that reads the tags, with the same text naming the tag, and
// changes nothing: the player plays on as before, the manager keeps its track.
TEST_P(MalformedLoopTags, AreRefusedWithATextNamingTheTag) {
  const BadTags& c = GetParam();
  const std::u16string path = WriteTagged(c.name, c.comments);
  const std::string cause = std::string("invalid loop tags: ") + c.cause;
  OpusPlayer* p = OpusPlayer_Create();
  ASSERT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << LastError() << " (a file with bad tags loads)";
  int64_t start = -1, end = -1;
  EXPECT_EQ(OpusPlayer_GetLoopTags(p, &start, &end), 0);
  EXPECT_EQ(LastError(), "OpusPlayer_GetLoopTags: " + cause);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);

  // Applied, it fails and leaves no segment: the player plays through to its end.
  EXPECT_EQ(OpusPlayer_ApplyLoopTags(p), 0);
  EXPECT_EQ(LastError(), "OpusPlayer_ApplyLoopTags: " + cause);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  Render(kBadTagFrames + 4800);
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 0) << "it should have ended";
  EXPECT_EQ(OpusPlayer_GetPositionSamples(p), kBadTagFrames);

  OpusCrossfade* cf = OpusCrossfade_Create();
  const std::u16string a = FixturePath(fx::kCrossfadeA);
  ASSERT_EQ(OpusCrossfade_Play(cf, a.c_str(), 0), 1) << LastError();
  Render(4800);
  EXPECT_EQ(OpusCrossfade_Play(cf, path.c_str(), TAVRINE_PLAY_LOOP_TAGS), 0);
  EXPECT_EQ(LastError(), "OpusCrossfade_Play: " + cause);
  EXPECT_EQ(OpusCrossfade_CrossfadeTo(cf, path.c_str(), 100, TAVRINE_PLAY_LOOP_TAGS | 1), 0);
  EXPECT_EQ(LastError(), "OpusCrossfade_CrossfadeTo: " + cause);
  const Stereo out = Render(4800);
  EXPECT_NEAR(audio::ToneAmplitude(out, 0, fx::kCrossfadeAHz, 0, out.frames()), fx::kCrossfadeAmplitude, 0.02)
      << "the manager's track should play on";
  EXPECT_EQ(OpusCrossfade_IsCrossfading(cf), 0);
  // Without the flag the same file plays (the tags are read only when asked).
  EXPECT_EQ(OpusCrossfade_Play(cf, path.c_str(), 0), 1) << LastError();
  OpusCrossfade_Destroy(cf);
  std::filesystem::remove(std::filesystem::u8path(Utf16ToUtf8(path)));
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedLoopTags, ::testing::ValuesIn(BadTagCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The tagged loop on the audio ---------------------------------------------------------------

struct TaggedFile {
  const char* name;
  long start, end;
};

void PrintTo(const TaggedFile& f, std::ostream* out) {
  *out << f.name;
}

class TaggedLoop : public OfflineLibrary, public ::testing::WithParamInterface<TaggedFile> {};

// Rendered from the start: the intro as a straight decode, then ten passes of the region, each
// the same audio bit for bit: the decode of the region from its start (which is the file's audio
// to ~1e-7). Positions follow: the intro once, then the region over and over.
TEST_P(TaggedLoop, IntroOnceThenTheRegionBitIdenticalAcrossTenWraps) {
  const TaggedFile& f = GetParam();
  const long length = f.end - f.start;
  const Stereo straight = DecodeFixture(f.name);
  const Stereo region = DecodeFrom(f.name, f.start, length);
  ASSERT_EQ(region.frames(), length);
  EXPECT_LE(LargestDifference(region, 0, straight, f.start, length), kAfterJump) << "not the file's audio";

  OpusPlayer* p = Load(f.name);
  ASSERT_EQ(OpusPlayer_ApplyLoopTags(p), 1) << LastError();
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  constexpr int kPasses = 10;
  const long frames = f.start + kPasses * length + 1000;
  Stereo out = Render(f.start);  // the intro
  EXPECT_EQ(OpusPlayer_GetPositionSamples(p), f.start);
  const Stereo rest = Render(frames - f.start);
  out.samples.insert(out.samples.end(), rest.samples.begin(), rest.samples.end());

  long first = -1;
  EXPECT_EQ(Differing(out, kRamp, straight, kRamp, f.start - kRamp, &first), 0)
      << "intro, first at " << first;
  for (int pass = 0; pass < kPasses; ++pass) {
    EXPECT_EQ(Differing(out, f.start + pass * length, region, 0, length, &first), 0)
        << "pass " << pass << ", first at region frame " << first;
  }
  EXPECT_EQ(Differing(out, f.start + kPasses * length, region, 0, 1000, &first), 0) << "after the tenth wrap";
  EXPECT_EQ(OpusPlayer_GetPositionSamples(p), f.start + 1000);
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);

  // Cleared, it plays on past the region's end to the end of the stream.
  ASSERT_EQ(OpusPlayer_ClearRepeatSegment(p), 1);
  Render(straight.frames());
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 0);
  EXPECT_EQ(OpusPlayer_GetPositionSamples(p), straight.frames());
}

// A crossfade deck started with TAVRINE_PLAY_LOOP_TAGS plays the same: intro, then the region.
TEST_P(TaggedLoop, ACrossfadeDeckWithTheFlagLoopsTheRegion) {
  const TaggedFile& f = GetParam();
  const long length = f.end - f.start;
  const Stereo straight = DecodeFixture(f.name);
  const Stereo region = DecodeFrom(f.name, f.start, length);
  OpusCrossfade* cf = OpusCrossfade_Create();
  const std::u16string path = FixturePath(f.name);
  ASSERT_EQ(OpusCrossfade_Play(cf, path.c_str(), TAVRINE_PLAY_LOOP_TAGS), 1) << LastError();
  const Stereo out = Render(f.start + 3 * length);
  long first = -1;
  EXPECT_EQ(Differing(out, kRamp, straight, kRamp, f.start - kRamp, &first), 0)
      << "intro, first at " << first;
  for (int pass = 0; pass < 3; ++pass)
    EXPECT_EQ(Differing(out, f.start + pass * length, region, 0, length, &first), 0)
        << "pass " << pass << ", first at region frame " << first;
  EXPECT_EQ(OpusCrossfade_IsPlaying(cf), 1);

  // Crossfaded to with the flag as well: after the fade it loops within the region.
  const std::u16string b = FixturePath(fx::kCrossfadeB);
  ASSERT_EQ(OpusCrossfade_Play(cf, b.c_str(), 0), 1);
  ASSERT_EQ(OpusCrossfade_CrossfadeTo(cf, path.c_str(), 50, TAVRINE_PLAY_LOOP_TAGS), 1) << LastError();
  Render(f.start + 5 * length / 2);
  const int32_t ms = OpusCrossfade_GetPositionMs(cf);
  EXPECT_GE(ms, f.start / kSamplesPerMs);
  EXPECT_LT(ms, f.end / kSamplesPerMs + 1);
  EXPECT_EQ(OpusCrossfade_IsPlaying(cf), 1);
  OpusCrossfade_Destroy(cf);
}

// OpusCrossfade_PlaySource and CrossfadeToSource with the flag render bit for bit what the path
// calls with the flag render: the intro, then the region (checked against its decode), started
// and crossfaded on the same frames.
TEST_P(TaggedLoop, SourceDecksWithTheFlagRenderAsThePathCalls) {
  const TaggedFile& f = GetParam();
  const long length = f.end - f.start;
  const Stereo region = DecodeFrom(f.name, f.start, length);
  const std::u16string path = FixturePath(f.name), b = FixturePath(fx::kCrossfadeB);
  const long played = f.start + 2 * length, beforeFade = 4800;
  const auto run = [&](bool fromSource, Stereo* afterPlay, Stereo* afterFade) {
    Reinit();
    ::OpusSource* source = fromSource ? MemorySource(f.name) : nullptr;
    OpusCrossfade* cf = OpusCrossfade_Create();
    ASSERT_EQ(fromSource ? OpusCrossfade_PlaySource(cf, source, TAVRINE_PLAY_LOOP_TAGS)
                         : OpusCrossfade_Play(cf, path.c_str(), TAVRINE_PLAY_LOOP_TAGS),
              1)
        << LastError();
    *afterPlay = Render(played);
    ASSERT_EQ(OpusCrossfade_Play(cf, b.c_str(), 0), 1) << LastError();
    Render(beforeFade);
    ASSERT_EQ(fromSource ? OpusCrossfade_CrossfadeToSource(cf, source, 50, TAVRINE_PLAY_LOOP_TAGS)
                         : OpusCrossfade_CrossfadeTo(cf, path.c_str(), 50, TAVRINE_PLAY_LOOP_TAGS),
              1)
        << LastError();
    *afterFade = Render(played);
    EXPECT_EQ(OpusCrossfade_IsPlaying(cf), 1);
    OpusCrossfade_Destroy(cf);
    OpusSource_Destroy(source);  // null for the path run: refused, harmless
  };
  Stereo pathPlay, pathFade, sourcePlay, sourceFade;
  ASSERT_NO_FATAL_FAILURE(run(false, &pathPlay, &pathFade));
  ASSERT_NO_FATAL_FAILURE(run(true, &sourcePlay, &sourceFade));
  long first = -1;
  ASSERT_EQ(sourcePlay.frames(), played);
  ASSERT_EQ(sourceFade.frames(), played);
  EXPECT_EQ(Differing(sourcePlay, 0, pathPlay, 0, played, &first), 0) << "PlaySource, first at " << first;
  EXPECT_EQ(Differing(sourceFade, 0, pathFade, 0, played, &first), 0)
      << "CrossfadeToSource, first at " << first;
  // And that audio is the tagged loop: both passes of each (the fade over long before the first).
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(Differing(sourcePlay, f.start + pass * length, region, 0, length, &first), 0)
        << "PlaySource pass " << pass << ", first at " << first;
    EXPECT_EQ(Differing(sourceFade, f.start + pass * length, region, 0, length, &first), 0)
        << "CrossfadeToSource pass " << pass << ", first at " << first;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, TaggedLoop,
                         ::testing::Values(TaggedFile{fx::kLoopTagged, fx::kLoopTaggedStart,
                                                      fx::kLoopTaggedStart + fx::kLoopTaggedLength},
                                           TaggedFile{fx::kLoopTaggedTime, fx::kLoopTaggedTimeStart,
                                                      fx::kLoopTaggedTimeEnd}),
                         [](const auto& info) {
                           return info.index == 0 ? std::string("LongRegionInSamples")
                                                  : std::string("ShortRegionInTimes");
                         });

// Applied while the intro plays, just before the region (its start within what is decoded
// ahead): the region is still entered as at a wrap, so its first pass is the same audio too.
TEST_F(LoopTags, AppliedJustBeforeTheRegionItsFirstPassIsTheSameAudio) {
  const long start = fx::kLoopTaggedStart, length = fx::kLoopTaggedLength;
  const Stereo region = DecodeFrom(fx::kLoopTagged, start, length);
  OpusPlayer* p = Load(fx::kLoopTagged);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  Render(start - 4800);  // 100 ms before the region: decoded ahead past its start already
  ASSERT_EQ(OpusPlayer_ApplyLoopTags(p), 1) << LastError();
  const Stereo out = Render(4800 + 2 * length);
  long first = -1;
  EXPECT_EQ(Differing(out, 4800, region, 0, length, &first), 0) << "first pass, first at " << first;
  EXPECT_EQ(Differing(out, 4800 + length, region, 0, length, &first), 0) << "second pass, first at " << first;
}

// ---- Positions in samples -----------------------------------------------------------------------

// A seek to sample N renders the decode from sample N: the same bits, and the file's audio at N
// (not at N - 1 or N + 1).
TEST_F(LoopTags, SampleSeeksLandOnTheExactSample) {
  const Stereo straight = DecodeFixture(fx::kLoudMusic);
  const long total = straight.frames();
  for (const long n : {0L, 1L, 12345L, 2L * fx::kRate + 7, total - 3000}) {
    SCOPED_TRACE("sample " + std::to_string(n));
    OpusPlayer* p = Load(fx::kLoudMusic);
    ASSERT_EQ(OpusPlayer_SeekSamples(p, n), 1) << LastError();
    EXPECT_EQ(OpusPlayer_GetPositionSamples(p), n);
    ASSERT_EQ(OpusPlayer_Play(p), 1);
    const long frames = std::min(4800L, total - n);
    const Stereo out = Render(frames);
    const Stereo ref = DecodeFrom(fx::kLoudMusic, n, frames);
    long first = -1;
    EXPECT_EQ(Differing(out, kRamp, ref, kRamp, frames - kRamp, &first), 0) << "first at " << first;
    EXPECT_LE(LargestDifference(out, kRamp, straight, n + kRamp, frames - kRamp), kAfterJump);
    if (n > 0) {
      EXPECT_GT(LargestDifference(out, kRamp, straight, n + kRamp - 1, frames - kRamp), 1e-3f);
    }
    EXPECT_GT(LargestDifference(out, kRamp, straight, n + kRamp + 1, frames - kRamp - 1), 1e-3f);
    EXPECT_EQ(OpusPlayer_GetPositionSamples(p), n + frames);
    OpusPlayer_Destroy(p);
  }
  OpusPlayer* p = Load(fx::kLoudMusic);
  ASSERT_EQ(OpusPlayer_SeekSamples(p, -5), 1);
  EXPECT_EQ(OpusPlayer_GetPositionSamples(p), 0);
  ASSERT_EQ(OpusPlayer_SeekSamples(p, INT64_MAX), 1);
  EXPECT_EQ(OpusPlayer_GetPositionSamples(p), total);
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), total / kSamplesPerMs);  // one timeline
}

// A segment set in samples loops exactly those samples, its first pass from before it included.
TEST_F(LoopTags, SegmentInSamplesLoopsExactlyThoseSamples) {
  constexpr long kStart = 50001, kEnd = 50001 + 7919;  // a prime length: no block boundary
  const Stereo region = DecodeFrom(fx::kLoudMusic, kStart, kEnd - kStart);
  OpusPlayer* p = Load(fx::kLoudMusic);
  ASSERT_EQ(OpusPlayer_SetRepeatSegmentSamples(p, kStart, kEnd), 1) << LastError();
  ASSERT_EQ(OpusPlayer_SeekSamples(p, kStart - 3000), 1);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  const Stereo out = Render(3000 + 5 * (kEnd - kStart));
  long first = -1;
  for (int pass = 0; pass < 5; ++pass)
    EXPECT_EQ(Differing(out, 3000 + pass * (kEnd - kStart), region, 0, kEnd - kStart, &first), 0)
        << "pass " << pass << ", first at " << first;
  EXPECT_EQ(OpusPlayer_SetRepeatSegmentSamples(p, 9000, 9000), 0);
  EXPECT_EQ(LastError(),
            "OpusPlayer_SetRepeatSegmentSamples: empty segment [9000, 9000) samples within the stream");
}

void CountCue(int32_t id, void* user) {
  static_cast<std::vector<int32_t>*>(user)->push_back(id);  // the event thread, one at a time
}

// A cue set at a sample fires when the frame of that sample is rendered, not before.
TEST_F(LoopTags, CueInSamplesFiresWhenItsSampleIsRendered) {
  std::vector<int32_t> fired;
  OpusPlayer* p = Load(fx::kLoudMusic);
  ASSERT_EQ(OpusPlayer_SetCallbacks(p, nullptr, nullptr, nullptr, CountCue, &fired), 1);
  ASSERT_EQ(OpusPlayer_AddCuePointSamples(p, 10007, 42), 1) << LastError();
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  Render(10007);  // frames 0..10006
  LibraryContext::Current()->FlushEvents();
  EXPECT_TRUE(fired.empty());
  Render(1);
  LibraryContext::Current()->FlushEvents();
  EXPECT_EQ(fired, std::vector<int32_t>{42});
  EXPECT_EQ(OpusPlayer_AddCuePointSamples(p, -1, 1), 0);
  EXPECT_EQ(LastError(), "OpusPlayer_AddCuePointSamples: position -1 samples is outside the stream");
  EXPECT_EQ(OpusPlayer_AddCuePointSamples(p, fx::kLoudMusicFrames + 1, 1), 0);
  EXPECT_EQ(OpusPlayer_AddCuePointSamples(p, fx::kLoudMusicFrames, 1), 1) << "the end is inside";
}

// ---- The channel count of the link heard --------------------------------------------------------

TEST_F(LoopTags, ChannelsAreThoseOfTheChainedLinkHeard) {
  constexpr long kLink = fx::kChainedLinkFrames;  // mono, then stereo
  OpusPlayer* p = Load(fx::kChainedMonoStereo);
  EXPECT_EQ(OpusPlayer_GetChannels(p), 1);
  ASSERT_EQ(OpusPlayer_SeekSamples(p, kLink + 10), 1);
  EXPECT_EQ(OpusPlayer_GetChannels(p), 2) << "the seek target's link";
  ASSERT_EQ(OpusPlayer_SeekSamples(p, kLink - 2400), 1);
  EXPECT_EQ(OpusPlayer_GetChannels(p), 1);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  Render(2400 - 480);
  EXPECT_EQ(OpusPlayer_GetChannels(p), 1);
  Render(960);  // across the boundary
  EXPECT_EQ(OpusPlayer_GetChannels(p), 2);
  OpusPlayer_SetLoop(p, 1);
  Render(kLink);  // wrapped to the mono link
  EXPECT_LT(OpusPlayer_GetPositionSamples(p), kLink);
  EXPECT_EQ(OpusPlayer_GetChannels(p), 1);
}

// ---- CrossfadeTo timed from the call ------------------------------------------------------------

// Output frame of ref's first sample in `x`, fitting x[n] = c * ref[n - lag] over [from, from +
// 512) for lags up to maxLag; -1 when no lag fits to float precision.
long FitLag(const std::vector<float>& x, const std::vector<float>& ref, long from, long maxLag) {
  double bestRest = 1;
  long best = -1;
  double energy = 0;
  for (long n = from; n < from + 512; ++n)
    energy += double{x[n]} * x[n];
  for (long lag = 0; lag <= std::min(maxLag, from); ++lag) {
    double xr = 0, rr = 0;
    for (long n = from; n < from + 512; ++n) {
      xr += x[n] * double{ref[n - lag]};
      rr += double{ref[n - lag]} * ref[n - lag];
    }
    const double rest = rr > 0 && energy > 0 ? (energy - xr * xr / rr) / energy : 1.0;
    if (rest < bestRest) bestRest = rest, best = lag;
  }
  return bestRest < 1e-6 ? best : -1;
}

long g_hookFrames = 0;
Stereo g_hookOutput;
void RenderWhileOpening() {
  g_hookOutput = Render(g_hookFrames);
}

// A player started, then CrossfadeTo of the same file (by path, and CrossfadeToSource of a source
// of it) whose open took some periods: the new deck is heard where a start at the call's frame
// has got to, sample-aligned with the player (panned hard left: the right side holds the deck
// alone, left minus right the player). Past the catch-up bound it plays from its first sample.
TEST_F(LoopTags, CrossfadeToIsTimedFromTheCall) {
  const Stereo decoded = DecodeFixture(fx::kStartMarks);
  std::vector<float> ref(static_cast<size_t>(decoded.frames()));
  for (long n = 0; n < decoded.frames(); ++n)
    ref[n] = decoded.at(n, 0);
  const long period = LibraryContext::kPeriodFrames;
  const long bound = static_cast<long>(Player::kMaxStartCatchUpFrames);
  struct Case {
    long openFrames;   // rendered while the call opened the file
    long expectedLag;  // of the deck, relative to the player
  } cases[] = {{0, 0}, {3 * period, 0}, {(bound / period) * period, 0}, {(bound / period + 2) * period, -1}};
  const std::u16string marks = FixturePath(fx::kStartMarks), a = FixturePath(fx::kCrossfadeA);
  ::OpusSource* source = MemorySource(fx::kStartMarks);
  for (const bool fromSource : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(fromSource ? "CrossfadeToSource" : "CrossfadeTo") + ", opening took " +
                   std::to_string(c.openFrames) + " frames");
      OpusCrossfade* cf = OpusCrossfade_Create();
      ASSERT_EQ(OpusCrossfade_Play(cf, a.c_str(), 0), 1) << LastError();
      OpusPlayer* p = Load(fx::kStartMarks);
      OpusPlayer_SetPan(p, -1.0f);
      Render(2 * period);
      g_hookFrames = c.openFrames;
      g_hookOutput = Stereo{};
      if (c.openFrames > 0) Crossfade::deckOpenedHookForTests = RenderWhileOpening;
      ASSERT_EQ(OpusPlayer_Play(p), 1);
      ASSERT_EQ(fromSource ? OpusCrossfade_CrossfadeToSource(cf, source, 0, 0)
                           : OpusCrossfade_CrossfadeTo(cf, marks.c_str(), 0, 0),
                1)
          << LastError();
      Crossfade::deckOpenedHookForTests = nullptr;
      Stereo out = g_hookOutput;
      const Stereo rest = Render(20 * period);
      out.samples.insert(out.samples.end(), rest.samples.begin(), rest.samples.end());
      ASSERT_EQ(out.frames(), c.openFrames + 20 * period);

      std::vector<float> right(static_cast<size_t>(out.frames())), left(static_cast<size_t>(out.frames()));
      for (long n = 0; n < out.frames(); ++n) {
        right[n] = out.at(n, 1);
        left[n] = out.at(n, 0) - out.at(n, 1);
      }
      // Past the old deck's stop ramp and the new deck's first period.
      const long from = c.openFrames + period + 2 * kRamp;
      const long player = FitLag(left, ref, from, from);
      const long deck = FitLag(right, ref, from, from);
      ASSERT_EQ(player, 0) << "the player starts on the call's frame";
      const long expected = c.expectedLag >= 0 ? c.expectedLag : c.openFrames;
      EXPECT_EQ(deck - player, expected);
      OpusCrossfade_Destroy(cf);
      OpusPlayer_Destroy(p);
    }
}

}  // namespace
}  // namespace tavrine::testing
