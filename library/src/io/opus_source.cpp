#include "io/opus_source.h"

#include <opus/opusfile.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/audio_format.h"
#include "support/text.h"

namespace tavrine {

namespace {

// Where the next page's capture pattern "OggS" starts at or after `from`; b.size() when none.
size_t NextCapture(const std::vector<unsigned char>& b, size_t from) {
  static constexpr unsigned char kCapture[] = {'O', 'g', 'g', 'S'};
  auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(std::min(from, b.size())), b.end(),
                        std::begin(kCapture), std::end(kCapture));
  return static_cast<size_t>(it - b.begin());
}

// A file cut short ends inside an Ogg page, or after a page that does not close the stream.
// opusfile would play such a file up to the cut without a word, so it is checked here. Damage
// in the middle (a page whose sizes do not add up, bytes between pages) is passed over to the
// next capture pattern, as a decoder resynchronises: it is no cut when pages follow it.
bool EndsCleanly(const std::vector<unsigned char>& b, std::string* cause) {
  if (b.size() < 4 || std::memcmp(b.data(), "OggS", 4) != 0) return true;  // not Ogg: opusfile says
  size_t pos = 0;
  bool lastWasEos = false;
  while (pos < b.size()) {
    const size_t left = b.size() - pos;
    const char* cut = nullptr;
    size_t pageEnd = 0;
    if (left < 27 || left < 27 + size_t{b[pos + 26]}) {
      cut = "truncated stream: the data ends inside an Ogg page header";
    } else {
      const size_t segments = b[pos + 26];
      size_t body = 0;
      for (size_t i = 0; i < segments; ++i)
        body += b[pos + 27 + i];
      pageEnd = pos + 27 + segments + body;
      if (pageEnd > b.size()) cut = "truncated stream: the data ends inside an Ogg page";
    }
    if (cut) {
      const size_t next = NextCapture(b, pos + 4);
      if (next == b.size()) {
        *cause = cut;
        return false;
      }
      pos = next;  // damaged, not cut: pages follow
      lastWasEos = false;
      continue;
    }
    lastWasEos = (b[pos + 5] & 0x04) != 0;
    pos = pageEnd;
    if (pos < b.size() && (b.size() - pos < 4 || std::memcmp(&b[pos], "OggS", 4) != 0)) {
      pos = NextCapture(b, pos);  // bytes between pages
      if (pos == b.size()) lastWasEos = false;
    }
  }
  if (!lastWasEos) {
    *cause = "truncated stream: the last Ogg page does not end the stream";
    return false;
  }
  return true;
}

std::optional<std::u16string> QueryTag(const OpusTags* tags, const char* name) {
  const char* value = opus_tags_query(tags, name, 0);
  if (!value) return std::nullopt;
  return Utf8ToUtf16(value);
}

// Bytes of the Ogg pages that carry audio: every page of a logical stream after the one that
// completes its second packet (OpusHead, then OpusTags, which may span many pages with cover
// art). Damaged bytes between pages are skipped, not counted. Streams are few (one per chained
// link), so a short list serves as the table of packets seen per serial number.
uint64_t AudioPageBytes(const std::vector<unsigned char>& b) {
  constexpr size_t kHeader = 27;
  std::vector<std::pair<uint32_t, uint32_t>> packetsBySerial;  // serial, packets completed
  uint64_t audio = 0;
  size_t at = 0;
  while (at + kHeader <= b.size()) {
    if (std::memcmp(&b[at], "OggS", 4) != 0) {
      ++at;  // not a page: look for the next capture pattern
      continue;
    }
    const size_t segments = b[at + 26];
    if (at + kHeader + segments > b.size()) break;
    size_t body = 0;
    uint32_t ended = 0;
    for (size_t i = 0; i < segments; ++i) {
      const unsigned char lacing = b[at + kHeader + i];
      body += lacing;
      if (lacing < 255) ++ended;
    }
    const size_t pageBytes = kHeader + segments + body;
    if (at + pageBytes > b.size()) break;  // cut short: the rest is not a page
    uint32_t serial = 0;
    std::memcpy(&serial, &b[at + 14], 4);
    auto it = std::find_if(packetsBySerial.begin(), packetsBySerial.end(),
                           [&](const auto& entry) { return entry.first == serial; });
    if (it == packetsBySerial.end()) it = packetsBySerial.insert(packetsBySerial.end(), {serial, 0});
    if (it->second >= 2) audio += pageBytes;
    it->second += ended;
    at += pageBytes;
  }
  return audio;
}

}  // namespace

const char* OpusErrorName(int code) {
  switch (code) {
    case OP_FALSE:
      return "OP_FALSE";
    case OP_EOF:
      return "OP_EOF";
    case OP_HOLE:
      return "OP_HOLE";
    case OP_EREAD:
      return "OP_EREAD";
    case OP_EFAULT:
      return "OP_EFAULT";
    case OP_EIMPL:
      return "OP_EIMPL";
    case OP_EINVAL:
      return "OP_EINVAL";
    case OP_ENOTFORMAT:
      return "OP_ENOTFORMAT";
    case OP_EBADHEADER:
      return "OP_EBADHEADER";
    case OP_EVERSION:
      return "OP_EVERSION";
    case OP_ENOTAUDIO:
      return "OP_ENOTAUDIO";
    case OP_EBADPACKET:
      return "OP_EBADPACKET";
    case OP_EBADLINK:
      return "OP_EBADLINK";
    case OP_ENOSEEK:
      return "OP_ENOSEEK";
    case OP_EBADTIMESTAMP:
      return "OP_EBADTIMESTAMP";
    default:
      return "OP_?";
  }
}

std::unique_ptr<OpusSource> OpusSource::OpenFile(const char16_t* path, FileBytesCache& cache,
                                                 std::string* cause) {
  if (!path) {
    *cause = "null path";
    return nullptr;
  }
  if (!path[0]) {
    *cause = "empty path";
    return nullptr;
  }
  if (!PathFits(path)) {
    *cause = "the path is longer than " + std::to_string(kMaxPathUnits) + " UTF-16 units";
    return nullptr;
  }
  const std::string fileSystemPath = PathToFileSystemBytes(path);
  FileBytes bytes = cache.Open(fileSystemPath, cause);
  if (!bytes) return nullptr;
  return OpenMemory(std::move(bytes), cause);
}

bool PathFits(const char16_t* path) {
  for (size_t n = 0; n <= kMaxPathUnits; ++n)
    if (!path[n]) return true;
  return false;
}

std::unique_ptr<OpusSource> OpusSource::OpenMemory(FileBytes bytes, std::string* cause) {
  if (!bytes || bytes->empty()) {
    *cause = "empty file, not an Opus stream (OP_ENOTFORMAT)";
    return nullptr;
  }
  int error = 0;
  OggOpusFile* file = op_open_memory(bytes->data(), bytes->size(), &error);
  if (!file) {
    const char* what = error == OP_ENOTFORMAT      ? "not an Opus stream"
                       : error == OP_EBADHEADER    ? "damaged Opus header"
                       : error == OP_EVERSION      ? "unsupported Opus version"
                       : error == OP_EBADLINK      ? "damaged or truncated stream"
                       : error == OP_EBADTIMESTAMP ? "invalid timestamps"
                       : error == OP_EFAULT        ? "out of memory"
                                                   : "cannot open the Opus stream";
    *cause = std::string(what) + " (" + OpusErrorName(error) + ")";
    // An Ogg file cut inside its headers fails to open like any foreign file: name the cut.
    std::string truncation;
    if (!EndsCleanly(*bytes, &truncation) && bytes->size() >= 4 && std::memcmp(bytes->data(), "OggS", 4) == 0)
      *cause = truncation + ", " + *cause;
    return nullptr;
  }
  std::unique_ptr<OpusSource> source(new OpusSource());
  source->bytes_ = std::move(bytes);
  source->file_ = file;
  if (!EndsCleanly(*source->bytes_, cause)) return nullptr;
  ogg_int64_t total = op_pcm_total(file, -1);
  if (total < 0) {
    *cause = std::string("cannot tell the stream's length (") + OpusErrorName(static_cast<int>(total)) + ")";
    return nullptr;
  }
  source->totalSamples_ = total;
  const OpusHead* head = op_head(file, 0);
  source->channels_ = head ? head->channel_count : 2;
  // Chained links follow one another on one timeline: each starts where the ones before end.
  int64_t linkStart = 0;
  for (int i = 0, links = std::max(op_link_count(file), 1); i < links; ++i) {
    const int channels = op_channel_count(file, i);
    source->links_.push_back(Link{linkStart, channels > 0 ? channels : 2});
    const ogg_int64_t length = op_pcm_total(file, i);
    if (length > 0) linkStart += length;
  }
  // The audio's own rate: tag pages (cover art, long texts) are not part of what plays.
  const uint64_t audioBytes = AudioPageBytes(*source->bytes_);
  const double seconds = static_cast<double>(total) / kSampleRate;
  const double bitrate = seconds > 0 ? static_cast<double>(audioBytes) * 8.0 / seconds : 0.0;
  source->bitrate_ = static_cast<int32_t>(std::min(bitrate, 2147483647.0));
  if (const OpusTags* tags = op_tags(file, 0)) {
    OpusTagsInfo& info = *source->tags_;
    info.title = QueryTag(tags, "TITLE");
    info.artist = QueryTag(tags, "ARTIST");
    info.album = QueryTag(tags, "ALBUM");
    info.commentCount = tags->comments;
    info.comments.reserve(static_cast<size_t>(std::max(tags->comments, 0)));
    for (int i = 0; i < tags->comments; ++i)
      info.comments.emplace_back(tags->user_comments[i],
                                 static_cast<size_t>(std::max(tags->comment_lengths[i], 0)));
  }
  return source;
}

std::string OpusSource::DebugText() const {
  // use_count is approximate while other threads open or drop the file; a debug text may be.
  return "file " + std::to_string(bytes_->size() >> 10) + " KiB, held by " +
         std::to_string(bytes_.use_count()) + " source" + (bytes_.use_count() == 1 ? "" : "s") + ", " +
         std::to_string(Holes()) + " damaged span" + (Holes() == 1 ? "" : "s") + " skipped";
}

OpusSource::~OpusSource() {
  if (file_) op_free(file_);
}

void OpusSource::NoteHole() {
  const int64_t at = Tell();
  const auto kept = holesAt_.begin() + static_cast<std::ptrdiff_t>(holesKept_);
  if (std::find(holesAt_.begin(), kept, at) != kept) return;  // met before
  if (holesKept_ < kMaxHolesKept) holesAt_[holesKept_++] = at;
  holes_.fetch_add(1, std::memory_order_relaxed);
}

int OpusSource::ReadOnTimeline(float* stereo, int frames) {
  const int n = op_read_float_stereo(file_, stereo, 2 * frames);
  if (n == OP_HOLE) NoteHole();  // a gap in the data: opusfile resumes after it
  return n;
}

int OpusSource::Read(float* stereo, int frames) {
  for (int attempts = 0; attempts < 64; ++attempts) {
    const int n = ReadOnTimeline(stereo, frames);
    if (n != kHole) return n;
  }
  return kHole;
}

int64_t OpusSource::Tell() const {
  const ogg_int64_t at = op_pcm_tell(file_);
  return at < 0 ? 0 : at;
}

int OpusSource::ChannelsAt(int64_t position) const {
  auto after = std::upper_bound(links_.begin() + 1, links_.end(), position,
                                [](int64_t p, const Link& link) { return p < link.start; });
  return (after - 1)->channels;
}

int64_t OpusSource::NextChannelChange(int64_t position) const {
  const int channels = ChannelsAt(position);
  for (const Link& link : links_)
    if (link.start > position && link.channels != channels) return link.start;
  return totalSamples_;
}

bool OpusSource::Seek(int64_t sample) {
  static_assert(kHole == OP_HOLE, "kHole is opusfile's OP_HOLE");
  if (sample < 0) sample = 0;
  if (sample > totalSamples_) sample = totalSamples_;
  // opusfile lands on the exact sample, but the decoder's state needs time to converge after a
  // jump (errors of several percent that halve about every 1000 samples). Starting kSettle
  // samples earlier and discarding them makes the output match a straight decode to ~1e-7.
  // Where the start lies in damaged data, opusfile refuses it and is left at the audio after the
  // damage: settling goes on from there, or from the target if that can be sought.
  const int64_t start = std::max<int64_t>(0, sample - kSettleSamples);
  if (op_pcm_seek(file_, start) != 0 && Tell() > sample && op_pcm_seek(file_, sample) != 0) return false;
  // Discards up to the target by the stream's own positions, which jump over damaged data; a
  // target inside it leaves the stream at the first audio after it.
  float discard[2 * 1024];
  for (int attempts = 0; attempts < 64;) {
    const int64_t at = Tell();
    if (at >= sample) return true;
    const int n = ReadOnTimeline(discard, static_cast<int>(std::min<int64_t>(sample - at, 1024)));
    if (n == kHole) {
      ++attempts;
      continue;
    }
    if (n <= 0) return op_pcm_seek(file_, sample) == 0;
  }
  return false;
}

}  // namespace tavrine
