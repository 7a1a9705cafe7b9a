#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <cerrno>
#include <string>

#include "common/utf_convert.h"

void* LoadDynamicLibrary(const WideChar* fileName, uint32_t* errorCode) {
  const std::string name = EncodeUtf8Lossless(fileName, WideLength(fileName));
  errno = 0;
  void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) *errorCode = static_cast<uint32_t>(errno);
  return module;
}

// dlerror keeps the text of the latest failure until it is read; the binder reads it right after
// the failed load, before any other dl call.
const char* DynamicLibraryLoadErrorText() {
  return dlerror();
}

void* FindEntryPoint(void* module, const char* name) {
  return dlsym(module, name);
}

void FreeDynamicLibrary(void* module) {
  dlclose(module);
}
