// What a start costs on the caller's thread, for a plain file and one with 8 MiB of cover art:
// opening from bytes another holder shares (opusfile's op_open_memory alone, and the library's
// OpusSource, which also checks the stream's end and counts its audio pages), the crossfade
// manager's Play of a file a player holds (the demo's bring-up: shared bytes, open, first block
// decoded), and a player's Play after its load. Starts are timed from the call, so these costs
// decide only how much of a start's beginning is skipped, not where it lands.
#include <benchmark/benchmark.h>
#include <opusfile.h>

#include <string>

#include "core/library_context.h"
#include "fixtures.h"
#include "io/file_bytes.h"
#include "io/opus_source.h"
#include "support/text.h"
#include "tavrine.h"

namespace {

namespace fx = tavrine::fixtures;

const char* FileOf(const benchmark::State& state) {
  return state.range(0) ? fx::kStartMarksCoverArt : fx::kStartMarks;
}

tavrine::FileBytes Bytes(const char* name) {
  std::string cause;
  tavrine::FileBytes bytes = tavrine::ReadWholeFile(fx::Path(name), &cause);
  if (!bytes) std::abort();
  return bytes;
}

void BM_OpusfileOpenMemory(benchmark::State& state) {
  const tavrine::FileBytes bytes = Bytes(FileOf(state));
  for (auto _ : state) {
    int error = 0;
    OggOpusFile* file = op_open_memory(bytes->data(), bytes->size(), &error);
    benchmark::DoNotOptimize(file);
    op_free(file);
  }
}
BENCHMARK(BM_OpusfileOpenMemory)->Arg(0)->Arg(1)->ArgName("cover_art")->Unit(benchmark::kMillisecond);

void BM_OpusSourceOpenSharedBytes(benchmark::State& state) {
  const tavrine::FileBytes bytes = Bytes(FileOf(state));
  for (auto _ : state) {
    std::string cause;
    auto source = tavrine::OpusSource::OpenMemory(bytes, &cause);
    benchmark::DoNotOptimize(source.get());
  }
}
BENCHMARK(BM_OpusSourceOpenSharedBytes)->Arg(0)->Arg(1)->ArgName("cover_art")->Unit(benchmark::kMillisecond);

// OpusCrossfade_Play of the file a loaded player holds, as the demo's bring-up calls it.
void BM_CrossfadePlayBesideAPlayer(benchmark::State& state) {
  tavrine::InitOffline();
  const std::u16string path = tavrine::Utf8ToUtf16(fx::Path(FileOf(state)));
  OpusPlayer* player = OpusPlayer_Create();
  OpusPlayer_LoadFile(player, path.c_str());
  OpusPlayer_Play(player);
  for (auto _ : state) {
    state.PauseTiming();
    OpusCrossfade* manager = OpusCrossfade_Create();
    state.ResumeTiming();
    OpusCrossfade_Play(manager, path.c_str(), 0);
    state.PauseTiming();
    OpusCrossfade_Destroy(manager);
    state.ResumeTiming();
  }
  Opus_FinalizeAll();
}
BENCHMARK(BM_CrossfadePlayBesideAPlayer)->Arg(0)->Arg(1)->ArgName("cover_art")->Unit(benchmark::kMillisecond);

// OpusPlayer_Play right after OpusPlayer_LoadFile: the load decoded what the start needs.
void BM_PlayerPlayAfterLoad(benchmark::State& state) {
  tavrine::InitOffline();
  const std::u16string path = tavrine::Utf8ToUtf16(fx::Path(fx::kStartMarks));
  OpusPlayer* player = OpusPlayer_Create();
  for (auto _ : state) {
    state.PauseTiming();
    OpusPlayer_LoadFile(player, path.c_str());
    state.ResumeTiming();
    OpusPlayer_Play(player);
  }
  Opus_FinalizeAll();
}
BENCHMARK(BM_PlayerPlayAfterLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
