// Writes a wide text to standard output in the console's encoding (UTF-8 on POSIX). One write
// per call. Any thread. And the width of the console that standard output shows on.
#pragma once

#include <cstddef>

#include "platform/wide_char.h"

// `text` holds `length` units and is NUL-terminated.
void WriteWideText(const WideChar* text, size_t length);

// The width in columns of the terminal (console window) that standard output writes to, read
// anew on each call; 0 when standard output is not one (a pipe, a file) or it does not say.
int ConsoleColumns();
