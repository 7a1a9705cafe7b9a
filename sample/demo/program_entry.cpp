/*
 * Brings the playback library up, starts the BGM, hands control to the key loop and tears
 * everything down again. The order is fixed: bind the entry points, initialise the library, then
 * the sound effect pool, the crossfade manager and the player. Failures of the pool or the manager
 * only warn, while the other failures end the run with status 1 after releasing what exists so
 * far. The ApiTable is shared by all steps, and its module is unloaded last because the calls go
 * through it.
 */
#include "demo/program_entry.h"

#include "binding/playback_api.h"
#include "common/console_output.h"
#include "common/time_text.h"
#include "demo/key_command_loop.h"
#include "demo/player_callbacks.h"
#include "platform/dynamic_library.h"
#include "platform/platform_names.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
// The success message in wmain spells out 8 voices as text, so the two must change together.
constexpr int32_t kSoundEffectVoices = 8;
constexpr float kInitialVolume = 0.8f;

const char* const kKeyHelpRule = "------------------------------------------------------";

void PrintUsage() {
  PrintWide(WIDE_TEXT("使い方: ") SAMPLE_PROGRAM_NAME WIDE_TEXT(" <BGM.opus> [SE.opus] [NEXT.opus]\n"));
  PrintWide(WIDE_TEXT("例:     ") SAMPLE_PROGRAM_NAME WIDE_TEXT(" bgm.opus se.opus next.opus\n"));
}

// Accepts a table whose module was never loaded, and clears the pointer so that a second call does
// nothing.
void ReleaseModule(ApiTable& api) {
  if (api.module != nullptr) FreeDynamicLibrary(api.module);
  api.module = nullptr;
}

// The teardown after a fatal bring-up step, once the player (if any) is destroyed. Nothing is
// stopped and the SE pool is left to Opus_FinalizeAll.
int FailBringUp(ApiTable& api, CrossfadeHandle crossfade) {
  // The manager goes before the library is finalised, and the module is freed after both calls. A
  // null handle means creation failed and there is nothing to destroy.
  if (crossfade != nullptr) api.OpusCrossfade_Destroy(crossfade);
  api.Opus_FinalizeAll();
  ReleaseModule(api);
  return kExitFailure;
}

// Needs a player whose file has loaded, so wmain calls it after OpusPlayer_LoadFile has succeeded.
void PrintStreamProperties(const ApiTable& api, PlayerHandle player) {
  const int32_t sampleRate = api.OpusPlayer_GetSampleRate(player);
  const int32_t channels = api.OpusPlayer_GetChannels(player);
  const int32_t bitrate = api.OpusPlayer_GetBitrate(player);
  const int32_t totalMs = api.OpusPlayer_GetTotalMs(player);
  const int64_t totalSamples = api.OpusPlayer_GetTotalSamples(player);
  PrintNarrow("[INFO] サンプルレート: %d Hz  チャンネル: %d  ビットレート: %d bps\n",
              static_cast<int>(sampleRate), static_cast<int>(channels), static_cast<int>(bitrate));
  PrintNarrow("[INFO] 総再生時間: %s  (%lld サンプル)\n", FormatTimeMs(totalMs).chars,
              static_cast<long long>(totalSamples));
}

// The null test must come first, since the second test reads through the pointer.
bool IsPresent(const WideChar* tag) {
  return tag != nullptr && tag[0] != 0;
}

// All four are fetched before anything is printed; absent and empty tags print no line.
void PrintTags(const ApiTable& api, PlayerHandle player) {
  const WideChar* title = api.OpusPlayer_GetTitle(player);
  const WideChar* artist = api.OpusPlayer_GetArtist(player);
  const WideChar* album = api.OpusPlayer_GetAlbum(player);
  const int32_t commentCount = api.OpusPlayer_GetCommentCount(player);
  if (IsPresent(title)) PrintWide(WIDE_TEXT("[TAG]  Title  : %s\n"), VisibleLine(title).c_str());
  if (IsPresent(artist)) PrintWide(WIDE_TEXT("[TAG]  Artist : %s\n"), VisibleLine(artist).c_str());
  if (IsPresent(album)) PrintWide(WIDE_TEXT("[TAG]  Album  : %s\n"), VisibleLine(album).c_str());
  if (commentCount > 0) PrintNarrow("[TAG]  コメント数: %d 件\n", static_cast<int>(commentCount));
}

// The S and X lines depend on the arguments alone, not on whether the pool or the crossfade
// manager came up.
void PrintKeyHelp(const WideChar* sePath, const WideChar* nextPath) {
  PutLine(kKeyHelpRule);
  PutLine("  Space  : 一時停止 / 再開");
  PutLine("  Left   : 5秒 巻き戻し    Right  : 5秒 早送り");
  PutLine("  Up     : 音量 +10%       Down   : 音量 -10%");
  PutLine("  M      : ミュート切り替え");
  PutLine("  L      : ループ切り替え");
  PutLine("  I      : フェードイン（2秒）");
  PutLine("  O      : フェードアウト（2秒）");
  PutLine("  P      : パン切り替え（左→中央→右）");
  PutLine("  F      : 再生速度切り替え（1.0x/1.25x/1.5x/0.75x）");
  PutLine("  A      : A-B リピート 設定/解除（現在位置から 10 秒間）");
  PutLine("  C      : キューポイント追加（現在位置 +3 秒）");
  PutLine("  T      : タグ情報表示");
  PutLine("  D      : デバッグ情報表示");
  if (sePath != nullptr) PutLine("  S      : SE 再生");
  if (nextPath != nullptr) PutLine("  X      : クロスフェード切り替え");
  PutLine("  Q / ESC : 終了");
  PutLine(kKeyHelpRule);
}

// Stops and releases everything in the reverse order of bring-up.
void ShutDown(ApiTable& api, PlayerHandle player, CrossfadeHandle crossfade) {
  PutLine("\n[KEY] 終了");
  PutLine("[INFO] 停止・破棄処理中...");
  // The player is stopped before it is destroyed, and the manager likewise below. Both handles are
  // dead afterwards, so this runs only once the key loop has returned.
  api.OpusPlayer_Stop(player);
  api.OpusPlayer_Destroy(player);
  if (crossfade != nullptr) {
    api.OpusCrossfade_Stop(crossfade, 0);
    api.OpusCrossfade_Destroy(crossfade);
  }
  api.OpusSePool_StopAll();
  api.OpusSePool_Finalize();  // also after a failed OpusSePool_Init
  api.Opus_FinalizeAll();
  // Has to follow the last library call: the table's entry points lie in this module.
  ReleaseModule(api);
  PutLine("[INFO] 終了しました");
}

}  // namespace

int wmain(int argc, WideChar** argv) {
  if (argc < 2) {
    PrintUsage();
    return kExitFailure;
  }
  const WideChar* bgmPath = argv[1];
  // Arguments are positional, so a NEXT path can be given only after an SE path. A missing one
  // stays null, which drops its help line and makes its key print a message instead of acting.
  const WideChar* sePath = argc >= 3 ? argv[2] : nullptr;
  const WideChar* nextPath = argc >= 4 ? argv[3] : nullptr;

  // Value-initialised, so that the module pointer starts out null and ReleaseModule has something
  // definite to test if binding fails early.
  ApiTable api{};
  if (!BindPlaybackApi(api, PLAYBACK_LIBRARY_FILE_NAME)) {
    ReleaseModule(api);  // a library with a missing entry point is not kept loaded
    return kExitFailure;
  }

  if (api.Opus_InternalInit() == 0) {
    PrintWide(WIDE_TEXT("[ERROR] Opus_InternalInit 失敗: %s\n"),
              VisibleLibraryLine(api.Opus_GetLastError()).c_str());
    ReleaseModule(api);  // no Opus_FinalizeAll after a failed init
    return kExitFailure;
  }
  PutLine("[INFO] DLL 初期化完了");
  PrintWide(WIDE_TEXT("[INFO] SIMD 情報: %s\n"), VisibleLibraryLine(api.Opus_DebugSimd()).c_str());

  // Non-zero means success for this call, as for Opus_InternalInit, LoadFile and Play. After a
  // failure the run goes on, and the S key still tries to play and prints the library's error.
  if (api.OpusSePool_Init(kSoundEffectVoices) != 0) {
    PutLine("[INFO] SE プール初期化完了 (8 ボイス)");
  } else {
    PrintWide(WIDE_TEXT("[WARN] OpusSePool_Init 失敗（SE 再生は無効）: %s\n"),
              VisibleLibraryLine(api.Opus_GetLastError()).c_str());
  }

  // May be null from here on: wmain, the key loop and both teardown paths test the handle before
  // using it.
  const CrossfadeHandle crossfade = api.OpusCrossfade_Create();
  if (crossfade != nullptr) {
    PutLine("[INFO] クロスフェードマネージャー生成完了");
  } else {
    PrintWide(WIDE_TEXT("[WARN] OpusCrossfade_Create 失敗（クロスフェードは無効）: %s\n"),
              VisibleLibraryLine(api.Opus_GetLastError()).c_str());
  }

  const PlayerHandle player = api.OpusPlayer_Create();
  if (player == nullptr) {
    PrintWide(WIDE_TEXT("[ERROR] OpusPlayer_Create 失敗: %s\n"),
              VisibleLibraryLine(api.Opus_GetLastError()).c_str());
    return FailBringUp(api, crossfade);
  }
  if (api.OpusPlayer_LoadFile(player, bgmPath) == 0) {
    PrintWide(WIDE_TEXT("[ERROR] OpusPlayer_LoadFile 失敗: %s\n"),
              VisibleLibraryLine(api.Opus_GetLastError()).c_str());
    // Destroyed here because FailBringUp receives no player; it must be gone before that function
    // finalises the library.
    api.OpusPlayer_Destroy(player);
    return FailBringUp(api, crossfade);
  }

  PrintStreamProperties(api, player);
  PrintTags(api, player);

  // Registered before OpusPlayer_Play, so an event raised by the start itself already finds its
  // callback. The last argument is the user pointer, null because the callbacks ignore it.
  api.OpusPlayer_SetCallbacks(player, OnPlaybackStarted, OnPlaybackStopped, OnStreamEnded, OnCuePoint,
                              nullptr);
  // Set ahead of playback, so the first sound is already at 80% rather than at the player's
  // default.
  api.OpusPlayer_SetVolume(player, kInitialVolume);
  if (api.OpusPlayer_Play(player) == 0) {
    PrintWide(WIDE_TEXT("[ERROR] OpusPlayer_Play 失敗: %s\n"),
              VisibleLibraryLine(api.Opus_GetLastError()).c_str());
    api.OpusPlayer_Destroy(player);
    return FailBringUp(api, crossfade);
  }
  if (crossfade != nullptr) {
    api.OpusCrossfade_Play(crossfade, bgmPath, 0);
    api.OpusCrossfade_SetVolume(crossfade, kInitialVolume);
  }
  PutLine("[INFO] 再生開始");
  PrintKeyHelp(sePath, nextPath);

  // Blocks until a quit key is read; api, crossfade and player stay alive in this frame meanwhile.
  RunKeyCommandLoop(api, player, crossfade, sePath, nextPath);
  ShutDown(api, player, crossfade);
  return kExitSuccess;
}
