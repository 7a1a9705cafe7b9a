#include "io/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tavrine.h"

namespace tavrine {

static_assert(kMaxFileBytes == TAVRINE_MAX_FILE_BYTES, "the header states the file size limit");

namespace {

std::string TooLarge(const std::string& path, uint64_t size) {
  return "'" + path + "' is too large (" + std::to_string(size) + " bytes; files up to " +
         std::to_string(kMaxFileBytes) + " bytes are read)";
}

#if !defined(_WIN32)
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

// A file opened for reading and checked: a regular file within kMaxFileBytes.
struct OpenedFile {
  int fd = -1;
  struct stat st {};
  OpenedFile() = default;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile() {
    if (fd >= 0) ::close(fd);
  }
};

bool OpenChecked(const std::string& path, OpenedFile* file, std::string* cause) {
  // O_NONBLOCK: opening a FIFO without a writer (or a device) must not wait; such files are
  // refused below, before anything is read.
  file->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file->fd < 0) {
    *cause = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (::fstat(file->fd, &file->st) != 0) {
    *cause = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(file->st.st_mode)) {
    *cause = "'" + path + "' is not a regular file (" + KindOf(file->st.st_mode) + ")";
    return false;
  }
  const auto size = static_cast<uint64_t>(file->st.st_size);
  if (size > kMaxFileBytes) {
    *cause = TooLarge(path, size);
    return false;
  }
  return true;
}

FileBytes ReadOpened(const std::string& path, const OpenedFile& file, std::string* cause) {
  // Sized from the file once, filled in place: the peak is the file itself. A file that grows
  // meanwhile is read up to the size seen; one that shrinks, up to its new end (the shrink
  // reallocates nothing: resize down keeps the buffer).
  auto bytes = std::make_shared<std::vector<unsigned char>>(static_cast<size_t>(file.st.st_size));
  size_t done = 0;
  while (done < bytes->size()) {
    ssize_t n = ::read(file.fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *cause = "cannot read '" + path + "': " + std::strerror(errno);
      return nullptr;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes->resize(done);
  return bytes;
}
#endif

}  // namespace

#if !defined(_WIN32)
FileBytes ReadWholeFile(const std::string& path, std::string* cause) {
  OpenedFile file;
  if (!OpenChecked(path, &file, cause)) return nullptr;
  return ReadOpened(path, file, cause);
}

FileBytes FileBytesCache::Open(const std::string& path, std::string* cause) {
  OpenedFile file;
  if (!OpenChecked(path, &file, cause)) return nullptr;
  Identity identity;
  identity.device = static_cast<uint64_t>(file.st.st_dev);
  identity.inode = static_cast<uint64_t>(file.st.st_ino);
  identity.size = static_cast<uint64_t>(file.st.st_size);
  identity.mtimeSeconds = static_cast<int64_t>(file.st.st_mtim.tv_sec);
  identity.mtimeNanoseconds = static_cast<int64_t>(file.st.st_mtim.tv_nsec);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (FileBytes held = FindLocked(path, identity)) return held;
  }
  FileBytes read = ReadOpened(path, file, cause);
  if (!read) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // Another opener may have read the same file meanwhile: one copy is kept, theirs (ours, declared
  // before the lock, is freed after it is released).
  if (FileBytes held = FindLocked(path, identity)) return held;
  entries_[path] = Entry{identity, read};
  return read;
}
#else
FileBytes ReadWholeFile(const std::string& path, std::string* cause) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *cause = "cannot open '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  struct _stat64 st;
  if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    *cause = "'" + path + "' is not a regular file";
    return nullptr;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > kMaxFileBytes) {
    *cause = TooLarge(path, size);
    return nullptr;
  }
  auto bytes = std::make_shared<std::vector<unsigned char>>(static_cast<size_t>(size));
  bytes->resize(std::fread(bytes->data(), 1, bytes->size(), f));
  if (std::ferror(f)) {
    *cause = "cannot read '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  return bytes;
}

// Without inode numbers a file's identity is not known: every open reads.
FileBytes FileBytesCache::Open(const std::string& path, std::string* cause) {
  return ReadWholeFile(path, cause);
}
#endif

FileBytes FileBytesCache::FindLocked(const std::string& path, const Identity& identity) {
  // Entries nobody holds are few and cheap to find: they are dropped on every lookup, so the
  // map never outgrows the files open at once.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.bytes.expired())
      it = entries_.erase(it);
    else
      ++it;
  }
  auto it = entries_.find(path);
  if (it == entries_.end() || !(it->second.identity == identity)) return nullptr;
  return it->second.bytes.lock();
}

size_t FileBytesCache::HeldFiles() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t held = 0;
  for (const auto& [path, entry] : entries_)
    held += entry.bytes.expired() ? 0 : 1;
  return held;
}

}  // namespace tavrine
