/* A program built the way MSVC builds one, against the MSVC import library tavrine.lib: compiled
 * for the x86_64-pc-windows-msvc target and linked by an MSVC-compatible linker (lld-link), with
 * no C runtime (none is installed here), so it reaches Windows only through kernel32.
 *
 * Brings the library up offline, renders 4800 frames and checks the version and the output
 * clock; prints "msvc consumer: ok" and exits 0, or names the failed check and exits 1. */
#include <stddef.h>
#include <tavrine.h>

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static void Say(const char* text) {
  unsigned long size = 0;
  unsigned long written = 0;
  while (text[size] != '\0')
    ++size;
  WriteFile(GetStdHandle((unsigned long)-11), text, size, &written, NULL); /* STD_OUTPUT_HANDLE */
}

static void Fail(const char* what) {
  Say("msvc consumer: ");
  Say(what);
  Say(" failed: ");
  Say(Opus_GetLastError());
  Say("\n");
  ExitProcess(1);
}

static float block[2 * 480];

void Start(void) {
  static const char kVersion[] = "1.0.0";
  const TavrineChar16* version = Opus_GetVersionString();
  OpusInitOptions options;
  int i;

  for (i = 0; i < (int)sizeof kVersion; ++i)
    if (version[i] != (TavrineChar16)kVersion[i]) Fail("the version");
  options.size = sizeof options;
  options.output = TAVRINE_OUTPUT_OFFLINE;
  options.sampleRate = 0;
  options.periodFrames = 0;
  options.device = NULL;
  if (!Opus_InitEx(&options)) Fail("Opus_InitEx");
  for (i = 0; i < 10; ++i)
    if (!Opus_Render(block, 480)) Fail("Opus_Render");
  if (Opus_GetOutputFrame() != 4800) Fail("the output clock");
  Opus_FinalizeAll();
  Say("msvc consumer: ok\n");
  ExitProcess(0);
}
