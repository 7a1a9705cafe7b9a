// The output clock: frames counted as they leave the library, after the master limiter.
//
// The mixer counts the frames it mixes (Mixer::RenderedFrames, from 0 at init); the limiter
// delays what it mixes by Mixer::kLookAheadFrames, so output frame F carries mixer frame
// F - kLookAheadFrames, and the first kLookAheadFrames output frames of an init carry none (the
// delay's silence: mixer frames below 0). A sound meant to leave on output frame F is mixed from
// mixer frame MixerFrameOfOutput(F) on.
#pragma once

#include <cstdint>

#include "core/mixer.h"

namespace tavrine {

// The mixer frame that leaves the library as output frame `outputFrame` (negative: none did).
constexpr int64_t MixerFrameOfOutput(int64_t outputFrame) {
  return outputFrame - Mixer::kLookAheadFrames;
}

// The output frame that carries mixer frame `mixerFrame`.
constexpr int64_t OutputFrameOfMixer(int64_t mixerFrame) {
  return mixerFrame + Mixer::kLookAheadFrames;
}

}  // namespace tavrine
