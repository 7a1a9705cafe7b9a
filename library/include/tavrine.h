/* libtavrine: Opus playback for games and apps.
 *
 * A flat C API: players (volume, mute, pan, fades, loop, seek, A-B repeat, cue points,
 * pitch-preserving rate change, Opus tags), a two-deck crossfade manager and a pool of
 * sound-effect voices, all mixed into one 48 kHz stereo output: a device the library opens, or
 * the host's own audio callback, or an offline render (Opus_InitEx).
 *
 * Each function below is documented as: what it does, its parameters, its result and failures,
 * whether it may block and on what, and whether it may be called from a player callback.
 *
 * ---- Life cycle -------------------------------------------------------------------------------
 * Opus_InternalInit (or Opus_InitEx) comes before every other call, Opus_FinalizeAll releases
 * everything and comes last; the library may be brought up again afterwards. These work with the
 * library down too: Opus_GetVersionString, Opus_GetBuildInfo, Opus_GetLastError, Opus_DebugSimd,
 * OpusSePool_DefaultParams, Opus_FinalizeAll, OpusSePool_Finalize and OpusSePool_StopAll (the
 * last three do nothing then). Every other call with the library down fails with "<function>: the
 * library is not initialised (call Opus_InternalInit first)", and one that starts while
 * Opus_FinalizeAll runs fails with "<function>: the library is being finalized (Opus_FinalizeAll
 * is running)".
 *
 * ---- Threading model --------------------------------------------------------------------------
 * - Every function may be called from any thread, also several at once on one object: calls on
 *   one object are serialised inside. No function needs a particular thread.
 * - The library runs threads of its own: the audio thread (the device's callback: mixes, never
 *   calls user code, takes no lock; with TAVRINE_OUTPUT_HOST the host's thread that calls
 *   Opus_Render is the audio thread, and with TAVRINE_OUTPUT_OFFLINE the caller of Opus_Render
 *   also decodes), the decode threads ("tavrine-decode1".."4": decode ahead of
 *   the audio, the ring that runs dry first first), the event thread ("tavrine-events": calls
 *   the player callbacks and onLoaded, frees retired crossfade decks) and, from the first
 *   asynchronous source on, the loader thread ("tavrine-loader": loads the sources made with
 *   TAVRINE_SOURCE_ASYNC, one at a time; it sleeps while there is nothing to load).
 * - A change reaches the audio thread as a message it takes at the start of its next period
 *   (10 ms). Setters whose result the getters read back from the audio (Stop, Pause, SeekMs, the
 *   fades, the repeat segment, the cue points, LoadFile, Destroy) return once a period has taken
 *   the change, so the getters called after them show it: they wait at most one period.
 *   OpusPlayer_SetVolume, SetMute, SetPan, SetLoop, the rates, OpusPlayer_Play, PlayAt and
 *   StopAt, the SE pool's plays, Stop, StopAll and per-voice setters (SetVolume, SetPan,
 *   SetPitch, Pause), and the
 *   buses' setters (all but OpusBus_Destroy) and Opus_SetMasterVolume do not wait (a game may
 *   call them every frame): their getters show the change at once, and it is heard from the
 *   next period. A device that has stopped calling back
 *   is not waited for longer than 250 ms.
 * - Getters of a player (OpusPlayer_Get*, OpusPlayer_Is*) are lock-free in effect: they read
 *   values the setters and the audio thread publish, taking only short internal locks (the
 *   library's use count, the handle table, the tags), never waiting for an audio period, a decode
 *   or a file. The crossfade and SE getters are not: see at each.
 * - Blocking, in short: functions that take a path read the file on the calling thread (up to
 *   TAVRINE_MAX_FILE_BYTES) and decode its first block there (the SE pool decodes the whole file);
 *   OpusPlayer_LoadFile and OpusPlayer_Destroy wait for a decode pass of that player in progress on
 *   the decode thread (one block, about 96 ms of audio); OpusPlayer_Destroy and Opus_FinalizeAll
 *   wait for a callback of the player in progress; Opus_FinalizeAll waits for every call in
 *   progress on other threads; a call on a crossfade manager waits for a call on the same manager
 *   in progress, which may be reading a file. The setters wait for a period, as said above. Every
 *   other call takes internal locks only briefly.
 *
 * ---- Callbacks --------------------------------------------------------------------------------
 * - Player callbacks (OpusPlayer_SetCallbacks), onLoaded (Opus_SetSourceCallback), the SE end
 *   callback (OpusSePool_SetCallback) and the output callback (Opus_SetOutputCallback) run on
 *   the library's event thread, never on the audio thread or inside the call that caused the
 *   event, one at a time for all objects, in the order the events happened. The "started" event
 *   of OpusPlayer_Play is delivered after the next audio period; the other events as soon as the
 *   event thread is woken.
 * - A callback may call every function except Opus_FinalizeAll and Opus_InternalInit, which fail
 *   there at once with "...: called from a player callback: ..." (the teardown waits for the
 *   callbacks), also while Opus_FinalizeAll runs on another thread. OpusPlayer_Destroy of the
 *   callback's own player is allowed and does not wait for itself.
 * - A callback holds up every later event of every player and the freeing of retired crossfade
 *   decks until it returns; calls that read files (OpusPlayer_LoadFile, OpusCrossfade_Play,
 *   OpusSePool_Play of a new path) do so on the event thread when made from a callback.
 * - Do not call OpusPlayer_Destroy or Opus_FinalizeAll while holding a lock one of your callbacks
 *   takes: both wait for a callback of the player in progress.
 * - After OpusPlayer_Destroy returns, no callback for that player runs and none is still running
 *   (except the calling callback itself, when a callback destroys its own player).
 * - A callback must not throw (C++): an exception leaving it is caught and dropped, and the event
 *   counts as delivered. Up to 4096 events wait for delivery; beyond that new events are dropped
 *   and counted in Opus_DebugDumpAll ("events dropped (queue full)").
 *
 * ---- fork (POSIX) ----------------------------------------------------------------------------
 * A child of a process whose library is up has none of the library's threads. There every call
 * fails with "...: the library was initialised in another process (fork) ..." except
 * Opus_FinalizeAll, which marks the library down in the child without joining the threads and
 * without taking its locks (a thread that is gone may hold them); what the instance owns is left
 * allocated in the child. The library cannot be brought up again in that child. The parent is not
 * affected.
 *
 * ---- Results and the last error ---------------------------------------------------------------
 * - Functions returning int32_t that change state return 1 on success and 0 on failure. Getters
 *   return their failure value (0, 0.0f or null, given at each) with a last-error text.
 * - The last error is per thread: Opus_GetLastError returns the text of the calling thread's
 *   latest call, "<function>: <cause>", e.g. "OpusPlayer_LoadFile: not an Opus stream
 *   (OP_ENOTFORMAT)". Every call empties it first, so after a success it is empty (except
 *   Opus_GetLastError itself, which leaves it, and Opus_InternalInit's notice of the silent
 *   fallback). So a getter's 0 is a failure exactly when the text is not empty. Calls from a
 *   callback set the event thread's text, never the host thread's.
 * - Failures shared by many functions, referred to below by name:
 *   library  the library is down or being finalized (texts under Life cycle above).
 *   player   a null handle: "null player handle"; a destroyed, unknown, garbage or crossfade
 *            handle, or one from before Opus_FinalizeAll: "invalid or destroyed player handle".
 *   source   a null handle: "null source handle"; a destroyed, unknown, garbage or foreign
 *            handle, or one from before Opus_FinalizeAll: "invalid or destroyed source handle".
 *   ready    the source must be ready: one still loading is refused with "the source is still
 *            loading (TAVRINE_SOURCE_ASYNC: ...)", a failed one with "the source failed to load:
 *            <why>" (the text of OpusSource_GetError).
 *   manager  a null handle: "the crossfade handle is null"; any other handle that names no live
 *            manager: "the crossfade handle is stale or unknown (...)".
 *   loaded   the player has no file: "no file loaded (call OpusPlayer_LoadFile first)".
 *   file     the path cannot be played: "null path" (SE pool, crossfade: "the path is null"),
 *            "empty path", "the path is longer than 32767 UTF-16 units", "cannot open '<path>':
 *            <system error>" (e.g. "No such file or directory"), "'<path>' is not a regular file
 *            (a directory, a FIFO, a character device, ...)", "'<path>' is too large (<n> bytes;
 *            files up to 536870912 bytes are read)", "empty file, not an Opus stream
 *            (OP_ENOTFORMAT)", "not an Opus stream (OP_ENOTFORMAT)", "damaged Opus header
 *            (OP_EBADHEADER)", "unsupported Opus version (OP_EVERSION)", "truncated stream: ..."
 *            (a file cut short is refused), "cannot tell the stream's length (OP_...)".
 *   memory   out of memory inside the call: "<function>: out of memory".
 * - A bad argument, a call in the wrong state or with a bad handle is a failure with a text, never
 *   a crash. No C++ exception leaves the library, and it installs no signal handler.
 *
 * ---- Handles ----------------------------------------------------------------------------------
 * OpusPlayer*, OpusCrossfade* and OpusSource* are opaque values (kind, slot and generation), not pointers:
 * the library never dereferences them. A handle whose object was destroyed is refused ("player" and "manager"
 * failures), also when its slot was reused and after Opus_FinalizeAll and a new Opus_InternalInit; a player
 * handle passed as a manager (or the reverse) is refused too. SE voice handles (int32_t, non-negative) carry
 * a play generation the same way.
 *
 * ---- Units ------------------------------------------------------------------------------------
 * Times are in milliseconds (int32_t; OpusPlayer_SeekMs takes int64_t); positions and lengths in
 * samples are per channel at 48 kHz, the rate every stream is decoded and played at (1 ms = 48
 * samples; millisecond results are rounded down). Positions are the stream's own (its granule
 * positions). Volume 0..1; pan -1 (left) .. +1 (right); rate a factor, 1.0 = normal. Out-of-range
 * values are clamped, NaN is refused, as said at each function.
 *
 * ---- Texts ------------------------------------------------------------------------------------
 * Wide texts (paths, tags, version, build info) are NUL-terminated UTF-16 in TavrineChar16 units
 * (wchar_t on Windows, char16_t in C++ elsewhere, uint_least16_t in C elsewhere). Paths: at most
 * 32767 units before the NUL; on POSIX they become UTF-8 bytes, the lone surrogates
 * U+DC80..U+DCFF standing for the raw bytes 0x80..0xFF of a name that is not UTF-8. Tags are
 * converted from UTF-8, invalid sequences to U+FFFD. Narrow texts (last error, debug texts) are
 * UTF-8. Texts returned by the library belong to it; how long each stays valid is said at the
 * function.
 */
#ifndef TAVRINE_H
#define TAVRINE_H

#include <stdint.h>

/* How the functions are declared. Windows: dllexport while tavrine.dll itself is built (its
 * build defines TAVRINE_BUILDING_LIBRARY), dllimport for every program that uses the DLL, and
 * nothing against the static library (TAVRINE_STATIC, which the CMake package and the .pc file of
 * a static build define for their users). Elsewhere: default visibility, since the library is
 * built with the others hidden. */
#if defined(_WIN32)
#if defined(TAVRINE_STATIC)
#define TAVRINE_API
#elif defined(TAVRINE_BUILDING_LIBRARY)
#define TAVRINE_API __declspec(dllexport)
#else
#define TAVRINE_API __declspec(dllimport)
#endif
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
typedef struct OpusBus OpusBus;             /* opaque mix bus handle */
typedef struct OpusSource OpusSource;       /* opaque source handle (see Sources) */

/* Player event callbacks; `user` is the pointer given to OpusPlayer_SetCallbacks. Called on the
 * library's event thread (see Callbacks above). */
typedef void (*OpusEventCallback)(void* user);
typedef void (*OpusCueCallback)(int32_t cueId, void* user);

/* ---- Library ---------------------------------------------------------------------------- */

/** Brings the library up: opens the output device (48 kHz, stereo, float32, 10 ms periods) and
 * starts the library's threads. The same as Opus_InitEx(NULL): the defaults of every option.
 *
 * When no device can be opened it falls back to a silent output paced in real time and still
 * succeeds, with a notice as the last error: "Opus_InternalInit: no audio device, playing silently
 * on the dummy driver (<reason>)"; with a device the last error is empty. As a guest in the host's
 * process it installs no signal handlers (SIGINT and SIGTERM keep the host's dispositions) and
 * keeps alsa-lib's messages while it opens the device off stderr: they go to the output line of
 * Opus_DebugDumpAll.
 *
 * \return 1 when the library is up; 0 on failure, with the last error:
 *         "the library is already initialised (call Opus_FinalizeAll first)";
 *         "cannot open an audio output: <reason>" (not even the silent fallback opened); memory.
 * Blocks: while the device is opened (the audio system probes its drivers); waits for an
 *         Opus_InternalInit or Opus_FinalizeAll running on another thread (they are serialised).
 * Callbacks: fails there: "called from a player callback: the library is already initialised
 *         (its callbacks are running)". */
TAVRINE_API int32_t Opus_InternalInit(void);

/** Tears the library down: from its start, new calls on other threads are refused (library
 * failure); it waits for the calls in progress, then destroys every crossfade manager, finalizes
 * the SE pool, destroys every player (waiting for a callback of each in progress), closes the
 * device and stops the threads. Every handle goes stale. Harmless when the library is down.
 *
 * Failures: from a player callback it does nothing at once (also while a Finalize runs on
 *         another thread), the library stays up, and the last error is "Opus_FinalizeAll: called
 *         from a player callback: the teardown waits for the callbacks to return (call it from
 *         another thread)". In a child made by fork, see fork above. Otherwise it always
 *         completes, with an empty last error (out of memory midway: "Opus_FinalizeAll: out of
 *         memory", the library down).
 * Blocks: for every call in progress on other threads (a file being read, a first decode), for
 *         a callback in progress, for about 30 ms per crossfade manager still sounding (its stop
 *         ramp is played out), for a decode pass in progress, and while the device closes.
 * Callbacks: refused (see Failures). */
TAVRINE_API void Opus_FinalizeAll(void);

/** The library's version, e.g. u"1.0.0".
 *
 * \return the text, valid for the life of the process. Callable with the library down.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API const TavrineChar16* Opus_GetVersionString(void);

/** The compiler, architecture and build type, and the versions of the linked decoder, stretcher
 * and output libraries, on one line.
 *
 * \return the text, valid for the life of the process. Callable with the library down.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API const TavrineChar16* Opus_GetBuildInfo(void);

/** The calling thread's last error: "<function>: <cause>" of its latest call that failed, e.g.
 * "OpusPlayer_LoadFile: not an Opus stream (OP_ENOTFORMAT)"; empty when that latest call
 * succeeded. The one function that leaves the text as it is.
 *
 * \return never null; valid until the same thread's next call into the library. When the text
 *         itself could not be stored: "out of memory (the error text could not be stored)".
 * Blocks: no. Callbacks: allowed (returns the event thread's text). */
TAVRINE_API const char* Opus_GetLastError(void);

/* ---- Output: bring-up with options, the host's render, the output clock ---------------- */

/* Where the mix goes (OpusInitOptions.output). */
#define TAVRINE_OUTPUT_DEVICE 0 /* an audio device the library opens through SDL (the default) */
#define TAVRINE_OUTPUT_HOST 1   /* no device: the host's audio thread pulls the mix (Opus_Render) */
/* No device, no decode threads: Opus_Render decodes and mixes on the calling thread, as fast as it
 * can, the same bytes every run. */
#define TAVRINE_OUTPUT_OFFLINE 2

/** Options of Opus_InitEx. Zero is every field's default. `size` says which version of the struct
 * the caller has: a size of an earlier, shorter version (one that ends on a field) is read up to
 * there, the fields after it defaulted. */
typedef struct OpusInitOptions {
  uint32_t size;               /* sizeof(OpusInitOptions): later versions may append fields */
  int32_t output;              /* TAVRINE_OUTPUT_DEVICE 0, TAVRINE_OUTPUT_HOST 1, TAVRINE_OUTPUT_OFFLINE 2 */
  int32_t sampleRate;          /* of what Opus_Render delivers: 0 = 48000; 8000..192000 */
  int32_t periodFrames;        /* the period: 0 = 480; 64..4096 */
  const TavrineChar16* device; /* DEVICE: the device by SDL's name; null: the system default */
} OpusInitOptions;

/** The most frames one Opus_Render call renders. */
#define TAVRINE_MAX_RENDER_FRAMES 8192

/** Brings the library up as `options` say, and starts its threads. Everything else works the same
 * in every mode: players, crossfades, the SE pool, buses and their callbacks.
 *
 * The mix is always 48 kHz stereo float32, rendered a period at a time: a change made by a call
 * is heard from the start of the next period, so the period trades latency against the cost of
 * a period's fixed work (the debug text's output line names it).
 *
 * TAVRINE_OUTPUT_DEVICE: as Opus_InternalInit (the silent fallback and its notice included),
 *   with periodFrames asked of the device; SDL may give another size, which the library then
 *   works with (the output line says "<n> frames (asked for <m>)"). With `device` set, the
 *   device of that name (as SDL lists it, e.g. SDL_GetAudioDeviceName) is opened, and when it
 *   cannot be there is no silent fallback: the call fails. The device is fed 48 kHz (SDL
 *   converts for the hardware), so sampleRate must be 0 or 48000.
 *   At rest: after a second in which nothing needs the audio to move on (every player paused,
 *   stopped or ended, no SE sounding, nothing scheduled; a muted player still plays), the device
 *   is closed, so no thread of the library or of SDL's audio wakes until the next change that
 *   starts something (a play, a resume, a bus resumed), which opens it again before the next
 *   period: the start is heard from the device's first periods. The output clock stands still
 *   at rest (see Opus_GetOutputFrame). The debug text's output line says "at rest".
 * TAVRINE_OUTPUT_HOST: no device is opened and SDL's audio is not touched. The host's own audio
 *   thread calls Opus_Render for each buffer it needs; the decode threads and the event thread
 *   run as with a device. At a sampleRate other than 48000 the mix is converted to it by
 *   speexdsp's windowed-sinc resampler at quality 5 (a 1 kHz tone's images and aliases measured
 *   over 109 dB down at every rate from 8000 to 192000; it adds no delay of its own).
 *   The output lags the calls by up to a period: Opus_Render mixes a whole period when it needs
 *   a frame and hands out the rest in the next calls. From the first Opus_Render on, setters
 *   that wait for a period (see Threading model) wait for the call that mixes the next one, and
 *   a host that stops calling is treated as a stalled device (those setters wait 250 ms, then go
 *   on); before it they wait for nothing, so a host may set everything up before its audio runs.
 * TAVRINE_OUTPUT_OFFLINE: no device, no SDL audio and no decode threads: Opus_Render decodes
 *   what each period needs on the calling thread before it mixes it, so it never underruns and
 *   runs as fast as the machine allows; the same calls (and the same changes between them) give
 *   the same bytes on every run. The event thread runs as in the other modes.
 *
 * \param options  null: the defaults (Opus_InternalInit). `size` as said at OpusInitOptions.
 *                 Values out of range are refused, not clamped: each is a programming error.
 * \return 1 when the library is up; 0 on failure, with the last error: those of
 *         Opus_InternalInit; "options.size <n> is not a size of OpusInitOptions (4..<sizeof>,
 *         ending on a field)"; "options.output <n> is not an output (TAVRINE_OUTPUT_DEVICE 0,
 *         TAVRINE_OUTPUT_HOST 1, TAVRINE_OUTPUT_OFFLINE 2)"; "options.sampleRate <n> is out of
 *         range (0 for 48000, or 8000..192000)"; "options.sampleRate <n> is for Opus_Render: a
 *         device is fed at 48000 (0 or 48000 with TAVRINE_OUTPUT_DEVICE)"; "options.periodFrames
 *         <n> is out of range (0 for 480, or 64..4096)"; "options.device is for
 *         TAVRINE_OUTPUT_DEVICE (no device is opened with this output)"; "options.device is empty
 *         (null: the system default)"; "options.device is longer than 1024 UTF-16 units";
 *         "cannot open the output device '<name>': <SDL's reason>".
 * Blocks: as Opus_InternalInit (with HOST and OFFLINE no device is opened).
 * Callbacks: fails there with "already initialised", as Opus_InternalInit. */
TAVRINE_API int32_t Opus_InitEx(const OpusInitOptions* options);

/** TAVRINE_OUTPUT_HOST and TAVRINE_OUTPUT_OFFLINE: writes the next `frames` frames of the output
 * into the host's buffer, interleaved stereo float32 at options.sampleRate, within [-1, 1] (the
 * master limiter's output), and advances the output clock by `frames`. How the host cuts its
 * calls does not change the audio: calls of 1, 7 or 8192 frames give the same bytes as one call
 * of the whole.
 *
 * HOST: made for the host's audio thread, and real-time safe there: from its second call on a
 * thread (the first makes the thread's last-error text) it allocates nothing, does no file I/O,
 * takes no lock (the library's hold on the call is lock-free), calls no user code and waits for
 * nothing; its cost comes in steps of periods (a call that needs no new period only copies). One
 * thread renders at a time.
 * OFFLINE: decodes on the calling thread before each period (reading no file: files are read
 * when they are loaded), then frees the crossfade decks that have gone quiet, as the event thread
 * would, so nothing depends on when that thread runs.
 *
 * \param interleavedStereo  room for 2 * frames floats, all written on success.
 * \param frames             1..TAVRINE_MAX_RENDER_FRAMES (8192).
 * \return 1 on success; 0 on failure, with the last error: "null buffer (nothing written)";
 *         "frames <n> is out of range (1..8192; nothing written)"; and with silence written into
 *         the buffer: library; "the library plays to a device (TAVRINE_OUTPUT_DEVICE): Opus_Render
 *         is for TAVRINE_OUTPUT_HOST and TAVRINE_OUTPUT_OFFLINE"; "another Opus_Render is in
 *         progress (one thread renders at a time)". Racing Opus_FinalizeAll on another thread, a
 *         call either renders in full or fails with the library failure; Opus_FinalizeAll waits
 *         for a call in progress (one period's work at most in HOST mode).
 * Blocks: HOST: no. OFFLINE: while it decodes, and for the event thread when that thread is
 *         freeing decks itself.
 * Callbacks: allowed. */
TAVRINE_API int32_t Opus_Render(float* interleavedStereo, int32_t frames);

/** The output clock: the index of the next frame to leave the library, which is how many frames
 * have left it since it was brought up: handed to the device in its callback (DEVICE, a period at
 * a time, at 48000 Hz), or written into the host's buffers by Opus_Render (HOST, OFFLINE, at
 * options.sampleRate; frames mixed ahead and not handed out yet do not count). It starts at 0 with
 * each bring-up and only grows until Opus_FinalizeAll.
 *
 * The frames counted are the limiter's output, which lags the mix by 96 frames (2 ms): at 48000
 * Hz, a sound whose first sample is mixed at frame m of the mix (which counts its frames at 48000
 * Hz from the bring-up) leaves as output frame m + 96; at
 * another rate, as output frame (m + 96) * sampleRate / 48000 (the conversion adds no delay). A
 * period the library plays as silence without mixing it (a call took its changes in after the
 * output stalled for 250 ms, see Threading model) moves the clock on but not the mix.
 *
 * With a device: while the device rests (see Opus_InitEx) no frame leaves, so the clock stands
 * still, and it counts on from the same frame when the next start wakes the device; the mix
 * stands still with it, so a frame computed from the clock keeps its meaning across a rest (a
 * start scheduled ahead keeps the device awake until it has begun). While a device is lost the
 * failed device keeps calling back at its pace, and the clock counts those frames, unheard; a
 * switch or a repair passes without frames (a few milliseconds of SDL opening a device).
 *
 * \return the frame index, >= 0; -1 on failure: library.
 * Blocks: no: lock-free (the host's audio thread may call it). Callbacks: allowed. */
TAVRINE_API int64_t Opus_GetOutputFrame(void);

/* ---- Output devices (TAVRINE_OUTPUT_DEVICE) ---------------------------------------------------
 * Devices are named as SDL names them; a name, not an index, identifies one (indexes change as
 * devices come and go). With TAVRINE_OUTPUT_HOST or _OFFLINE, and when Init fell back to the
 * silent dummy driver, every call below fails: "... : no device is opened with this output, so
 * <what>" or "no device opened at init (playing silently on the dummy driver: <reason>), so
 * <what>". The library never pumps SDL's event queue and never touches SDL's video: both remain
 * the host's. */

/* The output's events, as Opus_SetOutputCallback's `event`. */
#define TAVRINE_OUTPUT_LOST 1     /* the device in use stopped (unplugged, failed); detail: what */
#define TAVRINE_OUTPUT_RESTORED 2 /* sound is back on the chosen device; detail: its name */
#define TAVRINE_OUTPUT_SWITCHED 3 /* the output moved to another device; detail: its name */

/* A lost device is repaired on the library's output thread. LOST is told once; then the chosen
 * device (by name, or the system default) is opened again as soon as it opens, and RESTORED is
 * told once it has played its first 20 ms without failing. Meanwhile, when a device was chosen by
 * name, the output moves to the system default (SWITCHED, detail empty) and goes back to the
 * chosen one when it returns (RESTORED). While the chosen device is not back, the library tries it
 * once a second; at no other time does a timer run. Every player, voice, fade, cue and the clock
 * go on through all of it, as through a switch. Following the system default (no name chosen),
 * the device is opened as SDL's default, which the system's sound server moves when its default
 * changes; a repair or a wake from rest opens the default of that moment. */

/** Lists SDL's output devices now (the system is asked again on every call: call it when a menu
 * opens, not every frame) and keeps their names for Opus_GetOutputDeviceName.
 *
 * \return the number of devices, >= 0; -1 on failure: library; the modes above; "SDL cannot
 *         list the output devices (<SDL's reason>)".
 * Blocks: while SDL enumerates (the driver may take milliseconds). Callbacks: allowed. */
TAVRINE_API int32_t Opus_GetOutputDeviceCount(void);

/** The name of the device at `index` of the last Opus_GetOutputDeviceCount (made now when none
 * was): what Opus_SetOutputDevice takes.
 *
 * \return the name, the calling thread's copy (valid until its next call of this function or
 *         Opus_GetOutputDevice); null on failure: library; the modes above; "index <n> is out of
 *         range (0..<count - 1>, as Opus_GetOutputDeviceCount last counted)".
 * Blocks: no (briefly, behind a device call in progress). Callbacks: allowed. */
TAVRINE_API const TavrineChar16* Opus_GetOutputDeviceName(int32_t index);

/** Moves the output to the device named `name`, keeping everything that plays: every player,
 * crossfade, SE voice, fade, cue point and the output clock go on where they are, and no event is
 * lost. The new device is opened first; then the last period of the old one ramps out (10 ms),
 * and the new one takes the mix over from the next frame and ramps in (10 ms): no click, and the
 * output clock counts on from where it was (the switch itself, a few milliseconds of SDL opening
 * and closing, passes without frames). The period asked of the new device is the one in use.
 * TAVRINE_OUTPUT_SWITCHED follows (its detail the name, empty for the default). Choosing the
 * device in use again changes nothing.
 *
 * \param name  a device's name as Opus_GetOutputDeviceName gives it (up to 1024 UTF-16 units);
 *              null: the system default.
 * When the new device does not open beside the old one (a driver that opens one at a time),
 * the old one is ramped out and closed first, then the new one opened; if it still does not
 * open, the old one is opened again (a gap of a few periods, the clock stopped meanwhile).
 *
 * \return 1 on success; 0 on failure, the device in use unchanged: library; the modes above;
 *         "name is empty (null: the system default)"; "name is longer than 1024 UTF-16 units";
 *         "cannot open the output device '<name>': <SDL's reason>" (an unknown name among them);
 *         "cannot open the default output device: <SDL's reason>"; either followed by "; the
 *         device in use did not open again either: <reason>" when the old one, closed for the
 *         new one, did not come back (then no device plays until a switch succeeds).
 * Blocks: while SDL opens the new device and closes the old one, and for a period of the old
 *         one (500 ms at most); calls of this function on other threads take turns. SDL keeps
 *         an error text for each thread that calls into it: a thread of the host's that made
 *         device calls and ends frees it with SDL_TLSCleanup.
 * Callbacks: allowed. */
TAVRINE_API int32_t Opus_SetOutputDevice(const TavrineChar16* name);

/** \return the name of the device chosen (at init, options.device, or by Opus_SetOutputDevice),
 *          the calling thread's copy (valid until its next call of this function or
 *          Opus_GetOutputDeviceName); an empty text while the system default is followed; null on
 *          failure: library; the modes above.
 * Blocks: no (briefly, behind a device call in progress). Callbacks: allowed. */
TAVRINE_API const TavrineChar16* Opus_GetOutputDevice(void);

/** Sets the callback told of the output's events (TAVRINE_OUTPUT_LOST, _RESTORED, _SWITCHED),
 * with a detail text (UTF-8, valid during the call), on the library's event thread as the
 * player callbacks (see Callbacks). Null removes it; an event that happens while none is set is
 * not told later. Cleared by Opus_FinalizeAll. When it returns, the callback it replaced is not
 * running (unless it made this very call).
 *
 * \return 1 on success; 0 on failure: library; the modes above.
 * Blocks: for the replaced callback while it runs. Callbacks: allowed. */
TAVRINE_API int32_t Opus_SetOutputCallback(void (*onOutput)(int32_t event, const char* detail, void* user),
                                           void* user);

/** Largest file that OpusPlayer_LoadFile, OpusCrossfade_Play/CrossfadeTo and OpusSePool_Play
 * read: 512 MiB. Only regular files are read; a directory, FIFO or device is refused at once,
 * before anything is read (the file is opened without waiting). */
#define TAVRINE_MAX_FILE_BYTES (512u * 1024u * 1024u)

/* ---- Sources ---------------------------------------------------------------------------- */

/* A source is a stream's compressed bytes, read once (from a file, from the host's memory or
 * from the host's own IO) and opened once to check them, then shared: every player, crossfade
 * deck and SE voice that plays it uses the same bytes (a source of a file shares them with the
 * players that load the same unchanged file by path). Immutable once loaded; reference-counted:
 * OpusSource_Destroy drops the handle, and what plays it keeps playing.
 *
 * States: 0 loading (only with TAVRINE_SOURCE_ASYNC), then 1 ready or -1 failed, once. The calls
 * that play a source, OpusSource_GetTotalSamples and OpusSource_GetTag need it ready ("ready"
 * failure).
 *
 * TAVRINE_SOURCE_ASYNC: the create call returns at once with a loading source (no file I/O in
 * it); the library's loader thread reads, opens and (with TAVRINE_SOURCE_DECODE) decodes it, the
 * sources in the order they were made, then the onLoaded callback (Opus_SetSourceCallback) runs
 * once for it on the event thread, unless it was destroyed first. Destroying a loading source
 * cancels its load at the next read. A source left at Opus_FinalizeAll is destroyed there: its
 * load is cancelled, and sources still queued are closed without being read.
 *
 * TAVRINE_SOURCE_DECODE: the whole stream is also decoded to PCM now (on the loader thread with
 * TAVRINE_SOURCE_ASYNC) and kept with the source, so OpusSePool_PlaySource decodes nothing.
 * Without it the first OpusSePool_PlaySource decodes and keeps it. The PCM of every source counts
 * against the SE cache's 64 MiB: a source whose PCM does not fit what the others leave is refused
 * ("too long for a sound effect (...)" alone, "the decoded sources hold <n> MiB of the SE cache's
 * 64 MiB; ..." with the others), and the SE cache keeps its clips within what the sources leave.
 * The PCM is freed with the source, once the SE voices playing it are done.
 *
 * Failures of every create call, beside those named at each: library; "unknown flags <n> (...)";
 * memory; and the failures of opening the bytes: "empty stream, not an Opus stream
 * (OP_ENOTFORMAT)", "not an Opus stream (OP_ENOTFORMAT)", "damaged Opus header (OP_EBADHEADER)",
 * "truncated stream: ...", "cannot tell the stream's length (OP_...)" (as for file). With
 * TAVRINE_SOURCE_DECODE also "decoding failed (OP_...)" and the budget texts above. Without
 * TAVRINE_SOURCE_ASYNC a failure returns null with the last error; with it, a failure in the
 * background leaves the source failed, its text in OpusSource_GetError.
 *
 * Threads: every function from any thread and from every callback; a create call without
 * TAVRINE_SOURCE_ASYNC reads (and decodes) on the calling thread, holding no lock another call
 * waits for. */

/** Flags of the OpusSource_Create* calls. */
#define TAVRINE_SOURCE_ASYNC 1u  /* return at once; read and open on the library's loader thread */
#define TAVRINE_SOURCE_DECODE 2u /* also decode the whole stream to PCM now, for the SE pool */

/** The host's own stream, read to the end into memory by OpusSource_CreateFromIo. `stream` is the
 * pointer given with the callbacks, passed back to each.
 *   read   fills up to `bytes` bytes of `buffer` (at most 1 MiB is asked at a time); returns the
 *          bytes read, 0 at the end, < 0 on an error. Required.
 *   seek   moves to `offset` from `whence` (SEEK_SET, SEEK_CUR, SEEK_END of <stdio.h>); 0 on
 *          success. May be null; with tell, used once to learn the stream's size (a seek to the
 *          end and back to where the stream stood), so its buffer is sized once.
 *   tell   the position; < 0 when unknown. May be null.
 *   close  called exactly once, when the library is done with the stream (also on failure, and
 *          when the call fails before reading). May be null.
 * The callbacks run only inside the create call, or on the loader thread with
 * TAVRINE_SOURCE_ASYNC, one at a time, and never once the source is ready or failed. They may
 * call the library, except Opus_FinalizeAll and Opus_InternalInit, which fail there with
 * "...: called from a source's IO callback: ..." (the teardown waits for the read). */
typedef struct OpusIoCallbacks {
  int32_t (*read)(void* stream, unsigned char* buffer, int32_t bytes); /* bytes read, 0 at end, <0 error */
  int32_t (*seek)(void* stream, int64_t offset, int32_t whence);       /* 0 ok; may be null */
  int64_t (*tell)(void* stream);                                       /* may be null */
  void (*close)(void* stream);                                         /* may be null */
} OpusIoCallbacks;

/** Makes a source of a file, read whole (at most TAVRINE_MAX_FILE_BYTES, regular files only) or
 * shared with the players, decks and SE clips holding the same unchanged file.
 *
 * \param path   the file, NUL-terminated UTF-16 (see Texts).
 * \param flags  TAVRINE_SOURCE_ASYNC, TAVRINE_SOURCE_DECODE, or both; 0: neither.
 * \return the handle (ready, or loading with TAVRINE_SOURCE_ASYNC); null on failure: see Sources;
 *         "null path", "empty path", "the path is longer than 32767 UTF-16 units"; without
 *         TAVRINE_SOURCE_ASYNC the file failures (file) too.
 * Blocks: without TAVRINE_SOURCE_ASYNC reads the file (and decodes, with TAVRINE_SOURCE_DECODE);
 *         with it, no: no file is touched in the call. Callbacks: allowed. */
TAVRINE_API OpusSource* OpusSource_CreateFromFile(const TavrineChar16* path, uint32_t flags);

/** As OpusSource_CreateFromFile, for hosts whose paths are UTF-8: the bytes are the file
 * system's as they are on POSIX (a name that is not UTF-8 too), converted from UTF-8 on Windows.
 * "the path is longer than 98301 bytes" instead of the UTF-16 limit. */
TAVRINE_API OpusSource* OpusSource_CreateFromFileUtf8(const char* path, uint32_t flags);

/** Makes a source of a stream in the host's memory, copied in the call: the host may free or
 * reuse its buffer as soon as the call returns (with TAVRINE_SOURCE_ASYNC too). There is no mode
 * that keeps the host's buffer.
 *
 * \param data   the stream's first byte.
 * \param bytes  its size, 1 .. TAVRINE_MAX_FILE_BYTES.
 * \return the handle; null on failure: see Sources; "null data"; "zero bytes, not an Opus stream
 *         (OP_ENOTFORMAT)"; "negative size <n>"; "too large (<n> bytes; ...)".
 * Blocks: copies the bytes (with TAVRINE_SOURCE_ASYNC only that: the stream is opened on the
 *         loader thread); without it opens them (and decodes, with TAVRINE_SOURCE_DECODE).
 * Callbacks: allowed. */
TAVRINE_API OpusSource* OpusSource_CreateFromMemory(const void* data, int64_t bytes, uint32_t flags);

/** Makes a source of the host's own stream (an archive entry, an encrypted blob), read from where
 * it stands to its end into memory, in reads of up to 1 MiB, then closed; see OpusIoCallbacks.
 * A callback that lies is a failure, never an overrun: "the read callback failed (returned
 * <n>)" (any negative result), "the read callback returned <n> bytes for a read of at most <m>",
 * "the stream is longer than 536870912 bytes (TAVRINE_MAX_FILE_BYTES)" (also a stream without
 * end), "the stream is too large (<n> bytes; ...)" (its size as seek and tell told it), "the seek
 * callback could not return to position <n>", "empty stream, not an Opus stream
 * (OP_ENOTFORMAT)" (a first read of 0). A source destroyed while it is read fails with
 * "cancelled (...)" at the next read.
 *
 * \param io      the callbacks (copied: the structure may go when the call returns).
 * \param stream  passed back to each callback.
 * \return the handle; null on failure: see Sources; "null IO callbacks" (nothing is called then);
 *         "the IO callbacks have no read function"; without TAVRINE_SOURCE_ASYNC the lies above.
 *         close has run when a failed call returns (unless io was null), or runs on the loader
 *         thread when the asynchronous load ends.
 * Blocks: without TAVRINE_SOURCE_ASYNC for the host's callbacks (and decodes, with
 *         TAVRINE_SOURCE_DECODE); with it, no callback runs in the call.
 * Callbacks: allowed. */
TAVRINE_API OpusSource* OpusSource_CreateFromIo(const OpusIoCallbacks* io, void* stream, uint32_t flags);

/** Drops the source's handle; it goes stale at once. Players, decks and SE voices that play it
 * keep its bytes and PCM until they are done with them. A loading source is cancelled: its load
 * stops at its next read, and its onLoaded never runs. When the call returns, its onLoaded is not
 * running (unless this is called from that callback).
 *
 * Failures (nothing done, last error set): library; source.
 * Blocks: for its onLoaded in progress on the event thread (not when called from it); never for
 *         the loader thread. Callbacks: allowed. */
TAVRINE_API void OpusSource_Destroy(OpusSource* source);

/** \return 0 while loading, 1 when ready, -1 when failed; -1 also on failure: library; source
 *          (told apart by the last error, empty for a failed source).
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API int32_t OpusSource_GetState(OpusSource* source);

/** \return why the source failed, e.g. "cannot open '<path>': No such file or directory"; empty
 *          while loading or when ready; null on failure: library; source. The text is the calling
 *          thread's copy: valid until the same thread calls OpusSource_GetError again.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API const char* OpusSource_GetError(OpusSource* source);

/** \return the stream's length in samples per channel at 48 kHz; 0 on failure: library; source;
 *          ready.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API int64_t OpusSource_GetTotalSamples(OpusSource* source);

/** The value of the stream's first comment (of its first link) whose key is `key`, matched
 * without regard to ASCII case ("title" finds TITLE=...): the same lookup as OpusPlayer_GetTag's,
 * so a player that loaded the source answers the same.
 *
 * \param key  NUL-terminated ASCII, 1 to 1024 bytes of 0x20..0x7D without '=' (a comment's key).
 * \return the value, converted from UTF-8 (see Texts); null when no comment has the key (a
 *         success: the last error is empty); null on failure: library; source; ready; the key
 *         failures of OpusPlayer_GetTag ("the key is null", "the key is empty", "the key is longer
 *         than 1024 bytes", "the key holds a byte a tag's key cannot (...)"); memory. The text is
 *         the calling thread's copy: valid until the same thread calls OpusSource_GetTag again,
 *         whatever other threads do (destroy the source).
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API const TavrineChar16* OpusSource_GetTag(OpusSource* source, const char* key);

/** Registers the callback told when a source made with TAVRINE_SOURCE_ASYNC is ready (ok 1) or
 * failed (ok 0), replacing the one set before; null: none. It runs on the event thread (see
 * Callbacks), once per source unless the source was destroyed first; a source whose load ended
 * while no callback was set is not told later. When this returns, the callback it replaced is
 * not running (unless called from it), so what the old `user` points to may be freed. Kept until
 * replaced or Opus_FinalizeAll.
 *
 * \return 1 on success; 0 on failure: library.
 * Blocks: for the replaced callback in progress (not when called from it). Callbacks: allowed. */
TAVRINE_API int32_t Opus_SetSourceCallback(void (*onLoaded)(OpusSource* source, int32_t ok, void* user),
                                           void* user);

/* ---- Player ----------------------------------------------------------------------------- */

/** Creates a player with no file: stopped, volume 1, pan 0, rate 1, loop off, not muted.
 *
 * \return the handle; null on failure: library; "too many voices in the mixer (256)" (players,
 *         playing crossfade decks and the SE pool share 256 mixer voices); memory.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API OpusPlayer* OpusPlayer_Create(void);

/** Stops the player (no "stopped" event) and frees it; its handle goes stale at once. When the
 * call returns no callback for the player runs or is still running, except the calling callback
 * when a callback destroys its own player. Events still queued for it are dropped.
 *
 * \param player  the player; null, stale or foreign handles fail.
 * Failures (nothing done, last error set): library; player.
 * Blocks: for the next audio period (the player leaves the mix there), for a callback of this
 *         player in progress on the event thread, and for a decode pass of this player in progress
 *         (one block). When another thread is inside a call on the player, the player is freed as
 *         that call ends.
 * Callbacks: allowed, also for the callback's own player. */
TAVRINE_API void OpusPlayer_Destroy(OpusPlayer* player);

/** Loads a file: reads it whole into memory (or shares the bytes of a player, deck or SE clip
 * holding the same unchanged file), opens it and decodes its first 96 ms, so that OpusPlayer_Play
 * has nothing left to prepare. The file may change or go once loaded.
 *
 * What was loaded before is replaced and stops (no "stopped" event): the player is stopped at
 * position 0, unpaused, and its repeat segment and cue points are cleared. Loop, volume, mute,
 * pan, rate and callbacks are kept. A failed load leaves the player as it was.
 *
 * \param player  the player; need not have a file.
 * \param path    the file, NUL-terminated UTF-16 (see Texts).
 * \return 1 on success; 0 on failure: library; player; file; memory.
 * Blocks: reads the file and decodes a block on the calling thread; waits for a decode pass of
 *         this player in progress.
 * Callbacks: allowed (the file is read on the event thread). */
TAVRINE_API int32_t OpusPlayer_LoadFile(OpusPlayer* player, const TavrineChar16* path);

/** As OpusPlayer_LoadFile, from a source: the player opens its own decoder over the source's
 * bytes (read nothing, shared) and decodes its first 96 ms. The player keeps the bytes when the
 * source is destroyed.
 *
 * \return 1 on success; 0 on failure (the player as it was): library; player; source; ready;
 *         memory.
 * Blocks: decodes a block on the calling thread; waits for a decode pass of this player in
 *         progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_LoadSource(OpusPlayer* player, OpusSource* source);

/** Starts playback from the position (0, or where OpusPlayer_SeekMs put it), resumes a paused
 * player, and on a finished stream starts again from 0. Playing already: nothing changes.
 *
 * A start is timed from the call: it is heard as from the output frame due when the call came
 * (the next 10 ms period), so two starts issued back to back (OpusPlayer_Play, then
 * OpusCrossfade_Play of the same file) play sample-aligned. When audio it needs was not decoded
 * yet (after a seek, on a busy machine), it is decoded in the call, unless the decode thread is
 * decoding this player right now; if periods were rendered meanwhile, the start joins at the
 * position it would have reached by then. Heard more than 300 ms after its call, it plays from
 * its start position instead. A resume from pause is heard from the next period, and a finished
 * stream played again from its first sample once that is decoded (not timed from the call).
 * Fires "started" when it starts from stopped or finished (not on a resume from pause).
 *
 * \return 1 on success; 0 on failure: library; player; loaded.
 * Blocks: may decode on the calling thread the audio the start needs (after a seek, or when the
 *         decode thread is behind); never waits for the decode thread.
 * Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_Play(OpusPlayer* player);

/** Stops playback (ramped over 5 ms), rewinds to 0 and cancels a fade. Fires "stopped" when the
 * player was playing or paused; a player stopped or finished already just rewinds.
 *
 * \return 1 on success; 0 on failure: library; player; loaded.
 * Blocks: until the next audio period has taken it (at most one period). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_Stop(OpusPlayer* player);

/** Starts playback on a frame of the output clock: the player's first sample (that of its
 * position: 0, or where OpusPlayer_SeekMs put it) leaves the library exactly on `outputFrame`,
 * also in the middle of an audio period, at the start of the short start ramp (5 ms). Players
 * and sound effects (OpusSePool_PlayAt) scheduled on one frame start sample-aligned, from any
 * threads, however many periods apart the calls come, with no lock for the host to take.
 *
 * The frame is one of Opus_GetOutputFrame's clock. In the HOST and OFFLINE modes it is exact in
 * the frames Opus_Render hands out (at a rate other than 48000 Hz, the converted mix of the
 * nearest frame of the mix); with a device, in what the library hands the device (what the audio
 * system and the driver add after that is theirs). The mix runs the master limiter's look-ahead
 * (96 frames, 2 ms) ahead of the clock, and a call is taken by the next audio period (in HOST and
 * OFFLINE modes, the next one Opus_Render mixes): a frame whose mix is done when the call is
 * taken counts as past. A frame already past joins at the position the player would have reached
 * by then, as a late OpusPlayer_Play does, up to 300 ms late; later, it plays from its position
 * now. There is no bound on how far ahead.
 *
 * Until its frame the player is silent and counts as playing (OpusPlayer_IsPlaying answers 1),
 * its position where it starts from; "started" fires when the call is taken, not on the frame.
 * A paused player resumes on the frame from where it paused; a finished stream starts again from
 * 0 on the frame. A player that plays already, or waits for a start scheduled before, is left as
 * it is (OpusPlayer_Stop it first to move the start). A pause before the frame cancels the
 * timing: a resume is then heard from the next period.
 *
 * \param outputFrame  the frame of the output clock, 0 or more.
 * \return 1 on success; 0 on failure: library; player; loaded; "the output frame <n> is negative".
 * Blocks: as OpusPlayer_Play: may decode on the calling thread the audio the start needs; never
 *         waits for an audio period or the decode thread.
 * Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_PlayAt(OpusPlayer* player, int64_t outputFrame);

/** Stops playback on a frame of the output clock (see OpusPlayer_PlayAt): the short stop ramp
 * (5 ms) ends on `outputFrame`, the first silent frame, and the 239 frames before it carry the
 * ramp down from the gain there. The stop is then as OpusPlayer_Stop: rewound to 0, a fade
 * cancelled, "stopped" fired (where the ramp begins) when it was playing or paused. A frame
 * nearer than the ramp to what is mixed when the call is taken, or past, stops at once, with the
 * whole ramp.
 *
 * A player keeps one scheduled stop: a later OpusPlayer_StopAt replaces it, OpusPlayer_Stop,
 * LoadFile and LoadSource cancel it. A stop whose ramp begins before a scheduled start is heard
 * cancels the start. Until the stop the player plays on as before: OpusPlayer_Play or PlayAt
 * leave it playing, so to play it again after the stop, call them once it has stopped.
 *
 * \param outputFrame  the first silent frame of the output clock, 0 or more.
 * \return 1 on success; 0 on failure: library; player; loaded; "the output frame <n> is negative".
 * Blocks: no (the next audio period takes it). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_StopAt(OpusPlayer* player, int64_t outputFrame);

/** Pauses (nonzero: the position frozen, silence) or resumes (0). A finished stream that was
 * paused (or sought, see OpusPlayer_SeekMs) is resumed like OpusPlayer_Play: it plays again, and
 * "started" fires. On a stopped player pausing only sets the flag (OpusPlayer_IsPaused answers 1);
 * OpusPlayer_Play then starts it unpaused.
 *
 * \param pause  nonzero pauses, 0 resumes.
 * \return 1 on success; 0 on failure: library; player; loaded.
 * Blocks: until the next audio period has taken it (at most one period). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_Pause(OpusPlayer* player, int32_t pause);

/** Loop on: after the last sample comes sample 0, seamlessly. Loop and repeat-segment changes
 * take effect at once, also on audio already decoded ahead: at rate 1.0 without a gap or a ramp,
 * when time-stretching with a 5 ms ramp. Kept across OpusPlayer_LoadFile.
 *
 * \param loop  nonzero: on; 0: off.
 * \return 1 on success; 0 on failure: library; player. Needs no file.
 * Blocks: no (the next audio period takes it). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_SetLoop(OpusPlayer* player, int32_t loop);

/** Sample-accurate seek. Positions are the stream's own (its granule positions), also past
 * damaged data, whose lost audio the position skips as the sound does. A stopped player stays
 * stopped and starts from there; a playing one goes on from there. On a finished stream the seek
 * moves the position there and leaves the player paused: OpusPlayer_IsPaused answers 1, and
 * OpusPlayer_Pause(player, 0) or OpusPlayer_Play plays on from the target.
 *
 * \param positionMs  the target; clamped to [0, total] (negative: 0; past the end: the end).
 * \return 1 on success; 0 on failure: library; player; loaded.
 * Blocks: until the next audio period has taken it (at most one period); the decode threads
 *         decode the new audio. Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_SeekMs(OpusPlayer* player, int64_t positionMs);

/** Position of what is being rendered now; right after a seek, its target. Advances at the
 * playback rate. At the end of a stream (loop off) it stays at the total.
 *
 * \return the position in ms (at most INT32_MAX); 0 on failure: library; player; loaded.
 * Blocks: no (lock-free getter). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_GetPositionMs(OpusPlayer* player);

/** OpusPlayer_SeekMs to a sample: the stream's own 48 kHz position, the timeline of the ms
 * getters. Sample-exact: what plays from there is the decode of the stream from `sample` on
 * (after the short ramp of a seek while playing).
 *
 * \param sample  the target; clamped to [0, total] (negative: 0; past the end: the end).
 * \return 1 on success; 0 on failure: library; player; loaded.
 * Blocks: until the next audio period has taken it (at most one period). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_SeekSamples(OpusPlayer* player, int64_t sample);

/** OpusPlayer_GetPositionMs in samples: the stream's own 48 kHz position of what is being
 * rendered now; right after a seek, its target (so after OpusPlayer_SeekSamples(player, n) it
 * answers n, clamped).
 *
 * \return the position; 0 on failure: library; player; loaded.
 * Blocks: no (lock-free getter). Callbacks: allowed. */
TAVRINE_API int64_t OpusPlayer_GetPositionSamples(OpusPlayer* player);

/** Length of the loaded stream.
 *
 * \return the length in ms (at most INT32_MAX); 0 on failure: library; player; loaded.
 * Blocks: no (lock-free getter). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_GetTotalMs(OpusPlayer* player);

/** Length of the loaded stream in samples per channel at the decoded rate (48 kHz).
 *
 * \return the length; 0 on failure: library; player; loaded.
 * Blocks: no (lock-free getter). Callbacks: allowed. */
TAVRINE_API int64_t OpusPlayer_GetTotalSamples(OpusPlayer* player);

/** Sets the volume, ramped (click-free). Kept across OpusPlayer_LoadFile.
 *
 * \param volume  clamped to [0, 1] (infinities too); NaN is refused.
 * \return 1 on success; 0 on failure: library; player; "the volume is not a number (ignored)".
 *         Needs no file.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_SetVolume(OpusPlayer* player, float volume);

/** \return the volume set (not the ramp's current value), default 1; 0.0f on failure: library;
 *          player. Needs no file.
 * Blocks: no (lock-free getter). Callbacks: allowed. */
TAVRINE_API float OpusPlayer_GetVolume(OpusPlayer* player);

/** \return 1 while the player plays (started, not paused, not stopped or finished), else 0; 0 on
 *          failure: library; player. Needs no file.
 * Blocks: no (lock-free getter). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_IsPlaying(OpusPlayer* player);

/** \return 1 while the player is paused, else 0; 0 on failure: library; player. Needs no file.
 * Blocks: no (lock-free getter). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_IsPaused(OpusPlayer* player);

/** Mutes (nonzero) or unmutes (0), ramped; mute keeps the position running. Kept across
 * OpusPlayer_LoadFile.
 *
 * \return 1 on success; 0 on failure: library; player. Needs no file.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_SetMute(OpusPlayer* player, int32_t mute);

/** \return 1 when muted, else 0; 0 on failure: library; player. Needs no file.
 * Blocks: no (lock-free getter). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_IsMuted(OpusPlayer* player);

/** Fades use an equal-power law: the fade gain is sin(phase), the phase moving linearly. A fade-in
 * ramps it from the gain being heard -> 1 over durationMs (from 0 on a player that is silent,
 * such as one not started yet); a fade-out ramps it from its current value -> 0. A fade starts from the next
 * frame mixed and replaces a running one. After a fade-out the player keeps running silently until a fade-in
 * or Stop.
 *
 * \param durationMs  the fade's length; <= 0 jumps at once.
 * \return 1 on success; 0 on failure: library; player; loaded.
 * Blocks: until the next audio period has taken it (at most one period). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_StartFadeIn(OpusPlayer* player, int32_t durationMs);
/** As OpusPlayer_StartFadeIn, fading out. */
TAVRINE_API int32_t OpusPlayer_StartFadeOut(OpusPlayer* player, int32_t durationMs);

/** \return always 48000, the rate decoded and played; 0 on failure: library; player; loaded (it
 *          fails without a file, though the answer does not depend on one).
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_GetSampleRate(OpusPlayer* player);

/** \return the channel count of the stream where it is heard, e.g. 1 or 2: in a chained file
 *          (links one after another, each with its own header) that of the link holding the
 *          position OpusPlayer_GetPositionSamples answers, so it changes as playback, a seek or
 *          a loop crosses into a link of another count. Every stream is played as stereo. 0 on
 *          failure: library; player; loaded.
 * Blocks: no (a short lock on the tags). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_GetChannels(OpusPlayer* player);

/** \return the average bit rate of the audio over the stream, in bits per second (tag pages such
 *          as cover art not counted); 0 on failure: library; player; loaded.
 * Blocks: no (lock-free getter). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_GetBitrate(OpusPlayer* player);

/** Sets the pan, slewed (click-free). Stereo sources use a balance law (at +1 the left is silent,
 * the right unchanged); mono sources equal power with unity gain at the centre. Kept across
 * OpusPlayer_LoadFile.
 *
 * \param pan  clamped to [-1, 1] (infinities too); NaN is refused.
 * \return 1 on success; 0 on failure: library; player; "the pan is not a number (ignored)".
 *         Needs no file.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_SetPan(OpusPlayer* player, float pan);

/** \return the pan set, default 0; 0.0f also on failure: library; player (tell the two apart by
 *          the last error). Needs no file.
 * Blocks: no (lock-free getter). Callbacks: allowed. */
TAVRINE_API float OpusPlayer_GetPan(OpusPlayer* player);

/** Plain varispeed: speed and pitch change together. Takes effect from what is heard now. Kept
 * across OpusPlayer_LoadFile.
 *
 * \param rate  clamped to [0.5, 2.0] (0, negatives and infinities too); NaN is refused.
 * \return 1 on success; 0 on failure: library; player; "the rate is not a number (ignored)".
 *         Needs no file.
 * Blocks: no (the next audio period takes it; the decode threads decode at the new rate). Callbacks: allowed.
 */
TAVRINE_API int32_t OpusPlayer_SetPlaybackRate(OpusPlayer* player, float rate);

/** Pitch-preserving time-stretch; 1.0 plays the decoded samples unchanged.
 *
 * \param rate         clamped to [0.5, 2.0]; NaN is refused.
 * \param highQuality  nonzero selects the best-quality search, 0 a quicker one.
 * \return 1 on success; 0 on failure: library; player; "the rate is not a number (ignored)".
 *         Needs no file.
 * Blocks: no (the next audio period takes it). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_SetPlaybackRateHQ(OpusPlayer* player, float rate, int32_t highQuality);

/** \return the rate set (either kind), default 1.0; 0.0f on failure: library; player. Needs no
 *          file.
 * Blocks: no (lock-free getter). Callbacks: allowed. */
TAVRINE_API float OpusPlayer_GetPlaybackRate(OpusPlayer* player);

/** Loops [startMs, endMs) until cleared; setting or clearing it takes effect at once, as for loop.
 * Any non-empty segment plays, down to 1 ms (segments up to 2 s are decoded once and replayed
 * from memory). Setting the same segment again changes nothing. Cleared by OpusPlayer_LoadFile.
 *
 * \param startMs  clamped to [0, total].
 * \param endMs    clamped to [0, total].
 * \return 1 on success; 0 on failure: library; player; loaded; "empty segment [<start>, <end>) ms
 *         within the stream" (end <= start once clamped: also a segment wholly past the end).
 * Blocks: until the next audio period has taken it (at most one period). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_SetRepeatSegment(OpusPlayer* player, int32_t startMs, int32_t endMs);

/** OpusPlayer_SetRepeatSegment in samples: loops [startSample, endSample) until cleared. Played
 * into from before its start, the segment is entered as at a wrap (decoded from its start), so
 * every pass of it, the first included, is the same audio bit for bit at rate 1.0: the decode of
 * the segment from its start, which matches a straight decode of the file to about 1e-7.
 *
 * \param startSample  clamped to [0, total].
 * \param endSample    clamped to [0, total].
 * \return 1 on success; 0 on failure: library; player; loaded; "empty segment [<start>, <end>)
 *         samples within the stream" (end <= start once clamped).
 * Blocks: until the next audio period has taken it (at most one period). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_SetRepeatSegmentSamples(OpusPlayer* player, int64_t startSample,
                                                       int64_t endSample);

/** Clears the repeat segment; without one it changes nothing.
 *
 * \return 1 on success; 0 on failure: library; player. Needs no file.
 * Blocks: until the next audio period has taken it (at most one period). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_ClearRepeatSegment(OpusPlayer* player);

/** Adds a cue point: the cue callback fires with cueId each time playback passes positionMs (again
 * after a loop, a segment's wrap or a seek back before it); in a loop or segment shorter than an
 * audio period (10 ms) at most once a period. Up to 256 per player; several may share a position
 * or an id. Cleared by OpusPlayer_LoadFile and OpusPlayer_ClearCuePoints.
 *
 * \param positionMs  in [0, total].
 * \param cueId       any value; passed to the callback.
 * \return 1 on success; 0 on failure: library; player; loaded; "position <n> ms is outside the
 *         stream"; "too many cue points (256)".
 * Blocks: until the next audio period has taken it (at most one period). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_AddCuePoint(OpusPlayer* player, int32_t positionMs, int32_t cueId);

/** OpusPlayer_AddCuePoint at a sample: fires when playback passes the stream's 48 kHz position
 * `sample`.
 *
 * \param sample  in [0, total].
 * \param cueId   any value; passed to the callback.
 * \return 1 on success; 0 on failure: library; player; loaded; "position <n> samples is outside
 *         the stream"; "too many cue points (256)".
 * Blocks: until the next audio period has taken it (at most one period). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_AddCuePointSamples(OpusPlayer* player, int64_t sample, int32_t cueId);

/** Removes every cue point.
 *
 * \return 1 on success; 0 on failure: library; player. Needs no file.
 * Blocks: until the next audio period has taken it (at most one period). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_ClearCuePoints(OpusPlayer* player);

/** The first TITLE, ARTIST and ALBUM tag of the loaded stream.
 *
 * \return the tag's text; null when the stream has no such tag (a success: the last error is
 *         empty); null on failure: library; player; loaded; memory. The text is the calling
 *         thread's copy: valid until the same thread calls the same getter again, whatever other
 *         threads do meanwhile (load another file, destroy the player).
 * Blocks: no (a short lock on the tags). Callbacks: allowed. */
TAVRINE_API const TavrineChar16* OpusPlayer_GetTitle(OpusPlayer* player);
/** As OpusPlayer_GetTitle, for ARTIST. */
TAVRINE_API const TavrineChar16* OpusPlayer_GetArtist(OpusPlayer* player);
/** As OpusPlayer_GetTitle, for ALBUM. */
TAVRINE_API const TavrineChar16* OpusPlayer_GetAlbum(OpusPlayer* player);

/** \return the number of user comments in the stream's OpusTags; 0 on failure: library; player;
 *          loaded.
 * Blocks: no (a short lock on the tags). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_GetCommentCount(OpusPlayer* player);

/** The value of the loaded stream's first comment whose key is `key`, matched without regard to
 * ASCII case ("title" finds TITLE=...): any comment, e.g. GENRE, LOOPSTART or a game's own.
 *
 * \param key  NUL-terminated ASCII, 1 to 1024 bytes of 0x20..0x7D without '=' (a comment's key).
 * \return the value, converted from UTF-8 (see Texts); null when no comment has the key (a
 *         success: the last error is empty); null on failure: library; player; loaded; "the key
 *         is null"; "the key is empty"; "the key is longer than 1024 bytes"; "the key holds a byte
 *         a tag's key cannot (ASCII 0x20..0x7D without '=')"; memory. The text is the calling
 *         thread's copy: valid until the same thread calls OpusPlayer_GetTag again, whatever
 *         other threads do meanwhile.
 * Blocks: no (a short lock on the tags). Callbacks: allowed. */
TAVRINE_API const TavrineChar16* OpusPlayer_GetTag(OpusPlayer* player, const char* key);

/** The loop region the loaded stream's tags name, as game makers write them: LOOPSTART with
 * LOOPLENGTH or LOOPEND (also spelled LOOP_START / LOOP-START and so on, any case; the first
 * comment of each counts). Values are samples at 48 kHz ("441000") or times "hh:mm:ss.fff" or
 * "mm:ss.fff" (the fraction optional, up to 9 digits, rounded to the nearest sample), blanks
 * around them ignored. LOOPEND is the first sample after the region (LOOPSTART + LOOPLENGTH);
 * with neither the region runs to the end of the stream. Nothing is applied (see
 * OpusPlayer_ApplyLoopTags).
 *
 * \param startSample  receives the region's first sample; may be null.
 * \param endSample    receives the sample after its last (exclusive end); may be null.
 * \return 1 with both written; 0, nothing written, on failure: library; player; loaded; "the
 *         stream has no loop tags (LOOPSTART with LOOPLENGTH or LOOPEND)"; "invalid loop tags:
 *         <the tag as written> <what is wrong>": a value that is neither samples nor a time, a
 *         start at or past the end of the stream, a length of 0, an end not after the start or
 *         past the end of the stream, a length and an end that disagree, a LOOPLENGTH or LOOPEND
 *         without LOOPSTART (e.g. "invalid loop tags: LOOPLENGTH=0 is an empty loop").
 * Blocks: no (a short lock on the tags). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_GetLoopTags(OpusPlayer* player, int64_t* startSample, int64_t* endSample);

/** Loops the region of the loop tags (OpusPlayer_GetLoopTags): it becomes the repeat segment, so
 * from the start the intro plays once, then the region repeats seamlessly and sample-exactly, at
 * rate 1.0 the same audio bit for bit on every pass (see OpusPlayer_SetRepeatSegmentSamples).
 * Takes effect at once, as a repeat segment does; played from past the region, the stream plays
 * on to its end. OpusPlayer_ClearRepeatSegment ends it, OpusPlayer_LoadFile clears it. Tags are
 * applied only by this call (or TAVRINE_PLAY_LOOP_TAGS): a file with loop tags plays as any
 * other until then.
 *
 * \return 1 on success; 0, nothing changed, on failure: the failures of OpusPlayer_GetLoopTags.
 * Blocks: until the next audio period has taken it (at most one period). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_ApplyLoopTags(OpusPlayer* player);

/** Registers the event callbacks, replacing the ones set before; kept across OpusPlayer_LoadFile.
 * They run on the library's event thread (see Callbacks above). Events:
 *   started      OpusPlayer_Play from stopped or finished, or a resume that restarts a finished
 *                stream (see OpusPlayer_Pause);
 *   stopped      OpusPlayer_Stop while playing or paused (not OpusPlayer_Destroy or LoadFile);
 *   stream ended the end reached with loop off (no stopped event follows);
 *   cue point    with its id, each time playback passes its position (see AddCuePoint).
 * When it returns, none of the callbacks it replaced runs or is running (a callback in progress
 * is waited for), so what the old `user` points to may be freed. Called from one of this
 * player's own callbacks it cannot wait for that callback: it returns at once, the calling
 * callback (the only one running) goes on with the old `user` until it returns, and every later
 * callback has the new ones.
 *
 * \param onStarted      "started"; null: the event is ignored (so for each callback).
 * \param onStopped      "stopped".
 * \param onStreamEnded  "stream ended".
 * \param onCuePoint     "cue point", with the cue's id.
 * \param user  passed back to each.
 * \return 1 on success; 0 on failure: library; player. Needs no file.
 * Blocks: for a callback of this player in progress on the event thread (not when called from
 * one). Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_SetCallbacks(OpusPlayer* player, OpusEventCallback onStarted,
                                            OpusEventCallback onStopped, OpusEventCallback onStreamEnded,
                                            OpusCueCallback onCuePoint, void* user);

/** A few lines of the player's state: the output in use, then state, position, gains, rate, loop,
 * segment, cues, buffering and the file ("state no file" without one).
 *
 * \return the text, valid until the calling thread's next OpusPlayer_DumpState; null on failure:
 *         library; player; memory. Needs no file.
 * Blocks: no (read like the getters). Callbacks: allowed. */
TAVRINE_API const char* OpusPlayer_DumpState(OpusPlayer* player);

/* ---- Crossfade manager ------------------------------------------------------------------ */

/* Flag of OpusCrossfade_Play, CrossfadeTo, PlaySource and CrossfadeToSource: loop the region the track's loop
 * tags name (see OpusPlayer_GetLoopTags and OpusPlayer_ApplyLoopTags), after its intro. A track
 * without valid loop tags then fails with that function's text. Bit 0 (1) loops the whole track;
 * with both, the track goes on from its start should it ever play past the region. */
#define TAVRINE_PLAY_LOOP_TAGS 2u

/* A manager plays music on two decks mixed with everything else and hands over from one track
 * to the next with an equal-power crossfade (summed power constant for uncorrelated tracks).
 * Decks send no events. Files are opened and read on the caller's thread; a deck that is done is
 * freed off the audio thread (by the next call on the manager or by the event thread). Managers
 * still alive at Opus_FinalizeAll are destroyed there.
 *
 * Threads: the calls on one manager are serialised by its lock, which a call holds while it opens
 * a file: every call on that manager, its getters included, waits for an OpusCrossfade_Play or
 * CrossfadeTo in progress on another thread. Calls on different managers do not wait for each
 * other. Every function may be called from a player callback. */

/** Creates a manager with nothing playing, volume 1.
 *
 * \return the handle; null on failure: library; memory.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API OpusCrossfade* OpusCrossfade_Create(void);

/** Stops every deck (short click-free ramp) and frees the manager; the handle goes stale at once.
 *
 * \param crossfade  the manager; null, stale or foreign handles fail.
 * Failures (nothing done, last error set): library; manager.
 * Blocks: no: the decks are stopped and handed to the library, which frees them once their stop
 *         ramp has been heard (on the event thread, or in the offline render that played it). When
 *         another thread is inside a call on the manager, it is freed on that thread as its call
 *         ends.
 * Callbacks: allowed (the wait then holds up the event thread). */
TAVRINE_API void OpusCrossfade_Destroy(OpusCrossfade* crossfade);

/** Starts the file at once from its beginning on a fresh deck, replacing whatever the manager
 * played (and ending a running crossfade; the old decks stop with the short ramp); unpauses the
 * manager. A file that cannot be opened fails and leaves the manager as it was.
 *
 * Timed from the call, as OpusPlayer_Play: the file is opened (its bytes shared with a player
 * holding it) and its first block decoded inside the call, and however many periods that took,
 * the track is heard at the position a start at the call's frame has reached, in step with a
 * player started just before. When opening took more than 300 ms (huge tags on a loaded machine)
 * it plays from its beginning instead.
 *
 * \param path   the file, NUL-terminated UTF-16.
 * \param flags  bit 0: loop the track; TAVRINE_PLAY_LOOP_TAGS: loop its tagged region; other bits
 *               are ignored.
 * \return 1 on success; 0 on failure: library; manager; file; with TAVRINE_PLAY_LOOP_TAGS the
 *         loop-tag failures of OpusPlayer_GetLoopTags; memory.
 * Blocks: reads the file and decodes on the calling thread; waits for a call on the same manager
 *         in progress.
 * Callbacks: allowed (the file is read on the event thread). */
TAVRINE_API int32_t OpusCrossfade_Play(OpusCrossfade* crossfade, const TavrineChar16* path, int32_t flags);

/** Starts the file on the other deck and fades the playing track out and the new one in over
 * durationMs, equal power, both fades from the same frame (the first period after the call has
 * opened the file). When the fade is over the old deck stops and is freed.
 *
 * The new track is timed from the call, as OpusCrossfade_Play: it is heard where a start from its
 * first sample on the frame due when the call came has got to, so however long opening it took it
 * is in step with a player started just before (the frames due while it opened are not heard).
 * When opening took more than 300 ms it plays from its first sample instead.
 *
 * \param path        the file, NUL-terminated UTF-16.
 * \param durationMs  the fade's length; <= 0: at once.
 * \param flags       bit 0: loop the new track; TAVRINE_PLAY_LOOP_TAGS: loop its tagged region;
 *                    other bits are ignored.
 * \return 1 when the fade has started; 0, manager unchanged, on failure: library; manager;
 *         "a crossfade is already running (see OpusCrossfade_IsCrossfading)"; "the manager is
 *         paused"; "nothing is playing (start a track with OpusCrossfade_Play)" (never started,
 *         stopped or ended); file; with TAVRINE_PLAY_LOOP_TAGS the loop-tag failures of
 *         OpusPlayer_GetLoopTags; memory.
 * Blocks: as OpusCrossfade_Play.
 * Callbacks: allowed. */
TAVRINE_API int32_t OpusCrossfade_CrossfadeTo(OpusCrossfade* crossfade, const TavrineChar16* path,
                                              int32_t durationMs, int32_t flags);

/** As OpusCrossfade_Play, from a source (its bytes shared, nothing read): timed from the call the
 * same way, with the same flags. The deck keeps the bytes when the source is destroyed.
 *
 * \param flags  as OpusCrossfade_Play's: bit 0 loops the track, TAVRINE_PLAY_LOOP_TAGS its tagged
 *               region.
 * \return 1 on success; 0 on failure (manager unchanged): library; manager; source; ready; with
 *         TAVRINE_PLAY_LOOP_TAGS the loop-tag failures of OpusPlayer_GetLoopTags; memory.
 * Blocks: decodes on the calling thread; waits for a call on the same manager in progress.
 * Callbacks: allowed. */
TAVRINE_API int32_t OpusCrossfade_PlaySource(OpusCrossfade* crossfade, OpusSource* source, int32_t flags);

/** As OpusCrossfade_CrossfadeTo, from a source (its bytes shared, nothing read): timed from the
 * call the same way, with the same flags (TAVRINE_PLAY_LOOP_TAGS included).
 *
 * \return 1 when the fade has started; 0, manager unchanged, on failure: library; manager;
 *         source; ready; the failures of OpusCrossfade_CrossfadeTo but file; memory.
 * Blocks: as OpusCrossfade_PlaySource. Callbacks: allowed. */
TAVRINE_API int32_t OpusCrossfade_CrossfadeToSource(OpusCrossfade* crossfade, OpusSource* source,
                                                    int32_t durationMs, int32_t flags);

/** Stops both decks, fading out over fadeMs, then back to position 0; a running crossfade ends.
 * Paused decks stop at once.
 *
 * \param fadeMs  the fade-out; <= 0: the short ramp.
 * \return 1 on success (also with nothing playing); 0 on failure: library; manager.
 * Blocks: waits for a call on the same manager in progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusCrossfade_Stop(OpusCrossfade* crossfade, int32_t fadeMs);

/** Pauses (nonzero) or resumes (0) both decks; a running crossfade pauses with them and its fade
 * goes on where it stood.
 *
 * \return 1 on success (also with nothing playing); 0 on failure: library; manager.
 * Blocks: waits for a call on the same manager in progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusCrossfade_Pause(OpusCrossfade* crossfade, int32_t pause);

/** Master volume of the manager, ramped, applied to both decks and to the decks started later.
 *
 * \param volume  clamped to [0, 1] (infinities too); NaN is refused.
 * \return 1 on success; 0 on failure: library; manager; "the volume is not a number (ignored)".
 * Blocks: waits for a call on the same manager in progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusCrossfade_SetVolume(OpusCrossfade* crossfade, float volume);

/** \return the master volume, default 1; 0.0f on failure: library; manager.
 * Blocks: waits for a call on the same manager in progress (not lock-free). Callbacks: allowed. */
TAVRINE_API float OpusCrossfade_GetVolume(OpusCrossfade* crossfade);

/** \return 1 while the active deck plays (not paused, stopped or ended), else 0; 0 on failure:
 *          library; manager. Frees the decks that have gone quiet.
 * Blocks: waits for a call on the same manager in progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusCrossfade_IsPlaying(OpusCrossfade* crossfade);

/** \return 1 from a successful CrossfadeTo until its fade has finished (or Stop/Play ended it),
 *          else 0; 0 on failure: library; manager. Frees the decks that have gone quiet.
 * Blocks: waits for a call on the same manager in progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusCrossfade_IsCrossfading(OpusCrossfade* crossfade);

/** \return the position of the active deck (the one fading in during a crossfade) in ms; 0 before
 *          anything was played; 0 on failure: library; manager.
 * Blocks: waits for a call on the same manager in progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusCrossfade_GetPositionMs(OpusCrossfade* crossfade);

/* ---- Sound-effect pool (one per library) ------------------------------------------------ */

/* Short sounds played at once, any number of times. A file is decoded whole on the caller's
 * thread the first time its path is played and kept in a 64 MiB cache (least recently used out),
 * so later plays of the same path read no file and decode nothing (a file changed on disk keeps
 * playing as first decoded while it is cached). Opus_FinalizeAll finalizes the pool.
 *
 * Failures: without a pool (before OpusSePool_Init, after a failed one or after
 * OpusSePool_Finalize) Play, Stop and GetActiveCount fail with "the SE pool is not initialised
 * (OpusSePool_Init was not called, failed, or was finalized)"; StopAll and Finalize do nothing.
 *
 * Threads: the pool's calls are serialised by one lock, which OpusSePool_Play holds while it reads
 * and decodes a new path: every pool call on other threads (GetActiveCount included) waits for
 * it. Every function may be called from a player callback. */

/** Creates the pool.
 *
 * \param voiceCount  1 to 64: the sounds that may play at once.
 * \return 1 on success; 0 on failure: library; "voice count <n> is out of range 1..64"; "the SE
 *         pool is already initialised (call OpusSePool_Finalize first)"; "the mixer has no room
 *         for another voice" (the pool takes one of the 256 mixer voices); memory.
 * Blocks: waits for a pool call in progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusSePool_Init(int32_t voiceCount);

/** Stops every voice and frees the pool and its cache. Harmless, with an empty last error, when
 * there is no pool or the library is down. Sounds still playing end at once, without the ramp.
 *
 * Blocks: waits for a pool call in progress (a first play decoding its file).
 * Callbacks: allowed. */
TAVRINE_API void OpusSePool_Finalize(void);

/** Plays the file from the next audio period. Takes a free voice, else the one that has played
 * longest (its sound ramps out, click-free).
 *
 * \param path    the file, NUL-terminated UTF-16; the cache's key.
 * \param volume  clamped to [0, 1] (infinities too); NaN is refused.
 * \return a non-negative voice handle (voice and play generation: a handle of a finished or stolen
 *         sound never names the sound that replaced it, nor one of a later library); -1 on
 *         failure: library; no pool; "the volume is not a number (ignored)"; file; "too long for
 *         a sound effect (<n> s decoded would need <m> MiB; the cache holds 64 MiB)"; "decoding
 *         failed (OP_...)"; "the stream holds no audio"; memory.
 * Blocks: the first play of a path reads and decodes the whole file on the calling thread, holding
 *         no lock another call waits for (two first plays of one path may both decode it).
 * Callbacks: allowed (a first play then decodes on the event thread). */
TAVRINE_API int32_t OpusSePool_Play(const TavrineChar16* path, float volume);

/** As OpusSePool_Play, from a source: plays the PCM kept with it (decoded at its creation with
 * TAVRINE_SOURCE_DECODE; else by this call the first time, on the calling thread, and kept with
 * the source, not in the SE cache). Its voices keep the PCM when the source is destroyed.
 *
 * \return a voice handle; -1 on failure: library; no pool; "the volume is not a number
 *         (ignored)"; source; ready; the budget texts of Sources; "decoding failed (OP_...)";
 *         "the stream holds no audio"; memory.
 * Blocks: the first play of a source made without TAVRINE_SOURCE_DECODE decodes it on the calling
 *         thread (a second play of that source meanwhile waits for it; the pool does not).
 * Callbacks: allowed. */
TAVRINE_API int32_t OpusSePool_PlaySource(OpusSource* source, float volume);

/** Stops the handle's sound with the short ramp.
 *
 * \param voiceHandle  a handle from OpusSePool_Play.
 * \return 1 when it stopped a sounding sound; 0 on failure: library; no pool; "invalid voice handle
 *         <n>" (negative); "voice handle <n> names no voice of this pool"; "voice handle <n> is not
 *         playing (finished, stopped or reused)" (also a handle from before a re-init).
 * Blocks: waits for a pool call in progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusSePool_Stop(int32_t voiceHandle);

/** Stops every sounding voice with the short ramp. Harmless, with an empty last error, when there
 * is no pool or the library is down.
 *
 * Blocks: waits for a pool call in progress. Callbacks: allowed. */
TAVRINE_API void OpusSePool_StopAll(void);

/** \return the voices sounding now (a finished or stopped voice is free again); 0 on failure:
 *          library; no pool.
 * Blocks: waits for a pool call in progress (not lock-free). Callbacks: allowed. */
TAVRINE_API int32_t OpusSePool_GetActiveCount(void);

/* ---- Sound-effect voices: parameters, per-voice control, priorities, the end callback ---- */

/* A play made with parameters has its own volume, pan, pitch, priority, loop flag and bus; the
 * setters below change a sounding voice (a handle of a play that has not ended). Volume and pan
 * are slewed over 5 ms, pitch over 10 ms, a pause ramps out and in over 5 ms: no change clicks.
 *
 * Pan follows the player's law: for a mono file equal power with unity at the centre (pan -1
 * leaves the right side silent and raises the left by 3 dB), for a stereo file balance (pan > 0
 * lowers the left side only).
 *
 * Pitch is varispeed: speed and pitch together (pitch 2 plays an octave up in half the time).
 * It is a windowed-sinc resampler whose images and aliases lie at least 84 dB below the signal
 * over the whole range, flat within 0.001 dB to 16 kHz playing down. At pitch exactly 1 a voice
 * reads its samples as they are, bit for bit.
 *
 * Stealing: with every voice busy, a play takes the voice of the lowest priority, among those
 * the one that started first; it takes a voice only for a play of equal or higher priority, else
 * it fails ("every voice busy with higher priority"). OpusSePool_Play and OpusSePool_PlaySource
 * play at priority 128. Paused voices are busy. */

#define TAVRINE_SE_LOOP 1u /* OpusSeParams.flags: loop until stopped (other bits are ignored) */

/* The reasons of the end callback. */
#define TAVRINE_SE_ENDED 0 /* played to its end */
/* OpusSePool_Stop, StopAll, OpusBus_Stop of its bus, or the pool finalized while it sounded. */
#define TAVRINE_SE_STOPPED 1
#define TAVRINE_SE_STOLEN 2 /* its voice was taken by another play */

typedef struct OpusSeParams {
  uint32_t size;    /* sizeof(OpusSeParams): later versions may append fields */
  float volume;     /* 0..1, default 1 */
  float pan;        /* -1..1, default 0, the player's pan law */
  float pitch;      /* 0.25..4, default 1: varispeed, speed and pitch together */
  int32_t priority; /* 0..255, default 128 */
  uint32_t flags;   /* TAVRINE_SE_LOOP: loop until stopped */
  OpusBus* bus;     /* null: the SE pool's default bus (OpusSePool_SetDefaultBus) */
} OpusSeParams;

/** Fills `params` with the defaults: size sizeof(OpusSeParams), volume 1, pan 0, pitch 1,
 * priority 128, no flags, the default bus. Null does nothing. Callable with the library down.
 *
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API void OpusSePool_DefaultParams(OpusSeParams* params);

/** As OpusSePool_Play, with parameters.
 *
 * \param params  null: the defaults. Its `size` says how much of it is read: a size of an
 *                earlier, shorter version of the struct (one that ends on a field) is read up to
 *                there, the fields after it defaulted; zero, a larger size or one that ends inside
 *                a field is refused. Volume, pan and pitch are clamped into their ranges
 *                (infinities too), NaN refused; priority is clamped to 0..255.
 * \return a voice handle; -1 on failure: those of OpusSePool_Play; "params.size <n> is not a
 *         size of OpusSeParams (4..<sizeof>, ending on a field)"; "params.volume is not a number
 *         (ignored)" (pan, pitch alike); "invalid or destroyed bus handle" (params.bus stale, of
 *         another kind or from before Opus_FinalizeAll: nothing plays); "every voice busy with
 *         higher priority".
 * Blocks: as OpusSePool_Play. Callbacks: allowed. */
TAVRINE_API int32_t OpusSePool_PlayEx(const TavrineChar16* path, const OpusSeParams* params);

/** As OpusSePool_PlaySource, with parameters (see OpusSePool_PlayEx).
 *
 * \return a voice handle; -1 on failure: those of OpusSePool_PlaySource and of the parameters.
 * Blocks: as OpusSePool_PlaySource. Callbacks: allowed. */
TAVRINE_API int32_t OpusSePool_PlaySourceEx(OpusSource* source, const OpusSeParams* params);

/** As OpusSePool_PlayEx, on a frame of the output clock (see OpusPlayer_PlayAt): the sound's
 * first sample leaves the library exactly on `outputFrame`, also in the middle of an audio
 * period, sample-aligned with every player and sound scheduled on the same frame.
 *
 * The voice is taken from the call on and counts as busy until the sound ends: in
 * OpusSePool_GetActiveCount and OpusSePool_IsPlaying, and for stealing (by priority, as any
 * busy voice, the earliest call first among equals). Until its frame it is silent; the
 * per-voice setters apply from its first sample, at once; paused before its frame, it holds at
 * its beginning until resumed. A frame already past (see OpusPlayer_PlayAt) joins at the
 * position the sound would have reached, ramped in over 5 ms, up to 300 ms late; later, it
 * plays from its beginning; a sound that would have played out by then ends at once. Its end is
 * reported once to the end callback like that of any play: a sound stopped (OpusSePool_Stop,
 * StopAll, OpusBus_Stop, the pool finalized) before its frame is reported TAVRINE_SE_STOPPED, one
 * whose voice was taken TAVRINE_SE_STOLEN, and nothing of it is heard.
 *
 * \param path         the file, as for OpusSePool_Play.
 * \param params       as for OpusSePool_PlayEx; null: the defaults.
 * \param outputFrame  the frame of the output clock, 0 or more; no bound on how far ahead.
 * \return a voice handle; -1 on failure: those of OpusSePool_PlayEx (no pool first); "the output
 *         frame <n> is negative".
 * Blocks: as OpusSePool_Play (a first play of a path decodes it); never waits for an audio
 *         period. Callbacks: allowed. */
TAVRINE_API int32_t OpusSePool_PlayAt(const TavrineChar16* path, const OpusSeParams* params,
                                      int64_t outputFrame);

/** Sets a sounding voice's volume, slewed over 5 ms (click-free).
 *
 * \param volume  clamped to [0, 1] (infinities too); NaN is refused.
 * \return 1 on success; 0 on failure: library; no pool; the handle failures of OpusSePool_Stop;
 *         "the volume is not a number (ignored)".
 * Blocks: waits for a pool call in progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusSePool_SetVolume(int32_t voiceHandle, float volume);

/** Sets a sounding voice's pan, slewed over 5 ms.
 *
 * \param pan  clamped to [-1, 1] (infinities too); NaN is refused.
 * \return 1 on success; 0 on failure: as OpusSePool_SetVolume ("the pan is not a number").
 * Blocks: waits for a pool call in progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusSePool_SetPan(int32_t voiceHandle, float pan);

/** Sets a sounding voice's pitch, slewed over 10 ms from wherever it is (the waveform stays
 * continuous: bending the pitch of a looping sound does not click).
 *
 * \param pitch  clamped to [0.25, 4] (infinities too); NaN is refused.
 * \return 1 on success; 0 on failure: as OpusSePool_SetVolume ("the pitch is not a number").
 * Blocks: waits for a pool call in progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusSePool_SetPitch(int32_t voiceHandle, float pitch);

/** Pauses (nonzero) or resumes a sounding voice: it ramps out over 5 ms and holds its place, and
 * ramps back in from there. A paused voice keeps its voice (it can be stolen) and does not count
 * as playing for the ducks of its bus.
 *
 * \return 1 on success; 0 on failure: as OpusSePool_SetVolume.
 * Blocks: waits for a pool call in progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusSePool_Pause(int32_t voiceHandle, int32_t pause);

/** \return 1 while the handle's sound plays (started, not paused by itself, not ended, stopped
 *          or stolen), else 0; 0 on failure: library; no pool; "invalid voice handle <n>";
 *          "voice handle <n> names no voice of this pool". A handle whose sound has ended is
 *          not a failure: it answers 0 with an empty last error.
 * Blocks: waits for a pool call in progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusSePool_IsPlaying(int32_t voiceHandle);

/** Sets the callback told when a sound ends, for every play of the pool (also of the plays made
 * before the call): exactly once per play, with the reason (TAVRINE_SE_ENDED, _STOPPED or
 * _STOLEN), on the library's event thread, as the player callbacks (see Callbacks). Null removes
 * it. The callback is the library's, kept across OpusSePool_Finalize and Init, and cleared by
 * Opus_FinalizeAll. A play that ends while no callback is set is not reported later (nor queued:
 * without a callback the event thread is not woken for the pool's ends).
 *
 * \return 1 on success; 0 on failure: library.
 * Blocks: until the callback it replaces is not running (unless called from that callback).
 * Callbacks: allowed. */
TAVRINE_API int32_t OpusSePool_SetCallback(void (*onEnded)(int32_t voiceHandle, int32_t reason, void* user),
                                           void* user);

/* ---- Buses and the master -------------------------------------------------------------- */

/* A bus sums the voices routed to it (players, crossfade managers' decks, the SE pool) and feeds
 * the master through its own volume; buses feed the master only (one level, no graph). A voice's
 * gain is its own x its bus's x the master's, and the master volume comes before the limiter.
 * Every voice starts on the master. A voice is paused when it or its bus is paused: a paused bus
 * ramps out (5 ms) and its voices freeze where they are (positions, fades and ends wait; their
 * own pause flags are untouched), and resuming the bus never resumes a voice the host paused.
 * Volume, mute and pause changes are ramped (5 ms) and heard from the next period; none of the
 * calls below waits for audio except OpusBus_Destroy. Handles carry a generation, so a destroyed
 * bus's handle, one from before Opus_FinalizeAll and one of another kind are refused. A bus
 * costs one gain pass over its sum per period. */

/** A mix bus for the typical options menu (music, effects, voice): volume 1, not muted, not
 *  paused, no duck, feeding the master.
 *
 * \return the handle; null on failure: library; "too many buses (32)"; memory.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API OpusBus* OpusBus_Create(void);

/** Frees the bus; its handle goes stale at once. Its voices move to the master (heard there
 * from the next period, at their own gain x the master's), the ducks it takes or triggers go,
 * and a player, manager or pool routed to it counts as routed to the master.
 *
 * \param bus  null, stale or foreign handles fail ("null bus handle", "invalid or destroyed bus
 *             handle").
 * Blocks: for the next audio period (the bus leaves the mix there). Callbacks: allowed. */
TAVRINE_API void OpusBus_Destroy(OpusBus* bus);

/** Sets the bus's volume, ramped (click-free).
 *
 * \param volume  clamped to [0, 1] (infinities too); NaN is refused.
 * \return 1 on success; 0 on failure: library; bus; "volume is not a number (ignored)".
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API int32_t OpusBus_SetVolume(OpusBus* bus, float volume);

/** \return the volume last set (default 1; mute does not change it); 0.0f on failure: library;
 *          bus.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API float OpusBus_GetVolume(OpusBus* bus);

/** Mutes (nonzero) or unmutes the bus, ramped; its volume is kept.
 *
 * \return 1 on success; 0 on failure: library; bus.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API int32_t OpusBus_SetMute(OpusBus* bus, int32_t mute);

/** Pauses (nonzero) or resumes the bus: it ramps out over 5 ms, then its voices freeze (not
 * mixed, positions kept; cue and end callbacks wait). Their own pause flags are not changed:
 * resuming the bus resumes only the voices the host did not pause itself. A paused bus's voices
 * do not count as playing for the ducks they trigger.
 *
 * \return 1 on success; 0 on failure: library; bus.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API int32_t OpusBus_Pause(OpusBus* bus, int32_t pause);

/** Stops every voice routed to the bus: each player as OpusPlayer_Stop with a fade of fadeMs,
 * each crossfade manager as OpusCrossfade_Stop(fadeMs), and every SE sound playing on it with
 * the short ramp (reported TAVRINE_SE_STOPPED). The players stop from the same frame. On a
 * paused bus the stops are heard (their fades run) once it is resumed.
 *
 * \param fadeMs  clamped to [0, 600000]; 0 stops with the short ramp.
 * \return 1 on success; 0 on failure: library; bus.
 * Blocks: for a call on one of the managers in progress, and for a period when a player's stop
 *         waits for one (at most one for all the players). Callbacks: allowed. */
TAVRINE_API int32_t OpusBus_Stop(OpusBus* bus, int32_t fadeMs);

/** Ducks `target` while `trigger` plays: while any voice of trigger plays (started, not paused
 * by itself or its bus, not ended), target's gain goes to `gain` over attackMs, and back to 1
 * over releaseMs after the last one stops, linearly frame by frame (no steps). One duck per pair;
 * a new call replaces it, gain 1 removes it (an envelope under way returns over its release). A
 * target ducked by several triggers takes the lowest of their envelopes.
 *
 * \param gain       clamped to [0, 1] (infinities too); NaN is refused.
 * \param attackMs   clamped to [0, 600000]; 0: at once.
 * \param releaseMs  clamped to [0, 600000]; 0: at once.
 * \return 1 on success; 0 on failure: library; "null target bus handle", "null trigger bus
 *         handle", "invalid or destroyed target bus handle" (or trigger); "a bus cannot duck
 *         itself"; "the duck would close a cycle (the target already ducks the trigger)";
 *         "gain is not a number (ignored)".
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API int32_t OpusBus_SetDuck(OpusBus* target, OpusBus* trigger, float gain, int32_t attackMs,
                                    int32_t releaseMs);

/** Routes the player to `bus` (null: the master) from the next period on, kept across loads.
 * The change is at once (not ramped): fade a playing player out first for a seamless move.
 *
 * \return 1 on success; 0 on failure: library; player; bus (a stale bus routes the player to
 *         the master).
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API int32_t OpusPlayer_SetBus(OpusPlayer* player, OpusBus* bus);

/** Routes the manager's decks, the playing ones and every later one, to `bus` (null: the
 * master), as OpusPlayer_SetBus.
 *
 * \return 1 on success; 0 on failure: library; manager; bus.
 * Blocks: waits for a call on the same manager in progress. Callbacks: allowed. */
TAVRINE_API int32_t OpusCrossfade_SetBus(OpusCrossfade* crossfade, OpusBus* bus);

/** Sets the bus of the SE plays that name none: OpusSePool_Play, OpusSePool_PlaySource and the
 * Ex plays with a null params.bus, from this call on, until the pool is finalized (a new pool
 * starts on the master). Sounds already playing stay on their bus. A default bus that is
 * destroyed later stands for the master.
 *
 * \return 1 on success; 0 on failure: library; "the SE pool is not initialised ..."; bus (a
 *         stale bus routes the pool to the master).
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API int32_t OpusSePool_SetDefaultBus(OpusBus* bus);

/** Sets the master volume, ramped (click-free), applied to the whole mix before the limiter.
 *
 * \param volume  clamped to [0, 1] (infinities too); NaN is refused.
 * \return 1 on success; 0 on failure: library; "volume is not a number (ignored)".
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API int32_t Opus_SetMasterVolume(float volume);

/** \return the master volume last set, default 1 (a new library starts at 1); 0.0f on failure:
 *          library.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API float Opus_GetMasterVolume(void);

/** Levels for meters: peak and RMS of each channel (0 left, 1 right) over the last 300 ms,
 *  measured in 10 ms steps, and the master limiter's gain on the last frame rendered (1: not
 *  limiting). */
typedef struct OpusLevels {
  float peak[2];
  float rms[2];
  float limiterGain;
} OpusLevels;

/** Reads the levels of a bus's output (after its volume, mute and ducks), or with a null bus of
 * the master's output after the limiter. Cheap enough for every video frame (a few hundred
 * nanoseconds, bench/bus_bench): it reads a few values the audio thread publishes behind a
 * sequence count, takes no lock of the mix or of the buses (only the brief library gate every
 * call passes) and never waits for audio.
 *
 * \param levels  filled on success; null fails ("levels is null").
 * \return 1 on success; 0 on failure (levels unchanged): library; bus.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API int32_t OpusBus_GetLevels(OpusBus* bus, OpusLevels* levels);

/* ---- Debug texts ------------------------------------------------------------------------ */

/** The SIMD features of this CPU and the code paths that use them.
 *
 * \return the text, valid for the life of the process. Callable with the library down.
 * Blocks: no. Callbacks: allowed. */
TAVRINE_API const char* Opus_DebugSimd(void);

/** Every live object's state, a few lines each: the output, the event and decode threads, each
 * player, the SE pool and each crossfade manager with its decks.
 *
 * The first line, "library: output ...", names the driver (or "host render", "offline render"
 * with the rate Opus_Render delivers and how it is converted), rate and period, the fallback and its
 * reason, and says "FAILED after <time> of output" with the cause once the output has failed
 * while playing (a device lost, a write that failed). Meanwhile the audio is discarded but
 * playback carries on at the device's pace: positions, fades, loops and events go on as with
 * the silent fallback, so the host's timing is kept, until the library's output thread has
 * repaired the output (see TAVRINE_OUTPUT_LOST); while the default plays for a lost device, the
 * line says so. "at rest" when the device rests.
 *
 * \return the text, valid until the calling thread's next Opus_DebugDumpAll. On failure it
 *         returns "library: not initialised\n" (not null), with the last error: library; memory
 *         (then the library may well be up).
 * Blocks: waits for a call in progress on any crossfade manager (a file being opened) and for a
 *         pool call in progress.
 * Callbacks: allowed. */
TAVRINE_API const char* Opus_DebugDumpAll(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVRINE_H */
