/*
 * Stands in for the audio library in tests: it logs calls with their arguments and answers them
 * from a script, without playing anything. Invoke passes a call to the one Engine, which logs it,
 * applies its side effects, picks an answer and then fires the callbacks scripted for it. The
 * Describe overloads turn arguments into log text and keep the raw values that the engine needs
 * later. The script comes from TAVRINE_FAKE_SCRIPT and is read once, when the engine is first
 * used; the log goes to the file named by TAVRINE_FAKE_LOG.
 */
#include "fake_engine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "common/utf_convert.h"

namespace fake {
namespace {

// The handles the fake gives out: addresses of its own objects, never dereferenced by anyone.
char playerObject;
char crossfadeObject;

// Holds both encodings, because an answer hands out pointers into these strings rather than
// copies.
struct Text {
  bool isNull = false;
  std::string narrow;
  WideString wide;
};

// Both forms of one value, filled together, so that an answer can supply whichever its result kind
// reads.
struct Number {
  int64_t integer = 0;
  double real = 0;
};

struct Fire {
  int onCall = 0;  // 0: every call
  std::string event;
  int32_t cueId = 0;
};

// Without a log path the line is dropped silently, so the fake also runs with no log.
void AppendLog(const std::string& line) {
  const char* path = std::getenv("TAVRINE_FAKE_LOG");
  if (path == nullptr || *path == '\0') return;
  if (FILE* log = std::fopen(path, "ab")) {  // opened per line, so a killed process loses nothing
    std::fwrite(line.data(), 1, line.size(), log);
    std::fputc('\n', log);
    std::fclose(log);
  }
}

[[noreturn]] void ScriptError(int lineNumber, const std::string& line, const char* why) {
  std::fprintf(stderr, "fake libtavrine: script line %d: %s: %s\n", lineNumber, why, line.c_str());
  std::abort();
}

int HexValue(const std::string& digits) {
  return static_cast<int>(std::strtol(digits.c_str(), nullptr, 16));
}

// Script text: UTF-8 with the escapes \n, \t, \\, \xNN (a raw byte of the narrow text) and \uXXXX
// (one UTF-16 unit of the wide text, lone surrogates allowed); "@null" is a null text.
Text ParseText(const std::string& source) {
  Text text;
  if (source == "@null") {
    text.isNull = true;
    return text;
  }
  std::string run;  // plain bytes not yet added to the wide form
  auto flushRun = [&] {
    text.wide += DecodeUtf8Lossless(run.data(), run.size());
    run.clear();
  };
  for (size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    // A backslash at the very end has nothing to escape and stays as it is.
    if (c != '\\' || i + 1 >= source.size()) {
      run += c;
      text.narrow += c;
      continue;
    }
    const char kind = source[++i];
    if (kind == 'n' || kind == 't' || kind == '\\') {
      const char plain = kind == 'n' ? '\n' : kind == 't' ? '\t' : '\\';
      run += plain;
      // Needs two characters after the x. With fewer, the last branch drops the backslash and
      // keeps the letter: "\x4" becomes "x4".
      text.narrow += plain;
    } else if (kind == 'x' && i + 2 < source.size()) {
      const char byte = static_cast<char>(HexValue(source.substr(i + 1, 2)));
      i += 2;
      run += byte;
      text.narrow += byte;
    } else if (kind == 'u' && i + 4 < source.size()) {
      const WideChar unit = static_cast<WideChar>(HexValue(source.substr(i + 1, 4)));
      i += 4;
      flushRun();
      text.wide += unit;
      text.narrow += EncodeUtf8Lossless(&unit, 1);
    } else {
      run += kind;
      text.narrow += kind;
    }
  }
  flushRun();
  return text;
}

Number ParseNumber(const std::string& token, int lineNumber, const std::string& line) {
  Number number;
  char* end = nullptr;
  // Any of these characters selects the floating-point reading, which covers "0.5", "1e3", "nan"
  // and "inf". Other tokens are integers in C notation, so "0x10" is 16 and "010" is 8.
  if (token.find_first_of(".eEnNiI") != std::string::npos) {
    number.real = std::strtod(token.c_str(), &end);
    // Converting NaN or infinity to an integer is undefined, so the integer form is 0 for them.
    number.integer = std::isfinite(number.real) ? static_cast<int64_t>(number.real) : 0;
  } else {
    number.integer = std::strtoll(token.c_str(), &end, 0);
    number.real = static_cast<double>(number.integer);
  }
  // Rejects a token with no number in it as well as one with trailing characters, such as "12ms".
  if (end == token.c_str() || *end != '\0') ScriptError(lineNumber, line, "not a number");
  return number;
}

// Setters whose argument 1 becomes the default answer of a getter: "getters return current
// values".
const std::map<std::string, std::string> kGetterOfSetter = {
    {"OpusPlayer_SetVolume", "OpusPlayer_GetVolume"},
    {"OpusPlayer_Pause", "OpusPlayer_IsPaused"},
    {"OpusPlayer_SetMute", "OpusPlayer_IsMuted"},
    {"OpusPlayer_SetPan", "OpusPlayer_GetPan"},
    {"OpusPlayer_SetPlaybackRateHQ", "OpusPlayer_GetPlaybackRate"},
    {"OpusPlayer_SeekMs", "OpusPlayer_GetPositionMs"},
};

// The last resort in Answer, after the script and remembered setter values. A numeric entry point
// missing here answers 0, which IsFailure counts as a failure for most int32 results.
const std::map<std::string, double> kDefaultNumbers = {
    {"Opus_InternalInit", 1},
    {"OpusPlayer_LoadFile", 1},
    {"OpusPlayer_Play", 1},
    {"OpusSePool_Init", 1},
    {"OpusCrossfade_CrossfadeTo", 1},
    {"OpusPlayer_GetSampleRate", 48000},
    {"OpusPlayer_GetChannels", 2},
    {"OpusPlayer_GetBitrate", 128000},
    {"OpusPlayer_GetTotalMs", 180000},
    {"OpusPlayer_GetTotalSamples", 8640000},
    {"OpusPlayer_GetVolume", 1},
    {"OpusPlayer_GetPlaybackRate", 1},
    {"OpusSePool_GetActiveCount", 1},
    {"OpusCrossfade_GetVolume", 1},
};

const std::map<std::string, std::string> kDefaultTexts = {
    {"Opus_GetVersionString", "1.0.0-fake"}, {"Opus_GetBuildInfo", "fake build"},
    {"Opus_DebugSimd", "SIMD: fake"},        {"OpusPlayer_DumpState", "state: fake"},
    {"Opus_DebugDumpAll", "dump: fake"},
};

// Holds the script's tables and the state that calls change. mutex_ is held while a call is
// counted, logged and answered, and released before callbacks run.
class Engine {
 public:
  // Built on first use, so both environment variables must be set before the first call. The
  // language makes this initialisation thread-safe.
  static Engine& Get() {
    static Engine engine;
    return engine;
  }

  Result Invoke(const char* name, ResultKind kind, const std::vector<Argument>& arguments) {
    std::vector<Fire> toFire;
    Result result;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counts from 1 for each entry point, matching the N of a "fire NAME#N" line.
      const int callNumber = ++callCounts_[name];
      Log(name, arguments);
      ApplyEffects(name, arguments);
      result = Answer(name, kind);
      if (IsFailure(name, kind, result)) {
        auto error = errors_.find(name);
        // Without an error text for this entry point, the previous last error stays; a success
        // does not clear it either.
        if (error != errors_.end()) lastError_ = error->second;
      }
      for (const Fire& fire : fires_[name]) {
        if (fire.onCall == 0 || fire.onCall == callNumber) toFire.push_back(fire);
      }
    }
    // Fired after the lock is released: a callback may call the library again from its own thread,
    // and with the mutex held that call would wait forever while this one waits in join.
    for (const Fire& fire : toFire)
      FireCallback(fire);
    return result;
  }

 private:
  Engine() {
    lastError_.narrow = "";
    for (const auto& text : kDefaultTexts)
      defaultTexts_[text.first] = ParseText(text.second);
    const char* path = std::getenv("TAVRINE_FAKE_SCRIPT");
    if (path != nullptr && *path != '\0') LoadScript(path);
  }

  // Each line is a directive, an entry point and the rest. Blank lines and lines starting with #
  // are skipped, and any error aborts.
  void LoadScript(const char* path) {
    std::ifstream file(path);
    if (!file) ScriptError(0, path, "cannot open the script");
    std::string line;
    int lineNumber = 0;
    while (std::getline(file, line)) {
      ++lineNumber;
      std::istringstream words(line);
      std::string directive, target;
      if (!(words >> directive) || directive[0] == '#') continue;
      if (!(words >> target)) ScriptError(lineNumber, line, "no entry point named");
      std::string rest;
      // Skips the blanks before the text but keeps those inside and after it. When nothing follows
      // the name, `rest` stays empty.
      std::getline(words >> std::ws, rest);
      if (directive == "result") {
        std::istringstream values(rest);
        std::string token;
        // Several result lines for one entry point add up to a single sequence.
        while (values >> token)
          results_[target].push_back(ParseNumber(token, lineNumber, line));
        if (results_[target].empty()) ScriptError(lineNumber, line, "no value");
      } else if (directive == "text") {
        texts_[target] = ParseText(rest);
      } else if (directive == "error") {
        errors_[target] = ParseText(rest);
      } else if (directive == "fail") {
        // Equals an error line plus a failing answer. A result line for the same name still wins,
        // because Answer looks at the script's values first.
        failing_.insert(target);
        errors_[target] = ParseText(rest);
      } else if (directive == "fire") {
        ParseFire(target, rest, lineNumber, line);
      } else {
        ScriptError(lineNumber, line, "unknown directive");
      }
    }
  }

  // fire NAME[#N] EVENT [ID]: EVENT is started, stopped, ended or cue.
  void ParseFire(const std::string& target, const std::string& rest, int lineNumber,
                 const std::string& line) {
    // "OpusPlayer_Play#2 ended" fires on the second call; without # the event fires on every call.
    // The id is optional and defaults to 0.
    Fire fire;
    std::string name = target;
    const size_t hash = target.find('#');
    if (hash != std::string::npos) {
      name = target.substr(0, hash);
      fire.onCall = std::atoi(target.c_str() + hash + 1);
    }
    std::istringstream words(rest);
    words >> fire.event;
    if (fire.event != "started" && fire.event != "stopped" && fire.event != "ended" && fire.event != "cue") {
      ScriptError(lineNumber, line, "unknown event");
    }
    std::string id;
    if (words >> id) fire.cueId = static_cast<int32_t>(ParseNumber(id, lineNumber, line).integer);
    fires_[name].push_back(fire);
  }

  void Log(const char* name, const std::vector<Argument>& arguments) {
    std::string line = name;
    line += '(';
    for (size_t i = 0; i < arguments.size(); ++i) {
      if (i > 0) line += ", ";
      line += arguments[i].text;
    }
    line += ')';
    AppendLog(line);
  }

  // Runs before the answer is chosen, so a setter's value is remembered even when its call is
  // scripted to fail.
  void ApplyEffects(const std::string& name, const std::vector<Argument>& arguments) {
    if (name == "OpusPlayer_SetCallbacks" && arguments.size() == 6) {
      // The casts restore the types that Describe erased, which is required before these pointers
      // may be called.
      started_ = reinterpret_cast<EventCallback>(arguments[1].function);
      stopped_ = reinterpret_cast<EventCallback>(arguments[2].function);
      ended_ = reinterpret_cast<EventCallback>(arguments[3].function);
      cue_ = reinterpret_cast<CueCallback>(arguments[4].function);
      user_ = arguments[5].pointer;
    }
    auto getter = kGetterOfSetter.find(name);
    if (getter != kGetterOfSetter.end() && arguments.size() > 1 && arguments[1].isNumber) {
      state_[getter->second] = arguments[1].number;
    }
  }

  // Call this just for names present in results_; LoadScript makes sure their lists are not empty.
  // "1 0" answers 1, then 0 on every later call.
  Number NextScripted(const std::string& name) {
    std::vector<Number>& values = results_[name];
    size_t& cursor = cursors_[name];
    const Number value = values[cursor];
    if (cursor + 1 < values.size()) ++cursor;  // the last value repeats
    return value;
  }

  // Scripted text comes first, so a text line for Opus_GetLastError hides the recorded error. Null
  // means that nothing is known for the name.
  const Text* TextFor(const std::string& name) {
    auto scripted = texts_.find(name);
    if (scripted != texts_.end()) return &scripted->second;
    if (name == "Opus_GetLastError") return &lastError_;
    auto standard = defaultTexts_.find(name);
    return standard != defaultTexts_.end() ? &standard->second : nullptr;
  }

  // For numbers the order is script, fail, remembered setter value, default, then 0. Text answers
  // ignore fail.
  Result Answer(const std::string& name, ResultKind kind) {
    Result result;
    const bool fails = failing_.count(name) != 0;
    if (kind == ResultKind::kNarrowText || kind == ResultKind::kWideText) {
      const Text* text = TextFor(name);
      if (text != nullptr && !text->isNull) {
        // These pointers aim into the engine's own strings. The tables do not change after
        // loading, but the last error's text is replaced by the next recorded failure.
        result.narrow = text->narrow.c_str();
        result.wide = text->wide.c_str();
      }
      return result;
    }
    if (kind == ResultKind::kPlayer || kind == ResultKind::kCrossfade) {
      bool present = !fails;
      // A scripted number decides whether a handle is returned: 0 gives null, anything else the
      // object. It overrides fail, so "0 1" fails once and then succeeds.
      if (results_.count(name) != 0) present = NextScripted(name).integer != 0;
      if (present) result.handle = kind == ResultKind::kPlayer ? &playerObject : &crossfadeObject;
      return result;
    }
    Number number;
    if (results_.count(name) != 0) {
      number = NextScripted(name);
    } else if (fails) {
      // OpusSePool_Play reports failure with a negative number, since 0 is a valid result for it.
      number.integer = name == "OpusSePool_Play" ? -1 : 0;
      number.real = static_cast<double>(number.integer);
    } else if (state_.count(name) != 0) {
      number.real = state_[name];
      number.integer = std::isfinite(number.real) ? static_cast<int64_t>(number.real) : 0;
    } else if (kDefaultNumbers.count(name) != 0) {
      number.real = kDefaultNumbers.at(name);
      number.integer = static_cast<int64_t>(number.real);
    }
    result.integer = number.integer;
    result.real = number.real;
    return result;
  }

  // Decides whether the entry point's error text becomes the last error. Null handles fail, and so
  // does an int32 of 0, except for OpusSePool_Play, where a negative value does. Other kinds are
  // not treated as failures.
  static bool IsFailure(const std::string& name, ResultKind kind, const Result& result) {
    if (kind == ResultKind::kPlayer || kind == ResultKind::kCrossfade) return result.handle == nullptr;
    if (kind != ResultKind::kInt32) return false;
    return name == "OpusSePool_Play" ? static_cast<int32_t>(result.integer) < 0
                                     : static_cast<int32_t>(result.integer) == 0;
  }

  // Runs the callback on a thread of its own, as the library's event thread would, and waits for
  // it, so that the order of the output stays the same from run to run.
  void FireCallback(const Fire& fire) {
    // Logged before the callback starts, so its line precedes those of calls made inside it. It
    // appears even when no callback is registered.
    std::string line = "~ callback " + fire.event;
    if (fire.event == "cue") line += " " + std::to_string(fire.cueId);
    AppendLog(line);
    std::thread thread([this, fire] {
      if (fire.event == "started" && started_) started_(user_);
      if (fire.event == "stopped" && stopped_) stopped_(user_);
      if (fire.event == "ended" && ended_) ended_(user_);
      if (fire.event == "cue" && cue_) cue_(fire.cueId, user_);
    });
    thread.join();
  }

  std::mutex mutex_;
  std::map<std::string, std::vector<Number>> results_;
  // Index of the value that the next call gets, per entry point.
  std::map<std::string, size_t> cursors_;
  std::map<std::string, int> callCounts_;
  std::map<std::string, Text> texts_;
  std::map<std::string, Text> defaultTexts_;
  std::map<std::string, Text> errors_;
  std::set<std::string> failing_;
  std::map<std::string, std::vector<Fire>> fires_;
  // Keyed by the getter's name, not the setter's.
  std::map<std::string, double> state_;
  Text lastError_;
  EventCallback started_ = nullptr;
  EventCallback stopped_ = nullptr;
  EventCallback ended_ = nullptr;
  CueCallback cue_ = nullptr;
  void* user_ = nullptr;
};

// Marks the library's load and unload in the log, so that tests see the module released.
struct LoadMarker {
  LoadMarker() { AppendLog("<loaded>"); }
  ~LoadMarker() { AppendLog("<unloaded>"); }
};
// Independent of the engine, so the load is logged even when no entry point is ever called.
LoadMarker loadMarker;

// Nine significant digits tell any two floats apart: 0.5 prints as "0.5", 0.1f as "0.100000001".
std::string FormatReal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

Result Invoke(const char* name, ResultKind kind, std::vector<Argument> arguments) {
  return Engine::Get().Invoke(name, kind, arguments);
}

Argument Describe(int32_t value) {
  return {std::to_string(value), true, static_cast<double>(value)};
}
// The log text is exact, while the number kept for getters is a double, exact up to 2^53.
Argument Describe(int64_t value) {
  return {std::to_string(value), true, static_cast<double>(value)};
}
Argument Describe(float value) {
  return {FormatReal(value), true, static_cast<double>(value)};
}

Argument Describe(const WideChar* value) {
  if (value == nullptr) return {"null"};
  // Lossless, so that the test sees exactly the bytes the command line carried.
  return {"\"" + EncodeUtf8Lossless(value, WideLength(value)) + "\""};
}

// A handle that is not the fake's own shows as "?", so a stale or mixed-up one stands out in the
// log.
Argument Describe(PlayerHandle value) {
  return {value == nullptr                                         ? "null"
          : value == reinterpret_cast<PlayerHandle>(&playerObject) ? "player"
                                                                   : "?"};
}

Argument Describe(CrossfadeHandle value) {
  return {value == nullptr                                               ? "null"
          : value == reinterpret_cast<CrossfadeHandle>(&crossfadeObject) ? "crossfade"
                                                                         : "?"};
}

// The log says "fn" instead of the address, which could differ between runs. The pointer itself is
// kept in a neutral function type for ApplyEffects.
Argument Describe(EventCallback value) {
  Argument argument{value == nullptr ? "null" : "fn"};
  argument.function = reinterpret_cast<void (*)()>(value);
  return argument;
}

Argument Describe(CueCallback value) {
  Argument argument{value == nullptr ? "null" : "fn"};
  argument.function = reinterpret_cast<void (*)()>(value);
  return argument;
}

// As with callbacks, the address stays out of the log but is kept, so that it can be handed back
// to them.
Argument Describe(void* value) {
  Argument argument{value == nullptr ? "null" : "ptr"};
  argument.pointer = value;
  return argument;
}

}  // namespace fake
