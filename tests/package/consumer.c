/* A program built outside the library's tree against what it installs (the CMake package,
 * pkg-config, the Windows import libraries), as a game would: plain C, only tavrine.h.
 *
 *   consumer [FILE.opus]
 *
 * Brings the library up offline, shows that a failure names the call and its cause, and with a
 * file (ASCII path) plays it for one second through Opus_Render and measures the peak. Prints
 * "consumer: ok ..." and exits 0 when every check held; otherwise names each failed check on
 * standard error and exits 1. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <tavrine.h>

static int failures = 0;

static void Check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "consumer: %s failed (last error: \"%s\")\n", what, Opus_GetLastError());
    ++failures;
  }
}

/* ASCII to the library's UTF-16; 0 when the text is not ASCII or does not fit. */
static int Widen(const char* text, TavrineChar16* out, size_t room) {
  size_t i = 0;
  for (; text[i] != '\0'; ++i) {
    if ((unsigned char)text[i] > 0x7f || i + 1 >= room) return 0;
    out[i] = (TavrineChar16)text[i];
  }
  out[i] = 0;
  return 1;
}

int main(int argc, char** argv) {
  static float block[2 * 480];
  static TavrineChar16 path[4096];
  static const TavrineChar16 kMissing[] = {'n', 'o', '-', 's', 'u', 'c', 'h', '.', 'o', 'p', 'u', 's', 0};
  char version[32];
  const TavrineChar16* wide = Opus_GetVersionString();
  size_t n = 0;
  float peak = 0.0f;
  OpusInitOptions options;
  OpusPlayer* player;
  int i;

  for (; wide != NULL && wide[n] != 0 && n + 1 < sizeof version; ++n)
    version[n] = (char)wide[n];
  version[n] = '\0';

  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.output = TAVRINE_OUTPUT_OFFLINE;
  if (!Opus_InitEx(&options)) {
    Check(0, "Opus_InitEx");
    return 1;
  }
  player = OpusPlayer_Create();
  Check(player != NULL, "OpusPlayer_Create");

  Check(!OpusPlayer_LoadFile(player, kMissing) &&
            strncmp(Opus_GetLastError(), "OpusPlayer_LoadFile: cannot open", 32) == 0,
        "a missing file's failure");

  if (argc > 1) {
    Check(Widen(argv[1], path, sizeof path / sizeof path[0]), "the path (ASCII)");
    Check(OpusPlayer_LoadFile(player, path), "OpusPlayer_LoadFile");
    Check(OpusPlayer_Play(player), "OpusPlayer_Play");
  }
  for (i = 0; i < 100; ++i) {
    int k;
    Check(Opus_Render(block, 480), "Opus_Render");
    for (k = 0; k < 2 * 480; ++k) {
      float v = block[k] < 0 ? -block[k] : block[k];
      if (v > peak) peak = v;
    }
  }
  Check(Opus_GetOutputFrame() == 48000, "the output clock after 48000 frames");
  if (argc > 1)
    Check(peak > 0.2f && peak <= 1.0f, "the file's level");
  else
    Check(peak == 0.0f, "silence without a file");

  OpusPlayer_Destroy(player);
  Opus_FinalizeAll();
  if (failures > 0) return 1;
  printf("consumer: ok, version %s, peak %.2f\n", version, peak);
  return 0;
}
