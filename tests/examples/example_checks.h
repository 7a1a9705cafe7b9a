// What each example of examples/ must have done, checked on its output: shared by the Linux
// tests (tests/examples) and the Windows build's under wine (tests/windows/wine). Each check
// takes what the run left (its printed lines, SDL's disk recording, the WAV file) and the
// fixture it was given.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "audio_analysis.h"
#include "demo_process.h"
#include "fixtures.h"

namespace example_checks {

namespace fx = tavrine::fixtures;
using tavrine::audio::Frequency;
using tavrine::audio::Rms;
using tavrine::audio::Stereo;
using tavrine::audio::ToneAmplitude;

// The RMS of the fixtures' tones (amplitude kToneAmplitude).
constexpr double kToneRms = fx::kToneAmplitude / M_SQRT2;

inline std::string ReadText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Outcome {
  int exitCode = -1;  // -1 unless the program exited
  std::string output;
  std::string errors;
};

// Runs a program to its end, `timeoutMs` at most; its standard error goes to `errorFile`.
// Fails the test unless it exits with `expectedExit`.
inline Outcome RunToEnd(demo_test::RunOptions options, const std::string& errorFile, int timeoutMs,
                        int expectedExit = 0) {
  options.errorFile = errorFile;
  demo_test::DemoProcess process(options);
  const int status = process.WaitForExit(timeoutMs);
  Outcome run;
  run.output = process.Output();
  run.errors = ReadText(errorFile);
  if (status == -1) {
    ADD_FAILURE() << options.program << " did not end within " << timeoutMs << " ms";
  } else if (WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  }
  EXPECT_EQ(run.exitCode, expectedExit) << options.program << ":\n" << run.output << run.errors;
  return run;
}

// The numbers of the first match of `pattern` in `output` (its groups); fails when none.
inline std::vector<double> Numbers(const std::string& output, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(output, m, std::regex(pattern))) {
    ADD_FAILURE() << "nothing matches " << pattern << " in:\n" << output;
    return std::vector<double>(8, -1.0);
  }
  std::vector<double> numbers;
  for (size_t i = 1; i < m.size(); ++i)
    numbers.push_back(std::stod(m[i]));
  return numbers;
}

// SDL's disk recording: interleaved float32 stereo.
inline Stereo ReadRecording(const std::string& file) {
  const std::string bytes = ReadText(file);
  Stereo out;
  out.samples.resize(bytes.size() / sizeof(float));
  std::memcpy(out.samples.data(), bytes.data(), out.samples.size() * sizeof(float));
  return out;
}

// First and last frame above `threshold` in either channel; {-1, -1} for silence.
inline std::pair<long, long> SoundSpan(const Stereo& s, float threshold) {
  long first = -1, last = -1;
  for (long i = 0; i < s.frames(); ++i) {
    if (std::fabs(s.at(i, 0)) > threshold || std::fabs(s.at(i, 1)) > threshold) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return {first, last};
}

// ---- play.c ------------------------------------------------------------------------------------

// The recording of play.c playing a stereo tone fixture (kStereoLeftHz / kStereoRightHz), against
// opusfile's decode of it (`reference`). Aligned on their last sound, the recording ends with the
// file's end, sample for sample, and begins no later than a late start's join allows (a start
// is timed from its call: when the device ran ahead meanwhile, it joins where it would have
// been, up to 300 ms on); `gapless`: every sample of it from the start ramp on is the file's
// (no underrun, nothing dropped or repeated), else its last 50 ms.
inline void CheckPlayRecording(const Stereo& out, const Stereo& reference, bool gapless) {
  const auto [first, last] = SoundSpan(out, 1e-3f);
  const auto [refFirst, refLast] = SoundSpan(reference, 1e-3f);
  ASSERT_GE(first, 0) << "the recording is silent";
  ASSERT_GE(refFirst, 0);
  const long offset = refLast - last;  // reference frame = recording frame + offset
  const long lateBy = first + offset - refFirst;
  EXPECT_GE(lateBy, 0) << "the recording holds sound before the file's";
  EXPECT_LE(lateBy, fx::kRate * 3 / 10 + 240) << "the start is later than a late start joins";
  EXPECT_NEAR(Frequency(out, 0, last - 24000, last - 4800), fx::kStereoLeftHz, 1.0);
  EXPECT_NEAR(Frequency(out, 1, last - 24000, last - 4800), fx::kStereoRightHz, 1.0);
  for (long i = gapless ? first + 480 : last - 2400; i <= last; ++i) {
    for (int c = 0; c < 2; ++c) {
      ASSERT_NEAR(out.at(i, c), reference.at(i + offset, c), 1e-4)
          << "frame " << i - first << " of the sound, channel " << c << " (the file's frame " << i + offset
          << ")";
    }
  }
}

// ---- game_loop.c -------------------------------------------------------------------------------

// game_loop.c's report. `steady`: the music was kLoopTagged (a steady tone with loop tags), so
// the meters are exact: its peak on the music bus, a quarter of it under the dialogue.
inline void CheckGameLoopOutput(const std::string& output, bool steady) {
  const std::vector<double> music =
      Numbers(output, R"(music before the dialogue ([0-9.]+), under it ([0-9.]+), after it ([0-9.]+))");
  const std::vector<double> effects = Numbers(
      output, R"(effects played ([0-9]+), ended ([0-9]+), loudest ([0-9.]+); master loudest ([0-9.]+))");
  EXPECT_GE(effects[0], 4);
  EXPECT_EQ(effects[1], effects[0]);
  EXPECT_GT(effects[2], 0.05);
  EXPECT_GT(effects[3], 0.05);
  EXPECT_LE(effects[3], 1.0);
  const std::regex meterLine(
      R"(t= *[0-9.]+ s  music [0-9.]+  effects [0-9.]+  voice [0-9.]+  master [0-9.]+)");
  const auto meterLines =
      std::distance(std::sregex_iterator(output.begin(), output.end(), meterLine), std::sregex_iterator());
  EXPECT_GE(meterLines, 8);
  if (steady) {
    EXPECT_NE(output.find("music loops samples " + std::to_string(fx::kLoopTaggedStart) + ".." +
                          std::to_string(fx::kLoopTaggedStart + fx::kLoopTaggedLength)),
              std::string::npos)
        << output;
    EXPECT_NEAR(music[0], fx::kToneAmplitude, 0.03);
    EXPECT_NEAR(music[1] / music[0], 0.25, 0.02);
    EXPECT_NEAR(music[2] / music[0], 1.0, 0.03);
  } else {
    EXPECT_LT(music[1], 0.5 * music[0]);
    EXPECT_LT(music[1], 0.5 * music[2]);
  }
}

// ---- host_callback.c ---------------------------------------------------------------------------

// host_callback.c's report of a stereo tone fixture of `fileFrames` frames at 48 kHz pulled at
// `rate`: on the scheduled frame (the tone's own onset lies within its first millisecond), as
// long as the file, at the tone's level, with both events.
inline void CheckHostCallbackOutput(const std::string& output, int rate, long fileFrames) {
  const std::vector<double> pulled = Numbers(
      output, R"(pulled ([0-9]+) frames at ([0-9]+) Hz in buffers of 10 ms \(([0-9]+) failed calls\))");
  const std::vector<double> sound = Numbers(
      output,
      R"(sound from frame ([0-9]+) \(scheduled ([0-9]+)\) for ([0-9]+) frames \(the file: ([0-9]+)\))");
  const std::vector<double> rms = Numbers(output, R"(rms left ([0-9.]+) right ([0-9.]+))");
  EXPECT_EQ(pulled[1], rate);
  EXPECT_EQ(pulled[2], 0);
  EXPECT_EQ(sound[1], rate / 10);
  EXPECT_EQ(sound[3], static_cast<double>(fileFrames * rate / 48000));
  EXPECT_GE(sound[0], sound[1]);
  EXPECT_LE(sound[0], sound[1] + rate / 1000);
  EXPECT_NEAR(sound[2], sound[3], rate / 1000);
  EXPECT_GE(pulled[0], sound[1] + sound[3]);
  EXPECT_NEAR(rms[0], kToneRms, 0.01);
  EXPECT_NEAR(rms[1], kToneRms, 0.01);
  EXPECT_NE(output.find("events: started ended"), std::string::npos) << output;
}

// ---- render_wav.cpp ----------------------------------------------------------------------------

struct Wav {
  std::string riff, wave, fmt, data;
  uint32_t riffBytes = 0, fmtBytes = 0, dataBytes = 0, rate = 0, byteRate = 0;
  uint16_t format = 0, channels = 0, bitsPerSample = 0, blockAlign = 0;
  size_t fileBytes = 0;
  Stereo audio;  // the 16-bit samples as floats
};

inline Wav ReadWav(const std::string& file) {
  const std::string text = ReadText(file);
  const std::vector<unsigned char> b(text.begin(), text.end());
  Wav w;
  w.fileBytes = b.size();
  if (b.size() < 44) return w;
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
  auto tag = [&](size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); };
  w.riff = tag(0), w.riffBytes = u32(4), w.wave = tag(8), w.fmt = tag(12), w.fmtBytes = u32(16);
  w.format = u16(20), w.channels = u16(22), w.rate = u32(24), w.byteRate = u32(28), w.blockAlign = u16(32);
  w.bitsPerSample = u16(34), w.data = tag(36), w.dataBytes = u32(40);
  for (size_t at = 44; at + 1 < b.size(); at += 2)
    w.audio.samples.push_back(static_cast<int16_t>(u16(at)) / 32768.0f);
  return w;
}

// render_wav.cpp's scene of 5 s from kCrossfadeA, kCrossfadeB and kSePing: a 16-bit stereo
// 48 kHz WAV of exactly 5 s; A alone before the crossfade at 2 s and B alone once it is over
// (by 3 s), each at its level on the music bus (0.9); each effect on its frame, panned as set.
inline void CheckSceneWav(const Wav& w) {
  const uint32_t frames = 5 * fx::kRate;
  EXPECT_EQ(w.riff, "RIFF");
  EXPECT_EQ(w.wave, "WAVE");
  EXPECT_EQ(w.fmt, "fmt ");
  EXPECT_EQ(w.fmtBytes, 16u);
  EXPECT_EQ(w.format, 1);  // PCM
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, 48000u);
  EXPECT_EQ(w.bitsPerSample, 16);
  EXPECT_EQ(w.blockAlign, 4);
  EXPECT_EQ(w.byteRate, 48000u * 4);
  EXPECT_EQ(w.data, "data");
  EXPECT_EQ(w.dataBytes, frames * 4);
  EXPECT_EQ(w.riffBytes, 36 + frames * 4);
  EXPECT_EQ(w.fileBytes, 44 + size_t{frames} * 4);
  ASSERT_EQ(w.audio.frames(), static_cast<long>(frames));

  const Stereo& a = w.audio;
  const double level = fx::kCrossfadeAmplitude * 0.9;
  const long s = fx::kRate;
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(ToneAmplitude(a, c, fx::kCrossfadeAHz, s * 8 / 10, s * 14 / 10), level, 0.01);
    EXPECT_LT(ToneAmplitude(a, c, fx::kCrossfadeBHz, s * 8 / 10, s * 14 / 10), 0.005);
    EXPECT_NEAR(ToneAmplitude(a, c, fx::kCrossfadeBHz, s * 4, s * 49 / 10), level, 0.01);
    EXPECT_LT(ToneAmplitude(a, c, fx::kCrossfadeAHz, s * 4, s * 49 / 10), 0.005);
  }
  // Nothing of an effect in the 10 ms before its frame (the music leaks about 0.012 into the
  // 1760 Hz bin there), the ping after it, louder on the side the pan favours.
  const struct {
    long frame;
    int louder;  // -1: centred
  } hits[] = {{s / 2, 0}, {s * 3 / 2, -1}, {s * 7 / 2, 1}};
  for (const auto& hit : hits) {
    SCOPED_TRACE(hit.frame);
    for (int c = 0; c < 2; ++c)
      EXPECT_LT(ToneAmplitude(a, c, fx::kPingHz, hit.frame - 480, hit.frame), 0.03);
    const double left = ToneAmplitude(a, 0, fx::kPingHz, hit.frame, hit.frame + 2400);
    const double right = ToneAmplitude(a, 1, fx::kPingHz, hit.frame, hit.frame + 2400);
    EXPECT_GT(std::max(left, right), 0.2);
    if (hit.louder < 0) {
      EXPECT_NEAR(left, right, 0.01);
    } else {
      EXPECT_GT(hit.louder == 0 ? left / right : right / left, 2.0);
    }
  }
}

}  // namespace example_checks
