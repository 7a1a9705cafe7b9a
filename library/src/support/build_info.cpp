/*
 * Assembles texts that describe the build and the machine. Each getter fills a function-local
 * static on its first call, which C++ runs once even with concurrent callers, and returns a
 * reference to it. Compiler, architecture and build type are fixed by macros, while the CPU
 * features and some library versions are asked for at run time.
 */
#include "support/build_info.h"

#include <SDL.h>
#include <opus/opus.h>
#include <soundtouch/SoundTouch.h>

#include "support/text.h"

namespace tavrine {
namespace {

// Clang defines __GNUC__ as well, so it must be tested first or it would be reported as GCC.
std::string Compiler() {
#if defined(__clang__)
  return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("GCC ") + __VERSION__;
#else
  return "unknown compiler";
#endif
}

// Names the target of the build, not the processor: a 32-bit build on a 64-bit machine says "x86".
const char* Architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown architecture";
#endif
}

// Each part brings its own leading space, so the result goes straight after the build type, and is
// empty in a plain build.
std::string Sanitizers() {
  std::string s;
#if defined(__SANITIZE_ADDRESS__)
  s += " +ASan";
#endif
#if defined(__SANITIZE_THREAD__)
  s += " +TSan";
#endif
  return s;
}

}  // namespace

const std::u16string& VersionText() {
  static const std::u16string text = Utf8ToUtf16(TAVRINE_VERSION);
  return text;
}

const std::u16string& BuildInfoText() {
  static const std::u16string text = [] {
    SDL_version linked;
    SDL_GetVersion(&linked);  // answers without SDL_Init
    // The opusfile and speexdsp versions are macros joined to the neighbouring literals, so they
    // must be string literals themselves.
    std::string s = Compiler() + ", " + Architecture() + ", " + TAVRINE_BUILD_TYPE + Sanitizers() +
                    "; opusfile " TAVRINE_OPUSFILE_VERSION " (" + opus_get_version_string() +
                    "), SoundTouch " + soundtouch::SoundTouch::getVersionString() +
                    ", speexdsp " TAVRINE_SPEEXDSP_VERSION ", SDL " + std::to_string(linked.major) + "." +
                    std::to_string(linked.minor) + "." + std::to_string(linked.patch);
    return Utf8ToUtf16(s);
  }();
  return text;
}

const std::string& SimdText() {
  static const std::string text = [] {
    std::string features;
#if defined(__x86_64__) || defined(__i386__)
    // Needed before the feature checks if the first call comes before constructors have run.
    __builtin_cpu_init();
    struct Feature {
      const char* name;
      bool present;
    };
    // __builtin_cpu_supports takes only a string literal, so each name is written twice instead of
    // looping over names.
    const Feature all[] = {
        {"sse2", __builtin_cpu_supports("sse2") != 0},
        {"sse3", __builtin_cpu_supports("sse3") != 0},
        {"ssse3", __builtin_cpu_supports("ssse3") != 0},
        {"sse4.1", __builtin_cpu_supports("sse4.1") != 0},
        {"sse4.2", __builtin_cpu_supports("sse4.2") != 0},
        {"avx", __builtin_cpu_supports("avx") != 0},
        {"avx2", __builtin_cpu_supports("avx2") != 0},
        {"fma", __builtin_cpu_supports("fma") != 0},
        {"avx512f", __builtin_cpu_supports("avx512f") != 0},
    };
    for (const Feature& f : all)
      if (f.present) features += (features.empty() ? "" : " ") + std::string(f.name);
    const char* mixerPath = "SSE2 (compiled baseline, auto-vectorised)";
#elif defined(__aarch64__)
    features = "neon";
    const char* mixerPath = "NEON (compiled baseline)";
#else
    const char* mixerPath = "scalar";
#endif
    if (features.empty()) features = "none detected";
    return "CPU: " + features + "; mixer and gains: " + mixerPath +
           "; Opus decoder: libopus run-time dispatch; time-stretch: SoundTouch's own CPU detection";
  }();
  return text;
}

}  // namespace tavrine
