#include "core/render_stream.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/audio_format.h"
#include "core/decode_worker.h"
#include "core/mixer.h"
#include "core/output_clock.h"

namespace tavrine {
namespace {

constexpr int kQuality = 5;  // of speexdsp's 0..10

}  // namespace

std::unique_ptr<RenderStream> RenderStream::Create(Mixer& mixer, DecodeWorker* inlineDecoder, int rate,
                                                   int periodFrames, OutputClock& clock, std::string* cause) {
  std::unique_ptr<RenderStream> stream(new RenderStream(mixer, inlineDecoder, rate, periodFrames, clock));
  stream->mix_.assign(2 * static_cast<size_t>(periodFrames), 0.0f);
  stream->ready_ = stream->mix_.data();
  if (rate != kSampleRate) {
    int error = 0;
    stream->converter_ =
        speex_resampler_init(kChannels, kSampleRate, static_cast<spx_uint32_t>(rate), kQuality, &error);
    if (!stream->converter_) {
      *cause = std::string("cannot make the rate converter: ") + speex_resampler_strerror(error);
      return nullptr;
    }
    // Without the filter's leading zeros the output is aligned with the mix (no delay).
    speex_resampler_skip_zeros(stream->converter_);
    // Room for what one period converts to, with a margin for what the converter holds back
    // and lets out later; a period that does not fit waits for the next Refill.
    const size_t room =
        static_cast<size_t>(std::ceil(static_cast<double>(periodFrames) * rate / kSampleRate)) + 256;
    stream->converted_.assign(2 * room, 0.0f);
    stream->ready_ = stream->converted_.data();
  }
  return stream;
}

RenderStream::RenderStream(Mixer& mixer, DecodeWorker* inlineDecoder, int rate, int periodFrames,
                           OutputClock& clock)
    : mixer_(mixer), decoder_(inlineDecoder), clock_(clock), rate_(rate), period_(periodFrames) {}

RenderStream::~RenderStream() {
  if (converter_) speex_resampler_destroy(converter_);
}

void RenderStream::MixPeriod(float* out) noexcept {
  if (decoder_) decoder_->RunPass();
  if (!mixer_.Render(out, period_)) clock_.SkippedMix(static_cast<uint64_t>(period_));
}

void RenderStream::Refill() noexcept {
  readyAt_ = 0;
  if (!converter_) {
    MixPeriod(mix_.data());
    readyLeft_ = period_;
    return;
  }
  const auto room = static_cast<spx_uint32_t>(converted_.size() / 2);
  for (readyLeft_ = 0; readyLeft_ == 0;) {
    if (mixLeft_ == 0) {
      MixPeriod(mix_.data());
      mixAt_ = 0;
      mixLeft_ = period_;
    }
    auto used = static_cast<spx_uint32_t>(mixLeft_);
    spx_uint32_t made = room;
    if (speex_resampler_process_interleaved_float(converter_, mix_.data() + 2 * mixAt_, &used,
                                                  converted_.data(), &made) != RESAMPLER_ERR_SUCCESS) {
      // Cannot happen with valid buffers; the period is then heard as silence rather than
      // left unconverted.
      std::fill(converted_.begin(), converted_.end(), 0.0f);
      made = std::min(room, static_cast<spx_uint32_t>(static_cast<double>(mixLeft_) * rate_ / kSampleRate));
      used = static_cast<spx_uint32_t>(mixLeft_);
    }
    mixAt_ += static_cast<int>(used);
    mixLeft_ -= static_cast<int>(used);
    readyLeft_ = static_cast<int>(made);
  }
}

void RenderStream::Render(float* out, int frames) noexcept {
  const int total = frames;
  while (frames > 0) {
    if (readyLeft_ == 0) {
      if (!converter_ && frames >= period_) {
        // A whole period with none waiting: straight into the host's buffer.
        MixPeriod(out);
        out += 2 * period_;
        frames -= period_;
        continue;
      }
      Refill();
    }
    const int n = std::min(frames, readyLeft_);
    std::memcpy(out, ready_ + 2 * readyAt_, sizeof(float) * 2 * static_cast<size_t>(n));
    readyAt_ += n;
    readyLeft_ -= n;
    out += 2 * n;
    frames -= n;
  }
  clock_.Advance(static_cast<uint64_t>(total));
}

std::string RenderStream::Description() const {
  if (!converter_) return std::string();
  return ", resampled from the " + std::to_string(kSampleRate) +
         " Hz mix by speexdsp " TAVRINE_SPEEXDSP_VERSION " (quality " + std::to_string(kQuality) + ")";
}

}  // namespace tavrine
