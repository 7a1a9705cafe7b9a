// The examples built for Windows, run under wine headless and checked as on Linux
// (tests/examples/example_checks.h): SDL's disk and dummy drivers, the host's and the offline
// render, beside the real tavrine.dll in the build's bin directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "example_checks.h"
#include "wine_run.h"

namespace wine_test {
namespace {

using namespace example_checks;

std::string Example(const std::string& name) {
  return std::string(TAVRINE_WINDOWS_BIN) + "/" + name + ".exe";
}

// Wine starts slowly on a busy machine; each example then runs a few seconds.
Outcome RunUnderWine(const std::string& example, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const demo_test::TempDir& dir) {
  demo_test::RunOptions options = UnderWine(Example(example), args);
  options.env.insert(options.env.end(), env.begin(), env.end());
  return RunToEnd(options, dir.Path("stderr.txt"), kStartMs + 60000);
}

TEST(WineExamples, PlayPlaysTheFileToItsEnd) {
  demo_test::TempDir dir;
  const std::string raw = dir.Path("out.raw");
  RunUnderWine("example_play", {FixturePath(fx::kLoopTaggedTime)},
               {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw}, dir);
  // A busy machine may leave gaps in what wine's threads deliver: the end is judged.
  CheckPlayRecording(ReadRecording(raw), tavrine::audio::DecodeStereo(FixturePath(fx::kLoopTaggedTime)),
                     false);
}

TEST(WineExamples, GameLoopDucksTheMusicUnderTheDialogueAndEndsEveryEffect) {
  demo_test::TempDir dir;
  Outcome run =
      RunUnderWine("example_game_loop",
                   {FixturePath(fx::kLoopTagged), FixturePath(fx::kSePing), FixturePath(fx::kStartMarks)},
                   {"SDL_AUDIODRIVER=dummy"}, dir);
  CheckGameLoopOutput(run.output, true);
}

TEST(WineExamples, HostCallbackPullsTheScheduledStreamAtTheHostsRate) {
  demo_test::TempDir dir;
  Outcome run = RunUnderWine("example_host_callback", {FixturePath(fx::kLoopTaggedTime), "44100"}, {}, dir);
  CheckHostCallbackOutput(run.output, 44100, fx::kLoopTaggedTimeFrames);
}

TEST(WineExamples, RenderWavWritesTheScene) {
  demo_test::TempDir dir;
  RunUnderWine("example_render_wav",
               {dir.Path("scene.wav"), FixturePath(fx::kCrossfadeA), FixturePath(fx::kCrossfadeB),
                FixturePath(fx::kSePing), "5"},
               {}, dir);
  CheckSceneWav(ReadWav(dir.Path("scene.wav")));
}

}  // namespace
}  // namespace wine_test
