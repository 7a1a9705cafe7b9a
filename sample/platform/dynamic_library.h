// Loading the playback library at run time and looking up its entry points by name. Main thread.
#pragma once

#include <cstdint>

#include "platform/wide_char.h"

// Loads the library by bare file name through the platform's default search. Returns its module
// handle, or null with the platform's error code in `errorCode` (Windows: GetLastError; POSIX:
// the errno value of the cause: ENOENT when no file was found, the error of opening the file that
// failed, ENOEXEC when it opens but cannot be loaded).
void* LoadDynamicLibrary(const WideChar* fileName, uint32_t* errorCode);

// A readable reason for the latest failed load (POSIX: dlerror's text, kept from the load), or
// null when the platform has none beyond the error code (Windows).
const char* DynamicLibraryLoadErrorText();

// The address of the exported entry point of exactly this name, or null.
void* FindEntryPoint(void* module, const char* name);

// Unloads a module that LoadDynamicLibrary returned.
void FreeDynamicLibrary(void* module);
