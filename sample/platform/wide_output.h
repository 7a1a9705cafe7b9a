// Writes a wide text to standard output in the console's encoding (UTF-8 on POSIX). One write
// per call. Any thread.
#pragma once

#include <cstddef>

#include "platform/wide_char.h"

// `text` holds `length` units and is NUL-terminated.
void WriteWideText(const WideChar* text, size_t length);
