// A scriptable stand-in for the playback library, for the demo's tests. Every export records its
// call and arguments to a log and answers from a script; see README.md beside this file.
//
// TAVRINE_FAKE_SCRIPT names the script file (optional), TAVRINE_FAKE_LOG the log file (optional).
// Calls may come from any thread; callbacks fire from a thread of their own.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "binding/playback_api.h"

namespace fake {

// What an entry point returns, as the engine sees it.
enum class ResultKind { kVoid, kInt32, kInt64, kFloat, kNarrowText, kWideText, kPlayer, kCrossfade };

// One argument, already turned into its log text. Numbers are kept for the stateful getters,
// pointers for OpusPlayer_SetCallbacks.
struct Argument {
  std::string text;
  bool isNumber = false;
  double number = 0;
  void (*function)() = nullptr;
  void* pointer = nullptr;
};

struct Result {
  int64_t integer = 0;
  double real = 0;
  const char* narrow = nullptr;
  const WideChar* wide = nullptr;
  void* handle = nullptr;
};

// Records the call, applies its effects and returns the scripted or default result.
Result Invoke(const char* name, ResultKind kind, std::vector<Argument> arguments);

Argument Describe(int32_t value);
Argument Describe(int64_t value);
Argument Describe(float value);
Argument Describe(const WideChar* value);
Argument Describe(PlayerHandle value);
Argument Describe(CrossfadeHandle value);
Argument Describe(EventCallback value);
Argument Describe(CueCallback value);
Argument Describe(void* value);

template <typename R>
constexpr ResultKind KindOf() {
  if constexpr (std::is_void<R>::value)
    return ResultKind::kVoid;
  else if constexpr (std::is_same<R, int32_t>::value)
    return ResultKind::kInt32;
  else if constexpr (std::is_same<R, int64_t>::value)
    return ResultKind::kInt64;
  else if constexpr (std::is_same<R, float>::value)
    return ResultKind::kFloat;
  else if constexpr (std::is_same<R, const char*>::value)
    return ResultKind::kNarrowText;
  else if constexpr (std::is_same<R, const WideChar*>::value)
    return ResultKind::kWideText;
  else if constexpr (std::is_same<R, PlayerHandle>::value)
    return ResultKind::kPlayer;
  else {
    static_assert(std::is_same<R, CrossfadeHandle>::value, "result type without a ResultKind");
    return ResultKind::kCrossfade;
  }
}

template <typename R>
R Convert(const Result& result) {
  if constexpr (std::is_void<R>::value)
    return;
  else if constexpr (std::is_same<R, int32_t>::value)
    return static_cast<int32_t>(result.integer);
  else if constexpr (std::is_same<R, int64_t>::value)
    return result.integer;
  else if constexpr (std::is_same<R, float>::value)
    return static_cast<float>(result.real);
  else if constexpr (std::is_same<R, const char*>::value)
    return result.narrow;
  else if constexpr (std::is_same<R, const WideChar*>::value)
    return result.wide;
  else
    return static_cast<R>(result.handle);
}

// The body of every generated export.
template <typename R, typename... Args>
R Call(const char* name, std::tuple<Args...> arguments) {
  std::vector<Argument> described =
      std::apply([](auto... values) { return std::vector<Argument>{Describe(values)...}; }, arguments);
  return Convert<R>(Invoke(name, KindOf<R>(), std::move(described)));
}

}  // namespace fake
