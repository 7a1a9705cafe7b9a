#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/utf_convert.h"

namespace {

// dlerror's text of the latest failed load: read once, so that the code can be taken from it.
std::string lastLoadError;
bool haveLoadError = false;

// dlopen sets no error code (errno is whatever its internals left). The text names the object
// that failed first, "OBJECT: reason": a path when a candidate file was found, or the bare name
// searched for when none was (the library's or a missing dependency's). The code is then the
// cause of that object's failure: ENOENT when no file was found, the errno of opening the file
// when it cannot be opened, EISDIR for a directory, and ENOEXEC for a file that opens but is no
// loadable library (too short, not ELF, wrong class, missing symbol or version).
uint32_t LoadErrorCode(const std::string& text) {
  const std::string object = text.substr(0, text.find(": "));
  if (object.find('/') == std::string::npos) return ENOENT;
  const int fd = open(object.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return static_cast<uint32_t>(errno);
  struct stat status {};
  const bool isDirectory = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  close(fd);
  return isDirectory ? EISDIR : ENOEXEC;
}

}  // namespace

void* LoadDynamicLibrary(const WideChar* fileName, uint32_t* errorCode) {
  const std::string name = EncodeUtf8Lossless(fileName, WideLength(fileName));
  dlerror();  // an older text must not be taken for this load's
  void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  haveLoadError = false;
  if (module == nullptr) {
    const char* text = dlerror();
    haveLoadError = text != nullptr;
    lastLoadError = haveLoadError ? text : "";
    *errorCode = LoadErrorCode(lastLoadError);
  }
  return module;
}

const char* DynamicLibraryLoadErrorText() {
  return haveLoadError ? lastLoadError.c_str() : nullptr;
}

void* FindEntryPoint(void* module, const char* name) {
  return dlsym(module, name);
}

void FreeDynamicLibrary(void* module) {
  dlclose(module);
}
