/* The one list of the playback library's 61 entry points, in slot order.
 *
 * Each line is TAVRINE_PROC(result, name, (parameters), (arguments)). The file has no include
 * guard on purpose: define TAVRINE_PROC, include this file, undefine it. It generates the
 * ApiTable fields and the loader's name table (sample/binding), the test double's exports
 * (tests/fake_library) and the compile-time check that the library's public header agrees
 * (tests/abi).
 *
 * The types are those of playback_api.h: PlayerHandle, CrossfadeHandle, WideChar,
 * EventCallback, CueCallback.
 */
/* One entry point per line, like a table. */
/* clang-format off */

/* Library as a whole */
TAVRINE_PROC(int32_t, Opus_InternalInit, (void), ())
TAVRINE_PROC(void, Opus_FinalizeAll, (void), ())
TAVRINE_PROC(const WideChar*, Opus_GetVersionString, (void), ())
TAVRINE_PROC(const WideChar*, Opus_GetBuildInfo, (void), ())
TAVRINE_PROC(const char*, Opus_GetLastError, (void), ())

/* Player */
TAVRINE_PROC(PlayerHandle, OpusPlayer_Create, (void), ())
TAVRINE_PROC(void, OpusPlayer_Destroy, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_LoadFile, (PlayerHandle player, const WideChar* path), (player, path))
TAVRINE_PROC(int32_t, OpusPlayer_Play, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_Stop, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_Pause, (PlayerHandle player, int32_t pause), (player, pause))
TAVRINE_PROC(int32_t, OpusPlayer_SetLoop, (PlayerHandle player, int32_t loop), (player, loop))
TAVRINE_PROC(int32_t, OpusPlayer_SeekMs, (PlayerHandle player, int64_t positionMs), (player, positionMs))
TAVRINE_PROC(int32_t, OpusPlayer_GetPositionMs, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_GetTotalMs, (PlayerHandle player), (player))
TAVRINE_PROC(int64_t, OpusPlayer_GetTotalSamples, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_SetVolume, (PlayerHandle player, float volume), (player, volume))
TAVRINE_PROC(float, OpusPlayer_GetVolume, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_IsPlaying, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_IsPaused, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_SetMute, (PlayerHandle player, int32_t mute), (player, mute))
TAVRINE_PROC(int32_t, OpusPlayer_IsMuted, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_StartFadeIn, (PlayerHandle player, int32_t durationMs), (player, durationMs))
TAVRINE_PROC(int32_t, OpusPlayer_StartFadeOut, (PlayerHandle player, int32_t durationMs), (player, durationMs))
TAVRINE_PROC(int32_t, OpusPlayer_GetSampleRate, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_GetChannels, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_GetBitrate, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_SetPan, (PlayerHandle player, float pan), (player, pan))
TAVRINE_PROC(float, OpusPlayer_GetPan, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_SetPlaybackRate, (PlayerHandle player, float rate), (player, rate))
TAVRINE_PROC(int32_t, OpusPlayer_SetPlaybackRateHQ, (PlayerHandle player, float rate, int32_t highQuality),
             (player, rate, highQuality))
TAVRINE_PROC(float, OpusPlayer_GetPlaybackRate, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_SetRepeatSegment, (PlayerHandle player, int32_t startMs, int32_t endMs),
             (player, startMs, endMs))
TAVRINE_PROC(int32_t, OpusPlayer_ClearRepeatSegment, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_AddCuePoint, (PlayerHandle player, int32_t positionMs, int32_t cueId),
             (player, positionMs, cueId))
TAVRINE_PROC(int32_t, OpusPlayer_ClearCuePoints, (PlayerHandle player), (player))
TAVRINE_PROC(const WideChar*, OpusPlayer_GetTitle, (PlayerHandle player), (player))
TAVRINE_PROC(const WideChar*, OpusPlayer_GetArtist, (PlayerHandle player), (player))
TAVRINE_PROC(const WideChar*, OpusPlayer_GetAlbum, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_GetCommentCount, (PlayerHandle player), (player))
TAVRINE_PROC(int32_t, OpusPlayer_SetCallbacks,
             (PlayerHandle player, EventCallback onStarted, EventCallback onStopped, EventCallback onStreamEnded,
              CueCallback onCuePoint, void* user),
             (player, onStarted, onStopped, onStreamEnded, onCuePoint, user))
TAVRINE_PROC(const char*, OpusPlayer_DumpState, (PlayerHandle player), (player))

/* Crossfade manager */
TAVRINE_PROC(CrossfadeHandle, OpusCrossfade_Create, (void), ())
TAVRINE_PROC(void, OpusCrossfade_Destroy, (CrossfadeHandle crossfade), (crossfade))
TAVRINE_PROC(int32_t, OpusCrossfade_Play, (CrossfadeHandle crossfade, const WideChar* path, int32_t flags),
             (crossfade, path, flags))
TAVRINE_PROC(int32_t, OpusCrossfade_CrossfadeTo,
             (CrossfadeHandle crossfade, const WideChar* path, int32_t durationMs, int32_t flags),
             (crossfade, path, durationMs, flags))
TAVRINE_PROC(int32_t, OpusCrossfade_Stop, (CrossfadeHandle crossfade, int32_t fadeMs), (crossfade, fadeMs))
TAVRINE_PROC(int32_t, OpusCrossfade_Pause, (CrossfadeHandle crossfade, int32_t pause), (crossfade, pause))
TAVRINE_PROC(int32_t, OpusCrossfade_SetVolume, (CrossfadeHandle crossfade, float volume), (crossfade, volume))
TAVRINE_PROC(float, OpusCrossfade_GetVolume, (CrossfadeHandle crossfade), (crossfade))
TAVRINE_PROC(int32_t, OpusCrossfade_IsPlaying, (CrossfadeHandle crossfade), (crossfade))
TAVRINE_PROC(int32_t, OpusCrossfade_IsCrossfading, (CrossfadeHandle crossfade), (crossfade))
TAVRINE_PROC(int32_t, OpusCrossfade_GetPositionMs, (CrossfadeHandle crossfade), (crossfade))

/* Sound-effect pool (one per library, no handle) */
TAVRINE_PROC(int32_t, OpusSePool_Init, (int32_t voiceCount), (voiceCount))
TAVRINE_PROC(void, OpusSePool_Finalize, (void), ())
TAVRINE_PROC(int32_t, OpusSePool_Play, (const WideChar* path, float volume), (path, volume))
TAVRINE_PROC(int32_t, OpusSePool_Stop, (int32_t voiceHandle), (voiceHandle))
TAVRINE_PROC(void, OpusSePool_StopAll, (void), ())
TAVRINE_PROC(int32_t, OpusSePool_GetActiveCount, (void), ())

/* Debug texts */
TAVRINE_PROC(const char*, Opus_DebugSimd, (void), ())
TAVRINE_PROC(const char*, Opus_DebugDumpAll, (void), ())
/* clang-format on */
