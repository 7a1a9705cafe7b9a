// The interactive loop: refreshes the status line every 200 ms and runs one command per key as
// soon as it arrives, asleep in between (no polling timer). Main thread.
#pragma once

#include "binding/playback_api.h"

// Returns only when Esc, Q or q is read (on POSIX also at the end of piped input). `crossfade`,
// `sePath` and `nextPath` may be null; the commands that need them then say so and call nothing.
void RunKeyCommandLoop(const ApiTable& api, PlayerHandle player, CrossfadeHandle crossfade,
                       const WideChar* sePath, const WideChar* nextPath);
