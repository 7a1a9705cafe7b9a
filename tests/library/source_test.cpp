// Sources: a stream's bytes read once (file, memory, the host's IO), synchronously or on the
// loader thread, played by players, crossfade decks and the SE pool exactly as the same file
// loaded by path; and the bad input of each way in, every case a clean failure with a text.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/library_context.h"
#include "core/se_pool.h"
#include "io/host_stream.h"
#include "render_helpers.h"

namespace tavrine::testing {
namespace {

namespace fx = fixtures;
using namespace std::chrono_literals;

// Takes the whole file unformatted. A file that cannot be opened gives an empty vector, so a
// missing fixture shows up only in the checks that use the bytes.
std::vector<unsigned char> FixtureBytes(const char* name) {
  std::ifstream in(fx::Path(name), std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A host stream over bytes in memory, with ways to lie; counts its calls.
struct HostFile {
  // A host tells one lie at a time. Read, Seek and Tell each look only for their own lies and
  // otherwise answer honestly from `data` and `pos`.
  enum class Lie {
    kNone,
    kReadTooMuch,       // a read returns one byte more than asked
    kReadNegative,      // a read returns -7
    kFailMidway,        // the second read fails
    kEmpty,             // 0 at once
    kTellTooLarge,      // tell says the stream ends past the limit
    kSeekCannotReturn,  // the seek back to the start fails
    kTellNegative,      // tell knows nothing (allowed: read to the end anyway)
  };
  // Filled before the create call: with an async source the loader thread may read it from then
  // on.
  std::vector<unsigned char> data;
  Lie lie = Lie::kNone;
  // Must not pass data.size(): Read subtracts it from the size in unsigned arithmetic.
  size_t pos = 0;
  bool atEnd = false;  // after a seek to the end (kTellTooLarge)
  // Not atomic. The tests look at it only while the loader is held at the gate, or once the stream
  // has been closed.
  int reads = 0;
  // Atomic because a test may poll it while Close runs on the loader thread. Close raises it as
  // its last act, so a test that sees 1 knows this function is done with the object.
  std::atomic<int> closes{0};
  std::atomic<bool> calledOnTestThread{false};
  // The thread that must not be called for an async source. By default it is the one that
  // constructs the host; a test that creates its sources on another thread sets that one instead.
  std::thread::id testThread = std::this_thread::get_id();
  // Blocks the read number `gateRead` (1-based) until Open() is called; 0: never.
  int gateRead = 0;
  std::mutex mutex;
  std::condition_variable cv;
  // Both flags are guarded by `mutex` and share `cv`: the test waits for the first, the held read
  // for the second.
  bool gateReached = false, gateOpen = false;

  void Note() {
    if (std::this_thread::get_id() == testThread) calledOnTestThread = true;
  }
  // The flag is set under the lock, so a read between its check and its sleep cannot miss the
  // wake-up. The gate then stays open.
  void OpenGate() {
    std::lock_guard<std::mutex> lock(mutex);
    gateOpen = true;
    cv.notify_all();
  }
  // False means that the gated read did not come within 30 s.
  bool WaitForGate() {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, 30s, [&] { return gateReached; });
  }
  // Polls, since Close raises only the counter and does not notify `cv`. False after 30 s without
  // a close.
  bool WaitForClose() {
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline;) {
      if (closes.load() > 0) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  static int32_t Read(void* s, unsigned char* buffer, int32_t bytes) {
    auto* f = static_cast<HostFile*>(s);
    f->Note();
    ++f->reads;
    // Only the read with exactly this number stops; the ones after it pass. The count is raised
    // before the block, so the held read is already in `reads`.
    if (f->reads == f->gateRead) {
      std::unique_lock<std::mutex> lock(f->mutex);
      f->gateReached = true;
      f->cv.notify_all();
      // The wait gives up the mutex, which lets WaitForGate and OpenGate in. It has no timeout: a
      // test that sets `gateRead` has to call OpenGate, or the thread that reads stays here.
      f->cv.wait(lock, [&] { return f->gateOpen; });
    }
    switch (f->lie) {
      case Lie::kReadTooMuch:
        // Nothing is written to the buffer. The count alone is the lie, and the caller has to
        // notice it before using the bytes.
        return bytes + 1;
      case Lie::kReadNegative:
        return -7;
      case Lie::kFailMidway:
        // The first read falls through and delivers real data, so the failure meets a load that
        // already holds bytes.
        if (f->reads > 1) return -5;
        break;
      case Lie::kEmpty:
        return 0;
      default:
        break;
    }
    // Small reads when gated, so the load has a next read to stop at.
    const size_t chunk = f->gateRead ? 4096 : static_cast<size_t>(bytes);
    // The smallest of what was asked, the chunk and what is left; 0 at the end, which tells the
    // end of the stream. Gated, with 10000 bytes of data and large requests, the reads give 4096,
    // 4096, 1808 and then 0.
    const size_t n = std::min({static_cast<size_t>(bytes), chunk, f->data.size() - f->pos});
    std::memcpy(buffer, f->data.data() + f->pos, n);
    f->pos += n;
    return static_cast<int32_t>(n);
  }
  // Knows two cases: SEEK_END goes to the end and ignores the offset, anything else takes the
  // offset as a position from the start.
  static int32_t Seek(void* s, int64_t offset, int32_t whence) {
    auto* f = static_cast<HostFile*>(s);
    f->Note();
    if (whence == SEEK_END) {
      f->atEnd = true;
      f->pos = f->data.size();
      return 0;
    }
    // Checked after the SEEK_END branch, so going to the end still works and only the way back
    // fails.
    if (f->lie == Lie::kSeekCannotReturn) return -1;
    f->atEnd = false;
    f->pos = static_cast<size_t>(offset);
    return 0;
  }
  static int64_t Tell(void* s) {
    auto* f = static_cast<HostFile*>(s);
    f->Note();
    if (f->lie == Lie::kTellNegative) return -1;
    // 2 to the power of 40, or 1099511627776, the size the expected error text quotes. It is told
    // only after a seek to the end; elsewhere the position is the true one.
    if (f->lie == Lie::kTellTooLarge && f->atEnd) return int64_t{1} << 40;
    return static_cast<int64_t>(f->pos);
  }
  static void Close(void* s) {
    auto* f = static_cast<HostFile*>(s);
    f->Note();
    f->closes.fetch_add(1);
  }
  static constexpr OpusIoCallbacks kCallbacks{&Read, &Seek, &Tell, &Close};
};

// What onLoaded was told, per source.
struct LoadedLog {
  // Guards `calls`: OnLoaded may run on another thread than the test that waits.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<::OpusSource*, int32_t>> calls;
  static void OnLoaded(::OpusSource* source, int32_t ok, void* user) {
    auto* log = static_cast<LoadedLog*>(user);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->calls.emplace_back(source, ok);
    log->cv.notify_all();
  }
  // The result told for `source`, waiting up to 30 s; -1 when none came.
  int32_t WaitFor(::OpusSource* source) {
    // -1 cannot be mistaken for an answer, as the callback tells 1 for loaded and 0 for failed.
    // The predicate stores the answer itself, so the return value of wait_for is not needed.
    std::unique_lock<std::mutex> lock(mutex);
    int32_t result = -1;
    cv.wait_for(lock, 30s, [&] {
      for (auto& [s, ok] : calls)
        if (s == source) return result = ok, true;
      return false;
    });
    return result;
  }
  // Does not wait. The tests call FlushEvents first, so that a call still under way is counted
  // too.
  int CallsFor(::OpusSource* source) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (auto& [s, ok] : calls)
      n += s == source ? 1 : 0;
    return n;
  }
};

class Sources : public OfflineLibrary {
 protected:
  // A fresh offline library, so that renders of different setups start on the same frame.
  void Reinit() {
    Opus_FinalizeAll();
    LastMixTail().context = nullptr;
    std::string cause;
    ASSERT_TRUE(InitOffline(&cause)) << cause;
  }
  // `setup` on a fresh library, then `frames` rendered.
  Stereo RenderFresh(const std::function<void()>& setup, long frames) {
    // `setup` may render as well. Those frames are not in the result, which holds only the
    // `frames` rendered after it, so setups to be compared must render equally much.
    Reinit();
    setup();
    return Render(frames);
  }
};

void ExpectIdentical(const Stereo& a, const Stereo& b, const char* what) {
  // Must stop here on a mismatch, because the loop below indexes `b` by the size of `a`.
  ASSERT_EQ(a.samples.size(), b.samples.size()) << what;
  size_t differ = 0;
  for (size_t i = 0; i < a.samples.size(); ++i)
    differ += a.samples[i] != b.samples[i] ? 1 : 0;
  // One count for the whole render instead of a failure for each sample. The comparison is exact,
  // with no tolerance.
  EXPECT_EQ(differ, 0u) << what << ": samples that differ from the path's render";
  // Two silent renders would also be identical, so the sound itself is checked.
  EXPECT_GT(Rms(a, 0, 0, a.frames()), 0.01) << what << ": silent";
}

::OpusSource* SourceOf(const std::vector<unsigned char>& bytes, HostFile* host, uint32_t flags) {
  // A null `host` chooses the memory source; otherwise the same bytes are served through the
  // callbacks.
  if (!host) return OpusSource_CreateFromMemory(bytes.data(), static_cast<int64_t>(bytes.size()), flags);
  host->data = bytes;
  return OpusSource_CreateFromIo(&HostFile::kCallbacks, host, flags);
}

TEST_F(Sources, MemoryAndIoSourcesRenderBitIdenticalToThePath) {
  constexpr long kFrames = 2 * fx::kRate;
  const std::u16string tone = FixturePath(fx::kStereoTone), b = FixturePath(fx::kCrossfadeB);
  const std::u16string ping = FixturePath(fx::kSePing);
  const std::vector<unsigned char> toneBytes = FixtureBytes(fx::kStereoTone),
                                   bBytes = FixtureBytes(fx::kCrossfadeB);
  const std::vector<unsigned char> pingBytes = FixtureBytes(fx::kSePing);

  // A player, a crossfade from one track to another, and an SE play, all at once.
  auto byPath = [&] {
    // The setup by source below makes the same calls in the same order, with the same volumes. Any
    // change here has to be made there too, or the renders stop being comparable.
    OpusPlayer* p = OpusPlayer_Create();
    ASSERT_EQ(OpusPlayer_LoadFile(p, tone.c_str()), 1) << Opus_GetLastError();
    OpusPlayer_SetVolume(p, 0.3f);
    ASSERT_EQ(OpusPlayer_Play(p), 1);
    OpusCrossfade* x = OpusCrossfade_Create();
    OpusCrossfade_SetVolume(x, 0.3f);
    ASSERT_EQ(OpusCrossfade_Play(x, tone.c_str(), 0), 1) << Opus_GetLastError();
    // Puts the start of the crossfade a quarter of a second after the first starts. The 500 ms
    // fade then falls wholly inside the two seconds that are compared.
    Render(fx::kRate / 4);
    ASSERT_EQ(OpusCrossfade_CrossfadeTo(x, b.c_str(), 500, 0), 1) << Opus_GetLastError();
    ASSERT_EQ(OpusSePool_Init(4), 1);
    ASSERT_GE(OpusSePool_Play(ping.c_str(), 0.3f), 0) << Opus_GetLastError();
  };
  const Stereo reference = RenderFresh(byPath, kFrames);

  // 0 reads from memory, 1 through the host's callbacks, 2 from memory with the decode flag. All
  // three are held against the one reference made by path.
  for (int way = 0; way < 3; ++way) {
    const char* what = way == 0 ? "memory" : way == 1 ? "IO" : "memory, decoded";
    SCOPED_TRACE(what);
    // Declared outside the setup, so that the streams outlive the create calls and their closes
    // can be counted after the render.
    HostFile toneHost, bHost, pingHost;
    const uint32_t flags = way == 2 ? TAVRINE_SOURCE_DECODE : 0u;
    const Stereo rendered = RenderFresh(
        [&] {
          ::OpusSource* t = SourceOf(toneBytes, way == 1 ? &toneHost : nullptr, flags);
          ::OpusSource* next = SourceOf(bBytes, way == 1 ? &bHost : nullptr, flags);
          ::OpusSource* se = SourceOf(pingBytes, way == 1 ? &pingHost : nullptr, flags);
          ASSERT_TRUE(t && next && se) << Opus_GetLastError();
          EXPECT_EQ(OpusSource_GetState(t), 1);
          EXPECT_EQ(OpusSource_GetTotalSamples(t), 5 * fx::kRate);
          OpusPlayer* p = OpusPlayer_Create();
          // The same source also feeds the crossfade deck below, so this covers two users of one
          // source, each at its own position.
          ASSERT_EQ(OpusPlayer_LoadSource(p, t), 1) << Opus_GetLastError();
          OpusPlayer_SetVolume(p, 0.3f);
          ASSERT_EQ(OpusPlayer_Play(p), 1);
          OpusCrossfade* x = OpusCrossfade_Create();
          OpusCrossfade_SetVolume(x, 0.3f);
          ASSERT_EQ(OpusCrossfade_PlaySource(x, t, 0), 1) << Opus_GetLastError();
          Render(fx::kRate / 4);
          ASSERT_EQ(OpusCrossfade_CrossfadeToSource(x, next, 500, 0), 1) << Opus_GetLastError();
          ASSERT_EQ(OpusSePool_Init(4), 1);
          ASSERT_GE(OpusSePool_PlaySource(se, 0.3f), 0) << Opus_GetLastError();
          // What plays keeps the bytes and the PCM: the handles may go at once.
          OpusSource_Destroy(t);
          OpusSource_Destroy(next);
          OpusSource_Destroy(se);
          EXPECT_STREQ(Opus_GetLastError(), "");
        },
        kFrames);
    ExpectIdentical(rendered, reference, what);
    // The other two ways never hand a host over, so its count would stay 0.
    if (way == 1) {
      for (HostFile* h : {&toneHost, &bHost, &pingHost})
        EXPECT_EQ(h->closes.load(), 1);
    }
  }
}

TEST_F(Sources, AsyncSourcesLoadOnTheLoaderThreadAndTellOnce) {
  LoadedLog log;
  // Set before the first create: an async load may finish before the test gets any further.
  ASSERT_EQ(Opus_SetSourceCallback(&LoadedLog::OnLoaded, &log), 1);
  const std::u16string tone = FixturePath(fx::kStereoTone);
  ::OpusSource* file = OpusSource_CreateFromFile(tone.c_str(), TAVRINE_SOURCE_ASYNC);
  ::OpusSource* utf8 = OpusSource_CreateFromFileUtf8(fx::Path(fx::kJapanesePath).c_str(),
                                                     TAVRINE_SOURCE_ASYNC | TAVRINE_SOURCE_DECODE);
  ::OpusSource* missing = OpusSource_CreateFromFile(u"/nonexistent/dir/x.opus", TAVRINE_SOURCE_ASYNC);
  HostFile host;
  host.testThread = std::this_thread::get_id();
  ::OpusSource* io = SourceOf(FixtureBytes(fx::kSePing), &host, TAVRINE_SOURCE_ASYNC | TAVRINE_SOURCE_DECODE);
  // Even the missing file gets a handle. Its failure comes later, through the callback, the state
  // and the source's own error text.
  ASSERT_TRUE(file && utf8 && missing && io) << Opus_GetLastError();
  EXPECT_EQ(log.WaitFor(file), 1);
  EXPECT_EQ(log.WaitFor(utf8), 1);
  // 0 is the failure being told; a callback that never came would give -1.
  EXPECT_EQ(log.WaitFor(missing), 0);
  EXPECT_EQ(log.WaitFor(io), 1);
  EXPECT_FALSE(host.calledOnTestThread.load()) << "an async source's callbacks run on the loader thread";
  EXPECT_EQ(host.closes.load(), 1);

  EXPECT_EQ(OpusSource_GetState(file), 1);
  EXPECT_STREQ(OpusSource_GetError(file), "");
  EXPECT_EQ(OpusSource_GetState(missing), -1);
  // The state is -1 for a failed source and for an invalid handle alike. The empty last error is
  // what tells the first from the second.
  EXPECT_STREQ(Opus_GetLastError(), "") << "a failed source is no failure of the getter";
  EXPECT_NE(std::string(OpusSource_GetError(missing)).find("No such file or directory"), std::string::npos)
      << OpusSource_GetError(missing);
  OpusPlayer* p = OpusPlayer_Create();
  EXPECT_EQ(OpusPlayer_LoadSource(p, missing), 0);
  EXPECT_NE(
      std::string(Opus_GetLastError()).find("OpusPlayer_LoadSource: the source failed to load: cannot open"),
      std::string::npos)
      << Opus_GetLastError();
  EXPECT_EQ(OpusPlayer_LoadSource(p, file), 1) << Opus_GetLastError();
  EXPECT_EQ(OpusPlayer_GetTotalSamples(p), 5 * fx::kRate);

  // The decoded ones play without a decode of the pool's own.
  ASSERT_EQ(OpusSePool_Init(2), 1);
  // Both sources were created with the decode flag, so the pool has PCM to play and its dump must
  // report no decodes.
  EXPECT_GE(OpusSePool_PlaySource(io, 1.0f), 0) << Opus_GetLastError();
  EXPECT_GE(OpusSePool_PlaySource(utf8, 0.1f), 0) << Opus_GetLastError();
  const std::string dump = Opus_DebugDumpAll();
  EXPECT_NE(dump.find("0 decodes"), std::string::npos) << dump;
  const Stereo heard = Render(fx::kPingFrames / 2);
  EXPECT_GT(Peak(heard, 0, heard.frames()), 0.1f);

  LibraryContext::Current()->FlushEvents();
  for (::OpusSource* s : {file, utf8, missing, io})
    EXPECT_EQ(log.CallsFor(s), 1) << "onLoaded once per source";
  // `log` is a local, so the library must let go of its address before the test returns.
  ASSERT_EQ(Opus_SetSourceCallback(nullptr, nullptr), 1);
}

TEST_F(Sources, TagsAreFoundWithoutRegardToCase) {
  const std::vector<unsigned char> bytes = FixtureBytes(fx::kTagged);
  ::OpusSource* s = SourceOf(bytes, nullptr, 0);
  ASSERT_NE(s, nullptr) << Opus_GetLastError();
  // An absent tag becomes a text of its own, which keeps it apart from an empty value and avoids
  // building a string from null.
  const auto tag = [&](const char* key) -> std::string {
    const TavrineChar16* text = OpusSource_GetTag(s, key);
    return text ? Utf16ToUtf8(reinterpret_cast<const char16_t*>(text)) : std::string("(null)");
  };
  EXPECT_EQ(tag("title"), fx::kTaggedTitle);
  EXPECT_EQ(tag("Genre"), fx::kTaggedGenre);
  EXPECT_EQ(tag("DATE"), fx::kTaggedDate);
  EXPECT_EQ(tag("NOSUCHKEY"), "(null)");
  EXPECT_STREQ(Opus_GetLastError(), "") << "an absent tag is no failure";
  // The text is the thread's copy: it outlives the source.
  const TavrineChar16* kept = OpusSource_GetTag(s, "ARTIST");
  OpusSource_Destroy(s);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(Utf16ToUtf8(reinterpret_cast<const char16_t*>(kept)), fx::kTaggedArtist);

  ::OpusSource* t = SourceOf(bytes, nullptr, 0);
  // One byte past the limit of 1024. It has to outlive `cases`, which keeps only its pointer.
  const std::string longKey(1025, 'A');
  struct Case {
    const char* key;
    const char* text;
  } cases[] = {
      {nullptr, "OpusSource_GetTag: the key is null"},
      {"", "OpusSource_GetTag: the key is empty"},
      {"TITLE=x", "OpusSource_GetTag: the key holds a byte a tag's key cannot"},
      {longKey.c_str(), "OpusSource_GetTag: the key is longer than 1024 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpusSource_GetTag(t, c.key), nullptr);
    // rfind from position 0 is a test for a prefix: the text may go on after the part given here.
    EXPECT_EQ(std::string(Opus_GetLastError()).rfind(c.text, 0), 0u) << Opus_GetLastError();
  }
  OpusSource_Destroy(t);
  EXPECT_EQ(OpusSource_GetTag(t, "TITLE"), nullptr);
  EXPECT_STREQ(Opus_GetLastError(), "OpusSource_GetTag: invalid or destroyed source handle");
}

// Every way in with bad input: a failure with a text naming the call and the cause, and the
// host's stream closed exactly once, synchronously and on the loader thread.
TEST_F(Sources, BadInputFailsCleanlyWithAText) {
  const std::vector<unsigned char> tone = FixtureBytes(fx::kStereoTone);
  const std::vector<unsigned char> notOpus = FixtureBytes(fx::kNotOpus);
  // A valid address, so that in the calls below only the size can be at fault. Zero, negative and
  // too short each have a text of their own.
  const unsigned char one = 'O';
  EXPECT_EQ(OpusSource_CreateFromMemory(nullptr, 100, 0), nullptr);
  EXPECT_STREQ(Opus_GetLastError(), "OpusSource_CreateFromMemory: null data");
  EXPECT_EQ(OpusSource_CreateFromMemory(&one, 0, 0), nullptr);
  EXPECT_STREQ(Opus_GetLastError(),
               "OpusSource_CreateFromMemory: zero bytes, not an Opus stream (OP_ENOTFORMAT)");
  EXPECT_EQ(OpusSource_CreateFromMemory(&one, -1, 0), nullptr);
  EXPECT_STREQ(Opus_GetLastError(), "OpusSource_CreateFromMemory: negative size -1");
  EXPECT_EQ(OpusSource_CreateFromMemory(&one, 1, 0), nullptr);
  EXPECT_STREQ(Opus_GetLastError(), "OpusSource_CreateFromMemory: not an Opus stream (OP_ENOTFORMAT)");
  // The stream itself is good here, so only the flags can make the call fail.
  EXPECT_EQ(OpusSource_CreateFromMemory(tone.data(), static_cast<int64_t>(tone.size()), 4), nullptr);
  EXPECT_EQ(std::string(Opus_GetLastError()).rfind("OpusSource_CreateFromMemory: unknown flags 4", 0), 0u);
  EXPECT_EQ(OpusSource_CreateFromIo(nullptr, nullptr, 0), nullptr);
  EXPECT_STREQ(Opus_GetLastError(), "OpusSource_CreateFromIo: null IO callbacks");
  EXPECT_EQ(OpusSource_CreateFromFile(nullptr, 0), nullptr);
  EXPECT_STREQ(Opus_GetLastError(), "OpusSource_CreateFromFile: null path");
  EXPECT_EQ(OpusSource_CreateFromFileUtf8("", 0), nullptr);
  EXPECT_STREQ(Opus_GetLastError(), "OpusSource_CreateFromFileUtf8: empty path");
  OpusSource_Destroy(nullptr);
  EXPECT_STREQ(Opus_GetLastError(), "OpusSource_Destroy: null source handle");
  // A number no create call gave out. The getter has to refuse it by its value, without reading
  // through it as a pointer.
  EXPECT_EQ(OpusSource_GetState(reinterpret_cast<::OpusSource*>(uintptr_t{0x5300000100000001})), -1);
  EXPECT_STREQ(Opus_GetLastError(), "OpusSource_GetState: invalid or destroyed source handle");

  using Lie = HostFile::Lie;
  // `text` holds the bare cause, as OpusSource_GetError gives it. The synchronous call puts its
  // own name in front, which the check adds.
  struct Case {
    const char* name;
    Lie lie;
    const std::vector<unsigned char>* data;
    const char* text;  // the cause; null: the stream loads
  };
  // The first read asks for the whole stream, its size told by seek and tell.
  const std::string tooMuch = "the read callback returned " + std::to_string(tone.size() + 1) +
                              " bytes for a read of at most " + std::to_string(tone.size());
  // The limit quoted in one text, 536870912 bytes, is 512 * 1024 * 1024. The last case is the only
  // one that must load: a size that cannot be told is not an error.
  const Case cases[] = {
      {"a read returning more than asked", Lie::kReadTooMuch, &tone, tooMuch.c_str()},
      {"a read returning a negative size", Lie::kReadNegative, &tone,
       "the read callback failed (returned -7)"},
      {"a read failing midway", Lie::kFailMidway, &tone, "the read callback failed (returned -5)"},
      {"a stream ending at once", Lie::kEmpty, &tone, "empty stream, not an Opus stream (OP_ENOTFORMAT)"},
      {"tell past the limit", Lie::kTellTooLarge, &tone,
       "the stream is too large (1099511627776 bytes; streams up to 536870912 bytes are read)"},
      {"a seek that cannot return", Lie::kSeekCannotReturn, &tone,
       "the seek callback could not return to position 0"},
      {"a stream that is no Opus", Lie::kNone, &notOpus, "not an Opus stream (OP_ENOTFORMAT)"},
      {"a tell that knows nothing", Lie::kTellNegative, &tone, nullptr},
  };
  LoadedLog log;
  ASSERT_EQ(Opus_SetSourceCallback(&LoadedLog::OnLoaded, &log), 1);
  for (const Case& c : cases) {
    for (const uint32_t flags : {0u, TAVRINE_SOURCE_ASYNC}) {
      SCOPED_TRACE(std::string(c.name) + (flags ? ", async" : ""));
      // A new host for each run, because the position, the read count and the closes would carry
      // over.
      HostFile host;
      host.lie = c.lie;
      host.data = *c.data;
      ::OpusSource* s = OpusSource_CreateFromIo(&HostFile::kCallbacks, &host, flags);
      if (!flags) {
        // Compares two conditions: a handle must come back exactly when no cause is expected.
        EXPECT_EQ(s != nullptr, c.text == nullptr);
        if (c.text) {
          EXPECT_EQ(std::string(Opus_GetLastError()), std::string("OpusSource_CreateFromIo: ") + c.text);
        }
      } else {
        ASSERT_NE(s, nullptr) << Opus_GetLastError();
        EXPECT_EQ(log.WaitFor(s), c.text ? 0 : 1);
        EXPECT_EQ(OpusSource_GetState(s), c.text ? -1 : 1);
        EXPECT_STREQ(OpusSource_GetError(s), c.text ? c.text : "");
        EXPECT_FALSE(host.calledOnTestThread.load());
      }
      // Looked at without waiting, so the close must come before the create call returns or, for
      // an async source, before onLoaded is told.
      EXPECT_EQ(host.closes.load(), 1) << "close exactly once";
      if (s) OpusSource_Destroy(s);
    }
  }
  // Without a read function nothing is read, and close still runs once.
  HostFile host;
  // The stream belongs to the library from the call on, even when the call refuses it. The async
  // flag changes nothing: the refusal and the close both happen before it returns.
  OpusIoCallbacks noRead{nullptr, nullptr, nullptr, &HostFile::Close};
  EXPECT_EQ(OpusSource_CreateFromIo(&noRead, &host, TAVRINE_SOURCE_ASYNC), nullptr);
  EXPECT_STREQ(Opus_GetLastError(), "OpusSource_CreateFromIo: the IO callbacks have no read function");
  EXPECT_EQ(host.closes.load(), 1);
  // With the library down too.
  Opus_FinalizeAll();
  HostFile down;
  EXPECT_EQ(OpusSource_CreateFromIo(&HostFile::kCallbacks, &down, 0), nullptr);
  EXPECT_EQ(down.closes.load(), 1);
  EXPECT_EQ(down.reads, 0);
}

// A stream without end is cut at the limit (lowered here: the library's is 512 MiB).
TEST(HostStream, AStreamWithoutEndFailsAtTheLimit) {
  // Never returns 0 or an error, so nothing but the limit can end the load.
  struct Endless {
    static int32_t Read(void*, unsigned char* buffer, int32_t bytes) {
      std::memset(buffer, 'O', static_cast<size_t>(bytes));
      return bytes;
    }
  };
  HostStream io;
  io.read = &Endless::Read;
  std::string cause;
  // 3 << 20 is 3 * 1048576 = 3145728, the number in the text below. With only `read` set, no size
  // is known beforehand and the limit has to act while reading.
  EXPECT_EQ(ReadHostStream(io, nullptr, &cause, 3 << 20), nullptr);
  EXPECT_EQ(cause, "the stream is longer than 3145728 bytes");
}

TEST_F(Sources, ALoadingSourceIsRefusedAndADestroyCancelsIt) {
  LoadedLog log;
  ASSERT_EQ(Opus_SetSourceCallback(&LoadedLog::OnLoaded, &log), 1);
  HostFile host;
  // A gate also cuts reads to 4096 bytes, so the first one cannot deliver the whole stream and the
  // second is sure to be asked for.
  host.gateRead = 2;
  ::OpusSource* s = SourceOf(FixtureBytes(fx::kStereoTone), &host, TAVRINE_SOURCE_ASYNC);
  ASSERT_NE(s, nullptr) << Opus_GetLastError();
  ASSERT_TRUE(host.WaitForGate());  // the loader is inside a read
  EXPECT_EQ(OpusSource_GetState(s), 0);
  EXPECT_STREQ(OpusSource_GetError(s), "");
  ASSERT_EQ(OpusSePool_Init(2), 1);
  OpusPlayer* p = OpusPlayer_Create();
  OpusCrossfade* x = OpusCrossfade_Create();
  // Each entry gives 0 when refused. The pool needs its own test because its plays report failure
  // with a negative number and 0 is a success.
  const std::function<int()> plays[] = {
      [&] { return OpusPlayer_LoadSource(p, s); },
      [&] { return OpusCrossfade_PlaySource(x, s, 0); },
      [&] { return OpusSePool_PlaySource(s, 1.0f) >= 0 ? 1 : 0; },
      [&] { return OpusSource_GetTotalSamples(s) != 0 ? 1 : 0; },
  };
  for (const auto& play : plays) {
    EXPECT_EQ(play(), 0);
    EXPECT_NE(std::string(Opus_GetLastError()).find(": the source is still loading"), std::string::npos)
        << Opus_GetLastError();
  }
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 0);
  EXPECT_EQ(OpusCrossfade_IsPlaying(x), 0);

  // Destroyed from another thread while the loader reads: the next read does not come.
  std::thread([&] { OpusSource_Destroy(s); }).join();
  // The loader is still held in its second read, so the count stands still at 2. That the join
  // came back also shows that the destroy does not wait for the read in progress.
  const int readsAtDestroy = host.reads;
  // Only after the destroy: opened earlier, the loader could start a third read before the source
  // was cancelled.
  host.OpenGate();
  // The counts below are final only after the close, and `host` must not leave scope while the
  // loader still uses it.
  ASSERT_TRUE(host.WaitForClose());
  EXPECT_EQ(host.reads, readsAtDestroy) << "no read after the one in progress";
  LibraryContext::Current()->FlushEvents();
  EXPECT_EQ(log.CallsFor(s), 0) << "no onLoaded for a source destroyed first";
  EXPECT_EQ(OpusSource_GetState(s), -1);
  EXPECT_STREQ(Opus_GetLastError(), "OpusSource_GetState: invalid or destroyed source handle");
  EXPECT_EQ(host.closes.load(), 1);
}

// A source destroyed while three players and the SE pool play it: they play on, as the same
// setup whose source lives.
TEST_F(Sources, DestroyedWhilePlayedEverythingPlaysOn) {
  const std::vector<unsigned char> tone = FixtureBytes(fx::kStereoTone);
  // Runs one setup twice. The flag decides only whether the handle is destroyed, so any difference
  // between the renders comes from that.
  auto play = [&](bool destroy) {
    return RenderFresh(
        [&] {
          ::OpusSource* s = SourceOf(tone, nullptr, 0);
          ASSERT_NE(s, nullptr) << Opus_GetLastError();
          ASSERT_EQ(OpusSePool_Init(2), 1);
          for (int i = 0; i < 3; ++i) {
            OpusPlayer* p = OpusPlayer_Create();
            ASSERT_EQ(OpusPlayer_LoadSource(p, s), 1) << Opus_GetLastError();
            OpusPlayer_SetVolume(p, 0.2f);
            // Starts the three players at 0, 100 and 200 ms, so they read different places of the
            // one source.
            OpusPlayer_SeekMs(p, 100 * i);
            ASSERT_EQ(OpusPlayer_Play(p), 1);
          }
          ASSERT_GE(OpusSePool_PlaySource(s, 0.2f), 0) << Opus_GetLastError();
          // Everything has been playing for a tenth of a second by the time the handle goes.
          Render(fx::kRate / 10);
          if (destroy) OpusSource_Destroy(s);
          EXPECT_STREQ(Opus_GetLastError(), "");
        },
        fx::kRate);
  };
  const Stereo kept = play(false);
  const Stereo destroyed = play(true);
  ExpectIdentical(destroyed, kept, "destroyed while played");
}

// Asynchronous loads racing the teardown: every stream closed once, on the loader thread or in
// its create call, nothing left behind (ASan), no race (TSan); calls after it refused.
TEST_F(Sources, AsyncLoadsRacingFinalizeAreClean) {
  const std::u16string tone = FixturePath(fx::kStereoTone);
  const std::vector<unsigned char> bytes = FixtureBytes(fx::kStereoTone);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // The round before ended with the library down.
    Reinit();
    LoadedLog log;
    ASSERT_EQ(Opus_SetSourceCallback(&LoadedLog::OnLoaded, &log), 1);
    // Held by pointer, as a HostFile contains a mutex and atomics and cannot be moved when the
    // vector grows.
    std::vector<std::unique_ptr<HostFile>> hosts;
    for (int i = 0; i < 6; ++i)
      hosts.push_back(std::make_unique<HostFile>());
    // Holds the creator back until the main thread is ready to tear down, so that the two overlap.
    std::atomic<bool> go{false};
    std::thread creator([&] {
      while (!go.load())
        std::this_thread::yield();
      for (auto& h : hosts) {
        // Here the creator is the thread that must not read. Set before the create call, so the
        // loader sees it.
        h->testThread = std::this_thread::get_id();
        h->data = bytes;
        // The handles are dropped on purpose, leaving the teardown to release them. Each pass
        // starts three loads, so a round has up to 18.
        OpusSource_CreateFromIo(&HostFile::kCallbacks, h.get(), TAVRINE_SOURCE_ASYNC | TAVRINE_SOURCE_DECODE);
        OpusSource_CreateFromFile(tone.c_str(), TAVRINE_SOURCE_ASYNC);
        OpusSource_CreateFromMemory(bytes.data(), static_cast<int64_t>(bytes.size()), TAVRINE_SOURCE_ASYNC);
      }
    });
    go = true;
    // Odd rounds give the creator 1, 3, 5 or 7 ms of start, even rounds none, so the teardown
    // meets the loads at different stages.
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(round));
    Opus_FinalizeAll();
    // After the teardown, not before: creates still running at that point must be refused rather
    // than loaded. The checks and the end of `hosts` need the thread gone.
    creator.join();
    for (auto& h : hosts) {
      EXPECT_EQ(h->closes.load(), 1) << "close exactly once";
      // A refused create closes its stream on the calling thread, which sets the flag rightly. It
      // counts as a fault only if the stream was read as well.
      EXPECT_FALSE(h->calledOnTestThread.load() && h->reads > 0) << "read on the creating thread";
    }
    EXPECT_EQ(OpusSource_CreateFromFile(tone.c_str(), TAVRINE_SOURCE_ASYNC), nullptr);
    EXPECT_EQ(std::string(Opus_GetLastError())
                  .rfind("OpusSource_CreateFromFile: the library is not initialised", 0),
              0u)
        << Opus_GetLastError();
  }
}

// Opus_FinalizeAll from a source's IO callback would wait for the read that called it.
TEST_F(Sources, FinalizeFromAnIoCallbackIsRefused) {
  struct Calling {
    static int32_t Read(void*, unsigned char*, int32_t) {
      Opus_FinalizeAll();
      // Kept at once, because the create call that is running this read fails next and sets an
      // error of its own.
      LastError() = Opus_GetLastError();
      return -1;
    }
    // A local class cannot have static data members, so the text lives in a static inside a
    // function.
    static std::string& LastError() {
      static std::string text;
      return text;
    }
  };
  OpusIoCallbacks io{&Calling::Read, nullptr, nullptr, nullptr};
  EXPECT_EQ(OpusSource_CreateFromIo(&io, nullptr, 0), nullptr);
  EXPECT_EQ(Calling::LastError().rfind("Opus_FinalizeAll: called from a source's IO callback", 0), 0u)
      << Calling::LastError();
  EXPECT_NE(LibraryContext::Current(), nullptr) << "the library stays up";
}

}  // namespace
}  // namespace tavrine::testing
