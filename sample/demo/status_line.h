// The one-line player status, rewritten in place. Main thread (the key loop).
#pragma once

#include "binding/playback_api.h"

// Prints "\r  [position / total]  音量: ...  パン: ...  速度: ...x  [MUTE][PAUSE]     " without a
// newline and flushes standard output. On a terminal the line is cut to one column less than its
// width (trailing blanks first); pipes and files get it whole. With a null player: no call, no
// output, no flush.
void PrintStatusLine(const ApiTable& api, PlayerHandle player);
