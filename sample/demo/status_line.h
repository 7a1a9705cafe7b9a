// The one-line player status, rewritten in place. Main thread (the key loop).
#pragma once

#include "binding/playback_api.h"

// Prints "\r  [position / total]  音量: ...  パン: ...  速度: ...x  [MUTE][PAUSE]     " without a
// newline and flushes standard output. With a null player: no call, no output, no flush.
void PrintStatusLine(const ApiTable& api, PlayerHandle player);
