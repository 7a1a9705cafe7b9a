// Whole files read into memory, and the cache that holds each file's bytes once however many
// sources (players, crossfade decks, the SE clip decoder) open it.
//
// The cache keeps weak references only: a file's bytes live exactly as long as some source holds
// them. An entry is reused when the path names the same file unchanged (device, inode, size and
// modification time as fstat reports them; on Windows the volume serial number and the file
// index for device and inode), so a rewritten or replaced file is read afresh. A
// rewrite that keeps the size within the file system's timestamp granularity is not seen.
//
// Threads: FileBytesCache::Open from any thread except the audio thread. Its lock guards the map
// only; files are opened, checked and read outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrine {

// Largest file read (512 MiB, hours of music at any Opus bit rate): the size is checked before
// anything is read, so a huge file fails at once instead of exhausting memory.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 29;

// The bytes of a file, immutable, shared by every source decoding it.
using FileBytes = std::shared_ptr<const std::vector<unsigned char>>;

// Reads a whole regular file of at most kMaxFileBytes, never blocking on a FIFO or a device; the
// buffer is sized from the file, so the peak is the file itself. On failure returns null and
// sets `cause`, e.g. "cannot open '<path>': No such file or directory", "'<path>' is not a
// regular file (a FIFO)", "'<path>' is too large (...)".
FileBytes ReadWholeFile(const std::string& fileSystemPath, std::string* cause);

class FileBytesCache {
 public:
  // The bytes of the file at `fileSystemPath`: those another opener holds when the file is
  // unchanged since they were read, else read now (by ReadWholeFile's rules and texts).
  FileBytes Open(const std::string& fileSystemPath, std::string* cause);
  // Files whose bytes some opener still holds (tests, debug texts).
  size_t HeldFiles();

 private:
  struct Identity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeSeconds = 0, mtimeNanoseconds = 0;
    bool operator==(const Identity& o) const {
      return device == o.device && inode == o.inode && size == o.size && mtimeSeconds == o.mtimeSeconds &&
             mtimeNanoseconds == o.mtimeNanoseconds;
    }
  };
  struct Entry {
    Identity identity;
    std::weak_ptr<const std::vector<unsigned char>> bytes;
  };
  // The live bytes of `path` read as `identity`, else null; drops entries nobody holds. mutex_.
  FileBytes FindLocked(const std::string& path, const Identity& identity);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // by file system path
};

}  // namespace tavrine
