#include "io/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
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

// A file opened for reading and checked: a regular file within kMaxFileBytes, and what tells it
// apart from another file or from itself before a change.
struct OpenedFile {
#if defined(_WIN32)
  HANDLE handle = INVALID_HANDLE_VALUE;
#else
  int fd = -1;
#endif
  uint64_t device = 0, inode = 0, size = 0;
  int64_t mtimeSeconds = 0, mtimeNanoseconds = 0;

  OpenedFile() = default;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile() {
#if defined(_WIN32)
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
#else
    if (fd >= 0) ::close(fd);
#endif
  }
};

#if !defined(_WIN32)
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

bool OpenChecked(const std::string& path, OpenedFile* file, std::string* cause) {
  // O_NONBLOCK: opening a FIFO without a writer (or a device) must not wait; such files are
  // refused below, before anything is read.
  file->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file->fd < 0) {
    *cause = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) {
    *cause = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *cause = "'" + path + "' is not a regular file (" + KindOf(st.st_mode) + ")";
    return false;
  }
  file->device = static_cast<uint64_t>(st.st_dev);
  file->inode = static_cast<uint64_t>(st.st_ino);
  file->size = static_cast<uint64_t>(st.st_size);
  file->mtimeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  file->mtimeNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  if (file->size > kMaxFileBytes) {
    *cause = TooLarge(path, file->size);
    return false;
  }
  return true;
}

// Reads up to `size` bytes at the file's position into `into`; the count read, or -1 with errno.
int64_t ReadSome(const OpenedFile& file, unsigned char* into, size_t size) {
  for (;;) {
    const ssize_t n = ::read(file.fd, into, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

std::string LastReadError() {
  return std::strerror(errno);
}
#else
// The system's text for a Windows error code, in English where the system has it.
std::string SystemErrorText(DWORD code) {
  char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
  if (length == 0)
    length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                            text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ' ||
                        text[length - 1] == '.'))
    --length;
  return std::string(text, length) + " (error " + std::to_string(code) + ")";
}

// The path's UTF-8 bytes as the UTF-16 name Windows opens (bytes that are not UTF-8 become
// U+FFFD, a name no file has).
std::wstring WideFileName(const std::string& path) {
  std::wstring wide;
  if (path.empty() || path.size() > 0x7fffffff) return wide;
  const int units = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  if (units <= 0) return wide;
  wide.resize(static_cast<size_t>(units));
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), &wide[0], units);
  return wide;
}

bool OpenChecked(const std::string& path, OpenedFile* file, std::string* cause) {
  const std::wstring name = WideFileName(path);
  // Others may read, write, rename or delete the file meanwhile, as on POSIX. Directories open
  // too (backup semantics), so that they are refused by kind below.
  file->handle =
      CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file->handle == INVALID_HANDLE_VALUE) {
    *cause = "cannot open '" + path + "': " + SystemErrorText(GetLastError());
    return false;
  }
  // Pipes, the console and other devices are refused before anything is read.
  const DWORD type = GetFileType(file->handle);
  if (type != FILE_TYPE_DISK) {
    *cause =
        "'" + path + "' is not a regular file (" + (type == FILE_TYPE_PIPE ? "a pipe" : "a device") + ")";
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file->handle, &info) == 0) {
    *cause = "cannot read '" + path + "': " + SystemErrorText(GetLastError());
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *cause = "'" + path + "' is not a regular file (a directory)";
    return false;
  }
  file->device = info.dwVolumeSerialNumber;
  file->inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  file->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const uint64_t ticks =
      (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  file->mtimeSeconds = static_cast<int64_t>(ticks / 10000000);  // 100 ns ticks
  file->mtimeNanoseconds = static_cast<int64_t>(ticks % 10000000) * 100;
  if (file->size > kMaxFileBytes) {
    *cause = TooLarge(path, file->size);
    return false;
  }
  return true;
}

thread_local DWORD t_lastReadError = 0;  // read right after ReadSome failed on this thread

int64_t ReadSome(const OpenedFile& file, unsigned char* into, size_t size) {
  DWORD read = 0;
  const DWORD chunk = size < (DWORD{1} << 30) ? static_cast<DWORD>(size) : (DWORD{1} << 30);
  if (ReadFile(file.handle, into, chunk, &read, nullptr) == 0) {
    t_lastReadError = GetLastError();
    return -1;
  }
  return read;
}

std::string LastReadError() {
  return SystemErrorText(t_lastReadError);
}
#endif

FileBytes ReadOpened(const std::string& path, const OpenedFile& file, std::string* cause) {
  // Sized from the file once, filled in place: the peak is the file itself. A file that grows
  // meanwhile is read up to the size seen; one that shrinks, up to its new end (the shrink
  // reallocates nothing: resize down keeps the buffer).
  auto bytes = std::make_shared<std::vector<unsigned char>>(static_cast<size_t>(file.size));
  size_t done = 0;
  while (done < bytes->size()) {
    const int64_t n = ReadSome(file, bytes->data() + done, bytes->size() - done);
    if (n < 0) {
      *cause = "cannot read '" + path + "': " + LastReadError();
      return nullptr;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes->resize(done);
  return bytes;
}

}  // namespace

FileBytes ReadWholeFile(const std::string& path, std::string* cause) {
  OpenedFile file;
  if (!OpenChecked(path, &file, cause)) return nullptr;
  return ReadOpened(path, file, cause);
}

FileBytes FileBytesCache::Open(const std::string& path, std::string* cause) {
  OpenedFile file;
  if (!OpenChecked(path, &file, cause)) return nullptr;
  Identity identity;
  identity.device = file.device;
  identity.inode = file.inode;
  identity.size = file.size;
  identity.mtimeSeconds = file.mtimeSeconds;
  identity.mtimeNanoseconds = file.mtimeNanoseconds;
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
