// render_wav.cpp: an offline render of a scene to a WAV file, with the C++ header.
//
//   render_wav OUT.wav MUSIC_A.opus MUSIC_B.opus EFFECT.opus [SECONDS]
//
// TAVRINE_OUTPUT_OFFLINE: no device; Library::Render decodes and mixes on this thread as fast as
// the machine allows, and the same calls give the same bytes on every run. The scene: MUSIC_A
// loops on a crossfade manager on a music bus, crossfades to MUSIC_B over a second from 2 s on,
// and EFFECT plays at 0.5 s, 1.5 s and 3.5 s, scheduled to the frame on the output clock, panned
// left, centre and right. SECONDS (5 by default) of it go to OUT.wav as 16-bit stereo at 48 kHz.
// Exit status 0 once the file is written whole and every effect reported its end, 1 otherwise.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tavrine.hpp"

namespace {

constexpr int32_t kRate = 48000;

// A canonical 44-byte WAV header of 16-bit PCM stereo at kRate, `frames` long.
void WriteHeader(std::ofstream& out, uint32_t frames) {
  const uint32_t dataBytes = frames * 4;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint16_t v) {
    out.put(static_cast<char>(v & 0xFF));
    out.put(static_cast<char>(v >> 8));
  };
  out.write("RIFF", 4), u32(36 + dataBytes), out.write("WAVE", 4);
  out.write("fmt ", 4), u32(16), u16(1), u16(2), u32(kRate), u32(kRate * 4), u16(4), u16(16);
  out.write("data", 4), u32(dataBytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: render_wav OUT.wav MUSIC_A.opus MUSIC_B.opus EFFECT.opus [SECONDS]\n");
    return 1;
  }
  namespace fs = std::filesystem;
  const fs::path out = fs::u8path(argv[1]), musicA = fs::u8path(argv[2]), musicB = fs::u8path(argv[3]),
                 effect = fs::u8path(argv[4]);
  const double seconds = argc == 6 ? std::atof(argv[5]) : 5.0;
  const int64_t total = static_cast<int64_t>(seconds * kRate);
  if (total <= 0 || total > int64_t{1} << 28) {
    std::fprintf(stderr, "render_wav: SECONDS must be above 0 and at most 5592 s\n");
    return 1;
  }
  try {
    // Owners: each releases its object when it goes out of scope, the library last.
    tavrine::Library library = tavrine::Library::Offline(kRate);
    tavrine::Bus music = tavrine::Bus::Create();
    music.SetVolume(0.9f);
    tavrine::Crossfade decks = tavrine::Crossfade::Create();
    decks.SetBus(&music);
    decks.Play(musicA, 1);  // bit 0: loop the track
    tavrine::SePool pool = tavrine::SePool::Create(8);
    std::atomic<int> effectsEnded{0};
    library.SetSeEndCallback([&](int32_t, int32_t reason) {  // on the library's event thread
      if (reason == TAVRINE_SE_ENDED) ++effectsEnded;
    });
    const struct {
      double at;
      float pan;
    } hits[] = {{0.5, -0.7f}, {1.5, 0.0f}, {3.5, 0.7f}};
    int effectsPlayed = 0;
    for (const auto& hit : hits) {
      if (hit.at * kRate >= static_cast<double>(total)) continue;
      OpusSeParams params = tavrine::SeParams();
      params.pan = hit.pan;
      pool.PlayAt(effect, params, static_cast<int64_t>(hit.at * kRate));
      ++effectsPlayed;
    }

    std::ofstream file(out, std::ios::binary);
    if (!file) throw tavrine::Error("cannot write '" + out.u8string() + "'");
    WriteHeader(file, static_cast<uint32_t>(total));
    std::vector<float> block(2 * 1024);
    std::vector<int16_t> pcm(block.size());
    float peak = 0;
    bool crossfaded = false;
    for (int64_t done = 0; done < total;) {
      // Between two renders the scene changes, as a game's logic changes it between frames.
      if (!crossfaded && done >= 2 * kRate) {
        decks.CrossfadeTo(musicB, 1000, 1);
        crossfaded = true;
      }
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(1024, total - done));
      library.Render(block.data(), n);
      for (int32_t i = 0; i < 2 * n; ++i) {
        peak = std::max(peak, std::fabs(block[i]));
        pcm[i] = static_cast<int16_t>(std::lround(std::clamp(block[i], -1.0f, 1.0f) * 32767.0f));
      }
      file.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(n) * 4);
      done += n;
    }
    file.close();
    if (!file) throw tavrine::Error("writing '" + out.u8string() + "' failed");

    // The effects' ends come on the event thread; a few seconds at most after the render.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (effectsEnded < effectsPlayed && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const auto bytes = fs::file_size(out);
    std::printf("wrote %lld frames (%.3f s) to %s: %llu bytes, peak %.3f\n", static_cast<long long>(total),
                static_cast<double>(total) / kRate, out.u8string().c_str(),
                static_cast<unsigned long long>(bytes), peak);
    std::printf("effects played %d, ended %d\n", effectsPlayed, effectsEnded.load());
    if (bytes != 44 + static_cast<uint64_t>(total) * 4 || peak < 0.01f || effectsEnded != effectsPlayed) {
      std::fprintf(stderr, "render_wav: the render is not what the scene asked for\n");
      return 1;
    }
  } catch (const tavrine::Error& e) {
    std::fprintf(stderr, "render_wav: %s\n", e.what());
    return 1;
  }
  return 0;
}
