// File names that differ between platforms, as wide literals, so that messages can be built by
// literal concatenation: WIDE_TEXT("[INFO] ") PLAYBACK_LIBRARY_FILE_NAME WIDE_TEXT(" ...").
#pragma once

#include "platform/wide_char.h"

#ifdef _WIN32
#define PLAYBACK_LIBRARY_FILE_NAME L"tavrine.dll"
#define SAMPLE_PROGRAM_NAME L"tavrine_sample.exe"
#else
#define PLAYBACK_LIBRARY_FILE_NAME u"libtavrine.so"
#define SAMPLE_PROGRAM_NAME u"tavrine_sample"
#endif
