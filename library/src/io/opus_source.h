// An Opus stream held wholly in memory and decoded with opusfile's float API.
//
// Threads: Open* run on the caller's thread (they read the file). After that a source belongs to
// one thread at a time (the decode worker while it is playing); only its immutable file bytes
// are shared, and Holes and DebugText may be read from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/file_bytes.h"

struct OggOpusFile;

namespace tavrine {

// Longest path accepted, in UTF-16 units before the terminating NUL: a path is scanned no further.
constexpr size_t kMaxPathUnits = 32767;
// Whether `path` (not null) ends within kMaxPathUnits units.
bool PathFits(const char16_t* path);

struct OpusTagsInfo {
  std::optional<std::u16string> title, artist, album;  // first instance; absent = nullopt
  int commentCount = 0;
  // Every user comment of the first link as the file holds it, "KEY=value" in UTF-8 (not
  // checked), in the file's order: what io/stream_tags.h looks tags up in.
  std::vector<std::string> comments;
};

// The name of an opusfile error code, e.g. "OP_ENOTFORMAT"; "OP_?" for an unknown code.
const char* OpusErrorName(int code);

class OpusSource {
 public:
  // Opens a UTF-16 path (see PathToFileSystemBytes). The file's bytes come through `cache`,
  // shared with every other source of the same unchanged file opened through it. On failure
  // returns null and sets `cause`, e.g. "not an Opus stream (OP_ENOTFORMAT)".
  static std::unique_ptr<OpusSource> OpenFile(const char16_t* path, FileBytesCache& cache,
                                              std::string* cause);
  static std::unique_ptr<OpusSource> OpenMemory(FileBytes bytes, std::string* cause);
  ~OpusSource();
  OpusSource(const OpusSource&) = delete;
  OpusSource& operator=(const OpusSource&) = delete;

  // Decodes up to `frames` interleaved stereo frames (mono and multichannel are downmixed by
  // opusfile). Returns the frames written, 0 at the end of the stream, or a negative opusfile
  // error. Damaged data in the middle (OP_HOLE) is skipped and counted.
  int Read(float* stereo, int frames);
  // As Read, but stops where damaged data was skipped: returns kHole then, with no frames, so
  // that the frames of one call are contiguous on the stream's timeline. Tell() then says where
  // the stream goes on (its granule positions jump over what was lost).
  static constexpr int kHole = -3;  // OP_HOLE
  int ReadOnTimeline(float* stereo, int frames);
  // The stream position (48 kHz, from the granule positions) of the next frame a read returns.
  int64_t Tell() const;
  // Sample-accurate seek to a 48 kHz sample index, clamped to [0, TotalSamples()]. Decodes up
  // to kSettleSamples before the target and discards them, so that the samples after the seek
  // equal those of a straight decode (to ~1e-7, exactly at 0). A target inside damaged data
  // lands on the first audio after it: Tell() says where.
  static constexpr int64_t kSettleSamples = 24000;
  bool Seek(int64_t sample);

  int64_t TotalSamples() const { return totalSamples_; }  // 48 kHz samples
  int Channels() const { return channels_; }              // of the first link, before downmix
  // The channel count of the chained link that holds stream position `position`, and the
  // position where the next link of another channel count starts (TotalSamples() when none).
  int ChannelsAt(int64_t position) const;
  int64_t NextChannelChange(int64_t position) const;
  int32_t Bitrate() const { return bitrate_; }  // of the audio pages (tags not counted), bit/s
  const OpusTagsInfo& Tags() const { return *tags_; }
  // The same tags, shared: a player keeps them without a copy of every comment.
  std::shared_ptr<const OpusTagsInfo> SharedTags() const { return tags_; }
  // The compressed bytes decoded, shared with the other sources of the same file.
  const FileBytes& Bytes() const { return bytes_; }
  // Spans of damaged data met so far, each counted once however often it is decoded over (by
  // loops, seeks and their settling); any thread (the decoding one counts them).
  uint64_t Holes() const { return holes_.load(std::memory_order_relaxed); }
  // One line for debug texts (any thread), e.g. "file 81 KiB, held by 2 sources, 0 damaged
  // spans skipped".
  std::string DebugText() const;

 private:
  OpusSource() = default;
  FileBytes bytes_;
  OggOpusFile* file_ = nullptr;
  int64_t totalSamples_ = 0;
  int channels_ = 0;
  int32_t bitrate_ = 0;
  std::shared_ptr<OpusTagsInfo> tags_ = std::make_shared<OpusTagsInfo>();
  struct Link {
    int64_t start;  // stream position of its first sample
    int channels;
  };
  std::vector<Link> links_;  // in stream order, at least one
  // A damaged span was skipped: counts it unless it was met before (known by the position the
  // stream goes on at). Decoding thread only, apart from the count.
  void NoteHole();
  static constexpr size_t kMaxHolesKept = 1024;   // past that, every skip counts
  std::array<int64_t, kMaxHolesKept> holesAt_{};  // where each damaged span met so far was
  size_t holesKept_ = 0;
  std::atomic<uint64_t> holes_{0};
};

}  // namespace tavrine
