#include "platform/wide_output.h"

#include <cstdio>
#include <cwchar>

// The C runtime converts wide output on a text-mode stream to the console's code page, and
// mixing it with narrow output on one stream is allowed there.
void WriteWideText(const WideChar* text, size_t /*length*/) {
  std::fputws(text, stdout);
}
