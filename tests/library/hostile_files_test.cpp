// Hostile files through the player, the crossfade manager and the SE pool: empty, random and
// foreign data, truncations, damage mid-stream, chained links, extreme and invalid tags, files
// that are not regular files, files changed after loading. Each plays or fails with a text naming
// the entry point and the cause; none crashes, hangs or leaks (the sanitizer builds check the
// last two). Files are the generated fixtures, or made here from them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "io/opus_source.h"  // kMaxFileBytes
#include "render_helpers.h"

namespace tavrine::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr long kRamp = 240;  // the run ramp of a start, 5 ms

// ---- Files ---------------------------------------------------------------------------------

// A fresh directory for this process's files, removed at exit.
const std::string& Scratch() {
  static const std::string dir = [] {
    std::string pattern = ::testing::TempDir() + "/tavrine_hostile_XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    static const std::string removeAtExit = pattern;
    std::atexit([] {
      std::error_code ignored;
      fs::permissions(removeAtExit, fs::perms::owner_all, ignored);
      for (const auto& entry : fs::directory_iterator(removeAtExit, ignored))
        fs::permissions(entry.path(), fs::perms::owner_all, ignored);
      fs::remove_all(removeAtExit, ignored);
    });
    return pattern;
  }();
  return dir;
}

std::string ScratchPath(const std::string& name) {
  return Scratch() + "/" + name;
}

Bytes ReadFixture(const char* name) {
  std::ifstream in(fixtures::Path(name), std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(b.empty()) << "cannot read fixture " << name;
  return b;
}

std::string Write(const std::string& name, const Bytes& bytes) {
  const std::string path = ScratchPath(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << path;
  return path;
}

// Where each Ogg page of a well-formed file starts and how long it is.
struct Page {
  size_t offset, size;
  int64_t granule;
};

std::vector<Page> Pages(const Bytes& b) {
  std::vector<Page> pages;
  for (size_t pos = 0; pos + 27 <= b.size() && std::memcmp(&b[pos], "OggS", 4) == 0;) {
    const size_t segments = b[pos + 26];
    size_t size = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
      size += b[pos + 27 + i];
    int64_t granule = 0;
    for (int i = 7; i >= 0; --i)
      granule = (granule << 8) | b[pos + 6 + i];
    pages.push_back({pos, size, granule});
    pos += size;
  }
  return pages;
}

// The stereo tone with an audio page damaged by `damage` (given the page's bytes): the middle
// one, or with `last` the last before the end-of-stream page. Returns the file's path; `*before`
// is the last sample decodable before the damaged page.
std::string DamagedTone(const char* name, const std::function<void(unsigned char* page, size_t size)>& damage,
                        long* before = nullptr, bool last = false) {
  Bytes b = ReadFixture(fixtures::kStereoTone);
  const std::vector<Page> pages = Pages(b);
  EXPECT_GE(pages.size(), 5u) << "the tone has too few pages to damage one in the middle";
  if (pages.size() < 5) return Write(name, b);
  const size_t victim = last ? pages.size() - 2 : pages.size() / 2;
  const int preSkip = b[pages[0].offset + 27 + 1 + 10] | (b[pages[0].offset + 27 + 1 + 11] << 8);
  if (before) *before = static_cast<long>(pages[victim - 1].granule - preSkip);
  damage(&b[pages[victim].offset], pages[victim].size);
  return Write(name, b);
}

// Kinds of damage to one page.
void GarbageInBody(unsigned char* page, size_t size) {
  for (size_t i = size / 2; i < size / 2 + 64; ++i)
    page[i] = 0xA5;
}
void WipeHeader(unsigned char* page, size_t) {
  std::memset(page, 0, 27);
}
void WrongLacing(unsigned char* page, size_t) {
  for (size_t i = 0; i < page[26]; ++i)
    page[27 + i] = 0xFF;
}

std::string Truncated(const char* name, size_t keep) {
  Bytes b = ReadFixture(fixtures::kStereoTone);
  b.resize(std::min(keep, b.size()));
  return Write(name, b);
}

// The tone cut `delta` bytes after the start of its page `page` (the last page when past the
// end), or, with `fromEnd`, `delta` bytes before that page's end.
std::string CutAt(const char* name, size_t page, size_t delta, bool fromEnd = false) {
  const Bytes b = ReadFixture(fixtures::kStereoTone);
  const std::vector<Page> pages = Pages(b);
  const Page& p = pages[std::min(page, pages.size() - 1)];
  return Truncated(name, fromEnd ? p.offset + p.size - delta : p.offset + delta);
}

// ---- A deadline that turns a hang into a failure -----------------------------------------------

// While alive, watches the calling test: past `limit` it releases a reader blocked on `fifo` (by
// opening the write end, which gives the reader an end of file) and marks the call as hung; with
// no FIFO to release it aborts the process with the name of what hung.
class Deadline {
 public:
  Deadline(std::string what, std::string fifo, std::chrono::seconds limit = std::chrono::seconds(30))
      : what_(std::move(what)), fifo_(std::move(fifo)) {
    thread_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
      hung_ = true;
      if (fifo_.empty()) {
        std::fprintf(stderr, "\nDEADLINE: %s did not return within %lld s\n", what_.c_str(),
                     static_cast<long long>(limit.count()));
        std::abort();
      }
      while (!cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) {
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool Hung() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hung_;
  }

 private:
  std::string what_, fifo_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false, hung_ = false;
  std::thread thread_;
};

// ---- One table of hostile files -----------------------------------------------------------------

struct Made {
  Made(std::string file, bool isFifo = false) : path(std::move(file)), fifo(isFifo) {}
  static Made Skip(std::string why) {
    Made m("");
    m.skip = std::move(why);
    return m;
  }
  std::string path;
  std::string skip;  // nonempty: the case cannot be made here, and why
  bool fifo = false;
};

struct HostileCase {
  const char* name;
  std::function<Made()> make;
  const char* refusal;  // part of the last-error text; null: the file plays
  long frames;          // plays: its length in samples, or -1: as long as opusfile says
};

// The length opusfile gives the file, or -1 when it cannot open it.
long ReferenceTotal(const std::string& path) {
  int error = 0;
  OggOpusFile* f = op_open_file(path.c_str(), &error);
  if (!f) return -1;
  const long total = static_cast<long>(op_pcm_total(f, -1));
  op_free(f);
  return total;
}

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

Made Fixture(const char* name) {
  return Made(fixtures::Path(name));
}

Made RandomBytes() {
  std::mt19937 random(20240607);
  Bytes b(64 * 1024);
  for (auto& x : b)
    x = static_cast<unsigned char>(random());
  return Made(Write("random.opus", b));
}

Made Unreadable() {
  if (::geteuid() == 0) return Made::Skip("running as root, which reads any file whatever its permissions");
  ::unlink(ScratchPath("unreadable.opus").c_str());  // from an earlier repeat, unwritable
  const std::string path = Write("unreadable.opus", ReadFixture(fixtures::kStereoTone));
  fs::permissions(path, fs::perms::none);
  return Made(path);
}

Made Fifo() {
  const std::string path = ScratchPath("fifo.opus");
  ::unlink(path.c_str());
  if (::mkfifo(path.c_str(), 0600) != 0) return Made::Skip(std::string("mkfifo: ") + std::strerror(errno));
  return Made(path, true);
}

Made SparseOverLimit() {
  const std::string path = ScratchPath("sparse_over_limit.opus");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Made::Skip(std::string("open: ") + std::strerror(errno));
  const bool ok = ::ftruncate(fd, static_cast<off_t>(kMaxFileBytes + 1)) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok) return Made::Skip(std::string("ftruncate: ") + std::strerror(err));
  return Made(path);
}

// The last-error text after a call: empty on success, "<entry point>: <cause>" on failure.
void ExpectOutcome(const char* entryPoint, bool succeeded, const char* refusal) {
  const std::string error = Opus_GetLastError();
  if (succeeded) {
    EXPECT_EQ(error, "") << entryPoint << " succeeded but left a last error";
    return;
  }
  const std::string prefix = std::string(entryPoint) + ": ";
  EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
  EXPECT_GT(error.size(), prefix.size()) << entryPoint << " failed without a cause";
  if (refusal) {
    EXPECT_NE(error.find(refusal), std::string::npos) << error;
  }
}

class HostileFile : public OfflineLibrary, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileFile, PlaysOrFailsWithATextInEveryPlayer) {
  const HostileCase& c = GetParam();
  const Made made = c.make();
  if (!made.skip.empty()) GTEST_SKIP() << made.skip;
  const std::u16string path = Utf8ToUtf16(made.path);
  const std::string fifo = made.fifo ? made.path : "";
  const bool plays = c.refusal == nullptr;

  {
    SCOPED_TRACE("player");
    OpusPlayer* p = OpusPlayer_Create();
    ASSERT_NE(p, nullptr) << Opus_GetLastError();
    int32_t loaded;
    {
      Deadline deadline("OpusPlayer_LoadFile of " + made.path, fifo);
      loaded = OpusPlayer_LoadFile(p, path.c_str());
      EXPECT_FALSE(deadline.Hung()) << "OpusPlayer_LoadFile blocked on " << made.path;
    }
    EXPECT_EQ(loaded, plays ? 1 : 0) << Opus_GetLastError();
    ExpectOutcome("OpusPlayer_LoadFile", loaded, c.refusal);
    if (loaded) {
      const int64_t total = OpusPlayer_GetTotalSamples(p);
      EXPECT_EQ(total, c.frames >= 0 ? c.frames : ReferenceTotal(made.path));
      EXPECT_GT(total, 0);
      ASSERT_EQ(OpusPlayer_Play(p), 1) << Opus_GetLastError();
      // Plays to its end (and stops there) with audio that is finite and within full scale.
      const Stereo out = Render(total + 9600);
      EXPECT_EQ(OpusPlayer_IsPlaying(p), 0) << "still playing after its length";
      for (float s : out.samples)
        ASSERT_TRUE(std::isfinite(s) && std::fabs(s) <= 1.0f) << s;
      if (total >= 9600) {
        EXPECT_GT(Rms(out, 0, 4800, total - 4800), 0.05) << "silent";
      }
    } else {
      EXPECT_EQ(OpusPlayer_GetTotalSamples(p), 0);
      EXPECT_EQ(OpusPlayer_Play(p), 0);  // nothing loaded
    }
    OpusPlayer_Destroy(p);
  }
  {
    SCOPED_TRACE("crossfade manager");
    OpusCrossfade* x = OpusCrossfade_Create();
    ASSERT_NE(x, nullptr) << Opus_GetLastError();
    Deadline deadline("OpusCrossfade_Play of " + made.path, fifo);
    const int32_t played = OpusCrossfade_Play(x, path.c_str(), 0);
    EXPECT_EQ(played, plays ? 1 : 0);
    ExpectOutcome("OpusCrossfade_Play", played, c.refusal);
    const int32_t crossed = OpusCrossfade_CrossfadeTo(x, path.c_str(), 50, 0);
    EXPECT_EQ(crossed, plays ? 1 : 0);
    ExpectOutcome("OpusCrossfade_CrossfadeTo", crossed, nullptr);
    Render(4800);
    OpusCrossfade_Destroy(x);
    EXPECT_FALSE(deadline.Hung()) << "the crossfade manager blocked on " << made.path;
  }
  {
    SCOPED_TRACE("SE pool");
    ASSERT_EQ(OpusSePool_Init(4), 1) << Opus_GetLastError();
    Deadline deadline("OpusSePool_Play of " + made.path, fifo);
    const int32_t voice = OpusSePool_Play(path.c_str(), 1.0f);
    EXPECT_EQ(voice >= 0, plays);
    ExpectOutcome("OpusSePool_Play", voice >= 0, c.refusal);
    Render(4800);
    EXPECT_FALSE(deadline.Hung()) << "the SE pool blocked on " << made.path;
  }
}

constexpr char kNotOpus[] = "not an Opus stream";
constexpr char kTruncated[] = "truncated stream";
constexpr char kNotRegular[] = "not a regular file";

INSTANTIATE_TEST_SUITE_P(
    Files, HostileFile,
    ::testing::Values(
        // Not Opus at all.
        HostileCase{"Empty", [] { return Made(Write("empty.opus", {})); }, "empty file", 0},
        HostileCase{"RandomBytes", RandomBytes, kNotOpus, 0},
        HostileCase{"OggWithoutOpus", [] { return Fixture(fixtures::kOggNotOpus); }, kNotOpus, 0},
        HostileCase{"VorbisLikeHeader", [] { return Fixture(fixtures::kVorbisLike); }, kNotOpus, 0},
        HostileCase{"Wav", [] { return Fixture(fixtures::kNotOpus); }, kNotOpus, 0},
        // Cut short: inside the first page's header, inside the OpusHead, after it, inside the
        // OpusTags page, in the middle of the audio, one byte short, the end-of-stream page missing.
        HostileCase{"CutInFirstPageHeader", [] { return Made(Truncated("cut10.opus", 10)); }, kTruncated, 0},
        HostileCase{"CutInOpusHead", [] { return Made(CutAt("cut_head.opus", 0, 40)); }, kTruncated, 0},
        HostileCase{"CutAfterOpusHead", [] { return Made(CutAt("cut_after_head.opus", 0, 0, true)); },
                    kTruncated, 0},
        HostileCase{"CutInOpusTags", [] { return Made(CutAt("cut_tags.opus", 1, 40)); }, kTruncated, 0},
        HostileCase{"CutInTheMiddle", [] { return Fixture(fixtures::kTruncated); }, kTruncated, 0},
        HostileCase{"OneByteShort", [] { return Made(CutAt("short1.opus", 1000, 1, true)); }, kTruncated, 0},
        HostileCase{"NoEndOfStreamPage", [] { return Made(CutAt("no_eos.opus", 1000, 0)); }, kTruncated, 0},
        // Damage in the middle: playback goes on past it.
        HostileCase{"GarbageInAPageMidStream", [] { return Made(DamagedTone("body.opus", GarbageInBody)); },
                    nullptr, fixtures::kStereoToneFrames},
        HostileCase{"PageHeaderWipedMidStream", [] { return Made(DamagedTone("header.opus", WipeHeader)); },
                    nullptr, fixtures::kStereoToneFrames},
        HostileCase{"LacingValuesWrongMidStream",
                    [] { return Made(DamagedTone("lacing.opus", WrongLacing)); }, nullptr,
                    fixtures::kStereoToneFrames},
        // The decoder gives up the damaged page and the end-of-stream page after it, and the
        // length with them: not a cut, so it plays, as long as the decoder says.
        HostileCase{"LacingValuesWrongInTheLastAudioPage",
                    [] { return Made(DamagedTone("lacing_last.opus", WrongLacing, nullptr, true)); }, nullptr,
                    -1},
        // Unusual but valid streams.
        HostileCase{"ChainedMonoThenStereo", [] { return Fixture(fixtures::kChainedMonoStereo); }, nullptr,
                    2 * fixtures::kChainedLinkFrames},
        HostileCase{"OneSampleLong", [] { return Fixture(fixtures::kOneSample); }, nullptr,
                    fixtures::kOneSampleFrames},
        HostileCase{"OneMegabyteComment", [] { return Fixture(fixtures::kHugeComment); }, nullptr,
                    fixtures::kHostileTagsFrames},
        HostileCase{"HundredKilobyteTitle", [] { return Fixture(fixtures::kLongTitle); }, nullptr,
                    fixtures::kHostileTagsFrames},
        HostileCase{"TagsNotUtf8", [] { return Fixture(fixtures::kBadUtf8Tags); }, nullptr,
                    fixtures::kHostileTagsFrames},
        HostileCase{"CommentCountTooLow", [] { return Fixture(fixtures::kCountTooLow); }, nullptr,
                    fixtures::kHostileTagsFrames},
        HostileCase{"CommentCountTooHigh", [] { return Fixture(fixtures::kCountTooHigh); },
                    "damaged Opus header", 0},
        // Not regular files, refused before anything is read.
        HostileCase{"Directory", [] { return Made(Scratch()); }, kNotRegular, 0},
        HostileCase{"Fifo", Fifo, kNotRegular, 0},
        HostileCase{"DevZero", [] { return Made("/dev/zero"); }, kNotRegular, 0},
        HostileCase{"SparseOneByteOverTheLimit", SparseOverLimit, "too large", 0},
        HostileCase{"NoReadPermission", Unreadable, "Permission denied", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What the audio and the tags are ------------------------------------------------------------

class HostileAudio : public OfflineLibrary {};

// Damage in the middle costs the damaged page's audio and nothing else: the output equals a
// straight decode of the undamaged file up to the damage, and the tone is back in the last second.
TEST_F(HostileAudio, PlaybackGoesOnPastDamagedPages) {
  const Stereo ref = DecodeFixture(fixtures::kStereoTone);
  ASSERT_EQ(ref.frames(), fixtures::kStereoToneFrames);
  struct Damage {
    const char* name;
    std::function<void(unsigned char*, size_t)> apply;
  };
  const Damage damages[] = {
      {"garbage in the body", GarbageInBody},
      {"header wiped", WipeHeader},
      {"lacing values wrong", WrongLacing},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    long before = 0;
    const std::u16string path = Utf8ToUtf16(DamagedTone("damaged.opus", d.apply, &before));
    ASSERT_GT(before, 48000);
    OpusPlayer* p = OpusPlayer_Create();
    ASSERT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << Opus_GetLastError();
    ASSERT_EQ(OpusPlayer_Play(p), 1);
    const Stereo out = Render(fixtures::kStereoToneFrames + 4800);
    for (long k = kRamp; k < before - 960; ++k) {
      ASSERT_EQ(out.at(k, 0), ref.at(k, 0)) << "frame " << k;
      ASSERT_EQ(out.at(k, 1), ref.at(k, 1)) << "frame " << k;
    }
    // Whatever the damage skipped, the last second of the tone is played, after it.
    const long end = LastSound(out, 0.05f);
    ASSERT_GT(end, 48000) << "no sound after the damage";
    const long from = end - 48000 + 1200, to = end - 1200;
    EXPECT_NEAR(audio::ToneAmplitude(out, 0, fixtures::kStereoLeftHz, from, to), fixtures::kToneAmplitude,
                0.05);
    EXPECT_NEAR(audio::ToneAmplitude(out, 1, fixtures::kStereoRightHz, from, to), fixtures::kToneAmplitude,
                0.05);
    EXPECT_GE(end, fixtures::kStereoToneFrames - 2 * 48000) << "the end of the file was not played";
    // The debug text counts what was skipped.
    const std::string dump = OpusPlayer_DumpState(p);
    EXPECT_NE(dump.find("damaged span"), std::string::npos) << dump;
    EXPECT_EQ(dump.find(" 0 damaged spans"), std::string::npos) << dump;
    OpusPlayer_Destroy(p);
  }
}

// Both links of a chained stream play, the mono one in both channels, at their own channel counts.
TEST_F(HostileAudio, ChainedLinksWithDifferentChannelCountsBothPlay) {
  OpusPlayer* p = Load(fixtures::kChainedMonoStereo);
  ASSERT_EQ(OpusPlayer_GetTotalSamples(p), 2 * fixtures::kChainedLinkFrames);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  const Stereo out = Render(2 * fixtures::kChainedLinkFrames + 4800);
  const long n = fixtures::kChainedLinkFrames, q = n / 4;
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_NEAR(audio::ToneAmplitude(out, ch, fixtures::kChainedMonoHz, q, 3 * q), fixtures::kToneAmplitude,
                0.05)
        << "mono link, channel " << ch;
    EXPECT_LT(audio::ToneAmplitude(out, ch, fixtures::kChainedMonoHz, n + q, n + 3 * q), 0.02);
  }
  EXPECT_NEAR(audio::ToneAmplitude(out, 0, fixtures::kStereoLeftHz, n + q, n + 3 * q),
              fixtures::kToneAmplitude, 0.05);
  EXPECT_NEAR(audio::ToneAmplitude(out, 1, fixtures::kStereoRightHz, n + q, n + 3 * q),
              fixtures::kToneAmplitude, 0.05);
  EXPECT_LT(audio::ToneAmplitude(out, 0, fixtures::kStereoRightHz, n + q, n + 3 * q), 0.02);
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 0);
}

// The file is read whole at load: what happens to it afterwards changes nothing that is heard.
TEST_F(HostileAudio, AFileChangedAfterLoadingPlaysOnUnchanged) {
  const Stereo ref = DecodeFixture(fixtures::kStereoTone);
  ASSERT_EQ(ref.frames(), fixtures::kStereoToneFrames);
  struct Change {
    const char* name;
    std::function<void(const std::string&)> apply;
  };
  const Change changes[] = {
      {"truncated to nothing", [](const std::string& f) { ASSERT_EQ(::truncate(f.c_str(), 0), 0); }},
      {"truncated to half",
       [](const std::string& f) { ASSERT_EQ(::truncate(f.c_str(), fs::file_size(f) / 2), 0); }},
      {"deleted", [](const std::string& f) { ASSERT_EQ(::unlink(f.c_str()), 0); }},
      {"overwritten with zeros",
       [](const std::string& f) {
         std::fstream io(f, std::ios::binary | std::ios::in | std::ios::out);
         const std::string zeros(fs::file_size(f), '\0');
         io.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
         ASSERT_TRUE(io.good());
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    const std::string file = Write("changed.opus", ReadFixture(fixtures::kStereoTone));
    const std::u16string path = Utf8ToUtf16(file);
    OpusPlayer* p = OpusPlayer_Create();
    ASSERT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << Opus_GetLastError();
    ASSERT_EQ(OpusPlayer_Play(p), 1);
    const Stereo head = Render(4800);
    ASSERT_NO_FATAL_FAILURE(c.apply(file));
    const Stereo rest = Render(fixtures::kStereoToneFrames);
    for (long k = kRamp; k < fixtures::kStereoToneFrames; ++k) {
      const Stereo& out = k < 4800 ? head : rest;
      const long at = k < 4800 ? k : k - 4800;
      ASSERT_EQ(out.at(at, 0), ref.at(k, 0)) << "frame " << k;
      ASSERT_EQ(out.at(at, 1), ref.at(k, 1)) << "frame " << k;
    }
    EXPECT_EQ(OpusPlayer_IsPlaying(p), 0);
    // A seek back decodes from the copy in memory too.
    ASSERT_EQ(OpusPlayer_SeekMs(p, 1000), 1);
    ASSERT_EQ(OpusPlayer_Play(p), 1);
    const Stereo again = Render(9600);
    EXPECT_NEAR(audio::ToneAmplitude(again, 0, fixtures::kStereoLeftHz, 2400, 9600), fixtures::kToneAmplitude,
                0.05);
    OpusPlayer_Destroy(p);
  }
}

// Tags as the file has them, however long, converted to UTF-16 with each invalid sequence as
// U+FFFD; the comment count as the header claims it.
TEST_F(HostileAudio, ExtremeAndInvalidTagsLoadAsText) {
  OpusPlayer* huge = Load(fixtures::kHugeComment);
  ASSERT_NE(OpusPlayer_GetTitle(huge), nullptr);
  EXPECT_EQ(std::u16string(OpusPlayer_GetTitle(huge)), Utf8ToUtf16(fixtures::kStereoToneTitle));
  EXPECT_EQ(OpusPlayer_GetCommentCount(huge), 2);

  OpusPlayer* title = Load(fixtures::kLongTitle);
  ASSERT_NE(OpusPlayer_GetTitle(title), nullptr);
  EXPECT_EQ(std::u16string(OpusPlayer_GetTitle(title)), Utf8ToUtf16(fixtures::LongTitle()));
  EXPECT_EQ(OpusPlayer_GetArtist(title), nullptr);

  OpusPlayer* bad = Load(fixtures::kBadUtf8Tags);
  ASSERT_NE(OpusPlayer_GetTitle(bad), nullptr);
  ASSERT_NE(OpusPlayer_GetArtist(bad), nullptr);
  ASSERT_NE(OpusPlayer_GetAlbum(bad), nullptr);
  EXPECT_EQ(std::u16string(OpusPlayer_GetTitle(bad)), u"bad \uFFFD\uFFFD utf8 \uFFFD");
  EXPECT_EQ(std::u16string(OpusPlayer_GetArtist(bad)), u"\uFFFD");
  EXPECT_EQ(std::u16string(OpusPlayer_GetAlbum(bad)), u"\uFFFD\uFFFD");

  OpusPlayer* low = Load(fixtures::kCountTooLow);
  EXPECT_EQ(OpusPlayer_GetCommentCount(low), fixtures::kCountTooLowClaimed);
  ASSERT_NE(OpusPlayer_GetTitle(low), nullptr);
  EXPECT_EQ(std::u16string(OpusPlayer_GetTitle(low)), u"one");
  EXPECT_EQ(OpusPlayer_GetArtist(low), nullptr);  // beyond the claimed count
}

}  // namespace
}  // namespace tavrine::testing
