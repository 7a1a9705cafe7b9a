/* libtavrine: Opus playback for games and apps.
 *
 * A flat C API: players (volume, mute, pan, fades, loop, seek, A-B repeat, cue points,
 * pitch-preserving rate change, Opus tags), a two-deck crossfade manager and a pool of
 * sound-effect voices, all mixed into one 48 kHz stereo output device.
 *
 * Conventions
 * - Opus_InternalInit comes before every call except Opus_GetVersionString and
 *   Opus_GetBuildInfo; Opus_FinalizeAll releases everything and comes last.
 * - Functions returning int32_t that change state return nonzero on success and 0 on failure.
 *   Every failure sets a text for Opus_GetLastError naming the operation and the cause; every
 *   successful call empties it (except Opus_GetLastError itself, and see Opus_InternalInit), so
 *   a getter's 0 is a failure exactly when the text is not empty. A null, stale or foreign
 *   handle, a bad argument, a call before Opus_InternalInit or after Opus_FinalizeAll is a
 *   failure with a text, never a crash. Getters return 0 (or null) on failure. No C++ exception
 *   leaves the library (out of memory inside a call is a failure with a text), and the library
 *   installs no signal handler.
 * - Handles carry a generation: a handle whose object was destroyed is refused, even if its
 *   slot was reused.
 * - Times are in milliseconds at the API; volume 0..1; pan -1 (left) .. +1 (right); rate is a
 *   factor, 1.0 = normal.
 * - Texts: wide texts are NUL-terminated UTF-16 (TavrineChar16); narrow texts are UTF-8. Texts
 *   returned by the library belong to it; how long each stays valid is said at the function.
 *
 * Threads
 * - Every function may be called from any thread; calls on one object are serialised inside.
 *   Opus_FinalizeAll waits for the calls running on other threads and refuses those that start
 *   while it runs, so a call racing it either completes or fails with a text.
 * - Player callbacks run on the library's event thread, never on the audio thread, one at a
 *   time, in the order the events happened. A callback may call any library function, including
 *   OpusPlayer_Destroy of its own player; Opus_FinalizeAll there is refused with a text. After
 *   OpusPlayer_Destroy returns, no callback for that player runs and none is still running.
 */
#ifndef TAVRINE_H
#define TAVRINE_H

#include <stdint.h>

#if defined(_WIN32)
#define TAVRINE_API __declspec(dllexport)
#elif defined(__GNUC__)
#define TAVRINE_API __attribute__((visibility("default")))
#else
#define TAVRINE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* UTF-16 code unit of the wide texts. */
#if defined(_WIN32)
typedef wchar_t TavrineChar16;
#elif defined(__cplusplus)
typedef char16_t TavrineChar16;
#else
typedef uint_least16_t TavrineChar16;
#endif

typedef struct OpusPlayer OpusPlayer;       /* opaque player handle */
typedef struct OpusCrossfade OpusCrossfade; /* opaque crossfade manager handle */

/* Player event callbacks; `user` is the pointer given to OpusPlayer_SetCallbacks. */
typedef void (*OpusEventCallback)(void* user);
typedef void (*OpusCueCallback)(int32_t cueId, void* user);

/* ---- Library ---------------------------------------------------------------------------- */

/* Brings the library up: opens the output device (48 kHz, stereo, float32) and starts the
 * library's threads. Nonzero on success; a second call without Opus_FinalizeAll fails.
 * When no device can be opened it falls back to a silent output paced in real time, and still
 * returns 1, with a notice as the last error: "Opus_InternalInit: no audio device, playing
 * silently on the dummy driver (<reason>)"; with a device the last error is empty.
 * As a guest in the host's process it installs no signal handlers (SIGINT and SIGTERM keep the
 * host's dispositions) and keeps alsa-lib's messages while it opens the device off stderr:
 * they go to the output line of Opus_DebugDumpAll. */
TAVRINE_API int32_t Opus_InternalInit(void);
/* Destroys every player and crossfade manager still alive, finalizes the SE pool, closes the
 * device and stops the threads. Harmless when the library is not up. From a player callback it
 * does nothing and sets the last error (the teardown would wait for that very callback). */
TAVRINE_API void Opus_FinalizeAll(void);
/* Library version, e.g. u"1.0.0". Valid for the life of the process; callable before init. */
TAVRINE_API const TavrineChar16* Opus_GetVersionString(void);
/* Compiler, architecture, build type and the versions of the linked decoder, stretcher and
 * output libraries. Valid for the life of the process; callable before init. */
TAVRINE_API const TavrineChar16* Opus_GetBuildInfo(void);
/* The calling thread's latest failure, e.g. "OpusPlayer_LoadFile: not an Opus stream
 * (OP_ENOTFORMAT)"; empty when nothing failed. Never null; valid until the thread's next call. */
TAVRINE_API const char* Opus_GetLastError(void);
/* Largest file that OpusPlayer_LoadFile, OpusCrossfade_Play/CrossfadeTo and OpusSePool_Play
 * read: 512 MiB. Only regular files are read; a directory, FIFO or device is refused at once. */
#define TAVRINE_MAX_FILE_BYTES (512u * 1024u * 1024u)

/* ---- Player ----------------------------------------------------------------------------- */

TAVRINE_API OpusPlayer* OpusPlayer_Create(void);
/* Stops and frees the player. A null or stale handle sets the last error and does nothing. */
TAVRINE_API void OpusPlayer_Destroy(OpusPlayer* player);
/* Reads the whole file into memory (or shares the bytes of a player or crossfade deck holding
 * the same unchanged file), opens it and decodes its first 96 ms, so that OpusPlayer_Play has
 * nothing left to prepare; stops what was loaded before. Only regular files up to
 * TAVRINE_MAX_FILE_BYTES; the file may change or go once loaded. */
TAVRINE_API int32_t OpusPlayer_LoadFile(OpusPlayer* player, const TavrineChar16* path);
/* Starts (or resumes) playback; on a finished stream starts again from 0. A start is timed from
 * the call: it is heard as from the output frame due when the call came (the next 10 ms period),
 * so two starts issued back to back (OpusPlayer_Play, then OpusCrossfade_Play of the same file)
 * play sample-aligned. When audio it needs was not decoded yet (after a seek, on a busy
 * machine), it is decoded in the call; if periods were rendered meanwhile, the start joins at the
 * position it would have reached by then. Heard more than 300 ms after its call, it plays from
 * its start position instead. A resume from pause is heard from the next period, and a finished
 * stream played again from its first sample once that is decoded (not timed from the call). */
TAVRINE_API int32_t OpusPlayer_Play(OpusPlayer* player);
/* Stops playback (ramped over 5 ms) and rewinds to 0; cancels a fade. */
TAVRINE_API int32_t OpusPlayer_Stop(OpusPlayer* player);
/* 1 pauses (position frozen, silence), 0 resumes. A finished stream that was paused (or sought,
 * see OpusPlayer_SeekMs) is resumed like OpusPlayer_Play: it plays again, and "started" fires. */
TAVRINE_API int32_t OpusPlayer_Pause(OpusPlayer* player, int32_t pause);
/* 1: after the last sample comes sample 0, seamlessly. Loop and repeat-segment changes take
 * effect at once, also on audio already decoded ahead: at rate 1.0 without a gap or a ramp, when
 * time-stretching with a 5 ms ramp. */
TAVRINE_API int32_t OpusPlayer_SetLoop(OpusPlayer* player, int32_t loop);
/* Sample-accurate seek, clamped to [0, total]. Positions are the stream's own (its granule
 * positions), also past damaged data, whose lost audio the position skips as the sound does. On a
 * finished stream the seek moves the position there and leaves the player paused: IsPaused
 * answers 1, and OpusPlayer_Pause(player, 0) or OpusPlayer_Play plays on from the target. */
TAVRINE_API int32_t OpusPlayer_SeekMs(OpusPlayer* player, int64_t positionMs);
/* Position of what is being rendered now; right after a seek, its target. Advances at the
 * playback rate. At the end of a stream (loop off) it stays at the total. */
TAVRINE_API int32_t OpusPlayer_GetPositionMs(OpusPlayer* player);
TAVRINE_API int32_t OpusPlayer_GetTotalMs(OpusPlayer* player);
/* Length in samples at the decoded rate (48 kHz). */
TAVRINE_API int64_t OpusPlayer_GetTotalSamples(OpusPlayer* player);
/* Clamped to [0, 1]; NaN is refused. Ramped, click-free. */
TAVRINE_API int32_t OpusPlayer_SetVolume(OpusPlayer* player, float volume);
TAVRINE_API float OpusPlayer_GetVolume(OpusPlayer* player);
TAVRINE_API int32_t OpusPlayer_IsPlaying(OpusPlayer* player);
TAVRINE_API int32_t OpusPlayer_IsPaused(OpusPlayer* player);
/* Mute keeps the position running. */
TAVRINE_API int32_t OpusPlayer_SetMute(OpusPlayer* player, int32_t mute);
TAVRINE_API int32_t OpusPlayer_IsMuted(OpusPlayer* player);
/* Fades use an equal-power law: the fade gain is sin(phase), the phase moving linearly. A fade-in
 * ramps it 0 -> 1 over durationMs; a fade-out from its current value -> 0. After a fade-out the
 * player keeps running silently until a fade-in or Stop. durationMs <= 0 jumps at once. */
TAVRINE_API int32_t OpusPlayer_StartFadeIn(OpusPlayer* player, int32_t durationMs);
TAVRINE_API int32_t OpusPlayer_StartFadeOut(OpusPlayer* player, int32_t durationMs);
/* Always 48000, the rate decoded and played. */
TAVRINE_API int32_t OpusPlayer_GetSampleRate(OpusPlayer* player);
/* Channel count of the stream; every stream is played as stereo. */
TAVRINE_API int32_t OpusPlayer_GetChannels(OpusPlayer* player);
/* Average bit rate over the stream, in bits per second. */
TAVRINE_API int32_t OpusPlayer_GetBitrate(OpusPlayer* player);
/* Clamped to [-1, 1]; NaN is refused. Stereo sources use a balance law (at +1 the left is
 * silent, the right unchanged); mono sources equal power with unity gain at the centre. */
TAVRINE_API int32_t OpusPlayer_SetPan(OpusPlayer* player, float pan);
TAVRINE_API float OpusPlayer_GetPan(OpusPlayer* player);
/* Plain varispeed: speed and pitch change together; clamped to [0.5, 2.0]. */
TAVRINE_API int32_t OpusPlayer_SetPlaybackRate(OpusPlayer* player, float rate);
/* Pitch-preserving time-stretch, rate clamped to [0.5, 2.0]; highQuality nonzero selects the
 * best-quality search. 1.0 plays the decoded samples unchanged. */
TAVRINE_API int32_t OpusPlayer_SetPlaybackRateHQ(OpusPlayer* player, float rate, int32_t highQuality);
TAVRINE_API float OpusPlayer_GetPlaybackRate(OpusPlayer* player);
/* Loops [startMs, endMs) until cleared; setting or clearing it takes effect at once, as for loop.
 * Any non-empty segment plays, down to 1 ms (segments up to 2 s are decoded once and replayed
 * from memory). */
TAVRINE_API int32_t OpusPlayer_SetRepeatSegment(OpusPlayer* player, int32_t startMs, int32_t endMs);
TAVRINE_API int32_t OpusPlayer_ClearRepeatSegment(OpusPlayer* player);
/* The cue callback fires with cueId each time playback passes positionMs; in a loop or segment
 * shorter than an audio period (10 ms) at most once a period. */
TAVRINE_API int32_t OpusPlayer_AddCuePoint(OpusPlayer* player, int32_t positionMs, int32_t cueId);
TAVRINE_API int32_t OpusPlayer_ClearCuePoints(OpusPlayer* player);
/* TITLE, ARTIST and ALBUM tags; null when absent. Each text is the calling thread's copy: valid
 * until the same thread calls the same getter again, whatever other threads do meanwhile. */
TAVRINE_API const TavrineChar16* OpusPlayer_GetTitle(OpusPlayer* player);
TAVRINE_API const TavrineChar16* OpusPlayer_GetArtist(OpusPlayer* player);
TAVRINE_API const TavrineChar16* OpusPlayer_GetAlbum(OpusPlayer* player);
/* Number of user comments in the OpusTags. */
TAVRINE_API int32_t OpusPlayer_GetCommentCount(OpusPlayer* player);
/* Registers the event callbacks; any may be null; `user` is passed back to each. Events:
 * started (Play from stopped or ended), stopped (Stop while playing or paused), stream ended
 * (the end reached with loop off; no stopped event follows), cue point (with its id, each time
 * playback passes its position, again after a loop or a seek back before it). */
TAVRINE_API int32_t OpusPlayer_SetCallbacks(OpusPlayer* player, OpusEventCallback onStarted,
                                            OpusEventCallback onStopped, OpusEventCallback onStreamEnded,
                                            OpusCueCallback onCuePoint, void* user);
/* A few lines of the player's state. Valid until the calling thread's next DumpState. */
TAVRINE_API const char* OpusPlayer_DumpState(OpusPlayer* player);

/* ---- Crossfade manager ------------------------------------------------------------------ */

/* A manager plays music on two decks mixed with everything else and hands over from one track
 * to the next with an equal-power crossfade (summed power constant for uncorrelated tracks).
 * Files are opened and read on the caller's thread; a deck that is done is freed off the audio
 * thread. Managers still alive at Opus_FinalizeAll are destroyed there. A null or stale handle
 * is a failure with a last-error text. */

/* Null (with a last error) before Opus_InternalInit. */
TAVRINE_API OpusCrossfade* OpusCrossfade_Create(void);
/* Stops every deck (short click-free ramp) and frees the manager; the handle goes stale. */
TAVRINE_API void OpusCrossfade_Destroy(OpusCrossfade* crossfade);
/* Starts the file at once from its beginning, replacing whatever the manager played (and ending
 * a running crossfade). flags bit 0: loop the track; other bits are ignored. A file that cannot
 * be opened fails and leaves the manager as it was. Timed from the call, as OpusPlayer_Play: the
 * file is opened (its bytes shared with a player holding it) and its first block decoded inside
 * the call, and however many periods that took, the track is heard at the position a start at
 * the call's frame has reached, in step with a player started just before. When opening took
 * more than 300 ms (huge tags on a loaded machine) it plays from its beginning instead. */
TAVRINE_API int32_t OpusCrossfade_Play(OpusCrossfade* crossfade, const TavrineChar16* path, int32_t flags);
/* Starts the file from its first sample on the other deck and fades the playing track out and
 * the new one in over durationMs (<= 0: at once), equal power. When the fade is over the old
 * deck stops and is freed. flags bit 0: loop the new track; other bits are ignored. Nonzero when
 * the fade has started; 0, manager unchanged, when a crossfade is running already, when nothing
 * plays (never started, stopped, ended or paused) or when the file cannot be opened. */
TAVRINE_API int32_t OpusCrossfade_CrossfadeTo(OpusCrossfade* crossfade, const TavrineChar16* path,
                                              int32_t durationMs, int32_t flags);
/* Stops both decks, fading over fadeMs (<= 0: the short ramp); a running crossfade ends. */
TAVRINE_API int32_t OpusCrossfade_Stop(OpusCrossfade* crossfade, int32_t fadeMs);
/* 1 pauses both decks (a running crossfade pauses with them), 0 resumes. */
TAVRINE_API int32_t OpusCrossfade_Pause(OpusCrossfade* crossfade, int32_t pause);
/* Master volume of the manager, clamped to [0, 1], ramped; NaN is refused. Default 1. */
TAVRINE_API int32_t OpusCrossfade_SetVolume(OpusCrossfade* crossfade, float volume);
TAVRINE_API float OpusCrossfade_GetVolume(OpusCrossfade* crossfade);
/* Nonzero while the active deck plays (not paused, stopped or ended). */
TAVRINE_API int32_t OpusCrossfade_IsPlaying(OpusCrossfade* crossfade);
/* Nonzero from a successful CrossfadeTo until its fade has finished (or Stop/Play ended it). */
TAVRINE_API int32_t OpusCrossfade_IsCrossfading(OpusCrossfade* crossfade);
/* Position of the active deck (the one fading in during a crossfade), in ms. */
TAVRINE_API int32_t OpusCrossfade_GetPositionMs(OpusCrossfade* crossfade);

/* ---- Sound-effect pool (one per library) ------------------------------------------------ */

/* Short sounds played at once, any number of times. A file is decoded whole on the caller's
 * thread the first time its path is played and kept in a 64 MiB cache (least recently used out),
 * so later plays of the same path read no file and decode nothing. Opus_FinalizeAll finalizes
 * the pool. Without a pool (before Init, after a failed Init or after Finalize) Play, Stop and
 * GetActiveCount fail with a last-error text and StopAll and Finalize do nothing. */

/* 1 to 64 voices; other counts fail. Fails when the library is not up or the pool exists. */
TAVRINE_API int32_t OpusSePool_Init(int32_t voiceCount);
/* Stops every voice and frees the pool and its cache. Harmless when there is no pool. */
TAVRINE_API void OpusSePool_Finalize(void);
/* Plays the file at volume (clamped to [0, 1]; NaN fails) from the next audio period. Takes a
 * free voice, else the one that has played longest (its sound ramps out, click-free). Returns a
 * non-negative voice handle (voice and play generation: a handle of a finished or stolen sound
 * never names the sound that replaced it), or -1 with a last error (no pool, unusable file, a
 * file longer than the cache). */
TAVRINE_API int32_t OpusSePool_Play(const TavrineChar16* path, float volume);
/* Stops the handle's sound with the short ramp; 0 when it is no longer playing. */
TAVRINE_API int32_t OpusSePool_Stop(int32_t voiceHandle);
TAVRINE_API void OpusSePool_StopAll(void);
/* Voices sounding now; a finished or stopped voice is free again. */
TAVRINE_API int32_t OpusSePool_GetActiveCount(void);

/* ---- Debug texts ------------------------------------------------------------------------ */

/* SIMD features of this CPU and the code paths that use them. */
TAVRINE_API const char* Opus_DebugSimd(void);
/* Every live object's state, a few lines each: the output, each player, the SE pool and each
 * crossfade manager with its decks. Valid until the next call on the same thread.
 * The first line, "library: output ...", names the driver, rate and period, the fallback and its
 * reason, and says "FAILED after <time> of output" with the cause once the output has failed
 * while playing (a device lost, a write that failed). From then on the audio is discarded but
 * playback carries on at the device's pace: positions, fades, loops and events go on as with
 * the silent fallback, so the host's timing is kept; the failure is not repaired until the
 * library is brought up again. */
TAVRINE_API const char* Opus_DebugDumpAll(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVRINE_H */
