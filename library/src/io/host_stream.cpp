#include "io/host_stream.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace tavrine {
namespace {

thread_local int t_insideCallback = 0;

// Marks the thread as inside the host's code for the scope of one callback.
struct InCallback {
  InCallback() { ++t_insideCallback; }
  ~InCallback() { --t_insideCallback; }
  InCallback(const InCallback&) = delete;
  InCallback& operator=(const InCallback&) = delete;
};

constexpr int32_t kSeekSet = SEEK_SET, kSeekEnd = SEEK_END;

// The bytes from the stream's position to its end, learnt by a seek to the end and back: -1 when
// the stream cannot tell (no seek or tell, a failed seek or a negative position). False, with
// `cause`, when the stream cannot return to where it was.
bool SizeHint(const HostStream& io, int64_t* hint, std::string* cause) {
  *hint = -1;
  if (!io.seek || !io.tell) return true;
  InCallback inside;
  const int64_t start = io.tell(io.stream);
  if (start < 0 || io.seek(io.stream, 0, kSeekEnd) != 0) return true;
  const int64_t end = io.tell(io.stream);
  if (io.seek(io.stream, start, kSeekSet) != 0 || io.tell(io.stream) != start) {
    *cause = "the seek callback could not return to position " + std::to_string(start);
    return false;
  }
  if (end >= start) *hint = end - start;
  return true;
}

std::string TooLong(uint64_t limit) {
  return "the stream is longer than " + std::to_string(limit) + " bytes" +
         (limit == kMaxFileBytes ? " (TAVRINE_MAX_FILE_BYTES)" : "");
}

}  // namespace

bool InsideHostStreamCallback() {
  return t_insideCallback > 0;
}

void CloseHostStream(const HostStream& io) {
  if (!io.close) return;
  InCallback inside;
  io.close(io.stream);
}

FileBytes ReadHostStream(const HostStream& io, const std::atomic<bool>* cancel, std::string* cause,
                         uint64_t limit) {
  if (!io.read) {
    *cause = "the IO callbacks have no read function";
    return nullptr;
  }
  int64_t hint = -1;
  if (!SizeHint(io, &hint, cause)) return nullptr;
  if (hint > static_cast<int64_t>(limit)) {
    *cause = "the stream is too large (" + std::to_string(hint) + " bytes; streams up to " +
             std::to_string(limit) + " bytes are read)";
    return nullptr;
  }
  auto bytes = std::make_shared<std::vector<unsigned char>>();
  // Sized once from the hint (plus the read that finds the end); else grown by doubling, which
  // leaves the pages never written untouched.
  if (hint >= 0) bytes->reserve(static_cast<size_t>(hint) + 1);
  size_t size = 0;
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      *cause = "cancelled";
      return nullptr;
    }
    // Up to one byte past the limit is asked for, so a stream longer than it is told apart.
    const size_t room = static_cast<size_t>(limit) + 1 - size;
    size_t ask = std::min<size_t>(room, kHostReadBytes);
    if (hint >= 0 && size < static_cast<size_t>(hint))
      ask = std::min(ask, static_cast<size_t>(hint) - size);
    else if (hint >= 0 && size == static_cast<size_t>(hint))
      ask = 1;  // the end, where the stream said it is
    else
      hint = -1;  // longer than it said: grown as without a hint
    const auto want = static_cast<int32_t>(ask);
    if (bytes->capacity() < size + static_cast<size_t>(want))
      bytes->reserve(std::max(size + static_cast<size_t>(want), 2 * bytes->capacity()));
    bytes->resize(size + static_cast<size_t>(want));
    int32_t got;
    {
      InCallback inside;
      got = io.read(io.stream, bytes->data() + size, want);
    }
    if (got < 0) {
      *cause = "the read callback failed (returned " + std::to_string(got) + ")";
      return nullptr;
    }
    if (got > want) {
      *cause = "the read callback returned " + std::to_string(got) + " bytes for a read of at most " +
               std::to_string(want);
      return nullptr;
    }
    size += static_cast<size_t>(got);
    bytes->resize(size);
    if (size > limit) {
      *cause = TooLong(limit);
      return nullptr;
    }
    if (got == 0) break;
  }
  if (size == 0) {
    *cause = "empty stream, not an Opus stream (OP_ENOTFORMAT)";
    return nullptr;
  }
  if (bytes->capacity() - size > size / 8) bytes->shrink_to_fit();
  return bytes;
}

}  // namespace tavrine
