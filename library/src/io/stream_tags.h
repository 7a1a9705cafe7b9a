// Reading a stream's comments: any tag by its key, and the loop points game makers write as
// tags (LOOPSTART with LOOPLENGTH or LOOPEND). Pure functions over the comments an OpusSource
// read at open; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrine {

// The longest key a lookup accepts, in bytes: a key is scanned no further.
constexpr size_t kMaxTagKeyBytes = 1024;

// Whether `key` is usable as a tag's key: not empty, ASCII 0x20..0x7D without '=' (what a Vorbis
// comment's field name may hold), at most kMaxTagKeyBytes. False with `cause` otherwise.
bool ValidTagKey(const char* key, std::string* cause);

// The value of the first comment whose key equals `key` without regard to ASCII case, as the
// UTF-8 bytes of the file; nullopt when none has it. `comments` are "KEY=value" entries.
std::optional<std::string_view> FindTag(const std::vector<std::string>& comments, std::string_view key);

// A tag's value as the tag getters answer it (OpusPlayer_GetTag, OpusSource_GetTag): true with
// `*value` the first value of `key` (FindTag) in UTF-16, nullopt when no comment has it; false
// with `cause` when `key` is not a usable key (ValidTagKey).
bool LookupTag(const std::vector<std::string>& comments, const char* key,
               std::optional<std::u16string>* value, std::string* cause);

// The loop region a stream's tags ask for: [start, end) in samples at 48 kHz.
struct LoopPoints {
  int64_t start = 0, end = 0;
};

enum class LoopTagsResult { kFound, kNone, kInvalid };

// Finds the loop tags among `comments` of a stream of `total` samples and checks them.
// Keys, without regard to case: LOOPSTART (also LOOP_START, LOOP-START), LOOPLENGTH and LOOPEND
// (with the same spellings); the first comment of each counts. Values are sample counts
// ("441000") or times ("hh:mm:ss.fff", "mm:ss.fff", the fraction optional and of up to 9
// digits, rounded to the nearest sample), blanks around them ignored. LOOPEND is the first
// sample after the region, so LOOPEND = LOOPSTART + LOOPLENGTH; with neither, the region runs to
// the end of the stream. kNone when no loop tag is there; kInvalid with `cause` naming the tag
// when one is garbage or the region does not lie within the stream (start at or past the end,
// length 0, end before the start or past the end, length and end disagreeing, a length or end
// without a start).
LoopTagsResult FindLoopTags(const std::vector<std::string>& comments, int64_t total, LoopPoints* points,
                            std::string* cause);

}  // namespace tavrine
