// Writes the demo's texts to standard output, one write per call, so that messages from other
// threads never interleave inside one. Any thread.
//
// POSIX: both kinds as bytes on stdout, wide texts as UTF-8. Windows: to a console as Unicode
// (narrow texts read as CP932), to a file or a pipe as CP932 bytes on stdout.
#pragma once

#include <cstddef>

#include "platform/wide_char.h"

// `text` holds `length` units and is NUL-terminated.
void WriteWideText(const WideChar* text, size_t length);

// `text` holds `length` bytes of a narrow text (CP932 on Windows), written as stored.
void WriteNarrowText(const char* text, size_t length);

// The width in columns of the terminal (console window) that standard output writes to, read
// anew on each call; 0 when standard output is not one (a pipe, a file) or it does not say.
int ConsoleColumns();
