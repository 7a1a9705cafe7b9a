#include "binding/playback_api.h"
#include "common/console_output.h"
#include "platform/dynamic_library.h"
#include "platform/platform_names.h"

namespace {

template <typename EntryPoint>
bool BindEntryPoint(void* module, const char* name, EntryPoint& field) {
  field = reinterpret_cast<EntryPoint>(FindEntryPoint(module, name));
  if (field == nullptr) {
    PrintNarrow("[ERROR] GetProcAddress 失敗: %s\n", name);
    return false;
  }
  return true;
}

// Binds slot 1 to slot 61 in list order and stops at the first missing one, so that only the
// lowest missing slot is named and every later field stays null.
bool BindAllEntryPoints(ApiTable& api) {
#define TAVRINE_PROC(result, name, params, args) \
  if (!BindEntryPoint(api.module, #name, api.name)) return false;
#include "binding/playback_procs.h"
#undef TAVRINE_PROC
  return true;
}

}  // namespace

bool BindPlaybackApi(ApiTable& api, const WideChar* fileName) {
  uint32_t errorCode = 0;
  api.module = LoadDynamicLibrary(fileName, &errorCode);
  if (api.module == nullptr) {
    PrintWide(WIDE_TEXT("[ERROR] LoadLibrary 失敗: %s (error=%u)\n"), fileName, errorCode);
    // The code alone rarely says why; the platform's text does (missing file or dependency,
    // wrong architecture).
    if (const char* reason = DynamicLibraryLoadErrorText())
      PrintNarrow("[ERROR] %s\n", VisibleLine(reason).c_str());
    return false;
  }
  if (!BindAllEntryPoints(api)) return false;

  PrintWide(WIDE_TEXT("[INFO] ") PLAYBACK_LIBRARY_FILE_NAME WIDE_TEXT(" ロード成功 (version: %s)\n"),
            VisibleLine(api.Opus_GetVersionString()).c_str());
  PrintWide(WIDE_TEXT("[INFO] ビルド情報: %s\n"), VisibleLine(api.Opus_GetBuildInfo()).c_str());
  return true;
}
