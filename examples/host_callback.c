/* host_callback.c: the host owns the audio output and pulls the library's mix into its own
 * callback (TAVRINE_OUTPUT_HOST), as an engine with its own audio device does.
 *
 *   host_callback FILE.opus [RATE]
 *
 * No device is opened by the library. A thread of this program stands for the host's audio
 * device: every 10 ms it calls AudioCallback for a buffer at RATE Hz (44100 by default; the
 * library converts its 48 kHz mix), which fills it with Opus_Render. The file is scheduled to
 * start 100 ms into the output clock (OpusPlayer_PlayAt), and the program waits for its "stream
 * ended" event. It prints what the callback received and checks it: the sound starts on the
 * scheduled frame, lasts as long as the file, is not silent, and the player's events came.
 * Exit status 0 when all of that held, 1 otherwise. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* nanosleep, clock_gettime */
#endif
#include <math.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "tavrine.h"

#define BUFFER_MS 10
#define MAX_FRAMES 1920 /* 10 ms at 192 kHz */

/* What the host's callback saw; written by the audio thread, read once it has stopped. */
typedef struct Received {
  long long frames;     /* frames pulled */
  long long firstSound; /* first frame above the threshold, or -1 */
  long long lastSound;
  double sumSquares[2];
  int failedCalls;
} Received;

typedef struct Host {
  int rate;
  atomic_int running;
  Received received;
  float buffer[2 * MAX_FRAMES];
} Host;

static atomic_int started, ended;
static void OnStarted(void* user) {
  (void)user, atomic_store(&started, 1);
}
static void OnEnded(void* user) {
  (void)user, atomic_store(&ended, 1);
}

/* The host's audio callback: real-time code. Opus_Render allocates nothing, takes no lock and
 * waits for nothing, so it may be called here. */
static void AudioCallback(float* out, int frames, Received* r) {
  if (!Opus_Render(out, frames)) r->failedCalls++; /* silence was written */
  for (int i = 0; i < frames; ++i, ++r->frames) {
    const float left = out[2 * i], right = out[2 * i + 1];
    r->sumSquares[0] += (double)left * left;
    r->sumSquares[1] += (double)right * right;
    if (fabsf(left) > 1e-3f || fabsf(right) > 1e-3f) {
      if (r->firstSound < 0) r->firstSound = r->frames;
      r->lastSound = r->frames;
    }
  }
}

static double Seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec / 1e9;
}

static void SleepUntil(double when) {
  const double wait = when - Seconds();
  if (wait <= 0) return;
  struct timespec t = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
  nanosleep(&t, NULL);
}

/* The simulated device: a buffer every BUFFER_MS, on time. */
static void* DeviceThread(void* arg) {
  Host* host = arg;
  const int frames = host->rate * BUFFER_MS / 1000;
  const double begin = Seconds();
  for (long long n = 0; atomic_load(&host->running); ++n) {
    AudioCallback(host->buffer, frames, &host->received);
    SleepUntil(begin + (double)(n + 1) * BUFFER_MS / 1000.0);
  }
  return NULL;
}

/* Prints the last error (the failed call's "<function>: <cause>"), releases everything and gives
 * the exit status. */
static int Fail(void) {
  fprintf(stderr, "host_callback: %s\n", Opus_GetLastError());
  Opus_FinalizeAll();
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: host_callback FILE.opus [RATE]\n");
    return 1;
  }
  static Host host;
  host.rate = argc == 3 ? atoi(argv[2]) : 44100;
  host.received.firstSound = -1;

  OpusInitOptions options = {0};
  options.size = sizeof options;
  options.output = TAVRINE_OUTPUT_HOST;
  options.sampleRate = host.rate;
  if (!Opus_InitEx(&options)) return Fail();
  /* Everything may be set up before the host's audio runs. Each call is checked before the
   * next: every call empties the calling thread's last error. */
  OpusSource* source = OpusSource_CreateFromFileUtf8(argv[1], 0);
  if (!source) return Fail();
  OpusPlayer* player = OpusPlayer_Create();
  if (!player || !OpusPlayer_LoadSource(player, source) ||
      !OpusPlayer_SetCallbacks(player, OnStarted, NULL, OnEnded, NULL, NULL))
    return Fail();
  const long long scheduled = host.rate / 10; /* 100 ms into the output clock */
  const long long length = OpusPlayer_GetTotalSamples(player) * host.rate / 48000;
  if (!OpusPlayer_PlayAt(player, scheduled)) return Fail();

  atomic_store(&host.running, 1);
  pthread_t device;
  if (pthread_create(&device, NULL, DeviceThread, &host) != 0) {
    fprintf(stderr, "host_callback: cannot start the audio thread\n");
    Opus_FinalizeAll();
    return 1;
  }
  /* The main thread waits for the end of the stream, judged by the output clock: the frames
   * the host has taken, not the wall clock (a late audio thread only takes longer). */
  const long long deadline = scheduled + length + 2LL * host.rate;
  while (!atomic_load(&ended) && Opus_GetOutputFrame() < deadline) {
    struct timespec t = {0, 20 * 1000000L};
    nanosleep(&t, NULL);
  }
  /* A little more output, so the callback sees the stream's tail leave the limiter. */
  const long long tail = Opus_GetOutputFrame() + host.rate / 10;
  while (Opus_GetOutputFrame() < tail) {
    struct timespec t = {0, 5 * 1000000L};
    nanosleep(&t, NULL);
  }
  atomic_store(&host.running, 0);
  pthread_join(device, NULL);
  Opus_FinalizeAll();

  const Received* r = &host.received;
  const long long span = r->firstSound < 0 ? 0 : r->lastSound - r->firstSound + 1;
  const double rmsLeft = sqrt(r->sumSquares[0] / (double)(span > 0 ? span : 1));
  const double rmsRight = sqrt(r->sumSquares[1] / (double)(span > 0 ? span : 1));
  printf("pulled %lld frames at %d Hz in buffers of %d ms (%d failed calls)\n", r->frames, host.rate,
         BUFFER_MS, r->failedCalls);
  printf("sound from frame %lld (scheduled %lld) for %lld frames (the file: %lld)\n", r->firstSound,
         scheduled, span, length);
  printf("rms left %.4f right %.4f\n", rmsLeft, rmsRight);
  printf("events:%s%s\n", atomic_load(&started) ? " started" : "", atomic_load(&ended) ? " ended" : "");

  int ok = 1;
  const long long slack = host.rate / 1000; /* 1 ms: the start ramp, the resampler's ringing */
  if (r->failedCalls != 0) ok = 0, fprintf(stderr, "host_callback: Opus_Render failed\n");
  if (r->firstSound < scheduled - slack || r->firstSound > scheduled + slack)
    ok = 0, fprintf(stderr, "host_callback: the sound did not start on the scheduled frame\n");
  if (span < length - 10 * slack || span > length + 10 * slack)
    ok = 0, fprintf(stderr, "host_callback: the sound did not last as long as the file\n");
  if (rmsLeft < 0.01 || rmsRight < 0.01) ok = 0, fprintf(stderr, "host_callback: the sound is silent\n");
  if (!atomic_load(&started) || !atomic_load(&ended))
    ok = 0, fprintf(stderr, "host_callback: the player's events did not all come\n");
  return ok ? 0 : 1;
}
