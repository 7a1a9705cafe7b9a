/* game_loop.c: what a game does with the library each frame.
 *
 *   game_loop MUSIC.opus EFFECT.opus DIALOGUE.opus
 *
 * Three buses, as an options menu has them: music, effects and voice. The music loops the
 * region its loop tags name (LOOPSTART and LOOPLENGTH or LOOPEND) on the music bus; every
 * quarter second an effect plays on the effects bus with a random pan and pitch; one second in, a
 * line of dialogue plays on the voice bus, which ducks the music while it speaks; the master
 * volume sits at 0.8. Each quarter second the meters of the buses and the master are printed.
 *
 * The game's clock is the library's output clock (Opus_GetOutputFrame: frames that have left
 * it), so what the loop does lines up with what is heard however late a frame runs. At the end
 * it checks what the meters showed: the music ducked while the dialogue spoke and came back
 * after, every effect played reported its end. Exit status 0 when all of that held, 1 otherwise. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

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

#define DUCK_GAIN 0.25f /* the music under the dialogue: -12 dB */
#define DUCK_ATTACK_MS 50
#define DUCK_RELEASE_MS 300
#define DIALOGUE_AT 1.0 /* seconds of game time */

/* The SE pool's end callback runs on the library's event thread: count with atomics. */
static atomic_int effectsEnded;

static void OnEffectEnded(int32_t voice, int32_t reason, void* user) {
  (void)voice, (void)user;
  if (reason == TAVRINE_SE_ENDED) atomic_fetch_add(&effectsEnded, 1);
}

static int Fail(const char* what) {
  fprintf(stderr, "game_loop: %s: %s\n", what, Opus_GetLastError());
  Opus_FinalizeAll();
  return 1;
}

static double Now(void) {
  return (double)Opus_GetOutputFrame() / 48000.0;
}

static float Random(float low, float high) {
  return low + (high - low) * (float)rand() / (float)RAND_MAX;
}

static float Louder(const OpusLevels* l) {
  return l->peak[0] > l->peak[1] ? l->peak[0] : l->peak[1];
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: game_loop MUSIC.opus EFFECT.opus DIALOGUE.opus\n");
    return 1;
  }
  if (!Opus_InternalInit()) return Fail("init");
  srand(20);

  /* Each call is checked before the next: every call empties the calling thread's last error. */
  OpusBus* music = OpusBus_Create();
  if (!music) return Fail("buses");
  OpusBus* effects = OpusBus_Create();
  if (!effects) return Fail("buses");
  OpusBus* voice = OpusBus_Create();
  if (!voice) return Fail("buses");
  /* While any voice of the voice bus plays, the music bus goes down to DUCK_GAIN. */
  if (!OpusBus_SetDuck(music, voice, DUCK_GAIN, DUCK_ATTACK_MS, DUCK_RELEASE_MS)) return Fail("duck");
  OpusBus_SetVolume(effects, 0.7f);
  Opus_SetMasterVolume(0.8f);

  /* The music: loaded once from a source, its tagged loop applied, routed to the music bus. */
  OpusSource* musicSource = OpusSource_CreateFromFileUtf8(argv[1], 0);
  if (!musicSource) return Fail(argv[1]);
  OpusPlayer* bgm = OpusPlayer_Create();
  if (!bgm || !OpusPlayer_LoadSource(bgm, musicSource)) return Fail(argv[1]);
  int64_t loopStart = 0, loopEnd = 0;
  if (OpusPlayer_GetLoopTags(bgm, &loopStart, &loopEnd) && OpusPlayer_ApplyLoopTags(bgm)) {
    printf("music loops samples %lld..%lld\n", (long long)loopStart, (long long)loopEnd);
  } else {
    printf("music has no loop tags (%s): looping all of it\n", Opus_GetLastError());
    OpusPlayer_SetLoop(bgm, 1);
  }
  OpusPlayer_SetBus(bgm, music);

  /* The effect: decoded once (TAVRINE_SOURCE_DECODE), so a play in the frame decodes nothing. */
  OpusSource* effect = OpusSource_CreateFromFileUtf8(argv[2], TAVRINE_SOURCE_DECODE);
  if (!effect) return Fail(argv[2]);
  if (!OpusSePool_Init(16)) return Fail("effects");
  OpusSePool_SetDefaultBus(effects);
  OpusSePool_SetCallback(OnEffectEnded, NULL);

  /* The dialogue: a player on the voice bus, started later. */
  OpusSource* line = OpusSource_CreateFromFileUtf8(argv[3], 0);
  if (!line) return Fail(argv[3]);
  OpusPlayer* dialogue = OpusPlayer_Create();
  if (!dialogue || !OpusPlayer_LoadSource(dialogue, line)) return Fail(argv[3]);
  OpusPlayer_SetBus(dialogue, voice);
  const double dialogueLength = OpusPlayer_GetTotalMs(dialogue) / 1000.0;
  /* Where the meters are judged (each shows the last 300 ms): just before the dialogue, well
   * inside it, and after it with the duck released; the last two from when it really started
   * (a frame may come late). */
  const double beforeAt = DIALOGUE_AT - 0.02;
  double duringAt = 1e9, afterAt = 1e9;
  float before = -1, during = -1, after = -1, effectsPeak = 0, masterPeak = 0;

  if (!OpusPlayer_Play(bgm)) return Fail("music");
  const double start = Now();
  double nextEffect = 0.25, nextMeter = 0.25;
  int effectsPlayed = 0, dialogueStarted = 0;
  for (;;) {
    /* One video frame. */
    const double t = Now() - start;
    if (t >= nextEffect && t < afterAt - 0.5) {
      OpusSeParams params;
      OpusSePool_DefaultParams(&params);
      params.pan = Random(-0.8f, 0.8f);
      params.pitch = Random(0.8f, 1.25f);
      if (OpusSePool_PlaySourceEx(effect, &params) < 0) return Fail("effect");
      ++effectsPlayed;
      nextEffect += 0.25;
    }
    if (!dialogueStarted && t >= DIALOGUE_AT) {
      if (!OpusPlayer_Play(dialogue)) return Fail("dialogue");
      dialogueStarted = 1;
      duringAt = t + (dialogueLength > 0.7 ? 0.6 : dialogueLength - 0.1);
      afterAt = t + dialogueLength + DUCK_RELEASE_MS / 1000.0 + 0.4;
    }
    OpusLevels m, e, v, master;
    OpusBus_GetLevels(music, &m);
    OpusBus_GetLevels(effects, &e);
    OpusBus_GetLevels(voice, &v);
    OpusBus_GetLevels(NULL, &master); /* null: the master, after the limiter */
    if (before < 0 && t >= beforeAt) before = Louder(&m);
    if (during < 0 && t >= duringAt) during = Louder(&m);
    if (after < 0 && t >= afterAt) after = Louder(&m);
    if (Louder(&e) > effectsPeak) effectsPeak = Louder(&e);
    if (Louder(&master) > masterPeak) masterPeak = Louder(&master);
    if (t >= nextMeter) {
      printf("t=%5.2f s  music %.3f  effects %.3f  voice %.3f  master %.3f (rms %.3f, limiter %.3f)\n", t,
             Louder(&m), Louder(&e), Louder(&v), Louder(&master), master.rms[0], master.limiterGain);
      nextMeter += 0.25;
    }
    /* Done once the last meter is read and every effect has had time to end. */
    if (after >= 0 && (atomic_load(&effectsEnded) == effectsPlayed || t > afterAt + 2.0)) break;
    SleepMs(16);
  }

  const int ended = atomic_load(&effectsEnded);
  printf("music before the dialogue %.3f, under it %.3f, after it %.3f\n", before, during, after);
  printf("effects played %d, ended %d, loudest %.3f; master loudest %.3f\n", effectsPlayed, ended,
         effectsPeak, masterPeak);
  /* What the frame set out to do, as the meters showed it. */
  int ok = 1;
  if (!(before > 0.01f && during < 0.5f * before && during < 0.5f * after)) {
    fprintf(stderr, "game_loop: the music did not duck under the dialogue\n");
    ok = 0;
  }
  if (effectsPlayed == 0 || ended != effectsPlayed || effectsPeak <= 0.01f) {
    fprintf(stderr, "game_loop: the effects did not all play to their end\n");
    ok = 0;
  }
  if (masterPeak <= 0.01f || masterPeak > 1.0f) {
    fprintf(stderr, "game_loop: the master's level is out of range\n");
    ok = 0;
  }
  Opus_FinalizeAll();
  return ok ? 0 : 1;
}
