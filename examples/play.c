/* play.c: the smallest program that plays an Opus file to its end.
 *
 *   play FILE.opus
 *
 * Plays on the default audio device (SDL_AUDIODRIVER picks another driver) and returns once the
 * stream has ended: 0 then, 1 on any failure, with the library's error text. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif
#include <stdio.h>

#include "tavrine.h"

#if defined(_WIN32)
#include <windows.h>
static void SleepMs(int ms) {
  Sleep((DWORD)ms);
}
#else
#include <time.h>
static void SleepMs(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}
#endif

/* Prints the calling thread's last error (the failed call's "<function>: <cause>"), releases
 * everything and gives the exit status. */
static int Fail(void) {
  fprintf(stderr, "play: %s\n", Opus_GetLastError());
  Opus_FinalizeAll();
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: play FILE.opus\n");
    return 1;
  }
  /* Brings the library up on the default device (or a silent one when there is none). */
  if (!Opus_InternalInit()) return Fail();
  /* A source reads the file once; its path is taken as UTF-8 (the player's own LoadFile takes
   * UTF-16; on Windows a narrow argv is in the ANSI code page, so take wmain's instead there for
   * names outside ASCII). Each call is checked before the next: every call empties the last
   * error. */
  OpusSource* source = OpusSource_CreateFromFileUtf8(argv[1], 0);
  if (!source) return Fail();
  OpusPlayer* player = OpusPlayer_Create();
  if (!player || !OpusPlayer_LoadSource(player, source) || !OpusPlayer_Play(player)) return Fail();
  printf("playing %s (%.2f s)\n", argv[1], OpusPlayer_GetTotalMs(player) / 1000.0);
  /* The player stops being "playing" when the stream ends (loop is off by default). */
  while (OpusPlayer_IsPlaying(player))
    SleepMs(50);
  /* The stream's last frames are still on their way out (the limiter's 2 ms look-ahead, the
   * device's own buffer): let 100 ms of output pass on the output clock before closing. */
  const int64_t end = Opus_GetOutputFrame();
  while (Opus_GetOutputFrame() < end + 4800)
    SleepMs(10);
  printf("ended at %.2f s\n", OpusPlayer_GetPositionMs(player) / 1000.0);
  /* Releases everything: the player, the source, the device and the library's threads. */
  Opus_FinalizeAll();
  return 0;
}
