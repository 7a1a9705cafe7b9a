// The examples of examples/, run as a user runs them, headless, and checked on what they did
// (example_checks.h): play.c's sound in SDL's disk recording, game_loop.c's meters,
// host_callback.c's pulled audio and events, render_wav.cpp's WAV file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "example_checks.h"

namespace {

using demo_test::RunOptions;
using demo_test::TempDir;
using namespace example_checks;

std::string Fixture(const char* name) {
  return fx::Path(name);
}

// An example run to its end (a minute at most: each runs a few seconds of real time at most).
Outcome RunExample(const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
                   const TempDir& dir, int expectedExit = 0) {
  RunOptions options;
  options.program = program;
  options.args = std::move(args);
  options.libraryDir = "";  // the build's RUNPATH finds libtavrine.so
  options.env = std::move(env);
  return RunToEnd(options, dir.Path("stderr.txt"), 60000, expectedExit);
}

// The 2 s tone under a Japanese path, through SDL's disk driver in real time.
TEST(Examples, PlayPlaysTheFileToItsEnd) {
  TempDir dir;
  const std::string raw = dir.Path("out.raw");
  Outcome run = RunExample(TAVRINE_EXAMPLE_PLAY, {Fixture(fx::kJapanesePath)},
                           {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw}, dir);
  EXPECT_NE(run.output.find("ended at 2.00 s"), std::string::npos) << run.output;
  CheckPlayRecording(ReadRecording(raw), tavrine::audio::DecodeStereo(Fixture(fx::kJapanesePath)), true);
}

TEST(Examples, GameLoopDucksTheMusicUnderTheDialogueAndEndsEveryEffect) {
  const std::string tracks = TAVRINE_TRACKS_DIR;
  const struct {
    const char* what;
    std::string music, effect, dialogue;
    bool steady;
  } cases[] = {
      {"loop-tagged tone", Fixture(fx::kLoopTagged), Fixture(fx::kSePing), Fixture(fx::kStartMarks), true},
      {"the bundled tracks", tracks + "/bgm.opus", tracks + "/se.opus", Fixture(fx::kStartMarks), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Outcome run = RunExample(TAVRINE_EXAMPLE_GAME_LOOP, {c.music, c.effect, c.dialogue},
                             {"SDL_AUDIODRIVER=dummy"}, dir);
    CheckGameLoopOutput(run.output, c.steady);
  }
}

TEST(Examples, HostCallbackPullsTheScheduledStreamAtTheHostsRate) {
  for (int rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    TempDir dir;
    Outcome run = RunExample(TAVRINE_EXAMPLE_HOST_CALLBACK,
                             {Fixture(fx::kJapanesePath), std::to_string(rate)}, {}, dir);
    CheckHostCallbackOutput(run.output, rate, 2 * fx::kRate);
  }
}

TEST(Examples, RenderWavWritesTheSceneWholeAndTheSameEveryRun) {
  TempDir dir;
  std::vector<std::string> args = {dir.Path("scene.wav"), Fixture(fx::kCrossfadeA), Fixture(fx::kCrossfadeB),
                                   Fixture(fx::kSePing), "5"};
  Outcome run = RunExample(TAVRINE_EXAMPLE_RENDER_WAV, args, {}, dir);
  EXPECT_NE(run.output.find("effects played 3, ended 3"), std::string::npos) << run.output;
  const Wav scene = ReadWav(dir.Path("scene.wav"));
  CheckSceneWav(scene);

  // Offline renders give the same bytes on every run.
  args[0] = dir.Path("again.wav");
  RunExample(TAVRINE_EXAMPLE_RENDER_WAV, args, {}, dir);
  EXPECT_TRUE(ReadWav(dir.Path("again.wav")).audio.samples == scene.audio.samples)
      << "the second render differs";
}

// A failing call ends an example with the library's text and status 1.
TEST(Examples, ExamplesReportTheLibrarysErrorAndFail) {
  TempDir dir;
  const struct {
    const char* program;
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {TAVRINE_EXAMPLE_RENDER_WAV,
       {dir.Path("x.wav"), Fixture(fx::kNotOpus), Fixture(fx::kCrossfadeB), Fixture(fx::kSePing)},
       "render_wav: OpusCrossfade_Play: not an Opus stream (OP_ENOTFORMAT)"},
      {TAVRINE_EXAMPLE_PLAY,
       {Fixture(fx::kTruncated)},
       "play: OpusSource_CreateFromFileUtf8: truncated stream"},
      {TAVRINE_EXAMPLE_GAME_LOOP,
       {Fixture(fx::kLoopTagged), dir.Path("none.opus"), Fixture(fx::kStartMarks)},
       "game_loop: " + dir.Path("none.opus") + ": OpusSource_CreateFromFileUtf8: cannot open '" +
           dir.Path("none.opus") + "': No such file or directory"},
      {TAVRINE_EXAMPLE_HOST_CALLBACK,
       {Fixture(fx::kStereoTone), "7000"},
       "host_callback: Opus_InitEx: options.sampleRate 7000 is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Outcome run = RunExample(c.program, c.args, {"SDL_AUDIODRIVER=dummy"}, dir, 1);
    EXPECT_NE(run.errors.find(c.text), std::string::npos) << run.errors;
  }
}

}  // namespace
