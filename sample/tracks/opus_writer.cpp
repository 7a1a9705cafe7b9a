/*
 * Encodes the whole buffer in one call: the arguments are checked, the comments collected, an
 * encoder opened on the path and configured, then the samples fed in and the stream drained. The
 * first error ends the call, with Fail turning the library's code into text. Both library handles
 * sit in unique_ptrs, so an early return releases them too.
 */
#include "opus_writer.h"

#include <opusenc.h>

#include <algorithm>
#include <memory>

namespace tavrine {
namespace {

constexpr int kRate = 48000;

struct CommentsDeleter {
  void operator()(OggOpusComments* c) const { ope_comments_destroy(c); }
};
struct EncoderDeleter {
  void operator()(OggOpusEnc* e) const { ope_encoder_destroy(e); }
};

bool Fail(std::string* error, const std::string& what, int code) {
  if (error) *error = what + ": " + ope_strerror(code);
  return false;
}

}  // namespace

bool WriteOpusFile(const std::string& path, const std::vector<float>& pcm, int channels,
                   const std::vector<OpusComment>& comments, const OpusWriteOptions& options,
                   std::string* error) {
  if (channels < 1 || channels > 8) return Fail(error, "channel count", OPE_BAD_ARG);
  // Must follow the range check, which rules out a zero divisor. Five samples in two channels
  // would leave half a frame.
  if (pcm.size() % static_cast<size_t>(channels) != 0) return Fail(error, "sample count", OPE_BAD_ARG);

  std::unique_ptr<OggOpusComments, CommentsDeleter> tags(ope_comments_create());
  if (!tags) return Fail(error, "comments", OPE_ALLOC_FAIL);
  for (const OpusComment& c : comments) {
    int rc = ope_comments_add(tags.get(), c.key.c_str(), c.value.c_str());
    if (rc != OPE_OK) return Fail(error, "comment " + c.key, rc);
  }

  int rc = OPE_OK;
  const int family = channels <= 2 ? 0 : 1;
  std::unique_ptr<OggOpusEnc, EncoderDeleter> enc(
      ope_encoder_create_file(path.c_str(), tags.get(), kRate, channels, family, &rc));
  if (!enc) return Fail(error, "create " + path, rc);

  // Zero or a negative value takes the default, 128000 for stereo.
  const int bitrate = options.bitrate > 0 ? options.bitrate : 64000 * channels;
  rc = ope_encoder_ctl(enc.get(), OPUS_SET_BITRATE(bitrate));
  if (rc != OPE_OK) return Fail(error, "bitrate", rc);
  rc = ope_encoder_ctl(enc.get(), OPUS_SET_COMPLEXITY(options.complexity));
  if (rc != OPE_OK) return Fail(error, "complexity", rc);

  // Feed in slices so a very long buffer never overflows the int frame count.
  const size_t frames = pcm.size() / static_cast<size_t>(channels);
  constexpr size_t kSlice = 48000;
  for (size_t done = 0; done < frames; done += kSlice) {
    const size_t n = std::min(kSlice, frames - done);
    // The count is per channel but pcm is interleaved: of 100000 stereo frames, the second slice
    // starts at sample 96000 and the third holds 4000 frames.
    rc = ope_encoder_write_float(enc.get(), pcm.data() + done * channels, static_cast<int>(n));
    if (rc != OPE_OK) return Fail(error, "encode " + path, rc);
  }
  // The encoder buffers audio; draining writes what is left and ends the stream, which destroying
  // it would not do.
  rc = ope_encoder_drain(enc.get());
  if (rc != OPE_OK) return Fail(error, "finish " + path, rc);
  return true;
}

}  // namespace tavrine
