// A file's bytes are read once and shared by every source that opens it (players, decks, SE
// clips), live as long as one of them holds them, and are read afresh when the file changed.
#include "io/file_bytes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/library_context.h"
#include "fixtures.h"
#include "io/opus_source.h"
#include "render_helpers.h"
#include "support/text.h"
#include "tavrine.h"

namespace fs = std::filesystem;
namespace fx = tavrine::fixtures;
using tavrine::FileBytes;
using tavrine::FileBytesCache;
using OpusStream = tavrine::OpusSource;  // tavrine.h names the C handle OpusSource
using tavrine::testing::Render;
using tavrine::testing::Stereo;

namespace {

constexpr long kRamp = 240;

std::vector<unsigned char> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Overwrites `path` in place (same inode), as an editor saving over it does.
void Overwrite(const fs::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A private copy of a fixture, removed at the end of the test.
struct TempCopy {
  fs::path path;
  explicit TempCopy(const char* fixture, const char* tag) {
    path =
        fs::temp_directory_path() / ("file_bytes_test_" + std::to_string(::getpid()) + "_" + tag + ".opus");
    fs::copy_file(fx::Path(fixture), path, fs::copy_options::overwrite_existing);
  }
  ~TempCopy() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  std::u16string U16() const { return tavrine::Utf8ToUtf16(path.string()); }
};

TEST(FileBytesCache, SharesAnUnchangedFileAndRereadsAChangedOne) {
  const std::vector<unsigned char> a = ReadAll(fx::Path(fx::kStereoTone));
  const std::vector<unsigned char> b = ReadAll(fx::Path(fx::kVeryShort));
  ASSERT_NE(a.size(), b.size());
  struct Case {
    const char* name;
    void (*change)(const fs::path&, const std::vector<unsigned char>& other);
    bool reread;
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&, const std::vector<unsigned char>&) {}, false},
      {"rewritten in place, new size",
       [](const fs::path& p, const std::vector<unsigned char>& other) { Overwrite(p, other); }, true},
      {"rewritten in place, same size, new time",
       [](const fs::path& p, const std::vector<unsigned char>&) {
         std::vector<unsigned char> same = ReadAll(p);
         same[same.size() / 2] ^= 0xff;
         const auto time = fs::last_write_time(p);
         Overwrite(p, same);
         fs::last_write_time(p, time + std::chrono::seconds(2));
       },
       true},
      {"replaced by another file (rename)",
       [](const fs::path& p, const std::vector<unsigned char>& other) {
         const fs::path next = p.string() + ".new";
         Overwrite(next, other);
         fs::rename(next, p);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempCopy file(fx::kStereoTone, "cache");
    FileBytesCache cache;
    std::string cause;
    FileBytes first = cache.Open(file.path.string(), &cause);
    ASSERT_TRUE(first) << cause;
    EXPECT_EQ(*first, a);
    c.change(file.path, b);
    FileBytes second = cache.Open(file.path.string(), &cause);
    ASSERT_TRUE(second) << cause;
    EXPECT_EQ(second == first, !c.reread);
    EXPECT_EQ(*second, ReadAll(file.path));  // what the file holds now
    EXPECT_EQ(*first, a);                    // the first opener's bytes are untouched
    EXPECT_EQ(cache.HeldFiles(), 1u);

    // Held by nobody: freed, and the next open reads the file again.
    const std::weak_ptr<const std::vector<unsigned char>> watch = second;
    first.reset();
    second.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(cache.HeldFiles(), 0u);
    FileBytes again = cache.Open(file.path.string(), &cause);
    ASSERT_TRUE(again) << cause;
    EXPECT_EQ(*again, ReadAll(file.path));
  }
}

TEST(FileBytesCache, RefusesWhatReadWholeFileRefuses) {
  FileBytesCache cache;
  std::string cause;
  EXPECT_FALSE(cache.Open(fs::temp_directory_path().string(), &cause));
  EXPECT_NE(cause.find("not a regular file (a directory)"), std::string::npos) << cause;
  EXPECT_FALSE(cache.Open("/nonexistent/file_bytes_test.opus", &cause));
  EXPECT_NE(cause.find("cannot open"), std::string::npos) << cause;
  EXPECT_EQ(cache.HeldFiles(), 0u);
}

class SharedFileBytes : public tavrine::testing::OfflineLibrary {};

TEST_F(SharedFileBytes, TwoPlayersShareOneBufferAndBothPlayItSampleExact) {
  const Stereo ref = tavrine::testing::DecodeFixture(fx::kStereoTone);
  tavrine::LibraryContext* library = tavrine::LibraryContext::Current();
  std::weak_ptr<const std::vector<unsigned char>> watch;
  long firstCount = 0;
  OpusPlayer* p1 = Load(fx::kStereoTone);
  {
    // A third opener gets the players' buffer; the count shows who holds it.
    std::string cause;
    std::unique_ptr<OpusStream> probe = OpusStream::OpenFile(
        tavrine::testing::FixturePath(fx::kStereoTone).c_str(), library->fileBytes(), &cause);
    ASSERT_TRUE(probe) << cause;
    watch = probe->Bytes();
    firstCount = watch.use_count();
    EXPECT_NE(probe->DebugText().find("held by 2 sources, 0 damaged spans skipped"), std::string::npos)
        << probe->DebugText();
  }
  EXPECT_EQ(watch.use_count(), firstCount - 1);  // the probe is gone, the first player holds on
  OpusPlayer* p2 = Load(fx::kStereoTone);
  EXPECT_EQ(watch.use_count(), firstCount);  // the second player holds the same buffer
  EXPECT_EQ(library->fileBytes().HeldFiles(), 1u);

  // Each plays the file exactly: the first, then (after it stopped and ramped out) the second.
  for (OpusPlayer* p : {p1, p2}) {
    ASSERT_EQ(OpusPlayer_Play(p), 1) << Opus_GetLastError();
    const Stereo out = Render(24000);
    for (long k = kRamp; k < out.frames(); ++k) {
      ASSERT_NEAR(out.at(k, 0), ref.at(k, 0), 1e-6f) << k;
      ASSERT_NEAR(out.at(k, 1), ref.at(k, 1), 1e-6f) << k;
    }
    ASSERT_EQ(OpusPlayer_Stop(p), 1);
    Render(4 * kRamp);
  }

  OpusPlayer_Destroy(p1);
  EXPECT_FALSE(watch.expired());
  OpusPlayer_Destroy(p2);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(library->fileBytes().HeldFiles(), 0u);
}

TEST_F(SharedFileBytes, AFileRewrittenBetweenLoadsIsReadAfresh) {
  TempCopy file(fx::kStereoTone, "rewrite");
  OpusPlayer* p1 = OpusPlayer_Create();
  ASSERT_EQ(OpusPlayer_LoadFile(p1, file.U16().c_str()), 1) << Opus_GetLastError();
  Overwrite(file.path, ReadAll(fx::Path(fx::kVeryShort)));
  OpusPlayer* p2 = OpusPlayer_Create();
  ASSERT_EQ(OpusPlayer_LoadFile(p2, file.U16().c_str()), 1) << Opus_GetLastError();
  EXPECT_EQ(OpusPlayer_GetTotalSamples(p1), fx::kStereoToneFrames);  // still the old file
  EXPECT_EQ(OpusPlayer_GetTotalSamples(p2), fx::kVeryShortFrames);   // the new one
  ASSERT_EQ(OpusPlayer_Play(p2), 1);
  const Stereo out = Render(fx::kVeryShortFrames + 480);
  const Stereo ref = tavrine::testing::DecodeFixture(fx::kVeryShort);
  for (long k = kRamp; k < ref.frames(); ++k)
    ASSERT_NEAR(out.at(k, 0), ref.at(k, 0), 1e-6f) << k;
  OpusPlayer_Destroy(p1);
  OpusPlayer_Destroy(p2);
}

// Players and SE plays open one file from several threads at once: every load succeeds, and
// once all are gone nothing is held.
TEST_F(SharedFileBytes, LoadsFromManyThreadsShareAndRelease) {
  ASSERT_TRUE(OpusSePool_Init(8)) << Opus_GetLastError();
  const std::u16string path = tavrine::testing::FixturePath(fx::kSePing);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (t == 0) {
          if (OpusSePool_Play(path.c_str(), 0.1f) < 0) failures.fetch_add(1);
          continue;
        }
        OpusPlayer* p = OpusPlayer_Create();
        if (!p || OpusPlayer_LoadFile(p, path.c_str()) != 1 ||
            OpusPlayer_GetTotalSamples(p) != fx::kPingFrames)
          failures.fetch_add(1);
        OpusPlayer_Destroy(p);
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0) << Opus_GetLastError();
  EXPECT_EQ(tavrine::LibraryContext::Current()->fileBytes().HeldFiles(), 0u);
}

}  // namespace
