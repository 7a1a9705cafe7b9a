#include "core/render_stream.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/audio_format.h"
#include "core/decode_worker.h"
#include "core/mixer.h"
#include "core/output_clock.h"

namespace tavrine {
namespace {

constexpr int kConverter = SRC_SINC_MEDIUM_QUALITY;

// libsamplerate's version number, without the rest of its version text.
std::string ConverterVersion() {
  std::string text = src_get_version();
  const size_t dash = text.find('-');
  if (dash != std::string::npos) text.erase(0, dash + 1);
  const size_t space = text.find(' ');
  if (space != std::string::npos) text.erase(space);
  return text;
}

}  // namespace

std::unique_ptr<RenderStream> RenderStream::Create(Mixer& mixer, DecodeWorker* inlineDecoder, int rate,
                                                   int periodFrames, OutputClock& clock, std::string* cause) {
  std::unique_ptr<RenderStream> stream(new RenderStream(mixer, inlineDecoder, rate, periodFrames, clock));
  stream->mix_.assign(2 * static_cast<size_t>(periodFrames), 0.0f);
  stream->ready_ = stream->mix_.data();
  if (rate != kSampleRate) {
    int error = 0;
    stream->converter_ = src_new(kConverter, kChannels, &error);
    if (!stream->converter_) {
      *cause = std::string("cannot make the rate converter: ") + src_strerror(error);
      return nullptr;
    }
    stream->ratio_ = static_cast<double>(rate) / kSampleRate;
    // Room for what one period converts to, with a margin for what the converter holds back
    // and lets out later; a period that does not fit waits for the next Refill.
    const size_t room = static_cast<size_t>(std::ceil(periodFrames * stream->ratio_)) + 256;
    stream->converted_.assign(2 * room, 0.0f);
    stream->ready_ = stream->converted_.data();
  }
  return stream;
}

RenderStream::RenderStream(Mixer& mixer, DecodeWorker* inlineDecoder, int rate, int periodFrames,
                           OutputClock& clock)
    : mixer_(mixer), decoder_(inlineDecoder), clock_(clock), rate_(rate), period_(periodFrames) {}

RenderStream::~RenderStream() {
  if (converter_) src_delete(converter_);
}

void RenderStream::MixPeriod(float* out) noexcept {
  if (decoder_) decoder_->RunPass();
  mixer_.Render(out, period_);
}

void RenderStream::Refill() noexcept {
  readyAt_ = 0;
  if (!converter_) {
    MixPeriod(mix_.data());
    readyLeft_ = period_;
    return;
  }
  const long room = static_cast<long>(converted_.size() / 2);
  for (readyLeft_ = 0; readyLeft_ == 0;) {
    if (mixLeft_ == 0) {
      MixPeriod(mix_.data());
      mixAt_ = 0;
      mixLeft_ = period_;
    }
    SRC_DATA data{};
    data.data_in = mix_.data() + 2 * mixAt_;
    data.input_frames = mixLeft_;
    data.data_out = converted_.data();
    data.output_frames = room;
    data.src_ratio = ratio_;
    data.end_of_input = 0;
    if (src_process(converter_, &data) != 0) {
      // Cannot happen with a converter made for this ratio; the period is then heard as
      // silence rather than left unconverted.
      src_reset(converter_);
      std::fill(converted_.begin(), converted_.end(), 0.0f);
      data.input_frames_used = mixLeft_;
      data.output_frames_gen = std::min(room, static_cast<long>(std::lround(mixLeft_ * ratio_)));
    }
    mixAt_ += static_cast<int>(data.input_frames_used);
    mixLeft_ -= static_cast<int>(data.input_frames_used);
    readyLeft_ = static_cast<int>(data.output_frames_gen);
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
  return ", resampled from the " + std::to_string(kSampleRate) + " Hz mix by libsamplerate " +
         ConverterVersion() + " (sinc, medium quality)";
}

}  // namespace tavrine
