/*
 * Looks tags up by key and turns loop tags into a checked region in samples. Both paths split a
 * comment at its first '=' and compare keys with ASCII case folded. The loop path picks one
 * comment for each of the three kinds of tag, parses the values through ParsePosition, then tests
 * the numbers against the stream's length before it writes the region. The helpers return views
 * into the comment strings, so the comments must outlive them.
 */
#include "io/stream_tags.h"

#include <array>
#include <limits>

#include "core/audio_format.h"
#include "support/text.h"

namespace tavrine {
namespace {

// Folds ASCII only and ignores the C locale, so the bytes of UTF-8 sequences pass through
// unchanged.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// A comment as it was found, for the texts: "LOOPSTART=abc".
struct Found {
  std::string_view key, value;
  bool present = false;
};

// The first comment whose key is one of `spellings`.
Found FindAny(const std::vector<std::string>& comments, const std::array<const char*, 3>& spellings) {
  // The order of the comments decides, not that of the spellings: LOOP_START=5 ahead of
  // LOOPSTART=9 gives 5.
  for (const std::string& comment : comments) {
    const size_t eq = comment.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view key(comment.data(), eq);
    for (const char* spelling : spellings)
      if (SameKey(key, spelling)) return Found{key, std::string_view(comment).substr(eq + 1), true};
  }
  return Found{};
}

// "KEY=value" for a message: printable ASCII as it is, other bytes as \xNN, cut after 64 bytes.
std::string Shown(const Found& f) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(f.key);
  out += '=';
  const size_t shown = std::min<size_t>(f.value.size(), 64);
  for (size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(f.value[i]);
    // The backslash is escaped too (as \x5C), so a literal "\x41" in a value cannot be mistaken
    // for an escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (shown < f.value.size()) out += "...";
  return out;
}

// A value of blanks alone comes out empty, which Digits then refuses.
std::string_view Trimmed(std::string_view v) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!v.empty() && blank(v.front()))
    v.remove_prefix(1);
  while (!v.empty() && blank(v.back()))
    v.remove_suffix(1);
  return v;
}

// Digits only, at most `maxDigits` of them (so the value fits); false otherwise.
bool Digits(std::string_view v, size_t maxDigits, int64_t* out) {
  // The limit counts characters, leading zeros included. On failure `*out` keeps its old value.
  if (v.empty() || v.size() > maxDigits) return false;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *out = n;
  return true;
}

// A sample count, or a time [hh:]mm:ss[.fraction] in samples at 48 kHz; false for anything else.
bool ParsePosition(std::string_view text, int64_t* samples) {
  const std::string_view v = Trimmed(text);
  // Without a colon the text must be a bare count, so "12.5" is refused. Fifteen digits stay far
  // below the int64_t limit.
  if (v.find(':') == std::string_view::npos) return Digits(v, 15, samples);
  // Time: up to three fields split by ':', the last with an optional fraction.
  std::array<std::string_view, 3> fields{};
  size_t count = 0, from = 0;
  for (;;) {
    const size_t colon = v.find(':', from);
    // Tested before the store: the fourth field of "1:2:3:4" would otherwise be written past the
    // array.
    if (count == fields.size()) return false;
    fields[count++] = v.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  // Only the last field may hold a fraction. A dot in an earlier one, as in "1.5:20", fails in
  // Digits, and a dot with nothing after it is refused here.
  std::string_view seconds = fields[count - 1], fraction;
  if (const size_t dot = seconds.find('.'); dot != std::string_view::npos) {
    fraction = seconds.substr(dot + 1);
    seconds = seconds.substr(0, dot);
    if (fraction.empty()) return false;
  }
  int64_t h = 0, m = 0, s = 0, f = 0;
  const bool hours = count == 3;
  if (hours && !Digits(fields[0], 6, &h)) return false;
  // The first field may be as long as it likes (minutes past the hour); the ones after it two digits
  // below 60.
  if (!Digits(fields[hours ? 1 : 0], hours ? 2 : 8, &m) || (hours && m >= 60)) return false;
  // One digit is enough: "1:5" is 65 seconds.
  if (!Digits(seconds, 2, &s) || s >= 60) return false;
  if (!fraction.empty() && !Digits(fraction, 9, &f)) return false;
  // The power of ten matching the fraction's digits, so ".5" and ".500" agree. "1:02.5" gives 62 *
  // 48000 = 2976000, plus (5 * 48000 + 5) / 10 = 24000, together 3000000. Without a fraction the
  // scale stays 1 and adds nothing.
  int64_t scale = 1;
  for (size_t i = 0; i < fraction.size(); ++i)
    scale *= 10;
  // Whole seconds, then the fraction rounded to the nearest sample.
  *samples = ((h * 60 + m) * 60 + s) * kSampleRate + (f * kSampleRate + scale / 2) / scale;
  return true;
}

}  // namespace

bool ValidTagKey(const char* key, std::string* cause) {
  if (!key) {
    *cause = "the key is null";
    return false;
  }
  size_t n = 0;
  for (; key[n]; ++n) {
    // A key of exactly kMaxTagKeyBytes passes, because its terminator ends the loop first. A
    // longer one is refused here without a search for its end.
    if (n == kMaxTagKeyBytes) {
      *cause = "the key is longer than " + std::to_string(kMaxTagKeyBytes) + " bytes";
      return false;
    }
    const auto c = static_cast<unsigned char>(key[n]);
    if (c < 0x20 || c > 0x7D || c == '=') {
      *cause = "the key holds a byte a tag's key cannot (ASCII 0x20..0x7D without '=')";
      return false;
    }
  }
  if (n == 0) {
    *cause = "the key is empty";
    return false;
  }
  return true;
}

// The value may itself contain '='. "KEY=" yields an empty view, which differs from nullopt, and
// the view is valid only as long as the comment's string.
std::optional<std::string_view> FindTag(const std::vector<std::string>& comments, std::string_view key) {
  for (const std::string& comment : comments) {
    const size_t eq = comment.find('=');
    if (eq != std::string::npos && SameKey(std::string_view(comment.data(), eq), key))
      return std::string_view(comment).substr(eq + 1);
  }
  return std::nullopt;
}

bool LookupTag(const std::vector<std::string>& comments, const char* key,
               std::optional<std::u16string>* value, std::string* cause) {
  // A refused key leaves `*value` untouched; a valid key that no comment has is a success with
  // nullopt.
  if (!ValidTagKey(key, cause)) return false;
  const std::optional<std::string_view> found = FindTag(comments, key);
  *value = found ? std::optional<std::u16string>(Utf8ToUtf16(*found)) : std::nullopt;
  return true;
}

// `*points` is written only on kFound, after the last check.
LoopTagsResult FindLoopTags(const std::vector<std::string>& comments, int64_t total, LoopPoints* points,
                            std::string* cause) {
  const Found start = FindAny(comments, {"LOOPSTART", "LOOP_START", "LOOP-START"});
  const Found length = FindAny(comments, {"LOOPLENGTH", "LOOP_LENGTH", "LOOP-LENGTH"});
  const Found end = FindAny(comments, {"LOOPEND", "LOOP_END", "LOOP-END"});
  const auto invalid = [&](std::string why) {
    *cause = "invalid loop tags: " + std::move(why);
    return LoopTagsResult::kInvalid;
  };
  if (!start.present) {
    if (!length.present && !end.present) {
      *cause = "the stream has no loop tags (LOOPSTART with LOOPLENGTH or LOOPEND)";
      return LoopTagsResult::kNone;
    }
    return invalid(Shown(length.present ? length : end) + " without LOOPSTART");
  }
  const std::string streamLength = " (the stream has " + std::to_string(total) + " samples)";
  int64_t a = 0, b = total;
  // The failure text is set through `invalid`, whose result is dropped here; the callers return
  // kInvalid themselves.
  const auto parse = [&](const Found& f, int64_t* out) {
    if (ParsePosition(f.value, out)) return true;
    invalid(Shown(f) + " is neither a count of samples nor a time hh:mm:ss.fff");
    return false;
  };
  if (!parse(start, &a)) return LoopTagsResult::kInvalid;
  // Also refuses every start in a stream of 0 samples, and keeps `total - a` above zero for the
  // length check.
  if (a >= total) return invalid(Shown(start) + " lies at or past the end of the stream" + streamLength);
  if (length.present) {
    int64_t n = 0;
    if (!parse(length, &n)) return LoopTagsResult::kInvalid;
    if (n == 0) return invalid(Shown(length) + " is an empty loop");
    // The end is exclusive, so it may equal the total: with 1000 samples and a start of 400, a
    // length of 600 passes and 601 does not.
    if (n > total - a)
      return invalid(Shown(start) + " with " + Shown(length) + " runs past the end of the stream" +
                     streamLength);
    b = a + n;
  }
  if (end.present) {
    int64_t e = 0;
    if (!parse(end, &e)) return LoopTagsResult::kInvalid;
    if (e <= a) return invalid(Shown(end) + " does not lie after " + Shown(start));
    if (e > total) return invalid(Shown(end) + " lies past the end of the stream" + streamLength);
    // When both are given they must name the same end: start 100 with length 50 accepts only 150.
    if (length.present && e != b)
      return invalid(Shown(length) + " and " + Shown(end) + " disagree (from " + Shown(start) +
                     " the length ends at " + std::to_string(b) + ")");
    b = e;
  }
  *points = LoopPoints{a, b};
  return LoopTagsResult::kFound;
}

}  // namespace tavrine
