// libFuzzer target over the library's file path: each input is written to a file and driven
// through the C API of an offline library (load, every property and tag getter, a cue, a seek,
// rendering at rate 1.0 and 1.25, a crossfade manager playing it and crossfading to it, an SE
// pool voice playing it, finalize). Faults are what the sanitizers see, plus three checks: a
// refused load names the entry point and a cause, every tag is a terminated text, and the
// rendered output stays finite and within full scale.
//
// Run it:
//   scripts/fuzz [seconds]          one command: builds build/fuzz with clang, ASan and UBSan,
//                                   seeds from the generated fixtures, 600 s by default
// By hand:
//   cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
//         -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRINE_SANITIZE=address,undefined -DTAVRINE_FUZZ=ON
//   cmake --build build/fuzz --target load_file_fuzzer
//   ASAN_OPTIONS=fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions=tests/fuzz/lsan.supp
//     build/fuzz/bin/load_file_fuzzer -max_len=32768 build/fuzz/corpus build/fuzz/fixtures
// (fast_unwind_on_malloc=0: opusfile has no frame pointers, and the suppression of its one known
// leak needs the whole stack.)
// A finding is left as crash-, leak- or timeout-<sha1> (scripts/fuzz: in build/fuzz/artifacts);
// run the target on that file alone to reproduce it, then make it a case of
// tests/library/hostile_files_test.cpp.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/library_context.h"
#include "support/text.h"
#include "tavrine.h"

namespace {

std::string g_path;       // the file each input is written to
std::u16string g_path16;  // the same, as the C API takes it

[[noreturn]] void Fail(const char* what, const char* detail) {
  std::fprintf(stderr, "load_file_fuzzer: %s: %s\n", what, detail ? detail : "(null)");
  std::abort();
}

void Render(int frames) {
  std::vector<float> out(2 * static_cast<size_t>(frames));
  if (!tavrine::LibraryContext::Current()->RenderOffline(out.data(), frames)) Fail("RenderOffline", "failed");
  for (float s : out) {
    if (!std::isfinite(s) || std::fabs(s) > 1.0f)
      Fail("rendered output", "a sample is not finite or above full scale");
  }
}

// A tag is null or a terminated text; reading it to its end lets ASan see a missing terminator.
void ReadTag(const TavrineChar16* tag) {
  if (!tag) return;
  size_t n = 0;
  while (tag[n])
    ++n;
  if (n > (size_t{1} << 26)) Fail("tag", "longer than the file could hold");
}

void OnCue(int32_t, void*) {}

void DrivePlayer() {
  OpusPlayer* p = OpusPlayer_Create();
  if (!p) Fail("OpusPlayer_Create", Opus_GetLastError());
  if (!OpusPlayer_LoadFile(p, g_path16.c_str())) {
    const char* error = Opus_GetLastError();
    if (std::strncmp(error, "OpusPlayer_LoadFile: ", 21) != 0 || !error[21])
      Fail("refused load without a cause", error);
    OpusPlayer_Destroy(p);
    return;
  }
  const int32_t totalMs = OpusPlayer_GetTotalMs(p);
  (void)OpusPlayer_GetTotalSamples(p);
  (void)OpusPlayer_GetSampleRate(p);
  (void)OpusPlayer_GetChannels(p);
  (void)OpusPlayer_GetBitrate(p);
  (void)OpusPlayer_GetCommentCount(p);
  ReadTag(OpusPlayer_GetTitle(p));
  ReadTag(OpusPlayer_GetArtist(p));
  ReadTag(OpusPlayer_GetAlbum(p));
  (void)OpusPlayer_DumpState(p);
  OpusPlayer_SetCallbacks(p, nullptr, nullptr, nullptr, OnCue, nullptr);
  OpusPlayer_AddCuePoint(p, totalMs / 2, 1);
  OpusPlayer_Play(p);
  Render(2400);
  OpusPlayer_SeekMs(p, totalMs / 2);
  Render(2400);
  OpusPlayer_SetPlaybackRateHQ(p, 1.25f, 1);
  Render(4800);
  (void)OpusPlayer_GetPositionMs(p);
  (void)Opus_DebugDumpAll();
}

void DriveCrossfadeAndSe() {
  OpusCrossfade* x = OpusCrossfade_Create();
  if (!x) Fail("OpusCrossfade_Create", Opus_GetLastError());
  if (OpusCrossfade_Play(x, g_path16.c_str(), 0)) {
    Render(960);
    OpusCrossfade_CrossfadeTo(x, g_path16.c_str(), 20, 1);
  }
  if (!OpusSePool_Init(4)) Fail("OpusSePool_Init", Opus_GetLastError());
  OpusSePool_Play(g_path16.c_str(), 0.5f);
  Render(2400);
  (void)OpusCrossfade_GetPositionMs(x);
  (void)OpusSePool_GetActiveCount();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/tavrine_fuzz_XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) Fail("mkstemp", std::strerror(errno));
  close(fd);
  g_path = name.data();
  g_path16 = tavrine::Utf8ToUtf16(g_path);
  std::atexit([] { std::remove(g_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) Fail("fopen", std::strerror(errno));
  if (size && std::fwrite(data, 1, size, f) != size) Fail("fwrite", std::strerror(errno));
  if (std::fclose(f) != 0) Fail("fclose", std::strerror(errno));

  std::string cause;
  if (!tavrine::InitOffline(&cause)) Fail("InitOffline", cause.c_str());
  DrivePlayer();
  DriveCrossfadeAndSe();
  Opus_FinalizeAll();
  return 0;
}
