#include "core/resampler.h"

#include <algorithm>
#include <cmath>
#include <vector>

// TAVRINE_RESAMPLER_SCALAR builds the plain C++ kernel (what other processors run) on x86 too.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(TAVRINE_RESAMPLER_SCALAR)
#include <immintrin.h>
#define TAVRINE_RESAMPLER_SSE 1
// The AVX2 kernel is picked at run time. Not on Windows: GCC there does not align the stack for
// 32-byte spills.
#if defined(__GNUC__) && !defined(_WIN32)
#define TAVRINE_RESAMPLER_AVX2 1
#endif
#endif

namespace tavrine {

namespace {

constexpr int kTables = 9;             // q = 2^(k/4), k = 0..8
constexpr int kBaseTaps = 32;          // taps at q = 1
constexpr int kBasePhases = 128;       // rows at q = 1
constexpr double kCutoff = 20.0 / 48;  // the -6 dB point at q = 1: 20 kHz, in cycles per frame
constexpr double kBeta = 8.0;          // Kaiser: about 80 dB of stopband over 32 taps
constexpr double kPi = 3.14159265358979323846;
// Within each group of 8 taps a row holds them in this order, so that duplicating the low and
// high pairs of each half (unpacklo/unpackhi) lines them up with interleaved stereo frames.
constexpr int kOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Rows 0..phases of `taps` coefficients each (in kOrder within groups of 8); row j is the
// kernel at fraction j / phases, for the source frames (frame - (taps / 2 - 1)) ..
// (frame + taps / 2). A frame blends rows j and j + 1, which lie next to each other.
struct Table {
  int taps = 0;
  int phases = 0;
  uint64_t maxStep = 0;  // the largest step (32.32) this prototype serves without aliasing
  std::vector<float> rows;
};

}  // namespace

struct Resampler::Tables {
  Table table[kTables];
  bool wide = false;  // the AVX2 kernel runs here

  Tables() {
#if TAVRINE_RESAMPLER_AVX2
    wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
    const double i0Beta = BesselI0(kBeta);
    for (int k = 0; k < kTables; ++k) {
      Table& t = table[k];
      const double q = std::exp2(k / 4.0);
      t.taps = (static_cast<int>(std::ceil(kBaseTaps * q)) + 7) / 8 * 8;
      t.phases = static_cast<int>(std::lround(kBasePhases / q));
      t.maxStep = static_cast<uint64_t>(std::ldexp(q, 32));
      const double width = (kBaseTaps * q - 1) / 2;  // support [-width, width] in source frames
      const double fc = 2 * kCutoff / q;             // twice the cutoff, per source frame
      t.rows.resize(static_cast<size_t>(t.phases + 1) * t.taps);
      std::vector<double> row(t.taps);
      for (int j = 0; j <= t.phases; ++j) {
        const double f = static_cast<double>(j) / t.phases;
        double sum = 0;
        for (int i = 0; i < t.taps; ++i) {
          const double x = i - (t.taps / 2 - 1) - f;
          double h = 0;
          if (std::fabs(x) <= width) {
            const double u = x / width;
            const double arg = kPi * fc * x;
            const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
            h = fc * sinc * BesselI0(kBeta * std::sqrt(std::fmax(0.0, 1 - u * u))) / i0Beta;
          }
          row[i] = h;
          sum += h;
        }
        // Every phase passes DC at exactly 1: no ripple at the phase rate on a constant.
        float* out = t.rows.data() + static_cast<size_t>(j) * t.taps;
        for (int i = 0; i < t.taps; ++i)
          out[i] = static_cast<float>(row[(i & ~7) + kOrder[i & 7]] / sum);
      }
    }
  }
};

namespace {

using Tables = Resampler::Tables;

const Tables& TheTables() {
  static const Tables tables;
  return tables;
}

struct Rows {
  const float* h0;  // the row at or below the phase; the next follows it
  float blend;      // towards the next row, [0, 1)
};

inline Rows RowsFor(const Table& table, uint32_t frac) {
  const uint64_t scaled = static_cast<uint64_t>(frac) * static_cast<uint32_t>(table.phases);
  const size_t phase = static_cast<size_t>(scaled >> 32);
  return {table.rows.data() + phase * table.taps,
          static_cast<float>(static_cast<uint32_t>(scaled)) * 0x1p-32f};
}

#if TAVRINE_RESAMPLER_SSE
// Eight taps (rows in kOrder) into the two accumulators.
template <int kChannels>
inline __attribute__((always_inline)) void Taps8(const float* h0, const float* h1, __m128 b, const float* x,
                                                 __m128& acc0, __m128& acc1) {
  const __m128 a0 = _mm_loadu_ps(h0), a1 = _mm_loadu_ps(h0 + 4);
  const __m128 c0 = _mm_add_ps(a0, _mm_mul_ps(b, _mm_sub_ps(_mm_loadu_ps(h1), a0)));      // taps 0 1 4 5
  const __m128 c1 = _mm_add_ps(a1, _mm_mul_ps(b, _mm_sub_ps(_mm_loadu_ps(h1 + 4), a1)));  // taps 2 3 6 7
  if constexpr (kChannels == 2) {
    acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_unpacklo_ps(c0, c0), _mm_loadu_ps(x)));
    acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_unpacklo_ps(c1, c1), _mm_loadu_ps(x + 4)));
    acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_unpackhi_ps(c0, c0), _mm_loadu_ps(x + 8)));
    acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_unpackhi_ps(c1, c1), _mm_loadu_ps(x + 12)));
  } else {
    const __m128 zero = _mm_setzero_ps();
    const __m128 x0 = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(x)),
                                   reinterpret_cast<const __m64*>(x + 4));
    const __m128 x1 = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(x + 2)),
                                   reinterpret_cast<const __m64*>(x + 6));
    acc0 = _mm_add_ps(acc0, _mm_mul_ps(c0, x0));
    acc1 = _mm_add_ps(acc1, _mm_mul_ps(c1, x1));
  }
}
#endif

// One output frame: the taps of `table` over `src` (its first tap's frame, interleaved), the
// rows around the phase of `frac` blended. Writes kChannels values to `y`.
template <int kChannels, int kTaps>
inline __attribute__((always_inline)) void Kernel(const Table& table, uint32_t frac, const float* src,
                                                  float* y) {
  const Rows r = RowsFor(table, frac);
  const int taps = kTaps ? kTaps : table.taps;  // kTaps: known when compiled
  const float* h0 = r.h0;
  const float* h1 = h0 + taps;
#if TAVRINE_RESAMPLER_SSE
  const __m128 b = _mm_set1_ps(r.blend);
  __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
  if constexpr (kTaps != 0) {
#pragma GCC unroll 16
    for (int i = 0; i < taps; i += 8)
      Taps8<kChannels>(h0 + i, h1 + i, b, src + kChannels * i, acc0, acc1);
  } else {
    for (int i = 0; i < taps; i += 8)
      Taps8<kChannels>(h0 + i, h1 + i, b, src + kChannels * i, acc0, acc1);
  }
  __m128 acc = _mm_add_ps(acc0, acc1);
  acc = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));  // stereo: L R . .
  if constexpr (kChannels == 2) {
    y[0] = _mm_cvtss_f32(acc);
    y[1] = _mm_cvtss_f32(_mm_shuffle_ps(acc, acc, 1));
  } else {
    y[0] = _mm_cvtss_f32(_mm_add_ss(acc, _mm_shuffle_ps(acc, acc, 1)));
  }
#else
  float sum[kChannels] = {};
  for (int i = 0; i < taps; ++i) {
    const float c = h0[i] + r.blend * (h1[i] - h0[i]);
    const int tap = (i & ~7) + kOrder[i & 7];
    for (int ch = 0; ch < kChannels; ++ch)
      sum[ch] += c * src[kChannels * tap + ch];
  }
  for (int ch = 0; ch < kChannels; ++ch)
    y[ch] = sum[ch];
#endif
}

#if TAVRINE_RESAMPLER_AVX2
__attribute__((target("avx2,fma"))) inline void Taps8Wide(const float* h0, const float* h1, __m256 b,
                                                          const float* x, __m256& acc0, __m256& acc1) {
  const __m256 a = _mm256_loadu_ps(h0);
  const __m256 c = _mm256_fmadd_ps(b, _mm256_sub_ps(_mm256_loadu_ps(h1), a), a);  // taps 0 1 4 5 | 2 3 6 7
  acc0 = _mm256_fmadd_ps(_mm256_unpacklo_ps(c, c), _mm256_loadu_ps(x), acc0);
  acc1 = _mm256_fmadd_ps(_mm256_unpackhi_ps(c, c), _mm256_loadu_ps(x + 8), acc1);
}

// The stereo kernel 8 taps at a time, with fused multiply-adds.
template <int kTaps>
__attribute__((target("avx2,fma"))) inline void KernelWide(const Table& table, uint32_t frac,
                                                           const float* src, float* y) {
  const Rows r = RowsFor(table, frac);
  const int taps = kTaps ? kTaps : table.taps;  // kTaps: known when compiled
  const float* h0 = r.h0;
  const float* h1 = h0 + taps;
  const __m256 b = _mm256_set1_ps(r.blend);
  __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
  if constexpr (kTaps != 0) {
#pragma GCC unroll 16
    for (int i = 0; i < taps; i += 8)
      Taps8Wide(h0 + i, h1 + i, b, src + 2 * i, acc0, acc1);
  } else {
    for (int i = 0; i < taps; i += 8)
      Taps8Wide(h0 + i, h1 + i, b, src + 2 * i, acc0, acc1);
  }
  const __m256 acc = _mm256_add_ps(acc0, acc1);
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  y[0] = _mm_cvtss_f32(s);
  y[1] = _mm_cvtss_f32(_mm_shuffle_ps(s, s, 1));
}
#endif

inline int PickTable(const Table* tables, uint64_t step) {
  int k = 0;
  while (k < kTables - 1 && step > tables[k].maxStep)
    ++k;
  return k;
}

constexpr uint64_t kOne = uint64_t{1} << 32;

// The kernel the loop instantiates (a macro, as the wide one inlines only into wide code).
#if TAVRINE_RESAMPLER_AVX2
#define TAVRINE_RESAMPLER_KERNEL(table, frac, src, y) \
  do {                                                \
    if constexpr (kWide && kChannels == 2)            \
      KernelWide<kTaps>(table, frac, src, y);         \
    else                                              \
      Kernel<kChannels, kTaps>(table, frac, src, y);  \
  } while (false)
#else
#define TAVRINE_RESAMPLER_KERNEL(table, frac, src, y) Kernel<kChannels, kTaps>(table, frac, src, y)
#endif

// `run` frames of one prototype, every window inside the clip, from `src` (the first tap of the
// first frame) at fraction `frac`; moves `done`, `frac` and `moved` (source frames) on.
template <int kChannels, bool kAdd, bool kWide, int kTaps>
inline __attribute__((always_inline)) void Steady(const Table& table, uint64_t step, const float* src,
                                                  float* out, int run, float gainLeft, float gainRight,
                                                  int& done, uint32_t& frac, int64_t& moved) {
  for (int m = 0; m < run; ++m, ++done) {
    float y[kChannels];
    TAVRINE_RESAMPLER_KERNEL(table, frac, src + moved * kChannels, y);
    if constexpr (kAdd) {
      out[2 * done] += gainLeft * y[0];
      out[2 * done + 1] += gainRight * y[kChannels - 1];
    } else {
      for (int ch = 0; ch < kChannels; ++ch)
        out[done * kChannels + ch] = y[ch];
    }
    const uint64_t advanced = static_cast<uint64_t>(frac) + step;
    frac = static_cast<uint32_t>(advanced);
    moved += static_cast<int64_t>(advanced >> 32);
  }
}

// The frame loop, on a copy of the cursor that is stored back at the end.
template <int kChannels, bool kAdd, bool kWide>
inline __attribute__((always_inline)) int Run(const Table* tables, ResamplerCursor& cursor,
                                              const ResamplerSource& source, float* out, int frames,
                                              float gainLeft, float gainRight) {
  const int64_t length = source.frames;
  if (source.samples == nullptr || length <= 0 || frames <= 0) return 0;
  const float* samples = source.samples;
  const bool loop = source.loop;
  ResamplerCursor c = cursor;
  if (loop) {
    c.frame %= length;
    if (c.frame < 0) c.frame += length;
  }
  // A window reaching past either end of the clip is gathered here first, silent or wrapped.
  float edge[Resampler::kMaxTaps * kChannels];
  int done = 0;
  while (done < frames) {
    if (!loop && c.frame >= length) break;
    const Table& table = tables[c.table];
    const int64_t half = table.taps / 2 - 1;  // taps before the frame's own
    const bool unity = c.step == kOne && c.frac == 0 && c.slewLeft == 0;
    if (!unity && c.slewLeft == 0 && c.frame >= half && c.frame <= length - table.taps + half) {
      // A steady run: the same prototype, every window inside the clip, up to the last frame
      // that has one (or the end of the request).
      const int64_t room = std::min<int64_t>(length - table.taps + half + 1 - c.frame, int64_t{1} << 24);
      const uint64_t span = (static_cast<uint64_t>(room) << 32) - c.frac;
      const int run = static_cast<int>(std::min<uint64_t>((span - 1) / c.step + 1, frames - done));
      const float* src = samples + (c.frame - half) * kChannels;
      uint32_t frac = c.frac;
      int64_t moved = 0;
      // The two narrowest prototypes (every pitch up to 2^(1/4)) with their taps unrolled.
      switch (table.taps) {
        case 32:
          Steady<kChannels, kAdd, kWide, 32>(table, c.step, src, out, run, gainLeft, gainRight, done, frac,
                                             moved);
          break;
        case 40:
          Steady<kChannels, kAdd, kWide, 40>(table, c.step, src, out, run, gainLeft, gainRight, done, frac,
                                             moved);
          break;
        default:
          Steady<kChannels, kAdd, kWide, 0>(table, c.step, src, out, run, gainLeft, gainRight, done, frac,
                                            moved);
      }
      c.frac = frac;
      c.frame += moved;
      if (loop && c.frame >= length) c.frame %= length;
      continue;
    }
    // One frame at a time: slewing, at the clip's edges or across the loop point, or unity.
    float y[kChannels];
    if (unity && c.frame >= 0) {
      for (int ch = 0; ch < kChannels; ++ch)
        y[ch] = samples[c.frame * kChannels + ch];
    } else {
      const int64_t first = c.frame - half;
      const float* src = edge;
      if (first >= 0 && first + table.taps <= length) {
        src = samples + first * kChannels;
      } else {
        for (int i = 0; i < table.taps; ++i) {
          int64_t at = first + i;
          if (loop) {
            at %= length;
            if (at < 0) at += length;
          }
          const bool inside = at >= 0 && at < length;
          for (int ch = 0; ch < kChannels; ++ch)
            edge[i * kChannels + ch] = inside ? samples[at * kChannels + ch] : 0.0f;
        }
      }
      constexpr int kTaps = 0;
      TAVRINE_RESAMPLER_KERNEL(table, c.frac, src, y);
    }
    if constexpr (kAdd) {
      out[2 * done] += gainLeft * y[0];
      out[2 * done + 1] += gainRight * y[kChannels - 1];
    } else {
      for (int ch = 0; ch < kChannels; ++ch)
        out[done * kChannels + ch] = y[ch];
    }
    // Advance by this frame's step, then slew the step for the next one.
    const uint64_t advanced = static_cast<uint64_t>(c.frac) + c.step;
    c.frac = static_cast<uint32_t>(advanced);
    c.frame += static_cast<int64_t>(advanced >> 32);
    if (loop && c.frame >= length) c.frame %= length;
    if (c.slewLeft > 0) {
      c.step =
          --c.slewLeft == 0 ? c.target : static_cast<uint64_t>(static_cast<int64_t>(c.step) + c.slewStep);
      c.table = PickTable(tables, c.step);
    }
    ++done;
  }
  cursor = c;
  return done;
}

template <bool kAdd>
int RunNarrow(const Table* tables, ResamplerCursor& cursor, int channels, const ResamplerSource& source,
              float* out, int frames, float gainLeft, float gainRight) {
  return channels == 1 ? Run<1, kAdd, false>(tables, cursor, source, out, frames, gainLeft, gainRight)
                       : Run<2, kAdd, false>(tables, cursor, source, out, frames, gainLeft, gainRight);
}

#if TAVRINE_RESAMPLER_AVX2
template <bool kAdd>
__attribute__((target("avx2,fma"), flatten)) int RunWide(const Table* tables, ResamplerCursor& cursor,
                                                         const ResamplerSource& source, float* out,
                                                         int frames, float gainLeft, float gainRight) {
  return Run<2, kAdd, true>(tables, cursor, source, out, frames, gainLeft, gainRight);
}
#endif

template <bool kAdd>
int Dispatch(const Tables& tables, bool wide, ResamplerCursor& cursor, int channels,
             const ResamplerSource& source, float* out, int frames, float gainLeft, float gainRight) {
#if TAVRINE_RESAMPLER_AVX2
  if (wide) return RunWide<kAdd>(tables.table, cursor, source, out, frames, gainLeft, gainRight);
#else
  (void)wide;
#endif
  return RunNarrow<kAdd>(tables.table, cursor, channels, source, out, frames, gainLeft, gainRight);
}

}  // namespace

bool Resampler::WideAvailable() {
#if TAVRINE_RESAMPLER_AVX2
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

Resampler::Resampler(int channels, bool portable)
    : tables_(&TheTables()),
      channels_(channels == 1 ? 1 : 2),
      wide_(tables_->wide && channels_ == 2 && !portable) {}

void Resampler::SetPitch(float pitch) {
  if (std::isnan(pitch)) return;
  pitch = std::fmin(std::fmax(pitch, kMinPitch), kMaxPitch);
  cursor_.target = static_cast<uint64_t>(std::ldexp(static_cast<double>(pitch), 32));
  if (cursor_.target == cursor_.step) {
    cursor_.slewLeft = 0;
    return;
  }
  cursor_.slewLeft = kSlewFrames;
  cursor_.slewStep =
      (static_cast<int64_t>(cursor_.target) - static_cast<int64_t>(cursor_.step)) / kSlewFrames;
}

void Resampler::SetPitchNow(float pitch) {
  if (std::isnan(pitch)) return;
  SetPitch(pitch);
  cursor_.step = cursor_.target;
  cursor_.slewLeft = 0;
  cursor_.table = PickTable(tables_->table, cursor_.step);
}

int Resampler::Render(const ResamplerSource& source, float* out, int frames) {
  return Dispatch<false>(*tables_, wide_, cursor_, channels_, source, out, frames, 1, 1);
}

int Resampler::Mix(const ResamplerSource& source, float* out, int frames, float gainLeft, float gainRight) {
  return Dispatch<true>(*tables_, wide_, cursor_, channels_, source, out, frames, gainLeft, gainRight);
}

}  // namespace tavrine
