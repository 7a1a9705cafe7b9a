// A single-producer single-consumer ring of decoded chunks: the decode worker writes, the audio
// thread reads. Lock-free, no allocation after construction. Each chunk carries the source
// position of its frames, so the reader knows what it is playing, and its place on the reader's
// timeline, so that data decoded again (after a loop or repeat-segment change) can be joined to
// the data playing now at the same frame.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace tavrine {

struct AudioChunk {
  static constexpr int kMaxFrames = 256;
  std::array<float, 2 * kMaxFrames> samples;  // interleaved stereo
  int frames = 0;
  uint32_t epoch = 0;        // which request (load, seek, rate change, re-decode) produced it
  uint64_t timeline = 0;     // reader's frame count at frame 0 (see Player: a re-decode keeps it)
  double startPosition = 0;  // source sample (48 kHz) of frame 0
  double step = 1;           // source samples per frame (the rate)
  // A loop shorter than a chunk wraps inside it, as often as it needs: frame i stands for source
  // position Fold(startPosition + step * i), folded into [wrapStart, wrapEnd) past wrapEnd.
  double wrapStart = 0, wrapEnd = 0;  // wrapEnd 0: no wrap inside
  bool endOfStream = false;           // the stream ends after this chunk
  // The channel count of the chained link the frames come from, which sets the pan law.
  int channels = 2;

  double Fold(double x) const {
    if (wrapEnd <= wrapStart || x < wrapEnd) return x;
    return wrapStart + std::fmod(x - wrapEnd, wrapEnd - wrapStart);
  }
};

class ChunkRing {
 public:
  // The decoder keeps kAheadChunks (40 * 256 frames = 213 ms) of one request ahead of the
  // reader. The ring holds 128 chunks, more than three times that, so the data of a newer request
  // (one decoded again after a loop or segment change, or two such in a row) can queue behind a
  // full lookahead of the data it replaces. A power of two, so that the indices may wrap around.
  static constexpr uint32_t kAheadChunks = 40;
  static constexpr uint32_t kCapacity = 128;
  static_assert(kCapacity >= 3 * kAheadChunks, "two re-decodes in a row queue behind a lookahead");
  // The decoder refills in blocks of kRefillChunks (18 * 256 frames = 96 ms): the audio thread
  // wakes it when fewer than kRefillMark chunks are queued, so a full block fits below the
  // lookahead and 117 ms still play while it decodes: time for the decode threads to serve
  // every other player first, even when all of them ran low at once (started together) and the
  // threads are 80 % busy.
  static constexpr uint32_t kRefillChunks = 18;
  static constexpr uint32_t kRefillMark = kAheadChunks - kRefillChunks;

  // Producer: the chunk to fill, or null when the ring is full. Commit publishes it.
  AudioChunk* BeginWrite() {
    uint32_t w = write_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= kCapacity) return nullptr;
    return &chunks_[w % kCapacity];
  }
  void CommitWrite() { write_.store(write_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // Consumer: the oldest chunk, or null when empty. Pop releases it to the producer.
  AudioChunk* Front() { return At(0); }
  // Consumer: the chunk `index` places behind the oldest, or null when fewer are queued.
  AudioChunk* At(uint32_t index) {
    uint32_t r = read_.load(std::memory_order_relaxed);
    if (write_.load(std::memory_order_acquire) - r <= index) return nullptr;
    return &chunks_[(r + index) % kCapacity];
  }
  void PopFront() { read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  uint32_t Size() const {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
  }

 private:
  std::array<AudioChunk, kCapacity> chunks_;
  alignas(64) std::atomic<uint32_t> write_{0};
  alignas(64) std::atomic<uint32_t> read_{0};
};

}  // namespace tavrine
