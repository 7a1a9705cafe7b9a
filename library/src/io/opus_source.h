// An Opus stream held wholly in memory and decoded with opusfile's float API.
//
// Threads: Open* run on the caller's thread (they read the file). After that a source belongs to
// one thread at a time (the decode worker while it is playing); nothing in it is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct OggOpusFile;

namespace tavrine {

// Largest file LoadFile reads (512 MiB, hours of music at any Opus bit rate): the size is checked
// before anything is read, so a huge file fails at once instead of exhausting memory.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 29;

// Longest path accepted, in UTF-16 units before the terminating NUL: a path is scanned no further.
constexpr size_t kMaxPathUnits = 32767;
// Whether `path` (not null) ends within kMaxPathUnits units.
bool PathFits(const char16_t* path);

// The compressed bytes of a file; shared so that many sources can decode one read.
using FileBytes = std::shared_ptr<const std::vector<unsigned char>>;

struct OpusTagsInfo {
  std::optional<std::u16string> title, artist, album;  // first instance; absent = nullopt
  int commentCount = 0;
};

// The name of an opusfile error code, e.g. "OP_ENOTFORMAT"; "OP_?" for an unknown code.
const char* OpusErrorName(int code);

// Reads a whole regular file of at most kMaxFileBytes, never blocking on a FIFO or a device. On
// failure returns null and sets `cause`, e.g. "cannot open '<path>': No such file or directory",
// "'<path>' is not a regular file (a FIFO)", "'<path>' is too large (...)".
FileBytes ReadWholeFile(const std::string& fileSystemPath, std::string* cause);

class OpusSource {
 public:
  // Opens a UTF-16 path (see PathToFileSystemBytes). On failure returns null and sets `cause`,
  // e.g. "not an Opus stream (OP_ENOTFORMAT)".
  static std::unique_ptr<OpusSource> OpenFile(const char16_t* path, std::string* cause);
  static std::unique_ptr<OpusSource> OpenMemory(FileBytes bytes, std::string* cause);
  ~OpusSource();
  OpusSource(const OpusSource&) = delete;
  OpusSource& operator=(const OpusSource&) = delete;

  // Decodes up to `frames` interleaved stereo frames (mono and multichannel are downmixed by
  // opusfile). Returns the frames written, 0 at the end of the stream, or a negative opusfile
  // error. Damaged data in the middle (OP_HOLE) is skipped and counted.
  int Read(float* stereo, int frames);
  // Sample-accurate seek to a 48 kHz sample index, clamped to [0, TotalSamples()]. Decodes up
  // to kSettleSamples before the target and discards them, so that the samples after the seek
  // equal those of a straight decode (to ~1e-7, exactly at 0).
  static constexpr int64_t kSettleSamples = 24000;
  bool Seek(int64_t sample);

  int64_t TotalSamples() const { return totalSamples_; }  // 48 kHz samples
  int Channels() const { return channels_; }              // of the stream, before downmix
  int32_t Bitrate() const { return bitrate_; }            // average over the stream, bit/s
  const OpusTagsInfo& Tags() const { return tags_; }
  const FileBytes& Bytes() const { return bytes_; }
  uint64_t Holes() const { return holes_; }

 private:
  OpusSource() = default;
  FileBytes bytes_;
  OggOpusFile* file_ = nullptr;
  int64_t totalSamples_ = 0;
  int channels_ = 0;
  int32_t bitrate_ = 0;
  OpusTagsInfo tags_;
  uint64_t holes_ = 0;
};

}  // namespace tavrine
