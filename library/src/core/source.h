// A source: the compressed bytes of one Opus stream, read once (from a file, from the host's
// memory or from its own IO) and shared by every player, crossfade deck and SE voice that plays
// it. Immutable once loaded: the bytes, the length and the tags never change, so any number of
// threads read them without a lock. With decode (TAVRINE_SOURCE_DECODE), or from its first SE
// play, it also keeps its whole decoded PCM, counted against the SE cache's limit (PcmBudget).
//
// A source is reference-counted: the handle table holds one reference, a call using it another,
// the loader a third while it loads. The players and decks that loaded it hold only its bytes
// (each opens its own decoder over them) and the SE voices its PCM, so destroying the handle
// never cuts what plays.
//
// Life: made loading, then ready or failed exactly once by Load, on one thread (the create
// call's, or the loader thread's). Until then only Cancel, Cancelled and state() may be called
// from other threads; from then on every getter from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "io/file_bytes.h"
#include "io/host_stream.h"
#include "io/se_clip_cache.h"

namespace tavrine {

struct OpusTagsInfo;

// What a source is read from.
struct SourceInput {
  enum class Kind { kFile, kMemory, kIo };
  Kind kind = Kind::kMemory;
  std::string fileSystemPath;  // kFile: read through the file bytes cache
  FileBytes bytes;             // kMemory: the copy made in the create call
  HostStream io;               // kIo: read to the end, then closed
};

class Source {
 public:
  static constexpr uint32_t kAsync = 1, kDecode = 2;  // TAVRINE_SOURCE_ASYNC, TAVRINE_SOURCE_DECODE
  enum class State : int32_t { kFailed = -1, kLoading = 0, kReady = 1 };

  Source(SourceInput input, bool decode);
  // Closes a host stream that was never read (a load that did not run and was not abandoned).
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Reads the bytes, opens them (the checks of a file load) and, with decode, decodes them whole;
  // then the source is ready (true) or failed (false, Error() says why). A host stream's
  // callbacks run only inside, and its close exactly once, before the state changes.
  bool Load(FileBytesCache& files, const std::shared_ptr<PcmBudget>& budget);
  // For a load that will not run (the loader stopping): closes a host stream, and the source
  // fails with `why`.
  void Abandon(const char* why);
  // Any thread: a load in progress stops at its next read (or decoded packet) and fails.
  void Cancel() { cancel_.store(true, std::memory_order_relaxed); }
  bool Cancelled() const { return cancel_.load(std::memory_order_relaxed); }

  State state() const { return state_.load(std::memory_order_acquire); }
  // Failed: why, e.g. "not an Opus stream (OP_ENOTFORMAT)".
  const std::string& Error() const { return error_; }
  // Ready only: the bytes, the length in 48 kHz samples, and the stream's tags (shared with the
  // OpusSource that opened it; looked up with io/stream_tags.h, as a player's are).
  const FileBytes& Bytes() const { return bytes_; }
  int64_t TotalSamples() const { return totalSamples_; }
  const OpusTagsInfo& Tags() const { return *tags_; }
  // Ready only: the whole stream decoded for the SE pool, kept with the source: the one decoded
  // by Load, else decoded now on the calling thread (once; a second caller waits for it). Null
  // with `cause` when it would not fit the budget or does not decode.
  std::shared_ptr<const SeClip> Clip(const std::shared_ptr<PcmBudget>& budget, std::string* cause);
  // Bytes of decoded PCM kept now (0 without).
  size_t ClipBytes();

 private:
  bool Fail(std::string cause);
  // Decodes the whole stream from its bytes, its PCM reserved in `budget` until freed.
  std::shared_ptr<const SeClip> DecodeCounted(const std::shared_ptr<PcmBudget>& budget, std::string* cause);

  SourceInput input_;  // the loading thread's until Load or Abandon
  const bool decode_;
  bool streamPending_ = false;  // a host stream not closed yet; the loading thread's
  std::atomic<bool> cancel_{false};
  std::atomic<State> state_{State::kLoading};
  // Written by the loading thread before the state leaves kLoading, constant afterwards.
  std::string error_;
  FileBytes bytes_;
  int64_t totalSamples_ = 0;
  std::shared_ptr<const OpusTagsInfo> tags_;
  std::mutex clipMutex_;
  std::shared_ptr<const SeClip> clip_;  // clipMutex_
};

}  // namespace tavrine
