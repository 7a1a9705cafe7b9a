// The POSIX process entry: hands the command line to wmain as UTF-16 texts. The conversion is
// lossless (bytes that are not UTF-8 travel as lone surrogates), so any file name reaches the
// library intact.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/utf_convert.h"
#include "demo/program_entry.h"
#include "platform/posix/terminal.h"

int main(int argc, char** argv) {
  std::vector<WideString> texts;
  texts.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i)
    texts.push_back(DecodeUtf8Lossless(argv[i], std::strlen(argv[i])));

  std::vector<WideChar*> wideArgv;
  wideArgv.reserve(texts.size() + 1);
  for (WideString& text : texts)
    wideArgv.push_back(&text[0]);
  wideArgv.push_back(nullptr);

  // Key mode before the bring-up, so that keys typed while the library loads are not echoed
  // into the output; the key loop then finds the terminal ready (see OpenKeyboard). Every way
  // out of wmain returns here, where the terminal is put back if the loop has not done so.
  EnterKeyInputMode(STDIN_FILENO);
  const int exitCode = wmain(argc, wideArgv.data());
  RestoreTerminal();
  return exitCode;
}
