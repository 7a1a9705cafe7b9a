// A single-producer single-consumer ring of decoded chunks: the decode worker writes, the audio
// thread reads. Lock-free, no allocation after construction. Each chunk carries the source
// position of its frames, so the reader knows what it is playing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tavrine {

struct AudioChunk {
  static constexpr int kMaxFrames = 256;
  std::array<float, 2 * kMaxFrames> samples;  // interleaved stereo
  int frames = 0;
  uint32_t epoch = 0;        // which request (load, seek, rate change) produced it
  double startPosition = 0;  // source sample (48 kHz) of frame 0
  double step = 1;           // source samples per frame (the rate)
  bool endOfStream = false;  // the stream ends after this chunk
};

class ChunkRing {
 public:
  static constexpr uint32_t kChunks = 32;  // 32 * 256 frames = 170 ms ahead

  // Producer: the chunk to fill, or null when the ring is full. Commit publishes it.
  AudioChunk* BeginWrite() {
    uint32_t w = write_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= kChunks) return nullptr;
    return &chunks_[w % kChunks];
  }
  void CommitWrite() { write_.store(write_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // Consumer: the oldest chunk, or null when empty. Pop releases it to the producer.
  AudioChunk* Front() {
    uint32_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return nullptr;
    return &chunks_[r % kChunks];
  }
  void PopFront() { read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  uint32_t Size() const {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
  }

 private:
  std::array<AudioChunk, kChunks> chunks_;
  alignas(64) std::atomic<uint32_t> write_{0};
  alignas(64) std::atomic<uint32_t> read_{0};
};

}  // namespace tavrine
