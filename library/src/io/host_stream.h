// The host's own stream (its archive, its virtual file system), read to the end into memory
// through the callbacks it gave: Opus files are small, and bytes held whole are shared and
// sought without calling the host again.
//
// The callbacks are the host's code and may lie: a read that returns more than it was asked,
// a negative count, a stream without end. Each is a failure with a text, never an overrun: the
// buffer handed to a read always holds what it was asked for, and no more than kMaxFileBytes
// (plus the one byte that tells the stream is longer) is ever asked for.
//
// Threads: whichever thread reads (a create call, or the loader thread); one call at a time on a
// stream. While a callback runs, InsideHostStreamCallback() is true on its thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "io/file_bytes.h"

namespace tavrine {

struct HostStream {
  int32_t (*read)(void* stream, unsigned char* buffer, int32_t bytes) = nullptr;  // 0 at end, < 0 error
  int32_t (*seek)(void* stream, int64_t offset, int32_t whence) = nullptr;        // 0 ok; may be null
  int64_t (*tell)(void* stream) = nullptr;                                        // may be null
  void (*close)(void* stream) = nullptr;                                          // may be null
  void* stream = nullptr;
};

// The size of one read asked of the host (1 MiB): few calls for a whole file.
constexpr int32_t kHostReadBytes = 1 << 20;

// Reads `io` from where it stands to its end, checking `*cancel` (when given) before every read;
// does not close it. With seek and tell the stream's size is learnt first (a seek to the end
// and back) so the buffer is sized once. Null on failure, with `cause` set, e.g. "the read
// callback failed (returned -5)", "the read callback returned 70000 bytes for a read of at most
// 65536", "the stream is longer than 536870912 bytes", "empty stream, not an Opus stream
// (OP_ENOTFORMAT)", "cancelled".
// `limit` is the longest stream read (tests lower it).
FileBytes ReadHostStream(const HostStream& io, const std::atomic<bool>* cancel, std::string* cause,
                         uint64_t limit = kMaxFileBytes);

// Calls the close callback, when there is one.
void CloseHostStream(const HostStream& io);

// True on a thread inside one of the host's stream callbacks.
bool InsideHostStreamCallback();

}  // namespace tavrine
