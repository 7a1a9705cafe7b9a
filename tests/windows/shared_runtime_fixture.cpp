// Built with MinGW's C++ runtime as DLLs (libstdc++-6.dll and the rest), as tavrine.dll must
// never be: the import check has to refuse it.
#include <string>

extern "C" __declspec(dllexport) int FixtureTextLength(int value) {
  return static_cast<int>(std::to_string(value).size());
}
