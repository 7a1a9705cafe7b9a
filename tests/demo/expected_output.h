// The demo's fixed messages as the tests expect them, byte for byte, and the call sequences of
// bring-up and shutdown as the fake records them.
#pragma once

#include <string>
#include <vector>

namespace demo_test {

// Adjacent literals join into one string, and each line ends in its own newline, so a comparison
// also covers the final line break.
const std::string kUsageLines =
    "使い方: tavrine_sample <BGM.opus> [SE.opus] [NEXT.opus]\n"
    "例:     tavrine_sample bgm.opus se.opus next.opus\n";

// The defaults are the texts the fake answers when no script replaces them. A test that scripts
// another version or build can pass the text it expects to see here.
inline std::string BindingLines(const std::string& version = "1.0.0-fake",
                                const std::string& build = "fake build") {
  return "[INFO] libtavrine.so ロード成功 (version: " + version + ")\n[INFO] ビルド情報: " + build + "\n";
}

// Follows BindingLines in the bring-up output, since the library is initialised after its version
// and build texts are read.
inline std::string InitLines(const std::string& simd = "SIMD: fake") {
  return "[INFO] DLL 初期化完了\n[INFO] SIMD 情報: " + simd + "\n";
}

// The 8 is the voice count in the OpusSePool_Init(8) entry of BringUpCalls, so the two must change
// together.
const std::string kSePoolReady = "[INFO] SE プール初期化完了 (8 ボイス)\n";
const std::string kCrossfadeReady = "[INFO] クロスフェードマネージャー生成完了\n";
// What the fake reports by default after OpusPlayer_LoadFile.
const std::string kDefaultStreamLines =
    "[INFO] サンプルレート: 48000 Hz  チャンネル: 2  ビットレート: 128000 bps\n"
    "[INFO] 総再生時間: 03:00.000  (8640000 サンプル)\n";
const std::string kPlaybackStarted = "[INFO] 再生開始\n";

// KeyHelp(true, false) lists the S key but not X.
inline std::string KeyHelp(bool withSe, bool withNext) {
  std::string help =
      "------------------------------------------------------\n"
      "  Space  : 一時停止 / 再開\n"
      "  Left   : 5秒 巻き戻し    Right  : 5秒 早送り\n"
      "  Up     : 音量 +10%       Down   : 音量 -10%\n"
      "  M      : ミュート切り替え\n"
      "  L      : ループ切り替え\n"
      "  I      : フェードイン（2秒）\n"
      "  O      : フェードアウト（2秒）\n"
      "  P      : パン切り替え（左→中央→右）\n"
      "  F      : 再生速度切り替え（1.0x/1.25x/1.5x/0.75x）\n"
      "  A      : A-B リピート 設定/解除（現在位置から 10 秒間）\n"
      "  C      : キューポイント追加（現在位置 +3 秒）\n"
      "  T      : タグ情報表示\n"
      "  D      : デバッグ情報表示\n";
  // The optional lines go between the D and Q lines, with S before X, so they must be added before
  // the closing block.
  if (withSe) help += "  S      : SE 再生\n";
  if (withNext) help += "  X      : クロスフェード切り替え\n";
  help +=
      "  Q / ESC : 終了\n"
      "------------------------------------------------------\n";
  return help;
}

// The leading newline moves off the status line, which starts with \r and has no line break of its
// own.
const std::string kShutdownLines = "\n[KEY] 終了\n[INFO] 停止・破棄処理中...\n[INFO] 終了しました\n";

// Everything printed before the key loop with the fake's defaults and no tags.
inline std::string DefaultBringUp(bool withSe, bool withNext) {
  // Tag lines would come between the stream lines and the playback line, so a test with tags joins
  // the pieces itself.
  return BindingLines() + InitLines() + kSePoolReady + kCrossfadeReady + kDefaultStreamLines +
         kPlaybackStarted + KeyHelp(withSe, withNext);
}

// The calls of a complete bring-up with BGM path "bgm.opus" and a crossfade manager.
inline std::vector<std::string> BringUpCalls() {
  // Handles appear as the words player and crossfade, not as addresses, so the list compares equal
  // from run to run. The volume is 0.8f written with nine significant digits, which gives
  // 0.800000012.
  return {"<loaded>",
          "Opus_GetVersionString()",
          "Opus_GetBuildInfo()",
          "Opus_InternalInit()",
          "Opus_DebugSimd()",
          "OpusSePool_Init(8)",
          "OpusCrossfade_Create()",
          "OpusPlayer_Create()",
          "OpusPlayer_LoadFile(player, \"bgm.opus\")",
          "OpusPlayer_GetSampleRate(player)",
          "OpusPlayer_GetChannels(player)",
          "OpusPlayer_GetBitrate(player)",
          "OpusPlayer_GetTotalMs(player)",
          "OpusPlayer_GetTotalSamples(player)",
          "OpusPlayer_GetTitle(player)",
          "OpusPlayer_GetArtist(player)",
          "OpusPlayer_GetAlbum(player)",
          "OpusPlayer_GetCommentCount(player)",
          "OpusPlayer_SetCallbacks(player, fn, fn, fn, fn, null)",
          "OpusPlayer_SetVolume(player, 0.800000012)",
          "OpusPlayer_Play(player)",
          "OpusCrossfade_Play(crossfade, \"bgm.opus\", 0)",
          "OpusCrossfade_SetVolume(crossfade, 0.800000012)"};
}

// Users of the library go before the library itself: player, crossfade manager and sound effect
// pool are stopped and released, then Opus_FinalizeAll runs, and unloading comes last. Each one is
// stopped before it is destroyed or finalized.
inline std::vector<std::string> ShutdownCalls() {
  return {"OpusPlayer_Stop(player)",
          "OpusPlayer_Destroy(player)",
          "OpusCrossfade_Stop(crossfade, 0)",
          "OpusCrossfade_Destroy(crossfade)",
          "OpusSePool_StopAll()",
          "OpusSePool_Finalize()",
          "Opus_FinalizeAll()",
          "<unloaded>"};
}

}  // namespace demo_test
