#include "core/player.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <deque>
#include <sstream>

#include "core/library_context.h"

namespace tavrine {
namespace {

constexpr double kHalfPi = 1.57079632679489661923;
constexpr float kSlew = 1.0f / Player::kRampFrames;

float Approach(float value, float target, float step) {
  if (value < target) return std::min(value + step, target);
  if (value > target) return std::max(value - step, target);
  return value;
}

void PanGains(float pan, int channels, float* left, float* right) {
  if (channels == 1 && pan != 0.0f) {
    double t = (pan + 1.0) * kHalfPi / 2.0;  // equal power, unity at the centre
    *left = static_cast<float>(std::sqrt(2.0) * std::cos(t));
    *right = static_cast<float>(std::sqrt(2.0) * std::sin(t));
  } else {
    *left = pan > 0.0f ? 1.0f - pan : 1.0f;  // balance: the far side is untouched
    *right = pan < 0.0f ? 1.0f + pan : 1.0f;
  }
}

struct Cue {
  int64_t position;
  int32_t id;
};

enum class PlayState { kStopped, kPlaying, kEnded };

const char* StateName(PlayState s, bool paused) {
  if (s == PlayState::kPlaying) return paused ? "paused" : "playing";
  return s == PlayState::kEnded ? "ended" : "stopped";
}

}  // namespace

struct Player::Impl {
  explicit Impl(LibraryContext& c) : context(c), mixer(c.mixer()) {}

  LibraryContext& context;
  Mixer& mixer;

  // ---- Control: guarded by the mixer's publish lock (API threads, the audio thread, the
  // decode worker's snapshot).
  bool hasSource = false;
  PlayState state = PlayState::kStopped;
  bool paused = false, loop = false, muted = false;
  float volume = 1.0f, extraGain = 1.0f, pan = 0.0f;
  int channels = 0;
  int64_t total = 0;
  int32_t bitrate = 0;
  double fadePhase = kHalfPi;  // fade gain = sin(phase)
  double fadeStep = 0;         // radians per frame; 0 = no fade running
  bool stopWhenFadedOut = false;
  bool resetFadeOnSwitch = false;
  // A request for new data: a load, seek, stop, rate change or re-decode bumps the epoch.
  uint32_t epoch = 1;
  int64_t seekTarget = 0;
  bool continuation = false;  // the new data continues the old (rate change): no jump back
  // The request decodes again from what is heard (a loop or segment change at rate 1); its data
  // is joined to the playing data at the same timeline frame, without a ramp (TrySplice).
  bool splice = false;
  bool spliceFailed = false;  // the join did not match: switch with a ramp instead
  float rate = 1.0f;
  RateMode rateMode = RateMode::kStretch;
  bool highQuality = true;
  int64_t segmentStart = -1, segmentEnd = -1;
  std::array<Cue, kMaxCues> cues{};
  int cueCount = 0;
  uint64_t eventTarget = 0;
  PlayerCallbacks callbacks;
  std::shared_ptr<const OpusTagsInfo> tags = std::make_shared<OpusTagsInfo>();

  // ---- Audio thread (written under the publish lock, so getters may read it under it too).
  uint32_t playingEpoch = 0;
  int chunkOffset = 0;
  double position = 0;    // source position of the next frame to render
  uint64_t timeline = 0;  // frames of the playing request's data consumed, the chunks' timeline
  double skipBefore = -1;
  uint64_t skipTimeline = 0;  // after a join: skip the new data's frames before this one
  float run = 0, level = 0, panL = 1, panR = 1;
  uint64_t underruns = 0;
  bool awaitingFirstData = true;  // no data of the current request yet: silence is no underrun

  ChunkRing ring;

  // ---- Decode worker: guarded by decodeMutex.
  std::mutex decodeMutex;
  std::unique_ptr<OpusSource> source;
  std::unique_ptr<soundtouch::SoundTouch> stretcher;
  uint32_t decodeEpoch = 0;
  int64_t decodePosition = 0;   // next source sample to decode
  uint64_t decodeTimeline = 0;  // timeline of the next chunk
  uint32_t decodeChunks = 0;    // chunks written for the request
  bool decodeEnded = false;
  // Stretching: output is tagged with the input position it stands for.
  double stretchStart = 0;
  uint64_t inputFed = 0, outputMade = 0;
  bool inputEnded = false;
  // Where the stretcher's input jumped: from input frame inputAt on, it is source position
  // restart on, folded into [restart's region) by the wraps of the same region that follow.
  struct Wrap {
    uint64_t inputAt;
    int64_t restart;
    int64_t regionStart, regionEnd;
  };
  std::deque<Wrap> wraps;
  std::vector<float> readBuffer = std::vector<float>(2 * 1024);
  // A loop or segment no longer than kLoopCacheFrames is decoded once, at its first wrap, and
  // replayed from memory: a wrap then costs a copy instead of a seek with its settling decode,
  // so a segment of a few samples plays in real time like any other.
  static constexpr int64_t kLoopCacheFrames = 2 * LibraryContext::kSampleRate;
  std::vector<float> loopCache;
  int64_t loopCacheStart = -1, loopCacheEnd = -1;
  bool fromLoopCache = false;  // reads at decodePosition come from loopCache

  struct Snapshot {
    uint32_t epoch;
    int64_t seekTarget, total, segmentStart, segmentEnd;
    bool loop;
    float rate;
    RateMode mode;
    bool highQuality;
    bool splice;
    uint64_t timeline;  // what the audio thread consumes next, the start of a re-decode
    double position;
  };

  void Post(Event::Kind kind, int32_t cueId = 0) {
    if (eventTarget) context.PostEvent(Event{kind, cueId, eventTarget});
  }
  void RequestData(int64_t target, bool continues) {
    ++epoch;
    seekTarget = std::clamp<int64_t>(target, 0, total);
    continuation = continues;
    splice = spliceFailed = false;
  }
  // The loop or the repeat segment changed in a way the audio decoded ahead may already reflect:
  // decode it again. At rate 1 from what is heard, joined without a ramp; a switch not yet taken
  // is decoded again as it was asked (same target); when stretching, a ramped switch as for a
  // rate change.
  void Redecode() {
    if (!hasSource || state == PlayState::kEnded) return;
    if (playingEpoch != epoch && !splice) {
      ++epoch;
    } else if (rate != 1.0f) {
      RequestData(HeardPosition(), true);
    } else {
      ++epoch;
      splice = true;
      spliceFailed = false;
    }
  }
  // Whether source position x may lie within the audio decoded ahead of what is heard: a request's
  // lookahead (and the chunk playing) at the fastest rate, past the end to the start when `wraps`.
  // When stretching, add what the stretcher holds: input it took but has not turned into output.
  bool MayBeDecoded(int64_t x, bool wraps) const {
    constexpr int64_t kLookahead =
        int64_t{ChunkRing::kAheadChunks + 1} * AudioChunk::kMaxFrames * static_cast<int64_t>(kMaxRate);
    constexpr int64_t kStretcherHolds = 16384;  // its windows, and one read of input
    const int64_t kReach = kLookahead + (rate != 1.0f ? kStretcherHolds : 0);
    const int64_t p = HeardPosition();
    if (x >= p && x - p <= kReach) return true;
    return wraps && total - p <= kReach && x <= kReach - (total - p);
  }
  int64_t HeardPosition() const {
    if (state == PlayState::kEnded) return total;
    if (playingEpoch != epoch && !continuation && !splice) return seekTarget;
    return std::clamp<int64_t>(static_cast<int64_t>(position), 0, total);
  }

  void MixInto(float* out, int frames);
  void PostCues(const AudioChunk& chunk, double from, double to, std::bitset<kMaxCues>* posted);
  void TrySplice();
  bool Fill();
  bool ResetDecoder(const Snapshot& s);
  struct Span {
    int64_t start = 0;                   // source position of the first frame
    int64_t wrapStart = 0, wrapEnd = 0;  // the region it wrapped in; wrapEnd 0: no wrap inside
  };
  int ReadThroughWraps(float* buf, int maxFrames, const Snapshot& s, Span* span, bool logWraps);
  void WrapTo(int64_t restart, int64_t bound);
  int ReadFrames(float* buf, int frames);
  void ProduceDirect(AudioChunk* chunk, const Snapshot& s);
  void ProduceStretched(AudioChunk* chunk, const Snapshot& s);
};

// ---------------------------------------------------------------------------------------------
// Audio thread

void Player::Impl::MixInto(float* out, int frames) {
  if (!hasSource) return;
  const float levelTarget = muted ? 0.0f : volume * extraGain;
  float panLTarget, panRTarget;
  PanGains(pan, channels, &panLTarget, &panRTarget);
  bool countedUnderrun = false;
  std::bitset<kMaxCues> cuesPosted;  // a cue fires once a call, even in a loop shorter than that
  int i = 0;
  while (i < frames) {
    if (playingEpoch != epoch && splice && !spliceFailed) TrySplice();
    const bool pending = playingEpoch != epoch;
    // A ramped switch: to a seek, load, stop or rate change, or to a re-decode that did not join.
    const bool switching = pending && (!splice || spliceFailed);
    const bool wantRun = !switching && state == PlayState::kPlaying && !paused;
    if (switching && run <= 0.0f) {
      // The old data has been ramped out: drop what is left of it and take the new request.
      for (AudioChunk* c = ring.Front(); c && c->epoch != epoch; c = ring.Front())
        ring.PopFront();
      chunkOffset = 0;
      playingEpoch = epoch;
      awaitingFirstData = true;
      if (splice) {
        skipTimeline = timeline;  // a re-decode goes on from the frame due now
      } else {
        skipBefore = continuation ? position : -1;
        position = static_cast<double>(seekTarget);
        timeline = skipTimeline = 0;
      }
      if (resetFadeOnSwitch) {
        fadePhase = kHalfPi, fadeStep = 0, stopWhenFadedOut = false, resetFadeOnSwitch = false;
      }
      continue;
    }
    if (!wantRun && run <= 0.0f) break;  // silent; the position stays where it is

    AudioChunk* chunk = ring.Front();
    while (chunk && chunk->epoch != playingEpoch && chunk->epoch != epoch) {
      ring.PopFront();  // left over from a request that was overtaken
      chunkOffset = 0;
      chunk = ring.Front();
    }
    if (!chunk || chunk->epoch != playingEpoch) {
      run = 0.0f;  // nothing to play: resume with a ramp when data comes
      if (wantRun && !awaitingFirstData && !countedUnderrun) {
        ++underruns;
        context.CountUnderrun();
        countedUnderrun = true;
      }
      if (switching) continue;
      break;
    }
    if (chunkOffset >= chunk->frames) {
      bool end = chunk->endOfStream;
      ring.PopFront();
      chunkOffset = 0;
      if (end && !pending) {
        state = PlayState::kEnded;
        position = static_cast<double>(total);
        run = 0.0f;
        Post(Event::Kind::kStreamEnded);
        break;
      }
      continue;
    }

    if (skipTimeline > chunk->timeline + static_cast<uint64_t>(chunkOffset)) {
      uint64_t behind = skipTimeline - (chunk->timeline + static_cast<uint64_t>(chunkOffset));
      chunkOffset +=
          static_cast<int>(std::min<uint64_t>(behind, static_cast<uint64_t>(chunk->frames - chunkOffset)));
      timeline = chunk->timeline + static_cast<uint64_t>(chunkOffset);
      continue;
    }

    awaitingFirstData = false;
    const float runTarget = wantRun ? 1.0f : 0.0f;
    int n = std::min(frames - i, chunk->frames - chunkOffset);
    // Ramping out: consume only as far as the ramp goes, so that a pause freezes right there.
    if (runTarget == 0.0f) n = std::min(n, static_cast<int>(std::ceil(run / kSlew)));
    const double step = chunk->step;
    double framePos = chunk->startPosition + step * chunkOffset;  // linear: fold for the position
    if (skipBefore >= 0) {
      // A rate change restarts the stretcher a little behind what was heard; skip to it.
      int skip = 0;
      while (skip < n && framePos + step * skip < skipBefore)
        ++skip;
      chunkOffset += skip;
      timeline = chunk->timeline + static_cast<uint64_t>(chunkOffset);
      if (skip < n) skipBefore = -1;
      continue;
    }
    // Cue points passed by this span (linear positions; folded where a short loop wraps in it).
    const double spanEnd = framePos + step * n;
    if (cueCount > 0) PostCues(*chunk, framePos, spanEnd, &cuesPosted);
    const float* src = chunk->samples.data() + 2 * chunkOffset;
    float* dst = out + 2 * i;
    const bool snap = run <= 0.0f;  // silent now: gains may jump to their targets
    if (snap) level = levelTarget, panL = panLTarget, panR = panRTarget;
    float fade = static_cast<float>(std::sin(fadePhase));
    int k = 0;
    // While a gain ramps or a fade runs: gains per frame, the fade's sine only while it moves.
    for (; k < n && (fadeStep != 0.0 || run != runTarget || level != levelTarget || panL != panLTarget ||
                     panR != panRTarget);
         ++k) {
      run = Approach(run, runTarget, kSlew);
      level = Approach(level, levelTarget, kSlew);
      panL = Approach(panL, panLTarget, kSlew);
      panR = Approach(panR, panRTarget, kSlew);
      if (fadeStep != 0.0) {
        fadePhase += fadeStep;
        if (fadePhase >= kHalfPi) fadePhase = kHalfPi, fadeStep = 0;
        if (fadePhase <= 0.0) fadePhase = 0, fadeStep = 0;
        fade = static_cast<float>(std::sin(fadePhase));
      }
      const float g = run * level * fade;
      dst[2 * k] += src[2 * k] * g * panL;
      dst[2 * k + 1] += src[2 * k + 1] * g * panR;
    }
    // Steady for the rest of the span: the same products with constant gains.
    const float g = run * level * fade;
    for (; k < n; ++k) {
      dst[2 * k] += src[2 * k] * g * panL;
      dst[2 * k + 1] += src[2 * k + 1] * g * panR;
    }
    chunkOffset += n;
    timeline = chunk->timeline + static_cast<uint64_t>(chunkOffset);
    position = chunk->Fold(spanEnd);
    i += n;
    if (stopWhenFadedOut && fadePhase <= 0.0) {
      // A Stop with a fade has faded out: stop for real, back to 0.
      stopWhenFadedOut = false;
      state = PlayState::kStopped;
      paused = false;
      resetFadeOnSwitch = true;
      RequestData(0, false);
    }
  }
}

// Posts the cues that lie in the chunk's linear span [from, to): the part up to the chunk's wrap
// end, then, folded, the region it wraps in (whole when the span covers it).
void Player::Impl::PostCues(const AudioChunk& chunk, double from, double to, std::bitset<kMaxCues>* posted) {
  const double a = chunk.Fold(from);
  const double length = to - from;
  const double regionStart = chunk.wrapStart, regionEnd = chunk.wrapEnd;
  const bool wraps = regionEnd > regionStart && a + length > regionEnd;
  const double firstEnd = wraps ? regionEnd : a + length;
  const double rest = wraps ? a + length - regionEnd : 0;
  for (int c = 0; c < cueCount; ++c) {
    if ((*posted)[c]) continue;
    const double p = static_cast<double>(cues[c].position);
    const bool passed =
        (p >= a && p < firstEnd) ||
        (wraps && p >= regionStart && p < regionStart + std::min(rest, regionEnd - regionStart));
    if (passed) {
      posted->set(c);
      Post(Event::Kind::kCuePoint, cues[c].id);
    }
  }
}

// A re-decode is pending. Its data starts at the timeline frame the audio thread was about to
// consume when the decode began, from the source position heard there. When it is there for the
// frame due now and plays on from what was heard (the same source position; at rate 1 the same
// samples), take it from that frame without a ramp. If it started right at the frame due, it is
// what should follow (even if it wraps at once). Otherwise the old data has played past a point
// where the two part: switch with a ramp. Not there yet: the old data plays on.
void Player::Impl::TrySplice() {
  bool first = true;
  for (uint32_t k = 0;; ++k) {
    const AudioChunk* c = ring.At(k);
    if (!c) return;
    if (c->epoch != epoch) continue;
    const uint64_t end = c->timeline + static_cast<uint64_t>(c->frames);
    const bool covers = c->timeline <= timeline && (timeline < end || (c->endOfStream && timeline == end));
    if (!covers && !c->endOfStream && c->timeline <= timeline) {
      first = false;
      continue;  // wholly before the frame due
    }
    const double due =
        c->Fold(c->startPosition + c->step * static_cast<double>(timeline - std::min(timeline, c->timeline)));
    if (covers && ((first && c->timeline == timeline) || due == position)) {
      for (const AudioChunk* f = ring.Front(); f && f->epoch != epoch; f = ring.Front())
        ring.PopFront();
      chunkOffset = 0;
      skipTimeline = timeline;
      playingEpoch = epoch;
    } else {
      spliceFailed = true;
    }
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// Decode worker

bool Player::Impl::Fill() {
  // One block of work a call (see DecodeWorker): about 85 ms of audio.
  constexpr int kBlockChunks = 16;
  std::lock_guard<std::mutex> decodeLock(decodeMutex);
  if (!source) return false;
  Snapshot s;
  {
    Mixer::PublishLock lock = mixer.Publish();
    s = Snapshot{epoch, seekTarget, total,       segmentStart, segmentEnd, loop,
                 rate,  rateMode,   highQuality, splice,       timeline,   position};
  }
  if (s.epoch != decodeEpoch && !ResetDecoder(s)) return false;
  // A lookahead of this request's data. It queues behind older data the audio thread has not
  // dropped yet (the newest chunks are this request's): a re-decode must be there before the
  // old data reaches the point where the two part.
  for (int made = 0; !decodeEnded && std::min(ring.Size(), decodeChunks) < ChunkRing::kAheadChunks; ++made) {
    if (made == kBlockChunks) return true;
    AudioChunk* chunk = ring.BeginWrite();
    if (!chunk) break;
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
  }
  return false;
}

bool Player::Impl::ResetDecoder(const Snapshot& s) {
  decodeEpoch = s.epoch;
  decodeEnded = false;
  // A re-decode goes on from the source position heard at the audio thread's next frame.
  int64_t start = std::clamp<int64_t>(s.splice ? std::llround(s.position) : s.seekTarget, 0, s.total);
  decodeTimeline = s.splice ? s.timeline : 0;
  decodeChunks = 0;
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
    stretcher->setSampleRate(LibraryContext::kSampleRate);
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
// as Span says; it stops early before a wrap into another region. Returns the frames read, 0 at
// the end of the stream. logWraps: every jump is also noted in `wraps` (the stretcher's input).
int Player::Impl::ReadThroughWraps(float* buf, int maxFrames, const Snapshot& s, Span* span, bool logWraps) {
  const bool segment = s.segmentStart >= 0 && s.segmentEnd > s.segmentStart;
  *span = Span{};
  int filled = 0;
  for (int dry = 0; filled < maxFrames;) {
    int64_t bound = segment && decodePosition <= s.segmentEnd ? s.segmentEnd : s.total;
    if (decodePosition < bound) {
      int64_t runEnd = bound;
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
      if (filled == 0) span->start = decodePosition;
      const int got = ReadFrames(buf + 2 * filled, want);
      if (got > 0) {
        decodePosition += got;
        filled += got;
        continue;
      }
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
  // Short: decode it whole once, then play it from memory, this pass and every later one.
  loopCache.resize(static_cast<size_t>(2 * (bound - restart)));
  int64_t done = 0;
  while (done < bound - restart) {
    const int n = source->Read(loopCache.data() + 2 * done,
                               static_cast<int>(std::min<int64_t>(bound - restart - done, 4096)));
    if (n <= 0) break;
    done += n;
  }
  if (done == bound - restart) {
    loopCacheStart = restart;
    loopCacheEnd = bound;
    fromLoopCache = true;
  } else {
    loopCacheStart = loopCacheEnd = -1;  // damaged: decode it from the file each time
    source->Seek(restart);
  }
}

// Decodes (or copies from the loop cache) up to `frames` frames at decodePosition.
int Player::Impl::ReadFrames(float* buf, int frames) {
  if (fromLoopCache) {
    if (decodePosition >= loopCacheStart && decodePosition < loopCacheEnd) {
      const int n = static_cast<int>(std::min<int64_t>(frames, loopCacheEnd - decodePosition));
      std::copy_n(loopCache.data() + 2 * (decodePosition - loopCacheStart), 2 * n, buf);
      return n;
    }
    fromLoopCache = false;  // left the cached region: back to the file
    source->Seek(decodePosition);
  }
  return source->Read(buf, frames);
}

void Player::Impl::ProduceDirect(AudioChunk* chunk, const Snapshot& s) {
  Span span;
  int got = ReadThroughWraps(chunk->samples.data(), AudioChunk::kMaxFrames, s, &span, false);
  chunk->frames = got;
  chunk->startPosition = static_cast<double>(span.start);
  chunk->wrapStart = static_cast<double>(span.wrapStart);
  chunk->wrapEnd = static_cast<double>(span.wrapEnd);
  chunk->step = 1.0;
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
  int n = static_cast<int>(stretcher->receiveSamples(chunk->samples.data(), frameCap));
  if (inputEnded) {
    // The output of the whole input is inputFed / rate frames; what flush adds beyond is silence.
    auto expected = static_cast<uint64_t>(std::llround(static_cast<double>(inputFed) / s.rate));
    if (outputMade + static_cast<uint64_t>(n) > expected)
      n = static_cast<int>(expected > outputMade ? expected - outputMade : 0);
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
  chunk->frames = n;
  chunk->startPosition = position;
  chunk->step = s.rate;
  outputMade += static_cast<uint64_t>(n);
  if (inputEnded && (stretcher->numSamples() == 0 || n < frameCap)) {
    stretcher->clear();
    chunk->endOfStream = true;
    decodeEnded = true;
  }
}

// ---------------------------------------------------------------------------------------------
// API side

Player::Player(LibraryContext& context) : impl_(std::make_unique<Impl>(context)) {
  context.mixer().AddVoice(this);
  context.decoder().Add(this);
}

Player::~Player() {
  impl_->mixer.RemoveVoice(this);
  impl_->context.decoder().Remove(this);
}

void Player::SetEventTarget(uint64_t packedHandle) {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  impl_->eventTarget = packedHandle;
}

void Player::SetCallbacks(const PlayerCallbacks& callbacks) {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  impl_->callbacks = callbacks;
}

PlayerCallbacks Player::Callbacks() const {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  return impl_->callbacks;
}

void Player::Load(std::unique_ptr<OpusSource> source) {
  Impl& m = *impl_;
  std::shared_ptr<const OpusTagsInfo> tags = std::make_shared<OpusTagsInfo>(source->Tags());
  std::unique_ptr<OpusSource> old;
  {
    std::lock_guard<std::mutex> decodeLock(m.decodeMutex);
    {
      Mixer::PublishLock lock = m.mixer.Publish();
      m.hasSource = true;
      m.state = PlayState::kStopped;
      m.paused = false;
      m.total = source->TotalSamples();
      m.channels = source->Channels();
      m.bitrate = source->Bitrate();
      m.segmentStart = m.segmentEnd = -1;
      m.cueCount = 0;
      m.resetFadeOnSwitch = true;
      m.tags.swap(tags);
      m.RequestData(0, false);
    }
    old = std::move(m.source);
    m.source = std::move(source);
    m.decodeEpoch = 0;
    m.loopCacheStart = m.loopCacheEnd = -1;
    m.fromLoopCache = false;
  }
  m.context.decoder().Wake();
  // `old` and the previous tags are freed here, on the caller's thread.
}

bool Player::HasSource() const {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  return impl_->hasSource;
}

bool Player::Play() {
  Impl& m = *impl_;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    if (!m.hasSource) return false;
    bool wasRunning = m.state == PlayState::kPlaying;
    if (m.state == PlayState::kEnded) m.RequestData(0, false);
    m.state = PlayState::kPlaying;
    m.paused = false;
    if (!wasRunning) m.Post(Event::Kind::kStarted);
  }
  m.context.decoder().Wake();
  return true;
}

void Player::Stop(int fadeMs) {
  Impl& m = *impl_;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    if (!m.hasSource) return;
    bool wasRunning = m.state == PlayState::kPlaying;
    if (fadeMs > 0 && wasRunning && !m.paused) {
      StartFadeOut(fadeMs);
      m.stopWhenFadedOut = true;
    } else {
      m.state = PlayState::kStopped;
      m.paused = false;
      m.resetFadeOnSwitch = true;
      m.RequestData(0, false);
    }
    if (wasRunning) m.Post(Event::Kind::kStopped);
  }
  m.context.decoder().Wake();
}

void Player::Pause(bool pause) {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  impl_->paused = pause;
}

void Player::SetLoop(bool loop) {
  Impl& m = *impl_;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    if (m.loop == loop) return;
    m.loop = loop;
    if (!m.MayBeDecoded(m.total, true)) return;  // the decoded audio does not reach the end
    m.Redecode();
  }
  m.context.decoder().Wake();
}

void Player::Seek(int64_t sample) {
  Impl& m = *impl_;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    if (!m.hasSource) return;
    if (m.state == PlayState::kEnded) m.state = PlayState::kStopped;
    m.RequestData(sample, false);
  }
  m.context.decoder().Wake();
}

void Player::SetVolume(float volume) {
  if (std::isnan(volume)) return;
  Mixer::PublishLock lock = impl_->mixer.Publish();
  impl_->volume = std::clamp(volume, 0.0f, 1.0f);
}

void Player::SetExtraGain(float gain) {
  if (std::isnan(gain)) return;
  Mixer::PublishLock lock = impl_->mixer.Publish();
  impl_->extraGain = std::clamp(gain, 0.0f, 1.0f);
}

void Player::SetMute(bool mute) {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  impl_->muted = mute;
}

void Player::SetPan(float pan) {
  if (std::isnan(pan)) return;
  Mixer::PublishLock lock = impl_->mixer.Publish();
  impl_->pan = std::clamp(pan, -1.0f, 1.0f);
}

void Player::StartFadeIn(int durationMs) {
  Impl& m = *impl_;
  Mixer::PublishLock lock = m.mixer.Publish();
  m.stopWhenFadedOut = m.resetFadeOnSwitch = false;
  m.fadePhase = 0;
  if (durationMs <= 0) {
    m.fadePhase = kHalfPi, m.fadeStep = 0;
  } else {
    m.fadeStep = kHalfPi / (durationMs * (LibraryContext::kSampleRate / 1000.0));
  }
}

void Player::StartFadeOut(int durationMs) {
  Impl& m = *impl_;
  Mixer::PublishLock lock = m.mixer.Publish();
  m.stopWhenFadedOut = m.resetFadeOnSwitch = false;
  if (durationMs <= 0 || m.fadePhase <= 0) {
    m.fadePhase = 0, m.fadeStep = 0;
  } else {
    // From the current gain down to 0 over the whole duration.
    m.fadeStep = -m.fadePhase / (durationMs * (LibraryContext::kSampleRate / 1000.0));
  }
}

bool Player::SetRate(float rate, RateMode mode, bool highQuality) {
  if (std::isnan(rate)) return false;
  rate = std::clamp(rate, kMinRate, kMaxRate);
  Impl& m = *impl_;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    if (rate == m.rate && (rate == 1.0f || (mode == m.rateMode && highQuality == m.highQuality))) return true;
    m.rate = rate;
    m.rateMode = mode;
    m.highQuality = highQuality;
    if (m.hasSource) {
      bool ended = m.state == PlayState::kEnded;
      m.RequestData(m.HeardPosition(), !ended && (m.playingEpoch == m.epoch || m.splice));
    }
  }
  m.context.decoder().Wake();
  return true;
}

bool Player::SetRepeatSegment(int64_t start, int64_t end) {
  Impl& m = *impl_;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    start = std::clamp<int64_t>(start, 0, m.total);
    end = std::clamp<int64_t>(end, 0, m.total);
    if (end <= start) return false;
    if (start == m.segmentStart && end == m.segmentEnd) return true;
    // Decoded audio may wrap at the old end, or run past the new one.
    bool matters =
        m.MayBeDecoded(end, m.loop) || (m.segmentStart >= 0 && m.MayBeDecoded(m.segmentEnd, m.loop));
    m.segmentStart = start;
    m.segmentEnd = end;
    if (!matters) return true;
    m.Redecode();
  }
  m.context.decoder().Wake();
  return true;
}

void Player::ClearRepeatSegment() {
  Impl& m = *impl_;
  {
    Mixer::PublishLock lock = m.mixer.Publish();
    if (m.segmentStart < 0) return;
    bool matters = m.MayBeDecoded(m.segmentEnd, m.loop);  // decoded audio may wrap there
    m.segmentStart = m.segmentEnd = -1;
    if (!matters) return;
    m.Redecode();
  }
  m.context.decoder().Wake();
}

bool Player::AddCue(int64_t sample, int32_t id) {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  if (impl_->cueCount >= kMaxCues) return false;
  impl_->cues[impl_->cueCount++] = Cue{std::max<int64_t>(sample, 0), id};
  return true;
}

void Player::ClearCues() {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  impl_->cueCount = 0;
}

bool Player::Playing() const {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  return impl_->state == PlayState::kPlaying && !impl_->paused;
}

bool Player::Paused() const {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  return impl_->paused;
}

bool Player::Ended() const {
  Mixer::PublishLock lock = impl_->mixer.Publish();
  return impl_->state == PlayState::kEnded;
}

#define TAVRINE_GETTER(type, name, expr)              \
  type Player::name() const {                         \
    Mixer::PublishLock lock = impl_->mixer.Publish(); \
    return expr;                                      \
  }
TAVRINE_GETTER(bool, Loop, impl_->loop)
TAVRINE_GETTER(bool, Muted, impl_->muted)
TAVRINE_GETTER(float, Volume, impl_->volume)
TAVRINE_GETTER(float, ExtraGain, impl_->extraGain)
TAVRINE_GETTER(float, Pan, impl_->pan)
TAVRINE_GETTER(float, Rate, impl_->rate)
TAVRINE_GETTER(float, FadeGain, static_cast<float>(std::sin(impl_->fadePhase)))
TAVRINE_GETTER(bool, Fading, impl_->fadeStep != 0.0)
TAVRINE_GETTER(int64_t, PositionSamples, impl_->HeardPosition())
TAVRINE_GETTER(int64_t, TotalSamples, impl_->total)
TAVRINE_GETTER(int, Channels, impl_->channels)
TAVRINE_GETTER(int32_t, Bitrate, impl_->bitrate)
TAVRINE_GETTER(std::shared_ptr<const OpusTagsInfo>, Tags, impl_->tags)
#undef TAVRINE_GETTER

std::string Player::DumpState() const {
  // Copied under the publish lock, formatted after it: the audio thread waits for that lock.
  struct Facts {
    bool hasSource, paused, muted, loop;
    PlayState state;
    int64_t position, total, segmentStart, segmentEnd;
    float volume, extraGain, pan, rate;
    double fadePhase, fadeStep;
    RateMode rateMode;
    bool highQuality;
    int cueCount;
    uint32_t buffered;
    uint64_t underruns;
  } f;
  {
    const Impl& m = *impl_;
    Mixer::PublishLock lock = m.mixer.Publish();
    f = Facts{m.hasSource,       m.paused,      m.muted,        m.loop,        m.state,
              m.HeardPosition(), m.total,       m.segmentStart, m.segmentEnd,  m.volume,
              m.extraGain,       m.pan,         m.rate,         m.fadePhase,   m.fadeStep,
              m.rateMode,        m.highQuality, m.cueCount,     m.ring.Size(), m.underruns};
  }
  std::ostringstream s;
  auto ms = [](int64_t samples) { return samples / (LibraryContext::kSampleRate / 1000); };
  s << "state " << (f.hasSource ? StateName(f.state, f.paused) : "no file") << ", position " << ms(f.position)
    << " / " << ms(f.total) << " ms (" << f.position << " / " << f.total << " samples)\n";
  s << "volume " << f.volume << (f.muted ? " (muted)" : "") << ", extra gain " << f.extraGain << ", pan "
    << f.pan << ", fade gain " << std::sin(f.fadePhase)
    << (f.fadeStep > 0   ? " (fading in)"
        : f.fadeStep < 0 ? " (fading out)"
                         : "")
    << "\n";
  s << "rate " << f.rate
    << (f.rate == 1.0f                     ? " (direct)"
        : f.rateMode == RateMode::kStretch ? " (time-stretch"
                                           : " (varispeed")
    << (f.rate == 1.0f  ? ""
        : f.highQuality ? ", best quality)"
                        : ", quick seek)")
    << ", loop " << (f.loop ? "on" : "off") << ", segment ";
  if (f.segmentStart >= 0)
    s << ms(f.segmentStart) << "-" << ms(f.segmentEnd) << " ms";
  else
    s << "none";
  s << ", cues " << f.cueCount << "\n";
  s << "buffered " << f.buffered << "/" << ChunkRing::kAheadChunks << " chunks, underruns " << f.underruns
    << "\n";
  return s.str();
}

void Player::MixInto(float* out, int frames) {
  impl_->MixInto(out, frames);
}
bool Player::Fill() {
  return impl_->Fill();
}

}  // namespace tavrine
