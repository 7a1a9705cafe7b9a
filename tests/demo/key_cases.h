// The key commands' table, shared by the tests that run the Linux program and those that run
// the Windows one under wine: per case, the fake's script, the keys, what the commands print
// (status lines left out) and the calls they make (status queries left out).
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace demo_test {

// Pipe input is raw key codes: an arrow is the prefix 224 and its second code.
const std::string kUp = "\xE0H";     // 224, 72
// A hex escape runs on for as long as hex digits follow. P, K and M are not hex digits, so each
// literal holds exactly two bytes.
const std::string kDown = "\xE0P";   // 224, 80
const std::string kLeft = "\xE0K";   // 224, 75
// The second code, 77, is also the letter M, which mutes when it comes without the prefix.
const std::string kRight = "\xE0M";  // 224, 77

// A float argument as the fake logs it.
inline std::string F(float value) {
  // Nine significant digits are enough to tell any two floats apart, so a result that is one
  // rounding step off shows up in the call log. Whole values stay short: F(1.0f) gives "1", while
  // F(0.8f) gives "0.800000012".
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// An aggregate filled in field order. args comes last and has a default, so a case names its files
// only when it needs fewer of them. An empty script leaves the fake at its default answers.
struct KeyCase {
  const char* name;
  std::string script;
  // Raw bytes that may include NUL, because 0 is an arrow prefix too. Such keys must be built with
  // an explicit length.
  std::string keys;
  std::string output;              // printed by the commands, status lines left out
  std::vector<std::string> calls;  // made by the commands, status queries left out
  // With all three paths given, the S and X commands have a file to act on. Cases for a missing
  // path shorten this list.
  std::vector<std::string> args = {"bgm.opus", "se.opus", "next.opus"};
};

// GoogleTest finds this overload through the namespace of KeyCase, so it must stay in demo_test. A
// failure then shows the case's name instead of a dump of the object.
inline void PrintTo(const KeyCase& c, std::ostream* out) {
  *out << c.name;
}

// Two kinds of toggle are told apart by their calls. Pause and mute ask the library for its state
// on each press and send the opposite, so a mute scripted as already on is switched off first.
// Loop, pan and rate make no query: the demo keeps their state and steps it itself.
inline std::vector<KeyCase> TogglesKeyCases() {
  // The loop case scripts SetLoop to return 0, yet the messages still go ON, OFF, ON, so the state
  // flips whatever the library answers. Pan starts at the left entry of its cycle and rate at
  // 1.0x, which is why the first presses give centre and 1.25x. After 0.75x the rate wraps to
  // 1.0x. Mixed letter case shows that both cases of a key work.
  return {
      KeyCase{"pause_then_resume",
              "",
              "  ",
              "\n[KEY] 一時停止\n\n[KEY] 再開\n",
              {"OpusPlayer_IsPaused(player)", "OpusPlayer_Pause(player, 1)", "OpusPlayer_IsPaused(player)",
               "OpusPlayer_Pause(player, 0)"}},
      KeyCase{"mute_reads_the_library_first",
              "",
              "Mm",
              "\n[KEY] ミュート: ON\n\n[KEY] ミュート: OFF\n",
              {"OpusPlayer_IsMuted(player)", "OpusPlayer_SetMute(player, 1)", "OpusPlayer_IsMuted(player)",
               "OpusPlayer_SetMute(player, 0)"}},
      KeyCase{"mute_when_already_muted",
              "result OpusPlayer_IsMuted 1\n",
              "M",
              "\n[KEY] ミュート: OFF\n",
              {"OpusPlayer_IsMuted(player)", "OpusPlayer_SetMute(player, 0)"}},
      KeyCase{"loop_keeps_its_own_state_even_when_refused",
              "result OpusPlayer_SetLoop 0\n",
              "LlL",
              "\n[KEY] ループ: ON\n\n[KEY] ループ: OFF\n\n[KEY] ループ: ON\n",
              {"OpusPlayer_SetLoop(player, 1)", "OpusPlayer_SetLoop(player, 0)",
               "OpusPlayer_SetLoop(player, 1)"}},
      KeyCase{"fades",
              "",
              "iO",
              "\n[KEY] フェードイン 開始 (2秒)\n\n[KEY] フェードアウト 開始 (2秒)\n",
              {"OpusPlayer_StartFadeIn(player, 2000)", "OpusPlayer_StartFadeOut(player, 2000)"}},
      KeyCase{"pan_cycle_starts_at_centre",
              "",
              "PpPp",
              "\n[KEY] パン: 中央 (0.0)\n\n[KEY] パン: 右 (+1.0)\n\n[KEY] パン: 左 (-1.0)\n\n[KEY] パン: "
              "中央 (0.0)\n",
              {"OpusPlayer_SetPan(player, 0)", "OpusPlayer_SetPan(player, 1)",
               "OpusPlayer_SetPan(player, -1)", "OpusPlayer_SetPan(player, 0)"}},
      KeyCase{
          "rate_cycle_starts_at_1_25",
          "",
          "FfFfF",
          "\n[KEY] 再生速度: 1.25x (WSOLA)\n\n[KEY] 再生速度: 1.5x (WSOLA)\n\n[KEY] 再生速度: 0.75x "
          "(WSOLA)\n"
          "\n[KEY] 再生速度: 1.0x (WSOLA)\n\n[KEY] 再生速度: 1.25x (WSOLA)\n",
          {"OpusPlayer_SetPlaybackRateHQ(player, 1.25, 1)", "OpusPlayer_SetPlaybackRateHQ(player, 1.5, 1)",
           "OpusPlayer_SetPlaybackRateHQ(player, 0.75, 1)", "OpusPlayer_SetPlaybackRateHQ(player, 1, 1)",
           "OpusPlayer_SetPlaybackRateHQ(player, 1.25, 1)"}}};
}

// Going back subtracts 5000 ms and stops at 0, without asking for the length: 65432 becomes 60432,
// and 3000 becomes 0. Going forward reads the position, then the total, and stops at the total:
// 178000 + 5000 = 183000 becomes 180000, the fake's default length. With a total of 0 the target
// is therefore 0.
inline std::vector<KeyCase> SeekKeyCases() {
  // The lowest and highest positions guard the arithmetic. INT32_MIN - 5000 and INT32_MAX + 5000
  // do not fit in int32_t, and a wrapped result would seek to the wrong end of the track. The
  // expected targets are 0 and the total. The prefix 0 case passes the length 2 because a plain C
  // string would end at the NUL and send no key at all.
  return {KeyCase{"back",
                  "result OpusPlayer_GetPositionMs 65432\n",
                  kLeft,
                  "\n[KEY] 巻き戻し -> 01:00.432\n",
                  {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_SeekMs(player, 60432)"}},
          KeyCase{"back_within_the_first_5_s",
                  "result OpusPlayer_GetPositionMs 3000\n",
                  kLeft,
                  "\n[KEY] 巻き戻し -> 00:00.000\n",
                  {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_SeekMs(player, 0)"}},
          KeyCase{"back_from_exactly_5_s",
                  "result OpusPlayer_GetPositionMs 5000\n",
                  kLeft,
                  "\n[KEY] 巻き戻し -> 00:00.000\n",
                  {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_SeekMs(player, 0)"}},
          KeyCase{"back_from_the_lowest_position",
                  "result OpusPlayer_GetPositionMs -2147483648\n",
                  kLeft,
                  "\n[KEY] 巻き戻し -> 00:00.000\n",
                  {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_SeekMs(player, 0)"}},
          KeyCase{"forward",
                  "result OpusPlayer_GetPositionMs 60000\n",
                  kRight,
                  "\n[KEY] 早送り -> 01:05.000\n",
                  {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)",
                   "OpusPlayer_SeekMs(player, 65000)"}},
          KeyCase{"forward_within_the_last_5_s",
                  "result OpusPlayer_GetPositionMs 178000\n",
                  kRight,
                  "\n[KEY] 早送り -> 03:00.000\n",
                  {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)",
                   "OpusPlayer_SeekMs(player, 180000)"}},
          KeyCase{"forward_with_no_length",
                  "result OpusPlayer_GetTotalMs 0\n",
                  kRight,
                  "\n[KEY] 早送り -> 00:00.000\n",
                  {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)",
                   "OpusPlayer_SeekMs(player, 0)"}},
          KeyCase{"forward_from_the_highest_position",
                  "result OpusPlayer_GetPositionMs 2147483647\nresult OpusPlayer_GetTotalMs 2147483647\n",
                  kRight,
                  "\n[KEY] 早送り -> 35791:23.647\n",
                  {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)",
                   "OpusPlayer_SeekMs(player, 2147483647)"}},
          KeyCase{"right_arrow_is_never_mute",
                  "",
                  kRight,
                  "\n[KEY] 早送り -> 00:05.000\n",
                  {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)",
                   "OpusPlayer_SeekMs(player, 5000)"}},
          KeyCase{"prefix_0_works_like_224",
                  "",
                  std::string("\0M", 2),
                  "\n[KEY] 早送り -> 00:05.000\n",
                  {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)",
                   "OpusPlayer_SeekMs(player, 5000)"}}};
}

// Up adds 0.1f and stops at 1, while down subtracts 0.1f and stops at 0. Neither applies the
// other's limit, so a library volume of 5 goes down to 4.9 and prints 490%. The value is read from
// the library before each step, and the percentage is cut off, not rounded.
inline std::vector<KeyCase> VolumeKeyCases() {
  // In the read-back case the scripted 0.5 answers both queries, even after a volume has been set.
  // Down therefore gives 40% and up gives 60%, not 50% again. Had the message used a value read
  // back after setting, both would say 50%.
  return {
      KeyCase{"up_from_0_8_stops_at_100",
              "",
              kUp + kUp + kUp,
              "\n[KEY] 音量: 90%\n\n[KEY] 音量: 100%\n\n[KEY] 音量: 100%\n",
              {"OpusPlayer_GetVolume(player)", "OpusPlayer_SetVolume(player, " + F(0.8f + 0.1f) + ")",
               "OpusPlayer_GetVolume(player)", "OpusPlayer_SetVolume(player, 1)",
               "OpusPlayer_GetVolume(player)", "OpusPlayer_SetVolume(player, 1)"}},
      KeyCase{
          "down_from_0_8_in_single_precision_steps", "",
          kDown + kDown + kDown + kDown + kDown + kDown + kDown + kDown + kDown,
          "\n[KEY] 音量: 70%\n\n[KEY] 音量: 59%\n\n[KEY] 音量: 49%\n\n[KEY] 音量: 39%\n\n[KEY] 音量: 29%\n"
          "\n[KEY] 音量: 19%\n\n[KEY] 音量: 9%\n\n[KEY] 音量: 0%\n\n[KEY] 音量: 0%\n",
          [] {
            // This lambda runs at once to build the 18 expected calls, a query and a set for each
            // of the nine presses. The values are computed because their rounding errors build up
            // from press to press.
            std::vector<std::string> calls;
            // This must stay a float. The second step gives 0.599999964, whose percentage is 59;
            // with doubles the logged digits would differ.
            float volume = 0.8f;
            for (int i = 0; i < 9; ++i) {
              // The seventh step leaves 0.099999987, slightly less than 0.1f, so the eighth would
              // be negative and becomes 0. The ninth stays at 0 but still makes both calls.
              volume = volume - 0.1f > 0.0f ? volume - 0.1f : 0.0f;
              calls.push_back("OpusPlayer_GetVolume(player)");
              calls.push_back("OpusPlayer_SetVolume(player, " + F(volume) + ")");
            }
            return calls;
          }()},
      KeyCase{"message_uses_the_new_value_not_a_read_back",
              "result OpusPlayer_GetVolume 0.5\n",
              kDown + kUp,
              "\n[KEY] 音量: 40%\n\n[KEY] 音量: 60%\n",
              {"OpusPlayer_GetVolume(player)", "OpusPlayer_SetVolume(player, " + F(0.5f - 0.1f) + ")",
               "OpusPlayer_GetVolume(player)", "OpusPlayer_SetVolume(player, " + F(0.5f + 0.1f) + ")"}},
      KeyCase{"down_has_no_upper_bound",
              "result OpusPlayer_GetVolume 5\n",
              kDown,
              "\n[KEY] 音量: 490%\n",
              {"OpusPlayer_GetVolume(player)", "OpusPlayer_SetVolume(player, " + F(5.0f - 0.1f) + ")"}}};
}

// A sets a segment from the position to 10 s later, cut at the total: 175000 gives 175000 to
// 180000. A start that is not before the end is refused without a call to SetRepeatSegment, and
// repeat stays off, so the next A reads the position again instead of clearing. Clearing needs no
// position. C places a cue 3 s ahead and refuses one past the end of the track.
inline std::vector<KeyCase> RepeatAndCuesKeyCases() {
  // In the numbering case the length is 17000. The first cue lands at 3000 with id 1, and three
  // seeks lead to 15000, where 18000 is past the end. That refusal uses up no id, so after going
  // back to 10000 the cue at 13000 gets id 2. The cases at INT32_MAX expect a refusal, which a sum
  // that wrapped to a negative number would not give.
  return {
      KeyCase{"ab_set_then_clear",
              "result OpusPlayer_GetPositionMs 65432\n",
              "Aa",
              "\n[KEY] A-B リピート 設定 [01:05.432 - 01:15.432]\n\n[KEY] A-B リピート 解除\n",
              {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)",
               "OpusPlayer_SetRepeatSegment(player, 65432, 75432)", "OpusPlayer_ClearRepeatSegment(player)"}},
      KeyCase{"ab_near_the_end_ends_at_the_total",
              "result OpusPlayer_GetPositionMs 175000\n",
              "A",
              "\n[KEY] A-B リピート 設定 [02:55.000 - 03:00.000]\n",
              {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)",
               "OpusPlayer_SetRepeatSegment(player, 175000, 180000)"}},
      KeyCase{"ab_at_the_end_is_refused_and_tried_again",
              "result OpusPlayer_GetPositionMs 180000\n",
              "AA",
              "\n[KEY] A-B リピート 設定失敗（範囲が無効）\n\n[KEY] A-B リピート 設定失敗（範囲が無効）\n",
              {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)",
               "OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)"}},
      KeyCase{"ab_with_no_length_is_refused",
              "result OpusPlayer_GetTotalMs 0\n",
              "A",
              "\n[KEY] A-B リピート 設定失敗（範囲が無効）\n",
              {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)"}},
      KeyCase{"ab_at_the_highest_position_is_refused",
              "result OpusPlayer_GetPositionMs 2147483647\nresult OpusPlayer_GetTotalMs 2147483647\n",
              "A",
              "\n[KEY] A-B リピート 設定失敗（範囲が無効）\n",
              {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)"}},
      // Positions come from the seeks (the fake reports the last seek), so that the status line's
      // own queries cannot take a scripted value meant for a command.
      KeyCase{"cues_are_numbered_without_gaps",
              "result OpusPlayer_GetTotalMs 17000\n",
              "C" + kRight + kRight + kRight + "c" + kLeft + "C",
              "\n[KEY] キューポイント追加 id=1 at 00:03.000\n\n[KEY] 早送り -> 00:05.000\n\n[KEY] 早送り "
              "-> 00:10.000\n"
              "\n[KEY] 早送り -> 00:15.000\n\n[KEY] キューポイント追加失敗（トラック終端を超える）\n"
              "\n[KEY] 巻き戻し -> 00:10.000\n\n[KEY] キューポイント追加 id=2 at 00:13.000\n",
              {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)",
               "OpusPlayer_AddCuePoint(player, 3000, 1)", "OpusPlayer_GetPositionMs(player)",
               "OpusPlayer_GetTotalMs(player)", "OpusPlayer_SeekMs(player, 5000)",
               "OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)",
               "OpusPlayer_SeekMs(player, 10000)", "OpusPlayer_GetPositionMs(player)",
               "OpusPlayer_GetTotalMs(player)", "OpusPlayer_SeekMs(player, 15000)",
               "OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)",
               "OpusPlayer_GetPositionMs(player)", "OpusPlayer_SeekMs(player, 10000)",
               "OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)",
               "OpusPlayer_AddCuePoint(player, 13000, 2)"},
              {"bgm.opus"}},
      KeyCase{"cue_just_before_the_end",
              "result OpusPlayer_GetPositionMs 176999\n",
              "C",
              "\n[KEY] キューポイント追加 id=1 at 02:59.999\n",
              {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)",
               "OpusPlayer_AddCuePoint(player, 179999, 1)"}},
      KeyCase{"cue_at_the_highest_position_is_refused",
              "result OpusPlayer_GetPositionMs 2147483647\nresult OpusPlayer_GetTotalMs 2147483647\n",
              "C",
              "\n[KEY] キューポイント追加失敗（トラック終端を超える）\n",
              {"OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)"}}};
}

// T asks for the tags again, although bring-up has already read them. A missing tag and an empty
// one both print as (なし); the script line for the artist has no text and so gives an empty one.
inline std::vector<KeyCase> InformationKeyCases() {
  // The album 100% must come out unchanged, which shows that tag text is not taken as a format
  // string. In scripts \\n reaches the fake as a backslash and an n, and becomes a line break in
  // the dump. A null text prints nothing under its heading, not even an empty line.
  return {
      KeyCase{"tags_absent",
              "",
              "T",
              "\n[TAG] --- OpusTags ---\n[TAG]  Title  : (なし)\n[TAG]  Artist : (なし)\n[TAG]  Album  : "
              "(なし)\n"
              "[TAG]  コメント数: 0 件\n",
              {"OpusPlayer_GetTitle(player)", "OpusPlayer_GetArtist(player)", "OpusPlayer_GetAlbum(player)",
               "OpusPlayer_GetCommentCount(player)"}},
      KeyCase{
          "tags_japanese_and_empty",
          "text OpusPlayer_GetTitle 夜の歌\ntext OpusPlayer_GetArtist\ntext OpusPlayer_GetAlbum 100%\n"
          "result OpusPlayer_GetCommentCount 2\n",
          "t",
          "\n[TAG] --- OpusTags ---\n[TAG]  Title  : 夜の歌\n[TAG]  Artist : (なし)\n[TAG]  Album  : 100%\n"
          "[TAG]  コメント数: 2 件\n",
          {"OpusPlayer_GetTitle(player)", "OpusPlayer_GetArtist(player)", "OpusPlayer_GetAlbum(player)",
           "OpusPlayer_GetCommentCount(player)"}},
      KeyCase{"debug_dump",
              "text OpusPlayer_DumpState pos=0\\nvol=0.8\n",
              "D",
              "\n[DEBUG] --- DumpState ---\npos=0\nvol=0.8\n[DEBUG] --- SIMD ---\nSIMD: fake\n",
              {"OpusPlayer_DumpState(player)", "Opus_DebugSimd()"}},
      KeyCase{"debug_dump_with_null_texts",
              "text OpusPlayer_DumpState @null\ntext Opus_DebugSimd @null\n",
              "d",
              "\n[DEBUG] --- DumpState ---\n[DEBUG] --- SIMD ---\n",
              {"OpusPlayer_DumpState(player)", "Opus_DebugSimd()"}}};
}

// A successful play is followed by a query for the number of active voices, a failed one by
// Opus_GetLastError, whose text ends the message. Handle 0 counts as success, so a test for a
// nonzero handle would be wrong.
inline std::vector<KeyCase> SoundEffectKeyCases() {
  // Without a path the key prints its message and calls nothing in the library. A pool that failed
  // to initialise does not disable the key: S still calls OpusSePool_Play and reports the error
  // from that call.
  return {KeyCase{"plays",
                  "result OpusSePool_Play 3\nresult OpusSePool_GetActiveCount 2\n",
                  "S",
                  "\n[KEY] SE 再生 (handle=3, 再生中=2)\n",
                  {"OpusSePool_Play(\"se.opus\", 1)", "OpusSePool_GetActiveCount()"}},
          KeyCase{"handle_0_is_a_voice",
                  "",
                  "s",
                  "\n[KEY] SE 再生 (handle=0, 再生中=1)\n",
                  {"OpusSePool_Play(\"se.opus\", 1)", "OpusSePool_GetActiveCount()"}},
          KeyCase{"fails",
                  "fail OpusSePool_Play se.opus: no free voice\n",
                  "S",
                  "\n[KEY] SE 再生 失敗: se.opus: no free voice\n",
                  {"OpusSePool_Play(\"se.opus\", 1)", "Opus_GetLastError()"}},
          KeyCase{"without_a_path", "", "S", "\n[KEY] SE ファイルが指定されていません\n", {}, {"bgm.opus"}},
          KeyCase{"after_a_failed_pool",
                  "fail OpusSePool_Init no voices\nfail OpusSePool_Play pool is down\n",
                  "s",
                  "\n[KEY] SE 再生 失敗: pool is down\n",
                  {"OpusSePool_Play(\"se.opus\", 1)", "Opus_GetLastError()"}}};
}

// X first asks whether a crossfade is running and starts one only if not, so the busy case ends
// after a single call. The 3000 passed on is the 3 seconds in the message. A failed start is
// followed by Opus_GetLastError.
inline std::vector<KeyCase> CrossfadeKeyCases() {
  // The repeated press sends next.opus both times, so the demo does not remember that it has
  // already switched. The fake's default answer lets the second press through. With no third path
  // even the IsCrossfading query is left out.
  return {KeyCase{"starts_and_asks_for_the_same_file_again",
                  "",
                  "Xx",
                  "\n[KEY] クロスフェード開始 (3秒)\n\n[KEY] クロスフェード開始 (3秒)\n",
                  {"OpusCrossfade_IsCrossfading(crossfade)",
                   "OpusCrossfade_CrossfadeTo(crossfade, \"next.opus\", 3000, 0)",
                   "OpusCrossfade_IsCrossfading(crossfade)",
                   "OpusCrossfade_CrossfadeTo(crossfade, \"next.opus\", 3000, 0)"}},
          KeyCase{"busy",
                  "result OpusCrossfade_IsCrossfading 1\n",
                  "X",
                  "\n[KEY] クロスフェード中です（完了後に操作してください）\n",
                  {"OpusCrossfade_IsCrossfading(crossfade)"}},
          KeyCase{"fails",
                  "fail OpusCrossfade_CrossfadeTo next.opus: not found\n",
                  "X",
                  "\n[KEY] クロスフェード失敗: next.opus: not found\n",
                  {"OpusCrossfade_IsCrossfading(crossfade)",
                   "OpusCrossfade_CrossfadeTo(crossfade, \"next.opus\", 3000, 0)", "Opus_GetLastError()"}},
          KeyCase{"without_a_path",
                  "",
                  "X",
                  "\n[KEY] クロスフェード先ファイルが指定されていません\n",
                  {},
                  {"bgm.opus", "se.opus"}}};
}

// Keys without a command must print nothing and call nothing. The list leaves out the letters that
// have commands, space, ESC (\x1b) and both arrow prefixes. H and K are included because, without
// a prefix, they must not act as the up and left arrows.
inline std::vector<KeyCase> InertKeyCases() {
  // The literal is split after \x1f because the B and E that follow are hex digits and would
  // extend the escape. In the prefixed case the second byte must be consumed with its prefix:
  // otherwise Page Down, 224 and Q, would quit, and Delete, 224 and S, would play a sound. The
  // length 14 covers seven pairs, and the 0 pair needs its own length because of the NUL.
  return {KeyCase{"unmapped_plain_keys",
                  "",
                  std::string("YyZz0123456789\n\r\t\b\x01\x02\x1a\x1c\x1d\x1e\x1f"
                              "BbEeGgHhJjKkNnRrUuVvWw"
                              "[\\]^_`!\"#$%&'()*+,-./:;<=>?@{|}~\x7f\xC8\xFF"),
                  "",
                  {}},
          KeyCase{"prefixed_keys_other_than_arrows",
                  "",
                  // Delete, Page Down, End, Page Up, Home, Insert, F1, and 0-prefixed Delete
                  std::string("\xE0S\xE0Q\xE0O\xE0I\xE0G\xE0R\xE0;", 14) + std::string("\0S", 2),
                  "",
                  {}}};
}

}  // namespace demo_test
