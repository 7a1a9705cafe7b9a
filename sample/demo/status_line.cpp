#include "demo/status_line.h"

#include <cstdio>
#include <string>

#include "common/console_output.h"
#include "common/time_text.h"
#include "common/volume_percent.h"
#include "platform/wide_output.h"

void PrintStatusLine(const ApiTable& api, PlayerHandle player) {
  if (player == nullptr) return;

  const int32_t positionMs = api.OpusPlayer_GetPositionMs(player);
  const int32_t totalMs = api.OpusPlayer_GetTotalMs(player);
  const float volume = api.OpusPlayer_GetVolume(player);
  const float pan = api.OpusPlayer_GetPan(player);
  const float rate = api.OpusPlayer_GetPlaybackRate(player);
  const bool muted = api.OpusPlayer_IsMuted(player) != 0;
  const bool paused = api.OpusPlayer_IsPaused(player) != 0;

  // Each marker's blank has the marker's width, so the line keeps its length.
  const char* muteText = muted ? "[MUTE]" : "      ";
  const char* pauseText = paused ? "[PAUSE]" : "       ";
  std::string line = FormatNarrow("\r  [%s / %s]  音量: %3d%%  パン: %+.1f  速度: %.2fx  %s%s     ",
                                  FormatTimeMs(positionMs).chars, FormatTimeMs(totalMs).chars,
                                  static_cast<int>(VolumePercent(volume)), static_cast<double>(pan),
                                  static_cast<double>(rate), muteText, pauseText);
  // On a terminal the line stays short of its last column: a line that reaches the edge wraps
  // (at once on some consoles, at the next character on others), and the next "\r" would then
  // rewrite only the wrapped rest, leaving a new line behind on every refresh. What does not
  // fit is left out: trailing blanks first, then the end of the content, by display columns.
  // Pipes and files get every byte.
  const int columns = ConsoleColumns();
  if (columns > 0) line = CutToColumns(line, columns - 1);
  WriteNarrow(line);
  std::fflush(stdout);
}
