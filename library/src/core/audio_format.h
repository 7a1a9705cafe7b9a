// The one output format of the library and the constants every part of the mix shares.
#pragma once

namespace tavrine {

constexpr int kSampleRate = 48000;  // every stream is decoded (and resampled by opusfile) to it
constexpr int kChannels = 2;        // the mix is interleaved stereo float
constexpr int kSamplesPerMs = kSampleRate / 1000;
// Click-free switches (play, pause, stop, seek, voice steals) ramp over 5 ms.
constexpr int kRampFrames = 5 * kSamplesPerMs;
// The longest Opus packet: 120 ms at 48 kHz, the most one decode call returns per channel.
constexpr int kMaxPacketFrames = 120 * kSamplesPerMs;
// One audio period, 10 ms: the device's buffer and the step of an offline render.
constexpr int kPeriodFrames = 10 * kSamplesPerMs;
// The most a start heard after its frame is caught up (300 ms): a player or sound effect heard
// later than that plays from its beginning instead.
constexpr int kStartCatchUpFrames = 300 * kSamplesPerMs;

}  // namespace tavrine
