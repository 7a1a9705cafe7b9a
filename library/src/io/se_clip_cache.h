// Decoded sound effects, kept so that a sound played again touches no disk and decodes nothing.
//
// A clip is a whole file decoded to interleaved stereo float at 48 kHz. The cache holds clips
// up to a byte budget and drops the least recently used first. It only drops its own reference:
// a voice still playing a clip keeps it alive through its own shared_ptr.
//
// Threads: not thread-safe; the SE pool calls it under its own lock, never on the audio thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/file_bytes.h"

namespace tavrine {

struct SeClip {
  std::vector<float> samples;  // interleaved stereo
  int64_t frames = 0;
  int channels = 2;  // of the stream (1: mono, decoded to both sides): for the pan law
  size_t Bytes() const { return samples.size() * sizeof(float); }
};

class OpusSource;

// Opens (its bytes through `files`) and decodes a whole file on the calling thread. `maxBytes`
// bounds the decoded size (longer files are refused before decoding). On failure returns null
// and sets `cause`.
std::shared_ptr<const SeClip> DecodeSeClip(const char16_t* path, FileBytesCache& files, size_t maxBytes,
                                           std::string* cause);
// The same from an opened stream, read from where it stands (its start when just opened). A
// set `*cancel` stops it between packets: null, with "cancelled" as the cause.
std::shared_ptr<const SeClip> DecodeClip(OpusSource& source, size_t maxBytes, std::string* cause,
                                         const std::atomic<bool>* cancel = nullptr);

// The decoded PCM kept outside the SE cache (with the library's sources), counted against the
// cache's limit: a reservation that would pass the limit is refused, and the cache keeps its own
// clips within what the reservations leave. Any thread (atomic).
class PcmBudget {
 public:
  explicit PcmBudget(size_t limitBytes) : limit_(limitBytes) {}
  // Reserves `bytes`; false (nothing reserved) when the reservations would pass the limit.
  bool Reserve(size_t bytes);
  void Release(size_t bytes) { reserved_.fetch_sub(bytes, std::memory_order_relaxed); }
  size_t Reserved() const { return reserved_.load(std::memory_order_relaxed); }
  size_t Limit() const { return limit_; }

 private:
  const size_t limit_;
  std::atomic<size_t> reserved_{0};
};

class SeClipCache {
 public:
  // `shared`, when given, holds PCM kept elsewhere that counts against the same capacity.
  explicit SeClipCache(size_t capacityBytes, const PcmBudget* shared = nullptr)
      : capacity_(capacityBytes), shared_(shared) {}

  // The cached clip of `key`, marked most recently used; null when absent.
  std::shared_ptr<const SeClip> Find(const std::u16string& key);
  // Stores a clip, dropping least recently used ones until it fits. A clip larger than the
  // whole budget (less what the shared budget holds) is not stored.
  void Insert(const std::u16string& key, std::shared_ptr<const SeClip> clip);

  size_t capacity() const { return capacity_; }
  size_t bytes() const { return bytes_; }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::u16string key;
    std::shared_ptr<const SeClip> clip;
  };
  size_t capacity_;
  const PcmBudget* shared_;
  size_t bytes_ = 0;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::u16string, std::list<Entry>::iterator> index_;
};

}  // namespace tavrine
