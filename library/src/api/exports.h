/* The one list of every function the library exports, in the order of tavrine.h.
 *
 * Each line is TAVRINE_EXPORT(result, name, (parameters)), in tavrine.h's own types. The file has
 * no include guard on purpose: define TAVRINE_EXPORT, include this file, undefine it. At build
 * time it generates the Linux version script and the Windows module definition
 * (cmake/export_files.cmake, which also fails the build when tavrine.h declares a function the
 * list lacks); exports_check.cpp proves that each entry has exactly the type tavrine.h declares,
 * and the tests check that the built library exports these names and nothing else.
 *
 * A new entry point goes into tavrine.h and here. The demo's list
 * (sample/binding/playback_procs.h) binds a subset of these; tests/abi checks that it does.
 */
/* One export per line, like a table. */
/* clang-format off */
/* Library as a whole */
TAVRINE_EXPORT(int32_t, Opus_InternalInit, (void))
TAVRINE_EXPORT(void, Opus_FinalizeAll, (void))
TAVRINE_EXPORT(const TavrineChar16*, Opus_GetVersionString, (void))
TAVRINE_EXPORT(const TavrineChar16*, Opus_GetBuildInfo, (void))
TAVRINE_EXPORT(const char*, Opus_GetLastError, (void))

/* Output: bring-up with options, the host's render, the output clock */
TAVRINE_EXPORT(int32_t, Opus_InitEx, (const OpusInitOptions* options))
TAVRINE_EXPORT(int32_t, Opus_Render, (float* interleavedStereo, int32_t frames))
TAVRINE_EXPORT(int64_t, Opus_GetOutputFrame, (void))

/* Output devices */
TAVRINE_EXPORT(int32_t, Opus_GetOutputDeviceCount, (void))
TAVRINE_EXPORT(const TavrineChar16*, Opus_GetOutputDeviceName, (int32_t index))
TAVRINE_EXPORT(int32_t, Opus_SetOutputDevice, (const TavrineChar16* name))
TAVRINE_EXPORT(const TavrineChar16*, Opus_GetOutputDevice, (void))
TAVRINE_EXPORT(int32_t, Opus_SetOutputCallback,
               (void (*onOutput)(int32_t event, const char* detail, void* user), void* user))

/* Sources */
TAVRINE_EXPORT(OpusSource*, OpusSource_CreateFromFile, (const TavrineChar16* path, uint32_t flags))
TAVRINE_EXPORT(OpusSource*, OpusSource_CreateFromFileUtf8, (const char* path, uint32_t flags))
TAVRINE_EXPORT(OpusSource*, OpusSource_CreateFromMemory, (const void* data, int64_t bytes, uint32_t flags))
TAVRINE_EXPORT(OpusSource*, OpusSource_CreateFromIo, (const OpusIoCallbacks* io, void* stream, uint32_t flags))
TAVRINE_EXPORT(void, OpusSource_Destroy, (OpusSource* source))
TAVRINE_EXPORT(int32_t, OpusSource_GetState, (OpusSource* source))
TAVRINE_EXPORT(const char*, OpusSource_GetError, (OpusSource* source))
TAVRINE_EXPORT(int64_t, OpusSource_GetTotalSamples, (OpusSource* source))
TAVRINE_EXPORT(const TavrineChar16*, OpusSource_GetTag, (OpusSource* source, const char* key))
TAVRINE_EXPORT(int32_t, Opus_SetSourceCallback,
               (void (*onLoaded)(OpusSource* source, int32_t ok, void* user), void* user))

/* Player */
TAVRINE_EXPORT(OpusPlayer*, OpusPlayer_Create, (void))
TAVRINE_EXPORT(void, OpusPlayer_Destroy, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_LoadFile, (OpusPlayer* player, const TavrineChar16* path))
TAVRINE_EXPORT(int32_t, OpusPlayer_LoadSource, (OpusPlayer* player, OpusSource* source))
TAVRINE_EXPORT(int32_t, OpusPlayer_Play, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_Stop, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_PlayAt, (OpusPlayer* player, int64_t outputFrame))
TAVRINE_EXPORT(int32_t, OpusPlayer_StopAt, (OpusPlayer* player, int64_t outputFrame))
TAVRINE_EXPORT(int32_t, OpusPlayer_Pause, (OpusPlayer* player, int32_t pause))
TAVRINE_EXPORT(int32_t, OpusPlayer_SetLoop, (OpusPlayer* player, int32_t loop))
TAVRINE_EXPORT(int32_t, OpusPlayer_SeekMs, (OpusPlayer* player, int64_t positionMs))
TAVRINE_EXPORT(int32_t, OpusPlayer_GetPositionMs, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_SeekSamples, (OpusPlayer* player, int64_t sample))
TAVRINE_EXPORT(int64_t, OpusPlayer_GetPositionSamples, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_GetTotalMs, (OpusPlayer* player))
TAVRINE_EXPORT(int64_t, OpusPlayer_GetTotalSamples, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_SetVolume, (OpusPlayer* player, float volume))
TAVRINE_EXPORT(float, OpusPlayer_GetVolume, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_IsPlaying, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_IsPaused, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_SetMute, (OpusPlayer* player, int32_t mute))
TAVRINE_EXPORT(int32_t, OpusPlayer_IsMuted, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_StartFadeIn, (OpusPlayer* player, int32_t durationMs))
TAVRINE_EXPORT(int32_t, OpusPlayer_StartFadeOut, (OpusPlayer* player, int32_t durationMs))
TAVRINE_EXPORT(int32_t, OpusPlayer_GetSampleRate, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_GetChannels, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_GetBitrate, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_SetPan, (OpusPlayer* player, float pan))
TAVRINE_EXPORT(float, OpusPlayer_GetPan, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_SetPlaybackRate, (OpusPlayer* player, float rate))
TAVRINE_EXPORT(int32_t, OpusPlayer_SetPlaybackRateHQ, (OpusPlayer* player, float rate, int32_t highQuality))
TAVRINE_EXPORT(float, OpusPlayer_GetPlaybackRate, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_SetRepeatSegment, (OpusPlayer* player, int32_t startMs, int32_t endMs))
TAVRINE_EXPORT(int32_t, OpusPlayer_SetRepeatSegmentSamples, (OpusPlayer* player, int64_t startSample, int64_t endSample))
TAVRINE_EXPORT(int32_t, OpusPlayer_ClearRepeatSegment, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_AddCuePoint, (OpusPlayer* player, int32_t positionMs, int32_t cueId))
TAVRINE_EXPORT(int32_t, OpusPlayer_AddCuePointSamples, (OpusPlayer* player, int64_t sample, int32_t cueId))
TAVRINE_EXPORT(int32_t, OpusPlayer_ClearCuePoints, (OpusPlayer* player))
TAVRINE_EXPORT(const TavrineChar16*, OpusPlayer_GetTitle, (OpusPlayer* player))
TAVRINE_EXPORT(const TavrineChar16*, OpusPlayer_GetArtist, (OpusPlayer* player))
TAVRINE_EXPORT(const TavrineChar16*, OpusPlayer_GetAlbum, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_GetCommentCount, (OpusPlayer* player))
TAVRINE_EXPORT(const TavrineChar16*, OpusPlayer_GetTag, (OpusPlayer* player, const char* key))
TAVRINE_EXPORT(int32_t, OpusPlayer_GetLoopTags, (OpusPlayer* player, int64_t* startSample, int64_t* endSample))
TAVRINE_EXPORT(int32_t, OpusPlayer_ApplyLoopTags, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_SetCallbacks,
               (OpusPlayer* player, OpusEventCallback onStarted, OpusEventCallback onStopped,
                OpusEventCallback onStreamEnded, OpusCueCallback onCuePoint, void* user))
TAVRINE_EXPORT(const char*, OpusPlayer_DumpState, (OpusPlayer* player))

/* Crossfade manager */
TAVRINE_EXPORT(OpusCrossfade*, OpusCrossfade_Create, (void))
TAVRINE_EXPORT(void, OpusCrossfade_Destroy, (OpusCrossfade* crossfade))
TAVRINE_EXPORT(int32_t, OpusCrossfade_Play,
               (OpusCrossfade* crossfade, const TavrineChar16* path, int32_t flags))
TAVRINE_EXPORT(int32_t, OpusCrossfade_CrossfadeTo,
               (OpusCrossfade* crossfade, const TavrineChar16* path, int32_t durationMs, int32_t flags))
TAVRINE_EXPORT(int32_t, OpusCrossfade_PlaySource, (OpusCrossfade* crossfade, OpusSource* source, int32_t flags))
TAVRINE_EXPORT(int32_t, OpusCrossfade_CrossfadeToSource,
               (OpusCrossfade* crossfade, OpusSource* source, int32_t durationMs, int32_t flags))
TAVRINE_EXPORT(int32_t, OpusCrossfade_Stop, (OpusCrossfade* crossfade, int32_t fadeMs))
TAVRINE_EXPORT(int32_t, OpusCrossfade_Pause, (OpusCrossfade* crossfade, int32_t pause))
TAVRINE_EXPORT(int32_t, OpusCrossfade_SetVolume, (OpusCrossfade* crossfade, float volume))
TAVRINE_EXPORT(float, OpusCrossfade_GetVolume, (OpusCrossfade* crossfade))
TAVRINE_EXPORT(int32_t, OpusCrossfade_IsPlaying, (OpusCrossfade* crossfade))
TAVRINE_EXPORT(int32_t, OpusCrossfade_IsCrossfading, (OpusCrossfade* crossfade))
TAVRINE_EXPORT(int32_t, OpusCrossfade_GetPositionMs, (OpusCrossfade* crossfade))

/* Sound-effect pool (one per library, no handle) */
TAVRINE_EXPORT(int32_t, OpusSePool_Init, (int32_t voiceCount))
TAVRINE_EXPORT(void, OpusSePool_Finalize, (void))
TAVRINE_EXPORT(int32_t, OpusSePool_Play, (const TavrineChar16* path, float volume))
TAVRINE_EXPORT(int32_t, OpusSePool_PlaySource, (OpusSource* source, float volume))
TAVRINE_EXPORT(int32_t, OpusSePool_Stop, (int32_t voiceHandle))
TAVRINE_EXPORT(void, OpusSePool_StopAll, (void))
TAVRINE_EXPORT(int32_t, OpusSePool_GetActiveCount, (void))
TAVRINE_EXPORT(void, OpusSePool_DefaultParams, (OpusSeParams* params))
TAVRINE_EXPORT(int32_t, OpusSePool_PlayEx, (const TavrineChar16* path, const OpusSeParams* params))
TAVRINE_EXPORT(int32_t, OpusSePool_PlaySourceEx, (OpusSource* source, const OpusSeParams* params))
TAVRINE_EXPORT(int32_t, OpusSePool_PlayAt, (const TavrineChar16* path, const OpusSeParams* params, int64_t outputFrame))
TAVRINE_EXPORT(int32_t, OpusSePool_SetVolume, (int32_t voiceHandle, float volume))
TAVRINE_EXPORT(int32_t, OpusSePool_SetPan, (int32_t voiceHandle, float pan))
TAVRINE_EXPORT(int32_t, OpusSePool_SetPitch, (int32_t voiceHandle, float pitch))
TAVRINE_EXPORT(int32_t, OpusSePool_Pause, (int32_t voiceHandle, int32_t pause))
TAVRINE_EXPORT(int32_t, OpusSePool_IsPlaying, (int32_t voiceHandle))
TAVRINE_EXPORT(int32_t, OpusSePool_SetCallback,
               (void (*onEnded)(int32_t voiceHandle, int32_t reason, void* user), void* user))

/* Buses and the master */
TAVRINE_EXPORT(OpusBus*, OpusBus_Create, (void))
TAVRINE_EXPORT(void, OpusBus_Destroy, (OpusBus* bus))
TAVRINE_EXPORT(int32_t, OpusBus_SetVolume, (OpusBus* bus, float volume))
TAVRINE_EXPORT(float, OpusBus_GetVolume, (OpusBus* bus))
TAVRINE_EXPORT(int32_t, OpusBus_SetMute, (OpusBus* bus, int32_t mute))
TAVRINE_EXPORT(int32_t, OpusBus_Pause, (OpusBus* bus, int32_t pause))
TAVRINE_EXPORT(int32_t, OpusBus_Stop, (OpusBus* bus, int32_t fadeMs))
TAVRINE_EXPORT(int32_t, OpusBus_SetDuck, (OpusBus* target, OpusBus* trigger, float gain, int32_t attackMs, int32_t releaseMs))
TAVRINE_EXPORT(int32_t, OpusPlayer_SetBus, (OpusPlayer* player, OpusBus* bus))
TAVRINE_EXPORT(int32_t, OpusCrossfade_SetBus, (OpusCrossfade* crossfade, OpusBus* bus))
TAVRINE_EXPORT(int32_t, OpusSePool_SetDefaultBus, (OpusBus* bus))
TAVRINE_EXPORT(int32_t, Opus_SetMasterVolume, (float volume))
TAVRINE_EXPORT(float, Opus_GetMasterVolume, (void))
TAVRINE_EXPORT(int32_t, OpusBus_GetLevels, (OpusBus* bus, OpusLevels* levels))

/* Debug texts */
TAVRINE_EXPORT(const char*, Opus_DebugSimd, (void))
TAVRINE_EXPORT(const char*, Opus_DebugDumpAll, (void))
/* clang-format on */
