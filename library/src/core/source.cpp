/*
 * Turns a file, a memory block or a host stream into the shared bytes, length and tags of one Opus
 * stream, with its decoded PCM on request. Load or Abandon ends the loading state, writing it last
 * so that a reader who sees it change may use the other fields. PCM goes through DecodeCounted,
 * from Load or from the first Clip call, and is charged to a budget.
 */
#include "core/source.h"

#include <utility>

#include "core/audio_format.h"
#include "io/opus_source.h"

namespace tavrine {

// The kind is read from input_, the member, because input has been moved from; this relies on
// input_ being declared before streamPending_.
Source::Source(SourceInput input, bool decode)
    : input_(std::move(input)), decode_(decode), streamPending_(input_.kind == SourceInput::Kind::kIo) {}

Source::~Source() {
  if (streamPending_) CloseHostStream(input_.io);
}

bool Source::Fail(std::string cause) {
  error_ = std::move(cause);
  bytes_.reset();
  tags_.reset();
  // Stored last, with release order: a thread that reads kFailed through state() also sees the
  // finished error_.
  state_.store(State::kFailed, std::memory_order_release);
  return false;
}

void Source::Abandon(const char* why) {
  if (streamPending_) {
    // Cleared before the close, so the destructor does not close the stream a second time.
    streamPending_ = false;
    CloseHostStream(input_.io);
  }
  input_ = SourceInput{};
  Fail(why);
}

bool Source::Load(FileBytesCache& files, const std::shared_ptr<PcmBudget>& budget) {
  std::string cause;
  FileBytes bytes;
  switch (input_.kind) {
    case SourceInput::Kind::kFile:
      if (!Cancelled()) bytes = files.Open(input_.fileSystemPath, &cause);
      break;
    case SourceInput::Kind::kMemory:
      bytes = std::move(input_.bytes);
      if (!bytes || bytes->empty()) cause = "empty stream, not an Opus stream (OP_ENOTFORMAT)";
      break;
    case SourceInput::Kind::kIo:
      bytes = ReadHostStream(input_.io, &cancel_, &cause);
      // Cleared only after the read: if that throws, the flag still stands and Abandon or the
      // destructor closes the stream.
      streamPending_ = false;
      CloseHostStream(input_.io);  // once, read to the end or not
      break;
  }
  input_ = SourceInput{};
  // Tested before the bytes, so an interrupted or skipped read is reported as a cancellation and
  // not as a read error.
  if (Cancelled()) return Fail("cancelled (the source was destroyed while loading)");
  if (!bytes || (bytes->empty() && cause.empty())) return Fail(cause.empty() ? "empty stream" : cause);
  std::unique_ptr<OpusSource> opened = OpusSource::OpenMemory(bytes, &cause);
  if (!opened) return Fail(cause);
  // Must be set before the decode below, since DecodeCounted opens its own decoder over bytes_.
  bytes_ = std::move(bytes);
  totalSamples_ = opened->TotalSamples();
  tags_ = opened->SharedTags();
  if (decode_) {
    std::shared_ptr<const SeClip> clip = DecodeCounted(budget, &cause);
    if (!clip) return Fail(Cancelled() ? "cancelled (the source was destroyed while decoding)" : cause);
    std::lock_guard<std::mutex> lock(clipMutex_);
    clip_ = std::move(clip);
  }
  state_.store(State::kReady, std::memory_order_release);
  return true;
}

std::shared_ptr<const SeClip> Source::DecodeCounted(const std::shared_ptr<PcmBudget>& budget,
                                                    std::string* cause) {
  std::unique_ptr<OpusSource> decoder = OpusSource::OpenMemory(bytes_, cause);
  if (!decoder) return nullptr;
  const int64_t total = decoder->TotalSamples();
  // One minute at 48 kHz is 2,880,000 samples, so 11,520,000 bytes for each channel; a length of
  // zero or less counts as 0.
  const uint64_t need = static_cast<uint64_t>(total > 0 ? total : 0) * kChannels * sizeof(float);
  if (need > budget->Limit()) return DecodeClip(*decoder, budget->Limit(), cause);  // names the limit
  const auto reserved = static_cast<size_t>(need);
  if (!budget->Reserve(reserved)) {
    *cause = "the decoded sources hold " + std::to_string(budget->Reserved() >> 20) +
             " MiB of the SE cache's " + std::to_string(budget->Limit() >> 20) + " MiB; this one needs " +
             std::to_string(need >> 20) + " MiB more";
    return nullptr;
  }
  std::shared_ptr<const SeClip> clip = DecodeClip(*decoder, budget->Limit(), cause, &cancel_);
  if (!clip) {
    budget->Release(reserved);
    return nullptr;
  }
  // The reservation lasts as long as the PCM, which SE voices may hold past the source.
  const SeClip* raw = clip.get();
  // The deleter owns the real clip and a reference to the budget, so the budget outlives the PCM
  // charged to it. raw is taken beforehand because the capture empties clip.
  return std::shared_ptr<const SeClip>(raw,
                                       [clip = std::move(clip), budget, reserved](const SeClip*) mutable {
                                         // The PCM goes first, so its bytes are not given back
                                         // while still in use.
                                         clip.reset();
                                         budget->Release(reserved);
                                       });
}

std::shared_ptr<const SeClip> Source::Clip(const std::shared_ptr<PcmBudget>& budget, std::string* cause) {
  std::lock_guard<std::mutex> lock(clipMutex_);
  // Decoding under the lock makes a second caller wait and share the result. A failure leaves
  // clip_ null, so the next call tries again.
  if (!clip_) clip_ = DecodeCounted(budget, cause);
  return clip_;
}

size_t Source::ClipBytes() {
  std::lock_guard<std::mutex> lock(clipMutex_);
  return clip_ ? clip_->Bytes() : 0;
}

}  // namespace tavrine
