// Generates the demo's bundled tracks into the directory given as the only argument:
//   bgm.opus   about 60 s, C major, 96 BPM: pad chords, bass, melody, soft drums; loops seamlessly
//   next.opus  about 40 s, B minor, 120 BPM: plucked arpeggios, bass and a lead
//   se.opus    a short bell-like "ping"
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "opus_writer.h"
#include "synth.h"

namespace fs = std::filesystem;
using namespace tavrine;
using namespace tavrine::synth;

namespace {

// A note in beats within its bar: start, length, MIDI pitch.
struct Note {
  double beat;
  double length;
  int midi;
};

struct Chord {
  int bass;                 // MIDI pitch of the root, low register
  std::vector<int> voices;  // pad voicing
};

const Instrument kPad{{1.0, 0.45, 0.25, 0.12, 0.06, 0.03}, 0.25, 1.2, 0.75, 0.6, 0.0, 0.0, 7.0, 0.0};
const Instrument kBass{{1.0, 0.5, 0.2, 0.08}, 0.008, 0.35, 0.45, 0.08, 0.0, 0.0, 0.0, 1.5};
const Instrument kFlute{{1.0, 0.3, 0.12, 0.05}, 0.04, 0.5, 0.8, 0.15, 5.0, 0.004, 0.0, 0.0};
const Instrument kPluck{{1.0, 0.6, 0.4, 0.25, 0.15, 0.1, 0.06}, 0.003, 0.25, 0.0, 0.15, 0.0, 0.0, 4.0, 6.0};
const Instrument kBell{{1.0, 0.0, 0.35, 0.0, 0.0, 0.12}, 0.002, 0.35, 0.0, 0.05, 0.0, 0.0, 0.0, 3.0};

// Peaks leave headroom: the demo plays the BGM on a player and on the crossfade manager at once
// (both at 0.8) and sound effects on top, all summed into one output.
constexpr double kMusicPeak = 0.5;
constexpr double kPingPeak = 0.5;

class Song {
 public:
  Song(double bpm, int bars) : beat_(60.0 / bpm), bars_(bars), buffer_(bars * 4 * 60.0 / bpm) {}
  double Seconds(int bar, double beat) const { return (bar * 4 + beat) * beat_; }
  double beat() const { return beat_; }
  int bars() const { return bars_; }
  StereoBuffer& buffer() { return buffer_; }

  void Play(const Instrument& inst, int bar, const Note& n, double gain, double pan, int transpose = 0) {
    AddNote(buffer_, inst, Seconds(bar, n.beat), n.length * beat_ * 0.95, n.midi + transpose, gain, pan);
  }

 private:
  double beat_;
  int bars_;
  StereoBuffer buffer_;
};

std::vector<OpusComment> Tags(const char* title, const char* artist, const char* album,
                              std::vector<OpusComment> extra) {
  std::vector<OpusComment> tags{{"TITLE", title}, {"ARTIST", artist}, {"ALBUM", album}};
  tags.insert(tags.end(), extra.begin(), extra.end());
  return tags;
}

void Write(const fs::path& path, const std::vector<float>& pcm, const std::vector<OpusComment>& tags) {
  OpusWriteOptions options;
  options.bitrate = 128000;
  std::string error;
  if (!WriteOpusFile(path.string(), pcm, 2, tags, options, &error)) throw std::runtime_error(error);
}

// C major, 96 BPM, 24 bars = 60 s. I-V-vi-IV throughout; melody phrases A B A', the last bar
// ends on D leading back to the E of bar 1, and every note has died away (or wraps into the
// start) by the end, so looping from the last sample to the first is seamless.
std::vector<float> Bgm() {
  Song song(96.0, 24);
  const std::vector<Chord> progression{
      {36, {60, 64, 67}}, {43, {59, 62, 67}}, {45, {57, 60, 64}}, {41, {57, 60, 65}}};
  const std::vector<std::vector<Note>> phraseA{
      {{0, 1, 76}, {1, 1, 79}, {2, 1, 81}, {3, 1, 79}},
      {{0, 3, 74}, {3, 1, 71}},
      {{0, 1, 72}, {1, 1, 76}, {2, 2, 81}},
      {{0, 1.5, 79}, {1.5, 0.5, 77}, {2, 2, 76}},
      {{0, 1, 76}, {1, 1, 79}, {2, 1.5, 84}, {3.5, 0.5, 83}},
      {{0, 2, 79}, {2, 1, 74}, {3, 1, 79}},
      {{0, 2, 81}, {2, 1, 79}, {3, 1, 76}},
      {{0, 3, 77}},
  };
  const std::vector<std::vector<Note>> phraseB{
      {{0, 0.5, 79}, {0.5, 0.5, 81}, {1, 1, 84}, {2, 1, 81}, {3, 1, 79}},
      {{0, 1, 79}, {1, 1, 83}, {2, 2, 86}},
      {{0, 1.5, 84}, {1.5, 0.5, 83}, {2, 1, 81}, {3, 1, 76}},
      {{0, 2, 77}, {2, 1, 81}, {3, 1, 79}},
      {{0, 1, 76}, {1, 0.5, 74}, {1.5, 0.5, 72}, {2, 2, 76}},
      {{0, 1, 74}, {1, 1, 71}, {2, 2, 67}},
      {{0, 1, 69}, {1, 1, 72}, {2, 1, 76}, {3, 1, 81}},
      {{0, 4, 79}},
  };
  std::vector<std::vector<Note>> melody = phraseA;
  melody.insert(melody.end(), phraseB.begin(), phraseB.end());
  melody.insert(melody.end(), phraseA.begin(), phraseA.end() - 1);
  melody.push_back({{0, 2, 77}, {2, 1, 76}, {3, 1, 74}});  // turnaround into bar 1

  for (int bar = 0; bar < song.bars(); ++bar) {
    const Chord& chord = progression[bar % 4];
    for (int v : chord.voices)
      song.Play(kPad, bar, {0, 4, v}, 0.09, 0.0);
    for (const Note& n : std::vector<Note>{
             {0, 1.5, chord.bass}, {1.5, 0.5, chord.bass}, {2, 1, chord.bass + 7}, {3, 1, chord.bass + 12}}) {
      song.Play(kBass, bar, n, 0.32, 0.0);
    }
    for (const Note& n : melody[bar])
      song.Play(kFlute, bar, n, 0.2, 0.25);
    // Phrase B adds a quiet 8th-note arpeggio high on the left.
    if (bar >= 8 && bar < 16) {
      for (int i = 0; i < 8; ++i)
        song.Play(kPluck, bar, {i * 0.5, 0.5, chord.voices[i % 3] + 12}, 0.05, -0.5);
    }
    // Soft kick on 1 and 3, a shaker on every 8th (accented off-beats).
    for (int b = 0; b < 4; b += 2)
      AddKick(song.buffer(), song.Seconds(bar, b), 0.45);
    for (int i = 0; i < 8; ++i) {
      AddShaker(song.buffer(), song.Seconds(bar, i * 0.5 + 0.0), i % 2 ? 0.05 : 0.025, -0.3, bar * 8 + i);
    }
  }
  return song.buffer().Finish(kMusicPeak);
}

// B minor, 120 BPM, 20 bars = 40 s: i-VI-III-VII with plucked 8th-note arpeggios and a lead.
std::vector<float> Next() {
  Song song(120.0, 20);
  const std::vector<Chord> progression{
      {47, {66, 71, 74}}, {43, {67, 71, 74}}, {50, {66, 69, 74}}, {45, {64, 69, 73}}};
  const std::vector<std::vector<Note>> lead{
      {{0, 2, 78}, {2, 1, 76}, {3, 1, 74}},
      {{0, 3, 74}, {3, 1, 71}},
      {{0, 1, 73}, {1, 1, 74}, {2, 2, 78}},
      {{0, 4, 76}},
  };
  for (int bar = 0; bar < song.bars(); ++bar) {
    const Chord& chord = progression[bar % 4];
    for (int v : chord.voices)
      song.Play(kPad, bar, {0, 4, v - 12}, 0.06, 0.0);
    for (int i = 0; i < 8; ++i) {
      const int pitch = chord.voices[(i * 2) % 3] + (i >= 4 ? 12 : 0);
      song.Play(kPluck, bar, {i * 0.5, 0.5, pitch}, 0.11, i % 2 ? 0.45 : -0.45);
    }
    for (int i = 0; i < 4; ++i)
      song.Play(kBass, bar, {i * 1.0, 0.8, chord.bass - (i == 3 ? 5 : 0)}, 0.3, 0.0);
    if (bar >= 4 && bar < 16) {
      for (const Note& n : lead[bar % 4])
        song.Play(kFlute, bar, n, 0.17, 0.15, bar >= 8 && bar < 12 ? 12 : 0);
    }
    for (int b = 0; b < 4; ++b)
      AddKick(song.buffer(), song.Seconds(bar, b), b % 2 ? 0.3 : 0.45);
    for (int i = 0; i < 8; ++i)
      AddShaker(song.buffer(), song.Seconds(bar, i * 0.5 + 0.25), 0.04, 0.3, 900 + bar * 8 + i);
  }
  return song.buffer().Finish(kMusicPeak);
}

std::vector<float> Ping() {
  StereoBuffer buffer(0.5);
  AddNote(buffer, kBell, 0.0, 0.05, 91, 0.6, -0.1);  // G6
  AddNote(buffer, kBell, 0.0, 0.05, 103, 0.2, 0.1);  // G7 shimmer
  return buffer.Finish(kPingPeak);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_tracks <output directory>\n");
    return 2;
  }
  try {
    const fs::path dir = fs::u8path(argv[1]);
    fs::create_directories(dir);
    Write(dir / "bgm.opus", Bgm(),
          Tags("夕暮れの坂道", "タヴリン・デモ楽団", "デモ音源集 第一巻",
               {{"GENRE", "ゲーム音楽"},
                {"DATE", "2024"},
                {"COMMENT", "ループ再生用のデモ曲(末尾から先頭へ継ぎ目なく戻ります)"},
                {"LOOPSTART", "0"}}));
    Write(dir / "next.opus", Next(),
          Tags("Morning Run", "Tavrine Demo Ensemble", "Tavrine Demo Tracks",
               {{"GENRE", "Game"}, {"COMMENT", "Crossfade target of the demo"}}));
    Write(dir / "se.opus", Ping(),
          Tags("Ping", "Tavrine Demo Ensemble", "Tavrine Demo Tracks", {{"COMMENT", "Sound effect"}}));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo_tracks: %s\n", e.what());
    return 1;
  }
  return 0;
}
