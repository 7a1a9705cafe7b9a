/*
 * Turns a whole Opus stream into a float PCM clip in memory and keeps such clips in a byte-bounded
 * cache that evicts the least recently used first. Decoding checks the size limit before it
 * allocates, and gives null with `cause` on failure. The cache's room shrinks by what is reserved
 * on a shared PcmBudget, which is consulted when a clip is inserted.
 */
#include "io/se_clip_cache.h"

#include <algorithm>

#include "core/audio_format.h"
#include "io/opus_source.h"

namespace tavrine {

std::shared_ptr<const SeClip> DecodeSeClip(const char16_t* path, FileBytesCache& files, size_t maxBytes,
                                           std::string* cause) {
  std::unique_ptr<OpusSource> source = OpusSource::OpenFile(path, files, cause);
  if (!source) return nullptr;
  return DecodeClip(*source, maxBytes, cause);
}

std::shared_ptr<const SeClip> DecodeClip(OpusSource& source, size_t maxBytes, std::string* cause,
                                         const std::atomic<bool>* cancel) {
  const int64_t total = source.TotalSamples();
  const uint64_t bytes = static_cast<uint64_t>(total > 0 ? total : 0) * kChannels * sizeof(float);
  // Judged from the header's length, before any memory is taken: 10 s at 48 kHz in two channels is
  // 480000 * 2 * 4 = 3840000 bytes.
  if (bytes > maxBytes) {
    *cause = "too long for a sound effect (" + std::to_string(total / kSampleRate) +
             " s decoded would need " + std::to_string(bytes >> 20) + " MiB; the cache holds " +
             std::to_string(maxBytes >> 20) + " MiB)";
    return nullptr;
  }
  auto clip = std::make_shared<SeClip>();
  clip->samples.resize(static_cast<size_t>(total) * kChannels);
  int64_t done = 0;
  while (done < total) {
    // Looked at before each read, so a cancel waits for at most one read.
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      *cause = "cancelled";
      return nullptr;
    }
    const int64_t want = std::min<int64_t>(total - done, kMaxPacketFrames);
    const int n = source.Read(clip->samples.data() + kChannels * done, static_cast<int>(want));
    if (n < 0) {
      *cause = std::string("decoding failed (") + OpusErrorName(n) + ")";
      return nullptr;
    }
    if (n == 0) break;  // shorter than its header said: keep what decoded
    done += n;
  }
  if (done == 0) {
    *cause = "the stream holds no audio";
    return nullptr;
  }
  clip->samples.resize(static_cast<size_t>(done) * kChannels);
  clip->samples.shrink_to_fit();
  clip->frames = done;
  // The source's layout, not the stride of `samples`, which holds kChannels floats per frame even
  // for mono.
  clip->channels = source.Channels() == 1 ? 1 : 2;
  return clip;
}

bool PcmBudget::Reserve(size_t bytes) {
  size_t reserved = reserved_.load(std::memory_order_relaxed);
  do {
    // Subtracting from the limit keeps the test from overflowing; a failed exchange reloads
    // `reserved`, so the test runs again.
    if (bytes > limit_ || reserved > limit_ - bytes) return false;
  } while (!reserved_.compare_exchange_weak(reserved, reserved + bytes, std::memory_order_relaxed));
  return true;
}

std::shared_ptr<const SeClip> SeClipCache::Find(const std::u16string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // Splicing moves the node without invalidating iterators, so `index_` stays right.
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->clip;
}

void SeClipCache::Insert(const std::u16string& key, std::shared_ptr<const SeClip> clip) {
  // Capped so the subtraction cannot wrap: 80 reserved against a capacity of 64 leaves 0.
  const size_t shared = shared_ ? std::min(shared_->Reserved(), capacity_) : 0;
  const size_t capacity = capacity_ - shared;
  if (!clip || clip->Bytes() > capacity) return;
  if (auto it = index_.find(key); it != index_.end()) {
    bytes_ -= it->second->clip->Bytes();
    entries_.erase(it->second);
    index_.erase(it);
  }
  while (!entries_.empty() && bytes_ + clip->Bytes() > capacity) {
    bytes_ -= entries_.back().clip->Bytes();
    // Before pop_back, which destroys the key used here.
    index_.erase(entries_.back().key);
    entries_.pop_back();
  }
  bytes_ += clip->Bytes();
  entries_.push_front(Entry{key, std::move(clip)});
  index_[key] = entries_.begin();
}

}  // namespace tavrine
