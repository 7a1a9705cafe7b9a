// The decode side of a player, run by the decode worker: decodes the stream (through the
// stretcher when the rate is not 1, wrapping at loop and segment ends) into the ring, a block at
// a time, up to the ring's lookahead. Everything here is under the decode lock; the controls are
// read, once a call, from what the audio thread published (no lock it takes).
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>

#include "core/player_impl.h"

namespace tavrine {

Player::Impl::Impl(LibraryContext& c) : context(c), mixer(c.mixer()) {
  ShowState();  // nothing else sees it yet: the decode side's first read finds these controls
}
Player::Impl::~Impl() = default;

bool Player::Impl::Fill() {
  std::lock_guard<std::mutex> decodeLock(decodeMutex);
  return DecodeAhead(ChunkRing::kAheadChunks, ChunkRing::kRefillChunks);
}

// Chunks of the current request queued ahead of the audio thread, as DecodeAhead counts them,
// from the ring's indices and the copies of the decode side's state: no lock. A request the
// decode side has not begun is due at once.
uint32_t Player::Impl::Urgency() const noexcept {
  if (!view.hasSource.load(std::memory_order_relaxed)) return DecodeJob::kNoWork;
  if (requestedEpoch.load(std::memory_order_acquire) != decodedEpoch.load(std::memory_order_acquire))
    return 0;
  if (decodedEnd.load(std::memory_order_relaxed)) return DecodeJob::kNoWork;
  // A ring full of older requests' data counts as short of this one's: Fill then finds no room,
  // says so (ringWasFull) and is not called again before the audio thread wakes the worker.
  const uint32_t ahead = std::min(ring.Size(), decodedChunks.load(std::memory_order_relaxed));
  return ahead >= ChunkRing::kAheadChunks ? DecodeJob::kNoWork : ahead;
}

bool Player::Impl::DecodeAhead(uint32_t aheadChunks, uint32_t maxChunks) {
  if (!source) return false;
  const Snapshot s = published.Read();
  if (s.request.epoch != decodeEpoch && !ResetDecoder(s)) return false;
  // A lookahead of this request's data. It queues behind older data the audio thread has not
  // dropped yet (the newest chunks are this request's): a re-decode must be there before the
  // old data reaches the point where the two part.
  for (uint32_t made = 0; !decodeEnded && std::min(ring.Size(), decodeChunks) < aheadChunks; ++made) {
    if (made == maxChunks) return true;  // one block a call (see DecodeWorker)
    AudioChunk* chunk = ring.BeginWrite();
    if (!chunk) {
      ringWasFull.store(true);  // the audio thread wakes the worker again once it frees a chunk
      break;
    }
    chunk->epoch = decodeEpoch;
    chunk->timeline = decodeTimeline;
    chunk->wrapStart = chunk->wrapEnd = 0;
    chunk->endOfStream = false;
    if (s.rate == 1.0f)
      ProduceDirect(chunk, s);
    else
      ProduceStretched(chunk, s);
    decodeTimeline += static_cast<uint64_t>(chunk->frames);
    ++decodeChunks;
    ring.CommitWrite();
    decodedChunks.store(decodeChunks, std::memory_order_relaxed);
    decodedEnd.store(decodeEnded, std::memory_order_relaxed);
  }
  return false;
}

bool Player::Impl::ResetDecoder(const Snapshot& s) {
  decodeEpoch = s.request.epoch;
  decodeEnded = false;
  // A re-decode goes on from the source position heard at the audio thread's next frame.
  const bool joins = s.request.from == Request::From::kJoin;
  int64_t start = std::clamp<int64_t>(joins ? std::llround(s.position) : s.request.target, 0, s.total);
  decodeTimeline = joins ? s.timeline : 0;
  decodeChunks = 0;
  decodedChunks.store(0, std::memory_order_relaxed);
  decodedEnd.store(false, std::memory_order_relaxed);
  decodedEpoch.store(decodeEpoch, std::memory_order_release);
  if (start >= s.total && s.loop) start = 0;
  decodePosition = start;
  fromLoopCache = false;
  if (!s.loop && s.segmentStart < 0 && !loopCache.empty()) {
    std::vector<float>().swap(loopCache);  // nothing wraps any more: give the memory back
    loopCacheStart = loopCacheEnd = -1;
  }
  if (start < s.total) source->Seek(start);
  stretchStart = static_cast<double>(start);
  inputFed = outputMade = 0;
  inputEnded = false;
  wraps.clear();
  if (s.rate != 1.0f) {
    if (!stretcher) stretcher = std::make_unique<soundtouch::SoundTouch>();
    stretcher->clear();
    stretcher->setSampleRate(kSampleRate);
    stretcher->setChannels(2);
    stretcher->setPitch(1.0);
    if (s.mode == RateMode::kStretch) {
      stretcher->setRate(1.0);
      stretcher->setTempo(s.rate);
    } else {
      stretcher->setTempo(1.0);
      stretcher->setRate(s.rate);
    }
    stretcher->setSetting(SETTING_USE_QUICKSEEK, s.highQuality ? 0 : 1);
    stretcher->setSetting(SETTING_USE_AA_FILTER, 1);
  }
  return true;
}

// Reads up to maxFrames source frames, wrapping at the repeat segment's end or, with loop on, at
// the stream's end, as often as the frames asked for need: a loop shorter than the request wraps
// many times. All wraps after the first frame stay in one region, so the frames map to positions
// as Span says; it stops early before a wrap into another region. Positions are the stream's
// own (its granule positions): where damaged data was skipped they jump, and the read stops
// before the jump, so that the next one starts at the true position. It also stops where a link
// of another channel count begins, so that a span has one pan law (a span that wraps inside
// itself keeps the law of its first frame). Returns the frames read, 0 at the end of the stream.
// logWraps: every jump is also noted in `wraps` (the stretcher's input).
int Player::Impl::ReadThroughWraps(float* buf, int maxFrames, const Snapshot& s, Span* span, bool logWraps) {
  const bool segment = s.segmentStart >= 0 && s.segmentEnd > s.segmentStart;
  *span = Span{};
  int filled = 0;
  for (int dry = 0, holes = 0; filled < maxFrames;) {
    int64_t bound = segment && decodePosition <= s.segmentEnd ? s.segmentEnd : s.total;
    if (decodePosition < bound) {
      const int64_t next = NextFramePosition();
      if (next != decodePosition) {
        if (filled > 0) break;  // the frames after the jump start the next span
        FollowJump(next, s, logWraps);
        continue;
      }
      const int channels = source->ChannelsAt(decodePosition);
      if (filled == 0) {
        span->start = decodePosition;
        span->channels = channels;
      } else if (channels != span->channels && span->wrapEnd == 0) {
        break;  // a link of another channel count: another pan law from here
      }
      int64_t runEnd = bound;
      // Reading into the repeat segment from before it: the read stops at its start, and the
      // region is decoded from there as at a wrap (below), so that its first pass is the same
      // audio as every later one, bit for bit (a decode that ran on into it differs by ~1e-7).
      const bool enters = segment && decodePosition < s.segmentStart;
      if (enters) runEnd = std::min(runEnd, s.segmentStart);
      if (logWraps && !wraps.empty() && wraps.back().regionEnd > 0) {
        // The input noted last wraps in a region, and positions fold into it. Reading on past its
        // end (the segment was cleared) is linear again from there: note that too.
        const Wrap& last = wraps.back();
        if (decodePosition < last.regionStart || decodePosition >= last.regionEnd)
          wraps.push_back(Wrap{inputFed + static_cast<uint64_t>(filled), decodePosition, 0, 0});
        else
          runEnd = std::min(runEnd, last.regionEnd);
      }
      const int want = static_cast<int>(std::min<int64_t>(maxFrames - filled, runEnd - decodePosition));
      const int got = ReadFrames(buf + 2 * filled, want);
      if (got > 0) {
        decodePosition += got;
        filled += got;
        if (enters && decodePosition == s.segmentStart) WrapTo(s.segmentStart, s.segmentEnd);
        continue;
      }
      if (got == OpusSource::kHole && ++holes <= 64) continue;  // the next pass follows the jump
      bound = decodePosition;  // the decoder ran dry (damaged data): treat as the bound
      if (++dry > 1) break;
    }
    int64_t restart;
    if (segment && bound == s.segmentEnd)
      restart = s.segmentStart;
    else if (s.loop)
      restart = 0;
    else
      break;  // the end of the stream
    if (restart >= bound) break;
    if (filled > 0) {
      // A wrap into a link of another channel count starts the next span, unless the region is
      // shorter than a chunk (it would wrap again within the chunk that follows).
      if (bound - restart >= AudioChunk::kMaxFrames && source->ChannelsAt(restart) != span->channels) break;
      if (span->wrapEnd == 0) {
        span->wrapStart = restart;
        span->wrapEnd = bound;
      } else if (span->wrapStart != restart || span->wrapEnd != bound) {
        break;  // a wrap into another region starts the next read
      }
    }
    if (logWraps && (wraps.empty() || wraps.back().regionStart != restart || wraps.back().regionEnd != bound))
      wraps.push_back(Wrap{inputFed + static_cast<uint64_t>(filled), restart, restart, bound});
    WrapTo(restart, bound);
  }
  return filled;
}

// The stream goes on at `to`, not where the frames read so far left it: damaged data was
// skipped, or a seek's target lay inside it. Positions follow the stream from there; a jump over
// the repeat segment's end reaches that end (the segment wraps there).
void Player::Impl::FollowJump(int64_t to, const Snapshot& s, bool logWraps) {
  const bool segment = s.segmentStart >= 0 && s.segmentEnd > s.segmentStart;
  if (segment && decodePosition < s.segmentEnd && to >= s.segmentEnd) to = s.segmentEnd;
  to = std::clamp<int64_t>(to, 0, s.total);
  if (logWraps) {
    Wrap jump{inputFed, to, 0, 0};
    if (!wraps.empty() && to >= wraps.back().regionStart && to < wraps.back().regionEnd) {
      jump.regionStart = wraps.back().regionStart;  // still folding into the same region
      jump.regionEnd = wraps.back().regionEnd;
    }
    wraps.push_back(jump);
  }
  decodePosition = to;
}

// Goes on decoding at `restart`, the start of the region [restart, bound) that just wrapped.
void Player::Impl::WrapTo(int64_t restart, int64_t bound) {
  decodePosition = restart;
  if (loopCacheStart == restart && loopCacheEnd == bound) {
    fromLoopCache = true;
    return;
  }
  fromLoopCache = false;
  source->Seek(restart);
  if (bound - restart > kLoopCacheFrames) return;
  // Short: decode it whole once, then play it from memory, this pass and every later one. Only
  // audio without damage is kept: every frame where the stream's own positions say it is.
  loopCache.resize(static_cast<size_t>(2 * (bound - restart)));
  int64_t done = 0;
  bool whole = source->Tell() == restart;
  while (whole && done < bound - restart) {
    const int n = source->ReadOnTimeline(loopCache.data() + 2 * done,
                                         static_cast<int>(std::min<int64_t>(bound - restart - done, 4096)));
    if (n <= 0) break;
    done += n;
    whole = source->Tell() == restart + done;
  }
  if (whole && done == bound - restart) {
    loopCacheStart = restart;
    loopCacheEnd = bound;
    fromLoopCache = true;
  } else {
    loopCacheStart = loopCacheEnd = -1;  // damaged: decode it from the file each time
    source->Seek(restart);
  }
}

// The stream position of the frame ReadFrames gives next: decodePosition when it comes from the
// loop cache, else where the decoder stands (after damaged data, further on). Leaving the cached
// region goes back to the file here.
int64_t Player::Impl::NextFramePosition() {
  if (fromLoopCache) {
    if (decodePosition >= loopCacheStart && decodePosition < loopCacheEnd) return decodePosition;
    fromLoopCache = false;
    source->Seek(decodePosition);
  }
  return source->Tell();
}

// Decodes (or copies from the loop cache) up to `frames` frames at decodePosition, which
// NextFramePosition has confirmed; OpusSource::kHole where damaged data was skipped.
int Player::Impl::ReadFrames(float* buf, int frames) {
  if (fromLoopCache) {
    const int n = static_cast<int>(std::min<int64_t>(frames, loopCacheEnd - decodePosition));
    std::copy_n(loopCache.data() + 2 * (decodePosition - loopCacheStart), 2 * n, buf);
    return n;
  }
  return source->ReadOnTimeline(buf, frames);
}

void Player::Impl::ProduceDirect(AudioChunk* chunk, const Snapshot& s) {
  Span span;
  int got = ReadThroughWraps(chunk->samples.data(), AudioChunk::kMaxFrames, s, &span, false);
  chunk->frames = got;
  chunk->startPosition = static_cast<double>(span.start);
  chunk->wrapStart = static_cast<double>(span.wrapStart);
  chunk->wrapEnd = static_cast<double>(span.wrapEnd);
  chunk->step = 1.0;
  chunk->channels = span.channels;
  if (got == 0) {
    chunk->startPosition = static_cast<double>(s.total);
    chunk->endOfStream = true;
    decodeEnded = true;
  }
}

void Player::Impl::ProduceStretched(AudioChunk* chunk, const Snapshot& s) {
  const int frameCap = AudioChunk::kMaxFrames;
  while (!inputEnded && stretcher->numSamples() < static_cast<unsigned>(frameCap)) {
    Span span;
    int got = ReadThroughWraps(readBuffer.data(), 1024, s, &span, true);
    if (got > 0) {
      stretcher->putSamples(readBuffer.data(), static_cast<unsigned>(got));
      inputFed += static_cast<uint64_t>(got);
    } else {
      stretcher->flush();  // push out the tail; the padding it adds is cut below
      inputEnded = true;
    }
  }
  // Tag with the input position this output stands for (input consumed = output * rate).
  double consumed = static_cast<double>(outputMade) * s.rate;
  while (wraps.size() > 1 && static_cast<double>(wraps[1].inputAt) <= consumed)
    wraps.pop_front();
  double position = stretchStart + consumed;
  if (!wraps.empty() && static_cast<double>(wraps.front().inputAt) <= consumed) {
    const Wrap& w = wraps.front();
    chunk->wrapStart = static_cast<double>(w.regionStart);
    chunk->wrapEnd = static_cast<double>(w.regionEnd);
    position = chunk->Fold(static_cast<double>(w.restart) + (consumed - static_cast<double>(w.inputAt)));
  }
  // One pan law a chunk: it ends about where the input reaches a link of another channel count
  // (the stretcher's windows blend the two there anyway).
  const auto at = static_cast<int64_t>(position);
  chunk->channels = source->ChannelsAt(at);
  int cap = frameCap;
  if (chunk->wrapEnd <= chunk->wrapStart) {
    const double toChange = static_cast<double>(source->NextChannelChange(at)) - position;
    cap = static_cast<int>(std::clamp(std::ceil(toChange / s.rate), 1.0, static_cast<double>(frameCap)));
  }
  int n = static_cast<int>(stretcher->receiveSamples(chunk->samples.data(), static_cast<unsigned>(cap)));
  if (inputEnded) {
    // The output of the whole input is inputFed / rate frames; what flush adds beyond is silence.
    auto expected = static_cast<uint64_t>(std::llround(static_cast<double>(inputFed) / s.rate));
    if (outputMade + static_cast<uint64_t>(n) > expected)
      n = static_cast<int>(expected > outputMade ? expected - outputMade : 0);
  }
  chunk->frames = n;
  chunk->startPosition = position;
  chunk->step = s.rate;
  outputMade += static_cast<uint64_t>(n);
  if (inputEnded && (stretcher->numSamples() == 0 || n < cap)) {
    stretcher->clear();
    chunk->endOfStream = true;
    decodeEnded = true;
  }
}

}  // namespace tavrine
