#include "demo/player_callbacks.h"

#include "common/console_output.h"

// Each message begins with a newline so that it starts below the status line.
void OnPlaybackStarted(void*) {
  PrintNarrow("\n[CALLBACK] 再生開始\n");
}

void OnPlaybackStopped(void*) {
  PrintNarrow("\n[CALLBACK] 再生停止\n");
}

void OnStreamEnded(void*) {
  PrintNarrow("\n[CALLBACK] ストリーム終端\n");
}

void OnCuePoint(int32_t cueId, void*) {
  PrintNarrow("\n[CALLBACK] キューポイント通過 id=%d\n", static_cast<int>(cueId));
}
