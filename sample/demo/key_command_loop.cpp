/*
 * Turns single key presses into player commands and repaints the status line between them. Each
 * pass refreshes the line if it is due, sleeps until a key arrives or the next refresh, then sends
 * the key to the plain or the extended handler. Handlers reach the library through the table in
 * LoopInputs and print what they did. LoopState keeps what must survive from one key to the next,
 * while pause, mute, volume and position are asked of the player at each press.
 */
#include "demo/key_command_loop.h"

#include <cstdint>

#include "common/console_output.h"
#include "common/time_text.h"
#include "common/volume_percent.h"
#include "demo/status_line.h"
#include "platform/clock.h"
#include "platform/keyboard.h"

namespace {

constexpr uint32_t kStatusIntervalMs = 200;
constexpr int32_t kSeekStepMs = 5000;
constexpr float kVolumeStep = 0.1f;
// The messages for fades and crossfades, like the key help, spell out their seconds as text, so a
// changed duration needs those strings changed too.
constexpr int32_t kFadeMs = 2000;
constexpr int32_t kRepeatLengthMs = 10000;
constexpr int32_t kCueOffsetMs = 3000;
constexpr int32_t kCrossfadeMs = 3000;
constexpr float kSoundEffectVolume = 1.0f;

struct RateEntry {
  float factor;
  const char* label;
};
constexpr RateEntry kRateTable[] = {{1.0f, "1.0x"}, {1.25f, "1.25x"}, {1.5f, "1.5x"}, {0.75f, "0.75x"}};
constexpr int32_t kRateCount = sizeof kRateTable / sizeof kRateTable[0];

struct PanEntry {
  float pan;
  const char* label;
};
constexpr PanEntry kPanTable[] = {{-1.0f, "左 (-1.0)"}, {0.0f, "中央 (0.0)"}, {1.0f, "右 (+1.0)"}};
constexpr int32_t kPanCount = sizeof kPanTable / sizeof kPanTable[0];

// What the loop was handed; owned by the caller for the whole loop.
struct LoopInputs {
  const ApiTable& api;
  PlayerHandle player;
  CrossfadeHandle crossfade;
  const WideChar* sePath;
  const WideChar* nextPath;
};

// The loop, repeat, pan and rate fields record what this loop last set and are not read back from
// the player. The zero tick makes the first status line due at once, unless the tick count itself
// is still below 200.
struct LoopState {
  uint32_t lastStatusTick = 0;
  bool loopEnabled = false;
  bool abRepeatActive = false;
  int32_t panIndex = 0;
  int32_t rateIndex = 0;
  int32_t nextCueId = 1;
};

// Positions are computed in 64 bits, so that a position near the int32 limits cannot overflow;
// every value handed on or printed has been clamped back into the track.

void TogglePause(const LoopInputs& in) {
  // The player's answer, not a local flag, decides the direction. The message names the new state,
  // so a player that was paused prints the text for resuming.
  const bool paused = in.api.OpusPlayer_IsPaused(in.player) != 0;
  in.api.OpusPlayer_Pause(in.player, paused ? 0 : 1);
  PrintNarrow("\n[KEY] %s\n", paused ? "再開" : "一時停止");
}

void ToggleMute(const LoopInputs& in) {
  const bool muted = in.api.OpusPlayer_IsMuted(in.player) != 0;
  in.api.OpusPlayer_SetMute(in.player, muted ? 0 : 1);
  PrintNarrow("\n[KEY] ミュート: %s\n", muted ? "OFF" : "ON");
}

void ToggleLoop(const LoopInputs& in, LoopState& state) {
  // Flipped before the call, so the library and the message both get the new value.
  state.loopEnabled = !state.loopEnabled;
  in.api.OpusPlayer_SetLoop(in.player, state.loopEnabled ? 1 : 0);
  PrintNarrow("\n[KEY] ループ: %s\n", state.loopEnabled ? "ON" : "OFF");
}

void FadeIn(const LoopInputs& in) {
  in.api.OpusPlayer_StartFadeIn(in.player, kFadeMs);
  PutLine("\n[KEY] フェードイン 開始 (2秒)");
}

void FadeOut(const LoopInputs& in) {
  in.api.OpusPlayer_StartFadeOut(in.player, kFadeMs);
  PutLine("\n[KEY] フェードアウト 開始 (2秒)");
}

void CyclePan(const LoopInputs& in, LoopState& state) {
  state.panIndex = (state.panIndex + 1) % kPanCount;
  const PanEntry& entry = kPanTable[state.panIndex];
  in.api.OpusPlayer_SetPan(in.player, entry.pan);
  PrintNarrow("\n[KEY] パン: %s\n", entry.label);
}

void CycleRate(const LoopInputs& in, LoopState& state) {
  // Wraps by the table's size, so an added entry joins the cycle by itself. From index 0 the first
  // press selects 1.25x and the fourth returns to 1.0x.
  state.rateIndex = (state.rateIndex + 1) % kRateCount;
  const RateEntry& entry = kRateTable[state.rateIndex];
  in.api.OpusPlayer_SetPlaybackRateHQ(in.player, entry.factor, 1);
  PrintNarrow("\n[KEY] 再生速度: %s (WSOLA)\n", entry.label);
}

void SeekBack(const LoopInputs& in) {
  const int64_t position = in.api.OpusPlayer_GetPositionMs(in.player);
  int64_t target = position - kSeekStepMs;
  // A position of 3000 gives -2000 and becomes 0, so the seek and the printed time agree.
  if (target <= 0) target = 0;
  in.api.OpusPlayer_SeekMs(in.player, target);
  PrintNarrow("\n[KEY] 巻き戻し -> %s\n", FormatTimeMs(static_cast<int32_t>(target)).chars);
}

void SeekForward(const LoopInputs& in) {
  const int64_t position = in.api.OpusPlayer_GetPositionMs(in.player);
  const int32_t totalMs = in.api.OpusPlayer_GetTotalMs(in.player);
  int64_t target = position + kSeekStepMs;
  // Also taken when the target equals the end. At 58000 of 60000 the sum is 63000, which becomes
  // 60000; the clamp also makes the later cast to int32 fit.
  if (!(target < totalMs)) target = totalMs;
  in.api.OpusPlayer_SeekMs(in.player, target);
  PrintNarrow("\n[KEY] 早送り -> %s\n", FormatTimeMs(static_cast<int32_t>(target)).chars);
}

void ChangeVolume(const LoopInputs& in, bool up) {
  const float volume = in.api.OpusPlayer_GetVolume(in.player);
  float changed;
  if (up) {
    changed = volume + kVolumeStep;
    // The negated test also catches NaN, which fails every ordered comparison: here it becomes
    // 1.0, and in the other branch 0.0. An ordinary 0.95 plus the step is capped at 1.0 too.
    if (!(changed < 1.0f)) changed = 1.0f;
  } else {
    changed = volume - kVolumeStep;
    if (!(changed > 0.0f)) changed = 0.0f;
  }
  in.api.OpusPlayer_SetVolume(in.player, changed);
  PrintNarrow("\n[KEY] 音量: %d%%\n", static_cast<int>(VolumePercent(changed)));
}

void ToggleRepeatSegment(const LoopInputs& in, LoopState& state) {
  // One key both sets and clears, and this flag picks which. Clearing returns early, so a new
  // segment takes another press.
  if (state.abRepeatActive) {
    in.api.OpusPlayer_ClearRepeatSegment(in.player);
    state.abRepeatActive = false;
    PutLine("\n[KEY] A-B リピート 解除");
    return;
  }
  const int32_t startMs = in.api.OpusPlayer_GetPositionMs(in.player);
  int64_t endMs = static_cast<int64_t>(startMs) + kRepeatLengthMs;
  const int32_t totalMs = in.api.OpusPlayer_GetTotalMs(in.player);
  // Near the end the segment is shortened, not refused: from 55000 in a 60000 track it runs to
  // 60000, five seconds instead of ten.
  if (endMs > totalMs) endMs = totalMs;
  // Reached with the position at or past the end, for example 60000 of 60000. The flag stays
  // false, so the next press tries to set a segment again.
  if (endMs <= startMs) {
    PutLine("\n[KEY] A-B リピート 設定失敗（範囲が無効）");
    return;
  }
  const int32_t segmentEnd = static_cast<int32_t>(endMs);
  in.api.OpusPlayer_SetRepeatSegment(in.player, startMs, segmentEnd);
  PrintNarrow("\n[KEY] A-B リピート 設定 [%s - %s]\n", FormatTimeMs(startMs).chars,
              FormatTimeMs(segmentEnd).chars);
  state.abRepeatActive = true;
}

void AddCuePoint(const LoopInputs& in, LoopState& state) {
  const int64_t cueMs = static_cast<int64_t>(in.api.OpusPlayer_GetPositionMs(in.player)) + kCueOffsetMs;
  const int32_t totalMs = in.api.OpusPlayer_GetTotalMs(in.player);
  // A cue exactly at the end is refused as well: with 60000 in total, a position of 57000 fails
  // and 56999 passes.
  if (cueMs >= totalMs) {
    PutLine("\n[KEY] キューポイント追加失敗（トラック終端を超える）");
    return;
  }
  // Taken after the range check, so a refused cue uses up no number and ids run 1, 2, 3 within one
  // loop. OnCuePoint prints the same id when the library reports the cue.
  const int32_t id = state.nextCueId++;
  const int32_t position = static_cast<int32_t>(cueMs);
  in.api.OpusPlayer_AddCuePoint(in.player, position, id);
  PrintNarrow("\n[KEY] キューポイント追加 id=%d at %s\n", static_cast<int>(id), FormatTimeMs(position).chars);
}

WideString TagOrNone(const WideChar* tag) {
  // Null and empty tags look the same here. The result is an owned string, which lives until the
  // end of the full print statement that uses its c_str().
  return tag != nullptr && tag[0] != 0 ? VisibleLine(tag) : WideString(WIDE_TEXT("(なし)"));
}

void ShowTags(const LoopInputs& in) {
  const WideChar* title = in.api.OpusPlayer_GetTitle(in.player);
  const WideChar* artist = in.api.OpusPlayer_GetArtist(in.player);
  const WideChar* album = in.api.OpusPlayer_GetAlbum(in.player);
  PutLine("\n[TAG] --- OpusTags ---");
  PrintWide(WIDE_TEXT("[TAG]  Title  : %s\n"), TagOrNone(title).c_str());
  PrintWide(WIDE_TEXT("[TAG]  Artist : %s\n"), TagOrNone(artist).c_str());
  PrintWide(WIDE_TEXT("[TAG]  Album  : %s\n"), TagOrNone(album).c_str());
  const int32_t count = in.api.OpusPlayer_GetCommentCount(in.player);
  PrintNarrow("[TAG]  コメント数: %d 件\n", static_cast<int>(count));
}

void DumpDebug(const LoopInputs& in) {
  PutLine("\n[DEBUG] --- DumpState ---");
  // A null text skips its line while the heading is still printed.
  if (const char* state = in.api.OpusPlayer_DumpState(in.player))
    PrintWide(WIDE_TEXT("%s\n"), VisibleLibraryLines(state).c_str());
  PutLine("[DEBUG] --- SIMD ---");
  if (const char* simd = in.api.Opus_DebugSimd())
    PrintWide(WIDE_TEXT("%s\n"), VisibleLibraryLines(simd).c_str());
}

void PlaySoundEffect(const LoopInputs& in) {
  if (in.sePath == nullptr) {
    PutLine("\n[KEY] SE ファイルが指定されていません");
    return;
  }
  const int32_t handle = in.api.OpusSePool_Play(in.sePath, kSoundEffectVolume);
  // Zero counts as a valid handle; a negative result is the failure case, and the error text is
  // fetched right after it.
  if (handle >= 0) {
    const int32_t playing = in.api.OpusSePool_GetActiveCount();
    PrintNarrow("\n[KEY] SE 再生 (handle=%d, 再生中=%d)\n", static_cast<int>(handle),
                static_cast<int>(playing));
  } else {
    PrintWide(WIDE_TEXT("\n[KEY] SE 再生 失敗: %s\n"),
              VisibleLibraryLine(in.api.Opus_GetLastError()).c_str());
  }
}

void Crossfade(const LoopInputs& in) {
  if (in.nextPath == nullptr) {
    PutLine("\n[KEY] クロスフェード先ファイルが指定されていません");
  } else if (in.crossfade == nullptr) {
    // The null tests come first, so neither a missing path nor a missing manager reaches the
    // library calls further down the chain.
    PutLine("\n[KEY] クロスフェードマネージャーが初期化されていません");
  } else if (in.api.OpusCrossfade_IsCrossfading(in.crossfade) != 0) {
    PutLine("\n[KEY] クロスフェード中です（完了後に操作してください）");
  } else if (in.api.OpusCrossfade_CrossfadeTo(in.crossfade, in.nextPath, kCrossfadeMs, 0) != 0) {
    PutLine("\n[KEY] クロスフェード開始 (3秒)");
  } else {
    PrintWide(WIDE_TEXT("\n[KEY] クロスフェード失敗: %s\n"),
              VisibleLibraryLine(in.api.Opus_GetLastError()).c_str());
  }
}

// A prefixed key: only the four arrows do something. The second code is never looked up as a
// plain key, so Delete (83) plays no sound effect and Page Down (81) does not quit.
void RunExtendedKey(const LoopInputs& in, int secondCode) {
  // 72 and 80 are Up and Down and change the volume; 75 and 77 are Left and Right and seek.
  switch (secondCode) {
    case 72:
      ChangeVolume(in, true);
      break;
    case 80:
      ChangeVolume(in, false);
      break;
    case 75:
      SeekBack(in);
      break;
    case 77:
      SeekForward(in);
      break;
    default:
      break;
  }
}

// Consulted for unprefixed codes alone, after the loop has dealt with prefixes.
bool IsQuitKey(int code) {
  return code == kKeyEscape || code == 'Q' || code == 'q';
}

void RunPlainKey(const LoopInputs& in, LoopState& state, int code) {
  // Letters are listed in both cases because the code arrives as typed. Handlers that take `state`
  // change it; the others work from the player alone.
  switch (code) {
    case ' ':
      TogglePause(in);
      break;
    case 'M':
    case 'm':
      ToggleMute(in);
      break;
    case 'L':
    case 'l':
      ToggleLoop(in, state);
      break;
    case 'I':
    case 'i':
      FadeIn(in);
      break;
    case 'O':
    case 'o':
      FadeOut(in);
      break;
    case 'P':
    case 'p':
      CyclePan(in, state);
      break;
    case 'F':
    case 'f':
      CycleRate(in, state);
      break;
    case 'A':
    case 'a':
      ToggleRepeatSegment(in, state);
      break;
    case 'C':
    case 'c':
      AddCuePoint(in, state);
      break;
    case 'T':
    case 't':
      ShowTags(in);
      break;
    case 'D':
    case 'd':
      DumpDebug(in);
      break;
    case 'S':
    case 's':
      PlaySoundEffect(in);
      break;
    case 'X':
    case 'x':
      Crossfade(in);
      break;
    default:
      break;  // every other key does nothing
  }
}

}  // namespace

void RunKeyCommandLoop(const ApiTable& api, PlayerHandle player, CrossfadeHandle crossfade,
                       const WideChar* sePath, const WideChar* nextPath) {
  // Holds a reference to the table and plain copies of the handles and path pointers, so all of
  // them must outlive the loop.
  const LoopInputs in{api, player, crossfade, sePath, nextPath};
  LoopState state;
  Keyboard keyboard;
  OpenKeyboard(keyboard);
  for (;;) {
    const uint32_t now = TickCountMs();
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x000000B8
    // gives 200, and the refresh is due.
    uint32_t sinceStatus = now - state.lastStatusTick;
    if (sinceStatus >= kStatusIntervalMs) {
      PrintStatusLine(api, player);
      state.lastStatusTick = now;
      // Needed for the wait below: with 250 left here, 200 - 250 would wrap to a timeout of nearly
      // 2^32 ms.
      sinceStatus = 0;
    }
    // Asleep until a key comes or the next refresh is due.
    if (!WaitForKeyOrTimeout(keyboard, kStatusIntervalMs - sinceStatus)) continue;
    const int code = ReadKey(keyboard);
    // Either value announces a second code, which is read at once; left in the queue, it would be
    // taken for a plain key on the next pass.
    if (code == kKeyPrefix || code == 0) {
      RunExtendedKey(in, ReadKey(keyboard));
    } else if (IsQuitKey(code)) {
      // Leaves the for loop, its one exit, so CloseKeyboard runs after each quit.
      break;
    } else {
      RunPlainKey(in, state, code);
    }
  }
  CloseKeyboard(keyboard);
}
