// The mix side of a player, the audio thread's: each call follows the requests the setters made
// (ramping out old data, joining re-decoded data), reads the ring, mixes it with the gains, posts
// cues and the stream's end, asks the decode worker for a refill when the ring runs low and
// publishes what the getters read. Runs on the audio thread, after the period's commands: no
// allocation, no I/O, no lock.
#include <algorithm>
#include <cmath>

#include "core/player_impl.h"

namespace tavrine {

void Player::Impl::MixInto(float* out, int frames) {
  if (!hasSource) return;
  MixCall call;
  call.targets = TakeTargets();
  // Inside Render the count is that of the period's (or the bus block's) first frame: it moves
  // on after the mix.
  const int64_t first =
      start.Waiting() || stopAt != kNoStop ? static_cast<int64_t>(mixer.RenderedFrames()) : 0;
  for (int i = 0; i < frames;) {
    call.frame = first + i;
    const int n = MixStep(out + 2 * i, frames - i, &call);
    if (n == kSilent) break;
    i += n;
  }
  AskForRefill(call.starved);
  ShowState();
}

bool Player::Sounding() const {
  const Impl& p = *impl_;
  return p.hasSource && p.state == PlayState::kPlaying && !p.paused;
}

// The gains asked for now (the run target is per step: see MixStep).
GainTargets Player::Impl::TakeTargets() const {
  GainTargets t;
  t.level = muted ? 0.0f : volume;
  t.pan = pan;
  return t;
}

// One step: a change of request, a chunk boundary, a skip, a wait for a scheduled start, or a
// span of frames mixed from one chunk. Returns the frames of `out` it filled (0 when it only
// changed state), kSilent when the rest of the call is silence. A step never runs past a
// scheduled start or the start of a scheduled stop's ramp, so both fall on their frame.
int Player::Impl::MixStep(float* out, int frames, MixCall* call) {
  if (stopAt != kNoStop) frames = FramesBeforeStop(frames, *call);
  if (playingEpoch != request.epoch && request.from == Request::From::kJoin && !joinFailed) TrySplice();
  const bool joins = request.from == Request::From::kJoin && !joinFailed;  // TrySplice may fail it
  const bool pending = playingEpoch != request.epoch;
  // A ramped switch: to a seek, load, stop or rate change, or to a re-decode that did not join.
  const bool switching = pending && !joins;
  // A start scheduled later in the mix: silent until then, where it stands.
  const int64_t untilStart = state == PlayState::kPlaying && !paused ? start.FramesBefore(call->frame) : 0;
  const bool wantRun = !switching && state == PlayState::kPlaying && !paused && untilStart == 0;
  if (switching && gains.Run() <= 0.0f) {
    TakeRequest();
    return 0;
  }
  if (!wantRun && gains.Run() <= 0.0f) {  // the position stays where it is
    if (untilStart > 0) return static_cast<int>(std::min<int64_t>(frames, untilStart));
    return stopAt != kNoStop ? frames : kSilent;  // silent up to a stop due later in the call
  }
  AudioChunk* chunk = PlayingChunk();
  if (!chunk) {
    NoData(wantRun, call);
    if (switching || !wantRun) return 0;  // silent now: the next step knows what follows
    return stopAt != kNoStop ? frames : kSilent;
  }
  if (wantRun && start.Waiting()) AlignStart(call->frame);
  if (chunkOffset >= chunk->frames) return EndOfChunk(*chunk, pending) ? kSilent : 0;
  if (SkipToTimeline(*chunk)) return 0;
  if (wantRun) start.frame = PendingStart::kNone;  // heard from here on
  awaitingFirstData = false;
  int n = std::min(frames, chunk->frames - chunkOffset);
  // Ramping out: consume only as far as the ramp goes, so that a pause freezes right there (and
  // a resume scheduled later waits from there).
  if (!wantRun) n = std::min(n, gains.FramesToSilence());
  if (untilStart > 0) n = static_cast<int>(std::min<int64_t>(n, untilStart));
  if (SkipBeforeRestart(*chunk, n)) return 0;
  n = MixSpan(out, *chunk, n, wantRun, call);
  StopIfFadedOut();
  return n;
}

// The old data has been ramped out: drop what is left of it and take the new request.
void Player::Impl::TakeRequest() {
  for (AudioChunk* c = ring.Front(); c && c->epoch != request.epoch; c = ring.Front())
    ring.PopFront();
  chunkOffset = 0;
  playingEpoch = request.epoch;
  awaitingFirstData = true;
  if (request.from == Request::From::kJoin) {
    skip.toTimeline = timeline;  // a re-decode goes on from the frame due now
  } else {
    start.base = 0;  // a start waiting goes on on the new data's timeline, from its start
    skip.beforePosition = request.from == Request::From::kHeard ? position : -1;
    position = static_cast<double>(request.target);
    timeline = skip.toTimeline = 0;
  }
  if (resetFadeOnSwitch) {
    gains.ResetFade();
    stopWhenFadedOut = resetFadeOnSwitch = false;
  }
}

// A start is heard as if from its start frame: the frames rendered since then are skipped on the
// request's timeline, from where it stood when the start first had data, so two starts timed from
// one frame stay sample-aligned however late either is heard. Too late for that (see
// kMaxStartCatchUpFrames), it plays from where it is.
void Player::Impl::AlignStart(int64_t frameNow) {
  const int64_t late = frameNow > start.frame ? frameNow - start.frame : 0;
  if (late > static_cast<int64_t>(kMaxStartCatchUpFrames)) {
    start.frame = PendingStart::kNone;
    skip.toTimeline = std::min(skip.toTimeline, timeline);  // no more catching up
    return;
  }
  if (!start.anchored) {
    start.anchored = true;
    start.base = timeline;
  }
  skip.toTimeline = std::max(skip.toTimeline, start.base + static_cast<uint64_t>(late));
}

// The run ramp of a stop from full gain has kRampFrames frames, the last of them silent: taken
// kRampFrames - 1 frames before `stopAt`, its silence falls on that frame (a ramp from a lower
// gain, a start still ramping in, ends sooner).
int Player::Impl::FramesBeforeStop(int frames, const MixCall& call) {
  const int64_t rampFrom = stopAt - (kRampFrames - 1);
  if (call.frame < rampFrom) return static_cast<int>(std::min<int64_t>(frames, rampFrom - call.frame));
  stopAt = kNoStop;
  StopNow(0);
  return frames;
}

// The chunk to play from, past those left over from requests that were overtaken; null when the
// playing request has no data queued.
AudioChunk* Player::Impl::PlayingChunk() {
  AudioChunk* chunk = ring.Front();
  while (chunk && chunk->epoch != playingEpoch && chunk->epoch != request.epoch) {
    ring.PopFront();
    chunkOffset = 0;
    chunk = ring.Front();
  }
  return chunk && chunk->epoch == playingEpoch ? chunk : nullptr;
}

// Nothing to play: silent at once, resumed with a ramp when data comes. Counted once a call as an
// underrun when it should have played.
void Player::Impl::NoData(bool wantRun, MixCall* call) {
  gains.Silence();
  call->starved = call->starved || wantRun;
  if (wantRun && !awaitingFirstData && !call->countedUnderrun) {
    ++underruns;
    context.CountUnderrun();
    call->countedUnderrun = true;
  }
}

// The chunk is used up: on to the next; true when it was the last of the stream (ended).
bool Player::Impl::EndOfChunk(const AudioChunk& chunk, bool pending) {
  const bool end = chunk.endOfStream;
  ring.PopFront();
  chunkOffset = 0;
  if (!end || pending) return false;
  state = PlayState::kEnded;
  position = static_cast<double>(total);
  gains.Silence();
  Post(Event::Kind::kStreamEnded);
  return true;
}

// After a join: skips the new data's frames before the frame due. True when it skipped.
bool Player::Impl::SkipToTimeline(const AudioChunk& chunk) {
  const uint64_t at = chunk.timeline + static_cast<uint64_t>(chunkOffset);
  if (skip.toTimeline <= at) return false;
  chunkOffset += static_cast<int>(
      std::min<uint64_t>(skip.toTimeline - at, static_cast<uint64_t>(chunk.frames - chunkOffset)));
  timeline = chunk.timeline + static_cast<uint64_t>(chunkOffset);
  // A start catching up moves on in the source as it skips (a join skips to where it is already).
  if (start.Waiting()) position = chunk.Fold(chunk.startPosition + chunk.step * chunkOffset);
  return true;
}

// A rate change restarts the stretcher a little behind what was heard: skips the frames of the
// next `frames` before it. True when it skipped.
bool Player::Impl::SkipBeforeRestart(const AudioChunk& chunk, int frames) {
  if (skip.beforePosition < 0) return false;
  const double framePos = chunk.startPosition + chunk.step * chunkOffset;
  int skipped = 0;
  while (skipped < frames && framePos + chunk.step * skipped < skip.beforePosition)
    ++skipped;
  chunkOffset += skipped;
  timeline = chunk.timeline + static_cast<uint64_t>(chunkOffset);
  if (skipped < frames) skip.beforePosition = -1;
  return true;
}

// Mixes `frames` frames of the chunk into `out` and moves the position on; posts the cues they
// pass (linear positions, folded where a short loop wraps in the chunk).
int Player::Impl::MixSpan(float* out, const AudioChunk& chunk, int frames, bool wantRun, MixCall* call) {
  const double from = chunk.startPosition + chunk.step * chunkOffset;
  const double to = from + chunk.step * frames;
  if (cueCount > 0) PostCues(chunk, from, to, &call->cuesPosted);
  call->targets.run = wantRun;
  MixGains(chunk.samples.data() + 2 * chunkOffset, chunk.channels, out, frames, gains, call->targets);
  chunkOffset += frames;
  timeline = chunk.timeline + static_cast<uint64_t>(chunkOffset);
  position = chunk.Fold(to);
  return frames;
}

// A Stop with a fade has faded out: stop for real, back to 0.
void Player::Impl::StopIfFadedOut() {
  if (!stopWhenFadedOut || gains.Fading() || gains.FadeGain() > 0.0f) return;
  stopWhenFadedOut = false;
  state = PlayState::kStopped;
  paused = false;
  resetFadeOnSwitch = true;
  RequestData(0, false);
}

// Wakes the decode worker once each time the ring falls below its refill mark (lock-free), so
// that it sleeps while the ring is full: while paused, stopped, or buffered to the end. Also once
// room came free in a ring the decoder found full, and in every period that should have played
// and found no data: a request that overtook the one the worker was woken for must not leave it
// asleep while the player is starved.
void Player::Impl::AskForRefill(bool starved) {
  const uint32_t size = ring.Size();
  // A stopped player's way back to 0 is not urgent: it is decoded when the worker next wakes or
  // by the Play that needs it, and not at all when the player is destroyed first (a host that
  // stops everything before it quits, a retired crossfade deck).
  const bool low = size < ChunkRing::kRefillMark && state != PlayState::kStopped;
  // A start catching up may skip all the worker decoded within one period: it then finds the
  // ring empty and asks again, as any starved player does.
  bool wake = low && (!refillAsked || starved);
  refillAsked = low;
  if (size < ChunkRing::kCapacity && ringWasFull.load(std::memory_order_relaxed) &&
      ringWasFull.exchange(false))
    wake = true;
  if (wake) context.decoder().Wake();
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
    if (c->epoch != request.epoch) continue;
    const uint64_t end = c->timeline + static_cast<uint64_t>(c->frames);
    const bool covers = c->timeline <= timeline && (timeline < end || (c->endOfStream && timeline == end));
    if (!covers && !c->endOfStream && c->timeline <= timeline) {
      first = false;
      continue;  // wholly before the frame due
    }
    const double due =
        c->Fold(c->startPosition + c->step * static_cast<double>(timeline - std::min(timeline, c->timeline)));
    if (covers && ((first && c->timeline == timeline) || due == position)) {
      for (const AudioChunk* f = ring.Front(); f && f->epoch != request.epoch; f = ring.Front())
        ring.PopFront();
      chunkOffset = 0;
      skip.toTimeline = timeline;
      playingEpoch = request.epoch;
    } else {
      joinFailed = true;
    }
    return;
  }
}

}  // namespace tavrine
