// Writes interleaved float PCM at 48 kHz to an Ogg Opus file with Vorbis-style comments.
// Used at build time by the demo track and test fixture generators; any thread, no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tavrine {

// One comment, written as KEY=value (the value may be empty). Keys must not contain '='.
struct OpusComment {
  std::string key;
  std::string value;
};

struct OpusWriteOptions {
  int bitrate = 0;      // bits per second for the whole stream; 0 = 64 kbps per channel
  int complexity = 10;  // 0..10
};

// Encodes `pcm` (frames * channels interleaved samples in [-1, 1], 48 kHz) with 1 to 8 channels
// (1 and 2 as mapping family 0, more as family 1 surround). Comments are written in order.
// Returns true on success; on failure returns false and sets `*error` (when not null).
bool WriteOpusFile(const std::string& path, const std::vector<float>& pcm, int channels,
                   const std::vector<OpusComment>& comments, const OpusWriteOptions& options = {},
                   std::string* error = nullptr);

}  // namespace tavrine
