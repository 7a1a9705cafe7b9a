/*
 * Loads, looks up and frees through the Win32 loader, with the HMODULE carried as a void*.
 */
#include "platform/dynamic_library.h"

#include <windows.h>

void* LoadDynamicLibrary(const WideChar* fileName, uint32_t* errorCode) {
  HMODULE module = LoadLibraryW(fileName);
  // Taken at once, before another API call can overwrite it; on success `errorCode` stays
  // untouched.
  if (module == nullptr) *errorCode = GetLastError();
  return reinterpret_cast<void*>(module);
}

const char* DynamicLibraryLoadErrorText() {
  return nullptr;
}

void* FindEntryPoint(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void FreeDynamicLibrary(void* module) {
  FreeLibrary(static_cast<HMODULE>(module));
}
