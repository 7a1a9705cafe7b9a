// Finding where a copy of a file starts in rendered audio, by fitting it against the reference
// decode (the start alignment and scheduled start tests).
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "render_helpers.h"

namespace tavrine::testing {

// Frame of the file's first sample in `x`, found by fitting x[n] = c * ref[n - lag] over a window
// after x's first sound from frame `from` on (past the start ramp), for every lag that can lie
// before it; -1 when no lag fits to float precision.
inline long FindLag(const std::vector<float>& x, const std::vector<float>& ref, double* residual,
                    long from = 0) {
  constexpr float kSound = 0.01f;
  constexpr long kSettle = 600;  // the run ramp and a volume's slew are over
  constexpr long kWindow = 512;
  *residual = 1.0;
  long onset = from;
  while (onset < static_cast<long>(x.size()) && std::fabs(x[onset]) < kSound)
    ++onset;
  const long fitFrom = onset + kSettle, to = fitFrom + kWindow;
  if (to > static_cast<long>(x.size())) return -1;
  double energy = 0;
  for (long n = fitFrom; n < to; ++n)
    energy += double{x[n]} * x[n];
  long best = -1;
  for (long lag = std::max(0L, to - static_cast<long>(ref.size())); lag <= onset; ++lag) {
    double xr = 0, rr = 0;
    for (long n = fitFrom; n < to; ++n) {
      const double r = ref[n - lag];
      xr += x[n] * r;
      rr += r * r;
    }
    const double rest = rr > 0 ? (energy - xr * xr / rr) / energy : 1.0;
    if (rest < *residual) *residual = rest, best = lag;
  }
  return *residual < 1e-6 ? best : -1;
}

// The first channel of a fixture's reference decode (a mono file's one channel).
inline std::vector<float> MonoReference(const char* name) {
  const Stereo decoded = DecodeFixture(name);
  std::vector<float> mono(static_cast<size_t>(decoded.frames()));
  for (long n = 0; n < decoded.frames(); ++n)
    mono[n] = decoded.at(n, 0);
  return mono;
}

}  // namespace tavrine::testing
