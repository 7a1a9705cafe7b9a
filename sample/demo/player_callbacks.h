// The four player event callbacks. The library calls them on a thread of its own, at any time
// after registration; each makes one formatted write and touches no data of the demo.
#pragma once

#include <cstdint>

void OnPlaybackStarted(void* user);
void OnPlaybackStopped(void* user);
void OnStreamEnded(void* user);
void OnCuePoint(int32_t cueId, void* user);
