// Tables of the demo's bring-up and binding, shared by the tests that run the Linux program and
// those that run the Windows one under wine: each case's fake script, everything printed, and
// every call the fake saw.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "expected_output.h"

namespace demo_test {

// Takes the first list by value and appends to that copy, so a shared prefix such as kUpToInit
// stays unchanged and can be extended again for another case.
inline std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A bring-up step that fails, with BGM, SE and NEXT given.
struct FailureCase {
  // Also the suffix of the generated test's name, so it must be unique and hold just letters,
  // digits and underscores.
  const char* name;
  std::string script;
  std::string output;              // everything printed
  // Compared with the complete log, including the <loaded> and <unloaded> marks, so cleanup calls
  // and their order are part of the expectation.
  std::vector<std::string> calls;  // every call, from the first
};

inline void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

// Builds the expected logs from prefixes that each extend the one before: up to init, to player
// creation, to loading, to play. A case takes the prefix ending in the call that fails and adds
// the error query and the cleanup. A new call in the bring-up therefore goes into the prefix where
// it first happens, and the later ones inherit it.
inline std::vector<FailureCase> BringUpFailureCases() {
  const std::vector<std::string> kUpToInit = {"<loaded>", "Opus_GetVersionString()", "Opus_GetBuildInfo()",
                                              "Opus_InternalInit()"};
  const std::vector<std::string> kUpToCreate = Concat(
      kUpToInit, {"Opus_DebugSimd()", "OpusSePool_Init(8)", "OpusCrossfade_Create()", "OpusPlayer_Create()"});
  const std::vector<std::string> kUpToLoad =
      Concat(kUpToCreate, {"OpusPlayer_LoadFile(player, \"bgm.opus\")"});
  // The stream properties and tags are read between loading and playing, so a failing play comes
  // after all of them. The volume is 0.8 as a float, which becomes 0.800000012 at nine significant
  // digits.
  const std::vector<std::string> kLoadedUpToPlay = Concat(
      kUpToLoad,
      {"OpusPlayer_GetSampleRate(player)", "OpusPlayer_GetChannels(player)", "OpusPlayer_GetBitrate(player)",
       "OpusPlayer_GetTotalMs(player)", "OpusPlayer_GetTotalSamples(player)", "OpusPlayer_GetTitle(player)",
       "OpusPlayer_GetArtist(player)", "OpusPlayer_GetAlbum(player)", "OpusPlayer_GetCommentCount(player)",
       "OpusPlayer_SetCallbacks(player, fn, fn, fn, fn, null)", "OpusPlayer_SetVolume(player, 0.800000012)",
       "OpusPlayer_Play(player)"});
  // Holds for the cases where the pool and the crossfade manager both came up;
  // player_create_without_crossfade spells out its own output because a warning replaces the last
  // line.
  const std::string kUpToPlayerOutput = BindingLines() + InitLines() + kSePoolReady + kCrossfadeReady;
  // Cleanup covers just what was created, in reverse order: player, crossfade manager,
  // Opus_FinalizeAll, unload. A failed init is followed by no Opus_FinalizeAll, and a failed
  // player creation by no OpusPlayer_Destroy. Without a crossfade manager its destroy call is
  // absent too, and Opus_GetLastError appears twice, once after each failure. In null_error_text
  // the library returns null for the error, and the line must end after the colon and space.
  return {
      FailureCase{"init", "fail Opus_InternalInit device busy\n",
                  BindingLines() + "[ERROR] Opus_InternalInit 失敗: device busy\n",
                  Concat(kUpToInit, {"Opus_GetLastError()", "<unloaded>"})},
      FailureCase{"player_create", "fail OpusPlayer_Create out of players\n",
                  kUpToPlayerOutput + "[ERROR] OpusPlayer_Create 失敗: out of players\n",
                  Concat(kUpToCreate, {"Opus_GetLastError()", "OpusCrossfade_Destroy(crossfade)",
                                       "Opus_FinalizeAll()", "<unloaded>"})},
      FailureCase{"player_create_without_crossfade",
                  "fail OpusCrossfade_Create no decks\nfail OpusPlayer_Create out of players\n",
                  BindingLines() + InitLines() + kSePoolReady +
                      "[WARN] OpusCrossfade_Create 失敗（クロスフェードは無効）: no decks\n"
                      "[ERROR] OpusPlayer_Create 失敗: out of players\n",
                  Concat(kUpToInit, {"Opus_DebugSimd()", "OpusSePool_Init(8)", "OpusCrossfade_Create()",
                                     "Opus_GetLastError()", "OpusPlayer_Create()", "Opus_GetLastError()",
                                     "Opus_FinalizeAll()", "<unloaded>"})},
      FailureCase{
          "load_file", "fail OpusPlayer_LoadFile bgm.opus: not an Opus stream\n",
          kUpToPlayerOutput + "[ERROR] OpusPlayer_LoadFile 失敗: bgm.opus: not an Opus stream\n",
          Concat(kUpToLoad, {"Opus_GetLastError()", "OpusPlayer_Destroy(player)",
                             "OpusCrossfade_Destroy(crossfade)", "Opus_FinalizeAll()", "<unloaded>"})},
      FailureCase{
          "play", "fail OpusPlayer_Play no output device\n",
          kUpToPlayerOutput + kDefaultStreamLines + "[ERROR] OpusPlayer_Play 失敗: no output device\n",
          Concat(kLoadedUpToPlay, {"Opus_GetLastError()", "OpusPlayer_Destroy(player)",
                                   "OpusCrossfade_Destroy(crossfade)", "Opus_FinalizeAll()", "<unloaded>"})},
      FailureCase{
          "null_error_text", "fail OpusPlayer_LoadFile @null\n",
          kUpToPlayerOutput + "[ERROR] OpusPlayer_LoadFile 失敗: \n",
          Concat(kUpToLoad, {"Opus_GetLastError()", "OpusPlayer_Destroy(player)",
                             "OpusCrossfade_Destroy(crossfade)", "Opus_FinalizeAll()", "<unloaded>"})}};
}

// A variant of the fake that lacks entry points, and the one the demo must name.
struct MissingEntryPointCase {
  // Selects the fake's directory through FakeDir and names the generated test.
  const char* variant;
  const char* firstMissing;
};

inline void PrintTo(const MissingEntryPointCase& c, std::ostream* out) {
  *out << c.variant;
}

// no_several is the case for more than one gap: the demo must stop at the first in its own binding
// order and name that one alone.
inline std::vector<MissingEntryPointCase> MissingEntryPointCases() {
  return {{"no_debug_dump_all", "Opus_DebugDumpAll"},
          {"no_set_callbacks", "OpusPlayer_SetCallbacks"},
          {"no_several", "OpusPlayer_IsPlaying"}};
}

}  // namespace demo_test
