// The examples of examples/, run as a user runs them, headless, and checked on what they did:
// play.c's sound in SDL's disk recording, game_loop.c's meters, host_callback.c's pulled audio
// and events, render_wav.cpp's WAV file (its header, length, the scene's tones and effects).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "audio_analysis.h"
#include "demo_process.h"
#include "fixtures.h"

namespace fx = tavrine::fixtures;
using demo_test::DemoProcess;
using demo_test::RunOptions;
using demo_test::TempDir;
using tavrine::audio::Frequency;
using tavrine::audio::Rms;
using tavrine::audio::Stereo;
using tavrine::audio::ToneAmplitude;

namespace {

constexpr double kToneRms = fx::kToneAmplitude / M_SQRT2;

std::string Fixture(const char* name) {
  return fx::Path(name);
}

struct Outcome {
  int exitCode = -1;
  std::string output;
};

// Runs an example to its end (a minute at most: they run a few seconds of real time).
Outcome RunExample(const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
                   const TempDir& dir) {
  RunOptions options;
  options.program = program;
  options.args = std::move(args);
  options.libraryDir = "";  // the build's RUNPATH finds libtavrine.so
  options.env = std::move(env);
  options.errorFile = dir.Path("stderr.txt");
  DemoProcess process(options);
  const int status = process.WaitForExit(60000);
  Outcome run;
  run.output = process.Output();
  std::ifstream err(options.errorFile);
  const std::string errors((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  if (status == -1) {
    ADD_FAILURE() << program << " did not end within a minute";
  } else if (WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  }
  EXPECT_EQ(run.exitCode, 0) << program << " failed:\n" << run.output << errors;
  return run;
}

// The numbers of the first line of `output` matching `pattern` (its groups); fails when none.
std::vector<double> Numbers(const std::string& output, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(output, m, std::regex(pattern))) {
    ADD_FAILURE() << "no line matches " << pattern << " in:\n" << output;
    return std::vector<double>(8, -1.0);
  }
  std::vector<double> numbers;
  for (size_t i = 1; i < m.size(); ++i)
    numbers.push_back(std::stod(m[i]));
  return numbers;
}

std::vector<float> ReadFloats(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// First and last frame above `threshold` in either channel; {-1, -1} for silence.
std::pair<long, long> SoundSpan(const Stereo& s, float threshold) {
  long first = -1, last = -1;
  for (long i = 0; i < s.frames(); ++i) {
    if (std::fabs(s.at(i, 0)) > threshold || std::fabs(s.at(i, 1)) > threshold) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return {first, last};
}

// ---- play.c -----------------------------------------------------------------------------------

// The 2 s tone under a Japanese path, played through SDL's disk driver in real time: the
// recording holds it whole, at its frequencies and level, without a gap.
TEST(Examples, PlayPlaysTheFileToItsEnd) {
  TempDir dir;
  const std::string raw = dir.Path("out.raw");
  Outcome run = RunExample(TAVRINE_EXAMPLE_PLAY, {Fixture(fx::kJapanesePath)},
                           {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw}, dir);
  EXPECT_NE(run.output.find("ended at 2.00 s"), std::string::npos) << run.output;

  Stereo out{ReadFloats(raw)};
  const auto [first, last] = SoundSpan(out, 1e-3f);
  ASSERT_GE(first, 0) << "the recording is silent";
  EXPECT_NEAR(last - first + 1, 2 * fx::kRate, 48) << "the sound does not last as long as the file";
  EXPECT_NEAR(Frequency(out, 0, first + 4800, last - 4800), fx::kStereoLeftHz, 1.0);
  EXPECT_NEAR(Frequency(out, 1, first + 4800, last - 4800), fx::kStereoRightHz, 1.0);
  for (long at = first + 480; at + 480 < last - 480; at += 480) {  // every 10 ms: no gap, no drop
    ASSERT_NEAR(Rms(out, 0, at, at + 480), kToneRms, 0.03) << "at frame " << at - first << " of the sound";
  }
}

// ---- game_loop.c ------------------------------------------------------------------------------

struct GameLoopCase {
  const char* what;
  std::string music, effect, dialogue;
  bool steady;  // the music is a steady tone: its meter is exact
};

TEST(Examples, GameLoopDucksTheMusicUnderTheDialogueAndEndsEveryEffect) {
  const std::string tracks = TAVRINE_TRACKS_DIR;
  const std::vector<GameLoopCase> cases = {
      {"loop-tagged tone", Fixture(fx::kLoopTagged), Fixture(fx::kSePing), Fixture(fx::kStartMarks), true},
      {"the bundled tracks", tracks + "/bgm.opus", tracks + "/se.opus", Fixture(fx::kStartMarks), false},
  };
  for (const GameLoopCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Outcome run = RunExample(TAVRINE_EXAMPLE_GAME_LOOP, {c.music, c.effect, c.dialogue},
                             {"SDL_AUDIODRIVER=dummy"}, dir);
    const std::vector<double> music =
        Numbers(run.output, R"(music before the dialogue ([0-9.]+), under it ([0-9.]+), after it ([0-9.]+))");
    const std::vector<double> effects =
        Numbers(run.output,
                R"(effects played ([0-9]+), ended ([0-9]+), loudest ([0-9.]+); master loudest ([0-9.]+))");
    EXPECT_GE(effects[0], 4);
    EXPECT_EQ(effects[1], effects[0]);
    EXPECT_GT(effects[2], 0.05);
    EXPECT_LE(effects[3], 1.0);
    const std::regex meterLine(R"(t= *[0-9.]+ s  music [0-9.]+)");
    const auto meterLines = std::distance(
        std::sregex_iterator(run.output.begin(), run.output.end(), meterLine), std::sregex_iterator());
    EXPECT_GE(meterLines, 8);
    if (c.steady) {
      // The tagged region applied, the tone's peak on the music bus, a quarter of it ducked.
      EXPECT_NE(run.output.find("music loops samples " + std::to_string(fx::kLoopTaggedStart) + ".." +
                                std::to_string(fx::kLoopTaggedStart + fx::kLoopTaggedLength)),
                std::string::npos)
          << run.output;
      EXPECT_NEAR(music[0], fx::kToneAmplitude, 0.03);
      EXPECT_NEAR(music[1] / music[0], 0.25, 0.02);
      EXPECT_NEAR(music[2] / music[0], 1.0, 0.03);
    } else {
      EXPECT_LT(music[1], 0.5 * music[0]);
      EXPECT_LT(music[1], 0.5 * music[2]);
    }
  }
}

// ---- host_callback.c --------------------------------------------------------------------------

TEST(Examples, HostCallbackPullsTheScheduledStreamAtTheHostsRate) {
  for (int rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    TempDir dir;
    Outcome run = RunExample(TAVRINE_EXAMPLE_HOST_CALLBACK,
                             {Fixture(fx::kJapanesePath), std::to_string(rate)}, {}, dir);
    const std::vector<double> pulled = Numbers(
        run.output, R"(pulled ([0-9]+) frames at ([0-9]+) Hz in buffers of 10 ms \(([0-9]+) failed calls\))");
    const std::vector<double> sound = Numbers(
        run.output,
        R"(sound from frame ([0-9]+) \(scheduled ([0-9]+)\) for ([0-9]+) frames \(the file: ([0-9]+)\))");
    const std::vector<double> rms = Numbers(run.output, R"(rms left ([0-9.]+) right ([0-9.]+))");
    EXPECT_EQ(pulled[1], rate);
    EXPECT_EQ(pulled[2], 0);
    EXPECT_EQ(sound[1], rate / 10);
    EXPECT_EQ(sound[3], 2.0 * rate);
    // The tone's own onset lies within its first millisecond; the span is the file's.
    EXPECT_GE(sound[0], sound[1]);
    EXPECT_LE(sound[0], sound[1] + rate / 1000);
    EXPECT_NEAR(sound[2], sound[3], rate / 1000);
    EXPECT_GE(pulled[0], sound[1] + sound[3]);
    EXPECT_NEAR(rms[0], kToneRms, 0.01);
    EXPECT_NEAR(rms[1], kToneRms, 0.01);
    EXPECT_NE(run.output.find("events: started ended"), std::string::npos) << run.output;
  }
}

// ---- render_wav.cpp ---------------------------------------------------------------------------

struct Wav {
  std::string riff, wave, fmt, data;
  uint32_t riffBytes = 0, fmtBytes = 0, dataBytes = 0;
  uint16_t format = 0, channels = 0, bitsPerSample = 0, blockAlign = 0;
  uint32_t rate = 0, byteRate = 0;
  Stereo audio;
  size_t fileBytes = 0;
};

Wav ReadWav(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

TEST(Examples, RenderWavWritesTheSceneWholeAndTheSameEveryRun) {
  TempDir dir;
  const std::vector<std::string> inputs = {Fixture(fx::kCrossfadeA), Fixture(fx::kCrossfadeB),
                                           Fixture(fx::kSePing), "5"};
  std::vector<std::string> args = inputs;
  args.insert(args.begin(), dir.Path("scene.wav"));
  Outcome run = RunExample(TAVRINE_EXAMPLE_RENDER_WAV, args, {}, dir);
  EXPECT_NE(run.output.find("effects played 3, ended 3"), std::string::npos) << run.output;

  const Wav w = ReadWav(dir.Path("scene.wav"));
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

  // The music: A alone before the crossfade (at 2 s), B alone after it (over by 3 s), each at
  // its level on the music bus (0.9).
  const Stereo& a = w.audio;
  const double level = fx::kCrossfadeAmplitude * 0.9;
  const long s = fx::kRate;
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(ToneAmplitude(a, c, fx::kCrossfadeAHz, s * 8 / 10, s * 14 / 10), level, 0.01);
    EXPECT_LT(ToneAmplitude(a, c, fx::kCrossfadeBHz, s * 8 / 10, s * 14 / 10), 0.005);
    EXPECT_NEAR(ToneAmplitude(a, c, fx::kCrossfadeBHz, s * 4, s * 49 / 10), level, 0.01);
    EXPECT_LT(ToneAmplitude(a, c, fx::kCrossfadeAHz, s * 4, s * 49 / 10), 0.005);
  }
  // The effects: each starts on its frame (nothing of it in the 10 ms before but the music's
  // leakage into the 1760 Hz bin, about 0.012), panned as set.
  const struct {
    long frame;
    int louder;  // the channel the pan favours; -1: centre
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

  // Offline renders give the same bytes on every run.
  args[0] = dir.Path("again.wav");
  RunExample(TAVRINE_EXAMPLE_RENDER_WAV, args, {}, dir);
  const Wav again = ReadWav(dir.Path("again.wav"));
  EXPECT_TRUE(again.audio.samples == w.audio.samples) << "the second render differs";
}

// A failing call ends the example with the library's text and status 1.
TEST(Examples, RenderWavReportsTheLibrarysErrorAndFails) {
  TempDir dir;
  RunOptions options;
  options.program = TAVRINE_EXAMPLE_RENDER_WAV;
  options.args = {dir.Path("x.wav"), Fixture(fx::kNotOpus), Fixture(fx::kCrossfadeB), Fixture(fx::kSePing)};
  options.libraryDir = "";
  options.errorFile = dir.Path("stderr.txt");
  DemoProcess process(options);
  const int status = process.WaitForExit(60000);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream err(options.errorFile);
  const std::string errors((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(errors.find("render_wav: OpusCrossfade_Play: not an Opus stream (OP_ENOTFORMAT)"),
            std::string::npos)
      << errors;
}

}  // namespace
