#include "demo/status_line.h"

#include <cstdio>

#include "common/console_output.h"
#include "common/time_text.h"
#include "common/volume_percent.h"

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
  PrintNarrow("\r  [%s / %s]  音量: %3d%%  パン: %+.1f  速度: %.2fx  %s%s     ",
              FormatTimeMs(positionMs).chars, FormatTimeMs(totalMs).chars,
              static_cast<int>(VolumePercent(volume)), static_cast<double>(pan), static_cast<double>(rate),
              muteText, pauseText);
  std::fflush(stdout);
}
