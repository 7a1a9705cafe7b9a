// The master stage measured on the signals of the table in core/mixer.h: the look-ahead limiter
// against the knee it replaced (y = x up to 0.9, a tanh curve from there to full scale). Prints
// the table, in the comment's layout, to stdout.
// Run: ${CMAKE_BINARY_DIR}/bin/limiter_bench (about 3 s)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/mixer.h"
#include "distortion.h"
#include "music_like.h"

namespace {

using tavrine::LookAheadLimiter;
using tavrine::audio::Stereo;
namespace audio = tavrine::audio;

// The knee the limiter replaced, as it was.
float Knee(float x) {
  constexpr float kKnee = 0.9f;
  if (std::isnan(x)) return 0.0f;
  const double a = std::fabs(static_cast<double>(x));
  if (a <= kKnee) return x;
  const double room = 1.0 - kKnee;
  return std::copysign(static_cast<float>(kKnee + room * std::tanh((a - kKnee) / room)), x);
}

Stereo ThroughKnee(const Stereo& x) {
  Stereo y = x;
  for (float& s : y.samples)
    s = Knee(s);
  return y;
}

// Through the limiter, realigned: the look-ahead's frames are dropped at the start and pushed out
// by silence at the end, in periods of 480 frames as the device asks for them.
Stereo ThroughLimiter(const Stereo& x, uint64_t* bounded) {
  constexpr long kDelay = LookAheadLimiter::kLookAheadFrames;
  std::vector<float> io = x.samples;
  io.resize(io.size() + 2 * kDelay, 0.0f);
  LookAheadLimiter limiter;
  const long frames = static_cast<long>(io.size() / 2);
  for (long at = 0; at < frames; at += 480)
    limiter.Process(io.data() + 2 * at, static_cast<int>(std::min(480L, frames - at)));
  *bounded = limiter.BoundedSamples();
  Stereo y;
  y.samples.assign(io.begin() + 2 * kDelay, io.end());
  return y;
}

// Two tones summed, 2 s; measured over the second, once the limiter has settled.
Stereo Tones(double amplitude) {
  Stereo s;
  for (int i = 0; i < 2 * 48000; ++i) {
    const float v = static_cast<float>(
        amplitude * (std::sin(2 * M_PI * 440 * i / 48000.0) + std::sin(2 * M_PI * 660 * i / 48000.0)));
    s.samples.insert(s.samples.end(), {v, v});
  }
  return s;
}

Stereo Music(double gain) {
  Stereo s;
  s.samples = audio::MusicLike(4 * 48000, 0.97);
  for (float& v : s.samples)
    v = static_cast<float>(v * gain);
  return s;
}

// Frames [from, end).
Stereo Last(const Stereo& s, long from) {
  Stereo part;
  part.samples.assign(s.samples.begin() + 2 * from, s.samples.end());
  return part;
}

struct Figures {
  double peak, products, high, aliased, outOfBand, errorHigh, snr, largestError;
  uint64_t bounded = 0;
};

// `tones`: the input is the two tones, periodic over the signal, so their products can be told
// apart on the 220 Hz grid; otherwise "products" is everything the best-scaled input leaves.
Figures Measure(const Stereo& y, const Stereo& x, bool tones) {
  Figures f{};
  const double out = audio::Power(y, 0, y.frames());
  f.peak = audio::Peak(y, 0, y.frames());
  const double c = audio::BestScale(y, x);
  const Stereo ideal = audio::Difference(y, x, c);
  if (tones) {
    const double a440 = audio::ToneAmplitude(y, 0, 440, 0, y.frames());
    const double a660 = audio::ToneAmplitude(y, 0, 660, 0, y.frames());
    f.products = audio::Db((out - a440 * a440 / 2 - a660 * a660 / 2) / out);
    f.high = audio::Db(audio::GridPower(y, 220, 5000) / out);
    f.aliased = audio::Db(audio::OffGridPower(y, 220) / out);
  } else {
    f.products = audio::Db(audio::Power(ideal, 0, ideal.frames()) / out);
    f.high = f.aliased = NAN;
  }
  f.outOfBand = audio::Db(audio::PowerAbove(y, 13000) / out);  // the inputs hold nothing there
  f.errorHigh = audio::Db(audio::PowerAbove(ideal, 5000) / out);
  const Stereo error = audio::Difference(y, x);
  const double noise = audio::Power(error, 0, error.frames());
  f.snr = noise > 0 ? audio::Db(audio::Power(x, 0, x.frames()) / noise) : INFINITY;
  f.largestError = audio::Peak(error, 0, error.frames());
  return f;
}

std::string Cell(double v, const char* format) {
  if (std::isnan(v)) return "-";
  if (std::isinf(v)) return v > 0 ? "exact" : "none";
  if (v <= -299) return "none";  // audio::Db of nothing at all
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

}  // namespace

int main() {
  struct Case {
    const char* name;
    Stereo input;
    bool tones;
  };
  const Case cases[] = {{"tones 1.0", Tones(1.0), true},
                        {"tones 0.6", Tones(0.6), true},
                        {"music 0.97", Music(1.0), false},
                        {"music x1.6", Music(1.6), false}};
  std::vector<Figures> knee, limiter;
  for (const Case& c : cases) {
    uint64_t bounded = 0;
    const Stereo limited = ThroughLimiter(c.input, &bounded);
    const long from = c.tones ? 48000 : 0;
    knee.push_back(Measure(Last(ThroughKnee(c.input), from), Last(c.input, from), c.tones));
    limiter.push_back(Measure(Last(limited, from), Last(c.input, from), c.tones));
    limiter.back().bounded = bounded;
  }
  std::printf("// input peak           ");
  for (const Case& c : cases)
    std::printf(" %-14s", Cell(audio::Peak(c.input, 0, c.input.frames()), "%.2f").c_str());
  std::printf("\n//                       ");
  for (const Case& c : cases)
    std::printf(" %-14s", c.name);
  std::printf("\n//                        (knee / limiter)\n");
  struct Row {
    const char* name;
    double Figures::*field;
    const char* format;
  };
  const Row rows[] = {{"peak", &Figures::peak, "%.4f"},
                      {"distortion products", &Figures::products, "%.1f"},
                      {"products >= 5 kHz", &Figures::high, "%.1f"},
                      {"aliased (inharmonic)", &Figures::aliased, "%.1f"},
                      {"products >= 13 kHz", &Figures::outOfBand, "%.1f"},
                      {"error >= 5 kHz, ideal", &Figures::errorHigh, "%.1f"},
                      {"SNR, reference", &Figures::snr, "%.1f"},
                      {"largest error", &Figures::largestError, "%.2g"}};
  for (const Row& row : rows) {
    std::printf("// %-22s", row.name);
    for (size_t i = 0; i < knee.size(); ++i) {
      const std::string cell =
          Cell(knee[i].*row.field, row.format) + "/" + Cell(limiter[i].*row.field, row.format);
      std::printf(" %-14s", cell.c_str());
    }
    std::printf("\n");
  }
  std::printf("// samples hard-bounded (limiter):");
  for (const Figures& f : limiter)
    std::printf(" %llu", static_cast<unsigned long long>(f.bounded));
  std::printf("\n");
  return 0;
}
